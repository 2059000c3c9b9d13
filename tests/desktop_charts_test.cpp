// The charts as drawn: slice labels that never overlap each other or the legend, year
// labels that never run into each other, and a one-slice pie without a seam.
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "corvane_gui/desktop/charts.h"

using namespace corvane;

namespace {

// Slices of a pie from their values, as the pie turns them (counter-clockwise from 0).
std::vector<double> middle_angles(const std::vector<double>& values) {
    const double total = std::accumulate(values.begin(), values.end(), 0.0);
    std::vector<double> out;
    double start = 0;
    for (double v : values) {
        const double extent = 359.9 * v / total;
        out.push_back(start + extent / 2);
        start += extent;
    }
    return out;
}

QString describe(const QRectF& r) {
    return QString("(%1,%2 %3x%4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

}  // namespace

class DesktopChartsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pieLabelsNeverOverlap_data() {
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<QSizeF>("canvas");
        // One large slice and many small ones: their labels all want the same place.
        QTest::newRow("crowded right, small canvas") << QList<double>{900, 9, 8, 8, 7, 7, 6, 6, 5, 5, 5, 4, 4}
                                                     << QSizeF(420, 240);
        QTest::newRow("crowded right, large canvas") << QList<double>{900, 9, 8, 8, 7, 7, 6, 6, 5, 5, 5, 4, 4}
                                                     << QSizeF(960, 560);
        QTest::newRow("even slices") << QList<double>{10, 10, 10, 10, 10, 10, 10, 10} << QSizeF(480, 280);
        QTest::newRow("two halves") << QList<double>{50, 50} << QSizeF(360, 240);
        QTest::newRow("one slice") << QList<double>{7} << QSizeF(360, 240);
        // The demo's station chart: the largest slice's label sits above the pie.
        QTest::newRow("four stations") << QList<double>{125, 70, 47, 28} << QSizeF(628, 250);
        QTest::newRow("four stations, low canvas") << QList<double>{125, 70, 47, 28} << QSizeF(628, 200);
    }
    void pieLabelsNeverOverlap() {
        QFETCH(QList<double>, values);
        QFETCH(QSizeF, canvas);
        const std::vector<double> v(values.begin(), values.end());
        std::vector<QString> texts;
        for (size_t i = 0; i < v.size(); ++i)
            texts.push_back(QString("Station number %1 with a long name: %2").arg(i).arg(v[i]));
        QFont font("Segoe UI");
        font.setPointSize(8);
        const QFontMetricsF metrics(font);
        const double side = std::min(canvas.width() * 0.42, (canvas.height() - 100) * 0.82);
        const QPointF centre(canvas.width() * 0.35, 48 + side / 2 + 4);
        const QRectF area(4, 48, canvas.width() - 8, canvas.height() - 48 - 40);
        const QRectF legend(canvas.width() - 170, 48, 160, 80);
        const std::vector<PieLabelPlace> placed =
            place_pie_labels(texts, metrics, middle_angles(v), v, centre, side, 60, area, legend);
        QVERIFY(!placed.empty());
        for (size_t i = 0; i < placed.size(); ++i) {
            const QRectF& box = placed[i].box;
            QVERIFY2(area.contains(box), qPrintable(describe(box)));
            QVERIFY2(!box.intersects(legend), qPrintable(describe(box)));
            // Clear of the disc: its nearest point is outside the pie's rim.
            const QPointF nearest(std::clamp(centre.x(), box.left(), box.right()),
                                  std::clamp(centre.y(), box.top(), box.bottom()));
            QVERIFY2(std::hypot(nearest.x() - centre.x(), nearest.y() - centre.y()) >= side / 2 + 2,
                     qPrintable(describe(box)));
            for (size_t k = i + 1; k < placed.size(); ++k)
                QVERIFY2(!box.intersects(placed[k].box), qPrintable(describe(box) + describe(placed[k].box)));
        }
        // What is left out is the smallest slices of a side, never a larger one.
        for (size_t s = 0; s < v.size(); ++s) {
            const bool shown = std::any_of(placed.begin(), placed.end(), [&](const auto& p) { return p.slice == s; });
            if (shown) continue;
            for (const PieLabelPlace& p : placed)
                if (p.right == (std::cos(middle_angles(v)[s] * M_PI / 180) >= 0)) QVERIFY(v[p.slice] >= v[s]);
        }
        if (v.size() <= 2) QCOMPARE(placed.size(), v.size());  // room enough: every slice keeps its label
    }

    // The whole pie chart at the sizes its canvas gets in the evaluation tab (small
    // charts at the smallest window, 1040x700, with the filter row open and shut, and at
    // 1600x1000) and in a chart window: every part inside the canvas, none over another.
    void pieLayoutStaysInsideItsFrame_data() {
        QTest::addColumn<QSize>("canvas");
        QTest::addColumn<bool>("small");
        QTest::addColumn<int>("stations");
        QTest::newRow("1040x700, filter row open") << QSize(484, 86) << true << 14;
        QTest::newRow("1040x700") << QSize(484, 90) << true << 14;
        // The demo's four stations: two legend rows at this size.
        QTest::newRow("1040x700, four stations") << QSize(484, 90) << true << 4;
        QTest::newRow("1600x1000") << QSize(764, 164) << true << 14;
        QTest::newRow("1600x1000, four stations") << QSize(764, 164) << true << 4;
        QTest::newRow("chart window 1040x700") << QSize(1000, 560) << false << 14;
        QTest::newRow("chart window 1600x1000") << QSize(1560, 860) << false << 14;
    }
    void pieLayoutStaysInsideItsFrame() {
        QFETCH(QSize, canvas);
        QFETCH(bool, small);
        QFETCH(int, stations);
        ChartSpec spec;
        spec.key = "station";
        spec.title = "Stationsname";
        spec.type = "pie";
        const char* names[] = {"Lowell Observatory-Anderson Mesa Station", "Socorro", "Palomar Mountain", "Mauna Kea",
                               "Kitt Peak", "La Silla", "Catalina Sky Survey, Mount Lemmon", "Heidelberg",
                               "Siding Spring", "Haleakala", "Flagstaff", "Crimea-Nauchnij", "Zimmerwald", "Uccle"};
        double value = 9000;
        for (int i = 0; i < stations; ++i) spec.data.emplace_back(names[i], value *= 0.72);
        const CounterItems items = pie_items_for_readability(spec.data, small, "Andere");
        std::vector<QString> texts;
        for (const auto& item : items)
            texts.push_back(QString::fromStdString(item.first) + ": " + QString::number(std::lround(item.second)));
        QImage image(canvas, QImage::Format_RGB32);
        QPainter painter(&image);
        const int top = draw_chart_heading(painter, canvas.width(), spec, small, "de");
        const PieLayout layout = pie_layout(canvas, top, items, texts, small, "Anteile der Kategorien");
        const QRectF frame(0, 0, canvas.width(), canvas.height());
        auto inside = [&](const QRectF& r, const char* what) {
            QVERIFY2(frame.contains(r), qPrintable(QString(what) + " " + describe(r) + " leaves " + describe(frame)));
        };
        QVERIFY(layout.square.width() > 20);
        inside(layout.square, "pie");
        if (layout.description_shown) {
            inside(layout.description, "footnote");
            QVERIFY(layout.description.top() >= top);
        }
        QVERIFY(layout.legend_rows > 0);
        inside(layout.legend_box, "legend");
        // Every slice is either listed or counted by the mark in the last row.
        QVERIFY(layout.legend_entries <= layout.legend_rows);
        QCOMPARE(layout.legend_entries + layout.legend_left_out(), items.size());
        if (layout.legend_rows < items.size()) {
            QVERIFY(layout.legend_left_out() >= 2);
            QCOMPARE(layout.legend_entries + 1, layout.legend_rows);
        }
        QVERIFY(layout.legend_box.height() >= layout.row_height * layout.legend_rows + 8);
        QVERIFY2(!layout.legend_box.intersects(layout.description), qPrintable(describe(layout.legend_box)));
        QVERIFY2(!layout.legend_box.intersects(layout.square), qPrintable(describe(layout.legend_box)));
        for (size_t i = 0; i < layout.labels.size(); ++i) {
            const QRectF& box = layout.labels[i].box;
            inside(box, "label");
            QVERIFY2(!box.intersects(layout.legend_box), qPrintable(describe(box)));
            QVERIFY2(!box.intersects(layout.description), qPrintable(describe(box)));
            for (size_t j = i + 1; j < layout.labels.size(); ++j)
                QVERIFY2(!box.intersects(layout.labels[j].box), qPrintable(describe(box)));
        }
    }

    // The year bars at the sizes the window gives them: bars, value ticks and year labels
    // inside the frame, the labels clear of each other.
    void barLayoutStaysInsideItsFrame_data() {
        QTest::addColumn<QSize>("canvas");
        QTest::addColumn<bool>("small");
        QTest::addColumn<int>("years");
        QTest::newRow("1040x700, filter row open") << QSize(484, 86) << true << 120;
        QTest::newRow("1040x700, few years") << QSize(484, 86) << true << 6;
        QTest::newRow("1600x1000") << QSize(764, 164) << true << 120;
        QTest::newRow("chart window") << QSize(1000, 560) << false << 120;
        QTest::newRow("chart window, few years") << QSize(1000, 560) << false << 6;
    }
    void barLayoutStaysInsideItsFrame() {
        QFETCH(QSize, canvas);
        QFETCH(bool, small);
        QFETCH(int, years);
        ChartSpec spec;
        spec.key = "year";
        spec.title = "Entdeckungsjahr";
        spec.type = "hist";
        // A long run with an empty stretch (the axis break) and one tall year.
        for (int y = 1900; y < 1900 + years; ++y)
            if (y < 1930 || y > 1960) spec.data.emplace_back(std::to_string(y), y == 1999 ? 48213 : (y * 37) % 900 + 1);
        const HistogramItems bars = histogram_items(spec.data, "Andere");
        QVERIFY(bars.years);
        QImage image(canvas, QImage::Format_RGB32);
        QPainter painter(&image);
        const int top = draw_chart_heading(painter, canvas.width(), spec, small, "de");
        const HistogramLayout layout = histogram_layout(canvas, top, bars, small);
        const QRectF frame(0, 0, canvas.width(), canvas.height());
        // Corners, so that an empty year's bar of no height counts too.
        auto inside = [&](const QRectF& r, const QString& what) {
            QVERIFY2(frame.contains(r.topLeft()) && frame.contains(r.bottomRight()),
                     qPrintable(what + " " + describe(r) + " leaves " + describe(frame)));
        };
        QCOMPARE(layout.bars.size(), bars.items.size());
        for (size_t i = 0; i < layout.bars.size(); ++i) {
            inside(layout.bars[i], "bar " + QString::fromStdString(bars.items[i].first));
            QVERIFY(layout.bars[i].left() >= layout.left && layout.bars[i].right() <= layout.right);
            QVERIFY(layout.bars[i].top() >= layout.plot_top - 0.5);
        }
        QVERIFY(layout.ticks.size() >= 2);
        for (size_t i = 0; i < layout.ticks.size(); ++i) {
            const QRectF& label = layout.ticks[i].label;
            inside(label, "tick " + QString::number(layout.ticks[i].value));
            QVERIFY(label.top() >= top);
            QVERIFY(label.right() < layout.left);
            for (size_t j = i + 1; j < layout.ticks.size(); ++j)
                QVERIFY2(!label.intersects(layout.ticks[j].label), qPrintable(describe(label)));
        }
        QVERIFY(layout.axis_labels.size() >= 2);
        for (size_t i = 0; i < layout.axis_labels.size(); ++i) {
            const QRectF& label = layout.axis_labels[i].box;
            inside(label, "year " + layout.axis_labels[i].text);
            QVERIFY(label.top() > layout.bottom);
            for (size_t j = i + 1; j < layout.axis_labels.size(); ++j)
                QVERIFY2(!label.intersects(layout.axis_labels[j].box), qPrintable(describe(label)));
        }
    }

    void yearLabelsNeverTouch_data() {
        QTest::addColumn<QList<long long>>("years");
        QTest::addColumn<double>("pitch");
        QTest::addColumn<long long>("step");
        QList<long long> every;
        for (long long y = 1900; y < 2000; ++y) every << y;
        QTest::newRow("a century of narrow bars") << every << 3.0 << 25LL;
        QTest::newRow("a century of wide bars") << every << 30.0 << 5LL;
        // Missing years draw no bar: 1930 and 1935 may stand side by side.
        QTest::newRow("gaps") << QList<long long>{1928, 1930, 1932, 1935, 1940, 1941, 1945, 1950} << 12.0 << 5LL;
        QTest::newRow("two bars") << QList<long long>{1930, 1932} << 10.0 << 5LL;
        QTest::newRow("one bar") << QList<long long>{1930} << 10.0 << 5LL;
    }
    void yearLabelsNeverTouch() {
        QFETCH(QList<long long>, years);
        QFETCH(double, pitch);
        QFETCH(long long, step);
        const std::vector<long long> y(years.begin(), years.end());
        std::vector<double> centres, widths;
        for (size_t i = 0; i < y.size(); ++i) {
            centres.push_back(70 + i * pitch);
            widths.push_back(28);
        }
        const std::vector<size_t> shown = year_label_bars(y, centres, widths, step, 6);
        QVERIFY(!shown.empty());
        QCOMPARE(shown.front(), size_t(0));
        for (size_t k = 1; k < shown.size(); ++k) {
            QVERIFY(centres[shown[k]] - centres[shown[k - 1]] >= 28 + 6);
            if (shown[k] + 1 != y.size()) QCOMPARE(y[shown[k]] % step, 0LL);
        }
        if (pitch * (y.size() - 1) >= 34) QCOMPARE(shown.back(), y.size() - 1);  // the last one when it fits
    }

    // A pie of one category is a whole disc: no white line runs from its centre.
    void onePieHasNoSeam() {
        ChartSpec spec;
        spec.key = "named";
        spec.title = "Benannt/Unbenannt";
        spec.type = "pie";
        spec.data = {{"Unbenannt", 42}};
        QImage image(520, 320, QImage::Format_RGB32);
        {
            QPainter p(&image);
            draw_chart(p, image.size(), spec, true, "de");
        }
        const QRgb slice = QColor("#4e79a7").rgb();  // the first colour of the palette
        // The disc: the columns with many slice-coloured pixels (the legend square, the
        // label and its leader line have only a few), and the middle row of its centre column.
        auto in_slice = [&](int x, int y) { return image.pixel(x, y) == slice; };
        int left = -1, right = -1;
        for (int x = 0; x < image.width(); ++x) {
            int count = 0;
            for (int y = 0; y < image.height(); ++y) count += in_slice(x, y);
            if (count > 20) {
                if (left < 0) left = x;
                right = x;
            }
        }
        QVERIFY(right - left > 60);
        int top = -1, bottom = -1;
        for (int y = 0; y < image.height(); ++y)
            if (in_slice((left + right) / 2, y)) {
                if (top < 0) top = y;
                bottom = y;
            }
        const int cy = (top + bottom) / 2;
        // Both seam directions of a 359.9-degree slice: three o'clock, through the centre.
        for (int x = left + 4; x <= right - 4; ++x)
            for (int dy : {-1, 0, 1}) QCOMPARE(image.pixel(x, cy + dy), slice);
    }
};

QTEST_MAIN(DesktopChartsTest)
#include "desktop_charts_test.moc"
