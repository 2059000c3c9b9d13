// The --evaluate option of the command-line run, against a generated catalogue site on
// loopback.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "support/catalogue_generator.h"
#include "support/sample_site.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct RunResult {
    int status = -1;
    std::string out, err;
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

RunResult run_corvane(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                      const fs::path& scratch) {
    const char* dir = std::getenv("CORVANE_BINARY_DIR");
    std::vector<std::string> argv{((dir ? fs::path(dir) : fs::current_path()) / "corvane").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        if (!env.count(kv.substr(0, kv.find('=')))) env_strings.push_back(kv);
    }
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp, cargs;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    for (auto& s : argv) cargs.push_back(s.data());
    cargs.push_back(nullptr);
    fs::path out = scratch / "stdout.txt", err = scratch / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    RunResult r;
    int rc = posix_spawn(&pid, cargs[0], &actions, nullptr, cargs.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return r;
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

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
    EXPECT_EQ(slurp(data / "corvane_parser_quality.csv").rfind("issue,field,page,line,number,detail,raw\r\n", 0), 0u);
    const fs::path cache = data / "cache" / "global_statistics_cache.json";
    const std::string cache_bytes = slurp(cache);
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
    EXPECT_EQ(slurp(cache), cache_bytes);
    EXPECT_EQ(fs::last_write_time(cache), cache_time);
    site.stop();
}
