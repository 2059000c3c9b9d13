// Ordered parallel work for the catalogue-wide passes: items are produced on a few
// worker threads and consumed on the calling thread strictly in item order, so every
// pass gives exactly the result (and the progress reports) of a sequential one.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace corvane {

// Worker threads for one pass: the machine's cores, at most 8; CORVANE_WORKERS (1-64)
// sets another number (1 makes every pass sequential).
inline size_t worker_count() {
    if (const char* env = std::getenv("CORVANE_WORKERS")) {
        long v = std::strtol(env, nullptr, 10);
        if (v >= 1 && v <= 64) return static_cast<size_t>(v);
    }
    unsigned n = std::thread::hardware_concurrency();
    return std::clamp<size_t>(n == 0 ? 1 : n, 1, 8);
}

// produce(i) runs on worker threads for i in [0, n); consume(i, result) runs on the
// calling thread in ascending i. At most `window` finished results wait to be consumed
// (default: twice the workers), which bounds the memory of a streaming pass. The first
// exception (of produce, in item order, or of consume) stops the pass and is rethrown.
template <typename R>
void ordered_parallel(size_t n, const std::function<R(size_t)>& produce,
                      const std::function<void(size_t, R&&)>& consume, size_t workers = 0, size_t window = 0) {
    if (n == 0) return;
    if (workers == 0) workers = worker_count();
    workers = std::min(workers, n);
    if (window == 0) window = 2 * workers;
    if (workers == 1) {
        for (size_t i = 0; i < n; ++i) consume(i, produce(i));
        return;
    }
    struct Slot {
        std::optional<R> value;
        std::exception_ptr error;
        bool done = false;
    };
    std::vector<Slot> slots(n);
    std::mutex m;
    std::condition_variable finished, room;
    size_t next = 0, consumed = 0;
    bool stop = false;

    auto work = [&] {
        for (;;) {
            size_t i;
            {
                std::unique_lock lock(m);
                room.wait(lock, [&] { return stop || next >= n || next < consumed + window; });
                if (stop || next >= n) return;
                i = next++;
            }
            std::optional<R> value;
            std::exception_ptr error;
            try {
                value.emplace(produce(i));
            } catch (...) {
                error = std::current_exception();
            }
            {
                std::lock_guard lock(m);
                slots[i].value = std::move(value);
                slots[i].error = error;
                slots[i].done = true;
            }
            finished.notify_all();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(workers);
    auto finish = [&] {
        {
            std::lock_guard lock(m);
            stop = true;
        }
        room.notify_all();
        for (auto& t : threads) t.join();
    };
    try {
        for (size_t w = 0; w < workers; ++w) threads.emplace_back(work);
        for (size_t i = 0; i < n; ++i) {
            std::optional<R> value;
            {
                std::unique_lock lock(m);
                finished.wait(lock, [&] { return slots[i].done; });
                if (slots[i].error) std::rethrow_exception(slots[i].error);
                value = std::move(slots[i].value);
                slots[i].value.reset();
                consumed = i + 1;
            }
            room.notify_all();
            consume(i, std::move(*value));
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

// Runs the tasks on worker threads and waits for all; rethrows the first failure.
inline void run_parallel(const std::vector<std::function<void()>>& tasks, size_t workers = 0) {
    ordered_parallel<char>(
        tasks.size(),
        [&](size_t i) {
            tasks[i]();
            return char{};
        },
        [](size_t, char&&) {}, workers, tasks.size());
}

}  // namespace corvane
