#include "corvane_gui/video/outside_programs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <map>
#include <sstream>
#include <string_view>
#include <thread>

#include "corvane_core/common.h"
#include "corvane_core/executor.h"
#include "corvane_core/paths.h"
#include "internal/child_process.h"

extern char** environ;

namespace corvane {

namespace fs = std::filesystem;
using namespace video_detail;

namespace {

using SteadyClock = std::chrono::steady_clock;

// Children still running, for the program's last moment: a process that ends while a
// video is being written takes its encoder with it.
std::mutex& live_children_mutex() {
    static std::mutex m;
    return m;
}
// The watcher of a child: its pid and the end of its pipe this program holds.
struct Watcher {
    pid_t pid = -1;
    int fd = -1;
};
std::map<pid_t, Watcher>& live_children() {
    static std::map<pid_t, Watcher> children;
    return children;
}

// Bytes of the error output kept: far more than 1200 characters even of 4-byte ones.
constexpr size_t ERROR_TAIL_BYTES = 16 * 1024;

std::atomic<double> timeout_override{0.0};

// The program's installation folder as the child's working directory, when it exists.
std::optional<fs::path> child_directory() {
    std::error_code ec;
    const fs::path dir = paths().base_dir;
    if (!dir.empty() && fs::is_directory(dir, ec)) return dir;
    return std::nullopt;
}

// What the child needs between vfork and exec, all made beforehand.
struct ExecPlan {
    const char* program;
    char* const* argv;
    const char* dir;  // null: stay
    int in_fd, out_fd, err_fd;
    pid_t parent;
};

// The child's side: only plain system calls, since it shares the parent's memory until
// exec. Returns the pid, or -1 with the error of vfork or exec in *error.
__attribute__((noinline)) pid_t vfork_exec(const ExecPlan* plan, volatile int* error) {
    const pid_t pid = ::vfork();
    if (pid != 0) {
        if (pid < 0) *error = errno;
        return pid;
    }
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != plan->parent) ::_exit(127);  // the program ended already
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        ::sigaction(sig, &dfl, nullptr);
    }
    if (::dup2(plan->in_fd, 0) < 0 || (plan->out_fd >= 0 && ::dup2(plan->out_fd, 1) < 0) ||
        (plan->err_fd >= 0 && ::dup2(plan->err_fd, 2) < 0) || (plan->dir && ::chdir(plan->dir) != 0)) {
        *error = errno;
        ::_exit(127);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(plan->program, plan->argv, environ);
    *error = errno;
    ::_exit(127);
}

// Whether the child has ended (it stays unreaped, so its pid cannot be reused).
bool has_ended(pid_t pid) {
    siginfo_t info{};
    info.si_pid = 0;
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno != EINTR) return true;
    }
    return info.si_pid == pid;
}

// PR_SET_PDEATHSIG ends only the direct child, and only when this program ends in
// an orderly way or by a signal to it; what a wrapper script started would live on. So
// each child's process group gets a watcher: a forked process that waits on a pipe
// whose other end only this program holds. A byte means the child has been dealt with;
// the pipe's end without one means the program is gone (also after kill -9), and the
// watcher kills the group. Returns the watcher, or none when it could not be made (the
// child then has only its death signal).
Watcher start_watcher(pid_t group) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    // Forked with every signal blocked, and the watcher keeps them blocked: a Ctrl-C or
    // a SIGTERM to the program's group must not take the watcher before the group.
    sigset_t all, saved;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only system calls here: the program's other threads did not come along.
        ::prctl(PR_SET_NAME, "corvane-watch");
        if (fds[0] != 0 && ::dup2(fds[0], 0) < 0) ::_exit(1);
        // Nothing else of the program stays open here, least of all the write ends of
        // other watchers' pipes.
        if (::close_range(1, ~0u, 0) != 0) {
            rlimit files{};
            const long top = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                                 ? static_cast<long>(files.rlim_cur)
                                 : 65536;
            for (long fd = 1; fd < top; ++fd) ::close(static_cast<int>(fd));
        }
        char byte;
        ssize_t n;
        while ((n = ::read(0, &byte, 1)) < 0 && errno == EINTR) {
        }
        if (n != 1) ::kill(-group, SIGKILL);
        ::_exit(0);
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    ::close(fds[0]);
    if (pid < 0) {
        ::close(fds[1]);
        return {};
    }
    return {pid, fds[1]};
}

// The child has been dealt with (its group killed, or about to be reaped): the watcher
// ends without doing anything.
void dismiss_watcher(const Watcher& w) {
    if (w.fd >= 0) {
        const char done = 'd';
        while (::write(w.fd, &done, 1) < 0 && errno == EINTR) {
        }
        ::close(w.fd);
    }
    if (w.pid > 0) {
        int status;
        while (::waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

size_t count_characters(const std::string& utf8) {
    size_t n = 0;
    for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
    return n;
}

}  // namespace

namespace video_detail {

// A write into an encoder that has gone away must fail with EPIPE, not kill the run.
void ignore_sigpipe() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction old {};
        if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
            struct sigaction ign {};
            ign.sa_handler = SIG_IGN;
            sigemptyset(&ign.sa_mask);
            sigaction(SIGPIPE, &ign, nullptr);
        }
    });
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::string errno_text(int e) { return std::strerror(e); }

std::string seconds_text(double s) {
    if (s >= 1 && std::fabs(s - std::round(s)) < 1e-9) return std::to_string(static_cast<long long>(std::round(s)));
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", s);
    return buffer;
}

// Two close-on-exec pipes for a child's standard streams; on failure none stays open.
void open_pipes(int first[2], int second[2]) {
    if (::pipe2(first, O_CLOEXEC) != 0) throw Error("Pipe kann nicht angelegt werden: " + errno_text(errno));
    if (::pipe2(second, O_CLOEXEC) != 0) {
        const int e = errno;
        ::close(first[0]);
        ::close(first[1]);
        throw Error("Pipe kann nicht angelegt werden: " + errno_text(e));
    }
}

// Starts the program (no shell) with the given descriptors as its standard streams (-1:
// /dev/null for input, inherited for output). The child leads a process group of its own
// (so ending it ends what it started); see child_process.h.
pid_t spawn(const fs::path& program_in, const std::vector<std::string>& args, int in_fd, int out_fd, int err_fd) {
    // The child changes its directory before exec: a relative name would mean another file.
    const fs::path program = program_in.is_absolute() ? program_in : fs::absolute(program_in);
    std::vector<std::string> argv_text;
    argv_text.push_back(program.string());
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::optional<fs::path> dir = child_directory();
    const std::string dir_text = dir ? dir->string() : std::string();
    const std::string program_text = program.string();
    int null_fd = -1;
    if (in_fd < 0) {
        null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null_fd < 0) throw Error("/dev/null kann nicht geoeffnet werden: " + errno_text(errno));
    }
    const ExecPlan plan{program_text.c_str(), argv.data(), dir_text.empty() ? nullptr : dir_text.c_str(),
                        null_fd >= 0 ? null_fd : in_fd, out_fd, err_fd, ::getpid()};
    // No signal handler of this program may run in the child before exec.
    sigset_t all, saved;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    volatile int error = 0;
    const pid_t pid = vfork_exec(&plan, &error);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    if (null_fd >= 0) ::close(null_fd);
    const int spawn_errno = error;
    if (pid > 0 && spawn_errno != 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (pid < 0 || spawn_errno != 0)
        throw Error(program.filename().string() + " kann nicht gestartet werden: " + errno_text(spawn_errno));
    const Watcher watcher = start_watcher(pid);
    std::lock_guard lock(live_children_mutex());
    live_children()[pid] = watcher;
    return pid;
}

// Processor time the child has used so far (clock ticks), -1 when it cannot be read.
long long cpu_ticks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text)) return -1;
    // The command name may hold blanks and parentheses; the fields follow the last ')'.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    long long total = 0;
    for (int k = 3; k <= 17 && fields >> field; ++k)
        if (k >= 14) total += std::atoll(field.c_str());  // utime, stime, cutime, cstime
    return total;
}

// Reaps an ended child and takes it off the list.
ChildEnd reap(pid_t pid) {
    // The watcher goes first: while the child is unreaped its group number cannot be
    // given to another process, so the watcher can never kill a stranger.
    Watcher watcher;
    {
        std::lock_guard lock(live_children_mutex());
        auto it = live_children().find(pid);
        if (it != live_children().end()) {
            watcher = it->second;
            live_children().erase(it);
        }
    }
    dismiss_watcher(watcher);
    int status = 0;
    pid_t got;
    while ((got = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    ChildEnd end;
    if (got != pid) return end;
    if (WIFEXITED(status)) {
        end.exited = true;
        end.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        end.code = WTERMSIG(status);
    }
    return end;
}

// Ends the child's process group: SIGTERM, and SIGKILL when it is still there shortly after.
ChildEnd kill_and_reap(pid_t pid) {
    ::kill(-pid, SIGTERM);
    const auto until = SteadyClock::now() + std::chrono::milliseconds(500);
    while (!has_ended(pid) && SteadyClock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Also whatever it started and left behind; while the child is unreaped its group
    // number cannot be taken by another process.
    ::kill(-pid, SIGKILL);
    return reap(pid);
}

WaitEnd wait_for_end(pid_t pid, double limit, double idle, bool see_stop) {
    const auto start = SteadyClock::now();
    auto last_busy = start;
    long long ticks = cpu_ticks(pid);
    while (!has_ended(pid)) {
        const auto now = SteadyClock::now();
        if (see_stop && stop_requested()) return WaitEnd::stopped;
        if (std::chrono::duration<double>(now - start).count() >= limit) return WaitEnd::limit;
        if (idle > 0) {
            const long long t = cpu_ticks(pid);
            if (t != ticks) {
                ticks = t;
                last_busy = now;
            } else if (std::chrono::duration<double>(now - last_busy).count() >= idle) {
                return WaitEnd::idle;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WaitEnd::ended;
}

ErrorDrain::ErrorDrain(int fd) : fd_(fd), thread_([this] { run(); }) {}

ErrorDrain::~ErrorDrain() { stop(); }

void ErrorDrain::finish() {
    {
        std::unique_lock lock(mutex_);
        done_cv_.wait_for(lock, std::chrono::seconds(1), [this] { return done_; });
    }
    stop();
}

std::string ErrorDrain::tail() {
    std::lock_guard lock(mutex_);
    return tail_;
}

void ErrorDrain::stop() {
    stop_ = true;
    try {
        thread_.wait();
    } catch (...) {
    }
    close_fd(fd_);
}

void ErrorDrain::run() {
    char buffer[8192];
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        const int r = ::poll(&p, 1, SLICE_MS);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) continue;
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard lock(mutex_);
        tail_.append(buffer, static_cast<size_t>(n));
        if (tail_.size() > 2 * ERROR_TAIL_BYTES) tail_.erase(0, tail_.size() - ERROR_TAIL_BYTES);
    }
    std::lock_guard lock(mutex_);
    done_ = true;
    done_cv_.notify_all();
}

void terminate_children() {
    std::lock_guard lock(live_children_mutex());
    for (const auto& [pid, watcher] : live_children()) ::kill(-pid, SIGTERM);
}

}  // namespace video_detail

double outside_program_timeout_seconds() {
    const double set = timeout_override.load();
    if (set > 0) return set;
    if (const char* v = std::getenv("CORVANE_FFMPEG_TIMEOUT_SECONDS"); v && *v) {
        char* end = nullptr;
        const double s = std::strtod(v, &end);
        if (end != v && *end == '\0' && std::isfinite(s) && s > 0) return s;
    }
    return DEFAULT_OUTSIDE_PROGRAM_TIMEOUT_SECONDS;
}

void set_outside_program_timeout_seconds(double seconds) { timeout_override.store(seconds > 0 ? seconds : 0.0); }

std::optional<fs::path> find_program_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    std::string_view rest(path);
    while (true) {
        const size_t colon = rest.find(':');
        const fs::path dir(std::string(rest.substr(0, colon)));
        // An empty or relative entry names whatever folder the caller happens to be in
        // (and the child runs elsewhere): only absolute folders count.
        if (dir.is_absolute()) {
            const fs::path candidate = dir / name;
            struct stat st {};
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

std::string utf8_tail(const std::string& bytes, size_t chars) {
    std::vector<std::string> points;  // one entry per decoded character
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = len > 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) ok = (s[i + k] & 0xC0) == 0x80;
        if (ok && len == 2) ok = c >= 0xC2;
        if (ok && len == 3) {
            const unsigned cp = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
            ok = cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF);
        }
        if (ok && len == 4) {
            const unsigned cp = ((c & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) |
                                (s[i + 3] & 0x3F);
            ok = cp >= 0x10000 && cp <= 0x10FFFF;
        }
        if (ok) {
            points.emplace_back(bytes.substr(i, len));
            i += len;
        } else {
            points.emplace_back("\xEF\xBF\xBD");
            ++i;
        }
    }
    std::string out;
    for (size_t k = points.size() > chars ? points.size() - chars : 0; k < points.size(); ++k) out += points[k];
    return out;
}

std::string error_output_tail(const std::string& bytes, size_t chars) {
    // One character more tells whether the cut fell inside a line.
    const std::string wider = utf8_tail(bytes, chars + 1);
    if (count_characters(wider) <= chars) return wider;
    const size_t first = (static_cast<unsigned char>(wider[0]) < 0x80) ? 1 : [&] {
        size_t k = 1;
        while (k < wider.size() && (static_cast<unsigned char>(wider[k]) & 0xC0) == 0x80) ++k;
        return k;
    }();
    std::string tail = wider.substr(first);
    if (wider[0] == '\n') return tail;
    const size_t line_end = tail.find('\n');
    if (line_end != std::string::npos && line_end + 1 < tail.size()) return tail.substr(line_end + 1);
    return tail;
}

ProgramOutput run_program(const fs::path& program, const std::vector<std::string>& args, double timeout_seconds) {
    ignore_sigpipe();
    const double limit = timeout_seconds > 0 ? timeout_seconds : outside_program_timeout_seconds();
    int out_pipe[2], err_pipe[2];
    open_pipes(out_pipe, err_pipe);
    pid_t pid;
    try {
        pid = spawn(program, args, -1, out_pipe[1], err_pipe[1]);
    } catch (...) {
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
        throw;
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    ProgramOutput result;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    char buffer[65536];
    const auto start = SteadyClock::now();
    std::optional<SteadyClock::time_point> ended_at;
    bool timed_out = false, stopped = false;
    while (open_count > 0) {
        const auto now = SteadyClock::now();
        if (!ended_at && has_ended(pid)) ended_at = now;
        // Something the program started may keep its pipes open after it ended.
        if (ended_at && now - *ended_at > std::chrono::seconds(1)) break;
        if (!ended_at && std::chrono::duration<double>(now - start).count() >= limit) {
            timed_out = true;
            break;
        }
        if (stop_requested()) {
            stopped = true;
            break;
        }
        const int r = ::poll(fds, 2, SLICE_MS);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t got = ::read(fds[k].fd, buffer, sizeof buffer);
            if (got > 0) {
                // Enough for any answer read here; a chatty program cannot fill the memory.
                if (sinks[k]->size() < (1u << 20)) sinks[k]->append(buffer, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[k].fd);
                fds[k].fd = -1;
                --open_count;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    if (timed_out || stopped) {
        kill_and_reap(pid);
        if (stopped) throw Cancelled();
        throw Error(program.filename().string() + " antwortet nicht und wurde nach " + seconds_text(limit) +
                    " s beendet: " + program.string());
    }
    while (!has_ended(pid)) {
        // Pipes closed but still running: wait within the limit.
        if (std::chrono::duration<double>(SteadyClock::now() - start).count() >= limit) {
            kill_and_reap(pid);
            throw Error(program.filename().string() + " antwortet nicht und wurde nach " + seconds_text(limit) +
                        " s beendet: " + program.string());
        }
        if (stop_requested()) {
            kill_and_reap(pid);
            throw Cancelled();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(-pid, SIGKILL);  // nothing it started stays behind
    result.exit_status = reap(pid).exit_status();
    return result;
}

}  // namespace corvane
