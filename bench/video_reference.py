#!/usr/bin/env python3
"""Straightforward Python reading of the video records over the same
search database: the source query, one catalogue record per row, the canonical station
name cached per raw station text, the station code cached per (discoverer, station)
pair and the discoverer credits cached per discoverer text, all three label keys.
Used by bench_video as the reference it is measured against.

usage: video_reference.py DATA_DIR
Prints one JSON line: {"seconds": ..., "records": ..., "digest": ...}; the digest is the
one bench_video computes over its own records.
"""
import hashlib
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from curation_reference import canonical_name_maps, normalize_spaces, split_discoverers  # noqa: E402
from evaluation_reference import Data, Overrides, StationCodes  # noqa: E402

COLUMNS = ["MinorPlanetNumber", "MinorPlanetName", "ProvDesignation", "DiscoveryDate", "DiscoveryYear",
           "StationCode", "StationCodeURL", "StationURL", "StationName", "Discoverer", "DiscoveryReference",
           "URL", "Page"]
QUERY = ("SELECT minor_number, minor_name, prov_designation, discovery_date, discovery_year, station_code, "
         "station_code_url, station_url, station_name, discoverer, discovery_reference, url, page, line_no "
         "FROM records WHERE minor_number != '' AND discovery_date != '' AND CAST(minor_number AS INTEGER) > 0 "
         "ORDER BY CAST(minor_number AS INTEGER), id")


def plain_int(text):
    try:
        return int(text) if text.strip() == text and text.lstrip("+-").isdigit() else 0
    except ValueError:
        return 0


def read_records(data):
    overrides = Overrides(data)
    maps = canonical_name_maps(data.db_path)
    codes = StationCodes(data)

    def canonical(field, value):
        value = normalize_spaces(value)
        if not value:
            return ""
        return overrides.target(field, value) or maps[field].get(value, value)

    def credits(field):
        parts = split_discoverers(field)
        if not parts:
            return (("Unknown", 1.0),)
        share = 1.0 / len(parts)
        merged = {}
        for name in parts:
            c = canonical("Discoverer", name) or name
            merged[c] = merged.get(c, 0.0) + share
        return tuple(sorted(merged.items(), key=lambda kv: kv[0].casefold()))

    station_cache, code_cache, credit_cache = {}, {}, {}
    records = []
    con = data.connect()
    for row in con.execute(QUERY):
        rec = {k: (v if v is not None else "") for k, v in zip(COLUMNS, row)}
        rec["Zeilennummer"] = row[13] or 0
        raw_station, raw_disc = rec["StationName"], rec["Discoverer"]
        station = station_cache.get(raw_station)
        if station is None:
            station = station_cache[raw_station] = canonical("StationName", raw_station) or "Unknown"
        pair = (raw_disc, raw_station)
        code = code_cache.get(pair)
        if code is None:
            code = code_cache[pair] = codes.code(raw_disc, raw_station) or "Unknown"
        cr = credit_cache.get(raw_disc)
        if cr is None:
            cr = credit_cache[raw_disc] = credits(raw_disc)
        records.append((plain_int(rec["MinorPlanetNumber"]), rec["DiscoveryYear"], station, code,
                        raw_disc or "Unknown", cr))
    con.close()
    records.sort(key=lambda r: r[0])
    return records


def digest(records):
    h = hashlib.sha256()
    dump = open(os.environ["BENCH_VIDEO_DUMP"] + ".python", "wb") if os.environ.get("BENCH_VIDEO_DUMP") else None
    for number, year, station, code, disc, cr in records:
        credits = ";".join(f"{name}={share!r}" for name, share in cr)
        line = f"{number}\t{year}\t{station}\t{code}\t{disc}\t{credits}\n".encode("utf-8", "surrogateescape")
        h.update(line)
        if dump:
            dump.write(line)
    if dump:
        dump.close()
    return h.hexdigest()


def main():
    data = Data(sys.argv[1])
    t0 = time.perf_counter()
    records = read_records(data)
    seconds = time.perf_counter() - t0
    print(json.dumps({"seconds": seconds, "records": len(records), "digest": digest(records)}))


if __name__ == "__main__":
    main()
