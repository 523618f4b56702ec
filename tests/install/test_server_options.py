#!/usr/bin/env python3
"""The install against servers started as sites configure them: MySQL 8.0's
default sql_mode, NO_BACKSLASH_ESCAPES with ANSI_QUOTES and strict tables,
TRADITIONAL, MariaDB's EMPTY_STRING_IS_NULL, and an engine policy that refuses every engine but InnoDB. Each
must give exactly the tables the `mariadb` client makes when it loads the
script into a default server (definitions, content checksums and the stored
bytes of the two captions with a line feed), and leave the server's global
sql_mode as it was."""

import unittest

import installtest
from installtest import Installer, Server

NAME = "server-options"

MYSQL80_DEFAULT = ("ONLY_FULL_GROUP_BY,STRICT_TRANS_TABLES,NO_ZERO_IN_DATE,NO_ZERO_DATE,"
                   "ERROR_FOR_DIVISION_BY_ZERO,NO_ENGINE_SUBSTITUTION")
# (label, server options, a server variable and words its value must hold,
# to show the server really runs with the options)
SERVERS = [
    ("default server", [], "sql_mode", ["STRICT_TRANS_TABLES"]),
    ("MySQL 8.0's default sql_mode", [f"--sql-mode={MYSQL80_DEFAULT}"], "sql_mode",
     MYSQL80_DEFAULT.split(",")),
    ("NO_BACKSLASH_ESCAPES,ANSI_QUOTES,STRICT_ALL_TABLES",
     ["--sql-mode=NO_BACKSLASH_ESCAPES,ANSI_QUOTES,STRICT_ALL_TABLES"], "sql_mode",
     ["NO_BACKSLASH_ESCAPES", "ANSI_QUOTES", "STRICT_ALL_TABLES"]),
    ("TRADITIONAL", ["--sql-mode=TRADITIONAL"], "sql_mode", ["TRADITIONAL", "NO_ZERO_DATE"]),
    # MariaDB's own mode that stores NULL where a statement says ''.
    ("EMPTY_STRING_IS_NULL", ["--sql-mode=EMPTY_STRING_IS_NULL"], "sql_mode",
     ["EMPTY_STRING_IS_NULL"]),
    ("only InnoDB may be created (enforce_storage_engine)", ["--enforce-storage-engine=InnoDB"],
     "enforce_storage_engine", ["InnoDB"]),
]


class ServerOptions(installtest.OwnServerTest):
    SERVER_NAME = NAME
    PORT_INDEX = 0

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.server.empty()

    def test_the_oracle_holds_the_line_feeds(self):
        self.assertEqual(self.oracle["captions"], installtest.expected_captions())
        self.assertEqual(len(self.oracle["checksums"]), 6)

    def test_each_server_gets_the_install_byte_for_byte(self):
        server = self.server
        for label, options, variable, words in SERVERS:
            with self.subTest(label):
                if options:
                    server.restart_with(*options)
                    server.empty()
                value = server.sql(f"SELECT @@GLOBAL.{variable}")[0][0]
                self.assertLessEqual(set(words), set(value.split(",")), value)
                global_mode = server.sql("SELECT @@GLOBAL.sql_mode")
                with Installer(server) as installer:
                    code, errors, _ = installer.run()
                    self.assertEqual((code, errors), (0, ""), server.state_text())
                    self.assertEqual(server.counts(), installtest.seed.SEED_ROWS)
                    self.assertNotIn(installtest.MARKER, server.objects())
                    snapshot = server.snapshot()
                    self.assertEqual(snapshot["captions"], self.oracle["captions"])
                    self.assertEqual(snapshot["checksums"], self.oracle["checksums"])
                    self.assertEqual(snapshot, self.oracle)
                    self.assertEqual(server.sql("SELECT @@GLOBAL.sql_mode"), global_mode)
                    # Installed: the next run only probes and changes nothing.
                    self.assertEqual(installer.run()[:2], (0, ""))
                    self.assertEqual(server.snapshot(), self.oracle)


if __name__ == "__main__":
    installtest.take_argv_flags()
    unittest.main(verbosity=2)
