// The window mode of the program: QApplication, the main window, the event loop.
#pragma once

#include <memory>
#include <string>

#include "corvane_gui/startup/window_start.h"

namespace corvane {

class CorvaneApp;

// The main window as the command line starts it: the term in its entry, the mode and the
// given filters in its search group (the filter row open); with skip_update_check the
// start-up refresh is dropped and the search starts at once. Needs a QApplication.
std::unique_ptr<CorvaneApp> open_window(const WindowStart& start);

// QApplication, open_window, the event loop. Returns the exit status.
int run_window(int argc, char** argv, const WindowStart& start);

}  // namespace corvane
