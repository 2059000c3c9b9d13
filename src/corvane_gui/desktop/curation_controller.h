// The curation actions: the review passes (spelling variants, code candidates) and
// their windows, the override editors, backups, the assignment review, undo and the
// change question. The windows show and ask; the store is read and changed by jobs
// (StoreJobs: a change is refused while another runs), never on the window thread.
#pragma once

#include <QObject>

#include <memory>
#include <string>
#include <vector>

#include "corvane_gui/curation/override_edits.h"
#include "corvane_gui/desktop/store_jobs.h"
#include "corvane_gui/desktop/worker_queue.h"

class QWidget;

namespace corvane {

class OverrideLogTab;
class Tooltip;
class WindowHost;

class CurationController : public QObject {
    Q_OBJECT
public:
    CurationController(WindowHost& host, OverrideLogTab* log_tab, Tooltip* tooltip, QObject* parent);

    // The Action menu's entries.
    void open_station_variants();
    void open_discoverer_code_candidates();
    void open_override_editor(const std::string& kind);
    void open_backup_restore_window();
    void undo_last_variant_mapping();

    // The review windows of given rows; the assignment review is null without rows.
    void show_station_variants(std::vector<VariantGroup> groups);
    void show_discoverer_code_candidates(std::vector<CodeCandidateRow> rows);
    QWidget* show_station_code_report_review(std::shared_ptr<const std::vector<StationCodeReportRow>> rows);

    // At start-up: the override files the curation windows and passes rely on, then
    // the Override log tab (every change shows there with its answer).
    void prepare_store();

    void handle(StationVariantsDone& done);
    void handle(DiscovererCodesDone& done);
    void handle(StoreDone& done);

private:
    // The yes/no question of a change; No is the default.
    bool confirm_override_change(const std::string& before, const std::string& after);
    void accept_variant_groups(const std::vector<VariantGroup>& groups, bool open_editor);
    void apply_station_code_rows(const std::vector<StationCodeReportRow>& rows);
    // Tells of broken override files an edit found and set aside.
    void tell_set_aside(const OverrideEditResult& result);
    // A change that failed, told in the error window (in front of `asking`).
    void fail_save(QWidget* asking, const std::exception_ptr& error);
    StoreJobs make_store_jobs();

    WindowHost& host_;
    OverrideLogTab* log_tab_;
    Tooltip* tooltip_;
    StoreJobs store_;
};

}  // namespace corvane
