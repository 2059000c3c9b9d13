/*
 * Draws the intro card of a video: title, description, maker lines and an optional stamp over the
 * space background, dimmed toward black by an alpha. render_intro_frame paints the card at full
 * strength and leaves the dimming to fade_intro_frame. The fade needs only a finished picture, so
 * one full card can be faded to many alphas without drawing its text again.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>

#include <QPainter>

#include "corvane_core/app_info.h"
#include "corvane_core/settings.h"
#include "corvane_gui/video/backdrop.h"
#include "corvane_gui/video/frames.h"
#include "internal/frame_fonts.h"
#include "internal/text_sprites.h"

namespace corvane {

using namespace video_detail;

QImage render_intro_frame(const std::string& title, const std::string& description, double alpha,
                          const std::optional<std::string>& generated_at) {
    ensure_video_gui();
    const FrameFonts& fonts = frame_fonts();
    QImage frame = render_space_background(VIDEO_WIDTH, VIDEO_HEIGHT, 0.0);
    const double a = std::clamp(alpha, 0.0, 1.0);
    if (a <= 0.0) {
        frame.fill(Qt::black);
        return frame;
    }
    {
        // The block ends the painter before the frame is read for the fade or returned.
        QPainter p(&frame);
        const DeploymentSettings& settings = deployment();
        draw_text(p, 92, 170, title, {&fonts.intro_title.font, 0xfff5f8ffu, OUTLINE, 2});
        int y = 285;
        size_t start = 0;
        // With <=, an empty description or the empty piece after a final newline still passes
        // through once. When no newline is left, end becomes size() and start size() + 1, which
        // ends the loop.
        while (start <= description.size()) {
            size_t end = description.find('\n', start);
            if (end == std::string::npos) end = description.size();
            draw_text(p, 92, y, description.substr(start, end - start), {&fonts.intro_text.font, 0xffe3ecffu, OUTLINE, 1});
            y += 54;
            start = end + 1;
        }
        draw_text(p, 92, 950, std::string(APP_NAME_EN) + " " + settings.copyright,
                  {&fonts.intro_small.font, 0xfff5f8ffu, 0, 0});
        draw_text(p, 92, 986, settings.website, {&fonts.intro_small.font, 0xfff5f8ffu, 0, 0});
        if (generated_at && !generated_at->empty())
            draw_text(p, 1828, 986, *generated_at, {&fonts.intro_small.font, 0xffcbd7f0u, OUTLINE, 1},
                      Anchor::right_baseline);
    }
    return a < 1.0 ? fade_intro_frame(frame, a) : frame;
}

QImage fade_intro_frame(const QImage& full, double alpha) {
    const double a = std::clamp(alpha, 0.0, 1.0);
    if (a >= 1.0) return full;
    // frame x a + black x (1 - a), per channel; RGB32 keeps its fourth byte.
    const int f = static_cast<int>(std::lround(a * 256));
    // Any format but RGB888 is handled as four bytes per pixel, so the picture must have 24 or 32
    // bits per pixel.
    const int channels = full.format() == QImage::Format_RGB888 ? 3 : 4;
    QImage frame(full.size(), full.format());
    const int bytes = full.width() * channels;
    for (int y = 0; y < full.height(); ++y) {
        const auto* src = reinterpret_cast<const std::uint8_t*>(full.constScanLine(y));
        auto* dst = reinterpret_cast<std::uint8_t*>(frame.scanLine(y));
        if (channels == 3) {
            // f runs from 0 to 256, where 256 stands for 1: at alpha 0.5 it is 128, and 200
            // becomes 200 * 128 >> 8 = 100.
            for (int x = 0; x < bytes; ++x) dst[x] = static_cast<std::uint8_t>(src[x] * f >> 8);
        } else {
            for (int x = 0; x < bytes; x += 4) {
                dst[x] = static_cast<std::uint8_t>(src[x] * f >> 8);
                dst[x + 1] = static_cast<std::uint8_t>(src[x + 1] * f >> 8);
                dst[x + 2] = static_cast<std::uint8_t>(src[x + 2] * f >> 8);
                dst[x + 3] = src[x + 3];
            }
        }
    }
    return frame;
}

}  // namespace corvane
