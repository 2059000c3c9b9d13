// The search database file: schema, rows, inverted list, meta, rebuild decisions,
// failure behaviour and the serialised build.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <set>
#include <thread>
#include <tuple>

#include "corvane_core/executor.h"
#include "corvane_core/json_io.h"
#include "corvane_core/page_cache.h"
#include "corvane_core/parser.h"
#include "corvane_core/paths.h"
#include "corvane_core/records_table.h"
#include "corvane_core/search_db.h"
#include "corvane_core/search_db_detail.h"
#include "corvane_core/sqlite_util.h"
#include "search_fixture.h"

namespace {

namespace fs = std::filesystem;
using corvane::sql::Database;
using search_fixture::list_line;
using search_fixture::page_url;

const std::string PAGE_A = page_url("NumberedMPs500001.html");
const std::string PAGE_B = page_url("NumberedMPs1000001.html");  // after A in page order, before it as text
// Listed in the cache without a stored page: it counts in the progress total and ends up among the
// build's errors.
const std::string PAGE_MISSING = page_url("NumberedMPs2000001.html");

std::vector<std::string> page_a_lines() {
    return {
        "Numbered Minor Planets",
        "",
        list_line(1, "Alpha", "1998 AB12", "1998 01 05", "Kleinfeld", "A. Muster"),
        list_line(2, "", "2001 QX17", "2001 08 21", "Mt. Lemmon Survey", "a. muster"),
        list_line(3, "Muster", "2002 CD3", "2002 03 04", "Kleinfeld", "J. Doe"),
        "2024 statistics",
        list_line(4, "", "2003 EF4", "2003 05 06", "Nowhere", "X. 100% Sure"),
    };
}

struct SearchDbTest : ::testing::Test {
    search_fixture::DataDir data;
    // Stores the pages but builds nothing, so each test decides when the first build happens.
    void SetUp() override {
        data.write_stations();
        data.store({{PAGE_A, page_a_lines()},
                    {PAGE_B, {list_line(1, "Alpha", "1998 AB12", "1998 01 05", "Kleinfeld", "A. Muster")}}},
                   {PAGE_MISSING});
    }
    Database open() { return Database(corvane::paths().search_db_path, Database::Mode::read_only); }
    // First column of the first row. The marker for no row keeps a query that found nothing apart
    // from one that found an empty string.
    std::string one(Database& db, const std::string& sql) {
        auto st = db.prepare(sql);
        return st.step() ? st.column_string(0) : std::string("<no row>");
    }
    // A rebuild puts a new file in place of the old one, so equal inodes show that the database
    // was left alone. 0 stands for a file that cannot be examined.
    ino_t inode() {
        struct stat s {};
        return ::stat(corvane::paths().search_db_path.c_str(), &s) == 0 ? s.st_ino : 0;
    }
};

TEST_F(SearchDbTest, BuildWritesTablesRowsMetaAndIndexes) {
    std::vector<std::tuple<corvane::ProgressStep, long long, long long>> progress;
    auto summary = corvane::ensure_search_database([&](const corvane::ProgressEvent& e) {
        // Nobody else holds the build lock here, so a report of waiting would be wrong as well.
        EXPECT_EQ(e.step, corvane::ProgressStep::search_index);
        progress.emplace_back(e.step, e.done, e.total);
    });
    // One report per page read; none for the missing page.
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(std::get<1>(progress[0]), 1);
    EXPECT_EQ(std::get<1>(progress[1]), 2);
    // The total includes the missing page, so done ends at 2 of 3.
    EXPECT_EQ(std::get<2>(progress[1]), 3);

    EXPECT_EQ(summary.pages_examined, 2);
    EXPECT_EQ(summary.records, 7);  // six non-empty lines on A, one on B
    ASSERT_EQ(summary.errors.size(), 1u);
    EXPECT_EQ(summary.errors.at(PAGE_MISSING), "nicht im Cache");
    // The build works on this path beside the database; after a success nothing may be left there.
    EXPECT_FALSE(fs::exists(fs::path(corvane::paths().search_db_path.string() + ".tmp")));

    auto meta = corvane::search_database_meta();
    // Checked before the single keys, because the lookups below would themselves add a key that is
    // absent.
    EXPECT_EQ(meta.size(), 6u);
    EXPECT_EQ(meta["version"], "2");
    EXPECT_EQ(meta["cache_signature"], corvane::cache_signature());
    EXPECT_EQ(meta["pages_examined"], "2");
    EXPECT_EQ(meta["records"], "7");
    EXPECT_EQ(meta["errors_json"], "{\"" + PAGE_MISSING + "\": \"nicht im Cache\"}");
    // Only the length is fixed, since the value differs from build to build.
    EXPECT_EQ(meta["built_at"].size(), 25u);

    Database db = open();
    // Every column NOT NULL, in the documented order.
    std::vector<std::string> columns;
    {
        auto st = db.prepare("PRAGMA table_info(records)");
        // In the rows of table_info, column 1 is the name and column 3 the NOT NULL flag.
        while (st.step()) {
            columns.push_back(st.column_string(1));
            EXPECT_EQ(st.column_int(3), 1) << st.column_string(1);
        }
    }
    EXPECT_EQ(columns, (std::vector<std::string>{
                           "id", "url", "page", "mpc_file", "line_no", "line", "line_cf", "minor_number", "minor_name",
                           "minor_name_cf", "prov_designation", "discovery_date", "discovery_year", "station_code",
                           "station_code_url", "station_url", "station_name", "station_name_cf", "discoverer",
                           "discoverer_cf", "discovery_reference", "before_json", "after_json"}));

    std::map<std::string, std::string> indexes;
    {
        // Indexes that SQLite creates itself for a constraint have no SQL text and are left out.
        auto st = db.prepare("SELECT name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL");
        while (st.step()) indexes[st.column_string(0)] = st.column_string(1);
    }
    // The published indexes only; the analysis ones come with the first pass that needs them.
    std::map<std::string, std::string> published;
    for (const auto& index : corvane::records::record_indexes())
        if (!index.analysis) published[index.name] = index.create_sql;
    // This one belongs to field_values and is not in the list of record indexes, so it is added by
    // hand.
    published["idx_field_values_field_value"] = "CREATE INDEX idx_field_values_field_value ON field_values (field, value_cf)";
    EXPECT_EQ(indexes, published);
    // The comparison above takes its text from record_indexes and would follow any change made
    // there. The two partial indexes are therefore also spelled out, as SQLite uses such an index
    // only for queries whose terms fit its expression and condition.
    EXPECT_EQ(indexes["idx_records_object_code_year"],
              "CREATE INDEX idx_records_object_code_year ON records (station_code, discovery_year) "
              "WHERE discovery_date != ''");
    EXPECT_EQ(indexes["idx_records_object_minor_number_int"],
              "CREATE INDEX idx_records_object_minor_number_int ON records (CAST(minor_number AS INTEGER)) "
              "WHERE minor_number != '' AND discovery_date != ''");

    // Ids in page order (A before B although B sorts first as text), then line order.
    EXPECT_EQ(one(db, "SELECT group_concat(id || ':' || line_no, ' ') FROM (SELECT id, line_no FROM records "
                      "WHERE url = '" + PAGE_A + "' ORDER BY id)"),
              "1:1 2:3 3:4 4:5 5:6 6:7");
    // Ids run on across pages: A takes 1 to 6, so B's only row is 7.
    EXPECT_EQ(one(db, "SELECT id FROM records WHERE url = '" + PAGE_B + "'"), "7");
    // Records get station links and page names.
    EXPECT_EQ(one(db, "SELECT station_code || ' ' || station_code_url || ' ' || station_url || ' ' || page || ' ' "
                      "|| mpc_file FROM records WHERE id = 3"),
              "G96 https://stations.example/stations/G96.html https://lemmon.example/ NumberedMPs500001.html "
              "NumberedMPs500001.html");
    // Row 6 has the station name Nowhere, which matches no station; the code is then empty, not
    // NULL.
    EXPECT_EQ(one(db, "SELECT station_code FROM records WHERE id = 6"), "");
}

TEST_F(SearchDbTest, FallbackRowsContextAndFieldValues) {
    corvane::ensure_search_database();
    Database db = open();
    // A line that is no record but begins with a bare number.
    EXPECT_EQ(one(db, "SELECT minor_number || '|' || minor_name || '|' || discovery_date || '|' || discoverer "
                      "FROM records WHERE line = '2024 statistics'"),
              "2024|statistics||");
    // The heading does not begin with a number, so number and name stay empty and only the line
    // itself, folded to lower case, can be searched.
    EXPECT_EQ(one(db, "SELECT minor_number || '|' || minor_name || '|' || line_cf FROM records WHERE id = 1"),
              "||numbered minor planets");

    // Context: up to two lines either side, empty lines included, compact JSON.
    const auto lines = corvane::html_to_text_lines(search_fixture::page_html(page_a_lines()));
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(one(db, "SELECT before_json FROM records WHERE id = 1"), "[]");
    EXPECT_EQ(one(db, "SELECT after_json FROM records WHERE id = 1"),
              corvane::dump_compact(corvane::json::array({corvane::json::array({2, ""}),
                                                          corvane::json::array({3, lines[2]})})));
    EXPECT_EQ(one(db, "SELECT before_json FROM records WHERE id = 2"), "[[1,\"Numbered Minor Planets\"],[2,\"\"]]");
    EXPECT_EQ(one(db, "SELECT after_json FROM records WHERE id = 6"), "[]");
    // Row 7 follows row 6 in the table but is the first line of another page; context does not
    // cross pages.
    EXPECT_EQ(one(db, "SELECT before_json FROM records WHERE id = 7"), "[]");

    // 'A. Muster' and 'a. muster' share one row, spelled as first met, ids ascending.
    EXPECT_EQ(one(db, "SELECT count(*) || ' ' || group_concat(value) || ' ' || group_concat(record_ids) "
                      "FROM field_values WHERE field = 'discoverer' AND value_cf = 'a. muster'"),
              "1 A. Muster [2,3,7]");
    // Lines that are no records feed the value lists too: row 5 is the statistics line.
    EXPECT_EQ(one(db, "SELECT record_ids FROM field_values WHERE field = 'minor_name' AND value_cf = 'statistics'"),
              "[5]");
    // Pairs in order of first occurrence, empty values left out.
    EXPECT_EQ(one(db, "SELECT group_concat(field || '=' || value, ';') FROM field_values"),
              "minor_name=Alpha;discoverer=A. Muster;minor_name=Muster;discoverer=J. Doe;"
              "minor_name=statistics;discoverer=X. 100% Sure");
}

// The build stores each field's values as one row of field_lists; a database without
// it (built before) or with a row whose parts disagree is read from field_values: the
// same hits either way.
TEST_F(SearchDbTest, StoredFieldListsGiveTheHitsOfTheValueRows) {
    // The terms cover a hit in several values, a percent sign meant literally, upper case, no hit
    // at all, and a newline, which is the separator inside the stored lists and must not match
    // across two values.
    const std::pair<const char*, const char*> searches[] = {
        {"muster", "discoverer"}, {"x. 100%", "discoverer"}, {"100% s", "discoverer"}, {"e", "discoverer"},
        {". ", "discoverer"},     {"doe", "discoverer"},     {"ALPHA", "minor_name"},  {"t", "minor_name"},
        {"zz", "discoverer"},     {"r\nx", "discoverer"},    {"e\n", "minor_name"},
    };
    // One string per search, made of the term, the mode and the page and line of each hit.
    // Comparing two such vectors compares hits and their order, and a failure shows which search
    // differs.
    auto all_hits = [&] {
        std::vector<std::string> out;
        for (const auto& [term, mode] : searches) {
            std::string hits = std::string(term) + "/" + mode + ":";
            for (const auto& h : corvane::find_hits_in_search_database(term, mode).hits)
                hits += " " + h.page + "#" + std::to_string(h.line_no);
            out.push_back(hits);
        }
        return out;
    };
    corvane::ensure_search_database();
    {
        Database db = open();
        // Each value ends with a newline, the last one included. The ids are those of the rows in
        // field_values, where the two fields happen to alternate: Alpha is 1, A. Muster 2, Muster
        // 3, J. Doe 4, statistics 5 and X. 100% Sure 6.
        EXPECT_EQ(one(db, "SELECT values_cf || '|' || value_rowids FROM field_lists WHERE field = 'discoverer'"),
                  "a. muster\nj. doe\nx. 100% sure\n|2,4,6");
    }
    const std::vector<std::string> stored = all_hits();
    // Fixes one result in full, so that the comparisons below cannot pass on lists that are all
    // empty.
    EXPECT_EQ(stored[0], "muster/discoverer: NumberedMPs500001.html#3 NumberedMPs500001.html#4 "
                         "NumberedMPs1000001.html#1");
    // Two ids for three values, an id that is no number, an empty id, one value without its
    // closing newline where three are expected, and no table at all. The DROP has to stay last,
    // because the updates need the table.
    const char* older[] = {"UPDATE field_lists SET value_rowids = '2,4' WHERE field = 'discoverer'",
                           "UPDATE field_lists SET value_rowids = '2,x,6' WHERE field = 'discoverer'",
                           "UPDATE field_lists SET value_rowids = '2,,6' WHERE field = 'discoverer'",
                           "UPDATE field_lists SET values_cf = 'a. muster' WHERE field = 'minor_name'",
                           "DROP TABLE field_lists"};
    for (const char* change : older) {
        SCOPED_TRACE(change);
        {
            // The block closes this connection before the searches run.
            Database db(corvane::paths().search_db_path, Database::Mode::read_write_create);
            db.exec(change);
            // Another build time: the lists this process keeps are read again.
            db.exec("UPDATE meta SET value = value || '+' WHERE key = 'built_at'");
        }
        EXPECT_EQ(all_hits(), stored);
    }
}

// The inode and the build time show whether the file was replaced, and the number of reports shows
// whether pages were read.
TEST_F(SearchDbTest, RebuildsOnlyWhenTheCacheSignatureChanges) {
    corvane::ensure_search_database();
    EXPECT_TRUE(corvane::search_database_current());
    const ino_t first = inode();
    const auto built = corvane::search_database_meta()["built_at"];

    // Counts only pages read for the index. The second call must add none; the rebuild after the
    // station file changes adds two, one for each stored page.
    int reports = 0;
    auto counting = [&](const corvane::ProgressEvent& e) {
        if (e.step == corvane::ProgressStep::search_index) ++reports;
    };
    corvane::ensure_search_database(counting);
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(inode(), first);
    EXPECT_EQ(corvane::search_database_meta()["built_at"], built);

    data.write_stations(" ");  // only the station file's bytes change
    EXPECT_FALSE(corvane::search_database_current());
    corvane::ensure_search_database(counting);
    EXPECT_EQ(reports, 2);
    // Both pages are read again although neither changed: a new signature means a complete build,
    // put in place as a new file.
    EXPECT_NE(inode(), first);
    EXPECT_TRUE(corvane::search_database_current());

    // Storing the missing page changes the signature as well.
    data.store({{PAGE_A, page_a_lines()}, {PAGE_MISSING, {"(9) Neu"}}});
    EXPECT_FALSE(corvane::search_database_current());
    auto summary = corvane::ensure_search_database();
    EXPECT_TRUE(summary.errors.empty());
    // Two pages, not three: the last store replaced the earlier set, so page B is neither read nor
    // reported as an error.
    EXPECT_EQ(summary.pages_examined, 2);
}

// The check remembers the signature by the identities of its files and of the page
// folder (in the process and in a file for the next process): a change that another
// program makes to a page or to one of the files is still seen, from memory and from the
// file. The clock is put ahead so that the files just written count as settled.
TEST(SearchDbSignatureMemo, ChangesByAnotherProgramMakeTheDatabaseStale) {
    namespace detail = corvane::search_db_detail;
    // Looks the path up when it is called, not when the cases are listed, because each round below
    // has its own data folder.
    auto page_file = [](const std::string& url) {
        return corvane::cache_path_from_index(corvane::load_index().at(url).path);
    };
    // The changes go straight to the files, or through the index functions, and never tell the
    // memo, as another program would not.
    const struct {
        const char* label;
        std::function<void()> change;
    } cases[] = {
        {"page file deleted", [&] { fs::remove(page_file(PAGE_A)); }},
        {"page file replaced by a folder",
         [&] {
             const fs::path f = page_file(PAGE_B);
             // The path still exists afterwards, so a check that asks only for existence would
             // miss this change.
             fs::remove(f);
             fs::create_directories(f);
         }},
        {"page folder replaced by an empty one",
         [&] {
             const fs::path pages = page_file(PAGE_A).parent_path();
             // The old folder keeps its files under another name; what changes at the original
             // path is the folder itself.
             fs::rename(pages, pages.string() + ".old");
             fs::create_directories(pages);
         }},
        {"station file edited in place",
         [&] { std::ofstream(corvane::paths().stations_cache_path, std::ios::app) << " "; }},
        {"index entry dropped",
         [&] {
             auto index = corvane::load_index();
             // The page's file stays on disk, so only the index file tells of this change.
             index.erase(PAGE_B);
             corvane::save_index(index);
         }},
    };
    detail::set_signature_memo_clock([] { return std::time(nullptr) + 10; });
    // Forgetting the memo held in memory stands for a new process: the next check has only the
    // memo file to go by.
    for (const bool fresh_process : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.label) + (fresh_process ? ", next process" : ", same process"));
            // Made anew for each case, since the change damages the cache.
            search_fixture::DataDir data;
            data.write_stations();
            data.store({{PAGE_A, page_a_lines()}, {PAGE_B, {list_line(1, "A", "1998 AB12", "1998 01 05", "K", "B")}}});
            detail::forget_signature_memo();
            corvane::ensure_search_database();
            ASSERT_TRUE(corvane::search_database_current());
            // Without this file the rounds for the next process would have nothing remembered to
            // be misled by, and would prove nothing.
            ASSERT_TRUE(fs::exists(corvane::paths().cache_dir / "mpc_search_signature.json"));
            // Forgotten once here, so that the unchanged cache is judged from the file, and once
            // more after the change, because the check in between may have filled the memory
            // again.
            if (fresh_process) detail::forget_signature_memo();
            ASSERT_TRUE(corvane::search_database_current());
            c.change();
            if (fresh_process) detail::forget_signature_memo();
            EXPECT_FALSE(corvane::search_database_current());
            corvane::ensure_search_database();
            // A page that has gone does not keep the database stale: the rebuild takes the cache
            // as it now is, and the result counts as current.
            EXPECT_TRUE(corvane::search_database_current());
        }
    }
    // The clock is set for the whole process, so it is put back for the tests that follow.
    detail::set_signature_memo_clock([] { return std::time(nullptr); });
    detail::forget_signature_memo();
}

// A page that is a symbolic link changes with its target, which no folder shows: such a
// cache is worked out at every check; a memo file that does not fit is not believed.
TEST(SearchDbSignatureMemo, LinkedPagesAndForeignMemoFilesAreNotTrusted) {
    namespace detail = corvane::search_db_detail;
    detail::set_signature_memo_clock([] { return std::time(nullptr) + 10; });
    search_fixture::DataDir data;
    data.write_stations();
    data.store({{PAGE_A, page_a_lines()}});
    const fs::path file = corvane::cache_path_from_index(corvane::load_index().at(PAGE_A).path);
    const fs::path target = data.path() / "elsewhere.html";
    // The page's content moves out of the page folder and a link takes its place. From here on, a
    // change to the target leaves the folder and the link as they were.
    fs::rename(file, target);
    fs::create_symlink(target, file);
    detail::forget_signature_memo();
    corvane::ensure_search_database();
    ASSERT_TRUE(corvane::search_database_current());
    // No memo file may be written for such a cache; a later process would believe it although the
    // target had changed.
    EXPECT_FALSE(fs::exists(corvane::paths().cache_dir / "mpc_search_signature.json"));
    // The link now leads nowhere, while the page folder shows no change.
    fs::remove(target);
    EXPECT_FALSE(corvane::search_database_current());

    // A memo file of another data folder or a damaged one: worked out again.
    data.store({{PAGE_A, page_a_lines()}});  // a plain file again
    corvane::ensure_search_database();
    const fs::path memo = corvane::paths().cache_dir / "mpc_search_signature.json";
    ASSERT_TRUE(corvane::search_database_current());
    ASSERT_TRUE(fs::exists(memo));
    // Kept so that half of a real memo file can serve as the third damaged one.
    const std::string good = corvane::read_file(memo);
    for (const std::string& bad : {std::string("{\"version\": 1, \"roots\": \"x\"}"), std::string("not json"),
                                   good.substr(0, good.size() / 2)}) {
        corvane::write_file_atomic(memo, bad);
        detail::forget_signature_memo();
        // First direction: a memo file that does not fit must not make a good database look stale.
        EXPECT_TRUE(corvane::search_database_current()) << bad;
        // Second direction: nor may it make a stale database look current.
        fs::remove(file);  // the page goes: the memo file must not hide that
        detail::forget_signature_memo();
        // Written again, since the check above may have put a good memo file in its place.
        corvane::write_file_atomic(memo, bad);
        EXPECT_FALSE(corvane::search_database_current()) << bad;
        // Puts the page back and makes the database current, as the next bad memo starts with a
        // check that must succeed.
        data.store({{PAGE_A, page_a_lines()}});
        corvane::ensure_search_database();
    }
    detail::set_signature_memo_clock([] { return std::time(nullptr); });
    detail::forget_signature_memo();
}

TEST_F(SearchDbTest, UnreadableDatabaseIsNotCurrentAndIsRebuilt) {
    fs::create_directories(corvane::paths().cache_dir);
    corvane::write_file_atomic(corvane::paths().search_db_path, "this is not a database");
    // A damaged file is answered with false and empty meta, not with an exception; only the build
    // that follows replaces it.
    EXPECT_FALSE(corvane::search_database_current());
    EXPECT_TRUE(corvane::search_database_meta().empty());
    auto summary = corvane::ensure_search_database();
    EXPECT_EQ(summary.records, 7);
    EXPECT_TRUE(corvane::search_database_current());
}

TEST_F(SearchDbTest, FailedBuildKeepsTheOldDatabaseAndLeavesTheTempFile) {
    corvane::ensure_search_database();
    const auto old_meta = corvane::search_database_meta();
    // Makes the database stale. Without this the next call would find it current, build nothing
    // and so not fail.
    data.write_stations(" ");
    // A leftover temporary path that cannot be deleted makes the build fail.
    const fs::path tmp = corvane::paths().search_db_path.string() + ".tmp";
    // The folder has something in it, so removing the path as a single file or an empty folder
    // fails.
    fs::create_directories(tmp / "blocker");
    EXPECT_THROW(corvane::ensure_search_database(), std::exception);
    // The new database is built beside the old one and takes its place only at the end, so a build
    // that fails early leaves the old content readable.
    EXPECT_EQ(corvane::search_database_meta(), old_meta);
    EXPECT_TRUE(fs::exists(tmp));
    fs::remove_all(tmp);
    // With the obstacle gone the next call succeeds, which also shows that the failed build did
    // not keep the build lock.
    corvane::ensure_search_database();
    EXPECT_TRUE(corvane::search_database_current());
}

TEST_F(SearchDbTest, WaitForAnotherBuildIsSaidOnceAndEndsOnAStopOrTheOtherBuildsEnd) {
    // Another process holds the build lock.
    const fs::path lock_file = corvane::paths().cache_dir / "search-build.lock";
    // No build has run yet in this test, so the folder may not exist.
    fs::create_directories(lock_file.parent_path());
    // A flock belongs to the open file, not to the process, so this descriptor shuts out a build
    // in the same process just as another program would.
    const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);

    // Written on the job's thread and read in the waiting loops here.
    std::atomic<int> waits{0};
    auto progress = [&](const corvane::ProgressEvent& e) {
        // Other steps pass unchecked, because the second job goes on to build and reports its
        // pages too.
        if (e.step != corvane::ProgressStep::search_index_wait) return;
        ++waits;
        EXPECT_EQ(e.subject, lock_file.string());
    };
    corvane::BackgroundJob stopped([&] { corvane::ensure_search_database(progress); });
    while (waits == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Sent only after the wait was reported, so the stop meets a job that is waiting for the lock.
    // The lock is still held, so nothing but the stop can end that wait.
    stopped.request_stop();
    EXPECT_THROW(stopped.wait(), corvane::Cancelled);
    EXPECT_EQ(waits.load(), 1);

    waits = 0;
    // This job is to get the lock: it is released below once the wait has been reported, and the
    // build then yields all 7 records.
    corvane::BackgroundJob waiting([&] { EXPECT_EQ(corvane::ensure_search_database(progress).records, 7); });
    while (waits == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::flock(fd, LOCK_UN);
    ::close(fd);
    waiting.wait();
    // Still one, however long the wait took: the report comes once for each wait, not once for
    // each try.
    EXPECT_EQ(waits.load(), 1);
    EXPECT_TRUE(corvane::search_database_current());
}

TEST_F(SearchDbTest, ConcurrentCallersBuildOnce) {
    std::atomic<int> reports{0};
    auto counting = [&](const corvane::ProgressEvent& e) {
        if (e.step == corvane::ProgressStep::search_index) ++reports;
    };
    std::vector<std::thread> threads;
    // One place per thread, sized beforehand, so the threads write without a lock. A place still
    // at -1 shows a call that gave no result.
    std::vector<long long> records(4, -1);
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] { records[static_cast<size_t>(i)] = corvane::ensure_search_database(counting).records; });
    for (auto& t : threads) t.join();
    // Four separate builds would give 8. The callers that come later find the database current and
    // return its figures without reading a page.
    EXPECT_EQ(reports.load(), 2);  // one build of two pages
    for (long long r : records) EXPECT_EQ(r, 7);
}

// One search reads one database. A rebuilt database renamed over the path after the
// search's first connection and before its further ones (the test hook stands for the
// other process) gives the rows of one database, never old row ids read from the new file.
fs::path database_to_swap_in;
// At namespace scope like the path above, so the hook can use it without capturing anything. It
// shows that the swap really took place during the search.
int swaps = 0;

TEST(SearchDbOneDatabase, ADatabaseRenamedInDuringASearchGivesTheRowsOfOneDatabase) {
    if (corvane::worker_budget() < 2) GTEST_SKIP() << "one connection per search with a single worker";
    search_fixture::DataDir data;
    data.write_stations();
    // Enough rows for several connections in both ways of reading them: 1,000 ids to look up
    // and more than 20,000 rows to scan by id ranges.
    std::vector<std::string> lines;
    // Every 21st line is by K. Reinmuth: 21,000 / 21 gives the 1,000 hits, and the total lies
    // above the 20,000 rows needed for the scan.
    for (int i = 1; i <= 21000; ++i)
        lines.push_back(list_line(i, "", "2001 QX" + std::to_string(i), "2001 08 21", "Kleinfeld",
                                  i % 21 == 0 ? "K. Reinmuth" : "J. Doe"));
    std::vector<std::string> before;  // a page that comes first and shifts every row id
    for (int i = 1; i <= 300; ++i)
        before.push_back(list_line(i, "", "1990 AA" + std::to_string(i), "1990 01 01", "Kleinfeld", "A. Other"));
    // 000001 comes before 100001 in page order, so the rows of the added page get the lowest ids.
    const std::string first = page_url("NumberedMPs000001.html"), second = page_url("NumberedMPs100001.html");
    data.store({{second, lines}});
    corvane::ensure_search_database();
    // Both lie in the data folder with the database, since a rename works only within one file
    // system.
    const fs::path earlier = data.path() / "earlier.sqlite3", swapped = data.path() / "swapped.sqlite3";
    fs::copy_file(corvane::paths().search_db_path, earlier);
    data.store({{first, before}, {second, lines}});
    corvane::ensure_search_database();

    using Row = std::tuple<std::string, long long, std::string>;
    // What identifies a hit without its row id, which differs between the two databases.
    auto rows = [](const std::vector<corvane::CatalogueRecord>& hits) {
        std::vector<Row> out;
        for (const auto& h : hits) out.emplace_back(h.url, h.line_no, h.line);
        return out;
    };
    struct Case {
        const char* what;
        std::string term, mode;
    };
    // The first search finds ids through the discoverer values and looks those rows up; the second
    // has to scan the rows themselves. Each opens its further connections in its own way.
    for (const Case& c : {Case{"lookups by id", "Reinmuth", "discoverer"}, Case{"scan by id ranges", "reinmuth", "all"}}) {
        SCOPED_TRACE(c.what);
        // The result before the swap is the measure for the one after it.
        const auto expected = corvane::find_hits_in_search_database(c.term, c.mode);
        ASSERT_EQ(expected.hits.size(), 1000u);
        for (const auto& h : expected.hits) ASSERT_EQ(h.discoverer, "K. Reinmuth") << h.line;

        // A fresh copy each round, because the rename in the hook uses it up.
        fs::copy_file(earlier, swapped, fs::copy_options::overwrite_existing);
        database_to_swap_in = swapped;
        swaps = 0;
        corvane::search_db_detail::set_before_further_connections([] {
            // Clearing the path below makes later calls do nothing, so the file is swapped once
            // even if the search starts again and calls the hook a second time.
            if (database_to_swap_in.empty()) return;
            fs::rename(database_to_swap_in, corvane::paths().search_db_path);
            database_to_swap_in.clear();
            ++swaps;
        });
        const auto got = corvane::find_hits_in_search_database(c.term, c.mode);
        // The hook would otherwise stay in place for later searches.
        corvane::search_db_detail::set_before_further_connections(nullptr);
        EXPECT_EQ(swaps, 1);
        // The search began again on the database put in place (then rebuilt, as it is not
        // of the cached pages): the same rows as before the swap.
        ASSERT_EQ(got.hits.size(), expected.hits.size());
        const auto want = rows(expected.hits), have = rows(got.hits);
        size_t others = 0, differing = 0;
        for (size_t i = 0; i < have.size(); ++i) {
            others += got.hits[i].discoverer != "K. Reinmuth";
            differing += have[i] != want[i];
        }
        EXPECT_EQ(others, 0u) << "rows of other discoverers";
        EXPECT_EQ(differing, 0u);
        // The earlier database knows a single page, so 2 shows that the answer comes from the one
        // rebuilt after the swap.
        EXPECT_EQ(got.pages_examined, 2);
        EXPECT_TRUE(corvane::search_database_current());
    }
}

TEST_F(SearchDbTest, AnalysisIndexesAreCreatedWhenMissing) {
    corvane::ensure_search_database();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(corvane::paths().search_db_path.c_str(), &db), SQLITE_OK);
    // The stored SQL of an index, or an empty string when there is none of that name.
    auto index_sql = [&](const char* name) {
        std::string sql;
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master WHERE name = ?", -1, &st, nullptr);
        sqlite3_bind_text(st, 1, name, -1, SQLITE_STATIC);
        if (sqlite3_step(st) == SQLITE_ROW) sql = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
        return sql;
    };
    // The first round starts from a newly built database, the second from one whose analysis
    // indexes were dropped at the end of the first.
    for (int round = 0; round < 2; ++round) {
        for (const auto& index : corvane::records::record_indexes())
            if (index.analysis) EXPECT_EQ(index_sql(index.name), "") << index.name;
        corvane::records::ensure_analysis_indexes(db);
        // The second call finds the indexes present and must neither fail nor change them.
        corvane::records::ensure_analysis_indexes(db);  // idempotent
        for (const auto& index : corvane::records::record_indexes())
            if (index.analysis) EXPECT_EQ(index_sql(index.name), index.create_sql) << index.name;
        // Dropped, they are made again.
        for (const auto& index : corvane::records::record_indexes())
            if (index.analysis)
                ASSERT_EQ(sqlite3_exec(db, ("DROP INDEX " + std::string(index.name)).c_str(), nullptr, nullptr, nullptr),
                          SQLITE_OK);
    }
    sqlite3_close(db);
}

TEST_F(SearchDbTest, RowToRecordCopiesColumnsAndSetsHitTypeAndContext) {
    corvane::ensure_search_database();
    corvane::sql::Database db = corvane::records::open_reader();
    sqlite3_stmt* st = nullptr;
    const std::string sql = std::string("SELECT ") + corvane::records::SEARCH_ROW_COLUMNS + " FROM records WHERE id = 3";
    ASSERT_EQ(sqlite3_prepare_v2(db.handle(), sql.c_str(), -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    // Both conversions read the same row, as reading columns does not move the statement on. The
    // term in capitals still finds a. muster, so the hit type names the discoverer.
    auto r = corvane::search_row_to_record(st, "MUSTER", "all");
    // The discoverer does not contain x: with a mode for one field, the mode settles the hit type
    // and the term does not.
    auto d = corvane::search_row_to_record(st, "x", "discoverer");
    // The records are used after this, so they must hold copies of the text; SQLite's own pointers
    // end with the statement.
    sqlite3_finalize(st);
    EXPECT_EQ(r.url, PAGE_A);
    EXPECT_EQ(r.page, "NumberedMPs500001.html");
    EXPECT_EQ(r.mpc_file, "NumberedMPs500001.html");
    EXPECT_EQ(r.line_no, 4);
    EXPECT_EQ(r.minor_planet_number, "2");
    EXPECT_EQ(r.prov_designation, "2001 QX17");
    // The page writes the date with spaces; the record has hyphens.
    EXPECT_EQ(r.discovery_date, "2001-08-21");
    EXPECT_EQ(r.discovery_year, "2001");
    EXPECT_EQ(r.station_code, "G96");
    EXPECT_EQ(r.station_name, "Mt. Lemmon Survey");
    EXPECT_EQ(r.discoverer, "a. muster");
    EXPECT_EQ(r.hit_type, "Entdeckername");
    EXPECT_EQ(d.hit_type, "Entdeckername");
    ASSERT_EQ(r.before.size(), 2u);
    EXPECT_EQ(r.before[0], (std::pair<long long, std::string>{2, ""}));
    EXPECT_EQ(corvane::record_value(r, "KontextVorher"), "2: \n3: " + page_a_lines()[2]);
    EXPECT_EQ(corvane::record_value(r, "KontextNachher"), "5: " + page_a_lines()[4] + "\n6: 2024 statistics");
}

TEST(SqliteLikePattern, EscapesWildcardsAndFolds) {
    // Percent sign, underscore and backslash get a backslash in front and so stand for themselves,
    // while the outer percent signs make it a search for a part of the text. Folding is more than
    // lower case: ß becomes ss.
    const std::pair<std::string, std::string> cases[] = {
        {"Muster", "%muster%"}, {"%", "%\\%%"},       {"_", "%\\_%"},
        {"a\\b", "%a\\\\b%"},   {"Straße", "%strasse%"}, {"", "%%"},
    };
    for (const auto& [term, pattern] : cases) EXPECT_EQ(corvane::sqlite_like_pattern(term), pattern) << term;
}

TEST(ContextJson, MatchesTheCompactJsonFormAndReadsBack) {
    // Chosen for the ways JSON text can differ: characters that need an escape, control
    // characters, DEL, and letters outside ASCII.
    const corvane::ContextLines lines = {
        {1, ""}, {2, "plain"}, {3, "quote \" backslash \\ tab \t"}, {4, "ctrl \x01 del \x7f"}, {5, "Straße ÄÖÜ ☃"}};
    // The expected text comes from the general JSON writer, so the direct one has to agree with it
    // byte for byte.
    corvane::json expected = corvane::json::array();
    for (const auto& [no, text] : lines) expected.push_back(corvane::json::array({no, text}));
    const std::string text = corvane::context_json(lines);
    EXPECT_EQ(text, corvane::dump_compact(expected));
    EXPECT_EQ(corvane::parse_context_json(text), lines);
    EXPECT_TRUE(corvane::parse_context_json("").empty());
    // Other valid JSON spellings are read too; what is not JSON gives nothing.
    const std::pair<std::string, corvane::ContextLines> spellings[] = {
        {"[ [7, \"a\\u00e4\\/\"] ]", {{7, "aä/"}}},
        {"[]", {}},
        {"[[3,\"x\"],[4,\"y\"]]", {{3, "x"}, {4, "y"}}},
        {"[[3,\"x\"] ,[4,\"y\"]]", {{3, "x"}, {4, "y"}}},
        {"[[3,\"x\"],[4,\"y\"]]\n", {{3, "x"}, {4, "y"}}},
        {"[[3,\"a\\\"b\"]]", {{3, "a\"b"}}},
        {"[[3,\"x\"],[4,\"y\"]", {}},
        {"[[3,\"x]]", {}},
        {"[[3,\"x\"]],", {}},
        {"[[03,\"x\"]]", {}},
        {"[[3,\"\xff\"]]", {}},
        {"[[3,\"a\tb\"]]", {}},
        {"not json", {}},
    };
    for (const auto& [spelling, expected] : spellings)
        EXPECT_EQ(corvane::parse_context_json(spelling), expected) << spelling;
}

}  // namespace
