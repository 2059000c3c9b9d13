// The Video tab's state and actions: the access lock (password prompt, the marker in
// the settings), the video runs and the two checks as jobs (one at a time), cancel,
// the run's own clock for its remaining time, and the handlers of their messages.
#pragma once

#include <QObject>

#include <functional>
#include <string>
#include <vector>

#include "corvane_gui/desktop/job_runner.h"
#include "corvane_gui/desktop/worker_queue.h"
#include "corvane_gui/video/production.h"
#include "corvane_gui/video/video_records.h"

namespace corvane {

class VideoTab;
class WindowHost;

class VideoController : public QObject {
    Q_OBJECT
public:
    VideoController(WindowHost& host, VideoTab* tab, QObject* parent);

    // Access: from the settings at start-up; asked for (password prompt) when locked.
    void restore_access();
    bool unlocked() const { return unlocked_; }
    bool ensure_access();

    // The actions of the tab's buttons. A run's selection word names its button.
    void start_run(const std::string& selection);
    void create_keyframes();
    void data_check();
    void open_gallery();
    void cancel();
    bool busy() const { return busy_; }
    // The tab's buttons after a change of the window's busy state.
    void sync_buttons();

    // A video step's progress while a video job runs (false for any other step); the
    // tab shows it too. `step_started`: when the window's clock for the step began.
    bool is_video_step(ProgressStep step) const;
    void show_progress(ProgressStep step, long long done, long long total, const std::string& text,
                       double step_started);
    // The start of the clock a step's remaining time is measured on: a whole run's is
    // the run's own clock, the one its tab shows (one run, one estimate).
    double clock_start(ProgressStep step, double step_started) const;

    // Shorter videos (the production timing otherwise).
    void set_run_timing(const VideoRunTiming& timing) { timing_ = timing; }

    void handle(VideoLogLine& line);
    void handle(VideoDone& done);
    void handle(KeyframesDone& done);
    void handle(VideoCheckDone& done);
    void handle(VideoFailed& failed);

private:
    bool access_stored() const;
    void store_access();
    void show_access();
    // The start every video action shares: refused while a video job runs, then the
    // access check; the retry action, the busy state, the progress bar, the table row.
    bool begin_job(const std::string& name_key, std::function<void()> retry);
    void start_check(const char* name_key, std::function<void()> retry,
                     std::function<WorkerPayload(const std::vector<VideoRecord>&, const ProgressCallback&)> work);
    void finish_job(const std::string& output, const std::string& status_key);

    WindowHost& host_;
    VideoTab* tab_;
    bool unlocked_ = false;
    bool busy_ = false;
    JobRunner::Id job_ = 0;
    std::function<void()> retry_;
    std::string job_key_;  // the running job's name
    double started_at_ = 0.0;
    VideoRunTiming timing_;
};

}  // namespace corvane
