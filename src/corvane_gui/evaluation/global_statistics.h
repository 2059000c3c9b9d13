// Catalogue-wide statistics counted by grouped queries on the search database, with
// their cache file; the discoverer name list for the name picker with its cache; the
// raw data text export; and the variant accumulator the counts share.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "corvane_core/common.h"
#include "corvane_core/refresh.h"
#include "corvane_core/statistics.h"

namespace corvane {

inline constexpr int GLOBAL_STATS_CACHE_VERSION = 5;  // 4: object rows only; 5: similar station names
inline constexpr int NAME_CHOICES_CACHE_VERSION = 2;  // 2: object rows only

// Statistic names: keys of the cache file and of the charts.
inline constexpr std::string_view STAT_NAMED = "Benannt/Unbenannt";
inline constexpr std::string_view STAT_YEAR = "Entdeckungsjahr";
inline constexpr std::string_view STAT_STATION_NAME = "Stationsname";
inline constexpr std::string_view STAT_STATION_CODE = "Stationscode";
inline constexpr std::string_view STAT_DISCOVERER = "Entdecker";
inline constexpr std::string_view STAT_TOTAL = "_Total";
inline constexpr std::string_view TOTAL_LABEL = "AlleObjekte";
inline constexpr std::string_view NAMED_LABEL = "Benannt";
inline constexpr std::string_view UNNAMED_LABEL = "Unbenannt";

// One statistic: label -> count in the map's order. Integer statistics (named, years,
// codes) are written to files without a decimal point, the others as floats.
struct Statistic {
    CounterItems items;
    bool integer = false;
    // Count of a label, 0 when absent.
    double value(std::string_view label) const;
};
using GlobalStatistics = std::map<std::string, Statistic, std::less<>>;

// (discoverer name, weight): weight descending, then case-folded name.
using NameChoices = std::vector<std::pair<std::string, double>>;

std::filesystem::path global_stats_cache_path();   // cache dir / "global_statistics_cache.json"
std::filesystem::path name_choices_cache_path();   // cache dir / "name_choices_cache.json"
std::filesystem::path raw_data_text_path();        // data dir / "raw_data_text.txt"
std::filesystem::path raw_data_text_meta_path();   // data dir / "raw_data_text.meta.json"

// SHA-256 of a file's bytes, "" when it cannot be read.
std::string file_sha256_or_empty(const std::filesystem::path& path);
// The digest file_sha256_or_empty remembers for the file as it is now ("" when it is
// absent); nullopt when it would have to read the file.
std::optional<std::string> remembered_file_sha256(const std::filesystem::path& path);

// Over the page index (content hash, Last-Modified, ETag per page), the station file
// and both override files; not over the undo and change logs.
std::string global_stats_fingerprint();
std::optional<GlobalStatistics> load_global_stats_cache(const std::string& fingerprint);
void save_global_stats_cache(const std::string& fingerprint, const GlobalStatistics& stats);

// Progress step global_statistic with its passes (global_cache for a cache hit). With use_cache
// false the cache is ignored, and rewritten either way.
GlobalStatistics aggregate_cached_statistics(const ProgressCallback& progress = {}, bool use_cache = true);

std::string name_choices_fingerprint();
std::optional<NameChoices> load_name_choices_cache(const std::string& fingerprint);
void save_name_choices_cache(const std::string& fingerprint, const NameChoices& choices);
// Progress step name_list (name_cache for a cache hit). Never lists "Unknown".
NameChoices collect_name_choices_fast(const ProgressCallback& progress = {});

// Progress step raw_data. Rewritten only when the database's signature or record
// count changed; the meta file is written last.
std::filesystem::path ensure_raw_data_text_export(const ProgressCallback& progress = {});

// The refresh pipeline (corvane_core/refresh.h) with the steps above the core that every
// refresh runs: the raw text export once the database is current, and dropping the
// derived caches after a forced refresh. The command line and the window both use it.
RefreshOptions with_derived_data_steps(RefreshOptions options);

// Group key -> spelling -> weight, groups and spellings in the order first added.
class VariantAccumulator {
public:
    struct Group {
        std::string key;
        std::vector<std::pair<std::string, double>> spellings;
    };
    void add(std::string_view group_key, const std::string& spelling, double amount);
    const std::vector<Group>& groups() const { return groups_; }

    // Remembers value -> (spelling, group key) for add_variant_weight, per field.
    struct Resolved {
        std::string spelling, key;
    };
    std::unordered_map<std::string, Resolved> resolved;

private:
    std::vector<Group> groups_;
    std::unordered_map<std::string, size_t> group_of_key_;
    std::unordered_map<std::string, std::pair<size_t, size_t>> slot_of_spelling_;
};

// Adds `amount` to the value's spelling (its override target when one applies; an empty
// value is "Unknown") in the group of the spelling's variant key. field: "StationName"
// or "Discoverer". One accumulator per field.
void add_variant_weight(VariantAccumulator& accumulator, std::string_view field, std::string_view value,
                        double amount);
// Canonical spelling (greatest weight, ties to the case-folded spelling that sorts
// first) -> the group's total weight, in the order the groups were first added.
CounterItems finalize_variant_counter(const VariantAccumulator& accumulator);

}  // namespace corvane
