// The window's words for what the libraries report as facts: why a request or a refresh
// failed, where an assignment's station code came from, where a hit was found. German
// gives the same text the command line prints.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "corvane_core/http.h"
#include "corvane_core/page_cache.h"
#include "corvane_gui/curation/station_codes.h"

namespace corvane {

std::string fetch_failure_words(std::string_view language, const FetchFailure& failure);
// The refresh's errors as refresh_error_summary lists them; empty without errors.
std::string refresh_errors_words(std::string_view language, const CacheStatus& status);
// An error a job ended with: the typed ones worded, any other by its own text.
std::string error_words(std::string_view language, const std::exception_ptr& error);

std::string assignment_source_words(std::string_view language, AssignmentSource source);
// A hit's "HitType" ("Kleinplanetenname, Entdeckername", ...); a word the search does not
// write stays as it is.
std::string hit_type_words(std::string_view language, std::string_view hit_type);
// A named-state category of the statistics ("Benannt", "Unbenannt"); others as they are.
std::string named_words(std::string_view language, std::string_view label);

}  // namespace corvane
