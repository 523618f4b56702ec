#!/usr/bin/env python3
"""The Windows build (qxinstall.exe, mingw-w64, static) under wine on Xvfb:
a fresh install leaves the same rows as the Linux build and a second run
leaves the installed tables as they are, and without a server
the error box shows the 2003 text with the Winsock error number before the
window, which stays until a click installs. A check that waits shows the
window with a live status line and keeps answering; closing it stops the
check. The exit code says whether the tables are complete."""

import contextlib
import hashlib
import os
import re
import sys
import time
import unittest
from pathlib import Path

import qxapp

WINDOWS_PROGRAM = Path(os.environ["QX_WINDOWS_PROGRAM"])
PROBE = WINDOWS_PROGRAM.with_name("qx_window_probe.exe")
HIDDEN_DESKTOP = WINDOWS_PROGRAM.with_name("qx_hidden_desktop.exe")
EXIT_STOPPED = 2
WINE_HIDE_WAIT = 2.0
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

    def dismiss_first_error_box(self, process):
        """Presses OK on the box of the failed first check; returns the window."""
        box = self.desktop.wait_for("qxinstall", process, FIRST_START_SECONDS)
        self.desktop.press(box, "Return")
        self.desktop.wait_until_gone(box)
        return self.desktop.wait_for("QxForm", process)

    def probe(self, command):
        """The probe's reading of the running installer's window, as a dict."""
        code, output = qxapp.wine_output(["wine", PROBE, command],
                                          dict(self.env, WINEDEBUG="-all"))
        self.assertEqual(code, 0, output)
        return dict(line.split("=", 1) for line in output.splitlines() if "=" in line)

    def test_a_wait_for_another_installer_is_shown_live_and_closing_stops_it(self):
        self.program.write_settings(qxinstall=qxapp.WAITING_SETTINGS)
        # The holder logs in over TCP, as another installer does: its account
        # is named as the server checks it, without the client's port. It
        # holds the lock past the whole test (wine's start is slow under
        # load), and is ended when the test leaves it.
        with qxapp.installers_lock_held(90, tcp=True) as holder, self.start() as process:
            form = self.desktop.wait_for("QxForm", process, FIRST_START_SECONDS)
            first = self.probe("status")
            self.desktop.screenshot(qxapp.screenshot_dir() / "wine-waiting.png", settled=False)
            pattern = (rf"Waiting for another installer to finish \(connection \d+, account "
                       rf"'root'@'127\.0\.0\.1'\): (\d+) seconds?")
            # Shown once the check has waited a second; the holder is looked
            # at after the first two. The first line never counts 0 seconds.
            self.assertRegex(first["status"], r"^Waiting for another installer to finish")
            self.assertNotRegex(first["status"], r"\b0 seconds")
            time.sleep(2.5)
            second = self.probe("status")
            self.assertEqual((first["answers"], first["enabled"]), ("1", "0"), first)
            self.assertEqual((second["answers"], second["enabled"]), ("1", "0"), second)
            seconds = int(re.fullmatch(pattern, second["status"]).group(1))
            self.assertGreaterEqual(seconds, 3, second)
            self.assertIsNone(process.poll())

            self.probe("close")
            closed = time.monotonic()
            self.assertEqual(qxapp.wait_process(process, 10), EXIT_STOPPED,
                             qxapp.errors_of(process))
            # wine hides a window and then waits up to 2 s for a window
            # manager to confirm it, which Xvfb has none of: every close
            # under this wine takes those 2 s, with or without a check.
            self.assertLessEqual(time.monotonic() - closed, 2.0 + WINE_HIDE_WAIT)
            self.desktop.wait_until_gone(form)
            self.assertEqual(qxapp.wait_for_no_installer_session(besides=[holder]), [])
            self.assertEqual(qxapp.sql(f"SELECT IS_USED_LOCK('{qxapp.LOCK_NAME}')"),
                             [[str(holder)]])
        self.assertEqual(self.message_boxes(), [])
        with self.start() as process:
            self.assertEqual(qxapp.wait_process(process, FIRST_START_SECONDS), 0,
                             self.message_boxes())
        self.assertEqual(qxapp.row_counts(), qxapp.SEED_ROWS)

    def test_failed_check_then_frame_close_exits_1(self):
        self.program.write_settings(port=qxapp.free_port())
        with self.start() as process:
            self.dismiss_first_error_box(process)
            self.probe("close")
            self.assertEqual(qxapp.wait_process(process, 10), 1, qxapp.errors_of(process))

    def test_close_during_the_error_box_ends_the_box_and_exits_1(self):
        self.program.write_settings(port=qxapp.free_port())
        with self.start() as process:
            form = self.dismiss_first_error_box(process)
            self.desktop.click(form, *BUTTON_CENTRE)  # fails again: a box over the window
            self.desktop.wait_for("qxinstall", process)
            self.probe("close")
            self.assertEqual(qxapp.wait_process(process, 10), 1, qxapp.errors_of(process))

    def test_a_desktop_no_one_sees_runs_as_without_a_display(self):
        # A scheduled task's window station: a box there would wait for ever.
        self.program.write_settings(port=qxapp.free_port())
        code, output = qxapp.wine_output(["wine", HIDDEN_DESKTOP, self.program.path], self.env,
                                         timeout=FIRST_START_SECONDS)
        self.assertEqual(code, 1, output)
        self.assertIn("Can't connect to MySQL server on '127.0.0.1' (10061)", output)
        self.assertEqual(MESSAGE_TRACE.findall(output), [])

    def test_without_a_display_a_failure_goes_to_standard_error(self):
        # No X display: neither the window nor a box can be made, and the run
        # behaves as one without windows, within its waits.
        self.program.write_settings(port=qxapp.free_port())
        env = {key: value for key, value in self.env.items() if key != "DISPLAY"}
        started = time.monotonic()
        code, output = qxapp.wine_output(self._wine.command("wine", self.program.path), env,
                                         timeout=FIRST_START_SECONDS)
        self.assertEqual(code, 1, output)
        self.assertIn("Can't connect to MySQL server on '127.0.0.1' (10061)", output)
        self.assertEqual(MESSAGE_TRACE.findall(output), [])
        self.assertLess(time.monotonic() - started, FIRST_START_SECONDS)

    def test_a_console_shows_a_headless_run(self):
        # Started from cmd.exe on a console switched to code page 936, a run
        # without windows (no display) attaches to that console and writes its
        # waiting status and its failure there in Chinese. wine draws the
        # console on a terminal here: UTF-8 bytes written to a 936 console
        # would come out as GBK mojibake, text of the console's wide-character
        # calls comes out as written.
        self.program.write_settings(qxinstall={"lock-wait-timeout": 4, "read-timeout": 3})
        env = {key: value for key, value in self.env.items() if key != "DISPLAY"}
        env.update(LANG="zh_CN.UTF-8", LC_ALL="zh_CN.UTF-8", WINEDEBUG="-all")
        with qxapp.installers_lock_held(30, tcp=True):
            windows_path = "Z:" + str(self.program.path).replace("/", "\\")
            code, shown = qxapp.run_on_terminal(
                self._wine.command("wine", "cmd", "/c", f"chcp 936 & {windows_path}"), env,
                timeout=FIRST_START_SECONDS)
        self.assertEqual(code, 1, shown)
        self.assertIn("936", shown)  # the code page was switched
        # The first line comes before the holder was looked at.
        self.assertRegex(shown, r"qxinstall: 正在等待另一个安装程序结束(（连接 \d+，账户 "
                                r"'root'@'127\.0\.0\.1'）)?：\d+ 秒")
        self.assertIn("另一个对数据库 'velmora' 的安装正在运行，4 秒内没有结束。请在它结束后重试；"
                      "设置文件 [qxinstall] 组中的 lock-wait-timeout 决定等待多久。", shown)
        self.assertRegex(shown, r"'root'@'127\.0\.0\.1' 的连接 \d+ 占用着安装锁")
        self.assertNotIn("\ufffd", shown)

    def test_the_keyboard_retries_after_an_error_box(self):
        # Once the box is gone the button has the focus and is the window's
        # default: Space, Tab and Space, and Enter each run the check again.
        # English, then Chinese (the language wine takes from LANG).
        for language, extra in (("en", {}), ("zh", {"LANG": "zh_CN.UTF-8",
                                                    "LC_ALL": "zh_CN.UTF-8"})):
            with self.subTest(language):
                self.keyboard_retries(language, dict(self.env, **extra))
                qxapp.empty_database()

    def keyboard_retries(self, language, env):
        self.program.write_settings(port=qxapp.free_port())
        with qxapp.running(self._wine.command("wine", self.program.path), env,
                           self.program.folder / "stderr.txt") as process:
            box = self.desktop.wait_for("qxinstall", process, FIRST_START_SECONDS)
            self.desktop.screenshot(qxapp.screenshot_dir() / f"{SHOT_PREFIX}{language}-error-box.png")
            self.desktop.press(box, "Return")
            self.desktop.wait_until_gone(box)
            form = self.desktop.wait_for("QxForm", process)
            self.desktop.press(form, "Shift")  # gives the window the keyboard, as a click would
            self.desktop.screenshot(qxapp.screenshot_dir()
                                    / f"{SHOT_PREFIX}{language}-window-focused-after-error.png")
            for keys in (["space"], ["Tab", "space"]):
                for key in keys:
                    self.desktop.press(form, key)
                box = self.desktop.wait_for("qxinstall", process)  # the check ran again
                self.desktop.press(box, "Return")
                self.desktop.wait_until_gone(box)
                form = self.desktop.wait_for("QxForm", process)
            self.program.write_settings()
            self.desktop.press(form, "Return")
            self.assertEqual(qxapp.wait_process(process), 0, qxapp.errors_of(process))
        self.assertEqual(qxapp.row_counts(), qxapp.SEED_ROWS)

    def test_two_copies_waiting_together_are_both_seen(self):
        # Two copies started together wait for the same installer: the second
        # window steps aside from the first, so the person sees both.
        self.program.write_settings(qxinstall=qxapp.WAITING_SETTINGS)
        with qxapp.installers_lock_held(40), self.start() as first:
            form = self.desktop.wait_for("QxForm", first, FIRST_START_SECONDS)
            with qxapp.running(self._wine.command("wine", self.program.path), self.env,
                               self.program.folder / "stderr-second.txt") as second:
                deadline = time.monotonic() + FIRST_START_SECONDS
                while len(self.desktop.visible("QxForm")) < 2 and time.monotonic() < deadline:
                    time.sleep(0.2)
                [other] = [w for w in self.desktop.visible("QxForm") if w != form]
                self.desktop.screenshot(qxapp.screenshot_dir() / f"{SHOT_PREFIX}two-copies.png",
                                        settled=False)
                first_x, first_y, _, _ = self.desktop.geometry(form)
                other_x, other_y, _, _ = self.desktop.geometry(other)
                self.assertGreater(other_x, first_x)
                self.assertGreater(other_y, first_y)
                for process in (second, first):
                    self.assertIsNone(process.poll())

    def test_a_close_takes_the_window_off_the_screen_at_once(self):
        # A host that never answers and another installer's wait: the window
        # leaves the screen within half a second of its close, whatever the
        # check still has to end. On a desktop with a window manager: without
        # one, wine waits 2 s for a manager's word before it unmaps a window.
        phases = (("dark-host", lambda stack: {"port": stack.enter_context(qxapp.dark_port()),
                                               "connect_timeout": 8}),
                  ("another-installer",
                   lambda stack: (stack.enter_context(qxapp.installers_lock_held(30)),
                                  {"qxinstall": qxapp.WAITING_SETTINGS})[1]))
        for phase, prepare in phases:
            with self.subTest(phase), contextlib.ExitStack() as stack:
                stack.enter_context(qxapp.window_manager(self.desktop))
                self.program.write_settings(**prepare(stack))
                process = stack.enter_context(self.start())
                form = self.desktop.wait_for("QxForm", process, FIRST_START_SECONDS)
                time.sleep(1.0)
                gone_after = qxapp.close_and_time_until_unmapped(self.desktop.display, form, 10)
                self.assertIsNotNone(gone_after, "the window stayed on the screen")
                self.assertLessEqual(gone_after, 0.5)
                self.desktop.screenshot(qxapp.screenshot_dir() / f"wine-closed-{phase}.png",
                                        settled=False)
                self.assertEqual(qxapp.wait_process(process, 30), EXIT_STOPPED,
                                 qxapp.errors_of(process))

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
