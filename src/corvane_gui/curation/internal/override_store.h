// Internal to the curation library: the override store's lock and its read and write
// steps, each to be called with the lock held.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <mutex>
#include <string>
#include <vector>

#include "corvane_core/json_io.h"
#include "corvane_gui/curation/overrides.h"

namespace corvane::curation_detail {

// The store's lock: the process's own lock of the four files, then an exclusive lock on
// the lock file beside them ("overrides.lock" in the cache directory), so another
// window or program on the same data directory waits for a whole read-change-write.
// A writer that cannot open the lock file fails (a change would be unsafe); a reader
// then goes on with the process's own lock only (a read-only data directory).
class StoreLock {
public:
    enum class Mode { read, write };
    explicit StoreLock(Mode mode = Mode::write);
    ~StoreLock();
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

private:
    std::unique_lock<std::mutex> in_process_;
    int fd_ = -1;
};

std::filesystem::path override_lock_path();  // "overrides.lock" in the cache directory

// With the lock held: broken files are set aside and missing defaults added (as at
// every load); then each override file must read as a JSON object, else Error (the
// change would overwrite what could not be read or set aside).
void prepare_store_for_edit_locked();

NameVariantOverrides read_name_variant_overrides_locked();
StationCodeOverrides read_station_code_overrides_locked();
void save_name_variant_overrides_locked(const NameVariantOverrides& overrides);
void save_station_code_overrides_locked(const StationCodeOverrides& overrides);
void append_override_change_locked(const std::string& kind, const std::string& alias, const std::string& before,
                                   const std::string& after, const std::string& source);
void append_variant_undo_locked(const std::vector<VariantChange>& changes);
std::filesystem::path create_override_backup_locked();
// The undo log's entries when it reads as an array, else none.
std::optional<ordered_json> read_variant_undo_log_locked();
void write_variant_undo_log_locked(const ordered_json& entries);

std::string upper_station_code(std::string_view code);

}  // namespace corvane::curation_detail
