// The world map of the discovery sites without a window: the sites' positions from the list
// of observatory codes, the projection, and --evaluate map against the generated catalogue
// (its CSV against a count of the generator's objects, its page in headless Chromium).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "corvane_core/csv.h"
#include "corvane_core/json_io.h"
#include "corvane_core/paths.h"
#include "corvane_core/stations.h"
#include "corvane_gui/curation/names.h"
#include "corvane_gui/curation/station_codes.h"
#include "corvane_gui/evaluation/discovery_map.h"
#include "support/browser.h"
#include "support/catalogue_generator.h"
#include "support/corvane_process.h"
#include "support/sample_site.h"
#include "support/test_kit.h"

namespace fs = std::filesystem;
using namespace corvane;

// Sites whose positions are published elsewhere (to a hundredth of a degree), and codes
// that have none: a space telescope, a roving and a geocentric code.
TEST(DiscoveryMapSites, PositionsOfKnownSitesAndCodesWithout) {
    const StationMaps list = parse_station_table(read_file(testsupport::real_station_list_path()));
    struct Known {
        const char* code;
        const char* name;
        double latitude, longitude;
    };
    for (const Known& k : {Known{"000", "Greenwich", 51.4769, 0.0}, Known{"024", "Heidelberg-Konigstuhl", 49.3978, 8.7216},
                           Known{"568", "Maunakea", 19.8261, -155.4722},
                           Known{"644", "Palomar Mountain/NEAT", 33.3558, -116.8598}}) {
        SCOPED_TRACE(k.code);
        const StationEntry& e = list.by_code.at(k.code);
        EXPECT_EQ(e.name, k.name);
        ASSERT_TRUE(e.position);
        EXPECT_NEAR(e.position->latitude, k.latitude, 0.01);
        EXPECT_NEAR(e.position->longitude, k.longitude, 0.01);
    }
    for (const char* code : {"250", "C51", "244"}) EXPECT_FALSE(list.by_code.at(code).position) << code;
}

// Longitude -180 at the left edge, latitude 90 at the top, linear in both.
TEST(DiscoveryMapSites, ProjectionPutsASiteAtItsPixel) {
    struct Case {
        double longitude, latitude, x, y;
    };
    // A map of 1000 x 500 pixels at (20, 40).
    for (const Case& c : {Case{-180, 90, 20, 40}, Case{180, -90, 1020, 540}, Case{0, 0, 520, 290},
                          Case{8.7216, 49.3978, 544.226, 152.784}, Case{-155.4722, 19.8261, 88.1328, 234.928}}) {
        const MapPoint p = project_to_map(c.longitude, c.latitude, 20, 40, 1000, 500);
        EXPECT_NEAR(p.x, c.x, 1e-3) << c.longitude;
        EXPECT_NEAR(p.y, c.y, 1e-3) << c.latitude;
    }
    // The area follows the count: a quarter of the count, half the radius.
    EXPECT_DOUBLE_EQ(site_radius(400, 400, 30), 30);
    EXPECT_DOUBLE_EQ(site_radius(100, 400, 30), 15);
    EXPECT_DOUBLE_EQ(site_radius(0, 400, 30), 0);
}

namespace {

class DiscoveryMapRun : public ::testing::Test {
protected:
    testsupport::ScratchDir scratch_{"discovery-map"};
};

// Counted the other way: every generated object by itself through the code assignment,
// the sites' names and positions from the list page, the order and the number form here.
struct Expected {
    std::string csv;
    long long without_position = 0, without_code = 0;
    size_t sites = 0;
};

Expected expected_map(const std::vector<testsupport::GeneratedObject>& objects) {
    const StationEntries entries = station_code_entries();
    const StationTokenIndex index = station_code_token_index(entries);
    std::map<std::string, long long> by_code;
    for (const auto& o : objects) ++by_code[station_code_for_texts(o.discoverer, o.site, entries, index)];
    const StationMaps list = parse_station_table(read_file(testsupport::real_station_list_path()));
    struct Row {
        std::string code;
        long long count;
    };
    std::vector<Row> rows;
    Expected e;
    for (const auto& [code, count] : by_code) {
        if (code == UNKNOWN_LABEL) {
            e.without_code += count;
            continue;
        }
        auto it = list.by_code.find(code);
        if (it == list.by_code.end() || !it->second.position) {
            e.without_position += count;
            continue;
        }
        rows.push_back({code, count});
    }
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        return a.count != b.count ? a.count > b.count : a.code < b.code;
    });
    e.csv = "StationCode,StationName,Latitude,Longitude,Count\r\n";
    for (const Row& r : rows) {
        const StationEntry& s = list.by_code.at(r.code);
        append_csv_row(e.csv, std::vector<std::string>{r.code, s.name, fmt::format("{:.4f}", s.position->latitude),
                                                       fmt::format("{:.4f}", s.position->longitude),
                                                       std::to_string(r.count)});
    }
    e.sites = rows.size();
    return e;
}

// Hovers nothing: reads what the page holds, then sorts the table by its count column.
const char* PAGE_PROBE = R"js(
window.addEventListener('load', function () {
  var circles = document.querySelectorAll('svg circle.site');
  var titled = 0;
  for (var i = 0; i < circles.length; i++) {
    var t = circles[i].querySelector('title');
    if (t && t.textContent.indexOf(circles[i].getAttribute('data-code') + ' ') === 0) titled++;
  }
  var img = document.querySelector('.map-box img');
  var heads = document.querySelectorAll('#map_sites thead th');
  var counts = function () {
    var out = [], rows = document.querySelectorAll('#map_sites tbody tr');
    for (var i = 0; i < rows.length; i++) out.push(Number(rows[i].cells[4].textContent));
    return out;
  };
  var button = heads[4].querySelector('button') || heads[4];
  button.click();
  var ascending = counts();
  var codes = [], rows = document.querySelectorAll('#map_sites tbody tr');
  button.click();
  var descending = counts();
  var result = {circles: circles.length, titled: titled, picture: img && img.naturalWidth > 0 ? img.naturalWidth : 0,
                rows: ascending.length, sortedUp: ascending.every(function (v, i) { return i == 0 || ascending[i - 1] <= v; }),
                sortedDown: descending.every(function (v, i) { return i == 0 || descending[i - 1] >= v; }),
                first: descending[0], last: ascending[0],
                caption: document.querySelector('.map figcaption').textContent};
  var pre = document.createElement('pre');
  pre.id = 'probe-result';
  pre.textContent = JSON.stringify(result);
  document.body.appendChild(pre);
});
)js";

}  // namespace

TEST_F(DiscoveryMapRun, CsvRowsAreTheCountByCodeAndThePageShowsEverySite) {
    testsupport::GeneratorOptions gen;
    gen.objects = 4000;
    gen.lines_per_page = 1000;
    testsupport::generate_catalogue_site(gen, scratch_ / "site");
    testsupport::SampleSite site(scratch_ / "site");
    site.start();
    const fs::path data = scratch_ / "data";
    fs::create_directories(data);
    const testsupport::RunResult run = testsupport::run_corvane({"--no-gui", "--name", "X", "--evaluate", "map", "--evaluate", "all"},
                                                                testsupport::sample_site_env(site.base_url(), data), scratch_);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = testsupport::lines_of(run.out);
    ASSERT_EQ(lines.size(), 11u) << run.out;
    EXPECT_EQ(lines[8], "Auswertung: " + (data / "corvane_discovery_map.csv").string());
    EXPECT_EQ(lines[9], "Auswertung: " + (data / "corvane_discovery_map.html").string());
    EXPECT_EQ(lines[10], "Auswertung: " + (data / "corvane_all_evaluations.html").string());
    site.stop();

    // The station list the run cached is the one the count uses.
    set_data_dir(data);
    reset_station_caches();
    const Expected expected = expected_map(testsupport::generated_objects(gen));
    ASSERT_GT(expected.sites, 50u);
    EXPECT_EQ(read_file(data / "corvane_discovery_map.csv"), expected.csv);
    // The all-evaluations page shows the same map: its picture and a titled circle per site.
    const std::string all_page = read_file(data / "corvane_all_evaluations.html");
    size_t circles = 0;
    for (size_t p = 0; (p = all_page.find("<circle class=\"site\"", p)) != std::string::npos; ++p) ++circles;
    EXPECT_EQ(circles, expected.sites);
    EXPECT_NE(all_page.find("data:image/jpeg;base64,"), std::string::npos);

    if (testsupport::chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
    auto r = testsupport::dump_dom_with_script(data / "corvane_discovery_map.html", PAGE_PROBE);
    ASSERT_TRUE(r.ok) << r.error;
    const std::string open = "<pre id=\"probe-result\">";
    const size_t a = r.dom.find(open);
    ASSERT_NE(a, std::string::npos);
    std::string text = r.dom.substr(a + open.size(), r.dom.find("</pre>", a) - a - open.size());
    for (size_t p = 0; (p = text.find("&quot;", p)) != std::string::npos;) text.replace(p, 6, "\"");
    const json result = json::parse(text, nullptr, false);
    ASSERT_TRUE(result.is_object()) << text;
    EXPECT_EQ(result["circles"], expected.sites);
    EXPECT_EQ(result["titled"], expected.sites);
    EXPECT_EQ(result["picture"], 1600);
    EXPECT_EQ(result["rows"], expected.sites);
    EXPECT_EQ(result["sortedUp"], true);
    EXPECT_EQ(result["sortedDown"], true);
    EXPECT_NE(result["first"], result["last"]);
    EXPECT_EQ(result["caption"], "ohne festen Ort: " + std::to_string(expected.without_position) +
                                     ", ohne Stationscode: " + std::to_string(expected.without_code));
}
