// Catalogue-wide statistics, their cache and fingerprint, the name list and the raw
// data text export, on small catalogues in a temporary data directory.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <random>

#include "corvane_core/digest.h"
#include "corvane_core/json_io.h"
#include "corvane_core/page_cache.h"
#include "corvane_core/paths.h"
#include "corvane_core/search_db.h"
#include "corvane_gui/curation/curation.h"
#include "corvane_gui/evaluation/global_statistics.h"
#include "corvane_core/records_table.h"
#include "corvane_core/settings.h"
#include "evaluation_fixture.h"
#include "support/catalogue_generator.h"
#include "support/sample_site.h"

namespace fs = std::filesystem;
using namespace corvane;
using namespace evaluation_fixture;

namespace {

// Tests that store catalogue pages and a station list in a data directory, run a counting pass
// over them and compare the result with totals known beforehand. Data flows from the pages into
// the search database, from there into the statistics, the name list or the text export, and then
// into a cache file. Later calls reuse a cache while its fingerprint or signature still matches,
// so many tests alter one input or the cache file itself and watch whether the pass runs again.
// The data directory is the state these steps share, hence the order store, count, alter, count
// again.
std::map<std::string, double> as_map(const Statistic& s) {
    std::map<std::string, double> m;
    // Adding instead of assigning keeps the full weight if a label came twice. The map drops the
    // order of the items, so tests that care about order look at items directly.
    for (const auto& [label, value] : s.items) m[label] += value;
    return m;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is flushed and closed at the end of the statement, so the code under test
// reads a complete file right afterwards.
void write_text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

class GlobalStatisticsTest : public ::testing::Test {
protected:
    void SetUp() override {
        data.write_stations({{"G96", "Mount Lemmon Survey"}, {"K01", "Kleinfeld"}});
        store_pages({{"NumberedMPs000001.html",
                      {
                          "Numbered Minor Planets",
                          line(1, "Mt. Lemmon", "A. Muster", "Alpha"),
                          line(2, "Mount Lemmon", "A. Muster, B. Beispiel, C. Dritter"),
                          line(3, "Mount Lemmon", "Alias Person", "", "1998 03 04"),
                          line(4, "Kleinfeld", "Target Person", "", "1999 02 03"),
                          line(5, "", ""),  // no station, no discoverer: no date either
                          line(6, "Mount Lemmon", "ALIAS  PERSON"),
                      }}});
        NameVariantOverrides overrides = *load_name_variant_overrides();
        overrides["Discoverer"]["Alias Person"] = "Target Person";
        save_name_variant_overrides(overrides);
    }
    // As a member it exists before SetUp runs, and since gtest builds a new fixture object for
    // each test, no cache written by one test reaches the next.
    DataDir data;
};

}  // namespace

// Both spellings weigh 2.0, so the weight can't pick the label. With case folded, "beta obs" is a
// prefix of "beta obs." and sorts first. The label comes out with its double space collapsed.
TEST(VariantAccumulator, TiesGoToTheSpellingThatSortsFirstCaseFolded) {
    DataDir data;
    VariantAccumulator acc;
    add_variant_weight(acc, "StationName", "beta obs.", 2.0);
    add_variant_weight(acc, "StationName", "Beta  Obs", 2.0);
    add_variant_weight(acc, "StationName", "", 1.5);
    add_variant_weight(acc, "StationName", "   ", 0.5);
    CounterItems items = finalize_variant_counter(acc);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], (std::pair<std::string, double>{"Beta Obs", 4.0}));
    // The empty and the blank name fall into one group: 1.5 + 0.5 = 2.0.
    EXPECT_EQ(items[1], (std::pair<std::string, double>{"Unknown", 2.0}));
}

TEST(VariantAccumulator, OverrideTargetCollectsEveryAlias) {
    DataDir data;
    VariantAccumulator acc;
    // Default overrides map "Mt. Lemmon" and "Mt Lemmon" to "Mount Lemmon".
    add_variant_weight(acc, "StationName", "Mt. Lemmon", 3.0);
    // The two aliases bring 3 + 1 to the target and the lower-case spelling adds 1, which makes 5.
    // The label keeps the spelling of the override target.
    add_variant_weight(acc, "StationName", "Mt Lemmon", 1.0);
    add_variant_weight(acc, "StationName", "mount lemmon", 1.0);
    CounterItems items = finalize_variant_counter(acc);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].first, "Mount Lemmon");
    EXPECT_DOUBLE_EQ(items[0].second, 5.0);
}

TEST_F(GlobalStatisticsTest, CountsMergeVariantsShareCreditsAndApplyOverrides) {
    // Passing false skips a stored cache and forces a real count.
    GlobalStatistics stats = aggregate_cached_statistics({}, false);
    // Only the five object lines count: the heading and the line without date are no objects.
    EXPECT_EQ(as_map(stats.at("Benannt/Unbenannt")), (std::map<std::string, double>{{"Benannt", 1}, {"Unbenannt", 4}}));
    EXPECT_TRUE(stats.at("Benannt/Unbenannt").integer);

    const Statistic& years = stats.at("Entdeckungsjahr");
    // Years are listed in ascending order and not by frequency: 2001 has the highest count and
    // still comes last.
    ASSERT_EQ(years.items.size(), 3u);
    EXPECT_EQ(years.items[0], (std::pair<std::string, double>{"1998", 1}));
    EXPECT_EQ(years.items[1], (std::pair<std::string, double>{"1999", 1}));
    EXPECT_EQ(years.items[2], (std::pair<std::string, double>{"2001", 3}));

    const Statistic& stations = stats.at("Stationsname");
    // Names are counted with fractional weights, so the flag is false even though the sums here
    // happen to be whole numbers.
    EXPECT_FALSE(stations.integer);
    EXPECT_EQ(as_map(stations), (std::map<std::string, double>{{"Mount Lemmon", 4}, {"Kleinfeld", 1}}));
    // The map comparison above ignores order. Alphabetically Kleinfeld would lead, so this shows
    // that the heavier name is put first.
    EXPECT_EQ(stations.items.front().first, "Mount Lemmon");

    const Statistic& codes = stats.at("Stationscode");
    EXPECT_TRUE(codes.integer);
    EXPECT_EQ(as_map(codes), (std::map<std::string, double>{{"G96", 4}, {"K01", 1}}));

    std::map<std::string, double> discoverers = as_map(stats.at("Entdecker"));
    EXPECT_DOUBLE_EQ(discoverers["A. Muster"], 1.0 + 1.0 / 3);
    EXPECT_DOUBLE_EQ(discoverers["B. Beispiel"], 1.0 / 3);
    EXPECT_DOUBLE_EQ(discoverers["C. Dritter"], 1.0 / 3);
    EXPECT_DOUBLE_EQ(discoverers["Target Person"], 3.0);  // its own line and both aliases
    // Absent names are tested with count(), because operator[] would insert them and spoil the
    // size check that follows.
    EXPECT_EQ(discoverers.count("Unknown"), 0u);
    EXPECT_EQ(discoverers.count("Alias Person"), 0u);
    EXPECT_EQ(discoverers.size(), 4u);

    EXPECT_EQ(as_map(stats.at("_Total")), (std::map<std::string, double>{{"AlleObjekte", 5}}));
}

TEST_F(GlobalStatisticsTest, ReportsEveryStepAndEndsAtTheTotal) {
    ProgressLog log;
    aggregate_cached_statistics(log.callback(), false);
    // The count's steps; the pass inside, a group pass with its groups.
    using S = ProgressStep;
    std::vector<std::string> passes;
    for (const auto& r : log.of_step(S::global_statistic)) {
        // Groups are formed from the raw spellings, before variants merge. "Mt. Lemmon", "Mount
        // Lemmon" and "Kleinfeld" are three station names, and "Alias Person" and "ALIAS  PERSON"
        // are two separate discoverer fields.
        EXPECT_EQ(r.total, 17);  // 4 + 3 station names + 5 pairs + 5 discoverer fields
        ASSERT_TRUE(r.inner);
        passes.push_back(ProgressLog::line(r));
    }
    // Expected entries go through the same formatter as the recorded ones, so the comparison
    // doesn't depend on how a report is written out as text.
    auto pass = [](int done, S step, long long groups_done = 0, long long groups = 0) {
        return ProgressLog::line({S::global_statistic, done, 17, {}, std::make_shared<const ProgressEvent>(ProgressEvent{step, groups_done, groups, {}, {}})});
    };
    // A group pass moves the outer count on by its number of groups: 2 + 3 = 5, then 5 + 5 = 10,
    // then 10 + 5 = 15. The closing step brings it to 17.
    EXPECT_EQ(passes, (std::vector<std::string>{pass(1, S::global_named), pass(2, S::global_years),
                                                pass(5, S::global_station_names, 3, 3),
                                                pass(10, S::global_station_codes, 5, 5),
                                                pass(15, S::global_discoverers, 5, 5), pass(17, S::global_done)}));
    EXPECT_TRUE(log.has_step(S::search_index));  // the database was built on the way
}

// The first call has no cache to load, so it counts and writes one. The second call gets the same
// inputs and has to answer from that file.
TEST_F(GlobalStatisticsTest, SecondCallLoadsTheCache) {
    GlobalStatistics first = aggregate_cached_statistics();
    json cache = safe_read_json(global_stats_cache_path(), json());
    EXPECT_EQ(cache["version"], 5);
    EXPECT_EQ(cache["fingerprint"], global_stats_fingerprint());
    EXPECT_TRUE(cache["stats"].is_object());
    std::string created = cache["created_at"];
    // Twenty characters with a final Z fit a UTC time to the second, such as 2001-02-03T04:05:06Z.
    EXPECT_EQ(created.size(), 20u);
    EXPECT_EQ(created.back(), 'Z');

    ProgressLog log;
    GlobalStatistics second = aggregate_cached_statistics(log.callback());
    // A single report means that no counting step ran beside the cache load.
    ASSERT_EQ(log.reports.size(), 1u);
    EXPECT_EQ(log.reports[0].step, ProgressStep::global_cache);
    ASSERT_EQ(first.size(), second.size());
    for (const auto& [name, stat] : first) {
        EXPECT_EQ(as_map(stat), as_map(second.at(name))) << name;
        EXPECT_EQ(stat.integer, second.at(name).integer) << name;
    }
}

TEST_F(GlobalStatisticsTest, MismatchingOrDamagedCacheIsCountedAgainAndRewritten) {
    aggregate_cached_statistics();
    // The undamaged text is kept in memory because every round of the loop overwrites the file.
    // Each damage starts from this copy and thus breaks one thing at a time.
    const std::string good = slurp(global_stats_cache_path());
    const std::string fingerprint = global_stats_fingerprint();
    const std::vector<std::pair<std::string, std::function<std::string()>>> damages = {
        {"version 4 (before similar station names)", [&] { json c = json::parse(good); c["version"] = 4; return dump_pretty(c); }},
        {"other fingerprint", [&] { json c = json::parse(good); c["fingerprint"] = std::string(64, '0'); return dump_pretty(c); }},
        {"stats not an object", [&] { json c = json::parse(good); c["stats"] = json::array(); return dump_pretty(c); }},
        {"statistic not an object", [&] { json c = json::parse(good); c["stats"]["Entdecker"] = 3; return dump_pretty(c); }},
        {"truncated", [&] { return good.substr(0, good.size() / 2); }},
        {"not JSON at all", [&] { return std::string("\xff\xfe garbage"); }},
    };
    // Every kind of damage must lead to the same outcome: no cache step, a full count with the
    // right total, and a valid file on disk again.
    for (const auto& [what, damage] : damages) {
        write_text(global_stats_cache_path(), damage());
        ProgressLog log;
        GlobalStatistics stats = aggregate_cached_statistics(log.callback());
        EXPECT_FALSE(log.has_step(ProgressStep::global_cache)) << what;
        EXPECT_TRUE(log.has_step(ProgressStep::global_statistic)) << what;
        EXPECT_DOUBLE_EQ(stats.at("_Total").value("AlleObjekte"), 5) << what;
        json rewritten = safe_read_json(global_stats_cache_path(), json());
        EXPECT_EQ(rewritten["version"], 5) << what;
        // The inputs were not touched, so the rewritten cache carries the fingerprint taken before
        // the damage.
        EXPECT_EQ(rewritten["fingerprint"], fingerprint) << what;
        EXPECT_TRUE(rewritten["stats"].is_object()) << what;
    }
}

TEST_F(GlobalStatisticsTest, ForcedRecountIgnoresAMatchingCacheAndReplacesIt) {
    aggregate_cached_statistics();
    json cache = safe_read_json(global_stats_cache_path(), json());
    // The fingerprint covers the inputs and not the stored numbers, so the cache still matches
    // with this planted value. Seeing 999 later proves that a result came from the file, and 5
    // that it was counted.
    cache["stats"]["_Total"]["AlleObjekte"] = 999.0;
    write_json(global_stats_cache_path(), cache);
    // This has to come before the forced recount, which replaces the planted value.
    EXPECT_DOUBLE_EQ(aggregate_cached_statistics().at("_Total").value("AlleObjekte"), 999);
    EXPECT_DOUBLE_EQ(aggregate_cached_statistics({}, false).at("_Total").value("AlleObjekte"), 5);
    EXPECT_EQ(safe_read_json(global_stats_cache_path(), json())["stats"]["_Total"]["AlleObjekte"], 5.0);
}

// The cases run one after another on the same directory and their changes pile up. Each is
// therefore measured against a fingerprint taken just before it, and the bool says whether the
// value has to move.
TEST_F(GlobalStatisticsTest, FingerprintFollowsItsInputsOnly) {
    const std::string page = page_url("NumberedMPs000001.html");
    auto edit_entry = [&](std::string PageEntry::*member) {
        // Capturing by copy is required: the member pointer is a parameter of edit_entry, which
        // has returned long before the inner function is called.
        return [=] {
            PageIndex index = load_index();
            // Appending a character makes the field differ from its old value whatever that was,
            // even an empty one.
            index[page].*member += "x";
            save_index(index);
        };
    };
    const std::vector<std::tuple<std::string, std::function<void()>, bool>> cases = {
        {"content hash", edit_entry(&PageEntry::content_sha256), true},
        {"ETag", edit_entry(&PageEntry::etag), true},
        {"Last-Modified", edit_entry(&PageEntry::last_modified), true},
        {"fetch time", edit_entry(&PageEntry::fetched_at), false},
        {"station file", [&] { data.write_stations({{"K01", "Kleinfeld"}}); }, true},
        {"name overrides",
         [] {
             NameVariantOverrides o = *load_name_variant_overrides();
             // No page uses this name, so no statistic would change. The fingerprint moves all the
             // same, because it follows the content of the override file and not its effect.
             o["StationName"]["Kleinfeld Obs"] = "Kleinfeld";
             save_name_variant_overrides(o);
         },
         true},
        {"code overrides",
         [] {
             StationCodeOverrides o = *load_station_code_overrides();
             o["Kleinfeld"] = "K02";
             save_station_code_overrides(o);
         },
         true},
        {"undo log", [] { append_variant_undo({VariantChange{"Discoverer", "X", std::nullopt, "Y"}}); }, false},
        {"change log", [] { append_override_change("StationCode", "A", "-", "B", "Override-Editor"); }, false},
    };
    for (const auto& [what, change, changes] : cases) {
        const std::string before = global_stats_fingerprint();
        // SHA-256 written in hex has 64 digits.
        EXPECT_EQ(before.size(), 64u);
        change();
        EXPECT_EQ(global_stats_fingerprint() != before, changes) << what;
    }
}

// Pins the exact text that is hashed, down to the spaces after the commas. Any change to that
// layout gives another digest, and caches already saved would no longer match.
TEST_F(GlobalStatisticsTest, FingerprintIsTheDigestOfItsJsonArray) {
    // With an empty index no page entries enter the array, which leaves the leading version number
    // and three pairs of file name and digest.
    save_index({});
    std::error_code ec;
    // A missing station file enters the array as an empty string. The error code overload keeps
    // remove from throwing.
    fs::remove(paths().stations_cache_path, ec);
    const std::string names = file_sha256(name_variant_overrides_path());
    const std::string codes = file_sha256(station_code_overrides_path());
    EXPECT_EQ(global_stats_fingerprint(),
              sha256_hex("[5, [\"stations_cache.json\", \"\"], [\"name_variant_overrides.json\", \"" + names +
                         "\"], [\"station_code_overrides.json\", \"" + codes + "\"]]"));
}

TEST(NameChoices, NeverListsUnknownAndFollowsOverrides) {
    DataDir data;
    data.write_stations({{"K01", "Kleinfeld"}});
    store_pages({{"NumberedMPs000001.html",
                  {line(1, "Kleinfeld", "Unknown"), line(2, "Kleinfeld", "Zeta, Unknown"),
                   line(3, "Kleinfeld", "Alias"), line(4, "Kleinfeld", "Target"), line(5, "Kleinfeld", "Beta, Gamma"),
                   line(6, "", "")}}});
    NameVariantOverrides overrides = *load_name_variant_overrides();
    overrides["Discoverer"]["Alias"] = "Target";
    save_name_variant_overrides(overrides);

    ProgressLog log;
    NameChoices choices = collect_name_choices_fast(log.callback());
    // Alias and Target add up to 2.0. In "Zeta, Unknown" the half for Unknown is dropped and not
    // passed on, so Zeta stays at 0.5. Equal weights are ordered by name.
    EXPECT_EQ(choices, (NameChoices{{"Target", 2.0}, {"Beta", 0.5}, {"Gamma", 0.5}, {"Zeta", 0.5}}));
    auto reports = log.of_step(ProgressStep::name_list);
    // A fatal check, since back() on an empty list is undefined.
    ASSERT_FALSE(reports.empty());
    // distinct non-empty discoverer fields
    EXPECT_EQ(ProgressLog::line(reports.back()), ProgressLog::line({ProgressStep::name_list, 5, 5, {}, {}}));

    json cache = safe_read_json(name_choices_cache_path(), json());
    EXPECT_EQ(cache["version"], 2);
    EXPECT_EQ(cache["choices"][0], json::array({"Target", 2.0}));

    ProgressLog again;
    // The same list comes back without a counting report, so it was read from the cache.
    EXPECT_EQ(collect_name_choices_fast(again.callback()), choices);
    EXPECT_TRUE(again.of_step(ProgressStep::name_list).empty());
    EXPECT_EQ(again.of_step(ProgressStep::name_cache).size(), 1u);

    // Damaged items of a matching cache are skipped.
    cache["choices"] = json::array({json::array({"Keep", 1.5}), json::array({"NoWeight", "x"}), "flat",
                                    json::array({"Unknown", 9.0})});
    write_json(name_choices_cache_path(), cache);
    // One item survives: "NoWeight" has text for a weight, "flat" is no pair, and Unknown is
    // filtered out even when the cache lists it.
    EXPECT_EQ(collect_name_choices_fast(), (NameChoices{{"Keep", 1.5}}));

    // A new override changes the fingerprint: counted again.
    overrides["Discoverer"]["Zeta"] = "Target";
    save_name_variant_overrides(overrides);
    NameChoices recounted = collect_name_choices_fast();
    // Zeta's 0.5 now goes to Target: 2.0 + 0.5 = 2.5. A list still taken from the edited cache
    // would start with "Keep".
    EXPECT_EQ(recounted.front(), (std::pair<std::string, double>{"Target", 2.5}));
}

TEST(RawDataText, ObjectLinesInNumberOrderRenewedOnlyWhenTheDatabaseChanges) {
    DataDir data;
    data.write_stations({{"K01", "Kleinfeld"}});
    store_pages({{"NumberedMPs000001.html", {"Heading line", line(10, "Kleinfeld", "Ten"), line(9, "Kleinfeld", "Nine")}},
                 {"NumberedMPs000002.html", {line(2, "Kleinfeld", "Two"), "(77) no date here at all"}}});
    ProgressLog log;
    fs::path text = ensure_raw_data_text_export(log.callback());
    EXPECT_EQ(text, data.path() / "raw_data_text.txt");
    // Sorted by number across both pages: 2, 9, 10. Sorting as text would put 10 first. The
    // heading and the line without a date are left out.
    EXPECT_EQ(slurp(text), line(2, "Kleinfeld", "Two") + "\n" + line(9, "Kleinfeld", "Nine") + "\n" +
                               line(10, "Kleinfeld", "Ten") + "\n");
    auto raw = log.of_step(ProgressStep::raw_data);
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_EQ(raw[0].done, 3);
    EXPECT_EQ(raw[0].total, 3);
    EXPECT_FALSE(fs::exists(data.path() / "raw_data_text.txt.tmp"));

    json meta = safe_read_json(data.path() / "raw_data_text.meta.json", json());
    auto db_meta = search_database_meta();
    EXPECT_EQ(meta["cache_signature"], db_meta["cache_signature"]);
    EXPECT_EQ(meta["records"], db_meta["records"]);
    EXPECT_EQ(meta["path"], "raw_data_text.txt");
    EXPECT_EQ(meta["generated_at"].get<std::string>().size(), 19u);

    // The marker shows whether the file gets written again. The database signature is unchanged,
    // so the export must leave even this foreign content alone.
    write_text(text, "marker\n");
    ensure_raw_data_text_export();
    EXPECT_EQ(slurp(text), "marker\n");

    data.write_stations({{"K01", "Kleinfeld"}, {"K02", "Other"}});  // new signature: rebuilt database
    ensure_raw_data_text_export();
    // The new station list changes the signature, and the marker has to give way to a fresh
    // export.
    EXPECT_NE(slurp(text), "marker\n");
    EXPECT_NE(safe_read_json(data.path() / "raw_data_text.meta.json", json())["cache_signature"],
              meta["cache_signature"]);
}

// Pages with headers, footers and a start page whose text holds numbers, fetched from
// the sample site like a real refresh: every catalogue-wide count is over the objects.
TEST(ObjectCounts, GeneratedSiteWithHeadersAndFootersCountsExactlyItsObjects) {
    DataDir data;
    corvane::testsupport::GeneratorOptions options;
    options.objects = 1530;
    auto site = corvane::testsupport::generate_catalogue_site(options, data.path() / "site");
    corvane::testsupport::SampleSite server(site.root);
    server.start();
    DeploymentSettings s;
    s.catalogue_url = server.base_url();
    s.station_list_url = server.base_url();
    // The settings must point at the local server before ensure_cache() runs, because that call
    // fetches from the configured address.
    set_deployment(finalize_settings(s));
    reset_station_caches();
    auto status = ensure_cache();
    // The message is evaluated only when the check fails, and then errors has a first entry to
    // read.
    ASSERT_TRUE(status.errors.empty()) << status.errors.begin()->second;
    ensure_station_cache();
    ensure_search_database();
    const double objects = static_cast<double>(site.objects);
    {
        // The inner block closes this reader before the counting passes start.
        sql::Database db = records::open_reader();
        // The fixture shows the fault: the table holds more rows than objects.
        ASSERT_GT(records::count_rows(db), site.objects);
        EXPECT_EQ(records::count_object_rows(db), site.objects);
    }

    GlobalStatistics stats = aggregate_cached_statistics({}, false);
    EXPECT_DOUBLE_EQ(stats.at("_Total").value("AlleObjekte"), objects);
    EXPECT_DOUBLE_EQ(stats.at("Benannt/Unbenannt").value("Benannt"), static_cast<double>(site.named));
    EXPECT_DOUBLE_EQ(stats.at("Benannt/Unbenannt").value("Unbenannt"), static_cast<double>(site.objects - site.named));
    for (const char* name : {"Entdeckungsjahr", "Stationsname", "Stationscode", "Entdecker"}) {
        double sum = 0;
        for (const auto& [label, value] : stats.at(name).items) sum += value;
        // Each object hands out a total weight of 1 in every one of these statistics, so the
        // labels add up to the number of objects. The tolerance allows for rounding in shares such
        // as thirds.
        EXPECT_NEAR(sum, objects, 1e-6) << name;
    }
    // Every generated object has a station and a discoverer.
    EXPECT_EQ(stats.at("Stationsname").value("Unknown"), 0.0);
    EXPECT_EQ(stats.at("Entdecker").value("Unknown"), 0.0);

    auto rows = export_station_code_assignment_report().rows;
    // The rows are dereferenced below, so a report without them has to end the test here.
    ASSERT_TRUE(rows);
    long long counted = 0;
    for (const auto& row : *rows) {
        counted += row.count;
        // A row with neither name would come from a header or footer line counted as an object.
        EXPECT_FALSE(row.discoverer.empty() && row.station_name.empty()) << row.count;
    }
    EXPECT_EQ(counted, site.objects);

    double weights = 0;
    for (const auto& [name, weight] : collect_name_choices_fast()) weights += weight;
    // The name list leaves out Unknown, so this sum is complete only because every generated
    // object has a discoverer.
    EXPECT_NEAR(weights, objects, 1e-6);
    server.stop();
}
