// Discovery-circumstance filters that narrow a term search: station name, station code,
// discovery years, named state and number range. Any active filter admits object rows
// only (rows with a discovery date), so page headers never count as unnamed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "corvane_core/record.h"

namespace corvane {

struct SearchFilters {
    std::string station;  // substring of the station name, case- and accent-insensitive; empty: none
    std::string code;     // exact station code (three characters); empty: none
    std::optional<int> year_from, year_to;  // inclusive; both set or neither
    std::optional<bool> named;
    std::optional<long long> number_from, number_to;  // inclusive; both set or neither

    bool active() const {
        return !station.empty() || !code.empty() || year_from || named.has_value() || number_from;
    }
    bool operator==(const SearchFilters&) const = default;
};

inline constexpr int MIN_FILTER_YEAR = 1;
inline constexpr int MAX_FILTER_YEAR = 9999;
inline constexpr long long MAX_FILTER_NUMBER = 999999999;

enum class FilterProblem { none, not_numeric, reversed, bad_code, bad_named, bad_mode };

// "1932" or "1920-1930" (blanks allowed around the parts); `from`/`to` are set on success.
FilterProblem parse_year_range(std::string_view text, int& from, int& to);
// "1000-2000" or a single number.
FilterProblem parse_number_range(std::string_view text, long long& from, long long& to);
// Three letters or digits; stored upper-cased, the form of the station-code column.
FilterProblem parse_station_code(std::string_view text, std::string& code);
// "yes"/"no" (also "ja"/"nein", any case).
FilterProblem parse_named(std::string_view text, bool& named);
// "discoverer", "minor_name" or "all".
FilterProblem check_search_mode(std::string_view mode);

// The filter texts as given (command-line options, the window's filter row, the
// benchmarks); an empty text sets no filter.
struct FilterTexts {
    std::string station, code, years, named, numbers;
};
enum class FilterField { code, years, named, numbers };
struct FilterTextError {
    FilterField field;
    FilterProblem problem;
};
// The texts as filters in `out` (the station text trimmed); else the first bad text in
// the order code, years, named, numbers, and `out` is left as it was. The callers word it.
std::optional<FilterTextError> parse_filter_texts(const FilterTexts& texts, SearchFilters& out);

// The form both search paths compare station names in: accents removed, case folded.
std::string fold_station_text(std::string_view text);

// The year text compared lexically against the filter bounds (the column holds four digits).
std::string year_bound_text(int year);

// Whether a parsed record passes; `station_folded` is fold_station_text of the filter's station.
bool record_passes_filters(const CatalogueRecord& record, const SearchFilters& filters,
                           const std::string& station_folded);

// The filters in words for summaries, report titles and headers (German, file texts),
// e.g. 'Station "Heidelberg", Code 024, Jahre 1920-1930, unbenannt, Nummern 1000-2000'.
// Empty when no filter is active.
std::string describe_filters(const SearchFilters& filters);

// A short, deterministic file-name part for the filters: empty without filters, otherwise
// parts joined by '+' (a character no term slug contains), e.g. "+c024+y1920-1930+unnamed".
std::string filters_file_suffix(const SearchFilters& filters);

}  // namespace corvane
