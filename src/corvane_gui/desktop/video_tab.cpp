// The Video tab: the public gallery button, the access lock and the internal section
// (thirteen actions, progress with remaining time, the jobs table, cancel and the log).
// Video work runs as background jobs like every other action; one at a time.
#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTabWidget>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "corvane_core/settings.h"
#include "corvane_gui/desktop/app_shared.h"
#include "corvane_gui/desktop/corvane_app.h"
#include "corvane_gui/desktop/row_model.h"
#include "corvane_gui/desktop/tooltip.h"
#include "corvane_gui/desktop/window_util.h"
#include "corvane_gui/video/video_checks.h"
#include "corvane_gui/video/video_records.h"

namespace corvane::desktop {

namespace fs = std::filesystem;

namespace {

// The head of a failed video run's message; the same in both languages (the error text
// after it follows the language).
constexpr const char* VIDEO_RUN_FAILED = "Video-Erstellung fehlgeschlagen";
constexpr size_t VIDEO_JOBS_SHOWN = 40;

struct VideoAction {
    const char* key;
    const char* selection;  // a video run's selection word; null for the two checks
};

// Grid order: four per row, left to right, then down.
const VideoAction VIDEO_ACTIONS[] = {
    {"video_all", "all"},
    {"video_gallery", "gallery"},
    {"video_keyframes", nullptr},
    {"video_data_check", nullptr},
    {"video_station_numbering", "station_numbering"},
    {"video_station_numbering_log", "station_numbering_log"},
    {"video_station_year", "station_year"},
    {"video_station_code_numbering", "station_code_numbering"},
    {"video_station_code_numbering_log", "station_code_numbering_log"},
    {"video_station_code_year", "station_code_year"},
    {"video_discoverer_numbering", "discoverer_numbering"},
    {"video_discoverer_numbering_log", "discoverer_numbering_log"},
    {"video_discoverer_year", "discoverer_year"},
};

double monotonic_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A push button whose text wraps onto a second line, so four long action texts fit
// side by side in equally wide columns.
class WrappingButton : public QPushButton {
public:
    QSize sizeHint() const override {
        const QFontMetrics fm(font());
        return {std::min(fm.horizontalAdvance(text()) + 24, 280), 2 * fm.lineSpacing() + 14};
    }
    QSize minimumSizeHint() const override { return {120, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        option.text.clear();
        painter.drawControl(QStyle::CE_PushButtonBevel, option);
        const QRect area = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this).adjusted(4, 0, -4, 0);
        painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
        painter.drawText(area, Qt::AlignCenter | Qt::TextWordWrap, text());
    }
};

}  // namespace

QWidget* CorvaneApp::build_video_tab() {
    auto* page = new QWidget;
    page->setObjectName("video_tab");
    video_page_ = page;
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);

    auto* public_section = new QWidget;
    video_public_row_ = new QHBoxLayout(public_section);
    video_public_row_->setContentsMargins(10, 10, 10, 10);
    video_public_row_->setSpacing(8);
    video_public_button_ = new QPushButton;
    video_public_button_->setObjectName("video_public");
    video_public_row_->addWidget(video_public_button_);
    video_unlock_button_ = new QPushButton;
    video_unlock_button_->setObjectName("video_unlock");
    video_public_row_->addWidget(video_unlock_button_);
    video_public_row_->addStretch(1);
    grid->addWidget(public_section, 0, 0);
    connect(video_public_button_, &QPushButton::clicked, this, &CorvaneApp::open_video_browser);
    connect(video_unlock_button_, &QPushButton::clicked, this, [this] { ensure_video_tab_access(); });

    video_internal_ = new QWidget;
    video_internal_->setObjectName("video_internal");
    auto* internal = new QVBoxLayout(video_internal_);
    internal->setContentsMargins(10, 0, 10, 10);
    internal->setSpacing(8);

    video_actions_group_ = new QGroupBox;
    auto* actions = new QGridLayout(video_actions_group_);
    actions->setContentsMargins(4, 4, 4, 4);
    actions->setSpacing(8);
    for (size_t i = 0; i < std::size(VIDEO_ACTIONS); ++i) {
        const VideoAction& action = VIDEO_ACTIONS[i];
        auto* button = new WrappingButton;
        button->setObjectName(action.key);
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        actions->addWidget(button, static_cast<int>(i / 4), static_cast<int>(i % 4));
        const std::string key = action.key;
        const std::string selection = action.selection ? action.selection : "";
        connect(button, &QPushButton::clicked, this, [this, key, selection] {
            if (key == "video_keyframes")
                create_video_keyframes_action();
            else if (key == "video_data_check")
                video_data_check_action();
            else
                request_video_password(selection);
        });
        video_action_buttons_.push_back(button);
    }
    for (int c = 0; c < 4; ++c) actions->setColumnStretch(c, 1);
    internal->addWidget(video_actions_group_);

    video_log_group_ = new QGroupBox;
    auto* log = new QVBoxLayout(video_log_group_);
    log->setSpacing(6);
    video_progress_ = new QProgressBar;
    video_progress_->setObjectName("video_progress");
    video_progress_->setRange(0, 100);
    video_progress_->setValue(0);
    video_progress_->setTextVisible(false);
    log->addWidget(video_progress_);
    video_eta_label_ = new QLabel;
    video_eta_label_->setObjectName("video_eta");
    video_eta_label_->setTextFormat(Qt::PlainText);
    log->addWidget(video_eta_label_);

    auto* jobs_row = new QHBoxLayout;
    jobs_row->setSpacing(8);
    video_jobs_model_ = new RowModel({{"job", {}, 240, false}, {"status", {}, 150, false}, {"output", {}, 620, false}},
                                     this);
    video_jobs_view_ = make_table_view(video_jobs_model_, false, {}, language_);
    video_jobs_view_->setObjectName("video_jobs");
    // A list of the session's jobs in the order they ran: headings only, no sorting.
    video_jobs_view_->horizontalHeader()->setSectionsClickable(false);
    video_jobs_view_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    {
        const int row_height = video_jobs_view_->verticalHeader()->defaultSectionSize();
        const int header_height = video_jobs_view_->horizontalHeader()->sizeHint().height();
        video_jobs_view_->setFixedHeight(header_height + 4 * row_height + 2 * video_jobs_view_->frameWidth() + 2);
    }
    jobs_row->addWidget(video_jobs_view_, 1);
    video_cancel_button_ = new QPushButton;
    video_cancel_button_->setObjectName("video_cancel");
    jobs_row->addWidget(video_cancel_button_, 0, Qt::AlignTop);
    connect(video_cancel_button_, &QPushButton::clicked, this, &CorvaneApp::cancel_video_job);
    log->addLayout(jobs_row);

    video_log_ = new QPlainTextEdit;
    video_log_->setObjectName("video_log");
    video_log_->setReadOnly(true);
    video_log_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    video_log_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Twelve lines when the window is tall enough; never so tall that the tab is cut off.
    video_log_->setMinimumHeight(QFontMetrics(video_log_->font()).lineSpacing() * 5 + 8);
    log->addWidget(video_log_, 1);
    internal->addWidget(video_log_group_, 1);

    grid->addWidget(video_internal_, 1, 0);
    grid->setRowStretch(1, 1);
    return page;
}

void CorvaneApp::relabel_video_tab() {
    video_public_button_->setText(qs(t("video_public")));
    video_unlock_button_->setText(qs(t(video_password_configured() ? "video_unlock" : "video_not_configured")));
    tooltip_->attach(video_public_button_, [this] { return qs(t("video_public_hint")); });
    tooltip_->attach(video_unlock_button_, [this] {
        return qs(t(video_password_configured() ? "video_unlock_hint" : "video_not_configured_hint"));
    });
    video_actions_group_->setTitle(qs(t("video_actions_title")));
    video_log_group_->setTitle(qs(t("video_log_title")));
    video_jobs_model_->set_headings({qs(t("video_job")), qs(t("video_job_status")), qs(t("video_job_output"))});
    video_cancel_button_->setText(qs(t("video_cancel")));
    for (size_t i = 0; i < video_action_buttons_.size(); ++i) video_action_buttons_[i]->setText(qs(t(VIDEO_ACTIONS[i].key)));
    video_eta_label_->setText(qs(t("video_start")));
}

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
    if (!answered) {
        refresh_video_tab_access();
        return false;
    }
    const bool right = video_password_matches(answer);
    std::fill(answer.begin(), answer.end(), '\0');
    if (!right) {
        QMessageBox box(QMessageBox::Critical, "Video", qs(t("wrong_password")), QMessageBox::Ok, this);
        box.exec();
        refresh_video_tab_access();
        return false;
    }
    video_access_unlocked_ = true;
    store_video_access();
    refresh_video_tab_access();
    set_status(t("video_unlock_saved"));
    return true;
}

void CorvaneApp::refresh_video_tab_access() {
    if (!video_internal_) return;
    video_internal_->setVisible(video_access_unlocked_);
    video_unlock_button_->setVisible(!video_access_unlocked_);
    sync_video_button_state();
}

// ---------------------------------------------------------------------------------
// Actions and jobs.

void CorvaneApp::start_video_worker(
    const char* failure_key, std::function<WorkerMessage(const ProgressCallback&, const VideoLogCallback&)> work) {
    std::shared_ptr<Shared> shared = shared_;
    jobs_.emplace_back([shared, failure_key, progress = video_progress_callback(), work = std::move(work)] {
        auto language = [shared] { return std::string(shared->english ? "en" : "de"); };
        auto failure = [&] { return failure_key ? desktop::t(language(), failure_key) : std::string(VIDEO_RUN_FAILED); };
        VideoLogCallback log = [shared](const std::string& line) { shared->queue.put({"video_log", line}); };
        try {
            shared->queue.put(work(progress, log));
        } catch (const Cancelled&) {
            // The window is closing; the text is for the record only.
            shared->queue.put({"video_error", failure() + ": " + desktop::t(language(), "video_cancelled")});
        } catch (const std::exception& e) {
            shared->queue.put({"video_error", failure() + ": " + e.what()});
        } catch (...) {
            shared->queue.put({"video_error", failure() + ": ?"});
        }
    });
}

ProgressCallback CorvaneApp::video_progress_callback() const {
    std::shared_ptr<Shared> shared = shared_;
    // A cancel takes effect at the worker's next report: the next frame, check point or
    // block of scanned records.
    return [shared](const std::string& stage, long long done, long long total, const std::string& message) {
        if (shared->video_cancel_requested) throw Error(desktop::t(shared->english ? "en" : "de", "video_cancelled"));
        shared->queue.put({"progress", ProgressPayload{stage, done, total, message}});
    };
}

bool CorvaneApp::begin_video_job(std::function<void()> retry) {
    if (video_busy_) {
        set_status(t("video_job_running"));
        return false;
    }
    if (!ensure_video_tab_access()) return false;
    video_retry_action_ = std::move(retry);
    set_video_busy(true);
    show_progress();
    return true;
}

void CorvaneApp::request_video_password(const std::string& selection) {
    if (!begin_video_job([this, selection] { request_video_password(selection); })) return;
    open_video_log();
    video_started_at_ = monotonic_seconds();
    set_status(t("video_start"));
    start_video_job(selection);
    std::shared_ptr<Shared> shared = shared_;
    const VideoRunTiming timing = video_run_timing_;
    start_video_worker(nullptr, [shared, selection, timing](const ProgressCallback& progress,
                                                            const VideoLogCallback& log) {
        std::vector<VideoRecord> records;
        {
            // The records are read while no refresh rewrites the database; the
            // rendering afterwards needs nothing of it.
            DataGate::Hold hold(shared->gate, false);
            records = video_records_for_selection(selection, progress);
        }
        std::vector<std::string> outputs;
        for (const fs::path& p : create_selected_videos_for(records, selection, progress, log, timing))
            outputs.push_back(p.string());
        return WorkerMessage{"video_done", std::move(outputs)};
    });
}

void CorvaneApp::start_video_check(const char* name_key, std::function<void()> retry,
                                   std::function<WorkerMessage(const std::vector<VideoRecord>&, const ProgressCallback&)> work) {
    if (!begin_video_job(std::move(retry))) return;
    // Named after its button; the log and the remaining time belong to video runs.
    const std::string name = t(name_key);
    set_status(name);
    start_video_job(name);
    std::shared_ptr<Shared> shared = shared_;
    start_video_worker("analysis_failed", [shared, work = std::move(work)](const ProgressCallback& progress,
                                                                           const VideoLogCallback&) {
        std::vector<VideoRecord> records;
        {
            DataGate::Hold hold(shared->gate, false);
            records = minimal_video_records(progress);
        }
        return work(records, progress);
    });
}

void CorvaneApp::create_video_keyframes_action() {
    start_video_check("video_keyframes", [this] { create_video_keyframes_action(); },
                      [](const std::vector<VideoRecord>& records, const ProgressCallback& progress) {
                          return WorkerMessage{"keyframes_done", create_video_keyframes_for(records, progress).string()};
                      });
}

void CorvaneApp::video_data_check_action() {
    start_video_check("video_data_check", [this] { video_data_check_action(); },
                      [](const std::vector<VideoRecord>& records, const ProgressCallback& progress) {
                          const std::optional<fs::path> report = create_video_data_check_report_for(records, progress);
                          return WorkerMessage{"video_check_done", report ? report->string() : std::string()};
                      });
}

void CorvaneApp::open_video_browser() {
    const fs::path page = video_dir() / "video_gallery.html";
    std::error_code ec;
    if (!fs::exists(page, ec)) {
        info_box(t("video_missing"), "Video");
        return;
    }
    if (url_opener_) url_opener_(QUrl::fromLocalFile(qs(page.string())));
}

void CorvaneApp::open_video_log() {
    notebook_->setCurrentWidget(video_page_);
    video_log_->clear();
    video_progress_->setRange(0, 100);
    video_progress_->setValue(0);
    video_eta_label_->setText(qs(t("video_start")));
}

void CorvaneApp::append_video_log(const std::string& text) {
    video_log_->appendPlainText(qs(text));
    video_log_->verticalScrollBar()->setValue(video_log_->verticalScrollBar()->maximum());
}

void CorvaneApp::start_video_job(const std::string& name) {
    ++video_job_seq_;
    current_video_job_id_ = "video_job_" + std::to_string(video_job_seq_);
    shared_->video_cancel_requested = false;
    video_jobs_.push_back({current_video_job_id_, name, t("video_status_running"), ""});
    refresh_video_jobs();
}

void CorvaneApp::update_video_job(const std::string& status, const std::string& output) {
    for (auto& job : video_jobs_) {
        if (job.id != current_video_job_id_) continue;
        job.status = status;
        if (!output.empty()) job.output = output;
    }
    refresh_video_jobs();
}

void CorvaneApp::refresh_video_jobs() {
    std::vector<TableRow> rows;
    const size_t first = video_jobs_.size() > VIDEO_JOBS_SHOWN ? video_jobs_.size() - VIDEO_JOBS_SHOWN : 0;
    for (size_t i = first; i < video_jobs_.size(); ++i) {
        const VideoJobEntry& job = video_jobs_[i];
        TableRow row;
        row.cells = {qs(job.job), qs(job.status), qs(job.output)};
        row.tag = static_cast<long long>(i);
        rows.push_back(std::move(row));
    }
    video_jobs_model_->set_rows(std::move(rows));
    if (video_jobs_model_->rowCount() > 0) video_jobs_view_->scrollToBottom();
}

void CorvaneApp::cancel_video_job() {
    if (!video_busy_) return;
    shared_->video_cancel_requested = true;
    update_video_job(t("video_cancel_requested"));
    append_video_log(t("video_cancel_requested"));
}

void CorvaneApp::update_video_progress(long long done, long long total, const std::string& message) {
    if (total <= 0) return;
    const double fraction = std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0);
    video_progress_->setRange(0, 10000);
    video_progress_->setValue(static_cast<int>(fraction * 10000));
    const double elapsed = video_started_at_ > 0 ? std::max(0.1, monotonic_seconds() - video_started_at_) : 0.0;
    std::string text = message + " (" + std::to_string(done) + "/" + std::to_string(total) + ") - ";
    if (done > 0)
        text += t("video_eta", {{"eta", format_eta(elapsed / static_cast<double>(done) * static_cast<double>(total - done))}});
    else
        text += t("video_start");
    video_eta_label_->setText(qs(text));
}

void CorvaneApp::set_video_busy(bool busy) {
    video_busy_ = busy;
    sync_video_button_state();
}

void CorvaneApp::sync_video_button_state() {
    if (!video_cancel_button_) return;
    const bool actions_enabled = !video_busy_ && !global_buttons_disabled_;
    for (QPushButton* button : video_action_buttons_) button->setEnabled(actions_enabled);
    video_cancel_button_->setEnabled(video_busy_);
    video_unlock_button_->setEnabled(video_password_configured() && !global_buttons_disabled_);
}

void CorvaneApp::finish_video_job(const std::string& output, const std::string& status_text) {
    set_video_busy(false);
    hide_progress();
    update_video_job(status_text, output);
}

void CorvaneApp::handle_video_message(WorkerMessage& message) {
    const std::string& kind = message.kind;
    if (kind == "video_log") {
        append_video_log(std::any_cast<const std::string&>(message.payload));
    } else if (kind == "video_done") {
        const auto& outputs = std::any_cast<const std::vector<std::string>&>(message.payload);
        std::string lines;
        for (const auto& p : outputs) lines += (lines.empty() ? "" : "\n") + p;
        finish_video_job(lines, t("video_status_done"));
        // Each output in its default viewer: the videos in the player, the page in the browser.
        for (const auto& p : outputs)
            if (url_opener_) url_opener_(QUrl::fromLocalFile(qs(p)));
        const std::string done = t("video_done", {{"count", std::to_string(outputs.size())}});
        set_status(done);
        info_box(done + "\n" + lines, "Video");
    } else if (kind == "keyframes_done") {
        const std::string path = std::any_cast<const std::string&>(message.payload);
        finish_video_job(path, t("video_status_done"));
        const std::string text = t("keyframes_done", {{"path", path}});
        set_status(text);
        info_box(text);
        if (url_opener_) url_opener_(QUrl::fromLocalFile(qs(path)));
    } else if (kind == "video_check_done") {
        const std::string path = std::any_cast<const std::string&>(message.payload);
        if (path.empty()) {
            const std::string clean = t("video_data_check_clean");
            finish_video_job(clean, t("video_status_done"));
            set_status(clean);
            info_box(clean);
        } else {
            finish_video_job(path, t("video_status_done"));
            const std::string text = t("video_data_check_done", {{"path", path}});
            set_status(text);
            info_box(text);
            if (url_opener_) url_opener_(QUrl::fromLocalFile(qs(path)));
        }
    } else if (kind == "video_error") {
        const std::string text = std::any_cast<const std::string&>(message.payload);
        finish_video_job(text, t("video_status_error"));
        set_status(text);
        show_error_dialog(text, video_retry_action_);
    }
}

}  // namespace corvane::desktop
