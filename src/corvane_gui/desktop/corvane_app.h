// The main window: the owner of the desktop state. It builds and arranges the parts
// (the search group, the five tabs, the secondary windows), routes the worker messages
// to them and holds the action methods of the menus and buttons. Every action that
// touches data is one job of the JobRunner; jobs report only through the worker queue,
// which the window thread drains every 100 ms. Workers never touch a widget.
#pragma once

#include <QMainWindow>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "corvane_core/json_io.h"
#include "corvane_gui/curation/override_edits.h"
#include "corvane_gui/desktop/chart_data.h"
#include "corvane_gui/desktop/job_runner.h"
#include "corvane_gui/desktop/texts.h"
#include "corvane_gui/desktop/worker_queue.h"
#include "corvane_gui/video/production.h"
#include "corvane_gui/video/video_records.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTimer;

namespace corvane {

class EvaluationTab;
class GlobalStatsWindow;
class SampLink;
class FilterRow;
class HitsTab;
class NamePicker;
class OverrideLogTab;
class QualityTab;
class Tooltip;
class VideoTab;

// Asks the desktop's file manager to show the file selected in its folder (Explorer,
// Finder, or a file manager with the freedesktop ShowItems call); false where the
// platform offers no such call, and the caller opens the folder instead.
bool select_in_file_manager(const std::filesystem::path& file);

class CorvaneApp : public QMainWindow {
    Q_OBJECT
public:
    explicit CorvaneApp(QWidget* parent = nullptr);
    ~CorvaneApp() override;

    // Texts and language.
    std::string t(std::string_view key, const TextValues& values = {}) const;
    void set_language(const std::string& code);
    void apply_language();

    // Settings and start-up.
    void save_current_settings();
    void remember_search_term_soon();
    void remember_search_term_now();
    void restore_startup_tab();
    void set_term(const std::string& term);
    void cancel_startup_check();
    void start_update_check(bool force);

    // Search, results and names.
    void run_search(const std::string& mode = "discoverer");
    void sort_by_column(int column);
    void start_name_list_load();
    void open_name_picker();
    void apply_selected_name();
    void show_selected_hit_inspector();
    void show_hit_inspector(const CatalogueRecord& hit);
    void open_selected_url(int column);
    void open_html_report();

    // Charts.
    void draw_statistics();
    void open_current_chart_windows();
    void open_global_stats_window();
    // The map of the current search's sites; a site clicked there becomes the code filter.
    void open_search_map();

    // The evaluation table and its buttons, the quality and override-log tabs, and the
    // background actions whose results land there.
    void populate_analysis_rows(EvaluationRows rows, bool select_tab = true);
    void open_selected_analysis_artifact();
    void open_selected_analysis_folder();
    void copy_selected_analysis_path();
    void regenerate_selected_analysis_artifact();
    void populate_quality_rows(std::vector<QualityIssue> rows, bool select_tab = true);
    void refresh_override_log_tab();
    void open_parser_quality();
    void export_cleaned_data_action();
    void export_problem_stations_action();
    void export_change_report_action();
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
    // The review window (null when there are no rows).
    QWidget* show_station_code_report_review(std::shared_ptr<const std::vector<StationCodeReportRow>> rows);

    // The information windows. Help and data status open a further window at every
    // call; about is modal and returns when it is closed.
    void show_help();
    void show_about();
    void show_data_status();
    // The latest change set in its window (read on a job's thread).
    void open_changes_window();

    // The Video tab's actions. One video job runs at a time.
    bool ensure_video_tab_access();
    void request_video_password(const std::string& selection = "all");
    void create_video_keyframes_action();
    void video_data_check_action();
    void open_video_browser();
    void cancel_video_job();
    // Shorter videos (the production timing otherwise).
    void set_video_run_timing(const VideoRunTiming& timing) { video_run_timing_ = timing; }

    // Progress, busy state, errors.
    // `message`: the step in the window's words; the line adds the counts and the remaining time.
    void update_progress(ProgressStep step, long long done, long long total, const std::string& message);
    void disable_buttons();
    void enable_buttons();
    void show_error_dialog(const std::string& message, std::function<void()> retry);

    // Background work: the 100 ms poll of the worker queue, and the end of the jobs.
    void process_worker_queue();
    bool jobs_running() const;
    // Asks every running job to stop; true when all ended within the grace time.
    bool stop_jobs(int grace_ms);

    // Where links, files and folders are opened, and the file dialogs of import and
    // export (save: true for export; "" when cancelled).
    using FileChooser = std::function<QString(bool save, const QString& title, const QString& proposed)>;
    void set_url_opener(std::function<void(const QUrl&)> opener) { url_opener_ = std::move(opener); }
    void set_folder_opener(std::function<void(const std::filesystem::path&, bool select)> opener) {
        folder_opener_ = std::move(opener);
    }
    void set_file_chooser(FileChooser chooser) { file_chooser_ = std::move(chooser); }

Q_SIGNALS:
    // Emitted after each handled worker message, with its kind.
    void message_handled(const QString& kind);
    // The window was closed or File -> Exit chosen: the program ends, even while
    // secondary windows are open.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void build_menu();
    void build_layout();
    QGroupBox* build_search_group();
    void connect_parts();
    void on_notebook_tab_changed();
    void write_settings(json settings);
    // The term, the filter texts and whether the filter row is open, into `settings`.
    void put_search_settings(json& settings) const;
    // The filters of a search, with the status-line words; nullopt after telling the
    // user about a malformed field.
    std::optional<SearchFilters> current_filters();
    std::string filters_status(const SearchFilters& filters) const;

    // The start every action shares: the retry action, the busy state, the progress bar
    // and the status line; then the job.
    void start_action(const char* status_key, Job job, std::function<void()> retry);
    void finish_action();
    void announce(const std::string& text);
    void info_box(const std::string& text, const QString& title = "Corvane");
    void error_box(const std::string& text);
    void set_status(const std::string& text);
    void show_progress();
    void hide_progress();
    void open_url(const QUrl& url);
    void open_chart(const ChartSpec& spec);
    // The statuses of the output files the evaluation table left pending, hashed on a
    // job's thread (each file once while it is being hashed).
    void start_file_status_job(std::vector<std::filesystem::path> files);
    QString choose_file(bool save, const QString& title, const QString& proposed);
    void accept_variant_groups(const std::vector<VariantGroup>& groups, bool open_editor);
    void apply_station_code_rows(const std::vector<StationCodeReportRow>& rows);
    // Tells of broken override files an edit found and set aside.
    void tell_set_aside(const OverrideEditResult& result);

    // One handler per worker message.
    void handle(ProgressPayload& p);
    void handle(CacheDone& done);
    void handle(ChangesLoaded& loaded);
    void handle(SearchDone& done);
    void handle(NamesDone& done);
    void handle(AnalysisIndexesDone& done);
    void handle(GlobalChartsDone& done);
    void handle(QualityDone& done);
    void handle(ExportDone& done);
    void handle(ProblemStationsDone& done);
    void handle(ChangeReportDone& done);
    void handle(StatsCacheDone& done);
    void handle(StationCodeReportDone& done);
    void handle(NonVideoDone& done);
    void handle(StationVariantsDone& done);
    void handle(DiscovererCodesDone& done);
    void handle(DataStatusDone& done);
    void handle(FileStatusesDone& done);
    void handle(VotableDone& done);
    void handle(JobFailed& failed);
    void handle(VideoLogLine& line);
    void handle(VideoDone& done);
    void handle(KeyframesDone& done);
    void handle(VideoCheckDone& done);
    void handle(VideoFailed& failed);

    // The video jobs: access, the shared start, the two checks, the end.
    bool is_video_access_stored() const;
    void store_video_access();
    void refresh_video_tab_access();
    bool begin_video_job(const std::string& name_key, std::function<void()> retry);
    void start_video_check(const char* name_key, std::function<void()> retry,
                           std::function<WorkerPayload(const std::vector<VideoRecord>&, const ProgressCallback&)> work);
    void finish_video_job(const std::string& output, const std::string& status_key);
    void sync_video_button_state();

    std::string language_ = "de";
    std::set<std::string> file_statuses_pending_;
    // What the last refresh found changed: shown with the status of the search after it.
    std::string change_notice_;
    json app_settings_ = json::object();
    JobRunner jobs_;
    std::function<void()> last_retry_action_;
    bool global_buttons_disabled_ = false;
    bool exiting_ = false;
    double progress_started_at_ = 0;
    std::optional<ProgressStep> progress_last_step_;
    std::function<void(const QUrl&)> url_opener_;
    std::function<void(const std::filesystem::path&, bool)> folder_opener_;
    FileChooser file_chooser_;

    QTimer* term_save_timer_ = nullptr;
    QTimer* startup_timer_ = nullptr;
    QTimer* poll_timer_ = nullptr;
    Tooltip* tooltip_ = nullptr;

    // The search group, the tabs and the status line.
    QGroupBox* search_group_ = nullptr;
    QLabel* name_label_ = nullptr;
    QLineEdit* term_entry_ = nullptr;
    QPushButton* choose_button_ = nullptr;
    QPushButton* search_button_ = nullptr;
    QPushButton* refresh_button_ = nullptr;
    QPushButton* open_button_ = nullptr;
    QPushButton* filter_toggle_ = nullptr;  // opens and closes the filter row
    FilterRow* filter_row_ = nullptr;       // its filters apply while it is open
    QLabel* background_label_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* status_label_ = nullptr;
    QTabWidget* notebook_ = nullptr;
    HitsTab* hits_tab_ = nullptr;
    EvaluationTab* evaluation_tab_ = nullptr;
    QualityTab* quality_tab_ = nullptr;
    OverrideLogTab* override_log_tab_ = nullptr;
    VideoTab* video_tab_ = nullptr;

    // Search and results.
    std::string current_search_mode_ = "discoverer";
    std::optional<SearchResult> current_result_;  // without its hits: those live in the table
    CounterItems current_station_items_;
    EvaluationRows current_search_rows_;
    std::filesystem::path current_html_path_;
    std::vector<ChartSpec> chart_specs_;

    // Name list and picker.
    NameChoices name_choices_;
    bool name_choices_loaded_ = false;
    bool name_choices_loading_ = false;
    // The analysis indexes are made in the background after the first search on each
    // database; a refresh stops that job instead of waiting for it.
    void start_analysis_indexes();
    bool analysis_indexes_started_ = false;
    unsigned long long analysis_indexes_job_ = 0;
    // Cleared by a failed load on its job's thread.
    std::shared_ptr<std::atomic<bool>> names_loading_ = std::make_shared<std::atomic<bool>>(false);
    QString name_filter_;
    QPointer<NamePicker> name_picker_;
    // VOTable files and SAMP: the hub registration, the one send at a time, and the
    // statistics window that asked for the last one.
    void save_hits_votable();
    void send_hits_to_samp();
    void send_catalogue_to_samp(GlobalStatsWindow* from);
    void start_samp_send(Job job);
    SampLink* samp_ = nullptr;
    bool samp_busy_ = false;
    QPointer<GlobalStatsWindow> samp_stats_window_;
    // The secondary window whose request is being handled: its questions, answers and
    // error windows belong to it, so it is in front again when they close.
    QPointer<QWidget> asking_window_;
    std::string refresh_note_;  // the last refresh's failures, until a refresh succeeds
    struct AskingWindow {
        CorvaneApp* app;
        QPointer<QWidget> before;
        AskingWindow(CorvaneApp* a, QWidget* window) : app(a), before(a->asking_window_) { a->asking_window_ = window; }
        ~AskingWindow() { app->asking_window_ = before; }
    };
    QWidget* box_parent() { return asking_window_ ? asking_window_.data() : this; }

    // The video jobs.
    bool video_access_unlocked_ = false;
    bool video_busy_ = false;
    JobRunner::Id video_job_ = 0;
    std::function<void()> video_retry_action_;
    double video_started_at_ = 0.0;
    VideoRunTiming video_run_timing_;
};

}  // namespace corvane
