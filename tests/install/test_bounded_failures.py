#!/usr/bin/env python3
"""Installs the server cannot let finish, ending in bounded time with a
message a person can act on and nothing half installed that a later run would
take as done: a table lock held by another session (with
`[qxinstall] lock-wait-timeout` set short), and a server whose
max_allowed_packet is smaller than the setup script. Once the cause is gone,
the next run installs everything."""

import re
import threading
import time
import unittest

import installtest
from installtest import HeldLock, Installer, Server

NAME = "bounded-failures"
seed = installtest.seed

LOCK_WAIT = 2  # seconds, written as [qxinstall] lock-wait-timeout
# A failed run must end within this: the wait for the lock plus connect,
# probe, script up to the lock and clean-up, on a loaded machine.
FAILURE_LIMIT = LOCK_WAIT + 25
PACKET_LIMIT = 65536  # the server's max_allowed_packet, below the script's size


class BoundedFailures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server(NAME, installtest.port(1)).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def setUp(self):
        self.server.empty()

    def assert_nothing_a_later_run_accepts(self, what):
        """Either complete, or the next run's probe sees an install to do."""
        if self.server.complete():
            return
        self.assertFalse(self.server.later_run_accepts(),
                         f"{what}: a later run would take this as installed: "
                         f"{self.server.state_text()}")

    def installed_without_registry(self):
        """The six tables, then the registry dropped: the install is needed
        and every table the script replaces is there to be locked."""
        with Installer(self.server) as installer:
            self.assertEqual(installer.run()[:2], (0, ""))
        self.server.sql(f"DROP TABLE {seed.REGISTRY}")

    def test_a_held_table_lock_ends_the_run_with_advice_and_a_later_run_installs(self):
        # qx_right is the script's first table, roles its last: a lock on
        # roles stops the script after the registry was filled.
        for table in ("qx_right", "roles"):
            with self.subTest(table), Installer(self.server, lock_wait_timeout=LOCK_WAIT) as installer:
                self.server.empty()
                self.installed_without_registry()
                lock = HeldLock(self.server, f"LOCK TABLES {table} READ")
                try:
                    code, errors, seconds = installer.run(limit=FAILURE_LIMIT + 10)
                    print(f"lock on {table}: exit {code} after {seconds:.1f} s: {errors.strip()}",
                          flush=True)
                    self.assertEqual(code, 1, errors)
                    self.assertLess(seconds, FAILURE_LIMIT)
                    self.assertRegex(errors, r"(?i)another session")
                    self.assertRegex(errors, r"(?i)\block")
                    self.assert_nothing_a_later_run_accepts(f"lock on {table}")
                finally:
                    lock.release()
                self.assertEqual(installer.run()[:2], (0, ""), self.server.state_text())
                self.assertTrue(self.server.complete(), self.server.state_text())

    def test_a_lock_released_within_the_wait_lets_the_install_finish(self):
        with Installer(self.server, lock_wait_timeout=60) as installer:
            self.installed_without_registry()
            lock = HeldLock(self.server, "LOCK TABLES qx_right READ")
            release = threading.Timer(1.5, lock.release)
            release.start()
            try:
                code, errors, seconds = installer.run()
            finally:
                release.cancel()
                release.join(timeout=60)
                lock.release()
            self.assertEqual((code, errors), (0, ""))
            self.assertGreater(seconds, 1.0, "the run did not wait for the lock")
            self.assertTrue(self.server.complete(), self.server.state_text())

    def test_a_script_over_max_allowed_packet_is_refused_the_same_way_every_time(self):
        size = len(installtest.script_gbk())
        self.assertGreater(size, PACKET_LIMIT)
        self.server.restart_with(f"--max-allowed-packet={PACKET_LIMIT}")
        try:
            self.assertEqual(self.server.sql("SELECT @@GLOBAL.max_allowed_packet"),
                             [[str(PACKET_LIMIT)]])
            messages = set()
            with Installer(self.server) as installer:
                for _ in range(2 if installtest.LIGHT else 5):
                    code, errors, _ = installer.run()
                    self.assertEqual(code, 1, errors)
                    self.assertIn("max_allowed_packet", errors)
                    # The program sends the script with CR LF line ends, a little
                    # more than the source's GBK bytes.
                    numbers = [int(n) for n in re.findall(r"\b\d+\b", errors)]
                    self.assertTrue(any(size <= n <= size * 1.05 for n in numbers),
                                    f"the script's size ({size} bytes and its line ends)")
                    self.assertRegex(errors, rf"\b{PACKET_LIMIT}\b", "the server's limit")
                    self.assertEqual(self.server.objects(), {}, "something was left behind")
                    messages.add(errors)
                self.assertEqual(len(messages), 1, messages)
                message = messages.pop()
                print(f"max_allowed_packet: {message.strip()}", flush=True)

                # The limit raised to exactly the value advised, which the
                # server keeps as it is, the same program installs.
                advised = re.search(r"max_allowed_packet on the server to at least (\d+)", message)
                self.assertIsNotNone(advised, message)
                self.server.sql(f"SET GLOBAL max_allowed_packet = {advised.group(1)}")
                self.assertEqual(self.server.sql("SELECT @@GLOBAL.max_allowed_packet"),
                                 [[advised.group(1)]], "the server changed the advised value")
                self.assertEqual(installer.run()[:2], (0, ""))
                self.assertTrue(self.server.complete(), self.server.state_text())
        finally:
            self.server.restart_with("--max-allowed-packet=1G")


if __name__ == "__main__":
    installtest.take_argv_flags()
    unittest.main(verbosity=2)
