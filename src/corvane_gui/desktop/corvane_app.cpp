#include "corvane_gui/desktop/corvane_app.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <chrono>
#include <filesystem>
#include <thread>

#include "corvane_core/stations.h"
#include "corvane_core/statistics.h"
#include "corvane_core/search_db.h"
#include "corvane_core/text.h"
#include "corvane_gui/curation/names.h"
#include "corvane_gui/curation/overrides.h"
#include "corvane_gui/desktop/app_shared.h"
#include "corvane_gui/desktop/charts.h"
#include "corvane_gui/desktop/evaluation_model.h"
#include "corvane_gui/desktop/icons.h"
#include "corvane_gui/desktop/results_model.h"
#include "corvane_gui/desktop/tooltip.h"
#include "corvane_gui/desktop/row_model.h"
#include "corvane_gui/desktop/window_util.h"

namespace corvane::desktop {

namespace fs = std::filesystem;

namespace {

double monotonic_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct SmallChartDef {
    const char* key;
    const char* title_key;
    const char* type;
};
const SmallChartDef SMALL_CHARTS[] = {
    {"hit_type", "chart_hit_type", "pie"},
    {"named", "chart_named", "pie"},
    {"station", "chart_station", "pie"},
    {"year", "chart_year", "hist"},
};

struct GlobalChartDef {
    std::string_view statistic;
    const char* title_key;
};
const GlobalChartDef GLOBAL_CHART_ROWS[] = {
    {STAT_NAMED, "chart_named"},       {STAT_YEAR, "chart_year"},           {STAT_STATION_NAME, "chart_station"},
    {STAT_STATION_CODE, "chart_station_code"}, {STAT_DISCOVERER, "col_discoverer"},
};

}  // namespace

CorvaneApp::CorvaneApp(QWidget* parent) : QMainWindow(parent), shared_(std::make_shared<Shared>()) {
    // 1-2: language, settings, title, sizes, font.
    app_settings_ = load_app_settings();
    setWindowTitle(qs(t("title")));
    resize(1320, 820);
    setMinimumSize(1040, 680);
    QFont::insertSubstitutions("Segoe UI", {"Liberation Sans", "DejaVu Sans"});
    QApplication::setFont(ui_font(9));
    if (!QStyleFactory::keys().contains("windowsvista")) QApplication::setStyle(QStyleFactory::create("Fusion"));
    url_opener_ = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    folder_opener_ = [this](const fs::path& path, bool select) {
        if (select && select_in_file_manager(path)) return;
        if (url_opener_) url_opener_(QUrl::fromLocalFile(qs((select ? path.parent_path() : path).string())));
    };

    tooltip_ = new Tooltip(this);
    term_save_timer_ = new QTimer(this);
    term_save_timer_->setSingleShot(true);
    term_save_timer_->setInterval(250);
    connect(term_save_timer_, &QTimer::timeout, this, &CorvaneApp::remember_search_term_now);

    // 6: the override files the curation windows and passes rely on.
    try {
        ensure_user_lists();
    } catch (const std::exception&) {
        // The curation passes report it themselves when they need the files.
    }

    // 7: icon, menu, layout, texts, last tab.
    apply_window_icon(this);
    build_menu();
    build_layout();

    // 3, 5: the term and its watcher.
    std::string stored = app_settings_.value("last_term", json()).is_string() ? app_settings_["last_term"].get<std::string>() : "";
    term_entry_->setText(qs(stored.empty() ? DEFAULT_TERM : stored));
    set_status(t("ready"));
    connect(term_entry_, &QLineEdit::textChanged, this, &CorvaneApp::remember_search_term_soon);

    populate_analysis_rows({}, false);
    populate_quality_rows({}, false);
    refresh_override_log_tab();
    apply_language();
    video_access_unlocked_ = is_video_access_stored();
    refresh_video_tab_access();
    restore_startup_tab();
    connect(notebook_, &QTabWidget::currentChanged, this, &CorvaneApp::on_notebook_tab_changed);

    // 9: the refresh 150 ms from now; the queue poll every 100 ms.
    startup_timer_ = new QTimer(this);
    startup_timer_->setSingleShot(true);
    connect(startup_timer_, &QTimer::timeout, this, [this] { start_update_check(false); });
    startup_timer_->start(150);
    poll_timer_ = new QTimer(this);
    poll_timer_->setSingleShot(true);
    connect(poll_timer_, &QTimer::timeout, this, &CorvaneApp::process_worker_queue);
    poll_timer_->start(100);
}

CorvaneApp::~CorvaneApp() {
    tooltip_->hide();
    if (name_picker_) delete name_picker_.data();
    for (auto& job : jobs_) job.request_stop();
    // The jobs' destructors wait for them; stop_jobs() has given them their chance.
}

std::string CorvaneApp::t(std::string_view key, const TextValues& values) const {
    return desktop::t(language_, key, values);
}

// ---------------------------------------------------------------------------------
// Menus and layout.

void CorvaneApp::build_menu() {
    QMenuBar* bar = menuBar();
    bar->clear();
    auto add = [this](QMenu* menu, const char* key, std::function<void()> action) {
        QAction* a = menu->addAction(qs(t(key)));
        connect(a, &QAction::triggered, this, [action] { action(); });
    };

    QMenu* file = bar->addMenu(qs(t("file")));
    add(file, "open_html", [this] { open_html_report(); });
    file->addSeparator();
    add(file, "exit", [this] {
        // Exit leaves without saving (a term typed within the last 250 ms is lost).
        exiting_ = true;
        term_save_timer_->stop();
        Q_EMIT closed();
    });

    QMenu* action = bar->addMenu(qs(t("action")));
    add(action, "search_minor", [this] { run_search("minor_name"); });
    action->addSeparator();
    add(action, "global_stats_window", [this] { open_global_stats_window(); });
    action->addSeparator();
    add(action, "edit_variant_overrides", [this] { open_override_editor("variants"); });
    add(action, "edit_station_code_overrides", [this] { open_override_editor("station_codes"); });
    add(action, "station_variants", [this] { open_station_variants(); });
    add(action, "discoverer_codes", [this] { open_discoverer_code_candidates(); });
    add(action, "parser_quality", [this] { open_parser_quality(); });
    add(action, "clean_export", [this] { export_cleaned_data_action(); });
    add(action, "inspect_selected", [this] { show_selected_hit_inspector(); });
    add(action, "open_current_charts", [this] { open_current_chart_windows(); });
    add(action, "data_status", [this] { show_data_status(); });
    add(action, "stats_cache_rebuild", [this] { rebuild_statistics_cache_action(); });
    add(action, "variant_undo", [this] { undo_last_variant_mapping_action(); });
    add(action, "backup_restore", [this] { open_backup_restore_window(); });
    add(action, "export_problem_stations", [this] { export_problem_stations_action(); });
    add(action, "station_code_report", [this] { export_station_code_report_action(); });

    QMenu* language = bar->addMenu(qs(t("language")));
    add(language, "german", [this] { set_language("de"); });
    add(language, "english", [this] { set_language("en"); });

    QMenu* help = bar->addMenu(qs(t("help")));
    add(help, "help", [this] { show_help(); });
    add(help, "about", [this] { show_about(); });
}

void CorvaneApp::build_layout() {
    auto* central = new QWidget;
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(8, 8, 8, 8);
    outer->setSpacing(8);

    search_group_ = new QGroupBox;
    auto* row = new QHBoxLayout(search_group_);
    row->setSpacing(4);
    QPixmap logo = icon_pixmap(64);
    if (!logo.isNull()) {
        auto* label = new QLabel;
        label->setPixmap(logo.scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        label->setContentsMargins(8, 5, 8, 5);
        row->addWidget(label);
    }
    name_label_ = new QLabel;
    row->addWidget(name_label_);
    term_entry_ = new QLineEdit;
    term_entry_->setFixedWidth(QFontMetrics(term_entry_->font()).averageCharWidth() * 28 + 12);
    row->addWidget(term_entry_);
    connect(term_entry_, &QLineEdit::returnPressed, this, [this] { run_search("discoverer"); });
    choose_button_ = new QPushButton;
    search_button_ = new QPushButton;
    refresh_button_ = new QPushButton;
    open_button_ = new QPushButton;
    for (QPushButton* b : {choose_button_, search_button_, refresh_button_, open_button_}) row->addWidget(b);
    connect(choose_button_, &QPushButton::clicked, this, &CorvaneApp::open_name_picker);
    connect(search_button_, &QPushButton::clicked, this, [this] { run_search("discoverer"); });
    connect(refresh_button_, &QPushButton::clicked, this, [this] { start_update_check(true); });
    connect(open_button_, &QPushButton::clicked, this, &CorvaneApp::open_html_report);
    row->addStretch(1);
    progress_ = new QProgressBar;
    progress_->setFixedWidth(250);
    progress_->setTextVisible(false);
    progress_->setVisible(false);
    row->addWidget(progress_);
    row->addSpacing(8);
    background_label_ = new QLabel;
    background_label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(background_label_);
    outer->addWidget(search_group_);

    notebook_ = new QTabWidget;
    notebook_->addTab(build_hits_tab(), QString());
    notebook_->addTab(build_analysis_tab(), QString());
    notebook_->addTab(build_quality_tab(), QString());
    notebook_->addTab(build_override_log_tab(), QString());
    notebook_->addTab(build_video_tab(), QString());
    outer->addWidget(notebook_, 1);

    setCentralWidget(central);
    status_label_ = new QLabel;
    status_label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    status_label_->setTextFormat(Qt::PlainText);
    statusBar()->addWidget(status_label_, 1);
    statusBar()->setSizeGripEnabled(true);
}

QWidget* CorvaneApp::build_hits_tab() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 4, 0, 0);
    results_group_ = new QGroupBox;
    auto* inner = new QVBoxLayout(results_group_);
    results_model_ = new ResultsModel(this);
    results_view_ = new QTableView;
    results_view_->setModel(results_model_);
    results_view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    results_view_->setSelectionMode(QAbstractItemView::SingleSelection);
    results_view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    results_view_->setSortingEnabled(false);
    results_view_->setWordWrap(false);
    results_view_->setShowGrid(false);
    results_view_->setAlternatingRowColors(false);
    results_view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    results_view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    results_view_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    QHeaderView* vertical = results_view_->verticalHeader();
    vertical->setVisible(false);
    vertical->setSectionResizeMode(QHeaderView::Fixed);
    vertical->setDefaultSectionSize(QFontMetrics(results_view_->font()).height() + 6);
    QHeaderView* header = results_view_->horizontalHeader();
    header->setSectionsClickable(true);
    header->setHighlightSections(false);
    header->setSortIndicatorShown(false);
    header->setStretchLastSection(false);
    header->setMouseTracking(true);
    header->viewport()->setMouseTracking(true);
    for (size_t i = 0; i < COL_DEFS.size(); ++i) {
        header->setSectionResizeMode(static_cast<int>(i), QHeaderView::Interactive);
        header->resizeSection(static_cast<int>(i), COL_DEFS[i].width);
    }
    connect(header, &QHeaderView::sectionClicked, this, &CorvaneApp::sort_by_column);
    results_view_->setMouseTracking(true);
    results_view_->viewport()->setMouseTracking(true);
    results_view_->viewport()->installEventFilter(this);
    header->viewport()->installEventFilter(this);
    results_view_->installEventFilter(this);
    connect(results_view_, &QTableView::doubleClicked, this,
            [this](const QModelIndex& index) { open_selected_url(index.column()); });
    connect(results_view_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { on_tree_select(); });
    inner->addWidget(results_view_);
    layout->addWidget(results_group_);
    return page;
}

QWidget* CorvaneApp::build_analysis_tab() {
    auto* splitter = new QSplitter(Qt::Vertical);
    stats_group_ = new QGroupBox;
    auto* grid = new QGridLayout(stats_group_);
    grid->setSpacing(0);
    for (int i = 0; i < 4; ++i) {
        auto* canvas = new ChartCanvas(true);
        canvas->setContentsMargins(0, 0, 0, 0);
        auto* cell = new QWidget;
        auto* cell_layout = new QVBoxLayout(cell);
        cell_layout->setContentsMargins(5, 5, 5, 5);
        cell_layout->addWidget(canvas);
        grid->addWidget(cell, i / 2, i % 2);
        connect(canvas, &ChartCanvas::clicked, this, [this, i] { open_chart_from_canvas(i); });
        canvases_[i] = canvas;
    }
    grid->setRowStretch(0, 1);
    grid->setRowStretch(1, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    analysis_group_ = new QGroupBox;
    auto* inner = new QVBoxLayout(analysis_group_);
    inner->setContentsMargins(8, 8, 8, 8);
    auto* buttons = new QHBoxLayout;
    const char* keys[] = {"artifact_open", "artifact_open_folder", "artifact_regenerate", "artifact_copy_path"};
    for (int i = 0; i < 4; ++i) {
        auto* button = new QPushButton;
        button->setObjectName(keys[i]);
        artifact_buttons_[i] = button;
        if (i == 1 || i == 3) buttons->addSpacing(6);
        else if (i == 2) buttons->addSpacing(12);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    inner->addLayout(buttons);
    connect(artifact_buttons_[0], &QPushButton::clicked, this, &CorvaneApp::open_selected_analysis_artifact);
    connect(artifact_buttons_[1], &QPushButton::clicked, this, &CorvaneApp::open_selected_analysis_folder);
    connect(artifact_buttons_[2], &QPushButton::clicked, this, &CorvaneApp::regenerate_selected_analysis_artifact);
    connect(artifact_buttons_[3], &QPushButton::clicked, this, &CorvaneApp::copy_selected_analysis_path);
    evaluation_model_ = new RowModel({{"category", {}, 170, false}, {"item", {}, 260, false},
                                      {"value", {}, 130, true}, {"detail", {}, 520, false}},
                                     this);
    evaluation_view_ = make_table_view(evaluation_model_, false, {"value"}, "de");
    evaluation_view_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    connect(evaluation_view_, &QTableView::doubleClicked, this, &CorvaneApp::open_selected_analysis_artifact);
    inner->addWidget(evaluation_view_);
    splitter->addWidget(stats_group_);
    splitter->addWidget(analysis_group_);
    splitter->setStretchFactor(0, 2);
    splitter->setStretchFactor(1, 3);
    // At the window's first size the charts would get only 40 % and be hard to read;
    // they start with two thirds, and the divider moves as before.
    splitter->setSizes({600, 300});
    splitter->setChildrenCollapsible(false);
    return splitter;
}

// ---------------------------------------------------------------------------------
// Language.

void CorvaneApp::set_language(const std::string& code) {
    language_ = code == "en" ? "en" : "de";
    shared_->english = language_ == "en";
    build_menu();
    apply_language();
}

void CorvaneApp::apply_language() {
    setWindowTitle(qs(t("title")));
    search_group_->setTitle(qs(t("search_group")));
    results_group_->setTitle(qs(t("results")));
    stats_group_->setTitle(qs(t("stats")));
    const char* tabs[] = {"tab_hits", "tab_analysis", "tab_quality", "tab_override_log", "tab_video"};
    const QSignalBlocker block(notebook_);
    for (int i = 0; i < 5; ++i) notebook_->setTabText(i, qs(t(tabs[i])));
    analysis_group_->setTitle(qs(t("analysis_title")));
    evaluation_model_->set_headings({qs(t("analysis_category")), qs(t("analysis_item")), qs(t("analysis_value")),
                                     qs(t("analysis_detail"))});
    const char* artifact_keys[] = {"artifact_open", "artifact_open_folder", "artifact_regenerate", "artifact_copy_path"};
    for (int i = 0; i < 4; ++i) artifact_buttons_[i]->setText(qs(t(artifact_keys[i])));
    quality_filter_label_->setText(qs(t("quality_filter")));
    quality_model_->set_headings({qs(t("quality_issue")), qs(t("quality_field")), qs(t("quality_line")),
                                  qs(t("quality_number")), qs(t("quality_detail"))});
    override_log_model_->set_headings({qs(t("override_log_time")), qs(t("override_log_kind")),
                                       qs(t("override_log_alias")), qs(t("override_log_before")),
                                       qs(t("override_log_after")), qs(t("override_log_source"))});

    relabel_video_tab();
    name_label_->setText(qs(t("name_label")));
    choose_button_->setText(qs(t("choose_name")));
    search_button_->setText(qs(t("search")));
    refresh_button_->setText(qs(t("refresh")));
    open_button_->setText(qs(t("open_html")));
    // Hover texts are looked up when shown, so they follow the language.
    tooltip_->attach(term_entry_, [this] { return qs(t("tip_entry")); });
    tooltip_->attach(choose_button_, [this] { return qs(t("tip_choose_name")); });
    tooltip_->attach(search_button_, [this] { return qs(t("tip_search")); });
    tooltip_->attach(refresh_button_, [this] { return qs(t("tip_refresh")); });
    tooltip_->attach(open_button_, [this] { return qs(t("tip_open")); });
    results_model_->set_language(language_);
    results_model_->clear_sort_marks();
    if (current_result_) draw_statistics();
}

// ---------------------------------------------------------------------------------
// Settings.

void CorvaneApp::write_settings(json settings) {
    try {
        save_app_settings(settings);
        app_settings_ = std::move(settings);
    } catch (const std::exception& e) {
        // A settings file that cannot be written must not stop the window.
        set_status(e.what());
    }
}

void CorvaneApp::remember_search_term_soon() { term_save_timer_->start(); }

void CorvaneApp::remember_search_term_now() {
    term_save_timer_->stop();
    json settings = app_settings_;
    const std::string term = trim(term_entry_->text().toStdString());
    settings["last_term"] = term.empty() ? DEFAULT_TERM : term;
    write_settings(std::move(settings));
}

void CorvaneApp::save_current_settings() {
    json settings = app_settings_;
    const std::string term = trim(term_entry_->text().toStdString());
    settings["last_term"] = term.empty() ? DEFAULT_TERM : term;
    if (notebook_->currentIndex() >= 0) settings["last_tab"] = notebook_->tabText(notebook_->currentIndex()).toStdString();
    write_settings(std::move(settings));
}

void CorvaneApp::restore_startup_tab() {
    auto it = app_settings_.find("last_tab");
    if (it == app_settings_.end() || !it->is_string() || it->get<std::string>().empty()) return;
    const QString wanted = qs(it->get<std::string>());
    for (int i = 0; i < notebook_->count(); ++i) {
        if (notebook_->tabText(i) == wanted) {
            notebook_->setCurrentIndex(i);
            return;
        }
    }
}

void CorvaneApp::on_notebook_tab_changed() {
    save_current_settings();
    if (notebook_->currentWidget() == video_page_ && !video_access_unlocked_)
        ensure_video_tab_access();
}

void CorvaneApp::closeEvent(QCloseEvent* event) {
    if (!exiting_) {
        term_save_timer_->stop();
        save_current_settings();
    }
    tooltip_->hide();
    event->accept();
    Q_EMIT closed();
}

// ---------------------------------------------------------------------------------
// Start-up and background work.

void CorvaneApp::set_term(const std::string& term) { term_entry_->setText(qs(term.empty() ? DEFAULT_TERM : term)); }

std::string CorvaneApp::term() const { return term_entry_->text().toStdString(); }

void CorvaneApp::cancel_startup_check() { startup_timer_->stop(); }

void CorvaneApp::start_job(const char* failure_key, bool exclusive,
                           std::function<WorkerMessage(const ProgressCallback&)> work,
                           std::function<void()> on_failure) {
    std::shared_ptr<Shared> shared = shared_;
    // A refresh is counted as waiting before its thread starts (see WriterTicket).
    auto ticket = exclusive ? std::make_shared<DataGate::WriterTicket>(shared->gate) : nullptr;
    jobs_.emplace_back([shared, failure_key, ticket, work = std::move(work), on_failure = std::move(on_failure)]() mutable {
        ProgressCallback progress = [shared](const std::string& stage, long long done, long long total,
                                             const std::string& message) {
            shared->queue.put({"progress", ProgressPayload{stage, done, total, message}});
        };
        try {
            std::optional<DataGate::Hold> hold;
            if (ticket)
                hold.emplace(*ticket);
            else
                hold.emplace(shared->gate, false);
            WorkerMessage message = work(progress);
            shared->queue.put(std::move(message));
        } catch (const Cancelled&) {
            // Only the closing window asks a job to stop; nobody waits for its answer.
            if (on_failure) on_failure();
        } catch (const std::exception& e) {
            if (on_failure) on_failure();
            const std::string language = shared->english ? "en" : "de";
            shared->queue.put({"error", desktop::t(language, failure_key) + ": " + e.what()});
        } catch (...) {
            if (on_failure) on_failure();
            const std::string language = shared->english ? "en" : "de";
            shared->queue.put({"error", desktop::t(language, failure_key) + ": ?"});
        }
        // A refresh stopped before it entered gives up its place at once.
        ticket.reset();
    });
}

bool CorvaneApp::jobs_running() const {
    for (const auto& job : jobs_)
        if (job.running()) return true;
    return false;
}

bool CorvaneApp::stop_jobs(int grace_ms) {
    for (auto& job : jobs_) job.request_stop();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_ms);
    while (jobs_running()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    jobs_.clear();
    return true;
}

void CorvaneApp::start_update_check(bool force) {
    last_retry_action_ = [this, force] { start_update_check(force); };
    disable_buttons();
    set_status(t("checking_cache"));
    show_progress();
    if (force) {
        name_choices_.clear();
        name_choices_loaded_ = false;
        name_choices_loading_ = false;
    }
    start_job("cache_failed", true, [force](const ProgressCallback& progress) {
        EnsureCacheOptions options;
        options.force = force;
        options.check_remote = true;
        options.progress_callback = progress;
        CacheStatus status = ensure_cache(options);
        ensure_station_cache(force, progress);
        ensure_search_database(progress);
        ensure_raw_data_text_export(progress);
        if (force) clear_derived_caches();
        return WorkerMessage{"cache_done", std::move(status)};
    });
}

void CorvaneApp::on_cache_done(const CacheStatus& status) {
    enable_buttons();
    hide_progress();
    std::string message =
        status.downloaded > 0
            ? t("cache_updated", {{"downloaded", std::to_string(status.downloaded)},
                                  {"available", std::to_string(status.pages_available)}})
            : t("cache_current", {{"available", std::to_string(status.pages_available)}});
    if (status.used_cached_links) message += t("online_cache");
    if (!status.errors.empty()) message += t("errors", {{"count", std::to_string(status.errors.size())}});
    set_status(message);
    start_name_list_load();
    run_search("discoverer");
}

void CorvaneApp::process_worker_queue() {
    std::vector<WorkerMessage> messages = shared_->queue.take_all();
    for (size_t i = 0; i < messages.size(); ++i) {
        WorkerMessage& message = messages[i];
        // A run of progress reports of one stage shows only its last; the skipped ones
        // still restart the remaining-time clock where they would have.
        if (message.kind == "progress" && i + 1 < messages.size() && messages[i + 1].kind == "progress") {
            const auto& p = std::any_cast<const ProgressPayload&>(message.payload);
            const auto& next = std::any_cast<const ProgressPayload&>(messages[i + 1].payload);
            if (p.stage == next.stage && next.done > 0) {
                show_progress();
                if (p.stage != progress_last_stage_ || p.done <= 0) {
                    progress_started_at_ = monotonic_seconds();
                    progress_last_stage_ = p.stage;
                }
                continue;
            }
        }
        try {
            handle_message(message);
        } catch (const std::exception& e) {
            // A failing handler must not stop the poll; later messages still count.
            set_status(e.what());
        }
        Q_EMIT message_handled(qs(message.kind));
        if (!poll_timer_) return;  // the window went away inside a modal box
    }
    // Finished jobs leave the list; their threads have ended.
    jobs_.remove_if([](const BackgroundJob& job) { return !job.running(); });
    poll_timer_->start(100);
}

void CorvaneApp::handle_message(WorkerMessage& message) {
    const std::string& kind = message.kind;
    if (kind == "progress") {
        const auto& p = std::any_cast<const ProgressPayload&>(message.payload);
        update_progress(p.stage, p.done, p.total, p.message);
        if (p.stage == "video-total") update_video_progress(p.done, p.total, p.message);
    } else if (kind.rfind("video_", 0) == 0 || kind == "keyframes_done") {
        handle_video_message(message);
    } else if (kind == "cache_done") {
        on_cache_done(std::any_cast<const CacheStatus&>(message.payload));
    } else if (kind == "search_done") {
        on_search_done(std::any_cast<SearchDone&>(message.payload));
    } else if (kind == "names_done") {
        on_names_done(std::any_cast<NameChoices&&>(std::move(message.payload)));
    } else if (kind == "global_charts") {
        on_global_charts(std::any_cast<const GlobalStatistics&>(message.payload));
    } else if (kind == "quality_done") {
        finish_action();
        auto rows = std::any_cast<std::vector<QualityIssue>&&>(std::move(message.payload));
        const size_t count = rows.size();
        populate_quality_rows(std::move(rows), true);
        set_status(count ? t("quality_ready", {{"count", std::to_string(count)}}) : t("quality_none"));
    } else if (kind == "export_done") {
        finish_action();
        const auto& paths = std::any_cast<const CleanedExportPaths&>(message.payload);
        announce(t("export_done", {{"csv", paths.csv.filename().string()}, {"json", paths.json.filename().string()}}));
    } else if (kind == "problem_stations_done") {
        finish_action();
        announce(t("problem_stations_done", {{"path", std::any_cast<const std::string&>(message.payload)}}));
    } else if (kind == "stats_cache_done") {
        finish_action();
        background_label_->clear();
        announce(t("stats_cache_rebuilt", {{"objects", std::to_string(std::any_cast<long long>(message.payload))}}));
    } else if (kind == "station_code_report_done") {
        finish_action();
        const std::string path = std::any_cast<const std::string&>(message.payload);
        populate_analysis_rows({EvaluationRow{t("action"), t("station_code_report"),
                                              fs::path(path).filename().string(), path}},
                               true);
        show_station_code_report_review(last_station_code_report_rows());
        announce(t("station_code_report_done", {{"path", path}}));
        open_url(QUrl::fromLocalFile(qs(path)).toString().toStdString());
    } else if (kind == "non_video_done") {
        finish_action();
        auto rows = std::any_cast<EvaluationRows&&>(std::move(message.payload));
        const size_t count = rows.size();
        populate_analysis_rows(std::move(rows), true);
        const std::string text = t("analysis_ready", {{"count", std::to_string(count)}});
        info_box(text);
        set_status(text);
    } else if (kind == "station_variants") {
        finish_action();
        auto groups = std::any_cast<std::vector<VariantGroup>&&>(std::move(message.payload));
        populate_analysis_rows(rows_from_variant_groups(groups, 160), true);
        show_station_variants(std::move(groups));
    } else if (kind == "discoverer_codes") {
        finish_action();
        auto rows = std::any_cast<std::vector<CodeCandidateRow>&&>(std::move(message.payload));
        populate_analysis_rows(rows_from_code_candidates(rows, 200), true);
        show_discoverer_code_candidates(std::move(rows));
    } else if (kind == "error") {
        on_error(std::any_cast<const std::string&>(message.payload));
    }
}

void CorvaneApp::on_error(const std::string& message) {
    enable_buttons();
    hide_progress();
    background_label_->clear();
    set_status(message);
    show_error_dialog(message, last_retry_action_);
}

// ---------------------------------------------------------------------------------
// Progress and busy state.

void CorvaneApp::show_progress() {
    if (progress_->isVisible() && !progress_->isHidden()) return;
    if (progress_->isHidden()) {
        progress_->setRange(0, 100);
        progress_->setValue(0);
        progress_->setVisible(true);
        progress_started_at_ = monotonic_seconds();
        progress_last_stage_.clear();
    }
}

void CorvaneApp::hide_progress() {
    progress_->setVisible(false);
    progress_->setValue(0);
    progress_started_at_ = 0;
    progress_last_stage_.clear();
}

bool CorvaneApp::progress_visible() const { return !progress_->isHidden(); }

void CorvaneApp::update_progress(const std::string& stage, long long done, long long total,
                                 const std::string& message) {
    show_progress();
    if (stage != progress_last_stage_ || done <= 0) {
        progress_started_at_ = monotonic_seconds();
        progress_last_stage_ = stage;
    }
    if (stage == "global-stat" || stage == "global-stat-cache")
        background_label_->setText(qs(t("background_work", {{"text", message}})));
    if (total > 0) {
        // The bar works in int; large totals are scaled, the text keeps the real counts.
        const double fraction = std::clamp(static_cast<double>(done) / total, 0.0, 1.0);
        progress_->setRange(0, 10000);
        progress_->setValue(static_cast<int>(fraction * 10000));
        std::string suffix;
        if (done > 0 && done < total && progress_started_at_ > 0) {
            const double elapsed = std::max(0.1, monotonic_seconds() - progress_started_at_);
            const double remaining = elapsed / done * (total - done);
            suffix = std::string(" - ") + (language_ == "en" ? "ETA" : "Restzeit") + ": " + format_eta(remaining);
        }
        set_status(message + " (" + std::to_string(done) + "/" + std::to_string(total) + ")" + suffix);
    } else if (!message.empty()) {
        progress_->setValue(0);
        set_status(message);
    } else {
        set_status(stage);
    }
}

void CorvaneApp::disable_buttons() {
    global_buttons_disabled_ = true;
    for (QWidget* window : QApplication::topLevelWidgets())
        for (QPushButton* button : window->findChildren<QPushButton*>()) button->setEnabled(false);
    sync_video_button_state();
}

void CorvaneApp::enable_buttons() {
    global_buttons_disabled_ = false;
    for (QWidget* window : QApplication::topLevelWidgets())
        for (QPushButton* button : window->findChildren<QPushButton*>()) button->setEnabled(true);
    sync_video_button_state();
}

void CorvaneApp::set_status(const std::string& text) { status_label_->setText(qs(text)); }

QString CorvaneApp::status_text() const { return status_label_->text(); }

QString CorvaneApp::background_status_text() const { return background_label_->text(); }

void CorvaneApp::info_box(const std::string& text, const QString& title) {
    QMessageBox box(QMessageBox::Information, title, qs(text), QMessageBox::Ok, this);
    box.exec();
}

void CorvaneApp::show_error_dialog(const std::string& message, std::function<void()> retry) {
    QDialog* dialog = secondary_window(this, t("error_details"), {760, 420}, {560, 320});
    dialog->setObjectName("error_dialog");
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(10, 10, 10, 10);
    auto* headline = new QLabel(qs(t("error_details")));
    headline->setFont(ui_font(13, true));
    layout->addWidget(headline);
    auto* text = new QPlainTextEdit(qs(message));
    text->setReadOnly(true);
    text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text->setMinimumHeight(QFontMetrics(text->font()).lineSpacing() * 12);
    layout->addWidget(text, 1);
    auto* buttons = new QHBoxLayout;
    auto* copy = new QPushButton(qs(t("error_copy")));
    copy->setObjectName("error_copy");
    connect(copy, &QPushButton::clicked, dialog, [message] { QApplication::clipboard()->setText(qs(message)); });
    buttons->addWidget(copy);
    if (retry) {
        buttons->addSpacing(6);
        auto* again = new QPushButton(qs(t("error_retry")));
        again->setObjectName("error_retry");
        connect(again, &QPushButton::clicked, this, [dialog, retry] {
            dialog->close();
            retry();
        });
        buttons->addWidget(again);
    }
    buttons->addStretch(1);
    auto* close = new QPushButton(qs(t("close")));
    close->setObjectName("error_close");
    connect(close, &QPushButton::clicked, dialog, &QDialog::close);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    dialog->show();
}

// ---------------------------------------------------------------------------------
// Search.

void CorvaneApp::run_search(const std::string& mode) {
    last_retry_action_ = [this, mode] { run_search(mode); };
    std::string term = trim(term_entry_->text().toStdString());
    if (term.empty()) term = DEFAULT_TERM;
    if (term_entry_->text().toStdString() != term) term_entry_->setText(qs(term));
    remember_search_term_now();
    current_search_mode_ = mode;
    disable_buttons();
    set_status(t(mode == "minor_name" ? "searching_minor" : "searching", {{"term", term}}));
    show_progress();
    start_job("search_failed", false, [term, mode](const ProgressCallback&) {
        SearchDone done;
        done.result = search_cached(term, mode);
        done.paths = write_reports(done.result);
        return WorkerMessage{"search_done", std::move(done)};
    });
}

void CorvaneApp::on_search_done(SearchDone& done) {
    enable_buttons();
    hide_progress();
    current_html_path_ = done.paths.html;
    SearchResult& result = done.result;
    const size_t hits = result.hits.size();
    current_station_items_ = merged_station_counts(result.hits);
    current_search_rows_ = rows_from_search_result(result);
    // The previous result is freed on a job's thread, not here.
    auto old = std::make_shared<std::pair<ResultsModel::Discarded, std::optional<SearchResult>>>();
    old->first = populate_tree(std::move(result.hits));
    result.hits.clear();
    old->second = std::exchange(current_result_, std::move(result));
    jobs_.emplace_back([old] { *old = {}; });
    draw_statistics();
    save_current_settings();
    set_status(t("status_done", {{"hits", std::to_string(hits)},
                                 {"asteroids", std::to_string(current_result_->asteroid_count)},
                                 {"pages", std::to_string(current_result_->pages_examined)},
                                 {"html", current_html_path_.filename().string()}}));
}

ResultsModel::Discarded CorvaneApp::populate_tree(std::vector<CatalogueRecord> hits) {
    clear_tree_hover();
    return results_model_->set_hits(std::move(hits));
}

void CorvaneApp::sort_by_column(int column) {
    clear_tree_hover();
    results_model_->sort_by_column(column);
}

void CorvaneApp::fit_stretch_columns() {
    QHeaderView* header = results_view_->horizontalHeader();
    int fixed = 0, stretch_base = 0;
    for (size_t i = 0; i < COL_DEFS.size(); ++i) {
        if (COL_DEFS[i].stretch)
            stretch_base += COL_DEFS[i].width;
        else
            fixed += header->sectionSize(static_cast<int>(i));
    }
    const int extra = results_view_->viewport()->width() - fixed - stretch_base;
    for (size_t i = 0; i < COL_DEFS.size(); ++i) {
        if (!COL_DEFS[i].stretch) continue;
        const int share = extra > 0 ? extra * COL_DEFS[i].width / stretch_base : 0;
        header->resizeSection(static_cast<int>(i), COL_DEFS[i].width + share);
    }
}

bool CorvaneApp::eventFilter(QObject* watched, QEvent* event) {
    if (results_view_ && watched == results_view_->viewport()) {
        switch (event->type()) {
            case QEvent::MouseMove:
                on_tree_motion(static_cast<QMouseEvent*>(event)->position().toPoint());
                break;
            case QEvent::Leave:
                clear_tree_hover();
                break;
            case QEvent::Resize:
                QTimer::singleShot(0, this, &CorvaneApp::fit_stretch_columns);
                break;
            default:
                break;
        }
    } else if (results_view_ && watched == results_view_->horizontalHeader()->viewport()) {
        if (event->type() == QEvent::MouseMove)
            on_header_motion(static_cast<QMouseEvent*>(event)->position().toPoint());
        else if (event->type() == QEvent::Leave)
            tooltip_->hide();
    } else if (watched == results_view_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            show_selected_hit_inspector();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void CorvaneApp::on_header_motion(QPoint at) {
    QHeaderView* header = results_view_->horizontalHeader();
    const int column = header->logicalIndexAt(at);
    results_model_->set_hover_row(-1);
    if (column < 0) {
        tooltip_->hide();
        return;
    }
    const std::string tip = heading_tip(COL_DEFS[column].id, language_);
    if (tip.empty()) return;
    const QPoint global = header->viewport()->mapToGlobal(at);
    tooltip_->show(qs(tip), global.x(), global.y());
}

void CorvaneApp::on_tree_motion(QPoint at) {
    const int column = results_view_->columnAt(at.x());
    const int row = results_view_->rowAt(at.y());
    if (row != results_model_->hover_row()) {
        clear_tree_hover();
        results_model_->set_hover_row(row);
    }
    const CatalogueRecord* hit = results_model_->hit(row);
    if (!hit) {
        tooltip_->hide();
        return;
    }
    const std::string_view id = column >= 0 ? COL_DEFS[column].id : std::string_view();
    const QPoint global = results_view_->viewport()->mapToGlobal(at);
    tooltip_->show(qs(tooltip_for_hit_column(*hit, id, language_)), global.x(), global.y());
}

void CorvaneApp::clear_tree_hover() {
    results_model_->set_hover_row(-1);
    tooltip_->hide();
}

void CorvaneApp::on_tree_select() {
    const CatalogueRecord* hit = selected_hit();
    if (hit && !hit->url.empty()) set_status(t("col_line") + ": " + hit->url);
}

const CatalogueRecord* CorvaneApp::selected_hit() const {
    const QModelIndex current = results_view_->currentIndex();
    return current.isValid() ? results_model_->hit(current.row()) : nullptr;
}

void CorvaneApp::open_url(const std::string& url) {
    if (url_opener_) url_opener_(QUrl(qs(url)));
}

void CorvaneApp::open_selected_url(int column) {
    const CatalogueRecord* hit = selected_hit();
    if (!hit) return;
    const std::string_view id = column >= 0 && column < static_cast<int>(COL_DEFS.size()) ? COL_DEFS[column].id : "line";
    const std::string link = link_for_hit_column(*hit, id);
    if (!link.empty())
        open_url(link);
    else
        show_hit_inspector(*hit);
}

void CorvaneApp::show_selected_hit_inspector() {
    const CatalogueRecord* hit = selected_hit();
    if (!hit)
        info_box(t("no_hits"));
    else
        show_hit_inspector(*hit);
}

void CorvaneApp::show_hit_inspector(const CatalogueRecord& hit) {
    QDialog* dialog = secondary_window(this, t("inspect_selected"), {900, 620}, {720, 480});
    dialog->setObjectName("hit_inspector");
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(10, 10, 10, 10);
    auto* headline = new QLabel(qs(t("inspect_selected")));
    headline->setFont(ui_font(13, true));
    layout->addWidget(headline);
    const std::pair<std::string, std::string_view> fields[] = {
        {"URL", "URL"},
        {t("col_line"), "Zeilennummer"},
        {t("col_number"), "MinorPlanetNumber"},
        {t("col_mp_name"), "MinorPlanetName"},
        {t("col_designation"), "ProvDesignation"},
        {t("col_date"), "DiscoveryDate"},
        {"DiscoveryReference", "DiscoveryReference"},
        {t("col_station_code"), "StationCode"},
        {t("col_station"), "StationName"},
        {t("col_discoverer"), "Discoverer"},
        {t("col_hit_type"), "HitType"},
    };
    std::string text;
    for (const auto& [label, key] : fields) text += label + ": " + record_value(hit, key) + "\n";
    text += "\nTrefferzeile / raw row:\n" + hit.line;
    auto* area = new QPlainTextEdit(qs(text));
    area->setObjectName("inspector_text");
    area->setReadOnly(true);
    area->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    layout->addWidget(area, 1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* close = new QPushButton(qs(t("close")));
    connect(close, &QPushButton::clicked, dialog, &QDialog::close);
    row->addWidget(close);
    layout->addLayout(row);
    dialog->show();
}

void CorvaneApp::open_html_report() {
    std::error_code ec;
    if (current_result_ && !current_html_path_.empty() && fs::is_regular_file(current_html_path_, ec))
        url_opener_(QUrl::fromLocalFile(qs(current_html_path_.string())));
    else
        info_box(t("no_html"));
}

// ---------------------------------------------------------------------------------
// Name list and picker.

void CorvaneApp::start_name_list_load() {
    // A failed load has cleared the worker's mark: the next picker or refresh tries again.
    if (name_choices_loading_ && !shared_->names_loading) name_choices_loading_ = false;
    if (name_choices_loaded_ || name_choices_loading_) return;
    name_choices_loading_ = true;
    shared_->names_loading = true;
    set_status(t("name_loading"));
    std::shared_ptr<Shared> shared = shared_;
    start_job(
        "name_loading", false,
        [](const ProgressCallback& progress) {
            return WorkerMessage{"names_done", collect_name_choices_fast(progress)};
        },
        [shared] { shared->names_loading = false; });
}

void CorvaneApp::on_names_done(NameChoices names) {
    name_choices_ = std::move(names);
    name_choices_loaded_ = true;
    name_choices_loading_ = false;
    shared_->names_loading = false;
    refresh_name_picker_list();
    // The bar belongs to the busy action, if any; without one nothing else hides it.
    if (!global_buttons_disabled_) hide_progress();
    set_status(t("name_loaded", {{"count", std::to_string(name_choices_.size())}}));
}

void CorvaneApp::open_name_picker() {
    if (name_picker_) {
        name_picker_->raise();
        name_picker_->activateWindow();
        return;
    }
    start_name_list_load();
    QDialog* dialog = secondary_window(this, t("name_picker_title"), {560, 620}, {420, 360});
    dialog->setObjectName("name_picker");
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);
    auto* filter_row = new QHBoxLayout;
    filter_row->addWidget(new QLabel(qs(t("name_filter"))));
    name_filter_entry_ = new QLineEdit(name_filter_);
    filter_row->addWidget(name_filter_entry_, 1);
    layout->addLayout(filter_row);
    name_list_ = new QListWidget;
    name_list_->setUniformItemSizes(true);
    name_list_->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(name_list_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* close = new QPushButton(qs(t("close")));
    auto* apply = new QPushButton(qs(t("name_select")));
    buttons->addWidget(close);
    buttons->addSpacing(6);
    buttons->addWidget(apply);
    layout->addLayout(buttons);
    connect(name_filter_entry_, &QLineEdit::textChanged, this, [this](const QString& text) {
        name_filter_ = text;
        refresh_name_picker_list();
    });
    connect(name_list_, &QListWidget::itemDoubleClicked, this, [this] { apply_selected_name(); });
    connect(apply, &QPushButton::clicked, this, &CorvaneApp::apply_selected_name);
    connect(close, &QPushButton::clicked, dialog, &QDialog::close);
    connect(dialog, &QObject::destroyed, this, [this] {
        name_list_ = nullptr;
        name_filter_entry_ = nullptr;
        name_display_map_.clear();
    });
    name_picker_ = dialog;
    dialog->show();
    name_filter_entry_->setFocus();
    refresh_name_picker_list();
}

void CorvaneApp::refresh_name_picker_list() {
    if (!name_picker_ || !name_list_) return;
    name_list_->clear();
    name_display_map_.clear();
    if (!name_choices_loaded_) {
        name_list_->addItem(qs(t("name_loading")));
        return;
    }
    const std::string filter = casefold(trim(name_filter_.toStdString()));
    QStringList lines;
    for (const auto& [name, count] : name_choices_) {
        if (lines.size() >= 1000) break;
        if (!filter.empty() && !contains(casefold(name), filter)) continue;
        QString line = qs(name + " (" + format_count_value(count) + ")");
        name_display_map_.emplace(line, name);
        lines.push_back(std::move(line));
    }
    if (lines.isEmpty()) lines.push_back(qs(t("name_no_entries")));
    name_list_->addItems(lines);
}

void CorvaneApp::apply_selected_name() {
    if (!name_picker_ || !name_list_) return;
    QListWidgetItem* item = name_list_->currentItem();
    if (!item || !item->isSelected()) return;
    auto it = name_display_map_.find(item->text());
    if (it == name_display_map_.end()) return;
    const std::string name = it->second;
    term_entry_->setText(qs(name));
    name_picker_->close();
    run_search("discoverer");
}

// ---------------------------------------------------------------------------------
// Charts.

void CorvaneApp::draw_statistics() {
    if (!current_result_) return;
    const SearchStatistics& stats = current_result_->stats;
    const std::string context = trim(current_result_->term);
    chart_specs_.clear();
    for (const SmallChartDef& def : SMALL_CHARTS) {
        ChartSpec spec;
        spec.key = def.key;
        spec.title = t(def.title_key);
        spec.type = def.type;
        spec.name_context = context;
        const std::string_view key = def.key;
        if (key == "hit_type") spec.data = to_counter_items(stats.hit_types);
        else if (key == "named") spec.data = to_counter_items(stats.named_unnamed);
        else if (key == "station") spec.data = current_station_items_;
        else spec.data = to_counter_items(stats.discovery_years);
        chart_specs_.push_back(std::move(spec));
    }
    for (size_t i = 0; i < canvases_.size(); ++i) canvases_[i]->set_spec(chart_specs_[i], language_);
    set_evaluation_rows(current_search_rows_);
}

void CorvaneApp::set_evaluation_rows(EvaluationRows rows) { populate_analysis_rows(std::move(rows), true); }

void CorvaneApp::open_chart_from_canvas(int index) {
    if (index < 0 || index >= static_cast<int>(canvases_.size())) return;
    const auto& spec = canvases_[index]->spec();
    if (spec) open_chart_window(*spec, language_);
}

void CorvaneApp::open_current_chart_windows() {
    if (chart_specs_.empty()) {
        info_box(t("analysis_unavailable"));
        return;
    }
    for (const ChartSpec& spec : chart_specs_) open_chart_window(spec, language_);
}

void CorvaneApp::open_global_stats_window() {
    last_retry_action_ = [this] { open_global_stats_window(); };
    disable_buttons();
    show_progress();
    set_status(t("global_calc", {{"name", t("global_stats_window")}}));
    start_job("global_failed", false, [](const ProgressCallback& progress) {
        return WorkerMessage{"global_charts", aggregate_cached_statistics(progress)};
    });
}

void CorvaneApp::on_global_charts(const GlobalStatistics& stats) {
    enable_buttons();
    hide_progress();
    EvaluationRows rows;
    for (const GlobalChartDef& def : GLOBAL_CHART_ROWS) {
        auto it = stats.find(def.statistic);
        if (it == stats.end()) continue;
        EvaluationRows part = rows_from_chart(t(def.title_key), it->second.items, 80);
        rows.insert(rows.end(), part.begin(), part.end());
    }
    set_evaluation_rows(std::move(rows));
    open_global_stats_tabs(stats, language_);
    set_status(t("global_stats_window"));
}

}  // namespace corvane::desktop
