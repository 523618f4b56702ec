#!/usr/bin/env python3
"""TLS in the Windows build (SChannel and crypt32) under wine: the TLS cases
with the tests' client cross-built for Windows, and the installer itself on
Xvfb; then what only this build does with a client key: it takes RSA keys
only, and keeps the key in a key container of its own only while the
connection lasts."""

import os
import re
import subprocess
import time
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(os.environ["QX_SOURCE_DIR"]) / "tests/app"))

import qxapp  # noqa: E402
import tls_cases  # noqa: E402
from capture_server import CaptureServer  # noqa: E402

CLIENT = Path(os.environ["QX_TLS_WINDOWS_CLIENT"])
PROGRAM = CLIENT.with_name("qxinstall.exe")
CERTS = tls_cases.CERTS
# Where wine's CryptoAPI keeps the user's key containers, one key each.
KEY_CONTAINERS = r"HKCU\Software\Wine\Crypto\RSA"


class WineTls(tls_cases.TlsCases, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The installer needs a display for its window; the client does not.
        cls._wine = qxapp.WinePrefix("qxtlswine-")
        cls.env = cls._wine.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls._wine.__exit__(None, None, None)

    def run_client(self, args):
        code, output = tls_cases.completed(["wine", CLIENT, *args], env=self.env)
        return code, output.replace("\r\n", "\n")

    def path(self, value):
        # wine shows the Linux root as drive Z:.
        return "Z:" + str(value)

    def program_copy(self):
        return qxapp.ProgramCopy(PROGRAM)

    def key_containers(self):
        """The client keys stored in the prefix now: names of key containers."""
        result = subprocess.run(["wine", "reg", "query", KEY_CONTAINERS], env=self.env,
                                stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                timeout=tls_cases.WAIT_SECONDS, check=False)
        return re.findall(r"\\RSA\\(qxinstall client key \w+)", result.stdout)

    def test_only_rsa_client_keys_are_taken(self):
        for name in ("ec-key.pem", "ec-key-pkcs8.pem"):
            with self.subTest(name):
                result = self.login(user="x509", password="x509", ssl_ca=CERTS / "ca.pem",
                                    ssl_cert=CERTS / "client.pem", ssl_key=CERTS / name)
                self.assertRefused(result, 2026,
                                   rf"ssl-key '.*{re.escape(name)}' is an elliptic-curve \(EC\) "
                                   r"key; the Windows build takes RSA client keys only")

    def test_the_client_key_is_stored_only_while_the_connection_lasts(self):
        # A server silent in the handshake holds the connection open until
        # connect-timeout: meanwhile the key is in its container.
        with CaptureServer(CERTS / "server.pem", CERTS / "server-key.pem",
                           silent_after_request=True) as server:
            args = self.login_args(port=server.port, user="x509", password="x509",
                                   connect_timeout=10, ssl_cert=CERTS / "client.pem",
                                   ssl_key=CERTS / "client-key.pem")
            with subprocess.Popen(["wine", CLIENT, *args], env=self.env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT) as client:
                during = []
                deadline = time.monotonic() + tls_cases.WAIT_SECONDS
                while not during and client.poll() is None and time.monotonic() < deadline:
                    during = self.key_containers()
                output = client.communicate(timeout=tls_cases.WAIT_SECONDS)[0].decode()
        self.assertEqual(len(during), 1, "one container while the handshake waits")
        self.assertRegex(output, r"^error 2013: ")
        self.assertEqual(self.key_containers(), [], "deleted when the connection failed")
        self.assertLoggedIn(self.login(user="x509", password="x509", ssl_ca=CERTS / "ca.pem",
                                       ssl_cert=CERTS / "client.pem",
                                       ssl_key=CERTS / "client-key.pem"), "x509")
        self.assertEqual(self.key_containers(), [], "deleted after a session")

    def run_program(self, program):
        """(exit code, the error box's text): 0 and '' when it installed and
        ended; 1 and the box's text when it showed one (the box is left to
        the end of the run, which ends the program)."""
        stderr_path = program.folder / "stderr.txt"
        with qxapp.running(["wine", program.path], self.env, stderr_path) as process:
            code, boxes = qxapp.wine_boxes_or_exit(process, qxapp.WAIT_SECONDS)
        if code is None:
            return 1, "\n".join(boxes).replace("\\n", "\n")
        return code, ""


if __name__ == "__main__":
    if not CLIENT.exists() or not PROGRAM.exists():
        print(f"skipped: no Windows build at {CLIENT}")
        sys.exit(77)
    unittest.main(verbosity=2)
