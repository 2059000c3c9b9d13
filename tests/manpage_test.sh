#!/usr/bin/env bash
# The manual page generator on help output of the shapes the option parser prints: an
# option group, a text on the line below a long option, a text over two lines, choices,
# characters troff would take as its own. Every option and text must reach the page,
# and man must render it without warnings.
#   manpage_test.sh SOURCE_DIR
set -euo pipefail
src="$1"
if ! command -v man >/dev/null; then
  echo "SKIPPED: man is missing (scripts/setup installs man-db)"
  exit 77
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cat >"$work/program" <<'HELP'
#!/bin/sh
cat <<'TEXT'
Corvane GUI und CLI-Suche.
Usage: /some/build/corvane [OPTIONS] [term]

Positionals:
  term TEXT                   Suchbegriff ohne --name

Options:
  -h,--help                   Print this help message and exit
  --name TEXT                 Suchbegriff; Standard: Vardek
  --make-video-fingerprint TEXT
                              Fingerabdruck des Video-Passworts ausgeben (für deployment.json).
  --mode TEXT:{a,b-c}         .Punkt am Anfang und ein Backslash \ mitten drin
  --limit UINT REQUIRED Excludes: --all
                              Zwei Zeilen Text:
                              'zweite Zeile mit Apostroph am Anfang

Suche:
  --exact                     Nur genaue Treffer; siehe auch -x und --name.
TEXT
HELP
chmod +x "$work/program"
cmake -DPROGRAM="$work/program" -DTEMPLATE="$src/packaging/corvane.1.in" -DOUTPUT="$work/corvane.1" \
  -DDATE=2026-06-07 -DVERSION=1.2.3 -P "$src/packaging/manpage.cmake" || fail "manpage.cmake"
MANWIDTH=200 man --warnings -E UTF-8 -l "$work/corvane.1" >"$work/page.txt" 2>"$work/warnings.txt"
if [ -s "$work/warnings.txt" ]; then cat "$work/warnings.txt"; fail "man warnings"; fi
# Runs of blanks (justification) do not count.
tr -s ' ' <"$work/page.txt" >"$work/page1.txt"
grep -q "corvane \[OPTIONS\] \[term\]" "$work/page1.txt" || fail "synopsis"
grep -q "/some/build" "$work/page1.txt" && fail "the build path in the page"
for text in "term TEXT" "Suchbegriff ohne --name" "-h, --help" "--name TEXT" "Suchbegriff; Standard: Vardek" \
            "--make-video-fingerprint TEXT" "Fingerabdruck des Video-Passworts ausgeben (für deployment.json)." \
            "--mode TEXT" ".Punkt am Anfang und ein Backslash \\ mitten drin" "{a, b-c}" \
            "--limit UINT REQUIRED Excludes: --all" \
            "Suche" "--exact" "Nur genaue Treffer; siehe auch -x und --name." "Corvane GUI und CLI-Suche." \
            "Corvane Search 1.2.3" "ENVIRONMENT" "EXIT STATUS" "EXAMPLES"; do
  grep -qF -- "$text" "$work/page1.txt" || { cat "$work/page.txt"; fail "not in the page: $text"; }
done
# Each group under its own heading; a text's own line breaks stay.
grep -Eq '^ +Options$' "$work/page1.txt" || fail "no heading Options after Positionals"
grep -Eq '^ +Suche$' "$work/page1.txt" || fail "no heading for the group Suche"
grep -Eq "^ +Zwei Zeilen Text:$" "$work/page1.txt" || fail "first line of a two-line text"
grep -Eq "^ +'zweite Zeile mit Apostroph am Anfang$" "$work/page1.txt" || fail "second line of a two-line text"
# Options are set with minus signs (\-), so that they can be copied from the page.
grep -qF '\fB\-\-make\-video\-fingerprint\fR' "$work/corvane.1" || fail "option name not in bold with minus signs"
echo "manual page: ok"
