// The page cache against the sample catalogue site on loopback: discovery, refreshes
// with and without the update check, failures of the site and of the disk, the files
// it keeps and the refresh lock.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "corvane_core/digest.h"
#include "corvane_core/http.h"
#include "corvane_core/json_io.h"
#include "corvane_core/page_cache.h"
#include "corvane_core/paths.h"
#include "corvane_core/settings.h"
#include "support/catalogue_generator.h"
#include "support/sample_site.h"
#include "support/test_kit.h"

namespace fs = std::filesystem;
using namespace corvane;
using corvane::testsupport::GeneratorOptions;
using corvane::testsupport::SampleSite;
using corvane::testsupport::SiteOptions;

namespace {

// Paths in these tests begin with a slash: url() appends them directly to the site's base address,
// and site_file() cuts the slash off again.
const std::string START_PATH = "/iau/lists/NumberedMPs.html";

// A small list page with one catalogue line (pages without any are never stored).
std::string one_line_page(const std::string& name) {
    // The name is padded to a 20-character column, so "Moved" gets 15 spaces and "Changed" 13. A
    // name must not be longer than 20 characters, because the subtraction is unsigned and would
    // wrap around to a huge count.
    return "<html><body><pre>\n  (1001) " + name +
           std::string(20 - name.size(), ' ') + "A923 LT     1923 06 11  Heidelberg               Reinmuth, K.\n</pre></body></html>";
}

// Collects the progress reports of one refresh in the order they arrive. The callback writes under
// the mutex so that it may be called from worker threads.
struct ProgressLog {
    std::mutex mutex;
    std::vector<std::tuple<ProgressStep, long long, long long>> calls;
    ProgressCallback callback() {
        // The lambda holds a pointer to this log, so the log must outlive the refresh it is passed
        // to.
        return [this](const ProgressEvent& e) {
            std::lock_guard<std::mutex> lock(mutex);
            calls.emplace_back(e.step, e.done, e.total);
        };
    }
    // Filters the reports of one step and keeps their order. It reads calls without taking the
    // mutex, so it may be called after the refresh has returned and not while one is running.
    std::vector<std::tuple<ProgressStep, long long, long long>> of(ProgressStep step) {
        std::vector<std::tuple<ProgressStep, long long, long long>> out;
        for (const auto& c : calls)
            if (std::get<0>(c) == step) out.push_back(c);
        return out;
    }
};

// A generated catalogue of a few pages served on loopback, and a data directory of its own.
class PageCacheTest : public ::testing::Test {
protected:
    // The order matters: the site's files are written before the server starts, and the deployment
    // settings need the address of the running server. Each test therefore begins with a complete
    // site and a data directory in which no page has been stored yet.
    void SetUp() override {
        site_root_ = scratch_ / "site";
        GeneratorOptions options;
        // Asks for 4000 objects at 1000 lines a page. The tests index list_pages up to [2], so
        // smaller numbers here must still give at least three list pages.
        options.objects = 4000;
        options.lines_per_page = 1000;
        options.real_station_list = false;
        generated_ = testsupport::generate_catalogue_site(options, site_root_);
        // A page off the list, reachable only through a redirect.
        fs::create_directories(site_root_ / "moved");
        // The stream is a temporary that closes at the end of the statement, so the text is on
        // disk before the site serves it.
        std::ofstream(site_root_ / "moved" / "page.html") << one_line_page("Moved");
        data_dir_ = scratch_ / "data";
        set_data_dir(data_dir_);
        site_ = std::make_unique<SampleSite>(site_root_);
        site_->start();
        DeploymentSettings s = deployment();
        // Comes from the started site, so start() has to run before this. Page addresses, and with
        // them the index keys and file names, are built on this base address.
        s.catalogue_url = site_->base_url();
        s.catalogue_domain.clear();
        set_deployment(s);
        // Takes the place of the real waiting between attempts: the length of each pause is
        // recorded and no time passes, so tests with five failing attempts stay fast. The mutex is
        // there because page downloads may retry on different threads.
        set_retry_sleep([this](double seconds) {
            std::lock_guard<std::mutex> lock(pause_mutex_);
            pauses_.push_back(seconds);
        });
    }

    void TearDown() override {
        site_->stop();
        site_.reset();
    }

    std::string url(const std::string& path) const { return site_->base_url() + path; }
    std::vector<std::string> list_urls() const {
        std::vector<std::string> out;
        for (const auto& p : generated_.list_pages) out.push_back(url(p));
        return out;
    }
    // Start page first, then the list pages in the generator's order. Tests compare this vector
    // with status.urls and with the stored links element by element, so the order is part of what
    // they check.
    std::vector<std::string> all_urls() const {
        std::vector<std::string> out{url(START_PATH)};
        for (const auto& u : list_urls()) out.push_back(u);
        return out;
    }
    // The leading slash is cut off because std::filesystem treats a path that begins with one as
    // absolute, and joining it would drop site_root_ altogether.
    std::string site_file(const std::string& path) const { return read_file(site_root_ / path.substr(1)); }
    // Adds up the requests of one method over the start page and the list pages. A redirect target
    // such as /moved/page.html is not in the sum.
    long requests(const std::string& method) const {
        long n = site_->request_count(START_PATH, method);
        for (const auto& p : generated_.list_pages) n += site_->request_count(p, method);
        return n;
    }
    size_t pause_count() {
        std::lock_guard<std::mutex> lock(pause_mutex_);
        return pauses_.size();
    }

    // Runs ensure_cache with the options spelled out. Called without arguments it is the ordinary
    // refresh: not forced, with the remote check, and without progress reports.
    CacheStatus refresh(bool force = false, bool check_remote = true, ProgressCallback progress = {}) {
        EnsureCacheOptions o;
        o.force = force;
        o.check_remote = check_remote;
        o.progress_callback = std::move(progress);
        return ensure_cache(o);
    }

    // Members are destroyed in reverse order of declaration, so the site goes before the scratch
    // directory it serves from, and the settings guard, declared first, goes last.
    testsupport::SettingsGuard settings_;
    testsupport::ScratchDir scratch_{"cache"};
    fs::path site_root_, data_dir_;
    testsupport::GeneratedSite generated_;
    std::unique_ptr<SampleSite> site_;
    std::mutex pause_mutex_;
    std::vector<double> pauses_;
};

}  // namespace

// Runs without the fixture, so it saves the deployment settings and puts them back itself.
// Discovery needs no server, since the HTML is passed in as text.
TEST(DiscoverPages, KeepsOnlyListPagesOfTheCatalogueSite) {
    DeploymentSettings saved = deployment();
    DeploymentSettings s = saved;
    s.catalogue_url = "https://minorplanetcenter.net";
    s.catalogue_domain.clear();
    set_deployment(s);
    // Each link stands for one rule. The fragment and query variants of page 000001 collapse into
    // one address, the subdomain is accepted, and another host, port or scheme is rejected.
    // Upper-case tags, dot segments, an upper-case extension and unclosed table markup must not
    // hide a link.
    const std::string html = R"HTML(<html><head><title>Numbered</title></head><body>
<p><a href="NumberedMPs010001.html">10001-</a>
<A HREF="NumberedMPs000001.html">1-</A>
<a href="NumberedMPs000001.html#top">again</a>
<a href="NumberedMPs000001.html?x=1">again, with a query</a>
<a href="https://WWW.MinorPlanetCenter.net/iau/lists/NumberedMPs005001.html">absolute, subdomain</a>
<a href="//minorplanetcenter.net/iau/lists/NumberedMPs100001.html">scheme-relative</a>
<a href="../lists/./numberedmps020001.HTML">dot segments</a>
<a href="NumberedMPs.html">the start page itself</a>
<a href="https://example.org/iau/lists/NumberedMPs000002.html">other host</a>
<a href="https://minorplanetcenter.net.example.org/iau/lists/NumberedMPs000003.html">look-alike host</a>
<a href="https://minorplanetcenter.net:8443/iau/lists/NumberedMPs000004.html">other port</a>
<a href="ftp://minorplanetcenter.net/iau/lists/NumberedMPs000005.html">ftp</a>
<a href="mailto:NumberedMPs.html@minorplanetcenter.net">mail</a>
<a href="javascript:open('NumberedMPs000006.html')">script</a>
<a href="Unnumbered.html">other list</a>
<a href="NumberedMPs/">folder</a>
<a name="no-href">anchor without href</a>
<table><tr><td><a href="/iau/lists/NumberedMPs030001.html">in a table, unclosed
</body></html>)HTML";
    std::vector<std::string> got = discover_direct_numbered_pages(html);
    set_deployment(saved);
    // The start page leads and the rest follow by page number, whatever the host or the letter
    // case. Sorting whole addresses as text would put the www entry last and
    // numberedmps020001.HTML after NumberedMPs100001.html. The host is lower-cased, while the path
    // keeps its spelling.
    std::vector<std::string> expected = {
        "https://minorplanetcenter.net/iau/lists/NumberedMPs.html",
        "https://minorplanetcenter.net/iau/lists/NumberedMPs000001.html",
        "https://www.minorplanetcenter.net/iau/lists/NumberedMPs005001.html",
        "https://minorplanetcenter.net/iau/lists/NumberedMPs010001.html",
        "https://minorplanetcenter.net/iau/lists/numberedmps020001.HTML",
        "https://minorplanetcenter.net/iau/lists/NumberedMPs030001.html",
        "https://minorplanetcenter.net/iau/lists/NumberedMPs100001.html",
    };
    EXPECT_EQ(got, expected);
    // Broken markup still yields the start address.
    set_deployment(s);
    // The start address is in the result even when no link can be found, so the list is not empty
    // for unusable HTML.
    EXPECT_EQ(discover_direct_numbered_pages("<<<>>>\x01"),
              std::vector<std::string>{"https://minorplanetcenter.net/iau/lists/NumberedMPs.html"});
    set_deployment(saved);
}

// Covers both halves of the normal life of the cache: filling it from nothing, then confirming by
// headers alone that nothing changed.
TEST_F(PageCacheTest, FirstRefreshDownloadsAllThenOnlyHeadChecks) {
    ProgressLog first_log;
    CacheStatus first = refresh(false, true, first_log.callback());
    const size_t pages = all_urls().size();
    EXPECT_EQ(first.urls, all_urls());
    EXPECT_EQ(first.downloaded, static_cast<long long>(pages));
    EXPECT_EQ(first.pages_available, static_cast<long long>(pages));
    EXPECT_TRUE(first.errors.empty());
    EXPECT_FALSE(first.used_cached_links);
    // The start page is fetched once, never downloaded a second time.
    EXPECT_EQ(site_->request_count(START_PATH, "GET"), 1);
    // With nothing cached there is no copy to compare with, so no page is asked for its headers.
    EXPECT_EQ(requests("HEAD"), 0);

    ASSERT_FALSE(first_log.calls.empty());
    EXPECT_EQ(first_log.calls.front(), std::make_tuple(ProgressStep::start_page, 0LL, 0LL));
    // The start page was already fetched to find the links, so the download progress leaves it out
    // although status.downloaded counts it. With four list pages, downloaded is 5 while the
    // progress runs from 1 of 4 to 4 of 4.
    const long long n = static_cast<long long>(pages) - 1;
    EXPECT_EQ(first_log.of(ProgressStep::download_found),
              (std::vector<std::tuple<ProgressStep, long long, long long>>{{ProgressStep::download_found, 0LL, n}}));
    // The done counter must rise by exactly one from report to report, whichever page finishes
    // first.
    auto downloads = first_log.of(ProgressStep::download);
    ASSERT_EQ(downloads.size(), static_cast<size_t>(n));
    for (long long i = 1; i <= n; ++i)
        EXPECT_EQ(downloads[static_cast<size_t>(i - 1)], std::make_tuple(ProgressStep::download, i, n));
    EXPECT_TRUE(first_log.of(ProgressStep::check).empty());

    // Files: the page texts under their digests, the index with relative paths, the links.
    PageIndex index = load_index();
    // The file name is the digest of the address, while content_sha256 is the digest of the stored
    // text. Mixing up the two would break either the lookup of the file or the record of its
    // content.
    for (const auto& u : all_urls()) {
        ASSERT_TRUE(index.count(u)) << u;
        const PageEntry& e = index.at(u);
        std::string name = sha256_hex(u) + ".html";
        EXPECT_EQ(e.path, "cache/pages/" + name);
        std::string text = read_file(data_dir_ / "cache" / "pages" / name);
        EXPECT_EQ(e.content_sha256, sha256_hex(text));
        EXPECT_FALSE(e.etag.empty());
        EXPECT_FALSE(e.last_modified.empty());
        EXPECT_EQ(e.url, u);
    }
    EXPECT_EQ(read_cached_page(url(generated_.list_pages[0]), index), site_file(generated_.list_pages[0]));
    json links = safe_read_json(paths().links_path, json());
    EXPECT_EQ(links["count"], pages);
    EXPECT_EQ(links["start_url"], start_url());
    EXPECT_EQ(links["urls"].get<std::vector<std::string>>(), all_urls());
    json raw_index = safe_read_json(paths().index_path, json());
    ASSERT_TRUE(raw_index.is_object());
    // Looks at the raw JSON because load_index() would hide a wrong type by reading it as an empty
    // string. Even content_length is stored as a string.
    for (const char* key : {"url", "path", "fetched_at", "content_sha256", "etag", "last_modified", "content_length"})
        EXPECT_TRUE(raw_index[all_urls()[1]][key].is_string()) << key;

    // Nothing changed: one GET for the start page, one HEAD for every other cached page,
    // and the unchanged start page joins the check.
    site_->reset_counts();
    ProgressLog second_log;
    CacheStatus second = refresh(false, true, second_log.callback());
    EXPECT_EQ(second.downloaded, 0);
    EXPECT_EQ(second.pages_available, static_cast<long long>(pages));
    EXPECT_TRUE(second.errors.empty());
    EXPECT_EQ(site_->request_count(START_PATH, "GET"), 1);
    EXPECT_EQ(site_->request_count(START_PATH, "HEAD"), 1);
    // The sum includes the start page, so one GET in total means that no list page was downloaded.
    EXPECT_EQ(requests("GET"), 1);
    EXPECT_EQ(requests("HEAD"), static_cast<long>(pages));
    auto checks = second_log.of(ProgressStep::check);
    // One more report than pages, because the check opens with a report of 0 done. Five pages give
    // six reports, from 0 of 5 to 5 of 5.
    ASSERT_EQ(checks.size(), pages + 1);
    for (size_t i = 0; i < checks.size(); ++i)
        EXPECT_EQ(checks[i], std::make_tuple(ProgressStep::check, static_cast<long long>(i),
                                             static_cast<long long>(pages)));
    EXPECT_TRUE(second_log.of(ProgressStep::download).empty());
}

TEST_F(PageCacheTest, ChangedPageIsDownloadedAgain) {
    refresh();
    const std::string changed = generated_.list_pages[1];
    site_->replace_file(changed, one_line_page("Changed"));
    // Asks the site about one page directly, with the index as the record of what was stored. The
    // reason is compared word for word, so rewording the message breaks this test.
    auto [update, reason] = remote_indicates_update(url(changed), load_index());
    EXPECT_TRUE(update);
    EXPECT_EQ(reason, "ETag geaendert");
    EXPECT_EQ(remote_indicates_update(url(generated_.list_pages[0]), load_index()),
              std::make_pair(false, std::string()));
    // The first refresh already fetched the changed page once. Without the reset the count below
    // would be 2.
    site_->reset_counts();
    CacheStatus status = refresh();
    EXPECT_EQ(status.downloaded, 1);
    EXPECT_EQ(site_->request_count(changed, "GET"), 1);
    EXPECT_EQ(read_cached_page(url(changed), load_index()), one_line_page("Changed"));
}

TEST_F(PageCacheTest, LastModifiedAloneDecidesWithoutETag) {
    // With no ETag on either side the comparison has to fall through to Last-Modified.
    site_->set_options(SiteOptions{.send_etag = false, .send_last_modified = true, .gzip = true});
    refresh();
    const std::string changed = generated_.list_pages[0];
    // This text has no catalogue line and could not be stored, which does not matter here because
    // the test compares headers and downloads nothing afterwards.
    site_->replace_file(changed, "<html><body><pre>newer</pre></body></html>");
    EXPECT_EQ(remote_indicates_update(url(changed), load_index()),
              std::make_pair(true, std::string("Last-Modified geaendert")));
}

TEST_F(PageCacheTest, HeaderNewlySentCountsAsChange) {
    site_->set_options(SiteOptions{.send_etag = false, .send_last_modified = false, .gzip = true});
    refresh();
    const std::string page = url(generated_.list_pages[0]);
    // A header the site did not send is stored as an empty string, and that is what a later
    // response is compared with.
    EXPECT_EQ(load_index().at(page).etag, "");
    // A site without either header never reports a change.
    EXPECT_EQ(refresh().downloaded, 0);

    site_->set_options(SiteOptions{.send_etag = false, .send_last_modified = true, .gzip = true});
    // An empty stored value against a header that is now present counts as a change, since it
    // cannot be shown that the copy is still current.
    EXPECT_EQ(remote_indicates_update(page, load_index()),
              std::make_pair(true, std::string("Last-Modified neu vorhanden")));
    site_->set_options(SiteOptions{.send_etag = true, .send_last_modified = true, .gzip = true});
    // Both headers are new compared with the stored entry, but the ETag is looked at first and
    // gives the reason.
    EXPECT_EQ(remote_indicates_update(page, load_index()), std::make_pair(true, std::string("ETag neu vorhanden")));
    CacheStatus status = refresh();
    // All pages are fetched again, the start page included, although no text changed. That stores
    // the new headers, so the refresh after it finds nothing to do.
    EXPECT_EQ(status.downloaded, static_cast<long long>(all_urls().size()));
    EXPECT_FALSE(load_index().at(page).etag.empty());
    EXPECT_EQ(refresh().downloaded, 0);
}

TEST_F(PageCacheTest, WithoutCheckOnlyMissingPagesAndAChangedStartPage) {
    refresh();
    PageIndex index = load_index();
    const std::string missing = url(generated_.list_pages[2]);
    // Removes the file and leaves its index entry in place. The page has to be recognised as
    // missing by the absent file, not by the index.
    fs::remove(cache_path_from_index(index.at(missing).path));
    // This change must go unnoticed: the page is cached, and with check_remote off nothing asks
    // the site about it.
    site_->replace_file(generated_.list_pages[0], "<html>changed but not asked for</html>");
    std::string start_text = site_file(START_PATH);
    // The start page is fetched on each refresh to read its links, so its change is seen without a
    // HEAD request.
    site_->replace_file(START_PATH, start_text + "\n<!-- new -->");
    site_->reset_counts();

    CacheStatus status = refresh(false, false);
    EXPECT_EQ(status.downloaded, 2);  // the missing page and the start page from its fetched copy
    EXPECT_EQ(requests("HEAD"), 0);
    EXPECT_EQ(site_->request_count(START_PATH, "GET"), 1);
    EXPECT_EQ(site_->request_count(generated_.list_pages[2], "GET"), 1);
    EXPECT_EQ(site_->request_count(generated_.list_pages[0], "GET"), 0);
    EXPECT_EQ(read_cached_page(url(START_PATH), load_index()), start_text + "\n<!-- new -->");
}

TEST_F(PageCacheTest, ForceDownloadsEverythingWithoutHeadRequests) {
    refresh();
    site_->reset_counts();
    ProgressLog log;
    CacheStatus status = refresh(true, true, log.callback());
    EXPECT_EQ(status.downloaded, static_cast<long long>(all_urls().size()));
    EXPECT_EQ(requests("HEAD"), 0);
    // One GET for each page, the start page included: even a forced refresh stores the start page
    // from the copy it fetched for the links.
    EXPECT_EQ(requests("GET"), static_cast<long>(all_urls().size()));
    EXPECT_TRUE(log.of(ProgressStep::check).empty());
}

TEST_F(PageCacheTest, RedirectedDownloadIsStoredUnderTheRequestedAddress) {
    const std::string redirected = generated_.list_pages[1];
    // The site answers the list page's address with a redirect, so the text comes from an address
    // that is not in the list.
    site_->set_redirect(redirected, "/moved/page.html");
    CacheStatus status = refresh();
    EXPECT_TRUE(status.errors.empty());
    PageIndex index = load_index();
    EXPECT_EQ(read_cached_page(url(redirected), index), one_line_page("Moved"));
    // An entry under the final address would leave the requested page looking uncached, and the
    // next refresh would download it again.
    EXPECT_FALSE(index.count(url("/moved/page.html")));
    EXPECT_EQ(index.at(url(redirected)).path, "cache/pages/" + sha256_hex(url(redirected)) + ".html");
}

TEST_F(PageCacheTest, RelativePathsResolveAfterMovingTheDataDirectory) {
    refresh();
    const std::string signature = cache_signature();
    fs::path moved = scratch_ / "elsewhere";
    // Moves the whole tree and then points the program at it. The index still holds the entries
    // written at the old place, so absolute paths in it would lead nowhere.
    fs::rename(data_dir_, moved);
    set_data_dir(moved);
    PageIndex index = load_index();
    for (const auto& u : all_urls()) EXPECT_TRUE(has_cached_page(u, index)) << u;
    auto [pages, errors] = load_cached_pages();
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(pages.size(), all_urls().size());
    EXPECT_EQ(pages.at(url(generated_.list_pages[0])), site_file(generated_.list_pages[0]));
    // The signature must not depend on where the data directory lies, or moving it would make an
    // unchanged cache look changed.
    EXPECT_EQ(cache_signature(), signature);
}

TEST_F(PageCacheTest, StoredPathResolutionAndForm) {
    fs::create_directories(paths().pages_dir);
    fs::path inside = paths().pages_dir / "x.html";
    std::ofstream(inside) << "x";
    EXPECT_EQ(cache_path_for_index(inside), "cache/pages/x.html");
    // The dot segments are resolved before the path is made relative, so one file has one stored
    // form.
    EXPECT_EQ(cache_path_for_index(data_dir_ / "cache" / ".." / "cache" / "pages" / "x.html"), "cache/pages/x.html");
    fs::path outside = scratch_ / "outside.html";
    std::ofstream(outside) << "o";
    // A file outside the data directory has no relative form and is stored as a full canonical
    // path, which the next check reads back unchanged.
    EXPECT_EQ(cache_path_for_index(outside), fs::weakly_canonical(outside).string());
    EXPECT_EQ(cache_path_from_index(outside.string()), outside);
    // Relative: data directory first, then the cache directory, else under the data directory.
    EXPECT_EQ(cache_path_from_index("cache/pages/x.html"), data_dir_ / "cache/pages/x.html");
    // There is no pages/x.html directly under the data directory, so the second place, the cache
    // directory, is used.
    EXPECT_EQ(cache_path_from_index("pages/x.html"), paths().cache_dir / "pages/x.html");
    // Found in neither place, so the result is the path under the data directory. A path comes
    // back whether or not the file exists.
    EXPECT_EQ(cache_path_from_index("nowhere/y.html"), data_dir_ / "nowhere/y.html");
}

TEST_F(PageCacheTest, DeletedPageFileIsMissingUntilDownloadedAgain) {
    refresh();
    const std::string signature = cache_signature();
    const std::string victim = url(generated_.list_pages[1]);
    PageIndex index = load_index();
    fs::remove(cache_path_from_index(index.at(victim).path));
    EXPECT_FALSE(has_cached_page(victim, index));
    // A missing file gives an empty optional and no exception, although the index still lists the
    // page.
    EXPECT_EQ(read_cached_page(victim, index), std::nullopt);
    // Its row reads "missing", exactly as if it had never been stored.
    PageIndex without = index;
    without.erase(victim);
    EXPECT_NE(cache_signature(), signature);
    EXPECT_EQ(cache_signature(index), cache_signature(without));
    // One missing page does not spoil the call: the start page is returned and the missing one is
    // reported under its address.
    auto [pages, errors] = load_cached_pages(std::vector<std::string>{victim, url(START_PATH)});
    EXPECT_EQ(errors, (ErrorMap{{victim, "nicht im Cache"}}));
    EXPECT_EQ(pages.size(), 1u);

    site_->reset_counts();
    CacheStatus status = refresh(false, false);
    EXPECT_EQ(status.downloaded, 1);
    EXPECT_EQ(site_->request_count(generated_.list_pages[1], "GET"), 1);
    EXPECT_EQ(cache_signature(), signature);  // same text, same headers, same path
}

TEST_F(PageCacheTest, SignatureFollowsStationCacheAndPageOrder) {
    refresh();
    const std::string base = cache_signature();
    // The length of a SHA-256 digest in hexadecimal: 32 bytes at two digits each.
    EXPECT_EQ(base.size(), 64u);
    // No station cache has been written yet, and an absent file gives an empty signature, not an
    // error.
    EXPECT_EQ(station_cache_signature(), "");
    std::vector<std::string> reversed = all_urls();
    std::reverse(reversed.begin(), reversed.end());
    EXPECT_EQ(cache_signature(std::nullopt, reversed), base);  // rows go in page order
    // The station file feeds into the cache signature as well, so writing it must change the
    // overall value with every page left as it was.
    write_file_atomic(paths().stations_cache_path, "{\"stations\": []}");
    EXPECT_EQ(station_cache_signature(), sha256_hex("{\"stations\": []}"));
    EXPECT_NE(cache_signature(), base);
}

TEST_F(PageCacheTest, StartPageDownWithoutCachedListFails) {
    // A 404 is final and not retried, hence the single GET counted at the end. With no stored
    // links to fall back on, the refresh has to throw.
    site_->set_status_sequence(START_PATH, {404});
    try {
        refresh();
        FAIL() << "expected an error";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.status, 404);
        // The message must name the address, so that the user can see which page failed.
        EXPECT_NE(std::string(e.what()).find(start_url()), std::string::npos);
    }
    // A failed first refresh leaves neither file behind, so a later start does not mistake it for
    // a filled cache.
    EXPECT_FALSE(fs::exists(paths().links_path));
    EXPECT_FALSE(fs::exists(paths().index_path));
    EXPECT_EQ(requests("GET"), 1);
}

TEST_F(PageCacheTest, StartPageDownWithCachedListGoesOn) {
    refresh();
    // Five answers for five attempts: the GET of the start page uses them all up. The HEAD check
    // of the cached start page that follows is then answered normally, which is why a single error
    // is expected below.
    site_->set_status_sequence(START_PATH, {500, 500, 500, 500, 500});
    site_->reset_counts();
    CacheStatus status = refresh();
    EXPECT_TRUE(status.used_cached_links);
    EXPECT_EQ(status.urls, all_urls());
    EXPECT_EQ(status.pages_available, static_cast<long long>(all_urls().size()));
    EXPECT_EQ(status.downloaded, 0);
    ASSERT_TRUE(status.errors.count(start_url()));
    EXPECT_NE(status.errors.at(start_url()).find("500"), std::string::npos);
    EXPECT_EQ(status.errors.size(), 1u);
    EXPECT_EQ(site_->request_count(START_PATH, "GET"), 5);
}

TEST_F(PageCacheTest, NoNetworkWithCacheCompletesFromTheCache) {
    refresh();
    const std::string signature = cache_signature();
    // With the server gone, the start page and each HEAD check fail, yet the refresh must return a
    // status and not throw.
    site_->stop();
    CacheStatus status = refresh();
    EXPECT_TRUE(status.used_cached_links);
    EXPECT_EQ(status.downloaded, 0);
    EXPECT_EQ(status.pages_available, static_cast<long long>(all_urls().size()));
    EXPECT_TRUE(status.errors.count(start_url()));
    // A failed check is recorded under "HEAD " plus the address, apart from a failed download
    // under the plain address. The start page has an entry of each kind here.
    for (const auto& u : all_urls()) EXPECT_TRUE(status.errors.count("HEAD " + u)) << u;
    EXPECT_EQ(cache_signature(), signature);
    // Restarted on its old port so that TearDown stops a running site, as it does after the other
    // tests.
    site_->start(site_->port());
}

TEST_F(PageCacheTest, BrokenConnectionsForOnePageAreRecordedAndTheRestGoesOn) {
    const std::string dropped = generated_.list_pages[0];
    const std::string garbage = generated_.list_pages[2];
    // 100 is far above the five attempts a download gets, so each attempt fails and the page ends
    // up as an error.
    site_->set_drop_connection(dropped, 100);
    site_->set_garbage(garbage, 100);
    CacheStatus status = refresh();
    EXPECT_EQ(status.errors.size(), 2u);
    ASSERT_TRUE(status.errors.count(url(dropped)));
    ASSERT_TRUE(status.errors.count(url(garbage)));
    EXPECT_NE(status.errors.at(url(dropped)).find(url(dropped)), std::string::npos);
    EXPECT_EQ(status.downloaded, static_cast<long long>(all_urls().size()) - 2);
    EXPECT_EQ(status.pages_available, static_cast<long long>(all_urls().size()) - 2);
    EXPECT_EQ(site_->request_count(dropped, "GET"), 5);
    // Five attempts have four pauses between them, and two pages fail this way: 2 * 4 = 8. There
    // is no pause after the last attempt.
    EXPECT_EQ(pause_count(), 8u);
    // The failures do not keep the rest out of the index; the next refresh fetches them.
    site_->clear_faults();
    CacheStatus again = refresh();
    EXPECT_EQ(again.downloaded, 2);
    EXPECT_TRUE(again.errors.empty());
}

TEST_F(PageCacheTest, TransientFaultsAreRetried) {
    // Two failures mean success at the third attempt, within the limit of five. The other two
    // pages recover at their second attempt.
    site_->set_status_sequence(generated_.list_pages[0], {503, 503});
    site_->set_drop_connection(generated_.list_pages[1], 1);
    site_->set_garbage(generated_.list_pages[2], 1);
    CacheStatus status = refresh();
    EXPECT_TRUE(status.errors.empty());
    EXPECT_EQ(status.downloaded, static_cast<long long>(all_urls().size()));
}

TEST_F(PageCacheTest, FailedHeadCheckKeepsTheCopyAndIsRecorded) {
    refresh();
    const std::string page = generated_.list_pages[0];
    // The list page is cached, so its next request is the HEAD check, and that receives the 404.
    site_->set_status_sequence(page, {404});
    CacheStatus status = refresh();
    ASSERT_TRUE(status.errors.count("HEAD " + url(page)));
    EXPECT_NE(status.errors.at("HEAD " + url(page)).find("404"), std::string::npos);
    // A failed check is no evidence of a change: the old copy stays, still counts as available and
    // is not downloaded again.
    EXPECT_EQ(status.downloaded, 0);
    EXPECT_EQ(status.pages_available, static_cast<long long>(all_urls().size()));
}

TEST_F(PageCacheTest, PageThatCannotBeWrittenFailsLikeADownload) {
    // A directory where the page file should go makes its rename fail.
    const std::string blocked = url(generated_.list_pages[1]);
    // The page's own file name becomes a directory with something in it, so that neither a rename
    // over it nor a plain remove can clear the way.
    fs::create_directories(paths().pages_dir / (sha256_hex(blocked) + ".html") / "x");
    CacheStatus status = refresh();
    ASSERT_TRUE(status.errors.count(blocked));
    EXPECT_EQ(status.errors.size(), 1u);
    EXPECT_EQ(status.downloaded, static_cast<long long>(all_urls().size()) - 1);
    PageIndex index = load_index();  // written despite the failure
    // The index is saved with the pages that did work, so the next refresh need not fetch them
    // again.
    EXPECT_EQ(index.size(), all_urls().size() - 1);
    EXPECT_FALSE(index.count(blocked));
}

TEST_F(PageCacheTest, StartPageThatCannotBeWrittenEndsTheRefresh) {
    fs::create_directories(paths().pages_dir / (sha256_hex(url(START_PATH)) + ".html") / "x");
    // Unlike a list page, a start page that cannot be stored ends the refresh with an exception.
    // The single GET below shows that it stops before any list page is requested.
    EXPECT_THROW(refresh(), Error);
    EXPECT_EQ(requests("GET"), 1);
}

TEST_F(PageCacheTest, UnwritableDataDirectoryGivesAClearError) {
    fs::path file = scratch_ / "plain-file";
    std::ofstream(file) << "x";
    // A directory below a regular file cannot be created by any user. Removing write permission
    // would not do, because root ignores it.
    set_data_dir(file / "data");
    try {
        refresh();
        FAIL() << "expected an error";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find((file / "data").string()), std::string::npos) << e.what();
    }
}

TEST_F(PageCacheTest, MalformedIndexAndLinkFiles) {
    fs::create_directories(paths().cache_dir);
    // Broken syntax, two valid documents of the wrong type, and a string with a byte that is not
    // valid UTF-8. Each must read as empty and not throw.
    for (const char* bad : {"{not json", "[1, 2]", "\"text\"", "{\"a\": \"B\xe4r\"}"}) {
        write_file_atomic(paths().index_path, bad);
        EXPECT_TRUE(load_index().empty()) << bad;
        write_file_atomic(paths().links_path, bad);
        EXPECT_TRUE(load_cached_urls().empty()) << bad;
    }
    // The entry for a is dropped because its value is no object. The entry for b stays: its etag
    // is read, while the fields of a wrong type become empty strings.
    write_file_atomic(paths().index_path,
                      R"({"https://h/a": 5, "https://h/b": {"url": 1, "path": ["x"], "etag": "e", "content_sha256": null}})");
    PageIndex index = load_index();
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index.at("https://h/b").etag, "e");
    EXPECT_EQ(index.at("https://h/b").path, "");
    EXPECT_EQ(index.at("https://h/b").content_sha256, "");
    // An entry without a readable path does not count as cached. Joined to the data directory, an
    // empty path would name that directory itself, which does exist.
    EXPECT_FALSE(has_cached_page("https://h/b", index));
    write_file_atomic(paths().links_path, R"({"urls": ["https://h/a", 7, null, "https://h/b"]})");
    // Items that are not strings are skipped one by one, and the rest keep their order.
    EXPECT_EQ(load_cached_urls(), (std::vector<std::string>{"https://h/a", "https://h/b"}));
    write_file_atomic(paths().links_path, R"({"urls": "https://h/a"})");
    EXPECT_TRUE(load_cached_urls().empty());

    // A refresh over the broken index rebuilds it.
    write_file_atomic(paths().index_path, "{broken");
    // The links file is unusable at this point too, so the page list has to come from the start
    // page.
    CacheStatus status = refresh();
    EXPECT_EQ(status.downloaded, static_cast<long long>(all_urls().size()));
    EXPECT_EQ(load_index().size(), all_urls().size());
}

TEST_F(PageCacheTest, LoadCachedPagesFallsBackToTheCachedList) {
    refresh();
    // An empty list means the same as none given: the stored links decide which pages are loaded.
    auto [pages, errors] = load_cached_pages(std::vector<std::string>{});
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(pages.size(), all_urls().size());
    // A list that is not empty is taken as it stands, so an unknown address gives an error and no
    // fallback.
    auto [some, some_errors] = load_cached_pages(std::vector<std::string>{url("/iau/lists/NumberedMPs999999.html")});
    EXPECT_TRUE(some.empty());
    EXPECT_EQ(some_errors.begin()->second, "nicht im Cache");
}

TEST_F(PageCacheTest, SecondRefreshAtTheSameTimeIsRefused) {
    fs::path lock_path = paths().cache_dir / "refresh.lock";
    {
        // Takes the lock that refresh() itself needs. The inner block limits its life, so the
        // refresh after the block finds it free.
        DataDirLock held(lock_path, "Aktualisierung des Caches");
        try {
            refresh();
            FAIL() << "expected an error";
        } catch (const AlreadyRunning& e) {
            EXPECT_EQ(std::string(e.what()), "Eine andere Aktualisierung des Caches laeuft bereits: " +
                                                 lock_path.string());
        }
        // Also from another thread of this process; told apart by its type alone.
        bool refused = false;
        // An exception that leaves a thread's function ends the process, so the outcome is caught
        // inside and handed out through refused. The immediate join makes the plain bool enough.
        std::thread([&] {
            try {
                refresh();
            } catch (const AlreadyRunning&) {
                refused = true;
            } catch (const Error&) {
            }
        }).join();
        EXPECT_TRUE(refused);
        // The lock is taken before the first request, so a refused refresh puts no load on the
        // site.
        EXPECT_EQ(requests("GET"), 0);
    }
    // Released with its holder.
    EXPECT_EQ(refresh().downloaded, static_cast<long long>(all_urls().size()));
}

TEST_F(PageCacheTest, LockHeldByAnotherProcess) {
    fs::path lock_path = paths().cache_dir / "refresh.lock";
    fs::create_directories(paths().cache_dir);
    // Two pipes keep the processes in step: the child reports on to_parent whether it has the
    // lock, and waits on to_child before letting go of it.
    int to_parent[2], to_child[2];
    ASSERT_EQ(::pipe(to_parent), 0);
    ASSERT_EQ(::pipe(to_child), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit, so it runs neither the fixture's TearDown nor the remaining
    // tests, which belong to the parent.
    if (pid == 0) {
        int ok = 0;
        try {
            DataDirLock held(lock_path, "Aktualisierung des Caches");
            ok = 1;
            (void)!::write(to_parent[1], "1", 1);
            // Blocks until the parent writes its byte, which keeps the lock held while the parent
            // tries its own refresh.
            char c;
            (void)!::read(to_child[0], &c, 1);
        } catch (...) {
            (void)!::write(to_parent[1], "0", 1);
        }
        ::_exit(ok ? 0 : 1);
    }
    char c = 0;
    // Waits for the child's report. Without it the parent could refresh before the child has the
    // lock, and the test would depend on timing.
    ASSERT_EQ(::read(to_parent[0], &c, 1), 1);
    ASSERT_EQ(c, '1');
    EXPECT_THROW(refresh(), AlreadyRunning);
    (void)!::write(to_child[1], "x", 1);
    // Once waitpid returns the child is gone and its lock with it, so the last refresh cannot meet
    // a lock that is still held.
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    for (int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]}) ::close(fd);
    EXPECT_EQ(refresh().downloaded, static_cast<long long>(all_urls().size()));
}

TEST_F(PageCacheTest, FailingProgressCallbackStopsTheWorkersAndKeepsWhatWasStored) {
    int reports = 0;
    auto stop_at_second_page = [&](const ProgressEvent& e) {
        // Throws at the report of the second list page, which by then is already stored: a page is
        // reported after it has been saved, not before.
        if (e.step == ProgressStep::download && e.done == 2) throw Error("abgebrochen");
        ++reports;
    };
    try {
        refresh(false, true, stop_at_second_page);
        FAIL() << "expected the callback's error";
    } catch (const Error& e) {
        // The callback's own error reaches the caller with its text unchanged and is not recorded
        // as a failed page.
        EXPECT_EQ(std::string(e.what()), "abgebrochen");
    }
    // The start page and the first two list pages were stored and indexed.
    PageIndex index = load_index();
    // One start page plus two list pages. Any page finished by another worker after the throw
    // would raise this number, so the workers must stop storing once the callback has failed.
    EXPECT_EQ(index.size(), 3u);
    for (const auto& [u, e] : index) EXPECT_TRUE(has_cached_page(u, index)) << u;
    // The three stored pages are current and are not fetched again. With five pages in all, two
    // remain to be downloaded.
    EXPECT_EQ(refresh().downloaded, static_cast<long long>(all_urls().size()) - 3);
}
