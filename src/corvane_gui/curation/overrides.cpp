/*
 * Keeps the user's name-variant and station-code overrides in hand-editable JSON files and turns
 * them into lookup tables. A load takes the store lock, creates or completes both override files
 * from the built-in defaults, reads them in file order and builds one immutable snapshot that is
 * kept in the derived caches until a save or restore drops them. Functions ending in _locked
 * expect the caller to hold a StoreLock; the public wrappers take it themselves. An undo log, a
 * change log and backup folders live in the same directory and use the same lock.
 */
#include "corvane_gui/curation/overrides.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "corvane_core/common.h"
#include "corvane_core/json_io.h"
#include "corvane_core/json_reader.h"
#include "corvane_core/paths.h"
#include "corvane_core/statistics.h"
#include "corvane_core/text.h"
#include "internal/derived_caches.h"
#include "internal/override_store.h"
#include "corvane_gui/curation/names.h"
#include "corvane_gui/curation/override_edits.h"

namespace corvane {

namespace fs = std::filesystem;
using namespace curation_detail;

namespace {

// Every read-modify-write of the four files, and every load of the override files,
// runs under this lock (taken only through StoreLock, which adds the lock file for other
// processes): a loader never reads one file before and the other after a restore, and
// two savers never interleave their read and write.
std::mutex files_mutex;

// The fields the loader reads. Another top-level name in the file survives the filling in of
// defaults but never reaches a snapshot.
const char* const FIELDS[] = {"StationName", "Discoverer"};

// The two failure states are handled differently: a broken file may be set aside and replaced,
// while an unreadable one is left alone, because its content may still be good.
enum class FileState { missing, unreadable, broken, ok };

// Unless state is ok, value stays null, so is_object() and is_array() on it are false for every
// failure.
struct ReadResult {
    FileState state = FileState::missing;
    ordered_json value;
};

// A value of the fast reader's document as ordered_json, in document order; a repeated
// name keeps its first place and its last value, as ordered_json's parser does.
ordered_json to_ordered_json(const JsonDocument& doc, const JsonDocument::Node& node) {
    using Type = JsonDocument::Type;
    switch (node.type) {
        case Type::null: return nullptr;
        case Type::boolean: return node.boolean;
        // The number is parsed again from its source text, so 703 stays an integer and 703.0 a
        // float. read_codes_locked depends on that difference.
        case Type::number: return ordered_json::parse(node.text);
        case Type::string: return std::string(node.text);
        case Type::array: {
            ordered_json out = ordered_json::array();
            for (const auto& child : doc.children(node)) out.push_back(to_ordered_json(doc, child));
            return out;
        }
        case Type::object: {
            ordered_json out = ordered_json::object();
            // Appending straight to the underlying vector skips ordered_json's search for an equal
            // key on each insert. The place map does that check instead, which keeps large objects
            // linear.
            auto& members = out.get_ref<ordered_json::object_t&>();
            members.reserve(node.size);
            std::unordered_map<std::string_view, size_t> place;
            for (const auto& child : doc.children(node)) {
                // place maps a key to its index in members. For {"a":1,"b":2,"a":3} the second "a"
                // finds index 0 and overwrites the value there, giving {"a":3,"b":2}.
                auto [it, fresh] = place.try_emplace(child.key, members.size());
                if (fresh) members.emplace_back(std::string(child.key), to_ordered_json(doc, child));
                else (members.begin() + static_cast<std::ptrdiff_t>(it->second))->second = to_ordered_json(doc, child);
            }
            return out;
        }
    }
    return nullptr;
}

// Reads a JSON file keeping the order of its keys. "broken" means the bytes are there
// but are not valid UTF-8 JSON.
ReadResult read_json_file(const fs::path& path) {
    ReadResult r;
    // The error code keeps exists() from throwing.
    std::error_code ec;
    if (!fs::exists(path, ec)) return r;
    std::string bytes;
    try {
        bytes = read_file(path);
    } catch (const std::exception&) {
        r.state = FileState::unreadable;
        return r;
    }
    // Checked before parsing because the values are later written out with dump(), which throws on
    // strings that are not UTF-8.
    if (!is_valid_utf8(bytes)) {
        r.state = FileState::broken;
        return r;
    }
    // The fast reader keeps the file's order in linear time (ordered_json's own parser
    // searches every object for each new key) and refuses deep nesting.
    JsonDocument doc;
    if (!doc.parse(bytes)) {
        r.state = FileState::broken;
        return r;
    }
    r.value = to_ordered_json(doc, doc.root());
    r.state = FileState::ok;
    return r;
}

// Keeps a file whose content is about to be replaced beside itself as
// "<name>.broken-<UTC time>". False when that did not work (the caller then leaves the
// file alone).
bool set_aside(const fs::path& path) { return set_aside_and_record(DamagedFileKind::override_list, path); }

// Text of a JSON value read from a hand-editable file: strings as they are, numbers and
// booleans in their JSON form, anything else (null, arrays, objects) none.
std::optional<std::string> value_text(const ordered_json& v) {
    if (v.is_string()) return v.get<std::string>();
    // A hand-typed 12 becomes "12" and true becomes "true", so a forgotten pair of quotes does not
    // lose the entry.
    if (v.is_number() || v.is_boolean()) return v.dump();
    return std::nullopt;
}


// A field without aliases is still written as an empty object, so the next load finds it present
// and has no reason to rewrite the file for it.
json to_json(const NameVariantOverrides& overrides) {
    json obj = json::object();
    for (const auto& [field, aliases] : overrides) {
        json f = json::object();
        for (const auto& [alias, target] : aliases) f[alias] = target;
        obj[field] = std::move(f);
    }
    return obj;
}

json to_json(const StationCodeOverrides& overrides) {
    json obj = json::object();
    for (const auto& [alias, code] : overrides) obj[alias] = code;
    return obj;
}

// Creates the name file from the defaults or adds what is missing from it. A default counts as
// present whatever its target, so a user's own target for "Mt. Lemmon", even an empty one, is
// kept, while a removed default comes back here.
void ensure_names_file_locked() {
    const fs::path path = name_variant_overrides_path();
    ReadResult r = read_json_file(path);
    if (r.state == FileState::missing) {
        write_json(path, to_json(default_name_variant_overrides()));
        return;
    }
    if (r.state == FileState::unreadable) return;  // loaders fall back to the defaults
    bool discard = r.state == FileState::broken || !r.value.is_object();
    // Valid content is the starting point even when discard is set later. If only one field has
    // the wrong kind, the other field's entries are carried into the new file.
    ordered_json obj = r.value.is_object() ? r.value : ordered_json::object();
    bool changed = false;
    for (const auto& [field, aliases] : default_name_variant_overrides()) {
        if (!obj.contains(field) || !obj[field].is_object()) {
            if (obj.contains(field)) discard = true;  // a field of the wrong kind is replaced
            obj[field] = ordered_json::object();
            changed = true;
        }
        for (const auto& [alias, target] : aliases) {
            if (!obj[field].contains(alias)) {
                obj[field][alias] = target;
                changed = true;
            }
        }
    }
    if (discard) {
        // The damaged file must be out of the way before the new one is written. If it cannot be
        // moved, nothing is written and the user's bytes stay where they are.
        if (!set_aside(path)) return;
        changed = true;
    }
    // Dumping and parsing again converts ordered_json to json for the write. An already complete
    // file is not rewritten, so ordinary loads leave it untouched.
    if (changed) write_json(path, json::parse(obj.dump()));
}

// The same steps as for the names, on a flat object of alias to code. A default alias that already
// has some value keeps it.
void ensure_codes_file_locked() {
    const fs::path path = station_code_overrides_path();
    ReadResult r = read_json_file(path);
    if (r.state == FileState::missing) {
        write_json(path, to_json(default_station_code_overrides()));
        return;
    }
    if (r.state == FileState::unreadable) return;
    bool discard = r.state == FileState::broken || !r.value.is_object();
    ordered_json obj = r.value.is_object() ? r.value : ordered_json::object();
    bool changed = false;
    for (const auto& [alias, code] : default_station_code_overrides()) {
        if (!obj.contains(alias)) {
            obj[alias] = code;
            changed = true;
        }
    }
    if (discard) {
        // As with the names, a file that cannot be set aside is not overwritten.
        if (!set_aside(path)) return;
        changed = true;
    }
    if (changed) write_json(path, json::parse(obj.dump()));
}

// Needs the store lock, since both steps may write. The folder comes first because the files are
// created in it, and a failure there is thrown instead of ending in a less clear write error.
void ensure_user_lists_locked() {
    std::error_code ec;
    fs::create_directories(paths().cache_dir, ec);
    if (ec) throw FileError({FileFailure::Kind::create_folder, paths().cache_dir.string(), ec.message()});
    ensure_names_file_locked();
    ensure_codes_file_locked();
}

using OrderedAliases = std::vector<std::pair<std::string, std::string>>;

// The name-variant file as (field -> aliases in file order).
std::map<std::string, OrderedAliases> read_names_locked() {
    std::map<std::string, OrderedAliases> out;
    ReadResult r = read_json_file(name_variant_overrides_path());
    for (const char* field : FIELDS) {
        // The entry is created before any check, so both fields are present in the result even
        // when the file lacks one.
        OrderedAliases& list = out[field];
        // A file that cannot be used gives the defaults for both fields. A usable file that merely
        // lacks a field gives an empty list for it.
        if (r.state != FileState::ok || !r.value.is_object()) {
            const auto& d = default_name_variant_overrides().at(field);
            list.assign(d.begin(), d.end());
            continue;
        }
        auto it = r.value.find(field);
        if (it == r.value.end() || !it->is_object()) continue;
        for (auto a = it->begin(); a != it->end(); ++a) {
            // Blank aliases are skipped, but the others are kept exactly as typed; trimming serves
            // only the test.
            if (trim_view(a.key()).empty()) continue;
            if (auto target = value_text(a.value())) list.emplace_back(a.key(), std::move(*target));
        }
    }
    return out;
}

// Reads the codes in file order. Unlike name targets, only strings and whole numbers count, so
// true or 70.3 is dropped. A file that parses but holds no object yields no codes, whereas one
// that fails to read or parse yields the defaults.
OrderedAliases read_codes_locked() {
    OrderedAliases out;
    ReadResult r = read_json_file(station_code_overrides_path());
    if (r.state != FileState::ok) {
        const auto& d = default_station_code_overrides();
        return OrderedAliases(d.begin(), d.end());
    }
    if (!r.value.is_object()) return out;
    for (auto a = r.value.begin(); a != r.value.end(); ++a) {
        std::optional<std::string> code;
        // Codes are normalised on reading too, so a hand-typed "g96" acts as "G96" without the
        // file being changed.
        if (a.value().is_string()) code = upper_station_code(a.value().get<std::string>());
        else if (a.value().is_number_integer()) code = a.value().dump();  // 703 typed without quotes
        if (code) out.emplace_back(a.key(), std::move(*code));
    }
    return out;
}

// Builds a complete snapshot from both files under one lock. The files are completed first, so the
// reads that follow normally see the defaults merged in. Callers share the result as const, which
// lets them use it without a lock.
std::shared_ptr<const OverrideState> load_override_state_locked() {
    ensure_user_lists_locked();
    auto names_ordered = read_names_locked();
    auto codes_ordered = read_codes_locked();

    auto state = std::make_shared<OverrideState>();
    auto names = std::make_shared<NameVariantOverrides>();
    auto name_keys = std::make_shared<std::map<std::string, OverrideKeyMap>>();
    for (const auto& [field, list] : names_ordered) {
        AliasMap& m = (*names)[field];
        OverrideKeyMap& km = (*name_keys)[field];
        for (const auto& [alias, target] : list) {
            // names keeps the target as stored, for display and editing, while the key map holds
            // it with spaces normalised, ready to be returned by a lookup.
            m[alias] = target;
            std::string key = station_variant_key(alias);
            // An alias whose key is empty stays out of the key map, as it would otherwise answer
            // for every other text that also reduces to an empty key.
            if (!key.empty()) km[std::move(key)] = normalize_spaces(target);  // later alias wins
        }
    }
    auto codes = std::make_shared<StationCodeOverrides>();
    auto code_keys = std::make_shared<OverrideKeyMap>();
    for (const auto& [alias, code] : codes_ordered) {
        (*codes)[alias] = code;
        std::string key = station_variant_key(alias);
        // Here too the later alias in file order wins when two share a key.
        if (!key.empty()) (*code_keys)[std::move(key)] = code;
    }
    state->names = std::move(names);
    state->name_keys = std::move(name_keys);
    state->codes = std::move(codes);
    state->code_keys = std::move(code_keys);
    return state;
}

// Copies a file through a temporary file (a reader never sees half of it) and keeps
// its access and modification times.
void copy_keeping_times(const fs::path& from, const fs::path& to) {
    // The times are taken before the file is read, because reading can itself move the access
    // time.
    struct stat st {};
    if (::stat(from.c_str(), &st) != 0)
        throw Error("Datei nicht lesbar: " + from.string() + ": " + std::strerror(errno));
    write_file_atomic(to, read_file(from));
    // utimensat expects access time first, then modification time. It runs after the write, which
    // would otherwise leave the current time on the copy.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::utimensat(AT_FDCWD, to.c_str(), times, 0) != 0)
        throw Error("Dateizeit kann nicht gesetzt werden: " + to.string() + ": " + std::strerror(errno));
}

// The log files as arrays; a file that is no JSON at all is set aside before it is
// replaced, one of the wrong kind counts as empty.
ordered_json read_log_locked(const fs::path& path) {
    ReadResult r = read_json_file(path);
    // Throwing protects the log: treating it as empty would replace the whole history with the one
    // new entry.
    if (r.state == FileState::unreadable) throw Error("Datei nicht lesbar: " + path.string());
    if (r.state == FileState::broken) {
        // Without a kept copy the caller's write would destroy the damaged log, so the append
        // fails instead.
        if (!set_aside(path)) throw Error("Datei ist beschaedigt und kann nicht beiseitegelegt werden: " + path.string());
        return ordered_json::array();
    }
    if (r.state == FileState::missing || !r.value.is_array()) return ordered_json::array();
    return r.value;
}

void write_log_locked(const fs::path& path, const ordered_json& entries, size_t limit) {
    json out = json::array();
    // Drops the oldest entries from the front. With 12 entries and a limit of 10, start is 2 and
    // entries 2 to 11 are written; at or below the limit start is 0, which also avoids unsigned
    // underflow.
    size_t start = entries.size() > limit ? entries.size() - limit : 0;
    for (size_t i = start; i < entries.size(); ++i) out.push_back(json::parse(entries[i].dump()));
    write_json(path, out);
}

}  // namespace

namespace curation_detail {

// Trims, then raises only ASCII letters, so " g96 " becomes "G96" while the bytes of multi-byte
// characters and the result itself do not depend on the locale.
std::string upper_station_code(std::string_view code) {
    std::string out(trim_view(code));
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// A separate file is locked because the data files are replaced by rename: a lock held on one of
// them would stay with the old file and not cover its successor.
fs::path override_lock_path() { return paths().cache_dir / "overrides.lock"; }

// Takes the in-process mutex first, then the file lock against other processes. Both modes lock
// exclusively, since a read may also create or complete files. The mutex is not recursive, so code
// that holds a StoreLock must call the _locked functions and not the public wrappers.
StoreLock::StoreLock(Mode mode) : in_process_(files_mutex) {
    const fs::path path = override_lock_path();
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    int rc = -1;
    if (fd_ >= 0) {
        // A signal can interrupt the wait for the lock, in which case the call is repeated.
        do rc = ::flock(fd_, LOCK_EX);
        while (rc != 0 && errno == EINTR);
    }
    if (rc == 0) return;
    // The message is fetched before close(), which may overwrite errno.
    const std::string why = std::strerror(errno);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // A reader goes on with the in-process mutex alone, for example when the lock file cannot be
    // opened in a read-only directory. A writer must not, because it could overwrite another
    // process's change.
    if (mode == Mode::write) throw FileError({FileFailure::Kind::override_lock, path.string(), why});
}

StoreLock::~StoreLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the lock
}

// Must run before an edit reads the store. The loaders fall back to defaults for a file they
// cannot use, and an edit based on that fallback would save it over the user's content. Reading
// both files again shows whether each is now usable, and throws if not.
void prepare_store_for_edit_locked() {
    ensure_user_lists_locked();
    for (const fs::path& path : {name_variant_overrides_path(), station_code_overrides_path()}) {
        ReadResult r = read_json_file(path);
        if (r.state == FileState::unreadable) throw Error("Datei nicht lesbar: " + path.string());
        if (r.state != FileState::ok || !r.value.is_object())
            throw Error("Datei ist beschaedigt und kann nicht beiseitegelegt werden: " + path.string());
    }
}

NameVariantOverrides read_name_variant_overrides_locked() {
    NameVariantOverrides out;
    // insert() cannot meet a repeated alias here, since the JSON reader has already reduced
    // repeats to the last value.
    for (auto& [field, list] : read_names_locked()) out[field].insert(list.begin(), list.end());
    return out;
}

StationCodeOverrides read_station_code_overrides_locked() {
    StationCodeOverrides out;
    for (auto& [alias, code] : read_codes_locked()) out[alias] = code;
    return out;
}

// Replaces the whole file: aliases missing from the map are gone, though defaults return at the
// next load. The caches are dropped after the write, so a rebuild reads the new content.
void save_name_variant_overrides_locked(const NameVariantOverrides& overrides) {
    write_json(name_variant_overrides_path(), to_json(overrides));
    clear_derived_caches();
}

void save_station_code_overrides_locked(const StationCodeOverrides& overrides) {
    StationCodeOverrides clean;
    for (const auto& [alias, code] : overrides) {
        // Drops blank aliases and upper-cases the codes, so whatever the caller passes, the stored
        // codes have the form a load would give them.
        if (trim_view(alias).empty()) continue;
        clean[alias] = upper_station_code(code);
    }
    write_json(station_code_overrides_path(), to_json(clean));
    clear_derived_caches();
}

// Stores all changes of one step as a single log entry, so one undo can take the step back as a
// whole. An empty list adds none, which would otherwise use up an undo.
void append_variant_undo_locked(const std::vector<VariantChange>& changes) {
    if (changes.empty()) return;
    json items = json::array();
    for (const auto& c : changes) {
        json item = {{"field", c.field}, {"alias", c.alias}, {"new", c.new_target}};
        // null records that the alias had no entry before, which differs from an entry with an
        // empty target.
        item["previous"] = c.previous ? json(*c.previous) : json(nullptr);
        items.push_back(std::move(item));
    }
    const fs::path path = name_variant_undo_log_path();
    ordered_json log = read_log_locked(path);
    log.push_back(ordered_json::parse(json{{"timestamp", generated_at_text()}, {"changes", items}}.dump()));
    write_log_locked(path, log, VARIANT_UNDO_LIMIT);
}

// Returns nothing for a missing, unreadable, broken or non-array log and, unlike the append path,
// sets nothing aside. An empty array is still a value.
std::optional<ordered_json> read_variant_undo_log_locked() {
    ReadResult r = read_json_file(name_variant_undo_log_path());
    if (r.state != FileState::ok || !r.value.is_array()) return std::nullopt;
    return std::move(r.value);
}

void write_variant_undo_log_locked(const ordered_json& entries) {
    write_log_locked(name_variant_undo_log_path(), entries, VARIANT_UNDO_LIMIT);
}

void append_override_change_locked(const std::string& kind, const std::string& alias, const std::string& before,
                                   const std::string& after, const std::string& source) {
    const fs::path path = override_change_log_path();
    ordered_json log = read_log_locked(path);
    // Entries that are not objects are dropped on the way, so they do not count towards the limit.
    ordered_json kept = ordered_json::array();
    for (auto& e : log)
        if (e.is_object()) kept.push_back(std::move(e));
    kept.push_back(ordered_json::parse(json{{"time", format_time(std::time(nullptr))},
                                            {"kind", kind},
                                            {"alias", alias},
                                            {"before", before},
                                            {"after", after},
                                            {"source", source}}
                                           .dump()));
    write_log_locked(path, kept, OVERRIDE_CHANGE_LOG_LIMIT);
}

fs::path create_override_backup_locked() {
    // The name runs from year down to second, so sorting names also sorts by time;
    // list_override_backups relies on this.
    const fs::path folder = override_backup_dir() / format_time(std::time(nullptr), "%Y%m%d_%H%M%S");
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw FileError({FileFailure::Kind::create_backup_folder, folder.string(), ec.message()});
    for (const fs::path& file : override_files()) {
        // A log that was never written simply has no copy in the backup.
        if (!fs::is_regular_file(file, ec)) continue;
        copy_keeping_times(file, folder / file.filename());
    }
    return folder;
}

// Returns the cached snapshot or builds it once. caches.mutex is held only for the pointer, never
// while files are read, so threads that need other cached data do not wait for the disk or for
// another process's lock.
std::shared_ptr<const OverrideState> override_state(DerivedCaches& caches) {
    {
        std::lock_guard lock(caches.mutex);
        if (caches.overrides) return caches.overrides;
    }
    std::lock_guard build(caches.overrides_build);
    {
        // Checked again because another thread may have finished the build while this one waited
        // for overrides_build.
        std::lock_guard lock(caches.mutex);
        if (caches.overrides) return caches.overrides;
    }
    std::shared_ptr<const OverrideState> built;
    {
        StoreLock files(StoreLock::Mode::read);
        built = load_override_state_locked();
    }
    std::lock_guard lock(caches.mutex);
    caches.overrides = built;
    return built;
}

// Finds the override for a value whose spaces are already normalised; an empty result means none.
// The exact spelling is tried first, then the looser variant key.
std::string override_target(const OverrideState& state, std::string_view field, const std::string& normalized_value) {
    if (normalized_value.empty()) return {};
    auto f = state.names->find(std::string(field));
    if (f == state.names->end()) return {};
    // An exact alias ends the search even if its target is empty. That lets an empty entry switch
    // off an override for one spelling although a similar alias has a target.
    if (auto exact = f->second.find(normalized_value); exact != f->second.end()) return normalize_spaces(exact->second);
    auto km = state.name_keys->find(f->first);
    if (km == state.name_keys->end() || km->second.empty()) return {};
    std::string key = station_variant_key(normalized_value);
    if (key.empty()) return {};
    if (auto it = km->second.find(key); it != km->second.end()) return it->second;
    return {};
}

std::string code_override_for_key(const OverrideState& state, const std::string& variant_key) {
    if (variant_key.empty()) return {};
    if (auto it = state.code_keys->find(variant_key); it != state.code_keys->end()) return it->second;
    return {};
}

// With no codes at all it returns before computing the variant key, which saves work when called
// for many texts.
std::string code_override(const OverrideState& state, std::string_view text) {
    if (state.code_keys->empty()) return {};
    return code_override_for_key(state, station_variant_key(text));
}

}  // namespace curation_detail

// "Discoverer" has to be listed although it is empty: read_names_locked looks up every field here
// with at(), which throws for a missing one.
const NameVariantOverrides& default_name_variant_overrides() {
    static const NameVariantOverrides defaults = {
        {"StationName", {{"Mt. Lemmon", "Mount Lemmon"}, {"Mt Lemmon", "Mount Lemmon"}}},
        {"Discoverer", {}},
    };
    return defaults;
}

// Codes are strings, so "026" keeps its leading zero. The map is static, so the returned reference
// stays valid.
const StationCodeOverrides& default_station_code_overrides() {
    static const StationCodeOverrides defaults = {
        {"Mt. Lemmon Survey", "G96"},   {"Mount Lemmon Survey", "G96"},         {"Pan-STARRS 1", "F51"},
        {"Pan-STARRS 2", "F52"},        {"Catalina Sky Survey", "703"},         {"Catalina Sky Survey-Kuiper", "V06"},
        {"SATINO Remote", "C95"},       {"iTelescope", "X07"},                  {"Haute Provence", "511"},
        {"Albany", "793"},              {"Palomar", "675"},                     {"Zimmerwald", "026"},
    };
    return defaults;
}

fs::path name_variant_overrides_path() { return paths().cache_dir / "name_variant_overrides.json"; }
fs::path station_code_overrides_path() { return paths().cache_dir / "station_code_overrides.json"; }
fs::path name_variant_undo_log_path() { return paths().cache_dir / "name_variant_undo_log.json"; }
fs::path override_change_log_path() { return paths().cache_dir / "override_change_log.json"; }
fs::path override_backup_dir() { return paths().cache_dir / "override_backups"; }

// Backup and restore both walk this list, so a file added here is covered by both. The lock file
// does not belong in it, as replacing it would split the lock.
std::vector<fs::path> override_files() {
    return {name_variant_overrides_path(), station_code_overrides_path(), name_variant_undo_log_path(),
            override_change_log_path()};
}

// May write although it asks for the read mode; that mode only means a failed lock is tolerated.
void ensure_user_lists() {
    StoreLock files(StoreLock::Mode::read);
    ensure_user_lists_locked();
}

// The returned pointer keeps its snapshot alive and unchanged through later saves. Call again to
// see new values.
std::shared_ptr<const NameVariantOverrides> load_name_variant_overrides() {
    return override_state(*current_caches())->names;
}

std::shared_ptr<const StationCodeOverrides> load_station_code_overrides() {
    return override_state(*current_caches())->codes;
}

// Writes the caller's map as it is, so a change saved elsewhere since that map was loaded is lost.
// Single edits go through override_edits.h, which reads again under the lock.
void save_name_variant_overrides(const NameVariantOverrides& overrides) {
    StoreLock files;
    save_name_variant_overrides_locked(overrides);
}

void save_station_code_overrides(const StationCodeOverrides& overrides) {
    StoreLock files;
    save_station_code_overrides_locked(overrides);
}

std::shared_ptr<const std::map<std::string, OverrideKeyMap>> name_variant_override_key_maps() {
    return override_state(*current_caches())->name_keys;
}

std::shared_ptr<const OverrideKeyMap> station_code_override_key_map() {
    return override_state(*current_caches())->code_keys;
}

std::string override_target_for_value(std::string_view field, std::string_view value) {
    // override_target compares the exact spelling first, so spaces must be normalised before the
    // call.
    std::string v = normalize_spaces(value);
    if (v.empty()) return {};
    return override_target(*override_state(*current_caches()), field, v);
}

std::string station_code_override_for_text(std::string_view text) {
    return code_override(*override_state(*current_caches()), text);
}

void append_variant_undo(const std::vector<VariantChange>& changes) {
    // Returns before taking the lock when there is nothing to record.
    if (changes.empty()) return;
    StoreLock files;
    append_variant_undo_locked(changes);
}

bool undo_latest_variant_mapping() { return undo_variant_merge().changed; }

// Only the read runs under the lock; the conversion works on the copy. A log that cannot be used
// gives an empty list, and nothing is repaired.
std::vector<OverrideChange> load_override_change_log() {
    std::vector<OverrideChange> out;
    ReadResult r;
    {
        StoreLock files(StoreLock::Mode::read);
        r = read_json_file(override_change_log_path());
    }
    if (r.state != FileState::ok || !r.value.is_array()) return out;
    // The log can be edited by hand, so a missing or null member becomes "" and any other
    // non-string its JSON text.
    auto text = [](const ordered_json& e, const char* key) {
        auto it = e.find(key);
        if (it == e.end() || it->is_null()) return std::string();
        return it->is_string() ? it->get<std::string>() : it->dump();
    };
    for (const auto& e : r.value) {
        if (!e.is_object()) continue;
        out.push_back({text(e, "time"), text(e, "kind"), text(e, "alias"), text(e, "before"), text(e, "after"),
                       text(e, "source")});
    }
    return out;
}

void append_override_change(const std::string& kind, const std::string& alias, const std::string& before,
                            const std::string& after, const std::string& source) {
    StoreLock files;
    append_override_change_locked(kind, alias, before, after, source);
}

fs::path create_override_backup() {
    StoreLock files;
    return create_override_backup_locked();
}

std::vector<fs::path> list_override_backups() {
    std::vector<fs::path> out;
    std::error_code ec;
    const fs::path dir = override_backup_dir();
    if (!fs::is_directory(dir, ec)) return out;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // A separate error code keeps one entry that cannot be examined from ending the loop,
        // which stops when ec is set.
        std::error_code e2;
        if (it->is_directory(e2)) out.push_back(it->path());
    }
    std::sort(out.begin(), out.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().string() > b.filename().string(); });
    return out;
}

// Copies the saved files over the live ones under a single lock, so a loader that holds the lock
// cannot combine restored names with old codes. The folder is checked before any file is touched.
void restore_override_backup(const fs::path& folder) {
    StoreLock files;
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        throw BackupNotFoundError("Sicherungsordner nicht gefunden: " + folder.string());
    fs::create_directories(paths().cache_dir, ec);
    for (const fs::path& live : override_files()) {
        const fs::path saved = folder / live.filename();
        // A file missing from the backup leaves its live counterpart as it is; it is not deleted.
        if (fs::is_regular_file(saved, ec)) copy_keeping_times(saved, live);
    }
    // The restored files carry their old times, so the caches are dropped explicitly.
    clear_derived_caches();
}

}  // namespace corvane
