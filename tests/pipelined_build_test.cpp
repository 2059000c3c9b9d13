// The database built while a refresh downloads the pages from the sample site on
// loopback, with slow and failing pages, against the one built afterwards from the same
// cache: the same rows, ids, context lines, field lists and meta.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "corvane_core/paths.h"
#include "corvane_core/refresh.h"
#include "corvane_core/search_db.h"
#include "corvane_core/settings.h"
#include "corvane_core/sqlite_util.h"
#include "support/catalogue_generator.h"
#include "support/sample_site.h"
#include "support/test_kit.h"

using namespace corvane;
namespace fs = std::filesystem;

namespace {

// Every row of a table as text, in rowid order.
std::vector<std::string> table_rows(const fs::path& file, const std::string& table, const std::string& skip = {}) {
    sql::Database db(file, sql::Database::Mode::read_only);
    std::vector<std::string> rows;
    auto st = db.prepare("SELECT * FROM " + table + " ORDER BY rowid");
    while (st.step()) {
        std::string row;
        const int n = sqlite3_column_count(st.handle());
        for (int c = 0; c < n; ++c) {
            row += sqlite3_column_name(st.handle(), c);
            row += '=';
            if (sqlite3_column_type(st.handle(), c) == SQLITE_INTEGER) row += "#";
            row += st.column_string(c);
            row += '\x1f';
        }
        if (!skip.empty() && row.find(skip) == 0) continue;
        rows.push_back(row);
    }
    return rows;
}

TEST(PipelinedBuild, GivesTheRowsOfTheBuildAfterTheDownload) {
    testsupport::SettingsGuard settings;
    testsupport::ScratchDir scratch{"pipelined-build"};
    testsupport::GeneratorOptions g;
    g.objects = 3000;
    g.lines_per_page = 500;
    const testsupport::GeneratedSite site_files = testsupport::generate_catalogue_site(g, scratch / "site");
    ASSERT_EQ(site_files.list_pages.size(), 6u);
    set_data_dir(scratch / "data");
    testsupport::SampleSite site(scratch / "site");
    site.start();
    DeploymentSettings s = deployment();
    s.catalogue_url = site.base_url();
    s.catalogue_domain.clear();
    s.station_list_url = site.base_url();
    set_deployment(finalize_settings(s));
    set_retry_sleep([](double) {});
    // The second page comes late (the later ones wait for it, parsed), the last one only
    // once rows are in (held until the first page is in the database), the fourth never.
    site.set_delay(site_files.list_pages[1], std::chrono::milliseconds(400));
    site.set_hold(site_files.list_pages[5]);
    site.set_status_sequence(site_files.list_pages[3], std::vector<int>(20, 404));

    std::mutex m;
    std::vector<ProgressStep> reports;
    RefreshOptions o;
    o.progress = [&](const ProgressEvent& e) {
        {
            std::lock_guard lock(m);
            reports.push_back(e.step);
        }
        if (e.step == ProgressStep::search_index) site.release(site_files.list_pages[5]);
    };
    const RefreshResult r = refresh_data(o);
    EXPECT_EQ(r.database.errors.size(), 1u);
    EXPECT_EQ(r.database.pages_examined, 6);  // the start page and five list pages
    EXPECT_TRUE(search_database_current());

    // Rows went in while pages were still coming: a build report before the last download.
    size_t last_download = 0, first_build = reports.size();
    for (size_t i = 0; i < reports.size(); ++i) {
        if (reports[i] == ProgressStep::download) last_download = i;
        if (reports[i] == ProgressStep::search_index && first_build == reports.size()) first_build = i;
    }
    EXPECT_LT(first_build, last_download);

    const fs::path pipelined = scratch / "pipelined.sqlite3";
    fs::copy_file(paths().search_db_path, pipelined);
    // The same cache built the usual way, after the download.
    build_search_database();
    const fs::path sequential = paths().search_db_path;

    const std::vector<std::string> a = table_rows(pipelined, "records"), b = table_rows(sequential, "records");
    ASSERT_EQ(a.size(), b.size());
    EXPECT_GT(a.size(), 2500u);
    for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << "row " << i + 1;
    EXPECT_EQ(table_rows(pipelined, "field_values"), table_rows(sequential, "field_values"));
    EXPECT_EQ(table_rows(pipelined, "field_lists"), table_rows(sequential, "field_lists"));
    EXPECT_EQ(table_rows(pipelined, "meta", "key=built_at"), table_rows(sequential, "meta", "key=built_at"));
    site.stop();
}

}  // namespace
