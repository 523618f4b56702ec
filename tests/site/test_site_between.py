"""What sites put between the program and its tables, on one MariaDB of the
test's own: a qx_subsystem that is not the install (a view, or the table
alone), a view named like one of the other tables, a server started
read-only, one without InnoDB, and an account that may hold one session at a
time. Beside each, the `mariadb` client with the same server: where it
installs, the program installs byte for byte; where it cannot (or where the
program must not), the program exits 1 naming the cause and what to do, and
changes nothing. No case leaves a session of the program on the server.
Python standard library only."""

import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(os.environ["QX_SOURCE_DIR"]) / "tests/install"))
import installtest  # noqa: E402
from installtest import Installer  # noqa: E402

sys.path.insert(0, str(Path(os.environ["QX_SOURCE_DIR"]) / "tests/support"))
from relay import Relay  # noqa: E402

SANDBOX_OPTIONS = ("--skip-name-resolve",)  # what the other site tests restore


class SiteBetween(installtest.OwnServerTest):
    SERVER_NAME = "site-between"
    PORT_INDEX = 16

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.server.empty()

    def setUp(self):
        self.installer = Installer(self.server)

    def tearDown(self):
        self.installer.close()
        self.assertTrue(self.server.wait_quiet(30), "a session of the program was left")
        self.server.empty()

    def run_program(self):
        code, errors, _ = self.installer.run()
        return code, errors

    def refused(self, *lines):
        """A run that exits 1 with these lines and leaves every object as it was."""
        before = self.server.state()
        code, errors = self.run_program()
        self.assertEqual(code, 1, errors)
        for line in lines:
            self.assertIn(line, errors)
        self.assertEqual(self.server.state(), before, "something was changed")
        print(errors, flush=True)
        return errors

    def installs(self):
        code, errors = self.run_program()
        self.assertEqual((code, errors), (0, ""))
        self.assertEqual(self.server.snapshot(), self.oracle)

    def client_error(self, *args, stdin=None):
        """The mariadb client's own ERROR line, as root over TCP."""
        result = subprocess.run(self.server.client_as("root", "--default-character-set=latin1",
                                                      *args),
                                input=stdin, capture_output=True, timeout=installtest.RUN_LIMIT,
                                check=False)
        self.assertNotEqual(result.returncode, 0, "the client installed")
        return result.stderr.decode(errors="replace").strip().splitlines()[-1]

    # A qx_subsystem that is not the install.

    def test_a_registry_that_is_not_the_install_is_not_taken_for_one(self):
        """The probe answers, the other tables are not there as tables: exit 1
        naming what is missing and what is a view; nothing dropped."""
        cases = {
            "the registry alone": (
                "CREATE TABLE qx_subsystem (xt_no varchar(2) PRIMARY KEY)",
                "missing qx_right, qx_rolessubsys, qxlist, qxroles, roles."),
            "a view named qx_subsystem": (
                "CREATE TABLE site_systems (xt_no varchar(2)); "
                "CREATE VIEW qx_subsystem AS SELECT xt_no FROM site_systems",
                "missing qx_right, qx_rolessubsys, qxlist, qxroles, roles; views, not tables: "
                "qx_subsystem."),
            "the install with qxroles a view": (
                None, "views, not tables: qxroles."),
        }
        for name, (objects, what) in cases.items():
            with self.subTest(name):
                if objects is None:
                    self.server.load_with_client()
                    self.server.sql("DROP TABLE qxroles; CREATE VIEW qxroles AS SELECT 1 AS a")
                else:
                    self.server.sql(objects)
                self.refused("Database 'velmora' has qx_subsystem, but not the permission "
                             "tables this program installs: " + what,
                             "Nothing was changed", "RENAME TABLE qx_subsystem TO "
                             "qx_subsystem_old")
                self.server.empty()

    def test_an_unfinished_install_with_tables_missing_is_installed_again(self):
        """The marker says the tables are the program's own, half made: the
        run installs them again, byte for byte."""
        self.server.leave_unfinished()
        self.server.sql("DROP TABLE qxlist, roles")
        self.installs()
        self.assertFalse(self.server.marked())

    def test_a_view_named_like_a_table_of_the_script_is_named(self):
        """The script's DROP TABLE leaves a view: the client stops at the
        server's "already exists", and so does the program, naming the view."""
        self.server.sql("CREATE VIEW qxlist AS SELECT 1 AS a")
        words = self.client_error(stdin=installtest.script_gbk())
        self.assertIn("Table 'qxlist' already exists", words)
        self.server.empty()
        self.server.sql("CREATE VIEW qxlist AS SELECT 1 AS a")
        code, errors = self.run_program()
        self.assertEqual(code, 1, errors)
        print(errors, flush=True)
        self.assertIn("Table 'qxlist' already exists\n"
                      "qxlist is a view, not a table: the setup script drops and makes tables "
                      "only, and leaves views alone. Move the view aside (RENAME TABLE qxlist TO "
                      "qxlist_old, or DROP VIEW qxlist if nothing uses it) and run again.", errors)
        # The view is left, and the next run installs again once it is moved.
        self.assertEqual(self.server.objects().get("qxlist"), "VIEW")
        self.assertFalse(self.server.later_run_accepts())
        self.server.sql("DROP VIEW qxlist")
        self.installs()

    # A server started read-only.

    def test_a_read_only_server_is_not_installed_into(self):
        """root may write despite read_only, and the client installs; the
        program does not unless the settings say the site means it. An account
        without SUPER gets the same, with no advice about engines or keys."""
        self.server.restart_with(*SANDBOX_OPTIONS, "--read-only")
        try:
            line = (f"The server 127.0.0.1:{self.server.port} is read-only (read_only is on): it "
                    "is a replica, or a balancer in between reached one. Nothing was changed.")
            advice = "Write the primary server's address in host="
            option = "write install-on-read-only=1 in the [qxinstall] group"
            self.refused(line, advice, option)
            with self.server.account("writer", ["ALL ON velmora.*"]):
                self.installer.as_account("writer")
                errors = self.refused(line, advice)
                self.assertNotIn("ENGINE=InnoDB", errors)
            # The site that means it: the option, and the program installs.
            with Installer(self.server, install_on_read_only=1) as meant:
                code, errors, _ = meant.run()
                self.assertEqual((code, errors), (0, ""))
                self.assertEqual(self.server.snapshot(), self.oracle)
        finally:
            self.server.restart_with(*SANDBOX_OPTIONS)

    # A server without InnoDB.

    def test_a_server_without_innodb_is_named(self):
        self.server.restart_with(*SANDBOX_OPTIONS, "--skip-innodb",
                                 "--default-storage-engine=MyISAM",
                                 "--default-tmp-storage-engine=MyISAM")
        try:
            words = self.client_error(stdin=installtest.script_gbk())
            self.assertIn("Unknown storage engine 'InnoDB'", words)
            self.server.empty()
            self.refused("The server has no InnoDB storage engine",
                         "every table of the setup script is made with ENGINE=InnoDB",
                         "Turn InnoDB on in the server's settings and restart it")
        finally:
            self.server.restart_with(*SANDBOX_OPTIONS)

    # An account that may hold one session at a time.

    def test_a_session_limit_is_told_from_the_hourly_ones(self):
        """Another session of the account holds the one slot: the client is
        refused too; the program says which limit and how to see the holder,
        and installs once it is gone."""
        with self.server.account("single", ["ALL ON velmora.*"]):
            self.server.sql("ALTER USER 'single'@'127.0.0.1' WITH MAX_USER_CONNECTIONS 1")
            self.installer.as_account("single")
            holder = subprocess.Popen(
                ["mariadb", "--no-defaults", "--protocol=tcp", "-h127.0.0.1",
                 f"-P{self.server.port}", "-usingle", "-psingle", "-N", "-B", "--unbuffered",
                 "velmora"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                stderr=subprocess.STDOUT, text=True)
            try:
                holder.stdin.write("SELECT 'holding';\n")
                holder.stdin.flush()
                ready, _, _ = select.select([holder.stdout], [], [], 60)
                self.assertTrue(ready and holder.stdout.readline().strip() == "holding")
                words = subprocess.run(
                    self.server.client_as("single", "-e", "SELECT 1"), capture_output=True,
                    text=True, timeout=60, check=False).stderr
                self.assertIn("ERROR 1226", words)
                errors = self.refused(
                    "User 'single' has exceeded the 'max_user_connections' resource",
                    "The account may hold only 1 session(s) at a time (MAX_USER_CONNECTIONS)",
                    "SHOW PROCESSLIST (user 'single')", "WITH MAX_USER_CONNECTIONS 0",
                    "waiting for the hour changes nothing")
                self.assertNotIn("when the hour is over", errors)
            finally:
                holder.stdin.close()  # the client ends, and its session with it
                holder.wait(timeout=30)
                holder.stdout.close()
            deadline = time.monotonic() + 30
            while self.server.sql("SELECT COUNT(*) FROM information_schema.processlist "
                                  "WHERE user = 'single'") != [["0"]]:
                self.assertLess(time.monotonic(), deadline, "the holder's session stayed")
                time.sleep(0.1)
            self.installs()


    # A balancer that cuts idle connections.

    def test_a_balancers_idle_cut_during_a_lock_wait_is_named(self):
        """haproxy's timeout server below the probe's lock wait: the run says
        it was cut while waiting, what may cut, and how to go on; a shorter
        lock-wait-timeout, the advice followed, ends the wait first."""
        self.server.load_with_client()
        with Haproxy(self.server.port, IDLE_CUT) as balancer:
            self.installer.through(balancer.port)
            held = installtest.HeldLock(self.server, "LOCK TABLES qx_subsystem WRITE")
            try:
                with Installer(self.server, lock_wait_timeout=IDLE_CUT * 3,
                               read_timeout=5) as waiting:
                    waiting.through(balancer.port)
                    code, errors, _ = waiting.run()
                self.assertEqual(code, 1, errors)
                print(errors, flush=True)
                self.assertIn("Lost connection to MySQL server during query", errors)
                self.assertRegex(errors, rf"The connection was cut after ({IDLE_CUT - 1}|{IDLE_CUT}) s of waiting "
                                         rf"for the server's answer, which may wait up to "
                                         rf"{IDLE_CUT * 3 + 5} s")
                for line in ("a balancer such as haproxy", "Run the program again once the "
                             "other session is done", "lower lock-wait-timeout"):
                    self.assertIn(line, errors)
                with Installer(self.server, lock_wait_timeout=IDLE_CUT - 2) as shorter:
                    shorter.through(balancer.port)
                    code, errors, _ = shorter.run()
                self.assertEqual(code, 1, errors)
                self.assertIn("Lock wait timeout exceeded", errors)
                self.assertNotIn("was cut", errors)
            finally:
                held.release()
            code, errors, _ = self.installer.run()
            self.assertEqual((code, errors), (0, ""))
            self.assertEqual(self.server.snapshot(), self.oracle)


    # A server older than 5.5 (a relay that greets as one) with a held table lock.

    def test_a_held_lock_on_a_server_older_than_5_5_is_named_and_nothing_waits(self):
        """Such a server bounds no lock wait: the probe's answer limit gives it
        up, the probe left waiting on the server is ended, and the run names
        the held lock, once, within lock-wait-timeout and read-timeout."""
        self.server.load_with_client()
        with Relay("127.0.0.1", self.server.port, greeting=old_greeting) as relay:
            held = installtest.HeldLock(self.server, "LOCK TABLES qx_subsystem WRITE")
            try:
                with Installer(self.server, lock_wait_timeout=3, read_timeout=5) as old:
                    old.through(relay.port)
                    code, errors, seconds = old.run()
                print(errors, flush=True)
                self.assertEqual(code, 1, errors)
                self.assertIn("The probe waited 8 seconds for a table lock and was ended: this "
                              "server (5.1.73-log) is older than 5.5", errors)
                self.assertIn("Another session holds a lock on the table qx_subsystem in "
                              "database 'velmora'", errors)
                self.assertLess(seconds, 8 + 5, "the probe was sent again")
                deadline = time.monotonic() + 10
                while self.server.sql("SELECT COUNT(*) FROM information_schema.processlist "
                                      "WHERE id <> CONNECTION_ID() "
                                      "AND info LIKE '%from qx_subsystem%'") != [["0"]]:
                    self.assertLess(time.monotonic(), deadline, "a probe waits on the server")
                    time.sleep(0.1)
            finally:
                held.release()
            self.installer.through(relay.port)
            code, errors, _ = self.installer.run()
            self.assertEqual((code, errors), (0, ""))


    # MariaDB's ed25519 login.

    def test_an_ed25519_account_installs_as_with_the_client(self):
        """Alone, and as the first of two methods: the client installs with
        the same account, and so does the program, byte for byte."""
        self.server.sql("INSTALL SONAME 'auth_ed25519'")
        try:
            for name, method in (("ed25519", "ed25519 USING PASSWORD('edward')"),
                                 ("ed25519 or native", "ed25519 USING PASSWORD('edward') OR "
                                  "mysql_native_password USING PASSWORD('edward')")):
                with self.subTest(name), self.server.account("edward", ["ALL ON velmora.*"]):
                    self.server.sql(f"ALTER USER 'edward'@'127.0.0.1' IDENTIFIED VIA {method}")
                    loaded = subprocess.run(
                        self.server.client_as("edward", "--default-character-set=latin1"),
                        input=installtest.script_gbk(), capture_output=True,
                        timeout=installtest.RUN_LIMIT, check=False)
                    self.assertEqual(loaded.returncode, 0, loaded.stderr)
                    self.assertEqual(self.server.snapshot(), self.oracle)
                    self.server.empty()
                    self.installer.as_account("edward")
                    self.installs()
                    self.server.empty()
                    # A wrong password is the server's refusal, as for any account.
                    self.installer.write_settings(password="wrong")
                    code, errors = self.run_program()
                    self.assertEqual(code, 1, errors)
                    self.assertIn("Access denied for user 'edward'@'127.0.0.1'", errors)
        finally:
            self.server.sql("UNINSTALL SONAME 'auth_ed25519'")


OLD_VERSION = b"5.1.73-log"


def old_greeting(source):
    """The server's greeting, rewritten to say version 5.1.73-log: a server
    older than 5.5, or a proxy that greets as one (a relay's greeting)."""
    header = exactly(source, 4)
    payload = exactly(source, int.from_bytes(header[:3], "little"))
    rest = payload[payload.index(b"\0", 1):]
    payload = payload[:1] + OLD_VERSION + rest
    return len(payload).to_bytes(3, "little") + header[3:] + payload


def exactly(source, count):
    data = b""
    while len(data) < count:
        chunk = source.recv(count - len(data))
        if not chunk:
            raise OSError("closed in the greeting")
        data += chunk
    return data


IDLE_CUT = 4  # seconds haproxy lets a connection carry nothing (its timeout server)
BALANCER_LIMIT = 20  # seconds haproxy is given to start or stop


class Haproxy:
    """Debian's haproxy in TCP mode before the server, on a port of the
    install tests' range, cutting a connection idle for `cut` seconds."""

    def __init__(self, target, cut):
        if not shutil.which("haproxy"):
            raise unittest.SkipTest("haproxy is not installed (scripts/setup --tests)")
        self.port = installtest.port(19)
        self.folder = tempfile.TemporaryDirectory(prefix="qx-haproxy-")
        config = Path(self.folder.name) / "haproxy.cfg"
        config.write_text(
            "global\n    maxconn 64\n"
            "defaults\n    mode tcp\n    timeout connect 5s\n    timeout client 600s\n"
            f"    timeout server {cut}s\n"
            f"listen mysql\n    bind 127.0.0.1:{self.port}\n"
            f"    server db 127.0.0.1:{target}\n")
        self.process = subprocess.Popen(["haproxy", "-db", "-f", str(config)],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + BALANCER_LIMIT
        while True:
            with socket.socket() as probe:
                if probe.connect_ex(("127.0.0.1", self.port)) == 0:
                    break
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.close()
                raise RuntimeError("haproxy did not start")
            time.sleep(0.1)

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=BALANCER_LIMIT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=BALANCER_LIMIT)
        self.process.stderr.close()
        self.folder.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


if __name__ == "__main__":
    installtest.take_argv_flags()
    unittest.main(verbosity=2)
