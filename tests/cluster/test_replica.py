#!/usr/bin/env python3
"""The installer on a primary with one replica (scripts/cluster start-replica): what
the install does on the primary reaches the replica byte for byte, through the
primary's binary log, and the replica keeps replicating."""

import contextlib
import os
import unittest

import clusterlib
from clusterlib import ProgramCopy, seed

PRIMARY, REPLICA = clusterlib.nodes(os.environ["QX_REPLICA_DIR"])


def caught_up():
    """Waits, bounded, until the replica has applied all the primary wrote."""
    position = PRIMARY.sql("SELECT @@gtid_binlog_pos")[0][0]
    waited = REPLICA.sql(f"SELECT MASTER_GTID_WAIT('{position}', 30)", timeout=40)[0][0]
    if waited != "0":
        raise AssertionError(f"replica did not reach {position} within 30 s:\n{replica_status()}")


def replica_status():
    """The replica's threads and last errors, by column name."""
    result = REPLICA.sql("SHOW ALL SLAVES STATUS", database="mysql", header=True)
    return dict(zip(result[0], result[1])) if len(result) > 1 else {}


# Each starting point prepares the primary's database before the run and yields
# what the replica must answer afterwards beyond the complete install:
# (query, rows) pairs.


@contextlib.contextmanager
def empty():
    PRIMARY.empty_database()
    yield ()


def install_afresh():
    """An empty database on the primary, then an install there: what a case
    then changes starts from the complete tables."""
    PRIMARY.empty_database()
    with ProgramCopy(PRIMARY) as program:
        code, errors = program.run()
    if code != 0:
        raise AssertionError(f"preparing install failed: {errors}")


@contextlib.contextmanager
def half_install_left():
    """The registry and a later table missing: the run installs again over
    the tables that are there."""
    install_afresh()
    PRIMARY.sql("DROP TABLE qx_subsystem; DROP TABLE qxroles; DELETE FROM qxlist WHERE xt_no = '01'")
    yield ()


@contextlib.contextmanager
def installed_and_changed():
    """Installed tables with a row the site changed: the run leaves them so,
    on both servers."""
    install_afresh()
    PRIMARY.sql("UPDATE qx_subsystem SET xt_memo = 'kept' WHERE xt_no = '01'")
    yield (("SELECT xt_memo FROM qx_subsystem WHERE xt_no = '01'", [["kept"]]),)


CASES = (
    ("empty database", empty),
    ("half install left", half_install_left),
    ("installed and changed", installed_and_changed),
)


class ReplicaInstall(unittest.TestCase):
    def test_install_on_primary_reaches_replica(self):
        for name, prepare in CASES:
            with self.subTest(name):
                with prepare() as expected, ProgramCopy(PRIMARY) as program:
                    code, errors = program.run()
                self.assertEqual(code, 0, errors)
                caught_up()
                self.assertEqual(PRIMARY.row_counts(), seed.SEED_ROWS)
                self.assertEqual(REPLICA.row_counts(), seed.SEED_ROWS)
                self.assertEqual(REPLICA.checksums(), PRIMARY.checksums())
                primary_dump, replica_dump = PRIMARY.dump(), REPLICA.dump()
                self.assertTrue(primary_dump == replica_dump,
                                f"dumps differ: {len(primary_dump)} vs {len(replica_dump)} bytes")
                status = replica_status()
                self.assertEqual((status.get("Slave_IO_Running"), status.get("Slave_SQL_Running"),
                                  status.get("Last_Errno")), ("Yes", "Yes", "0"), status)
                for query, rows in expected:
                    self.assertEqual(REPLICA.sql(query), rows, query)

    def test_the_replica_is_not_installed_into(self):
        """root may write despite read_only: pointed at the replica (as a
        balancer may send it), the program names the replica and changes
        nothing on either server; replication goes on."""
        PRIMARY.empty_database()
        caught_up()
        with ProgramCopy(REPLICA) as program:
            code, errors = program.run()
        self.assertEqual(code, 1, errors)
        for line in (f"The server 127.0.0.1:{REPLICA.settings['port']} is read-only "
                     "(read_only is on): it is a replica, or a balancer in between reached one.",
                     "Write the primary server's address in host=",
                     "install-on-read-only=1 in the [qxinstall] group"):
            self.assertIn(line, errors)
        self.assertNotIn("ENGINE=InnoDB", errors)
        self.assertEqual(REPLICA.row_counts(), {})
        self.assertEqual(PRIMARY.row_counts(), {})
        with ProgramCopy(PRIMARY) as program:
            code, errors = program.run()
        self.assertEqual(code, 0, errors)
        caught_up()
        self.assertEqual(REPLICA.checksums(), PRIMARY.checksums())
        status = replica_status()
        self.assertEqual((status.get("Slave_SQL_Running"), status.get("Last_Errno")),
                         ("Yes", "0"), status)


if __name__ == "__main__":
    unittest.main(verbosity=2)
