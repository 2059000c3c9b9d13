// Progress of long work as facts: which step, how far of how many, and of what. Only
// the command line and the window turn an event into words, each in its own language.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace corvane {

// One value per thing the libraries report. A step's done/total count what the comment
// says; total 0 means the step has no count.
enum class ProgressStep {
    // The refresh of the page cache.
    start_page,         // the start page is asked for its list of pages
    check,              // stored pages asked whether they changed
    download_found,     // total: the pages about to be loaded
    download,           // pages loaded
    stations_load,      // the station-code list is loaded
    stations_ready,
    search_index,       // pages read into the search database
    search_index_wait,  // another build holds the database; subject: its lock file
    search_analysis_index,  // analysis indexes of the search database made
    // The global statistic and what is derived from the database.
    global_cache,             // taken from its cache
    global_statistic,         // steps of the count; inner: the pass
    global_named,             // the passes of the count (inner events of global_statistic);
    global_years,             // the three group passes count their groups
    global_station_names,
    global_station_codes,
    global_discoverers,
    global_done,
    name_cache,  // the name list taken from its cache
    name_list,   // discoverer fields of the name list
    raw_data,    // rows of the raw-data export
    // The run of all evaluations: 0 to 100 over its phases; the phase's own event is inner.
    evaluation_run_start,
    evaluation_run,
    evaluation_run_done,
    // Passes over the cached pages or the records.
    data_status,          // cached pages checked
    station_variants,     // pages read for spelling variants
    discoverer_codes,     // pages read for station-code candidates
    clean_export,         // records cleaned
    parser_quality,       // records checked
    problem_stations,     // pages read
    station_code_report,  // report rows
    // Videos.
    video_scan_start,  // the records of the videos are about to be read
    video_scan,        // records read
    video_loaded,      // done: the records read
    video_render,      // frames of the run; subject: the video file being rendered
    video_done,
    video_gallery,     // cards of the video website; subject: the card's picture
    keyframes,         // check frames; subject: the video key
    video_data_check,  // check points; subject: the video key
    // Not a step: the number of steps.
    count_
};

inline constexpr int PROGRESS_STEP_COUNT = static_cast<int>(ProgressStep::count_);

struct ProgressEvent {
    ProgressStep step = ProgressStep::start_page;
    long long done = 0;
    long long total = 0;
    std::string subject;
    // In a run made of phases: the phase's own event.
    std::shared_ptr<const ProgressEvent> inner;
};

// Called on the thread doing the work.
using ProgressCallback = std::function<void(const ProgressEvent& event)>;

inline void report(const ProgressCallback& cb, ProgressStep step, long long done, long long total,
                   std::string subject = {}) {
    if (cb) cb(ProgressEvent{step, done, total, std::move(subject), nullptr});
}

// Reports `inner` as the phase of an event of `step`.
inline void report_phase(const ProgressCallback& cb, ProgressStep step, long long done, long long total,
                         const ProgressEvent& inner) {
    if (cb) cb(ProgressEvent{step, done, total, {}, std::make_shared<const ProgressEvent>(inner)});
}

}  // namespace corvane
