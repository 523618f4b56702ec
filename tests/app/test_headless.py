#!/usr/bin/env python3
"""The install check without a display, against the sandbox MariaDB: the
program runs the check once, reports a failure on standard error and exits 1,
or exits 0 when the tables are there afterwards."""

import contextlib
import dataclasses
import re
import unittest
from typing import Callable, Optional

import qxapp

# The table that marks an install whose script has not finished.
MARKER = qxapp.MARKER


def install():
    with qxapp.ProgramCopy() as program:
        program.write_settings()
        code, errors = qxapp.run_headless(program)
    if code != 0:
        raise RuntimeError(f"preparing install failed: {errors}")


# Each condition prepares the database and yields a function that removes the
# cause of its failure; leaving the block restores the sandbox either way.


@contextlib.contextmanager
def nothing():
    yield lambda: None


@contextlib.contextmanager
def installed_and_changed():
    """Installed tables with rows a new install would put back."""
    install()
    qxapp.sql("DELETE FROM qxroles WHERE roleid = '15'; "
              "UPDATE qx_subsystem SET xt_memo = 'kept' WHERE xt_no = '01'")
    yield lambda: None


@contextlib.contextmanager
def unfinished_install_left():
    """What a run leaves when its script stopped and the server was gone before
    the clean-up: the registry filled, later tables missing, the marker kept."""
    install()
    qxapp.sql("DROP TABLE qxroles; DROP TABLE roles; "
              f"CREATE TABLE {MARKER} (unfinished int) COMMENT '{qxapp.MARKER_COMMENT}'")
    yield lambda: None


@contextlib.contextmanager
def foreign_marker_name(installed):
    """A table of the marker's name that the installer did not make: never
    trusted as a mark, never dropped."""
    if installed:
        install()
    qxapp.sql(f"CREATE TABLE {MARKER} (site_data int); INSERT INTO {MARKER} VALUES (7)")
    yield lambda: qxapp.sql(f"DROP TABLE {MARKER}")


@contextlib.contextmanager
def probe_refused():
    """Installed tables and an account that may replace every one of them but
    may not read qx_subsystem: the probe fails with 1142, not 1146."""
    install()
    qxapp.sql("DELETE FROM qx_right WHERE selectjs = 1")
    grants = (["LOCK TABLES ON velmora.*"]
              + [f"ALL ON velmora.{t}" for t in qxapp.TABLES if t != "qx_subsystem"]
              + ["CREATE, DROP, INSERT ON velmora.qx_subsystem"])
    with qxapp.temporary_account("probeless", "probeless", grants):
        yield lambda: None


@contextlib.contextmanager
def roles_is_a_view():
    """A view named roles: DROP TABLE IF EXISTS passes over it and CREATE TABLE
    roles fails, after qx_subsystem was filled."""
    qxapp.sql("CREATE TABLE roles_source (a INT); CREATE VIEW roles AS SELECT a FROM roles_source")

    def remove():
        qxapp.sql("DROP VIEW IF EXISTS roles; DROP TABLE IF EXISTS roles_source")

    try:
        yield remove
    finally:
        remove()


@contextlib.contextmanager
def registry_insert_refused():
    """The INSERT into qx_subsystem fails under its write lock, with the table
    created and empty."""
    with qxapp.temporary_account("installer", "installer",
                                 qxapp.grants_without_insert("qx_subsystem")):
        yield lambda: qxapp.sql(
            "GRANT ALL ON velmora.qx_subsystem TO 'installer'@'127.0.0.1'")


@contextlib.contextmanager
def roles_insert_refused():
    with qxapp.temporary_account("installer", "installer", qxapp.NO_ROLES_INSERT_GRANTS):
        yield lambda: qxapp.sql("GRANT INSERT ON velmora.roles TO 'installer'@'127.0.0.1'")


@dataclasses.dataclass
class Case:
    name: str
    condition: Callable  # context manager, see above
    exit_code: int
    stderr: str  # regular expression for the whole of standard error ('' for none)
    settings: dict = dataclasses.field(default_factory=dict)
    # After the run: the row counts of the six tables (None: as before the run).
    counts_after: Optional[dict] = None
    absent_after: tuple = ()
    # Run once more after the cause is removed: that run must complete the install.
    retry_installs: bool = False
    mode: int = 0o600


def cases():
    seeded = qxapp.SEED_ROWS
    after_failure = {t: n for t, n in seeded.items() if t != "qx_subsystem"}
    return [
        Case("empty database: the script installs the six tables", nothing, 0, "",
             counts_after=seeded, absent_after=(MARKER,)),
        Case("an unfinished install left behind: the next run completes it",
             unfinished_install_left, 0, "", counts_after=seeded, absent_after=(MARKER,)),
        Case("tables present: the probe only, nothing changed", installed_and_changed, 0, ""),
        Case("no server at the port", nothing, 1,
             r"Can't connect to MySQL server on '127\.0\.0\.1' \(111\)\n"
             r"Tried: host 127\.0\.0\.1, port \d+\.\n"
             r"Settings file \S+/qxinstall\.ini was read\.\n",
             settings={"port": qxapp.free_port()}),
        Case("wrong password", nothing, 1,
             r"Access denied for user 'root'@'127\.0\.0\.1' \(using password: YES\)\n"
             r"Tried: host 127\.0\.0\.1, port \d+\.\n",
             settings={"password": "not-the-password"}),
        Case("unknown database", nothing, 1,
             r"Unknown database 'nosuchdb'\nTried: host 127\.0\.0\.1, port \d+\.\n",
             settings={"database": "nosuchdb"}),
        Case("settings file with a bad port: nothing is sent", nothing, 1,
             r".*qxinstall\.ini.*port.*\n", settings={"port": 99999}),
        Case("settings file anyone may write: refused", nothing, 1, r".*qxinstall\.ini.*\n",
             mode=0o666),
        Case("read-only account: refused before the script, at the unfinished mark", nothing, 1,
             r"CREATE command denied to user 'reader'@'127\.0\.0\.1' for table "
             r"`velmora`\.`qx_install_unfinished`\n"
             r"The installer keeps a table qx_install_unfinished while it installs\. Nothing was "
             r"changed\. The account needs: GRANT SELECT, CREATE, DROP ON "
             r"`velmora`\.`qx_install_unfinished` TO that account \(and LOCK TABLES ON "
             r"`velmora`\.\* to install\)\n",
             settings={"user": "reader", "password": "reader"}, counts_after={}),
        # Such a table may be what an interrupted install left: never "installed".
        Case("a table of the mark's name that is not the installer's, tables present: "
             "refused, not dropped", lambda: foreign_marker_name(True), 1,
             r"The database holds a table qx_install_unfinished that this program did not make,"
             r".*rename or remove it, then try again\.\n"),
        Case("a table of the mark's name that is not the installer's, no tables: refused",
             lambda: foreign_marker_name(False), 1,
             r"The database holds a table qx_install_unfinished that this program did not make,"
             r".*rename or remove it, then try again\.\n", counts_after={}),
        Case("probe refused for another reason: shown, nothing dropped", probe_refused, 1,
             r"SELECT command denied to user 'probeless'@'127\.0\.0\.1' for table "
             r"`velmora`\.`qx_subsystem`\.?\n",
             settings={"user": "probeless", "password": "probeless"}),
        Case("script fails after qx_subsystem was filled: registry removed", roles_is_a_view, 1,
             r"Table 'roles' already exists\n"
             r"roles is a view, not a table: the setup script drops and makes tables only, and "
             r"leaves views alone\. Move the view aside \(RENAME TABLE roles TO roles_old, or DROP "
             r"VIEW roles if nothing uses it\) and run again\.\n",
             counts_after={t: n for t, n in after_failure.items() if t != "roles"},
             absent_after=("qx_subsystem", MARKER), retry_installs=True),
        Case("script fails under the lock of qx_subsystem: the empty registry removed",
             registry_insert_refused, 1,
             r"INSERT command denied to user 'installer'@'127\.0\.0\.1' for table "
             r"`velmora`\.`qx_subsystem`\.?\n",
             settings={"user": "installer", "password": "installer"},
             counts_after={t: seeded[t] for t in qxapp.TABLES[:2]},
             absent_after=("qx_subsystem",), retry_installs=True),
        Case("script fails under the lock of roles: registry removed", roles_insert_refused, 1,
             r"INSERT command denied to user 'installer'@'127\.0\.0\.1' for table "
             r"`velmora`\.`roles`\.?\n",
             settings={"user": "installer", "password": "installer"},
             counts_after=dict(after_failure, roles=0), absent_after=("qx_subsystem",),
             retry_installs=True),
    ]


class HeadlessInstallCheck(unittest.TestCase):
    def test_cases(self):
        for case in cases():
            with self.subTest(case.name):
                qxapp.empty_database()
                self.run_case(case)
        qxapp.empty_database()

    def run_case(self, case):
        with qxapp.ProgramCopy() as program:
            program.write_settings(mode=case.mode, **case.settings)
            with case.condition() as remove_cause:
                before = qxapp.checksums()
                code, errors = qxapp.run_headless(program)
                self.assertEqual(code, case.exit_code, errors)
                self.assertIsNotNone(re.fullmatch(case.stderr, errors), errors)
                if case.counts_after is None:
                    self.assertEqual(qxapp.checksums(), before, "the database changed")
                else:
                    self.assertEqual(qxapp.row_counts(), case.counts_after)
                for table in case.absent_after:
                    self.assertNotIn(table, qxapp.objects())
                if case.retry_installs:
                    remove_cause()
                    code, errors = qxapp.run_headless(program)
                    self.assertEqual((code, errors), (0, ""))
                    self.assertEqual(qxapp.row_counts(), qxapp.SEED_ROWS)
                    self.assertNotIn(MARKER, qxapp.objects())

    def test_a_wait_for_another_installer_is_reported_on_standard_error(self):
        # One line after a second, one more every ten seconds: two in 12 s.
        qxapp.empty_database()
        self.addCleanup(qxapp.empty_database)
        with qxapp.ProgramCopy() as program, qxapp.installers_lock_held(12) as holder:
            program.write_settings(qxinstall=qxapp.WAITING_SETTINGS)
            code, errors = qxapp.run_headless(program, status=True)
        self.assertEqual(code, 0, errors)
        lines = errors.splitlines()
        self.assertEqual(len(lines), 2, errors)
        pattern = (r"^qxinstall: Waiting for another installer to finish( \(connection \d+, account "
                   r"'root'@'localhost'\))?: (\d+) seconds?$")
        waited = [int(re.fullmatch(pattern, line).group(2)) for line in lines]
        self.assertTrue(0 <= waited[0] <= 2 and 10 <= waited[1] <= 12, errors)
        self.assertIn(f"(connection {holder}, ", lines[1])
        self.assertEqual(qxapp.row_counts(), qxapp.SEED_ROWS)


if __name__ == "__main__":
    unittest.main(verbosity=2)
