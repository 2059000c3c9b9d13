// The window's own actions: the Hits and Evaluation tabs, the charts, the evaluation
// passes of the Action menu and the information windows, with their messages' handlers.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QTabWidget>
#include <QUrl>

#include <filesystem>

#include "corvane_core/text.h"
#include "corvane_gui/desktop/about_window.h"
#include "corvane_gui/desktop/app_settings.h"
#include "corvane_gui/desktop/chart_window.h"
#include "corvane_gui/desktop/corvane_app.h"
#include "corvane_gui/desktop/curation_controller.h"
#include "corvane_gui/desktop/search_controller.h"
#include "corvane_gui/desktop/video_controller.h"
#include "corvane_gui/desktop/evaluation_tab.h"
#include "corvane_gui/desktop/filter_row.h"
#include "corvane_gui/evaluation/change_report.h"
#include "corvane_gui/desktop/changes_window.h"
#include "corvane_gui/desktop/data_status_window.h"
#include "corvane_gui/desktop/global_stats_window.h"
#include "corvane_gui/desktop/help_window.h"
#include "corvane_gui/desktop/hit_inspector.h"
#include "corvane_gui/desktop/hits_tab.h"
#include "corvane_gui/desktop/quality_tab.h"
#include "corvane_gui/desktop/window_util.h"
#include "corvane_gui/desktop/map_window.h"
#include "corvane_gui/evaluation/all_evaluations.h"

namespace corvane {

namespace fs = std::filesystem;

// The result says only whether the helper process could be started. startDetached does not wait
// for it, so a file manager that starts and then fails to show the file still counts as true.
bool select_in_file_manager(const fs::path& file) {
    const QString native = QDir::toNativeSeparators(qs(file.string()));
#if defined(Q_OS_WIN)
    return QProcess::startDetached("explorer", {"/select," + native});
#elif defined(Q_OS_MACOS)
    return QProcess::startDetached("open", {"-R", native});
#else
    // Without a session bus nobody can receive the call, yet dbus-send itself would still start
    // and the function would report success. Testing the variable first turns that case into
    // false.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return false;
    return QProcess::startDetached(
        "dbus-send", {"--session", "--type=method_call", "--dest=org.freedesktop.FileManager1",
                      "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems",
                      "array:string:" + QUrl::fromLocalFile(native).toString(), "string:"});
#endif
}

// ---------------------------------------------------------------------------------
// The Hits tab.

void CorvaneApp::open_selected_url(int column) {
    const CatalogueRecord* hit = hits_tab_->selected_hit();
    if (!hit) return;
    // A column outside the table, such as -1, counts as the "line" column. Both bounds are tested
    // before the index is used, because operator[] does no check of its own.
    const std::string_view id = column >= 0 && column < static_cast<int>(COL_DEFS.size()) ? COL_DEFS[column].id : "line";
    // An empty link means that this hit has nothing to open for the column; the inspector opens
    // instead, so the action still has a visible result.
    const std::string link = link_for_hit_column(*hit, id);
    if (!link.empty())
        open_url(QUrl(qs(link)));
    else
        show_hit_inspector(*hit);
}

// Two reasons for having no hit are told apart: an empty table gives "no_hits", a filled table
// without a selection gives "no_hit_selected".
void CorvaneApp::show_selected_hit_inspector() {
    const CatalogueRecord* hit = hits_tab_->selected_hit();
    if (!hit)
        info_box(t(hits_tab_->hits_in_order().empty() ? "no_hits" : "no_hit_selected"));
    else
        show_hit_inspector(*hit);
}

// follow_language hands the window back, so it can be shown in the same expression. Each call
// builds a new inspector and does not look for one already open on the same hit.
void CorvaneApp::show_hit_inspector(const CatalogueRecord& hit) { corvane::follow_language(*this, new HitInspector(hit, language_, this))->show(); }

// ---------------------------------------------------------------------------------
// Charts.

void CorvaneApp::open_chart(const ChartSpec& spec) { corvane::follow_language(*this, new ChartWindow(spec, language_, this))->show(); }

// Opens one window per chart of the current search, so three specs give three windows. Without
// specs the user gets a message instead of an action that seems to do nothing.
void CorvaneApp::open_current_chart_windows() {
    if (search_->chart_specs().empty()) {
        info_box(t("analysis_unavailable"));
        return;
    }
    for (const ChartSpec& spec : search_->chart_specs()) open_chart(spec);
}

void CorvaneApp::open_search_map() {
    // Term and filters come from the finished result, not from the input fields, which may have
    // been edited since the search ran. The optional is empty while there is no result to map.
    const std::optional<SearchResult>& result = search_->result();
    if (!result) {
        info_box(t("analysis_unavailable"));
        return;
    }
    MapChartSpec spec;
    spec.title_key = "map_search";
    spec.name_context = trim(result->term);
    spec.filters = result->filters;
    // The points come from the hits held by the Hits tab, so the map shows what that table holds,
    // while its name and filters come from the search result.
    spec.map = discovery_map_of_records(hits_tab_->hits_in_order());
    auto* window = corvane::follow_language(*this, new MapWindow(std::move(spec), language_, this));
    // A click on a site narrows the search to that site. The filter row is switched on and given
    // the code before run_search is called, and the search keeps its present mode.
    connect(window, &MapWindow::site_clicked, this, [this](const QString& code) {
        filter_toggle_->setChecked(true);
        filter_row_->set_code(code.toStdString());
        run_search(search_->mode());
    });
    window->show();
}

// The pattern of the actions here: the job's work returns a payload, and the handle() overload for
// that payload type finishes the action on the window. The last argument to start_action launches
// the same action anew.
void CorvaneApp::open_global_stats_window() {
    Job job;
    job.failure_key = "global_failed";
    // Captures nothing, so the work cannot touch the window while it runs; what it finds travels
    // only in the payload.
    job.work = [](JobContext& context) -> WorkerPayload {
        return GlobalChartsDone{aggregate_cached_statistics(context.progress)};
    };
    // The action's text is passed as a function and not as a finished string, so it is put
    // together by t() whenever it is called for.
    start_action(JobKind::pass, [this] { return t("global_calc", {{"name", t("global_stats_window")}}); }, std::move(job),
                 [this] { open_global_stats_window(); });
}

void CorvaneApp::handle(GlobalChartsDone& done) {
    finish_action();
    // The statistics serve both the table rows here and the window below, so they are not moved
    // away. The false leaves the user on the current tab, since a window of its own opens.
    populate_analysis_rows(global_chart_rows(done.stats, language_), false);
    auto* stats_window = corvane::follow_language(*this, new GlobalStatsWindow(done.stats, language_, this));
    // Capturing the raw window pointer is sound because the same window sends the signal: once it
    // is destroyed, the connection is gone too.
    connect(stats_window, &GlobalStatsWindow::samp_send_requested, this,
            [this, stats_window] { send_catalogue_to_samp(stats_window); });
    // Maps opened from the statistics window are created there and not by this class, so they are
    // registered for language changes here.
    connect(stats_window, &GlobalStatsWindow::map_opened, this,
            [this](MapWindow* map) { corvane::follow_language(*this, map); });
    stats_window->show();
    set_status_text("global_stats_window");
}

// ---------------------------------------------------------------------------------
// The evaluation table and its buttons.

void CorvaneApp::populate_analysis_rows(EvaluationRows rows, bool select_tab) {
    // show_rows returns a list of files, which goes straight to the status job. The table is thus
    // filled at once and the slow file statuses follow through handle(FileStatusesDone&).
    start_file_status_job(evaluation_tab_->show_rows(std::move(rows), language_));
    if (select_tab) notebook_->setCurrentWidget(evaluation_tab_);
}

// Starts a job only for files that no running job has in hand. insert() reports false for a path
// already in file_statuses_pending_, and erase_if then drops that file. With b pending, {a, b, a}
// shrinks to a single a. The paths leave the set again in handle(FileStatusesDone&).
void CorvaneApp::start_file_status_job(std::vector<fs::path> files) {
    // Hashing the cleaned export (a gigabyte on the full catalogue) takes seconds.
    std::erase_if(files, [this](const fs::path& f) { return !file_statuses_pending_.insert(f.string()).second; });
    // Also ends the chain between this method and handle(FileStatusesDone&), which calls it again
    // after each reply: once no new file is asked for, no further job starts.
    if (files.empty()) return;
    Job job;
    job.kind = JobKind::file_status;
    job.gate = Job::Gate::own;
    // The list is copied into the closure because the work runs after this method has returned and
    // its parameter is gone.
    job.work = [files](JobContext&) -> WorkerPayload {
        FileStatusesDone done;
        for (const fs::path& file : files) {
            // Empty: the file is gone (or cannot be read), not a failed action.
            std::string status;
            // The try block sits inside the loop, so one file that cannot be hashed costs only its
            // own status and the others are still worked through.
            try {
                std::error_code ec;
                if (fs::exists(file, ec)) status = file_status(file);
            } catch (const std::exception&) {
            }
            // Every file asked for gets an entry, even with an empty status. The handler frees
            // pending paths by these entries; a file left out would stay pending and be dropped
            // from later requests.
            done.statuses.emplace_back(file.string(), std::move(status));
        }
        return done;
    };
    // Started directly on jobs_ and not through start_action, which is why the handler for this
    // payload does not call finish_action.
    jobs_.start(std::move(job));
}

void CorvaneApp::handle(FileStatusesDone& done) {
    // The paths must be released before the next line: show_file_statuses may return files to look
    // at again, and start_file_status_job would drop any still marked as pending.
    for (const auto& [file, status] : done.statuses) file_statuses_pending_.erase(file);
    start_file_status_job(evaluation_tab_->show_file_statuses(done.statuses));
}

void CorvaneApp::open_selected_analysis_artifact() {
    const std::optional<fs::path> path = evaluation_tab_->selected_path();
    std::error_code ec;
    // The row may name a file that was deleted after it was listed. The overload with an error
    // code keeps exists() from throwing, and a path that cannot be examined is treated like a
    // missing one.
    if (!path || path->empty() || !fs::exists(*path, ec)) return;
    open_url(QUrl::fromLocalFile(qs(path->string())));
}

void CorvaneApp::open_selected_analysis_folder() {
    const std::optional<fs::path> path = evaluation_tab_->selected_path();
    std::error_code ec;
    if (!path || path->empty()) return;
    // An existing file is passed on itself, with true. If it is gone but its folder remains, the
    // folder is passed with false: for a deleted out/a.html that is out. With neither there,
    // nothing opens.
    if (fs::exists(*path, ec))
        folder_opener_(*path, true);
    else if (path->has_parent_path() && fs::is_directory(path->parent_path(), ec))
        folder_opener_(path->parent_path(), false);
}

void CorvaneApp::copy_selected_analysis_path() {
    // Only the second half of the selected pair is copied. Without a selection the clipboard keeps
    // its content.
    if (const auto selected = evaluation_tab_->selected_item()) QApplication::clipboard()->setText(selected->second);
}

void CorvaneApp::regenerate_selected_analysis_artifact() {
    const std::optional<RowKind> kind = evaluation_tab_->selected_kind();
    if (!kind) return;
    // Rows with this rule have no pass of their own to start; they end here with a hint in the
    // status line and never reach the switch.
    if (regenerate_rule(*kind) == RegenerateRule::by_refresh) {
        set_status_text("regenerate_by_refresh");
        return;
    }
    switch (*kind) {
    case RowKind::all_evaluations: run_all_non_video_actions(); break;
    // Both rows lead to the same action, since one export pass produces the CSV and the JSON file
    // together; regenerating one renews the other.
    case RowKind::clean_csv:
    case RowKind::clean_json: export_cleaned_data_action(); break;
    case RowKind::problem_stations: export_problem_stations_action(); break;
    // These three rows belong to one report and are renewed together by a single pass.
    case RowKind::station_code_html:
    case RowKind::station_code_csv:
    case RowKind::station_code_report: export_station_code_report_action(); break;
    // The same job as the Video tab's gallery button; refused while a video job runs.
    case RowKind::video_gallery: video_->start_run("gallery"); break;
    case RowKind::changes_html: export_change_report_action(); break;
    case RowKind::search_report: run_search(search_->mode()); break;
    default: break;  // no button on these rows (regenerate_rule)
    }
}

// ---------------------------------------------------------------------------------
// The quality tab and the evaluation passes.

void CorvaneApp::populate_quality_rows(std::vector<QualityIssue> rows, bool select_tab) {
    // Hands over the bare rows with the language. handle(QualityDone&) uses the other overload,
    // which takes a table already prepared in the job.
    quality_tab_->show_rows(std::move(rows), language_);
    if (select_tab) notebook_->setCurrentWidget(quality_tab_);
}

namespace {

// A job whose work needs only the progress callback.
Job pass_job(const char* failure_key, std::function<WorkerPayload(const ProgressCallback&)> work) {
    Job job;
    job.failure_key = failure_key;
    // The work is moved into the closure because it is called after pass_job has returned. Kind
    // and gate keep the defaults of Job.
    job.work = [work = std::move(work)](JobContext& context) { return work(context.progress); };
    return job;
}

}  // namespace

// The language is copied into the closure, so the job does not read language_ while the window may
// be changing it. Preparing the table inside the job leaves the window thread only the display.
void CorvaneApp::open_parser_quality() {
    start_action(JobKind::pass, words("parser_quality"),
                 pass_job("analysis_failed", [language = language_](const ProgressCallback& progress) -> WorkerPayload {
                     QualityDone done{collect_parser_quality_rows(progress), {}};
                     done.table = QualityTab::prepare_rows(done.rows, language);
                     return done;
                 }),
                 [this] { open_parser_quality(); });
}

void CorvaneApp::handle(QualityDone& done) {
    finish_action();
    // Must be read before the next line moves the rows away; the status message needs the number
    // afterwards. The tab opens even for zero rows, with its own message.
    const size_t count = done.rows.size();
    quality_tab_->show_rows(std::move(done.rows), std::move(done.table));
    notebook_->setCurrentWidget(quality_tab_);
    if (count)
        set_status_text("quality_ready", {{"count", std::to_string(count)}});
    else
        set_status_text("quality_none");
}

void CorvaneApp::export_cleaned_data_action() {
    start_action(JobKind::pass, words("clean_export"), pass_job("analysis_failed", [](const ProgressCallback& progress) -> WorkerPayload {
                     return ExportDone{export_cleaned_records(progress)};
                 }),
                 [this] { export_cleaned_data_action(); });
}

void CorvaneApp::handle(ExportDone& done) {
    finish_action();
    // Only the file names go into the message, without their folders.
    announce_text("export_done", {{"csv", done.paths.csv.filename().string()}, {"json", done.paths.json.filename().string()}});
}

void CorvaneApp::export_problem_stations_action() {
    start_action(JobKind::pass, words("export_problem_stations"),
                 pass_job("analysis_failed", [](const ProgressCallback& progress) -> WorkerPayload {
                     return ProblemStationsDone{export_problem_stations(progress).string()};
                 }),
                 [this] { export_problem_stations_action(); });
}

void CorvaneApp::handle(ProblemStationsDone& done) {
    finish_action();
    announce_text("problem_stations_done", {{"path", done.path}});
}

void CorvaneApp::export_change_report_action() {
    // The progress callback is left unnamed because export_change_report takes none, so this pass
    // reports no steps in between.
    start_action(JobKind::pass, words("change_report_start"), pass_job("analysis_failed", [](const ProgressCallback&) -> WorkerPayload {
                     return ChangeReportDone{export_change_report().html.string()};
                 }),
                 [this] { export_change_report_action(); });
}

void CorvaneApp::handle(ChangeReportDone& done) {
    finish_action();
    // Brings no rows of its own, but still goes through show_rows and the status job fed by it,
    // without changing the tab.
    populate_analysis_rows({}, false);
    announce_text("change_report_done", {{"path", done.html}});
}

void CorvaneApp::rebuild_statistics_cache_action() {
    const JobRunner::Id started = start_action(JobKind::rebuild, words("stats_cache_rebuild"), pass_job("global_failed", [](const ProgressCallback& progress) -> WorkerPayload {
                     // The false departs from the call for the statistics window, which leaves
                     // this argument at its default.
                     const GlobalStatistics stats = aggregate_cached_statistics(progress, false);
                     // find() is used because the map is const and the total may be absent, for
                     // example when nothing was counted; the count is then 0.
                     auto it = stats.find(STAT_TOTAL);
                     return StatsCacheDone{it == stats.end() ? 0 : static_cast<long long>(it->second.value(TOTAL_LABEL))};
                 }),
                 [this] { rebuild_statistics_cache_action(); });
    // A zero id means that no job was started, and the label stays as it was. After a start it
    // names the work until handle(StatsCacheDone&) clears it.
    if (started) background_label_->setText(qs(t("background_work", {{"text", t("stats_cache_rebuild")}})));
}

void CorvaneApp::handle(StatsCacheDone& done) {
    finish_action();
    background_label_->clear();
    announce_text("stats_cache_rebuilt", {{"objects", std::to_string(done.objects)}});
}

void CorvaneApp::export_station_code_report_action() {
    start_action(JobKind::pass, words("station_code_report"), pass_job("analysis_failed", [](const ProgressCallback& progress) -> WorkerPayload {
                     StationCodeReportPaths report = export_station_code_assignment_report(progress);
                     // The payload carries both the page's path and the rows: the handler offers
                     // the rows for review and needs the path for the table, the status line and
                     // the fallback.
                     return StationCodeReportDone{report.html.string(), std::move(report.rows)};
                 }),
                 [this] { export_station_code_report_action(); });
}

void CorvaneApp::handle(StationCodeReportDone& done) {
    finish_action();
    populate_analysis_rows({EvaluationRow{t("action"), t("station_code_report"),
                                          fs::path(done.path).filename().string(), done.path, RowKind::station_code_report}},
                           false);
    // One thing opens: the review, from which the report opens; without rows to review, the report.
    const std::string path = done.path;
    // The closure keeps its own copy of the path, since the words may be built again after the
    // handler has returned and done no longer exists.
    set_status_words([this, path] { return t("station_code_report_done", {{"path", path}}); });
    if (!curation_->show_station_code_report_review(done.rows)) open_url(QUrl::fromLocalFile(qs(path)));
}

void CorvaneApp::run_all_non_video_actions() {
    start_action(JobKind::pass, words("all_non_video_start"),
                 pass_job("all_non_video_failed", [](const ProgressCallback& progress) -> WorkerPayload {
                     // The page of all evaluations too: its output row shows the run's file.
                     return NonVideoDone{generate_all_evaluations(progress, &draw_discovery_map_picture)};
                 }),
                 [this] { run_all_non_video_actions(); });
}

void CorvaneApp::handle(NonVideoDone& done) {
    finish_action();
    // Counted before the rows are moved into the table. Unlike the single exports, this run
    // switches to the evaluation tab, as its result is the whole list of rows.
    const size_t count = done.rows.size();
    populate_analysis_rows(std::move(done.rows), true);
    announce_text("analysis_ready", {{"count", std::to_string(count)}});
}

// ---------------------------------------------------------------------------------
// The information windows.

void CorvaneApp::show_help() { corvane::follow_language(*this, new HelpWindow(language_, this))->show(); }

void CorvaneApp::show_about() {
    // The dialog can live on the stack because exec() returns only once it is closed; its
    // connection ends with it.
    AboutWindow about(language_, this);
    connect(&about, &AboutWindow::link_activated, this, &CorvaneApp::open_url);
    about.exec();
}

void CorvaneApp::open_changes_window() {
    Job job;
    job.failure_key = "changes_failed";
    job.work = [](JobContext&) -> WorkerPayload {
        // Counted before the history is read, as the read itself may set a damaged file aside. The
        // second call gets this count, so the report leaves out files set aside earlier.
        const size_t before = set_aside_files(DamagedFileKind::change_history).size();
        ChangesLoaded loaded;
        loaded.latest = latest_change_set();
        loaded.set_aside = set_aside_files(DamagedFileKind::change_history, before);
        return loaded;
    };
    start_action(JobKind::pass, words("changes_loading"), std::move(job), [this] { open_changes_window(); });
}

void CorvaneApp::handle(ChangesLoaded& loaded) {
    finish_action();
    // Builds one sentence per file set aside, joined by spaces, or "ready" if there is none. The
    // closure owns a copy of the list because the status text can be made again later.
    set_status_words([this, set_aside = loaded.set_aside] {
        std::string status;
        for (const auto& aside : set_aside)
            status += (status.empty() ? "" : " ") +
                      t("changes_set_aside", {{"file", aside.file.string()}, {"kept_as", aside.kept_as.string()}});
        return status.empty() ? t("ready") : status;
    });
    corvane::follow_language(*this, new ChangesWindow(std::move(loaded.latest), language_, this))->show();
}

void CorvaneApp::show_data_status() {
    // Reading and checking every cached page takes seconds on the full catalogue: done in
    // the background, the window opens with the whole snapshot when it is ready.
    start_action(JobKind::pass, words("data_status"), pass_job("data_status_failed", [](const ProgressCallback& progress) -> WorkerPayload {
                     return DataStatusDone{data_status_snapshot(progress)};
                 }),
                 [this] { show_data_status(); });
}

void CorvaneApp::handle(DataStatusDone& done) {
    finish_action();
    set_status_text("data_status_title");
    // The window gets the finished snapshot, so it shows the state at the time of the job and not
    // later changes.
    corvane::follow_language(*this, new DataStatusWindow(done.snapshot, language_, this))->show();
}

}  // namespace corvane
