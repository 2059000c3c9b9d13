/*
 * Keeps change sets as JSON files in one folder and checks each file in full before its contents
 * are used. A database build writes the pending file first, then either commits it, which renames
 * it to a dated name, or discards it. Loading lists the dated files in name order, which is also
 * time order, and sets aside those that fail the check. The writer set_json and the reader
 * read_set must agree on keys, types and row width. No state is held in memory between calls; the
 * folder is the only shared state.
 */
#include "corvane_core/change_history.h"

#include <algorithm>

#include "corvane_core/common.h"
#include "corvane_core/json_io.h"
#include "corvane_core/json_reader.h"
#include "corvane_core/paths.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// read_set accepts exactly this number. After raising it, files with the old number count as
// damaged and are set aside at the next load, unless read_set learns to take both.
constexpr int CHANGE_SET_FORMAT = 1;
// The name does not start with SET_PREFIX, so set_files never lists the pending set as part of the
// history.
constexpr const char* PENDING_NAME = "pending-change-set.json";
constexpr const char* SET_PREFIX = "changes-";
constexpr const char* SET_SUFFIX = ".json";

fs::path pending_path() { return change_history_dir() / PENDING_NAME; }

// "2026-06-07T14:05:09+00:00" -> "20260607T140509Z"
std::string compact_stamp(std::string stamp) {
    stamp.erase(std::remove_if(stamp.begin(), stamp.end(), [](char c) { return c == '-' || c == ':'; }), stamp.end());
    // Dropping the offset and writing "Z" is right only because the times are UTC.
    if (auto plus = stamp.find('+'); plus != std::string::npos) stamp = stamp.substr(0, plus) + "Z";
    // Only digits and capital letters survive, so a time read from a file cannot bring a slash or
    // a dot into the file name.
    std::string safe;
    for (char c : stamp)
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) safe.push_back(c);
    return safe.empty() ? "unknown" : safe;
}

// Keeps a damaged file beside itself as "<name>.broken-<UTC time>" and tells the user
// through the set-aside list. False when even that failed.
bool set_aside(const fs::path& path) { return set_aside_and_record(DamagedFileKind::change_history, path); }

// Writes every count, zeros included, because read_set refuses a file that lacks one. The set's
// own path is not stored; read_set fills it from where the file was found.
std::string set_json(const ChangeSet& set, const ChangeSetDatabase& database) {
    std::string out = "{\n  \"counts\": {";
    for (size_t k = 0; k < CHANGE_KIND_COUNT; ++k) {
        out += k ? ", " : "";
        append_json_string(out, CHANGE_KIND_TEXTS[k]);
        out += ": " + std::to_string(set.counts[k]);
    }
    out += "},\n  \"database\": {\"built_at\": ";
    append_json_string(out, database.built_at);
    out += ", \"cache_signature\": ";
    append_json_string(out, database.cache_signature);
    out += "},\n  \"format\": " + std::to_string(CHANGE_SET_FORMAT) + ",\n  \"note\": ";
    append_json_string(out, set.note);
    out += ",\n  \"rows\": [";
    for (size_t i = 0; i < set.rows.size(); ++i) {
        const ChangeRow& r = set.rows[i];
        out += i ? ",\n    [" : "\n    [";
        append_json_string(out, change_kind_text(r.kind));
        // With the kind in front this makes six cells, the width read_set demands; a new field has
        // to change both.
        for (const std::string* f : {&r.number, &r.name, &r.field, &r.before, &r.after}) {
            out += ", ";
            append_json_string(out, *f);
        }
        out += "]";
    }
    out += set.rows.empty() ? "],\n  \"time\": " : "\n  ],\n  \"time\": ";
    append_json_string(out, set.time);
    out += "\n}\n";
    return out;
}

struct ReadSet {
    ChangeSet set;
    ChangeSetDatabase database;
};

// The set in `file`, or none when the file is not a whole change set of this format.
std::optional<ReadSet> read_set(const fs::path& file, bool with_rows) {
    JsonDocument doc;
    if (!doc.parse_file(file)) return std::nullopt;
    using T = JsonDocument::Type;
    const auto& root = doc.root();
    if (root.type != T::object) return std::nullopt;
    // A missing key and a value of another type both give none; an empty string is a valid value,
    // as for a set without a note.
    auto text = [&](const JsonDocument::Node& obj, std::string_view key) -> std::optional<std::string> {
        const auto* n = doc.member(obj, key);
        if (!n || n->type != T::string) return std::nullopt;
        return std::string(n->text);
    };
    const auto* format = doc.member(root, "format");
    if (!format || format->type != T::number || !format->integer || format->number != CHANGE_SET_FORMAT)
        return std::nullopt;
    ReadSet out;
    auto time = text(root, "time");
    auto note = text(root, "note");
    const auto* counts = doc.member(root, "counts");
    const auto* rows = doc.member(root, "rows");
    const auto* database = doc.member(root, "database");
    if (!time || !note || !counts || counts->type != T::object || !rows || rows->type != T::array || !database ||
        database->type != T::object)
        return std::nullopt;
    auto built_at = text(*database, "built_at");
    auto signature = text(*database, "cache_signature");
    if (!built_at || !signature) return std::nullopt;
    out.set.time = *time;
    out.set.note = *note;
    out.database = {*built_at, *signature};
    // Every kind in CHANGE_KIND_TEXTS needs a count that is a whole number of at least 0, so
    // adding a kind makes files without it unreadable.
    for (size_t k = 0; k < CHANGE_KIND_COUNT; ++k) {
        const auto* c = doc.member(*counts, CHANGE_KIND_TEXTS[k]);
        if (!c || c->type != T::number || !c->integer || c->number < 0) return std::nullopt;
        out.set.counts[k] = static_cast<long long>(c->number);
    }
    // The rows must add up to the counts: a set cut or edited by hand is not taken as whole.
    ChangeCounts seen{};
    if (with_rows) out.set.rows.reserve(rows->size);
    for (const auto& row : doc.children(*rows)) {
        // The width is checked before the cells are stored, which keeps c inside the array of six.
        if (row.type != T::array || row.size != 6) return std::nullopt;
        std::string_view cells[6];
        size_t c = 0;
        for (const auto& cell : doc.children(row)) {
            if (cell.type != T::string) return std::nullopt;
            cells[c++] = cell.text;
        }
        const auto kind = change_kind_from_text(cells[0]);
        if (!kind) return std::nullopt;
        ++seen[static_cast<size_t>(*kind)];
        // Rows are checked and counted in either case; without with_rows only the copying is
        // saved.
        if (with_rows)
            out.set.rows.push_back({*kind, std::string(cells[1]), std::string(cells[2]), std::string(cells[3]),
                                    std::string(cells[4]), std::string(cells[5])});
    }
    // A count of 3 with only two rows of that kind is refused here.
    if (seen != out.set.counts) return std::nullopt;
    out.set.file = file;
    return out;
}

// A folder that cannot be opened, such as one not yet created, gives an empty list rather than an
// error.
std::vector<fs::path> set_files() {
    std::vector<fs::path> files;
    std::error_code ec;
    fs::directory_iterator it(change_history_dir(), ec);
    if (ec) return files;
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        // The length test asks for at least one character between prefix and suffix, so
        // "changes-.json" is passed over. The 5 is the length of SET_SUFFIX and must change with
        // it. Files set aside no longer end in the suffix and are not listed again.
        if (name.size() > std::string_view(SET_PREFIX).size() + std::string_view(SET_SUFFIX).size() &&
            name.rfind(SET_PREFIX, 0) == 0 && name.compare(name.size() - 5, 5, SET_SUFFIX) == 0 &&
            entry.is_regular_file(ec))
            files.push_back(entry.path());
    }
    // Directory order is unspecified. The names carry the UTC time and a padded number, so sorting
    // them puts the oldest first.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

fs::path change_history_dir() { return paths().data_dir / "change_history"; }

std::string change_counts_text(const ChangeCounts& counts) {
    std::string out;
    for (size_t k = 0; k < CHANGE_KIND_COUNT; ++k) {
        if (k) out += ", ";
        out += CHANGE_KIND_TEXTS[k];
        out += " " + std::to_string(counts[k]);
    }
    return out;
}

std::string change_counts_line(const ChangeSet* latest) {
    return "Aenderungen: " + (latest ? change_counts_text(latest->counts) : std::string("keine"));
}

std::string change_set_note(const ObjectComparison& c) {
    std::string note;
    // Puts a space between two sentences but none before the first.
    auto add = [&](const std::string& s) { note += (note.empty() ? "" : " ") + s; };
    // One nonzero number is enough for the sentence, which then gives both: 2 after and 0 before
    // prints the 2 and the 0.
    if (c.duplicates_after || c.duplicates_before)
        add("Doppelte Nummern: " + std::to_string(c.duplicates_after) + " weitere Objektzeilen in der neuen Liste, " +
            std::to_string(c.duplicates_before) +
            " in der bisherigen; verglichen wurde jeweils die erste Zeile in Seitenreihenfolge.");
    if (c.not_compared)
        add("Nicht verglichen: " + std::to_string(c.not_compared) +
            " Nummern auf Seiten, von denen eine der beiden Fassungen keine Cache-Kopie hatte.");
    return note;
}

std::vector<ChangeSet> load_change_history(bool all_rows) {
    const std::vector<fs::path> files = set_files();
    std::vector<ChangeSet> sets;
    for (size_t i = 0; i < files.size(); ++i) {
        // By default only the last file is read with rows, which spares copying those of the whole
        // history.
        const bool rows = all_rows || i + 1 == files.size();
        if (auto read = read_set(files[i], rows)) {
            sets.push_back(std::move(read->set));
            continue;
        }
        // The result is ignored: if the file could not be moved, loading still goes on without it.
        set_aside(files[i]);
        // The latest readable set gets its rows even when the newest file was damaged.
        if (i + 1 == files.size() && !all_rows && !sets.empty() && sets.back().rows.empty()) {
            // With files A, B and C where C is damaged, B was read without rows and is read again
            // here with them. Should that second read fail, B stays in the list without rows.
            if (auto again = read_set(sets.back().file, true)) sets.back() = std::move(again->set);
        }
    }
    return sets;
}

std::optional<ChangeSet> latest_change_set() {
    std::vector<ChangeSet> sets = load_change_history(false);
    if (sets.empty()) return std::nullopt;
    return std::move(sets.back());
}

void write_pending_change_set(const ChangeSet& set, const ChangeSetDatabase& database) {
    write_file_atomic(pending_path(), set_json(set, database));
}

// None means no pending file or an unreadable one; the latter is set aside.
std::optional<ChangeSetDatabase> pending_change_set_database() {
    std::error_code ec;
    if (!fs::exists(pending_path(), ec)) return std::nullopt;
    if (auto read = read_set(pending_path(), false)) return read->database;
    set_aside(pending_path());
    return std::nullopt;
}

// Needs a readable pending set and throws otherwise, since the new name comes from the time inside
// it. A time of 2026-06-07T14:05:09+00:00 gives "changes-20260607T140509Z-0001.json", and a second
// set of the same second gets "-0002".
fs::path commit_pending_change_set() {
    auto read = read_set(pending_path(), false);
    if (!read) throw Error("Ausstehende Aenderungsliste ist nicht lesbar: " + pending_path().string());
    const std::string stamp = compact_stamp(read->set.time);
    fs::path target;
    std::error_code ec;
    for (int n = 1;; ++n) {
        char seq[16];
        // Four padded digits keep name order equal to number order, "-0002" before "-0010"; this
        // is why the search ends at 9999.
        std::snprintf(seq, sizeof seq, "-%04d", n);
        target = change_history_dir() / (SET_PREFIX + stamp + seq + SET_SUFFIX);
        // The rename would replace an existing file on POSIX systems, so a free name is looked for
        // first. Nothing here guards against a second commit at the same time; that rests on the
        // build's lock.
        if (!fs::exists(target, ec)) break;
        if (n >= 9999) throw Error("Kein freier Name fuer die Aenderungsliste in " + change_history_dir().string());
    }
    // Both names lie in the same folder, so this is a plain rename with no copying, and the set is
    // never half in the history.
    fs::rename(pending_path(), target, ec);
    if (ec) throw Error("Aenderungsliste kann nicht gespeichert werden: " + target.string() + ": " + ec.message());
    return target;
}

void discard_pending_change_set() {
    std::error_code ec;
    // A pending file that does not exist is no error, and a failed removal is not reported.
    fs::remove(pending_path(), ec);
}

}  // namespace corvane
