#!/usr/bin/env python3
"""Tricky passwords: for each settings file, the mariadb client
(--defaults-extra-file) and the installer (the same file as its qxinstall.ini)
must both log in to the sandbox. Each file's account is made with the password
my_print_defaults reads from it, so the client's own reading is the oracle.
The accounts may only read velmora, where the tables are installed first, so
the installer ends with exit 0 once it has logged in."""

import hashlib
import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "app"))
import qxapp  # noqa: E402

# (name, user as written, the [client] lines after host, port and user;
# other files beside it by name, "@DIR@" standing for its folder). Bytes,
# since the files are bytes. No \n escape: my_print_defaults prints the
# value as it is and its lines would split.
CASES = [
    ("backslashes that are no escapes", b"qx_login_1", b"password=C:\\data\\x\\q\n", {}),
    ("a quoted password with # and escaped quotes", b"qx_login_2",
     b'password="p#ss \\"word\\"" # note\n', {}),
    ("a # without white space before it cuts the value", b"qx_login_3",
     b"password=abc#def\n", {}),
    ("an unclosed quote keeps the # and what follows", b"qx_login_4",
     b"password=it's # all of it\n", {}),
    ("escapes and spaces kept by quotes", b"qx_login_5", b"password='  sp\\sace\\t'\n", {}),
    ("a prefix of password, in capitals", b"qx_login_6", b"PASS=prefixed;semi\n", {}),
    ("UTF-8, the no-break space's last byte trimmed as the client trims it", b"qx_login_7",
     b"password=p\xc3\xa4ss\xc2\xa0\n", {}),
    ("the last value wins, from [client-server]", b"qx_login_8",
     b"password=first\n[client-server]\npassword=second\n", {}),
    ("from an included file", b"qx_login_9", b"!include @DIR@/secret.cnf\n",
     {"secret.cnf": b"[client]\npassword=included\\\\pass\n"}),
    ("a UTF-8 user name latin1 holds", "m\u00fcller_q".encode(), b"password=m\xc3\xbc\n", {}),
]


def native_hash(password):
    return "*" + hashlib.sha1(hashlib.sha1(password).digest()).hexdigest().upper()


def client_password(path):
    """The password the mariadb client reads from the file."""
    result = subprocess.run(["my_print_defaults", f"--defaults-file={path}", "client",
                             "client-server", "client-mariadb"],
                            capture_output=True, timeout=qxapp.WAIT_SECONDS, check=True)
    password = None
    for line in result.stdout.split(b"\n"):
        name, _, value = line[2:].partition(b"=")
        if name.lower() in (b"password", b"pass"):
            password = value
    assert password is not None, result.stdout
    return password


class TrickyPasswords(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        settings = qxapp.sandbox_settings()
        cls.port = settings["port"]
        with qxapp.ProgramCopy() as program:
            program.write_settings()
            code, errors = qxapp.run_headless(program)
        if code != 0:
            raise RuntimeError(f"installing as root failed: {errors}")

    def check(self, user, lines, others, folder, marked=None):
        ini = folder / "qxinstall.ini"
        text = (b"[client]\nhost=127.0.0.1\nport=" + self.port.encode() + b"\nuser=" + user +
                b"\ndatabase=velmora\n" + lines.replace(b"@DIR@", str(folder).encode()))
        ini.write_bytes(text)
        ini.chmod(0o600)
        for name, content in others.items():
            (folder / name).write_bytes(content)
            (folder / name).chmod(0o600)
        password = client_password(ini)
        account = user.decode()
        qxapp.sql(f"SET NAMES utf8mb4; CREATE OR REPLACE USER '{account}'@'127.0.0.1' "
                  f"IDENTIFIED BY PASSWORD '{native_hash(password)}'; "
                  f"GRANT SELECT ON velmora.* TO '{account}'@'127.0.0.1'")
        try:
            client = subprocess.run(
                ["mariadb", f"--defaults-extra-file={ini}", "-N", "-B", "-e",
                 "SELECT CURRENT_USER()"],
                capture_output=True, timeout=qxapp.WAIT_SECONDS, check=False)
            self.assertEqual(client.returncode, 0, client.stderr)
            self.assertEqual(client.stdout.decode().strip(), f"{account}@127.0.0.1")
            with qxapp.ProgramCopy() as program:
                program.path.with_suffix(".ini").write_bytes(marked(text) if marked else text)
                program.path.with_suffix(".ini").chmod(0o600)
                for name, content in others.items():
                    (program.path.parent / name).write_bytes(content)
                    (program.path.parent / name).chmod(0o600)
                code, errors = qxapp.run_headless(program)
            self.assertEqual(code, 0, errors)
            self.assertNotIn(password.decode("latin1"), errors)
        finally:
            qxapp.sql(f"SET NAMES utf8mb4; DROP USER IF EXISTS '{account}'@'127.0.0.1'")

    def test_client_and_installer_both_log_in(self):
        for name, user, lines, others in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory(prefix="qx-login-") as folder:
                self.check(user, lines, others, Path(folder))

    def test_a_wrong_password_fails_for_both(self):
        # The test can fail: an account whose password differs from the
        # file's is refused by both.
        with tempfile.TemporaryDirectory(prefix="qx-login-") as folder:
            with self.assertRaises(AssertionError):
                self.check(b"qx_login_w", b"password=right\n", {}, Path(folder),
                           marked=lambda text: text.replace(b"right", b"wrong"))

    def test_unicode_files_log_in_like_their_utf8_text(self):
        marks = {
            "UTF-8 with its mark": lambda text: b"\xef\xbb\xbf" + text,
            "UTF-16 LE": lambda text: b"\xff\xfe" + text.decode().encode("utf-16-le"),
            "UTF-16 BE": lambda text: b"\xfe\xff" + text.decode().encode("utf-16-be"),
        }
        for name, mark in marks.items():
            with self.subTest(name), tempfile.TemporaryDirectory(prefix="qx-login-") as folder:
                self.check("m\u00fcller_u".encode(), b"password=p\xc3\xa4ss w#rd\n", {},
                           Path(folder), marked=mark)


if __name__ == "__main__":
    unittest.main()
