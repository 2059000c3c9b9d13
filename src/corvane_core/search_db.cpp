#include "corvane_core/search_db.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <malloc.h>

#include "corvane_core/change_history.h"
#include "corvane_core/http.h"
#include "corvane_core/json_io.h"
#include "corvane_core/json_reader.h"
#include "corvane_core/page_cache.h"
#include "corvane_core/executor.h"
#include "corvane_core/file_memo.h"
#include "corvane_core/object_changes.h"
#include "corvane_core/parser.h"
#include "corvane_core/records_table.h"
#include "corvane_core/paths.h"
#include "corvane_core/search.h"
#include "corvane_core/sqlite_util.h"
#include "corvane_core/stations.h"
#include "corvane_core/text.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

constexpr const char* MISSING_PAGE_TEXT = "nicht im Cache";
constexpr const char* BUILD_MESSAGE = "Baue Suchdatenbank ...";

constexpr const char* CREATE_TABLES_SQL = R"sql(
CREATE TABLE field_values (
    field TEXT NOT NULL,
    value_cf TEXT NOT NULL,
    value TEXT NOT NULL,
    record_ids TEXT NOT NULL
);
CREATE TABLE meta (
    key TEXT PRIMARY KEY NOT NULL,
    value TEXT NOT NULL
);
)sql";

fs::path temp_db_path() {
    fs::path p = paths().search_db_path;
    p += ".tmp";
    return p;
}


void append_context_json(std::string& out, const std::vector<std::string>& lines, size_t from, size_t to) {
    out.push_back('[');
    for (size_t k = from; k < to; ++k) {
        if (k > from) out.push_back(',');
        out.push_back('[');
        out += std::to_string(k + 1);
        out.push_back(',');
        const std::string& text = lines[k];
        append_json_string(out, text);
        out.push_back(']');
    }
    out.push_back(']');
}

// ---- locking -----------------------------------------------------------------------

// Serialises builds of one data directory across threads and processes. Unlike the
// refresh lock it waits: a second caller simply finds the database current afterwards.
class BuildLock {
public:
    // Waits for another build of the same data directory, saying so once through
    // `progress` (stage "search-index-wait"); a stop request ends the wait.
    explicit BuildLock(const ProgressCallback& progress) {
        fs::path file = paths().cache_dir / "search-build.lock";
        fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0)
            throw Error("Sperrdatei der Suchdatenbank kann nicht angelegt werden: " + file.string() + ": " +
                        std::strerror(errno));
        bool said = false;
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            if (err == EINTR) continue;
            if (err != EWOULDBLOCK) {
                ::close(fd_);
                throw Error("Suchdatenbank kann nicht gesperrt werden: " + file.string() + ": " + std::strerror(err));
            }
            if (!said) {
                report(progress, "search-index-wait", 0, 0,
                       "Warte auf eine andere Erstellung der Suchdatenbank: " + file.string());
                said = true;
            }
            if (stop_requested()) {
                ::close(fd_);
                throw Cancelled();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~BuildLock() {
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_UN);
            ::close(fd_);
        }
    }
    BuildLock(const BuildLock&) = delete;
    BuildLock& operator=(const BuildLock&) = delete;

private:
    int fd_ = -1;
};

// ---- meta ---------------------------------------------------------------------------

std::map<std::string, std::string> read_meta(sql::Database& db) {
    std::map<std::string, std::string> meta;
    auto st = db.prepare("SELECT key, value FROM meta");
    while (st.step()) meta[st.column_string(0)] = st.column_string(1);
    return meta;
}

long long to_count(const std::string& text) {
    long long v = 0;
    std::string_view t = trim_view(text);
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || p != t.data() + t.size()) return 0;
    return v;
}

SearchDatabaseSummary summary_from_meta(const std::map<std::string, std::string>& meta) {
    SearchDatabaseSummary s;
    auto get = [&](const char* key) {
        auto it = meta.find(key);
        return it == meta.end() ? std::string() : it->second;
    };
    s.pages_examined = to_count(get("pages_examined"));
    s.records = to_count(get("records"));
    json errors = json::parse(get("errors_json"), nullptr, false);
    if (errors.is_object()) {
        for (auto it = errors.begin(); it != errors.end(); ++it)
            s.errors[it.key()] = it.value().is_string() ? it.value().get<std::string>() : dump_compact(it.value());
    }
    return s;
}

// ---- the signature now --------------------------------------------------------------

// cache_signature() reads and parses the page index and hashes the station file: a few
// milliseconds that a rare-name search would otherwise spend twice. The answer is kept
// while the three files are the same files and every listed page is as cached or
// missing as before, which are the only inputs of the signature.
struct SignatureInputs {
    PageIndex page_index;
    std::vector<std::string> urls;
    std::vector<bool> cached;
    std::string signature;
};

FileMemo<SignatureInputs> signature_memo(1);  // by data directory

std::string signature_now() {
    const Paths& p = paths();
    const std::vector<fs::path> files{p.index_path, p.links_path, p.stations_cache_path};
    const std::vector<FileIdentity> before = file_identities(files);
    if (auto m = signature_memo.find(p.data_dir.string(), before)) {
        bool same = true;
        for (size_t i = 0; i < m->urls.size() && same; ++i)
            same = has_cached_page(m->urls[i], m->page_index) == m->cached[i];
        if (same) return m->signature;
    }
    SignatureInputs m;
    m.page_index = load_index();
    m.urls = load_cached_urls();
    m.signature = cache_signature(m.page_index, m.urls);
    for (const auto& url : m.urls) m.cached.push_back(has_cached_page(url, m.page_index));
    std::string sig = m.signature;
    signature_memo.remember(p.data_dir.string(), files, before, std::move(m));
    return sig;
}

bool meta_is_current(std::map<std::string, std::string>& meta) {
    return meta["version"] == std::to_string(SEARCH_DB_VERSION) && meta["cache_signature"] == signature_now();
}

// The meta rows of the live database when it is current.
std::optional<std::map<std::string, std::string>> current_meta() {
    std::error_code ec;
    if (!fs::is_regular_file(paths().search_db_path, ec)) return std::nullopt;
    try {
        sql::Database db = records::open_reader();
        auto meta = read_meta(db);
        if (!meta_is_current(meta)) return std::nullopt;
        return meta;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// ---- build ---------------------------------------------------------------------------

struct Row {
    long long line_no = 0;
    std::string line, line_cf;
    std::string minor_number, minor_name, minor_name_cf, prov_designation;
    std::string discovery_date, discovery_year;
    std::string station_name, station_name_cf;
    std::string discoverer, discoverer_cf, discovery_reference;
    std::string before_json, after_json;
};

struct PageRows {
    bool missing = false;
    std::exception_ptr error;
    std::vector<Row> rows;
    ObjectRowBlock objects;  // the numbered object rows, when the build compares
};

PageRows parse_page(const std::string& url, const PageIndex& index, bool collect_objects) {
    PageRows out;
    if (collect_objects) out.objects = ObjectRowBlock(url);
    std::optional<std::string> text = read_cached_page(url, index);
    if (!text) {
        out.missing = true;
        return out;
    }
    std::vector<std::string> lines = html_to_text_lines(*text);
    text.reset();
    size_t count = 0;
    for (const auto& l : lines)
        if (!l.empty()) ++count;
    out.rows.reserve(count);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.empty()) continue;
        Row r;
        r.line_no = static_cast<long long>(i) + 1;
        std::optional<CatalogueRecord> rec = parse_mpc_line(line, url, r.line_no, false);
        if (rec) {
            r.minor_number = std::move(rec->minor_planet_number);
            r.minor_name = std::move(rec->minor_planet_name);
            r.prov_designation = std::move(rec->prov_designation);
            r.discovery_date = std::move(rec->discovery_date);
            r.discovery_year = std::move(rec->discovery_year);
            r.station_name = std::move(rec->station_name);
            r.discoverer = std::move(rec->discoverer);
            r.discovery_reference = std::move(rec->discovery_reference);
        } else {
            auto [number, name] = extract_minor_planet(line);
            r.minor_number = std::move(number);
            r.minor_name = std::move(name);
        }
        // The same condition as records::NUMBERED_OBJECT_ROW_CONDITION.
        if (collect_objects && !r.minor_number.empty() && !r.discovery_date.empty())
            out.objects.add(r.minor_number, r.minor_name, r.prov_designation, r.discovery_date, r.station_name,
                            r.discoverer);
        r.line = line;
        r.line_cf = casefold(line);
        r.minor_name_cf = casefold(r.minor_name);
        r.station_name_cf = casefold(r.station_name);
        r.discoverer_cf = casefold(r.discoverer);
        append_context_json(r.before_json, lines, i >= 2 ? i - 2 : 0, i);
        append_context_json(r.after_json, lines, i + 1, std::min(lines.size(), i + 3));
        out.rows.push_back(std::move(r));
    }
    if (collect_objects) out.objects.finish();
    return out;
}

// The inverted list of one field: distinct case-folded values in order of first
// occurrence with the ids of their rows.
struct FieldValue {
    int field;  // 0 minor_name, 1 discoverer
    std::string value_cf;
    std::string value;
    std::vector<long long> ids;
};

class FieldValues {
public:
    void add(int field, const std::string& value_cf, const std::string& value, long long id) {
        if (value_cf.empty()) return;
        auto& map = maps_[field];
        auto it = map.find(value_cf);
        if (it != map.end()) {
            entries_[it->second].ids.push_back(id);
            return;
        }
        entries_.push_back(FieldValue{field, value_cf, value, {id}});
        map.emplace(entries_.back().value_cf, entries_.size() - 1);
    }
    const std::deque<FieldValue>& entries() const { return entries_; }

private:
    std::deque<FieldValue> entries_;  // stable addresses: the maps key into them
    std::unordered_map<std::string_view, size_t> maps_[2];
};

struct StationLinks {
    std::string code, code_url, station_url;
};

// ---- comparison with the database being replaced --------------------------------------

constexpr const char* NO_COMPARISON = "Keine Aenderungsliste: ";

struct PreviousObjects {
    std::optional<ObjectRows> rows;  // none: nothing to compare with
    std::set<std::string> missing;   // pages that build had no copy of
    std::string warning;             // why there is nothing to compare with
};

// The object rows of the live database, read on a connection of its own while the new
// one is built. An old format or a damaged file gives a warning instead, never an error:
// the rebuild goes on without a comparison.
PreviousObjects read_previous_objects() {
    PreviousObjects out;
    const fs::path live = paths().search_db_path;
    try {
        // A plain reader: a memory map would count the whole old file as resident.
        sql::Database db = records::open_reader();
        auto meta = read_meta(db);
        if (meta["version"] != std::to_string(SEARCH_DB_VERSION)) {
            out.warning = std::string(NO_COMPARISON) + "die bisherige Suchdatenbank hat ein frueheres Format (" +
                          (meta["version"].empty() ? std::string("ohne Version") : "Version " + meta["version"]) +
                          "): " + live.string();
            return out;
        }
        json errors = json::parse(meta["errors_json"], nullptr, false);
        if (errors.is_object())
            for (auto it = errors.begin(); it != errors.end(); ++it) out.missing.insert(it.key());
        ObjectRows rows;
        ObjectRowBlock block;
        records::numbered_object_rows(db, [&](const records::ObjectRowView& r) {
            if (r.url != block.url()) {
                block.finish();
                rows.add(std::move(block));
                block = ObjectRowBlock(std::string(r.url));
            }
            block.add(r.number, r.name, r.designation, r.date, r.station, r.discoverer);
        });
        block.finish();
        rows.add(std::move(block));
        out.rows = std::move(rows);
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& e) {
        out.rows.reset();
        out.warning = std::string(NO_COMPARISON) + "die bisherige Suchdatenbank ist beschaedigt (" + e.what() +
                      "): " + live.string();
    }
    return out;
}

// A pending change set belongs to the history once its database is the live one; a
// pending set of a build that never replaced the database is dropped. Under the build lock.
void settle_pending_change_set() {
    std::optional<ChangeSetDatabase> pending = pending_change_set_database();
    if (!pending) return;
    std::map<std::string, std::string> meta = search_database_meta();
    if (meta["built_at"] == pending->built_at && meta["cache_signature"] == pending->cache_signature)
        commit_pending_change_set();
    else
        discard_pending_change_set();
}

bool change_set_pending() {
    std::error_code ec;
    return fs::exists(change_history_dir() / "pending-change-set.json", ec);
}

SearchDatabaseSummary build_locked(const ProgressCallback& progress) {
    const Paths& p = paths();
    fs::create_directories(p.cache_dir);
    PageIndex index = load_index();
    std::vector<std::string> urls = load_cached_urls();
    const std::string signature = cache_signature(index, urls);
    sort_pages(urls);

    const fs::path tmp = temp_db_path();
    std::error_code ec;
    fs::remove(tmp, ec);
    if (ec) throw Error("Alte temporaere Suchdatenbank kann nicht geloescht werden: " + tmp.string() + ": " + ec.message());

    init_libxml();  // before parser threads start
    settle_pending_change_set();

    // The old database is read beside the build and compared when the rows are in.
    std::optional<Deferred<PreviousObjects>> previous;
    if (fs::is_regular_file(p.search_db_path, ec)) previous.emplace([] { return read_previous_objects(); });
    const bool compare = previous.has_value();
    ObjectRows new_objects;
    std::optional<ObjectComparison> comparison;
    std::optional<Deferred<bool>> comparing;
    const std::string built_at = utc_now();

    // A failed or stopped build leaves the live database as it was and no temporary file.
    struct RemoveUnlessPublished {
        const fs::path& file;
        bool published = false;
        ~RemoveUnlessPublished() {
            std::error_code ignored;
            if (!published) fs::remove(file, ignored);
        }
    } temp_guard{tmp};

    SearchDatabaseSummary summary;
    {
        sql::Database db(tmp, sql::Database::Mode::build);
        db.exec(records::CREATE_TABLE_SQL);
        db.exec(CREATE_TABLES_SQL);
        sql::Statement insert = db.prepare(records::INSERT_SQL);

        FieldValues field_values;
        std::unordered_map<std::string, StationLinks> stations;  // station text -> links
        long long next_id = 0;
        long long pages_read = 0;
        const long long total = static_cast<long long>(urls.size());

        // Pages are parsed on worker threads and inserted here strictly in page order;
        // the inserting thread is the bottleneck, and up to four parsers keep it busy.
        const size_t budget = worker_budget();
        const size_t parsers = std::clamp<size_t>(budget > 2 ? budget - 2 : 1, 1, 4);
        ordered_parallel<PageRows>(
            urls.size(), [&](size_t k) { return parse_page(urls[k], index, compare); },
            [&](size_t k, PageRows&& page) {
                if (page.error) std::rethrow_exception(page.error);
                const std::string& url = urls[k];
                if (page.missing) {
                    summary.errors[url] = MISSING_PAGE_TEXT;
                    return;
                }
                const std::string page_name = page_filename(url);
                db.exec("BEGIN");
                for (Row& r : page.rows) {
                    const long long id = ++next_id;
                    auto sit = stations.find(r.station_name);
                    if (sit == stations.end()) {
                        CatalogueRecord probe;
                        probe.station_name = r.station_name;
                        enrich_station(probe);
                        sit = stations
                                  .emplace(r.station_name, StationLinks{std::move(probe.station_code),
                                                                        std::move(probe.station_code_url),
                                                                        std::move(probe.station_url)})
                                  .first;
                    }
                    const StationLinks& st = sit->second;
                    insert.bind(1, id);
                    insert.bind(2, url);
                    insert.bind(3, page_name);
                    insert.bind(4, page_name);
                    insert.bind(5, r.line_no);
                    insert.bind(6, r.line);
                    insert.bind(7, r.line_cf);
                    insert.bind(8, r.minor_number);
                    insert.bind(9, r.minor_name);
                    insert.bind(10, r.minor_name_cf);
                    insert.bind(11, r.prov_designation);
                    insert.bind(12, r.discovery_date);
                    insert.bind(13, r.discovery_year);
                    insert.bind(14, st.code);
                    insert.bind(15, st.code_url);
                    insert.bind(16, st.station_url);
                    insert.bind(17, r.station_name);
                    insert.bind(18, r.station_name_cf);
                    insert.bind(19, r.discoverer);
                    insert.bind(20, r.discoverer_cf);
                    insert.bind(21, r.discovery_reference);
                    insert.bind(22, r.before_json);
                    insert.bind(23, r.after_json);
                    insert.run();
                    field_values.add(0, r.minor_name_cf, r.minor_name, id);
                    field_values.add(1, r.discoverer_cf, r.discoverer, id);
                }
                db.exec("COMMIT");
                new_objects.add(std::move(page.objects));
                ++pages_read;
                report(progress, "search-index", pages_read, total, BUILD_MESSAGE);
            },
            ParallelOptions{parsers, parsers + 2, false, true});
        insert = sql::Statement();
        if (compare) {
            // Runs while SQLite sorts the indexes on this thread.
            std::set<std::string> missing_now;
            for (const auto& [url, text] : summary.errors) missing_now.insert(url);
            comparing.emplace([&, missing_now = std::move(missing_now)] {
                const PreviousObjects& before = previous->get();
                if (!before.rows) return false;
                comparison = compare_object_rows(*before.rows, new_objects, before.missing, missing_now);
                return true;
            });
        }
#ifdef __GLIBC__
        // The page batches are gone; hand their memory back before the index sorts.
        malloc_trim(0);
#endif
        records::create_indexes(db);

        db.exec("BEGIN");
        {
            sql::Statement fv = db.prepare("INSERT INTO field_values (field, value_cf, value, record_ids) VALUES (?,?,?,?)");
            std::string ids;
            for (const FieldValue& v : field_values.entries()) {
                ids.clear();
                ids.push_back('[');
                for (size_t i = 0; i < v.ids.size(); ++i) {
                    if (i) ids.push_back(',');
                    ids += std::to_string(v.ids[i]);
                }
                ids.push_back(']');
                fv.bind(1, std::string_view(v.field == 0 ? "minor_name" : "discoverer"));
                fv.bind(2, v.value_cf);
                fv.bind(3, v.value);
                fv.bind(4, ids);
                fv.run();
            }
        }
        db.exec("CREATE INDEX idx_field_values_field_value ON field_values (field, value_cf)");

        summary.pages_examined = total - static_cast<long long>(summary.errors.size());
        summary.records = next_id;
        json errors = json::object();
        for (const auto& [url, text] : summary.errors) errors[url] = text;
        {
            sql::Statement meta = db.prepare("INSERT INTO meta (key, value) VALUES (?, ?)");
            const std::pair<const char*, std::string> rows[] = {
                {"version", std::to_string(SEARCH_DB_VERSION)},
                {"cache_signature", signature},
                {"built_at", built_at},
                {"pages_examined", std::to_string(summary.pages_examined)},
                {"records", std::to_string(summary.records)},
                {"errors_json", dump_spaced(errors)},
            };
            for (const auto& [key, value] : rows) {
                meta.bind(1, std::string_view(key));
                meta.bind(2, value);
                meta.run();
            }
        }
        db.exec("COMMIT");
        db.close();
    }

    std::optional<ChangeSet> change_set;
    if (comparing) {
        comparing->get();
        summary.change_warning = previous->get().warning;
        if (comparison && !comparison->rows.empty()) {
            change_set.emplace();
            change_set->time = built_at;
            change_set->counts = comparison->counts;
            change_set->note = change_set_note(*comparison);
            change_set->rows = std::move(comparison->rows);
        }
    }
    comparing.reset();
    previous.reset();
    comparison.reset();
    new_objects = ObjectRows();

    throw_if_stopped();
    // The set waits beside the history until the database it describes is in place.
    bool pending = false;
    if (change_set) {
        try {
            write_pending_change_set(*change_set, {built_at, signature});
            pending = true;
        } catch (const std::exception& e) {
            summary.change_warning = std::string("Aenderungsliste nicht gespeichert: ") + e.what();
        }
    }
    fs::rename(tmp, p.search_db_path, ec);
    if (ec)
        throw Error("Suchdatenbank kann nicht ersetzt werden: " + p.search_db_path.string() + ": " + ec.message());
    temp_guard.published = true;
    if (pending) {
        try {
            change_set->file = commit_pending_change_set();
            change_set->rows.clear();
            change_set->rows.shrink_to_fit();
            summary.change_set = std::move(change_set);
        } catch (const std::exception& e) {
            summary.change_warning = std::string("Aenderungsliste nicht gespeichert: ") + e.what();
        }
    }
    return summary;
}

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
// the term are read back, confirmed by LIKE with the escaped pattern.
struct FieldList {
    std::vector<std::string> values;
    std::vector<long long> rowids;
};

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
    auto st = db.prepare("SELECT rowid, value_cf FROM field_values WHERE field = ?");
    st.bind(1, std::string_view(field));
    while (st.step()) {
        list->rowids.push_back(st.column_int(0));
        list->values.emplace_back(st.column_text(1));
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
    std::vector<long long> candidates;
    for (size_t i = 0; i < list->values.size(); ++i)
        if (list->values[i].find(term_cf) != std::string::npos) candidates.push_back(list->rowids[i]);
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

unsigned fetch_threads(size_t rows) {
    if (rows < PARALLEL_ROWS) return 1;
    return static_cast<unsigned>(std::min<size_t>({6, worker_budget(), rows / (PARALLEL_ROWS / 2)}));
}

// Runs part(connection, k) for k = 0 .. parts-1 in parallel: part 0 with the caller's
// connection, the others with connections of their own.
template <class Part>
void run_parts(unsigned parts, sql::Database& first, Part part) {
    parallel_for(
        parts,
        [&](size_t k) {
            if (k == 0) {
                part(first, 0u);
                return;
            }
            sql::Database db = records::open_reader();
            part(db, static_cast<unsigned>(k));
        },
        ParallelOptions{parts, parts, false});
}

// `narrow` (when not empty) drops rows; it is written for lookups by id (+column form).
std::vector<CatalogueRecord> fetch_rows_by_id(sql::Database& db, const std::vector<long long>& ids, SearchMode m,
                                              const std::string& term_cf, const records::Condition& narrow = {}) {
    auto make_query = [&](sql::Database& conn, size_t n) {
        return conn.prepare(records::select_rows_by_id_sql(n, narrow.sql));
    };
    const size_t chunks = (ids.size() + SQL_ID_CHUNK - 1) / SQL_ID_CHUNK;
    const unsigned parts = std::max(1u, std::min<unsigned>(fetch_threads(ids.size()), static_cast<unsigned>(chunks)));
    // Slot i receives the row of ids[i]; each part fills the slots of its own chunks.
    std::vector<CatalogueRecord> hits(ids.size());
    std::vector<char> found(ids.size(), 0);
    run_parts(parts, db, [&](sql::Database& conn, unsigned k) {
        const size_t c0 = chunks * k / parts, c1 = chunks * (k + 1) / parts;
        std::optional<sql::Statement> full;
        for (size_t c = c0; c < c1; ++c) {
            const size_t start = c * SQL_ID_CHUNK;
            const size_t n = std::min<size_t>(SQL_ID_CHUNK, ids.size() - start);
            std::optional<sql::Statement> partial;
            sql::Statement* st;
            if (n == static_cast<size_t>(SQL_ID_CHUNK)) {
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
std::vector<CatalogueRecord> scan_rows(sql::Database& db, const std::string& condition, const std::string& pattern,
                                       SearchMode m, const std::string& term_cf,
                                       const records::Condition& narrow = {}) {
    long long max_id = 0;
    max_id = records::max_row_id(db);
    const unsigned parts = fetch_threads(static_cast<size_t>(std::max(0LL, max_id)));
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

// ---- public ----------------------------------------------------------------------------

std::string context_json(const ContextLines& lines) {
    std::string out = "[";
    for (size_t k = 0; k < lines.size(); ++k) {
        if (k) out.push_back(',');
        out.push_back('[');
        out += std::to_string(lines[k].first);
        out.push_back(',');
        const std::string& text = lines[k].second;
        append_json_string(out, text);
        out.push_back(']');
    }
    out.push_back(']');
    return out;
}

ContextLines parse_context_json(std::string_view text) {
    ContextLines out;
    if (trim_view(text).empty()) return out;
    // Two parses per hit: one document per thread keeps its buffers from row to row.
    thread_local JsonDocument doc;
    using T = JsonDocument::Type;
    if (!doc.parse(text) || doc.root().type != T::array) return out;
    out.reserve(doc.root().size);
    for (const auto& item : doc.children(doc.root())) {
        if (item.type != T::array || item.size < 2) continue;
        const JsonDocument::Node& no = doc.node(item.first);
        const JsonDocument::Node& line = doc.node(no.next);
        long long n = 0;
        if (no.type == T::number) {
            auto [p, ec] = std::from_chars(no.text.data(), no.text.data() + no.text.size(), n);
            if (!no.integer || ec != std::errc() || p != no.text.data() + no.text.size())
                n = static_cast<long long>(no.number);
        }
        out.emplace_back(n, line.type == T::string ? std::string(line.text) : std::string());
    }
    return out;
}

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

bool search_database_current() { return current_meta().has_value(); }

std::map<std::string, std::string> search_database_meta() {
    std::error_code ec;
    if (!fs::is_regular_file(paths().search_db_path, ec)) return {};
    try {
        sql::Database db = records::open_reader();
        return read_meta(db);
    } catch (const std::exception&) {
        return {};
    }
}

SearchDatabaseSummary build_search_database(const ProgressCallback& progress) {
    fs::create_directories(paths().cache_dir);
    BuildLock lock(progress);
    return build_locked(progress);
}

SearchDatabaseSummary ensure_search_database(const ProgressCallback& progress) {
    if (!change_set_pending())
        if (auto meta = current_meta()) return summary_from_meta(*meta);
    fs::create_directories(paths().cache_dir);
    BuildLock lock(progress);
    settle_pending_change_set();
    // Another thread or process may have finished the same build while we waited.
    if (auto meta = current_meta()) return summary_from_meta(*meta);
    return build_locked(progress);
}


CatalogueRecord search_row_to_record(sqlite3_stmt* row, const std::string& term, const std::string& mode) {
    return row_to_record(row, mode_of(mode), casefold(term));
}

DatabaseHits find_hits_in_search_database(const std::string& term, const std::string& mode,
                                          const SearchFilters& filters) {
    DatabaseHits out;
    SearchDatabaseSummary summary;
    // When the database is current, one connection serves the check and the query.
    std::optional<sql::Database> db;
    std::string meta_key;
    try {
        std::error_code ec;
        if (fs::is_regular_file(paths().search_db_path, ec)) {
            sql::Database reader = records::open_reader();
            auto meta = read_meta(reader);
            if (meta_is_current(meta)) {
                summary = summary_from_meta(meta);
                meta_key = meta["cache_signature"] + " " + meta["built_at"];
                db = std::move(reader);
            }
        }
    } catch (const std::exception&) {
        db.reset();
    }
    if (!db) {
        summary = ensure_search_database();
        db = records::open_reader();
        auto meta = read_meta(*db);
        meta_key = meta["cache_signature"] + " " + meta["built_at"];
    }
    out.pages_examined = summary.pages_examined;
    out.errors = std::move(summary.errors);

    const SearchMode m = mode_of(mode);
    const std::string term_cf = casefold(term);
    const bool field_term = !term_cf.empty() && (m == SearchMode::discoverer || m == SearchMode::minor_name);
    if (filters.active()) {
        const std::string names = filters.station.empty() ? std::string()
                                                          : matching_station_names_json(*db, meta_key, filters.station);
        const records::Condition by_id = records::filter_condition(filters, names, false);
        if (field_term) {
            // The term's rows, narrowed while they are looked up: never more work than the term alone.
            out.hits = fetch_rows_by_id(*db, matching_field_ids(*db, meta_key, mode, term, term_cf), m, term_cf, by_id);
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
                out.hits = fetch_rows_by_id(*db, *ids, m, term_cf, narrow);
            } else {
                out.hits = scan_rows(*db, pattern.empty() ? std::string() : "line_cf LIKE ? ESCAPE '\\'", pattern, m,
                                     term_cf, by_id);
            }
        }
    } else if (field_term) {
        std::vector<long long> ids = matching_field_ids(*db, meta_key, mode, term, term_cf);
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        out.hits = fetch_rows_by_id(*db, ids, m, term_cf);
    } else {
        std::string condition;
        if (!term_cf.empty())
            condition = "line_cf LIKE ? ESCAPE '\\'";
        else if (m == SearchMode::discoverer)
            condition = "discoverer != ''";
        else if (m == SearchMode::minor_name)
            condition = "minor_name != ''";
        out.hits = scan_rows(*db, condition, term_cf.empty() ? std::string() : sqlite_like_pattern(term), m, term_cf);
    }
    db.reset();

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


}  // namespace corvane
