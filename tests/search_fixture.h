// Small catalogue fixtures for the search tests: list pages and a station list written
// straight into a temporary data directory through the page-cache functions.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "corvane_core/json_io.h"
#include "corvane_core/page_cache.h"
#include "corvane_core/paths.h"
#include "corvane_core/settings.h"
#include "corvane_core/stations.h"
#include "support/test_kit.h"

namespace search_fixture {

namespace fs = std::filesystem;

inline constexpr const char* CATALOGUE = corvane::testsupport::TEST_CATALOGUE_URL;
inline constexpr const char* STATIONS = corvane::testsupport::TEST_STATIONS_URL;

using corvane::testsupport::list_line;
using corvane::testsupport::page_html;
using corvane::testsupport::page_url;

// A fresh data directory with deterministic deployment settings; removed afterwards.
class DataDir {
public:
    DataDir() {
        corvane::DeploymentSettings s;
        s.catalogue_url = CATALOGUE;
        s.station_list_url = STATIONS;
        s.station_list_name = "Stationsliste";
        corvane::set_deployment(corvane::finalize_settings(s));
        corvane::set_data_dir(dir_.path());
        corvane::reset_station_caches();
    }
    DataDir(const DataDir&) = delete;
    DataDir& operator=(const DataDir&) = delete;

    const fs::path& path() const { return dir_.path(); }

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
    corvane::testsupport::SettingsGuard settings_;
    corvane::testsupport::ScratchDir dir_{"search"};
};

}  // namespace search_fixture
