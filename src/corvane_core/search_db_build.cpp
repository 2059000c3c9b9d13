// Building the search database from the cached pages: parsed on worker threads, written
// in page order into a temporary file, compared with the database it replaces and renamed
// over it.
#include <algorithm>
#include <cerrno>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>

#include <malloc.h>

#include "corvane_core/change_history.h"
#include "corvane_core/executor.h"
#include "corvane_core/json_io.h"
#include "corvane_core/object_changes.h"
#include "corvane_core/page_cache.h"
#include "corvane_core/page_feed.h"
#include "corvane_core/parser.h"
#include "corvane_core/paths.h"
#include "corvane_core/records_table.h"
#include "corvane_core/search.h"
#include "corvane_core/search_db.h"
#include "corvane_core/search_db_detail.h"
#include "corvane_core/sqlite_util.h"
#include "corvane_core/stations.h"
#include "corvane_core/text.h"

namespace corvane::search_db_detail {

namespace fs = std::filesystem;

namespace {

constexpr const char* MISSING_PAGE_TEXT = "nicht im Cache";

// Filled after the last page, from lists gathered while the rows go in. record_ids is a JSON array
// of row ids such as "[3,17]"; field_lists holds at most one row per field and may stay empty, in
// which case a search reads field_values instead.
constexpr const char* CREATE_TABLES_SQL = R"sql(
CREATE TABLE field_values (
    field TEXT NOT NULL,
    value_cf TEXT NOT NULL,
    value TEXT NOT NULL,
    record_ids TEXT NOT NULL
);
CREATE TABLE field_lists (
    field TEXT PRIMARY KEY NOT NULL,
    values_cf TEXT NOT NULL,
    value_rowids TEXT NOT NULL
);
CREATE TABLE meta (
    key TEXT PRIMARY KEY NOT NULL,
    value TEXT NOT NULL
);
)sql";

// The suffix is appended to the full live path, so both files share a directory and the final
// rename stays within one file system.
fs::path temp_db_path() {
    fs::path p = paths().search_db_path;
    p += ".tmp";
    return p;
}


// Writes the lines of the half-open range [from, to) with numbers counted from 1: from 4 to 6
// gives [[5,"..."],[6,"..."]]. An empty range gives "[]", so the column always holds a valid
// array.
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

// ---- build ---------------------------------------------------------------------------

struct Row {
    long long line_no = 0;
    // The _cf members are case-folded copies, stored so that a search folds only its term and not
    // each row.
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

// Runs on a worker thread: it works on its arguments and locals alone and leaves ids, station
// links and all writing to the inserting thread. A page without a cached copy comes back as
// missing, with no rows.
PageRows parse_page(const std::string& url, const PageIndex& index, bool collect_objects) {
    PageRows out;
    if (collect_objects) out.objects = ObjectRowBlock(url);
    std::optional<std::string> text = read_cached_page(url, index);
    if (!text) {
        out.missing = true;
        return out;
    }
    std::vector<std::string> lines = html_to_text_lines(*text);
    // The page source is no longer needed once it is split; freeing it here keeps it from sitting
    // in memory beside the rows built below.
    text.reset();
    size_t count = 0;
    for (const auto& l : lines)
        if (!l.empty()) ++count;
    out.rows.reserve(count);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        // Empty lines get no row but still count, so line_no is the position in the page's text
        // and the context arrays below may contain empty lines.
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
            // A line that is no full catalogue record is kept too, with whatever number and name
            // can be extracted and the other fields empty, so a search over the line text still
            // finds it.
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
    // The spelling of the first row that had this folded value; later spellings that fold alike
    // only add their ids.
    std::string value;
    std::vector<long long> ids;
};

class FieldValues {
public:
    // Called once per row and field in rising id order, so each entry's ids are ascending without
    // a sort.
    void add(int field, const std::string& value_cf, const std::string& value, long long id) {
        // Rows without a name or discoverer are left out, so the lists never hold an empty value.
        if (value_cf.empty()) return;
        auto& map = maps_[field];
        auto it = map.find(value_cf);
        if (it != map.end()) {
            entries_[it->second].ids.push_back(id);
            return;
        }
        entries_.push_back(FieldValue{field, value_cf, value, {id}});
        // The key is a view into the entry's own string, hence the entry is stored first. A view
        // of the argument would dangle as soon as the caller's row is gone.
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
constexpr const char* CHANGE_SET_NOT_WRITTEN =
    "Aenderungsliste kann nicht gespeichert werden, die bisherige Suchdatenbank bleibt in Gebrauch: ";

void (*before_change_set_write)() = nullptr;

struct PreviousObjects {
    std::optional<ObjectRows> rows;  // none: nothing to compare with
    std::set<std::string> missing;   // pages that build had no copy of
    std::string warning;             // why there is nothing to compare with
};

// What SQLite says of a file that is not a search database of ours (or no longer one).
bool is_damage(int code) {
    switch (code & 0xff) {
        case SQLITE_CORRUPT: case SQLITE_NOTADB: case SQLITE_ERROR: case SQLITE_FORMAT: case SQLITE_SCHEMA:
        case SQLITE_MISMATCH: case SQLITE_RANGE:
            return true;
        default:
            return false;
    }
}

// A reader of the live database. A journal left by a writer that was killed (the analysis
// indexes) keeps readers out and would be rolled into the database renamed over this one:
// a writing connection rolls it back first.
sql::Database open_previous() {
    try {
        // A plain reader: a memory map would count the whole old file as resident.
        sql::Database db = records::open_reader();
        db.exec("SELECT 1 FROM sqlite_master LIMIT 1");
        return db;
    } catch (const sql::Failure& e) {
        if (e.code != SQLITE_READONLY_ROLLBACK) throw;
    }
    {
        sql::Database writer(paths().search_db_path, sql::Database::Mode::read_write_create);
        writer.exec("SELECT 1 FROM sqlite_master LIMIT 1");
    }
    return records::open_reader();
}

// The object rows of the live database, read on a connection of its own while the new
// one is built. An old format or a damaged file gives a warning instead, never an error:
// the rebuild goes on without a comparison. A file that cannot be read now (locked, an
// input/output error, no memory) fails the build: its changes would be lost for good.
PreviousObjects read_previous_objects() {
    PreviousObjects out;
    const fs::path live = paths().search_db_path;
    try {
        sql::Database db = open_previous();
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
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        const auto* failure = dynamic_cast<const sql::Failure*>(&e);
        if (failure && !is_damage(failure->code))
            throw Error(std::string("Die bisherige Suchdatenbank kann nicht zum Vergleich gelesen werden: ") +
                        e.what());
        out.rows.reset();
        out.warning = std::string(NO_COMPARISON) + "die bisherige Suchdatenbank ist beschaedigt (" + e.what() +
                      "): " + live.string();
    }
    return out;
}

}  // namespace

void set_before_change_set_write(void (*hook)()) { before_change_set_write = hook; }

// Build time and cache signature together identify a build. If they match the live database, that
// build got as far as its rename but not to the commit of its change set, which is made up for
// here. If they differ, its database never went live, or has been replaced since, and the set is
// dropped.
void settle_pending_change_set() {
    std::optional<ChangeSetDatabase> pending = pending_change_set_database();
    if (!pending) return;
    std::map<std::string, std::string> meta = search_database_meta();
    if (meta["built_at"] == pending->built_at && meta["cache_signature"] == pending->cache_signature)
        commit_pending_change_set();
    else
        discard_pending_change_set();
}

// Looks only for the file, without reading it; a file system error counts as nothing pending.
bool change_set_pending() {
    std::error_code ec;
    return fs::exists(change_history_dir() / "pending-change-set.json", ec);
}

SearchDatabaseSummary build_locked(const ProgressCallback& progress, PageFeed* feed) {
    const Paths& p = paths();
    fs::create_directories(p.cache_dir);
    PageIndex index;
    std::vector<std::string> urls;
    std::string signature;
    if (feed) {
        // The pages as the refresh fetches them; the signature once it has saved them.
        feed->wait_begin(urls, index);
    } else {
        index = load_index();
        urls = load_cached_urls();
        signature = cache_signature(index, urls);
    }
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
            urls.size(),
            [&](size_t k) {
                if (feed) {
                    // Parsed as soon as it is stored, from the copy the refresh just wrote.
                    if (std::optional<PageEntry> fetched = feed->wait_page(urls[k]))
                        return parse_page(urls[k], PageIndex{{fetched->url, *fetched}}, compare);
                }
                return parse_page(urls[k], index, compare);
            },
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
                report(progress, ProgressStep::search_index, pages_read, total);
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
        records::create_published_indexes(db);

        db.exec("BEGIN");
        {
            sql::Statement fv = db.prepare("INSERT INTO field_values (field, value_cf, value, record_ids) VALUES (?,?,?,?)");
            std::string ids;
            // Each field's folded values in one text, one per line, with their rowids in
            // field_values: a search reads one row instead of stepping through thousands.
            std::string lists[2], rowids[2];
            long long rowid = 0;
            bool one_line_each = true;  // else the search reads the value rows
            for (const FieldValue& v : field_values.entries()) {
                if (v.value_cf.find('\n') != std::string::npos) one_line_each = false;
                lists[v.field] += v.value_cf;
                lists[v.field].push_back('\n');
                if (!rowids[v.field].empty()) rowids[v.field].push_back(',');
                rowids[v.field] += std::to_string(++rowid);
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
            sql::Statement fl = db.prepare("INSERT INTO field_lists (field, values_cf, value_rowids) VALUES (?,?,?)");
            for (int f = 0; f < 2 && one_line_each; ++f) {
                fl.bind(1, std::string_view(f == 0 ? "minor_name" : "discoverer"));
                fl.bind(2, lists[f]);
                fl.bind(3, rowids[f]);
                fl.run();
            }
        }
        db.exec("CREATE INDEX idx_field_values_field_value ON field_values (field, value_cf)");

        if (feed) {
            feed->wait_end();
            signature = cache_signature();
        }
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
    // The database goes live only with the set that describes its changes: the set waits
    // beside the history until the rename, and a set that cannot be written fails the
    // build with the old database in place, so the next build compares with it again.
    if (change_set) {
        if (before_change_set_write) before_change_set_write();
        try {
            write_pending_change_set(*change_set, {built_at, signature});
        } catch (const Cancelled&) {
            throw;
        } catch (const std::exception& e) {
            throw Error(std::string(CHANGE_SET_NOT_WRITTEN) + e.what());
        }
    }
    fs::rename(tmp, p.search_db_path, ec);
    if (ec)
        throw Error("Suchdatenbank kann nicht ersetzt werden: " + p.search_db_path.string() + ": " + ec.message());
    temp_guard.published = true;
    if (change_set) {
        // Left pending on a failure here: the next build or start moves it into the history.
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

}  // namespace corvane::search_db_detail
