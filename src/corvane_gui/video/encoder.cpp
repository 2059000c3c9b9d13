#include "corvane_gui/video/encoder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "corvane_core/common.h"
#include "corvane_core/executor.h"
#include "corvane_core/paths.h"
#include "corvane_gui/video/frames.h"

extern char** environ;

namespace corvane {

namespace fs = std::filesystem;

namespace {

// Encoder children still running, for the program's last moment: a process that ends
// while a video is being written takes its encoder with it.
std::mutex& live_encoders_mutex() {
    static std::mutex m;
    return m;
}
std::set<pid_t>& live_encoders() {
    static std::set<pid_t> pids;
    return pids;
}

// About 1 MiB: a frame then goes through in six writes instead of a hundred.
constexpr int FRAME_PIPE_SIZE = 1 << 20;
// Bytes of the error output kept: far more than 1200 characters even of 4-byte ones.
constexpr size_t ERROR_TAIL_BYTES = 16 * 1024;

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

// The program's installation folder as the child's working directory, when it exists.
std::optional<fs::path> child_directory() {
    std::error_code ec;
    const fs::path dir = paths().base_dir;
    if (!dir.empty() && fs::is_directory(dir, ec)) return dir;
    return std::nullopt;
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

struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    SpawnSetup() { posix_spawn_file_actions_init(&actions); }
    ~SpawnSetup() { posix_spawn_file_actions_destroy(&actions); }
};

pid_t spawn(const fs::path& program, const std::vector<std::string>& args, SpawnSetup& setup) {
    if (auto dir = child_directory()) posix_spawn_file_actions_addchdir_np(&setup.actions, dir->c_str());
    std::vector<std::string> argv_text;
    argv_text.push_back(program.string());
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &setup.actions, nullptr, argv.data(), environ);
    if (rc != 0) throw Error(program.filename().string() + " kann nicht gestartet werden: " + errno_text(rc));
    return pid;
}

int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct PipeClosed {};

}  // namespace

bool mp4_is_complete(const fs::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) {
        std::fclose(f);
        return false;
    }
    unsigned long long at = 0;
    bool moov = false, mdat = false, ok = true;
    while (ok && at < size) {
        unsigned char head[16];
        if (std::fseek(f, static_cast<long>(at), SEEK_SET) != 0 || std::fread(head, 1, 8, f) != 8) {
            ok = false;
            break;
        }
        unsigned long long box = (static_cast<unsigned long long>(head[0]) << 24) | (head[1] << 16) | (head[2] << 8) |
                                 head[3];
        const std::string type(reinterpret_cast<const char*>(head + 4), 4);
        if (box == 1) {
            if (std::fread(head + 8, 1, 8, f) != 8) {
                ok = false;
                break;
            }
            box = 0;
            for (int k = 8; k < 16; ++k) box = (box << 8) | head[k];
        } else if (box == 0) {
            box = size - at;
        }
        if (box < 8 || at + box > size) ok = false;
        moov = moov || type == "moov";
        mdat = mdat || type == "mdat";
        at += box;
    }
    std::fclose(f);
    return ok && at == size && moov && mdat;
}

std::optional<fs::path> find_program_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    std::string_view rest(path);
    while (true) {
        const size_t colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        const fs::path candidate = fs::path(dir.empty() ? "." : std::string(dir)) / name;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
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

ProgramOutput run_program(const fs::path& program, const std::vector<std::string>& args) {
    ignore_sigpipe();
    int out_pipe[2], err_pipe[2];
    open_pipes(out_pipe, err_pipe);
    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&setup.actions, err_pipe[1], 2);
    pid_t pid;
    try {
        pid = spawn(program, args, setup);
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
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0) {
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
    result.exit_status = wait_for(pid);
    return result;
}

// ---- the encoder ----------------------------------------------------------------------------------

struct FFMpegVideoWriter::Impl {
    pid_t pid = -1;
    int in_fd = -1;
    BackgroundJob drain;
    std::mutex tail_mutex;
    std::string tail;
    std::vector<unsigned char> buffers[2];
    int last = -1;  // buffer holding the last written frame
    std::optional<Deferred<char>> pending;

    std::string error_tail() {
        std::lock_guard lock(tail_mutex);
        return utf8_tail(tail, ERROR_TAIL_CHARS);
    }
    void start_write(int index) {
        const int fd = in_fd;
        const std::vector<unsigned char>* data = &buffers[index];
        pending.emplace([fd, data] {
            size_t done = 0;
            while (done < data->size()) {
                // The pipe takes references to the frame's pages instead of a copy. Safe
                // because a buffer is refilled only after the next frame went in behind it,
                // so the encoder has read all of it by then.
                iovec chunk{const_cast<unsigned char*>(data->data()) + done, data->size() - done};
                ssize_t n = ::vmsplice(fd, &chunk, 1, 0);
                if (n < 0 && errno == EINVAL) n = ::write(fd, data->data() + done, data->size() - done);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    throw PipeClosed{};
                }
                done += static_cast<size_t>(n);
            }
            return char{};
        });
    }
    // Waits for the frame in flight; false when the encoder stopped reading.
    bool wait_write() {
        if (!pending) return true;
        try {
            pending->get();
        } catch (const PipeClosed&) {
            pending.reset();
            return false;
        } catch (...) {
            pending.reset();
            throw;
        }
        pending.reset();
        return true;
    }
};

std::vector<std::string> FFMpegVideoWriter::arguments(const fs::path& output, int fps) {
    return {"-y",    "-loglevel", "error", "-f",   "rawvideo", "-pix_fmt", "rgb24",   "-s",
            "1920x1080", "-r",    std::to_string(fps), "-i", "-", "-an", "-c:v", "libx264",
            "-preset", "slow",    "-crf",   "24",   "-pix_fmt", "yuv420p", output.string()};
}

FFMpegVideoWriter::FFMpegVideoWriter(fs::path output, int fps) : output_(std::move(output)) {
    const std::optional<fs::path> ffmpeg = find_program_on_path("ffmpeg");
    if (!ffmpeg) throw Error("ffmpeg wurde nicht gefunden.");
    ignore_sigpipe();
    if (!output_.parent_path().empty()) fs::create_directories(output_.parent_path());
    fs::path stem = output_.filename();
    stem.replace_extension();
    temp_ = output_.parent_path() / (stem.string() + ".part.mp4");

    impl_ = std::make_unique<Impl>();
    int in_pipe[2], err_pipe[2];
    open_pipes(in_pipe, err_pipe);
    ::fcntl(in_pipe[1], F_SETPIPE_SZ, FRAME_PIPE_SIZE);  // best effort: a smaller pipe still works
    SpawnSetup setup;
    posix_spawn_file_actions_adddup2(&setup.actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&setup.actions, err_pipe[1], 2);
    try {
        std::lock_guard lock(live_encoders_mutex());
        impl_->pid = spawn(*ffmpeg, arguments(temp_, fps), setup);
        live_encoders().insert(impl_->pid);
    } catch (...) {
        for (int fd : {in_pipe[0], in_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
        throw;
    }
    ::close(in_pipe[0]);
    ::close(err_pipe[1]);
    impl_->in_fd = in_pipe[1];
    Impl* impl = impl_.get();
    const int err_fd = err_pipe[0];
    // A full error pipe would stop the encoder, so it is read all the time.
    impl_->drain = BackgroundJob([impl, err_fd] {
        char buffer[8192];
        while (true) {
            const ssize_t n = ::read(err_fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            std::lock_guard lock(impl->tail_mutex);
            impl->tail.append(buffer, static_cast<size_t>(n));
            if (impl->tail.size() > 2 * ERROR_TAIL_BYTES) impl->tail.erase(0, impl->tail.size() - ERROR_TAIL_BYTES);
        }
        ::close(err_fd);
    });
}

FFMpegVideoWriter::~FFMpegVideoWriter() {
    if (impl_ && impl_->pid > 0) abandon();
}

int FFMpegVideoWriter::finish_child() {
    close_fd(impl_->in_fd);
    int status = -1;
    if (impl_->pid > 0) {
        // Wait for the end without reaping, so the pid cannot be reused while it is
        // still listed; then unlist and reap.
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(impl_->pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
        }
        {
            std::lock_guard lock(live_encoders_mutex());
            live_encoders().erase(impl_->pid);
        }
        status = wait_for(impl_->pid);
        impl_->pid = -1;
    }
    try {
        impl_->drain.wait();
    } catch (...) {
    }
    return status;
}

void FFMpegVideoWriter::fail_from_encoder() {
    finish_child();
    std::error_code ec;
    fs::remove(temp_, ec);
    throw Error("ffmpeg Fehler fuer " + output_.string() + ": " + impl_->error_tail());
}

void FFMpegVideoWriter::write(const QImage& image) {
    if (!impl_ || impl_->in_fd < 0) throw Error("ffmpeg stdin ist nicht verfuegbar.");
    if (!impl_->wait_write()) fail_from_encoder();
    const int next = impl_->last == 0 ? 1 : 0;
    QImage converted;
    const QImage* source = &image;
    if (image.format() != QImage::Format_RGB888 || image.width() != VIDEO_WIDTH || image.height() != VIDEO_HEIGHT) {
        converted = image.convertToFormat(QImage::Format_RGB888);
        if (converted.size() != QSize(VIDEO_WIDTH, VIDEO_HEIGHT))
            converted = converted.scaled(VIDEO_WIDTH, VIDEO_HEIGHT);
        source = &converted;
    }
    const size_t row = static_cast<size_t>(VIDEO_WIDTH) * 3;
    std::vector<unsigned char>& buffer = impl_->buffers[next];
    buffer.resize(row * VIDEO_HEIGHT);
    if (static_cast<size_t>(source->bytesPerLine()) == row) {
        std::memcpy(buffer.data(), source->constBits(), buffer.size());
    } else {
        for (int y = 0; y < VIDEO_HEIGHT; ++y) std::memcpy(buffer.data() + row * y, source->constScanLine(y), row);
    }
    impl_->last = next;
    impl_->start_write(next);
    ++frames_;
}

void FFMpegVideoWriter::write_again() {
    if (!impl_ || impl_->in_fd < 0) throw Error("ffmpeg stdin ist nicht verfuegbar.");
    if (impl_->last < 0) throw Error("ffmpeg: kein Bild zum Wiederholen.");
    if (!impl_->wait_write()) fail_from_encoder();
    impl_->start_write(impl_->last);
    ++frames_;
}

void FFMpegVideoWriter::close() {
    if (!impl_ || impl_->pid <= 0) return;
    bool written = true;
    try {
        written = impl_->wait_write();
    } catch (...) {
        abandon();
        throw;
    }
    if (!written) fail_from_encoder();
    const int status = finish_child();
    std::error_code ec;
    // ffmpeg may end with status 0 although its last writes failed (a full disk while
    // reading from a pipe), so the file itself must be whole.
    if (status != 0 || !mp4_is_complete(temp_)) {
        fs::remove(temp_, ec);
        throw Error("ffmpeg Fehler fuer " + output_.string() + ": " + impl_->error_tail());
    }
    fs::rename(temp_, output_, ec);
    if (ec) {
        fs::remove(temp_, ec);
        throw Error("Video kann nicht abgelegt werden: " + output_.string() + ": " + ec.message());
    }
}

std::optional<fs::path> FFMpegVideoWriter::abandon() {
    if (!impl_ || impl_->pid <= 0) return std::nullopt;
    try {
        impl_->wait_write();
    } catch (...) {
    }
    const int status = finish_child();
    std::error_code ec;
    if (status == 0 && frames_ > 0 && mp4_is_complete(temp_)) return temp_;
    fs::remove(temp_, ec);
    return std::nullopt;
}

void terminate_video_encoders() {
    std::lock_guard lock(live_encoders_mutex());
    for (pid_t pid : live_encoders()) ::kill(pid, SIGTERM);
}

}  // namespace corvane
