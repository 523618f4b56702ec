#!/usr/bin/env python3
"""TLS in the Windows build (SChannel and crypt32) under wine: the TLS cases
with the tests' client cross-built for Windows, and the installer itself on
Xvfb. This build offers no client certificate and says so."""

import os
import time
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(os.environ["QX_SOURCE_DIR"]) / "tests/app"))

import qxapp  # noqa: E402
import tls_cases  # noqa: E402

CLIENT = Path(os.environ["QX_TLS_WINDOWS_CLIENT"])
PROGRAM = CLIENT.with_name("qxinstall.exe")
MESSAGE_TRACE = qxapp.WINE_MESSAGE_TRACE
FIRST_START_SECONDS = qxapp.WINE_FIRST_START_SECONDS


class WineTls(tls_cases.TlsCases, unittest.TestCase):
    client_certificates = False

    @classmethod
    def setUpClass(cls):
        # The installer needs a display for its window; the client does not.
        cls._display = qxapp.xvfb()
        display = cls._display.__enter__()
        cls._wine = qxapp.WinePrefix(display, "qxtlswine-")
        cls.env = cls._wine.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls._wine.__exit__(None, None, None)
        cls._display.__exit__(None, None, None)

    def run_client(self, args):
        code, output = tls_cases.completed(["wine", CLIENT, *args], env=self.env)
        return code, output.replace("\r\n", "\n")

    def path(self, value):
        # wine shows the Linux root as drive Z:.
        return "Z:" + str(value)

    def program_copy(self):
        return qxapp.ProgramCopy(PROGRAM)

    def run_program(self, program):
        """(exit code, the error box's text): 0 and '' when it installed and
        ended; 1 and the box's text when it showed one (the box is left to
        the end of the run, which ends the program)."""
        stderr_path = program.folder / "stderr.txt"
        with qxapp.running(["wine", program.path], self.env, stderr_path) as process:
            deadline = time.monotonic() + qxapp.WAIT_SECONDS
            while time.monotonic() < deadline:
                boxes = MESSAGE_TRACE.findall(stderr_path.read_text(errors="replace"))
                if boxes:
                    return 1, "\n".join(boxes).replace("\\n", "\n")
                if process.poll() is not None:
                    return process.returncode, ""
                time.sleep(0.2)
        raise AssertionError("the installer neither ended nor showed an error box")


if __name__ == "__main__":
    if not CLIENT.exists() or not PROGRAM.exists():
        print(f"skipped: no Windows build at {CLIENT}")
        sys.exit(77)
    unittest.main(verbosity=2)
