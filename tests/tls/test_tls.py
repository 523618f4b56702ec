#!/usr/bin/env python3
"""TLS on Linux (OpenSSL): the TLS cases with the tests' client, and the
installer itself denied by a server that demands TLS, with the hint."""

import os
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(os.environ["QX_SOURCE_DIR"]) / "tests/app"))

import qxapp  # noqa: E402
import tls_cases  # noqa: E402

CLIENT = Path(os.environ["QX_TLS_CLIENT"])


class LinuxTls(tls_cases.TlsCases, unittest.TestCase):
    def run_client(self, args):
        return tls_cases.completed([CLIENT, *args])

    def path(self, value):
        return str(value)

    def program_copy(self):
        return qxapp.ProgramCopy()

    def run_program(self, program):
        return qxapp.run_headless(program)

    def test_the_installer_names_the_tls_settings_when_denied(self):
        with qxapp.ProgramCopy() as program:
            program.write_settings(port=tls_cases.TLS_PORT)
            code, errors = qxapp.run_headless(program)
        self.assertEqual(code, 1, errors)
        self.assertRegex(errors, r"^Access denied for user 'root'@'127\.0\.0\.1'")
        self.assertRegex(errors, tls_cases.HINT)


if __name__ == "__main__":
    unittest.main(verbosity=2)
