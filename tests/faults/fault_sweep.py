#!/usr/bin/env python3
"""The fault sweep: runs the headless installer again and again through the
fault proxy (tools/faultproxy), one fault per run, against the sandbox
MariaDB, and checks after every run:

- the program ended within its time-outs, with exit 0 or exit 1, never by a
  signal and never with a sanitizer report;
- exit 1 comes with a message on standard error;
- exit 0 means the six tables hold all their rows and nothing else is left
  in the database (no half install reported as done);
- a run on an installed database never loses or replaces a row, whatever
  the fault (a marked row must survive both the run and its retry);
- a retry without the fault, started the moment the failed run exits (with
  no wait for the server's sessions of that run to end and no clean-up in
  between; after a shutdown, the moment the server is back), ends with exit
  0 and the complete install, which is still complete once every session of
  the failed run has ended.

Faults: the connection cut after server byte offsets (every frame boundary and
the bytes either side of it, the end of each frame header, the middle of each
frame, and every few bytes in between), cut after each client packet, the
server's stream held back past connect-timeout at every frame boundary, the
connection killed from another session while the script runs, and the server
shut down while the script runs (on a sandbox of its own, restarted on the
same data afterwards).

    fault_sweep.py [--light] [--part K/N | --shutdowns]

--light samples fewer offsets (for the sanitizer build, which runs slower).
--part K/N runs every N-th proxy fault from the K-th on, so N sweeps on N
sandboxes share the work; the first part also runs the unanswering servers and
the kills. --shutdowns runs the shutdowns alone, on their own sandbox (the
same run without either option runs everything).
Environment as ctest sets it: QX_SANDBOX_DIR, QX_SOURCE_DIR, QX_BINARY_DIR,
QX_PROGRAM (the installer to run)."""

import argparse
import collections
import dataclasses
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path
from typing import Callable, List, Optional

SOURCE_DIR = Path(os.environ["QX_SOURCE_DIR"])
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, str(SOURCE_DIR / "tools" / "faultproxy"))
import faultproxy  # noqa: E402
from faultproxy import Fault  # noqa: E402

SANDBOX_DIR = Path(os.environ["QX_SANDBOX_DIR"])
BINARY_DIR = Path(os.environ["QX_BINARY_DIR"])
PROGRAM = Path(os.environ["QX_PROGRAM"])

sys.path.insert(0, str(SOURCE_DIR / "tests" / "support"))
from seed import SEED_ROWS  # noqa: E402  (the seed tables and their counts, from setup.sql)
from headless import without_status  # noqa: E402  (a run's failure text without its wait lines)
CONNECT_TIMEOUT = 2  # seconds, written into the program's settings file
STALL_SECONDS = CONNECT_TIMEOUT + 0.5
# Longest a run may take: a stall plus a slow sanitizer build's install, with room.
RUN_LIMIT = 60
QUIET_LIMIT = 30  # longest wait for the server's sessions of a run to end
SQL_LIMIT = 60
SANITIZER_TEXT = re.compile(r"Sanitizer|runtime error:|LeakSanitizer|AddressSanitizer")


class SqlSession:
    """One mariadb client kept open on a sandbox's socket, so the checks
    between runs cost milliseconds rather than a process each. Every batch
    ends with a marker row, which tells where its output ends."""

    MARKER = "qx-sweep-batch-done"

    def __init__(self, folder: Path):
        self.folder = folder
        self.process = None
        self.pending = b""
        # A kill fault sends its KILL from a timer thread.
        self.lock = threading.Lock()

    def _start(self):
        self.process = subprocess.Popen(
            [SOURCE_DIR / "scripts/sandbox", "sql", self.folder, "velmora", "-N", "-B", "--force",
             "--unbuffered"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT)
        self.pending = b""

    def close(self):
        if self.process is not None:
            self.process.kill()
            self.process.wait(timeout=10)
            self.process.stdout.close()
            self.process.stdin.close()
            self.process = None

    def run(self, statements: str):
        """(rows, error lines) of the statements."""
        with self.lock:
            return self._run(statements)

    def _run(self, statements):
        for attempt in range(2):
            if self.process is None or self.process.poll() is not None:
                self.close()
                self._start()
            try:
                return self._batch(statements)
            except (OSError, TimeoutError):
                # The server went away under the client (a shutdown fault): start afresh.
                self.close()
                if attempt == 1:
                    raise
        raise AssertionError("unreachable")

    def _line(self, deadline):
        fd = self.process.stdout.fileno()
        while b"\n" not in self.pending:
            ready, _, _ = select.select([fd], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                raise TimeoutError("the mariadb client did not answer")
            chunk = os.read(fd, 65536)
            if not chunk:
                raise OSError("the mariadb client ended")
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return line.decode("utf-8", "replace")

    def _batch(self, statements):
        self.process.stdin.write(f"{statements};\nSELECT '{self.MARKER}';\n".encode())
        self.process.stdin.flush()
        rows, errors = [], []
        deadline = time.monotonic() + SQL_LIMIT
        while True:
            line = self._line(deadline)
            if line == self.MARKER:
                return rows, errors
            if line.startswith("ERROR "):
                errors.append(line)
            else:
                rows.append(line.split("\t"))


class Server:
    """A sandbox MariaDB reached as root over its socket."""

    def __init__(self, folder: Path):
        self.folder = folder
        self.session = SqlSession(folder)

    def sql(self, statements, check=True):
        rows, errors = self.session.run(statements)
        if check and errors:
            raise RuntimeError(f"sql failed: {statements}\n{errors}")
        return rows

    def settings(self):
        lines = (self.folder / "client.ini").read_text().splitlines()
        return dict(line.split("=", 1) for line in lines if "=" in line)

    def objects(self):
        rows = self.sql("SELECT table_name, table_type FROM information_schema.tables "
                        "WHERE table_schema = 'velmora'")
        return {name: kind for name, kind in rows}

    def empty(self):
        objects = self.objects()
        tables = [f"`{name}`" for name, kind in objects.items() if kind != "VIEW"]
        views = [f"`{name}`" for name, kind in objects.items() if kind == "VIEW"]
        statements = ([f"DROP VIEW IF EXISTS {', '.join(views)}"] if views else []) + \
                     ([f"DROP TABLE IF EXISTS {', '.join(tables)}"] if tables else [])
        if statements:
            self.sql("; ".join(statements))

    def state(self):
        """(row counts of the six tables that exist, names of any other objects)."""
        present = self.objects()
        tables = [t for t in SEED_ROWS if present.get(t) == "BASE TABLE"]
        counts = {}
        if tables:
            query = " UNION ALL ".join(f"SELECT '{t}', COUNT(*) FROM `{t}`" for t in tables)
            counts = {name: int(count) for name, count in self.sql(query)}
        others = sorted(name for name in present if name not in counts)
        return counts, others

    # A row of an installed database changed by the sweep: an install over it
    # puts the original back, so its survival shows the tables were left alone.
    SENTINEL = "kept by the fault sweep"

    def mark_installed(self):
        self.sql(f"UPDATE qx_subsystem SET xt_memo = '{self.SENTINEL}' WHERE xt_no = '01'")

    def marked(self):
        present = self.objects().get("qx_subsystem") == "BASE TABLE"
        return present and self.sql("SELECT xt_memo FROM qx_subsystem WHERE xt_no = '01'") == \
            [[self.SENTINEL]]

    def wait_quiet(self):
        """Waits until no session over TCP is left (the installer's, or one the
        server still runs for a connection that was cut)."""
        return faultproxy.wait_until(lambda: self.sql(
            "SELECT COUNT(*) FROM information_schema.processlist "
            "WHERE host LIKE '127.0.0.1:%'")[0][0] == "0", QUIET_LIMIT)

    def pid(self):
        return int((self.folder / "mysqld.pid").read_text().strip())


class Installer:
    """A copy of the installer with its settings file beside it."""

    def __init__(self, folder: Path, server: Server, port: int):
        self.path = folder / PROGRAM.name
        shutil.copy2(PROGRAM, self.path)
        self.account = server.settings()
        self.point_at(port)

    def point_at(self, port):
        text = (f"[client]\nhost=127.0.0.1\nport={port}\nuser={self.account['user']}\n"
                f"password={self.account['password']}\ndatabase=velmora\n"
                f"connect-timeout={CONNECT_TIMEOUT}\n")
        ini = self.path.with_suffix(".ini")
        ini.write_text(text)
        ini.chmod(0o600)

    def run(self):
        """(exit code or None after a hang, standard error)."""
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        process = subprocess.Popen([self.path], env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            _, errors = process.communicate(timeout=RUN_LIMIT)
            code = process.returncode
        except subprocess.TimeoutExpired:
            process.kill()
            _, errors = process.communicate(timeout=10)
            code = None
        return code, without_status(errors.decode("utf-8", "replace"), PROGRAM.name)


@dataclasses.dataclass
class Outcome:
    kind: str
    fault: str
    scenario: str
    injected: bool
    problems: List[str]
    code: Optional[int]
    message: str


def check_run(code, errors, state, scenario, what):
    """The invariant of one run; returns the problems found. state is None
    for a failed run whose retry followed at once: its tables are judged by
    the retry's checks."""
    problems = []
    counts, others = state if state is not None else (None, None)
    if code is None:
        problems.append(f"{what}: no exit within {RUN_LIMIT} s")
    elif code < 0:
        problems.append(f"{what}: ended by signal {-code}")
    elif code not in (0, 1):
        problems.append(f"{what}: exit {code}")
    if SANITIZER_TEXT.search(errors):
        problems.append(f"{what}: sanitizer report")
    if code == 1 and not errors.strip():
        problems.append(f"{what}: exit 1 without a message")
    if code == 0 and state is None:
        raise AssertionError("an exit 0 is always checked against the tables")
    if code == 0 and (counts != SEED_ROWS or others):
        problems.append(f"{what}: exit 0 but tables {counts}, other objects {others}")
    if code == 0 and errors.strip():
        problems.append(f"{what}: exit 0 with a message: {errors.strip()}")
    if scenario == "installed" and state is not None and counts != SEED_ROWS:
        problems.append(f"{what}: the installed tables changed: {counts}")
    return problems


class Sweep:
    def __init__(self, server: Server, folder: Path):
        self.server = server
        self.proxy = faultproxy.FaultProxy(int(server.settings()["port"]))
        self.installer = Installer(folder, server, self.proxy.port)
        self.outcomes: List[Outcome] = []

    def close(self):
        self.proxy.close()

    def prepare(self, scenario):
        if scenario == "installed" and self.server.state() == (SEED_ROWS, []):
            # The last run left the install complete (its checks saw to that).
            self.server.wait_quiet()
            self.server.mark_installed()
            return
        self.server.empty()
        if scenario == "installed":
            self.proxy.arm(Fault())
            code, errors = self.installer.run()
            if code != 0 or self.server.state() != (SEED_ROWS, []):
                raise RuntimeError(f"a clean install failed: {code} {errors}")
            self.server.mark_installed()
        self.server.wait_quiet()

    def record(self, scenario):
        """A clean run: the server's stream and the sizes of the client's packets."""
        self.prepare(scenario)
        packets = []
        self.proxy.on_client_packet = lambda c, n, head, size: packets.append(size) if c == 0 else None
        self.proxy.arm(Fault())
        code, errors = self.installer.run()
        self.proxy.on_client_packet = None
        if code != 0:
            raise RuntimeError(f"clean {scenario} run failed: {code} {errors}")
        return self.proxy.server_stream(), packets

    def run(self, fault: Fault, scenario: str, trigger=None, after=None, label=None, kind=None,
            port=None, expected=None):
        """One run with the fault, its checks, and the retry without it.
        trigger(connection, packet number, payload head, size) is called for
        every client packet; after() runs once the program has ended. With a
        port, the run goes there instead of through the proxy; expected is a
        pattern its message must match."""
        self.prepare(scenario)
        self.proxy.on_client_packet = trigger
        self.proxy.arm(fault)
        if port is not None:
            self.installer.point_at(port)
        try:
            code, errors = self.installer.run()
        finally:
            self.installer.point_at(self.proxy.port)
        self.proxy.on_client_packet = None
        injected = self.proxy.fault_applied() or trigger is not None or port is not None
        if after is not None:
            after()
        what = f"{label or fault} ({scenario})"
        # An exit 0 claims the complete install: judged before anything else
        # runs. After a failure the retry starts at once, as a user's or a
        # script's would, while the server may still run the failed run's
        # statements; the tables are then judged by the retry.
        state = self.server.state() if code == 0 else None
        problems = check_run(code, errors, state, scenario, what)
        if expected is not None and (code != 1 or not re.fullmatch(expected, errors.strip())):
            problems.append(f"{what}: expected exit 1 with '{expected}'")
        self.proxy.arm(Fault())
        retry_code, retry_errors = self.installer.run()
        retry_state = self.server.state()
        problems += check_run(retry_code, retry_errors, retry_state, scenario, what + ", retry")
        if retry_code != 0:
            problems.append(f"{what}, retry: exit {retry_code}: {retry_errors.strip()}")
        if scenario == "installed" and not self.server.marked():
            problems.append(f"{what}: the installed tables were replaced")
        if not self.server.wait_quiet():
            problems.append(f"{what}: a server session of the run did not end")
        elif retry_code == 0 and self.server.state() != (SEED_ROWS, []):
            problems.append(f"{what}, retry: exit 0, but once the failed run's sessions ended "
                            f"the tables were {self.server.state()}")
        outcome = Outcome(kind or fault.kind, label or str(fault), scenario, injected, problems, code, errors.strip())
        self.outcomes.append(outcome)
        mark = "FAIL" if problems else "ok"
        print(f"{mark:4} {what}: exit {code} {errors.strip()[:100]}", flush=True)
        for problem in problems:
            print(f"     {problem}", flush=True)
        return outcome


def cut_offsets(stream: bytes, light: bool):
    """Offsets at which to cut: every frame boundary and the bytes either
    side, the end of each header and the middle of each frame, and every few
    bytes in between. Light: each frame's start, second byte and header end."""
    offsets = {0}
    for start, _, payload in faultproxy.frames(stream):
        offsets.update({start, start + 1, start + 4})
        if not light:
            offsets.add(start - 1)
            if len(payload) > 16:
                offsets.add(start + 4 + len(payload) // 2)
    if not light:
        offsets.update(range(0, len(stream), 41))
    return sorted(o for o in offsets if 0 <= o < len(stream))


def stall_offsets(stream: bytes, scenario: str, light: bool):
    """Where to hold the server's stream: in the handshake (the greeting's
    start and middle, the answer to the login) and at the start of every
    answer frame after it; for an installed database, the probe's result set
    is sampled. Light: the handshake and every fourth frame of an install."""
    starts = [start for start, _, _ in faultproxy.frames(stream)]
    handshake = starts[:2] + [starts[0] + 20]
    if scenario == "install":
        rest = starts[2::4] if light else starts[2::2]
    else:
        rest = [] if light else starts[2::4]
    return sorted(set(handshake + rest))


def connection_id(stream: bytes) -> int:
    """The connection id of the greeting: after the version's NUL."""
    _, _, greeting = faultproxy.frames(stream)[0]
    end = greeting.index(b"\x00", 1)
    return int.from_bytes(greeting[end + 1:end + 5], "little")


def script_trigger(action: Callable[[], None], delay: float, fired: threading.Event,
                   timers: List[threading.Timer]):
    """Calls action `delay` seconds after the setup script went to the server
    (the only client packet over 10 kB) on the first connection."""
    def on_packet(connection, number, head, size):
        if connection == 0 and size > 10_000 and not fired.is_set():
            fired.set()
            timer = threading.Timer(delay, action)
            timers.append(timer)
            timer.start()
    return on_packet


def kill_sweep(sweep: Sweep, delays):
    for delay in delays:
        fired = threading.Event()
        timers: List[threading.Timer] = []

        def kill():
            stream = sweep.proxy.server_stream(0)
            sweep.server.sql(f"KILL CONNECTION {connection_id(stream)}", check=False)

        def join():
            # A kill not yet sent when the run ended is dropped: it would hit
            # the retry's connection.
            for timer in timers:
                timer.cancel()
                timer.join(timeout=SQL_LIMIT)

        outcome = sweep.run(
            Fault(), "install", trigger=script_trigger(kill, delay, fired, timers), after=join,
            label=f"kill from another session {delay * 1000:g} ms into the script", kind="kill")
        outcome.injected = fired.is_set()


class ShutdownServer:
    """A sandbox of its own for the shutdown faults: the fixture's server must
    stay up for the other tests."""

    def __init__(self, folder: Path):
        self.server = Server(folder)
        self.restarted: Optional[subprocess.Popen] = None  # the server when this sweep started it
        self.port = free_port()
        subprocess.run([SOURCE_DIR / "scripts/sandbox", "start", folder, str(self.port)],
                       check=True, timeout=180, stdout=subprocess.DEVNULL)
        self.command = Path(f"/proc/{self.server.pid()}/cmdline").read_bytes().split(b"\0")[:-1]

    def shut_down(self):
        """What an administrator's shutdown does: SIGTERM, then the server ends."""
        pid = self.server.pid()
        os.kill(pid, signal.SIGTERM)
        if self.restarted is not None and self.restarted.pid == pid:
            self.restarted.wait(timeout=SQL_LIMIT)  # our child: reap it, or it lingers as a zombie
        else:
            faultproxy.wait_until(lambda: not Path(f"/proc/{pid}").exists(), SQL_LIMIT)

    def ensure_running(self):
        """Starts the server again on the same data when it is down."""
        if self.restarted is not None:
            if self.restarted.poll() is None:
                return
        else:
            try:
                os.kill(self.server.pid(), 0)
                return
            except (OSError, ValueError):
                pass
        self.restarted = subprocess.Popen(self.command, stdin=subprocess.DEVNULL,
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                          start_new_session=True)
        if not faultproxy.wait_until(lambda: subprocess.run(
                [SOURCE_DIR / "scripts/sandbox", "sql", self.server.folder, "-e", "select 1"],
                capture_output=True, timeout=SQL_LIMIT).returncode == 0, SQL_LIMIT):
            raise RuntimeError("the shut-down sandbox did not start again")

    def stop(self):
        subprocess.run([SOURCE_DIR / "scripts/sandbox", "stop", self.server.folder],
                       timeout=180, check=False)
        if self.restarted is not None:
            self.restarted.wait(timeout=SQL_LIMIT)


def unanswering_servers(sweep: Sweep):
    """Servers that never answer, on loopback: one whose connects are never
    accepted (its backlog is full, so the client's SYNs go unanswered, as
    with an unreachable host), and one that accepts and then says nothing.
    Each must end in connect-timeout with the matching message."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as full:
        full.bind(("127.0.0.1", 0))
        full.listen(0)
        fillers = []
        try:
            for _ in range(3):
                filler = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                filler.setblocking(False)
                fillers.append(filler)
                try:
                    filler.connect(("127.0.0.1", full.getsockname()[1]))
                except BlockingIOError:
                    pass
            sweep.run(Fault(), "install", port=full.getsockname()[1], kind="unanswered",
                      label="connect never answered",
                      expected=r"Can't connect to MySQL server on '127\.0\.0\.1' \(110\)\n"
                               r"Tried: host 127\.0\.0\.1, port \d+\.\n"
                               r"Settings file \S+ was read\.")
        finally:
            for filler in fillers:
                filler.close()
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as silent:
        silent.bind(("127.0.0.1", 0))
        silent.listen(4)
        sweep.run(Fault(), "install", port=silent.getsockname()[1], kind="unanswered",
                  label="server accepts and never speaks",
                  expected=r"Lost connection to MySQL server during query\n"
                           r"Tried: host 127\.0\.0\.1, port \d+\.\n"
                           r"Something accepts connections at port \d+ but sent nothing within "
                           r"\d+ s \(connect-timeout\)\. A MySQL server greets at once unless "
                           r"it first looks up the name of the connecting computer .*"
                           r"skip-name-resolve .* connect-timeout in the \[client\] group of "
                           r"the settings file\.\n"
                           r"Settings file \S+ was read\.")


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def shutdown_sweep(folder: Path, delays):
    outcomes = []
    own = ShutdownServer(folder / "shutdown-sandbox")
    try:
        program_folder = folder / "shutdown-program"
        program_folder.mkdir()
        sweep = Sweep(own.server, program_folder)
        try:
            for delay in delays:
                fired = threading.Event()
                timers: List[threading.Timer] = []

                def after():
                    for timer in timers:
                        timer.join(timeout=SQL_LIMIT)
                    own.ensure_running()

                outcome = sweep.run(
                    Fault(), "install", trigger=script_trigger(own.shut_down, delay, fired, timers),
                    after=after, label=f"server shut down {delay * 1000:g} ms into the script",
                    kind="shutdown")
                outcome.injected = fired.is_set()
            outcomes = sweep.outcomes
        finally:
            sweep.close()
            own.server.session.close()
    finally:
        own.stop()
    return outcomes


def part_of_sweep(text):
    """'K/N' as (K, N), 1 <= K <= N."""
    match = re.fullmatch(r"([0-9]+)/([0-9]+)", text)
    if not match or not 1 <= int(match.group(1)) <= int(match.group(2)):
        raise argparse.ArgumentTypeError(f"expected K/N with 1 <= K <= N, got {text!r}")
    return int(match.group(1)), int(match.group(2))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--light", action="store_true")
    which = parser.add_mutually_exclusive_group()
    which.add_argument("--part", default=None, type=part_of_sweep)
    which.add_argument("--shutdowns", action="store_true")
    args = parser.parse_args()
    part, parts = args.part or (1, 1)
    started = time.monotonic()
    shutdown_delays = [0, 0.03] if args.light else [0, 0.01, 0.03, 0.06, 0.1]

    with tempfile.TemporaryDirectory(prefix="qxfaults-") as temporary:
        folder = Path(temporary)
        outcomes = (shutdown_sweep(folder, shutdown_delays) if args.shutdowns
                    else proxy_sweep(folder, part, parts, args.light))
        if args.part is None and not args.shutdowns:
            outcomes += shutdown_sweep(folder, shutdown_delays)
    return report(outcomes, started)


def proxy_sweep(folder: Path, part, parts, light):
    """Part `part` of `parts` of the proxy's faults against the fixture's
    sandbox; the first part also the unanswering servers and the kills."""
    server = Server(SANDBOX_DIR)
    (folder / "program").mkdir()
    sweep = Sweep(server, folder / "program")
    try:
        plan = []
        for scenario in ("install", "installed"):
            stream, packets = sweep.record(scenario)
            print(f"clean {scenario} run: {len(stream)} server bytes in "
                  f"{len(faultproxy.frames(stream))} frames, {len(packets)} client packets",
                  flush=True)
            plan += [(Fault("cut_server", at), scenario) for at in cut_offsets(stream, light)]
            plan += [(Fault("cut_client", n), scenario) for n in range(1, len(packets) + 1)]
            plan += [(Fault("stall_server", at, STALL_SECONDS), scenario)
                     for at in stall_offsets(stream, scenario, light)]
        plan = plan[part - 1::parts]
        print(f"{len(plan)} proxy faults planned (part {part} of {parts})", flush=True)
        for fault, scenario in plan:
            sweep.run(fault, scenario)
        if part == 1:
            unanswering_servers(sweep)
            kill_sweep(sweep, [0, 0.005, 0.02, 0.05] if light else
                       [0, 0.002, 0.005, 0.01, 0.02, 0.03, 0.05, 0.08, 0.12, 0.2])
        return list(sweep.outcomes)
    finally:
        sweep.close()
        server.empty()
        server.session.close()


def report(outcomes, started):
    """Prints what the runs showed; 1 when any failed."""
    injected = [o for o in outcomes if o.injected]
    failed = [o for o in outcomes if o.problems]
    held = [o for o in injected if not o.problems]
    by_kind = collections.Counter(o.kind for o in injected)
    print(f"\nfault sweep: {len(outcomes)} runs, {len(injected)} faults injected, "
          f"{len(held)} held, {len(failed)} failed, {time.monotonic() - started:.0f} s")
    for kind, count in sorted(by_kind.items()):
        print(f"  {count:4} {kind}")
    exits = collections.Counter(o.code for o in injected)
    print("  exits: " + ", ".join(f"{code}: {count}" for code, count in sorted(exits.items(), key=str)))
    messages = collections.Counter(o.message for o in injected if o.code == 1)
    for message, count in messages.most_common():
        print(f"  {count:4} x exit 1: {message[:120]}")
    for outcome in failed:
        print("FAILED " + "; ".join(outcome.problems))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
