#include "corvane_gui/desktop/job_runner.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "corvane_gui/desktop/failure_words.h"
#include "corvane_gui/desktop/texts.h"

namespace corvane {

// What the window and its jobs share. Jobs hold it by shared_ptr, so one that ends
// after the window is gone still has a queue to post into.
struct JobRunner::Shared {
    WorkerQueue queue;
    DataGate gate;
    std::atomic<bool> english{false};
    std::mutex hook_mutex;
    std::shared_ptr<const JobRunner::Hook> hook;
    void run_hook(JobKind kind, bool finished) {
        std::shared_ptr<const JobRunner::Hook> h;
        {
            std::lock_guard lock(hook_mutex);
            h = hook;
        }
        if (h && *h) (*h)(kind, finished);
    }
    std::string language() const { return english ? "en" : "de"; }
};

JobRunner::JobRunner() : shared_(std::make_shared<Shared>()) {}

JobRunner::~JobRunner() {
    for (auto& entry : jobs_) entry.job.request_stop();
    // The jobs' destructors wait for them; stop_all() has given them their chance.
}

JobRunner::Id JobRunner::start(Job job) {
    std::shared_ptr<Shared> shared = shared_;
    // A refresh is counted as waiting before its thread starts (see WriterTicket).
    auto ticket = job.gate == Job::Gate::writer ? std::make_shared<DataGate::WriterTicket>(shared->gate) : nullptr;
    const Id id = next_id_++;
    jobs_.push_back({id, BackgroundJob([shared, ticket, id, job = std::move(job)]() mutable {
        JobContext context{
            [shared, id](const ProgressEvent& event) {
                throw_if_stopped();
                shared->queue.put(ProgressPayload{event}, id);
            },
            [shared, id](const std::string& line) { shared->queue.put(VideoLogLine{line}, id); },
            shared->gate};
        auto failure = [&](std::exception_ptr error) {
            if (job.on_failure) job.on_failure();
            // The error is kept, not only its text: the status line words it again after
            // a language switch.
            auto words = [key = job.failure_key, head = job.failure_head, error](const std::string& language) {
                return (key ? t(language, key) : head) + ": " + error_words(language, error);
            };
            std::string text = words(shared->language());
            if (job.video)
                shared->queue.put(VideoFailed{std::move(text), false}, id, true);
            else
                shared->queue.put(JobFailed{std::move(text), std::move(words)}, id, true);
        };
        try {
            shared->run_hook(job.kind, false);
            std::optional<DataGate::Hold> hold;
            if (ticket)
                hold.emplace(*ticket);
            else if (job.gate == Job::Gate::reader)
                hold.emplace(shared->gate, false);
            WorkerPayload result = job.work(context);
            shared->run_hook(job.kind, true);
            shared->queue.put(std::move(result), id, true);
        } catch (const Cancelled&) {
            if (job.on_failure) job.on_failure();
            if (job.video) {
                const std::string head = job.failure_key ? t(shared->language(), job.failure_key) : job.failure_head;
                shared->queue.put(VideoFailed{head + ": " + t(shared->language(), "video_cancelled"), true}, id, true);
            } else {
                shared->queue.put(JobStopped{}, id, true);
            }
        } catch (...) {
            failure(std::current_exception());
        }
        // A refresh stopped before it entered gives up its place at once.
        ticket.reset();
    })});
    return id;
}

void JobRunner::cancel(Id id) {
    for (auto& entry : jobs_)
        if (entry.id == id) entry.job.request_stop();
}

bool JobRunner::running() const {
    for (const auto& entry : jobs_)
        if (entry.job.running()) return true;
    return false;
}

bool JobRunner::stop_all(int grace_ms) {
    for (auto& entry : jobs_) entry.job.request_stop();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_ms);
    while (running()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    jobs_.clear();
    return true;
}

std::vector<WorkerMessage> JobRunner::take_messages() {
    // Finished jobs leave the list; their threads have ended.
    jobs_.remove_if([](const Entry& entry) { return !entry.job.running(); });
    return shared_->queue.take_all();
}

void JobRunner::dispose(std::shared_ptr<void> garbage) {
    jobs_.push_back({next_id_++, BackgroundJob([garbage = std::move(garbage)]() mutable { garbage.reset(); })});
}

void JobRunner::set_language(const std::string& language) { shared_->english = language == "en"; }

void JobRunner::set_hook(Hook hook) {
    auto shared = std::make_shared<const Hook>(std::move(hook));
    std::lock_guard lock(shared_->hook_mutex);
    shared_->hook = std::move(shared);
}

}  // namespace corvane
