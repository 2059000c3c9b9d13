/*
 * Builds, binds and runs the SQL over the records table, and creates the indexes that SQL relies
 * on. Small builders return the statement texts; the query functions prepare and step them, and
 * record_indexes calls the same builders, so the text listed beside an index is the text that
 * runs. SQLite matches a partial index by the terms of the query, so conditions and expressions
 * come from shared constants on both sides. Rows go to the caller's visitor one at a time, and a
 * text view passed to it holds only during that call. The video source reads first bring the
 * database up to date, then open a connection of their own.
 */
#include "corvane_core/records_table.h"

#include <algorithm>
#include <set>

#include "corvane_core/executor.h"
#include "corvane_core/paths.h"
#include "corvane_core/search_db.h"

namespace corvane::records {

namespace {

// One placeholder stands for each named column, in the order of CREATE_TABLE_SQL. A new column
// needs its name, its placeholder and its bound value at the same position.
constexpr const char* INSERT_SQL_TEXT =
    "INSERT INTO records (id, url, page, mpc_file, line_no, line, line_cf, minor_number, minor_name, "
    "minor_name_cf, prov_designation, discovery_date, discovery_year, station_code, station_code_url, "
    "station_url, station_name, station_name_cf, discoverer, discoverer_cf, discovery_reference, "
    "before_json, after_json) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";

// An SQL parameter can hold a value but not a column name, so the name goes into the text. Mapping
// the enum to fixed literals keeps caller text out of the statement.
const char* column_name(TextColumn c) { return c == TextColumn::discoverer ? "discoverer" : "station_name"; }

// " AND col >= ?1 AND col < ?2" for the bounds the range has; bind_range binds them.
std::string range_condition(const char* column, const TextRange& range) {
    // The placeholders carry explicit numbers, so the upper bound is ?2 even when there is no
    // lower bound. A range with only high set yields " AND col < ?2", which still matches
    // bind_range.
    std::string c;
    if (range.low) c += std::string(" AND ") + column + " >= ?1";
    if (range.high) c += std::string(" AND ") + column + " < ?2";
    return c;
}

// Needs the same range that built the statement text: a bound present here but not there would
// have no placeholder to bind to. With both sides open nothing is bound.
void bind_range(sql::Statement& st, const TextRange& range) {
    if (range.low) st.bind(1, std::string_view(*range.low));
    if (range.high) st.bind(2, std::string_view(*range.high));
}

// For statements that give one integer in one row. An aggregate without GROUP BY gives a row even
// on an empty table; 0 covers a statement that gives none.
long long single_count(sql::Database& db, const std::string& sql_text) {
    sql::Statement st = db.prepare(sql_text);
    return st.step() ? st.column_int(0) : 0;
}

// Expects the value in column 0 and its count in column 1. The view belongs to the statement's
// current row and dies at the next step, so a visitor that keeps the value must copy it.
void grouped(sql::Statement& st, const CountVisitor& visit) {
    while (st.step()) visit(st.column_text(0), st.column_int(1));
}


// ---- the queries, spelled once: the functions below run them, the index list names them

std::string ids_matching_sql(const std::string& condition) {
    // The limit's placeholder comes last, after those of the condition, so its number depends on
    // how many parameters the condition has. Without an ORDER BY, SQLite is free to follow the
    // filter index; ids_matching sorts afterwards.
    return "SELECT id FROM records WHERE " + condition + " LIMIT ?";
}
std::string object_station_names_sql() {
    return std::string("SELECT DISTINCT station_name FROM records WHERE ") + OBJECT_ROW_CONDITION;
}
std::string count_rows_sql() { return "SELECT COUNT(*) FROM records"; }
std::string count_where_sql(const char* condition) { return std::string("SELECT COUNT(*) FROM records WHERE ") + condition; }
std::string count_named_sql() {
    return count_where_sql(NAMED_OBJECT_ROW_CONDITION) + " AND minor_name_cf > ''";
}
std::string count_undated_sql() {
    // Found through the date index: only the rows other than objects have no date.
    return "SELECT COUNT(*) FROM records WHERE discovery_year = '' AND discovery_date = '' "
           "AND (prov_designation != '' OR station_name != '' OR discoverer != '')";
}
std::string count_by_year_sql() {
    return std::string("SELECT discovery_year, COUNT(*) FROM records WHERE ") + OBJECT_ROW_CONDITION +
           " AND discovery_year != '' GROUP BY discovery_year";
}
std::string count_by_station_name_sql() {
    return std::string("SELECT station_name, COUNT(*) FROM records WHERE ") + OBJECT_ROW_CONDITION +
           " GROUP BY station_name";
}
// With non_empty false, the rows without a discoverer form a group of their own under the empty
// text, provided the range has no lower bound that excludes it.
std::string count_by_discoverer_sql(const TextRange& range, bool non_empty) {
    return std::string("SELECT discoverer, COUNT(*) FROM records WHERE ") + OBJECT_ROW_CONDITION +
           (non_empty ? " AND discoverer != ''" : "") + range_condition("discoverer", range) + " GROUP BY discoverer";
}
std::string count_object_values_sql(TextColumn column, const TextRange& range) {
    const char* c = column_name(column);
    // The conditions match the partial indexes over object rows.
    return std::string("SELECT ") + c + ", COUNT(*) FROM records WHERE " + OBJECT_ROW_CONDITION + " AND " + c +
           " != ''" + range_condition(c, range) + " GROUP BY " + c;
}
// MIN(id) gives each group one representative row, which can later be looked up by id.
std::string count_by_discoverer_and_station_sql(const TextRange& range) {
    return std::string("SELECT discoverer, station_name, COUNT(*), MIN(id) FROM records WHERE ") +
           OBJECT_ROW_CONDITION + range_condition("discoverer", range) + " GROUP BY discoverer, station_name";
}
// Reads a single entry from one end of the number index. Asking for MIN and MAX in one statement
// would make SQLite walk all the entries, as its shortcut serves only one of them at a time.
std::string numbered_object_span_sql(bool last) {
    return std::string("SELECT ") + MINOR_NUMBER_INT_EXPR + " FROM records WHERE " + NUMBERED_OBJECT_ROW_CONDITION +
           " ORDER BY " + MINOR_NUMBER_INT_EXPR + (last ? " DESC" : "") + " LIMIT 1";
}
// The range is half open: low 100 and high 200 give the numbers 100 to 199, so neighbouring ranges
// share no line. The id settles the order of rows with equal numbers.
std::string object_lines_by_number_sql() {
    const std::string n = MINOR_NUMBER_INT_EXPR;
    return "SELECT line FROM records WHERE " + std::string(NUMBERED_OBJECT_ROW_CONDITION) + " AND " + n +
           " >= ?1 AND " + n + " < ?2 ORDER BY " + n + ", id";
}
std::string row_place_sql() { return "SELECT page, line_no, minor_number FROM records WHERE id = ?1"; }
std::string sample_discoverer_sql() { return "SELECT discoverer FROM records WHERE id = ?1"; }
std::string max_row_id_sql() { return "SELECT MAX(id) FROM records"; }

}  // namespace

// An INTEGER PRIMARY KEY is SQLite's own rowid, so a lookup by id goes straight to the row without
// another index. Every column is NOT NULL: a missing value is stored as empty text, which is why
// the conditions test != '' and not IS NOT NULL. The number is text as well and needs the cast to
// compare by value.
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
const char* const INSERT_SQL = INSERT_SQL_TEXT;

namespace {

// An empty condition gives an index over all rows. The text must begin with exactly "CREATE INDEX
// ", because ensure_analysis_indexes inserts IF NOT EXISTS right after those words.
std::string index_sql(const char* name, const char* table_and_key, const char* condition) {
    std::string sql = std::string("CREATE INDEX ") + name + " ON " + table_and_key;
    if (*condition) sql += std::string(" WHERE ") + condition;
    return sql;
}

// One filter's id query, as ids_matching runs it.
std::string filter_ids_sql(void (*set)(SearchFilters&)) {
    // Only the text is kept. The filter values set here and the "[]" of station names end up as
    // parameters, so they decide which terms appear but do not show in the SQL.
    SearchFilters f;
    set(f);
    return ids_matching_sql(filter_condition(f, "[]", true).sql);
}

// Only the presence of the two bounds matters: they make the builders write both range terms. The
// letters themselves are not used.
const TextRange BOTH_BOUNDS{std::string("a"), std::string("b")};

}  // namespace

// Built once, on the first call, and kept until the program ends, so pointers to its entries, such
// as missing_analysis_indexes returns, stay valid.
const std::vector<RecordIndex>& record_indexes() {
    static const std::vector<RecordIndex> list = [] {
        // The 1 only makes the "<= ?" term appear; the value goes into the parameters, which are
        // dropped here.
        const std::string video = "SELECT COUNT(*) FROM records WHERE " + video_source_where(1).where;
        // In the pair of station code and year the code comes first: for one code the years lie
        // next to each other in order, so a year range is one contiguous stretch of the index.
        // With the year first, a range of years would hold the entries of all other codes in
        // between.
        std::vector<RecordIndex> l = {
            // The station-code filter, alone or with a year range.
            {"idx_records_object_code_year",
             index_sql("idx_records_object_code_year", "records (station_code, discovery_year)", OBJECT_ROW_CONDITION),
             false,
             {filter_ids_sql([](SearchFilters& f) { f.code = "G96"; }),
              filter_ids_sql([](SearchFilters& f) { f.code = "G96", f.year_from = 1990, f.year_to = 2000; })}},
            {"idx_records_object_discovery_year",
             index_sql("idx_records_object_discovery_year", "records (discovery_year)", OBJECT_ROW_CONDITION), false,
             {filter_ids_sql([](SearchFilters& f) { f.year_from = 1990, f.year_to = 2000; }),
              filter_ids_sql([](SearchFilters& f) { f.year_from = 1990, f.year_to = 1990; }), count_by_year_sql()}},
            {"idx_records_object_station_name",
             index_sql("idx_records_object_station_name", "records (station_name)", OBJECT_ROW_CONDITION), false,
             {filter_ids_sql([](SearchFilters& f) { f.station = "lemmon"; }), object_station_names_sql(),
              count_by_station_name_sql(), count_object_values_sql(TextColumn::station_name, BOTH_BOUNDS)}},
            {"idx_records_object_minor_number_int",
             index_sql("idx_records_object_minor_number_int", "records (CAST(minor_number AS INTEGER))",
                       NUMBERED_OBJECT_ROW_CONDITION),
             false,
             {filter_ids_sql([](SearchFilters& f) { f.number_from = 1, f.number_to = 1000; }),
              count_where_sql(NUMBERED_OBJECT_ROW_CONDITION), numbered_object_span_sql(false),
              numbered_object_span_sql(true), object_lines_by_number_sql(), video}},
            // The name is in no other index: without this one, counting named objects reads
            // every row of the table (the whole file through the memory map). Its queries
            // search it by the name (> ''): a scan of it could lose to a scan of any other
            // index over object rows.
            {"idx_records_named_object",
             index_sql("idx_records_named_object", "records (minor_name_cf)", NAMED_OBJECT_ROW_CONDITION), false,
             {filter_ids_sql([](SearchFilters& f) { f.named = true; }), count_named_sql()}},
            // Only the grouped passes use these. The pair index also serves the counts by
            // discoverer alone: an index on the discoverer alone would only repeat it.
            {"idx_records_object_discoverer_station",
             index_sql("idx_records_object_discoverer_station", "records (discoverer, station_name)",
                       OBJECT_ROW_CONDITION),
             true,
             {count_by_discoverer_and_station_sql(BOTH_BOUNDS), count_by_discoverer_sql(BOTH_BOUNDS, false),
              count_by_discoverer_sql(BOTH_BOUNDS, true), count_object_values_sql(TextColumn::discoverer, BOTH_BOUNDS)}},
            // The rows other than objects, and the smallest index for counting rows.
            {"idx_records_discovery_date", index_sql("idx_records_discovery_date", "records (discovery_date)", ""),
             true,
             {count_undated_sql(), count_rows_sql(), count_where_sql(OBJECT_ROW_CONDITION)}},
        };
        return l;
    }();
    return list;
}

const std::vector<std::string>& row_id_queries() {
    // Three ids stand for a list of any length, as only the number of placeholders changes. The
    // second query carries the + form of the object condition that filter_condition writes when it
    // is not to use an index.
    static const std::vector<std::string> list = {
        select_rows_by_id_sql(3), select_rows_by_id_sql(3, "+discovery_date != ''"),
        select_rows_in_id_range_sql(), row_place_sql(), sample_discoverer_sql(), max_row_id_sql()};
    return list;
}

// Meant for a table that does not have these indexes yet: the statements lack IF NOT EXISTS, so
// SQLite rejects one whose name is already taken.
void create_published_indexes(sql::Database& db) {
    for (const auto& index : record_indexes())
        if (!index.analysis) db.exec(index.create_sql);
}

namespace {

// Compares names only, so an index with a known name counts as present whatever its definition.
// The result keeps the order of record_indexes, which is then the order of creation and of the
// progress steps.
std::vector<const RecordIndex*> missing_analysis_indexes(sqlite3* db) {
    std::set<std::string> present;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'records'", -1,
                           &st, nullptr) != SQLITE_OK)
        throw Error(std::string("Analyse-Indizes koennen nicht gelesen werden: ") + sqlite3_errmsg(db));
    // Declared outside the loop because its last value tells a complete read (SQLITE_DONE) from
    // one that broke off. Taking a broken read as complete would report existing indexes as
    // missing.
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
        present.insert(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    // Released before the check, so the statement is freed whether or not the check throws.
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) throw Error(std::string("Analyse-Indizes koennen nicht gelesen werden: ") + sqlite3_errmsg(db));
    std::vector<const RecordIndex*> out;
    for (const auto& index : record_indexes())
        if (index.analysis && !present.count(index.name)) out.push_back(&index);
    return out;
}

// Turns a failed statement into an exception that begins with `what`. The message is copied before
// sqlite3_free releases SQLite's buffer; when SQLite gave none, the connection's last error text
// is used.
void exec_or_throw(sqlite3* db, const std::string& sql, const std::string& what) {
    char* err = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    if (rc == SQLITE_OK) return;
    std::string msg = err ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    // Extended result codes keep the primary code in the low byte: 266, a read error, gives 10,
    // the general I/O error. An interrupt counts as a cancellation only when a stop was requested;
    // otherwise it is reported as an ordinary error.
    if ((rc & 0xff) == SQLITE_INTERRUPT && stop_requested()) throw Cancelled();
    throw Error(what + ": " + msg);
}

}  // namespace

void ensure_analysis_indexes(sqlite3* db, const ProgressCallback& progress) {
    if (!db) throw Error("Keine Verbindung zur Suchdatenbank");
    // Checked first without the lock, so the usual case of complete indexes neither waits for a
    // build nor writes anything.
    if (missing_analysis_indexes(db).empty()) return;
    // A wait for the lock goes unsaid: the pass is not waiting for a database to be
    // built, only for the lock's holder, and says what it makes itself.
    with_build_lock({}, [&] {
        // Another thread or process may have made them while we waited.
        const std::vector<const RecordIndex*> missing = missing_analysis_indexes(db);
        if (missing.empty()) return;
        // Dirty pages stay in memory until each index commits: readers of the live file
        // keep reading meanwhile instead of waiting for the whole build.
        exec_or_throw(db, "PRAGMA cache_spill=OFF", "Analyse-Indizes koennen nicht angelegt werden");
        const long long total = static_cast<long long>(missing.size());
        for (long long k = 0; k < total; ++k) {
            // Reported before the work on each index, so k counts the finished ones. With two
            // missing the calls are (0, 2), (1, 2) and, after the loop, (2, 2).
            report(progress, ProgressStep::search_analysis_index, k, total);
            const RecordIndex& index = *missing[static_cast<size_t>(k)];
            std::string sql = index.create_sql;
            // Turns "CREATE INDEX idx ..." into "CREATE INDEX IF NOT EXISTS idx ...", so an index
            // that has appeared since the check is no error.
            sql.insert(std::string("CREATE INDEX ").size(), "IF NOT EXISTS ");
            exec_or_throw(db, sql, "Analyse-Index " + std::string(index.name) + " kann nicht angelegt werden");
            // Outside an explicit transaction each statement has committed already.
            if (!sqlite3_get_autocommit(db))
                exec_or_throw(db, "COMMIT", "Analyse-Indizes koennen nicht gespeichert werden");
        }
        report(progress, ProgressStep::search_analysis_index, total, total);
    });
}

bool analysis_indexes_present(sqlite3* db) { return missing_analysis_indexes(db).empty(); }

long long max_row_id(sql::Database& db) { return single_count(db, max_row_id_sql()); }

// For n = 3 the list is (?,?,?). An id given twice still yields its row once, since IN only tests
// membership. The condition is appended without parentheses, so one with OR at its top level must
// bring its own.
std::string select_rows_by_id_sql(size_t n, const std::string& condition) {
    std::string sql = std::string("SELECT id, ") + SEARCH_ROW_COLUMNS + " FROM records WHERE id IN (";
    for (size_t i = 0; i < n; ++i) sql += i ? ",?" : "?";
    sql += ")";
    if (!condition.empty()) sql += " AND " + condition;
    sql += " ORDER BY id";
    return sql;
}

// The stored type decides the SQL type: numbers are bound as integers, to compare with the cast
// number, and years and codes as text, to compare with their text columns. After n ids the first
// position is n + 1.
void bind_condition(sql::Statement& st, int first, const Condition& condition) {
    int i = first;
    for (const auto& p : condition.parameters) {
        if (const auto* v = std::get_if<long long>(&p))
            st.bind(i++, *v);
        else
            st.bind(i++, std::string_view(std::get<std::string>(p)));
    }
}

// Adds one AND term, or a pair of them, per filter that is set, and its values in the same order,
// since the placeholders are plain "?" and are counted from left to right. The object condition is
// present in both modes, so the result is never empty and can follow WHERE directly.
Condition filter_condition(const SearchFilters& f, const std::string& station_names_json, bool indexed) {
    // In SQLite a unary plus leaves the value as it is, but keeps the term from being used with an
    // index on that column.
    const std::string plus = indexed ? "" : "+";
    auto col = [&](const char* name) { return plus + name; };
    Condition c;
    // The object condition word for word, so the partial indexes apply.
    if (indexed) c.add(OBJECT_ROW_CONDITION);
    else c.add("+discovery_date != ''");
    if (!f.code.empty()) c.add(col("station_code") + " = ?", f.code);
    // Applies only with both ends set; a single end is ignored. The column is text, so the bounds
    // are passed as text and BETWEEN compares them as such. Equal ends, such as 1990 to 1990,
    // become a plain equality.
    if (f.year_from && f.year_to) {
        if (*f.year_from == *f.year_to)
            c.add(col("discovery_year") + " = ?", year_bound_text(*f.year_from));
        else
            c.add(col("discovery_year") + " BETWEEN ? AND ?", year_bound_text(*f.year_from),
                  year_bound_text(*f.year_to));
    }
    // The cast makes numbers compare by value: as text "999" would sort after "1000". An empty
    // number would be cast to 0, so the rows without one are excluded by their own term.
    if (f.number_from && f.number_to) {
        // The numbered-object index's own condition and expression.
        if (indexed) c.add("minor_number != ''");
        else c.add("+minor_number != ''");
        c.add(std::string(indexed ? MINOR_NUMBER_INT_EXPR : "CAST(+minor_number AS INTEGER)") + " BETWEEN ? AND ?",
              *f.number_from, *f.number_to);
    }
    // The filter text is only tested here; the caller has already resolved it to names. They
    // travel as one JSON parameter, so the statement stays the same for any number of names, and
    // "[]" admits no row.
    if (!f.station.empty())
        c.add(col("station_name") + " IN (SELECT value FROM json_each(?))", station_names_json);
    // Named rows are few and indexed (the named-object index's condition, and a search of
    // it); unnamed ones are most of a catalogue, never worth an index.
    if (f.named) {
        if (!*f.named) c.add("+minor_name_cf = ''");
        else if (indexed) c.add("minor_name_cf != '' AND minor_name_cf > ''");
        else c.add("+minor_name_cf > ''");
    }
    return c;
}

// The condition must not be empty, as its text directly follows WHERE. The result tells "no rows"
// (an empty vector) from "too many" (nullopt), so a caller can choose another plan for a broad
// filter.
std::optional<std::vector<long long>> ids_matching(sql::Database& db, const Condition& condition, long long limit) {
    sql::Statement st = db.prepare(ids_matching_sql(condition.sql));
    bind_condition(st, 1, condition);
    // One row more than allowed is requested, to tell exactly `limit` rows from more. With a limit
    // of 100 the query stops at 101 rows, and reaching the 101st gives nullopt.
    st.bind(static_cast<int>(condition.parameters.size()) + 1, limit + 1);
    std::vector<long long> ids;
    while (st.step()) {
        if (static_cast<long long>(ids.size()) == limit) return std::nullopt;
        ids.push_back(st.column_int(0));
    }
    // The rows arrive in the order of whichever index SQLite chose, so id order has to be made
    // here.
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<std::string> object_station_names(sql::Database& db) {
    std::vector<std::string> out;
    sql::Statement st = db.prepare(object_station_names_sql());
    while (st.step()) out.push_back(st.column_string(0));
    return out;
}

std::string select_rows_in_id_range_sql() {
    return std::string("SELECT ") + SEARCH_ROW_COLUMNS + " FROM records WHERE id BETWEEN ? AND ?";
}

sql::Database open_reader() { return sql::Database(paths().search_db_path, sql::Database::Mode::read_only); }

// A negative cache_size is in KiB, not pages, so this is 256 KiB whatever the page size. It
// applies to this connection only and is not stored in the file.
void use_small_page_cache(sql::Database& db) { db.exec("PRAGMA cache_size=-256"); }

sql::Database open_scanner() { return sql::Database(paths().search_db_path, sql::Database::Mode::mapped_scan); }

// The returned connection may be the writable one or a plain reader, so callers must only read
// through it and must not count on the analysis indexes.
sql::Database open_for_analysis(const ProgressCallback& progress) {
    try {
        sql::Database db(paths().search_db_path, sql::Database::Mode::read_write_create);
        ensure_analysis_indexes(db.handle(), progress);
        return db;
    } catch (const Cancelled&) {
        // Passed on before the general handler: a stop request must end the pass, not let it
        // continue on a reader without the indexes.
        throw;
    } catch (const std::exception&) {
        // A database we may not write (read-only file or folder) still answers the
        // queries, only without the extra indexes.
        return open_reader();
    }
}

long long count_rows(sql::Database& db) { return single_count(db, count_rows_sql()); }

long long count_named_object_rows(sql::Database& db) {
    return single_count(db, count_named_sql());
}

long long count_object_rows(sql::Database& db) {
    return single_count(db, count_where_sql(OBJECT_ROW_CONDITION));
}

long long count_numbered_object_rows(sql::Database& db) {
    return single_count(db, count_where_sql(NUMBERED_OBJECT_ROW_CONDITION));
}

long long count_undated_rows_with_fields(sql::Database& db) {
    return single_count(db, count_undated_sql());
}

// The texts come back in id order, not sorted, and may repeat or be empty. There can be fewer than
// asked for, because an id without a row is skipped.
std::vector<std::string> sample_discoverers(sql::Database& db, long long samples) {
    const long long max_id = max_row_id(db);
    // With fewer ids than samples, each id from 1 up is tried once. An empty table gives 0
    // samples, so the loop and its division do not run.
    samples = std::min(max_id, samples);
    std::vector<std::string> out;
    sql::Statement st = db.prepare(sample_discoverer_sql());
    for (long long k = 0; k < samples; ++k) {
        // Multiplying before dividing spreads the ids evenly: a highest id of 1000 and 4 samples
        // give 1, 251, 501 and 751.
        st.bind(1, 1 + k * max_id / samples);
        if (st.step()) out.push_back(st.column_string(0));
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        st.reset();
    }
    return out;
}

void count_by_year(sql::Database& db, const CountVisitor& visit) {
    sql::Statement st = db.prepare(count_by_year_sql());
    grouped(st, visit);
}

void count_by_station_name(sql::Database& db, const CountVisitor& visit) {
    sql::Statement st = db.prepare(count_by_station_name_sql());
    grouped(st, visit);
}

// The same range builds the text and is bound to it, which keeps the placeholders and the bindings
// in step.
void count_by_discoverer(sql::Database& db, const TextRange& range, bool non_empty, const CountVisitor& visit) {
    sql::Statement st = db.prepare(count_by_discoverer_sql(range, non_empty));
    bind_range(st, range);
    grouped(st, visit);
}

void count_object_values(sql::Database& db, TextColumn column, const TextRange& range, const CountVisitor& visit) {
    sql::Statement st = db.prepare(count_object_values_sql(column, range));
    bind_range(st, range);
    grouped(st, visit);
}

// Both views in the group point into the current row, so the visitor must copy what it keeps.
void count_by_discoverer_and_station(sql::Database& db, const TextRange& range,
                                     const std::function<void(const PairGroup&)>& visit) {
    sql::Statement st = db.prepare(count_by_discoverer_and_station_sql(range));
    bind_range(st, range);
    while (st.step()) visit(PairGroup{st.column_text(0), st.column_text(1), st.column_int(2), st.column_int(3)});
}

void row_places(sql::Database& db, const std::vector<long long>& ids,
                const std::function<void(long long id, const RowPlace&)>& visit) {
    sql::Statement st = db.prepare(row_place_sql());
    // One object serves all ids: its strings are overwritten for the next row, so a visitor must
    // not hold on to the reference. An id listed twice is visited twice.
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

void numbered_object_rows(sql::Database& db, const std::function<void(const ObjectRowView&)>& visit) {
    sql::Statement st = db.prepare(
        std::string("SELECT url, minor_number, minor_name, prov_designation, discovery_date, station_name, discoverer "
                    "FROM records WHERE ") +
        NUMBERED_OBJECT_ROW_CONDITION + " ORDER BY id");
    // The fields are views into the current row and are filled by position, so the order of the
    // selected columns and of these assignments must change together.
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

// Both statements see the same condition, so either both find a row or neither does, as long as
// the table does not change in between.
std::optional<std::pair<long long, long long>> numbered_object_span(sql::Database& db) {
    sql::Statement first = db.prepare(numbered_object_span_sql(false));
    sql::Statement last = db.prepare(numbered_object_span_sql(true));
    if (first.step() && last.step()) return std::make_pair(first.column_int(0), last.column_int(0));
    return std::nullopt;
}

void object_lines_by_number(sql::Database& db, long long low, long long high,
                            const std::function<void(std::string_view line)>& visit) {
    sql::Statement st = db.prepare(object_lines_by_number_sql());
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
    // This comes before the open, so the connection reads the database as it stands after the
    // update.
    ensure_search_database();
    return records::open_for_analysis();
}

}  // namespace

// The test for more than 0 also drops numbers whose text does not start with digits, since SQLite
// casts those to 0. A caller that adds terms must append their values to the parameters in the
// same order.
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

long long video_source_record_count(std::optional<long long> max_number) {
    sql::Database db = open_video_source_database();
    const VideoSourceFilter f = video_source_where(max_number);
    sql::Statement st = db.prepare("SELECT COUNT(*) FROM records WHERE " + f.where);
    for (size_t i = 0; i < f.parameters.size(); ++i) st.bind(static_cast<int>(i + 1), f.parameters[i]);
    return st.step() ? st.column_int(0) : 0;
}

namespace {

// Shared by the full and the ranged read, which differ only in the filter. The columns are read by
// position, 0 to 13, so the SELECT list and the assignments belong together. Fields not selected,
// such as mpc_file and line, keep their defaults.
void read_video_source(sql::Database& db, const VideoSourceFilter& f,
                       const std::function<void(const CatalogueRecord&)>& row) {
    sql::Statement st = db.prepare(
        "SELECT minor_number, minor_name, prov_designation, discovery_date, discovery_year, station_code, "
        "station_code_url, station_url, station_name, discoverer, discovery_reference, url, page, line_no "
        "FROM records WHERE " +
        f.where + " ORDER BY " + records::MINOR_NUMBER_INT_EXPR + ", id");
    for (size_t i = 0; i < f.parameters.size(); ++i) st.bind(static_cast<int>(i + 1), f.parameters[i]);
    // Reused for every row, so the strings keep their buffers; a receiver that stores a record
    // must copy it.
    CatalogueRecord r;
    auto text = [&](int col, std::string& out) {
        std::string_view v = st.column_text(col);
        // An empty view may have a null pointer, which assign must not be given; the empty literal
        // takes its place.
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
    // An aggregate query returns a row even when nothing matches, with MIN and MAX null, so only
    // the count shows that there is no range.
    if (!st.step() || st.column_int(2) == 0) return std::nullopt;
    return std::make_pair(st.column_int(0), st.column_int(1));
}

void iter_video_source_records_between(long long first, long long last,
                                       const std::function<void(const CatalogueRecord&)>& row) {
    sql::Database db = open_video_source_database();
    VideoSourceFilter f = video_source_where(std::nullopt);
    // Both ends are included, unlike in object_lines_by_number: ranges that split the numbers must
    // be 1 to 500 and 501 to 1000. The base filter still applies, so a first of 0 or less starts
    // at the lowest positive number.
    f.where += std::string(" AND ") + records::MINOR_NUMBER_INT_EXPR + " >= ? AND " + records::MINOR_NUMBER_INT_EXPR +
               " <= ?";
    f.parameters.push_back(first);
    f.parameters.push_back(last);
    read_video_source(db, f, row);
}

}  // namespace corvane
