// The map video: the discovery sites on the world map, year by year, each circle the
// site's discoveries up to that year, with the year and the year's five busiest sites
// beside the map. The model is plain values; the frame is QtGui.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QImage>

#include "corvane_gui/evaluation/discovery_map.h"
#include "corvane_gui/video/video_records.h"

namespace corvane {

inline constexpr size_t MAP_VIDEO_TOP_SITES = 5;
// Where the frame's map lies (2:1).
inline constexpr double MAP_VIDEO_LEFT = 40, MAP_VIDEO_TOP = 150, MAP_VIDEO_WIDTH = 1440, MAP_VIDEO_HEIGHT = 720;

// What one frame of the map video shows.
struct MapVideoFrame {
    std::string year;
    std::string footer;              // "Year: Y"
    std::vector<MapSite> sites;      // cumulative counts, count descending then code; none at 0
    std::vector<MapSite> year_top;   // the year's busiest sites, count = the year's discoveries
    long long largest_count = 0;     // the largest site's count at the end of the video
    long long without_position = 0;  // cumulative discoveries at codes without a fixed site
    long long without_code = 0;      // cumulative discoveries without a station code
};

// The station-code counts of the records walked year by year (the years of the year
// videos), with the sites' positions from the station list.
class MapVideoModel {
public:
    explicit MapVideoModel(const std::vector<VideoRecord>& records);

    size_t year_count() const { return years_.size(); }
    const std::string& year(size_t i) const { return years_[i].year; }
    // Every site with a position and its count at the end.
    const std::vector<MapSite>& sites() const { return sites_; }
    long long largest_count() const { return largest_; }
    // Frame `step` (1..steps) of year `i`: the circles grow from the previous year's counts
    // to this year's, which the last step shows exactly.
    MapVideoFrame frame(size_t i, int step = 1, int steps = 1) const;

private:
    struct Year {
        std::string year;
        std::vector<long long> cumulative, of_year;  // per site
        long long without_position = 0, without_code = 0;
    };
    std::vector<MapSite> sites_;
    std::vector<Year> years_;
    long long largest_ = 0;
};

// The frame (1920 x 1080, RGB888) over the space backdrop. Any thread.
QImage render_map_video_frame(const MapVideoFrame& frame, const std::string& title,
                              const std::optional<std::string>& generated_at);

}  // namespace corvane
