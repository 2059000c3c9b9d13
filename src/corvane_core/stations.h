// The station list: download, cache file, name matching and record enrichment.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "corvane_core/common.h"
#include "corvane_core/record.h"

namespace corvane {

// Where an observatory stands: degrees east (-180..180) and geodetic latitude on WGS 84.
struct SitePosition {
    double longitude = 0, latitude = 0;
};
// From the list's longitude (degrees east, 0..360) and parallax constants rho cos phi',
// rho sin phi' (in Earth radii); none for a geocentric or blank entry.
std::optional<SitePosition> site_position_from_parallax(double longitude, double rho_cos, double rho_sin);

struct StationEntry {
    std::string code, name, code_url, station_url;
    std::optional<SitePosition> position;  // none for space-based and roving codes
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

// Without a station-list site, the codes come from the catalogue site's own list, a
// preformatted block: this header line, then code in columns 1-3 and name from column 31.
inline constexpr std::string_view OBSCODES_HEADER = "Code  Long.   cos      sin    Name";
inline constexpr size_t OBSCODES_NAME_COLUMN = 31;
inline constexpr size_t OBSCODES_MAX_BYTES = 10 * 1024 * 1024;
// The list page the station step fetches: the station-list site's, else obscodes_url().
std::string station_source_url();
// Raises when the page is too large, has no header line or no code line.
StationMaps parse_obscodes_page(std::string_view html);

std::string normalize_station_key(std::string_view text);
std::set<std::string> station_name_variants(std::string_view name);
StationEntry station_entry_for_name(std::string_view name);
CatalogueRecord& enrich_station(CatalogueRecord& record);
std::string mpc_object_url(const CatalogueRecord& record);
// The object's id as its address ends (percent-encoded); false when it has none. For
// callers that append it to mpc_object_url_template_base() many times.
bool append_mpc_object_id(std::string& out, const CatalogueRecord& record);

// Drops the in-memory caches (tests, and after the data directory changes).
void reset_station_caches();

}  // namespace corvane
