// The Hits tab's VOTable buttons driven through the real widgets on the offscreen
// platform: a save to the chosen file, a send with no hub, and a send through astropy's
// hub to a receiving client whose highlighted row comes back as the selected hit.
#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "corvane_core/json_io.h"
#include "corvane_core/paths.h"
#include "corvane_core/settings.h"
#include "corvane_core/stations.h"
#include "corvane_gui/curation/names.h"
#include "corvane_gui/desktop/corvane_app.h"
#include "corvane_gui/desktop/desktop_test_access.h"
#include "support/catalogue_generator.h"
#include "support/corvane_process.h"
#include "support/desktop_probe.h"
#include "support/desktop_waits.h"
#include "support/sample_site.h"
#include "support/test_kit.h"

namespace fs = std::filesystem;
using corvane::CorvaneApp;
namespace probe = corvane::probe;
using Access = corvane::DesktopTestAccess;

// Opens application windows, searches in them and presses the two VOTable buttons as a user would.
// One generated catalogue site and one data directory, both set up in initTestCase, serve all
// tests. Each test gets its own window, already searched, and its own HOME, so a hub announced
// under one test's home is not found through another's. Saving and sending end some time after the
// click, so the tests keep the event loop running until a file appears or a votable_done message
// has been handled.
class DesktopSampTest : public QObject {
    Q_OBJECT

    corvane::testsupport::ScratchDir scratch_{"desktop-samp"};
    // Declared after scratch_ and so destroyed before it: the site goes away while its directory
    // still exists.
    std::unique_ptr<corvane::testsupport::SampleSite> site_;
    int homes_ = 0;

    // A window with the hits of a search, and a fresh home without a hub.
    std::unique_ptr<CorvaneApp> window_with_hits(fs::path& home) {
        // The counter gives home0, home1 and so on, so no test meets a .samp file left by an
        // earlier one.
        home = scratch_ / ("home" + std::to_string(homes_++));
        fs::create_directories(home);
        ::chmod(home.c_str(), 0700);
        // Set before the window is built, and for the whole process: it stays in force until the
        // next call.
        qputenv("HOME", QByteArray::fromStdString(home.string()));
        auto w = std::make_unique<CorvaneApp>();
        Access::set_url_opener(*w, [](const QUrl&) {});
        w->show();
        w->set_term("Wolf");
        // QVERIFY returns without a value and cannot be used in this function, so an empty search
        // result becomes a null pointer that the caller's QVERIFY(w) reports.
        if (probe::wait_search_done(*w).isEmpty()) return nullptr;
        probe::notebook(*w)->setCurrentIndex(0);
        return w;
    }
    static QPushButton* button(const CorvaneApp& w, const char* name) {
        return probe::named<QWidget>(w, "hits_tab")->findChild<QPushButton*>(name);
    }

private Q_SLOTS:
    void initTestCase() {
        corvane::testsupport::GeneratorOptions gen;
        gen.objects = 3000;
        site_ = corvane::testsupport::serve_generated_site(scratch_, gen);
        const fs::path data = scratch_ / "data";
        fs::create_directories(data);
        corvane::set_data_dir(data);
        // In the SAMP standard profile this variable takes precedence over ~/.samp. With it unset,
        // the home directory alone decides whether a hub is found.
        qunsetenv("SAMP_HUB");
    }

    void saveAsVotableWritesTheChosenFileInBothLanguages() {
        fs::path home;
        auto w = window_with_hits(home);
        QVERIFY(w);
        QCOMPARE(corvane::without_mnemonic(button(*w, "save_votable")->text()), QString("Als VOTable speichern ..."));
        QCOMPARE(corvane::without_mnemonic(button(*w, "samp_send")->text()), QString("An SAMP-Programme senden"));
        const fs::path chosen = scratch_ / "chosen.vot";
        QString proposed;
        // Stands in for the file dialog. An open request gets an empty path, so only a save
        // request can lead to the chosen file.
        Access::set_file_chooser(*w, [&](bool save, const QString&, const QString& offered) {
            proposed = offered;
            return save ? QString::fromStdString(chosen.string()) : QString();
        });
        button(*w, "save_votable")->click();
        // Checked without waiting: the chooser has to be asked during the click itself, while the
        // file may come later.
        QVERIFY(proposed.endsWith("wolf_hits.vot"));
        QTRY_VERIFY_WITH_TIMEOUT(fs::exists(chosen), 30000);
        const std::string text = corvane::read_file(chosen);
        size_t rows = 0;
        // Each row opens with one <TR>, so counting the tags counts the rows; at + 1 steps past
        // the tag just found.
        for (size_t at = text.find("<TR>"); at != std::string::npos; at = text.find("<TR>", at + 1)) ++rows;
        QCOMPARE(rows, probe::results_model(*w)->size());
        QTRY_VERIFY(probe::status_text(*w).startsWith("VOTable gespeichert: "));
        Access::set_language(*w, "en");
        QCOMPARE(corvane::without_mnemonic(button(*w, "save_votable")->text()), QString("Save as VOTable ..."));
        QCOMPARE(corvane::without_mnemonic(button(*w, "samp_send")->text()), QString("Send to SAMP applications"));
        Access::set_language(*w, "de");
        probe::finish(w);
    }

    void withoutAHubTheSendSaysSoAndTheWindowGoesOn() {
        fs::path home;
        auto w = window_with_hits(home);
        QVERIFY(w);
        QStringList said;
        QObject::connect(w.get(), &CorvaneApp::message_handled, [&](const QString& kind) {
            // The status is copied as the message is handled, since a later message may replace
            // it.
            if (kind == "votable_done") said << probe::status_text(*w);
        });
        // The second round shows that a failed send leaves the button usable and is reported anew:
        // said must hold exactly 1 entry, then 2.
        for (int round = 1; round <= 2; ++round) {
            button(*w, "samp_send")->click();
            QVERIFY(probe::search_button(*w)->isEnabled());  // the window goes on meanwhile
            QTRY_COMPARE_WITH_TIMEOUT(said.size(), round, 30000);
            QCOMPARE(said.last(), QString("Kein SAMP-Hub gefunden (TOPCAT oder Aladin starten)"));
            QVERIFY(button(*w, "samp_send")->isEnabled());
        }
        probe::finish(w);
    }

    void astropyHubTakesTheHitsAndItsHighlightSelectsTheHit() {
        fs::path home;
        auto w = window_with_hits(home);
        QVERIFY(w);
        const fs::path out = scratch_ / "received.json";
        const int peer = corvane::testsupport::start_program(
            {"/usr/bin/python3", std::string(CORVANE_SOURCE_DIR) + "/tests/support/samp_peer.py",
             (home / ".samp").string(), out.string(), "5"},
            {{"HOME", home.string()}}, scratch_.path());
        // The pid goes to kill() later, where 0 or -1 would signal a whole group of processes
        // instead of the peer.
        QVERIFY(peer > 0);
        // Asks the peer to end through a stop file and polls for up to 200 x 25 ms, about 5 s.
        // SIGKILL and the blocking waitpid then make sure that no child is left behind.
        auto stop_peer = [&] {
            std::ofstream(out.string() + ".stop") << "stop\n";
            for (int i = 0; i < 200 && ::waitpid(peer, nullptr, WNOHANG) == 0; ++i) QTest::qWait(25);
            ::kill(peer, SIGKILL);
            ::waitpid(peer, nullptr, 0);
        };
        QTRY_VERIFY_WITH_TIMEOUT(fs::exists(home / ".samp"), 60000);
        // These are pointers to the model's own records. The selection is compared by address
        // below, so the results must not be replaced in between.
        const std::vector<const corvane::CatalogueRecord*> order = probe::results_model(*w)->hits_in_order();
        // What each send said when it ended (the highlight's own status may follow at once).
        QStringList said;
        auto connection = QObject::connect(w.get(), &CorvaneApp::message_handled, [&](const QString& kind) {
            if (kind == "votable_done") said << probe::status_text(*w);
        });
        // Another tab in front: the highlight brings the Hits tab back.
        probe::notebook(*w)->setCurrentIndex(1);
        // The peer takes tables once its subscription is in: send until it has one.
        for (int attempt = 0; attempt < 50 && !fs::exists(out); ++attempt) {
            // Sends made before the peer subscribed also add an entry, so the wait is for growth
            // over this count and not for a fixed number.
            const qsizetype before = said.size();
            button(*w, "samp_send")->click();
            QTRY_VERIFY_WITH_TIMEOUT(said.size() > before, 30000);
            for (int i = 0; i < 25 && !fs::exists(out); ++i) QTest::qWait(20);
        }
        QObject::disconnect(connection);
        // QFAIL leaves the test at once, so the peer has to be stopped before it.
        if (!fs::exists(out)) {
            stop_peer();
            QFAIL(qPrintable("no table arrived: " + probe::status_text(*w)));
        }
        const nlohmann::json got = nlohmann::json::parse(corvane::read_file(out));
        QCOMPARE(got["rows"].get<size_t>(), order.size());
        QVERIFY2(got["warnings"].empty(), got["warnings"].dump().c_str());
        QVERIFY2(said.last().contains("an 1 SAMP-Programm(e) gesendet"), qPrintable(said.join(" | ")));
        // Row 5 of the table as sent is the hit the window selects, with the Hits tab in front.
        QTRY_VERIFY_WITH_TIMEOUT(probe::selected_hit(*w) == order[5], 30000);
        // Tab 1 was in front before the sends, so index 0 can only come from the highlight.
        QCOMPARE(probe::notebook(*w)->currentIndex(), 0);
        stop_peer();
        probe::finish(w);
    }
};

// Creates the QApplication and runs the private slots. The .moc include below is needed because a
// class with Q_OBJECT is defined in this .cpp file.
QTEST_MAIN(DesktopSampTest)
#include "desktop_samp_test.moc"

