// The main window: texts and language, menus, the search group, the five tabs, the
// settings file, and the background work. Every action that touches data starts one
// BackgroundJob; jobs report only through the worker queue, which the window thread
// drains every 100 ms. Workers never touch a widget.
#pragma once

#include <QMainWindow>
#include <QDialog>
#include <QPointer>

#include <array>
#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvane_core/executor.h"
#include "corvane_core/page_cache.h"
#include "corvane_core/reports.h"
#include "corvane_core/search.h"
#include "corvane_gui/desktop/app_settings.h"
#include "corvane_gui/desktop/chart_data.h"
#include "corvane_gui/desktop/data_gate.h"
#include "corvane_gui/desktop/results_model.h"
#include "corvane_gui/desktop/texts.h"
#include "corvane_gui/curation/quality.h"
#include "corvane_gui/curation/review_lists.h"
#include "corvane_gui/curation/station_codes.h"
#include "corvane_gui/evaluation/evaluation_rows.h"
#include "corvane_gui/evaluation/global_statistics.h"
#include "corvane_gui/video/production.h"


class QGridLayout;
class QHBoxLayout;
class QGroupBox;
class QPlainTextEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTableView;
class QTimer;

namespace corvane::desktop {

class ChartCanvas;
class EvaluationModel;
class RowModel;
class Tooltip;

// Asks the desktop's file manager to show the file selected in its folder (Explorer,
// Finder, or a file manager with the freedesktop ShowItems call); false where the
// platform offers no such call, and the caller opens the folder instead.
bool select_in_file_manager(const std::filesystem::path& file);

// The help text in `language`: title and copyright, website, an empty line, then the
// paragraphs separated by empty lines.
std::string help_text(const std::string& language);

// The grey rows: one per evaluation missing from `rows`, in the fixed order.
EvaluationRows analysis_placeholder_rows(const EvaluationRows& rows, const std::string& language);

struct SearchDone {
    SearchResult result;
    ReportPaths paths;
};

class CorvaneApp : public QMainWindow {
    Q_OBJECT
public:
    explicit CorvaneApp(QWidget* parent = nullptr);
    ~CorvaneApp() override;

    // Texts.
    std::string t(std::string_view key, const TextValues& values = {}) const;
    const std::string& language() const { return language_; }
    void set_language(const std::string& code);
    void apply_language();

    // Settings.
    void save_current_settings();
    void remember_search_term_soon();
    void remember_search_term_now();
    void restore_startup_tab();

    // Start-up and the cache refresh.
    void set_term(const std::string& term);
    std::string term() const;
    void cancel_startup_check();
    void start_update_check(bool force);

    // Search, results and names.
    void run_search(const std::string& mode = "discoverer");
    void sort_by_column(int column);
    void start_name_list_load();
    void open_name_picker();
    void refresh_name_picker_list();
    void apply_selected_name();
    const CatalogueRecord* selected_hit() const;
    void show_selected_hit_inspector();
    void show_hit_inspector(const CatalogueRecord& hit);
    void open_selected_url(int column);
    void open_html_report();

    // Charts.
    void draw_statistics();
    void open_current_chart_windows();
    void open_chart_from_canvas(int index);
    void open_global_stats_window();

    // The evaluation table and its artifact buttons.
    void populate_analysis_rows(EvaluationRows rows, bool select_tab);
    std::optional<std::filesystem::path> selected_analysis_path() const;
    void open_selected_analysis_artifact();
    void open_selected_analysis_folder();
    void copy_selected_analysis_path();
    void regenerate_selected_analysis_artifact();

    // The quality and override-log tabs.
    void populate_quality_rows(std::vector<QualityIssue> rows, bool select_tab);
    void refresh_quality_tree(bool select_tab);
    void refresh_override_log_tab();

    // Background actions whose results land in these tabs.
    void open_parser_quality();
    void export_cleaned_data_action();
    void export_problem_stations_action();
    void rebuild_statistics_cache_action();
    void export_station_code_report_action();
    void run_all_non_video_actions();

    // Curation windows.
    void open_station_variants();
    void show_station_variants(std::vector<VariantGroup> groups);
    void open_override_editor(const std::string& kind);
    void open_backup_restore_window();
    void undo_last_variant_mapping_action();
    bool confirm_override_change(const std::string& before, const std::string& after);
    void open_discoverer_code_candidates();
    void show_discoverer_code_candidates(std::vector<CodeCandidateRow> rows);
    void show_station_code_report_review(std::shared_ptr<const std::vector<StationCodeReportRow>> rows);

    // File dialogs of import and export (save: true for export); tests replace it.
    // Returns the chosen path or "" when cancelled.
    using FileChooser = std::function<QString(bool save, const QString& title, const QString& proposed)>;
    void set_file_chooser(FileChooser chooser) { file_chooser_ = std::move(chooser); }
    // Shows a file in its folder (select: the file exists); tests replace it.
    void set_folder_opener(std::function<void(const std::filesystem::path&, bool select)> opener) {
        folder_opener_ = std::move(opener);
    }

    // The information windows of the Help and Action menus. Help and data status open
    // a further window at every call; about is modal and returns when it is closed.
    void show_help();
    void show_about();
    void show_data_status();

    // The Video tab: the public gallery button, the lock, and the internal section with
    // its actions, progress, jobs and log. One video job runs at a time.
    bool is_video_access_stored() const;
    void store_video_access();
    bool ensure_video_tab_access();
    void refresh_video_tab_access();
    void request_video_password(const std::string& selection = "all");
    void create_video_keyframes_action();
    void video_data_check_action();
    void open_video_browser();
    void open_video_log();
    void append_video_log(const std::string& text);
    void start_video_job(const std::string& name);
    void refresh_video_jobs();
    void update_video_job(const std::string& status, const std::string& output = {});
    void cancel_video_job();
    void update_video_progress(long long done, long long total, const std::string& message);
    void set_video_busy(bool busy);
    void sync_video_button_state();
    // Shorter videos for tests (the production timing otherwise).
    void set_video_run_timing(const VideoRunTiming& timing) { video_run_timing_ = timing; }

    struct VideoJobEntry {
        std::string id, job, status, output;
    };
    bool video_access_unlocked() const { return video_access_unlocked_; }
    bool video_busy() const { return video_busy_; }
    const std::vector<VideoJobEntry>& video_jobs() const { return video_jobs_; }
    QWidget* video_internal_section() const { return video_internal_; }
    QPushButton* video_public_button() const { return video_public_button_; }
    QPushButton* video_unlock_button() const { return video_unlock_button_; }
    QPushButton* video_cancel_button() const { return video_cancel_button_; }
    const std::vector<QPushButton*>& video_action_buttons() const { return video_action_buttons_; }
    QTableView* video_jobs_view() const { return video_jobs_view_; }
    QLabel* video_eta_label() const { return video_eta_label_; }
    QProgressBar* video_progress_bar() const { return video_progress_; }
    QPlainTextEdit* video_log_view() const { return video_log_; }

    // Progress, busy state, errors.
    void update_progress(const std::string& stage, long long done, long long total, const std::string& message);
    void show_progress();
    void hide_progress();
    void disable_buttons();
    void enable_buttons();
    void show_error_dialog(const std::string& message, std::function<void()> retry);

    // Asks every running job to stop; true when all ended within the grace time.
    bool stop_jobs(int grace_ms);
    bool jobs_running() const;

    // Where links and files are opened; tests replace it.
    void set_url_opener(std::function<void(const QUrl&)> opener) { url_opener_ = std::move(opener); }
    // Handles what the workers posted (normally the 100 ms timer does).
    void process_worker_queue();

    // For tests and the benchmark.
    QLineEdit* term_entry() const { return term_entry_; }
    QTableView* results_view() const { return results_view_; }
    ResultsModel* results_model() const { return results_model_; }
    QTableView* evaluation_view() const { return evaluation_view_; }
    RowModel* evaluation_rows_model() const { return evaluation_model_; }
    QTableView* quality_view() const { return quality_view_; }
    RowModel* quality_model() const { return quality_model_; }
    QLineEdit* quality_filter_entry() const { return quality_filter_entry_; }
    RowModel* override_log_model() const { return override_log_model_; }
    QTabWidget* notebook() const { return notebook_; }
    QString status_text() const;
    QString background_status_text() const;
    bool progress_visible() const;
    bool busy() const { return global_buttons_disabled_; }
    QPushButton* search_button() const { return search_button_; }
    QDialog* name_picker() const { return name_picker_; }
    QListWidget* name_picker_list() const { return name_list_; }
    QLineEdit* name_filter_entry() const { return name_filter_entry_; }
    bool name_choices_loaded() const { return name_choices_loaded_; }
    const std::optional<SearchResult>& current_result() const { return current_result_; }
    const std::filesystem::path& current_html_path() const { return current_html_path_; }
    ChartCanvas* chart_canvas(int i) const { return canvases_[i]; }
    Tooltip* tooltip() const { return tooltip_; }
    const json& app_settings() const { return app_settings_; }

Q_SIGNALS:
    // Emitted after each handled worker message (tests wait on these).
    void message_handled(const QString& kind);
    // The window was closed or File -> Exit chosen: the program ends, even while
    // secondary windows are open.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Shared;

    void build_menu();
    void build_layout();
    QWidget* build_hits_tab();
    QWidget* build_analysis_tab();
    QWidget* build_video_tab();
    void relabel_video_tab();
    // Starts a video job's worker: `work` gets the progress callback (which raises the
    // cancel error once a cancel is asked for) and the log callback; a failure posts
    // "video_error" with the text of `failure_key` (null: a video run's fixed head), ": "
    // and the failure's text.
    void start_video_worker(const char* failure_key,
                            std::function<WorkerMessage(const ProgressCallback&, const VideoLogCallback&)> work);
    void handle_video_message(WorkerMessage& message);
    // The start every video action shares: refused while a video job runs, then the
    // access check; sets the retry action, the video busy state and the progress bar.
    bool begin_video_job(std::function<void()> retry);
    // The check frames and the data check: a job named after the button, over the records.
    void start_video_check(const char* name_key, std::function<void()> retry,
                           std::function<WorkerMessage(const std::vector<VideoRecord>&, const ProgressCallback&)> work);
    // The progress callback of every video worker: posts "progress", and raises the
    // cancel error (text of "video_cancelled") once a cancel has been asked for.
    ProgressCallback video_progress_callback() const;
    void finish_video_job(const std::string& output, const std::string& status_text);
    QWidget* build_quality_tab();
    QWidget* build_override_log_tab();
    void start_action(const char* status_key, const char* failure_key,
                      std::function<WorkerMessage(const ProgressCallback&)> work, std::function<void()> retry);
    void finish_action();
    void announce(const std::string& text);
    void accept_variant_groups(const std::vector<VariantGroup>& groups, bool open_editor);
    void apply_station_code_rows(const std::vector<StationCodeReportRow>& rows);
    QString choose_file(bool save, const QString& title, const QString& proposed);
    void error_box(const std::string& text);
    void on_notebook_tab_changed();
    void write_settings(json settings);

    // Starts one job. `work` runs on its own thread, gets a progress callback that posts
    // "progress" messages and returns the completion message; a failure posts "error"
    // with the text of `failure_key`, ": " and the failure's text.
    void start_job(const char* failure_key, bool exclusive,
                   std::function<WorkerMessage(const ProgressCallback&)> work,
                   std::function<void()> on_failure = {});
    void handle_message(WorkerMessage& message);
    void on_cache_done(const CacheStatus& status);
    void on_search_done(SearchDone& done);
    void on_names_done(NameChoices names);
    void on_global_charts(const GlobalStatistics& stats);
    void on_error(const std::string& message);

    ResultsModel::Discarded populate_tree(std::vector<CatalogueRecord> hits);
    void fit_stretch_columns();
    void on_tree_motion(QPoint at);
    void on_header_motion(QPoint at);
    void clear_tree_hover();
    void on_tree_select();
    void open_url(const std::string& url);
    void info_box(const std::string& text, const QString& title = "Corvane");
    void set_status(const std::string& text);
    void set_evaluation_rows(EvaluationRows rows);

    std::string language_ = "de";
    json app_settings_ = json::object();
    std::shared_ptr<Shared> shared_;
    std::list<BackgroundJob> jobs_;
    std::function<void()> last_retry_action_;
    std::function<void()> video_retry_action_;
    bool global_buttons_disabled_ = false;
    bool exiting_ = false;
    double progress_started_at_ = 0;
    std::string progress_last_stage_;
    std::function<void(const QUrl&)> url_opener_;

    QTimer* term_save_timer_ = nullptr;
    QTimer* startup_timer_ = nullptr;
    QTimer* poll_timer_ = nullptr;
    Tooltip* tooltip_ = nullptr;

    QGroupBox* search_group_ = nullptr;
    QLabel* name_label_ = nullptr;
    QLineEdit* term_entry_ = nullptr;
    QPushButton* choose_button_ = nullptr;
    QPushButton* search_button_ = nullptr;
    QPushButton* refresh_button_ = nullptr;
    QPushButton* open_button_ = nullptr;
    QLabel* background_label_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* status_label_ = nullptr;
    QTabWidget* notebook_ = nullptr;
    QGroupBox* results_group_ = nullptr;
    QGroupBox* stats_group_ = nullptr;
    QGroupBox* analysis_group_ = nullptr;

    // The Video tab.
    bool video_access_unlocked_ = false;
    bool video_busy_ = false;
    int video_job_seq_ = 0;
    std::string current_video_job_id_;
    std::vector<VideoJobEntry> video_jobs_;
    double video_started_at_ = 0.0;
    VideoRunTiming video_run_timing_;
    QWidget* video_page_ = nullptr;
    QWidget* video_internal_ = nullptr;
    QHBoxLayout* video_public_row_ = nullptr;
    QPushButton* video_public_button_ = nullptr;
    QPushButton* video_unlock_button_ = nullptr;
    QGroupBox* video_actions_group_ = nullptr;
    QGroupBox* video_log_group_ = nullptr;
    std::vector<QPushButton*> video_action_buttons_;
    QProgressBar* video_progress_ = nullptr;
    QLabel* video_eta_label_ = nullptr;
    RowModel* video_jobs_model_ = nullptr;
    QTableView* video_jobs_view_ = nullptr;
    QPushButton* video_cancel_button_ = nullptr;
    QPlainTextEdit* video_log_ = nullptr;

    // Search and results.
    std::string current_search_mode_ = "discoverer";
    std::optional<SearchResult> current_result_;  // without its hits: those live in the model
    CounterItems current_station_items_;
    EvaluationRows current_search_rows_;
    std::filesystem::path current_html_path_;
    ResultsModel* results_model_ = nullptr;
    QTableView* results_view_ = nullptr;

    // Name list and picker.
    NameChoices name_choices_;
    bool name_choices_loaded_ = false;
    bool name_choices_loading_ = false;
    QString name_filter_;
    std::map<QString, std::string> name_display_map_;
    QPointer<QDialog> name_picker_;
    QListWidget* name_list_ = nullptr;
    QLineEdit* name_filter_entry_ = nullptr;

    // Charts and the evaluation table.
    std::array<ChartCanvas*, 4> canvases_{};
    std::vector<ChartSpec> chart_specs_;
    RowModel* evaluation_model_ = nullptr;
    QTableView* evaluation_view_ = nullptr;
    EvaluationRows analysis_rows_;
    std::array<QPushButton*, 4> artifact_buttons_{};

    // Quality and override-log tabs.
    std::vector<QualityIssue> quality_rows_all_;
    bool quality_rows_loaded_ = false;
    RowModel* quality_model_ = nullptr;
    QTableView* quality_view_ = nullptr;
    QLineEdit* quality_filter_entry_ = nullptr;
    QLabel* quality_filter_label_ = nullptr;
    RowModel* override_log_model_ = nullptr;
    QTableView* override_log_view_ = nullptr;
    FileChooser file_chooser_;
    std::function<void(const std::filesystem::path&, bool)> folder_opener_;
};

}  // namespace corvane::desktop
