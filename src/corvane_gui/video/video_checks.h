// Check frames, the data check and the command-line video option: PNG
// check frames at 60 points of each numbering video and at every year of each year
// video, and the frame audit over the same points, without encoding anything.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include <QImage>

#include "corvane_core/common.h"
#include "corvane_gui/video/video_records.h"

namespace corvane {

inline constexpr int KEYFRAME_POINTS = 60;

// "keyframes" in the video directory.
std::filesystem::path keyframe_dir();

// One check point of a video definition.
struct VideoCheckPoint {
    int number = 0;          // 1 .. 60 (numbering) or the 1-based position of the year
    std::string footer;      // "Last number: N" or "Year: Y"
    std::string file_name;   // "frame_001_number_N.png" or "year_Y.png"
    const VideoCounts* counts = nullptr;
};

// The distinct all-digit years of the records, ascending.
std::vector<std::string> video_years(const std::vector<VideoRecord>& records);

// Walks the check points of one video definition over records sorted by number.
void for_each_check_point(const std::vector<VideoRecord>& records, const VideoSpec& spec,
                          const std::function<void(const VideoCheckPoint&)>& visit);

// Writes a PNG atomically (temporary file, then rename); throws corvane::Error naming
// the file when it cannot be written. No half-written file stays under the name.
void save_png_atomic(const QImage& image, const std::filesystem::path& path);

// Progress step keyframes (subject: the video key). Returns the keyframes folder.
std::filesystem::path create_video_keyframes(const ProgressCallback& progress = {});
// The same over given records (tests, benchmarks).
std::filesystem::path create_video_keyframes_for(const std::vector<VideoRecord>& records,
                                                 const ProgressCallback& progress = {});

// Progress step video_data_check (subject: the video key). The audit report, or none
// when no stall was found.
std::optional<std::filesystem::path> create_video_data_check_report(const ProgressCallback& progress = {});
std::optional<std::filesystem::path> create_video_data_check_report_for(const std::vector<VideoRecord>& records,
                                                                        const ProgressCallback& progress = {});

// Command line: running the values of --video (cli_video_choices) after the reports,
// their progress going to `print` (the command line's printer of `out`).
void run_cli_videos(const std::vector<std::string>& what, std::ostream& out, const ProgressCallback& print);

}  // namespace corvane
