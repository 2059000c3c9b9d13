// Internal to the curation library: the grouped passes over the search database.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane_core/records_table.h"

namespace corvane::curation_detail {

// Ranges [low, high) of byte strings that together cover every text value, ascending,
// fine enough that the grouped passes can share them among a few threads.
const std::vector<std::pair<std::string, std::string>>& text_ranges();

// The same ranges as the records table reads them.
records::TextRange text_range(size_t unit);

// Runs work(unit, connection) for unit = 0 .. units-1 on a few threads, each with its own
// read-only connection. The first error is rethrown once all threads have stopped.
void parallel_units(size_t units, const std::function<void(size_t, sql::Database&)>& work);

}  // namespace corvane::curation_detail
