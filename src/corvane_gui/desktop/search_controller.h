// The search's state and jobs: the cache refresh and the search it is followed by, the
// current result (its report, chart data and evaluation rows; the hits live in the Hits
// tab), the name list and its picker. A newer search supersedes a running one (the
// window's action rules); the status line tells the newest one's result.
#pragma once

#include <QObject>
#include <QPointer>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvane_core/search.h"
#include "corvane_gui/curation/names.h"
#include "corvane_gui/desktop/chart_data.h"
#include "corvane_gui/desktop/job_runner.h"
#include "corvane_gui/desktop/worker_queue.h"

class QAbstractButton;
class QLineEdit;

namespace corvane {

class EvaluationTab;
class FilterRow;
class HitsTab;
class NamePicker;
class WindowHost;

class SearchController : public QObject {
    Q_OBJECT
public:
    // The parts it reads and fills: the term field, the filter row and its toggle, the
    // Hits tab and the Evaluation tab's charts.
    struct Parts {
        QLineEdit* term_entry;
        QAbstractButton* filter_toggle;
        FilterRow* filter_row;
        HitsTab* hits_tab;
        EvaluationTab* evaluation_tab;
    };
    SearchController(WindowHost& host, Parts parts, QObject* parent);
    ~SearchController() override;

    // The refresh (forced: every page again), then the name list and a search, whose
    // result brings the Evaluation tab to the front only with `show_evaluation` (the
    // start-up refresh; not F5).
    void start_refresh(bool force, bool show_evaluation = false);
    // The term and filters of the search group, in `mode` ("discoverer", "minor_name",
    // "all"); its result brings the Evaluation tab to the front unless `show_evaluation` is
    // false (the search that follows a refresh).
    void run_search(const std::string& mode, bool show_evaluation = true);
    const std::string& mode() const { return mode_; }
    // The mode of the searches after a refresh and from the filter row.
    void set_mode(const std::string& mode) { mode_ = mode; }

    // The search's report page, or a box that there is none yet.
    void open_html_report();
    // The charts of the current result (in the tab; their windows on request).
    bool has_result() const { return result_.has_value(); }
    void draw_statistics(bool select_tab);
    // The charts of the last search again (in the window's language); the table keeps its rows.
    void draw_charts();
    const std::vector<ChartSpec>& chart_specs() const { return chart_specs_; }

    // The name picker (the name list is loaded once, again after a forced refresh).
    void open_name_picker();
    void apply_selected_name();
    void close_name_picker();

    void handle(CacheDone& done);
    void handle(SearchDone& done);
    void handle(NamesDone& done);
    void handle(AnalysisIndexesDone& done);
    // The current result (its hits live in the Hits tab).
    const std::optional<SearchResult>& result() const { return result_; }

private:
    void start_name_list_load();
    // The analysis indexes are made in the background after the first search on each
    // database; a refresh stops that job instead of waiting for it.
    void start_analysis_indexes();
    // The filters of a search; nullopt after telling the user about a malformed field.
    std::optional<SearchFilters> current_filters();
    std::string filters_status(const SearchFilters& filters) const;

    WindowHost& host_;
    Parts parts_;
    std::string mode_ = "discoverer";
    std::optional<SearchResult> result_;  // without its hits: those live in the table
    CounterItems station_items_;
    EvaluationRows search_rows_;
    std::filesystem::path html_path_;
    std::vector<ChartSpec> chart_specs_;
    // What the last refresh found changed: shown with the status of the search after it.
    std::optional<std::string> change_counts_;
    std::string change_warning_;
    std::string change_notice() const;
    size_t refresh_errors_ = 0;  // the last refresh's failures, until a refresh succeeds
    bool show_evaluation_ = true;
    bool refresh_shows_evaluation_ = false;
    unsigned long long names_status_serial_ = 0;

    NameChoices names_;
    bool names_loaded_ = false;
    bool names_loading_ = false;
    // Cleared by a failed load on its job's thread.
    std::shared_ptr<std::atomic<bool>> load_running_ = std::make_shared<std::atomic<bool>>(false);
    QString name_filter_;
    QPointer<NamePicker> name_picker_;
    bool analysis_indexes_started_ = false;
    JobRunner::Id analysis_indexes_job_ = 0;
};

}  // namespace corvane
