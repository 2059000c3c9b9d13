#!/usr/bin/env python3
"""Straightforward Python build of the search database from the same rows.

Reads the rows that bench_search dumped (CSV, the "records" columns in order), and
builds the same file the C++ build writes: the three tables, the pragmas, one
executemany per page, the twelve indexes after the rows, the inverted list of the
field values with its index, and the meta rows.

Usage: search_build_reference.py ROWS.csv OUT.sqlite3
"""
import csv
import json
import os
import sqlite3
import sys
from datetime import datetime, timezone

SCHEMA = """
CREATE TABLE records (id INTEGER PRIMARY KEY NOT NULL, url TEXT NOT NULL, page TEXT NOT NULL, mpc_file TEXT NOT NULL,
 line_no INTEGER NOT NULL, line TEXT NOT NULL, line_cf TEXT NOT NULL, minor_number TEXT NOT NULL,
 minor_name TEXT NOT NULL, minor_name_cf TEXT NOT NULL, prov_designation TEXT NOT NULL, discovery_date TEXT NOT NULL,
 discovery_year TEXT NOT NULL, station_code TEXT NOT NULL, station_code_url TEXT NOT NULL, station_url TEXT NOT NULL,
 station_name TEXT NOT NULL, station_name_cf TEXT NOT NULL, discoverer TEXT NOT NULL, discoverer_cf TEXT NOT NULL,
 discovery_reference TEXT NOT NULL, before_json TEXT NOT NULL, after_json TEXT NOT NULL);
CREATE TABLE field_values (field TEXT NOT NULL, value_cf TEXT NOT NULL, value TEXT NOT NULL, record_ids TEXT NOT NULL);
CREATE TABLE meta (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL);
"""

INDEXES = [
    "CREATE INDEX idx_records_url_line ON records (url, line_no)",
    "CREATE INDEX idx_records_minor_number ON records (minor_number)",
    "CREATE INDEX idx_records_minor_number_int ON records (CAST(minor_number AS INTEGER))",
    "CREATE INDEX idx_records_discovery_year ON records (discovery_year)",
    "CREATE INDEX idx_records_discoverer_cf ON records (discoverer_cf)",
    "CREATE INDEX idx_records_minor_name_cf ON records (minor_name_cf)",
    "CREATE INDEX idx_records_station_name ON records (station_name)",
    "CREATE INDEX idx_records_discoverer ON records (discoverer)",
    "CREATE INDEX idx_records_discoverer_station ON records (discoverer, station_name)",
    "CREATE INDEX idx_records_object_station_name ON records (station_name) WHERE discovery_date != ''",
    "CREATE INDEX idx_records_object_discoverer ON records (discoverer) WHERE discovery_date != ''",
    "CREATE INDEX idx_records_object_minor_number_int ON records (CAST(minor_number AS INTEGER)) "
    "WHERE minor_number != '' AND discovery_date != ''",
]

INSERT = "INSERT INTO records VALUES (" + ",".join("?" * 23) + ")"


def main():
    rows_path, out_path = sys.argv[1], sys.argv[2]
    tmp = out_path + ".tmp"
    if os.path.exists(tmp):
        os.remove(tmp)
    conn = sqlite3.connect(tmp)
    conn.execute("PRAGMA journal_mode=OFF")
    conn.execute("PRAGMA synchronous=OFF")
    conn.execute("PRAGMA temp_store=MEMORY")
    conn.executescript(SCHEMA)

    field_ids = {}
    field_value = {}
    count = 0
    pages = set()
    with open(rows_path, newline="", encoding="utf-8") as f:
        batch = []
        current = None
        for row in csv.reader(f):
            row[0] = int(row[0])
            row[4] = int(row[4])
            if row[1] != current and batch:
                with conn:
                    conn.executemany(INSERT, batch)
                batch = []
            current = row[1]
            pages.add(current)
            batch.append(row)
            count += 1
            for field, value, value_cf in (("minor_name", row[8], row[9]), ("discoverer", row[18], row[19])):
                if value_cf:
                    key = (field, value_cf)
                    ids = field_ids.get(key)
                    if ids is None:
                        field_ids[key] = [row[0]]
                        field_value[key] = value
                    else:
                        ids.append(row[0])
        if batch:
            with conn:
                conn.executemany(INSERT, batch)

    for sql in INDEXES:
        conn.execute(sql)
    with conn:
        conn.executemany(
            "INSERT INTO field_values VALUES (?,?,?,?)",
            ((k[0], k[1], field_value[k], json.dumps(ids, separators=(",", ":"))) for k, ids in field_ids.items()),
        )
        conn.execute("CREATE INDEX idx_field_values_field_value ON field_values (field, value_cf)")
        meta = {
            "version": "2",
            "cache_signature": "reference",
            "built_at": datetime.now(timezone.utc).replace(microsecond=0).isoformat(),
            "pages_examined": str(len(pages)),
            "records": str(count),
            "errors_json": json.dumps({}, ensure_ascii=False, sort_keys=True),
        }
        conn.executemany("INSERT INTO meta VALUES (?, ?)", meta.items())
    conn.close()
    os.replace(tmp, out_path)


if __name__ == "__main__":
    main()
