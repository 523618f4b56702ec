#!/usr/bin/env python3
"""The installer on a three-node Galera cluster (scripts/cluster start): the install
on any node completes on every node byte for byte, and two installers started at
once on two nodes never leave a half install reported as done, nor a wedged node;
the one that comes second waits for the other and finds the install done; a lock
row left by a run that died is taken over, one of a run still going is waited for."""

import os
import re
import time
import unittest
from pathlib import Path

# What a node of this cluster (MariaDB 10.11, galera-4 26.4) does, which these tests
# rest on:
# - GET_LOCK is granted per node: the same name is granted on two nodes at once.
# - Two autocommit INSERTs of one key on two nodes: one succeeds, the other gets 1062
#   (a statement that lost certification is retried once, then finds the row), or
#   1213 where that retry is off; in explicit transactions the COMMIT gets 1213.
# - A MEMORY table's CREATE reaches every node, its rows do not.
# - A session holding LOCK TABLES t WRITE while another node writes to t wedges its
#   node: the applier waits "to execute in isolation", the holder "for
#   certification"; KILL does not free it, reads of t hang, and flow control soon
#   stops writes on every node; only kill -9 stops that node. Hence every client
#   call here is bounded, a node counts as wedged when a read does not answer in
#   time, and the process lists for the message are read without waiting for the
#   cluster.

import clusterlib
from clusterlib import ProgramCopy, complete, finish, seed

NODES = clusterlib.nodes(os.environ["QX_GALERA_DIR"])

# Rounds of two installers at once, bounded in count and in time; each round
# starts from an empty database.
ROUNDS = 8
ROUNDS_SECONDS = 150
# Pairs of nodes the two installers of a round use, in turn.
PAIRS = ((0, 1), (1, 2), (2, 0))
# How a run says that it waited for another installation as long as it may.
BUSY = "Another installation into database"
# Longer ago than any lease of the lock row, in seconds.
PAST_ANY_LEASE = 86400
# A session number no node of a fresh cluster has handed out.
GONE_SESSION = 4000000000


def node_identity_sql():
    """The program's own SQL for a node's identity (kNodeIdentity in
    src/install/NodeIdentity.h), so rows written here are the program's."""
    header = (Path(__file__).resolve().parents[2] / "src/install/NodeIdentity.h").read_text()
    body = header.split("kNodeIdentity =", 1)[1].split(";", 1)[0]
    return "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', body))


def first_difference(left, right):
    """Where two dumps part: the first differing line of each, or ''."""
    if left == right:
        return ""
    for number, (a, b) in enumerate(zip(left.splitlines(), right.splitlines()), 1):
        if a != b:
            return f"line {number}: {a[:160]!r} != {b[:160]!r}"
    return f"one dump ends first ({len(left)} vs {len(right)} bytes)"


def reset_cluster():
    """Empties velmora through node 1 and waits until every node sees it empty."""
    NODES[0].empty_database()
    emptied = clusterlib.wait_until(lambda: all(not node.tables() for node in NODES), 30)
    if not emptied:
        raise AssertionError("velmora not empty on every node 30 s after the drops")


def processlists():
    """What every node is doing, for a failure message (bounded per node)."""
    text = []
    for node in NODES:
        try:
            rows = node.sql("SELECT id, user, command, time, state, LEFT(info, 80) "
                            "FROM information_schema.processlist WHERE command <> 'Sleep' "
                            "OR user = 'system user'", timeout=5, causal=False)
            text.append(f"{node}:\n" + "\n".join("  " + " | ".join(row) for row in rows))
        except (clusterlib.NodeTimeout, RuntimeError) as error:
            text.append(f"{node}: {error}")
    return "\n".join(text)


class GaleraInstall(unittest.TestCase):
    def assert_complete_everywhere(self, context):
        """Every node holds the six tables with all rows, and every node's
        dump is the same bytes; returns that dump."""
        for node in NODES:
            self.assertEqual(node.row_counts(), seed.SEED_ROWS, f"{context}: rows on {node}")
        dumps = [node.dump() for node in NODES]
        for node, dump in zip(NODES[1:], dumps[1:]):
            self.assertFalse(first_difference(dumps[0], dump),
                             f"{context}: {NODES[0]} and {node} differ: "
                             f"{first_difference(dumps[0], dump)}")
        sums = [node.checksums() for node in NODES]
        self.assertEqual(len(sums[0]), len(seed.TABLES))
        for node, found in zip(NODES[1:], sums[1:]):
            self.assertEqual(found, sums[0], f"{context}: checksums of {node}")
        return dumps[0]

    def test_install_on_any_node_completes_on_every_node(self):
        dumps = {}
        for node in NODES:
            with self.subTest(installed_on=str(node)):
                reset_cluster()
                with ProgramCopy(node) as program:
                    code, errors = program.run()
                self.assertEqual(code, 0, f"install on {node}: {errors}")
                dumps[node.number] = self.assert_complete_everywhere(f"install on {node}")
        # Whichever node ran it, the install is the same bytes.
        self.assertEqual(len(dumps), len(NODES), "an install above failed")
        self.assertEqual(len(set(dumps.values())), 1,
                         [first_difference(dumps[1], dump) for dump in dumps.values()])

    def test_lock_rows_left_behind_are_taken_over_and_a_live_one_waited_for(self):
        """The installer on node 1 meets the lock row of another run: a row
        node 1 has seen for longer than the lease, one of node 1 whose session
        is gone, or one of a node that is no member of the cluster now (it
        left, or started again) is a run that died, and the install goes
        ahead; a row of a live node not seen for the lease is a run still
        going there, however long ago its node's clock says it was taken (a
        clock ahead, another time zone), and one an earlier version wrote with
        host name and port alone is judged by the lease only: the installer
        waits, then ends with nothing installed and the row left alone."""
        here, there = NODES[0], NODES[1]
        identity = node_identity_sql()
        gone_member = "00000000-0000-0000-0000-00000000dead"
        cases = (  # (what the row is, its node, taken hours ago, seen by here, installs)
            ("another node's row seen past its lease", there, 0, PAST_ANY_LEASE, True),
            ("this node's row, its session gone", here, 0, None, True),
            ("a row of a node no member now", gone_member, 0, None, True),
            ("another node's fresh row", there, 0, None, False),
            ("another node's row, its clock 16 hours ahead", there, -16, None, False),
            ("another node's row, its clock 16 hours behind", there, 16, 60, False),
            ("an earlier version's row of this node's name", "name", 0, None, False),
        )
        for name, writer, hours, seen_ago, installs in cases:
            with self.subTest(name):
                reset_cluster()
                if writer == gone_member:
                    node = here.sql(f"SELECT CONCAT(@@hostname, ':', @@port, '/1/{gone_member}')")
                elif writer == "name":
                    node = here.sql("SELECT CONCAT(@@hostname, ':', @@port)")
                else:
                    node = writer.sql(f"SELECT {identity}")
                node = node[0][0]
                # The tables as the installer makes them; their rows are what runs
                # on other nodes and older versions of the program leave.
                here.sql("CREATE TABLE qx_install_lock (name varchar(64) NOT NULL PRIMARY KEY, "
                         "node varchar(255) NOT NULL, connection_id bigint unsigned NOT NULL, "
                         "account varchar(255) NOT NULL, taken datetime NOT NULL) ENGINE=InnoDB; "
                         "CREATE TABLE qx_install_lock_seen (name varchar(64) NOT NULL, "
                         "observer varchar(255) NOT NULL, holder varchar(300) NOT NULL, "
                         "first_seen bigint NOT NULL, PRIMARY KEY (name, observer)) ENGINE=InnoDB; "
                         "INSERT INTO qx_install_lock VALUES ('velmora', "
                         f"'{node}', {GONE_SESSION}, 'root@127.0.0.1', "
                         f"NOW() - INTERVAL {hours} HOUR)")
                if seen_ago is not None:
                    here.sql("INSERT INTO qx_install_lock_seen VALUES ('velmora', "
                             f"{identity}, '{node} {GONE_SESSION}', "
                             f"UNIX_TIMESTAMP() - {seen_ago})")
                with ProgramCopy(here, lock_wait_timeout=3) as program:
                    code, errors = program.run()
                rows = here.sql("SELECT node, connection_id FROM qx_install_lock")
                if installs:
                    self.assertEqual(code, 0, errors)
                    self.assert_complete_everywhere(name)
                    self.assertEqual(rows, [], "the run's own lock row was not released")
                else:
                    self.assertEqual(code, 1, errors)
                    self.assertIn(BUSY, errors)
                    self.assertEqual([node.row_counts() for node in NODES], [{}] * len(NODES))
                    self.assertEqual(rows, [[node, str(GONE_SESSION)]])
                    # The run noted when this node first saw the row, on its clock.
                    seen = here.sql("SELECT UNIX_TIMESTAMP() - first_seen FROM "
                                    f"qx_install_lock_seen WHERE observer = {identity}")
                    self.assertLess(int(seen[0][0]), (seen_ago or 0) + 60, seen)

    def test_two_installers_on_two_nodes_at_once(self):
        copies = [ProgramCopy(node) for node in NODES]
        self.addCleanup(lambda: [copy.close() for copy in copies])
        deadline = time.monotonic() + ROUNDS_SECONDS
        rounds = []
        # Runs that ended with any error but the lock wait running out: the copy
        # that waits for the other should find the install done and exit 0.
        refused = []
        for number in range(ROUNDS):
            if number and time.monotonic() > deadline:
                break
            first, second = PAIRS[number % len(PAIRS)]
            reset_cluster()
            started = time.monotonic()
            runs = [copies[first].start(), copies[second].start()]
            results = [finish(run, max(1.0, clusterlib.PROGRAM_SECONDS -
                                       (time.monotonic() - started))) for run in runs]
            seconds = time.monotonic() - started
            summary = (f"round {number + 1}: {NODES[first]} -> {results[0]}, "
                       f"{NODES[second]} -> {results[1]} ({seconds:.1f} s)")
            rounds.append(summary)
            print(summary, flush=True)

            silent = [node for node in NODES if not node.answers()]
            ended = all(code is not None for code, _ in results)
            self.assertTrue(ended and not silent,
                            f"{summary}\nnodes not answering: {silent}\n{processlists()}")
            if 0 in (results[0][0], results[1][0]):
                for node in NODES:
                    self.assertTrue(complete(node),
                                    f"{summary}\nexit 0 on a half install: {node} holds "
                                    f"{node.row_counts()}")
            refused += [f"{summary}: {NODES[index]} refused" for index, (code, errors)
                        in zip((first, second), results)
                        if code != 0 and BUSY not in errors]
            # Whatever the pair left, a later run on the third node completes it.
            third = NODES[3 - first - second]
            code, errors = copies[third.number - 1].run()
            self.assertEqual(code, 0, f"{summary}\nlater run on {third}: {errors}")
            self.assert_complete_everywhere(f"{summary}, then a later run on {third}")
        self.assertGreaterEqual(len(rounds), len(PAIRS), "too few rounds in the time given")
        if refused:
            self.fail("a copy started beside another did not wait for it:\n" + "\n".join(refused))


def load_tests(loader, tests, pattern):
    # The single installs first: the rounds of two at once may wedge the cluster.
    suite = unittest.TestSuite()
    suite.addTest(GaleraInstall("test_install_on_any_node_completes_on_every_node"))
    suite.addTest(GaleraInstall("test_lock_rows_left_behind_are_taken_over_and_a_live_one_waited_for"))
    suite.addTest(GaleraInstall("test_two_installers_on_two_nodes_at_once"))
    return suite


if __name__ == "__main__":
    unittest.main(verbosity=2)
