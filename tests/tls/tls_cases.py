"""The TLS cases, shared by the Linux run (OpenSSL) and the wine run
(SChannel): a MariaDB that demands TLS (tests/tls/tls_sandbox) and a capture
server that records what the client sends (capture_server.py). Each test
module subclasses TlsCases with the way it runs the tests' client."""

import os
import re
import shutil
import struct
import subprocess
import time
import unittest
from pathlib import Path

from capture_server import SSL, CaptureServer

TLS_DIR = Path(os.environ["QX_TLS_DIR"])
TLS_PORT = int(os.environ["QX_TLS_PORT"])
CERTS = TLS_DIR / "certs"
ROOT_PASSWORD = os.environ.get("QX_SANDBOX_PASSWORD", "4711")
WAIT_SECONDS = 60

HINT = re.compile(r"The server offers TLS and may require it \(require_secure_transport.*"
                  r"set ssl=1, or ssl-ca=.*\[client\]", re.S)
# The login data the handshake response carries, as the capture server sees it.
LOGIN_DATA = re.compile(rb"^.{3}\x02.{32}root\x00", re.S)



class TlsCases:
    """Mixed into a unittest.TestCase; the subclass provides run_client(args)
    -> (exit code, output) and path(p) -> p as the client must see it."""

    def login_args(self, host="127.0.0.1", port=TLS_PORT, user="root", password=ROOT_PASSWORD,
                   connect_timeout=20, **tls):
        """The tests' client's arguments for one login."""
        args = [f"host={host}", f"port={port}", f"user={user}", f"password={password}",
                "database=velmora", f"connect-timeout={connect_timeout}"]
        for key, value in tls.items():
            key = key.replace("_", "-")
            if key in ("ssl-ca", "ssl-capath", "ssl-cert", "ssl-key"):
                value = self.path(value)
            args.append(f"{key}={value}")
        return args

    def login(self, **settings):
        return self.run_client(self.login_args(**settings))

    def assertLoggedIn(self, result, user="root"):
        code, output = result
        self.assertEqual(code, 0, output)
        self.assertRegex(output, r"cipher=TLS_\w+|cipher=\w+-\w+", "the server sees TLS")
        self.assertIn(f"user={user}@127.0.0.1", output)

    def assertRefused(self, result, number, pattern):
        code, output = result
        self.assertEqual(code, 1, output)
        self.assertRegex(output, rf"^error {number}: ")
        self.assertRegex(output, pattern)

    # A MariaDB with require_secure_transport=ON.

    def test_the_tls_settings_log_in_over_tls(self):
        cases = [
            ("ssl alone: encrypted, server not checked", "root", {"ssl": 1}),
            ("ssl-ca: the chain is checked", "root", {"ssl_ca": CERTS / "ca.pem"}),
            ("ssl-capath: the chain is checked", "root", {"ssl_capath": CERTS / "capath"}),
            ("ssl-verify-server-cert: the address is in the certificate", "root",
             {"ssl_ca": CERTS / "ca.pem", "ssl_verify_server_cert": 1}),
            ("an account with REQUIRE SSL", "tlsonly", {"ssl": 1}),
        ]
        for name, user, tls in cases:
            with self.subTest(name):
                self.assertLoggedIn(self.login(user=user, password=user if user != "root"
                                               else ROOT_PASSWORD, **tls), user)

    def test_a_statement_and_a_row_of_many_records_travel_whole(self):
        code, output = self.login(ssl_ca=CERTS / "ca.pem", roundtrip=3 << 20)
        self.assertEqual(code, 0, output)
        self.assertIn("roundtrip=same", output)

    def test_an_account_with_require_x509_logs_in_with_the_client_certificate(self):
        cases = [
            ("key in PKCS#8", {"ssl_cert": CERTS / "client.pem",
                               "ssl_key": CERTS / "client-key.pem"}),
            ("key in PKCS#1", {"ssl_cert": CERTS / "client.pem",
                               "ssl_key": CERTS / "client-key-pkcs1.pem"}),
            ("no ssl-key: the key from the certificate's file",
             {"ssl_cert": CERTS / "client-with-key.pem"}),
        ]
        for name, tls in cases:
            with self.subTest(name):
                self.assertLoggedIn(self.login(user="x509", password="x509",
                                               ssl_ca=CERTS / "ca.pem", **tls), "x509")

    def test_a_login_without_tls_is_denied_with_the_settings_that_turn_it_on(self):
        for user, password in (("root", ROOT_PASSWORD), ("tlsonly", "tlsonly")):
            with self.subTest(user):
                self.assertRefused(self.login(user=user, password=password), 1045,
                                   rf"Access denied for user '{user}'@'127\.0\.0\.1'")
                self.assertRegex(self.login(user=user, password=password)[1], HINT)

    def test_refusals_over_tls_carry_no_tls_hint(self):
        code, output = self.login(user="x509", password="x509", ssl_ca=CERTS / "ca.pem")
        self.assertRefused((code, output), 1045, r"Access denied for user 'x509'")
        self.assertNotRegex(output, HINT)
        # The account requires a client certificate (REQUIRE X509): where it goes.
        self.assertIn("if the account requires one (REQUIRE X509, SUBJECT or ISSUER), name the "
                      "certificate in ssl-cert= and its key in ssl-key=", output)

    def test_unusable_certificate_files_are_refused_by_name(self):
        cases = [
            ("missing CA file", {"ssl_ca": CERTS / "no-such-ca.pem"},
             r"ssl-ca .*no-such-ca\.pem.*cannot be read"),
            ("a key that belongs to another certificate",
             {"ssl_cert": CERTS / "client.pem", "ssl_key": CERTS / "server-key.pem"},
             r"ssl-key '.*server-key\.pem' does not belong to the certificate in ssl-cert "
             r"'.*client\.pem'"),
            ("ssl-key without ssl-cert", {"ssl_key": CERTS / "client-key.pem"},
             r"ssl-key is set without ssl-cert"),
            ("missing certificate file",
             {"ssl_cert": CERTS / "no-such-client.pem", "ssl_key": CERTS / "client-key.pem"},
             r"ssl-cert '.*no-such-client\.pem' cannot be read"),
            ("a certificate file without a certificate",
             {"ssl_cert": CERTS / "client-key.pem", "ssl_key": CERTS / "client-key.pem"},
             r"ssl-cert '.*client-key\.pem' cannot be read"),
            ("missing key file",
             {"ssl_cert": CERTS / "client.pem", "ssl_key": CERTS / "no-such-key.pem"},
             r"ssl-key '.*no-such-key\.pem' cannot be read"),
            ("no ssl-key and no key in the certificate's file",
             {"ssl_cert": CERTS / "client.pem"}, r"ssl-key '.*client\.pem' cannot be read"),
            ("a key protected by a pass phrase",
             {"ssl_cert": CERTS / "client.pem", "ssl_key": CERTS / "client-key-encrypted.pem"},
             r"ssl-key '.*client-key-encrypted\.pem' cannot be read \(a key protected by a "
             r"pass phrase cannot be used\)"),
        ]
        for name, tls, pattern in cases:
            with self.subTest(name):
                result = self.login(user="x509", password="x509",
                                    **{"ssl_ca": CERTS / "ca.pem", **tls})
                self.assertRefused(result, 2026, pattern)
                self.assertRegex(result[1], r"no login data was sent")

    # The installer itself, with the options in [client] of its settings file.

    def tls_sql(self, statements):
        result = subprocess.run(
            [Path(os.environ["QX_SOURCE_DIR"]) / "scripts/sandbox", "sql", TLS_DIR, "velmora",
             "-N", "-B", "-e", statements],
            capture_output=True, text=True, timeout=WAIT_SECONDS, check=True)
        return result.stdout.split()

    def install_with(self, ca_file, copies=(), **tls):
        """Runs the installer against the TLS server with ssl-ca naming a copy of
        ca_file beside the settings file, by a relative path (and the files of
        copies copied beside it too); returns (exit code, error text) and the
        row count of qxroles afterwards (or None)."""
        self.tls_sql("DROP TABLE IF EXISTS qx_right, qx_rolessubsys, qx_subsystem, qxlist, "
                     "qxroles, roles")
        self.addCleanup(self.tls_sql, "DROP TABLE IF EXISTS qx_right, qx_rolessubsys, "
                        "qx_subsystem, qxlist, qxroles, roles")
        with self.program_copy() as program:
            shutil.copy(ca_file, program.folder / "server-ca.pem")
            for copy in copies:
                shutil.copy(copy, program.folder / copy.name)
            program.write_settings(port=TLS_PORT, ssl_ca="server-ca.pem", **tls)
            result = self.run_program(program)
        present = self.tls_sql("SHOW TABLES LIKE 'qxroles'")
        return result, (int(self.tls_sql("SELECT COUNT(*) FROM qxroles")[0]) if present else None)

    def test_the_installer_installs_over_tls_with_its_settings_file(self):
        (code, errors), roles = self.install_with(CERTS / "ca.pem", ssl_verify_server_cert=1)
        self.assertEqual((code, errors), (0, ""))
        self.assertEqual(roles, 132)

    def test_the_installer_logs_in_with_the_client_certificate_of_its_settings_file(self):
        (code, errors), roles = self.install_with(
            CERTS / "ca.pem", copies=(CERTS / "client.pem", CERTS / "client-key-pkcs1.pem"),
            user="x509", password="x509", ssl_cert="client.pem", ssl_key="client-key-pkcs1.pem")
        self.assertEqual((code, errors), (0, ""))
        self.assertEqual(roles, 132)

    def test_the_installer_refuses_a_server_its_ca_did_not_sign(self):
        (code, errors), roles = self.install_with(CERTS / "other-ca.pem")
        self.assertEqual(code, 1)
        self.assertRegex(errors, r"SSL connection error: The server's certificate is not trusted")
        self.assertIsNone(roles)

    # The capture server: what the client sends when it refuses.

    def capture(self, offer_tls=True, host="127.0.0.1", silent_after_request=False, **tls):
        with CaptureServer(CERTS / "server.pem", CERTS / "server-key.pem", offer_tls,
                           silent_after_request) as server:
            result = self.login(host=host, port=server.port, **tls)
        return result, server

    def assertSslRequest(self, clear):
        """The bytes are the SSL request: sequence id 1, the SSL capability, no
        user name."""
        self.assertEqual(len(clear), 36, clear)
        self.assertEqual(clear[:4], bytes([32, 0, 0, 1]))
        self.assertTrue(struct.unpack("<I", clear[4:8])[0] & SSL)
        self.assertEqual(clear[8:], struct.pack("<I", 1 << 30) + bytes([8]) + bytes(23))

    def test_the_login_travels_only_inside_tls(self):
        result, server = self.capture(ssl_ca=CERTS / "ca.pem", ssl_verify_server_cert=1)
        self.assertRefused(result, 1045, r"capture server: no logins")
        self.assertSslRequest(server.clear)
        self.assertRegex(server.protected, LOGIN_DATA, "the capture sees what a server sees")

    def test_a_server_that_fails_the_checks_gets_no_login_data(self):
        cases = [
            ("another CA signed it", {"ssl_ca": CERTS / "other-ca.pem"}, "127.0.0.1",
             r"certificate is not trusted"),
            ("made out to another name", {"ssl_ca": CERTS / "ca.pem", "ssl_verify_server_cert": 1},
             "localhost", r"certificate is not made out to 'localhost'"),
            ("no CA given: the system's roots do not know it", {"ssl_verify_server_cert": 1},
             "127.0.0.1", r"certificate is not trusted"),
        ]
        for name, tls, host, pattern in cases:
            with self.subTest(name):
                result, server = self.capture(host=host, **tls)
                self.assertRefused(result, 2026, pattern)
                self.assertRegex(result[1], r"no login data was sent")
                self.assertSslRequest(server.clear)
                self.assertEqual(server.protected, b"")

    def test_a_server_silent_in_the_tls_handshake_ends_the_login_at_connect_timeout(self):
        started = time.monotonic()
        result, server = self.capture(silent_after_request=True, ssl=1, connect_timeout=2)
        self.assertRefused(result, 2013, r"Lost connection to MySQL server during query")
        self.assertLess(time.monotonic() - started, 15)
        # The SSL request and then only the start of TLS, never a handshake
        # response in the clear (its header would carry sequence id 2).
        self.assertSslRequest(server.clear[:36])
        self.assertEqual(server.clear[36:37], b"\x16", "a TLS handshake record follows")

    def test_a_server_without_tls_gets_nothing(self):
        result, server = self.capture(offer_tls=False, ssl=1)
        self.assertRefused(result, 2026, r"the server does not offer TLS")
        self.assertEqual(server.clear, b"")


def completed(args, env=None, timeout=WAIT_SECONDS):
    result = subprocess.run(args, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                            timeout=timeout, check=False)
    return result.returncode, result.stdout.decode("utf-8", "replace") + \
        result.stderr.decode("utf-8", "replace")
