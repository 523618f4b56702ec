"""A loopback relay in front of a test's server, for what sits between the
program and a server at real sites (another address family, a slow name
service, a proxy that greets as an old server). Python standard library only."""

import socket
import threading
import time

RELAY_LIMIT = 120  # seconds a relay serves before it stops on its own


class Relay:
    """Relays each connection it accepts at (host, port 0) to the server at
    127.0.0.1:target. With `greeting`, a function given the server's socket,
    what it returns goes to the client in place of the server's first bytes
    (held back, or rewritten); everything after them is relayed unchanged."""

    def __init__(self, host, target, greeting=None):
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        self.listener = socket.socket(family, socket.SOCK_STREAM)
        self.listener.bind((host, 0))
        self.listener.listen(8)
        self.listener.settimeout(0.2)
        self.port = self.listener.getsockname()[1]
        self.target = target
        self.greeting = greeting
        self.ends = time.monotonic() + RELAY_LIMIT
        self.stopped = threading.Event()
        self.sockets = []
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        while not self.stopped.is_set() and time.monotonic() < self.ends:
            try:
                client, _ = self.listener.accept()
            except socket.timeout:
                continue
            upstream = socket.create_connection(("127.0.0.1", self.target), timeout=10)
            self.sockets += [client, upstream]
            for source, sink, greeting in ((client, upstream, None),
                                           (upstream, client, self.greeting)):
                threading.Thread(target=self._pump, args=(source, sink, greeting),
                                 daemon=True).start()

    def _pump(self, source, sink, greeting):
        try:
            if greeting is not None:
                source.settimeout(10.0)
                sink.sendall(greeting(source))
            source.settimeout(1.0)
            while not self.stopped.is_set() and time.monotonic() < self.ends:
                try:
                    data = source.recv(65536)
                except socket.timeout:
                    continue
                if not data:
                    break
                sink.sendall(data)
        except OSError:
            pass
        finally:
            for end in (source, sink):
                try:
                    end.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def close(self):
        self.stopped.set()
        self.thread.join(timeout=10)
        self.listener.close()
        for end in self.sockets:
            end.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
