// Search database build and term searches on the generated full-size catalogue, each
// next to its reference measured in the same run:
//   build:  Python (sqlite3 module, executemany) and the sqlite3 shell's CSV import of
//           the same rows with the same indexes;
//   search: search_cached + write_reports against grep -ci over the same lines.
// Usage: bench_search [--objects N] [--lines-per-page N] [--work DIR] [--runs N] [--no-browser] [--skip-build] [--largest-only]
// Internal: bench_search --build-only DATA_DIR (one build in a fresh process, for its
// peak memory). The searches in fresh processes run bench_search_process (beside it).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_util.h"
#include "search_filter_args.h"
#include "corvane_core/csv.h"
#include "corvane_core/json_io.h"
#include "corvane_core/page_cache.h"
#include "corvane_core/parser.h"
#include "corvane_core/paths.h"
#include "corvane_core/reports.h"
#include "corvane_core/search.h"
#include "corvane_core/search_db.h"
#include "corvane_core/search_filters.h"
#include "corvane_core/settings.h"
#include "corvane_core/sqlite_util.h"
#include "corvane_core/stations.h"
#include "corvane_core/text.h"
#include "support/browser.h"
#include "support/catalogue_generator.h"
#include "support/sample_site.h"

namespace fs = std::filesystem;
using namespace corvane;
using bench::Clock;

namespace {

// The order is a contract. It matches the CREATE TABLE in schema_sql column for column, because
// the shell's CSV import fills columns by position, and dump_rows takes the raw line by its index:
// counting from 0 it is column 5 (id, url, page, mpc_file, line_no, line). A column added or moved
// here has to be moved in both of those places.
const char* RECORD_COLUMNS =
    "id, url, page, mpc_file, line_no, line, line_cf, minor_number, minor_name, minor_name_cf, prov_designation, "
    "discovery_date, discovery_year, station_code, station_code_url, station_url, station_name, station_name_cf, "
    "discoverer, discoverer_cf, discovery_reference, before_json, after_json";

// The built rows as CSV (for both references) and the raw lines as text (for grep).
void dump_rows(const fs::path& db_path, const fs::path& csv, const fs::path& lines) {
    sql::Database db(db_path, sql::Database::Mode::read_only);
    // Ordering by id hands the rows to both references in primary-key order, so an insert goes to
    // the end of the table instead of into its middle.
    auto st = db.prepare(std::string("SELECT ") + RECORD_COLUMNS + " FROM records ORDER BY id");
    std::ofstream c(csv, std::ios::binary), l(lines, std::ios::binary);
    // One buffer serves all rows: clear() empties it before each row, so that a row does not carry
    // the fields of the one before, and it is written out once the row is complete.
    std::string buf;
    const int n = sqlite3_column_count(st.handle());
    while (st.step()) {
        buf.clear();
        for (int i = 0; i < n; ++i) {
            if (i) buf.push_back(',');
            append_csv_field(buf, st.column_text(i));
        }
        buf += CSV_LINE_END;
        c << buf;
        // One line of text per record, so that grep's count of lines can be set beside a number of
        // hits.
        l << st.column_text(5) << '\n';
    }
}

// The table has to exist before the import: the sqlite3 shell then takes the first CSV row as
// data, where for a missing table it would use it as column names. dump_rows accordingly writes no
// header. Journal and synchronous writes are off to give the reference its best speed; the file is
// thrown away afterwards, so a crash costs nothing.
std::string schema_sql() {
    return R"sql(PRAGMA journal_mode=OFF;
PRAGMA synchronous=OFF;
PRAGMA temp_store=MEMORY;
CREATE TABLE records (id INTEGER PRIMARY KEY NOT NULL, url TEXT NOT NULL, page TEXT NOT NULL, mpc_file TEXT NOT NULL,
 line_no INTEGER NOT NULL, line TEXT NOT NULL, line_cf TEXT NOT NULL, minor_number TEXT NOT NULL,
 minor_name TEXT NOT NULL, minor_name_cf TEXT NOT NULL, prov_designation TEXT NOT NULL, discovery_date TEXT NOT NULL,
 discovery_year TEXT NOT NULL, station_code TEXT NOT NULL, station_code_url TEXT NOT NULL, station_url TEXT NOT NULL,
 station_name TEXT NOT NULL, station_name_cf TEXT NOT NULL, discoverer TEXT NOT NULL, discoverer_cf TEXT NOT NULL,
 discovery_reference TEXT NOT NULL, before_json TEXT NOT NULL, after_json TEXT NOT NULL);
)sql";
}

// The indexes the build publishes the database with.
std::string index_sql() {
    // Indexes marked as analysis are left out. The others end in a semicolon and a line break, so
    // the text can be appended to the shell's script as it is.
    std::string sql;
    for (const auto& index : records::record_indexes())
        if (!index.analysis) sql += index.create_sql + ";\n";
    return sql;
}

// The build uses runs as given, but the searches raise it to at least 5, and the filter-only
// search and its grep take three times that: with the default of 3 these are 3 builds, 5 searches
// per term and 15 filter-only runs.
struct Options {
    long long objects = 900000;
    long long lines_per_page = 5000;
    fs::path work = fs::temp_directory_path() / "corvane-search-bench";
    int runs = 3;
    bool browser = true;
    bool skip_build = false;    // no build references: the database of an earlier run, or one build
    bool largest_only = false;  // only the most frequent term of (b), no filters (for work on large results)
};

// Generates the catalogue once per size and fills the page cache from its files, the
// way a refresh stores them.
void prepare_data(const Options& o) {
    bench::prepare_generated_cache(o.work, o.objects, o.lines_per_page);
}

// Takes a whole SELECT, not just an ORDER BY, and returns the first column of its first row.
// Without a row the result is an empty string, which callers would go on to use as a term.
std::string pick_discoverer(const char* order_sql) {
    sql::Database db(paths().search_db_path, sql::Database::Mode::read_only);
    auto st = db.prepare(order_sql);
    return st.step() ? st.column_string(0) : std::string();
}

// Counts the records listed for a discoverer without reading them: the ids are stored as one
// comma-separated text, so "12,40,77" has two commas and gives 3. The lookup compares casefolded
// text, so the case of the value does not matter; a value that is not in the list gives 0.
long long field_count(const std::string& value) {
    sql::Database db(paths().search_db_path, sql::Database::Mode::read_only);
    auto st = db.prepare("SELECT record_ids FROM field_values WHERE field = 'discoverer' AND value_cf = ?");
    std::string cf = casefold(value);
    st.bind(1, cf);
    if (!st.step()) return 0;
    auto ids = st.column_text(0);
    return std::count(ids.begin(), ids.end(), ',') + 1;
}

// The script leaves its result as JSON in a pre element, which main cuts out of the dumped page.
// Exceptions in the sorts are collected in r.errors, so the element is still added after a failed
// sort. The loop over queued also runs callbacks that were added while it was running, which is
// how a timer set inside a frame gets its turn. Column 2 is clicked twice to time both directions.
const char* BROWSER_PROBE = R"js(
(function () {
  var r = {errors: []};
  window.addEventListener('error', function (e) { r.errors.push(String(e.message)); });
  var t = performance.now();
  r.parsedMs = Math.round(t);
  var table = document.getElementById('hits-table');
  // Large tables split their rows over several bodies.
  function rows() { return table.querySelectorAll('tbody > tr'); }
  r.rows = rows().length;
  // A long sort runs a frame after the click: that frame and its timer run here at once.
  var queued = [];
  window.requestAnimationFrame = function (f) { queued.push(f); return 1; };
  window.setTimeout = function (f) { queued.push(f); return 1; };
  function timed(col) {
    var b = table.querySelectorAll('thead button')[col];
    var t0 = performance.now();
    b.click();
    while (queued.length) queued.shift()();
    void table.offsetHeight;  // include the relayout
    return Math.round(performance.now() - t0);
  }
  try {
    r.sortNumberAscMs = timed(2);
    r.firstAsc = rows()[0].cells[2].textContent + ',' + rows()[1].cells[2].textContent;
    r.sortNumberDescMs = timed(2);
    r.firstDesc = rows()[0].cells[2].textContent;
    r.sortNameMs = timed(3);
    r.sortDiscovererMs = timed(8);
  } catch (e) { r.errors.push(String(e)); }
  table.parentNode.removeChild(table);  // keep the dumped document small
  var pre = document.createElement('pre');
  pre.id = 'probe';
  pre.textContent = JSON.stringify(r);
  document.body.appendChild(pre);
})();
)js";

// (a): our build in fresh processes (for their peak memory), then both references on
// the rows of that build. Returns the number of rows.
long long bench_build(const Options& o, const fs::path& data, const std::string& self, const fs::path& source_bench,
                      const fs::path& csv, const fs::path& lines) {
    long long records = 0;
    std::vector<double> ours, ours_inner;
    long max_rss = 0;
    for (int i = 0; i < o.runs; ++i) {
        // The child prints its own build time and the record count on one line, see build_only.
        // Both are parsed below, so a change of that format has to be made on both sides.
        auto r = bench::run_process({self, "--build-only", data.string()}, o.work / "build.out");
        if (r.status != 0) throw Error("build failed");
        std::istringstream in(r.out);
        double inner = 0;
        in >> inner >> records;
        // Two times are kept per run: the whole process with its start and exit, which the ratios
        // use, and the build alone as the child measured it.
        ours.push_back(r.seconds);
        ours_inner.push_back(inner);
        // Memory is reported as the highest peak of all runs, not as a median like the times.
        max_rss = std::max(max_rss, r.max_rss_kb);
    }
    // The database measured here is the one the last child left behind. main has set the same data
    // directory in this process, so paths() leads to the children's file.
    const auto db_size = fs::file_size(paths().search_db_path);
    fmt::print("records: {}  database: {:.0f} MB\n", records, db_size / 1e6);

    // Has to come before the references: the Python script and the shell import both read this
    // CSV, and the greps later read the lines.
    dump_rows(paths().search_db_path, csv, lines);
    fmt::print("rows CSV: {:.0f} MB, raw lines: {:.0f} MB\n", fs::file_size(csv) / 1e6, fs::file_size(lines) / 1e6);

    std::vector<double> python, python_pages, shell;
    const fs::path py_db = o.work / "python.sqlite3", pp_db = o.work / "python_pages.sqlite3",
                   sh_db = o.work / "shell.sqlite3";
    {
        // The inner block closes the stream, which writes out its buffer, before the shell gets
        // the file as its input.
        std::ofstream sql(o.work / "import.sql");
        // The indexes come after the import, so each is built once over the finished table instead
        // of being updated with every row.
        sql << schema_sql() << ".mode csv\n.import " << csv.string() << " records\n" << index_sql();
    }
    const std::string script = (source_bench / "search_build_reference.py").string();
    for (int i = 0; i < o.runs; ++i) {
        fs::remove(py_db);
        auto p = bench::run_process({"python3", script, csv.string(), py_db.string()}, o.work / "python.out");
        if (p.status != 0) throw Error("python reference failed");
        python.push_back(p.seconds);
        // Each run starts without the file of the run before.
        fs::remove(pp_db);
        auto pp = bench::run_process({"python3", script, "--from-pages", data.string(), pp_db.string()}, o.work / "python.out");
        if (pp.status != 0) throw Error("python page reference failed");
        python_pages.push_back(pp.seconds);
        // Without this the second run would meet the table of the first, and its CREATE TABLE
        // would fail.
        fs::remove(sh_db);
        auto s = bench::run_process({"sqlite3", sh_db.string()}, o.work / "shell.out", o.work / "import.sql");
        if (s.status != 0) throw Error("sqlite3 import failed");
        shell.push_back(s.seconds);
    }
    // The Python build from the pages is an independent implementation of the same rules:
    // its rows must be ours.
    long long differing = -1, differing_values = -1;
    {
        // The Python database is opened as main and ours attached beside it, so that one query can
        // compare the two. The block closes both before the files are removed below.
        sql::Database check(pp_db, sql::Database::Mode::read_only);
        auto attach = check.prepare("ATTACH ? AS ours");
        // The path is a temporary string that is gone after this statement, while run() needs it
        // on the next one; hence bind_copy.
        attach.bind_copy(1, paths().search_db_path.string());
        attach.run();
        // EXCEPT keeps the rows of the Python database that have no equal row in ours, with all
        // columns compared. 0 therefore means that every Python row is also in our table.
        auto a = check.prepare("SELECT count(*) FROM (SELECT * FROM main.records EXCEPT SELECT * FROM ours.records)");
        if (a.step()) differing = a.column_int(0);
        // The rowid is compared as well, so the same values stored in another order count as
        // differing.
        auto b = check.prepare("SELECT count(*) FROM (SELECT rowid, * FROM main.field_values EXCEPT "
                               "SELECT rowid, * FROM ours.field_values)");
        if (b.step()) differing_values = b.column_int(0);
    }
    // The ratios below run in opposite directions: Python's is its time over ours, so 40 s against
    // 2 s gives 20x and more is better, while the shell's is our time over its time, so less is
    // better.
    const double b = bench::median(ours), bp = bench::median(python), bpp = bench::median(python_pages), bs = bench::median(shell);
    fmt::print("\n(a) build of the search database, {} runs, medians\n", o.runs);
    fmt::print("  corvane build:             {:7.2f} s   (inside the process {:.2f} s; peak memory {:.0f} MB)\n", b,
               bench::median(ours_inner), max_rss / 1024.0);
    fmt::print("  python, rows from CSV:     {:7.2f} s   ratio python/corvane {:.1f}x (target >= 20x)\n", bp, bp / b);
    fmt::print("  python, from the pages:    {:7.2f} s   ratio python/corvane {:.1f}x; rows differing from ours: {}, "
               "field values differing: {}\n",
               bpp, bpp / b, differing, differing_values);
    fmt::print("  sqlite3 CSV import:        {:7.2f} s   ratio corvane/sqlite3 {:.2f}x (target <= 2x)\n", bs, b / bs);
    // Only the reference databases go. The raw lines stay, because the greps of the later parts
    // read them and a run with --skip-build can use them again.
    fs::remove(py_db);
    fs::remove(pp_db);
    fs::remove(sh_db);
    return records;
}

// The child's side of bench_build. The clock starts after the data directory is set, so process
// start is not in the printed time. Standard output is parsed by the parent: seconds first, then
// the record count, and nothing may be printed before them.
int build_only(const fs::path& data_dir) {
    set_data_dir(data_dir);
    auto t0 = Clock::now();
    auto s = build_search_database();
    std::printf("%.3f %lld\n", bench::seconds_since(t0), s.records);
    return 0;
}

// (c): filter-only searches and terms with filters against the same terms alone.
void bench_filters(const Options& o, const fs::path& data, const std::string& searcher, const fs::path& lines,
                   const std::string& top, const std::string& rare, const std::string& mid) {
    // A station code and a year with about 1,000 objects, searched with an empty term.
    SearchFilters selective;
    {
        sql::Database db(paths().search_db_path, sql::Database::Mode::read_only);
        // The group whose size is nearest to 1,000 wins, from either side: 990 objects (distance
        // 10) come before 1,015 (distance 15).
        auto st = db.prepare(
            "SELECT station_code, discovery_year, count(*) AS n FROM records WHERE discovery_date != '' AND "
            "station_code != '' GROUP BY station_code, discovery_year ORDER BY abs(n - 1000) LIMIT 1");
        if (st.step()) {
            selective.code = st.column_string(0);
            // Equal bounds make the range a single year. If the query finds no group, both stay
            // unset and the grep below falls back to the text "2000".
            selective.year_from = selective.year_to = std::stoi(st.column_string(1));
        }
    }
    // The most frequent discoverer's own most frequent code and year: a filter inside the term.
    SearchFilters inside;
    {
        sql::Database db(paths().search_db_path, sql::Database::Mode::read_only);
        // Unlike the query above this one takes the largest group, so the filter keeps as many of
        // the term's hits as one code and year can.
        auto st = db.prepare(
            "SELECT station_code, discovery_year, count(*) AS n FROM records WHERE discoverer = ? AND "
            "station_code != '' GROUP BY station_code, discovery_year ORDER BY n DESC LIMIT 1");
        st.bind(1, std::string_view(top));
        if (st.step()) {
            inside.code = st.column_string(0);
            inside.year_from = inside.year_to = std::stoi(st.column_string(1));
        }
    }
    SearchFilters unnamed;
    unnamed.named = false;
    SearchFilters decade;
    decade.year_from = 2000;
    decade.year_to = 2009;
    SearchFilters numbered_named;
    numbered_named.named = true;
    numbered_named.number_from = 1000;
    numbered_named.number_to = 200000;
    SearchFilters station;
    station.station = "haleakala";

    const int n = std::max(5, o.runs);
    // Whole-process wall time and the first search with its reports inside the process (after
    // its database check, as in a command-line run), medians of `runs`.
    struct InsideParts {
        double search = 0, check = 0;  // the search alone and the database check before it
    };
    // Each run is a new process, so nothing held in memory by an earlier search helps it. The
    // return value is the median of the whole process; the times measured inside it go out through
    // the optional pointers, and hits holds the count of the last run.
    auto first_process = [&](const std::string& term, const std::string& mode, const SearchFilters& f, size_t& hits,
                             int runs, double* first_inside = nullptr, InsideParts* parts = nullptr) {
        std::vector<double> whole, inside, searches, checks;
        for (int i = 0; i < runs; ++i) {
            std::vector<std::string> args{searcher, data.string(), term, "1", "--mode", mode};
            for (auto& x : bench::search_filter_args(f)) args.push_back(x);
            // Started directly, as grep is: the peak-memory wrapper would add its own start.
            auto r = bench::run_process(args, o.work / "search.out", {}, false);
            if (r.status != 0) throw Error("filtered search run failed");
            // The order is fixed by what the search process prints: search with reports, search
            // alone, number of hits, database check. The check is not part of the first number.
            std::istringstream in(r.out);
            double inner = 0, search = 0, check = 0;
            in >> inner >> search >> hits >> check;
            whole.push_back(r.seconds);
            inside.push_back(inner);
            searches.push_back(search);
            checks.push_back(check);
        }
        if (first_inside) *first_inside = bench::median(inside);
        // Each part is the median of its own series, so the parts may come from different runs and
        // need not add up exactly to the median of the whole.
        if (parts) *parts = {bench::median(searches), bench::median(checks)};
        return bench::median(whole);
    };
    // The counterpart without process start. The clock covers the search and its reports and is
    // read before the result goes out of scope, so freeing the hits is not counted.
    auto in_process = [&](const std::string& term, const std::string& mode, const SearchFilters& f, size_t& hits,
                          int runs) {
        std::vector<double> t;
        for (int i = 0; i < runs; ++i) {
            auto t0 = Clock::now();
            SearchResult result = search_cached(term, mode, f);
            write_reports(result);
            t.push_back(bench::seconds_since(t0));
            hits = result.hits.size();
        }
        return bench::median(t);
    };
    std::vector<double> grep_c;
    // grep looks for the year that the filter uses, as plain text anywhere in a line. It sets the
    // cost of one pass over the file; its count is not compared with the hits.
    const std::string year_text = selective.year_from ? std::to_string(*selective.year_from) : std::string("2000");
    for (int i = 0; i < 3 * n; ++i)
        grep_c.push_back(bench::run_process({"env", "LC_ALL=C.UTF-8", "grep", "-c", "-F", "--", year_text, lines.string()},
                                            o.work / "grep.out", {}, false)
                             .seconds);
    const double g = bench::median(grep_c);
    size_t hits = 0;
    double first_inside = 0;
    InsideParts parts;
    // With an empty term the filters alone select the records. The number of runs is the same as
    // for grep above, so both medians rest on equally many samples.
    const double whole = first_process("", "discoverer", selective, hits, 3 * n, &first_inside, &parts);
    fmt::print("\n(c) filters: fresh processes ('first': the first search with its three reports after the\n"
               "    database check, as in (b); 'process': the whole process from its start) and searches in\n"
               "    this process, against grep -c -F over the same raw lines\n");
    fmt::print("  filter only, {}: {} hits; first {:.4f} s, process {:.4f} s, grep -c {:.4f} s;\n"
               "  ratio to grep: first {:.3f}, process {:.3f} (target <= 0.2)\n",
               describe_filters(selective), hits, first_inside, whole, g, first_inside / g, whole / g);
    // Reports and rest are found by subtraction. With 0.050 s for the process, 0.010 s check,
    // 0.030 s first and 0.020 s search, the reports take 0.010 s and the rest is 0.050 - 0.030 -
    // 0.010 = 0.010 s.
    fmt::print("  parts of the process: database check {:.4f} s, search {:.4f} s, reports {:.4f} s, the rest "
               "(start, exit) {:.4f} s\n",
               parts.check, parts.search, first_inside - parts.search, whole - first_inside - parts.check);

    // The same term and mode are run with and without the filters, so the filters are the only
    // difference between the two sides.
    struct Pair {
        const char* label;
        std::string term, mode;
        SearchFilters filters;
    };
    const std::vector<Pair> pairs = {
        {"most frequent + its code and year", top, "discoverer", inside},
        {"most frequent + unnamed", top, "discoverer", unnamed},
        {"most frequent + station", top, "discoverer", station},
        {"~1,000 hits + years 2000-2009", mid, "discoverer", decade},
        {"rare name + unnamed", rare, "discoverer", unnamed},
        {"whole line '2005' + unnamed", "2005", "all", unnamed},
        {"whole line '2005' + code and year", "2005", "all", selective},
        {"minor name 'an' + named numbers", "an", "minor_name", numbered_named},
    };
    fmt::print("  term plus filters against the term alone (target: never slower); medians of {} alternating rounds\n",
               n);
    for (const auto& p : pairs) {
        size_t alone_hits = 0, with_hits = 0;
        std::vector<double> af, wf, ai, wi;
        for (int round = 0; round < n; ++round) {
            // One run each per round, alternating, so load drifts hit both sides alike.
            af.push_back(first_process(p.term, p.mode, {}, alone_hits, 1));
            // With a run count of 1 the median inside the helper is that single time; the median
            // over the rounds is taken after the loop.
            wf.push_back(first_process(p.term, p.mode, p.filters, with_hits, 1));
            ai.push_back(in_process(p.term, p.mode, {}, alone_hits, 1));
            wi.push_back(in_process(p.term, p.mode, p.filters, with_hits, 1));
        }
        const double alone_first = bench::median(af), with_first = bench::median(wf);
        const double alone = bench::median(ai), with = bench::median(wi);
        // "Not slower" needs both comparisons to hold, in the process and in fresh ones. There is
        // no tolerance: 0.0101 s against 0.0100 s prints SLOWER. The verdict is only printed and
        // does not change the exit status.
        fmt::print("  {:36} {} / {} hits ({}): process {:.4f} vs {:.4f} s, in process {:.4f} vs {:.4f} s ({})\n",
                   p.label, with_hits, alone_hits, describe_filters(p.filters), with_first, alone_first, with, alone,
                   with <= alone && with_first <= alone_first ? "not slower" : "SLOWER");
    }

}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Returns at once, before any directory, site or catalogue is set up, so that the child's
        // time and peak memory are those of the build. Arguments after the directory are not read.
        if (a == "--build-only" && i + 1 < argc) return build_only(argv[++i]);
        // An option that needs a value but stands last fails the i + 1 test, falls through to the
        // final else and ends with the usage text and status 2.
        if (a == "--objects" && i + 1 < argc) o.objects = std::stoll(argv[++i]);
        else if (a == "--lines-per-page" && i + 1 < argc) o.lines_per_page = std::stoll(argv[++i]);
        else if (a == "--work" && i + 1 < argc) o.work = argv[++i];
        else if (a == "--runs" && i + 1 < argc) o.runs = std::stoi(argv[++i]);
        else if (a == "--no-browser") o.browser = false;
        else if (a == "--skip-build") o.skip_build = true;
        else if (a == "--largest-only") o.largest_only = true;
        else {
            std::cerr << "usage: bench_search [--objects N] [--lines-per-page N] [--work DIR] [--runs N] [--no-browser] [--skip-build] [--largest-only]\n";
            return 2;
        }
    }
    fs::create_directories(o.work);
    const fs::path data = o.work / "data";
    // Has to come before anything that uses paths(), since the database path depends on it.
    set_data_dir(data);
    testsupport::SampleSite site(o.work / "site");
    bench::serve_station_list(site, o.work / "site");
    prepare_data(o);
    // The link gives the full path of the running program however it was started, where argv[0]
    // may be relative or a bare name found through PATH. The children and the search program
    // beside it are started from this path.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string searcher = (fs::path(self).parent_path() / "bench_search_process").string();
    const fs::path source_bench = fs::path(CORVANE_SOURCE_DIR) / "bench";

    // ---- (a) build -------------------------------------------------------------------
    const fs::path csv = o.work / "rows.csv", lines = o.work / "lines.txt";
    long long records = 0;
    if (o.skip_build) {
        // Without the build part the record count comes from the database itself. The dump is made
        // only if the lines are missing; it writes the CSV too, which nothing on this path reads.
        records = ensure_search_database().records;
        if (!fs::exists(lines)) dump_rows(paths().search_db_path, csv, lines);
    } else {
        records = bench_build(o, data, self, source_bench, csv, lines);
    }

    // ---- (b) searches ------------------------------------------------------------------
    // Make sure the database is current (the build above was in another process).
    ensure_search_database();
    struct Term {
        const char* label;
        std::string term;
    };
    // A discoverer with a single object, from the middle of the alphabet.
    std::string rare;
    {
        sql::Database db(paths().search_db_path, sql::Database::Mode::read_only);
        // No comma in record_ids means exactly one id. Values with a comma of their own are left
        // out.
        auto st = db.prepare("SELECT value FROM field_values WHERE field = 'discoverer' AND instr(record_ids, ',') = 0 "
                             "AND instr(value, ',') = 0 ORDER BY value_cf");
        std::vector<std::string> singles;
        while (st.step()) singles.push_back(st.column_string(0));
        // Of seven names this takes index 3, the fourth. With no such discoverer the term stays
        // empty.
        if (!singles.empty()) rare = singles[singles.size() / 2];
    }
    // The length lost by removing the commas is their number, and one more is the number of ids:
    // "7,19,23" has 7 characters, 5 without commas, so 7 - 5 + 1 = 3. The value whose count is
    // nearest to 1,000 comes first.
    const std::string mid = pick_discoverer(
        "SELECT value FROM field_values WHERE field = 'discoverer' ORDER BY "
        "abs(length(record_ids) - length(replace(record_ids, ',', '')) + 1 - 1000) LIMIT 1");
    // The + 1 is left out here, since adding it to every row would not change the order.
    const std::string top = pick_discoverer(
        "SELECT value FROM field_values WHERE field = 'discoverer' ORDER BY "
        "length(record_ids) - length(replace(record_ids, ',', '')) DESC LIMIT 1");
    std::vector<Term> terms = {{"rare name", rare}, {"~1,000 hits", mid}, {"most frequent", top}};
    // Keeps just the last entry, so the most frequent term has to stay at the end of the list. The
    // browser check depends on this as well, as it opens the report of the last term.
    if (o.largest_only) terms.erase(terms.begin(), terms.end() - 1);

    fmt::print("\n(b) search_cached + write_reports against grep -ci -F (LC_ALL=C.UTF-8) over the {} raw lines,\n"
               "    medians; 'first' = the first search of a fresh process after its database check (as in a\n"
               "    command-line run), 'again' = later searches in one process (as in the window)\n",
               records);
    fs::path largest_html;
    for (const auto& t : terms) {
        const int n = std::max(5, o.runs);
        std::vector<double> first_s, again_s, grep_s;
        long peak_kb = 0;
        size_t hits = 0;
        for (int i = 0; i < n; ++i) {
            // Started with the default last argument, unlike the greps, because the peak memory is
            // read from the result.
            auto r = bench::run_process({searcher, data.string(), t.term, "1"}, o.work / "search.out");
            if (r.status != 0) throw Error("search run failed");
            // stod stops after the first number of the output, the time of the search with its
            // reports; the others are not needed here.
            first_s.push_back(std::stod(r.out));
            peak_kb = std::max(peak_kb, r.max_rss_kb);
        }
        fs::path html;
        for (int i = 0; i < n; ++i) {
            auto t0 = Clock::now();
            SearchResult result = search_cached(t.term);
            ReportPaths p = write_reports(result);
            again_s.push_back(bench::seconds_since(t0));
            hits = result.hits.size();
            html = p.html;
        }
        std::string grep_count;
        for (int i = 0; i < n; ++i) {
            // The double dash keeps a term that begins with a hyphen from being read as an option,
            // and the UTF-8 locale lets -i fold letters beyond ASCII. The status is not checked
            // because grep returns 1 when no line matches, which is a valid result here.
            auto g = bench::run_process({"env", "LC_ALL=C.UTF-8", "grep", "-ci", "-F", "--", t.term, lines.string()},
                                        o.work / "grep.out", {}, false);
            grep_s.push_back(g.seconds);
            grep_count = trim(g.out);
        }
        const double f = bench::median(first_s), a = bench::median(again_s), g = bench::median(grep_s);
        // The three counts need not agree: grep counts a line wherever the term stands in it,
        // while the field list counts the records of exactly this discoverer.
        fmt::print("  {:14} '{}': {} hits (field list {}, grep lines {}), HTML {:.1f} MB\n", t.label, t.term, hits,
                   field_count(t.term), grep_count, fs::file_size(html) / 1e6);
        fmt::print("  {:14} first {:.4f} s, again {:.4f} s, grep {:.4f} s; ratio to grep: first {:.3f}, again {:.3f}\n",
                   "", f, a, g, f / g, a / g);
        fmt::print("  {:14} peak memory of the first search (database check, search, reports): {:.0f} MB\n", "",
                   peak_kb / 1024.0);
        largest_html = html;
    }
    std::printf("  targets: rare name < 0.1 of grep; largest within 15x of grep\n");

    if (!o.largest_only) bench_filters(o, data, searcher, lines, top, rare, mid);

    // ---- browser check of the largest report ---------------------------------------------
    if (o.browser && !testsupport::chromium_path().empty()) {
        auto t0 = Clock::now();
        auto r = testsupport::dump_dom_with_script(largest_html, BROWSER_PROBE, std::chrono::seconds(300));
        const double total = bench::seconds_since(t0);
        if (!r.ok) {
            fmt::print("\nchromium: {}\n", r.error);
        } else {
            auto a = r.dom.find("<pre id=\"probe\">");
            auto e = r.dom.find("</pre>", a);
            // 16 is the length of the opening tag searched for above, so the cut begins right
            // after it and ends before the closing tag. Without the tag the first 500 characters
            // of the page are shown instead, to give a hint of what was loaded.
            std::string probe = a == std::string::npos ? r.dom.substr(0, 500) : r.dom.substr(a + 16, e - a - 16);
            fmt::print("\nchromium on the largest report ({:.0f} MB): {:.1f} s for start, load, sorts and dump\n  {}\n",
                       fs::file_size(largest_html) / 1e6, total, probe);
        }
    }
    // The site stays up until all searches are done. Missed targets and browser errors are only
    // printed, so the status is 0 whenever this point is reached.
    site.stop();
    return 0;
}
