#!/usr/bin/env python3
"""Accounts whose grants hide the installer's marker: one with table-level
grants on the six tables only, one that may only read the registry. Neither
sees `qx_install_unfinished` in information_schema, so neither may take the
registry alone as a finished install: over an install an interrupted run left
unfinished, and while another installer's script runs (held at a proxy after
the script went out), each run ends with exit 1, never 0. With the grants the
refusal asks for, the first account installs."""

import signal
import sys
import unittest

import installtest
from installtest import Installer, Server, headless

sys.path.insert(0, str(installtest.SOURCE_DIR / "tools/faultproxy"))
from faultproxy import Fault, FaultProxy, wait_until  # noqa: E402

NAME = "narrow-grants"
seed = installtest.seed
MARKER = installtest.MARKER

ACCOUNTS = [
    ("tablewise", [f"ALL ON velmora.{table}" for table in seed.TABLES]),
    ("registryreader", [f"SELECT ON velmora.{seed.REGISTRY}"]),
]
# What the refusal asks an account like tablewise to be given.
MARKER_GRANTS = [f"SELECT, CREATE, DROP ON velmora.{MARKER}", "LOCK TABLES ON velmora.*"]
HOLDER_READ_TIMEOUT = 120  # the held installer must not give up while the others run
SCRIPT_SIZE = 10_000  # the setup script is the only client packet this large


class NarrowGrants(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server(NAME, installtest.port(8)).start()
        cls.server.load_with_client()
        cls.oracle = cls.server.snapshot()
        cls.accounts = []
        for user, grants in ACCOUNTS:
            account = cls.server.account(user, grants)
            account.__enter__()
            cls.accounts.append(account)

    @classmethod
    def tearDownClass(cls):
        for account in cls.accounts:
            account.__exit__(None, None, None)
        cls.server.stop()

    def assert_refused(self, user, what):
        with Installer(self.server).as_account(user) as installer:
            code, errors, _ = installer.run()
        print(f"{user}, {what}: exit {code}: {errors.strip()}", flush=True)
        self.assertEqual(code, 1, f"{user} {what}: {errors}")
        return errors

    def test_an_unfinished_install_is_never_taken_as_done(self):
        self.server.leave_unfinished()
        before = self.server.state()
        for user, _ in ACCOUNTS:
            with self.subTest(user):
                for attempt in (1, 2):
                    errors = self.assert_refused(user, f"over an unfinished install ({attempt})")
                    self.assertIn(MARKER, errors)
                    self.assertIn("GRANT", errors)
                    self.assertEqual(self.server.state(), before)

    def test_an_install_in_progress_is_never_taken_as_done(self):
        self.server.leave_unfinished()
        with FaultProxy(self.server.port) as proxy, \
                Installer(self.server, read_timeout=HOLDER_READ_TIMEOUT) as holder:
            holder.through(proxy.port)
            proxy.arm(Fault("silence_after", at=0, seconds=600, min_size=SCRIPT_SIZE))
            process = holder.start()
            try:
                wait_until(lambda: proxy.fault_applied() or process.poll() is not None, 60)
                if not proxy.fault_applied():
                    code, errors = headless.finish(process, 1)
                    self.fail(f"the held installer did not send its script: exit {code} {errors}")
                # The server ran the script; only its answers are held back.
                wait_until(lambda: self.server.counts() == seed.SEED_ROWS, 30)
                self.assertTrue(self.server.marked(), "the held installer's marker is gone")
                for user, _ in ACCOUNTS:
                    with self.subTest(user):
                        self.assert_refused(user, "while another installer's script runs")
                        self.assertTrue(self.server.marked())
            finally:
                if process.returncode is None:
                    process.send_signal(signal.SIGKILL)
                    process.communicate(timeout=30)
        self.assertTrue(self.server.wait_quiet(), "the held installer's session stayed")

    def test_with_the_grants_the_refusal_names_the_account_installs(self):
        self.server.leave_unfinished()
        user = ACCOUNTS[0][0]
        errors = self.assert_refused(user, "before its grants")
        self.assertIn("GRANT", errors)
        for grant in MARKER_GRANTS:
            self.server.sql(f"GRANT {grant} TO '{user}'@'127.0.0.1'")
        try:
            with Installer(self.server).as_account(user) as installer:
                self.assertEqual(installer.run()[:2], (0, ""), self.server.state_text())
            self.assertFalse(self.server.marked())
            self.assertEqual(self.server.snapshot(), self.oracle)
        finally:
            for grant in MARKER_GRANTS:
                self.server.sql(f"REVOKE {grant} FROM '{user}'@'127.0.0.1'")


if __name__ == "__main__":
    installtest.take_argv_flags()
    unittest.main(verbosity=2)
