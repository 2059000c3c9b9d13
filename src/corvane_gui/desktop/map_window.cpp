/*
 * Draws a world map of sites with their counts and finds the site under a point. The same drawing
 * routine serves the canvas on screen and a JPEG picture, and it returns the rectangle the map
 * took up. The canvas keeps that rectangle from its last paint and uses it to turn pointer
 * positions into sites, for the hover text and for clicks. The window owns the canvas and passes
 * its clicks on; on a language change it reads the spec back from the canvas and builds its title
 * and header again.
 */
#include "corvane_gui/desktop/map_window.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

#include <fmt/format.h>

#include "corvane_core/app_info.h"
#include "corvane_core/settings.h"
#include "corvane_core/statistics.h"
#include "corvane_gui/desktop/chart_window.h"
#include "corvane_gui/desktop/charts.h"
#include "corvane_gui/desktop/icons.h"
#include "corvane_gui/desktop/texts.h"
#include "corvane_gui/desktop/tooltip.h"
#include "corvane_gui/desktop/window_placement.h"
#include "corvane_gui/desktop/window_util.h"
#include "corvane_gui/video/map_picture.h"
#include "corvane_gui/video/video_fonts.h"

namespace corvane {

namespace {

QFont chart_font(double points, bool bold = false) {
    QFont f("Segoe UI");
    f.setPointSizeF(points);
    f.setBold(bold);
    return f;
}

std::string count_text(long long n) { return format_count_value(static_cast<double>(n)); }

// The letter carries the sign: -33.9 with "N" and "S" gives "33.9000° S". Zero takes the positive
// letter.
std::string degrees(double value, const char* positive, const char* negative) {
    return fmt::format("{:.4f}\u00b0 {}", std::abs(value), value < 0 ? negative : positive);
}

}  // namespace

std::string map_site_text(const MapSite& site, const std::string& language) {
    const bool en = language == "en";
    // East is "E" in English and "O" otherwise; the other three letters are the same in both
    // languages.
    return site.code + " " + site.name + "\n" + t(language, "map_latitude") + ": " + degrees(site.latitude, "N", "S") +
           "\n" + t(language, "map_longitude") + ": " + degrees(site.longitude, en ? "E" : "O", "W") + "\n" +
           t(language, "map_count") + ": " + count_text(site.count);
}

// The area must be the rectangle the map was drawn in, as draw_map_chart returns it, or the
// circles are looked for in the wrong place. An empty map or area gives no site.
std::optional<size_t> map_site_at(const DiscoveryMap& map, const QRectF& area, QPointF point) {
    if (map.sites.empty() || area.isEmpty()) return std::nullopt;
    // Circle sizes are relative to the first site's count, so the list must start with the
    // largest.
    const long long largest = map.sites.front().count;
    const double largest_radius = default_largest_radius(area);
    std::optional<size_t> best;
    double best_radius = 0;
    for (size_t i = 0; i < map.sites.size(); ++i) {
        const MapSite& s = map.sites[i];
        const MapPoint c = project_to_map(s.longitude, s.latitude, area.left(), area.top(), area.width(), area.height());
        // Even the smallest circle can be hit within 5 pixels of its centre.
        const double r = std::max(5.0, site_radius(s.count, largest, largest_radius));
        if (std::hypot(point.x() - c.x, point.y() - c.y) > r) continue;
        // Where circles overlap the smallest wins, so a site with radius 6 stays reachable inside
        // one with radius 20. With equal radii the earlier site is kept.
        if (!best || r < best_radius) best = i, best_radius = r;
    }
    return best;
}

QRectF draw_map_chart(QPainter& p, QSize size, const MapChartSpec& spec, const std::string& language) {
    // Both users need every pixel filled: the canvas tells Qt not to erase its background, and a
    // new QImage starts with undefined content.
    p.fillRect(QRect(QPoint(0, 0), size), Qt::white);
    ChartSpec heading;
    heading.title = t(language, spec.title_key);
    heading.name_context = spec.name_context;
    heading.filters = spec.filters;
    int top = draw_chart_heading(p, size.width(), heading, false, language);
    p.setPen(QColor("#333333"));
    p.setFont(chart_font(11));
    const QFontMetricsF line(p.font());
    p.drawText(QRectF(10, top - 6, size.width() - 20, line.height() + 2), Qt::AlignLeft | Qt::AlignVCenter,
               qs(t(language, "map_meaning")));
    top += static_cast<int>(line.height()) + 2;
    // Room for the two text lines below the map, the counts without a place and the footer. With a
    // line height of 18 that is 52 pixels.
    const double bottom_room = 2 * line.height() + 16;
    // The lower limit of 40 keeps the box from turning flat or negative when the heading takes up
    // most of a small window.
    const QRectF area = map_area_in(QRectF(10, top, size.width() - 20, std::max(40.0, size.height() - top - bottom_room)));
    MapDrawing drawing;
    // The drawing only points at the spec's sites, which live longer than this call.
    drawing.sites = &spec.map.sites;
    // Labels grow with the map between 7 and 11 points: a height of 420 gives 10, heights up to
    // 294 give 7, and 462 or more give 11.
    drawing.label_points = std::clamp(area.height() / 42.0, 7.0, 11.0);
    draw_world_map(p, area, drawing);
    p.setPen(QColor("#a0a0a0"));
    p.setBrush(Qt::NoBrush);
    p.drawRect(area);
    p.setPen(Qt::black);
    p.setFont(chart_font(11));
    p.drawText(QRectF(area.left(), area.bottom() + 4, area.width(), line.height() + 2), Qt::AlignLeft | Qt::AlignVCenter,
               qs(t(language, "map_no_site", {{"count", count_text(spec.map.without_position)}}) + "    " +
                  t(language, "map_no_code", {{"count", count_text(spec.map.without_code)}})));
    p.setPen(QColor("#666666"));
    p.setFont(chart_font(10));
    const DeploymentSettings& d = deployment();
    p.drawText(QRectF(8, size.height() - 6 - line.height(), size.width() / 2.0, line.height()),
               Qt::AlignLeft | Qt::AlignBottom, qs(std::string(APP_NAME) + " " + d.copyright));
    draw_generated_at(p, size, false);
    return area;
}

// The map rectangle and the largest radius are in pixels of the 1600 by 1000 image, so a caller
// can find each site's place on the JPEG. The texts are always German.
MapPicture draw_discovery_map_picture(const DiscoveryMap& map) {
    ensure_video_gui();
    MapPicture picture;
    picture.width = 1600;
    picture.height = 1000;
    QImage image(picture.width, picture.height, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing);
    MapChartSpec spec;
    spec.title_key = "map_catalogue";
    spec.map = map;
    const QRectF area = draw_map_chart(p, image.size(), spec, "de");
    // The painter has to let go of the image before it is saved.
    p.end();
    picture.map_left = area.left();
    picture.map_top = area.top();
    picture.map_width = area.width();
    picture.map_height = area.height();
    picture.largest_radius = default_largest_radius(area);
    QByteArray bytes;
    // The buffer writes straight into the byte array, whose content is then copied into the
    // result.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 85);
    picture.jpeg.assign(bytes.constData(), static_cast<size_t>(bytes.size()));
    return picture;
}

MapCanvas::MapCanvas(QWidget* parent) : QWidget(parent), tooltip_(new Tooltip(this)) {
    setObjectName("map_canvas");
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, Qt would report pointer moves only while a button is held, and the hover
    // text would not appear.
    setMouseTracking(true);
    setMinimumSize(480, 300);
}

void MapCanvas::set_spec(MapChartSpec spec, const std::string& language) {
    spec_ = std::move(spec);
    language_ = language;
    // The hover text stays until the pointer moves: a language switch walks the top-level
    // windows, and the hover text is one of them.
    update();
}

void MapCanvas::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Painting is what sets the area, so after a resize or a new spec the hit test follows the
    // picture the user actually sees.
    area_ = draw_map_chart(p, size(), spec_, language_);
}

void MapCanvas::mouseMoveEvent(QMouseEvent* event) {
    const auto site = map_site_at(spec_.map, area_, event->position());
    setCursor(site ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (!site) {
        tooltip_->hide();
        return;
    }
    const QPoint global = event->globalPosition().toPoint();
    tooltip_->show(qs(map_site_text(spec_.map.sites[*site], language_)), global.x(), global.y());
}

void MapCanvas::mousePressEvent(QMouseEvent* event) {
    // A left press on a site is used up here; other presses go to the base class.
    if (event->button() == Qt::LeftButton)
        if (const auto site = map_site_at(spec_.map, area_, event->position())) {
            tooltip_->hide();
            Q_EMIT site_clicked(qs(spec_.map.sites[*site].code));
            return;
        }
    QWidget::mousePressEvent(event);
}

void MapCanvas::leaveEvent(QEvent*) {
    tooltip_->hide();
}

// A window of its own even with a parent. It deletes itself when closed, so it must be created
// with new.
MapWindow::MapWindow(MapChartSpec spec, const std::string& language, QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("map_window");
    setAttribute(Qt::WA_DeleteOnClose);
    close_on_escape(this);
    apply_window_icon(this);
    resize(1180, 760);
    setMinimumSize(760, 520);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(10, 10, 10, 10);
    layout_->setSpacing(10);
    canvas_ = new MapCanvas;
    layout_->addWidget(canvas_, 1);
    connect(canvas_, &MapCanvas::site_clicked, this, &MapWindow::site_clicked);
    // The canvas needs the spec before set_language runs, because that reads it back from there.
    canvas_->set_spec(std::move(spec), language);
    set_language(language);
    if (parent) place_over_parent(this, parent);
}

void MapWindow::set_language(const std::string& language) {
    // Works on a copy, which is then moved back into the canvas with the new language.
    MapChartSpec spec = canvas_->spec();
    const std::string title = t(language, spec.title_key);
    setWindowTitle(qs(title));
    // The new header is remembered, so that the next language change can replace it in turn.
    header_ = replace_chart_header(layout_, header_, title, spec.name_context, language, spec.filters);
    canvas_->set_spec(std::move(spec), language);
}

}  // namespace corvane
