#!/usr/bin/env bash
# Each shared mechanism in one place: fails when the sources reach around it.
set -uo pipefail
src="$1/src"
status=0
fail() { echo "layering: $1"; echo "$2"; status=1; }

# Threads are started only by the executor.
hits="$(grep -rnE 'std::(thread|jthread|async)\b|pthread_create|QThread\b|QtConcurrent' "$src" \
        | grep -v '/corvane_core/executor\.\(h\|cpp\):')"
[ -n "$hits" ] && fail "threads outside the executor" "$hits"

# SQL on the records table lives with its owner.
hits="$(grep -rniE '(from|into|on|table|update)[[:space:]]+records\b' "$src" --include='*.cpp' --include='*.h' \
        | grep -v '/corvane_core/records_table\.\(h\|cpp\):' | grep -v '^\S*:\s*//' | grep -vE ':[0-9]+:\s*//')"
[ -n "$hits" ] && fail "SQL on records outside records_table" "$hits"

# One connection rule: nobody opens SQLite or sets its busy timeout by hand.
hits="$(grep -rnE 'sqlite3_open|sqlite3_busy_timeout' "$src" | grep -v '/corvane_core/sqlite_util\.cpp:')"
[ -n "$hits" ] && fail "SQLite opened outside the connection wrapper" "$hits"

# A module's internal headers stay its own.
hits="$(grep -rn 'corvane_gui/curation/internal/\|"internal/' "$src" | grep -v '^'"$src"'/corvane_gui/curation/')"
[ -n "$hits" ] && fail "curation internals used elsewhere" "$hits"

# No Qt in the core, curation and evaluation libraries.
hits="$(grep -rnE '#include <Q|#include <qt' "$src/corvane_core" "$src/corvane_gui/curation" "$src/corvane_gui/evaluation")"
[ -n "$hits" ] && fail "Qt in a library that must stay without it" "$hits"

# Errors are told apart by type, never by their text.
hits="$(grep -rnE '\.what\(\)\)?\.(find|rfind|starts_with|compare)\(|what\(\)\s*==' "$src")"
[ -n "$hits" ] && fail "error recognised by its message text" "$hits"

exit $status
