// The comparison a rebuild makes with the database it replaces, on the generated
// full-size catalogue: the rebuild from the second edition's pages with the first
// edition's database in place (compared, a change set stored) against the same rebuild
// with no old database (nothing to compare), each in a fresh process for its wall time
// and peak resident memory, runs alternating.
// Usage: bench_changes [--objects N] [--lines-per-page N] [--work DIR] [--runs N]
// Internal: bench_changes --build-only DATA_DIR (one build; prints seconds, records, counts).
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_util.h"
#include "corvane_core/change_history.h"
#include "corvane_core/paths.h"
#include "corvane_core/search_db.h"
#include "corvane_core/settings.h"
#include "support/catalogue_generator.h"
#include "support/sample_site.h"

namespace fs = std::filesystem;
using namespace corvane;
using bench::Clock;

namespace {

struct Options {
    long long objects = 900000;
    long long lines_per_page = 5000;
    fs::path work = fs::temp_directory_path() / "corvane-changes-bench";
    int runs = 3;
};

int build_only(const fs::path& data_dir) {
    set_data_dir(data_dir);
    auto t0 = Clock::now();
    auto s = build_search_database();
    const double seconds = bench::seconds_since(t0);
    std::printf("%.3f %lld %s\n", seconds, s.records,
                s.change_set ? change_counts_line(&*s.change_set).c_str() : ("none " + s.change_warning).c_str());
    return 0;
}

struct Run {
    double seconds = 0, inner = 0;
    long rss_kb = 0;
    std::string counts;
};

Run run_build(const std::string& self, const fs::path& data, const fs::path& out) {
    auto r = bench::run_checked({self, "--build-only", data.string()}, out);
    Run run;
    run.seconds = r.seconds;
    run.rss_kb = r.max_rss_kb;
    std::istringstream in(r.out);
    long long records = 0;
    in >> run.inner >> records;
    std::getline(in, run.counts);
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--build-only" && i + 1 < argc) return build_only(argv[++i]);
        if (a == "--objects" && i + 1 < argc) o.objects = std::stoll(argv[++i]);
        else if (a == "--lines-per-page" && i + 1 < argc) o.lines_per_page = std::stoll(argv[++i]);
        else if (a == "--work" && i + 1 < argc) o.work = argv[++i];
        else if (a == "--runs" && i + 1 < argc) o.runs = std::stoi(argv[++i]);
        else {
            std::cerr << "usage: bench_changes [--objects N] [--lines-per-page N] [--work DIR] [--runs N]\n";
            return 2;
        }
    }
    fs::create_directories(o.work);
    const fs::path data = o.work / "data";
    set_data_dir(data);
    testsupport::SampleSite site(o.work / "site");
    bench::serve_station_list(site, o.work / "site");
    const std::string self = fs::read_symlink("/proc/self/exe").string();

    // Edition 1 in the cache and its database, kept aside as the old one (once per size).
    testsupport::GeneratorOptions g;
    g.objects = o.objects;
    g.lines_per_page = o.lines_per_page;
    // Named by what made it: a changed generator makes another first edition.
    const fs::path old_db = o.work / fmt::format("edition1-{}-{}-v{}.sqlite3", o.objects, o.lines_per_page,
                                                 testsupport::GENERATOR_VERSION);
    if (!fs::exists(old_db)) {
        auto t0 = Clock::now();
        fs::remove_all(data);
        bench::fill_cache_from_generated_site(g, o.work / "site1");
        ensure_station_cache(true);
        run_build(self, data, o.work / "build.out");
        fs::copy_file(paths().search_db_path, old_db, fs::copy_options::overwrite_existing);
        fmt::print("edition 1 and its database in {:.1f} s\n", bench::seconds_since(t0));
    }
    // Edition 2's pages in the cache (its generated tree beside the first).
    g.edition = 2;
    auto t0 = Clock::now();
    bench::fill_cache_from_generated_site(g, o.work / "site2");
    fmt::print("edition 2 in the cache in {:.1f} s ({} objects)\n", bench::seconds_since(t0),
               o.objects + testsupport::EDITION_NEW_NUMBERS);
    std::fflush(stdout);

    std::vector<double> with, without, with_inner, without_inner;
    long rss_with = 0, rss_without = 0;
    std::string counts;
    for (int i = 0; i < o.runs; ++i) {
        for (bool compare : {i % 2 == 0, i % 2 != 0}) {
            fs::remove_all(change_history_dir());
            fs::remove(paths().search_db_path);
            if (compare) fs::copy_file(old_db, paths().search_db_path);
            // The copy's write-back would otherwise fall into the timed build.
            ::sync();
            Run r = run_build(self, data, o.work / "build.out");
            (compare ? with : without).push_back(r.seconds);
            (compare ? with_inner : without_inner).push_back(r.inner);
            long& rss = compare ? rss_with : rss_without;
            rss = std::max(rss, r.rss_kb);
            if (compare) counts = r.counts;
            fmt::print("run {} {:<13} {:.2f} s (build {:.2f} s), peak {} MB{}\n", i + 1,
                       compare ? "compared:" : "no old db:", r.seconds, r.inner, r.rss_kb / 1024,
                       compare ? "," + r.counts : "");
            std::fflush(stdout);
        }
    }
    const double w = bench::median(with), wo = bench::median(without);
    fmt::print("\nrebuild of {} objects, median of {} runs each:\n", o.objects, o.runs);
    fmt::print("  compared with the old database: {:.2f} s, peak {} MB\n", w, rss_with / 1024);
    fmt::print("  no old database (reference):    {:.2f} s, peak {} MB\n", wo, rss_without / 1024);
    fmt::print("  wall-time ratio {:.3f} (+{:.1f} %), memory +{} MB\n", w / wo, (w / wo - 1) * 100,
               (rss_with - rss_without) / 1024);
    fmt::print("  set:{}\n", counts);
    site.stop();
    return 0;
}
