// The window's words for the libraries' progress events, in the window's language.
#pragma once

#include <string>
#include <string_view>

#include "corvane_core/progress.h"

namespace corvane {

// What the status line says for `event` (the line adds the counts and the remaining time).
// The video steps give what the job works on; the caller puts the job's name before it.
std::string progress_words(std::string_view language, const ProgressEvent& event);

// The steps of a video job, whose progress shows in the Video tab as well.
bool is_video_step(ProgressStep step);

}  // namespace corvane
