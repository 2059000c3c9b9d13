// The one door of tests and benchmarks into the window: what they start, fill or
// replace that no menu or start-up path offers directly (file and link openers, a
// hold on jobs of one kind, shorter videos). Everything else they reach through the
// real widgets (desktop_probe.h).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corvane_gui/desktop/corvane_app.h"
#include "corvane_gui/desktop/curation_controller.h"
#include "corvane_gui/desktop/hits_tab.h"
#include "corvane_gui/desktop/search_controller.h"
#include "corvane_gui/desktop/video_controller.h"

namespace corvane {

struct DesktopTestAccess {
    using App = CorvaneApp;

    // Replacing the outside world.
    static void set_url_opener(App& w, std::function<void(const QUrl&)> opener) {
        w.url_opener_ = [opener = std::move(opener)](const QUrl& url) {
            opener(url);
            return true;
        };
    }
    // An opener that tells whether the desktop opened the link.
    static void set_url_answer(App& w, std::function<bool(const QUrl&)> opener) { w.url_opener_ = std::move(opener); }
    static void set_folder_opener(App& w, std::function<void(const std::filesystem::path&, bool select)> opener) {
        w.folder_opener_ = std::move(opener);
    }
    static void set_file_chooser(App& w, App::FileChooser chooser) { w.file_chooser_ = std::move(chooser); }
    static void set_video_run_timing(App& w, const VideoRunTiming& timing) { w.video_->set_run_timing(timing); }
    // Runs on each job's thread before its work and before its result is posted: a test
    // holds jobs of one kind there.
    static void set_job_hook(App& w, JobRunner::Hook hook) { w.jobs_.set_hook(std::move(hook)); }

    // A window made by the test that follows the language like those the window opens.
    template <typename W>
    static W* follow_language(App& w, W* window) {
        return corvane::follow_language(static_cast<WindowHost&>(w), window);
    }

    // The jobs and the queue.
    static bool jobs_running(const App& w) { return w.jobs_running(); }
    static void process_worker_queue(App& w) { w.process_worker_queue(); }

    // The menus' and buttons' actions.
    static void set_language(App& w, const std::string& code) { w.set_language(code); }
    static void save_current_settings(App& w) { w.save_current_settings(); }
    static void start_update_check(App& w, bool force) { w.search_->start_refresh(force); }
    static void sort_by_column(App& w, int column) { w.hits_tab_->sort_by_column(column); }
    static void open_name_picker(App& w) { w.search_->open_name_picker(); }
    static void apply_selected_name(App& w) { w.search_->apply_selected_name(); }
    static void open_selected_url(App& w, int column) { w.open_selected_url(column); }
    static void open_html_report(App& w) { w.search_->open_html_report(); }
    static void open_current_chart_windows(App& w) { w.open_current_chart_windows(); }
    static void open_global_stats_window(App& w) { w.open_global_stats_window(); }
    static void open_parser_quality(App& w) { w.open_parser_quality(); }
    static void export_station_code_report_action(App& w) { w.export_station_code_report_action(); }
    static void run_all_non_video_actions(App& w) { w.run_all_non_video_actions(); }
    static void open_station_variants(App& w) { w.curation_->open_station_variants(); }
    static void open_override_editor(App& w, const std::string& kind) { w.curation_->open_override_editor(kind); }
    static void open_backup_restore_window(App& w) { w.curation_->open_backup_restore_window(); }
    static void undo_last_variant_mapping_action(App& w) { w.curation_->undo_last_variant_mapping(); }
    static void open_discoverer_code_candidates(App& w) { w.curation_->open_discoverer_code_candidates(); }
    static void show_help(App& w) { w.show_help(); }
    static void request_video_password(App& w, const std::string& selection = "all") {
        w.video_->start_run(selection);
    }

    // Windows and tables filled with given rows.
    static void show_hit_inspector(App& w, const CatalogueRecord& hit) { w.show_hit_inspector(hit); }
    static void show_station_variants(App& w, std::vector<VariantGroup> groups) {
        w.curation_->show_station_variants(std::move(groups));
    }
    static void show_discoverer_code_candidates(App& w, std::vector<CodeCandidateRow> rows) {
        w.curation_->show_discoverer_code_candidates(std::move(rows));
    }
    static QWidget* show_station_code_report_review(App& w,
                                                    std::shared_ptr<const std::vector<StationCodeReportRow>> rows) {
        return w.curation_->show_station_code_report_review(std::move(rows));
    }
    static void populate_analysis_rows(App& w, EvaluationRows rows, bool select_tab = true) {
        w.populate_analysis_rows(std::move(rows), select_tab);
    }
    static void populate_quality_rows(App& w, std::vector<QualityIssue> rows, bool select_tab = true) {
        w.populate_quality_rows(std::move(rows), select_tab);
    }
    static void update_progress(App& w, ProgressStep step, long long done, long long total,
                                const std::string& message) {
        w.update_progress(step, done, total, message);
    }
    static void show_error_dialog(App& w, const std::string& message, std::function<void()> retry) {
        w.show_error_dialog(message, std::move(retry));
    }
};

}  // namespace corvane
