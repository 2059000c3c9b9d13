// The all-evaluations page (every evaluation that needs no password, as one sortable
// HTML page) and the evaluations of the command-line run.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "corvane_core/common.h"
#include "corvane_gui/curation/review_lists.h"
#include "corvane_gui/evaluation/discovery_map.h"
#include "corvane_gui/evaluation/evaluation_rows.h"
#include "corvane_gui/evaluation/global_statistics.h"

namespace corvane {

// The page for the given data (with the map's figure when given); written by
// generate_all_non_video_report.
std::string all_evaluations_html(const GlobalStatistics& stats, const std::vector<VariantGroup>& groups,
                                 const std::vector<CodeCandidateRow>& candidates, std::string_view map_figure = {});

// Global statistics (cached), variant groups and code candidates with the caller's
// progress, then the page "corvane_all_evaluations.html" in the data directory; with a
// map drawer the page shows the map of the discovery sites too.
std::filesystem::path generate_all_non_video_report(const ProgressCallback& progress = {},
                                                    const MapPictureMaker& draw_map = {});
// The same with the run's results (collect_all_evaluations) and their rows, for the window.
EvaluationRows generate_all_evaluations(const ProgressCallback& progress = {}, const MapPictureMaker& draw_map = {});

// What --evaluate accepts, in the help text's order.
const std::vector<std::string>& cli_evaluation_choices();
// Runs each evaluation in the given order and prints "Auswertung: <path>" per written file.
// The map needs its drawer (the desktop program's).
void run_cli_evaluations(const std::vector<std::string>& what, std::ostream& out, const MapPictureMaker& draw_map = {});

}  // namespace corvane
