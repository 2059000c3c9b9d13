// The station-code assignment report: one row per (discoverer, station name) pair of
// the catalogue with its assignment, as CSV and as a sortable HTML page.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "corvane_core/common.h"
#include "corvane_gui/curation/station_codes.h"

namespace corvane {

inline constexpr std::array<std::string_view, 13> STATION_CODE_REPORT_COLUMNS{
    "Status",      "StationCode", "Source",        "ScorePercent", "Count",
    "StationName", "Discoverer",  "SourceText",    "ExampleNumber", "ExamplePage",
    "ExampleLine", "DiscovererCandidates", "StationCandidates"};

struct StationCodeReportRow {
    std::string status;  // "Gruen", "Gelb", "Rot"
    std::string station_code;
    std::string source;
    AssignmentSource source_kind = AssignmentSource::unknown;  // what `source` says (not a CSV column)
    int score_percent = 0;
    long long count = 0;
    std::string station_name;
    std::string discoverer;
    std::string source_text;
    std::string example_number;
    std::string example_page;
    long long example_line = 0;
    std::string discoverer_candidates;
    std::string station_candidates;
    std::string status_class;  // "ok", "warn", "bad" (not a CSV column)
    Light light = Light::red;  // what `status` says (not a CSV column)
};
// The value of a column as text.
std::string report_row_value(const StationCodeReportRow& row, std::string_view column);

std::filesystem::path station_code_report_csv_path();   // "corvane_station_code_assignments.csv"
std::filesystem::path station_code_report_html_path();  // "corvane_station_code_assignments.html"

struct StationCodeReportPaths {
    std::filesystem::path html;
    std::filesystem::path csv;
    // The rows of this run, in the report's order (each run its own: two runs at once
    // never see each other's rows).
    std::shared_ptr<const std::vector<StationCodeReportRow>> rows;
};
// Progress step station_code_report, counting rows. Throws on database or write errors.
StationCodeReportPaths export_station_code_assignment_report(const ProgressCallback& progress = {});

}  // namespace corvane
