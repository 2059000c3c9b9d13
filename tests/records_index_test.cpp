// The indexes of the "records" table on a database built from the sample site over
// loopback: each one serves the queries listed with it, no listed query reads the whole
// table, the published database has exactly the published indexes and the analysis ones
// come with the first pass that needs them.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "corvane_core/executor.h"
#include "corvane_core/paths.h"
#include "corvane_core/records_table.h"
#include "corvane_core/refresh.h"
#include "corvane_core/search.h"
#include "corvane_core/search_db.h"
#include "corvane_core/settings.h"
#include "corvane_core/sqlite_util.h"
#include "support/catalogue_generator.h"
#include "support/sample_site.h"
#include "support/test_kit.h"

using namespace corvane;
namespace fs = std::filesystem;

namespace {

// Each test gets a data directory and a database of its own, built by a real refresh. That matters
// here because one test adds indexes to the database file and the other expects them to be absent.
class RecordIndexTest : public ::testing::Test {
protected:
    // The order counts: the site's files exist before the server starts, the address is read after
    // the start, and data directory and deployment are set before the refresh that uses them.
    void SetUp() override {
        testsupport::GeneratorOptions options;
        options.objects = 3000;
        options.lines_per_page = 1000;
        testsupport::generate_catalogue_site(options, scratch_ / "site");
        set_data_dir(scratch_ / "data");
        site_ = std::make_unique<testsupport::SampleSite>(scratch_ / "site");
        site_->start();
        // Starts from the current deployment and replaces just the addresses, so the other
        // settings keep their values. Both the catalogue and the station list then come from the
        // loopback server.
        DeploymentSettings s = deployment();
        s.catalogue_url = site_->base_url();
        s.catalogue_domain.clear();
        s.station_list_url = site_->base_url();
        set_deployment(finalize_settings(s));
        RefreshOptions o;
        refresh_data(o);
    }
    void TearDown() override { site_->stop(); }

    // Maps index name to the CREATE statement SQLite keeps in its schema table. The names are
    // enough for comparing sets; the statement lets a test see that an index was made as listed.
    static std::map<std::string, std::string> record_indexes_in(sql::Database& db) {
        std::map<std::string, std::string> out;
        auto st = db.prepare("SELECT name, sql FROM sqlite_master WHERE type = 'index' AND tbl_name = 'records'");
        while (st.step()) out[st.column_string(0)] = st.column_string(1);
        return out;
    }
    // The plan's detail lines, one per step.
    static std::vector<std::string> plan(sql::Database& db, const std::string& query) {
        std::vector<std::string> out;
        // EXPLAIN QUERY PLAN prepares the query without running it, so queries with unbound
        // parameters can be examined too. Its result columns are id, parent, an unused one and the
        // detail text, which is why column 3 is read.
        auto st = db.prepare("EXPLAIN QUERY PLAN " + query);
        while (st.step()) out.push_back(st.column_string(3));
        return out;
    }
    // Puts a separator after every line, also the last. The tests search for an index name
    // followed by a blank, and the blank before the bar supplies it when the name ends a line.
    static std::string joined(const std::vector<std::string>& lines) {
        std::string s;
        for (const auto& l : lines) s += l + " | ";
        return s;
    }
    // True for a line such as "SCAN records", which reads the table row by row. "SCAN records
    // USING INDEX x" walks an index and "SEARCH records ..." looks rows up, so neither counts. The
    // test is tied to SQLite's wording of its plans.
    static bool scans_table(const std::vector<std::string>& lines) {
        for (const auto& l : lines)
            if (l.rfind("SCAN records", 0) == 0 && l.find(" USING ") == std::string::npos) return true;
        return false;
    }

    // Members are destroyed in reverse order: the site first, then the directory it serves, and
    // the settings guard last.
    testsupport::SettingsGuard settings_;
    testsupport::ScratchDir scratch_{"records-index"};
    std::unique_ptr<testsupport::SampleSite> site_;
};

// The steps depend on their order. The published state has to be examined first, because
// open_for_analysis() adds the missing indexes to the same file and they stay there.
TEST_F(RecordIndexTest, EachIndexServesItsQueriesAndNoListedQueryScansTheTable) {
    // Published: the indexes of the search and its filters, not the analysis ones.
    std::set<std::string> published, analysis;
    for (const auto& index : records::record_indexes()) (index.analysis ? analysis : published).insert(index.name);
    // Without these two checks an empty group would let the comparisons below pass without testing
    // anything.
    ASSERT_FALSE(published.empty());
    ASSERT_FALSE(analysis.empty());
    {
        // The readers live in blocks of their own, so both connections are closed before the pass
        // that writes the indexes.
        sql::Database db = records::open_reader();
        std::set<std::string> present;
        for (const auto& [name, text] : record_indexes_in(db)) present.insert(name);
        // Equality of sets works in both directions: a missing published index fails, and so does
        // an extra one, for example an analysis index created too early.
        EXPECT_EQ(present, published);
        EXPECT_FALSE(records::analysis_indexes_present(db.handle()));
    }
    {
        sql::Database db = records::open_reader();
        // These plans are made while the analysis indexes are absent. The loop further down
        // repeats the queries with every index present, when SQLite has more to choose from and
        // could pick another one.
        for (const auto& index : records::record_indexes()) {
            if (index.analysis) continue;
            for (const auto& query : index.queries) {
                const std::vector<std::string> steps_of = plan(db, query);
                // The trailing blank keeps a name from matching a longer one that begins with it.
                // The search also accepts a covering index, since "USING COVERING INDEX x"
                // contains "INDEX x" too.
                EXPECT_NE(joined(steps_of).find(std::string("INDEX ") + index.name + " "), std::string::npos)
                    << index.name << " does not serve " << query << "\n" << joined(steps_of);
            }
        }
    }
    EXPECT_TRUE(search_database_current()) << "a database without the analysis indexes is current";
    EXPECT_FALSE(search_cached("Vardek").hits.empty()) << "and searchable";

    // The first pass that needs them makes them and says so.
    std::vector<std::pair<long long, long long>> steps;
    // The connection stays open for the rest of the test. Progress runs from 0 to n inclusive, so
    // three analysis indexes would give four reports, the first 0/3 and the last 3/3.
    sql::Database db = records::open_for_analysis([&](const ProgressEvent& e) {
        EXPECT_EQ(e.step, ProgressStep::search_analysis_index);
        steps.emplace_back(e.done, e.total);
    });
    const long long n = static_cast<long long>(analysis.size());
    // Ends the test on a mismatch, which also guarantees that front() and back() below have an
    // element to return.
    ASSERT_EQ(steps.size(), analysis.size() + 1);
    EXPECT_EQ(steps.front(), std::make_pair(0LL, n));
    EXPECT_EQ(steps.back(), std::make_pair(n, n));

    // Every index of the table is listed, as it was made.
    const std::map<std::string, std::string> present = record_indexes_in(db);
    // Together with the lookup of each listed name below, the equal count rules out an index on
    // the table that is not in the list.
    EXPECT_EQ(present.size(), records::record_indexes().size());
    for (const auto& index : records::record_indexes()) {
        ASSERT_TRUE(present.count(index.name)) << index.name;
        // SQLite keeps the statement nearly as written, so the listed text has to be in the form
        // it stores; a differing blank between the columns is already a mismatch.
        EXPECT_EQ(present.at(index.name), index.create_sql);
        // An index without a listed query would skip the loop below and count as checked.
        ASSERT_FALSE(index.queries.empty()) << index.name;
        for (const auto& query : index.queries) {
            const std::vector<std::string> steps_of = plan(db, query);
            EXPECT_FALSE(scans_table(steps_of)) << query << "\n" << joined(steps_of);
            EXPECT_NE(joined(steps_of).find(std::string("INDEX ") + index.name + " "), std::string::npos)
                << index.name << " does not serve " << query << "\n" << joined(steps_of);
        }
    }
    for (const auto& query : records::row_id_queries()) {
        const std::vector<std::string> steps_of = plan(db, query);
        EXPECT_FALSE(scans_table(steps_of)) << query << "\n" << joined(steps_of);
        // The joined text begins with the first step of the plan, so this demands that the query
        // starts by looking up rows in the table.
        EXPECT_EQ(joined(steps_of).rfind("SEARCH records", 0), 0u) << query << "\n" << joined(steps_of);
    }

    // Made once: a second pass finds them and reports nothing.
    steps.clear();
    // Uses the same connection that has just received the indexes. Not even a 0/n report may come
    // when there is nothing to do.
    records::ensure_analysis_indexes(db.handle(), [&](const ProgressEvent& e) { steps.emplace_back(e.done, e.total); });
    EXPECT_TRUE(steps.empty());
}

// The stop is requested from inside the progress callback, so it arrives at a fixed point and the
// test needs no timing.
TEST_F(RecordIndexTest, AStoppedIndexBuildLeavesThePublishedDatabaseAsItWas) {
    // Stopped as soon as it reports its first index.
    StopSource stop;
    // The stop source is not passed to the index build; the scope makes it known there. The
    // connection is opened inside the block, so the exception closes it before the checks below
    // open the database again.
    EXPECT_THROW(
        {
            StopScope scope(stop);
            sql::Database db(paths().search_db_path, sql::Database::Mode::read_write_create);
            records::ensure_analysis_indexes(db.handle(), [&](const ProgressEvent&) { stop.request_stop(); });
        },
        Cancelled);
    sql::Database db = records::open_reader();
    // Has to be false even though the build had already begun.
    EXPECT_FALSE(records::analysis_indexes_present(db.handle()));
    EXPECT_TRUE(search_database_current());
    EXPECT_FALSE(search_cached("Vardek").hits.empty());
}

}  // namespace
