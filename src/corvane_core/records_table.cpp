#include "corvane_core/records_table.h"

#include <algorithm>

#include "corvane_core/executor.h"
#include "corvane_core/paths.h"
#include "corvane_core/search_db.h"

namespace corvane::records {

namespace {

const char* column_name(TextColumn c) { return c == TextColumn::discoverer ? "discoverer" : "station_name"; }

// " AND col >= ?1 AND col < ?2" for the bounds the range has; bind_range binds them.
std::string range_condition(const char* column, const TextRange& range) {
    std::string c;
    if (range.low) c += std::string(" AND ") + column + " >= ?1";
    if (range.high) c += std::string(" AND ") + column + " < ?2";
    return c;
}

void bind_range(sql::Statement& st, const TextRange& range) {
    if (range.low) st.bind(1, std::string_view(*range.low));
    if (range.high) st.bind(2, std::string_view(*range.high));
}

long long single_count(sql::Database& db, const std::string& sql_text) {
    sql::Statement st = db.prepare(sql_text);
    return st.step() ? st.column_int(0) : 0;
}

void grouped(sql::Statement& st, const CountVisitor& visit) {
    while (st.step()) visit(st.column_text(0), st.column_int(1));
}

}  // namespace

sql::Database open_reader() { return sql::Database(paths().search_db_path, sql::Database::Mode::read_only); }

sql::Database open_for_analysis() {
    try {
        sql::Database db(paths().search_db_path, sql::Database::Mode::read_write_create);
        ensure_analysis_indexes(db.handle());
        return db;
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception&) {
        // A database we may not write (read-only file or folder) still answers the
        // queries, only without the extra indexes.
        return open_reader();
    }
}

long long count_rows(sql::Database& db) { return single_count(db, "SELECT COUNT(*) FROM records"); }

long long count_named_rows(sql::Database& db) {
    return single_count(db, "SELECT COUNT(*) FROM records WHERE minor_name_cf != ''");
}

long long count_object_rows(sql::Database& db) {
    return single_count(db, std::string("SELECT COUNT(*) FROM records WHERE ") + OBJECT_ROW_CONDITION);
}

long long count_numbered_object_rows(sql::Database& db) {
    return single_count(db, std::string("SELECT COUNT(*) FROM records WHERE ") + NUMBERED_OBJECT_ROW_CONDITION);
}

long long count_undated_rows_with_fields(sql::Database& db) {
    // Rows without a year are indexed; the date is empty on them whenever the year is.
    return single_count(db,
                        "SELECT COUNT(*) FROM records WHERE discovery_year = '' AND discovery_date = '' "
                        "AND (prov_designation != '' OR station_name != '' OR discoverer != '')");
}

std::vector<std::string> sample_discoverers(sql::Database& db, long long samples) {
    const long long max_id = single_count(db, "SELECT MAX(id) FROM records");
    samples = std::min(max_id, samples);
    std::vector<std::string> out;
    sql::Statement st = db.prepare("SELECT discoverer FROM records WHERE id = ?1");
    for (long long k = 0; k < samples; ++k) {
        st.bind(1, 1 + k * max_id / samples);
        if (st.step()) out.push_back(st.column_string(0));
        st.reset();
    }
    return out;
}

void count_by_year(sql::Database& db, const CountVisitor& visit) {
    sql::Statement st =
        db.prepare("SELECT discovery_year, COUNT(*) FROM records WHERE discovery_year != '' GROUP BY discovery_year");
    grouped(st, visit);
}

void count_by_station_name(sql::Database& db, const CountVisitor& visit) {
    sql::Statement st = db.prepare("SELECT station_name, COUNT(*) FROM records GROUP BY station_name");
    grouped(st, visit);
}

void count_by_discoverer(sql::Database& db, const TextRange& range, bool non_empty, const CountVisitor& visit) {
    sql::Statement st = db.prepare(std::string("SELECT discoverer, COUNT(*) FROM records WHERE 1") +
                                   (non_empty ? " AND discoverer != ''" : "") + range_condition("discoverer", range) +
                                   " GROUP BY discoverer");
    bind_range(st, range);
    grouped(st, visit);
}

void count_object_values(sql::Database& db, TextColumn column, const TextRange& range, const CountVisitor& visit) {
    const char* c = column_name(column);
    // The conditions match the partial indexes over object rows.
    sql::Statement st = db.prepare(std::string("SELECT ") + c + ", COUNT(*) FROM records WHERE " +
                                   OBJECT_ROW_CONDITION + " AND " + c + " != ''" + range_condition(c, range) +
                                   " GROUP BY " + c);
    bind_range(st, range);
    grouped(st, visit);
}

void count_by_discoverer_and_station(sql::Database& db, const TextRange& range,
                                     const std::function<void(const PairGroup&)>& visit) {
    sql::Statement st = db.prepare("SELECT discoverer, station_name, COUNT(*), MIN(id) FROM records WHERE 1" +
                                   range_condition("discoverer", range) + " GROUP BY discoverer, station_name");
    bind_range(st, range);
    while (st.step()) visit(PairGroup{st.column_text(0), st.column_text(1), st.column_int(2), st.column_int(3)});
}

void row_places(sql::Database& db, const std::vector<long long>& ids,
                const std::function<void(long long id, const RowPlace&)>& visit) {
    sql::Statement st = db.prepare("SELECT page, line_no, minor_number FROM records WHERE id = ?1");
    RowPlace place;
    for (long long id : ids) {
        st.bind(1, id);
        if (st.step()) {
            place.page = st.column_text(0);
            place.line_no = st.column_int(1);
            place.minor_number = st.column_text(2);
            visit(id, place);
        }
        st.reset();
    }
}

std::optional<std::pair<long long, long long>> numbered_object_span(sql::Database& db) {
    const std::string rows = std::string("FROM records WHERE ") + NUMBERED_OBJECT_ROW_CONDITION;
    sql::Statement first =
        db.prepare(std::string("SELECT ") + MINOR_NUMBER_INT_EXPR + " " + rows + " ORDER BY " + MINOR_NUMBER_INT_EXPR + " LIMIT 1");
    sql::Statement last = db.prepare(std::string("SELECT ") + MINOR_NUMBER_INT_EXPR + " " + rows + " ORDER BY " +
                                     MINOR_NUMBER_INT_EXPR + " DESC LIMIT 1");
    if (first.step() && last.step()) return std::make_pair(first.column_int(0), last.column_int(0));
    return std::nullopt;
}

void object_lines_by_number(sql::Database& db, long long low, long long high,
                            const std::function<void(std::string_view line)>& visit) {
    const std::string n = MINOR_NUMBER_INT_EXPR;
    sql::Statement st = db.prepare("SELECT line FROM records WHERE " + std::string(NUMBERED_OBJECT_ROW_CONDITION) +
                                   " AND " + n + " >= ?1 AND " + n + " < ?2 ORDER BY " + n + ", id");
    st.bind(1, low);
    st.bind(2, high);
    while (st.step()) visit(st.column_text(0));
}

}  // namespace corvane::records
