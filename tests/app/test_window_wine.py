#!/usr/bin/env python3
"""The Windows build (qxinstall.exe, mingw-w64, static) under wine on Xvfb:
a fresh install leaves the same rows as the Linux build and a second run
leaves the installed tables as they are, and without a server
the error box shows the 2003 text with the Winsock error number before the
window, which stays until a click installs."""

import hashlib
import os
import sys
import time
import unittest
from pathlib import Path

import qxapp

WINDOWS_PROGRAM = Path(os.environ["QX_WINDOWS_PROGRAM"])
# win64, or win32 for the 32-bit build in a 32-bit prefix.
WINE_ARCH = os.environ.get("QX_WINE_ARCH", "win64")
# Screenshots of the 32-bit build are named apart from the 64-bit one's.
SHOT_PREFIX = "wine32-" if WINE_ARCH == "win32" else "wine-"
BUTTON_CENTRE = (392 + 75 // 2, 200 + 25 // 2)
FIRST_START_SECONDS = qxapp.WINE_FIRST_START_SECONDS
MESSAGE_TRACE = qxapp.WINE_MESSAGE_TRACE


class WineProgram(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._wine = qxapp.WinePrefix("qxwine-", arch=WINE_ARCH)
        cls.env = cls._wine.__enter__()
        cls.desktop = cls._wine.desktop

    @classmethod
    def tearDownClass(cls):
        cls._wine.__exit__(None, None, None)

    def setUp(self):
        qxapp.empty_database()
        self.program = qxapp.ProgramCopy(WINDOWS_PROGRAM)
        self.addCleanup(self.program.close)
        self.addCleanup(qxapp.empty_database)

    def start(self):
        return qxapp.running(self._wine.command("wine", self.program.path), self.env,
                             self.program.folder / "stderr.txt")

    def message_boxes(self):
        text = (self.program.folder / "stderr.txt").read_text(errors="replace")
        return MESSAGE_TRACE.findall(text)

    def test_fresh_install_matches_the_linux_build(self):
        with qxapp.ProgramCopy() as linux:
            linux.write_settings()
            self.assertEqual(qxapp.run_headless(linux), (0, ""))
        linux_rows = qxapp.checksums()
        qxapp.empty_database()

        self.program.write_settings()
        with self.start() as process:
            self.assertEqual(qxapp.wait_process(process, FIRST_START_SECONDS), 0)
        self.assertEqual(self.message_boxes(), [])
        self.assertEqual(qxapp.row_counts(), qxapp.SEED_ROWS)
        self.assertEqual(qxapp.checksums(), linux_rows)

        # Installed tables are the site's from then on: a second run keeps
        # a row the site changed and puts back none it deleted.
        qxapp.sql("DELETE FROM qxroles WHERE roleid = '15'; "
                  "UPDATE qx_subsystem SET xt_memo = 'kept' WHERE xt_no = '01'")
        changed = qxapp.checksums()
        with self.start() as process:
            self.assertEqual(qxapp.wait_process(process, FIRST_START_SECONDS), 0)
        self.assertEqual(self.message_boxes(), [])
        self.assertEqual(qxapp.checksums(), changed)

    def test_no_server_shows_the_winsock_error_and_the_window_stays(self):
        self.program.write_settings(port=qxapp.free_port())
        with self.start() as process:
            box = self.desktop.wait_for("qxinstall", process, FIRST_START_SECONDS)
            self.assertEqual(self.desktop.visible("QxForm"), [], "the window came before the box")
            self.desktop.screenshot(qxapp.screenshot_dir() / f"{SHOT_PREFIX}error-box.png")
            [box_text] = self.wait_for_trace()
            lines = box_text.split("\\n")
            self.assertEqual(lines[0], "Can't connect to MySQL server on '127.0.0.1' (10061)")
            self.assertRegex(lines[1], r"^Tried: host 127\.0\.0\.1, port \d+\.$")
            self.assertRegex(lines[2], r"^Settings file .*qxinstall\.ini was read\.$")

            self.desktop.press(box, "Return")
            self.desktop.wait_until_gone(box)
            form = self.desktop.wait_for("QxForm", process)
            self.desktop.screenshot(qxapp.screenshot_dir() / f"{SHOT_PREFIX}window-after-error.png")
            self.assertIsNone(process.poll(), "the window must stay after a failure")

            self.program.write_settings()
            self.desktop.click(form, *BUTTON_CENTRE)
            self.assertEqual(qxapp.wait_process(process), 0, qxapp.errors_of(process))
        self.assertEqual(qxapp.row_counts(), qxapp.SEED_ROWS)

    def test_unicode_and_ansi_settings_files_install(self):
        # Notepad's encodings. The password is the file's bytes: GBK bytes from
        # the ANSI file, UTF-8 bytes from the Unicode ones, so each file gets
        # an account whose password hash is made from those bytes.
        password = "\u5bc6\u7801"  # two Chinese characters
        port = qxapp.sandbox_settings()["port"]
        text = ("[client]\r\n# \u5b89\u88c5\u8bbe\u7f6e\r\nhost=127.0.0.1\r\n"
                f"port={port}\r\nuser=qx_encoding\r\npassword={password}\r\n"
                "database=velmora\r\n")
        files = {
            "UTF-16 LE": (b"\xff\xfe" + text.encode("utf-16-le"), password.encode("utf-8")),
            "UTF-8 with its mark": (text.encode("utf-8-sig"), password.encode("utf-8")),
            "ANSI (GBK)": (text.encode("gbk"), password.encode("gbk")),
        }
        for name, (content, sent) in files.items():
            with self.subTest(name):
                digest = hashlib.sha1(hashlib.sha1(sent).digest()).hexdigest().upper()
                qxapp.sql(f"CREATE OR REPLACE USER 'qx_encoding'@'127.0.0.1' "
                          f"IDENTIFIED BY PASSWORD '*{digest}'; "
                          "GRANT ALL PRIVILEGES ON velmora.* TO 'qx_encoding'@'127.0.0.1'")
                self.addCleanup(qxapp.sql, "DROP USER IF EXISTS 'qx_encoding'@'127.0.0.1'")
                ini = self.program.path.with_suffix(".ini")
                ini.write_bytes(content)
                with self.start() as process:
                    self.assertEqual(qxapp.wait_process(process, FIRST_START_SECONDS), 0,
                                     self.message_boxes())
                self.assertEqual(qxapp.row_counts(), qxapp.SEED_ROWS)
                qxapp.empty_database()

    def wait_for_trace(self):
        """The box is on screen, but wine's trace may still be in a buffer."""
        deadline = time.monotonic() + qxapp.WAIT_SECONDS
        while not self.message_boxes() and time.monotonic() < deadline:
            time.sleep(0.1)
        return self.message_boxes()


if __name__ == "__main__":
    if not WINDOWS_PROGRAM.exists():
        print(f"skipped: no Windows build at {WINDOWS_PROGRAM}")
        sys.exit(77)
    if WINE_ARCH == "win32" and (missing := qxapp.wine32_missing()):
        print("skipped: " + missing)
        sys.exit(77)
    unittest.main(verbosity=2)
