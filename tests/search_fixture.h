// Small catalogue fixtures for the search tests: list pages and a station list written
// straight into a temporary data directory through the page-cache functions.
#pragma once

#include <unistd.h>

#include <algorithm>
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

namespace search_fixture {

namespace fs = std::filesystem;

inline constexpr const char* CATALOGUE = "https://mpc.example";
inline constexpr const char* STATIONS = "https://stations.example";

inline std::string page_url(const std::string& file) { return std::string(CATALOGUE) + "/iau/lists/" + file; }

// One list line in the catalogue's column layout: the name field is 20 characters wide
// and begins one blank after the closing parenthesis; columns are apart by 2+ blanks.
inline std::string list_line(const std::string& number, const std::string& name, const std::string& designation,
                             const std::string& date, const std::string& station, const std::string& discoverer) {
    std::string name_field = name;
    // pad by characters, not bytes
    size_t chars = 0;
    for (unsigned char c : name) chars += (c & 0xC0) != 0x80;
    if (chars < 20) name_field.append(20 - chars, ' ');
    return "    (" + number + ") " + name_field + " " + designation + "  " + date + "   " + station + "  " +
           discoverer;
}

inline std::string page_html(const std::vector<std::string>& lines) {
    std::string body;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) body += "\n";
        body += lines[i];
    }
    return "<html><body><pre>" + body + "</pre></body></html>";
}

// A fresh data directory with deterministic deployment settings; removed afterwards.
class DataDir {
public:
    DataDir() {
        static std::atomic<int> counter{0};
        dir_ = fs::temp_directory_path() /
               ("corvane-search-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        corvane::DeploymentSettings s;
        s.catalogue_url = CATALOGUE;
        s.station_list_url = STATIONS;
        s.station_list_name = "Stationsliste";
        corvane::set_deployment(corvane::finalize_settings(s));
        corvane::set_data_dir(dir_);
        corvane::reset_station_caches();
    }
    ~DataDir() {
        corvane::reset_station_caches();
        std::error_code ec;
        fs::permissions(corvane::paths().cache_dir, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }
    DataDir(const DataDir&) = delete;
    DataDir& operator=(const DataDir&) = delete;

    const fs::path& path() const { return dir_; }

    // Stores the pages (address -> lines) and lists them together with `missing`
    // (listed addresses without a cached copy).
    void store(const std::vector<std::pair<std::string, std::vector<std::string>>>& pages,
               const std::vector<std::string>& missing = {}) {
        corvane::PageIndex index = corvane::load_index();
        std::vector<std::string> listed;
        for (const auto& [url, lines] : pages) {
            corvane::store_page(url, page_html(lines), {}, index);
            listed.push_back(url);
        }
        listed.insert(listed.end(), missing.begin(), missing.end());
        corvane::save_index(index);
        corvane::save_links(listed);
    }

    // A station list with two stations; `extra` changes the file's bytes.
    void write_stations(const std::string& extra = {}) {
        using corvane::json;
        json lemmon = {{"code", "G96"},
                       {"name", "Mt. Lemmon Survey"},
                       {"code_url", std::string(STATIONS) + "/stations/G96.html"},
                       {"station_url", "https://lemmon.example/"}};
        json kleinfeld = {{"code", "K01"},
                          {"name", "Kleinfeld"},
                          {"code_url", std::string(STATIONS) + "/stations/K01.html"},
                          {"station_url", ""}};
        json file = {{"source_url", std::string(STATIONS) + "/stations/"},
                     {"fetched_at", "2026-06-07T10:00:00+00:00" + extra},
                     {"count", 2},
                     {"by_code", {{"G96", lemmon}, {"K01", kleinfeld}}},
                     {"by_name", {{"mt lemmon survey", lemmon}, {"mt lemmon", lemmon}, {"kleinfeld", kleinfeld}}}};
        corvane::write_json(corvane::paths().stations_cache_path, file);
        corvane::reset_station_caches();
    }

private:
    fs::path dir_;
};

}  // namespace search_fixture
