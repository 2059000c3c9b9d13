/*
 * Runs the cache refresh, the search, the analysis index build and the name list load as jobs, and
 * takes each answer in the handle overload for its type. A finished refresh starts the name list
 * load and then a search in the last mode; a finished search fills the hits tab, the charts and
 * the analysis rows and starts the index build if none was started since the last refresh. Refresh
 * and search are actions of the host, ended by finish_action, while the other two run beside them.
 * Members such as mode_, show_evaluation_ and the change notice carry state from one step to the
 * next.
 */
#include "corvane_gui/desktop/search_controller.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QMessageBox>
#include <QUrl>

#include <filesystem>

#include "corvane_core/records_table.h"
#include "corvane_core/refresh.h"
#include "corvane_core/reports.h"
#include "corvane_core/text.h"
#include "corvane_gui/desktop/app_settings.h"
#include "corvane_gui/desktop/evaluation_tab.h"
#include "corvane_gui/desktop/filter_row.h"
#include "corvane_gui/desktop/hits_tab.h"
#include "corvane_gui/desktop/name_picker.h"
#include "corvane_gui/desktop/results_model.h"
#include "corvane_gui/desktop/window_host.h"
#include "corvane_gui/desktop/window_util.h"

namespace corvane {

namespace fs = std::filesystem;

SearchController::SearchController(WindowHost& host, Parts parts, QObject* parent)
    : QObject(parent), host_(host), parts_(parts) {}

SearchController::~SearchController() {
    // The picker is a child of the main window, not of this controller, and it was given the
    // address of names_, which ends here.
    if (name_picker_) delete name_picker_.data();
}

// ---------------------------------------------------------------------------------
// The cache refresh.

void SearchController::start_refresh(bool force, bool show_evaluation) {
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
    // What follows happens only once the host has accepted the action; a refused refresh leaves
    // the index job, the names and the tab choice as they were.
    if (!host_.start_action(JobKind::refresh, host_.words("checking_cache"), std::move(job),
                            [this, force, show_evaluation] { start_refresh(force, show_evaluation); }))
        return;
    refresh_shows_evaluation_ = show_evaluation;
    // The refresh may replace the database: the index job gives way and runs again after
    // the next search.
    if (analysis_indexes_job_) host_.jobs().cancel(std::exchange(analysis_indexes_job_, 0));
    // Lowered even when no index job is running: a build that ended earlier was made for the
    // database as it was before this refresh.
    analysis_indexes_started_ = false;
    if (force) {
        // Makes the load in handle(CacheDone) collect the names anew; after an unforced refresh a
        // loaded list is kept.
        names_.clear();
        names_loaded_ = false;
        names_loading_ = false;
    }
}

void SearchController::handle(CacheDone& done) {
    // Ended first, because run_search at the end starts the next action.
    host_.finish_action();
    const CacheStatus& status = done.status;
    const long long downloaded = status.downloaded, available = status.pages_available;
    const bool cached_links = status.used_cached_links;
    const size_t errors = status.errors.size();
    // Counts and warning are both replaced, so nothing from an earlier refresh remains; they wait
    // here until handle(SearchDone) has told them.
    change_counts_.reset();
    if (done.change_set) change_counts_ = change_counts_text(done.change_set->counts);
    change_warning_ = done.change_warning;
    // A refresh that could not reach everything stays said until one succeeds: the
    // follow-up search's line would otherwise hide it.
    refresh_errors_ = errors;
    // The numbers are captured as values, the texts looked up when the lambda runs. With 0 of 12
    // pages downloaded it says cache_current with 12; with 3 it says cache_updated with 3 and 12.
    host_.set_status_words([=, this] {
        std::string message =
            downloaded > 0 ? host_.t("cache_updated", {{"downloaded", std::to_string(downloaded)},
                                                      {"available", std::to_string(available)}})
                           : host_.t("cache_current", {{"available", std::to_string(available)}});
        if (cached_links) message += host_.t("online_cache");
        if (errors) message += host_.t("errors", {{"count", std::to_string(errors)}});
        if (const std::string notice = change_notice(); !notice.empty()) message += " " + notice;
        return message;
    });
    start_name_list_load();
    // The search after a refresh in the mode of the last one; after F5 the user stays on
    // the tab.
    run_search(mode_, refresh_shows_evaluation_);
}

std::string SearchController::change_notice() const {
    // Either part may be missing; two parts are joined by a blank, and an empty result means there
    // is nothing to tell. The warning is added as it came, without translation.
    std::string notice;
    if (change_counts_) notice = host_.t("changes_found", {{"counts", *change_counts_}});
    if (!change_warning_.empty()) notice += (notice.empty() ? "" : " ") + change_warning_;
    return notice;
}

// ---------------------------------------------------------------------------------
// Search and results.

std::optional<SearchFilters> SearchController::current_filters() {
    // With the toggle off the row is not read at all, so values left in its fields do not narrow
    // the search.
    if (!parts_.filter_toggle->isChecked()) return SearchFilters{};
    std::string problem;
    std::optional<SearchFilters> filters = parts_.filter_row->read(problem);
    // No value means the input could not be read. The user is told here, so run_search simply
    // stops.
    if (!filters) {
        host_.set_status(problem);
        run_message_box(host_.main_window(), QMessageBox::Warning, qs(host_.t("title")), qs(problem));
    }
    return filters;
}

std::string SearchController::filters_status(const SearchFilters& filters) const {
    // The text brings its own separator, so callers can append it without checking whether filters
    // are set.
    const std::string words = FilterRow::describe(host_.language(), filters);
    return words.empty() ? std::string() : " | " + host_.t("status_filters", {{"filters", words}});
}

void SearchController::run_search(const std::string& mode, bool show_evaluation) {
    const std::optional<SearchFilters> filters = current_filters();
    if (!filters) return;
    QLineEdit* entry = parts_.term_entry;
    std::string term = trim(entry->text().toStdString());
    // With filters an empty term lists every object they admit.
    if (term.empty() && !filters->active()) term = DEFAULT_TERM;
    // The entry shows the term really searched: a typed " Abc " becomes "Abc". It is written only
    // when different, since setText also moves the cursor and clears the undo history.
    if (entry->text().toStdString() != term) entry->setText(qs(term));
    host_.remember_search_term_now();
    // mode_ is kept for the search that follows a refresh, show_evaluation_ for
    // handle(SearchDone).
    mode_ = mode;
    show_evaluation_ = show_evaluation;
    Job job;
    job.failure_key = "search_failed";
    // The job works on copies, so editing the entry or the filters meanwhile does not affect it.
    job.work = [term, mode, filters = *filters](JobContext&) -> WorkerPayload {
        SearchDone done;
        done.result = search_cached(term, mode, filters);
        done.paths = write_reports(done.result);
        return done;
    };
    // The function passed last calls run_search again, which reads the entry and the filters as
    // they are at that time.
    if (host_.start_action(JobKind::search, {}, std::move(job), [this, mode] { run_search(mode); }))
        host_.set_status_words([this, mode, term, filters = *filters] {
            // Modes other than minor_name and all, such as discoverer, use the general text.
            return host_.t(mode == "minor_name" ? "searching_minor" : mode == "all" ? "searching_all" : "searching",
                           {{"term", term}}) +
                   filters_status(filters);
        });
}

void SearchController::handle(SearchDone& done) {
    host_.finish_action();
    html_path_ = done.paths.html;
    parts_.evaluation_tab->set_search_report(done.result.term, done.paths.html);
    SearchResult& result = done.result;
    // The count, the station items and the rows are taken while the result still has its hits;
    // set_hits takes them away below.
    const size_t hits = result.hits.size();
    station_items_ = merged_station_counts(result.hits);
    search_rows_ = rows_from_search_result(result);
    // The previous result is freed on a job's thread, not here.
    auto old = std::make_shared<std::pair<ResultsModel::Discarded, std::optional<SearchResult>>>();
    old->first = parts_.hits_tab->set_hits(std::move(result.hits));
    // A moved-from vector has unspecified content, so it is emptied before the result is kept.
    // result_ therefore holds the counts and filters but no hits.
    result.hits.clear();
    old->second = std::exchange(result_, std::move(result));
    host_.jobs().dispose(std::move(old));
    // Uses this search's choice once and sets it back to true. Must come after result_ is
    // assigned, because draw_statistics returns at once without a result.
    draw_statistics(std::exchange(show_evaluation_, true));
    host_.save_current_settings();
    // The changes a refresh found are told once, with the search after it.
    const std::string notice = change_notice();
    // The status lambda has its own copy of the notice, so clearing does not blank it.
    // refresh_errors_ is left alone and appears again after later searches.
    change_counts_.reset();
    change_warning_.clear();
    host_.set_status_words([this, hits, asteroids = result_->asteroid_count, pages = result_->pages_examined,
                            html = html_path_.filename().string(), filters = result_->filters,
                            errors = refresh_errors_, notice] {
        return host_.t("status_done", {{"hits", std::to_string(hits)},
                                       {"asteroids", std::to_string(asteroids)},
                                       {"pages", std::to_string(pages)},
                                       {"html", html}}) +
               filters_status(filters) +
               (errors ? " | " + host_.t("refresh_incomplete", {{"count", std::to_string(errors)}}) : "") +
               (notice.empty() ? "" : " " + notice);
    });
    if (!analysis_indexes_started_) start_analysis_indexes();
}

void SearchController::start_analysis_indexes() {
    // Raised at the start, not at the end, so that a search finishing during the build does not
    // start a second one.
    analysis_indexes_started_ = true;
    Job job;
    job.kind = JobKind::names;  // background work beside the actions
    job.failure_key = "analysis_indexes_failed";
    // Holds no gate: it never delays a refresh, which stops it instead.
    job.gate = Job::Gate::own;
    job.work = [](JobContext& context) -> WorkerPayload {
        records::open_for_analysis(context.progress);
        return AnalysisIndexesDone{};
    };
    // start_refresh cancels the build by this id; 0 means there is nothing to cancel.
    analysis_indexes_job_ = host_.jobs().start(std::move(job));
}

void SearchController::handle(AnalysisIndexesDone&) { analysis_indexes_job_ = 0; }

void SearchController::open_html_report() {
    // With an error code the file check does not throw; a path that cannot be examined counts as
    // no report.
    std::error_code ec;
    if (result_ && !html_path_.empty() && fs::is_regular_file(html_path_, ec))
        host_.open_url(QUrl::fromLocalFile(qs(html_path_.string())));
    else
        host_.info_box(host_.t("no_html"));
}

void SearchController::draw_statistics(bool select_tab) {
    if (!result_) return;
    draw_charts();
    host_.populate_analysis_rows(search_rows_, select_tab);
}

// Makes the charts again from the kept result in the host's current language; unlike
// draw_statistics it leaves the analysis rows and the chosen tab alone.
void SearchController::draw_charts() {
    if (!result_) return;
    chart_specs_ = search_chart_specs(*result_, station_items_, host_.language());
    parts_.evaluation_tab->show_charts(chart_specs_, host_.language());
}

// ---------------------------------------------------------------------------------
// Name list and picker.

void SearchController::start_name_list_load() {
    // A failed load has cleared the job's mark: the next picker or refresh tries again.
    if (names_loading_ && !*load_running_) names_loading_ = false;
    if (names_loaded_ || names_loading_) return;
    // Two marks are needed: a failing job lowers only the shared *load_running_, and the next call
    // sees the mismatch and lowers names_loading_ too.
    names_loading_ = true;
    *load_running_ = true;
    host_.set_status_words([this] { return host_.t("name_loading"); });
    // Read after the text is set, so it is the serial of the loading line itself, which
    // handle(NamesDone) compares.
    names_status_serial_ = host_.status_serial();
    Job job;
    job.kind = JobKind::names;
    job.failure_key = "name_loading";
    job.work = [](JobContext& context) -> WorkerPayload { return NamesDone{collect_name_choices_fast(context.progress)}; };
    // Captures the shared flag and not this, so it needs nothing from the controller.
    job.on_failure = [flag = load_running_] { *flag = false; };
    host_.jobs().start(std::move(job));
}

void SearchController::handle(NamesDone& done) {
    names_ = std::move(done.names);
    names_loaded_ = true;
    names_loading_ = false;
    *load_running_ = false;
    // A picker opened during the load was given null and receives its list now.
    if (name_picker_) name_picker_->show_names(&names_);
    // The bar belongs to the busy action, if any; without one nothing else hides it.
    if (!host_.busy()) host_.hide_progress();
    // Only while the line still says that the list is loading: a newer status (a search's
    // result, say) stays.
    if (host_.status_serial() == names_status_serial_)
        host_.set_status_words([this, count = names_.size()] { return host_.t("name_loaded", {{"count", std::to_string(count)}}); });
}

void SearchController::open_name_picker() {
    // One picker at a time: a second request brings the open one to the front.
    if (name_picker_) {
        name_picker_->raise();
        name_picker_->activateWindow();
        return;
    }
    start_name_list_load();
    // name_filter_ outlasts the picker and is updated by the connection below, so the next picker
    // starts with the last filter text.
    name_picker_ = follow_language(host_, new NamePicker(name_filter_, host_.language(), host_.main_window()));
    connect(name_picker_, &NamePicker::filter_changed, this, [this](const QString& text) { name_filter_ = text; });
    connect(name_picker_, &NamePicker::choose_requested, this, &SearchController::apply_selected_name);
    name_picker_->show_names(names_loaded_ ? &names_ : nullptr);
    name_picker_->show();
}

void SearchController::apply_selected_name() {
    if (!name_picker_) return;
    const std::string name = name_picker_->selected_name();
    if (name.empty()) return;
    // The name goes through the entry because run_search takes its term from there. The mode is
    // discoverer whatever the last search used.
    parts_.term_entry->setText(qs(name));
    name_picker_->close();
    run_search("discoverer");
}

void SearchController::close_name_picker() {
    if (name_picker_) delete name_picker_.data();
}

}  // namespace corvane
