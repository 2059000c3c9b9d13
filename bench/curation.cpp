// Curation passes on the generated full-size catalogue's search database, each next to
// a straightforward Python reading of the same step over the same database, measured in
// the same run:
//   canonical: canonical_name_maps() from a cold start (fresh process);
//   report:    export_station_code_assignment_report() from a cold start;
//   per-record: station_code_for_record over every row, entries and index built once,
//              once cold and then with warm caches (no reference: a plain figure).
// The two canonical maps and the two CSV files are compared for equality.
// Usage: bench_curation [--objects N] [--work DIR] [--runs N]
// Internal: bench_curation --step canonical|report|per-record DATA_DIR
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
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
#include "support/catalogue_generator.h"
#include "support/sample_site.h"

namespace fs = std::filesystem;
using namespace corvane;
using bench::Clock;

namespace {


// Flattens both maps into one sorted text, a line of field, spelling and canonical value per
// entry, and hashes it, so main can compare the maps of two processes by one short string. The
// reference has to build exactly the same bytes, tabs and final newline included.
std::string maps_digest(const CanonicalNameMaps& maps) {
    std::string text;
    for (const char* field : {"StationName", "Discoverer"}) {
        const auto* m = maps.field(field);
        std::vector<std::pair<std::string, std::string>> items(m->begin(), m->end());
        // same order as Python's sorted() over str: by code point, which is UTF-8 byte order
        std::sort(items.begin(), items.end());
        for (const auto& [k, v] : items) text += std::string(field) + "\t" + k + "\t" + v + "\n";
    }
    return sha256_hex(text);
}

// ---- steps, each in a fresh process so that every cache starts cold ------------------

int step(const std::string& name, const fs::path& data_dir) {
    // The data directory is all the child is told about the parent's setup, so it must be set
    // before anything below asks for paths().
    set_data_dir(data_dir);
    json out;
    if (name == "canonical") {
        auto t0 = Clock::now();
        // Timed apart from the maps, though "seconds" is the sum of both. The digest is worked out
        // only after both clocks are read, so hashing is in neither figure.
        ensure_search_database();  // the up-to-date check every caller pays
        double check = bench::seconds_since(t0);
        auto t1 = Clock::now();
        auto maps = canonical_name_maps();
        double build = bench::seconds_since(t1);
        out = {{"seconds", check + build},
               {"check_seconds", check},
               {"maps_seconds", build},
               {"stations", maps->station_name.size()},
               {"discoverers", maps->discoverer.size()},
               {"digest", maps_digest(*maps)}};
    } else if (name == "report") {
        // The CSV path is handed back because main reads that file itself to compare it with the
        // reference's.
        auto t0 = Clock::now();
        auto p = export_station_code_assignment_report();
        out = {{"seconds", bench::seconds_since(t0)},
               {"rows", p.rows->size()},
               {"csv", p.csv.string()},
               {"html_bytes", fs::file_size(p.html)}};
    } else if (name == "per-record") {
        // every row of the database, read first (not timed)
        std::vector<CatalogueRecord> rows;
        {
            // This step never builds the database: a read-only open does not create a missing
            // file, so it relies on prepare_data having run in the parent.
            sqlite3* db = nullptr;
            if (sqlite3_open_v2(paths().search_db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
                throw Error("cannot open the search database");
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(db, "SELECT discoverer, station_name FROM records ORDER BY id", -1, &st, nullptr);
            while (sqlite3_step(st) == SQLITE_ROW) {
                // Only the two selected columns are filled and the rest of the record keeps its
                // defaults. If station_code_for_record comes to need another field, the SELECT
                // must fetch it too.
                CatalogueRecord r;
                r.discoverer = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
                r.station_name = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
                rows.push_back(std::move(r));
            }
            sqlite3_finalize(st);
            sqlite3_close(db);
        }
        auto t0 = Clock::now();
        const StationEntries entries = station_code_entries();
        const StationTokenIndex index = station_code_token_index(entries);
        double setup = bench::seconds_since(t0);
        size_t unknown = 0;
        auto t1 = Clock::now();
        // The comparison adds 0 or 1. Counting makes use of each result and gives the warm passes
        // a number to be checked against.
        for (const auto& r : rows) unknown += station_code_for_record(r, &entries, &index) == "Unknown";
        double cold = bench::seconds_since(t1);
        std::vector<double> warm;
        for (int pass = 0; pass < 3; ++pass) {
            auto t2 = Clock::now();
            size_t u = 0;
            for (const auto& r : rows) u += station_code_for_record(r, &entries, &index) == "Unknown";
            warm.push_back(bench::seconds_since(t2));
            // Nothing here catches this, so the child ends abnormally, run_process reports status
            // -1 and run_checked stops the whole benchmark.
            if (u != unknown) throw Error("warm pass disagrees with the cold pass");
        }
        // A double, so that the divisions below give nanoseconds per row: 0.9 s over 900000 rows
        // is 1000 ns.
        const double n = static_cast<double>(rows.size());
        out = {{"rows", rows.size()},
               {"entries", entries.size()},
               {"setup_seconds", setup},
               {"cold_ns_per_record", cold / n * 1e9},
               {"warm_ns_per_record", bench::median(warm) / n * 1e9},
               {"unknown", unknown}};
    } else {
        std::cerr << "unknown step " << name << "\n";
        return 2;
    }
    // The parent parses the whole of the captured stdout as one JSON value, so a step must print
    // nothing else there. Messages belong on stderr, which is not captured.
    std::printf("%s\n", out.dump().c_str());
    return 0;
}

struct Options {
    long long objects = 900000;
    // No command-line option changes this one here, but it is still part of the marker, so editing
    // the default forces a new catalogue.
    long long lines_per_page = 5000;
    fs::path work = fs::temp_directory_path() / "corvane-curation-bench";
    int runs = 3;
};

// Generates the catalogue once per size, fills the page cache from its files the way a
// refresh stores them, downloads the station list from the loopback site and builds the
// search database.
void prepare_data(const Options& o) {
    const fs::path root = o.work / "site";
    const fs::path marker = o.work / "generated.json";
    json want = {{"objects", o.objects}, {"lines_per_page", o.lines_per_page}};
    // Has to stay alive until ensure_station_cache has downloaded from it. The next call also sets
    // the deployment, whose addresses the cache filling uses, so it comes before any of that work.
    testsupport::SampleSite site(root);
    bench::serve_station_list(site, root);
    // The marker remembers a single size: after 900000 objects, a run with 100000 rebuilds, and so
    // does going back to 900000. The database is checked as well, since the marker lies outside
    // the data directory and survives its removal.
    if (safe_read_json(marker, json()) == want && fs::exists(paths().search_db_path)) return;
    auto t0 = Clock::now();
    fs::remove_all(o.work / "data");
    testsupport::GeneratorOptions g;
    g.objects = o.objects;
    g.lines_per_page = o.lines_per_page;
auto gen = bench::fill_cache_from_generated_site(g, root);
    auto st = ensure_station_cache(true);
    // Failures of the download are returned, not only thrown. Stopping here keeps the marker from
    // being written for data without a proper station list.
    if (!st.errors.empty()) throw Error("station list: " + st.errors.begin()->second);
    auto summary = build_search_database();
    // Written last, so a first preparation that breaks off earlier leaves no marker and is done
    // again next time.
    write_json(marker, want);
    fmt::print("prepared {} objects on {} list pages, {} rows, in {:.1f} s\n", o.objects, gen.list_pages.size(),
               summary.records, bench::seconds_since(t0));
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Returns at once, so a child neither prepares data nor starts children of its own. With
        // fewer than two values after it, the option falls through to the usage message and exit
        // code 2.
        if (a == "--step" && i + 2 < argc) return step(argv[i + 1], argv[i + 2]);
        if (a == "--objects" && i + 1 < argc) o.objects = std::stoll(argv[++i]);
        else if (a == "--work" && i + 1 < argc) o.work = argv[++i];
        else if (a == "--runs" && i + 1 < argc) o.runs = std::stoi(argv[++i]);
        else {
            std::cerr << "usage: bench_curation [--objects N] [--work DIR] [--runs N]\n";
            return 2;
        }
    }
    fs::create_directories(o.work);
    // prepare_data deletes and refills this directory under the same name, spelled out there
    // again; the two must stay the same.
    const fs::path data = o.work / "data";
    set_data_dir(data);
    prepare_data(o);
    ensure_user_lists();  // both sides read the same override files
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const fs::path reference = fs::path(CORVANE_SOURCE_DIR) / "bench" / "curation_reference.py";
    const fs::path py_csv = o.work / "reference_assignments.csv";

    std::vector<double> ours_canon, ours_canon_maps, ref_canon, ours_report, ref_report;
    // Overwritten in each run, so the digests, counts and CSV path used after the loop are those
    // of the last run. Only the times and peaks are gathered over all runs.
    json ours_c, ref_c, ours_r, ref_r;
    long rss_canon = 0, rss_report = 0;
    // Ours and the reference take turns within a run, so a slow spell of the machine tends to
    // touch both sides.
    for (int i = 0; i < o.runs; ++i) {
        auto a = bench::run_checked({self, "--step", "canonical", data.string()}, o.work / "step.out");
        ours_c = json::parse(a.out);
        // The time the step measured itself, not the wall time in a.seconds, which would add
        // process start-up and the digest.
        ours_canon.push_back(ours_c["seconds"]);
        ours_canon_maps.push_back(ours_c["maps_seconds"]);
        rss_canon = std::max(rss_canon, a.max_rss_kb);
        auto b = bench::run_checked({"python3", reference.string(), data.string(), "canonical"}, o.work / "ref.out");
        ref_c = json::parse(b.out);
        ref_canon.push_back(ref_c["seconds"]);

        auto c = bench::run_checked({self, "--step", "report", data.string()}, o.work / "step.out");
        ours_r = json::parse(c.out);
        ours_report.push_back(ours_r["seconds"]);
        rss_report = std::max(rss_report, c.max_rss_kb);
        auto d = bench::run_checked({"python3", reference.string(), data.string(), "report", py_csv.string()}, o.work / "ref.out");
        ref_r = json::parse(d.out);
        ref_report.push_back(ref_r["seconds"]);
    }
    // Run once, as the repetition is inside the step: one cold pass, then three warm ones.
    auto pr = bench::run_checked({self, "--step", "per-record", data.string()}, o.work / "step.out");
    json per = json::parse(pr.out);

    const bool maps_equal = ours_c["digest"] == ref_c["digest"];
    // Byte for byte, so row order, quoting and line ends count as well as the values.
    const bool csv_equal = read_file(ours_r["csv"].get<std::string>()) == read_file(py_csv);
    const double oc = bench::median(ours_canon), rc = bench::median(ref_canon), orp = bench::median(ours_report), rr = bench::median(ref_report);
    fmt::print("catalogue: {} objects, {} database rows, {} station entries\n", o.objects, per["rows"].get<long long>(),
               per["entries"].get<long long>());
    // Ratios are reference over ours: 2.0 s against 0.5 s prints 4.0x. The check time is the last
    // run's while the total and the maps time are medians, so the parts need not add up. Peaks are
    // in KB, and the whole-number division rounds down.
    fmt::print("canonical_name_maps (cold, {} runs): ours {:.3f} s (up-to-date check {:.3f} s, maps {:.3f} s), "
               "Python {:.3f} s, ratio {:.1f}x; {} station / {} discoverer spellings; maps equal: {}; peak RSS {} MB\n",
               o.runs, oc, ours_c["check_seconds"].get<double>(), bench::median(ours_canon_maps), rc, rc / oc,
               ours_c["stations"].get<long long>(), ours_c["discoverers"].get<long long>(), maps_equal ? "yes" : "NO",
               rss_canon / 1024);
    fmt::print("assignment report (cold, {} runs): ours {:.3f} s, Python {:.3f} s, ratio {:.1f}x; {} rows, "
               "HTML {:.1f} MB; CSV files equal: {}; peak RSS {} MB\n",
               o.runs, orp, rr, rr / orp, ours_r["rows"].get<long long>(),
               ours_r["html_bytes"].get<double>() / 1e6, csv_equal ? "yes" : "NO", rss_report / 1024);
    // Sums of the medians, so the longer step weighs more: 1 s against 10 s and 4 s against 8 s
    // give 18 / 5 = 3.6x, not the mean of 10x and 2x.
    fmt::print("both steps: ours {:.3f} s, Python {:.3f} s, ratio {:.1f}x\n", oc + orp, rc + rr, (rc + rr) / (oc + orp));
    fmt::print("station_code_for_record over all rows: entries+index {:.3f} s, cold {:.0f} ns/record, "
               "warm {:.0f} ns/record (median of 3 passes), {} Unknown\n",
               per["setup_seconds"].get<double>(), per["cold_ns_per_record"].get<double>(),
               per["warm_ns_per_record"].get<double>(), per["unknown"].get<long long>());
    // A difference in results fails the program, but only after all figures are printed; slow
    // times never do.
    return maps_equal && csv_equal ? 0 : 1;
}
