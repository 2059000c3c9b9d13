/*
 * Starts child programs with posix_spawn, waits for them and collects their exit status and
 * output. A run goes from start_program, which sends stdout and stderr to two files in the scratch
 * directory, to wait_program_watched, which reaps the child and reads those files back. Both steps
 * need the same scratch directory, and programs that run at the same time need different ones,
 * because the file names are fixed and a new start truncates them. The run functions join the two
 * steps, with or without a condition that ends the child by SIGKILL.
 */
#include "support/corvane_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace corvane::testsupport {

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

fs::path binary_dir() {
    const char* dir = std::getenv("CORVANE_BINARY_DIR");
    return dir ? fs::path(dir) : fs::current_path();
}

int start_program(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                  const fs::path& scratch) {
    std::vector<std::string> env_strings;
    // An inherited variable is left out when env names it too, so the child gets one value for it:
    // HOME=/a inherited and HOME=/b in env leaves just HOME=/b.
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        if (!env.count(kv.substr(0, kv.find('=')))) env_strings.push_back(kv);
    }
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    // envp and args hold bare pointers into env_strings and argv_copy, so neither vector may grow
    // after this point, and both must outlive the spawn.
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& s : argv_copy) args.push_back(s.data());
    args.push_back(nullptr);

    fs::path out = scratch / "stdout.txt", err = scratch / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    // No PATH search takes place, so argv must not be empty and its first entry must be a usable
    // path.
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

namespace {

RunResult wait_program_watched(int pid, const fs::path& scratch, const std::function<bool()>& condition,
                               std::chrono::milliseconds delay) {
    RunResult r;
    // A failed start arrives as -1, which waitpid would take to mean any child.
    if (pid <= 0) return r;
    int wstatus = 0;
    if (condition) {
        for (;;) {
            // Looked at before the condition, so a program that has already ended is not killed.
            if (waitpid(pid, &wstatus, WNOHANG) == pid) break;
            if (condition()) {
                std::this_thread::sleep_for(delay);
                r.killed = ::kill(pid, SIGKILL) == 0;
                waitpid(pid, &wstatus, 0);
                // kill also succeeds on a child that has ended but is not yet reaped, so the wait
                // status has the last word.
                r.killed = r.killed && WIFSIGNALED(wstatus);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    } else {
        waitpid(pid, &wstatus, 0);
    }
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    r.out = slurp(scratch / "stdout.txt");
    r.err = slurp(scratch / "stderr.txt");
    return r;
}

RunResult run_program_watched(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                              const fs::path& scratch, const std::function<bool()>& condition,
                              std::chrono::milliseconds delay) {
    return wait_program_watched(start_program(argv, env, scratch), scratch, condition, delay);
}

}  // namespace

RunResult wait_program(int pid, const fs::path& scratch) { return wait_program_watched(pid, scratch, {}, {}); }

RunResult run_program(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                      const fs::path& scratch) {
    return wait_program(start_program(argv, env, scratch), scratch);
}

RunResult run_corvane(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                      const fs::path& scratch) {
    std::vector<std::string> argv{(binary_dir() / "corvane").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, env, scratch);
}

RunResult run_corvane_killed_when(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                                  const fs::path& scratch, const std::function<bool()>& condition,
                                  std::chrono::milliseconds delay) {
    std::vector<std::string> argv{(binary_dir() / "corvane").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program_watched(argv, env, scratch, condition, delay);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // "a\n\nb\n" gives "a", "" and "b"; the final newline adds no empty line.
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

std::map<std::string, std::string> sample_site_env(const std::string& base_url, const std::filesystem::path& data_dir) {
    return {{"CORVANE_CATALOGUE_URL", base_url},
            {"CORVANE_CATALOGUE_DOMAIN", base_url.substr(base_url.find("//") + 2)},
            {"CORVANE_STATION_LIST_URL", base_url},
            {"CORVANE_DATA_DIR", data_dir.string()}};
}

}  // namespace corvane::testsupport
