// Page text to lines, and list lines to catalogue records.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "corvane_core/record.h"

namespace corvane {

// libxml2's one-time set-up, for every module that parses with it. Runs it once per
// process whatever the thread; call it before the first parse or before starting
// threads that parse.
void init_libxml();

std::vector<std::string> html_to_text_lines(std::string_view html);

// The same lines without a string per line: `lines` point into `text`. Both are
// cleared first and keep their capacity, so a scan over many pages can reuse them.
// Do not copy or move `text` while the views are in use.
struct PageText {
    std::string text;
    std::vector<std::string_view> lines;
};
void html_to_page_text(std::string_view html, PageText& out);

// Splits extracted text at the line boundaries the catalogue uses (LF, CR LF, CR, VT,
// FF, U+001C..U+001E, U+0085, U+2028, U+2029); a final boundary adds no empty line.
void split_text_lines(std::string_view text, std::vector<std::string_view>& lines);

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

namespace detail {
// The page's text content before line splitting; `placeholders` false reads the whole
// page through libxml2 without the plain-text shortcut (the tests compare both).
std::string html_text_content(std::string_view html, bool placeholders);
}  // namespace detail

}  // namespace corvane
