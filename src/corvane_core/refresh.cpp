#include "corvane_core/refresh.h"

#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include "corvane_core/executor.h"
#include "corvane_core/page_feed.h"

namespace corvane {

namespace {

// The database build beside the cache step, under the stop request of the refresh. Once
// the first list page is stored it loads the station list (every row takes its codes
// from it), then parses and inserts the pages as they are stored.
class BuildBeside {
public:
    BuildBeside(PageFeed& feed, const RefreshOptions& options)
        : feed_(feed), job_([this, &options, stop = detail::current_stop_flag()] {
              detail::set_current_stop_flag(stop);
              feed_.wait_listed();
              stations_ = ensure_station_cache(options.force, options.progress);
              throw_if_stopped();
              summary_ = build_search_database_from(feed_, options.progress);
          }) {}
    // A refresh that ends early ends the build too; it publishes nothing.
    ~BuildBeside() { feed_.end(false); }
    void wait(RefreshResult& result) {
        job_.wait();
        result.stations = std::move(stations_);
        result.database = std::move(summary_);
    }

private:
    PageFeed& feed_;
    StationCacheResult stations_;
    SearchDatabaseSummary summary_;
    BackgroundJob job_;  // last: it ends before the values it fills
};

// The caller's callback, called by one thread at a time.
ProgressCallback one_at_a_time(const ProgressCallback& progress) {
    if (!progress) return progress;
    auto m = std::make_shared<std::mutex>();
    return [m, progress](const ProgressEvent& event) {
        std::lock_guard lock(*m);
        progress(event);
    };
}

}  // namespace

RefreshResult refresh_data(const RefreshOptions& caller_options) {
    RefreshOptions options = caller_options;
    options.progress = one_at_a_time(caller_options.progress);
    RefreshResult result;
    EnsureCacheOptions cache_options;
    cache_options.force = options.force;
    cache_options.check_remote = options.check_remote;
    cache_options.progress_callback = options.progress;
    // A database that needs building anyway is built while the pages come.
    const bool beside = options.build_while_fetching && (options.force || !search_database_current());
    std::optional<PageFeed> feed;
    std::optional<BuildBeside> build;
    if (beside) {
        feed.emplace();
        cache_options.feed = &*feed;
        build.emplace(*feed, options);
    }
    result.cache = ensure_cache(cache_options);
    if (list_pages_available(result.cache) == 0) {
        std::string text = "Keine MPC-Listenseite verfuegbar: nichts im Cache und nichts geladen.";
        if (std::string why = refresh_error_summary(result.cache); !why.empty()) text += " " + why;
        throw NoListPageError(text, result.cache);
    }
    throw_if_stopped();
    if (build) {
        feed->end(true);
        build->wait(result);
        build.reset();
    } else {
        // A station list that cannot be loaded leaves the old codes in use (result.stations.errors).
        result.stations = ensure_station_cache(options.force, options.progress);
        throw_if_stopped();
        result.database = ensure_search_database(options.progress);
    }
    throw_if_stopped();
    if (options.after_database) options.after_database(options.progress);
    if (options.force && options.after_forced) options.after_forced();
    return result;
}

}  // namespace corvane
