// The window mode of the program: QApplication, the main window, the event loop.
#pragma once

#include <string>

namespace corvane {

// Opens the window with the term in its entry; with skip_update_check the start-up
// refresh is dropped and the search starts at once. Returns the exit status.
int run_window(int argc, char** argv, const std::string& term, bool skip_update_check);

}  // namespace corvane
