// Runs the built corvane program as a user would, for end-to-end tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace corvane::testsupport {

struct RunResult {
    int status = -1;  // exit status; -1 when the program did not start or was killed
    std::string out, err;
    bool killed = false;  // ended by SIGKILL from run_corvane_killed_when
};

// The directory of the build's programs (CORVANE_BINARY_DIR, set by ctest).
std::filesystem::path binary_dir();

// Runs a program without a shell, with extra environment variables; stdout and stderr
// are captured apart through files in `scratch`.
RunResult run_program(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                      const std::filesystem::path& scratch);

// The same started in the background: the child's pid (-1 when it did not start), to be
// ended or waited for with wait_program.
int start_program(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                  const std::filesystem::path& scratch);
RunResult wait_program(int pid, const std::filesystem::path& scratch);

// The environment that points a run of build/corvane at a sample site (catalogue and
// station list) and keeps its data in `data_dir`.
std::map<std::string, std::string> sample_site_env(const std::string& base_url, const std::filesystem::path& data_dir);

// run_program of build/corvane with the given options.
RunResult run_corvane(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                      const std::filesystem::path& scratch);

// run_corvane that kills the program (SIGKILL) `delay` after `condition` first holds;
// the condition is polled every millisecond while the program runs.
RunResult run_corvane_killed_when(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                                  const std::filesystem::path& scratch, const std::function<bool()>& condition,
                                  std::chrono::milliseconds delay);

std::vector<std::string> lines_of(const std::string& text);

}  // namespace corvane::testsupport
