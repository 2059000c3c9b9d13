// Shared by the parts of the search database (its live state, its build, its queries)
// and by the tests of its check; nothing else includes this.
#pragma once

#include <ctime>
#include <map>
#include <string>

#include "corvane_core/search_db.h"
#include "corvane_core/sqlite_util.h"

namespace corvane {
class PageFeed;
}

namespace corvane::search_db_detail {

std::map<std::string, std::string> read_meta(sql::Database& db);
SearchDatabaseSummary summary_from_meta(const std::map<std::string, std::string>& meta);
// True when the meta rows are of this version and of the pages cached now.
bool meta_is_current(std::map<std::string, std::string>& meta);

// For tests: the clock that decides whether the signature's files have settled, and
// forgetting what this process remembered of them (as a new process starts).
void set_signature_memo_clock(std::time_t (*now)());
void forget_signature_memo();

// A pending change set belongs to the history once its database is the live one; a
// pending set of a build that never replaced the database is dropped. Under the build lock.
void settle_pending_change_set();
bool change_set_pending();

// For tests: runs after the new database is complete, just before its change set is
// written (where a test fills the disk).
void set_before_change_set_write(void (*hook)());

// For tests: runs when a search is about to open its further connections (where a test
// puts another database in place).
void set_before_further_connections(void (*hook)());

// Builds the database from the cached pages and puts it in place. Under the build lock.
// With a feed the pages are taken as a refresh stores them (page_feed.h).
SearchDatabaseSummary build_locked(const ProgressCallback& progress, PageFeed* feed = nullptr);

}  // namespace corvane::search_db_detail
