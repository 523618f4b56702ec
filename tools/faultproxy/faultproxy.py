"""A loopback TCP proxy between a MySQL client and server that records the
traffic and can inject one fault into the first connection it relays after
being armed: cut the connection after a given number of server bytes or after
a given client packet, hold the server's bytes back for a while at a given
offset, or go silent in the middle of the answer to a chosen client packet
(as a path that dropped its state: nothing is relayed either way, both
sockets stay open). Connections after the first are relayed untouched, so a client that
reconnects after the fault meets a healthy server. Python standard library
only; used by the fault sweep (tests/faults) and by scripts/record_corpus."""

import dataclasses
import errno
import select
import socket
import threading
import time
from typing import Callable, List, Optional, Tuple

# Longest a relay waits on a quiet connection before it checks whether the
# proxy is shutting down; bounds every loop below.
POLL_SECONDS = 0.2
MAX_FRAME = 0xFFFFFF
# Connections the system completes for the proxy before it accepts them; a
# dark path fills the queue with its own, so the next connect hangs.
LISTEN_QUEUE = 8
# Most connections a dark path opens to fill that queue (the system may
# queue one more than asked).
DARK_FILLERS = 16
# How much of each client packet's payload the packet callbacks and the
# silence_after fault see: enough for a statement's first clauses.
HEAD_BYTES = 256


@dataclasses.dataclass(frozen=True)
class Fault:
    """One fault. kind is one of:
    none          relay everything
    cut_server    close both sides once `at` bytes of the server's stream went through
    stall_server  hold the server's stream for `seconds` once `at` bytes went through
    cut_client    close both sides once client packet number `at` (from 1) went through
    silence_after once a client packet whose payload head holds `after` (in any case)
                  and whose payload is at least `min_size` bytes went through, let `at`
                  more server bytes through, then relay nothing either way for `seconds`
                  with both sockets open (a client that closes its end is not noticed,
                  as across a dead path), then close both
    dark: with silence_after, the whole path goes dark at the silence: a new
          connection hangs in its TCP handshake (the proxy accepts none and its
          listen queue is full, so the system drops the connect) until the
          silence ends
    """
    kind: str = "none"
    at: int = 0
    seconds: float = 0.0
    after: bytes = b""
    min_size: int = 0
    dark: bool = False

    def silences_after(self, head: bytes, size: int) -> bool:
        return (self.kind == "silence_after" and self.after.lower() in head.lower()
                and size >= self.min_size)

    def __str__(self):
        if self.kind == "none":
            return "no fault"
        if self.kind == "stall_server":
            return f"stall {self.seconds:g} s after server byte {self.at}"
        if self.kind == "cut_server":
            return f"cut after server byte {self.at}"
        if self.kind == "silence_after":
            return (f"silent after {self.at} bytes of the answer to {self.after!r}"
                    f"{f' (>= {self.min_size} bytes)' if self.min_size else ''}")
        return f"cut after client packet {self.at}"


def frames(stream: bytes) -> List[Tuple[int, int, bytes]]:
    """The complete frames of a MySQL byte stream: (offset, sequence id, payload)."""
    found = []
    offset = 0
    while offset + 4 <= len(stream):
        length = int.from_bytes(stream[offset:offset + 3], "little")
        if offset + 4 + length > len(stream):
            break
        found.append((offset, stream[offset + 3], stream[offset + 4:offset + 4 + length]))
        offset += 4 + length
    return found


class PacketCounter:
    """Counts the packets of a byte stream as it passes, frame by frame: a
    packet ends with a frame shorter than the largest frame."""

    def __init__(self):
        self.buffer = b""
        self.packets = 0
        self.current = b""  # the first HEAD_BYTES bytes of the packet being read
        self.size = 0  # payload bytes of the packet being read

    def feed(self, data: bytes) -> List[Tuple[int, int, bytes]]:
        """Returns (end offset within data, packet number, payload head,
        payload size) of each packet completed by data."""
        completed = []
        start_len = len(self.buffer)
        self.buffer += data
        consumed = 0
        while len(self.buffer) - consumed >= 4:
            length = int.from_bytes(self.buffer[consumed:consumed + 3], "little")
            if len(self.buffer) - consumed - 4 < length:
                break
            if len(self.current) < HEAD_BYTES:
                self.current += self.buffer[consumed + 4:consumed + 4 + min(length, HEAD_BYTES)]
            self.size += length
            consumed += 4 + length
            if length < MAX_FRAME:
                self.packets += 1
                completed.append((consumed - start_len, self.packets, self.current, self.size))
                self.current = b""
                self.size = 0
        self.buffer = self.buffer[consumed:]
        return completed


class FaultProxy:
    """Listens on 127.0.0.1 (port chosen by the system) and relays every
    connection to 127.0.0.1:upstream_port."""

    def __init__(self, upstream_port: int):
        self.upstream_port = upstream_port
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(LISTEN_QUEUE)
        self.port = self._listener.getsockname()[1]
        self._lock = threading.Lock()
        self._stopping = threading.Event()
        self._threads: List[threading.Thread] = []
        self._fault = Fault()
        self._connections = 0
        self._fault_applied = False
        self._dark = threading.Event()
        self._fillers: List[socket.socket] = []
        # (connection number, 'server' | 'client', bytes) in the order relayed.
        self.records: List[Tuple[int, str, bytes]] = []
        # Called as on_client_packet(connection, packet number, payload head,
        # payload size) after a client packet went through to the server.
        self.on_client_packet: Optional[Callable[[int, int, bytes], None]] = None
        self._acceptor = threading.Thread(target=self._accept_loop, daemon=True)
        self._acceptor.start()

    def arm(self, fault: Fault):
        """The next connection gets this fault; the record starts afresh."""
        with self._lock:
            self._fault = fault
            self._connections = 0
            self._fault_applied = False
            self.records = []

    def fault_applied(self) -> bool:
        """Whether the armed fault was reached (a cut or stall happened)."""
        with self._lock:
            return self._fault_applied

    def server_stream(self, connection: int = 0) -> bytes:
        with self._lock:
            return b"".join(d for c, side, d in self.records if c == connection and side == "server")

    def client_stream(self, connection: int = 0) -> bytes:
        with self._lock:
            return b"".join(d for c, side, d in self.records if c == connection and side == "client")

    def dark(self) -> bool:
        """Whether the path is dark now (new connections hang)."""
        return self._dark.is_set()

    def close(self):
        self._stopping.set()
        self._end_dark()
        self._listener.close()
        self._acceptor.join(timeout=5)
        for thread in self._threads:
            thread.join(timeout=5)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _go_dark(self):
        """Stops accepting and fills the listen queue: the system then drops
        every new connect's SYN, as a path that drops every packet does."""
        self._dark.set()
        for _ in range(DARK_FILLERS):
            filler = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            filler.setblocking(False)
            with self._lock:
                self._fillers.append(filler)
            if filler.connect_ex(("127.0.0.1", self.port)) not in (0, errno.EINPROGRESS):
                break
            _, writable, _ = select.select([], [filler], [], POLL_SECONDS)
            if not writable or filler.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0:
                break  # this one hangs: the queue is full

    def _end_dark(self):
        with self._lock:
            fillers, self._fillers = self._fillers, []
        for filler in fillers:
            filler.close()
        self._dark.clear()

    def _accept_loop(self):
        while not self._stopping.is_set():
            if self._dark.is_set():
                self._stopping.wait(POLL_SECONDS)
                continue
            try:
                ready, _, _ = select.select([self._listener], [], [], POLL_SECONDS)
                if not ready:
                    continue
                client, _ = self._listener.accept()
            except (OSError, ValueError):
                return
            with self._lock:
                number = self._connections
                self._connections += 1
                fault = self._fault if number == 0 else Fault()
            thread = threading.Thread(target=self._relay, args=(client, number, fault), daemon=True)
            self._threads = [t for t in self._threads if t.is_alive()] + [thread]
            thread.start()

    def _record(self, number, side, data):
        with self._lock:
            self.records.append((number, side, data))

    def _mark_applied(self):
        with self._lock:
            self._fault_applied = True

    def _relay(self, client: socket.socket, number: int, fault: Fault):
        try:
            server = socket.create_connection(("127.0.0.1", self.upstream_port), timeout=10)
        except OSError:
            client.close()
            return
        for sock in (client, server):
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            sock.setblocking(True)
        server_sent = 0
        stalled = False
        silent_at = None  # the server byte at which a silence_after fault starts
        counter = PacketCounter()
        try:
            # A cut or stall at server byte 0 happens before the greeting.
            if fault.kind == "cut_server" and fault.at == 0:
                self._mark_applied()
                return
            while not self._stopping.is_set():
                if silent_at is not None and server_sent >= silent_at:
                    if fault.dark:
                        self._go_dark()
                    self._mark_applied()
                    self._stopping.wait(fault.seconds)
                    if fault.dark:
                        self._end_dark()
                    return
                if fault.kind == "stall_server" and not stalled and server_sent == fault.at:
                    stalled = True
                    self._mark_applied()
                    if self._stopping.wait(fault.seconds):
                        return
                ready, _, _ = select.select([client, server], [], [], POLL_SECONDS)
                if server in ready:
                    data = server.recv(65536)
                    if not data:
                        return
                    limit = len(data)
                    if fault.kind in ("cut_server", "stall_server") and server_sent < fault.at:
                        limit = min(limit, fault.at - server_sent)
                    elif fault.kind == "cut_server":
                        limit = 0
                    if silent_at is not None:
                        limit = min(limit, silent_at - server_sent)
                    head, rest = data[:limit], data[limit:]
                    if head:
                        self._record(number, "server", head)
                        client.sendall(head)
                        server_sent += len(head)
                    if fault.kind == "cut_server" and server_sent >= fault.at:
                        self._mark_applied()
                        return
                    if rest and silent_at is None:
                        # The stall point lies inside this chunk: wait, then pass on the rest.
                        stalled = True
                        self._mark_applied()
                        if self._stopping.wait(fault.seconds):
                            return
                        self._record(number, "server", rest)
                        client.sendall(rest)
                        server_sent += len(rest)
                if client in ready:
                    data = client.recv(65536)
                    if not data:
                        return
                    done = counter.feed(data)
                    cut_end = None
                    if fault.kind == "cut_client":
                        cut_end = next((end for end, packet, _, _ in done if packet == fault.at),
                                       None)
                    forward = data if cut_end is None else data[:cut_end]
                    self._record(number, "client", forward)
                    server.sendall(forward)
                    callback = self.on_client_packet
                    for _, packet, head, size in done:
                        if callback is not None and (cut_end is None or packet <= fault.at):
                            callback(number, packet, head, size)
                        if silent_at is None and fault.silences_after(head, size):
                            silent_at = server_sent + fault.at
                    if cut_end is not None:
                        self._mark_applied()
                        return
        except OSError:
            return
        finally:
            for sock in (client, server):
                try:
                    sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                sock.close()


def wait_until(condition: Callable[[], bool], seconds: float) -> bool:
    """Polls condition until it holds or the time is up."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.02)
    return condition()
