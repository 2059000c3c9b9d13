// The ffmpeg encoder as a child process fed with raw RGB frames, and the small helpers
// that find and run the outside programs (ffmpeg, ffprobe) without a shell.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QImage>

namespace corvane {

// The executable of that name in a folder of PATH, or none.
std::optional<std::filesystem::path> find_program_on_path(const std::string& name);

struct ProgramOutput {
    int exit_status = -1;  // -1 when the program could not be started or ended by a signal
    std::string out, err;
};
// Runs the program with the arguments (no shell), standard input from /dev/null, and
// collects both outputs. Throws corvane::Error when it cannot be started.
ProgramOutput run_program(const std::filesystem::path& program, const std::vector<std::string>& args);

// One MP4 being encoded. The frames go through an enlarged pipe; each write hands the
// frame to a pool thread and returns, so the caller renders the next frame while the
// encoder takes this one (one frame in flight). The error output is drained on a thread
// of its own and only its tail is kept.
//
// The encoder writes to a temporary name beside the output ("<stem>.part.mp4"); close()
// renames it into place when ffmpeg succeeded, so a file under the output name is always
// a finished video. abandon() (a cancelled or failed run) closes the encoder and keeps
// the shortened video under the temporary name, never over an older finished one.
class FFMpegVideoWriter {
public:
    FFMpegVideoWriter(std::filesystem::path output, int fps);
    ~FFMpegVideoWriter();
    FFMpegVideoWriter(const FFMpegVideoWriter&) = delete;
    FFMpegVideoWriter& operator=(const FFMpegVideoWriter&) = delete;

    // Appends one frame (converted to 8-bit RGB).
    void write(const QImage& image);
    // Appends the last written frame once more, without copying it again.
    void write_again();
    // Finishes the file; throws when the encoder failed.
    void close();
    // Closes the encoder after a failure elsewhere; never throws. Returns the kept
    // shortened file, if the encoder finished one.
    std::optional<std::filesystem::path> abandon();

    const std::filesystem::path& output() const { return output_; }
    // The ffmpeg argument list (without the executable) for this output and rate.
    static std::vector<std::string> arguments(const std::filesystem::path& output, int fps);

    static constexpr size_t ERROR_TAIL_CHARS = 1200;

private:
    struct Impl;
    std::filesystem::path output_, temp_;
    long long frames_ = 0;
    std::unique_ptr<Impl> impl_;
    // Ends the child and the drain; the exit status (-1 for a signal).
    int finish_child();
    [[noreturn]] void fail_from_encoder();
};

// Asks every running encoder child to end (for a program that exits while a video is
// still being written).
void terminate_video_encoders();

// True when the file is a sequence of whole MP4 boxes with its index ("moov") and data.
bool mp4_is_complete(const std::filesystem::path& path);

// The last `chars` characters of the bytes decoded as UTF-8 (invalid bytes replaced).
std::string utf8_tail(const std::string& bytes, size_t chars);

}  // namespace corvane
