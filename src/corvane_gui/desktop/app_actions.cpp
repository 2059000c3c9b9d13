// The window's actions of the search group, the Hits and Evaluation tabs and the
// evaluation passes of the Action menu, with the handlers of their messages.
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

#include "corvane_core/refresh.h"
#include "corvane_core/text.h"
#include "corvane_gui/curation/names.h"
#include "corvane_gui/desktop/about_window.h"
#include "corvane_gui/desktop/app_settings.h"
#include "corvane_gui/desktop/chart_window.h"
#include "corvane_gui/desktop/corvane_app.h"
#include "corvane_gui/desktop/evaluation_tab.h"
#include "corvane_gui/evaluation/change_report.h"
#include "corvane_gui/desktop/changes_window.h"
#include "corvane_gui/desktop/filter_row.h"
#include "corvane_gui/desktop/data_status_window.h"
#include "corvane_gui/desktop/global_stats_window.h"
#include "corvane_gui/desktop/help_window.h"
#include "corvane_gui/desktop/hit_inspector.h"
#include "corvane_gui/desktop/hits_tab.h"
#include "corvane_gui/desktop/name_picker.h"
#include "corvane_gui/desktop/quality_tab.h"
#include "corvane_gui/desktop/window_util.h"
#include "corvane_gui/desktop/map_window.h"
#include "corvane_gui/evaluation/all_evaluations.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

struct SmallChartDef {
    const char* chart;  // the chart's name, not a text key
    const char* title_key;
    const char* type;
};
const SmallChartDef SMALL_CHARTS[] = {
    {"hit_type", "chart_hit_type", "pie"},
    {"named", "chart_named", "pie"},
    {"station", "chart_station", "pie"},
    {"year", "chart_year", "hist"},
};

struct GlobalChartDef {
    std::string_view statistic;
    const char* title_key;
};
const GlobalChartDef GLOBAL_CHART_ROWS[] = {
    {STAT_NAMED, "chart_named"},       {STAT_YEAR, "chart_year"},           {STAT_STATION_NAME, "chart_station"},
    {STAT_STATION_CODE, "chart_station_code"}, {STAT_DISCOVERER, "col_discoverer"},
};

}  // namespace

bool select_in_file_manager(const fs::path& file) {
    const QString native = QDir::toNativeSeparators(qs(file.string()));
#if defined(Q_OS_WIN)
    return QProcess::startDetached("explorer", {"/select," + native});
#elif defined(Q_OS_MACOS)
    return QProcess::startDetached("open", {"-R", native});
#else
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return false;
    return QProcess::startDetached(
        "dbus-send", {"--session", "--type=method_call", "--dest=org.freedesktop.FileManager1",
                      "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems",
                      "array:string:" + QUrl::fromLocalFile(native).toString(), "string:"});
#endif
}

// ---------------------------------------------------------------------------------
// The cache refresh.

void CorvaneApp::start_update_check(bool force) {
    // The refresh may replace the database: the index job gives way and runs again
    // after the next search.
    if (analysis_indexes_job_) jobs_.cancel(std::exchange(analysis_indexes_job_, 0));
    analysis_indexes_started_ = false;
    if (force) {
        name_choices_.clear();
        name_choices_loaded_ = false;
        name_choices_loading_ = false;
    }
    Job job;
    job.failure_key = "cache_failed";
    job.gate = Job::Gate::writer;
    job.work = [force](JobContext& context) -> WorkerPayload {
        // The one refresh pipeline, as on the command line; a catalogue without a single
        // list page fails the refresh instead of searching nothing.
        RefreshOptions options = with_derived_data_steps({});
        options.force = force;
        options.check_remote = true;
        options.progress = context.progress;
        RefreshResult refreshed = refresh_data(options);
        return CacheDone{std::move(refreshed.cache), std::move(refreshed.database.change_set),
                         std::move(refreshed.database.change_warning)};
    };
    start_action("checking_cache", std::move(job), [this, force] { start_update_check(force); });
}

void CorvaneApp::handle(CacheDone& done) {
    finish_action();
    const CacheStatus& status = done.status;
    std::string message =
        status.downloaded > 0
            ? t("cache_updated", {{"downloaded", std::to_string(status.downloaded)},
                                  {"available", std::to_string(status.pages_available)}})
            : t("cache_current", {{"available", std::to_string(status.pages_available)}});
    if (status.used_cached_links) message += t("online_cache");
    if (!status.errors.empty()) message += t("errors", {{"count", std::to_string(status.errors.size())}});
    change_notice_.clear();
    if (done.change_set) change_notice_ = t("changes_found", {{"counts", change_counts_text(done.change_set->counts)}});
    if (!done.change_warning.empty()) change_notice_ += (change_notice_.empty() ? "" : " ") + done.change_warning;
    if (!change_notice_.empty()) message += " " + change_notice_;
    // A refresh that could not reach everything stays said until one succeeds: the
    // follow-up search's line would otherwise hide it.
    refresh_note_ = status.errors.empty()
                        ? std::string()
                        : t("refresh_incomplete", {{"count", std::to_string(status.errors.size())}});
    set_status(message);
    start_name_list_load();
    run_search("discoverer");
}

// ---------------------------------------------------------------------------------
// Search and results.

std::optional<SearchFilters> CorvaneApp::current_filters() {
    if (!filter_toggle_->isChecked()) return SearchFilters{};
    std::string problem;
    std::optional<SearchFilters> filters = filter_row_->read(problem);
    if (!filters) {
        set_status(problem);
        run_message_box(this, QMessageBox::Warning, qs(t("title")), qs(problem));
    }
    return filters;
}

std::string CorvaneApp::filters_status(const SearchFilters& filters) const {
    const std::string words = FilterRow::describe(language_, filters);
    return words.empty() ? std::string() : " | " + t("status_filters", {{"filters", words}});
}

void CorvaneApp::run_search(const std::string& mode) {
    const std::optional<SearchFilters> filters = current_filters();
    if (!filters) return;
    std::string term = trim(term_entry_->text().toStdString());
    // With filters an empty term lists every object they admit.
    if (term.empty() && !filters->active()) term = DEFAULT_TERM;
    if (term_entry_->text().toStdString() != term) term_entry_->setText(qs(term));
    remember_search_term_now();
    current_search_mode_ = mode;
    last_retry_action_ = [this, mode] { run_search(mode); };
    disable_buttons();
    set_status(t(mode == "minor_name" ? "searching_minor" : "searching", {{"term", term}}) + filters_status(*filters));
    show_progress();
    Job job;
    job.failure_key = "search_failed";
    job.work = [term, mode, filters = *filters](JobContext&) -> WorkerPayload {
        SearchDone done;
        done.result = search_cached(term, mode, filters);
        done.paths = write_reports(done.result);
        return done;
    };
    jobs_.start(std::move(job));
}

void CorvaneApp::handle(SearchDone& done) {
    finish_action();
    current_html_path_ = done.paths.html;
    SearchResult& result = done.result;
    const size_t hits = result.hits.size();
    current_station_items_ = merged_station_counts(result.hits);
    current_search_rows_ = rows_from_search_result(result);
    // The previous result is freed on a job's thread, not here.
    auto old = std::make_shared<std::pair<ResultsModel::Discarded, std::optional<SearchResult>>>();
    old->first = hits_tab_->set_hits(std::move(result.hits));
    result.hits.clear();
    old->second = std::exchange(current_result_, std::move(result));
    jobs_.dispose(std::move(old));
    draw_statistics();
    save_current_settings();
    set_status(t("status_done", {{"hits", std::to_string(hits)},
                                 {"asteroids", std::to_string(current_result_->asteroid_count)},
                                 {"pages", std::to_string(current_result_->pages_examined)},
                                 {"html", current_html_path_.filename().string()}}) +
               filters_status(current_result_->filters) + (refresh_note_.empty() ? "" : " | " + refresh_note_) +
               (change_notice_.empty() ? "" : " " + std::exchange(change_notice_, std::string())));
    if (!analysis_indexes_started_) start_analysis_indexes();
}

void CorvaneApp::start_analysis_indexes() {
    analysis_indexes_started_ = true;
    Job job;
    job.failure_key = "analysis_indexes_failed";
    // Holds no gate: it never delays a refresh, which stops it instead.
    job.gate = Job::Gate::own;
    job.work = [](JobContext& context) -> WorkerPayload {
        records::open_for_analysis(context.progress);
        return AnalysisIndexesDone{};
    };
    analysis_indexes_job_ = jobs_.start(std::move(job));
}

void CorvaneApp::handle(AnalysisIndexesDone&) {
    analysis_indexes_job_ = 0;
    background_label_->clear();
}

void CorvaneApp::sort_by_column(int column) { hits_tab_->sort_by_column(column); }

void CorvaneApp::open_selected_url(int column) {
    const CatalogueRecord* hit = hits_tab_->selected_hit();
    if (!hit) return;
    const std::string_view id = column >= 0 && column < static_cast<int>(COL_DEFS.size()) ? COL_DEFS[column].id : "line";
    const std::string link = link_for_hit_column(*hit, id);
    if (!link.empty())
        open_url(QUrl(qs(link)));
    else
        show_hit_inspector(*hit);
}

void CorvaneApp::show_selected_hit_inspector() {
    const CatalogueRecord* hit = hits_tab_->selected_hit();
    if (!hit)
        info_box(t("no_hits"));
    else
        show_hit_inspector(*hit);
}

void CorvaneApp::show_hit_inspector(const CatalogueRecord& hit) { (new HitInspector(hit, language_, this))->show(); }

void CorvaneApp::open_html_report() {
    std::error_code ec;
    if (current_result_ && !current_html_path_.empty() && fs::is_regular_file(current_html_path_, ec))
        open_url(QUrl::fromLocalFile(qs(current_html_path_.string())));
    else
        info_box(t("no_html"));
}

// ---------------------------------------------------------------------------------
// Name list and picker.

void CorvaneApp::start_name_list_load() {
    // A failed load has cleared the job's mark: the next picker or refresh tries again.
    if (name_choices_loading_ && !*names_loading_) name_choices_loading_ = false;
    if (name_choices_loaded_ || name_choices_loading_) return;
    name_choices_loading_ = true;
    *names_loading_ = true;
    set_status(t("name_loading"));
    Job job;
    job.failure_key = "name_loading";
    job.work = [](JobContext& context) -> WorkerPayload { return NamesDone{collect_name_choices_fast(context.progress)}; };
    job.on_failure = [flag = names_loading_] { *flag = false; };
    jobs_.start(std::move(job));
}

void CorvaneApp::handle(NamesDone& done) {
    name_choices_ = std::move(done.names);
    name_choices_loaded_ = true;
    name_choices_loading_ = false;
    *names_loading_ = false;
    if (name_picker_) name_picker_->show_names(&name_choices_);
    // The bar belongs to the busy action, if any; without one nothing else hides it.
    if (!global_buttons_disabled_) hide_progress();
    set_status(t("name_loaded", {{"count", std::to_string(name_choices_.size())}}));
}

void CorvaneApp::open_name_picker() {
    if (name_picker_) {
        name_picker_->raise();
        name_picker_->activateWindow();
        return;
    }
    start_name_list_load();
    name_picker_ = new NamePicker(name_filter_, language_, this);
    connect(name_picker_, &NamePicker::filter_changed, this, [this](const QString& text) { name_filter_ = text; });
    connect(name_picker_, &NamePicker::choose_requested, this, &CorvaneApp::apply_selected_name);
    name_picker_->show_names(name_choices_loaded_ ? &name_choices_ : nullptr);
    name_picker_->show();
}

void CorvaneApp::apply_selected_name() {
    if (!name_picker_) return;
    const std::string name = name_picker_->selected_name();
    if (name.empty()) return;
    term_entry_->setText(qs(name));
    name_picker_->close();
    run_search("discoverer");
}

// ---------------------------------------------------------------------------------
// Charts.

void CorvaneApp::draw_statistics() {
    if (!current_result_) return;
    const SearchStatistics& stats = current_result_->stats;
    const std::string context = trim(current_result_->term);
    chart_specs_.clear();
    for (const SmallChartDef& def : SMALL_CHARTS) {
        ChartSpec spec;
        spec.key = def.chart;
        spec.title = t(def.title_key);
        spec.title_key = def.title_key;
        spec.type = def.type;
        spec.name_context = context;
        spec.filters = current_result_->filters;
        const std::string_view chart = def.chart;
        if (chart == "hit_type") spec.data = to_counter_items(stats.hit_types);
        else if (chart == "named") spec.data = to_counter_items(stats.named_unnamed);
        else if (chart == "station") spec.data = current_station_items_;
        else spec.data = to_counter_items(stats.discovery_years);
        chart_specs_.push_back(std::move(spec));
    }
    evaluation_tab_->show_charts(chart_specs_, language_);
    populate_analysis_rows(current_search_rows_, true);
}

void CorvaneApp::open_chart(const ChartSpec& spec) { (new ChartWindow(spec, language_))->show(); }

void CorvaneApp::open_current_chart_windows() {
    if (chart_specs_.empty()) {
        info_box(t("analysis_unavailable"));
        return;
    }
    for (const ChartSpec& spec : chart_specs_) open_chart(spec);
}

void CorvaneApp::open_search_map() {
    if (!current_result_) {
        info_box(t("analysis_unavailable"));
        return;
    }
    MapChartSpec spec;
    spec.title_key = "map_search";
    spec.name_context = trim(current_result_->term);
    spec.filters = current_result_->filters;
    spec.map = discovery_map_of_records(hits_tab_->hits_in_order());
    auto* window = new MapWindow(std::move(spec), language_);
    connect(window, &MapWindow::site_clicked, this, [this](const QString& code) {
        filter_toggle_->setChecked(true);
        filter_row_->set_code(code.toStdString());
        run_search(current_search_mode_);
    });
    window->show();
}

void CorvaneApp::open_global_stats_window() {
    Job job;
    job.failure_key = "global_failed";
    job.work = [](JobContext& context) -> WorkerPayload {
        return GlobalChartsDone{aggregate_cached_statistics(context.progress)};
    };
    last_retry_action_ = [this] { open_global_stats_window(); };
    disable_buttons();
    show_progress();
    set_status(t("global_calc", {{"name", t("global_stats_window")}}));
    jobs_.start(std::move(job));
}

void CorvaneApp::handle(GlobalChartsDone& done) {
    finish_action();
    EvaluationRows rows;
    for (const GlobalChartDef& def : GLOBAL_CHART_ROWS) {
        auto it = done.stats.find(def.statistic);
        if (it == done.stats.end()) continue;
        EvaluationRows part = rows_from_chart(t(def.title_key), it->second.items, 80, statistic_row_kind(def.statistic));
        rows.insert(rows.end(), part.begin(), part.end());
    }
    populate_analysis_rows(std::move(rows), true);
    auto* stats_window = new GlobalStatsWindow(done.stats, language_);
    connect(stats_window, &GlobalStatsWindow::samp_send_requested, this,
            [this, stats_window] { send_catalogue_to_samp(stats_window); });
    stats_window->show();
    set_status(t("global_stats_window"));
}

// ---------------------------------------------------------------------------------
// The evaluation table and its buttons.

void CorvaneApp::populate_analysis_rows(EvaluationRows rows, bool select_tab) {
    start_file_status_job(evaluation_tab_->show_rows(std::move(rows), language_));
    if (select_tab) notebook_->setCurrentWidget(evaluation_tab_);
}

void CorvaneApp::start_file_status_job(std::vector<fs::path> files) {
    // Hashing the cleaned export (a gigabyte on the full catalogue) takes seconds.
    std::erase_if(files, [this](const fs::path& f) { return !file_statuses_pending_.insert(f.string()).second; });
    if (files.empty()) return;
    Job job;
    job.gate = Job::Gate::own;
    job.work = [files](JobContext&) -> WorkerPayload {
        FileStatusesDone done;
        for (const fs::path& file : files) {
            // Empty: the file is gone (or cannot be read), not a failed action.
            std::string status;
            try {
                std::error_code ec;
                if (fs::exists(file, ec)) status = file_status(file);
            } catch (const std::exception&) {
            }
            done.statuses.emplace_back(file.string(), std::move(status));
        }
        return done;
    };
    jobs_.start(std::move(job));
}

void CorvaneApp::handle(FileStatusesDone& done) {
    for (const auto& [file, status] : done.statuses) file_statuses_pending_.erase(file);
    start_file_status_job(evaluation_tab_->show_file_statuses(done.statuses));
}

void CorvaneApp::open_selected_analysis_artifact() {
    const std::optional<fs::path> path = evaluation_tab_->selected_path();
    std::error_code ec;
    if (!path || path->empty() || !fs::exists(*path, ec)) return;
    open_url(QUrl::fromLocalFile(qs(path->string())));
}

void CorvaneApp::open_selected_analysis_folder() {
    const std::optional<fs::path> path = evaluation_tab_->selected_path();
    std::error_code ec;
    if (!path || path->empty()) return;
    if (fs::exists(*path, ec))
        folder_opener_(*path, true);
    else if (path->has_parent_path() && fs::is_directory(path->parent_path(), ec))
        folder_opener_(path->parent_path(), false);
}

void CorvaneApp::copy_selected_analysis_path() {
    if (const auto selected = evaluation_tab_->selected_item()) QApplication::clipboard()->setText(selected->second);
}

void CorvaneApp::regenerate_selected_analysis_artifact() {
    const std::optional<RowKind> kind = evaluation_tab_->selected_kind();
    if (!kind) return;
    if (regenerate_rule(*kind) == RegenerateRule::by_refresh) {
        set_status(t("regenerate_by_refresh"));
        return;
    }
    switch (*kind) {
    case RowKind::all_evaluations: run_all_non_video_actions(); break;
    case RowKind::clean_csv:
    case RowKind::clean_json: export_cleaned_data_action(); break;
    case RowKind::problem_stations: export_problem_stations_action(); break;
    case RowKind::station_code_html:
    case RowKind::station_code_csv:
    case RowKind::station_code_report: export_station_code_report_action(); break;
    // The same job as the Video tab's gallery button; refused while a video job runs.
    case RowKind::video_gallery: request_video_password("gallery"); break;
    case RowKind::changes_html: export_change_report_action(); break;
    case RowKind::search_report: run_search(current_search_mode_); break;
    default: break;  // no button on these rows (regenerate_rule)
    }
}

// ---------------------------------------------------------------------------------
// The quality tab and the evaluation passes.

void CorvaneApp::populate_quality_rows(std::vector<QualityIssue> rows, bool select_tab) {
    quality_tab_->show_rows(std::move(rows), language_);
    if (select_tab) notebook_->setCurrentWidget(quality_tab_);
}

namespace {

// A job whose work needs only the progress callback.
Job pass_job(const char* failure_key, std::function<WorkerPayload(const ProgressCallback&)> work) {
    Job job;
    job.failure_key = failure_key;
    job.work = [work = std::move(work)](JobContext& context) { return work(context.progress); };
    return job;
}

}  // namespace

void CorvaneApp::open_parser_quality() {
    start_action("parser_quality",
                 pass_job("analysis_failed", [language = language_](const ProgressCallback& progress) -> WorkerPayload {
                     QualityDone done{collect_parser_quality_rows(progress), {}};
                     done.table = QualityTab::prepare_rows(done.rows, language);
                     return done;
                 }),
                 [this] { open_parser_quality(); });
}

void CorvaneApp::handle(QualityDone& done) {
    finish_action();
    const size_t count = done.rows.size();
    quality_tab_->show_rows(std::move(done.rows), std::move(done.table));
    notebook_->setCurrentWidget(quality_tab_);
    set_status(count ? t("quality_ready", {{"count", std::to_string(count)}}) : t("quality_none"));
}

void CorvaneApp::export_cleaned_data_action() {
    start_action("clean_export", pass_job("analysis_failed", [](const ProgressCallback& progress) -> WorkerPayload {
                     return ExportDone{export_cleaned_records(progress)};
                 }),
                 [this] { export_cleaned_data_action(); });
}

void CorvaneApp::handle(ExportDone& done) {
    finish_action();
    announce(t("export_done", {{"csv", done.paths.csv.filename().string()}, {"json", done.paths.json.filename().string()}}));
}

void CorvaneApp::export_problem_stations_action() {
    start_action("export_problem_stations",
                 pass_job("analysis_failed", [](const ProgressCallback& progress) -> WorkerPayload {
                     return ProblemStationsDone{export_problem_stations(progress).string()};
                 }),
                 [this] { export_problem_stations_action(); });
}

void CorvaneApp::handle(ProblemStationsDone& done) {
    finish_action();
    announce(t("problem_stations_done", {{"path", done.path}}));
}

void CorvaneApp::export_change_report_action() {
    start_action("change_report_start", pass_job("analysis_failed", [](const ProgressCallback&) -> WorkerPayload {
                     return ChangeReportDone{export_change_report().html.string()};
                 }),
                 [this] { export_change_report_action(); });
}

void CorvaneApp::handle(ChangeReportDone& done) {
    finish_action();
    populate_analysis_rows({}, false);
    announce(t("change_report_done", {{"path", done.html}}));
}

void CorvaneApp::rebuild_statistics_cache_action() {
    background_label_->setText(qs(t("background_work", {{"text", t("stats_cache_rebuild")}})));
    start_action("stats_cache_rebuild", pass_job("global_failed", [](const ProgressCallback& progress) -> WorkerPayload {
                     const GlobalStatistics stats = aggregate_cached_statistics(progress, false);
                     auto it = stats.find(STAT_TOTAL);
                     return StatsCacheDone{it == stats.end() ? 0 : static_cast<long long>(it->second.value(TOTAL_LABEL))};
                 }),
                 [this] { rebuild_statistics_cache_action(); });
}

void CorvaneApp::handle(StatsCacheDone& done) {
    finish_action();
    background_label_->clear();
    announce(t("stats_cache_rebuilt", {{"objects", std::to_string(done.objects)}}));
}

void CorvaneApp::export_station_code_report_action() {
    start_action("station_code_report", pass_job("analysis_failed", [](const ProgressCallback& progress) -> WorkerPayload {
                     StationCodeReportPaths report = export_station_code_assignment_report(progress);
                     return StationCodeReportDone{report.html.string(), std::move(report.rows)};
                 }),
                 [this] { export_station_code_report_action(); });
}

void CorvaneApp::handle(StationCodeReportDone& done) {
    finish_action();
    populate_analysis_rows({EvaluationRow{t("action"), t("station_code_report"),
                                          fs::path(done.path).filename().string(), done.path, RowKind::station_code_report}},
                           true);
    // The box belongs to the review it comes with: that window is in front when it closes.
    QWidget* review = show_station_code_report_review(done.rows);
    const AskingWindow asking(this, review);
    announce(t("station_code_report_done", {{"path", done.path}}));
    open_url(QUrl::fromLocalFile(qs(done.path)));
}

void CorvaneApp::run_all_non_video_actions() {
    start_action("all_non_video_start",
                 pass_job("all_non_video_failed", [](const ProgressCallback& progress) -> WorkerPayload {
                     // The page of all evaluations too: its output row shows the run's file.
                     return NonVideoDone{generate_all_evaluations(progress, &draw_discovery_map_picture)};
                 }),
                 [this] { run_all_non_video_actions(); });
}

void CorvaneApp::handle(NonVideoDone& done) {
    finish_action();
    const size_t count = done.rows.size();
    populate_analysis_rows(std::move(done.rows), true);
    const std::string text = t("analysis_ready", {{"count", std::to_string(count)}});
    info_box(text);
    set_status(text);
}

// ---------------------------------------------------------------------------------
// The information windows.

void CorvaneApp::show_help() { (new HelpWindow(language_, this))->show(); }

void CorvaneApp::show_about() {
    AboutWindow about(language_, this);
    connect(&about, &AboutWindow::link_activated, this, &CorvaneApp::open_url);
    about.exec();
}

void CorvaneApp::open_changes_window() {
    Job job;
    job.failure_key = "changes_failed";
    job.work = [](JobContext&) -> WorkerPayload {
        const size_t before = set_aside_files(DamagedFileKind::change_history).size();
        ChangesLoaded loaded;
        loaded.latest = latest_change_set();
        loaded.set_aside = set_aside_files(DamagedFileKind::change_history, before);
        return loaded;
    };
    start_action("changes_loading", std::move(job), [this] { open_changes_window(); });
}

void CorvaneApp::handle(ChangesLoaded& loaded) {
    finish_action();
    std::string status;
    for (const auto& aside : loaded.set_aside)
        status += (status.empty() ? "" : " ") +
                  t("changes_set_aside", {{"file", aside.file.string()}, {"kept_as", aside.kept_as.string()}});
    set_status(status.empty() ? t("ready") : status);
    (new ChangesWindow(std::move(loaded.latest), language_, this))->show();
}

void CorvaneApp::show_data_status() {
    // Reading and checking every cached page takes seconds on the full catalogue: done in
    // the background, the window opens with the whole snapshot when it is ready.
    start_action("data_status", pass_job("data_status_failed", [](const ProgressCallback& progress) -> WorkerPayload {
                     return DataStatusDone{data_status_snapshot(progress)};
                 }),
                 [this] { show_data_status(); });
}

void CorvaneApp::handle(DataStatusDone& done) {
    finish_action();
    set_status(t("data_status_title"));
    (new DataStatusWindow(done.snapshot, language_, this))->show();
}

}  // namespace corvane
