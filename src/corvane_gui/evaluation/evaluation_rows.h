// Rows of the evaluation table (category, item, value, detail), the output-file rows,
// file status and traffic lights, the data-status snapshot and the create-all run.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "corvane_core/common.h"
#include "corvane_core/page_cache.h"
#include "corvane_core/search.h"
#include "corvane_core/statistics.h"
#include "corvane_gui/curation/review_lists.h"
#include "corvane_gui/curation/traffic_light.h"
#include "corvane_gui/evaluation/global_statistics.h"

namespace corvane {

// What a row is: the window words output rows by it, knows which rows can be made
// again and which evaluations have no rows yet.
enum class RowKind {
    other,
    // A search's charts and counts.
    search_hit_type,
    search_named,
    search_station,
    search_year,
    // A search's counts.
    search_pages,
    search_hits,
    search_asteroids,
    // The global statistic's charts.
    global_named,
    global_year,
    global_station,
    global_station_code,
    global_discoverer,
    variant_group,
    code_candidate,
    station_code_report,
    // The fixed suggestions of the create-all run.
    suggestion_stats_cache,
    suggestion_code_overrides,
    suggestion_video_easing,
    // The output files.
    search_report,
    all_evaluations,
    clean_csv,
    clean_json,
    problem_stations,
    station_code_html,
    station_code_csv,
    video_gallery,
    changes_html,
    // A page whose last download or update check failed.
    page_error,
};

struct EvaluationRow {
    std::string category;
    std::string item;
    std::variant<double, std::string> value;  // a count, candidate codes or a file status
    std::string detail;
    RowKind kind = RowKind::other;
    // The facts the texts above are made of, for wording the row in another language:
    // "term" (a search's chart rows), "station" and "codes" (code candidates).
    std::vector<std::pair<std::string, std::string>> facts = {};
    bool operator==(const EvaluationRow&) const = default;
};
using EvaluationRows = std::vector<EvaluationRow>;

// The value as the evaluation table shows it (count formatting for numbers).
std::string row_value_text(const EvaluationRow& row);

EvaluationRows rows_from_chart(const std::string& title, const CounterItems& data, size_t limit = 80,
                               RowKind kind = RowKind::other);
// Values given as text: those that are no number count as 0 and give no row.
EvaluationRows rows_from_chart(const std::string& title, const std::vector<std::pair<std::string, std::string>>& data,
                               size_t limit = 80, RowKind kind = RowKind::other);
// The kind of the rows of a global statistic (STAT_NAMED, ...); other for any other name.
RowKind statistic_row_kind(std::string_view statistic);
EvaluationRows rows_from_search_result(const SearchResult& result);
EvaluationRows rows_from_variant_groups(const std::vector<VariantGroup>& groups, size_t limit = 160);
EvaluationRows rows_from_code_candidates(const std::vector<CodeCandidateRow>& rows, size_t limit = 200);
// An output file; its item is the German name (the window words it by kind).
struct OutputFile {
    RowKind kind;
    std::string item;
    std::filesystem::path path;
    std::optional<std::string> status;  // file_status; none: the file is missing
};
// The output files in their fixed order. With `pending`: a large file whose digest is not
// known yet is not read here; its status says "sha256 ..." and its path goes to `pending`
// (for file_status on another thread).
// The search report is that of `search` (the term of the last search and its report;
// by default the default term's), "HTML-Bericht <term>".
struct SearchReport {
    std::string term = "Vardek";
    std::filesystem::path html;  // empty: the default report of `term`
};
std::vector<OutputFile> output_files(std::vector<std::filesystem::path>* pending = nullptr,
                                     const SearchReport& search = {});
EvaluationRows rows_from_all_evaluations(const GlobalStatistics& stats, const std::vector<VariantGroup>& groups,
                                         const std::vector<CodeCandidateRow>& candidates);
struct AllEvaluations {
    GlobalStatistics stats;
    std::vector<VariantGroup> groups;
    std::vector<CodeCandidateRow> candidates;
};
// Global statistics (cached), variant groups and code candidates as one run with one
// progress from 0 to 100: evaluation_run_start, evaluation_run with the phase's own event
// as its inner event, evaluation_run_done.
AllEvaluations collect_all_evaluations(const ProgressCallback& progress = {});
// The rows of collect_all_evaluations.
EvaluationRows build_all_evaluation_rows(const ProgressCallback& progress = {});

// Overall progress of one phase report: start + round-half-even(clamp(done/total) * span),
// at most 100; the start alone when total is 0.
long long phase_progress(long long start, long long span, long long done, long long total);

// Green, red, yellow for true, false, absent.
Light traffic_light(std::optional<bool> value);
// "fehlt", or "YYYY-MM-DD HH:MM:SS, {size} Bytes, sha256 {16 hex digits}".
std::string file_status(const std::filesystem::path& path);
// file_status when it costs no reading of a file over `max_read` bytes (the file is
// absent, small, or its digest is remembered); otherwise nullopt.
std::optional<std::string> quick_file_status(const std::filesystem::path& path, long long max_read);

// What a line of the data status tells; the window words it.
enum class DataStatusField {
    generated_at,
    light_page_cache,
    light_stats_cache,
    light_station_cache,
    program_website,
    start_page,
    links_file,
    index_file,
    search_database,
    listed_pages,
    readable_pages,
    unreadable_pages,
    failed_page_count,
    failed_page,  // one per page whose last download or check failed
    station_file,
    name_overrides_file,
    name_undo_file,
    code_overrides_file,
    name_alias_count,
    code_alias_count,
    stats_cache_file,
    stats_cache_created,
    stats_cache_fingerprint,
    stats_cache_matches,
    index_entries,
};

// One line of the data status: what it is and its value as facts. `value` holds a time,
// an address, a count, a file status (file_status; `missing` when the file is absent) or
// a failed page's error; a traffic light and a yes/no carry only the fact.
struct DataStatusEntry {
    DataStatusField field;
    std::string value;
    std::optional<Light> light;
    std::optional<PageFailure> failure;  // failed_page: the page, its error and time
    std::optional<bool> yes;             // stats_cache_matches
    bool missing = false;                // a file status of an absent file
};
using DataStatus = std::vector<DataStatusEntry>;
// Reads every cached page (its digest), the statistics cache and the override files: on
// the full catalogue a few seconds, so the window takes it as background work. Progress
// step data_status, one per cached page.
DataStatus data_status_snapshot(const ProgressCallback& progress = {});

// The output files the rows list.
std::filesystem::path all_evaluations_report_path();  // data dir / "corvane_all_evaluations.html"
std::filesystem::path video_gallery_path();           // data dir / "videos" / "video_gallery.html"

}  // namespace corvane
