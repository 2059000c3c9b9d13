/*
 * Turns search results and statistics into the labelled counts that charts and evaluation rows are
 * made from. search_chart_specs describes the charts of a search with their complete counts;
 * pie_items_for_readability and histogram_items cut such counts down to what a drawing can hold.
 * The station counts are merged beforehand by merged_station_counts and handed in. Nothing is kept
 * between calls.
 */
#include "corvane_gui/desktop/chart_data.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <unordered_map>

#include "corvane_core/text.h"
#include "corvane_gui/curation/names.h"
#include "corvane_gui/desktop/failure_words.h"
#include "corvane_gui/desktop/texts.h"

namespace corvane {

CounterItems to_counter_items(const CountList& list) {
    CounterItems out;
    out.reserve(list.size());
    for (const auto& [label, count] : list) out.emplace_back(label, static_cast<double>(count));
    return out;
}

// With a total of 100, the small counts 60, 37 and 3 keep all their names, because 3 is the only
// one under 3.5 %. Counts of 60, 37, 2 and 1 end as 60, 37 and a rest of 3.
CounterItems pie_items_for_readability(const CounterItems& data, bool small, const std::string& other_label) {
    CounterItems items = sort_counter_items(data);
    double total = 0;
    for (const auto& item : items) total += item.second;
    // Keeps the share from dividing by zero when every count is 0; all shares are then 0 and fall
    // below the cut.
    if (total == 0) total = 1;
    const size_t max_slices = small ? 8 : 12;
    const double min_share = small ? 0.035 : 0.025;
    CounterItems kept;
    std::vector<size_t> below;  // the items below the cut
    for (size_t i = 0; i < items.size(); ++i) {
        if (i >= max_slices || items[i].second / total < min_share)
            below.push_back(i);
        else
            kept.push_back(items[i]);
    }
    // Many equal items can all miss the least share: 50 of them have 2 % each in a large pie. The
    // first is then kept, and since `below` holds every index in order, its first entry is that
    // item.
    if (kept.empty() && !items.empty()) {
        kept.push_back(items[0]);
        below.erase(below.begin());
    }
    double rest = 0;
    for (size_t i : below) rest += items[i].second;
    // One item below the cut keeps its name: "Andere" would hide what it is.
    if (below.size() == 1)
        kept.push_back(items[below.front()]);
    else if (rest != 0)
        kept.emplace_back(other_label, rest);
    return kept;
}

namespace {

// Longer runs of years without hits become one bar.
constexpr long long MAX_FILLED_YEARS = 12;

// Signs, spaces and the empty label are refused, so the labels that pass can be read as numbers.
bool all_digits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// A single label that is not a number makes the whole list a list of categories, and no gaps are
// filled.
HistogramItems histogram_items(const CounterItems& data, const std::string& other_label) {
    HistogramItems out;
    CounterItems items = sort_counter_items(data);
    out.years = !items.empty() && std::all_of(items.begin(), items.end(), [](const auto& i) { return all_digits(i.first); });
    if (out.years) {
        // Years as numbers; labels of many digits compare by length first.
        std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
            // Without leading zeros the longer number is the larger one, so 998 comes before 1904
            // without any conversion that could overflow. One digit always stays, so "000"
            // compares as "0".
            std::string_view x = a.first, y = b.first;
            while (x.size() > 1 && x.front() == '0') x.remove_prefix(1);
            while (y.size() > 1 && y.front() == '0') y.remove_prefix(1);
            if (x.size() != y.size()) return x.size() < y.size();
            return x < y;
        });
        // Years without hits are shown as empty bars, a longer run of them as one
        // empty bar named by its span (the axis break), so that 1904 never stands next
        // to 1980 as if they were neighbours.
        CounterItems filled;
        for (size_t i = 0; i < items.size(); ++i) {
            // Labels of ten or more digits are kept as bars, but no gap beside them is filled.
            // This keeps stoll and the sums within range.
            if (i > 0 && items[i - 1].first.size() < 10 && items[i].first.size() < 10) {
                const long long before = std::stoll(items[i - 1].first), year = std::stoll(items[i].first);
                // 1904 and 1910 get the five bars 1905 to 1909; 1904 and 1980 have 75 years
                // between them and get the one bar "1905-1979". Equal or neighbouring years add
                // nothing.
                if (year - before - 1 > MAX_FILLED_YEARS)
                    filled.emplace_back(std::to_string(before + 1) + "-" + std::to_string(year - 1), 0.0);
                else
                    for (long long y = before + 1; y < year; ++y) filled.emplace_back(std::to_string(y), 0.0);
            }
            filled.push_back(items[i]);
        }
        out.items = std::move(filled);
        return out;
    }
    // After the cut the entries are put in order of count again, ties by label, so the rest also
    // stands where its size puts it.
    items = top_items_with_other_float(items, 20, other_label);
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
        if (a.second != b.second) return a.second > b.second;
        return a.first < b.first;
    });
    out.items = std::move(items);
    return out;
}

// Each exact spelling is looked up in slot_of_name, which leads to its group and its counter
// there, so the variant key is worked out once per spelling and not once per hit. The slots are
// indices because the vectors grow and pointers into them would go stale.
CounterItems merged_station_counts(const std::vector<CatalogueRecord>& hits) {
    struct Group {
        std::vector<std::pair<std::string, long long>> spellings;  // first-seen order
        long long total = 0;
    };
    std::vector<Group> groups;
    std::unordered_map<std::string, size_t> group_of_key;
    std::unordered_map<std::string, std::pair<size_t, size_t>> slot_of_name;
    for (const CatalogueRecord& hit : hits) {
        const std::string& name = hit.station_name;
        // Hits without a station name count in no group, so the totals can be lower than the
        // number of hits.
        if (trim_view(name).empty()) continue;
        auto found = slot_of_name.find(name);
        if (found == slot_of_name.end()) {
            std::string key = station_variant_key(name);
            // Without this, all names with an empty key would fall into one group.
            if (key.empty()) key = casefold(name);
            // The size before the insertion is the index the new group gets when it is appended on
            // the next line.
            auto [g, inserted] = group_of_key.emplace(key, groups.size());
            if (inserted) groups.emplace_back();
            Group& group = groups[g->second];
            found = slot_of_name.emplace(name, std::make_pair(g->second, group.spellings.size())).first;
            group.spellings.emplace_back(name, 0);
        }
        Group& group = groups[found->second.first];
        ++group.spellings[found->second.second].second;
        ++group.total;
    }
    CounterItems out;
    out.reserve(groups.size());
    for (const Group& group : groups) {
        const std::pair<std::string, long long>* best = nullptr;
        std::string best_folded;
        for (const auto& spelling : group.spellings) {
            std::string folded = casefold(spelling.first);
            // At equal counts the spelling that comes first in folded form wins, so the name shown
            // does not depend on the order of the hits unless the folded forms are equal too.
            if (!best || spelling.second > best->second || (spelling.second == best->second && folded < best_folded)) {
                best = &spelling;
                best_folded = std::move(folded);
            }
        }
        // `best` is set here, because a group gets its first spelling as soon as it is made.
        out.emplace_back(best->first, static_cast<double>(group.total));
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return out;
}

namespace {

struct SmallChartDef {
    const char* chart;  // the chart's name, not a text key
    const char* title_key;
    const char* type;
};
// The order here is the order of the returned charts. A new entry also needs its own branch in
// search_chart_specs, where a name not listed there takes the discovery years.
const SmallChartDef SMALL_CHARTS[] = {
    {"hit_type", "chart_hit_type", "pie"},
    {"named", "chart_named", "pie"},
    {"station", "chart_station", "pie"},
    {"year", "chart_year", "hist"},
};

struct GlobalChartDef {
    std::string_view statistic;
    const char* title_key;
};
const GlobalChartDef GLOBAL_CHART_ROWS[] = {
    {STAT_NAMED, "chart_named"},       {STAT_YEAR, "chart_year"},           {STAT_STATION_NAME, "chart_station"},
    {STAT_STATION_CODE, "chart_station_code"}, {STAT_DISCOVERER, "col_discoverer"},
};

}  // namespace

std::vector<ChartSpec> search_chart_specs(const SearchResult& result, const CounterItems& stations,
                                          const std::string& language) {
    const SearchStatistics& stats = result.stats;
    const std::string context = trim(result.term);
    std::vector<ChartSpec> specs;
    for (const SmallChartDef& def : SMALL_CHARTS) {
        ChartSpec spec;
        spec.key = def.chart;
        spec.title = t(language, def.title_key);
        spec.title_key = def.title_key;
        spec.type = def.type;
        spec.name_context = context;
        spec.filters = result.filters;
        const std::string_view chart = def.chart;
        if (chart == "hit_type") {
            spec.data = to_counter_items(stats.hit_types);
            // The stored hit type is replaced by words in the language, so these labels belong to
            // the language of this call.
            for (auto& item : spec.data) item.first = hit_type_words(language, item.first);
        } else if (chart == "named") {
            spec.data = to_counter_items(stats.named_unnamed);
            for (auto& item : spec.data) item.first = named_words(language, item.first);
        }
        else if (chart == "station") spec.data = stations;
        else spec.data = to_counter_items(stats.discovery_years);
        specs.push_back(std::move(spec));
    }
    return specs;
}

EvaluationRows global_chart_rows(const GlobalStatistics& stats, const std::string& language) {
    EvaluationRows rows;
    for (const GlobalChartDef& def : GLOBAL_CHART_ROWS) {
        auto it = stats.find(def.statistic);
        // A statistic that is absent adds no rows; the others keep the order of the table.
        if (it == stats.end()) continue;
        EvaluationRows part =
            rows_from_chart(t(language, def.title_key), it->second.items, 80, statistic_row_kind(def.statistic));
        rows.insert(rows.end(), part.begin(), part.end());
    }
    return rows;
}

}  // namespace corvane
