// The catalogue record: one parsed list line, with the keys the station enrichment and
// the term search add. FIELDS maps each file key to its member for CSV, JSON and HTML.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {

using ContextLines = std::vector<std::pair<long long, std::string>>;

struct CatalogueRecord {
    // parser
    std::string url;
    std::string page;
    std::string mpc_file;
    long long line_no = 0;  // "Zeilennummer"
    std::string line;       // "Trefferzeile"
    std::string minor_planet_number;
    std::string minor_planet_name;
    std::string prov_designation;
    std::string discovery_date;
    std::string discovery_year;
    std::string station_name;
    std::string discoverer;
    std::string discovery_reference;
    // station enrichment
    std::string station_code;
    std::string station_code_url;
    std::string station_url;
    // term search (hit records only); the context texts "KontextVorher" and
    // "KontextNachher" are made from the lines when shown (a large result would hold
    // them twice otherwise)
    std::string hit_type;
    ContextLines before;  // "_before", in memory only
    ContextLines after;   // "_after", in memory only

    bool is_object() const { return !discovery_date.empty(); }
};

struct RecordField {
    std::string_view key;
    std::string CatalogueRecord::*member;  // null for "Zeilennummer" (an integer) and the context texts
};

// Every string-valued key plus "Zeilennummer", in the order of the record's definition.
inline constexpr std::array<RecordField, 19> RECORD_FIELDS{{
    {"URL", &CatalogueRecord::url},
    {"Page", &CatalogueRecord::page},
    {"MPCDatei", &CatalogueRecord::mpc_file},
    {"Zeilennummer", nullptr},
    {"Trefferzeile", &CatalogueRecord::line},
    {"MinorPlanetNumber", &CatalogueRecord::minor_planet_number},
    {"MinorPlanetName", &CatalogueRecord::minor_planet_name},
    {"ProvDesignation", &CatalogueRecord::prov_designation},
    {"DiscoveryDate", &CatalogueRecord::discovery_date},
    {"DiscoveryYear", &CatalogueRecord::discovery_year},
    {"StationName", &CatalogueRecord::station_name},
    {"Discoverer", &CatalogueRecord::discoverer},
    {"DiscoveryReference", &CatalogueRecord::discovery_reference},
    {"StationCode", &CatalogueRecord::station_code},
    {"StationCodeURL", &CatalogueRecord::station_code_url},
    {"StationURL", &CatalogueRecord::station_url},
    {"HitType", &CatalogueRecord::hit_type},
    {"KontextVorher", nullptr},
    {"KontextNachher", nullptr},
}};

// Context lines as one text: "N: line" joined by line breaks.
inline void append_context(std::string& out, const ContextLines& lines) {
    for (size_t k = 0; k < lines.size(); ++k) {
        if (k) out.push_back('\n');
        out += std::to_string(lines[k].first);
        out += ": ";
        out += lines[k].second;
    }
}

inline std::string join_context(const ContextLines& lines) {
    std::string out;
    append_context(out, lines);
    return out;
}

// The value of a key as text ("Zeilennummer" in decimal); empty for an unknown key.
inline std::string record_value(const CatalogueRecord& r, std::string_view key) {
    if (key == "Zeilennummer") return std::to_string(r.line_no);
    if (key == "KontextVorher") return join_context(r.before);
    if (key == "KontextNachher") return join_context(r.after);
    for (const auto& f : RECORD_FIELDS)
        if (f.key == key && f.member) return r.*(f.member);
    return {};
}

}  // namespace corvane
