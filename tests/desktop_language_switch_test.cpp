// The secondary windows under a language switch of the main window's Language menu, on
// the offscreen platform: a window open during the switch shows what one opened in the
// new language shows, and back; what the user did there (a typed filter, a selection,
// an unsaved entry, the size) stays; its mnemonics stay unique.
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
#include <QTest>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>

#include "corvane_core/paths.h"
#include "corvane_core/settings.h"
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
#include "support/test_kit.h"

namespace fs = std::filesystem;
using corvane::CorvaneApp;

using Access = corvane::DesktopTestAccess;

namespace {

bool trigger(CorvaneApp& w, const QString& menu_title, const QString& entry) {
    for (QAction* m : w.menuBar()->actions())
        if (corvane::without_mnemonic(m->text()) == menu_title)
            for (QAction* a : m->menu()->actions())
                if (corvane::without_mnemonic(a->text()) == entry) return a->trigger(), true;
    return false;
}

// From the menu, as a user does it (the menu is in the language being left).
void switch_to(CorvaneApp& w, const char* language) {
    const bool done = std::string(language) == "en"
                          ? trigger(w, "Sprache", "Englisch") || trigger(w, "Language", "English")
                          : trigger(w, "Language", "German") || trigger(w, "Sprache", "Deutsch");
    QVERIFY2(done, language);
}

QWidget* find_window(const QString& name, const std::set<QWidget*>& before = {}) {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == name && top->isVisible() && !before.count(top)) return top;
    return nullptr;
}

std::set<QWidget*> open_windows() {
    const QWidgetList all = QApplication::topLevelWidgets();
    return {all.begin(), all.end()};
}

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
    QStringList out;
    for (QLabel* l : own<QLabel>(window))
        if (!l->text().isEmpty()) out << "label: " + l->text();
    for (QAbstractButton* b : own<QAbstractButton>(window))
        if (!b->text().isEmpty()) out << "button: " + b->text();
    for (QComboBox* c : own<QComboBox>(window))
        for (int i = 0; i < c->count(); ++i) out << "item: " + c->itemText(i);
    for (QTableView* v : own<QTableView>(window))
        for (int c = 0; c < v->model()->columnCount(); ++c)
            out << "heading: " + v->model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    for (QPlainTextEdit* e : own<QPlainTextEdit>(window)) out << "text: " + e->toPlainText();
    for (QListWidget* l : own<QListWidget>(window))
        for (int i = 0; i < l->count(); ++i) out << "line: " + l->item(i)->text();
    for (QTabWidget* t : own<QTabWidget>(window))
        for (int i = 0; i < t->count(); ++i) out << "tab: " + t->tabText(i);
    for (corvane::ChartCanvas* c : own<corvane::ChartCanvas>(window))
        if (c->spec()) out << "chart: " + QString::fromStdString(c->spec()->title);
    out.sort();
    out.prepend("title: " + window->windowTitle());
    return out;
}

// The Alt letters of the window's buttons: none twice.
bool mnemonics_unique(QWidget* window) {
    std::set<QChar> seen;
    for (QAbstractButton* b : own<QAbstractButton>(window)) {
        const QString text = b->text();
        for (int i = 0; i + 1 < text.size(); ++i) {
            if (text[i] != '&') continue;
            if (text[i + 1] != '&' && !seen.insert(text[i + 1].toLower()).second) return false;
            ++i;
        }
    }
    return true;
}

void close_now(QWidget* window) {
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

template <typename T>
T* child(QWidget* window, const char* name) {
    T* found = window->findChild<T*>(name);
    if (!found) qWarning("no %s in %s", name, qPrintable(window->objectName()));
    return found;
}

struct WindowCase {
    const char* name;
    QString object_name;
    // Opens the window in the app's current language.
    std::function<void(CorvaneApp&, const std::string& language)> open;
    // What a user does in it before the switch, and what must hold after it.
    std::function<void(QWidget*)> act = [](QWidget*) {};
    std::function<void(QWidget*)> check = [](QWidget*) {};
};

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

std::vector<corvane::VariantGroup> sample_groups() {
    return {{"Stationsname", "beispielberg", {{"Beispielberg", 7}, {"Beispiel-Berg", 2}}, 9},
            {"Entdecker", "muster e", {{"Muster, E.", 5}, {"Muster E.", 1}}, 6},
            {"Stationsname", "zeta", {{"Zeta", 3}, {"Zeta ", 1}}, 4}};
}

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

const corvane::NameChoices& sample_names() {
    static const corvane::NameChoices names = {{"Muster, E.", 12}, {"Beispiel, A.", 7}, {"Zeta, Z.", 3}};
    return names;
}

}  // namespace

class DesktopLanguageSwitchTest : public QObject {
    Q_OBJECT

    corvane::testsupport::ScratchDir scratch_{"language_switch"};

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
                           picker->show_names(&sample_names());
                           QTest::keyClicks(child<QLineEdit>(window, "name_filter"), "e");
                           child<QListWidget>(window, "name_list")->setCurrentRow(1);
                       },
                       [](QWidget* window) {
                           QCOMPARE(child<QLineEdit>(window, "name_filter")->text(), QString("e"));
                           QCOMPARE(static_cast<corvane::NamePicker*>(window)->selected_name(), std::string("Beispiel, A."));
                       }});
        out.push_back({"hit inspector", "hit_inspector",
                       [](CorvaneApp& w, const std::string&) { Access::show_hit_inspector(w, sample_hit()); }});
        out.push_back({"chart window", "chart_window", [](CorvaneApp& w, const std::string& language) {
                           corvane::ChartSpec spec;
                           spec.key = "hit_type";
                           spec.title_key = "chart_hit_type";
                           spec.title = corvane::t(language, spec.title_key);
                           spec.type = "pie";
                           spec.name_context = "Muster";
                           spec.data = {{"Entdeckername", 5}, {"Andere", 2}};
                           spec.filters.year_from = 1990;
                           spec.filters.year_to = 1999;
                           spec.filters.named = true;
                           Access::follow_language(w, new corvane::ChartWindow(spec, language))->show();
                       }});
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
                           QCOMPARE(view->model()->rowCount(), 1);
                       }});
        out.push_back({"backups", "backup_window", [](CorvaneApp& w, const std::string&) { Access::open_backup_restore_window(w); }});
        out.push_back({"code candidates", "code_candidates",
                       [](CorvaneApp& w, const std::string&) { Access::show_discoverer_code_candidates(w, sample_candidates()); },
                       [](QWidget* window) {
                           auto* view = child<QTableView>(window, "table");
                           view->setCurrentIndex(view->model()->index(1, 0));
                       },
                       [](QWidget* window) {
                           QCOMPARE(child<QTableView>(window, "table")->currentIndex().row(), 1);
                           QVERIFY(child<QPlainTextEdit>(window, "details")->toPlainText().contains("Zeta, Z."));
                       }});
        out.push_back({"assignment review", "station_code_review",
                       [](CorvaneApp& w, const std::string&) { Access::show_station_code_report_review(w, sample_report()); },
                       [](QWidget* window) {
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
                           Access::follow_language(w, new corvane::ChangesWindow(std::nullopt, language, &w))->show();
                       },
                       [](QWidget* window) { QTest::keyClicks(child<QLineEdit>(window, "changes_filter"), "100042"); },
                       [](QWidget* window) {
                           QCOMPARE(child<QLineEdit>(window, "changes_filter")->text(), QString("100042"));
                       }});
        out.push_back({"error window", "error_dialog",
                       [](CorvaneApp& w, const std::string&) { Access::show_error_dialog(w, "Seite nicht lesbar", [] {}); }});
        return out;
    }

private Q_SLOTS:
    void initTestCase() {
        fs::create_directories(scratch_ / "data");
        corvane::set_data_dir(scratch_ / "data");
        corvane::set_base_dir(CORVANE_SOURCE_DIR);
        corvane::DeploymentSettings s;
        s.catalogue_url = "http://127.0.0.1:9";
        corvane::set_deployment(corvane::finalize_settings(s));
    }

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
            close_now(fresh);

            switch_to(w, "de");
            const std::set<QWidget*> before = open_windows();
            c.open(w, "de");
            QWidget* window = find_window(c.object_name, before);
            QVERIFY2(window, c.name);
            const QStringList german = texts_of(window);
            QVERIFY2(german != english, c.name);
            QVERIFY2(german.front() != english.front(), c.name);  // the title

            switch_to(w, "en");
            QCOMPARE(texts_of(window), english);
            QVERIFY2(mnemonics_unique(window), c.name);
            switch_to(w, "de");
            QCOMPARE(texts_of(window), german);

            // What the user did stays through both switches, and so does the size.
            c.act(window);
            const QSize size = window->size() + QSize(37, 23);
            window->resize(size);
            switch_to(w, "en");
            c.check(window);
            QCOMPARE(window->windowTitle(), english.front().mid(7));
            QCOMPARE(window->size(), size);
            QVERIFY2(mnemonics_unique(window), c.name);
            switch_to(w, "de");
            c.check(window);
            QCOMPARE(window->size(), size);
            close_now(window);
        }
    }

    // The Language menu's check mark sits on the language shown: at start and after
    // each switch, on one entry only.
    void languageMenuChecksTheCurrentLanguage() {
        CorvaneApp w;
        w.cancel_startup_check();
        w.show();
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
        const struct {
            const char* to;
            const char* mark;
            const char* menu;
        } steps[] = {{"en", "english", "Language"}, {"en", "english", "Language"},
                     {"de", "german", "Sprache"}, {"en", "english", "Language"}};
        for (const auto& step : steps) {
            switch_to(w, step.to);
            QCOMPARE(checked(), QStringList{step.mark});
            QCOMPARE(corvane::without_mnemonic(w.menuBar()->actions().at(2)->text()), QString(step.menu));
        }
        switch_to(w, "de");
    }

    void chartHeaderNamesTheProgramInTheWindowsLanguage() {
        corvane::ChartSpec spec;
        spec.key = "hit_type";
        spec.title_key = "chart_hit_type";
        spec.title = corvane::t("de", spec.title_key);
        spec.type = "pie";
        spec.data = {{"Entdeckername", 5}};
        auto* window = new corvane::ChartWindow(spec, "de");
        auto notice = [window] { return child<QLabel>(window, "chart_notice")->text().split('\n').front(); };
        QCOMPARE(notice(), QString("Corvane Suche (c) Corvane Search"));
        window->set_language("en");
        QCOMPARE(notice(), QString("Corvane Search (c) Corvane Search"));
        window->set_language("de");
        QCOMPARE(notice(), QString("Corvane Suche (c) Corvane Search"));
        delete window;
    }

    void everyRowKindHasItsWords() {
        // One entry per kind, also for a kind whose texts are data (no keys).
        for (int i = 0; i <= static_cast<int>(corvane::RowKind::page_error); ++i) {
            int entries = 0;
            for (const corvane::RowWords& w : corvane::row_words())
                if (static_cast<int>(w.kind) == i) ++entries;
            QVERIFY2(entries == 1, qPrintable(QString("row kind %1 has %2 entries").arg(i).arg(entries)));
        }
    }

    void evaluationRowsFollowASwitchBothWays() {
        using corvane::EvaluationRows;
        using corvane::RowKind;
        // Rows as the evaluation library and the window make them.
        corvane::SearchResult result;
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
        stats[std::string(corvane::STAT_NAMED)].items = {{"benannt", 5}};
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
            {"Trefferart: Vardek | Entdeckername | 3 | ", "Hit type: Vardek | Entdeckername | 3 | "},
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
        auto index_of = [](const QStringList& list, const char* prefix) {
            for (int i = 0; i < list.size(); ++i)
                if (list.at(i).startsWith(QString(prefix))) return i;
            return -1;
        };
        std::vector<int> at;
        for (const auto& c : cases) {
            at.push_back(index_of(german, c.de));
            QVERIFY2(at.back() >= 0, c.de);
        }
        // The focused row stays over the switch.
        view->setCurrentIndex(view->model()->index(at[4], 1));
        switch_to(w, "en");
        const QStringList english = table();
        QCOMPARE(english.size(), german.size());
        for (size_t i = 0; i < std::size(cases); ++i)
            QVERIFY2(english.at(at[i]).startsWith(QString(cases[i].en)), qPrintable(english.at(at[i])));
        QCOMPARE(view->currentIndex().row(), at[4]);
        switch_to(w, "de");
        QCOMPARE(table(), german);
        QCOMPARE(view->currentIndex().row(), at[4]);
        // A sort by the category stays over two switches.
        QHeaderView* header = view->horizontalHeader();
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(0) + 5, 5));
        const QStringList sorted = table();
        QVERIFY(sorted != german);
        switch_to(w, "en");
        switch_to(w, "de");
        QCOMPARE(table(), sorted);
        QCOMPARE(header->sortIndicatorSection(), 0);
        // Rows given while English are worded in English, and German again after a switch.
        switch_to(w, "en");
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
            filter->clear();
            Access::populate_quality_rows(w, c.rows, false);
            QTest::keyClicks(filter, c.filter);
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
        QTest::keyClicks(filter, "rot");
        QCOMPARE(view->model()->rowCount(), 1);
        view->setCurrentIndex(view->model()->index(0, 0));
        QCOMPARE(view->model()->index(0, 0).data().toString(), QString("Rot"));
        switch_to(w, "en");
        // The row stays shown and focused, now with its English word, which the filter
        // then finds.
        QCOMPARE(view->model()->rowCount(), 1);
        QCOMPARE(view->currentIndex().row(), 0);
        QCOMPARE(view->model()->index(0, 0).data().toString(), QString("Red"));
        filter->clear();
        QTest::keyClicks(filter, "red");
        QCOMPARE(view->model()->rowCount(), 1);
        QCOMPARE(view->model()->index(0, 0).data().toString(), QString("Red"));
        close_now(review);
    }
};

QTEST_MAIN(DesktopLanguageSwitchTest)
#include "desktop_language_switch_test.moc"
