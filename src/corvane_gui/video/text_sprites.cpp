/*
 * Draws text onto video frames from cached images, so that glyph paths are built and stroked only
 * when a text is not yet in the cache. Fixed texts go through draw_text as one sprite each;
 * changing numbers go through draw_number_text, which joins cached pieces. Both find their images
 * in the calling thread's current cache: the one a TextSpriteScope has installed, or else one the
 * thread owns. No lock is taken, so two threads must not use the same cache at once.
 */
#include "internal/text_sprites.h"

#include <cmath>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>

namespace corvane::video_detail {

namespace {

// The rounded outline drawn around a text, `px` wide on each side.
QPainterPath outline_of(const QPainterPath& path, double px) {
    QPainterPathStroker stroker;
    // The stroke is centred on the glyph edge, so half of its width falls inside the glyph. For px
    // = 3 the pen is 6 wide and 3 pixels show outside.
    stroker.setWidth(2.0 * px);
    stroker.setJoinStyle(Qt::RoundJoin);
    stroker.setCapStyle(Qt::RoundCap);
    return stroker.createStroke(path);
}

// One text drawn once into a small premultiplied image, placed at whole pixels relative
// to its anchor point: labels, titles and notes repeat on every frame of a video.
struct Sprite {
    QImage image;
    int dx = 0, dy = 0;
};

struct Piece;
// Limit for each of the two maps on its own. A full map is emptied as a whole; there is no
// eviction by age.
constexpr size_t MAX_SPRITES = 6000;

}  // namespace

struct TextSpriteCache::Maps {
    std::unordered_map<std::string, std::shared_ptr<const Sprite>> sprites;
    std::unordered_map<std::string, std::shared_ptr<const Piece>> pieces;
};

TextSpriteCache::TextSpriteCache() : maps(std::make_unique<Maps>()) {}
// Defined here because unique_ptr needs the complete Maps to delete it. Piece is still incomplete
// at this point, which shared_ptr allows.
TextSpriteCache::~TextSpriteCache() = default;

namespace {

thread_local TextSpriteCache* current_cache = nullptr;

// The reference belongs to the installed cache or to this thread, so it must not be handed to
// another thread or kept beyond the scope.
TextSpriteCache::Maps& cache() {
    if (current_cache) return *current_cache->maps;
    thread_local TextSpriteCache own;
    return *own.maps;
}

std::shared_ptr<const Sprite> make_sprite(const std::string& text, const TextStyle& style, Anchor anchor) {
    const QFontMetricsF metrics(*style.font);
    const QString qtext = QString::fromUtf8(text.data(), static_cast<int>(text.size()));
    const double advance = metrics.horizontalAdvance(qtext);
    // The path is placed so that the anchor is the origin. With advance 80 and ascent 20,
    // left_ascender starts the baseline at (0, 20) and right_baseline at (-80, 0).
    const double ox = anchor == Anchor::left_ascender ? 0.0 : -advance;
    const double oy = anchor == Anchor::right_baseline ? 0.0 : metrics.ascent();
    QPainterPath path;
    path.addText(ox, oy, *style.font, qtext);
    const QPainterPath outline = style.outline_px > 0 ? outline_of(path, style.outline_px) : QPainterPath();
    QRectF bounds = path.boundingRect();
    if (style.outline_px > 0) bounds = bounds.united(outline.boundingRect());
    auto sprite = std::make_shared<Sprite>();
    // A text without ink, such as blanks, gives a sprite with a null image. It is cached like the
    // others, and draw_text draws nothing for it.
    if (bounds.isEmpty()) return sprite;
    // Rounding outwards plus a margin keeps antialiased edges from being cut off. Bounds from 0.4
    // to 10.2 give dx = -1 and w = 11 + 1 + 2 = 14, which covers columns -1 to 12.
    sprite->dx = static_cast<int>(std::floor(bounds.left())) - 1;
    sprite->dy = static_cast<int>(std::floor(bounds.top())) - 1;
    const int w = static_cast<int>(std::ceil(bounds.right())) - sprite->dx + 2;
    const int h = static_cast<int>(std::ceil(bounds.bottom())) - sprite->dy + 2;
    sprite->image = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
    sprite->image.fill(Qt::transparent);
    QPainter p(&sprite->image);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.translate(-sprite->dx, -sprite->dy);
    p.setPen(Qt::NoPen);
    if (style.outline_px > 0) {
        p.setBrush(QColor::fromRgba(style.outline));
        // The outline has to come first: the fill then covers the half of the stroke that lies
        // inside the glyphs.
        p.drawPath(outline);
    }
    p.setBrush(QColor::fromRgba(style.fill));
    p.drawPath(path);
    return sprite;
}

std::shared_ptr<const Sprite> sprite_for(const std::string& text, const TextStyle& style, Anchor anchor) {
    // The key must hold everything that changes the picture. A style property that affects drawing
    // but is left out here would make different looks share one image.
    std::string key = style.font->key().toStdString();
    key += '\x1f' + std::to_string(style.font->stretch()) + '\x1f';
    key += std::to_string(style.fill) + ':' + std::to_string(style.outline) + ':' + std::to_string(style.outline_px) +
           ':' + std::to_string(static_cast<int>(anchor));
    key += '\x1f';
    key += text;
    auto& sprites = cache().sprites;
    if (auto it = sprites.find(key); it != sprites.end()) return it->second;
    auto sprite = make_sprite(text, style, anchor);
    // Checked before inserting, so the map never exceeds the limit: the 6001st distinct sprite
    // empties it and becomes its only entry. Sprites still in use survive through their
    // shared_ptr.
    if (sprites.size() >= MAX_SPRITES) sprites.clear();
    sprites.emplace(std::move(key), sprite);
    return sprite;
}

}  // namespace

QRect draw_text(QPainter& p, int x, int y, const std::string& text, const TextStyle& style, Anchor anchor) {
    if (text.empty()) return {};
    auto sprite = sprite_for(text, style, anchor);
    if (sprite->image.isNull()) return {};
    p.drawImage(x + sprite->dx, y + sprite->dy, sprite->image);
    // The area of the whole image, transparent margin included, so it is slightly larger than the
    // visible text.
    return QRect(x + sprite->dx, y + sprite->dy, sprite->image.width(), sprite->image.height());
}

namespace {

// Numbers change from frame to frame (values, the footer): such a text is drawn from
// cached pieces, each digit and each run of other characters on its own, outlines of all
// pieces first and then their fills, so that no piece's outline covers its neighbour.
struct Piece {
    // Both images share size and offset. The outline is null when the style has none, and both are
    // null for a piece without ink.
    QImage outline, fill;
    int dx = 0, dy = 0;
    double advance = 0;
};

// Caches like sprite_for, but always with the left ascender as origin and with outline and fill in
// separate images, which lets draw_number_text paint them in two passes.
std::shared_ptr<const Piece> piece_for(const std::string& text, const TextStyle& style) {
    std::string key = style.font->key().toStdString();
    key += '\x1f' + std::to_string(style.font->stretch()) + ':' + std::to_string(style.fill) + ':' +
           std::to_string(style.outline) + ':' + std::to_string(style.outline_px) + '\x1f' + text;
    auto& pieces = cache().pieces;
    if (auto it = pieces.find(key); it != pieces.end()) return it->second;
    auto piece = std::make_shared<Piece>();
    const QFontMetricsF metrics(*style.font);
    const QString qtext = QString::fromUtf8(text.data(), static_cast<int>(text.size()));
    // Set before the test for ink, so that a run of blanks still moves the pen.
    piece->advance = metrics.horizontalAdvance(qtext);
    QPainterPath path;
    path.addText(0, metrics.ascent(), *style.font, qtext);
    QPainterPath outline;
    QRectF bounds = path.boundingRect();
    if (style.outline_px > 0) {
        outline = outline_of(path, style.outline_px);
        bounds = bounds.united(outline.boundingRect());
    }
    if (!bounds.isEmpty()) {
        piece->dx = static_cast<int>(std::floor(bounds.left())) - 1;
        piece->dy = static_cast<int>(std::floor(bounds.top())) - 1;
        const int w = static_cast<int>(std::ceil(bounds.right())) - piece->dx + 2;
        const int h = static_cast<int>(std::ceil(bounds.bottom())) - piece->dy + 2;
        auto paint = [&](QImage& img, const QPainterPath& shape, QRgb colour) {
            img = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
            img.fill(Qt::transparent);
            QPainter p(&img);
            p.setRenderHint(QPainter::Antialiasing, true);
            p.translate(-piece->dx, -piece->dy);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromRgba(colour));
            p.drawPath(shape);
        };
        if (style.outline_px > 0) paint(piece->outline, outline, style.outline);
        paint(piece->fill, path, style.fill);
    }
    if (pieces.size() >= MAX_SPRITES) pieces.clear();
    pieces.emplace(std::move(key), piece);
    return piece;
}

}  // namespace

QRect draw_number_text(QPainter& p, int x, int y, const std::string& text, const TextStyle& style) {
    if (text.empty()) return {};
    // Holds the pieces by shared_ptr because a later piece_for call for the same text may empty
    // the map.
    std::vector<std::pair<std::shared_ptr<const Piece>, int>> parts;
    double pen = x;
    size_t i = 0;
    // "Year: 2024" becomes "Year: ", "2", "0", "2", "4". Bytes of multi-byte UTF-8 characters are
    // never in the range of the digits, so no character is cut apart.
    while (i < text.size()) {
        size_t j = i + 1;
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (!digit)
            while (j < text.size() && !(text[j] >= '0' && text[j] <= '9')) ++j;
        auto piece = piece_for(text.substr(i, j - i), style);
        // Only the drawing position is rounded while the pen keeps its fraction, so errors do not
        // add up. From x = 0 with an advance of 13.4 the pieces start at 0, 13, 27 and 40.
        parts.emplace_back(piece, static_cast<int>(std::lround(pen)));
        pen += piece->advance;
        i = j;
    }
    for (const auto& [piece, px] : parts)
        if (!piece->outline.isNull()) p.drawImage(px + piece->dx, y + piece->dy, piece->outline);
    QRect drawn;
    for (const auto& [piece, px] : parts) {
        if (!piece->fill.isNull()) p.drawImage(px + piece->dx, y + piece->dy, piece->fill);
        // A piece without ink contributes an empty rectangle, which united() ignores.
        const QImage& img = piece->outline.isNull() ? piece->fill : piece->outline;
        drawn = drawn.united(QRect(px + piece->dx, y + piece->dy, img.width(), img.height()));
    }
    return drawn;
}

// The advance width, without any outline, so the drawn image can be wider than this.
double text_width(const QFont& font, const std::string& text) {
    return QFontMetricsF(font).horizontalAdvance(QString::fromStdString(text));
}


// Right-aligned two-line block with its top-left corner at (x, y).
void draw_two_line_block(QPainter& p, int x, int y, const std::string& first, const std::string& second,
                         const TextStyle& style) {
    const QFontMetricsF m(*style.font);
    const double w1 = text_width(*style.font, first), w2 = text_width(*style.font, second);
    const double width = std::max(w1, w2);
    // Line height rounded to whole pixels plus a gap of 4: ascent 18.6 and descent 4.7 give 23 + 4
    // = 27.
    const int step = static_cast<int>(std::lround(m.ascent() + m.descent())) + 4;
    // The shorter line moves right by the difference in width: with widths 100 and 60 the first
    // starts at x and the second at x + 40.
    draw_text(p, x + static_cast<int>(width - w1), y, first, style);
    draw_text(p, x + static_cast<int>(width - w2), y + step, second, style);
}

// Scopes nest by remembering the cache they replace. They must end in reverse order on the thread
// that made them, and the cache must outlive its scope.
TextSpriteScope::TextSpriteScope(TextSpriteCache& cache) : previous_(current_cache) { current_cache = &cache; }
TextSpriteScope::~TextSpriteScope() { current_cache = previous_; }

// Empties only the cache current on the calling thread; caches of other threads keep their images.
void clear_text_sprites() {
    cache().sprites.clear();
    cache().pieces.clear();
}

}  // namespace corvane::video_detail
