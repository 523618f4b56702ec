#!/usr/bin/env python3
"""TLS in the Windows build (SChannel and crypt32) under wine: the TLS cases
with the tests' client cross-built for Windows, and the installer itself on
Xvfb. This build offers no client certificate and says so."""

import os
import re
import subprocess
import time
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(os.environ["QX_SOURCE_DIR"]) / "tests/app"))

import qxapp  # noqa: E402
import tls_cases  # noqa: E402

CLIENT = Path(os.environ["QX_TLS_WINDOWS_CLIENT"])
PROGRAM = CLIENT.with_name("qxinstall.exe")
# The +msgbox channel traces each message box's text as the box is set up.
MESSAGE_TRACE = re.compile(r'trace:msgbox:\w+ L"(.*)"')
# wine's first start in a new prefix builds the prefix: slow, but bounded.
FIRST_START_SECONDS = 240


class WineTls(tls_cases.TlsCases, unittest.TestCase):
    client_certificates = False

    @classmethod
    def setUpClass(cls):
        # The installer needs a display for its window; the client does not.
        cls._display = qxapp.xvfb()
        display = cls._display.__enter__()
        cls._prefix = tempfile.TemporaryDirectory(prefix="qxtlswine-")
        cls.env = dict(os.environ, DISPLAY=display, WINEPREFIX=cls._prefix.name,
                       WINEARCH="win64", WINEDEBUG="-all,+msgbox",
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
