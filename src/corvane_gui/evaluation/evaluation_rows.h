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
#include "corvane_gui/evaluation/global_statistics.h"

namespace corvane {

struct EvaluationRow {
    std::string category;
    std::string item;
    std::variant<double, std::string> value;  // a count, candidate codes or a file status
    std::string detail;
    bool operator==(const EvaluationRow&) const = default;
};
using EvaluationRows = std::vector<EvaluationRow>;

// The value as the evaluation table shows it (count formatting for numbers).
std::string row_value_text(const EvaluationRow& row);

EvaluationRows rows_from_chart(const std::string& title, const CounterItems& data, size_t limit = 80);
// Values given as text: those that are no number count as 0 and give no row.
EvaluationRows rows_from_chart(const std::string& title, const std::vector<std::pair<std::string, std::string>>& data,
                               size_t limit = 80);
EvaluationRows rows_from_search_result(const SearchResult& result);
EvaluationRows rows_from_variant_groups(const std::vector<VariantGroup>& groups, size_t limit = 160);
EvaluationRows rows_from_code_candidates(const std::vector<CodeCandidateRow>& rows, size_t limit = 200);
// "Ausgabe"/"Output" rows for the output files; items stay German in both languages.
// The output files, then one row per page whose last download or update check failed
// (category "Seitenfehler" / "Page error", the address, the error, when and what failed).
// With `pending`: a large file whose digest is not known yet is not read here; its row
// says "sha256 ..." and its path goes to `pending` (for file_status on another thread).
EvaluationRows rows_from_artifacts(const std::string& language = "de",
                                   std::vector<std::filesystem::path>* pending = nullptr);
// "Abruf fehlgeschlagen am <time>" / "download failed at <time>" (or the check's).
std::string failure_detail(const PageFailure& failure, const std::string& language = "de");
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

// "Gruen"/"Green", "Rot"/"Red", "Gelb"/"Yellow" for true, false, absent.
std::string traffic_light(std::optional<bool> value, const std::string& language = "de");
// "fehlt", or "YYYY-MM-DD HH:MM:SS, {size} Bytes, sha256 {16 hex digits}".
std::string file_status(const std::filesystem::path& path);
// file_status when it costs no reading of a file over `max_read` bytes (the file is
// absent, small, or its digest is remembered); otherwise nullopt.
std::optional<std::string> quick_file_status(const std::filesystem::path& path, long long max_read);

using DataStatus = std::vector<std::pair<std::string, std::string>>;
// Reads every cached page (its digest), the statistics cache and the override files: on
// the full catalogue a few seconds, so the window takes it as background work. Progress
// step data_status, one per cached page.
DataStatus data_status_snapshot(const std::string& language = "de", const ProgressCallback& progress = {});

// The output files the rows list.
std::filesystem::path all_evaluations_report_path();  // data dir / "corvane_all_evaluations.html"
std::filesystem::path video_gallery_path();           // data dir / "videos" / "video_gallery.html"

}  // namespace corvane
