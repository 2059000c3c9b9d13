// The SQLite search database: built from the cached pages into a temporary file and
// renamed over the live one; every reader opens its own connection.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <string>
#include <tuple>
#include <vector>

#include <sqlite3.h>

#include "corvane_core/common.h"
#include "corvane_core/record.h"

namespace corvane {

inline constexpr int SEARCH_DB_VERSION = 2;
inline constexpr int SQL_ID_CHUNK = 900;

struct SearchDatabaseSummary {
    long long pages_examined = 0;
    long long records = 0;
    ErrorMap errors;
};

SearchDatabaseSummary ensure_search_database(const ProgressCallback& progress = {});
SearchDatabaseSummary build_search_database(const ProgressCallback& progress = {});
bool search_database_current();
std::map<std::string, std::string> search_database_meta();

struct DatabaseHits {
    std::vector<CatalogueRecord> hits;
    long long asteroid_count = 0;
    long long pages_examined = 0;
    ErrorMap errors;
};
DatabaseHits find_hits_in_search_database(const std::string& term, const std::string& mode = "discoverer");

std::string sqlite_like_pattern(const std::string& term);
void ensure_analysis_indexes(sqlite3* db);

// A row selected with records::SEARCH_ROW_COLUMNS -> hit record with hit type and context.
CatalogueRecord search_row_to_record(sqlite3_stmt* row, const std::string& term, const std::string& mode);

// Opens the live database read-only with LIKE made case-sensitive (both sides are
// case-folded already). The caller owns the handle (sqlite3_close).
sqlite3* open_search_database_readonly();

// The video source query over "records": object rows with a number above 0,
// optionally at most `max_number` (a bound parameter), ordered by the number cast to an
// integer, ties by row id.
struct VideoSourceFilter {
    std::string where;                  // the text after WHERE
    std::vector<long long> parameters;  // bound in order (?1, ?2, ...)
};
VideoSourceFilter video_source_where(std::optional<long long> max_number = std::nullopt);
// The rows the source query yields. Brings the database up to date and creates the
// analysis indexes first (when the file may be written).
long long video_source_record_count(std::optional<long long> max_number = std::nullopt);
// Calls `row` for every source row in order with a catalogue record of the video keys
// (the record object is reused between calls). Brings the database up to date first.
void iter_video_source_records(std::optional<long long> max_number,
                               const std::function<void(const CatalogueRecord&)>& row);

// Context lines as stored in "before_json"/"after_json": [[line_no,"text"],...].
std::string context_json(const ContextLines& lines);
ContextLines parse_context_json(std::string_view text);

}  // namespace corvane
