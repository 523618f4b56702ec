#!/usr/bin/env python3
"""A network path that goes silent after the login: a loopback proxy
(tools/faultproxy) stops relaying at a chosen point of the exchange while
keeping both sockets open, as a NAT or firewall that dropped its state does.
At each point the run ends within `read-timeout`, the lock wait and two
connects, with exit 1 and a message naming the server (exit 0 only over a
complete, unmarked install); once the path is closed, the next run installs
byte for byte.

Then an installer that vanished while holding the installers' lock: a run
behind a path that went silent right after its lock statement, its process
killed, so its session stays idle on the server holding the lock. A run
started half a minute later ends that orphan and installs, or, for an account
that may not end it, names the connection and the KILL to run (with the
account, host and idle time where the account may see them), all well within
a minute and a half of the orphan's lock, with the default lock-wait-timeout
(an account that cannot see the orphan at all waits a shorter lock wait).

And the window closed while the whole path is dark (no packet gets through,
not even a new connect's), waiting for another installer's lock or in the
middle of the script: the program ends within two seconds with exit 2, and
once the path is back the next run installs."""

import shutil
import signal
import sys
import time
import unittest

import installtest
from installtest import Installer, Server, headless

installtest.use_sandbox("silent-network")
import qxapp  # noqa: E402  (after use_sandbox: it reads the sandbox folder once)

sys.path.insert(0, str(installtest.SOURCE_DIR / "tools/faultproxy"))
from faultproxy import Fault, FaultProxy, wait_until  # noqa: E402

NAME = "silent-network"

READ_TIMEOUT = 5  # seconds, [qxinstall] read-timeout
LOCK_WAIT = 3  # seconds, [qxinstall] lock-wait-timeout
CONNECT_TIMEOUT = 5  # seconds, [client] connect-timeout
MARGIN = 15  # login, the statements around the silence and a loaded machine
SILENT_LIMIT = READ_TIMEOUT + LOCK_WAIT + 2 * CONNECT_TIMEOUT + MARGIN
HOLD = 600  # longest the proxy keeps a silent path open; every test closes it sooner
SCRIPT_SIZE = 10_000  # the setup script is the only client packet this large

ORPHAN_READ_TIMEOUT = 10
# An account that cannot see the orphan (no PROCESS right) cannot tell it from
# a live installer, so it waits for the lock as usual: a shorter wait for it.
ORPHAN_LOCK_WAIT = 20
ORPHAN_AGE = 30  # seconds from the orphan's lock to the next run
ORPHAN_LIMIT = 90  # from the orphan's lock to the end of the next run
# Accounts that may not end root's connection: one that sees it in the process
# list, one that does not.
WATCHER = ("watcher", ["ALL ON velmora.*", "PROCESS ON *.*"])
OTHER = ("other", ["ALL ON velmora.*"])

EXIT_STOPPED = 2
STOP_LIMIT = 2.0  # seconds from the window's close to the program's end
# The sanitizer build's program runs several times slower, and its stopped
# check may outlast the close's own wait for it (2.7 s): there only the end
# within that wait is asked. That the check stops within STOP_LIMIT is what the
# plain build shows.
EXIT_LIMIT = STOP_LIMIT + (2.0 if installtest.LIGHT else 0.0)
DARK_LOCK_WAIT = 30  # long enough that only the close ends the wait
DARK_READ_TIMEOUT = 30
EXIT_INSTALLED = 0
# (label, whether another session holds the installers' lock, where the path
# goes dark, the exit code)
DARK_CLOSES = [
    ("waiting for the installers' lock", True,
     Fault("silence_after", at=0, seconds=HOLD, after=b"GET_LOCK(", dark=True), EXIT_STOPPED),
    ("in the middle of the script", False,
     Fault("silence_after", at=400, seconds=HOLD, min_size=SCRIPT_SIZE, dark=True),
     EXIT_STOPPED),
    # The marker is gone by then: the check completed the install, and says so.
    ("waiting for the lock's release", False,
     Fault("silence_after", at=0, seconds=HOLD, after=b"RELEASE_LOCK(", dark=True),
     EXIT_INSTALLED),
]

# (label, what the database holds, where the path goes silent)
SILENCES = [
    ("before the probe's answer", "empty",
     Fault("silence_after", at=0, seconds=HOLD, after=b"from qx_subsystem")),
    ("inside the lock's answer", "empty",
     Fault("silence_after", at=20, seconds=HOLD, after=b"GET_LOCK(")),
    ("after the script was sent", "unfinished",
     Fault("silence_after", at=0, seconds=HOLD, min_size=SCRIPT_SIZE)),
    ("in the middle of the script's answers", "unfinished",
     Fault("silence_after", at=400, seconds=HOLD, min_size=SCRIPT_SIZE)),
    ("inside the answer to the marker's drop", "empty",
     Fault("silence_after", at=5, seconds=HOLD,
           after=b"DROP TABLE IF EXISTS qx_install_unfinished")),
]


class SilentNetwork(installtest.OwnServerTest):
    SERVER_NAME = NAME
    PORT_INDEX = 7

    def prepare(self, contents):
        if contents == "unfinished":
            self.server.leave_unfinished()
        else:
            self.server.empty()

    def assert_direct_run_installs(self):
        with Installer(self.server) as installer:
            self.assertEqual(installer.run()[:2], (0, ""), self.server.state_text())
        self.assertFalse(self.server.marked())
        self.assertEqual(self.server.snapshot(), self.oracle)

    def test_a_path_gone_silent_ends_the_run_with_a_message(self):
        for label, contents, fault in SILENCES:
            with self.subTest(label):
                self.prepare(contents)
                with FaultProxy(self.server.port) as proxy, \
                        Installer(self.server, lock_wait_timeout=LOCK_WAIT,
                                  read_timeout=READ_TIMEOUT) as installer:
                    installer.write_settings(connect_timeout=CONNECT_TIMEOUT)
                    installer.through(proxy.port)
                    proxy.arm(fault)
                    code, errors, seconds = installer.run(limit=SILENT_LIMIT + 60)
                    print(f"silent {label}: exit {code} after {seconds:.1f} s: {errors.strip()}",
                          flush=True)
                    self.assertTrue(proxy.fault_applied(), "the run never reached the point")
                    self.assertIsNotNone(code, "the run did not end")
                    self.assertLess(seconds, SILENT_LIMIT)
                    if code == 0:
                        self.assertEqual(errors, "")
                        self.assertTrue(self.server.complete(), self.server.state_text())
                        self.assertFalse(self.server.marked())
                    else:
                        self.assertEqual(code, 1, errors)
                        first_line = errors.strip().splitlines()[0] if errors.strip() else ""
                        self.assertIn("Lost connection to MySQL server", first_line)
                        self.assertIn(f"127.0.0.1:{proxy.port}", errors)
                        self.assertRegex(errors, r"(?i)stopped answering")
                        # The server may have finished before the path went
                        # silent (a marker drop whose answer was lost); only a
                        # half install must never count as done.
                        if not self.server.complete():
                            self.assertFalse(self.server.later_run_accepts(),
                                             f"a half install would count as done: "
                                             f"{self.server.state_text()}")
                # The path closed: its sessions end, and a direct run installs.
                self.assertTrue(self.server.wait_quiet(), "a session of the silent run stayed")
                self.assert_direct_run_installs()

    def test_a_close_on_a_dark_network_ends_the_program_at_once(self):
        with qxapp.xvfb() as display:
            desktop = qxapp.Desktop(display)
            for label, lock_held, fault, expected in DARK_CLOSES:
                with self.subTest(label):
                    self.server.empty()
                    holder = installtest.HeldLock(
                        self.server, f"DO GET_LOCK('{qxapp.LOCK_NAME}', 0)") if lock_held else None
                    try:
                        self.close_in_the_dark(desktop, fault, expected)
                    finally:
                        if holder:
                            holder.release()
                # The path is back: the dark session learns that its client
                # has gone, and frees the lock.
                self.assertTrue(self.server.wait_quiet(), "a session of the dark run stayed")
                self.assertIsNone(self.server.install_lock_holder())
                self.assert_direct_run_installs()

    def test_a_close_while_the_probe_waits_for_a_table_lock_ends_it_on_the_server(self):
        """The server looks at a waiting statement's socket and ends the
        statement once the client has closed it, unless a quit command waits
        there unread: the close must leave nothing of ours on the server
        for the rest of lock-wait-timeout."""
        self.server.leave_unfinished()
        held = installtest.HeldLock(self.server, "LOCK TABLES qx_subsystem WRITE")
        try:
            with qxapp.xvfb() as display, \
                    Installer(self.server, lock_wait_timeout=DARK_LOCK_WAIT,
                              read_timeout=DARK_READ_TIMEOUT) as installer:
                desktop = qxapp.Desktop(display)
                module = installtest.PROGRAM.with_name("qxforms-fltk.so")
                shutil.copy2(module, installer.path.with_name(module.name))
                with qxapp.running([installer.path], desktop.env,
                                   installer.path.parent / "stderr.txt") as process:
                    form = desktop.wait_for("QxForm", process)
                    self.assertTrue(wait_until(qxapp.installer_sessions, 30))
                    desktop.close(form)
                    self.assertEqual(qxapp.wait_process(process, 30), EXIT_STOPPED,
                                     qxapp.errors_of(process))
                left = qxapp.wait_for_no_installer_session(STOP_LIMIT)
                self.assertEqual(left, [], "the probe stayed on the server, waiting for its lock")
        finally:
            held.release()

    def close_in_the_dark(self, desktop, fault, expected):
        with FaultProxy(self.server.port) as proxy, \
                Installer(self.server, lock_wait_timeout=DARK_LOCK_WAIT,
                          read_timeout=DARK_READ_TIMEOUT) as installer:
            installer.write_settings(connect_timeout=CONNECT_TIMEOUT)
            installer.through(proxy.port)
            # The Linux program loads its window from beside itself.
            module = installtest.PROGRAM.with_name("qxforms-fltk.so")
            shutil.copy2(module, installer.path.with_name(module.name))
            proxy.arm(fault)
            with qxapp.running([installer.path], desktop.env,
                               installer.path.parent / "stderr.txt") as process:
                form = desktop.wait_for("QxForm", process)
                self.assertTrue(wait_until(lambda: proxy.fault_applied() and proxy.dark(), 60),
                                "the run never reached the point")
                closed = time.monotonic()
                desktop.close(form)
                code = qxapp.wait_process(process, 30)
                seconds = time.monotonic() - closed
                print(f"closed in the dark: exit {code} {seconds:.1f} s after the close",
                      flush=True)
                self.assertEqual(code, expected, qxapp.errors_of(process))
                self.assertLessEqual(seconds, EXIT_LIMIT)
            if expected == EXIT_INSTALLED:
                self.assertTrue(self.server.complete(), self.server.state_text())
                self.assertFalse(self.server.marked())
            else:
                # The script may have run to its end on the server; only the
                # marker tells, and it stays.
                self.assertFalse(self.server.later_run_accepts(), self.server.state_text())

    def orphan(self, proxy):
        """Starts a run behind the proxy that goes silent after its lock
        statement, kills it once the server granted the lock; returns (the
        orphan's connection id, when the lock was seen taken)."""
        holder_run = Installer(self.server, read_timeout=ORPHAN_READ_TIMEOUT)
        self.addCleanup(holder_run.close)
        holder_run.through(proxy.port)
        proxy.arm(Fault("silence_after", at=0, seconds=HOLD, after=b"GET_LOCK("))
        process = holder_run.start()
        try:
            taken = wait_until(lambda: process.poll() is not None or (
                proxy.fault_applied() and self.server.install_lock_holder() is not None), 60)
            locked_at = time.monotonic()
        finally:
            process.send_signal(signal.SIGKILL)
            errors = process.communicate(timeout=30)[1].decode("utf-8", "replace")
        self.assertTrue(taken and proxy.fault_applied(),
                        f"the run behind the proxy did not take the lock: {errors}")
        return self.server.install_lock_holder(), locked_at

    def wait_for_age(self, orphan, locked_at):
        time.sleep(max(0.0, locked_at + ORPHAN_AGE - time.monotonic()))
        # The server has not noticed: the orphan still holds the lock, idle.
        self.assertEqual(self.server.install_lock_holder(), orphan)
        [session] = [row for row in self.server.sessions() if row[0] == str(orphan)]
        self.assertEqual(session[2], "Sleep", session)

    def test_an_orphan_holding_the_lock_is_ended_and_the_install_goes_on(self):
        self.server.empty()
        with FaultProxy(self.server.port) as proxy:
            orphan, locked_at = self.orphan(proxy)
            self.wait_for_age(orphan, locked_at)
            with Installer(self.server, read_timeout=ORPHAN_READ_TIMEOUT) as installer:
                code, errors, _ = installer.run(limit=ORPHAN_LIMIT + 30)
            elapsed = time.monotonic() - locked_at
            print(f"orphan {orphan}: exit {code} {elapsed:.1f} s after its lock: {errors.strip()}",
                  flush=True)
            self.assertEqual((code, errors), (0, ""), self.server.state_text())
            self.assertLess(elapsed, ORPHAN_LIMIT)
            self.assertNotIn(str(orphan), [row[0] for row in self.server.sessions()])
            self.assertFalse(self.server.marked())
            self.assertEqual(self.server.snapshot(), self.oracle)

    def test_accounts_that_may_not_end_the_orphan_are_told_the_kill(self):
        self.server.empty()
        with self.server.account(*WATCHER), self.server.account(*OTHER), \
                FaultProxy(self.server.port) as proxy:
            orphan, locked_at = self.orphan(proxy)
            self.wait_for_age(orphan, locked_at)
            # Both at once, so each starts half a minute after the orphan's lock.
            runs = []
            for (user, _), settings in ((WATCHER, {}),
                                        (OTHER, {"lock_wait_timeout": ORPHAN_LOCK_WAIT})):
                installer = Installer(self.server, read_timeout=ORPHAN_READ_TIMEOUT, **settings)
                self.addCleanup(installer.close)
                runs.append((user, installer.as_account(user).start()))
            deadline = locked_at + ORPHAN_LIMIT + 30
            ended = {}  # user: seconds from the orphan's lock to the run's end
            while len(ended) < len(runs) and time.monotonic() < deadline:
                for user, process in runs:
                    if user not in ended and process.poll() is not None:
                        ended[user] = time.monotonic() - locked_at
                time.sleep(0.1)
            for user, process in runs:
                code, errors = headless.finish(process, 1)
                elapsed = ended.get(user, float("inf"))
                print(f"orphan {orphan}, {user}: exit {code} {elapsed:.1f} s after its lock: "
                      f"{errors.strip()}", flush=True)
                with self.subTest(user):
                    self.assertEqual(code, 1, errors)
                    self.assertLess(elapsed, ORPHAN_LIMIT)
                    self.assertRegex(errors, rf"\bKILL {orphan}\b")
                    if user == WATCHER[0]:
                        # It sees the orphan: whose it is and that it is idle.
                        self.assertIn("'root'@'127.0.0.1", errors)
                        self.assertRegex(errors, r"(?i)idle")
            self.assertEqual(self.server.install_lock_holder(), orphan, "the orphan was ended")
            self.assertEqual(self.server.objects(), {}, "a refused run changed the database")
        self.assertTrue(self.server.wait_quiet(), "the orphan's session stayed")
        self.assert_direct_run_installs()


if __name__ == "__main__":
    installtest.take_argv_flags()
    unittest.main(verbosity=2)
