#!/usr/bin/env python3
"""Straightforward Python builds of the search database.

rows mode:  search_build_reference.py ROWS.csv OUT.sqlite3
    Reads the rows that bench_search dumped (CSV, the "records" columns in order) and
    builds the same file the C++ build writes: the three tables, the pragmas, one
    executemany per page, the published indexes after the rows, the inverted list of the
    field values with its index, and the meta rows.

pages mode: search_build_reference.py --from-pages DATA_DIR OUT.sqlite3
    The whole build in Python from the page cache: html.parser for the text lines, the
    line patterns with re, station matching from the station cache file, case folding,
    the JSON context columns, then the same inserts, indexes and meta rows.
"""
import csv
import html
import html.parser
import json
import os
import re
import sqlite3
import sys
import unicodedata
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

# The indexes the C++ build publishes the database with (records_table.cpp).
INDEXES = [
    "CREATE INDEX idx_records_object_code_year ON records (station_code, discovery_year) WHERE discovery_date != ''",
    "CREATE INDEX idx_records_object_discovery_year ON records (discovery_year) WHERE discovery_date != ''",
    "CREATE INDEX idx_records_object_station_name ON records (station_name) WHERE discovery_date != ''",
    "CREATE INDEX idx_records_object_minor_number_int ON records (CAST(minor_number AS INTEGER)) "
    "WHERE minor_number != '' AND discovery_date != ''",
    "CREATE INDEX idx_records_named_object ON records (minor_name_cf) "
    "WHERE minor_name_cf != '' AND discovery_date != ''",
]

INSERT = "INSERT INTO records VALUES (" + ",".join("?" * 23) + ")"


def open_db(out_path):
    tmp = out_path + ".tmp"
    if os.path.exists(tmp):
        os.remove(tmp)
    conn = sqlite3.connect(tmp)
    conn.execute("PRAGMA journal_mode=OFF")
    conn.execute("PRAGMA synchronous=OFF")
    conn.execute("PRAGMA temp_store=MEMORY")
    conn.executescript(SCHEMA)
    return conn, tmp


def add_field_values(field_ids, field_value, row_id, minor_name, minor_name_cf, discoverer, discoverer_cf):
    for field, value, value_cf in (("minor_name", minor_name, minor_name_cf), ("discoverer", discoverer, discoverer_cf)):
        if value_cf:
            key = (field, value_cf)
            ids = field_ids.get(key)
            if ids is None:
                field_ids[key] = [row_id]
                field_value[key] = value
            else:
                ids.append(row_id)


def finish(conn, tmp, out_path, field_ids, field_value, pages, count, errors):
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
            "pages_examined": str(pages),
            "records": str(count),
            "errors_json": json.dumps(errors, ensure_ascii=False, sort_keys=True),
        }
        conn.executemany("INSERT INTO meta VALUES (?, ?)", meta.items())
    conn.close()
    os.replace(tmp, out_path)


# ---- pages mode ------------------------------------------------------------------------

class TextLines(html.parser.HTMLParser):
    SKIP = ("script", "style", "noscript")

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.parts = []
        self.skip = 0
        self.started = False  # text before the first element is not part of the document

    def handle_starttag(self, tag, attrs):
        self.started = True
        if tag in self.SKIP:
            self.skip += 1

    def handle_endtag(self, tag):
        if tag in self.SKIP and self.skip:
            self.skip -= 1
        if tag == "html":
            self.started = False  # nor is text after its end

    def handle_data(self, data):
        if self.started and not self.skip:
            self.parts.append(data)


def text_lines(page):
    p = TextLines()
    p.feed(page)
    p.close()
    return "".join(p.parts).replace("\r\n", "\n").replace("\r", "\n").splitlines()


PAREN_NUMBER_RE = re.compile(r"\((\d{1,7})\)")
PAREN_MINOR_PLANET_RE = re.compile(r"\((\d{1,7})\)\s+(.+)")
PLAIN_MINOR_PLANET_RE = re.compile(r"^\s*(\d{1,7})\s+(.+)")
DISCOVERY_RE = re.compile(r"^(?P<designation>.*?)(?P<year>\d{4})\s+(?P<month>\d{2})\s+(?P<day>\d{2}\*?)\s+(?P<trail>.*)$")
REFERENCE_RE = re.compile(r"^(\d{3,})\s+(.+)$")
COLUMNS_RE = re.compile(r"\s{2,}")


def blanks(text):
    return " ".join(text.split())


def parse_line(line):
    m = PAREN_NUMBER_RE.search(line)
    if not m:
        return None
    after = line[m.end():]
    if after.startswith(" "):
        after = after[1:]
    name = after[:20].strip()
    rest = after[20:].strip()
    d = DISCOVERY_RE.match(rest)
    if not d:
        designation, date, year, station, discoverer, reference = blanks(rest), "", "", "", "", ""
    else:
        designation = blanks(d["designation"])
        day = d["day"][:-1] if d["day"].endswith("*") else d["day"]
        date, year = f"{d['year']}-{d['month']}-{day}", d["year"]
        parts = COLUMNS_RE.split(d["trail"].strip(), maxsplit=1)
        station = blanks(parts[0])
        text = blanks(parts[1]) if len(parts) > 1 else ""
        r = REFERENCE_RE.match(text)
        reference, discoverer = (r[1], blanks(r[2])) if r else ("", text)
    if not (designation or date or station or discoverer):
        return None
    return m[1], name, designation, date, year, station, discoverer, reference


def clean_name_candidate(text):
    text = COLUMNS_RE.split(text.strip(), maxsplit=1)[0].strip()
    if not text:
        return ""
    return text.split()[0].strip(" ,;\t")


def extract_minor_planet(line):
    m = PAREN_MINOR_PLANET_RE.search(line)
    if m:
        after = line[m.end(1) + 1:]
        if after.startswith(" "):
            return m[1], after[1:21].strip()
        return m[1], clean_name_candidate(m[2])
    m = PLAIN_MINOR_PLANET_RE.match(line)
    if m:
        return m[1], clean_name_candidate(m[2])
    return "", ""


def station_key(text):
    text = unicodedata.normalize("NFKD", html.unescape(text or ""))
    text = "".join(c for c in text if not unicodedata.combining(c)).casefold()
    text = re.sub(r"\([^)]*\)", " ", text)
    return blanks(re.sub(r"[^a-z0-9]+", " ", text))


def station_variants(name):
    whole = station_key(name)
    out = [whole]
    for sep in (",", "-", "/", ";"):
        if sep in name:
            out.append(station_key(name.split(sep, 1)[0]))
    words = whole.split()
    if len(words) > 2:
        out.append(" ".join(words[:2]))
    return [v for v in out if len(v) >= 3]


def context(lines, a, b):
    return json.dumps([[k + 1, lines[k]] for k in range(a, b)], separators=(",", ":"), ensure_ascii=False)


def page_key(url):
    name = url.rsplit("/", 1)[-1]
    m = re.fullmatch(r"(?i)NumberedMPs(\d*)\.html", name)
    return (0, int(m[1] or 0), "", url) if m else (1, 0, name.lower(), url)


def from_pages(data_dir, out_path):
    cache = os.path.join(data_dir, "cache")
    with open(os.path.join(cache, "mpc_links.json"), encoding="utf-8") as f:
        urls = sorted(json.load(f)["urls"], key=page_key)
    with open(os.path.join(cache, "mpc_page_cache.json"), encoding="utf-8") as f:
        index = json.load(f)
    try:
        with open(os.path.join(cache, "stations_cache.json"), encoding="utf-8") as f:
            by_name = json.load(f).get("by_name", {})
    except OSError:
        by_name = {}
    matches = {}

    def station(name):
        if not name:
            return {}
        key = station_key(name)
        if key not in matches:
            matches[key] = next((by_name[v] for v in station_variants(name) if v in by_name), {})
        return matches[key]

    conn, tmp = open_db(out_path)
    field_ids, field_value, errors = {}, {}, {}
    row_id = 0
    pages = 0
    for url in urls:
        entry = index.get(url)
        path = entry and os.path.join(data_dir, entry["path"])
        if not path or not os.path.isfile(path):
            errors[url] = "nicht im Cache"
            continue
        with open(path, encoding="utf-8") as f:
            lines = text_lines(f.read())
        pages += 1
        page = url.rsplit("/", 1)[-1]
        batch = []
        for i, line in enumerate(lines):
            if line == "":
                continue
            rec = parse_line(line)
            if rec:
                number, name, designation, date, year, site, discoverer, reference = rec
            else:
                number, name = extract_minor_planet(line)
                designation = date = year = site = discoverer = reference = ""
            st = station(site)
            row_id += 1
            name_cf, discoverer_cf = name.casefold(), discoverer.casefold()
            batch.append((row_id, url, page, page, i + 1, line, line.casefold(), number, name, name_cf, designation,
                          date, year, st.get("code", ""), st.get("code_url", ""), st.get("station_url", ""), site,
                          site.casefold(), discoverer, discoverer_cf, reference,
                          context(lines, max(0, i - 2), i), context(lines, i + 1, min(len(lines), i + 3))))
            add_field_values(field_ids, field_value, row_id, name, name_cf, discoverer, discoverer_cf)
        with conn:
            conn.executemany(INSERT, batch)
    finish(conn, tmp, out_path, field_ids, field_value, pages, row_id, errors)


# ---- rows mode -------------------------------------------------------------------------

def from_rows(rows_path, out_path):
    conn, tmp = open_db(out_path)
    field_ids, field_value = {}, {}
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
            add_field_values(field_ids, field_value, row[0], row[8], row[9], row[18], row[19])
        if batch:
            with conn:
                conn.executemany(INSERT, batch)
    finish(conn, tmp, out_path, field_ids, field_value, len(pages), count, {})


def main():
    if sys.argv[1] == "--from-pages":
        from_pages(sys.argv[2], sys.argv[3])
    else:
        from_rows(sys.argv[1], sys.argv[2])


if __name__ == "__main__":
    main()
