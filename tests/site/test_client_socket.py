"""The server the mariadb client reaches with the same settings file. With
two MariaDB servers on this machine, one behind the socket the file names and
one at the port it names, the program never installs into the one the client
does not reach: it installs into the client's, or refuses naming the socket
and changes nothing. The mariadb client reading the same file is the oracle
for which server that is. Python standard library only."""

import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(os.environ["QX_SOURCE_DIR"]) / "tests/install"))
import installtest  # noqa: E402
from installtest import Installer, Server  # noqa: E402


def client_port(settings):
    """The port of the server the mariadb client reaches with this file."""
    result = subprocess.run(["mariadb", f"--defaults-file={settings}", "-N", "-B", "-e",
                             "SELECT @@port"], capture_output=True, text=True, timeout=60,
                            check=False)
    if result.returncode != 0:
        raise AssertionError(f"the mariadb client could not log in: {result.stderr}")
    return int(result.stdout.strip())


class TwoServers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.at_port = Server("site-socket-port", installtest.port(0)).start()
        cls.behind_socket = Server("site-socket-sock", installtest.port(1)).start()
        # One account the client reaches over the socket (localhost) and the
        # program over TCP (127.0.0.1), with the same password on both servers.
        for server in (cls.at_port, cls.behind_socket):
            for host in ("localhost", "127.0.0.1"):
                server.sql(f"CREATE OR REPLACE USER 'site'@'{host}' IDENTIFIED BY 'site';"
                           f"GRANT ALL ON velmora.* TO 'site'@'{host}'")
        cls.links = tempfile.TemporaryDirectory(prefix="qxsock-")
        # The socket's folder under a second name, as /var/run is /run.
        cls.linked = Path(cls.links.name) / "run"
        cls.linked.symlink_to(cls.behind_socket.folder)

    @classmethod
    def tearDownClass(cls):
        cls.links.cleanup()
        cls.at_port.stop()
        cls.behind_socket.stop()

    def setUp(self):
        for server in (self.at_port, self.behind_socket):
            server.empty()
        self.installer = Installer(self.at_port)
        self.addCleanup(self.installer.close)

    def run_with(self, text, extra_files=()):
        ini = self.installer.path.with_suffix(".ini")
        for name, content in extra_files:
            path = ini.parent / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(content)
        ini.write_text(text)
        ini.chmod(0o600)
        oracle = client_port(ini)
        code, errors, _ = self.installer.run()
        return oracle, code, errors

    def account(self):
        return f"user=site\npassword=site\nport={self.at_port.port}\nconnect-timeout=15\n"

    def test_the_program_never_installs_where_the_client_does_not_go(self):
        socket = self.behind_socket.folder / "mysqld.sock"
        cases = [
            ("host=localhost", f"[client]\nhost=localhost\nsocket={socket}\n{self.account()}", ()),
            ("no host line", f"[client]\nsocket={socket}\n{self.account()}", ()),
            ("the socket through a link", f"[client]\nsocket={self.linked}/mysqld.sock\n"
                                          f"{self.account()}", ()),
            ("a Debian-style [client-server] file with !includedir",
             f"[client]\n{self.account()}!includedir {self.installer.path.parent}/mariadb.conf.d\n",
             [("mariadb.conf.d/50-client.cnf", f"[client-server]\nsocket={socket}\n")]),
        ]
        for name, text, files in cases:
            with self.subTest(name):
                oracle, code, errors = self.run_with(text, files)
                self.assertEqual(oracle, self.behind_socket.port)  # the client's server
                self.assertEqual(code, 1, errors)
                self.assertIn("local socket", errors)
                self.assertIn("protocol=TCP", errors)
                self.assertEqual(self.at_port.objects(), {}, "installed into the other server")
                self.assertEqual(self.behind_socket.objects(), {})

    def test_with_one_server_behind_both_it_installs(self):
        socket = self.at_port.folder / "mysqld.sock"
        for name, text in (
                ("host=localhost", f"[client]\nhost=localhost\nsocket={socket}\n{self.account()}"),
                ("no host line", f"[client]\nsocket={socket}\n{self.account()}"),
                ("protocol=TCP sends the client to the port too",
                 f"[client]\nhost=localhost\nprotocol=TCP\nsocket="
                 f"{self.behind_socket.folder / 'mysqld.sock'}\n{self.account()}")):
            with self.subTest(name):
                self.at_port.empty()
                oracle, code, errors = self.run_with(text)
                self.assertEqual(oracle, self.at_port.port)
                self.assertEqual((code, errors), (0, ""))
                self.assertTrue(self.at_port.complete(), self.at_port.state_text())
                self.assertEqual(self.behind_socket.objects(), {})


if __name__ == "__main__":
    installtest.take_argv_flags()
    unittest.main(verbosity=2)
