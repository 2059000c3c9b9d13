#!/bin/bash
# A keyboard-only walk through the window on a real X server with a window manager
# (openbox): search a name, sort a column of the hits from the table's menu, open the
# name picker and pick a name with Enter, open a curation window from the menu and close
# it with Escape, switch the language, quit with Ctrl+Q. Only key events are sent
# (xdotool key/type), never a mouse event; the clipboard (xclip) shows what was sorted.
#   keyboard_walk_test.sh BUILD_DIR
# Exits 77 (skipped) when Xvfb, openbox, xdotool or xclip is missing.
set -u
build="$1"
for tool in xvfb-run openbox xdotool xclip; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
done

if [ -z "${CORVANE_WALK_INNER:-}" ]; then
  CORVANE_WALK_INNER=1 exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"
fi

scratch="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

# Waits up to $1 seconds for the command to succeed.
wait_for() {
  local seconds="$1"; shift
  for _ in $(seq $((seconds * 10))); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}
window_named() { xdotool search --onlyvisible --name "^$1\$"; }
no_window_named() { ! window_named "$1"; }

"$build/corvane-sample-site" --root "$scratch/site" --generate 4000 --port 0 --ready-file "$scratch/port" \
  >"$scratch/site.log" 2>&1 &
pids+=($!)
wait_for 60 test -s "$scratch/port" || fail "the sample site did not start"
base="http://127.0.0.1:$(cat "$scratch/port")"

openbox >"$scratch/openbox.log" 2>&1 &
pids+=($!)
sleep 1

CORVANE_CATALOGUE_URL="$base" CORVANE_CATALOGUE_DOMAIN="${base#http://}" CORVANE_STATION_LIST_URL="$base" \
  CORVANE_DATA_DIR="$scratch/data" QT_QPA_PLATFORM=xcb "$build/corvane" --name Vardek >"$scratch/corvane.log" 2>&1 &
app=$!
pids+=($app)
wait_for 60 window_named "Corvane Suche" || fail "the window did not come up"
xdotool windowactivate --sync "$(window_named "Corvane Suche" | head -n 1)"
# The start-up refresh and first search have written the default term's report.
wait_for 120 test -s "$scratch/data/vardek_hits.html" || fail "no first search"

# Search a name: Ctrl+F into the search field, type, Enter.
xdotool key ctrl+f
xdotool type --delay 20 "Reinmuth"
xdotool key Return
wait_for 60 test -s "$scratch/data/reinmuth_hits.html" || fail "Ctrl+F and Enter did not search"

# Sort a column: from the search field Tab past the five buttons to the tab bar, Left to
# the Hits tab, Tab into its table; the Menu key opens the table's menu, S "Sortieren
# nach", N "Nummer" (descending first). Ctrl+Home, the Menu key and K "Kopieren" copy
# the first row, which then holds the largest number of the hits.
largest="$(python3 - "$scratch/data/reinmuth_hits.csv" <<'PY'
import csv, sys
text = open(sys.argv[1], encoding="utf-8-sig").read()
delimiter = ";" if text.split("\n", 1)[0].count(";") >= 14 else ","
rows = list(csv.DictReader(text.splitlines(), delimiter=delimiter))
print(max(int(r["MinorPlanetNumber"]) for r in rows if r["MinorPlanetNumber"].isdigit()))
PY
)"
[ -n "$largest" ] || fail "no numbered hit in the report"
sorted=""
for _ in 1 2 3 4 5 6; do
  sleep 1
  xdotool key ctrl+f Tab Tab Tab Tab Tab Tab Left Tab
  sleep 0.5
  xdotool key Menu
  sleep 0.5
  xdotool key s
  sleep 0.5
  xdotool key n
  sleep 1
  xdotool key ctrl+Home Menu
  sleep 0.5
  xdotool key k
  sleep 0.5
  first="$(xclip -o -selection clipboard 2>/dev/null | head -n 1 | cut -f 2)"
  if [ "$first" = "$largest" ]; then sorted=1; break; fi
  xdotool key Escape Escape
done
[ -n "$sorted" ] || fail "the keyboard sort did not put the largest number first (got '$first', want '$largest')"

# The name picker: from the search field Tab to its button, Space opens it; the filter
# leaves one name and Enter applies it.
# (The buttons are disabled while the search still finishes: then Tab passes them by, and
# the keys are given again.)
opened=""
for _ in 1 2 3 4 5 6; do
  xdotool key ctrl+f Tab space
  if wait_for 5 window_named "Entdeckernamen auswaehlen"; then opened=1; break; fi
done
[ -n "$opened" ] || fail "the name picker did not open"
sleep 1
xdotool type --delay 20 "Spacewatch"
sleep 1
xdotool key Return
wait_for 20 no_window_named "Entdeckernamen auswaehlen" || fail "Enter did not apply the name"
wait_for 10 grep -q '"last_term": *"Spacewatch"' "$scratch/data/"*/app_settings.json "$scratch/data/app_settings.json" ||
  fail "the picked name is not the search term"

# A curation window from the Action menu (Alt+A, then its letter: while the search still
# finishes, the arrow keys pass the data actions by, which are off), closed with Escape.
xdotool key alt+a z
wait_for 20 window_named "Schreibweisen-Zuordnungen bearbeiten" || fail "the override editor did not open"
xdotool key Escape
wait_for 20 no_window_named "Schreibweisen-Zuordnungen bearbeiten" || fail "Escape did not close the editor"

# The language: Alt+S (Sprache), E (Englisch).
xdotool key alt+s e
wait_for 20 window_named "Corvane Search" || fail "the language did not switch"

# Ctrl+Q quits.
xdotool key ctrl+q
for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && fail "Ctrl+Q did not quit"
echo "keyboard walk passed"
