// Change sets: the comparison of the object rows of the old and the new search database
// at a rebuild, the history in the data directory, and the damaged cases.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>

#include "corvane_core/change_history.h"
#include "corvane_core/json_io.h"
#include "corvane_core/page_cache.h"
#include "corvane_core/paths.h"
#include "corvane_core/search_db.h"
#include "corvane_core/search_db_detail.h"
#include "corvane_core/settings.h"
#include "corvane_core/sqlite_util.h"
#include "corvane_core/stations.h"
#include "search_fixture.h"
#include "support/catalogue_generator.h"
#include "support/sample_site.h"

namespace corvane {
// GoogleTest finds this overload by argument-dependent lookup, so it has to sit in the namespace
// of ChangeRow. Without it a failed comparison of rows could only show raw bytes. The quotes
// around before and after keep an empty text visible.
void PrintTo(const ChangeRow& r, std::ostream* os) {
    *os << "{" << change_kind_text(r.kind) << ", " << r.number << ", " << r.name << ", " << r.field << ", '" << r.before
        << "' -> '" << r.after << "'}";
}
}  // namespace corvane

namespace {

namespace fs = std::filesystem;
using corvane::ChangeKind;
using corvane::ChangeRow;
using corvane::ChangeSet;
using search_fixture::list_line;
using search_fixture::page_url;

// The URL is also the key of the page in the page index, which is why index.erase(PAGE_2) further
// down can drop the cached copy of exactly that page.
const std::string PAGE_1 = page_url("NumberedMPs000001.html");
const std::string PAGE_2 = page_url("NumberedMPs000011.html");

// Names are sorted because a directory iterator gives no order of its own. A history directory
// that does not exist yields an empty list, which the tests expecting no set rely on.
std::vector<std::string> history_files() {
    std::vector<std::string> names;
    // With the error code, opening an absent directory gives an end iterator and the loop body
    // never runs. The overload without it would throw there.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(corvane::change_history_dir(), ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// GoogleTest constructs a new fixture for each test, so each one begins with its own DataDir and a
// station list already written. Within one test the database and the history carry over from one
// rebuild to the next, and the comparisons depend on that.
struct ChangeSetTest : ::testing::Test {
    search_fixture::DataDir data;
    void SetUp() override { data.write_stations(); }

    // Stores the pages and rebuilds the database from them.
    corvane::SearchDatabaseSummary rebuild(const std::vector<std::pair<std::string, std::vector<std::string>>>& pages,
                                           const std::vector<std::string>& missing = {}) {
        // Storing has to come first: ensure_search_database() takes no pages as arguments and sees
        // new contents only through what was stored. The second argument names pages that are
        // still listed but get no stored copy.
        data.store(pages, missing);
        return corvane::ensure_search_database();
    }
};

// One string per line of the list page. Index 0 and index 4 are plain text, so objects 1 to 3 sit
// at the index equal to their number, while object 4 sits at index 5. Tests that assign lines[2]
// or erase begin() + 1 count on these positions.
std::vector<std::string> base_lines() {
    return {
        "Numbered Minor Planets",
        list_line(1, "Alpha", "1998 AB12", "1998 01 05", "Kleinfeld", "A. Muster"),
        list_line(2, "", "2001 QX17", "2001 08 21", "Mt. Lemmon Survey", "J. Doe"),
        list_line(3, "Gamma", "2002 CD3", "2002 03 04", "Kleinfeld", "J. Doe"),
        "2024 statistics",
        list_line(4, "", "2003 EF4", "2003 05 06", "Nowhere", "X. Sure"),
    };
}

// Two different reasons for having no set: the first build has nothing to compare with, and the
// second finds the same four object rows as before.
TEST_F(ChangeSetTest, FirstBuildAndARebuildWithoutObjectChangesMakeNoSet) {
    auto first = rebuild({{PAGE_1, base_lines()}});
    EXPECT_FALSE(first.change_set);
    // The empty warning matters as much as the absent set. A comparison that was wanted but could
    // not be made also returns no set, but fills change_warning.
    EXPECT_EQ(first.change_warning, "");
    // Other text lines and another station list change the database, not an object row.
    std::vector<std::string> lines = base_lines();
    lines[0] = "Numbered Minor Planets (revised)";
    data.write_stations("x");
    auto second = rebuild({{PAGE_1, lines}});
    EXPECT_FALSE(second.change_set);
    EXPECT_EQ(second.change_warning, "");
    // Looks at the directory as well as the summary, so that a set without rows written to disk
    // would be noticed.
    EXPECT_TRUE(history_files().empty());
    EXPECT_FALSE(corvane::latest_change_set());
    // A null pointer stands for "no set" and gives this short text. A set that exists is printed
    // with the counts of its kinds, zeros included.
    EXPECT_EQ(corvane::change_counts_line(nullptr), "Aenderungen: keine");
}

// Each case builds the database from base_lines(), rebuilds it from the page of the case and
// expects exactly the listed rows, in the listed order.
TEST_F(ChangeSetTest, EachKindFromOneChangedLine) {
    struct Case {
        const char* what;
        std::vector<std::string> page;  // the new page 1
        std::vector<ChangeRow> rows;
    };
    // Takes a line index, not an object number, and changes a new copy of the base page, so the
    // cases do not influence each other.
    auto with = [](size_t i, const std::string& line) {
        std::vector<std::string> l = base_lines();
        l[i] = line;
        return l;
    };
    std::vector<std::string> added = base_lines();
    // Object 5 has no name and object 6 has one. The expected rows therefore show both forms of
    // the after text: the designation "2004 GH5" for the first and the name "Zeta" for the second.
    added.push_back(list_line(5, "", "2004 GH5", "2004 07 08", "Kleinfeld", "J. Doe"));
    added.push_back(list_line(6, "Zeta", "2004 GH6", "2004 07 09", "Kleinfeld", "J. Doe"));
    std::vector<std::string> removed = base_lines();
    // begin() + 1 is the line of number 1, behind the heading. Its number disappears and the
    // remaining objects keep their values, so one removal is expected.
    removed.erase(removed.begin() + 1);
    // The members of a row are kind, number, name, field, before and after. The name is the one
    // after the change; if that is empty, as in "name taken back", the old name "Gamma" is given.
    // The last case changes three fields of number 2 and yields three rows, with the naming before
    // the site and the site before the designation.
    const std::vector<Case> cases = {
        {"numbered", added,
         {{ChangeKind::numbered, "5", "", "MinorPlanetNumber", "", "2004 GH5"},
          {ChangeKind::numbered, "6", "Zeta", "MinorPlanetNumber", "", "Zeta"}}},
        {"named", with(2, list_line(2, "Beta", "2001 QX17", "2001 08 21", "Mt. Lemmon Survey", "J. Doe")),
         {{ChangeKind::named, "2", "Beta", "MinorPlanetName", "", "Beta"}}},
        {"renamed", with(3, list_line(3, "Gammaberg", "2002 CD3", "2002 03 04", "Kleinfeld", "J. Doe")),
         {{ChangeKind::renamed, "3", "Gammaberg", "MinorPlanetName", "Gamma", "Gammaberg"}}},
        {"name taken back", with(3, list_line(3, "", "2002 CD3", "2002 03 04", "Kleinfeld", "J. Doe")),
         {{ChangeKind::renamed, "3", "Gamma", "MinorPlanetName", "Gamma", ""}}},
        {"discoverer", with(1, list_line(1, "Alpha", "1998 AB12", "1998 01 05", "Kleinfeld", "A. Muster, J. Doe")),
         {{ChangeKind::discoverer, "1", "Alpha", "Discoverer", "A. Muster", "A. Muster, J. Doe"}}},
        {"site", with(1, list_line(1, "Alpha", "1998 AB12", "1998 01 05", "Mt. Lemmon Survey", "A. Muster")),
         {{ChangeKind::site, "1", "Alpha", "StationName", "Kleinfeld", "Mt. Lemmon Survey"}}},
        {"date", with(1, list_line(1, "Alpha", "1998 AB12", "1998 01 06", "Kleinfeld", "A. Muster")),
         {{ChangeKind::date, "1", "Alpha", "DiscoveryDate", "1998-01-05", "1998-01-06"}}},
        {"designation", with(1, list_line(1, "Alpha", "1998 AB13", "1998 01 05", "Kleinfeld", "A. Muster")),
         {{ChangeKind::designation, "1", "Alpha", "ProvDesignation", "1998 AB12", "1998 AB13"}}},
        {"removed", removed, {{ChangeKind::removed, "1", "Alpha", "MinorPlanetNumber", "Alpha", ""}}},
        {"two fields of one object, in kind order",
         with(2, list_line(2, "Beta", "2001 QX18", "2001 08 21", "Kleinfeld", "J. Doe")),
         {{ChangeKind::named, "2", "Beta", "MinorPlanetName", "", "Beta"},
          {ChangeKind::site, "2", "Beta", "StationName", "Mt. Lemmon Survey", "Kleinfeld"},
          {ChangeKind::designation, "2", "Beta", "ProvDesignation", "2001 QX17", "2001 QX18"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The database of the previous case is still there, so from the second case on the return
        // to base_lines() is a change as well and stores a set of its own. After "numbered", for
        // example, it removes 5 and 6. The set under test is the one stored after that, and
        // latest_change_set() has to pick it.
        fs::remove_all(corvane::change_history_dir());
        rebuild({{PAGE_1, base_lines()}});
        auto summary = rebuild({{PAGE_1, c.page}});
        ASSERT_TRUE(summary.change_set);
        // The braces set the counters to zero, and the value of the enum is the index. For
        // "numbered" the two rows raise the same counter to 2, and the other counters stay 0.
        corvane::ChangeCounts counts{};
        for (const auto& r : c.rows) ++counts[static_cast<size_t>(r.kind)];
        EXPECT_EQ(summary.change_set->counts, counts);
        // The set carries the build time of the database it led to, so the two can be matched
        // afterwards.
        EXPECT_EQ(summary.change_set->time, corvane::search_database_meta()["built_at"]);
        EXPECT_EQ(summary.change_set->note, "");
        // The rows are checked on the set read back from the history, which covers writing and
        // parsing as well as the comparison itself.
        auto stored = corvane::latest_change_set();
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->rows, c.rows);
        EXPECT_EQ(stored->file, summary.change_set->file);
    }
}

// Where a number occurs more than once, its first row in page order stands for the object. The
// further rows are only counted, and the count goes into the note of a set that exists for another
// reason.
TEST_F(ChangeSetTest, DuplicatedNumbersCompareTheFirstRowAndAreCountedInTheNote) {
    std::vector<std::string> old_page = base_lines();
    // Number 3 now occurs twice, as "Gamma" in its usual place and as "Gamma Bis" at the end.
    // Comparisons use "Gamma".
    old_page.push_back(list_line(3, "Gamma Bis", "2002 CD9", "2002 03 09", "Nowhere", "Q. Other"));
    rebuild({{PAGE_1, old_page}});
    // The first row of number 3 keeps its values: only its duplicates differ.
    std::vector<std::string> same_first = old_page;
    // Renames only the second row of number 3 and adds a second row for number 1. The duplicates
    // go from one to two, yet the first rows are equal, so no set may appear.
    same_first.back() = list_line(3, "Gamma Ter", "2002 CD9", "2002 03 09", "Nowhere", "Q. Other");
    same_first.push_back(list_line(1, "Alpha Bis", "1998 AB12", "1998 01 05", "Kleinfeld", "A. Muster"));
    EXPECT_FALSE(rebuild({{PAGE_1, same_first}}).change_set);

    // A duplicate on an earlier page is the first in page order.
    std::vector<std::string> later = base_lines();
    later.erase(later.begin() + 1);  // number 1 moves to page 1's predecessor
    // The page ending in 000000 comes before PAGE_1, so its first line, with "B. Muster",
    // represents number 1 and the line with "C. Muster" is the single duplicate of the new list.
    // The old list had two, the second rows of 3 and 1. This gives the 1 and the 2 in the expected
    // note.
    auto summary = rebuild({{page_url("NumberedMPs000000.html"),
                             {list_line(1, "Alpha", "1998 AB12", "1998 01 05", "Kleinfeld", "B. Muster"),
                              list_line(1, "Alpha", "1998 AB12", "1998 01 05", "Kleinfeld", "C. Muster")}},
                            {PAGE_1, later}});
    ASSERT_TRUE(summary.change_set);
    auto stored = corvane::latest_change_set();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->rows,
              (std::vector<ChangeRow>{{ChangeKind::discoverer, "1", "Alpha", "Discoverer", "A. Muster", "B. Muster"}}));
    EXPECT_NE(stored->note.find("Doppelte Nummern: 1 weitere Objektzeilen in der neuen Liste, 2 in der bisherigen"),
              std::string::npos)
        << stored->note;
}

// A page that is listed but has no cached copy says nothing about its objects. They must not be
// reported as removed, because the next successful download would then report them as newly
// numbered.
TEST_F(ChangeSetTest, APageWithoutCachedCopyRemovesNothing) {
    rebuild({{PAGE_1, base_lines()},
             {PAGE_2, {list_line(11, "Kappa", "2005 KL1", "2005 01 01", "Kleinfeld", "J. Doe")}}});
    // Page 2 is still listed but has no copy now; page 1 names object 2.
    corvane::PageIndex index = corvane::load_index();
    // Takes away the index entry before the pages are stored again. PAGE_2 is then passed as a
    // listed page without a copy, which is different from a page that is no longer listed.
    index.erase(PAGE_2);
    corvane::save_index(index);
    // Rows 1, 3 and 4 are repeated as they were and row 2 gains the name "Beta", so the naming is
    // the only real change. A removal of number 11 in the result would come from the page without
    // a copy.
    auto summary = rebuild({{PAGE_1, {base_lines()[0], list_line(1, "Alpha", "1998 AB12", "1998 01 05", "Kleinfeld",
                                                                  "A. Muster"),
                                      list_line(2, "Beta", "2001 QX17", "2001 08 21", "Mt. Lemmon Survey", "J. Doe"),
                                      base_lines()[3], base_lines()[4], base_lines()[5]}}},
                           {PAGE_2});
    ASSERT_TRUE(summary.change_set);
    auto stored = corvane::latest_change_set();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->rows, (std::vector<ChangeRow>{{ChangeKind::named, "2", "Beta", "MinorPlanetName", "", "Beta"}}));
    // The one number that was not compared is 11, the only object of page 2.
    EXPECT_NE(stored->note.find("Nicht verglichen: 1 Nummern"), std::string::npos) << stored->note;
}

// If the old database cannot be compared, the user loses the list of changes for this one rebuild
// but not the rebuild: the new database goes live and the summary carries a warning in place of a
// set.
TEST_F(ChangeSetTest, AnOldFormatOrDamagedDatabaseGivesAWarningAndTheRebuildGoesOn) {
    struct Case {
        // spoil changes the live database file where it lies, and warning is the beginning of the
        // expected message. The rest of the message varies with the cause and the path.
        const char* what;
        std::function<void()> spoil;
        const char* warning;
    };
    const std::vector<Case> cases = {
        {"earlier format",
         [] {
             // Only the stored version value changes and the object rows stay readable, so this
             // case shows that the version alone stops the comparison.
             corvane::sql::Database db(corvane::paths().search_db_path, corvane::sql::Database::Mode::read_write_create);
             db.exec("UPDATE meta SET value = '1' WHERE key = 'version'");
         },
         "Keine Aenderungsliste: die bisherige Suchdatenbank hat ein frueheres Format (Version 1): "},
        {"no meta table",
         [] {
             // Without the meta table there is no version to read. This has to be reported as
             // damage, not as an earlier format.
             corvane::sql::Database db(corvane::paths().search_db_path, corvane::sql::Database::Mode::read_write_create);
             db.exec("DROP TABLE meta");
         },
         "Keine Aenderungsliste: die bisherige Suchdatenbank ist beschaedigt ("},
        {"not a database",
         [] {
             // The file still exists but holds only text, unlike an absent database, which counts
             // as a first build and gives no warning. The temporary stream is closed at the end of
             // the statement, so the bytes are written before the rebuild reads the file.
             std::ofstream(corvane::paths().search_db_path, std::ios::binary | std::ios::trunc)
                 << std::string(8192, 'x');
         },
         "Keine Aenderungsliste: die bisherige Suchdatenbank ist beschaedigt ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // With the old file gone, the rebuild that follows is a first build and stores no set. The
        // check for an empty history further down needs this.
        fs::remove(corvane::paths().search_db_path);
        rebuild({{PAGE_1, base_lines()}});
        c.spoil();
        std::vector<std::string> lines = base_lines();
        lines[2] = list_line(2, "Beta", "2001 QX17", "2001 08 21", "Mt. Lemmon Survey", "J. Doe");
        auto summary = rebuild({{PAGE_1, lines}});
        EXPECT_FALSE(summary.change_set);
        // rfind with position 0 can match only at the start of the text, so a result of 0 means
        // "begins with". The same idiom is used for the other message prefixes.
        EXPECT_EQ(summary.change_warning.rfind(c.warning, 0), 0u) << summary.change_warning;
        EXPECT_NE(summary.change_warning.find(corvane::paths().search_db_path.string()), std::string::npos);
        EXPECT_TRUE(corvane::search_database_current());
        EXPECT_TRUE(history_files().empty());
        // The next rebuild compares with the new database again.
        lines[3] = list_line(3, "Gammaberg", "2002 CD3", "2002 03 04", "Kleinfeld", "J. Doe");
        auto next = rebuild({{PAGE_1, lines}});
        ASSERT_TRUE(next.change_set) << next.change_warning;
        // "Beta" came in with the rebuild that could not compare, so both databases have it by
        // now. What differs is the step from "Gamma" to "Gammaberg", one renaming.
        EXPECT_EQ(next.change_set->counts[static_cast<size_t>(ChangeKind::renamed)], 1);
        fs::remove_all(corvane::change_history_dir());
    }
}

// Covers the stored sets as files: their order, what is loaded by default, and what happens to a
// file that cannot be used. Such a file is moved aside under another name while the remaining sets
// still load.
TEST_F(ChangeSetTest, HistoryKeepsEverySetAndSetsADamagedOneAside) {
    std::vector<std::string> lines = base_lines();
    rebuild({{PAGE_1, lines}});
    // Four names for the same object make four sets. The first is a naming, because number 2 had
    // no name, and the other three are renamings. The damage cases below depend on this sequence.
    std::vector<std::string> names = {"Beta", "Betania", "Betaberg", "Betastadt"};
    for (const auto& name : names) {
        lines[2] = list_line(2, name, "2001 QX17", "2001 08 21", "Mt. Lemmon Survey", "J. Doe");
        ASSERT_TRUE(rebuild({{PAGE_1, lines}}).change_set);
    }
    auto sets = corvane::load_change_history(true);
    // The sets come back oldest first. The rebuilds may fall within the same second, and the size
    // of 4 shows that no set replaced another.
    ASSERT_EQ(sets.size(), 4u);
    EXPECT_EQ(sets[0].rows[0].kind, ChangeKind::named);
    EXPECT_EQ(sets[1].rows[0].before, "Beta");
    EXPECT_EQ(sets[3].rows[0].after, "Betastadt");
    // Without all_rows only the latest set carries its rows.
    auto counts_only = corvane::load_change_history();
    EXPECT_TRUE(counts_only[0].rows.empty());
    EXPECT_TRUE(counts_only[2].rows.empty());
    EXPECT_EQ(counts_only[3].rows.size(), 1u);
    EXPECT_EQ(counts_only[0].counts, sets[0].counts);

    // A set file saved with a UTF-8 byte-order mark is read, not set aside.
    {
        const std::string bytes = corvane::read_file(sets[0].file);
        // The list of files set aside grows while the cases run, so the checks compare it with its
        // size just before the load instead of with an absolute number.
        const size_t aside_before = corvane::set_aside_files(corvane::DamagedFileKind::change_history).size();
        corvane::write_file_atomic(sets[0].file, "\xef\xbb\xbf" + bytes);
        auto read = corvane::load_change_history(true);
        ASSERT_EQ(read.size(), sets.size());
        EXPECT_EQ(read[0].counts, sets[0].counts);
        EXPECT_EQ(read[0].rows.size(), sets[0].rows.size());
        EXPECT_EQ(corvane::set_aside_files(corvane::DamagedFileKind::change_history).size(), aside_before);
        // Puts the bytes back as they were, because the cases below edit the text of this file and
        // start from an unchanged one.
        corvane::write_file_atomic(sets[0].file, bytes);
    }

    struct Case {
        const char* what;
        // Called twice with the same bytes, once to write the damage and once to compare with the
        // file kept aside, so it has to return the same text each time.
        std::function<std::string(std::string)> spoil;
    };
    const std::vector<Case> cases = {
        {"cut short", [](std::string s) { return s.substr(0, s.size() / 2); }},
        {"a row more than counted",
         [](std::string s) {
             // The search text is nine characters long, so the sum is the position just behind the
             // bracket. The inserted row ends in a comma and the list already has a row, so the
             // JSON stays well-formed, and only the stored counts disagree with the rows.
             const size_t rows = s.find("\"rows\": [") + 9;
             return s.insert(rows, "[\"entfernt\", \"9\", \"\", \"MinorPlanetNumber\", \"x\", \"\"],");
         }},
        {"an unknown kind",
         [](std::string s) {
             // Including the number in the search text makes sure that the kind inside the row is
             // hit. By this case the naming has been set aside already and the oldest set left is
             // a renaming, so the second branch is taken: 14 characters, "Name geaendert", give
             // way to a kind that does not exist.
             const size_t k = s.find("neu benannt\", \"2\"");
             return k == std::string::npos ? s.replace(s.find("Name geaendert\", \"2\""), 14, "Name verloren")
                                           : s.replace(k, 11, "neu erfunden");
         }},
        {"not JSON", [](std::string) { return std::string("\x01\x02 garbage"); }},
    };
    // Each case damages the oldest set that is left and the load moves it away. Four cases use up
    // the four sets, so the history is empty after the loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ChangeSet> before = corvane::load_change_history(true);
        ASSERT_GE(before.size(), 1u);
        const fs::path victim = before.front().file;
        const std::string bytes = corvane::read_file(victim);
        corvane::write_file_atomic(victim, c.spoil(bytes));
        const size_t aside_before = corvane::set_aside_files(corvane::DamagedFileKind::change_history).size();
        const size_t overrides_before = corvane::set_aside_files(corvane::DamagedFileKind::override_list).size();
        auto after = corvane::load_change_history(true);
        EXPECT_EQ(after.size(), before.size() - 1);
        auto aside = corvane::set_aside_files(corvane::DamagedFileKind::change_history);
        ASSERT_EQ(aside.size(), aside_before + 1);
        // told as a history file, not as an override file
        EXPECT_EQ(corvane::set_aside_files(corvane::DamagedFileKind::override_list).size(), overrides_before);
        // The newest entry stands at the end of the list. file is the path the set had, and
        // kept_as is where its bytes are now.
        EXPECT_EQ(aside.back().file, victim);
        EXPECT_FALSE(fs::exists(victim));
        EXPECT_TRUE(fs::exists(aside.back().kept_as));
        EXPECT_EQ(aside.back().kept_as.filename().string().rfind(victim.filename().string() + ".broken-", 0), 0u);
        // The damaged bytes are kept as they were.
        EXPECT_EQ(corvane::read_file(aside.back().kept_as), c.spoil(bytes));
    }
    EXPECT_TRUE(corvane::load_change_history().empty());
    // A new set after the damage starts from what is left.
    lines[3] = list_line(3, "Gammaberg", "2002 CD3", "2002 03 04", "Kleinfeld", "J. Doe");
    // The database was not touched by the damage, so it still holds "Betastadt" for number 2. The
    // new set has the change of number 3 as its row and does not repeat the lost sets.
    ASSERT_TRUE(rebuild({{PAGE_1, lines}}).change_set);
    auto latest = corvane::latest_change_set();
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->rows[0].after, "Gammaberg");
}

// The database goes live only with its change set: a set that cannot be written fails the
// build and keeps the old database, and the next good build brings the changes.
TEST_F(ChangeSetTest, ASetThatCannotBeWrittenKeepsTheOldDatabaseAndTheNextBuildHasTheChanges) {
    // A file-size limit set once the new database is complete fails the set's write as a
    // full disk would.
    static struct rlimit saved {};
    static void (*saved_handler)(int) = nullptr;
    auto fill_disk = [] {
        ::getrlimit(RLIMIT_FSIZE, &saved);
        // A write beyond the limit raises SIGXFSZ, which by default ends the process. Ignored, it
        // lets the write fail with EFBIG instead, so the signal has to be dealt with before the
        // limit is lowered.
        saved_handler = ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        // Only the soft limit goes down, to 64 bytes. The hard limit stays, so the process may
        // raise the soft one again without special rights.
        small.rlim_cur = 64;
        ::setrlimit(RLIMIT_FSIZE, &small);
    };
    // The hook goes first, so that the next build does not lower the limit again. The limit is
    // lifted before the old handler returns, because a write in between could otherwise end the
    // process.
    auto free_disk = [] {
        corvane::search_db_detail::set_before_change_set_write(nullptr);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ::signal(SIGXFSZ, saved_handler);
    };
    struct Case {
        const char* what;
        std::function<void()> spoil, mend;
        int reason;  // errno of the failure the error names
    };
    const std::vector<Case> cases = {
        {"change_history is a file",
         [] { corvane::write_file_atomic(corvane::change_history_dir(), "not a folder"); },
         [] { fs::remove(corvane::change_history_dir()); }, ENOTDIR},
        {"full disk", [&] { corvane::search_db_detail::set_before_change_set_write(fill_disk); }, free_disk, EFBIG},
    };
    std::vector<std::string> changed = base_lines();
    changed[2] = list_line(2, "Beta", "2001 QX17", "2001 08 21", "Mt. Lemmon Survey", "J. Doe");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without a database and a history the next rebuild is a first build, so a set found later
        // in this case can come only from the changed page.
        fs::remove(corvane::paths().search_db_path);
        fs::remove_all(corvane::change_history_dir());
        rebuild({{PAGE_1, base_lines()}});
        const auto old_meta = corvane::search_database_meta();

        c.spoil();
        std::string error;
        try {
            rebuild({{PAGE_1, changed}});
        } catch (const corvane::Error& e) {
            error = e.what();
        }
        // Runs before the checks and before the next build, because the file-size limit applies to
        // the whole process and would stop the writes of that build too. If no error was thrown,
        // the text stays empty and the prefix check below fails.
        c.mend();
        EXPECT_EQ(error.rfind("Aenderungsliste kann nicht gespeichert werden, die bisherige Suchdatenbank bleibt in "
                              "Gebrauch: ",
                              0),
                  0u)
            << error;
        EXPECT_NE(error.find(corvane::change_history_dir().string()), std::string::npos) << error;
        EXPECT_NE(error.find(std::strerror(c.reason)), std::string::npos) << error;
        // The old database is still in use and unchanged, but it no longer fits the stored pages,
        // so it is not current. Neither the temporary database nor a set remains from the failed
        // build.
        EXPECT_EQ(corvane::search_database_meta(), old_meta);
        EXPECT_FALSE(corvane::search_database_current());
        EXPECT_FALSE(fs::exists(corvane::paths().search_db_path.string() + ".tmp"));
        EXPECT_FALSE(corvane::latest_change_set());

        // Compared with the database still in place: the change is not lost.
        auto next = corvane::ensure_search_database();
        ASSERT_TRUE(next.change_set) << next.change_warning;
        auto stored = corvane::latest_change_set();
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->rows,
                  (std::vector<ChangeRow>{{ChangeKind::named, "2", "Beta", "MinorPlanetName", "", "Beta"}}));
        EXPECT_EQ(stored->time, corvane::search_database_meta()["built_at"]);
        // Exactly one file shows that the failed attempt left nothing behind and that the change
        // was recorded once.
        EXPECT_EQ(history_files().size(), 1u);
    }
}

// A writer of the live database (the analysis indexes) killed in its transaction leaves a
// journal that keeps readers out: the rebuild rolls it back and compares as usual, and no
// journal is left to be rolled into the new database.
TEST_F(ChangeSetTest, AJournalOfAKilledWriterIsRolledBackAndTheRebuildCompares) {
    rebuild({{PAGE_1, base_lines()}});
    // SQLite looks for a rollback journal under the name of the database with "-journal" appended,
    // so a file placed here is found when the database is opened.
    const fs::path journal = corvane::paths().search_db_path.string() + "-journal";
    // The journal header as the writer's first change wrote it; no lock is held on the file.
    std::string header("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8);
    // The file ends with the 512 bytes of its header. It holds no saved pages to restore, so
    // rolling it back leaves the object rows as they were built.
    header.resize(512, '\0');
    corvane::write_file_atomic(journal, header);
    std::vector<std::string> lines = base_lines();
    lines[2] = list_line(2, "Beta", "2001 QX17", "2001 08 21", "Mt. Lemmon Survey", "J. Doe");
    auto summary = rebuild({{PAGE_1, lines}});
    // The old database has to count as readable after the rollback. A warning here would mean that
    // it was taken for damaged and the comparison skipped.
    EXPECT_EQ(summary.change_warning, "");
    ASSERT_TRUE(summary.change_set);
    auto stored = corvane::latest_change_set();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->rows, (std::vector<ChangeRow>{{ChangeKind::named, "2", "Beta", "MinorPlanetName", "", "Beta"}}));
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_TRUE(corvane::search_database_current());
}

// A run killed between writing the pending set and replacing the database, or between
// replacing it and moving the set into the history: the next start settles it.
TEST_F(ChangeSetTest, APendingSetJoinsTheHistoryOnlyWhenItsDatabaseIsInPlace) {
    rebuild({{PAGE_1, base_lines()}});
    // Built by hand with a count that agrees with its one row, since a file whose rows and counts
    // differ is set aside on loading. "Beta" is not on the stored page, so a set found later
    // cannot come from a comparison.
    ChangeSet set;
    set.time = "2026-06-07T10:00:00+00:00";
    set.counts[static_cast<size_t>(ChangeKind::named)] = 1;
    set.rows = {{ChangeKind::named, "2", "Beta", "MinorPlanetName", "", "Beta"}};

    // Killed before the rename: the live database is still the old one.
    corvane::write_pending_change_set(set, {"2026-06-07T10:00:00+00:00", "another build"});
    corvane::ensure_search_database();
    EXPECT_TRUE(history_files().empty());

    // Killed after the rename: the live database is the set's.
    auto meta = corvane::search_database_meta();
    // Now both values are those of the live database, although the time inside the set is another
    // one. The decision rests on the identity passed here, not on the time of the set.
    corvane::write_pending_change_set(set, {meta["built_at"], meta["cache_signature"]});
    // A current database needs no rebuild, so this shows that the call below settles a pending set
    // even when it has nothing to build.
    EXPECT_TRUE(corvane::search_database_current());
    corvane::ensure_search_database();
    auto files = history_files();
    ASSERT_EQ(files.size(), 1u);
    // The file name comes from the time of the set, 2026-06-07T10:00:00 written without
    // separators, followed by a running number.
    EXPECT_EQ(files[0], "changes-20260607T100000Z-0001.json");
    auto stored = corvane::latest_change_set();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->rows, set.rows);
    EXPECT_EQ(corvane::change_counts_line(&*stored),
              "Aenderungen: neu nummeriert 0, neu benannt 1, Name geaendert 0, Entdecker geaendert 0, Ort geaendert 0, "
              "Datum geaendert 0, Bezeichnung geaendert 0, entfernt 0");
    // Settled once: another start adds nothing.
    corvane::ensure_search_database();
    EXPECT_EQ(history_files().size(), 1u);
}

// ---- the generated catalogue over loopback ---------------------------------------------

std::map<std::string, std::vector<ChangeRow>> by_kind(const std::vector<ChangeRow>& rows) {
    std::map<std::string, std::vector<ChangeRow>> out;
    for (const auto& r : rows) out[std::string(corvane::change_kind_text(r.kind))].push_back(r);
    return out;
}

// Takes the whole path from download to history, and checks it against the list of changes the
// generator itself declares.
TEST(ChangeSetSite, EditionTwoGivesExactlyTheGeneratorsChangesKindByKind) {
    search_fixture::DataDir data;
    const fs::path root = data.path() / "site";
    corvane::testsupport::GeneratorOptions gen;
    gen.objects = 2500;
    gen.lines_per_page = 1000;
    corvane::testsupport::generate_catalogue_site(gen, root);
    corvane::testsupport::SampleSite site(root);
    site.start();
    corvane::DeploymentSettings s;
    // The address of the site is known only once it has started, so the deployment settings come
    // after start() and before the first refresh.
    s.catalogue_url = site.base_url();
    corvane::set_deployment(corvane::finalize_settings(s));

    // The database is built from the cached pages and stations, so both caches are brought up to
    // date first.
    auto refresh = [] {
        corvane::ensure_cache();
        corvane::ensure_station_cache();
        return corvane::ensure_search_database();
    };
    EXPECT_FALSE(refresh().change_set);

    gen.edition = 2;
    // Writes the second edition into the directory the running site serves, so the next refresh
    // meets changed pages under the same addresses.
    corvane::testsupport::generate_catalogue_site(gen, root);
    auto summary = refresh();
    ASSERT_TRUE(summary.change_set) << summary.change_warning;

    std::map<std::string, std::vector<ChangeRow>> expected;
    for (const auto& c : corvane::testsupport::edition_changes(gen)) {
        auto kind = corvane::change_kind_from_text(c.kind);
        // Stops the test before an unknown kind text is dereferenced in the next statement.
        ASSERT_TRUE(kind) << c.kind;
        expected[c.kind].push_back({*kind, std::to_string(c.number), c.name, c.field, c.before, c.after});
    }
    // Every kind appears, and exactly the generator's rows of it.
    ASSERT_EQ(expected.size(), corvane::CHANGE_KIND_COUNT);
    EXPECT_EQ(expected["neu nummeriert"].size(), static_cast<size_t>(corvane::testsupport::EDITION_NEW_NUMBERS));
    auto stored = corvane::latest_change_set();
    ASSERT_TRUE(stored);
    auto got = by_kind(stored->rows);
    for (const auto& kind : corvane::CHANGE_KIND_TEXTS) {
        SCOPED_TRACE(std::string(kind));
        EXPECT_EQ(got[std::string(kind)], expected[std::string(kind)]);
        EXPECT_EQ(stored->counts[static_cast<size_t>(*corvane::change_kind_from_text(kind))],
                  static_cast<long long>(expected[std::string(kind)].size()));
    }
    EXPECT_EQ(stored->note, "");

    // Back to edition 1: every change reversed, the first set kept.
    gen.edition = 1;
    corvane::testsupport::generate_catalogue_site(gen, root);
    summary = refresh();
    ASSERT_TRUE(summary.change_set);
    auto sets = corvane::load_change_history(true);
    // Going back is an ordinary change set of its own. What was newly numbered is now removed, and
    // what was removed is numbered again, so the counts of these two kinds swap.
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0].rows, stored->rows);
    EXPECT_EQ(sets[1].counts[static_cast<size_t>(ChangeKind::removed)], corvane::testsupport::EDITION_NEW_NUMBERS);
    EXPECT_EQ(sets[1].counts[static_cast<size_t>(ChangeKind::numbered)],
              stored->counts[static_cast<size_t>(ChangeKind::removed)]);
    site.stop();
}

}  // namespace

namespace {

// Turns lists of six texts into a block, in the order number, name, designation, date, station and
// discoverer. The indexes are not checked, so each row needs all six. finish() follows the last
// row, before the block is handed on.
corvane::ObjectRowBlock block(const std::string& url, const std::vector<std::vector<std::string>>& rows) {
    corvane::ObjectRowBlock b(url);
    for (const auto& r : rows) b.add(r[0], r[1], r[2], r[3], r[4], r[5]);
    b.finish();
    return b;
}

// Rows out of number order (a list page inserted out of turn), numbers that are not plain
// numbers, and repeated station and discoverer texts compare by number all the same.
TEST(ObjectComparison, RowsOutOfOrderAndTextNumbers) {
    corvane::ObjectRows before, after;
    // Number 2 appears in both blocks. "Bee" in p1 comes first and represents it, and "Bee Two" is
    // the one duplicate on this side.
    before.add(block("p1", {{"10", "", "2001 A", "2001-01-01", "Kleinfeld", "J. Doe"},
                            {"2", "Bee", "2001 B", "2001-01-02", "Kleinfeld", "J. Doe"},
                            {"7a", "", "2001 C", "2001-01-03", "Nowhere", "J. Doe"}}));
    before.add(block("p2", {{"1", "Ay", "2001 D", "2001-01-04", "Kleinfeld", "A. Muster"},
                            {"2", "Bee Two", "2001 E", "2001-01-05", "Kleinfeld", "J. Doe"}}));
    after.add(block("q1", {{"1", "Ay", "2001 D", "2001-01-04", "Nowhere", "A. Muster"},
                           {"7a", "Sieben", "2001 C", "2001-01-03", "Nowhere", "J. Doe"}}));
    // Blocks count in the order in which they are added, whatever their URL. The first row for 10
    // equals the old one, so 10 does not appear in the result, and "Zehn" is only a duplicate.
    after.add(block("q0", {{"10", "", "2001 A", "2001-01-01", "Kleinfeld", "J. Doe"},
                           {"3", "", "2001 F", "2001-01-06", "Kleinfeld", "J. Doe"},
                           {"10", "Zehn", "2001 A", "2001-01-01", "Kleinfeld", "J. Doe"}}));
    const auto c = corvane::compare_object_rows(before, after);
    // The rows come out by number although neither side is sorted, and "7a" takes its place behind
    // 3. Number 3 has no name, so its designation stands as the after text.
    EXPECT_EQ(c.rows, (std::vector<ChangeRow>{
                          {ChangeKind::site, "1", "Ay", "StationName", "Kleinfeld", "Nowhere"},
                          {ChangeKind::removed, "2", "Bee", "MinorPlanetNumber", "Bee", ""},
                          {ChangeKind::numbered, "3", "", "MinorPlanetNumber", "", "2001 F"},
                          {ChangeKind::named, "7a", "Sieben", "MinorPlanetName", "", "Sieben"},
                      }));
    EXPECT_EQ(c.duplicates_before, 1);  // the second 2
    EXPECT_EQ(c.duplicates_after, 1);   // the second 10
}

}  // namespace
