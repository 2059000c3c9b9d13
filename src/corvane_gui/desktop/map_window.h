// The world map of the discovery sites as a chart: drawn on a canvas that repaints itself
// at every size (hover: the site's code, name, position and count; a click: the site's
// code), in a window of its own, and as the picture of the map's page.
#pragma once

#include <QWidget>

#include <optional>
#include <string>

#include "corvane_core/search_filters.h"
#include "corvane_gui/desktop/language_aware.h"
#include "corvane_gui/evaluation/discovery_map.h"

class QVBoxLayout;

namespace corvane {

class Tooltip;

struct MapChartSpec {
    std::string title_key;     // "map_search" or "map_catalogue"
    std::string name_context;  // the search's term; "" for the catalogue
    SearchFilters filters;
    DiscoveryMap map;
};

// The whole chart on a white canvas of `size`: heading, what a circle means, the map, the
// line of what has no place, the copyright line and the time stamp. Returns the map's area.
QRectF draw_map_chart(QPainter& p, QSize size, const MapChartSpec& spec, const std::string& language);
// The hover text of a site in `language`.
std::string map_site_text(const MapSite& site, const std::string& language);
// The index of the site whose circle (at least 5 pixels round) holds `point`, the smallest
// such circle winning; none outside every circle.
std::optional<size_t> map_site_at(const DiscoveryMap& map, const QRectF& area, QPointF point);

// The catalogue's map as the pages show it (German, 1600 x 1000, JPEG). Needs a
// QGuiApplication (made offscreen when there is none).
MapPicture draw_discovery_map_picture(const DiscoveryMap& map);

class MapCanvas : public QWidget {
    Q_OBJECT
public:
    explicit MapCanvas(QWidget* parent = nullptr);
    void set_spec(MapChartSpec spec, const std::string& language);
    const MapChartSpec& spec() const { return spec_; }
    // Where the last paint put the map.
    QRectF map_area() const { return area_; }

Q_SIGNALS:
    void site_clicked(const QString& code);

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent*) override;

private:
    MapChartSpec spec_;
    std::string language_ = "de";
    QRectF area_;
    Tooltip* tooltip_ = nullptr;
};

class MapWindow : public QWidget, public LanguageAware {
    Q_OBJECT
public:
    // With a parent the window opens over it and closes with it.
    MapWindow(MapChartSpec spec, const std::string& language, QWidget* parent = nullptr);
    void set_language(const std::string& language) override;
    MapCanvas* canvas() const { return canvas_; }

Q_SIGNALS:
    void site_clicked(const QString& code);

private:
    QVBoxLayout* layout_ = nullptr;
    QWidget* header_ = nullptr;
    MapCanvas* canvas_ = nullptr;
};

}  // namespace corvane
