// Timing and child-process helpers shared by the benchmark drivers.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "corvane_core/common.h"
#include "corvane_core/json_io.h"
#include "corvane_core/page_cache.h"
#include "corvane_core/settings.h"
#include "corvane_core/stations.h"
#include "own_peak_rss.h"
#include "support/catalogue_generator.h"
#include "support/sample_site.h"

extern char** environ;

namespace bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct ProcessResult {
    int status = -1;
    double seconds = 0;
    long max_rss_kb = 0;
    std::string out;
};

// Runs a program without a shell, stdout into a file (stdin from one when given);
// its wall time and its own peak resident memory. For the memory the program is started
// through bench_peak_memory (beside this benchmark), since a child of this process would
// carry this process's high-water mark over its exec; that costs a few milliseconds,
// which a reference timed without its memory (`peak_memory` false) does not pay.
inline ProcessResult run_process(const std::vector<std::string>& argv, const std::filesystem::path& out_file,
                                 const std::filesystem::path& in_file = {}, bool peak_memory = true) {
    const std::filesystem::path rss_file = out_file.string() + ".peak_kb";
    std::vector<std::string> args;
    if (peak_memory)
        args = {(std::filesystem::read_symlink("/proc/self/exe").parent_path() / "bench_peak_memory").string(),
                rss_file.string()};
    args.insert(args.end(), argv.begin(), argv.end());
    std::vector<char*> cargs;
    for (auto& a : args) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!in_file.empty()) posix_spawn_file_actions_addopen(&fa, 0, in_file.c_str(), O_RDONLY, 0);
    ProcessResult r;
    pid_t pid = 0;
    std::filesystem::remove(rss_file);
    auto t0 = Clock::now();
    if (posix_spawnp(&pid, args[0].c_str(), &fa, nullptr, cargs.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&fa);
        throw corvane::Error("cannot start " + argv[0]);
    }
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.seconds = seconds_since(t0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (peak_memory && r.status == 127) throw corvane::Error("cannot start " + argv[0]);
    if (std::FILE* f = peak_memory ? std::fopen(rss_file.c_str(), "r") : nullptr) {
        if (std::fscanf(f, "%ld", &r.max_rss_kb) != 1) r.max_rss_kb = 0;
        std::fclose(f);
    }
    std::filesystem::remove(rss_file);
    r.out = corvane::read_file(out_file);
    return r;
}

// As run_process, but a failing program ends the benchmark.
inline ProcessResult run_checked(const std::vector<std::string>& argv, const std::filesystem::path& out_file,
                                 const std::filesystem::path& in_file = {}) {
    ProcessResult r = run_process(argv, out_file, in_file);
    if (r.status != 0) throw corvane::Error(argv[0] + " failed: " + r.out);
    return r;
}

// Starts the sample site on `root` (created when missing) and takes its station list; the
// catalogue addresses keep the real site's form, since nothing is downloaded from it.
inline void serve_station_list(corvane::testsupport::SampleSite& site, const std::filesystem::path& root) {
    std::filesystem::create_directories(root);
    site.start();
    corvane::DeploymentSettings s;
    s.station_list_url = site.base_url();
    corvane::set_deployment(corvane::finalize_settings(s));
}

// Generates the catalogue under `root` and stores its pages in the page cache the way a
// refresh stores them (start page, list pages, index and address list).
inline corvane::testsupport::GeneratedSite fill_cache_from_generated_site(
    const corvane::testsupport::GeneratorOptions& options, const std::filesystem::path& root) {
    using namespace corvane;
    auto gen = testsupport::generate_catalogue_site(options, root);
    std::vector<std::string> urls = {start_url()};
    for (const auto& p : gen.list_pages) urls.push_back(deployment().catalogue_url + p);
    PageIndex index;
    for (const auto& url : urls) {
        std::string path = url.substr(deployment().catalogue_url.size());
        store_page(url, read_file(root / path.substr(1)), {{"ETag", "\"bench\""}}, index);
    }
    save_index(index);
    save_links(urls);
    return gen;
}

// Generates the catalogue under `work`/site once per size (remembered in
// `work`/generated.json) and fills the page cache and the station list from it; a
// change of size starts from an empty data directory.
inline void prepare_generated_cache(const std::filesystem::path& work, long long objects, long long lines_per_page) {
    using namespace corvane;
    const std::filesystem::path marker = work / "generated.json";
    const json want = {{"objects", objects}, {"lines_per_page", lines_per_page}};
    if (safe_read_json(marker, json()) == want) return;
    auto t0 = Clock::now();
    std::filesystem::remove_all(work / "data");
    testsupport::GeneratorOptions g;
    g.objects = objects;
    g.lines_per_page = lines_per_page;
    auto gen = fill_cache_from_generated_site(g, work / "site");
    ensure_station_cache(true);
    write_json(marker, want);
    std::printf("prepared %lld objects on %zu list pages in %.1f s\n", objects, gen.list_pages.size(),
                seconds_since(t0));
    std::fflush(stdout);
}

}  // namespace bench
