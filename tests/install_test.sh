#!/usr/bin/env bash
# Installs the build into a temporary prefix and runs the installed program as a user
# would: it must find its own files under the prefix and keep its data in the per-user
# data folder, never beside itself.
#   install_test.sh BUILD_DIR
set -euo pipefail
build="$1"
work="$(mktemp -d)"
site_pid=""
gui_pid=""
cleanup() {
  [ -n "$site_pid" ] && kill "$site_pid" 2>/dev/null || true
  [ -n "$gui_pid" ] && kill "$gui_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install"; }
for f in bin/corvane share/corvane-search/assets/corvane_icon_64.png \
         share/corvane-search/assets/video_earth_blue_marble.jpg \
         share/icons/hicolor/256x256/apps/corvane-search.png share/icons/hicolor/scalable/apps/corvane-search.svg \
         share/applications/corvane-search.desktop share/man/man1/corvane.1.gz \
         share/metainfo/example.corvane.search.metainfo.xml; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
grep -qx "Exec=$prefix/bin/corvane" "$prefix/share/applications/corvane-search.desktop" || fail "desktop entry: Exec"
grep -qx "Icon=corvane-search" "$prefix/share/applications/corvane-search.desktop" || fail "desktop entry: Icon"
"$prefix/bin/corvane" --version | grep -q "^Corvane Search " || fail "--version"

"$build/corvane-sample-site" --root "$work/site" --generate 1500 --port 0 --ready-file "$work/ready" \
  >"$work/site.log" 2>&1 &
site_pid=$!
for _ in $(seq 1 300); do [ -s "$work/ready" ] && break; sleep 0.1; done
[ -s "$work/ready" ] || { cat "$work/site.log"; fail "sample site"; }
port="$(cat "$work/ready")"

touch "$work/before"
run_installed() {
  env -u LOCALAPPDATA -u XDG_DATA_HOME -u CORVANE_DATA_DIR HOME="$work/home" \
    CORVANE_CATALOGUE_URL="http://127.0.0.1:$port" "$@"
}
mkdir -p "$work/home"
run_installed "$prefix/bin/corvane" --no-gui --name Spacewatch >"$work/cli.log" 2>&1 || { cat "$work/cli.log"; fail "installed run"; }
data="$work/home/.local/share/CorvaneSearch"
[ -f "$data/cache/mpc_search.sqlite3" ] || { cat "$work/cli.log"; fail "no search database in $data"; }
ls "$data"/*_hits.html >/dev/null 2>&1 || fail "no report in $data"
# The report's icons come from the installed assets.
[ -f "$data/assets/favicon.ico" ] || fail "assets not found (no favicon beside the report)"
# Nothing written under the prefix.
if [ -n "$(find "$prefix" -newer "$work/before" -type f)" ]; then
  find "$prefix" -newer "$work/before" -type f
  fail "the installed program wrote into its prefix"
fi

# LOCALAPPDATA, where set, is the per-user folder.
run_installed env LOCALAPPDATA="$work/local" "$prefix/bin/corvane" --no-gui --name Spacewatch >"$work/cli2.log" 2>&1 \
  || { cat "$work/cli2.log"; fail "installed run with LOCALAPPDATA"; }
[ -f "$work/local/CorvaneSearch/cache/mpc_search.sqlite3" ] || fail "LOCALAPPDATA not used"

# The window starts from the installation and stays up.
# Started directly (env execs the program), so that $! is the program itself.
env -u LOCALAPPDATA -u XDG_DATA_HOME -u CORVANE_DATA_DIR HOME="$work/home" \
  CORVANE_CATALOGUE_URL="http://127.0.0.1:$port" QT_QPA_PLATFORM=offscreen \
  "$prefix/bin/corvane" --skip-update-check >"$work/gui.log" 2>&1 &
gui_pid=$!
sleep 3
kill -0 "$gui_pid" 2>/dev/null || { cat "$work/gui.log"; fail "the installed window did not stay up"; }
kill "$gui_pid"
wait "$gui_pid" 2>/dev/null || true
kill -0 "$gui_pid" 2>/dev/null && fail "the installed window did not end"
echo "installed program: ok"
