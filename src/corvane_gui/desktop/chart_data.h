// What the charts show, apart from how they are drawn: the chart descriptions of a
// search, the readable pie data and the bar data. Qt-free.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "corvane_core/search.h"
#include "corvane_core/search_filters.h"
#include "corvane_core/statistics.h"
#include "corvane_gui/evaluation/evaluation_rows.h"
#include "corvane_gui/evaluation/global_statistics.h"

namespace corvane {

struct ChartSpec {
    std::string key;    // "hit_type", "named", "station", "year" or a statistic name
    std::string title;
    std::string title_key;  // the text key the title was made from; "": the title is fixed
    CounterItems data;  // label -> count, in the map's order
    std::string type;   // "pie" or "hist"
    std::string name_context;
    // The search's filters: the charts of a filtered search name them beside the name, in
    // the language they are drawn in.
    SearchFilters filters;
};

// Largest categories kept (at most 8 small / 12 large, each at least 3.5 % / 2.5 % of
// the total), the rest summed under `other_label` (a single item below the cut keeps
// its own name).
CounterItems pie_items_for_readability(const CounterItems& data, bool small, const std::string& other_label);

// Years in order, the years between without hits as empty bars (a run of more than
// twelve as one empty bar named "from-to"); other labels: the 20 largest and the rest.
struct HistogramItems {
    CounterItems items;
    bool years = false;
};
HistogramItems histogram_items(const CounterItems& data, const std::string& other_label);

// Station names of the hits merged by spelling variant: the most frequent spelling of
// each group with the group's total, groups by count descending, ties in first order.
CounterItems merged_station_counts(const std::vector<CatalogueRecord>& hits);

CounterItems to_counter_items(const CountList& list);

// The four small charts of a search (hit type, named, station, year) with titles in
// `language`; `stations`: the merged station counts of its hits.
std::vector<ChartSpec> search_chart_specs(const SearchResult& result, const CounterItems& stations,
                                          const std::string& language);

// The evaluation rows of the catalogue-wide statistics (titles in `language`).
EvaluationRows global_chart_rows(const GlobalStatistics& stats, const std::string& language);

}  // namespace corvane
