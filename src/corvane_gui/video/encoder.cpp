#include "corvane_gui/video/encoder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <deque>
#include <mutex>
#include <optional>

#include "corvane_core/common.h"
#include "corvane_core/executor.h"
#include "corvane_gui/video/frames.h"
#include "corvane_gui/video/pixel_convert.h"
#include "internal/child_process.h"

namespace corvane {

namespace fs = std::filesystem;
using namespace video_detail;

namespace {

using SteadyClock = std::chrono::steady_clock;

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

// ---- the encoder ----------------------------------------------------------------------------------

// The frames between the caller and the pipe. The caller fills a free buffer and queues
// it; the feeder thread moves queued frames into the pipe as the encoder reads. The pipe
// keeps references to a frame's pages (vmsplice) instead of a copy, so a buffer is free
// again only once the frame queued after it has gone into the pipe in full: by then the
// encoder has read every byte of it.
struct FFMpegVideoWriter::Impl {
    enum class Feed { running, closed, stalled, aborted };

    pid_t pid = -1;
    int in_fd = -1;
    std::unique_ptr<ErrorDrain> drain;
    BackgroundJob feeder;
    double stall_limit = DEFAULT_OUTSIDE_PROGRAM_TIMEOUT_SECONDS;
    int fps = 24;

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<unsigned char> buffers[FRAME_BUFFERS];
    int refs[FRAME_BUFFERS] = {};  // queue entries (written or not) that still need the buffer
    std::deque<int> queue;         // buffers waiting to go into the pipe
    int last = -1;                 // buffer of the last written frame
    int behind = -1;               // buffer of the frame that went in last, until the next one has
    bool busy = false;             // the feeder is moving a frame
    bool finishing = false;        // no more frames: the feeder ends when the queue is empty
    double idle_limit = 0;         // > 0 while giving up: the encoder may also stay busy
    Feed feed = Feed::running;

    std::string error_tail() { return drain ? error_output_tail(drain->tail(), ERROR_TAIL_CHARS) : std::string(); }

    // The feeder: one frame after the other into the pipe, waiting for room in short
    // slices. Stops when the pipe closes, when the encoder takes nothing for the stall
    // limit, or when the writer gives up.
    void feed_frames() {
        std::unique_lock lock(mutex);
        while (true) {
            changed.wait(lock, [&] { return !queue.empty() || finishing || feed != Feed::running; });
            if (feed != Feed::running) break;
            if (queue.empty()) break;  // finishing
            const int index = queue.front();
            busy = true;
            lock.unlock();
            const Feed result = move_frame(buffers[index]);
            lock.lock();
            busy = false;
            if (result != Feed::running) {
                if (feed == Feed::running) feed = result;
                break;
            }
            queue.pop_front();
            if (behind >= 0) --refs[behind];
            behind = index;
            changed.notify_all();
        }
        changed.notify_all();
    }

    Feed move_frame(const std::vector<unsigned char>& data) {
        size_t done = 0;
        auto last_taken = SteadyClock::now();
        long long ticks = -1;
        while (done < data.size()) {
            {
                std::lock_guard lock(mutex);
                if (feed == Feed::aborted) return Feed::aborted;
            }
            iovec chunk{const_cast<unsigned char*>(data.data()) + done, data.size() - done};
            ssize_t n = ::vmsplice(in_fd, &chunk, 1, SPLICE_F_NONBLOCK);
            if (n < 0 && errno == EINVAL) n = ::write(in_fd, data.data() + done, data.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
                last_taken = SteadyClock::now();
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) return Feed::closed;  // EPIPE: the encoder is gone
            pollfd p{in_fd, POLLOUT, 0};
            const int r = ::poll(&p, 1, SLICE_MS);
            if (r > 0 && (p.revents & (POLLERR | POLLHUP)) && !(p.revents & POLLOUT)) return Feed::closed;
            const double quiet = std::chrono::duration<double>(SteadyClock::now() - last_taken).count();
            if (quiet >= stall_limit) return Feed::stalled;
            double idle;
            {
                std::lock_guard lock(mutex);
                idle = idle_limit;
            }
            if (idle > 0 && quiet >= idle) {
                // Giving up: wait on only while the encoder still works on what it has.
                const long long t = cpu_ticks(pid);
                if (t == ticks) return Feed::stalled;
                ticks = t;
                last_taken = SteadyClock::now();
            }
        }
        return Feed::running;
    }

    // Ends the feeder: at once (abort) or once the queue is empty.
    void stop_feeder(bool abort) {
        {
            std::lock_guard lock(mutex);
            finishing = true;
            if (abort && feed == Feed::running) feed = Feed::aborted;
        }
        changed.notify_all();
        try {
            feeder.wait();
        } catch (...) {
        }
    }

    struct Finish {
        std::optional<ChildEnd> end;  // none: it had to be ended
        WaitEnd why = WaitEnd::ended;
    };
    // Closes the input and waits for the child's end: `limit` seconds in all, or less when
    // it stays idle for `idle` seconds (0: no such rule); then it is ended. A stop request
    // leaves it a moment to finish its file, then it is ended too.
    Finish finish_child(double limit, double idle) {
        close_fd(in_fd);
        if (pid <= 0) return {ChildEnd{}, WaitEnd::ended};
        Finish f;
        f.why = wait_for_end(pid, limit, idle, true);
        const bool ended =
            f.why == WaitEnd::ended ||
            (f.why == WaitEnd::stopped && wait_for_end(pid, CANCEL_GRACE_SECONDS, 0, false) == WaitEnd::ended);
        if (ended) {
            ::kill(-pid, SIGKILL);  // nothing it started stays behind
            f.end = reap(pid);
        } else if (f.why == WaitEnd::stopped) {
            // Its moment is over: no further grace of a SIGTERM.
            ::kill(-pid, SIGKILL);
            reap(pid);
        } else {
            kill_and_reap(pid);
        }
        pid = -1;
        if (drain) drain->finish();
        return f;
    }
};

namespace {

// The rule for an encoder after its last frame: it may take as long as the video plays,
// at least the time limit of the outside programs (60 s unless set otherwise).
double finish_limit_seconds(long long frames, int fps) {
    return std::max(outside_program_timeout_seconds(), static_cast<double>(frames) / std::max(1, fps));
}

// What ffprobe finds wrong with a finished file, or "" when it reads it as H.264 with
// the frames written: by their number, or by a duration within one frame of theirs.
// ffmpeg can end with status 0 after writing something else (a stand-in, a broken
// build), and the box structure alone does not show that.
std::string probe_problem(const fs::path& file, long long frames, int fps) {
    const std::optional<fs::path> ffprobe = find_program_on_path("ffprobe");
    if (!ffprobe) return "ffprobe wurde nicht gefunden, die Videodatei kann nicht geprueft werden: " + file.string();
    const ProgramOutput out =
        run_program(*ffprobe, {"-v", "error", "-select_streams", "v:0", "-show_entries",
                               "stream=codec_name,nb_frames,duration", "-of", "default=noprint_wrappers=1",
                               file.string()});
    std::string codec, count, duration;
    std::istringstream lines(out.out);
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "codec_name") codec = value;
        if (key == "nb_frames") count = value;
        if (key == "duration") duration = value;
    }
    auto number = [](const std::string& text) -> std::optional<double> {
        char* end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
        return v;
    };
    const std::optional<double> n = number(count), d = number(duration);
    const double frame = 1.0 / std::max(1, fps);
    const bool whole = out.exit_status == 0 && codec == "h264" &&
                       ((n && *n == static_cast<double>(frames)) ||
                        (d && std::fabs(*d - static_cast<double>(frames) * frame) <= frame + 1e-6));
    if (whole) return {};
    auto shown = [](const std::string& v) { return v.empty() || v == "N/A" ? std::string("-") : v; };
    std::string why = "ffmpeg endete ohne Fehler, aber ffprobe liest die Datei nicht als H.264-Video mit " +
                      std::to_string(frames) + " Bildern (Codec " + shown(codec) + ", Bilder " + shown(count) +
                      ", Dauer " + shown(duration) + " s): " + file.string();
    const std::string err = error_output_tail(out.err, 400);
    if (!err.empty()) why += "\n" + err;
    return why;
}

}  // namespace

std::vector<std::string> FFMpegVideoWriter::arguments(const fs::path& output, int fps) {
    return {"-y",    "-loglevel", "error", "-f",   "rawvideo", "-pix_fmt", "rgb24",   "-s",
            "1920x1080", "-r",    std::to_string(fps), "-i", "-", "-an", "-c:v", "libx264",
            "-preset", "slow",    "-crf",   "24",   "-pix_fmt", "yuv420p", output.string()};
}

FFMpegVideoWriter::FFMpegVideoWriter(fs::path output, int fps) : output_(std::move(output)), fps_(fps) {
    const std::optional<fs::path> ffmpeg = find_program_on_path("ffmpeg");
    if (!ffmpeg) throw Error("ffmpeg wurde nicht gefunden.");
    ignore_sigpipe();
    if (!output_.parent_path().empty()) fs::create_directories(output_.parent_path());
    fs::path stem = output_.filename();
    stem.replace_extension();
    temp_ = output_.parent_path() / (stem.string() + ".part.mp4");

    impl_ = std::make_unique<Impl>();
    impl_->fps = fps;
    impl_->stall_limit = outside_program_timeout_seconds();
    int in_pipe[2], err_pipe[2];
    open_pipes(in_pipe, err_pipe);
    ::fcntl(in_pipe[1], F_SETPIPE_SZ, PIPE_BYTES);  // best effort: a smaller pipe still works
    try {
        impl_->pid = spawn(*ffmpeg, arguments(temp_, fps), in_pipe[0], -1, err_pipe[1]);
    } catch (...) {
        for (int fd : {in_pipe[0], in_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
        throw;
    }
    ::close(in_pipe[0]);
    ::close(err_pipe[1]);
    ::fcntl(in_pipe[1], F_SETFL, ::fcntl(in_pipe[1], F_GETFL) | O_NONBLOCK);
    impl_->in_fd = in_pipe[1];
    impl_->drain = std::make_unique<ErrorDrain>(err_pipe[0]);
    Impl* impl = impl_.get();
    impl_->feeder = BackgroundJob([impl] { impl->feed_frames(); });
}

FFMpegVideoWriter::~FFMpegVideoWriter() {
    if (impl_ && impl_->pid > 0) abandon();
}

int FFMpegVideoWriter::acquire_buffer(bool again) {
    if (!impl_ || impl_->in_fd < 0) throw Error("ffmpeg stdin ist nicht verfuegbar.");
    std::unique_lock lock(impl_->mutex);
    if (again && impl_->last < 0) throw Error("ffmpeg: kein Bild zum Wiederholen.");
    while (true) {
        if (impl_->feed != Impl::Feed::running) {
            lock.unlock();
            fail_with_ended_feed();
        }
        // The same frame again needs only a place in the queue; a new one a buffer that
        // neither the pipe nor the queue still holds.
        if (again) {
            if (impl_->queue.size() < static_cast<size_t>(FRAME_BUFFERS)) return impl_->last;
        } else {
            for (int k = 0; k < FRAME_BUFFERS; ++k)
                if (k != impl_->last && impl_->refs[k] == 0) return k;
        }
        impl_->changed.wait_for(lock, std::chrono::milliseconds(SLICE_MS));
        if (stop_requested()) throw Cancelled();
    }
}

void FFMpegVideoWriter::fail_with_ended_feed() {
    if (impl_->feed == Impl::Feed::stalled) {
        abandon();
        throw Error("ffmpeg nimmt keine Bilder mehr an: seit " + seconds_text(impl_->stall_limit) +
                    " s keine Bilddaten gelesen; Video abgebrochen: " + output_.string());
    }
    fail_from_encoder();
}

void FFMpegVideoWriter::fail_from_encoder() {
    impl_->stop_feeder(true);
    const Impl::Finish finish = impl_->finish_child(impl_->stall_limit, IDLE_GIVE_UP_SECONDS);
    std::error_code ec;
    fs::remove(temp_, ec);
    if (finish.why == WaitEnd::stopped) throw Cancelled();
    const std::optional<ChildEnd>& end = finish.end;
    std::string why = impl_->error_tail();
    if (why.empty()) {
        if (!end) why = "ffmpeg nimmt keine Bilder mehr an und beendet sich nicht.";
        else if (!end->exited) why = "ffmpeg wurde durch Signal " + std::to_string(end->code) + " beendet.";
        else if (end->code != 0) why = "ffmpeg endete mit Status " + std::to_string(end->code) + " ohne Fehlermeldung.";
        else why = "ffmpeg endete vor dem letzten Bild ohne Fehlermeldung.";
    }
    throw Error("ffmpeg Fehler fuer " + output_.string() + ": " + why);
}

void FFMpegVideoWriter::write(const QImage& image) {
    const int next = acquire_buffer(false);
    QImage converted;
    const QImage* source = &image;
    if (image.format() != QImage::Format_RGB888 || image.width() != VIDEO_WIDTH || image.height() != VIDEO_HEIGHT) {
        converted = image.convertToFormat(QImage::Format_RGB888);
        if (converted.size() != QSize(VIDEO_WIDTH, VIDEO_HEIGHT))
            converted = converted.scaled(VIDEO_WIDTH, VIDEO_HEIGHT);
        source = &converted;
    }
    // Filled outside the lock: neither the feeder nor the pipe holds this buffer.
    rgb888_rows(*source, impl_->buffers[next]);
    queue_frame(next);
}

void FFMpegVideoWriter::write_taking(std::vector<unsigned char>& frame) {
    if (frame.size() != static_cast<size_t>(VIDEO_WIDTH) * 3 * VIDEO_HEIGHT)
        throw Error("ffmpeg: Bild mit falscher Groesse (" + std::to_string(frame.size()) + " Bytes).");
    const int next = acquire_buffer(false);
    // Neither the feeder nor the pipe holds this buffer, so it can change hands.
    impl_->buffers[next].swap(frame);
    queue_frame(next);
}

void FFMpegVideoWriter::queue_frame(int index) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->last = index;
        ++impl_->refs[index];
        impl_->queue.push_back(index);
    }
    impl_->changed.notify_all();
    ++frames_;
}

void FFMpegVideoWriter::write_again() {
    const int index = acquire_buffer(true);
    {
        std::lock_guard lock(impl_->mutex);
        ++impl_->refs[index];
        impl_->queue.push_back(index);
    }
    impl_->changed.notify_all();
    ++frames_;
}

void FFMpegVideoWriter::close() {
    if (!impl_ || impl_->pid <= 0) return;
    {
        // Every queued frame into the pipe, with the same limits as a write.
        std::unique_lock lock(impl_->mutex);
        impl_->finishing = true;
        impl_->changed.notify_all();
        while (impl_->feed == Impl::Feed::running && (!impl_->queue.empty() || impl_->busy)) {
            impl_->changed.wait_for(lock, std::chrono::milliseconds(SLICE_MS));
            if (stop_requested()) {
                lock.unlock();
                abandon();
                throw Cancelled();
            }
        }
        if (impl_->feed != Impl::Feed::running) {
            lock.unlock();
            fail_with_ended_feed();
        }
    }
    impl_->stop_feeder(false);
    // The encoder finishes its file now: within the limit of the rule above, ended when
    // it does nothing for the stall limit, and a stop request is seen all the while.
    const double limit = finish_limit_seconds(frames_, impl_->fps);
    const Impl::Finish finish = impl_->finish_child(limit, impl_->stall_limit);
    const std::optional<ChildEnd>& end = finish.end;
    std::error_code ec;
    if (finish.why == WaitEnd::stopped) {
        // Cancelled: a file it finished in the moment it had stays under the temporary name.
        if (!(end && end->exited && end->code == 0 && mp4_is_complete(temp_))) fs::remove(temp_, ec);
        throw Cancelled();
    }
    const std::string tail = impl_->error_tail();
    std::string why;
    if (finish.why == WaitEnd::limit) {
        why = "ffmpeg beendet sich nach dem letzten Bild nicht innerhalb von " + seconds_text(limit) +
              " s und wurde beendet.";
    } else if (!end) {
        why = "ffmpeg beendet sich nach dem letzten Bild nicht (seit " + seconds_text(impl_->stall_limit) +
              " s untaetig) und wurde beendet.";
    } else if (!end->exited) {
        why = "ffmpeg wurde durch Signal " + std::to_string(end->code) + " beendet.";
    } else if (end->code != 0) {
        why = tail.empty() ? "ffmpeg endete mit Status " + std::to_string(end->code) + " ohne Fehlermeldung." : tail;
    } else if (!fs::exists(temp_, ec)) {
        // ffmpeg may end with status 0 although its last writes failed (a full disk
        // while reading from a pipe), so the file itself must be whole.
        why = "ffmpeg endete ohne Fehler, aber die Videodatei fehlt: " + temp_.string();
    } else if (!mp4_is_complete(temp_)) {
        why = "ffmpeg endete ohne Fehler, aber die MP4-Struktur der Datei ist unvollstaendig: " + temp_.string();
    } else {
        try {
            why = probe_problem(temp_, frames_, impl_->fps);
        } catch (const Cancelled&) {
            throw;  // the finished file stays under the temporary name
        } catch (const Error& e) {
            why = e.what();
        }
    }
    if (!why.empty()) {
        if (end && end->exited && end->code == 0 && !tail.empty()) why += "\n" + tail;
        if (!end && !tail.empty()) why += "\n" + tail;
        fs::remove(temp_, ec);
        throw Error("ffmpeg Fehler fuer " + output_.string() + ": " + why);
    }
    fs::rename(temp_, output_, ec);
    if (ec) {
        fs::remove(temp_, ec);
        throw Error("Video kann nicht abgelegt werden: " + output_.string() + ": " + ec.message());
    }
}

std::optional<fs::path> FFMpegVideoWriter::abandon() {
    if (!impl_ || impl_->pid <= 0) return std::nullopt;
    {
        // The frames already handed over go in while the encoder still takes them or
        // works; one that does neither is not waited for, nor is anything after a stop
        // request.
        std::unique_lock lock(impl_->mutex);
        impl_->idle_limit = IDLE_GIVE_UP_SECONDS;
        impl_->finishing = true;
        impl_->changed.notify_all();
        while (impl_->feed == Impl::Feed::running && (!impl_->queue.empty() || impl_->busy)) {
            if (stop_requested()) {
                impl_->feed = Impl::Feed::aborted;
                break;
            }
            impl_->changed.wait_for(lock, std::chrono::milliseconds(SLICE_MS));
        }
    }
    impl_->changed.notify_all();
    impl_->stop_feeder(false);
    const Impl::Finish finish = impl_->finish_child(impl_->stall_limit, IDLE_GIVE_UP_SECONDS);
    const std::optional<ChildEnd>& end = finish.end;
    std::error_code ec;
    if (end && end->exited && end->code == 0 && frames_ > 0 && mp4_is_complete(temp_)) return temp_;
    fs::remove(temp_, ec);
    return std::nullopt;
}

void terminate_video_encoders() { terminate_children(); }

}  // namespace corvane
