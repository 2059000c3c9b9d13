// The window's curation actions: the review passes and their windows, the override
// editor, backups, undo and the change question. The windows show and ask; the
// changes go to the override store.
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QUrl>

#include "corvane_core/text.h"
#include "corvane_gui/curation/override_edits.h"
#include "corvane_gui/desktop/assignment_review.h"
#include "corvane_gui/desktop/backup_window.h"
#include "corvane_gui/desktop/code_candidates_window.h"
#include "corvane_gui/desktop/corvane_app.h"
#include "corvane_gui/desktop/override_editor.h"
#include "corvane_gui/desktop/override_log_tab.h"
#include "corvane_gui/desktop/variant_review.h"
#include "corvane_gui/desktop/window_util.h"

namespace corvane {

namespace {

// A review pass over the cached pages.
using PagePass = std::function<WorkerPayload(const ProgressCallback&)>;
// Wraps a pass as a Job for start_action. The pass is moved into the job because the work runs
// after this function has returned, and it gets the context's progress callback and nothing else
// of the context.
Job page_pass_job(const char* failure_key, PagePass pass) {
    Job job;
    job.failure_key = failure_key;
    job.work = [pass = std::move(pass)](JobContext& context) { return pass(context.progress); };
    return job;
}

}  // namespace

// Puts both states of the entry into one question and gives true for Yes alone, so closing the box
// in another way leaves the store as it is. The override editor's callback and
// apply_station_code_rows both ask through here.
bool CorvaneApp::confirm_override_change(const std::string& before, const std::string& after) {
    // Enter does not save: the change needs a deliberate Yes.
    return run_message_box(box_parent(), QMessageBox::Question, qs(t("override_confirm_title")),
                           qs(t("override_confirm_text", {{"before", before}, {"after", after}})),
                           QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

// Gives the chosen path, or an empty string when the user cancels, so callers must test for empty
// before they use it.
QString CorvaneApp::choose_file(bool save, const QString& title, const QString& proposed) {
    // A chooser that has been set replaces the dialogs for opening and saving alike.
    if (file_chooser_) return file_chooser_(save, title, proposed);
    const QString filter = "JSON (*.json);;" + qs(t("all_files")) + " (*.*)";
    // Saving builds the dialog by hand because the default suffix needs a dialog object: a typed
    // name "mine" comes back as "mine.json". Opening takes the static call below and ignores the
    // proposed name.
    if (save) {
        QFileDialog dialog(this, title, proposed, filter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix("json");
        return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().front()
                                                                                        : QString();
    }
    return QFileDialog::getOpenFileName(this, title, QString(), filter);
}

void CorvaneApp::refresh_override_log_tab() { override_log_tab_->refresh(); }

// ---------------------------------------------------------------------------------
// Variant review.

void CorvaneApp::open_station_variants() {
    // The pass runs as a job and its result comes back to handle(StationVariantsDone&). The last
    // argument starts this same method again from the beginning.
    start_action("station_variant_title",
                 page_pass_job("station_variant_failed", [](const ProgressCallback& progress) -> WorkerPayload {
                     // The lambda captures nothing, so the pass works without touching the window.
                     // The payload's type decides which handle overload receives the groups.
                     return StationVariantsDone{collect_station_variant_groups(progress)};
                 }),
                 [this] { open_station_variants(); });
}

void CorvaneApp::handle(StationVariantsDone& done) {
    // The order matters here: the rows are built from the groups while done still holds them, and
    // only then are the groups moved into the review window.
    finish_action();
    populate_analysis_rows(rows_from_variant_groups(done.groups, 160), true);
    show_station_variants(std::move(done.groups));
}

void CorvaneApp::show_station_variants(std::vector<VariantGroup> groups) {
    auto* review = new VariantReview(std::move(groups), language_, this);
    // The lambda may hold the plain review pointer because it runs on a signal that this very
    // window sends. The AskingWindow object lives until accept_variant_groups has returned, so it
    // covers the message boxes shown there.
    connect(review, &VariantReview::accept_requested, this,
            [this, review](const std::vector<VariantGroup>& groups, bool open_editor) {
                const AskingWindow asking(this, review);
                accept_variant_groups(groups, open_editor);
            });
    connect(review, &VariantReview::edit_requested, this, [this] { open_override_editor("variants"); });
    review->show();
}

// Merges the accepted groups into the store and tells the outcome. After a failed save the method
// ends at the error box: no success text appears and the editor does not open, even if it was
// asked for.
void CorvaneApp::accept_variant_groups(const std::vector<VariantGroup>& groups, bool open_editor) {
    OverrideEditResult result;
    try {
        result = merge_variant_groups(groups);
    } catch (const std::exception& e) {
        error_box(t("override_save_failed") + ": " + e.what());
        return;
    }
    tell_set_aside(result);
    // The count is the number of replaced entries, joined to its text without a separator. With
    // three replaced entries the second line starts with "3".
    info_box(result.changed ? t("override_saved") + "\n" + std::to_string(result.replaced.size()) + t("override_entries")
                            : t("override_nothing_changed"));
    // This does not depend on result.changed: a merge that found nothing new still opens the
    // editor if the user asked for it.
    if (open_editor) open_override_editor("variants");
}

void CorvaneApp::undo_last_variant_mapping_action() {
    OverrideEditResult result;
    try {
        result = undo_variant_merge();
    } catch (const std::exception& e) {
        error_box(t("override_save_failed") + ": " + e.what());
        return;
    }
    tell_set_aside(result);
    if (result.changed) {
        // Counts the entries the undo left alone because they were changed after the merge. With
        // two of them the text gains a second sentence with the count 2; with none it stays the
        // plain "done" text.
        size_t changed_since = 0;
        for (const KeptEntry& k : result.kept) {
            switch (k.reason) {
            case KeptEntry::Reason::changed_since:
                ++changed_since;
                break;
            }
        }
        std::string text = t("variant_undo_done");
        if (changed_since) text += " " + t("variant_undo_kept_changed", {{"count", std::to_string(changed_since)}});
        set_status(text);
        if (!result.kept.empty()) refresh_override_log_tab();
        info_box(text);
    } else {
        info_box(t("variant_undo_empty"));
    }
}

// Announces each text on its own; when there are none, nothing is shown. The callers run it before
// their own result message, so the user learns of set-aside files first.
void CorvaneApp::tell_set_aside(const OverrideEditResult& result) {
    for (const std::string& text : set_aside_texts(result, language_)) announce(text);
}

// ---------------------------------------------------------------------------------
// Override editor and backups.

void CorvaneApp::open_override_editor(const std::string& kind) {
    // The confirm callback has to name the editor as the asking window, but it is handed to the
    // constructor before the editor exists. The shared QPointer closes that gap: it is filled
    // right after construction, and it reads as null once the editor is destroyed.
    auto editor_window = std::make_shared<QPointer<QWidget>>();
    auto* editor = new OverrideEditor(
        kind, language_, [this, editor_window](const std::string& before, const std::string& after) {
            const AskingWindow asking(this, *editor_window);
            return confirm_override_change(before, after);
        },
        [this](bool save, const QString& title, const QString& proposed) { return choose_file(save, title, proposed); },
        this);
    *editor_window = editor;
    // The editor saves by itself, so this signal is how the Override log tab learns that it has to
    // read the log again.
    connect(editor, &OverrideEditor::changed, this, &CorvaneApp::refresh_override_log_tab);
    connect(editor, &OverrideEditor::failed, this, [this, editor](const QString& text) {
        const AskingWindow asking(this, editor);
        error_box(text.toStdString());
    });
    connect(editor, &OverrideEditor::status_changed, this, [this](const QString& text) { set_status(text.toStdString()); });
    editor->show();
}

void CorvaneApp::open_backup_restore_window() {
    auto* window = new BackupWindow(language_, this);
    // The backup window shows no error box itself: it sends the text, and the main window shows it
    // with the backup window named as the asking one.
    connect(window, &BackupWindow::failed, this, [this, window](const QString& text) {
        const AskingWindow asking(this, window);
        error_box(text.toStdString());
    });
    connect(window, &BackupWindow::status_changed, this, [this](const QString& text) { set_status(text.toStdString()); });
    window->show();
}

// ---------------------------------------------------------------------------------
// Code candidates and the assignment review.

void CorvaneApp::open_discoverer_code_candidates() {
    start_action("discoverer_code_title",
                 page_pass_job("discoverer_code_failed", [](const ProgressCallback& progress) -> WorkerPayload {
                     return DiscovererCodesDone{collect_discoverer_code_candidates(progress)};
                 }),
                 [this] { open_discoverer_code_candidates(); });
}

void CorvaneApp::handle(DiscovererCodesDone& done) {
    finish_action();
    // As with the variants, the rows are made before the move empties done.rows.
    populate_analysis_rows(rows_from_code_candidates(done.rows, 200), true);
    show_discoverer_code_candidates(std::move(done.rows));
}

// Takes the rows over and hands them to the window. No signals are connected, because this window
// sends nothing back that the main window acts on here.
void CorvaneApp::show_discoverer_code_candidates(std::vector<CodeCandidateRow> rows) {
    (new CodeCandidatesWindow(std::move(rows), language_, tooltip_, this))->show();
}

QWidget* CorvaneApp::show_station_code_report_review(std::shared_ptr<const std::vector<StationCodeReportRow>> rows) {
    // Without rows no window is created, so callers must be ready for a null result.
    if (!rows || rows->empty()) return nullptr;
    auto* review = new AssignmentReview(std::move(rows), language_, this);
    connect(review, &AssignmentReview::apply_requested, this,
            [this, review](const std::vector<StationCodeReportRow>& rows) {
                const AskingWindow asking(this, review);
                apply_station_code_rows(rows);
            });
    connect(review, &AssignmentReview::open_report_requested, this,
            [this] { open_url(QUrl::fromLocalFile(qs(station_code_report_html_path().string()))); });
    review->show();
    return review;
}

// Turns the accepted rows into changes, asks once for all of them and applies them. Working out
// the changes and applying them can both throw, so the whole sequence sits in one try block and
// ends in the same error box.
void CorvaneApp::apply_station_code_rows(const std::vector<StationCodeReportRow>& rows) {
    OverrideEditResult result;
    try {
        const std::vector<StationCodeChange> changes = station_code_changes_for_rows(rows);
        // Rows that lead to no change end here without a question or a message.
        if (changes.empty()) return;
        const ChangeSummary summary = summarize_station_code_changes(changes);
        if (!confirm_override_change(summary.before, summary.after)) return;
        // Applied against the store as it is after the question: an edit saved meanwhile
        // in another window stays.
        result = apply_station_code_changes(changes);
    } catch (const std::exception& e) {
        error_box(t("override_save_failed") + ": " + e.what());
        return;
    }
    // Set-aside files and the log come before the early return below, so they are dealt with even
    // when no entry was replaced.
    tell_set_aside(result);
    refresh_override_log_tab();
    // Must stay ahead of front(), which is undefined on an empty vector.
    if (result.replaced.empty()) return;
    const ReplacedEntry& first = result.replaced.front();
    // The message names the first entry only. An entry that has no code after the change shows "-"
    // in its place.
    std::string text = t("station_code_override_applied", {{"alias", first.alias}, {"code", first.after.value_or("-")}});
    // The other entries are given as a number: three replaced entries add " (+2)", a single one
    // adds nothing.
    if (result.replaced.size() > 1) text += " (+" + std::to_string(result.replaced.size() - 1) + ")";
    set_status(text);
    info_box(text);
}

}  // namespace corvane
