// The data refresh, one pipeline for the command line and the window: the page cache
// with the update check, the station list, the search database, then the steps of the
// libraries above the core (the raw text export, dropping derived caches).
//
// How the window calls it: inside its background job (a BackgroundJob, so the job's stop
// request reaches every step; a stop ends the call with Cancelled like any other job),
//
//     RefreshOptions options = with_derived_data_steps({});   // evaluation/global_statistics.h
//     options.force = force;            // the Refresh button: true; the start-up check: false
//     options.check_remote = true;
//     options.progress = progress;      // the job's callback; steps start_page, check,
//                                       // download*, stations*, search_index*, raw_data
//     RefreshResult r = refresh_data(options);
//
// and posts r (or r.cache) with its completion message. The window shows r.cache as
// before (downloaded, pages_available, used_cached_links, errors). A catalogue with no
// list page at all fails with NoListPageError (a corvane::Error whose text says why):
// the window shows it as a failed refresh instead of searching nothing.
#pragma once

#include <functional>
#include <string>

#include "corvane_core/common.h"
#include "corvane_core/page_cache.h"
#include "corvane_core/search_db.h"
#include "corvane_core/stations.h"

namespace corvane {

// Neither the cache nor the download has a single list page: a search would report 0
// hits as if the name were unknown.
// It carries the refresh's errors, which say why.
struct NoListPageError : Error {
    CacheStatus status;
    NoListPageError(const std::string& text, CacheStatus cache) : Error(text), status(std::move(cache)) {}
};

struct RefreshOptions {
    bool force = false;         // reload the pages and the station list
    bool check_remote = true;   // ask the site whether cached pages changed
    ProgressCallback progress;  // every step's progress reports (from two threads while
                                // the database is built beside the download)
    // When the database must be built anyway (forced, or not current for the cache), it
    // is built while the pages download; otherwise after them.
    bool build_while_fetching = true;
    // Run once the search database is current (the raw text export); its failure fails
    // the refresh.
    std::function<void(const ProgressCallback&)> after_database;
    // Run last after a forced refresh: the caches built from the old data are dropped.
    std::function<void()> after_forced;
};

struct RefreshResult {
    CacheStatus cache;
    StationCacheResult stations;  // errors: the station list is kept as it was
    SearchDatabaseSummary database;
};

// Throws NoListPageError (see above), Cancelled when the job is asked to stop, and the
// steps' own errors.
RefreshResult refresh_data(const RefreshOptions& options);

}  // namespace corvane
