// The three report files of a search: CSV, a self-contained HTML page, plain text.
#pragma once

#include <filesystem>
#include <string>
#include <tuple>

#include "corvane_core/search.h"

namespace corvane {

struct ReportPaths {
    std::filesystem::path csv, html, text;
};

ReportPaths write_reports(const SearchResult& result);
void write_csv(const SearchResult& result, const std::filesystem::path& path);
void write_html(const SearchResult& result, const std::filesystem::path& path);
void write_text_report(const SearchResult& result, const std::filesystem::path& path);

std::string slug_for_term(const std::string& term);
// The filters add a suffix (filters_file_suffix) before "_hits".
ReportPaths output_paths_for_term(const std::string& term, const std::string& mode = "discoverer",
                                  const SearchFilters& filters = {});
// The distinct-objects wording of the summaries: "im Entdeckernamen", with the filters
// named after it in parentheses when there are any.
std::string mode_and_filters_phrase(const std::string& mode, const SearchFilters& filters);
// The summaries' label of the distinct-objects count, up to its ": ": with a term
// `Anzahl verschiedener Asteroiden mit "T" im Entdeckernamen (...)`; an empty term
// searched nothing in a name, so only the filters are named.
std::string asteroid_count_label(const std::string& term, const std::string& mode, const SearchFilters& filters);

}  // namespace corvane
