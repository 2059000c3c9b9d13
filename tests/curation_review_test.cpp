// The review lists: spelling-variant groups and station-code candidates, each one pass
// over the cached pages with the raw spellings.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "corvane_core/page_cache.h"
#include "corvane_core/paths.h"
#include "corvane_gui/curation/review_lists.h"
#include "evaluation_fixture.h"

namespace fs = std::filesystem;
using namespace corvane;
using namespace evaluation_fixture;

namespace {

using Names = std::vector<std::pair<std::string, long long>>;

class ReviewListsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // These two codes are all the matching has to go by: "Kleinfeld" can be matched with K01
        // and the Lemmon spellings with G96, while "Beta Obs." and "Nowhere" come out without a
        // candidate.
        data.write_stations({{"G96", "Mount Lemmon Survey"}, {"K01", "Kleinfeld"}});
        // Listed out of page order: the passes go by page order all the same.
        store_pages({{"NumberedMPs000002.html",
                      {line(5, "Beta Observatory", "SURNAME1"), line(6, "Kleinfeld", "A. Muster"),
                       line(7, "Nowhere", "Nobody")}},
                     {"NumberedMPs000001.html",
                      {"Heading", line(1, "Mt. Lemmon", "Surname1, Surname2"), line(2, "Mount Lemmon", "Surname1"),
                       line(3, "Mount Lemmon", "Mt. Lemmon Survey"), line(4, "Beta Obs.", "Solo Person"),
                       line(8, "Kleinfeld", "A. Muster")}}},
                    {"NumberedMPs000003.html"});
    }
    // GoogleTest builds a new fixture object for each test, so this member is constructed before
    // SetUp writes into it, and each test stores its pages again, whatever the last one deleted.
    DataDir data;
};

}  // namespace

TEST_F(ReviewListsTest, VariantGroupsHoldKeysWithSeveralSpellings) {
    ProgressLog log;
    std::vector<VariantGroup> groups = collect_station_variant_groups(log.callback());
    // "Kleinfeld" and "A. Muster" occur twice but spelled alike, and "Surname2" and "Solo Person"
    // occur once, so none of them makes a group.
    ASSERT_EQ(groups.size(), 3u);
    // Equal totals by label; equal counts within a group in page order.
    EXPECT_EQ(groups[0].field, "Stationsname");
    EXPECT_EQ(groups[0].label, "mount lemmon");
    EXPECT_EQ(groups[0].names, (Names{{"Mount Lemmon", 2}, {"Mt. Lemmon", 1}}));
    EXPECT_EQ(groups[0].total, 3);
    EXPECT_EQ(groups[1].field, "Entdecker");
    EXPECT_EQ(groups[1].label, "surname1");
    EXPECT_EQ(groups[1].names, (Names{{"Surname1", 2}, {"SURNAME1", 1}}));
    EXPECT_EQ(groups[2].label, "beta observatory");
    EXPECT_EQ(groups[2].names, (Names{{"Beta Obs.", 1}, {"Beta Observatory", 1}}));

    // One report per readable page; the listed page without a copy is not counted.
    ASSERT_EQ(log.reports.size(), 2u);
    EXPECT_EQ(log.reports[0].step, ProgressStep::station_variants);
    EXPECT_EQ(log.reports[0].done, 1);
    EXPECT_EQ(log.reports[1].done, 2);
    EXPECT_EQ(log.reports[1].total, 2);
}

TEST_F(ReviewListsTest, UnreadablePagesAreSkipped) {
    // A listed page whose file disappeared is skipped like a missing one.
    PageIndex index = load_index();
    // The index entry stays while its file goes, so the total of 1 below shows that the pass
    // counts the pages it can read and not the entries of the index.
    fs::remove(cache_path_from_index(index.at(page_url("NumberedMPs000002.html")).path));
    ProgressLog log;
    auto groups = collect_station_variant_groups(log.callback());
    ASSERT_EQ(log.reports.size(), 1u);
    EXPECT_EQ(log.reports[0].done, 1);
    EXPECT_EQ(log.reports[0].total, 1);
    ASSERT_EQ(groups.size(), 1u);  // "Beta Observatory" and "SURNAME1" were on the removed page
    EXPECT_EQ(groups[0].label, "mount lemmon");
}

TEST_F(ReviewListsTest, CodeCandidatesPerPairWithCountsAndExample) {
    ProgressLog log;
    std::vector<CodeCandidateRow> rows = collect_discoverer_code_candidates(log.callback());
    std::vector<std::string> pairs;
    for (const auto& r : rows) pairs.push_back(r.discoverer + " | " + r.station);
    // Pairs without any candidate ("Beta Obs.", "Nowhere"/"Nobody") give no row.
    EXPECT_EQ(pairs, (std::vector<std::string>{"A. Muster | Kleinfeld", "Mt. Lemmon Survey | Mount Lemmon",
                                               "Surname1 | Mount Lemmon", "Surname1, Surname2 | Mt. Lemmon"}))
        << "ordered by count, then case-folded discoverer and station";
    const CodeCandidateRow& kleinfeld = rows[0];
    EXPECT_EQ(kleinfeld.count, 2);
    EXPECT_EQ(kleinfeld.example, "8");  // first line in page order
    EXPECT_EQ(kleinfeld.discoverer_codes, "");
    EXPECT_EQ(kleinfeld.station_codes, "K01 (100%)");
    ASSERT_EQ(kleinfeld.station_candidates.size(), 1u);
    EXPECT_EQ(kleinfeld.station_candidates[0].code, "K01");

    const CodeCandidateRow& lemmon = rows[1];
    EXPECT_EQ(lemmon.discoverer_codes, "G96 (100%)");
    // "Mt. Lemmon Survey" matches the listed "Mount Lemmon Survey" in full, the abbreviation
    // costing nothing; "Mount Lemmon" lacks the last word and gets 92%.
    EXPECT_EQ(lemmon.station_codes, "G96 (92%)");
    EXPECT_EQ(lemmon.example, "3");

    ASSERT_FALSE(log.reports.empty());
    EXPECT_EQ(log.reports.back().step, ProgressStep::discoverer_codes);
}

TEST(ReviewLists, WithoutReadablePagesBothListsAreEmpty) {
    DataDir data;
    data.write_stations({{"K01", "Kleinfeld"}});
    store_pages({}, {"NumberedMPs000001.html"});
    ProgressLog log;
    EXPECT_TRUE(collect_station_variant_groups(log.callback()).empty());
    EXPECT_TRUE(collect_discoverer_code_candidates(log.callback()).empty());
    EXPECT_TRUE(log.reports.empty());
}

namespace {

// A catalogue of many small pages whose spellings recur across pages, so the order of
// first use and the counts depend on merging the pages in page order.
void store_many_pages() {
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"Mt. Lemmon", "Mt. Lemmon Survey"}, {"Mount Lemmon", "Surname1, Surname2"}, {"Kleinfeld", "A. Muster"},
        {"KLEINFELD", "a. muster"},         {"Beta Obs.", "SURNAME1"},               {"Beta Observatory", "Zed, A. B."},
        {"Nowhere", "Nobody"},              {"Mount  Lemmon", "Surname2, Surname1"},
    };
    std::vector<std::pair<std::string, std::vector<std::string>>> pages;
    long long number = 1;
    for (int p = 0; p < 14; ++p) {
        std::vector<std::string> lines{"Heading of page " + std::to_string(p)};
        for (int k = 0; k < 9; ++k) {
            // Steps of 3 through eight texts reach each of them before one repeats: page 0 takes
            // 0, 3, 6, 1, 4, 7, 2, 5, 0 and page 1 starts at 5. The spellings thus meet in a
            // different order from one page to the next.
            const auto& [station, discoverer] = texts[(p * 5 + k * 3) % texts.size()];
            lines.push_back(line(number++, station, discoverer));
        }
        char name[40];
        // The names run 000001, 001001 up to 013001, zero-filled to six digits, so order by name
        // and order by number agree.
        std::snprintf(name, sizeof name, "NumberedMPs%06lld.html", static_cast<long long>(p * 1000 + 1));
        pages.emplace_back(name, lines);
    }
    store_pages(pages);
}

struct EnvWorkers {
    // The value counts for as long as the object lives. The destructor unsets the variable
    // outright, so two of these must not overlap.
    explicit EnvWorkers(const char* n) { ::setenv("CORVANE_WORKERS", n, 1); }
    ~EnvWorkers() { ::unsetenv("CORVANE_WORKERS"); }
};

}  // namespace

TEST(ReviewLists, WorkerThreadsGiveTheSequentialResult) {
    DataDir data;
    data.write_stations({{"G96", "Mount Lemmon Survey"}, {"K01", "Kleinfeld"}});
    store_many_pages();
    auto run = [] {
        // One log serves both passes and its lines go into the text too, so a progress report out
        // of turn shows as a difference just like a wrong count.
        ProgressLog log;
        std::string out;
        for (const auto& g : collect_station_variant_groups(log.callback())) {
            out += g.field + "|" + g.label + "|" + std::to_string(g.total);
            for (const auto& [n, c] : g.names) out += "|" + n + ":" + std::to_string(c);
            out += "\n";
        }
        for (const auto& r : collect_discoverer_code_candidates(log.callback()))
            out += r.discoverer + "|" + r.station + "|" + r.discoverer_codes + "|" + r.station_codes + "|" + r.example +
                   "|" + std::to_string(r.count) + "\n";
        for (const auto& r : log.reports) out += ProgressLog::line(r) + "\n";
        return out;
    };
    std::string sequential, parallel;
    {
        EnvWorkers one("1");
        sequential = run();
    }
    {
        EnvWorkers six("6");
        parallel = run();
    }
    EXPECT_EQ(parallel, sequential);
    // Two empty results would be equal as well; this makes sure that there was something to
    // compare.
    EXPECT_NE(sequential.find("Stationsname|mount lemmon|"), std::string::npos) << sequential;
}
