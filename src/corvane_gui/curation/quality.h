// Parser-quality check, cleaned export (CSV and JSON) and the problem-stations export:
// streaming passes over the cached pages that apply the name rules and station codes.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "corvane_core/common.h"
#include "corvane_core/json_io.h"
#include "corvane_core/record.h"
#include "corvane_gui/curation/names.h"
#include "corvane_gui/curation/station_codes.h"

namespace corvane {

// Issue kinds (same texts in both interface languages).
inline constexpr std::string_view ISSUE_NOT_PARSED = "Nicht geparst";
inline constexpr std::string_view ISSUE_FIELD_EMPTY = "Feld leer";
inline constexpr std::string_view ISSUE_DATE_FORMAT = "Datumsformat";
inline constexpr std::string_view ISSUE_REFERENCE_NOT_SPLIT = "Referenz nicht getrennt";
inline constexpr std::string_view ISSUE_CHECK_REFERENCE = "Referenz pruefen";
inline constexpr std::string_view ISSUE_STATION_CODE_UNKNOWN = "Stationscode unbekannt";

// The checks behind the issues, in the order of testing for one parsed line.
enum class QualityCheck {
    not_parsed,
    prov_designation_empty,
    date_format,
    station_name_empty,
    discoverer_empty,
    reference_not_split,
    check_reference,
    station_code_unknown,
};
// The stored words of a check: its issue kind, and its detail with the value (the date's
// quoted literal for date_format; the line's start, which is all of it, for not_parsed).
std::string_view quality_check_issue(QualityCheck check);
std::string quality_check_detail(QualityCheck check, std::string_view value);

struct QualityIssue {
    std::string issue;
    std::string field;
    std::string page;
    long long line = 0;
    std::string number;  // "" when the line did not parse
    std::string detail;
    std::string raw;
    QualityCheck check = QualityCheck::not_parsed;
    std::string value;  // the fact in the detail: the date's quoted literal (date_format)
};
inline constexpr std::array<std::string_view, 7> QUALITY_COLUMNS{"issue", "field", "page", "line",
                                                                 "number", "detail", "raw"};
std::string quality_issue_value(const QualityIssue& issue, std::string_view column);

// The text between single quotes, or double quotes when it holds a single quote and no
// double quote; backslashes, control and other unprintable characters escaped.
std::string quoted_literal(std::string_view text);

// True when the line holds "(" 1-7 digits ")".
bool has_paren_number(std::string_view line);

// Issues of one parsed line, in the order of testing.
std::vector<QualityIssue> parser_quality_issues_for_record(const CatalogueRecord& record,
                                                           const StationEntries& entries,
                                                           const StationTokenIndex& token_index);
// Streams the issues of all cached pages in page and line order. Progress step
// parser_quality after each page.
void for_each_parser_quality_issue(const std::function<void(QualityIssue&&)>& visit,
                                   const ProgressCallback& progress = {});
std::vector<QualityIssue> collect_parser_quality_rows(const ProgressCallback& progress = {});
// The quality rows as "corvane_parser_quality.csv" in the data directory, the seven keys
// as columns; returns its path.
std::filesystem::path parser_quality_csv_path();
std::filesystem::path export_parser_quality_rows(const ProgressCallback& progress = {});

struct CleanedRecord {
    std::string url;
    std::string page;
    long long line_no = 0;
    std::string minor_planet_number;
    std::string minor_planet_name;
    std::string prov_designation;
    std::string discovery_date;
    std::string discovery_year;
    std::string discovery_reference;
    std::string station_name;
    std::string station_name_canonical;
    std::string station_code;
    std::string station_code_url;
    std::string station_url;
    std::string discoverer;
    std::string discoverer_canonical;
    DiscovererCredits discoverer_credits;
    std::string line;  // "Trefferzeile"
};
// Column order of the CSV export.
inline constexpr std::array<std::string_view, 18> CLEANED_COLUMNS{
    "URL",           "Page",          "Zeilennummer",       "MinorPlanetNumber", "MinorPlanetName",
    "ProvDesignation", "DiscoveryDate", "DiscoveryYear",    "DiscoveryReference", "StationName",
    "StationNameCanonical", "StationCode", "StationCodeURL", "StationURL",       "Discoverer",
    "DiscovererCanonical", "DiscovererCredits", "Trefferzeile"};

CleanedRecord cleaned_record_from_mpc_record(const CatalogueRecord& record, const StationEntries& entries,
                                             const StationTokenIndex& token_index);

// The same for many records: remembers what it worked out per station name, discoverer
// field and pair, so repeated texts cost one lookup (and no shared lock).
class CleanedRecordMaker {
public:
    CleanedRecordMaker(const StationEntries& entries, const StationTokenIndex& token_index);
    CleanedRecord make(const CatalogueRecord& record);
    // Fills `out`, reusing its strings' storage.
    void make_into(CleanedRecord& out, const CatalogueRecord& record);

private:
    struct StationFacts {
        std::string canonical, url;
    };
    struct DiscovererFacts {
        DiscovererCredits credits;
        std::string canonical;
    };
    const StationEntries& entries_;
    const StationTokenIndex& token_index_;
    std::unordered_map<std::string, StationFacts> stations_;
    std::unordered_map<std::string, DiscovererFacts> discoverers_;
    std::unordered_map<std::string, std::string> codes_;
    std::string pair_key_;
};
// Progress step clean_export, counting records.
std::vector<CleanedRecord> collect_cleaned_records(const ProgressCallback& progress = {});

// The record as one JSON object of the program's JSON form (keys sorted).
json cleaned_record_to_json(const CleanedRecord& record);
// The same object as dump_pretty writes it, every line but the first indented by
// `indent` more blanks (its place inside the export's array).
void append_cleaned_record_json(std::string& out, const CleanedRecord& record, int indent = 0);
// The "DiscovererCredits" CSV cell: [{"name": ..., "credit": ...}, ...].
std::string credits_csv_text(const DiscovererCredits& credits);

std::filesystem::path clean_export_csv_path();       // "corvane_cleaned_objects.csv"
std::filesystem::path clean_export_json_path();      // "corvane_cleaned_objects.json"
std::filesystem::path problem_stations_csv_path();   // "corvane_problem_stations.csv"

struct CleanedExportPaths {
    std::filesystem::path csv;
    std::filesystem::path json;
};
// One pass: both files streamed record by record into temporary files and renamed into
// place at the end, so a failed run keeps the earlier complete files.
CleanedExportPaths export_cleaned_records(const ProgressCallback& progress = {});

// The cleaned records as a VOTable ("corvane_catalogue.vot" in the data directory): the
// export's columns, then each station's longitude and latitude from the list of
// observatory codes. Same progress as the export; written through a temporary file.
std::filesystem::path catalogue_votable_path();
std::filesystem::path export_catalogue_votable(const ProgressCallback& progress = {});
// The same table into another file (a private copy for another program).
void write_catalogue_votable(const std::filesystem::path& path, const ProgressCallback& progress = {});

inline constexpr std::array<std::string_view, 9> PROBLEM_STATION_COLUMNS{
    "StationName", "Discoverer", "StationCode", "Count", "ExampleNumber",
    "ExamplePage", "ExampleLine", "ExampleURL", "ExampleRawLine"};
// Progress step problem_stations, one per page.
std::filesystem::path export_problem_stations(const ProgressCallback& progress = {});

}  // namespace corvane
