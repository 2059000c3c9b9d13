// The station list: download, cache file, name matching and record enrichment.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "corvane_core/common.h"
#include "corvane_core/record.h"

namespace corvane {

struct StationEntry {
    std::string code, name, code_url, station_url;
    bool empty() const { return code.empty() && name.empty() && code_url.empty() && station_url.empty(); }
};
using StationMap = std::map<std::string, StationEntry>;

struct StationCacheResult {
    long long downloaded = 0;
    long long stations = 0;
    ErrorMap errors;
};

StationCacheResult ensure_station_cache(bool force = false, const ProgressCallback& progress = {});

struct StationMaps {
    StationMap by_code;
    StationMap by_name;
};
// Shared, immutable once published; replaced whole by a download.
std::shared_ptr<const StationMaps> load_station_cache();
StationMaps parse_station_table(std::string_view html);

std::string normalize_station_key(std::string_view text);
std::set<std::string> station_name_variants(std::string_view name);
StationEntry station_entry_for_name(std::string_view name);
CatalogueRecord& enrich_station(CatalogueRecord& record);
std::string mpc_object_url(const CatalogueRecord& record);

// Drops the in-memory caches (tests, and after the data directory changes).
void reset_station_caches();

}  // namespace corvane
