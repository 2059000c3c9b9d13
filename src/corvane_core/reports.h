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
ReportPaths output_paths_for_term(const std::string& term, const std::string& mode = "discoverer");

}  // namespace corvane
