"""A Chinese site's first runs against real MariaDB servers of this test's own:
the server's Chinese messages shown as Chinese (also from a server that keeps
its own utf8mb4 whatever the login says), a database named in Chinese reached
from settings files in UTF-8 and GBK, the program's own texts in the user's
language, and every way of not reaching a server saying where it tried.
The mariadb client with the same settings is the oracle for the server's words.
Python standard library only."""

import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(os.environ["QX_SOURCE_DIR"]) / "tests/install"))
import installtest  # noqa: E402
from installtest import Installer, Server  # noqa: E402

PORT = installtest.port(0)
RECORDS = "病历库"  # "medical records", a database that exists
CJK = range(0x4E00, 0xA000)


def has_chinese(text):
    return any(ord(c) in CJK for c in text)


def settings_bytes(values, encoding="utf-8"):
    text = "[client]\n" + "".join(f"{key}={value}\n" for key, value in values.items())
    return text.encode(encoding)


def run_with(installer, data, env_extra=None, limit=installtest.RUN_LIMIT):
    """Writes the settings file's bytes and runs the program headless, in the
    environment given; returns (exit code, standard error)."""
    ini = installer.path.with_suffix(".ini")
    ini.write_bytes(data)
    ini.chmod(0o600)
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "LC_ALL", "LANG")}
    env.update(env_extra or {"LC_ALL": "C.UTF-8"})
    process = subprocess.Popen([installer.path], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return installtest.headless.finish(process, limit)


def client_error(server_port, user, password, database, statement="select 1"):
    """The mariadb client's own words for the same login (and statement), from
    its ERROR line."""
    result = subprocess.run(
        ["mariadb", "--no-defaults", "--protocol=TCP", "-h127.0.0.1", f"-P{server_port}",
         f"-u{user}", f"-p{password}", "--default-character-set=utf8mb4", database, "-e",
         statement], capture_output=True, timeout=60, check=False)
    line = result.stderr.decode("utf-8").strip().splitlines()[-1]
    found = re.match(r"ERROR \d+ \(\w+\)(?: at line \d+)?: (.*)$", line)
    if not found:
        raise AssertionError(f"the mariadb client gave no error: {line}")
    return found.group(1)


class ChineseServer(unittest.TestCase):
    """One server with lc_messages=zh_CN for the message and name cases."""

    @classmethod
    def setUpClass(cls):
        cls.server = Server("site-zh", PORT, ["--lc-messages=zh_CN"]).start()
        cls.server.sql(f"CREATE DATABASE IF NOT EXISTS `{RECORDS}`")
        cls.installer = Installer(cls.server)
        cls.base = {"host": "127.0.0.1", "port": PORT, "user": "root", "password": "4711",
                    "database": "velmora", "connect-timeout": 15}

    @classmethod
    def tearDownClass(cls):
        cls.installer.close()
        cls.server.stop()

    def check_server_words(self, values, user, password, database):
        code, errors = run_with(self.installer, settings_bytes(values))
        self.assertEqual(code, 1, errors)
        words = client_error(PORT, user, password, database)
        self.assertTrue(has_chinese(words), words)  # the oracle speaks Chinese
        self.assertIn(words, errors)
        self.assertNotIn("\\", errors.replace("\\\\", ""))

    def test_refusals_show_the_servers_chinese_words(self):
        cases = {
            "wrong password": ({"password": "wrong"}, ("root", "wrong", "velmora")),
            "unknown database": ({"database": "nowhere"}, ("root", "4711", "nowhere")),
        }
        for name, (overrides, oracle) in cases.items():
            with self.subTest(name):
                self.check_server_words({**self.base, **overrides}, *oracle)

    def test_a_server_that_keeps_its_own_utf8mb4_is_shown_as_chinese_too(self):
        self.server.restart_with("--lc-messages=zh_CN", "--skip-character-set-client-handshake",
                                 "--character-set-server=utf8mb4")
        try:
            for name, overrides, oracle in (
                    ("wrong password", {"password": "wrong"}, ("root", "wrong", "velmora")),
                    ("unknown database", {"database": "nowhere"}, ("root", "4711", "nowhere"))):
                with self.subTest(name):
                    self.check_server_words({**self.base, **overrides}, *oracle)
        finally:
            self.server.restart_with("--lc-messages=zh_CN")

    def test_a_chinese_database_name_is_reached_from_every_encoding(self):
        """The login reaches the database in Chinese whatever the file's
        encoding: the run gets past the login to the install check. A wrong
        password there shows the server's words for the account, not an
        "unknown database"."""
        for encoding in ("utf-8", "utf-8-sig", "utf-16", "gbk"):
            with self.subTest(encoding):
                values = {**self.base, "database": RECORDS, "password": "wrong"}
                code, errors = run_with(self.installer, settings_bytes(values, encoding))
                self.assertEqual(code, 1, errors)
                self.assertIn(client_error(PORT, "root", "wrong", RECORDS), errors)
                self.assertNotIn("1049", errors)
                values["database"] = "无此库"  # "no such database": the server names it
                code, errors = run_with(self.installer, settings_bytes(
                    {**values, "password": "4711"}, encoding))
                self.assertEqual(code, 1, errors)
                self.assertIn(client_error(PORT, "root", "4711", "无此库"), errors)

    def test_the_servers_words_and_the_programs_advice_are_both_chinese(self):
        """A refusal the program adds advice to: the server's Chinese words
        (sent escaped on the latin1 session) and the program's own Chinese
        advice below them are each decoded as what they are."""
        self.server.sql("CREATE USER IF NOT EXISTS 'narrow'@'%' IDENTIFIED BY 'narrow';"
                        "GRANT SELECT ON velmora.* TO 'narrow'@'%'")
        values = {**self.base, "user": "narrow", "password": "narrow"}
        code, errors = run_with(self.installer, settings_bytes(values), {"LANG": "zh_CN.UTF-8"})
        self.assertEqual(code, 1, errors)
        words = client_error(PORT, "narrow", "narrow", "velmora",
                             "CREATE TABLE qx_install_unfinished (unfinished int PRIMARY KEY)")
        self.assertTrue(has_chinese(words), words)
        self.assertIn(words, errors)
        self.assertIn("未做任何更改。该账户需要：GRANT SELECT, CREATE, DROP ON "
                      "`velmora`.`qx_install_unfinished` TO 该账户", errors)
        self.assertNotIn("\\", errors)
        self.assertEqual(self.server.objects(), {})

    def checksums(self, database):
        tables = ", ".join(f"`{database}`.`{t}`" for t in installtest.seed.TABLES)
        return {name.split(".")[-1]: value
                for name, value in self.server.sql(f"CHECKSUM TABLE {tables} EXTENDED")}

    def test_an_install_into_a_chinese_database_stores_what_the_client_stores(self):
        """The login carries the name in utf8; the install check sets the
        session back to latin1 before the script, so the rows are the bytes
        the mariadb client stores on a latin1 connection."""
        self.server.empty()
        self.server.load_with_client()
        expected = self.checksums("velmora")
        self.server.empty()
        for encoding in ("utf-8", "gbk"):
            with self.subTest(encoding):
                for table in installtest.seed.TABLES:
                    self.server.sql(f"DROP TABLE IF EXISTS `{RECORDS}`.`{table}`")
                values = {**self.base, "database": RECORDS}
                code, errors = run_with(self.installer, settings_bytes(values, encoding))
                self.assertEqual((code, errors), (0, ""))
                self.assertEqual(self.checksums(RECORDS), expected)
                self.assertEqual(self.server.objects(), {})  # nothing went to velmora

    def test_the_programs_own_texts_follow_the_users_language(self):
        port = free_port()
        data = settings_bytes({**self.base, "port": port})
        code, chinese = run_with(self.installer, data, {"LANG": "zh_CN.UTF-8"})
        self.assertEqual(code, 1, chinese)
        self.assertTrue(chinese.startswith(f"Can't connect to MySQL server on '127.0.0.1'"),
                        chinese)  # the client's standard text stays as every client writes it
        self.assertIn(f"尝试连接：主机 127.0.0.1，端口 {port}", chinese)
        self.assertIn(f"已读取设置文件 {self.installer.path.with_suffix('.ini')}", chinese)
        for environment in ({"LANG": "C"}, {"LC_ALL": "C", "LANG": "zh_CN.UTF-8"}, {}):
            with self.subTest(environment):
                code, english = run_with(self.installer, data, environment)
                self.assertEqual(code, 1, english)
                self.assertIn(f"Tried: host 127.0.0.1, port {port}.", english)
                self.assertFalse(has_chinese(english), english)


def free_port():
    """A loopback port nobody listens on (bound, then released)."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Listener:
    """A loopback listener of the test's own that accepts connections and,
    when given bytes, sends them first (as SSH and some proxies do); or, with
    backlog_full, a listener whose queue is full, so that a connect is never
    answered. Closed with the object."""

    def __init__(self, first_bytes=None, backlog_full=False):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.peers = []
        self.first_bytes = first_bytes
        if backlog_full:
            self.sock.listen(0)
            # Linux takes backlog + 1 connections into the queue; later SYNs
            # are dropped, and a connect waits for an answer that never comes.
            for _ in range(2):
                peer = socket.socket()
                peer.setblocking(False)
                peer.connect_ex(("127.0.0.1", self.port))
                self.peers.append(peer)
            return
        self.sock.listen(8)
        self.sock.settimeout(0.5)
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        for _ in range(1200):  # bounded: ten minutes at most
            if self.stop.is_set():
                return
            try:
                peer, _ = self.sock.accept()
            except OSError:
                continue
            self.peers.append(peer)
            if self.first_bytes:
                peer.sendall(self.first_bytes)

    def close(self):
        if hasattr(self, "stop"):
            self.stop.set()
            self.thread.join(timeout=5)
        for peer in self.peers:
            peer.close()
        self.sock.close()


class ProgramCopy:
    """A copy of the program in a folder of its own, for settings files that
    name no server of the tests."""

    def __init__(self):
        self.folder = tempfile.TemporaryDirectory(prefix="qxsite-")
        self.path = Path(self.folder.name) / installtest.PROGRAM.name
        shutil.copy2(installtest.PROGRAM, self.path)

    def close(self):
        self.folder.cleanup()


def wait_listening(port):
    for _ in range(100):  # ten seconds at most
        with socket.socket() as probe:
            if probe.connect_ex(("127.0.0.1", port)) == 0:
                return
        time.sleep(0.1)
    raise AssertionError(f"nothing listens at port {port}")


class UnreachableServers(unittest.TestCase):
    """Six ways of not reaching a server: each ends with exit 1 and names the
    host and port; what answers and is not MySQL is named so."""

    def setUp(self):
        self.installer = ProgramCopy()

    def tearDown(self):
        self.installer.close()

    def run_against(self, port_line, timeout=3):
        values = {"host": "127.0.0.1", "user": "root", "password": "4711",
                  "connect-timeout": timeout}
        if port_line is not None:
            values["port"] = port_line
        return run_with(self.installer, settings_bytes(values), limit=60)

    def test_each_failure_says_where_it_tried_and_what_answered(self):
        ssh = Listener(b"SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3\r\n")
        http = Listener(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
        binary = Listener(b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc")
        silent = Listener()
        never = Listener(backlog_full=True)
        served = subprocess.Popen([sys.executable, "-m", "http.server", "--bind", "127.0.0.1",
                                   str(free_port())], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        try:
            wait_listening(int(served.args[-1]))
            nothing = free_port()
            cases = [
                ("nothing listening", nothing, "Can't connect to MySQL server on '127.0.0.1'",
                 []),
                ("a listener that never speaks", silent.port,
                 "Lost connection to MySQL server during query",
                 ["sent nothing within 3 s (connect-timeout)", "skip-name-resolve"]),
                ("an SSH server", ssh.port, "Malformed packet",
                 ["is not a MySQL server (an SSH server); it sent: "
                  "SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3"]),
                ("an HTTP answer", http.port, "Malformed packet",
                 ["is not a MySQL server (an HTTP server); it sent: HTTP/1.1 400 Bad Request"]),
                ("a service that sends bytes that are no text", binary.port, "Malformed packet",
                 ["is not a MySQL server (a service that speaks first)."]),
                ("a connect never answered", never.port,
                 "Can't connect to MySQL server on '127.0.0.1' (110)", []),
            ]
            for name, port, first_line, lines in cases:
                with self.subTest(name):
                    code, errors = self.run_against(port)
                    self.assertEqual(code, 1, errors)
                    self.assertTrue(errors.startswith(first_line), errors)
                    self.assertIn(f"Tried: host 127.0.0.1, port {port}.", errors)
                    self.assertIn(f"Settings file {self.installer.path.with_suffix('.ini')} was read.", errors)
                    for line in lines:
                        self.assertIn(line, errors)
            # An HTTP server proper waits for a request: a listener that says nothing.
            port = int(served.args[-1])
            code, errors = self.run_against(port)
            self.assertEqual(code, 1, errors)
            self.assertIn(f"Tried: host 127.0.0.1, port {port}.", errors)
            self.assertIn("sent nothing within", errors)
        finally:
            for listener in (ssh, http, binary, silent, never):
                listener.close()
            served.terminate()
            served.wait(timeout=10)

    def test_without_a_port_line_the_built_in_port_is_named(self):
        with socket.socket() as probe:
            if probe.connect_ex(("127.0.0.1", 3308)) == 0:
                self.skipTest("something listens at 127.0.0.1:3308 on this machine")
        code, errors = self.run_against(None)
        self.assertEqual(code, 1, errors)
        self.assertIn("Tried: host 127.0.0.1, port 3308 (the built-in default: the settings file "
                      "has no port= line; the mariadb client's default is 3306).", errors)


if __name__ == "__main__":
    installtest.take_argv_flags()
    unittest.main(verbosity=2)
