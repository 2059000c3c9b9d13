// Internal to the video library: the texts of a frame, each drawn once into a cached
// sprite and placed from there, with an optional round outline.
#pragma once

#include <memory>
#include <string>

#include <QColor>
#include <QFont>
#include <QRect>

class QPainter;

namespace corvane::video_detail {

// The dark outline of the frame texts.
inline constexpr QRgb OUTLINE = 0xff06101fu;

enum class Anchor { left_ascender, right_ascender, right_baseline };

struct TextStyle {
    const QFont* font;
    QRgb fill;
    QRgb outline;
    int outline_px;  // 0: none
};

// Returns the rectangle drawn on.
QRect draw_text(QPainter& p, int x, int y, const std::string& text, const TextStyle& style,
                Anchor anchor = Anchor::left_ascender);
// A text that changes from frame to frame (values, the footer), drawn from cached
// pieces: each digit and each run of other characters. Returns the rectangle drawn on.
QRect draw_number_text(QPainter& p, int x, int y, const std::string& text, const TextStyle& style);
double text_width(const QFont& font, const std::string& text);
// Right-aligned two-line block with its top-left corner at (x, y).
void draw_two_line_block(QPainter& p, int x, int y, const std::string& first, const std::string& second,
                         const TextStyle& style);
// The sprites and pieces drawn so far. Every drawing worker has its own, which goes with
// it; text drawn outside a TextSpriteScope uses one of its thread.
class TextSpriteCache {
public:
    TextSpriteCache();
    ~TextSpriteCache();
    TextSpriteCache(const TextSpriteCache&) = delete;
    TextSpriteCache& operator=(const TextSpriteCache&) = delete;
    struct Maps;
    std::unique_ptr<Maps> maps;
};

// Makes `cache` the one this thread's text drawing uses, for the scope's lifetime.
class TextSpriteScope {
public:
    explicit TextSpriteScope(TextSpriteCache& cache);
    ~TextSpriteScope();
    TextSpriteScope(const TextSpriteScope&) = delete;
    TextSpriteScope& operator=(const TextSpriteScope&) = delete;

private:
    TextSpriteCache* previous_;
};

// Forgets every sprite and piece this thread draws with (its fonts were made anew).
void clear_text_sprites();

}  // namespace corvane::video_detail
