// The user's override store: name-variant overrides, station-code overrides, the undo
// log of bulk merges, the change log of dialog edits, and backups of the four files.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "corvane_core/common.h"

namespace corvane {

// A backup folder that is gone when it is to be restored.
struct BackupNotFoundError : Error {
    using Error::Error;
};

// alias -> target (name variants) or alias -> station code
using AliasMap = std::map<std::string, std::string>;
// field ("StationName", "Discoverer") -> aliases; always exactly these two fields when loaded
using NameVariantOverrides = std::map<std::string, AliasMap>;
using StationCodeOverrides = AliasMap;
// variant key of an alias -> target spelling (spaces normalised) or station code
using OverrideKeyMap = std::unordered_map<std::string, std::string>;

inline constexpr size_t VARIANT_UNDO_LIMIT = 200;
inline constexpr size_t OVERRIDE_CHANGE_LOG_LIMIT = 2000;

const NameVariantOverrides& default_name_variant_overrides();
const StationCodeOverrides& default_station_code_overrides();

// Files in the cache directory (they follow set_data_dir).
std::filesystem::path name_variant_overrides_path();  // "name_variant_overrides.json"
std::filesystem::path station_code_overrides_path();  // "station_code_overrides.json"
std::filesystem::path name_variant_undo_log_path();   // "name_variant_undo_log.json"
std::filesystem::path override_change_log_path();     // "override_change_log.json"
std::filesystem::path override_backup_dir();          // "override_backups"
// The four files in backup order: name variants, station codes, undo log, change log.
std::vector<std::filesystem::path> override_files();

// Creates missing override files from the defaults and adds missing default aliases to
// existing ones (defaults can be changed, not removed). A file that cannot be parsed is
// first kept beside itself as "<name>.broken-<UTC time>" and then replaced.
void ensure_user_lists();

// Files set aside as broken are listed by set_aside_files(DamagedFileKind::override_list).

// The loaded maps are shared and immutable: to edit, copy, change and save.
std::shared_ptr<const NameVariantOverrides> load_name_variant_overrides();
std::shared_ptr<const StationCodeOverrides> load_station_code_overrides();
// Write the file (temporary file + rename), then drop all derived caches.
void save_name_variant_overrides(const NameVariantOverrides& overrides);
// Drops blank aliases and upper-cases the codes before writing.
void save_station_code_overrides(const StationCodeOverrides& overrides);

// Per field: variant key of alias -> target. A later alias (file order) wins a shared key.
std::shared_ptr<const std::map<std::string, OverrideKeyMap>> name_variant_override_key_maps();
std::shared_ptr<const OverrideKeyMap> station_code_override_key_map();

// Exact alias first, then by variant key; "" when none applies.
std::string override_target_for_value(std::string_view field, std::string_view value);
// By variant key only; "" when none applies.
std::string station_code_override_for_text(std::string_view text);

// One change of a bulk spelling merge.
struct VariantChange {
    std::string field;
    std::string alias;
    std::optional<std::string> previous;  // null in the file when the alias had no target
    std::string new_target;               // "new" in the file
};
void append_variant_undo(const std::vector<VariantChange>& changes);
// Reverts the newest undo entry; false when there was nothing (valid) to undo.
bool undo_latest_variant_mapping();

struct OverrideChange {
    std::string time, kind, alias, before, after, source;
};
// Entries that are objects, oldest first; non-text values shown as their JSON text.
std::vector<OverrideChange> load_override_change_log();
void append_override_change(const std::string& kind, const std::string& alias, const std::string& before,
                            const std::string& after, const std::string& source);

// Copies the existing override files into override_backups/<YYYYMMDD_HHMMSS> (local time,
// shared by two backups of one second), keeping file times. Returns the folder.
std::filesystem::path create_override_backup();
// Backup folders, newest first.
std::vector<std::filesystem::path> list_override_backups();
// Copies the backup's files over the live ones (files it lacks stay), then drops the
// derived caches. Throws corvane::Error naming the folder when it is gone.
void restore_override_backup(const std::filesystem::path& folder);

}  // namespace corvane
