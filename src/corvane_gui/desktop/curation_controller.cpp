/*
 * Runs the curation actions as jobs and shows their results in windows. A pass is started through
 * the host, and its payload returns to a handle overload, which ends the action, fills the
 * analysis rows and opens the review window. Review windows send signals, and the edits they ask
 * for go through store_ with one callback for the result and one for the failure. Such callbacks
 * travel inside StoreDone and run when that payload is handled. They come after the click that
 * caused them, so edits from a review keep the asking window in a QPointer.
 */
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QUrl>

#include "corvane_core/text.h"
#include "corvane_gui/curation/override_edits.h"
#include "corvane_gui/curation/overrides.h"
#include "corvane_gui/desktop/assignment_review.h"
#include "corvane_gui/desktop/backup_window.h"
#include "corvane_gui/desktop/code_candidates_window.h"
#include "corvane_gui/desktop/curation_controller.h"
#include "corvane_gui/desktop/window_host.h"
#include "corvane_gui/desktop/override_editor.h"
#include "corvane_gui/desktop/override_log_tab.h"
#include "corvane_gui/desktop/variant_review.h"
#include "corvane_gui/desktop/window_util.h"

namespace corvane {

namespace {

// A review pass over the cached pages.
using PagePass = std::function<WorkerPayload(const ProgressCallback&)>;
// Makes a job of a pass. Only the progress callback is taken out of the JobContext, so a pass
// depends on nothing else of the worker queue.
Job page_pass_job(const char* failure_key, PagePass pass) {
    Job job;
    job.failure_key = failure_key;
    job.work = [pass = std::move(pass)](JobContext& context) { return pass(context.progress); };
    return job;
}

}  // namespace

// The host is kept by reference and must outlive the controller. The log tab must not be null,
// since handle(StoreDone&) uses it unchecked. make_store_jobs captures this, but its function
// first reads host_ when a store job is started.
CurationController::CurationController(WindowHost& host, OverrideLogTab* log_tab, Tooltip* tooltip, QObject* parent)
    : QObject(parent), host_(host), log_tab_(log_tab), tooltip_(tooltip), store_(make_store_jobs()) {}

bool CurationController::confirm_override_change(const std::string& before, const std::string& after) {
    // Enter does not save: the change needs a deliberate Yes.
    return run_message_box(host_.box_parent(), QMessageBox::Question, qs(host_.t("override_confirm_title")),
                           qs(host_.t("override_confirm_text", {{"before", before}, {"after", after}})),
                           QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

// Connects StoreJobs to the host's worker queue. StoreJobs supplies work that returns a Step; the
// job runs the work and packs the Step into StoreDone, and handle(StoreDone&) runs it later. The
// bool handed back says whether start_action returned a nonzero value.
StoreJobs CurationController::make_store_jobs() {
    return StoreJobs([this](bool write, std::function<StoreJobs::Step()> work) {
        Job job;
        job.gate = Job::Gate::own;  // the store has its own lock; the database is not read
        job.failure_key = "override_save_failed";
        // Both captures are held by value, because the job outlives the call that created it.
        job.work = [write, work = std::move(work)](JobContext&) -> WorkerPayload {
            // The work runs before the log is loaded, so the log already contains the change. If
            // the work throws, the log is not read at all.
            StoreDone done{work(), std::nullopt};
            // A change shows in the Override log together with its answer.
            if (write) {
                // The change has been made by now, so a log that cannot be read must not turn it
                // into a failed save. done.log then stays empty and the tab keeps what it shows.
                try {
                    done.log = load_override_change_log();
                } catch (const std::exception&) {
                    // The log is read again at the next change.
                }
            }
            return done;
        };
        return host_.start_action(write ? JobKind::store : JobKind::store_read, {}, std::move(job), {}) != 0;
    });
}

void CurationController::handle(StoreDone& done) {
    // The log goes first: the step after it may open a message box, and the tab should show the
    // change by then. A read job brings no log and leaves the tab alone.
    if (done.log) log_tab_->show_log(*done.log);
    if (done.then) done.then();
}

// Uses write although no user edit is made, because only a write loads the change log, and that
// fills the Override log tab at start-up. The work swallows its own failure, so the log is loaded
// in that case too. The returned true is a mere placeholder for the empty result callback.
void CurationController::prepare_store() {
    store_.write(
        [] {
            try {
                ensure_user_lists();
            } catch (const std::exception&) {
                // The curation passes report it themselves when they need the files.
            }
            return true;
        },
        [](bool) {}, [](const std::exception_ptr&) {});
}

// ---------------------------------------------------------------------------------
// Variant review.

void CurationController::open_station_variants() {
    host_.start_action(JobKind::pass, host_.words("station_variant_title"),
                       page_pass_job("station_variant_failed", [](const ProgressCallback& progress) -> WorkerPayload {
                           return StationVariantsDone{collect_station_variant_groups(progress)};
                       }),
                 [this] { open_station_variants(); });
}

// Reads the count and the rows from done.groups before the last line moves the groups into the
// window. Seven groups give a status line with the count 7.
void CurationController::handle(StationVariantsDone& done) {
    host_.finish_action();
    // The pass's last progress line ("... 21/21 Seiten ausgewertet ...") would read as still running.
    host_.set_status_text("station_variant_done", {{"count", std::to_string(done.groups.size())}});
    host_.populate_analysis_rows(rows_from_variant_groups(done.groups, 160), false);
    show_station_variants(std::move(done.groups));
}

void CurationController::show_station_variants(std::vector<VariantGroup> groups) {
    // follow_language hands the new window back, so it can be wrapped around the construction and
    // the signals connected to its result.
    auto* review = follow_language(host_, new VariantReview(std::move(groups), host_.language(), host_.main_window()));
    connect(review, &VariantReview::accept_requested, this,
            [this, review](const std::vector<VariantGroup>& groups, bool open_editor) {
                // accept_variant_groups reads host_.asking_window() while this object is alive,
                // which is how it learns which window asked.
                const AskingWindow asking(host_, review);
                accept_variant_groups(groups, open_editor);
            });
    connect(review, &VariantReview::edit_requested, this, [this] { open_override_editor("variants"); });
    review->show();
}

// Starts the merge and returns at once; the messages follow in the callbacks. The groups are
// copied into the job because the reference is only good for the duration of the signal.
void CurationController::accept_variant_groups(const std::vector<VariantGroup>& groups, bool open_editor) {
    // Fetched now because the caller's AskingWindow is gone by the time the callback runs. If the
    // user closes the review meanwhile, the QPointer turns null instead of dangling.
    QPointer<QWidget> asking = host_.asking_window();
    store_.write([groups] { return merge_variant_groups(groups); },
                 [this, asking, open_editor](const OverrideEditResult& result) {
                     // Names the asking window anew for the whole callback, so both the set-aside
                     // texts and the result box are covered.
                     const AskingWindow in_front(host_, asking);
                     tell_set_aside(result);
                     host_.info_box(result.changed ? host_.t("override_saved") + "\n" +
                                                         std::to_string(result.replaced.size()) + host_.t("override_entries")
                                                   : host_.t("override_nothing_changed"));
                     if (open_editor) open_override_editor("variants");
                 },
                 [this, asking](const std::exception_ptr& error) { fail_save(asking, error); });
}
// Starts from the menu and not from a review window, so there is no asking window to keep, and a
// failure is reported with a null one.
void CurationController::undo_last_variant_mapping() {
    store_.write([] { return undo_variant_merge(); },
                 [this](const OverrideEditResult& result) {
                     tell_set_aside(result);
                     if (result.changed) {
                         size_t changed_since = 0;
                         for (const KeptEntry& k : result.kept) {
                             switch (k.reason) {
                             case KeptEntry::Reason::changed_since:
                                 ++changed_since;
                                 break;
                             }
                         }
                         // A function rather than a finished text: the status line gets the
                         // function itself, while the box gets one result of it. The count is
                         // captured by value because the function can be called after this
                         // callback has ended.
                         auto words = [this, changed_since] {
                             std::string text = host_.t("variant_undo_done");
                             if (changed_since)
                                 text += " " + host_.t("variant_undo_kept_changed", {{"count", std::to_string(changed_since)}});
                             return text;
                         };
                         host_.set_status_words(words);
                         host_.info_box(words());
                     } else {
                         host_.info_box(host_.t("variant_undo_empty"));
                     }
                 },
                 [this](const std::exception_ptr& error) { fail_save(nullptr, error); });
}

// The common end of failed store jobs. asking may be null, either because the action had no window
// of its own or because that window has been closed since.
void CurationController::fail_save(QWidget* asking, const std::exception_ptr& error) {
    const AskingWindow in_front(host_, asking);
    host_.error_box(host_.t("override_save_failed") + ": " + StoreJobs::what(host_.language(), error));
}
void CurationController::tell_set_aside(const OverrideEditResult& result) {
    for (const std::string& text : set_aside_texts(result, host_.language())) host_.announce(text);
}

// ---------------------------------------------------------------------------------
// Override editor and backups.

void CurationController::open_override_editor(const std::string& kind) {
    // Filled after construction, since the confirm callback is created before the editor it refers
    // to. It is shared so that the callback sees the pointer that is stored later.
    auto editor_window = std::make_shared<QPointer<QWidget>>();
    auto* editor = new OverrideEditor(
        kind, host_.language(), [this, editor_window](const std::string& before, const std::string& after) {
            const AskingWindow asking(host_, *editor_window);
            return confirm_override_change(before, after);
        },
        [this](bool save, const QString& title, const QString& proposed) { return host_.choose_file(save, title, proposed); },
        store_, host_.main_window());
    *editor_window = follow_language(host_, editor);
    connect(editor, &OverrideEditor::failed, this, [this, editor](const QString& text) {
        const AskingWindow asking(host_, editor);
        host_.error_box(text.toStdString());
    });
    connect(editor, &OverrideEditor::status_changed, this, [this](const QString& text) { host_.set_status(text.toStdString()); });
    editor->show();
}

void CurationController::open_backup_restore_window() {
    // The window gets store_ as well, so a restore and an edit share one StoreJobs object. Only
    // errors and status texts come back by signal.
    auto* window = follow_language(host_, new BackupWindow(host_.language(), store_, host_.main_window()));
    connect(window, &BackupWindow::failed, this, [this, window](const QString& text) {
        const AskingWindow asking(host_, window);
        host_.error_box(text.toStdString());
    });
    connect(window, &BackupWindow::status_changed, this, [this](const QString& text) { host_.set_status(text.toStdString()); });
    window->show();
}

// ---------------------------------------------------------------------------------
// Code candidates and the assignment review.

void CurationController::open_discoverer_code_candidates() {
    host_.start_action(JobKind::pass, host_.words("discoverer_code_title"),
                       page_pass_job("discoverer_code_failed", [](const ProgressCallback& progress) -> WorkerPayload {
                           return DiscovererCodesDone{collect_discoverer_code_candidates(progress)};
                       }),
                 [this] { open_discoverer_code_candidates(); });
}

// Follows the same order as the variants: the count and the rows are taken before done.rows is
// moved away.
void CurationController::handle(DiscovererCodesDone& done) {
    host_.finish_action();
    host_.set_status_text("discoverer_code_done", {{"count", std::to_string(done.rows.size())}});
    host_.populate_analysis_rows(rows_from_code_candidates(done.rows, 200), false);
    show_discoverer_code_candidates(std::move(done.rows));
}

void CurationController::show_discoverer_code_candidates(std::vector<CodeCandidateRow> rows) {
    follow_language(host_, new CodeCandidatesWindow(std::move(rows), host_.language(), tooltip_, host_.main_window()))->show();
}

QWidget* CurationController::show_station_code_report_review(std::shared_ptr<const std::vector<StationCodeReportRow>> rows) {
    // A null pointer and an empty list are treated alike: no window, and null for the caller.
    if (!rows || rows->empty()) return nullptr;
    auto* review = follow_language(host_, new AssignmentReview(std::move(rows), host_.language(), host_.main_window()));
    connect(review, &AssignmentReview::apply_requested, this,
            [this, review](const std::vector<StationCodeReportRow>& rows) {
                const AskingWindow asking(host_, review);
                apply_station_code_rows(rows);
            });
    connect(review, &AssignmentReview::open_report_requested, this,
            [this] { host_.open_url(QUrl::fromLocalFile(qs(station_code_report_html_path().string()))); });
    review->show();
    return review;
}

// Works in three steps: a read job finds the changes, the question is asked in its callback, and a
// Yes starts a write job. A failure in either job ends in fail_save.
void CurationController::apply_station_code_rows(const std::vector<StationCodeReportRow>& rows) {
    QPointer<QWidget> asking = host_.asking_window();
    // The changes and the question's texts come from the store as it is now; the changes
    // are applied against the store as it is after the question: an edit saved meanwhile
    // in another window stays.
    store_.read(
        [rows] {
            // With no changes the summary stays default-made and summarize_station_code_changes is
            // not called. The callback tests the list first, so the empty texts are never shown.
            std::vector<StationCodeChange> changes = station_code_changes_for_rows(rows);
            ChangeSummary summary = changes.empty() ? ChangeSummary{} : summarize_station_code_changes(changes);
            return std::make_pair(std::move(changes), std::move(summary));
        },
        [this, asking](const std::pair<std::vector<StationCodeChange>, ChangeSummary>& asked) {
            const std::vector<StationCodeChange>& changes = asked.first;
            if (changes.empty()) return;
            {
                // The inner block ends this object's life once the question is answered. The
                // write's callback makes its own, as it runs later.
                const AskingWindow in_front(host_, asking);
                if (!confirm_override_change(asked.second.before, asked.second.after)) return;
            }
            // The changes are copied into the job, because asked belongs to the read's callback
            // and may be gone when the write runs.
            store_.write([changes] { return apply_station_code_changes(changes); },
                         [this, asking](const OverrideEditResult& result) {
                             const AskingWindow in_front(host_, asking);
                             tell_set_aside(result);
                             // Guards two things below: front() needs an entry, and size() - 1 is
                             // unsigned and would wrap to a huge number for an empty list.
                             if (result.replaced.empty()) return;
                             const ReplacedEntry& first = result.replaced.front();
                             // Alias and code are copied out of result, which does not outlive the
                             // callback. With three replaced entries more is 2 and the text ends
                             // in " (+2)"; a missing new code appears as "-".
                             auto words = [this, alias = first.alias, code = first.after.value_or("-"),
                                           more = result.replaced.size() - 1] {
                                 std::string text = host_.t("station_code_override_applied", {{"alias", alias}, {"code", code}});
                                 if (more > 0) text += " (+" + std::to_string(more) + ")";
                                 return text;
                             };
                             host_.set_status_words(words);
                             host_.info_box(words());
                         },
                         [this, asking](const std::exception_ptr& error) { fail_save(asking, error); });
        },
        [this, asking](const std::exception_ptr& error) { fail_save(asking, error); });
}
}  // namespace corvane
