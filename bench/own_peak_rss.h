// A benchmark process's own peak memory (beside bench_util.h, so that the search process,
// which links the core alone, uses it too).
#pragma once

#include <cstdio>

namespace bench {

// This process's peak resident memory since its exec (VmHWM), 0 when unknown.
inline long own_peak_rss_kb() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long kb = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
    std::fclose(f);
    return kb;
}

}  // namespace bench
