// The worker queue: what background jobs tell the window thread. A message is a kind
// and a payload; the payload's type fixes the kind, so a handler can never take the
// wrong payload. Workers post, the window thread takes everything every 100 ms.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvane_core/change_history.h"
#include "corvane_core/json_io.h"
#include "corvane_core/page_cache.h"
#include "corvane_core/reports.h"
#include "corvane_core/search.h"
#include "corvane_gui/curation/overrides.h"
#include "corvane_gui/curation/quality.h"
#include "corvane_gui/curation/review_lists.h"
#include "corvane_gui/curation/station_code_report.h"
#include "corvane_gui/desktop/row_model.h"
#include "corvane_gui/evaluation/evaluation_rows.h"
#include "corvane_gui/evaluation/global_statistics.h"
#include "corvane_gui/samp/samp_client.h"

namespace corvane {

// Each payload names its kind, the word the queue protocol knows it by.
struct ProgressPayload {
    static constexpr std::string_view kind = "progress";
    ProgressEvent event;
};
struct CacheDone {
    static constexpr std::string_view kind = "cache_done";
    CacheStatus status;
    std::optional<ChangeSet> change_set;  // what the database rebuild found changed (counts only)
    std::string change_warning;           // why it could not compare
};
struct ChangesLoaded {
    static constexpr std::string_view kind = "changes_loaded";
    std::optional<ChangeSet> latest;
    std::vector<SetAsideFile> set_aside;  // damaged history files set aside by this load
};
struct SearchDone {
    static constexpr std::string_view kind = "search_done";
    SearchResult result;
    ReportPaths paths;
};
struct NamesDone {
    static constexpr std::string_view kind = "names_done";
    NameChoices names;
};
// The analysis indexes of the search database exist (made now or found).
struct AnalysisIndexesDone {
    static constexpr std::string_view kind = "analysis_indexes_done";
};
struct GlobalChartsDone {
    static constexpr std::string_view kind = "global_charts";
    GlobalStatistics stats;
};
struct QualityDone {
    static constexpr std::string_view kind = "quality_done";
    std::vector<QualityIssue> rows;
    PreparedRows table;  // the Parser quality tab's rows of `rows`
};
struct ExportDone {
    static constexpr std::string_view kind = "export_done";
    CleanedExportPaths paths;
};
struct ProblemStationsDone {
    static constexpr std::string_view kind = "problem_stations_done";
    std::string path;
};
struct StatsCacheDone {
    static constexpr std::string_view kind = "stats_cache_done";
    long long objects = 0;
};
// The report's rows travel with it: overlapping runs each show their own.
struct StationCodeReportDone {
    static constexpr std::string_view kind = "station_code_report_done";
    std::string path;
    std::shared_ptr<const std::vector<StationCodeReportRow>> rows;
};
struct NonVideoDone {
    static constexpr std::string_view kind = "non_video_done";
    EvaluationRows rows;
};
struct StationVariantsDone {
    static constexpr std::string_view kind = "station_variants";
    std::vector<VariantGroup> groups;
};
struct DiscovererCodesDone {
    static constexpr std::string_view kind = "discoverer_codes";
    std::vector<CodeCandidateRow> rows;
};
struct ChangeReportDone {
    static constexpr std::string_view kind = "change_report_done";
    std::string html;
};
struct DataStatusDone {
    static constexpr std::string_view kind = "data_status_done";
    DataStatus snapshot;
};
struct FileStatusesDone {
    static constexpr std::string_view kind = "file_statuses";
    std::vector<std::pair<std::string, std::string>> statuses;  // path, file_status; empty: missing
};
struct JobFailed {
    static constexpr std::string_view kind = "error";
    std::string text;  // in the language the job ended in
    std::function<std::string(const std::string& language)> words;  // the same in any language
};
// The end of a piece of override-store work (store_jobs.h): its window-thread step, and
// after a write the change log as it is now.
// A VOTable written (saved, or sent to the SAMP clients); a SAMP problem instead of the
// recipients when the hub could not be used.
struct VotableDone {
    static constexpr std::string_view kind = "votable_done";
    std::string path;
    std::string name;
    bool sent = false;
    size_t recipients = 0;
    std::optional<samp::ProblemKind> problem;
    std::string detail;
    std::string error;  // the file could not be written
};
struct StoreDone {
    static constexpr std::string_view kind = "store_done";
    std::function<void()> then;
    std::optional<std::vector<OverrideChange>> log;
};
// The silent end of a job that was asked to stop.
struct JobStopped {
    static constexpr std::string_view kind = "stopped";
};
struct VideoLogLine {
    static constexpr std::string_view kind = "video_log";
    std::string line;
};
struct VideoDone {
    static constexpr std::string_view kind = "video_done";
    std::vector<std::string> outputs;
};
struct KeyframesDone {
    static constexpr std::string_view kind = "keyframes_done";
    std::string path;
};
// An empty path: the check found nothing to report.
struct VideoCheckDone {
    static constexpr std::string_view kind = "video_check_done";
    std::string path;
};
struct VideoFailed {
    static constexpr std::string_view kind = "video_error";
    std::string text;
    bool cancelled = false;  // ended by the user's cancel (through Cancelled)
};

using WorkerPayload =
    std::variant<ProgressPayload, CacheDone, ChangesLoaded, SearchDone, NamesDone, AnalysisIndexesDone, GlobalChartsDone, QualityDone, ExportDone,
                 ProblemStationsDone, StatsCacheDone, StationCodeReportDone, NonVideoDone, StationVariantsDone,
                 DiscovererCodesDone, ChangeReportDone, DataStatusDone, FileStatusesDone, VotableDone, StoreDone, JobFailed, JobStopped, VideoLogLine, VideoDone, KeyframesDone, VideoCheckDone, VideoFailed>;

struct WorkerMessage {
    WorkerPayload payload;
    unsigned long long job = 0;  // the job that posted it
    bool last = false;           // the job's last message
    std::string_view kind() const {
        return std::visit([](const auto& p) { return std::decay_t<decltype(p)>::kind; }, payload);
    }
};

// The one meeting point of workers and the window thread: a mutex-guarded FIFO.
class WorkerQueue {
public:
    void put(WorkerPayload payload, unsigned long long job = 0, bool last = false) {
        std::lock_guard lock(m_);
        q_.push_back({std::move(payload), job, last});
    }
    // Everything waiting, in arrival order.
    std::vector<WorkerMessage> take_all() {
        std::lock_guard lock(m_);
        std::vector<WorkerMessage> out(std::make_move_iterator(q_.begin()), std::make_move_iterator(q_.end()));
        q_.clear();
        return out;
    }

private:
    std::mutex m_;
    std::deque<WorkerMessage> q_;
};

}  // namespace corvane
