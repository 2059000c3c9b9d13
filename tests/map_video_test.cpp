// The map video: the command-line run over a generated catalogue with the real encoder,
// and one of its frames against the generator's objects counted for that year.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include <QImage>

#include "corvane_core/json_io.h"
#include "corvane_core/paths.h"
#include "corvane_core/settings.h"
#include "corvane_core/stations.h"
#include "corvane_gui/curation/names.h"
#include "corvane_gui/curation/station_codes.h"
#include "corvane_gui/video/backdrop.h"
#include "corvane_gui/video/frames.h"
#include "corvane_gui/video/map_video.h"
#include "corvane_gui/video/outside_programs.h"
#include "corvane_gui/video/video_checks.h"
#include "support/catalogue_generator.h"
#include "support/corvane_process.h"
#include "support/sample_site.h"
#include "support/test_kit.h"

namespace fs = std::filesystem;
using namespace corvane;

namespace {

// Gives -1 when ffprobe is missing or fails. No expected frame count is negative, so either case
// fails the comparison in the test instead of passing unnoticed.
long long decoded_frames(const fs::path& file) {
    const auto ffprobe = find_program_on_path("ffprobe");
    if (!ffprobe) return -1;
    // Counting decodes the first video stream rather than trusting a number in the container. The
    // output options strip wrapper and key, leaving a bare number for stoll, which stops at the
    // line end.
    const ProgramOutput out = run_program(*ffprobe, {"-v", "error", "-select_streams", "v:0", "-count_frames",
                                                     "-show_entries", "stream=nb_read_frames", "-of",
                                                     "default=noprint_wrappers=1:nokey=1", file.string()});
    return out.exit_status == 0 ? std::stoll(out.out) : -1;
}

// The test for empty text is needed because all_of is true for an empty range. Years that pass can
// go to stoi, which throws on text without a leading number.
bool digit_year(const std::string& y) {
    return !y.empty() && std::all_of(y.begin(), y.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Only code and count, with a memberwise ==, so that whole lists from the model and from the
// test's own count can be compared in one check.
struct Site {
    std::string code;
    long long count;
    bool operator==(const Site&) const = default;
};

// Largest count first, equal counts by code: A 3, B 3, C 5 becomes C, A, B. Codes are unique map
// keys, so the order is fully determined although std::sort is not stable.
std::vector<Site> sorted_sites(const std::map<std::string, long long>& by_code) {
    std::vector<Site> out;
    for (const auto& [code, count] : by_code)
        if (count > 0) out.push_back({code, count});
    std::sort(out.begin(), out.end(),
              [](const Site& a, const Site& b) { return a.count != b.count ? a.count > b.count : a.code < b.code; });
    return out;
}

// Keeps the order of the model's list, so comparing the result checks the model's sorting as well
// as its counts.
std::vector<Site> sites_of(const std::vector<MapSite>& sites) {
    std::vector<Site> out;
    for (const MapSite& s : sites) out.push_back({s.code, s.count});
    return out;
}

class MapVideo : public ::testing::Test {
protected:
    testsupport::ScratchDir scratch_{"map-video"};
};

}  // namespace

// The run writes the video with the year videos' frames (intro, 24 a year, hold), which
// the gallery's card then plays from its preview; a frame of the busiest year holds the
// generator's objects of the years up to it at each site with a position, the year's five
// busiest sites and what has no place.
TEST_F(MapVideo, CommandLineRunAndAFrameHoldTheCountsOfItsYear) {
    // The same options produce the served site here and the object list counted further down;
    // changing one without the other would make the counts disagree.
    testsupport::GeneratorOptions gen;
    gen.objects = 1200;
    testsupport::generate_catalogue_site(gen, scratch_ / "site");
    testsupport::SampleSite site(scratch_ / "site");
    site.start();
    std::map<std::string, std::string> env = testsupport::sample_site_env(site.base_url(), scratch_ / "data");
    // The run gets the test's own PATH, so that it can find outside programs where this process
    // finds them.
    env["PATH"] = std::getenv("PATH");
    const auto r = testsupport::run_corvane({"--no-gui", "--video", "station_map_year"}, env, scratch_);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const fs::path mp4 = scratch_ / "data" / "videos" / "discovery_sites_map_by_year.mp4";
    EXPECT_NE(r.out.find("Video-Datei: " + mp4.string() + "\n"), std::string::npos) << r.out;

    // The gallery's card plays it, with its five-frame preview.
    const auto g = testsupport::run_corvane({"--no-gui", "--video", "gallery"}, env, scratch_);
    ASSERT_EQ(g.status, 0) << g.out << g.err;
    const fs::path videos = mp4.parent_path();
    EXPECT_NE(read_file(videos / "video_gallery.html")
                  .find("<a class=\"thumb-link\" href=\"discovery_sites_map_by_year.mp4\" title=\"Play video\">"
                        "<img src=\"discovery_sites_map_by_year_preview.gif\""),
              std::string::npos);
    EXPECT_TRUE(fs::exists(videos / "discovery_sites_map_by_year_final.png"));
    EXPECT_TRUE(fs::exists(videos / "discovery_sites_map_by_year_preview.gif"));

    // Counted the other way: every generated object by itself.
    DeploymentSettings settings;
    // The runs above got their addresses and data directory through the environment. This process
    // needs the same ones set before it reads station codes and builds the model below.
    settings.catalogue_url = site.base_url();
    settings.station_list_url = site.base_url();
    set_deployment(finalize_settings(settings));
    set_data_dir(scratch_ / "data");
    reset_station_caches();
    const std::vector<testsupport::GeneratedObject> objects = testsupport::generated_objects(gen);
    const StationEntries entries = station_code_entries();
    const StationTokenIndex index = station_code_token_index(entries);
    const StationMaps list = parse_station_table(read_file(testsupport::real_station_list_path()));
    std::map<std::string, long long> per_year;
    // Objects whose year is not all digits count for no year, and they are left out of the totals
    // below too.
    for (const auto& o : objects)
        if (digit_year(o.year())) ++per_year[o.year()];
    ASSERT_GT(per_year.size(), 3u);
    // 120 intro frames, 24 for each year and 240 for the hold: 30 years would give 120 + 720 + 240
    // = 1080.
    EXPECT_EQ(decoded_frames(mp4), 5 * 24 + 24 * static_cast<long long>(per_year.size()) + 10 * 24);

    // On a tie max_element returns the first, which in the ordered map is the lowest year text.
    const auto busiest = std::max_element(per_year.begin(), per_year.end(),
                                          [](const auto& a, const auto& b) { return a.second < b.second; });
    const std::string year = busiest->first;
    std::map<std::string, long long> up_to, in_year;
    long long without_position = 0, without_code = 0;
    for (const auto& o : objects) {
        // The digit check comes first because stoi would throw on other text. Later years are
        // skipped, so the counts run up to and including the chosen year.
        if (!digit_year(o.year()) || std::stoi(o.year()) > std::stoi(year)) continue;
        const std::string code = station_code_for_texts(o.discoverer, o.site, entries, index);
        auto it = list.by_code.find(code);
        // Each remaining object lands in exactly one of three groups: no code, a code without a
        // position, or a placed site. The end() test in the second condition must stay ahead of
        // the access through the iterator.
        if (code == UNKNOWN_LABEL || code.empty()) {
            ++without_code;
        } else if (it == list.by_code.end() || !it->second.position) {
            ++without_position;
        } else {
            ++up_to[code];
            // Counted in addition to up_to, so a site's count for this year is never above its
            // running total.
            if (o.year() == year) ++in_year[code];
        }
    }
    std::vector<Site> top = sorted_sites(in_year);
    if (top.size() > 5) top.resize(5);
    // With an empty list the pixel loop at the end would check nothing and still pass.
    ASSERT_FALSE(top.empty());

    const MapVideoModel model(minimal_video_records());
    ASSERT_EQ(model.year_count(), per_year.size());
    size_t i = 0;
    while (i < model.year_count() && model.year(i) != year) ++i;
    // The search stops at year_count() when the year is absent; this ends the test before that
    // index reaches the model.
    ASSERT_LT(i, model.year_count());
    const MapVideoFrame frame = model.frame(i, 24, 24);  // the year's last frame: its exact counts
    EXPECT_EQ(frame.footer, "Year: " + year);
    // The map shows running totals, while the top list below holds the chosen year alone.
    EXPECT_EQ(sites_of(frame.sites), sorted_sites(up_to));
    EXPECT_EQ(sites_of(frame.year_top), top);
    EXPECT_EQ(frame.without_position, without_position);
    EXPECT_EQ(frame.without_code, without_code);
    for (const MapSite& s : frame.sites) {
        const StationEntry& e = list.by_code.at(s.code);
        EXPECT_DOUBLE_EQ(s.latitude, e.position->latitude) << s.code;
        EXPECT_DOUBLE_EQ(s.longitude, e.position->longitude) << s.code;
    }
    // The circles grow within the year and never shrink.
    const MapVideoFrame first = model.frame(i, 1, 24);
    long long first_total = 0, last_total = 0;
    for (const MapSite& s : first.sites) first_total += s.count;
    for (const MapSite& s : frame.sites) last_total += s.count;
    EXPECT_LE(first_total, last_total);

    // Drawn: each of the year's busiest sites has a circle at its place on the map, where
    // the same frame without sites shows the bare map.
    set_video_asset_dir(fs::path(CORVANE_SOURCE_DIR) / "assets");
    const QImage drawn = render_map_video_frame(frame, "Map", std::string("stamp"));
    MapVideoFrame bare = frame;
    // Only the sites are cleared; footer, top list and stamp stay equal, so a differing pixel on
    // the map comes from drawing the sites.
    bare.sites.clear();
    const QImage empty = render_map_video_frame(bare, "Map", std::string("stamp"));
    ASSERT_EQ(drawn.size(), QSize(1920, 1080));
    EXPECT_EQ(drawn.format(), QImage::Format_RGB888);
    drawn.save(QString::fromStdString((scratch_ / "frame.png").string()));
    for (const MapSite& s : frame.year_top) {
        // Projects with the map rectangle's own constants, then cuts to whole pixels: x = 812.7
        // looks at column 812, at the circle's middle.
        const MapPoint p = project_to_map(s.longitude, s.latitude, MAP_VIDEO_LEFT, MAP_VIDEO_TOP, MAP_VIDEO_WIDTH,
                                          MAP_VIDEO_HEIGHT);
        const QPoint at(static_cast<int>(p.x), static_cast<int>(p.y));
        EXPECT_NE(drawn.pixel(at), empty.pixel(at)) << s.code;
    }
    // The scratch copy is for the test alone; a path in this variable keeps the frame for viewing.
    // Failed EXPECT checks do not end the test, so a wrongly drawn frame is still copied.
    if (const char* keep = std::getenv("CORVANE_KEEP_MAP_FRAME"))
        fs::copy_file(scratch_ / "frame.png", keep, fs::copy_options::overwrite_existing);
}
