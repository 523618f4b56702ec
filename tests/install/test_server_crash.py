#!/usr/bin/env python3
"""The server killed (SIGKILL) at random moments of the install, then started
again on the same data, and the installer run again: a run that exited 0
must have left the complete install, and the run after the restart must
exit 0 with the complete install. Once on a server as configured by default,
once on one that refuses every engine but InnoDB (where the program cannot
keep its marker of an unfinished install in a MEMORY table).

The moments are drawn from a seeded generator over the length of a clean
install on this machine; the seed is printed, and QX_CRASH_SEED repeats a run."""

import os
import random
import signal
import time
import unittest

import installtest
from installtest import Installer, Server

NAME = "crash"

SERVERS = [("default engines", []),
           ("only InnoDB (enforce_storage_engine)", ["--enforce-storage-engine=InnoDB"])]
ROUNDS = 2 if installtest.LIGHT else 5  # per server
TIME_LIMIT = 300  # seconds for all rounds; the rounds stop early past it


class ServerCrash(unittest.TestCase):
    def test_a_crash_at_any_moment_never_leaves_an_install_reported_as_done(self):
        seed = int(os.environ.get("QX_CRASH_SEED", time.time_ns() % 2**32))
        print(f"QX_CRASH_SEED={seed}", flush=True)
        rng = random.Random(seed)
        failures = []
        rounds_run = 0
        started = time.monotonic()
        with Server(NAME, installtest.port(5)) as server, Installer(server) as installer:
            for label, options in SERVERS:
                if options:
                    server.restart_with(*options)
                server.empty()
                code, errors, duration = installer.run()
                self.assertEqual((code, errors), (0, ""), f"{label}: the clean install")
                print(f"{label}: a clean install takes {duration * 1000:.0f} ms", flush=True)
                for round_number in range(ROUNDS):
                    if time.monotonic() - started > TIME_LIMIT:
                        break
                    rounds_run += 1
                    delay = rng.uniform(0, duration * 1.2)
                    code, problems = self.round(server, installer, delay)
                    what = f"{label}, kill after {delay * 1000:.0f} ms"
                    print(f"{what}: killed run's exit {code}: "
                          f"{'FAIL ' + '; '.join(problems) if problems else 'ok'}", flush=True)
                    failures += [f"{what}: {p}" for p in problems]
        self.assertGreaterEqual(rounds_run, 2)
        self.assertEqual(failures, [])

    def round(self, server, installer, delay):
        """(the killed run's exit code, what went wrong)"""
        problems = []
        server.empty()
        process = installer.start()
        time.sleep(delay)
        ended_before = process.poll() is not None
        if ended_before and process.returncode == 0 and not server.complete():
            problems.append(f"exit 0 before the kill with {server.state_text()}")
        os.kill(server.pid(), signal.SIGKILL)
        try:
            errors = process.communicate(timeout=installtest.RUN_LIMIT)[1]
        except Exception:
            process.kill()
            errors = process.communicate(timeout=10)[1]
            problems.append("the run did not end after the server was killed")
        errors = errors.decode("utf-8", "replace").strip()
        server.restart()
        state = server.state_text()
        if process.returncode == 0 and not server.complete():
            problems.append(f"exit 0, after the restart {state}")
        elif process.returncode not in (0, 1):
            problems.append(f"exit {process.returncode}: {errors}")
        elif process.returncode == 1 and not errors:
            problems.append("exit 1 without a message")
        code, rerun_errors, _ = installer.run()
        if code != 0 or not server.complete():
            problems.append(f"the run after the restart: exit {code} {rerun_errors.strip()}, "
                            f"{server.state_text()} (left by the killed run: {state})")
        return process.returncode, problems


if __name__ == "__main__":
    installtest.take_argv_flags()
    unittest.main(verbosity=2)
