// Queries on the search database: a term in the field lists or the lines, the filters,
// and the hit rows fetched and turned into records.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "corvane_core/executor.h"
#include "corvane_core/json_io.h"
#include "corvane_core/page_cache.h"
#include "corvane_core/paths.h"
#include "corvane_core/records_table.h"
#include "corvane_core/search_db.h"
#include "corvane_core/search_db_detail.h"
#include "corvane_core/search_filters.h"
#include "corvane_core/sqlite_util.h"
#include "corvane_core/text.h"

namespace corvane {

namespace fs = std::filesystem;
using namespace search_db_detail;

namespace {

// ---- rows to hits ---------------------------------------------------------------------

enum Col {
    C_URL, C_PAGE, C_MPC_FILE, C_LINE_NO, C_LINE, C_MINOR_NUMBER, C_MINOR_NAME, C_PROV, C_DATE, C_YEAR,
    C_CODE, C_CODE_URL, C_STATION_URL, C_STATION_NAME, C_DISCOVERER, C_REFERENCE, C_BEFORE, C_AFTER,
    C_MINOR_NAME_CF, C_DISCOVERER_CF, C_STATION_NAME_CF
};

enum class SearchMode { discoverer, minor_name, all };

SearchMode mode_of(const std::string& mode) {
    if (mode == "discoverer") return SearchMode::discoverer;
    if (mode == "minor_name") return SearchMode::minor_name;
    return SearchMode::all;
}

std::string hit_type_from_folded(SearchMode mode, const std::string& term_cf, std::string_view name_cf,
                                 std::string_view discoverer_cf, std::string_view station_cf) {
    if (mode == SearchMode::discoverer) return "Entdeckername";
    if (mode == SearchMode::minor_name) return "Kleinplanetenname";
    std::string out;
    if (!term_cf.empty()) {
        auto add = [&](const char* label) {
            if (!out.empty()) out += ", ";
            out += label;
        };
        if (contains(name_cf, term_cf)) add("Kleinplanetenname");
        if (contains(discoverer_cf, term_cf)) add("Entdeckername");
        if (contains(station_cf, term_cf)) add("Stationsname");
    }
    return out.empty() ? "Text" : out;
}

std::string_view col_text(sqlite3_stmt* st, int col) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
    if (!p) return {};
    return {p, static_cast<size_t>(sqlite3_column_bytes(st, col))};
}

// Reads records::SEARCH_ROW_COLUMNS starting at column `first` into `r`.
void fill_record(CatalogueRecord& r, sqlite3_stmt* st, SearchMode mode, const std::string& term_cf, int first = 0) {
    auto view = [&](int col) { return col_text(st, first + col); };
    auto text = [&](int col) { return view(col); };
    r.url = text(C_URL);
    r.page = text(C_PAGE);
    r.mpc_file = text(C_MPC_FILE);
    r.line_no = sqlite3_column_int64(st, first + C_LINE_NO);
    r.line = text(C_LINE);
    r.minor_planet_number = text(C_MINOR_NUMBER);
    r.minor_planet_name = text(C_MINOR_NAME);
    r.prov_designation = text(C_PROV);
    r.discovery_date = text(C_DATE);
    r.discovery_year = text(C_YEAR);
    r.station_code = text(C_CODE);
    r.station_code_url = text(C_CODE_URL);
    r.station_url = text(C_STATION_URL);
    r.station_name = text(C_STATION_NAME);
    r.discoverer = text(C_DISCOVERER);
    r.discovery_reference = text(C_REFERENCE);
    r.before = parse_context_json(view(C_BEFORE));
    r.after = parse_context_json(view(C_AFTER));
    r.hit_type = hit_type_from_folded(mode, term_cf, view(C_MINOR_NAME_CF), view(C_DISCOVERER_CF),
                                      view(C_STATION_NAME_CF));
}

CatalogueRecord row_to_record(sqlite3_stmt* st, SearchMode mode, const std::string& term_cf, int first = 0) {
    CatalogueRecord r;
    fill_record(r, st, mode, term_cf, first);
    return r;
}

// Hits in (page sort key, line number) order; the build order already is that order,
// so the sort is usually a check.
void sort_hits(std::vector<CatalogueRecord>& hits) {
    // Hits come in runs of one page: rank each run's address once.
    std::unordered_map<std::string, size_t> rank;
    for (size_t i = 0; i < hits.size(); ++i)
        if (i == 0 || hits[i].url != hits[i - 1].url) rank.emplace(hits[i].url, 0);
    {
        std::vector<std::string> urls;
        urls.reserve(rank.size());
        for (const auto& [url, r] : rank) urls.push_back(url);
        sort_pages(urls);
        for (size_t i = 0; i < urls.size(); ++i) rank[urls[i]] = i;
    }
    std::vector<std::pair<size_t, long long>> keys;
    keys.reserve(hits.size());
    size_t current = 0;
    for (size_t i = 0; i < hits.size(); ++i) {
        if (i == 0 || hits[i].url != hits[i - 1].url) current = rank[hits[i].url];
        keys.emplace_back(current, hits[i].line_no);
    }
    if (std::is_sorted(keys.begin(), keys.end())) return;
    std::vector<size_t> order(hits.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return keys[x] < keys[y]; });
    std::vector<CatalogueRecord> sorted;
    sorted.reserve(hits.size());
    for (size_t i : order) sorted.push_back(std::move(hits[i]));
    hits = std::move(sorted);
}

void append_ids(std::vector<long long>& ids, std::string_view list) {
    size_t i = 0;
    while (i < list.size()) {
        char c = list[i];
        if (c >= '0' && c <= '9') {
            long long v = 0;
            auto [p, ec] = std::from_chars(list.data() + i, list.data() + list.size(), v);
            if (ec != std::errc()) throw Error("Ungueltige Id-Liste in der Suchdatenbank");
            ids.push_back(v);
            i = static_cast<size_t>(p - list.data());
        } else if (c == '[' || c == ']' || c == ',' || c == ' ') {
            ++i;
        } else {
            throw Error("Ungueltige Id-Liste in der Suchdatenbank");
        }
    }
}

// ---- field value lists -----------------------------------------------------------------

// The distinct values of one field with their rowids, kept per database (its signature
// and build time identify the content): a search then tests the values in memory
// instead of stepping SQLite through some 20,000 rows, and only the values that contain
// the term are read back, confirmed by LIKE with the escaped pattern. The build stores
// each list as one row of field_lists, so a new process reads one row, not 20,000.
struct FieldList {
    std::string text;            // the folded values, each followed by a line break
    std::vector<size_t> starts;  // where each value begins in `text`
    std::string rowids;          // "r0,r1,...": each value's row in field_values, read when it matches
};

// The rowids of the values at `indexes` (ascending): one pass over the list's text.
std::vector<long long> rowids_at(const std::string& rowids, const std::vector<size_t>& indexes) {
    std::vector<long long> out;
    out.reserve(indexes.size());
    const char* p = rowids.data();
    const char* const end = p + rowids.size();
    size_t at = 0;
    for (size_t wanted : indexes) {
        for (; at < wanted && p; ++at) {
            p = static_cast<const char*>(std::memchr(p, ',', static_cast<size_t>(end - p)));
            if (p) ++p;
        }
        long long v = 0;
        auto [q, ec] = p ? std::from_chars(p, end, v) : std::from_chars_result{nullptr, std::errc::invalid_argument};
        if (ec != std::errc() || (q != end && *q != ',')) throw Error("Ungueltige Id-Liste in der Suchdatenbank");
        out.push_back(v);
    }
    return out;
}

// The list the build stored; false for a database built before field_lists or a row
// whose parts do not fit together (then the value rows are read).
bool read_stored_list(sql::Database& db, const std::string& field, FieldList& list) {
    try {
        auto st = db.prepare("SELECT values_cf, value_rowids FROM field_lists WHERE field = ?");
        st.bind(1, std::string_view(field));
        if (!st.step()) return false;
        list.text = st.column_string(0);
        list.rowids = st.column_string(1);
    } catch (const std::exception&) {
        return false;
    }
    if (!list.text.empty() && list.text.back() != '\n') return false;
    for (size_t at = 0; at < list.text.size(); at = list.text.find('\n', at) + 1) list.starts.push_back(at);
    // Numbers apart by single commas.
    size_t rows = 0;
    for (size_t i = 0; i < list.rowids.size(); ++i) {
        const char c = list.rowids[i];
        if (c == ',' ? i == 0 || list.rowids[i - 1] == ',' || i + 1 == list.rowids.size() : c < '0' || c > '9')
            return false;
        rows += c == ',';
    }
    return list.starts.size() == (list.rowids.empty() ? 0 : rows + 1);
}

std::mutex field_lists_mutex;
std::string field_lists_key;
std::map<std::string, std::shared_ptr<const FieldList>> field_lists;

std::shared_ptr<const FieldList> field_list(sql::Database& db, const std::string& key, const std::string& field) {
    {
        std::lock_guard lock(field_lists_mutex);
        if (field_lists_key == key) {
            auto it = field_lists.find(field);
            if (it != field_lists.end()) return it->second;
        }
    }
    auto list = std::make_shared<FieldList>();
    if (!read_stored_list(db, field, *list)) {
        *list = FieldList();
        auto st = db.prepare("SELECT rowid, value_cf FROM field_values WHERE field = ?");
        st.bind(1, std::string_view(field));
        while (st.step()) {
            if (!list->rowids.empty()) list->rowids.push_back(',');
            list->rowids += std::to_string(st.column_int(0));
            list->starts.push_back(list->text.size());
            list->text += st.column_text(1);
            list->text.push_back('\n');
        }
    }
    std::lock_guard lock(field_lists_mutex);
    if (field_lists_key != key) {
        field_lists.clear();
        field_lists_key = key;
    }
    field_lists[field] = list;
    return list;
}

// Ids of the rows whose field value contains the term, ascending and without repeats.
std::vector<long long> matching_field_ids(sql::Database& db, const std::string& key, const std::string& field,
                                          const std::string& term, const std::string& term_cf) {
    auto list = field_list(db, key, field);
    const std::string_view all(list->text);
    auto value = [&](size_t i) {
        const size_t end = i + 1 < list->starts.size() ? list->starts[i + 1] - 1 : all.size() - 1;
        return all.substr(list->starts[i], end - list->starts[i]);
    };
    std::vector<size_t> matched;  // value indexes, ascending
    if (term_cf.find('\n') == std::string::npos) {
        // One pass over all values; a match lies within one value, as no line break is in it.
        for (size_t from = 0; from < all.size();) {
            const void* hit = ::memmem(all.data() + from, all.size() - from, term_cf.data(), term_cf.size());
            if (!hit) break;
            const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - all.data());
            const size_t i = static_cast<size_t>(std::upper_bound(list->starts.begin(), list->starts.end(), at) -
                                                 list->starts.begin()) - 1;
            matched.push_back(i);
            from = i + 1 < list->starts.size() ? list->starts[i + 1] : all.size();
        }
    } else {
        for (size_t i = 0; i < list->starts.size(); ++i)
            if (value(i).find(term_cf) != std::string_view::npos) matched.push_back(i);
    }
    const std::vector<long long> candidates = rowids_at(list->rowids, matched);
    std::vector<long long> ids;
    const std::string pattern = sqlite_like_pattern(term);
    for (size_t start = 0; start < candidates.size(); start += SQL_ID_CHUNK) {
        const size_t n = std::min<size_t>(SQL_ID_CHUNK, candidates.size() - start);
        std::string sql = "SELECT record_ids FROM field_values WHERE value_cf LIKE ? ESCAPE '\\' AND rowid IN (";
        for (size_t i = 0; i < n; ++i) sql += i ? ",?" : "?";
        sql += ")";
        auto st = db.prepare(sql);
        st.bind(1, std::string_view(pattern));
        for (size_t i = 0; i < n; ++i) st.bind(static_cast<int>(i) + 2, candidates[start + i]);
        while (st.step()) append_ids(ids, st.column_text(0));
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

// The distinct station names of object rows with their folded forms, kept per database
// like the field lists: the station filter tests them in memory and hands SQLite the
// names that pass.
struct StationNames {
    std::vector<std::string> names, folded;
};

std::mutex station_names_mutex;
std::string station_names_key;
std::shared_ptr<const StationNames> station_names_cached;

std::shared_ptr<const StationNames> station_names(sql::Database& db, const std::string& key) {
    {
        std::lock_guard lock(station_names_mutex);
        if (station_names_key == key && station_names_cached) return station_names_cached;
    }
    auto list = std::make_shared<StationNames>();
    list->names = records::object_station_names(db);
    list->folded.reserve(list->names.size());
    for (const auto& n : list->names) list->folded.push_back(fold_station_text(n));
    std::lock_guard lock(station_names_mutex);
    station_names_key = key;
    station_names_cached = list;
    return list;
}

// JSON array of the object-row station names that contain the folded filter text.
std::string matching_station_names_json(sql::Database& db, const std::string& key, const std::string& station) {
    const std::string wanted = fold_station_text(station);
    auto list = station_names(db, key);
    std::string out = "[";
    for (size_t i = 0; i < list->names.size(); ++i) {
        if (!contains(list->folded[i], wanted)) continue;
        if (out.size() > 1) out.push_back(',');
        append_json_string(out, list->names[i]);
    }
    out.push_back(']');
    return out;
}

// ---- fetching hit rows -------------------------------------------------------------

// Large answers (the most frequent discoverer has some 200,000 rows) are fetched and
// turned into records on a few threads, each with its own connection; the parts are
// joined in id order, which is the build's page and line order.
constexpr size_t PARALLEL_ROWS = 20000;

// Above this many rows (and above an eighth of the table) a filter's ids are not read
// from its index: the scan by id ranges costs less than as many single-row lookups.
constexpr long long FILTER_ID_LIMIT = 50000;

// A lookup by id reads a page of its own (the hits of a filter lie all over the table), so
// a few hundred of them already pay for a second connection.
constexpr size_t PARALLEL_LOOKUPS = 400;

// Connections for `n` rows (or ids): one below `threshold`, then one more per half of it,
// up to 6 and the worker budget.
unsigned parallel_parts(size_t n, size_t threshold) {
    if (n < threshold) return 1;
    return static_cast<unsigned>(std::min<size_t>({6, worker_budget(), n / (threshold / 2)}));
}

// The database one search reads and the build it is (signature and build time). A
// rebuild is renamed over the path, so a connection opened later by path can be another
// build: every further connection checks that it has the first one's.
struct SearchDatabase {
    sql::Database db;
    std::string build;
    SearchDatabaseSummary summary;  // of its meta rows
};

// A further connection found another build than the first: the search starts again.
struct DatabaseReplaced : Error {
    using Error::Error;
};

std::string build_of(const std::map<std::string, std::string>& meta) {
    auto get = [&](const char* key) {
        auto it = meta.find(key);
        return it == meta.end() ? std::string() : it->second;
    };
    return get("cache_signature") + " " + get("built_at");
}

void (*before_further_connections)() = nullptr;

sql::Database open_same_build(const SearchDatabase& first) {
    sql::Database db = records::open_reader();
    std::map<std::string, std::string> meta;
    auto st = db.prepare("SELECT key, value FROM meta WHERE key IN ('cache_signature', 'built_at')");
    while (st.step()) meta[st.column_string(0)] = st.column_string(1);
    st = sql::Statement();
    if (build_of(meta) != first.build)
        throw DatabaseReplaced("Die Suchdatenbank wurde waehrend der Suche ersetzt: " +
                               paths().search_db_path.string());
    return db;
}

// Runs part(connection, k) for k = 0 .. parts-1 in parallel: part 0 with the caller's
// connection, the others with connections of their own on the same build.
template <class Part>
void run_parts(unsigned parts, SearchDatabase& first, Part part) {
    if (parts > 1 && before_further_connections) before_further_connections();
    parallel_for(
        parts,
        [&](size_t k) {
            if (k == 0) {
                part(first.db, 0u);
                return;
            }
            sql::Database db = open_same_build(first);
            part(db, static_cast<unsigned>(k));
        },
        ParallelOptions{parts, parts, false});
}

// `narrow` (when not empty) drops rows; it is written for lookups by id (+column form).
std::vector<CatalogueRecord> fetch_rows_by_id(SearchDatabase& db, const std::vector<long long>& ids, SearchMode m,
                                              const std::string& term_cf, const records::Condition& narrow = {}) {
    auto make_query = [&](sql::Database& conn, size_t n) {
        return conn.prepare(records::select_rows_by_id_sql(n, narrow.sql));
    };
    const size_t wanted = parallel_parts(ids.size(), PARALLEL_LOOKUPS);
    const size_t chunk = std::clamp<size_t>((ids.size() + wanted - 1) / wanted, 1, SQL_ID_CHUNK);
    const size_t chunks = (ids.size() + chunk - 1) / chunk;
    const unsigned parts = static_cast<unsigned>(std::clamp<size_t>(chunks, 1, wanted));
    // Slot i receives the row of ids[i]; each part fills the slots of its own chunks.
    std::vector<CatalogueRecord> hits(ids.size());
    std::vector<char> found(ids.size(), 0);
    run_parts(parts, db, [&](sql::Database& conn, unsigned k) {
        records::use_small_page_cache(conn);
        const size_t c0 = chunks * k / parts, c1 = chunks * (k + 1) / parts;
        std::optional<sql::Statement> full;
        for (size_t c = c0; c < c1; ++c) {
            const size_t start = c * chunk;
            const size_t n = std::min(chunk, ids.size() - start);
            std::optional<sql::Statement> partial;
            sql::Statement* st;
            if (n == chunk) {
                if (!full) full = make_query(conn, n);
                st = &*full;
            } else {
                partial = make_query(conn, n);
                st = &*partial;
            }
            for (size_t i = 0; i < n; ++i) st->bind(static_cast<int>(i) + 1, ids[start + i]);
            records::bind_condition(*st, static_cast<int>(n) + 1, narrow);
            size_t slot = start;
            while (st->step()) {
                const long long id = st->column_int(0);
                while (slot < start + n && ids[slot] < id) ++slot;
                if (slot == start + n) break;
                fill_record(hits[slot], st->handle(), m, term_cf, 1);
                found[slot] = 1;
            }
            st->reset();
        }
    });
    // Ids without a row (none in a sound database) or dropped by `narrow` leave empty slots.
    if (std::find(found.begin(), found.end(), 0) != found.end()) {
        size_t w = 0;
        for (size_t i = 0; i < hits.size(); ++i) {
            if (!found[i]) continue;
            // A record moved onto itself would lose its texts.
            if (w != i) hits[w] = std::move(hits[i]);
            ++w;
        }
        hits.resize(w);
    }
    return hits;
}

// Rows matching `condition` (with `pattern` bound when not empty, then the parameters
// of `narrow`, which is written in +column form), in id order.
std::vector<CatalogueRecord> scan_rows(SearchDatabase& db, const std::string& condition, const std::string& pattern,
                                       SearchMode m, const std::string& term_cf,
                                       const records::Condition& narrow = {}) {
    long long max_id = 0;
    max_id = records::max_row_id(db.db);
    const unsigned parts = parallel_parts(static_cast<size_t>(std::max(0LL, max_id)), PARALLEL_ROWS);
    std::string sql = records::select_rows_in_id_range_sql();
    if (!condition.empty()) sql += " AND " + condition;
    if (!narrow.empty()) sql += " AND " + narrow.sql;
    sql += " ORDER BY id";
    std::vector<std::vector<CatalogueRecord>> results(parts);
    run_parts(parts, db, [&](sql::Database& conn, unsigned k) {
        const long long lo = max_id * k / parts + 1, hi = max_id * (k + 1) / parts;
        auto st = conn.prepare(sql);
        st.bind(1, lo);
        st.bind(2, hi);
        if (!pattern.empty()) st.bind(3, std::string_view(pattern));
        records::bind_condition(st, pattern.empty() ? 3 : 4, narrow);
        while (st.step()) results[k].push_back(row_to_record(st.handle(), m, term_cf));
    });
    if (parts == 1) return std::move(results[0]);
    size_t total = 0;
    for (const auto& r : results) total += r.size();
    std::vector<CatalogueRecord> out;
    out.reserve(total);
    for (auto& r : results)
        for (auto& rec : r) out.push_back(std::move(rec));
    return out;
}

}  // namespace

std::string sqlite_like_pattern(const std::string& term) {
    std::string folded = casefold(term);
    std::string out = "%";
    out.reserve(folded.size() + 2);
    for (char c : folded) {
        if (c == '\\' || c == '%' || c == '_') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('%');
    return out;
}

CatalogueRecord search_row_to_record(sqlite3_stmt* row, const std::string& term, const std::string& mode) {
    return row_to_record(row, mode_of(mode), casefold(term));
}

namespace {

// The first connection of a search: on the current database (built first when it is not),
// or on the one in place as it is. One connection serves the check and the query.
SearchDatabase open_search_database(DatabaseUse use) {
    auto with_meta = [](sql::Database db, const std::map<std::string, std::string>& meta) {
        return SearchDatabase{std::move(db), build_of(meta), summary_from_meta(meta)};
    };
    if (use == DatabaseUse::as_is) {
        sql::Database reader = records::open_reader();
        auto meta = read_meta(reader);
        if (meta["version"] != std::to_string(SEARCH_DB_VERSION))
            throw Error("Suchdatenbank hat ein anderes Format: " + paths().search_db_path.string());
        return with_meta(std::move(reader), meta);
    }
    try {
        std::error_code ec;
        if (fs::is_regular_file(paths().search_db_path, ec)) {
            sql::Database reader = records::open_reader();
            auto meta = read_meta(reader);
            if (meta_is_current(meta)) return with_meta(std::move(reader), meta);
        }
    } catch (const std::exception&) {
    }
    ensure_search_database();
    sql::Database reader = records::open_reader();
    const auto meta = read_meta(reader);
    return with_meta(std::move(reader), meta);
}

DatabaseHits search_one_database(const std::string& term, const std::string& mode, const SearchFilters& filters,
                                 DatabaseUse use) {
    DatabaseHits out;
    std::optional<SearchDatabase> opened(open_search_database(use));
    sql::Database* db = &opened->db;
    const std::string& meta_key = opened->build;
    // The summary of the very database the rows come from.
    out.pages_examined = opened->summary.pages_examined;
    out.errors = std::move(opened->summary.errors);

    const SearchMode m = mode_of(mode);
    const std::string term_cf = casefold(term);
    const bool field_term = !term_cf.empty() && (m == SearchMode::discoverer || m == SearchMode::minor_name);
    if (filters.active()) {
        const std::string names = filters.station.empty() ? std::string()
                                                          : matching_station_names_json(*db, meta_key, filters.station);
        const records::Condition by_id = records::filter_condition(filters, names, false);
        if (field_term) {
            // The term's rows, narrowed while they are looked up: never more work than the term alone.
            out.hits = fetch_rows_by_id(*opened, matching_field_ids(*db, meta_key, mode, term, term_cf), m, term_cf,
                                         by_id);
        } else if (names == "[]") {
            // No station name contains the text.
        } else {
            records::Condition narrow;
            const std::string pattern = term_cf.empty() ? std::string() : sqlite_like_pattern(term);
            if (!pattern.empty()) narrow.add("line_cf LIKE ? ESCAPE '\\'", pattern);
            // A selective filter reads its few ids from its index; a broad one (more rows
            // than a scan costs) keeps the scan by id ranges that the term alone makes.
            // "Unnamed" alone has no index to try: it is most of any catalogue.
            const bool indexable = !filters.station.empty() || !filters.code.empty() || filters.year_from ||
                                   filters.number_from || filters.named.value_or(false);
            const long long limit = std::clamp(records::max_row_id(*db) / 8, 1LL, FILTER_ID_LIMIT);
            std::optional<std::vector<long long>> ids;
            if (indexable) ids = records::ids_matching(*db, records::filter_condition(filters, names, true), limit);
            if (ids) {
                narrow.add(by_id);
                out.hits = fetch_rows_by_id(*opened, *ids, m, term_cf, narrow);
            } else {
                out.hits = scan_rows(*opened, pattern.empty() ? std::string() : "line_cf LIKE ? ESCAPE '\\'", pattern,
                                     m, term_cf, by_id);
            }
        }
    } else if (field_term) {
        std::vector<long long> ids = matching_field_ids(*db, meta_key, mode, term, term_cf);
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        out.hits = fetch_rows_by_id(*opened, ids, m, term_cf);
    } else {
        std::string condition;
        if (!term_cf.empty())
            condition = "line_cf LIKE ? ESCAPE '\\'";
        else if (m == SearchMode::discoverer)
            condition = "discoverer != ''";
        else if (m == SearchMode::minor_name)
            condition = "minor_name != ''";
        out.hits =
            scan_rows(*opened, condition, term_cf.empty() ? std::string() : sqlite_like_pattern(term), m, term_cf);
    }
    opened.reset();

    {
        std::unordered_set<std::string_view> numbers;
        numbers.reserve(out.hits.size());
        for (const auto& h : out.hits)
            if (!h.minor_planet_number.empty()) numbers.insert(h.minor_planet_number);
        out.asteroid_count = static_cast<long long>(numbers.size());
    }
    sort_hits(out.hits);
    return out;
}

}  // namespace

DatabaseHits find_hits_in_search_database(const std::string& term, const std::string& mode,
                                          const SearchFilters& filters, DatabaseUse use) {
    try {
        return search_one_database(term, mode, filters, use);
    } catch (const DatabaseReplaced&) {
        // Another process put a rebuilt database in place while this search opened its
        // connections: once more, every connection on the new one.
    }
    return search_one_database(term, mode, filters, use);
}

namespace search_db_detail {
void set_before_further_connections(void (*hook)()) { before_further_connections = hook; }
}  // namespace search_db_detail


}  // namespace corvane
