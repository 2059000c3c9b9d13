// The evaluation table with its output and grey rows and artifact buttons, the quality
// and override-log tabs, and the background actions whose results land there.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QTabWidget>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>

#include <filesystem>

#include "corvane_core/text.h"
#include "corvane_gui/curation/overrides.h"
#include "corvane_gui/desktop/corvane_app.h"
#include "corvane_gui/desktop/row_model.h"
#include "corvane_gui/desktop/window_util.h"
#include "corvane_gui/evaluation/all_evaluations.h"

namespace corvane::desktop {

namespace fs = std::filesystem;

namespace {

const QColor GREY("#777777");

// Both sides are casefolded. Giving rfind the position 0 lets it match at the start alone, so
// "trefferart: x" passes for the prefix "Trefferart:" while "x Trefferart:" does not.
bool starts_with_nocase(const std::string& text, const std::string& prefix) {
    return casefold(text).rfind(casefold(prefix), 0) == 0;
}

}  // namespace

// Asks the platform's file manager to show the file selected in its folder. True means that the
// helper process was started, not that a window appeared, since a detached process reports nothing
// back.
bool select_in_file_manager(const fs::path& file) {
    const QString native = QDir::toNativeSeparators(qs(file.string()));
#if defined(Q_OS_WIN)
    return QProcess::startDetached("explorer", {"/select," + native});
#elif defined(Q_OS_MACOS)
    return QProcess::startDetached("open", {"-R", native});
#else
    // Without a session bus dbus-send would still start and then fail unseen, giving true.
    // Returning false first tells the caller that nothing was shown.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return false;
    return QProcess::startDetached(
        "dbus-send", {"--session", "--type=method_call", "--dest=org.freedesktop.FileManager1",
                      "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems",
                      "array:string:" + QUrl::fromLocalFile(native).toString(), "string:"});
#endif
}

// Returns one grey row for each known evaluation that no entry of `rows` covers, in table order.
// The rows passed in must already include those made from output files, or an evaluation that
// exists as a file would be listed as unavailable.
EvaluationRows analysis_placeholder_rows(const EvaluationRows& rows, const std::string& language) {
    auto tr = [&](const char* key) { return t(language, key); };
    auto any = [&](const std::function<bool(const EvaluationRow&)>& test) {
        for (const EvaluationRow& r : rows)
            if (test(r)) return true;
        return false;
    };
    // The helpers below return tests that outlive their own parameters, so the text is captured by
    // value; a reference would dangle as soon as the helper returns.
    auto prefix = [&](const std::string& p) {
        return [p](const EvaluationRow& r) { return starts_with_nocase(r.category, p); };
    };
    auto category_is = [](const std::string& name) {
        return [name](const EvaluationRow& r) { return casefold(r.category) == casefold(name); };
    };
    // Looks through category, item and detail together, so an evaluation also counts as present
    // when just its detail names it. The blanks keep the end of one field from joining the start
    // of the next.
    auto mentions = [](const std::string& text) {
        return [text](const EvaluationRow& r) {
            return contains(casefold(r.category + " " + r.item + " " + r.detail), casefold(text));
        };
    };
    // Taking std::function lets tests of different lambda types be combined and nested, as the
    // station_variant_title entry does to join three of them.
    auto either = [](std::function<bool(const EvaluationRow&)> a, std::function<bool(const EvaluationRow&)> b) {
        return [a, b](const EvaluationRow& r) { return a(r) || b(r); };
    };
    // The keys are translated when a row is written out; `present` answers for a single row
    // whether it covers this evaluation.
    struct Placeholder {
        const char* category_key;
        const char* item_key;
        std::function<bool(const EvaluationRow&)> present;
    };
    // The colon separates two kinds of rows: a category "Stationsname: A" covers chart_station
    // through its prefix, but fails the whole-word test of global_station, which needs exactly
    // "Stationsname". The German words are compared whatever the window language is, and the tr()
    // texts add the wording of the current language. A new evaluation needs an entry here to get a
    // grey row.
    const Placeholder table[] = {
        {"results", "chart_hit_type", prefix("Trefferart:")},
        {"results", "chart_named", prefix("Benannt/Unbenannt:")},
        {"results", "chart_station", prefix("Stationsname:")},
        {"results", "chart_year", prefix("Entdeckungsjahr:")},
        {"action", "global_named", either(category_is("Benannt/Unbenannt"), mentions(tr("global_named")))},
        {"action", "global_year", either(category_is("Entdeckungsjahr"), mentions(tr("global_year")))},
        {"action", "global_station", either(category_is("Stationsname"), mentions(tr("global_station")))},
        {"action", "global_station_code", either(category_is("Stationscode"), mentions(tr("global_station_code")))},
        {"action", "global_discoverer", either(category_is("Entdecker"), mentions(tr("global_discoverer")))},
        {"action", "station_variant_title",
         either(mentions(tr("station_variant_title")), either(mentions("StationName"), mentions("Discoverer")))},
        {"action", "discoverer_codes", either(mentions("Stationscode-Kandidaten"), mentions(tr("discoverer_codes")))},
        {"action", "station_code_report",
         either(mentions(tr("station_code_report")), mentions("Stationscode-Zuordnungsbericht"))},
    };
    EvaluationRows out;
    for (const Placeholder& p : table)
        if (!any(p.present)) out.push_back({tr(p.category_key), tr(p.item_key), std::string(), tr("analysis_unavailable")});
    return out;
}

// Fills the evaluation table with the given rows, then the rows of existing output files, then the
// grey rows. The cell order category, item, value, detail is a contract with the methods below,
// which read the item from cell 1 and the path from cell 3.
void CorvaneApp::populate_analysis_rows(EvaluationRows rows, bool select_tab) {
    // Stored before the other rows are appended, so these rows can be passed in again, for
    // instance after a language change, without doubling the output rows.
    analysis_rows_ = rows;
    EvaluationRows outputs = rows_from_artifacts(language_);
    rows.insert(rows.end(), outputs.begin(), outputs.end());
    // Has to follow the insert above, because the output rows also count as present.
    const EvaluationRows grey = analysis_placeholder_rows(rows, language_);
    std::vector<TableRow> table;
    table.reserve(rows.size() + grey.size());
    for (const EvaluationRow& r : rows)
        table.push_back({{qs(r.category), qs(r.item), qs(row_value_text(r)), qs(r.detail)}, {}, {}, -1});
    for (const EvaluationRow& r : grey)
        table.push_back({{qs(r.category), qs(r.item), QString(), qs(r.detail)}, {}, GREY, -1});
    evaluation_model_->set_rows(std::move(table));
    // The number is the tab's position in notebook_, as is the 2 in refresh_quality_tree; both
    // must follow when tabs are moved or inserted.
    if (select_tab) notebook_->setCurrentIndex(1);
}

// Takes the detail cell of the current row as a path without checking it. Detail can also be plain
// text, as in the grey rows, so callers must test that the path exists. None is returned when no
// row is current or the row has fewer than four cells.
std::optional<fs::path> CorvaneApp::selected_analysis_path() const {
    const QModelIndex current = evaluation_view_->currentIndex();
    const TableRow* row = current.isValid() ? evaluation_rows_model()->row(current.row()) : nullptr;
    if (!row || row->cells.size() < 4) return std::nullopt;
    return fs::path(row->cells[3].toStdString());
}

void CorvaneApp::open_selected_analysis_artifact() {
    const std::optional<fs::path> path = selected_analysis_path();
    std::error_code ec;
    // The error_code form reports a failed lookup as "does not exist" instead of throwing, so such
    // a row is ignored like one without a file.
    if (!path || path->empty() || !fs::exists(*path, ec)) return;
    if (url_opener_) url_opener_(QUrl::fromLocalFile(qs(path->string())));
}

// Works even after the file itself is gone: an existing path is handed over with true, otherwise
// its parent directory with false, provided that still exists. For a deleted out/a.html this opens
// out. Plain detail text without a separator has no parent path and does nothing.
void CorvaneApp::open_selected_analysis_folder() {
    const std::optional<fs::path> path = selected_analysis_path();
    std::error_code ec;
    if (!path || path->empty()) return;
    if (fs::exists(*path, ec)) {
        folder_opener_(*path, true);
    } else if (path->has_parent_path() && fs::is_directory(path->parent_path(), ec)) {
        folder_opener_(path->parent_path(), false);
    }
}

// Copies the detail cell exactly as shown, with no check for existence, so the path of a deleted
// file can still be copied, and so can a text that is no path.
void CorvaneApp::copy_selected_analysis_path() {
    const QModelIndex current = evaluation_view_->currentIndex();
    const TableRow* row = current.isValid() ? evaluation_model_->row(current.row()) : nullptr;
    if (!row || row->cells.size() < 4) return;
    QApplication::clipboard()->setText(row->cells[3]);
}

// Finds the action that produces the selected row from words in its item text, with the file name
// ending as a further clue for search reports. A row that matches none of them is left alone.
void CorvaneApp::regenerate_selected_analysis_artifact() {
    const QModelIndex current = evaluation_view_->currentIndex();
    const TableRow* row = current.isValid() ? evaluation_model_->row(current.row()) : nullptr;
    if (!row || row->cells.size() < 4) return;
    const QString item = row->cells[1];
    const QString detail = row->cells[3];
    // The first match wins and the tests are case-sensitive, so the order counts: an item
    // containing "Video" goes to the video job even if its detail ends in "_hits.html". Renaming
    // these items where the rows are made breaks the link to their action.
    if (item.contains("Alle Auswertungen"))
        run_all_non_video_actions();
    else if (item.contains("Bereinigte"))
        export_cleaned_data_action();
    else if (item.contains("Problematische"))
        export_problem_stations_action();
    else if (item.contains("Stationscode-Bericht"))
        export_station_code_report_action();
    else if (item.contains("Video"))
        // The same job as the Video tab's gallery button; refused while a video job runs.
        request_video_password("gallery");
    else if (detail.endsWith("_hits.html") || item.contains("HTML-Bericht"))
        run_search(current_search_mode_);
}

// ---------------------------------------------------------------------------------
// Quality tab.

QWidget* CorvaneApp::build_quality_tab() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(8, 8, 8, 8);
    auto* filter_row = new QHBoxLayout;
    quality_filter_label_ = new QLabel;
    filter_row->addWidget(quality_filter_label_);
    quality_filter_entry_ = new QLineEdit;
    quality_filter_entry_->setObjectName("quality_filter");
    // Wide enough for about 38 average characters in the entry's own font, so the width follows
    // the font size.
    quality_filter_entry_->setMinimumWidth(QFontMetrics(quality_filter_entry_->font()).averageCharWidth() * 38);
    filter_row->addWidget(quality_filter_entry_, 1);
    layout->addLayout(filter_row);
    // The model is a child of the application window and not of the page. Its column order must
    // match the cells built in populate_quality_rows.
    quality_model_ = new RowModel({{"issue", {}, 210, false},
                                   {"field", {}, 130, false},
                                   {"line", {}, 120, true},
                                   {"number", {}, 100, true},
                                   {"detail", {}, 760, false}},
                                  this);
    quality_view_ = make_table_view(quality_model_, false, {"line", "number"}, "de");
    quality_view_->setObjectName("quality_table");
    layout->addWidget(quality_view_, 1);
    // Passing false keeps typing from switching tabs. The model already exists at this point,
    // which the slot relies on.
    connect(quality_filter_entry_, &QLineEdit::textChanged, this, [this] { refresh_quality_tree(false); });
    return page;
}

// Replaces the list of issues and rebuilds the table from it. The filter text already typed stays
// in force, because the last step applies it to the new rows.
void CorvaneApp::populate_quality_rows(std::vector<QualityIssue> rows, bool select_tab) {
    quality_rows_all_ = std::move(rows);
    // The search text of a row is prepared once; each keystroke is then one scan. The grey
    // row is stored last, with no search text, and shown only when nothing else is.
    std::vector<TableRow> table;
    // Runs parallel to `table`: entry i is the search text of row i, so both must get exactly one
    // entry per row, the grey one included. Three issues give four entries in each.
    std::vector<std::string> search;
    table.reserve(quality_rows_all_.size() + 1);
    search.reserve(quality_rows_all_.size() + 1);
    for (size_t i = 0; i < quality_rows_all_.size(); ++i) {
        const QualityIssue& q = quality_rows_all_[i];
        const std::string line = std::to_string(q.line);
        // The tag is the issue's index in quality_rows_all_. Zero or more marks a real issue and
        // -1 the grey row, which is how refresh_quality_tree tells them apart.
        table.push_back({{qs(q.issue), qs(q.field), qs(q.page + ":" + line), qs(q.number), qs(q.detail)},
                         {}, {}, static_cast<long long>(i)});
        // Casefolded here because the filter text is casefolded too; the match then ignores case
        // without converting rows on each keystroke.
        search.push_back(casefold(q.issue + " " + q.field + " " + q.page + " " + line + " " + q.number + " " + q.detail));
    }
    // The wording is chosen now for both situations: with no issues at all the row says that the
    // analysis is unavailable, otherwise it says that nothing was found, which appears when the
    // filter excludes every issue.
    table.push_back({{qs(t("parser_quality")), {}, {}, {},
                      qs(t(quality_rows_all_.empty() ? "analysis_unavailable" : "quality_none"))},
                     {}, GREY, -1});
    search.emplace_back();
    quality_model_->set_rows(std::move(table), std::move(search));
    refresh_quality_tree(select_tab);
}

// Filters in up to two passes. The first applies the typed text to real issues, so the grey row
// stays hidden even when the filter is empty. If nothing is left, the second shows the grey row
// alone.
void CorvaneApp::refresh_quality_tree(bool select_tab) {
    const std::string filter = casefold(trim(quality_filter_entry_->text().toStdString()));
    quality_model_->filter(filter, [](const TableRow& r) { return r.tag >= 0; });
    // The typed text is dropped for this pass, since the grey row has no search text that could
    // match it. With three issues and a filter that none contains, the first pass leaves 0 rows
    // and this one shows 1.
    if (quality_model_->rowCount() == 0) quality_model_->filter("", [](const TableRow& r) { return r.tag < 0; });
    if (select_tab) notebook_->setCurrentIndex(2);
}

// ---------------------------------------------------------------------------------
// Override-log tab.

QWidget* CorvaneApp::build_override_log_tab() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(8, 8, 8, 8);
    // The columns stand in the order in which refresh_override_log_tab fills its cells; change
    // both together.
    override_log_model_ = new RowModel({{"time", {}, 160, false},
                                        {"kind", {}, 150, false},
                                        {"alias", {}, 260, false},
                                        {"before", {}, 190, false},
                                        {"after", {}, 190, false},
                                        {"source", {}, 180, false}},
                                       this);
    override_log_view_ = make_table_view(override_log_model_, false, {}, "de");
    override_log_view_->setObjectName("override_log_table");
    layout->addWidget(override_log_view_, 1);
    return page;
}

void CorvaneApp::refresh_override_log_tab() {
    // The method may be called before the tab is built, when there is no table to fill yet.
    if (!override_log_model_) return;
    std::vector<OverrideChange> log;
    try {
        log = load_override_change_log();
    } catch (const std::exception& e) {
        // The log stays empty after a failed load, so the table below is cleared instead of
        // keeping old entries, and the reason stands in the status line.
        set_status(e.what());
    }
    std::vector<TableRow> rows;
    rows.reserve(log.size());
    // Walks the log backwards, so its last entry comes first in the table: a, b, c is shown as c,
    // b, a.
    for (auto it = log.rbegin(); it != log.rend(); ++it)
        rows.push_back({{qs(it->time), qs(it->kind), qs(it->alias), qs(it->before), qs(it->after), qs(it->source)}});
    override_log_model_->set_rows(std::move(rows));
}

// ---------------------------------------------------------------------------------
// Action runners.

void CorvaneApp::start_action(const char* status_key, const char* failure_key,
                              std::function<WorkerMessage(const ProgressCallback&)> work, std::function<void()> retry) {
    // Common start of the background actions. `work` runs as a job and hands its result back as a
    // message whose first field names the kind of result, so it should not touch widgets itself.
    // `retry` replaces the one remembered before and must repeat the whole action. The buttons are
    // disabled before the job starts, so no second click can slip in between.
    last_retry_action_ = std::move(retry);
    disable_buttons();
    show_progress();
    set_status(t(status_key));
    start_job(failure_key, false, std::move(work));
}

// Counterpart of start_action: it takes back the disabled buttons and the progress display. The
// status text is left as it is.
void CorvaneApp::finish_action() {
    enable_buttons();
    hide_progress();
}

void CorvaneApp::announce(const std::string& text) {
    set_status(text);
    info_box(text);
}

// The pattern of the actions below: the work lambda captures no window, and the retry calls the
// same method again, so a repeated run passes through all of start_action.
void CorvaneApp::open_parser_quality() {
    start_action("parser_quality", "analysis_failed",
                 [](const ProgressCallback& progress) {
                     return WorkerMessage{"quality_done", collect_parser_quality_rows(progress)};
                 },
                 [this] { open_parser_quality(); });
}

void CorvaneApp::export_cleaned_data_action() {
    start_action("clean_export", "analysis_failed",
                 [](const ProgressCallback& progress) {
                     return WorkerMessage{"export_done", export_cleaned_records(progress)};
                 },
                 [this] { export_cleaned_data_action(); });
}

// The path travels as a string. The payload type differs between message kinds, so the receiver
// must read it according to the kind.
void CorvaneApp::export_problem_stations_action() {
    start_action("export_problem_stations", "analysis_failed",
                 [](const ProgressCallback& progress) {
                     return WorkerMessage{"problem_stations_done", export_problem_stations(progress).string()};
                 },
                 [this] { export_problem_stations_action(); });
}

void CorvaneApp::rebuild_statistics_cache_action() {
    // Set on the window's side before the job starts, since the job itself has no access to the
    // label.
    background_label_->setText(qs(t("background_work", {{"text", t("stats_cache_rebuild")}})));
    start_action("stats_cache_rebuild", "global_failed",
                 [](const ProgressCallback& progress) {
                     const GlobalStatistics stats = aggregate_cached_statistics(progress, false);
                     // A statistic without the total entry is reported as 0 objects instead of
                     // dereferencing the end iterator.
                     auto it = stats.find(STAT_TOTAL);
                     const long long objects =
                         it == stats.end() ? 0 : static_cast<long long>(it->second.value(TOTAL_LABEL));
                     return WorkerMessage{"stats_cache_done", objects};
                 },
                 [this] { rebuild_statistics_cache_action(); });
}

void CorvaneApp::export_station_code_report_action() {
    start_action("station_code_report", "analysis_failed",
                 [](const ProgressCallback& progress) {
                     return WorkerMessage{"station_code_report_done",
                                          export_station_code_assignment_report(progress).html.string()};
                 },
                 [this] { export_station_code_report_action(); });
}

// The evaluations run as one job with one result, so a retry repeats them all, not just the one
// that failed.
void CorvaneApp::run_all_non_video_actions() {
    start_action("all_non_video_start", "all_non_video_failed",
                 [](const ProgressCallback& progress) {
                     return WorkerMessage{"non_video_done", build_all_evaluation_rows(progress)};
                 },
                 [this] { run_all_non_video_actions(); });
}

void CorvaneApp::open_station_variants() {
    // The language is copied into the job. Reading language_ from there could collide with a
    // language change in the window, which is also why the free desktop::t is called with this
    // copy instead of the member t. The inner lambda turns the counts into progress text, so 50 of
    // 200 fills "done" with 50 and "total" with 200.
    start_action("station_variant_title", "station_variant_failed",
                 [language = language_](const ProgressCallback& progress) {
                     return WorkerMessage{
                         "station_variants",
                         collect_station_variant_groups(progress, [language](long long done, long long total) {
                             return desktop::t(language, "station_variant_progress",
                                               {{"done", std::to_string(done)}, {"total", std::to_string(total)}});
                         })};
                 },
                 [this] { open_station_variants(); });
}

void CorvaneApp::open_discoverer_code_candidates() {
    // Uses its own copy of the language for the same reason as open_station_variants; a run keeps
    // the wording it started with, while a retry picks up the language set by then.
    start_action("discoverer_code_title", "discoverer_code_failed",
                 [language = language_](const ProgressCallback& progress) {
                     return WorkerMessage{
                         "discoverer_codes",
                         collect_discoverer_code_candidates(progress, [language](long long done, long long total) {
                             return desktop::t(language, "discoverer_code_progress",
                                               {{"done", std::to_string(done)}, {"total", std::to_string(total)}});
                         })};
                 },
                 [this] { open_discoverer_code_candidates(); });
}

}  // namespace corvane::desktop
