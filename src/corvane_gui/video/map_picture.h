// The world map of the discovery sites: the Earth (the Blue Marble picture of assets/, or a
// drawn ocean with its graticule), the sites as circles whose area follows their count in
// the colour their code has in the videos, and the labels of the largest. QtGui only.
#pragma once

#include <string>
#include <vector>

#include <QRectF>
#include <QString>

#include "corvane_gui/evaluation/discovery_map.h"

class QFontMetricsF;
class QPainter;

namespace corvane {

inline constexpr const char* MAP_EARTH_ASSET = "map_earth_blue_marble.jpg";

// The largest rectangle of width:height 2:1 centred in `area`.
QRectF map_area_in(const QRectF& area);

struct MapLabelPlace {
    size_t site = 0;
    QRectF box;
};
// Boxes for the label texts of sites (circle centres and radii), tried right, left, above
// and below each circle in the given order; a label that would overlap one placed before
// it or leave `area` is left out.
std::vector<MapLabelPlace> place_map_labels(const std::vector<QString>& texts, const QFontMetricsF& metrics,
                                            const std::vector<QPointF>& centres, const std::vector<double>& radii,
                                            const QRectF& area);

// The code and a short form of the name: "024 Heidelberg-Konigstuhl", cut at 22 letters.
QString map_label_text(const MapSite& site);

struct MapDrawing {
    const std::vector<MapSite>* sites = nullptr;  // count descending
    long long largest_count = 0;                   // 0: the first site's
    double largest_radius = 0;                     // 0: from the map's size
    size_t labels = 12;                            // labels of the largest sites at most
    double label_points = 10;
};
// The radius the map gives its largest site by default.
double default_largest_radius(const QRectF& map);
// Background, circles and labels into the map rectangle (2:1).
void draw_world_map(QPainter& p, const QRectF& map, const MapDrawing& drawing);

}  // namespace corvane
