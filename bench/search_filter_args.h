// The filter options the search benchmarks pass to their search process.
#pragma once

#include <string>
#include <vector>

#include "corvane_core/search_filters.h"

namespace bench {

// Filter options from argv[first] on: --code C, --years Y, --named yes|no, --station S,
// --numbers R, --mode M.
inline corvane::SearchFilters parse_search_filter_args(int argc, char** argv, int first, std::string& mode) {
    using namespace corvane;
    SearchFilters f;
    for (int i = first; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--code") {
            parse_station_code(value, f.code);
        } else if (key == "--years") {
            int a = 0, b = 0;
            if (parse_year_range(value, a, b) == FilterProblem::none) f.year_from = a, f.year_to = b;
        } else if (key == "--named") {
            bool n = false;
            if (parse_named(value, n) == FilterProblem::none) f.named = n;
        } else if (key == "--station") {
            f.station = value;
        } else if (key == "--numbers") {
            long long a = 0, b = 0;
            if (parse_number_range(value, a, b) == FilterProblem::none) f.number_from = a, f.number_to = b;
        } else if (key == "--mode") {
            mode = value;
        }
    }
    return f;
}

// The options that give `f` back through parse_search_filter_args.
inline std::vector<std::string> search_filter_args(const corvane::SearchFilters& f) {
    std::vector<std::string> out;
    if (!f.code.empty()) out.insert(out.end(), {"--code", f.code});
    if (f.year_from) out.insert(out.end(), {"--years", std::to_string(*f.year_from) + "-" + std::to_string(*f.year_to)});
    if (f.named) out.insert(out.end(), {"--named", *f.named ? "yes" : "no"});
    if (!f.station.empty()) out.insert(out.end(), {"--station", f.station});
    if (f.number_from)
        out.insert(out.end(), {"--numbers", std::to_string(*f.number_from) + "-" + std::to_string(*f.number_to)});
    return out;
}

}  // namespace bench
