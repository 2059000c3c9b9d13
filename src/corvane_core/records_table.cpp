/*
 * Builds and runs the SQL for the records table: its schema and indexes, the search filters, the
 * grouped counts and the ordered reads for the video source. Conditions come from the header's
 * constants, which the partial indexes below also use; if a query spelled one differently it would
 * still be correct, but SQLite could stop using the index. The table is created and filled first,
 * then create_indexes runs, and readers come after that. Most reads prepare a statement, bind, and
 * pass each row to a callback while the statement stands on it, so text views given to a callback
 * must be copied if kept.
 */
#include "corvane_core/records_table.h"

#include <algorithm>

#include "corvane_core/executor.h"
#include "corvane_core/paths.h"
#include "corvane_core/search_db.h"

namespace corvane::records {

namespace {

// The placeholders are positional and the column list follows CREATE_TABLE_SQL, so a new column
// has to be added to the table, to this list and to the VALUES marks, and to the binding code in
// the same position.
constexpr const char* INSERT_SQL_TEXT =
    "INSERT INTO records (id, url, page, mpc_file, line_no, line, line_cf, minor_number, minor_name, "
    "minor_name_cf, prov_designation, discovery_date, discovery_year, station_code, station_code_url, "
    "station_url, station_name, station_name_cf, discoverer, discoverer_cf, discovery_reference, "
    "before_json, after_json) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";

// One index as data, from which index_sql makes the statement. An entry with analysis set is also
// added to existing databases by ensure_analysis_indexes; the others are made by create_indexes
// alone. The condition is dereferenced to test for emptiness, so it must be "" and never null.
struct IndexDef {
    const char* name;
    const char* table_and_key;
    const char* condition;  // empty: a plain index
    bool analysis;
};

// Order of creation; the flagged ones serve the grouped counting queries. The partial
// ones carry the object condition word for word, so the queries that add it use them.
const IndexDef RECORD_INDEXES[] = {
    {"idx_records_url_line", "records (url, line_no)", "", false},
    {"idx_records_minor_number", "records (minor_number)", "", false},
    {"idx_records_minor_number_int", "records (CAST(minor_number AS INTEGER))", "", true},
    {"idx_records_discovery_year", "records (discovery_year)", "", false},
    {"idx_records_discoverer_cf", "records (discoverer_cf)", "", false},
    {"idx_records_minor_name_cf", "records (minor_name_cf)", "", false},
    {"idx_records_station_name", "records (station_name)", "", true},
    {"idx_records_discoverer", "records (discoverer)", "", true},
    {"idx_records_object_discoverer_station", "records (discoverer, station_name)", OBJECT_ROW_CONDITION, true},
    {"idx_records_object_station_name", "records (station_name)", OBJECT_ROW_CONDITION, true},
    {"idx_records_object_discoverer", "records (discoverer)", OBJECT_ROW_CONDITION, true},
    {"idx_records_object_discovery_year", "records (discovery_year)", OBJECT_ROW_CONDITION, true},
    // The station-code filter, alone or with a year range.
    {"idx_records_object_code_year", "records (station_code, discovery_year)", OBJECT_ROW_CONDITION, true},
    {"idx_records_object_minor_number_int", "records (CAST(minor_number AS INTEGER))",
     NUMBERED_OBJECT_ROW_CONDITION, true},
    // The name is in no object index: without this one, counting named objects reads
    // every row of the table (the whole file through the memory map).
    {"idx_records_named_object_year", "records (discovery_year)", NAMED_OBJECT_ROW_CONDITION, true},
};

// For idx_records_object_discoverer with if_not_exists set this gives: CREATE INDEX IF NOT EXISTS
// idx_records_object_discoverer ON records (discoverer) WHERE discovery_date != ''. IF NOT EXISTS
// compares names only, so a changed key or condition under an old name leaves the old index in
// place.
std::string index_sql(const IndexDef& def, bool if_not_exists) {
    std::string sql = "CREATE INDEX ";
    if (if_not_exists) sql += "IF NOT EXISTS ";
    sql += def.name;
    sql += " ON ";
    sql += def.table_and_key;
    if (*def.condition) {
        sql += " WHERE ";
        sql += def.condition;
    }
    return sql;
}

// Every value other than discoverer maps to station_name, so a new enumerator needs its own case
// here.
const char* column_name(TextColumn c) { return c == TextColumn::discoverer ? "discoverer" : "station_name"; }

// " AND col >= ?1 AND col < ?2" for the bounds the range has; bind_range binds them.
std::string range_condition(const char* column, const TextRange& range) {
    // Each side has a fixed parameter number, so a range with only an upper bound still uses ?2
    // and bind_range needs no shifting. With low "B" and high "D", "Brown" and "Clark" match and
    // "D" itself does not; neighbouring ranges that share a bound therefore never count a row
    // twice.
    std::string c;
    if (range.low) c += std::string(" AND ") + column + " >= ?1";
    if (range.high) c += std::string(" AND ") + column + " < ?2";
    return c;
}

void bind_range(sql::Statement& st, const TextRange& range) {
    if (range.low) st.bind(1, std::string_view(*range.low));
    if (range.high) st.bind(2, std::string_view(*range.high));
}

// Takes the first column of the first row, so it suits only queries that yield a single number.
long long single_count(sql::Database& db, const std::string& sql_text) {
    sql::Statement st = db.prepare(sql_text);
    return st.step() ? st.column_int(0) : 0;
}

// Expects the value in column 0 and its count in column 1. The view handed to the visitor belongs
// to the current row and is gone after the next step.
void grouped(sql::Statement& st, const CountVisitor& visit) {
    while (st.step()) visit(st.column_text(0), st.column_int(1));
}

}  // namespace

// Every column is NOT NULL, so a missing value is stored as ''. The conditions rely on this: a
// NULL would satisfy neither = '' nor != ''. As an INTEGER PRIMARY KEY, id is the rowid itself, so
// lookups and ranges by id need no further index.
const char* const CREATE_TABLE_SQL = R"sql(
CREATE TABLE records (
    id INTEGER PRIMARY KEY NOT NULL,
    url TEXT NOT NULL,
    page TEXT NOT NULL,
    mpc_file TEXT NOT NULL,
    line_no INTEGER NOT NULL,
    line TEXT NOT NULL,
    line_cf TEXT NOT NULL,
    minor_number TEXT NOT NULL,
    minor_name TEXT NOT NULL,
    minor_name_cf TEXT NOT NULL,
    prov_designation TEXT NOT NULL,
    discovery_date TEXT NOT NULL,
    discovery_year TEXT NOT NULL,
    station_code TEXT NOT NULL,
    station_code_url TEXT NOT NULL,
    station_url TEXT NOT NULL,
    station_name TEXT NOT NULL,
    station_name_cf TEXT NOT NULL,
    discoverer TEXT NOT NULL,
    discoverer_cf TEXT NOT NULL,
    discovery_reference TEXT NOT NULL,
    before_json TEXT NOT NULL,
    after_json TEXT NOT NULL
);
)sql";
// A const at namespace scope is normally local to its source file; the extern declaration in the
// included header is what lets other files link to this pointer and to CREATE_TABLE_SQL.
const char* const INSERT_SQL = INSERT_SQL_TEXT;

// Leaves out IF NOT EXISTS, so SQLite reports an error when an index of that name is already
// there. Meant for a table just filled: building an index once over all rows costs less than
// updating it on each insert.
void create_indexes(sql::Database& db) {
    for (const auto& def : RECORD_INDEXES) db.exec(index_sql(def, false));
}

// Works on the raw handle and may run repeatedly, as existing indexes are skipped. If the caller
// has a transaction open, the COMMIT at the end closes it together with everything else done in
// it; when an index fails, the exception leaves before that COMMIT.
void ensure_analysis_indexes(sqlite3* db) {
    if (!db) throw Error("Keine Verbindung zur Suchdatenbank");
    for (const auto& def : RECORD_INDEXES) {
        if (!def.analysis) continue;
        std::string sql = index_sql(def, true);
        char* err = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            // The text is copied before sqlite3_free releases it. SQLite may leave err null, in
            // which case the connection's last error is used and freeing null does nothing.
            std::string msg = err ? err : sqlite3_errmsg(db);
            sqlite3_free(err);
            throw Error("Analyse-Index " + std::string(def.name) + " kann nicht angelegt werden: " + msg);
        }
    }
    // Outside an explicit transaction each statement has committed already.
    if (!sqlite3_get_autocommit(db)) {
        char* err = nullptr;
        if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, &err) != SQLITE_OK) {
            std::string msg = err ? err : sqlite3_errmsg(db);
            sqlite3_free(err);
            throw Error("Analyse-Indizes koennen nicht gespeichert werden: " + msg);
        }
    }
}

// MAX over an empty table yields one row holding NULL rather than no row, and SQLite reads NULL as
// the integer 0.
long long max_row_id(sql::Database& db) { return single_count(db, "SELECT MAX(id) FROM records"); }

// With n = 3 the text reads "id IN (?,?,?)", and the id is column 0, so the SEARCH_ROW_COLUMNS
// start at column 1. The condition is appended without parentheses: its terms must be joined by
// AND, since a top-level OR would admit rows outside the id list.
std::string select_rows_by_id_sql(size_t n, const std::string& condition) {
    std::string sql = std::string("SELECT id, ") + SEARCH_ROW_COLUMNS + " FROM records WHERE id IN (";
    for (size_t i = 0; i < n; ++i) sql += i ? ",?" : "?";
    sql += ")";
    if (!condition.empty()) sql += " AND " + condition;
    sql += " ORDER BY id";
    return sql;
}

// Walks the parameters in the order add() stored them, which is the order of the "?" marks in the
// text. After three ids, first is 4.
void bind_condition(sql::Statement& st, int first, const Condition& condition) {
    int i = first;
    for (const auto& p : condition.parameters) {
        if (const auto* v = std::get_if<long long>(&p))
            st.bind(i++, *v);
        else
            st.bind(i++, std::string_view(std::get<std::string>(p)));
    }
}

// Each active filter adds one AND term along with its parameters. A code with years 1990 to 1995
// gives, when indexed, "discovery_date != '' AND station_code = ? AND discovery_year BETWEEN ? AND
// ?" with three parameters. Year and number ranges apply only when both bounds are set. The unary
// + leaves a value unchanged but makes it an expression no index matches. For named rows "> ''" is
// used because SQLite can seek an index for a range but not for "!=".
Condition filter_condition(const SearchFilters& f, const std::string& station_names_json, bool indexed) {
    const std::string plus = indexed ? "" : "+";
    auto col = [&](const char* name) { return plus + name; };
    Condition c;
    // The object condition word for word, so the partial indexes apply.
    if (indexed) c.add(OBJECT_ROW_CONDITION);
    else c.add("+discovery_date != ''");
    if (!f.code.empty()) c.add(col("station_code") + " = ?", f.code);
    if (f.year_from && f.year_to) {
        if (*f.year_from == *f.year_to)
            c.add(col("discovery_year") + " = ?", year_bound_text(*f.year_from));
        else
            c.add(col("discovery_year") + " BETWEEN ? AND ?", year_bound_text(*f.year_from),
                  year_bound_text(*f.year_to));
    }
    if (f.number_from && f.number_to) {
        // The numbered-object index's own condition and expression.
        if (indexed) c.add("minor_number != ''");
        else c.add("+minor_number != ''");
        // The cast compares by value: as text, '1000' would sort before '99'. The + inside the
        // other cast makes it differ from the indexed expression, which keeps the number index out
        // of the plan.
        c.add(std::string(indexed ? MINOR_NUMBER_INT_EXPR : "CAST(+minor_number AS INTEGER)") + " BETWEEN ? AND ?",
              *f.number_from, *f.number_to);
    }
    if (!f.station.empty())
        c.add(col("station_name") + " IN (SELECT value FROM json_each(?))", station_names_json);
    // Named rows are few and indexed; unnamed ones are most of a catalogue, never worth an index.
    if (f.named) c.add(*f.named ? col("minor_name_cf") + " > ''" : "+minor_name_cf = ''");
    return c;
}

// Asks for one row more than the limit to tell "exactly full" from "too many". With limit 2 the
// query may return three rows; the third ends the loop with nullopt, while two come back as a
// list. No match gives an empty list, not nullopt.
std::optional<std::vector<long long>> ids_matching(sql::Database& db, const Condition& condition, long long limit) {
    sql::Statement st = db.prepare("SELECT id FROM records WHERE " + condition.sql + " LIMIT ?");
    bind_condition(st, 1, condition);
    st.bind(static_cast<int>(condition.parameters.size()) + 1, limit + 1);
    std::vector<long long> ids;
    while (st.step()) {
        if (static_cast<long long>(ids.size()) == limit) return std::nullopt;
        ids.push_back(st.column_int(0));
    }
    // The driving index decides the order in which rows arrive, so the ids are sorted before they
    // are returned.
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Includes the empty name when an object row has no station.
std::vector<std::string> object_station_names(sql::Database& db) {
    std::vector<std::string> out;
    sql::Statement st = db.prepare(std::string("SELECT DISTINCT station_name FROM records WHERE ") +
                                   OBJECT_ROW_CONDITION);
    while (st.step()) out.push_back(st.column_string(0));
    return out;
}

// Unlike select_rows_by_id_sql this leaves out the id, so the columns start at 0. The text ends
// inside the WHERE clause and has no ORDER BY, which is what allows a further AND to be appended.
std::string select_rows_in_id_range_sql() {
    return std::string("SELECT ") + SEARCH_ROW_COLUMNS + " FROM records WHERE id BETWEEN ? AND ?";
}

sql::Database open_reader() { return sql::Database(paths().search_db_path, sql::Database::Mode::read_only); }

// A negative cache_size counts KiB instead of pages, so this allows about 256 KiB. It applies to
// this connection only and is not stored in the file.
void use_small_page_cache(sql::Database& db) { db.exec("PRAGMA cache_size=-256"); }

sql::Database open_scanner() { return sql::Database(paths().search_db_path, sql::Database::Mode::mapped_scan); }

// Any standard exception while opening or indexing leads to the reader, not just a missing write
// permission. The first connection is closed by then, and if the reader cannot be opened either,
// that error reaches the caller.
sql::Database open_for_analysis() {
    try {
        sql::Database db(paths().search_db_path, sql::Database::Mode::read_write_create);
        ensure_analysis_indexes(db.handle());
        return db;
    } catch (const Cancelled&) {
        // Handlers are tried in order, so this one has to stay ahead of the broad one for a
        // cancellation to pass through unchanged.
        throw;
    } catch (const std::exception&) {
        // A database we may not write (read-only file or folder) still answers the
        // queries, only without the extra indexes.
        return open_reader();
    }
}

long long count_rows(sql::Database& db) { return single_count(db, "SELECT COUNT(*) FROM records"); }

long long count_named_object_rows(sql::Database& db) {
    return single_count(db, std::string("SELECT COUNT(*) FROM records WHERE ") + NAMED_OBJECT_ROW_CONDITION);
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

// Ids run from 1 and gaps are skipped, so fewer texts than asked for may come back, and empty or
// repeated ones are kept.
std::vector<std::string> sample_discoverers(sql::Database& db, long long samples) {
    const long long max_id = max_row_id(db);
    // Capping at max_id keeps the step at one id or more, so no id is read twice. On an empty
    // table samples becomes 0 and the loop with its division never runs.
    samples = std::min(max_id, samples);
    std::vector<std::string> out;
    sql::Statement st = db.prepare("SELECT discoverer FROM records WHERE id = ?1");
    for (long long k = 0; k < samples; ++k) {
        // With max_id 10 and 4 samples this reads ids 1, 3, 6 and 8. Multiplying before dividing
        // spreads the rounding; the last id never exceeds max_id.
        st.bind(1, 1 + k * max_id / samples);
        if (st.step()) out.push_back(st.column_string(0));
        st.reset();
    }
    return out;
}

void count_by_year(sql::Database& db, const CountVisitor& visit) {
    sql::Statement st = db.prepare(std::string("SELECT discovery_year, COUNT(*) FROM records WHERE ") +
                                   OBJECT_ROW_CONDITION + " AND discovery_year != '' GROUP BY discovery_year");
    grouped(st, visit);
}

void count_by_station_name(sql::Database& db, const CountVisitor& visit) {
    sql::Statement st = db.prepare(std::string("SELECT station_name, COUNT(*) FROM records WHERE ") +
                                   OBJECT_ROW_CONDITION + " GROUP BY station_name");
    grouped(st, visit);
}

// With non_empty unset, rows without a discoverer form a group of their own, provided the range
// has no lower bound above the empty text.
void count_by_discoverer(sql::Database& db, const TextRange& range, bool non_empty, const CountVisitor& visit) {
    sql::Statement st = db.prepare(std::string("SELECT discoverer, COUNT(*) FROM records WHERE ") +
                                   OBJECT_ROW_CONDITION + (non_empty ? " AND discoverer != ''" : "") +
                                   range_condition("discoverer", range) + " GROUP BY discoverer");
    bind_range(st, range);
    grouped(st, visit);
}

// A column name cannot be a bound parameter, so it is spliced into the text; column_name yields
// only its two fixed names.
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
    sql::Statement st = db.prepare(std::string("SELECT discoverer, station_name, COUNT(*), MIN(id) FROM records WHERE ") +
                                   OBJECT_ROW_CONDITION + range_condition("discoverer", range) +
                                   " GROUP BY discoverer, station_name");
    bind_range(st, range);
    while (st.step()) visit(PairGroup{st.column_text(0), st.column_text(1), st.column_int(2), st.column_int(3)});
}

// One prepared statement serves all ids, and visits follow the order of the list, so a repeated id
// is visited again. The place object is refilled for each row: a visitor that keeps it must copy
// it.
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
        // SQLite refuses new bindings on a statement that is still on a row, so the reset comes
        // before the next bind, also when the id was not found.
        st.reset();
    }
}

void numbered_object_rows(sql::Database& db, const std::function<void(const ObjectRowView&)>& visit) {
    sql::Statement st = db.prepare(
        std::string("SELECT url, minor_number, minor_name, prov_designation, discovery_date, station_name, discoverer "
                    "FROM records WHERE ") +
        NUMBERED_OBJECT_ROW_CONDITION + " ORDER BY id");
    ObjectRowView row;
    while (st.step()) {
        row.url = st.column_text(0);
        row.number = st.column_text(1);
        row.name = st.column_text(2);
        row.designation = st.column_text(3);
        row.date = st.column_text(4);
        row.station = st.column_text(5);
        row.discoverer = st.column_text(6);
        visit(row);
    }
}

// Two queries with LIMIT 1 each read one end of the number index. A single query for both MIN and
// MAX would go through all the matching entries.
std::optional<std::pair<long long, long long>> numbered_object_span(sql::Database& db) {
    const std::string rows = std::string("FROM records WHERE ") + NUMBERED_OBJECT_ROW_CONDITION;
    sql::Statement first =
        db.prepare(std::string("SELECT ") + MINOR_NUMBER_INT_EXPR + " " + rows + " ORDER BY " + MINOR_NUMBER_INT_EXPR + " LIMIT 1");
    sql::Statement last = db.prepare(std::string("SELECT ") + MINOR_NUMBER_INT_EXPR + " " + rows + " ORDER BY " +
                                     MINOR_NUMBER_INT_EXPR + " DESC LIMIT 1");
    if (first.step() && last.step()) return std::make_pair(first.column_int(0), last.column_int(0));
    return std::nullopt;
}

// The upper bound is exclusive, so calls for 1 to 100 and 100 to 200 cover number 100 once, in the
// second.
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

namespace corvane {

// ---- video source query -------------------------------------------------------

namespace {

// A video source read: the database brought up to date, with the analysis indexes when
// the file may be written.
sql::Database open_video_source_database() {
    // Comes before the connection is opened, so that the analysis indexes go into the updated
    // database.
    ensure_search_database();
    return records::open_for_analysis();
}

}  // namespace

// SQLite casts text without leading digits to 0, so "> 0" drops such entries as well as a literal
// 0. The optional bound is the first "?"; callers that append further terms must push their
// parameters in the same order.
VideoSourceFilter video_source_where(std::optional<long long> max_number) {
    VideoSourceFilter f;
    // Spelled like the partial index idx_records_object_minor_number_int, so that SQLite uses it.
    f.where = std::string(records::NUMBERED_OBJECT_ROW_CONDITION) + " AND " + records::MINOR_NUMBER_INT_EXPR + " > 0";
    if (max_number) {
        f.where += std::string(" AND ") + records::MINOR_NUMBER_INT_EXPR + " <= ?";
        f.parameters.push_back(*max_number);
    }
    return f;
}

// Uses the same filter as iter_video_source_records, so for one max_number both cover the same
// rows as long as the database does not change in between.
long long video_source_record_count(std::optional<long long> max_number) {
    sql::Database db = open_video_source_database();
    const VideoSourceFilter f = video_source_where(max_number);
    sql::Statement st = db.prepare("SELECT COUNT(*) FROM records WHERE " + f.where);
    for (size_t i = 0; i < f.parameters.size(); ++i) st.bind(static_cast<int>(i + 1), f.parameters[i]);
    return st.step() ? st.column_int(0) : 0;
}

namespace {

// The column numbers below follow the SELECT list, so both have to change together. Fields not
// selected, such as the line text, the hit type and the context lines, keep their defaults in the
// record passed on.
void read_video_source(sql::Database& db, const VideoSourceFilter& f,
                       const std::function<void(const CatalogueRecord&)>& row) {
    sql::Statement st = db.prepare(
        "SELECT minor_number, minor_name, prov_designation, discovery_date, discovery_year, station_code, "
        "station_code_url, station_url, station_name, discoverer, discovery_reference, url, page, line_no "
        "FROM records WHERE " +
        f.where + " ORDER BY " + records::MINOR_NUMBER_INT_EXPR + ", id");
    for (size_t i = 0; i < f.parameters.size(); ++i) st.bind(static_cast<int>(i + 1), f.parameters[i]);
    CatalogueRecord r;
    // Assigning into the existing string lets its buffer be reused from row to row. An empty view
    // may carry a null pointer, for which "" stands in.
    auto text = [&](int col, std::string& out) {
        std::string_view v = st.column_text(col);
        out.assign(v.data() ? v.data() : "", v.size());
    };
    while (st.step()) {
        text(0, r.minor_planet_number);
        text(1, r.minor_planet_name);
        text(2, r.prov_designation);
        text(3, r.discovery_date);
        text(4, r.discovery_year);
        text(5, r.station_code);
        text(6, r.station_code_url);
        text(7, r.station_url);
        text(8, r.station_name);
        text(9, r.discoverer);
        text(10, r.discovery_reference);
        text(11, r.url);
        text(12, r.page);
        r.line_no = st.column_int(13);
        row(r);
    }
}

}  // namespace

void iter_video_source_records(std::optional<long long> max_number,
                               const std::function<void(const CatalogueRecord&)>& row) {
    sql::Database db = open_video_source_database();
    read_video_source(db, video_source_where(max_number), row);
}

std::optional<std::pair<long long, long long>> video_source_number_range(std::optional<long long> max_number) {
    sql::Database db = open_video_source_database();
    const VideoSourceFilter f = video_source_where(max_number);
    sql::Statement st = db.prepare(std::string("SELECT MIN(") + records::MINOR_NUMBER_INT_EXPR + "), MAX(" +
                                   records::MINOR_NUMBER_INT_EXPR + "), COUNT(*) FROM records WHERE " + f.where);
    for (size_t i = 0; i < f.parameters.size(); ++i) st.bind(static_cast<int>(i + 1), f.parameters[i]);
    // An aggregate query without GROUP BY returns a row even when nothing matches, with MIN and
    // MAX NULL. Only the count of 0 tells that case from real numbers.
    if (!st.step() || st.column_int(2) == 0) return std::nullopt;
    return std::make_pair(st.column_int(0), st.column_int(1));
}

// Both ends are inclusive, unlike object_lines_by_number, so parallel readers need ranges such as
// 1 to 500 and 501 to 1000. The base filter still applies, so a first below 1 adds no rows.
void iter_video_source_records_between(long long first, long long last,
                                       const std::function<void(const CatalogueRecord&)>& row) {
    sql::Database db = open_video_source_database();
    VideoSourceFilter f = video_source_where(std::nullopt);
    f.where += std::string(" AND ") + records::MINOR_NUMBER_INT_EXPR + " >= ? AND " + records::MINOR_NUMBER_INT_EXPR +
               " <= ?";
    f.parameters.push_back(first);
    f.parameters.push_back(last);
    read_video_source(db, f, row);
}

}  // namespace corvane
