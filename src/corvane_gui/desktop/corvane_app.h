// The main window: the menus, the search group, the five tabs, the status line and the
// routing of the jobs' messages. The search, the curation and the video state with
// their jobs live in their controllers (search_controller.h, curation_controller.h,
// video_controller.h), which know the window through WindowHost; the evaluation passes
// and the information windows are the window's own actions. Every action that touches
// data is one job of the JobRunner with a kind (the action rules of start_action); jobs
// report only through the worker queue, which the window thread drains every 100 ms.
// Workers never touch a widget.
#pragma once

#include <QMainWindow>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "corvane_core/json_io.h"
#include "corvane_core/search_filters.h"
#include "corvane_gui/desktop/chart_data.h"
#include "corvane_gui/desktop/job_runner.h"
#include "corvane_gui/desktop/language_aware.h"
#include "corvane_gui/desktop/texts.h"
#include "corvane_gui/desktop/window_host.h"
#include "corvane_gui/desktop/worker_queue.h"

class QAction;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QShortcut;
class QPushButton;
class QTabWidget;
class QTimer;

namespace corvane {

class CurationController;
class GlobalStatsWindow;
class SampLink;
class EvaluationTab;
class FilterRow;
class HitsTab;
class OverrideLogTab;
class QualityTab;
class SearchController;
class Tooltip;
class VideoController;
class VideoTab;

// Asks the desktop's file manager to show the file selected in its folder (Explorer,
// Finder, or a file manager with the freedesktop ShowItems call); false where the
// platform offers no such call, and the caller opens the folder instead.
bool select_in_file_manager(const std::filesystem::path& file);

class CorvaneApp : public QMainWindow, private WindowHost {
    Q_OBJECT
public:
    explicit CorvaneApp(QWidget* parent = nullptr);
    ~CorvaneApp() override;

    // Start-up: the term in the field, a search instead of the start-up refresh, and the
    // end of the jobs (true when all ended within the grace time).
    void set_term(const std::string& term);
    // The command line's mode for every search, and its filters (if any) in the filter
    // row, which opens; the last session's filter texts give way to them.
    void take_search_options(const std::string& mode, const std::optional<FilterTexts>& filters);
    void cancel_startup_check();
    void run_search(const std::string& mode = "discoverer");
    bool stop_jobs(int grace_ms);

Q_SIGNALS:
    // Emitted after each handled worker message, with its kind.
    void message_handled(const QString& kind);
    // The window was closed or File -> Exit chosen: the program ends, even while
    // secondary windows are open.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    friend struct DesktopTestAccess;

    // Building.
    void build_menu();
    void build_layout();
    QGroupBox* build_search_group();
    void connect_parts();

    // Language and settings.
    void set_language(const std::string& code);
    void apply_language();
    void assign_window_keys();
    // File -> Exit and Ctrl+Q from any window.
    void quit();
    void remember_search_term_soon();
    void restore_startup_tab();
    void on_notebook_tab_changed();
    // The term, the filter texts and whether the filter row is open, into `settings`.
    void put_search_settings(json& settings) const;

    // The Hits tab's actions.
    void show_selected_hit_inspector();
    void show_hit_inspector(const CatalogueRecord& hit);
    void open_selected_url(int column);

    // Charts.
    void open_chart(const ChartSpec& spec);
    void open_current_chart_windows();
    void open_global_stats_window();
    // The map of the current search's sites; a site clicked there becomes the code filter.
    void open_search_map();

    // The evaluation table and its buttons, the quality tab, and the evaluation passes
    // whose results land there.
    void open_selected_analysis_artifact();
    void open_selected_analysis_folder();
    void copy_selected_analysis_path();
    void regenerate_selected_analysis_artifact();
    void populate_quality_rows(std::vector<QualityIssue> rows, bool select_tab = true);
    // The statuses of the output files the evaluation table left pending, hashed on a
    // job's thread (each file once while it is being hashed).
    void start_file_status_job(std::vector<std::filesystem::path> files);
    void open_parser_quality();
    void export_cleaned_data_action();
    void export_problem_stations_action();
    void export_change_report_action();
    void rebuild_statistics_cache_action();
    void export_station_code_report_action();
    void run_all_non_video_actions();

    // The information windows. Help and data status open a further window at every
    // call; about is modal and returns when it is closed.
    void show_help();
    void show_about();
    void show_data_status();
    // The latest change set in its window (read on a job's thread).
    void open_changes_window();

    // Progress and the busy state.
    // `message`: the step in the window's words; the line adds the counts and the remaining time.
    void update_progress(ProgressStep step, long long done, long long total, const std::string& message);
    void update_progress(ProgressStep step, long long done, long long total, std::function<std::string()> message);
    bool action_running(JobKind kind) const;
    // The window's data actions and the parts follow the busy state.
    void show_busy_state();

    // Background work: the 100 ms poll of the worker queue.
    void process_worker_queue();
    bool jobs_running() const;

    // WindowHost: what the controllers ask of the window.
    const std::string& language() const override { return language_; }
    void set_status(const std::string& text) override;
    void set_status_words(std::function<std::string()> words) override;
    void show_status_line(const std::string& text);
    unsigned long long status_serial() const override { return status_serial_; }
    void info_box(const std::string& text, const QString& title = "Corvane") override;
    void error_box(const std::string& text) override;
    void announce(const std::string& text) override;
    void show_error_dialog(const std::string& message, std::function<void()> retry) override;
    QWidget* box_parent() override { return asking_window_ ? asking_window_.data() : this; }
    QPointer<QWidget>& asking_window() override { return asking_window_; }
    QWidget* main_window() override { return this; }
    void follow_language(QWidget* window, LanguageAware* aware) override { followers_.push_back({window, aware}); }
    // The start every action shares: the kind's rule (a search supersedes a running one;
    // a refresh, cache rebuild or store write is refused while one of its kind runs), the
    // retry action, the busy state, the progress bar and the status line; then the job.
    JobRunner::Id start_action(JobKind kind, std::function<std::string()> status, Job job,
                               std::function<void()> retry) override;
    // After an action's end: the busy state, and the progress bar once nothing runs.
    void finish_action() override;
    bool busy() const override;
    JobRunner& jobs() override { return jobs_; }
    void show_progress() override;
    void hide_progress() override;
    void populate_analysis_rows(EvaluationRows rows, bool select_tab = true) override;
    void show_tab(QWidget* tab) override;
    const json& settings() const override { return app_settings_; }
    void write_settings(json settings) override;
    void save_current_settings() override;
    void remember_search_term_now() override;
    bool open_url(const QUrl& url) override;
    QString choose_file(bool save, const QString& title, const QString& proposed) override;

    // One handler per worker message; the controllers' are routed to them.
    void handle(ProgressPayload& p);
    void handle(CacheDone& done);
    void handle(SearchDone& done);
    void handle(NamesDone& done);
    void handle(AnalysisIndexesDone& done);
    void handle(ChangesLoaded& loaded);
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
    void handle(StoreDone& done);
    void handle(VotableDone& done);
    void handle(JobFailed& failed);
    void handle(JobStopped&) {}
    void handle(VideoLogLine& line);
    void handle(VideoDone& done);
    void handle(KeyframesDone& done);
    void handle(VideoCheckDone& done);
    void handle(VideoFailed& failed);

    std::string language_ = "de";
    std::set<std::string> file_statuses_pending_;
    json app_settings_ = json::object();
    JobRunner jobs_;
    std::function<void()> last_retry_action_;
    // The actions whose last message has not been handled yet, and the searches a newer
    // one superseded (their messages are dropped until their end).
    std::map<JobRunner::Id, JobKind> actions_;
    std::set<JobRunner::Id> superseded_;
    std::vector<QAction*> data_actions_;
    struct Follower {
        QPointer<QWidget> widget;
        LanguageAware* aware;
    };
    std::vector<Follower> followers_;
    // The secondary window whose request is being handled: its questions, answers and
    // error windows belong to it, so it is in front again when they close.
    QPointer<QWidget> asking_window_;
    bool exiting_ = false;
    double progress_started_at_ = 0;
    std::optional<ProgressStep> progress_last_step_;
    // Returns whether the desktop opened it.
    std::function<bool(const QUrl&)> url_opener_;
    std::function<std::string()> status_words_;
    unsigned long long status_serial_ = 0;
    // The line before a tab spoke on being shown, and the count of that tab's status.
    struct TabStatus {
        QWidget* tab;
        std::function<std::string()> words;
        QString text;
        unsigned long long serial;
    };
    std::optional<TabStatus> tab_status_;
    std::function<void(const std::filesystem::path&, bool)> folder_opener_;
    // The file dialogs of import and export (save: true for export; "" when cancelled).
    using FileChooser = std::function<QString(bool save, const QString& title, const QString& proposed)>;
    FileChooser file_chooser_;

    std::vector<QShortcut*> key_shortcuts_;  // Alt+digit of controls without a free letter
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

    // VOTable files and SAMP: the hub registration, the one send at a time, and the
    // statistics window that asked for the last one.
    void save_hits_votable();
    void send_hits_to_samp();
    void send_catalogue_to_samp(GlobalStatsWindow* from);
    void start_samp_send(Job job);
    SampLink* samp_ = nullptr;
    bool samp_busy_ = false;
    QPointer<GlobalStatsWindow> samp_stats_window_;

    // The controllers (children of the window, made once its parts are built).
    SearchController* search_ = nullptr;
    CurationController* curation_ = nullptr;
    VideoController* video_ = nullptr;
};

}  // namespace corvane
