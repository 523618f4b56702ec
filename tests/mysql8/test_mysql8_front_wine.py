#!/usr/bin/env python3
"""The Windows build (its SHA-256 and RSA from CNG and crypt32) under wine,
logging in to the MySQL 8 login front: the fast path installs, no key allowed
is refused in the error box with no password sent, and with the key settings
the full path fetches or reads the key and, since wine's CNG has no RSA-OAEP,
stops there with a message and sends nothing more."""

import os
import subprocess
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "app"))
import qxapp  # noqa: E402

from front import ACCOUNTS, RunningFront, installer_settings  # noqa: E402

WINDOWS_PROGRAM = Path(os.environ["QX_WINDOWS_PROGRAM"])
FIRST_START_SECONDS = qxapp.WINE_FIRST_START_SECONDS


class WineThroughMysql8Front(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._wine = qxapp.WinePrefix("qxwine-")
        cls.env = cls._wine.__enter__()
        cls.desktop = cls._wine.desktop
        cls.front = RunningFront()
        qxapp.empty_database()
        # The front's cache learns the account from the mariadb client's full login.
        subprocess.run(["mariadb", "--no-defaults", "--skip-ssl", "-h127.0.0.1",
                        f"-P{cls.front.port}", "-uclient", f"-p{ACCOUNTS['client']}",
                        "velmora", "-e", "SELECT 1"],
                       capture_output=True, timeout=qxapp.WAIT_SECONDS, check=True)

    @classmethod
    def tearDownClass(cls):
        cls.front.stop()
        cls._wine.__exit__(None, None, None)
        qxapp.empty_database()

    def run_program(self, user, password, **own_options):
        """Runs qxinstall.exe; returns (exit code or None while its error box
        is up, the error box texts)."""
        with qxapp.ProgramCopy(WINDOWS_PROGRAM) as program:
            installer_settings(program, self.front.port, user, password, **own_options)
            trace = program.folder / "stderr.txt"
            with qxapp.running(["wine", program.path], self.env, trace) as process:
                return qxapp.wine_boxes_or_exit(process, FIRST_START_SECONDS)

    def test_1_fast_path_installs(self):
        self.assertEqual(self.run_program("client", ACCOUNTS["client"]), (0, []))
        self.assertEqual(qxapp.row_counts(), qxapp.SEED_ROWS)
        last = self.front.logins("client")[-1]
        self.assertEqual((last["path"], last["result"]), ("fast", "ok"))

    def test_2_without_a_key_allowed_sends_no_password(self):
        code, boxes = self.run_program("nokey", ACCOUNTS["nokey"])
        self.assertIsNone(code, "the error box must be up")
        self.assertEqual(len(boxes), 1)
        self.assertIn("'nokey' logs in with caching_sha2_password", boxes[0])
        self.assertIn("get-server-public-key=1", boxes[0])
        [login] = self.front.logins("nokey")
        self.assertEqual((login["path"], login["key_requested"], login["password_in_clear"],
                          login["result"]), ("full", False, False, "client-left"))

    def test_3_full_path_stops_safely_where_cng_has_no_rsa_oaep(self):
        # wine 8's bcrypt encrypts RSA with PKCS #1 v1.5 padding only, and the
        # servers decrypt OAEP: the key is fetched or read and imported, then
        # the program stops with a message instead of sending anything else.
        if not self.front.program_reads_key_settings():
            self.skipTest("the settings file reader does not read [qxinstall] key options")
        for user, options, fetched in (
                ("fetcher", {"get_server_public_key": 1}, True),
                ("filekey", {"server_public_key_path": f"Z:{self.front.key_file}"}, False)):
            code, boxes = self.run_program(user, ACCOUNTS[user], **options)
            self.assertIsNone(code, "the error box must be up")
            self.assertEqual(boxes, ["This system's cryptography (CNG) cannot encrypt with "
                                     "RSA-OAEP, which the login needs without TLS; turn on TLS "
                                     "([client] ssl=1)"])
            [login] = self.front.logins(user)
            self.assertEqual((login["path"], login["key_requested"], login["password_in_clear"],
                              login["result"]), ("full", fetched, False, "client-left"), user)


if __name__ == "__main__":
    if not WINDOWS_PROGRAM.exists():
        print(f"skipped: no Windows build at {WINDOWS_PROGRAM}")
        sys.exit(77)
    unittest.main(verbosity=2)
