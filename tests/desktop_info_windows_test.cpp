// The help, about and data-status windows opened from the real menus on the offscreen
// platform: texts in both languages, a further window at every call, the modal about
// box answered from a timer, and the data-status lines of the snapshot.
#include <QAction>
#include <QHeaderView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <memory>

#include "corvane_core/app_info.h"
#include "corvane_core/change_history.h"
#include "corvane_core/paths.h"
#include "corvane_core/settings.h"
#include "corvane_gui/desktop/corvane_app.h"
#include "corvane_gui/desktop/desktop_test_access.h"
#include "corvane_gui/desktop/data_status_window.h"
#include "corvane_gui/desktop/window_conduct.h"
#include "support/desktop_probe.h"
#include "support/desktop_waits.h"
#include "support/test_kit.h"

namespace fs = std::filesystem;
using corvane::CorvaneApp;
namespace probe = corvane::probe;

using Access = corvane::DesktopTestAccess;

namespace {

// Goes over the top-level widgets of the whole application, so a window that an earlier test left
// open under the same name would be counted too; that is why the tests close what they open. A
// closed window may still exist for a while, and isVisible() leaves it out. The order is whatever
// topLevelWidgets() gives, so a caller must not take the last entry for the newest window.
QList<QDialog*> visible_windows(const QString& name) {
    QList<QDialog*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible())
            if (auto* d = qobject_cast<QDialog*>(w)) out << d;
    return out;
}

// Finds the entry by the texts the menus show at the moment, so after a language switch the titles
// must be given in the new language. True says that the entry was found, not that its window is
// already open: the slots run inside a->trigger(), and an entry that opens a modal box returns
// from here only after the box is closed.
bool trigger(CorvaneApp& w, const QString& menu_title, const QString& entry) {
    for (QAction* m : w.menuBar()->actions())
        if (corvane::without_mnemonic(m->text()) == menu_title)
            for (QAction* a : m->menu()->actions())
                if (corvane::without_mnemonic(a->text()) == entry) return a->trigger(), true;
    return false;
}

// The first plain-text area at any depth below the window; a window without one gives an empty
// string, so a text comparison fails instead of crashing. The window itself must not be null. It
// need not be shown, which the data-status test uses.
QString text_of(QDialog* window) {
    auto* area = window->findChild<QPlainTextEdit*>();
    return area ? area->toPlainText() : QString();
}

// Saves a picture of the window when CORVANE_SHOT_DIR names a folder (to look at it).
void shot(QWidget* window, const char* name) {
    // Unset and empty give the same empty value, so an ordinary run writes no pictures. The result
    // of save() is not looked at: a folder that doesn't exist costs the picture, not the test.
    const QByteArray dir = qgetenv("CORVANE_SHOT_DIR");
    if (!dir.isEmpty()) window->grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
}

}  // namespace

// Qt Test runs the slots in the order they stand here, and they share one data folder and one
// deployment. The changes test depends on this: it first expects that no change set is stored, so
// a test that stores one must come after it.
class DesktopInfoWindowsTest : public QObject {
    Q_OBJECT

    corvane::testsupport::ScratchDir scratch_{"info"};
    // Collects the addresses that the main windows would have opened. It lives as long as the test
    // object and is not emptied between tests, so a test that counts its entries has to clear it
    // first.
    std::vector<QUrl> opened_;

    // The opener is replaced so that a clicked link ends up in opened_ and not in a browser, and
    // the startup check is cancelled before the window is shown. The caller owns the window, which
    // goes at the end of the test.
    std::unique_ptr<CorvaneApp> make_window() {
        auto w = std::make_unique<CorvaneApp>();
        Access::set_url_opener(*w, [this](const QUrl& url) { opened_.push_back(url); });
        w->cancel_startup_check();
        w->show();
        return w;
    }

    // Opens the about box from the menu; the timer reads it, clicks the link and OK.
    // After 200 ticks without the box it closes whatever modal window is up.
    struct AboutSeen {
        // The other values mean something only when seen is true; if the box never came up they
        // keep their false defaults. The checks therefore ask for seen first, above all before
        // expecting icon to be false.
        bool seen = false, modal = false, fixed = false, icon = false;
        QStringList labels;
    };
    // The modal box holds trigger() in its own event loop, so the code that reads and closes the
    // box must be running beforehand, as a timer. Its ticks arrive inside that loop and fill the
    // local variables by reference; the timer is local as well, so no tick can come after they are
    // gone. When trigger() returns, the result is complete.
    AboutSeen open_about(CorvaneApp& w, const QString& menu, const QString& entry) {
        AboutSeen seen;
        QTimer timer;
        int ticks = 0;
        // With 20 ms between ticks, the limit of 200 means the fallback acts on tick 201, after
        // about four seconds.
        timer.setInterval(20);
        connect(&timer, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal && modal->objectName() == "about_window") {
                // Stopped before the box is read, so that no further tick can read it or press its
                // buttons a second time while this one is at work.
                timer.stop();
                seen.seen = true;
                seen.modal = modal->windowModality() == Qt::ApplicationModal && modal->parentWidget() == &w;
                // A window whose least and greatest size are equal cannot be resized by the user.
                seen.fixed = modal->minimumSize() == modal->maximumSize();
                auto* icon = modal->findChild<QLabel*>("about_icon");
                // False both when the label is missing and when it is there without a picture, as
                // an empty pixmap has width 0.
                seen.icon = icon && icon->pixmap().width() == 256;
                // Labels without text, such as one that only holds a picture, are left out. The
                // tests look for whole entries in this list, so a label must match to the last
                // character.
                for (QLabel* l : modal->findChildren<QLabel*>())
                    if (!l->text().isEmpty()) seen.labels << l->text();
                shot(modal, seen.icon ? "about" : "about_no_icon");
                // The signal is emitted directly, so the test needn't know where in the label the
                // link is drawn. What is connected to it runs at once and should reach the opener
                // set in make_window().
                if (auto* link = modal->findChild<QLabel*>("about_website"))
                    Q_EMIT link->linkActivated(QString::fromStdString(corvane::deployment().website));
                // Closing the box ends its event loop, and only then does trigger() in
                // open_about() return.
                QTest::mouseClick(modal->findChild<QPushButton*>("about_ok"), Qt::LeftButton);
            } else if (++ticks > 200) {
                // Without this way out, a box of another name would keep trigger() waiting and the
                // test run would hang. Here seen stays false, and the test fails at its first
                // check.
                timer.stop();
                if (modal) modal->close();
            }
        });
        timer.start();
        // When the menu has no such entry no box comes up, and the untouched result with seen
        // false goes back to the caller.
        if (!trigger(w, menu, entry)) timer.stop();
        return seen;
    }

private Q_SLOTS:
    void initTestCase() {
        // The settings and caches of these tests go into the scratch folder, so a run neither
        // reads nor changes the data of an installed program. It has to be set before the first
        // main window is made.
        fs::create_directories(scratch_ / "data");
        corvane::set_data_dir(scratch_ / "data");
        // The about box takes its icon from below this folder; the about test points it elsewhere
        // for a moment and then sets it back.
        corvane::set_base_dir(CORVANE_SOURCE_DIR);
        corvane::DeploymentSettings s;
        s.catalogue_url = "http://127.0.0.1:9";
        s.station_list_url = "http://stations.example:8080";
        s.website = "https://help-test.example/corvane";
        s.contact = "maker@help-test.example";
        s.copyright = "(c) 2026 Test Maker";
        corvane::set_deployment(corvane::finalize_settings(s));
    }

    // The German window stays open over the language switch on purpose: it is needed to show both
    // that a second call adds a window and that an open window takes on the new language.
    void helpWindowInBothLanguagesOneMoreAtEveryCall() {
        auto w = make_window();
        QVERIFY(trigger(*w, "Hilfe", "Hilfe"));
        QCOMPARE(visible_windows("help_window").size(), 1);
        QDialog* german = visible_windows("help_window").front();
        QCOMPARE(german->windowTitle(), QString("Hilfe"));
        QCOMPARE(german->size(), QSize(820, 640));
        QVERIFY(!german->isModal());
        const QString de = text_of(german);
        QVERIFY(de.startsWith("Corvane Suche, (c) 2026 Test Maker\nhttps://help-test.example/corvane\n\n"));
        // Header and eight paragraphs, each apart by one empty line.
        QCOMPARE(de.trimmed().split("\n\n").size(), 9);
        QVERIFY(de.contains("\"NumberedMPs*.html\""));
        QVERIFY(de.contains("stations.example:8080"));
        QVERIFY(de.contains("\"Andere\""));
        QVERIFY(de.contains("moege sich melden"));
        // A brace left in the text would be a placeholder that got no value.
        QVERIFY(!de.contains("{"));
        shot(german, "help_de");

        // The switch renames the menus as well, which is why the next call has to ask for "Help".
        QVERIFY(trigger(*w, "Sprache", "Englisch"));
        QVERIFY(trigger(*w, "Help", "Help"));
        const QList<QDialog*> both = visible_windows("help_window");
        QCOMPARE(both.size(), 2);
        // The list has no fixed order, so the new window is the one that is not the German one.
        QDialog* english = both.front() == german ? both.back() : both.front();
        QCOMPARE(english->windowTitle(), QString("Help"));
        const QString en = text_of(english);
        QVERIFY(en.startsWith("Corvane Search, (c) 2026 Test Maker\nhttps://help-test.example/corvane\n\n"));
        QCOMPARE(en.trimmed().split("\n\n").size(), 9);
        QVERIFY(en.contains("\"Other\""));
        QVERIFY(en.contains("easier to read"));
        // The two texts differ in more than language: the German one asks readers to get in touch,
        // the English one must not. The paragraph count is nine in both all the same.
        QVERIFY(!en.contains("get in touch"));
        // The window opened before the switch follows it.
        QCOMPARE(german->windowTitle(), QString("Help"));
        QCOMPARE(text_of(german), en);
        // These have to go before other tests count windows, since visible_windows() looks at the
        // whole application.
        for (QDialog* d : both) d->close();
    }

    void aboutWindowIsModalWithTheDeploymentValues() {
        // The menu titles below are German although the test before ended in English, so this also
        // relies on a new main window starting in German.
        auto w = make_window();
        opened_.clear();
        AboutSeen seen = open_about(*w, "Hilfe", "Info");
        QVERIFY(seen.seen);
        QVERIFY(seen.modal);
        QVERIFY(seen.fixed);
        QVERIFY(seen.icon);
        QVERIFY(seen.labels.contains("Corvane Suche"));
        QVERIFY(seen.labels.contains(QString("Version: ") + corvane::APP_VERSION));
        QVERIFY(seen.labels.contains("Autor/Kontakt: maker@help-test.example"));
        // One click on the link must open one address; two entries would mean the link is handled
        // twice. The expected value is written as size_t because QCOMPARE wants the same type on
        // both sides.
        QCOMPARE(opened_.size(), size_t(1));
        QCOMPARE(opened_.front(), QUrl("https://help-test.example/corvane"));
        QVERIFY(QApplication::activeModalWidget() == nullptr);

        // In English, and without the icon file the icon is left out.
        QVERIFY(trigger(*w, "Sprache", "Englisch"));
        // The folder doesn't exist, so no icon can be found in it. The base folder is set back
        // right after the box is closed and before the checks, because a failing QVERIFY leaves
        // the function at once and later tests would run with the wrong folder.
        corvane::set_base_dir(scratch_ / "no-assets");
        seen = open_about(*w, "Help", "About");
        corvane::set_base_dir(CORVANE_SOURCE_DIR);
        QVERIFY(seen.seen);
        QVERIFY(!seen.icon);
        QVERIFY(seen.labels.contains("Corvane Search"));
        QVERIFY(seen.labels.contains("Author/contact: maker@help-test.example"));
    }

    // Works in two steps: first the name of each field by itself, then whole lines in a window
    // built from a hand-made snapshot, so that the expected text doesn't depend on the files on
    // disk.
    void dataStatusWindowWordsLightsAndFailedPagesInItsLanguage() {
        using F = corvane::DataStatusField;
        // Every line's name in both languages; the German ones are those the window has
        // always shown. A field without words fails here.
        const struct {
            F field;
            const char* de;
            const char* en;
        } names[] = {
            {F::generated_at, "Generated at", "Generated at"},
            {F::light_page_cache, "Ampel MPC-Cache", "MPC cache light"},
            {F::light_stats_cache, "Ampel Statistikcache", "Statistics cache light"},
            {F::light_station_cache, "Ampel Stationscache", "Station cache light"},
            {F::program_website, "Programm", "Program"},
            {F::start_page, "MPC Startseite", "MPC start page"},
            {F::links_file, "MPC-Linkcache", "MPC link cache"},
            {F::index_file, "MPC-Indexcache", "MPC index cache"},
            {F::search_database, "Suchdatenbank", "Search database"},
            {F::listed_pages, "MPC-Seiten im Linkcache", "MPC pages in the link cache"},
            {F::readable_pages, "MPC-Seiten lokal lesbar", "MPC pages readable locally"},
            {F::unreadable_pages, "MPC-Seiten mit Fehler", "MPC pages with errors"},
            {F::failed_page_count, "MPC-Seiten mit Abruffehler", "MPC pages with a failed download"},
            {F::failed_page, "Abruffehler https://mpc.example/a.html", "Failed download https://mpc.example/a.html"},
            {F::station_file, "Stationscache", "Station cache"},
            {F::name_overrides_file, "Schreibweisen-Overrides", "Spelling overrides"},
            {F::name_undo_file, "Schreibweisen-Undo", "Spelling undo log"},
            {F::code_overrides_file, "Stationscode-Overrides", "Station-code overrides"},
            {F::name_alias_count, "Schreibweisen-Override-Anzahl", "Spelling override count"},
            {F::code_alias_count, "Stationscode-Override-Anzahl", "Station-code override count"},
            {F::stats_cache_file, "Statistikcache", "Statistics cache"},
            {F::stats_cache_created, "Statistikcache erstellt", "Statistics cache created"},
            {F::stats_cache_fingerprint, "Statistikcache-Fingerprint", "Statistics cache fingerprint"},
            {F::stats_cache_matches, "Statistikcache passend", "Statistics cache matches"},
            {F::index_entries, "Index-Eintraege", "Index entries"},
        };
        // The name of a failed page's line contains the page's address, so an entry for that field
        // needs its failure record even when only the label is asked for.
        corvane::PageFailure failure{"https://mpc.example/a.html", "2026-12-21T06:00:00+00:00", "HTTP 500", "check"};
        // Counts through the enumeration by number. This holds only while the values have no gaps
        // and index_entries is the last one; a field added behind it would not be reached.
        for (int i = 0; i <= static_cast<int>(F::index_entries); ++i) {
            corvane::DataStatusEntry entry{static_cast<F>(i), "1", {}, {}, {}};
            if (entry.field == F::failed_page) entry.failure = failure;
            const auto* name = std::find_if(std::begin(names), std::end(names),
                                            [&](const auto& n) { return n.field == entry.field; });
            // Has to come before name is used, as a field missing from the table leaves it at the
            // end of the array.
            QVERIFY2(name != std::end(names), qPrintable(QString("field %1 has no words here").arg(i)));
            QCOMPARE(QString::fromStdString(corvane::data_status_label(entry, "de")), QString(name->de));
            QCOMPARE(QString::fromStdString(corvane::data_status_label(entry, "en")), QString(name->en));
        }

        // The values: a light, a failed page, a missing file, a yes/no and a plain count.
        auto w = make_window();
        // After the field come the value, the light, the failure, the yes/no answer and the mark
        // for a missing file. An answer left empty is not the same as false: false is shown as
        // "no", empty falls back on the value. The station file carries the German "fehlt" as its
        // value, yet the English window must say "missing", so the wording has to follow the mark.
        const corvane::DataStatus snapshot = {
            {F::light_page_cache, {}, corvane::Light::yellow, {}, {}},
            {F::failed_page, "HTTP 500", {}, failure, {}},
            {F::unreadable_pages, "1", {}, {}, {}},
            {F::station_file, "fehlt", {}, {}, {}, true},
            {F::stats_cache_matches, {}, {}, {}, true},
            {F::stats_cache_matches, {}, {}, {}, false}};
        // Built directly instead of through the menu, which would take a snapshot of its own. It
        // is never shown; its text can be read regardless.
        auto* window = new corvane::DataStatusWindow(snapshot, "en", w.get());
        QCOMPARE(text_of(window), QString("MPC cache light: Yellow\n"
                                          "Failed download https://mpc.example/a.html: HTTP 500 (update check failed at "
                                          "2026-12-21T06:00:00+00:00)\n"
                                          "MPC pages with errors: 1\n"
                                          "Station cache: missing\n"
                                          "Statistics cache matches: yes\n"
                                          "Statistics cache matches: no\n"));
        window->set_language("de");
        QCOMPARE(text_of(window), QString("Ampel MPC-Cache: Gelb\n"
                                          "Abruffehler https://mpc.example/a.html: HTTP 500 (Pruefung fehlgeschlagen am "
                                          "2026-12-21T06:00:00+00:00)\n"
                                          "MPC-Seiten mit Fehler: 1\n"
                                          "Stationscache: fehlt\n"
                                          "Statistikcache passend: ja\n"
                                          "Statistikcache passend: nein\n"));
        // Switching back shows that the lines are made anew from the entries each time and nothing
        // of the German text remains.
        window->set_language("en");
        QVERIFY(text_of(window).startsWith("MPC cache light: Yellow\n"));
        window->deleteLater();
    }

    void dataStatusWindowShowsTheSnapshot() {
        auto w = make_window();
        // Taken in the background: the window opens when the snapshot is ready.
        QVERIFY(trigger(*w, "Action", "Datenstand anzeigen"));
        QTRY_COMPARE(visible_windows("data_status_window").size(), 1);
        QDialog* window = visible_windows("data_status_window").front();
        QCOMPARE(window->windowTitle(), QString("Datenstand"));
        QCOMPARE(window->size(), QSize(820, 560));
        QCOMPARE(window->minimumSize(), QSize(640, 420));
        QString expected;
        // A second snapshot, taken by the test for comparison. The two agree only as long as
        // nothing changes the data files between them.
        const corvane::DataStatus snapshot = corvane::data_status_snapshot();
        QVERIFY(!snapshot.empty());
        // The time stamp of the window's snapshot may lie a second before this one.
        for (const auto& entry : snapshot)
            if (entry.field != corvane::DataStatusField::generated_at)
                expected += QString::fromStdString(corvane::data_status_line(entry, "de") + "\n");
        // The time line has to be the window's first, because only the text up to the first line
        // break is cut off; what follows is compared as a whole, so a missing, extra or moved line
        // is noticed. "Generated at" reads the same in the German window.
        const QString shown = text_of(window);
        QVERIFY(shown.startsWith("Generated at: "));
        QCOMPARE(shown.mid(shown.indexOf('\n') + 1), expected);
        shot(window, "data_status");

        // A further call opens a further window; Close closes only its own.
        QVERIFY(trigger(*w, "Action", "Datenstand anzeigen"));
        QTRY_COMPARE(visible_windows("data_status_window").size(), 2);
        // The click goes to the window found first; one window must remain, which shows that the
        // button doesn't act on both.
        QTest::mouseClick(window->findChild<QPushButton*>("data_status_close"), Qt::LeftButton);
        QTRY_COMPARE(visible_windows("data_status_window").size(), 1);
        for (QDialog* d : visible_windows("data_status_window")) d->close();
    }

    void changesWindowShowsTheLatestSetSortedAndFiltered() {
        using corvane::ChangeKind;
        // Stores a change set the way a refresh leaves it: written as pending, then committed. The
        // counts are taken from the rows, one counter for each kind, and this must happen before
        // the rows are moved into the set, since the vector is not to be read afterwards.
        auto store = [](const std::string& time, std::vector<corvane::ChangeRow> rows, const std::string& note) {
            corvane::ChangeSet set;
            set.time = time;
            set.note = note;
            for (const auto& r : rows) ++set.counts[static_cast<size_t>(r.kind)];
            set.rows = std::move(rows);
            corvane::write_pending_change_set(set, {time, "test"});
            corvane::commit_pending_change_set();
        };
        auto w = make_window();
        // Before any set the window says so.
        QVERIFY(trigger(*w, "Action", "Aenderungen seit der letzten Aktualisierung"));
        QTRY_COMPARE(visible_windows("changes_window").size(), 1);
        QDialog* empty = visible_windows("changes_window").front();
        QVERIFY(empty->findChild<QLabel*>("changes_counts")->text().startsWith("Noch keine Aenderungen gespeichert"));
        {
            // Its columns fit the table from its least size up: no sideways scrolling with
            // nothing to scroll to.
            auto* view = empty->findChild<QTableView*>("changes_table");
            // The least size comes first, then two wider ones, so the columns have to follow a
            // window that is resized while open.
            for (const QSize size : {empty->minimumSize(), QSize(1040, 640), QSize(1100, 640)}) {
                empty->resize(size);
                // Lets the resize and layout events reach the table before it is measured. The
                // header's length is the sum of its column widths: columns of 900 in a visible
                // area of 880 would bring up the sideways scroll bar.
                QCoreApplication::processEvents();
                QTRY_VERIFY2(view->horizontalHeader()->length() <= view->viewport()->width(),
                             qPrintable(QString("%1x%2: columns %3, table %4")
                                            .arg(size.width())
                                            .arg(size.height())
                                            .arg(view->horizontalHeader()->length())
                                            .arg(view->viewport()->width())));
            }
        }
        empty->close();

        // An older set with a single row. Number 4 must not turn up below, and "neu benannt" must
        // count 1 and not 2, because the window shows the last set and doesn't add them up.
        store("2026-05-01T08:00:00+00:00", {{ChangeKind::named, "4", "Vier", "MinorPlanetName", "", "Vier"}}, "");
        // The rows hold kind, number, name, field, old and new value. The numbers are picked so
        // that sorting them as text would show: that would give 100, 12, 20001, 3, 5. Five of the
        // eight kinds occur once, the other three must appear with 0.
        store("2026-06-07T10:00:00+00:00",
              {{ChangeKind::removed, "3", "Drei", "MinorPlanetNumber", "Drei", ""},
               {ChangeKind::named, "5", "Fuenf", "MinorPlanetName", "", "Fuenf"},
               {ChangeKind::site, "12", "Zwoelf", "StationName", "Heidelberg", "Vienna"},
               {ChangeKind::renamed, "100", "Hundertberg", "MinorPlanetName", "Hundert", "Hundertberg"},
               {ChangeKind::numbered, "20001", "", "MinorPlanetNumber", "", "2024 AB1"}},
              "Doppelte Nummern: 1 weitere Objektzeilen in der neuen Liste, 0 in der bisherigen; verglichen wurde "
              "jeweils die erste Zeile in Seitenreihenfolge.");
        QVERIFY(trigger(*w, "Action", "Aenderungen seit der letzten Aktualisierung"));
        QTRY_COMPARE(visible_windows("changes_window").size(), 1);
        QDialog* window = visible_windows("changes_window").front();
        QCOMPARE(window->windowTitle(), QString("Aenderungen seit der letzten Aktualisierung"));
        QVERIFY(!window->isModal());
        QCOMPARE(window->findChild<QLabel*>("changes_counts")->text(),
                 QString("Aktualisierung vom 2026-06-07 10:00:00 UTC: neu nummeriert 1, neu benannt 1, Name geaendert 1, "
                         "Entdecker geaendert 0, Ort geaendert 1, Datum geaendert 0, Bezeichnung geaendert 0, entfernt 1"));
        QVERIFY(window->findChild<QLabel*>("changes_note")->text().startsWith("Doppelte Nummern: 1"));
        auto* view = window->findChild<QTableView*>("changes_table");
        QVERIFY(view);
        // It looks like every other table of the window: no grid, headings on the left.
        QVERIFY(!view->showGrid());
        QVERIFY(!view->alternatingRowColors());
        QCOMPARE(view->horizontalHeader()->defaultAlignment(), Qt::AlignLeft | Qt::AlignVCenter);
        // The model as the view shows it, sorted and filtered, so its row count and row order are
        // what the user sees.
        auto* model = view->model();
        // Reads the number column from top to bottom, which makes one list serve as the check for
        // both the order and the choice of rows.
        auto numbers = [&] {
            QStringList out;
            for (int r = 0; r < model->rowCount(); ++r) out << model->index(r, 1).data().toString();
            return out;
        };
        // Numbers sort as numbers, either way; a text column by its text.
        QCOMPARE(numbers(), (QStringList{"3", "5", "12", "100", "20001"}));
        view->sortByColumn(1, Qt::DescendingOrder);
        QCOMPARE(numbers(), (QStringList{"20001", "100", "12", "5", "3"}));
        // By name the order is empty, Drei, Fuenf, Hundertberg, Zwoelf; the newly numbered 20001
        // has no name and so comes first.
        view->sortByColumn(2, Qt::AscendingOrder);
        QCOMPARE(numbers(), (QStringList{"20001", "3", "5", "100", "12"}));
        {
            // From the keyboard: the table menu's "Sortieren nach", then the number column;
            // a second time the other order.
            const QString number_heading = model->headerData(1, Qt::Horizontal).toString();
            view->setFocus();
            // The menu key acts on the table that has the focus, and a current cell gives it a
            // place to open the menu.
            view->setCurrentIndex(model->index(0, 0));
            // The table is sorted by name at this point, so the first choice of the number column
            // must begin ascending and only the second one turn it round.
            for (const QStringList& expected : {QStringList{"3", "5", "12", "100", "20001"},
                                                QStringList{"20001", "100", "12", "5", "3"}}) {
                // The keys to press are prepared before the menu is opened. Afterwards the path
                // must be used up; if it isn't, the message lists the entries that were seen.
                probe::MenuKeys keys({"Sortieren nach", number_heading});
                QTest::keyClick(view, Qt::Key_Menu);
                QVERIFY2(keys.path.isEmpty(), qPrintable(keys.seen.join(" / ")));
                QCOMPARE(numbers(), expected);
            }
        }
        auto* shown = window->findChild<QLabel*>("changes_shown");
        QCOMPARE(shown->text(), QString("5 von 5 Zeilen"));
        // By kind, by text (any case, any column), and both.
        auto* kind = window->findChild<QComboBox*>("changes_kind");
        kind->setCurrentIndex(kind->findText("Name geaendert"));
        QCOMPARE(numbers(), (QStringList{"100"}));
        QCOMPARE(shown->text(), QString("1 von 5 Zeilen"));
        // The first entry of the list stands for no choice of kind, so that the text filter can be
        // tried alone.
        kind->setCurrentIndex(0);
        auto* filter = window->findChild<QLineEdit*>("changes_filter");
        // Typed in lower case, it must find "Vienna", which stands only in the new value of row
        // 12.
        QTest::keyClicks(filter, "vienna");
        QCOMPARE(numbers(), (QStringList{"12"}));
        // The text filter is still set. The one removed row, number 3, doesn't contain "vienna",
        // so nothing is left when both filters apply; clearing the text brings it back.
        kind->setCurrentIndex(kind->findText("entfernt"));
        QCOMPARE(model->rowCount(), 0);
        filter->clear();
        QCOMPARE(numbers(), (QStringList{"3"}));
        // Mnemonics lead to the two filters; Enter in the filter closes nothing, Escape closes.
        auto labels = window->findChildren<QLabel*>();
        QStringList buddies;
        // The letter after "&" in a label moves the focus to the label's buddy, so a label without
        // one would have a shortcut that leads nowhere. The pairs are sorted to make the check
        // independent of the order of creation.
        for (QLabel* l : labels)
            if (l->buddy()) buddies << l->text() + "=" + l->buddy()->objectName();
        buddies.sort();
        QCOMPARE(buddies, (QStringList{"&Art:=changes_kind", "&Filter:=changes_filter"}));
        auto* buttons = window->findChild<QDialogButtonBox*>("changes_buttons");
        QVERIFY(buttons);
        QCOMPARE(buttons->buttons().size(), 1);
        QCOMPARE(buttons->buttons().front()->text(), QString("&Schliessen"));
        shot(window, "changes_de");
        // A QDialog passes Enter on to its default button, and push buttons in a dialog are
        // candidates for that by default. With Schliessen as the only button, Enter in the filter
        // would close the window unless this is prevented.
        QTest::keyClick(filter, Qt::Key_Return);
        QVERIFY(window->isVisible());
        QTest::keyClick(filter, Qt::Key_Escape);
        QTRY_COMPARE(visible_windows("changes_window").size(), 0);

        // English texts; the data texts stay as the files have them.
        QVERIFY(trigger(*w, "Sprache", "Englisch"));
        QVERIFY(trigger(*w, "Action", "Changes since the last refresh"));
        QTRY_COMPARE(visible_windows("changes_window").size(), 1);
        QDialog* english = visible_windows("changes_window").front();
        QCOMPARE(english->windowTitle(), QString("Changes since the last refresh"));
        QVERIFY(english->findChild<QLabel*>("changes_counts")->text().startsWith(
            "Refresh of 2026-06-07 10:00:00 UTC: neu nummeriert 1"));
        // The German window was closed with a kind still chosen; a new window must start without
        // filters and show all five rows.
        QCOMPARE(english->findChild<QLabel*>("changes_shown")->text(), QString("5 of 5 rows"));
        english->close();
        QVERIFY(trigger(*w, "Language", "German"));
    }
};

// The macro makes the QApplication itself, so the code here doesn't choose the platform; offscreen
// has to come from QT_QPA_PLATFORM in the environment or from the command line. The .moc include
// below is needed because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(DesktopInfoWindowsTest)
#include "desktop_info_windows_test.moc"
