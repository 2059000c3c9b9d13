// The pie chart and the bar chart, drawn with QPainter on a canvas that repaints itself
// at every size, and the header row of the chart windows.
#pragma once

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include "corvane_gui/desktop/chart_data.h"

#include <QPointF>
#include <QRectF>
#include <QString>

class QFontMetricsF;
class QPainter;

namespace corvane {

// Where the label of a pie slice goes: `box` holds the text, the leader line runs from the
// rim along the slice's middle angle to `elbow` and on to the box.
struct PieLabelPlace {
    size_t slice = 0;
    bool right = true;  // the box starts at its left edge (right half of the pie)
    QPointF rim, elbow;
    QRectF box;
};
// Places the labels of a pie's slices (texts in the metrics' font, middle angles in degrees
// counter-clockwise from three o'clock, values) beside the pie so that no two overlap and
// none leaves `area` or touches `keep_clear` (the legend): on each side they are pushed
// apart vertically, and where a side has no room for all of them the smallest slices
// leave their labels to the legend. Texts wrap at `wrap` pixels or at the area's edge.
std::vector<PieLabelPlace> place_pie_labels(const std::vector<QString>& texts, const QFontMetricsF& metrics,
                                            const std::vector<double>& angles, const std::vector<double>& values,
                                            QPointF centre, double side, double wrap, const QRectF& area,
                                            const QRectF& keep_clear);

// The bars whose year is written under the axis: the first and the last, and those on the
// year step, leaving out any whose text (centred on the bar, `widths` wide) would come
// closer than `spacing` to another (the first and the last win over their neighbours).
std::vector<size_t> year_label_bars(const std::vector<long long>& years, const std::vector<double>& centres,
                                    const std::vector<double>& widths, long long step, double spacing);

// Where the parts of a pie chart go on a canvas of `size` below `top` (the heading): the
// pie, the legend (the rows that fit above the footnote), the slice labels and the
// footnote; every part inside the canvas, no two overlapping. Angles: each slice's middle.
// A legend without room for every slice gives its last row to a mark that counts the
// slices it leaves out ("+2 more").
struct PieLayout {
    QRectF square;
    QRectF legend_box;  // empty with no legend rows
    double legend_left = 0, row_height = 0;
    size_t legend_rows = 0;     // rows in the box, the mark included
    size_t legend_entries = 0;  // slices listed from the first; the rest are counted by the mark
    size_t legend_left_out() const { return legend_rows == 0 ? 0 : angles.size() - legend_entries; }
    std::vector<PieLabelPlace> labels;
    bool description_shown = true;  // a low small canvas leaves the footnote out
    QRectF description;             // empty when not shown
    std::vector<double> angles, values;
};
PieLayout pie_layout(QSize size, int top, const CounterItems& items, const std::vector<QString>& texts, bool small,
                     const QString& description);

// Where the parts of a bar chart go on a canvas of `size` below `top`: the value axis
// with its ticks, the bars, the numbers over them and the labels under the axis (a
// turned label's box is its upright extent).
struct HistogramLayout {
    double left = 0, right = 0, plot_top = 0, bottom = 0;
    struct Tick {
        long long value = 0;
        double y = 0;
        QRectF label;
    };
    std::vector<Tick> ticks;
    std::vector<QRectF> bars;
    struct Text {
        size_t bar = 0;
        QString text;
        QRectF box;
        bool turned = false;
    };
    std::vector<Text> value_labels, axis_labels;
};
HistogramLayout histogram_layout(QSize size, int top, const HistogramItems& bars, bool small);

void draw_pie(QPainter& p, QSize size, const ChartSpec& spec, bool small, const std::string& language);
void draw_histogram(QPainter& p, QSize size, const ChartSpec& spec, bool small, const std::string& language);
// Title, name and filter context; returns the top of the chart area.
int draw_chart_heading(QPainter& p, int canvas_width, const ChartSpec& spec, bool small, const std::string& language);
void draw_generated_at(QPainter& p, QSize size, bool small);
// The whole chart of one chart description (pie or histogram) on a white canvas.
void draw_chart(QPainter& p, QSize size, const ChartSpec& spec, bool small, const std::string& language);

class ChartCanvas : public QWidget {
    Q_OBJECT
public:
    ChartCanvas(bool small, QWidget* parent = nullptr);
    // The height from which a small chart shows its whole drawing (pie with labels and
    // legend, a year axis with its labels).
    static constexpr int SMALL_READABLE_HEIGHT = 120;
    void set_spec(std::optional<ChartSpec> spec, const std::string& language);
    const std::optional<ChartSpec>& spec() const { return spec_; }

Q_SIGNALS:
    void clicked();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    bool small_;
    std::optional<ChartSpec> spec_;
    std::string language_ = "de";
};

// Header row of the chart windows: icon, title, name context (and the filters under it),
// and at the right the application title with the copyright notice and the program website.
QWidget* make_chart_header(const std::string& title, const std::string& name_context, const std::string& language,
                           const SearchFilters& filters = {});

}  // namespace corvane
