// The one place where the program runs work on threads.
//
// Every catalogue-wide pass, the page refresh, the database build, the reports and the
// window's background jobs go through here, so that one worker budget holds for the
// whole process and one stop request reaches every loop of a job.
//
// - Worker budget: CORVANE_WORKERS (1-64), else the machine's cores. Work for the CPU
//   runs on one shared pool of that many threads. A parallel call made from inside a
//   pool thread queues its helpers on the same pool; when the pool is busy the calling
//   thread does the work itself, so nesting never starts more threads than the budget.
// - Blocking work (network requests) runs on a second pool of its own size, because a
//   thread waiting for a server uses no core.
// - Cancellation is cooperative: a job runs under a StopSource; every thread that works
//   for it (helpers of nested calls included) sees the same request. Loops call
//   throw_if_stopped() between units; a stop ends in Cancelled and nothing else.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane {

// The error of a stopped job. Callers that must tell a stop from a failure catch this.
class Cancelled : public std::runtime_error {
public:
    Cancelled();
};

// One stop request, shared by a job and all work done on its behalf. Copies share it.
class StopSource {
public:
    StopSource();
    void request_stop() const;
    bool stop_requested() const;

private:
    friend class StopScope;
    std::shared_ptr<std::atomic<bool>> flag_;
};

// Makes `source` the current stop request of this thread for the scope's lifetime.
class StopScope {
public:
    explicit StopScope(const StopSource& source);
    ~StopScope();
    StopScope(const StopScope&) = delete;
    StopScope& operator=(const StopScope&) = delete;

private:
    std::shared_ptr<std::atomic<bool>> previous_;
};

// Whether the job this thread works for was asked to stop (false outside any job).
bool stop_requested();
// Throws Cancelled when stop_requested(); long loops call it between units.
void throw_if_stopped();

// Threads a pass uses when it names no number: a streaming pass holds about two results
// per worker, and beyond eight the page and database passes gain nothing but memory.
inline constexpr size_t DEFAULT_PASS_WORKERS = 8;

// Threads for CPU work in this process: CORVANE_WORKERS (1-64), else the cores.
size_t worker_budget();
// Threads of a pass that names no number: the budget, at most DEFAULT_PASS_WORKERS.
size_t default_pass_workers();

struct ParallelOptions {
    // Threads producing results; 0 = the worker budget, at most DEFAULT_PASS_WORKERS.
    // Capped by the pool's size.
    size_t workers = 0;
    // Finished results that may wait to be consumed; 0 = twice the workers.
    size_t window = 0;
    // Work that mostly waits (network): runs on the blocking pool, not the CPU budget.
    bool blocking = false;
    // Produce on helpers even with one worker, so that producing overlaps the caller's
    // consuming (a database build parses while it inserts).
    bool overlap = false;
    // Consume results as they finish instead of in item order (requests to a server,
    // where one slow answer must not hold up the others); errors then come in that order.
    bool any_order = false;
};

namespace detail {
// Runs `task` on a pool thread (CPU pool or blocking pool). Internal to the executor.
void submit(std::function<void()> task, bool blocking, size_t pool_size);
size_t pool_size(bool blocking, size_t wanted);
std::shared_ptr<std::atomic<bool>> current_stop_flag();
void set_current_stop_flag(std::shared_ptr<std::atomic<bool>> flag);
}  // namespace detail

// produce(i) runs on worker threads for i in [0, n); consume(i, result) runs on the
// calling thread in ascending i, so a pass gives exactly the result and the progress
// of a sequential one. At most `window` finished results wait, which bounds the memory
// of a streaming pass. The first exception (of produce, in item order, or of consume)
// stops the pass and is rethrown; a stop request ends it with Cancelled. Items not yet
// started are never started once the pass has ended.
template <typename R>
void ordered_parallel(size_t n, const std::function<R(size_t)>& produce,
                      const std::function<void(size_t, R&&)>& consume, ParallelOptions options = {});

// Runs the tasks in parallel and waits for all; rethrows the first failure.
void run_parallel(const std::vector<std::function<void()>>& tasks, ParallelOptions options = {});

// body(i) for i in [0, n) in parallel, in no particular order; waits for all.
void parallel_for(size_t n, const std::function<void(size_t)>& body, ParallelOptions options = {});

// A value computed beside the caller: started on the CPU pool, or run by get() itself
// when no pool thread has picked it up yet (so waiting for it can never deadlock).
template <typename T>
class Deferred {
public:
    explicit Deferred(std::function<T()> work);
    Deferred(Deferred&& other) noexcept : state_(other.state_) { other.state_ = nullptr; }
    Deferred& operator=(Deferred&& other) noexcept {
        if (this != &other) {
            release();
            state_ = other.state_;
            other.state_ = nullptr;
        }
        return *this;
    }
    ~Deferred() { release(); }
    // The value, or the work's exception; any number of calls from any thread.
    const T& get();

private:
    // Owned by the Deferred; handed to the pool task only when that task has not started
    // yet, so the value and any exception the owner has seen die on the owner's thread.
    struct State {
        std::function<T()> work;
        std::shared_ptr<std::atomic<bool>> stop;
        std::mutex m;
        std::condition_variable cv;
        bool claimed = false;
        bool done = false;
        bool task_started = false, task_finished = false, abandoned = false;
        std::optional<T> value;
        std::exception_ptr error;
        void run();
    };
    void release();
    State* state_ = nullptr;
};

// A long job on a thread of its own (a refresh, a search, a video run started from the
// window). It runs under its own StopSource; request_stop() asks every loop of it to
// end, the destructor asks and then waits.
class BackgroundJob {
public:
    BackgroundJob() = default;
    explicit BackgroundJob(std::function<void()> work);
    BackgroundJob(BackgroundJob&&) noexcept;
    BackgroundJob& operator=(BackgroundJob&&) noexcept;
    ~BackgroundJob();

    void request_stop() const;
    bool running() const;
    // Waits for the end; rethrows the job's exception (Cancelled after a stop).
    void wait();

private:
    struct State;
    std::shared_ptr<State> state_;
};

// ---------------------------------------------------------------------------------
// Implementation of the templates.

template <typename R>
void ordered_parallel(size_t n, const std::function<R(size_t)>& produce,
                      const std::function<void(size_t, R&&)>& consume, ParallelOptions options) {
    if (n == 0) return;
    throw_if_stopped();
    size_t workers = options.workers == 0 ? default_pass_workers() : options.workers;
    workers = std::min(detail::pool_size(options.blocking, workers), workers);
    if (workers > n) workers = n;
    if (workers <= 1 && !options.blocking && !options.overlap) {
        for (size_t i = 0; i < n; ++i) {
            throw_if_stopped();
            consume(i, produce(i));
        }
        return;
    }
    if (workers == 0) workers = 1;
    const size_t window = options.window == 0 ? 2 * workers : options.window;

    struct Slot {
        std::optional<R> value;
        std::exception_ptr error;
        bool done = false;
    };
    // Shared with the helpers, which may still be queued after the pass has ended.
    struct Pass {
        std::vector<Slot> results;
        std::deque<size_t> finished_order;  // with any_order: finished items not yet consumed
        bool any_order = false;
        std::mutex m;
        std::condition_variable finished, room;
        size_t next = 0, consumed = 0, active = 0, total;
        size_t window;
        bool stop = false;
        const std::function<R(size_t)>* produce;
        std::shared_ptr<std::atomic<bool>> stop_flag;
    };
    auto pass = std::make_shared<Pass>();
    pass->results.resize(n);
    pass->any_order = options.any_order;
    pass->total = n;
    pass->window = window;
    pass->produce = &produce;
    pass->stop_flag = detail::current_stop_flag();

    auto run_item = [](Pass& p, size_t i) {
        std::optional<R> value;
        std::exception_ptr error;
        try {
            if (p.stop_flag && p.stop_flag->load(std::memory_order_relaxed)) throw Cancelled();
            value.emplace((*p.produce)(i));
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(p.m);
        p.results[i].value = std::move(value);
        p.results[i].error = error;
        p.results[i].done = true;
        if (p.any_order) p.finished_order.push_back(i);
    };
    auto helper = [pass, run_item] {
        Pass& p = *pass;
        auto previous = detail::current_stop_flag();
        detail::set_current_stop_flag(p.stop_flag);
        {
            std::unique_lock lock(p.m);
            if (p.stop || p.next >= p.total) {
                detail::set_current_stop_flag(previous);
                return;
            }
            ++p.active;
            for (;;) {
                p.room.wait(lock, [&] { return p.stop || p.next >= p.total || p.next < p.consumed + p.window; });
                if (p.stop || p.next >= p.total) break;
                size_t i = p.next++;
                lock.unlock();
                run_item(p, i);
                p.finished.notify_all();
                lock.lock();
            }
            --p.active;
        }
        p.finished.notify_all();
        detail::set_current_stop_flag(previous);
    };
    auto end_pass = [&] {
        std::unique_lock lock(pass->m);
        pass->stop = true;
        pass->room.notify_all();
        // Items already running finish before the caller's references go out of scope.
        pass->finished.wait(lock, [&] { return pass->active == 0; });
    };
    for (size_t w = 0; w < workers; ++w) detail::submit(helper, options.blocking, workers);
    try {
        for (size_t c = 0; c < n; ++c) {
            std::optional<R> value;
            size_t i = c;
            {
                std::unique_lock lock(pass->m);
                for (;;) {
                    if (options.any_order) {
                        if (!pass->finished_order.empty()) {
                            i = pass->finished_order.front();
                            pass->finished_order.pop_front();
                            break;
                        }
                    } else if (pass->results[i].done) {
                        break;
                    }
                    // No helper running (the pool is busy with other work): do it here. The
                    // blocking pool always has threads to spare, so its callers only consume.
                    if (!options.blocking && pass->active == 0 && pass->next < n &&
                        pass->next < pass->consumed + window) {
                        size_t k = pass->next++;
                        lock.unlock();
                        run_item(*pass, k);
                        lock.lock();
                        continue;
                    }
                    pass->finished.wait(lock);
                }
                // Taken out of the pass, so the exception lives and dies with this caller.
                if (std::exception_ptr error = std::move(pass->results[i].error)) std::rethrow_exception(error);
                value = std::move(pass->results[i].value);
                pass->results[i].value.reset();
                pass->consumed = c + 1;
            }
            pass->room.notify_one();  // one result taken: room for one more
            throw_if_stopped();
            consume(i, std::move(*value));
        }
    } catch (...) {
        end_pass();
        throw;
    }
    end_pass();
}

template <typename T>
void Deferred<T>::State::run() {
    auto previous = detail::current_stop_flag();
    detail::set_current_stop_flag(stop);
    try {
        if (stop && stop->load(std::memory_order_relaxed)) throw Cancelled();
        value.emplace(work());
    } catch (...) {
        error = std::current_exception();
    }
    detail::set_current_stop_flag(previous);
    std::lock_guard lock(m);
    done = true;
    cv.notify_all();
}

template <typename T>
Deferred<T>::Deferred(std::function<T()> work) : state_(new State) {
    state_->work = std::move(work);
    state_->stop = detail::current_stop_flag();
    detail::submit(
        [s = state_] {
            {
                std::unique_lock lock(s->m);
                if (s->abandoned) {
                    lock.unlock();
                    delete s;
                    return;
                }
                s->task_started = true;
            }
            bool mine;
            {
                std::lock_guard lock(s->m);
                mine = !s->claimed;
                s->claimed = true;
            }
            if (mine) s->run();
            std::lock_guard lock(s->m);
            s->task_finished = true;  // the last touch: the owner may delete the state now
            s->cv.notify_all();
        },
        false, 0);
}

template <typename T>
void Deferred<T>::release() {
    State* s = state_;
    if (!s) return;
    state_ = nullptr;
    std::unique_lock lock(s->m);
    if (!s->task_started) {
        // Still queued: the task deletes the state when it comes, and never runs the work.
        s->claimed = true;
        s->abandoned = true;
        return;
    }
    s->cv.wait(lock, [&] { return s->task_finished; });
    lock.unlock();
    delete s;
}

template <typename T>
const T& Deferred<T>::get() {
    State& s = *state_;
    bool mine;
    {
        std::lock_guard lock(s.m);
        mine = !s.claimed;
        s.claimed = true;
    }
    if (mine) {
        s.run();
    } else {
        std::unique_lock lock(s.m);
        s.cv.wait(lock, [&] { return s.done; });
    }
    if (s.error) std::rethrow_exception(s.error);
    return *s.value;
}

}  // namespace corvane
