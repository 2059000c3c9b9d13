// Page text and line parsing over a generated full-size catalogue, single-threaded,
// against a straightforward Python reading of the same two steps and grep -c '(' over
// the same files, all in one run; then the station enrichment rate with the real list
// of observatory codes and a warm name-match cache.
//
//   bench_parse [--objects N] [--runs N] [--python-runs N] [--threads N] [--dir PATH]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "corvane_core/json_io.h"
#include "corvane_core/parser.h"
#include "corvane_core/paths.h"
#include "corvane_core/settings.h"
#include "corvane_core/stations.h"
#include "support/catalogue_generator.h"

namespace fs = std::filesystem;
using namespace corvane;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out.push_back(c);
    }
    return out + "'";
}

// Runs a shell command, returning its standard output.
std::string capture(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) throw Error("cannot run: " + command);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = ::pclose(p);
    if (status != 0 && !(WIFEXITED(status) && WEXITSTATUS(status) == 1)) throw Error("command failed: " + command);
    return out;
}

struct Counts {
    size_t bytes = 0, lines = 0, records = 0;
};

// The product's path, as iter_cached_objects takes it: read a page, text, lines, and a
// fresh record per parsed line handed on by value.
Counts our_run(const std::vector<fs::path>& files) {
    Counts c;
    PageText page;
    std::vector<CatalogueRecord> sink;
    for (const auto& f : files) {
        std::string html = read_file(f);
        c.bytes += html.size();
        html_to_page_text(html, page);
        const std::string name = f.filename().string();
        const std::string url = "https://www.minorplanetcenter.net/iau/lists/" + name;
        c.lines += page.lines.size();
        for (size_t k = 0; k < page.lines.size(); ++k) {
            CatalogueRecord r;
            if (parse_mpc_line_into(page.lines[k], url, name, static_cast<long long>(k + 1), r)) {
                ++c.records;
                sink.push_back(std::move(r));
                if (sink.size() == 1024) sink.clear();  // a consumer that keeps little
            }
        }
    }
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    long long objects = 900000;
    int runs = 5, python_runs = 3, threads = 8;
    fs::path dir;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--objects") objects = std::atoll(argv[i + 1]);
        else if (a == "--runs") runs = std::atoi(argv[i + 1]);
        else if (a == "--python-runs") python_runs = std::atoi(argv[i + 1]);
        else if (a == "--threads") threads = std::atoi(argv[i + 1]);
        else if (a == "--dir") dir = argv[i + 1];
        else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return 2;
        }
    }
    const bool own_dir = dir.empty();
    if (own_dir) dir = fs::temp_directory_path() / ("corvane-bench-parse-" + std::to_string(::getpid()));
    fs::create_directories(dir);

    // A generated catalogue of the real site's size: pages of 5000 lines.
    auto t0 = Clock::now();
    testsupport::GeneratorOptions options;
    options.objects = objects;
    options.lines_per_page = 5000;
    options.real_station_list = true;
    auto site = testsupport::generate_catalogue_site(options, dir / "site");
    std::vector<fs::path> files;
    for (const auto& p : site.list_pages) files.push_back(dir / "site" / p.substr(1));
    size_t total_bytes = 0;
    for (const auto& f : files) total_bytes += fs::file_size(f);
    std::printf("catalogue: %lld objects, %zu pages, %.1f MB of HTML (generated in %.1f s)\n", objects, files.size(),
                total_bytes / 1e6, seconds_since(t0));

    std::string file_args;
    for (const auto& f : files) file_args += " " + quoted(f.string());

    // Page text and line parsing, ours.
    our_run(files);  // warm the page cache
    std::vector<double> ours;
    Counts counts;
    for (int r = 0; r < runs; ++r) {
        auto t = Clock::now();
        counts = our_run(files);
        ours.push_back(seconds_since(t));
    }
    // grep -c '(' over the same files (C locale: grep at its fastest).
    std::vector<double> grep;
    for (int r = 0; r < runs; ++r) {
        auto t = Clock::now();
        capture("LC_ALL=C grep -c '('" + file_args + " > /dev/null");
        grep.push_back(seconds_since(t));
    }
    // The Python reading.
    const fs::path script = fs::path(CORVANE_SOURCE_DIR) / "bench" / "parse_reference.py";
    std::string out = capture("python3 " + quoted(script.string()) + " --runs " + std::to_string(python_runs) + file_args);
    auto py = nlohmann::json::parse(out);
    std::vector<double> python = py["seconds"].get<std::vector<double>>();

    const double m_ours = median(ours), m_grep = median(grep), m_py = median(python);
    std::printf("\npage text + line parsing, single thread, medians (ours %d runs, grep %d, python %d):\n", runs, runs,
                python_runs);
    std::printf("  ours     %8.3f s  %7.1f MB/s  %6.0f ns/line  (%zu lines, %zu records)\n", m_ours,
                counts.bytes / 1e6 / m_ours, m_ours * 1e9 / counts.lines, counts.lines, counts.records);
    std::printf("  python   %8.3f s  (%lld lines, %lld records)\n", m_py, py["lines"].get<long long>(),
                py["records"].get<long long>());
    std::printf("  grep -c  %8.3f s\n", m_grep);
    std::printf("  ours vs python: %.1fx faster (target >= 20x)\n", m_py / m_ours);
    std::printf("  ours vs grep:   %.1fx slower (target <= 25x)\n", m_ours / m_grep);
    if (py["records"].get<long long>() != static_cast<long long>(counts.records) ||
        py["lines"].get<long long>() != static_cast<long long>(counts.lines))
        std::printf("  WARNING: line or record counts differ from the Python reading\n");

    // Enrichment with the real station list: write the cache file and load it.
    set_data_dir(dir / "data");
    DeploymentSettings s = deployment();
    s.station_list_url = "https://stations.example";
    set_deployment(finalize_settings(s));
    {
        StationMaps maps = parse_station_table(read_file(testsupport::real_station_list_path()));
        auto entries = [](const StationMap& m) {
            json o = json::object();
            for (const auto& [k, e] : m)
                o[k] = {{"code", e.code}, {"name", e.name}, {"code_url", e.code_url}, {"station_url", e.station_url}};
            return o;
        };
        write_json(paths().stations_cache_path, json{{"source_url", stations_url()},
                                                     {"fetched_at", utc_now()},
                                                     {"count", maps.by_code.size()},
                                                     {"by_code", entries(maps.by_code)},
                                                     {"by_name", entries(maps.by_name)}});
    }
    reset_station_caches();
    std::vector<CatalogueRecord> records;
    records.reserve(static_cast<size_t>(objects));
    {
        PageText page;
        for (const auto& f : files) {
            html_to_page_text(read_file(f), page);
            for (auto line : page.lines) {
                CatalogueRecord r;
                if (parse_mpc_line_into(line, {}, {}, 0, r)) records.push_back(std::move(r));
            }
        }
    }
    auto enrich_all = [&](std::vector<CatalogueRecord>& rs) {
        size_t matched = 0;
        for (auto& r : rs) matched += !enrich_station(r).station_code.empty();
        return matched;
    };
    auto tc = Clock::now();
    size_t matched = enrich_all(records);
    double cold = seconds_since(tc);
    std::vector<double> warm;
    for (int r = 0; r < runs; ++r) {
        auto t = Clock::now();
        enrich_all(records);
        warm.push_back(seconds_since(t));
    }
    const double m_warm = median(warm);
    std::printf("\nenrichment with the real station list (%zu codes), %zu records, %zu matched:\n",
                load_station_cache()->by_code.size(), records.size(), matched);
    std::printf("  first pass (cold name-match cache) %.3f s, %.2f M lookups/s\n", cold, records.size() / cold / 1e6);
    std::printf("  warm, single thread: median %.3f s, %.1f M lookups/s\n", m_warm, records.size() / m_warm / 1e6);

    // Several threads at once, each over its own copy of the records.
    std::vector<std::vector<CatalogueRecord>> copies(static_cast<size_t>(threads), records);
    std::vector<std::thread> pool;
    auto tt = Clock::now();
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            enrich_all(copies[static_cast<size_t>(t)]);  // warm this thread
        });
    for (auto& th : pool) th.join();
    pool.clear();
    tt = Clock::now();
    for (int t = 0; t < threads; ++t) pool.emplace_back([&, t] { enrich_all(copies[static_cast<size_t>(t)]); });
    for (auto& th : pool) th.join();
    double par = seconds_since(tt);
    std::printf("  warm, %d threads: %.3f s, %.1f M lookups/s in all\n", threads, par,
                records.size() * threads / par / 1e6);

    reset_station_caches();
    if (own_dir) fs::remove_all(dir);
    return 0;
}
