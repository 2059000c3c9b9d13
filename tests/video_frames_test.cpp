// Chart and intro frames, label colours and texts, the backdrop with
// and without its two photographs, and bad input (missing fonts, odd labels).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <QColor>
#include <QImage>
#include <QPainter>

#include "corvane_core/paths.h"
#include "corvane_core/settings.h"
#include "corvane_gui/video/backdrop.h"
#include "corvane_gui/video/frames.h"
#include "support/video_frame.h"
#include "support/test_kit.h"
#include "support/video_settings.h"

namespace fs = std::filesystem;
using namespace corvane;

namespace {

fs::path source_assets() { return fs::path(CORVANE_SOURCE_DIR) / "assets"; }

class VideoFrames : public ::testing::Test {
protected:
    void SetUp() override {
        ensure_video_gui();
        set_deployment(finalize_settings(DeploymentSettings{}));
        set_video_asset_dir(source_assets());
        reset_backdrop_caches_for_testing();
        set_video_font_files_enabled(true);
    }
    // The assets folder with neither photograph (or with the given files written).
    void use_asset_folder(const std::vector<std::pair<std::string, std::string>>& files = {}) {
        const fs::path dir = scratch_ / "assets";
        fs::create_directories(dir);
        for (const auto& [name, bytes] : files) std::ofstream(dir / name, std::ios::binary) << bytes;
        set_video_asset_dir(dir);
        reset_backdrop_caches_for_testing();
    }
    testsupport::SettingsGuard settings_;
    testsupport::VideoSettingsGuard video_settings_;
    testsupport::ScratchDir scratch_{"video-frames"};
};

bool same_rgb(QRgb a, QRgb b) { return qRed(a) == qRed(b) && qGreen(a) == qGreen(b) && qBlue(a) == qBlue(b); }

// Pixels of a rectangle that differ between two images.
long differing(const QImage& a, const QImage& b, const QRect& r) {
    long n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (!same_rgb(a.pixel(x, y), b.pixel(x, y))) ++n;
    return n;
}

VideoCounts one(const std::string& label, double value) {
    VideoCounts c;
    c.add(std::string_view(label), value);
    return c;
}

}  // namespace

// The raw RGB of a frame is Qt's own conversion whatever the row length (the vector
// steps store past their four pixels and must stay inside the row), and a rectangle
// converts its own pixels only.
TEST(PixelConvert, RawRgbIsQtsConversionAndARectangleTouchesNothingElse) {
    std::uint32_t seed = 7;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (int width : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 13, 64, 1921}) {
        QImage src(width, 3, QImage::Format_RGB32);
        for (int y = 0; y < src.height(); ++y)
            for (int x = 0; x < width; ++x) src.setPixel(x, y, 0xff000000u | (next() >> 8));
        QImage out;
        frame_to_rgb888(src, out);
        EXPECT_EQ(out, src.convertToFormat(QImage::Format_RGB888)) << "width " << width;

        QImage part(width, 3, QImage::Format_RGB888);
        part.fill(QColor(1, 2, 3));
        const QRect rect(1, 1, std::max(0, width - 2), 1);
        rgb32_rect_to_rgb888(src, part, rect);
        for (int y = 0; y < part.height(); ++y)
            for (int x = 0; x < width; ++x)
                EXPECT_EQ(part.pixel(x, y), rect.contains(x, y) ? src.pixel(x, y) : qRgb(1, 2, 3))
                    << "width " << width << " at " << x << "," << y;
    }
}

TEST_F(VideoFrames, StableColoursAndTint) {
    const QColor unknown = stable_color("Unknown");
    EXPECT_EQ(unknown, stable_color("Unknown"));
    // Fixed by the label's SHA-256 alone: the same in every video and every run.
    // (Python: colorsys.hsv_to_rgb of the first six hex digits of hashlib.sha256.)
    EXPECT_EQ(unknown, QColor(103, 69, 183));
    EXPECT_EQ(stable_color("Palomar"), QColor(183, 69, 80));
    EXPECT_NE(stable_color("Palomar"), stable_color("Kitt Peak"));
    EXPECT_EQ(tint(QColor(100, 200, 10), 1.25), QColor(125, 250, 12));
    EXPECT_EQ(tint(QColor(100, 220, 10), 1.25), QColor(125, 255, 12));
    EXPECT_EQ(tint(QColor(101, 0, 255), 0.45), QColor(45, 0, 114));
}

TEST_F(VideoFrames, LabelTextsNumbersAndNotes) {
    EXPECT_EQ(truncate_label("", 10), "Unknown   ");
    EXPECT_EQ(truncate_label("Observatory19chars", 10), "Observato.");
    EXPECT_EQ(truncate_label("abcdefghijklmnopqrs", 10), "abcdefghi.");
    EXPECT_EQ(truncate_label("abcdefghijklmnopqrs", 1), "a.");
    EXPECT_EQ(truncate_label("Kitt", 6), "Kitt  ");
    EXPECT_EQ(truncate_label("Ondřejov Observatory", 9), "Ondřejov.");
    EXPECT_EQ(format_video_count_value(2.5), "2");
    EXPECT_EQ(format_video_count_value(3.5), "4");
    EXPECT_EQ(format_video_count_value(1234.333), "1234");
    EXPECT_EQ(format_video_count_value(0.0), "0");
    EXPECT_EQ(video_sort_note_for_title("Discoverers (numbering, logarithmic)"),
              "Sorted by the logarithm of the numbers of asteroids.");
    EXPECT_EQ(video_sort_note_for_title("Discovery station codes (year)"), "Sorted by the years of the discovery.");
    EXPECT_EQ(video_sort_note_for_title("Discovery station names (numbering test to 100000)"),
              "Sorted by the numbers of asteroids.");
    EXPECT_EQ(video_sort_note_for_title("Something else"), "");
}

TEST_F(VideoFrames, ChartFrameHasTheSizeAndAZeroValueDrawsNoBar) {
    VideoColorCache colors;
    VideoCounts counts = one("Zero", 0.0);
    QImage frame = testsupport::render_frame("Discovery station names (numbering)", counts, "Last number: 1", 10, colors);
    EXPECT_EQ(frame.width(), 1920);
    EXPECT_EQ(frame.height(), 1080);
    const QImage backdrop = render_space_background(1920, 1080, 0.0);
    // No bar between the axis and the value text of row 0.
    EXPECT_EQ(differing(frame, backdrop, QRect(561, 150, 12, 30)), 0);
    // The label and the value "0" at x 574 are drawn.
    EXPECT_GT(differing(frame, backdrop, QRect(76, 148, 120, 30)), 50);
    EXPECT_GT(differing(frame, backdrop, QRect(574, 148, 20, 30)), 20);
    // A bar of the full value fills the scale width.
    VideoCounts full = one("Full", 10.0);
    QImage bar = testsupport::render_frame("T", full, "F", 10, colors);
    EXPECT_TRUE(same_rgb(bar.pixel(1000, 142 + 20), stable_color("Full").rgb()));
    EXPECT_EQ(colors.count(intern_video_label("Full")), 1u);
}

TEST_F(VideoFrames, BarsAreInProportionToTheirValues) {
    VideoCounts c;
    c.add("A", 100);
    c.add("B", 50);
    VideoColorCache colors;
    QImage frame = testsupport::render_frame("T", c, "F", 10, colors);
    // Row 1 ("B") ends at 560 + 610; the bevel's right face is darker, the value follows.
    const int y = static_cast<int>(142 + 48 + 20);
    EXPECT_TRUE(same_rgb(frame.pixel(1100, y), stable_color("B").rgb()));
    EXPECT_FALSE(same_rgb(frame.pixel(1180, y), stable_color("B").rgb()));
}

TEST_F(VideoFrames, RowsFromMinusOneToFifteenAreDrawnOthersSkipped) {
    VideoCounts c = one("Edge", 5);
    VideoColorCache colors;
    const QImage backdrop = render_space_background(1920, 1080, 0.0);
    FrameItems far{{intern_video_label("Edge"), 15.5, 5}};
    QImage skipped = testsupport::render_frame("", c, "", 10, colors, nullptr, 0.0, std::nullopt, &far);
    FrameItems gliding{{intern_video_label("Edge"), -0.9, 5}};
    QImage drawn = testsupport::render_frame("", c, "", 10, colors, nullptr, 0.0, std::nullopt, &gliding);
    const QRect bars(560, 0, 1300, 950);
    QImage reference = testsupport::render_frame("", VideoCounts{}, "", 10, colors);
    EXPECT_EQ(differing(skipped, reference, bars), 0);
    EXPECT_GT(differing(drawn, reference, bars), 1000);
}

TEST_F(VideoFrames, StationCodeFramesShowTheNameBelowTheCode) {
    VideoCounts c;
    c.add("G96", 10);
    c.add("ZZZ", 5);
    VideoLabelDetails details{{"G96", "Mt. Lemmon Survey"}};
    VideoColorCache colors;
    QImage with = testsupport::render_frame("Discovery station codes (numbering)", c, "F", 10, colors, nullptr, 0.0,
                                         std::nullopt, nullptr, &details);
    QImage without = testsupport::render_frame("Discovery station codes (numbering)", c, "F", 10, colors);
    // Row 0: the detail line lies in the lower part of the row (y + 24 .. y + 40).
    EXPECT_GT(differing(with, without, QRect(76, 142 + 24, 300, 16)), 50);
    // Row 1 ("ZZZ", no entry) is drawn the same in both.
    EXPECT_EQ(differing(with, without, QRect(60, 142 + 48, 480, 44)), 0);
}

TEST_F(VideoFrames, OddLabelsAreCutAndDrawn) {
    VideoCounts c;
    c.add(std::string(200, 'W'), 9);
    c.add("Observatoire de Haute-Provence, Saint-Michel-l'Observatoire", 8);
    c.add("Ondřejov – Žďár – Škoda", 7);
    c.add("مرصد القطامية", 6);        // right-to-left
    c.add("נצפה בתל אביב", 5);          // right-to-left
    c.add("国立天文台 東京", 4);
    c.add(std::string("broken \xff\xfe utf8"), 3);
    VideoColorCache colors;
    QImage frame = testsupport::render_frame("T", c, "F", 38, colors);
    EXPECT_EQ(frame.size(), QSize(1920, 1080));
    // Nothing of the 200-character label reaches the bars (it is cut to 38 characters).
    const QImage empty = testsupport::render_frame("T", VideoCounts{}, "F", 38, colors);
    EXPECT_EQ(differing(frame, empty, QRect(552, 142, 7, 48)), 0);
}

TEST_F(VideoFrames, WithoutFontFilesTheBuiltInFontStillDraws) {
    set_video_font_files_enabled(false);
    VideoFont f = load_font(24, true);
    EXPECT_TRUE(f.builtin);
    EXPECT_TRUE(f.file.empty());
    VideoCounts c = one("Kitt Peak", 3);
    VideoColorCache colors;
    QImage frame = testsupport::render_frame("Title", c, "Last number: 3", 10, colors);
    const QImage backdrop = render_space_background(1920, 1080, 0.0);
    EXPECT_GT(differing(frame, backdrop, QRect(64, 42, 200, 50)), 100);  // the title
    set_video_font_files_enabled(true);
    VideoFont sans = load_font(24, true);
    EXPECT_FALSE(sans.builtin);
    EXPECT_FALSE(load_mono_font(25, false).builtin);
}

TEST_F(VideoFrames, IntroFadesFromBlack) {
    QImage black = render_intro_frame("Title", "a\nb\nc", 0.0, std::string("Generated at 2026-06-07 10:00:00"));
    for (int y = 0; y < black.height(); y += 37)
        for (int x = 0; x < black.width(); x += 41) ASSERT_EQ(qGray(black.pixel(x, y)), 0);
    QImage full = render_intro_frame("Title", "a\nb\nc", 1.0);
    QImage over = render_intro_frame("Title", "a\nb\nc", 1.5);
    EXPECT_EQ(differing(full, over, full.rect()), 0);
    QImage half = render_intro_frame("Title", "a\nb\nc", 0.5);
    const QRgb f = full.pixel(960, 540), h = half.pixel(960, 540);
    EXPECT_NEAR(qBlue(h), qBlue(f) / 2.0, 1.5);
    // A video fades the full frame in the encoder's format: the bytes of each fade drawn
    // on its own and converted.
    const QImage full_rgb = full.convertToFormat(QImage::Format_RGB888);
    for (double a : {0.0, 1.0 / 24, 0.5, 23.0 / 24, 1.0})
        EXPECT_TRUE(fade_intro_frame(full_rgb, a) ==
                    render_intro_frame("Title", "a\nb\nc", a).convertToFormat(QImage::Format_RGB888))
            << a;
}

TEST_F(VideoFrames, BackdropIsDeterministicAndOnlyTheEarthMoves) {
    QImage a = render_space_background(1920, 1080, 0.0);
    QImage b = render_space_background(1920, 1080, 0.0);
    EXPECT_EQ(differing(a, b, a.rect()), 0);
    QImage c = render_space_background(1920, 1080, 1.0);
    const QRect earth(1228, 481, 284, 284);
    EXPECT_GT(differing(a, c, earth), 0);  // the clouds moved 0.72 of a turn
    QImage outside = a.copy();
    QImage outside_c = c.copy();
    {
        QPainter pa(&outside), pc(&outside_c);
        pa.fillRect(earth, Qt::black);
        pc.fillRect(earth, Qt::black);
    }
    EXPECT_EQ(differing(outside, outside_c, a.rect()), 0);
    // The photographed Earth's surface shows (not the drawn substitute's flat blue).
    EXPECT_FALSE(same_rgb(a.pixel(1228 + 142, 481 + 142), QColor(38, 102, 178).rgb()));
}

TEST_F(VideoFrames, WithoutAssetsTheSubstitutesAreDrawn) {
    use_asset_folder();
    QImage a = render_space_background(1920, 1080, 0.25);
    // The substitute globe: ocean blue somewhere, its light rim at the disc's edge.
    int ocean = 0;
    for (int y = 481 + 10; y < 481 + 274; y += 3)
        for (int x = 1228 + 10; x < 1228 + 274; x += 3)
            if (same_rgb(a.pixel(x, y), QColor(38, 102, 178).rgb())) ++ocean;
    EXPECT_GT(ocean, 500);
    EXPECT_TRUE(same_rgb(a.pixel(1228 + 142, 481 + 5), QColor(170, 210, 244).rgb()));
    // The grey horizon with four crater rims (one of them at (190, 985), r 44).
    EXPECT_TRUE(same_rgb(a.pixel(1000, 1070), QColor(70, 66, 61).rgb()));
    EXPECT_TRUE(same_rgb(a.pixel(190 - 44 + 2, 985), QColor(43, 42, 40).rgb()));
    EXPECT_TRUE(same_rgb(a.pixel(1510 + 52 - 2, 990), QColor(43, 42, 40).rgb()));
    EXPECT_TRUE(same_rgb(a.pixel(620, 1030 - 17 + 2), QColor(43, 42, 40).rgb()));
    EXPECT_TRUE(same_rgb(a.pixel(1120 - 24 + 2, 930), QColor(43, 42, 40).rgb()));
    // The land turns once per unit of rotation and the clouds 1.2 times, so the drawn
    // globe repeats after five units (rotation r and r + 1 differ in the clouds only).
    QImage b = render_space_background(1920, 1080, 5.25);
    EXPECT_EQ(differing(a, b, a.rect()), 0);
    QImage one_turn = render_space_background(1920, 1080, 1.25);
    EXPECT_GT(differing(a, one_turn, QRect(1228, 481, 284, 284)), 0);
    // A chart frame is drawn on it all the same.
    VideoColorCache colors;
    VideoCounts c = one("X", 1);
    EXPECT_EQ(testsupport::render_frame("T", c, "F", 10, colors).size(), QSize(1920, 1080));
    ASSERT_TRUE(fs::exists(scratch_ / "assets"));
    QImage png = testsupport::render_frame("Discovery station names (numbering)", c, "Last number: 1", 10, colors);
    // CORVANE_TEST_KEEP_FRAMES=DIR keeps the frame for a look.
    if (const char* keep = std::getenv("CORVANE_TEST_KEEP_FRAMES"))
        png.save(QString::fromStdString((fs::path(keep) / "substitute_backdrop.png").string()));
}

TEST_F(VideoFrames, CorruptOrUnreadableAssetsFallBackEachOnItsOwn) {
    // A corrupt Earth, a real asteroid.
    std::ifstream in(source_assets() / VIDEO_ASTEROID_ASSET, std::ios::binary);
    std::string asteroid((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    use_asset_folder({{VIDEO_EARTH_ASSET, "\xff\xd8\xff not a jpeg"}, {VIDEO_ASTEROID_ASSET, asteroid}});
    EXPECT_FALSE(load_video_asset(scratch_ / "assets" / VIDEO_EARTH_ASSET).has_value());
    EXPECT_TRUE(load_video_asset(scratch_ / "assets" / VIDEO_ASTEROID_ASSET).has_value());
    QImage a = render_space_background(1920, 1080, 0.0);
    EXPECT_TRUE(same_rgb(a.pixel(1228 + 142, 481 + 5), QColor(170, 210, 244).rgb()));  // drawn globe
    EXPECT_FALSE(same_rgb(a.pixel(1000, 1070), QColor(70, 66, 61).rgb()));             // photographed horizon
}

TEST_F(VideoFrames, StarsAreMadeOnceAndSmallAsteroidsUseTheirTopThird) {
    const auto& stars = star_cache(1920, 1080);
    ASSERT_EQ(stars.size(), 520u);
    for (const auto& s : stars) {
        EXPECT_LT(s.x, 1920);
        EXPECT_LT(s.y, 1080);
        EXPECT_TRUE(s.size == 1 || s.size == 2);
        EXPECT_GE(s.brightness, 145);
        EXPECT_LE(s.brightness, 255);
    }
    EXPECT_EQ(&star_cache(640, 360), &stars);
    EXPECT_EQ(star_cache(640, 360)[0].x, stars[0].x);
    // A 600 x 300 asset: bright top third, black below -> the horizon is made of the top
    // third alone (a fully bright layer).
    QImage small(600, 300, QImage::Format_ARGB32);
    small.fill(QColor(0, 0, 0));
    QPainter(&small).fillRect(0, 0, 600, 100, QColor(200, 190, 180));
    QImage horizon = top_asteroid_foreground(small, 1920, 1080);
    EXPECT_GE(horizon.width(), static_cast<int>(1.12 * 1920));
    EXPECT_GE(horizon.height(), static_cast<int>(0.28 * 1080));
    EXPECT_GT(qAlpha(horizon.pixel(horizon.width() / 2, horizon.height() / 2)), 200);
}

TEST_F(VideoFrames, EarthImageSize) {
    QImage e = render_earth(138, 0.3);
    EXPECT_EQ(e.size(), QSize(284, 284));
    EXPECT_EQ(qAlpha(e.pixel(0, 0)), 0);
    EXPECT_GT(qAlpha(e.pixel(142, 142)), 250);
}

TEST_F(VideoFrames, ConsecutiveFramesEqualAFullRedrawEach) {
    // Frames of a gliding bar race drawn one after the other (only what changed is
    // redrawn) against each frame drawn alone from scratch.
    std::vector<VideoCounts> counts;
    std::vector<FrameItems> items;
    VideoCounts c;
    VideoRankMotion motion;
    unsigned seed = 12345;
    auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int f = 0; f < 30; ++f) {
        // Mostly small steps, now and then a jump that reorders the ranks; 20 labels, so
        // some leave the top 15 and come back.
        for (int i = 0; i < 20; ++i)
            c.add("Station " + std::to_string(i), static_cast<double>(next() % 7 + (next() % 9 == 0 ? 40 : 0)));
        counts.push_back(c);
        items.push_back(animated_video_histogram_items(counts.back(), motion, 6));
    }
    VideoLabelDetails details{{"Station 3", "Observatory of the third station"}};
    auto input = [&](size_t f, VideoColorCache& colors) {
        ChartFrameInput in;
        in.title = "Discovery station codes (numbering, logarithmic)";
        in.counts = &counts[f];
        in.footer = "Last number: " + std::to_string(1000 + 37 * f);
        in.label_length = 24;
        in.colors = &colors;
        in.rotation = static_cast<double>(f) / 30;
        in.generated_at = std::string("Generated at 2026-06-07 10:00:00");
        in.items = &items[f];
        in.details = &details;
        return in;
    };
    VideoColorCache colors;
    std::vector<QImage> consecutive;
    reset_video_frame_renderer();
    for (size_t f = 0; f < counts.size(); ++f) consecutive.push_back(render_video_frame(input(f, colors)).copy());
    for (size_t f = 0; f < counts.size(); ++f) {
        reset_video_frame_renderer();
        const QImage alone = render_video_frame(input(f, colors)).copy();
        EXPECT_EQ(differing(consecutive[f], alone, alone.rect()), 0) << "frame " << f;
    }
    // Two drawers taking the frames in a scrambled order, as drawing workers do, each
    // redrawing from whatever it drew last.
    ChartFrameDrawer first, second;
    for (size_t k = 0; k < counts.size(); ++k) {
        const size_t f = (k * 7 + 3) % counts.size();
        ChartFrameDrawer& drawer = k % 3 == 0 ? first : second;
        EXPECT_EQ(differing(consecutive[f], drawer.draw(input(f, colors)), consecutive[f].rect()), 0) << "frame " << f;
    }
    // Drawers on threads of their own at the same time, as a video run's workers draw.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            ChartFrameDrawer drawer;
            VideoColorCache own;
            for (size_t f = t; f < counts.size(); f += 3)
                if (differing(consecutive[f], drawer.draw(input(f, own)), consecutive[f].rect()) != 0) ++wrong;
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
    // A different title starts afresh.
    ChartFrameInput other = input(3, colors);
    other.title = "Discoverers (year)";
    const QImage year = render_video_histogram(other);
    reset_video_frame_renderer();
    EXPECT_EQ(differing(year, render_video_histogram(other), year.rect()), 0);
}
