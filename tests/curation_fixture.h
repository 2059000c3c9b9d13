// Fixtures for the curation tests: a temporary data directory, list pages stored through
// the page-cache functions (the search database is then built from them), and a
// station cache file written directly.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "corvane_core/json_io.h"
#include "corvane_core/page_cache.h"
#include "corvane_core/paths.h"
#include "corvane_core/settings.h"
#include "corvane_core/stations.h"
#include "corvane_gui/curation/curation.h"

namespace curation_fixture {

namespace fs = std::filesystem;

inline constexpr const char* CATALOGUE = "https://mpc.example";
inline constexpr const char* STATIONS = "https://stations.example";

inline std::string page_url(const std::string& file) { return std::string(CATALOGUE) + "/iau/lists/" + file; }

// One list line in the catalogue's column layout (name field 20 characters wide).
inline std::string list_line(long long number, const std::string& name, const std::string& designation,
                             const std::string& date, const std::string& station, const std::string& discoverer) {
    std::string name_field = name;
    size_t chars = 0;
    for (unsigned char c : name) chars += (c & 0xC0) != 0x80;
    if (chars < 20) name_field.append(20 - chars, ' ');
    return "    (" + std::to_string(number) + ") " + name_field + " " + designation + "  " + date + "   " + station +
           "  " + discoverer;
}

struct Line {
    std::string station;
    std::string discoverer;
    int copies = 1;
};

class DataDir {
public:
    DataDir() {
        static std::atomic<int> counter{0};
        dir_ = fs::temp_directory_path() /
               ("corvane-curation-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        corvane::DeploymentSettings s;
        s.catalogue_url = CATALOGUE;
        s.station_list_url = STATIONS;
        corvane::set_deployment(corvane::finalize_settings(s));
        corvane::set_data_dir(dir_);
        corvane::reset_station_caches();
        corvane::clear_derived_caches();
    }
    ~DataDir() {
        corvane::reset_station_caches();
        corvane::clear_derived_caches();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    DataDir(const DataDir&) = delete;
    DataDir& operator=(const DataDir&) = delete;

    const fs::path& path() const { return dir_; }

    // One list page holding the lines (each repeated `copies` times), numbered from 1.
    void store_catalogue(const std::vector<Line>& lines, size_t per_page = 1000) {
        corvane::PageIndex index = corvane::load_index();
        std::vector<std::string> listed;
        std::vector<std::string> page;
        long long number = 1;
        int page_no = 1;
        auto flush = [&] {
            if (page.empty()) return;
            std::string body;
            for (size_t i = 0; i < page.size(); ++i) body += (i ? "\n" : "") + page[i];
            std::string url = page_url("NumberedMPs" + std::to_string(page_no++) + ".html");
            corvane::store_page(url, "<html><body><pre>" + body + "</pre></body></html>", {}, index);
            listed.push_back(url);
            page.clear();
        };
        for (const auto& l : lines) {
            for (int c = 0; c < l.copies; ++c) {
                page.push_back(list_line(number, "", "2001 AB" + std::to_string(number % 100), "2001 01 15",
                                         l.station, l.discoverer));
                ++number;
                if (page.size() >= per_page) flush();
            }
        }
        flush();
        corvane::save_index(index);
        corvane::save_links(listed);
    }

    // A station cache with these (code, name) entries, names matched by their variants.
    void write_stations(const std::vector<std::pair<std::string, std::string>>& stations) {
        using corvane::json;
        json by_code = json::object(), by_name = json::object();
        for (const auto& [code, name] : stations) {
            json e = {{"code", code},
                      {"name", name},
                      {"code_url", std::string(STATIONS) + "/stations/" + code + ".html"},
                      {"station_url", ""}};
            by_code[code] = e;
            for (const auto& v : corvane::station_name_variants(name))
                if (!by_name.contains(v)) by_name[v] = e;
        }
        json file = {{"source_url", std::string(STATIONS) + "/stations/"},
                     {"fetched_at", "2026-06-07T10:00:00+00:00"},
                     {"count", stations.size()},
                     {"by_code", by_code},
                     {"by_name", by_name}};
        corvane::write_json(corvane::paths().stations_cache_path, file);
        corvane::reset_station_caches();
        corvane::clear_derived_caches();
    }

private:
    fs::path dir_;
};

// Station entries for candidate tests, without any station list file.
inline corvane::StationEntries entries(const std::vector<std::pair<std::string, std::string>>& list) {
    corvane::StationEntries out;
    for (const auto& [code, name] : list)
        out.push_back({code, name, std::string(STATIONS) + "/stations/" + code + ".html", ""});
    return out;
}

}  // namespace curation_fixture
