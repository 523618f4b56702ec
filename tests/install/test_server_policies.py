#!/usr/bin/env python3
"""The install against servers started with the policies sites set on every
session: tables must have a primary key, an engine enforced on every table
while the default engine is another (also where the engine is substituted
without NO_ENGINE_SUBSTITUTION), limits on what a SELECT answers and on a
DELETE without a key (sql_select_limit=0, max_join_size, sql_safe_updates),
autocommit off (as a server option, and through init_connect), and a
character set forced on the session (the client's handshake ignored, or
init_connect's SET NAMES). Where the policy is new to the installer, the
`mariadb` client loads the script under it too, as the oracle that the site
can be installed. An init_connect
runs only for an account without SUPER, so those servers are installed by
such an account, after the `mariadb` client has shown that the init_connect
takes effect for it. Each server must end with exactly the tables the
`mariadb` client makes on a default server. With autocommit off, two
installers started together over an interrupted install must both finish,
round after round, without a deadlock."""

import time
import unittest

import installtest
from installtest import Installer, Server, headless

NAME = "server-policies"
SITE = "site"  # the account without SUPER or CONNECTION ADMIN
ROUNDS = 3 if installtest.LIGHT else 5
PAIR_LIMIT = 120  # seconds for both installers of a round


class Policy:
    def __init__(self, label, options, account, proof, expected, client_args=(), pairs=False,
                 client_installs=False, global_settings=None):
        self.label = label
        self.options = options
        self.account = account  # None: root, who has SUPER
        self.proof = proof  # a query the account runs with the mariadb client
        self.expected = expected  # its one row, showing the policy applies (None: no row)
        self.client_args = list(client_args)
        self.pairs = pairs  # two installers together over an interrupted install
        self.client_installs = client_installs  # the mariadb client loads the script under it too
        self.global_settings = global_settings  # SET GLOBAL for what no server option sets


POLICIES = [
    Policy("innodb_force_primary_key", ["--innodb-force-primary-key=1"], None,
           "SELECT @@GLOBAL.innodb_force_primary_key", ["1"]),
    Policy("default_storage_engine=MyISAM with enforce_storage_engine=InnoDB",
           ["--default-storage-engine=MyISAM", "--enforce-storage-engine=InnoDB"], None,
           "SELECT @@GLOBAL.default_storage_engine, @@GLOBAL.enforce_storage_engine",
           ["MyISAM", "InnoDB"], client_installs=True),
    Policy("the same, with a sql_mode that substitutes engines",
           ["--default-storage-engine=MyISAM", "--enforce-storage-engine=InnoDB",
            "--sql-mode=STRICT_TRANS_TABLES"], None,
           "SELECT @@GLOBAL.sql_mode", ["STRICT_TRANS_TABLES"], client_installs=True),
    # The proof: under the policy a SELECT answers no row at all.
    Policy("sql_select_limit=0, max_join_size=2, sql_safe_updates=1",
           ["--max-join-size=2", "--sql-safe-updates=1"], None, "SELECT 1", None,
           pairs=True, client_installs=True,
           global_settings="SET GLOBAL sql_select_limit = 0"),
    Policy("autocommit=0 as a server option", ["--autocommit=0"], None,
           "SELECT @@SESSION.autocommit", ["0"], pairs=True),
    Policy("init_connect='SET autocommit=0'", ["--init-connect=SET autocommit=0"], SITE,
           "SELECT @@SESSION.autocommit", ["0"], pairs=True),
    Policy("skip-character-set-client-handshake with utf8mb4",
           ["--character-set-server=utf8mb4", "--skip-character-set-client-handshake"], None,
           "SELECT @@character_set_client, @@character_set_connection, @@character_set_results",
           ["utf8mb4"] * 3, client_args=["--default-character-set=latin1"]),
    Policy("init_connect='SET NAMES utf8mb4'", ["--init-connect=SET NAMES utf8mb4"], SITE,
           "SELECT @@character_set_client, @@character_set_connection, @@character_set_results",
           ["utf8mb4"] * 3, client_args=["--default-character-set=latin1"]),
]


class ServerPolicies(installtest.OwnServerTest):
    SERVER_NAME = NAME
    PORT_INDEX = 2

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.server.empty()

    def test_each_policy_gets_the_install_byte_for_byte(self):
        server = self.server
        self.assertEqual(self.oracle["captions"], installtest.expected_captions())
        with server.account(SITE, ["ALL ON velmora.*"]):
            # SUPER and CONNECTION ADMIN would skip init_connect.
            grants = " ".join(row[0] for row in server.sql(f"SHOW GRANTS FOR '{SITE}'@'127.0.0.1'"))
            self.assertNotRegex(grants, r"SUPER|CONNECTION ADMIN|ALL PRIVILEGES ON \*\.\*")
            for policy in POLICIES:
                with self.subTest(policy.label):
                    server.restart_with(*policy.options)
                    if policy.global_settings:
                        server.sql(policy.global_settings)
                    server.empty()
                    self.check_policy(policy)

    def check_policy(self, policy):
        server = self.server
        user = policy.account or "root"
        shown = server.sql_as(user, policy.proof, *policy.client_args)
        self.assertEqual(shown, [policy.expected] if policy.expected else [],
                         f"the policy does not apply to {user}")
        with Installer(server) as installer:
            if policy.account:
                installer.as_account(policy.account)
            code, errors, _ = installer.run()
            self.assertEqual((code, errors), (0, ""), server.state_text())
            self.assertFalse(server.marked())
            self.assertEqual(server.snapshot(), self.oracle)
            # Installed: the next run only probes and changes nothing.
            self.assertEqual(installer.run()[:2], (0, ""))
            self.assertEqual(server.snapshot(), self.oracle)
            if policy.pairs:
                self.two_installers_over_an_interrupted_install(installer)
        if policy.client_installs:
            server.empty()
            server.load_with_client()
            self.assertEqual(server.snapshot(), self.oracle, "the mariadb client's install")

    def two_installers_over_an_interrupted_install(self, installer):
        server = self.server
        for round_number in range(1, ROUNDS + 1):
            server.leave_unfinished()
            self.assertFalse(server.later_run_accepts())
            first, second = installer.start(), installer.start()
            started = time.monotonic()
            results = [headless.finish(process, max(1, PAIR_LIMIT - (time.monotonic() - started)))
                       for process in (first, second)]
            print(f"round {round_number}: {results}", flush=True)
            for code, errors in results:
                self.assertNotRegex(errors, r"(?i)deadlock", f"round {round_number}")
                self.assertEqual((code, errors), (0, ""), f"round {round_number}")
            self.assertFalse(server.marked(), f"round {round_number}: {server.state_text()}")
            self.assertEqual(server.snapshot(), self.oracle, f"round {round_number}")


if __name__ == "__main__":
    installtest.take_argv_flags()
    unittest.main(verbosity=2)
