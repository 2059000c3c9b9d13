// The local copy of the catalogue: start page, list pages, page index, address list,
// the update check and the cache signature.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvane_core/common.h"
#include "corvane_core/http.h"
#include "corvane_core/json_io.h"

namespace corvane {

struct PageEntry {
    std::string url, path, fetched_at, content_sha256, etag, last_modified, content_length;
};
using PageIndex = std::map<std::string, PageEntry>;

struct CacheStatus {
    std::vector<std::string> urls;
    long long pages_available = 0;
    long long downloaded = 0;
    ErrorMap errors;
    // What the errors above that a request raised were, as facts, under the same keys.
    std::map<std::string, FetchFailure> fetch_failures;
    bool used_cached_links = false;
};

class PageFeed;

struct EnsureCacheOptions {
    bool force = false;
    bool check_remote = true;
    ProgressCallback progress_callback;
    // Told which pages are fetched and each one as it is stored (page_feed.h); the
    // caller ends it.
    PageFeed* feed = nullptr;
};

// A page whose last download or update check failed, kept beside the page index until
// the page next succeeds (or is no longer listed): CACHE_DIR/"mpc_page_failures.json",
// an object from canonical address to {"url", "failed_at", "error", "kind"}. The next
// refresh tries such a page once, without retries and their pauses; a forced refresh
// tries it in full.
struct PageFailure {
    std::string url;        // canonical address
    std::string failed_at;  // time stamp (utc_now)
    std::string error;      // the error text
    std::string kind;       // "download" or "check"
};
inline constexpr const char* PAGE_FAILURES_FILE = "mpc_page_failures.json";
// The kept failures, the start page first, then in page order.
std::vector<PageFailure> load_page_failures();

CacheStatus ensure_cache(const EnsureCacheOptions& options = {});

// The refresh's recorded errors for standard error: a line with their number, then up to
// ten lines "  <address>: <error>" (the start page first, then in page order), then
// "  und N weitere" when there were more; empty when there were none.
inline constexpr size_t LISTED_REFRESH_ERRORS = 10;
std::string refresh_error_summary(const CacheStatus& status);
// The same errors in the summary's order, each with its facts where a request raised it.
struct RefreshErrorItem {
    std::string address;
    std::string text;
    bool check = false;  // the update check failed, not the download
    std::optional<FetchFailure> failure;
};
std::vector<RefreshErrorItem> refresh_error_items(const CacheStatus& status);
// List pages (the start page aside) of the status's addresses that have a copy now.
long long list_pages_available(const CacheStatus& status);

// Pages of the given (or, when empty, the cached) address list: texts and errors.
std::pair<std::map<std::string, std::string>, ErrorMap> load_cached_pages(
    const std::vector<std::string>& urls = {});

// `answered_url`: the address that answered (after redirects); relative links resolve
// against it. Empty: the configured start address.
std::vector<std::string> discover_direct_numbered_pages(const std::string& start_page_html,
                                                        const std::string& answered_url = {});
std::pair<bool, std::string> remote_indicates_update(const std::string& url, const PageIndex& index);

PageIndex load_index();
void save_index(const PageIndex& index);
std::vector<std::string> load_cached_urls();
void save_links(const std::vector<std::string>& urls);

bool has_cached_page(const std::string& url, const PageIndex& index);
// The page's text, or none when the entry or file is missing, unreadable or no longer
// holds the text whose digest the index recorded.
std::optional<std::string> read_cached_page(const std::string& url, const PageIndex& index);
// Cached and its file still matches the recorded digest (remembered by file identity).
bool has_intact_cached_page(const std::string& url, const PageIndex& index);
bool digest_matches(const PageEntry& entry, std::string_view text);
// Whether a list page's text holds at least one catalogue line.
bool has_catalogue_lines(std::string_view html);
void store_page(const std::string& url, const std::string& text, const Headers& headers, PageIndex& index);
std::string cache_name_for_url(const std::string& url);
std::string cache_path_for_index(const std::filesystem::path& file);
std::filesystem::path cache_path_from_index(const std::string& stored);
// The files a stored path may name, in the order cache_path_from_index tries them (the
// first that exists is the page; none: the first, missing).
std::vector<std::filesystem::path> cache_path_candidates(const std::string& stored);

std::string cache_signature(const std::optional<PageIndex>& index = std::nullopt,
                            const std::optional<std::vector<std::string>>& urls = std::nullopt);
std::string station_cache_signature();

// Held while a refresh or a database build of one data directory runs; a second
// process (or thread) gets a clear error instead of writing the same files:
// AlreadyRunning("Eine andere <what> laeuft bereits: <lock_file>"). ensure_cache holds
// CACHE_DIR/"refresh.lock" with what = "Aktualisierung des Caches".
class DataDirLock {
public:
    DataDirLock(const std::filesystem::path& lock_file, const std::string& what);
    ~DataDirLock();
    DataDirLock(const DataDirLock&) = delete;
    DataDirLock& operator=(const DataDirLock&) = delete;
private:
    int fd_ = -1;
};

}  // namespace corvane
