// The --evaluate option of the command-line run, against a generated catalogue site on
// loopback.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "corvane_core/json_io.h"
#include "support/catalogue_generator.h"
#include "support/corvane_process.h"
#include "support/sample_site.h"

namespace fs = std::filesystem;

namespace {

using corvane::testsupport::lines_of;
using corvane::testsupport::run_corvane;
using corvane::testsupport::RunResult;

class EvaluateOptionTest : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_ = fs::temp_directory_path() / ("corvane-evaluate-" + std::to_string(::getpid()));
        fs::remove_all(scratch_);
        fs::create_directories(scratch_ / "data");
    }
    void TearDown() override { fs::remove_all(scratch_); }
    std::map<std::string, std::string> env_for(const std::string& base) const {
        return {{"CORVANE_CATALOGUE_URL", base},
                {"CORVANE_CATALOGUE_DOMAIN", base.substr(base.find("//") + 2)},
                {"CORVANE_STATION_LIST_URL", base},
                {"CORVANE_DATA_DIR", (scratch_ / "data").string()}};
    }
    fs::path scratch_;
};

}  // namespace

TEST_F(EvaluateOptionTest, InvalidChoiceIsAUsageError) {
    RunResult r = run_corvane({"--no-gui", "--evaluate", "everything"}, {{"CORVANE_DATA_DIR", (scratch_ / "data").string()}},
                              scratch_);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("everything"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(scratch_ / "data" / "cache"));
    RunResult help = run_corvane({"--help"}, {}, scratch_);
    EXPECT_NE(help.out.find("Auswertung nach den Berichten erstellen: all, clean-export, problem-stations, "
                            "station-code-report, quality; mehrfach moeglich."),
              std::string::npos);
}

TEST_F(EvaluateOptionTest, WritesTheEvaluationsInOrderAndReusesTheStatisticsCache) {
    corvane::testsupport::GeneratorOptions gen;
    gen.objects = 3000;
    gen.lines_per_page = 1000;
    corvane::testsupport::generate_catalogue_site(gen, scratch_ / "site");
    corvane::testsupport::SampleSite site(scratch_ / "site");
    site.start();
    const fs::path data = scratch_ / "data";

    RunResult first = run_corvane({"--no-gui", "--name", "X", "--evaluate", "all", "--evaluate", "clean-export",
                                   "--evaluate", "quality"},
                                  env_for(site.base_url()), scratch_);
    ASSERT_EQ(first.status, 0) << first.err;
    std::vector<std::string> lines = lines_of(first.out);
    ASSERT_EQ(lines.size(), 12u) << first.out;
    const std::vector<fs::path> expected{data / "corvane_all_evaluations.html", data / "corvane_cleaned_objects.csv",
                                         data / "corvane_cleaned_objects.json", data / "corvane_parser_quality.csv"};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(lines[8 + i], "Auswertung: " + expected[i].string());
        EXPECT_GT(fs::file_size(expected[i]), 1000u) << expected[i];
    }
    EXPECT_EQ(corvane::read_file(data / "corvane_parser_quality.csv").rfind("issue,field,page,line,number,detail,raw\r\n", 0), 0u);
    const fs::path cache = data / "cache" / "global_statistics_cache.json";
    const std::string cache_bytes = corvane::read_file(cache);
    const auto cache_time = fs::last_write_time(cache);

    RunResult second = run_corvane({"--no-gui", "--skip-update-check", "--name", "X", "--evaluate", "all", "--evaluate",
                                    "station-code-report", "--evaluate", "problem-stations"},
                                   env_for(site.base_url()), scratch_);
    ASSERT_EQ(second.status, 0) << second.err;
    lines = lines_of(second.out);
    ASSERT_EQ(lines.size(), 12u) << second.out;
    EXPECT_EQ(lines[8], "Auswertung: " + (data / "corvane_all_evaluations.html").string());
    EXPECT_EQ(lines[9], "Auswertung: " + (data / "corvane_station_code_assignments.html").string());
    EXPECT_EQ(lines[10], "Auswertung: " + (data / "corvane_station_code_assignments.csv").string());
    EXPECT_EQ(lines[11], "Auswertung: " + (data / "corvane_problem_stations.csv").string());
    // Loaded from the cache: the file was not written again.
    EXPECT_EQ(corvane::read_file(cache), cache_bytes);
    EXPECT_EQ(fs::last_write_time(cache), cache_time);
    site.stop();
}
