// The catalogue VOTable (export_catalogue_votable) against the cleaned CSV/JSON export
// (export_cleaned_records) on the same generated catalogue, alternating runs in one
// process, then astropy reading the whole VOTable (any warning is counted).
// Usage: bench_votable [--objects N] [--runs N] [--work DIR] [--no-astropy]
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_util.h"
#include "corvane_core/paths.h"
#include "corvane_core/search_db.h"
#include "corvane_core/stations.h"
#include "corvane_gui/curation/curation.h"
#include "corvane_gui/curation/quality.h"
#include "support/sample_site.h"

namespace fs = std::filesystem;
using namespace corvane;
using bench::Clock;

// Ends with 2 for an unknown option or one without its value, 1 for an exception, and 0 after a
// full run.
int main(int argc, char** argv) {
    try {
        long long objects = 900000;
        int runs = 3;
        bool astropy = true;
        fs::path work = "/tmp/corvane-bench-votable";
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            // The test on i + 1 sends a trailing "--objects" to the usage branch instead of
            // reading past the arguments. A value that is no number makes stoll throw, which ends
            // in code 1.
            if (a == "--objects" && i + 1 < argc) objects = std::stoll(argv[++i]);
            else if (a == "--runs" && i + 1 < argc) runs = std::stoi(argv[++i]);
            else if (a == "--work" && i + 1 < argc) work = argv[++i];
            else if (a == "--no-astropy") astropy = false;
            else {
                std::cerr << "usage: bench_votable [--objects N] [--runs N] [--work DIR] [--no-astropy]\n";
                return 2;
            }
        }
        fs::create_directories(work);
        // The data directory is set first, so that the steps below build and export inside the
        // work folder.
        set_data_dir(work / "data");
        testsupport::SampleSite site(work / "site");
        bench::serve_station_list(site, work / "site");
        bench::prepare_generated_cache(work, objects, 1000);
        ensure_search_database();
        ensure_user_lists();
        ensure_station_cache();
        std::vector<double> csv, vot;
        for (int i = 0; i < runs; ++i) {
            // Each export gets its own reset, so neither profits from station data the other one
            // loaded. Both resets come before the clock starts and are not timed.
            reset_station_caches();
            auto t0 = Clock::now();
            export_cleaned_records();
            csv.push_back(bench::seconds_since(t0));
            reset_station_caches();
            t0 = Clock::now();
            export_catalogue_votable();
            vot.push_back(bench::seconds_since(t0));
            fmt::print("run {}: cleaned export {:.2f} s, VOTable {:.2f} s\n", i + 1, csv.back(), vot.back());
            // Shows each run's line at once, even when stdout is a pipe or a file and would be
            // buffered.
            std::fflush(stdout);
        }
        // The ratio is VOTable time over cleaned export time: medians of 3.00 s and 2.00 s print
        // 1.50.
        const double c = bench::median(csv), v = bench::median(vot);
        fmt::print("median of {}: cleaned export (CSV+JSON) {:.2f} s, VOTable {:.2f} s, ratio {:.2f}\n", runs, c, v, v / c);
        // The sizes are those of the files the last run left, in units of 1,000,000 bytes.
        fmt::print("sizes: CSV {:.0f} MB, JSON {:.0f} MB, VOTable {:.0f} MB\n", fs::file_size(clean_export_csv_path()) / 1e6,
                   fs::file_size(clean_export_json_path()) / 1e6, fs::file_size(catalogue_votable_path()) / 1e6);
        if (astropy) {
            // The filter 'always' keeps repeated warnings from being folded into one, so the count
            // is complete; only the first five messages are printed.
            const std::string script =
                "import sys, time, warnings\n"
                "from astropy.io.votable import parse\n"
                "t0 = time.time()\n"
                "with warnings.catch_warnings(record=True) as w:\n"
                "    warnings.simplefilter('always')\n"
                "    t = parse(sys.argv[1]).get_first_table()\n"
                "print(len(t.array), 'rows,', len(w), 'warnings,', round(time.time() - t0, 1), 's')\n"
                "for x in w[:5]: print(x.message)\n";
            // The path goes in as sys.argv[1], not pasted into the script, so it needs no Python
            // quoting.
            auto p = bench::run_checked({"/usr/bin/python3", "-c", script, catalogue_votable_path().string()},
                                        work / "astropy.out");
            fmt::print("astropy: {}", p.out);
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "bench_votable: " << e.what() << "\n";
        return 1;
    }
}
