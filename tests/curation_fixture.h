// Fixtures for the curation tests: a temporary data directory, list pages stored through
// the page-cache functions (the search database is then built from them), and a
// station cache file written directly.
#pragma once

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
#include "support/test_kit.h"

namespace curation_fixture {

namespace fs = std::filesystem;

inline constexpr const char* CATALOGUE = corvane::testsupport::TEST_CATALOGUE_URL;
inline constexpr const char* STATIONS = corvane::testsupport::TEST_STATIONS_URL;

using corvane::testsupport::list_line;
using corvane::testsupport::page_html;
using corvane::testsupport::page_url;

struct Line {
    std::string station;
    std::string discoverer;
    int copies = 1;
};

// A fresh data directory with deterministic deployment settings; removed afterwards, and
// the settings put back.
class DataDir {
public:
    DataDir() {
        corvane::DeploymentSettings s;
        s.catalogue_url = CATALOGUE;
        s.station_list_url = STATIONS;
        corvane::set_deployment(corvane::finalize_settings(s));
        corvane::set_data_dir(dir_.path());
        corvane::reset_station_caches();
        corvane::clear_derived_caches();
    }
    ~DataDir() { corvane::clear_derived_caches(); }
    DataDir(const DataDir&) = delete;
    DataDir& operator=(const DataDir&) = delete;

    const fs::path& path() const { return dir_.path(); }

    // One list page holding the lines (each repeated `copies` times), numbered from 1.
    void store_catalogue(const std::vector<Line>& lines, size_t per_page = 1000) {
        corvane::PageIndex index = corvane::load_index();
        std::vector<std::string> listed;
        std::vector<std::string> page;
        long long number = 1;
        int page_no = 1;
        auto flush = [&] {
            if (page.empty()) return;
            std::string url = page_url("NumberedMPs" + std::to_string(page_no++) + ".html");
            corvane::store_page(url, page_html(page), {}, index);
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
    corvane::testsupport::SettingsGuard settings_;
    corvane::testsupport::ScratchDir dir_{"curation"};
};

// Station entries for candidate tests, without any station list file.
inline corvane::StationEntries entries(const std::vector<std::pair<std::string, std::string>>& list) {
    corvane::StationEntries out;
    for (const auto& [code, name] : list)
        out.push_back({code, name, std::string(STATIONS) + "/stations/" + code + ".html", "", std::nullopt});
    return out;
}

}  // namespace curation_fixture
