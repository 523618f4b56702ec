#!/usr/bin/env python3
"""TLS in the Windows build (SChannel and crypt32) under wine: the TLS cases
with the tests' client cross-built for Windows. This build offers no client
certificate and says so."""

import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import tls_cases

CLIENT = Path(os.environ["QX_TLS_WINDOWS_CLIENT"])
# wine's first start in a new prefix builds the prefix: slow, but bounded.
FIRST_START_SECONDS = 240


class WineTls(tls_cases.TlsCases, unittest.TestCase):
    client_certificates = False

    @classmethod
    def setUpClass(cls):
        cls._prefix = tempfile.TemporaryDirectory(prefix="qxtlswine-")
        cls.env = {key: value for key, value in os.environ.items() if key != "DISPLAY"}
        cls.env.update(WINEPREFIX=cls._prefix.name, WINEARCH="win64", WINEDEBUG="-all",
                       WINEDLLOVERRIDES="mscoree,mshtml=")
        subprocess.run(["wineboot", "--init"], env=cls.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=FIRST_START_SECONDS, check=True)

    @classmethod
    def tearDownClass(cls):
        # Ends every process of this prefix (and only of this prefix).
        subprocess.run(["wineserver", "-k"], env=cls.env, timeout=60, check=False)
        subprocess.run(["wineserver", "-w"], env=cls.env, timeout=60, check=False)
        cls._prefix.cleanup()

    def run_client(self, args):
        code, output = tls_cases.completed(["wine", CLIENT, *args], env=self.env)
        return code, output.replace("\r\n", "\n")

    def path(self, value):
        # wine shows the Linux root as drive Z:.
        return "Z:" + str(value)


if __name__ == "__main__":
    if not CLIENT.exists():
        print(f"skipped: no Windows build at {CLIENT}")
        sys.exit(77)
    unittest.main(verbosity=2)
