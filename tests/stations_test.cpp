// The station list: keys and variants, the list page, the cache file, matching and
// enrichment, the download over loopback with its failure rules, lookups while a new
// list is published, and the catalogue site's own list used without a station-list site.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "corvane_core/http.h"
#include "corvane_core/json_io.h"
#include "corvane_core/parser.h"
#include "corvane_core/paths.h"
#include "corvane_core/settings.h"
#include "corvane_core/stations.h"
#include "support/catalogue_generator.h"
#include "support/sample_site.h"
#include "support/test_kit.h"

namespace fs = std::filesystem;
using namespace corvane;

namespace {

// Builds a three-column list page whose code comes from the first cell and whose station name
// comes from the last. Both go in unescaped, so a name with markup characters would change the
// table itself. The longitude is filler, the same in each row.
std::string station_page(const std::vector<std::pair<std::string, std::string>>& rows) {
    std::string html = "<html><body><table>\n<tr><th>Code</th><th>Long.</th><th>Station Name</th></tr>\n";
    for (const auto& [code, name] : rows) html += "<tr><td>" + code + "</td><td>1.0</td><td>" + name + "</td></tr>\n";
    return html + "</table></body></html>\n";
}

// A data directory and deployment of its own; the station caches reset around each test.
class StationTest : public ::testing::Test {
protected:
    // Starts from the current deployment and replaces just the two addresses, so the other
    // settings stay as they were. Resetting the station caches drops codes that an earlier test
    // left in memory; without that a lookup could be answered from another data directory.
    void SetUp() override {
        set_data_dir(dir_ / "data");
        DeploymentSettings s = deployment();
        s.station_list_url = "https://stations.example";
        s.catalogue_url = "https://www.minorplanetcenter.net";
        set_deployment(finalize_settings(s));
        reset_station_caches();
        // The wait between download tries becomes a no-op, so tests that serve failing answers run
        // through their retries without delay.
        set_retry_sleep([](double) {});
    }
    void TearDown() override {
        // Tests that never call serve() have no site here. A test that stopped the site itself
        // still reaches this line, so stop() runs a second time on the same object.
        if (site_) site_->stop();
        site_.reset();
    }

    // Serves `html` as the station list on loopback and points the deployment at it.
    void serve(const std::string& html) {
        // The list is stored as an index page and answered under /stations/. The stream is a
        // temporary that closes at the end of its statement, so the page is complete on disk
        // before the site starts.
        fs::create_directories(dir_ / "site" / "stations");
        std::ofstream(dir_ / "site" / "stations" / "index.html") << html;
        site_ = std::make_unique<testsupport::SampleSite>(dir_ / "site");
        site_->start();
        // Just the station-list address changes; the catalogue address from SetUp stays. The
        // lookup caches are not reset here, so a test that has already looked something up must do
        // that itself.
        DeploymentSettings s = deployment();
        s.station_list_url = site_->base_url();
        set_deployment(finalize_settings(s));
    }

    // Writes the file and leaves the maps in memory alone. A test that has already loaded the
    // cache must also call reset_station_caches(), or its next lookup still sees the old content.
    void write_cache(const json& doc) { write_json(paths().stations_cache_path, doc); }

    // Members are destroyed in reverse order: the site goes first, then the directory it serves
    // from, then the settings guard. Keep site_ declared after dir_.
    testsupport::SettingsGuard settings_;
    testsupport::ScratchDir dir_{"stations"};
    std::unique_ptr<testsupport::SampleSite> site_;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Keys and variants

TEST(StationKey, Normalisation) {
    struct Case {
        std::string text, key;
    };
    // A bracket runs from the first "(" to the first ")": "(a(b)c) d" loses "(a(b)", and the
    // leftover ")" turns into a blank, giving "c d". An unclosed "(" loses just the sign.
    // References are decoded before punctuation goes, so "&amp;" becomes "&" and then disappears,
    // while an unknown one keeps its letters, as "bogus" shows.
    for (const auto& c : std::vector<Case>{
             {"Observatoire de Haute-Provence", "observatoire de haute provence"},
             {"Observatoire de Haute Provence", "observatoire de haute provence"},
             {"Kleť", "klet"},
             {"Ondřejov", "ondrejov"},
             {"Straße", "strasse"},
             {"Mount Example (station 2)", "mount example"},
             {"(a(b)c) d", "c d"},
             {"x (unclosed", "x unclosed"},
             {"&eacute;cole &amp; Co", "ecole co"},
             {"&#233;t&#xE9;", "ete"},
             {"&#138;koda", "skoda"},  // a Windows-1252 reference
             {"&bogus; Name", "bogus name"},
             {"  ---  ", ""},
             {"", ""},
             {"TÜBİTAK National Obs.", "tubitak national obs"},
         })
        EXPECT_EQ(normalize_station_key(c.text), c.key) << c.text;
}

// The variants are the whole normalised key, the text before each separator, and the first two
// words. They let a long name in a record meet a shorter name in the list, and the other way
// round.
TEST(StationKey, Variants) {
    // The hyphen turns into a blank in the full key but also acts as a cut, which gives
    // "observatoire de haute". The third entry, "observatoire de", is the first two words.
    EXPECT_EQ(station_name_variants("Observatoire de Haute-Provence"),
              (std::set<std::string>{"observatoire de haute provence", "observatoire de haute", "observatoire de"}));
    // Without a separator just the full key and the first two words come out; there is no
    // three-word variant "alpha beta gamma".
    EXPECT_EQ(station_name_variants("Alpha Beta Gamma Station"),
              (std::set<std::string>{"alpha beta gamma station", "alpha beta"}));
    // parts shorter than three characters are dropped
    EXPECT_EQ(station_name_variants("Ab-Cd"), (std::set<std::string>{"ab cd"}));
    // The limit of three characters applies to the whole variant, not to its words: "ab cd" passes
    // although both words have two letters.
    EXPECT_EQ(station_name_variants("Ab Cd Ef"), (std::set<std::string>{"ab cd ef", "ab cd"}));
    // Each separator gives one cut from the start of the name: the comma gives "kitt peak", the
    // semicolon "kitt peak spacewatch", the slash "kitt peak spacewatch 0 9m". The first two words
    // are "kitt peak" again, and the set keeps that once.
    EXPECT_EQ(station_name_variants("Kitt Peak, Spacewatch; 0.9m/1.8m"),
              (std::set<std::string>{"kitt peak spacewatch 0 9m 1 8m", "kitt peak", "kitt peak spacewatch 0 9m",
                                     "kitt peak spacewatch"}));
    // The length limit also covers the full key, so a very short name has no variant at all and
    // can't match anything.
    EXPECT_TRUE(station_name_variants("A").empty());
}

// ---------------------------------------------------------------------------------------
// The list page

TEST_F(StationTest, ListPageRowsCodesAndLinks) {
    // Each row tries one rule of the table reader: blanks around a code, inline markup in a name,
    // a first cell that holds no proper code, a row with too few cells, relative links, a nested
    // table, and repeated codes or names. The row order matters for the C56 and D78 checks at the
    // end.
    const std::string html =
        "<html><body><table>"
        "<tr><th>Code</th><th>Long.</th><th>Station Name</th></tr>"
        "<tr><td>G96</td><td>249.2</td><td><a href=\"/stations/G96.html\">code page</a> "
        "<a href=\"javascript:void(0)\">x</a><a href=\"https://lemmon.example/\">Mt. Lemmon Survey</a></td></tr>"
        "<tr><td> 000 </td><td><b>Green</b>wich <i>Royal</i></td></tr>"
        "<tr><td>Code XYZ9</td><td>No code here</td></tr>"
        "<tr><td>one cell only</td></tr>"
        "<tr><td>ab1</td><td>station name of a header-like row</td></tr>"
        "<tr><td>K1_</td><td>Underscore after the code</td></tr>"
        "<tr><td>A12</td><td>Rel <a href=\"site/page.html\">link</a></td></tr>"
        "<tr><td>B34</td><td><table><tr><td>inner</td><td>Nested Name</td></tr></table></td></tr>"
        "<tr><td>C56</td><td>First</td></tr>"
        "<tr><td>C56</td><td>First Observatory</td></tr>"
        "<tr><td>D78</td><td>First</td></tr>"
        "</table></body></html>";
    // The reader resolves addresses against the station-list site set in SetUp, which is why this
    // test needs the fixture although it downloads nothing.
    StationMaps maps = parse_station_table(html);

    ASSERT_TRUE(maps.by_code.count("G96"));
    const StationEntry& g96 = maps.by_code.at("G96");
    // The name is the text of the whole last cell, link texts included, joined with single blanks.
    EXPECT_EQ(g96.name, "code page x Mt. Lemmon Survey");
    // The code page address is built from the site address and the code. Rows without any link get
    // one as well, as ME1 does in the matching test.
    EXPECT_EQ(g96.code_url, "https://stations.example/stations/G96.html");
    // Neither the link to the station's own code page nor the javascript link counts as the
    // station's site; the first link that is left does.
    EXPECT_EQ(g96.station_url, "https://lemmon.example/");

    ASSERT_TRUE(maps.by_code.count("000"));
    // Each piece of text between tags is joined with a blank, so markup inside a word splits it:
    // "<b>Green</b>wich" reads as "Green wich".
    EXPECT_EQ(maps.by_code.at("000").name, "Green wich Royal");
    EXPECT_EQ(maps.by_code.at("000").station_url, "");

    // A code is three letters or digits standing alone; "XYZ" is not cut out of "XYZ9".
    EXPECT_FALSE(maps.by_code.count("XYZ"));
    EXPECT_FALSE(maps.by_code.count("AB1"));  // skipped: its last cell reads like the header
    // The underscore doesn't count as a letter or digit, so "K1_" is no code even though it has
    // three characters.
    EXPECT_FALSE(maps.by_code.count("K1_"));
    // Relative links are resolved against the list page under /stations/, not against the root of
    // the site.
    EXPECT_EQ(maps.by_code.at("A12").station_url, "https://stations.example/stations/site/page.html");

    // nested cells belong to the outer row too; the nested row is a row of its own
    ASSERT_TRUE(maps.by_code.count("B34"));
    // The outer row's cells include "inner" and "Nested Name", so its last cell is the nested one.
    // The nested row itself has "inner" in its first cell, which is no code.
    EXPECT_EQ(maps.by_code.at("B34").name, "Nested Name");

    // a later row replaces the code entry; a variant keeps its first row
    EXPECT_EQ(maps.by_code.at("C56").name, "First Observatory");
    // D78 is also named "First", but its row comes later and can't take the variant over. Looking
    // up "First" by name therefore gives C56, while D78 is found just by its code.
    EXPECT_EQ(maps.by_name.at("first").code, "C56");
    EXPECT_EQ(maps.by_name.at("first observatory").code, "C56");
    EXPECT_EQ(maps.by_code.at("D78").name, "First");
}

// Pins the reader to the full real list. The count of 2704 returns in the download tests, so
// exchanging the sample list means changing all these numbers together.
TEST(StationList, RealListOfObservatoryCodes) {
    std::string html = read_file(testsupport::real_station_list_path());
    StationMaps maps = parse_station_table(html);
    EXPECT_EQ(maps.by_code.size(), 2704u);
    EXPECT_EQ(maps.by_code.at("000").name, "Greenwich");
    EXPECT_EQ(maps.by_code.at("G96").name, "University of Arizona Mt. Lemmon Survey");
    EXPECT_EQ(maps.by_name.at("palomar mountain ztf").code, "I41");
    // Each name adds its variants as keys, which outweighs the variants that several stations
    // share.
    EXPECT_GT(maps.by_name.size(), maps.by_code.size());
}

TEST(StationList, PageWithoutATable) {
    EXPECT_TRUE(parse_station_table("<html><body><p>Nothing here</p></body></html>").by_code.empty());
    EXPECT_TRUE(parse_station_table("").by_code.empty());
    // The literal is passed as a C string and so ends at "\x00": the reader gets two bytes that
    // are not valid UTF-8 and an unfinished row.
    EXPECT_TRUE(parse_station_table("\xff\xfe<tr><td>\x00").by_code.empty());
}

// ---------------------------------------------------------------------------------------
// Cache file, matching and enrichment

TEST_F(StationTest, ToleratesMalformedCacheFiles) {
    // This is valid JSON but no object, a different case from the text further down that can't be
    // parsed.
    write_cache(json::array({1, 2}));
    EXPECT_TRUE(load_station_cache()->by_code.empty());

    // load_station_cache() keeps its maps in memory, so without this reset the next file would not
    // be read.
    reset_station_caches();
    // A wrong type costs as little as possible: a number or boolean is taken as its text, null and
    // a missing field become empty. An entry that is no object is dropped, and a by_name that is
    // an array counts as empty.
    write_cache(json{{"by_code", json{{"ABC", json{{"code", 5}, {"name", nullptr}, {"code_url", true}}},
                                      {"XYZ", "not an object"}}},
                     {"by_name", json::array()}});
    // The malformed XYZ entry must not take its valid neighbour with it, hence exactly one code.
    auto maps = load_station_cache();
    ASSERT_EQ(maps->by_code.size(), 1u);
    EXPECT_EQ(maps->by_code.at("ABC").code, "5");
    EXPECT_EQ(maps->by_code.at("ABC").name, "");
    EXPECT_EQ(maps->by_code.at("ABC").code_url, "true");
    EXPECT_EQ(maps->by_code.at("ABC").station_url, "");
    EXPECT_TRUE(maps->by_name.empty());

    reset_station_caches();
    std::ofstream(paths().stations_cache_path) << "{ not json";
    EXPECT_TRUE(load_station_cache()->by_code.empty());
    // an absent file: empty maps, and every record gets empty station fields
    reset_station_caches();
    fs::remove(paths().stations_cache_path);
    CatalogueRecord r;
    r.station_name = "Palomar";
    enrich_station(r);
    EXPECT_EQ(r.station_code, "");
}

TEST_F(StationTest, MatchingByVariants) {
    // Lets the table reader produce the name keys and then carries them over to the cache file, so
    // the lookups below go through reading, storing and loading in turn.
    StationMaps maps = parse_station_table(station_page({{"511", "Observatoire de Haute-Provence"},
                                                         {"ME1", "Mount Example"},
                                                         {"ABG", "Alpha Beta Observatory"},
                                                         {"AB1", "Ab"},
                                                         {"KLE", "Kleť"}}));
    // by_code stays empty: looking up by name works from by_name alone.
    json doc{{"by_code", json::object()}, {"by_name", json::object()}};
    for (const auto& [k, e] : maps.by_name)
        doc["by_name"][k] = {
            {"code", e.code}, {"name", e.name}, {"code_url", e.code_url}, {"station_url", e.station_url}};
    write_cache(doc);

    struct Case {
        std::string name, code;
    };
    // Record and list may differ in length: "Alpha Beta Gamma Station" and "Alpha Beta
    // Observatory" meet at "alpha beta", the first two words of both. Accents and case are gone on
    // both sides, so "KLEŤ" and "Klet" both find "Kleť". A name without a match gives an entry
    // with an empty code, not an error.
    for (const auto& c : std::vector<Case>{{"Observatoire de Haute Provence", "511"},
                                           {"observatoire de haute-provence", "511"},
                                           {"Mount Example (station 2)", "ME1"},
                                           {"Alpha Beta Gamma Station", "ABG"},
                                           {"Klet", "KLE"},
                                           {"KLEŤ", "KLE"},
                                           {"Ab", ""},  // a variant of two letters is never used
                                           {"Ab Cd", ""},
                                           {"", ""},
                                           {"Nowhere", ""}})
        EXPECT_EQ(station_entry_for_name(c.name).code, c.code) << c.name;

    CatalogueRecord r;
    r.station_name = "Mount Example (station 2)";
    enrich_station(r);
    EXPECT_EQ(r.station_code, "ME1");
    EXPECT_EQ(r.station_code_url, "https://stations.example/stations/ME1.html");
    EXPECT_EQ(r.station_url, "");
    // The same record is used again on purpose of the check: a failed lookup must clear the
    // station fields, or the ME1 values would stay with the new name.
    r.station_name = "Nowhere";
    enrich_station(r);
    EXPECT_EQ(r.station_code, "");
    EXPECT_EQ(r.station_code_url, "");

    // The line parser fills the station fields through the same lookup, so the station "Klet" in
    // the line comes out with the code KLE.
    auto parsed = parse_mpc_line("(4711) Brennhagen            1998 AB12  1998 01 05  Klet  A. Muster", {}, 1, true);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->station_code, "KLE");
}

// An answer is remembered under the normalised key, not under the spelling that was asked for.
// Whichever spelling comes first therefore settles the result for both until the caches are reset.
TEST_F(StationTest, FirstSpellingOfAKeyDecides) {
    // "Foo-Bar Baz" and "Foo Bar Baz" share a key but not their variants.
    json e1{{"code", "X01"}, {"name", "Foo"}, {"code_url", "u1"}, {"station_url", ""}};
    // The hyphen makes "foo" a variant of "Foo-Bar Baz", which finds X01. "Foo Bar Baz" has no
    // separator and offers "foo bar", which finds Y02. Both have the key "foo bar baz", which is
    // not in the file.
    json e2{{"code", "Y02"}, {"name", "Foo Bar"}, {"code_url", "u2"}, {"station_url", ""}};
    write_cache(json{{"by_code", json::object()}, {"by_name", json{{"foo", e1}, {"foo bar", e2}}}});
    EXPECT_EQ(station_entry_for_name("Foo-Bar Baz").code, "X01");
    EXPECT_EQ(station_entry_for_name("Foo Bar Baz").code, "X01");
    // Drops the remembered answers; the file is unchanged and is loaded again. Asking in the other
    // order now gives Y02 for both spellings.
    reset_station_caches();
    EXPECT_EQ(station_entry_for_name("Foo Bar Baz").code, "Y02");
    EXPECT_EQ(station_entry_for_name("Foo-Bar Baz").code, "Y02");
}

// The number decides when a record has both a number and a designation; the designation is the
// fallback, and with neither the address is empty.
TEST_F(StationTest, ObjectPageAddress) {
    CatalogueRecord r;
    r.minor_planet_number = "4711";
    r.prov_designation = "1998 AB12";
    EXPECT_EQ(mpc_object_url(r), "https://www.minorplanetcenter.net/db_search/show_object?object_id=4711");
    r.minor_planet_number.clear();
    r.prov_designation = "2001 QX17";
    EXPECT_EQ(mpc_object_url(r), "https://www.minorplanetcenter.net/db_search/show_object?object_id=2001%20QX17");
    // Letters and the signs "~", "-", "." and "_" pass unchanged. Other bytes are percent-encoded
    // one by one, so "é" becomes the two UTF-8 bytes %C3%A9.
    r.prov_designation = "a/b~c-d._é";
    EXPECT_EQ(mpc_object_url(r), "https://www.minorplanetcenter.net/db_search/show_object?object_id=a%2Fb~c-d._%C3%A9");
    r.prov_designation.clear();
    EXPECT_EQ(mpc_object_url(r), "");
}

// ---------------------------------------------------------------------------------------
// Download

TEST_F(StationTest, DownloadWritesTheCacheOnceAndKeepsItWhenTheNetworkIsDown) {
    serve(read_file(testsupport::real_station_list_path()));
    // Collects the progress events in order, so both their number and their values can be checked.
    // The callback holds a reference to this vector, which is why clearing it between calls is
    // enough.
    std::vector<std::tuple<ProgressStep, long long, long long>> calls;
    ProgressCallback progress = [&](const ProgressEvent& e) { calls.emplace_back(e.step, e.done, e.total); };

    StationCacheResult first = ensure_station_cache(false, progress);
    EXPECT_EQ(first.downloaded, 1);
    EXPECT_EQ(first.stations, 2704);
    EXPECT_TRUE(first.errors.empty());
    // The whole list counts as one unit of work: 0 of 1 before the download, 1 of 1 after it.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], std::make_tuple(ProgressStep::stations_load, 0LL, 1LL));
    EXPECT_EQ(calls[1], std::make_tuple(ProgressStep::stations_ready, 1LL, 1LL));

    json file = safe_read_json(paths().stations_cache_path, json());
    ASSERT_TRUE(file.is_object());
    // The five entries are source_url, fetched_at, count, by_code and by_name. A new top-level
    // field in the cache file has to be added to this number.
    EXPECT_EQ(file.size(), 5u);
    EXPECT_EQ(file["source_url"], stations_url());
    EXPECT_EQ(file["count"], 2704);
    EXPECT_TRUE(file["fetched_at"].is_string());
    // On a json object that isn't const, operator[] adds a missing key as null, so a missing entry
    // shows up as a failed comparison and not as an exception.
    EXPECT_EQ(file["by_code"]["G96"]["name"], "University of Arizona Mt. Lemmon Survey");
    EXPECT_EQ(file["by_code"]["G96"]["code_url"], site_->base_url() + "/stations/G96.html");
    EXPECT_EQ(station_entry_for_name("University of Arizona Mt. Lemmon Survey").code, "G96");

    // present file, no force: nothing fetched, nothing reported
    calls.clear();
    // The first download has already been counted, so the check compares with this value and not
    // with zero.
    long gets = site_->request_count("/stations/", "GET");
    StationCacheResult second = ensure_station_cache(false, progress);
    EXPECT_EQ(second.downloaded, 0);
    EXPECT_EQ(second.stations, 2704);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(site_->request_count("/stations/", "GET"), gets);

    // forced with the site gone: the error is recorded and the old codes stay
    const std::string before = read_file(paths().stations_cache_path);
    // The errors are keyed by the address that failed, which is what this value is compared with
    // after the site is gone.
    const std::string list_url = stations_url();
    site_->stop();
    calls.clear();
    StationCacheResult down = ensure_station_cache(true, progress);
    EXPECT_EQ(down.downloaded, 0);
    EXPECT_EQ(down.stations, 2704);
    ASSERT_EQ(down.errors.size(), 1u);
    EXPECT_TRUE(down.errors.count(list_url));
    // A failed download reports both events too, so a progress display still reaches its end.
    EXPECT_EQ(calls.size(), 2u);
    // The comparison covers the whole file including fetched_at: a failed download must not even
    // renew the time.
    EXPECT_EQ(read_file(paths().stations_cache_path), before);
    EXPECT_EQ(station_entry_for_name("Greenwich").code, "000");

    // the same from the file alone, in a fresh process state
    reset_station_caches();
    // With the memory empty, the 2704 codes can come just from the file, so a failed forced
    // download has to load it before it reports its count.
    down = ensure_station_cache(true);
    EXPECT_EQ(down.stations, 2704);
    EXPECT_EQ(station_entry_for_name("Greenwich").code, "000");
}

TEST_F(StationTest, ServerErrorKeepsTheOldCache) {
    serve(station_page({{"AAA", "Alpha Station"}}));
    ASSERT_EQ(ensure_station_cache(true).downloaded, 1);
    // The failing answers have to outlast all tries of one download. With a shorter list a later
    // try would get the page and the download would succeed.
    site_->set_status_sequence("/stations/", {500, 500, 500, 500, 500, 500});
    StationCacheResult r = ensure_station_cache(true);
    EXPECT_EQ(r.downloaded, 0);
    // The count is that of the station still in use from the first download, not of anything
    // fetched now.
    EXPECT_EQ(r.stations, 1);
    EXPECT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(station_entry_for_name("Alpha Station").code, "AAA");
}

// A station-list page without any station (a maintenance page served with 200) is a
// failed download: the codes in use and the file stay.
TEST_F(StationTest, PageWithoutATableIsAFailedDownloadThatKeepsTheCache) {
    serve(station_page({{"AAA", "Alpha Station"}}));
    ASSERT_EQ(ensure_station_cache(true).downloaded, 1);
    const std::string before = read_file(paths().stations_cache_path);
    // The address still answers normally, just with a page that has no table.
    // parse_station_table() reports that as empty maps, so the download has to turn an empty
    // result into an error itself.
    site_->set_body("/stations/", "<html><body><p>maintenance</p></body></html>");
    StationCacheResult r = ensure_station_cache(true);
    EXPECT_EQ(r.downloaded, 0);
    EXPECT_EQ(r.stations, 1);
    ASSERT_EQ(r.errors.size(), 1u);
    // The text is part of a German error message; rewording that message breaks this check.
    // Reading begin() relies on the size having been asserted just before.
    EXPECT_NE(r.errors.begin()->second.find("ohne Stationseintraege"), std::string::npos);
    EXPECT_EQ(read_file(paths().stations_cache_path), before);
    EXPECT_EQ(station_entry_for_name("Alpha Station").code, "AAA");
}

// A cache file that is unreadable, no object or without a station counts as missing.
TEST_F(StationTest, DamagedCacheFileIsFetchedAgain) {
    serve(station_page({{"AAA", "Alpha Station"}}));
    // The first four values are file contents; "dir" is a marker for a directory in the place of
    // the file.
    for (const std::string damage : {"not json {", "[1, 2]", "{}", "{\"by_code\": {}, \"by_name\": {}}", "dir"}) {
        SCOPED_TRACE(damage);
        // A successful round leaves a good cache file behind, which must go before the next damage
        // is set up.
        fs::remove_all(paths().stations_cache_path);
        // An output stream does not create missing directories, and on the first round no download
        // has made the cache directory yet.
        fs::create_directories(paths().cache_dir);
        if (damage == "dir") fs::create_directories(paths().stations_cache_path);
        else std::ofstream(paths().stations_cache_path) << damage;
        // Without the reset the station from the round before would still be in memory and could
        // hide the damaged file.
        reset_station_caches();
        if (damage == "dir") {
            // Cannot be replaced by a file: the download fails and says so.
            StationCacheResult r = ensure_station_cache(false);
            EXPECT_EQ(r.downloaded, 0);
            EXPECT_EQ(r.errors.size(), 1u);
            continue;
        }
        StationCacheResult r = ensure_station_cache(false);
        // The call is not forced, so the download happens because of the damaged file alone.
        EXPECT_EQ(r.downloaded, 1);
        EXPECT_EQ(r.stations, 1);
        EXPECT_TRUE(r.errors.empty());
        EXPECT_EQ(station_entry_for_name("Alpha Station").code, "AAA");
    }
}

TEST_F(StationTest, NoStationListAddressTakesTheCatalogueSitesList) {
    serve(station_page({{"AAA", "Alpha Station"}}));
    // deployment() returns settings that have already been finalised, so the address and the name
    // of the station list are both cleared before finalising again.
    DeploymentSettings s = deployment();
    s.catalogue_url = site_->base_url();
    s.station_list_url.clear();
    s.station_list_name.clear();
    set_deployment(finalize_settings(s));
    StationCacheResult r = ensure_station_cache(true);
    EXPECT_EQ(r.downloaded, 1);
    EXPECT_EQ(r.stations, 1);
    EXPECT_TRUE(r.errors.empty());
    // The same loopback site serves both lists, so the request count is what shows which one was
    // taken.
    EXPECT_EQ(site_->request_count("/stations/"), 0);
    // This list has no page for each station, so an entry's code address is the list page itself.
    EXPECT_EQ(station_entry_for_name("Alpha Station").code_url, site_->base_url() + "/iau/lists/ObsCodes.html");
}

// ---------------------------------------------------------------------------------------
// Concurrency

TEST_F(StationTest, LookupsWhileNewListsArePublished) {
    // The two lists differ just in the code for "Alpha Station", AAA or BBB. "Gamma Hill" has CCC
    // in both, so its answer must not change at any time.
    const std::string list_a = station_page({{"AAA", "Alpha Station"}, {"CCC", "Gamma Hill"}});
    const std::string list_b = station_page({{"BBB", "Alpha Station"}, {"CCC", "Gamma Hill"}});
    serve(list_a);
    ASSERT_EQ(ensure_station_cache(true).downloaded, 1);

    // The workers just count, and the main thread checks the counters after joining them. torn
    // counts answers that fit neither list, stale counts threads that missed the last list.
    std::atomic<bool> stop{false};
    std::atomic<long> lookups{0}, torn{0};
    std::atomic<int> stale{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop variable changes while the threads run; the rest
        // is shared by reference and outlives them, as they are joined below.
        workers.emplace_back([&, t] {
            // "alpha-station" and the name with the dome in brackets both reduce to the key "alpha
            // station". The threads thus ask for one key in several spellings and meet in the same
            // remembered answers.
            const std::vector<std::string> names = {"Alpha Station", "alpha-station", "Gamma Hill", "Nowhere",
                                                    "Alpha Station (dome " + std::to_string(t) + ")"};
            size_t k = 0;
            while (!stop.load()) {
                CatalogueRecord r;
                r.station_name = names[k++ % names.size()];
                enrich_station(r);
                bool alpha = r.station_name.rfind("Alpha", 0) == 0 || r.station_name.rfind("alpha", 0) == 0;
                // Either code is right for the Alpha names, since a lookup may run before or after
                // a switch. "Nowhere" must stay empty.
                bool ok = alpha ? (r.station_code == "AAA" || r.station_code == "BBB")
                                : r.station_name == "Gamma Hill" ? r.station_code == "CCC" : r.station_code.empty();
                // The address must carry the same code as the record. AAA together with the page
                // of BBB would mean that one record was filled from two lists.
                if (!ok || (!r.station_code.empty() &&
                            r.station_code_url.find("/stations/" + r.station_code + ".html") == std::string::npos))
                    ++torn;
                ++lookups;
            }
            // The last list published (list_a) is what this thread sees from now on.
            if (station_entry_for_name("Alpha Station").code != "AAA") ++stale;
        });
    }
    // Even rounds publish list_b and odd rounds list_a, so the last one, round 19, leaves list_a.
    // The number of rounds must stay even, because the final checks expect AAA.
    for (int round = 0; round < 20; ++round) {
        site_->replace_file("/stations/index.html", round % 2 ? list_a : list_b);
        StationCacheResult r = ensure_station_cache(true);
        EXPECT_EQ(r.downloaded, 1);
    }
    // Set after the last download has returned, so a worker that leaves its loop has to see the
    // final list from then on.
    stop = true;
    for (auto& w : workers) w.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(stale.load(), 0);
    // Guards against an empty pass: without a single lookup the two zero counts above would prove
    // nothing.
    EXPECT_GT(lookups.load(), 0);
    EXPECT_EQ(station_entry_for_name("Alpha Station").code, "AAA");
}

// =======================================================================================
// Without a station-list site: the catalogue site's own list of observatory codes

namespace {

const std::string OBSCODES_PATH = "/iau/lists/ObsCodes.html";

fs::path excerpt_path() { return fs::path(CORVANE_STATION_DATA_DIR) / "obscodes" / "ObsCodes-excerpt.html"; }

// Puts the lines unchanged into a preformatted block, so references such as "&amp;" must already
// be written out. Without the header line the reader doesn't know where the list starts, and it
// refuses the page.
std::string obscodes_page(const std::vector<std::string>& lines, bool header = true) {
    std::string html = "<html><body><h2>List Of Observatory Codes</h2>\n<pre>\n";
    if (header) html += std::string(OBSCODES_HEADER) + "\n";
    for (const auto& l : lines) html += l + "\n";
    return html + "</pre></body></html>\n";
}

// A data directory of its own and a loopback site that serves the real station list as
// "/stations/" and, made from it, the catalogue site's "/iau/lists/ObsCodes.html".
class ObsCodesTest : public ::testing::Test {
protected:
    // The order matters: copy_file() needs the target directory, the site needs its file, and
    // use_catalogue_list() needs the address of the running site.
    void SetUp() override {
        set_data_dir(dir_ / "data");
        fs::create_directories(dir_ / "site" / "stations");
        fs::copy_file(testsupport::real_station_list_path(), dir_ / "site" / "stations" / "index.html");
        site_ = std::make_unique<testsupport::SampleSite>(dir_ / "site");
        site_->start();
        use_catalogue_list();
        reset_station_caches();
        set_retry_sleep([](double) {});
    }
    void TearDown() override {
        site_->stop();
        site_.reset();
    }

    // Starts from empty settings and not from deployment(), so no station-list address is left
    // over from the other source. Like its counterpart it leaves the caches alone, so the tests
    // can check that a switch is noticed without a reset.
    void use_catalogue_list() {
        DeploymentSettings s;
        s.catalogue_url = site_->base_url();
        set_deployment(finalize_settings(s));
    }
    // Both addresses point to the same loopback site; the two sources differ just in the path that
    // is requested.
    void use_station_list_site() {
        DeploymentSettings s;
        s.catalogue_url = site_->base_url();
        s.station_list_url = site_->base_url();
        set_deployment(finalize_settings(s));
    }
    // Reads the file from disk on each call and gives null json if that fails, so it shows what
    // was stored and not what is in memory.
    json cache_file() const { return safe_read_json(paths().stations_cache_path, json()); }

    testsupport::SettingsGuard settings_;
    testsupport::ScratchDir dir_{"obscodes"};
    std::unique_ptr<testsupport::SampleSite> site_;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// The catalogue site's list of observatory codes: reading it

TEST(ObsCodesPage, AwkwardLinesOfTheRealList) {
    // The list is read by column position: the code in columns 1 to 3, the name from column 31.
    // Splitting at blanks would fail on lines where the numbers touch each other or the name.
    StationMaps maps = parse_obscodes_page(read_file(excerpt_path()));
    struct Case {
        std::string code, name;
    };
    for (const auto& c : std::vector<Case>{
             {"000", "Greenwich"},
             {"002", "Rayleigh"},                                   // short numbers
             {"005", "Meudon"},                                     // numbers touch each other and the name
             {"033", "Karl Schwarzschild Observatory, Tautenburg"},  // touching, a comma in the name
             {"045", "Vienna (since 1879)"},                        // parentheses
             {"053", "Konkoly Observatory, Budapest (since 1934)"},
             {"145", "'s-Gravenwezel"},                             // apostrophe first
             {"244", "Geocentric Occultation Observation"},         // zeros touching, sin without a sign
             {"245", "Spitzer Space Telescope"},                    // blank coordinates
             {"247", "Roving Observer"},
             {"C49", "STEREO-A"},
             {"C51", "WISE"},                                       // a name of four letters after blanks
             {"291", "LPL/Spacewatch II"},
             {"309", "Cerro Paranal"},                              // negative sin touching the name
             {"E12", "Siding Spring Survey"},
             {"J59", "Observatorio Linceo, Santander"},
         }) {
        ASSERT_TRUE(maps.by_code.count(c.code)) << c.code;
        const StationEntry& e = maps.by_code.at(c.code);
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.name, c.name) << c.code;
        EXPECT_EQ(e.code_url, obscodes_url()) << c.code;
        EXPECT_EQ(e.station_url, "") << c.code;
    }
    EXPECT_EQ(maps.by_code.size(), 32u);  // every code line of the excerpt
    // the name variants of the table reader
    EXPECT_EQ(maps.by_name.at("heidelberg").code, "024");
    // The apostrophe and the hyphen both turn into blanks, and the leading one is dropped.
    EXPECT_EQ(maps.by_name.at("s gravenwezel").code, "145");
    EXPECT_EQ(maps.by_name.at("palomar mountain").code, "261");  // first row of the variant keeps it
    // The bracket with the year is removed from the key, while the stored name keeps it.
    EXPECT_EQ(maps.by_name.at("vienna").code, "045");
}

TEST(ObsCodesPage, OddLinesAreSkippedOrReadWithoutLosingTheOthers) {
    // In the W01 line the columns alone separate the values: 254.22882, 0.840250 and +0.541096
    // fill columns 5 to 30, and the name starts at 31. In the T01 line the third tab leads to
    // column 25 and six blanks lead on to 31. A code must be followed by a blank, so "0001" and
    // "Other" are no codes.
    const std::string page = obscodes_page({
        "AAA   0.0000 0.62411 +0.77873 Alpha Observatory",
        "BB1  12.3",                                         // shorter than 31 characters: no name
        "BB2                           ",                    // only blanks after the code
        "T01\t\t\t      Tab Observatory",                    // tabs to columns 9, 17, 25
        "T02   1.0000 0.6     +0.7     Tab\tInside",
        "0001  1.0000 0.6     +0.7     Four Characters",     // codes of the wrong shape
        "A-1   1.0000 0.6     +0.7     Hyphen Code",
        " 12   1.0000 0.6     +0.7     Indented",
        "ab3   1.0000 0.6     +0.7     lower case code",
        "DUP   1.0000 0.6     +0.7     First Spelling",
        "DUP   1.0000 0.6     +0.7     Second Spelling",     // the later line wins
        "K01  14.2881 0.65922 +0.74965 Kleť Observatory, Ondřejov",
        "W01 254.228820.840250+0.541096W &amp; B Observatory",
        "CR1   1.0000 0.6     +0.7     Carriage Return\r",
        "",
        "Other text after the list",
        "ZZZ   1.0000 0.6     +0.7     Last Line",
    });
    StationMaps maps = parse_obscodes_page(page);
    // The whole map is compared, so this also proves that the lines with bad codes or without a
    // name left no entry.
    const std::map<std::string, std::string> want{
        {"AAA", "Alpha Observatory"}, {"T01", "Tab Observatory"},  {"T02", "Tab Inside"},
        {"AB3", "lower case code"},   {"DUP", "Second Spelling"},  {"K01", "Kleť Observatory, Ondřejov"},
        {"W01", "W & B Observatory"}, {"CR1", "Carriage Return"}, {"ZZZ", "Last Line"}};
    std::map<std::string, std::string> got;
    for (const auto& [code, e] : maps.by_code) got[code] = e.name;
    EXPECT_EQ(got, want);
    // The second DUP line replaces the entry under the code, but the name key of the first line
    // stays and still leads to DUP.
    EXPECT_EQ(maps.by_name.at("first spelling").code, "DUP");
    EXPECT_EQ(maps.by_name.at("klet observatory").code, "K01");
    // lines before the header are no code lines
    StationMaps later = parse_obscodes_page("<pre>\nXXX   1.0000 0.6     +0.7     Before The Header\n" +
                                            std::string(OBSCODES_HEADER) +
                                            "\r\nYYY   1.0000 0.6     +0.7     After It\r\n</pre>");
    // Also shows that a header ending in a carriage return is recognised; otherwise this page
    // would be refused.
    ASSERT_EQ(later.by_code.size(), 1u);
    EXPECT_EQ(later.by_code.begin()->first, "YYY");
    // a list served as plain text, without a preformatted block
    EXPECT_EQ(parse_obscodes_page(std::string(OBSCODES_HEADER) + "\n000   0.0000 0.62411 +0.77873 Greenwich\n")
                  .by_code.at("000")
                  .name,
              "Greenwich");
}

// Unlike parse_station_table(), which returns empty maps, this reader throws an Error. The German
// text tells the causes apart and is matched in part here.
TEST(ObsCodesPage, PagesWithoutAListAreErrors) {
    struct Case {
        std::string label, html, message;
    };
    for (const auto& c : std::vector<Case>{
             {"empty", "", "ohne Kopfzeile"},
             {"maintenance page", "<html><body><p>Down for maintenance</p></body></html>", "ohne Kopfzeile"},
             {"list without header", obscodes_page({"000   0.0000 0.62411 +0.77873 Greenwich"}, false),
              "ohne Kopfzeile"},
             {"header only", obscodes_page({}), "ohne eine Zeile mit Stationscode"},
             {"no code line", obscodes_page({"0001  1.0 0.6 +0.7             Too Long", "X1"}),
              "ohne eine Zeile mit Stationscode"},
             {"too large", obscodes_page({"000   0.0000 0.62411 +0.77873 Greenwich", std::string(OBSCODES_MAX_BYTES, ' ')}),
              "zu gross"},
         }) {
        // ADD_FAILURE() is reached just when nothing was thrown. An exception of another type is
        // not caught here and fails the test by itself.
        try {
            parse_obscodes_page(c.html);
            ADD_FAILURE() << c.label << ": no error";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.label << ": " << e.what();
        }
    }
}

// ---------------------------------------------------------------------------------------
// Download

TEST_F(ObsCodesTest, DefaultSourceIsTheCatalogueSitesListWithTheNamesOfTheStationList) {
    // Nothing is forced; the download happens because the new data directory has no cache file.
    StationCacheResult r = ensure_station_cache();
    EXPECT_EQ(r.downloaded, 1);
    EXPECT_EQ(r.stations, 2704);
    // The message after "<<" is evaluated just when the check fails, so begin() is not read on an
    // empty map.
    EXPECT_TRUE(r.errors.empty()) << r.errors.begin()->second;
    EXPECT_EQ(site_->request_count(OBSCODES_PATH, "GET"), 1);
    EXPECT_EQ(site_->request_count("/stations/"), 0);

    // every code of the station list, with the same name
    StationMaps table = parse_station_table(read_file(testsupport::real_station_list_path()));
    auto maps = load_station_cache();
    // Equal sizes, together with finding each code of the table below, mean that both lists have
    // exactly the same codes.
    ASSERT_EQ(maps->by_code.size(), table.by_code.size());
    for (const auto& [code, e] : table.by_code) {
        ASSERT_TRUE(maps->by_code.count(code)) << code;
        EXPECT_EQ(maps->by_code.at(code).name, e.name) << code;
    }
    // Equal names must give equally many variants, so a record finds its station whichever list
    // was loaded.
    EXPECT_EQ(maps->by_name.size(), table.by_name.size());

    json file = cache_file();
    EXPECT_EQ(file["source_url"], site_->base_url() + OBSCODES_PATH);
    EXPECT_EQ(file["count"], 2704);
    EXPECT_EQ(file["by_code"]["024"]["code_url"], site_->base_url() + OBSCODES_PATH);
    EXPECT_EQ(file["by_code"]["024"]["station_url"], "");
    // No name was set for the station list, so it was filled with the host of the catalogue
    // address, without the port.
    EXPECT_EQ(deployment().station_list_name, "127.0.0.1");

    CatalogueRecord rec;
    rec.station_name = "Heidelberg";
    enrich_station(rec);
    EXPECT_EQ(rec.station_code, "024");
    EXPECT_EQ(rec.station_code_url, obscodes_url());
    // The address for a code follows the source too: here it is the list page, not a page of its
    // own under /stations/.
    EXPECT_EQ(station_page_url("024"), obscodes_url());

    // fetched once; again only when forced; kept when the network is down
    EXPECT_EQ(ensure_station_cache().downloaded, 0);
    EXPECT_EQ(site_->request_count(OBSCODES_PATH, "GET"), 1);
    const std::string before = read_file(paths().stations_cache_path);
    site_->stop();
    StationCacheResult down = ensure_station_cache(true);
    EXPECT_EQ(down.downloaded, 0);
    EXPECT_EQ(down.stations, 2704);
    ASSERT_EQ(down.errors.size(), 1u);
    EXPECT_TRUE(down.errors.count(obscodes_url()));
    EXPECT_EQ(read_file(paths().stations_cache_path), before);
    EXPECT_EQ(station_entry_for_name("Heidelberg").code, "024");
}

TEST_F(ObsCodesTest, BrokenPagesAreRecordedAndTheOldCacheStays) {
    ASSERT_EQ(ensure_station_cache().downloaded, 1);
    const std::string before = read_file(paths().stations_cache_path);
    struct Case {
        std::string label, page, message;
    };
    // In the oversized page the header and the code line are valid, so the size alone must cause
    // the refusal. No reset is needed between rounds, as a failed download changes neither memory
    // nor file.
    for (const auto& c : std::vector<Case>{
             {"no header", "<html><body><p>maintenance</p></body></html>", "ohne Kopfzeile"},
             {"no code line", obscodes_page({"not a code line"}), "ohne eine Zeile mit Stationscode"},
             {"over 10 MB", obscodes_page({"000   0.0000 0.62411 +0.77873 Greenwich",
                                           std::string(OBSCODES_MAX_BYTES, 'x')}),
              "zu gross"},
         }) {
        site_->replace_file(OBSCODES_PATH, c.page);
        StationCacheResult r = ensure_station_cache(true);
        EXPECT_EQ(r.downloaded, 0) << c.label;
        EXPECT_EQ(r.stations, 2704) << c.label;
        ASSERT_EQ(r.errors.size(), 1u) << c.label;
        EXPECT_NE(r.errors.at(obscodes_url()).find(c.message), std::string::npos) << c.label << ": "
                                                                                 << r.errors.at(obscodes_url());
        EXPECT_EQ(read_file(paths().stations_cache_path), before) << c.label;
        EXPECT_EQ(station_entry_for_name("Greenwich").code, "000") << c.label;
    }
}

TEST_F(ObsCodesTest, SwitchingTheSourceFetchesAnewBothWays) {
    // station-list site first
    use_station_list_site();
    ASSERT_EQ(ensure_station_cache().downloaded, 1);
    EXPECT_EQ(cache_file()["source_url"], site_->base_url() + "/stations/");
    EXPECT_EQ(station_entry_for_name("Heidelberg").code_url, site_->base_url() + "/stations/024.html");

    // to the catalogue site's list, also when only the file tells where the cache came from
    use_catalogue_list();
    reset_station_caches();
    // The call is not forced: source_url in the file differs from the list now configured, and
    // that alone makes the good file out of date.
    StationCacheResult to_catalogue = ensure_station_cache();
    EXPECT_EQ(to_catalogue.downloaded, 1);
    EXPECT_TRUE(to_catalogue.errors.empty());
    EXPECT_EQ(cache_file()["source_url"], obscodes_url());
    EXPECT_EQ(station_entry_for_name("Heidelberg").code_url, obscodes_url());
    EXPECT_EQ(ensure_station_cache().downloaded, 0);

    // and back, with the lookup caches of the old source still in memory
    use_station_list_site();
    // Without a reset the codes of the catalogue list are still in memory, so the download must
    // replace the remembered answers as well as the file.
    StationCacheResult to_site = ensure_station_cache();
    EXPECT_EQ(to_site.downloaded, 1);
    EXPECT_EQ(cache_file()["source_url"], stations_url());
    EXPECT_EQ(station_entry_for_name("Heidelberg").code_url, site_->base_url() + "/stations/024.html");
    EXPECT_EQ(ensure_station_cache().downloaded, 0);
    // Two for the first load and the way back, one for the catalogue list: the unforced calls in
    // between did not fetch anything.
    EXPECT_EQ(site_->request_count("/stations/", "GET"), 2);
    EXPECT_EQ(site_->request_count(OBSCODES_PATH, "GET"), 1);

    // a switch while the network is down keeps the old cache and tries again next time
    use_catalogue_list();
    const std::string before = read_file(paths().stations_cache_path);
    // These answers must last for all tries of the next call, and be used up for the one after it
    // to succeed.
    site_->set_status_sequence(OBSCODES_PATH, {503, 503, 503, 503, 503});
    StationCacheResult down = ensure_station_cache();
    EXPECT_EQ(down.downloaded, 0);
    EXPECT_TRUE(down.errors.count(obscodes_url()));
    // The file still names the station-list site as its source, which is why the next unforced
    // call tries the download again.
    EXPECT_EQ(read_file(paths().stations_cache_path), before);
    EXPECT_EQ(station_entry_for_name("Heidelberg").code, "024");
    EXPECT_EQ(ensure_station_cache().downloaded, 1);
    EXPECT_EQ(cache_file()["source_url"], obscodes_url());
}


// Both forms of the list give each site its position (the catalogue site's list with its
// touching columns too); space-based, roving and geocentric codes have none. The cache
// keeps the positions, and a cache written before it did still reads, without them.
TEST_F(StationTest, SitePositionsFromBothListFormsAndTheCache) {
    const StationMaps table = parse_station_table(read_file(testsupport::real_station_list_path()));
    const StationMaps columns = parse_obscodes_page(read_file(excerpt_path()));
    struct Case {
        const char* code;
        double longitude, rho_cos, rho_sin;  // as the excerpt's line gives them
    };
    // The values are copied from the list by hand. In the line of 005 they touch each other, so a
    // cut one column off would give other numbers.
    for (const Case& c : {Case{"000", 0.0, 0.62411, 0.77873}, Case{"005", 2.23100, 0.659891, 0.748875},
                          Case{"033", 11.71124, 0.630900, 0.773333}, Case{"309", 289.59569, 0.909943, -0.414336}}) {
        // The expected position comes from the same conversion that the program uses, so these
        // checks test how the columns are split and not the formula.
        const auto want = site_position_from_parallax(c.longitude, c.rho_cos, c.rho_sin);
        const auto& got = columns.by_code.at(c.code).position;
        ASSERT_TRUE(got) << c.code;
        EXPECT_DOUBLE_EQ(got->longitude, want->longitude) << c.code;
        EXPECT_DOUBLE_EQ(got->latitude, want->latitude) << c.code;
    }
    // The three lines look different, with zeros for 244 and blank columns for 245, but all must
    // end without a position rather than with one made from zeros.
    for (const char* code : {"244", "245", "247"}) EXPECT_FALSE(columns.by_code.at(code).position) << code;
    const auto greenwich = site_position_from_parallax(0.0, 0.62411, 0.77873);
    EXPECT_DOUBLE_EQ(table.by_code.at("000").position->latitude, greenwich->latitude);
    for (const char* code : {"244", "245", "247", "250", "C51"}) EXPECT_FALSE(table.by_code.at(code).position) << code;
    // Longitudes east of 180 degrees come out negative: 289.59569 - 360 = -70.40431. The tolerance
    // covers the rounding of that subtraction.
    EXPECT_NEAR(table.by_code.at("309").position->longitude, -70.40431, 1e-9);  // 289.59569 east

    serve(read_file(testsupport::real_station_list_path()));
    ensure_station_cache(true);
    // The download left its maps in memory; after the reset the position checked below must come
    // from the file.
    reset_station_caches();
    auto cached = load_station_cache();
    ASSERT_TRUE(cached->by_code.at("024").position);
    EXPECT_DOUBLE_EQ(cached->by_code.at("024").position->latitude, table.by_code.at("024").position->latitude);

    json old = safe_read_json(paths().stations_cache_path, json());
    // by_name holds its own copies of the entries, so the fields have to be removed from both
    // parts.
    for (const char* part : {"by_code", "by_name"})
        for (auto& [key, entry] : old[part].items()) {
            // erase() with a key does nothing if the key is missing, so entries without a position
            // pass through here as well. entry refers to the element inside old, so the change
            // reaches the file written below.
            entry.erase("longitude");
            entry.erase("latitude");
        }
    write_cache(old);
    reset_station_caches();
    cached = load_station_cache();
    // The missing fields cost the position and nothing else: each station and its name are still
    // there.
    EXPECT_EQ(cached->by_code.size(), table.by_code.size());
    EXPECT_EQ(cached->by_code.at("024").name, "Heidelberg-Konigstuhl");
    EXPECT_FALSE(cached->by_code.at("024").position);
}
