// Name rules shared by every catalogue-wide count: the variant key under which spellings
// of one name fall together, the splitting of a discoverer field, fractional credits and
// the canonical spelling (user override first, else the most frequent spelling).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corvane {

inline constexpr std::string_view FIELD_STATION_NAME = "StationName";
inline constexpr std::string_view FIELD_DISCOVERER = "Discoverer";
// Stands for a missing station, station code or discoverer in every statistic.
inline constexpr std::string_view UNKNOWN_LABEL = "Unknown";

// Station key widened by word replacements ("mt" -> "mount", "obs" -> "observatory" ...).
// Lower-case ASCII words separated by single blanks; may be empty. Remembered (bounded).
std::string station_variant_key(std::string_view name);

// "J.", "J. H.", "AB." are initials; "JH", "j. h.", "J.-H." are not.
bool looks_like_initials(std::string_view value);

// Names of a discoverer field in field order; initials after a comma stay with the
// surname before them. Remembered (bounded).
std::vector<std::string> split_discoverers(std::string_view value);

// (canonical name, credit) pairs adding up to 1.0, sorted by the case-folded name;
// ("Unknown", 1.0) for an empty field.
using DiscovererCredits = std::vector<std::pair<std::string, double>>;
DiscovererCredits discoverer_credits(std::string_view value);

// Spelling (as stored, trimmed) -> canonical spelling, per field, from the search
// database alone (no overrides). Every spelling of the database is a key.
struct CanonicalNameMaps {
    using Map = std::unordered_map<std::string, std::string>;
    Map station_name;
    Map discoverer;
    // The map of "StationName" or "Discoverer"; null for any other field.
    const Map* field(std::string_view field_name) const;
};

// Built on first use from grouped queries on the search database (brought up to date
// first), then shared until clear_derived_caches(). Throws corvane::Error when the
// database cannot be read.
std::shared_ptr<const CanonicalNameMaps> canonical_name_maps();

// Override target when one applies, else the canonical spelling of the database, else
// the value itself (spaces normalised); "" for an empty value.
std::string canonical_value(std::string_view field, std::string_view value);

// Drops every derived in-memory cache: canonical name maps, loaded overrides and their
// key maps, code candidates and per-record code assignments. The next caller rebuilds.
void clear_derived_caches();

}  // namespace corvane
