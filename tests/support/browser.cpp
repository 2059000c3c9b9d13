/*
 * Runs Chromium headless as a child process and returns the loaded page's document as text.
 * dump_dom builds the command line, spawns the browser in a process group of its own, drains its
 * standard output under one deadline, then reaps the child and deletes the temporary profile and
 * stderr file. dump_dom_with_script writes a patched copy of a page and hands that to dump_dom.
 * Both take numbers from one atomic counter which, joined with the process id, keeps the temporary
 * names of parallel calls apart.
 */
#include "support/browser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

extern char** environ;

namespace corvane::testsupport {

namespace fs = std::filesystem;

namespace {

std::atomic<unsigned> profile_counter{0};

// A file that cannot be opened reads as an empty string, so a missing stderr file just adds
// nothing to the error text.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

std::string chromium_path() {
    // A non-empty variable decides alone: if it names nothing executable, the result is empty and
    // the standard paths are not tried.
    if (const char* env = std::getenv("CORVANE_CHROMIUM"); env && *env) {
        return ::access(env, X_OK) == 0 ? std::string(env) : std::string();
    }
    for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
        if (::access(candidate, X_OK) == 0) return candidate;
    return {};
}

BrowserResult dump_dom(const fs::path& html_file, std::chrono::milliseconds timeout, const std::string& window_size) {
    BrowserResult result;
    const std::string exe = chromium_path();
    if (exe.empty()) {
        result.error = "chromium not installed";
        return result;
    }
    std::error_code ec;
    fs::path profile = fs::temp_directory_path() /
                       ("corvane-chromium-" + std::to_string(::getpid()) + "-" + std::to_string(profile_counter++));
    // Clears what an earlier process with the same id may have left, so the profile starts empty.
    fs::remove_all(profile, ec);
    fs::create_directories(profile);
    fs::path err_file = profile.string() + ".stderr";

    std::vector<std::string> args = {exe,
                                     "--headless",
                                     "--disable-gpu",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + profile.string()};
    if (::geteuid() == 0) args.push_back("--no-sandbox");
    if (!window_size.empty()) args.push_back("--window-size=" + window_size);
    args.push_back("--dump-dom");
    args.push_back("file://" + fs::absolute(html_file).string());
    // The pointers refer into the strings of args, so args must not change from here until the
    // spawn.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out_pipe[2];
    // Close-on-exec keeps both original ends out of the browser; only the copy on its stdout
    // survives. The parent closes its own write end after the spawn, or read would never report
    // the end of the output.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        result.error = std::string("pipe: ") + std::strerror(errno);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);  // own group: a time-out ends the browser's helpers too
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, exe.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out_pipe[1]);
    // posix_spawn returns the error number instead of setting errno.
    if (rc != 0) {
        ::close(out_pipe[0]);
        result.error = std::string("cannot start chromium: ") + std::strerror(rc);
        fs::remove_all(profile, ec);
        return result;
    }

    auto deadline = std::chrono::steady_clock::now() + timeout;
    bool timed_out = false;
    char buf[65536];
    // Each round waits only for the time left, so the deadline bounds the whole run and not each
    // chunk. Reading as data arrives also keeps the browser from blocking on a full pipe.
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd pfd{out_pipe[0], POLLIN, 0};
        int n = ::poll(&pfd, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            timed_out = n == 0;
            break;
        }
        ssize_t got = ::read(out_pipe[0], buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        result.dom.append(buf, static_cast<size_t>(got));
    }
    ::close(out_pipe[0]);
    // The kill must precede waitpid, which would otherwise wait for a browser that hangs. The
    // negative id addresses the whole group.
    if (timed_out) ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!timed_out) ::kill(-pid, SIGKILL);  // leftover helper processes of the group
    std::string err = read_all(err_file);
    fs::remove(err_file, ec);
    fs::remove_all(profile, ec);

    // The time-out is tested first, since the killed child would otherwise be reported as a failed
    // status. The number in that message is the raw wait status: exit code 1 shows as 256.
    if (timed_out) {
        result.error = "chromium timed out";
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        result.error = "chromium failed with status " + std::to_string(status);
    } else if (result.dom.empty()) {
        result.error = "chromium returned no document";
    } else {
        result.ok = true;
    }
    if (!result.ok && !err.empty()) result.error += ": " + err.substr(err.size() > 2000 ? err.size() - 2000 : 0);
    return result;
}

BrowserResult dump_dom_with_script(const fs::path& html_file, const std::string& script,
                                   std::chrono::milliseconds timeout, const std::string& window_size) {
    std::string page = read_all(html_file);
    std::string tag = "<script>\n" + script + "\n</script>\n";
    // The last match is taken, so the same text inside an earlier script is not hit.
    size_t pos = page.rfind("</body>");
    if (pos == std::string::npos) page += tag;
    else page.insert(pos, tag);
    // The copy lies beside the original so that relative links in the page still resolve.
    fs::path copy = html_file;
    copy += ".probe-" + std::to_string(::getpid()) + "-" + std::to_string(profile_counter++) + ".html";
    {
        // The inner block closes the stream, which flushes the page to disk before the browser
        // opens it.
        std::ofstream out(copy, std::ios::binary);
        out << page;
        if (!out) {
            BrowserResult r;
            r.error = "cannot write " + copy.string();
            return r;
        }
    }
    BrowserResult r = dump_dom(copy, timeout, window_size);
    std::error_code ec;
    fs::remove(copy, ec);
    return r;
}

}  // namespace corvane::testsupport
