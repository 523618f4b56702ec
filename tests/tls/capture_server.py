"""A one-connection MySQL server stand-in that records what a client sends.

It greets like MariaDB 10.11 (offering TLS or not), reads the client's SSL
request in the clear, then plays the TLS server with the certificate it is
given and records every byte the client sends through TLS, decrypted. The
login ends with an error packet; no SQL is ever answered. Because it holds
the server's key, it sees the login data a real server would see: a client
that refuses the server's certificate leaves its record empty.
Python standard library only."""

import socket
import ssl
import struct
import threading

# Capability bits of the greeting.
CONNECT_WITH_DB = 0x00000008
PROTOCOL_41 = 0x00000200
SSL = 0x00000800
SECURE_CONNECTION = 0x00008000
MULTI_STATEMENTS = 0x00010000
MULTI_RESULTS = 0x00020000
PLUGIN_AUTH = 0x00080000

# Longest wait for the client at any step; the tests' bound on this server.
WAIT_SECONDS = 20


def packet(sequence_id, payload):
    return struct.pack("<I", len(payload))[:3] + bytes([sequence_id]) + payload


def greeting(offer_tls):
    capabilities = (CONNECT_WITH_DB | PROTOCOL_41 | SECURE_CONNECTION | MULTI_STATEMENTS
                    | MULTI_RESULTS | PLUGIN_AUTH | (SSL if offer_tls else 0))
    challenge = b"abcdefghijklmnopqrst"
    return (b"\x0a" + b"10.11.99-capture\x00" + struct.pack("<I", 7) + challenge[:8] + b"\x00"
            + struct.pack("<H", capabilities & 0xFFFF) + b"\x08" + struct.pack("<H", 2)
            + struct.pack("<H", capabilities >> 16) + bytes([21]) + bytes(10)
            + challenge[8:] + b"\x00" + b"mysql_native_password\x00")


def read_exactly(connection, count):
    data = b""
    while len(data) < count:
        chunk = connection.recv(count - len(data))
        if not chunk:
            break
        data += chunk
    return data


class CaptureServer:
    """Listens on a free loopback port; `run()` in a thread serves one client.
    After `join()`: `clear` holds the bytes received before TLS (the SSL
    request, or whatever a client sent without one), `protected` the bytes
    received through TLS, `tls_error` why TLS did not come up (or None)."""

    def __init__(self, certificate, key, offer_tls=True, silent_after_request=False):
        self.offer_tls = offer_tls
        self.silent_after_request = silent_after_request
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(certificate, key)
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.clear = b""
        self.protected = b""
        self.tls_error = None
        self._thread = threading.Thread(target=self._serve, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self.join()
        self.listener.close()

    def join(self):
        self._thread.join(timeout=WAIT_SECONDS * 3)
        if self._thread.is_alive():
            raise AssertionError("capture server still serving")

    def _serve(self):
        self.listener.settimeout(WAIT_SECONDS)
        try:
            connection, _ = self.listener.accept()
        except OSError:
            return
        with connection:
            connection.settimeout(WAIT_SECONDS)
            try:
                self._converse(connection)
            except OSError as error:
                self.tls_error = self.tls_error or str(error)

    def _converse(self, connection):
        connection.sendall(packet(0, greeting(self.offer_tls)))
        if not self.offer_tls:
            # A client that wants TLS must close without sending anything.
            while chunk := connection.recv(4096):
                self.clear += chunk
            return
        self.clear = read_exactly(connection, 4 + 32)
        if self.silent_after_request:
            # Never answers the TLS handshake; records what comes until the
            # client gives up and closes.
            while chunk := connection.recv(4096):
                self.clear += chunk
            return
        try:
            protected = self.context.wrap_socket(connection, server_side=True)
        except (ssl.SSLError, OSError) as error:
            self.tls_error = str(error)
            return
        with protected:
            self._record(protected)

    def _record(self, protected):
        try:
            header = read_exactly(protected, 4)
            self.protected = header
            if len(header) == 4:
                length = int.from_bytes(header[:3], "little")
                self.protected += read_exactly(protected, length)
                error = b"\xff" + struct.pack("<H", 1045) + b"#28000" + b"capture server: no logins"
                protected.sendall(packet(header[3] + 1, error))
        except (ssl.SSLError, OSError) as error:
            self.tls_error = str(error)
