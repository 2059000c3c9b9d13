// Where the discoveries were made: the sites of the station codes with their positions
// and counts, the equirectangular projection shared by every drawing of the map, and the
// map's files (CSV and a page with the picture the caller draws). Qt-free.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "corvane_core/common.h"
#include "corvane_core/record.h"
#include "corvane_core/statistics.h"

namespace corvane {

struct MapSite {
    std::string code, name;
    double longitude = 0, latitude = 0;  // degrees east, geodetic north
    long long count = 0;
};

struct DiscoveryMap {
    std::vector<MapSite> sites;       // count descending, then code
    long long without_position = 0;   // records of codes without a fixed site
    long long without_code = 0;       // records without a station code
};

// From counts by station code (UNKNOWN_LABEL: no code) and the station list's positions.
DiscoveryMap discovery_map_from_code_counts(const CounterItems& by_code);
// The map of a search's hits, each through the station-code assignment of every statistic.
DiscoveryMap discovery_map_of_records(const std::vector<const CatalogueRecord*>& records);
// The catalogue's map from the catalogue-wide statistic by station code.
DiscoveryMap catalogue_discovery_map(const ProgressCallback& progress = {});

// A point of the equirectangular map drawn into the rectangle (left, top, width, height):
// longitude -180 at the left edge, latitude 90 at the top.
struct MapPoint {
    double x = 0, y = 0;
};
MapPoint project_to_map(double longitude, double latitude, double left, double top, double width, double height);
// Circle radius of a count: the area proportional to the count, `largest_radius` for
// `largest_count`.
double site_radius(long long count, long long largest_count, double largest_radius);

// The CSV: StationCode, StationName, Latitude, Longitude, Count; four decimals.
std::string discovery_map_csv(const DiscoveryMap& map);

// The drawn map: JPEG bytes and where in the picture the map area lies.
struct MapPicture {
    std::string jpeg;
    int width = 0, height = 0;
    double map_left = 0, map_top = 0, map_width = 0, map_height = 0;
    double largest_radius = 0;  // of the largest site, in pixels
};
using MapPictureMaker = std::function<MapPicture(const DiscoveryMap&)>;

// The map as part of a page: the picture inline, each site a circle with its hover title.
std::string discovery_map_figure_html(const DiscoveryMap& map, const MapPicture& picture);
// The whole page: the figure, the line of what has no place, the sortable table of sites.
std::string discovery_map_html(const DiscoveryMap& map, const MapPicture& picture);

std::filesystem::path discovery_map_csv_path();   // data dir / "corvane_discovery_map.csv"
std::filesystem::path discovery_map_html_path();  // data dir / "corvane_discovery_map.html"
struct DiscoveryMapPaths {
    std::filesystem::path csv, html;
};
DiscoveryMapPaths export_discovery_map(const MapPictureMaker& draw, const ProgressCallback& progress = {});

}  // namespace corvane
