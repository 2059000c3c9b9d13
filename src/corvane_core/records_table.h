// The "records" table of the search database: the only place that writes SQL against
// it for the catalogue-wide passes of curation and evaluation. Its columns, the
// condition that makes a row a real object and the integer form of the number are
// spelled here once, the same text the partial and integer indexes are built on, so
// that SQLite can use those indexes.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "corvane_core/common.h"
#include "corvane_core/record.h"
#include "corvane_core/search_filters.h"
#include "corvane_core/sqlite_util.h"

namespace corvane::records {

// A row of a real catalogue object (page headers, footers and the start page's lines
// are rows too, without a discovery date).
inline constexpr const char* OBJECT_ROW_CONDITION = "discovery_date != ''";
// An object row that also carries a number.
inline constexpr const char* NUMBERED_OBJECT_ROW_CONDITION = "minor_number != '' AND discovery_date != ''";
// An object row with a minor-planet name (a name is non-empty exactly when its folding is).
inline constexpr const char* NAMED_OBJECT_ROW_CONDITION = "minor_name_cf != '' AND discovery_date != ''";
inline constexpr const char* MINOR_NUMBER_INT_EXPR = "CAST(minor_number AS INTEGER)";

// The columns a hit is made from, in the order search_row_to_record reads them.
inline constexpr const char* SEARCH_ROW_COLUMNS =
    "url, page, mpc_file, line_no, line, minor_number, minor_name, prov_designation, discovery_date, "
    "discovery_year, station_code, station_code_url, station_url, station_name, discoverer, "
    "discovery_reference, before_json, after_json, minor_name_cf, discoverer_cf, station_name_cf";

// The table and its insert (parameters in column order, id first).
extern const char* const CREATE_TABLE_SQL;
extern const char* const INSERT_SQL;

// Every index of the table, with the queries it serves as the functions below run them
// (parameters unbound). The build makes the published ones after the rows, before the
// database goes live: the search filters use them. The analysis ones serve only the
// grouped passes; the first pass that needs them makes them (ensure_analysis_indexes).
struct RecordIndex {
    const char* name;
    std::string create_sql;
    bool analysis = false;
    std::vector<std::string> queries;
};
const std::vector<RecordIndex>& record_indexes();
// The queries that find their rows by id alone.
const std::vector<std::string>& row_id_queries();
void create_published_indexes(sql::Database& db);

// Creates the missing analysis indexes under the build lock, reporting
// search_analysis_index (done, total) per index; nothing when none is missing. A stop
// request ends it with Cancelled (the index being made is rolled back).
void ensure_analysis_indexes(sqlite3* db, const ProgressCallback& progress = {});
bool analysis_indexes_present(sqlite3* db);

long long max_row_id(sql::Database& db);
// SEARCH_ROW_COLUMNS after the id of `n` ids bound as ?1..?n, in id order; a condition
// (its parameters bound after the ids) may narrow the rows.
std::string select_rows_by_id_sql(size_t n, const std::string& condition = {});
// SEARCH_ROW_COLUMNS of the ids between ?1 and ?2; a condition may follow with AND.
std::string select_rows_in_id_range_sql();

// A WHERE condition with its parameters, bound in order after the statement's own.
struct Condition {
    std::string sql;
    std::vector<std::variant<long long, std::string>> parameters;

    bool empty() const { return sql.empty(); }
    // Appends `part` with AND; its placeholders are "?" in the order of `values`.
    template <class... Values>
    void add(const std::string& part, Values... values) {
        if (!sql.empty()) sql += " AND ";
        sql += part;
        (parameters.emplace_back(std::move(values)), ...);
    }
    void add(const Condition& other) {
        if (other.empty()) return;
        if (!sql.empty()) sql += " AND ";
        sql += other.sql;
        parameters.insert(parameters.end(), other.parameters.begin(), other.parameters.end());
    }
};
// Binds the parameters as ?first, ?first+1, ...; the condition must outlive the statement's steps.
void bind_condition(sql::Statement& st, int first, const Condition& condition);

// The search filters as a condition on object rows. `station_names_json` is the JSON
// array of the station names the station filter admits (unused without that filter).
// `indexed`: the columns as they are, so SQLite drives the query by the filter indexes;
// otherwise each column is written as +column, which keeps a query on its rowid plan
// (a scan by id range, or lookups by id).
Condition filter_condition(const SearchFilters& filters, const std::string& station_names_json, bool indexed);
// The ids of the rows matching `condition` (driven by its indexes), when there are at
// most `limit`; nullopt when there are more.
std::optional<std::vector<long long>> ids_matching(sql::Database& db, const Condition& condition, long long limit);
// The distinct station names of object rows (from the station-name index).
std::vector<std::string> object_station_names(sql::Database& db);

// Connections to the live search database. The analysis connection first creates the
// analysis indexes when they are missing (see ensure_analysis_indexes); when the file
// may not be written it is a plain reader and the queries run without them.
sql::Database open_reader();
// For lookups by id, which read each leaf page once: a small page cache makes SQLite reuse
// its page buffers instead of touching fresh memory for every page it reads (here the page
// faults cost more than the reads).
void use_small_page_cache(sql::Database& db);
// A reader for the catalogue-wide grouped scans, reading the file through a memory map.
sql::Database open_scanner();
sql::Database open_for_analysis(const ProgressCallback& progress = {});

// Values of a text column in [low, high) by byte order; an open side has no bound.
struct TextRange {
    std::optional<std::string> low, high;
};

enum class TextColumn { discoverer, station_name };

using CountVisitor = std::function<void(std::string_view value, long long count)>;

long long count_rows(sql::Database& db);
// Object rows with a minor-planet name, counted from their own small index.
long long count_named_object_rows(sql::Database& db);
long long count_object_rows(sql::Database& db);
long long count_numbered_object_rows(sql::Database& db);
// Rows without date and year that still hold a designation, station or discoverer.
long long count_undated_rows_with_fields(sql::Database& db);

// Discoverer texts of the rows at about `samples` evenly spaced ids (for range bounds).
std::vector<std::string> sample_discoverers(sql::Database& db, long long samples);

// Grouped counts over object rows only, ascending by value.
void count_by_year(sql::Database& db, const CountVisitor& visit);          // non-empty years
void count_by_station_name(sql::Database& db, const CountVisitor& visit);  // the empty name too
// Every object row of the range, or only those with a non-empty discoverer.
void count_by_discoverer(sql::Database& db, const TextRange& range, bool non_empty, const CountVisitor& visit);
// Object rows with a non-empty value of `column` in the range.
void count_object_values(sql::Database& db, TextColumn column, const TextRange& range, const CountVisitor& visit);

struct PairGroup {
    std::string_view discoverer, station_name;
    long long count = 0;
    long long first_id = 0;  // the lowest row id of the group
};
// (discoverer, station name) groups of the object rows whose discoverer lies in the range.
void count_by_discoverer_and_station(sql::Database& db, const TextRange& range,
                                     const std::function<void(const PairGroup&)>& visit);

struct RowPlace {
    std::string page;
    long long line_no = 0;
    std::string minor_number;
};
// Page, line and number of each id (ids sorted ascending read fastest); missing ids are skipped.
void row_places(sql::Database& db, const std::vector<long long>& ids,
                const std::function<void(long long id, const RowPlace&)>& visit);

// The compared fields of the numbered object rows, in id order (page order, then line).
struct ObjectRowView {
    std::string_view url, number, name, designation, date, station, discoverer;
};
void numbered_object_rows(sql::Database& db, const std::function<void(const ObjectRowView&)>& visit);

// Lowest and highest number of the numbered object rows; nullopt when there are none.
std::optional<std::pair<long long, long long>> numbered_object_span(sql::Database& db);
// Lines of the numbered object rows with low <= number < high, in number order, then id.
void object_lines_by_number(sql::Database& db, long long low, long long high,
                            const std::function<void(std::string_view line)>& visit);

}  // namespace corvane::records

namespace corvane {

// The video source query over "records": object rows with a number above 0,
// optionally at most `max_number` (a bound parameter), ordered by the number cast to an
// integer, ties by row id.
struct VideoSourceFilter {
    std::string where;                  // the text after WHERE
    std::vector<long long> parameters;  // bound in order (?1, ?2, ...)
};
VideoSourceFilter video_source_where(std::optional<long long> max_number = std::nullopt);
// The rows the source query yields. Brings the database up to date and creates the
// analysis indexes first (when the file may be written).
long long video_source_record_count(std::optional<long long> max_number = std::nullopt);
// Calls `row` for every source row in order with a catalogue record of the video keys
// (the record object is reused between calls). Brings the database up to date first.
void iter_video_source_records(std::optional<long long> max_number,
                               const std::function<void(const CatalogueRecord&)>& row);
// The smallest and largest number of the source rows (none when there is no row), and
// the source rows with a number in [first, last], in the same order: a caller may read
// the rows in number ranges on several connections at once.
std::optional<std::pair<long long, long long>> video_source_number_range(
    std::optional<long long> max_number = std::nullopt);
void iter_video_source_records_between(long long first, long long last,
                                       const std::function<void(const CatalogueRecord&)>& row);

}  // namespace corvane
