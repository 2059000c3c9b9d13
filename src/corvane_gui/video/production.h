// Production runs: the intro, numbering and year videos encoded through ffmpeg, and the
// run driver that reads the records once and produces the selected videos in order.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvane_core/common.h"
#include "corvane_gui/video/encoder.h"
#include "corvane_gui/video/video_model.h"
#include "corvane_gui/video/video_records.h"

namespace corvane {

using VideoLogCallback = std::function<void(const std::string&)>;

// F fade-in, 3 F full and F fade-out intro frames; returns 5 F.
int write_intro(FFMpegVideoWriter& writer, int fps, const std::string& title, const std::string& description,
                const std::string& generated_at);

// Threads that draw a video's frames while the encoder works: `wanted` when given, else
// a quarter of the cores this process may run on (at least one), since the encoder needs
// about three times the processor time a frame takes to draw.
size_t video_drawing_workers(size_t wanted = 0);

struct NumberingVideoOptions {
    int seconds = 60;
    std::optional<long long> number_bound;
    int end_hold_seconds = END_HOLD_SECONDS;
    bool include_intro = true;
    int smooth_frames = 10;
    std::string number_scale = "linear";
    VideoFrameAudit* audit = nullptr;  // checks every data frame when given
    size_t drawing_workers = 0;        // 0: video_drawing_workers()
    std::optional<std::string> generated_at;  // the frames' stamp; none: the time the video starts
    FFMpegVideoWriter* encoder = nullptr;     // started already for this video's file and rate
};

std::filesystem::path create_numbering_video(const std::vector<VideoRecord>& records, const std::string& label_key,
                                             const std::string& title, const std::string& description,
                                             const std::string& output_name, const ProgressCallback& progress,
                                             const VideoLogCallback& log, const NumberingVideoOptions& options = {});

struct YearVideoOptions {
    // The production timing is fixed; tests shorten the hold and leave out the intro.
    int end_hold_seconds = END_HOLD_SECONDS;
    bool include_intro = true;
    VideoFrameAudit* audit = nullptr;
    size_t drawing_workers = 0;  // 0: video_drawing_workers()
    std::optional<std::string> generated_at;  // the frames' stamp; none: the time the video starts
    FFMpegVideoWriter* encoder = nullptr;     // started already for this video's file and rate
};

std::filesystem::path create_year_video(const std::vector<VideoRecord>& records, const std::string& label_key,
                                        const std::string& title, const std::string& description,
                                        const std::string& output_name, const ProgressCallback& progress,
                                        const VideoLogCallback& log, const YearVideoOptions& options = {});

// The map video: the year videos' timing (24 frames a year, the hold, the intro), the
// circles growing from one year's counts to the next.
std::filesystem::path create_map_video(const std::vector<VideoRecord>& records, const std::string& title,
                                       const std::string& description, const std::string& output_name,
                                       const ProgressCallback& progress, const VideoLogCallback& log,
                                       const YearVideoOptions& options = {});

// The counts and footer of a video's last frame.
std::pair<VideoCounts, std::string> final_counts_for_video(const std::vector<VideoRecord>& records,
                                                           const VideoSpec& spec);

// Shorter videos for tests: every numbering video with these seconds, hold and intro.
struct VideoRunTiming {
    std::optional<int> seconds;
    std::optional<int> end_hold_seconds;
    std::optional<bool> include_intro;
};

// The records a selection needs (only the label keys and numbers its videos use); fails
// with "ffmpeg wurde nicht gefunden." first when the selection encodes and ffmpeg is missing.
std::vector<VideoRecord> video_records_for_selection(const std::string& selection,
                                                     const ProgressCallback& progress = {});
// The encoder of a selection's first video, started before the records are read so that
// it is up by the time the first frame is drawn; none when the selection encodes nothing
// or it cannot start now (the video then starts its own and reports why). Handed to
// create_selected_videos_for, which encodes that video with it; dropped unused, it is
// closed and leaves no file behind.
std::unique_ptr<FFMpegVideoWriter> start_first_video_encoder(const std::string& selection);
// A run audits every frame it writes and writes the production audit report; with
// `run_audit` the frames are checked into that audit instead and the caller, which shares
// it over several selections, writes the report.
std::vector<std::filesystem::path> create_selected_videos(const std::string& selection,
                                                          const ProgressCallback& progress = {},
                                                          const VideoLogCallback& log = {},
                                                          VideoFrameAudit* run_audit = nullptr);
// The same over given records (tests, benchmarks); `records` must hold every label key
// the selection needs.
std::vector<std::filesystem::path> create_selected_videos_for(const std::vector<VideoRecord>& records,
                                                              const std::string& selection,
                                                              const ProgressCallback& progress = {},
                                                              const VideoLogCallback& log = {},
                                                              const VideoRunTiming& timing = {},
                                                              VideoFrameAudit* run_audit = nullptr,
                                                              std::unique_ptr<FFMpegVideoWriter> first_encoder = {});
void create_all_videos(const ProgressCallback& progress = {}, const VideoLogCallback& log = {});

// Command line: runs a selection, its progress going to `print` (the command line's
// printer of `out`), prints its log lines and then one "Video-Datei: " line per written file.
void run_cli_video_selection(const std::string& selection, std::ostream& out, const ProgressCallback& print,
                             VideoFrameAudit* run_audit = nullptr);

}  // namespace corvane
