// Counting the hits of a search, and the counting and formatting helpers shared by
// charts, evaluation tables and videos.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvane_core/json_io.h"
#include "corvane_core/record.h"

namespace corvane {

// An ordered map: the order is part of the result.
using CountList = std::vector<std::pair<std::string, long long>>;
using CounterItems = std::vector<std::pair<std::string, double>>;

struct SearchStatistics {
    long long hits = 0;                  // "Treffer"
    long long pages_examined = 0;        // "Untersuchte Seiten"
    long long distinct_asteroids = 0;    // "Verschiedene Asteroiden"
    long long pages_with_hits = 0;       // "Seiten mit Treffern"
    CountList named_unnamed;             // "Benannt/Unbenannt"
    CountList hit_types;                 // "Trefferart"
    CountList discovery_years;           // "Entdeckungsjahr"
    CountList station_names;             // "Stationsname"
    CountList discoverers;               // "Entdecker"
    CountList hits_per_page;             // "Treffer pro MPC-Datei"
    CountList hits_per_url;              // "Treffer pro URL"
    CountList minor_planet_names;        // "MinorPlanetName-Werte"
};

SearchStatistics build_statistics(const std::vector<CatalogueRecord>& hits, long long pages_examined,
                                  long long distinct_asteroids);
// The statistics map with its German keys, in their fixed order.
ordered_json statistics_to_json(const SearchStatistics& stats);

// Values that cannot be read as numbers count as 0; zero items are dropped.
CounterItems sort_counter_items(const std::vector<std::pair<std::string, std::string>>& items);
CounterItems sort_counter_items(const CounterItems& items);
CounterItems sort_counter_items(const CountList& items);
CounterItems top_items_with_other_float(const CounterItems& items, size_t limit = 20,
                                        const std::string& other_label = "Andere");
long long nice_axis_max(long long value);
std::string format_count_value(double value);
std::string format_count_value(const std::string& value);
std::string generated_at_text(std::optional<std::time_t> when = std::nullopt);

}  // namespace corvane
