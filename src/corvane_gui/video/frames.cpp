#include "corvane_gui/video/frames.h"

#include <fontconfig/fontconfig.h>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <vector>

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPolygon>

#include "corvane_core/app_info.h"
#include "corvane_core/digest.h"
#include "corvane_core/settings.h"
#include "corvane_core/text.h"
#include "corvane_gui/video/backdrop.h"

namespace corvane {

namespace fs = std::filesystem;

// ---- application -----------------------------------------------------------------------------

void ensure_video_gui() {
    if (QCoreApplication::instance()) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        // The offscreen platform asks for a runtime folder and warns when there is none.
        std::error_code ec;
        const fs::path runtime = fs::temp_directory_path(ec) / ("runtime-corvane-" + std::to_string(::getuid()));
        fs::create_directories(runtime, ec);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace, ec);
        if (!ec) qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime.string()));
    }
    static int argc = 1;
    static char name[] = "corvane";
    static char* argv[] = {name, nullptr};
    // Lives until the process ends (fonts and images need it to the last frame).
    new QGuiApplication(argc, argv);
}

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

// ---- fonts --------------------------------------------------------------------------------------

namespace {

std::atomic<bool> font_files_enabled{true};
std::mutex font_mutex;

// Lower-case file name -> path, over the system's font folders (walked once).
const std::unordered_map<std::string, fs::path>& font_file_index() {
    static const auto* index = [] {
        auto* out = new std::unordered_map<std::string, fs::path>();
        std::vector<fs::path> dirs{"/usr/share/fonts", "/usr/local/share/fonts"};
        if (const char* home = std::getenv("HOME")) {
            dirs.emplace_back(fs::path(home) / ".fonts");
            dirs.emplace_back(fs::path(home) / ".local/share/fonts");
        }
        if (const char* windir = std::getenv("WINDIR")) dirs.emplace_back(fs::path(windir) / "Fonts");
        dirs.emplace_back("C:/Windows/Fonts");
        for (const auto& dir : dirs) {
            std::error_code ec;
            if (!fs::is_directory(dir, ec)) continue;
            for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
                 it != end; it.increment(ec)) {
                if (ec) break;
                if (!it->is_regular_file(ec)) continue;
                out->emplace(ascii_lower(it->path().filename().string()), it->path());
            }
        }
        return out;
    }();
    return *index;
}

// The file of a fontconfig family and style when fontconfig knows that family.
std::string fontconfig_file(const std::string& family, bool bold) {
    std::string result;
    if (!FcInit()) return result;
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult res = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &res);
    if (match) {
        FcChar8* found_family = nullptr;
        FcChar8* file = nullptr;
        if (FcPatternGetString(match, FC_FAMILY, 0, &found_family) == FcResultMatch &&
            FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
            ascii_lower(reinterpret_cast<const char*>(found_family)) == ascii_lower(family))
            result = reinterpret_cast<const char*>(file);
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return result;
}

// Registers a font file once; its family name, or empty when Qt cannot read it.
QString family_of_file(const std::string& file) {
    static std::unordered_map<std::string, QString> families;
    if (auto it = families.find(file); it != families.end()) return it->second;
    QString family;
    const int id = QFontDatabase::addApplicationFont(QString::fromStdString(file));
    if (id >= 0) {
        const QStringList list = QFontDatabase::applicationFontFamilies(id);
        if (!list.isEmpty()) family = list.front();
    }
    families.emplace(file, family);
    return family;
}

struct Candidate {
    const char* file_name;   // looked for by name in the font folders
    const char* fc_family;   // or a fontconfig family (Debian's stand-ins)
};

VideoFont first_font(const std::vector<Candidate>& candidates, int size, bool bold) {
    VideoFont out;
    if (font_files_enabled) {
        const auto& index = font_file_index();
        for (const auto& c : candidates) {
            std::string file;
            if (c.file_name) {
                auto it = index.find(c.file_name);
                if (it != index.end()) file = it->second.string();
            } else if (c.fc_family) {
                file = fontconfig_file(c.fc_family, bold);
            }
            if (file.empty()) continue;
            const QString family = family_of_file(file);
            if (family.isEmpty()) continue;  // unreadable: skipped silently
            out.font = QFont(family);
            out.file = file;
            break;
        }
    }
    if (out.file.empty()) {
        out.font = QGuiApplication::font();
        out.builtin = true;
    }
    out.font.setPixelSize(size);
    out.font.setWeight(bold ? QFont::Bold : QFont::Normal);
    out.font.setStyleStrategy(QFont::PreferAntialias);
    out.font.setKerning(true);
    return out;
}

std::vector<Candidate> sans_candidates(bool bold) {
    return {{bold ? "arialbd.ttf" : "arial.ttf", nullptr},
            {"segoeui.ttf", nullptr},
            {nullptr, "Liberation Sans"},
            {nullptr, "DejaVu Sans"}};
}

}  // namespace

void set_video_font_files_enabled(bool enabled) { font_files_enabled = enabled; }

VideoFont load_font(int size, bool bold) {
    ensure_video_gui();
    std::lock_guard lock(font_mutex);
    return first_font(sans_candidates(bold), size, bold);
}

VideoFont load_mono_font(int size, bool bold) {
    ensure_video_gui();
    std::lock_guard lock(font_mutex);
    std::vector<Candidate> c{{bold ? "consolab.ttf" : "consola.ttf", nullptr},
                             {bold ? "courbd.ttf" : "cour.ttf", nullptr},
                             {nullptr, "Liberation Mono"},
                             {nullptr, "DejaVu Sans Mono"}};
    VideoFont mono = first_font(c, size, bold);
    if (!mono.builtin) return mono;
    return first_font(sans_candidates(bold), size, bold);
}

// ---- outlined text ---------------------------------------------------------------------------------

namespace {

enum class Anchor { left_ascender, right_ascender, right_baseline };

struct TextStyle {
    const QFont* font;
    QRgb fill;
    QRgb outline;
    int outline_px;  // 0: none
};

// One text drawn once into a small premultiplied image, placed at whole pixels relative
// to its anchor point: labels, titles and notes repeat on every frame of a video.
struct Sprite {
    QImage image;
    int dx = 0, dy = 0;
};

std::mutex sprite_mutex;
std::unordered_map<std::string, std::shared_ptr<const Sprite>> sprites;
constexpr size_t MAX_SPRITES = 6000;

std::shared_ptr<const Sprite> make_sprite(const std::string& text, const TextStyle& style, Anchor anchor) {
    const QFontMetricsF metrics(*style.font);
    const QString qtext = QString::fromUtf8(text.data(), static_cast<int>(text.size()));
    const double advance = metrics.horizontalAdvance(qtext);
    const double ox = anchor == Anchor::left_ascender ? 0.0 : -advance;
    const double oy = anchor == Anchor::right_baseline ? 0.0 : metrics.ascent();
    QPainterPath path;
    path.addText(ox, oy, *style.font, qtext);
    QPainterPath outline;
    if (style.outline_px > 0) {
        QPainterPathStroker stroker;
        stroker.setWidth(2.0 * style.outline_px);
        stroker.setJoinStyle(Qt::RoundJoin);
        stroker.setCapStyle(Qt::RoundCap);
        outline = stroker.createStroke(path);
    }
    QRectF bounds = path.boundingRect();
    if (style.outline_px > 0) bounds = bounds.united(outline.boundingRect());
    auto sprite = std::make_shared<Sprite>();
    if (bounds.isEmpty()) return sprite;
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
        p.drawPath(outline);
    }
    p.setBrush(QColor::fromRgba(style.fill));
    p.drawPath(path);
    return sprite;
}

std::shared_ptr<const Sprite> sprite_for(const std::string& text, const TextStyle& style, Anchor anchor) {
    std::string key = style.font->key().toStdString();
    key += '\x1f' + std::to_string(style.font->stretch()) + '\x1f';
    key += std::to_string(style.fill) + ':' + std::to_string(style.outline) + ':' + std::to_string(style.outline_px) +
           ':' + std::to_string(static_cast<int>(anchor));
    key += '\x1f';
    key += text;
    {
        std::lock_guard lock(sprite_mutex);
        if (auto it = sprites.find(key); it != sprites.end()) return it->second;
    }
    auto sprite = make_sprite(text, style, anchor);
    std::lock_guard lock(sprite_mutex);
    if (sprites.size() >= MAX_SPRITES) sprites.clear();
    sprites.emplace(std::move(key), sprite);
    return sprite;
}

// Returns the rectangle drawn on.
QRect draw_text(QPainter& p, int x, int y, const std::string& text, const TextStyle& style,
                Anchor anchor = Anchor::left_ascender) {
    if (text.empty()) return {};
    auto sprite = sprite_for(text, style, anchor);
    if (sprite->image.isNull()) return {};
    p.drawImage(x + sprite->dx, y + sprite->dy, sprite->image);
    return QRect(x + sprite->dx, y + sprite->dy, sprite->image.width(), sprite->image.height());
}

// Numbers change from frame to frame (values, the footer): such a text is drawn from
// cached pieces, each digit and each run of other characters on its own, outlines of all
// pieces first and then their fills, so that no piece's outline covers its neighbour.
struct Piece {
    QImage outline, fill;
    int dx = 0, dy = 0;
    double advance = 0;
};

std::mutex piece_mutex;
std::unordered_map<std::string, std::shared_ptr<const Piece>> pieces;

std::shared_ptr<const Piece> piece_for(const std::string& text, const TextStyle& style) {
    std::string key = style.font->key().toStdString();
    key += '\x1f' + std::to_string(style.font->stretch()) + ':' + std::to_string(style.fill) + ':' +
           std::to_string(style.outline) + ':' + std::to_string(style.outline_px) + '\x1f' + text;
    {
        std::lock_guard lock(piece_mutex);
        if (auto it = pieces.find(key); it != pieces.end()) return it->second;
    }
    auto piece = std::make_shared<Piece>();
    const QFontMetricsF metrics(*style.font);
    const QString qtext = QString::fromUtf8(text.data(), static_cast<int>(text.size()));
    piece->advance = metrics.horizontalAdvance(qtext);
    QPainterPath path;
    path.addText(0, metrics.ascent(), *style.font, qtext);
    QPainterPath outline;
    QRectF bounds = path.boundingRect();
    if (style.outline_px > 0) {
        QPainterPathStroker stroker;
        stroker.setWidth(2.0 * style.outline_px);
        stroker.setJoinStyle(Qt::RoundJoin);
        stroker.setCapStyle(Qt::RoundCap);
        outline = stroker.createStroke(path);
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
    std::lock_guard lock(piece_mutex);
    if (pieces.size() >= MAX_SPRITES) pieces.clear();
    pieces.emplace(std::move(key), piece);
    return piece;
}

QRect draw_number_text(QPainter& p, int x, int y, const std::string& text, const TextStyle& style) {
    if (text.empty()) return {};
    std::vector<std::pair<std::shared_ptr<const Piece>, int>> parts;
    double pen = x;
    size_t i = 0;
    while (i < text.size()) {
        size_t j = i + 1;
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (!digit)
            while (j < text.size() && !(text[j] >= '0' && text[j] <= '9')) ++j;
        auto piece = piece_for(text.substr(i, j - i), style);
        parts.emplace_back(piece, static_cast<int>(std::lround(pen)));
        pen += piece->advance;
        i = j;
    }
    for (const auto& [piece, px] : parts)
        if (!piece->outline.isNull()) p.drawImage(px + piece->dx, y + piece->dy, piece->outline);
    QRect drawn;
    for (const auto& [piece, px] : parts) {
        if (!piece->fill.isNull()) p.drawImage(px + piece->dx, y + piece->dy, piece->fill);
        const QImage& img = piece->outline.isNull() ? piece->fill : piece->outline;
        drawn = drawn.united(QRect(px + piece->dx, y + piece->dy, img.width(), img.height()));
    }
    return drawn;
}

double text_width(const QFont& font, const std::string& text) {
    return QFontMetricsF(font).horizontalAdvance(QString::fromStdString(text));
}

// The fonts of a frame, looked up once per process.
struct FrameFonts {
    VideoFont title, maker, stamp, label, code, detail, value, sorting_head, sorting, footer;
    VideoFont intro_title, intro_text, intro_small;
};

const FrameFonts& frame_fonts() {
    static std::mutex m;
    static std::unique_ptr<FrameFonts> fonts;
    static bool enabled_when_made = true;
    std::lock_guard lock(m);
    if (!fonts || enabled_when_made != font_files_enabled) {
        auto f = std::make_unique<FrameFonts>();
        f->title = load_font(48, true);
        f->maker = load_font(22, false);
        f->stamp = load_font(18, false);
        f->label = load_mono_font(25, false);
        f->code = load_mono_font(21, false);
        f->detail = load_font(15, false);
        f->value = load_font(24, true);
        f->sorting_head = load_font(19, true);
        f->sorting = load_font(19, false);
        f->footer = load_font(32, true);
        f->intro_title = load_font(56, true);
        f->intro_text = load_font(34, false);
        f->intro_small = load_font(24, false);
        enabled_when_made = font_files_enabled;
        {
            std::lock_guard slock(sprite_mutex);
            sprites.clear();
        }
        {
            std::lock_guard plock(piece_mutex);
            pieces.clear();
        }
        fonts = std::move(f);
    }
    return *fonts;
}

constexpr QRgb OUTLINE = 0xff06101fu;

QRgb rgb(const QColor& c) { return c.rgba(); }

// Right-aligned two-line block with its top-left corner at (x, y).
void draw_two_line_block(QPainter& p, int x, int y, const std::string& first, const std::string& second,
                         const TextStyle& style) {
    const QFontMetricsF m(*style.font);
    const double w1 = text_width(*style.font, first), w2 = text_width(*style.font, second);
    const double width = std::max(w1, w2);
    const int step = static_cast<int>(std::lround(m.ascent() + m.descent())) + 4;
    draw_text(p, x + static_cast<int>(width - w1), y, first, style);
    draw_text(p, x + static_cast<int>(width - w2), y + step, second, style);
}

}  // namespace

namespace {

#if defined(__x86_64__) || defined(__i386__)
bool have_ssse3() {
    static const bool yes = __builtin_cpu_supports("ssse3");
    return yes;
}
// Four 0xffRRGGBB pixels (bytes B G R A) -> 12 bytes R G B per step; returns the pixels done.
__attribute__((target("ssse3"))) int rgb32_row_to_rgb888_ssse3(const std::uint32_t* s, std::uint8_t* d, int w) {
    const __m128i shuffle = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    int x = 0;
    // Each step stores 16 bytes: pixels x .. x + 3, then zeros over pixel x + 4 and the
    // first byte of pixel x + 5, which later steps (or the caller's tail) write again;
    // so both must lie inside the row part being converted.
    for (; x + 6 <= w; x += 4) {
        const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3 * x), _mm_shuffle_epi8(px, shuffle));
    }
    return x;
}
#else
bool have_ssse3() { return false; }
int rgb32_row_to_rgb888_ssse3(const std::uint32_t*, std::uint8_t*, int) { return 0; }
#endif

}  // namespace

// ---- chart frame -----------------------------------------------------------------------------------

namespace {

// A video's frames differ from one another only in the Earth, the bars with their labels
// and values, and the footer. The renderer keeps the static frame (backdrop and the
// fixed texts), the last frame and its raw RGB copy, and on each frame restores only
// what the last frame drew over, draws the new parts and converts only the rectangles
// that changed. The result is the same image a full redraw gives.
struct FrameRenderer {
    std::string static_key;
    QImage fixed;  // RGB32: backdrop without the Earth, title, maker's line, stamp, sorting note
    QImage work;   // RGB32: the frame
    QImage out;    // RGB888: the frame as returned
    std::vector<struct Drawn> drawn;  // what the last frame drew over `fixed`
};

// A rectangle drawn on; for a bar also its label and right end.
struct Drawn {
    QRect rect;
    VideoLabel bar = nullptr;
    int x1 = 0;
};
thread_local FrameRenderer renderer;

const QRect FRAME_RECT(0, 0, VIDEO_WIDTH, VIDEO_HEIGHT);

void copy_rect(QImage& dst, const QImage& src, const QRect& r) {
    const int bpp = src.depth() / 8;
    for (int y = r.top(); y <= r.bottom(); ++y)
        std::memcpy(dst.scanLine(y) + r.left() * bpp, src.constScanLine(y) + r.left() * bpp,
                    static_cast<size_t>(r.width() * bpp));
}

void convert_rect(const QImage& src, QImage& dst, const QRect& r) {
    const bool simd = have_ssse3();
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const auto* s = reinterpret_cast<const std::uint32_t*>(src.constScanLine(y)) + r.left();
        auto* d = dst.scanLine(y) + 3 * r.left();
        const int w = r.width();
        int x = simd ? rgb32_row_to_rgb888_ssse3(s, d, w) : 0;
        for (; x < w; ++x) {
            const std::uint32_t p = s[x];
            d[3 * x] = static_cast<std::uint8_t>(p >> 16);
            d[3 * x + 1] = static_cast<std::uint8_t>(p >> 8);
            d[3 * x + 2] = static_cast<std::uint8_t>(p);
        }
    }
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
    const VideoCounts& counts = in.counts ? *in.counts : no_counts;
    Layout l;
    l.items = in.items;
    if (!l.items) {
        l.exact = exact_video_histogram_items(counts);
        l.items = &l.exact;
    }
    double scale = 0.0;
    for (const auto& e : counts.entries()) scale = std::max(scale, e.second);
    for (const auto& item : *l.items) scale = std::max(scale, item.value);
    if (in.previous)
        for (const auto& e : in.previous->entries()) scale = std::max(scale, e.second);
    l.scale = scale <= 0.0 ? 1.0 : scale;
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

const QImage& render_video_frame(const ChartFrameInput& in) {
    ensure_video_gui();
    const FrameFonts& fonts = frame_fonts();
    FrameRenderer& r = renderer;
    const QImage& base = space_background_base(VIDEO_WIDTH, VIDEO_HEIGHT);
    const DeploymentSettings& settings = deployment();
    std::string key = in.title;
    for (const std::string* part : {&settings.copyright, &settings.website})
        key += '\x1f' + *part;
    key += '\x1f' + (in.generated_at ? *in.generated_at : std::string("\x01"));
    key += '\x1f' + std::to_string(backdrop_generation()) + ':' + std::to_string(reinterpret_cast<std::uintptr_t>(&fonts)) +
           ':' + std::to_string(fonts.title.builtin);

    const bool full = key != r.static_key || r.work.isNull();
    const Layout layout = layout_of(in);
    if (full) {
        r.fixed = base.copy();
        {
            QPainter p(&r.fixed);
            draw_fixed_parts(p, in, fonts);
        }
        r.work = r.fixed.copy();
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
            copy_rect(r.work, r.fixed, d.rect);
        }
    }

    std::vector<Drawn> drawn;
    {
        const QImage earth = render_earth(138, in.rotation);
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
            convert_rect(r.work, r.out, rect);
            converted.emplace_back(d.rect, whole);
        }
        // What the last frame drew, unless a rectangle converted whole holds it.
        for (size_t k = 0; k < r.drawn.size(); ++k) {
            const Drawn& o = r.drawn[k];
            if (old_done[k]) continue;
            const bool inside = std::any_of(converted.begin(), converted.end(), [&](const auto& c) {
                return c.second && c.first.contains(o.rect);
            });
            if (!inside) convert_rect(r.work, r.out, o.rect);
        }
    }
    r.drawn = std::move(drawn);
    return r.out;
}

void reset_video_frame_renderer() { renderer = FrameRenderer(); }

QImage render_video_histogram(const ChartFrameInput& input) { return render_video_frame(input); }

void frame_to_rgb888(const QImage& frame, QImage& out) {
    if (frame.format() == QImage::Format_RGB888) {
        out = frame;  // shared, no copy
        return;
    }
    if (out.size() != frame.size() || out.format() != QImage::Format_RGB888 || !out.isDetached())
        out = QImage(frame.size(), QImage::Format_RGB888);
    if (frame.format() != QImage::Format_RGB32 && frame.format() != QImage::Format_ARGB32) {
        out = frame.convertToFormat(QImage::Format_RGB888);
        return;
    }
    const int w = frame.width();
    const bool simd = have_ssse3();
    for (int y = 0; y < frame.height(); ++y) {
        const auto* s = reinterpret_cast<const std::uint32_t*>(frame.constScanLine(y));
        auto* d = out.scanLine(y);
        int x = simd ? rgb32_row_to_rgb888_ssse3(s, d, w) : 0;
        for (; x < w; ++x) {
            const std::uint32_t p = s[x];
            d[3 * x] = static_cast<std::uint8_t>(p >> 16);
            d[3 * x + 1] = static_cast<std::uint8_t>(p >> 8);
            d[3 * x + 2] = static_cast<std::uint8_t>(p);
        }
    }
}

// ---- intro frame ------------------------------------------------------------------------------------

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
        QPainter p(&frame);
        const DeploymentSettings& settings = deployment();
        draw_text(p, 92, 170, title, {&fonts.intro_title.font, 0xfff5f8ffu, OUTLINE, 2});
        int y = 285;
        size_t start = 0;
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
    if (a < 1.0) {
        // frame x a + black x (1 - a), per channel.
        const int f = static_cast<int>(std::lround(a * 256));
        const int channels = frame.format() == QImage::Format_RGB888 ? 3 : 4;
        for (int y = 0; y < frame.height(); ++y) {
            auto* px = reinterpret_cast<std::uint8_t*>(frame.scanLine(y));
            for (int x = 0; x < frame.width() * channels; x += channels) {
                px[x] = static_cast<std::uint8_t>(px[x] * f >> 8);
                px[x + 1] = static_cast<std::uint8_t>(px[x + 1] * f >> 8);
                px[x + 2] = static_cast<std::uint8_t>(px[x + 2] * f >> 8);
            }
        }
    }
    return frame;
}

}  // namespace corvane
