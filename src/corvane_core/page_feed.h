// The pages of a refresh handed to the database build while they download: the cache
// step says which pages it will fetch and hands over each one as it is stored; the build
// takes them in page order, each as soon as it is there.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "corvane_core/common.h"
#include "corvane_core/page_cache.h"

namespace corvane {

// The cache step ended without the pages the build waits for (it failed, was stopped, or
// found no list page): the build gives up and publishes nothing.
struct PageFeedEnded : Error {
    PageFeedEnded() : Error("Die Aktualisierung des Caches ist ohne die Seiten zu Ende gegangen.") {}
};

class PageFeed {
public:
    // Cache side. The listed pages, the ones still to be fetched among them, and the
    // page index as it is now (the copies the others are read from).
    void begin(const std::vector<std::string>& urls, const std::set<std::string>& fetching, const PageIndex& index);
    // A fetched page stored in the cache, with its index entry.
    void stored(const std::string& url, const PageEntry& entry);
    // A page whose fetch gave no new copy: the one the index had (if any) stands.
    void failed(const std::string& url);
    // The cache step has returned (its index and address list saved) or ended without
    // the pages (`complete` false).
    void end(bool complete);

    // Build side. The listed pages and the index at begin(); PageFeedEnded when the cache
    // step ended before it.
    void wait_begin(std::vector<std::string>& urls, PageIndex& index);
    // Waits until a list page is stored, or the cache step has ended with the pages:
    // from then on the refresh has a list page to build from.
    void wait_listed();
    // Waits until the page is stored or failed; its entry when it was stored now.
    std::optional<PageEntry> wait_page(const std::string& url);
    // Waits for the end of the cache step; PageFeedEnded when it ended without the pages.
    void wait_end();

private:
    template <class Ready>
    void wait(std::unique_lock<std::mutex>& lock, Ready ready);

    std::mutex m_;
    std::condition_variable cv_;
    bool begun_ = false, ended_ = false, complete_ = false;
    std::vector<std::string> urls_;
    PageIndex index_;
    std::set<std::string> pending_;
    std::map<std::string, PageEntry> stored_;
};

}  // namespace corvane
