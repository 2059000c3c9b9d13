// Internal to the video library: the fonts of the chart and intro frames.
#pragma once

#include "corvane_gui/video/video_fonts.h"

namespace corvane::video_detail {

// The fonts of a frame, looked up once per thread (and again after the font files were
// switched on or off, which also drops the thread's text sprites drawn with the old
// ones). Each thread has fonts of its own: a QFont caches its glyph engine for the
// thread that used it last, so one font shared by drawing threads would be a race.
struct FrameFonts {
    VideoFont title, maker, stamp, label, code, detail, value, sorting_head, sorting, footer;
    VideoFont intro_title, intro_text, intro_small;
};
const FrameFonts& frame_fonts();

}  // namespace corvane::video_detail
