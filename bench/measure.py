#!/usr/bin/env python3
"""Runs every benchmark against a running sandbox and writes the results.

bench/run builds the programs, starts the sandbox, calls this and stops the
sandbox. Each comparison alternates the two sides round by round (and swaps
which goes first every other round) so that drift of a shared machine falls on
both alike. Every process is started directly (no shell), its wall time taken
around spawn and wait, its CPU time and peak resident memory from wait4.
"""

import argparse
import datetime
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

TABLES = "qx_right, qx_rolessubsys, qx_subsystem, qxlist, qxroles, roles"
CATALOGUE_ROWS = 595
FETCH_ROWS = 1_000_000
MIB = 1024 * 1024


class Bench:
    def __init__(self, args):
        self.build = Path(args.build).resolve()
        self.sandbox = Path(args.sandbox).resolve()
        self.out = Path(args.out).resolve()
        self.quick = args.quick
        self.work = self.build / "bench" / "work"
        self.qxbench = self.build / "bench" / "qxbench"
        self.benchspawn = self.build / "bench" / "benchspawn"
        self.ini = self.sandbox / "client.ini"
        self.runs = []  # every measured run: dict(measure, side, wall, cpu, rss)
        self.floors = {}  # factor -> list of (wall, cpu) of the script on an open session
        self.sizes = {}  # factor -> script bytes

    # -- processes -----------------------------------------------------------

    def query_value(self, sql):
        done = subprocess.run(
            [self.sandbox_script, "sql", str(self.sandbox), "velmora", "-N", "-e", sql],
            check=True,
            stdout=subprocess.PIPE,
            text=True,
        )
        return done.stdout.strip()

    def drop_tables(self):
        self.query_value(f"drop table if exists {TABLES}")

    def spawn(self, argv, stdin=None, headless=False):
        """One run through benchspawn: (wall seconds, CPU seconds, peak RSS KiB)."""
        command = [str(self.benchspawn), "-i", stdin or "/dev/null"]
        if headless:
            command += ["-u", "DISPLAY", "-u", "WAYLAND_DISPLAY"]
        done = subprocess.run([*command, "--", *argv], check=True, stdout=subprocess.PIPE, text=True)
        wall, cpu, rss, code = done.stdout.split()
        if code != "0":
            sys.exit(f"measure: {' '.join(argv)} exited with {code}")
        return float(wall), float(cpu), int(rss)

    def compare(self, measure, sides, rounds, prepare=None):
        """sides: list of (name, argv, stdin, headless). One unrecorded warm-up round first."""
        for round_index in range(rounds + 1):
            order = sides if round_index % 2 == 0 else list(reversed(sides))
            for name, argv, stdin, headless in order:
                if prepare:
                    prepare()
                wall, cpu, rss = self.spawn(argv, stdin, headless)
                if round_index > 0:
                    self.runs.append(
                        dict(measure=measure, side=name, wall=wall, cpu=cpu, rss=rss)
                    )
        print(f"  {measure}: {self.brief(measure, sides)}", flush=True)

    def brief(self, measure, sides):
        parts = []
        for name, *_ in sides:
            walls = [r["wall"] for r in self.runs if r["measure"] == measure and r["side"] == name]
            parts.append(f"{name} {statistics.median(walls):.3f} s")
        return ", ".join(parts)

    # -- the benchmarks ------------------------------------------------------

    def setup(self, sandbox_script):
        self.sandbox_script = sandbox_script
        shutil.rmtree(self.work, ignore_errors=True)
        (self.work / "app").mkdir(parents=True)
        # The installer reads the settings file beside its executable.
        self.app = self.work / "app" / "qxinstall"
        shutil.copy2(self.build / "qxinstall", self.app)
        shutil.copy2(self.ini, self.work / "app" / "qxinstall.ini")
        os.chmod(self.work / "app" / "qxinstall.ini", 0o600)
                self.factors = [1, 10, 100, 1000]
        for factor in self.factors:
            path = self.script(factor)
            subprocess.run([str(self.qxbench), "script", str(factor), str(path)], check=True)
            self.sizes[factor] = path.stat().st_size

    def script(self, factor):
        return self.work / f"script-{factor}x.sql"

    def mariadb(self, *args):
        return ["mariadb", f"--defaults-extra-file={self.ini}", "--default-character-set=latin1", *args]

    def rounds(self, full):
        return max(2, full // 4) if self.quick else full

    def fresh_install(self):
        self.compare(
            "install",
            [
                ("qxinstall", [str(self.app)], None, True),
                ("mariadb", self.mariadb(), str(self.script(1)), False),
            ],
            self.rounds(20),
            prepare=self.drop_tables,
        )
        self.check_rows(1)

    def noop_run(self):
        self.spawn([str(self.app)], None, True)
        self.check_rows(1)
        self.compare(
            "noop",
            [
                ("qxinstall", [str(self.app)], None, True),
                ("mariadb", self.mariadb("-e", "select * from qx_subsystem"), None, False),
            ],
            self.rounds(40),
        )

    def scale(self):
        full_rounds = {1: 12, 10: 8, 100: 5, 1000: 3}
        for factor in self.factors:
            rounds = self.rounds(full_rounds[factor])
            self.compare(
                f"scale-{factor}",
                [
                    ("qxsession", [str(self.qxbench), "execute", str(self.ini), str(self.script(factor))], None, False),
                    ("mariadb", self.mariadb(), str(self.script(factor)), False),
                ],
                rounds,
                prepare=self.drop_tables,
            )
            self.check_rows(factor)
            done = subprocess.run(
                [str(self.qxbench), "floor", str(self.ini), str(self.script(factor)), str(rounds)],
                check=True,
                stdout=subprocess.PIPE,
                text=True,
            )
            self.floors[factor] = [tuple(map(float, line.split())) for line in done.stdout.splitlines()]
            self.check_rows(factor)
            print(f"  floor-{factor}: {statistics.median(w for w, _ in self.floors[factor]):.3f} s", flush=True)

    def fetch(self):
        self.drop_tables()
        self.spawn([str(self.app)], None, True)
        self.query_value(
            "drop table if exists bench_fetch; create table bench_fetch like qxlist; "
            "insert into bench_fetch select q.roleid, q.xt_no, concat(q.S_MODEL, '-', s.seq), "
            "q.S_DESC, q.S_ADD, q.S_MODIFY, q.S_DEL, q.S_BROWSE, q.S_CLASS, q.S_NAME, "
            "q.updateby, q.version, q.updatedate "
            f"from qxlist q join seq_1_to_{FETCH_ROWS // CATALOGUE_ROWS + 1} s "
            f"order by s.seq, q.xt_no, q.S_MODEL limit {FETCH_ROWS}"
        )
        self.fetch_bytes = int(self.query_value(
            "select data_length from information_schema.tables where table_name = 'bench_fetch'"
        ))
        self.compare(
            "fetch",
            [
                ("qxsession", [str(self.qxbench), "fetch", str(self.ini), "bench_fetch", str(FETCH_ROWS)], None, False),
                ("mariadb", self.mariadb("-e", "select * from bench_fetch"), None, False),
            ],
            self.rounds(6),
        )
        self.query_value("drop table bench_fetch")

    def check_rows(self, factor):
        rows = int(self.query_value("select count(*) from qxlist"))
        if rows != CATALOGUE_ROWS * factor:
            sys.exit(f"measure: qxlist holds {rows} rows, expected {CATALOGUE_ROWS * factor}")

    # -- results -------------------------------------------------------------

    def values(self, measure, side, key):
        return [r[key] for r in self.runs if r["measure"] == measure and r["side"] == side]

    def median(self, measure, side, key="wall"):
        return statistics.median(self.values(measure, side, key))

    @staticmethod
    def spread(values, scale=1.0, digits=3):
        values = [v * scale for v in values]
        return f"{min(values):.{digits}f} / **{statistics.median(values):.{digits}f}** / {max(values):.{digits}f}"

    def figure(self, measure, side, key):
        values = self.values(measure, side, key)
        if key == "wall":
            return self.spread(values) + " s"
        if key == "cpu":
            return self.spread(values) + " s"
        return self.spread(values, 1 / 1024, 1) + " MiB"

    def machine(self):
        cpu = "unknown"
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
        memory = "unknown"
        for line in Path("/proc/meminfo").read_text().splitlines():
            if line.startswith("MemTotal"):
                memory = f"{int(line.split()[1]) / MIB:.1f} GiB"
        server = self.query_value("select version()")
        client = subprocess.run(["mariadb", "--version"], stdout=subprocess.PIPE, text=True).stdout.strip()
        return [
            f"CPU: {cpu}, {os.cpu_count()} logical cores; memory {memory}",
            f"System: {platform.system()} {platform.release()}",
            f"MariaDB server {server} (sandbox on 127.0.0.1, max_allowed_packet 1G); client: {client}",
        ]

    def write(self, started, load_before, load_after, elapsed):
        self.out.joinpath("results").mkdir(exist_ok=True)
        lines = ["# Benchmark results", ""]
        lines += [
            f"Written by `bench/run` on {started:%Y-%m-%d %H:%M} UTC in {elapsed / 60:.1f} minutes"
            + (" (quick mode: fewer rounds)." if self.quick else "."),
            "",
        ]
        lines += [f"- {m}" for m in self.machine()]
        lines += [
            f"- Load average (1/5/15 min) before: {load_before}; after: {load_after}. The machine is "
            "shared (2 cores, other builds and fuzzers may run), so the two sides of every "
            "comparison are alternated round by round and compared by their medians.",
            "- Every figure is min / **median** / max over the recorded rounds (one unrecorded "
            "warm-up round first). Wall time is process start to exit over loopback TCP; CPU is "
            "user + system time of the client process; memory is its peak resident set.",
            "",
        ]
        lines += self.comparison_section(
            "1. Fresh install",
            "`qxinstall` (headless, DISPLAY unset) against `mariadb --default-character-set=latin1 "
            "< script` loading the very same bytes; before each run the six tables are dropped, so "
            "both start with `qx_subsystem` missing.",
            "install",
            "qxinstall",
            0.7,
        )
        lines += self.comparison_section(
            "2. No-op run (tables present)",
            "`qxinstall` finding `qx_subsystem` against `mariadb -e \"select * from qx_subsystem\"`.",
            "noop",
            "qxinstall",
            0.5,
        )
        lines += self.scale_section()
        lines += self.fetch_section()
        lines += self.floor_section()
        self.out.joinpath("RESULTS.md").write_text("\n".join(lines) + "\n")
        self.out.joinpath("results", "runs.json").write_text(
            json.dumps(dict(runs=self.runs, floors=self.floors, sizes=self.sizes), indent=1) + "\n"
        )
        self.plot()

    def comparison_section(self, title, what, measure, ours, goal):
        ratio = self.median(measure, ours) / self.median(measure, "mariadb")
        met = "met" if ratio <= goal else "**not met**"
        return [
            f"## {title}",
            "",
            what,
            "",
            f"| | {ours} | mariadb |",
            "|---|---|---|",
            f"| wall | {self.figure(measure, ours, 'wall')} | {self.figure(measure, 'mariadb', 'wall')} |",
            f"| CPU | {self.figure(measure, ours, 'cpu')} | {self.figure(measure, 'mariadb', 'cpu')} |",
            f"| peak memory | {self.figure(measure, ours, 'rss')} | {self.figure(measure, 'mariadb', 'rss')} |",
            "",
            f"Median wall ratio {ours} / mariadb: **{ratio:.2f}** (goal at most {goal}: {met}).",
            "",
        ]

    def scale_section(self):
        lines = [
            "## 3. Scale",
            "",
            "The setup script with its catalogue (595 rows in four INSERT statements) repeated 1, "
            "10, 100 and 1000 times: the same statements, more of them; the largest is one query "
            "of several 16 MiB frames. Our side is `qxbench execute` (a session and `TMyQuery."
            "Execute`, as in the installer, reading the script file as lines first), the other "
            "`mariadb < script`. Goals: time at most 1.0 of the client's, our CPU at most 5% of "
            "wall time, our peak memory at most twice the script size plus 16 MiB.",
            "",
            "| factor | script | wall qxsession | wall mariadb | ratio | CPU qxsession | CPU mariadb | "
            "CPU / wall (ours) | peak memory qxsession | limit | peak memory mariadb |",
            "|---|---|---|---|---|---|---|---|---|---|---|",
        ]
        verdicts = []
        for factor in self.factors:
            m = f"scale-{factor}"
            size = self.sizes[factor]
            ratio = self.median(m, "qxsession") / self.median(m, "mariadb")
            share = [c / w for c, w in zip(self.values(m, "qxsession", "cpu"), self.values(m, "qxsession", "wall"))]
            peak = max(self.values(m, "qxsession", "rss")) * 1024
            limit = 2 * size + 16 * MIB
            verdicts.append((factor, ratio <= 1.0, statistics.median(share) <= 0.05, peak <= limit))
            lines.append(
                f"| {factor}x | {size / MIB:.2f} MiB | {self.figure(m, 'qxsession', 'wall')} | "
                f"{self.figure(m, 'mariadb', 'wall')} | {ratio:.2f} | {self.figure(m, 'qxsession', 'cpu')} | "
                f"{self.figure(m, 'mariadb', 'cpu')} | {self.spread(share, 100, 1)} % | "
                f"{self.figure(m, 'qxsession', 'rss')} | {limit / MIB:.1f} MiB | {self.figure(m, 'mariadb', 'rss')} |"
            )
        lines.append("")
        for factor, time_ok, cpu_ok, memory_ok in verdicts:
            word = lambda ok: "met" if ok else "**not met**"
            lines.append(
                f"- {factor}x: time {word(time_ok)}, CPU {word(cpu_ok)}, memory {word(memory_ok)} "
                "(memory judged by the largest peak)."
            )
        lines += ["", "![Time against script size](results/scale.png)", ""]
        return lines

    def fetch_section(self):
        return [
            "## 4. Fetch",
            "",
            f"`Open` of \"select * from bench_fetch\" with the whole result fetched: {FETCH_ROWS:,} "
            f"rows in the catalogue's 13 columns (table data {self.fetch_bytes / MIB:.0f} MiB on "
            "the server), against `mariadb -e \"select * from bench_fetch\"` writing to /dev/null "
            "(the client also stores the whole result before printing it).",
            "",
            "| | qxsession | mariadb |",
            "|---|---|---|",
            f"| wall | {self.figure('fetch', 'qxsession', 'wall')} | {self.figure('fetch', 'mariadb', 'wall')} |",
            f"| CPU | {self.figure('fetch', 'qxsession', 'cpu')} | {self.figure('fetch', 'mariadb', 'cpu')} |",
            f"| peak memory | {self.figure('fetch', 'qxsession', 'rss')} | {self.figure('fetch', 'mariadb', 'rss')} |",
            "",
            f"Median wall ratio: {self.median('fetch', 'qxsession') / self.median('fetch', 'mariadb'):.2f}.",
            "",
        ]

    def floor_section(self):
        lines = [
            "## The floor: the server's own time",
            "",
            "The script run again and again on one open session (`qxbench floor`: tables dropped, "
            "then only `Execute` timed): no process start, no connect, no login, so what remains "
            "is the server's work plus loopback transfer, which no client can beat. Our overhead is "
            "the median of the whole run above the median of the floor.",
            "",
            "| script | floor (open session) | client CPU in it | whole run, ours | overhead above floor |",
            "|---|---|---|---|---|",
        ]
        install = self.median("install", "qxinstall")
        floor1 = statistics.median(w for w, _ in self.floors[1])
        lines.append(
            f"| setup script, `qxinstall` | {self.spread([w for w, _ in self.floors[1]])} s | "
            f"{self.spread([c for _, c in self.floors[1]], 1000, 1)} ms | {install:.3f} s | "
            f"{(install - floor1) * 1000:.0f} ms |"
        )
        for factor in self.factors:
            walls = [w for w, _ in self.floors[factor]]
            whole = self.median(f"scale-{factor}", "qxsession")
            lines.append(
                f"| {factor}x, `qxbench execute` | {self.spread(walls)} s | "
                f"{self.spread([c for _, c in self.floors[factor]], 1000, 1)} ms | {whole:.3f} s | "
                f"{(whole - statistics.median(walls)) * 1000:.0f} ms |"
            )
        lines.append("")
        return lines

    def plot(self):
        data = self.out / "results" / "scale.dat"
        rows = ["# MiB  ours_med ours_min ours_max  mariadb_med mariadb_min mariadb_max  floor_med floor_min floor_max"]
        for factor in self.factors:
            m = f"scale-{factor}"
            cells = [f"{self.sizes[factor] / MIB:.4f}"]
            for walls in (self.values(m, "qxsession", "wall"), self.values(m, "mariadb", "wall"), [w for w, _ in self.floors[factor]]):
                cells += [f"{statistics.median(walls):.4f}", f"{min(walls):.4f}", f"{max(walls):.4f}"]
            rows.append(" ".join(cells))
        data.write_text("\n".join(rows) + "\n")
        script = f"""
set terminal pngcairo size 900,560 font 'Sans,10'
set output '{self.out / 'results' / 'scale.png'}'
set title 'Setup script grown 1x to 1000x: time against script size (median, min-max bars)'
set xlabel 'script size (MiB)'
set ylabel 'wall time (s)'
set logscale xy
set grid
set key top left
plot '{data}' using 1:2:3:4 with yerrorlines lw 2 title 'qxsession (our client)', \\
     '{data}' using 1:5:6:7 with yerrorlines lw 2 title 'mariadb client', \\
     '{data}' using 1:8:9:10 with yerrorlines lw 1 dt 2 title 'floor: script on an open session'
"""
        subprocess.run(["gnuplot"], input=script, text=True, check=True)


def load_average():
    return " ".join(Path("/proc/loadavg").read_text().split()[:3])


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", required=True)
    parser.add_argument("--sandbox", required=True)
    parser.add_argument("--sandbox-script", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--quick", action="store_true", help="a quarter of the rounds")
    args = parser.parse_args()

    bench = Bench(args)
    started = datetime.datetime.now(datetime.timezone.utc)
    clock = time.monotonic()
    load_before = load_average()
    bench.setup(args.sandbox_script)
    print("fresh install", flush=True)
    bench.fresh_install()
    print("no-op run", flush=True)
    bench.noop_run()
    print("scale", flush=True)
    bench.scale()
    print("fetch", flush=True)
    bench.fetch()
    bench.write(started, load_before, load_average(), time.monotonic() - clock)
    print(f"wrote {bench.out / 'RESULTS.md'}", flush=True)


if __name__ == "__main__":
    main()
