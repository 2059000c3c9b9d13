// The Hits tab's VOTable file and the SAMP sends of the Hits tab and the statistics
// window.
#include <QFileDialog>

#include "corvane_core/paths.h"
#include "corvane_core/reports.h"
#include "corvane_core/votable.h"
#include "corvane_gui/desktop/corvane_app.h"
#include "corvane_gui/desktop/global_stats_window.h"
#include "corvane_gui/desktop/hits_tab.h"
#include "corvane_gui/desktop/samp_link.h"
#include "corvane_gui/desktop/search_controller.h"
#include "corvane_gui/desktop/window_conduct.h"
#include "corvane_gui/desktop/window_util.h"

namespace corvane {

namespace {

// A failed write ends as a result of its own: the window words it, no other action's
// retry is offered.
Job guarded(Job job, bool sent, std::string language) {
    // The old work is moved into the closure that replaces it, and `sent` and `language` are
    // copied along, so the wrapper needs nothing from the window when it runs.
    job.work = [work = std::move(job.work), sent, language](JobContext& context) -> WorkerPayload {
        try {
            return work(context);
        } catch (const Cancelled&) {
            // Caught ahead of the general handler, so a cancel still leaves as Cancelled and does
            // not become a VotableDone with an error text.
            throw;
        } catch (const std::exception& e) {
            VotableDone failed;
            failed.sent = sent;
            failed.error = t(language, "votable_failed") + ": " + e.what();
            return failed;
        }
    };
    return job;
}

}  // namespace

void CorvaneApp::save_hits_votable() {
    std::vector<const CatalogueRecord*> hits = hits_tab_->hits_in_order();
    if (hits.empty() || !search_->result()) return set_status_text("votable_no_hits");
    const SearchResult& result = *search_->result();
    // The proposed name comes from the term, mode and filters stored in the result, so it matches
    // the hits being saved.
    const std::filesystem::path proposed =
        votable_path_for_reports(output_paths_for_term(result.term, result.mode, result.filters).csv);
    QString path;
    QString title = without_mnemonic(qs(t("votable_save")));
    // Drops the four characters of a menu-style ending: "Save ..." becomes the title "Save".
    if (title.endsWith(" ...")) title.chop(4);
    if (file_chooser_) {
        path = file_chooser_(true, title, qs(proposed.string()));
    } else {
        QFileDialog dialog(this, title, qs(proposed.string()),
                           qs(t("votable_files")) + ";;" + qs(t("all_files")) + " (*.*)");
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix("vot");
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) path = dialog.selectedFiles().front();
    }
    if (path.isEmpty()) return;
    set_status_text("votable_save");
    // `sent` is false here, so handle() leaves samp_busy_ alone and reports a failure in an error
    // box.
    jobs_.start(guarded(SampLink::save_hits_job(hits, result.term, path.toStdString()), false, language_));
}

void CorvaneApp::send_hits_to_samp() {
    if (!samp_) return;  // the window is closing
    std::vector<const CatalogueRecord*> hits = hits_tab_->hits_in_order();
    if (hits.empty() || !search_->result()) return set_status_text("votable_no_hits");
    // With no statistics window set, start_samp_send() and handle() report to the status line
    // only.
    samp_stats_window_ = nullptr;
    start_samp_send(samp_->send_hits_job(hits, search_->result()->term));
}

void CorvaneApp::send_catalogue_to_samp(GlobalStatsWindow* from) {
    if (!samp_) return;
    samp_stats_window_ = from;
    start_samp_send(samp_->send_catalogue_job());
}

void CorvaneApp::start_samp_send(Job job) {
    // One send at a time; the window goes on meanwhile (the hub may take its 5 s).
    if (samp_busy_) {
        if (samp_stats_window_) samp_stats_window_->show_samp_status(t("samp_busy"));
        return set_status_text("samp_busy");
    }
    samp_busy_ = true;
    // A send that throws a std::exception still ends as a VotableDone with `sent` true, which is
    // what lets handle() clear samp_busy_; without that, every later send would be refused as
    // busy.
    job = guarded(std::move(job), true, language_);
    set_status_text("samp_sending");
    if (samp_stats_window_) samp_stats_window_->show_samp_status(t("samp_sending"));
    jobs_.start(std::move(job));
}

void CorvaneApp::handle(VotableDone& done) {
    if (done.sent) samp_busy_ = false;
    const std::string text = done.error.empty() ? SampLink::result_text(done, language_) : done.error;
    // A success is kept as a function that reads language_ on each call, so it can be worded again
    // after a language switch. An error is fixed text, already worded in the language the job
    // started with.
    if (done.error.empty())
        set_status_words([this, done] { return SampLink::result_text(done, language_); });
    else
        set_status(text);
    // Only a failed file save opens a box; a failed send shows in the status line and, if set, the
    // statistics window.
    if (!done.error.empty() && !done.sent) error_box(text);
    if (done.sent && samp_stats_window_) samp_stats_window_->show_samp_status(text);
}

}  // namespace corvane
