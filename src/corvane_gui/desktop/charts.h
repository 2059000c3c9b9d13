// The pie chart and the bar chart, drawn with QPainter on a canvas that repaints itself
// at every size, and the header row of the chart windows.
#pragma once

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include "corvane_gui/desktop/chart_data.h"

class QPainter;

namespace corvane {

void draw_pie(QPainter& p, QSize size, const ChartSpec& spec, bool small, const std::string& language);
void draw_histogram(QPainter& p, QSize size, const ChartSpec& spec, bool small, const std::string& language);
// Title and name context; returns the top of the chart area.
int draw_chart_heading(QPainter& p, int canvas_width, const std::string& title, bool small,
                       const std::string& name_context, const std::string& language);
void draw_generated_at(QPainter& p, QSize size, bool small);
// The whole chart of one chart description (pie or histogram) on a white canvas.
void draw_chart(QPainter& p, QSize size, const ChartSpec& spec, bool small, const std::string& language);

class ChartCanvas : public QWidget {
    Q_OBJECT
public:
    ChartCanvas(bool small, QWidget* parent = nullptr);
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

// Header row of the chart windows: icon, title, name context, and at the right the
// application title with the copyright notice and the program website.
QWidget* make_chart_header(const std::string& title, const std::string& name_context, const std::string& language);

}  // namespace corvane
