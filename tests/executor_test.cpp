// The executor: ordered results, errors, nesting within the worker budget, and stop
// requests that end a database build and a catalogue-wide pass without harm.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "corvane_core/executor.h"
#include "corvane_core/paths.h"
#include "corvane_core/search_db.h"
#include "corvane_gui/curation/quality.h"
#include "search_fixture.h"

namespace {

using namespace corvane;
namespace fs = std::filesystem;

// Tests that run parallel passes with known results and check the order, the number and the errors
// of what the consumer receives. The executor tests use plain arithmetic and short sleeps to force
// awkward timing. The StoppedPasses tests first produce a finished database or export, then
// request a stop from inside the progress callback of a second run. They compare the files byte
// for byte with the earlier ones, and a last run shows that work can go on after a stop.
std::string file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Executor, ConsumesInItemOrderAndRethrowsTheFirstFailureInThatOrder) {
    // A plain vector without a lock: the test relies on the consumer never being called by two
    // threads at once.
    std::vector<size_t> seen;
    ordered_parallel<size_t>(
        200,
        [](size_t i) {
            // later items finish first now and then
            if (i % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
            return i * i;
        },
        [&](size_t i, size_t&& v) {
            EXPECT_EQ(v, i * i);
            seen.push_back(i);
        },
        ParallelOptions{4, 8, false});
    ASSERT_EQ(seen.size(), 200u);
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], i);

    size_t consumed = 0;
    try {
        ordered_parallel<int>(
            100,
            [](size_t i) -> int {
                // Item 60 may fail earlier in time, but failures surface in item order. Items 0 to
                // 39 are consumed, which makes 40, and then the error of item 40 is thrown.
                if (i == 40) throw std::runtime_error("item 40");
                if (i == 60) throw std::runtime_error("item 60");
                return 0;
            },
            [&](size_t, int&&) { ++consumed; }, ParallelOptions{4, 0, false});
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "item 40");
    }
    EXPECT_EQ(consumed, 40u);
}

TEST(Executor, AnyOrderHandsOverFinishedItemsFirstAndEachOnce) {
    // Item 0 waits until a later item has been consumed: in item order this would never end.
    std::atomic<bool> later_consumed{false};
    std::vector<int> count(64, 0);
    // Items run from 0 to 63, so 64 stands for "nothing consumed yet".
    size_t first = 64;
    ordered_parallel<size_t>(
        64,
        [&](size_t i) {
            if (i == 0)
                while (!later_consumed) std::this_thread::sleep_for(std::chrono::microseconds(100));
            return i;
        },
        [&](size_t i, size_t&& v) {
            EXPECT_EQ(i, v);
            if (first == 64) first = i;
            ++count[i];
            if (i != 0) later_consumed = true;
        },
        ParallelOptions{4, 8, true, false, true});
    EXPECT_NE(first, 0u);
    for (int c : count) EXPECT_EQ(c, 1);
}

TEST(Executor, NestedPassesFinishWhateverTheBudget) {
    // Every outer item runs an inner pass of its own: with a full pool the callers do the
    // inner work themselves instead of waiting for threads that never come.
    std::atomic<long long> sum{0};
    parallel_for(16, [&](size_t i) {
        parallel_for(50, [&](size_t k) {
            // The innermost body runs 16 * 50 * 3 = 2400 times on several threads, hence the
            // atomic sum. The added value depends on i and k, so a lost or repeated item shows up:
            // i = 2 and k = 7 must add 2007 three times.
            parallel_for(3, [&](size_t) { sum += static_cast<long long>(i * 1000 + k); });
        });
    });
    long long expected = 0;
    for (long long i = 0; i < 16; ++i)
        for (long long k = 0; k < 50; ++k) expected += 3 * (i * 1000 + k);
    EXPECT_EQ(sum.load(), expected);
}

TEST(Executor, DeferredValueIsSharedAndNeverLost) {
    Deferred<std::string> text([] { return std::string("Mt. Lemmon Survey"); });
    std::atomic<int> same{0};
    // Eight items read the same value, and each match adds 1. The count is checked afterwards on
    // the calling thread.
    parallel_for(8, [&](size_t) { same += text.get() == "Mt. Lemmon Survey"; });
    EXPECT_EQ(same.load(), 8);
    Deferred<int> failing([]() -> int { throw std::runtime_error("kaputt"); });
    // The exception thrown while computing the value reaches whoever asks for it.
    EXPECT_THROW(failing.get(), std::runtime_error);
    { Deferred<int> unused([] { return 1; }); }  // dropped unread: no hang, no crash
}

TEST(Executor, StoppedJobEndsWithCancelledAndTheExecutorStaysUsable) {
    // Atomic because the job counts up while the test thread reads it.
    std::atomic<size_t> consumed{0};
    BackgroundJob job([&] {
        ordered_parallel<int>(
            100000,
            [](size_t) {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
                return 1;
            },
            [&](size_t, int&&) { ++consumed; });
    });
    while (consumed < 20) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    job.request_stop();
    EXPECT_THROW(job.wait(), Cancelled);
    EXPECT_LT(consumed.load(), 100000u);
    EXPECT_FALSE(job.running());

    // Nothing of the stopped job is left on the pool: a new pass runs to its end.
    size_t n = 0;
    ordered_parallel<int>(1000, [](size_t) { return 1; }, [&](size_t, int&&) { ++n; });
    EXPECT_EQ(n, 1000u);
    // The stop belonged to the job and must not linger on the test's own thread.
    EXPECT_FALSE(stop_requested());
}

// A catalogue of 30 pages of 100 objects, enough for a stop in the middle of a pass.
class StoppedPasses : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<std::pair<std::string, std::vector<std::string>>> pages;
        for (int p = 0; p < 30; ++p) {
            std::vector<std::string> lines;
            for (int k = 0; k < 100; ++k) {
                // Numbers run from 1 to 3000 without gaps: page 2 with k = 7 gives 208.
                const int n = p * 100 + k + 1;
                // Every fifth object has a name. Even k are credited to K. Reinmuth, which makes
                // 50 per page, and the search test counts on that.
                lines.push_back(search_fixture::list_line(n, k % 5 ? "" : "Name" + std::to_string(n),
                                                          "1998 AB" + std::to_string(k), "1998 03 14", "Mt. Lemmon Survey",
                                                          k % 2 ? "Mt. Lemmon Survey" : "K. Reinmuth"));
            }
            pages.emplace_back(search_fixture::page_url("NumberedMPs" + std::to_string(100000 + p * 5000) + ".html"),
                               lines);
        }
        dir_.store(pages);
        dir_.write_stations();
    }

    search_fixture::DataDir dir_;
};

TEST_F(StoppedPasses, StoppedDatabaseBuildKeepsTheOldDatabaseAndLeavesNoTemporaryFile) {
    // There has to be a finished database first, otherwise nothing could be preserved.
    ensure_search_database();
    const fs::path db = paths().search_db_path;
    const std::string before = file_bytes(db);
    ASSERT_FALSE(before.empty());

    StopSource stop;
    long long pages_seen = 0;
    {
        // The scope ties the stop source to this block. It ends before the next build, which would
        // otherwise be cancelled too.
        StopScope scope(stop);
        EXPECT_THROW(build_search_database([&](const ProgressEvent& e) {
                         // Other steps carry their own counts, and letting them through would mix
                         // up pages_seen.
                         if (e.step != ProgressStep::search_index) return;
                         pages_seen = e.done;
                         if (e.done == 5) stop.request_stop();
                     }),
                     Cancelled);
    }
    // The limit is 30 and not 5, because further pages may be reported before the stop takes
    // effect.
    EXPECT_LT(pages_seen, 30);
    EXPECT_EQ(file_bytes(db), before);
    fs::path tmp = db;
    // Appends to the whole file name and keeps the existing extension.
    tmp += ".tmp";
    EXPECT_FALSE(fs::exists(tmp));

    // The next build runs through and the database answers.
    EXPECT_EQ(build_search_database().records, 30 * 100);
    // Half of each page's 100 objects are credited to Reinmuth: 30 * 50 = 1500 hits.
    EXPECT_EQ(find_hits_in_search_database("Reinmuth").hits.size(), 30u * 50u);
}

TEST_F(StoppedPasses, StoppedCleanedExportKeepsTheEarlierFiles) {
    const CleanedExportPaths first = export_cleaned_records();
    const std::string csv = file_bytes(first.csv);
    const std::string json = file_bytes(first.json);
    ASSERT_FALSE(csv.empty());

    StopSource stop;
    long long done_at_stop = 0;
    {
        StopScope scope(stop);
        EXPECT_THROW(export_cleaned_records([&](const ProgressEvent& e) {
                         // Strictly between start and end, so that some work is done and some
                         // remains. Requesting the stop once keeps done_at_stop at the first such
                         // report.
                         if (e.step == ProgressStep::clean_export && e.done > 0 && e.done < e.total &&
                             !stop.stop_requested()) {
                             done_at_stop = e.done;
                             stop.request_stop();
                         }
                     }),
                     Cancelled);
    }
    EXPECT_GT(done_at_stop, 0);
    EXPECT_EQ(file_bytes(first.csv), csv);
    EXPECT_EQ(file_bytes(first.json), json);
    // Looks at every entry of the data directory, so a leftover is found whichever output it
    // belonged to.
    for (const auto& entry : fs::directory_iterator(paths().data_dir))
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();

    // And the same pass runs through afterwards.
    export_cleaned_records();
    // The same catalogue has to give the same CSV bytes again.
    EXPECT_EQ(file_bytes(first.csv), csv);
}

}  // namespace
