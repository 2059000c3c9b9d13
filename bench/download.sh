#!/usr/bin/env bash
# Page cache download against the sample site on loopback, side by side with curl:
#   (a) cold download of every page: ensure_cache vs curl --parallel --parallel-max 12
#   (b) refresh with nothing changed: ensure_cache (start page + HEAD checks) vs the start
#       page and parallel curl -I
# Prints the medians of RUNS runs, the ratios (ours / curl) and the peak memory.
#
#   bench/download.sh [BUILD_DIR]      (environment: OBJECTS, RUNS, BENCH_DIR)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$here")"
build="$(cd "${1:-$repo/build}" && pwd)"
objects="${OBJECTS:-900000}"
runs="${RUNS:-5}"
work="${BENCH_DIR:-${TMPDIR:-/tmp}/corvane-bench-download}"
site_root="$work/site"
mkdir -p "$work"

cmake --build "$build" --target bench_download corvane-sample-site >/dev/null

ready="$work/ready"
rm -f "$ready"
"$build/corvane-sample-site" --generate "$objects" --root "$site_root" --port 0 --ready-file "$ready" \
    >"$work/site.log" 2>&1 &
site_pid=$!
trap 'kill "$site_pid" 2>/dev/null || true; wait "$site_pid" 2>/dev/null || true' EXIT
for _ in $(seq 1 1800); do
    [[ -s "$ready" ]] && break
    kill -0 "$site_pid" 2>/dev/null || { cat "$work/site.log"; exit 1; }
    sleep 0.2
done
[[ -s "$ready" ]] || { echo "sample site did not start"; exit 1; }
port="$(tr -dc 0-9 <"$ready")"
base="http://127.0.0.1:$port"
echo "sample site: $base, $objects objects"

now() { date +%s.%N; }
elapsed() { python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.3f}')" "$1" "$2"; }
median() { python3 -c "import sys, statistics; print(f'{statistics.median(map(float, sys.argv[1:])):.3f}')" "$@"; }

data="$work/data"
ours_cold=() ours_refresh=() curl_cold=() curl_refresh=() rss_cold=() rss_refresh=()
for run in $(seq 1 "$runs"); do
    # (a) cold: an empty data directory.
    rm -rf "$data"
    line="$("$build/bench/bench_download" --catalogue "$base" --data "$data")"
    ours_cold+=("$(sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' <<<"$line")")
    rss_cold+=("$(sed -n 's/.*peak_rss_mb=\([0-9.]*\).*/\1/p' <<<"$line")")
    echo "run $run ours cold:    $line"

    # The same addresses for curl, in the same order.
    if [[ ! -s "$work/urls.txt" ]]; then
        python3 -c "import json, sys; print('\n'.join(json.load(open(sys.argv[1]))['urls']))" \
            "$data/cache/mpc_links.json" >"$work/urls.txt"
    fi
    out="$work/curl-out"
    rm -rf "$out"
    mkdir -p "$out"
    awk -v out="$out" '{ printf "url = \"%s\"\noutput = \"%s/%d.html\"\n", $0, out, NR }' "$work/urls.txt" \
        >"$work/curl-get.cfg"
    t0="$(now)"
    curl --silent --no-progress-meter --show-error --fail --compressed --parallel --parallel-max 12 --config "$work/curl-get.cfg"
    t1="$(now)"
    curl_cold+=("$(elapsed "$t0" "$t1")")
    echo "run $run curl cold:    seconds=${curl_cold[-1]} files=$(ls "$out" | wc -l)"

    # (b) nothing changed: the start page, then one HEAD per cached page.
    line="$("$build/bench/bench_download" --catalogue "$base" --data "$data")"
    ours_refresh+=("$(sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' <<<"$line")")
    rss_refresh+=("$(sed -n 's/.*peak_rss_mb=\([0-9.]*\).*/\1/p' <<<"$line")")
    echo "run $run ours refresh: $line"
    awk '{ printf "url = \"%s\"\noutput = \"/dev/null\"\n", $0 }' "$work/urls.txt" >"$work/curl-head.cfg"
    t0="$(now)"
    curl --silent --no-progress-meter --show-error --fail --compressed -o /dev/null "$(head -n 1 "$work/urls.txt")"
    curl --silent --no-progress-meter --show-error --fail --compressed --head --parallel --parallel-max 12 --config "$work/curl-head.cfg"
    t1="$(now)"
    curl_refresh+=("$(elapsed "$t0" "$t1")")
    echo "run $run curl refresh: seconds=${curl_refresh[-1]}"
done

pages="$(wc -l <"$work/urls.txt")"
bytes="$(du -sb "$site_root/iau/lists" | cut -f1)"
m_oc="$(median "${ours_cold[@]}")"
m_cc="$(median "${curl_cold[@]}")"
m_or="$(median "${ours_refresh[@]}")"
m_cr="$(median "${curl_refresh[@]}")"
echo
echo "pages: $pages, site size: $((bytes / 1000000)) MB, runs: $runs (medians)"
python3 - "$m_oc" "$m_cc" "$m_or" "$m_cr" "$(median "${rss_cold[@]}")" "$(median "${rss_refresh[@]}")" <<'EOF'
import sys
oc, cc, orf, cr, rc, rr = map(float, sys.argv[1:])
print(f"cold download:    ensure_cache {oc:.3f} s   curl --parallel {cc:.3f} s   ratio {oc / cc:.2f}")
print(f"refresh (HEAD):   ensure_cache {orf:.3f} s   curl -I --parallel {cr:.3f} s   ratio {orf / cr:.2f}")
print(f"peak memory:      cold {rc:.1f} MB, refresh {rr:.1f} MB")
EOF
