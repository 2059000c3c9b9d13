// Page text and line parsing over a generated full-size catalogue, single-threaded,
// against a straightforward Python reading of the same two steps and grep -c '(' over
// the same files, all in one run; then the station enrichment rate with the real list
// of observatory codes and a warm name-match cache.
//
//   bench_parse [--objects N] [--runs N] [--python-runs N] [--threads N] [--dir PATH]
//
// The machine may be shared, so everything runs on one core, and every figure is given
// as CPU time (what the process itself spent; ratios use it) and as wall-clock time,
// each the median of the runs.
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

namespace {

double wall_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
double cpu_now() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
double children_cpu() {
    rusage u;
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Timing {
    std::vector<double> wall, cpu;
    void add(double w, double c) {
        wall.push_back(w);
        cpu.push_back(c);
    }
    double cpu_median() const { return median(cpu); }
    double wall_median() const { return median(wall); }
};

std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out.push_back(c);
    }
    return out + "'";
}

// Runs a shell command and reads all its output through the pipe (grep notices an
// output of /dev/null and stops at the first match, so the output must be read).
std::string capture(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) throw Error("cannot run: " + command);
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = ::pclose(p);
    if (status != 0 && !(WIFEXITED(status) && WEXITSTATUS(status) == 1)) throw Error("command failed: " + command);
    return out;
}

struct Counts {
    size_t bytes = 0, lines = 0, records = 0, checksum = 0;
};

// The product's path as iter_cached_objects takes it: read a page into one reused
// buffer, take its text and lines, parse every line. `keep` false: a visitor that reads
// each record (its buffers are refilled line after line); true: one that moves every
// record out.
Counts our_run(const std::vector<fs::path>& files, bool keep) {
    Counts c;
    PageText page;
    CatalogueRecord record;
    std::vector<CatalogueRecord> kept;
    kept.reserve(1024);
    std::string html;
    for (const auto& f : files) {
        if (!read_page_file(f, html)) throw Error("cannot read " + f.string());
        c.bytes += html.size();
        html_to_page_text(html, page);
        const std::string name = f.filename().string();
        const std::string url = "https://www.minorplanetcenter.net/iau/lists/" + name;
        c.lines += page.lines.size();
        for (size_t k = 0; k < page.lines.size(); ++k) {
            if (!parse_mpc_line_into(page.lines[k], url, name, static_cast<long long>(k + 1), record)) continue;
            ++c.records;
            c.checksum += record.discovery_year.size() + record.station_name.size();
            if (keep) {
                kept.push_back(std::move(record));
                if (kept.size() == 1024) kept.clear();
            }
        }
    }
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    long long objects = 900000;
    int runs = 7, python_runs = 3, threads = 8;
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
    // One core for ours, grep and Python alike (children inherit it): on a shared
    // machine the cores do not all run at the same speed.
    cpu_set_t all_cpus;
    sched_getaffinity(0, sizeof all_cpus, &all_cpus);
    {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(sched_getcpu(), &set);
        sched_setaffinity(0, sizeof set, &set);
    }
    const bool own_dir = dir.empty();
    if (own_dir) dir = fs::temp_directory_path() / ("corvane-bench-parse-" + std::to_string(::getpid()));
    fs::create_directories(dir);

    // A generated catalogue of the real site's size: pages of 5000 lines.
    double g0 = wall_now();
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
                static_cast<double>(total_bytes) / 1e6, wall_now() - g0);
    std::string file_args;
    for (const auto& f : files) file_args += " " + quoted(f.string());

    // Ours (both visitor kinds), grep and Python take turns, so that all see the same
    // machine; the Python ratio is taken per turn against our runs around it.
    our_run(files, false);  // warm the page cache
    const fs::path script = fs::path(CORVANE_SOURCE_DIR) / "bench" / "parse_reference.py";
    Timing reading, keeping, grep, python;
    std::vector<double> python_ratios;
    Counts counts;
    long long py_lines = 0, py_records = 0;
    const int rounds = std::max(runs, python_runs);
    for (int r = 0; r < rounds; ++r) {
        double w = wall_now(), c = cpu_now();
        counts = our_run(files, false);
        reading.add(wall_now() - w, cpu_now() - c);
        const double ours_before = cpu_now() - c;
        w = wall_now(), c = cpu_now();
        our_run(files, true);
        keeping.add(wall_now() - w, cpu_now() - c);
        w = wall_now(), c = children_cpu();
        capture("grep -c '('" + file_args);
        grep.add(wall_now() - w, children_cpu() - c);
        if (r < python_runs) {
            auto py = nlohmann::json::parse(capture("python3 " + quoted(script.string()) + " --runs 1" + file_args));
            python.add(py["wall"][0].get<double>(), py["cpu"][0].get<double>());
            py_lines = py["lines"].get<long long>();
            py_records = py["records"].get<long long>();
            w = wall_now(), c = cpu_now();
            our_run(files, false);
            const double ours_after = cpu_now() - c;
            reading.add(wall_now() - w, ours_after);
            python_ratios.push_back(py["cpu"][0].get<double>() / ((ours_before + ours_after) / 2));
        }
    }

    const double mb = static_cast<double>(counts.bytes) / 1e6;
    auto row = [&](const char* what, const Timing& t) {
        std::printf("  %-34s cpu %7.3f s  wall %7.3f s  %7.1f MB/s  %5.0f ns/line\n", what, t.cpu_median(),
                    t.wall_median(), mb / t.cpu_median(), t.cpu_median() * 1e9 / static_cast<double>(counts.lines));
    };
    std::printf("\npage text + line parsing, single thread, medians (ours %zu runs, grep %zu, python %zu):\n",
                reading.cpu.size(), grep.cpu.size(), python.cpu.size());
    row("ours, visitor reads the record", reading);
    row("ours, visitor keeps every record", keeping);
    row("python (html.parser + re)", python);
    row("grep -c '('", grep);
    std::printf("  lines %zu (python %lld), records %zu (python %lld)\n", counts.lines, py_lines, counts.records,
                py_records);
    if (py_records != static_cast<long long>(counts.records)) std::printf("  WARNING: the record counts differ\n");
    if (py_lines != static_cast<long long>(counts.lines))
        std::printf("  (html.parser also keeps the text outside <html>, the line breaks around it; libxml2 does not)\n");
    std::printf("  reading visitor: %.1fx faster than python (median of the %zu turns; target >= 20x), "
                "%.1fx grep's time (target <= 25x)\n",
                median(python_ratios), python_ratios.size(), reading.cpu_median() / grep.cpu_median());
    std::printf("    python turns:");
    for (double r : python_ratios) std::printf(" %.1fx", r);
    std::printf("\n  keeping visitor: %.1fx faster than python (medians), %.1fx grep's time\n",
                python.cpu_median() / keeping.cpu_median(), keeping.cpu_median() / grep.cpu_median());
    std::printf("  wall-clock medians (reading visitor): %.1fx python, %.1fx grep\n",
                python.wall_median() / reading.wall_median(), reading.wall_median() / grep.wall_median());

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
    // Page by page as the search-database build goes: parse a page's records, enrich them
    // (timed), then enrich them again (timed: the lookups alone, the fields already sized).
    std::vector<std::vector<CatalogueRecord>> pages;
    size_t total_records = 0, matched = 0;
    Timing first_pass, second_pass;
    for (int r = 0; r < (runs < 3 ? runs : 3); ++r) {
        reset_station_caches();  // the first run's first pass sees a cold name-match cache
        double t_first = 0, t_second = 0;
        total_records = matched = 0;
        PageText page;
        std::vector<CatalogueRecord> records;
        for (const auto& f : files) {
            html_to_page_text(read_file(f), page);
            records.clear();
            CatalogueRecord rec;
            for (auto line : page.lines)
                if (parse_mpc_line_into(line, {}, {}, 0, rec)) records.push_back(rec);
            double t = wall_now();
            for (auto& x : records) matched += !enrich_station(x).station_code.empty();
            t_first += wall_now() - t;
            t = wall_now();
            for (auto& x : records) enrich_station(x);
            t_second += wall_now() - t;
            total_records += records.size();
            if (r == 0 && pages.size() < files.size()) pages.push_back(records);
        }
        first_pass.add(t_first, t_first);
        second_pass.add(t_second, t_second);
    }
    const double n = static_cast<double>(total_records);
    std::printf("\nenrichment with the real station list (%zu codes), %zu records, %zu with a code:\n",
                load_station_cache()->by_code.size(), total_records, matched);
    std::printf("  cold name-match cache, fresh records:  %.3f s, %.1f M lookups/s\n", first_pass.wall.front(),
                n / first_pass.wall.front() / 1e6);
    std::printf("  warm cache, fresh records (fields allocated): median %.3f s, %.1f M lookups/s\n",
                median(std::vector<double>(first_pass.wall.begin() + 1, first_pass.wall.end())),
                n / median(std::vector<double>(first_pass.wall.begin() + 1, first_pass.wall.end())) / 1e6);
    std::printf("  warm cache, fields already sized (the lookups): median %.3f s, %.1f M lookups/s\n",
                second_pass.wall_median(), n / second_pass.wall_median() / 1e6);

    // Several threads at once, each over its own share of the pages, on all cores again.
    sched_setaffinity(0, sizeof all_cpus, &all_cpus);
    auto enrich_share = [&](size_t first, size_t step) {
        for (size_t p = first; p < pages.size(); p += step)
            for (auto& x : pages[p]) enrich_station(x);
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)  // warm every thread's own memo first
        pool.emplace_back([&, t] { enrich_share(static_cast<size_t>(t), static_cast<size_t>(threads)); });
    for (auto& th : pool) th.join();
    pool.clear();
    double w = wall_now();
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] { enrich_share(static_cast<size_t>(t), static_cast<size_t>(threads)); });
    for (auto& th : pool) th.join();
    double par = wall_now() - w;
    std::printf("  warm, %d threads over their shares of the pages: %.3f s, %.1f M lookups/s in all\n", threads, par,
                n / par / 1e6);

    reset_station_caches();
    if (own_dir) fs::remove_all(dir);
    return 0;
}
