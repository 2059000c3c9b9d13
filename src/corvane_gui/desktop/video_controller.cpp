/*
 * Takes a video action from click to result. begin_job() refuses it while a job runs or access is
 * missing; otherwise a work function goes to the host's job runner, and the final message reaches
 * a handle() overload, which ends the job through finish_job() before showing the outcome. busy_
 * spans that time: begin_job() sets it, finish_job() clears it and cancel() leaves it set. The
 * work functions capture values and not the controller, so the worker shares none of its members.
 * Opening the gallery takes neither a job nor an access check.
 */
#include "corvane_gui/desktop/video_controller.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QUrl>

#include <algorithm>
#include <filesystem>

#include "corvane_core/settings.h"
#include "corvane_gui/desktop/app_settings.h"
#include "corvane_gui/desktop/progress_words.h"
#include "corvane_gui/desktop/video_tab.h"
#include "corvane_gui/desktop/window_host.h"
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

VideoController::VideoController(WindowHost& host, VideoTab* tab, QObject* parent)
    : QObject(parent), host_(host), tab_(tab) {}

void VideoController::restore_access() {
    unlocked_ = access_stored();
    show_access();
}

// ---------------------------------------------------------------------------------
// Access.

bool VideoController::access_stored() const {
    // The type is checked before get(), which throws for a JSON value that is not a string; a
    // setting of another type counts as locked.
    auto it = host_.settings().find(VIDEO_AUTH_SETTING);
    return it != host_.settings().end() && it->is_string() && video_unlock_marker_matches(it->get<std::string>());
}

void VideoController::store_access() {
    json settings = host_.settings();
    try {
        settings[VIDEO_AUTH_SETTING] = video_unlock_marker();
    } catch (const std::exception& e) {
        // Open for this session; the next start asks again.
        host_.set_status(e.what());
        return;
    }
    host_.write_settings(std::move(settings));
}

bool VideoController::ensure_access() {
    // unlocked_ goes first, so access once granted holds for this object even if the stored marker
    // no longer matches.
    if (unlocked_ || access_stored()) {
        unlocked_ = true;
        show_access();
        return true;
    }
    // Without a configured password there is nothing to ask for: the area stays locked.
    if (!video_password_configured()) {
        show_access();
        host_.set_status_text("video_not_configured");
        return false;
    }
    QInputDialog prompt(host_.main_window());
    prompt.setObjectName("video_password_prompt");
    prompt.setWindowTitle(qs(host_.t("password_title")));
    prompt.setLabelText(qs(host_.t("password_prompt")));
    prompt.setInputMode(QInputDialog::TextInput);
    prompt.setTextEchoMode(QLineEdit::Password);
    if (auto* entry = prompt.findChild<QLineEdit*>()) entry->setStyleSheet("lineedit-password-character: 42;");
    const bool answered = prompt.exec() == QDialog::Accepted;
    std::string answer = prompt.textValue().toStdString();
    prompt.setTextValue(QString());
    // A dismissed prompt stops at answered: nothing is compared and no wrong-password box follows.
    const bool right = answered && video_password_matches(answer);
    std::fill(answer.begin(), answer.end(), '\0');
    if (answered && !right) {
        run_message_box(host_.main_window(), QMessageBox::Critical, "Video", qs(host_.t("wrong_password")));
    }
    if (right) {
        unlocked_ = true;
        store_access();
    }
    show_access();
    if (right) host_.set_status_text("video_unlock_saved");
    return right;
}

void VideoController::show_access() {
    tab_->set_unlocked(unlocked_);
    sync_buttons();
}

void VideoController::sync_buttons() { tab_->sync_buttons(busy_, host_.busy()); }

// ---------------------------------------------------------------------------------
// Progress.

bool VideoController::is_video_step(ProgressStep step) const { return busy_ && corvane::is_video_step(step); }

namespace {

// The steps counted over a whole video run, measured on the run's own clock.
bool video_run_step(ProgressStep step) {
    return step == ProgressStep::video_render || step == ProgressStep::video_gallery || step == ProgressStep::video_done;
}

}  // namespace

double VideoController::clock_start(ProgressStep step, double step_started) const {
    // started_at_ is 0 until the first run starts; as long as that holds, the step's own clock is
    // used.
    return video_run_step(step) && started_at_ > 0 ? started_at_ : step_started;
}

void VideoController::show_progress(ProgressStep step, long long done, long long total, const std::string& text,
                                    double step_started) {
    const double started = clock_start(step, step_started);
    // The floor of 0.1 keeps the first estimates from resting on almost no time: a clock started
    // 0.02 s ago counts as 0.1. With no clock the elapsed time is 0.
    const double elapsed = started > 0 ? std::max(0.1, monotonic_seconds() - started) : 0.0;
    tab_->update_progress(done, total, text, elapsed);
}

// ---------------------------------------------------------------------------------
// Jobs.

// The start every video action shares: refused while a video job runs, then the access
// check; the retry action, the busy state, the progress bar and the job's table row.
bool VideoController::begin_job(const std::string& name_key, std::function<void()> retry) {
    // Checked ahead of access, so a second click during a job does not open the password prompt.
    // Both refusals leave retry_, job_key_ and busy_ untouched.
    if (busy_) {
        host_.set_status_text("video_job_running");
        return false;
    }
    if (!ensure_access()) return false;
    retry_ = std::move(retry);
    job_key_ = name_key;
    busy_ = true;
    sync_buttons();
    host_.show_progress();
    tab_->start_job(name_key);
    return true;
}

// The selection "all" gives the key "video_all". The retry holds its own copy of the word and
// passes through begin_job() again.
void VideoController::start_run(const std::string& selection) {
    // Named after its button ("video_" and the selection word), in words.
    if (!begin_job("video_" + selection, [this, selection] { start_run(selection); })) return;
    host_.show_tab(tab_);
    tab_->open_log();
    // Taken after begin_job(), so time spent at the password prompt is not counted into the run.
    started_at_ = monotonic_seconds();
    host_.set_status_text("video_start");
    Job job;
    job.failure_head = VIDEO_RUN_FAILED;
    job.kind = JobKind::video;
    job.video = true;
    job.gate = Job::Gate::own;
    // The timing is copied at the start, so a later set_run_timing() affects the next run and not
    // this one.
    job.work = [selection, timing = timing_](JobContext& context) -> WorkerPayload {
        // Started before the records are read and handed over by move below; the unique_ptr
        // releases it if the reading throws.
        std::unique_ptr<FFMpegVideoWriter> first_encoder = start_first_video_encoder(selection);
        std::vector<VideoRecord> records;
        {
            // The records are read while no refresh rewrites the database; the
            // rendering afterwards needs nothing of it.
            DataGate::Hold hold(context.gate, false);
            records = video_records_for_selection(selection, context.progress);
        }
        std::vector<std::string> outputs;
        for (const fs::path& p : create_selected_videos_for(records, selection, context.progress, context.log, timing,
                                                            nullptr, std::move(first_encoder)))
            outputs.push_back(p.string());
        return VideoDone{std::move(outputs)};
    };
    job_ = host_.jobs().start(std::move(job));
}

// Both checks share this path and differ in the work they pass in. name_key names the job's row
// and is the status text too. started_at_ is left alone, as a check has no run clock.
void VideoController::start_check(const char* name_key, std::function<void()> retry,
                                   std::function<WorkerPayload(const std::vector<VideoRecord>&, const ProgressCallback&)> work) {
    // Named after its button; the log belongs to video runs.
    if (!begin_job(name_key, std::move(retry))) return;
    host_.set_status_text(name_key);
    Job job;
    job.failure_key = "analysis_failed";
    job.kind = JobKind::video;
    job.video = true;
    job.gate = Job::Gate::own;
    job.work = [work = std::move(work)](JobContext& context) {
        std::vector<VideoRecord> records;
        {
            DataGate::Hold hold(context.gate, false);
            records = minimal_video_records(context.progress);
        }
        // Runs after the hold has ended, on records this job owns, so a long check does not keep
        // the gate.
        return work(records, context.progress);
    };
    job_ = host_.jobs().start(std::move(job));
}

void VideoController::create_keyframes() {
    start_check("video_keyframes", [this] { create_keyframes(); },
                      [](const std::vector<VideoRecord>& records, const ProgressCallback& progress) -> WorkerPayload {
                          return KeyframesDone{create_video_keyframes_for(records, progress).string()};
                      });
}

void VideoController::data_check() {
    start_check("video_data_check", [this] { data_check(); },
                      [](const std::vector<VideoRecord>& records, const ProgressCallback& progress) -> WorkerPayload {
                          // A missing report becomes an empty path, which handle(VideoCheckDone&)
                          // shows as the result without findings.
                          const std::optional<fs::path> report = create_video_data_check_report_for(records, progress);
                          return VideoCheckDone{report ? report->string() : std::string()};
                      });
}

void VideoController::open_gallery() {
    const fs::path page = video_dir() / "video_gallery.html";
    std::error_code ec;
    // With the error_code overload a file system error does not throw, and the page counts as
    // missing.
    if (!fs::exists(page, ec)) {
        host_.info_box(host_.t("video_missing"), "Video");
        return;
    }
    host_.open_url(QUrl::fromLocalFile(qs(page.string())));
}

// The job ends through Cancelled at its next check (the next frame, check point or
// block of scanned records), like every stopped job.
void VideoController::cancel() {
    // job_ still holds the last id after a job has ended; without this check a late call would
    // cancel a finished job and write to its row.
    if (!busy_) return;
    host_.jobs().cancel(job_);
    // busy_ stays true until the job's final message arrives, so no other video job can start
    // while this one winds down.
    tab_->update_job("video_cancel_requested");
    tab_->append_log(host_.t("video_cancel_requested"));
}

// busy_ falls before the buttons are synced, since they read it. A status other than
// video_status_done leaves the progress bar where it stopped.
void VideoController::finish_job(const std::string& output, const std::string& status_key) {
    busy_ = false;
    sync_buttons();
    host_.hide_progress();
    tab_->finish_job(status_key, output, status_key == "video_status_done");
}

void VideoController::handle(VideoLogLine& line) { tab_->append_log(line.line); }

void VideoController::handle(VideoDone& done) {
    std::string lines;
    for (const auto& p : done.outputs) lines += (lines.empty() ? "" : "\n") + p;
    finish_job(lines, "video_status_done");
    // Each output in its default viewer: the videos in the player, the page in the browser.
    for (const auto& p : done.outputs) host_.open_url(QUrl::fromLocalFile(qs(p)));
    const std::string text = host_.t("video_done", {{"count", std::to_string(done.outputs.size())}});
    host_.set_status_text("video_done", {{"count", std::to_string(done.outputs.size())}});
    host_.info_box(text + "\n" + lines, "Video");
}

void VideoController::handle(KeyframesDone& done) {
    finish_job(done.path, "video_status_done");
    const std::string text = host_.t("keyframes_done", {{"path", done.path}});
    host_.set_status_text("keyframes_done", {{"path", done.path}});
    host_.info_box(text);
    host_.open_url(QUrl::fromLocalFile(qs(done.path)));
}

void VideoController::handle(VideoCheckDone& done) {
    // An empty path is a result and not a failure: the message then fills the job's output cell in
    // place of a path, and no file is opened.
    const std::string text =
        done.path.empty() ? host_.t("video_data_check_clean") : host_.t("video_data_check_done", {{"path", done.path}});
    finish_job(done.path.empty() ? text : done.path, "video_status_done");
    if (done.path.empty())
        host_.set_status_text("video_data_check_clean");
    else
        host_.set_status_text("video_data_check_done", {{"path", done.path}});
    host_.info_box(text);
    if (!done.path.empty()) host_.open_url(QUrl::fromLocalFile(qs(done.path)));
}

void VideoController::handle(VideoFailed& failed) {
    if (failed.cancelled) {
        // The user's own stop is no failure: the job's row and the status line say so.
        finish_job("", "video_status_cancelled");
        tab_->append_log(host_.t("video_status_cancelled"));
        // The words are built inside the function, so they follow the language at the time it is
        // called. The key is captured by value because the next begin_job() overwrites job_key_.
        host_.set_status_words([this, key = job_key_] { return host_.t(key) + " - " + host_.t("video_status_cancelled"); });
        return;
    }
    // Must come before the dialog: with busy_ still set, begin_job() would refuse the retry.
    finish_job(failed.text, "video_status_error");
    host_.set_status(failed.text);
    host_.show_error_dialog(failed.text, retry_);
}

}  // namespace corvane
