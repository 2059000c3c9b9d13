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

namespace fs = std::filesystem;
using namespace corvane;
using corvane::testsupport::GeneratorOptions;
using corvane::testsupport::SampleSite;

namespace {

const std::string START_PATH = "/iau/lists/NumberedMPs.html";

fs::path fresh_dir(const std::string& name) {
    static std::atomic<int> counter{0};
    fs::path dir = fs::temp_directory_path() /
                   ("corvane-hostile-" + name + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

class HostileSiteTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_paths_ = paths();
        saved_deployment_ = deployment();
        saved_limits_ = transfer_limits();
        scratch_ = fresh_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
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
        s.catalogue_domain.clear();
        s.station_list_url = site_->base_url();
        set_deployment(finalize_settings(s));
        set_retry_sleep([this](double seconds) {
            std::lock_guard<std::mutex> lock(pause_mutex_);
            pauses_.push_back(seconds);
        });
    }

    void TearDown() override {
        set_retry_sleep({});
        set_transfer_limits(saved_limits_);
        site_->stop();
        site_.reset();
        set_deployment(saved_deployment_);
        set_data_dir(saved_paths_.data_dir);
        std::error_code ec;
        fs::remove_all(scratch_, ec);
    }

    std::string url(const std::string& path) const { return site_->base_url() + path; }
    std::string list_url(size_t i) const { return url(generated_.list_pages.at(i)); }
    size_t page_count() const { return generated_.list_pages.size() + 1; }

    CacheStatus refresh(bool force = false, bool check_remote = true) {
        EnsureCacheOptions o;
        o.force = force;
        o.check_remote = check_remote;
        return ensure_cache(o);
    }

    double paused() {
        std::lock_guard<std::mutex> lock(pause_mutex_);
        return std::accumulate(pauses_.begin(), pauses_.end(), 0.0);
    }

    size_t hits(const std::string& term) {
        ensure_search_database();
        return search_cached(term).hits.size();
    }

    fs::path page_file(const std::string& address) {
        return cache_path_from_index(load_index().at(address).path);
    }

    Paths saved_paths_;
    DeploymentSettings saved_deployment_;
    TransferLimits saved_limits_;
    fs::path scratch_, site_root_;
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
    const std::string other_domain =
        "<html><body><a href=\"http://elsewhere.example/iau/lists/NumberedMPs000001.html\">x</a></body></html>";
    for (const std::string& body : {std::string(), std::string("<html><body>Wartung</body></html>"), other_domain}) {
        SCOPED_TRACE(body);
        fs::remove_all(scratch_ / "data");
        site_->clear_faults();
        // Without a cached address list the refresh fails and stores nothing.
        site_->set_body(START_PATH, body);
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
    limits.retry_budget_seconds = 5;
    set_transfer_limits(limits);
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
    limits.total_ms = 600;
    set_transfer_limits(limits);
    const std::string stalled = generated_.list_pages[0], trickling = generated_.list_pages[1],
                      dead = generated_.list_pages[2];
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
    limits.max_body_bytes = 1 << 20;
    set_transfer_limits(limits);
    site_->set_gzip_bomb(START_PATH, size_t{4} << 20);
    site_->set_gzip_bomb("/stations/", size_t{4} << 20);
    status = refresh();
    EXPECT_TRUE(status.used_cached_links);
    EXPECT_NE(status.errors.at(start_url()).find("zu gross"), std::string::npos);
    EXPECT_THROW(fetch_page(stations_url()), BodyTooLarge);
}
