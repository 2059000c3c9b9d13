// A video frame from loose arguments, for tests that vary one of them; the program
// itself fills a ChartFrameInput.
#pragma once

#include <optional>
#include <string>

#include <QImage>

#include "corvane_gui/video/frames.h"

namespace corvane::testsupport {

inline QImage render_frame(const std::string& title, const VideoCounts& counts, const std::string& footer,
                           int label_length, VideoColorCache& colors, const VideoCounts* previous = nullptr,
                           double rotation = 0.0, const std::optional<std::string>& generated_at = std::nullopt,
                           const FrameItems* items = nullptr, const VideoLabelDetails* details = nullptr) {
    ChartFrameInput in;
    in.title = title;
    in.counts = &counts;
    in.footer = footer;
    in.label_length = label_length;
    in.colors = &colors;
    in.previous = previous;
    in.rotation = rotation;
    in.generated_at = generated_at;
    in.items = items;
    in.details = details;
    return render_video_histogram(in);
}

}  // namespace corvane::testsupport
