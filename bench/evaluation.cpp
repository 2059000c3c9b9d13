// The evaluation steps on the generated full-size catalogue, each next to a
// straightforward Python reading of the same step on the same data
// (bench/evaluation_reference.py), measured in the same run:
//   stats-full    aggregate_cached_statistics without the cache (derived caches dropped first)
//   stats-cached  aggregate_cached_statistics from its cache (also as a share of the full count),
//                 in this process and (stats-cached*) in a new process each time
//   names         collect_name_choices_fast without its cache
//   raw           ensure_raw_data_text_export without an earlier file
//   variants      collect_station_variant_groups
//   candidates    collect_discoverer_code_candidates
//   clean         export_cleaned_records, in a fresh process for its peak memory
// Each result is reduced to a digest that the reference computes the same way; the run
// prints whether they agree.
// Usage: bench_evaluation [--objects N] [--lines-per-page N] [--work DIR] [--runs N]
//                         [--py-runs N] [--steps a,b,...]
// Internal: bench_evaluation --clean-only DATA_DIR STATION_LIST_URL
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_util.h"
#include "corvane_core/digest.h"
#include "corvane_core/json_io.h"
#include "corvane_core/page_cache.h"
#include "corvane_core/paths.h"
#include "corvane_core/search_db.h"
#include "corvane_core/settings.h"
#include "corvane_core/stations.h"
#include "corvane_gui/curation/curation.h"
#include "corvane_gui/curation/quality.h"
#include "corvane_gui/curation/review_lists.h"
#include "corvane_gui/evaluation/global_statistics.h"
#include "support/catalogue_generator.h"
#include "support/sample_site.h"

namespace fs = std::filesystem;
using namespace corvane;
using bench::Clock;

namespace {


// ---- digests, computed as the reference computes them --------------------------------

std::string stats_digest(const GlobalStatistics& stats) {
    // One line per item: name, label and value, separated by tabs. The reference has to build the
    // same bytes, so any change to separators, order or number format must be made on both sides.
    std::string text;
    for (const auto& [name, stat] : stats) {
        // The copy into a map puts the labels into byte order, so the digest does not depend on
        // the order in which the items were collected.
        std::map<std::string, double> sorted(stat.items.begin(), stat.items.end());
        // Nine decimals give both sides the same text as long as they differ only further down: a
        // third becomes 0.333333333.
        for (const auto& [label, value] : sorted) text += fmt::format("{}\t{}\t{:.9f}\n", name, label, value);
    }
    return sha256_hex(text);
}

// The choices are not sorted here, so their order is part of what is compared: the same names and
// weights in another order give another digest.
std::string names_digest(const NameChoices& choices) {
    std::string text;
    for (const auto& [name, weight] : choices) text += fmt::format("{}\t{:.9f}\n", name, weight);
    return sha256_hex(text);
}

// Groups and the names within them are written in the order they arrive, so the comparison covers
// the sorting of the result as well as its contents.
std::string variants_digest(const std::vector<VariantGroup>& groups) {
    std::string text;
    for (const auto& g : groups) {
        std::string names;
        // The comma goes before each name but the first: a counted twice and b counted once become
        // "a:2,b:1".
        for (const auto& [n, c] : g.names) names += (names.empty() ? "" : ",") + n + ":" + std::to_string(c);
        text += g.field + "\t" + g.label + "\t" + std::to_string(g.total) + "\t" + names + "\n";
    }
    return sha256_hex(text);
}

// Both code fields are taken over as finished strings, so the way several codes are joined in them
// also has to agree with the reference. Row order counts here too.
std::string candidates_digest(const std::vector<CodeCandidateRow>& rows) {
    std::string text;
    for (const auto& r : rows)
        text += r.discoverer + "\t" + r.station + "\t" + r.discoverer_codes + "\t" + r.station_codes + "\t" + r.example +
                "\t" + std::to_string(r.count) + "\n";
    return sha256_hex(text);
}

// ---- data ----------------------------------------------------------------------------

struct Options {
    long long objects = 900000;
    long long lines_per_page = 5000;
    fs::path work = fs::temp_directory_path() / "corvane-evaluation-bench";
    int runs = 3;
    int py_runs = 3;
    // The names double as the values accepted by --steps. main() looks up each step it knows in
    // this set, so a name it does not know selects nothing and raises no error.
    std::set<std::string> steps{"stats-full", "stats-cached", "names", "raw", "variants", "candidates", "clean"};
};

// Generates the catalogue once per size and fills the page cache from its files the way
// a refresh stores them; the station list comes from the sample site.
void prepare_data(const Options& o) {
    bench::prepare_generated_cache(o.work, o.objects, o.lines_per_page);
    // Started after the catalogue and the page cache are in place, so the printed time is for the
    // search database and the user lists, not for generating the data.
    auto t0 = Clock::now();
    ensure_search_database();
    ensure_user_lists();
    fmt::print("search database ready ({:.1f} s), {:.0f} MB of cached pages\n", bench::seconds_since(t0), [] {
        double bytes = 0;
        // Adds up the entries directly inside the pages directory, without going into
        // subdirectories; a megabyte is 1,000,000 bytes here.
        for (const auto& e : fs::directory_iterator(paths().pages_dir)) bytes += static_cast<double>(e.file_size());
        return bytes / 1e6;
    }());
}

// A cold start as far as the process-wide caches go.
void drop_caches() {
    // The stats-cached step calls this before each run and still insists on a cache hit, so the
    // stored statistics have to outlive these two calls.
    clear_derived_caches();
    reset_station_caches();
}

// Times are kept for each run, but a digest only from the last one, on either side. The note is
// free text for the last column of the table.
struct StepResult {
    std::vector<double> ours, python;
    std::string our_digest, python_digest;
    std::string note;
};

// The statistics from their cache in a process of their own: nothing remembered yet.
int cached_only(const fs::path& data) {
    // A new process knows nothing of the parent's settings, so the data directory comes in as an
    // argument and has to be set before the statistics are requested.
    set_data_dir(data);
    bool hit = false;
    auto t0 = Clock::now();
    GlobalStatistics s =
        aggregate_cached_statistics([&](const ProgressEvent& e) { hit |= e.step == ProgressStep::global_cache; });
    const double seconds = bench::seconds_since(t0);
    // hit becomes true once a progress event names the global cache and stays true after that.
    // Without a hit the statistics were counted anew and the time would be meaningless, so the
    // process prints nothing and returns 1, which the parent turns into an exception.
    if (!hit) return 1;
    // The parent reads this line back with >>, seconds first and digest second. The digest is
    // computed after the time has been taken.
    std::cout << seconds << " " << stats_digest(s) << "\n";
    return 0;
}

// Runs in a process of its own, so both the data directory and the deployment settings have to be
// set again before the export. The station list address comes from the parent, whose sample site
// is still serving it.
int clean_only(const fs::path& data, const std::string& station_list_url) {
    set_data_dir(data);
    DeploymentSettings s;
    s.station_list_url = station_list_url;
    set_deployment(finalize_settings(s));
    auto t0 = Clock::now();
    CleanedExportPaths p = export_cleaned_records();
    const double seconds = bench::seconds_since(t0);
    // Three fields separated by spaces, in the order in which the parent reads them: seconds, CSV
    // digest, JSON digest. Hashing the two files is outside the measured time.
    std::cout << seconds << " " << file_sha256(p.csv) << " " << file_sha256(p.json) << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // The two child modes are recognised before the normal options and return directly, so a
        // child neither generates data nor starts a site. The counts include the program name: 4
        // is the name, the flag and two values.
        if (argc == 4 && std::string(argv[1]) == "--clean-only") return clean_only(argv[2], argv[3]);
        if (argc == 3 && std::string(argv[1]) == "--cached-only") return cached_only(argv[2]);
        Options o;
        for (int i = 1; i < argc; ++i) {
            std::string a = argv[i];
            // Returns the value after an option and advances the loop's index past it; an option
            // without a value throws and ends the program with status 1.
            auto next = [&]() -> std::string {
                if (i + 1 >= argc) throw Error("missing value for " + a);
                return argv[++i];
            };
            if (a == "--objects") o.objects = std::stoll(next());
            else if (a == "--lines-per-page") o.lines_per_page = std::stoll(next());
            else if (a == "--work") o.work = next();
            else if (a == "--runs") o.runs = std::stoi(next());
            else if (a == "--py-runs") o.py_runs = std::stoi(next());
            else if (a == "--steps") {
                // The given list replaces the default set instead of adding to it: "names,raw"
                // runs just these two steps. Duplicates collapse in the set, and the order of the
                // list has no effect on the order of the steps.
                o.steps.clear();
                std::stringstream ss(next());
                for (std::string s; std::getline(ss, s, ',');) o.steps.insert(s);
            } else {
                std::cerr << "usage: bench_evaluation [--objects N] [--lines-per-page N] [--work DIR] [--runs N] "
                             "[--py-runs N] [--steps a,b,...]\n";
                return 2;
            }
        }
        fs::create_directories(o.work);
        const fs::path data = o.work / "data";
        set_data_dir(data);
        testsupport::SampleSite site(o.work / "site");
        // The site has to keep running until the last step is done, because the reference script
        // and the clean export's child process are both handed the address of its station list.
        bench::serve_station_list(site, o.work / "site");
        prepare_data(o);
        // On Linux this link leads to the running program itself, whatever argv[0] says and
        // whatever the current directory is. The child modes are started through it.
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        const fs::path reference = fs::path(CORVANE_SOURCE_DIR) / "bench" / "evaluation_reference.py";
        const fs::path py_out = o.work / "python";
        fs::create_directories(py_out);

        // Runs the reference for one step and stores what it prints as JSON. The time is the one
        // the script reports in "seconds", not the lifetime of the process. A failing script ends
        // the whole benchmark with its output in the message.
        auto python = [&](const std::string& step, StepResult& r) {
            for (int i = 0; i < o.py_runs; ++i) {
                auto p = bench::run_process({"python3", reference.string(), data.string(), step, py_out.string(),
                              deployment().station_list_url},
                             o.work / "python.out");
                if (p.status != 0) throw Error("python reference failed in " + step + ": " + p.out);
                json j = json::parse(p.out);
                r.python.push_back(j["seconds"].get<double>());
                r.python_digest = j["digest"].get<std::string>();
            }
        };
        // A step does its work and returns how to digest the result, outside the clock.
        using Digest = std::function<std::string()>;
        // Each run starts with the process-wide caches dropped, and that is done before the clock
        // starts. The returned function keeps the result alive until its digest is made, so
        // neither hashing nor freeing the result is counted.
        auto timed = [&](StepResult& r, const std::function<Digest()>& step) {
            for (int i = 0; i < o.runs; ++i) {
                drop_caches();
                auto t0 = Clock::now();
                Digest digest = step();
                r.ours.push_back(bench::seconds_since(t0));
                r.our_digest = digest();
            }
        };

        std::vector<std::pair<std::string, StepResult>> results;
        // The full count also runs when only stats-cached is selected, because its median is the
        // base of the percentages below. It is then left out of the table.
        if (o.steps.count("stats-full") || o.steps.count("stats-cached")) {
            StepResult full;
            timed(full, [] {
                // std::function needs a target that can be copied, so the result is held by a
                // shared_ptr; copying the lambda copies the pointer and not the statistics. The
                // other steps do the same.
                auto s = std::make_shared<GlobalStatistics>(aggregate_cached_statistics({}, false));
                return Digest([s] { return stats_digest(*s); });
            });
            python("stats-full", full);
            if (o.steps.count("stats-full")) results.emplace_back("stats-full", full);
            if (o.steps.count("stats-cached")) {
                StepResult cached;
                timed(cached, [] {
                    // Guards the figure: if the statistics are counted again instead of being read
                    // from their cache, the step throws, so a full count is never listed as a
                    // cached one.
                    bool hit = false;
                    auto s = aggregate_cached_statistics(
                        [&](const ProgressEvent& e) { hit |= e.step == ProgressStep::global_cache; });
                    if (!hit) throw Error("statistics were not taken from the cache");
                    auto kept = std::make_shared<GlobalStatistics>(std::move(s));
                    return Digest([kept] { return stats_digest(*kept); });
                });
                python("stats-cached", cached);
                // The share is the cached median over the full median: 0.02 s against 4 s gives
                // 0.5 %.
                cached.note = fmt::format("{:.1f} % of the full count (warm process: fingerprint inputs unchanged)",
                                          100 * bench::median(cached.ours) / bench::median(full.ours));
                results.emplace_back("stats-cached", cached);
                StepResult fresh;
                // Here each run is a new process, so nothing remembered in memory can help. The
                // time used is the one measured inside the child, which leaves out starting the
                // process.
                for (int i = 0; i < o.runs; ++i) {
                    auto p = bench::run_process({self, "--cached-only", data.string()}, o.work / "cached.out");
                    if (p.status != 0) throw Error("statistics were not taken from the cache");
                    std::istringstream in(p.out);
                    double inner = 0;
                    in >> inner >> fresh.our_digest;
                    fresh.ours.push_back(inner);
                }
                // The reference is not run again: its times and digest for stats-cached are used
                // for this row as well.
                fresh.python = cached.python;
                fresh.python_digest = cached.python_digest;
                fresh.note = fmt::format("{:.1f} % of the full count (new process)",
                                         100 * bench::median(fresh.ours) / bench::median(full.ours));
                results.emplace_back("stats-cached*", fresh);
            }
        }
        if (o.steps.count("names")) {
            StepResult r;
            timed(r, [] {
                // Removes the cache file in each run, so that the names are really collected.
                // fs::remove() returns false for a missing file and does not throw, so the first
                // run needs no special case.
                fs::remove(name_choices_cache_path());
                auto n = std::make_shared<NameChoices>(collect_name_choices_fast());
                return Digest([n] { return names_digest(*n); });
            });
            python("names", r);
            results.emplace_back("names", r);
        }
        if (o.steps.count("raw")) {
            StepResult r;
            timed(r, [] {
                // Without this, a file from the run before would already be there when the export
                // is requested. The digest captures just the path and reads the file afterwards,
                // before the next run removes it again.
                fs::remove(raw_data_text_path());
                fs::path p = ensure_raw_data_text_export();
                return Digest([p] { return file_sha256(p); });
            });
            python("raw", r);
            r.note = fmt::format("{:.0f} MB", fs::file_size(raw_data_text_path()) / 1e6);
            results.emplace_back("raw", r);
        }
        if (o.steps.count("variants")) {
            StepResult r;
            // Filled from inside the step through the capture by reference, since the list itself
            // is gone once its digest has been made. The note shows the count of the last run.
            size_t groups = 0;
            timed(r, [&] {
                auto g = std::make_shared<std::vector<VariantGroup>>(collect_station_variant_groups());
                groups = g->size();
                return Digest([g] { return variants_digest(*g); });
            });
            python("variants", r);
            r.note = fmt::format("{} groups", groups);
            results.emplace_back("variants", r);
        }
        if (o.steps.count("candidates")) {
            StepResult r;
            size_t rows = 0;
            timed(r, [&] {
                auto c = std::make_shared<std::vector<CodeCandidateRow>>(collect_discoverer_code_candidates());
                rows = c->size();
                return Digest([c] { return candidates_digest(*c); });
            });
            python("candidates", r);
            r.note = fmt::format("{} rows", rows);
            results.emplace_back("candidates", r);
        }
        if (o.steps.count("clean")) {
            StepResult r;
            // Holds the highest peak over the runs, not a median. Peak memory belongs to a process
            // and never falls during its life, so each export gets a new process and is not
            // affected by what the steps before it used.
            long rss = 0;
            for (int i = 0; i < o.runs; ++i) {
                auto p = bench::run_process({self, "--clean-only", data.string(), deployment().station_list_url}, o.work / "clean.out");
                if (p.status != 0) throw Error("clean export failed");
                std::istringstream in(p.out);
                double inner = 0;
                std::string csv_digest, json_digest;
                in >> inner >> csv_digest >> json_digest;
                r.ours.push_back(inner);
                // Both digests become one string with a single space between them, CSV first; the
                // reference has to return the pair in the same form to count as equal.
                r.our_digest = csv_digest + " " + json_digest;
                rss = std::max(rss, p.max_rss_kb);
            }
            python("clean", r);
            // Memory arrives in kilobytes and is divided by 1024, so 524,288 prints as 512 MB,
            // while the file sizes are divided by 1,000,000. The files are those of the last
            // export, which the child wrote into the same data directory.
            r.note = fmt::format("peak memory {:.0f} MB; CSV {:.0f} MB, JSON {:.0f} MB", rss / 1024.0,
                                 fs::file_size(clean_export_csv_path()) / 1e6,
                                 fs::file_size(clean_export_json_path()) / 1e6);
            results.emplace_back("clean", r);
        }
        site.stop();

        fmt::print("\n{} objects, {} runs (Python {} runs); medians in seconds\n", o.objects, o.runs, o.py_runs);
        fmt::print("{:<14} {:>10} {:>10} {:>8}  {:<6} {}\n", "step", "corvane", "python", "ratio", "equal", "");
        // The ratio is Python's median over the program's own, so 12 s against 3 s prints 4.0x; it
        // is 0 if the own time is 0. A differing digest shows as NO in the table and does not
        // change the exit status.
        for (const auto& [name, r] : results) {
            double ours = bench::median(r.ours), py = bench::median(r.python);
            fmt::print("{:<14} {:>10.3f} {:>10.3f} {:>7.1f}x  {:<6} {}\n", name, ours, py, ours > 0 ? py / ours : 0,
                       r.our_digest == r.python_digest ? "yes" : "NO", r.note);
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "bench_evaluation: " << e.what() << "\n";
        return 1;
    }
}
