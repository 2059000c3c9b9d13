// Makes the two photographs of the video backdrop and the world map's Earth (assets/README.md
// says where their sources come from and under which terms):
//   video_earth_blue_marble.jpg  the Earth as a lit globe on black, rendered from an
//                                equirectangular Earth map (xplanet-images: earth.jpg,
//                                NASA Visible Earth)
//   video_asteroid_bennu.png     a rocky asteroid horizon on black whose surface texture
//                                is the Bennu map of stellarium-data (NASA OSIRIS-REx)
//   map_earth_blue_marble.jpg    the same Earth map, equirectangular, 2048 x 1024
// Usage: corvane-make-video-assets EARTH_MAP BENNU_MAP OUT_DIR
// Deterministic: the same inputs give the same files.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace {

constexpr double PI = 3.14159265358979323846;

struct Vec {
    double x, y, z;
};
Vec normalize(Vec v) {
    const double n = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return {v.x / n, v.y / n, v.z / n};
}
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Bilinear sample of an image with wrapping in x and clamping in y; channels 0..2.
void sample(const QImage& img, double u, double v, double out[3]) {
    const int w = img.width(), h = img.height();
    double x = u * w - 0.5, y = std::clamp(v * h - 0.5, 0.0, h - 1.0);
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const double fx = x - x0, fy = y - y0;
    auto px = [&](int xi, int yi) {
        xi = ((xi % w) + w) % w;
        yi = std::clamp(yi, 0, h - 1);
        return img.pixel(xi, yi);
    };
    const QRgb a = px(x0, y0), b = px(x0 + 1, y0), c = px(x0, y0 + 1), d = px(x0 + 1, y0 + 1);
    auto mix = [&](int ca, int cb, int cc, int cd) {
        return (ca * (1 - fx) + cb * fx) * (1 - fy) + (cc * (1 - fx) + cd * fx) * fy;
    };
    out[0] = mix(qRed(a), qRed(b), qRed(c), qRed(d));
    out[1] = mix(qGreen(a), qGreen(b), qGreen(c), qGreen(d));
    out[2] = mix(qBlue(a), qBlue(b), qBlue(c), qBlue(d));
}

// The globe: orthographic view centred on (lon0, lat0), lit mostly from the front.
QImage render_globe(const QImage& map, int size) {
    QImage out(size, size, QImage::Format_RGB32);
    out.fill(Qt::black);
    const double radius = size / 2.0 - 2.0;
    const double c = size / 2.0;
    const double lon0 = 12.0 * PI / 180.0, lat0 = 14.0 * PI / 180.0;
    const Vec light = normalize({-0.45, -0.35, 0.82});
    const int ss = 3;  // supersampling per axis
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            double acc[3] = {0, 0, 0};
            int hits = 0;
            for (int sy = 0; sy < ss; ++sy)
                for (int sx = 0; sx < ss; ++sx) {
                    const double x = (px + (sx + 0.5) / ss - c) / radius;
                    const double y = (py + (sy + 0.5) / ss - c) / radius;
                    const double r2 = x * x + y * y;
                    if (r2 > 1.0) continue;
                    const double z = std::sqrt(1.0 - r2);
                    // Rotate the view point (x, -y, z) back to the globe's frame.
                    const double yy = -y;
                    const double cy = std::cos(lat0), sy2 = std::sin(lat0);
                    const double y1 = yy * cy + z * sy2;
                    const double z1 = -yy * sy2 + z * cy;
                    const double lat = std::asin(std::clamp(y1, -1.0, 1.0));
                    const double lon = std::atan2(x, z1) + lon0;
                    double rgb[3];
                    sample(map, lon / (2 * PI) + 0.5, 0.5 - lat / PI, rgb);
                    const double lambert = std::max(0.0, dot({x, -y, z}, {light.x, -light.y, light.z}));
                    const double shade = 0.58 + 0.52 * lambert;
                    const double limb = 0.82 + 0.18 * z;  // atmosphere darkens nothing, the limb a little
                    // A thin blue haze toward the rim.
                    const double haze = std::pow(1.0 - z, 3.0) * 0.55;
                    for (int k = 0; k < 3; ++k) {
                        const double tint = k == 0 ? 90 : k == 1 ? 150 : 235;
                        acc[k] += std::clamp(rgb[k] * shade * limb * (1 - haze) + tint * haze, 0.0, 255.0);
                    }
                    ++hits;
                }
            if (!hits) continue;
            const double cover = static_cast<double>(hits) / (ss * ss);
            out.setPixel(px, py, qRgb(static_cast<int>(acc[0] / hits * cover), static_cast<int>(acc[1] / hits * cover),
                                      static_cast<int>(acc[2] / hits * cover)));
        }
    }
    return out;
}

// Smooth value noise in [0, 1) over a grid of the given cell size.
class Noise {
public:
    explicit Noise(std::uint32_t seed) {
        std::mt19937 rng(seed);
        for (auto& v : table_) v = std::uniform_real_distribution<double>(0, 1)(rng);
    }
    double at(double x, double y) const {
        const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
        const double fx = x - x0, fy = y - y0;
        const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
        auto v = [&](int xi, int yi) { return table_[static_cast<size_t>((xi * 73856093) ^ (yi * 19349663)) & 4095]; };
        const double a = v(x0, y0), b = v(x0 + 1, y0), c = v(x0, y0 + 1), d = v(x0 + 1, y0 + 1);
        return (a * (1 - sx) + b * sx) * (1 - sy) + (c * (1 - sx) + d * sx) * sy;
    }
    double fbm(double x, double y, int octaves) const {
        double sum = 0, amp = 0.5, norm = 0;
        for (int i = 0; i < octaves; ++i) {
            sum += amp * at(x, y);
            norm += amp;
            x *= 2.03;
            y *= 2.03;
            amp *= 0.5;
        }
        return sum / norm;
    }

private:
    double table_[4096];
};

// A wide view over a rocky surface to its horizon, on black. The top third holds the
// horizon the backdrop uses (the whole image is at most 700 lines, so the backdrop
// takes the top third of it).
QImage render_asteroid(const QImage& bennu_in, int width, int height) {
    const QImage bennu = bennu_in.convertToFormat(QImage::Format_RGB32);
    Noise noise(20260611), grain(20260612);
    std::mt19937 rng(20260613);
    auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };

    // Horizon line: a gentle arc of the body's limb plus rolling relief.
    std::vector<double> horizon(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x) {
        const double t = (x - width * 0.46) / (width * 0.5);
        horizon[static_cast<size_t>(x)] =
            58 + 34 * t * t + 26 * (noise.fbm(x / 260.0, 3.1, 4) - 0.5) + 7 * (noise.fbm(x / 40.0, 9.7, 3) - 0.5);
    }

    QImage out(width, height, QImage::Format_RGB32);
    out.fill(Qt::black);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const double h = horizon[static_cast<size_t>(x)];
            if (y < h) continue;
            const double below = y - h;  // pixels below the horizon
            // Ground coordinates of a surface seen at a low angle: distance z from the
            // rows below the horizon, the across-coordinate scaled with it; 4 x 4 samples
            // per pixel, and detail finer than a quarter cycle per pixel left out, so that
            // the far ground stays smooth instead of banded.
            double detail = 0;
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx) {
                    const double b = std::max(0.0, below + (sy + 0.5) / 4 - 0.5);
                    const double z = 240.0 / (b + 4.0);
                    const double gx = (x + (sx + 0.5) / 4 - 0.5 - width * 0.5) / width * z * 2.2;
                    const double step = std::max(240.0 / ((b + 4.0) * (b + 5.0)), z * 2.2 / width);
                    double sum = 0, norm = 0, freq = 1.2, amp = 1.0;
                    for (int o = 0; o < 6; ++o, freq *= 2.07, amp *= 0.55) {
                        const double fade = std::clamp((0.25 - freq * step) / 0.125, 0.0, 1.0);
                        sum += amp * fade * (grain.at(gx * freq + o * 17.3, z * freq + o * 5.1) - 0.5);
                        norm += amp;
                    }
                    detail += sum / norm / 16;
                }
            // The Bennu map's light and dark regions as broad albedo patches across the view.
            double albedo[3];
            sample(bennu, 0.18 + x / (width * 2.2), 0.3 + below / (height * 2.4), albedo);
            double g = albedo[0] * 0.35 + 150 * detail + 48;
            // Grazing sunlight: a bright rim along the horizon, darker toward the viewer.
            const double rim = std::exp(-below / 10.0) * 60;
            const double fall = 1.0 - 0.4 * std::min(1.0, below / (height * 0.9));
            g = std::clamp(g * fall + rim, 12.0, 230.0);
            // Anti-aliased horizon edge.
            const double edge = std::clamp(y - h + 1, 0.0, 1.0);
            row[x] = qRgb(static_cast<int>(g * 1.04 * edge), static_cast<int>(g * 0.98 * edge),
                          static_cast<int>(g * 0.9 * edge));
        }
    }

    // Boulders: shaded stones, small near the horizon (some breaking the skyline),
    // larger toward the bottom; lit from the upper left.
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing, true);
    struct Stone {
        double x, y, rx, ry;
        int tone;
    };
    std::vector<Stone> stones;
    for (int i = 0; i < 520; ++i) {
        const double x = uni(-20, width + 20);
        const int xi = std::clamp(static_cast<int>(x), 0, width - 1);
        const double h = horizon[static_cast<size_t>(xi)];
        const double t = std::pow(uni(0, 1), 1.6);  // more stones near the horizon
        const double y = h + t * (height - h + 40) - 2;
        const double size = 2.5 + t * 34 + uni(0, 1) * (2 + t * 18);
        stones.push_back({x, y, size * uni(0.8, 1.6), size * uni(0.45, 0.8), static_cast<int>(uni(48, 120))});
    }
    std::sort(stones.begin(), stones.end(), [](const Stone& a, const Stone& b) { return a.y < b.y; });
    for (const auto& s : stones) {
        // Shadow to the lower right.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 120));
        p.drawEllipse(QPointF(s.x + s.rx * 0.45, s.y + s.ry * 0.35), s.rx * 1.05, s.ry * 0.75);
        QRadialGradient grad(QPointF(s.x - s.rx * 0.45, s.y - s.ry * 0.55), std::max(s.rx, s.ry) * 1.5);
        grad.setColorAt(0.0, QColor(std::min(255, s.tone + 85), std::min(255, s.tone + 78), std::min(255, s.tone + 66)));
        grad.setColorAt(0.35, QColor(s.tone, s.tone - 4, s.tone - 10));
        grad.setColorAt(1.0, QColor(s.tone / 4, s.tone / 4, s.tone / 4));
        p.setBrush(grad);
        // An irregular stone: an ellipse with a few dents.
        QPainterPath path;
        const int n = 9;
        for (int k = 0; k <= n; ++k) {
            const double a = 2 * PI * (k % n) / n;
            const double wobble = 1.0 + 0.3 * (noise.at(s.x * 0.1 + (k % n) * 1.7, s.y * 0.1) - 0.5) * 2;
            const QPointF pt(s.x + std::cos(a) * s.rx * wobble, s.y + std::sin(a) * s.ry * wobble);
            if (k == 0) path.moveTo(pt);
            else path.lineTo(pt);
        }
        p.drawPath(path);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s EARTH_MAP BENNU_MAP OUT_DIR\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QImage earth_map(argv[1]), bennu(argv[2]);
    if (earth_map.isNull() || bennu.isNull()) {
        std::fprintf(stderr, "cannot read the input maps\n");
        return 1;
    }
    const std::string dir = argv[3];
    QImage globe = render_globe(earth_map.convertToFormat(QImage::Format_RGB32), 1024);
    if (!globe.save(QString::fromStdString(dir + "/video_earth_blue_marble.jpg"), "JPG", 92)) return 1;
    // The discovery map's background: the whole map, longitude -180 at the left edge.
    const QImage flat = earth_map.convertToFormat(QImage::Format_RGB32)
                            .scaled(2048, 1024, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (!flat.save(QString::fromStdString(dir + "/map_earth_blue_marble.jpg"), "JPG", 88)) return 1;
    QImage asteroid = render_asteroid(bennu, 1800, 690);
    if (!asteroid.convertToFormat(QImage::Format_RGB888)
             .save(QString::fromStdString(dir + "/video_asteroid_bennu.png"), "PNG"))
        return 1;
    return 0;
}
