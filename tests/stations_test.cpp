// The station list: keys and variants, the list page, the cache file, matching and
// enrichment, the download over loopback with its failure rules, and lookups while a
// new list is published.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "corvane_core/http.h"
#include "corvane_core/json_io.h"
#include "corvane_core/parser.h"
#include "corvane_core/paths.h"
#include "corvane_core/settings.h"
#include "corvane_core/stations.h"
#include "support/catalogue_generator.h"
#include "support/sample_site.h"

namespace fs = std::filesystem;
using namespace corvane;

namespace {

fs::path scratch_dir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    fs::path p = fs::temp_directory_path() / ("corvane-stations-" + std::string(info->test_suite_name()) + "-" +
                                              info->name() + "-" + std::to_string(::getpid()));
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

std::string station_page(const std::vector<std::pair<std::string, std::string>>& rows) {
    std::string html = "<html><body><table>\n<tr><th>Code</th><th>Long.</th><th>Station Name</th></tr>\n";
    for (const auto& [code, name] : rows) html += "<tr><td>" + code + "</td><td>1.0</td><td>" + name + "</td></tr>\n";
    return html + "</table></body></html>\n";
}

// A data directory and deployment of its own; the station caches reset around each test.
class StationTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_paths_ = paths();
        saved_deployment_ = deployment();
        dir_ = scratch_dir();
        set_data_dir(dir_ / "data");
        DeploymentSettings s = deployment();
        s.station_list_url = "https://stations.example";
        s.catalogue_url = "https://www.minorplanetcenter.net";
        set_deployment(finalize_settings(s));
        reset_station_caches();
        set_retry_sleep([](double) {});
    }
    void TearDown() override {
        set_retry_sleep({});
        if (site_) site_->stop();
        site_.reset();
        reset_station_caches();
        set_deployment(saved_deployment_);
        set_data_dir(saved_paths_.data_dir);
        fs::remove_all(dir_);
    }

    // Serves `html` as the station list on loopback and points the deployment at it.
    void serve(const std::string& html) {
        fs::create_directories(dir_ / "site" / "stations");
        std::ofstream(dir_ / "site" / "stations" / "index.html") << html;
        site_ = std::make_unique<testsupport::SampleSite>(dir_ / "site");
        site_->start();
        DeploymentSettings s = deployment();
        s.station_list_url = site_->base_url();
        set_deployment(finalize_settings(s));
    }

    void write_cache(const json& doc) { write_json(paths().stations_cache_path, doc); }

    Paths saved_paths_;
    DeploymentSettings saved_deployment_;
    fs::path dir_;
    std::unique_ptr<testsupport::SampleSite> site_;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Keys and variants

TEST(StationKey, Normalisation) {
    struct Case {
        std::string text, key;
    };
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

TEST(StationKey, Variants) {
    EXPECT_EQ(station_name_variants("Observatoire de Haute-Provence"),
              (std::set<std::string>{"observatoire de haute provence", "observatoire de haute", "observatoire de"}));
    EXPECT_EQ(station_name_variants("Alpha Beta Gamma Station"),
              (std::set<std::string>{"alpha beta gamma station", "alpha beta"}));
    // parts shorter than three characters are dropped
    EXPECT_EQ(station_name_variants("Ab-Cd"), (std::set<std::string>{"ab cd"}));
    EXPECT_EQ(station_name_variants("Ab Cd Ef"), (std::set<std::string>{"ab cd ef", "ab cd"}));
    EXPECT_EQ(station_name_variants("Kitt Peak, Spacewatch; 0.9m/1.8m"),
              (std::set<std::string>{"kitt peak spacewatch 0 9m 1 8m", "kitt peak", "kitt peak spacewatch 0 9m",
                                     "kitt peak spacewatch"}));
    EXPECT_TRUE(station_name_variants("A").empty());
}

// ---------------------------------------------------------------------------------------
// The list page

TEST_F(StationTest, ListPageRowsCodesAndLinks) {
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
    StationMaps maps = parse_station_table(html);

    ASSERT_TRUE(maps.by_code.count("G96"));
    const StationEntry& g96 = maps.by_code.at("G96");
    EXPECT_EQ(g96.name, "code page x Mt. Lemmon Survey");
    EXPECT_EQ(g96.code_url, "https://stations.example/stations/G96.html");
    EXPECT_EQ(g96.station_url, "https://lemmon.example/");

    ASSERT_TRUE(maps.by_code.count("000"));
    EXPECT_EQ(maps.by_code.at("000").name, "Green wich Royal");
    EXPECT_EQ(maps.by_code.at("000").station_url, "");

    EXPECT_FALSE(maps.by_code.count("XYZ"));
    EXPECT_FALSE(maps.by_code.count("AB1"));  // skipped: its last cell reads like the header
    EXPECT_FALSE(maps.by_code.count("K1_"));
    EXPECT_EQ(maps.by_code.at("A12").station_url, "https://stations.example/stations/site/page.html");

    // nested cells belong to the outer row too; the nested row is a row of its own
    ASSERT_TRUE(maps.by_code.count("B34"));
    EXPECT_EQ(maps.by_code.at("B34").name, "Nested Name");

    // a later row replaces the code entry; a variant keeps its first row
    EXPECT_EQ(maps.by_code.at("C56").name, "First Observatory");
    EXPECT_EQ(maps.by_name.at("first").code, "C56");
    EXPECT_EQ(maps.by_name.at("first observatory").code, "C56");
    EXPECT_EQ(maps.by_code.at("D78").name, "First");
}

TEST(StationList, RealListOfObservatoryCodes) {
    std::string html = read_file(testsupport::real_station_list_path());
    StationMaps maps = parse_station_table(html);
    EXPECT_EQ(maps.by_code.size(), 2704u);
    EXPECT_EQ(maps.by_code.at("000").name, "Greenwich");
    EXPECT_EQ(maps.by_code.at("G96").name, "University of Arizona Mt. Lemmon Survey");
    EXPECT_EQ(maps.by_name.at("palomar mountain ztf").code, "I41");
    EXPECT_GT(maps.by_name.size(), maps.by_code.size());
}

TEST(StationList, PageWithoutATable) {
    EXPECT_TRUE(parse_station_table("<html><body><p>Nothing here</p></body></html>").by_code.empty());
    EXPECT_TRUE(parse_station_table("").by_code.empty());
    EXPECT_TRUE(parse_station_table("\xff\xfe<tr><td>\x00").by_code.empty());
}

// ---------------------------------------------------------------------------------------
// Cache file, matching and enrichment

TEST_F(StationTest, ToleratesMalformedCacheFiles) {
    write_cache(json::array({1, 2}));
    EXPECT_TRUE(load_station_cache()->by_code.empty());

    reset_station_caches();
    write_cache(json{{"by_code", json{{"ABC", json{{"code", 5}, {"name", nullptr}, {"code_url", true}}},
                                      {"XYZ", "not an object"}}},
                     {"by_name", json::array()}});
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
    StationMaps maps = parse_station_table(station_page({{"511", "Observatoire de Haute-Provence"},
                                                         {"ME1", "Mount Example"},
                                                         {"ABG", "Alpha Beta Observatory"},
                                                         {"AB1", "Ab"},
                                                         {"KLE", "Kleť"}}));
    json doc{{"by_code", json::object()}, {"by_name", json::object()}};
    for (const auto& [k, e] : maps.by_name)
        doc["by_name"][k] = {
            {"code", e.code}, {"name", e.name}, {"code_url", e.code_url}, {"station_url", e.station_url}};
    write_cache(doc);

    struct Case {
        std::string name, code;
    };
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
    r.station_name = "Nowhere";
    enrich_station(r);
    EXPECT_EQ(r.station_code, "");
    EXPECT_EQ(r.station_code_url, "");

    auto parsed = parse_mpc_line("(4711) Brennhagen            1998 AB12  1998 01 05  Klet  A. Muster", {}, 1, true);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->station_code, "KLE");
}

TEST_F(StationTest, FirstSpellingOfAKeyDecides) {
    // "Foo-Bar Baz" and "Foo Bar Baz" share a key but not their variants.
    json e1{{"code", "X01"}, {"name", "Foo"}, {"code_url", "u1"}, {"station_url", ""}};
    json e2{{"code", "Y02"}, {"name", "Foo Bar"}, {"code_url", "u2"}, {"station_url", ""}};
    write_cache(json{{"by_code", json::object()}, {"by_name", json{{"foo", e1}, {"foo bar", e2}}}});
    EXPECT_EQ(station_entry_for_name("Foo-Bar Baz").code, "X01");
    EXPECT_EQ(station_entry_for_name("Foo Bar Baz").code, "X01");
    reset_station_caches();
    EXPECT_EQ(station_entry_for_name("Foo Bar Baz").code, "Y02");
    EXPECT_EQ(station_entry_for_name("Foo-Bar Baz").code, "Y02");
}

TEST_F(StationTest, ObjectPageAddress) {
    CatalogueRecord r;
    r.minor_planet_number = "4711";
    r.prov_designation = "1998 AB12";
    EXPECT_EQ(mpc_object_url(r), "https://www.minorplanetcenter.net/db_search/show_object?object_id=4711");
    r.minor_planet_number.clear();
    r.prov_designation = "2001 QX17";
    EXPECT_EQ(mpc_object_url(r), "https://www.minorplanetcenter.net/db_search/show_object?object_id=2001%20QX17");
    r.prov_designation = "a/b~c-d._é";
    EXPECT_EQ(mpc_object_url(r), "https://www.minorplanetcenter.net/db_search/show_object?object_id=a%2Fb~c-d._%C3%A9");
    r.prov_designation.clear();
    EXPECT_EQ(mpc_object_url(r), "");
}

// ---------------------------------------------------------------------------------------
// Download

TEST_F(StationTest, DownloadWritesTheCacheOnceAndKeepsItWhenTheNetworkIsDown) {
    serve(read_file(testsupport::real_station_list_path()));
    std::vector<std::tuple<std::string, long long, long long, std::string>> calls;
    ProgressCallback progress = [&](const std::string& stage, long long done, long long total, const std::string& msg) {
        calls.emplace_back(stage, done, total, msg);
    };

    StationCacheResult first = ensure_station_cache(false, progress);
    EXPECT_EQ(first.downloaded, 1);
    EXPECT_EQ(first.stations, 2704);
    EXPECT_TRUE(first.errors.empty());
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], std::make_tuple(std::string("stations"), 0LL, 1LL, std::string("Lade Stationscode-Liste ...")));
    EXPECT_EQ(calls[1], std::make_tuple(std::string("stations"), 1LL, 1LL, std::string("Stationscode-Liste bereit.")));

    json file = safe_read_json(paths().stations_cache_path, json());
    ASSERT_TRUE(file.is_object());
    EXPECT_EQ(file.size(), 5u);
    EXPECT_EQ(file["source_url"], stations_url());
    EXPECT_EQ(file["count"], 2704);
    EXPECT_TRUE(file["fetched_at"].is_string());
    EXPECT_EQ(file["by_code"]["G96"]["name"], "University of Arizona Mt. Lemmon Survey");
    EXPECT_EQ(file["by_code"]["G96"]["code_url"], site_->base_url() + "/stations/G96.html");
    EXPECT_EQ(station_entry_for_name("University of Arizona Mt. Lemmon Survey").code, "G96");

    // present file, no force: nothing fetched, nothing reported
    calls.clear();
    long gets = site_->request_count("/stations/", "GET");
    StationCacheResult second = ensure_station_cache(false, progress);
    EXPECT_EQ(second.downloaded, 0);
    EXPECT_EQ(second.stations, 2704);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(site_->request_count("/stations/", "GET"), gets);

    // forced with the site gone: the error is recorded and the old codes stay
    const std::string before = read_file(paths().stations_cache_path);
    const std::string list_url = stations_url();
    site_->stop();
    calls.clear();
    StationCacheResult down = ensure_station_cache(true, progress);
    EXPECT_EQ(down.downloaded, 0);
    EXPECT_EQ(down.stations, 2704);
    ASSERT_EQ(down.errors.size(), 1u);
    EXPECT_TRUE(down.errors.count(list_url));
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(read_file(paths().stations_cache_path), before);
    EXPECT_EQ(station_entry_for_name("Greenwich").code, "000");

    // the same from the file alone, in a fresh process state
    reset_station_caches();
    down = ensure_station_cache(true);
    EXPECT_EQ(down.stations, 2704);
    EXPECT_EQ(station_entry_for_name("Greenwich").code, "000");
}

TEST_F(StationTest, ServerErrorKeepsTheOldCache) {
    serve(station_page({{"AAA", "Alpha Station"}}));
    ASSERT_EQ(ensure_station_cache(true).downloaded, 1);
    site_->set_status_sequence("/stations/", {500, 500, 500, 500, 500, 500});
    StationCacheResult r = ensure_station_cache(true);
    EXPECT_EQ(r.downloaded, 0);
    EXPECT_EQ(r.stations, 1);
    EXPECT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(station_entry_for_name("Alpha Station").code, "AAA");
}

TEST_F(StationTest, PageWithoutATableIsASuccessfulEmptyDownload) {
    serve("<html><body><p>maintenance</p></body></html>");
    StationCacheResult r = ensure_station_cache(true);
    EXPECT_EQ(r.downloaded, 1);
    EXPECT_EQ(r.stations, 0);
    EXPECT_TRUE(r.errors.empty());
    json file = safe_read_json(paths().stations_cache_path, json());
    EXPECT_EQ(file["count"], 0);
    EXPECT_EQ(file["by_code"], json::object());
}

TEST_F(StationTest, NoStationListAddressIsAnError) {
    write_cache(
        json{{"by_code", json{{"AAA", json{{"code", "AAA"}, {"name", "Alpha"}}}}}, {"by_name", json::object()}});
    DeploymentSettings s = deployment();
    s.station_list_url.clear();
    s.station_list_name.clear();
    set_deployment(s);
    StationCacheResult r = ensure_station_cache(true);
    EXPECT_EQ(r.downloaded, 0);
    EXPECT_EQ(r.stations, 1);
    ASSERT_TRUE(r.errors.count("station_list_url"));
    EXPECT_NE(r.errors.at("station_list_url").find("CORVANE_STATION_LIST_URL"), std::string::npos);
    EXPECT_TRUE(fs::exists(paths().stations_cache_path));
}

// ---------------------------------------------------------------------------------------
// Concurrency

TEST_F(StationTest, LookupsWhileNewListsArePublished) {
    const std::string list_a = station_page({{"AAA", "Alpha Station"}, {"CCC", "Gamma Hill"}});
    const std::string list_b = station_page({{"BBB", "Alpha Station"}, {"CCC", "Gamma Hill"}});
    serve(list_a);
    ASSERT_EQ(ensure_station_cache(true).downloaded, 1);

    std::atomic<bool> stop{false};
    std::atomic<long> lookups{0}, torn{0};
    std::atomic<int> stale{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t) {
        workers.emplace_back([&, t] {
            const std::vector<std::string> names = {"Alpha Station", "alpha-station", "Gamma Hill", "Nowhere",
                                                    "Alpha Station (dome " + std::to_string(t) + ")"};
            size_t k = 0;
            while (!stop.load()) {
                CatalogueRecord r;
                r.station_name = names[k++ % names.size()];
                enrich_station(r);
                bool alpha = r.station_name.rfind("Alpha", 0) == 0 || r.station_name.rfind("alpha", 0) == 0;
                bool ok = alpha ? (r.station_code == "AAA" || r.station_code == "BBB")
                                : r.station_name == "Gamma Hill" ? r.station_code == "CCC" : r.station_code.empty();
                if (!ok || (!r.station_code.empty() &&
                            r.station_code_url.find("/stations/" + r.station_code + ".html") == std::string::npos))
                    ++torn;
                ++lookups;
            }
            // The last list published (list_a) is what this thread sees from now on.
            if (station_entry_for_name("Alpha Station").code != "AAA") ++stale;
        });
    }
    for (int round = 0; round < 20; ++round) {
        site_->replace_file("/stations/index.html", round % 2 ? list_a : list_b);
        StationCacheResult r = ensure_station_cache(true);
        EXPECT_EQ(r.downloaded, 1);
    }
    stop = true;
    for (auto& w : workers) w.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(stale.load(), 0);
    EXPECT_GT(lookups.load(), 0);
    EXPECT_EQ(station_entry_for_name("Alpha Station").code, "AAA");
}
