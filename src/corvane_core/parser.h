// List lines to catalogue records, and the records of the whole page cache.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "corvane_core/page_text.h"
#include "corvane_core/record.h"

namespace corvane {

std::optional<CatalogueRecord> parse_mpc_line(std::string_view line, const std::string& url = {},
                                              long long line_no = 0, bool enrich = false);

// parse_mpc_line without enrichment into an existing record (its buffers are reused);
// `page` is page_filename(url), computed once per page by the caller. False: no record.
bool parse_mpc_line_into(std::string_view line, const std::string& url, const std::string& page,
                         long long line_no, CatalogueRecord& out);

struct DiscoveryFields {
    std::string designation, date, year, station, discoverer, reference;
    bool operator==(const DiscoveryFields&) const = default;
};
DiscoveryFields parse_discovery_rest(std::string_view rest);

// (reference, discoverer)
std::pair<std::string, std::string> split_discoverer_reference(std::string_view text);
// (number, name); both empty when the line has no number
std::pair<std::string, std::string> extract_minor_planet(std::string_view line);
std::string clean_name_candidate(std::string_view text);
// Reads a whole file into `buffer`, reusing its capacity (one read per page instead of a
// stream copy); false when the file cannot be read.
bool read_page_file(const std::filesystem::path& path, std::string& buffer);

// Every record of the cache in page order, one page in memory at a time. The record is
// handed over as an rvalue: move from it to keep it.
void iter_cached_objects(const std::function<void(CatalogueRecord&&)>& visit);
std::vector<CatalogueRecord> load_all_objects();


}  // namespace corvane
