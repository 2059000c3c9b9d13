// One page cache refresh by the real code, timed: bench/download.sh runs it against the
// sample site next to curl doing the same requests.
//
//   bench_download --catalogue http://127.0.0.1:PORT --data DIR [--force] [--no-check]
//
// Prints one line: seconds=... downloaded=... pages=... errors=... peak_rss_mb=...
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "corvane_core/page_cache.h"
#include "corvane_core/paths.h"
#include "corvane_core/settings.h"

using namespace corvane;

// Points the settings at the given catalogue and data directory, runs a single ensure_cache() and
// prints its counts with the elapsed time and peak memory. Settings are applied before the clock
// starts, so only the refresh is timed. Exit code 2 means wrong arguments, and 1 a refresh that
// threw or reported errors.
int main(int argc, char** argv) {
    std::string catalogue, data;
    EnsureCacheOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An option given last without its value fails this test and falls through to the usage
        // message.
        if (a == "--catalogue" && i + 1 < argc) {
            catalogue = argv[++i];
        } else if (a == "--data" && i + 1 < argc) {
            data = argv[++i];
        } else if (a == "--force") {
            options.force = true;
        } else if (a == "--no-check") {
            options.check_remote = false;
        } else {
            std::cerr << "usage: bench_download --catalogue URL --data DIR [--force] [--no-check]\n";
            return 2;
        }
    }
    if (catalogue.empty() || data.empty()) {
        std::cerr << "usage: bench_download --catalogue URL --data DIR [--force] [--no-check]\n";
        return 2;
    }
    set_data_dir(data);
    // Starts from the current settings so that only the catalogue fields change.
    DeploymentSettings s = deployment();
    s.catalogue_url = catalogue;
    s.catalogue_domain.clear();
    set_deployment(s);

    auto t0 = std::chrono::steady_clock::now();
    CacheStatus status;
    try {
        status = ensure_cache(options);
    } catch (const std::exception& e) {
        std::cerr << "refresh failed: " << e.what() << "\n";
        return 1;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    rusage usage{};
    // Linux reports ru_maxrss in kilobytes, so 204800 prints as 200.0. It is the peak of the whole
    // process.
    getrusage(RUSAGE_SELF, &usage);
    std::printf("seconds=%.3f downloaded=%lld pages=%lld errors=%zu peak_rss_mb=%.1f\n", seconds,
                status.downloaded, status.pages_available, status.errors.size(),
                static_cast<double>(usage.ru_maxrss) / 1024.0);
    for (const auto& [key, text] : status.errors) std::cerr << key << ": " << text << "\n";
    // Single errors do not suppress the result line, but they still make the exit code 1.
    return status.errors.empty() ? 0 : 1;
}
