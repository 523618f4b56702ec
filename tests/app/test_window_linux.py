#!/usr/bin/env python3
"""The Linux window under Xvfb, driven with xdotool: the error box comes
before the window, the window has its defined place and button, the button
runs the install check again on the same session, and an installed database
ends the program without any input. A check that waits shows the window with
a live status line, and closing it stops the check; the exit code says
whether the tables are complete."""

import contextlib
import subprocess
import time
import unittest

import qxapp

EXIT_STOPPED = 2
# A closed window is off the screen within this, whatever the check still does.
CLOSE_SECONDS = 0.5
CONNECT_TIMEOUT = 8
# The status line: below the button, across the window (client coordinates).
STATUS_LEFT, STATUS_TOP, STATUS_WIDTH, STATUS_HEIGHT = 8, 240, 838, 20

FORM_LEFT, FORM_TOP, FORM_WIDTH, FORM_HEIGHT = -2, 110, 870, 500
BUTTON_LEFT, BUTTON_TOP, BUTTON_WIDTH, BUTTON_HEIGHT = 392, 200, 75, 25
BUTTON_CENTRE = (BUTTON_LEFT + BUTTON_WIDTH // 2, BUTTON_TOP + BUTTON_HEIGHT // 2)


def pixel_row(image, x, y, width):
    """Colours of `width` pixels of a screenshot from (x, y) to the right."""
    text = subprocess.run(["convert", str(image), "-crop", f"{width}x1+{x}+{y}", "+repage",
                           "-depth", "8", "txt:-"],
                          capture_output=True, text=True, timeout=qxapp.WAIT_SECONDS,
                          check=True).stdout
    return [line.split()[2] for line in text.splitlines()[1:]]


def region_pixels(image, x, y, width, height):
    text = subprocess.run(["convert", str(image), "-crop", f"{width}x{height}+{x}+{y}", "+repage",
                           "-depth", "8", "txt:-"],
                          capture_output=True, text=True, timeout=qxapp.WAIT_SECONDS,
                          check=True).stdout
    return [line.split()[2] for line in text.splitlines()[1:]]


def pixel_column(image, x, y, height):
    text = subprocess.run(["convert", str(image), "-crop", f"1x{height}+{x}+{y}", "+repage",
                           "-depth", "8", "txt:-"],
                          capture_output=True, text=True, timeout=qxapp.WAIT_SECONDS,
                          check=True).stdout
    return [line.split()[2] for line in text.splitlines()[1:]]


class LinuxWindow(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._display = qxapp.xvfb()
        cls.desktop = qxapp.Desktop(cls._display.__enter__())

    @classmethod
    def tearDownClass(cls):
        cls._display.__exit__(None, None, None)

    def setUp(self):
        qxapp.empty_database()
        # A name with a full stop and capitals: the box caption is "Qxinstall"
        # and the settings file QXInstall.ini.
        self.program = qxapp.ProgramCopy(name="QXInstall.bin")
        self.addCleanup(self.program.close)
        self.addCleanup(qxapp.empty_database)

    def start(self, env=None):
        return qxapp.running([self.program.path], env or self.desktop.env,
                             self.program.folder / "stderr.txt")

    def dismiss_error_box(self, process, screenshot=None):
        """Waits for the error box, checks that it comes alone, and presses OK."""
        box = self.desktop.wait_for("Qxinstall", process)
        self.assertEqual(self.desktop.visible("QxForm"), [], "the window came before the box")
        if screenshot:
            self.desktop.screenshot(qxapp.screenshot_dir() / screenshot)
        x, y, width, height = self.desktop.geometry(box)
        self.desktop.click(box, width // 2, height - 24)  # the OK button, centred at the bottom
        self.desktop.wait_until_gone(box)

    def test_no_server_then_click_installs(self):
        self.program.write_settings(port=qxapp.free_port())
        with self.start() as process:
            self.dismiss_error_box(process, "linux-error-box.png")
            form = self.desktop.wait_for("QxForm", process)
            self.assertEqual(self.desktop.geometry(form),
                             (FORM_LEFT, FORM_TOP, FORM_WIDTH, FORM_HEIGHT))
            shot = qxapp.screenshot_dir() / "linux-window-after-error.png"
            self.desktop.screenshot(shot)
            self.assert_button_drawn_at(shot)
            self.assertTrue(self.button_caption_black(shot), "the button must be enabled")
            self.assertIsNone(process.poll(), "the window must stay after a failure")

            self.program.write_settings()  # the server is reachable now
            self.desktop.click(form, *BUTTON_CENTRE)
            self.assertEqual(qxapp.wait_process(process), 0, qxapp.errors_of(process))
        self.assertEqual(qxapp.row_counts(), qxapp.SEED_ROWS)

    def test_failed_script_is_cleaned_up_and_retried_on_the_same_session(self):
        with qxapp.temporary_account("installer", "installer", qxapp.NO_ROLES_INSERT_GRANTS):
            self.program.write_settings(user="installer", password="installer")
            with self.start() as process:
                self.dismiss_error_box(process)
                form = self.desktop.wait_for("QxForm", process)
                # The script stopped under the write lock of roles while the
                # program waits: the lock must be gone and with it the registry.
                self.assertEqual(qxapp.sql_error("SET SESSION lock_wait_timeout = 5; "
                                                 "SELECT COUNT(*) FROM roles"), "")
                self.assertNotIn("qx_subsystem", qxapp.objects())

                qxapp.sql("GRANT INSERT ON velmora.roles TO 'installer'@'127.0.0.1'")
                self.desktop.click(form, *BUTTON_CENTRE)
                self.assertEqual(qxapp.wait_process(process), 0, qxapp.errors_of(process))
        self.assertEqual(qxapp.row_counts(), qxapp.SEED_ROWS)

    def test_installed_tables_end_the_program_without_input(self):
        self.program.write_settings()
        with self.start() as process:
            self.assertEqual(qxapp.wait_process(process), 0)  # the fresh install
        with self.start() as process:
            self.assertEqual(qxapp.wait_process(process), 0)  # the probe finds the tables
        self.assertEqual(self.desktop.visible("QxForm"), [])
        self.assertEqual(qxapp.row_counts(), qxapp.SEED_ROWS)

    def test_failed_check_then_frame_close_exits_1(self):
        self.program.write_settings(port=qxapp.free_port())
        with self.start() as process:
            self.dismiss_error_box(process)
            form = self.desktop.wait_for("QxForm", process)
            self.desktop.close(form)
            self.assertEqual(qxapp.wait_process(process, 5), 1, qxapp.errors_of(process))

    def test_close_during_the_error_box_ends_the_box_and_exits_1(self):
        self.program.write_settings(port=qxapp.free_port())
        with self.start() as process:
            self.dismiss_error_box(process)
            form = self.desktop.wait_for("QxForm", process)
            self.desktop.click(form, *BUTTON_CENTRE)  # fails again: a box over the window
            box = self.desktop.wait_for("Qxinstall", process)
            self.desktop.close(form)
            self.assertEqual(qxapp.wait_process(process, 5), 1, qxapp.errors_of(process))
            self.assertEqual(self.desktop.visible("Qxinstall"), [], box)

    def test_a_wait_for_another_installer_is_shown_live_and_closing_stops_it(self):
        self.program.write_settings(qxinstall=qxapp.WAITING_SETTINGS)
        for language, env in (("en", self.desktop.env),
                              ("zh", dict(self.desktop.env, LANG="zh_CN.UTF-8", LC_ALL=""))):
            with self.subTest(language), qxapp.installers_lock_held(25) as holder:
                started = time.monotonic()
                with self.start(env) as process:
                    form = self.desktop.wait_for("QxForm", process, timeout=2.0)
                    self.assertLessEqual(time.monotonic() - started, 2.0)
                    first = self.status_shot(f"linux-waiting-{language}-1.png", 0.5)
                    second = self.status_shot(f"linux-waiting-{language}-2.png", 1.5)
                    status = (STATUS_LEFT, STATUS_TOP, STATUS_WIDTH, STATUS_HEIGHT)
                    first_line = self.client_region(first, *status)
                    self.assertGreater(len(set(first_line)), 1, "no status line drawn")
                    self.assertNotEqual(first_line, self.client_region(second, *status),
                                        "the status line's seconds did not advance")
                    self.assertFalse(self.button_caption_black(second),
                                     "the button must be disabled while the check runs")
                    self.desktop.click(form, *BUTTON_CENTRE)  # does nothing
                    self.assertIsNone(process.poll())

                    closed = time.monotonic()
                    self.desktop.close(form)
                    self.assertEqual(qxapp.wait_process(process, 5), EXIT_STOPPED,
                                     qxapp.errors_of(process))
                    self.assertLessEqual(time.monotonic() - closed, 2.0)
                self.assertEqual(qxapp.wait_for_no_installer_session(), [])
                self.assertEqual(qxapp.sql(f"SELECT IS_USED_LOCK('{qxapp.LOCK_NAME}')"),
                                 [[str(holder)]])
        with self.start() as process:
            self.assertEqual(qxapp.wait_process(process), 0, qxapp.errors_of(process))
        self.assertEqual(qxapp.row_counts(), qxapp.SEED_ROWS)

    def test_a_close_takes_the_window_off_the_screen_at_once(self):
        # Whatever the check still has to end, a closed window leaves the
        # screen at once: a window left mapped would stand frozen meanwhile.
        phases = [
            # A host that never answers: its connection is never taken, so
            # the check waits out connect-timeout (the window's close does not
            # cut a connect short).
            ("en", "dark-host", dict(self.desktop.env)),
            ("zh", "another-installer", dict(self.desktop.env, LANG="zh_CN.UTF-8", LC_ALL="")),
        ]
        for language, phase, env in phases:
            with self.subTest(phase), contextlib.ExitStack() as stack:
                if phase == "dark-host":
                    port = stack.enter_context(qxapp.dark_port())
                    self.program.write_settings(port=port, connect_timeout=CONNECT_TIMEOUT)
                    expected = EXIT_STOPPED
                else:
                    stack.enter_context(qxapp.installers_lock_held(30))
                    self.program.write_settings(qxinstall=qxapp.WAITING_SETTINGS)
                    expected = EXIT_STOPPED
                process = stack.enter_context(self.start(env))
                form = self.desktop.wait_for("QxForm", process, timeout=5.0)
                time.sleep(1.0)  # the status line has been drawn
                self.assertIsNone(process.poll())
                self.assert_gone_at_once(form, f"linux-closed-{phase}-{language}.png")
                self.assertEqual(qxapp.wait_process(process, CONNECT_TIMEOUT + 15), expected,
                                 qxapp.errors_of(process))

        # An error box over the window: both go.
        self.program.write_settings(port=qxapp.free_port())
        with self.start() as process:
            self.dismiss_error_box(process)
            form = self.desktop.wait_for("QxForm", process)
            self.desktop.click(form, *BUTTON_CENTRE)
            box = self.desktop.wait_for("Qxinstall", process)
            self.assert_gone_at_once(form, "linux-closed-error-box-en.png", also=box)
            self.assertEqual(qxapp.wait_process(process, 5), 1, qxapp.errors_of(process))

    def assert_gone_at_once(self, form, screenshot, also=None):
        """Closes the window by its frame; it (and `also`) must be off the
        screen within CLOSE_SECONDS, while the process may go on ending."""
        closed = time.monotonic()
        gone_after = qxapp.close_and_time_until_unmapped(self.desktop.display, form,
                                                         CLOSE_SECONDS + 5)
        self.assertIsNotNone(gone_after, "the window stayed on the screen after its close")
        self.assertLessEqual(gone_after, CLOSE_SECONDS)
        while also in self.desktop.visible("Qxinstall") and time.monotonic() - closed < 5:
            time.sleep(0.05)
        if also:
            self.assertLessEqual(time.monotonic() - closed, CLOSE_SECONDS + 0.5,
                                 "the error box stayed after the window's close")
        self.desktop.screenshot(qxapp.screenshot_dir() / screenshot, settled=False)

    def test_the_keyboard_retries_after_an_error_box(self):
        # Once the box is gone the button has the focus: Space, Tab and Space,
        # and Enter (the window's default button) each run the check again.
        for language, env in (("en", self.desktop.env),
                              ("zh", dict(self.desktop.env, LANG="zh_CN.UTF-8", LC_ALL=""))):
            with self.subTest(language):
                self.program.write_settings(port=qxapp.free_port())
                with self.start(env) as process:
                    self.dismiss_error_box_by_key(process, f"linux-{language}-error-box.png")
                    form = self.desktop.wait_for("QxForm", process)
                    self.desktop.screenshot(qxapp.screenshot_dir()
                                            / f"linux-{language}-window-focused-after-error.png")
                    for keys in (["space"], ["Tab", "space"]):
                        for key in keys:
                            self.desktop.press(form, key)
                        self.dismiss_error_box_by_key(process)  # the check ran and failed again
                        form = self.desktop.wait_for("QxForm", process)
                    self.program.write_settings()
                    self.desktop.press(form, "Return")
                    self.assertEqual(qxapp.wait_process(process), 0, qxapp.errors_of(process))
                self.assertEqual(qxapp.row_counts(), qxapp.SEED_ROWS)
                qxapp.empty_database()

    def dismiss_error_box_by_key(self, process, screenshot=None):
        box = self.desktop.wait_for("Qxinstall", process)
        if screenshot:
            self.desktop.screenshot(qxapp.screenshot_dir() / screenshot)
        self.desktop.press(box, "Return")
        self.desktop.wait_until_gone(box)

    def test_two_copies_waiting_together_are_both_seen(self):
        # Two copies started together wait for the same installer: the second
        # window steps aside from the first, so the person sees both.
        self.program.write_settings(qxinstall=qxapp.WAITING_SETTINGS)
        with qxapp.installers_lock_held(30), self.start() as first:
            form = self.desktop.wait_for("QxForm", first, timeout=5.0)
            with qxapp.running([self.program.path], self.desktop.env,
                               self.program.folder / "stderr-second.txt") as second:
                deadline = time.monotonic() + 10
                while len(self.desktop.visible("QxForm")) < 2 and time.monotonic() < deadline:
                    time.sleep(0.1)
                [other] = [w for w in self.desktop.visible("QxForm") if w != form]
                self.desktop.screenshot(qxapp.screenshot_dir() / "linux-two-copies.png",
                                        settled=False)
                self.assertEqual(self.desktop.geometry(form),
                                 (FORM_LEFT, FORM_TOP, FORM_WIDTH, FORM_HEIGHT))
                self.assertEqual(self.desktop.geometry(other),
                                 (FORM_LEFT + 24, FORM_TOP + 24, FORM_WIDTH, FORM_HEIGHT))
                for window, process in ((other, second), (form, first)):
                    self.desktop.close(window)
                    self.assertEqual(qxapp.wait_process(process, 10), EXIT_STOPPED,
                                     qxapp.errors_of(process))

    def status_shot(self, name, delay):
        time.sleep(delay)
        shot = qxapp.screenshot_dir() / name
        self.desktop.screenshot(shot, settled=False)
        return shot

    def client_region(self, shot, x, y, width, height):
        return region_pixels(shot, FORM_LEFT + x, FORM_TOP + y, width, height)

    def button_caption_black(self, shot):
        """An enabled button draws its caption black; a disabled one grey."""
        pixels = self.client_region(shot, BUTTON_LEFT + 4, BUTTON_TOP + 4, BUTTON_WIDTH - 8,
                                    BUTTON_HEIGHT - 8)
        return "#000000" in pixels

    def assert_button_drawn_at(self, shot):
        """The button's frame lies exactly on its defined rectangle: its edge
        pixels differ from the form's background, the pixels just outside
        do not."""
        left = FORM_LEFT + BUTTON_LEFT
        top = FORM_TOP + BUTTON_TOP
        row = pixel_row(shot, left - 1, top + BUTTON_HEIGHT // 2, BUTTON_WIDTH + 2)
        column = pixel_column(shot, left + BUTTON_WIDTH // 2, top - 1, BUTTON_HEIGHT + 2)
        background = row[0]
        self.assertEqual((row[-1], column[0], column[-1]), (background,) * 3)
        self.assertNotEqual(row[1], background)
        self.assertNotEqual(row[-2], background)
        self.assertNotEqual(column[1], background)
        self.assertNotEqual(column[-2], background)


if __name__ == "__main__":
    unittest.main(verbosity=2)
