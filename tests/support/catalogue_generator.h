// A deterministic generated catalogue in the layout of the real list pages, written as
// a static site tree: iau/lists/NumberedMPs.html, the list pages, stations/index.html.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace corvane::testsupport {

struct GeneratorOptions {
    std::uint64_t seed = 20260607;
    long long objects = 20000;       // numbered objects, 1..objects
    long long lines_per_page = 1000; // records per list page (1000 or 5000 like the real site)
    // Station list served at /stations/: the real list of observatory codes by default
    // (tests/data/stations/index.html); false writes a generated 000..Z99 list instead.
    bool real_station_list = true;
};

struct GeneratedSite {
    std::filesystem::path root;
    std::vector<std::string> list_pages;  // site paths, e.g. "/iau/lists/NumberedMPs000001.html"
    long long objects = 0;
};

// Writes the site under `root` (created; existing files replaced).
GeneratedSite generate_catalogue_site(const GeneratorOptions& options, const std::filesystem::path& root);

// One list line in the catalogue's column layout (exposed for parser tests).
std::string format_list_line(long long number, const std::string& name, const std::string& designation,
                             const std::string& date_yyyy_mm_dd, bool star, const std::string& site,
                             const std::string& reference, const std::string& discoverer);

// The real station list page shipped with the tests.
std::filesystem::path real_station_list_path();

}  // namespace corvane::testsupport
