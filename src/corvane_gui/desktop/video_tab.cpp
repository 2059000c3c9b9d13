/*
 * Builds the Video tab and keeps the list of the session's jobs. Clicks leave as signals; the
 * owner answers by switching the lock and the buttons and by reporting on the job. start_job()
 * adds an entry, update_job() and finish_job() change the one named by current_job_id_, and each
 * of them has refresh_jobs() rebuild the table from jobs_. Entries hold text keys next to the
 * finished texts, so set_language() can translate past jobs too. The constructor sets no button
 * texts, so set_language() has to follow it.
 */
#include "corvane_gui/desktop/video_tab.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

#include "corvane_core/settings.h"
#include "corvane_gui/desktop/app_settings.h"
#include "corvane_gui/desktop/row_model.h"
#include "corvane_gui/desktop/texts.h"
#include "corvane_gui/desktop/tooltip.h"
#include "corvane_gui/desktop/window_util.h"

namespace corvane {

namespace {

constexpr size_t VIDEO_JOBS_SHOWN = 40;

// The key is at once the button's object name, its text key and the first argument of
// action_clicked. For a run it must be "video_" plus the selection word, the name the controller
// builds again for the job.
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
    {"video_station_map_year", "station_map_year"},
};

// A push button whose text wraps onto a second line, so four long action texts fit
// side by side in equally wide columns.
class WrappingButton : public QPushButton {
public:
    // Asks for two text lines whatever the text's length and for at most 280 pixels of width. A
    // text 200 wide gives 224; with a line spacing of 16 the height is 2 * 16 + 14 = 46. The
    // mnemonic marker is stripped first, as it takes no room when drawn.
    QSize sizeHint() const override {
        const QFontMetrics fm(font());
        return {std::min(fm.horizontalAdvance(without_mnemonic(text())) + 24, 280), 2 * fm.lineSpacing() + 14};
    }
    // Keeps the full two-line height, so a narrow layout can shrink the button in width without
    // cutting off the second line.
    QSize minimumSizeHint() const override { return {120, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        option.text.clear();
        painter.drawControl(QStyle::CE_PushButtonBevel, option);
        const QRect area = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this).adjusted(4, 0, -4, 0);
        // Text painted by hand does not take on the disabled look by itself, so the colour group
        // is picked here.
        painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
        // The Alt+letter marker is underlined, not drawn as "&".
        painter.drawText(area, Qt::AlignCenter | Qt::TextWordWrap | Qt::TextShowMnemonic, text());
    }
};

}  // namespace

VideoTab::VideoTab(Tooltip* tooltip, QWidget* parent) : QWidget(parent), tooltip_(tooltip) {
    setObjectName("video_tab");
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);

    auto* public_section = new QWidget;
    auto* public_row = new QHBoxLayout(public_section);
    public_row->setContentsMargins(10, 10, 10, 10);
    public_row->setSpacing(8);
    public_button_ = new QPushButton;
    public_button_->setObjectName("video_public");
    public_row->addWidget(public_button_);
    unlock_button_ = new QPushButton;
    unlock_button_->setObjectName("video_unlock");
    public_row->addWidget(unlock_button_);
    public_row->addStretch(1);
    grid->addWidget(public_section, 0, 0);
    connect(public_button_, &QPushButton::clicked, this, &VideoTab::public_clicked);
    connect(unlock_button_, &QPushButton::clicked, this, &VideoTab::unlock_clicked);

    build_internal_section();
    grid->addWidget(internal_, 1, 0);
    grid->setRowStretch(1, 1);
}

void VideoTab::build_internal_section() {
    internal_ = new QWidget;
    internal_->setObjectName("video_internal");
    auto* internal = new QVBoxLayout(internal_);
    internal->setContentsMargins(10, 0, 10, 10);
    internal->setSpacing(8);

    actions_group_ = new QGroupBox;
    auto* actions = new QGridLayout(actions_group_);
    actions->setContentsMargins(4, 4, 4, 4);
    actions->setSpacing(8);
    for (size_t i = 0; i < std::size(VIDEO_ACTIONS); ++i) {
        const VideoAction& action = VIDEO_ACTIONS[i];
        auto* button = new WrappingButton;
        button->setObjectName(action.key);
        // The width hint is ignored, so the equal column stretches below decide the width and a
        // long text does not widen its column.
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        // Index 5 lands in row 1, column 1; the 14 actions fill three rows and two places of a
        // fourth.
        actions->addWidget(button, static_cast<int>(i / 4), static_cast<int>(i % 4));
        const QString key = action.key, selection = action.selection ? action.selection : "";
        connect(button, &QPushButton::clicked, this, [this, key, selection] { Q_EMIT action_clicked(key, selection); });
        // The order must stay that of VIDEO_ACTIONS: set_language() pairs buttons and entries by
        // index.
        action_buttons_.push_back(button);
    }
    for (int c = 0; c < 4; ++c) actions->setColumnStretch(c, 1);
    internal->addWidget(actions_group_);

    log_group_ = new QGroupBox;
    auto* log = new QVBoxLayout(log_group_);
    log->setSpacing(6);
    progress_ = new QProgressBar;
    progress_->setObjectName("video_progress");
    progress_->setRange(0, 100);
    progress_->setValue(0);
    progress_->setTextVisible(false);
    log->addWidget(progress_);
    eta_label_ = new QLabel;
    eta_label_->setObjectName("video_eta");
    eta_label_->setTextFormat(Qt::PlainText);
    log->addWidget(eta_label_);

    auto* jobs_row = new QHBoxLayout;
    jobs_row->setSpacing(8);
    // The column order job, status, output is repeated by the headings in set_language() and the
    // cells in refresh_jobs(); a change has to be made in all three.
    jobs_model_ = new RowModel({{"job", {}, 240, false}, {"status", {}, 150, false}, {"output", {}, 620, false}}, this);
    jobs_view_ = make_table_view(jobs_model_, false, {});
    jobs_view_->setObjectName("video_jobs");
    // A list of the session's jobs in the order they ran: headings only, no sorting.
    jobs_view_->horizontalHeader()->setSectionsClickable(false);
    jobs_view_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    const int row_height = jobs_view_->verticalHeader()->defaultSectionSize();
    const int header_height = jobs_view_->horizontalHeader()->sizeHint().height();
    // Room for the header and four rows; earlier jobs are reached by scrolling. With a header of
    // 24, rows of 20 and a frame of 1 this gives 24 + 80 + 2 + 2 = 108.
    jobs_view_->setFixedHeight(header_height + 4 * row_height + 2 * jobs_view_->frameWidth() + 2);
    jobs_row->addWidget(jobs_view_, 1);
    cancel_button_ = new QPushButton;
    cancel_button_->setObjectName("video_cancel");
    jobs_row->addWidget(cancel_button_, 0, Qt::AlignTop);
    connect(cancel_button_, &QPushButton::clicked, this, &VideoTab::cancel_clicked);
    log->addLayout(jobs_row);

    log_ = new QPlainTextEdit;
    log_->setObjectName("video_log");
    log_->setReadOnly(true);
    log_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    log_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Twelve lines when the window is tall enough; never so tall that the tab is cut off.
    log_->setMinimumHeight(QFontMetrics(log_->font()).lineSpacing() * 5 + 8);
    log->addWidget(log_, 1);
    internal->addWidget(log_group_, 1);
}

void VideoTab::set_language(const std::string& language) {
    language_ = language;
    auto tr = [this](const char* key) { return qs(t(language_, key)); };
    public_button_->setText(tr("video_public"));
    unlock_button_->setText(tr(video_password_configured() ? "video_unlock" : "video_not_configured"));
    // Tooltips are given as functions, so language_ and the password state are read when the text
    // is asked for.
    tooltip_->attach(public_button_, [this] { return qs(t(language_, "video_public_hint")); });
    tooltip_->attach(unlock_button_, [this] {
        return qs(t(language_, video_password_configured() ? "video_unlock_hint" : "video_not_configured_hint"));
    });
    actions_group_->setTitle(tr("video_actions_title"));
    log_group_->setTitle(tr("video_log_title"));
    jobs_model_->set_headings({tr("video_job"), tr("video_job_status"), tr("video_job_output")});
    cancel_button_->setText(tr("video_cancel"));
    for (size_t i = 0; i < action_buttons_.size(); ++i) action_buttons_[i]->setText(tr(VIDEO_ACTIONS[i].key));
    for (JobEntry& job : jobs_) {
        job.job = t(language_, job.job_key);
        job.status = t(language_, job.status_key);
    }
    refresh_jobs();
    // Nothing running: the label keeps the last job's end (the next progress message
    // brings a running job's text in the new language).
    if (!running_ && !jobs_.empty()) eta_label_->setText(qs(jobs_.back().job + " - " + jobs_.back().status));
}

void VideoTab::set_unlocked(bool unlocked) {
    internal_->setVisible(unlocked);
    unlock_button_->setVisible(!unlocked);
}

void VideoTab::sync_buttons(bool video_busy, bool global_busy) {
    // An action needs both states idle; cancel depends on the video job alone, so it stays usable
    // while the actions are disabled.
    for (QPushButton* button : action_buttons_) button->setEnabled(!video_busy && !global_busy);
    cancel_button_->setEnabled(video_busy);
    unlock_button_->setEnabled(video_password_configured() && !global_busy);
}

void VideoTab::start_job(const std::string& name_key) {
    ++job_seq_;
    current_job_id_ = "video_job_" + std::to_string(job_seq_);
    jobs_.push_back({current_job_id_, t(language_, name_key), t(language_, "video_status_running"), "", name_key,
                     "video_status_running"});
    refresh_jobs();
    running_ = true;
    progress_->setRange(0, 100);
    progress_->setValue(0);
    eta_label_->setText(qs(jobs_.back().job + " ..."));
}

// Changes the current job's entry; before the first job none matches and the table is rebuilt
// unchanged. An empty output keeps the cell's earlier text.
void VideoTab::update_job(const std::string& status_key, const std::string& output) {
    for (auto& job : jobs_) {
        if (job.id != current_job_id_) continue;
        job.status_key = status_key;
        job.status = t(language_, status_key);
        if (!output.empty()) job.output = output;
    }
    refresh_jobs();
}

void VideoTab::finish_job(const std::string& status_key, const std::string& output, bool completed) {
    update_job(status_key, output);
    running_ = false;
    if (completed) {
        // update_progress() leaves the range at 0 to 10000, where a value of 100 would show as one
        // percent.
        progress_->setRange(0, 100);
        progress_->setValue(100);
    }
    for (const auto& job : jobs_)
        if (job.id == current_job_id_) eta_label_->setText(qs(job.job + " - " + job.status));
}

// finish_job() does not clear current_job_id_, so after a job's end this still gives its name; it
// is empty before the first job.
std::string VideoTab::running_job_name() const {
    for (const auto& job : jobs_)
        if (job.id == current_job_id_) return job.job;
    return {};
}

std::string VideoTab::with_job_name(const std::string& words) const {
    const std::string job = running_job_name();
    if (job.empty()) return words;
    return words.empty() ? job : job + ": " + words;
}

void VideoTab::refresh_jobs() {
    std::vector<TableRow> rows;
    // With 45 jobs, first is 5 and entries 5 to 44 are shown, the top row tagged 5. The size is
    // compared before subtracting because size_t would wrap around below zero.
    const size_t first = jobs_.size() > VIDEO_JOBS_SHOWN ? jobs_.size() - VIDEO_JOBS_SHOWN : 0;
    for (size_t i = first; i < jobs_.size(); ++i) {
        TableRow row;
        row.cells = {qs(jobs_[i].job), qs(jobs_[i].status), qs(jobs_[i].output)};
        row.tag = static_cast<long long>(i);
        rows.push_back(std::move(row));
    }
    jobs_model_->set_rows(std::move(rows));
    if (jobs_model_->rowCount() > 0) jobs_view_->scrollToBottom();
}

void VideoTab::open_log() { log_->clear(); }

void VideoTab::append_log(const std::string& text) {
    log_->appendPlainText(qs(text));
    log_->verticalScrollBar()->setValue(log_->verticalScrollBar()->maximum());
}

void VideoTab::update_progress(long long done, long long total, const std::string& text, double elapsed) {
    // No total means nothing to measure: the label changes, the bar stays as it is, and the
    // division below is avoided.
    if (total <= 0) {
        eta_label_->setText(qs(text));
        return;
    }
    const double fraction = std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0);
    // The finer range lets a long run move the bar early: 1 of 800 gives 12, where 0 to 100 would
    // still give 0.
    progress_->setRange(0, 10000);
    progress_->setValue(static_cast<int>(fraction * 10000));
    std::string label = text + " (" + std::to_string(done) + "/" + std::to_string(total) + ")";
    // The average time per unit so far times the units left: 60 of 240 done in 30 s gives 0.5 *
    // 180 = 90 s. At 0 there is no average yet, so no estimate is shown.
    if (done > 0)
        label += " - " + t(language_, "video_eta",
                           {{"eta", format_eta(elapsed / static_cast<double>(done) * static_cast<double>(total - done))}});
    eta_label_->setText(qs(label));
}

}  // namespace corvane
