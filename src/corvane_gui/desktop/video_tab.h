// The Video tab: the public gallery button and the unlock button, and the internal
// section (thirteen actions, progress with remaining time, the jobs table with cancel,
// the log). It shows; the window decides (access, jobs, cancel).
#pragma once

#include <QWidget>

#include <string>
#include <vector>

class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTableView;

namespace corvane {

class RowModel;
class Tooltip;

class VideoTab : public QWidget {
    Q_OBJECT
public:
    // `job` and `status` are shown in the window's language; the keys they come from
    // (or plain texts) stay for a language switch.
    struct JobEntry {
        std::string id, job, status, output;
        std::string job_key, status_key;
    };

    VideoTab(Tooltip* tooltip, QWidget* parent = nullptr);

    void set_language(const std::string& language);
    // Shows the internal section (and hides the unlock button) when unlocked.
    void set_unlocked(bool unlocked);
    void sync_buttons(bool video_busy, bool global_busy);

    // The session's jobs; the table shows the last forty. A job starts with the bar at
    // zero and its name over it; its end leaves the name and the final status there.
    // Names and statuses are text keys (or plain texts).
    void start_job(const std::string& name_key);
    void update_job(const std::string& status_key, const std::string& output = {});
    void finish_job(const std::string& status_key, const std::string& output, bool completed);
    const std::vector<JobEntry>& jobs() const { return jobs_; }

    // A video run's log starts empty.
    void open_log();
    void append_log(const std::string& text);
    // A video step's words (what the job works on) after the running job's name.
    std::string with_job_name(const std::string& words) const;
    // `elapsed` seconds on the clock the remaining time is measured with (0: not known).
    void update_progress(long long done, long long total, const std::string& text, double elapsed);

Q_SIGNALS:
    // `selection`: a video run's selection word; empty for the check frames and the data check.
    void action_clicked(const QString& key, const QString& selection);
    void cancel_clicked();
    void unlock_clicked();
    void public_clicked();

private:
    void build_internal_section();
    void refresh_jobs();
    std::string running_job_name() const;

    Tooltip* tooltip_;
    std::string language_ = "de";
    int job_seq_ = 0;
    std::string current_job_id_;
    bool running_ = false;
    std::vector<JobEntry> jobs_;
    QWidget* internal_ = nullptr;
    QPushButton* public_button_ = nullptr;
    QPushButton* unlock_button_ = nullptr;
    QGroupBox* actions_group_ = nullptr;
    QGroupBox* log_group_ = nullptr;
    std::vector<QPushButton*> action_buttons_;
    QProgressBar* progress_ = nullptr;
    QLabel* eta_label_ = nullptr;
    RowModel* jobs_model_ = nullptr;
    QTableView* jobs_view_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
    QPlainTextEdit* log_ = nullptr;
};

}  // namespace corvane
