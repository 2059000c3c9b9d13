/*
 * The main window: it builds the menus, the search group and the tabs, and links them to the
 * controllers for search, curation and video. start_action hands a job to the runner and lists it
 * in actions_, from which busy() decides what is switched off. A timer runs process_worker_queue,
 * which takes the runner's messages and passes each payload to its handle overload, often just a
 * step on to a controller. The status line is kept as a function where possible, so that it can be
 * worded again after a language switch. Settings live in one JSON object that is copied, changed
 * and written back.
 */
#include "corvane_gui/desktop/corvane_app.h"

#include <QAbstractButton>
#include <QAction>
#include <QActionGroup>
#include <QKeySequence>
#include <QShortcut>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

#include "corvane_core/text.h"
#include "corvane_gui/desktop/app_settings.h"
#include "corvane_gui/desktop/curation_controller.h"
#include "corvane_gui/desktop/error_dialog.h"
#include "corvane_gui/desktop/evaluation_tab.h"
#include "corvane_gui/desktop/failure_words.h"
#include "corvane_gui/desktop/filter_row.h"
#include "corvane_gui/desktop/hits_tab.h"
#include "corvane_gui/desktop/icons.h"
#include "corvane_gui/desktop/override_log_tab.h"
#include "corvane_gui/desktop/progress_words.h"
#include "corvane_gui/desktop/quality_tab.h"
#include "corvane_gui/desktop/samp_link.h"
#include "corvane_gui/desktop/search_controller.h"
#include "corvane_gui/desktop/tooltip.h"
#include "corvane_gui/desktop/video_controller.h"
#include "corvane_gui/desktop/video_tab.h"
#include "corvane_gui/desktop/window_conduct.h"
#include "corvane_gui/desktop/window_util.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// The tabs in their order; the settings keep the last one by its German caption.
const char* const TAB_KEYS[] = {"tab_hits", "tab_analysis", "tab_quality", "tab_override_log", "tab_video"};
// The German caption serves as a key that does not depend on the current language, so a tab stored
// under English is found again. The index must be within TAB_KEYS; callers check that.
std::string german_caption(int tab) {
    static const std::string german = "de";
    return corvane::t(german, TAB_KEYS[tab]);
}

}  // namespace

// The order matters. build_menu runs before the buttons, tabs and controllers exist, and
// show_busy_state tests their pointers for that reason. The controllers take widgets that
// build_layout makes, and connect_parts needs both. Stored values are put in before most change
// signals are connected.
CorvaneApp::CorvaneApp(QWidget* parent) : QMainWindow(parent) {
    // Language, settings, title, sizes, font.
    app_settings_ = load_app_settings();
    setWindowTitle(qs(t("title")));
    resize(1320, 820);
    setMinimumSize(1040, 680);
    QFont::insertSubstitutions("Segoe UI", {"Liberation Sans", "DejaVu Sans"});
    QApplication::setFont(ui_font(9));
    if (!QStyleFactory::keys().contains("windowsvista")) QApplication::setStyle(QStyleFactory::create("Fusion"));
    url_opener_ = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    folder_opener_ = [this](const fs::path& path, bool select) {
        // With select the file itself is to be marked in the file manager; if that does not work,
        // its parent folder is opened instead. Without select the path is opened as it is.
        if (select && select_in_file_manager(path)) return;
        open_url(QUrl::fromLocalFile(qs((select ? path.parent_path() : path).string())));
    };

    tooltip_ = new Tooltip(this);
    term_save_timer_ = new QTimer(this);
    term_save_timer_->setSingleShot(true);
    term_save_timer_->setInterval(250);
    connect(term_save_timer_, &QTimer::timeout, this, &CorvaneApp::remember_search_term_now);

    apply_window_icon(this);
    build_menu();
    build_layout();
    search_ = new SearchController(*this, {term_entry_, filter_toggle_, filter_row_, hits_tab_, evaluation_tab_}, this);
    curation_ = new CurationController(*this, override_log_tab_, tooltip_, this);
    video_ = new VideoController(*this, video_tab_, this);
    connect_parts();

    // A stored term that is missing or not a string counts as empty and gives way to the default
    // term.
    const std::string stored =
        app_settings_.value("last_term", json()).is_string() ? app_settings_["last_term"].get<std::string>() : "";
    term_entry_->setText(qs(stored.empty() ? DEFAULT_TERM : stored));
    filter_row_->restore(app_settings_.value("search_filters", json::object()));
    {
        auto open = app_settings_.find("filter_row_open");
        // The toggle's handler would move the focus into the filter row and start a save, so the
        // signal is held back and the row is shown or hidden by hand below.
        const QSignalBlocker quiet(filter_toggle_);
        filter_toggle_->setChecked(open != app_settings_.end() && open->is_boolean() && open->get<bool>());
        filter_row_->setVisible(filter_toggle_->isChecked());
    }
    set_status_words([this] { return t("ready"); });
    // Connected after the stored term is in the field, so that filling it in does not count as
    // typing.
    connect(term_entry_, &QLineEdit::textChanged, this, &CorvaneApp::remember_search_term_soon);

    populate_analysis_rows({}, false);
    populate_quality_rows({}, false);
    curation_->prepare_store();
    apply_language();
    video_->restore_access();
    restore_startup_tab();
    // Connected after the stored tab is chosen: restoring it neither writes the settings nor asks
    // for access to the video tab.
    connect(notebook_, &QTabWidget::currentChanged, this, &CorvaneApp::on_notebook_tab_changed);

    // The refresh 150 ms from now; the queue poll every 100 ms.
    startup_timer_ = new QTimer(this);
    startup_timer_->setSingleShot(true);
    connect(startup_timer_, &QTimer::timeout, this, [this] { search_->start_refresh(false, true); });
    startup_timer_->start(150);
    poll_timer_ = new QTimer(this);
    // Single shot: process_worker_queue starts it again when it is done, so a poll cannot begin
    // while a handler of the last one waits in a modal box.
    poll_timer_->setSingleShot(true);
    connect(poll_timer_, &QTimer::timeout, this, &CorvaneApp::process_worker_queue);
    poll_timer_->start(100);
}

CorvaneApp::~CorvaneApp() {
    // The child widgets still exist here; they are destroyed after this body, with the base class.
    tooltip_->hide();
    search_->close_name_picker();
}

// ---------------------------------------------------------------------------------
// Menus and layout.

void CorvaneApp::build_menu() {
    QMenuBar* bar = menuBar();
    bar->clear();
    // The menus of the last language go (later: this may run inside one of their actions).
    for (QMenu* old : bar->findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) {
        // Taken off the menu bar at once, so the next build does not find them there while their
        // deletion is still waiting for the event loop.
        old->setParent(nullptr);
        old->deleteLater();
    }
    // These pointers belong to the old menus and would dangle once those are deleted.
    data_actions_.clear();
    // A data action is off while the window is busy; a search never is (a newer one
    // supersedes the running one), nor are the windows that only open.
    auto add = [this](QMenu* menu, const char* key, std::function<void()> action, QKeySequence shortcut = {},
                      bool data = false) {
        QAction* a = menu->addAction(qs(t(key)));
        // The text key as object name stays the same in each language; the language menu below
        // finds its current entry by it.
        a->setObjectName(key);
        a->setShortcut(shortcut);
        connect(a, &QAction::triggered, this, [action] { action(); });
        if (data) data_actions_.push_back(a);
    };

    QMenu* file = bar->addMenu(qs(t("file")));
    add(file, "open_html", [this] { search_->open_html_report(); });
    file->addSeparator();
    add(file, "exit", [this] { quit(); }, QKeySequence::Quit);
    // Ctrl+Q from every window of the program, the secondary ones too.
    if (QAction* exit = file->actions().back()) {
        // Ctrl+Q also where the platform's keys have no Quit (as on Windows).
        QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Quit);
        if (!keys.contains(QKeySequence(Qt::CTRL | Qt::Key_Q))) keys.append(QKeySequence(Qt::CTRL | Qt::Key_Q));
        exit->setShortcuts(keys);
        exit->setShortcutContext(Qt::ApplicationShortcut);
    }

    QMenu* action = bar->addMenu(qs(t("action")));
    add(action, "focus_search", [this] {
        term_entry_->setFocus(Qt::ShortcutFocusReason);
        term_entry_->selectAll();
    }, QKeySequence::Find);
    add(action, "refresh", [this] { search_->start_refresh(true); }, QKeySequence::Refresh, true);
    add(action, "search_minor", [this] { run_search("minor_name"); });
    action->addSeparator();
    add(action, "global_stats_window", [this] { open_global_stats_window(); }, {}, true);
    action->addSeparator();
    add(action, "edit_variant_overrides", [this] { curation_->open_override_editor("variants"); });
    add(action, "edit_station_code_overrides", [this] { curation_->open_override_editor("station_codes"); });
    add(action, "station_variants", [this] { curation_->open_station_variants(); }, {}, true);
    add(action, "discoverer_codes", [this] { curation_->open_discoverer_code_candidates(); }, {}, true);
    add(action, "parser_quality", [this] { open_parser_quality(); }, {}, true);
    add(action, "clean_export", [this] { export_cleaned_data_action(); }, {}, true);
    add(action, "inspect_selected", [this] { show_selected_hit_inspector(); });
    add(action, "open_current_charts", [this] { open_current_chart_windows(); });
    add(action, "data_status", [this] { show_data_status(); }, {}, true);
    add(action, "stats_cache_rebuild", [this] { rebuild_statistics_cache_action(); }, {}, true);
    add(action, "variant_undo", [this] { curation_->undo_last_variant_mapping(); });
    add(action, "backup_restore", [this] { curation_->open_backup_restore_window(); });
    add(action, "export_problem_stations", [this] { export_problem_stations_action(); }, {}, true);
    add(action, "station_code_report", [this] { export_station_code_report_action(); }, {}, true);
    add(action, "changes_window", [this] { open_changes_window(); }, {}, true);

    QMenu* language = bar->addMenu(qs(t("language")));
    add(language, "german", [this] { set_language("de"); });
    add(language, "english", [this] { set_language("en"); });
    // The current language carries the check mark; the menu is built again on each switch.
    auto* languages = new QActionGroup(language);
    languages->setExclusive(true);
    for (QAction* a : language->actions()) {
        a->setCheckable(true);
        // Anything but "en" checks German, the same rule as in set_language.
        a->setChecked(a->objectName() == (language_ == "en" ? "english" : "german"));
        languages->addAction(a);
    }

    QMenu* help = bar->addMenu(qs(t("help")));
    add(help, "help", [this] { show_help(); }, QKeySequence::HelpContents);
    add(help, "about", [this] { show_about(); });
    assign_menu_mnemonics(bar);
    // New actions start out enabled. Menus rebuilt while a job runs, as after a language switch,
    // need the data actions switched off again.
    show_busy_state();
}

// The captions stay empty until apply_language fills them in. The group is returned without a
// parent; the layout in build_layout gives it one.
QGroupBox* CorvaneApp::build_search_group() {
    auto* group = new QGroupBox;
    group->setObjectName("search_group");
    auto* rows = new QVBoxLayout(group);
    rows->setSpacing(4);
    auto* row = new QHBoxLayout;
    rows->addLayout(row);
    row->setSpacing(4);
    QPixmap logo = icon_pixmap(64);
    if (!logo.isNull()) {
        auto* label = new QLabel;
        label->setPixmap(logo);
        label->setContentsMargins(8, 5, 8, 5);
        row->addWidget(label);
    }
    name_label_ = new QLabel;
    row->addWidget(name_label_);
    term_entry_ = new QLineEdit;
    term_entry_->setObjectName("term_entry");
    // Room for 28 average characters and a little padding: at 7 px a character that is 208 px.
    term_entry_->setFixedWidth(QFontMetrics(term_entry_->font()).averageCharWidth() * 28 + 12);
    row->addWidget(term_entry_);
    // Enter in the name field searches by discoverer, like the search button. Enter in the filter
    // row, further down, repeats the search in its current mode.
    connect(term_entry_, &QLineEdit::returnPressed, this, [this] { run_search("discoverer"); });
    choose_button_ = named_button("", "choose_name");
    search_button_ = named_button("", "search");
    refresh_button_ = named_button("", "refresh");
    open_button_ = named_button("", "open_html");
    filter_toggle_ = named_button("", "filter_toggle");
    filter_toggle_->setCheckable(true);
    for (QPushButton* b : {choose_button_, search_button_, refresh_button_, open_button_, filter_toggle_})
        row->addWidget(b);
    connect(choose_button_, &QPushButton::clicked, this, [this] { search_->open_name_picker(); });
    connect(search_button_, &QPushButton::clicked, this, [this] { run_search("discoverer"); });
    connect(refresh_button_, &QPushButton::clicked, this, [this] { search_->start_refresh(true); });
    connect(open_button_, &QPushButton::clicked, this, [this] { search_->open_html_report(); });
    row->addStretch(1);
    progress_ = new QProgressBar;
    progress_->setObjectName("progress");
    progress_->setFixedWidth(250);
    progress_->setTextVisible(false);
    progress_->setVisible(false);
    row->addWidget(progress_);
    row->addSpacing(8);
    background_label_ = new QLabel;
    background_label_->setObjectName("background_status");
    background_label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(background_label_);

    // Under the search field, closed until the button opens it.
    filter_row_ = new FilterRow;
    filter_row_->setVisible(false);
    rows->addWidget(filter_row_);
    connect(filter_toggle_, &QPushButton::toggled, this, [this](bool open) {
        // The row is shown first, because a hidden field cannot take the focus.
        filter_row_->setVisible(open);
        if (open) filter_row_->focus_first_field();
        remember_search_term_soon();
    });
    connect(filter_row_, &FilterRow::edited, this, &CorvaneApp::remember_search_term_soon);
    connect(filter_row_, &FilterRow::submitted, this, [this] { run_search(search_->mode()); });
    return group;
}

void CorvaneApp::build_layout() {
    auto* central = new QWidget;
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(8, 8, 8, 8);
    outer->setSpacing(8);
    search_group_ = build_search_group();
    outer->addWidget(search_group_);

    notebook_ = new QTabWidget;
    notebook_->setObjectName("notebook");
    hits_tab_ = new HitsTab(tooltip_);
    evaluation_tab_ = new EvaluationTab;
    quality_tab_ = new QualityTab;
    override_log_tab_ = new OverrideLogTab;
    video_tab_ = new VideoTab(tooltip_);
    // The same order as TAB_KEYS: captions are set, stored and restored by index.
    for (QWidget* tab : std::initializer_list<QWidget*>{hits_tab_, evaluation_tab_, quality_tab_, override_log_tab_,
                                                        video_tab_})
        notebook_->addTab(tab, QString());
    outer->addWidget(notebook_, 1);
    // The next and previous tab from anywhere in the window (Ctrl+Tab and Ctrl+Shift+Tab,
    // and Ctrl+PgDown/PgUp as in a browser); the tab widget alone takes them only with the
    // focus inside it.
    auto add_tab_keys = [this](const QList<QKeySequence>& keys, int step) {
        auto* shortcut = new QShortcut(this);
        shortcut->setKeys(keys);
        connect(shortcut, &QShortcut::activated, this, [this, step] {
            const int n = notebook_->count();
            // Adding n keeps the remainder from going negative. With five tabs, a step of -1 from
            // tab 0 gives 4, and a step of 1 from tab 4 gives 0.
            notebook_->setCurrentIndex((notebook_->currentIndex() + step + n) % n);
        });
    };
    add_tab_keys(QKeySequence::keyBindings(QKeySequence::NextChild) << QKeySequence(Qt::CTRL | Qt::Key_PageDown), 1);
    // On X11 the platform's Ctrl+Shift+Backtab never matches (Shift is spent on the back tab),
    // Ctrl+Shift+Tab does.
    add_tab_keys(QKeySequence::keyBindings(QKeySequence::PreviousChild)
                     << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab) << QKeySequence(Qt::CTRL | Qt::Key_PageUp),
                 -1);

    setCentralWidget(central);
    status_label_ = new QLabel;
    status_label_->setObjectName("status_line");
    status_label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Plain text, so that a message with angle brackets in it is shown as it is and not read as
    // markup.
    status_label_->setTextFormat(Qt::PlainText);
    statusBar()->addWidget(status_label_, 1);
    statusBar()->setSizeGripEnabled(true);
}

// What the parts ask for, and where it goes.
void CorvaneApp::connect_parts() {
    connect(hits_tab_, &HitsTab::hit_selected, this, [this](const CatalogueRecord& hit) {
        // The words keep their own copy of the URL, since they can be asked for again after the
        // hit is gone. A hit without a URL leaves the line as it is.
        if (!hit.url.empty()) set_status_words([this, url = hit.url] { return t("col_line") + ": " + url; });
    });
    connect(hits_tab_, &HitsTab::cell_activated, this, &CorvaneApp::open_selected_url);
    connect(hits_tab_, &HitsTab::inspect_requested, this, &CorvaneApp::show_selected_hit_inspector);
    samp_ = new SampLink(this);
    connect(hits_tab_, &HitsTab::save_votable_requested, this, &CorvaneApp::save_hits_votable);
    connect(hits_tab_, &HitsTab::samp_send_requested, this, &CorvaneApp::send_hits_to_samp);
    connect(samp_, &SampLink::hit_highlighted, this, [this](const std::string& url, long long line_no) {
        // The tab is changed only if the hit was found in the table; otherwise the user stays
        // where they are.
        if (hits_tab_->select_hit(url, line_no)) notebook_->setCurrentWidget(hits_tab_);
    });
    connect(evaluation_tab_, &EvaluationTab::chart_clicked, this, [this](int index) {
        // An index without a chart opens nothing.
        if (const auto& spec = evaluation_tab_->chart(index)) open_chart(*spec);
    });
    connect(evaluation_tab_, &EvaluationTab::map_clicked, this, &CorvaneApp::open_search_map);
    connect(evaluation_tab_, &EvaluationTab::open_clicked, this, &CorvaneApp::open_selected_analysis_artifact);
    connect(evaluation_tab_, &EvaluationTab::folder_clicked, this, &CorvaneApp::open_selected_analysis_folder);
    connect(evaluation_tab_, &EvaluationTab::regenerate_clicked, this,
            &CorvaneApp::regenerate_selected_analysis_artifact);
    connect(evaluation_tab_, &EvaluationTab::copy_clicked, this, &CorvaneApp::copy_selected_analysis_path);
    connect(video_tab_, &VideoTab::public_clicked, video_, &VideoController::open_gallery);
    connect(video_tab_, &VideoTab::unlock_clicked, video_, [this] { video_->ensure_access(); });
    connect(video_tab_, &VideoTab::cancel_clicked, video_, &VideoController::cancel);
    connect(video_tab_, &VideoTab::action_clicked, video_, [this](const QString& key, const QString& selection) {
        // Two keys have a job of their own; any other key starts a run, the one case that uses the
        // selection.
        if (key == "video_keyframes")
            video_->create_keyframes();
        else if (key == "video_data_check")
            video_->data_check();
        else
            video_->start_run(selection.toStdString());
    });
}

// ---------------------------------------------------------------------------------
// Language.

void CorvaneApp::set_language(const std::string& code) {
    // Any code other than "en" means German, so language_ holds one of two values. The menus are
    // built anew, while the other widgets get new texts in place.
    language_ = code == "en" ? "en" : "de";
    jobs_.set_language(language_);
    build_menu();
    apply_language();
    save_current_settings();
}

// Used at startup and after each switch, so it may only change texts and must not lose what the
// user has entered or chosen.
void CorvaneApp::apply_language() {
    set_qt_language(language_);
    setWindowTitle(qs(t("title")));
    search_group_->setTitle(qs(t("search_group")));
    {
        // Renaming the tabs is no change of tab.
        const QSignalBlocker block(notebook_);
        for (int i = 0; i < 5; ++i) notebook_->setTabText(i, qs(t(TAB_KEYS[i])));
    }
    hits_tab_->set_language(language_);
    evaluation_tab_->set_language(language_);
    quality_tab_->set_language(language_);
    override_log_tab_->set_language(language_);
    video_tab_->set_language(language_);
    name_label_->setText(qs(t("name_label")));
    choose_button_->setText(qs(t("choose_name")));
    search_button_->setText(qs(t("search")));
    refresh_button_->setText(qs(t("refresh")));
    open_button_->setText(qs(t("open_html")));
    filter_toggle_->setText(qs(t("filter_toggle")));
    filter_row_->set_language(language_);
    // Hover texts are looked up when shown, so they follow the language.
    tooltip_->attach(term_entry_, [this] { return qs(t("tip_entry")); });
    tooltip_->attach(choose_button_, [this] { return qs(t("tip_choose_name")); });
    tooltip_->attach(search_button_, [this] { return qs(t("tip_search")); });
    tooltip_->attach(refresh_button_, [this] { return qs(t("tip_refresh")); });
    tooltip_->attach(open_button_, [this] { return qs(t("tip_open")); });
    tooltip_->attach(filter_toggle_, [this] { return qs(t("tip_filter_toggle")); });
    // The charts are drawn again in the new language; the table's rows were worded again
    // in place (what it shows, its order and focus stay); the user stays on the tab.
    search_->draw_charts();
    // After all captions are set, because a new text replaces the one that carried the Alt letter.
    assign_window_keys();
    // The secondary windows open now follow (the chart windows have no parent: the
    // window keeps its own list).
    std::erase_if(followers_, [](const Follower& f) { return !f.widget; });
    // Entries whose widget is gone have been dropped above, as this loop calls each remaining one
    // without a test.
    for (const Follower& f : followers_) f.aware->set_language(language_);
    // The status line says the same in the new language (a plain text stays as it is).
    if (status_words_) show_status_line(status_words_());
}

// Alt+letter for what shows at once: the menu bar, the search group with its filter row
// (its letters kept while it is closed, so opening it takes none away) and one tab. A
// control left without a free letter gets Alt+digit, which its hover text names.
void CorvaneApp::assign_window_keys() {
    // The old shortcuts go first: two active ones with the same key in one window are ambiguous,
    // and Qt then triggers neither in the usual way.
    for (QShortcut* old : key_shortcuts_) delete old;
    key_shortcuts_.clear();
    // Alt+1 ... Alt+9, Alt+0, then with Ctrl as well.
    auto nth_key = [](int n) {
        // n = 0 gives Alt+1, 8 gives Alt+9 and 9 gives Alt+0; 10 starts over at Ctrl+Alt+1, and 19
        // ends at Ctrl+Alt+0.
        const int digit = (n % 10 + 1) % 10;
        return QKeySequence((n < 10 ? Qt::ALT : Qt::CTRL | Qt::ALT) | static_cast<Qt::Key>(Qt::Key_0 + digit));
    };
    auto give_keys = [this, nth_key](const std::vector<QWidget*>& left, int n) {
        for (QWidget* w : left) {
            auto* button = qobject_cast<QAbstractButton*>(w);
            // A widget that is no button uses up no key. After the twentieth key the remaining
            // buttons go without. The number returned is the next one free.
            if (!button || n >= 20) continue;
            const QKeySequence key = nth_key(n++);
            // On the button, so it acts only while the button shows.
            auto* shortcut = new QShortcut(key, button);
            shortcut->setContext(Qt::WindowShortcut);
            connect(shortcut, &QShortcut::activated, button, [button] {
                if (button->isEnabled()) button->animateClick();
            });
            key_shortcuts_.push_back(shortcut);
            tooltip_->set_note(button, qs(t("key_note", {{"key", key.toString(QKeySequence::NativeText).toStdString()}})));
        }
        return n;
    };
    // All notes are cleared first, or a control that now gets a letter would still name its old
    // digit.
    for (QWidget* w : mnemonic_carriers(this)) tooltip_->set_note(w, {});
    std::set<QChar> used = menu_bar_mnemonics(menuBar());
    const int first_tab_key = give_keys(assign_mnemonics(mnemonic_carriers(search_group_), used), 0);
    // Each tab works on its own copy of the used letters and starts at the same digit. Only one
    // tab shows at a time, so two tabs may use the same key, but none may take one from the menu
    // bar or the search group.
    for (int i = 0; i < notebook_->count(); ++i) {
        std::set<QChar> page = used;
        give_keys(assign_mnemonics(mnemonic_carriers(notebook_->widget(i)), page), first_tab_key);
    }
}

// ---------------------------------------------------------------------------------
// Settings.

void CorvaneApp::write_settings(json settings) {
    try {
        // Written first and taken over after that: if the write throws, app_settings_ keeps its
        // former content and the failure goes to the status line.
        save_app_settings(settings);
        app_settings_ = std::move(settings);
    } catch (const std::exception&) {
        // A settings file that cannot be written must not stop the window.
        set_status(error_words(language_, std::current_exception()));
    }
}

// Starting a running timer sets it back to 250 ms, so a fast typist causes one write after the
// last key and not one per key.
void CorvaneApp::remember_search_term_soon() { term_save_timer_->start(); }

void CorvaneApp::put_search_settings(json& settings) const {
    const std::string term = trim(term_entry_->text().toStdString());
    // A term of blanks only is stored as the default term, so the next start does not open with an
    // empty field.
    settings["last_term"] = term.empty() ? DEFAULT_TERM : term;
    settings["search_filters"] = filter_row_->to_settings();
    settings["filter_row_open"] = filter_toggle_->isChecked();
}

void CorvaneApp::remember_search_term_now() {
    // This save covers what the timer was waiting for.
    term_save_timer_->stop();
    // Works on a copy of all the settings, so keys that are not touched here are written back
    // unchanged.
    json settings = app_settings_;
    put_search_settings(settings);
    write_settings(std::move(settings));
}

void CorvaneApp::save_current_settings() {
    json settings = app_settings_;
    put_search_settings(settings);
    // The index is -1 when no tab is current; the stored tab then stays as it was.
    if (const int tab = notebook_->currentIndex(); tab >= 0 && tab < 5) settings["last_tab"] = german_caption(tab);
    write_settings(std::move(settings));
}

void CorvaneApp::restore_startup_tab() {
    auto it = app_settings_.find("last_tab");
    if (it == app_settings_.end() || !it->is_string() || it->get<std::string>().empty()) return;
    const std::string& wanted = it->get<std::string>();
    for (int i = 0; i < notebook_->count() && i < 5; ++i) {
        // A caption that matches no tab leaves the first tab showing.
        if (german_caption(i) == wanted) {
            notebook_->setCurrentIndex(i);
            return;
        }
    }
}

// Runs after the change, so the save stores the new tab. The rest looks after the status line:
// first the tab just left gives back the line it took over, then the video tab may take it for its
// own message.
void CorvaneApp::on_notebook_tab_changed() {
    save_current_settings();
    // What a tab said on being shown is about that tab: when the user leaves it, the line
    // says again what it said before (unless something else has spoken since).
    if (tab_status_ && notebook_->currentWidget() != tab_status_->tab) {
        // The serial goes up with each new status. If the tab spoke at 12 and the serial is still
        // 12, its message is on the line and is replaced; at 13 something newer is there and
        // stays.
        if (status_serial_ == tab_status_->serial) {
            if (tab_status_->words)
                set_status_words(tab_status_->words);
            else
                set_status(tab_status_->text.toStdString());
        }
        tab_status_.reset();
    }
    if (notebook_->currentWidget() == video_tab_ && !video_->unlocked()) {
        // Taken before ensure_access, which may overwrite the line: the words if there are any,
        // and the plain text for a status without them.
        TabStatus before{video_tab_, status_words_, status_label_->text(), status_serial_};
        video_->ensure_access();
        // Only if ensure_access changed the status is there something to give back. The stored
        // serial is that of its message, for the comparison when the tab is left.
        if (status_serial_ != before.serial) {
            before.serial = status_serial_;
            tab_status_ = std::move(before);
        }
    }
}

// Does not close the window itself but emits closed() for whoever listens. With exiting_ set, a
// close event that follows skips its save too.
void CorvaneApp::quit() {
    // Exit leaves without saving (a term typed within the last 250 ms is lost).
    exiting_ = true;
    term_save_timer_->stop();
    Q_EMIT closed();
}

void CorvaneApp::closeEvent(QCloseEvent* event) {
    if (!exiting_) {
        // The save that follows includes the term, so the delayed one is no longer needed.
        term_save_timer_->stop();
        save_current_settings();
    }
    tooltip_->hide();
    // Off the SAMP hub with the window.
    delete samp_;
    samp_ = nullptr;
    event->accept();
    Q_EMIT closed();
}

void CorvaneApp::run_search(const std::string& mode) { search_->run_search(mode); }

void CorvaneApp::show_tab(QWidget* tab) { notebook_->setCurrentWidget(tab); }

// An empty term puts the default one into the field.
void CorvaneApp::set_term(const std::string& term) { term_entry_->setText(qs(term.empty() ? DEFAULT_TERM : term)); }

// Works within the first 150 ms only; a refresh that has already started goes on.
void CorvaneApp::cancel_startup_check() { startup_timer_->stop(); }

// The mode is set in any case. Without filters the filter row keeps its content and stays open or
// closed as it is.
void CorvaneApp::take_search_options(const std::string& mode, const std::optional<FilterTexts>& filters) {
    search_->set_mode(mode);
    if (!filters) return;
    filter_row_->restore(json{{"station", filters->station},
                              {"code", filters->code},
                              {"years", filters->years},
                              {"named", filters->named},
                              {"numbers", filters->numbers}});
    // If the row was closed, the toggle's handler opens it, moves the focus there and has the
    // settings saved.
    filter_toggle_->setChecked(true);
}

// ---------------------------------------------------------------------------------
// Background work.

bool CorvaneApp::jobs_running() const { return jobs_.running(); }

bool CorvaneApp::stop_jobs(int grace_ms) { return jobs_.stop_all(grace_ms); }

void CorvaneApp::process_worker_queue() {
    // Takes what has arrived so far and handles it in order, on the window's own thread, so
    // handlers may touch widgets. Messages that arrive meanwhile wait for the next poll.
    std::vector<WorkerMessage> messages = jobs_.take_messages();
    for (size_t i = 0; i < messages.size(); ++i) {
        WorkerMessage& message = messages[i];
        // A superseded search says nothing more; its end only takes it off the list.
        if (superseded_.contains(message.job)) {
            if (message.last) superseded_.erase(message.job);
            continue;
        }
        // The erase in this condition is meant for the last message of any listed job, whatever
        // its payload. A stopped job is finished here; a result or failure goes on to its handler,
        // which then sees busy() without this job.
        if (message.last && actions_.erase(message.job) && std::holds_alternative<JobStopped>(message.payload)) {
            finish_action();
            continue;
        }
        // The stop of a job that is not listed changes nothing in the window.
        if (std::holds_alternative<JobStopped>(message.payload)) continue;
        // A run of progress reports of one stage shows only its last; the skipped ones
        // still restart the remaining-time clock where they would have.
        const auto* p = std::get_if<ProgressPayload>(&message.payload);
        const auto* next = i + 1 < messages.size() ? std::get_if<ProgressPayload>(&messages[i + 1].payload) : nullptr;
        // Of reports 10, 20 and 30 for one step in one batch, only 30 is shown. A report followed
        // by one with done at 0 is not skipped, because that next one starts a new count.
        if (p && next && p->event.step == next->event.step && next->event.done > 0) {
            show_progress();
            if (p->event.step != progress_last_step_ || p->event.done <= 0) {
                progress_started_at_ = monotonic_seconds();
                progress_last_step_ = p->event.step;
            }
            continue;
        }
        try {
            // Picks the handle overload by the type of payload; a new payload type needs its own
            // overload to compile.
            std::visit([this](auto& payload) { handle(payload); }, message.payload);
        } catch (const std::exception&) {
            // A failing handler must not stop the poll; later messages still count.
            set_status(error_words(language_, std::current_exception()));
        }
        Q_EMIT message_handled(qs(std::string(message.kind())));
        if (!poll_timer_) return;  // the window went away inside a modal box
    }
    poll_timer_->start(100);
}

namespace {

// The kinds that make the window busy while they run.
bool foreground(JobKind kind) {
    // A store write is not among them: it leaves the data actions on and brings up no progress
    // bar.
    return kind == JobKind::refresh || kind == JobKind::search || kind == JobKind::rebuild || kind == JobKind::pass;
}

}  // namespace

bool CorvaneApp::action_running(JobKind kind) const {
    return std::any_of(actions_.begin(), actions_.end(), [kind](const auto& a) { return a.second == kind; });
}

bool CorvaneApp::busy() const {
    return std::any_of(actions_.begin(), actions_.end(), [](const auto& a) { return foreground(a.second); });
}

// Lists and starts a job and returns its id, or 0 if it was refused. Refresh, rebuild and store
// allow one job of their kind at a time, and a search replaces the one before it. A refusal
// changes nothing but the status line: no progress bar and no new retry action.
JobRunner::Id CorvaneApp::start_action(JobKind kind, std::function<std::string()> status, Job job,
                                       std::function<void()> retry) {
    // Refused, not queued: the user sees why nothing started.
    const char* refused = nullptr;
    if (kind == JobKind::refresh && action_running(JobKind::refresh)) refused = "refresh_running";
    if (kind == JobKind::rebuild && action_running(JobKind::rebuild)) refused = "rebuild_running";
    if (kind == JobKind::store && action_running(JobKind::store)) refused = "store_write_running";
    if (refused) {
        set_status_text(refused);
        return 0;
    }
    if (kind == JobKind::search) {
        // The newest search is the one shown: the running one stops and whatever it
        // still posts is dropped.
        for (auto it = actions_.begin(); it != actions_.end();) {
            if (it->second != JobKind::search) {
                ++it;
                continue;
            }
            jobs_.cancel(it->first);
            // Moved from actions_ to superseded_: the old search no longer counts as busy, and
            // process_worker_queue drops its messages until the last one has come.
            superseded_.insert(it->first);
            it = actions_.erase(it);
        }
    }
    if (retry) last_retry_action_ = std::move(retry);
    if (foreground(kind)) show_progress();
    if (status) set_status_words(std::move(status));
    job.kind = kind;
    const JobRunner::Id id = jobs_.start(std::move(job));
    // Even a job that ends at once is listed in time, since its messages are read later, by the
    // poll on this same thread.
    actions_[id] = kind;
    show_busy_state();
    return id;
}

// Expects the ended job to be off actions_ already, which the poll sees to at the job's last
// message. While another foreground job runs, the bar and the background note stay.
void CorvaneApp::finish_action() {
    show_busy_state();
    if (busy()) return;
    hide_progress();
    // A background note belongs to the running action; it does not outlive it.
    background_label_->clear();
}

void CorvaneApp::show_busy_state() {
    const bool on = busy();
    // Called whenever actions_ or the menus change; it sets each control from busy() and keeps no
    // state of its own.
    for (QAction* action : data_actions_) action->setEnabled(!on);
    if (refresh_button_) refresh_button_->setEnabled(!on);
    if (evaluation_tab_) evaluation_tab_->set_busy(on);
    if (video_) video_->sync_buttons();
}

void CorvaneApp::handle(JobFailed& failed) {
    finish_action();
    // A failure that comes with words follows the language in the status line; one with plain text
    // stays as it was written. The dialog gets the wording of this moment and the last retry
    // action.
    if (failed.words) {
        set_status_words([this, words = failed.words] { return words(language_); });
        show_error_dialog(failed.words(language_), last_retry_action_);
    } else {
        set_status(failed.text);
        show_error_dialog(failed.text, last_retry_action_);
    }
}

// ---------------------------------------------------------------------------------
// Progress, busy state, messages.

void CorvaneApp::show_progress() {
    // Does nothing while the bar is up, so a second job does not reset the clock. isHidden() tells
    // whether the bar itself was hidden; isVisible() would also be false while the whole window is
    // not shown.
    if (!progress_->isHidden()) return;
    // Busy (Qt's moving bar) until a step tells how far it is: an empty bar without text
    // looks like an entry field.
    progress_->setRange(0, 0);
    progress_->setVisible(true);
    progress_started_at_ = monotonic_seconds();
    // With no last step, the first report counts as a new step and starts the clock.
    progress_last_step_.reset();
}

void CorvaneApp::hide_progress() {
    progress_->setVisible(false);
    progress_->setValue(0);
    progress_started_at_ = 0;
    progress_last_step_.reset();
}

void CorvaneApp::handle(ProgressPayload& p) {
    // Background work beside whatever the window does: its own line, never the status
    // line or the bar of an action. The name list too: it runs beside the refresh's
    // search, whose line it must not take.
    if (p.event.step == ProgressStep::search_analysis_index || p.event.step == ProgressStep::name_list ||
        p.event.step == ProgressStep::name_cache) {
        std::string text = progress_words(language_, p.event);
        // The index step gets its counts added here, because it returns before update_progress,
        // which adds them for the other steps.
        if (p.event.step == ProgressStep::search_analysis_index)
            text += " (" + std::to_string(p.event.done) + "/" + std::to_string(p.event.total) + ")";
        background_label_->setText(qs(t("background_work", {{"text", text}})));
        return;
    }
    // The video jobs' steps show in the Video tab too, after the job's name, on the same clock.
    const ProgressEvent& event = p.event;
    const bool video_step = video_->is_video_step(event.step);
    // Worded again after a switch, like every other status.
    auto message = [this, event, video_step] {
        const std::string words = progress_words(language_, event);
        return video_step ? video_tab_->with_job_name(words) : words;
    };
    const std::string words = message();
    update_progress(event.step, event.done, event.total, message);
    // After update_progress, which may have restarted the clock whose start is passed on here.
    if (video_step) video_->show_progress(event.step, event.done, event.total, words, progress_started_at_);
}

// For a text that is already worded: it keeps its language after a switch.
void CorvaneApp::update_progress(ProgressStep step, long long done, long long total, const std::string& message) {
    update_progress(step, done, total, [message] { return message; });
}

void CorvaneApp::update_progress(ProgressStep step, long long done, long long total,
                                 std::function<std::string()> message) {
    show_progress();
    // The remaining time is measured per step, so a new step, or the same one starting again at 0,
    // sets the clock to now.
    if (step != progress_last_step_ || done <= 0) {
        progress_started_at_ = monotonic_seconds();
        progress_last_step_ = step;
    }
    // These two steps appear in the background note as well as on the bar and the status line.
    if (step == ProgressStep::global_statistic || step == ProgressStep::global_cache)
        background_label_->setText(qs(t("background_work", {{"text", message()}})));
    if (total > 0) {
        // The bar works in int; large totals are scaled, the text keeps the real counts.
        const double fraction = std::clamp(static_cast<double>(done) / total, 0.0, 1.0);
        progress_->setRange(0, 10000);
        // 3 of 8 done gives 3750 of 10000. A done above the total is held at the full bar.
        progress_->setValue(static_cast<int>(fraction * 10000));
        double remaining = -1;
        const double started = video_->clock_start(step, progress_started_at_);
        // No estimate before the first item, after the last one, or without a start time;
        // remaining then stays at -1 and the line shows the counts alone.
        if (done > 0 && done < total && started > 0) {
            const double elapsed = std::max(0.1, monotonic_seconds() - started);
            // Time per item so far, times the items left: 25 of 100 after 10 s gives 30 s. The
            // least elapsed time of 0.1 s keeps the first estimate from being zero.
            remaining = elapsed / done * (total - done);
        }
        // The estimate is kept as a number, so wording the line again after a switch changes the
        // language but not the time.
        set_status_words([this, message, done, total, remaining] {
            return message() + " (" + std::to_string(done) + "/" + std::to_string(total) + ")" +
                   (remaining < 0 ? std::string()
                                  : std::string(" - ") + (language_ == "en" ? "ETA" : "Restzeit") + ": " +
                                        format_eta(remaining));
        });
    } else {
        // Without a total there is no share to show, and the range of 0 to 0 makes the bar move.
        progress_->setRange(0, 0);
        set_status_words(std::move(message));
    }
}

void CorvaneApp::set_status(const std::string& text) {
    // Without words, a language switch leaves this text alone. The serial tells
    // on_notebook_tab_changed that the line has a new message.
    status_words_ = nullptr;
    ++status_serial_;
    show_status_line(text);
}

void CorvaneApp::set_status_words(std::function<std::string()> words) {
    status_words_ = std::move(words);
    ++status_serial_;
    show_status_line(status_words_());
}

void CorvaneApp::show_status_line(const std::string& text) {
    // One line: a failure that lists its pages would push the tabs up. The whole text is
    // in the error window and in the line's hover text.
    const size_t end = text.find('\n');
    // "A", a line break and "B" show as "A ...", with both lines in the hover text. For a text of
    // one line the hover text is cleared, or the last long one would still show.
    status_label_->setText(qs(end == std::string::npos ? text : text.substr(0, end) + " ..."));
    status_label_->setToolTip(end == std::string::npos ? QString() : qs(text));
}

void CorvaneApp::announce(const std::string& text) {
    set_status(text);
    info_box(text);
}

void CorvaneApp::info_box(const std::string& text, const QString& title) {
    run_message_box(box_parent(), QMessageBox::Information, title, qs(text));
}

void CorvaneApp::error_box(const std::string& text) {
    set_status(text);
    // The empty function means there is no action to repeat, unlike after a failed job.
    show_error_dialog(text, {});
}

void CorvaneApp::show_error_dialog(const std::string& message, std::function<void()> retry) {
    // show() returns at once, so the poll goes on while the error is being read. follow_language
    // has the dialog change with the window's language.
    corvane::follow_language(*this, new ErrorDialog(message, std::move(retry), language_, box_parent()))->show();
}

bool CorvaneApp::open_url(const QUrl& url) {
    // Without an opener nothing is opened, and that counts as success. On failure the status line
    // names the target, a local file by its path and not as a URL.
    if (!url_opener_ || url_opener_(url)) return true;
    const std::string target = url.isLocalFile() ? url.toLocalFile().toStdString() : url.toString().toStdString();
    set_status_words([this, target] { return t("open_failed", {{"target", target}}); });
    return false;
}

QString CorvaneApp::choose_file(bool save, const QString& title, const QString& proposed) {
    // A chooser that has been set replaces the dialogs in both directions. In either case an empty
    // result means that nothing was chosen.
    if (file_chooser_) return file_chooser_(save, title, proposed);
    const QString filter = "JSON (*.json);;" + qs(t("all_files")) + " (*.*)";
    if (save) {
        QFileDialog dialog(this, title, proposed, filter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // A name typed without an ending gets one: "list" becomes "list.json".
        dialog.setDefaultSuffix("json");
        return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().front()
                                                                                        : QString();
    }
    return QFileDialog::getOpenFileName(this, title, QString(), filter);
}

// ---------------------------------------------------------------------------------
// The controllers' messages.

void CorvaneApp::handle(CacheDone& done) { search_->handle(done); }
void CorvaneApp::handle(SearchDone& done) { search_->handle(done); }
void CorvaneApp::handle(NamesDone& done) {
    search_->handle(done);
    // The progress of the name list stands in the background note, which has to go once the list
    // is there.
    background_label_->clear();
}
void CorvaneApp::handle(AnalysisIndexesDone& done) {
    search_->handle(done);
    // The index search writes its counts to the same note, so it is cleared here as well.
    background_label_->clear();
}
void CorvaneApp::handle(StationVariantsDone& done) { curation_->handle(done); }
void CorvaneApp::handle(DiscovererCodesDone& done) { curation_->handle(done); }
void CorvaneApp::handle(StoreDone& done) { curation_->handle(done); }
void CorvaneApp::handle(VideoLogLine& line) { video_->handle(line); }
void CorvaneApp::handle(VideoDone& done) { video_->handle(done); }
void CorvaneApp::handle(KeyframesDone& done) { video_->handle(done); }
void CorvaneApp::handle(VideoCheckDone& done) { video_->handle(done); }
// Goes to the video controller and so, unlike JobFailed, does not open the dialog with the last
// retry action from here.
void CorvaneApp::handle(VideoFailed& failed) { video_->handle(failed); }

}  // namespace corvane
