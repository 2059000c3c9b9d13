// Page text to lines, and list lines to catalogue records.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "corvane_core/record.h"

namespace corvane {

std::vector<std::string> html_to_text_lines(std::string_view html);

std::optional<CatalogueRecord> parse_mpc_line(std::string_view line, const std::string& url = {},
                                              long long line_no = 0, bool enrich = false);

struct DiscoveryFields {
    std::string designation, date, year, station, discoverer, reference;
};
DiscoveryFields parse_discovery_rest(std::string_view rest);

// (reference, discoverer)
std::pair<std::string, std::string> split_discoverer_reference(std::string_view text);
// (number, name); both empty when the line has no number
std::pair<std::string, std::string> extract_minor_planet(std::string_view line);
std::string clean_name_candidate(std::string_view text);
std::string join_context(const ContextLines& lines);

// Every record of the cache in page order, one page in memory at a time.
void iter_cached_objects(const std::function<void(CatalogueRecord&&)>& visit);
std::vector<CatalogueRecord> load_all_objects();

}  // namespace corvane
