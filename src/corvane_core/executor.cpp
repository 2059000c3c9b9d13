/*
 * Runs work on two pools of detached threads, one for CPU work and one for work that blocks, and
 * gives each background job its own thread. A stop request is a shared atomic flag that working
 * threads reach through a thread-local pointer: StopScope sets it for a job, and the templates in
 * the header carry it over to pool threads. The loops here are thin wrappers around
 * ordered_parallel, which queues its helpers through detail::submit().
 */
#include "corvane_core/executor.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <thread>

namespace corvane {

Cancelled::Cancelled() : std::runtime_error("Abgebrochen.") {}

StopSource::StopSource() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
void StopSource::request_stop() const { flag_->store(true); }
bool StopSource::stop_requested() const { return flag_->load(); }

namespace {

thread_local std::shared_ptr<std::atomic<bool>> current_stop;

// A fixed set of threads draining one queue. Threads are only ever added, and the
// pools live until the process ends (no thread is left to join at exit).
class Pool {
public:
    // Grows the pool to `size` threads (never shrinks); returns the size.
    size_t ensure(size_t size) {
        std::lock_guard lock(m_);
        while (threads_ < size) {
            std::thread([this] { work(); }).detach();
            ++threads_;
        }
        return threads_;
    }
    void submit(std::function<void()> task) {
        {
            std::lock_guard lock(m_);
            queue_.push_back(std::move(task));
        }
        cv_.notify_one();
    }

private:
    void work() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(m_);
                cv_.wait(lock, [&] { return !queue_.empty(); });
                task = std::move(queue_.front());
                queue_.pop_front();
            }
            // The thread may have served another job before, whose stop must not reach this task;
            // the task installs its own flag.
            current_stop.reset();
            task();  // tasks of the executor catch their own exceptions
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    size_t threads_ = 0;
};

Pool& cpu_pool() {
    static Pool* pool = [] {
        // Never deleted, since the detached threads still use its mutex and queue while statics
        // are destroyed.
        auto* p = new Pool;
        p->ensure(worker_budget());
        return p;
    }();
    return *pool;
}

Pool& blocking_pool() {
    static Pool* pool = new Pool;
    return *pool;
}

constexpr size_t MAX_BLOCKING_THREADS = 64;

}  // namespace

StopScope::StopScope(const StopSource& source) : previous_(current_stop) { current_stop = source.flag_; }
StopScope::~StopScope() { current_stop = previous_; }

bool stop_requested() { return current_stop && current_stop->load(std::memory_order_relaxed); }

void throw_if_stopped() {
    if (stop_requested()) throw Cancelled();
}

size_t worker_budget() {
    static const size_t budget = [] {
        if (const char* env = std::getenv("CORVANE_WORKERS")) {
            long v = std::strtol(env, nullptr, 10);
            // Text without a leading number parses as 0 and, like 65, falls back to the cores;
            // "8x" counts as 8.
            if (v >= 1 && v <= 64) return static_cast<size_t>(v);
        }
        unsigned n = std::thread::hardware_concurrency();
        return static_cast<size_t>(n == 0 ? 1 : n);
    }();
    return budget;
}

size_t default_pass_workers() { return std::min(worker_budget(), DEFAULT_PASS_WORKERS); }

namespace detail {

void submit(std::function<void()> task, bool blocking, size_t pool_size) {
    if (blocking) {
        // Clamped to 1-64: 0 asks for one thread, 200 for 64.
        blocking_pool().ensure(std::min(std::max<size_t>(pool_size, 1), MAX_BLOCKING_THREADS));
        blocking_pool().submit(std::move(task));
    } else {
        cpu_pool().submit(std::move(task));
    }
}

size_t pool_size(bool blocking, size_t wanted) {
    // Returns the whole pool's size, which may exceed `wanted` after an earlier, larger call;
    // ordered_parallel takes the smaller of the two.
    if (blocking) return blocking_pool().ensure(std::min(std::max<size_t>(wanted, 1), MAX_BLOCKING_THREADS));
    return worker_budget();
}

std::shared_ptr<std::atomic<bool>> current_stop_flag() { return current_stop; }
void set_current_stop_flag(std::shared_ptr<std::atomic<bool>> flag) { current_stop = std::move(flag); }

}  // namespace detail

void parallel_for(size_t n, const std::function<void(size_t)>& body, ParallelOptions options) {
    // There are no results to hold back, so the window covers all items. With the default of 16
    // for 8 workers, a slow item 0 would keep item 16 from starting.
    if (options.window == 0) options.window = std::max<size_t>(n, 1);
    ordered_parallel<char>(
        n,
        [&](size_t i) {
            body(i);
            return char{};
        },
        [](size_t, char&&) {}, options);
}

void run_parallel(const std::vector<std::function<void()>>& tasks, ParallelOptions options) {
    parallel_for(tasks.size(), [&](size_t i) { tasks[i](); }, options);
}

// --- background jobs -------------------------------------------------------------

struct BackgroundJob::State {
    StopSource stop;
    std::thread thread;
    std::atomic<bool> running{true};
    std::exception_ptr error;
    bool joined = false;
};

BackgroundJob::BackgroundJob(std::function<void()> work) : state_(std::make_shared<State>()) {
    State* s = state_.get();
    // The raw pointer stays valid when the job object is moved, as the State itself stays put;
    // destructor and move assignment join the thread before letting it go.
    s->thread = std::thread([s, work = std::move(work)] {
        StopScope scope(s->stop);
        try {
            work();
        } catch (...) {
            // An exception leaving the thread function would terminate the process; it is kept
            // here for wait() to rethrow.
            s->error = std::current_exception();
        }
        // Cleared after the error is stored, so once running() turns false the outcome is settled.
        s->running.store(false);
    });
}

BackgroundJob::BackgroundJob(BackgroundJob&& other) noexcept = default;

BackgroundJob& BackgroundJob::operator=(BackgroundJob&& other) noexcept {
    if (this != &other) {
        // The replaced job must end first: destroying a joinable std::thread terminates the
        // process.
        if (state_) {
            state_->stop.request_stop();
            if (!state_->joined && state_->thread.joinable()) state_->thread.join();
        }
        state_ = std::move(other.state_);
    }
    return *this;
}

BackgroundJob::~BackgroundJob() {
    if (!state_) return;
    state_->stop.request_stop();
    if (!state_->joined && state_->thread.joinable()) state_->thread.join();
}

void BackgroundJob::request_stop() const {
    if (state_) state_->stop.request_stop();
}

bool BackgroundJob::running() const { return state_ && state_->running.load(); }

void BackgroundJob::wait() {
    if (!state_) return;
    if (!state_->joined) {
        state_->thread.join();
        // A thread can be joined only once; later calls skip the join and rethrow a stored error
        // again.
        state_->joined = true;
    }
    if (state_->error) std::rethrow_exception(state_->error);
}

}  // namespace corvane
