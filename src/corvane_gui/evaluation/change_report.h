// The change evaluation: the stored change sets as "corvane_changes.csv" (every set's
// rows, newest set first) and "corvane_changes.html" (the latest set with its counts and
// rows, then every earlier refresh with its counts).
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane_core/change_history.h"

namespace corvane {

inline constexpr std::array<std::string_view, 7> CHANGE_CSV_COLUMNS = {
    "Aenderung", "MinorPlanetNumber", "MinorPlanetName", "Feld", "Vorher", "Nachher", "Zeitpunkt"};

std::filesystem::path changes_csv_path();   // data dir / "corvane_changes.csv"
std::filesystem::path changes_html_path();  // data dir / "corvane_changes.html"

// `sets` oldest first, as load_change_history gives them (all rows for the CSV).
std::string changes_csv(const std::vector<ChangeSet>& sets);
std::string changes_html(const std::vector<ChangeSet>& sets);

struct ChangeReportPaths {
    std::filesystem::path csv, html;
    std::optional<ChangeSet> latest;  // without rows
};
// Reads the history and replaces both files together.
ChangeReportPaths export_change_report();

// A stored time ("2026-06-07T14:05:09+00:00") as shown on pages: "2026-06-07 14:05:09 UTC".
std::string change_time_text(const std::string& stored);

}  // namespace corvane
