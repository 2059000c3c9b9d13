/*
 * Lays out and paints pies and histograms with a QPainter at a given size, and offers a widget
 * that shows them. draw_chart picks the kind; the heading is painted first because it returns the
 * height at which the chart area begins. pie_layout or histogram_layout then works out boxes and
 * texts without painting, and the draw functions paint from them. Layout and drawing choose their
 * fonts separately in several places, so a font size changed in one has to change in the other.
 * Items, texts, colours and angles of a pie share one index.
 */
#include "corvane_gui/desktop/charts.h"

#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "corvane_core/app_info.h"
#include "corvane_core/settings.h"
#include "corvane_core/text.h"
#include "corvane_gui/desktop/filter_row.h"
#include "corvane_gui/desktop/icons.h"
#include "corvane_gui/desktop/texts.h"

namespace corvane {

namespace {

// Fourteen colours that stay apart from each other and from the grey of the rest.
const char* const PALETTE[] = {"#4e79a7", "#f28e2b", "#59a14f", "#e15759", "#b07aa1", "#edc948", "#76b7b2",
                               "#9c755f", "#ff9da7", "#1f5f8b", "#8cd17d", "#d37295", "#b6992d", "#499894"};
constexpr size_t PALETTE_SIZE = std::size(PALETTE);
const QColor OTHER_GREY("#a0a0a0");

QFont ui_font(int points, bool bold = false) {
    QFont f("Segoe UI");
    f.setPointSize(points);
    f.setBold(bold);
    return f;
}

QString qs(const std::string& s) { return QString::fromStdString(s); }

QFont pie_description_font(bool small) { return ui_font(small ? 7 : 9, true); }

// The colour of slice i; the rest ("Andere") is always grey.
QColor slice_colour(const CounterItems& items, size_t i, const std::string& other_label) {
    // The rest is known by its label alone, so other_label has to be the same text that
    // pie_items_for_readability was given.
    if (items[i].first == other_label) return OTHER_GREY;
    return QColor(PALETTE[i % PALETTE_SIZE]);
}

// Below this much height under its heading a small pie goes without its footnote.
constexpr int SMALL_FOOTNOTE_ROOM = 110;

enum class Anchor { nw, n, ne, w, center, e, sw, s, se };

// Text placed like a canvas text item: the anchor names the point of its box that lies
// at (x, y); with a wrap width the lines break at that width.
QRectF text_box(const QFontMetricsF& fm, double x, double y, const QString& text, Anchor anchor, double wrap = 0,
                Qt::Alignment align = Qt::AlignLeft) {
    // Only the size of the measured box is used, its position is not. Without a wrap width the 1e6
    // pixels leave room for the text to break only at its own line breaks.
    QRectF box = wrap > 0 ? fm.boundingRect(QRectF(0, 0, wrap, 1e6), int(align) | Qt::TextWordWrap, text)
                          : fm.boundingRect(QRectF(0, 0, 1e6, 1e6), int(align), text);
    double w = box.width(), h = box.height();
    double left = x, top = y;
    // A text of 40 by 10 pixels placed at (100, 50) begins at (60, 50) with the anchor ne and at
    // (80, 45) with center.
    switch (anchor) {
        case Anchor::nw: break;
        case Anchor::n: left -= w / 2; break;
        case Anchor::ne: left -= w; break;
        case Anchor::w: top -= h / 2; break;
        case Anchor::center: left -= w / 2; top -= h / 2; break;
        case Anchor::e: left -= w; top -= h / 2; break;
        case Anchor::sw: top -= h; break;
        case Anchor::s: left -= w / 2; top -= h; break;
        case Anchor::se: left -= w; top -= h; break;
    }
    return QRectF(left, top, w, h);
}

void draw_text_in(QPainter& p, const QRectF& box, const QString& text, double wrap = 0,
                  Qt::Alignment align = Qt::AlignLeft) {
    // The extra pixel keeps a box of fractional size from cutting or wrapping the end of the text
    // after rounding.
    p.drawText(box.adjusted(0, 0, 1, 1), int(align) | (wrap > 0 ? Qt::TextWordWrap : 0), text);
}

// Measures with the painter's current font, so the font has to be set before the call.
void draw_text(QPainter& p, double x, double y, const QString& text, Anchor anchor, double wrap = 0,
               Qt::Alignment align = Qt::AlignLeft) {
    draw_text_in(p, text_box(QFontMetricsF(p.font()), x, y, text, anchor, wrap, align), text, wrap, align);
}

QString item_label(const std::pair<std::string, double>& item) {
    return qs(item.first + ": " + format_count_value(item.second));
}

void draw_no_hits(QPainter& p, QSize size, bool small, const std::string& language) {
    p.setPen(Qt::black);
    p.setFont(ui_font(9));
    draw_text(p, size.width() / 2.0, size.height() / 2.0, qs(t(language, "no_hits")), Anchor::center);
    draw_generated_at(p, size, small);
}

// "Filter: Code 024, Jahre 1920-1930" in the language; empty without filters.
std::string filters_heading(const SearchFilters& filters, const std::string& language) {
    const std::string words = FilterRow::describe(language, filters);
    return words.empty() ? std::string() : t(language, "status_filters", {{"filters", words}});
}

}  // namespace

// Returns the y at which the chart area begins. The painter is left with another pen and font, so
// callers set their own afterwards.
int draw_chart_heading(QPainter& p, int canvas_width, const ChartSpec& spec, bool small, const std::string& language) {
    const int width = std::max(canvas_width, 360);
    const QFont title_font = ui_font(small ? 12 : 20, true), context_font = ui_font(small ? 11 : 17, true);
    p.setPen(Qt::black);
    p.setFont(title_font);
    draw_text(p, 10, 10, qs(spec.title), Anchor::nw);
    const std::string name = spec.name_context.empty() ? "" : t(language, "name_context") + ": " + spec.name_context;
    const std::string filters = filters_heading(spec.filters, language);
    if (small) {
        // The small charts share the tab with the evaluation table: one heading line, the
        // filters after the name, cut where they would reach the title (the status line and
        // the chart windows show them whole). The chart area begins right under it.
        const std::string context = name.empty() ? filters : filters.empty() ? name : name + " | " + filters;
        if (!context.empty()) {
            p.setFont(context_font);
            // What the title leaves free: the 10 pixels at both edges and a gap of 24 are taken
            // off. On a canvas of 400 with a title of 120 that is 236.
            const int room = width - 20 - static_cast<int>(QFontMetricsF(title_font).horizontalAdvance(qs(spec.title))) - 24;
            draw_text(p, width - 10, 10, QFontMetrics(context_font).elidedText(qs(context), Qt::ElideRight, std::max(room, 40)),
                      Anchor::ne);
        }
        return 10 + static_cast<int>(std::ceil(QFontMetricsF(title_font).height())) + 6;
    }
    int bottom = 10 + static_cast<int>(std::ceil(QFontMetricsF(title_font).height()));
    if (!name.empty()) {
        p.setFont(context_font);
        draw_text(p, width - 10, 10, qs(name), Anchor::ne);
        // Title and name stand on one line in different sizes; what follows goes under the taller
        // one.
        bottom = std::max(bottom, 10 + static_cast<int>(std::ceil(QFontMetricsF(context_font).height())));
    }
    if (!filters.empty()) {
        // Under the name, right-aligned, so that a long filter list never runs into the title.
        const QFont font = ui_font(13);
        p.setFont(font);
        draw_text(p, width - 10, bottom + 2, qs(filters), Anchor::ne);
        bottom += 2 + static_cast<int>(std::ceil(QFontMetricsF(font).height()));
    }
    // Headings of usual height share one start of the chart area: a bottom of 50 gives 72, one of
    // 70 gives 78.
    return std::max(72, bottom + 8);
}

// pie_layout keeps room for this line under the same size limits and with the same font sizes, so
// both have to change together.
void draw_generated_at(QPainter& p, QSize size, bool small) {
    if (size.width() < 360 || size.height() < 240) return;
    p.setPen(QColor("#666666"));
    p.setFont(ui_font(small ? 7 : 10));
    draw_text(p, size.width() - 8, size.height() - 6, qs(generated_at_text()), Anchor::se);
}

// `texts`, `angles` and `values` need one entry per slice. Each side of the pie is placed by
// itself: every label starts level with its elbow, the labels are pushed apart, and while they do
// not fit the smallest slice gives up its label. The result can therefore hold fewer labels than
// there are slices; the index in `slice` tells which ones are left.
std::vector<PieLabelPlace> place_pie_labels(const std::vector<QString>& texts, const QFontMetricsF& metrics,
                                            const std::vector<double>& angles, const std::vector<double>& values,
                                            QPointF centre, double side, double wrap, const QRectF& area,
                                            const QRectF& keep_clear) {
    constexpr double spacing = 2;
    std::vector<PieLabelPlace> placed;
    for (const bool right : {true, false}) {
        struct Wanted {
            PieLabelPlace place;
            double wanted_top, min_top;
        };
        std::vector<Wanted> labels;
        for (size_t i = 0; i < texts.size(); ++i) {
            // Angles run counter-clockwise from three o'clock, and the sine is subtracted because
            // y grows downwards. With a side of 200 the disc has a radius of 100, the rim point
            // lies 86 pixels from the centre, inside the slice, and the elbow 108, just outside.
            const double a = angles[i] * std::numbers::pi / 180;
            if ((std::cos(a) >= 0) != right) continue;
            Wanted w;
            w.place.slice = i;
            w.place.right = right;
            w.place.rim = QPointF(centre.x() + std::cos(a) * 0.43 * side, centre.y() - std::sin(a) * 0.43 * side);
            w.place.elbow = QPointF(centre.x() + std::cos(a) * 0.54 * side, centre.y() - std::sin(a) * 0.54 * side);
            const double room = right ? area.right() - w.place.elbow.x() - 4 : w.place.elbow.x() - 4 - area.left();
            // At least 40 pixels even where less room is left; a label that then sticks out of the
            // area is dropped further down.
            const double width = std::max(40.0, std::min(wrap, room));
            const QRectF text = metrics.boundingRect(QRectF(0, 0, width, 1e6),
                                                     int(right ? Qt::AlignLeft : Qt::AlignRight) | Qt::TextWordWrap,
                                                     texts[i]);
            const double left = right ? w.place.elbow.x() + 4 : w.place.elbow.x() - 4 - text.width();
            w.place.box = QRectF(left, 0, text.width(), text.height());
            w.wanted_top = w.place.elbow.y() - text.height() / 2;
            w.min_top = area.top();
            // A label that shares columns with the legend may start only under it; the others may
            // use the full height.
            if (left < keep_clear.right() && left + text.width() > keep_clear.left())
                w.min_top = std::max(w.min_top, keep_clear.bottom() + spacing);
            labels.push_back(w);
        }
        // In the order of their elbows from top to bottom, so that pushing the labels apart does
        // not make their lines cross.
        std::sort(labels.begin(), labels.end(),
                  [](const Wanted& a, const Wanted& b) { return a.place.elbow.y() < b.place.elbow.y(); });
        while (!labels.empty()) {
            // Down from the wanted places, then up from the bottom where the last ones overflow.
            std::vector<double> tops(labels.size());
            // Three labels 20 high that want the tops 10, 15 and 60 get 10, 32 and 60: each begins
            // at least 2 pixels under the one before.
            double next_free = -1e9;
            for (size_t k = 0; k < labels.size(); ++k) {
                tops[k] = std::max({labels[k].wanted_top, labels[k].min_top, next_free});
                next_free = tops[k] + labels[k].place.box.height() + spacing;
            }
            // If the area ends at 70, the same three move up to 50, 28 and 6. Labels with enough
            // room below them keep their places.
            double limit = area.bottom();
            for (size_t k = labels.size(); k-- > 0;) {
                tops[k] = std::min(tops[k], limit - labels[k].place.box.height());
                limit = tops[k] - spacing;
            }
            bool fits = true;
            // The upward pass knows only the bottom edge, so a top above min_top means that this
            // side holds more labels than it has room for.
            for (size_t k = 0; k < labels.size(); ++k) fits = fits && tops[k] >= labels[k].min_top;
            if (fits) {
                // A label pushed up or down beside the pie moves out until it keeps clear
                // of the disc; one that then meets the legend goes below it (and all are
                // placed again), one that then leaves the area is left to the legend.
                const double clear = side / 2 + 3;
                std::vector<QRectF> boxes;
                bool again = false;
                for (size_t k = 0; k < labels.size(); ++k) {
                    QRectF box = labels[k].place.box;
                    box.moveTop(tops[k]);
                    // dy is the height between the centre and the nearest edge of the box, 0 where
                    // the box reaches across the centre. dx is half the width of the disc at that
                    // height: with clear 100 and dy 60 it is 80, so a label on the right begins at
                    // least 80 pixels right of the centre.
                    const double dy = std::max({0.0, box.top() - centre.y(), centre.y() - box.bottom()});
                    const double dx = dy >= clear ? 0 : std::sqrt(clear * clear - dy * dy);
                    if (right && box.left() < centre.x() + dx) box.moveLeft(centre.x() + dx);
                    if (!right && box.right() > centre.x() - dx) box.moveRight(centre.x() - dx);
                    // The second condition lets each label be lowered for the legend only once.
                    // Every new round thus has either lowered a label or removed one, and the loop
                    // comes to an end.
                    if (box.intersects(keep_clear) && labels[k].min_top < keep_clear.bottom() + spacing) {
                        labels[k].min_top = keep_clear.bottom() + spacing;
                        again = true;
                    }
                    boxes.push_back(box);
                }
                if (again) continue;
                for (size_t k = 0; k < labels.size(); ++k) {
                    if (boxes[k].left() < area.left() || boxes[k].right() > area.right() || boxes[k].intersects(keep_clear))
                        continue;
                    // The final box is stored only in the accepted round, because a repeated round
                    // starts again from the unshifted box.
                    labels[k].place.box = boxes[k];
                    placed.push_back(labels[k].place);
                }
                break;
            }
            // No room for all: the smallest slice of this side keeps only its legend row.
            auto smallest = std::min_element(labels.begin(), labels.end(), [&](const Wanted& a, const Wanted& b) {
                // Of two equal slices the later one counts as the smaller and goes first.
                return values[a.place.slice] < values[b.place.slice] ||
                       (values[a.place.slice] == values[b.place.slice] && a.place.slice > b.place.slice);
            });
            labels.erase(smallest);
        }
    }
    // The right side was placed before the left one; this brings the labels back into slice order.
    std::sort(placed.begin(), placed.end(),
              [](const PieLabelPlace& a, const PieLabelPlace& b) { return a.slice < b.slice; });
    return placed;
}

// The three lists are parallel and run from left to right, and so does the result. With labels 30
// wide, bars 10 apart, a step of 5 and a spacing of 6, the years 1901 to 1911 give 1901, 1905 and
// 1911; 1910 would run into the last one.
std::vector<size_t> year_label_bars(const std::vector<long long>& years, const std::vector<double>& centres,
                                    const std::vector<double>& widths, long long step, double spacing) {
    if (years.empty()) return {};
    auto left = [&](size_t i) { return centres[i] - widths[i] / 2; };
    auto right = [&](size_t i) { return centres[i] + widths[i] / 2; };
    std::vector<size_t> out{0};
    const size_t last = years.size() - 1;
    if (last == 0) return out;
    for (size_t i = 1; i < last; ++i) {
        if (step > 0 && years[i] % step != 0) continue;
        // The place of the last year is held free from the start, so a year between yields to it
        // as well as to the one written before.
        if (left(i) < right(out.back()) + spacing || right(i) + spacing > left(last)) continue;
        out.push_back(i);
    }
    // With only a few narrow bars the last year may have no room beside the first and goes without
    // a label.
    if (left(last) >= right(out.back()) + spacing) out.push_back(last);
    return out;
}

namespace {

// Draws the slices and returns each one's middle angle and value, for the labels.
void draw_pie_slices(QPainter& p, const QRectF& square, const CounterItems& items, const PieLayout& layout,
                     const std::vector<QColor>& colours) {
    double start = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        p.setBrush(colours[i]);
        if (items.size() == 1) {
            // The whole pie: one disc, without the seam a 359.9-degree slice leaves.
            p.setPen(Qt::NoPen);
            p.drawEllipse(square);
        } else {
            // The layout keeps only the middle of each slice, so the width is twice the way from
            // its start: a start of 90 and a middle of 120 give 60 degrees.
            const double extent = (layout.angles[i] - start) * 2;
            p.setPen(QPen(Qt::white, 1));
            // drawPie takes its angles in sixteenths of a degree.
            p.drawPie(square, int(std::lround(start * 16)), int(std::lround(extent * 16)));
            start += extent;
        }
    }
}

void draw_pie_legend(QPainter& p, const PieLayout& layout, const std::vector<QString>& texts,
                     const std::vector<QColor>& colours, const QFont& legend_font, const QString& left_out) {
    p.setPen(QColor("#c8c8c8"));
    p.setBrush(Qt::white);
    p.drawRect(layout.legend_box);
    p.setFont(legend_font);
    const double text_width = layout.legend_box.right() - layout.legend_left - 15;
    for (size_t i = 0; i < layout.legend_entries; ++i) {
        // The 4 pixels above the first row are half of the 8 that pie_layout adds to the height of
        // the rows.
        const double row_top = layout.legend_box.top() + 4 + i * layout.row_height;
        p.fillRect(QRectF(layout.legend_left, row_top + (layout.row_height - 7) / 2, 7, 7), colours[i]);
        // The grey of the rest is too pale for text, so its entry is written in a darker one.
        p.setPen(colours[i] == OTHER_GREY ? QColor("#606060") : colours[i]);
        const QString text = QFontMetricsF(legend_font).elidedText(texts[i], Qt::ElideRight, text_width);
        draw_text(p, layout.legend_left + 11, row_top + layout.row_height / 2, text, Anchor::w);
    }
    // pie_layout has kept the last row of the box free for this line by listing one entry fewer.
    if (layout.legend_left_out() > 0) {
        const double row_top = layout.legend_box.top() + 4 + layout.legend_entries * layout.row_height;
        p.setPen(QColor("#606060"));
        const QString text = QFontMetricsF(legend_font).elidedText(left_out, Qt::ElideRight, text_width);
        draw_text(p, layout.legend_left + 11, row_top + layout.row_height / 2, text, Anchor::w);
    }
}

void draw_value_axis(QPainter& p, const HistogramLayout& layout) {
    for (const HistogramLayout::Tick& tick : layout.ticks) {
        // The zero line gets no grid line, since the axis itself is drawn there at the end.
        if (tick.value != 0) {
            p.setPen(QColor("#e4e4e4"));
            p.drawLine(QPointF(layout.left, tick.y), QPointF(layout.right, tick.y));
        }
        p.setPen(QColor("#404040"));
        p.drawLine(QPointF(layout.left - 4, tick.y), QPointF(layout.left, tick.y));
        draw_text_in(p, tick.label, QString::number(tick.value));
    }
    p.setPen(QColor("#404040"));
    p.drawLine(QPointF(layout.left, layout.bottom), QPointF(layout.right, layout.bottom));
    p.drawLine(QPointF(layout.left, layout.bottom), QPointF(layout.left, layout.plot_top));
}

// The bars whose year is written under the axis.
std::vector<size_t> labelled_year_bars(const QFontMetricsF& fm, const HistogramItems& bars, double left, double gap,
                                       double bar_width) {
    const size_t n = bars.items.size();
    long long year_step = 5;
    // The step the bar width suggests, widened until a year's text fits between two
    // labelled bars; bars of missing years are not drawn, so neighbours are checked too.
    const long long suggested = bar_width < 2.5 ? 25 : bar_width < 5 ? 20 : bar_width < 9 ? 10 : 5;
    const double text_width = fm.horizontalAdvance(QStringLiteral("0000"));
    // Bars 6 wide with a gap of 2 suggest a step of 10; that is 80 pixels, enough for a year 28
    // wide and its 6 pixels of air. Where no step is wide enough the largest one stays.
    for (long long s : {5LL, 10LL, 20LL, 25LL, 50LL, 100LL, 250LL, 500LL, 1000LL}) {
        year_step = s;
        if (s >= suggested && s * (bar_width + gap) >= text_width + 6) break;
    }
    std::vector<long long> years;
    std::vector<double> centres, widths;
    for (size_t i = 0; i < n; ++i) {
        // A bar for a span, such as "1905-1979", counts as its first year, while its width is that
        // of the whole text.
        years.push_back(std::atoll(bars.items[i].first.c_str()));
        // The same positions as the bars in histogram_layout; a change to one has to be made in
        // the other.
        centres.push_back(left + gap + i * (bar_width + gap) + bar_width / 2);
        widths.push_back(fm.horizontalAdvance(qs(bars.items[i].first)));
    }
    return year_label_bars(years, centres, widths, year_step, 6);
}

}  // namespace

// Works out the places in a fixed order, since each part gets what the earlier ones leave: first
// the footnote, then the legend, the pie and its labels. `texts` needs one entry for each item.
PieLayout pie_layout(QSize size, int top, const CounterItems& items, const std::vector<QString>& texts, bool small,
                     const QString& description) {
    PieLayout out;
    const double width = size.width(), height = size.height();
    double total = 0;
    for (const auto& item : items) total += item.second;
    if (total == 0) total = 1;
    double start = 0;
    for (const auto& item : items) {
        // Counts of 75 and 25 take about 270 and 90 degrees, with their middles near 135 and 315.
        // A single item gets the whole circle and the middle 180, which puts its label on the
        // left, away from the legend.
        const double extent = items.size() == 1 ? 360 : 359.9 * item.second / total;
        out.angles.push_back(items.size() == 1 ? 180 : start + extent / 2);
        out.values.push_back(item.second);
        start += extent;
    }
    // The footnote under the pie, above the time the chart was made (bottom right). A low
    // small canvas leaves it out: the pie needs the room, and the chart window shows it.
    const QFontMetricsF description_metrics(pie_description_font(small));
    out.description_shown = !(small && height - top < SMALL_FOOTNOTE_ROOM);
    // The strip at the bottom for the time of making, or 2 pixels where draw_generated_at writes
    // nothing.
    const double generated = size.width() >= 360 && size.height() >= 240 ? QFontMetricsF(ui_font(small ? 7 : 10)).height() + 8 : 2;
    const QRectF text = description_metrics.boundingRect(QRectF(0, 0, std::max(40.0, width - 20), 1e6),
                                                         int(Qt::AlignHCenter) | Qt::TextWordWrap, description);
    const double description_top = out.description_shown ? std::max<double>(top, height - generated - text.height() - 2)
                                                         : height - generated;
    if (out.description_shown)
        out.description = QRectF((width - text.width()) / 2, description_top, text.width(), text.height());

    // Legend in the top right corner of the chart area (at the canvas top it would cover
    // the name context of the heading): one line per row, cut with an ellipsis where the
    // box is too narrow; as many rows as fit above the footnote.
    const QFontMetricsF legend_metrics(ui_font(small ? 8 : 9));
    out.row_height = std::ceil(legend_metrics.height()) + 2;
    // Leaves 6 pixels above the footnote and 8 for the padding of the legend box.
    const double room = description_top - 6 - top - 8;
    out.legend_rows = std::min<size_t>({items.size(), 14, static_cast<size_t>(std::max(0.0, room / out.row_height))});
    // Nine items in five rows give four entries and a last row for the number left out. The check
    // for 0 rows keeps the unsigned subtraction from wrapping around.
    out.legend_entries = out.legend_rows < items.size() && out.legend_rows > 0 ? out.legend_rows - 1 : out.legend_rows;
    double widest = 0;
    for (size_t i = 0; i < out.legend_entries; ++i) widest = std::max(widest, legend_metrics.horizontalAdvance(texts[i]));
    // As wide as the longest entry asks for, but at least 150 or 235 pixels and otherwise at most
    // 38 % of the canvas; the canvas less 20 pixels is the last limit.
    const double legend_width =
        std::min(width - 20, std::max<double>(small ? 150 : 235, std::min(widest + 19, width * 0.38)));
    out.legend_left = std::max(8.0, width - legend_width - 10 + 8);
    out.legend_box = out.legend_rows == 0 ? QRectF()
                                          : QRectF(QPointF(out.legend_left - 8, top),
                                                   QPointF(width - 10, top + out.row_height * out.legend_rows + 8));

    // The pie in the space left of the legend, between the heading and the footnote.
    const double available = std::max(0.0, description_top - 6 - top);
    const double beside = std::max(0.0, (out.legend_rows ? out.legend_box.left() : width) - 16);
    // On a large canvas 960 wide, with 500 pixels of height and a legend of 235, the limits are
    // 441.6, 410 and 699, so the side is 410.
    double side = std::min({width * (small ? 0.42 : 0.46), available * (small ? 0.9 : 0.82), beside});
    side = std::max(side, 0.0);
    // In the middle of the space beside the legend, but with its centre at least a tenth of the
    // canvas width left of the canvas centre. In that example the two values are 144.5 and 179,
    // and the pie begins at 144.5.
    const double left = std::max(8.0, std::min((beside - side) / 2, (width - side) / 2 - width * 0.1));
    const double pie_top = top + std::max(0.0, (available - side) / 2);
    out.square = QRectF(left, pie_top, side, side);

    // The labels may use the whole width of the canvas; the legend is kept out of their way by the
    // last argument, 4 pixels wider on both sides.
    const QRectF label_area(4, top, std::max(0.0, width - 8), std::max(0.0, description_top - 4 - top));
    // Measured with the font that draw_pie writes the labels in; another size there would no
    // longer fit these boxes.
    out.labels = place_pie_labels(texts, QFontMetricsF(ui_font(small ? 7 : 10)), out.angles, out.values,
                                  out.square.center(), side, std::max(60.0, side * 0.44), label_area,
                                  out.legend_box.adjusted(-4, 0, 4, 0));
    return out;
}

void draw_pie(QPainter& p, QSize size, const ChartSpec& spec, bool small, const std::string& language) {
    const int top = draw_chart_heading(p, size.width(), spec, small, language);
    // Comes after the heading, so an empty chart still shows its title, name and filters.
    if (spec.data.empty()) return draw_no_hits(p, size, small, language);

    const std::string other = t(language, "other");
    // The same word for the rest goes to the grouping and to slice_colour, which finds the grey
    // slice by it.
    const CounterItems items = pie_items_for_readability(spec.data, small, other);
    std::vector<QString> texts;
    std::vector<QColor> colours;
    for (size_t i = 0; i < items.size(); ++i) {
        texts.push_back(item_label(items[i]));
        colours.push_back(slice_colour(items, i, other));
    }
    const QString description = qs(t(language, "pie_description"));
    const PieLayout layout = pie_layout(size, top, items, texts, small, description);

    p.setRenderHint(QPainter::Antialiasing, true);
    // A very low canvas can leave no room for the disc at all.
    if (layout.square.width() > 0) draw_pie_slices(p, layout.square, items, layout, colours);
    const QFont label_font = ui_font(small ? 7 : 10);
    p.setFont(label_font);
    for (const PieLabelPlace& label : layout.labels) {
        p.setPen(QPen(colours[label.slice], 1));
        // The line stops 2 pixels before the near side of the text, at half its height.
        const QPointF end(label.right ? label.box.left() - 2 : label.box.right() + 2, label.box.center().y());
        p.drawPolyline(QList<QPointF>{label.rim, label.elbow, end});
        p.drawText(label.box.adjusted(0, 0, 1, 1),
                   int(label.right ? Qt::AlignLeft : Qt::AlignRight) | Qt::TextWordWrap, texts[label.slice]);
    }
    p.setRenderHint(QPainter::Antialiasing, false);

    // Drawn last: on a narrow canvas the pie may reach under it.
    if (layout.legend_rows > 0)
        draw_pie_legend(p, layout, texts, colours, ui_font(small ? 8 : 9),
                        qs(t(language, "legend_left_out", {{"count", std::to_string(layout.legend_left_out())}})));

    p.setPen(QColor("#404040"));
    p.setFont(pie_description_font(small));
    if (layout.description_shown)
        p.drawText(layout.description.adjusted(-1, 0, 1, 1), int(Qt::AlignHCenter) | Qt::TextWordWrap, description);
    draw_generated_at(p, size, small);
}

// Used for measuring in histogram_layout and for writing in draw_histogram, so the boxes fit their
// texts.
QFont histogram_font(bool small) { return ui_font(small ? 8 : 12); }

// Fixes the value axis first, because the width of its numbers decides where the plot begins, and
// then spreads the bars over the width left. Nothing is painted; an empty list gives the axis and
// its ticks alone.
HistogramLayout histogram_layout(QSize size, int top, const HistogramItems& bars, bool small) {
    HistogramLayout out;
    const double width = size.width(), height = size.height();
    double largest = 0;
    for (const auto& item : bars.items) largest = std::max(largest, item.second);
    // A chart of nothing but zeros still gets an axis with a length above 0, by which the heights
    // are divided.
    if (largest == 0) largest = 1;
    const long long axis_max = nice_axis_max(static_cast<long long>(std::ceil(largest)));
    // A fifth of an axis under 5 is 0 in whole numbers; the least step of 1 keeps the divisions
    // and the tick loop below from failing on it.
    long long step = nice_axis_max(std::max(1LL, axis_max / 5));

    // The value axis as wide as its largest number; small year charts need only one line
    // of year labels under the axis.
    const QFontMetricsF fm(histogram_font(small));
    // Room for the number, which ends 7 pixels left of the axis, and for the tick line of 4
    // pixels.
    const double left = std::ceil(fm.horizontalAdvance(QString::number(axis_max))) + 14;
    const double year_line = std::ceil(fm.height()) + 8;
    // Categories need more room under the axis than years, because their labels may be turned
    // upright.
    double right = width - (small ? 8 : 18), plot_top = top,
           bottom = height - (small ? (bars.years ? year_line : 62) : 86);
    // A low canvas keeps the axis labels inside it: the plot gets what is left.
    if (bottom <= plot_top + 48) bottom = std::max(plot_top + 20, height - year_line);
    if (right <= left + 20) right = left + 20;
    // The top tick's number stays below the heading.
    const double span = std::max(6.0, bottom - plot_top - std::max(8.0, std::ceil(fm.height() / 2)));
    // No more value ticks than their numbers have room for.
    while (step < axis_max && (axis_max / step) * fm.height() > span) step = nice_axis_max(step + 1);
    out.left = left;
    out.right = right;
    out.plot_top = plot_top;
    out.bottom = bottom;
    // With an axis up to 50, a step of 10 and a span of 200 pixels, the ticks lie 40 pixels apart,
    // from 0 at the bottom to 50 at the top.
    for (long long tick = 0; tick <= axis_max; tick += step) {
        const double y = bottom - span * tick / axis_max;
        out.ticks.push_back({tick, y, text_box(fm, left - 7, y, QString::number(tick), Anchor::e)});
    }

    const size_t n = bars.items.size();
    if (n == 0) return out;
    double gap = small ? 4 : 8;
    if (bars.years) {
        // Many years get narrower gaps, so that more of the width is left for the bars.
        if (n > 90) gap = 1;
        else if (n > 45) gap = 2;
    }
    // There is a gap before each bar and one after the last: nine bars with gaps of 4 in 400
    // pixels leave 360, or 40 for each.
    const double room = std::max(1.0, right - left - gap * (n + 1));
    double bar_width = room / n;
    std::vector<size_t> year_labels;
    if (bars.years) {
        bar_width = std::max(1.0, bar_width);
        // The indices come in ascending order, which the binary search in the loop below relies
        // on.
        year_labels = labelled_year_bars(fm, bars, left, gap, bar_width);
    } else {
        bar_width = std::max(8.0, bar_width);
    }
    // A rough 4 or 6 pixels for each character: a bar 48 wide in a large chart takes labels of up
    // to 8 characters flat, longer ones are turned. Code points are counted, so an umlaut is one
    // character and not two bytes.
    const size_t max_chars = std::max<size_t>(5, static_cast<size_t>(bar_width / (small ? 4 : 6)));
    for (size_t i = 0; i < n; ++i) {
        const auto& [label, value] = bars.items[i];
        const double x0 = left + gap + i * (bar_width + gap);
        // The same scale as the ticks. A year without hits gets a box of height 0, which is drawn
        // as a line on the axis.
        const double bar_top = bottom - span * value / axis_max;
        out.bars.push_back(QRectF(x0, bar_top, bar_width, bottom - bar_top));
        const double centre = x0 + bar_width / 2;
        if (!bars.years) {
            const QString number = qs(format_count_value(value));
            out.value_labels.push_back({i, number, text_box(fm, centre, bar_top - 8, number, Anchor::center)});
            if (count_code_points(label) <= max_chars) {
                out.axis_labels.push_back({i, qs(label), text_box(fm, centre, bottom + 6, qs(label), Anchor::n)});
            } else {
                // Turned to read upwards, its end 6 pixels under the axis.
                const QString cut = qs(label.substr(0, byte_offset_of_code_point(label, 28)));
                // Measured lying flat and then turned, so width and height change places: a text
                // of 60 by 12 gets a box 12 wide and 60 high, centred under its bar.
                const QRectF flat = text_box(fm, 0, 0, cut, Anchor::e);
                out.axis_labels.push_back(
                    {i, cut, QRectF(centre - flat.height() / 2, bottom + 6, flat.height(), flat.width()), true});
            }
        } else if (std::binary_search(year_labels.begin(), year_labels.end(), i)) {
            // The first and the last year keep inside the canvas.
            QRectF box = text_box(fm, centre, bottom + 6, qs(label), Anchor::n);
            // The left edge is checked last and wins where the text is wider than the canvas.
            if (box.right() > width - 1) box.moveRight(width - 1);
            if (box.left() < 1) box.moveLeft(1);
            out.axis_labels.push_back({i, qs(label), box});
        }
    }
    return out;
}

// The layout takes the bars from histogram_items and not the raw data, so the filled years and the
// rest are already among them.
void draw_histogram(QPainter& p, QSize size, const ChartSpec& spec, bool small, const std::string& language) {
    // Drawn at the canvas's own size: a wider drawing would be cut off at its right edge.
    const int top = draw_chart_heading(p, size.width(), spec, small, language);
    if (spec.data.empty()) return draw_no_hits(p, size, small, language);
    const HistogramItems bars = histogram_items(spec.data, t(language, "other"));
    if (bars.items.empty()) return draw_no_hits(p, size, small, language);

    const HistogramLayout layout = histogram_layout(size, top, bars, small);
    p.setFont(histogram_font(small));
    draw_value_axis(p, layout);
    p.setPen(QColor("#335f88"));
    p.setBrush(QColor("#5b8cc0"));
    for (const QRectF& bar : layout.bars) p.drawRect(bar);
    p.setPen(Qt::black);
    for (const HistogramLayout::Text& value : layout.value_labels) draw_text_in(p, value.box, value.text);
    for (const HistogramLayout::Text& label : layout.axis_labels) {
        if (!label.turned) {
            draw_text_in(p, label.box, label.text);
            continue;
        }
        // Saved and restored for each turned label, so that the next one starts from the unturned
        // canvas.
        p.save();
        // The origin goes to the middle of the box's upper edge. After the turn the text direction
        // points up, so a text that ends at the origin hangs down from it and reads towards the
        // axis.
        p.translate(label.box.center().x(), label.box.top());
        p.rotate(-90);
        draw_text(p, 0, 0, label.text, Anchor::e);
        p.restore();
    }
    draw_generated_at(p, size, small);
}

// Paints its own white ground, so it needs no prepared surface. A type other than "hist" is drawn
// as a pie.
void draw_chart(QPainter& p, QSize size, const ChartSpec& spec, bool small, const std::string& language) {
    p.fillRect(QRect(QPoint(0, 0), size), Qt::white);
    if (spec.type == "hist")
        draw_histogram(p, size, spec, small, language);
    else
        draw_pie(p, size, spec, small, language);
}

ChartCanvas::ChartCanvas(bool small, QWidget* parent) : QWidget(parent), small_(small) {
    // Qt then clears nothing before painting, so paintEvent has to cover the whole widget, which
    // it does even without a chart.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(small ? 120 : 360, small ? 90 : 240);
    if (small) setCursor(Qt::PointingHandCursor);
}

// An empty `spec` clears the canvas down to its border. The painting itself follows later, and as
// the layout is worked out anew in each paintEvent, a resized canvas needs no call here.
void ChartCanvas::set_spec(std::optional<ChartSpec> spec, const std::string& language) {
    spec_ = std::move(spec);
    language_ = language;
    update();
}

void ChartCanvas::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The content is drawn inside the one-pixel border.
    const QSize inner = size() - QSize(2, 2);
    p.fillRect(rect(), Qt::white);
    p.setPen(QColor("#a0a0a0"));
    p.setBrush(Qt::NoBrush);
    // A pen of one pixel draws the right and bottom lines just outside the rectangle's size, so it
    // is made one smaller to stay visible.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    if (!spec_) return;
    // The chart gets its own origin inside the border: a canvas of 120 by 90 is drawn as 118 by
    // 88, and the clip keeps long texts off the frame.
    p.translate(1, 1);
    p.setClipRect(QRect(QPoint(0, 0), inner));
    draw_chart(p, inner, *spec_, small_, language_);
}

// Only the left button emits the signal, in both sizes of canvas; each press then goes on to the
// handling of QWidget.
void ChartCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) Q_EMIT clicked();
    QWidget::mousePressEvent(event);
}

// The widget is returned without a parent, so the caller has to put it into a layout or delete it.
// Its texts are fixed; another language needs a new header.
QWidget* make_chart_header(const std::string& title, const std::string& name_context, const std::string& language,
                           const SearchFilters& filters) {
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    QPixmap logo = icon_pixmap(64);
    if (!logo.isNull()) {
        auto* icon = new QLabel;
        icon->setPixmap(logo);
        row->addWidget(icon);
    }
    auto* title_label = new QLabel(qs(title));
    title_label->setFont(ui_font(14, true));
    row->addWidget(title_label);
    const std::string filter_line = filters_heading(filters, language);
    // The column and the space before it are left out when there is neither a name nor a filter.
    if (!name_context.empty() || !filter_line.empty()) {
        auto* lines = new QVBoxLayout;
        lines->setSpacing(2);
        if (!name_context.empty()) {
            auto* context = new QLabel(qs(t(language, "name_context") + ": " + name_context));
            context->setObjectName("chart_name_context");
            context->setFont(ui_font(12, true));
            lines->addWidget(context);
        }
        if (!filter_line.empty()) {
            auto* label = new QLabel(qs(filter_line));
            label->setObjectName("chart_filter_context");
            lines->addWidget(label);
        }
        row->addSpacing(12);
        row->addLayout(lines);
    }
    // Takes up the spare width, so the notice stands at the right edge.
    row->addStretch(1);
    const DeploymentSettings& d = deployment();
    // The program's name in the window's language (the pictures written to files keep theirs).
    auto* notice = new QLabel(qs(t(language, "title") + " " + d.copyright + "\n" + d.website));
    notice->setObjectName("chart_notice");
    notice->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(notice);
    return header;
}

}  // namespace corvane
