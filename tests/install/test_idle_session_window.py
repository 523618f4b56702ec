#!/usr/bin/env python3
"""The Linux window under Xvfb against a server with a short wait_timeout: the
first install is refused (the account may not insert into `roles`), the user
mends the account and presses BitBtn1 only after the server has closed the
idle session. The press must install everything and end the program, not
report the closed session."""

import time
import unittest

import installtest
from installtest import Server

NAME = "idle-session"
installtest.use_sandbox(NAME)
import qxapp  # noqa: E402  (after use_sandbox: it reads the sandbox folder once)

WAIT_TIMEOUT = 2  # seconds, the server's wait_timeout
BUTTON_CENTRE = (392 + 75 // 2, 200 + 25 // 2)  # BitBtn1 in QxForm's client area


class IdleSessionWindow(unittest.TestCase):
    def test_the_button_after_wait_timeout_installs(self):
        with Server(NAME, installtest.port(3), [f"--wait-timeout={WAIT_TIMEOUT}"]) as server, \
                qxapp.xvfb() as display, \
                qxapp.temporary_account("installer", "installer", qxapp.NO_ROLES_INSERT_GRANTS), \
                qxapp.ProgramCopy(name="qxinstall") as program:
            self.assertEqual(server.sql("SELECT @@GLOBAL.wait_timeout"), [[str(WAIT_TIMEOUT)]])
            desktop = qxapp.Desktop(display)
            program.write_settings(user="installer", password="installer")
            with qxapp.running([program.path], desktop.env,
                               program.folder / "stderr.txt") as process:
                box = desktop.wait_for("Qxinstall", process)
                _, _, width, height = desktop.geometry(box)
                desktop.click(box, width // 2, height - 24)  # OK, centred at the bottom
                desktop.wait_until_gone(box)
                form = desktop.wait_for("QxForm", process)
                self.assertFalse(server.later_run_accepts(), server.state_text())

                server.sql("GRANT INSERT ON velmora.roles TO 'installer'@'127.0.0.1'")
                time.sleep(WAIT_TIMEOUT + 1.5)  # the server closes the window's idle session
                desktop.click(form, *BUTTON_CENTRE)
                code = qxapp.wait_process(process, 30)
                if code is None:
                    desktop.screenshot(qxapp.screenshot_dir() / "idle-session-after-click.png")
                self.assertEqual(code, 0, f"the program did not end after the click "
                                          f"(screenshot idle-session-after-click.png); "
                                          f"stderr: {qxapp.errors_of(process)}")
            self.assertTrue(server.complete(), server.state_text())


if __name__ == "__main__":
    installtest.take_argv_flags()
    unittest.main(verbosity=2)
