// The window's Qt-free parts: the text table and its lookup, the remaining-time format,
// the chart data (readable pies, bar data, merged station names), and the links and
// hover texts of result cells.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "corvane_core/settings.h"
#include "corvane_gui/desktop/app_settings.h"
#include "corvane_gui/desktop/chart_data.h"
#include "corvane_gui/desktop/results_model.h"
#include "corvane_gui/desktop/texts.h"

using namespace corvane;
using namespace corvane;

TEST(DesktopTexts, TableHoldsEveryKeyOnceInBothLanguagesAsAscii) {
    std::set<std::string_view> keys;
    for (const TextRow& row : text_table()) {
        EXPECT_TRUE(keys.insert(row.key).second) << row.key;
        EXPECT_FALSE(row.de.empty()) << row.key;
        EXPECT_FALSE(row.en.empty()) << row.key;
        for (std::string_view text : {row.de, row.en})
            for (unsigned char c : text) EXPECT_LT(c, 0x80) << row.key;
    }
    EXPECT_EQ(keys.size(), 300u);
    // Two texts are appended to another message and so begin with a blank.
    EXPECT_EQ(t("de", "online_cache")[0], ' ');
    EXPECT_EQ(t("en", "errors", {{"count", "3"}}), " Notes/errors: 3.");
}

// Every part of the product is in the window: no text says a function or area comes in
// a later version, neither in the table nor anywhere in the built program.
TEST(DesktopTexts, NothingIsLeftForALaterVersion) {
    const std::vector<std::string> phrases = {"noch nicht enthalten", "not in this version", "spaeteren Version",
                                              "later version", "in dieser Version noch nicht"};
    auto lower = [](std::string_view s) {
        std::string out(s);
        for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return out;
    };
    for (const TextRow& row : text_table())
        for (std::string_view text : {row.de, row.en})
            for (const auto& phrase : phrases) EXPECT_EQ(lower(text).find(lower(phrase)), std::string::npos) << row.key;
    const char* binary_dir = std::getenv("CORVANE_BINARY_DIR");
    ASSERT_TRUE(binary_dir);
    std::ifstream in(std::filesystem::path(binary_dir) / "corvane", std::ios::binary);
    ASSERT_TRUE(in);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string program = lower(bytes.str());
    ASSERT_GT(program.size(), 1000000u);
    for (const auto& phrase : phrases) EXPECT_EQ(program.find(lower(phrase)), std::string::npos) << phrase;
}

TEST(DesktopTexts, LookupFallsBackToGermanThenToTheKey) {
    EXPECT_EQ(t("en", "title"), "Corvane Search");
    EXPECT_EQ(t("de", "title"), "Corvane Suche");
    EXPECT_EQ(t("fr", "title"), "Corvane Suche");
    EXPECT_EQ(t("en", "no_such_key"), "no_such_key");
    EXPECT_EQ(t("de", "cache_updated"), "Cache aktualisiert: {downloaded} Seiten geladen, {available} bereit.");
    EXPECT_EQ(t("de", "cache_updated", {{"downloaded", "2"}, {"available", "7"}}),
              "Cache aktualisiert: 2 Seiten geladen, 7 bereit.");
    // A value holding braces is not filled again.
    EXPECT_EQ(t("de", "searching", {{"term", "{term}"}}), "Suche nach {term} im Entdeckernamen ...");
}

TEST(DesktopTexts, RemainingTime) {
    const std::pair<double, const char*> cases[] = {
        {-5, "00:00"}, {59.9, "00:59"}, {3599, "59:59"}, {3600, "1:00:00"}, {86400, "24:00:00"}, {3723, "1:02:03"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(format_eta(seconds), text) << seconds;
}

TEST(DesktopCharts, PieKeepsTheLargestCategoriesAndSumsTheRest) {
    // Many tiny categories: the largest stays, the rest becomes one slice.
    CounterItems tiny;
    for (int i = 0; i < 100; ++i) tiny.emplace_back("c" + std::to_string(i), i == 0 ? 2.0 : 1.0);
    CounterItems pie = pie_items_for_readability(tiny, true, "Andere");
    ASSERT_EQ(pie.size(), 2u);
    EXPECT_EQ(pie[0], (std::pair<std::string, double>{"c0", 2.0}));
    EXPECT_EQ(pie[1], (std::pair<std::string, double>{"Andere", 99.0}));
    // Small charts keep at most 8 slices, large ones 12.
    CounterItems even;
    for (int i = 0; i < 20; ++i) even.emplace_back("e" + std::to_string(i), 5.0);
    EXPECT_EQ(pie_items_for_readability(even, true, "Andere").size(), 9u);
    EXPECT_EQ(pie_items_for_readability(even, false, "Andere").size(), 13u);
    EXPECT_EQ(pie_items_for_readability({{"only", 4}}, true, "Andere"), (CounterItems{{"only", 4}}));
    EXPECT_TRUE(pie_items_for_readability({{"zero", 0}}, true, "Andere").empty());
}

TEST(DesktopCharts, BarDataForYearsAndForOtherLabels) {
    HistogramItems years = histogram_items({{"1999", 3}, {"2001", 1}, {"998", 2}}, "Andere");
    EXPECT_TRUE(years.years);
    EXPECT_EQ(years.items, (CounterItems{{"998", 2}, {"1999", 3}, {"2001", 1}}));
    CounterItems many;
    for (int i = 0; i < 30; ++i) many.emplace_back("n" + std::to_string(i), 30 - i);
    HistogramItems other = histogram_items(many, "Andere");
    EXPECT_FALSE(other.years);
    ASSERT_EQ(other.items.size(), 21u);
    EXPECT_EQ(other.items.front().first, "Andere");  // the rest (55) is larger than any bar
    EXPECT_EQ(other.items.front().second, 55);
    EXPECT_TRUE(histogram_items({{"x", 0}}, "Andere").items.empty());
}

TEST(DesktopCharts, StationNamesMergeBySpellingVariant) {
    auto hit = [](const std::string& station) {
        CatalogueRecord r;
        r.station_name = station;
        return r;
    };
    std::vector<CatalogueRecord> hits = {hit("Mt. Lemmon"), hit("Kleinfeld"), hit("Mount Lemmon"), hit("Mt. Lemmon"),
                                         hit(""),           hit("Zeta"),      hit("Kleinfeld")};
    EXPECT_EQ(merged_station_counts(hits), (CounterItems{{"Mt. Lemmon", 3}, {"Kleinfeld", 2}, {"Zeta", 1}}));
}

TEST(DesktopResults, LinksAndHoverTextsOfCells) {
    DeploymentSettings s;
    s.catalogue_url = "https://mpc.example";
    s.station_list_url = "https://stations.example";
    set_deployment(finalize_settings(s));
    CatalogueRecord r;
    r.url = "https://mpc.example/iau/lists/NumberedMPs000001.html";
    r.line_no = 12;
    r.minor_planet_number = "7";
    r.discovery_date = "2001-02-03";
    r.station_url = "";
    r.station_code_url = "https://stations.example/stations/G96.html";
    r.line = "    (7) raw line";
    EXPECT_EQ(tooltip_for_hit_column(r, "line", "en"), "Line: 12\nURL: " + r.url);
    EXPECT_EQ(tooltip_for_hit_column(r, "number", "de"), "Nummer: 7\nDoppelklick oeffnet das Linkziel.");
    EXPECT_EQ(tooltip_for_hit_column(r, "date", "de"), "Entdeckungsdatum: 2001-02-03");
    EXPECT_EQ(tooltip_for_hit_column(r, "", "de"), "Zeile:     (7) raw line");
    EXPECT_EQ(link_for_hit_column(r, "station"), "");
    EXPECT_EQ(link_for_hit_column(r, "station_code"), r.station_code_url);
    EXPECT_NE(link_for_hit_column(r, "number").find("show_object?object_id="), std::string::npos);
    EXPECT_EQ(link_for_hit_column(r, "discoverer"), "");
    EXPECT_EQ(heading_tip("station_code", "en"), "Three-character station code from the stations.example station list.");
    EXPECT_EQ(heading_tip("station_code", "de"), "Dreistelliger Stationscode aus der Stationsliste auf stations.example.");
    // Without a list address of its own the catalogue site serves the list: the tip names
    // that host, never an empty one; a display name of the list is used as it is.
    DeploymentSettings local;
    local.catalogue_url = "http://127.0.0.1:8765";
    set_deployment(finalize_settings(local));
    EXPECT_NE(heading_tip("station_code", "de").find("Stationsliste auf 127.0.0.1"), std::string::npos)
        << heading_tip("station_code", "de");
    local.station_list_url = "http://127.0.0.1:8765";
    local.station_list_name = "Beispiel-Stationsliste";
    set_deployment(finalize_settings(local));
    EXPECT_EQ(heading_tip("station_code", "en"),
              "Three-character station code from the Beispiel-Stationsliste station list.");
    set_deployment(finalize_settings(s));
    const std::pair<const char*, long long> numbers[] = {{"", 0}, {" 12 ", 12}, {"x1", 0}, {"-3", -3}, {"1.5", 0}};
    for (const auto& [text, value] : numbers) EXPECT_EQ(sort_integer(text), value) << text;
}
