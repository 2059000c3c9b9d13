// Term search: the database path with the silent page-scan fallback.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "corvane_core/common.h"
#include "corvane_core/record.h"
#include "corvane_core/search_filters.h"
#include "corvane_core/statistics.h"

namespace corvane {

// One finished search: the request as given (term, mode, filters) next to its outcome. The hits
// come from the database or from the page scan, and no field says which.
struct SearchResult {
    std::string term;
    std::vector<CatalogueRecord> hits;
    long long pages_examined = 0;
    // Can be lower than hits.size(), since several hits may share one minor planet.
    long long asteroid_count = 0;
    std::string mode = "discoverer";
    SearchFilters filters;
    ErrorMap errors;
    SearchStatistics stats;
};

// Which database a search reads: the one of the cached pages (built first when it is not
// current), or the one in place as it is (while another process refreshes the cache).
enum class DatabaseUse { current, as_is };

// With DatabaseUse::as_is the database in place answers, or the search fails; otherwise a
// database that cannot answer gives way to a scan of the cached pages.
SearchResult search_cached(const std::string& term, const std::string& mode = "discoverer",
                           const SearchFilters& filters = {}, DatabaseUse use = DatabaseUse::current);

// Page-scan path: (hits, distinct minor planets).
std::pair<std::vector<CatalogueRecord>, long long> find_hits(const std::string& term,
                                                              const std::map<std::string, std::string>& pages,
                                                              const std::string& mode = "discoverer",
                                                              const SearchFilters& filters = {});
bool record_matches_term(const CatalogueRecord& record, const std::string& line, const std::string& term,
                         const std::string& mode);
// The default differs from the searches above: "all" is no field mode, so the columns are examined
// for the term.
std::string hit_type_for_term(const CatalogueRecord& record, const std::string& term, const std::string& mode = "all");

}  // namespace corvane
