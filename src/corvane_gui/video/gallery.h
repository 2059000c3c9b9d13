// The gallery page of the production videos and its previews: duration probe,
// black-frame test, sample times and the five-frame preview GIF.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <QImage>

#include "corvane_core/common.h"
#include "corvane_gui/video/production.h"
#include "corvane_gui/video/video_records.h"

namespace corvane {

// ffprobe's duration of the file in seconds; 0.0 on any failure.
double ffprobe_duration_seconds(const std::filesystem::path& path);
// Mean grey below 5 and no pixel of the 32 x 18 reduction at 18 or above; an
// unreadable image is not black.
bool preview_frame_is_black(const std::filesystem::path& image);
// Times to try for sample `index` of `count` at time t of a video of `duration` seconds.
std::vector<double> preview_time_candidates(double t, double duration, int index, int count);
// The five-frame preview of the MP4 as an endless GIF, or none when none could be made.
std::optional<std::filesystem::path> create_video_preview_gif(const std::filesystem::path& mp4,
                                                              const std::filesystem::path& gif);
// Writes an animated GIF: a palette of its own per frame, `delays_ms` per frame, endless
// loop; to a temporary file that is renamed into place. Throws corvane::Error.
void write_animated_gif(const std::vector<QImage>& frames, const std::vector<int>& delays_ms,
                        const std::filesystem::path& gif);

std::string video_gallery_explanation(const VideoSpec& spec);

// "video_gallery.html" in the video directory, with a card per key.
std::filesystem::path create_video_gallery(const std::vector<VideoRecord>& records,
                                           const std::vector<std::string>& keys,
                                           const ProgressCallback& progress = {}, const VideoLogCallback& log = {});

}  // namespace corvane
