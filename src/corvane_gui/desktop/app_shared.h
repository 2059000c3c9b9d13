// The main window's state shared with its workers (the window's own source files only).
#pragma once

#include <atomic>

#include "corvane_gui/desktop/app_settings.h"
#include "corvane_gui/desktop/corvane_app.h"
#include "corvane_gui/desktop/data_gate.h"

namespace corvane::desktop {

// What the window and its workers share. Workers hold it by shared_ptr, so one that
// ends after the window is gone still has a queue to post into.
struct CorvaneApp::Shared {
    WorkerQueue queue;
    DataGate gate;
    std::atomic<bool> english{false};
    std::atomic<bool> names_loading{false};
    // Written by the window thread, read by the video worker at each progress report.
    std::atomic<bool> video_cancel_requested{false};
};

}  // namespace corvane::desktop
