// The ffmpeg encoder as a child process fed with raw RGB frames. Finding and running the
// outside programs is outside_programs.h.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QImage>

#include "corvane_gui/video/outside_programs.h"

namespace corvane {

// One MP4 being encoded. The frames go through an enlarged pipe, fed by a thread of the
// writer from a few frame buffers, so the caller renders ahead while the encoder reads
// (its lookahead takes frames in bursts). A write waits for a free buffer in short
// slices: it sees the job's stop request (Cancelled) and an encoder that has taken no
// data for the time limit ("ffmpeg nimmt keine Bilder mehr an ..."). The error output is
// drained on a thread of its own and only its tail is kept.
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
    // Appends one frame given as its raw bytes (RGB888 rows without padding), taking the
    // buffer instead of copying it: `frame` comes back with a buffer the encoder has read
    // in full (empty at first), to be filled with a later frame.
    void write_taking(std::vector<unsigned char>& frame);
    // Appends the last written frame once more, without copying it again.
    void write_again();
    // Finishes the file; throws when the encoder failed.
    void close();
    // Closes the encoder after a failure elsewhere; never throws. Returns the kept
    // shortened file, if the encoder finished one.
    std::optional<std::filesystem::path> abandon();

    const std::filesystem::path& output() const { return output_; }
    int fps() const { return fps_; }
    // The ffmpeg argument list (without the executable) for this output and rate.
    static std::vector<std::string> arguments(const std::filesystem::path& output, int fps);

    static constexpr size_t ERROR_TAIL_CHARS = 1200;
    // Frame buffers between the caller and the pipe.
    static constexpr int FRAME_BUFFERS = 4;
    // The pipe to the encoder is enlarged to this (1 MiB, the usual limit for a user):
    // a frame then goes through in six writes instead of a hundred.
    static constexpr int PIPE_BYTES = 1 << 20;

private:
    struct Impl;
    std::filesystem::path output_, temp_;
    int fps_ = 24;
    long long frames_ = 0;
    std::unique_ptr<Impl> impl_;
    // Waits for a buffer the caller may fill; throws on a stop request or a dead or
    // stalled encoder.
    int acquire_buffer(bool again);
    // Hands a filled buffer to the feeder.
    void queue_frame(int index);
    // The feeder stopped: a stalled encoder is ended, one that ended is reported.
    [[noreturn]] void fail_with_ended_feed();
    [[noreturn]] void fail_from_encoder();
};

// Asks every running encoder child to end (for a program that exits while a video is
// still being written).
void terminate_video_encoders();

// True when the file is a sequence of whole MP4 boxes with its index ("moov") and data.
bool mp4_is_complete(const std::filesystem::path& path);

}  // namespace corvane
