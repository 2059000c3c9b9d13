// What the controllers (search, curation, video) ask of the main window: its language
// and texts, the status line and message boxes, the action rules and the job runner,
// the tabs they fill, the settings file, and where links open. The window implements
// it; a controller holds its own state and jobs and knows the window only through this.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <string>

#include "corvane_core/json_io.h"
#include "corvane_gui/desktop/job_runner.h"
#include "corvane_gui/desktop/language_aware.h"
#include "corvane_gui/desktop/texts.h"
#include "corvane_gui/evaluation/evaluation_rows.h"

class QUrl;

namespace corvane {

class WindowHost {
public:
    virtual ~WindowHost() = default;

    virtual const std::string& language() const = 0;
    std::string t(std::string_view key, const TextValues& values = {}) const { return corvane::t(language(), key, values); }

    // The status line, and the boxes parented to the window that asks (see AskingWindow).
    virtual void set_status(const std::string& text) = 0;
    // The status line from what it says rather than its text: worded now and again after
    // a language switch.
    virtual void set_status_words(std::function<std::string()> words) = 0;
    // The text of `key` whenever it is asked for: what the status line words again after
    // a switch.
    std::function<std::string()> words(std::string key, TextValues values = {}) const {
        return [this, key = std::move(key), values = std::move(values)] { return t(key, values); };
    }
    // The status line saying the text of `key`, worded again after a switch.
    void set_status_text(std::string key, TextValues values = {}) { set_status_words(words(std::move(key), std::move(values))); }
    // The same, and an information box with the text.
    void announce_text(std::string key, TextValues values = {}) {
        info_box(t(key, values));
        set_status_text(std::move(key), std::move(values));
    }
    // Counts every change of the status line: a late background result that finds the
    // count moved on leaves the newer text standing.
    virtual unsigned long long status_serial() const = 0;
    virtual void info_box(const std::string& text, const QString& title = "Corvane") = 0;
    // The status line and the error window.
    virtual void error_box(const std::string& text) = 0;
    // The status line and an information box.
    virtual void announce(const std::string& text) = 0;
    virtual void show_error_dialog(const std::string& message, std::function<void()> retry) = 0;
    virtual QWidget* box_parent() = 0;
    virtual QPointer<QWidget>& asking_window() = 0;
    // The parent of the secondary windows.
    virtual QWidget* main_window() = 0;
    // A secondary window that follows the language while it is open.
    virtual void follow_language(QWidget* window, LanguageAware* aware) = 0;

    // The action rules (see CorvaneApp::start_action): 0 when refused.
    // `status`: what the line says while the action starts (none: the line stays).
    virtual JobRunner::Id start_action(JobKind kind, std::function<std::string()> status, Job job,
                                       std::function<void()> retry) = 0;
    // After a handled end of an action.
    virtual void finish_action() = 0;
    virtual bool busy() const = 0;
    virtual JobRunner& jobs() = 0;
    virtual void show_progress() = 0;
    virtual void hide_progress() = 0;

    // The Evaluation tab's table (and the tab in front), any tab in front.
    virtual void populate_analysis_rows(EvaluationRows rows, bool select_tab) = 0;
    virtual void show_tab(QWidget* tab) = 0;

    // The settings file: as read, written whole (a failure goes to the status line).
    virtual const json& settings() const = 0;
    virtual void write_settings(json settings) = 0;
    // The term, the filters and the current tab into the settings file; the term and
    // the filters only.
    virtual void save_current_settings() = 0;
    virtual void remember_search_term_now() = 0;

    // The one place links and files open: a desktop that cannot open it says so in the
    // status line (false).
    virtual bool open_url(const QUrl& url) = 0;
    // (save: true for export, title, proposed name) -> chosen path, "" when cancelled.
    virtual QString choose_file(bool save, const QString& title, const QString& proposed) = 0;
};

// While alive, the boxes asked for belong to `window` (a secondary window): it is in
// front again when they close.
struct AskingWindow {
    WindowHost& host;
    QPointer<QWidget> before;
    AskingWindow(WindowHost& h, QWidget* window) : host(h), before(h.asking_window()) { h.asking_window() = window; }
    ~AskingWindow() { host.asking_window() = before; }
    AskingWindow(const AskingWindow&) = delete;
    AskingWindow& operator=(const AskingWindow&) = delete;
};

// Registers `window` with the host's language list and returns it.
template <typename W>
W* follow_language(WindowHost& host, W* window) {
    host.follow_language(window, window);
    return window;
}

}  // namespace corvane
