/*
 * Checks how a record's discoverer and station texts become an observatory code, and how those
 * assignments are exported as CSV and HTML. A test fills a data directory through its fixture,
 * loads the station entries, builds a token index from them and hands both to the lookup
 * functions. The expected results follow an order of rules: overrides, the exact station name,
 * scored candidates, similar names, then "Unknown". Results are cached between calls, so a test
 * that swaps the station list or the order of lookups clears the derived caches before it looks up
 * again.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "corvane_core/search_db.h"
#include "corvane_gui/curation/curation.h"
#include "curation_fixture.h"
#include "support/browser.h"
#include "support/catalogue_generator.h"

using namespace corvane;
using curation_fixture::DataDir;
using curation_fixture::entries;
using curation_fixture::Line;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps the \r\n line ends that the report test looks for. A file that cannot be
// opened gives an empty string, so a missing report shows up in the content checks.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

CatalogueRecord record(const std::string& discoverer, const std::string& station) {
    CatalogueRecord r;
    r.discoverer = discoverer;
    r.station_name = station;
    return r;
}

// Keeps the given order, so a comparison with an expected list also checks the ranking and the
// number of candidates.
std::vector<std::pair<std::string, int>> scored(const CodeCandidates& c) {
    std::vector<std::pair<std::string, int>> out;
    for (const auto& x : c) out.emplace_back(x.code, x.score);
    return out;
}

}  // namespace

class CurationCodes : public ::testing::Test {
protected:
    DataDir dir;
};

TEST_F(CurationCodes, CandidateScores) {
    using S = std::vector<std::pair<std::string, int>>;
    struct Case {
        std::string text;
        std::vector<std::pair<std::string, std::string>> stations;
        S want;
    };
    // An equal name scores 100, even with "Mt." for "Mount" or with swapped words; "Alpha Survey
    // 2" is an exception and gets 92, like its neighbour with another number. A text contained in
    // a longer name scores 92. "alpha beta" against "beta alpha delta" shares two of three words,
    // so 66 + 25 = 91. Ties are ordered by code, and "Alpha" matches four stations but returns
    // three, so X03 is cut off.
    const std::vector<Case> cases = {
        {"Lemmon", {{"G96", "Mount Lemmon Survey"}}, {{"G96", 92}}},
        {"Mt. Lemmon Survey", {{"G96", "Mount Lemmon Survey"}}, {{"G96", 100}}},
        {"alpha beta", {{"A01", "beta alpha delta"}}, {{"A01", 91}}},
        {"beta alpha", {{"A01", "alpha beta"}}, {{"A01", 100}}},
        {"alpha beta gamma delta", {{"A01", "alpha epsilon zeta"}}, {}},
        {"12 A", {{"A01", "12 A Observatory"}}, {}},
        {"Alpha Survey 2", {{"X02", "Alpha Survey 2"}, {"X01", "Alpha Survey 1"}}, {{"X01", 92}, {"X02", 92}}},
        {"Alpha", {{"X04", "Alpha"}, {"X03", "Alpha One"}, {"X02", "Alpha Two"}, {"X01", "Alpha Three"}},
         {{"X04", 100}, {"X01", 92}, {"X02", 92}}},
        {"zzz qqq", {{"A01", "Mount Lemmon"}}, {}},
        {"", {{"A01", "Mount Lemmon"}}, {}},
    };
    for (const auto& c : cases) {
        // The index is a shortcut built from this entry list. The query with it and the one
        // without it must give the same candidates, so both are held against one expectation.
        auto e = entries(c.stations);
        auto index = station_code_token_index(e);
        EXPECT_EQ(scored(station_code_candidates_for_text(c.text, e, &index)), c.want) << c.text;
        EXPECT_EQ(scored(station_code_candidates_for_text(c.text, e)), c.want) << c.text << " (no index)";
    }
    auto e = entries({{"G96", "Mount Lemmon Survey"}, {"703", "Lemmon Survey"}, {"511", "Haute Provence"}});
    auto c = station_code_candidates_for_text("Lemmon Survey", e);
    EXPECT_EQ(format_code_candidates(c), "703 (100%), G96 (92%)");
    EXPECT_EQ(c[1].name, "Mount Lemmon Survey");
    EXPECT_EQ(c[1].url, std::string(curation_fixture::STATIONS) + "/stations/G96.html");
    CodeCandidates with_blank = c;
    with_blank[0].code.clear();
    EXPECT_EQ(format_code_candidates(with_blank), "G96 (92%)");
    EXPECT_EQ(format_code_candidates({}), "");
    EXPECT_EQ(best_station_code_from_candidates(c), "703");
    // The second argument is the lowest score accepted; 101 lies above the best candidate's 100,
    // so nothing qualifies.
    EXPECT_EQ(best_station_code_from_candidates(c, 101), "");
    EXPECT_EQ(best_station_code_from_candidates({}), "");
}

TEST_F(CurationCodes, HintWords) {
    // Pins the size of the word list: a hint word more or less changes which discoverer texts may
    // yield a code, so this number has to change with it.
    EXPECT_EQ(STATION_HINT_WORDS.size(), 21u);
    for (const char* text : {"Mt. Foo", "Spacewatch", "Catalina Sky Survey", "Pan-STARRS", "LINEAR", "NEAT",
                             "Siding Spring Survey", "Lowell Obs. (LONEOS)"})
        EXPECT_EQ(discoverer_text_suggests_station(text), std::string(text) != "Lowell Obs. (LONEOS)") << text;
    // Hints match as whole words: "Surveyor" contains "Survey" but must not count, or a surname
    // could be taken for a station.
    for (const char* text : {"", "A. Muster", "Surveyor", "Atlases"})
        EXPECT_FALSE(discoverer_text_suggests_station(text)) << text;
}

TEST_F(CurationCodes, DefaultOverrideForMountLemmonSurvey) {
    dir.write_stations({{"G96", "Mt. Lemmon Survey"}, {"K01", "Kleinfeld"}});
    auto e = station_code_entries();
    auto index = station_code_token_index(e);
    // The discoverer override wins whatever the station says: an empty text, a name with an exact
    // entry (K01) and a name with its own override (675) still give G96. The discoverer spellings
    // differ in abbreviation, case and blanks, so the match has to use a normalised key.
    for (const char* d : {"Mt. Lemmon Survey", "Mount Lemmon Survey", "mount  lemmon   survey"}) {
        for (const char* s : {"", "Kleinfeld", "Palomar"}) {
            auto a = station_code_assignment_for_record(record(d, s), e, index);
            EXPECT_EQ(a.code, "G96") << d << " / " << s;
            EXPECT_EQ(a.source, "Override: Entdecker");
            EXPECT_EQ(a.score, 100);
            EXPECT_EQ(a.text, d);
            // No value means that the candidates played no part, since the override settled the
            // code. A search without a hit would give an empty string instead.
            EXPECT_FALSE(a.discoverer_candidates);
            EXPECT_EQ(station_code_for_record(record(d, s), &e, &index), "G96");
        }
    }
    // Palomar is not in the list written above, so 675 comes from the station override. It is
    // tried once the discoverer has none.
    auto a = station_code_assignment_for_record(record("A. Muster", "Palomar"), e, index);
    EXPECT_EQ(a.source, "Override: Station");
    EXPECT_EQ(a.code, "675");
    a = station_code_assignment_for_record(record("A. Muster", "Kleinfeld"), e, index);
    EXPECT_EQ(a.source, "Stationsname exakt");
    EXPECT_EQ(a.code, "K01");
    EXPECT_EQ(a.score, 100);
    EXPECT_EQ(a.text, "Kleinfeld");
    // without entries the current station list is used
    EXPECT_EQ(station_code_for_record(record("A. Muster", "Kleinfeld")), "K01");
}

TEST_F(CurationCodes, FuzzyThresholdAndHints) {
    // no station list file: exact lookups find nothing, only the given entries count
    auto e = entries({
        {"S80", "aaa bbb ccc ddd eee fff ggg hhh iii"},      // 5 of 9 words, all text words: 55 + 25
        {"S79", "lll nnn mmm ooo qqq ppp rrr sss ttt uuu vvv"},  // 6 of 11: 54 + 25
        {"D90", "Foo Bar Quux Survey"},
    });
    auto index = station_code_token_index(e);
    // The text gives the words in another order, so no name contains it as a phrase and the shared
    // words decide. S80 and S79 sit on either side of the limit of 80: 5/9 gives 55 + 25 = 80, and
    // 6/11 gives 54 + 25 = 79, with the fraction cut off.
    auto cands = station_code_candidates_for_text("eee ddd ccc bbb aaa", e, &index);
    ASSERT_FALSE(cands.empty());
    EXPECT_EQ(cands[0].code, "S80");
    EXPECT_EQ(cands[0].score, 80);
    auto a = station_code_assignment_for_record(record("", "eee ddd ccc bbb aaa"), e, index);
    EXPECT_EQ(a.code, "S80");
    EXPECT_EQ(a.source, "Stationsname-Kandidat");
    EXPECT_EQ(a.score, 80);
    ASSERT_TRUE(a.station_candidates);
    EXPECT_TRUE(a.station_candidates->starts_with("S80 (80%)"));
    EXPECT_FALSE(a.discoverer_candidates);

    auto c79 = station_code_candidates_for_text("qqq ppp ooo nnn mmm lll", e, &index);
    ASSERT_FALSE(c79.empty());
    EXPECT_EQ(c79[0].code, "S79");
    EXPECT_EQ(c79[0].score, 79);
    // 79 is one point short: the code is "Unknown" and the score is reset to 0, but the candidate
    // list still shows the near miss. The discoverer was searched too, hence an empty string and
    // not a missing value.
    a = station_code_assignment_for_record(record("A. Muster", "qqq ppp ooo nnn mmm lll"), e, index);
    EXPECT_EQ(a.code, "Unknown");
    EXPECT_EQ(a.source, "Unbekannt");
    EXPECT_EQ(a.score, 0);
    EXPECT_EQ(a.text, "qqq ppp ooo nnn mmm lll");
    EXPECT_EQ(a.station_candidates.value_or("?").substr(0, 9), "S79 (79%)");
    EXPECT_EQ(a.discoverer_candidates.value_or("?"), "");

    // a discoverer text without a hint word is never used for the code, even at 100
    a = station_code_assignment_for_record(record("Foo Bar Quux", ""), e, index);
    EXPECT_EQ(a.code, "Unknown");
    EXPECT_EQ(a.text, "Foo Bar Quux");
    EXPECT_EQ(a.discoverer_candidates.value_or(""), "D90 (92%)");
    // with a hint word it is
    a = station_code_assignment_for_record(record("Foo Bar Quux Survey", "qqq ppp ooo nnn mmm lll"), e, index);
    EXPECT_EQ(a.code, "D90");
    EXPECT_EQ(a.source, "Entdecker-Kandidat");
    EXPECT_EQ(a.score, 100);
    EXPECT_EQ(a.discoverer_candidates.value_or(""), "D90 (100%)");
}

TEST_F(CurationCodes, TrafficLight) {
    struct Case {
        std::string code, source;
        int score;
        std::string status, css;
    };
    // A missing or "Unknown" code is red whatever the source and score. The other rows pin the
    // limits: 90 is green, 89 and 80 are yellow, 79 is red. "Handarbeit" shows that a source
    // without a rule of its own is judged by its score.
    const std::vector<Case> cases = {
        {"Unknown", "Unbekannt", 0, "Rot", "bad"},
        {"", "Override: Station", 100, "Rot", "bad"},
        {"G96", "Override: Entdecker", 100, "Gruen", "ok"},
        {"K01", "Stationsname exakt", 100, "Gruen", "ok"},
        {"X01", "Stationsname-Kandidat", 90, "Gruen", "ok"},
        {"X01", "Stationsname-Kandidat", 89, "Gelb", "warn"},
        {"X01", "Entdecker-Kandidat", 80, "Gelb", "warn"},
        {"X01", "Handarbeit", 85, "Gelb", "warn"},
        {"X01", "Handarbeit", 79, "Rot", "bad"},
        {"X01", "Handarbeit", 95, "Gruen", "ok"},
    };
    for (const auto& c : cases) {
        auto t = station_code_traffic_light(c.code, c.source, c.score);
        EXPECT_EQ(t.status, c.status) << c.source << " " << c.score;
        EXPECT_EQ(t.css_class, c.css) << c.source << " " << c.score;
    }
}

TEST_F(CurationCodes, BareCodeAndAssignmentAgree) {
    dir.write_stations({{"G96", "Mt. Lemmon Survey"}, {"K01", "Kleinfeld"}, {"691", "Steward Observatory, Kitt Peak-Spacewatch"},
                        {"704", "Lincoln Laboratory ETS, New Mexico"}});
    const std::vector<std::pair<std::string, std::string>> recs = {
        {"Spacewatch", "Kitt Peak"}, {"LINEAR", "Socorro"}, {"A. Muster", "Kleinfeld Obs."},
        {"", ""},                    {"Mt. Lemmon Survey", ""}, {"Kitt Peak", "Lincoln Lab ETS"},
        {"B. Beispiel", "Nowhere"},  {"", "Steward Observatory"},
    };
    auto e = station_code_entries();
    auto index = station_code_token_index(e);
    std::vector<std::string> first;
    // One function returns the bare code, the other the code with its source, score and
    // candidates. They must agree no matter which of them runs first on empty caches, so the codes
    // are collected here and compared after the caches are cleared.
    for (const auto& [d, s] : recs) first.push_back(station_code_for_record(record(d, s), &e, &index));
    clear_derived_caches();  // now the assignment is computed first
    for (size_t i = 0; i < recs.size(); ++i) {
        auto a = station_code_assignment_for_record(record(recs[i].first, recs[i].second), e, index);
        EXPECT_EQ(a.code, first[i]) << recs[i].first << " / " << recs[i].second;
        EXPECT_EQ(station_code_for_record(record(recs[i].first, recs[i].second), &e, &index), a.code);
        EXPECT_EQ(station_code_for_record(record(recs[i].first, recs[i].second), &e, nullptr), a.code);
    }
    EXPECT_EQ(first[0], "691");  // discoverer hint "spacewatch"
    EXPECT_EQ(first[3], "Unknown");
    EXPECT_EQ(first[4], "G96");
}

TEST_F(CurationCodes, CandidateCacheByVariantKey) {
    auto e = entries({{"G96", "Mount Lemmon Survey"}});
    auto index = station_code_token_index(e);
    // Both spellings reduce to one variant key, so the second call returns the very object stored
    // by the first. Equal content would not prove that, which is why the pointers are compared.
    auto a = cached_station_code_candidates_for_text("Mt. Lemmon", e, &index);
    auto b = cached_station_code_candidates_for_text("MOUNT  lemmon", e, &index);
    EXPECT_EQ(a.get(), b.get());
    ASSERT_EQ(a->size(), 1u);
    EXPECT_EQ((*a)[0].score, 92);
    EXPECT_TRUE(cached_station_code_candidates_for_text("", e, &index)->empty());
    EXPECT_TRUE(cached_station_code_candidates_for_text("(x)", e, &index)->empty());
    clear_derived_caches();
    // The variable a still owns the old list, so its address cannot be reused, and a different
    // pointer proves that the list was computed again.
    EXPECT_NE(cached_station_code_candidates_for_text("Mt. Lemmon", e, &index).get(), a.get());
}

TEST_F(CurationCodes, OverridesSavedWhileReadersWork) {
    dir.store_catalogue({{"Zeta", "X1", 2}, {"Zeta", "X2", 1}});
    dir.write_stations({{"G96", "Mt. Lemmon Survey"}});
    NameVariantOverrides base = *load_name_variant_overrides();
    StationCodeOverrides codes_base = *load_station_code_overrides();
    // A state maps the four aliases to one target, Alpha for odd n and Beta for even n, so a
    // reader that sees both at once has caught a half-applied save. Starting from a copy of the
    // loaded overrides keeps the default entries.
    auto state = [&](int n) {
        NameVariantOverrides o = base;
        std::string target = n % 2 ? "Alpha" : "Beta";
        for (const char* alias : {"X1", "X2", "X3", "X4"}) o["Discoverer"][alias] = target;
        return o;
    };
    auto code_state = [&](int n) {
        StationCodeOverrides o = codes_base;
        std::string code = n % 2 ? "AAA" : "BBB";
        for (const char* alias : {"Foo Survey", "Bar Survey", "Baz Survey"}) o[alias] = code;
        return o;
    };
    // One full state is saved before the threads start; otherwise an early reader would find X1 to
    // X4 unmapped and count an error.
    save_name_variant_overrides(state(1));
    save_station_code_overrides(code_state(1));
    auto e = station_code_entries();
    auto index = station_code_token_index(e);

    std::atomic<bool> stop{false};
    std::atomic<long> reads{0}, bad{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        // The loop variable t has to be copied, since it changes while the threads run. The
        // references stay valid because the readers are joined before the test returns.
        readers.emplace_back([&, t] {
            while (!stop.load()) {
                if (t % 2 == 0) {
                    // Four aliases of one target must merge into a single credit with a total
                    // share of 1. With X1 on Alpha and X2 on Beta there would be two credits. The
                    // tolerance allows for floating-point rounding.
                    auto credits = discoverer_credits("X1, X2, X3, X4");
                    if (credits.size() != 1 || std::abs(credits[0].second - 1.0) > 1e-9 ||
                        (credits[0].first != "Alpha" && credits[0].first != "Beta"))
                        ++bad;
                    std::string c = canonical_value("Discoverer", "X3");
                    if (c != "Alpha" && c != "Beta") ++bad;
                } else {
                    if (station_code_for_record(record("Mt. Lemmon Survey", "Zeta"), &e, &index) != "G96") ++bad;
                    // One snapshot serves the three lookups, so they must show one common code.
                    // "-" marks a missing key, which is an error as well.
                    auto keys = station_code_override_key_map();
                    std::set<std::string> seen;
                    for (const char* k : {"foo survey", "bar survey", "baz survey"}) {
                        auto it = keys->find(k);
                        seen.insert(it == keys->end() ? "-" : it->second);
                    }
                    if (seen.size() != 1 || seen.count("-")) ++bad;
                    // This lookup may follow a newer save than the snapshot above, so either code
                    // is accepted here.
                    std::string code = station_code_for_record(record("Foo Survey", ""), &e, &index);
                    if (code != "AAA" && code != "BBB") ++bad;
                }
                ++reads;
            }
        });
    }
    // The last round has i = 59, which is odd, so Alpha is the final target checked at the end.
    for (int i = 0; i < 60; ++i) {
        save_name_variant_overrides(state(i));
        save_station_code_overrides(code_state(i));
    }
    stop = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(canonical_value("Discoverer", "X1"), "Alpha");  // the last state saved
}

class CurationReport : public ::testing::Test {
protected:
    DataDir dir;
};

TEST_F(CurationReport, FilesRowsAndProgress) {
    dir.write_stations({{"G96", "Mt. Lemmon Survey"}, {"K01", "Kleinfeld"}});
    // The fields are station, discoverer and number of records. Five different pairs make five
    // report rows; "Kleinfeld" has two discoverers and keeps two rows.
    dir.store_catalogue({
        {"Mt. Lemmon Survey", "Mt. Lemmon Survey", 12},
        {"Kleinfeld", "A. Muster, B. \"Q\" Beispiel", 2},
        {"Nowhere Hill", "C. Dritter", 2},
        {"Kleinfeld", "D. Vierter", 10},
        {"Lemmon", "E. Fuenfter", 1},
    });
    // Five pairs do not reach the reporting interval of 500, so the one call expected is the final
    // {5, 5}.
    std::vector<std::pair<long long, long long>> calls;
    auto paths_out = export_station_code_assignment_report([&](const ProgressEvent& e) {
        if (e.step == ProgressStep::station_code_report) calls.emplace_back(e.done, e.total);
    });
    EXPECT_EQ(paths_out.csv, paths().data_dir / "corvane_station_code_assignments.csv");
    EXPECT_EQ(paths_out.html, paths().data_dir / "corvane_station_code_assignments.html");
    EXPECT_EQ(calls, (std::vector<std::pair<long long, long long>>{{5, 5}}));

    auto rows = paths_out.rows;
    // Asserted because the rows are indexed below. They are sorted by count, highest first: 12,
    // 10, 2, 2, 1.
    ASSERT_EQ(rows->size(), 5u);
    const auto& r0 = (*rows)[0];
    EXPECT_EQ(r0.count, 12);
    EXPECT_EQ(r0.station_code, "G96");
    EXPECT_EQ(r0.source, "Override: Entdecker");
    EXPECT_EQ(r0.status, "Gruen");
    EXPECT_EQ(r0.status_class, "ok");
    EXPECT_EQ(r0.example_number, "1");
    EXPECT_EQ(r0.example_line, 1);
    EXPECT_EQ(r0.example_page, "NumberedMPs1.html");
    EXPECT_EQ((*rows)[1].count, 10);
    EXPECT_EQ((*rows)[1].source, "Stationsname exakt");
    // equal counts: by code, "K01" before "Unknown"
    EXPECT_EQ((*rows)[2].station_code, "K01");
    EXPECT_EQ((*rows)[3].station_code, "Unknown");
    EXPECT_EQ((*rows)[3].status, "Rot");
    EXPECT_EQ((*rows)[4].source, "Stationsname-Kandidat");  // "Lemmon" is contained: 92
    EXPECT_EQ((*rows)[4].score_percent, 92);
    EXPECT_EQ((*rows)[4].status, "Gruen");

    std::string csv = slurp(paths_out.csv);
    EXPECT_TRUE(csv.starts_with("Status,StationCode,Source,ScorePercent,Count,StationName,Discoverer,SourceText,"
                                "ExampleNumber,ExamplePage,ExampleLine,DiscovererCandidates,StationCandidates\r\n"));
    EXPECT_NE(csv.find("Gruen,G96,Override: Entdecker,100,12,Mt. Lemmon Survey,Mt. Lemmon Survey,"
                       "Mt. Lemmon Survey,1,NumberedMPs1.html,1,,\r\n"),
              std::string::npos)
        << csv;
    // The discoverer contains commas and quotes, so the field is quoted and its inner quotes are
    // doubled.
    EXPECT_NE(csv.find("\"A. Muster, B. \"\"Q\"\" Beispiel\""), std::string::npos) << csv;
    // One header and five rows. The next check rules out blank lines, since an empty line after
    // \r\n would produce \n\r.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 6);
    EXPECT_EQ(csv.find("\n\r"), std::string::npos);

    std::string html = slurp(paths_out.html);
    EXPECT_NE(html.find("<html lang=\"de\">"), std::string::npos);
    EXPECT_NE(html.find("<title>Corvane Suche - Stationscode-Zuordnungsbericht</title>"), std::string::npos);
    EXPECT_NE(html.find(" - 5 eindeutige Zuordnungen. Scorewerte sind Prozentwerte.</p>"), std::string::npos);
    EXPECT_NE(html.find("A. Muster, B. &quot;Q&quot; Beispiel"), std::string::npos);
    EXPECT_NE(html.find("<table id=\"report\">"), std::string::npos);
}

TEST_F(CurationReport, EmptyDatabase) {
    dir.store_catalogue({});
    EXPECT_TRUE(export_station_code_assignment_report().rows->empty());
    std::string csv = slurp(station_code_report_csv_path());
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1);
    EXPECT_NE(slurp(station_code_report_html_path()).find(" - 0 eindeutige Zuordnungen."), std::string::npos);
}

TEST_F(CurationReport, SortsNumericallyOnCountInChromium) {
    if (testsupport::chromium_path().empty()) GTEST_SKIP() << "chromium not installed";
    // The counts differ in their number of digits, which separates the two possible orders: sorted
    // as text they would be 10, 100, 2, 9, sorted as numbers 2, 9, 10, 100.
    dir.store_catalogue({
        {"Alpha", "P. One", 2},
        {"Beta", "P. Two", 10},
        {"Gamma", "P. Three", 100},
        {"Delta", "P. Four", 9},
    });
    auto out = export_station_code_assignment_report();
    // Runs inside the page: it finds the "Count" column by its heading, so the column's position
    // does not matter, clicks it twice and reads the cells after each click. The test gets back
    // just the dumped DOM, so both orders are written into a new element, joined by "|".
    const std::string probe = R"(
      var ths = document.querySelectorAll("#report thead th");
      var col = -1;
      ths.forEach(function (th, i) { if (th.textContent.trim() === "Count") col = i; });
      function order() {
        return Array.prototype.map.call(document.querySelectorAll("#report tbody tr"),
          function (r) { return r.cells[col].textContent.trim(); }).join(",");
      }
      ths[col].click();
      var first = order();
      ths[col].click();
      var second = order();
      var p = document.createElement("pre");
      p.id = "probe";
      p.textContent = first + "|" + second;
      document.body.appendChild(p);
    )";
    auto result = testsupport::dump_dom_with_script(out.html, probe);
    ASSERT_TRUE(result.ok) << result.error;
    auto at = result.dom.find("<pre id=\"probe\">");
    ASSERT_NE(at, std::string::npos) << result.dom.substr(0, 2000);
    auto end = result.dom.find("</pre>", at);
    // 16 is the length of the opening tag searched for above, so the slice begins right behind it.
    std::string text = result.dom.substr(at + 16, end - at - 16);
    EXPECT_EQ(text, "2,9,10,100|100,10,9,2");
}

TEST_F(CurationReport, ProgressEveryFiveHundredPairsAndAfterTheLast) {
    // 1001 distinct stations with one discoverer give 1001 pairs: two full blocks of 500 and one
    // left over. The final call must come although 1001 is no multiple of 500, or a progress
    // display would stop at 1000.
    std::vector<Line> lines;
    for (int i = 0; i < 1001; ++i) lines.push_back({"Site " + std::to_string(i), "P. Person", 1});
    dir.store_catalogue(lines, 5000);
    std::vector<std::pair<long long, long long>> calls;
    const auto report = export_station_code_assignment_report([&](const ProgressEvent& e) {
        if (e.step == ProgressStep::station_code_report) calls.emplace_back(e.done, e.total);
    });
    EXPECT_EQ(calls, (std::vector<std::pair<long long, long long>>{{500, 1001}, {1000, 1001}, {1001, 1001}}));
    EXPECT_EQ(report.rows->size(), 1001u);
}

// The last rule before "Unknown": station texts that share no word with the list's
// names, against the real list of observatory codes.
TEST_F(CurationCodes, SimilarStationNamesAgainstTheRealList) {
    std::vector<std::pair<std::string, std::string>> all, ground;
    for (const auto& row : corvane::testsupport::read_station_rows(corvane::testsupport::real_station_list_path())) {
        all.emplace_back(row.code, row.name);
        if (row.name.find("Space Telescope") == std::string::npos) ground.emplace_back(row.code, row.name);
    }
    // With a short or empty list the cases that expect no match would pass without proving
    // anything.
    ASSERT_GT(all.size(), 2000u);
    dir.write_stations(all);
    auto e = station_code_entries();
    auto index = station_code_token_index(e);

    // An empty code means that the assigned code is not compared with a fixed value; the
    // similar-name rule must still find nothing for that text.
    struct Case {
        const char* station;
        const char* code;
        int score;  // 0: the rule finds nothing
    };
    const Case cases[] = {
        {"Mauna Kea", "568", 89},           // "Maunakea": blanks removed, no edit
        {"Nauchnij", "095", 81},            // "Crimea-Nauchnyi", older transliteration: two edits
        {"Simeis", "094", 85},              // "Crimea-Simeiz": one edit in six letters
        {"Klarstar Observatory", "Unknown", 0},   // "Flarestar Observatory": another start
        {"Lyrnestar", "Unknown", 0},              // "Lone Star Observatory"
        {"Naren Observatory", "Unknown", 0},      // the shared "observatory" counts for nothing
        {"Gracen", "Unknown", 0},                 // "Grace" is a word inside "Nancy Grace Roman ...", no part
        {"Kea", "", 0},                           // three letters against long names
        {"Bux", "", 0},
        {"Trarcul Observatory", "Unknown", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.station);
        StationCodeAssignment a = station_code_assignment_for_texts("", c.station, e, index);
        if (*c.code) {
            EXPECT_EQ(a.code, c.code);
        }
        EXPECT_EQ(station_code_for_texts("", c.station, e, index), a.code);
        if (c.score) {
            EXPECT_EQ(a.source, "Stationsname aehnlich");
            EXPECT_EQ(a.score, c.score);
            EXPECT_EQ(a.text, c.station);
            // The rule reports a single candidate, for example "568 (89%)". The scores in the
            // table run from 81 to 89, between the limits of 80 and 90, so the light is yellow.
            EXPECT_EQ(a.station_candidates, std::string(c.code) + " (" + std::to_string(c.score) + "%)");
            EXPECT_EQ(station_code_traffic_light(a.code, a.source, a.score).status, "Gelb");
        } else {
            EXPECT_TRUE(similar_station_name_candidates(c.station, e, &index).empty());
            EXPECT_NE(a.source, "Stationsname aehnlich");
        }
    }

    // Earlier rules keep their codes: the exact name, a candidate of 80 or more, an override.
    EXPECT_EQ(station_code_assignment_for_texts("", "Maunakea", e, index).source, "Stationsname exakt");
    EXPECT_EQ(station_code_assignment_for_texts("", "Crimea-Nauchnyi", e, index).source, "Stationsname exakt");
    EXPECT_EQ(station_code_assignment_for_texts("", "Crimea-Nauchnij", e, index).code, "094");  // the name lookup's "Crimea"
    // The entry is added to a copy of the current overrides, so the saved set still contains the
    // earlier ones. L51 must then beat 095, which the similar-name rule gave above.
    StationCodeOverrides overrides = *load_station_code_overrides();
    overrides["Nauchnij"] = "L51";
    save_station_code_overrides(overrides);
    StationCodeAssignment overridden = station_code_assignment_for_texts("", "Nauchnij", e, index);
    EXPECT_EQ(overridden.code, "L51");
    EXPECT_EQ(overridden.source, "Override: Station");

    // A space telescope against ground stations only stays unknown.
    dir.write_stations(ground);
    // Remembered results belong to the full list. They are dropped, and entries and index are
    // built again, so that a space telescope matched earlier cannot answer for the shorter list.
    clear_derived_caches();
    auto ground_entries = station_code_entries();
    auto ground_index = station_code_token_index(ground_entries);
    for (const char* text : {"Spitzer Space Telescope", "Hubble Space Telescope", "James Webb Space Telescope"})
        EXPECT_EQ(station_code_for_texts("", text, ground_entries, ground_index), "Unknown") << text;

    // Without an index the same entry; the result is remembered by variant key.
    EXPECT_EQ(scored(similar_station_name_candidates("Mauna  Kea", ground_entries)),
              scored(similar_station_name_candidates("mauna kea", ground_entries, &ground_index)));
}
