#!/usr/bin/env python3
"""Runs every benchmark against a running sandbox and records each run.

bench/run builds the programs, starts the sandbox, calls this, then report.py,
and stops the sandbox. Within a comparison the sides take turns round by round
(each round starting one side further on) so that drift of a shared machine falls
on all of them alike. Every process is started by benchspawn, which reports its
wall time, CPU time and peak resident memory; the floor and the server profile
report their own figures on standard output instead.
"""

import argparse
import datetime
import json
import os
import platform
import shutil
import subprocess
import sys
import tempfile
from dataclasses import dataclass
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "support"))
import seed  # noqa: E402  (the seed tables and their counts, from setup.sql)

TABLES = ", ".join(seed.TABLES)
CATALOGUE_ROWS = seed.SEED_ROWS["qxlist"]
FACTORS = [1, 10, 100, 1000]
# The server keeps the profiles of its last 100 statements: enough for 1x (33
# statements) and 10x (69), not for more.
PROFILED_FACTORS = [1, 10]
FETCH_ROWS = 1_000_000
FETCH_COLUMNS = [
    "roleid", "xt_no", "S_MODEL", "S_DESC", "S_ADD", "S_MODIFY", "S_DEL", "S_BROWSE",
    "S_CLASS", "S_NAME", "updateby", "version", "updatedate",
]


@dataclass
class Side:
    name: str
    argv: list
    stdin: str = "/dev/null"
    headless: bool = False
    # The program prints "<seconds> <cpu seconds or count>" itself; that is
    # recorded instead of what benchspawn saw.
    reports: bool = False
    # Exit codes that mean the run did its work (the verify mode exits 1 over
    # tables that differ from the shipped ones, as the scaled catalogue does).
    exits: tuple = (0,)


class Bench:
    def __init__(self, args):
        self.build = Path(args.build).resolve()
        self.sandbox = Path(args.sandbox).resolve()
        self.sandbox_script = str(Path(args.sandbox_script).resolve())
        self.results = Path(args.results).resolve()
        self.quick = args.quick
        self.work = self.build / "bench" / "work"
        self.qxbench = str(self.build / "bench" / "qxbench")
        self.benchspawn = str(self.build / "bench" / "benchspawn")
        self.ini = str(self.sandbox / "client.ini")
        self.runs = []  # every recorded run
        self.sizes = {}  # factor -> script bytes

    # -- processes -----------------------------------------------------------

    def sql(self, statement):
        done = subprocess.run(
            [self.sandbox_script, "sql", str(self.sandbox), "velmora", "-N", "-e", statement],
            check=True, stdout=subprocess.PIPE, text=True,
        )
        return done.stdout.strip()

    def drop_tables(self):
        self.sql(f"drop table if exists {TABLES}")

    def spawn(self, side):
        """One run: dict(wall, cpu, rss) as benchspawn or the program itself reports it."""
        with tempfile.NamedTemporaryFile("r", dir=self.work, suffix=".out") as output:
            command = [self.benchspawn, "-i", side.stdin, "-o", output.name if side.reports else "/dev/null"]
            if side.headless:
                command += ["-u", "DISPLAY", "-u", "WAYLAND_DISPLAY"]
            done = subprocess.run([*command, "--", *side.argv], check=True, stdout=subprocess.PIPE, text=True)
            wall, cpu, rss, code = done.stdout.split()
            if int(code) not in side.exits:
                sys.exit(f"measure: {' '.join(side.argv)} exited with {code}")
            run = dict(wall=float(wall), cpu=float(cpu), rss=int(rss))
            if side.reports:
                first, second = output.read().split()
                run.update(wall=float(first), cpu=float(second), rss=None)
            return run

    def compare(self, measure, sides, rounds, prepare=None):
        """Runs the sides in turn, rounds times after one unrecorded warm-up round."""
        for round_index in range(rounds + 1):
            # Each round starts one side further on, so every side runs in every
            # position equally often.
            start = round_index % len(sides)
            for side in sides[start:] + sides[:start]:
                if prepare:
                    prepare()
                run = self.spawn(side)
                if round_index > 0:
                    self.runs.append(dict(measure=measure, side=side.name, **run))
        medians = []
        for side in sides:
            walls = sorted(r["wall"] for r in self.runs if r["measure"] == measure and r["side"] == side.name)
            medians.append(f"{side.name} {walls[len(walls) // 2]:.3f} s")
        print(f"  {measure}: {', '.join(medians)}", flush=True)

    def rounds(self, full):
        return max(2, full // 4) if self.quick else full

    def check_catalogue(self, factor):
        rows = int(self.sql("select count(*) from qxlist"))
        if rows != CATALOGUE_ROWS * factor:
            sys.exit(f"measure: qxlist holds {rows} rows, expected {CATALOGUE_ROWS * factor}")

    # -- the benchmarks ------------------------------------------------------

    def setup(self):
        shutil.rmtree(self.work, ignore_errors=True)
        app = self.work / "app"
        app.mkdir(parents=True)
        # The installer reads the settings file beside its executable.
        self.app = str(app / "qxinstall")
        shutil.copy2(self.build / "qxinstall", self.app)
        # Loaded only with a display, which the runs here never have; copied so
        # the copy is the program as built.
        shutil.copy2(self.build / "qxforms-fltk.so", app / "qxforms-fltk.so")
        shutil.copy2(self.ini, app / "qxinstall.ini")
        os.chmod(app / "qxinstall.ini", 0o600)
        for factor in FACTORS:
            path = self.script(factor)
            subprocess.run([self.qxbench, "script", str(factor), path], check=True)
            self.sizes[factor] = Path(path).stat().st_size

    def script(self, factor):
        return str(self.work / f"script-{factor}x.sql")

    def mariadb(self, *args):
        return ["mariadb", f"--defaults-extra-file={self.ini}", "--default-character-set=latin1", *args]

    def installer(self):
        return Side("qxinstall", [self.app], headless=True)

    def process_start(self):
        self.compare("start", [Side("true", ["/bin/true"])], self.rounds(20))

    def fresh_install(self):
        # qxsession and floor show where the installer's time goes: the same
        # script from a plain session program, and on an already open session.
        script = self.script(1)
        sides = [
            self.installer(),
            Side("mariadb", self.mariadb(), stdin=script),
            Side("qxsession", [self.qxbench, "execute", self.ini, script]),
            Side("floor", [self.qxbench, "floor", self.ini, script], reports=True),
        ]
        self.compare("install", sides, self.rounds(24), prepare=self.drop_tables)
        self.check_catalogue(1)

    def noop_run(self):
        self.spawn(self.installer())
        self.check_catalogue(1)
        rows = self.sql("select count(*) from qx_subsystem")
        sides = [
            self.installer(),
            Side("mariadb", self.mariadb("-e", "select * from qx_subsystem")),
            # The probe alone from a plain session program, without the window layer.
            Side("qxsession", [self.qxbench, "fetch", self.ini, "qx_subsystem", rows]),
        ]
        self.compare("noop", sides, self.rounds(40))

    def scale(self):
        full_rounds = {1: 20, 10: 12, 100: 6, 1000: 3}
        for factor in FACTORS:
            script = self.script(factor)
            sides = [
                Side("qxsession", [self.qxbench, "execute", self.ini, script]),
                Side("mariadb", self.mariadb(), stdin=script),
                Side("floor", [self.qxbench, "floor", self.ini, script], reports=True),
            ]
            if factor in PROFILED_FACTORS:
                sides.append(Side("server", [self.qxbench, "profile", self.ini, script], reports=True))
            self.compare(f"scale-{factor}", sides, self.rounds(full_rounds[factor]), prepare=self.drop_tables)
            self.check_catalogue(factor)

    def fetch(self):
        self.drop_tables()
        self.spawn(self.installer())
        self.sql(
            "drop table if exists bench_fetch; create table bench_fetch like qxlist; "
            "insert into bench_fetch select q.roleid, q.xt_no, concat(q.S_MODEL, '-', s.seq), "
            "q.S_DESC, q.S_ADD, q.S_MODIFY, q.S_DEL, q.S_BROWSE, q.S_CLASS, q.S_NAME, "
            "q.updateby, q.version, q.updatedate "
            f"from qxlist q join seq_1_to_{FETCH_ROWS // CATALOGUE_ROWS + 1} s "
            f"order by s.seq, q.xt_no, q.S_MODEL limit {FETCH_ROWS}"
        )
        lengths = " + ".join(f"coalesce(length({c}), 0)" for c in FETCH_COLUMNS)
        self.fetch_bytes = int(self.sql(f"select sum({lengths}) from bench_fetch"))
        sides = [
            Side("qxsession", [self.qxbench, "fetch", self.ini, "bench_fetch", str(FETCH_ROWS)]),
            Side("mariadb", self.mariadb("-e", "select * from bench_fetch")),
        ]
        self.compare("fetch", sides, self.rounds(6))
        self.sql("drop table bench_fetch")

    def verify(self):
        # The read-only verify mode over the shipped tables (1x, exit 0) and over
        # the catalogue grown 1000 times (every added row compared and reported,
        # exit 1), against the client dumping the same six tables to /dev/null.
        dump = "; ".join(f"select * from {table}" for table in seed.TABLES)
        report = str(self.work / "verify.json")
        for factor, rounds in ((1, 20), (1000, 3)):
            self.drop_tables()
            subprocess.run([self.qxbench, "execute", self.ini, self.script(factor)], check=True,
                           stdout=subprocess.DEVNULL)
            self.check_catalogue(factor)
            exits = (0,) if factor == 1 else (1,)
            sides = [
                Side("qxinstall", [self.app, "--verify"], headless=True, exits=exits),
                Side("mariadb", self.mariadb("-e", dump)),
                Side("json", [self.app, "--verify", "--format", "json", "--output", report],
                     headless=True, exits=exits),
            ]
            self.compare(f"verify-{factor}", sides, self.rounds(rounds))
        self.drop_tables()

    # -- the record ----------------------------------------------------------

    def machine(self):
        cpu = next(
            (line.split(":", 1)[1].strip() for line in Path("/proc/cpuinfo").read_text().splitlines()
             if line.startswith("model name")),
            "unknown",
        )
        memory_kib = next(
            int(line.split()[1]) for line in Path("/proc/meminfo").read_text().splitlines()
            if line.startswith("MemTotal")
        )
        client = subprocess.run(["mariadb", "--version"], stdout=subprocess.PIPE, text=True).stdout.strip()
        return dict(
            cpu=cpu, cores=os.cpu_count(), memory_gib=round(memory_kib / 1024 / 1024, 1),
            system=f"{platform.system()} {platform.release()}",
            server=self.sql("select version()"), client=client,
        )

    def save(self, started, load_before, comparisons):
        self.results.mkdir(parents=True, exist_ok=True)
        record = dict(
            started=started.isoformat(timespec="minutes"),
            minutes=round((datetime.datetime.now(datetime.timezone.utc) - started).total_seconds() / 60, 1),
            quick=self.quick, comparisons=comparisons, load_before=load_before, load_after=load_average(),
            machine=self.machine(), sizes=self.sizes, catalogue_rows=CATALOGUE_ROWS,
            fetch_rows=FETCH_ROWS, fetch_bytes=getattr(self, "fetch_bytes", None), runs=self.runs,
        )
        path = self.results / "runs.json"
        path.write_text(json.dumps(record, indent=1) + "\n")
        print(f"recorded {path}", flush=True)


def load_average():
    return " ".join(Path("/proc/loadavg").read_text().split()[:3])


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", required=True, help="the linux preset's build folder")
    parser.add_argument("--sandbox", required=True, help="the running sandbox's folder")
    parser.add_argument("--sandbox-script", required=True, help="scripts/sandbox")
    parser.add_argument("--results", required=True, help="where runs.json goes (in the build tree)")
    parser.add_argument("--quick", action="store_true", help="a quarter of the rounds")
    parser.add_argument("--only", help="comma-separated: start,install,noop,scale,fetch,verify (default: all)")
    args = parser.parse_args()

    bench = Bench(args)
    started = datetime.datetime.now(datetime.timezone.utc)
    load_before = load_average()
    bench.setup()
    steps = [
        ("start", "process start", bench.process_start),
        ("install", "fresh install", bench.fresh_install),
        ("noop", "no-op run", bench.noop_run),
        ("scale", "scale", bench.scale),
        ("fetch", "fetch", bench.fetch),
        ("verify", "verify", bench.verify),
    ]
    chosen = args.only.split(",") if args.only else [name for name, _, _ in steps]
    unknown = set(chosen) - {name for name, _, _ in steps}
    if unknown:
        parser.error(f"unknown comparison: {', '.join(sorted(unknown))}")
    for name, title, step in steps:
        if name in chosen:
            print(title, flush=True)
            step()
    bench.save(started, load_before, chosen)


if __name__ == "__main__":
    main()
