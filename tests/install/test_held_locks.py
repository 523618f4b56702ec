#!/usr/bin/env python3
"""Locks another session holds while the installer runs: LOCK TABLES on the
registry, and the locks backup tools take (FLUSH TABLES WITH READ LOCK,
BACKUP STAGE BLOCK_DDL), over an empty database, an install left unfinished
and a complete one. With `[qxinstall] lock-wait-timeout` short, each run ends
within that wait and a margin (less than twice the wait), exit 1, with a
message that names the lock and a backup as a likely cause, and changes
nothing; once the lock is gone the next run installs. A backup's read lock
over a complete install does not stop the run that finds it installed."""

import unittest

import installtest
from installtest import HeldLock, Installer, Server

NAME = "held-locks"

LOCK_WAIT = 4  # seconds, written as [qxinstall] lock-wait-timeout
# One wait plus login, probe and the statements around it on a loaded
# machine, and less than two waits: a clean-up after a script that ran out of
# time shares the script's deadline rather than waiting anew.
FAILURE_LIMIT = 2 * LOCK_WAIT - 1
FTWRL = "FLUSH TABLES WITH READ LOCK"
BLOCK_DDL = "BACKUP STAGE START; BACKUP STAGE BLOCK_DDL"
INSTALL_TABLES = installtest.seed.TABLES + (installtest.MARKER,)

# (label, what the database holds, the other session's lock, table the message names)
REFUSED = [
    ("LOCK TABLES WRITE over a complete install", "complete", "LOCK TABLES qx_subsystem WRITE",
     "qx_subsystem"),
    ("LOCK TABLES WRITE over an unfinished install", "unfinished",
     "LOCK TABLES qx_subsystem WRITE", "qx_subsystem"),
    ("FLUSH TABLES WITH READ LOCK over an empty database", "empty", FTWRL, None),
    ("FLUSH TABLES WITH READ LOCK over an unfinished install", "unfinished", FTWRL, None),
    ("BACKUP STAGE BLOCK_DDL over an empty database", "empty", BLOCK_DDL, None),
    ("BACKUP STAGE BLOCK_DDL over an unfinished install", "unfinished", BLOCK_DDL, None),
]


class HeldLocks(installtest.OwnServerTest):
    SERVER_NAME = NAME
    PORT_INDEX = 6

    def prepare(self, contents):
        if contents == "complete":
            self.server.empty()
            self.server.load_with_client()
        elif contents == "unfinished":
            self.server.leave_unfinished()
        else:
            self.server.empty()

    def test_a_held_lock_ends_the_run_in_time_with_advice_and_changes_nothing(self):
        for label, contents, statement, table in REFUSED:
            with self.subTest(label), \
                    Installer(self.server, lock_wait_timeout=LOCK_WAIT) as installer:
                self.prepare(contents)
                before = self.server.state()
                lock = HeldLock(self.server, statement)
                try:
                    code, errors, seconds = installer.run(limit=FAILURE_LIMIT + 30)
                finally:
                    lock.release()
                print(f"{label}: exit {code} after {seconds:.1f} s: {errors.strip()}", flush=True)
                self.assertEqual(code, 1, errors)
                self.assertLess(seconds, FAILURE_LIMIT)
                self.assertRegex(errors, r"(?i)another session")
                self.assertRegex(errors, r"(?i)\block")
                self.assertRegex(errors, r"(?i)backup")
                if table:
                    self.assertIn(table, errors)
                else:
                    self.assertTrue(any(name in errors for name in INSTALL_TABLES),
                                    "the message names no table")
                self.assertTrue(self.server.wait_quiet(), "the run's session stayed")
                self.assertEqual(self.server.state(), before, "the run changed the database")
                # The lock gone, the next run installs.
                self.assertEqual(installer.run()[:2], (0, ""), self.server.state_text())
                self.assertFalse(self.server.marked())
                self.assertEqual(self.server.snapshot(), self.oracle)

    def test_a_backup_read_lock_does_not_stop_the_run_over_a_complete_install(self):
        self.prepare("complete")
        before = self.server.state()
        with Installer(self.server, lock_wait_timeout=LOCK_WAIT) as installer:
            lock = HeldLock(self.server, FTWRL)
            try:
                code, errors, seconds = installer.run(limit=FAILURE_LIMIT + 30)
            finally:
                lock.release()
        self.assertEqual((code, errors), (0, ""))
        self.assertLess(seconds, FAILURE_LIMIT)
        self.assertEqual(self.server.state(), before)


if __name__ == "__main__":
    installtest.take_argv_flags()
    unittest.main(verbosity=2)
