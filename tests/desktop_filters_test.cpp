// The filter row of the main window, driven through its widgets on the offscreen
// platform against the generated catalogue on loopback: opened with its button, a year
// range and a code set, searched; the status line and the table show the filtered
// result, a malformed range is refused, and the settings keep the filters.
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>

#include "corvane_core/http.h"
#include "corvane_core/json_io.h"
#include "corvane_core/paths.h"
#include "corvane_core/settings.h"
#include "corvane_core/stations.h"
#include "corvane_gui/curation/names.h"
#include "corvane_gui/desktop/app_settings.h"
#include "corvane_gui/desktop/corvane_app.h"
#include "corvane_gui/desktop/desktop_test_access.h"
#include "corvane_gui/desktop/results_model.h"
#include "support/catalogue_generator.h"
#include "support/desktop_probe.h"
#include "support/desktop_waits.h"
#include "support/sample_site.h"
#include "support/test_kit.h"

namespace fs = std::filesystem;
using corvane::CorvaneApp;
namespace probe = corvane::probe;
using probe::finish;
using probe::wait_search_done;

using Access = corvane::DesktopTestAccess;

namespace {

constexpr const char* TERM = "Spacewatch";

// Answers the next message box once it shows, remembering its text.
struct ModalAnswer {
    QString text;
    std::shared_ptr<QTimer> timer = std::make_shared<QTimer>();
    ModalAnswer() {
        timer->setInterval(20);
        QObject::connect(timer.get(), &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                text = box->text();
                timer->stop();
                box->accept();
            }
        });
        timer->start();
    }
};

QLineEdit* filter_field(const CorvaneApp& w, const char* name) { return probe::named<QLineEdit>(w, name); }
QWidget* filter_row(const CorvaneApp& w) { return probe::named<QWidget>(w, "filter_row"); }
QPushButton* filter_toggle(const CorvaneApp& w) { return probe::named<QPushButton>(w, "filter_toggle"); }

}  // namespace

class DesktopFiltersTest : public QObject {
    Q_OBJECT

    corvane::testsupport::ScratchDir scratch_{"desktop-filters"};
    std::unique_ptr<corvane::testsupport::SampleSite> site_;
    std::vector<corvane::testsupport::GeneratedObject> objects_;

    std::unique_ptr<CorvaneApp> make_window(bool refresh) {
        auto w = std::make_unique<CorvaneApp>();
        Access::set_url_opener(*w, [](const QUrl&) {});
        if (!refresh) w->cancel_startup_check();
        w->show();
        return w;
    }

private Q_SLOTS:
    void initTestCase() {
        corvane::testsupport::GeneratorOptions gen;
        gen.objects = 6000;
        objects_ = corvane::testsupport::generated_objects(gen);
        site_ = corvane::testsupport::serve_generated_site(scratch_, gen);
        corvane::set_retry_sleep([](double) {});
        fs::create_directories(scratch_ / "data");
        corvane::set_data_dir(scratch_ / "data");
        corvane::reset_station_caches();
        corvane::clear_derived_caches();
    }
    void cleanupTestCase() {
        site_.reset();
    }

    void filterRowNarrowsTheSearchAndIsRemembered() {
        auto w = make_window(true);
        w->set_term(TERM);
        const QString unfiltered = wait_search_done(*w);
        QVERIFY(!unfiltered.isEmpty());
        const int all_hits = probe::results_model(*w)->rowCount();
        QVERIFY(all_hits > 100);
        QVERIFY(!unfiltered.contains("Filter"));

        // Closed until the button opens it.
        QVERIFY(filter_row(*w)->isHidden());
        QTest::mouseClick(filter_toggle(*w), Qt::LeftButton);
        QVERIFY(!filter_row(*w)->isHidden());

        // From the generator's objects: the term's most frequent code, and the years from
        // the term's first one to the year before its last, so that both filters bite.
        std::map<std::string, int> by_code;
        int first_year = 9999, last_year = 0;
        for (const auto& o : objects_) {
            if (o.discoverer.find(TERM) == std::string::npos) continue;
            ++by_code[corvane::station_entry_for_name(o.site).code];
            first_year = std::min(first_year, std::stoi(o.year()));
            last_year = std::max(last_year, std::stoi(o.year()));
        }
        QVERIFY(!by_code.empty() && last_year > first_year);
        std::string code;
        for (const auto& [c, n] : by_code)
            if (!c.empty() && (code.empty() || n > by_code[code])) code = c;
        const int from = first_year, to = last_year - 1;
        const QString years = QString("%1-%2").arg(from).arg(to), qcode = QString::fromStdString(code);
        long long expected = 0;
        for (const auto& o : objects_) {
            const int y = std::stoi(o.year());
            expected += o.discoverer.find(TERM) != std::string::npos && y >= from && y <= to &&
                        corvane::station_entry_for_name(o.site).code == code;
        }
        QVERIFY(expected > 0);
        QVERIFY(expected < all_hits);

        QTest::keyClicks(filter_field(*w, "filter_years"), years);
        QTest::keyClicks(filter_field(*w, "filter_code"), qcode.toLower());
        QTest::keyClick(filter_field(*w, "filter_code"), Qt::Key_Return);  // Enter in a filter field searches
        const QString status = wait_search_done(*w);
        QVERIFY2(status.startsWith(QString::number(expected) + " Treffer, "), qPrintable(status));
        QVERIFY2(status.endsWith(" | Filter: Code " + qcode + ", Jahre " + years), qPrintable(status));
        QVERIFY(status.contains("+c" + qcode + "+y" + years + "_hits.html"));
        {
            // Enter on the "Benannt" list searches too, as in the fields beside it.
            auto* named = probe::named<QComboBox>(*w, "filter_named");
            named->setFocus();
            QTest::keyClick(named, Qt::Key_Return);
            QVERIFY(wait_search_done(*w).startsWith(QString::number(expected) + " Treffer, "));
        }
        auto* model = probe::results_model(*w);
        QCOMPARE(model->rowCount(), int(expected));
        for (int r = 0; r < model->rowCount(); ++r) {
            const corvane::CatalogueRecord* hit = model->hit(r);
            QCOMPARE(QString::fromStdString(hit->station_code), qcode);
            QVERIFY(std::stoi(hit->discovery_year) >= from && std::stoi(hit->discovery_year) <= to);
        }
        // The charts and the evaluation rows come from the same result.
        // The charts and their windows name the filters beside the name.
        const QString filter_words = "Code " + qcode + ", Jahre " + years;
        for (int i = 0; i < 4; ++i) {
            QVERIFY(probe::chart_canvas(*w, i)->spec().has_value());
            QCOMPARE(QString::fromStdString(probe::chart_canvas(*w, i)->spec()->filters.code), qcode);
        }
        QVERIFY(probe::evaluation_view(*w)->model()->rowCount() > 3);
        Access::open_current_chart_windows(*w);
        int chart_windows = 0;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->objectName() != "chart_window") continue;
            ++chart_windows;
            auto* label = top->findChild<QLabel*>("chart_filter_context");
            QVERIFY(label);
            QCOMPARE(label->text(), "Filter: " + filter_words);
            top->close();
        }
        QCOMPARE(chart_windows, 4);

        // The settings keep the filters and the open row.
        corvane::json settings = corvane::load_app_settings();
        QCOMPARE(settings.value("filter_row_open", false), true);
        QCOMPARE(QString::fromStdString(settings["search_filters"].value("years", "")), years);
        QCOMPARE(QString::fromStdString(settings["search_filters"].value("code", "")), qcode.toLower());

        // In English the status line says the same.
        Access::set_language(*w, "en");
        QTest::mouseClick(probe::search_button(*w), Qt::LeftButton);
        const QString english = wait_search_done(*w);
        QVERIFY2(english.endsWith(" | Filters: code " + qcode + ", years " + years), qPrintable(english));
        Access::set_language(*w, "de");

        // A reversed range is refused with a message; nothing is searched.
        filter_field(*w, "filter_years")->setText(QString("%1-%2").arg(to).arg(from));
        {
            ModalAnswer answer;
            QTest::mouseClick(probe::search_button(*w), Qt::LeftButton);
            QTRY_VERIFY(!answer.text.isEmpty());
            QVERIFY(answer.text.contains("umgekehrt"));
        }
        QVERIFY(!Access::jobs_running(*w));
        QCOMPARE(model->rowCount(), int(expected));
        QVERIFY(probe::search_button(*w)->isEnabled());
        filter_field(*w, "filter_years")->setText(years);
        finish(w);

        // A new window opens with the row open and the fields as they were.
        auto again = make_window(false);
        QVERIFY(!filter_row(*again)->isHidden());
        QCOMPARE(filter_field(*again, "filter_years")->text(), years);
        QCOMPARE(filter_field(*again, "filter_code")->text(), qcode.toLower());
        // Closed, the filters do not apply.
        QTest::mouseClick(filter_toggle(*again), Qt::LeftButton);
        QVERIFY(filter_row(*again)->isHidden());
        QTest::mouseClick(probe::search_button(*again), Qt::LeftButton);
        const QString closed = wait_search_done(*again);
        QVERIFY2(closed.startsWith(QString::number(all_hits) + " Treffer, "), qPrintable(closed));
        QCOMPARE(corvane::load_app_settings().value("filter_row_open", true), false);
        finish(again);
    }
};

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    DesktopFiltersTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "desktop_filters_test.moc"
