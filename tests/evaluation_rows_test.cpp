// Evaluation rows, output rows and file status, the data-status snapshot, the create-all
// run and the all-evaluations page (in headless Chromium when it is installed).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "corvane_core/json_io.h"
#include "corvane_core/paths.h"
#include "corvane_gui/curation/curation.h"
#include "corvane_gui/curation/quality.h"
#include "corvane_gui/evaluation/all_evaluations.h"
#include "corvane_gui/evaluation/evaluation_rows.h"
#include "evaluation_fixture.h"
#include "support/browser.h"

namespace fs = std::filesystem;
using namespace corvane;
using namespace evaluation_fixture;

namespace {

// Checks how evaluation rows, file states and the combined report page are built, mostly by
// comparing exact rows and texts. Tests that touch files create a DataDir first, since the path
// functions then point into it and what they store lands there. The spellings and counts of the
// small catalogue return in the expected variant rows further down, so a change to its lines has
// to be carried through. Progress events are recorded by a ProgressLog passed as the callback. The
// last test needs a browser for its final part and ends as skipped without one.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Joins the four parts of a row so that one comparison covers them; an empty detail leaves the
// closing separator, as in "Titel | L100 | 100 | ".
std::string text_of(const EvaluationRow& r) { return r.category + " | " + r.item + " | " + row_value_text(r) + " | " + r.detail; }

// Five lines on two pages. Objects 2 and 1001 have the station Mount Lemmon and object 1 has Mt.
// Lemmon, which gives the variant group with 2 + 1 = 3 that later tests expect.
void store_small_catalogue(DataDir& data) {
    data.write_stations({{"G96", "Mount Lemmon Survey"}, {"K01", "Kleinfeld"}});
    store_pages({{"NumberedMPs000001.html",
                  {line(1, "Mt. Lemmon", "A. Muster"), line(2, "Mount Lemmon", "A. Muster"),
                   line(3, "Kleinfeld", "B. Beispiel"), line(4, "Kleinfeld", "b. beispiel")}},
                 {"NumberedMPs001001.html", {line(1001, "Mount Lemmon", "Mt. Lemmon Survey")}}});
}

using F = DataStatusField;

// Finds the first entry of the field; the address tells apart the failed_page entries, of which
// there is one per failed page. When nothing matches, ADD_FAILURE marks the test as failed but
// does not stop it, so a static blank entry is returned to keep the reference valid. Otherwise the
// reference points into status, which must live as long as the result is used.
const DataStatusEntry& entry_of(const DataStatus& status, F field, const std::string& url = {}) {
    for (const DataStatusEntry& e : status)
        if (e.field == field && (url.empty() || (e.failure && e.failure->url == url))) return e;
    ADD_FAILURE() << "no field " << static_cast<int>(field) << " " << url;
    static const DataStatusEntry none{F::generated_at, {}, {}, {}, {}};
    return none;
}
std::string value_of(const DataStatus& status, F field) { return entry_of(status, field).value; }

}  // namespace

TEST(EvaluationRows, ChartRowsFollowTheCounterOrderAndTheLimit) {
    CounterItems data;
    // The counts rise with the label number, so the largest entry goes in as the last of the
    // hundred and has to come out first.
    for (int i = 1; i <= 100; ++i) data.emplace_back("L" + std::to_string(i), i);
    data.emplace_back("zero", 0.0);
    EvaluationRows rows = rows_from_chart("Titel", data);
    // 101 entries go in and 80 come out, the limit when the caller gives none.
    ASSERT_EQ(rows.size(), 80u);
    EXPECT_EQ(text_of(rows[0]), "Titel | L100 | 100 | ");
    EXPECT_EQ(rows_from_chart("Titel", data, 5).size(), 5u);

    // Counts given as text: "0", "x" and the empty text give no row, which leaves c and E. In
    // plain byte order E would come before c.
    EvaluationRows from_text = rows_from_chart("T", std::vector<std::pair<std::string, std::string>>{
                                                        {"a", "0"}, {"b", "x"}, {"c", "2.5"}, {"d", ""}, {"E", "2.5"}});
    ASSERT_EQ(from_text.size(), 2u);
    EXPECT_EQ(text_of(from_text[0]), "T | c | 2.5 | ");  // equal values by case-folded label
    EXPECT_EQ(text_of(from_text[1]), "T | E | 2.5 | ");
}

TEST(EvaluationRows, SearchResultRowsEndWithTheThreeSearchRows) {
    SearchResult empty;
    empty.term = "Nobody";
    empty.pages_examined = 3;
    // With empty statistics the search rows alone remain, and a count of zero still gets its row.
    EvaluationRows rows = rows_from_search_result(empty);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(text_of(rows[0]), "Suche | Untersuchte Seiten | 3 | ");
    EXPECT_EQ(text_of(rows[1]), "Suche | Treffer | 0 | ");
    EXPECT_EQ(text_of(rows[2]), "Suche | Verschiedene Asteroiden | 0 | ");

    SearchResult r;
    r.term = "Muster";
    // The Treffer row counts the hits, while the number of asteroids is a field of its own; 3 and
    // 2 keep the two apart.
    r.hits.resize(3);
    r.asteroid_count = 2;
    r.stats.hit_types = {{"Entdecker", 3}};
    r.stats.named_unnamed = {{"Unbenannt", 2}, {"Benannt", 1}};
    r.stats.station_names = {{"Kleinfeld", 3}};
    // Entered with the smaller count first; the expected rows put 2001 with 2 before 1998 with 1.
    r.stats.discovery_years = {{"1998", 1}, {"2001", 2}};
    std::vector<std::string> texts;
    for (const auto& row : rows_from_search_result(r)) texts.push_back(text_of(row));
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "Trefferart: Muster | Entdecker | 3 | ", "Benannt/Unbenannt: Muster | Unbenannt | 2 | ",
                         "Benannt/Unbenannt: Muster | Benannt | 1 | ", "Stationsname: Muster | Kleinfeld | 3 | ",
                         "Entdeckungsjahr: Muster | 2001 | 2 | ", "Entdeckungsjahr: Muster | 1998 | 1 | ",
                         "Suche | Untersuchte Seiten | 0 | ", "Suche | Treffer | 3 | ",
                         "Suche | Verschiedene Asteroiden | 2 | "}));
}

TEST(EvaluationRows, VariantGroupAndCandidateRows) {
    // 120 + 7 = 127 is the group's total, and the spellings with their counts become the detail.
    // Of 200 equal groups 160 are kept.
    std::vector<VariantGroup> groups(200, VariantGroup{"Stationsname", "mount lemmon", {{"Mount Lemmon", 120}, {"Mt. Lemmon", 7}}, 127});
    EvaluationRows rows = rows_from_variant_groups(groups);
    ASSERT_EQ(rows.size(), 160u);
    EXPECT_EQ(text_of(rows[0]), "Stationsname | mount lemmon | 127 | Mount Lemmon: 120, Mt. Lemmon: 7");

    CodeCandidateRow c;
    c.discoverer = "Mt. Lemmon Survey";
    c.station = "";
    c.discoverer_codes = "G96 (100%)";
    // The count does not appear in the row: the value column shows the discoverer's codes instead.
    // An empty station still leaves its label in the detail.
    c.count = 4;
    EvaluationRows candidates = rows_from_code_candidates(std::vector<CodeCandidateRow>(250, c));
    ASSERT_EQ(candidates.size(), 200u);
    EXPECT_EQ(text_of(candidates[0]), "Stationscode-Kandidaten | Mt. Lemmon Survey | G96 (100%) | Station: ; aus Station: ");
}

TEST(EvaluationRows, TrafficLightsAndPhaseArithmetic) {
    EXPECT_EQ(traffic_light(true), Light::green);
    EXPECT_EQ(traffic_light(false), Light::red);
    EXPECT_EQ(traffic_light(std::nullopt), Light::yellow);

    struct Case {
        long long start, span, done, total, expected;
    };
    // The expected value is the start plus the rounded share span * done / total. The share is
    // rounded before the start is added: 45 + 12.5 gives 45 + 12 = 57, where rounding the sum 57.5
    // to the even neighbour would give 58. The share stays between nothing and the whole span, so
    // 9 of 4 gives 70 + 30 = 100 and -3 of 4 gives 0.
    for (const Case& c : std::vector<Case>{{0, 45, 1, 2, 22},      // 22.5: halves go to the even neighbour
                                           {45, 25, 1, 2, 57},     // 12.5 -> 12
                                           {70, 30, 1, 4, 78},     // 7.5 -> 8
                                           {70, 30, 3, 4, 92},     // 22.5 -> 22
                                           {0, 45, 2, 3, 30},
                                           {70, 30, 9, 4, 100},    // clamped
                                           {0, 45, -3, 4, 0},
                                           {45, 25, 0, 0, 45},     // no total: the start
                                           {70, 30, 5, 0, 70}})
        EXPECT_EQ(phase_progress(c.start, c.span, c.done, c.total), c.expected)
            << c.start << "+" << c.span << " " << c.done << "/" << c.total;
}

TEST(EvaluationRows, FileStatusShowsTimeSizeAndHash) {
    DataDir data;
    fs::path f = data.path() / "f.txt";
    EXPECT_EQ(file_status(f), "fehlt");
    std::ofstream(f) << "abc";
    // The hash part is the first 16 hex digits of the SHA-256 of abc. The time varies from run to
    // run and is checked by its shape alone.
    EXPECT_TRUE(std::regex_match(file_status(f),
                                 std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}, 3 Bytes, sha256 ba7816bf8f01cfea)")))
        << file_status(f);
    // Root can read a file whatever its mode bits say, so the unreadable case is tested only as
    // another user.
    if (::geteuid() != 0) {
        ::chmod(f.c_str(), 0);
        // regex_match has to cover the whole text, so nothing may follow "sha256 ": the size is
        // still known, but the hash stays empty.
        EXPECT_TRUE(std::regex_match(file_status(f), std::regex(R"(.*, 3 Bytes, sha256 )"))) << file_status(f);
        ::chmod(f.c_str(), 0644);
    }
}

TEST(EvaluationRows, OutputFilesWithTheirKindsAndStatuses) {
    DataDir data;
    std::ofstream(clean_export_csv_path()) << "x";
    const std::vector<OutputFile> files = output_files();
    const std::vector<std::pair<RowKind, std::string>> expected{
        {RowKind::search_report, "HTML-Bericht Vardek"},
        {RowKind::all_evaluations, "Alle Auswertungen"},
        {RowKind::clean_csv, "Bereinigte CSV"},
        {RowKind::clean_json, "Bereinigte JSON"},
        {RowKind::problem_stations, "Problematische Stationen"},
        {RowKind::station_code_html, "Stationscode-Bericht HTML"},
        {RowKind::station_code_csv, "Stationscode-Bericht CSV"},
        {RowKind::video_gallery, "Video-Webseite"},
        {RowKind::changes_html, "Aenderungen HTML"}};
    ASSERT_EQ(files.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(files[i].kind, expected[i].first) << expected[i].second;
        EXPECT_EQ(files[i].item, expected[i].second);
        if (files[i].kind == RowKind::clean_csv) {
            ASSERT_TRUE(files[i].status);
            EXPECT_NE(files[i].status->find(" Bytes, sha256 "), std::string::npos);
        } else {
            // A missing output has an unset status here, not the text fehlt that file_status
            // gives.
            EXPECT_FALSE(files[i].status) << expected[i].second;  // missing
        }
    }
    EXPECT_EQ(files[0].path, data.path() / "vardek_hits.html");
    EXPECT_EQ(files[1].path, all_evaluations_report_path());
    EXPECT_EQ(files[1].path, data.path() / "corvane_all_evaluations.html");
    EXPECT_EQ(files[5].path, data.path() / "corvane_station_code_assignments.html");
    EXPECT_EQ(files[7].path, data.path() / "videos" / "video_gallery.html");
    EXPECT_EQ(files[8].path, data.path() / "corvane_changes.html");
}

// The report row names the last search's term and points at that search's report.
TEST(EvaluationRows, SearchReportRowNamesTheSearchedTerm) {
    DataDir data;
    // The four cases in turn: nothing searched gives the default term; a term without a path gets
    // a file name made from its lower-case form; a given path is taken as it is; a path without a
    // term is a search by filters alone.
    const struct {
        SearchReport search;
        std::string item;
        std::filesystem::path path;
    } cases[] = {
        {{}, "HTML-Bericht Vardek", data.path() / "vardek_hits.html"},
        {{"Reinmuth", {}}, "HTML-Bericht Reinmuth", data.path() / "reinmuth_hits.html"},
        {{"Wolf", data.path() / "wolf+c024_hits.html"}, "HTML-Bericht Wolf", data.path() / "wolf+c024_hits.html"},
        {{"", data.path() / "filtered_hits.html"}, "HTML-Bericht (nur Filter)", data.path() / "filtered_hits.html"},
    };
    for (const auto& c : cases) {
        const std::vector<OutputFile> files = output_files(nullptr, c.search);
        ASSERT_FALSE(files.empty());
        EXPECT_EQ(files[0].kind, RowKind::search_report);
        EXPECT_EQ(files[0].item, c.item);
        EXPECT_EQ(files[0].path, c.path) << c.item;
    }
}

TEST(DataStatus, BeforeAnyDownloadRedMissingAndZero) {
    DataDir data;
    DataStatus status = data_status_snapshot();
    std::vector<F> fields;
    for (const auto& e : status) fields.push_back(e.field);
    EXPECT_EQ(fields, (std::vector<F>{F::generated_at, F::light_page_cache, F::light_stats_cache,
                                      F::light_station_cache, F::program_website, F::start_page, F::links_file,
                                      F::index_file, F::search_database, F::listed_pages, F::readable_pages,
                                      F::unreadable_pages, F::failed_page_count, F::station_file,
                                      F::name_overrides_file, F::name_undo_file, F::code_overrides_file,
                                      F::name_alias_count, F::code_alias_count, F::stats_cache_file,
                                      F::stats_cache_created, F::stats_cache_fingerprint, F::stats_cache_matches,
                                      F::index_entries}));
    for (F light : {F::light_page_cache, F::light_stats_cache, F::light_station_cache})
        EXPECT_EQ(entry_of(status, light).light, Light::red) << static_cast<int>(light);
    for (F file : {F::links_file, F::index_file, F::search_database, F::station_file, F::name_undo_file,
                   F::stats_cache_file}) {
        EXPECT_EQ(value_of(status, file), "fehlt") << static_cast<int>(file);
        EXPECT_TRUE(entry_of(status, file).missing) << static_cast<int>(file);
    }
    for (F count : {F::listed_pages, F::readable_pages, F::unreadable_pages, F::failed_page_count, F::index_entries})
        EXPECT_EQ(value_of(status, count), "0") << static_cast<int>(count);
    // The loaders created the override files with their defaults.
    EXPECT_NE(value_of(status, F::name_overrides_file), "fehlt");
    EXPECT_FALSE(entry_of(status, F::name_overrides_file).missing);
    // These counts are the defaults; the 3 expected in the next test is the 2 here plus one saved
    // alias.
    EXPECT_EQ(value_of(status, F::name_alias_count), "2");
    EXPECT_EQ(value_of(status, F::code_alias_count), "12");
    EXPECT_EQ(entry_of(status, F::stats_cache_matches).yes, false);
    EXPECT_EQ(value_of(status, F::stats_cache_created), "");
    // The fingerprint shown is that of the present state, so it is there even when no cache file
    // exists.
    EXPECT_EQ(value_of(status, F::stats_cache_fingerprint), global_stats_fingerprint());
}

TEST(DataStatus, StatisticsCacheMatchesUntilAnOverrideIsSaved) {
    DataDir data;
    store_small_catalogue(data);
    // Stores the first page anew and replaces the list of links: NumberedMPs001001.html drops out
    // of the list, and NumberedMPs009001.html is listed without a copy.
    store_pages({{"NumberedMPs000001.html", {line(1, "Kleinfeld", "A. Muster")}}}, {"NumberedMPs009001.html"});
    EXPECT_EQ(entry_of(data_status_snapshot(), F::light_page_cache).light, Light::red);  // one listed page has no copy
    EXPECT_EQ(value_of(data_status_snapshot(), F::unreadable_pages), "1");
    store_pages({{"NumberedMPs000001.html", {line(1, "Kleinfeld", "A. Muster")}}});
    // Writes the statistics cache from the pages as they now stand. It comes after the last
    // store_pages, because the match is judged against the current state.
    aggregate_cached_statistics();
    DataStatus ready = data_status_snapshot();
    EXPECT_EQ(entry_of(ready, F::light_page_cache).light, Light::green);
    EXPECT_EQ(entry_of(ready, F::light_stats_cache).light, Light::green);
    EXPECT_EQ(entry_of(ready, F::light_station_cache).light, Light::green);
    EXPECT_EQ(entry_of(ready, F::stats_cache_matches).yes, true);
    EXPECT_EQ(value_of(ready, F::stats_cache_created),
              safe_read_json(global_stats_cache_path(), json())["created_at"].get<std::string>());
    EXPECT_EQ(value_of(ready, F::readable_pages), "1");
    EXPECT_EQ(value_of(ready, F::index_entries), "2");  // pages stay in the index when no longer listed

    // The overrides are copied, changed and saved; the cached statistics then no longer match,
    // although no page has changed.
    NameVariantOverrides o = *load_name_variant_overrides();
    o["Discoverer"]["A. Muster"] = "Anna Muster";
    save_name_variant_overrides(o);
    EXPECT_EQ(entry_of(data_status_snapshot(), F::stats_cache_matches).yes, false);
    EXPECT_EQ(value_of(data_status_snapshot(), F::name_alias_count), "3");
}

// The pages kept as failed (beside the page index) show in the data status and after the
// output rows, each with its own error and time.
TEST(DataStatus, FailedPagesShowWithTheirOwnErrors) {
    DataDir data;
    const std::string a = "http://127.0.0.1:9/iau/lists/NumberedMPs000001.html",
                      b = "http://127.0.0.1:9/iau/lists/NumberedMPs001001.html";
    // The failures file is an object keyed by page address. The two entries differ in error, time
    // and kind, so a mix-up between them would show.
    write_json(paths().cache_dir / PAGE_FAILURES_FILE,
               json{{b, {{"url", b}, {"failed_at", "2026-12-21T06:00:00+00:00"}, {"error", "HTTP 500"}, {"kind", "check"}}},
                    {a, {{"url", a}, {"failed_at", "2026-12-21T05:00:00+00:00"}, {"error", "Verbindungsfehler"},
                         {"kind", "download"}}}});
    const DataStatus status = data_status_snapshot();
    EXPECT_EQ(value_of(status, F::failed_page_count), "2");
    EXPECT_EQ(entry_of(status, F::failed_page, a).value, "Verbindungsfehler");
    EXPECT_EQ(entry_of(status, F::failed_page, b).value, "HTTP 500");
    // The failure itself, for the window to word.
    const DataStatusEntry& failed = entry_of(status, F::failed_page, b);
    ASSERT_TRUE(failed.failure);
    EXPECT_EQ(failed.failure->kind, "check");
    EXPECT_EQ(failed.failure->failed_at, "2026-12-21T06:00:00+00:00");
}

TEST(CreateAll, ProgressRisesToExactlyOneHundred) {
    DataDir data;
    store_small_catalogue(data);
    ProgressLog log;
    EvaluationRows rows = build_all_evaluation_rows(log.callback());
    ASSERT_GE(log.reports.size(), 4u);
    EXPECT_EQ(log.reports.front().step, ProgressStep::evaluation_run_start);
    EXPECT_EQ(log.reports.front().done, 0);
    EXPECT_EQ(log.reports.back().step, ProgressStep::evaluation_run_done);
    EXPECT_EQ(log.reports.back().done, 100);
    // Progress may stand still from one report to the next but must not fall.
    long long previous = 0;
    bool saw_variants = false, saw_candidates = false, saw_statistics = false;
    for (size_t i = 0; i < log.reports.size(); ++i) {
        const auto& r = log.reports[i];
        const std::string line = ProgressLog::line(r);
        // Between the first and the last: the run's phases, each phase's own event inside.
        if (i > 0 && i + 1 < log.reports.size()) {
            EXPECT_EQ(r.step, ProgressStep::evaluation_run) << line;
            EXPECT_TRUE(r.inner) << line;
        }
        EXPECT_EQ(r.total, 100);
        EXPECT_GE(r.done, previous) << line;
        EXPECT_LE(r.done, 100);
        previous = r.done;
        const ProgressEvent* phase = r.inner.get();
        if (!phase) continue;
        // The phases share the 100 as 0 to 45, 45 to 70 and 70 to 100. The finished statistic has
        // to report 45, two of two variant steps 45 + 25 = 70, and one of two code steps 70 + 30 /
        // 2 = 85.
        saw_statistics |= phase->step == ProgressStep::global_statistic && phase->inner &&
                          phase->inner->step == ProgressStep::global_done && r.done == 45;
        saw_variants |= phase->step == ProgressStep::station_variants && phase->done == 2 && phase->total == 2 &&
                        r.done == 70;
        saw_candidates |= phase->step == ProgressStep::discoverer_codes && phase->done == 1 && phase->total == 2 &&
                          r.done == 85;
    }
    EXPECT_TRUE(saw_statistics);
    EXPECT_TRUE(saw_variants);
    EXPECT_TRUE(saw_candidates);

    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows.back().item, "Video-Glaettung");
    EXPECT_EQ(rows[rows.size() - 3].item, "Statistikcache");
    EXPECT_EQ(row_value_text(rows.back()), "");
    EXPECT_EQ(rows[0].category, "Benannt/Unbenannt");
    bool variant_row = false;
    // Looked for anywhere in the rows, so the check does not depend on how many statistic rows
    // come before it.
    for (const auto& r : rows) variant_row |= text_of(r) == "Stationsname | mount lemmon | 3 | Mount Lemmon: 2, Mt. Lemmon: 1";
    EXPECT_TRUE(variant_row);

    // A second run takes the statistics from the cache in one report.
    ProgressLog again;
    build_all_evaluation_rows(again.callback());
    // Report 0 is the start. With the cache from the first run, report 1 already stands at 45, the
    // end of the statistic's share.
    ASSERT_TRUE(again.reports[1].inner);
    EXPECT_EQ(again.reports[1].inner->step, ProgressStep::global_cache);
    EXPECT_EQ(again.reports[1].done, 45);
}

TEST(AllEvaluations, PageHoldsTheSectionsAndItsTablesSortInTheBrowser) {
    DataDir data;
    store_small_catalogue(data);
    ProgressLog log;
    fs::path written = generate_all_non_video_report(log.callback());
    EXPECT_EQ(written, data.path() / "corvane_all_evaluations.html");
    // The same run as the window's: its phases inside one progress from 0 to 100.
    ASSERT_FALSE(log.reports.empty());
    EXPECT_EQ(log.reports.front().step, ProgressStep::evaluation_run_start);
    EXPECT_EQ(log.reports.back().step, ProgressStep::evaluation_run_done);
    // Successive events of one phase are folded into one entry, so the list shows the order of the
    // phases; a phase that came back later would appear a second time.
    std::vector<ProgressStep> phases;
    for (const auto& r : log.of_step(ProgressStep::evaluation_run))
        if (phases.empty() || phases.back() != r.inner->step) phases.push_back(r.inner->step);
    // (The statistic builds the search database first, then the analysis indexes it needs.)
    EXPECT_EQ(phases, (std::vector<ProgressStep>{ProgressStep::search_index, ProgressStep::search_analysis_index,
                                                 ProgressStep::global_statistic,
                                                 ProgressStep::station_variants, ProgressStep::discoverer_codes}));
    const std::string page = slurp(written);
    for (const char* part : {"<html lang=\"de\">", "<title>Corvane Suche - Alle Auswertungen</title>",
                             "href=\"assets/favicon.ico\"", "<h2>Moegliche Mehrfachschreibungen</h2>",
                             "<h2>Stationscode-Kandidaten</h2>", "<th><button type=\"button\">Code aus Entdecker</button></th>",
                             "<td>Stationsname</td><td>mount lemmon</td><td>Mount Lemmon: 2, Mt. Lemmon: 1</td><td>3</td>"})
        EXPECT_NE(page.find(part), std::string::npos) << part;

    GlobalStatistics stats;
    // Text order and number order differ for these values: as text, 10 and 100 would come before
    // 2. The label with markup characters tests the escaping.
    stats["Stationsname"] = Statistic{{{"Beta", 10}, {"alpha", 2.5}, {"Gamma", 100}, {"delta", 2}, {"<b>&", 1}}, false};
    stats["Entdeckungsjahr"] = Statistic{{{"1999", 3}, {"2000", 3}}, true};
    fs::path file = data.path() / "page.html";
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is read back or opened in the browser.
    std::ofstream(file) << all_evaluations_html(stats, {}, {});
    const std::string html = slurp(file);
    EXPECT_NE(html.find("<td>&lt;b&gt;&amp;</td><td>1</td>"), std::string::npos);
    EXPECT_NE(html.find("<td>Gamma</td><td>100</td>"), std::string::npos);

    // GTEST_SKIP leaves the test at this point, so the checks that need no browser have to come
    // before it.
    if (testsupport::chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
    // Records the order of the first column before and after three clicks, then the direction left
    // on the second header. The outcome goes into a pre element, because the test gets it back
    // through the dumped DOM. The table is picked by its position, so a table added before it on
    // the page shifts the index.
    const std::string script = R"(
(function () {
  function order(t) {
    return Array.prototype.map.call(t.tBodies[0].rows, function (r) { return r.cells[0].textContent; }).join('|');
  }
  var tables = document.querySelectorAll('table');
  var t = tables[2];  // Stationsname
  var th = t.querySelectorAll('thead th');
  var out = [order(t)];
  th[1].click(); out.push(order(t));
  th[1].click(); out.push(order(t));
  th[0].click(); out.push(order(t));
  out.push(th[1].getAttribute('data-dir') || 'none');
  var pre = document.createElement('pre');
  pre.id = 'result';
  pre.textContent = out.join('\n');
  document.body.appendChild(pre);
})();
)";
    testsupport::BrowserResult result = testsupport::dump_dom_with_script(file, script);
    ASSERT_TRUE(result.ok) << result.error;
    size_t start = result.dom.find("<pre id=\"result\">");
    ASSERT_NE(start, std::string::npos) << result.dom;
    // Moves past the opening tag. The text up to the next closing tag is the whole result, since a
    // < inside it is written as an entity.
    start += std::string("<pre id=\"result\">").size();
    const std::string got = result.dom.substr(start, result.dom.find("</pre>", start) - start);
    // A first click on a header sorts upwards, a second one turns the order round, and a click on
    // another header starts upwards again. Locale order puts alpha before Beta, where byte order
    // would put the capital first.
    EXPECT_EQ(got,
              "Gamma|Beta|alpha|delta|&lt;b&gt;&amp;\n"   // as written: the counter order
              "&lt;b&gt;&amp;|delta|alpha|Beta|Gamma\n"   // numbers ascending, 2.5 between 2 and 10
              "Gamma|Beta|alpha|delta|&lt;b&gt;&amp;\n"   // then descending
              "&lt;b&gt;&amp;|alpha|Beta|delta|Gamma\n"   // text by the locale order
              "none");                                     // the other header lost its direction
}
