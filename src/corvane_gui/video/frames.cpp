#include "corvane_gui/video/frames.h"

#include <malloc.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <QFontMetricsF>
#include <QPainter>
#include <QPolygonF>

#include "corvane_core/app_info.h"
#include "corvane_core/digest.h"
#include "corvane_core/settings.h"
#include "corvane_core/text.h"
#include "corvane_gui/video/backdrop.h"
#include "internal/frame_fonts.h"
#include "internal/text_sprites.h"

namespace corvane {

using namespace video_detail;

// ---- colours and labels -----------------------------------------------------------------------

QColor stable_color(std::string_view label) {
    const std::string digest = sha256_hex(label);
    const double n = static_cast<double>(std::strtoul(digest.substr(0, 6).c_str(), nullptr, 16));
    double h = n / 16777215.0;
    if (h >= 1.0) h = 0.0;
    const double s = 0.62, v = 0.72;
    // The standard HSV -> RGB conversion.
    const int i = static_cast<int>(h * 6.0);
    const double f = h * 6.0 - i;
    const double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    double r = 0, g = 0, b = 0;
    switch (i % 6) {
    case 0: r = v, g = t, b = p; break;
    case 1: r = q, g = v, b = p; break;
    case 2: r = p, g = v, b = t; break;
    case 3: r = p, g = q, b = v; break;
    case 4: r = t, g = p, b = v; break;
    default: r = v, g = p, b = q; break;
    }
    return QColor(static_cast<int>(r * 255), static_cast<int>(g * 255), static_cast<int>(b * 255));
}

QColor tint(const QColor& colour, double factor) {
    auto f = [&](int c) { return std::clamp(static_cast<int>(c * factor), 0, 255); };
    return QColor(f(colour.red()), f(colour.green()), f(colour.blue()));
}

void draw_bar_3d(QPainter& painter, int x0, int y0, int x1, int y1, const QColor& colour) {
    if (x1 <= x0 || y1 <= y0) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    // Box with an outline, inclusive corners.
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint(colour, 0.72));
    painter.drawRect(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
    painter.setBrush(colour);
    if (x1 - x0 >= 2 && y1 - y0 >= 2) painter.drawRect(x0 + 1, y0 + 1, x1 - x0 - 1, y1 - y0 - 1);
    const int bevel = std::clamp((y1 - y0) / 5, 3, 12);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPolygonF top;
    top << QPointF(x0, y0) << QPointF(x1 + 1, y0) << QPointF(x1 + 1 - bevel, y0 + bevel)
        << QPointF(x0 + bevel, y0 + bevel);
    painter.setBrush(tint(colour, 1.25));
    painter.drawPolygon(top);
    QPolygonF right;
    right << QPointF(x1 + 1, y0) << QPointF(x1 + 1, y1 + 1) << QPointF(x1 + 1 - bevel, y1 + 1 - bevel)
          << QPointF(x1 + 1 - bevel, y0 + bevel);
    painter.setBrush(tint(colour, 0.68));
    painter.drawPolygon(right);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint(colour, 0.45));
    painter.drawRect(x0, y1 - 1, x1 - x0 + 1, 2);
    painter.restore();
}

std::string truncate_label(std::string_view label, int length) {
    const size_t len = static_cast<size_t>(std::max(0, length));
    std::string text = label.empty() ? std::string("Unknown") : std::string(label);
    size_t chars = count_code_points(text);
    if (chars > len) {
        const size_t keep = std::max<size_t>(1, len > 0 ? len - 1 : 0);
        text = text.substr(0, byte_offset_of_code_point(text, keep)) + ".";
        chars = keep + 1;
    }
    if (chars < len) text.append(len - chars, ' ');
    return text;
}

std::string format_video_count_value(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    const double r = std::nearbyint(value);  // halves to even
    return std::to_string(static_cast<long long>(r == 0.0 ? 0.0 : r));
}

std::string video_sort_note_for_title(std::string_view title) {
    const std::string t = casefold(title);
    if (t.find("logarithmic") != std::string::npos) return "Sorted by the logarithm of the numbers of asteroids.";
    if (t.find("(year)") != std::string::npos) return "Sorted by the years of the discovery.";
    if (t.find("(numbering") != std::string::npos) return "Sorted by the numbers of asteroids.";
    return "";
}

// ---- chart frame -----------------------------------------------------------------------------------

double chart_value_scale(const VideoCounts* counts, const FrameItems& items, const VideoCounts* previous) {
    double scale = 0.0;
    if (counts)
        for (const auto& e : counts->entries()) scale = std::max(scale, e.second);
    for (const auto& item : items) scale = std::max(scale, item.value);
    if (previous)
        for (const auto& e : previous->entries()) scale = std::max(scale, e.second);
    return scale <= 0.0 ? 1.0 : scale;
}

namespace {
// A rectangle drawn on; for a bar also its label and right end.
struct Drawn {
    QRect rect;
    VideoLabel bar = nullptr;
    int x1 = 0;
};
}  // namespace

// A video's frames differ from one another only in the Earth, the bars with their labels
// and values, and the footer. The drawer keeps the static frame (backdrop and the fixed
// texts), the last frame and its raw RGB copy, and on each frame restores only what the
// last frame drew over, draws the new parts and converts only the rectangles that
// changed. The result is the same image a full redraw gives.
struct ChartFrameDrawer::State {
    std::string static_key;
    // RGB32: backdrop without the Earth, title, maker's line, stamp, sorting note; shared
    // by the drawers of one video.
    std::shared_ptr<const QImage> fixed;
    QImage work;   // RGB32: the frame
    QImage out;    // RGB888: the frame as returned
    std::vector<Drawn> drawn;  // what the last frame drew over `fixed`
    TextSpriteCache sprites;   // the drawer's own, gone with it
};

namespace {

const QRect FRAME_RECT(0, 0, VIDEO_WIDTH, VIDEO_HEIGHT);
constexpr int EARTH_RADIUS = 138;

QRgb rgb(const QColor& c) { return c.rgba(); }

void copy_rect(QImage& dst, const QImage& src, const QRect& r) {
    const int bpp = src.depth() / 8;
    for (int y = r.top(); y <= r.bottom(); ++y)
        std::memcpy(dst.scanLine(y) + r.left() * bpp, src.constScanLine(y) + r.left() * bpp,
                    static_cast<size_t>(r.width() * bpp));
}

void draw_fixed_parts(QPainter& p, const ChartFrameInput& in, const FrameFonts& fonts) {
    const DeploymentSettings& settings = deployment();
    draw_text(p, 64, 42, in.title, {&fonts.title.font, 0xfff6f8ffu, OUTLINE, 2});
    draw_two_line_block(p, 1360, 46, std::string(APP_NAME) + " " + settings.copyright, settings.website,
                        {&fonts.maker.font, 0xfff6f8ffu, OUTLINE, 1});
    if (in.generated_at && !in.generated_at->empty())
        draw_text(p, 1856, 112, *in.generated_at, {&fonts.stamp.font, 0xffcbd7f0u, OUTLINE, 1},
                  Anchor::right_ascender);
    // Drawn after the bars in the order of the frame; no bar reaches down to it.
    const std::string note = video_sort_note_for_title(in.title);
    if (!note.empty()) {
        draw_text(p, 64, 968, "Sorting", {&fonts.sorting_head.font, 0xffdbe8ffu, OUTLINE, 1});
        draw_text(p, 494, 968, note, {&fonts.sorting.font, 0xffdbe8ffu, OUTLINE, 1});
    }
}

constexpr double LABEL_X = 76, AXIS_X = 560, SCALE_WIDTH = 1220, CHART_TOP = 142, CHART_HEIGHT = 720;
constexpr double ROW_HEIGHT = CHART_HEIGHT / 15.0;  // 48
constexpr double BAR_HEIGHT = ROW_HEIGHT - 4.8;     // 43.2

// The items of a frame and its value scale.
struct Layout {
    FrameItems exact;
    const FrameItems* items = nullptr;
    double scale = 1.0;
};

Layout layout_of(const ChartFrameInput& in) {
    static const VideoCounts no_counts;
    const VideoCounts& counts = in.counts && in.value_scale <= 0.0 ? *in.counts : no_counts;
    Layout l;
    l.items = in.items;
    if (!l.items) {
        l.exact = exact_video_histogram_items(counts);
        l.items = &l.exact;
    }
    l.scale = in.value_scale > 0.0 ? in.value_scale : chart_value_scale(&counts, *l.items, in.previous);
    return l;
}

// The bar box (x0, y0, x1, y1) of an item, or false when its row lies outside the chart.
bool bar_box(const FrameItem& item, double scale, int& x0, int& y0, int& x1, int& y1) {
    const double y = CHART_TOP + item.row * ROW_HEIGHT;
    if (y < CHART_TOP - ROW_HEIGHT || y > CHART_TOP + CHART_HEIGHT) return false;
    const int width = static_cast<int>(SCALE_WIDTH * item.value / scale);
    x0 = static_cast<int>(AXIS_X);
    y0 = static_cast<int>(y);
    x1 = x0 + width;
    y1 = static_cast<int>(y + BAR_HEIGHT);
    return true;
}

// The pixels a bar covers: the box and the column its right face reaches into.
QRect bar_rect(int x0, int y0, int x1, int y1) { return QRect(x0, y0, x1 - x0 + 2, y1 - y0 + 1); }

// Bars, labels, values and the footer; every rectangle drawn on goes to `drawn`.
void draw_moving_parts(QPainter& p, const ChartFrameInput& in, const Layout& layout, const FrameFonts& fonts,
                       std::vector<Drawn>& drawn) {
    VideoColorCache local_colors;
    VideoColorCache& colors = in.colors ? *in.colors : local_colors;

    // Labels padded to the video's label length must end before the bar axis: the
    // stand-in monospaced faces are wider than the original, so a long label length is
    // drawn in a horizontally condensed face of the same height.
    QFont label_font = fonts.label.font;
    {
        const double advance = QFontMetricsF(label_font).horizontalAdvance(QLatin1Char('M'));
        const double room = AXIS_X - LABEL_X - 14;
        const double needed = advance * std::max(1, in.label_length);
        if (needed > room) label_font.setStretch(std::max(50, static_cast<int>(100.0 * room / needed)));
    }

    auto note = [&](const QRect& r) {
        if (!r.isEmpty()) drawn.push_back({r});
    };
    for (const auto& item : *layout.items) {
        int x0, y0, x1, y1;
        if (!bar_box(item, layout.scale, x0, y0, x1, y1)) continue;
        auto cit = colors.find(item.label);
        if (cit == colors.end())
            cit = colors.emplace(item.label, stable_color(item.label->empty() ? "Unknown" : *item.label)).first;
        const QColor colour = cit->second;
        const double y = CHART_TOP + item.row * ROW_HEIGHT;
        const QRgb fill = rgb(colour);
        const VideoLabelDetails::const_iterator detail =
            in.details ? in.details->find(*item.label) : VideoLabelDetails::const_iterator();
        const bool has_detail = in.details && detail != in.details->end() && !detail->second.empty();
        if (has_detail) {
            note(draw_text(p, static_cast<int>(LABEL_X), static_cast<int>(y + 3), truncate_label(*item.label, 12),
                           {&fonts.code.font, fill, OUTLINE, 1}));
            note(draw_text(p, static_cast<int>(LABEL_X), static_cast<int>(y + BAR_HEIGHT * 0.56),
                           truncate_label(detail->second, 34), {&fonts.detail.font, fill, OUTLINE, 1}));
        } else {
            note(draw_text(p, static_cast<int>(LABEL_X), static_cast<int>(y + 7),
                           truncate_label(*item.label, in.label_length), {&label_font, fill, OUTLINE, 1}));
        }
        draw_bar_3d(p, x0, y0, x1, y1, colour);
        if (x1 > x0 && y1 > y0) drawn.push_back({bar_rect(x0, y0, x1, y1), item.label, x1});
        note(draw_number_text(p, x1 + 14, static_cast<int>(y + 8), format_video_count_value(item.value),
                              {&fonts.value.font, fill, OUTLINE, 1}));
    }
    note(draw_number_text(p, 1400, 994, in.footer, {&fonts.footer.font, 0xff0b2f66u, 0xffeef4ffu, 2}));
}

}  // namespace

namespace {

// The fixed part of the video being drawn, made by the first of its drawers and shared by
// the others while any of them holds it. The drawers that start together wait for the
// first one's instead of each making the same.
std::mutex fixed_mutex;
std::string fixed_key;
std::weak_ptr<const QImage> fixed_frame;

std::shared_ptr<const QImage> shared_fixed_frame(const std::string& key,
                                                 const std::function<std::shared_ptr<const QImage>()>& make) {
    std::lock_guard lock(fixed_mutex);
    if (key == fixed_key)
        if (std::shared_ptr<const QImage> frame = fixed_frame.lock()) return frame;
    std::shared_ptr<const QImage> frame = make();
    fixed_key = key;
    fixed_frame = frame;
    return frame;
}

}  // namespace

ChartFrameDrawer::ChartFrameDrawer() : state_(std::make_unique<State>()) {
#ifdef __GLIBC__
    // Frames and their layers are megabytes each and are drawn on several threads. With
    // glibc's adaptive threshold every thread's arena keeps its largest images once they
    // are freed, so the memory grew with the threads that ever drew; a fixed threshold
    // maps such blocks on their own and gives them back when they are freed.
    static std::once_flag once;
    std::call_once(once, [] { ::mallopt(M_MMAP_THRESHOLD, 1 << 20); });
#endif
}
ChartFrameDrawer::~ChartFrameDrawer() = default;
void ChartFrameDrawer::reset() { state_ = std::make_unique<State>(); }

const QImage& ChartFrameDrawer::draw(const ChartFrameInput& in) {
    ensure_video_gui();
    const FrameFonts& fonts = frame_fonts();
    State& r = *state_;
    const TextSpriteScope sprites(r.sprites);
    const QImage& base = space_background_base(VIDEO_WIDTH, VIDEO_HEIGHT);
    const DeploymentSettings& settings = deployment();
    std::string key = in.title;
    for (const std::string* part : {&settings.copyright, &settings.website})
        key += '\x1f' + *part;
    key += '\x1f' + (in.generated_at ? *in.generated_at : std::string("\x01"));
    // The font files, not the font objects: every thread has fonts of its own, and a
    // drawer may draw on another thread than before.
    key += '\x1f' + std::to_string(backdrop_generation()) + ':' + fonts.title.file + ':' + fonts.label.file + ':' +
           std::to_string(fonts.title.builtin);

    const bool full = key != r.static_key || r.work.isNull();
    const Layout layout = layout_of(in);
    if (full) {
        r.fixed = shared_fixed_frame(key, [&] {
            auto fixed = std::make_shared<QImage>(base.copy());
            {
                QPainter p(fixed.get());
                draw_fixed_parts(p, in, fonts);
            }
            return std::shared_ptr<const QImage>(std::move(fixed));
        });
        r.work = r.fixed->copy();
        r.drawn.clear();
        r.static_key = key;
    } else {
        // Bars of this frame, to skip restoring what an opaque new bar covers anyway.
        std::vector<std::array<int, 4>> boxes;
        for (const auto& item : *layout.items) {
            int x0, y0, x1, y1;
            if (bar_box(item, layout.scale, x0, y0, x1, y1) && x1 > x0 && y1 > y0) boxes.push_back({x0, y0, x1, y1});
        }
        for (const Drawn& d : r.drawn) {
            if (d.bar) {
                const QRect& o = d.rect;
                const bool covered = std::any_of(boxes.begin(), boxes.end(), [&](const std::array<int, 4>& b) {
                    return b[0] == o.left() && b[1] == o.top() && b[3] == o.bottom() && b[2] >= o.right();
                });
                if (covered) continue;
            }
            copy_rect(r.work, *r.fixed, d.rect);
        }
    }

    std::vector<Drawn> drawn;
    {
        const QImage earth = render_earth(EARTH_RADIUS, in.rotation);
        const QPoint at(static_cast<int>(0.64 * VIDEO_WIDTH), static_cast<int>(0.19 * VIDEO_HEIGHT) + 276);
        QPainter p(&r.work);
        p.drawImage(at, earth);
        drawn.push_back({QRect(at, earth.size())});
        p.setRenderHint(QPainter::Antialiasing, false);
        draw_moving_parts(p, in, layout, fonts, drawn);
    }
    for (Drawn& d : drawn) d.rect = d.rect.intersected(FRAME_RECT);

    if (full || r.out.size() != r.work.size() || r.out.format() != QImage::Format_RGB888) {
        r.out = QImage();  // not shared with an earlier result
        frame_to_rgb888(r.work, r.out);
    } else {
        // This frame's rectangles; a bar that was drawn in the same place with the same
        // label only from its old right end on (its bevel included), since what lies to
        // the left of that is unchanged.
        std::vector<std::pair<QRect, bool>> converted;  // rectangle, whole
        std::vector<char> old_done(r.drawn.size(), 0);
        for (const Drawn& d : drawn) {
            QRect rect = d.rect;
            bool whole = true;
            if (d.bar) {
                for (size_t k = 0; k < r.drawn.size(); ++k) {
                    const Drawn& o = r.drawn[k];
                    if (o.bar == d.bar && o.rect.left() == rect.left() && o.rect.top() == rect.top() &&
                        o.rect.bottom() == rect.bottom() && o.x1 <= d.x1) {
                        rect.setLeft(std::max(rect.left(), o.x1 - 14));
                        whole = false;
                        old_done[k] = 1;  // unchanged left of the new rectangle, which holds the rest
                        break;
                    }
                }
            }
            rgb32_rect_to_rgb888(r.work, r.out, rect);
            converted.emplace_back(d.rect, whole);
        }
        // What the last frame drew, unless a rectangle converted whole holds it.
        for (size_t k = 0; k < r.drawn.size(); ++k) {
            const Drawn& o = r.drawn[k];
            if (old_done[k]) continue;
            const bool inside = std::any_of(converted.begin(), converted.end(), [&](const auto& c) {
                return c.second && c.first.contains(o.rect);
            });
            if (!inside) rgb32_rect_to_rgb888(r.work, r.out, o.rect);
        }
    }
    r.drawn = std::move(drawn);
    return r.out;
}

namespace {
// The drawer of the callers that draw one frame after the other on their thread.
ChartFrameDrawer& thread_drawer() {
    thread_local ChartFrameDrawer drawer;
    return drawer;
}
}  // namespace

void prepare_video_drawing() {
    ensure_video_gui();
    render_earth(EARTH_RADIUS, 0.0);
    frame_fonts();
}

const QImage& render_video_frame(const ChartFrameInput& input) { return thread_drawer().draw(input); }

void reset_video_frame_renderer() { thread_drawer().reset(); }

QImage render_video_histogram(const ChartFrameInput& input) { return render_video_frame(input); }

}  // namespace corvane
