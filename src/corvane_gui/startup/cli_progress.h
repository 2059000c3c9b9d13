// The command line's words for progress events: the German texts it has always printed.
#pragma once

#include <iosfwd>
#include <string>

#include "corvane_core/progress.h"

namespace corvane {

std::string command_line_progress_text(const ProgressEvent& event);

// Prints every event as a line of `out`: its text, then " done/total" when it has a total.
ProgressCallback command_line_progress_printer(std::ostream& out);

}  // namespace corvane
