#!/usr/bin/env python3
"""Straightforward Python reading of the evaluation steps over the same data directory,
the reference bench_evaluation measures against:

  stats-full    the catalogue-wide statistics counted from the search database
                (grouped queries, name rules, overrides, one station code per pair)
                and written as the statistics cache
  stats-cached  the fingerprint over index, station file and overrides, then the
                statistics read back from that cache
  names         the discoverer name list, written as its cache
  raw           the raw data text export
  variants      the spelling-variant groups, one pass over the cached pages
  candidates    the station-code candidates, one pass over the cached pages
  clean         the cleaned export: every parsed line with canonical names, station
                code and credits, as CSV and JSON

usage: evaluation_reference.py DATA_DIR STEP OUT_DIR
Prints one JSON line: {"seconds": ..., "digest": ...}; the digest is computed after the
timed part, the same way bench_evaluation computes it, so equal digests mean equal
results. Files are written as the program writes them: temporary file, fsync, rename.

The name rules and the station-code scoring come from curation_reference.py beside it.
"""
import csv
import hashlib
import html
import html.parser
import json
import os
import re
import sqlite3
import sys
import time
from datetime import datetime, timezone

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from curation_reference import (HINT_WORDS, Stations, canonical_name_maps, candidates_for_text,  # noqa: E402
                                format_candidates, load_json, normalize_spaces, similar_candidates,
                                split_discoverers, station_variant_key, token_index)

PAREN_NUMBER_RE = re.compile(r"\((?P<number>\d{1,7})\)")
DISCOVERY_RE = re.compile(
    r"^(?P<designation>.*?)(?P<year>\d{4})\s+(?P<month>\d{2})\s+(?P<day>\d{2}\*?)\s+(?P<trail>.*)$")
REFERENCE_RE = re.compile(r"^(?P<reference>\d{3,})\s+(?P<name>.+)$")
TWO_SPACES_RE = re.compile(r"\s{2,}")
NUMBERED_RE = re.compile(r"^numberedmps(\d+)\.html$", re.I)


# ---- data directory ---------------------------------------------------------------------

class Data:
    def __init__(self, data_dir):
        self.data_dir = data_dir
        self.cache_dir = os.path.join(data_dir, "cache")
        self.db_path = os.path.join(self.cache_dir, "mpc_search.sqlite3")

    def path(self, name):
        return os.path.join(self.cache_dir, name)

    def connect(self):
        con = sqlite3.connect("file:" + self.db_path + "?mode=ro", uri=True)
        con.execute("PRAGMA temp_store=MEMORY")
        return con

    def overrides(self):
        raw = load_json(self.path("name_variant_overrides.json"), {})
        out = {}
        for field in ("StationName", "Discoverer"):
            aliases = raw.get(field, {}) if isinstance(raw, dict) else {}
            out[field] = {str(a): str(t) for a, t in aliases.items() if str(a).strip()} if isinstance(aliases, dict) else {}
        return out


class Overrides:
    def __init__(self, data):
        self.aliases = data.overrides()
        self.keys = {}
        for field, aliases in self.aliases.items():
            km = {}
            for alias, target in aliases.items():
                key = station_variant_key(alias)
                if key:
                    km[key] = normalize_spaces(target)
            self.keys[field] = km

    def target(self, field, value):
        value = normalize_spaces(value)
        if not value:
            return ""
        aliases = self.aliases.get(field, {})
        if value in aliases:
            return normalize_spaces(aliases[value])
        return self.keys.get(field, {}).get(station_variant_key(value), "")


class StationCodes:
    """Station code of a (discoverer, station name) pair."""

    def __init__(self, data):
        codes = load_json(data.path("station_code_overrides.json"), {})
        self.code_keys = {}
        if isinstance(codes, dict):
            for alias, code in codes.items():
                key = station_variant_key(alias)
                if key and isinstance(code, str):
                    self.code_keys[key] = code.strip().upper()
        self.stations = Stations(data.cache_dir)
        self.entries = [e for _, e in sorted(self.stations.by_code.items()) if e.get("code") and e.get("name")]
        self.index = token_index(self.entries)
        self.cand_cache = {}

    def candidates(self, text):
        if not text:
            return []
        key = station_variant_key(text)
        if not key:
            return []
        if key not in self.cand_cache:
            self.cand_cache[key] = candidates_for_text(text, self.entries, self.index)
        return self.cand_cache[key]

    def override(self, text):
        key = station_variant_key(text)
        return self.code_keys.get(key, "") if key else ""

    def code(self, disc, station):
        code = self.override(disc) or self.override(station)
        if code:
            return code
        dc = self.candidates(disc)
        if set(station_variant_key(disc).split(" ")) & HINT_WORDS and dc and dc[0]["score"] >= 80:
            return dc[0]["code"]
        exact = self.stations.entry_for_name(station)
        if exact.get("code"):
            return exact["code"]
        sc = self.candidates(station)
        if sc and sc[0]["score"] >= 80:
            return sc[0]["code"]
        sim = similar_candidates(station, self.entries) if station else []
        return sim[0]["code"] if sim else "Unknown"


def add_variant_weight(acc, overrides, field, value, amount):
    value = normalize_spaces(value) or "Unknown"
    spelling = overrides.target(field, value) or value
    key = station_variant_key(spelling) or spelling.casefold()
    group = acc.setdefault(key, {})
    group[spelling] = group.get(spelling, 0.0) + amount


def finalize_variant_counter(acc):
    out = {}
    for group in acc.values():
        if not group:
            continue
        best = min(group.items(), key=lambda kv: (-kv[1], kv[0].casefold()))[0]
        out[best] = out.get(best, 0.0) + sum(group.values())
    return out


def file_sha256(path):
    try:
        with open(path, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()
    except OSError:
        return ""


def utc_z():
    return datetime.now(timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def write_json(path, value):
    # Temporary file, synced, renamed: what the program's own JSON writer does.
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(value, f, ensure_ascii=False, indent=2, sort_keys=True)
        f.flush()
        os.fsync(f.fileno())
    os.replace(tmp, path)


# ---- pages -------------------------------------------------------------------------------

class TextExtractor(html.parser.HTMLParser):
    SKIP = {"script", "style", "noscript"}

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.parts = []
        self.skip = 0
        self.started = False  # text before the first element belongs to no element: dropped

    def handle_starttag(self, tag, attrs):
        self.started = True
        if tag in self.SKIP:
            self.skip += 1

    def handle_endtag(self, tag):
        if tag in self.SKIP and self.skip:
            self.skip -= 1

    def handle_data(self, data):
        if self.started and not self.skip:
            self.parts.append(data)


def html_to_text_lines(page):
    p = TextExtractor()
    p.feed(page)
    p.close()
    text = "".join(p.parts).replace("\r\n", "\n").replace("\r", "\n")
    return text.splitlines()


def split_discoverer_reference(text):
    text = normalize_spaces(text)
    m = REFERENCE_RE.match(text)
    if m:
        return m["reference"], normalize_spaces(m["name"])
    return "", text


def parse_mpc_line(line, url, line_no):
    m = PAREN_NUMBER_RE.search(line)
    if not m:
        return None
    after = line[m.end():]
    if after.startswith(" "):
        after = after[1:]
    name = after[:20].strip()
    rest = after[20:].strip()
    d = DISCOVERY_RE.match(rest)
    if d:
        designation = normalize_spaces(d["designation"])
        day = d["day"][:-1] if d["day"].endswith("*") else d["day"]
        date, year = f"{d['year']}-{d['month']}-{day}", d["year"]
        parts = TWO_SPACES_RE.split(d["trail"].strip(), 1)
        station = normalize_spaces(parts[0])
        reference, discoverer = split_discoverer_reference(parts[1] if len(parts) > 1 else "")
    else:
        designation, date, year, station, discoverer, reference = normalize_spaces(rest), "", "", "", "", ""
    if not (designation or date or station or discoverer):
        return None
    page = url.rsplit("/", 1)[-1]
    return {"URL": url, "Page": page, "MPCDatei": page, "Zeilennummer": line_no, "Trefferzeile": line,
            "MinorPlanetNumber": m["number"], "MinorPlanetName": name, "ProvDesignation": designation,
            "DiscoveryDate": date, "DiscoveryYear": year, "StationName": station, "Discoverer": discoverer,
            "DiscoveryReference": reference}


def page_sort_key(url):
    name = url.split("?", 1)[0].split("#", 1)[0].rsplit("/", 1)[-1]
    m = NUMBERED_RE.match(name)
    if m:
        return (0, int(m.group(1)), "", url)
    return (1, 0, name.lower(), url)


def cached_pages(data):
    links = load_json(data.path("mpc_links.json"), {})
    urls = links.get("urls", []) if isinstance(links, dict) else []
    index = load_json(data.path("mpc_page_cache.json"), {})
    for url in sorted(urls, key=page_sort_key):
        entry = index.get(url) if isinstance(index, dict) else None
        if not isinstance(entry, dict) or not isinstance(entry.get("path"), str):
            continue
        path = entry["path"]
        if not os.path.isabs(path):
            path = os.path.join(data.data_dir, path)
        try:
            with open(path, encoding="utf-8") as f:
                yield url, f.read()
        except OSError:
            continue


def parsed_records(data):
    for url, page in cached_pages(data):
        for i, line in enumerate(html_to_text_lines(page), 1):
            r = parse_mpc_line(line, url, i)
            if r:
                yield r


# ---- steps ---------------------------------------------------------------------------------

def stats_digest(stats):
    h = hashlib.sha256()
    for name in sorted(stats):
        for label in sorted(stats[name]):
            h.update(f"{name}\t{label}\t{stats[name][label]:.9f}\n".encode())
    return h.hexdigest()


# A row of a real catalogue object; headers, footers and start-page lines have no date.
OBJECT = "discovery_date != ''"


def fingerprint(data):
    index = load_json(data.path("mpc_page_cache.json"), {})
    parts = [4]
    if isinstance(index, dict):
        for url in sorted(index):
            e = index[url]
            if isinstance(e, dict):
                parts.append([url, e.get("content_sha256", ""), e.get("last_modified", ""), e.get("etag", "")])
    for name in ("stations_cache.json", "name_variant_overrides.json", "station_code_overrides.json"):
        parts.append([name, file_sha256(data.path(name))])
    return hashlib.sha256(json.dumps(parts, ensure_ascii=False).encode("utf-8")).hexdigest()


def by_count(counter):
    return dict(sorted(counter.items(), key=lambda kv: -kv[1]))


def stats_full(data, out_dir):
    fp = fingerprint(data)
    overrides = Overrides(data)
    codes = StationCodes(data)
    con = data.connect()
    total = con.execute("SELECT COUNT(*) FROM records WHERE " + OBJECT).fetchone()[0]
    named = {"Benannt": 0, "Unbenannt": 0}
    for flag, n in con.execute("SELECT minor_name != '' AS named, COUNT(*) FROM records WHERE " + OBJECT + " GROUP BY named"):
        named["Benannt" if flag else "Unbenannt"] += n
    years = {y: n for y, n in con.execute(
        "SELECT discovery_year, COUNT(*) FROM records WHERE " + OBJECT + " AND discovery_year != '' GROUP BY discovery_year")}
    station_acc = {}
    for name, n in con.execute("SELECT station_name, COUNT(*) AS c FROM records WHERE " + OBJECT + " GROUP BY station_name "
                               "ORDER BY c DESC, station_name"):
        add_variant_weight(station_acc, overrides, "StationName", name, float(n))
    code_counts = {}
    for disc, station, n in con.execute("SELECT discoverer, station_name, COUNT(*) AS c FROM records WHERE " + OBJECT +
                                        " GROUP BY discoverer, station_name ORDER BY c DESC, station_name, discoverer"):
        code = codes.code(disc, station)
        code_counts[code] = code_counts.get(code, 0) + n
    disc_acc = {}
    for field, n in con.execute("SELECT discoverer, COUNT(*) AS c FROM records WHERE " + OBJECT + " GROUP BY discoverer "
                                "ORDER BY c DESC, discoverer"):
        names = split_discoverers(field) or ("Unknown",)
        for name in names:
            add_variant_weight(disc_acc, overrides, "Discoverer", name, n / len(names))
    con.close()
    stats = {"Benannt/Unbenannt": by_count(named),
             "Entdeckungsjahr": dict(sorted(years.items(), key=lambda kv: int(kv[0]))),
             "Stationsname": by_count(finalize_variant_counter(station_acc)),
             "Stationscode": by_count(code_counts),
             "Entdecker": by_count(finalize_variant_counter(disc_acc)),
             "_Total": {"AlleObjekte": float(total)}}
    write_json(os.path.join(out_dir, "global_statistics_cache.json"),
               {"version": 4, "fingerprint": fp, "created_at": utc_z(), "stats": stats})
    return lambda: stats_digest(stats)


def stats_cached(data, out_dir):
    fp = fingerprint(data)
    cache = load_json(os.path.join(out_dir, "global_statistics_cache.json"), None)
    if not (isinstance(cache, dict) and cache.get("version") == 4 and cache.get("fingerprint") == fp
            and isinstance(cache.get("stats"), dict)):
        raise SystemExit("statistics cache does not match")
    return lambda: stats_digest(cache["stats"])


def names(data, out_dir):
    con = data.connect()
    meta = dict(con.execute("SELECT key, value FROM meta"))
    fp = hashlib.sha256(json.dumps([2, meta.get("version", ""), meta.get("cache_signature", ""),
                                    meta.get("records", ""), file_sha256(data.path("name_variant_overrides.json"))],
                                   ensure_ascii=False).encode("utf-8")).hexdigest()
    overrides = Overrides(data)
    acc = {}
    for field, n in con.execute("SELECT discoverer, COUNT(*) AS c FROM records WHERE " + OBJECT + " AND discoverer != '' "
                                "GROUP BY discoverer ORDER BY c DESC, discoverer"):
        parts = split_discoverers(field)
        for name in parts:
            if name != "Unknown":
                add_variant_weight(acc, overrides, "Discoverer", name, n / len(parts))
    con.close()
    choices = sorted(((k, v) for k, v in finalize_variant_counter(acc).items() if k != "Unknown"),
                     key=lambda kv: (-kv[1], kv[0].casefold()))
    write_json(os.path.join(out_dir, "name_choices_cache.json"),
               {"version": 2, "fingerprint": fp, "created_at": utc_z(), "choices": [[k, v] for k, v in choices]})
    def digest():
        h = hashlib.sha256()
        for k, v in choices:
            h.update(f"{k}\t{v:.9f}\n".encode())
        return h.hexdigest()
    return digest


def raw(data, out_dir):
    con = data.connect()
    path = os.path.join(out_dir, "raw_data_text.txt")
    with open(path + ".tmp", "w", encoding="utf-8", newline="\n") as f:
        for (line,) in con.execute("SELECT line FROM records WHERE minor_number != '' AND discovery_date != '' "
                                   "ORDER BY CAST(minor_number AS INTEGER), id"):
            f.write(line.rstrip("\r\n") + "\n")
        f.flush()
        os.fsync(f.fileno())
    os.replace(path + ".tmp", path)
    con.close()
    return lambda: file_sha256(path)


def variants(data, out_dir):
    stations, discoverers = {}, {}

    def add(groups, key, spelling):
        g = groups.setdefault(key, {})
        g[spelling] = g.get(spelling, 0) + 1

    for r in parsed_records(data):
        station = r["StationName"].strip()
        if station:
            key = station_variant_key(station)
            if key:
                add(stations, key, station)
        for name in split_discoverers(r["Discoverer"]):
            key = station_variant_key(name)
            if key:
                add(discoverers, key, name)
    groups = []
    for field, table in (("Stationsname", stations), ("Entdecker", discoverers)):
        for key, spellings in table.items():
            if len(spellings) >= 2:
                items = sorted(spellings.items(), key=lambda kv: -kv[1])
                groups.append({"field": field, "label": key, "names": items, "total": sum(spellings.values())})
    groups.sort(key=lambda g: (-g["total"], g["label"].casefold()))

    def digest():
        h = hashlib.sha256()
        for g in groups:
            names_text = ",".join(f"{n}:{c}" for n, c in g["names"])
            h.update(f"{g['field']}\t{g['label']}\t{g['total']}\t{names_text}\n".encode())
        return h.hexdigest()
    return digest


def candidates(data, out_dir):
    codes = StationCodes(data)
    memo = {}

    def scored(text):
        if text not in memo:
            memo[text] = candidates_for_text(text, codes.entries, codes.index, 3)
        return memo[text]

    rows = {}
    for r in parsed_records(data):
        disc, station = r["Discoverer"].strip(), r["StationName"].strip()
        if not disc and not station:
            continue
        dc = scored(disc) if disc else []
        sc = scored(station) if station else []
        if not dc and not sc:
            continue
        key = (disc, station, format_candidates(dc), format_candidates(sc))
        row = rows.get(key)
        if row is None:
            rows[key] = {"discoverer": disc, "station": station, "discoverer_codes": key[2], "station_codes": key[3],
                         "example": r["MinorPlanetNumber"], "count": 1}
        else:
            row["count"] += 1
    out = sorted(rows.values(), key=lambda r: (-r["count"], r["discoverer"].casefold(), r["station"].casefold()))

    def digest():
        h = hashlib.sha256()
        for r in out:
            h.update(f"{r['discoverer']}\t{r['station']}\t{r['discoverer_codes']}\t{r['station_codes']}\t"
                     f"{r['example']}\t{r['count']}\n".encode())
        return h.hexdigest()
    return digest


CLEAN_COLUMNS = ["URL", "Page", "Zeilennummer", "MinorPlanetNumber", "MinorPlanetName", "ProvDesignation",
                 "DiscoveryDate", "DiscoveryYear", "DiscoveryReference", "StationName", "StationNameCanonical",
                 "StationCode", "StationCodeURL", "StationURL", "Discoverer", "DiscovererCanonical",
                 "DiscovererCredits", "Trefferzeile"]
CODE_RE = re.compile(r"^[A-Za-z0-9]{3}$")


def clean(data, out_dir, station_base):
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
            return [("Unknown", 1.0)]
        share = 1.0 / len(parts)
        merged = {}
        for name in parts:
            c = canonical("Discoverer", name) or name
            merged[c] = merged.get(c, 0.0) + share
        return sorted(merged.items(), key=lambda kv: kv[0].casefold())

    records = []
    for r in parsed_records(data):
        code = codes.code(r["Discoverer"], r["StationName"])
        cr = credits(r["Discoverer"])
        records.append({
            "URL": r["URL"], "Page": r["Page"], "Zeilennummer": r["Zeilennummer"],
            "MinorPlanetNumber": r["MinorPlanetNumber"], "MinorPlanetName": r["MinorPlanetName"],
            "ProvDesignation": r["ProvDesignation"], "DiscoveryDate": r["DiscoveryDate"],
            "DiscoveryYear": r["DiscoveryYear"], "DiscoveryReference": r["DiscoveryReference"],
            "StationName": r["StationName"],
            "StationNameCanonical": canonical("StationName", r["StationName"]) or r["StationName"],
            "StationCode": code,
            "StationCodeURL": f"{station_base}/stations/{code}.html" if CODE_RE.match(code) else "",
            "StationURL": codes.stations.entry_for_name(r["StationName"]).get("station_url", ""),
            "Discoverer": r["Discoverer"], "DiscovererCanonical": "; ".join(n for n, _ in cr),
            "DiscovererCredits": [{"name": n, "credit": c} for n, c in cr], "Trefferzeile": r["Trefferzeile"]})
    csv_path = os.path.join(out_dir, "corvane_cleaned_objects.csv")
    with open(csv_path + ".tmp", "w", encoding="utf-8", newline="") as f:
        w = csv.writer(f, lineterminator="\r\n")
        w.writerow(CLEAN_COLUMNS)
        for rec in records:
            w.writerow([json.dumps(rec[c], ensure_ascii=False) if c == "DiscovererCredits" else rec[c]
                        for c in CLEAN_COLUMNS])
        f.flush()
        os.fsync(f.fileno())
    json_path = os.path.join(out_dir, "corvane_cleaned_objects.json")
    with open(json_path + ".tmp", "w", encoding="utf-8") as f:
        json.dump(records, f, ensure_ascii=False, indent=2, sort_keys=True)
        f.flush()
        os.fsync(f.fileno())
    os.replace(csv_path + ".tmp", csv_path)
    os.replace(json_path + ".tmp", json_path)
    return lambda: file_sha256(csv_path) + " " + file_sha256(json_path)


def main():
    data_dir, step, out_dir = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(out_dir, exist_ok=True)
    data = Data(data_dir)
    # Each step returns a function that computes its digest, outside the timed part.
    t0 = time.perf_counter()
    if step == "stats-full":
        digest = stats_full(data, out_dir)
    elif step == "stats-cached":
        digest = stats_cached(data, out_dir)
    elif step == "names":
        digest = names(data, out_dir)
    elif step == "raw":
        digest = raw(data, out_dir)
    elif step == "variants":
        digest = variants(data, out_dir)
    elif step == "candidates":
        digest = candidates(data, out_dir)
    elif step == "clean":
        digest = clean(data, out_dir, sys.argv[4] if len(sys.argv) > 4 else "")
    else:
        raise SystemExit("unknown step " + step)
    seconds = time.perf_counter() - t0
    print(json.dumps({"seconds": seconds, "digest": digest()}))


if __name__ == "__main__":
    main()
