#!/usr/bin/env python3
"""qxinstall --verify against a MariaDB of its own: a fresh install verifies
as shipped (exit 0); each site edit of a table (a role added, a right removed,
a caption changed in Chinese, a column added, a table dropped, the marker of
a stopped install, the installers' lock held, NULLs and bytes that are not
GBK) is reported as such in text, CSV and JSON with the exit code diff would
give; a refused read names the grant and still reports the rest; 100,000
extra rows stay bounded on screen and whole in the file. The server's general
log shows that the program sends nothing but SELECTs and its session's
settings. The Windows builds run a few of the cases under wine (64-bit) and
one under the 32-bit wine."""

import csv
import io
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(os.environ["QX_SOURCE_DIR"]) / "tests/install"))
import installtest  # noqa: E402
from installtest import HeldLock, Installer, Server  # noqa: E402

NAME = "verify"
installtest.use_sandbox(NAME)
import headless  # noqa: E402
import qxapp  # noqa: E402  (after use_sandbox: it reads the sandbox folder once)

WINDOWS_PROGRAM = Path(os.environ.get("QX_WINDOWS_PROGRAM", "/nonexistent/qxinstall.exe"))
WINDOWS32_PROGRAM = Path(os.environ.get("QX_WINDOWS32_PROGRAM", "/nonexistent/qxinstall.exe"))
PORT_INDEX = 15
TABLES = ("qx_right", "qx_rolessubsys", "qx_subsystem", "qxlist", "qxroles", "roles")
SHIPPED_ROWS = {"qx_right": 24, "qx_rolessubsys": 6, "qx_subsystem": 19, "qxlist": 595,
                "qxroles": 132, "roles": 6}
ROWS_ON_SCREEN = 50
EXTRA_ROWS = 100_000
WINE_LIMIT = 180  # a run under wine, the prefix's first start included


def gbk(text):
    return "X'" + text.encode("gbk").hex() + "'"


def table(report, name):
    return next(t for t in report["tables"] if t["name"] == name)


def only_changes(report, expected):
    """Every table but those in expected as shipped; expected's counts as given."""
    for entry in report["tables"]:
        counts = {k: entry[k] for k in ("added", "missing", "changed")}
        want = expected.get(entry["name"], {"added": 0, "missing": 0, "changed": 0})
        if entry["name"] not in expected:
            assert entry["status"] == "as-shipped", entry
        assert counts == want, (entry["name"], counts, want)


def check_role_added(report):
    only_changes(report, {"roles": {"added": 1, "missing": 0, "changed": 0}})
    row = table(report, "roles")["rows"][0]
    assert row["change"] == "added" and row["key"] == {"roleid": "16"}, row
    assert row["values"]["RoleName"] == "药剂师" and row["values"]["ReMark"] is None, row


def check_right_removed(report):
    only_changes(report, {"qx_right": {"added": 0, "missing": 1, "changed": 0}})
    row = table(report, "qx_right")["rows"][0]
    assert row["key"] == {"docid": "106108", "roleid": "13"} and row["change"] == "missing", row


def check_caption_changed(report):
    only_changes(report, {"qxlist": {"added": 0, "missing": 0, "changed": 1}})
    row = table(report, "qxlist")["rows"][0]
    assert row["key"] == {"xt_no": "01", "S_MODEL": "1001"}, row
    assert row["columns"] == [{"column": "S_DESC", "shipped": "门诊挂号",
                               "present": "挂号查询（新）"}], row


def check_column_added(report):
    roles = table(report, "roles")
    assert roles["status"] == "other-columns" and roles["columnsAdded"] == ["note"], roles
    assert roles["rows"] == [], roles  # the rows are compared on the shipped columns


def check_table_dropped(report):
    assert table(report, "qxroles")["status"] == "missing"
    assert [t["name"] for t in report["tables"] if t["status"] != "as-shipped"] == ["qxroles"]


def check_marker(report):
    assert report["marker"] == "ours", report["marker"]
    assert table(report, "roles")["missing"] == 6  # the stopped install's last table is empty


def check_bad_bytes(report):
    only_changes(report, {"roles": {"added": 0, "missing": 0, "changed": 2}})
    changes = {row["key"]["roleid"]: row["columns"] for row in table(report, "roles")["rows"]}
    assert changes["12"] == [{"column": "ReMark", "shipped": "住院护士，书写护理病历",
                              "present": None}], changes
    assert changes["13"] == [{"column": "ReMark", "shipped": "质控员",
                              "present": "\\xFF\\x80\\n"}], changes


# name, statements after a fresh install, state, exit code, JSON check,
# CSV kinds that must be there, a line of the English text.
EDITS = [
    ("as shipped", [], "as-shipped", 0, lambda r: only_changes(r, {}), {"state", "table"},
     "State: installed, as shipped"),
    ("role added",
     [f"INSERT INTO roles VALUES ('16', {gbk('药剂师')}, NULL, NULL, 1, NULL)"],
     "changed", 1, check_role_added, {"row-added"},
     '  roles added (roleid="16"): roleid="16", RoleName="药剂师", ReMark=NULL'),
    ("right removed", ["DELETE FROM qx_right WHERE docid = '106108' AND roleid = '13'"],
     "changed", 1, check_right_removed, {"row-missing"},
     'qx_right: changed; 23 rows, shipped 24: 0 added, 1 missing, 0 changed'),
    ("caption changed in Chinese",
     [f"UPDATE qxlist SET S_DESC = {gbk('挂号查询（新）')} WHERE xt_no = '01' AND S_MODEL = '1001'"],
     "changed", 1, check_caption_changed, {"row-changed"},
     '    S_DESC: shipped "门诊挂号", now "挂号查询（新）"'),
    ("column added", ["ALTER TABLE roles ADD COLUMN note varchar(10)"], "other-columns", 1,
     check_column_added, {"column-added"}, "  roles: column note added"),
    ("table dropped", ["DROP TABLE qxroles"], "missing", 1, check_table_dropped, {"table"},
     "qxroles: missing (shipped 132 rows)"),
    ("marker left", "marker", "unfinished", 1, check_marker, {"marker"},
     "The table qx_install_unfinished marks the tables unfinished"),
    ("lock held", "lock", "in-progress", 1, None, {"lock"},
     "The installers' lock is held by connection "),
    ("NULL and bytes that are not GBK",
     ["UPDATE roles SET ReMark = NULL WHERE roleid = '12'",
      "UPDATE roles SET ReMark = X'FF800A' WHERE roleid = '13'"],
     "changed", 1, check_bad_bytes, {"row-changed"},
     '    ReMark: shipped "质控员", now "\\xFF\\x80\\n"'),
]


class Runner:
    """A copy of a build with the sandbox's settings, run with --verify."""

    def __init__(self, server, executable, wine_env=None, wine_command=None, **install_options):
        self.installer = Installer(server, executable, **install_options)
        self.env = wine_env
        self.wine = wine_command

    def run(self, *args, language="C.UTF-8", limit=installtest.RUN_LIMIT):
        """(exit code, standard output, standard error)."""
        if self.wine:
            command = self.wine("wine", self.installer.path, "--verify", *args)
            env = dict(self.env, LANG=language, LC_ALL=language)
        else:
            command = [self.installer.path, "--verify", *args]
            env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
            env.update(LANG=language, LC_ALL=language)
        result = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=limit, check=False)
        return (result.returncode, result.stdout.decode("utf-8", "replace"),
                headless.without_status(result.stderr.decode("utf-8", "replace")))

    def output_path(self, name):
        path = self.installer.path.parent / name
        return path, ("Z:" + str(path).replace("/", "\\")) if self.wine else str(path)

    def close(self):
        self.installer.close()


class VerifyTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server(NAME, installtest.port(PORT_INDEX)).start()
        cls.log = cls.server.folder / "general.log"
        cls.log.unlink(missing_ok=True)
        cls.linux = Runner(cls.server, installtest.PROGRAM)
        # The program's own install is what verifies as shipped; a copy of it
        # in another database restores each case's start.
        with Installer(cls.server) as installer:
            code, errors, _ = installer.run()
        assert code == 0, errors
        cls.server.sql("CREATE DATABASE pristine; " + " ".join(
            f"CREATE TABLE pristine.{t} LIKE velmora.{t}; "
            f"INSERT INTO pristine.{t} SELECT * FROM velmora.{t};" for t in TABLES))
        cls.server.sql(f"SET GLOBAL general_log_file = '{cls.log}'; SET GLOBAL log_output = "
                       "'FILE'; SET GLOBAL general_log = 1")

    @classmethod
    def tearDownClass(cls):
        cls.linux.close()
        cls.server.stop()

    def restore(self):
        self.server.empty()
        self.server.sql(" ".join(
            f"CREATE TABLE velmora.{t} LIKE pristine.{t}; "
            f"INSERT INTO velmora.{t} SELECT * FROM pristine.{t};" for t in TABLES))

    def apply(self, edit, stack):
        """Makes the site edit; returns the lock's holder, if it holds one."""
        if edit == "marker":
            self.server.sql(f"CREATE TABLE {installtest.MARKER} (unfinished int NOT NULL "
                            f"PRIMARY KEY) COMMENT='{installtest.MARKER_COMMENT}'; "
                            "DELETE FROM roles")
        elif edit == "lock":
            held = HeldLock(self.server, "DO GET_LOCK('qxinstall:velmora', 0)")
            stack.append(held)
            return self.server.install_lock_holder()
        elif edit:
            self.server.sql("; ".join(edit))
        return None

    def check_case(self, runner, case, formats=("text", "csv", "json"), language="C.UTF-8"):
        name, edit, state, exit_code, check, csv_kinds, text_line = case
        held = []
        try:
            self.restore()
            holder = self.apply(edit, held)
            if "json" in formats:
                path, argument = runner.output_path("report.json")
                code, out, errors = runner.run("--format", "json", "--output", argument)
                self.assertEqual((code, out, errors), (exit_code, "", ""), name)
                report = json.loads(path.read_text(encoding="utf-8"))
                self.assertEqual((report["state"], report["exitCode"]), (state, exit_code))
                if holder is not None:
                    self.assertEqual(report["lock"]["connection"], holder)
                    self.assertEqual(report["lock"]["account"], "'root'@'localhost'")
                if check:
                    check(report)
            if "csv" in formats:
                code, out, errors = runner.run("--format", "csv")
                self.assertEqual((code, errors), (exit_code, ""), name)
                rows = list(csv.reader(io.StringIO(out, newline="")))
                self.assertEqual(rows[0], ["table", "kind", "key", "column", "shipped", "present"])
                self.assertIn(["", "state", "", "", "", state], rows)
                self.assertTrue(csv_kinds <= {row[1] for row in rows[1:]}, (name, rows[:5]))
                self.assertTrue(all(len(row) == 6 for row in rows), name)
            if "text" in formats:
                code, out, errors = runner.run(language=language)
                self.assertEqual((code, errors), (exit_code, ""), name)
                lines = out.splitlines()
                self.assertTrue(lines[0].startswith("The permission tables of database velmora")
                                or lines[0].startswith("服务器"), lines[0])
                self.assertTrue(any(line.startswith(text_line) for line in lines),
                                f"{name}: no line {text_line!r} in\n{out}")
                if holder is not None:
                    self.assertIn(f"connection {holder}, account 'root'@'localhost' (Sleep", out)
        finally:
            for lock in held:
                lock.release()

    def test_site_edits_in_every_format_and_nothing_written(self):
        for case in EDITS:
            with self.subTest(case[0]):
                self.check_case(self.linux, case)
        self.assert_only_reads_on_the_wire(runs=3 * len(EDITS))

    def test_chinese_report(self):
        self.restore()
        self.apply(EDITS[3][1], [])
        code, out, _ = self.linux.run(language="zh_CN.UTF-8")
        self.assertEqual(code, 1)
        self.assertIn("状态：已安装，之后有改动", out)
        self.assertIn('    S_DESC: 内置 "门诊挂号"，现为 "挂号查询（新）"', out)

    def test_a_refused_read_names_the_grant_and_reports_the_rest(self):
        self.restore()
        readable = [t for t in TABLES if t != "qxroles"]
        with self.server.account("narrow", [f"SELECT ON velmora.{t}" for t in readable]):
            runner = Runner(self.server, installtest.PROGRAM)
            try:
                runner.installer.as_account("narrow")
                path, argument = runner.output_path("refused.json")
                code, _, errors = runner.run("--format", "json", "--output", argument)
                self.assertEqual((code, errors), (2, ""))
                report = json.loads(path.read_text(encoding="utf-8"))
                self.assertEqual(report["state"], "incomplete")
                qxroles = table(report, "qxroles")
                self.assertEqual(qxroles["status"], "refused")
                self.assertIn("SELECT command denied", qxroles["refused"])
                self.assertIn("GRANT SELECT ON `velmora`.`qxroles`", qxroles["refused"])
                # Whether the marker is there cannot be seen either, and says so.
                self.assertEqual(report["marker"], "unknown")
                for name in readable:
                    self.assertEqual(table(report, name)["status"], "as-shipped", name)
                code, out, _ = runner.run()
                self.assertEqual(code, 2)
                self.assertIn("  Reading it needs: GRANT SELECT ON `velmora`.`qx_install_unfinished`", out)
            finally:
                runner.close()

    def test_a_server_that_cannot_be_reached_is_exit_2(self):
        runner = Runner(self.server, installtest.PROGRAM)
        try:
            runner.installer.write_settings(port=qxapp.free_port())
            code, out, errors = runner.run("--format", "json")
            self.assertEqual((code, out), (2, ""))
            self.assertIn("Can't connect to MySQL server on '127.0.0.1'", errors)
            code, _, errors = runner.run("--format", "yaml")
            self.assertEqual(code, 2)
            self.assertIn("Usage: qxinstall --verify", errors)
        finally:
            runner.close()

    def test_a_held_table_lock_ends_its_read_within_the_wait(self):
        self.restore()
        held = HeldLock(self.server, "LOCK TABLES qxroles WRITE")
        runner = Runner(self.server, installtest.PROGRAM, lock_wait_timeout=1)
        try:
            path, argument = runner.output_path("held.json")
            code, _, errors = runner.run("--format", "json", "--output", argument, limit=60)
            self.assertEqual((code, errors), (2, ""))
            report = json.loads(path.read_text(encoding="utf-8"))
            qxroles = table(report, "qxroles")
            self.assertEqual(qxroles["status"], "refused")
            self.assertIn("Lock wait timeout exceeded", qxroles["refused"])
            self.assertNotIn("GRANT", qxroles["refused"])
            self.assertEqual([t["status"] for t in report["tables"]].count("as-shipped"), 5)
        finally:
            held.release()
            runner.close()

    def test_a_report_file_that_cannot_be_written_is_exit_2(self):
        self.restore()
        code, out, errors = self.linux.run("--format", "csv", "--output", "/nonexistent/r.csv")
        self.assertEqual((code, out), (2, ""))
        self.assertIn("Cannot write the report to /nonexistent/r.csv", errors)

    def test_100000_extra_rows_are_bounded_on_screen_and_whole_in_the_file(self):
        self.restore()
        self.server.sql("INSERT INTO qx_right (docid, roleid, selectjs) "
                        f"SELECT LPAD(seq, 6, '0'), 'zz', 0 FROM seq_1_to_{EXTRA_ROWS}")
        path, argument = self.linux.output_path("big.txt")
        code, out, errors = self.linux.run("--output", argument)
        self.assertEqual((code, errors), (1, ""))
        lines = out.splitlines()
        self.assertIn(f"qx_right: changed; {24 + EXTRA_ROWS} rows, shipped 24: "
                      f"{EXTRA_ROWS} added, 0 missing, 0 changed", lines)
        self.assertEqual(sum(line.startswith("  qx_right added") for line in lines),
                         ROWS_ON_SCREEN)
        self.assertEqual(lines[-1], f"... and {EXTRA_ROWS - ROWS_ON_SCREEN} more; "
                                    "--output FILE writes the whole list")
        whole = path.read_text(encoding="utf-8").splitlines()
        self.assertEqual(sum(line.startswith("  qx_right added") for line in whole), EXTRA_ROWS)
        path, argument = self.linux.output_path("big.json")
        code, _, _ = self.linux.run("--format", "json", "--output", argument)
        self.assertEqual(code, 1)
        self.assertEqual(table(json.loads(path.read_text(encoding="utf-8")), "qx_right")["added"],
                         EXTRA_ROWS)

    def test_windows_builds_under_wine(self):
        if not WINDOWS_PROGRAM.exists():
            self.skipTest(f"no Windows build at {WINDOWS_PROGRAM}")
        with qxapp.WinePrefix("qxwine-verify-") as env:
            runner = Runner(self.server, WINDOWS_PROGRAM, env, lambda *a: [str(x) for x in a])
            try:
                for case in (EDITS[0], EDITS[1], EDITS[3], EDITS[6]):
                    with self.subTest("wine64 " + case[0]):
                        self.check_case(runner, case, ("json", "text"))
            finally:
                runner.close()
        if not WINDOWS32_PROGRAM.exists():
            self.skipTest(f"no 32-bit Windows build at {WINDOWS32_PROGRAM}")
        if missing := qxapp.wine32_missing():
            self.skipTest(missing)
        wine32 = qxapp.WinePrefix("qxwine32-verify-", arch="win32")
        with wine32 as env:
            runner = Runner(self.server, WINDOWS32_PROGRAM, env, wine32.command)
            try:
                with self.subTest("wine32 " + EDITS[3][0]):
                    self.check_case(runner, EDITS[3], ("json",))
            finally:
                runner.close()

    def assert_only_reads_on_the_wire(self, runs):
        """Every statement of the program's sessions (over TCP; the tests'
        own client comes through the socket) is a SELECT, after at most the
        session's own SET SESSION in the same text."""
        sessions, statements = set(), []
        for line in self.log.read_text(encoding="latin-1").splitlines():
            found = re.match(r"^(?:\d{6}\s+[\d:]+)?\s+(\d+)\s+(\w+)\t?(.*)$", line)
            if not found:
                continue
            session, command, text = found.groups()
            if command == "Connect":
                # A number is a session only from its Connect on (a restart numbers again).
                sessions.discard(session)
                if "using TCP/IP" in text:
                    sessions.add(session)
            elif command == "Query" and session in sessions:
                statements.append(text)
        self.assertGreaterEqual(len(sessions), runs)
        allowed = re.compile(r"^(SET SESSION [^;]*;)?SELECT [^;]*$")
        writes = [text for text in statements if not allowed.match(text)]
        self.assertEqual(writes, [])
        self.assertGreaterEqual(len(statements), 2 * runs)


if __name__ == "__main__":
    installtest.take_argv_flags()
    qxapp.unittest_main()
