#!/usr/bin/env python3
"""Turns the record of a run (runs.json in the build tree) into bench/RESULTS.md
and the plot bench/results/scale.png.

Every figure is min / median / max over the recorded rounds; ratios are of
medians. Run again by hand to rewrite the report from the same record.
"""

import argparse
import json
import statistics
import subprocess
from pathlib import Path

MIB = 1024 * 1024
INSTALL_GOAL = 0.7
NOOP_GOAL = 0.5
SCALE_TIME_GOAL = 1.0
SCALE_CPU_SHARE_GOAL = 0.05
ALL_COMPARISONS = ["start", "install", "noop", "scale", "fetch", "verify"]


def verdict(ok):
    return "met" if ok else "**not met**"


class Report:
    def __init__(self, record, data_folder):
        self.record = record
        self.data_folder = data_folder
        self.runs = record["runs"]
        self.sizes = {int(k): v for k, v in record["sizes"].items()}
        self.factors = sorted(self.sizes)

    def values(self, measure, side, key="wall"):
        return [r[key] for r in self.runs if r["measure"] == measure and r["side"] == side]

    def has(self, measure, side):
        return bool(self.values(measure, side))

    def median(self, measure, side, key="wall"):
        return statistics.median(self.values(measure, side, key))

    @staticmethod
    def spread(values, unit, scale=1.0, digits=3):
        values = [v * scale for v in values]
        return (f"{min(values):.{digits}f} / **{statistics.median(values):.{digits}f}** / "
                f"{max(values):.{digits}f} {unit}")

    def seconds(self, measure, side, key="wall"):
        return self.spread(self.values(measure, side, key), "s")

    def memory(self, measure, side):
        return self.spread(self.values(measure, side, "rss"), "MiB", 1 / 1024, 1)

    def ratio(self, measure, ours, theirs="mariadb"):
        return self.median(measure, ours) / self.median(measure, theirs)

    def memory_limit(self, factor):
        return 2 * self.sizes[factor] + 16 * MIB

    def cpu_shares(self, measure, side):
        return [r["cpu"] / r["wall"] for r in self.runs if r["measure"] == measure and r["side"] == side]

    # -- sections -----------------------------------------------------------

    def header(self):
        m = self.record["machine"]
        start = self.values("start", "true")
        return [
            "# Benchmark results",
            "",
            f"Written by `bench/run`, started {self.record['started'].replace('T', ' ')} "
            f"and taking {self.record['minutes']} minutes"
            + (" (quick mode: a quarter of the rounds)." if self.record["quick"] else "."),
            "",
            f"- Machine: {m['cpu']}, {m['cores']} logical cores, {m['memory_gib']} GiB; {m['system']}.",
            f"- Server: MariaDB {m['server']}, a sandbox on 127.0.0.1 (max_allowed_packet 1G); "
            f"client: {m['client']}.",
            f"- Load average (1, 5, 15 min) before: {self.record['load_before']}; after: "
            f"{self.record['load_after']}. The machine is shared (other builds and fuzzers may run), "
            "so the sides of every comparison take turns round by round and are compared by "
            "their medians.",
            f"- Starting any process (`/bin/true`) takes {self.spread(start, 's')} here; the smallest "
            f"peak memory this method reports is {self.memory('start', 'true')}.",
            "- Figures are min / **median** / max over the recorded rounds, after one unrecorded "
            "warm-up round. Wall time is process start to exit over loopback TCP, CPU is user + "
            "system time of the client process, memory is its peak resident set (wait4).",
            "- How it is measured and what limits each figure: [README.md](README.md).",
            "",
        ]

    def goals(self):
        lines = [
            "## Goals",
            "",
            "| goal | measured (median) | |",
            "|---|---|---|",
        ]
        install = self.ratio("install", "qxinstall")
        lines.append(f"| fresh install: qxinstall / mariadb at most {INSTALL_GOAL} | {install:.2f} | "
                     f"{verdict(install <= INSTALL_GOAL)} |")
        noop = self.ratio("noop", "qxinstall")
        lines.append(f"| no-op run: qxinstall / mariadb at most {NOOP_GOAL} | {noop:.2f} | "
                     f"{verdict(noop <= NOOP_GOAL)} |")
        for factor in self.factors:
            m = f"scale-{factor}"
            time_ratio = self.ratio(m, "qxsession")
            share = statistics.median(self.cpu_shares(m, "qxsession"))
            execute_share = statistics.median(self.cpu_shares(m, "floor"))
            peak = max(self.values(m, "qxsession", "rss")) * 1024
            limit = self.memory_limit(factor)
            lines += [
                f"| scale {factor}x: time / mariadb at most {SCALE_TIME_GOAL} | {time_ratio:.2f} | "
                f"{verdict(time_ratio <= SCALE_TIME_GOAL)} |",
                f"| scale {factor}x: our CPU at most 5% of wall (whole process / Execute alone) | "
                f"{share * 100:.1f}% / {execute_share * 100:.1f}% | "
                f"{verdict(share <= SCALE_CPU_SHARE_GOAL)} / "
                f"{verdict(execute_share <= SCALE_CPU_SHARE_GOAL)} |",
                f"| scale {factor}x: peak memory at most 2 x script + 16 MiB ({limit / MIB:.1f} MiB) | "
                f"{peak / MIB:.1f} MiB (largest) | {verdict(peak <= limit)} |",
            ]
        lines.append("")
        return lines

    def comparison(self, title, what, measure, ours, others=()):
        sides = [ours, "mariadb", *[o for o in others if self.has(measure, o)]]
        lines = [
            f"## {title}",
            "",
            what,
            "",
            "| | " + " | ".join(sides) + " |",
            "|---" * (len(sides) + 1) + "|",
        ]
        for label, cell in [
            ("wall", lambda side: self.seconds(measure, side)),
            ("CPU", lambda side: self.seconds(measure, side, "cpu")),
            ("peak memory", lambda side: self.memory(measure, side)
             if None not in self.values(measure, side, "rss") else "-"),
        ]:
            lines.append(f"| {label} | " + " | ".join(cell(side) for side in sides) + " |")
        lines += [
            "",
            f"Median wall ratio {ours} / mariadb: **{self.ratio(measure, ours):.2f}**.",
            "",
        ]
        return lines

    def scale(self):
        lines = [
            "## 3. Scale",
            "",
            f"The setup script with its catalogue ({self.record['catalogue_rows']} rows in four "
            "INSERT statements) repeated 1, 10, 100 and 1000 times: the same statements, more of "
            "them, each copy with its own model codes; at 1000x the one query spans four 16 MiB "
            "frames. `qxsession` is `qxbench execute`: read the script file into lines, connect, "
            "`TMyQuery.Execute` as the installer does. `mariadb` loads the same file. Before every "
            "run the six tables are dropped.",
            "",
            "| factor | script | wall qxsession | wall mariadb | ratio | CPU qxsession | CPU mariadb | "
            "peak memory qxsession | limit | peak memory mariadb |",
            "|---|---|---|---|---|---|---|---|---|---|",
        ]
        for factor in self.factors:
            m = f"scale-{factor}"
            lines.append(
                f"| {factor}x | {self.sizes[factor] / MIB:.2f} MiB | {self.seconds(m, 'qxsession')} | "
                f"{self.seconds(m, 'mariadb')} | {self.ratio(m, 'qxsession'):.2f} | "
                f"{self.seconds(m, 'qxsession', 'cpu')} | {self.seconds(m, 'mariadb', 'cpu')} | "
                f"{self.memory(m, 'qxsession')} | {self.memory_limit(factor) / MIB:.1f} MiB | "
                f"{self.memory(m, 'mariadb')} |"
            )
        lines += [
            "",
            "Our CPU as a share of wall time: the whole `qxbench execute` process (reading the "
            "file into lines included), and `Execute` alone (the floor runs below: this process's "
            "CPU while the script ran on an open session).",
            "",
            "| factor | whole process | Execute alone |",
            "|---|---|---|",
        ]
        for factor in self.factors:
            m = f"scale-{factor}"
            lines.append(
                f"| {factor}x | {self.spread(self.cpu_shares(m, 'qxsession'), '%', 100, 1)} | "
                f"{self.spread(self.cpu_shares(m, 'floor'), '%', 100, 1)} |"
            )
        lines += ["", "![Wall time against script size](results/scale.png)", ""]
        return lines

    def fetch(self):
        return self.comparison(
            "4. Fetch",
            f"`Open` of \"select * from bench_fetch\" with the whole result fetched: "
            f"{self.record['fetch_rows']:,} rows in the catalogue's 13 columns "
            f"({self.record['fetch_bytes'] / MIB:.0f} MiB of values as text), against `mariadb -e "
            "\"select * from bench_fetch\"` writing to /dev/null (it too stores the whole result "
            "before printing it).",
            "fetch",
            "qxsession",
        )

    def verify(self):
        lines = []
        for factor, what in ((1, "the six tables as shipped (782 rows, exit 0)"),
                             (1000, "the catalogue grown 1000 times (594,405 rows added to "
                                    "`qxlist`, each compared and reported; exit 1)")):
            if not self.has(f"verify-{factor}", "qxinstall"):
                continue  # a record from before the verify mode
            lines += self.comparison(
                f"Verify {factor}x",
                f"`qxinstall --verify` (text on standard output, its rows bounded to 50) and "
                f"`json` (`--format json --output FILE`, every row) over {what}, against "
                "`mariadb -e \"select * from ...\"` dumping the same six tables to /dev/null.",
                f"verify-{factor}", "qxinstall", ["json"])
        return lines

    def floor(self):
        lines = [
            "## The floor: the server's own time",
            "",
            "`floor` is the script on an already open session (`qxbench floor`: tables dropped, "
            "only `Execute` timed), so no process start, connect or login: the server's work plus "
            "the loopback transfer, which no client can go below. `server` is the server's own "
            "account of the same run (the sum of its statement profiles; it keeps only 100, so "
            "1x and 10x only). Both took turns with the runs above. `best ratio` is the floor over "
            "mariadb's median: the ratio a client that cost nothing would reach.",
            "",
            "| script | server | floor | client CPU in Execute | ours, whole run | ours above floor | "
            "mariadb above floor | best ratio |",
            "|---|---|---|---|---|---|---|---|",
        ]

        def row(label, measure, ours, ours_measure):
            server = self.seconds(measure, "server") if self.has(measure, "server") else "-"
            # The fresh install has no profile runs of its own; 1x is the same script.
            if measure == "install":
                server = self.seconds("scale-1", "server") + " (1x)"
            floor = self.median(measure, "floor")
            whole = self.median(ours_measure, ours)
            theirs = self.median(ours_measure, "mariadb")
            return (
                f"| {label} | {server} | {self.seconds(measure, 'floor')} | "
                f"{self.spread(self.values(measure, 'floor', 'cpu'), 'ms', 1000, 1)} | {whole:.3f} s | "
                f"{(whole - floor) * 1000:.0f} ms | {(theirs - floor) * 1000:.0f} ms | {floor / theirs:.2f} |"
            )

        lines.append(row("setup script, `qxinstall` (fresh install)", "install", "qxinstall", "install"))
        for factor in self.factors:
            lines.append(row(f"{factor}x, `qxbench execute`", f"scale-{factor}", "qxsession", f"scale-{factor}"))
        lines += [
            "",
            "The overheads are differences of medians taken in different runs, so on a busy "
            "machine a small one can come out negative.",
            "",
        ]
        return lines

    def write(self, out):
        lines = self.header() + self.goals()
        lines += self.comparison(
            "1. Fresh install",
            "`qxinstall` (headless: DISPLAY unset) against `mariadb --default-character-set=latin1 "
            "< script` loading the very same bytes. Before each run the six tables are dropped, so "
            "both start with `qx_subsystem` missing. For comparison, taking turns with them: "
            "`qxsession` (`qxbench execute`, a plain program that connects and runs the same "
            "script through the session) and `floor` (the script alone on an open session; its "
            "CPU is the client's during `Execute`).",
            "install",
            "qxinstall",
            ["qxsession", "floor"],
        )
        lines += self.comparison(
            "2. No-op run (tables present)",
            "`qxinstall` finding `qx_subsystem` against `mariadb --default-character-set=latin1 -e "
            "\"select * from qx_subsystem\"`. For comparison: `qxsession` (`qxbench fetch`, a plain "
            "program that connects and opens the same query through the session, without the "
            "window layer).",
            "noop",
            "qxinstall",
            ["qxsession"],
        )
        lines += self.scale() + self.fetch() + self.verify() + self.floor()
        (out / "RESULTS.md").write_text("\n".join(lines) + "\n")
        self.plot(out / "results" / "scale.png")

    def plot(self, image):
        # The plotted figures are build output, kept beside the record.
        data = self.data_folder / "scale.dat"
        rows = ["# MiB, then median min max of: qxsession, mariadb, floor"]
        for factor in self.factors:
            m = f"scale-{factor}"
            cells = [f"{self.sizes[factor] / MIB:.4f}"]
            for side in ("qxsession", "mariadb", "floor"):
                walls = self.values(m, side)
                cells += [f"{statistics.median(walls):.4f}", f"{min(walls):.4f}", f"{max(walls):.4f}"]
            cells.append(f"{factor}x")
            rows.append(" ".join(cells))
        data.write_text("\n".join(rows) + "\n")
        script = f"""
set terminal pngcairo size 900,560 font 'Sans,10'
set output '{image}'
set title 'Setup script grown 1x to 1000x: wall time against script size (median, bars min to max)'
set xlabel 'script size (MiB)'
set ylabel 'wall time (s)'
set logscale xy
set grid
set key top left
plot '{data}' using 1:2:3:4 with yerrorlines lw 2 title 'qxsession (our client, whole process)', \\
     '{data}' using 1:5:6:7 with yerrorlines lw 2 title 'mariadb client', \\
     '{data}' using 1:8:9:10 with yerrorlines lw 1 dt 2 title 'floor: the script on an open session', \\
     '{data}' using 1:5:11 with labels offset 0,-1.5 notitle
"""
        subprocess.run(["gnuplot"], input=script, text=True, check=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--record", required=True, help="runs.json as measure.py wrote it")
    parser.add_argument("--out", required=True, help="the bench folder: RESULTS.md and results/scale.png")
    args = parser.parse_args()
    out = Path(args.out).resolve()
    record_path = Path(args.record).resolve()
    record = json.loads(record_path.read_text())
    if set(record.get("comparisons", ALL_COMPARISONS)) != set(ALL_COMPARISONS):
        print(f"report: {record_path} holds only {', '.join(record['comparisons'])}; "
              "RESULTS.md is written from full runs only")
        return
    Report(record, record_path.parent).write(out)
    print(f"wrote {out / 'RESULTS.md'}")


if __name__ == "__main__":
    main()
