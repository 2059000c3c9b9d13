// VOTable 1.4 documents in TABLEDATA form, written as a stream: the head with the
// fields, then rows appended to a text buffer page by page, then the tail. The hits of
// a search as one such table, with each station's position from the station list.
#pragma once

#include <cmath>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "corvane_core/search.h"
#include "corvane_core/stations.h"

namespace corvane {

struct VotField {
    std::string_view name;
    std::string_view datatype;   // "char", "unicodeChar", "int", "short", "double"
    bool variable_length = false;  // arraysize="*"
    std::string_view unit;
    std::string_view ucd;
    std::string_view xtype;
    std::string_view description;
};

struct VotInfo {
    std::string name, value;
};

// From the XML declaration to the opening TABLEDATA.
std::string votable_head(std::string_view table_name, std::string_view description, const std::vector<VotInfo>& infos,
                         const std::vector<VotField>& fields);
// From the closing TABLEDATA to the end.
std::string_view votable_tail();

// Text with "<", ">", "&", '"' escaped; characters XML 1.0 cannot hold become U+FFFD.
void append_xml_escaped(std::string& out, std::string_view text);

// Row writing into a buffer: begin_row, one cell per field in order, end_row.
inline void votable_begin_row(std::string& out) { out += "<TR>"; }
inline void votable_end_row(std::string& out) { out += "</TR>\n"; }
inline void votable_text_cell(std::string& out, std::string_view text) {
    out += "<TD>";
    append_xml_escaped(out, text);
    out += "</TD>";
}
// Digits only (else an empty, null cell).
void votable_integer_cell(std::string& out, std::string_view digits);
// NaN as an empty, null cell.
void votable_degrees_cell(std::string& out, double degrees);

// "2027-01-04T23:01:54Z" for now.
std::string votable_time_stamp();

// The hits table: the record's keys (without the context texts), then the station's
// longitude and latitude.
const std::vector<VotField>& hits_votable_fields();
// `by_code`: the station list by code (null: no positions).
void append_hit_votable_row(std::string& out, const CatalogueRecord& hit, const StationMap* by_code);
// The file beside the three reports: "<stem>_hits.vot".
std::filesystem::path votable_path_for_reports(const std::filesystem::path& csv_report);
// The hits in the given order as a VOTable, through a temporary file renamed into place.
void write_hits_votable(const SearchResult& result, const std::vector<const CatalogueRecord*>& hits,
                        const std::filesystem::path& path);
void write_hits_votable(const SearchResult& result, const std::filesystem::path& path);

}  // namespace corvane
