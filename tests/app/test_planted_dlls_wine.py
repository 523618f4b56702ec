#!/usr/bin/env python3
"""DLL planting, under wine with Windows' search order for the planted names
(native DLLs first, so wine looks in the program's folder as Windows does
for a DLL outside KnownDLLs): a DLL named like one of the system DLLs the
program loads at run time, put beside each build, is never loaded, and the
program still installs over TLS, which needs all three (bcrypt for the
login, crypt32 for the certificates, secur32 for SChannel). The planted DLL
leaves a marker when anything loads it; a program that loads it by the
default search order shows the marker appears where the plant is found."""

import os
import shutil
import subprocess
import sys
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tls"))

import qxapp  # noqa: E402
import tls_cases  # noqa: E402

BUILDS = [("win64", Path(os.environ["QX_WINDOWS_PROGRAM"])),
          ("win32", Path(os.environ["QX_WINDOWS32_PROGRAM"]))]
PLANTED = ("crypt32.dll", "bcrypt.dll", "secur32.dll", "schannel.dll")
# Native (a DLL file found by the search order) before wine's built-in one.
OVERRIDES = "mscoree,mshtml=;" + ",".join(Path(n).stem for n in PLANTED) + "=n,b"


def tls_sql(statements):
    result = subprocess.run(
        [qxapp.SOURCE_DIR / "scripts/sandbox", "sql", tls_cases.TLS_DIR, "velmora", "-N", "-B",
         "-e", statements], capture_output=True, text=True, timeout=qxapp.WAIT_SECONDS,
        check=True)
    return result.stdout.split()


def drop_tables():
    tls_sql("DROP TABLE IF EXISTS " + ", ".join(qxapp.TABLES))


class PlantedDlls(unittest.TestCase):
    def test_planted_dlls_are_never_loaded(self):
        for name, program in BUILDS:
            with self.subTest(name):
                if name == "win32" and (missing := qxapp.wine32_missing()):
                    self.skipTest(missing)
                wine = qxapp.WinePrefix(f"qxplant-{name}-", arch=name)
                with wine:
                    env = dict(wine.env, WINEDLLOVERRIDES=OVERRIDES)
                    self.check_plants_are_found_by_the_default_search(program, wine, env)
                    self.check_the_program_loads_none(program, wine, env)

    def check_plants_are_found_by_the_default_search(self, program, wine, env):
        loader = program.with_name("qx_load_by_name.exe")
        with qxapp.ProgramCopy(loader) as copy:
            for dll in PLANTED:
                shutil.copy(program.parent / "planted" / dll, copy.folder / dll)
            code, output = qxapp.wine_output(wine.command("wine", copy.path, *PLANTED), env,
                                             qxapp.WINE_FIRST_START_SECONDS)
            self.assertEqual(code, 0, output)
            self.assertEqual(sorted(p.name for p in copy.folder.glob("*.loaded")),
                             sorted(f"{dll}.loaded" for dll in PLANTED),
                             "a planted DLL was not found beside the loader")

    def check_the_program_loads_none(self, program, wine, env):
        drop_tables()
        self.addCleanup(drop_tables)
        with qxapp.ProgramCopy(program) as copy:
            for dll in PLANTED:
                shutil.copy(program.parent / "planted" / dll, copy.folder / dll)
            shutil.copy(tls_cases.CERTS / "ca.pem", copy.folder / "server-ca.pem")
            copy.write_settings(port=tls_cases.TLS_PORT, ssl_ca="server-ca.pem",
                                ssl_verify_server_cert=1)
            with qxapp.running(wine.command("wine", copy.path), env,
                               copy.folder / "stderr.txt") as process:
                code, boxes = qxapp.wine_boxes_or_exit(process, qxapp.WINE_FIRST_START_SECONDS)
            self.assertEqual((code, boxes), (0, []))
            self.assertEqual(sorted(p.name for p in copy.folder.glob("*.loaded")), [])
        counts = {table: int(tls_sql(f"SELECT COUNT(*) FROM {table}")[0]) for table in qxapp.TABLES}
        self.assertEqual(counts, qxapp.SEED_ROWS)


if __name__ == "__main__":
    for _, build in BUILDS:
        if not build.with_name("qx_load_by_name.exe").exists():
            print(f"skipped: no Windows build with its test tools at {build.parent}")
            sys.exit(77)
    qxapp.unittest_main()
