// What the command line hands to the window: the term, whether the start-up refresh is
// skipped, the search mode and the filters given as options.
#pragma once

#include <optional>
#include <string>

#include "corvane_core/search_filters.h"

namespace corvane {

struct WindowStart {
    std::string term;
    bool skip_update_check = false;
    std::string mode = "discoverer";
    // Given on the command line: the filter row opens with these texts (instead of the
    // last session's) and the first search uses them.
    std::optional<FilterTexts> filters;
};

}  // namespace corvane
