#!/usr/bin/python3
"""Reads a VOTable of the program with astropy.io.votable and prints what the VOTable
tests check, as JSON: the warnings of the reading, the rows, the fields, and the station
positions compared with astropy's own geodetic reading of the station list's constants.

    votable_check.py TABLE.vot STATIONS.html
"""
import json
import re
import sys
import warnings

import numpy as np
from astropy import units as u
from astropy.coordinates import EarthLocation
from astropy.io.votable import parse

A = 6378137.0  # the constants are in equatorial radii


def station_positions(path):
    text = open(path, encoding="utf-8").read()
    out = {}
    for code, lon, cos, sin in re.findall(
            r"<tr><td>([0-9A-Z]{3})</td><td>([^<]*)</td><td>([^<]*)</td><td>([^<]*)</td>", text):
        if not lon.strip() or not cos.strip() or not sin.strip():
            out[code] = None
            continue
        lon, cos, sin = float(lon), float(cos), float(sin)
        if abs(cos) + abs(sin) < 0.5:
            out[code] = None
            continue
        x = A * cos * np.cos(np.radians(lon))
        y = A * cos * np.sin(np.radians(lon))
        loc = EarthLocation.from_geocentric(x, y, A * sin, unit=u.m)
        geodetic = loc.to_geodetic("WGS84")
        out[code] = (float(geodetic.lon.to_value(u.deg)), float(geodetic.lat.to_value(u.deg)))
    return out


def main():
    table_path, stations_path = sys.argv[1], sys.argv[2]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        votable = parse(table_path, verify="warn")
    table = votable.get_first_table()
    data = table.array
    expected = station_positions(stations_path)
    checked = wrong = missing = 0
    codes_without_position = set()
    examples = []
    for code, lon, lat in zip(data["StationCode"], data["StationLongitude"], data["StationLatitude"]):
        want = expected.get(str(code), "unknown")
        have = None if np.ma.is_masked(lon) or np.ma.is_masked(lat) or np.isnan(lon) else (float(lon), float(lat))
        if want == "unknown" or want is None:
            if have is not None:
                wrong += 1
            codes_without_position.add(str(code))
            continue
        if have is None:
            missing += 1
            continue
        checked += 1
        if abs(have[0] - want[0]) > 1e-5 or abs(have[1] - want[1]) > 1e-5:
            wrong += 1
            if len(examples) < 3:
                examples.append([str(code), have, want])
    infos = {i.name: i.value for i in votable.resources[0].infos}
    print(json.dumps({
        "warnings": [str(w.message) for w in caught],
        "rows": len(data),
        "numbers": [int(n) for n in data["MinorPlanetNumber"]],
        "fields": [{"name": f.name, "ucd": f.ucd, "datatype": f.datatype,
                    "unit": str(f.unit) if f.unit is not None else "",
                    "description": f.description or ""} for f in table.fields],
        "infos": infos,
        "positions_checked": checked,
        "positions_wrong": wrong,
        "positions_missing": missing,
        "examples": examples,
        "codes_without_position": sorted(codes_without_position),
    }))


if __name__ == "__main__":
    main()
