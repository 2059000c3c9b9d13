// Orders the window's jobs on the data directory: a cache refresh (which rewrites the
// pages and rebuilds the search database) runs alone; searches, the name list and the
// statistics read together. A reader started during a refresh waits for its end, so it
// neither meets a half-built database nor gets the core's "already running" error.
// Waiting jobs still see their stop request.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "corvane_core/executor.h"

namespace corvane {

class DataGate {
public:
    // A refresh counted as waiting from the moment it is asked for, on the window
    // thread: a reader started right after it then waits for it, whichever thread
    // runs first. Given up (and no longer counted) when destroyed unused.
    class WriterTicket {
    public:
        explicit WriterTicket(DataGate& gate) : gate_(gate) {
            std::lock_guard lock(gate_.m_);
            ++gate_.writers_waiting_;
        }
        ~WriterTicket() {
            {
                std::lock_guard lock(gate_.m_);
                if (taken_) return;
                --gate_.writers_waiting_;
            }
            gate_.cv_.notify_all();
        }
        WriterTicket(const WriterTicket&) = delete;
        WriterTicket& operator=(const WriterTicket&) = delete;

    private:
        friend class DataGate;
        DataGate& gate_;
        bool taken_ = false;  // guarded by the gate's mutex
    };

    class Hold {
    public:
        Hold(DataGate& gate, bool exclusive) : gate_(gate), exclusive_(exclusive) { gate_.enter(exclusive_, nullptr); }
        // The refresh of `ticket`, entering as the writer it was counted as.
        explicit Hold(WriterTicket& ticket) : gate_(ticket.gate_), exclusive_(true) { gate_.enter(true, &ticket); }
        ~Hold() { gate_.leave(exclusive_); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        DataGate& gate_;
        bool exclusive_;
    };

private:
    void enter(bool exclusive, WriterTicket* ticket) {
        std::unique_lock lock(m_);
        if (exclusive && !ticket) ++writers_waiting_;
        auto free = [&] { return exclusive ? !writer_ && readers_ == 0 : !writer_ && writers_waiting_ == 0; };
        try {
            while (!free()) {
                cv_.wait_for(lock, std::chrono::milliseconds(100));
                throw_if_stopped();
            }
        } catch (...) {
            // A ticket gives up its count itself when it is destroyed.
            if (exclusive && !ticket) --writers_waiting_;
            cv_.notify_all();
            throw;
        }
        if (exclusive) {
            --writers_waiting_;
            if (ticket) ticket->taken_ = true;
            writer_ = true;
        } else {
            ++readers_;
        }
    }
    void leave(bool exclusive) {
        {
            std::lock_guard lock(m_);
            if (exclusive)
                writer_ = false;
            else
                --readers_;
        }
        cv_.notify_all();
    }

    mutable std::mutex m_;
    std::condition_variable cv_;
    bool writer_ = false;
    int readers_ = 0;
    int writers_waiting_ = 0;
};

}  // namespace corvane
