// The one way the window runs background work. Every action (searches, the refresh,
// curation passes, evaluations, videos) is a Job: its work runs on a thread of its own,
// reports progress and its result through the worker queue, and is caught at one
// place, here. A stop (the user's video cancel, or the closing window) reaches every
// loop of the job through its StopSource and ends it with Cancelled.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "corvane_core/common.h"
#include "corvane_core/executor.h"
#include "corvane_gui/desktop/data_gate.h"
#include "corvane_gui/desktop/worker_queue.h"
#include "corvane_gui/video/production.h"

namespace corvane {

// What a job's work gets besides its own arguments.
struct JobContext {
    ProgressCallback progress;  // posts "progress"; ends the job with Cancelled once stopped
    VideoLogCallback log;       // posts "video_log"
    DataGate& gate;             // for jobs that hold it only for a part of their work
};

// What a job is to the window's action rules: a newer search supersedes a running one;
// a refresh, a rebuild of the statistics cache or a write to the override store is
// refused while one of its kind runs; evaluation passes and reads of the store run
// beside each other; the name list, file hashes and videos keep their own rules.
enum class JobKind { refresh, search, rebuild, pass, store, store_read, names, file_status, video };

struct Job {
    JobKind kind = JobKind::pass;
    // How the job meets the cache refresh: a reader waits for a refresh in progress, the
    // refresh itself runs alone; own: the work holds the gate where it needs it.
    enum class Gate { reader, writer, own };
    // The failure's head: the text of `failure_key`, or `failure_head` as it is.
    const char* failure_key = nullptr;
    std::string failure_head;
    Gate gate = Gate::reader;
    // Video jobs fail with "video_error" and report a cancel as their failure; the others
    // fail with "error" and end silently when stopped (only the closing window stops them).
    bool video = false;
    std::function<WorkerPayload(JobContext&)> work;
    // Runs on the job's thread when the work did not finish.
    std::function<void()> on_failure;
};

class JobRunner {
public:
    using Id = unsigned long long;

    JobRunner();
    ~JobRunner();
    JobRunner(const JobRunner&) = delete;
    JobRunner& operator=(const JobRunner&) = delete;

    // Every message the job posts carries its id; its last one (result, failure, or the
    // silent end of a stopped job) is marked as such.
    Id start(Job job);
    // Asks one job to stop; it ends through Cancelled at its next check.
    void cancel(Id id);
    // Asks every job to stop; true when all ended within the grace time.
    bool stop_all(int grace_ms);
    bool running() const;
    // Everything the jobs posted, in order; finished jobs are forgotten.
    std::vector<WorkerMessage> take_messages();
    // Lets a large value go on a thread of its own (freeing 200,000 records takes a
    // quarter of a second, too long for the window thread).
    void dispose(std::shared_ptr<void> garbage);
    // The language of failure texts written on the jobs' threads.
    void set_language(const std::string& language);
    // Runs on each job's thread before its work (finished: false) and again once its
    // work returned, before the result is posted (true); a test holds jobs there.
    using Hook = std::function<void(JobKind kind, bool finished)>;
    void set_hook(Hook hook);

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    struct Entry {
        Id id;
        BackgroundJob job;
    };
    std::list<Entry> jobs_;
    Id next_id_ = 1;
};

}  // namespace corvane
