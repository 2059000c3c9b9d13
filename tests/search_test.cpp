// Term search on both paths: the search database and the page scan that replaces it
// when the database cannot be used.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <set>
#include <tuple>

#include "corvane_core/page_cache.h"
#include "corvane_core/parser.h"
#include "corvane_core/paths.h"
#include "corvane_core/search.h"
#include "corvane_core/search_db.h"
#include "corvane_core/stations.h"
#include "search_fixture.h"
#include "support/catalogue_generator.h"
#include "support/sample_site.h"

namespace {

namespace fs = std::filesystem;
using corvane::CatalogueRecord;
using search_fixture::list_line;
using search_fixture::page_url;

// These addresses tie the tests together: SetUp stores pages under them, hits carry them in url,
// and the errors map of a search uses them as keys. Comparisons go through the constants, so an
// address changes in one place.
const std::string PAGE_A = page_url("NumberedMPs500001.html");
const std::string PAGE_B = page_url("NumberedMPs1000001.html");  // after A in page order, before it as text
// SetUp lists this address without storing a page for it, so searches report it in errors while
// pages_examined stays at 2.
const std::string PAGE_MISSING = page_url("NumberedMPs2000001.html");

std::vector<std::string> page_a() {
    return {
        "Numbered Minor Planets",
        "",
        list_line(1, "Alpha", "1998 AB12", "1998 01 05", "Kleinfeld", "A. Muster"),
        list_line(2, "", "2001 QX17", "2001 08 21", "Mt. Lemmon Survey", "a. muster"),
        list_line(3, "Muster", "2002 CD3", "2002 03 04", "Kleinfeld", "J. Doe"),
        "2024 statistics",
        list_line(4, "", "2003 EF4", "2003 05 06", "Nowhere", "X. 100% Sure"),
        list_line(5, "", "2004 GH5", "2004 07 08", "Kleinfeld", "Under_Score"),
        list_line(6, "", "2005 IJ6", "2005 09 10", "Kleinfeld", "Back\\Slash"),
        list_line(7, "Straße", "2006 KL7", "2006 11 12", "Kleinfeld", "B. MUSTERMANN"),
        list_line(8, "", "2007 MN8", "2007 12 13", "Kleinfeld", "H. STRASSE"),
        list_line(9, "Muster", "2008 OP9", "2008 01 01", "Kleinfeld", "C. Muster"),
    };
}

// Record 1 appears here again, so a search for "muster" gives six hits but five distinct numbers.
// "End of list" supplies the line after record 10, which the context test reads.
std::vector<std::string> page_b() {
    return {
        list_line(1, "Alpha", "1998 AB12", "1998 01 05", "Kleinfeld", "A. Muster"),
        list_line(10, "Zehn", "2009 QR1", "2009 02 02", "Kleinfeld", "A. Muster"),
        "End of list",
    };
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own DataDir
// and may replace pages or damage the database without affecting the next one.
struct SearchTest : ::testing::Test {
    search_fixture::DataDir data;
    void SetUp() override {
        data.write_stations();
        // Stations and pages are both on disk before a test body runs its first search, because
        // hits are expected to carry station codes such as G96.
        data.store({{PAGE_A, page_a()}, {PAGE_B, page_b()}}, {PAGE_MISSING});
    }
    // Page-scan answer over the cache as it is now.
    std::pair<std::vector<CatalogueRecord>, long long> scan(const std::string& term, const std::string& mode) {
        // The pages are read from the cache on each call, so a scan made after data.store sees the
        // new pages. The result is a pair of the hits and the count of distinct numbers.
        return corvane::find_hits(term, corvane::load_cached_pages().first, mode);
    }
    // Makes the database unusable: garbage in the live file, and a leftover temporary
    // path that cannot be removed, so no rebuild can succeed.
    void break_database() {
        fs::create_directories(corvane::paths().cache_dir);
        corvane::write_file_atomic(corvane::paths().search_db_path, "garbage");
        // create_directories turns the ".tmp" path into a directory that holds "blocker". A plain
        // remove refuses a directory that is not empty, and that is what makes the leftover stay.
        fs::create_directories(corvane::paths().search_db_path.string() + ".tmp/blocker");
    }
};

using Key = std::tuple<std::string, long long, std::string, std::string>;  // page, line, number, hit type
// Reduces each hit to the parts both search paths must agree on. Comparing the vectors also
// compares the order of the hits, not just which ones were found.
std::vector<Key> keys(const std::vector<CatalogueRecord>& hits) {
    std::vector<Key> out;
    for (const auto& h : hits) out.emplace_back(h.page, h.line_no, h.minor_planet_number, h.hit_type);
    return out;
}
// Repeated numbers are kept: "muster" yields number 1 twice, once for each page that lists it.
std::vector<std::string> numbers(const std::vector<CatalogueRecord>& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(h.minor_planet_number);
    return out;
}

// The fixed numbers pin down the database result, and the scan is then compared with the database.
// The first check catches a mistake that both paths share, the second one a difference between
// them.
TEST_F(SearchTest, FieldSearchesGiveTheSameHitsOnBothPaths) {
    struct Case {
        std::string mode, term;
        std::vector<std::string> numbers;
    };
    // "muster" matches discoverers 1, 2, 7 ("MUSTERMANN") and 9 on page A, then 1 and 10 on page
    // B; record 3 only has it as its name. "%", "_" and "\" have a meaning in SQL patterns but
    // must match literally, so "%" finds only "X. 100% Sure". "ß" folds to "ss" and therefore
    // finds "H. STRASSE".
    const Case cases[] = {
        {"discoverer", "muster", {"1", "2", "7", "9", "1", "10"}},
        {"discoverer", "MUSTER", {"1", "2", "7", "9", "1", "10"}},
        {"discoverer", "%", {"4"}},
        {"discoverer", "_", {"5"}},
        {"discoverer", "\\", {"6"}},
        {"discoverer", "ß", {"8"}},
        {"discoverer", "STRAẞE", {"8"}},
        {"discoverer", "nobody", {}},
        {"minor_name", "MUSTER", {"3", "9"}},
        {"minor_name", "strasse", {"7"}},
        {"minor_name", "%", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode + " " + c.term);
        auto db = corvane::find_hits_in_search_database(c.term, c.mode);
        auto [scanned, count] = scan(c.term, c.mode);
        EXPECT_EQ(numbers(db.hits), c.numbers);
        EXPECT_EQ(keys(db.hits), keys(scanned));
        EXPECT_EQ(db.asteroid_count, count);
        // The checks above are EXPECTs and do not stop the test when the sizes differ, so the loop
        // ends at the shorter list to keep both indexes in range.
        for (size_t i = 0; i < std::min(db.hits.size(), scanned.size()); ++i) {
            const auto &a = db.hits[i], &b = scanned[i];
            EXPECT_EQ(a.url, b.url);
            EXPECT_EQ(a.line, b.line);
            EXPECT_EQ(a.discoverer, b.discoverer);
            EXPECT_EQ(a.minor_planet_name, b.minor_planet_name);
            EXPECT_EQ(a.station_code, b.station_code);
            EXPECT_EQ(a.station_url, b.station_url);
            // The context is compared twice: as the text that record_value returns, and below as
            // the stored before and after lines, so a failure shows whether the lines or their
            // formatting differ.
            EXPECT_EQ(corvane::record_value(a, "KontextVorher"), corvane::record_value(b, "KontextVorher"));
            EXPECT_EQ(corvane::record_value(a, "KontextNachher"), corvane::record_value(b, "KontextNachher"));
            EXPECT_EQ(a.before, b.before);
            EXPECT_EQ(a.after, b.after);
        }
    }
}

TEST_F(SearchTest, ResultCountsDuplicatesOnceAndOrdersByPage) {
    // No mode is passed, so this call also checks that the default mode is "discoverer".
    auto result = corvane::search_cached("Muster");
    EXPECT_EQ(result.term, "Muster");
    EXPECT_EQ(result.mode, "discoverer");
    // An ASSERT, because front(), back() and the fixed indexes 4 and 5 below would be invalid on a
    // shorter result.
    ASSERT_EQ(result.hits.size(), 6u);
    EXPECT_EQ(result.asteroid_count, 5);  // number 1 is on both pages
    EXPECT_EQ(result.pages_examined, 2);
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors.at(PAGE_MISSING), "nicht im Cache");
    EXPECT_EQ(result.hits.front().page, "NumberedMPs500001.html");
    EXPECT_EQ(result.hits.back().page, "NumberedMPs1000001.html");
    EXPECT_EQ(result.stats.hits, 6);
    EXPECT_EQ(result.stats.distinct_asteroids, 5);
    for (const auto& h : result.hits) EXPECT_EQ(h.hit_type, "Entdeckername");

    // A hit on a page's first line has no preceding context, on the second line one.
    const auto& first = result.hits[4];
    const auto& second = result.hits[5];
    EXPECT_EQ(first.line_no, 1);
    EXPECT_TRUE(first.before.empty());
    EXPECT_EQ(corvane::record_value(first, "KontextVorher"), "");
    ASSERT_EQ(second.before.size(), 1u);
    EXPECT_EQ(second.before[0].first, 1);
    EXPECT_EQ(corvane::record_value(second, "KontextVorher"), "1: " + page_b()[0]);
    EXPECT_EQ(corvane::record_value(second, "KontextNachher"), "3: End of list");
    EXPECT_EQ(corvane::record_value(result.hits[0], "KontextVorher"), "1: Numbered Minor Planets\n2: ");
}

TEST_F(SearchTest, ModeAllHitTypesAndTextLines) {
    struct Case {
        std::string term;
        std::vector<std::pair<long long, std::string>> hits;  // (line on page A, hit type)
    };
    const Case cases[] = {
        {"muster",
         {{3, "Entdeckername"}, {4, "Entdeckername"}, {5, "Kleinplanetenname"}, {10, "Entdeckername"},
          {12, "Kleinplanetenname, Entdeckername"}}},
        {"qx17", {{4, "Text"}}},
        {"kleinfeld", {{3, "Stationsname"}, {5, "Stationsname"}, {8, "Stationsname"}, {9, "Stationsname"},
                       {10, "Stationsname"}, {11, "Stationsname"}, {12, "Stationsname"}}},
        {"numbered minor", {{1, "Text"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.term);
        auto db = corvane::find_hits_in_search_database(c.term, "all");
        auto [scanned, count] = scan(c.term, "all");
        std::vector<std::pair<long long, std::string>> got;
        // Page B has hits for some of these terms too, and its line numbers overlap with those of
        // page A, so only page A is held against the table. The size check and the loop below
        // still cover both pages.
        for (const auto& h : db.hits)
            if (h.url == PAGE_A) got.emplace_back(h.line_no, h.hit_type);
        EXPECT_EQ(got, c.hits);
        // Both lists are indexed together below, so a difference in size has to end the test here.
        ASSERT_EQ(db.hits.size(), scanned.size());
        for (size_t i = 0; i < scanned.size(); ++i) {
            EXPECT_EQ(db.hits[i].line_no, scanned[i].line_no);
            EXPECT_EQ(db.hits[i].hit_type, scanned[i].hit_type);
        }
    }
    // Any other mode value searches like "all".
    EXPECT_EQ(keys(corvane::find_hits_in_search_database("qx17", "whatever").hits),
              (std::vector<Key>{{"NumberedMPs500001.html", 4, "2", "Text"}}));
}

TEST_F(SearchTest, PathsDifferOnLinesThatAreNoRecords) {
    // In the database a line like '2024 statistics' carries a number and a name.
    auto db = corvane::find_hits_in_search_database("statistics", "minor_name");
    // The database splits "2024 statistics" into number 2024 and name "statistics" although the
    // rest of a record is absent, so a name search finds it. The scan looks only at parsed records
    // in this mode and finds nothing.
    ASSERT_EQ(db.hits.size(), 1u);
    EXPECT_EQ(db.hits[0].minor_planet_number, "2024");
    EXPECT_EQ(db.hits[0].minor_planet_name, "statistics");
    EXPECT_EQ(db.hits[0].discovery_date, "");
    EXPECT_TRUE(scan("statistics", "minor_name").first.empty());

    auto all_db = corvane::find_hits_in_search_database("statistics", "all");
    auto all_scan = scan("statistics", "all").first;
    ASSERT_EQ(all_db.hits.size(), 1u);
    ASSERT_EQ(all_scan.size(), 1u);
    EXPECT_EQ(all_db.hits[0].minor_planet_number, "2024");
    // In mode "all" the scan returns the line as plain text: the number stays empty, while page,
    // file and line text are still filled in.
    EXPECT_EQ(all_scan[0].minor_planet_number, "");
    EXPECT_EQ(all_scan[0].page, "NumberedMPs500001.html");
    EXPECT_EQ(all_scan[0].mpc_file, "NumberedMPs500001.html");
    EXPECT_EQ(all_scan[0].line, "2024 statistics");

    // The empty term: non-empty field rows in the database, every record in the scan;
    // in mode "all" the scan also returns empty lines.
    EXPECT_EQ(corvane::find_hits_in_search_database("", "discoverer").hits.size(), 11u);
    // Eleven is nine records on page A plus two on page B. For names the scan again returns all
    // eleven, since an empty term also matches an empty name, while the database skips rows
    // without one.
    EXPECT_EQ(scan("", "discoverer").first.size(), 11u);
    EXPECT_EQ(corvane::find_hits_in_search_database("", "minor_name").hits.size(), 7u);  // 6 named + statistics
    EXPECT_EQ(scan("", "minor_name").first.size(), 11u);
    EXPECT_EQ(corvane::find_hits_in_search_database("", "all").hits.size(), 14u);
    EXPECT_EQ(scan("", "all").first.size(), 15u);
}

// A result of 1400 rows is large enough to need several fetches, and the order has to hold across
// the borders between them.
TEST_F(SearchTest, ManyIdsAreFetchedInChunksInPageOrder) {
    std::vector<std::string> a, b;
    for (int i = 0; i < 700; ++i) {
        a.push_back(list_line(1000 + i, "", "2010 AA", "2010 01 01", "Kleinfeld", "Chunk Tester"));
        b.push_back(list_line(2000 + i, "", "2010 AA", "2010 01 01", "Kleinfeld", "chunk tester"));
        // Adds seven filler lines to page A (i = 0, 100, ... 600), so line numbers run ahead of
        // the loop index and cannot be mistaken for it.
        if (i % 100 == 0) a.push_back("filler line");
    }
    data.store({{PAGE_A, a}, {PAGE_B, b}});
    auto db = corvane::find_hits_in_search_database("CHUNK", "discoverer");
    ASSERT_EQ(db.hits.size(), 1400u);
    EXPECT_EQ(db.asteroid_count, 1400);
    for (size_t i = 1; i < db.hits.size(); ++i) {
        const auto &p = db.hits[i - 1], &q = db.hits[i];
        // A neighbouring pair is in order when the line number rises within one page or when page
        // A gives way to page B. The strict comparison also rejects a row returned twice.
        bool ordered = (p.url == q.url && p.line_no < q.line_no) || (p.url == PAGE_A && q.url == PAGE_B);
        ASSERT_TRUE(ordered) << i;
    }
    EXPECT_EQ(keys(db.hits), keys(scan("CHUNK", "discoverer").first));
}

TEST_F(SearchTest, LaterSearchesSeeANewCatalogue) {
    // This search has to come before the catalogue changes. Whatever it builds or remembers is
    // then out of date once page B is replaced, and the later searches must not answer from it.
    EXPECT_TRUE(corvane::search_cached("Neumann").hits.empty());
    auto lines = page_b();
    lines.push_back(list_line(11, "Elf", "2010 AB1", "2010 03 03", "Kleinfeld", "K. Neumann"));
    data.store({{PAGE_A, page_a()}, {PAGE_B, lines}});
    EXPECT_EQ(numbers(corvane::search_cached("neumann").hits), (std::vector<std::string>{"11"}));
    EXPECT_EQ(numbers(corvane::search_cached("elf", "minor_name").hits), (std::vector<std::string>{"11"}));
    // A page file that disappears from disk is missing from the next build.
    fs::remove(corvane::cache_path_from_index(corvane::load_index().at(PAGE_B).path));
    // The index still lists page B here; only its file is gone. The check for a current database
    // must notice that without any change to the index.
    EXPECT_FALSE(corvane::search_database_current());
    auto result = corvane::search_cached("neumann");
    EXPECT_TRUE(result.hits.empty());
    EXPECT_EQ(result.errors.at(PAGE_B), "nicht im Cache");
}

TEST_F(SearchTest, FallsBackToThePageScanWhenTheDatabaseCannotBeBuilt) {
    break_database();
    auto result = corvane::search_cached("muster");
    // The same hits, in the same order, as the database gives for "muster" in the first test.
    EXPECT_EQ(numbers(result.hits), (std::vector<std::string>{"1", "2", "7", "9", "1", "10"}));
    EXPECT_EQ(result.pages_examined, 2);
    EXPECT_EQ(result.asteroid_count, 5);
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors.at(PAGE_MISSING), "nicht im Cache");
    EXPECT_EQ(result.stats.hits, 6);
    // In the fallback, too, the pattern characters match literally, and each of these terms finds
    // exactly one discoverer.
    for (const char* term : {"%", "_", "\\", "ß"}) {
        auto r = corvane::search_cached(term);
        EXPECT_EQ(r.hits.size(), 1u) << term;
    }
    // The scan enriches records with their station.
    EXPECT_EQ(result.hits[1].station_code, "G96");
}

// Runs `body` where file permissions bind: as root in a child process that has become
// "nobody"; the child's exit status carries the body's answer.
int with_permissions_enforced(const std::function<int()>& body) {
    // Root passes permission checks whatever the mode bits say, so the body would prove nothing
    // when run as root. An ordinary user can run it directly.
    if (::geteuid() != 0) return body();
    pid_t pid = ::fork();
    if (pid == 0) {
        // The group is changed first, because after setuid the process no longer has the right to
        // change it. _exit skips destructors and exit handlers, so the child cannot clean up the
        // scratch directory that the parent still uses. An exit status holds 8 bits, which limits
        // the body's answer to 0 to 255.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(255);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal gives 254, and one that could not change its user gives 255;
    // neither can pass for the expected 6 hits.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 254;
}

TEST_F(SearchTest, FallsBackWhenTheDatabaseIsUnreadableAndTheCacheDirectoryReadOnly) {
    // The database is built while everything is still writable, so the search meets a complete
    // file that it may not open, not one that is absent.
    corvane::ensure_search_database();
    const fs::path db = corvane::paths().search_db_path;
    const fs::path cache = corvane::paths().cache_dir;
    // Everything above must stay reachable for the unprivileged child.
    for (fs::path p = cache; p != p.root_path(); p = p.parent_path())
        fs::permissions(p, fs::perms::others_exec | fs::perms::others_read, fs::perm_options::add);
    fs::permissions(db, fs::perms::none);
    // Without write permission on the directory no replacement database can be created beside the
    // old one. Read and search permission stay, since the page scan has to open the cached pages.
    fs::permissions(cache, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    int hits = with_permissions_enforced([] { return static_cast<int>(corvane::search_cached("muster").hits.size()); });
    // Permissions are restored before the result is checked, so the scratch directory can be
    // removed whatever the outcome.
    fs::permissions(cache, fs::perms::owner_write, fs::perm_options::add);
    fs::permissions(db, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(hits, 6);
}

// For a single-field mode record_matches_term looks at that field and ignores the line. For "all"
// it looks at the line text alone, which is why "muster" fails against "a LINE" although two
// fields contain it.
TEST(MatchAndHitType, FoldBothSidesAndCheckTheModeField) {
    CatalogueRecord r;
    r.minor_planet_name = "Straße";
    r.discoverer = "A. MUSTER";
    r.station_name = "Mustertal";
    EXPECT_TRUE(corvane::record_matches_term(r, "line", "muster", "discoverer"));
    EXPECT_FALSE(corvane::record_matches_term(r, "line", "muster", "minor_name"));
    EXPECT_TRUE(corvane::record_matches_term(r, "line", "STRASSE", "minor_name"));
    EXPECT_TRUE(corvane::record_matches_term(r, "a LINE", "line", "all"));
    EXPECT_FALSE(corvane::record_matches_term(r, "a LINE", "muster", "all"));
    EXPECT_TRUE(corvane::record_matches_term(r, "x", "", "discoverer"));
    EXPECT_EQ(corvane::hit_type_for_term(r, "muster"), "Entdeckername, Stationsname");
    EXPECT_EQ(corvane::hit_type_for_term(r, "SS"), "Kleinplanetenname");
    EXPECT_EQ(corvane::hit_type_for_term(r, "zzz"), "Text");
    EXPECT_EQ(corvane::hit_type_for_term(r, ""), "Text");
    // With a single-field mode the label follows from the mode, and the term is not checked again:
    // "zzz" occurs nowhere and still gets the field's label.
    EXPECT_EQ(corvane::hit_type_for_term(r, "zzz", "discoverer"), "Entdeckername");
    EXPECT_EQ(corvane::hit_type_for_term(r, "zzz", "minor_name"), "Kleinplanetenname");
}

// The generated catalogue, fetched from the sample site like a real refresh, searched
// on both paths.
TEST(SearchIntegration, GeneratedCatalogueGivesTheSameHitsOnBothPaths) {
    search_fixture::DataDir data;
    const fs::path site_root = data.path() / "site";
    corvane::testsupport::GeneratorOptions options;
    options.objects = 3000;
    auto site = corvane::testsupport::generate_catalogue_site(options, site_root);
    corvane::testsupport::SampleSite server(site_root);
    server.start();
    corvane::DeploymentSettings s;
    s.catalogue_url = server.base_url();
    s.station_list_url = server.base_url();
    // Replaces the addresses set by DataDir. This can only happen after start(), when the server's
    // address is known, and the station caches are reset with it.
    corvane::set_deployment(corvane::finalize_settings(s));
    corvane::reset_station_caches();
    auto status = corvane::ensure_cache();
    ASSERT_TRUE(status.errors.empty()) << status.errors.begin()->second;
    // The station list is fetched before the database is built and the pages are scanned, since
    // the loop below compares the station codes of both results.
    corvane::ensure_station_cache();
    auto summary = corvane::ensure_search_database();
    EXPECT_EQ(summary.pages_examined, static_cast<long long>(status.urls.size()));

    // The most frequent discoverer of the generated data, taken from the database.
    std::string frequent;
    {
        corvane::sql::Database db = corvane::records::open_reader();
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db.handle(),
                           "SELECT discoverer FROM records WHERE discoverer != '' GROUP BY discoverer "
                           "ORDER BY count(*) DESC LIMIT 1",
                           -1, &st, nullptr);
        // The text belongs to the statement and is valid only until it is stepped again or
        // finalized, so it is copied into the string first. Without a row the string stays empty
        // and the assertion below ends the test.
        if (sqlite3_step(st) == SQLITE_ROW) frequent = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
    }
    ASSERT_FALSE(frequent.empty());
    auto pages = corvane::load_cached_pages().first;
    for (const auto& [term, mode] : std::vector<std::pair<std::string, std::string>>{
             {frequent, "discoverer"}, {frequent.substr(0, 3), "discoverer"}, {"an", "all"}}) {
        SCOPED_TRACE(term + " " + mode);
        auto db = corvane::find_hits_in_search_database(term, mode);
        auto [scanned, count] = corvane::find_hits(term, pages, mode);
        // Two empty results would agree trivially, so each term must find something. The
        // three-letter prefix can also reach discoverers other than the most frequent one.
        ASSERT_FALSE(db.hits.empty());
        ASSERT_EQ(db.hits.size(), scanned.size());
        EXPECT_EQ(db.asteroid_count, count);
        for (size_t i = 0; i < scanned.size(); ++i) {
            ASSERT_EQ(db.hits[i].url, scanned[i].url);
            ASSERT_EQ(db.hits[i].line_no, scanned[i].line_no);
            ASSERT_EQ(db.hits[i].discoverer, scanned[i].discoverer);
            ASSERT_EQ(db.hits[i].station_code, scanned[i].station_code);
            ASSERT_EQ(corvane::record_value(db.hits[i], "KontextNachher"), corvane::record_value(scanned[i], "KontextNachher"));
        }
    }
    server.stop();
}

}  // namespace
