// The map of the discovery sites in the window, on the offscreen platform against the
// generated catalogue on loopback: the labels of a crowded map never overlap, the search's
// map counts its hits by code, hover names a site in the window's language, a click searches
// with the site's code as the filter, and the catalogue-wide statistics open the catalogue's.
#include <QApplication>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <map>
#include <memory>

#include "corvane_core/paths.h"
#include "corvane_core/settings.h"
#include "corvane_core/stations.h"
#include "corvane_gui/curation/names.h"
#include "corvane_gui/curation/station_codes.h"
#include "corvane_gui/desktop/corvane_app.h"
#include "corvane_gui/desktop/desktop_test_access.h"
#include "corvane_gui/desktop/global_stats_window.h"
#include "corvane_gui/desktop/map_window.h"
#include "corvane_gui/desktop/results_model.h"
#include "corvane_gui/desktop/tooltip.h"
#include "corvane_gui/evaluation/global_statistics.h"
#include "corvane_gui/video/map_picture.h"
#include "support/catalogue_generator.h"
#include "support/desktop_probe.h"
#include "support/desktop_waits.h"
#include "support/sample_site.h"
#include "support/test_kit.h"

namespace fs = std::filesystem;
using corvane::CorvaneApp;
using corvane::MapWindow;
namespace probe = corvane::probe;
using probe::finish;
using probe::wait_search_done;

namespace {

// A letter: hits of many discoverers at many sites.
constexpr const char* TERM = "e";

// Takes the first visible map among the application's top-level widgets and returns null when
// there is none, so callers check the pointer before use. A map that is closed but not yet deleted
// is hidden and therefore skipped.
MapWindow* open_map_window() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* map = qobject_cast<MapWindow*>(w); map && map->isVisible()) return map;
    return nullptr;
}

// Projects the site into the map area the canvas has now, with the same projection the label test
// uses. The point holds only for that layout and has to be computed again after a resize.
QPointF site_centre(const corvane::MapCanvas& canvas, const corvane::MapSite& site) {
    const QRectF area = canvas.map_area();
    const corvane::MapPoint p =
        corvane::project_to_map(site.longitude, site.latitude, area.left(), area.top(), area.width(), area.height());
    return {p.x, p.y};
}

// Straight to the canvas: the offscreen platform sends the pointer to whichever top-level
// window it finds first at a place, not necessarily the map's.
void pointer(QWidget* canvas, QEvent::Type type, QPointF at) {
    // Qt separates the button that caused an event from the buttons held during it: a move has
    // neither, a press has the left one in both.
    QMouseEvent event(type, at, canvas->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    // Delivery is synchronous, so the event can live on the stack and the canvas has handled it by
    // the time this returns.
    QApplication::sendEvent(canvas, &event);
}

void save_shot(QWidget* w, const fs::path& dir, const char* name) {
    fs::create_directories(dir);
    w->grab().save(QString::fromStdString((dir / name).string()));
}

}  // namespace

// QTest runs the private slots in the order they are declared. The test functions share the
// generated site from initTestCase(), while init() clears leftover maps before each of them.
class DesktopMapTest : public QObject {
    Q_OBJECT

    corvane::testsupport::ScratchDir scratch_{"desktop-map"};
    // Declared after scratch_, so even without cleanupTestCase() the site would be destroyed
    // before the directory it was given.
    std::unique_ptr<corvane::testsupport::SampleSite> site_;

private Q_SLOTS:
    void initTestCase() {
        corvane::testsupport::GeneratorOptions gen;
        // catalogueMapFromTheStatisticsWindow() expects exactly this total, so the two numbers
        // change together.
        gen.objects = 6000;
        site_ = corvane::testsupport::serve_generated_site(scratch_, gen);
        // Replaces the pause between retries with nothing, so a retried request costs the test no
        // waiting time.
        corvane::set_retry_sleep([](double) {});
        fs::create_directories(scratch_ / "data");
        corvane::set_data_dir(scratch_ / "data");
        // The caches are emptied only after the data directory has moved to the scratch one, so
        // nothing cached before the move carries over into the tests.
        corvane::reset_station_caches();
        corvane::clear_derived_caches();
    }
    void cleanupTestCase() { site_.reset(); }

    // Many large sites close together (a European cluster) and a few far apart.
    void labelsNeverOverlap_data() {
        QTest::addColumn<int>("sites");
        // Normally the swing of the longitudes in degrees around 10, with a third of it for the
        // latitudes around 48: 6.0 keeps the sites within 4 to 16 and 46 to 50. A value above 300
        // only selects the fixed positions in labelsNeverOverlap().
        QTest::addColumn<double>("spread");
        QTest::newRow("a crowded cluster") << 14 << 6.0;
        QTest::newRow("spread over the map") << 12 << 150.0;
        QTest::newRow("one site") << 1 << 0.0;
        QTest::newRow("three far apart") << 3 << 400.0;
    }
    void labelsNeverOverlap() {
        QFETCH(int, sites);
        QFETCH(double, spread);
        const QRectF area(10, 80, 1000, 500);
        QFont font("Segoe UI");
        font.setPointSize(10);
        const QFontMetricsF metrics(font);
        std::vector<QString> texts;
        std::vector<QPointF> centres;
        std::vector<double> radii;
        for (int i = 0; i < sites; ++i) {
            // For the row with 400.0 the three sites land at longitudes -150, -30 and 90 and
            // latitudes 50, 10 and -30. With a spread of 0 the single site sits at 10, 48.
            const double lon = spread > 300 ? -150 + 120 * i : 10 + spread * std::sin(i * 1.7);
            const double lat = spread > 300 ? 50 - 40 * i : 48 + spread / 3 * std::cos(i * 2.3);
            const corvane::MapPoint p = corvane::project_to_map(lon, lat, area.left(), area.top(), area.width(), area.height());
            centres.emplace_back(p.x, p.y);
            // Radii fall with the index, 36, 18, 12 and so on, which makes site 0 the largest and
            // lets the check on the first label below name it by index.
            radii.push_back(36.0 / (1 + i));
            texts.push_back(QString("%1 Observatory number %2").arg(100 + i).arg(i));
        }
        // The result may hold fewer labels than sites, so each one carries the index of its site.
        const auto placed = corvane::place_map_labels(texts, metrics, centres, radii, area);
        QVERIFY(!placed.empty());
        QCOMPARE(placed.front().site, size_t{0});  // the largest site always keeps its label
        for (size_t i = 0; i < placed.size(); ++i) {
            QVERIFY(area.contains(placed[i].box));
            // Compares each pair once. Boxes that merely share an edge do not intersect for QRectF
            // and pass.
            for (size_t k = i + 1; k < placed.size(); ++k) QVERIFY(!placed[i].box.intersects(placed[k].box));
        }
        // Only the rows with ample room must label every site; the crowded ones may drop labels.
        if (spread > 300 || sites == 1) QCOMPARE(placed.size(), size_t(sites));
    }

    // QTest calls this before every test function and every data row. A failed check returns early
    // and can leave a map open, which open_map_window() would then find in the next test.
    void init() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<MapWindow*>(w)) delete w;
    }

    // One session runs through search, map, hover, language change and click; each step builds on
    // the state the previous one left.
    void searchMapHoverClickAndLanguage() {
        auto w = std::make_unique<CorvaneApp>();
        // Swallows links, so the test never starts a browser.
        corvane::DesktopTestAccess::set_url_opener(*w, [](const QUrl&) {});
        w->show();
        w->set_term(TERM);
        const QString searched = wait_search_done(*w);
        QVERIFY(!searched.isEmpty());

        // Each hit by itself through the code assignment.
        std::map<std::string, long long> by_code;
        // Built once and passed by pointer to each lookup, instead of anew for every hit.
        const corvane::StationEntries entries = corvane::station_code_entries();
        const corvane::StationTokenIndex index = corvane::station_code_token_index(entries);
        for (const corvane::CatalogueRecord* hit : probe::results_model(*w)->hits_in_order())
            ++by_code[corvane::station_code_for_record(*hit, &entries, &index)];

        QTest::mouseClick(probe::named<QPushButton>(*w, "open_map"), Qt::LeftButton);
        MapWindow* map = open_map_window();
        QVERIFY(map);
        QVERIFY(QTest::qWaitForWindowExposed(map));
        corvane::MapCanvas* canvas = map->canvas();
        const corvane::DiscoveryMap& shown = canvas->spec().map;
        QVERIFY(shown.sites.size() >= 2);
        long long placed = 0;
        for (const corvane::MapSite& s : shown.sites) {
            // A code no hit produced reads as 0 here, so a site the map invented fails the
            // comparison.
            QCOMPARE(s.count, by_code[s.code]);
            placed += s.count;
        }
        // Every hit must land in exactly one of three groups: at a site, with a code but no
        // position, or without a code.
        QCOMPARE(placed + shown.without_position + shown.without_code, (long long)probe::results_model(*w)->rowCount());
        QCOMPARE(shown.without_code, by_code[std::string(corvane::UNKNOWN_LABEL)]);
        QCOMPARE(map->windowTitle(), QString("Karte der Entdeckungsorte"));

        // Hover over a large site whose centre no smaller circle covers.
        QTest::qWait(50);
        // Takes the first site whose own centre resolves to itself. If site 0's centre resolved to
        // site 3, the loop would go on to site 1.
        size_t pick = 0;
        while (pick < shown.sites.size() &&
               corvane::map_site_at(shown, canvas->map_area(), site_centre(*canvas, shown.sites[pick])) != pick)
            ++pick;
        QVERIFY(pick < 20);
        // A copy, since shown refers to the canvas's own data while the target is still needed
        // after the language change and the new search.
        const corvane::MapSite target = shown.sites[pick];
        pointer(canvas, QEvent::MouseMove, site_centre(*canvas, target));
        auto* tip = canvas->findChild<corvane::Tooltip*>();
        // Polls with the event loop running, as the tooltip need not be up when the move returns.
        QTRY_VERIFY(tip->shown_text().startsWith(QString::fromStdString(target.code + " " + target.name)));
        QVERIFY2(tip->shown_text().contains("Breite: "), qPrintable(tip->shown_text()));
        const fs::path shots = scratch_ / "shots";
        save_shot(map, shots, "map_de.png");

        corvane::DesktopTestAccess::set_language(*w, "en");
        QCOMPARE(map->windowTitle(), QString("Map of the discovery sites"));
        // One pixel aside, so this move differs in position from the first hover while aiming at
        // the same site.
        pointer(canvas, QEvent::MouseMove, site_centre(*canvas, target) + QPointF(1, 0));
        QTRY_VERIFY(tip->shown_text().contains("Latitude: "));
        QTest::qWait(50);  // the new header row shows at the next turn of the event loop
        save_shot(map, shots, "map_en.png");
        // Optional: the variable names an existing directory that receives both pictures, and
        // earlier copies there are overwritten.
        if (const char* keep = std::getenv("CORVANE_MAP_SHOTS")) {
            fs::copy_file(shots / "map_de.png", fs::path(keep) / "map_de.png", fs::copy_options::overwrite_existing);
            fs::copy_file(shots / "map_en.png", fs::path(keep) / "map_en.png", fs::copy_options::overwrite_existing);
        }

        // A click searches with the site's code as the filter.
        pointer(canvas, QEvent::MouseButtonPress, site_centre(*canvas, target));
        const QString status = wait_search_done(*w);
        QVERIFY(!status.isEmpty());
        QCOMPARE(probe::named<QLineEdit>(*w, "filter_code")->text(), QString::fromStdString(target.code));
        // The term stays in place, so adding the code filter must leave just the hits the map
        // counted for this site.
        QCOMPARE((long long)probe::results_model(*w)->rowCount(), target.count);
        map->close();
        finish(w);
    }

    // Needs no search: the counts come from the statistics over the whole catalogue, so sites and
    // unplaced objects together must add up to every generated object.
    void catalogueMapFromTheStatisticsWindow() {
        const corvane::GlobalStatistics stats = corvane::aggregate_cached_statistics();
        auto* window = new corvane::GlobalStatsWindow(stats, "de");
        window->show();
        auto* button = window->findChild<QPushButton*>("open_catalogue_map");
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
        MapWindow* map = open_map_window();
        QVERIFY(map);
        const corvane::DiscoveryMap& shown = map->canvas()->spec().map;
        long long all = shown.without_position + shown.without_code;
        for (const corvane::MapSite& s : shown.sites) all += s.count;
        QCOMPARE(all, 6000LL);
        QCOMPARE(map->windowTitle(), QString("Gesamtstatistik: Entdeckungsorte nach Stationscode"));
        // Set on the map directly here, whereas the search test changes the language through the
        // application.
        map->set_language("en");
        QCOMPARE(map->windowTitle(), QString("Global statistic: discovery sites by station code"));
        map->close();
        window->close();
        delete window;
    }
};

int main(int argc, char** argv) {
    // Must come before QApplication, whose constructor picks the platform plugin. It also
    // overrides a value from the environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    DesktopMapTest test;
    // Returns the number of failed tests, so the process exits with 0 only when all pass.
    return QTest::qExec(&test, argc, argv);
}

#include "desktop_map_test.moc"
