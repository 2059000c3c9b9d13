#!/usr/bin/env python3
"""Straightforward Python reading of two curation steps over the same search database:
the canonical name maps (grouped queries, variant keys, discoverer splitting) and the
station-code assignment report (overrides, fuzzy candidates, exact station names, CSV
and HTML). Used by bench_curation as the reference it is measured against.

usage: curation_reference.py DATA_DIR STEP [CSV_OUT]
  STEP: canonical | report
Prints one JSON line: {"seconds": ..., ...}.
"""
import csv
import hashlib
import html
import io
import json
import os
import re
import sqlite3
import sys
import time
import unicodedata
from functools import lru_cache

PAREN_RE = re.compile(r"\([^)]*\)")
NON_ALNUM_RE = re.compile(r"[^a-z0-9]+")
SPACE_RE = re.compile(r"\s+")
INITIALS_RE = re.compile(r"(?:[A-ZÄÖÜ][.-]?\s*){1,5}")
WORD_REPLACEMENTS = {"mt": "mount", "mtn": "mountain", "obs": "observatory", "obsy": "observatory",
                     "observ": "observatory"}
HINT_WORDS = {"mt", "css", "pan", "kitt", "neat", "peak", "wise", "atlas", "mount", "lemmon", "linear", "loneos",
              "siding", "spring", "starrs", "survey", "palomar", "program", "surveys", "catalina", "spacewatch"}


def normalize_spaces(text):
    return SPACE_RE.sub(" ", text or "").strip()


def normalize_station_key(text):
    text = html.unescape(text or "")
    text = "".join(ch for ch in unicodedata.normalize("NFKD", text) if not unicodedata.combining(ch))
    text = text.casefold()
    text = PAREN_RE.sub(" ", text)
    text = NON_ALNUM_RE.sub(" ", text)
    return normalize_spaces(text)


@lru_cache(maxsize=65536)
def station_variant_key(name):
    words = [WORD_REPLACEMENTS.get(w, w) for w in normalize_station_key(name).split(" ") if w]
    out, i = [], 0
    while i < len(words):
        if words[i] == "observatory" and i + 1 < len(words) and words[i + 1] == "observatory":
            out.append("observatory")
            i += 2
        else:
            out.append(words[i])
            i += 1
    return normalize_spaces(" ".join(out))


def looks_like_initials(value):
    value = value.strip()
    return bool(INITIALS_RE.fullmatch(value)) and "." in value


@lru_cache(maxsize=32768)
def split_discoverers(value):
    value = normalize_spaces(value)
    if not value:
        return ()
    pieces = [p.strip() for p in value.split(",") if p.strip()]
    if len(pieces) <= 1:
        return (value,)
    names, i = [], 0
    while i < len(pieces):
        if i + 1 < len(pieces) and looks_like_initials(pieces[i + 1]):
            names.append(pieces[i] + ", " + pieces[i + 1])
            i += 2
        else:
            names.append(pieces[i])
            i += 1
    return tuple(names)


def choose(weights):
    groups = {}
    for spelling, (key, weight) in weights.items():
        groups.setdefault(key, []).append((spelling, weight))
    out = {}
    for key, items in groups.items():
        best = min(items, key=lambda it: (-it[1], it[0].casefold(), it[0]))[0]
        for spelling, _ in items:
            out[spelling] = best
    return out


def canonical_name_maps(db_path):
    con = sqlite3.connect("file:" + db_path + "?mode=ro", uri=True)
    station = {}
    for name, n in con.execute("SELECT station_name, COUNT(*) FROM records "
                               "WHERE discovery_date != '' AND station_name != '' GROUP BY station_name"):
        name = name.strip()
        key = station_variant_key(name)
        if not key:
            continue
        k, w = station.get(name, (key, 0.0))
        station[name] = (k, w + n)
    disc = {}
    for field, n in con.execute("SELECT discoverer, COUNT(*) FROM records "
                                "WHERE discovery_date != '' AND discoverer != '' GROUP BY discoverer"):
        names = split_discoverers(field)
        if not names:
            continue
        share = n / len(names)
        for name in names:
            key = station_variant_key(name)
            if not key:
                continue
            k, w = disc.get(name, (key, 0.0))
            disc[name] = (k, w + share)
    con.close()
    return {"StationName": choose(station), "Discoverer": choose(disc)}


def maps_digest(maps):
    h = hashlib.sha256()
    for field in ("StationName", "Discoverer"):
        for spelling in sorted(maps[field]):
            h.update(f"{field}\t{spelling}\t{maps[field][spelling]}\n".encode())
    return h.hexdigest()


# ---- station-code assignment report ----------------------------------------------------

def load_json(path, default):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return default


def ordered_variants(name):
    """The whole key, the parts before each separator, the first two words; >= 3 characters."""
    whole = normalize_station_key(name)
    candidates = [whole]
    for sep in (",", "-", "/", ";"):
        if sep in name:
            candidates.append(normalize_station_key(name.split(sep, 1)[0]))
    words = whole.split(" ")
    if len(words) > 2:
        candidates.append(" ".join(words[:2]))
    out = []
    for v in candidates:
        if len(v) >= 3 and v not in out:
            out.append(v)
    return out


class Stations:
    def __init__(self, cache_dir):
        data = load_json(os.path.join(cache_dir, "stations_cache.json"), {})
        self.by_code = data.get("by_code", {}) if isinstance(data, dict) else {}
        self.by_name = data.get("by_name", {}) if isinstance(data, dict) else {}
        self.match_cache = {}

    def entry_for_name(self, name):
        if not name:
            return {}
        key = normalize_station_key(name)
        if key in self.match_cache:
            return self.match_cache[key]
        found = {}
        for v in ordered_variants(name):
            if v in self.by_name:
                found = self.by_name[v]
                break
        self.match_cache[key] = found
        return found


def token_index(entries):
    index = {}
    for i, e in enumerate(entries):
        for w in set(station_variant_key(e["name"]).split(" ")):
            if len(w) >= 3:
                index.setdefault(w, []).append(i)
    return index


def candidates_for_text(text, entries, index, limit=3):
    words = [w for w in station_variant_key(text).split(" ") if w and not w.isdigit()]
    text_key = " ".join(words)
    if len(text_key) < 3:
        return []
    text_words = set(words)
    picked, seen = [], set()
    for w in text_words:
        if len(w) >= 3:
            for i in index.get(w, ()):
                code = entries[i]["code"]
                if code not in seen:
                    seen.add(code)
                    picked.append(entries[i])
    out = []
    for e in picked:
        key = station_variant_key(e["name"])
        if not key:
            continue
        ewords = set(key.split(" "))
        shared = len(text_words & ewords)
        if not shared:
            continue
        if key == text_key:
            score = 100
        elif key in text_key or text_key in key:
            score = 92
        else:
            score = int(100 * shared / max(1, len(text_words | ewords)))
            if text_words <= ewords:
                score += 25
        if score < 45:
            continue
        out.append({"code": e["code"], "name": e["name"], "score": min(score, 100), "url": e.get("code_url", "")})
    out.sort(key=lambda c: (-c["score"], c["code"]))
    return out[:limit]


def edit_distance(a, b):
    prev = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        cur = [i]
        for j, cb in enumerate(b, 1):
            cur.append(min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (ca != cb)))
        prev = cur
    return prev[-1]


def name_part_keys(name):
    out = [station_variant_key(name)]
    pieces = re.split(r"[,\-/()]", name)
    if len(pieces) > 1:
        for piece in pieces:
            key = station_variant_key(piece)
            if key and key not in out:
                out.append(key)
    return [k for k in out if k]


def similar_candidates(text, entries):
    """The last rule before Unknown: an entry's name or a part of it, blanks removed,
    spelled like the whole text but for a letter or two."""
    words = [w for w in station_variant_key(text).split(" ") if w and not w.isdigit()]
    compact = "".join(words)
    if len(compact) < 4:
        return []
    budget = min(2, len(compact) // 4)
    best = None
    for e in entries:
        if "_parts" not in e:
            e["_parts"] = name_part_keys(e["name"])
        for part in e["_parts"]:
            ew = [w for w in part.split(" ") if w]
            run = "".join(ew)
            if len(run) > len(compact) + budget or len(run) + budget < len(compact):
                continue
            own = sum(len(w) for w in words if w not in ew)
            if own < 4 or run[:2] != compact[:2]:
                continue
            d = edit_distance(compact, run)
            if d <= min(2, own // 4) and (best is None or (d, e["code"]) < (best[0], best[1]["code"])):
                best = (d, e)
    if best is None:
        return []
    return [{"code": best[1]["code"], "name": best[1]["name"], "score": 89 - 4 * best[0],
             "url": best[1].get("code_url", "")}]


def format_candidates(cands):
    return ", ".join(f"{c['code']} ({c['score']}%)" for c in cands if c["code"])


def traffic_light(code, source, score):
    if not code or code == "Unknown":
        return "Rot", "bad"
    if source.startswith("Override") or "exakt" in source.casefold() or score >= 90:
        return "Gruen", "ok"
    if "kandidat" in source.casefold() or score >= 80:
        return "Gelb", "warn"
    return "Rot", "bad"


def report(data_dir, csv_out):
    cache_dir = os.path.join(data_dir, "cache")
    db_path = os.path.join(cache_dir, "mpc_search.sqlite3")
    codes = load_json(os.path.join(cache_dir, "station_code_overrides.json"), {})
    code_keys = {}
    if isinstance(codes, dict):
        for alias, code in codes.items():
            key = station_variant_key(alias)
            if key and isinstance(code, str):
                code_keys[key] = code.strip().upper()
    stations = Stations(cache_dir)
    entries = [e for _, e in sorted(stations.by_code.items()) if e.get("code") and e.get("name")]
    index = token_index(entries)
    cand_cache = {}

    def cached(text):
        if not text:
            return []
        key = station_variant_key(text)
        if not key:
            return []
        if key not in cand_cache:
            cand_cache[key] = candidates_for_text(text, entries, index)
        return cand_cache[key]

    def override(text):
        key = station_variant_key(text)
        return code_keys.get(key, "") if key else ""

    def assign(disc, station):
        code = override(disc)
        if code:
            return {"code": code, "source": "Override: Entdecker", "score": 100, "text": disc}
        code = override(station)
        if code:
            return {"code": code, "source": "Override: Station", "score": 100, "text": station}
        dc = cached(disc)
        if set(station_variant_key(disc).split(" ")) & HINT_WORDS and dc and dc[0]["score"] >= 80:
            return {"code": dc[0]["code"], "source": "Entdecker-Kandidat", "score": dc[0]["score"], "text": disc,
                    "discoverer_candidates": format_candidates(dc)}
        exact = stations.entry_for_name(station)
        if exact.get("code"):
            return {"code": exact["code"], "source": "Stationsname exakt", "score": 100, "text": station}
        sc = cached(station)
        if sc and sc[0]["score"] >= 80:
            return {"code": sc[0]["code"], "source": "Stationsname-Kandidat", "score": sc[0]["score"],
                    "text": station, "station_candidates": format_candidates(sc)}
        sim = similar_candidates(station, entries) if station else []
        if sim:
            return {"code": sim[0]["code"], "source": "Stationsname aehnlich", "score": sim[0]["score"],
                    "text": station, "station_candidates": format_candidates(sim)}
        return {"code": "Unknown", "source": "Unbekannt", "score": 0, "text": station or disc,
                "discoverer_candidates": format_candidates(dc), "station_candidates": format_candidates(sc)}

    con = sqlite3.connect("file:" + db_path + "?mode=ro", uri=True)
    con.execute("SELECT COUNT(*) FROM (SELECT 1 FROM records WHERE discovery_date != '' GROUP BY discoverer, station_name)").fetchone()
    rows = []
    for disc, station, n, page, line_no, number in con.execute(
            "WITH pairs AS (SELECT discoverer, station_name, COUNT(*) AS n, MIN(id) AS first_id "
            "FROM records WHERE discovery_date != '' GROUP BY discoverer, station_name) "
            "SELECT pairs.discoverer, pairs.station_name, pairs.n, r.page, r.line_no, r.minor_number "
            "FROM pairs JOIN records r ON r.id = pairs.first_id "
            "ORDER BY pairs.n DESC, pairs.station_name, pairs.discoverer"):
        a = assign(disc, station)
        rows.append({"StationCode": a["code"] or "Unknown", "Source": a["source"], "ScorePercent": a["score"],
                     "Count": n, "StationName": station, "Discoverer": disc, "SourceText": a["text"],
                     "ExampleNumber": number, "ExamplePage": page, "ExampleLine": line_no,
                     "DiscovererCandidates": a.get("discoverer_candidates", ""),
                     "StationCandidates": a.get("station_candidates", "")})
    con.close()
    rows.sort(key=lambda r: (-r["Count"], r["StationCode"], r["StationName"]))
    for r in rows:
        r["Status"], r["_StatusClass"] = traffic_light(r["StationCode"], r["Source"], r["ScorePercent"])
    columns = ["Status", "StationCode", "Source", "ScorePercent", "Count", "StationName", "Discoverer",
               "SourceText", "ExampleNumber", "ExamplePage", "ExampleLine", "DiscovererCandidates",
               "StationCandidates"]
    with open(csv_out, "w", encoding="utf-8", newline="") as f:
        w = csv.writer(f, lineterminator="\r\n")
        w.writerow(columns)
        for r in rows:
            w.writerow([r[c] for c in columns])
    page = io.StringIO()
    page.write("<!DOCTYPE html>\n<html lang=\"de\"><head><meta charset=\"utf-8\">"
               "<title>Corvane Suche - Stationscode-Zuordnungsbericht</title></head><body>"
               "<h1>Stationscode-Zuordnungsbericht</h1><table id=\"report\"><thead><tr>")
    page.write("".join(f"<th>{html.escape(c)}</th>" for c in columns))
    page.write("</tr></thead><tbody>\n")
    for r in rows:
        page.write(f"<tr class=\"{r['_StatusClass']}\">")
        page.write("".join(f"<td>{html.escape(str(r[c]))}</td>" for c in columns))
        page.write("</tr>\n")
    page.write("</tbody></table></body></html>\n")
    with open(csv_out + ".html", "w", encoding="utf-8") as f:
        f.write(page.getvalue())
    return len(rows)


def main():
    data_dir, step = sys.argv[1], sys.argv[2]
    t0 = time.perf_counter()
    if step == "canonical":
        maps = canonical_name_maps(os.path.join(data_dir, "cache", "mpc_search.sqlite3"))
        seconds = time.perf_counter() - t0
        print(json.dumps({"seconds": seconds, "stations": len(maps["StationName"]),
                          "discoverers": len(maps["Discoverer"]), "digest": maps_digest(maps)}))
    elif step == "report":
        n = report(data_dir, sys.argv[3])
        print(json.dumps({"seconds": time.perf_counter() - t0, "rows": n}))
    else:
        sys.exit("unknown step " + step)


if __name__ == "__main__":
    main()
