// Internal to the video library: the steps of starting, watching and ending a child
// process that the encoder shares with run_program().
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "corvane_core/executor.h"

namespace corvane::video_detail {

// Waits are cut into slices of this length, so a stop request is seen at once.
inline constexpr int SLICE_MS = 50;
// A child that is being given up and uses no processor time for this long is ended: a
// real encoder finishing its file keeps a core busy, a hung one does nothing.
inline constexpr double IDLE_GIVE_UP_SECONDS = 0.3;
// After a stop request an encoder has this long to finish the shortened file, then its
// group is killed. With the feeder's give-up time before it, Cancel ends a video within
// a second.
inline constexpr double CANCEL_GRACE_SECONDS = 0.5;

// A write into an encoder that has gone away must fail with EPIPE, not kill the run.
void ignore_sigpipe();
void close_fd(int& fd);
std::string errno_text(int e);
std::string seconds_text(double s);
// Two close-on-exec pipes for a child's standard streams; on failure none stays open.
void open_pipes(int first[2], int second[2]);
// Starts the program (no shell) with the given descriptors as its standard streams (-1:
// /dev/null for input, inherited for output). The child leads a process group of its own
// (so ending it ends what it started) and gets SIGKILL when the starting thread ends; a
// watcher process kills the whole group when this program is gone, also after kill -9.
// A relative program name is made absolute first (the child changes its directory).
pid_t spawn(const std::filesystem::path& program, const std::vector<std::string>& args, int in_fd, int out_fd, int err_fd);
// Processor time the child has used so far (clock ticks), -1 when it cannot be read.
long long cpu_ticks(pid_t pid);

struct ChildEnd {
    bool exited = false;  // with a status (else by a signal)
    int code = -1;        // exit status or signal number
    int exit_status() const { return exited ? code : -1; }
};

// Reaps an ended child and takes it off the list.
ChildEnd reap(pid_t pid);
// Ends the child's process group: SIGTERM, and SIGKILL when it is still there shortly after.
ChildEnd kill_and_reap(pid_t pid);
// Waits for the child's end. Gives up after `limit` seconds in all, with `idle` above 0
// once the child has used no processor time for `idle` seconds, and with `see_stop` as
// soon as the calling job is asked to stop (looked at every 10 ms).
enum class WaitEnd { ended, limit, idle, stopped };
WaitEnd wait_for_end(pid_t pid, double limit, double idle, bool see_stop);

// Reads a child's error output all the time (a full error pipe would stop it) and keeps
// its tail. Ends at the pipe's end, or when asked to once the child is gone (something it
// started may still hold the pipe).
class ErrorDrain {
public:
    explicit ErrorDrain(int fd);
    ErrorDrain(const ErrorDrain&) = delete;
    ErrorDrain& operator=(const ErrorDrain&) = delete;
    ~ErrorDrain();
    // Waits up to a second for the pipe's end, then stops reading.
    void finish();
    std::string tail();

private:
    void stop();
    void run();
    int fd_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::string tail_;
    BackgroundJob thread_;
};

// Asks every running child to end (SIGTERM to its process group).
void terminate_children();

}  // namespace corvane::video_detail
