/*
 * Fills one RefreshResult in sequence, with a stop check after each of the three loading steps. An
 * exception from any step discards the partial result, so a caller gets all three parts or none.
 */
#include "corvane_core/refresh.h"

#include "corvane_core/executor.h"

namespace corvane {

RefreshResult refresh_data(const RefreshOptions& options) {
    RefreshResult result;
    EnsureCacheOptions cache_options;
    cache_options.force = options.force;
    cache_options.check_remote = options.check_remote;
    cache_options.progress_callback = options.progress;
    result.cache = ensure_cache(cache_options);
    // Errors recorded in result.cache do not end the refresh by themselves: with even one list
    // page available the later steps still run.
    if (list_pages_available(result.cache) == 0) {
        std::string text = "Keine MPC-Listenseite verfuegbar: nichts im Cache und nichts geladen.";
        if (std::string why = refresh_error_summary(result.cache); !why.empty()) text += " " + why;
        throw NoListPageError(text);
    }
    throw_if_stopped();
    // A station list that cannot be loaded leaves the old codes in use (result.stations.errors).
    result.stations = ensure_station_cache(options.force, options.progress);
    throw_if_stopped();
    result.database = ensure_search_database(options.progress);
    throw_if_stopped();
    if (options.after_database) options.after_database(options.progress);
    // Reached only when every earlier step has returned, so a refresh that throws or is stopped
    // before this never calls after_forced.
    if (options.force && options.after_forced) options.after_forced();
    return result;
}

}  // namespace corvane
