// The curation side of the window on the offscreen platform, over a generated catalogue
// served on loopback: the evaluation table's output and grey rows and its buttons, the
// quality filter, the variant review with merge and undo, the override editor (save,
// failed save, export, import of good and bad files), backups, and the assignment review
// turning rows into station-code overrides.
#include <QAbstractButton>
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QScrollBar>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <set>

#include "corvane_core/digest.h"
#include "corvane_core/json_io.h"
#include "corvane_core/reports.h"
#include "corvane_core/page_cache.h"
#include "corvane_core/paths.h"
#include "corvane_core/settings.h"
#include "corvane_core/stations.h"
#include "corvane_gui/curation/names.h"
#include "corvane_gui/curation/override_edits.h"
#include "corvane_gui/curation/overrides.h"
#include "corvane_gui/curation/station_code_report.h"
#include "corvane_gui/desktop/corvane_app.h"
#include "corvane_gui/desktop/desktop_test_access.h"
#include "corvane_gui/evaluation/change_report.h"
#include "corvane_gui/desktop/evaluation_tab.h"
#include "support/desktop_probe.h"
#include "corvane_gui/desktop/row_model.h"
#include "corvane_gui/desktop/window_conduct.h"
#include "corvane_gui/evaluation/global_statistics.h"
#include "support/catalogue_generator.h"
#include "support/sample_site.h"
#include "support/test_kit.h"

namespace fs = std::filesystem;
using corvane::CorvaneApp;
namespace probe = corvane::probe;
using corvane::RowModel;

using Access = corvane::DesktopTestAccess;

namespace {

// Hidden windows are passed over, so a closed dialog that still exists is not found again. With
// several visible windows of one name the last in Qt's list is returned, and a test that needs a
// particular one must keep its pointer before opening the next.
QDialog* find_window(const QString& name) {
    QDialog* found = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible()) found = qobject_cast<QDialog*>(w);
    return found;
}

void close_all(const QString& name) {
    // topLevelWidgets() hands out a list of its own, and Qt deletes a delete-on-close window later
    // from the event loop, so closing windows inside the loop does not upset it.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible()) w->close();
}

template <typename T>
T* child(QWidget* window, const char* name) {
    // A null window gives a null child, so a failed find_window() can be passed straight in. The
    // result still has to be checked before it is used.
    return window ? window->findChild<T*>(name) : nullptr;
}

// Answers every modal box from a timer: Yes (or No) for questions, OK otherwise; keeps
// the texts in the order shown.
struct Answerer {
    QStringList texts;
    QList<QWidget*> parents;   // the window each box belongs to
    QStringList button_texts;  // of the questions: Yes and No as shown
    QList<int> title_room;     // width left beside the whole title in the title bar
    // Read when a box is up, not when the Answerer is made, so a test may change it at any time
    // before the question appears.
    bool yes = true;
    // The slot below holds the address of this Answerer, so it must stay where it was made and not
    // be copied. When it goes out of scope the timer goes too, and a modal box shown after that
    // would wait without an answer.
    std::shared_ptr<QTimer> timer = std::make_shared<QTimer>();
    Answerer() {
        timer->setInterval(10);
        QObject::connect(timer.get(), &QTimer::timeout, [this] {
            // A modal box runs an event loop of its own in which this timer keeps firing; that is
            // how the box is reached while the code that showed it is still blocked. Modal windows
            // that are not a QMessageBox, such as the error dialog, are left to the test.
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            texts << box->text();
            parents << box->parentWidget();
            title_room << box->width() - corvane::title_bar_width(box->windowTitle(), box);
            if (box->button(QMessageBox::Yes))
                button_texts << box->button(QMessageBox::Yes)->text() << box->button(QMessageBox::No)->text();
            // A box without the wanted button is a plain message and is accepted, whatever "yes"
            // says. Once the box is closed it is no longer the active modal widget, so the next
            // tick does not record it a second time.
            if (QAbstractButton* b = box->button(yes ? QMessageBox::Yes : QMessageBox::No))
                b->click();
            else
                box->accept();
        });
        timer->start();
    }
};

// Another process holding the override store's lock until released (or, should the test
// hang, for a minute at most).
class StoreLockHolder {
public:
    explicit StoreLockHolder(const fs::path& lock_file) {
        // Two pipes tie the processes together: over "locked" the child reports with one byte that
        // it has the lock, and the closing of "release" by the parent tells the child to end.
        // Nothing is ever written to "release".
        int locked[2], release[2];
        // Without both pipes the object stays as initialised: held() is false and release() finds
        // nothing to do, so the test stops at its check of held().
        if (pipe(locked) != 0 || pipe(release) != 0) return;
        const std::string path = lock_file.string();
        pid_ = fork();
        if (pid_ == 0) {
            // Only calls that are safe in the child of a threaded process.
            close(locked[0]);
            // The child inherits the write end as well. Kept open here, it would stop the pipe
            // from hanging up when the parent closes its own, and the child would sit out the full
            // minute.
            close(release[1]);
            // flock() belongs to the open file, so the child opens the path itself and holds the
            // lock apart from whatever the test process opens. O_CREAT covers a store that has not
            // made its lock file yet.
            const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
            const char c = 1;
            if (write(locked[1], &c, 1) != 1) _exit(1);
            // The closed write end shows up as a hang-up, which poll() reports whether it was
            // asked for or not. The child then ends through _exit(), which skips the exit handlers
            // and buffered output it inherited, and its end frees the lock.
            pollfd wait{release[0], POLLIN, 0};
            poll(&wait, 1, 60000);
            _exit(0);
        }
        // The parent gives up its write end before reading: if the child fails before it has the
        // lock, read() then returns 0 at the end of the pipe instead of blocking.
        close(locked[1]);
        close(release[0]);
        char c = 0;
        // This read blocks until the child has the lock, so held() already has its final answer
        // when the constructor returns. A failed fork leaves pid_ at -1 and held_ false.
        held_ = pid_ > 0 && read(locked[0], &c, 1) == 1;
        close(locked[0]);
        release_fd_ = release[1];
    }
    ~StoreLockHolder() { release(); }
    bool held() const { return held_; }
    void release() {
        // The descriptor is set to -1 at the first call, so the destructor may follow an explicit
        // release() without closing or waiting twice.
        if (release_fd_ < 0) return;
        // Closing comes before waiting, since the close is what ends the child. When waitpid()
        // returns the child is gone and its lock with it, so a caller can count on the lock being
        // free.
        close(release_fd_);
        release_fd_ = -1;
        int status = 0;
        if (pid_ > 0) waitpid(pid_, &status, 0);
    }

private:
    pid_t pid_ = -1;
    int release_fd_ = -1;
    bool held_ = false;
};

void select_row(QTableView* view, int row, bool add = false) {
    view->selectionModel()->setCurrentIndex(
        view->model()->index(row, 0),
        (add ? QItemSelectionModel::Select : QItemSelectionModel::ClearAndSelect) | QItemSelectionModel::Rows);
}

int find_row(QTableView* view, int column, const QString& text) {
    // Compares the whole cell exactly and returns the first hit in the order on display. A result
    // of -1 has to be caught by the caller before it is used as a row.
    for (int r = 0; r < view->model()->rowCount(); ++r)
        if (view->model()->index(r, column).data().toString() == text) return r;
    return -1;
}

// Size and time of every file under `dir`: what a stray write would change.
std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> files_under(const fs::path& dir) {
    std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> out;
    // Files are keyed by path, so besides a changed file also a new or a vanished one makes two of
    // these maps differ. Directories alone do not count.
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out[e.path().string()] = {e.file_size(), e.last_write_time()};
    return out;
}

// Alt+letter marks of the texts: every text has one, no letter twice.
void expect_unique_mnemonics(const QStringList& texts, const QString& where) {
    std::set<QChar> letters;
    for (const QString& text : texts) {
        int marks = 0;
        for (int i = 0; i + 1 < text.size(); ++i)
            if (text[i] == '&') {
                // Qt draws "&&" as a plain ampersand, so it is no mark; the step after it skips
                // the second character so that it is not taken for the start of one. "A && &B" has
                // the one mark B.
                if (text[i + 1] != '&') {
                    ++marks;
                    // Letters are compared in lower case because Alt+s and Alt+S are the same key.
                    // QFAIL returns from this helper only: the test is marked as failed, but its
                    // caller goes on.
                    if (!letters.insert(text[i + 1].toLower()).second)
                        QFAIL(qPrintable(where + ": letter taken twice: " + text));
                }
                ++i;
            }
        if (marks != 1) QFAIL(qPrintable(where + ": no single mnemonic: " + text));
    }
}

// Every column but a stretching last one is as wide as its heading and as the cells
// of its first rows (up to the widest a fitted column gets), so nothing there is cut.
void expect_content_shown(QTableView* view, const QString& where) {
    QHeaderView* header = view->horizontalHeader();
    QAbstractItemModel* model = view->model();
    const QFontMetrics metrics(view->font());
    // Past this width a cell may be cut, so the checks below ask for the smaller of it and the
    // text's need: a text of 700 pixels still passes with a column of 480.
    const int widest = 480;
    for (int c = 0; c < model->columnCount(); ++c) {
        if (header->sectionResizeMode(c) == QHeaderView::Stretch) continue;
        // A last column that stretches takes what room is left over, so its width says nothing
        // about a fit to the content.
        if (header->stretchLastSection() && c == model->columnCount() - 1) continue;
        const QString heading = model->headerData(c, Qt::Horizontal).toString();
        QVERIFY2(view->columnWidth(c) >= std::min(widest, header->sectionSizeHint(c)),
                 qPrintable(where + ": heading " + heading));
        for (int r = 0; r < std::min(model->rowCount(), 50); ++r) {
            const QString text = model->index(r, c).data().toString();
            // The 6 pixels stand for the margin around the text in its cell; without them a column
            // exactly as wide as its text would pass and still cut it.
            QVERIFY2(view->columnWidth(c) >= std::min(widest, metrics.horizontalAdvance(text) + 6),
                     qPrintable(where + ": " + heading + " " + text));
        }
    }
}

// A table whose columns share the window's width (the two reviews) shows every
// column within the view, each at least as wide as its heading; long cells are cut.
void expect_columns_within_view(QTableView* view, const QString& where) {
    QHeaderView* header = view->horizontalHeader();
    // The last column as the user sees it, which need not be the model's last once columns have
    // been moved. If its right edge lies inside the viewport, the others do as well.
    const int last = header->logicalIndex(header->count() - 1);
    QVERIFY2(header->sectionViewportPosition(last) + header->sectionSize(last) <= view->viewport()->width(),
             qPrintable(where));
    QVERIFY2(view->horizontalScrollBar()->maximum() == 0, qPrintable(where));
    for (int c = 0; c < header->count(); ++c)
        QVERIFY2(view->columnWidth(c) >= header->sectionSizeHint(c),
                 qPrintable(where + ": heading " + view->model()->headerData(c, Qt::Horizontal).toString()));
}

double station_count(const std::string& label) {
    // The tests take this figure before and after a change of the mappings, so they see its effect
    // on the statistic and not just the entry in the store. A label without objects counts as 0.
    const corvane::GlobalStatistics stats = corvane::aggregate_cached_statistics({}, false);
    return stats.at(std::string(corvane::STAT_STATION_NAME)).value(label);
}

}  // namespace

// Qt Test runs the slots in the order they are declared, on one window, one data directory and one
// override store. Some tests need that order, as the first look at the quality tab must come
// before any quality run. A test that changes the store therefore puts it back, or takes its own
// copy of the state to compare with.
class DesktopCurationTest : public QObject {
    Q_OBJECT

    corvane::testsupport::ScratchDir scratch_{"curation-ui"};
    std::unique_ptr<corvane::testsupport::SampleSite> site_;
    std::unique_ptr<CorvaneApp> w_;
    // Filled by the replaced URL opener instead of starting a browser; an empty list proves that
    // nothing was opened. Tests clear it before the click they watch.
    std::vector<QUrl> opened_;
    // Each request to open a folder with its flag: true goes with a file to be shown selected,
    // false with the plain folder.
    std::vector<std::pair<fs::path, bool>> folders_;
    // The answer of the replaced file chooser for saving and loading alike. A test sets it before
    // it clicks Export or Import, and leaving it as it is makes an import read the file just
    // exported.
    QString chosen_file_;

    // Waits until a worker message of `kind` (or "error") has been handled.
    bool wait_for(const QString& kind, int timeout_ms = 120000) {
        // The signal is connected only now, so a message handled before the call is missed and the
        // wait runs into its timeout. Start the work and call this next, with no event handling in
        // between.
        bool done = false, failed = false;
        auto connection = QObject::connect(w_.get(), &CorvaneApp::message_handled, [&](const QString& k) {
            if (k == kind) done = true;
            if (k == "error") failed = done = true;
        });
        QElapsedTimer clock;
        clock.start();
        while (!done && clock.elapsed() < timeout_ms) QTest::qWait(20);
        // The slot writes to local variables by reference, so it has to be cut off before they go
        // out of scope; a later message would otherwise write to dead memory.
        QObject::disconnect(connection);
        if (failed) qWarning("error: %s", qPrintable(probe::status_text(*w_).left(400)));
        // An "error" ends the wait at once and counts as failure, even when the wanted kind came
        // as well. A timeout leaves "done" false and fails too.
        return done && !failed;
    }

    QPushButton* button(QWidget* window, const char* name) { return child<QPushButton>(window, name); }

private Q_SLOTS:
    void initTestCase() {
        // A write past the file size limit normally kills the process with this signal. Ignored,
        // it makes the write fail with an error instead, which the failed save in
        // overrideEditorSavesExportsAndImports depends on.
        std::signal(SIGXFSZ, SIG_IGN);
        corvane::testsupport::GeneratorOptions gen;
        // Later checks rest on this number: the recalculated statistics cache names 6000 objects,
        // and the last page, at a thousand objects a page, is NumberedMPs005001.html.
        gen.objects = 6000;
        corvane::DeploymentSettings s;
        s.station_list_name = "Beispiel-Stationsliste";
        site_ = corvane::testsupport::serve_generated_site(scratch_, gen, s);
        // A retry after a failed request goes ahead at once, so the tests do not spend time
        // waiting.
        corvane::set_retry_sleep([](double) {});
        fs::create_directories(scratch_ / "data");
        // The directory is set and the caches are emptied before the window is built, so that the
        // window starts from the scratch data and from nothing read earlier.
        corvane::set_data_dir(scratch_ / "data");
        corvane::reset_station_caches();
        corvane::clear_derived_caches();
        w_ = std::make_unique<CorvaneApp>();
        // The replacements go in before the window is shown and before events run, so no action of
        // a test reaches a real browser, file manager or file dialog.
        Access::set_url_opener(*w_, [this](const QUrl& url) { opened_.push_back(url); });
        Access::set_folder_opener(*w_, [this](const fs::path& p, bool select) { folders_.push_back({p, select}); });
        Access::set_file_chooser(*w_, [this](bool, const QString&, const QString&) { return chosen_file_; });
        w_->show();
        w_->set_term("Spacewatch");
        // The first search has to be through before any test starts; its closing message would
        // otherwise arrive in the middle of one.
        QVERIFY(wait_for("search_done"));
    }
    void cleanupTestCase() {
        // Jobs may still use the window and the site. They are waited for, their messages are
        // handled while the window exists, and then the window goes before the site it loads from.
        QTRY_VERIFY_WITH_TIMEOUT(!Access::jobs_running(*w_), 60000);
        Access::process_worker_queue(*w_);
        w_.reset();
        site_.reset();
    }

    void evaluationTableHasOutputAndGreyRows() {
        // No search result held: output rows, then all twelve grey rows in their order.
        Access::populate_analysis_rows(*w_, {}, false);
        RowModel* model = probe::evaluation_rows_model(*w_);
        const int n = model->rowCount();
        // More than twelve means that at least one output row stands before the twelve grey ones,
        // which the row numbers counted from the end below rely on.
        QVERIFY(n > 12);
        QCOMPARE(model->cell(n - 12, 1), QString("Trefferart"));
        QCOMPARE(model->cell(n - 1, 1), QString("Stationscode-Zuordnungsbericht"));
        QCOMPARE(model->row(n - 1)->foreground, QColor("#777777"));
        QCOMPARE(model->cell(n - 1, 3), QString("Noch nicht berechnet."));
        QCOMPARE(model->cell(0, 0), QString("Ausgabe"));
        // A search's statistic rows remove the four result grey rows: by their kind.
        using corvane::RowKind;
        const auto rows = corvane::analysis_placeholder_rows(
            {{"Trefferart: X", "a", 1.0, "", RowKind::search_hit_type},
             {"Benannt/Unbenannt: X", "a", 1.0, "", RowKind::search_named},
             {"Stationsname: X", "a", 1.0, "", RowKind::search_station},
             {"Entdeckungsjahr: X", "a", 1.0, "", RowKind::search_year},
             {"Action", "Stationscode-Zuordnungsbericht", std::string("x.html"), "/x.html", RowKind::station_code_report},
             // Words alone make no evaluation.
             {"Stationscode-Kandidaten", "Gesamtstatistik: Entdeckungsjahre", 1.0, "Discoverer"}},
            "de");
        // Twelve grey rows less the four kinds of search result and less the station-code report
        // leave 7. The last row given has fitting words but no kind, so it takes nothing away.
        QCOMPARE(rows.size(), size_t(7));
        QCOMPARE(QString::fromStdString(rows.front().item), QString("Gesamtstatistik: benannte und unbenannte Kleinplaneten"));

        // Sorting "value" numerically: 1.5, 12, 3 and a text (as 0).
        std::vector<corvane::TableRow> plain;
        for (auto [c, v] : {std::pair{"a", "12"}, std::pair{"b", "1.5"}, std::pair{"c", "x"}, std::pair{"d", "3"}}) {
            corvane::TableRow row;
            row.cells = {c, "", v, ""};
            plain.push_back(row);
        }
        model->set_rows(plain);
        QHeaderView* header = probe::evaluation_view(*w_)->horizontalHeader();
        // Emitting the header's signal stands for a mouse click: the first click on a column sorts
        // upwards, the next one on the same column downwards.
        header->sectionClicked(2);
        // The four cells are read as one string, from the top: x, 1.5, 3, 12. Sorted as text, 12
        // would come before 3.
        QCOMPARE(model->cell(0, 2) + model->cell(1, 2) + model->cell(2, 2) + model->cell(3, 2), QString("x1.5312"));
        header->sectionClicked(2);
        QCOMPARE(model->cell(0, 2) + model->cell(1, 2) + model->cell(2, 2) + model->cell(3, 2), QString("1231.5x"));
        // Copy: two selected rows, tab-separated.
        select_row(probe::evaluation_view(*w_), 0);
        select_row(probe::evaluation_view(*w_), 1, true);
        // After the second click the order is a, d, b, c, so the two marked rows are a and d.
        // Empty cells keep their tab, and no line break follows the last row.
        QCOMPARE(corvane::copy_text_of(probe::evaluation_view(*w_)), QString("a\t\t12\t\nd\t\t3\t"));
    }

    void artifactButtonsOnExistingAndMissingFiles() {
        Access::populate_analysis_rows(*w_, {}, false);
        QTableView* view = probe::evaluation_view(*w_);
        const QString html = QString::fromStdString(corvane::output_paths_for_term("Spacewatch").html.string());
        Access::populate_analysis_rows(*w_, {{"Action", "HTML-Bericht Spacewatch", 1.0, html.toStdString()}}, true);
        QCOMPARE(probe::notebook(*w_)->currentIndex(), 1);
        // Looked up by the path in the last column, since that is what the three buttons work
        // with. The lookup of the missing row needs a cleaned JSON that no earlier test has
        // exported.
        const int existing = find_row(view, 3, html);
        const int missing = find_row(view, 1, "Bereinigte JSON");
        QVERIFY(existing >= 0 && missing >= 0);
        QCOMPARE(view->model()->index(missing, 2).data().toString(), QString("fehlt"));

        opened_.clear();
        folders_.clear();
        select_row(view, existing);
        button(w_.get(), "artifact_open")->click();
        button(w_.get(), "artifact_open_folder")->click();
        button(w_.get(), "artifact_copy_path")->click();
        QCOMPARE(opened_.size(), size_t(1));
        QCOMPARE(opened_[0].toLocalFile(), html);
        QCOMPARE(folders_.size(), size_t(1));
        QCOMPARE(QString::fromStdString(folders_[0].first.string()), html);
        // For a file that exists its own path is passed along with the wish to select it; for the
        // missing one below it is the parent folder and no selection.
        QVERIFY(folders_[0].second);
        QCOMPARE(QApplication::clipboard()->text(), html);

        // A missing file: Open does nothing, Open folder opens its folder, Copy copies.
        opened_.clear();
        folders_.clear();
        select_row(view, missing);
        const QString path = view->model()->index(missing, 3).data().toString();
        button(w_.get(), "artifact_open")->click();
        button(w_.get(), "artifact_open_folder")->click();
        button(w_.get(), "artifact_copy_path")->click();
        QVERIFY(opened_.empty());
        QCOMPARE(folders_.size(), size_t(1));
        QVERIFY(folders_[0].first == fs::path(path.toStdString()).parent_path());
        QVERIFY(!folders_[0].second);
        QCOMPARE(QApplication::clipboard()->text(), path);

        // Regenerate on "Bereinigte JSON" runs the cleaned export; the file then exists.
        Answerer answers;
        button(w_.get(), "artifact_regenerate")->click();
        QVERIFY(probe::busy(*w_));
        QVERIFY(wait_for("export_done"));
        // The box can come after wait_for() has already returned, so its text is polled for and
        // not read directly.
        QTRY_VERIFY(!answers.texts.isEmpty());
        QVERIFY(answers.texts[0].startsWith("Export erstellt: corvane_cleaned_objects.csv und "));
        QVERIFY(fs::exists(path.toStdString()));
        QVERIFY(!probe::busy(*w_));

        // Regenerate on the video row starts the gallery run, which this set-up (no video
        // password) refuses with a status line; on a grey row it does nothing.
        Access::populate_analysis_rows(*w_, {}, false);
        answers.texts.clear();
        select_row(view, find_row(view, 1, "Video-Webseite"));
        button(w_.get(), "artifact_regenerate")->click();
        QTest::qWait(50);
        // The refusal is told in the status line alone. The 50 ms give a box, had there been one,
        // about five ticks of the Answerer to be recorded.
        QCOMPARE(probe::status_text(*w_), QString("Videoerzeugung ist hier nicht eingerichtet"));
        QVERIFY(!probe::video_busy(*w_));
        // A grey row has no Regenerate.
        select_row(view, find_row(view, 1, "Gesamtstatistik: Entdeckungen nach Entdecker"));
        // isHidden() asks about the button itself, where isVisible() would also be false whenever
        // another tab is in front.
        QVERIFY(button(w_.get(), "artifact_regenerate")->isHidden());
        // click() works on a hidden button as long as it is enabled, so this checks that the
        // action behind it refuses a grey row, too, and not just that the button is out of sight.
        button(w_.get(), "artifact_regenerate")->click();
        QTest::qWait(50);
        QVERIFY(answers.texts.isEmpty());
        QVERIFY(!probe::busy(*w_));

        // Regenerate on "Aenderungen HTML" writes the change report.
        fs::remove(corvane::changes_html_path());
        select_row(view, find_row(view, 1, "Aenderungen HTML"));
        QVERIFY(!button(w_.get(), "artifact_regenerate")->isHidden());
        button(w_.get(), "artifact_regenerate")->click();
        QVERIFY(wait_for("change_report_done"));
        QTRY_VERIFY(!answers.texts.isEmpty());
        QCOMPARE(answers.texts.back(),
                 QString::fromStdString("Aenderungsbericht erstellt: " + corvane::changes_html_path().string()));
        QVERIFY(fs::exists(corvane::changes_html_path()));
        QVERIFY(!probe::busy(*w_));
    }

    void pageErrorRowsSayWhyTheyHaveNoRegenerate() {
        const fs::path failures = corvane::paths().cache_dir / corvane::PAGE_FAILURES_FILE;
        const std::string url = "https://mpc.example/iau/lists/NumberedMPs000001.html";
        // The failure record is written straight to its file in the shape the table reads, keyed
        // by the page's address, so no failed download has to be staged.
        corvane::write_json(failures, corvane::json{{url, {{"url", url}, {"failed_at", "2026-12-21T06:00:00+00:00"},
                                                           {"error", "HTTP 500"}, {"kind", "check"}}}});
        QTableView* view = probe::evaluation_view(*w_);
        QLabel* note = w_->findChild<QLabel*>("regenerate_note");
        QVERIFY(note);
        struct Case {
            const char *language, *category, *detail, *note;
        };
        for (const Case& c : {Case{"de", "Seitenfehler", "Pruefung fehlgeschlagen am 2026-12-21T06:00:00+00:00",
                                   "Eine Seite mit Fehler laedt die naechste Aktualisierung erneut."},
                              Case{"en", "Page error", "update check failed at 2026-12-21T06:00:00+00:00",
                                   "The next refresh loads a page with an error again."}}) {
            Access::set_language(*w_, c.language);
            // Filled again after each change of language, because the category and the detail are
            // expected in the language now set.
            Access::populate_analysis_rows(*w_, {}, false);
            const int row = find_row(view, 1, QString::fromStdString(url));
            QVERIFY(row >= 0);
            QCOMPARE(view->model()->index(row, 0).data().toString(), QString(c.category));
            QCOMPARE(view->model()->index(row, 3).data().toString(), QString(c.detail));
            select_row(view, row);
            QVERIFY(button(w_.get(), "artifact_regenerate")->isHidden());
            QCOMPARE(note->text(), QString(c.note));
            // An output row has the button and no note.
            select_row(view, find_row(view, 1, "Bereinigte CSV"));
            // Going from the error row to an output row and back to the next language's error row
            // checks that button and note follow the selection both ways.
            QVERIFY(!button(w_.get(), "artifact_regenerate")->isHidden());
            QVERIFY(note->text().isEmpty());
        }
        // German, no failure file and a fresh fill: the tests that follow compare German texts and
        // count rows, and an error row left over would disturb them.
        Access::set_language(*w_, "de");
        fs::remove(failures);
        Access::populate_analysis_rows(*w_, {}, false);
    }

    void largeOutputFileIsHashedOffTheWindowThread() {
        // A cleaned export of the full catalogue is a gigabyte: its row comes at once with
        // "sha256 ...", the digest follows from a job. A small file's digest is there at once.
        const fs::path big = corvane::clean_export_json_path();
        const fs::path small = corvane::clean_export_csv_path();
        // The exports of earlier tests are kept in memory and written back at the end; a file that
        // did not exist before is removed again.
        const bool had_big = fs::exists(big), had_small = fs::exists(small);
        const std::string old_big = had_big ? corvane::read_file(big) : std::string();
        const std::string old_small = had_small ? corvane::read_file(small) : std::string();
        // 6 << 20 is 6,291,456 bytes, large enough for the table to leave the digest to a job,
        // while the two-line CSV beside it is small enough to be hashed on the spot.
        corvane::write_file_atomic(big, std::string(6 << 20, 'x'));
        corvane::write_file_atomic(small, "number,name\n1,Ceres\n");
        QTableView* view = probe::evaluation_view(*w_);
        auto value = [view](const char* item) {
            // The row is searched for on each call, because every fill replaces the rows. A
            // missing row gives an empty text, which fails the comparisons instead of reading a
            // wrong row.
            const int row = find_row(view, 1, item);
            return row < 0 ? QString() : view->model()->index(row, 2).data().toString();
        };
        Access::populate_analysis_rows(*w_, {}, false);
        QVERIFY2(value("Bereinigte JSON").endsWith("sha256 ..."), qPrintable(value("Bereinigte JSON")));
        QCOMPARE(value("Bereinigte CSV"), QString::fromStdString(corvane::file_status(small)));
        // A second fill while the job runs keeps waiting for the same job.
        Access::populate_analysis_rows(*w_, {}, false);
        QVERIFY(value("Bereinigte JSON").endsWith("sha256 ..."));
        QVERIFY(wait_for("file_statuses"));
        const QString expected = QString::fromStdString(corvane::file_status(big));
        // The status text carries the first 16 hex digits of the SHA-256. Checking them against a
        // digest taken here shows that the expected text itself is right.
        QVERIFY(expected.contains("sha256 " + QString::fromStdString(corvane::file_sha256(big).substr(0, 16))));
        QTRY_COMPARE(value("Bereinigte JSON"), expected);
        QVERIFY(!probe::busy(*w_));

        if (had_big) corvane::write_file_atomic(big, old_big); else fs::remove(big);
        if (had_small) corvane::write_file_atomic(small, old_small); else fs::remove(small);
    }

    void outputFileReplacedWhileHashedShowsTheNewFile() {
        // The hash of the old file is still running when the file is replaced and the table
        // filled again: the row ends with the new file's status, not the old one's.
        const fs::path big = corvane::clean_export_json_path();
        const bool had_big = fs::exists(big);
        const std::string old_big = had_big ? corvane::read_file(big) : std::string();
        QTableView* view = probe::evaluation_view(*w_);
        auto value = [view]() {
            const int row = find_row(view, 1, "Bereinigte JSON");
            return row < 0 ? QString() : view->model()->index(row, 2).data().toString();
        };
        // 48 MiB take long enough to hash that the replacement two lines on comes while the job
        // runs. The new file of 5 MiB is still large enough to need a job itself.
        corvane::write_file_atomic(big, std::string(48 << 20, 'a'));
        Access::populate_analysis_rows(*w_, {}, false);
        corvane::write_file_atomic(big, std::string(5 << 20, 'b'));
        Access::populate_analysis_rows(*w_, {}, false);
        // The size, 5,242,880, belongs to the new file at once; just the digest is still to come.
        QVERIFY2(value().contains(QString::number(5 << 20)), qPrintable(value()));
        const QString expected = QString::fromStdString(corvane::file_status(big));
        // Waits for the text and not for a "file_statuses" message, since a message may bring the
        // result for the old file, which must not end up in the row.
        QTRY_COMPARE_WITH_TIMEOUT(value(), expected, 20000);
        if (had_big) corvane::write_file_atomic(big, old_big); else fs::remove(big);
    }

    void qualityTabFilter() {
        // Before any run: one grey row saying nothing was calculated.
        QCOMPARE(probe::quality_model(*w_)->rowCount(), 1);
        QCOMPARE(probe::quality_model(*w_)->cell(0, 4), QString("Noch nicht berechnet."));
        Access::open_parser_quality(*w_);
        QVERIFY(wait_for("quality_done"));
        QCOMPARE(probe::notebook(*w_)->currentIndex(), 2);
        RowModel* model = probe::quality_model(*w_);
        // The unfiltered number of rows is the measure for what follows: the status line, the
        // message of a filter without a hit, and the return to the full list after clearing.
        const int all = model->rowCount();
        QVERIFY(all > 10);
        QVERIFY(probe::status_text(*w_).startsWith("Parser-Guete: " + QString::number(all) + " Hinweise."));
        {
            // "page:line" is shown whole at the default size: the line number is not cut.
            QTableView* view = probe::quality_view(*w_);
            const QFontMetrics metrics(view->font());
            for (int r = 0; r < std::min(all, 50); ++r)
                QVERIFY2(view->columnWidth(2) >= metrics.horizontalAdvance(model->cell(r, 2)) + 6,
                         qPrintable(model->cell(r, 2)));
        }
        // Every keystroke filters, case-insensitively, over all cells.
        probe::quality_filter_entry(*w_)->setText("FELD LEER");
        const int empty_fields = model->rowCount();
        // Fewer than all shows that the filter took something away, more than none that the loop
        // below has rows to check.
        QVERIFY(empty_fields > 0 && empty_fields < all);
        for (int r = 0; r < empty_fields; ++r) QCOMPARE(model->cell(r, 0), QString("Feld leer"));
        probe::quality_filter_entry(*w_)->setText("NumberedMPs001001.html");
        QVERIFY(model->rowCount() > 0);
        for (int r = 0; r < model->rowCount(); ++r)
            QVERIFY2(model->cell(r, 2).startsWith("NumberedMPs001001.html:"), qPrintable(model->cell(r, 2) + " " + model->cell(r, 4)));
        probe::quality_filter_entry(*w_)->setText("kein solcher text");
        // An empty result is told by one row in the table, which names the number of findings held
        // back; the count of rows is therefore 1 and not 0.
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(model->cell(0, 4), QString("Der Filter trifft keine der %1 Parser-Auffaelligkeiten.").arg(all));
        probe::quality_filter_entry(*w_)->clear();
        QCOMPARE(model->rowCount(), all);
        // "line" sorts by the first number of "page:line", the page's number.
        double highest = 0;
        // "NumberedMPs005001.html:12" gives 5001: the digits of the page come before those of the
        // line. The highest one shows that the last page was read.
        for (int r = 0; r < all; ++r) highest = std::max(highest, corvane::first_number(model->cell(r, 2)));
        QCOMPARE(highest, 5001.0);
        QHeaderView* header = probe::quality_view(*w_)->horizontalHeader();
        header->sectionClicked(2);
        QVERIFY(model->cell(0, 2).startsWith("NumberedMPs000001.html:"));
        QVERIFY(model->cell(all - 1, 2).startsWith("NumberedMPs005001.html:"));
        QCOMPARE(header->sortIndicatorSection(), 2);
        QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
        header->sectionClicked(2);
        QVERIFY(model->cell(0, 2).startsWith("NumberedMPs005001.html:"));
        QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
        // A filter shows the stored order again: no column is marked.
        probe::quality_filter_entry(*w_)->setText("NumberedMPs");
        // Qt uses -1 for "no column". The test leaves a downward sort behind on purpose, so that
        // the filter has a mark to remove.
        QCOMPARE(header->sortIndicatorSection(), -1);
        probe::quality_filter_entry(*w_)->clear();
        // Three cases of the number parser: leading zeros and the stop at the first number, a sign
        // with a decimal comma, and 0 for a text without digits, which makes such cells sort as
        // zero.
        QCOMPARE(corvane::first_number("NumberedMPs000001.html:57"), 1.0);
        QCOMPARE(corvane::first_number("ab -2,5 x"), -2.5);
        QCOMPARE(corvane::first_number("ohne"), 0.0);
    }

    void variantMergeChangesTheStatisticAndUndoBringsItBack() {
        {
            Answerer answers;
            Access::undo_last_variant_mapping_action(*w_);
            // Needs a store in which no test has merged anything yet. The undo works as a job, so
            // its answer is waited for.
            QTRY_COMPARE(answers.texts, QStringList{"Kein Undo-Eintrag vorhanden."});
        }
        Access::open_station_variants(*w_);
        QVERIFY(wait_for("station_variants"));
        QDialog* review = find_window("variant_review");
        QVERIFY(review);
        auto* view = child<QTableView>(review, "table");
        auto* model = qobject_cast<RowModel*>(view->model());
        // The finished pass says so; its last progress line would read as still running.
        QCOMPARE(probe::status_text(*w_),
                 QString("Schreibvarianten geprueft: %1 Gruppen.").arg(model->rowCount()));
        // The first station group with at least two spellings.
        int row = -1;
        // Takes the first group that fits and stops there. Both conditions matter: the field
        // decides which statistic is read, and a merge needs a second spelling.
        for (int r = 0; r < model->rowCount() && row < 0; ++r)
            if (model->cell(r, 0) == "Stationsname" && model->cell(r, 2).toInt() >= 2) row = r;
        QVERIFY(row >= 0);
        select_row(view, row);
        const QString details = child<QPlainTextEdit>(review, "details")->toPlainText();
        QVERIFY(details.contains("Vorher/Nachher-Zusammenfuehrung:"));
        // The second spelling of the group, from the detail lines "- spelling: count".
        const QStringList lines = details.split('\n');
        // The spellings follow the line "Details:", the most frequent first. For "- A: 2" mid(2)
        // drops the dash and section() keeps what stands before the first ": ", which leaves "A".
        const int first = lines.indexOf("Details:") + 1;
        const std::string target = lines[first].mid(2).section(": ", 0, 0).toStdString();
        const std::string second = lines[first + 1].mid(2).section(": ", 0, 0).toStdString();

        // Map the second spelling elsewhere through the store, as an earlier edit would.
        auto overrides = *corvane::load_name_variant_overrides();
        overrides["StationName"][second] = "Teststation Abseits";
        corvane::save_name_variant_overrides(overrides);
        // These are the objects listed under the second spelling, now counted elsewhere. The count
        // of the target is taken after the mapping, so it does not include them.
        const double away = station_count("Teststation Abseits");
        QVERIFY(away > 0);
        const double target_before = station_count(target);

        {
            Answerer answers;
            button(review, "accept_selected")->click();
            QTRY_VERIFY(!answers.texts.isEmpty());
            QVERIFY(answers.texts[0].startsWith("Zuordnung gespeichert.\n"));
            QVERIFY(answers.texts[0].endsWith(" Eintraege."));
        }
        QVERIFY(find_window("override_editor_variants"));
        // Accepting opens the editor. It is closed each time, so that a later search by name
        // cannot find this one.
        close_all("override_editor_variants");
        QCOMPARE(station_count("Teststation Abseits"), 0.0);
        // The merge replaces the mapping made above, so every object counted away moves to the
        // target and the other label drops to 0.
        QCOMPARE(station_count(target), target_before + away);
        // Accepting again changes nothing, writes nothing and says so.
        {
            // An accept that changes nothing must leave no trace in the log: the undo that follows
            // has to reach the real merge, not this second click.
            const size_t log_before = corvane::load_override_change_log().size();
            Answerer answers;
            button(review, "accept_selected")->click();
            QTRY_VERIFY(!answers.texts.isEmpty());
            QCOMPARE(answers.texts[0], QString("Nichts geaendert: die Zuordnungen bestehen schon."));
            QCOMPARE(corvane::load_override_change_log().size(), log_before);
            close_all("override_editor_variants");
        }
        {
            Answerer answers;
            Access::undo_last_variant_mapping_action(*w_);
            QTRY_COMPARE(answers.texts, QStringList{"Letzte Schreibweisen-Uebernahme rueckgaengig gemacht."});
        }
        QCOMPARE(probe::status_text(*w_), QString("Letzte Schreibweisen-Uebernahme rueckgaengig gemacht."));
        // The undo puts back the mapping that stood before the merge, not an empty entry: the
        // objects return to "Teststation Abseits" and leave the target.
        QCOMPARE(station_count("Teststation Abseits"), away);
        QCOMPARE(station_count(target), target_before);
        // An entry edited after a merge stays as edited; the undo says so.
        corvane::merge_variant_groups({corvane::VariantGroup{
            corvane::VARIANT_FIELD_STATION, "x", {{"Teststation Mitte", 2}, {"Teststation Mitte II", 1}}, 3}});
        // The merge mapped "Teststation Mitte II" to "Teststation Mitte". With this change the
        // entry no longer holds what the merge wrote, which is how the undo can tell that it was
        // edited since.
        corvane::set_name_variant_override("StationName", "Teststation Mitte II", "Teststation Anders");
        {
            Answerer answers;
            Access::undo_last_variant_mapping_action(*w_);
            QTRY_COMPARE(answers.texts, QStringList{"Letzte Schreibweisen-Uebernahme rueckgaengig gemacht. Seit der "
                                                    "Uebernahme geaenderte Eintraege bleiben, wie sie sind: 1."});
        }
        QCOMPARE(probe::status_text(*w_), QString("Letzte Schreibweisen-Uebernahme rueckgaengig gemacht. Seit der "
                                                  "Uebernahme geaenderte Eintraege bleiben, wie sie sind: 1."));
        QCOMPARE(corvane::load_name_variant_overrides()->at("StationName").at("Teststation Mitte II"),
                 std::string("Teststation Anders"));
        // The kept entry is logged under a source of its own, so the log shows it apart from the
        // entries taken back.
        QCOMPARE(corvane::load_override_change_log().back().source, std::string(corvane::OVERRIDE_SOURCE_UNDO_KEPT));
        corvane::remove_name_variant_override("StationName", "Teststation Mitte II");
        // The filter finds groups by any of their spellings, case-insensitively.
        auto* filter = child<QLineEdit>(review, "filter");
        const int groups = model->rowCount();
        // Typed in capitals and taken from the spellings, not from the label, so that both the
        // search over all names and the ignored case are needed for a hit.
        filter->setText(QString::fromStdString(second).toUpper());
        QVERIFY(model->rowCount() >= 1 && model->rowCount() < groups);
        filter->setText("kein solcher text");
        QCOMPARE(model->rowCount(), 0);
        filter->clear();
        QCOMPARE(model->rowCount(), groups);
        review->close();
    }

    // With a filter the review acts on what it shows: "Alle" merges the shown groups only
    // and says how many, the details never show a hidden group, and accepting with no
    // group selected says so and opens no editor.
    void variantReviewActsOnTheShownGroups() {
        Access::open_station_variants(*w_);
        QVERIFY(wait_for("station_variants"));
        QDialog* review = find_window("variant_review");
        QVERIFY(review);
        auto* view = child<QTableView>(review, "table");
        auto* model = qobject_cast<RowModel*>(view->model());
        auto* filter = child<QLineEdit>(review, "filter");
        auto* details = child<QPlainTextEdit>(review, "details");
        QPushButton* all = button(review, "accept_all");
        // Two groups at least, or no filter could hide one and leave one.
        const int groups = model->rowCount();
        QVERIFY(groups >= 2);
        QCOMPARE(corvane::without_mnemonic(all->text()), QString("Alle"));
        // The last group's own label narrows the list to fewer groups.
        select_row(view, groups - 1);
        const QString label = model->cell(groups - 1, 1);
        filter->setText(label);
        const int shown = model->rowCount();
        QVERIFY(shown >= 1 && shown < groups);
        QCOMPARE(corvane::without_mnemonic(all->text()), QString("Alle %1 gezeigten").arg(shown));
        // The selected group still matches the filter, so its details must be on show after the
        // list has been rebuilt.
        QVERIFY2(details->toPlainText().contains("Gruppe: " + label), qPrintable(details->toPlainText()));
        // The spellings of all shown groups, collected from the details row by row. After the
        // merge this is the list of names that were allowed to change.
        std::set<std::string> shown_names;
        for (int r = 0; r < shown; ++r) {
            select_row(view, r);
            for (const QString& line : details->toPlainText().split('\n'))
                if (line.startsWith("- ")) shown_names.insert(line.mid(2).section(": ", 0, 0).toStdString());
        }
        const auto before = *corvane::load_name_variant_overrides();
        {
            Answerer answers;
            all->click();
            QTRY_VERIFY(!answers.texts.isEmpty());
        }
        const auto after = *corvane::load_name_variant_overrides();
        size_t added = 0;
        for (const auto& [field, entries] : after)
            for (const auto& [name, target] : entries) {
                const auto f = before.find(field);
                // An entry that was there before with the same target does not come from this
                // merge and is skipped; whatever is new or changed must belong to a shown group.
                if (f != before.end() && f->second.count(name) && f->second.at(name) == target) continue;
                ++added;
                QVERIFY2(shown_names.count(name), name.c_str());
            }
        // Without this a click that merged nothing would pass, as the loop above would have had no
        // entry to object to.
        QVERIFY(added > 0);
        {
            Answerer answers;
            Access::undo_last_variant_mapping_action(*w_);
            QTRY_VERIFY(!answers.texts.isEmpty());
        }
        // One undo takes back the whole batch, however many groups it covered, and leaves the
        // store equal to the copy taken before.
        QCOMPARE(*corvane::load_name_variant_overrides(), before);
        // A filter that hides every group empties the details and the count.
        filter->setText("kein solcher text");
        QCOMPARE(model->rowCount(), 0);
        QCOMPARE(details->toPlainText(), QString("Der Filter zeigt keine Gruppe."));
        QCOMPARE(corvane::without_mnemonic(all->text()), QString("Alle 0 gezeigten"));
        filter->clear();
        QCOMPARE(model->rowCount(), groups);
        QCOMPARE(corvane::without_mnemonic(all->text()), QString("Alle"));
        view->selectionModel()->clearSelection();
        {
            Answerer answers;
            button(review, "accept_selected")->click();
            QTRY_VERIFY(!answers.texts.isEmpty());
            QCOMPARE(answers.texts[0], QString("Keine Gruppe markiert: bitte zuerst eine oder mehrere Gruppen in der "
                                               "Liste markieren."));
            // The box must belong to the review, so that it opens over the window in which the
            // user clicked and not over the main one.
            QCOMPARE(answers.parents[0], static_cast<QWidget*>(review));
        }
        QVERIFY(!find_window("override_editor_variants"));
        QCOMPARE(*corvane::load_name_variant_overrides(), before);
        review->close();
    }

    void overrideEditorSavesExportsAndImports() {
        Access::open_override_editor(*w_, "station_codes");
        QDialog* editor = find_window("override_editor_station_codes");
        QVERIFY(editor);
        auto* view = child<QTableView>(editor, "table");
        auto* alias = child<QLineEdit>(editor, "alias");
        auto* target = child<QLineEdit>(editor, "target");

        // Save with an empty alias does nothing and says nothing.
        {
            Answerer answers;
            button(editor, "save")->click();
            // Time for about five ticks of the Answerer, so a box would have been recorded by the
            // check below.
            QTest::qWait(50);
            QVERIFY(answers.texts.isEmpty());
        }
        // A code typed in lower case is stored and logged in upper case, after the question.
        {
            Answerer answers;
            // The spaces around the alias test the trimming: the question and the store show the
            // name without them, while the entry field is later found unchanged.
            alias->setText("  Teststernwarte Nord ");
            target->setText("x12");
            button(editor, "save")->click();
            // A save brings two boxes, the question and then the confirmation. Their order in the
            // list is the order shown.
            QTRY_COMPARE(answers.texts.size(), qsizetype(2));
            QCOMPARE(answers.texts[0], QString("Vorher: -\nNachher: Teststernwarte Nord -> X12\n\nSpeichern?"));
            QCOMPARE(answers.texts[1], QString("Zuordnung gespeichert."));
        }
        QVERIFY(corvane::load_station_code_overrides()->at("Teststernwarte Nord") == "X12");
        QVERIFY(find_row(view, 0, "Teststernwarte Nord") >= 0);
        RowModel* log = probe::override_log_model(*w_);
        // The newest entry stands in row 0. The cells are joined so that one comparison covers
        // field, alias, old value, new value and source; "-" stands for no earlier value.
        QCOMPARE(log->cell(0, 1) + "|" + log->cell(0, 2) + "|" + log->cell(0, 3) + "|" + log->cell(0, 4) + "|" +
                     log->cell(0, 5),
                 QString("StationCode|Teststernwarte Nord|-|X12|Override-Editor"));
        // Answering no changes nothing.
        {
            Answerer answers;
            answers.yes = false;
            target->setText("Y99");
            button(editor, "add")->click();
            // The question is the only box after a No: neither a confirmation nor an error may
            // follow.
            QTRY_COMPARE(answers.texts.size(), qsizetype(1));
        }
        QVERIFY(corvane::load_station_code_overrides()->at("Teststernwarte Nord") == "X12");

        // A save that fails (file size limit: the write fails even for root) says so and
        // keeps both the old file and the form.
        {
            Answerer answers;
            target->setText("Z77");
            rlimit old{};
            getrlimit(RLIMIT_FSIZE, &old);
            rlimit tiny = old;
            // Only the soft limit is lowered. The hard one stays as it was, so the process may
            // raise the limit again without special rights. It applies to the whole process, and
            // so to the job that writes the file.
            tiny.rlim_cur = 16;
            setrlimit(RLIMIT_FSIZE, &tiny);
            button(editor, "add")->click();
            QTRY_COMPARE(answers.texts.size(), qsizetype(1));
            // The save runs as a job after the question: the limit stays until it failed.
            QTRY_VERIFY(find_window("error_dialog"));
            setrlimit(RLIMIT_FSIZE, &old);
        }
        QDialog* error = find_window("error_dialog");
        QVERIFY(error);
        QVERIFY(probe::status_text(*w_).startsWith("Overrides konnten nicht gespeichert werden"));
        // The file's failure in the window's language (German: the library's text).
        QVERIFY2(probe::status_text(*w_).contains("; die Eingaben bleiben erhalten: Datei kann nicht geschrieben werden: "),
                 qPrintable(probe::status_text(*w_)));
        error->close();
        // The caches are dropped so that the check does not rest on a copy held in memory: the
        // file itself must still have X12.
        corvane::clear_derived_caches();
        QVERIFY(corvane::load_station_code_overrides()->at("Teststernwarte Nord") == "X12");
        // The entry shows the code as typed, with nothing reset by the failure, so the user can
        // try the same save again.
        QCOMPARE(target->text(), QString("Z77"));
        QCOMPARE(alias->text(), QString("  Teststernwarte Nord "));

        // Export, delete, re-import.
        const fs::path exported = scratch_ / "codes_export.json";
        chosen_file_ = QString::fromStdString(exported.string());
        {
            Answerer answers;
            button(editor, "export")->click();
            QTRY_COMPARE(answers.texts.size(), qsizetype(1));
            QCOMPARE(answers.texts[0], "Overrides exportiert: " + chosen_file_);
        }
        QVERIFY(corvane::safe_read_json(exported, corvane::json())["Teststernwarte Nord"] == "X12");
        select_row(view, find_row(view, 0, "Teststernwarte Nord"));
        // No Answerer is alive here, because deleting is expected to ask nothing; a question would
        // hold up the test.
        button(editor, "delete")->click();
        QTRY_COMPARE(find_row(view, 0, "Teststernwarte Nord"), -1);
        QCOMPARE(corvane::load_station_code_overrides()->count("Teststernwarte Nord"), size_t(0));
        QCOMPARE(log->cell(0, 5), QString("Override-Editor delete"));
        {
            Answerer answers;
            button(editor, "import")->click();
            QTRY_COMPARE(answers.texts.size(), qsizetype(1));
            QCOMPARE(answers.texts[0], QString("Overrides importiert."));
        }
        QVERIFY(corvane::load_station_code_overrides()->at("Teststernwarte Nord") == "X12");
        // An import is one log entry named after the file, whatever the number of aliases in it.
        QCOMPARE(log->cell(0, 2) + "|" + log->cell(0, 5), QString("codes_export.json|Override import"));

        // Files that are not JSON or hold no object change nothing and say why.
        const auto before = *corvane::load_station_code_overrides();
        // One text that breaks off in the middle and two that are valid JSON but no object: each
        // kind has to be refused before anything is stored.
        const std::pair<const char*, const char*> bad[] = {
            {"broken.json", "{\"a\": "}, {"array.json", "[1, 2]"}, {"text.json", "\"x\""}};
        for (const auto& [name, content] : bad) {
            std::ofstream(scratch_ / name) << content;
            chosen_file_ = QString::fromStdString((scratch_ / name).string());
            button(editor, "import")->click();
            QTRY_VERIFY2(find_window("error_dialog"), name);
            QDialog* shown = find_window("error_dialog");
            QVERIFY2(probe::status_text(*w_).startsWith(chosen_file_ + ": "), qPrintable(probe::status_text(*w_)));
            shown->close();
            corvane::clear_derived_caches();
            QVERIFY(*corvane::load_station_code_overrides() == before);
        }
        // Thousands of entries are imported completely.
        corvane::json many = corvane::json::object();
        // The codes repeat after a hundred, so many aliases share one: entry 42 has "m42", which
        // the import stores as "M42".
        for (int i = 0; i < 5000; ++i) many["Massenstation " + std::to_string(i)] = "m" + std::to_string(i % 100);
        corvane::write_json(scratch_ / "many.json", many);
        chosen_file_ = QString::fromStdString((scratch_ / "many.json").string());
        {
            Answerer answers;
            button(editor, "import")->click();
            QTRY_COMPARE(answers.texts.size(), qsizetype(1));
        }
        const auto imported = corvane::load_station_code_overrides();
        size_t mass = 0;
        // rfind() with position 0 tests the start of the text alone, so aliases from earlier tests
        // are not counted.
        for (const auto& [a, code] : *imported) mass += a.rfind("Massenstation ", 0) == 0;
        QCOMPARE(mass, size_t(5000));
        QVERIFY(imported->at("Massenstation 42") == "M42");
        QVERIFY(view->model()->rowCount() >= 5000);
        // Back to the earlier state for the tests that follow.
        corvane::save_station_code_overrides(before);
        editor->close();
    }

    void twoEditorsKeepEachOthersChanges() {
        Access::open_override_editor(*w_, "variants");
        // Both editors have the same object name, so the first is fetched before the second exists
        // and left out of the search that follows.
        QDialog* first = find_window("override_editor_variants");
        Access::open_override_editor(*w_, "variants");
        QDialog* second = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "override_editor_variants" && w->isVisible() && w != first)
                second = qobject_cast<QDialog*>(w);
        QVERIFY(first && second && first != second);
        Answerer answers;
        child<QLineEdit>(first, "alias")->setText("Erste Schreibweise");
        child<QLineEdit>(first, "target")->setText("Ziel Eins");
        // Each save is a job after its question: the next starts once it is done.
        auto saved = [&] {
            QTRY_VERIFY_WITH_TIMEOUT(!Access::jobs_running(*w_), 60000);
            Access::process_worker_queue(*w_);
        };
        button(first, "add")->click();
        // One text per save: "add" asks its question and, unlike "save", sends no confirmation
        // after it. The count is therefore 1 here and 2 after the second editor.
        QTRY_COMPARE(answers.texts.size(), qsizetype(1));
        saved();
        child<QLineEdit>(second, "alias")->setText("Zweite Schreibweise");
        child<QLineEdit>(second, "target")->setText("Ziel Zwei");
        button(second, "add")->click();
        QTRY_COMPARE(answers.texts.size(), qsizetype(2));
        saved();
        // The second editor was opened before the first one saved. Had it written back the list it
        // was opened with, "Erste Schreibweise" would be lost.
        const auto stored = corvane::load_name_variant_overrides()->at("StationName");
        QVERIFY(stored.at("Erste Schreibweise") == "Ziel Eins");
        QVERIFY(stored.at("Zweite Schreibweise") == "Ziel Zwei");
        first->close();
        second->close();
    }

    // An editor left open while the store changes under it: its save keeps what another
    // program or window saved meanwhile, and a file broken by hand is set aside and told.
    void editorSaveKeepsWhatOthersSaved_data() {
        QTest::addColumn<QString>("between");
        QTest::newRow("another program's save") << "program";
        QTest::newRow("another window's merge") << "merge";
        QTest::newRow("file broken by hand") << "broken";
    }
    void editorSaveKeepsWhatOthersSaved() {
        QFETCH(QString, between);
        const auto before = *corvane::load_name_variant_overrides();
        const fs::path file = corvane::name_variant_overrides_path();
        Access::open_override_editor(*w_, "variants");
        QDialog* editor = find_window("override_editor_variants");
        QVERIFY(editor);
        if (between == "program") {
            // What another process does: the file rewritten on disk, nothing in this one.
            corvane::json data = corvane::safe_read_json(file, corvane::json::object());
            // Another field is changed than the one the editor works on, so a save that rewrites
            // just its own section from old data would show here as well.
            data["Discoverer"]["Fremde Schreibweise"] = "Fremdes Ziel";
            corvane::write_json(file, data);
        } else if (between == "merge") {
            corvane::merge_variant_groups({corvane::VariantGroup{
                corvane::VARIANT_FIELD_STATION, "x", {{"Sternwarte Gross", 3}, {"Sternwarte Grosz", 1}}, 4}});
        } else {
            // The text stops after the colon, so the file cannot be parsed, and the save has to
            // deal with it before it can write its own entry.
            std::ofstream(file, std::ios::trunc) << "{\"StationName\": ";
        }
        Answerer answers;
        child<QLineEdit>(editor, "alias")->setText("Editor Schreibweise");
        child<QLineEdit>(editor, "target")->setText("Editor Ziel");
        button(editor, "save")->click();
        // Looks for the text among all answers and not at a fixed place, since in the broken case
        // a second box tells of the file set aside.
        QTRY_VERIFY(answers.texts.contains("Zuordnung gespeichert."));
        corvane::clear_derived_caches();
        const auto stored = *corvane::load_name_variant_overrides();
        QVERIFY(stored.at("StationName").at("Editor Schreibweise") == "Editor Ziel");
        if (between == "program") QVERIFY(stored.at("Discoverer").at("Fremde Schreibweise") == "Fremdes Ziel");
        if (between == "merge") QVERIFY(stored.at("StationName").at("Sternwarte Grosz") == "Sternwarte Gross");
        if (between == "broken") {
            const QStringList told = answers.texts.filter("Beschaedigte Override-Datei beiseitegelegt: ");
            QCOMPARE(told.size(), qsizetype(1));
            QCOMPARE(probe::status_text(*w_), told[0]);
            // The message names the old path and the new one with an arrow between them; section()
            // from field 1 on takes what follows the first arrow.
            const QString kept = told[0].section(" -> ", 1);
            QVERIFY2(fs::exists(kept.toStdString()), qPrintable(kept));
            // The file set aside still holds the broken text byte for byte, so nothing the user
            // wrote by hand is lost.
            QCOMPARE(QString::fromStdString(corvane::read_file(kept.toStdString())), QString("{\"StationName\": "));
        }
        editor->close();
        corvane::save_name_variant_overrides(before);
    }

    // The curation windows' store work runs off the window thread: while another process
    // holds the store's lock, the window goes on handling events (a timer fires again and
    // again) and the change is not told as made; once the lock is free, it is made.
    void storeWorkWaitsForTheLockOffTheWindowThread() {
        struct Case {
            const char* name;
            std::function<void()> ask;                        // the window's ask, with the lock held
            std::function<bool(const QStringList&)> told;     // the answers tell the change as made
        };
        const std::string alias = "Gesperrte Sternwarte";
        const auto before = *corvane::load_station_code_overrides();
        const std::vector<Case> cases = {
            {"editor save",
             [&] {
                 QDialog* editor = find_window("override_editor_station_codes");
                 child<QLineEdit>(editor, "alias")->setText(QString::fromStdString(alias));
                 child<QLineEdit>(editor, "target")->setText("L01");
                 button(editor, "save")->click();
             },
             [](const QStringList& answers) { return answers.contains("Zuordnung gespeichert."); }},
            {"backup",
             [&] { button(find_window("backup_window"), "create")->click(); },
             [](const QStringList& answers) { return !answers.filter("Backup erstellt: ").isEmpty(); }},
            {"undo",
             [&] { Access::undo_last_variant_mapping_action(*w_); },
             [](const QStringList& answers) {
                 // Whether an undo is left depends on the tests run before, so either answer
                 // counts as done. What matters is that none comes while the lock is held.
                 return std::any_of(answers.begin(), answers.end(), [](const QString& a) {
                     return a.startsWith("Letzte Schreibweisen-Uebernahme rueckgaengig gemacht.") ||
                            a == "Kein Undo-Eintrag vorhanden.";
                 });
             }},
        };
        Access::open_override_editor(*w_, "station_codes");
        Access::open_backup_restore_window(*w_);
        // Work started by the opening of the two windows ends first, so that later only the change
        // asked for is waiting for the lock.
        QTRY_VERIFY_WITH_TIMEOUT(!Access::jobs_running(*w_), 60000);
        Access::process_worker_queue(*w_);
        Answerer answers;
        // Whatever happens, the window's jobs end while the boxes are still answered.
        struct Drain {
            CorvaneApp& w;
            // Declared after the Answerer and thus destroyed before it, and the lock of the loop
            // is gone earlier still. If a check fails and the test returns, the jobs get the lock,
            // finish, and have their boxes answered before anything they use disappears.
            ~Drain() {
                QElapsedTimer clock;
                clock.start();
                while (Access::jobs_running(w) && clock.elapsed() < 60000) QTest::qWait(10);
                Access::process_worker_queue(w);
            }
        } drain{*w_};
        for (const Case& c : cases) {
            answers.texts.clear();
            // This has to be the file the store itself locks; with any other name nothing would
            // wait and the check with the lock held would fail.
            StoreLockHolder lock(corvane::paths().cache_dir / "overrides.lock");
            QVERIFY2(lock.held(), c.name);
            std::atomic<int> ticks{0};
            QTimer timer;
            timer.setInterval(5);
            QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
            c.ask();
            timer.start();
            // Twenty ticks of 5 ms are at least a tenth of a second in which the window handled
            // events. A blocked window thread would deliver none of them.
            QTRY_VERIFY2_WITH_TIMEOUT(ticks >= 20, c.name, 30000);
            // Read while the lock is still held: a change told as made at this point would have
            // been made without the lock, or not at all.
            QVERIFY2(!c.told(answers.texts), qPrintable(c.name + (": " + answers.texts.join(" | "))));
            lock.release();
            QTRY_VERIFY2_WITH_TIMEOUT(c.told(answers.texts), c.name, 60000);
        }
        QVERIFY(corvane::load_station_code_overrides()->count(alias) == 1);
        close_all("override_editor_station_codes");
        close_all("backup_window");
        corvane::save_station_code_overrides(before);
    }

    void backupCreateRestoreAndAVanishedFolder() {
        const auto before = *corvane::load_station_code_overrides();
        // With no backup yet the window says how to make one, and there is nothing to
        // restore: the button stays off.
        fs::remove_all(corvane::override_backup_dir());
        Access::open_backup_restore_window(*w_);
        QDialog* window = find_window("backup_window");
        QVERIFY(window);
        auto* view = child<QTableView>(window, "table");
        auto* hint = child<QLabel>(window, "empty_hint");
        QVERIFY(!button(window, "restore")->isEnabled());
        // The list arrives after the window does, hence the wait for the hint. The button is
        // checked before and after, because the filling could switch it on.
        QTRY_VERIFY(hint->isVisible());
        QCOMPARE(view->model()->rowCount(), 0);
        QVERIFY(hint->text().contains("\"Backup erstellen\""));
        QVERIFY(!button(window, "restore")->isEnabled());
        // A stray file in the backup folder is not listed.
        fs::create_directories(corvane::override_backup_dir());
        std::ofstream(corvane::override_backup_dir() / "stray.txt") << "x";
        {
            Answerer answers;
            button(window, "create")->click();
            QTRY_COMPARE(answers.texts.size(), qsizetype(1));
            QVERIFY(answers.texts[0].startsWith("Backup erstellt: "));
        }
        QVERIFY(view->model()->rowCount() >= 1);
        QVERIFY(!hint->isVisible());
        QVERIFY(button(window, "restore")->isEnabled());
        // Column 2 lists the files in the backup; the station codes must be among them for the
        // restore below to have an effect.
        QVERIFY(view->model()->index(0, 2).data().toString().contains("station_code_overrides.json"));
        for (int r = 0; r < view->model()->rowCount(); ++r)
            QVERIFY(view->model()->index(r, 0).data().toString() != "stray.txt");
        auto changed = before;
        // This entry is made after the backup, so it must be gone once the backup is back:
        // restoring replaces the file and does not merge into it.
        changed["Nach dem Backup"] = "B01";
        corvane::save_station_code_overrides(changed);
        select_row(view, 0);
        {
            Answerer answers;
            button(window, "restore")->click();
            QTRY_COMPARE(answers.texts, QStringList{"Backup wiederhergestellt."});
        }
        QCOMPARE(corvane::load_station_code_overrides()->count("Nach dem Backup"), size_t(0));
        // The folder removed by hand while the window is open: a clear message, no crash.
        const fs::path folder = corvane::list_override_backups().front();
        fs::remove_all(folder);
        select_row(view, 0);
        button(window, "restore")->click();
        QTRY_VERIFY(probe::status_text(*w_).contains(QString::fromStdString(folder.filename().string())));
        QDialog* error = find_window("error_dialog");
        QVERIFY(error);
        error->close();
        window->close();
    }

    void assignmentReviewAppliesSelectedRows() {
        // Alive from the start, so that a box shown at the end of the report would be recorded and
        // fail the check for no texts.
        Answerer answers;
        opened_.clear();
        const int tab = probe::notebook(*w_)->currentIndex();
        Access::export_station_code_report_action(*w_);
        QVERIFY(wait_for("station_code_report_done"));
        // One thing opens: the review. The status line names the report, which opens from
        // the review; no box, no browser, no change of tab.
        QDialog* review = find_window("station_code_review");
        QVERIFY(review);
        QVERIFY(probe::status_text(*w_).startsWith("Stationscode-Zuordnungsbericht erstellt: "));
        QTest::qWait(50);
        QVERIFY(answers.texts.isEmpty());
        QVERIFY(opened_.empty());
        QCOMPARE(probe::notebook(*w_)->currentIndex(), tab);
        auto* view = child<QTableView>(review, "table");
        auto* model = qobject_cast<RowModel*>(view->model());
        auto* filter = child<QLineEdit>(review, "filter");
        auto* mode = child<QComboBox>(review, "mode");
        auto* count = child<QLabel>(review, "count");
        // Counted before any filter or mode is set, so it is the number of all rows; the checks
        // further down return to it as the full list.
        const int all = model->rowCount();
        QCOMPARE(count->text(), QString::number(all) + " Zeilen sichtbar.");
        // "Score < 90%": every shown row below 90, "Unknown" rows included.
        mode->setCurrentIndex(2);
        // toInt() gives 0 for a cell that is no number, so a row without a score passes as below
        // 90.
        for (int r = 0; r < model->rowCount(); ++r) QVERIFY(model->cell(r, 3).toInt() < 90);
        mode->setCurrentIndex(1);
        const int unknown = model->rowCount();
        for (int r = 0; r < unknown; ++r) QCOMPARE(model->cell(r, 1), QString("Unknown"));
        // Applying an Unknown row does nothing.
        answers.texts.clear();
        // The generated catalogue may leave no row unknown, in which case there is nothing to
        // select and the step is left out.
        if (unknown > 0) {
            select_row(view, 0);
            button(review, "apply_selected")->click();
            QTest::qWait(50);
            QVERIFY(answers.texts.isEmpty());
        }
        // "ok" finds every green row through the status class.
        mode->setCurrentIndex(0);
        filter->setText("ok");
        int green = 0;
        // stored_cell() reads all rows regardless of the filter, cell() those on show. Other rows
        // may match "ok" as well, so just the green ones are counted on both sides.
        for (int r = 0; r < all; ++r) green += model->stored_cell(r, 0) == "Gruen";
        int shown_green = 0;
        for (int r = 0; r < model->rowCount(); ++r) shown_green += model->cell(r, 0) == "Gruen";
        QCOMPARE(shown_green, green);
        filter->clear();

        // Candidate rows (not overrides) become overrides in one confirmed step.
        mode->setCurrentIndex(4);
        QVERIFY(model->rowCount() >= 2);
        select_row(view, 0);
        select_row(view, 1, true);
        // The alias is the text in column 7 or, where that is empty, the one in column 5. The
        // search in the next report looks into both columns for the same reason.
        const QString alias0 = model->cell(0, 7).isEmpty() ? model->cell(0, 5) : model->cell(0, 7);
        const QString code0 = model->cell(0, 1);
        answers.texts.clear();
        button(review, "apply_selected")->click();
        // Two rows and still two boxes: one question for all of them and one confirmation.
        QTRY_COMPARE(answers.texts.size(), qsizetype(2));
        QVERIFY(answers.texts[0].startsWith("Vorher: "));
        QVERIFY(answers.texts[1].startsWith("Stationscode-Override gespeichert: "));
        QCOMPARE(probe::override_log_model(*w_)->cell(0, 5), QString("Stationscode-Review"));
        QCOMPARE(QString::fromStdString(corvane::load_station_code_overrides()->at(alias0.toStdString())),
                 code0.toUpper());
        review->close();

        // The next report shows those rows as overrides with the same code.
        answers.texts.clear();
        Access::export_station_code_report_action(*w_);
        QVERIFY(wait_for("station_code_report_done"));
        QDialog* next = find_window("station_code_review");
        QVERIFY(next);
        auto* rows = qobject_cast<RowModel*>(child<QTableView>(next, "table")->model());
        bool found = false;
        for (int r = 0; r < rows->rowCount(); ++r)
            if ((rows->cell(r, 7) == alias0 || rows->cell(r, 5) == alias0) && rows->cell(r, 2).startsWith("Override") &&
                rows->cell(r, 1) == code0)
                found = true;
        QVERIFY(found);
        close_all("station_code_review");
    }

    // Two report runs that overlap (the second starts before the first one's rows are
    // shown), with an override saved between them: each review window shows its own run.
    void overlappingReportsEachShowTheirOwnRows() {
        const auto before = *corvane::load_station_code_overrides();
        std::string alias;
        const corvane::StationCodeReportPaths report = corvane::export_station_code_assignment_report();
        // Picks a text that the report finds without an override. With one already in place the
        // two runs below would look the same.
        for (const auto& row : *report.rows)
            if (alias.empty() && !row.source_text.empty() && row.source.rfind("Override", 0) != 0) alias = row.source_text;
        QVERIFY(!alias.empty());
        auto wait_jobs = [&] {
            QElapsedTimer clock;
            clock.start();
            while (Access::jobs_running(*w_) && clock.elapsed() < 120000) QThread::msleep(10);
            return !Access::jobs_running(*w_);
        };
        Answerer answers;
        close_all("station_code_review");
        // The messages wait in the queue: no event is handled until both runs ended.
        Access::export_station_code_report_action(*w_);
        QVERIFY(wait_jobs());
        auto changed = before;
        changed[alias] = "ZZ9";
        corvane::save_station_code_overrides(changed);
        Access::export_station_code_report_action(*w_);
        QVERIFY(wait_jobs());
        // Both messages are handled one after the other here. A review that fetched the latest
        // report instead of the rows of its own message would show the second run twice.
        Access::process_worker_queue(*w_);
        auto reviews = [] {
            int n = 0;
            for (QWidget* top : QApplication::topLevelWidgets())
                n += top->objectName() == "station_code_review" && top->isVisible();
            return n;
        };
        QTRY_COMPARE(reviews(), 2);

        QStringList shown;  // per window: how the alias's row was found
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->objectName() != "station_code_review" || !top->isVisible()) continue;
            auto* rows = qobject_cast<RowModel*>(child<QTableView>(top, "table")->model());
            QString found;
            for (int r = 0; r < rows->rowCount(); ++r)
                if (rows->cell(r, 7) == QString::fromStdString(alias))
                    found = rows->cell(r, 1) == "ZZ9" && rows->cell(r, 2).startsWith("Override") ? "override" : "first run";
            shown << found;
        }
        // The order of the top-level windows is not fixed, so the findings are sorted: "first run"
        // comes before "override".
        shown.sort();
        QCOMPARE(shown, (QStringList{"first run", "override"}));
        close_all("station_code_review");
        corvane::save_station_code_overrides(before);
    }

    // The Action-menu entries of these tabs run in the background and land where they belong.
    void actionMenuRunsLandInTheirTabs() {
        // Finds the entry by its text without the Alt marks and triggers it. The comma expression
        // returns true after the call; false means that no such entry exists.
        auto trigger = [&](const QString& entry) {
            for (QAction* m : w_->menuBar()->actions())
                if (corvane::without_mnemonic(m->text()) == "Action")
                    for (QAction* a : m->menu()->actions())
                        if (corvane::without_mnemonic(a->text()) == entry) return a->trigger(), true;
            return false;
        };
        Answerer answers;
        QVERIFY(trigger("Statistikcache neu berechnen"));
        // Checked straight after the trigger, before events run: the window must count as busy
        // from the click on, not just from the first message.
        QVERIFY(probe::busy(*w_));
        QCOMPARE(probe::background_status_text(*w_), QString("Hintergrund: Statistikcache neu berechnen"));
        QVERIFY(wait_for("stats_cache_done"));
        QTRY_COMPARE(answers.texts.size(), qsizetype(1));
        QCOMPARE(answers.texts[0], QString("Statistikcache neu berechnet: 6000 Objekte."));
        QVERIFY(probe::background_status_text(*w_).isEmpty());

        QVERIFY(trigger("Problematische Stationen exportieren"));
        QVERIFY(wait_for("problem_stations_done"));
        QTRY_COMPARE(answers.texts.size(), qsizetype(2));
        QVERIFY(answers.texts[1].startsWith("Problematische Stationen exportiert: /"));

        // The first tab is put in front, so that the index of 1 afterwards shows that the run
        // itself brought up the evaluation.
        probe::notebook(*w_)->setCurrentIndex(0);
        Access::run_all_non_video_actions(*w_);
        QVERIFY(wait_for("non_video_done"));
        QTRY_COMPARE(answers.texts.size(), qsizetype(3));
        QVERIFY(answers.texts[2].startsWith("Auswertung bereit: "));
        // The run writes the page of all evaluations, the file its Regenerate row names.
        QVERIFY(fs::exists(corvane::all_evaluations_report_path()));
        QCOMPARE(probe::notebook(*w_)->currentIndex(), 1);
        QCOMPARE(probe::status_text(*w_), answers.texts[2]);
        // All evaluations cover the global statistics, the spelling variants and the
        // candidates: their grey rows go, by the rows' kinds.
        QStringList grey_items;
        RowModel* model = probe::evaluation_rows_model(*w_);
        for (int r = 0; r < model->rowCount(); ++r)
            if (model->row(r)->foreground == QColor("#777777")) grey_items << model->cell(r, 1);
        // Five of the twelve grey rows remain: the four that need a search result and the
        // station-code report, which this run does not cover.
        QCOMPARE(grey_items, (QStringList{"Trefferart", "Benannt/Unbenannt", "Stationsname", "Entdeckungsjahr",
                                          "Stationscode-Zuordnungsbericht"}));

        // Code candidates: the window with its explained scores, sortable by count.
        QVERIFY(trigger("Stationscode-Kandidaten: Entdecker und Station"));
        QVERIFY(wait_for("discoverer_codes"));
        QDialog* window = find_window("code_candidates");
        QVERIFY(window);
        QVERIFY(child<QPlainTextEdit>(window, "details")->toPlainText().contains("Klammerzahl = Score 0-100%."));
        auto* view = child<QTableView>(window, "table");
        auto* candidates = qobject_cast<RowModel*>(view->model());
        QVERIFY(candidates->rowCount() > 2);
        view->horizontalHeader()->sectionClicked(4);
        const int n = candidates->rowCount();
        // First and last row are compared as numbers. With "<=" and ">=" a table in which all
        // counts are equal passes too.
        QVERIFY(candidates->cell(0, 4).toLongLong() <= candidates->cell(n - 1, 4).toLongLong());
        view->horizontalHeader()->sectionClicked(4);
        QVERIFY(candidates->cell(0, 4).toLongLong() >= candidates->cell(n - 1, 4).toLongLong());
        window->close();
    }

    void manyRowsAskOnceWithTwentyLines() {
        std::vector<corvane::StationCodeReportRow> rows;
        for (int i = 0; i < 25; ++i) {
            corvane::StationCodeReportRow r;
            r.status = "Gelb";
            r.light = corvane::Light::yellow;
            r.status_class = "warn";
            // The codes run from k10 to k34 in lower case, so that the question must show them as
            // K10 and so on.
            r.station_code = "k" + std::to_string(10 + i);
            r.source = "Stationsname-Kandidat";
            r.source_text = "Viele Zeilen " + std::to_string(i);
            r.count = 1;
            rows.push_back(r);
        }
        Access::show_station_code_report_review(*w_, std::make_shared<const std::vector<corvane::StationCodeReportRow>>(rows));
        QDialog* review = find_window("station_code_review");
        auto* view = child<QTableView>(review, "table");
        view->selectAll();
        const size_t log_before = corvane::load_override_change_log().size();
        Answerer answers;
        button(review, "apply_selected")->click();
        QTRY_COMPARE(answers.texts.size(), qsizetype(2));
        const QStringList lines = answers.texts[0].split('\n');
        // 20 before-lines and "... +5", then the same for after.
        QCOMPARE(lines.count("... +5"), 2);
        // None of the 25 texts has an override yet, so each listed line ends in "-" as its old
        // value. The second block has the same 20 rows with their new codes.
        QCOMPARE(lines.filter(": -").size(), 20);
        QCOMPARE(lines.filter(" -> K").size(), 20);
        // The confirmation names one row and counts the others: 25 less 1.
        QVERIFY(answers.texts[1].endsWith(" (+24)"));
        // The log is cut to its limit, so with a long log the 25 new entries do not make it 25
        // longer; the smaller of the two numbers is expected.
        QCOMPARE(corvane::load_override_change_log().size(), std::min<size_t>(log_before + 25, corvane::OVERRIDE_CHANGE_LOG_LIMIT));
        review->close();
    }
private:
    // The windows whose entries and filters the keyboard tests walk, opened afresh.
    QStringList open_every_secondary_window() {
        // Each piece of work is waited for before the next starts, so no message is missed. On a
        // failure the list comes back empty, which the callers catch by comparing its size with 6.
        Access::open_station_variants(*w_);
        if (!wait_for("station_variants")) return {};
        Access::export_station_code_report_action(*w_);
        if (!wait_for("station_code_report_done")) return {};
        Access::open_discoverer_code_candidates(*w_);
        if (!wait_for("discoverer_codes")) return {};
        Access::open_override_editor(*w_, "variants");
        Access::open_override_editor(*w_, "station_codes");
        Access::open_backup_restore_window(*w_);
        return {"variant_review", "station_code_review", "code_candidates", "override_editor_variants",
                "override_editor_station_codes", "backup_window"};
    }

private Q_SLOTS:
    // Enter in an entry or filter presses no button: no file changes and no question
    // (answered Yes, it would have saved) comes up.
    void enterInEveryEntryAndFilterChangesNoFile() {
        QStringList names;
        names = open_every_secondary_window();
        QCOMPARE(names.size(), 6);
        Answerer answers;
        // Taken after the windows are open, because opening them writes files of its own, the
        // station-code report among them.
        const auto before = files_under(corvane::paths().data_dir);
        int entries = 0;
        for (const QString& name : names) {
            QDialog* window = find_window(name);
            QVERIFY2(window, qPrintable(name));
            for (QLineEdit* entry : window->findChildren<QLineEdit*>()) {
                if (!entry->isVisible() || !entry->isEnabled()) continue;
                ++entries;
                // In a QDialog the Enter key presses the default button, and push buttons there
                // are candidates for it unless told otherwise. A new button can therefore turn
                // Enter in a filter into a save.
                entry->setFocus();
                // Enter is tried with text and then with the entry empty, since a save with an
                // empty alias does nothing and would hide the key press.
                QTest::keyClicks(entry, "Heidelberg");
                QTest::keyClick(entry, Qt::Key_Return);
                QTest::keyClick(entry, Qt::Key_Enter);
                entry->clear();
                QTest::keyClick(entry, Qt::Key_Return);
            }
            QVERIFY2(find_window(name), qPrintable(name + " closed by Enter"));
        }
        // Guards the loop: had it found hardly any entries, the unchanged files would prove
        // nothing.
        QVERIFY(entries >= 6);
        {
            // The quality tab's filter too.
            auto* filter = w_->findChild<QLineEdit*>("quality_filter");
            QVERIFY(filter);
            QTest::keyClicks(filter, "x");
            QTest::keyClick(filter, Qt::Key_Return);
            filter->clear();
        }
        // Work set off by a key press may run as a job, so it gets a moment to write or to ask
        // before files and texts are compared.
        QTest::qWait(200);
        QCOMPARE(answers.texts, QStringList());
        QVERIFY(files_under(corvane::paths().data_dir) == before);
        for (const QString& name : names) close_all(name);
    }

    // Every table of the window and of the curation windows shows its cells whole; a
    // width the user gave stays through later fills and sorts.
    void everyTableShowsItsContentAndKeepsTheUsersWidths() {
        QStringList names;
        names = open_every_secondary_window();
        QCOMPARE(names.size(), 6);
        for (const QString& name : names) {
            QDialog* window = find_window(name);
            QVERIFY2(window, qPrintable(name));
            // The two reviews divide the window's width among their columns and may cut long
            // cells; the other tables fit their columns to the content.
            if (name == "station_code_review" || name == "variant_review")
                expect_columns_within_view(child<QTableView>(window, "table"), name);
            else
                expect_content_shown(child<QTableView>(window, "table"), name);
        }
        w_->run_search();
        QVERIFY(wait_for("search_done"));
        for (const char* table : {"results_table", "evaluation_table", "quality_table", "override_log_table"})
            expect_content_shown(w_->findChild<QTableView*>(table), table);

        QTableView* results = probe::results_view(*w_);
        // 41 is narrower than a fit would make it, so a column that is still 41 after the sort has
        // not been fitted again. The evaluation table gets the same test with 43 and a fill.
        results->setColumnWidth(1, 41);
        results->horizontalHeader()->sectionClicked(3);
        QCOMPARE(results->columnWidth(1), 41);
        QTableView* evaluation = probe::evaluation_view(*w_);
        evaluation->setColumnWidth(0, 43);
        Access::populate_analysis_rows(*w_, {{"Eine sehr lange Kategorie, die breiter ist als die Spalte", "x", 1.0, ""}}, false);
        QCOMPARE(evaluation->columnWidth(0), 43);
        // A column the user left alone still grows with a wider fill.
        const int item_width = evaluation->columnWidth(1);
        // Ninety wide letters need more room than the earlier rows, so a column that is still
        // fitted automatically has to grow.
        const QString wide_item(90, 'W');
        Access::populate_analysis_rows(*w_, {{"k", wide_item.toStdString(), 1.0, ""}}, false);
        QVERIFY(evaluation->columnWidth(1) > item_width);
        for (const QString& name : names) close_all(name);
    }

    // A question or answer belongs to the window that asked, in the window's language.
    void messageBoxesBelongToTheAskingWindowAndSpeakItsLanguage() {
        Access::open_override_editor(*w_, "station_codes");
        QDialog* editor = find_window("override_editor_station_codes");
        QVERIFY(editor);
        child<QLineEdit>(editor, "alias")->setText("Nordsternwarte Test");
        child<QLineEdit>(editor, "target")->setText("Z55");
        const auto before = files_under(corvane::paths().data_dir);
        {
            Answerer answers;
            answers.yes = false;
            button(editor, "add")->click();
            QTRY_COMPARE(answers.parents.size(), 1);
            QCOMPARE(answers.parents[0], static_cast<QWidget*>(editor));
            QCOMPARE(corvane::without_mnemonic(answers.button_texts.value(0)), QString("Ja"));
            QCOMPARE(corvane::without_mnemonic(answers.button_texts.value(1)), QString("Nein"));
        }
        QVERIFY(files_under(corvane::paths().data_dir) == before);  // answered No: nothing saved
        // The editor stays open over the change of language, so its next question must take the
        // language now set and not the one it was opened in.
        Access::set_language(*w_, "en");
        {
            Answerer answers;
            answers.yes = false;
            button(editor, "add")->click();
            QTRY_COMPARE(answers.parents.size(), 1);
            QCOMPARE(corvane::without_mnemonic(answers.button_texts.value(0)), QString("Yes"));
        }
        Access::set_language(*w_, "de");
        editor->close();

        // An error of a window is shown over that window.
        Access::open_backup_restore_window(*w_);
        QDialog* backups = find_window("backup_window");
        QVERIFY(backups);
        // The slot is called by its name, because the test has no other way to make the window
        // fail on demand. invokeMethod() returns false if the name or the argument no longer fits.
        QVERIFY(QMetaObject::invokeMethod(backups, "failed", Q_ARG(QString, QString("Testfehler"))));
        QDialog* error = find_window("error_dialog");
        QVERIFY(error);
        QCOMPARE(error->parentWidget(), static_cast<QWidget*>(backups));
        error->close();
        backups->close();

        // A short text does not make a box too narrow for its title.
        for (const QString& title : {QString("Corvane"), QString("Video"), QString("Aenderung pruefen"),
                                     QString("Corvane Suche - eine lange Fensterueberschrift")}) {
            Answerer answers;
            // Returns only when the box is closed, which the Answerer does from its timer inside
            // the box's event loop; the result can be read directly afterwards.
            corvane::run_message_box(w_.get(), QMessageBox::Information, title, "Ok.");
            // One box, one entry: the room left beside the title must be zero or more for the
            // title to be shown whole.
            QCOMPARE(answers.title_room.size(), 1);
            QVERIFY2(answers.title_room[0] >= 0, qPrintable(title));
        }
        {
            // The boxes of the windows come the same way: the undo without entries.
            Answerer answers;
            Access::undo_last_variant_mapping_action(*w_);
            QTRY_COMPARE(answers.title_room.size(), 1);
            QVERIFY(answers.title_room[0] >= 0);
        }
    }

    void mnemonicsAreUniquePerMenuAndWindowInBothLanguages() {
        for (const char* language : {"de", "en"}) {
            Access::set_language(*w_, language);
            QStringList titles;
            for (QAction* m : w_->menuBar()->actions()) {
                titles << m->text();
                // Letters have to differ within one menu, not between menus, so each menu is
                // collected and checked for itself and the titles of the bar form a set of their
                // own.
                QStringList entries;
                for (QAction* a : m->menu()->actions())
                    if (!a->isSeparator()) entries << a->text();
                expect_unique_mnemonics(entries, QString(language) + " menu " + m->text());
            }
            expect_unique_mnemonics(titles, QString(language) + " menu bar");
        }
        Access::set_language(*w_, "de");
        Answerer report_box;
        const QStringList names = open_every_secondary_window();
        QCOMPARE(names.size(), 6);
        for (const QString& name : names) {
            QDialog* window = find_window(name);
            QVERIFY(window);
            QStringList buttons;
            // Buttons without a text, such as those Qt adds inside other widgets, can carry no
            // mark and are left out.
            for (QAbstractButton* b : window->findChildren<QAbstractButton*>())
                if (!b->text().isEmpty()) buttons << b->text();
            expect_unique_mnemonics(buttons, name);
            close_all(name);
        }
    }
};

int main(int argc, char** argv) {
    // Qt picks its platform when the application object is made, so the variable has to be set
    // before that line. QTEST_MAIN leaves no room for this, hence a main() of its own.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    DesktopCurationTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "desktop_curation_test.moc"
