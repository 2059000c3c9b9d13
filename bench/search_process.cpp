// The search of a command-line run in a process of its own: the database check, the search
// and its three reports, with nothing else linked (no test support, no Qt), so that its
// start costs what the program's own start costs.
// Usage: bench_search_process DATA_DIR TERM N [--mode M] [--code C] [--years Y] [--named yes|no]
//        [--station S] [--numbers R]
// Prints per search: seconds with reports, seconds of the search, hits, seconds of the check;
// then "peak_kb K".
#include <chrono>
#include <cstdio>
#include <string>

#include "corvane_core/paths.h"
#include "corvane_core/reports.h"
#include "corvane_core/search.h"
#include "corvane_core/search_db.h"
#include "own_peak_rss.h"
#include "search_filter_args.h"

using namespace corvane;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_search_process DATA_DIR TERM N [filter options]\n");
        return 2;
    }
    try {
        set_data_dir(argv[1]);
        const std::string term = argv[2];
        const int n = std::stoi(argv[3]);
        std::string mode = "discoverer";
        const SearchFilters filters = bench::parse_search_filter_args(argc, argv, 4, mode);
        // As in a command-line run: the database check is its own stage before the search.
        auto c0 = Clock::now();
        ensure_search_database();
        const double check = seconds_since(c0);
        for (int k = 0; k < n; ++k) {
            auto t0 = Clock::now();
            SearchResult r = search_cached(term, mode, filters);
            const double searched = seconds_since(t0);
            write_reports(r);
            std::printf("%.6f %.6f %zu %.6f\n", seconds_since(t0), searched, r.hits.size(), check);
        }
        std::printf("peak_kb %ld\n", bench::own_peak_rss_kb());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_search_process: %s\n", e.what());
        return 1;
    }
}
