#!/usr/bin/env python3
"""Straightforward Python reading of the list pages, the reference for bench_parse.

For every page file: read it, take the text with html.parser (script, style and
noscript dropped, character references resolved), split it into lines and parse each
line with the list-line patterns into a record dictionary. Prints one JSON line with
the wall-clock and CPU time of every run and the counts.

    parse_reference.py [--runs N] PAGE.html ...
"""
import json
import os
import re
import sys
import time
from html.parser import HTMLParser

PAREN_NUMBER_RE = re.compile(r"\((?P<number>\d{1,7})\)")
DISCOVERY_RE = re.compile(
    r"^(?P<designation>.*?)(?P<year>\d{4})\s+(?P<month>\d{2})\s+(?P<day>\d{2}\*?)\s+(?P<trail>.*)$")
REFERENCE_RE = re.compile(r"^(?P<reference>\d{3,})\s+(?P<name>.+)$")
WIDE_GAP_RE = re.compile(r"\s{2,}")


class TextExtractor(HTMLParser):
    SKIP = {"script", "style", "noscript"}

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.parts = []
        self.skip = 0

    def handle_starttag(self, tag, attrs):
        if tag in self.SKIP:
            self.skip += 1

    def handle_endtag(self, tag):
        if tag in self.SKIP and self.skip:
            self.skip -= 1

    def handle_data(self, data):
        if not self.skip:
            self.parts.append(data)


def html_to_text_lines(html):
    p = TextExtractor()
    p.feed(html)
    p.close()
    return "".join(p.parts).replace("\r\n", "\n").replace("\r", "\n").splitlines()


def normalize_spaces(s):
    return " ".join(s.split())


def split_discoverer_reference(text):
    text = normalize_spaces(text)
    m = REFERENCE_RE.match(text)
    if m:
        return m.group("reference"), normalize_spaces(m.group("name"))
    return "", text


def parse_discovery_rest(rest):
    rest = rest.strip()
    m = DISCOVERY_RE.match(rest)
    if not m:
        return normalize_spaces(rest), "", "", "", "", ""
    day = m.group("day")
    if day.endswith("*"):
        day = day[:-1]
    parts = WIDE_GAP_RE.split(m.group("trail").strip(), maxsplit=1)
    station = normalize_spaces(parts[0])
    reference, discoverer = split_discoverer_reference(parts[1] if len(parts) > 1 else "")
    date = f"{m.group('year')}-{m.group('month')}-{day}"
    return normalize_spaces(m.group("designation")), date, m.group("year"), station, discoverer, reference


def parse_mpc_line(line, url, line_no, page):
    m = PAREN_NUMBER_RE.search(line)
    if not m:
        return None
    after = line[m.end():]
    if after.startswith(" "):
        after = after[1:]
    name = after[:20].strip()
    designation, date, year, station, discoverer, reference = parse_discovery_rest(after[20:].strip())
    if not (designation or date or station or discoverer):
        return None
    return {
        "URL": url, "Page": page, "MPCDatei": page, "Zeilennummer": line_no, "Trefferzeile": line,
        "MinorPlanetNumber": m.group("number"), "MinorPlanetName": name, "ProvDesignation": designation,
        "DiscoveryDate": date, "DiscoveryYear": year, "StationName": station, "Discoverer": discoverer,
        "DiscoveryReference": reference,
    }


def one_run(files):
    lines = records = 0
    for path in files:
        with open(path, encoding="utf-8", errors="replace") as f:
            html = f.read()
        page = os.path.basename(path)
        url = "https://www.minorplanetcenter.net/iau/lists/" + page
        text_lines = html_to_text_lines(html)
        lines += len(text_lines)
        for no, line in enumerate(text_lines, 1):
            if parse_mpc_line(line, url, no, page) is not None:
                records += 1
    return lines, records


def main(argv):
    runs = 1
    if len(argv) >= 2 and argv[0] == "--runs":
        runs = int(argv[1])
        argv = argv[2:]
    wall, cpu = [], []
    lines = records = 0
    for _ in range(runs):
        t0, c0 = time.perf_counter(), time.process_time()
        lines, records = one_run(argv)
        wall.append(time.perf_counter() - t0)
        cpu.append(time.process_time() - c0)
    print(json.dumps({"wall": wall, "cpu": cpu, "lines": lines, "records": records}))


if __name__ == "__main__":
    main(sys.argv[1:])
