// The background jobs' progress in the window's language. The libraries report their
// progress in German and know nothing of the window's language; each of their progress
// texts has a row in the text table ("progress_..."), whose German text is the
// library's wording with the variable parts as placeholders.
#pragma once

#include <string>

namespace corvane {

// The text the status line shows for a progress report of `stage`: the matching row in
// `language` with the report's values, or `message` as it is when no row matches (a
// text the window itself already wrote in its language, or one it does not know).
std::string progress_text(const std::string& language, const std::string& stage, const std::string& message);

}  // namespace corvane
