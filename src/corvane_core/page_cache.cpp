/*
 * Keeps local copies of the catalogue's web pages and decides which must be fetched again.
 * ensure_cache drives a refresh under a lock: it reads the start page for the address list, checks
 * the copies against their digests, asks the site about the sound ones, and downloads what is
 * missing or changed. store_page writes a page file and fills its entry in the in-memory index,
 * which reaches the disk when save_index runs. Failures are collected per address and kept in a
 * file between runs, so that the next run spends a single attempt on those pages. The readers at
 * the end work from the saved index and address list without contacting the site.
 */
#include "corvane_core/page_cache.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>

#include "corvane_core/digest.h"
#include "corvane_core/executor.h"
#include "corvane_core/file_memo.h"
#include "corvane_core/parser.h"
#include "corvane_core/page_feed.h"
#include "corvane_core/paths.h"
#include "corvane_core/search_db.h"
#include "corvane_core/settings.h"
#include "corvane_core/text.h"

namespace corvane {

namespace {

constexpr const char* NOT_CACHED = "nicht im Cache";
// Reported for a page that was fetched without an error but holds no line the catalogue parser
// accepts; such a page is not stored.
constexpr const char* NO_CATALOGUE_LINES = "Seite ohne Katalogzeilen";
constexpr const char* NO_LIST_LINKS = "Startseite ohne Verweise auf Listenseiten";

// Digests of page files by file identity: the update check of a warm cache then reads
// only the files that changed since the last check.
FileMemo<std::string> page_digest_memo(8192);


// Tries the address as given before its canonical form. store_page files entries under canonical
// addresses, while an index read from disk keeps the keys it was written with, so both spellings
// have to be found. The result points into `index`, and null means there is no entry.
const PageEntry* find_entry(const PageIndex& index, const std::string& url) {
    if (auto it = index.find(url); it != index.end()) return &it->second;
    if (auto it = index.find(canonical_url(url)); it != index.end()) return &it->second;
    return nullptr;
}

// A missing key and a value of another type both give an empty string, so a hand-edited index or
// failure file loses one field instead of throwing.
std::string string_field(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Ignores ASCII case. The length test comes first: it keeps the subtraction for the suffix from
// wrapping below zero and stops prefix and suffix from sharing characters. The shortest accepted
// name has 11 + 5 = 16 characters.
bool is_numbered_page_name(const std::string& name) {
    std::string lower = ascii_lower(name);
    constexpr std::string_view prefix = "numberedmps", suffix = ".html";
    return lower.size() >= prefix.size() + suffix.size() && lower.compare(0, prefix.size(), prefix) == 0 &&
           lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Runs `work` for every item on up to MAX_WORKERS connections of the blocking pool and
// hands each result to `consume` on the calling thread as it arrives. At most a few
// results (page texts) wait at a time. A failing `consume` or a stop request ends the
// pass; requests already under way finish first.
template <class Result, class Work, class Consume>
void run_pool(SessionPool& sessions, const std::vector<std::string>& items, Work work, Consume consume) {
    const size_t connections = static_cast<size_t>(MAX_WORKERS);
    ordered_parallel<Result>(
        items.size(),
        [&](size_t i) {
            // Declared before the call so that the lease lives until `work` has returned for this
            // item.
            SessionLease lease(sessions);
            return work(items[i]);
        },
        [&](size_t i, Result&& result) { consume(items[i], std::move(result)); },
        ParallelOptions{connections, 2 * connections, true, false, true});
}

// What a worker hands back for one page. `ok` without `listable` means the server answered, but
// with a page that must not be stored.
struct Download {
    bool ok = false;
    bool listable = false;  // the page holds what its kind must hold (checked on the worker)
    PageFetch page;
    std::string error;
    std::optional<FetchFailure> failure;
};

// Must not return an empty string: check_remote reports errors through its text, and an empty text
// there means the page is unchanged.
std::string error_text(const std::exception& e) {
    std::string text = e.what();
    return text.empty() ? std::string("Unbekannter Fehler") : text;
}

// Only a FetchError carries details of the request; other exceptions, such as a failed file write,
// leave the failure empty and are known by their text alone.
std::optional<FetchFailure> fetch_failure_of(const std::exception& e) {
    if (const auto* f = dynamic_cast<const FetchError*>(&e)) return f->failure;
    return std::nullopt;
}

// The update check of one page: (changed, error text), with the request's failure.
std::pair<bool, std::string> check_remote(const std::string& url, const PageIndex& index,
                                          std::optional<FetchFailure>& failure);

// Goes by the state afterwards as well as the error code: a directory that exists already is fine,
// anything else in its place throws.
void ensure_directory(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir))
        throw Error("Ordner kann nicht angelegt werden: " + dir.string() + (ec ? ": " + ec.message() : ""));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Lock

DataDirLock::DataDirLock(const fs::path& lock_file, const std::string& what) {
    if (lock_file.has_parent_path()) ensure_directory(lock_file.parent_path());
    // Close-on-exec matters because a flock belongs to the open file: a child program that
    // inherited the descriptor would keep the lock after this process had let it go.
    fd_ = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0)
        throw Error("Sperrdatei kann nicht angelegt werden: " + lock_file.string() + ": " + std::strerror(errno));
    // Does not wait. If another holder has the lock, the call fails at once with EWOULDBLOCK,
    // which becomes AlreadyRunning; other errors are reported as a plain Error.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        // Saved before close, which may overwrite errno. The descriptor is closed here by hand
        // because the destructor does not run for an object whose constructor throws.
        int err = errno;
        ::close(fd_);
        fd_ = -1;
        if (err == EWOULDBLOCK) throw AlreadyRunning("Eine andere " + what + " laeuft bereits: " + lock_file.string(), lock_file.string());
        throw Error("Sperrdatei kann nicht gesperrt werden: " + lock_file.string() + ": " + std::strerror(err));
    }
}

// The lock file itself stays on disk. Its presence means nothing, since the kernel drops the lock
// when the process ends. Deleting it would be harmful: one process could hold the lock on the
// deleted file while another locks a new one of the same name.
DataDirLock::~DataDirLock() {
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
}

// ---------------------------------------------------------------------------------------
// Index and address list

PageIndex load_index() {
    // The empty object is the fallback for the read. Content that is not an object gives an empty
    // index, and a single entry that is not an object is skipped without losing the others.
    json data = safe_read_json(paths().index_path, json::object());
    PageIndex index;
    if (!data.is_object()) return index;
    for (auto it = data.begin(); it != data.end(); ++it) {
        const json& v = it.value();
        if (!v.is_object()) continue;
        PageEntry e;
        e.url = string_field(v, "url");
        // The key stands in for a missing address, so a loaded entry has an address unless its key
        // is empty too.
        if (e.url.empty()) e.url = it.key();
        e.path = string_field(v, "path");
        e.fetched_at = string_field(v, "fetched_at");
        e.content_sha256 = string_field(v, "content_sha256");
        e.etag = string_field(v, "etag");
        e.last_modified = string_field(v, "last_modified");
        e.content_length = string_field(v, "content_length");
        index.emplace(it.key(), std::move(e));
    }
    return index;
}

// Writes the whole index anew from the map, so an entry absent from `index` is gone from the file.
// Field names must match those load_index reads.
void save_index(const PageIndex& index) {
    json data = json::object();
    for (const auto& [url, e] : index) {
        data[url] = json{{"url", e.url},
                         {"path", e.path},
                         {"fetched_at", e.fetched_at},
                         {"content_sha256", e.content_sha256},
                         {"etag", e.etag},
                         {"last_modified", e.last_modified},
                         {"content_length", e.content_length}};
    }
    write_json(paths().index_path, data);
}

// Returns an empty list for unusable content and drops elements that are not strings. Emptiness
// matters to ensure_cache: without a stored list it cannot carry on when the start page fails.
std::vector<std::string> load_cached_urls() {
    json data = safe_read_json(paths().links_path, json::object());
    std::vector<std::string> urls;
    if (!data.is_object()) return urls;
    auto it = data.find("urls");
    if (it == data.end() || !it->is_array()) return urls;
    for (const auto& u : *it)
        if (u.is_string()) urls.push_back(u.get<std::string>());
    return urls;
}

// load_cached_urls reads back "urls" alone; the count, time and start address are there for
// information.
void save_links(const std::vector<std::string>& urls) {
    json data = {{"count", urls.size()}, {"fetched_at", utc_now()}, {"start_url", start_url()}, {"urls", urls}};
    write_json(paths().links_path, data);
}

// ---------------------------------------------------------------------------------------
// Failed pages

namespace {

fs::path page_failures_path() { return paths().cache_dir / PAGE_FAILURES_FILE; }

using FailureMap = std::map<std::string, PageFailure>;

FailureMap load_failure_map() {
    json data = safe_read_json(page_failures_path(), json::object());
    FailureMap failures;
    if (!data.is_object()) return failures;
    for (auto it = data.begin(); it != data.end(); ++it) {
        if (!it.value().is_object()) continue;
        PageFailure f;
        f.url = it.key();
        f.failed_at = string_field(it.value(), "failed_at");
        f.error = string_field(it.value(), "error");
        f.kind = string_field(it.value(), "kind");
        // Any kind other than "check", including a missing one, counts as a download failure, so
        // the rest of the code has two cases to handle.
        if (f.kind != "check") f.kind = "download";
        failures.emplace(f.url, std::move(f));
    }
    return failures;
}

void save_failure_map(const FailureMap& failures) {
    json data = json::object();
    for (const auto& [url, f] : failures)
        data[url] = json{{"url", url}, {"failed_at", f.failed_at}, {"error", f.error}, {"kind", f.kind}};
    const fs::path file = page_failures_path();
    std::error_code ec;
    // With no failures and no file there is nothing to clear. If the file exists, the empty object
    // is still written, otherwise failures that have been resolved would come back at the next
    // load.
    if (failures.empty() && !fs::exists(file, ec)) return;
    write_json(file, data);
}

// Keeps one failure per address: a later one replaces the time, text and kind of the earlier one.
void record_failure(FailureMap& failures, const std::string& url, const std::string& error, const char* kind) {
    PageFailure& f = failures[url];
    f.url = url;
    f.failed_at = utc_now();
    f.error = error;
    f.kind = kind;
}

}  // namespace

// Gives the failures in page order with the start page moved to the front. The map is keyed by
// address, so its own order is plain text order and the addresses are sorted separately.
std::vector<PageFailure> load_page_failures() {
    FailureMap map = load_failure_map();
    std::vector<std::string> urls;
    for (const auto& [url, f] : map) urls.push_back(url);
    sort_pages(urls);
    const std::string start = canonical_url(start_url());
    std::vector<PageFailure> out;
    if (auto it = map.find(start); it != map.end()) out.push_back(it->second);
    for (const auto& url : urls)
        if (url != start) out.push_back(map.at(url));
    return out;
}

// ---------------------------------------------------------------------------------------
// Page files

std::string cache_name_for_url(const std::string& url) { return sha256_hex(canonical_url(url)); }

// Gives the path to store in the index: relative for a file below the data directory, so that the
// directory can be moved with its pages, and absolute for one elsewhere. With data in /d, the file
// /d/cache/x.html is stored as "cache/x.html".
std::string cache_path_for_index(const fs::path& file) {
    std::error_code ec;
    // Both paths are resolved the same way before they are compared; a symbolic link in just one
    // of them would make a file inside the directory look as if it lay outside. If resolving
    // fails, the path is normalised as text instead.
    fs::path resolved = fs::weakly_canonical(fs::absolute(file), ec);
    if (ec) resolved = fs::absolute(file).lexically_normal();
    fs::path data = fs::weakly_canonical(fs::absolute(paths().data_dir), ec);
    if (ec) data = fs::absolute(paths().data_dir).lexically_normal();
    fs::path rel = resolved.lexically_relative(data);
    // A first component ".." means the file lies outside the data directory. An empty result means
    // no relative path exists, and "." would be the directory itself.
    if (!rel.empty() && *rel.begin() != ".." && rel != ".") return rel.generic_string();
    return resolved.string();
}

// The order decides which file wins when a relative path exists under several roots: data
// directory, cache directory, then program directory. An absolute path is its own single
// candidate.
std::vector<fs::path> cache_path_candidates(const std::string& stored) {
    fs::path p(stored);
    if (p.is_absolute()) return {p};
    const Paths& dirs = paths();
    std::vector<fs::path> out;
    for (const fs::path& root : {dirs.data_dir, dirs.cache_dir, dirs.base_dir})
        if (!root.empty()) out.push_back(root / p);
    return out;
}

fs::path cache_path_from_index(const std::string& stored) {
    fs::path p(stored);
    if (p.is_absolute()) return p;
    std::error_code ec;
    for (const fs::path& candidate : cache_path_candidates(stored))
        if (fs::exists(candidate, ec)) return candidate;
    // No candidate exists. The path under the data directory is returned anyway, so callers must
    // still test for the file, as those here do.
    return paths().data_dir / p;
}

// Tests only that the file exists and does not read it, so a damaged copy counts. Use
// has_intact_cached_page where the content matters.
bool has_cached_page(const std::string& url, const PageIndex& index) {
    const PageEntry* e = find_entry(index, url);
    if (!e || e->path.empty()) return false;
    std::error_code ec;
    return fs::is_regular_file(cache_path_from_index(e->path), ec);
}

// Returns nothing in each of these cases: no entry, an entry without a path, no regular file, an
// unreadable file, or a text that does not match its digest. Callers need no separate check for
// damage.
std::optional<std::string> read_cached_page(const std::string& url, const PageIndex& index) {
    const PageEntry* e = find_entry(index, url);
    if (!e || e->path.empty()) return std::nullopt;
    fs::path file = cache_path_from_index(e->path);
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    try {
        std::string text = read_file(file);
        // A truncated or edited copy is no copy: the next refresh fetches the page again.
        if (!digest_matches(*e, text)) return std::nullopt;
        return text;
    } catch (const Error&) {
        return std::nullopt;
    }
}

// An entry without a digest (written by hand) cannot be checked and is taken as it is.
bool digest_matches(const PageEntry& e, std::string_view text) {
    return e.content_sha256.empty() || sha256_hex(text) == e.content_sha256;
}

// Gives the same verdict as read_cached_page on the digest, but takes it from the memo when the
// file's identity is known, without reading the file. ensure_cache calls it from several threads
// at once.
bool has_intact_cached_page(const std::string& url, const PageIndex& index) {
    const PageEntry* e = find_entry(index, url);
    if (!e || e->path.empty()) return false;
    fs::path file = cache_path_from_index(e->path);
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return false;
    // Same rule as digest_matches: without a stored digest there is nothing to compare, so reading
    // the file would be wasted.
    if (e->content_sha256.empty()) return true;
    const std::vector<fs::path> files{file};
    // Taken before the file is read. The digest is then remembered together with the state the
    // file had beforehand, not with one that a replacement during the read might have given it.
    const std::vector<FileIdentity> before = file_identities(files);
    const std::string key = file.string();
    if (auto known = page_digest_memo.find(key, before)) return *known == e->content_sha256;
    std::string digest;
    try {
        digest = sha256_hex(read_file(file));
    } catch (const Error&) {
        return false;
    }
    bool ok = digest == e->content_sha256;
    // Remembered even when it does not match the entry: the memo holds the file's digest, not the
    // verdict, so a damaged file need not be hashed again either.
    page_digest_memo.remember(key, files, before, std::move(digest));
    return ok;
}

// Stops at the first line that parses to a record, so a real list page is accepted early, while a
// page without catalogue lines is read to its end. Line numbers passed to the parser start at 1.
bool has_catalogue_lines(std::string_view html) {
    PageText text;
    html_to_page_text(html, text);
    CatalogueRecord record;
    for (size_t k = 0; k < text.lines.size(); ++k)
        if (parse_mpc_line_into(text.lines[k], {}, {}, static_cast<long long>(k + 1), record) && record.is_object())
            return true;
    return false;
}

// Writes the file first and changes the entry last: if the write throws, the old entry remains.
// The entry exists only in memory until the caller runs save_index.
void store_page(const std::string& url, const std::string& text, const Headers& headers, PageIndex& index) {
    ensure_directory(paths().pages_dir);
    std::string key = canonical_url(url);
    fs::path file = paths().pages_dir / (sha256_hex(key) + ".html");
    // No fsync per page: the rename alone keeps a crash from leaving half a page.
    write_file_atomic(file, text, /*sync=*/false);
    PageEntry e;
    e.url = key;
    e.path = cache_path_for_index(file);
    e.fetched_at = utc_now();
    // Computed from the same text that was written, which is what later integrity checks compare
    // the file with.
    e.content_sha256 = sha256_hex(text);
    // These validators are what check_remote compares at the next run. A header the server did not
    // send is expected to leave its field empty.
    e.etag = header_value(headers, "ETag");
    e.last_modified = header_value(headers, "Last-Modified");
    e.content_length = header_value(headers, "Content-Length");
    index[key] = std::move(e);
}

// ---------------------------------------------------------------------------------------
// Start page and update check

std::vector<std::string> discover_direct_numbered_pages(const std::string& start_page_html,
                                                        const std::string& answered_url) {
    // Links are relative to the address that answered (after a redirect), while the
    // start page itself keeps its configured address.
    const std::string base = answered_url.empty() ? start_url() : answered_url;
    // The start page is in the result from the outset, so a size of 1 means no list page was
    // linked. Callers test for more than 1.
    std::vector<std::string> found{canonical_url(start_url())};
    std::set<std::string> seen(found.begin(), found.end());
    // The address that answered counts as seen too, so after a redirect a link from the page to
    // itself is not taken for a list page.
    seen.insert(canonical_url(base));

    init_libxml();
    // htmlReadMemory takes the length as an int, so a larger text is cut at INT_MAX instead of
    // wrapping to a negative size.
    int size = start_page_html.size() > static_cast<size_t>(INT_MAX) ? INT_MAX
                                                                      : static_cast<int>(start_page_html.size());
    htmlDocPtr doc = htmlReadMemory(start_page_html.data(), size, nullptr, "UTF-8",
                                    HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                                        HTML_PARSE_NONET);
    if (doc) {
        // Document order without recursion: deep or broken markup cannot exhaust the stack.
        xmlNodePtr node = xmlDocGetRootElement(doc);
        while (node) {
            if (node->type == XML_ELEMENT_NODE && node->name &&
                xmlStrcasecmp(node->name, BAD_CAST "a") == 0) {
                // xmlGetProp returns a copy that the caller must free, hence the std::string made
                // before xmlFree.
                if (xmlChar* href = xmlGetProp(node, BAD_CAST "href")) {
                    std::string ref(reinterpret_cast<const char*>(href));
                    xmlFree(href);
                    std::string resolved = resolve_url(base, ref);
                    std::string scheme = url_scheme(resolved);
                    std::string address = canonical_url(resolved);
                    // The insert stands last so that only addresses passing the other tests enter
                    // `seen`; its result drops repeated links. Comparing canonical addresses makes
                    // different spellings of one page count once.
                    if ((scheme == "http" || scheme == "https") && is_catalogue_site_url(address) &&
                        is_numbered_page_name(page_filename(address)) && seen.insert(address).second)
                        found.push_back(address);
                }
            }
            // Goes down to the first child before any sibling, which gives document order.
            if (node->children && node->type == XML_ELEMENT_NODE) {
                node = node->children;
                continue;
            }
            // At the end of a branch, climbs until an ancestor has a next sibling. After the link
            // in "<p><a></a></p><p></p>" it climbs to the first paragraph and moves on to the
            // second. Reaching the document node ends the walk.
            while (node && !node->next) {
                node = node->parent;
                if (node && reinterpret_cast<xmlNodePtr>(doc) == node) node = nullptr;
            }
            if (node) node = node->next;
        }
        xmlFreeDoc(doc);
    }
    sort_pages(found);
    return found;
}

std::pair<bool, std::string> remote_indicates_update(const std::string& url, const PageIndex& index) {
    std::optional<FetchFailure> failure;
    return check_remote(url, index, failure);
}

namespace {

// Three outcomes: true with the reason for a change, false with an error text for a failed
// request, and false with an empty text for an unchanged page. Callers must look at the text to
// tell the last two apart.
std::pair<bool, std::string> check_remote(const std::string& url, const PageIndex& index,
                                          std::optional<FetchFailure>& failure) {
    Headers headers;
    try {
        headers = fetch_head(url);
    } catch (const std::exception& e) {
        failure = fetch_failure_of(e);
        return {false, error_text(e)};
    }
    std::string remote_etag = header_value(headers, "ETag");
    std::string remote_modified = header_value(headers, "Last-Modified");
    const PageEntry* e = find_entry(index, url);
    std::string stored_etag = e ? e->etag : std::string();
    std::string stored_modified = e ? e->last_modified : std::string();
    // A validator counts as changed only when both sides have one. If the site stops sending ETag,
    // that alone does not cause a download. Either header suffices: an equal ETag does not
    // outweigh a different Last-Modified.
    if (!remote_etag.empty() && !stored_etag.empty() && remote_etag != stored_etag) return {true, "ETag geaendert"};
    if (!remote_modified.empty() && !stored_modified.empty() && remote_modified != stored_modified)
        return {true, "Last-Modified geaendert"};
    // A validator the index lacks also asks for a download, because storing the page again is what
    // records it for later checks.
    if (!remote_etag.empty() && stored_etag.empty()) return {true, "ETag neu vorhanden"};
    if (!remote_modified.empty() && stored_modified.empty()) return {true, "Last-Modified neu vorhanden"};
    return {false, std::string()};
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Refresh

CacheStatus ensure_cache(const EnsureCacheOptions& options) {
    const Paths& dirs = paths();
    const ProgressCallback& progress = options.progress_callback;

    // 1. Directories, the lock, the stored state.
    ensure_directory(dirs.cache_dir);
    ensure_directory(dirs.pages_dir);
    // Taken before the index is loaded and held until the function returns. Otherwise two
    // refreshes could load the same index, and the one saving last would drop the other's entries.
    DataDirLock lock(dirs.cache_dir / "refresh.lock", "Aktualisierung des Caches");
    PageIndex index = load_index();
    std::vector<std::string> urls = load_cached_urls();
    CacheStatus status;
    SessionPool sessions;
    // Pages that failed last time are tried once, without retry pauses (unless forced):
    // a site that keeps failing them must not cost the whole retry budget at every run.
    FailureMap failures = load_failure_map();
    // A separate copy, because `failures` changes on the calling thread while workers look up
    // addresses here. It stays empty when forced, so each page then gets its full retries.
    std::set<std::string> failed_before;
    if (!options.force)
        for (const auto& [url, f] : failures) failed_before.insert(url);

    // 2./3. The start page decides which pages are listed.
    report(progress, ProgressStep::start_page, 0, 0);
    const std::string start = start_url();
    const std::string start_canonical = canonical_url(start);
    std::optional<PageFetch> start_page;
    try {
        SingleAttemptScope once(failed_before.count(start_canonical) > 0);
        start_page = fetch_page(start);
    } catch (const std::exception& e) {
        record_failure(failures, start_canonical, error_text(e), "download");
        // Saved right away: the rethrow below leaves the function before the later saves. With a
        // stored address list the run continues on that list instead.
        save_failure_map(failures);
        if (urls.empty()) throw;
        status.used_cached_links = true;
        status.errors[start] = error_text(e);
        if (auto f = fetch_failure_of(e)) status.fetch_failures[start] = std::move(*f);
    }
    if (start_page) {
        std::vector<std::string> found = discover_direct_numbered_pages(start_page->html_text, start_page->url);
        if (found.size() > 1) {
            urls = std::move(found);
            save_links(urls);
            failures.erase(start_canonical);
        } else {
            // A maintenance or error page answered with 200 lists nothing: treat it like
            // an unreachable start page, so the cached address list stays in force.
            std::string text = std::string(NO_LIST_LINKS) + ": " + start;
            if (start_page->url != start_canonical) text += " (beantwortet von " + start_page->url + ")";
            // Dropped so that the later steps neither compare this answer with the cached start
            // page nor store it.
            start_page.reset();
            record_failure(failures, start_canonical, text, "download");
            save_failure_map(failures);
            if (urls.empty()) throw Error(text);
            status.used_cached_links = true;
            status.errors[start] = text;
        }
    }

    std::set<std::string> intact;  // listed pages with a sound copy in the cache
    try {
        // 4.
        status.urls = urls;

        // 5. What must be downloaded without asking.
        std::set<std::string> wanted;
        {
            // Checking the copies reads and hashes the whole cache: on all cores.
            std::vector<char> ok(urls.size(), 0);
            // Each worker writes only its own element. The elements are char because neighbouring
            // values in a vector<bool> share storage and could not be written from several
            // threads.
            parallel_for(urls.size(), [&](size_t i) { ok[i] = has_intact_cached_page(urls[i], index); });
            for (size_t i = 0; i < urls.size(); ++i) {
                // Marked intact even when a download is wanted as well: if that download fails,
                // the old copy is still there and still counts as available.
                if (ok[i]) intact.insert(urls[i]);
                if (options.force || !ok[i]) wanted.insert(urls[i]);
            }
        }
        if (!options.force && start_page) {
            // The start page's text is already at hand, so the texts are compared directly. A
            // missing or damaged copy reads as nothing and is replaced too.
            std::optional<std::string> cached = read_cached_page(start_canonical, index);
            if (!cached || *cached != start_page->html_text) wanted.insert(start_canonical);
        }

        // 6. Ask the site about every other cached page.
        if (options.check_remote && !options.force) {
            std::vector<std::string> to_check;
            for (const auto& url : urls)
                if (!wanted.count(url) && intact.count(url)) to_check.push_back(url);
            if (!to_check.empty()) {
                const long long n = static_cast<long long>(to_check.size());
                report(progress, ProgressStep::check, 0, n);
                long long count = 0;
                const PageIndex& shared_index = index;  // workers only read it
                struct Checked {
                    std::pair<bool, std::string> answer;
                    std::optional<FetchFailure> failure;
                };
                run_pool<Checked>(
                    sessions, to_check,
                    [&](const std::string& url) {
                        SingleAttemptScope once(failed_before.count(url) > 0);
                        Checked c;
                        c.answer = check_remote(url, shared_index, c.failure);
                        return c;
                    },
                    [&](const std::string& url, Checked checked) {
                        const auto& answer = checked.answer;
                        if (answer.first) {
                            wanted.insert(url);
                        } else if (!answer.second.empty()) {
                            // The prefix separates a failed check from a failed download of the
                            // same address in one map; refresh_error_items takes it off again. The
                            // page is not added to `wanted`, so its cached copy stays in use.
                            status.errors["HEAD " + url] = answer.second;
                            if (checked.failure) status.fetch_failures["HEAD " + url] = std::move(*checked.failure);
                            record_failure(failures, url, answer.second, "check");
                        } else {
                            failures.erase(url);
                        }
                        report(progress, ProgressStep::check, ++count, n);
                    });
            }
        }

        // 7. The start page is already here: store it instead of fetching it again.
        if (start_page && wanted.count(start_canonical)) {
            store_page(start_canonical, start_page->html_text, start_page->headers, index);
            wanted.erase(start_canonical);
            intact.insert(start_canonical);
            ++status.downloaded;
        }
        start_page.reset();

        // 8./9. Download the rest.
        std::vector<std::string> downloads(wanted.begin(), wanted.end());
        sort_pages(downloads);
        // Comes before the first stored or failed message and tells the feed which pages to wait
        // for; the others can be taken from the index as they are.
        if (options.feed) options.feed->begin(urls, std::set<std::string>(downloads.begin(), downloads.end()), index);
        if (!downloads.empty()) {
            const long long n = static_cast<long long>(downloads.size());
            report(progress, ProgressStep::download_found, 0, n);
            long long count = 0;
            // Workers only fetch and examine. The index, the status and the failure map are
            // changed in the second function, on the calling thread, so they need no lock.
            run_pool<Download>(
                sessions, downloads,
                [&](const std::string& url) {
                    Download d;
                    // Errors are turned into data here, so one failing page does not end the pass
                    // for the others.
                    try {
                        SingleAttemptScope once(failed_before.count(url) > 0);
                        d.page = fetch_page(url);
                        d.ok = true;
                        // Examined on the worker so that parsing runs in parallel. The start page
                        // has no catalogue lines to look for and is judged by its links instead.
                        d.listable = url == start_canonical
                                         ? discover_direct_numbered_pages(d.page.html_text, d.page.url).size() > 1
                                         : has_catalogue_lines(d.page.html_text);
                    } catch (const std::exception& e) {
                        d.error = error_text(e);
                        d.failure = fetch_failure_of(e);
                    }
                    return d;
                },
                [&](const std::string& url, Download d) {
                    if (d.ok && !d.listable) {
                        // A maintenance page, an error page or an empty body answered with
                        // 200: never let it replace (or stand in for) a real page.
                        status.errors[url] = url == start_canonical ? NO_LIST_LINKS : NO_CATALOGUE_LINES;
                    } else if (d.ok) {
                        try {
                            // Stored under the requested address, wherever a redirect led.
                            store_page(url, d.page.html_text, d.page.headers, index);
                            ++status.downloaded;
                            intact.insert(url);
                            failures.erase(url);
                        } catch (const std::exception& e) {
                            status.errors[url] = error_text(e);
                        }
                    } else {
                        status.errors[url] = d.error;
                        if (d.failure) status.fetch_failures[url] = std::move(*d.failure);
                    }
                    if (auto it = status.errors.find(url); it != status.errors.end())
                        record_failure(failures, url, it->second, "download");
                    if (options.feed) {
                        // The intact mark alone is not enough: a page whose new download failed
                        // may still carry it from its old copy. Such a page is reported as failed,
                        // not as stored.
                        const PageEntry* stored = intact.count(url) && !status.errors.count(url) ? find_entry(index, url)
                                                                                                : nullptr;
                        if (stored) options.feed->stored(url, *stored);
                        else options.feed->failed(url);
                    }
                    d = Download{};  // the text is on disk now
                    report(progress, ProgressStep::download, ++count, n);
                });
        }
    } catch (...) {
        // Whatever was stored before the failure stays usable.
        try {
            // In a try block of its own, so that a failure while saving does not replace the
            // exception that ended the refresh, which is rethrown below.
            save_index(index);
            save_failure_map(failures);
        } catch (...) {
        }
        throw;
    }

    // 10./11. Intact copies: those checked above (a failed download keeps them) and
    // those stored now.
    save_index(index);
    {
        // Pages no longer listed are no longer failing pages.
        std::set<std::string> listed(urls.begin(), urls.end());
        // The start page is added explicitly, so its failure is kept even if a stored address list
        // does not contain it.
        listed.insert(start_canonical);
        for (auto it = failures.begin(); it != failures.end();)
            it = listed.count(it->first) ? std::next(it) : failures.erase(it);
        save_failure_map(failures);
    }
    for (const auto& url : urls)
        if (intact.count(url)) ++status.pages_available;
    return status;
}

std::vector<RefreshErrorItem> refresh_error_items(const CacheStatus& status) {
    std::vector<RefreshErrorItem> items;
    for (const auto& [key, text] : status.errors) {
        const bool check = key.rfind("HEAD ", 0) == 0;
        // A key of "HEAD " plus an address becomes that address with the check flag set; the 5
        // skips the four letters and the space.
        RefreshErrorItem item{check ? key.substr(5) : key, text, check, std::nullopt};
        if (auto it = status.fetch_failures.find(key); it != status.fetch_failures.end()) item.failure = it->second;
        items.push_back(std::move(item));
    }
    // The start page's error first: it explains the rest; then in page order.
    const std::string start = start_url();
    // Compares the sort keys in both directions, so equal keys fall through to the last rule,
    // where false sorts before true: a download error precedes a check error for the same page.
    std::stable_sort(items.begin(), items.end(), [&](const RefreshErrorItem& a, const RefreshErrorItem& b) {
        const bool sa = a.address == start, sb = b.address == start;
        if (sa != sb) return sa;
        const PageSortKey ka = page_sort_key(a.address), kb = page_sort_key(b.address);
        if (ka < kb) return true;
        if (kb < ka) return false;
        return a.check < b.check;
    });
    return items;
}

std::string refresh_error_summary(const CacheStatus& status) {
    if (status.errors.empty()) return {};
    const std::vector<RefreshErrorItem> items = refresh_error_items(status);
    const size_t n = items.size();
    std::string out = "Aktualisierung unvollstaendig: " + std::to_string(n) +
                      (n == 1 ? " Seite konnte" : " Seiten konnten") + " nicht geprueft oder geladen werden:";
    // Lists errors up to the limit and sums up the rest as a number. If the limit were 5, 7 errors
    // would give five lines and "und 2 weitere".
    for (size_t i = 0; i < n && i < LISTED_REFRESH_ERRORS; ++i)
        out += "\n  " + items[i].address + (items[i].check ? " (Pruefung)" : "") + ": " + items[i].text;
    if (n > LISTED_REFRESH_ERRORS) out += "\n  und " + std::to_string(n - LISTED_REFRESH_ERRORS) + " weitere";
    return out;
}

// Counts list pages without the start page, unlike pages_available. It reads the saved index and
// looks for the files, so it reflects the disk at the time of the call.
long long list_pages_available(const CacheStatus& status) {
    const PageIndex index = load_index();
    const std::string start = canonical_url(start_url());
    long long n = 0;
    for (const auto& url : status.urls)
        if (canonical_url(url) != start && has_cached_page(url, index)) ++n;
    return n;
}

// An empty argument means the whole stored address list, not no pages. Each requested address ends
// up in one of the two maps, under the spelling it was asked with; a damaged copy is reported as
// not cached.
std::pair<std::map<std::string, std::string>, ErrorMap> load_cached_pages(const std::vector<std::string>& urls) {
    std::vector<std::string> wanted = urls.empty() ? load_cached_urls() : urls;
    PageIndex index = load_index();
    std::map<std::string, std::string> pages;
    ErrorMap errors;
    for (const auto& url : wanted) {
        if (auto text = read_cached_page(url, index)) {
            pages[url] = std::move(*text);
        } else {
            errors[url] = NOT_CACHED;
        }
    }
    return {std::move(pages), std::move(errors)};
}

// ---------------------------------------------------------------------------------------
// Signatures

std::string cache_signature(const std::optional<PageIndex>& index_arg,
                            const std::optional<std::vector<std::string>>& urls_arg) {
    PageIndex loaded;
    if (!index_arg) loaded = load_index();
    // Refers to the caller's index when one is given, so it is not copied and the file is not
    // read.
    const PageIndex& index = index_arg ? *index_arg : loaded;
    std::vector<std::string> urls = urls_arg ? *urls_arg : load_cached_urls();
    // Sorted so that the order in which the addresses arrive does not influence the signature.
    sort_pages(urls);
    json rows = json::array();
    for (const auto& url : urls) {
        const PageEntry* e = find_entry(index, url);
        if (e && has_cached_page(url, index)) {
            // Uses the digest recorded in the index and only tests that the file exists, so no
            // page is read. A page that disappears switches to the "missing" row and thereby
            // changes the signature.
            rows.push_back(json::array({url, e->content_sha256, e->etag, e->last_modified, e->path}));
        } else {
            rows.push_back(json::array({url, "", "", "", "missing"}));
        }
    }
    // The station data and the database version go in as well, so a change in either gives a new
    // signature even when the pages are the same.
    json data = {{"pages", rows}, {"stations", station_cache_signature()}, {"version", SEARCH_DB_VERSION}};
    return sha256_hex(dump_compact(data));
}

// A missing and an unreadable station file both give an empty string, so cache_signature can still
// be computed without station data.
std::string station_cache_signature() {
    std::error_code ec;
    const fs::path& file = paths().stations_cache_path;
    if (!fs::is_regular_file(file, ec)) return {};
    try {
        return sha256_hex(read_file(file));
    } catch (const Error&) {
        return {};
    }
}

}  // namespace corvane
