// The refresh pipeline against a catalogue site on loopback: its steps in order, the
// refusal when no list page exists, and a stop request.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "corvane_core/executor.h"
#include "corvane_core/paths.h"
#include "corvane_core/refresh.h"
#include "corvane_core/settings.h"
#include "support/catalogue_generator.h"
#include "support/sample_site.h"
#include "support/test_kit.h"

using namespace corvane;
namespace fs = std::filesystem;
using corvane::testsupport::SampleSite;

// Every test starts with an empty data directory and a site of its own, so request counts and
// forced status codes do not carry over.
class RefreshTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::GeneratorOptions options;
        options.objects = 2000;
        options.lines_per_page = 1000;
        options.real_station_list = false;
        generated_ = testsupport::generate_catalogue_site(options, scratch_ / "site");
        set_data_dir(scratch_ / "data");
        site_ = std::make_unique<SampleSite>(scratch_ / "site");
        site_->start();
        DeploymentSettings s = deployment();
        s.catalogue_url = site_->base_url();
        s.catalogue_domain.clear();
        s.station_list_url = site_->base_url();
        set_deployment(finalize_settings(s));
    }
    // The server is stopped and destroyed here, before the members go and the scratch directory it
    // serves is removed.
    void TearDown() override {
        site_->stop();
        site_.reset();
    }

    // Options whose later steps note when they ran.
    RefreshOptions noting(std::vector<std::string>& steps) {
        // The callbacks keep a reference to the caller's vector, which therefore has to outlive
        // the options.
        RefreshOptions o;
        o.after_database = [&steps](const ProgressCallback&) {
            // The name noted depends on the state of the database at that moment. A step that runs
            // too early shows up as a different string in the expected list.
            steps.push_back(search_database_current() ? "after-database" : "after-database-early");
        };
        o.after_forced = [&steps] { steps.push_back("after-forced"); };
        return o;
    }

    testsupport::SettingsGuard settings_;
    testsupport::ScratchDir scratch_{"refresh"};
    testsupport::GeneratedSite generated_;
    std::unique_ptr<SampleSite> site_;
};

TEST_F(RefreshTest, StepsRunInOrderAndAForcedRefreshEndsByDroppingCaches) {
    std::vector<std::string> steps;
    RefreshOptions o = noting(steps);
    std::vector<ProgressStep> stages;
    o.progress = [&stages](const ProgressEvent& e) {
        // Joins repeated reports of one step: A, A, B, A becomes A, B, A.
        if (stages.empty() || stages.back() != e.step) stages.push_back(e.step);
    };
    RefreshResult r = refresh_data(o);
    EXPECT_EQ(steps, std::vector<std::string>{"after-database"});
    // The one extra page is the start page, so two list pages give 3.
    EXPECT_EQ(r.cache.pages_available, static_cast<long long>(generated_.list_pages.size() + 1));
    EXPECT_GE(r.database.records, 2000);
    EXPECT_GT(r.stations.stations, 0);
    EXPECT_FALSE(stages.empty());

    // The options still refer to this vector, so it is emptied and not replaced.
    steps.clear();
    o.force = true;
    // From here on the counts belong to the forced refresh alone.
    site_->reset_counts();
    r = refresh_data(o);
    EXPECT_EQ(steps, (std::vector<std::string>{"after-database", "after-forced"}));
    EXPECT_EQ(r.cache.downloaded, static_cast<long long>(generated_.list_pages.size() + 1));
    EXPECT_GT(site_->request_count("/stations/"), 0) << "a forced refresh loads the station list again";
}

TEST_F(RefreshTest, NoListPageFailsBeforeTheLaterSteps) {
    // The long sequence answers repeated requests for a page with 404 as well.
    for (const auto& p : generated_.list_pages) site_->set_status_sequence(p, std::vector<int>(100, 404));
    std::vector<std::string> steps;
    RefreshOptions o = noting(steps);
    o.force = true;
    // Written out instead of EXPECT_THROW because the message is examined too: it has to name the
    // status.
    try {
        refresh_data(o);
        ADD_FAILURE() << "no error";
    } catch (const NoListPageError& e) {
        EXPECT_NE(std::string(e.what()).find("404"), std::string::npos) << e.what();
    }
    // With force set, both later hooks would have left a note if the refresh had gone on.
    EXPECT_TRUE(steps.empty());
    EXPECT_EQ(site_->request_count("/stations/"), 0);
}

TEST_F(RefreshTest, AStopRequestEndsInCancelled) {
    std::vector<std::string> steps;
    RefreshOptions o = noting(steps);
    StopSource stop;
    // Declared after the source, so the scope ends while the source still exists.
    StopScope scope(stop);
    o.progress = [&stop](const ProgressEvent&) { stop.request_stop(); };
    EXPECT_THROW(refresh_data(o), Cancelled);
    EXPECT_TRUE(steps.empty());
}
