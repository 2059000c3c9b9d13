/*
 * Paints the space scene behind a video frame: a static base (dark gradient, Milky Way band,
 * stars, asteroid horizon) with an Earth on top for a given rotation. A frame copies the cached
 * base for its size, then adds the globe, whose photographed parts are cached per radius while its
 * clouds are drawn anew. If a picture cannot be loaded, a drawn substitute takes its place. The
 * caches share cache_mutex, which is not recursive, so pictures are built outside the lock and
 * helpers that lock must be called without it. Fixed random seeds make the scene repeat from run
 * to run.
 */
#include "corvane_gui/video/backdrop.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <utility>

#include <QColor>
#include <QPainter>
#include <QPolygon>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "corvane_core/executor.h"
#include "corvane_core/paths.h"

namespace corvane {

namespace {

constexpr double PI = 3.14159265358979323846;

// ---- deterministic random numbers ----------------------------------------------------------

class Random {
public:
    // The engine's number sequence is fixed by the C++ standard, while the standard distributions
    // may differ between libraries; hence the hand-written draws below.
    explicit Random(std::uint64_t seed) : engine_(seed) {}
    // Whole number from a to b inclusive.
    int randint(int a, int b) {
        // Widened before subtracting so that a large range cannot overflow int. b must not be
        // below a: b = a - 1 gives a span of 0 and a division by zero. randint(-42, 43) has span
        // 86 and yields -42 to 43.
        const std::uint64_t span = static_cast<std::uint64_t>(static_cast<long long>(b) - a + 1);
        return a + static_cast<int>(engine_() % span);
    }
    // Fraction in [0, 1).
    double fraction() { return static_cast<double>(engine_() >> 11) * (1.0 / 9007199254740992.0); }
    template <class T>
    const T& choice(const std::vector<T>& v) {
        // The list must not be empty, since randint(0, -1) would divide by zero.
        return v[static_cast<size_t>(randint(0, static_cast<int>(v.size()) - 1))];
    }

private:
    // Draws advance this state, so adding, removing or reordering draws changes everything drawn
    // after them.
    std::mt19937_64 engine_;
};

// ---- image helpers ----------------------------------------------------------------------------

constexpr QImage::Format LAYER = QImage::Format_ARGB32_Premultiplied;

QImage transparent_layer(int w, int h) {
    // A side of 0 or less becomes 1, because QImage would otherwise be null and have no pixels to
    // wrap or paint.
    QImage img(std::max(1, w), std::max(1, h), LAYER);
    // A new QImage has undefined pixels, so it is cleared before anything is blended onto it.
    img.fill(Qt::transparent);
    return img;
}

// Wraps the image's own memory without a copy, so OpenCV writes straight into the QImage. The
// image must outlive the matrix and must not be copied and then changed while the matrix is in
// use, as that may move its pixels.
cv::Mat mat4(QImage& img) { return cv::Mat(img.height(), img.width(), CV_8UC4, img.bits(), img.bytesPerLine()); }
// As mat4 for one byte per pixel. The row length in bytes matters here: QImage pads rows to four
// bytes, so a 1 pixel wide column has a stride of 4.
cv::Mat mat1(QImage& img) { return cv::Mat(img.height(), img.width(), CV_8UC1, img.bits(), img.bytesPerLine()); }

QImage grey_image(int w, int h, int value = 0) {
    QImage img(std::max(1, w), std::max(1, h), QImage::Format_Grayscale8);
    img.fill(value);
    return img;
}

// Gaussian blur with standard deviation `radius` (the "radius" of the usual image libraries).
void blur(QImage& img, double radius) {
    // OpenCV derives the kernel size from the deviation when the size is (0, 0), which needs a
    // positive value.
    if (radius <= 0) return;
    cv::Mat m = img.format() == QImage::Format_Grayscale8 ? mat1(img) : mat4(img);
    // Border pixels are repeated outward, so a blur does not darken or fade the image toward its
    // edges.
    cv::GaussianBlur(m, m, cv::Size(0, 0), radius, radius, cv::BORDER_REPLICATE);
}

// Premultiplied colour never above alpha (cubic resampling may overshoot).
void clamp_premultiplied(QImage& img) {
    for (int y = 0; y < img.height(); ++y) {
        auto* p = reinterpret_cast<std::uint8_t*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x, p += 4) {
            // Byte 3 is alpha on little-endian machines, where ARGB32 lies in memory as blue,
            // green, red, alpha. With alpha 100 a colour byte of 104 becomes 100.
            const std::uint8_t a = p[3];
            p[0] = std::min(p[0], a);
            p[1] = std::min(p[1], a);
            p[2] = std::min(p[2], a);
        }
    }
}

// Rotation clockwise by `degrees`, bicubic, the canvas enlarged to hold the whole image.
QImage rotate_expand(const QImage& src_in, double degrees) {
    QImage src = src_in.convertToFormat(LAYER);
    const double a = degrees * PI / 180.0;
    const double c = std::fabs(std::cos(a)), s = std::fabs(std::sin(a));
    const int w = src.width(), h = src.height();
    // The small subtraction absorbs rounding noise, which ceil would turn into an extra pixel. An
    // image of 100 x 50 turned by 90 degrees gives 50 x 100, although cos(90°) is not exactly 0 in
    // floating point.
    const int nw = static_cast<int>(std::ceil(w * c + h * s - 1e-9));
    const int nh = static_cast<int>(std::ceil(w * s + h * c - 1e-9));
    // OpenCV counts positive angles counter-clockwise, hence the minus sign for a clockwise turn.
    cv::Mat rot = cv::getRotationMatrix2D(cv::Point2f(static_cast<float>(w) / 2.f, static_cast<float>(h) / 2.f),
                                          -degrees, 1.0);
    // Moves the old centre to the centre of the new canvas. Going from 100 to 50 pixels wide
    // shifts by -25, so x = 50 lands on 25.
    rot.at<double>(0, 2) += (nw - w) / 2.0;
    rot.at<double>(1, 2) += (nh - h) / 2.0;
    QImage out = transparent_layer(nw, nh);
    cv::Mat in = mat4(src), dst = mat4(out);
    // `dst` already has the requested size and type, so OpenCV keeps its buffer and the result
    // arrives in `out`.
    cv::warpAffine(in, dst, rot, dst.size(), cv::INTER_CUBIC, cv::BORDER_CONSTANT, cv::Scalar(0, 0, 0, 0));
    clamp_premultiplied(out);
    return out;
}

// Lanczos resampling; large reductions are first averaged down to twice the target so
// that the fixed-size kernel does not alias.
QImage lanczos_resize(const QImage& src_in, int w, int h) {
    QImage src = src_in.convertToFormat(LAYER);
    cv::Mat in = mat4(src);
    cv::Mat work = in;
    cv::Mat reduced;
    // With a source 5000 pixels wide and a target of 284, the averaging step goes to 568 and
    // Lanczos does the last halving. The minimum per side keeps a side that is already small from
    // being enlarged first.
    if (src.width() > 2 * w || src.height() > 2 * h) {
        cv::resize(in, reduced, cv::Size(std::min(src.width(), 2 * w), std::min(src.height(), 2 * h)), 0, 0,
                   cv::INTER_AREA);
        work = reduced;
    }
    QImage out(std::max(1, w), std::max(1, h), LAYER);
    cv::Mat dst = mat4(out);
    cv::resize(work, dst, dst.size(), 0, 0, cv::INTER_LANCZOS4);
    clamp_premultiplied(out);
    return out;
}

// Integer luma: the weights add up to 65536, so the shift by 16 divides by their sum and 0x8000
// rounds. A grey pixel keeps its value exactly, white stays 255.
inline int grey_of(int r, int g, int b) { return (r * 19595 + g * 38470 + b * 7471 + 0x8000) >> 16; }

// Mean grey level of an opaque colour image (rounded), as the contrast adjustment uses.
int mean_grey(const QImage& img) {
    double sum = 0;
    for (int y = 0; y < img.height(); ++y) {
        const QRgb* p = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x) sum += grey_of(qRed(p[x]), qGreen(p[x]), qBlue(p[x]));
    }
    // At least 1, so an empty image gives 0 instead of a division by zero.
    const double n = std::max(1.0, static_cast<double>(img.width()) * img.height());
    return static_cast<int>(sum / n + 0.5);
}

// Limits first, then cuts off the fraction: 164.8 gives 164, -3 gives 0 and 300 gives 255.
inline int clamp255(double v) { return static_cast<int>(std::clamp(v, 0.0, 255.0)); }

// Contrast: blend with the mean grey level; saturation: blend with the grey version;
// brightness: scale toward black. On an opaque ARGB32 image.
void adjust_contrast(QImage& img, double factor) {
    // Taken once before any pixel changes, as the pixels are rewritten in place. With mean 100 and
    // factor 1.08, a channel of 160 becomes 100 + 64.8, cut to 164.
    const int mean = mean_grey(img);
    for (int y = 0; y < img.height(); ++y) {
        QRgb* p = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            auto f = [&](int c) { return clamp255(mean + (c - mean) * factor); };
            p[x] = qRgba(f(qRed(p[x])), f(qGreen(p[x])), f(qBlue(p[x])), qAlpha(p[x]));
        }
    }
}
void adjust_saturation(QImage& img, double factor) {
    for (int y = 0; y < img.height(); ++y) {
        QRgb* p = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            // The pivot is the pixel's own grey level, so a factor above 1 pushes the channels
            // apart while a grey pixel stays as it is.
            const int g = grey_of(qRed(p[x]), qGreen(p[x]), qBlue(p[x]));
            auto f = [&](int c) { return clamp255(g + (c - g) * factor); };
            p[x] = qRgba(f(qRed(p[x])), f(qGreen(p[x])), f(qBlue(p[x])), qAlpha(p[x]));
        }
    }
}
void adjust_brightness(QImage& img, double factor) {
    for (int y = 0; y < img.height(); ++y) {
        QRgb* p = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            // With factor 0.76 a channel of 255 becomes 193; alpha is left alone.
            auto f = [&](int c) { return clamp255(c * factor); };
            p[x] = qRgba(f(qRed(p[x])), f(qGreen(p[x])), f(qBlue(p[x])), qAlpha(p[x]));
        }
    }
}

// Opaque colour image + grey alpha -> premultiplied layer.
QImage with_alpha(const QImage& rgb, const QImage& alpha) {
    // The alpha of `rgb` itself is ignored. `rgb` must have 32-bit pixels, and `alpha` must be
    // 8-bit grey and at least as large, since its rows are read by the same x and y.
    QImage out(rgb.width(), rgb.height(), QImage::Format_ARGB32);
    for (int y = 0; y < rgb.height(); ++y) {
        const QRgb* s = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        const std::uint8_t* a = alpha.constScanLine(y);
        QRgb* d = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < rgb.width(); ++x) d[x] = qRgba(qRed(s[x]), qGreen(s[x]), qBlue(s[x]), a[x]);
    }
    return out.convertToFormat(LAYER);
}

// Multiplies every channel of a premultiplied layer by mask / 255.
void multiply_by_mask(QImage& layer, const QImage& mask) {
    for (int y = 0; y < layer.height(); ++y) {
        auto* p = reinterpret_cast<std::uint8_t*>(layer.scanLine(y));
        const std::uint8_t* m = mask.constScanLine(y);
        for (int x = 0; x < layer.width(); ++x, p += 4) {
            const unsigned f = m[x];
            if (f == 255) continue;
            // Scaling alpha along with the colours keeps the premultiplied form valid. Adding 127
            // rounds to nearest: 200 under a mask of 128 is 25727 / 255 = 100. The mask must cover
            // the whole layer.
            for (int c = 0; c < 4; ++c) p[c] = static_cast<std::uint8_t>((p[c] * f + 127) / 255);
        }
    }
}

// Offsets may be negative or reach past the edge; the painter clips to `dst`, which the background
// relies on for layers wider than the frame.
void composite(QImage& dst, const QImage& layer, int x, int y) {
    QPainter p(&dst);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.drawImage(x, y, layer);
}

// Ellipse with the inclusive box (x0, y0, x1, y1), replacing pixels.
void fill_ellipse(QPainter& p, double x0, double y0, double x1, double y1, const QColor& colour) {
    // Whether pixels are replaced or blended depends on the composition mode the caller has set.
    // Pen and brush stay changed afterwards.
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    // Adding 1 makes the box inclusive: from x0 = 10 to x1 = 14 the width is 5.
    p.drawEllipse(QRectF(x0, y0, x1 - x0 + 1, y1 - y0 + 1));
}

// White disc on black, `inset` pixels away from each side: size 284 with inset 3 gives a diameter
// of 278.
QImage disc_mask(int size, double inset, bool smooth_edge) {
    QImage mask = grey_image(size, size, 0);
    QPainter p(&mask);
    p.setRenderHint(QPainter::Antialiasing, smooth_edge);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255));
    p.drawEllipse(QRectF(inset, inset, size - 2 * inset, size - 2 * inset));
    return mask;
}

// ---- caches ------------------------------------------------------------------------------------

std::mutex cache_mutex;
// An empty path means no override. This and the caches below are guarded by cache_mutex.
std::filesystem::path asset_dir_override;
// Failed loads are stored too, as nullopt, so a missing file is not tried again until the caches
// are reset.
std::map<std::filesystem::path, std::optional<QImage>> asset_cache;
std::unique_ptr<std::vector<VideoStar>> stars;
// Callers receive references to these images, so entries must stay in place until the reset for
// testing.
std::map<std::pair<int, int>, std::shared_ptr<const QImage>> base_cache;

// Rotation-independent parts of the photographed Earth, per radius.
struct EarthParts {
    // False means that the Earth picture was not available; the images below are then null and
    // must not be used.
    bool photo = false;
    QImage globe;       // glow + surface, already cut by the hard disc
    QImage alpha_mask;  // grey
    QImage hard_disc;   // grey
    QImage cloud_mask;  // alpha mask x hard disc: what the clouds are multiplied by
};
std::map<int, std::shared_ptr<const EarthParts>> earth_cache;

// Takes cache_mutex twice, once for the directory and once for the picture, so the caller must not
// hold it.
std::optional<QImage> cached_asset(const char* name) { return load_video_asset(video_asset_dir() / name); }

std::shared_ptr<const EarthParts> earth_parts(int radius) {
    {
        std::lock_guard lock(cache_mutex);
        if (auto it = earth_cache.find(radius); it != earth_cache.end()) return it->second;
    }
    auto parts = std::make_shared<EarthParts>();
    // Four pixels of margin on each side of the globe: radius 138 gives 284. render_earth computes
    // the same size and must stay in step.
    const int size = 2 * radius + 8;
    std::optional<QImage> asset = cached_asset(VIDEO_EARTH_ASSET);
    if (asset && !asset->isNull()) {
        parts->photo = true;
        // 1. Surface: centred square, resized, saturation and contrast raised.
        const int side = std::min(asset->width(), asset->height());
        // Cuts the longer side equally at both ends: 4000 x 3000 starts at x = 500 and keeps 3000
        // x 3000.
        QImage square = asset->copy((asset->width() - side) / 2, (asset->height() - side) / 2, side, side);
        QImage surface = lanczos_resize(square, size, size).convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < size; ++y) {  // opaque for the colour adjustments
            QRgb* p = reinterpret_cast<QRgb*>(surface.scanLine(y));
            for (int x = 0; x < size; ++x) p[x] = qRgb(qRed(p[x]), qGreen(p[x]), qBlue(p[x]));
        }
        adjust_saturation(surface, 1.15);
        adjust_contrast(surface, 1.08);
        // 2. Disc mask, 3. brightness mask -> alpha mask.
        QImage disc = disc_mask(size, 3, false);
        // Softens the rim of the surface; the separate hard disc later sets the outer limit.
        blur(disc, 1.8);
        QImage alpha = grey_image(size, size, 0);
        for (int y = 0; y < size; ++y) {
            const QRgb* s = reinterpret_cast<const QRgb*>(surface.constScanLine(y));
            const std::uint8_t* d = disc.constScanLine(y);
            std::uint8_t* a = alpha.scanLine(y);
            for (int x = 0; x < size; ++x) {
                const int v = grey_of(qRed(s[x]), qGreen(s[x]), qBlue(s[x]));
                // Dark pixels become transparent, so the photograph's black surroundings vanish.
                // Grey 6 gives 0, grey 60 gives 143, and from grey 102 on the value is 255.
                const int bright = v < 7 ? 0 : std::min(255, static_cast<int>((v - 7) * 2.7));
                a[x] = static_cast<std::uint8_t>(bright * d[x] / 255);
            }
        }
        // 4. Glow.
        QImage glow_alpha = alpha.copy();
        // Works on a copy because the blur is in place and the sharp mask is still needed for the
        // surface and the clouds.
        blur(glow_alpha, 9);
        QImage glow(size, size, QImage::Format_ARGB32);
        for (int y = 0; y < size; ++y) {
            const std::uint8_t* g = glow_alpha.constScanLine(y);
            QRgb* d = reinterpret_cast<QRgb*>(glow.scanLine(y));
            // The blurred mask sets the strength of one fixed blue; a mask value of 255 gives
            // alpha 81.
            for (int x = 0; x < size; ++x) d[x] = qRgba(74, 142, 215, std::min(120, static_cast<int>(0.32 * g[x])));
        }
        // 5. Globe = glow, then the surface with the alpha mask.
        QImage globe = transparent_layer(size, size);
        // The glow goes first so that the surface covers it; it shows through where the surface is
        // thin and around its rim.
        composite(globe, glow.convertToFormat(LAYER), 0, 0);
        composite(globe, with_alpha(surface, alpha), 0, 0);
        // 7. (for the static part) the hard disc.
        parts->hard_disc = disc_mask(size, 2, true);
        multiply_by_mask(globe, parts->hard_disc);
        parts->globe = std::move(globe);
        // Copied before `alpha` is moved away below. Multiplying by the hard disc gives the clouds
        // the same outer limit as the globe.
        parts->cloud_mask = alpha.copy();
        for (int y = 0; y < size; ++y) {
            std::uint8_t* m = parts->cloud_mask.scanLine(y);
            const std::uint8_t* d = parts->hard_disc.constScanLine(y);
            for (int x = 0; x < size; ++x) m[x] = static_cast<std::uint8_t>((m[x] * d[x] + 127) / 255);
        }
        parts->alpha_mask = std::move(alpha);
    }
    std::lock_guard lock(cache_mutex);
    // Two threads may have built the same radius at once. emplace keeps the entry that came first,
    // and both callers get that one.
    return earth_cache.emplace(radius, std::move(parts)).first->second;
}

double wrap01(double v) {
    // fmod keeps the sign of its input, so -0.25 stays negative and is lifted to 0.75.
    double r = std::fmod(v, 1.0);
    return r < 0 ? r + 1.0 : r;
}

// Draws a simple globe when there is no photograph. `rotation` counts in full turns, as wrap01
// drops the whole part; patches move across the disc and are finally cut to its outline.
QImage substitute_earth(int radius, double rotation) {
    const int size = 2 * radius + 8;
    const double half = size / 2;  // integer division, as the centre is S / 2 in whole pixels
    const double R = radius;
    QImage layer = transparent_layer(size, size);
    {
        QPainter p(&layer);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.setPen(QPen(QColor(170, 210, 244), 3));
        p.setBrush(QColor(38, 102, 178));
        // The box is moved in by half the pen width, so the outline of width 3 stays within the 4
        // pixel margin.
        p.drawEllipse(QRectF(4 + 1.5, 4 + 1.5, size - 8 - 3, size - 8 - 3));
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        struct Land {
            double lon, lat, w, h;
            QColor colour;
        };
        const Land lands[] = {{0.08, -0.22, 0.18, 0.24, QColor(70, 137, 84)},
                              {0.18, 0.1, 0.16, 0.2, QColor(114, 143, 80)},
                              {0.35, -0.08, 0.26, 0.18, QColor(87, 142, 89)},
                              {0.56, 0.16, 0.22, 0.18, QColor(123, 110, 65)},
                              {0.72, -0.2, 0.2, 0.22, QColor(74, 132, 79)},
                              {0.88, 0.04, 0.22, 0.2, QColor(110, 135, 76)}};
        for (const auto& l : lands) {
            // Maps the turn to a position from -1 (left rim) to 1 (right rim). Longitude 0.08 at
            // rotation 0.5 gives 0.58 * 2 - 1 = 0.16, a little right of the centre.
            const double s = wrap01(l.lon + rotation) * 2 - 1;
            // Patches are left out close to the rim, where the position wraps from one side to the
            // other.
            if (std::fabs(s) > 0.96) continue;
            // Narrows a patch toward the rim as on a sphere: at s = 0.6 the width factor is 0.8.
            // The floor of 0.08 keeps it from shrinking to nothing.
            const double visible = std::sqrt(std::max(0.08, 1 - s * s));
            const double cx = half + s * R * 0.86, cy = half + l.lat * R * 1.05;
            const double hw = R * l.w * visible * 2.2, hh = R * l.h * 1.75;
            fill_ellipse(p, cx - hw, cy - hh, cx + hw, cy + hh, l.colour);
        }
        struct Cloud {
            double lon, lat, w, h;
        };
        const Cloud clouds[] = {{0.12, -0.36, 0.26, 0.035}, {0.42, -0.02, 0.32, 0.04}, {0.78, 0.26, 0.24, 0.035}};
        for (const auto& c : clouds) {
            // Clouds move 1.2 times as fast as the land, so they drift over it.
            const double s = wrap01(c.lon + 1.2 * rotation) * 2 - 1;
            if (std::fabs(s) > 0.94) continue;
            const double cx = half + s * R * 0.72, cy = half + c.lat * R;
            const double hw = R * c.w, hh = R * c.h;
            fill_ellipse(p, cx - hw, cy - hh, cx + hw, cy + hh, QColor(245, 250, 255));
        }
    }
    // 4. Alpha = hard disc: opaque inside, cut outside.
    QImage disc = disc_mask(size, 4, true);
    for (int y = 0; y < size; ++y) {
        QRgb* p = reinterpret_cast<QRgb*>(layer.scanLine(y));
        const std::uint8_t* m = disc.constScanLine(y);
        for (int x = 0; x < size; ++x) {
            // The pixels are premultiplied, so the colour is restored before the new alpha is set
            // and then multiplied in again. Replacing alpha this way also removes land and clouds
            // that reach past the disc.
            const QRgb c = qUnpremultiply(p[x]);
            p[x] = qPremultiply(qRgba(qRed(c), qGreen(c), qBlue(c), m[x]));
        }
    }
    return layer;
}

void draw_substitute_horizon(QImage& base) {
    const int W = base.width(), H = base.height();
    Random rnd(7422);
    const int g = static_cast<int>(0.8 * H);
    QPolygon poly;
    poly << QPoint(0, g + 20);
    // Runs past the right edge by at least 40 pixels, so the uneven skyline spans the full width
    // before the outline drops to the bottom corners.
    for (int x = 0; x < W + 160; x += 120) poly << QPoint(x, g + rnd.randint(-42, 43));
    poly << QPoint(W, H) << QPoint(0, H);
    QPainter p(&base);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(70, 66, 61));
    p.drawPolygon(poly);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(43, 42, 40), 4));
    const int craters[4][3] = {{190, 985, 44}, {620, 1030, 34}, {1510, 990, 52}, {1120, 930, 24}};
    for (const auto& c : craters) {
        const int cx = c[0], cy = c[1], r = c[2];
        // An outline of width 4 inside the box (cx - r, cy - r / 2, cx + r, cy + r / 2).
        p.drawEllipse(QRectF(cx - r + 2, cy - r / 2 + 2, 2 * r - 4 + 1, 2 * (r / 2) - 4 + 1));
    }
}

// Must run without cache_mutex, since the pictures and the stars it asks for take that lock
// themselves. The layers are painted from back to front: gradient, Milky Way, stars, horizon.
std::shared_ptr<const QImage> make_base(int W, int H) {
    // Loading comes first, so the horizon task below finds the asteroid picture, or its failed
    // load, in the cache.
    preload_video_pictures();
    // The horizon layer is made beside the sky (they are the two slow layers).
    Deferred<std::optional<QImage>> horizon_layer([W, H]() -> std::optional<QImage> {
        std::optional<QImage> asteroid = cached_asset(VIDEO_ASTEROID_ASSET);
        if (!asteroid || asteroid->isNull()) return std::nullopt;
        return top_asteroid_foreground(*asteroid, W, H);
    });
    QImage base(W, H, QImage::Format_RGB32);
    base.fill(QColor(0x06, 0x10, 0x1f));
    {
        QPainter p(&base);
        for (int y = 0; y < H; y += 4) {
            // Blue rises from 18 at the top toward 48 at the bottom; half-way down it is 33.
            const int b = 18 + 30 * y / H;
            p.fillRect(0, y, W, 4, QColor(4, 10, b));
        }
    }
    // The overlay is wider than the frame and starts left of it, so its side edges fall outside
    // the picture.
    composite(base, render_milky_way_overlay(W, H), static_cast<int>(-0.16 * W), static_cast<int>(0.09 * H));
    {
        QPainter p(&base);
        for (const auto& s : star_cache(W, H)) {
            // A slight blue tint, capped because 250 + 12 would leave the colour range.
            const QColor c(s.brightness, s.brightness, std::min(255, s.brightness + 12));
            if (s.size <= 1) {
                p.fillRect(s.x, s.y, 2, 2, c);
            } else {  // a round dot in the 3 x 3 box
                p.fillRect(s.x + 1, s.y, 1, 3, c);
                p.fillRect(s.x, s.y + 1, 3, 1, c);
            }
        }
    }
    if (const std::optional<QImage>& horizon = horizon_layer.get()) {
        // About 72 % of the layer's height stays in view; the rest lies below the frame, as the
        // left edge lies outside it.
        composite(base, *horizon, static_cast<int>(-0.06 * W), H - static_cast<int>(0.72 * horizon->height()));
    } else {
        draw_substitute_horizon(base);
    }
    return std::make_shared<const QImage>(std::move(base));
}

}  // namespace

// ---- public --------------------------------------------------------------------------------------

std::filesystem::path video_asset_dir() {
    std::lock_guard lock(cache_mutex);
    if (!asset_dir_override.empty()) return asset_dir_override;
    return paths().base_dir / "assets";
}

void set_video_asset_dir(const std::filesystem::path& dir) {
    std::lock_guard lock(cache_mutex);
    // Does not clear any cache. Pictures are cached by full path, so a new directory is read
    // afresh, but bases and globes already built stay in use until the reset.
    asset_dir_override = dir;
}

std::optional<QImage> load_video_asset(const std::filesystem::path& path) {
    {
        std::lock_guard lock(cache_mutex);
        if (auto it = asset_cache.find(path); it != asset_cache.end()) return it->second;
    }
    std::optional<QImage> loaded;
    QImage img;
    // One common 32-bit format lets the callers read the rows as QRgb, whatever the file held.
    if (img.load(QString::fromStdString(path.string())) && !img.isNull() && img.width() > 0 && img.height() > 0)
        loaded = img.convertToFormat(QImage::Format_ARGB32);
    std::lock_guard lock(cache_mutex);
    // The file is read without the lock, so another thread may have stored the same path
    // meanwhile; its entry then wins.
    return asset_cache.emplace(path, std::move(loaded)).first->second;
}

void preload_video_pictures() {
    // The returned images are dropped; the calls matter for filling asset_cache, failures
    // included.
    cached_asset(VIDEO_EARTH_ASSET);
    cached_asset(VIDEO_ASTEROID_ASSET);
}

const std::vector<VideoStar>& star_cache(int width, int height) {
    std::lock_guard lock(cache_mutex);
    if (!stars) {
        stars = std::make_unique<std::vector<VideoStar>>();
        Random rnd(20260602);
        stars->reserve(520);
        for (int i = 0; i < 520; ++i) {
            VideoStar s{};
            // The draws run in a fixed order of x, y, size, brightness; changing it moves the
            // stars.
            s.x = rnd.randint(0, width - 1);
            s.y = rnd.randint(0, height - 1);
            s.size = rnd.fraction() < 0.86 ? 1 : 2;
            s.brightness = rnd.randint(145, 255);
            stars->push_back(s);
        }
    }
    // The reference outlives the lock and stays valid until the reset for testing.
    return *stars;
}

// Builds the band level from many faint ellipses, blurs them into a cloud, fades the upper and
// lower edges and tilts the result. The returned image is therefore larger than the band itself.
QImage render_milky_way_overlay(int width, int height) {
    // Larger than the frame in width, so that the tilted band still spans it: 1920 x 1080 gives
    // 2419 x 669.
    const int BW = static_cast<int>(1.26 * width), BH = static_cast<int>(0.62 * height);
    QImage band = transparent_layer(BW, BH);
    Random rnd(20260604);
    const std::vector<QColor> palette{QColor(93, 134, 190), QColor(139, 91, 158), QColor(205, 118, 148),
                                      QColor(94, 174, 184), QColor(231, 184, 188)};
    {
        QPainter p(&band);
        // Source mode makes a later ellipse replace what lies under it, so overlaps do not add up
        // to a dense patch.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        for (int i = 0; i < 360; ++i) {
            const int x = rnd.randint(-80, BW + 79);
            // The centre line swings between 43.5 % and 56.5 % of the band's height.
            const double c = 0.5 + 0.065 * std::sin(static_cast<double>(x) / BW * 2 * PI * 1.65 + 0.4);
            const int y = static_cast<int>(BH * c + rnd.randint(-80, 80));
            const int rx = rnd.randint(34, 134);
            const int ry = rnd.randint(10, 37);
            QColor colour = rnd.choice(palette);
            colour.setAlpha(rnd.randint(10, 33));
            fill_ellipse(p, x - rx, y - ry, x + rx, y + ry, colour);
        }
        for (int i = 0; i < 260; ++i) {
            // Spreads the 260 brighter ellipses evenly: i = 0 lands on x = 0 and i = 259 on x =
            // BW.
            const int x = static_cast<int>(static_cast<double>(i) * BW / 259);
            const int y = static_cast<int>(BH * (0.5 + 0.055 * std::sin(i / 23.0)));
            const int rx = rnd.randint(20, 77);
            const int ry = rnd.randint(6, 21);
            QColor colour(234, 207, 224);
            colour.setAlpha(rnd.randint(14, 33));
            fill_ellipse(p, x - rx, y - ry, x + rx, y + ry, colour);
        }
    }
    // Must follow the painting, as it melts the hard ellipse edges into each other.
    blur(band, 8);
    // Feather: a full-width rectangle blurred with radius 62 depends on y alone (the
    // edges are extended), so the blur is done on one column and spread over the rows.
    {
        QImage column = grey_image(1, BH, 0);
        for (int y = static_cast<int>(0.16 * BH); y <= static_cast<int>(0.84 * BH) && y < BH; ++y)
            column.scanLine(y)[0] = 230;
        blur(column, 62);
        QImage mask = grey_image(BW, BH, 0);
        // memset works because the mask has one byte per pixel and a whole row shares one value.
        for (int y = 0; y < BH; ++y) std::memset(mask.scanLine(y), column.constScanLine(y)[0], static_cast<size_t>(BW));
        multiply_by_mask(band, mask);
    }
    return rotate_expand(band, 7.0);
}

// Cuts a strip from the photograph, makes its dark surroundings transparent, tones it and scales
// it to the frame. The order matters: transparency comes from the brightness before toning, so the
// toning does not change the outline.
QImage top_asteroid_foreground(const QImage& asset_in, int width, int height) {
    QImage asset = asset_in.convertToFormat(QImage::Format_ARGB32);
    // 1. Body.
    QImage body;
    // A large picture is narrowed to one region first, and the upper third of that is kept. 1000 x
    // 800 leaves a strip of about 230 x 90; a smaller picture gives the upper third of its full
    // width.
    if (asset.width() > 900 && asset.height() > 700) {
        const int x0 = static_cast<int>(asset.width() * 0.026), x1 = static_cast<int>(asset.width() * 0.256);
        const int y0 = static_cast<int>(asset.height() * 0.03), y1 = static_cast<int>(asset.height() * 0.37);
        QImage crop = asset.copy(x0, y0, std::max(1, x1 - x0), std::max(1, y1 - y0));
        body = crop.copy(0, 0, crop.width(), std::max(1, crop.height() / 3));
    } else {
        body = asset.copy(0, 0, asset.width(), std::max(1, asset.height() / 3));
    }
    for (int y = 0; y < body.height(); ++y) {  // the photograph counts as opaque colour
        QRgb* p = reinterpret_cast<QRgb*>(body.scanLine(y));
        for (int x = 0; x < body.width(); ++x) p[x] = qRgb(qRed(p[x]), qGreen(p[x]), qBlue(p[x]));
    }
    // 2. Alpha from brightness, cropped to its bounding box.
    QImage alpha = grey_image(body.width(), body.height(), 0);
    // Starts as an inverted box, so the first visible pixel sets all four sides; bx1 = -1
    // afterwards means that none was found.
    int bx0 = body.width(), by0 = body.height(), bx1 = -1, by1 = -1;
    for (int y = 0; y < body.height(); ++y) {
        const QRgb* p = reinterpret_cast<const QRgb*>(body.constScanLine(y));
        std::uint8_t* a = alpha.scanLine(y);
        for (int x = 0; x < body.width(); ++x) {
            const int v = grey_of(qRed(p[x]), qGreen(p[x]), qBlue(p[x]));
            // Grey below 8 is transparent and from 91 on the value is 255; between them it rises
            // by 3.1 per step.
            a[x] = static_cast<std::uint8_t>(v < 8 ? 0 : std::min(255, static_cast<int>((v - 8) * 3.1)));
            if (a[x]) {
                bx0 = std::min(bx0, x);
                by0 = std::min(by0, y);
                bx1 = std::max(bx1, x);
                by1 = std::max(by1, y);
            }
        }
    }
    // Picture and mask are cut by the same box to stay aligned. An entirely dark picture is left
    // uncut.
    if (bx1 >= 0) {
        body = body.copy(bx0, by0, bx1 - bx0 + 1, by1 - by0 + 1);
        alpha = alpha.copy(bx0, by0, bx1 - bx0 + 1, by1 - by0 + 1);
    }
    // 3. Contrast, brightness, softened alpha.
    adjust_contrast(body, 1.32);
    // Darkening follows the contrast step, whose mean is thus taken from the undarkened picture.
    adjust_brightness(body, 0.76);
    blur(alpha, 0.7);
    // 4. Resize.
    const int w = static_cast<int>(1.12 * width), h = static_cast<int>(0.28 * height);
    QImage layer = lanczos_resize(with_alpha(body, alpha), w, h);
    // 5. Shade toward the bottom: black with alpha 0 .. 36 % of 255.
    {
        QImage shade(layer.width(), layer.height(), QImage::Format_ARGB32);
        const int lh = layer.height();
        for (int y = 0; y < lh; ++y) {
            // A layer one pixel high would divide by zero, so it gets no shade. The last row has
            // ramp 255 and alpha 91.
            const int ramp = lh > 1 ? 255 * y / (lh - 1) : 0;
            const int a = static_cast<int>(0.36 * ramp);
            QRgb* d = reinterpret_cast<QRgb*>(shade.scanLine(y));
            for (int x = 0; x < layer.width(); ++x) d[x] = qRgba(0, 0, 0, a);
        }
        composite(layer, shade.convertToFormat(LAYER), 0, 0);
    }
    // 6. Rotate.
    return rotate_expand(layer, 1.0);
}

QImage render_earth(int radius, double rotation) {
    // The shared pointer keeps the parts alive for this call even if the cache is cleared
    // meanwhile.
    std::shared_ptr<const EarthParts> parts = earth_parts(radius);
    if (!parts->photo) return substitute_earth(radius, rotation);
    const int size = 2 * radius + 8;
    const double half = size / 2;
    const double R = radius;
    struct Cloud {
        double lon, lat, w, h;
        int opacity;
    };
    const Cloud list[] = {{0.08, -0.38, 0.24, 0.03, 48},
                          {0.26, -0.16, 0.34, 0.036, 42},
                          {0.48, 0.06, 0.28, 0.032, 38},
                          {0.7, 0.24, 0.31, 0.035, 44},
                          {0.91, -0.02, 0.22, 0.028, 36}};
    struct Shape {
        QRectF box;
        int opacity;
    };
    std::vector<Shape> shapes;
    QRectF all;
    for (const auto& c : list) {
        // Clouds turn at 0.72 of the given rotation; the position runs from -1 to 1 across the
        // disc, as in the substitute.
        const double s = wrap01(c.lon + 0.72 * rotation) * 2 - 1;
        if (std::fabs(s) > 0.98) continue;
        const double visible = std::sqrt(std::max(0.04, 1 - s * s));
        const double cx = half + s * R * 0.78, cy = half + c.lat * R * 0.94;
        const double hw = R * c.w * visible, hh = R * c.h;
        const QRectF box(cx - hw, cy - hh, 2 * hw + 1, 2 * hh + 1);  // the inclusive box
        shapes.push_back({box, c.opacity});
        all = all.united(box);
    }
    // The cached globe is shared between frames, so the clouds go onto a copy.
    QImage globe = parts->globe.copy();
    // The cloud layer is worked on only where the clouds are.
    const QRect area = all.toAlignedRect().adjusted(-1, -1, 1, 1).intersected(QRect(0, 0, size, size));
    if (!area.isEmpty()) {
        QImage clouds = transparent_layer(area.width(), area.height());
        {
            QPainter p(&clouds);
            p.setRenderHint(QPainter::Antialiasing, true);
            p.setCompositionMode(QPainter::CompositionMode_Source);
            // The shapes are in globe coordinates; the shift maps them into the smaller layer.
            p.translate(-area.left(), -area.top());
            p.setPen(Qt::NoPen);
            for (const auto& shape : shapes) {
                p.setBrush(QColor(245, 250, 255, shape.opacity));
                p.drawEllipse(shape.box);
            }
        }
        // Confines the clouds to the disc and weakens them where the surface is dark, before they
        // are blended on.
        multiply_by_mask(clouds, parts->cloud_mask.copy(area));
        composite(globe, clouds, area.left(), area.top());
    }
    return globe;
}

const QImage& space_background_base(int width, int height) {
    const auto key = std::make_pair(width, height);
    {
        std::lock_guard lock(cache_mutex);
        if (auto it = base_cache.find(key); it != base_cache.end()) return *it->second;
    }
    // Built without the lock because make_base takes it. Two threads may both build a size; the
    // first one stored is kept.
    std::shared_ptr<const QImage> base = make_base(width, height);
    std::lock_guard lock(cache_mutex);
    return *base_cache.emplace(key, std::move(base)).first->second;
}

void render_space_background_into(QImage& target, int width, int height, double rotation) {
    const QImage& base = space_background_base(width, height);
    // A target that already fits keeps its memory, so a caller can pass the same image for
    // successive frames. A null image has another format and is allocated here.
    if (target.width() != width || target.height() != height || target.format() != base.format()) {
        target = QImage(width, height, base.format());
    }
    for (int y = 0; y < height; ++y)
        std::memcpy(target.scanLine(y), base.constScanLine(y), static_cast<size_t>(base.bytesPerLine()));
    QImage earth = render_earth(138, rotation);
    QPainter p(&target);
    // Gives the upper left corner of the globe's square: at 1920 x 1080 it lies at 1228, 481.
    p.drawImage(static_cast<int>(0.64 * width), static_cast<int>(0.19 * height) + 276, earth);
}

QImage render_space_background(int width, int height, double rotation) {
    QImage out;
    render_space_background_into(out, width, height, rotation);
    return out;
}

namespace {
// Atomic, so it can be read without cache_mutex.
std::atomic<int> generation{0};
}  // namespace

// A caller that keeps something derived from these caches can compare this number to notice a
// reset.
int backdrop_generation() { return generation.load(); }

void reset_backdrop_caches_for_testing() {
    // References from star_cache and space_background_base are invalid after this, so no drawing
    // may be running. The directory override is kept.
    std::lock_guard lock(cache_mutex);
    ++generation;
    asset_cache.clear();
    stars.reset();
    base_cache.clear();
    earth_cache.clear();
}

}  // namespace corvane
