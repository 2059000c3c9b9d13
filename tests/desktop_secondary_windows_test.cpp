// The secondary windows' frame: where they open (over the main window, cascaded, inside
// its frame where they fit in it, else inside the screen's free area, at the window sizes
// in use), and Close buttons that look like every other button.
#include <QAbstractButton>
#include <QApplication>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "corvane_gui/desktop/changes_window.h"
#include "corvane_gui/desktop/chart_window.h"
#include "corvane_gui/desktop/global_stats_window.h"
#include "corvane_gui/desktop/map_window.h"
#include "corvane_gui/desktop/help_window.h"
#include "corvane_gui/desktop/window_placement.h"

using namespace corvane;

namespace {

// A style that puts icons on a button box's standard buttons, as some desktops do.
class IconButtonsStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
        if (hint == SH_DialogButtonBox_ButtonsHaveIcons) return 1;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }
};

QString describe(const QRect& r) { return QString("(%1,%2 %3x%4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()); }

}  // namespace

class DesktopSecondaryWindowsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Frames as openbox gives them: a chart window of 980x680 is 982x705 with its frame,
    // the statistics window (1040x720) 1042x745, the main window at 1040x700 1042x725.
    void cascadeStaysInsideTheMainWindow_data() {
        QTest::addColumn<QRect>("main");
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<QRect>("bounds");  // where every window of the cascade must lie
        const QRect screen(0, 0, 1600, 1000);
        QTest::newRow("charts over 1040x700") << QRect(0, 0, 1042, 725) << QSize(982, 705) << QRect(0, 0, 1042, 725);
        QTest::newRow("charts over 1040x700, moved") << QRect(300, 200, 1042, 725) << QSize(982, 705)
                                                     << QRect(300, 200, 1042, 725);
        QTest::newRow("charts over 1600x1000") << screen << QSize(982, 705) << screen;
        // Higher than the main window: inside its width, and inside the screen's height.
        QTest::newRow("statistics over 1040x700") << QRect(0, 0, 1042, 725) << QSize(1042, 745)
                                                  << QRect(0, 0, 1042, 1000);
        QTest::newRow("statistics over 1600x1000") << screen << QSize(1042, 745) << screen;
    }
    void cascadeStaysInsideTheMainWindow() {
        QFETCH(QRect, main);
        QFETCH(QSize, frame);
        QFETCH(QRect, bounds);
        const QRect screen(0, 0, 1600, 1000);
        std::vector<QPoint> seen;
        for (int i = 0; i < 6; ++i) {
            const QRect placed(cascade_position(main, screen, frame, i), frame);
            QVERIFY2(bounds.contains(placed), qPrintable(QString("window %1 at %2 leaves %3")
                                                             .arg(i).arg(describe(placed), describe(bounds))));
            // The first four (the evaluation's charts) can be told apart by their title bars.
            if (i < 4)
                for (const QPoint& other : seen)
                    QVERIFY2((other - placed.topLeft()).manhattanLength() >= 12,
                             qPrintable(QString("window %1 at %2 covers another").arg(i).arg(describe(placed))));
            seen.push_back(placed.topLeft());
        }
        // Where there is room, the cascade takes the usual steps down and to the right.
        if (main == screen && frame.height() < 720)
            QCOMPARE(cascade_position(main, screen, frame, 3), main.topLeft() + QPoint(40 + 96, 60 + 96));
    }

    // The chart windows and the statistics window are windows of the main window, opened
    // over it: never at the screen's corner or edge, whatever the window manager does.
    void secondaryWindowsOpenOverTheMainWindow() {
        QWidget main;
        main.setGeometry(200, 150, 1040, 700);
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        ChartSpec spec;
        spec.title = "Stationsname";
        spec.type = "pie";
        std::vector<QWidget*> windows;
        for (int i = 0; i < 4; ++i) {
            auto* chart = new ChartWindow(spec, "de", &main);
            chart->show();
            windows.push_back(chart);
        }
        auto* stats = new GlobalStatsWindow(GlobalStatistics{}, "de", &main);
        stats->show();
        windows.push_back(stats);
        // Its map is a window of the main window too, so it outlives the statistics window.
        windows.push_back(stats->open_map());
        for (QWidget* window : windows) {
            QCOMPARE(window->parentWidget(), &main);
            QVERIFY(window->isWindow());
            const QRect frame = window->frameGeometry(), over = main.frameGeometry();
            const QString where = window->objectName() + " at " + describe(frame) + " over " + describe(over);
            // (The offscreen screen is smaller than these windows; the screen's side is
            // checked by the table above.)
            QVERIFY2(frame.top() >= main.screen()->availableGeometry().top(), qPrintable(where));
            if (frame.width() <= over.width())
                QVERIFY2(frame.left() >= over.left() && frame.right() <= over.right(), qPrintable(where));
            if (frame.height() <= over.height())
                QVERIFY2(frame.top() >= over.top() && frame.bottom() <= over.bottom(), qPrintable(where));
        }
        qDeleteAll(windows);
    }

    // On a desktop that gives standard buttons icons, the windows whose Close sits in a
    // button box still show it without one, like the Close of every other window.
    void closeButtonsCarryNoIcon() {
        auto* style = new IconButtonsStyle;
        QApplication::setStyle(style);
        std::vector<QWidget*> windows = {new HelpWindow("de", nullptr), new ChangesWindow(std::nullopt, "de", nullptr),
                                         new GlobalStatsWindow(GlobalStatistics{}, "de")};
        for (QWidget* window : windows) {
            window->show();
            const auto buttons = window->findChildren<QPushButton*>();
            QVERIFY(!buttons.isEmpty());
            bool close_seen = false;
            for (QPushButton* b : buttons) {
                QVERIFY2(b->icon().isNull(), qPrintable(window->objectName() + ": " + b->text()));
                close_seen |= b->text().contains("Schliessen");
            }
            QVERIFY2(close_seen, qPrintable(window->objectName()));
        }
        qDeleteAll(windows);
        QApplication::setStyle(QStringLiteral("Fusion"));
    }
};

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    DesktopSecondaryWindowsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "desktop_secondary_windows_test.moc"
