// The refresh against a hostile catalogue site (maintenance pages, pages without links,
// moved start pages, stalled and endless bodies, gzip bombs, a site that never stops
// failing) and against damaged page files: a good cache never gets worse.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numeric>
#include <set>
#include <sstream>

#include "corvane_core/digest.h"
#include "corvane_core/http.h"
#include "corvane_core/json_io.h"
#include "corvane_core/page_cache.h"
#include "corvane_core/parser.h"
#include "corvane_core/paths.h"
#include "corvane_core/search.h"
#include "corvane_core/search_db.h"
#include "corvane_core/settings.h"
#include "support/catalogue_generator.h"
#include "support/sample_site.h"
#include "support/test_kit.h"

namespace fs = std::filesystem;
using namespace corvane;
using corvane::testsupport::GeneratorOptions;
using corvane::testsupport::SampleSite;

namespace {

const std::string START_PATH = "/iau/lists/NumberedMPs.html";

// Runs ensure_cache against a site generated on disk and served on this machine. SetUp creates
// 4000 objects at 1000 lines a page, hence four list pages, then points the data directory and the
// deployment settings at the scratch area and the running site. A test usually fills the cache
// with one clean refresh, sets faults on site_, refreshes again, and compares status, index and
// search hits with the good state.
class HostileSiteTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Site and data directory lie side by side under the scratch directory, so a test can
        // delete the data for a cold start while the site keeps its pages.
        site_root_ = scratch_ / "site";
        GeneratorOptions options;
        options.objects = 4000;
        options.lines_per_page = 1000;
        options.real_station_list = false;
        generated_ = testsupport::generate_catalogue_site(options, site_root_);
        set_data_dir(scratch_ / "data");
        site_ = std::make_unique<SampleSite>(site_root_);
        site_->start();
        DeploymentSettings s = deployment();
        s.catalogue_url = site_->base_url();
        // The settings take the address of the running site, so start() comes first. An empty
        // catalogue_domain is derived from catalogue_url again; a domain left from the earlier
        // deployment would make the site's own links count as foreign.
        s.catalogue_domain.clear();
        s.station_list_url = site_->base_url();
        set_deployment(finalize_settings(s));
        // Records the requested pauses in place of sleeping, so tests with many retries finish
        // quickly and can check the sum. The lock covers calls from several threads.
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
    std::string list_url(size_t i) const { return url(generated_.list_pages.at(i)); }
    size_t page_count() const { return generated_.list_pages.size() + 1; }

    // Calls ensure_cache with the two options the tests vary and leaves the others at their
    // defaults. The tests use force to have cached pages requested again, and check_remote=false
    // for a run without the update check.
    CacheStatus refresh(bool force = false, bool check_remote = true) {
        EnsureCacheOptions o;
        o.force = force;
        o.check_remote = check_remote;
        return ensure_cache(o);
    }

    // Sum of the pauses recorded since the test began or last cleared pauses_. The start value 0.0
    // makes accumulate add in double; with an int 0 each step would be cut, 1.6 + 3.2 giving 4.
    double paused() {
        std::lock_guard<std::mutex> lock(pause_mutex_);
        return std::accumulate(pauses_.begin(), pauses_.end(), 0.0);
    }

    // Brings the search database up to date with the cached pages before searching, so the count
    // reflects the last refresh and not an older database.
    size_t hits(const std::string& term) {
        ensure_search_database();
        return search_cached(term).hits.size();
    }

    // Maps a page's address to its file through the index. at() throws for an address without an
    // entry, so the page has to be in the index when this is called.
    fs::path page_file(const std::string& address) {
        return cache_path_from_index(load_index().at(address).path);
    }

    // Declared first and therefore destroyed last, after the site and the scratch directory. It
    // also holds the transfer limits from before the test, which saved_limits() gives back.
    testsupport::SettingsGuard settings_;
    testsupport::ScratchDir scratch_{"hostile"};
    fs::path site_root_;
    testsupport::GeneratedSite generated_;
    std::unique_ptr<SampleSite> site_;
    std::mutex pause_mutex_;
    std::vector<double> pauses_;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Never make a good cache worse

TEST_F(HostileSiteTest, WarmCacheSurvivesAMaintenanceSiteAndRecovers) {
    ASSERT_TRUE(refresh().errors.empty());
    const size_t before = hits("Reinmuth");
    ASSERT_GT(before, 0u);
    const PageIndex index_before = load_index();
    const std::string links_before = read_file(paths().links_path);

    site_->set_maintenance(true);
    CacheStatus status = refresh();
    // The maintenance page has no list links, so the refresh works from the cached address list
    // and still asks for the list pages; that is why the start page and the four list pages report
    // errors of their own.
    EXPECT_TRUE(status.used_cached_links);
    ASSERT_TRUE(status.errors.count(start_url()));
    EXPECT_NE(status.errors.at(start_url()).find("ohne Verweise auf Listenseiten"), std::string::npos);
    for (size_t i = 0; i < generated_.list_pages.size(); ++i)
        EXPECT_EQ(status.errors[list_url(i)], "Seite ohne Katalogzeilen") << i;
    EXPECT_EQ(status.downloaded, 0);
    EXPECT_EQ(status.pages_available, static_cast<long long>(page_count()));
    const PageIndex index_after = load_index();
    for (const auto& [address, entry] : index_before)
        EXPECT_EQ(index_after.at(address).content_sha256, entry.content_sha256) << address;
    EXPECT_EQ(read_file(paths().links_path), links_before);
    EXPECT_EQ(hits("Reinmuth"), before);

    site_->set_maintenance(false);
    EXPECT_TRUE(refresh().errors.empty());
    EXPECT_EQ(hits("Reinmuth"), before);
}

TEST_F(HostileSiteTest, ListPageWithoutCatalogueLinesIsNeverStored) {
    const std::string target = generated_.list_pages[1];
    // Three shapes of useless answer: no body, HTML without a pre block, and a pre block whose
    // text has no catalogue row. The last shows that a pre block alone does not make a list page.
    for (const std::string& body : {std::string(), std::string("<html><body><h1>500 Internal Error</h1></body></html>"),
                                   std::string("<html><body><pre>\nWartungsarbeiten bis 12:00\n</pre></body></html>")}) {
        SCOPED_TRACE(body);
        // Cold: the page stays missing and is fetched again next time.
        fs::remove_all(scratch_ / "data");
        site_->clear_faults();
        site_->set_body(target, body);
        CacheStatus cold = refresh();
        EXPECT_EQ(cold.errors[url(target)], "Seite ohne Katalogzeilen");
        EXPECT_FALSE(has_cached_page(url(target), load_index()));
        EXPECT_EQ(cold.pages_available, static_cast<long long>(page_count()) - 1);
        // Warm: the good copy and its entry stay.
        site_->clear_faults();
        ASSERT_TRUE(refresh().errors.empty());
        const PageEntry good = load_index().at(url(target));
        site_->set_body(target, body);
        CacheStatus warm = refresh(/*force=*/true);
        EXPECT_EQ(warm.errors[url(target)], "Seite ohne Katalogzeilen");
        EXPECT_EQ(load_index().at(url(target)).content_sha256, good.content_sha256);
        EXPECT_TRUE(read_cached_page(url(target), load_index()).has_value());
    }
}

TEST_F(HostileSiteTest, StartPageWithoutListLinksCountsAsAFailedFetch) {
    // The link has the path and name of a list page but another host, so the page counts as having
    // no list links. A check of the file name alone would accept it.
    const std::string other_domain =
        "<html><body><a href=\"http://elsewhere.example/iau/lists/NumberedMPs000001.html\">x</a></body></html>";
    for (const std::string& body : {std::string(), std::string("<html><body>Wartung</body></html>"), other_domain}) {
        SCOPED_TRACE(body);
        fs::remove_all(scratch_ / "data");
        site_->clear_faults();
        // Without a cached address list the refresh fails and stores nothing.
        site_->set_body(START_PATH, body);
        // A cold start has no address list to fall back on, so the refresh throws instead of
        // returning a status.
        EXPECT_THROW(refresh(), Error);
        EXPECT_TRUE(load_cached_urls().empty());
        // With one, the cached list stays in force and the cached start page stays.
        site_->clear_faults();
        ASSERT_TRUE(refresh().errors.empty());
        const std::vector<std::string> links = load_cached_urls();
        const std::string start_copy = *read_cached_page(start_url(), load_index());
        site_->set_body(START_PATH, body);
        CacheStatus status = refresh(/*force=*/true);
        EXPECT_TRUE(status.used_cached_links);
        EXPECT_TRUE(status.errors.count(start_url()));
        // The list is checked twice, in the returned status and on disk: the run must work with
        // the old addresses and must not overwrite them.
        EXPECT_EQ(status.urls, links);
        EXPECT_EQ(load_cached_urls(), links);
        EXPECT_EQ(*read_cached_page(start_url(), load_index()), start_copy);
        EXPECT_EQ(status.pages_available, static_cast<long long>(page_count()));
    }
}

TEST_F(HostileSiteTest, MovedStartPageResolvesLinksAgainstTheAnsweringAddress) {
    // The moved start page links relatively to its own folder.
    std::string start = "<html><body>\n";
    for (const auto& p : generated_.list_pages) {
        std::string name = p.substr(p.rfind('/') + 1);
        // The href is relative. Against the answering /mpc/NumberedMPs.html,
        // lists/NumberedMPs000001.html becomes /mpc/lists/NumberedMPs000001.html; against the
        // requested /iau/lists/NumberedMPs.html it would become
        // /iau/lists/lists/NumberedMPs000001.html, which does not exist.
        start += "<a href=\"lists/" + name + "\">" + name + "</a>\n";
        fs::create_directories(site_root_ / "mpc" / "lists");
        fs::copy_file(site_root_ / p.substr(1), site_root_ / "mpc" / "lists" / name);
    }
    start += "</body></html>\n";
    std::ofstream(site_root_ / "mpc" / "NumberedMPs.html") << start;
    site_->set_redirect(START_PATH, "/mpc/NumberedMPs.html", 301);
    CacheStatus status = refresh();
    EXPECT_TRUE(status.errors.empty());
    ASSERT_EQ(status.urls.size(), page_count());
    EXPECT_EQ(status.urls[0], canonical_url(start_url()));
    for (size_t i = 1; i < status.urls.size(); ++i)
        EXPECT_EQ(status.urls[i].rfind(url("/mpc/lists/NumberedMPs"), 0), 0u) << status.urls[i];
    // Stored under the requested start address, not the one that answered.
    EXPECT_EQ(*read_cached_page(start_url(), load_index()), start);
    EXPECT_FALSE(load_index().count(url("/mpc/NumberedMPs.html")));
    EXPECT_EQ(status.pages_available, static_cast<long long>(page_count()));
}

TEST_F(HostileSiteTest, DamagedPageFilesCountAsNotCached) {
    ASSERT_TRUE(refresh().errors.empty());
    const size_t all_hits = hits("Reinmuth");
    const std::string truncated = list_url(0), edited = list_url(1), removed = list_url(2);
    {
        // Three kinds of damage: a file cut to half its size, one with two letters swapped, and
        // one deleted. The swap turns Reinmuth into Reinmuht, eight letters either way, so the
        // size of the file does not give the damage away. If the name were not in the page, find
        // would return npos and replace would throw.
        fs::path f = page_file(truncated);
        std::string text = read_file(f);
        fs::resize_file(f, text.size() / 2);
        f = page_file(edited);
        text = read_file(f);
        text.replace(text.find("Reinmuth"), 8, "Reinmuht");
        std::ofstream(f, std::ios::binary | std::ios::trunc) << text;
        fs::remove(page_file(removed));
    }
    const PageIndex index = load_index();
    for (const auto& u : {truncated, edited, removed}) EXPECT_FALSE(read_cached_page(u, index).has_value()) << u;
    auto [pages, errors] = load_cached_pages();
    for (const auto& u : {truncated, edited, removed}) EXPECT_EQ(errors[u], "nicht im Cache") << u;
    EXPECT_EQ(pages.size(), page_count() - 3);
    // The build and the page scan parse none of them.
    long long scanned = 0;
    iter_cached_objects([&](CatalogueRecord&&) { ++scanned; });
    // Of the four list pages one is intact and contributes its 1000 rows; the start page has none.
    EXPECT_EQ(scanned, 1000);
    ensure_search_database();
    SearchResult r = search_cached("Reinmuth");
    EXPECT_LT(r.hits.size(), all_hits);
    for (const auto& u : {truncated, edited, removed}) EXPECT_TRUE(r.errors.count(u)) << u;

    // The update check finds them and fetches exactly these again.
    site_->reset_counts();
    CacheStatus status = refresh();
    EXPECT_TRUE(status.errors.empty());
    EXPECT_EQ(status.downloaded, 3);
    for (const auto& u : {truncated, edited, removed})
        EXPECT_EQ(site_->request_count(u.substr(site_->base_url().size()), "GET"), 1) << u;
    EXPECT_EQ(hits("Reinmuth"), all_hits);
}

// ---------------------------------------------------------------------------------------
// Bounded time and size

TEST_F(HostileSiteTest, RetryPausesOfOneRefreshShareABudget) {
    ASSERT_TRUE(refresh().errors.empty());
    TransferLimits limits = transfer_limits();
    // One page that keeps failing would ask for 0 + 1.6 + 3.2 + 6.4 = 11.2 seconds of pauses. With
    // 5 seconds for the whole refresh not even one page gets its full series, and the pages have
    // to share what there is.
    limits.retry_budget_seconds = 5;
    set_transfer_limits(limits);
    // A hundred queued answers are more than the attempts of this test can use up, so no page
    // recovers by chance.
    for (const auto& p : generated_.list_pages) site_->set_status_sequence(p, std::vector<int>(100, 503));
    site_->reset_counts();
    CacheStatus status = refresh(/*force=*/true);
    long gets = 0;
    bool spent = false;
    for (size_t i = 0; i < generated_.list_pages.size(); ++i) {
        ASSERT_TRUE(status.errors.count(list_url(i))) << i;
        spent = spent || status.errors.at(list_url(i)).find("aufgebraucht") != std::string::npos;
        gets += site_->request_count(generated_.list_pages[i], "GET");
    }
    EXPECT_TRUE(spent);
    EXPECT_LE(paused(), 5.0);
    // Without the budget every page would take five attempts.
    EXPECT_LT(gets, static_cast<long>(5 * generated_.list_pages.size()));
    EXPECT_EQ(status.pages_available, static_cast<long long>(page_count()));
}

TEST_F(HostileSiteTest, StalledAndTricklingBodiesFailAndAreRetried) {
    TransferLimits limits = transfer_limits();
    limits.low_speed_bytes = 1000;
    limits.low_speed_seconds = 1;
    // At 64 bytes every 20 ms the trickling page gets about 3200 bytes a second, more than the
    // low-speed limit of 1000, so that limit does not stop it. The total of 600 ms does, after
    // roughly 1900 bytes.
    limits.total_ms = 600;
    set_transfer_limits(limits);
    const std::string stalled = generated_.list_pages[0], trickling = generated_.list_pages[1],
                      dead = generated_.list_pages[2];
    // The number after the path says how often the fault occurs. One fault leaves the second
    // attempt to succeed; five use up the five attempts a page gets, so dead stays missing.
    site_->set_stall(stalled, 1);
    site_->set_trickle(trickling, 1, 64, std::chrono::milliseconds(20));
    site_->set_stall(dead, 5);
    CacheStatus status = refresh();
    EXPECT_EQ(site_->request_count(stalled, "GET"), 2);
    EXPECT_EQ(site_->request_count(trickling, "GET"), 2);
    EXPECT_TRUE(has_cached_page(url(stalled), load_index()));
    EXPECT_TRUE(has_cached_page(url(trickling), load_index()));
    ASSERT_EQ(status.errors.size(), 1u);
    ASSERT_TRUE(status.errors.count(url(dead)));
    EXPECT_NE(status.errors.at(url(dead)).find(url(dead)), std::string::npos);
    EXPECT_FALSE(has_cached_page(url(dead), load_index()));
}

TEST_F(HostileSiteTest, GzipBombIsRefusedWhileDownloading) {
    ASSERT_TRUE(refresh().errors.empty());
    const std::string bombed = generated_.list_pages[0];
    const PageEntry good = load_index().at(url(bombed));
    // The real limit: 80 MB inflated from well under 1 MB on the wire.
    site_->set_gzip_bomb(bombed, size_t{80} << 20);
    site_->reset_counts();
    CacheStatus status = refresh(/*force=*/true);
    ASSERT_TRUE(status.errors.count(url(bombed)));
    EXPECT_NE(status.errors.at(url(bombed)).find("zu gross"), std::string::npos);
    EXPECT_EQ(site_->request_count(bombed, "GET"), 1);  // not retried
    EXPECT_EQ(load_index().at(url(bombed)).content_sha256, good.content_sha256);
    // The start page and the station list are bounded the same way.
    TransferLimits limits = transfer_limits();
    // Lowered to 1048576 bytes, so bombs of 4 MiB are enough to cross it. The limit applies to the
    // inflated size, since the compressed answer is far smaller.
    limits.max_body_bytes = 1 << 20;
    set_transfer_limits(limits);
    site_->set_gzip_bomb(START_PATH, size_t{4} << 20);
    site_->set_gzip_bomb("/stations/", size_t{4} << 20);
    status = refresh();
    EXPECT_TRUE(status.used_cached_links);
    EXPECT_NE(status.errors.at(start_url()).find("zu gross"), std::string::npos);
    ASSERT_TRUE(status.fetch_failures.count(start_url()));  // the start page's error under its own key
    EXPECT_EQ(status.fetch_failures.at(start_url()).kind, FetchFailure::Kind::body_too_large);
    EXPECT_EQ(status.fetch_failures.at(start_url()).limit, 1 << 20);
    // The station list is fetched directly here and not through the refresh, so its failure
    // arrives as an exception of its own type.
    EXPECT_THROW(fetch_page(stations_url()), BodyTooLarge);
}

// A header of a megabyte, in one field or spread over many, is refused as too large
// (not as curl's "Out of memory"), not retried, and the cached page stays.
TEST_F(HostileSiteTest, HugeResponseHeaderIsRefusedByItsLimit) {
    ASSERT_TRUE(refresh().errors.empty());
    struct Case {
        std::string path;
        int fields;
    };
    // The single field breaks the limit alone. Spread over 40 fields, a field has about 26214
    // bytes, below the limit of 102400; the fourth brings the sum to about 104857, so the fields
    // must be counted together.
    const std::vector<Case> cases = {{generated_.list_pages[0], 1}, {generated_.list_pages[1], 40}};
    std::map<std::string, PageEntry> good;
    for (const Case& c : cases) {
        good[c.path] = load_index().at(url(c.path));
        site_->set_large_header(c.path, size_t{1} << 20, c.fields);
    }
    site_->reset_counts();
    const CacheStatus status = refresh(/*force=*/true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields);
        ASSERT_TRUE(status.errors.count(url(c.path)));
        const std::string& error = status.errors.at(url(c.path));
        EXPECT_NE(error.find("Antwortkopf zu gross (mehr als 102400 Bytes)"), std::string::npos) << error;
        EXPECT_EQ(error.find("memory"), std::string::npos) << error;
        // The same error as facts, for the window to word.
        ASSERT_TRUE(status.fetch_failures.count(url(c.path)));
        const FetchFailure& f = status.fetch_failures.at(url(c.path));
        EXPECT_EQ(f.kind, FetchFailure::Kind::header_too_large);
        EXPECT_EQ(f.limit, 102400);
        // Rebuilding the text from the facts must give the reported error word for word, or the
        // two accounts of one failure could drift apart.
        EXPECT_EQ(fetch_failure_text(f), error);
        EXPECT_EQ(site_->request_count(c.path, "GET"), 1);  // not retried
        EXPECT_EQ(load_index().at(url(c.path)).content_sha256, good[c.path].content_sha256);
    }
    EXPECT_EQ(status.errors.size(), cases.size());
}

// ---------------------------------------------------------------------------------------
// Failures that are explained

namespace {

// A fresh site of `pages` list pages in place of the fixture's.
void use_site_of(testsupport::GeneratedSite& generated, std::unique_ptr<SampleSite>& site, const fs::path& root,
                 long long pages) {
    GeneratorOptions options;
    options.objects = pages * 1000;
    options.lines_per_page = 1000;
    options.real_station_list = false;
    // Replaces the fixture's members through the references, so url(), list_url() and page_count()
    // follow the new site. The data directory stays the same, so a refresh made earlier would
    // leave pages of the old site in it.
    site->stop();
    generated = testsupport::generate_catalogue_site(options, root);
    site = std::make_unique<SampleSite>(root);
    site->start();
    DeploymentSettings s = deployment();
    s.catalogue_url = site->base_url();
    s.catalogue_domain.clear();
    s.station_list_url = site->base_url();
    set_deployment(finalize_settings(s));
}

}  // namespace

// Pages that fail in eleven different ways each keep their own error, with the time,
// beside the page index until they succeed; standard error gets ten and "und 1 weitere".
// A redirect to another host is one of them: refused, never fetched, the host named.
TEST_F(HostileSiteTest, EveryFailedPageKeepsItsOwnErrorUntilItSucceeds) {
    use_site_of(generated_, site_, scratch_ / "site12", 12);
    ASSERT_GE(generated_.list_pages.size(), 11u);
    ASSERT_TRUE(refresh().errors.empty());
    TransferLimits limits = transfer_limits();
    limits.low_speed_bytes = 1000;
    limits.low_speed_seconds = 1;
    limits.total_ms = 3000;
    limits.max_body_bytes = 1 << 20;
    set_transfer_limits(limits);
    const auto& p = generated_.list_pages;
    // The same server under another name: it would answer if the redirect were followed. Following
    // it would therefore show in the request count of p[10] and not as a failed connection.
    const std::string other_host = "localhost:" + std::to_string(site_->port());
    site_->set_garbage(p[0], 100);
    site_->set_redirect(p[1], p[1]);  // to itself, again and again
    site_->set_gzip_bomb(p[2], size_t{8} << 20);
    site_->set_stall(p[3], 100);
    // 16 bytes every 200 ms make 80 bytes a second, below the low-speed limit of 1000, so this
    // page can fail by its rate before the total of 3000 ms is reached.
    site_->set_trickle(p[4], 100, 16, std::chrono::milliseconds(200));
    site_->set_short_body(p[5], 100);
    site_->set_status_sequence(p[6], std::vector<int>(100, 404));
    site_->set_status_sequence(p[7], std::vector<int>(100, 500));
    site_->set_body(p[8], "<html><body><pre>nothing here</pre></body></html>");
    site_->set_redirect(p[9], "http://" + other_host + p[10], 301);
    site_->set_status_sequence(p[10], std::vector<int>(100, 403));
    site_->reset_counts();
    const CacheStatus status = refresh(/*force=*/true);

    ASSERT_EQ(status.errors.size(), 11u);
    std::set<std::string> texts;
    for (size_t i = 0; i <= 10; ++i) {
        ASSERT_TRUE(status.errors.count(list_url(i))) << i;
        texts.insert(status.errors.at(list_url(i)));
    }
    EXPECT_EQ(texts.size(), 11u);  // eleven different explanations
    auto says = [&](size_t i, const std::string& part) {
        EXPECT_NE(status.errors.at(list_url(i)).find(part), std::string::npos) << i << ": " << status.errors.at(list_url(i));
    };
    says(1, "Weiterleitungen");
    says(2, "zu gross");
    says(6, "404");
    says(7, "500");
    says(8, "Seite ohne Katalogzeilen");
    says(9, "anderen Rechner");
    says(9, other_host);
    says(10, "403");
    EXPECT_EQ(site_->request_count(p[10], "GET"), 1);  // only its own request, not the redirect's

    // Kept with the time until each page succeeds again.
    const std::vector<PageFailure> kept = load_page_failures();
    ASSERT_EQ(kept.size(), 11u);
    // The stored failures come back in page order, matching list_url(i). The time itself is
    // unknown to the test, so its length is compared with that of a fresh timestamp.
    for (size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i].url, list_url(i));
        EXPECT_EQ(kept[i].error, status.errors.at(list_url(i)));
        EXPECT_EQ(kept[i].kind, "download");
        EXPECT_EQ(kept[i].failed_at.size(), utc_now().size()) << kept[i].failed_at;
    }

    std::vector<std::string> lines;
    std::istringstream in(refresh_error_summary(status));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // One headline, ten pages and the closing line make twelve; the eleventh failure is counted
    // but not named.
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[0], "Aktualisierung unvollstaendig: 11 Seiten konnten nicht geprueft oder geladen werden:");
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(lines[i + 1], "  " + list_url(i) + ": " + status.errors.at(list_url(i)));
    EXPECT_EQ(lines[11], "  und 1 weitere");

    // A page that succeeds leaves the list; the others stay as they were.
    site_->clear_faults();
    // The test's tight limits could fail a slow but good download, so the saved ones return before
    // the next refresh.
    set_transfer_limits(settings_.saved_limits());
    site_->set_status_sequence(p[7], std::vector<int>(100, 500));
    const CacheStatus again = refresh();
    EXPECT_EQ(again.errors.size(), 1u);
    const std::vector<PageFailure> left = load_page_failures();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].url, list_url(7));
    site_->clear_faults();
    refresh();
    EXPECT_TRUE(load_page_failures().empty());
}

// Redirects stay on the site of the request: the catalogue domain for its pages, the
// station-list site's own host for its list.
TEST_F(HostileSiteTest, RedirectToAnotherHostIsRefused) {
    const std::string other = "http://localhost:" + std::to_string(site_->port());
    site_->set_redirect("/stations/", other + "/stations/index.html", 301);
    try {
        fetch_page(stations_url());
        // ADD_FAILURE reports and goes on, so the request count and the checks after the try block
        // still run.
        ADD_FAILURE() << "no error";
    } catch (const FetchError& e) {
        EXPECT_NE(std::string(e.what()).find("localhost:" + std::to_string(site_->port())), std::string::npos) << e.what();
        EXPECT_EQ(e.failure.kind, FetchFailure::Kind::redirect_other_host);
        EXPECT_EQ(e.failure.target, other + "/stations/index.html");
        EXPECT_EQ(e.failure.target_host, "localhost:" + std::to_string(site_->port()));
        EXPECT_EQ(fetch_failure_text(e.failure), e.what());
    }
    EXPECT_EQ(site_->request_count("/stations/index.html", "GET"), 0);
    // Within the site a redirect is followed, and the page is the one it led to.
    site_->set_redirect("/stations/", "/stations/index.html", 301);
    EXPECT_EQ(fetch_page(stations_url()).url, canonical_url(url("/stations/index.html")));
    EXPECT_TRUE(redirect_allowed(start_url(), url("/x.html")));
    EXPECT_FALSE(redirect_allowed(start_url(), other + "/x.html"));
    // The site's own address stands in the path of a foreign host here. A search for the address
    // anywhere in the target would let this pass; the host has to be compared.
    EXPECT_FALSE(redirect_allowed(start_url(), "http://evil.example/" + site_->base_url()));
}

// A page that failed at the last refresh is tried once at the next (no retry pauses),
// also without the update check; a forced refresh tries it in full again.
TEST_F(HostileSiteTest, PagesThatFailedLastTimeAreTriedOncePerRun) {
    const std::string broken = generated_.list_pages[1];
    // The test makes 5 + 1 + 1 + 5 = 12 attempts at this page, so a thousand queued failures last
    // to its end.
    site_->set_status_sequence(broken, std::vector<int>(1000, 500));
    CacheStatus first = refresh();
    ASSERT_TRUE(first.errors.count(list_url(1)));
    EXPECT_GT(paused(), 0.0);
    EXPECT_EQ(site_->request_count(broken, "GET"), 5);

    for (bool check_remote : {false, true}) {
        SCOPED_TRACE(check_remote);
        {
            std::lock_guard<std::mutex> lock(pause_mutex_);
            pauses_.clear();
        }
        site_->reset_counts();
        CacheStatus later = refresh(/*force=*/false, check_remote);
        EXPECT_EQ(paused(), 0.0);
        EXPECT_EQ(site_->request_count(broken, "GET"), 1);
        ASSERT_TRUE(later.errors.count(list_url(1)));
        EXPECT_NE(later.errors.at(list_url(1)).find("500"), std::string::npos);
        // A repeated failure replaces the stored one and does not add a second entry.
        ASSERT_EQ(load_page_failures().size(), 1u);
    }

    site_->reset_counts();
    refresh(/*force=*/true);
    EXPECT_EQ(site_->request_count(broken, "GET"), 5);
    EXPECT_GT(paused(), 0.0);
}
