// The Video tab on the offscreen platform, over a generated catalogue served on
// loopback: the lock (right, wrong, empty and cancelled answers; a stored marker that
// matches and one the deployment's new password no longer matches; no password set up),
// video jobs that finish, fail and are cancelled with the real ffmpeg, the jobs table,
// the button states, the remaining-time texts, and closing during a video job. The
// password is given through the environment, and at the end the data directory may not
// contain it (tests/search_output.sh searches everything the program printed).
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QRegularExpression>

#include <algorithm>
#include <QUrl>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <unistd.h>

#include "corvane_core/json_io.h"
#include "corvane_core/page_cache.h"
#include "corvane_core/paths.h"
#include "corvane_core/search_db.h"
#include "corvane_core/settings.h"
#include "corvane_core/stations.h"
#include "corvane_gui/curation/names.h"
#include "corvane_gui/desktop/app_settings.h"
#include "corvane_gui/desktop/corvane_app.h"
#include "corvane_gui/desktop/desktop_test_access.h"
#include "support/desktop_probe.h"
#include "corvane_gui/desktop/progress_words.h"
#include "corvane_gui/desktop/row_model.h"
#include "corvane_gui/desktop/window_conduct.h"
#include "corvane_gui/video/encoder.h"
#include "corvane_gui/video/video_records.h"
#include "support/catalogue_generator.h"
#include "support/sample_site.h"
#include "support/test_kit.h"

namespace fs = std::filesystem;
using corvane::CorvaneApp;
namespace probe = corvane::probe;

using Access = corvane::DesktopTestAccess;

namespace {

// The same text is given to tests/search_output.sh in tests/CMakeLists.txt.
const char* const PASSWORD = "Kometen-Schweif-4711";

// Answers modal windows from a timer: password prompts from a queue of answers (none:
// cancel), message boxes with OK; keeps what each showed.
struct Answerer {
    // Each prompt takes one entry from the front. A std::nullopt entry and an empty queue both end
    // in reject(), while an empty QString is a real answer and is submitted with accept().
    std::deque<std::optional<QString>> answers;
    QStringList boxes;
    // Counts each prompt seen, the cancelled ones too, so a test can prove that a question came,
    // or with 0 that none did.
    int prompts = 0;
    // Starts true and is cleared by a prompt that shows its text in the clear. It stays true when
    // no prompt came at all, so it means something only together with a check of prompts.
    bool masked = true;
    // The timer's handler holds this object's address, so an Answerer has to stay where it was
    // made. When the object goes, the timer goes with it and nothing answers modal windows any
    // more.
    std::shared_ptr<QTimer> timer = std::make_shared<QTimer>();
    Answerer() {
        timer->setInterval(10);
        // A modal window runs its own event loop, and this timer keeps firing inside it. That is
        // how a click() that opens a prompt can return at all: the handler answers from within,
        // and the test goes on after the click with the answer already dealt with. With no modal
        // window open both casts give null and the tick does nothing.
        QObject::connect(timer.get(), &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* prompt = qobject_cast<QInputDialog*>(modal)) {
                ++prompts;
                if (prompt->textEchoMode() != QLineEdit::Password) masked = false;
                std::optional<QString> answer;
                // The entry is removed before the prompt is closed, so a second prompt that
                // follows gets the next answer and not the same one again.
                if (!answers.empty()) {
                    answer = answers.front();
                    answers.pop_front();
                }
                if (answer) {
                    prompt->setTextValue(*answer);
                    prompt->accept();
                } else {
                    prompt->reject();
                }
            } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                // Title and text are kept as one string with a bar between them, such as "Corvane
                // Suche|Falsches Passwort.", which is the form the tests compare with. It is
                // recorded before accept() closes the box.
                boxes << box->windowTitle() + "|" + box->text();
                box->accept();
            }
        });
        timer->start();
    }
};

// Reads the whole file as bytes. A file that can't be opened gives an empty string and no error;
// live_children() relies on this for processes that end while it is looking.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Child processes of this test program still alive (an encoder left behind).
int live_children() {
    // Walks /proc and counts the processes whose parent is this program. Only direct children are
    // found: a grandchild has another parent and is not counted.
    int n = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Process directories have names made of digits alone; the other entries of /proc are
        // passed over.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = read_all(entry.path() / "stat");
        // The command name stands in parentheses and may itself hold spaces or parentheses, so the
        // fields are counted from the last ')'. In "812 (ffmpeg) S 790 ..." the text from close +
        // 2 on starts at "S", and the next number, 790, is the parent.
        const auto close = stat.rfind(')');
        // Also the way out for a process that ended between the listing and the read: its text is
        // empty and has no ')'.
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        long ppid = 0;
        rest >> state >> ppid;
        // State Z is a process that has ended but has not been waited for yet. It no longer runs,
        // so it does not count as left behind.
        if (ppid == ::getpid() && state != 'Z') ++n;
    }
    return n;
}

}  // namespace

// QtTest runs the private slots in the order they are declared, with initTestCase() first and
// cleanupTestCase() last. The tests share one data directory, one settings file and the process
// environment, so their order matters: storedMarkerUnlocksUntilThePasswordChanges() needs the
// marker that rightPasswordUnlocksAndStoresOnlyTheMarker() stored. A test that changes the
// password or PATH puts it back at its end for those that follow.
class DesktopVideoTest : public QObject {
    Q_OBJECT

    corvane::testsupport::ScratchDir scratch_{"video-ui"};
    // Made only in initTestCase(), because the catalogue it serves has to be generated first. It
    // is declared after scratch_ and so is destroyed before the directory it serves from.
    std::unique_ptr<corvane::testsupport::SampleSite> site_;
    // Keeps the PATH from before the tests. Tests that swap PATH to hide or replace ffmpeg set it
    // back from path_.saved().
    corvane::testsupport::EnvironmentGuard path_{"PATH"};
    // Collects what the windows wanted to open. All windows made by make_window() add to this one
    // list, so a test clears it before it counts.
    std::vector<QUrl> opened_;

    // A window with the start-up refresh left out (the data is ready).
    std::unique_ptr<CorvaneApp> make_window() {
        // Both openers are replaced before the window is shown, so that a finished job puts its
        // address into opened_ and does not start a browser or a player on the machine running the
        // tests. The first one holds this test object, which outlives the windows.
        auto w = std::make_unique<CorvaneApp>();
        w->cancel_startup_check();
        Access::set_url_opener(*w, [this](const QUrl& url) { opened_.push_back(url); });
        Access::set_folder_opener(*w, [](const fs::path&, bool) {});
        w->show();
        return w;
    }

    // Runs the event loop until the window has handled a message of this kind, and returns false
    // when the time runs out. It hears only what is handled after the call: the callers start a
    // job by a click and call this next, without an event loop turn in between that could swallow
    // the message. The default limit of 180000 ms is three minutes.
    bool wait_for(CorvaneApp* w, const QString& kind, int timeout_ms = 180000) {
        bool done = false;
        auto connection = QObject::connect(w, &CorvaneApp::message_handled, [&](const QString& k) {
            if (k == kind) done = true;
        });
        QElapsedTimer clock;
        clock.start();
        while (!done && clock.elapsed() < timeout_ms) QTest::qWait(20);
        // The handler writes to the local variable done, so it has to be disconnected before this
        // function returns; a later message would otherwise write to a variable that is gone.
        QObject::disconnect(connection);
        return done;
    }

    // Null removes the variable, which stands for a deployment with no password. The tests call
    // this before they make the window that is to see the new setting.
    void set_password(const char* password) {
        if (password)
            ::setenv("CORVANE_VIDEO_PASSWORD", password, 1);
        else
            ::unsetenv("CORVANE_VIDEO_PASSWORD");
        // The real way in: the environment read with the deployment file (none here).
        corvane::set_deployment(corvane::load_deployment_settings(scratch_ / "program"));
    }

    // Removes the whole settings file, not just the marker in it. The error code overload is used,
    // so a file that does not exist is no failure.
    void forget_marker() {
        std::error_code ec;
        fs::remove(corvane::app_settings_path(), ec);
    }

    // Finds a button by its object name, which stays the same when the language changes the
    // button's text. The result is null for an unknown name, and the callers use it without
    // asking.
    QPushButton* action(CorvaneApp* w, const char* key) {
        for (QPushButton* b : probe::video_action_buttons(*w))
            if (b->objectName() == key) return b;
        return nullptr;
    }

    // Column 0 is the job's name, 1 its state and 2 its output or error. Row 0 is the oldest job
    // shown and the newest one is in the last row.
    QString job_cell(CorvaneApp* w, int row, int column) {
        return probe::video_jobs_view(*w)->model()->index(row, column).data().toString();
    }

    // Selects the evaluation table's gallery row and presses Regenerate.
    bool regenerate_gallery_row(CorvaneApp* w) {
        // Fills the table first, then looks for the row by the end of the path in column 3, so the
        // position of the gallery row does not matter. A return of true only means that the button
        // was pressed; whether a job started has to be checked by the caller.
        Access::populate_analysis_rows(*w, {}, false);
        QTableView* table = probe::evaluation_view(*w);
        for (int r = 0; r < table->model()->rowCount(); ++r) {
            if (!table->model()->index(r, 3).data().toString().endsWith("video_gallery.html")) continue;
            // The row is selected before the click because the button works on the selected row.
            table->selectionModel()->setCurrentIndex(table->model()->index(r, 0),
                                                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            w->findChild<QPushButton*>("artifact_regenerate")->click();
            return true;
        }
        return false;
    }

    // Unlocks a fresh window through the prompt.
    std::unique_ptr<CorvaneApp> unlocked_window() {
        // Returns null when the window stayed locked, and the callers check that with QVERIFY(w).
        // The macro can't be used in here, since it leaves the function with a plain return. The
        // Answerer ends with this function, so a test that expects message boxes later makes its
        // own.
        auto w = make_window();
        Answerer answers;
        answers.answers.push_back(QString(PASSWORD));
        probe::video_unlock_button(*w)->click();
        // Also passes when a stored marker had opened the window from the start.
        if (!probe::video_access_unlocked(*w)) return nullptr;
        return w;
    }

    // Does nothing unless the variable is set. The result of save() is not looked at, so a picture
    // that can't be written does not fail a test.
    void shot(QWidget* widget, const char* name) {
        // Screenshots for a person to look at, when asked for.
        if (const char* dir = std::getenv("CORVANE_SHOT_DIR"))
            widget->grab().save(QString::fromStdString((fs::path(dir) / (std::string(name) + ".png")).string()));
    }

private Q_SLOTS:
    // QtTest calls this once before the first test. The order counts: generate the catalogue,
    // serve it, point the program at the server, set the directories, and only then fetch, because
    // the fetching steps use all that was set before.
    void initTestCase() {
        // Writing past a file size limit raises this signal, which ends the process by default.
        // Ignored, the write fails with an error the program can handle.
        std::signal(SIGXFSZ, SIG_IGN);
        corvane::testsupport::GeneratorOptions gen;
        gen.objects = 3000;
        corvane::testsupport::generate_catalogue_site(gen, scratch_ / "site");
        site_ = std::make_unique<corvane::testsupport::SampleSite>(scratch_ / "site");
        // The server is started before its address is read. The catalogue and the station list are
        // both taken from it.
        site_->start();
        ::setenv("CORVANE_CATALOGUE_URL", site_->base_url().c_str(), 1);
        ::setenv("CORVANE_STATION_LIST_URL", site_->base_url().c_str(), 1);
        fs::create_directories(scratch_ / "program");
        set_password(PASSWORD);
        corvane::set_base_dir(CORVANE_SOURCE_DIR);
        // Replaces the pause between retries with nothing, so a repeated request does not hold up
        // the tests.
        corvane::set_retry_sleep([](double) {});
        fs::create_directories(scratch_ / "data");
        // The data goes to the scratch directory, apart from the source tree used as base
        // directory. This is the directory cleanupTestCase() searches for the password.
        corvane::set_data_dir(scratch_ / "data");
        // Emptied after the directories are set, so nothing held in memory from before is taken
        // for the data of this run.
        corvane::reset_station_caches();
        corvane::clear_derived_caches();
        corvane::EnsureCacheOptions options;
        options.check_remote = true;
        corvane::ensure_cache(options);
        corvane::ensure_station_cache(false, {});
        // The search database comes last, when the catalogue and the stations are already in the
        // data directory.
        corvane::ensure_search_database({});
    }

    // Called once after the last test, when settings, caches, videos and logs of all tests are in
    // the data directory. Searching at this point covers what every test left there.
    void cleanupTestCase() {
        ::setenv("PATH", path_.saved().c_str(), 1);
        // Nothing the program wrote holds the password.
        for (const auto& entry : fs::recursive_directory_iterator(scratch_ / "data")) {
            // Directories and other special entries have no content to search.
            if (!entry.is_regular_file()) continue;
            QVERIFY2(read_all(entry.path()).find(PASSWORD) == std::string::npos, entry.path().c_str());
        }
        site_.reset();
    }

    void wrongEmptyAndCancelledAnswersKeepItLocked() {
        // Without this, a marker left in the settings could open the window before any answer is
        // given.
        forget_marker();
        auto w = make_window();
        QVERIFY(!probe::video_access_unlocked(*w));
        // isHidden() tells whether the section itself was hidden. isVisible() would be false as
        // well whenever another tab is in front, and would prove nothing about the lock.
        QVERIFY(probe::video_internal_section(*w)->isHidden());
        QVERIFY(!probe::video_unlock_button(*w)->isHidden());
        QCOMPARE(corvane::without_mnemonic(probe::video_unlock_button(*w)->text()), QString("Interne Videoaktionen freischalten..."));
        QCOMPARE(corvane::without_mnemonic(probe::video_public_button(*w)->text()), QString("Video-Webseite ansehen"));

        Answerer answers;
        // The first answer differs from the password only in its small k and s, so the comparison
        // has to respect case. The empty text is submitted and counts as a wrong answer; the last
        // entry cancels.
        answers.answers = {QString("kometen-schweif-4711"), QString(""), std::nullopt};
        // No waiting is needed between the clicks, as each returns only after its prompt and the
        // error box have been closed by the Answerer.
        for (int i = 0; i < 3; ++i) probe::video_unlock_button(*w)->click();
        QCOMPARE(answers.prompts, 3);
        QVERIFY(answers.masked);
        // Two error boxes (the cancelled prompt shows nothing), and still locked.
        QCOMPARE(answers.boxes, QStringList({"Corvane Suche|Falsches Passwort.", "Corvane Suche|Falsches Passwort."}));
        QVERIFY(!probe::video_access_unlocked(*w));
        QVERIFY(probe::video_internal_section(*w)->isHidden());
        // Either form is right: no settings file at all, or one without the marker. A wrong answer
        // must not leave anything that opens the next window.
        QVERIFY(!fs::exists(corvane::app_settings_path()) ||
                !corvane::load_app_settings().contains(corvane::VIDEO_AUTH_SETTING));

        // An internal action asks first, and does nothing when the answer is wrong.
        answers.answers = {QString("nein")};
        // Goes in with an action to run after the unlock. With the wrong answer there must be
        // neither a running job nor a record of one in the list.
        Access::request_video_password(*w, "station_year");
        QVERIFY(!probe::video_busy(*w));
        QVERIFY(probe::video_jobs(*w).empty());
    }

    void rightPasswordUnlocksAndStoresOnlyTheMarker() {
        forget_marker();
        auto w = make_window();
        Answerer answers;
        answers.answers = {QString(PASSWORD)};
        // Selecting the tab asks.
        probe::notebook(*w)->setCurrentIndex(4);
        // QTRY keeps the event loop running while it checks, which the Answerer's timer needs to
        // fill in the prompt.
        QTRY_VERIFY(probe::video_access_unlocked(*w));
        QCOMPARE(answers.prompts, 1);
        QVERIFY(answers.boxes.isEmpty());
        QVERIFY(!probe::video_internal_section(*w)->isHidden());
        QVERIFY(probe::video_unlock_button(*w)->isHidden());
        QCOMPARE(probe::status_text(*w), QString("Video-Bereich freigeschaltet."));
        // The file is searched as raw text first, so the password would be found under any key;
        // the parsed form is used for the marker below.
        const std::string file = read_all(corvane::app_settings_path());
        QVERIFY(file.find(PASSWORD) == std::string::npos);
        const auto settings = corvane::load_app_settings();
        // The marker is keyed by this user's secret: not a value of the deployment.
        const std::string marker = settings.value(corvane::VIDEO_AUTH_SETTING, std::string());
        // The stored value has to be the one the program works out for the present password, since
        // that comparison is what opens the next window without a prompt.
        QCOMPARE(QString::fromStdString(marker), QString::fromStdString(corvane::video_unlock_marker()));
        // The marker must differ from both values that can be had without this user's key: the
        // fingerprint in the deployment and the one computed from the password alone.
        QVERIFY(marker != corvane::deployment().video_password_fingerprint);
        QVERIFY(marker != corvane::video_password_fingerprint(PASSWORD));
        QVERIFY(fs::exists(corvane::video_unlock_key_path()));
        // Thirteen actions in rows of four, in their order.
        QCOMPARE(probe::video_action_buttons(*w).size(), size_t(14));
        QCOMPARE(probe::video_action_buttons(*w)[0]->objectName(), QString("video_all"));
        QCOMPARE(probe::video_action_buttons(*w)[3]->objectName(), QString("video_data_check"));
        QCOMPARE(probe::video_action_buttons(*w)[12]->objectName(), QString("video_discoverer_year"));
        QCOMPARE(probe::video_action_buttons(*w)[13]->objectName(), QString("video_station_map_year"));
        QCOMPARE(corvane::without_mnemonic(probe::video_action_buttons(*w)[4]->text()), QString("Video erstellen: Stationen nach Nummerierungsfolge"));
        // With four buttons to a row, index 4 and 5 are both in the second row (4 / 4 = 1, 5 / 4 =
        // 1) and share a y, while index 8 begins the third (8 / 4 = 2) and lies lower.
        QCOMPARE(probe::video_action_buttons(*w)[4]->y(), probe::video_action_buttons(*w)[5]->y());
        QVERIFY(probe::video_action_buttons(*w)[8]->y() > probe::video_action_buttons(*w)[4]->y());
        // The columns are meant to be equally wide. One pixel of difference is allowed, because a
        // width that does not divide evenly has to be spread over the columns.
        QVERIFY(std::abs(probe::video_action_buttons(*w)[0]->width() - probe::video_action_buttons(*w)[3]->width()) <= 1);
        // Nothing has run: the label says nothing is being made.
        QCOMPARE(probe::video_eta_label(*w)->text(), QString());
        QVERIFY(!probe::video_cancel_button(*w)->isEnabled());
        shot(w.get(), "video_tab_unlocked_de");
        // The language is switched in the open window, so the texts checked next have to be
        // replaced in widgets that already exist.
        Access::set_language(*w, "en");
        QCOMPARE(probe::notebook(*w)->tabText(4), QString("Video"));
        QCOMPARE(corvane::without_mnemonic(probe::video_cancel_button(*w)->text()), QString("Cancel"));
        QCOMPARE(corvane::without_mnemonic(probe::video_action_buttons(*w)[1]->text()), QString("Create video website: overview with animated thumbnails"));
        QCOMPARE(probe::video_jobs_view(*w)->model()->headerData(2, Qt::Horizontal).toString(), QString("Output/error"));
        QCOMPARE(probe::video_eta_label(*w)->text(), QString());
        shot(w.get(), "video_tab_unlocked_en");
    }

    // The value of the deployment (or the older marker) copied into the settings opens
    // nothing: the prompt comes.
    void markerCopiedFromTheDeploymentIsRefused() {
        // The settings with the right marker from the test before, kept whole because the loop
        // overwrites the marker in the file.
        const auto kept = corvane::load_app_settings();
        for (const std::string& copied :
             {corvane::deployment().video_password_fingerprint, corvane::video_password_fingerprint(PASSWORD)}) {
            auto settings = corvane::load_app_settings();
            settings[corvane::VIDEO_AUTH_SETTING] = copied;
            corvane::save_app_settings(settings);
            // A new window for each value, since the stored marker is judged when a window is
            // made: the lock is checked right after this with no event in between.
            auto w = make_window();
            QVERIFY(!probe::video_access_unlocked(*w));
            Answerer answers;
            answers.answers = {std::nullopt};
            probe::video_unlock_button(*w)->click();
            // Exactly one prompt shows that the click really asked and did not accept the copied
            // value on its own.
            QCOMPARE(answers.prompts, 1);
            QVERIFY(!probe::video_access_unlocked(*w));
            QVERIFY(probe::video_internal_section(*w)->isHidden());
        }
        corvane::save_app_settings(kept);  // the next test starts from the right marker
    }

    void storedMarkerUnlocksUntilThePasswordChanges() {
        // The marker of the last test matches: no prompt.
        {
            auto w = make_window();
            Answerer answers;
            QVERIFY(probe::video_access_unlocked(*w));
            // Going to another tab first makes sure that the next line is a real change; a tab
            // widget sends no signal when the tab is already the current one.
            probe::notebook(*w)->setCurrentIndex(0);
            probe::notebook(*w)->setCurrentIndex(4);
            // Time for about five ticks of the Answerer's 10 ms timer. A prompt that came in spite
            // of the marker would be seen and counted.
            QTest::qWait(50);
            QCOMPARE(answers.prompts, 0);
            QVERIFY(!probe::video_internal_section(*w)->isHidden());
        }
        // The deployment's password changed: the old marker no longer opens it.
        set_password("Neues-Passwort-0815");
        {
            auto w = make_window();
            QVERIFY(!probe::video_access_unlocked(*w));
            Answerer answers;
            answers.answers = {std::nullopt};
            probe::notebook(*w)->setCurrentIndex(0);
            probe::notebook(*w)->setCurrentIndex(4);
            QTRY_COMPARE(answers.prompts, 1);
            QVERIFY(!probe::video_access_unlocked(*w));
            QVERIFY(probe::video_internal_section(*w)->isHidden());
            // Cancelling the prompt is not a wrong answer, so no error box may appear.
            QVERIFY(answers.boxes.isEmpty());
        }
        // The tests that follow unlock with the usual password again.
        set_password(PASSWORD);
    }

    void withoutPasswordTheAreaStaysLocked() {
        // Set before the window is made, because the unlock button's text and state are checked as
        // soon as it exists.
        set_password(nullptr);
        forget_marker();
        auto w = make_window();
        Answerer answers;
        QCOMPARE(corvane::without_mnemonic(probe::video_unlock_button(*w)->text()), QString("Videoerzeugung ist hier nicht eingerichtet"));
        QVERIFY(!probe::video_unlock_button(*w)->isEnabled());
        probe::notebook(*w)->setCurrentIndex(4);
        // Selecting the tab and asking for an internal action are the two ways that lead to a
        // prompt elsewhere. With no password set up neither may ask, as no answer could be right.
        Access::request_video_password(*w, "gallery");
        QTest::qWait(50);
        QCOMPARE(answers.prompts, 0);
        QVERIFY(!probe::video_access_unlocked(*w));
        QVERIFY(probe::video_internal_section(*w)->isHidden());
        QVERIFY(probe::video_jobs(*w).empty());
        // The public button needs no unlock; without a gallery page it says so.
        probe::video_public_button(*w)->click();
        QTRY_COMPARE(answers.boxes, QStringList({"Corvane Suche|Noch nicht erzeugt"}));
        set_password(PASSWORD);
    }

    void remainingTimeTexts() {
        auto w = unlocked_window();
        QVERIFY(w);
        corvane::VideoTab* tab = probe::video_tab(*w);
        QLabel* label = probe::video_eta_label(*w);
        // The tab is driven by hand here and no encoder runs, so counts and elapsed time are
        // exactly those passed in. The job is given as a text key, and the label shows its
        // translation.
        tab->start_job("video_station_numbering");
        const QString job = "Video erstellen: Stationen nach Nummerierungsfolge";
        QCOMPARE(label->text(), job + " ...");
        // The job's name, then what it works on in the window's words.
        using corvane::ProgressStep;
        std::string language = "de";
        // Builds a text from a progress step in two stages: the step in words, then the job's name
        // in front. language is captured by reference, so setting it to "en" further down changes
        // what later calls return.
        auto words = [&](ProgressStep step, std::string subject = {}) {
            return tab->with_job_name(corvane::progress_words(language, {step, 0, 0, std::move(subject), nullptr}));
        };
        std::string text = words(ProgressStep::video_scan_start);
        QCOMPARE(QString::fromStdString(text), job + ": Lese MPC-Objekte ...");
        // With a total of 0 there is nothing to count, and the label shows the text without a
        // count or a remaining time.
        tab->update_progress(0, 0, text, 0);
        QCOMPARE(label->text(), job + ": Lese MPC-Objekte ...");
        text = words(ProgressStep::video_render, "station_numbering.mp4");
        // A total is known but nothing is done yet: the count appears, and the remaining time is
        // left out because there is no speed to work it out from.
        tab->update_progress(0, 7200, text, 0);
        QCOMPARE(label->text(), job + ": station_numbering.mp4 (0/7200)");
        QCOMPARE(probe::video_progress_bar(*w)->value(), 0);
        // No clock known: the remaining time is 00:00.
        tab->update_progress(3600, 7200, text, 0);
        QCOMPARE(label->text(), job + ": station_numbering.mp4 (3600/7200) - Restzeit: 00:00");
        QCOMPARE(probe::video_progress_bar(*w)->value(), probe::video_progress_bar(*w)->maximum() / 2);
        // Half of the frames took 60 seconds, so the other half is expected to take as long: 60 *
        // (7200 - 3600) / 3600 = 60 seconds, shown as 01:00.
        tab->update_progress(3600, 7200, text, 60);
        QCOMPARE(label->text(), job + ": station_numbering.mp4 (3600/7200) - Restzeit: 01:00");
        // In English: the job's name, the check's video in words.
        Access::set_language(*w, "en");
        language = "en";
        // The name in the job's record changes with the language too, not just the label, so texts
        // built from it afterwards are in one language.
        QCOMPARE(probe::video_jobs(*w).back().job, std::string("Create video: stations by numbering order"));
        QCOMPARE(QString::fromStdString(words(ProgressStep::keyframes, "station_year")),
                 QString("Create video: stations by numbering order: stations by discovery year"));
        // The state is passed as a text key. This is why the label can turn from "Done" to
        // "Fertig" below, when the language changes after the job has ended.
        tab->finish_job("video_status_done", "/tmp/x.mp4", true);
        QCOMPARE(label->text(), QString("Create video: stations by numbering order - Done"));
        QCOMPARE(probe::video_progress_bar(*w)->value(), probe::video_progress_bar(*w)->maximum());
        Access::set_language(*w, "de");
        QCOMPARE(label->text(), job + " - Fertig");
        QCOMPARE(job_cell(w.get(), 0, 1), QString("Fertig"));
    }

    void jobTableShowsTheLastForty() {
        auto w = unlocked_window();
        QVERIFY(w);
        corvane::VideoTab* tab = probe::video_tab(*w);
        // One job more than the table shows. These names are no known text keys and appear as they
        // are.
        for (int i = 1; i <= 41; ++i) tab->start_job("job " + std::to_string(i));
        // The list keeps all 41 jobs and only the table is cut to 40. Row r therefore shows job r
        // + 2: row 0 is job 2 and row 39 is job 41.
        QCOMPARE(probe::video_jobs(*w).size(), size_t(41));
        QCOMPARE(probe::video_jobs(*w).back().id, std::string("video_job_41"));
        QCOMPARE(probe::video_jobs_view(*w)->model()->rowCount(), 40);
        QCOMPARE(job_cell(w.get(), 0, 0), QString("job 2"));
        QCOMPARE(job_cell(w.get(), 39, 0), QString("job 41"));
        QCOMPARE(job_cell(w.get(), 39, 1), QString("Laeuft"));
        // The update goes to the newest job alone; the row before it has to keep its state.
        tab->update_job("Fertig", "/tmp/x.mp4");
        QCOMPARE(job_cell(w.get(), 39, 2), QString("/tmp/x.mp4"));
        QCOMPARE(job_cell(w.get(), 38, 1), QString("Laeuft"));
    }

    void missingFfmpegFailsWithRetry() {
        auto w = unlocked_window();
        QVERIFY(w);
        ::setenv("PATH", (scratch_ / "no-programs").c_str(), 1);
        Answerer answers;
        // PATH now names just a directory that these tests never create, so no ffmpeg can be
        // found. The job still starts, and the failure arrives later as a message.
        action(w.get(), "video_station_year")->click();
        QVERIFY(probe::video_busy(*w));
        QVERIFY(wait_for(w.get(), "video_error"));
        QVERIFY(!probe::video_busy(*w));
        QCOMPARE(job_cell(w.get(), 0, 0), QString("Video erstellen: Stationen nach Entdeckungsjahr"));
        QCOMPARE(job_cell(w.get(), 0, 1), QString("Fehler"));
        QCOMPARE(job_cell(w.get(), 0, 2), QString("Video-Erstellung fehlgeschlagen: ffmpeg wurde nicht gefunden."));
        QCOMPARE(probe::status_text(*w), QString("Video-Erstellung fehlgeschlagen: ffmpeg wurde nicht gefunden."));
        // After a failure the window has to be ready for another try: actions enabled, Cancel
        // disabled.
        QVERIFY(action(w.get(), "video_station_year")->isEnabled());
        QVERIFY(!probe::video_cancel_button(*w)->isEnabled());
        // The error dialog offers Retry, which runs the same action again.
        QDialog* dialog = nullptr;
        // The dialog is looked up by its object name among all top-level windows, and isVisible()
        // passes over one that was closed but still exists. The Answerer leaves it open, as it
        // handles only input dialogs and message boxes.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->objectName() == "error_dialog" && top->isVisible()) dialog = qobject_cast<QDialog*>(top);
        QVERIFY(dialog);
        auto* retry = dialog->findChild<QPushButton*>("error_retry");
        QVERIFY(retry);
        retry->click();
        QVERIFY(wait_for(w.get(), "video_error"));
        // Retry adds a second record; the first one stays in the table with its error.
        QCOMPARE(probe::video_jobs(*w).size(), size_t(2));
        QCOMPARE(QString::fromStdString(probe::video_jobs(*w)[1].job), QString("Video erstellen: Stationen nach Entdeckungsjahr"));
        QCOMPARE(QString::fromStdString(probe::video_jobs(*w)[1].status), QString("Fehler"));
        ::setenv("PATH", path_.saved().c_str(), 1);
        // Closed here because the next tests search the top-level windows for the same object
        // name.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->objectName() == "error_dialog") top->close();
    }

    // An encoder that never reads: with the (shortened) limit the job ends with the
    // message; with the default minute, Cancel ends it at once; no encoder is left.
    void sleepingEncoderEndsWithTheMessageOrOnCancel() {
        auto w = unlocked_window();
        QVERIFY(w);
        const fs::path bin = scratch_ / "sleeping-bin";
        fs::create_directories(bin);
        // The script writes its own process number and then uses exec, so sleep takes over the
        // same process and the number stays valid. Nothing ever reads the pictures sent to it, and
        // the pipe fills up.
        std::ofstream(bin / "ffmpeg") << "#!/bin/sh\necho $$ > \"$(dirname \"$0\")/encoder.pid\"\nexec sleep 600\n";
        // The file needs the execute bit to be started as ffmpeg. Its directory is put in front of
        // the saved PATH, which stays behind it so that the script still finds dirname and sleep.
        fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
        ::setenv("PATH", (bin.string() + ":" + path_.saved()).c_str(), 1);
        auto encoder_gone = [&] {
            const pid_t encoder = std::stoi(read_all(bin / "encoder.pid"));
            // Signal 0 sends nothing and only asks whether the process exists. It is asked up to
            // 100 times with 20 ms between, about two seconds. A process that ended but was not
            // waited for still exists in this sense, so the program must also have collected it.
            for (int k = 0; k < 100 && ::kill(encoder, 0) == 0; ++k) QTest::qWait(20);
            return ::kill(encoder, 0) == -1;
        };
        Answerer answers;
        // One second in place of the default minute, so that this part ends quickly. It has to be
        // set before the job starts waiting on the encoder.
        corvane::set_outside_program_timeout_seconds(1);
        action(w.get(), "video_station_numbering")->click();
        QVERIFY(wait_for(w.get(), "video_error", 60000));
        // Only the beginning of the message is compared; what follows it is left open.
        QVERIFY(job_cell(w.get(), 0, 2).startsWith("Video-Erstellung fehlgeschlagen: ffmpeg nimmt keine Bilder mehr an"));
        QVERIFY(encoder_gone());
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->objectName() == "error_dialog") top->close();

        // Zero brings back the default limit, against which the time of the cancel is measured
        // below.
        corvane::set_outside_program_timeout_seconds(0);
        // Without this the wait below would find the file of the first encoder and go on before
        // the second one had started.
        fs::remove(bin / "encoder.pid");
        action(w.get(), "video_station_numbering")->click();
        QTRY_VERIFY_WITH_TIMEOUT(fs::exists(bin / "encoder.pid"), 60000);
        QTest::qWait(1500);  // the pipe and the frame buffers are full: the write waits
        QVERIFY(probe::video_busy(*w));
        QElapsedTimer clock;
        clock.start();
        probe::video_cancel_button(*w)->click();
        QVERIFY(wait_for(w.get(), "video_error", 30000));
        QVERIFY2(clock.elapsed() < 5000, std::to_string(clock.elapsed()).c_str());  // not the minute of the limit
        // Row 1 is the second job; row 0 holds the one that ran into the limit. A cancel is shown
        // as its own state and not as an error.
        QCOMPARE(job_cell(w.get(), 1, 1), QString("Abgebrochen"));
        QVERIFY(encoder_gone());
        ::setenv("PATH", path_.saved().c_str(), 1);
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->objectName() == "error_dialog") top->close();
    }

    void dataCheckFinishes() {
        auto w = unlocked_window();
        QVERIFY(w);
        Answerer answers;
        opened_.clear();
        QStringList tab_texts;
        QList<int> bar_values;
        // The signal comes when the window has finished with a message, so the label and the bar
        // read here already show that progress step. Both lists grow together, one entry for each
        // step.
        QObject::connect(w.get(), &CorvaneApp::message_handled, w.get(), [&](const QString& kind) {
            if (kind != "progress") return;
            tab_texts << probe::video_eta_label(*w)->text();
            bar_values << probe::video_progress_bar(*w)->value();
        });
        action(w.get(), "video_data_check")->click();
        QVERIFY(wait_for(w.get(), "video_check_done"));
        QCOMPARE(job_cell(w.get(), 0, 0), QString("Video-Datencheck ohne Rendern"));
        QCOMPARE(job_cell(w.get(), 0, 1), QString("Fertig"));
        QTRY_COMPARE(answers.boxes.size(), qsizetype(1));
        const QString output = job_cell(w.get(), 0, 2);
        // Both results are accepted, because which one comes depends on the generated data. With
        // nothing found, no page is opened and the box repeats the sentence of the table;
        // otherwise the page is opened once and the box names it.
        if (output == "Video-Datencheck: keine Stillstandsbereiche gefunden.") {
            QVERIFY(opened_.empty());
            QCOMPARE(answers.boxes[0], QString("Corvane Suche|") + output);
        } else {
            QVERIFY(output.endsWith(".html"));
            QCOMPARE(opened_.size(), size_t(1));
            QCOMPARE(answers.boxes[0], "Corvane Suche|Video-Datencheck erstellt: " + output);
        }
        QVERIFY(!probe::progress_visible(*w));
        // The tab followed the check: its bar moved, its texts name the check and the
        // video being checked in words, with the remaining time.
        // (Progress messages that come faster than the window handles them are merged.)
        QVERIFY(!tab_texts.filter(QRegularExpression(
                    "^Video-Datencheck ohne Rendern: [A-Z][a-z]+ nach [A-Za-z ]+ \\(\\d+/\\d+\\) - Restzeit: \\d\\d:\\d\\d$")).isEmpty());
        // max_element needs a list that is not empty. The check before this one ensures it, as it
        // found a text and each text was stored together with a bar value.
        QVERIFY(*std::max_element(bar_values.begin(), bar_values.end()) > 0);
        QCOMPARE(probe::video_eta_label(*w)->text(), QString("Video-Datencheck ohne Rendern - Fertig"));

        // The same in the English window, the status line included.
        Access::set_language(*w, "en");
        // The first handler is still connected and goes on filling this list, so it is emptied to
        // hold only the English texts of the second run.
        tab_texts.clear();
        QStringList status_texts;
        QObject::connect(w.get(), &CorvaneApp::message_handled, w.get(), [&](const QString& kind) {
            if (kind == "progress") status_texts << probe::status_text(*w);
        });
        answers.boxes.clear();
        action(w.get(), "video_data_check")->click();
        QVERIFY(wait_for(w.get(), "video_check_done"));
        QTRY_COMPARE(answers.boxes.size(), qsizetype(1));
        QVERIFY(!tab_texts.isEmpty());
        // Each text counts here, not just one: a single progress line left in German, in the tab
        // or in the status line, fails the test.
        for (const QString& text : tab_texts + status_texts)
            QVERIFY2(text.startsWith("Video data check without rendering: "), qPrintable(text));
        QVERIFY(!tab_texts.filter(QRegularExpression("^Video data check without rendering: [a-z]+ by [a-z ]+ \\(")).isEmpty());
        QCOMPARE(probe::video_eta_label(*w)->text(), QString("Video data check without rendering - Done"));
        shot(w.get(), "video_tab_check_done_en");
        Access::set_language(*w, "de");
        shot(w.get(), "video_tab_check_done_de");
    }

    void shortVideoWithTheRealEncoder() {
        auto w = unlocked_window();
        QVERIFY(w);
        corvane::VideoRunTiming timing;
        // Two seconds of video without the hold at the end or the intro leave few frames, so a
        // real encoding run finishes soon. The setting belongs to this window.
        timing.seconds = 2;
        timing.end_hold_seconds = 0;
        timing.include_intro = false;
        Access::set_video_run_timing(*w, timing);
        Answerer answers;
        opened_.clear();
        QStringList eta_texts;
        QObject::connect(w.get(), &CorvaneApp::message_handled, w.get(),
                         [&](const QString& kind) {
                             if (kind == "progress") eta_texts << probe::video_eta_label(*w)->text();
                         });
        action(w.get(), "video_station_code_numbering")->click();
        // These states are checked right after the click, before any message was handled: the
        // buttons must already be blocked, or a second click could start another job.
        QVERIFY(probe::video_busy(*w));
        QVERIFY(!action(w.get(), "video_all")->isEnabled());
        QVERIFY(probe::video_cancel_button(*w)->isEnabled());
        QCOMPARE(probe::notebook(*w)->currentIndex(), 4);
        QVERIFY(probe::progress_visible(*w));
        QVERIFY(wait_for(w.get(), "video_done"));
        const fs::path video = corvane::video_dir() / corvane::video_spec("station_code_numbering").output;
        // A size check only: it tells a video with content from an empty or barely begun file.
        QVERIFY(fs::file_size(video) > 1000);
        QCOMPARE(job_cell(w.get(), 0, 1), QString("Fertig"));
        QCOMPARE(job_cell(w.get(), 0, 2), QString::fromStdString(video.string()));
        QCOMPARE(opened_.size(), size_t(1));
        QCOMPARE(opened_[0], QUrl::fromLocalFile(QString::fromStdString(video.string())));
        QTRY_COMPARE(answers.boxes.size(), qsizetype(1));
        QCOMPARE(answers.boxes[0], "Corvane Suche|Video-Ausgabe erstellt: 1\n" + QString::fromStdString(video.string()));
        QCOMPARE(probe::status_text(*w), QString("Video-Ausgabe erstellt: 1"));
        QVERIFY(!probe::progress_visible(*w));
        QVERIFY(!probe::video_cancel_button(*w)->isEnabled());
        QVERIFY(action(w.get(), "video_all")->isEnabled());
        // The log has the run's lines; the label ended with the count and remaining time.
        QVERIFY(!probe::video_log_view(*w)->toPlainText().isEmpty());
        const QString job = "Video erstellen: Stationscodes nach Nummerierungsfolge";
        // The job's name and the file name are escaped, as the dot in the file name would
        // otherwise match any character. The anchors at both ends make sure that the label holds
        // nothing besides name, count and remaining time.
        QVERIFY(!eta_texts.filter(QRegularExpression("^" + QRegularExpression::escape(job + ": " + QString::fromStdString(video.filename().string())) + " \\(\\d+/\\d+\\) - Restzeit: \\d\\d:\\d\\d$")).isEmpty());
        QCOMPARE(probe::video_eta_label(*w)->text(), job + " - Fertig");
        shot(w.get(), "video_tab_done");

        // Regenerate on the evaluation table's gallery row runs the gallery job.
        answers.boxes.clear();
        // The video above was opened too; without clearing, the count of one below would be wrong.
        opened_.clear();
        QVERIFY(regenerate_gallery_row(w.get()));
        QVERIFY(probe::video_busy(*w));
        QVERIFY(wait_for(w.get(), "video_done"));
        const fs::path gallery = corvane::video_dir() / "video_gallery.html";
        QVERIFY(fs::exists(gallery));
        QCOMPARE(QString::fromStdString(probe::video_jobs(*w).back().job),
                 QString("Video-Webseite erstellen: Uebersicht mit animierten Vorschaubildern"));
        QCOMPARE(QString::fromStdString(probe::video_jobs(*w).back().output), QString::fromStdString(gallery.string()));
        QCOMPARE(opened_.size(), size_t(1));
        QCOMPARE(opened_[0], QUrl::fromLocalFile(QString::fromStdString(gallery.string())));
        // Now the public button opens it.
        opened_.clear();
        probe::video_public_button(*w)->click();
        // Checked without waiting, since the button opens the page within the click. With no page
        // there, the same button showed the message "Noch nicht erzeugt" in an earlier test.
        QCOMPARE(opened_.size(), size_t(1));
    }

    void cancelInTheMiddleOfAVideo() {
        auto w = unlocked_window();
        QVERIFY(w);
        Access::set_language(*w, "en");
        Answerer answers;
        action(w.get(), "video_station_numbering")->click();
        // Wait until frames are being encoded, then check the window still answers.
        QTRY_VERIFY_WITH_TIMEOUT(probe::video_eta_label(*w)->text().contains("Remaining: "), 120000);
        QTest::qWait(300);
        shot(w.get(), "video_tab_running");
        QElapsedTimer clock;
        clock.start();
        // The waiting events must be handled within a second while the encoding goes on, which
        // fails if the work ever blocks the window's own thread.
        QApplication::processEvents();
        QVERIFY(clock.elapsed() < 1000);
        // The evaluation table's gallery row: Regenerate is refused while the job runs.
        QVERIFY(regenerate_gallery_row(w.get()));
        QCOMPARE(probe::status_text(*w), QString("A video job is already running; please wait until it has finished."));
        // The helper returned true because it found the row and pressed the button. That nothing
        // was started shows in the status line and in the list, which still has one job.
        QCOMPARE(probe::video_jobs(*w).size(), size_t(1));
        probe::notebook(*w)->setCurrentIndex(4);
        // A search (main busy state) leaves the video buttons disabled and Cancel enabled.
        w->run_search("discoverer");
        QVERIFY(!action(w.get(), "video_gallery")->isEnabled());
        QVERIFY(probe::video_cancel_button(*w)->isEnabled());
        QVERIFY(wait_for(w.get(), "search_done"));
        QVERIFY(!action(w.get(), "video_gallery")->isEnabled());
        QVERIFY(probe::video_cancel_button(*w)->isEnabled());

        // Cancel only asks the job to stop. The table shows the request at once, and the final
        // state comes with the job's last message, which for a cancelled job is of the kind
        // "video_error" as well.
        probe::video_cancel_button(*w)->click();
        QCOMPARE(job_cell(w.get(), 0, 1), QString("Cancellation requested ..."));
        QVERIFY(probe::video_log_view(*w)->toPlainText().contains("Cancellation requested ..."));
        QVERIFY(wait_for(w.get(), "video_error"));
        // The user's cancel is no failure: "Cancelled" in the table and the status line,
        // no error window, and it follows a language switch.
        QCOMPARE(job_cell(w.get(), 0, 1), QString("Cancelled"));
        QCOMPARE(job_cell(w.get(), 0, 2), QString());
        QCOMPARE(probe::status_text(*w), QString("Create video: stations by numbering order - Cancelled"));
        // A dialog opened a little late would be missed by a check made at once, so the event loop
        // gets a moment first.
        QTest::qWait(50);
        for (QWidget* top : QApplication::topLevelWidgets())
            QVERIFY(!(top->objectName() == "error_dialog" && top->isVisible()));
        Access::set_language(*w, "de");
        QCOMPARE(job_cell(w.get(), 0, 1), QString("Abgebrochen"));
        QCOMPARE(probe::status_text(*w), QString("Video erstellen: Stationen nach Nummerierungsfolge - Abgebrochen"));
        QVERIFY(action(w.get(), "video_gallery")->isEnabled());
        // Nothing under the video's own name; a shortened video stays under the temporary
        // name only when the encoder finished it in the moment Cancel leaves it, and whole.
        const fs::path output = corvane::video_dir() / corvane::video_spec("station_numbering").output;
        // The path is copied first, because replace_extension() changes the object it is called on
        // and output is still needed below. A name "a.mp4" becomes "a.part.mp4".
        const fs::path part = fs::path(output).replace_extension(".part.mp4");
        if (fs::exists(part)) QVERIFY(corvane::mp4_is_complete(part));
        // Holds only as long as no earlier test finishes this video; the two runs in
        // sleepingEncoderEndsWithTheMessageOrOnCancel() ended with an error and a cancel.
        QVERIFY(!fs::exists(output));
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->objectName() == "error_dialog") top->close();
    }

    void buttonStatesFollowASearch() {
        auto w = unlocked_window();
        QVERIFY(w);
        w->run_search("discoverer");
        // The search marks the window busy before run_search() returns, so the buttons can be
        // checked without waiting.
        QVERIFY(probe::busy(*w));
        for (QPushButton* b : probe::video_action_buttons(*w)) QVERIFY(!b->isEnabled());
        // No video job is running, so there is nothing to cancel. In cancelInTheMiddleOfAVideo()
        // the same search leaves Cancel enabled because a video job runs beside it.
        QVERIFY(!probe::video_cancel_button(*w)->isEnabled());
        QVERIFY(wait_for(w.get(), "search_done"));
        for (QPushButton* b : probe::video_action_buttons(*w)) QVERIFY(b->isEnabled());
        QVERIFY(!probe::video_cancel_button(*w)->isEnabled());
    }

    void closingDuringAVideoJobEndsTheEncoder() {
        auto w = unlocked_window();
        QVERIFY(w);
        action(w.get(), "video_discoverer_numbering")->click();
        // The remaining time appears only once frames have been counted, so the encoder is at work
        // when the window is closed.
        QTRY_VERIFY_WITH_TIMEOUT(probe::video_eta_label(*w)->text().contains("Restzeit: "), 120000);
        // Shows that there is a child process to end; without it the count of 0 below would prove
        // nothing.
        QVERIFY(live_children() >= 1);
        w->close();
        // What the program does after its window closed: stop the jobs, and end any
        // encoder still running when they do not stop in time.
        if (!w->stop_jobs(500)) corvane::terminate_video_encoders();
        // Given up to ten seconds, as ending a process takes a moment. The window object is
        // destroyed only after this, so its destructor can't be what ended the encoder.
        QTRY_COMPARE_WITH_TIMEOUT(live_children(), 0, 10000);
        w.reset();
    }
};

int main(int argc, char** argv) {
    // Has to be set before the QApplication is made, which chooses its platform in the
    // constructor. Offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Made after the application and destroyed before it, since widgets may exist only while there
    // is a QApplication.
    DesktopVideoTest test;
    // Returns the number of failed tests, so the exit code is 0 only when all passed.
    return QTest::qExec(&test, argc, argv);
}

#include "desktop_video_test.moc"
