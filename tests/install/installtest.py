"""Helpers for the install check's program-level tests: a MariaDB sandbox of
each test's own, started with the server options a site sets, the headless
installer run against it (one copy or several at once), and the state of the
six tables read with the `mariadb` client. The `mariadb` client loading the
setup script into a default server is the oracle for a complete install.

A test file that uses the shared program-test helpers (tests/app/qxapp.py)
calls `use_sandbox(name)` before it imports them: it points them at that
test's own sandbox.
Python standard library only."""

import contextlib
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

SOURCE_DIR = Path(os.environ["QX_SOURCE_DIR"])
BINARY_DIR = Path(os.environ["QX_BINARY_DIR"])
PROGRAM = Path(os.environ["QX_PROGRAM"])
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, str(SOURCE_DIR / "tests/app"))
sys.path.insert(0, str(SOURCE_DIR / "tests/support"))
import headless  # noqa: E402
import seed  # noqa: E402

SANDBOX = SOURCE_DIR / "scripts/sandbox"
SETUP_SQL = SOURCE_DIR / "src/script/setup.sql"
MARKER = "qx_install_unfinished"
# The comment by which the program knows the marker as its own.
MARKER_COMMENT = "qxinstall: the permission tables are not complete"
# The sanitizer build runs several times slower; its tests run lighter variants.
LIGHT = "--light" in sys.argv[1:]
# Longest a single run of the installer may take before a test calls it hung.
RUN_LIMIT = 120
# MariaDB's own default sql_mode (10.11), for the oracle's session.
MARIADB_DEFAULT_MODE = ("STRICT_TRANS_TABLES,ERROR_FOR_DIVISION_BY_ZERO,NO_AUTO_CREATE_USER,"
                        "NO_ENGINE_SUBSTITUTION")
# A session whose SELECTs answer in full and whose statements run whatever
# the server's defaults for sql_select_limit, max_join_size and sql_safe_updates.
UNLIMITED_SESSION = ("sql_select_limit=18446744073709551615, sql_big_selects=1, "
                     "sql_safe_updates=0")
# The two captions of the script with a line feed inside (qxlist: xt_no, S_MODEL).
LINE_FEED_CAPTIONS = (("20", "2601"), ("20", "2602"))


def take_argv_flags():
    """Removes this module's own flags from sys.argv, for unittest.main."""
    sys.argv[1:] = [arg for arg in sys.argv[1:] if arg != "--light"]


def port(index):
    """The index-th loopback port of this build tree's range for the install tests."""
    return int(os.environ["QX_INSTALL_TEST_PORT_BASE"]) + index


def script_gbk():
    """The setup script as the program sends it: the source converted to GBK."""
    return subprocess.run(["iconv", "-f", "UTF-8", "-t", "GBK", SETUP_SQL], capture_output=True,
                          check=True, timeout=60).stdout


class Server:
    """A sandbox MariaDB of one test, started with extra server options."""

    def __init__(self, name, port_number, options=()):
        self.folder = sandbox_folder(name)
        self.port = port_number
        self.options = list(options)

    def start(self):
        subprocess.run([SANDBOX, "start", self.folder, str(self.port), *self.options],
                       check=True, timeout=180, stdout=subprocess.DEVNULL)
        return self

    def restart(self, *options):
        """Starts the server again on its data, with other options when given."""
        if options:
            self.options = list(options)
        subprocess.run([SANDBOX, "restart", self.folder, *options], check=True, timeout=180,
                       stdout=subprocess.DEVNULL)

    def restart_with(self, *options):
        """Stops the server and starts it on the same data with these options
        (a new sandbox costs several times as much)."""
        self.stop()
        self.restart(*options)

    def stop(self):
        subprocess.run([SANDBOX, "stop", self.folder], check=False, timeout=180)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def pid(self):
        return int((self.folder / "mysqld.pid").read_text().strip())

    def client(self, *args, database="velmora"):
        """The mariadb client's command line for root over the socket. Its
        session runs in MariaDB's default sql_mode, with autocommit on and no
        limit on a SELECT's rows or joins whatever the server's, so the tests'
        own statements mean the same on every server."""
        return [SANDBOX, "sql", self.folder, database,
                f"--init-command=SET SESSION sql_mode='{MARIADB_DEFAULT_MODE}', autocommit=1, "
                f"{UNLIMITED_SESSION}", *args]

    def client_as(self, user, *args):
        """The mariadb client's command line for an account over TCP, as the
        installer logs in (init_connect runs for an account without SUPER);
        an account's password is its name, root's the sandbox's."""
        password = self.settings()["password"] if user == "root" else user
        return ["mariadb", "--no-defaults", "--protocol=tcp", "-h127.0.0.1", f"-P{self.port}",
                f"-u{user}", f"-p{password}", *args, "velmora"]

    def settings(self):
        """The [client] values the sandbox wrote for root."""
        lines = (self.folder / "client.ini").read_text().splitlines()
        return dict(line.split("=", 1) for line in lines if "=" in line)

    def sql_as(self, user, statements, *args):
        """Rows of the statements run by an account over TCP; raises on an error."""
        result = subprocess.run(self.client_as(user, "-N", "-B", *args, "-e", statements),
                                capture_output=True, text=True, timeout=60, check=False)
        if result.returncode != 0:
            raise RuntimeError(f"sql as {user} failed: {statements}\n{result.stderr}")
        return [line.split("\t") for line in result.stdout.splitlines()]

    @contextlib.contextmanager
    def account(self, user, grants):
        """An account at 127.0.0.1 (password: its name) with these grants,
        dropped when the block is left."""
        name = f"'{user}'@'127.0.0.1'"
        self.sql(f"CREATE OR REPLACE USER {name} IDENTIFIED BY '{user}'")
        try:
            for grant in grants:
                self.sql(f"GRANT {grant} TO {name}")
            yield user
        finally:
            self.sql(f"DROP USER IF EXISTS {name}")

    def sql(self, statements, database="velmora"):
        """Rows (lists of text) of the statements, run as root; raises on an error."""
        result = subprocess.run(self.client("-N", "-B", "-e", statements, database=database),
                                capture_output=True, text=True, timeout=60, check=False)
        if result.returncode != 0:
            raise RuntimeError(f"sql failed: {statements}\n{result.stderr}")
        return [line.split("\t") for line in result.stdout.splitlines()]

    def objects(self):
        rows = self.sql("SELECT table_name, table_type FROM information_schema.tables "
                        "WHERE table_schema = 'velmora'")
        return {name: kind for name, kind in rows}

    def wait_quiet(self, limit=60):
        """Waits until no installer's session is left on the server (one
        killed by a test may still run its statement); returns whether so."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if self.sql("SELECT COUNT(*) FROM information_schema.processlist "
                        "WHERE host LIKE '127.0.0.1:%'") == [["0"]]:
                return True
            time.sleep(0.1)
        return False

    def empty(self):
        """Drops every table and view, once no installer's session is left."""
        if not self.wait_quiet():
            raise RuntimeError("an installer's session did not end on the server")
        objects = self.objects()
        views = [f"`{n}`" for n, kind in objects.items() if kind == "VIEW"]
        tables = [f"`{n}`" for n, kind in objects.items() if kind != "VIEW"]
        statements = ([f"DROP VIEW IF EXISTS {', '.join(views)}"] if views else []) + \
                     ([f"DROP TABLE IF EXISTS {', '.join(tables)}"] if tables else [])
        if statements:
            self.sql("; ".join(statements))

    def counts(self):
        """Row counts of the six tables that exist."""
        present = [t for t in seed.TABLES if self.objects().get(t) == "BASE TABLE"]
        if not present:
            return {}
        query = " UNION ALL ".join(f"SELECT '{t}', COUNT(*) FROM `{t}`" for t in present)
        return {name: int(count) for name, count in self.sql(query)}

    def complete(self):
        """Whether the six tables hold all their rows and nothing else is left."""
        return self.counts() == seed.SEED_ROWS and set(self.objects()) == set(seed.TABLES)

    def state_text(self):
        return f"tables {self.counts()}, objects {sorted(self.objects())}"

    def leave_unfinished(self):
        """The state an interrupted install leaves: the six tables, the
        program's marker, and the last table (roles) still empty."""
        self.empty()
        self.load_with_client()
        self.sql(f"CREATE TABLE {MARKER} (unfinished int NOT NULL PRIMARY KEY) "
                 f"COMMENT='{MARKER_COMMENT}'; DELETE FROM roles")

    def marked(self):
        return MARKER in self.objects()

    def state(self):
        """What a run that changes nothing leaves as it was: the objects, the
        install's definitions and content, and the marker's comment."""
        return {"objects": self.objects(), "install": self.snapshot(),
                "marker": self.sql("SELECT table_comment FROM information_schema.tables "
                                   f"WHERE table_schema = 'velmora' AND table_name = '{MARKER}'")}

    def sessions(self):
        """Id, account, command and idle seconds of every client session."""
        return self.sql("SELECT id, user, command, time FROM information_schema.processlist "
                        "WHERE id <> CONNECTION_ID() AND command <> 'Daemon'")

    def install_lock_holder(self):
        """The connection id holding the installers' lock on velmora, or None."""
        holder = self.sql("SELECT IS_USED_LOCK('qxinstall:velmora')")[0][0]
        return None if holder == "NULL" else int(holder)

    def later_run_accepts(self):
        """What the next run's probe decides: the registry there and no marker
        means it takes the install as done."""
        objects = self.objects()
        return seed.REGISTRY in objects and MARKER not in objects

    def snapshot(self):
        """The install byte for byte: each table's definition as the server
        reports it (columns, keys, engine, collation), its content checksum,
        and the stored bytes of the captions with a line feed."""
        present = [t for t in seed.TABLES if self.objects().get(t) == "BASE TABLE"]
        tables = "'" + "','".join(seed.TABLES) + "'"
        columns = self.sql(
            "SELECT table_name, ordinal_position, column_name, column_type, is_nullable, "
            "IFNULL(column_default, 'NULL'), IFNULL(collation_name, ''), column_key "
            f"FROM information_schema.columns WHERE table_schema = 'velmora' "
            f"AND table_name IN ({tables}) ORDER BY table_name, ordinal_position")
        engines = self.sql(
            "SELECT table_name, engine, table_collation FROM information_schema.tables "
            f"WHERE table_schema = 'velmora' AND table_name IN ({tables}) ORDER BY table_name")
        sums = self.sql("CHECKSUM TABLE " + ", ".join(present) + " EXTENDED") if present else []
        captions = self.sql(
            "SELECT xt_no, S_MODEL, HEX(S_NAME) FROM qxlist WHERE (xt_no, S_MODEL) IN ("
            + ", ".join(f"('{x}', '{m}')" for x, m in LINE_FEED_CAPTIONS)
            + ") ORDER BY xt_no, S_MODEL") if "qxlist" in present else []
        return {"columns": columns, "engines": engines,
                "checksums": {name.split(".")[-1]: value for name, value in sums},
                "captions": captions}

    def load_with_client(self):
        """The oracle: the mariadb client loads the script's GBK bytes over a
        latin1 connection, in MariaDB's default sql_mode."""
        subprocess.run(self.client("--default-character-set=latin1"),
                       input=script_gbk(), capture_output=True, check=True, timeout=120)


def expected_captions():
    """The stored bytes of the line-feed captions: GBK text around one 0x0A."""
    text = SETUP_SQL.read_text(encoding="utf-8")
    found = []
    for xt_no, model in LINE_FEED_CAPTIONS:
        line = next(line for line in text.splitlines() if f"'{xt_no}', '{model}'" in line)
        caption = line.split("'")[-2]  # S_NAME, the last quoted value of the row
        found.append([xt_no, model, caption.replace("\\n", "\n").encode("gbk").hex().upper()])
    return found


class Installer:
    """A copy of the program (or of another build of it, such as the Windows
    one) with its settings file: [client] for the server, [qxinstall] for the
    install check's own options."""

    def __init__(self, server, executable=PROGRAM, **install_options):
        self.server = server
        self.install_options = install_options
        self.client_overrides = {}
        self.folder = tempfile.TemporaryDirectory(prefix="qxinstall-test-")
        self.path = Path(self.folder.name) / Path(executable).name
        shutil.copy2(executable, self.path)
        self.write_settings()

    def write_settings(self, **client_overrides):
        self.client_overrides.update(client_overrides)
        values = self.server.settings()
        values.update({k.replace("_", "-"): str(v) for k, v in self.client_overrides.items()})
        ini = self.path.with_suffix(".ini")
        ini.write_text(headless.settings_text(values, self.install_options))
        ini.chmod(0o600)

    def as_account(self, user):
        """Logs in as an account made by Server.account (password: its name)."""
        self.write_settings(user=user, password=user)
        return self

    def through(self, port_number):
        """Reaches the server at another loopback port (a proxy's)."""
        self.write_settings(port=port_number)
        return self

    def start(self):
        """Starts one headless run; returns the process (stderr piped)."""
        return headless.start(self.path)

    def run(self, limit=RUN_LIMIT):
        """(exit code or None when it hung, standard error, seconds taken)."""
        started = time.monotonic()
        code, errors = headless.finish(self.start(), limit)
        return code, errors, time.monotonic() - started

    def close(self):
        self.folder.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def sandbox_folder(name):
    return BINARY_DIR / "install-sandboxes" / name


def use_sandbox(name):
    """Points tests/app/qxapp.py at this test's own sandbox folder; returns it."""
    folder = sandbox_folder(name)
    os.environ["QX_SANDBOX_DIR"] = str(folder)
    return folder


class HeldLock:
    """A mariadb client kept open that holds `LOCK TABLES ...` until closed."""

    def __init__(self, server, lock_statement):
        self.process = subprocess.Popen(server.client("-N", "-B", "--unbuffered"),
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True)
        self.process.stdin.write(f"{lock_statement}; SELECT 'locked';\n")
        self.process.stdin.flush()
        ready, _, _ = select.select([self.process.stdout], [], [], 60)
        line = self.process.stdout.readline().strip() if ready else "(no answer in 60 s)"
        if line != "locked":
            self.release()
            raise RuntimeError(f"the lock was not taken: {line}")

    def release(self):
        if self.process.poll() is None:
            self.process.stdin.close()  # the client ends, and with it its session's locks
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=10)
        self.process.stdout.close()


class OwnServerTest(unittest.TestCase):
    """A test class with a sandbox server of its own, started once for the
    class (SERVER_NAME, on the PORT_INDEX-th port) and stopped after it. Its
    `oracle` is the snapshot of the six tables as the `mariadb` client loads
    the script into that server; the tables stay loaded."""
    SERVER_NAME = None
    PORT_INDEX = None

    @classmethod
    def setUpClass(cls):
        cls.server = Server(cls.SERVER_NAME, port(cls.PORT_INDEX)).start()
        cls.server.load_with_client()
        cls.oracle = cls.server.snapshot()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
