/*
 * Checks name curation at two levels. The text rules (variant key, initials, splitting of
 * discoverer fields) are pure functions run against tables of input and expected output. The
 * CurationCanonical tests store a small catalogue first and then ask for canonical names or
 * credits, which are worked out from the search database built from those pages and from the
 * override lists. Results are remembered between calls, so a test that needs a fresh pass over the
 * database calls clear_derived_caches() first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "corvane_core/records_table.h"
#include "corvane_core/search_db.h"
#include "corvane_gui/curation/curation.h"
#include "curation_fixture.h"

using namespace corvane;
using curation_fixture::DataDir;
using curation_fixture::Line;

// Two names count as the same place when their keys are equal. Adjacent "observatory" words fold
// in pairs, one pass from the left: two give one, three give two (a pair and a single), four give
// two. Abbreviations are expanded before that, which is why "Obs. Obsy Observ Observatory" also
// ends as two words.
TEST(CurationVariantKey, WordRulesAndNormalisation) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Mt. Lemmon Survey", "mount lemmon survey"},
        {"Mount Lemmon Survey", "mount lemmon survey"},
        {"Observatory Obs.", "observatory"},
        {"Station (Site 2)", "station"},
        {"observatory observatory observatory", "observatory observatory"},
        {"Obs. Obsy Observ Observatory", "observatory observatory"},
        {"Mtn. View Obsy", "mountain view observatory"},
        {"Côte d&#39;Azur  Obs", "cote d azur observatory"},
        {"mtx obsx", "mtx obsx"},  // whole words only
        {"  ", ""},
        {"", ""},
        {"(only remark)", ""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(station_variant_key(in), want) << in;
    // remembered answers are the same answers
    for (const auto& [in, want] : cases) EXPECT_EQ(station_variant_key(in), want) << in;
}

TEST(CurationVariantKey, RememberedTableStaysCorrectUnderLoadFromManyThreads) {
    // More distinct texts than the table holds, from several threads at once.
    std::vector<std::thread> threads;
    // The workers only count mismatches; the single expectation runs on the main thread after the
    // joins.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 40000; ++i) {
                // 7 shares no factor with 90000, so one thread's 40000 numbers are all different.
                // The offset t * 13 makes the threads' ranges overlap, so the same text is also
                // asked for by different threads, and together the six cover all 90000 texts.
                int n = (i * 7 + t * 13) % 90000;
                std::string text = "Mt. Site " + std::to_string(n) + " Obs.";
                if (station_variant_key(text) != "mount site " + std::to_string(n) + " observatory") ++wrong;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

// One to five initials pass and six fail. A dot is needed somewhere: "JH" fails, while "AB." and
// "J. H" pass, the latter without a dot at its end.
TEST(CurationInitials, Table) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"J.", true},   {"J. H.", true},   {"J.H.", true},  {"AB.", true},  {"J. H", true},
        {" Ä. Ö.", true}, {"A.B.C.D.E.", true},
        {"JH", false},  {"j. h.", false},  {"J.-H.", false}, {"A.B.C.D.E.F.", false},
        {"", false},    {".", false},      {"J..", false},  {"Jo.", false},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(looks_like_initials(in), want) << "'" << in << "'";
}

// Commas separate names, but a piece that looks like initials is joined to the surname before it.
// "Smith, J., Jones, K. L., Brown" has five pieces and gives three names. "AB" has no dot and six
// initials are over the limit, so both stay names of their own. "and", ";" and "&" do not split.
TEST(CurationSplit, Table) {
    using V = std::vector<std::string>;
    const std::vector<std::pair<std::string, V>> cases = {
        {"", {}},
        {"   ", {}},
        {"Surname1, A. B.", {"Surname1, A. B."}},
        {"Surname1, A. B., Surname2", {"Surname1, A. B.", "Surname2"}},
        {"Surname1, Surname2, Surname3", {"Surname1", "Surname2", "Surname3"}},
        {"Surname1, AB", {"Surname1", "AB"}},
        {"Surname1, A. B. C. D. E. F.", {"Surname1", "A. B. C. D. E. F."}},
        {"Survey Team", {"Survey Team"}},
        {"Surname,", {"Surname,"}},
        {"  A  and   B ; C & D ", {"A and B ; C & D"}},
        {"Smith, J., Jones, K. L., Brown", {"Smith, J.", "Jones, K. L.", "Brown"}},
        {"Smith,,  Jones", {"Smith", "Jones"}},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(split_discoverers(in), want) << "'" << in << "'";
}

// GoogleTest builds a new fixture object for each test, so every test starts with an empty data
// directory and dropped caches.
class CurationCanonical : public ::testing::Test {
protected:
    DataDir dir;
};

TEST_F(CurationCanonical, CanonicalMapsFollowFrequencyAndTies) {
    dir.store_catalogue({
        {"Mt. Lemmon", "Mt. Lemmon Survey", 3},
        {"Mount Lemmon", "Mount Lemmon Survey", 2},
        {"Kleinfeld Obs.", "A. Muster", 2},
        {"kleinfeld observatory", "A. Muster, B. Beispiel", 2},
        {"Zeta", "Muster, A.", 1},
        {"Zeta", "Muster, A., Beispiel", 1},
    });
    // These maps hold frequency results without the overrides: "Mt. Lemmon" wins 3 to 2 here,
    // although the default override points the other way.
    auto maps = canonical_name_maps();
    ASSERT_TRUE(maps);
    EXPECT_EQ(maps->station_name.at("Mount Lemmon"), "Mt. Lemmon");
    EXPECT_EQ(maps->station_name.at("Mt. Lemmon"), "Mt. Lemmon");
    // equal weight 2:2, the case-folded form that sorts first wins
    EXPECT_EQ(maps->station_name.at("kleinfeld observatory"), "Kleinfeld Obs.");
    EXPECT_EQ(maps->station_name.at("Zeta"), "Zeta");
    // "A. Muster" 2 + 1 share; "Muster, A." 1 + 0.5: different keys, both their own
    EXPECT_EQ(maps->discoverer.at("A. Muster"), "A. Muster");
    EXPECT_EQ(maps->discoverer.at("Muster, A."), "Muster, A.");
    EXPECT_EQ(maps->discoverer.at("B. Beispiel"), "B. Beispiel");
    // Keys are the single names after splitting, so the joined field itself is not found.
    EXPECT_EQ(maps->discoverer.count("A. Muster, B. Beispiel"), 0u);
    // the same object until the caches are dropped
    EXPECT_EQ(canonical_name_maps().get(), maps.get());
    clear_derived_caches();
    // `maps` still holds the old object, so its address cannot be reused and a different pointer
    // really means a new object.
    EXPECT_NE(canonical_name_maps().get(), maps.get());
}

TEST_F(CurationCanonical, FractionalWeightsDecideDiscovererSpelling) {
    // "Muster, A." alone once (1.0) against "Muster A." in three shared fields (3 x 0.5)
    dir.store_catalogue({
        {"Zeta", "Muster, A.", 1},
        {"Zeta", "Muster A., Other", 3},
    });
    // Both spellings have the key "muster a" and so compete: 3 x 0.5 = 1.5 beats 1.0.
    auto maps = canonical_name_maps();
    EXPECT_EQ(maps->discoverer.at("Muster, A."), "Muster A.");
    EXPECT_EQ(canonical_value("Discoverer", "Muster, A."), "Muster A.");
}

TEST_F(CurationCanonical, CanonicalValueOverridesBeatFrequency) {
    dir.store_catalogue({{"Mt. Lemmon", "X", 5}, {"Mount Lemmon", "X", 1}});
    // the default override maps "Mt. Lemmon" (key "mount lemmon") to "Mount Lemmon"
    EXPECT_EQ(canonical_value("StationName", "Mt. Lemmon"), "Mount Lemmon");
    // Matched by key, not by exact text; frequency alone would answer "Mt. Lemmon", which leads 5
    // to 1.
    EXPECT_EQ(canonical_value("StationName", "  Mount   Lemmon "), "Mount Lemmon");
    EXPECT_EQ(canonical_value("StationName", "Unseen Place"), "Unseen Place");
    EXPECT_EQ(canonical_value("StationName", "  Unseen   Place "), "Unseen Place");
    EXPECT_EQ(canonical_value("StationName", "   "), "");
    EXPECT_EQ(canonical_value("Discoverer", "X"), "X");
    // A field without curation gets its value back unchanged.
    EXPECT_EQ(canonical_value("Other", "Mt. Lemmon"), "Mt. Lemmon");
}

TEST_F(CurationCanonical, CreditsShareAndMerge) {
    dir.store_catalogue({{"Zeta", "X", 1}});
    // None of the three pieces has a dot, so none is taken for initials, and the one credit is
    // split into thirds.
    auto credits = discoverer_credits("X, Y, Z");
    ASSERT_EQ(credits.size(), 3u);
    for (const auto& [name, credit] : credits) EXPECT_NEAR(credit, 1.0 / 3, 1e-12) << name;

    NameVariantOverrides o = *load_name_variant_overrides();
    o["Discoverer"]["Y"] = "x";
    save_name_variant_overrides(o);
    credits = discoverer_credits("Y, Z, X");
    ASSERT_EQ(credits.size(), 3u);
    // sorted by the case-folded name: "x" (from Y) and "X" fold alike, first met first
    EXPECT_EQ(credits[0].first, "x");
    EXPECT_EQ(credits[1].first, "X");
    EXPECT_EQ(credits[2].first, "Z");

    // With the target spelled exactly like the other name, the shares of Y and X add up to 2/3 and
    // two rows remain.
    o["Discoverer"]["Y"] = "X";
    save_name_variant_overrides(o);
    credits = discoverer_credits("Z, Y, X");
    ASSERT_EQ(credits.size(), 2u);
    EXPECT_EQ(credits[0].first, "X");
    EXPECT_NEAR(credits[0].second, 2.0 / 3, 1e-12);
    EXPECT_EQ(credits[1].first, "Z");

    credits = discoverer_credits("   ");
    ASSERT_EQ(credits.size(), 1u);
    EXPECT_EQ(credits[0].first, "Unknown");
    EXPECT_DOUBLE_EQ(credits[0].second, 1.0);
}

TEST_F(CurationCanonical, MissingAnalysisIndexesAreCreated) {
    dir.store_catalogue({{"Zeta", "X", 1}});
    ensure_search_database();
    auto analysis_present = [] {
        sqlite3* db = nullptr;
        // sqlite3_open() can succeed on a path that has no file yet, so the database must have
        // been built before this is called.
        EXPECT_EQ(sqlite3_open(paths().search_db_path.c_str(), &db), SQLITE_OK);
        const bool present = records::analysis_indexes_present(db);
        sqlite3_close(db);
        return present;
    };
    // Published without them; the first grouped pass makes them.
    EXPECT_FALSE(analysis_present());
    clear_derived_caches();
    EXPECT_EQ(canonical_name_maps()->station_name.at("Zeta"), "Zeta");
    EXPECT_TRUE(analysis_present());
}

TEST_F(CurationCanonical, UnreadableDatabaseIsAClearError) {
    dir.store_catalogue({{"Zeta", "X", 1}});
    ensure_search_database();
    // a damaged file in place of the database: the rebuild replaces it or the error is clear
    clear_derived_caches();
    {
        // The temporary stream is closed at the end of the statement, so the bytes are on disk
        // before the maps are asked for.
        std::ofstream(paths().search_db_path, std::ios::binary | std::ios::trunc) << "this is not a database";
    }
    // Either outcome passes: a rebuilt database with the right answer, or an exception whose text
    // names the database file.
    try {
        auto maps = canonical_name_maps();
        EXPECT_EQ(maps->station_name.at("Zeta"), "Zeta");  // rebuilt
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("mpc_search.sqlite3"), std::string::npos) << e.what();
    }
}
