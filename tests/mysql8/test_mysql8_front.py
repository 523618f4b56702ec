#!/usr/bin/env python3
"""MySQL 8 logins (caching_sha2_password) through the login front in this
folder, which relays the SQL to the sandbox MariaDB. First the front is proven
against a client nobody here wrote, the Debian mariadb client: full path with
the server's key, fast path, a method switch. Then the installer: first login
installs, fast path, full path with the key fetched or from a file, no key
allowed (refused, no password sent), wrong password (1045)."""

import subprocess
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "app"))
import qxapp  # noqa: E402

from front import ACCOUNTS, RunningFront, installer_settings  # noqa: E402


class Mysql8Front(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.front = RunningFront()
        cls.port, cls.key_file = cls.front.port, cls.front.key_file
        qxapp.empty_database()

    @classmethod
    def tearDownClass(cls):
        cls.front.stop()
        qxapp.empty_database()

    def logins(self, user):
        return self.front.logins(user)

    def mariadb(self, user, password, *options):
        result = subprocess.run(
            ["mariadb", "--no-defaults", "-h127.0.0.1", f"-P{self.port}", f"-u{user}",
             f"-p{password}", *options, "-N", "-B", "velmora",
             "-e", "SELECT CONCAT('through ', @@version_comment), 6 * 7"],
            capture_output=True, text=True, timeout=qxapp.WAIT_SECONDS, check=False)
        return result.returncode, result.stdout.strip(), result.stderr.strip()

    def installer(self, user, password, **own_options):
        """Runs the headless installer through the front; own_options go in
        [qxinstall]. Returns (exit code, standard error)."""
        with qxapp.ProgramCopy() as program:
            installer_settings(program, self.port, user, password, **own_options)
            return qxapp.run_headless(program)

    def require_key_settings(self):
        if not self.front.program_reads_key_settings():
            self.skipTest("the settings file reader does not read [qxinstall] key options")

    def test_1_mariadb_client_full_path_then_fast_path(self):
        # The Debian client turns TLS on by default and then, when the server
        # offers none, sends the password as it stands; --skip-ssl makes it ask
        # for the key as MySQL's own client does.
        code, out, err = self.mariadb("client", ACCOUNTS["client"], "--skip-ssl")
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(out, "through Debian 12\t42")
        code, out, err = self.mariadb("client", ACCOUNTS["client"], "--skip-ssl")
        self.assertEqual((code, out), (0, "through Debian 12\t42"), err)
        paths = [(e["path"], e["key_requested"], e["password_in_clear"], e["result"])
                 for e in self.logins("client")]
        self.assertEqual(paths, [("full", True, False, "ok"), ("fast", False, False, "ok")])

    def test_2_mariadb_client_follows_a_switch_and_is_refused_a_wrong_password(self):
        code, out, err = self.mariadb("client", ACCOUNTS["client"], "--skip-ssl",
                                      "--default-auth=mysql_native_password")
        self.assertEqual((code, out), (0, "through Debian 12\t42"), err)
        last = self.logins("client")[-1]
        self.assertEqual((last["client_method"], last.get("switched"), last["path"]),
                         ("mysql_native_password", True, "fast"))
        code, _, err = self.mariadb("client", "wrong", "--skip-ssl")
        self.assertEqual(code, 1)
        self.assertIn("ERROR 1045", err)

    def test_3_installer_fast_path_installs(self):
        self.assertEqual(qxapp.row_counts(), {})
        code, errors = self.installer("client", ACCOUNTS["client"])
        self.assertEqual((code, errors), (0, ""))
        self.assertEqual(qxapp.row_counts(), qxapp.SEED_ROWS)
        last = self.logins("client")[-1]
        self.assertEqual((last["client_method"], last["path"], last["result"]),
                         ("caching_sha2_password", "fast", "ok"))

    def test_4_installer_without_a_key_allowed_sends_no_password(self):
        before = qxapp.checksums()
        code, errors = self.installer("nokey", ACCOUNTS["nokey"])
        self.assertEqual(code, 1)
        for named in ("'nokey'", "caching_sha2_password", "server-public-key-path",
                      "get-server-public-key=1"):
            self.assertIn(named, errors)
        self.assertNotIn(ACCOUNTS["nokey"], errors)
        [login] = self.logins("nokey")
        # The installer stopped at the full-authentication request: no key
        # request, nothing carrying the password.
        self.assertEqual((login["path"], login["key_requested"], login["password_in_clear"],
                          login["result"]), ("full", False, False, "client-left"))
        self.assertEqual(qxapp.checksums(), before)

    def test_5_installer_wrong_password_is_1045(self):
        code, errors = self.installer("client", "not the password")
        self.assertEqual(code, 1)
        # The front's 1045, as MySQL 8 words it.
        self.assertIn("Access denied for user 'client'@'localhost' (using password: YES)", errors)

    def test_6_installer_fetches_the_key_when_allowed_then_takes_the_fast_path(self):
        self.require_key_settings()
        qxapp.empty_database()
        code, errors = self.installer("fetcher", ACCOUNTS["fetcher"], get_server_public_key=1)
        self.assertEqual((code, errors), (0, ""))
        self.assertEqual(qxapp.row_counts(), qxapp.SEED_ROWS)
        code, errors = self.installer("fetcher", ACCOUNTS["fetcher"])
        self.assertEqual((code, errors), (0, ""))
        paths = [(e["path"], e["key_requested"], e["password_in_clear"], e["result"])
                 for e in self.logins("fetcher")]
        self.assertEqual(paths, [("full", True, False, "ok"), ("fast", False, False, "ok")])

    def test_7_installer_takes_the_key_from_a_file(self):
        self.require_key_settings()
        code, errors = self.installer("filekey", ACCOUNTS["filekey"],
                                      server_public_key_path=self.key_file)
        self.assertEqual((code, errors), (0, ""))
        [login] = self.logins("filekey")
        self.assertEqual((login["path"], login["key_requested"], login["result"]),
                         ("full", False, "ok"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
