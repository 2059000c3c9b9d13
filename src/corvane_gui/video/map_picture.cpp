/*
 * Paints a world map with one circle per site and labels beside the first of them. draw_world_map
 * takes the Earth picture from a cache shared by all threads, or draws a plain graticule when
 * there is none, then puts circles and labels on top. Centres, radii and label texts are parallel
 * lists with the index of the site list, and that list must come with its counts descending: the
 * drawing order, the choice of labels and the default scale rest on it.
 */
#include "corvane_gui/video/map_picture.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "corvane_core/text.h"
#include "corvane_gui/video/backdrop.h"
#include "corvane_gui/video/frames.h"

namespace corvane {

// The tighter side decides: an area of 1000 x 400 gives min(1000, 800) = 800 wide and 400 high,
// moved 100 to the right.
QRectF map_area_in(const QRectF& area) {
    const double width = std::min(area.width(), area.height() * 2);
    const double height = width / 2;
    return QRectF(area.left() + (area.width() - width) / 2, area.top() + (area.height() - height) / 2, width, height);
}

// Greedy, without going back: earlier texts choose first, and a box once placed is not moved for a
// later one. Only boxes are compared, so a label may cover a neighbour's circle.
std::vector<MapLabelPlace> place_map_labels(const std::vector<QString>& texts, const QFontMetricsF& metrics,
                                            const std::vector<QPointF>& centres, const std::vector<double>& radii,
                                            const QRectF& area) {
    std::vector<MapLabelPlace> placed;
    for (size_t i = 0; i < texts.size() && i < centres.size() && i < radii.size(); ++i) {
        const QSizeF size(metrics.horizontalAdvance(texts[i]) + 6, metrics.height() + 2);
        const QPointF c = centres[i];
        const double gap = radii[i] + 3;
        const QRectF candidates[] = {
            QRectF(QPointF(c.x() + gap, c.y() - size.height() / 2), size),
            QRectF(QPointF(c.x() - gap - size.width(), c.y() - size.height() / 2), size),
            QRectF(QPointF(c.x() - size.width() / 2, c.y() - gap - size.height()), size),
            QRectF(QPointF(c.x() - size.width() / 2, c.y() + gap), size),
        };
        for (const QRectF& box : candidates) {
            if (!area.contains(box)) continue;
            if (std::any_of(placed.begin(), placed.end(), [&](const MapLabelPlace& q) { return q.box.intersects(box); }))
                continue;
            // Keeps the index, since left-out labels make the result shorter than the input lists.
            placed.push_back({i, box});
            break;
        }
    }
    return placed;
}

QString map_label_text(const MapSite& site) {
    std::string name = site.name;
    // Counts code points, not bytes, so that the cut cannot split a multi-byte UTF-8 character.
    const size_t cut = byte_offset_of_code_point(name, 22);
    if (cut < name.size()) name = name.substr(0, cut) + "\u2026";
    return QString::fromStdString(site.code + " " + name);
}

// A map 720 high gives 54; below a height of 80 the floor of 6 takes over.
double default_largest_radius(const QRectF& map) { return std::max(6.0, map.height() * 0.075); }

namespace {

std::mutex earth_mutex;

// The Blue Marble picture at the map's size, scaled once per size.
QImage earth_at(QSize size) {
    // Holds one size at a time, so callers that alternate between two sizes load and scale again
    // on each call. Both statics are touched only under earth_mutex.
    static QSize cached_size;
    static QImage cached;
    std::lock_guard lock(earth_mutex);
    if (cached_size == size) return cached;
    // Set before loading, so a failed load is remembered too: the null image is returned for this
    // size until another size is asked for.
    cached_size = size;
    cached = QImage();
    if (std::optional<QImage> asset = load_video_asset(video_asset_dir() / MAP_EARTH_ASSET); asset && !asset->isNull())
        cached = asset->scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB32);
    return cached;
}

void draw_plain_earth(QPainter& p, const QRectF& map) {
    p.fillRect(map, QColor("#1d3f66"));
    p.setPen(QPen(QColor(255, 255, 255, 70), 1));
    for (int lon = -180; lon <= 180; lon += 30) {
        const double x = map.left() + (lon + 180) / 360.0 * map.width();
        p.drawLine(QPointF(x, map.top()), QPointF(x, map.bottom()));
    }
    for (int lat = -90; lat <= 90; lat += 30) {
        // Latitude 90 lies at the top edge: on a map 720 high, 30 degrees north falls at (90 - 30)
        // / 180 * 720 = 240 below it.
        const double y = map.top() + (90 - lat) / 180.0 * map.height();
        p.drawLine(QPointF(map.left(), y), QPointF(map.right(), y));
    }
    p.setPen(QPen(QColor(255, 255, 255, 130), 1.4));
    const double equator = map.top() + map.height() / 2;
    p.drawLine(QPointF(map.left(), equator), QPointF(map.right(), equator));
}

}  // namespace

void draw_world_map(QPainter& p, const QRectF& map, const MapDrawing& drawing) {
    p.save();
    p.setClipRect(map);
    const QImage earth = earth_at(map.size().toSize());
    if (!earth.isNull()) {
        p.drawImage(map.topLeft(), earth);
        p.fillRect(map, QColor(0, 0, 0, 40));  // a little darker, so that the circles stand out
    } else {
        draw_plain_earth(p, map);
    }
    p.setRenderHint(QPainter::Antialiasing, true);
    const std::vector<MapSite> none;
    const std::vector<MapSite>& sites = drawing.sites ? *drawing.sites : none;
    // A caller drawing a series of frames passes a fixed count here, otherwise each frame would be
    // scaled to its own first site.
    const long long largest = drawing.largest_count > 0 ? drawing.largest_count : sites.empty() ? 0 : sites.front().count;
    const double largest_radius = drawing.largest_radius > 0 ? drawing.largest_radius : default_largest_radius(map);
    std::vector<QPointF> centres;
    std::vector<double> radii;
    for (const MapSite& s : sites) {
        const MapPoint pt = project_to_map(s.longitude, s.latitude, map.left(), map.top(), map.width(), map.height());
        centres.emplace_back(pt.x, pt.y);
        // The floor of 1.5 keeps small sites visible. Sites without a count get an entry as well,
        // so that the indices stay in step with the site list.
        radii.push_back(std::max(1.5, site_radius(s.count, largest, largest_radius)));
    }
    // The smallest on top, so that none hides under a larger neighbour.
    for (size_t i = sites.size(); i-- > 0;) {
        const double r = radii[i];
        // Asks for the unfloored radius again, because radii[i] is at least 1.5 even for a site
        // that must not be drawn.
        if (site_radius(sites[i].count, largest, largest_radius) <= 0) continue;
        QColor fill = stable_color(sites[i].code);
        fill.setAlpha(200);
        p.setPen(QPen(QColor(255, 255, 255, 210), r > 4 ? 1.2 : 0.6));
        p.setBrush(fill);
        p.drawEllipse(centres[i], r, r);
    }
    QFont font("Segoe UI");
    font.setPointSizeF(drawing.label_points);
    font.setBold(true);
    p.setFont(font);
    const QFontMetricsF metrics(font);
    std::vector<QString> texts;
    // With counts descending, the sites skipped for a zero count all come last, so texts[k] still
    // belongs to centres[k] and radii[k].
    for (size_t i = 0; i < sites.size() && i < drawing.labels; ++i)
        if (sites[i].count > 0) texts.push_back(map_label_text(sites[i]));
    for (const MapLabelPlace& place : place_map_labels(texts, metrics, centres, radii, map)) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 150));
        p.drawRoundedRect(place.box, 3, 3);
        p.setPen(Qt::white);
        p.drawText(place.box, Qt::AlignCenter, texts[place.site]);
    }
    p.restore();
}

}  // namespace corvane
