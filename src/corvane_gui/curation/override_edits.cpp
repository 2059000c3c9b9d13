/*
 * Changes the users' spelling and station-code lists, one alias at a time or in bulk by import,
 * report rows, merged groups and undo. Each change runs as a callback inside locked_edit: it reads
 * the list afresh, compares old and new values, saves the whole list, then writes its log or undo
 * entry, and fills the result with what was replaced. Station-code suggestions are worked out
 * beforehand without the store's lock, summarised for display, and checked again when they are
 * applied. Export only reads the lists. A merge leaves an undo entry, and the undo takes back the
 * latest one.
 */
#include "corvane_gui/curation/override_edits.h"

#include <algorithm>
#include <set>
#include <utility>

#include "corvane_core/json_io.h"
#include "corvane_core/text.h"
#include "internal/override_store.h"

namespace corvane {

namespace fs = std::filesystem;
using namespace curation_detail;

namespace {

// The order matters: merging picks the station field by index 0 and the discoverer field by index
// 1. The texts are also the keys looked up in an imported file.
const char* const FIELDS[] = {"StationName", "Discoverer"};

void check_field(const std::string& field) {
    if (field != FIELDS[0] && field != FIELDS[1]) throw Error("Unbekanntes Feld fuer Schreibweisen: " + field);
}

std::string or_dash(const std::optional<std::string>& value) { return value ? *value : std::string("-"); }

// Tells a missing alias (nullopt) from one stored with an empty text, which a plain operator[]
// would blur while also inserting the alias.
std::optional<std::string> entry(const AliasMap& map, const std::string& alias) {
    auto it = map.find(alias);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

// One edit under the store's lock: the store is prepared (broken files set aside), the
// edit runs on the files as they are now, and the files set aside meanwhile are reported.
template <class Edit>
OverrideEditResult locked_edit(Edit&& edit) {
    StoreLock lock;
    // Counted before the store is prepared, since preparing may itself set broken files aside; the
    // count then picks out those added during this edit.
    const size_t aside_before = set_aside_files(DamagedFileKind::override_list).size();
    OverrideEditResult result;
    prepare_store_for_edit_locked();
    // An edit that returns early leaves `changed` false, but files set aside are still reported
    // below.
    edit(result);
    result.set_aside = set_aside_files(DamagedFileKind::override_list, aside_before);
    return result;
}

// Setting and removing share this path: no target means remove. The field is checked before the
// lock is taken, so an unknown one throws with the store untouched.
OverrideEditResult set_or_remove_name(const std::string& field, const std::string& alias_in,
                                      const std::optional<std::string>& target_in) {
    check_field(field);
    const std::string alias = trim(alias_in);
    return locked_edit([&](OverrideEditResult& result) {
        if (alias.empty()) return;
        NameVariantOverrides overrides = read_name_variant_overrides_locked();
        AliasMap& aliases = overrides[field];
        const std::optional<std::string> before = entry(aliases, alias);
        const std::optional<std::string> after = target_in ? std::optional(trim(*target_in)) : std::nullopt;
        // Covers both setting the value already stored and removing an alias that is not there
        // (both nullopt); neither saves or logs anything.
        if (before == after) return;
        if (after)
            aliases[alias] = *after;
        else
            aliases.erase(alias);
        save_name_variant_overrides_locked(overrides);
        append_override_change_locked("Variant:" + field, alias, or_dash(before), or_dash(after),
                                      after ? OVERRIDE_SOURCE_EDITOR : OVERRIDE_SOURCE_EDITOR_DELETE);
        result.changed = true;
        result.replaced.push_back({field, alias, before, after});
    });
}

// Same course as for names, but the code is brought to its stored form before the comparison, so a
// different way of typing the same code counts as no change. The empty field in the result marks
// the station-code list.
OverrideEditResult set_or_remove_code(const std::string& alias_in, const std::optional<std::string>& code_in) {
    const std::string alias = trim(alias_in);
    return locked_edit([&](OverrideEditResult& result) {
        if (alias.empty()) return;
        StationCodeOverrides overrides = read_station_code_overrides_locked();
        const std::optional<std::string> before = entry(overrides, alias);
        const std::optional<std::string> after =
            code_in ? std::optional(upper_station_code(*code_in)) : std::nullopt;
        if (before == after) return;
        if (after)
            overrides[alias] = *after;
        else
            overrides.erase(alias);
        save_station_code_overrides_locked(overrides);
        append_override_change_locked("StationCode", alias, or_dash(before), or_dash(after),
                                      after ? OVERRIDE_SOURCE_EDITOR : OVERRIDE_SOURCE_EDITOR_DELETE);
        result.changed = true;
        result.replaced.push_back({"", alias, before, after});
    });
}

// Two passes: the first finds removed and altered aliases, the second the added ones. With old {A:
// 1, B: 2} and new {B: 3, C: 4} it appends A 1 to none, B 2 to 3, then C none to 4.
void add_differences(const AliasMap& old_map, const AliasMap& new_map, const std::string& field,
                     std::vector<ReplacedEntry>& out) {
    for (const auto& [alias, value] : old_map) {
        auto it = new_map.find(alias);
        if (it == new_map.end()) out.push_back({field, alias, value, std::nullopt});
        else if (it->second != value) out.push_back({field, alias, value, it->second});
    }
    for (const auto& [alias, value] : new_map)
        if (!old_map.count(alias)) out.push_back({field, alias, std::nullopt, value});
}

}  // namespace

OverrideEditResult set_name_variant_override(const std::string& field, const std::string& alias,
                                             const std::string& target) {
    return set_or_remove_name(field, alias, target);
}

OverrideEditResult remove_name_variant_override(const std::string& field, const std::string& alias) {
    return set_or_remove_name(field, alias, std::nullopt);
}

OverrideEditResult set_station_code_override(const std::string& alias, const std::string& code) {
    return set_or_remove_code(alias, code);
}

OverrideEditResult remove_station_code_override(const std::string& alias) {
    return set_or_remove_code(alias, std::nullopt);
}

// Replaces the whole list rather than merging into it: an alias the file lacks is gone afterwards
// and is reported as removed.
OverrideEditResult import_overrides(OverrideKind kind, const fs::path& file, const std::string& imported_text) {
    // Read and checked before anything is locked or written: a bad file changes nothing.
    json data;
    try {
        const std::string text = read_file(file);
        // Thrown inside the try block, so too deep a nesting reaches the caller as an `invalid`
        // import like a syntax error.
        if (!json_nesting_within(text)) throw Error("JSON nesting too deep");
        data = json::parse(text);
    } catch (const std::exception& e) {
        throw OverrideImportError(OverrideImportError::Reason::invalid, e.what());
    }
    if (!data.is_object()) throw OverrideImportError(OverrideImportError::Reason::not_object, file.string());

    const bool names = kind == OverrideKind::name_variants;
    return locked_edit([&](OverrideEditResult& result) {
        // Made before the save below, so the backup holds the lists as they stood before the
        // import.
        result.backup = create_override_backup_locked();
        if (names) {
            const NameVariantOverrides old = read_name_variant_overrides_locked();
            NameVariantOverrides imported;
            for (const char* f : FIELDS) {
                // Creates the field's map even when the file lacks that field or holds something
                // other than an object there; its old entries then all count as removed.
                AliasMap& aliases = imported[f];
                auto it = data.find(f);
                if (it == data.end() || !it->is_object()) continue;
                for (const auto& [a, value] : it->items())
                    if (!trim(a).empty() && value.is_string()) aliases[a] = value.get<std::string>();
            }
            save_name_variant_overrides_locked(imported);
            for (const char* f : FIELDS) {
                auto o = old.find(f);
                add_differences(o == old.end() ? AliasMap{} : o->second, imported[f], f, result.replaced);
            }
        } else {
            const StationCodeOverrides old = read_station_code_overrides_locked();
            StationCodeOverrides imported;
            for (const auto& [a, value] : data.items())
                if (!trim(a).empty() && value.is_string()) imported[a] = upper_station_code(value.get<std::string>());
            save_station_code_overrides_locked(imported);
            add_differences(old, imported, "", result.replaced);
        }
        append_override_change_locked(names ? "Variant" : "StationCode", file.filename().string(), "-", imported_text,
                                      OVERRIDE_SOURCE_IMPORT);
        // Importing a list equal to the stored one is still saved and logged, but does not count
        // as a change.
        result.changed = !result.replaced.empty();
    });
}

void export_overrides(OverrideKind kind, const fs::path& file) {
    ensure_user_lists();
    json out;
    {
        // The lock covers the reading only; it is released before the export file is written.
        StoreLock lock(StoreLock::Mode::read);
        if (kind == OverrideKind::name_variants)
            out = json(read_name_variant_overrides_locked());
        else
            out = json(read_station_code_overrides_locked());
    }
    write_json(file, out);
}

// Suggests changes without storing them. The alias is the first non-empty text of source text,
// station name and discoverer; rows without a usable code, or whose code is already stored for the
// alias, are passed over.
std::vector<StationCodeChange> station_code_changes_for_rows(const std::vector<StationCodeReportRow>& rows) {
    const auto current = load_station_code_overrides();
    std::vector<StationCodeChange> changes;
    std::set<std::pair<std::string, std::string>> seen;
    for (const StationCodeReportRow& r : rows) {
        const std::string code = upper_station_code(r.station_code);
        std::string alias = normalize_spaces(r.source_text);
        if (alias.empty()) alias = normalize_spaces(r.station_name);
        if (alias.empty()) alias = normalize_spaces(r.discoverer);
        if (alias.empty() || code.empty() || code == "UNKNOWN") continue;
        auto it = current->find(alias);
        if (it != current->end() && it->second == code) continue;
        // Alias and code are compared together: repeated rows give one change, while one alias
        // with two different codes gives two.
        if (!seen.emplace(alias, code).second) continue;
        changes.push_back({alias, it == current->end() ? "-" : it->second, code});
    }
    return changes;
}

// Builds two texts with matching lines, cut off after `limit` changes. With five changes and a
// limit of 3, each text has three lines and ends in "... +2".
ChangeSummary summarize_station_code_changes(const std::vector<StationCodeChange>& changes, size_t limit) {
    ChangeSummary s;
    for (size_t i = 0; i < changes.size() && i < limit; ++i) {
        if (i) {
            s.before += "\n";
            s.after += "\n";
        }
        s.before += changes[i].alias + ": " + changes[i].before;
        s.after += changes[i].alias + " -> " + changes[i].code;
    }
    if (changes.size() > limit) {
        const std::string more = "\n... +" + std::to_string(changes.size() - limit);
        s.before += more;
        s.after += more;
    }
    return s;
}

OverrideEditResult apply_station_code_changes(const std::vector<StationCodeChange>& changes) {
    return locked_edit([&](OverrideEditResult& result) {
        StationCodeOverrides overrides = read_station_code_overrides_locked();
        std::vector<std::pair<std::string, std::string>> logged;  // alias, before
        for (const StationCodeChange& c : changes) {
            const std::string code = upper_station_code(c.code);
            if (trim(c.alias).empty() || code.empty()) continue;
            // Read again under the lock, because the list may have changed since the suggestions
            // were made; the `before` carried by the change is for display and not used here.
            const std::optional<std::string> before = entry(overrides, c.alias);
            if (before == code) continue;
            overrides[c.alias] = code;
            result.replaced.push_back({"", c.alias, before, code});
        }
        if (result.replaced.empty()) return;
        // Saved before the log entries: a failed save logs nothing that did not happen.
        save_station_code_overrides_locked(overrides);
        for (const ReplacedEntry& e : result.replaced)
            append_override_change_locked("StationCode", e.alias, or_dash(e.before), *e.after, OVERRIDE_SOURCE_REVIEW);
        result.changed = true;
    });
}

OverrideEditResult merge_variant_groups(const std::vector<VariantGroup>& groups) {
    return locked_edit([&](OverrideEditResult& result) {
        NameVariantOverrides overrides = read_name_variant_overrides_locked();
        std::vector<VariantChange> changes;
        bool effective = false;
        for (const VariantGroup& g : groups) {
            if (g.names.empty()) continue;
            // Any field other than the station one is treated as the discoverer field.
            const std::string field = g.field == VARIANT_FIELD_STATION ? FIELDS[0] : FIELDS[1];
            // The first name of a group is the spelling all its names are mapped to, itself
            // included.
            const std::string& target = g.names.front().first;
            AliasMap& aliases = overrides[field];
            for (const auto& [spelling, count] : g.names) {
                const std::optional<std::string> before = entry(aliases, spelling);
                if (before == target) continue;
                // Mapping a spelling to itself for the first time has no effect alone. A group
                // with only "A" therefore saves nothing, while "A" and "B" store both A to A and B
                // to A, because B counts.
                effective = effective || before.has_value() || spelling != target;
                changes.push_back({field, spelling, before, target});
                aliases[spelling] = target;
            }
        }
        if (!effective) return;
        // Saved before the undo entry: a failed save leaves no undo step for nothing.
        save_name_variant_overrides_locked(overrides);
        append_variant_undo_locked(changes);
        for (const VariantChange& c : changes) result.replaced.push_back({c.field, c.alias, c.previous, c.new_target});
        result.changed = true;
    });
}

OverrideEditResult undo_variant_merge() {
    return locked_edit([&](OverrideEditResult& result) {
        std::optional<ordered_json> log = read_variant_undo_log_locked();
        if (!log || log->empty()) return;
        const ordered_json entry_json = log->back();
        ordered_json changes = ordered_json::array();
        // An entry without a list of changes is taken as an empty step: it restores nothing but is
        // still removed from the log.
        if (entry_json.is_object() && entry_json.contains("changes")) changes = entry_json["changes"];
        if (!changes.is_array()) return;

        NameVariantOverrides overrides = read_name_variant_overrides_locked();
        // Backwards, because one merge can touch an alias twice. If X went from none to P and then
        // to Q, the undo goes from Q to P and then removes X; forwards, the first check would find
        // Q instead of P.
        for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
            if (!it->is_object()) continue;
            auto field = it->find("field");
            auto alias = it->find("alias");
            if (field == it->end() || alias == it->end() || !field->is_string() || !alias->is_string()) continue;
            const std::string f = field->get<std::string>();
            const std::string a = alias->get<std::string>();
            if (f.empty() || a.empty()) continue;
            const std::optional<std::string> before = entry(overrides[f], a);
            // Another edit since the step wins: only the step's own value is taken back.
            auto set = it->find("new");
            // An alias deleted since the merge has no value, which also differs from the step's
            // own, so it stays deleted and is listed as kept.
            if (set != it->end() && set->is_string() && before != set->get<std::string>()) {
                result.kept.push_back({f, a, set->get<std::string>(), before, KeptEntry::Reason::changed_since});
                continue;
            }
            std::optional<std::string> after;
            auto previous = it->find("previous");
            // A missing or null previous value means the alias did not exist before the merge, so
            // it is removed instead of being set to an empty text.
            if (previous == it->end() || previous->is_null()) {
                overrides[f].erase(a);
            } else {
                // A previous value that is not a string is restored as its JSON text, for example
                // the number 5 as "5".
                after = previous->is_string() ? previous->get<std::string>() : previous->dump();
                overrides[f][a] = *after;
            }
            if (before != after) result.replaced.push_back({f, a, before, after});
        }
        // Only the two known fields are written, as at every save.
        for (auto it = overrides.begin(); it != overrides.end();)
            it = (it->first == FIELDS[0] || it->first == FIELDS[1]) ? std::next(it) : overrides.erase(it);
        save_name_variant_overrides_locked(overrides);
        // Dropped only after the overrides are saved, so a save that throws leaves the step in the
        // log for another try.
        log->erase(log->size() - 1);
        write_variant_undo_log_locked(*log);
        // Kept in the order of the step, as the change log reads.
        std::reverse(result.kept.begin(), result.kept.end());
        for (const KeptEntry& k : result.kept)
            append_override_change_locked("Variant:" + k.field, k.alias, k.set, or_dash(k.now),
                                          OVERRIDE_SOURCE_UNDO_KEPT);
        // True even when every alias was kept, since the log has lost its last step.
        result.changed = true;
    });
}

}  // namespace corvane
