"""The setup script's tables and row counts, read from src/script/setup.sql, so
every Python test counts against the one source of the seed data."""

import re
from pathlib import Path

SETUP_SQL = Path(__file__).resolve().parents[2] / "src/script/setup.sql"


def _read():
    tables = []
    rows = {}
    table = None
    for line in SETUP_SQL.read_text(encoding="utf-8").splitlines():
        created = re.match(r"CREATE TABLE `(\w+)` \($", line)
        if created:
            tables.append(created.group(1))
            rows[created.group(1)] = 0
        insert = re.match(r"INSERT INTO (\w+) VALUES$", line)
        if insert:
            table = insert.group(1)
        elif table and line.startswith("  ("):
            rows[table] += 1
        elif not line.startswith("  ("):
            table = None
    return tuple(tables), rows


TABLES, SEED_ROWS = _read()
TOTAL_ROWS = sum(SEED_ROWS.values())
REGISTRY = "qx_subsystem"
