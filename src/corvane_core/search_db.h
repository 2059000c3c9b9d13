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

#include "corvane_core/change_history.h"
#include "corvane_core/common.h"
#include "corvane_core/record.h"
#include "corvane_core/records_table.h"
#include "corvane_core/search.h"

namespace corvane {

inline constexpr int SEARCH_DB_VERSION = 2;
inline constexpr int SQL_ID_CHUNK = 900;

struct SearchDatabaseSummary {
    long long pages_examined = 0;
    long long records = 0;
    ErrorMap errors;
    // A rebuild compares the object rows with the database it replaces: the change set
    // it stored in the history (time, counts, note and file; rows left in the file), or
    // why it could compare nothing (an old or damaged database, a history not written).
    std::optional<ChangeSet> change_set;
    std::string change_warning;
};

SearchDatabaseSummary ensure_search_database(const ProgressCallback& progress = {});
// Runs `work` under the lock that serialises the builds of the search database of this
// data directory (across threads and processes), waiting for another build first.
void with_build_lock(const ProgressCallback& progress, const std::function<void()>& work);
SearchDatabaseSummary build_search_database(const ProgressCallback& progress = {});
class PageFeed;
// Builds the database from the pages of a refresh as they are stored, inserting them in
// page order; the database is published once the refresh has saved its page index.
SearchDatabaseSummary build_search_database_from(PageFeed& feed, const ProgressCallback& progress = {});
bool search_database_current();
std::map<std::string, std::string> search_database_meta();

struct DatabaseHits {
    std::vector<CatalogueRecord> hits;
    long long asteroid_count = 0;
    long long pages_examined = 0;
    ErrorMap errors;
};
// One search reads one database: should another process put a rebuilt one in place
// while its connections open, the search starts once more on the new one.
DatabaseHits find_hits_in_search_database(const std::string& term, const std::string& mode = "discoverer",
                                          const SearchFilters& filters = {},
                                          DatabaseUse use = DatabaseUse::current);

std::string sqlite_like_pattern(const std::string& term);

// A row selected with records::SEARCH_ROW_COLUMNS -> hit record with hit type and context.
CatalogueRecord search_row_to_record(sqlite3_stmt* row, const std::string& term, const std::string& mode);

// Context lines as stored in "before_json"/"after_json": [[line_no,"text"],...].
std::string context_json(const ContextLines& lines);
ContextLines parse_context_json(std::string_view text);

}  // namespace corvane
