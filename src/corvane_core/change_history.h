// The history of change sets: one file per database rebuild that changed object rows,
// in the folder "change_history" of the data directory. A set is first written as the
// pending set beside the history and becomes part of it only once the new database is
// in place, so a run killed at any moment leaves either the whole set or none.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "corvane_core/object_changes.h"

namespace corvane {

struct ChangeSet {
    std::string time;  // the rebuild's time, UTC ("YYYY-MM-DDTHH:MM:SS+00:00")
    ChangeCounts counts{};
    std::string note;  // duplicated numbers, pages not compared; empty when nothing to say
    std::vector<ChangeRow> rows;
    std::filesystem::path file;  // where it is stored (empty while pending)
};

std::filesystem::path change_history_dir();  // data dir / "change_history"

// "neu nummeriert 3, neu benannt 1, ..., entfernt 0" (every kind, in the fixed order).
std::string change_counts_text(const ChangeCounts& counts);
// "Aenderungen: " and the counts of `latest`, or "Aenderungen: keine".
std::string change_counts_line(const ChangeSet* latest);

// The note of a set made from a comparison ("" when there is nothing to note).
std::string change_set_note(const ObjectComparison& comparison);

// The stored sets, oldest first. Rows are read for the latest set only unless `all_rows`.
// A file that cannot be read as a change set is set aside as "<name>.broken-<UTC time>"
// (listed by set_aside_files(DamagedFileKind::change_history)) and the history goes on
// without it.
std::vector<ChangeSet> load_change_history(bool all_rows = false);
std::optional<ChangeSet> latest_change_set();

// ---- the pending set (used by the database build, under its lock) --------------------

// The new database a pending set belongs to, by its meta values.
struct ChangeSetDatabase {
    std::string built_at, cache_signature;
};

// Writes `set` as the pending set (atomically), replacing an earlier pending one.
void write_pending_change_set(const ChangeSet& set, const ChangeSetDatabase& database);
// The database of the pending set, when there is a readable one.
std::optional<ChangeSetDatabase> pending_change_set_database();
// Moves the pending set into the history under a new name; returns that file.
std::filesystem::path commit_pending_change_set();
void discard_pending_change_set();

}  // namespace corvane
