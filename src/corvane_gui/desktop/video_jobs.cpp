// The window's video actions: the access lock, the video runs and the two checks as
// jobs (one at a time), cancel, and the handlers of their messages.
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTabWidget>
#include <QUrl>

#include <filesystem>

#include "corvane_core/settings.h"
#include "corvane_gui/desktop/app_settings.h"
#include "corvane_gui/desktop/corvane_app.h"
#include "corvane_gui/desktop/video_tab.h"
#include "corvane_gui/desktop/window_util.h"
#include "corvane_gui/video/video_checks.h"
#include "corvane_gui/video/video_records.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// The head of a failed video run's message; the same in both languages (the error text
// after it follows the language).
constexpr const char* VIDEO_RUN_FAILED = "Video-Erstellung fehlgeschlagen";

}  // namespace

// ---------------------------------------------------------------------------------
// Access.

bool CorvaneApp::is_video_access_stored() const {
    auto it = app_settings_.find(VIDEO_AUTH_SETTING);
    return it != app_settings_.end() && it->is_string() && video_unlock_marker_matches(it->get<std::string>());
}

void CorvaneApp::store_video_access() {
    json settings = app_settings_;
    try {
        settings[VIDEO_AUTH_SETTING] = video_unlock_marker();
    } catch (const std::exception& e) {
        // Open for this session; the next start asks again.
        set_status(e.what());
        return;
    }
    write_settings(std::move(settings));
}

bool CorvaneApp::ensure_video_tab_access() {
    if (video_access_unlocked_ || is_video_access_stored()) {
        video_access_unlocked_ = true;
        refresh_video_tab_access();
        return true;
    }
    // Without a configured password there is nothing to ask for: the area stays locked.
    if (!video_password_configured()) {
        refresh_video_tab_access();
        set_status(t("video_not_configured"));
        return false;
    }
    QInputDialog prompt(this);
    prompt.setObjectName("video_password_prompt");
    prompt.setWindowTitle(qs(t("password_title")));
    prompt.setLabelText(qs(t("password_prompt")));
    prompt.setInputMode(QInputDialog::TextInput);
    prompt.setTextEchoMode(QLineEdit::Password);
    if (auto* entry = prompt.findChild<QLineEdit*>()) entry->setStyleSheet("lineedit-password-character: 42;");
    const bool answered = prompt.exec() == QDialog::Accepted;
    std::string answer = prompt.textValue().toStdString();
    prompt.setTextValue(QString());
    const bool right = answered && video_password_matches(answer);
    std::fill(answer.begin(), answer.end(), '\0');
    if (answered && !right) {
        run_message_box(this, QMessageBox::Critical, "Video", qs(t("wrong_password")));
    }
    if (right) {
        video_access_unlocked_ = true;
        store_video_access();
    }
    refresh_video_tab_access();
    if (right) set_status(t("video_unlock_saved"));
    return right;
}

void CorvaneApp::refresh_video_tab_access() {
    video_tab_->set_unlocked(video_access_unlocked_);
    sync_video_button_state();
}

void CorvaneApp::sync_video_button_state() { video_tab_->sync_buttons(video_busy_, global_buttons_disabled_); }

// ---------------------------------------------------------------------------------
// Jobs.

// The start every video action shares: refused while a video job runs, then the access
// check; the retry action, the busy state, the progress bar and the job's table row.
bool CorvaneApp::begin_video_job(const std::string& name_key, std::function<void()> retry) {
    if (video_busy_) {
        set_status(t("video_job_running"));
        return false;
    }
    if (!ensure_video_tab_access()) return false;
    video_retry_action_ = std::move(retry);
    video_busy_ = true;
    sync_video_button_state();
    show_progress();
    video_tab_->start_job(name_key);
    return true;
}

void CorvaneApp::request_video_password(const std::string& selection) {
    // Named after its button ("video_" and the selection word), in words.
    if (!begin_video_job("video_" + selection, [this, selection] { request_video_password(selection); })) return;
    notebook_->setCurrentWidget(video_tab_);
    video_tab_->open_log();
    video_started_at_ = monotonic_seconds();
    set_status(t("video_start"));
    Job job;
    job.failure_head = VIDEO_RUN_FAILED;
    job.video = true;
    job.gate = Job::Gate::own;
    job.work = [selection, timing = video_run_timing_](JobContext& context) -> WorkerPayload {
        std::vector<VideoRecord> records;
        {
            // The records are read while no refresh rewrites the database; the
            // rendering afterwards needs nothing of it.
            DataGate::Hold hold(context.gate, false);
            records = video_records_for_selection(selection, context.progress);
        }
        std::vector<std::string> outputs;
        for (const fs::path& p : create_selected_videos_for(records, selection, context.progress, context.log, timing))
            outputs.push_back(p.string());
        return VideoDone{std::move(outputs)};
    };
    video_job_ = jobs_.start(std::move(job));
}

void CorvaneApp::start_video_check(const char* name_key, std::function<void()> retry,
                                   std::function<WorkerPayload(const std::vector<VideoRecord>&, const ProgressCallback&)> work) {
    // Named after its button; the log belongs to video runs.
    if (!begin_video_job(name_key, std::move(retry))) return;
    set_status(t(name_key));
    Job job;
    job.failure_key = "analysis_failed";
    job.video = true;
    job.gate = Job::Gate::own;
    job.work = [work = std::move(work)](JobContext& context) {
        std::vector<VideoRecord> records;
        {
            DataGate::Hold hold(context.gate, false);
            records = minimal_video_records(context.progress);
        }
        return work(records, context.progress);
    };
    video_job_ = jobs_.start(std::move(job));
}

void CorvaneApp::create_video_keyframes_action() {
    start_video_check("video_keyframes", [this] { create_video_keyframes_action(); },
                      [](const std::vector<VideoRecord>& records, const ProgressCallback& progress) -> WorkerPayload {
                          return KeyframesDone{create_video_keyframes_for(records, progress).string()};
                      });
}

void CorvaneApp::video_data_check_action() {
    start_video_check("video_data_check", [this] { video_data_check_action(); },
                      [](const std::vector<VideoRecord>& records, const ProgressCallback& progress) -> WorkerPayload {
                          const std::optional<fs::path> report = create_video_data_check_report_for(records, progress);
                          return VideoCheckDone{report ? report->string() : std::string()};
                      });
}

void CorvaneApp::open_video_browser() {
    const fs::path page = video_dir() / "video_gallery.html";
    std::error_code ec;
    if (!fs::exists(page, ec)) {
        info_box(t("video_missing"), "Video");
        return;
    }
    open_url(QUrl::fromLocalFile(qs(page.string())));
}

// The job ends through Cancelled at its next check (the next frame, check point or
// block of scanned records), like every stopped job.
void CorvaneApp::cancel_video_job() {
    if (!video_busy_) return;
    jobs_.cancel(video_job_);
    video_tab_->update_job("video_cancel_requested");
    video_tab_->append_log(t("video_cancel_requested"));
}

void CorvaneApp::finish_video_job(const std::string& output, const std::string& status_key) {
    video_busy_ = false;
    sync_video_button_state();
    hide_progress();
    video_tab_->finish_job(status_key, output, status_key == "video_status_done");
}

void CorvaneApp::handle(VideoLogLine& line) { video_tab_->append_log(line.line); }

void CorvaneApp::handle(VideoDone& done) {
    std::string lines;
    for (const auto& p : done.outputs) lines += (lines.empty() ? "" : "\n") + p;
    finish_video_job(lines, "video_status_done");
    // Each output in its default viewer: the videos in the player, the page in the browser.
    for (const auto& p : done.outputs) open_url(QUrl::fromLocalFile(qs(p)));
    const std::string text = t("video_done", {{"count", std::to_string(done.outputs.size())}});
    set_status(text);
    info_box(text + "\n" + lines, "Video");
}

void CorvaneApp::handle(KeyframesDone& done) {
    finish_video_job(done.path, "video_status_done");
    const std::string text = t("keyframes_done", {{"path", done.path}});
    set_status(text);
    info_box(text);
    open_url(QUrl::fromLocalFile(qs(done.path)));
}

void CorvaneApp::handle(VideoCheckDone& done) {
    const std::string text =
        done.path.empty() ? t("video_data_check_clean") : t("video_data_check_done", {{"path", done.path}});
    finish_video_job(done.path.empty() ? text : done.path, "video_status_done");
    set_status(text);
    info_box(text);
    if (!done.path.empty()) open_url(QUrl::fromLocalFile(qs(done.path)));
}

void CorvaneApp::handle(VideoFailed& failed) {
    finish_video_job(failed.text, "video_status_error");
    set_status(failed.text);
    show_error_dialog(failed.text, video_retry_action_);
}

}  // namespace corvane
