#!/usr/bin/env python3
"""A MySQL 8.0 login front for the tests: it greets like MySQL 8.0.36 with
caching_sha2_password, runs that method's login itself (the fast path from its
cache, the full path with its RSA key, the public-key request, a method switch
for clients that answer with another method), then logs in to a real MariaDB
and relays the rest of the connection byte for byte.

    mysql8_front.py --port P --backend-port B --backend-password PW
                    --account USER:PASSWORD [...] --public-key-out FILE --log FILE
                    [--greeting-method mysql_native_password]

It prints "ready" on standard output once it listens (127.0.0.1 only) and runs
until it is terminated. Every login is logged as one JSON line: the user, the
path taken (fast, full), whether the key was asked for, whether the password
came in clear, and the outcome. Python standard library plus python3-cryptography.
"""

import argparse
import hashlib
import json
import os
import secrets
import signal
import socket
import struct
import sys
import threading

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa

SERVER_VERSION = b"8.0.36"
CACHING_SHA2 = b"caching_sha2_password"
NATIVE = b"mysql_native_password"

CLIENT_CONNECT_WITH_DB = 0x00000008
CLIENT_COMPRESS = 0x00000020
CLIENT_PROTOCOL_41 = 0x00000200
CLIENT_SSL = 0x00000800
CLIENT_SECURE_CONNECTION = 0x00008000
CLIENT_PLUGIN_AUTH = 0x00080000
CLIENT_CONNECT_ATTRS = 0x00100000
CLIENT_PLUGIN_AUTH_LENENC = 0x00200000
# What MySQL 8.0.36 offers without TLS (no SSL bit), before it is cut down to
# what the MariaDB behind the front can also do.
MYSQL8_CAPABILITIES = 0xDFFFFFFF & ~CLIENT_SSL & ~CLIENT_COMPRESS
UTF8MB4_0900_AI_CI = 255
UTF8MB4_GENERAL_CI = 45

# Longest wait on a client or the backend during a login; the relay waits longer.
LOGIN_TIMEOUT = 30
RELAY_IDLE_TIMEOUT = 600


class Closed(Exception):
    pass


class Packets:
    """MySQL packets over a socket, keeping the sequence id of the exchange."""

    def __init__(self, sock):
        self.sock = sock
        self.sequence = 0

    def _read_exactly(self, count):
        data = b""
        while len(data) < count:
            chunk = self.sock.recv(count - len(data))
            if not chunk:
                raise Closed()
            data += chunk
        return data

    def read(self):
        header = self._read_exactly(4)
        length = header[0] | header[1] << 8 | header[2] << 16
        if header[3] != self.sequence:
            raise Closed(f"sequence id {header[3]}, expected {self.sequence}")
        self.sequence = (header[3] + 1) & 0xFF
        return self._read_exactly(length)

    def write(self, payload):
        self.sock.sendall(struct.pack("<I", len(payload))[:3] + bytes([self.sequence]) + payload)
        self.sequence = (self.sequence + 1) & 0xFF


def nonce():
    """20 random bytes as MySQL makes them: 7-bit, no NUL and no '$'."""
    out = bytearray(secrets.token_bytes(20))
    for i, byte in enumerate(out):
        byte &= 0x7F
        out[i] = byte + 1 if byte in (0, ord("$")) else byte
    return bytes(out)


def xor(data, mask):
    return bytes(b ^ mask[i % len(mask)] for i, b in enumerate(data))


def sha1(*parts):
    return hashlib.sha1(b"".join(parts)).digest()


def sha256(*parts):
    return hashlib.sha256(b"".join(parts)).digest()


def native_scramble(challenge, password):
    if not password:
        return b""
    stage1 = sha1(password)
    return xor(stage1, sha1(challenge[:20], sha1(stage1)))


def error_packet(code, state, message):
    return b"\xff" + struct.pack("<H", code) + b"#" + state + message


def ok_packet():
    return b"\x00\x00\x00\x02\x00\x00\x00"


def read_lenenc(data, pos):
    first = data[pos]
    if first < 0xFB:
        return first, pos + 1
    width = {0xFC: 2, 0xFD: 3, 0xFE: 8}[first]
    return int.from_bytes(data[pos + 1:pos + 1 + width], "little"), pos + 1 + width


def read_nul(data, pos):
    end = data.index(b"\0", pos)
    return data[pos:end], end + 1


class HandshakeResponse:
    """The client's handshake response 4.1."""

    def __init__(self, payload):
        self.capabilities, self.max_packet, self.charset = struct.unpack_from("<IIB", payload, 0)
        pos = 32
        self.user, pos = read_nul(payload, pos)
        if self.capabilities & CLIENT_PLUGIN_AUTH_LENENC:
            length, pos = read_lenenc(payload, pos)
        else:
            length, pos = payload[pos], pos + 1
        self.auth = payload[pos:pos + length]
        pos += length
        self.database = b""
        if self.capabilities & CLIENT_CONNECT_WITH_DB and pos < len(payload):
            self.database, pos = read_nul(payload, pos)
        self.method = b""
        if self.capabilities & CLIENT_PLUGIN_AUTH and pos < len(payload):
            self.method, pos = read_nul(payload, pos)


class Front:
    def __init__(self, args):
        self.args = args
        self.accounts = {}
        for account in args.account:
            user, _, password = account.partition(":")
            self.accounts[user.encode()] = password.encode()
        # The server's cache: SHA256(SHA256(password)) of each account that
        # completed a full login since the front started.
        self.cache = {}
        self.lock = threading.Lock()
        self.key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        self.public_pem = self.key.public_key().public_bytes(
            serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo)
        with open(args.public_key_out, "wb") as out:
            out.write(self.public_pem)

    def log(self, entry):
        with self.lock, open(self.args.log, "a", encoding="utf-8") as out:
            out.write(json.dumps(entry) + "\n")

    # -- the backend ---------------------------------------------------------

    def backend_greeting(self):
        sock = socket.create_connection(("127.0.0.1", self.args.backend_port), LOGIN_TIMEOUT)
        packets = Packets(sock)
        greeting = packets.read()
        if greeting[:1] == b"\xff":
            raise Closed("backend refused: " + greeting[3:].decode(errors="replace"))
        pos = greeting.index(b"\0", 1) + 1 + 4
        challenge = greeting[pos:pos + 8]
        pos += 9
        low, = struct.unpack_from("<H", greeting, pos)
        high, = struct.unpack_from("<H", greeting, pos + 5)
        pos += 2 + 1 + 2 + 2 + 1 + 10
        challenge += greeting[pos:pos + 12]
        return sock, packets, low | high << 16, challenge

    def backend_login(self, backend, client_response):
        """Logs in to MariaDB with the client's options; returns None or the
        backend's error packet."""
        sock, packets, capabilities, challenge = backend
        flags = (client_response.capabilities & capabilities
                 & ~(CLIENT_SSL | CLIENT_COMPRESS | CLIENT_CONNECT_ATTRS | CLIENT_CONNECT_WITH_DB))
        flags |= CLIENT_PROTOCOL_41 | CLIENT_SECURE_CONNECTION | CLIENT_PLUGIN_AUTH
        if client_response.database:
            flags |= CLIENT_CONNECT_WITH_DB
        charset = client_response.charset
        if charset == UTF8MB4_0900_AI_CI:  # MariaDB 10.11 has no such collation
            charset = UTF8MB4_GENERAL_CI
        password = self.args.backend_password.encode()
        answer = native_scramble(challenge, password)
        payload = (struct.pack("<IIB", flags & ~CLIENT_PLUGIN_AUTH_LENENC, client_response.max_packet,
                               charset) + b"\0" * 23 + self.args.backend_user.encode() + b"\0"
                   + bytes([len(answer)]) + answer)
        if client_response.database:
            payload += client_response.database + b"\0"
        payload += NATIVE + b"\0"
        packets.write(payload)
        reply = packets.read()
        if reply[:1] == b"\xfe" and len(reply) > 1:
            method, pos = read_nul(reply, 1)
            if method != NATIVE:
                raise Closed(f"backend asks for {method!r}")
            packets.write(native_scramble(reply[pos:pos + 20], password))
            reply = packets.read()
        if reply[:1] == b"\x00":
            return None
        if reply[:1] == b"\xff":
            return reply
        raise Closed("backend login answered " + reply[:1].hex())

    # -- the client ----------------------------------------------------------

    def greeting(self, capabilities, challenge, method):
        return (b"\x0a" + SERVER_VERSION + b"\0" + struct.pack("<I", threading.get_ident() & 0xFFFF)
                + challenge[:8] + b"\0" + struct.pack("<H", capabilities & 0xFFFF)
                + bytes([UTF8MB4_0900_AI_CI]) + struct.pack("<H", 0x0002)
                + struct.pack("<H", capabilities >> 16) + bytes([21]) + b"\0" * 10
                + challenge[8:] + b"\0" + method + b"\0")

    def caching_sha2_login(self, client, user, scramble, challenge, entry):
        """Returns True when the client proved the account's password."""
        password = self.accounts.get(user)
        if password is None:
            return False
        if not scramble:
            return not password
        with self.lock:
            cached = self.cache.get(user)
        if cached is not None:
            stage1 = xor(scramble, sha256(cached, challenge))
            if sha256(stage1) != cached:
                return False
            entry["path"] = "fast"
            client.write(b"\x01\x03")
            return True
        entry["path"] = "full"
        client.write(b"\x01\x04")
        answer = client.read()
        if answer == b"\x02":
            entry["key_requested"] = True
            client.write(b"\x01" + self.public_pem)
            answer = client.read()
        if password and password in answer:
            # Only TLS may carry the password as it stands; this front has none.
            entry["password_in_clear"] = True
            return False
        try:
            plain = self.key.decrypt(answer, padding.OAEP(
                mgf=padding.MGF1(algorithm=hashes.SHA1()), algorithm=hashes.SHA1(), label=None))
        except ValueError:
            return False
        if xor(plain, challenge) != password + b"\0":
            return False
        with self.lock:
            self.cache[user] = sha256(sha256(password))
        return True

    def serve(self, sock):
        entry = {"user": None, "path": None, "key_requested": False, "password_in_clear": False,
                 "result": None}
        backend = None
        try:
            sock.settimeout(LOGIN_TIMEOUT)
            backend = self.backend_greeting()
            backend[0].settimeout(LOGIN_TIMEOUT)
            capabilities = (MYSQL8_CAPABILITIES & backend[2]) | 1  # CLIENT_LONG_PASSWORD: a MySQL server
            client = Packets(sock)
            challenge = nonce()
            method = self.args.greeting_method.encode()
            client.write(self.greeting(capabilities, challenge, method))
            response = HandshakeResponse(client.read())
            if response.capabilities & CLIENT_SSL:
                raise Closed("the client asks for TLS, which this front does not offer")
            entry["user"] = response.user.decode(errors="replace")
            entry["client_method"] = response.method.decode(errors="replace")
            scramble = response.auth
            if response.method != CACHING_SHA2 or method != CACHING_SHA2:
                # The account's method is caching_sha2_password: switch to it with a new nonce.
                entry["switched"] = True
                challenge = nonce()
                client.write(b"\xfe" + CACHING_SHA2 + b"\0" + challenge + b"\0")
                scramble = client.read()
            if not self.caching_sha2_login(client, response.user, scramble, challenge, entry):
                entry["result"] = "denied"
                client.write(error_packet(
                    1045, b"28000", b"Access denied for user '" + response.user
                    + b"'@'localhost' (using password: " + (b"YES" if scramble else b"NO") + b")"))
                return
            failure = self.backend_login(backend, response)
            if failure is not None:
                entry["result"] = "backend-refused"
                client.write(failure)
                return
            entry["result"] = "ok"
            client.write(ok_packet())
            self.log(entry)
            entry = None
            self.relay(sock, backend[0])
        except (Closed, OSError, ValueError, IndexError, struct.error) as error:
            if entry is not None and entry["result"] is None:
                entry["result"] = "client-left" if isinstance(error, Closed) else "broken"
                entry["detail"] = str(error)
        finally:
            if entry is not None:
                self.log(entry)
            if backend is not None:
                backend[0].close()
            sock.close()

    def relay(self, client, backend):
        """Splices the two streams: from here on both sides count sequence ids
        from each command, so the bytes pass unchanged."""
        client.settimeout(RELAY_IDLE_TIMEOUT)
        backend.settimeout(RELAY_IDLE_TIMEOUT)

        def pump(source, target):
            try:
                while True:
                    data = source.recv(65536)
                    if not data:
                        break
                    target.sendall(data)
            except OSError:
                pass
            finally:
                for end in (source, target):
                    try:
                        end.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass

        upstream = threading.Thread(target=pump, args=(client, backend), daemon=True)
        upstream.start()
        pump(backend, client)
        upstream.join(RELAY_IDLE_TIMEOUT)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--host", default="127.0.0.1", help="a loopback address to listen on")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--backend-port", type=int, required=True)
    parser.add_argument("--backend-user", default="root")
    parser.add_argument("--backend-password", required=True)
    parser.add_argument("--account", action="append", required=True, help="USER:PASSWORD")
    parser.add_argument("--public-key-out", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--greeting-method", default=CACHING_SHA2.decode(),
                        choices=[CACHING_SHA2.decode(), NATIVE.decode()])
    args = parser.parse_args()

    front = Front(args)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if not args.host.startswith("127."):
        parser.error("--host must be a loopback address")
    listener.bind((args.host, args.port))
    listener.listen(16)
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    print("ready", flush=True)
    while True:
        sock, _ = listener.accept()
        threading.Thread(target=front.serve, args=(sock,), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
