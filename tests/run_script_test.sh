#!/usr/bin/env bash
# scripts/run with a video password, in a copy of the checkout whose setup, program and
# sample site are stand-ins: the password reaches the program's environment and nothing
# else, neither setup nor the sample site nor the environment block of the scripts/run
# shell; without --demo the shell becomes the program (same process).
#   run_script_test.sh SOURCE_DIR
set -euo pipefail
src="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

mkdir -p "$work/tree/scripts" "$work/tree/build" "$work/out"
cp "$src/scripts/run" "$work/tree/scripts/run"
out="$work/out"
# What each stand-in sees: its own environment block (and for the program, also the
# block of the process that started it), with NULs as line breaks.
cat >"$work/tree/scripts/setup" <<EOF
#!/usr/bin/env bash
tr '\0' '\n' </proc/\$\$/environ >"$out/setup.env"
EOF
cat >"$work/tree/build/corvane" <<EOF
#!/usr/bin/env bash
echo \$\$ >"$out/program.pid"
tr '\0' '\n' </proc/\$\$/environ >"$out/program.env"
tr '\0' '\n' </proc/\$PPID/environ >"$out/parent.env"
printf '%s' "\$CORVANE_VIDEO_PASSWORD" >"$out/program.password"
EOF
cat >"$work/tree/build/corvane-sample-site" <<EOF
#!/usr/bin/env bash
ready=
while [ \$# -gt 0 ]; do
  if [ "\$1" = --ready-file ]; then ready="\$2"; shift; fi
  shift
done
tr '\0' '\n' </proc/\$\$/environ >"$out/site.env"
echo ready >"\$ready"
exec sleep 600
EOF
chmod +x "$work/tree/scripts/setup" "$work/tree/build/corvane" "$work/tree/build/corvane-sample-site"

password=$'Geheim 77 $x\nzweite Zeile'
for mode in plain demo; do
  rm -f "$out"/*
  options=(--no-gui)
  [ "$mode" = demo ] && options=(--demo --no-gui)
  CORVANE_VIDEO_PASSWORD="$password" CORVANE_DEMO_DIR="$work/demo" CORVANE_DEMO_PORT=1 \
    bash "$work/tree/scripts/run" "${options[@]}" &
  pid=$!
  wait "$pid" || fail "$mode: scripts/run failed"
  [ "$(cat "$out/program.password")" = "$password" ] || fail "$mode: the program did not get the password"
  for seen in setup.env parent.env $([ "$mode" = demo ] && echo site.env); do
    grep -q "Geheim 77" "$out/$seen" && fail "$mode: the password is in $seen"
    grep -q CORVANE_VIDEO_PASSWORD "$out/$seen" && fail "$mode: the variable is in $seen"
  done
  if [ "$mode" = plain ]; then
    [ "$(cat "$out/program.pid")" = "$pid" ] || fail "plain: scripts/run did not exec the program"
  fi
done
# Without a password, none is made up.
rm -f "$out"/*
env -u CORVANE_VIDEO_PASSWORD bash "$work/tree/scripts/run" --no-gui
grep -q CORVANE_VIDEO_PASSWORD "$out/program.env" && fail "a password variable appeared from nowhere"
echo "PASS"
