#!/usr/bin/env python3
"""Several installers started at the same moment against an empty database,
round after round, as when a site starts the program on every workstation at
once. After each run that exits 0, checked the moment it exits: the six
tables hold all their rows and nothing else is left. After each round a
further run exits 0 with the complete install. The start offsets within a
round are drawn from a seeded generator; the seed is printed, and
QX_CONCURRENT_SEED repeats a run.

The copies wait at a gate (a pipe each reads one line from before it execs
the program), so they start within a millisecond or so of each other."""

import collections
import os
import random
import subprocess
import time
import unittest

import installtest
from installtest import Installer, Server

NAME = "concurrent"

COPIES = 3
ROUNDS = 5 if installtest.LIGHT else 15
# The copies of a round start within this many seconds of each other: the
# first rounds all at once, later ones spread up to 30 ms, so one copy's
# script meets another's at different statements.
MAX_SPREAD = 0.03
TIME_LIMIT = 240  # seconds for all rounds; the rounds stop early past it
ROUND_LIMIT = 90  # longest a round's copies may take together


def start_at_gate(installer, copies, spread):
    """Starts the copies held at a gate, then lets them through one by one
    within `spread` seconds; returns the processes. Each copy is a shell
    that reads one line from the gate pipe and then execs the program."""
    gate_read, gate_write = os.pipe()
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    wait_then_run = f'read -r _ <&{gate_read}; exec "$0" {gate_read}<&-'
    processes = []
    try:
        for _ in range(copies):
            processes.append(subprocess.Popen(
                ["sh", "-c", wait_then_run, installer.path], env=env, stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, pass_fds=(gate_read,)))
    finally:
        let_through = 0.0
        for offset in sorted(random.uniform(0, spread) for _ in processes):
            time.sleep(offset - let_through)
            let_through = offset
            os.write(gate_write, b"go\n")
        os.close(gate_read)
        os.close(gate_write)
    return processes


class ConcurrentInstallers(unittest.TestCase):
    def test_installers_started_together_never_report_a_half_install(self):
        seed = int(os.environ.get("QX_CONCURRENT_SEED", time.time_ns() % 2**32))
        print(f"QX_CONCURRENT_SEED={seed}", flush=True)
        random.seed(seed)
        failures = []
        exits = collections.Counter()
        messages = collections.Counter()
        started = time.monotonic()
        rounds_run = 0
        with Server(NAME, installtest.port(4)) as server, Installer(server) as installer:
            for round_number in range(ROUNDS):
                if time.monotonic() - started > TIME_LIMIT:
                    break
                rounds_run += 1
                server.empty()
                spread = MAX_SPREAD * round_number / max(1, ROUNDS - 1)
                problems = self.round(server, installer, spread, exits, messages)
                code, errors, _ = installer.run()
                if code != 0 or not server.complete():
                    problems.append(f"the run after the round: exit {code} {errors.strip()}, "
                                    f"{server.state_text()}")
                print(f"round {round_number + 1} (spread {spread * 1000:.0f} ms): {'FAIL ' + '; '.join(problems) if problems else 'ok'}",
                      flush=True)
                failures += [f"round {round_number + 1}: {p}" for p in problems]
        print(f"{rounds_run} rounds of {COPIES} copies in {time.monotonic() - started:.0f} s; "
              f"exits {dict(exits)}", flush=True)
        for message, count in messages.most_common():
            print(f"  {count:3} x exit 1: {message[:160]}", flush=True)
        self.assertGreaterEqual(rounds_run, min(ROUNDS, 3))
        self.assertEqual(failures, [])

    def round(self, server, installer, spread, exits, messages):
        """One round's copies; returns what went wrong."""
        problems = []
        pending = start_at_gate(installer, COPIES, spread)
        deadline = time.monotonic() + ROUND_LIMIT
        while pending and time.monotonic() < deadline:
            for process in [p for p in pending if p.poll() is not None]:
                pending.remove(process)
                errors = installtest.headless.without_status(
                    process.communicate(timeout=10)[1].decode("utf-8", "replace")).strip()
                exits[process.returncode] += 1
                if process.returncode == 0 and not server.complete():
                    problems.append(f"exit 0 with {server.state_text()}")
                elif process.returncode == 0 and errors:
                    problems.append(f"exit 0 with a message: {errors}")
                elif process.returncode == 1:
                    messages[errors] += 1
                elif process.returncode != 0:
                    problems.append(f"exit {process.returncode}: {errors}")
            time.sleep(0.003)
        for process in pending:
            process.kill()
            process.communicate(timeout=10)
            problems.append(f"a copy did not end within {ROUND_LIMIT} s")
        return problems


if __name__ == "__main__":
    installtest.take_argv_flags()
    unittest.main(verbosity=2)
