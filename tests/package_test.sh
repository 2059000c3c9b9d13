#!/usr/bin/env bash
# Makes the Debian package from the build the tests use (cpack installs it, nothing is
# built again) and checks it as Debian's tools do: what it holds, its dependencies, the
# desktop entry, the metainfo, the manual page, lintian.
#   package_test.sh BUILD_DIR APPSTREAM_ID
# Exits 77 (a skipped test) when one of the tools is missing; scripts/setup installs them.
set -euo pipefail
build="$1"
appstream_id="$2"

missing=()
for tool in cpack dpkg-deb dpkg-shlibdeps lintian desktop-file-validate appstreamcli man; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "SKIPPED: the package check needs ${missing[*]} (scripts/setup installs them)"
  exit 77
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
die() { echo "FAIL: $*"; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log"; die "cpack"; }
debs=("$work"/out/corvane-search_*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || { cat "$work/cpack.log"; die "no single corvane-search_*.deb"; }
deb="${debs[0]}"
version="$("$build/corvane" --version | sed -n 's/^Corvane Search //p')"
arch="$(dpkg --print-architecture)"
[ "$(basename "$deb")" = "corvane-search_${version}_${arch}.deb" ] || fail "file name $(basename "$deb")"

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = corvane-search ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), the program says $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
depends="$(field Depends)"
echo "Depends: $depends"
# Found by shlibdeps (a library the program links) and listed by hand (what it starts or
# loads by name).
for dep in libc6 libqt6widgets6 libcurl4 libsqlite3-0 ffmpeg fonts-dejavu-core qt6-qpa-plugins; do
  grep -Eq "(^|, )$dep( |,|$)" <<<"$depends" || fail "Depends lacks $dep"
done
grep -q "fonts-liberation2" <<<"$depends" || fail "Depends lacks fonts-liberation2"

# Contents: everything under /usr, and the files a desktop and man look for.
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/contents"
grep -v -e '^/usr/' -e '^/$' "$work/contents" && fail "files outside /usr"
for f in /usr/bin/corvane /usr/lib/corvane-search/corvane-desktop /usr/share/applications/corvane-search.desktop \
         "/usr/share/metainfo/$appstream_id.metainfo.xml" /usr/share/man/man1/corvane.1.gz \
         /usr/share/doc/corvane-search/copyright /usr/share/doc/corvane-search/changelog.gz \
         /usr/share/icons/hicolor/256x256/apps/corvane-search.png \
         /usr/share/icons/hicolor/64x64/apps/corvane-search.png \
         /usr/share/icons/hicolor/scalable/apps/corvane-search.svg \
         /usr/share/corvane-search/assets/corvane_icon_64.png \
         /usr/share/corvane-search/assets/video_earth_blue_marble.jpg; do
  grep -qx "$f" "$work/contents" || fail "not in the package: $f"
done
dpkg-deb -x "$deb" "$work/root"
root="$work/root"
grep -rl --binary-files=text "$build" "$root/usr/share" && fail "a packaged file names the build directory"

# The desktop entry and the metainfo, as software centres read them.
entry="$root/usr/share/applications/corvane-search.desktop"
desktop-file-validate "$entry" >"$work/desktop.log" 2>&1 || true
if [ -s "$work/desktop.log" ]; then cat "$work/desktop.log"; fail "desktop-file-validate"; fi
grep -qx "Exec=/usr/bin/corvane" "$entry" || fail "desktop entry: Exec"
metainfo="$root/usr/share/metainfo/$appstream_id.metainfo.xml"
grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo: no release $version"
grep -q "<launchable type=\"desktop-id\">corvane-search.desktop</launchable>" "$metainfo" \
  || fail "metainfo: launchable"
# --no-net: the screenshots' addresses are not fetched.
appstreamcli validate --no-net --explain "$metainfo" >"$work/appstream.log" 2>&1 \
  || { cat "$work/appstream.log"; fail "appstreamcli validate"; }
appstreamcli validate-tree --no-net "$root" >"$work/appstream-tree.log" 2>&1 \
  || { cat "$work/appstream-tree.log"; fail "appstreamcli validate-tree"; }
sed 's/^/appstreamcli: /' "$work/appstream.log"

# The manual page: renders without warnings and holds every option --help names.
MANWIDTH=80 man --warnings -E UTF-8 -l "$root/usr/share/man/man1/corvane.1.gz" \
  >"$work/man.txt" 2>"$work/man.log" || fail "man"
[ -s "$work/man.log" ] && { cat "$work/man.log"; fail "man page warnings"; }
"$build/corvane" --help | grep -Eo -- '(^|[ ,])--?[A-Za-z0-9][A-Za-z0-9-]*' | tr -d ' ,' | sort -u >"$work/options"
[ -s "$work/options" ] || fail "no options in --help"
while read -r option; do
  grep -q -- "$option" "$work/man.txt" || fail "man page lacks $option"
done <"$work/options"
for section in SYNOPSIS OPTIONS ENVIRONMENT FILES "EXIT STATUS" EXAMPLES; do
  grep -qx "$section" "$work/man.txt" || fail "man page lacks $section"
done

# The packaged program runs from where the package puts it.
"$root/usr/bin/corvane" --version | grep -qx "Corvane Search $version" || fail "packaged --version"
"$root/usr/lib/corvane-search/corvane-desktop" --version | grep -qx "Corvane Search $version" \
  || fail "packaged desktop program --version"
# The packaged program hands a video run to the desktop program beside it (here it then
# fails on the unreachable catalogue, not on a missing program).
CORVANE_DATA_DIR="$work/data" CORVANE_CATALOGUE_URL="http://127.0.0.1:9/" \
  "$root/usr/bin/corvane" --no-gui --video keyframes >"$work/video.log" 2>&1 && fail "video run without a catalogue"
grep -q "Desktop-Programm" "$work/video.log" && { cat "$work/video.log"; fail "packaged desktop program not found"; }
grep -q "127.0.0.1:9" "$work/video.log" || { cat "$work/video.log"; fail "video run: no catalogue error"; }

# lintian: no error (its warnings are printed).
lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || fail "lintian"
sed 's/^/lintian: /' "$work/lintian.log"

[ "$failures" -eq 0 ] || exit 1
echo "package $(basename "$deb"): ok"
