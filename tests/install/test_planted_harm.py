#!/usr/bin/env python3
"""The harm a broken install check would do, looked at from outside (exit
codes, the tables, what the next run does), at the two places where only
such a test can see it:

- A clean-up whose `DROP TABLE qx_subsystem` the server refuses: a site's own
  table with a foreign key to the registry makes every drop of it fail, so the
  script stops there and so does its clean-up. The tables stay marked as
  unfinished: no run may end with exit 0 while `roles` is empty, and once the
  site's table is gone the next run installs.

- A script cut off from its installer by a path that fails silently, while
  the server goes on with it (it waits for a site session's lock): the marker
  may go only once that statement has ended, or the next run takes the half
  install as done; and the run ends it, or it holds the installers' lock.

- Two installers at once, one of them held in the middle of its script: a
  loopback proxy passes the first part of the script's packet and holds the
  rest, so that installer holds the installers' lock and its marker while the
  server waits for the rest of its script. A second installer started then
  must not install beside it: if it ends with exit 0, a row the site adds to
  the complete install must survive the held script's end. It fails every
  time the lock is taken out. A second installer that waits for the lock
  until the held one has finished must find the complete install under the
  lock and end with exit 0 without sending the script over it."""

import contextlib
import select
import socket
import subprocess
import threading
import time
import unittest

import installtest
from installtest import Installer, Server

NAME = "planted-harm"

LOCK_WAIT = 3  # seconds, [qxinstall] lock-wait-timeout of the second installer
# The held installer's session is idle on the server while its script's
# packet is held; a second installer must not take it for an orphan.
READ_TIMEOUT = 300
SCRIPT_SIZE = 10_000  # the setup script is the only client packet this large
PASSED_BYTES = 4096  # of the script's packet, before the proxy holds the rest
SITE_ROW = "('99', 'site role', 'added after the install', NULL, 1, NULL)"
POLL = 0.05


class ScriptHolder:
    """A loopback proxy of one connection to the server that relays both ways
    until the client sends a packet of at least SCRIPT_SIZE bytes; of that
    packet it passes PASSED_BYTES and holds everything after them until
    `let_go` (both sockets stay open). Then it relays again."""

    def __init__(self, upstream_port):
        self.upstream_port = upstream_port
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.holding = threading.Event()
        self.released = threading.Event()
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.relay, daemon=True)
        self.thread.start()

    def let_go(self):
        self.released.set()

    def close(self):
        self.released.set()
        self.stopping.set()
        self.thread.join(timeout=30)
        self.listener.close()

    def relay(self):
        self.listener.settimeout(0.2)
        client = None
        while client is None and not self.stopping.is_set():
            try:
                client, _ = self.listener.accept()
            except socket.timeout:
                continue
        if client is None:
            return
        server = socket.create_connection(("127.0.0.1", self.upstream_port), timeout=10)
        server.setblocking(True)
        stream = b""  # client bytes not yet framed
        held = b""  # client bytes kept back
        try:
            while not self.stopping.is_set():
                if self.holding.is_set() and self.released.is_set() and held:
                    server.sendall(held)
                    held = b""
                ready, _, _ = select.select([client, server], [], [], 0.2)
                if server in ready:
                    data = server.recv(65536)
                    if not data:
                        return
                    client.sendall(data)
                if client in ready:
                    data = client.recv(65536)
                    if not data:
                        return
                    if self.holding.is_set():
                        if self.released.is_set() and not held:
                            server.sendall(data)
                        else:
                            held += data
                        continue
                    stream += data
                    forward, stream, held = self.split(stream)
                    server.sendall(forward)
        except OSError:
            return
        finally:
            for end in (client, server):
                end.close()

    def split(self, stream):
        """(bytes to forward, bytes of an unfinished frame, bytes to hold)."""
        forward = b""
        while len(stream) >= 4:
            length = int.from_bytes(stream[:3], "little")
            if length >= SCRIPT_SIZE:
                self.holding.set()
                return forward + stream[:4 + PASSED_BYTES], b"", stream[4 + PASSED_BYTES:]
            if len(stream) < 4 + length:
                break
            forward += stream[:4 + length]
            stream = stream[4 + length:]
        return forward, stream, b""


class CuttingProxy:
    """A loopback proxy that relays every connection to the server both ways
    until `cut`. A cut closes the installer's side of the connections relayed
    so far and leaves the server's side open and silent, as a network path
    that fails without telling the server does: the server goes on with the
    statement it runs and holds what that session holds. Connections made
    after the cut are relayed as before."""

    def __init__(self, upstream_port):
        self.upstream_port = upstream_port
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.listener.settimeout(0.2)
        self.port = self.listener.getsockname()[1]
        self.pairs = []
        self.silent = []  # the server's side of cut connections
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.accept, daemon=True)
        self.thread.start()

    def accept(self):
        while not self.stopping.is_set():
            try:
                client, _ = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            server = socket.create_connection(("127.0.0.1", self.upstream_port), timeout=10)
            cut = threading.Event()
            with self.lock:
                self.pairs.append((client, server, cut))
            threading.Thread(target=self.relay, args=(client, server, cut), daemon=True).start()

    def relay(self, client, server, cut):
        try:
            while not self.stopping.is_set() and not cut.is_set():
                ready, _, _ = select.select([client, server], [], [], 0.2)
                for source in ready:
                    if cut.is_set():
                        return
                    data = source.recv(65536)
                    if not data:
                        return
                    (server if source is client else client).sendall(data)
        except (OSError, ValueError):
            return  # cut: the installer's side was closed under the relay

    def cut(self):
        with self.lock:
            pairs, self.pairs = self.pairs, []
            self.silent += [server for _, server, _ in pairs]
        for client, _, cut in pairs:
            cut.set()
            with contextlib.suppress(OSError):
                client.shutdown(socket.SHUT_RDWR)
            client.close()

    def close(self):
        self.stopping.set()
        self.cut()
        self.thread.join(timeout=30)
        self.listener.close()
        for server in self.silent:
            server.close()


def wait_for(condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(POLL)
    return condition()


class PlantedHarm(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The server waits for the rest of a held packet far longer than a test.
        cls.server = Server(NAME, installtest.port(10), ["--net-read-timeout=600"]).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def roles(self):
        return self.server.sql("SELECT COUNT(*) FROM roles")[0][0]

    def test_a_registry_the_clean_up_cannot_drop_keeps_the_install_marked(self):
        self.server.leave_unfinished()
        self.server.sql("CREATE TABLE site_visit (id int PRIMARY KEY, xt_no varchar(2), "
                        "FOREIGN KEY (xt_no) REFERENCES qx_subsystem (xt_no)) "
                        "ENGINE=InnoDB DEFAULT CHARSET=latin1")
        self.addCleanup(self.server.sql, "DROP TABLE IF EXISTS site_visit")
        with Installer(self.server) as installer:
            for attempt in (1, 2):
                code, errors, _ = installer.run()
                print(f"run {attempt} over a registry it may not drop: exit {code}: "
                      f"{errors.strip()[:200]}", flush=True)
                self.assertEqual(code, 1, errors)
                self.assertTrue(self.server.marked(),
                                f"run {attempt} unmarked a half install: "
                                f"{self.server.state_text()}")
                self.assertFalse(self.server.later_run_accepts(), self.server.state_text())
                self.assertNotEqual(self.server.counts().get("roles"), 6)
            self.server.sql("DROP TABLE site_visit")
            self.assertEqual(installer.run()[:2], (0, ""))
            self.assertTrue(self.server.complete(), self.server.state_text())

    def test_a_script_cut_off_while_the_server_runs_it_stays_marked_until_it_is_ended(self):
        """An installer loses its connection on a path that fails silently,
        while the server goes on with its script, which waits for a site
        session's lock on qxlist after the registry was made again. Until that
        statement is ended, how far the script gets is not known: the install
        must stay marked, so the next run installs again instead of taking the
        half install as done; and the run must end that statement, which
        would otherwise hold the installers' lock for as long as the site's
        lock lasts."""
        self.server.leave_unfinished()
        blocker = subprocess.Popen(self.server.client("-N", "-B", "--unbuffered"),
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL)
        self.addCleanup(blocker.stdout.close)
        self.addCleanup(blocker.wait, 60)
        self.addCleanup(blocker.stdin.close)
        # An open transaction that read qxlist: the script's DROP TABLE qxlist
        # waits for it, with the installer's lock-wait-timeout. The installer
        # starts once the read has answered (on a busy machine the client may
        # take longer to get there than a whole install takes).
        blocker.stdin.write(b"BEGIN; SELECT COUNT(*) FROM qxlist;\n")
        blocker.stdin.flush()
        readable, _, _ = select.select([blocker.stdout], [], [], 60)
        self.assertTrue(readable and blocker.stdout.readline().strip().isdigit(),
                        "the site's session never read qxlist")
        waiting = ("SELECT COUNT(*) FROM information_schema.processlist "
                   "WHERE state LIKE 'Waiting for table metadata lock%'")
        with Installer(self.server, lock_wait_timeout=120, read_timeout=READ_TIMEOUT) as cut_run:
            proxy = CuttingProxy(self.server.port)
            self.addCleanup(proxy.close)
            cut_run.through(proxy.port)
            run = cut_run.start()
            try:
                self.assertTrue(wait_for(lambda: run.poll() is not None or
                                         self.server.sql(waiting) != [["0"]], 60),
                                "the script never waited for the site's lock")
                self.assertIsNone(run.poll(), "the installer ended before its script waited")
                proxy.cut()
            finally:
                code, errors = installtest.headless.finish(run, installtest.RUN_LIMIT)
            print(f"installer cut off in its script: exit {code}: {errors.strip()[:200]}",
                  flush=True)
            self.assertEqual(code, 1, errors)
            self.assertTrue(self.server.marked(),
                            f"a script whose end was not known was unmarked: "
                            f"{self.server.state_text()}")
            # Its statement was ended before the run ended: no session of it is
            # left holding the installers' lock, which would hold off every
            # other installer for as long as the site's lock lasts.
            self.assertIsNone(self.server.install_lock_holder(),
                              f"the cut-off script still holds the installers' lock: "
                              f"{self.server.sessions()}")
        blocker.stdin.close()
        self.assertEqual(blocker.wait(60), 0)
        with Installer(self.server) as next_run:
            code, errors, _ = next_run.run()
            self.assertEqual((code, errors), (0, ""))
            self.assertTrue(self.server.complete(), self.server.state_text())

    def test_a_second_installer_never_installs_beside_one_held_in_its_script(self):
        self.server.leave_unfinished()
        with Installer(self.server, read_timeout=READ_TIMEOUT) as held_run, \
                Installer(self.server, lock_wait_timeout=LOCK_WAIT,
                          read_timeout=READ_TIMEOUT) as second_run:
            holder = ScriptHolder(self.server.port)
            self.addCleanup(holder.close)
            held_run.through(holder.port)
            held = held_run.start()
            try:
                self.assertTrue(wait_for(lambda: holder.holding.is_set() or
                                         held.poll() is not None, 60),
                                "the held installer never sent its script")
                self.assertIsNone(held.poll(), "the held installer ended before its script")
                self.assertTrue(self.server.marked())

                code, errors, _ = second_run.run()
                print(f"second installer while the first is held: exit {code}: "
                      f"{errors.strip()[:200]}", flush=True)
                reported_complete = code == 0
                if reported_complete:
                    # It reported the install as done: the site starts using it.
                    self.assertTrue(self.server.complete(), self.server.state_text())
                    self.server.sql(f"INSERT INTO roles VALUES {SITE_ROW}")
                else:
                    self.assertEqual(code, 1, errors)
                    self.assertTrue(self.server.marked(), self.server.state_text())
            finally:
                holder.let_go()
                held_code, held_errors = installtest.headless.finish(held, installtest.RUN_LIMIT)
            print(f"held installer after it was let go: exit {held_code}: "
                  f"{held_errors.strip()[:200]}", flush=True)
            self.assertEqual(held_code, 0, held_errors)
            if reported_complete:
                self.assertEqual(self.server.sql("SELECT COUNT(*) FROM roles WHERE roleid = '99'"),
                                 [["1"]], "an install reported as done was installed over")
            self.assertEqual(second_run.run()[:2], (0, ""))
            self.assertTrue(self.server.complete() or reported_complete,
                            self.server.state_text())

    def test_an_installer_that_waited_for_the_lock_leaves_the_finished_install_alone(self):
        self.server.leave_unfinished()
        with Installer(self.server, read_timeout=READ_TIMEOUT) as held_run, \
                Installer(self.server, read_timeout=READ_TIMEOUT) as waiting_run:
            holder = ScriptHolder(self.server.port)
            self.addCleanup(holder.close)
            recorder = ScriptHolder(self.server.port)  # passes all, notes a script
            recorder.let_go()
            self.addCleanup(recorder.close)
            held_run.through(holder.port)
            waiting_run.through(recorder.port)
            held = held_run.start()
            waiting = None
            try:
                self.assertTrue(wait_for(lambda: holder.holding.is_set() or
                                         held.poll() is not None, 60),
                                "the held installer never sent its script")
                waiting = waiting_run.start()
                self.assertTrue(wait_for(lambda: waiting.poll() is not None or self.server.sql(
                    "SELECT COUNT(*) FROM information_schema.processlist "
                    "WHERE info LIKE '%GET_LOCK(%'") != [["0"]], 60),
                    "the second installer never waited for the lock")
            finally:
                holder.let_go()
                held_code, held_errors = installtest.headless.finish(held, installtest.RUN_LIMIT)
                code, errors = (installtest.headless.finish(waiting, installtest.RUN_LIMIT)
                                if waiting else (None, ""))
            print(f"held installer: exit {held_code}; the one that waited: exit {code}: "
                  f"{errors.strip()[:200]}", flush=True)
            self.assertEqual(held_code, 0, held_errors)
            self.assertEqual((code, errors), (0, ""))
            self.assertFalse(recorder.holding.is_set(),
                             "the installer that waited sent the script over a finished install")
            self.assertTrue(self.server.complete(), self.server.state_text())


if __name__ == "__main__":
    installtest.take_argv_flags()
    unittest.main(verbosity=2)
