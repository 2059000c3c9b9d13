/*
 * Passes pages from a downloading thread to a building one through state under one mutex. The
 * producer calls begin, then stored or failed per fetched page, then end, waking the waiters after
 * each change. The consumer needs wait_begin before wait_page: until begin fills pending_,
 * wait_page would return nothing at once.
 */
#include "corvane_core/page_feed.h"

#include <chrono>

#include "corvane_core/executor.h"

namespace corvane {

void PageFeed::begin(const std::vector<std::string>& urls, const std::set<std::string>& fetching,
                     const PageIndex& index) {
    {
        std::lock_guard lock(m_);
        urls_ = urls;
        index_ = index;
        pending_ = fetching;
        begun_ = true;
    }
    cv_.notify_all();
}

void PageFeed::stored(const std::string& url, const PageEntry& entry) {
    {
        std::lock_guard lock(m_);
        stored_[url] = entry;
        pending_.erase(url);
    }
    cv_.notify_all();
}

void PageFeed::failed(const std::string& url) {
    {
        std::lock_guard lock(m_);
        pending_.erase(url);
    }
    cv_.notify_all();
}

void PageFeed::end(bool complete) {
    {
        std::lock_guard lock(m_);
        // The first end decides; a later end(false) cannot revoke a complete one.
        if (ended_) return;
        ended_ = true;
        // Ending without begin counts as incomplete, so the waits throw.
        complete_ = complete && begun_;
        // Nothing more comes: a page still pending keeps the copy the index had.
        pending_.clear();
    }
    cv_.notify_all();
}

// Waits for `ready` (checked under the lock); a stop request of the waiting job ends
// the wait with Cancelled.
template <class Ready>
void PageFeed::wait(std::unique_lock<std::mutex>& lock, Ready ready) {
    while (!ready()) {
        // The timeout lets a stop request be noticed even when no producer call notifies.
        cv_.wait_for(lock, std::chrono::milliseconds(50));
        if (stop_requested()) throw Cancelled();
    }
}

void PageFeed::wait_begin(std::vector<std::string>& urls, PageIndex& index) {
    std::unique_lock lock(m_);
    wait(lock, [&] { return begun_ || ended_; });
    // A consumer arriving after a complete end still gets the lists.
    if (!begun_ || (ended_ && !complete_)) throw PageFeedEnded();
    urls = urls_;
    index = index_;
}

void PageFeed::wait_listed() {
    std::unique_lock lock(m_);
    wait(lock, [&] { return !stored_.empty() || ended_; });
    if (ended_ && !complete_) throw PageFeedEnded();
}

std::optional<PageEntry> PageFeed::wait_page(const std::string& url) {
    std::unique_lock lock(m_);
    wait(lock, [&] { return !pending_.count(url) || ended_; });
    // After an incomplete end even a page already stored is refused.
    if (ended_ && !complete_) throw PageFeedEnded();
    auto it = stored_.find(url);
    if (it == stored_.end()) return std::nullopt;
    return it->second;
}

void PageFeed::wait_end() {
    std::unique_lock lock(m_);
    wait(lock, [&] { return ended_; });
    if (!complete_) throw PageFeedEnded();
}

}  // namespace corvane
