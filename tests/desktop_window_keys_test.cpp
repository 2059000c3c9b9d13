// The main window's keys and where it stays, on the offscreen platform with the sample
// site on loopback: Alt letters unique over everything that shows at once (menu bar,
// search group, filter row, one tab) in both languages; Ctrl+Q from every window; the
// tab changes only where the user or a search asks, and the status line follows a
// language switch; the command line's search options reach the window through its
// start-up path.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QInputDialog>
#include <QLineEdit>
#include <QTimer>
#include <QMenuBar>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "corvane_core/paths.h"
#include "corvane_core/settings.h"
#include "corvane_core/stations.h"
#include "corvane_gui/desktop/corvane_app.h"
#include "corvane_gui/desktop/desktop_test_access.h"
#include "corvane_gui/desktop/run_window.h"
#include "corvane_gui/desktop/tooltip.h"
#include "corvane_gui/desktop/video_tab.h"
#include "corvane_gui/desktop/window_conduct.h"
#include "corvane_gui/startup/cli.h"
#include "support/catalogue_generator.h"
#include "support/desktop_probe.h"
#include "support/desktop_waits.h"
#include "support/sample_site.h"
#include "support/test_kit.h"

namespace fs = std::filesystem;
using corvane::CorvaneApp;
namespace probe = corvane::probe;
using Access = corvane::DesktopTestAccess;

namespace {

const char* const PASSWORD = "Tasten-Probe";

// Waits until a message of `kind` was handled.
bool wait_for(CorvaneApp& w, const QString& kind, int timeout_ms = 120000) {
    bool seen = false;
    auto c = QObject::connect(&w, &CorvaneApp::message_handled, [&](const QString& k) { seen = seen || k == kind; });
    QElapsedTimer clock;
    clock.start();
    while (!seen && clock.elapsed() < timeout_ms) QTest::qWait(20);
    QObject::disconnect(c);
    return seen;
}

// Every Alt letter a user can reach at this moment in `w`, with what carries it; the
// buttons that show without a letter.
struct Keys {
    std::multimap<QChar, QString> letters;
    QStringList without;
};
Keys visible_keys(CorvaneApp& w) {
    Keys keys;
    for (QAction* a : w.menuBar()->actions())
        if (auto m = corvane::mnemonic_of(a->text())) keys.letters.emplace(*m, "menu " + a->text());
    for (QWidget* c : w.findChildren<QWidget*>()) {
        if (!c->isVisible() || c->window() != &w) continue;
        QString text;
        if (auto* b = qobject_cast<QAbstractButton*>(c)) text = b->text();
        if (auto* l = qobject_cast<QLabel*>(c); l && l->buddy()) text = l->text();
        if (text.isEmpty()) continue;
        if (auto m = corvane::mnemonic_of(text))
            keys.letters.emplace(*m, text);
        else if (qobject_cast<QAbstractButton*>(c))
            keys.without << text + " [" + probe::tooltip(w)->text_for(c) + "]";
    }
    return keys;
}

}  // namespace

class DesktopWindowKeysTest : public QObject {
    Q_OBJECT

    corvane::testsupport::ScratchDir scratch_{"window-keys"};
    std::unique_ptr<corvane::testsupport::SampleSite> site_;
    int data_dirs_ = 0;

    void fresh_data_dir() {
        const fs::path data = scratch_ / ("data" + std::to_string(data_dirs_++));
        fs::create_directories(data);
        corvane::set_data_dir(data);
        corvane::reset_station_caches();
        corvane::clear_derived_caches();
    }
    std::unique_ptr<CorvaneApp> make_window(bool refresh) {
        fresh_data_dir();
        auto w = std::make_unique<CorvaneApp>();
        Access::set_url_opener(*w, [](const QUrl&) {});
        if (!refresh) w->cancel_startup_check();
        w->resize(1600, 1000);
        w->show();
        return w;
    }

private Q_SLOTS:
    void initTestCase() {
        corvane::testsupport::GeneratorOptions gen;
        gen.objects = 4000;
        corvane::DeploymentSettings s;
        s.station_list_name = "Beispiel-Stationsliste";
        s.video_password_fingerprint = corvane::make_video_password_verifier(PASSWORD);
        site_ = corvane::testsupport::serve_generated_site(scratch_, gen, s);
        corvane::set_retry_sleep([](double) {});
    }
    void cleanupTestCase() { site_.reset(); }

    // Each tab with the filter row closed and open, the Video tab's internal section
    // shown, in both languages: no letter twice, and every button that shows has a letter
    // or a key its hover text names.
    void mnemonicsAreUniqueOverWhatShows() {
        auto w = make_window(false);
        {
            // The password prompt answered from a timer.
            QTimer answer;
            QObject::connect(&answer, &QTimer::timeout, [] {
                if (auto* prompt = qobject_cast<QInputDialog*>(QApplication::activeModalWidget())) {
                    prompt->setTextValue(PASSWORD);
                    prompt->accept();
                }
            });
            answer.start(10);
            probe::video_unlock_button(*w)->click();
        }
        QVERIFY(probe::video_access_unlocked(*w));
        auto* toggle = w->findChild<QPushButton*>("filter_toggle");
        QVERIFY(toggle);
        for (const char* language : {"de", "en"}) {
            Access::set_language(*w, language);
            for (int tab = 0; tab < probe::notebook(*w)->count(); ++tab) {
                for (bool open : {false, true}) {
                    probe::notebook(*w)->setCurrentIndex(tab);
                    toggle->setChecked(open);
                    QApplication::processEvents();
                    const QString where = QString("%1, tab %2, filter row %3").arg(language).arg(tab).arg(open ? "open" : "closed");
                    const Keys keys = visible_keys(*w);
                    for (auto it = keys.letters.begin(); it != keys.letters.end();) {
                        auto range = keys.letters.equal_range(it->first);
                        QStringList carriers;
                        for (auto c = range.first; c != range.second; ++c) carriers << c->second;
                        QVERIFY2(carriers.size() == 1, qPrintable(where + ": Alt+" + it->first + ": " + carriers.join(" / ")));
                        it = range.second;
                    }
                    QSet<QString> digits;
                    for (const QString& b : keys.without) {
                        const qsizetype at = b.lastIndexOf(": ");
                        QVERIFY2(b.contains("Alt+") && at >= 0, qPrintable(where + ": no key: " + b));
                        QVERIFY2(!digits.contains(b.mid(at)), qPrintable(where + ": twice: " + b));
                        digits.insert(b.mid(at));
                    }
                }
            }
            // The video job's Cancel shows, with a letter or a key of its own.
            QPushButton* cancel = probe::video_cancel_button(*w);
            QVERIFY2(cancel->isVisible(), language);
            QVERIFY2(corvane::mnemonic_of(cancel->text()) || probe::tooltip(*w)->text_for(cancel).contains("Alt+"), language);
        }
        // The filter row's buttons carry letters in English too, and they act.
        Access::set_language(*w, "en");
        probe::notebook(*w)->setCurrentIndex(0);
        toggle->setChecked(true);
        auto* clear = w->findChild<QPushButton*>("filter_clear");
        auto* station = w->findChild<QLineEdit*>("filter_station");
        for (QPushButton* b : {toggle, clear}) QVERIFY2(corvane::mnemonic_of(b->text()), qPrintable(b->text()));
        station->setText("Palomar");
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        QTest::keyClick(station, corvane::mnemonic_of(clear->text())->toLatin1(), Qt::AltModifier);
        QTRY_COMPARE(station->text(), QString());
        // A control without a free letter answers the key its hover text names.
        probe::notebook(*w)->setCurrentIndex(1);
        QApplication::processEvents();
        QPushButton* keyed = nullptr;
        for (QPushButton* b : probe::notebook(*w)->currentWidget()->findChildren<QPushButton*>())
            if (b->isVisible() && !b->text().isEmpty() && !corvane::mnemonic_of(b->text())) keyed = b;
        QVERIFY(keyed);
        const QString note = probe::tooltip(*w)->text_for(keyed);
        const qsizetype at = note.lastIndexOf("Key: ");
        QVERIFY2(at >= 0, qPrintable(note));
        const QKeySequence key(note.mid(at + 5), QKeySequence::NativeText);
        QCOMPARE(key.count(), 1);
        keyed->setEnabled(true);
        QSignalSpy pressed(keyed, &QAbstractButton::clicked);
        QTest::keySequence(w.get(), key);
        QTRY_COMPARE(pressed.count(), 1);
        toggle->setChecked(false);
        Access::set_language(*w, "de");
    }

    // Ctrl+Q from the main window and from secondary windows ends the program the way
    // File -> Exit does.
    void ctrlQQuitsFromEveryWindow() {
        auto w = make_window(false);
        QSignalSpy closed(w.get(), &CorvaneApp::closed);
        std::vector<std::pair<const char*, std::function<void()>>> openers = {
            {"notebook", [] {}},
            {"help_window", [&] { Access::show_help(*w); }},
            {"override_editor_variants", [&] { Access::open_override_editor(*w, "variants"); }},
            {"variant_review", [&] { Access::show_station_variants(*w, {}); }},
        };
        for (const auto& [name, open] : openers) {
            open();
            QWidget* target = w.get();
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->objectName() == name && top->isVisible()) target = top;
            if (QString(name) != "notebook") QVERIFY2(target != w.get(), name);
            target->activateWindow();
            QVERIFY2(QTest::qWaitForWindowActive(target), name);
            const int before = closed.count();
            QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : target;
            QTest::keySequence(focus, QKeySequence(Qt::CTRL | Qt::Key_Q));
            QTRY_COMPARE_WITH_TIMEOUT(closed.count(), before + 1, 2000);
            if (target != w.get()) target->close();
        }
    }

    // The tab changes where the user or a search asks: a search brings the Evaluation tab
    // to the front; a language switch, a review pass and F5 leave the user where they are.
    // The status line follows a switch, and the name list's end does not overwrite F5's result.
    void theTabStaysWhereTheUserIs() {
        auto w = make_window(true);
        w->set_term("Spacewatch");
        QVERIFY(!probe::wait_search_done(*w).isEmpty());
        QCOMPARE(probe::notebook(*w)->currentIndex(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!Access::jobs_running(*w), 60000);
        Access::process_worker_queue(*w);

        struct Case {
            const char* name;
            std::function<bool()> act;
        };
        const std::vector<Case> cases = {
            {"language switch", [&] {
                 Access::set_language(*w, "en");
                 Access::set_language(*w, "de");
                 return true;
             }},
            {"review pass", [&] {
                 Access::open_station_variants(*w);
                 return wait_for(*w, "station_variants");
             }},
            {"F5", [&] {
                 w->activateWindow();
                 if (!QTest::qWaitForWindowActive(w.get())) return false;
                 QTest::keyClick(w.get(), Qt::Key_F5);
                 return !probe::wait_search_done(*w).isEmpty();
             }},
        };
        for (const Case& c : cases) {
            probe::notebook(*w)->setCurrentIndex(0);
            QVERIFY2(c.act(), c.name);
            QCOMPARE(probe::notebook(*w)->currentIndex(), 0);
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->objectName() == "variant_review") top->close();
        }
        // After F5 and everything it started (the name list again), the line still tells
        // the search's result, in the language of the moment.
        QTRY_VERIFY_WITH_TIMEOUT(!Access::jobs_running(*w), 60000);
        Access::process_worker_queue(*w);
        QVERIFY2(probe::status_text(*w).contains(" Treffer, "), qPrintable(probe::status_text(*w)));
        Access::set_language(*w, "en");
        QVERIFY2(probe::status_text(*w).contains(" hits, "), qPrintable(probe::status_text(*w)));
        Access::set_language(*w, "de");
        QVERIFY2(probe::status_text(*w).contains(" Treffer, "), qPrintable(probe::status_text(*w)));
        // A user's search still brings the Evaluation tab to the front.
        probe::notebook(*w)->setCurrentIndex(0);
        probe::search_button(*w)->click();
        QVERIFY(!probe::wait_search_done(*w).isEmpty());
        QCOMPARE(probe::notebook(*w)->currentIndex(), 1);
        // A report the desktop cannot open is said in the status line.
        Access::set_url_answer(*w, [](const QUrl&) { return false; });
        Access::open_html_report(*w);
        QVERIFY2(probe::status_text(*w).startsWith("Konnte nicht geoeffnet werden: ") &&
                     probe::status_text(*w).endsWith("spacewatch_hits.html"),
                 qPrintable(probe::status_text(*w)));
        probe::finish(w);
    }

    // The options the window does not act on are named; the others are not.
    void optionsWithoutEffectInTheWindowAreNamed() {
        struct Case {
            std::vector<std::string> args;
            std::vector<std::string> named;
        };
        const std::vector<Case> cases = {
            {{"--station", "Heidelberg", "--years", "1920-1930", "--mode", "minor_name", "--numbers", "1-500"}, {}},
            {{"--refresh"}, {"--refresh"}},
            {{"--evaluate", "quality", "--report-format", "votable"}, {"--evaluate", "--report-format"}},
            {{"--video", "keyframes", "--video-all", "--skip-update-check"}, {"--video", "--video-all"}},
        };
        for (const Case& c : cases) {
            std::vector<std::string> words = {"corvane"};
            words.insert(words.end(), c.args.begin(), c.args.end());
            std::vector<char*> argv;
            for (auto& word : words) argv.push_back(word.data());
            const corvane::Options options = corvane::parse_args(static_cast<int>(argv.size()), argv.data());
            QCOMPARE(corvane::options_without_effect_in_window(options), c.named);
        }
    }

    // `--station Heidelberg --years 1920-1930 --mode minor_name --numbers 1-3000` through
    // the start-up path: the filter row opens with those texts, the search after the
    // start-up refresh runs in that mode with those filters.
    void commandLineSearchOptionsReachTheWindow() {
        fresh_data_dir();
        std::vector<std::string> words = {"corvane",   "--name",  "a",         "--station", "Heidelberg", "--years",
                                          "1920-1930", "--mode", "minor_name", "--numbers", "1-3000"};
        std::vector<char*> argv;
        for (auto& word : words) argv.push_back(word.data());
        const corvane::Options options = corvane::parse_args(static_cast<int>(argv.size()), argv.data());
        std::unique_ptr<CorvaneApp> w = corvane::open_window(corvane::window_start(options));
        Access::set_url_opener(*w, [](const QUrl&) {});
        w->show();
        auto* toggle = w->findChild<QPushButton*>("filter_toggle");
        QVERIFY(toggle->isChecked());
        QVERIFY(w->findChild<QWidget*>("filter_row")->isVisible());
        QCOMPARE(w->findChild<QLineEdit*>("filter_station")->text(), QString("Heidelberg"));
        QCOMPARE(w->findChild<QLineEdit*>("filter_years")->text(), QString("1920-1930"));
        QCOMPARE(w->findChild<QLineEdit*>("filter_numbers")->text(), QString("1-3000"));
        QCOMPARE(w->findChild<QLineEdit*>("filter_code")->text(), QString());
        // The search the refresh starts says its mode and filters.
        QString searching;
        auto c = QObject::connect(w.get(), &CorvaneApp::message_handled, [&](const QString& kind) {
            if (kind == "cache_done") searching = probe::status_text(*w);
        });
        const QString done = probe::wait_search_done(*w);
        QObject::disconnect(c);
        QVERIFY2(searching.startsWith("Suche nach a im Kleinplanetennamen ..."), qPrintable(searching));
        const QString filters = "Filter: Station \"Heidelberg\", Jahre 1920-1930, Nummern 1-3000";
        QVERIFY2(searching.contains(filters), qPrintable(searching));
        QVERIFY2(done.contains(filters), qPrintable(done));
        probe::finish(w);
    }
};

QTEST_MAIN(DesktopWindowKeysTest)
#include "desktop_window_keys_test.moc"
