/*
 * Turns video records into yearly map data and paints single frames from it. The MapVideoModel
 * constructor walks the records once and stores, for each year, the cumulative and the new count
 * of every site; frame() then interpolates between two years without touching the records again.
 * render_map_video_frame needs only the resulting MapVideoFrame, a plain value. Yearly counts are
 * stored by position in sites_, so that list must keep its order once the years are built.
 */
#include "corvane_gui/video/map_video.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <fmt/format.h>

#include "corvane_core/app_info.h"
#include "corvane_core/settings.h"
#include "corvane_gui/video/backdrop.h"
#include "corvane_gui/video/frames.h"
#include "corvane_gui/video/map_picture.h"
#include "corvane_gui/video/video_checks.h"
#include "internal/frame_fonts.h"
#include "internal/text_sprites.h"

namespace corvane {

using namespace video_detail;

MapVideoModel::MapVideoModel(const std::vector<VideoRecord>& records) {
    // The year videos' walk over the station codes: one point per discovery year.
    VideoSpec walk;
    walk.kind = "map";
    walk.label_key = std::string(LABEL_KEY_STATION_CODE);
    // The snapshots are all kept until the walk ends, because the site list comes from the last
    // one and each year is counted against that list.
    std::vector<std::pair<std::string, VideoCounts>> snapshots;
    for_each_check_point(records, walk, [&](const VideoCheckPoint& point) {
        // Relies on the footer starting with "Year: ": "Year: 1998" leaves "1998".
        snapshots.emplace_back(point.footer.substr(std::string("Year: ").size()), *point.counts);
    });
    // Without snapshots the model stays empty: no years, no sites and a largest count of 0.
    if (snapshots.empty()) return;
    CounterItems final_counts;
    for (const auto& [label, value] : snapshots.back().second.entries()) final_counts.emplace_back(*label, value);
    sites_ = discovery_map_from_code_counts(final_counts).sites;
    largest_ = sites_.empty() ? 0 : sites_.front().count;
    std::vector<long long> before(sites_.size(), 0);
    for (auto& [year, counts] : snapshots) {
        Year y;
        y.year = year;
        y.cumulative.resize(sites_.size());
        y.of_year.resize(sites_.size());
        long long placed = 0;
        for (size_t i = 0; i < sites_.size(); ++i) {
            y.cumulative[i] = std::llround(counts.value(std::string_view(sites_[i].code)));
            // New discoveries are the growth since the previous snapshot: 120 after 100 gives 20.
            // For the first year before is all zero, so its whole count is new.
            y.of_year[i] = y.cumulative[i] - before[i];
            placed += y.cumulative[i];
        }
        const long long total = std::llround(counts.total());
        y.without_code = std::llround(counts.value(unknown_video_label()));
        // What remains of the total: of 1000 discoveries, 30 without a code and 900 at listed
        // sites leave 70.
        y.without_position = total - y.without_code - placed;
        // Must come before the move below, which empties y.
        before = y.cumulative;
        years_.push_back(std::move(y));
        counts.clear();  // the snapshot is not needed any more
    }
}

// A step outside 1..steps is clamped, but a year index out of range throws from at(). The footer
// and the two counts without a place are those of the year's end at every step; only the circles
// grow.
MapVideoFrame MapVideoModel::frame(size_t i, int step, int steps) const {
    const Year& y = years_.at(i);
    steps = std::max(1, steps);
    step = std::clamp(step, 1, steps);
    const double t = static_cast<double>(step) / steps;
    MapVideoFrame f;
    f.year = y.year;
    f.footer = "Year: " + y.year;
    f.largest_count = largest_;
    f.without_position = y.without_position;
    f.without_code = y.without_code;
    for (size_t s = 0; s < sites_.size(); ++s) {
        const long long start = y.cumulative[s] - y.of_year[s];
        // From 100 with 20 new ones, step 1 of 4 gives 100 + 0.25 * 20 = 105. The last step takes
        // the stored count itself, so no rounding can enter.
        const long long count =
            step == steps ? y.cumulative[s] : start + std::llround(t * static_cast<double>(y.of_year[s]));
        // A new site with one discovery in four steps has no circle at step 1, where 0.25 rounds
        // to 0, and gets it at step 2, where 0.5 rounds up to 1.
        if (count <= 0) continue;
        MapSite site = sites_[s];
        site.count = count;
        f.sites.push_back(std::move(site));
        if (y.of_year[s] > 0) {
            MapSite top = sites_[s];
            // The list shows the whole year's count, not the interpolated one.
            top.count = y.of_year[s];
            f.year_top.push_back(std::move(top));
        }
    }
    // sites_ is ordered by the final counts, which need not be this year's order, while
    // draw_world_map expects counts descending. The code breaks ties, so equal counts do not swap
    // places between frames.
    const auto by_count = [](const MapSite& a, const MapSite& b) {
        return a.count != b.count ? a.count > b.count : a.code < b.code;
    };
    std::sort(f.sites.begin(), f.sites.end(), by_count);
    std::sort(f.year_top.begin(), f.year_top.end(), by_count);
    if (f.year_top.size() > MAP_VIDEO_TOP_SITES) f.year_top.resize(MAP_VIDEO_TOP_SITES);
    return f;
}

namespace {

// The map at the left, the year's list and the year at the right, the lines of what has
// no place under the map.
const QRectF MAP_RECT(MAP_VIDEO_LEFT, MAP_VIDEO_TOP, MAP_VIDEO_WIDTH, MAP_VIDEO_HEIGHT);
constexpr int PANEL_LEFT = 1508, PANEL_RIGHT = 1884;

// Per thread, like the frame fonts, and looked up again when they were (font files
// switched on or off).
const QFont& year_font(const FrameFonts& fonts) {
    // The key is both the address and the title's font file, so a change of file is noticed even
    // if the FrameFonts object stays at the same address.
    thread_local const FrameFonts* made_with = nullptr;
    thread_local std::string file;
    thread_local VideoFont font;
    if (made_with != &fonts || file != fonts.title.file) {
        font = load_font(150, true);
        made_with = &fonts;
        file = fonts.title.file;
    }
    return font.font;
}

std::string grouped(long long n) {
    std::string digits = std::to_string(n < 0 ? -n : n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits left are a multiple of three: in 1234567 before the 2
        // (six left) and before the 5 (three left), giving 1,234,567.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return n < 0 ? "-" + out : out;
}

}  // namespace

QImage render_map_video_frame(const MapVideoFrame& f, const std::string& title,
                              const std::optional<std::string>& generated_at) {
    ensure_video_gui();
    const FrameFonts& fonts = frame_fonts();
    const DeploymentSettings& settings = deployment();
    // The deep copy keeps the painting below out of the image that space_background_base returned.
    QImage work = space_background_base(VIDEO_WIDTH, VIDEO_HEIGHT).copy();
    {
        QPainter p(&work);
        draw_text(p, 64, 42, title, {&fonts.title.font, 0xfff6f8ffu, OUTLINE, 2});
        draw_two_line_block(p, 1360, 46, std::string(APP_NAME) + " " + settings.copyright, settings.website,
                            {&fonts.maker.font, 0xfff6f8ffu, OUTLINE, 1});
        if (generated_at && !generated_at->empty())
            draw_text(p, 1856, 112, *generated_at, {&fonts.stamp.font, 0xffcbd7f0u, OUTLINE, 1},
                      Anchor::right_ascender);

        MapDrawing drawing;
        drawing.sites = &f.sites;
        // The count at the end of the video, the same in every frame, so a circle grows only with
        // its own site.
        drawing.largest_count = f.largest_count;
        drawing.largest_radius = default_largest_radius(MAP_RECT);
        drawing.labels = 8;
        drawing.label_points = 13;
        draw_world_map(p, MAP_RECT, drawing);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(QPen(QColor(0xcb, 0xd7, 0xf0), 1));
        p.setBrush(Qt::NoBrush);
        // Without antialiasing the one-pixel line runs at x 39 and 1480 and y 149 and 870, just
        // outside the map's pixels 40..1479 and 150..869.
        p.drawRect(MAP_RECT.adjusted(-1, -1, 0, 0));

        // The year's busiest sites.
        const TextStyle head{&fonts.value.font, 0xfff6f8ffu, OUTLINE, 1};
        draw_text(p, PANEL_LEFT, 150, "Top sites of the year", head);
        int y = 196;
        for (size_t i = 0; i < f.year_top.size(); ++i) {
            const MapSite& s = f.year_top[i];
            const QRgb colour = stable_color(s.code).rgba();
            draw_text(p, PANEL_LEFT, y, std::to_string(i + 1) + ". " + s.code, {&fonts.code.font, colour, OUTLINE, 1});
            // Starts at the panel's right edge less the text's width, so that counts of different
            // lengths end at the same column.
            draw_number_text(p, PANEL_RIGHT - static_cast<int>(text_width(fonts.value.font, "+" + grouped(s.count))),
                             y, "+" + grouped(s.count), {&fonts.value.font, colour, OUTLINE, 1});
            draw_text(p, PANEL_LEFT + 28, y + 30, truncate_label(s.name, 34), {&fonts.detail.font, colour, OUTLINE, 1});
            // Each entry takes two lines, code and count at y and the name 30 below. Five entries
            // start at 196 to 460, well above the large year at 850.
            y += 66;
        }
        if (f.year_top.empty())
            draw_text(p, PANEL_LEFT, y, "no discoveries at a fixed site", {&fonts.detail.font, 0xffcbd7f0u, OUTLINE, 1});

        const TextStyle note{&fonts.sorting.font, 0xffdbe8ffu, OUTLINE, 1};
        draw_text(p, 64, 892, "Circle area: discoveries at the site up to the year shown", note);
        draw_number_text(p, 64, 926,
                         "without a fixed site: " + grouped(f.without_position) +
                             "    without a station code: " + grouped(f.without_code),
                         note);
        draw_number_text(p, 64, 994, f.footer, {&fonts.footer.font, 0xff0b2f66u, 0xffeef4ffu, 2});
        // The year, large, in the lower right corner.
        const QFont& big = year_font(fonts);
        draw_number_text(p, PANEL_RIGHT - static_cast<int>(text_width(big, f.year)), 850, f.year,
                         {&big, 0xfff6f8ffu, OUTLINE, 3});
    }
    QImage out;
    // Runs after the block has ended the painter, so that the finished picture is what gets
    // converted.
    frame_to_rgb888(work, out);
    return out;
}

}  // namespace corvane
