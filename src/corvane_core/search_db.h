// The SQLite search database: built from the cached pages into a temporary file and
// renamed over the live one; every reader opens its own connection.
#pragma once

#include <map>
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

}  // namespace corvane
