/*
 * Turns counts per station code into map sites with positions, and these into a CSV, an HTML
 * figure or a whole page. The cached catalogue statistics and a given set of records both end in
 * discovery_map_from_code_counts, which sorts the sites by falling count; the figure relies on
 * that order for its scale and for stacking its circles. The picture comes from the caller's
 * drawer, and its map rectangle must follow the projection of project_to_map, or the circles miss
 * their places.
 */
#include "corvane_gui/evaluation/discovery_map.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <fmt/format.h>

#include "corvane_core/csv.h"
#include "corvane_core/html_page.h"
#include "corvane_core/json_io.h"
#include "corvane_core/page_assets.h"
#include "corvane_core/paths.h"
#include "corvane_core/stations.h"
#include "corvane_gui/curation/names.h"
#include "corvane_gui/curation/station_codes.h"
#include "corvane_gui/evaluation/global_statistics.h"

namespace corvane {

// Every count that rounds to more than zero lands in exactly one place: `without_code`,
// `without_position` or a site.
DiscoveryMap discovery_map_from_code_counts(const CounterItems& by_code) {
    DiscoveryMap map;
    const std::shared_ptr<const StationMaps> stations = load_station_cache();
    for (const auto& [code, value] : by_code) {
        // Counts can be fractions and are rounded per code, halves away from zero: 2.5 becomes 3,
        // while 0.4 becomes 0 and is dropped. The sum of the sites can therefore differ slightly
        // from the sum of the input.
        const long long count = std::llround(value);
        if (count <= 0) continue;
        if (code.empty() || code == UNKNOWN_LABEL) {
            map.without_code += count;
            continue;
        }
        // Points into the station maps, which `stations` keeps alive for the whole loop. Without a
        // station cache it stays null for every code.
        const StationEntry* entry = nullptr;
        if (stations)
            if (auto it = stations->by_code.find(code); it != stations->by_code.end()) entry = &it->second;
        // Catches three cases alike: no station cache, a code it does not know, and a station
        // without a position.
        if (!entry || !entry->position) {
            map.without_position += count;
            continue;
        }
        map.sites.push_back({code, entry->name, entry->position->longitude, entry->position->latitude, count});
    }
    // The largest count comes first, which discovery_map_figure_html needs; equal counts are
    // ordered by code, so the result does not depend on the input order.
    std::sort(map.sites.begin(), map.sites.end(), [](const MapSite& a, const MapSite& b) {
        return a.count != b.count ? a.count > b.count : a.code < b.code;
    });
    return map;
}

// Counts the records per pair first, so that the costlier code lookup runs once per distinct pair
// instead of once per record.
DiscoveryMap discovery_map_of_records(const std::vector<const CatalogueRecord*>& records) {
    // One assignment per (discoverer, station name) pair, as the catalogue-wide count does.
    std::unordered_map<std::string, long long> pairs;
    // One string reused for all records. The NUL between the parts keeps "ab" + "c" apart from "a"
    // + "bc"; the split below cuts at the first NUL, so a discoverer must not contain one.
    std::string key;
    for (const CatalogueRecord* r : records) {
        key = r->discoverer;
        key.push_back('\0');
        key += r->station_name;
        ++pairs[key];
    }
    std::unordered_map<std::string, long long> codes;
    // The station entries and their index are built only when there is a pair to look up.
    if (!pairs.empty()) {
        const StationEntries entries = station_code_entries();
        const StationTokenIndex index = station_code_token_index(entries);
        for (const auto& [pair, count] : pairs) {
            const size_t cut = pair.find('\0');
            std::string code = station_code_for_texts(std::string_view(pair).substr(0, cut),
                                                      std::string_view(pair).substr(cut + 1), entries, index);
            // Different pairs can lead to the same code, so their counts add up. A pair without a
            // code is counted under UNKNOWN_LABEL, which discovery_map_from_code_counts puts into
            // `without_code`.
            codes[code.empty() ? std::string(UNKNOWN_LABEL) : code] += count;
        }
    }
    // The hash map's random order does no harm, as the sites are sorted later; whole counts of
    // this size pass through double and the rounding unchanged.
    CounterItems items;
    for (auto& [code, count] : codes) items.emplace_back(code, static_cast<double>(count));
    return discovery_map_from_code_counts(items);
}

// A missing station code statistic gives a map without sites rather than an error.
DiscoveryMap catalogue_discovery_map(const ProgressCallback& progress) {
    const GlobalStatistics stats = aggregate_cached_statistics(progress);
    auto it = stats.find(STAT_STATION_CODE);
    return discovery_map_from_code_counts(it == stats.end() ? CounterItems{} : it->second.items);
}

// Linear in both directions: longitude -180 to 180 runs from left to right, latitude 90 to -90
// from top to bottom. In a 360 by 180 rectangle at 0, 0, longitude 90 and latitude 45 give x 270,
// y 45. Nothing is clamped, so values outside these ranges fall outside the rectangle.
MapPoint project_to_map(double longitude, double latitude, double left, double top, double width, double height) {
    return {left + (longitude + 180.0) / 360.0 * width, top + (90.0 - latitude) / 180.0 * height};
}

// The root makes the area, not the radius, follow the count: with a largest count of 100 and
// radius 20, a count of 25 gets radius 10. The test first keeps zero out of the division and
// negative values out of the root.
double site_radius(long long count, long long largest_count, double largest_radius) {
    if (count <= 0 || largest_count <= 0) return 0;
    return largest_radius * std::sqrt(static_cast<double>(count) / static_cast<double>(largest_count));
}

// One row per site in the map's order; the counts without a code or position are not part of the
// CSV.
std::string discovery_map_csv(const DiscoveryMap& map) {
    std::string out;
    append_csv_row(out, std::vector<std::string>{"StationCode", "StationName", "Latitude", "Longitude", "Count"});
    for (const MapSite& s : map.sites)
        append_csv_row(out, std::vector<std::string>{s.code, s.name, fmt::format("{:.4f}", s.latitude),
                                                     fmt::format("{:.4f}", s.longitude), std::to_string(s.count)});
    return out;
}

namespace {

// Three bytes become four digits of 6 bits each: "Man" gives "TWFu". The reserve rounds up to
// whole groups, so 4 bytes reserve 8 characters.
std::string base64(std::string_view bytes) {
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // Written as i + 2 < size because size() - 2 would wrap round for inputs shorter than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts to unsigned char keep bytes from 0x80 up from being sign-extended and spilling
        // into their neighbours' bits.
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += {digits[v >> 18], digits[v >> 12 & 63], digits[v >> 6 & 63], digits[v & 63]};
    }
    // One byte left over gives two digits and "==", two give three digits and "=": "M" becomes
    // "TQ==", "Ma" becomes "TWE=".
    if (i + 1 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += {digits[v >> 18], digits[v >> 12 & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += {digits[v >> 18], digits[v >> 12 & 63], digits[v >> 6 & 63], '='};
    }
    return out;
}

// The sign turns into the letter: -33.5 with 'N' and 'S' reads 33.5000° S. Zero takes the positive
// letter.
std::string degrees(double value, char positive, char negative) {
    return fmt::format("{:.4f}\u00b0 {}", std::abs(value), value < 0 ? negative : positive);
}

// The SVG lies exactly over the image and scales with it. The circles are filled with transparent,
// not none, so that their whole inside reacts to the pointer and shows the title.
constexpr const char* PAGE_STYLE = R"(body{margin:22px;color:#111827}
header{display:flex;justify-content:space-between;align-items:flex-start;gap:20px}
h1{font-size:26px;margin:0 0 8px 0}
.map{margin:0;max-width:1600px}
.map-box{position:relative}
.map-box img{display:block;width:100%;height:auto}
.map-box svg{position:absolute;left:0;top:0;width:100%;height:100%}
.map-box circle{fill:transparent;stroke:none;cursor:help}
.map-box circle:hover{stroke:#ffffff;stroke-width:2}
.map figcaption{font-size:14px;margin:6px 0 16px 0}
table{border-collapse:collapse;font-size:13px}
th,td{border:1px solid #b9c0cc;padding:6px 8px}
th{background:#e8eef7}
tbody tr:nth-child(even){background:#f7f9fc}
)";

}  // namespace

// The picture is embedded as a data URL, so the figure needs no image file beside the page. The
// circles over it are invisible until hovered; they only carry the titles.
std::string discovery_map_figure_html(const DiscoveryMap& map, const MapPicture& picture) {
    std::string h = "<figure class=\"map\">\n<div class=\"map-box\">";
    h += fmt::format("<img src=\"data:image/jpeg;base64,{}\" width=\"{}\" height=\"{}\" alt=\"Weltkarte der "
                     "Entdeckungsorte\">",
                     base64(picture.jpeg), picture.width, picture.height);
    // The view box is the picture's own pixel size, so circle positions can be given in picture
    // pixels at whatever width the browser shows the image.
    h += fmt::format("<svg viewBox=\"0 0 {} {}\" xmlns=\"http://www.w3.org/2000/svg\">\n", picture.width, picture.height);
    // Relies on the sites being sorted by falling count.
    const long long largest = map.sites.empty() ? 0 : map.sites.front().count;
    // The largest circles first, so that a small one on top of them keeps its own title.
    for (const MapSite& s : map.sites) {
        const MapPoint p = project_to_map(s.longitude, s.latitude, picture.map_left, picture.map_top, picture.map_width,
                                          picture.map_height);
        // At least 4 picture pixels, so that small sites can still be hit: count 1 against 10000
        // with radius 20 would give 0.2. Such circles are no longer true to area.
        const double r = std::max(4.0, site_radius(s.count, largest, picture.largest_radius));
        h += fmt::format("<circle class=\"site\" data-code=\"{}\" cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"{:.1f}\"><title>", html_escape(s.code),
                         p.x, p.y, r);
        append_escaped(h, s.code + " " + s.name + ": " + degrees(s.latitude, 'N', 'S') + ", " +
                              degrees(s.longitude, 'E', 'W') + ", " + format_count_value(static_cast<double>(s.count)));
        h += "</title></circle>\n";
    }
    h += "</svg></div>\n<figcaption>";
    // Names the counts that have no circle, so a reader can see how much the map leaves out.
    append_escaped(h, "ohne festen Ort: " + format_count_value(static_cast<double>(map.without_position)) +
                          ", ohne Stationscode: " + format_count_value(static_cast<double>(map.without_code)));
    h += "</figcaption>\n</figure>\n";
    return h;
}

std::string discovery_map_html(const DiscoveryMap& map, const MapPicture& picture) {
    std::string h;
    append_page_head(h, PageHead{.title = "Corvane Suche - Entdeckungsorte", .style = PAGE_STYLE});
    h += "<header>\n<div>\n<h1>Corvane Suche - Entdeckungsorte</h1>\n";
    h += "<p>Die Entdeckungsorte des ganzen Katalogs nach Stationscode; die Flaeche eines Kreises entspricht der Zahl "
         "der dort entdeckten Objekte.</p>\n</div>\n";
    append_page_meta(h);
    h += "</header>\n";
    h += discovery_map_figure_html(map, picture);
    // The order of the columns must match the cells written in the loop below.
    const SortColumn columns[] = {{"Stationscode"}, {"Stationsname"}, {"Breite", SortRule::number},
                                  {"Laenge", SortRule::number}, {"Anzahl", SortRule::number}};
    h += "<table id=\"map_sites\">";
    append_sortable_head(h, columns);
    h += "<tbody>\n";
    for (const MapSite& s : map.sites) {
        h += "<tr><td>";
        append_escaped(h, s.code);
        h += "</td><td>";
        append_escaped(h, s.name);
        // Each coordinate is used twice, as the sort key and as the shown text, so both have the
        // same four decimals.
        h += fmt::format("</td><td data-sort=\"{0:.4f}\">{0:.4f}</td><td data-sort=\"{1:.4f}\">{1:.4f}</td><td>{2}</td></tr>\n",
                         s.latitude, s.longitude, s.count);
    }
    h += "</tbody></table>\n";
    append_page_end(h);
    return h;
}

std::filesystem::path discovery_map_csv_path() { return paths().data_dir / "corvane_discovery_map.csv"; }
std::filesystem::path discovery_map_html_path() { return paths().data_dir / "corvane_discovery_map.html"; }

// Computes the map once, so CSV and page show the same data. `draw` is called without a test here;
// the caller must make sure there is one, as run_cli_evaluations does.
DiscoveryMapPaths export_discovery_map(const MapPictureMaker& draw, const ProgressCallback& progress) {
    const DiscoveryMap map = catalogue_discovery_map(progress);
    DiscoveryMapPaths out{discovery_map_csv_path(), discovery_map_html_path()};
    write_file_atomic(out.csv, discovery_map_csv(map));
    ensure_page_assets(out.html.parent_path());
    write_file_atomic(out.html, discovery_map_html(map, draw(map)));
    return out;
}

}  // namespace corvane
