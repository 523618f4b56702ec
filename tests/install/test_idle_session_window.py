#!/usr/bin/env python3
"""The Linux window under Xvfb against a server with a short wait_timeout: the
first install is refused (the account may not insert into `roles`), the user
mends the account and presses BitBtn1 only after the server has closed the
idle session. The press must install everything and end the program, not
report the closed session. And while such a window waits, it holds no other
installer off: after a failure under the installers' lock, and on a server
whose sessions start with autocommit off, after a failure before it (an
account that may read the registry but not the marker)."""

import time
import unittest

import installtest
from installtest import Server

NAME = "idle-session"
installtest.use_sandbox(NAME)
import qxapp  # noqa: E402  (after use_sandbox: it reads the sandbox folder once)

WAIT_TIMEOUT = 2  # seconds, the server's wait_timeout
OTHER_LOCK_WAIT = 3  # seconds, lock-wait-timeout of the run on another workstation
OTHER_LIMIT = 30  # seconds that run may take in all on a loaded machine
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

    def test_a_window_that_waits_after_a_failure_holds_no_other_installer_off(self):
        """The install fails under the installers' lock (the account may not
        insert into roles) and the window waits with its box, for as long as
        the person takes. An installer on another workstation must get the
        lock meanwhile and install."""
        with Server(NAME, installtest.port(3)) as server, qxapp.xvfb() as display, \
                qxapp.temporary_account("installer", "installer", qxapp.NO_ROLES_INSERT_GRANTS), \
                qxapp.ProgramCopy(name="qxinstall") as program, \
                installtest.Installer(server, lock_wait_timeout=3) as other_workstation:
            server.empty()
            desktop = qxapp.Desktop(display)
            program.write_settings(user="installer", password="installer")
            with qxapp.running([program.path], desktop.env,
                               program.folder / "stderr.txt") as process:
                desktop.wait_for("Qxinstall", process)  # the error box: the failure is shown
                code, errors, _ = other_workstation.run()
                self.assertEqual((code, errors), (0, ""),
                                 "an installer was held off by a window waiting after a failure")
            self.assertTrue(server.complete(), server.state_text())

    def test_a_window_failed_before_the_lock_holds_nothing_with_autocommit_off(self):
        """Autocommit off for every session: the window's account may read
        the registry but not the marker of an interrupted install, so its
        check fails right after its first read, and the window waits with
        its box. A read under autocommit off opens a transaction whose
        metadata lock on the registry would stop the other workstation's
        script from dropping it; that run must install within its own
        lock wait."""
        with Server(NAME, installtest.port(3), ["--autocommit=0"]) as server:
            server.leave_unfinished()  # a table grant needs its table
            self.failed_window_beside_another_run(server)
            self.assertTrue(server.complete(), server.state_text())
            self.assertFalse(server.marked())

    def failed_window_beside_another_run(self, server):
        with qxapp.xvfb() as display, \
                qxapp.temporary_account("reader", "reader", ["SELECT ON velmora.qx_subsystem"]), \
                qxapp.ProgramCopy(name="qxinstall") as program, \
                installtest.Installer(server, lock_wait_timeout=OTHER_LOCK_WAIT) as other:
            self.assertEqual(server.sql_as("reader", "SELECT @@SESSION.autocommit"), [["0"]])
            desktop = qxapp.Desktop(display)
            program.write_settings(user="reader", password="reader")
            with qxapp.running([program.path], desktop.env,
                               program.folder / "stderr.txt") as process:
                desktop.wait_for("Qxinstall", process)  # the error box: the failure is shown
                [[reader]] = server.sql("SELECT id FROM information_schema.processlist "
                                        "WHERE user = 'reader'")
                code, errors, seconds = other.run(limit=OTHER_LIMIT + 30)
                print(f"beside the failed window: exit {code} after {seconds:.1f} s: "
                      f"{errors.strip()}", flush=True)
                # The window's session is still there, so it was not its end
                # that let the other run through.
                self.assertIn([reader], server.sql("SELECT id FROM information_schema.processlist"
                                                   " WHERE user = 'reader'"))
                self.assertEqual((code, errors), (0, ""),
                                 "a window that failed before the lock held an installer off")
                self.assertLess(seconds, OTHER_LIMIT)


if __name__ == "__main__":
    installtest.take_argv_flags()
    unittest.main(verbosity=2)
