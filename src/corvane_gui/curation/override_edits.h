// Edits of the override store, safe against other windows and programs on the same data
// directory. Each function takes the store's lock (a lock file beside the overrides,
// held across processes and threads), reads the files again, applies its one change,
// saves (temporary file + rename, derived caches dropped), appends its log entry and
// says what it replaced. A change made meanwhile elsewhere is kept: nothing here writes
// back a copy loaded before. A broken override file found on the way is set aside as at
// every load ("<name>.broken-<UTC time>") and named in the result.
//
// The windows ask, confirm, call one of these and show the result; the command line and
// tests call them the same way. Errors are corvane::Error with the file and the reason;
// on an error nothing of that edit is saved.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "corvane_core/common.h"
#include "corvane_core/json_io.h"
#include "corvane_gui/curation/overrides.h"
#include "corvane_gui/curation/review_lists.h"
#include "corvane_gui/curation/station_code_report.h"

namespace corvane {

// One entry as it was and as it is now.
struct ReplacedEntry {
    std::string field;                  // "StationName" or "Discoverer"; "" for station codes
    std::string alias;
    std::optional<std::string> before;  // none: the alias had no entry
    std::optional<std::string> after;   // none: the entry is gone
};

// An entry an undo left as it is, and why.
struct KeptEntry {
    enum class Reason {
        changed_since,  // the alias no longer has the value the step set (edited or removed since)
    };
    std::string field;
    std::string alias;
    std::string set;                  // the value the undone step set
    std::optional<std::string> now;   // the value in force, kept; none: the entry is gone
    Reason reason = Reason::changed_since;
};

struct OverrideEditResult {
    bool changed = false;                // false: nothing was written (nothing to change)
    std::vector<ReplacedEntry> replaced;  // the entries that changed, in the order applied
    std::vector<KeptEntry> kept;          // entries an undo did not take back
    std::vector<SetAsideFile> set_aside;  // broken files this edit found and kept aside
    std::filesystem::path backup;         // the backup folder an import made first
};

inline constexpr const char* OVERRIDE_SOURCE_EDITOR = "Override-Editor";
inline constexpr const char* OVERRIDE_SOURCE_EDITOR_DELETE = "Override-Editor delete";
inline constexpr const char* OVERRIDE_SOURCE_REVIEW = "Stationscode-Review";
inline constexpr const char* OVERRIDE_SOURCE_IMPORT = "Override import";
inline constexpr const char* OVERRIDE_SOURCE_UNDO_KEPT = "Schreibweisen-Undo: seit der Uebernahme geaendert, behalten";

// field: "StationName" or "Discoverer" (anything else is an Error). Alias and target are
// trimmed; an empty alias changes nothing. An empty target is stored (it acts as no
// override). Logged as kind "Variant:<field>"; an unchanged target writes nothing.
OverrideEditResult set_name_variant_override(const std::string& field, const std::string& alias,
                                             const std::string& target);
// Removes the alias from its field (a default alias returns at the next load); logged
// with after "-". An alias that is not there writes nothing.
OverrideEditResult remove_name_variant_override(const std::string& field, const std::string& alias);
// The code is stored upper case (ASCII letters); logged as kind "StationCode".
OverrideEditResult set_station_code_override(const std::string& alias, const std::string& code);
OverrideEditResult remove_station_code_override(const std::string& alias);

enum class OverrideKind { name_variants, station_codes };

// The file to import is not JSON (or nested too deep) or holds no object. Nothing changed.
struct OverrideImportError : Error {
    enum class Reason { invalid, not_object };
    OverrideImportError(Reason r, std::string detail_text)
        : Error(detail_text), reason(r), detail(std::move(detail_text)) {}
    Reason reason;
    std::string detail;  // the parser's message for `invalid`
};

// Replaces the overrides of that kind by the file's (it does not merge): name variants
// keep the objects "StationName" and "Discoverer" with their string targets, station
// codes every string code, upper case; blank aliases are dropped. A backup of the
// store is made first (result.backup). One log entry: kind "Variant" or "StationCode",
// the file's name, before "-", after `imported_text` (the window's word for
// "imported"), source "Override import". The file is read before the lock is taken.
OverrideEditResult import_overrides(OverrideKind kind, const std::filesystem::path& file,
                                    const std::string& imported_text);
// Writes the store's overrides of that kind, read afresh, to `file` in the program's
// JSON form (for name variants the object with both fields).
void export_overrides(OverrideKind kind, const std::filesystem::path& file);

// An assignment to apply from the station-code review: before is "-" when the alias
// had no code.
struct StationCodeChange {
    std::string alias, before, code;
};
// What applying these report rows would change now: per row the alias (source text,
// else station name, else discoverer, spaces normalised) and its code upper case; rows
// without alias or code, with "UNKNOWN", with the code already set, or repeated, drop out.
std::vector<StationCodeChange> station_code_changes_for_rows(const std::vector<StationCodeReportRow>& rows);
// The texts of the confirmation: "alias: before" and "alias -> code" lines, at most
// `limit` of each, then "... +N" for the rest.
struct ChangeSummary {
    std::string before, after;
};
ChangeSummary summarize_station_code_changes(const std::vector<StationCodeChange>& changes, size_t limit = 20);
// Sets the codes (against the store as it is now: an alias that already has the code
// is skipped) and logs each with its actual before, source "Stationscode-Review".
OverrideEditResult apply_station_code_changes(const std::vector<StationCodeChange>& changes);

// Accepting variant groups: every spelling of each group maps to the group's first
// (most frequent) spelling. One undo entry holds all changes. When the step would only
// add self-mappings ("Vienna" -> "Vienna" for an alias without an entry) or change
// nothing at all, nothing is written and changed is false.
OverrideEditResult merge_variant_groups(const std::vector<VariantGroup>& groups);

// Reverts the newest undo entry in one step; changed is false when there was nothing
// (valid) to undo. Only entries that still have the value the step set are taken back;
// one changed since (by an edit here or in another window) is kept and listed in
// `kept`, and the change log gets an entry for each: kind "Variant:<field>", the alias,
// before the value the step set, after the value kept ("-" when gone), source
// OVERRIDE_SOURCE_UNDO_KEPT. The entries taken back write no change-log entry.
OverrideEditResult undo_variant_merge();

}  // namespace corvane
