// One input = one station-list page (and, as text, one station name).
#include <cstdint>
#include <string>

#include "corvane_core/stations.h"

using namespace corvane;

// Parses any bytes as a station page and traps when the two maps break their rules: codes have
// three bytes and match their entry, names are not empty, and each name variant leads to a code
// that exists.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    StationMaps maps = parse_station_table(input);
    for (const auto& [code, entry] : maps.by_code)
        if (code.size() != 3 || entry.code != code || entry.name.empty()) __builtin_trap();
    for (const auto& [variant, entry] : maps.by_name)
        if (variant.size() < 3 || !maps.by_code.count(entry.code)) __builtin_trap();
    // The same bytes serve as a station name only below 4096 bytes, which bounds the work per
    // input.
    if (size < 4096) {
        std::string key = normalize_station_key(input);
        for (char c : key)
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ')) __builtin_trap();
        for (const auto& v : station_name_variants(input))
            if (v.size() < 3) __builtin_trap();
    }
    return 0;
}
