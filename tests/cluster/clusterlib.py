"""Helpers for the installer's tests on a Galera cluster and on a primary with a
replica started by scripts/cluster: bounded client calls on one node, ordered dumps
through the Debian client tools, and copies of the program aimed at one node.
Python standard library only."""

import configparser
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import headless  # noqa: E402
import seed  # noqa: E402  (the six tables and their row counts, from the setup script)
from headless import finish  # noqa: E402,F401  (the tests wait for runs they started)

PROGRAM = Path(os.environ["QX_PROGRAM"])

# Longest a single client statement may take; a node that does not answer in
# this time counts as wedged.
QUERY_SECONDS = 20
# Longest one installer run may take before the test ends it.
PROGRAM_SECONDS = 90


class NodeTimeout(AssertionError):
    """A node did not answer a client call in time."""


class Node:
    """One server of a cluster or replica set, reached as root over its socket."""

    def __init__(self, folder, number):
        self.folder = Path(folder)
        self.number = number
        self.socket = self.folder / f"node{number}" / "mysqld.sock"
        parser = configparser.ConfigParser()
        parser.read(self.folder / f"node{number}" / "client.ini")
        self.settings = dict(parser["client"])
        self.galera = "wsrep-on=ON" in (self.folder / f"node{number}" / "my.cnf").read_text()

    def __repr__(self):
        return f"node {self.number} (port {self.settings['port']})"

    def _client(self, program, args, timeout):
        command = [program, "--no-defaults", "--protocol=socket", f"--socket={self.socket}",
                   "-uroot", "--default-character-set=latin1", *args]
        try:
            return subprocess.run(command, capture_output=True, timeout=timeout, check=False)
        except subprocess.TimeoutExpired as expired:
            raise NodeTimeout(f"{self}: no answer within {timeout} s to {args}") from expired

    def sql(self, statements, database="velmora", timeout=QUERY_SECONDS, header=False,
            causal=True):
        """Runs statements; returns rows of text (the column names first with
        header). A causal read on a Galera node first waits until the node has
        applied what the cluster committed before it."""
        prefix = "SET SESSION wsrep_sync_wait = 1; " if self.galera and causal else ""
        result = self._client("mariadb", ["--connect-timeout=10", database, "-B",
                                          *([] if header else ["-N"]), "-e",
                                          prefix + statements], timeout)
        if result.returncode != 0:
            raise RuntimeError(f"{self}: {statements}\n{result.stderr.decode(errors='replace')}")
        return [line.split("\t") for line in result.stdout.decode("latin1").splitlines()]

    def answers(self, timeout=10):
        """True when the node answers a read of its own tables in time."""
        try:
            self.sql("SELECT COUNT(*) FROM information_schema.tables "
                     "WHERE table_schema = 'velmora'", timeout=timeout)
            return True
        except (NodeTimeout, RuntimeError):
            return False

    def tables(self):
        """Base tables of velmora."""
        rows = self.sql("SELECT table_name FROM information_schema.tables "
                        "WHERE table_schema = 'velmora' AND table_type = 'BASE TABLE'")
        return {row[0] for row in rows}

    def row_counts(self):
        present = self.tables()
        return {table: int(self.sql(f"SELECT COUNT(*) FROM `{table}`")[0][0])
                for table in seed.TABLES if table in present}

    def checksums(self):
        present = [table for table in seed.TABLES if table in self.tables()]
        if not present:
            return {}
        rows = self.sql("CHECKSUM TABLE " + ", ".join(present) + " EXTENDED")
        return {name.split(".")[-1]: value for name, value in rows}

    def dump(self):
        """The six tables, definitions and rows ordered by primary key, as the
        dump tool writes them (column bytes unchanged: latin1 both ways)."""
        result = self._client(
            "mariadb-dump",
            ["--skip-dump-date", "--skip-comments", "--order-by-primary", "--skip-extended-insert",
             "--single-transaction", "velmora", *seed.TABLES],
            QUERY_SECONDS)
        if result.returncode != 0:
            raise RuntimeError(f"{self}: dump failed: {result.stderr.decode(errors='replace')}")
        return result.stdout

    def empty_database(self):
        """Drops every table and view of velmora (replicated to the other nodes)."""
        rows = self.sql("SELECT table_name, table_type FROM information_schema.tables "
                        "WHERE table_schema = 'velmora'")
        for name, kind in rows:
            self.sql(f"DROP {'VIEW' if kind == 'VIEW' else 'TABLE'} IF EXISTS `{name}`")


def nodes(folder):
    count = 0
    while (Path(folder) / f"node{count + 1}").is_dir():
        count += 1
    return [Node(folder, number) for number in range(1, count + 1)]


def complete(node):
    """True when the node holds the six tables with every seed row."""
    return node.row_counts() == seed.SEED_ROWS


class ProgramCopy:
    """A copy of the program in a temporary folder with a settings file aimed at
    one node, so every run reads exactly the settings the test wrote."""

    def __init__(self, node, **install_options):
        self._folder = tempfile.TemporaryDirectory(prefix="qxcluster-")
        self.path = Path(self._folder.name) / PROGRAM.name
        shutil.copy2(PROGRAM, self.path)
        ini = self.path.with_suffix(".ini")
        ini.write_text(headless.settings_text(node.settings, install_options))
        ini.chmod(0o600)
        self.node = node

    def start(self):
        """Starts a headless run; returns the process (stderr captured)."""
        return headless.start(self.path)

    def run(self, timeout=PROGRAM_SECONDS):
        """One headless run; returns (exit code, stderr text), exit None when
        the run did not end in time (it is killed)."""
        return finish(self.start(), timeout)

    def close(self):
        self._folder.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def wait_until(condition, seconds, step=0.2):
    """Polls condition until it holds or seconds pass; returns its last value."""
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(step)
