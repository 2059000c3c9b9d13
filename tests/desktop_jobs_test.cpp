// The window's job runner: how a job ends (its result, a failure, a stop) decides the
// one message it posts, and a cancel of a video job ends it through Cancelled wherever
// the job is: in its progress report or in a parallel pass of the executor.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>
#include <variant>

#include "corvane_core/executor.h"
#include "corvane_gui/desktop/job_runner.h"
#include "corvane_gui/desktop/texts.h"

namespace corvane {
namespace {

// Polls up to 2000 times with 5 ms between, so about 10 s, and takes the messages after the runner
// has gone idle, when the last one is in. If the job still runs then, the EXPECT marks a failure
// but the messages so far are returned. Progress reports are dropped because their number depends
// on timing; what is left can be counted exactly.
std::vector<WorkerMessage> wait_for_end(JobRunner& runner) {
    for (int i = 0; i < 2000 && runner.running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(runner.running());
    std::vector<WorkerMessage> out;
    for (WorkerMessage& m : runner.take_messages())
        if (!std::holds_alternative<ProgressPayload>(m.payload)) out.push_back(std::move(m));
    return out;
}

// Work that runs until it is stopped: only a stop can end it.
using Endless = std::function<void(JobContext&, std::atomic<bool>& started)>;

// The name becomes the suffix of the generated test's name, so it has to keep to letters, digits
// and underscores, as googletest demands.
struct CancelCase {
    const char* name;
    Endless loop;
};

// Found by googletest through argument lookup; without it a failing case would be printed as the
// raw bytes of the struct.
void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

class VideoCancel : public ::testing::TestWithParam<CancelCase> {};

TEST_P(VideoCancel, EndsThroughCancelledWithTheCancelText) {
    JobRunner runner;
    // Both flags are atomic because the job's code sets them while the test thread reads them.
    std::atomic<bool> started{false}, failed_hook{false};
    Job job;
    job.failure_head = "Video-Erstellung fehlgeschlagen";
    job.video = true;
    job.gate = Job::Gate::own;
    job.on_failure = [&] { failed_hook = true; };
    // The loop is copied into the closure, while the flags are captured by reference; they must
    // stay alive until the job has ended, which wait_for_end waits for.
    job.work = [&, loop = GetParam().loop](JobContext& context) -> WorkerPayload {
        loop(context, started);
        // Reached only if the loop returns by itself. The job would then end with VideoDone, and
        // the check for VideoFailed below would catch it.
        return VideoDone{};
    };
    const JobRunner::Id id = runner.start(std::move(job));
    while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Sent after the loop has set started, so the cancel meets the job inside its work and not
    // before it has begun.
    runner.cancel(id);
    const auto messages = wait_for_end(runner);
    ASSERT_EQ(messages.size(), 1u);
    const auto* failed = std::get_if<VideoFailed>(&messages[0].payload);
    ASSERT_TRUE(failed) << messages[0].kind();
    EXPECT_TRUE(failed->cancelled);
    // No language was set on the runner, so the German text is expected by default, put behind the
    // job's own head and a colon.
    EXPECT_EQ(failed->text, "Video-Erstellung fehlgeschlagen: " + t("de", "video_cancelled"));
    EXPECT_TRUE(failed_hook);
}

INSTANTIATE_TEST_SUITE_P(
    Where, VideoCancel,
    ::testing::Values(
        CancelCase{"progress_report",
                   [](JobContext& context, std::atomic<bool>& started) {
                       // The loop has no exit of its own, so it can be left just by an exception
                       // out of report. The total of 1 << 30 keeps the count far from done: at 1
                       // ms a step it would take some twelve days.
                       for (long long i = 0;; ++i) {
                           report(context.progress, ProgressStep::video_render, i, 1 << 30, "x.mp4");
                           started = true;
                           std::this_thread::sleep_for(std::chrono::milliseconds(1));
                       }
                   }},
        CancelCase{"parallel_pass",
                   [](JobContext&, std::atomic<bool>& started) {
                       // The body ignores the context, so the stop has to reach the pass through
                       // the executor. The 100000 sleeps of 1 ms add up to 100 s of work, shared
                       // among the threads.
                       parallel_for(100000, [&](size_t) {
                           started = true;
                           std::this_thread::sleep_for(std::chrono::milliseconds(1));
                       });
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JobRunner, OneMessagePerEnd) {
    // The text is compared just for the two failure payloads; the result and the log line leave it
    // empty and are judged by their kind.
    struct Case {
        const char* name;
        bool video;
        std::function<WorkerPayload(JobContext&)> work;
        std::string kind, text;
    };
    // The same exception gives "error" or "video_error" depending on the video flag, with the same
    // text: the wording of analysis_failed, a colon and the exception's what().
    const std::vector<Case> cases = {
        {"result", false, [](JobContext&) -> WorkerPayload { return StatsCacheDone{7}; }, "stats_cache_done", ""},
        {"failure", false, [](JobContext&) -> WorkerPayload { throw std::runtime_error("kaputt"); }, "error",
         t("de", "analysis_failed") + ": kaputt"},
        {"video failure", true, [](JobContext&) -> WorkerPayload { throw std::runtime_error("kaputt"); },
         "video_error", t("de", "analysis_failed") + ": kaputt"},
        {"video log", true,
         [](JobContext& context) -> WorkerPayload {
             context.log("eine Zeile");
             return VideoDone{{"/x.mp4"}};
         },
         "video_log", ""},
    };
    for (const Case& c : cases) {
        JobRunner runner;
        Job job;
        // A key, where VideoCancel gives a finished failure_head: the expected text is what t()
        // returns for this key.
        job.failure_key = "analysis_failed";
        job.video = c.video;
        job.work = c.work;
        runner.start(std::move(job));
        const auto messages = wait_for_end(runner);
        // Not a check for exactly one message, because the log case posts its line and then still
        // returns a result; the line must come first.
        ASSERT_FALSE(messages.empty()) << c.name;
        EXPECT_EQ(messages[0].kind(), c.kind) << c.name;
        if (const auto* e = std::get_if<JobFailed>(&messages[0].payload)) {
            EXPECT_EQ(e->text, c.text) << c.name;
        }
        if (const auto* e = std::get_if<VideoFailed>(&messages[0].payload)) {
            EXPECT_EQ(e->text, c.text) << c.name;
            // A thrown error and a cancel share the VideoFailed payload, and this flag is what
            // tells them apart.
            EXPECT_FALSE(e->cancelled) << c.name;
        }
    }
}

// A stopped job that is no video (a superseded search, or any job when the window
// closes) ends with nothing but its last message's mark, which the window does not show.
TEST(JobRunner, AStoppedJobThatIsNoVideoEndsSilently) {
    JobRunner runner;
    std::atomic<bool> started{false}, failed_hook{false};
    Job job;
    job.failure_key = "search_failed";
    job.on_failure = [&] { failed_hook = true; };
    job.work = [&](JobContext& context) -> WorkerPayload {
        for (long long i = 0;; ++i) {
            started = true;
            report(context.progress, ProgressStep::search_index, i, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    const JobRunner::Id id = runner.start(std::move(job));
    while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Takes no job id, unlike the cancel in VideoCancel. As the job is no video, the payload must
    // be JobStopped and carry no failure text.
    EXPECT_TRUE(runner.stop_all(5000));
    const auto messages = wait_for_end(runner);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<JobStopped>(messages[0].payload));
    EXPECT_EQ(messages[0].job, id);
    EXPECT_TRUE(messages[0].last);
    // The failure hook runs for a silent stop too, so cleanup placed there is not skipped.
    EXPECT_TRUE(failed_hook);
}

TEST(JobRunner, FailureTextsFollowTheLanguage) {
    JobRunner runner;
    // Set before the start, so the job's failure is worded in English from the beginning.
    runner.set_language("en");
    Job job;
    job.failure_key = "search_failed";
    job.work = [](JobContext&) -> WorkerPayload { throw std::runtime_error("x"); };
    runner.start(std::move(job));
    const auto messages = wait_for_end(runner);
    ASSERT_EQ(messages.size(), 1u);
    // std::get throws if the payload is of another type, which googletest reports as a failure of
    // this test.
    EXPECT_EQ(std::get<JobFailed>(messages[0].payload).text, "Search failed: x");
}


}  // namespace
}  // namespace corvane
