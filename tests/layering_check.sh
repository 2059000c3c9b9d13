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

# Only the connection wrapper includes SQLite's header; everyone else goes through it.
hits="$(grep -rnE '#include[[:space:]]*[<"]sqlite3\.h[>"]' "$src" | grep -v '/corvane_core/sqlite_util\.\(h\|cpp\):')"
[ -n "$hits" ] && fail "sqlite3.h outside the connection wrapper" "$hits"

# Code that only tests use lives in tests/support: nothing in the program uses RE2 (the
# tests check the line scanner against an RE2 reading), so it is neither included nor linked.
hits="$(grep -rnE '#include[[:space:]]*[<"]re2/|PkgConfig::RE2|RE2::' "$src")"
[ -n "$hits" ] && fail "RE2 in the program (the RE2 reading of the list line is test code)" "$hits"

# A module's internal headers stay its own: included by their relative name, and only
# from the module whose internal/ folder holds them.
hits="$(grep -rnE '#include[[:space:]]*[<"][^">]*/internal/' "$src")"
[ -n "$hits" ] && fail "internal headers included by a path" "$hits"
hits="$(grep -rnoE '#include[[:space:]]*"internal/[^"]+"' "$src" | while IFS=: read -r file line include; do
            name="${include#*\"}"; name="${name%\"}"
            dir="$(dirname "$file")"; [ "$(basename "$dir")" = internal ] && dir="$(dirname "$dir")"
            [ -f "$dir/$name" ] || echo "$file:$line: $name"
        done)"
[ -n "$hits" ] && fail "internal headers used outside their module" "$hits"

# No Qt in the core, curation and evaluation libraries.
hits="$(grep -rnE '#include <Q|#include <qt' "$src/corvane_core" "$src/corvane_gui/curation" "$src/corvane_gui/evaluation")"
[ -n "$hits" ] && fail "Qt in a library that must stay without it" "$hits"

# Errors are told apart by type, never by their text.
hits="$(grep -rnE '\.what\(\)\)?\.(find|rfind|starts_with|compare)\(|what\(\)\s*==' "$src")"
[ -n "$hits" ] && fail "error recognised by its message text" "$hits"

# The override store is read and written only by the curation library: its edit functions
# take the store's lock, read the files again and log the change. Set to 1 once the
# desktop's windows only ask, confirm, call those functions and show their result.
DESKTOP_STORE_RULE=1
store_saves='save_name_variant_overrides|save_station_code_overrides|append_override_change|append_variant_undo'
store_files='name_variant_overrides_path|station_code_overrides_path|name_variant_undo_log_path|override_change_log_path|override_files\(|override_lock_path'
skip_desktop='^$'
[ "$DESKTOP_STORE_RULE" = 1 ] || skip_desktop='^'"$src"'/corvane_gui/desktop/'

# Saves of the override files go through the locked store functions: the whole-file saves
# and log appends are the library's own, and inside it the files' mutex is taken only
# together with the lock file (StoreLock).
hits="$(grep -rnE "\b($store_saves)\(" "$src" | grep -v '^'"$src"'/corvane_gui/curation/' | grep -v "$skip_desktop")"
[ -n "$hits" ] && fail "override file saved outside the curation store functions" "$hits"
hits="$(grep -rnE '(lock_guard|unique_lock|scoped_lock)[^;]*files_mutex|files_mutex\.(lock|try_lock)' "$src/corvane_gui/curation")"
[ -n "$hits" ] && fail "override files locked without the store's lock file" "$hits"

# No desktop file reads or writes an override file or the change log itself.
if [ "$DESKTOP_STORE_RULE" = 1 ]; then
    hits="$(grep -rnE "\b($store_saves|$store_files)\b" "$src/corvane_gui/desktop")"
    [ -n "$hits" ] && fail "desktop touches the override files itself" "$hits"
fi

# The window starts its background work through its one job runner, and its worker
# messages are typed.
hits="$(grep -rnE '\bBackgroundJob\b|std::any\b|any_cast' "$src/corvane_gui/desktop" | grep -v '/desktop/job_runner\.\(h\|cpp\):')"
[ -n "$hits" ] && fail "desktop work started outside the job runner, or an untyped message" "$hits"

exit $status
