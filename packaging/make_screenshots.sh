#!/usr/bin/env bash
# Makes the software centre's screenshots (packaging/screenshots/) from the demo window:
# the sample site with its 20,000-object catalogue, one search, the window maximised by
# openbox on a 1280 x 800 Xvfb screen, captured by ffmpeg.
#   packaging/make_screenshots.sh [BUILD_DIR]     needs xvfb-run, openbox, xdotool, optipng
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$top/build}" && pwd)"
out="$top/packaging/screenshots"
size=1280x800

if [ -z "${CORVANE_SCREENSHOT_DISPLAY:-}" ]; then
  exec env CORVANE_SCREENSHOT_DISPLAY=1 xvfb-run -a -s "-screen 0 ${size}x24" "$0" "$build"
fi

work="$(mktemp -d)"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

cat >"$work/rc.xml" <<'XML'
<?xml version="1.0"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <applications><application class="*" type="normal"><maximized>yes</maximized></application></applications>
</openbox_config>
XML
openbox --config-file "$work/rc.xml" & pids+=($!)

"$build/corvane-sample-site" --root "$work/site" --generate 20000 --port 0 --ready-file "$work/ready" \
  >"$work/site.log" 2>&1 & pids+=($!)
for _ in $(seq 1 300); do [ -s "$work/ready" ] && break; sleep 0.1; done
[ -s "$work/ready" ] || { cat "$work/site.log"; exit 1; }
port="$(cat "$work/ready")"
export CORVANE_CATALOGUE_URL="http://127.0.0.1:$port" CORVANE_CATALOGUE_DOMAIN="127.0.0.1:$port"
export CORVANE_DATA_DIR="$work/data" LANG=C.UTF-8

# The cache first, so that the window's search shows its results at once.
"$build/corvane" --no-gui --name Reinmuth >"$work/cli.log" 2>&1 || { cat "$work/cli.log"; exit 1; }
"$build/corvane" --skip-update-check --name Reinmuth >"$work/gui.log" 2>&1 & pids+=($!)
window=""
for _ in $(seq 1 100); do
  window="$(xdotool search --onlyvisible --class corvane 2>/dev/null | head -n 1)" && [ -n "$window" ] && break
  sleep 0.2
done
[ -n "$window" ] || { cat "$work/gui.log"; exit 1; }
sleep 6  # the search and the charts

shot() {
  ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -video_size "$size" -i "$DISPLAY" -frames:v 1 "$work/$1"
  optipng -quiet -o5 -strip all "$work/$1" -out "$out/$1"
}
mkdir -p "$out"
shot evaluations.png
# The results tab: the first tab of the window.
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove --window "$window" 37 140 click 1
xdotool mousemove 1279 799
sleep 2
shot search-results.png
ls -l "$out"
