// Chart and intro frames (1920 x 1080) over the space backdrop: outlined text,
// bevelled bars, stable label colours; the chart frames drawn incrementally. QtGui only;
// a command-line run gets an offscreen QGuiApplication through ensure_video_gui().
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <QColor>
#include <QImage>

#include "corvane_gui/video/pixel_convert.h"
#include "corvane_gui/video/video_fonts.h"
#include "corvane_gui/video/video_model.h"
#include "corvane_gui/video/video_records.h"

class QPainter;

namespace corvane {

inline constexpr int VIDEO_WIDTH = 1920;
inline constexpr int VIDEO_HEIGHT = 1080;

// Label -> colour, one per video (and per check-frame set and gallery card).
using VideoColorCache = std::unordered_map<VideoLabel, QColor>;
using VideoLabelDetails = std::map<std::string, std::string>;

QColor stable_color(std::string_view label);
QColor tint(const QColor& colour, double factor);
void draw_bar_3d(QPainter& painter, int x0, int y0, int x1, int y1, const QColor& colour);
std::string truncate_label(std::string_view label, int length);
std::string format_video_count_value(double value);
std::string video_sort_note_for_title(std::string_view title);

struct ChartFrameInput {
    std::string title;
    const VideoCounts* counts = nullptr;
    std::string footer;
    int label_length = 10;
    VideoColorCache* colors = nullptr;         // a fresh one when null
    const VideoCounts* previous = nullptr;     // widens the value scale only
    double rotation = 0.0;
    std::optional<std::string> generated_at;   // "Generated at ..."
    const FrameItems* items = nullptr;         // none: the exact items of the counts
    const VideoLabelDetails* details = nullptr;
    // > 0: the value the bars are scaled to (chart_value_scale), so that the frame can be
    // drawn without its counts; the counts and the previous counts are then not read.
    double value_scale = 0.0;
};

// The value a full-length bar stands for: the largest of the counts, the items and the
// previous counts; 1 when all are zero.
double chart_value_scale(const VideoCounts* counts, const FrameItems& items, const VideoCounts* previous);

// One drawing worker's frame state: the static frame and the last frame it drew, so that
// a frame redraws only what changed. What a frame shows depends only on its input, never
// on the frames the drawer drew before. One thread at a time.
class ChartFrameDrawer {
public:
    ChartFrameDrawer();
    ~ChartFrameDrawer();
    ChartFrameDrawer(const ChartFrameDrawer&) = delete;
    ChartFrameDrawer& operator=(const ChartFrameDrawer&) = delete;
    // The frame as RGB888, valid until the drawer's next call.
    const QImage& draw(const ChartFrameInput& input);
    // The next frame is drawn in full.
    void reset();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// What the first chart frame of a run needs made once besides the backdrop (the Earth's
// layers, the fonts), made beforehand, e.g. while the records are read.
void prepare_video_drawing();

// The frame as an RGB888 image (R, G, B bytes: the encoder's raw format and what PNG
// files are written from).
QImage render_video_histogram(const ChartFrameInput& input);
// The same without a copy: the calling thread's frame buffer, valid until its next call.
// Consecutive frames redraw only what changed (the result equals a full redraw).
const QImage& render_video_frame(const ChartFrameInput& input);
// Tests: the next frame is drawn in full.
void reset_video_frame_renderer();

QImage render_intro_frame(const std::string& title, const std::string& description, double alpha,
                          const std::optional<std::string>& generated_at = std::nullopt);
// The intro frame at `alpha` from the fully visible one (alpha 1), without drawing it
// again: each channel x alpha, as render_intro_frame fades. RGB888 or RGB32 in, same out.
QImage fade_intro_frame(const QImage& full, double alpha);

}  // namespace corvane
