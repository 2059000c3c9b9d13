#!/bin/sh
# Runs a test program and fails when anything it printed contains a secret:
#   search_output.sh SECRET PROGRAM [ARGS...]
secret="$1"
shift
out="$(mktemp)"
"$@" >"$out" 2>&1
status=$?
cat "$out"
if grep -aqF -- "$secret" "$out"; then
  echo "FAIL: the program's output contains the secret"
  rm -f "$out"
  exit 1
fi
rm -f "$out"
exit $status
