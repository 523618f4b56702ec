"""Helpers for the installer program's tests: the sandbox database, a copy of
the program with a settings file of its own, an Xvfb display driven with
xdotool, and a throwaway wine prefix. Python standard library only."""

import configparser
import contextlib
import ctypes
import fcntl
import os
import re
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest
from pathlib import Path

SOURCE_DIR = Path(os.environ["QX_SOURCE_DIR"])
SANDBOX_DIR = Path(os.environ["QX_SANDBOX_DIR"])
PROGRAM = Path(os.environ["QX_PROGRAM"])

sys.path.insert(0, str(SOURCE_DIR / "tests" / "support"))
from seed import SEED_ROWS, TABLES  # noqa: E402  (names and counts read from setup.sql)
from headless import without_status  # noqa: E402  (a run's failure text without its wait lines)

# Longest wait for anything a test waits on; every loop below is bounded by it.
WAIT_SECONDS = 60


def sql(statements, database="velmora"):
    """Runs statements as root over the sandbox's socket; returns rows of text."""
    result = subprocess.run(
        [SOURCE_DIR / "scripts/sandbox", "sql", SANDBOX_DIR, database, "-N", "-B", "-e", statements],
        capture_output=True, text=True, timeout=WAIT_SECONDS, check=False)
    if result.returncode != 0:
        raise RuntimeError(f"sql failed: {statements}\n{result.stderr}")
    return [line.split("\t") for line in result.stdout.splitlines()]


def sql_error(statements, database="velmora"):
    """Runs statements that may fail; returns the client's error text or ''."""
    result = subprocess.run(
        [SOURCE_DIR / "scripts/sandbox", "sql", SANDBOX_DIR, database, "-N", "-B", "-e", statements],
        capture_output=True, text=True, timeout=WAIT_SECONDS, check=False)
    return result.stderr.strip() if result.returncode != 0 else ""


def objects():
    """Tables and views of velmora: {name: 'BASE TABLE' | 'VIEW'}."""
    rows = sql("SELECT table_name, table_type FROM information_schema.tables "
               "WHERE table_schema = 'velmora'")
    return {name: kind for name, kind in rows}


def empty_database():
    for name, kind in objects().items():
        sql(f"DROP {'VIEW' if kind == 'VIEW' else 'TABLE'} `{name}`")


def row_counts():
    present = objects()
    return {table: int(sql(f"SELECT COUNT(*) FROM `{table}`")[0][0])
            for table in TABLES if present.get(table) == "BASE TABLE"}


def checksums():
    """Content checksums of the six tables that exist (row by row, so equal
    rows give equal sums whoever inserted them)."""
    present = [t for t in TABLES if objects().get(t) == "BASE TABLE"]
    if not present:
        return {}
    rows = sql("CHECKSUM TABLE " + ", ".join(present) + " EXTENDED")
    return {name.split(".")[-1]: value for name, value in rows}


def sandbox_settings():
    """The sandbox's root settings, as scripts/sandbox wrote them."""
    parser = configparser.ConfigParser()
    parser.read(SANDBOX_DIR / "client.ini")
    return dict(parser["client"])


@contextlib.contextmanager
def dark_port():
    """A loopback port that drops every new connection's first packet, as a
    host on a dark network does: a listener that never accepts, its queue of
    one filled by a connection of the test's own. Yields the port."""
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(0)
        with socket.create_connection(listener.getsockname(), timeout=5):
            yield listener.getsockname()[1]


def free_port():
    """A loopback port nobody listens on (bound, then released)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class ProgramCopy:
    """A copy of an executable in a temporary folder, with its settings file
    beside it, so every run reads exactly the settings a test wrote."""

    def __init__(self, executable=PROGRAM, name=None):
        self._folder = tempfile.TemporaryDirectory(prefix="qxapp-")
        self.folder = Path(self._folder.name)
        self.path = self.folder / (name or Path(executable).name)
        shutil.copy2(executable, self.path)
        # The Linux program loads its window module from beside itself.
        module = Path(executable).with_name("qxforms-fltk.so")
        if module.exists():
            shutil.copy2(module, self.folder / module.name)

    def write_settings(self, mode=0o600, qxinstall=None, **overrides):
        """The sandbox's [client] settings with overrides, and a [qxinstall]
        group of its own when given (a dict)."""
        values = sandbox_settings()
        values.update({key.replace("_", "-"): str(value) for key, value in overrides.items()})
        text = "[client]\n" + "".join(f"{key}={value}\n" for key, value in values.items())
        if qxinstall:
            text += "[qxinstall]\n" + "".join(f"{key}={value}\n"
                                              for key, value in qxinstall.items())
        ini = self.path.with_suffix(".ini")
        ini.write_text(text)
        ini.chmod(mode)

    def close(self):
        self._folder.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# Settings under which a wait for the installers' lock outlasts a test's
# holder: read-timeout below lock-wait-timeout.
WAITING_SETTINGS = {"lock-wait-timeout": 40, "read-timeout": 3}
LOCK_NAME = "qxinstall:velmora"


@contextlib.contextmanager
def installers_lock_held(seconds, tcp=False):
    """A session of the test holding the installers' lock of velmora for
    `seconds` (busy in SLEEP, so no installer takes it for a vanished one);
    yields its connection id. Ended on leaving. With tcp, the session logs in
    over TCP from 127.0.0.1 with the sandbox's settings, as an installer does."""
    login = []
    if tcp:
        settings = sandbox_settings()
        login = ["--protocol=TCP", "-h", "127.0.0.1", "-P", settings["port"],
                 "-u", settings["user"], "-p" + settings.get("password", "")]
    holder = subprocess.Popen(
        [SOURCE_DIR / "scripts/sandbox", "sql", SANDBOX_DIR, *login, "velmora", "-N", "-B", "-e",
         f"SELECT GET_LOCK('{LOCK_NAME}', 0); SELECT SLEEP({seconds})"],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    owner = "NULL"
    try:
        deadline = time.monotonic() + WAIT_SECONDS
        while True:
            [[owner]] = sql(f"SELECT IS_USED_LOCK('{LOCK_NAME}')")
            if owner != "NULL":
                break
            if time.monotonic() > deadline or holder.poll() is not None:
                raise RuntimeError("the test's session did not take the installers' lock")
            time.sleep(0.1)
        yield int(owner)
    finally:
        if owner != "NULL":
            sql_error(f"KILL {owner}")
        holder.terminate()
        holder.wait(timeout=WAIT_SECONDS)


def installer_sessions(besides=()):
    """Connections of the sandbox that came over TCP (the installer's; the
    tests' own go through the socket), except the test's own ids `besides`."""
    rows = sql("SELECT id FROM information_schema.processlist WHERE host LIKE '127.0.0.1:%'")
    return [row for row in rows if int(row[0]) not in besides]


def wait_for_no_installer_session(timeout=10, besides=()):
    deadline = time.monotonic() + timeout
    while installer_sessions(besides) and time.monotonic() < deadline:
        time.sleep(0.1)
    return installer_sessions(besides)


def run_headless(program, timeout=WAIT_SECONDS, status=False):
    """Runs the program with no X display; returns (exit code, stderr text).
    A run that takes over a second (a loaded machine is enough) also writes
    lines saying what it waits for: they are left out unless `status`."""
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    result = subprocess.run([program.path], env=env, stdin=subprocess.DEVNULL,
                            capture_output=True, timeout=timeout, check=False)
    errors = result.stderr.decode("utf-8", "replace")
    return result.returncode, errors if status else without_status(errors, program.path.name)


@contextlib.contextmanager
def xvfb(screen="1280x1024"):
    """A fresh Xvfb (screen: width x height) on a display number it picks
    itself; yields ':N'."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        # -noreset: by default Xvfb resets when its last client leaves, and a
        # program starting during the reset cannot open the display.
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{screen}x24", "-nolisten", "tcp",
         "-noreset"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    try:
        number = b""
        deadline = time.monotonic() + WAIT_SECONDS
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([read_end], [], [], 1.0)
            if ready:
                chunk = os.read(read_end, 16)
                if not chunk:
                    break
                number += chunk
        if not number.strip():
            raise RuntimeError("Xvfb did not report a display number")
        yield ":" + number.decode().strip()
    finally:
        os.close(read_end)
        server.terminate()
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait(timeout=10)


# wine's first start in a new prefix builds the prefix: slow, but bounded.
WINE_FIRST_START_SECONDS = 240
# The +msgbox channel traces each message box's text as the box is set up.
WINE_MESSAGE_TRACE = re.compile(r'trace:msgbox:\w+ L"(.*)"')


def wine_boxes_or_exit(process, timeout):
    """Waits until a program started with running() under WinePrefix shows a
    message box or ends; returns (exit code, the boxes' texts), the exit code
    None while a box is up. Raises AssertionError when neither happens in time."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        boxes = WINE_MESSAGE_TRACE.findall(errors_of(process))
        if boxes:
            return None, boxes
        if process.poll() is not None:
            return process.returncode, WINE_MESSAGE_TRACE.findall(errors_of(process))
        time.sleep(0.2)
    raise AssertionError("the program neither ended nor showed a message box")


# The 32-bit build runs in a chroot with Debian's wine32 (scripts/setup-wine32),
# entered through this runner.
WINE32 = SOURCE_DIR / "scripts" / "wine32"
# How a test's 32-bit part says it was skipped; unittest_main() reports such a run
# as skipped rather than passed.
WINE32_SKIP = "no 32-bit wine here: "


def wine32_missing():
    """Why 32-bit wine cannot run here, in one line; '' when it can."""
    result = subprocess.run([WINE32, "--check"], capture_output=True, text=True,
                            timeout=WINE_FIRST_START_SECONDS, check=False)
    if result.returncode == 0:
        return ""
    return WINE32_SKIP + (result.stdout + result.stderr).strip().replace("\n", " ")


def unittest_main():
    """unittest.main(), but a run that passed without its 32-bit wine parts ends
    with 77, which the test runner reports as skipped, saying why in one line."""
    result = unittest.main(verbosity=2, exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    missing = sorted({reason for _, reason in result.skipped if reason.startswith(WINE32_SKIP)})
    if missing:
        print("skipped: " + missing[0])
        sys.exit(77)
    sys.exit(0)


class WinePrefix:
    """A throwaway wine prefix (64-bit, or 32-bit with arch="win32") on an
    Xvfb display of its own (`screen` pixels), its message boxes traced, at
    the display scale `dpi` (96 is 100 %). Entering starts the display,
    builds the prefix, starts its wineserver for good (each program then starts
    warm) and gives the environment to run programs in (`desktop` is that
    display); leaving ends every process of this prefix (and only of this
    prefix), removes it and stops the display. Programs of a 32-bit prefix run
    in the wine32 chroot: command() gives the argument list for either."""

    def __init__(self, name="qxwine-", arch="win64", dpi=96, screen="1280x1024"):
        self._name = name
        self._screen = screen
        self._arch = arch
        self._dpi = dpi
        self._stack = None
        self.desktop = None
        self.env = None

    def __enter__(self):
        with contextlib.ExitStack() as stack:
            self.desktop = Desktop(stack.enter_context(xvfb(self._screen)))
            folder = stack.enter_context(tempfile.TemporaryDirectory(prefix=self._name))
            self.env = dict(os.environ, DISPLAY=self.desktop.display, WINEPREFIX=folder,
                            WINEARCH=self._arch, WINEDEBUG="-all,+msgbox",
                            WINEDLLOVERRIDES="mscoree,mshtml=")
            if self._arch == "win32":
                # The tests' own Windows tools are run from the build trees.
                shared = [os.environ.get("QX_BINARY_DIR", "")]
                if "QX_WINDOWS32_PROGRAM" in os.environ:
                    shared.append(str(Path(os.environ["QX_WINDOWS32_PROGRAM"]).parent))
                self.env["QX_WINE32_SHARE"] = ":".join(shared)
            stack.callback(self._end_processes)
            # Started first: a server left running by wineboot would refuse -p.
            subprocess.run(self.command("wineserver", "-p"), env=self.env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=WAIT_SECONDS, check=True)
            subprocess.run(self.command("wineboot", "--init"), env=self.env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=WINE_FIRST_START_SECONDS,
                           check=True)
            if self._dpi != 96:
                # What the Display settings' scale sets; read by each program at its start.
                subprocess.run(self.command("wine", "reg", "add", r"HKCU\Control Panel\Desktop",
                                            "/v", "LogPixels", "/t", "REG_DWORD", "/d",
                                            str(self._dpi), "/f"),
                               env=self.env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               timeout=WINE_FIRST_START_SECONDS, check=True)
            self._keep_desktop(stack)
            self._stack = stack.pop_all()
        return self.env

    def _keep_desktop(self, stack):
        # wineserver closes a desktop a second after the last program leaves
        # it: the desktop's name is dropped and its window manager (wine's
        # explorer) told to quit. A program started in that moment may join
        # a desktop that is going away and make no window at all, and the
        # tests start one program after another. On Windows the shell keeps
        # the desktop for the whole session; here an idle cmd.exe, waiting on
        # an input it never gets, keeps it for the life of the prefix.
        keeper = subprocess.Popen(self.command("wine", "cmd"), env=self.env,
                                  stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)

        def release():
            keeper.stdin.close()
            try:
                keeper.wait(WAIT_SECONDS)
            except subprocess.TimeoutExpired:
                keeper.kill()
                keeper.wait()

        stack.callback(release)

    def command(self, *args):
        """The argument list that runs args (wine, wineserver, ...) for this prefix."""
        args = [str(arg) for arg in args]
        return [str(WINE32), *args] if self._arch == "win32" else args

    def _end_processes(self):
        subprocess.run(self.command("wineserver", "-k"), env=self.env, timeout=60, check=False)
        subprocess.run(self.command("wineserver", "-w"), env=self.env, timeout=60, check=False)

    def __exit__(self, *_):
        self._stack.close()


class Desktop:
    """xdotool and ImageMagick on one X display."""

    def __init__(self, display):
        self.display = display
        self.env = dict(os.environ, DISPLAY=display)

    def _xdotool(self, *args):
        result = subprocess.run(["xdotool", *args], env=self.env, capture_output=True,
                                text=True, timeout=WAIT_SECONDS, check=False)
        return result.stdout

    def visible(self, name):
        """Ids of the mapped windows whose name is exactly `name`."""
        return self._xdotool("search", "--onlyvisible", "--name", f"^{re.escape(name)}$").split()

    def wait_for(self, name, process=None, timeout=WAIT_SECONDS):
        """Waits until a window of that name is mapped; fails early if the
        process it belongs to ends first."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self.visible(name)
            if found:
                return found[0]
            if process is not None and process.poll() is not None:
                raise AssertionError(f"program ended ({process.returncode}) before '{name}' "
                                     f"appeared: {errors_of(process)}")
            time.sleep(0.1)
        raise AssertionError(f"no window '{name}' within {timeout} s")

    def wait_until_gone(self, window, timeout=WAIT_SECONDS):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if window not in self._xdotool("search", "--onlyvisible", "--name", ".").split():
                return
            time.sleep(0.1)
        raise AssertionError(f"window {window} still shown after {timeout} s")

    def geometry(self, window):
        """(x, y, width, height) of a window, from xdotool's shell output."""
        values = dict(line.split("=", 1)
                      for line in self._xdotool("getwindowgeometry", "--shell", window).split())
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def click(self, window, x, y):
        """A real pointer click at client coordinates of the window."""
        self._xdotool("mousemove", "--window", window, str(x), str(y), "click", "1")

    def press(self, window, key):
        """Gives the window the keyboard focus and presses a key (no window
        manager runs, so focus is set directly)."""
        self._xdotool("windowfocus", "--sync", window)
        self._xdotool("key", key)

    def close(self, window):
        """What a window's frame sends when it is closed: WM_DELETE_WINDOW
        (no window manager runs here to send it)."""
        send_delete_window(self.display, int(window))

    def screenshot(self, path, settled=True):
        """Saves the screen once it has stopped changing for a second: a window
        paints itself after it is mapped, under emulation a good while after.
        A screen that keeps changing (a live status line) is taken at once
        with settled=False."""
        if not settled:
            subprocess.run(["import", "-window", "root", str(path)], env=self.env,
                           timeout=WAIT_SECONDS, check=True)
            return

        def pixels():
            return subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"],
                                  env=self.env, capture_output=True, timeout=WAIT_SECONDS,
                                  check=True).stdout
        deadline = time.monotonic() + WAIT_SECONDS
        before = pixels()
        while time.monotonic() < deadline:
            time.sleep(1)
            now = pixels()
            if now == before and len(set(now)) > 1:
                break
            before = now
        subprocess.run(["import", "-window", "root", str(path)], env=self.env,
                       timeout=WAIT_SECONDS, check=True)


@contextlib.contextmanager
def window_manager(desktop):
    """twm on the desktop's display while the block runs: what a person's
    desktop has and Xvfb lacks (wine waits for a window manager to confirm a
    hidden window before it unmaps it)."""
    # Windows go where they ask to be (twm would let a person place each one).
    settings = tempfile.NamedTemporaryFile("w", prefix="twmrc-", suffix=".txt")
    settings.write('RandomPlacement\nUsePPosition "on"\nNoTitleFocus\n')
    settings.flush()
    # In the C locale: twm finds no font set for a UTF-8 one on a bare Xvfb.
    manager = subprocess.Popen(["twm", "-f", settings.name],
                               env=dict(desktop.env, LC_ALL="C", LANG="C"),
                               stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(0.5)  # takes the screen's windows over
        if manager.poll() is not None:
            raise RuntimeError(f"twm ended at once ({manager.returncode})")
        yield
    finally:
        manager.terminate()
        if wait_process(manager, 10) is None:
            manager.kill()
            manager.wait(timeout=10)
        settings.close()


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("message", _ClientMessage), ("pad", ctypes.c_long * 24)]


def send_delete_window(display, window):
    """Sends a window the WM_PROTOCOLS message WM_DELETE_WINDOW through libX11."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    connection = x11.XOpenDisplay(display.encode())
    if not connection:
        raise RuntimeError(f"cannot open display {display}")
    try:
        event = _XEvent()
        event.message.type = 33  # ClientMessage
        event.message.window = window
        event.message.message_type = x11.XInternAtom(connection, b"WM_PROTOCOLS", 0)
        event.message.format = 32
        event.message.data[0] = x11.XInternAtom(connection, b"WM_DELETE_WINDOW", 0)
        x11.XSendEvent(connection, window, 0, 0, ctypes.byref(event))
        x11.XFlush(connection)
    finally:
        x11.XCloseDisplay(connection)


def close_and_time_until_unmapped(display, window, timeout):
    """Sends a window WM_DELETE_WINDOW (as its frame would) and waits for the
    X server to report it unmapped or destroyed; returns the seconds from
    the close to that report, or None when it is still mapped at `timeout`.
    Measured from the server's own events, so the time is the program's."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XPending.argtypes = [ctypes.c_void_p]
    x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(_XEvent)]
    x11.XConnectionNumber.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    structure_notify = 1 << 17
    unmap_notify, destroy_notify = 18, 17
    connection = x11.XOpenDisplay(display.encode())
    if not connection:
        raise RuntimeError(f"cannot open display {display}")
    try:
        x11.XSelectInput(connection, int(window), structure_notify)
        x11.XSync(connection, 0)
        closed = time.monotonic()
        send_delete_window(display, int(window))
        event = _XEvent()
        while time.monotonic() - closed < timeout:
            while x11.XPending(connection):
                x11.XNextEvent(connection, ctypes.byref(event))
                if event.message.type in (unmap_notify, destroy_notify):
                    return time.monotonic() - closed
            select.select([x11.XConnectionNumber(connection)], [], [], 0.05)
        return None
    finally:
        x11.XCloseDisplay(connection)


def screenshot_dir():
    """Where GUI tests leave their screenshots for a person to look at."""
    folder = Path(os.environ.get("QX_BINARY_DIR", tempfile.gettempdir())) / "screenshots"
    folder.mkdir(parents=True, exist_ok=True)
    return folder


def wine_output(args, env, timeout=WAIT_SECONDS):
    """Runs a console program under wine to its end; (exit code, its output)."""
    result = subprocess.run(args, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                            text=True, timeout=timeout, check=False)
    return result.returncode, result.stdout + result.stderr


def run_on_terminal(args, env, timeout=WAIT_SECONDS):
    """Runs a program with a pseudo-terminal as its standard input, output and
    error, as from a terminal window, to its end; (exit code, what the
    terminal received, as UTF-8 text). Under wine a console program started so
    gets a real Windows console, which wine draws on the terminal."""
    master, slave = os.openpty()
    # Wide enough that no line the tests look for is wrapped.
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 400, 0, 0))
    try:
        process = subprocess.Popen(args, env=env, stdin=slave, stdout=slave, stderr=slave,
                                   start_new_session=True)
    finally:
        os.close(slave)
    received = b""
    deadline = time.monotonic() + timeout
    try:
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.2)
            if ready:
                try:
                    chunk = os.read(master, 4096)
                except OSError:  # the last holder of the terminal has gone
                    break
                if not chunk:
                    break
                received += chunk
            elif process.poll() is not None:
                break
        code = wait_process(process, max(deadline - time.monotonic(), 1))
    finally:
        if process.poll() is None:
            process.kill()
            process.wait(timeout=10)
        os.close(master)
    return code, received.decode("utf-8", "replace")


def wait_process(process, timeout=WAIT_SECONDS):
    """The exit code, or None when the process is still running at the deadline."""
    try:
        return process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        return None


def errors_of(process):
    """What a program started with running() wrote to standard error so far."""
    return process.stderr_path.read_text(errors="replace")


@contextlib.contextmanager
def running(args, env, stderr_path):
    """Starts a program and makes sure it has ended when the block is left."""
    with open(stderr_path, "wb") as stderr:
        process = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=stderr)
        process.stderr_path = Path(stderr_path)
        try:
            yield process
        finally:
            if process.poll() is None:
                process.terminate()
                if wait_process(process, 10) is None:
                    process.kill()
                    process.wait(timeout=10)


@contextlib.contextmanager
def temporary_account(name, password, grants):
    """An account on the sandbox for one test, dropped afterwards."""
    account = f"'{name}'@'127.0.0.1'"
    sql(f"CREATE OR REPLACE USER {account} IDENTIFIED BY '{password}'")
    try:
        for grant in grants:
            sql(f"GRANT {grant} TO {account}")
        yield
    finally:
        sql(f"DROP USER IF EXISTS {account}")


# An account that may do everything the setup script needs except insert
# into `roles`, the last table: its script fails inside the lock of that
# table, after qx_subsystem was created and filled. Granting INSERT on
# velmora.roles afterwards removes the cause.
# The installer's own bookkeeping table, kept while a script runs.
MARKER = "qx_install_unfinished"
MARKER_COMMENT = "qxinstall: the permission tables are not complete"


def grants_without_insert(table):
    """Every right the install needs except INSERT on one table."""
    return (["LOCK TABLES ON velmora.*", f"ALL ON velmora.{MARKER}"]
            + [f"ALL ON velmora.{t}" for t in TABLES if t != table]
            + [f"SELECT, CREATE, DROP ON velmora.{table}"])


NO_ROLES_INSERT_GRANTS = grants_without_insert("roles")
