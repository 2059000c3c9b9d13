// The main window driven through its real widgets on the offscreen platform, against the
// sample catalogue site on loopback: start-up refresh and first search, sorting, the
// language switch, a failing site with the error dialog's Retry, the settings file, and
// the name picker.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QColor>
#include <QDialog>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>

#include "corvane_core/http.h"
#include "corvane_core/json_io.h"
#include "corvane_core/reports.h"
#include "corvane_core/paths.h"
#include "corvane_core/settings.h"
#include "corvane_core/text.h"
#include "corvane_core/stations.h"
#include "corvane_gui/curation/names.h"
#include "corvane_gui/desktop/app_settings.h"
#include "corvane_gui/desktop/charts.h"
#include "corvane_core/records_table.h"
#include "corvane_core/sqlite_util.h"
#include "corvane_gui/desktop/corvane_app.h"
#include "corvane_gui/desktop/desktop_test_access.h"
#include "corvane_gui/evaluation/evaluation_rows.h"
#include "support/desktop_probe.h"
#include "support/desktop_waits.h"
#include "corvane_gui/desktop/results_model.h"
#include "corvane_gui/desktop/tooltip.h"
#include "corvane_gui/desktop/window_conduct.h"
#include "support/catalogue_generator.h"
#include "support/sample_site.h"
#include "support/test_kit.h"

namespace fs = std::filesystem;
using corvane::CorvaneApp;
namespace probe = corvane::probe;
using probe::finish;
using probe::wait_search_done;
using corvane::ResultsModel;

using Access = corvane::DesktopTestAccess;

namespace {

// The most frequent discoverer of the generated catalogue (as the demo's name list shows).
const char* const FREQUENT = "Spacewatch";

// Looks through the open top-level widgets by object name. A dialog that was closed but not yet
// destroyed is skipped by the visibility test, so null means "not on screen". The first visible
// match decides: if it is not a QDialog, the cast also gives null.
QDialog* find_window(const QString& name) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible()) return qobject_cast<QDialog*>(w);
    return nullptr;
}

// Closes the next modal box once it shows, remembering its text.
struct ModalAnswer {
    // Empty until a box has been answered, so tests can wait for it to fill or compare it directly
    // after a call that blocks on the box.
    QString text;
    // Ends with this object, and with it the callback below, which writes through the captured
    // this. A copy would share the timer while the text still went to the original, so use it as a
    // plain local that outlives the box.
    std::shared_ptr<QTimer> timer = std::make_shared<QTimer>();
    ModalAnswer() {
        // Polls every 20 ms. A modal box runs its own event loop, in which this timer still fires;
        // that lets a call blocked on the box return to the test without anyone clicking.
        timer->setInterval(20);
        QObject::connect(timer.get(), &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                text = box->text();
                // Stopped before the box is accepted, so one ModalAnswer answers exactly one box.
                // A second box would need a second object.
                timer->stop();
                box->accept();
            }
        });
        timer->start();
    }
};

// Reads the display text from top to bottom in the model's current row order, so the result
// reflects sorting and the formatting of the cell, not the stored record.
std::vector<std::string> column_values(const ResultsModel& model, int column) {
    std::vector<std::string> out;
    for (int r = 0; r < model.rowCount(); ++r)
        out.push_back(model.data(model.index(r, column), Qt::DisplayRole).toString().toStdString());
    return out;
}

// Builds a record with just the fields the sort rules test needs; the others keep their defaults.
// The raw line is made distinct through the line number, e.g. "raw 9".
corvane::CatalogueRecord hit(long long line, const std::string& number, const std::string& name) {
    corvane::CatalogueRecord r;
    r.line_no = line;
    r.minor_planet_number = number;
    r.minor_planet_name = name;
    r.line = "raw " + std::to_string(line);
    return r;
}

}  // namespace

// Qt Test calls initTestCase first, then the private slots in the order of their declaration, then
// cleanupTestCase. The slots share one site and one scratch directory, while each window normally
// gets a data directory of its own. A slot that stops the site has to start it again on the same
// port, because later slots fetch from it. A QVERIFY or QCOMPARE that fails returns from the slot
// at once, so the order of checks and restoring steps matters.
class DesktopWindowTest : public QObject {
    Q_OBJECT

    corvane::testsupport::ScratchDir scratch_{"desktop"};
    // Declared after scratch_, so it is destroyed before the directory it was given, even if
    // cleanupTestCase has not reset it.
    std::unique_ptr<corvane::testsupport::SampleSite> site_;
    // Number of the next data directory. It only grows, so no two calls that use it share settings
    // or a database: the first gets data0, the next data1.
    int data_dirs_ = 0;
    // URLs the windows asked to open, in order. It lives as long as the test object, so a slot
    // that counts entries clears it first.
    std::vector<QUrl> opened_;

    // A fresh data directory; the window built on it opens nothing outside the test.
    std::unique_ptr<CorvaneApp> make_window(bool refresh = true) {
        // The directory has to be set before the window is built, as the window reads its settings
        // from it. The two cache resets follow the switch, so that nothing kept in the process
        // from an earlier directory reaches the new window.
        const fs::path data = scratch_ / ("data" + std::to_string(data_dirs_++));
        fs::create_directories(data);
        corvane::set_data_dir(data);
        corvane::reset_station_caches();
        corvane::clear_derived_caches();
        return make_window_here(refresh);
    }
    // Builds a window on the data directory already in use. Tests write a settings file, or
    // destroy a window, and then call this to see what the next start makes of it. The opener's
    // lambda captures the test object, which outlives the windows.
    std::unique_ptr<CorvaneApp> make_window_here(bool refresh) {
        auto w = std::make_unique<CorvaneApp>();
        Access::set_url_opener(*w, [this](const QUrl& url) { opened_.push_back(url); });
        // Done right after construction, before the test returns to the event loop, so the
        // start-up check has had no chance to run.
        if (!refresh) w->cancel_startup_check();
        w->show();
        return w;
    }

private Q_SLOTS:
    void initTestCase() {
        corvane::testsupport::GeneratorOptions gen;
        // Large enough that the frequent discoverer has more than 100 hits, which several slots
        // require.
        gen.objects = 6000;
        corvane::DeploymentSettings s;
        s.station_list_name = "Beispiel-Stationsliste";
        site_ = corvane::testsupport::serve_generated_site(scratch_, gen, s);
        // Replaces the pause between download attempts by one that returns at once, so the slots
        // that stop the site do not spend their time waiting between retries.
        corvane::set_retry_sleep([](double) {});
    }
    void cleanupTestCase() {
        site_.reset();
    }

    // No search is started here. The term is set before events are processed, so the search that
    // follows the start-up refresh picks it up, and wait_search_done waits for that one.
    void startupRefreshAndFirstSearchFillTheTable() {
        auto w = make_window();
        w->set_term(FREQUENT);
        const QString status = wait_search_done(*w);
        const size_t hits = probe::results_model(*w)->size();
        QVERIFY(hits > 100);
        QCOMPARE(probe::results_model(*w)->rowCount(), int(hits));
        // The count in the status has to agree with the model: 250 rows would need a text
        // beginning "250 Treffer, ".
        QVERIFY(status.startsWith(QString::number(hits) + " Treffer, "));
        QVERIFY(status.endsWith("HTML: spacewatch_hits.html"));
        const fs::path html = corvane::output_paths_for_term(FREQUENT).html;
        QVERIFY(fs::exists(html));
        // Every row is a hit of the term in the discoverer field.
        for (const std::string& d : column_values(*probe::results_model(*w), 7)) QVERIFY(d.find(FREQUENT) != std::string::npos);
        // Charts and the evaluation table are filled and in front; buttons work again.
        QCOMPARE(probe::notebook(*w)->currentIndex(), 1);
        for (int i = 0; i < 4; ++i) QVERIFY(probe::chart_canvas(*w, i)->spec().has_value());
        QVERIFY(probe::evaluation_view(*w)->model()->rowCount() > 3);
        QVERIFY(probe::search_button(*w)->isEnabled());
        // The name list loads after the refresh, beside the search, and shows its progress in
        // the same bar: on a slow machine it may end after the search. Then the bar goes too.
        QTRY_VERIFY_WITH_TIMEOUT(!probe::progress_visible(*w), 30000);
        // The settings were saved with the term and the tab.
        corvane::json settings = corvane::load_app_settings();
        QCOMPARE(QString::fromStdString(settings.value("last_term", "")), QString(FREQUENT));
        QCOMPARE(QString::fromStdString(settings.value("last_tab", "")), QString("Auswertung"));

        // Open HTML report goes to the opener with the file.
        opened_.clear();
        // The first menu is the file menu. Captions are compared without their Alt-key mark, so
        // moving the mark does not break the lookup. The loop does not stop at a match; a second
        // entry with the same caption would open a second URL and fail the count below.
        for (QAction* a : w->menuBar()->actions()[0]->menu()->actions())
            if (corvane::without_mnemonic(a->text()) == "HTML-Bericht oeffnen") a->trigger();
        QCOMPARE(opened_.size(), size_t(1));
        QCOMPARE(opened_[0].toLocalFile().toStdString(), html.string());
        finish(w);
    }

    void sortClicksInBothDirections() {
        auto w = make_window();
        w->set_term(FREQUENT);
        QVERIFY(!wait_search_done(*w).isEmpty());
        probe::notebook(*w)->setCurrentIndex(0);
        QHeaderView* header = probe::results_view(*w)->horizontalHeader();
        auto click = [&](int column) {
            // A point 5 pixels inside the left edge of the section, at half height, in viewport
            // coordinates. The click goes to the viewport because that is the widget which
            // receives the header's mouse events.
            const QPoint at(header->sectionViewportPosition(column) + 5, header->height() / 2);
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
        };
        ResultsModel& model = *probe::results_model(*w);
        auto heading = [&](int c) { return model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(); };

        // A hidden indicator is reported as -2 to keep it apart from Qt's -1 for "no section". The
        // checks for -1 therefore demand an indicator that is switched on but marks no column.
        auto indicator = [&] {
            return std::make_pair(header->isSortIndicatorShown() ? header->sortIndicatorSection() : -2,
                                  header->sortIndicatorOrder());
        };
        auto lines_in_order = [&] {
            std::vector<long long> lines;
            for (auto* h : model.hits_in_order()) lines.push_back(h->line_no);
            return lines;
        };
        // Kept from before the first click; the last check compares it with the rows of a new
        // search.
        const std::vector<long long> page_order = lines_in_order();
        QCOMPARE(indicator().first, -1);
        click(0);  // line: ascending first, as numbers; Qt's indicator, no typed mark
        std::vector<long long> lines = lines_in_order();
        QVERIFY(std::is_sorted(lines.begin(), lines.end()));
        QCOMPARE(indicator(), std::make_pair(0, Qt::AscendingOrder));
        QCOMPARE(heading(0), QString("Zeile"));
        click(0);
        lines = lines_in_order();
        // Reading from the back must be ascending, so the list itself descends. Equal neighbours
        // are accepted in both directions.
        QVERIFY(std::is_sorted(lines.rbegin(), lines.rend()));
        QCOMPARE(indicator(), std::make_pair(0, Qt::DescendingOrder));

        click(2);  // another column starts again with ascending; the indicator moves
        QCOMPARE(indicator(), std::make_pair(2, Qt::AscendingOrder));
        QCOMPARE(heading(2), QString("Kleinplanetenname"));
        std::vector<std::string> names;
        // Names are folded before the comparison because the model sorts without regard to case; a
        // plain byte comparison would put "Zeta" before "alpha" and fail on a correct order.
        for (auto* h : model.hits_in_order()) names.push_back(corvane::casefold(h->minor_planet_name));
        QVERIFY(std::is_sorted(names.begin(), names.end()));
        // A new search shows its rows in page order, with no column marked.
        probe::search_button(*w)->click();
        QVERIFY(!wait_search_done(*w).isEmpty());
        QCOMPARE(indicator().first, -1);
        QCOMPARE(lines_in_order(), page_order);
        finish(w);
    }

    // The keyboard way to sort: the Menu key or Shift+F10 on the table, then the Alt
    // letters of "Sortieren nach" and the column, in both languages.
    void sortFromTheKeyboard() {
        auto w = make_window();
        w->set_term(FREQUENT);
        QVERIFY(!wait_search_done(*w).isEmpty());
        probe::notebook(*w)->setCurrentIndex(0);
        QTableView* view = probe::results_view(*w);
        ResultsModel& model = *probe::results_model(*w);
        // The key press is sent to the table, and the current cell gives the keyboard menu a row
        // and column to refer to.
        view->setFocus();
        view->setCurrentIndex(model.index(0, 0));
        // Reads the numbers from the records in shown order and converts them with the core's
        // sort_integer, so the check compares integers and not text, in which "10" would come
        // before "9".
        auto numbers = [&] {
            std::vector<long long> out;
            for (auto* h : model.hits_in_order()) out.push_back(corvane::sort_integer(h->minor_planet_number));
            return out;
        };
        {
            // Has to exist before the key press. The check right after keyClick already expects
            // the path to be used up, so the menus must open, be walked through and close inside
            // that call.
            probe::MenuKeys keys({"Sortieren nach", "Nummer"});
            QTest::keyClick(view, Qt::Key_Menu);
            QVERIFY2(keys.path.isEmpty(), qPrintable(keys.seen.join(" / ")));
            // Unique letters in the menu and in the list of columns.
            for (const QString& menu : keys.seen) {
                std::set<QChar> letters;
                // A seen menu is one string with its entries joined by '|'. For each entry the
                // character after '&' is taken in lower case; a missing mark or a letter already
                // in the set fails. "&Nummer" and "&Name" in one menu would both give 'n', and the
                // second insert would report a duplicate.
                for (const QString& entry : menu.split('|')) {
                    const int mark = entry.indexOf('&');
                    QVERIFY2(mark >= 0 && letters.insert(entry[mark + 1].toLower()).second, qPrintable(menu));
                }
            }
        }
        auto sorted = numbers();
        QVERIFY(std::is_sorted(sorted.begin(), sorted.end()));  // ascending first, as a click
        // The switch must leave the sort state alone. Choosing the same column again in the other
        // language has to turn it to descending, as a second click would; a reset would give
        // ascending again.
        Access::set_language(*w, "en");
        view->setFocus();
        {
            probe::MenuKeys keys({"Sort by", "Number"});
            QTest::keyClick(view, Qt::Key_F10, Qt::ShiftModifier);
            QVERIFY2(keys.path.isEmpty(), qPrintable(keys.seen.join(" / ")));
        }
        sorted = numbers();
        QVERIFY(std::is_sorted(sorted.rbegin(), sorted.rend()));
        // The evaluation table's menu too, in the window's language.
        probe::notebook(*w)->setCurrentIndex(1);
        QTableView* evaluation = probe::evaluation_view(*w);
        evaluation->setFocus();
        evaluation->setCurrentIndex(evaluation->model()->index(0, 0));
        {
            probe::MenuKeys keys({"Sort by", "Count/code"});
            QTest::keyClick(evaluation, Qt::Key_Menu);
            QVERIFY2(keys.path.isEmpty(), qPrintable(keys.seen.join(" / ")));
            QVERIFY(keys.seen.front().contains("&Copy"));
        }
        auto* rows = probe::evaluation_rows_model(*w);
        // Compares each row with the one above it, hence the start at 1. Column 2 holds text, so
        // the first number in each cell is what has to be ascending.
        for (int r = 1; r < rows->rowCount(); ++r)
            QVERIFY(corvane::first_number(rows->cell(r - 1, 2)) <= corvane::first_number(rows->cell(r, 2)));
        finish(w);
    }

    // The tab keys work from any field of the window, both ways, and wrap around.
    void tabKeysFromAnywhere() {
        auto w = make_window(false);
        // Without an active window there is no focus widget, and the key clicks below are sent to
        // whatever has the focus.
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        QTabWidget* tabs = probe::notebook(*w);
        tabs->setCurrentIndex(0);
        QLineEdit* entry = w->findChild<QLineEdit*>("term_entry");
        QVERIFY(entry);
        entry->setFocus();
        // Each step starts from the tab the previous one left. With five tabs, going back from 0
        // leads to 4 and going forward from 4 leads to 0. Backwards comes both as Backtab and as
        // Tab with Shift, since either key code can stand for Ctrl+Shift+Tab.
        const struct {
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
            int tab;
        } steps[] = {{Qt::Key_Tab, Qt::ControlModifier, 1},
                     {Qt::Key_PageDown, Qt::ControlModifier, 2},
                     {Qt::Key_PageUp, Qt::ControlModifier, 1},
                     {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, 0},
                     {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, 4},
                     {Qt::Key_PageDown, Qt::ControlModifier, 0},
                     {Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier, 4}};
        for (const auto& step : steps) {
            QTest::keyClick(QApplication::focusWidget(), step.key, step.modifiers);
            QCOMPARE(tabs->currentIndex(), step.tab);
        }
        // The shortcuts change the tab without moving the focus, so someone typing a term can go
        // on typing.
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(entry));
        finish(w);
    }

    // The sort rules on a small table: integers, empty values, case, stability.
    void sortRules() {
        ResultsModel model;
        // The line numbers 9 to 12 are in input order, so ties can be recognised: "" and "x1" are
        // both no integers, and "Alpha" and "alpha" are equal once folded.
        model.set_hits({hit(9, "9", "beta"), hit(10, "10", "Alpha"), hit(11, "", "alpha"), hit(12, "x1", "")});
        model.sort_by_column(1);
        // Values that are no integers share one key below all the numbers and keep their input
        // order, so "" stays before "x1"; then 9 comes before 10 as a number.
        QCOMPARE(column_values(model, 1), (std::vector<std::string>{"", "x1", "9", "10"}));
        model.sort_by_column(1);
        // Descending is not the ascending list reversed. The numbers turn round to 10, 9, but ""
        // and "x1" are equal and stay in the order shown before.
        QCOMPARE(column_values(model, 1), (std::vector<std::string>{"10", "9", "", "x1"}));
        // Case-folded, ascending first; equal keys keep the order shown before the click.
        model.sort_by_column(2);
        // Starts from the rows 10, 9, "", "x1", whose names are Alpha, beta, alpha and empty. The
        // empty name sorts first, and Alpha stays ahead of alpha because it was above it.
        QCOMPARE(column_values(model, 2), (std::vector<std::string>{"", "Alpha", "alpha", "beta"}));
        model.sort_by_column(2);
        QCOMPARE(column_values(model, 2), (std::vector<std::string>{"beta", "Alpha", "alpha", ""}));
    }

    void languageSwitchAndBack() {
        auto w = make_window(false);
        // Finds a menu and an entry by their visible captions and reports whether it found them,
        // so a wrong caption fails the test instead of passing silently. It returns right after
        // the trigger and does not go on over menus that a language switch has just changed.
        auto trigger = [&](const QString& menu_title, const QString& entry) {
            for (QAction* m : w->menuBar()->actions())
                if (corvane::without_mnemonic(m->text()) == menu_title)
                    for (QAction* a : m->menu()->actions())
                        if (corvane::without_mnemonic(a->text()) == entry) return a->trigger(), true;
            return false;
        };
        // Sorting first makes the heading checks stricter: the caption of the sorted column must
        // still be the bare word, in both languages.
        Access::sort_by_column(*w, 0);
        QVERIFY(trigger("Sprache", "Englisch"));
        QCOMPARE(w->windowTitle(), QString("Corvane Search"));
        QCOMPARE(probe::notebook(*w)->tabText(1), QString("Evaluation"));
        QCOMPARE(corvane::without_mnemonic(probe::search_button(*w)->text()), QString("Search"));
        QCOMPARE(probe::results_model(*w)->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QString("Line"));
        QStringList menus;
        for (QAction* m : w->menuBar()->actions()) menus << corvane::without_mnemonic(m->text());
        QCOMPARE(menus, (QStringList{"File", "Action", "Language", "Help"}));
        QVERIFY(trigger("Language", "German"));
        QCOMPARE(w->windowTitle(), QString("Corvane Suche"));
        menus.clear();
        for (QAction* m : w->menuBar()->actions()) menus << corvane::without_mnemonic(m->text());
        // "Action" is the same word in both languages, so the lookup of the data-status entry
        // below works with it although the window is German again.
        QCOMPARE(menus, (QStringList{"Datei", "Action", "Sprache", "Hilfe"}));
        QCOMPARE(probe::notebook(*w)->tabText(2), QString("Parser-Guete"));
        QCOMPARE(corvane::without_mnemonic(probe::search_button(*w)->text()), QString("Suchen"));
        QCOMPARE(probe::results_model(*w)->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QString("Zeile"));
        // The data-status entry opens its window.
        QVERIFY(trigger("Action", "Datenstand anzeigen"));
        QTRY_VERIFY(find_window("data_status_window") != nullptr);
        find_window("data_status_window")->close();
        finish(w);
    }

    void languageSwitchKeepsWhatTheEvaluationTableShows() {
        // After a search the table shows another evaluation; a switch words that one
        // again and leaves it (and its focused row) there, and redraws the search's charts.
        auto w = make_window();
        w->set_term(FREQUENT);
        wait_search_done(*w);
        corvane::CodeCandidateRow candidate;
        candidate.discoverer = "A. Muster";
        candidate.station = "Kleinfeld";
        candidate.discoverer_codes = "566";
        candidate.station_codes = "567";
        // Puts rows into the evaluation table that did not come from the search. Table and charts
        // now have different sources, and the switch has to translate each from its own.
        Access::populate_analysis_rows(*w, corvane::rows_from_code_candidates({candidate}), false);
        QTableView* view = probe::evaluation_view(*w);
        view->setCurrentIndex(view->model()->index(0, 1));
        // Only the wording changes between the steps; the place name and the code 567 come from
        // the data and must stay. Going to English and then back to German shows that the rows are
        // worded anew each time, not translated once.
        const struct {
            const char* language;
            const char* category;
            const char* detail;
            const char* chart;
        } steps[] = {{"en", "Station-code candidates", "Station: Kleinfeld; from the station: 567", "Hit type"},
                     {"de", "Stationscode-Kandidaten", "Station: Kleinfeld; aus Station: 567", "Trefferart"}};
        for (const auto& step : steps) {
            Access::set_language(*w, step.language);
            QCOMPARE(view->model()->index(0, 0).data().toString(), QString(step.category));
            QCOMPARE(view->model()->index(0, 3).data().toString(), QString(step.detail));
            QCOMPARE(view->currentIndex().row(), 0);
            // Checked before the next line dereferences the optional; a chart that the switch had
            // emptied would otherwise crash the test.
            QVERIFY(probe::chart_canvas(*w, 0)->spec());
            QCOMPARE(QString::fromStdString(probe::chart_canvas(*w, 0)->spec()->title), QString(step.chart));
        }
        finish(w);
    }

    void evaluationTableShowsTenRowsBesideReadableCharts() {
        // At the window's first size: ten whole rows of the evaluation table, and four
        // charts tall enough for a pie with its labels and a year axis.
        auto w = make_window(false);
        probe::notebook(*w)->setCurrentIndex(1);
        // Lets the layout of the tab just brought to the front settle; heights read before that
        // would not be the ones on screen.
        QApplication::processEvents();
        QTableView* view = probe::evaluation_view(*w);
        // Integer division drops a row that is cut off: 299 pixels at 30 per row count as 9. The
        // height of row 0 stands for all rows.
        const int rows = view->viewport()->height() / view->rowHeight(0);
        QVERIFY2(rows >= 10, qPrintable(QString::number(rows)));
        for (int i = 0; i < 4; ++i)
            QVERIFY2(probe::chart_canvas(*w, i)->height() >= corvane::ChartCanvas::SMALL_READABLE_HEIGHT,
                     qPrintable(QString::number(probe::chart_canvas(*w, i)->height())));
        finish(w);
    }

    void failingSiteShowsTheErrorDialogAndRetryRecovers() {
        // Remembered before the stop, because the site has to come back at the address the window
        // already uses.
        const int port = site_->port();
        site_->stop();
        auto w = make_window();
        w->set_term(FREQUENT);
        // The start-up refresh runs into the stopped site and ends in the dialog, without any
        // click from the test.
        QTRY_VERIFY_WITH_TIMEOUT(find_window("error_dialog") != nullptr, 60000);
        QDialog* dialog = find_window("error_dialog");
        QVERIFY(probe::status_text(*w).startsWith("Cache-Pruefung fehlgeschlagen: "));
        QVERIFY(probe::search_button(*w)->isEnabled());
        auto* retry = dialog->findChild<QPushButton*>("error_retry");
        QVERIFY(retry);
        QVERIFY(dialog->findChild<QPushButton*>("error_copy"));
        // The site is up again before the click, so Retry has something to reach. It must lead
        // through the refresh to a finished search with rows.
        site_->start(port);
        QSignalSpy spy(w.get(), &CorvaneApp::message_handled);
        retry->click();
        QVERIFY(!wait_search_done(*w).isEmpty());
        QVERIFY(probe::results_model(*w)->size() > 100);
        finish(w);
    }

    // A refresh that cannot reach the site keeps saying so after its follow-up search; the
    // next refresh that succeeds takes the note away.
    void failedRefreshStaysVisibleAfterTheFollowUpSearch() {
        auto w = make_window();
        w->set_term(FREQUENT);
        QVERIFY(!wait_search_done(*w).isEmpty());
        auto* refresh = w->findChild<QPushButton*>("refresh");
        QVERIFY(refresh);
        const int port = site_->port();
        site_->stop();
        // The button can still be off after the search is shown, and click() on a disabled button
        // does nothing. The slot would then wait for a search that was not started.
        QTRY_VERIFY(refresh->isEnabled());
        refresh->click();
        const QString failed = wait_search_done(*w);
        // Started again before the checks, since a failing check leaves the slot and later slots
        // would find no site.
        site_->start(port);
        QVERIFY2(failed.contains("Cache-Aktualisierung unvollstaendig"), qPrintable(failed));
        // The note about the refresh is added to the search's own status, which still begins with
        // the number of rows. The search ran on the data already there.
        QVERIFY2(failed.startsWith(QString::number(probe::results_model(*w)->size()) + " Treffer, "), qPrintable(failed));
        QTRY_VERIFY(refresh->isEnabled());
        refresh->click();
        const QString recovered = wait_search_done(*w);
        QVERIFY(!recovered.isEmpty());
        QVERIFY2(!recovered.contains("unvollstaendig"), qPrintable(recovered));
        finish(w);
    }

    void errorDialogWithoutRetryHasCopyAndClose() {
        auto w = make_window(false);
        // The empty last argument stands for "nothing to retry", and the dialog then leaves the
        // button out rather than showing it disabled.
        Access::show_error_dialog(*w, "Fehler: x", {});
        QDialog* dialog = find_window("error_dialog");
        QVERIFY(dialog);
        QVERIFY(!dialog->findChild<QPushButton*>("error_retry"));
        QVERIFY(dialog->findChild<QPushButton*>("error_copy"));
        QVERIFY(dialog->findChild<QPushButton*>("error_close"));
        QVERIFY(!dialog->isModal());
        finish(w);
    }

    void settingsDebounceKeepsUnknownKeys() {
        auto w = make_window(false);
        // Written while a window is open, which is then destroyed. The next window must read
        // "Alt", so the destroyed one must not have put its own term over the file.
        corvane::save_app_settings({{"custom", {1, 2}}, {"last_term", "Alt"}});
        w.reset();
        w = make_window_here(false);
        QCOMPARE(probe::term_entry(*w)->text(), QString("Alt"));
        probe::term_entry(*w)->clear();
        // No write per keystroke: the file changes only once typing has paused.
        QTest::keyClicks(probe::term_entry(*w), "Neuer Name");
        // Read directly after the last key, with no wait, so the delayed save has not run yet. The
        // next check then allows up to two seconds for it.
        QCOMPARE(QString::fromStdString(corvane::load_app_settings().value("last_term", "")), QString("Alt"));
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(corvane::load_app_settings().value("last_term", "")),
                                  QString("Neuer Name"), 2000);
        // The key means nothing to the window, yet a save has to carry it over; writing only the
        // known settings would lose it.
        QVERIFY(corvane::load_app_settings()["custom"] == corvane::json({1, 2}));
        // A blank term is stored as the default.
        probe::term_entry(*w)->setText("   ");
        // Three blanks count as no term at all. Only the stored value is checked; what the field
        // shows is left open.
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(corvane::load_app_settings().value("last_term", "")),
                                  QString("Vardek"), 2000);
        finish(w);
    }

    // Each row is a different way to be unreadable: valid JSON of the wrong type, JSON cut off
    // after a key, no content, bytes that are not UTF-8 inside a string, and a directory in place
    // of the file. The last row leaves its content unset because it is not used.
    void brokenSettingsGiveDefaultsAndASoundNextSave_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("array") << QByteArray("[1, 2]");
        QTest::newRow("invalid") << QByteArray("{\"last_term\": ");
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("not utf-8") << QByteArray("{\"last_term\": \"\xff\xfe\"}");
        QTest::newRow("directory") << QByteArray();
    }
    void brokenSettingsGiveDefaultsAndASoundNextSave() {
        QFETCH(QByteArray, content);
        // Does not use make_window, since the broken file has to be in place before the window is
        // built. The data directory is set first because the settings path is asked for
        // afterwards.
        const fs::path data = scratch_ / ("data" + std::to_string(data_dirs_++));
        corvane::set_data_dir(data);
        const fs::path file = corvane::app_settings_path();
        fs::create_directories(file.parent_path());
        // The child "x" makes it a directory with content, which can neither be read as a file nor
        // be replaced by one.
        if (QTest::currentDataTag() == QString("directory"))
            fs::create_directories(file / "x");
        else
            corvane::write_file_atomic(file, std::string_view(content.constData(), content.size()), false);
        auto w = make_window_here(false);
        QCOMPARE(probe::term_entry(*w)->text(), QString("Vardek"));
        QCOMPARE(probe::notebook(*w)->currentIndex(), 0);
        // A save cannot put a file where a filled directory stands, so that row only checks the
        // defaults. For the others, a save over the broken file has to produce one that loads.
        if (QTest::currentDataTag() != QString("directory")) {
            Access::save_current_settings(*w);
            QCOMPARE(QString::fromStdString(corvane::load_app_settings().value("last_term", "")),
                     QString("Vardek"));
        }
        finish(w);
    }

    void lastTabIsRestoredByItsGermanCaption() {
        auto w = make_window(false);
        corvane::save_app_settings({{"last_tab", "Auswertung"}});
        w.reset();
        w = make_window_here(false);
        QCOMPARE(probe::notebook(*w)->currentIndex(), 1);
        // The English caption is not recognised, and the window falls back to the first tab.
        // Captions are stored in German whatever the window's language.
        corvane::save_app_settings({{"last_tab", "Evaluation"}});
        w.reset();
        w = make_window_here(false);
        QCOMPARE(probe::notebook(*w)->currentIndex(), 0);
        finish(w);
    }

    void namePickerFilters() {
        auto w = make_window();
        // No term is set, so this waits for the search with the default term that follows the
        // start-up refresh.
        QVERIFY(!wait_search_done(*w).isEmpty());
        Access::open_name_picker(*w);
        QListWidget* list = probe::name_picker_list(*w);
        QVERIFY(list);
        // Loaded once the list no longer says it is loading.
        QTRY_VERIFY_WITH_TIMEOUT(list->count() != 1 || list->item(0)->text() != "Lade Namensliste ...", 60000);
        QVERIFY(list->count() > 1 && list->count() <= 1000);
        // Mixed case on purpose: the filter has to find "Spacewatch" all the same. The list is
        // checked without waiting, so it must follow each key at once.
        QTest::keyClicks(probe::name_filter_entry(*w), "sPACE");
        QVERIFY(list->count() >= 1);
        for (int i = 0; i < list->count(); ++i) QVERIFY(list->item(i)->text().contains("space", Qt::CaseInsensitive));
        QVERIFY(list->item(0)->text().startsWith("Spacewatch ("));
        probe::name_filter_entry(*w)->setText("zz-no-such-name");
        // No match gives one row with an explanation, not an empty list. That row can be selected
        // like a name, so applying has to recognise it.
        QCOMPARE(list->count(), 1);
        QCOMPARE(list->item(0)->text(), QString("Keine passenden Namen."));
        list->setCurrentRow(0);
        Access::apply_selected_name(*w);  // the no-entries line does nothing
        QVERIFY(probe::name_picker(*w));
        // Applying a name searches for it.
        probe::name_filter_entry(*w)->setText("spacewatch");
        list->setCurrentRow(0);
        Access::apply_selected_name(*w);
        QCOMPARE(probe::term_entry(*w)->text(), QString("Spacewatch"));
        QVERIFY(!wait_search_done(*w).isEmpty());
        QVERIFY(probe::results_model(*w)->size() > 100);
        finish(w);
    }

    void oddTermsAreSearchedAsText_data() {
        QTest::addColumn<QString>("term");
        // In an SQL LIKE pattern "%" matches any text, "_" any single character, and "\\" is a
        // common escape character. Taken as patterns the first two would find rows, so zero hits
        // show that they are searched literally.
        QTest::newRow("percent") << "%";
        QTest::newRow("underscore") << "_";
        QTest::newRow("backslash") << "\\";
        // A term of 10000 characters also has to end in an ordinary search with no hits, not in an
        // error.
        QTest::newRow("long") << QString(10000, 'a');
    }
    void oddTermsAreSearchedAsText() {
        QFETCH(QString, term);
        auto w = make_window();
        probe::term_entry(*w)->setText(term);
        const QString status = wait_search_done(*w);
        QVERIFY2(status.startsWith("0 Treffer"), qPrintable(status));
        QCOMPARE(probe::results_model(*w)->size(), size_t(0));
        finish(w);
    }

    void hitInspectorAndLinks() {
        auto w = make_window();
        w->set_term(FREQUENT);
        QVERIFY(!wait_search_done(*w).isEmpty());
        probe::notebook(*w)->setCurrentIndex(0);
        // Hits shown but none selected: the box asks for a row instead of saying there are none.
        QVERIFY(!probe::selected_hit(*w));
        {
            // Confined to this block, so its timer is gone before the later steps open windows of
            // their own.
            ModalAnswer answer;
            QAction* inspect = w->findChild<QAction*>("inspect_selected");
            QVERIFY(inspect);
            inspect->trigger();
            QTRY_VERIFY(!answer.text.isEmpty());
            QVERIFY2(answer.text.startsWith("Kein Treffer markiert"), qPrintable(answer.text));
            QVERIFY(!find_window("hit_inspector"));
        }
        QTableView* view = probe::results_view(*w);
        view->setCurrentIndex(probe::results_model(*w)->index(0, 0));
        // Points to a record held for the results table. It is used again further down, so no new
        // search may replace the rows before that.
        const corvane::CatalogueRecord* first = probe::selected_hit(*w);
        QVERIFY(first);
        QCOMPARE(probe::status_text(*w), QString::fromStdString("Zeile: " + first->url));
        opened_.clear();
        Access::open_selected_url(*w, 0);  // line: the list page
        Access::open_selected_url(*w, 1);  // number: the object page
        QCOMPARE(opened_.size(), size_t(2));
        QCOMPARE(opened_[0].toString().toStdString(), first->url);
        QVERIFY(opened_[1].toString().contains("show_object?object_id="));
        // Asks for a column without a link. The count of opened URLs was checked before this call;
        // here the sign of success is the inspector on screen.
        Access::open_selected_url(*w, 4);  // date: no link, the inspector
        QDialog* inspector = find_window("hit_inspector");
        QVERIFY(inspector);
        QVERIFY(inspector->findChild<QWidget*>("inspector_text"));
        finish(w);
    }

    void hoverHighlightsTheRowAndShowsTheCellText() {
        auto w = make_window();
        w->set_term(FREQUENT);
        QVERIFY(!wait_search_done(*w).isEmpty());
        probe::notebook(*w)->setCurrentIndex(0);
        QTableView* view = probe::results_view(*w);
        // Gives the tab just shown time to be laid out, as the cell rectangle taken next has to
        // match what is on screen.
        QTest::qWait(50);
        const QRect cell = view->visualRect(probe::results_model(*w)->index(1, 0));
        QTest::mouseMove(view->viewport(), cell.center());
        // Row 1 is used so that row 0 can serve as the row without highlight. The mouse is over
        // column 0 while the colour is read in column 3, which shows that the whole row is marked.
        QTRY_COMPARE(probe::results_model(*w)->hover_row(), 1);
        QCOMPARE(probe::results_model(*w)->data(probe::results_model(*w)->index(1, 3), Qt::BackgroundRole).value<QColor>(),
                 QColor("#e7f2fb"));
        QVERIFY(!probe::results_model(*w)->data(probe::results_model(*w)->index(0, 3), Qt::BackgroundRole).isValid());
        const auto* h = probe::results_model(*w)->hit(1);
        // The expected text is built with the same function from the same record, so the test
        // follows changes of wording and checks that the right row, column and language were used.
        QCOMPARE(probe::tooltip(*w)->shown_text(),
                 QString::fromStdString(corvane::tooltip_for_hit_column(*h, "line", "de")));
        // Enter opens the inspector over the table: the hover text does not stay on top.
        view->setCurrentIndex(probe::results_model(*w)->index(1, 0));
        QTest::keyClick(view, Qt::Key_Return);
        QTRY_VERIFY(find_window("hit_inspector") != nullptr);
        QCOMPARE(probe::tooltip(*w)->shown_text(), QString());
        find_window("hit_inspector")->close();
        finish(w);
    }

    void progressLineWithRemainingTime() {
        auto w = make_window(false);
        using corvane::ProgressStep;
        // A step of unknown size: the bar is busy, not an empty box.
        Access::update_progress(*w, ProgressStep::stations_load, 0, 0, "Stationen");
        auto* bar = probe::named<QProgressBar>(*w, "progress");
        QVERIFY(probe::progress_visible(*w));
        QCOMPARE(bar->maximum(), 0);
        // With nothing done yet there is no pace to work from, so the text has the count but no
        // remaining time.
        Access::update_progress(*w, ProgressStep::download, 0, 80, "Lade");
        QCOMPARE(probe::status_text(*w), QString("Lade (0/80)"));
        QVERIFY(probe::progress_visible(*w));
        QVERIFY(bar->maximum() > 0);
        // Lets measurable time pass between the two reports. 12 of 80 in about 0.12 seconds leaves
        // 68, or roughly 0.7 seconds at that pace. The checked beginning "00:0" accepts anything
        // below ten seconds, which leaves room for a slow machine.
        QTest::qWait(120);
        Access::update_progress(*w, ProgressStep::download, 12, 80, "Lade");
        QVERIFY2(probe::status_text(*w).startsWith("Lade (12/80) - Restzeit: 00:0"), qPrintable(probe::status_text(*w)));
        Access::update_progress(*w, ProgressStep::download, 80, 80, "Lade");
        QCOMPARE(probe::status_text(*w), QString("Lade (80/80)"));
        Access::update_progress(*w, ProgressStep::stations_load, 0, 0, "Stationen");
        QCOMPARE(probe::status_text(*w), QString("Stationen"));
        QCOMPARE(bar->maximum(), 0);
        // This step belongs to background work and goes to the separate label with its own prefix,
        // leaving the main status line alone.
        Access::update_progress(*w, ProgressStep::global_statistic, 1, 5, "Zaehle");
        QCOMPARE(probe::background_status_text(*w), QString("Hintergrund: Zaehle"));
        Access::set_language(*w, "en");
        Access::update_progress(*w, ProgressStep::check, 1, 4, "M");
        QTest::qWait(120);
        Access::update_progress(*w, ProgressStep::check, 2, 4, "M");
        QVERIFY2(probe::status_text(*w).startsWith("M (2/4) - ETA: 00:0"), qPrintable(probe::status_text(*w)));
        finish(w);
    }

    // A search started while another runs supersedes it: whichever ends last, the window
    // shows only the newer one's rows, status and report name, and stays busy until the
    // newer one is done.
    void newerSearchSupersedesARunningOne() {
        struct Case {
            const char* name;
            bool second_by_enter;  // Enter in the term field, or the filter row's Enter
            bool hold_result;      // the older one has its result made (or is held before it starts)
        };
        const Case cases[] = {{"enter in the term field, older result made", true, true},
                              {"enter in the filter row, older one not started", false, false}};
        for (const Case& c : cases) {
            auto w = make_window();
            w->set_term(FREQUENT);
            QVERIFY(!wait_search_done(*w).isEmpty());
            // The first search started from now on is held (before its work, or with its
            // result made), past its stop request, until released; the second runs freely.
            struct Hold {
                std::atomic<int> searches{0};
                std::atomic<bool> release{false};
            };
            auto hold = std::make_shared<Hold>();
            const bool at_result = c.hold_result;
            // Set after the first search has finished, so that one is not counted.
            Access::set_job_hook(*w, [hold, at_result](corvane::JobKind kind, bool finished) {
                // The counter is raised only for a search at the chosen stage, because the earlier
                // conditions end the test first. The older search sees 0 and is held; the newer
                // one sees 1 and passes.
                if (kind != corvane::JobKind::search || finished != at_result || hold->searches++ > 0) return;
                while (!hold->release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            });
            QStringList shown;
            // Collects the status at the moment each result or error is handled. One entry per
            // pass is right; a second would mean that the older search reached the window too.
            auto connection = QObject::connect(w.get(), &CorvaneApp::message_handled, [&](const QString& kind) {
                if (kind == "search_done" || kind == "error") shown << probe::status_text(*w);
            });
            w->set_term("Wolf");
            w->run_search("discoverer");
            // Waits until the older search really is held. Starting the newer one earlier could
            // let that one be caught by the hook.
            QTRY_COMPARE(hold->searches.load(), 1);
            QVERIFY(probe::busy(*w));
            w->set_term("Reinmuth");
            if (c.second_by_enter) {
                QTest::keyClick(probe::term_entry(*w), Qt::Key_Return);
            } else {
                auto* toggle = probe::named<QPushButton>(*w, "filter_toggle");
                toggle->setChecked(true);
                QTest::keyClick(probe::named<QLineEdit>(*w, "filter_station"), Qt::Key_Return);
            }
            // The newer search has to finish and show its result while the older one is still
            // held, so it must not wait for it.
            QTRY_VERIFY_WITH_TIMEOUT(shown.size() == 1, 60000);
            const QString status = shown.front();
            QVERIFY2(status.contains("HTML: reinmuth_hits.html"), qPrintable(c.name + (": " + status)));
            const size_t rows = probe::results_model(*w)->size();
            QVERIFY(rows > 0);
            for (const std::string& d : column_values(*probe::results_model(*w), 7))
                QVERIFY2(d.find("Reinmuth") != std::string::npos, d.c_str());
            QVERIFY(!probe::busy(*w));
            QVERIFY(!probe::progress_visible(*w));
            // The older search now ends (its result made or its stop seen): nothing of it shows.
            hold->release = true;
            QTRY_VERIFY_WITH_TIMEOUT(!Access::jobs_running(*w), 60000);
            // Handles whatever the older search left in the queue as it ended. Only then does an
            // unchanged count of shown results prove that it was dropped.
            Access::process_worker_queue(*w);
            QObject::disconnect(connection);
            QCOMPARE(shown.size(), 1);
            QCOMPARE(probe::status_text(*w), status);
            QCOMPARE(probe::results_model(*w)->size(), rows);
            opened_.clear();
            // The report path must belong to the newer search as well; opening it shows which file
            // the window remembers.
            Access::open_html_report(*w);
            QCOMPARE(opened_.size(), size_t(1));
            QVERIFY(opened_[0].toLocalFile().endsWith("reinmuth_hits.html"));
            finish(w);
        }
    }

    // A refresh asked for while one runs is refused with a status text, not queued; while
    // it runs the data actions are off and a search is not.
    void refreshDuringARefreshIsRefused() {
        auto w = make_window(false);
        auto release = std::make_shared<std::atomic<bool>>(false);
        // Holds the refresh at its start until released, so the checks below meet it running for
        // certain and do not depend on its speed.
        Access::set_job_hook(*w, [release](corvane::JobKind kind, bool finished) {
            if (kind != corvane::JobKind::refresh || finished) return;
            while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        });
        QStringList kinds;
        auto connection =
            QObject::connect(w.get(), &CorvaneApp::message_handled, [&](const QString& kind) { kinds << kind; });
        Access::start_update_check(*w, true);
        // The window counts as busy as soon as the call returns, before the worker has done
        // anything, so a second request cannot slip in between.
        QVERIFY(probe::busy(*w));
        auto* refresh_action = w->findChild<QAction*>("refresh");
        QVERIFY(refresh_action && !refresh_action->isEnabled());
        QVERIFY(!w->findChild<QAction*>("parser_quality")->isEnabled());
        QVERIFY(w->findChild<QAction*>("search_minor")->isEnabled());
        QVERIFY(probe::search_button(*w)->isEnabled());
        struct Case {
            const char* language;
            const char* refused;
        };
        const Case cases[] = {
            {"de", "Die Aktualisierung laeuft bereits; bitte warten, bis sie beendet ist."},
            {"en", "The refresh is already running; please wait until it has finished."},
        };
        // Asks again in each language while the first refresh is held. The answer has to be in the
        // status line as soon as the call returns.
        for (const Case& c : cases) {
            Access::set_language(*w, c.language);
            Access::start_update_check(*w, true);
            QCOMPARE(probe::status_text(*w), QString(c.refused));
        }
        *release = true;
        QTRY_VERIFY_WITH_TIMEOUT(kinds.contains("search_done"), 120000);
        QTRY_VERIFY_WITH_TIMEOUT(!Access::jobs_running(*w), 60000);
        Access::process_worker_queue(*w);
        QObject::disconnect(connection);
        // Three refreshes were asked for and one was carried out. A queued request would have
        // shown up as a second "cache_done" once the first had ended.
        QCOMPARE(kinds.count("cache_done"), 1);
        QVERIFY(!probe::busy(*w));
        QVERIFY(w->findChild<QAction*>("refresh")->isEnabled());
        finish(w);
    }

    // The language switch keeps the tab the user is on, and the settings keep it under
    // its German caption, which the next start finds.
    void languageSwitchKeepsTheTab() {
        auto w = make_window();
        w->set_term(FREQUENT);
        QVERIFY(!wait_search_done(*w).isEmpty());
        struct Case {
            int tab;
            const char* language;
            const char* saved;
        };
        // The pairs mix tabs and languages; the stored caption is the German one in each, also
        // after a switch to English. The file is read right after the switch, so the switch has to
        // save without the delay used for typing.
        const Case cases[] = {{0, "en", "Treffer"}, {0, "de", "Treffer"}, {2, "en", "Parser-Guete"}, {3, "de", "Override-Protokoll"}};
        for (const Case& c : cases) {
            probe::notebook(*w)->setCurrentIndex(c.tab);
            Access::set_language(*w, c.language);
            QCOMPARE(probe::notebook(*w)->currentIndex(), c.tab);
            QCOMPARE(QString::fromStdString(corvane::load_app_settings().value("last_tab", "")), QString(c.saved));
        }
        // Ends the first window in English on tab 2. The next start has to find the tab, which
        // works only if the German caption was stored and not the one on screen.
        Access::set_language(*w, "en");
        probe::notebook(*w)->setCurrentIndex(2);
        w.reset();
        w = make_window_here(false);
        QCOMPARE(probe::notebook(*w)->currentIndex(), 2);
        finish(w);
    }

    // A search started while a forced refresh rebuilds the database waits for it; the
    // refresh's own search then supersedes it, and the one shown gives the same hits.
    void searchDuringAForcedRefreshWaitsForIt() {
        auto w = make_window();
        w->set_term(FREQUENT);
        QVERIFY(!wait_search_done(*w).isEmpty());
        // The number of hits before the rebuild. The rebuilt database comes from the same site, so
        // the search afterwards has to give the same number.
        const size_t before = probe::results_model(*w)->size();
        // Every "search_done" shown is counted as it is handled.
        QStringList statuses;
        auto connection = QObject::connect(w.get(), &CorvaneApp::message_handled, [&](const QString& kind) {
            if (kind == "search_done") statuses << probe::status_text(*w);
            if (kind == "error") qWarning("error: %s", qPrintable(probe::status_text(*w).left(300)));
        });
        fs::remove(corvane::paths().search_db_path);  // the refresh has to rebuild it
        Access::start_update_check(*w, true);
        // Started at once behind the refresh, when the database file is gone. If it did not wait,
        // it would fail or find nothing.
        w->run_search("discoverer");
        QTRY_VERIFY_WITH_TIMEOUT(!statuses.isEmpty(), 120000);
        QTRY_VERIFY_WITH_TIMEOUT(!Access::jobs_running(*w), 60000);
        Access::process_worker_queue(*w);
        QObject::disconnect(connection);
        // Two searches were asked for, this one and the refresh's own, yet a single result is
        // shown because the later one supersedes the other.
        QCOMPARE(statuses.size(), 1);
        for (const QString& status : statuses)
            QVERIFY2(status.startsWith(QString::number(before) + " Treffer"), qPrintable(status));
        QCOMPARE(probe::results_model(*w)->size(), before);
        finish(w);
    }

    // The database is published without the analysis indexes; the window makes them in
    // the background after the first search, shown beside the status line, not in it.
    void analysisIndexesFollowTheFirstSearchInTheBackground() {
        auto w = make_window();
        w->set_term(FREQUENT);
        QStringList statuses, background;
        bool done = false;
        // Connected before the first wait, because progress and the final message may arrive while
        // the slot is still waiting for the search.
        auto connection = QObject::connect(w.get(), &CorvaneApp::message_handled, [&](const QString& kind) {
            if (kind == "progress") {
                statuses << probe::status_text(*w);
                background << probe::background_status_text(*w);
            }
            if (kind == "analysis_indexes_done") done = true;
        });
        QVERIFY(!wait_search_done(*w).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(done, 60000);
        QObject::disconnect(connection);
        // The open bracket at the end belongs to the expected text: the background label has to
        // show a count, not just the caption.
        QVERIFY2(background.filter("Hintergrund: Analyse-Indizes werden angelegt ... (").size() > 0,
                 qPrintable(background.join(" | ")));
        for (const QString& status : statuses)
            QVERIFY2(!status.contains("Analyse-Indizes") && !status.contains("Warte auf"), qPrintable(status));
        {
            // Asks the database itself whether the indexes exist, not only the messages. The block
            // closes the reader before the window is shut down.
            corvane::sql::Database db = corvane::records::open_reader();
            QVERIFY(corvane::records::analysis_indexes_present(db.handle()));
        }
        QVERIFY(probe::background_status_text(*w).isEmpty());
        finish(w);
    }

    // The libraries report their progress in German; the status line shows it in the
    // window's language, for the refresh as for the other jobs (here the parser quality).
    void backgroundProgressFollowsTheLanguage() {
        struct Case {
            const char* language;
            // One matching status is enough for each entry, as the statuses pass by in large
            // numbers; the foreign words below are checked against all of them.
            QStringList expected;  // each begins one of the progress statuses
            QStringList foreign;   // in none of them
        };
        const Case cases[] = {
            {"en",
             {"Checking the MPC start page ...", "Parser quality "},
             {"Pruefe", "Lade ", "Baue ", "Exportiere ", "Stationscode-Liste", "Parser-Guete", "Seiten"}},
            {"de",
             {"Pruefe MPC-Startseite ...", "Parser-Guete "},
             {"Checking", "Loading", "Building", "Exporting", "Station-code list", "Parser quality", "pages"}},
        };
        for (const Case& c : cases) {
            // A new window on an empty data directory, so that in both languages the refresh has
            // to go through its steps again and report them.
            auto w = make_window(false);
            Access::set_language(*w, c.language);
            QStringList statuses, kinds;
            auto connection = QObject::connect(w.get(), &CorvaneApp::message_handled, [&](const QString& kind) {
                kinds << kind;
                if (kind == "progress") statuses << probe::status_text(*w);
            });
            Access::start_update_check(*w, true);
            QTRY_VERIFY_WITH_TIMEOUT(kinds.contains("search_done"), 120000);
            Access::open_parser_quality(*w);
            QTRY_VERIFY_WITH_TIMEOUT(kinds.contains("quality_done"), 60000);
            QObject::disconnect(connection);
            for (const QString& expected : c.expected)
                QVERIFY2(std::any_of(statuses.begin(), statuses.end(),
                                     [&](const QString& status) { return status.startsWith(expected); }),
                         qPrintable(c.language + (": " + expected) + " in " + statuses.join(" | ")));
            for (const QString& status : statuses)
                for (const QString& word : c.foreign) QVERIFY2(!status.contains(word), qPrintable(status));
            finish(w);
        }
    }

    void closingWhileTheRefreshRunsEndsWithoutWaitingForIt() {
        auto w = make_window();
        // Closing has to hit a running job, so the slot first waits until one exists.
        QTRY_VERIFY_WITH_TIMEOUT(Access::jobs_running(*w), 5000);
        w->close();
        // Gives the jobs up to five seconds to stop after the close. The window is destroyed
        // afterwards by the slot itself, which is why finish is not used here.
        w->stop_jobs(5000);
        w.reset();  // joins what is left; the test fails by a crash or a hang
    }

    void openingReportOrChartsBeforeAnySearchSaysSo() {
        auto w = make_window(false);
        {
            // Limited to this block so that its timer is gone before the second object exists; two
            // timers would compete for the next box.
            ModalAnswer answer;
            Access::open_html_report(*w);
            // Compared without waiting, so the call above must return only after its box was shown
            // and answered.
            QCOMPARE(answer.text, QString("Noch kein HTML-Bericht vorhanden."));
        }
        Access::set_language(*w, "en");
        ModalAnswer answer;
        Access::open_current_chart_windows(*w);
        QCOMPARE(answer.text, QString("Not calculated yet."));
        finish(w);
    }
};

int main(int argc, char** argv) {
    // Set before QApplication is constructed, since Qt chooses its platform plugin there. The
    // tests then run on machines without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Created after the application and destroyed before it, as widgets need a living
    // QApplication. The value returned by qExec is not zero if a check failed, and it becomes the
    // exit code.
    DesktopWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "desktop_window_test.moc"
