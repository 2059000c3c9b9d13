/*
 * Turns a list of hits into ordered counts, exports them as JSON, and prepares counts and numbers
 * for charts and tables. build_statistics runs one counting pass per field, each filling its own
 * first-seen counter, then takes the lists out and re-sorts those whose order should depend on key
 * or count. Separately, the sort_counter_items overloads bring their input into label and double
 * pairs and hand them to sorted_items, on which top_items_with_other_float builds. No state is
 * shared between calls.
 */
#include "corvane_core/statistics.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <unordered_map>

#include <fmt/format.h>

#include "corvane_core/executor.h"
#include "corvane_core/http.h"
#include "corvane_core/json_io.h"
#include "corvane_core/text.h"

namespace corvane {

namespace {

// From this many hits the counts are made on threads.
constexpr size_t PARALLEL_STATISTICS_HITS = 20000;

// Counts in order of first occurrence.
class FirstSeenCounter {
public:
    void add(const std::string& key) {
        // Hits come sorted by page, so neighbours often share a key: skip the hash then.
        if (last_ < items_.size() && items_[last_].first == key) {
            ++items_[last_].second;
            return;
        }
        // The position offered is the current list size, which is exactly where the append below
        // puts a new key. For a known key try_emplace changes nothing and returns the stored
        // position.
        auto [it, inserted] = index_.try_emplace(key, items_.size());
        if (inserted)
            items_.emplace_back(key, 1);
        else
            ++items_[it->second].second;
        last_ = it->second;
    }
    // Moves out only the list; index_ keeps its old positions, so take is the last call on a
    // counter.
    CountList take() { return std::move(items_); }

private:
    CountList items_;
    std::unordered_map<std::string, size_t> index_;
    // Starts at the largest size_t, so the bounds test in add fails until a first key is stored.
    size_t last_ = static_cast<size_t>(-1);
};

// Keys compare bytewise. They are unique in a counter's list, so an unstable sort still gives one
// definite order.
CountList by_key(CountList items) {
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return items;
}

// Largest count first. The stable sort keeps first-seen order among ties: A 2, B 5, C 2 becomes B,
// A, C.
CountList by_count(CountList items) {
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return items;
}

// A number the way a float conversion of the text reads it; nullopt when it is none.
std::optional<double> parse_number(std::string_view text) {
    // The owned copy also supplies the terminating null that strtod needs, which a string_view
    // does not guarantee.
    std::string t = trim(text);
    if (t.empty()) return std::nullopt;
    const char* begin = t.c_str();
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(begin, &end);
    // The whole text must be consumed, so "12 km" is no number although strtod reads the 12.
    if (end != begin + t.size()) return std::nullopt;
    // strtod also reads hexadecimal forms, which a plain float conversion does not.
    if (t.find_first_of("xX") != std::string::npos) return std::nullopt;
    return v;
}

// Orders by value, largest first, then by case-folded label, then by input order: b 2, A 2, c 5
// becomes c, A, b.
CounterItems sorted_items(CounterItems items) {
    // NaN has to go before sorting, because it compares false with everything and would break the
    // ordering std::stable_sort relies on. Erasing first also keeps items and folded aligned by
    // index.
    items.erase(std::remove_if(items.begin(), items.end(),
                               [](const auto& it) { return it.second == 0.0 || std::isnan(it.second); }),
                items.end());
    // Folded once per label here rather than again in every comparison.
    std::vector<std::string> folded;
    folded.reserve(items.size());
    for (const auto& it : items) folded.push_back(casefold(it.first));
    // Sorts positions instead of the items, so that items[i] and folded[i] keep belonging together
    // during the sort.
    std::vector<size_t> order(items.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (items[a].second != items[b].second) return items[a].second > items[b].second;
        return folded[a] < folded[b];
    });
    CounterItems out;
    out.reserve(items.size());
    // Each position occurs once in order, so no item is moved from twice.
    for (size_t i : order) out.push_back(std::move(items[i]));
    return out;
}

}  // namespace

SearchStatistics build_statistics(const std::vector<CatalogueRecord>& hits, long long pages_examined,
                                  long long distinct_asteroids) {
    SearchStatistics s;
    s.hits = static_cast<long long>(hits.size());
    s.pages_examined = pages_examined;
    s.distinct_asteroids = distinct_asteroids;

    // Each pass writes to one counter of its own and only reads hits, so the passes need no lock
    // and may run in any order.
    FirstSeenCounter named, types, years, stations, discoverers, pages, urls, names;
    // One pass over the hits per count; a large result runs the passes on threads (each
    // in hit order, so every count keeps its first-seen order).
    const std::string named_key = "Benannt", unnamed_key = "Unbenannt";
    // Builds a pass for one text field. Hits with an empty field are skipped, so such a list can
    // add up to less than the number of hits. The field pointer is captured by value because the
    // closure outlives this call.
    auto count_field = [&](FirstSeenCounter& counter, std::string CatalogueRecord::*field) {
        return [&counter, &hits, field] {
            for (const auto& h : hits)
                if (!(h.*field).empty()) counter.add(h.*field);
        };
    };
    const std::vector<std::function<void()>> passes = {
        [&] {
            for (const auto& h : hits) named.add(h.minor_planet_name.empty() ? unnamed_key : named_key);
        },
        count_field(types, &CatalogueRecord::hit_type),
        count_field(years, &CatalogueRecord::discovery_year),
        count_field(stations, &CatalogueRecord::station_name),
        count_field(discoverers, &CatalogueRecord::discoverer),
        [&] {
            // A hit without a stored page name is counted under the name derived from its URL, so
            // each hit adds to some page.
            for (const auto& h : hits)
                if (!h.page.empty())
                    pages.add(h.page);
                else
                    pages.add(page_filename(h.url));
        },
        [&] {
            for (const auto& h : hits) urls.add(h.url);
        },
        count_field(names, &CatalogueRecord::minor_planet_name),
    };
    // One worker per pass. The lists may be taken only after the passes have finished.
    if (hits.size() >= PARALLEL_STATISTICS_HITS)
        run_parallel(passes, ParallelOptions{.workers = passes.size()});
    else
        for (const auto& pass : passes) pass();
    // This list and the hit types stay in first-seen order; the others are sorted by key or by
    // count.
    s.named_unnamed = named.take();
    s.hit_types = types.take();
    s.discovery_years = by_key(years.take());
    s.station_names = by_count(stations.take());
    s.discoverers = by_count(discoverers.take());
    s.hits_per_page = by_key(pages.take());
    // Page keys are unique in the list, so its length is the number of different pages with hits.
    s.pages_with_hits = static_cast<long long>(s.hits_per_page.size());
    s.hits_per_url = by_key(urls.take());
    s.minor_planet_names = by_key(names.take());
    return s;
}

ordered_json statistics_to_json(const SearchStatistics& s) {
    // Starting from object() makes an empty list come out as {} rather than null.
    auto map = [](const CountList& items) {
        ordered_json m = ordered_json::object();
        for (const auto& [k, v] : items) m[k] = v;
        return m;
    };
    ordered_json out = ordered_json::object();
    out["Treffer"] = s.hits;
    out["Untersuchte Seiten"] = s.pages_examined;
    out["Verschiedene Asteroiden"] = s.distinct_asteroids;
    out["Seiten mit Treffern"] = s.pages_with_hits;
    out["Benannt/Unbenannt"] = map(s.named_unnamed);
    out["Trefferart"] = map(s.hit_types);
    out["Entdeckungsjahr"] = map(s.discovery_years);
    out["Stationsname"] = map(s.station_names);
    out["Entdecker"] = map(s.discoverers);
    out["Treffer pro MPC-Datei"] = map(s.hits_per_page);
    out["Treffer pro URL"] = map(s.hits_per_url);
    out["MinorPlanetName-Werte"] = map(s.minor_planet_names);
    return out;
}

CounterItems sort_counter_items(const std::vector<std::pair<std::string, std::string>>& items) {
    CounterItems converted;
    converted.reserve(items.size());
    for (const auto& [label, value] : items) converted.emplace_back(label, parse_number(value).value_or(0.0));
    return sorted_items(std::move(converted));
}

CounterItems sort_counter_items(const CounterItems& items) { return sorted_items(items); }

CounterItems sort_counter_items(const CountList& items) {
    CounterItems converted;
    converted.reserve(items.size());
    for (const auto& [label, value] : items) converted.emplace_back(label, static_cast<double>(value));
    return sorted_items(std::move(converted));
}

// Returns at most limit + 1 items. The remainder goes last whatever its size: 5, 3, 2, 1 with
// limit 2 gives 5, 3 and an other item of 3. If nothing exceeds the limit, no such item is added.
CounterItems top_items_with_other_float(const CounterItems& items, size_t limit, const std::string& other_label) {
    CounterItems sorted = sort_counter_items(items);
    if (sorted.size() <= limit) return sorted;
    double rest = 0.0;
    for (size_t i = limit; i < sorted.size(); ++i) rest += sorted[i].second;
    sorted.resize(limit);
    // Negative values can cancel positive ones, and a remainder of exactly zero gets no item,
    // matching the dropped zeros above.
    if (rest != 0.0) sorted.emplace_back(other_label, rest);
    return sorted;
}

// Rounds up to 1, 2 or 5 times a power of ten. For 37, m ends at 10 and the steps 10, 20, 50 give
// 50; for 730, m is 100, 500 is too small and the result is 1000. Zero and negative values give 1,
// so the axis never has zero length.
long long nice_axis_max(long long value) {
    if (value <= 0) return 1;
    long long m = 1;
    while (m <= value / 10) m *= 10;
    for (long long f : {1LL, 2LL, 5LL})
        if (f * m >= value) return f * m;
    return 10 * m;
}

std::string format_count_value(double value) {
    if (!std::isfinite(value)) return fmt::format("{}", value);
    const double whole = std::round(value);
    // Values within 1e-7 of a whole number print without decimals. A tiny negative value rounds to
    // -0.0, which the comparison replaces so that "0" appears instead of "-0".
    if (std::fabs(value - whole) < 1e-7) return fmt::format("{:.0f}", whole == 0.0 ? 0.0 : whole);
    if (std::fabs(value * 2 - std::round(value * 2)) < 1e-7) return fmt::format("{:.1f}", value);
    // Two decimals are always present here, so stripping zeros stops at the point at the latest
    // and cannot reach the integer digits: 0.104 gives "0.10", then "0.1".
    std::string text = fmt::format("{:.2f}", value);
    while (!text.empty() && text.back() == '0') text.pop_back();
    // Needed when rounding leaves only zeros: 2.999 becomes "3.00", then "3.", then "3".
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

// Text that is not a number comes back unchanged, including its surrounding spaces.
std::string format_count_value(const std::string& value) {
    std::optional<double> v = parse_number(value);
    if (!v) return value;
    return format_count_value(*v);
}

std::string generated_at_text(std::optional<std::time_t> when) {
    // Tests whether a time was given, not its value, so time 0 is used as passed and not replaced
    // by now.
    return "Generated at " + format_time(when ? *when : std::time(nullptr));
}

}  // namespace corvane
