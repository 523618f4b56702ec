"""Sites where the `mariadb` client, given the same settings file, gets in and
this program, which connects over TCP to the first IPv4 address within
connect-timeout, does not: a root that logs in by unix_socket, a server
without networking, a name whose first IPv4 address is not the server's, a
greeting slowed by the server's name lookup, an account's hourly statement
limit. The client installs where it can (the oracle, the 782 rows byte for
byte); the program exits 1 naming the cause and the fix and changes nothing,
and where the fix is a setting, the program installs once it is followed.
One MariaDB of the test's own; relays of its own on loopback stand in for a
second address and for a slow name service. Python standard library only."""

import os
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

GREETING_DELAY = 3  # seconds the slow name service holds the server's greeting


def held_for(seconds):
    """A relay's greeting that waits `seconds` before the server's first bytes
    reach the client, as a greeting does while the server resolves the
    client's name."""

    def greeting(source):
        data = source.recv(65536)
        time.sleep(seconds)
        return data

    return greeting


def unshare_works():
    try:
        return subprocess.run(["unshare", "--mount", "true"], capture_output=True,
                              timeout=20).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


class SiteSituations(installtest.OwnServerTest):
    SERVER_NAME = "site-situations"
    PORT_INDEX = 0

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.server.empty()
        cls.installer = Installer(cls.server)
        cls.folder = Path(tempfile.mkdtemp(prefix="qx-situations-"))
        cls.socket = str(cls.server.folder / "mysqld.sock")

    @classmethod
    def tearDownClass(cls):
        cls.installer.close()
        shutil.rmtree(cls.folder, ignore_errors=True)
        super().tearDownClass()

    def tearDown(self):
        self.server.empty()

    # Helpers: one settings file for both, the program and the client run on it.

    def write_settings(self, **values):
        """The settings file beside the program, [client] only; returns its path."""
        values = {"port": self.server.port, "database": "velmora", **values}
        ini = self.installer.path.with_suffix(".ini")
        ini.write_text("[client]\n" + "".join(f"{k}={v}\n" for k, v in values.items()))
        ini.chmod(0o600)
        return ini

    def run_program(self, prefix=()):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "LANG")}
        env["LC_ALL"] = "C.UTF-8"
        process = subprocess.Popen([*prefix, str(self.installer.path)], env=env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE)
        return installtest.headless.finish(process, installtest.RUN_LIMIT)

    def client_installs(self, ini, prefix=()):
        """The oracle: the mariadb client loads the script with the same file
        and nothing else; the tables come out as on a default server."""
        result = subprocess.run([*prefix, "mariadb", f"--defaults-file={ini}",
                                 "--default-character-set=latin1"],
                                input=installtest.script_gbk(), capture_output=True,
                                timeout=installtest.RUN_LIMIT, check=False)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        self.assertEqual(self.server.snapshot(), self.oracle)
        self.server.empty()

    def refused(self, *lines, prefix=()):
        """A run that exits 1 with these lines and leaves the database as it was."""
        code, errors = self.run_program(prefix)
        self.assertEqual(code, 1, errors)
        for line in lines:
            self.assertIn(line, errors)
        self.assertEqual(self.server.objects(), {}, "something was changed")
        return errors

    # The cases.

    def test_a_root_that_logs_in_by_unix_socket_is_named(self):
        """Debian's root: the socket's operating-system user, no password. Over
        TCP the server refuses it with 1045 where the address matches an account
        with a password, and with 1698 where it matches one that logs in by
        unix_socket too (Debian's root, whose 127.0.0.1 resolves to localhost)."""
        accounts = ("'root'@'localhost'", "'root'@'127.0.0.1'")
        created = {name: self.server.sql(f"SHOW CREATE USER {name}")[0][0] for name in accounts}
        cases = (("ERROR 1045", accounts[:1],
                  "Access denied for user 'root'@'127.0.0.1' (using password: NO)"),
                 ("ERROR 1698", accounts, "Access denied for user 'root'@'127.0.0.1'\n"))
        try:
            for code, socket_only, denied in cases:
                with self.subTest(code):
                    for account in socket_only:
                        self.server.sql(f"ALTER USER {account} IDENTIFIED VIA unix_socket")
                    over_tcp = subprocess.run(
                        ["mariadb", "--no-defaults", "--protocol=tcp", "-h127.0.0.1",
                         f"-P{self.server.port}", "-uroot", "-e", "SELECT 1"],
                        capture_output=True, text=True, timeout=60, check=False)
                    self.assertIn(code, over_tcp.stderr)
                    ini = self.write_settings(host="localhost", socket=self.socket, user="root")
                    self.client_installs(ini)
                    errors = self.refused(denied,
                                          f"Tried: host localhost (address 127.0.0.1), port "
                                          f"{self.server.port}.",
                                          f"logs in through the local socket {self.socket}",
                                          "unix_socket", "This program connects over TCP",
                                          "write its user= and password= here")
                    print(errors, flush=True)
        finally:
            for account, statement in created.items():
                self.server.sql(statement.replace("CREATE USER", "ALTER USER", 1))

    def test_a_server_without_networking_is_named(self):
        self.server.restart_with("--skip-networking")
        try:
            ini = self.write_settings(host="localhost", socket=self.socket, user="root",
                                      password=self.server.settings()["password"])
            self.client_installs(ini)
            errors = self.refused("Can't connect to MySQL server on 'localhost' (111)",
                                  f"connects through the local socket {self.socket}",
                                  "skip-networking", "bind-address=127.0.0.1")
            print(errors, flush=True)
        finally:
            # Back to the sandbox's own options (restart keeps the last ones).
            self.server.restart_with("--skip-name-resolve")

    @unittest.skipUnless(unshare_works(), "no private mount namespace for /etc/hosts")
    def test_a_name_whose_first_ipv4_address_is_not_the_servers_lists_its_addresses(self):
        """The name has ::1, where the server is (through a relay), and
        127.0.0.1, where nothing listens at that port: the client tries both
        and installs, the program takes the IPv4 one."""
        hosts = self.folder / "hosts"
        hosts.write_text("::1 qx-two-addresses\n127.0.0.1 qx-two-addresses\n"
                         + Path("/etc/hosts").read_text())
        prefix = ["unshare", "--mount", "sh", "-c",
                  'mount --bind "$0" /etc/hosts && exec "$@"', str(hosts)]
        relay = Relay("::1", self.server.port)
        try:
            with socket.socket() as probe:
                if probe.connect_ex(("127.0.0.1", relay.port)) == 0:
                    self.skipTest(f"something listens at 127.0.0.1:{relay.port}")
            ini = self.write_settings(host="qx-two-addresses", port=relay.port, user="root",
                                      password=self.server.settings()["password"],
                                      protocol="TCP")
            self.client_installs(ini, prefix)
            errors = self.refused("Can't connect to MySQL server on 'qx-two-addresses' (111)",
                                  "The name qx-two-addresses has the addresses ::1, 127.0.0.1; "
                                  "this program connects to the first IPv4 address (127.0.0.1) "
                                  "only", prefix=prefix)
            print(errors, flush=True)
        finally:
            relay.close()

    def test_a_greeting_slowed_by_the_name_service_says_what_to_set(self):
        relay = Relay("127.0.0.1", self.server.port, greeting=held_for(GREETING_DELAY))
        try:
            values = {"host": "127.0.0.1", "port": relay.port, "user": "root",
                      "password": self.server.settings()["password"]}
            self.client_installs(self.write_settings(**values))
            self.write_settings(**values, connect_timeout=GREETING_DELAY - 1)
            errors = self.refused("Lost connection to MySQL server during query",
                                  f"sent nothing within {GREETING_DELAY - 1} s (connect-timeout)",
                                  "skip-name-resolve", "raise connect-timeout")
            print(errors, flush=True)
            # The advice followed, the program installs.
            self.write_settings(**values, connect_timeout=GREETING_DELAY * 3)
            self.assertEqual(self.run_program(), (0, ""))
            self.assertEqual(self.server.snapshot(), self.oracle)
        finally:
            relay.close()

    def test_an_accounts_hourly_limit_is_named_not_its_grants(self):
        with self.server.account("limited", ["ALL ON velmora.*"]):
            self.server.sql("ALTER USER 'limited'@'127.0.0.1' WITH MAX_QUERIES_PER_HOUR 5")
            self.write_settings(host="127.0.0.1", user="limited", password="limited")
            errors = self.refused("has exceeded the 'max_queries_per_hour' resource",
                                  "used up its limit MAX_QUERIES_PER_HOUR",
                                  "WITH MAX_QUERIES_PER_HOUR 0")
            self.assertNotIn("GRANT", errors)
            self.assertNotIn("refused the installer's own table", errors)
            print(errors, flush=True)


if __name__ == "__main__":
    installtest.take_argv_flags()
    unittest.main(verbosity=2)
