#!/usr/bin/env python3
"""The Windows build under wine, in its window, against a held lock and a
network path gone silent: each run shows its error box within the configured
waits, with the same message as the Linux build gives (the lock and a backup
named; the lost connection and the server that stopped answering), changing
nothing that a later run would take as done; with the cause gone, the next
run installs byte for byte. And the window closed while the whole path is
dark (new connects hang too), waiting for the installers' lock or in the
middle of the script: the stopped check ends at once (not after a connect's
whole timeout) with exit 2."""

import os
import sys
import time
import unittest
from pathlib import Path

import installtest
from installtest import HeldLock, Installer, Server

NAME = "wine-bounded-waits"
installtest.use_sandbox(NAME)
import qxapp  # noqa: E402  (after use_sandbox: it reads the sandbox folder once)

sys.path.insert(0, str(installtest.SOURCE_DIR / "tools/faultproxy"))
from faultproxy import Fault, FaultProxy, wait_until  # noqa: E402

WINDOWS_PROGRAM = Path(os.environ.get("QX_WINDOWS_PROGRAM", "/nonexistent/qxinstall.exe"))
LOCK_WAIT = 3  # seconds, [qxinstall] lock-wait-timeout
READ_TIMEOUT = 5  # seconds, [qxinstall] read-timeout
CONNECT_TIMEOUT = 5  # seconds, [client] connect-timeout
WINE_START = 20  # a program's start under wine in a prefix already built
LOCK_LIMIT = LOCK_WAIT + 12 + WINE_START
SILENT_LIMIT = READ_TIMEOUT + LOCK_WAIT + 2 * CONNECT_TIMEOUT + 15 + WINE_START
EXIT_STOPPED = 2
# Seconds from the window's close to the stopped check's end (the window
# goes then) and to the process's end. The Linux build ends within 2 s; under
# wine the same steps take longer (3.5 s measured on a loaded machine), so the
# bound here is what tells a stop that waits out a connect from one that
# does not: the connect-timeout of these runs is far above it.
STOP_LIMIT = 5.0
WINE_EXIT_LIMIT = 6.0
DARK_CONNECT_TIMEOUT = 15
DARK_WAIT = 30  # lock-wait-timeout and read-timeout: only the close ends the wait
# (label, whether another session holds the installers' lock, where the path goes dark)
DARK_CLOSES = [
    ("waiting for the installers' lock", True,
     Fault("silence_after", at=0, seconds=600, after=b"GET_LOCK(", dark=True)),
    ("in the middle of the script", False,
     Fault("silence_after", at=400, seconds=600, min_size=10_000, dark=True)),
]


class WineBoundedWaits(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server(NAME, installtest.port(9)).start()
        cls.server.load_with_client()
        cls.oracle = cls.server.snapshot()
        cls.server.empty()
        cls._wine = qxapp.WinePrefix("qxwine-")
        cls.env = cls._wine.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls._wine.__exit__(None, None, None)
        cls.server.stop()

    def run_windows(self, installer, limit):
        """(exit code or None while the error box is up, the boxes' texts,
        seconds until the box or the end)."""
        trace = installer.path.parent / "stderr.txt"
        with qxapp.running(["wine", installer.path], self.env, trace) as process:
            started = time.monotonic()
            code, boxes = qxapp.wine_boxes_or_exit(process, limit)
            return code, boxes, time.monotonic() - started

    def assert_installs(self):
        with Installer(self.server, WINDOWS_PROGRAM) as installer:
            code, boxes, _ = self.run_windows(installer, qxapp.WINE_FIRST_START_SECONDS)
        self.assertEqual((code, boxes), (0, []), self.server.state_text())
        self.assertFalse(self.server.marked())
        self.assertEqual(self.server.snapshot(), self.oracle)

    def test_1_installs(self):
        self.server.empty()
        self.assert_installs()

    def test_2_a_held_lock_shows_its_advice_in_time(self):
        self.server.empty()
        self.server.load_with_client()
        before = self.server.state()
        with Installer(self.server, WINDOWS_PROGRAM, lock_wait_timeout=LOCK_WAIT) as installer:
            lock = HeldLock(self.server, "LOCK TABLES qx_subsystem WRITE")
            try:
                code, boxes, seconds = self.run_windows(installer, LOCK_LIMIT + 30)
            finally:
                lock.release()
        print(f"held lock: exit {code} after {seconds:.1f} s: {boxes}", flush=True)
        self.assertIsNone(code, "the error box must be up")
        self.assertLess(seconds, LOCK_LIMIT)
        self.assertEqual(len(boxes), 1, boxes)
        self.assertIn("qx_subsystem", boxes[0])
        self.assertRegex(boxes[0], r"(?i)another session")
        self.assertRegex(boxes[0], r"(?i)backup")
        self.assertTrue(self.server.wait_quiet())
        self.assertEqual(self.server.state(), before)
        self.assert_installs()

    def test_3_a_silent_path_shows_its_message_in_time(self):
        self.server.leave_unfinished()
        with FaultProxy(self.server.port) as proxy, \
                Installer(self.server, WINDOWS_PROGRAM, lock_wait_timeout=LOCK_WAIT,
                          read_timeout=READ_TIMEOUT) as installer:
            installer.write_settings(connect_timeout=CONNECT_TIMEOUT)
            installer.through(proxy.port)
            # Silent once the script went out: the server runs it, its answers never come.
            proxy.arm(Fault("silence_after", at=0, seconds=600, min_size=10_000))
            code, boxes, seconds = self.run_windows(installer, SILENT_LIMIT + 30)
            print(f"silent path: exit {code} after {seconds:.1f} s: {boxes}", flush=True)
            self.assertTrue(proxy.fault_applied(), "the script never went out")
            self.assertIsNone(code, "the error box must be up")
            self.assertLess(seconds, SILENT_LIMIT)
            self.assertEqual(len(boxes), 1, boxes)
            self.assertIn("Lost connection to MySQL server", boxes[0])
            self.assertIn(f"127.0.0.1:{proxy.port}", boxes[0])
            self.assertRegex(boxes[0], r"(?i)stopped answering")
            self.assertFalse(self.server.later_run_accepts(), self.server.state_text())
        self.assertTrue(self.server.wait_quiet())
        self.assert_installs()

    def test_4_a_close_on_a_dark_path_ends_at_once(self):
        desktop = self._wine.desktop
        for label, lock_held, fault in DARK_CLOSES:
            with self.subTest(label):
                self.server.empty()
                holder = HeldLock(self.server, f"DO GET_LOCK('{qxapp.LOCK_NAME}', 0)") \
                    if lock_held else None
                try:
                    with FaultProxy(self.server.port) as proxy, \
                            Installer(self.server, WINDOWS_PROGRAM, lock_wait_timeout=DARK_WAIT,
                                      read_timeout=DARK_WAIT) as installer:
                        installer.write_settings(connect_timeout=DARK_CONNECT_TIMEOUT)
                        installer.through(proxy.port)
                        proxy.arm(fault)
                        trace = installer.path.parent / "stderr.txt"
                        with qxapp.running(["wine", installer.path], self.env, trace) as process:
                            form = desktop.wait_for("QxForm", process, WINE_START + 30)
                            self.assertTrue(
                                wait_until(lambda: proxy.fault_applied() and proxy.dark(), 60),
                                "the run never reached the point")
                            closed = time.monotonic()
                            desktop.close(form)
                            # The window goes once the stopped check has ended.
                            desktop.wait_until_gone(form, 30)
                            gone = time.monotonic() - closed
                            code = qxapp.wait_process(process, 30)
                            seconds = time.monotonic() - closed
                            print(f"closed in the dark ({label}): window gone {gone:.1f} s, "
                                  f"exit {code} {seconds:.1f} s after the close", flush=True)
                            self.assertEqual(code, EXIT_STOPPED)
                            self.assertLessEqual(gone, STOP_LIMIT)
                            self.assertLessEqual(seconds, WINE_EXIT_LIMIT)
                        self.assertFalse(self.server.later_run_accepts(),
                                         self.server.state_text())
                finally:
                    if holder:
                        holder.release()
                # The path is back: the dark session's lock goes with it.
                self.assertTrue(self.server.wait_quiet(), "a session of the dark run stayed")
                self.assertIsNone(self.server.install_lock_holder())
        self.assert_installs()


if __name__ == "__main__":
    if not WINDOWS_PROGRAM.exists():
        print(f"skipped: no Windows build at {WINDOWS_PROGRAM}")
        sys.exit(77)
    installtest.take_argv_flags()
    unittest.main(verbosity=2)
