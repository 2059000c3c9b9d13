// The filter options the search benchmarks pass to their search process.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "corvane_core/common.h"
#include "corvane_core/search_filters.h"

namespace bench {

// Filter options from argv[first] on: --code C, --years Y, --named yes|no, --station S,
// --numbers R, --mode M. A bad value or an unknown option throws: a benchmark never
// measures a search other than the one it was asked for.
inline corvane::SearchFilters parse_search_filter_args(int argc, char** argv, int first, std::string& mode) {
    using namespace corvane;
    FilterTexts texts;
    for (int i = first; i < argc; i += 2) {
        const std::string key = argv[i];
        if (i + 1 >= argc) throw Error("option without a value: " + key);
        const std::string value = argv[i + 1];
        if (key == "--code") texts.code = value;
        else if (key == "--years") texts.years = value;
        else if (key == "--named") texts.named = value;
        else if (key == "--station") texts.station = value;
        else if (key == "--numbers") texts.numbers = value;
        else if (key == "--mode") mode = value;
        else throw Error("unknown option: " + key);
    }
    if (check_search_mode(mode) != FilterProblem::none) throw Error("bad --mode value: " + mode);
    SearchFilters f;
    if (const auto error = parse_filter_texts(texts, f)) {
        const std::pair<const char*, const std::string*> bad[] = {
            {"--code", &texts.code}, {"--years", &texts.years}, {"--named", &texts.named}, {"--numbers", &texts.numbers}};
        const auto& [option, text] = bad[static_cast<int>(error->field)];
        throw Error(std::string("bad ") + option + " value \"" + *text + "\"" +
                    (error->problem == FilterProblem::reversed ? " (range reversed)" : ""));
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
