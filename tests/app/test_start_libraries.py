#!/usr/bin/env python3
"""What the Linux program loads at start: without a display no window library
at all; with a display variable it loads its FLTK module from beside itself,
and when that display cannot be opened, or the module is missing, it runs the
install check as it does without a display. The loader's own record
(LD_DEBUG=files) is the witness. No database is needed: the settings point at
a loopback port where nothing listens, so every run ends with the connect
error on standard error and exit 1."""

import os
import subprocess
import tempfile
import unittest
from pathlib import Path

import qxapp

MODULE = "qxforms-fltk.so"
WINDOW_LIBRARIES = ("libX11.so", "libfltk.so", MODULE)
# A display number no test starts a server on.
UNOPENABLE_DISPLAY = ":4093"


class StartLibraries(unittest.TestCase):
    def setUp(self):
        self.program = qxapp.ProgramCopy()
        self.addCleanup(self.program.close)
        ini = self.program.path.with_suffix(".ini")
        ini.write_text(f"[client]\nhost=127.0.0.1\nport={qxapp.free_port()}\nuser=root\n")
        ini.chmod(0o600)

    def run_program(self, display):
        """Runs the copy; returns (exit code, stderr, the files the loader opened)."""
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "LD_DEBUG", "LD_DEBUG_OUTPUT")}
        if display is not None:
            env["DISPLAY"] = display
        with tempfile.TemporaryDirectory(prefix="qxld-") as folder:
            env.update(LD_DEBUG="files", LD_DEBUG_OUTPUT=str(Path(folder) / "ld"))
            result = subprocess.run([self.program.path], env=env, stdin=subprocess.DEVNULL,
                                    capture_output=True, timeout=qxapp.WAIT_SECONDS, check=False)
            loaded = "".join(path.read_text(errors="replace") for path in Path(folder).iterdir())
        return result.returncode, result.stderr.decode("utf-8", "replace"), loaded

    def assert_headless_failure(self, code, errors):
        self.assertEqual(code, 1, errors)
        self.assertIn("Can't connect to MySQL server on '127.0.0.1' (111)", errors)

    def test_without_a_display_no_window_library_is_loaded(self):
        code, errors, loaded = self.run_program(None)
        self.assert_headless_failure(code, errors)
        self.assertIn("calling init", loaded)  # the record is there at all
        for library in WINDOW_LIBRARIES:
            self.assertNotIn(library, loaded)

    def test_a_display_that_cannot_be_opened_loads_the_module_and_runs_headless(self):
        code, errors, loaded = self.run_program(UNOPENABLE_DISPLAY)
        self.assert_headless_failure(code, errors)
        self.assertIn(MODULE, loaded)
        self.assertIn("libX11.so", loaded)

    def test_a_missing_module_is_named_and_the_check_runs_headless(self):
        (self.program.folder / MODULE).unlink()
        code, errors, _ = self.run_program(UNOPENABLE_DISPLAY)
        self.assert_headless_failure(code, errors)
        self.assertIn(MODULE, errors.splitlines()[0])


if __name__ == "__main__":
    unittest.main()
