#!/usr/bin/env python3
"""A plain first run in Python, the reference for bench_first_run.

Downloads the start page and every list page it links (8 parallel requests), reads the
observatory codes, parses the fixed columns of every list line (a column ends at the
first run of two or more blanks) into one SQLite table of 12 columns, creates 2 indexes
and counts the lines whose discoverer contains the term.

    first_run_reference.py CATALOGUE_URL OUT_DIR [TERM]
"""
import concurrent.futures, gzip, html, os, re, sqlite3, sys, urllib.request

LINK_RE = re.compile(r'href="([^"]*NumberedMPs\d+\.html)"')
PRE_RE = re.compile(r"<pre>(.*?)</pre>", re.S)
LINE_RE = re.compile(r"^\s*\((\d+)\)\s(.{20})\s*(.*)$")
DATE_RE = re.compile(r"^(.*?)(\d{4}) (\d\d) (\d\d)\*?\s+(.*)$")
CODE_RE = re.compile(r"^(\w{3}) .{27}(.*)$", re.M)
GAP_RE = re.compile(r"\s{2,}")


def fetch(url):
    req = urllib.request.Request(url, headers={"Accept-Encoding": "gzip"})
    with urllib.request.urlopen(req, timeout=60) as r:
        body = r.read()
        if r.headers.get("Content-Encoding") == "gzip":
            body = gzip.decompress(body)
    return body.decode("utf-8", "replace")


def parse(url, page, codes):
    rows = []
    for block in PRE_RE.findall(page):
        for no, line in enumerate(html.unescape(block).splitlines(), 1):
            m = LINE_RE.match(line)
            if not m:
                continue
            number, name, rest = m.group(1), m.group(2).strip(), m.group(3)
            d = DATE_RE.match(rest)
            des, date, year, station, ref, who = rest.strip(), "", "", "", "", ""
            if d:
                des, year = d.group(1).strip(), d.group(2)
                date = f"{year}-{d.group(3)}-{d.group(4)}"
                cols = GAP_RE.split(d.group(5).strip(), maxsplit=1)
                station = cols[0]
                tail = cols[1] if len(cols) > 1 else ""
                ref, _, who = tail.partition(" ") if tail[:1].isdigit() else ("", "", tail)
            rows.append((url, no, line, number, name, des, date, year, station, codes.get(station, ""), who, ref))
    return rows


def main(base, out_dir, term="Vardek"):
    start = base + "/iau/lists/NumberedMPs.html"
    links = sorted({urllib.request.urljoin(start, h) for h in LINK_RE.findall(fetch(start))})
    links = [u for u in links if u.startswith(base)]
    codes = {m.group(2).strip(): m.group(1) for m in CODE_RE.finditer(fetch(base + "/iau/lists/ObsCodes.html"))}
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, "first_run.sqlite3")
    if os.path.exists(path):
        os.remove(path)
    db = sqlite3.connect(path)
    db.execute("CREATE TABLE lines (url, line_no, line, number, name, designation, date, year, station, code, "
               "discoverer, reference)")
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        for url, page in zip(links, pool.map(fetch, links)):
            db.executemany("INSERT INTO lines VALUES (?,?,?,?,?,?,?,?,?,?,?,?)", parse(url, page, codes))
    db.execute("CREATE INDEX lines_number ON lines (number)")
    db.execute("CREATE INDEX lines_discoverer ON lines (discoverer)")
    db.commit()
    hits = db.execute("SELECT COUNT(*) FROM lines WHERE discoverer LIKE ?", (f"%{term}%",)).fetchone()[0]
    print(f"pages={len(links)} rows={db.execute('SELECT COUNT(*) FROM lines').fetchone()[0]} hits={hits}")


if __name__ == "__main__":
    main(*sys.argv[1:])
