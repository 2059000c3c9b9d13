// The secondary windows on the offscreen platform. Under a language switch of the main
// window's Language menu a window open during the switch shows what one opened in the
// new language shows, and back; what the user did there (a typed filter, a selection,
// an unsaved entry, the size) stays; its mnemonics stay unique. Escape and a Close
// button close each of them.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTableView>
#include <QPointer>
#include <QScrollBar>
#include <QTest>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "corvane_core/http.h"
#include "corvane_core/page_cache.h"
#include "corvane_core/paths.h"
#include "corvane_core/settings.h"
#include "corvane_gui/desktop/chart_data.h"
#include "corvane_gui/desktop/chart_window.h"
#include "corvane_gui/desktop/changes_window.h"
#include "corvane_gui/desktop/charts.h"
#include "corvane_gui/desktop/corvane_app.h"
#include "corvane_gui/desktop/desktop_test_access.h"
#include "corvane_gui/desktop/data_status_window.h"
#include "corvane_gui/desktop/evaluation_tab.h"
#include "corvane_gui/desktop/global_stats_window.h"
#include "corvane_gui/desktop/name_picker.h"
#include "corvane_gui/desktop/window_conduct.h"
#include "corvane_gui/evaluation/evaluation_rows.h"
#include "corvane_gui/evaluation/global_statistics.h"
#include "support/desktop_probe.h"
#include "support/test_kit.h"

namespace fs = std::filesystem;
using corvane::CorvaneApp;

using Access = corvane::DesktopTestAccess;

namespace {

// Titles are compared without their mnemonic marks, so a moved Alt letter does not break the
// lookup. The first match is triggered and ends the search at once; false means that the menu or
// the entry does not exist in this wording.
bool trigger(CorvaneApp& w, const QString& menu_title, const QString& entry) {
    for (QAction* m : w.menuBar()->actions())
        if (corvane::without_mnemonic(m->text()) == menu_title)
            for (QAction* a : m->menu()->actions())
                if (corvane::without_mnemonic(a->text()) == entry) return a->trigger(), true;
    return false;
}

// From the menu, as a user does it (the menu is in the language being left).
void switch_to(CorvaneApp& w, const char* language) {
    // Both wordings are tried because the current language is not known here. Going to English
    // from German finds "Sprache"; going to English while already in English finds "Language". The
    // || stops at the first success, so one entry is triggered.
    const bool done = std::string(language) == "en"
                          ? trigger(w, "Sprache", "Englisch") || trigger(w, "Language", "English")
                          : trigger(w, "Language", "German") || trigger(w, "Sprache", "Deutsch");
    // QVERIFY2 leaves just this helper, not the test that called it: the test is marked as failed
    // but runs on in the old language.
    QVERIFY2(done, language);
}

// Hidden windows do not count, so one that was closed but not yet deleted is passed over. With a
// set from open_windows as before, a window that was already open under the same name is passed
// over too; null means none was found.
QWidget* find_window(const QString& name, const std::set<QWidget*>& before = {}) {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == name && top->isVisible() && !before.count(top)) return top;
    return nullptr;
}

// Holds hidden windows as well as visible ones. The pointers serve for comparison and are not
// followed, so the set may outlive the windows in it.
std::set<QWidget*> open_windows() {
    const QWidgetList all = QApplication::topLevelWidgets();
    return {all.begin(), all.end()};
}

// findChildren also descends into children that are windows themselves, such as a combo box's
// popup or a dialog with this window as its parent. Comparing window() leaves their contents out,
// so each window is judged by its own controls.
template <typename T>
QList<T*> own(QWidget* window) {
    QList<T*> out;
    for (T* child : window->findChildren<T*>())
        if (child->window() == window) out << child;
    return out;
}

// The title, then every text the window shows, sorted (a rebuilt part may come later
// among the children).
QStringList texts_of(QWidget* window) {
    // Each text gets its kind as a prefix, so a label that turns into a button with the same words
    // still shows up as a difference.
    QStringList out;
    for (QLabel* l : own<QLabel>(window))
        if (!l->text().isEmpty()) out << "label: " + l->text();
    // Buttons without text are skipped, for example the corner button that Qt puts into a table
    // view.
    for (QAbstractButton* b : own<QAbstractButton>(window))
        if (!b->text().isEmpty()) out << "button: " + b->text();
    for (QComboBox* c : own<QComboBox>(window))
        for (int i = 0; i < c->count(); ++i) out << "item: " + c->itemText(i);
    // Headings are asked from the model, not from the header widget, so a column counts even when
    // it is scrolled out of view.
    for (QTableView* v : own<QTableView>(window))
        for (int c = 0; c < v->model()->columnCount(); ++c)
            out << "heading: " + v->model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    for (QPlainTextEdit* e : own<QPlainTextEdit>(window)) out << "text: " + e->toPlainText();
    for (QListWidget* l : own<QListWidget>(window))
        for (int i = 0; i < l->count(); ++i) out << "line: " + l->item(i)->text();
    for (QTabWidget* t : own<QTabWidget>(window))
        for (int i = 0; i < t->count(); ++i) out << "tab: " + t->tabText(i);
    // A chart paints its title itself, so no label would carry it; a canvas without a spec has
    // nothing to compare.
    for (corvane::ChartCanvas* c : own<corvane::ChartCanvas>(window))
        if (c->spec()) out << "chart: " + QString::fromStdString(c->spec()->title);
    // Sorted before the title goes in front, so that front() is the title for the callers, which
    // compare it separately and cut off its "title: " prefix.
    out.sort();
    out.prepend("title: " + window->windowTitle());
    return out;
}

// The Alt letters of the window's buttons and of the labels that lead to an entry: each
// has one, none twice.
bool mnemonics_unique(QWidget* window) {
    // Letters already taken. insert().second is false for a second use, so "&Suchen" beside
    // "&Schliessen" would fail at the later of the two.
    std::set<QChar> seen;
    QStringList texts;
    for (QAbstractButton* b : own<QAbstractButton>(window)) texts << b->text();
    // A label's mnemonic moves the focus to its buddy; a label without one has no use for a letter
    // and is not checked.
    for (QLabel* l : own<QLabel>(window))
        if (l->buddy()) texts << l->text();
    for (const QString& text : texts) {
        if (text.isEmpty()) continue;
        const auto letter = corvane::mnemonic_of(text);
        if (!letter || !seen.insert(*letter).second) {
            qWarning("%s: no letter of its own: %s", qPrintable(window->objectName()), qPrintable(text));
            return false;
        }
    }
    return true;
}

// For a window that deletes itself on close, close() merely posts the deletion, and a test that
// does not return to the event loop would keep the object. Sending the deferred deletes here
// removes it before the next lookup. The pointer must not be used afterwards.
void close_now(QWidget* window) {
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Null if there is no such child. The callers use the result directly, so the warning is what
// names the missing control before the test goes down.
template <typename T>
T* child(QWidget* window, const char* name) {
    T* found = window->findChild<T*>(name);
    if (!found) qWarning("no %s in %s", name, qPrintable(window->objectName()));
    return found;
}

// The tests below call open many times for one entry, so it has to work repeatedly. act and check
// default to doing nothing, which lets an entry stop after open. check runs after a switch in
// either direction, so it must not depend on texts that change with the language.
struct WindowCase {
    const char* name;
    QString object_name;
    // Opens the window in the app's current language.
    std::function<void(CorvaneApp&, const std::string& language)> open;
    // What a user does in it before the switch, and what must hold after it.
    std::function<void(QWidget*)> act = [](QWidget*) {};
    std::function<void(QWidget*)> check = [](QWidget*) {};
};

// The fields repeat what stands in the raw line, so the inspector has something to show in each of
// them without a parser being run.
corvane::CatalogueRecord sample_hit() {
    corvane::CatalogueRecord hit;
    hit.url = "https://mpc.example/NumberedMPs100001.html";
    hit.line_no = 42;
    hit.line = "  (100042) 1999 AB1   1999 01 02  Beispielberg   Muster, E.";
    hit.minor_planet_number = "100042";
    hit.prov_designation = "1999 AB1";
    hit.discovery_date = "1999 01 02";
    hit.station_name = "Beispielberg";
    hit.discoverer = "Muster, E.";
    hit.station_code = "123";
    return hit;
}

// The last number of a group is the sum of its spellings: 7 + 2 = 9, 5 + 1 = 6, 3 + 1 = 4. "berg"
// occurs in the first group alone, which the filter check in cases() counts on.
std::vector<corvane::VariantGroup> sample_groups() {
    return {{"Stationsname", "beispielberg", {{"Beispielberg", 7}, {"Beispiel-Berg", 2}}, 9},
            {"Entdecker", "muster e", {{"Muster, E.", 5}, {"Muster E.", 1}}, 6},
            {"Stationsname", "zeta", {{"Zeta", 3}, {"Zeta ", 1}}, 4}};
}

// The second row is a copy that differs in its discoverer and its example, so "Zeta, Z." in the
// details proves that they belong to the second row.
std::vector<corvane::CodeCandidateRow> sample_candidates() {
    corvane::CodeCandidateRow a;
    a.discoverer = "Muster, E.";
    a.station = "Beispielberg";
    a.discoverer_codes = "123 (80%)";
    a.station_codes = "123 (95%)";
    a.discoverer_candidates = {{"123", "Beispielberg", 80}};
    a.station_candidates = {{"123", "Beispielberg", 95}};
    a.example = "100042";
    a.count = 5;
    corvane::CodeCandidateRow b = a;
    b.discoverer = "Zeta, Z.";
    b.example = "100043";
    return {a, b};
}

// One row per light. The red one starts as a copy of the green one and keeps its source text, so
// "Nirgendwo" and the status are what a filter can tell the two apart by.
std::shared_ptr<const std::vector<corvane::StationCodeReportRow>> sample_report() {
    auto rows = std::make_shared<std::vector<corvane::StationCodeReportRow>>();
    corvane::StationCodeReportRow green;
    green.status = "Gruen";
    green.light = corvane::Light::green;
    green.status_class = "ok";
    green.station_code = "123";
    green.source = "Stationsliste";
    green.score_percent = 97;
    green.count = 12;
    green.station_name = "Beispielberg";
    green.discoverer = "Muster, E.";
    green.source_text = "Beispielberg";
    corvane::StationCodeReportRow red = green;
    red.status = "Rot";
    red.light = corvane::Light::red;
    red.status_class = "bad";
    red.station_code = "Unknown";
    red.score_percent = 20;
    red.station_name = "Nirgendwo";
    rows->push_back(green);
    rows->push_back(red);
    return rows;
}

// Static because the picker is handed the address of the list; a local list would be gone while
// the window still shows it.
const corvane::NameChoices& sample_names() {
    static const corvane::NameChoices names = {{"Muster, E.", 12}, {"Beispiel, A.", 7}, {"Zeta, Z.", 3}};
    return names;
}

}  // namespace

// The scratch directory is a member, so the data directory inside it lasts as long as the test
// object and serves all of the tests.
class DesktopLanguageSwitchTest : public QObject {
    Q_OBJECT

    corvane::testsupport::ScratchDir scratch_{"language_switch"};

    // One table for three tests: the language switch, the Escape key and the Close button. A new
    // secondary window is covered by all of them once it has an entry here. Each call builds the
    // entries afresh, with no state carried over from an earlier run.
    std::vector<WindowCase> cases() {
        std::vector<WindowCase> out;
        out.push_back({"name picker", "name_picker",
                       [](CorvaneApp& w, const std::string& language) {
                           // Still loading: its placeholder line is a text of the window.
                           auto* picker = Access::follow_language(w, new corvane::NamePicker("", language, &w));
                           picker->show_names(nullptr);
                           picker->show();
                       },
                       [](QWidget* window) {
                           auto* picker = static_cast<corvane::NamePicker*>(window);
                           // The names arrive here and not in open, so the text comparison sees
                           // the loading line and the later switches see a filled list.
                           picker->show_names(&sample_names());
                           QTest::keyClicks(child<QLineEdit>(window, "name_filter"), "e");
                           // All three sample names contain an "e", so the filter hides none and
                           // row 1 is the second name, "Beispiel, A.", which check expects as the
                           // selection.
                           child<QListWidget>(window, "name_list")->setCurrentRow(1);
                       },
                       [](QWidget* window) {
                           QCOMPARE(child<QLineEdit>(window, "name_filter")->text(), QString("e"));
                           QCOMPARE(static_cast<corvane::NamePicker*>(window)->selected_name(), std::string("Beispiel, A."));
                       }});
        // No act or check: the inspector is compared by its texts, its title and its size.
        out.push_back({"hit inspector", "hit_inspector",
                       [](CorvaneApp& w, const std::string&) { Access::show_hit_inspector(w, sample_hit()); }});
        out.push_back({"chart window", "chart_window", [](CorvaneApp& w, const std::string& language) {
                           corvane::ChartSpec spec;
                           spec.key = "hit_type";
                           spec.title_key = "chart_hit_type";
                           // The title is worded for the language of opening, and title_key goes
                           // along with it so that the window can word the title again after a
                           // switch. The data labels stay German, as stored.
                           spec.title = corvane::t(language, spec.title_key);
                           spec.type = "pie";
                           spec.name_context = "Muster";
                           spec.data = {{"Entdeckername", 5}, {"Andere", 2}};
                           spec.filters.year_from = 1990;
                           spec.filters.year_to = 1999;
                           spec.filters.named = true;
                           Access::follow_language(w, new corvane::ChartWindow(spec, language))->show();
                       }});
        // Just two of the statistics get data, so the window also has to word whatever it shows
        // for the empty ones.
        out.push_back({"global statistics", "global_stats_window",
                       [](CorvaneApp& w, const std::string& language) {
                           corvane::GlobalStatistics stats;
                           stats[std::string(corvane::STAT_YEAR)].items = {{"1999", 4}, {"2000", 6}};
                           stats[std::string(corvane::STAT_DISCOVERER)].items = {{"Muster, E.", 5}};
                           Access::follow_language(w, new corvane::GlobalStatsWindow(stats, language))->show();
                       },
                       [](QWidget* window) { child<QTabWidget>(window, "global_stats_tabs")->setCurrentIndex(2); },
                       [](QWidget* window) {
                           QCOMPARE(child<QTabWidget>(window, "global_stats_tabs")->currentIndex(), 2);
                       }});
        // One editor per kind, found as override_editor_variants and
        // override_editor_station_codes. The lambda captures kind by value; it points to a string
        // literal, so it stays valid after the loop.
        for (const char* kind : {"variants", "station_codes"}) {
            out.push_back({kind, QString("override_editor_") + kind,
                           [kind](CorvaneApp& w, const std::string&) { Access::open_override_editor(w, kind); },
                           [](QWidget* window) {
                               // Typed, not saved.
                               QTest::keyClicks(child<QLineEdit>(window, "alias"), "Beispiel-Berg");
                               QTest::keyClicks(child<QLineEdit>(window, "target"), "Beispielberg");
                           },
                           [](QWidget* window) {
                               QCOMPARE(child<QLineEdit>(window, "alias")->text(), QString("Beispiel-Berg"));
                               QCOMPARE(child<QLineEdit>(window, "target")->text(), QString("Beispielberg"));
                           }});
        }
        out.push_back({"variant review", "variant_review",
                       [](CorvaneApp& w, const std::string&) { Access::show_station_variants(w, sample_groups()); },
                       [](QWidget* window) {
                           QTest::keyClicks(child<QLineEdit>(window, "filter"), "berg");
                       },
                       [](QWidget* window) {
                           QCOMPARE(child<QLineEdit>(window, "filter")->text(), QString("berg"));
                           auto* view = child<QTableView>(window, "table");
                           // The typed text alone could survive in a box that no longer filters.
                           // One row out of the three groups shows that the filter is still
                           // applied.
                           QCOMPARE(view->model()->rowCount(), 1);
                       }});
        out.push_back({"backups", "backup_window", [](CorvaneApp& w, const std::string&) { Access::open_backup_restore_window(w); }});
        out.push_back({"code candidates", "code_candidates",
                       [](CorvaneApp& w, const std::string&) { Access::show_discoverer_code_candidates(w, sample_candidates()); },
                       [](QWidget* window) {
                           auto* view = child<QTableView>(window, "table");
                           // Row 1 is the second candidate. The first row may be what a freshly
                           // filled table falls back to, so it would prove less.
                           view->setCurrentIndex(view->model()->index(1, 0));
                       },
                       [](QWidget* window) {
                           QCOMPARE(child<QTableView>(window, "table")->currentIndex().row(), 1);
                           // The details have to follow the selected row and not just the row
                           // marker: they must still speak of the second candidate after being
                           // worded again.
                           QVERIFY(child<QPlainTextEdit>(window, "details")->toPlainText().contains("Zeta, Z."));
                       }});
        out.push_back({"assignment review", "station_code_review",
                       [](CorvaneApp& w, const std::string&) { Access::show_station_code_report_review(w, sample_report()); },
                       [](QWidget* window) {
                           // Mode and filter work together here: after both, the one row left is
                           // expected to be the station "Nirgendwo", and a switch must lose
                           // neither of the two settings.
                           child<QComboBox>(window, "mode")->setCurrentIndex(1);
                           QTest::keyClicks(child<QLineEdit>(window, "filter"), "nirgend");
                       },
                       [](QWidget* window) {
                           QCOMPARE(child<QLineEdit>(window, "filter")->text(), QString("nirgend"));
                           QCOMPARE(child<QComboBox>(window, "mode")->currentIndex(), 1);
                           QCOMPARE(child<QTableView>(window, "table")->model()->rowCount(), 1);
                       }});
        out.push_back({"help", "help_window", [](CorvaneApp& w, const std::string&) { Access::show_help(w); }});
        out.push_back({"data status", "data_status_window", [](CorvaneApp& w, const std::string& language) {
                           using corvane::Light;
                           using F = corvane::DataStatusField;
                           // Mixes fields that hold a text, a light or a flag, so that the window
                           // has to word each form in both languages. Where the trailing flag is
                           // left out, it keeps its default.
                           const corvane::DataStatus snapshot = {{F::generated_at, "2026-01-02 03:04:05", {}, {}, {}},
                                                                 {F::light_page_cache, {}, Light::green, {}, {}},
                                                                 {F::light_stats_cache, {}, Light::red, {}, {}},
                                                                 {F::listed_pages, "3", {}, {}, {}},
                                                                 {F::station_file, "fehlt", {}, {}, {}, true},
                                                                 {F::stats_cache_matches, {}, {}, {}, false}};
                           Access::follow_language(w, new corvane::DataStatusWindow(snapshot, language, &w))->show();
                       }});
        out.push_back({"changes", "changes_window",
                       [](CorvaneApp& w, const std::string& language) {
                           // nullopt opens the window without a set of changes, so the test needs
                           // no recorded run, and the filter box has to keep its text even with
                           // nothing to filter.
                           Access::follow_language(w, new corvane::ChangesWindow(std::nullopt, language, &w))->show();
                       },
                       [](QWidget* window) { QTest::keyClicks(child<QLineEdit>(window, "changes_filter"), "100042"); },
                       [](QWidget* window) {
                           QCOMPARE(child<QLineEdit>(window, "changes_filter")->text(), QString("100042"));
                       }});
        // The message is German data and is passed on as it is; the empty function stands in for
        // the action the dialog is given.
        out.push_back({"error window", "error_dialog",
                       [](CorvaneApp& w, const std::string&) { Access::show_error_dialog(w, "Seite nicht lesbar", [] {}); }});
        return out;
    }

private Q_SLOTS:
    // Runs once before the other slots, so the directories and the deployment are in place before
    // a CorvaneApp is built. Data goes to the scratch directory, while the base directory is the
    // source tree with its resources. The catalogue address is a local port with no server behind
    // it, so a refresh fails without touching the network.
    void initTestCase() {
        fs::create_directories(scratch_ / "data");
        corvane::set_data_dir(scratch_ / "data");
        corvane::set_base_dir(CORVANE_SOURCE_DIR);
        corvane::DeploymentSettings s;
        s.catalogue_url = "http://127.0.0.1:9";
        corvane::set_deployment(corvane::finalize_settings(s));
    }

    // Each window goes through two rounds. First its untouched texts are compared: a German window
    // switched to English must equal one opened in English, and switched back it must equal
    // itself. Then the user's actions and a new size must survive a switch in each direction.
    void openWindowsTakeTheNewLanguageAndKeepTheirState() {
        CorvaneApp w;
        w.cancel_startup_check();
        w.show();
        for (const WindowCase& c : cases()) {
            // What the window shows when opened in English.
            switch_to(w, "en");
            c.open(w, "en");
            QWidget* fresh = find_window(c.object_name);
            QVERIFY2(fresh, c.name);
            const QStringList english = texts_of(fresh);
            // Closed before the German one opens, so the later steps deal with a single window of
            // this name.
            close_now(fresh);

            switch_to(w, "de");
            // Taken before the opening, so that find_window returns the window opened now even if
            // one with the same name is still about.
            const std::set<QWidget*> before = open_windows();
            c.open(w, "de");
            QWidget* window = find_window(c.object_name, before);
            QVERIFY2(window, c.name);
            const QStringList german = texts_of(window);
            QVERIFY2(mnemonics_unique(window), c.name);
            // Guards the comparisons below: if both languages gave the same texts, a window that
            // ignores the switch would pass them.
            QVERIFY2(german != english, c.name);
            QVERIFY2(german.front() != english.front(), c.name);  // the title

            switch_to(w, "en");
            QCOMPARE(texts_of(window), english);
            QVERIFY2(mnemonics_unique(window), c.name);
            // The way back matters on its own: a window that translated its shown text instead of
            // wording it anew from its data could get to English but not return to the same
            // German.
            switch_to(w, "de");
            QCOMPARE(texts_of(window), german);

            // What the user did stays through both switches, and so does the size.
            c.act(window);
            // An odd offset, unlikely to match a size the window would choose by itself, so a
            // layout that resets the size while texts are exchanged is caught.
            const QSize size = window->size() + QSize(37, 23);
            window->resize(size);
            switch_to(w, "en");
            c.check(window);
            // "title: " has seven characters, so mid(7) leaves the bare title of the English
            // window. The complete texts cannot be compared here because act has changed them.
            QCOMPARE(window->windowTitle(), english.front().mid(7));
            QCOMPARE(window->size(), size);
            QVERIFY2(mnemonics_unique(window), c.name);
            switch_to(w, "de");
            c.check(window);
            QCOMPARE(window->size(), size);
            close_now(window);
        }
    }

    // Escape closes every secondary window, whichever of its controls has the focus; an
    // open list of a box takes the first Escape, and the next one closes the window.
    void escapeClosesEveryWindowFromAnyFocus() {
        CorvaneApp w;
        w.cancel_startup_check();
        w.show();
        for (const char* language : {"de", "en"}) {
            switch_to(w, language);
            for (const WindowCase& c : cases()) {
                // Escape closes the window, so it is opened anew for each control. With three
                // controls, i runs through 0, 1 and 2, and at i = 3 the window is just closed and
                // the loop ends.
                for (int i = 0;; ++i) {
                    const std::set<QWidget*> before = open_windows();
                    c.open(w, language);
                    // QPointer turns null when the window is deleted, so the checks after the
                    // Escape work both for a window that is hidden and for one that is gone.
                    QPointer<QWidget> window = find_window(c.object_name, before);
                    QVERIFY2(window, c.name);
                    // QApplication::focusWidget() reports a widget of the active window, so
                    // without activation the focus set below would not be seen.
                    window->activateWindow();
                    QVERIFY(QTest::qWaitForWindowActive(window));
                    QList<QWidget*> focusable;
                    // The controls a user reaches with Tab. own() leaves out the insides of
                    // popups, which are reached by opening the box below.
                    for (QWidget* x : own<QWidget>(window))
                        if (x->isVisible() && x->isEnabled() && (x->focusPolicy() & Qt::TabFocus)) focusable << x;
                    if (i >= focusable.size()) {
                        // If the list of controls were empty, the loop would end without a single
                        // Escape sent. The chart window is the one that may have none.
                        QVERIFY2(i > 0 || c.object_name == "chart_window", c.name);
                        close_now(window);
                        break;
                    }
                    QWidget* target = focusable[i];
                    target->setFocus();
                    // Built while the target is alive; after the Escape the control may have been
                    // deleted along with its window.
                    const QString where = QString("%1, %2: %3 %4").arg(language, c.name, target->metaObject()->className(),
                                                                       target->objectName());
                    auto* box = qobject_cast<QComboBox*>(target);
                    if (box) {
                        // The open list is a window of its own, so the first Escape goes to its
                        // view. The popup may appear and vanish with a delay, hence the repeated
                        // checks.
                        box->showPopup();
                        QTRY_VERIFY2(box->view()->isVisible(), qPrintable(where));
                        QTest::keyClick(box->view(), Qt::Key_Escape);
                        QTRY_VERIFY2(!box->view()->isVisible(), qPrintable(where));
                        // Catches a window that reacts to the same key press that closed the list.
                        QVERIFY2(window && window->isVisible(), qPrintable(where + ": closed with its list"));
                    }
                    // The key goes to the widget that really holds the focus, which can differ
                    // from the target when that passes its focus on. The check makes sure it still
                    // belongs to this window.
                    QWidget* focus = QApplication::focusWidget();
                    QVERIFY2(focus && focus->window() == window, qPrintable(where));
                    QTest::keyClick(focus, Qt::Key_Escape);
                    QVERIFY2(!window || !window->isVisible(), qPrintable(where));
                    // Carries out a deletion posted by the close, so the next round does not start
                    // with leftovers of this one.
                    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                }
            }
        }
        // Leaves German behind: languageMenuChecksTheCurrentLanguage expects a new app to start in
        // German without switching first.
        switch_to(w, "de");
    }

    // Every window with controls of its own closes by a Close button with a letter, and
    // its title and heading name what it shows.
    void everyWindowHasATitleAndClose() {
        CorvaneApp w;
        w.cancel_startup_check();
        w.show();
        for (const char* language : {"de", "en"}) {
            switch_to(w, language);
            // One side is made a std::string on purpose; comparing two const char* would compare
            // addresses, not letters.
            const QString close_text = language == std::string("de") ? "Schliessen" : "Close";
            for (const WindowCase& c : cases()) {
                const std::set<QWidget*> before = open_windows();
                c.open(w, language);
                QPointer<QWidget> window = find_window(c.object_name, before);
                QVERIFY2(window, c.name);
                QVERIFY2(!window->windowTitle().isEmpty(), c.name);
                // The chart window has no Close button to look for, so its title is all that is
                // checked here.
                if (c.object_name == "chart_window") {
                    close_now(window);
                    continue;
                }
                QAbstractButton* close = nullptr;
                for (QAbstractButton* b : own<QAbstractButton>(window))
                    if (corvane::without_mnemonic(b->text()) == close_text) close = b;
                // Null if no button carries the expected word in the current language, so a button
                // left in the other language fails here as well.
                QVERIFY2(close && corvane::mnemonic_of(close->text()), c.name);
                close->click();
                // Accepts a hidden window as well as a deleted one; the line after it completes a
                // posted deletion before the next window opens.
                QVERIFY2(!window || !window->isVisible(), c.name);
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            }
        }
        switch_to(w, "de");
    }

    // The two reviews and the code candidates show every column whole at their first and
    // at their least size, the headings whole and long cells cut; when they grow again the
    // columns take their content's width.
    void reviewsShowEveryColumn() {
        CorvaneApp w;
        w.cancel_startup_check();
        w.show();
        // A copy of the sample that can be written to, since sample_report hands out its rows as
        // const and the other tests need them short.
        auto rows = std::make_shared<std::vector<corvane::StationCodeReportRow>>(*sample_report());
        // Long texts go into one row of each review. They need more width than the window has, so
        // the columns must shrink and cut cells for everything to fit.
        corvane::StationCodeReportRow& long_row = rows->front();
        long_row.source = "Stationsname-Kandidat aus der Entdeckerzeile";
        long_row.station_name = "Observatorio Astronomico de la Universidad Nacional";
        long_row.discoverer = "Shoemaker, C. S., Shoemaker, E. M., Levy, D. H., Holt, H. E.";
        long_row.source_text = "Observatorio Astronomico de la Universidad";
        std::vector<corvane::VariantGroup> groups = sample_groups();
        groups.front().label = "observatorio astronomico de la universidad nacional de la plata";
        std::vector<corvane::CodeCandidateRow> candidates = sample_candidates();
        candidates.front().discoverer = "Shoemaker, C. S., Shoemaker, E. M., Levy, D. H., Holt, H. E.";
        candidates.front().station = "Observatorio Astronomico de la Universidad Nacional";
        candidates.front().station_codes = "839 (92%), 809 (92%), I03 (92%), 262 (81%)";
        // wide_column is the index of a column that holds one of the long texts. Its width is what
        // must differ between the first and the least size.
        const struct {
            const char* name;
            std::function<void()> open;
            int wide_column;
        } reviews[] = {
            {"station_code_review", [&] { Access::show_station_code_report_review(w, rows); }, 6},
            {"variant_review", [&] { Access::show_station_variants(w, groups); }, 1},
            {"code_candidates", [&] { Access::show_discoverer_code_candidates(w, candidates); }, 0},
        };
        for (const char* language : {"de", "en"}) {
            switch_to(w, language);
            for (const auto& review : reviews) {
                review.open();
                QPointer<QWidget> window = find_window(review.name);
                QVERIFY2(window, review.name);
                auto* view = child<QTableView>(window, "table");
                QHeaderView* header = view->horizontalHeader();
                const QSize first = window->size();
                // The first size comes twice: the second time shows that columns squeezed at the
                // least size fit again after the window has grown.
                for (const QSize& size : {first, window->minimumSize(), first}) {
                    window->resize(size);
                    // A resize may take effect later, so the size is awaited; the events after it
                    // let the table lay out its columns before they are measured.
                    QTRY_COMPARE(window->size(), size);
                    QApplication::processEvents();
                    // The last column on screen, asked by position, since its logical index
                    // differs if columns have been moved. Its right edge must lie within the
                    // viewport.
                    const int last = header->logicalIndex(header->count() - 1);
                    const QString where =
                        QString("%1 %2 %3x%4").arg(review.name, language).arg(size.width()).arg(size.height());
                    QVERIFY2(header->sectionViewportPosition(last) + header->sectionSize(last) <=
                                 view->viewport()->width(),
                             qPrintable(where));
                    // A maximum of 0 means there is nothing to scroll to, so the columns fit
                    // without a horizontal scroll bar.
                    QVERIFY2(view->horizontalScrollBar()->maximum() == 0, qPrintable(where));
                    // Cells may be cut but headings may not: each section has to be at least as
                    // wide as its heading measured in the header's own font.
                    for (int c = 0; c < header->count(); ++c)
                        QVERIFY2(header->sectionSize(c) >= header->fontMetrics().horizontalAdvance(
                                                               view->model()->headerData(c, Qt::Horizontal).toString()),
                                 qPrintable(where + " column " + QString::number(c)));
                }
                // At the first size the long text's column is wider than at the least.
                const int at_first = header->sectionSize(review.wide_column);
                window->resize(window->minimumSize());
                QTRY_COMPARE(window->size(), window->minimumSize());
                QApplication::processEvents();
                QVERIFY2(at_first > header->sectionSize(review.wide_column), review.name);
                close_now(window);
            }
        }
        switch_to(w, "de");
    }

    // The Video tab's word on a missing video password is about that tab: it follows a
    // language switch, goes when the user leaves the tab (the line says again what it said
    // before) and comes back with the tab; a newer status is not taken away.
    void tabStatusLastsAsLongAsItsTab() {
        CorvaneApp w;
        w.cancel_startup_check();
        w.show();
        switch_to(w, "de");
        QTabWidget* tabs = w.findChild<QTabWidget*>("notebook");
        QVERIFY(tabs);
        // Looks the label up on each call, so the test does not depend on the window keeping the
        // same label object.
        const auto status = [&w] { return w.findChild<QLabel*>("status_line")->text(); };
        tabs->setCurrentIndex(0);
        QCOMPARE(status(), QString("Bereit."));
        // Index 4 is the Video tab; 0 and 1 stand for tabs without a word of their own in the
        // status line.
        tabs->setCurrentIndex(4);
        QCOMPARE(status(), QString("Videoerzeugung ist hier nicht eingerichtet"));
        switch_to(w, "en");
        QCOMPARE(status(), QString("Video production is not configured here"));
        tabs->setCurrentIndex(1);
        // The line was "Bereit." when the Video tab was entered, and the language has changed
        // since. It must come back as "Ready.", so what is restored has to be worded anew and not
        // be the remembered German text.
        QCOMPARE(status(), QString("Ready."));
        tabs->setCurrentIndex(4);
        QCOMPARE(status(), QString("Video production is not configured here"));
        // A new status while the Video tab is open takes the place of that tab's word. Leaving the
        // tab must then not bring back the older "Ready.". With a total of 0 the text is expected
        // bare, with no count behind it.
        Access::update_progress(w, corvane::ProgressStep::check, 0, 0, "Seiten geprueft");
        tabs->setCurrentIndex(0);
        QCOMPARE(status(), QString("Seiten geprueft"));
        switch_to(w, "de");
    }

    // The Language menu's check mark sits on the language shown: at start and after
    // each switch, on one entry only.
    void languageMenuChecksTheCurrentLanguage() {
        CorvaneApp w;
        w.cancel_startup_check();
        w.show();
        // Returns the object names of the checked entries. An entry that cannot be checked gives a
        // list with its name in it, which fails the comparison with a readable reason.
        auto checked = [&w] {
            QStringList out;
            for (QAction* m : w.menuBar()->actions())
                for (QAction* a : m->menu()->actions())
                    if (a->objectName() == "german" || a->objectName() == "english") {
                        if (!a->isCheckable()) return QStringList{"not checkable: " + a->objectName()};
                        if (a->isChecked()) out << a->objectName();
                    }
            return out;
        };
        QCOMPARE(checked(), QStringList{"german"});
        // English comes twice in a row because triggering a checkable action that is already
        // checked can switch its mark off; choosing the current language again must leave the mark
        // where it is.
        const struct {
            const char* to;
            const char* mark;
            const char* menu;
        } steps[] = {{"en", "english", "Language"}, {"en", "english", "Language"},
                     {"de", "german", "Sprache"}, {"en", "english", "Language"}};
        for (const auto& step : steps) {
            switch_to(w, step.to);
            QCOMPARE(checked(), QStringList{step.mark});
            // The Language menu is the third in the bar in both languages, so its title shows that
            // the menu bar itself has been worded anew.
            QCOMPARE(corvane::without_mnemonic(w.menuBar()->actions().at(2)->text()), QString(step.menu));
        }
        switch_to(w, "de");
    }

    // No app is involved: set_language is called on the window directly. The first part of the
    // notice follows the language, while the name after "(c)" is the same in both.
    void chartHeaderNamesTheProgramInTheWindowsLanguage() {
        corvane::ChartSpec spec;
        spec.key = "hit_type";
        spec.title_key = "chart_hit_type";
        spec.title = corvane::t("de", spec.title_key);
        spec.type = "pie";
        spec.data = {{"Entdeckername", 5}};
        auto* window = new corvane::ChartWindow(spec, "de");
        // The notice has several lines; the first one carries the program's name.
        auto notice = [window] { return child<QLabel>(window, "chart_notice")->text().split('\n').front(); };
        QCOMPARE(notice(), QString("Corvane Suche (c) Corvane Search"));
        window->set_language("en");
        QCOMPARE(notice(), QString("Corvane Search (c) Corvane Search"));
        window->set_language("de");
        QCOMPARE(notice(), QString("Corvane Suche (c) Corvane Search"));
        delete window;
    }

    void globalNamedChartAndRowsFollowTheSwitch() {
        corvane::GlobalStatistics stats;
        stats[std::string(corvane::STAT_NAMED)].items = {{"Benannt", 7}, {"Unbenannt", 3}};
        // Opened in English on data stored with German labels, so the first check already needs a
        // translation, before any switch.
        auto* window = new corvane::GlobalStatsWindow(stats, "en");
        // Collects the items of each chart with the key STAT_NAMED. Exactly two labels are
        // expected, so a second chart with the same key would show up as well.
        auto labels = [window] {
            QStringList out;
            for (corvane::ChartCanvas* c : own<corvane::ChartCanvas>(window))
                if (c->spec() && c->spec()->key == corvane::STAT_NAMED)
                    for (const auto& item : c->spec()->data) out << QString::fromStdString(item.first);
            return out;
        };
        QCOMPARE(labels(), (QStringList{"Named", "Unnamed"}));
        window->set_language("de");
        QCOMPARE(labels(), (QStringList{"Benannt", "Unbenannt"}));
        delete window;
        // The evaluation table's rows of the same statistic, from the stored German rows.
        const corvane::EvaluationRows rows = corvane::global_chart_rows(stats, "de");
        QVERIFY(!rows.empty());
        // The same stored row is worded in both languages, which shows that wording a row does not
        // use up or alter its German original.
        QCOMPARE(QString::fromStdString(corvane::worded_row(rows.front(), "en").item), QString("Named"));
        QCOMPARE(QString::fromStdString(corvane::worded_row(rows.front(), "de").item), QString("Benannt"));
    }

    void everyRowKindHasItsWords() {
        // One entry per kind, also for a kind whose texts are data (no keys).
        for (int i = 0; i <= static_cast<int>(corvane::RowKind::page_error); ++i) {
            // None means that a kind has no words, and two that the choice between them would
            // depend on the order of the table.
            int entries = 0;
            for (const corvane::RowWords& w : corvane::row_words())
                if (static_cast<int>(w.kind) == i) ++entries;
            QVERIFY2(entries == 1, qPrintable(QString("row kind %1 has %2 entries").arg(i).arg(entries)));
        }
    }

    // Rows from several sources are shown in German, switched to English and back. The row order,
    // the focused row and a sort must survive, and rows handed over while the window is English
    // must come out the same as switched ones.
    void evaluationRowsFollowASwitchBothWays() {
        using corvane::EvaluationRows;
        using corvane::RowKind;
        // Rows as the evaluation library and the window make them.
        corvane::SearchResult result;
        // The term appears in the row texts expected below, as in "Trefferart: Vardek". No hits
        // are set in the result, which is why its "Treffer" row is expected to say 0.
        result.term = "Vardek";
        result.pages_examined = 12;
        result.asteroid_count = 2;
        result.stats.hit_types = {{"Entdeckername", 3}};
        EvaluationRows rows = corvane::rows_from_search_result(result);
        corvane::CodeCandidateRow candidate;
        candidate.discoverer = "A. Muster";
        candidate.station = "Kleinfeld";
        candidate.discoverer_codes = "566";
        candidate.station_codes = "566, 567";
        corvane::GlobalStatistics stats;
        // In lower case this is plain data and stays "benannt" in the English table, while the
        // category before it turns into "Named/unnamed".
        stats[std::string(corvane::STAT_NAMED)].items = {{"benannt", 5}};
        // The parts are appended in a fixed order, and the table is compared with rows by index,
        // so row i of the table must be rows[i]. The last part is written by hand, to have an
        // "Action" row with a file behind it.
        for (EvaluationRows part : {corvane::rows_from_code_candidates({candidate}),
                                    corvane::rows_from_all_evaluations(stats, {}, {}),
                                    EvaluationRows{{"Action", "Stationscode-Zuordnungsbericht", std::string("r.html"),
                                                    "/x/r.html", RowKind::station_code_report}}})
            rows.insert(rows.end(), part.begin(), part.end());

        CorvaneApp w;
        w.cancel_startup_check();
        w.show();
        switch_to(w, "de");
        Access::populate_analysis_rows(w, rows, false);
        auto* view = w.findChild<QTableView*>("evaluation_table");
        QVERIFY(view);
        // Joins the first four columns of each row with " | ", in the order shown, so whole tables
        // can be compared as lists and single rows by a prefix.
        auto table = [view] {
            QStringList out;
            for (int r = 0; r < view->model()->rowCount(); ++r) {
                QStringList cells;
                for (int c = 0; c < 4; ++c) cells << view->model()->index(r, c).data().toString();
                out << cells.join(" | ");
            }
            return out;
        };
        const QStringList german = table();
        // German as the library words its rows, in their order.
        for (size_t i = 0; i < rows.size(); ++i)
            QCOMPARE(german.at(static_cast<int>(i)),
                     QString::fromStdString(rows[i].category + " | " + rows[i].item + " | " +
                                            corvane::row_value_text(rows[i]) + " | " + rows[i].detail));
        // Rows in German and in English (a prefix of the row: the paths differ by machine).
        const struct {
            const char* de;
            const char* en;
        } cases[] = {
            {"Trefferart: Vardek | Entdeckername | 3 | ", "Hit type: Vardek | Discoverer name | 3 | "},
            {"Suche | Untersuchte Seiten | 12 | ", "Search | Pages examined | 12 | "},
            {"Suche | Treffer | 0 | ", "Search | Hits | 0 | "},
            {"Suche | Verschiedene Asteroiden | 2 | ", "Search | Distinct asteroids | 2 | "},
            {"Stationscode-Kandidaten | A. Muster | 566 | Station: Kleinfeld; aus Station: 566, 567",
             "Station-code candidates | A. Muster | 566 | Station: Kleinfeld; from the station: 566, 567"},
            {"Benannt/Unbenannt | benannt | 5 | ", "Named/unnamed | benannt | 5 | "},
            {"Vorschlag | Statistikcache |  | Cache wird nur neu berechnet",
             "Suggestion | Statistics cache |  | The cache is calculated again only"},
            {"Vorschlag | Stationscode-Overrides |  | Mehrdeutige", "Suggestion | Station-code overrides |  | Settle"},
            {"Vorschlag | Video-Glaettung |  | Jahresvideos", "Suggestion | Video smoothing |  | Year videos"},
            {"Action | Stationscode-Zuordnungsbericht | r.html | /x/r.html",
             "Action | Station-code assignment report | r.html | /x/r.html"},
            {"Ausgabe | HTML-Bericht Vardek | fehlt | /", "Output | HTML report Vardek | missing | /"},
            {"Ausgabe | Alle Auswertungen | fehlt | /", "Output | All evaluations | missing | /"},
            {"Ausgabe | Bereinigte CSV | fehlt | /", "Output | Cleaned CSV | missing | /"},
            {"Ausgabe | Bereinigte JSON | fehlt | /", "Output | Cleaned JSON | missing | /"},
            {"Ausgabe | Problematische Stationen | fehlt | /", "Output | Problematic stations | missing | /"},
            {"Ausgabe | Stationscode-Bericht HTML | fehlt | /", "Output | Station-code report HTML | missing | /"},
            {"Ausgabe | Stationscode-Bericht CSV | fehlt | /", "Output | Station-code report CSV | missing | /"},
            {"Ausgabe | Video-Webseite | fehlt | /", "Output | Video web page | missing | /"},
            {"Ausgabe | Aenderungen HTML | fehlt | /", "Output | Changes HTML | missing | /"},
            {"Treffer | Benannt/Unbenannt |  | Noch nicht berechnet.", "Hits | Named/unnamed |  | Not calculated yet."},
            {"Action | Gesamtstatistik: Entdeckungen nach Entdecker |  | Noch nicht berechnet.",
             "Action | Global statistic: discoveries by discoverer |  | Not calculated yet."},
        };
        // Gives the first row that begins with the prefix, or -1. Prefixes are enough because the
        // output rows end in a path that depends on the machine.
        auto index_of = [](const QStringList& list, const char* prefix) {
            for (int i = 0; i < list.size(); ++i)
                if (list.at(i).startsWith(QString(prefix))) return i;
            return -1;
        };
        // at[i] is the table row of case i, looked up once in German. The same index is then used
        // in English, so a switch that changes the order of the rows fails too.
        std::vector<int> at;
        for (const auto& c : cases) {
            at.push_back(index_of(german, c.de));
            QVERIFY2(at.back() >= 0, c.de);
        }
        // The focused row stays over the switch.
        view->setCurrentIndex(view->model()->index(at[4], 1));
        switch_to(w, "en");
        const QStringList english = table();
        // Has to come before the loop, which reads the English table at positions found in the
        // German one.
        QCOMPARE(english.size(), german.size());
        for (size_t i = 0; i < std::size(cases); ++i)
            QVERIFY2(english.at(at[i]).startsWith(QString(cases[i].en)), qPrintable(english.at(at[i])));
        // at[4] belongs to the fifth case, the candidate "A. Muster". Its row must keep the focus
        // although the texts of its cells have changed.
        QCOMPARE(view->currentIndex().row(), at[4]);
        switch_to(w, "de");
        QCOMPARE(table(), german);
        QCOMPARE(view->currentIndex().row(), at[4]);
        // A sort by the category stays over two switches.
        QHeaderView* header = view->horizontalHeader();
        // Clicks five pixels inside the first heading, as a user would. The click goes to the
        // header's viewport, since that is the widget which receives the mouse.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(0) + 5, 5));
        const QStringList sorted = table();
        // Proves that the click did sort; otherwise the comparison after the two switches would
        // hold without any sort to keep.
        QVERIFY(sorted != german);
        switch_to(w, "en");
        switch_to(w, "de");
        QCOMPARE(table(), sorted);
        QCOMPARE(header->sortIndicatorSection(), 0);
        // Rows given while English are worded in English, and German again after a switch.
        switch_to(w, "en");
        // The English list was taken before the sort by category, so rows handed over anew must
        // appear in the order given and no longer sorted.
        Access::populate_analysis_rows(w, rows, false);
        QCOMPARE(table(), english);
        switch_to(w, "de");
        QCOMPARE(table(), german);
    }

    void qualityGreyRowFollowsASwitch() {
        CorvaneApp w;
        w.cancel_startup_check();
        w.show();
        switch_to(w, "de");
        auto* view = w.findChild<QTableView*>("quality_table");
        auto* filter = w.findChild<QLineEdit*>("quality_filter");
        QVERIFY(view && filter);
        // Column 0 holds the action's name and column 4 the explanation, the two cells of the
        // placeholder row that have words.
        auto grey = [view] {
            return view->model()->index(0, 0).data().toString() + " | " + view->model()->index(0, 4).data().toString();
        };
        // No findings yet, then findings the filter does not match, then none at all found.
        const struct {
            std::vector<corvane::QualityIssue> rows;
            const char* filter;
            const char* de;
            const char* en;
        } cases[] = {
            {{}, "", "Parser-Guete pruefen | Noch nicht berechnet.", "Check parser quality | Not calculated yet."},
            {{{"Zeile nicht lesbar", "number", "p.html", 3, "", "kurz", "raw"}},
             "nirgend",
             "Parser-Guete pruefen | Der Filter trifft keine der 1 Parser-Auffaelligkeiten.",
             "Check parser quality | The filter matches none of the 1 parser-quality issues."},
        };
        for (const auto& c : cases) {
            // Emptied first, so that the filter of the previous case is not applied to the new
            // findings and does not mix with what is typed next.
            filter->clear();
            Access::populate_quality_rows(w, c.rows, false);
            QTest::keyClicks(filter, c.filter);
            // The placeholder counts as a row of the model, so one row is expected even though no
            // finding is shown.
            QCOMPARE(view->model()->rowCount(), 1);
            QCOMPARE(grey(), QString(c.de));
            switch_to(w, "en");
            QCOMPARE(grey(), QString(c.en));
            switch_to(w, "de");
            QCOMPARE(grey(), QString(c.de));
        }
        // Shown findings keep their place; the grey row, shown again, is in the new language.
        filter->clear();
        QCOMPARE(view->model()->rowCount(), 1);
        QCOMPARE(view->model()->index(0, 0).data().toString(), QString("Zeile nicht lesbar"));
        switch_to(w, "en");
        // Here the placeholder is shown for the first time after the switch, not worded again
        // while visible, so it has to pick up the current language by itself.
        QTest::keyClicks(filter, "nirgend");
        QCOMPARE(grey(), QString(cases[1].en));
        switch_to(w, "de");
        filter->clear();
    }

    void statusWordsFollowAndFilterInTheNewLanguage() {
        CorvaneApp w;
        w.cancel_startup_check();
        w.show();
        switch_to(w, "de");
        Access::show_station_code_report_review(w, sample_report());
        QWidget* review = find_window("station_code_review");
        QVERIFY(review);
        auto* view = child<QTableView>(review, "table");
        auto* filter = child<QLineEdit>(review, "filter");
        // Matches the status word "Rot" of the red row, so the filter depends on a word that the
        // switch is about to change.
        QTest::keyClicks(filter, "rot");
        QCOMPARE(view->model()->rowCount(), 1);
        view->setCurrentIndex(view->model()->index(0, 0));
        QCOMPARE(view->model()->index(0, 0).data().toString(), QString("Rot"));
        // The box still says "rot" while the cell now reads "Red". The row must not vanish under
        // the user's hands just because its word has changed.
        switch_to(w, "en");
        // The row stays shown and focused, now with its English word, which the filter
        // then finds.
        QCOMPARE(view->model()->rowCount(), 1);
        QCOMPARE(view->currentIndex().row(), 0);
        QCOMPARE(view->model()->index(0, 0).data().toString(), QString("Red"));
        // Typed afresh, the filter has to look at the words now shown: "red" must find the row
        // that "rot" found before.
        filter->clear();
        QTest::keyClicks(filter, "red");
        QCOMPARE(view->model()->rowCount(), 1);
        QCOMPARE(view->model()->index(0, 0).data().toString(), QString("Red"));
        close_now(review);
    }

    // What the libraries report as facts, worded in the window's language and again after
    // each switch: the hit inspector's fields, the assignment review's source column, and
    // a failed refresh in the status line (German as the command line prints it).
    void reportedFactsFollowTheSwitch() {
        // Takes the wait out of the retries, so that five failing attempts per page do not slow
        // the test down. The setting is global, which is why the end of the test sets it again.
        corvane::set_retry_sleep([](double) {});
        CorvaneApp w;
        w.cancel_startup_check();
        w.show();
        switch_to(w, "de");
        corvane::CatalogueRecord hit = sample_hit();
        // Two kinds joined by a comma. Each has to be worded separately: the English line expected
        // below is "Minor planet name, Discoverer name".
        hit.hit_type = "Kleinplanetenname, Entdeckername";
        hit.discovery_reference = "MPC 1234";
        Access::show_hit_inspector(w, hit);
        QWidget* inspector = find_window("hit_inspector");
        QVERIFY(inspector);
        // Each row gets a source kind together with its German text. The kind is what allows the
        // source column to change its language; the text alone could not.
        auto rows = std::make_shared<std::vector<corvane::StationCodeReportRow>>(*sample_report());
        (*rows)[0].source_kind = corvane::AssignmentSource::station_exact;
        (*rows)[0].source = std::string(corvane::assignment_source_text(corvane::AssignmentSource::station_exact));
        (*rows)[1].source_kind = corvane::AssignmentSource::discoverer_candidate;
        (*rows)[1].source = std::string(corvane::assignment_source_text(corvane::AssignmentSource::discoverer_candidate));
        Access::show_station_code_report_review(w, rows);
        QWidget* review = find_window("station_code_review");
        QVERIFY(review);

        // The review's source filters go by the kind, in either language.
        auto* mode = child<QComboBox>(review, "mode");
        // Fetched once and read after each switch, so the review has to keep the same model and
        // not put a new one in its place.
        auto* review_rows = child<QTableView>(review, "table")->model();
        const struct {
            int mode;
            // Mode 4 leaves one of the two rows, mode 3 none, mode 0 both. 0 stands last so that
            // both rows are shown when source_cell reads rows 0 and 1 further down.
            int rows;
        } filters[] = {{4, 1}, {3, 0}, {0, 2}};
        for (const char* language : {"en", "de"}) {
            switch_to(w, language);
            for (const auto& f : filters) {
                mode->setCurrentIndex(f.mode);
                QCOMPARE(review_rows->rowCount(), f.rows);
            }
        }

        // The catalogue site is a closed port: the refresh fails at the start page.
        const std::string start = corvane::start_url();
        Access::start_update_check(w, false);
        QTRY_VERIFY_WITH_TIMEOUT(find_window("error_dialog") != nullptr, 30000);
        QWidget* dialog = find_window("error_dialog");
        QVERIFY(dialog->findChild<QPlainTextEdit*>());
        // Copied before the dialog is closed, since close_now may delete it. The text is from a
        // German window and is compared near the end of this first part.
        const QString dialog_text = dialog->findChild<QPlainTextEdit*>()->toPlainText();
        close_now(dialog);
        // The command line's text for the same failure, to compare the German with.
        std::string cli_text;
        try {
            corvane::fetch_page(start);
        } catch (const corvane::FetchError& e) {
            cli_text = e.what();
            // The same number as in the "(nach 5 Versuchen)" expected below, so the status line
            // has to report the attempts that were really made.
            QCOMPARE(e.failure.attempts, 5);
        }
        // Empty if the fetch did not throw; the comparison with the command line's text would then
        // have nothing to stand on.
        QVERIFY(!cli_text.empty());

        // The first line with this beginning, or an empty text. The table uses the latter: after a
        // switch the heading of the other language must be gone, so "Trefferart" finds nothing in
        // English.
        auto inspector_line = [inspector](const QString& head) {
            for (const QString& line : child<QPlainTextEdit>(inspector, "inspector_text")->toPlainText().split('\n'))
                if (line.startsWith(head)) return line;
            return QString();
        };
        auto source_cell = [review](int row) {
            return child<QTableView>(review, "table")->model()->index(row, 2).data().toString();
        };
        // A text less curl's own words, which name the milliseconds of each attempt.
        auto frame = [&start](const QString& text) {
            const QString url = QString::fromStdString(start) + ": ";
            const int at = text.indexOf(url);
            const int end = text.lastIndexOf(" (");
            return at < 0 || end < at ? text : text.left(at + url.size()) + "..." + text.mid(end);
        };
        auto status_frame = [&w, &frame] { return frame(corvane::probe::status_text(w)); };
        const QString u = QString::fromStdString(start);
        // shown is a function, so the text is read anew after each switch and not once when the
        // table is built.
        struct Row {
            const char* what;
            std::function<QString()> shown;
            QString german, english;
        };
        const std::vector<Row> table = {
            {"hit type", [&] { return inspector_line("Trefferart"); }, "Trefferart: Kleinplanetenname, Entdeckername", ""},
            {"hit type en", [&] { return inspector_line("Hit type"); }, "", "Hit type: Minor planet name, Discoverer name"},
            // Field key and raw-row heading read the same in both languages.
            {"reference", [&] { return inspector_line("DiscoveryReference"); }, "DiscoveryReference: MPC 1234",
             "DiscoveryReference: MPC 1234"},
            {"raw row", [&] { return inspector_line("Trefferzeile"); }, "Trefferzeile / raw row:",
             "Trefferzeile / raw row:"},
            {"exact source", [&] { return source_cell(0); }, "Stationsname exakt", "Station name, exact"},
            {"candidate source", [&] { return source_cell(1); }, "Entdecker-Kandidat", "Discoverer candidate"},
            {"failed refresh", status_frame, "Cache-Pruefung fehlgeschlagen: Verbindungsfehler bei " + u + ": ... (nach 5 Versuchen)",
             "Cache check failed: Connection error at " + u + ": ... (after 5 attempts)"},
        };
        // Each language comes twice. The second round shows that the words are made from the
        // stored facts each time, not from the words shown before.
        for (const char* language : {"de", "en", "de", "en"}) {
            switch_to(w, language);
            const bool en = std::string(language) == "en";
            for (const Row& row : table)
                QVERIFY2((en ? row.english : row.german) == row.shown(),
                         qPrintable(QString(row.what) + " (" + language + "): " + row.shown()));
        }
        // In German the line and the error window say the command line's text after the
        // action's head.
        switch_to(w, "de");
        // Both sides are cut by frame, because the failure was produced twice and curl's own words
        // may differ between the two runs.
        const QString cli = "Cache-Pruefung fehlgeschlagen: " + QString::fromStdString(cli_text);
        QCOMPARE(status_frame(), frame(cli));
        QCOMPARE(frame(dialog_text), frame(cli));

        // With a cached address list the refresh fails for want of a single list page and
        // lists every page's error: the line keeps to one line, the hover text has them all.
        const std::string page = start.substr(0, start.rfind('/') + 1) + "NumberedMPs000001.html";
        // The two saved addresses are the "2 pages" in the message expected below.
        corvane::save_links({start, page});
        switch_to(w, "en");
        Access::start_update_check(w, true);
        QTRY_VERIFY_WITH_TIMEOUT(find_window("error_dialog") != nullptr, 30000);
        close_now(find_window("error_dialog"));
        auto* line = w.findChild<QLabel*>("status_line");
        const QString english = line->text();
        QVERIFY2(english.startsWith("Cache check failed: No MPC list page available: nothing in the cache and nothing "
                                    "downloaded. Refresh incomplete: 2 pages could not be checked or downloaded: ..."),
                 qPrintable(english));
        // The page errors stand on lines of their own in the full message. In the status line a
        // "..." takes their place; the hover text checked next keeps the line breaks.
        QVERIFY(!english.contains('\n'));
        QVERIFY2(line->toolTip().contains("\n  " + QString::fromStdString(page) + ": Connection error at " +
                                          QString::fromStdString(page) + ": "),
                 qPrintable(line->toolTip()));
        switch_to(w, "de");
        // Line and hover text are both checked again in German, since each is worded separately
        // from the same failure.
        QVERIFY2(line->text().startsWith("Cache-Pruefung fehlgeschlagen: Keine MPC-Listenseite verfuegbar: "), qPrintable(line->text()));
        QVERIFY(line->toolTip().contains("\n  " + QString::fromStdString(page) + ": Verbindungsfehler bei "));

        // So do the line of an action that has only started, and of one refused beside it.
        auto release = std::make_shared<std::atomic<bool>>(false);
        // Holds a refresh at its start, before it does any work, and lets other jobs and the
        // finished call pass. That keeps the job running for as long as the test needs to read the
        // status line.
        Access::set_job_hook(w, [release](corvane::JobKind kind, bool finished) {
            if (kind != corvane::JobKind::refresh || finished) return;
            while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        });
        Access::start_update_check(w, false);
        // The four texts are collected first and compared after the job has been released. A
        // failing QCOMPARE returns at once, and here it would leave with the job still waiting for
        // its release.
        const QString started_de = line->text();
        switch_to(w, "en");
        const QString started_en = line->text();
        // The first refresh is still held by the hook, so this one is refused and the line changes
        // to the refusal, worded in the language of the moment.
        Access::start_update_check(w, false);
        const QString refused_en = line->text();
        switch_to(w, "de");
        const QString refused_de = line->text();
        *release = true;
        // Once released, the held refresh runs into the closed port like the earlier ones. Its
        // error window is the sign that the job is over, and the hook is removed after that.
        QTRY_VERIFY_WITH_TIMEOUT(find_window("error_dialog") != nullptr, 30000);
        close_now(find_window("error_dialog"));
        Access::set_job_hook(w, {});
        QCOMPARE(started_de, QString::fromStdString(corvane::t("de", "checking_cache")));
        QCOMPARE(started_en, QString::fromStdString(corvane::t("en", "checking_cache")));
        QCOMPARE(refused_en, QString("The refresh is already running; please wait until it has finished."));
        QCOMPARE(refused_de, QString("Die Aktualisierung laeuft bereits; bitte warten, bis sie beendet ist."));

        // A progress line, with its remaining time, follows too.
        Access::update_progress(w, corvane::ProgressStep::download, 0, 80, "Lade");
        QTest::qWait(120);
        Access::update_progress(w, corvane::ProgressStep::download, 12, 80, "Lade");
        QVERIFY2(line->text().startsWith("Lade (12/80) - Restzeit: 00:0"), qPrintable(line->text()));
        switch_to(w, "en");
        // Only the words for the remaining time change: "Lade" was handed over as finished text
        // and stays as it is, as does the count.
        QVERIFY2(line->text().startsWith("Lade (12/80) - ETA: 00:0"), qPrintable(line->text()));
        switch_to(w, "de");
        close_now(inspector);
        close_now(review);
        // The retry sleep belongs to the process and not to the app, so without this the
        // replacement would remain in force after the test.
        corvane::set_retry_sleep({});
    }
};

// Builds the QApplication and runs the slots in the order of their declaration. The .moc include
// after it is needed because a class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_MAIN(DesktopLanguageSwitchTest)
#include "desktop_language_switch_test.moc"
