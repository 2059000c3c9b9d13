// The program's one JSON form and its file helpers. Every JSON file is written with
// write_json and read with safe_read_json.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane {

using json = nlohmann::json;                // objects keep keys sorted
using ordered_json = nlohmann::ordered_json;

// Two-space indent, sorted keys, ": " after keys, non-ASCII as is, no trailing newline.
std::string dump_pretty(const json& value);
// No blanks at all (",", ":"): signatures, context columns, id lists.
std::string dump_compact(const json& value);
// One line with ", " and ": " separators.
std::string dump_spaced(const json& value);

// Appends `s` as a JSON string in the form above (non-ASCII as is); invalid UTF-8 is
// replaced by U+FFFD. For writers that stream large JSON texts without a json value.
void append_json_string(std::string& out, std::string_view s);

// Every JSON text the program reads nests at most this deep; deeper input is malformed
// (it would otherwise exhaust the stack of whoever walks it).
inline constexpr int JSON_MAX_DEPTH = 64;
// Whether arrays and objects in `text` nest at most `limit` deep (strings skipped).
bool json_nesting_within(std::string_view text, int limit = JSON_MAX_DEPTH);

// Parsed file, or `fallback` when the file is absent, unreadable, invalid UTF-8, not JSON
// or nested deeper than JSON_MAX_DEPTH.
json safe_read_json(const std::filesystem::path& path, const json& fallback);

// Creates parent directories and replaces the file atomically (temporary file + rename).
void write_json(const std::filesystem::path& path, const json& value);

// Writes bytes to a temporary file beside `path` and renames it into place, so a reader
// never sees a half-written file and a failed write (disk full) keeps the old one.
// Throws corvane::Error naming the file on failure.
void write_file_atomic(const std::filesystem::path& path, std::string_view bytes, bool sync = true);

// A file written beside its target under a temporary name; commit() renames it into
// place. Not committed, the temporary file is removed. Several of them replace their
// targets together: write all, finish all, then commit all.
class PendingFile {
public:
    // An empty temporary file, written piece by piece with write().
    explicit PendingFile(const std::filesystem::path& target, bool sync = true);
    // The whole content at once, finished.
    PendingFile(const std::filesystem::path& target, std::string_view bytes, bool sync = true);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    void write(std::string_view bytes);
    // Flushes (with sync) and closes; a failure removes the temporary file and throws.
    void finish();
    void commit();  // finishes first when needed

private:
    [[noreturn]] void fail(int err);
    void start_writeback();
    std::filesystem::path target_, temp_;
    int fd_ = -1;
    std::int64_t written_ = 0, writeback_from_ = 0;
    bool sync_ = true;
    bool committed_ = false;
};

// Removes temporary files of write_file_atomic in `dir` that a killed run left behind
// (their process is gone). Returns how many were removed.
int remove_stale_temporary_files(const std::filesystem::path& dir);

// Whole file as bytes; throws corvane::Error naming the file when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Current UTC time as "YYYY-MM-DDTHH:MM:SS+00:00".
std::string utc_now();

// Moves a damaged file aside as "<name>.broken-<UTC time>" ("-N" added when that name is
// taken), so a new file can take its place without losing the old content. Empty when the
// rename failed.
std::optional<std::filesystem::path> set_aside_damaged_file(const std::filesystem::path& path);

// The damaged files set aside since the program started, kept per kind, oldest first:
// the command-line run's error output and the window's status line tell of them.
enum class DamagedFileKind { override_list, change_history };
struct SetAsideFile {
    std::filesystem::path file, kept_as;
};
// set_aside_damaged_file, and on success an entry in the list of `kind`. Thread-safe.
bool set_aside_and_record(DamagedFileKind kind, const std::filesystem::path& path);
// The entries of `kind` from the `from`-th on (a caller that counted before gets the new
// ones). Thread-safe.
std::vector<SetAsideFile> set_aside_files(DamagedFileKind kind, size_t from = 0);

// A time in strftime form, in local time or UTC; the local default is the form shown on
// pages, charts and in logs ("2026-06-07 14:05:09").
std::string format_time(std::time_t t, const char* format = "%Y-%m-%d %H:%M:%S", bool local = true);

}  // namespace corvane
