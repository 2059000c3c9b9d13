/*
 * Builds a VOTable XML document by appending to a string and writes the hits of a search to a file
 * in that form. votable_head opens the table and declares its columns, one row is appended for
 * each hit, and votable_tail closes the elements the head left open. Cells carry no names, so the
 * column list in hits_votable_fields and the cell order in append_hit_votable_row have to change
 * together. Text from records and settings passes through append_xml_escaped on its way into the
 * head.
 */
#include "corvane_core/votable.h"

#include <fmt/format.h>

#include <ctime>

#include "corvane_core/json_io.h"
#include "corvane_core/reports.h"
#include "corvane_core/settings.h"

namespace corvane {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// An empty value leaves the attribute out altogether, which is how optional ones such as unit or
// xtype disappear. The name is written unescaped and must be a plain XML name.
void append_attribute(std::string& out, std::string_view name, std::string_view value) {
    if (value.empty()) return;
    out += ' ';
    out += name;
    out += "=\"";
    append_xml_escaped(out, value);
    out += '"';
}

}  // namespace

// Copies unchanged stretches in one go and stops only at bytes that need replacing. For "a<b" it
// copies "a" at i = 1, adds "&lt;", sets plain to 2, and the final append adds "b". An apostrophe
// needs no escape because attributes here are written in double quotes.
void append_xml_escaped(std::string& out, std::string_view text) {
    size_t plain = 0;  // start of the run not yet copied
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        std::string_view with;
        size_t skip = 1;
        if (c >= 0x20 && c != '<' && c != '>' && c != '&' && c != '"' && c != 0xEF) continue;
        switch (c) {
            case '<': with = "&lt;"; break;
            case '>': with = "&gt;"; break;
            case '&': with = "&amp;"; break;
            case '"': with = "&quot;"; break;
            // The three control characters XML allows; continue goes on with the outer loop and
            // leaves them in the pending run.
            case '\t': case '\n': case '\r': continue;
            case 0xEF:
                // U+FFFE and U+FFFF are not XML characters either.
                if (i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
                    (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
                    // Encoded as EF BF BE and EF BF BF; the mask 0xFE ignores the last bit, so one
                    // test covers both.
                    with = REPLACEMENT;
                    skip = 3;
                    break;
                }
                continue;
            // Reached by the remaining control characters below 0x20, which XML 1.0 forbids even
            // as numeric references.
            default: with = REPLACEMENT; break;
        }
        out.append(text.data() + plain, i - plain);
        out += with;
        // The loop adds one more, so i moves past all the replaced bytes: by 2 here for a
        // three-byte character, by 0 for a single byte.
        i += skip - 1;
        plain = i + 1;
    }
    out.append(text.data() + plain, text.size() - plain);
}

std::string votable_head(std::string_view table_name, std::string_view description, const std::vector<VotInfo>& infos,
                         const std::vector<VotField>& fields) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<VOTABLE version=\"1.4\" xmlns=\"http://www.ivoa.net/xml/VOTable/v1.3\"\n"
        " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
        " xsi:schemaLocation=\"http://www.ivoa.net/xml/VOTable/v1.3 http://www.ivoa.net/xml/VOTable/v1.4\">\n"
        "<RESOURCE type=\"results\">\n";
    for (const VotInfo& info : infos) {
        out += "<INFO";
        append_attribute(out, "name", info.name);
        // Written without append_attribute because INFO requires a value: an empty search term
        // must still give value="".
        out += " value=\"";
        append_xml_escaped(out, info.value);
        out += "\"/>\n";
    }
    out += "<TABLE";
    append_attribute(out, "name", table_name);
    out += ">\n<DESCRIPTION>";
    append_xml_escaped(out, description);
    out += "</DESCRIPTION>\n";
    for (const VotField& f : fields) {
        out += "<FIELD";
        append_attribute(out, "name", f.name);
        append_attribute(out, "datatype", f.datatype);
        if (f.variable_length) out += " arraysize=\"*\"";
        append_attribute(out, "unit", f.unit);
        append_attribute(out, "ucd", f.ucd);
        append_attribute(out, "xtype", f.xtype);
        out += ">";
        if (!f.description.empty()) {
            out += "<DESCRIPTION>";
            append_xml_escaped(out, f.description);
            out += "</DESCRIPTION>";
        }
        out += "</FIELD>\n";
    }
    // RESOURCE, TABLE, DATA and TABLEDATA remain open here; rows follow directly, then
    // votable_tail closes them in reverse order.
    out += "<DATA><TABLEDATA>\n";
    return out;
}

std::string_view votable_tail() { return "</TABLEDATA></DATA>\n</TABLE>\n</RESOURCE>\n</VOTABLE>\n"; }

// Nine digits at most keep the number within a 32-bit int (999999999 is below 2147483647). Empty
// text, a sign, a blank or a letter gives an empty cell, so a reader never meets text in an
// integer column.
void votable_integer_cell(std::string& out, std::string_view digits) {
    out += "<TD>";
    bool ok = !digits.empty() && digits.size() <= 9;
    for (char c : digits) ok = ok && c >= '0' && c <= '9';
    if (ok) out += digits;
    out += "</TD>";
}

void votable_degrees_cell(std::string& out, double degrees) {
    out += "<TD>";
    // NaN means no value and leaves the cell empty. Six decimals resolve about 0.1 m on the
    // ground, and this fmt format writes a decimal point whatever the locale.
    if (!std::isnan(degrees)) fmt::format_to(std::back_inserter(out), "{:.6f}", degrees);
    out += "</TD>";
}

std::string votable_time_stamp() { return format_time(std::time(nullptr), "%Y-%m-%dT%H:%M:%SZ", false); }

// Built once on first use, so the returned reference stays valid for later calls. The entries are
// positional: name, datatype, variable length, unit, UCD, xtype, description. Two swapped strings
// would still compile. Columns that can hold non-ASCII text, such as names and the list line, are
// declared unicodeChar.
const std::vector<VotField>& hits_votable_fields() {
    static const std::vector<VotField> fields{
        {"URL", "char", true, "", "meta.ref.url", "", "Address of the list page that holds the line"},
        {"Page", "char", true, "", "meta.id;meta.file", "", "Name of the list page"},
        {"MPCDatei", "char", true, "", "meta.id;meta.file", "", "File name of the list page"},
        {"Zeilennummer", "int", false, "", "meta.record", "", "Line number on the list page"},
        {"Trefferzeile", "unicodeChar", true, "", "meta.note", "", "The list line as published"},
        {"MinorPlanetNumber", "int", false, "", "meta.id;meta.main", "", "Number of the minor planet"},
        {"MinorPlanetName", "unicodeChar", true, "", "meta.id", "", "Name of the minor planet (empty when unnamed)"},
        {"ProvDesignation", "char", true, "", "meta.id", "", "Provisional designation"},
        {"DiscoveryDate", "char", true, "", "time.epoch;obs", "timestamp", "Date of discovery (ISO 8601, UTC)"},
        {"DiscoveryYear", "short", false, "yr", "time.epoch;obs", "", "Year of discovery"},
        {"StationName", "unicodeChar", true, "", "meta.id;instr.obsty", "", "Discovery site as the list names it"},
        {"Discoverer", "unicodeChar", true, "", "meta.note", "", "Discoverers as the list credits them"},
        {"DiscoveryReference", "unicodeChar", true, "", "meta.bib", "", "Reference of the discovery"},
        {"StationCode", "char", true, "", "meta.code;instr.obsty", "", "Observatory code of the discovery site"},
        {"StationCodeURL", "char", true, "", "meta.ref.url", "", "Address of the observatory code's page"},
        {"StationURL", "char", true, "", "meta.ref.url", "", "Address of the discovery site's own page"},
        {"HitType", "char", true, "", "meta.code", "", "Where the search term was found"},
        {"StationLongitude", "double", false, "deg", "pos.earth.lon", "",
         "Longitude of the observatory (east positive), from the list of observatory codes"},
        {"StationLatitude", "double", false, "deg", "pos.earth.lat", "",
         "Geodetic latitude of the observatory (WGS 84), from the list of observatory codes"},
    };
    return fields;
}

// Writes one cell for each of the 19 declared columns, empty ones included, since a skipped cell
// would shift those after it. by_code may be null; the coordinates are then left empty.
void append_hit_votable_row(std::string& out, const CatalogueRecord& h, const StationMap* by_code) {
    votable_begin_row(out);
    votable_text_cell(out, h.url);
    votable_text_cell(out, h.page);
    votable_text_cell(out, h.mpc_file);
    out += "<TD>";
    out += std::to_string(h.line_no);
    out += "</TD>";
    votable_text_cell(out, h.line);
    votable_integer_cell(out, h.minor_planet_number);
    votable_text_cell(out, h.minor_planet_name);
    votable_text_cell(out, h.prov_designation);
    votable_text_cell(out, h.discovery_date);
    votable_integer_cell(out, h.discovery_year);
    votable_text_cell(out, h.station_name);
    votable_text_cell(out, h.discoverer);
    votable_text_cell(out, h.discovery_reference);
    votable_text_cell(out, h.station_code);
    votable_text_cell(out, h.station_code_url);
    votable_text_cell(out, h.station_url);
    votable_text_cell(out, h.hit_type);
    // Stays null without a map, without a code, for an unknown code, or for a station that has no
    // position. Otherwise it points into the map, which must stay alive until the row is written.
    const SitePosition* site = nullptr;
    if (by_code && !h.station_code.empty())
        if (auto it = by_code->find(h.station_code); it != by_code->end() && it->second.position)
            site = &*it->second.position;
    votable_degrees_cell(out, site ? site->longitude : NAN);
    votable_degrees_cell(out, site ? site->latitude : NAN);
    votable_end_row(out);
}

// Only the last extension is replaced: "hits.2.csv" becomes "hits.2.vot". The copy is needed
// because replace_extension changes the path it is called on.
std::filesystem::path votable_path_for_reports(const std::filesystem::path& csv_report) {
    std::filesystem::path p = csv_report;
    return p.replace_extension(".vot");
}

// The rows come from hits, in the order given; result supplies just the search term and mode for
// the head. The pointers must not be null.
void write_hits_votable(const SearchResult& result, const std::vector<const CatalogueRecord*>& hits,
                        const std::filesystem::path& path) {
    // Holding the shared pointer keeps this station list alive to the last row, even if a download
    // publishes a new one meanwhile.
    const std::shared_ptr<const StationMaps> stations = load_station_cache();
    std::vector<VotInfo> infos{{"source", start_url()},
                               {"stations", station_source_url()},
                               {"date", votable_time_stamp()},
                               {"search", result.term},
                               {"mode", result.mode}};
    std::string buffer = votable_head("corvane_hits", "Hits of a search of the numbered minor planets", infos,
                                      hits_votable_fields());
    PendingFile file(path);
    constexpr size_t PIECE = 1 << 20;
    for (const CatalogueRecord* hit : hits) {
        append_hit_votable_row(buffer, *hit, &stations->by_code);
        // Checked after each whole row, so the buffer holds at most about 1 MiB plus one row,
        // however many hits there are.
        if (buffer.size() >= PIECE) {
            file.write(buffer);
            buffer.clear();
        }
    }
    // The tail joins whatever is left in the buffer. With no hits, this one write holds head and
    // tail and still gives a complete, empty table.
    buffer += votable_tail();
    file.write(buffer);
    // Comes last, so an exception from any earlier write leaves the function before the commit.
    file.commit();
}

// The pointers refer to elements of result.hits, so that vector must not change while the call
// runs.
void write_hits_votable(const SearchResult& result, const std::filesystem::path& path) {
    std::vector<const CatalogueRecord*> hits;
    hits.reserve(result.hits.size());
    for (const CatalogueRecord& h : result.hits) hits.push_back(&h);
    write_hits_votable(result, hits, path);
}

}  // namespace corvane
