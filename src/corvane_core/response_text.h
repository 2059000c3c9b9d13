// Response bodies as UTF-8 text.
#pragma once

#include <string>

namespace corvane {

// Strict UTF-8, else the declared (or detected) charset, then mojibake repair.
std::string decode_response(const std::string& body, const std::string& content_type);
std::string repair_common_mojibake(const std::string& text);

}  // namespace corvane
