// The --evaluate option of the command-line run, against a generated catalogue site on
// loopback.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "corvane_core/csv.h"
#include "corvane_core/json_io.h"
#include "support/catalogue_generator.h"
#include "support/corvane_process.h"
#include "support/sample_site.h"
#include "support/test_kit.h"

namespace fs = std::filesystem;

namespace {

using corvane::testsupport::lines_of;
using corvane::testsupport::run_corvane;
using corvane::testsupport::RunResult;

// Runs the corvane command line as a child process and checks its exit status, its printed lines
// and the files it leaves in the data directory. Tests that need pages first generate a catalogue
// site in the scratch directory and serve it on loopback while their runs last. The runs of one
// test share a data directory, so their order matters: a later run sees the caches and the change
// history of the earlier ones. The expected changes come from the generator's own record of its
// second edition.
class EvaluateOptionTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(scratch_ / "data");
    }
    std::map<std::string, std::string> env_for(const std::string& base) const {
        return corvane::testsupport::sample_site_env(base, scratch_ / "data");
    }
    // GoogleTest builds a new fixture object for each test, so no cache or history passes from one
    // test to the next.
    corvane::testsupport::ScratchDir scratch_{"evaluate"};
};

}  // namespace

TEST_F(EvaluateOptionTest, InvalidChoiceIsAUsageError) {
    RunResult r = run_corvane({"--no-gui", "--evaluate", "everything"}, {{"CORVANE_DATA_DIR", (scratch_ / "data").string()}},
                              scratch_);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("everything"), std::string::npos) << r.err;
    // No site is running here, and the missing cache directory shows that the bad choice was
    // refused before anything was stored.
    EXPECT_FALSE(fs::exists(scratch_ / "data" / "cache"));
    RunResult help = run_corvane({"--help"}, {}, scratch_);
    // The help text is compared word for word, the order of the choices included, so a new choice
    // has to be added here too.
    EXPECT_NE(help.out.find("Auswertung nach den Berichten erstellen: all, clean-export, problem-stations, "
                            "station-code-report, quality, changes, votable, map; mehrfach moeglich."),
              std::string::npos);
}

TEST_F(EvaluateOptionTest, WritesTheEvaluationsInOrderAndReusesTheStatisticsCache) {
    corvane::testsupport::GeneratorOptions gen;
    gen.objects = 3000;
    gen.lines_per_page = 1000;
    corvane::testsupport::generate_catalogue_site(gen, scratch_ / "site");
    corvane::testsupport::SampleSite site(scratch_ / "site");
    site.start();
    const fs::path data = scratch_ / "data";

    // Three choices give four files, because clean-export writes a CSV and a JSON.
    RunResult first = run_corvane({"--no-gui", "--name", "X", "--evaluate", "all", "--evaluate", "clean-export",
                                   "--evaluate", "quality"},
                                  env_for(site.base_url()), scratch_);
    ASSERT_EQ(first.status, 0) << first.err;
    std::vector<std::string> lines = lines_of(first.out);
    // Eight summary lines come first, then one line per file: 8 + 4 = 12. The check is an ASSERT
    // because the loop below reads up to lines[11].
    ASSERT_EQ(lines.size(), 12u) << first.out;
    const std::vector<fs::path> expected{data / "corvane_all_evaluations.html", data / "corvane_cleaned_objects.csv",
                                         data / "corvane_cleaned_objects.json", data / "corvane_parser_quality.csv"};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(lines[8 + i], "Auswertung: " + expected[i].string());
        EXPECT_GT(fs::file_size(expected[i]), 1000u) << expected[i];
    }
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(corvane::read_file(data / "corvane_parser_quality.csv").rfind("issue,field,page,line,number,detail,raw\r\n", 0), 0u);
    const fs::path cache = data / "cache" / "global_statistics_cache.json";
    const std::string cache_bytes = corvane::read_file(cache);
    const auto cache_time = fs::last_write_time(cache);

    RunResult second = run_corvane({"--no-gui", "--skip-update-check", "--name", "X", "--evaluate", "all", "--evaluate",
                                    "station-code-report", "--evaluate", "problem-stations"},
                                   env_for(site.base_url()), scratch_);
    ASSERT_EQ(second.status, 0) << second.err;
    lines = lines_of(second.out);
    ASSERT_EQ(lines.size(), 12u) << second.out;
    EXPECT_EQ(lines[8], "Auswertung: " + (data / "corvane_all_evaluations.html").string());
    EXPECT_EQ(lines[9], "Auswertung: " + (data / "corvane_station_code_assignments.html").string());
    EXPECT_EQ(lines[10], "Auswertung: " + (data / "corvane_station_code_assignments.csv").string());
    EXPECT_EQ(lines[11], "Auswertung: " + (data / "corvane_problem_stations.csv").string());
    // Loaded from the cache: the file was not written again.
    EXPECT_EQ(corvane::read_file(cache), cache_bytes);
    // Equal bytes could also come from a rewrite with the same content; the unchanged modification
    // time rules that out.
    EXPECT_EQ(fs::last_write_time(cache), cache_time);
    site.stop();
}

namespace {

// The change set the generator's second edition makes, as the CSV has its rows (without
// the time column) and as the "Aenderungen: " line counts them.
struct ExpectedChanges {
    // Each row ends with a comma, so the test can append the time column directly.
    std::vector<std::string> csv_rows;
    std::string line;
};

// Builds the expected output from the generator's list of edits. The options must be those the
// second edition was generated with, edition number included. A kind outside the fixed list below
// gets its rows but no count in the line.
ExpectedChanges expected_changes(const corvane::testsupport::GeneratorOptions& gen) {
    ExpectedChanges e;
    std::map<std::string, long long> counts;
    for (const auto& c : corvane::testsupport::edition_changes(gen)) {
        std::string row;
        const std::string fields[] = {c.kind, std::to_string(c.number), c.name, c.field, c.before, c.after};
        for (const auto& f : fields) {
            corvane::append_csv_field(row, f);
            row += ",";
        }
        e.csv_rows.push_back(row);
        ++counts[c.kind];
    }
    e.line = "Aenderungen: ";
    // The kinds stand in the order the program prints them. A kind without changes is still
    // listed, since counts[kind] creates a missing entry as 0.
    for (const char* kind : {"neu nummeriert", "neu benannt", "Name geaendert", "Entdecker geaendert", "Ort geaendert",
                             "Datum geaendert", "Bezeichnung geaendert", "entfernt"}) {
        // The prefix is 13 characters long, so a longer line already holds a count and needs a
        // separator first.
        if (e.line.size() > 13) e.line += ", ";
        e.line += std::string(kind) + " " + std::to_string(counts[kind]);
    }
    return e;
}

}  // namespace

TEST_F(EvaluateOptionTest, ChangesOfANewEditionOnTheCommandLine) {
    corvane::testsupport::GeneratorOptions gen;
    gen.objects = 2500;
    gen.lines_per_page = 1000;
    const fs::path root = scratch_ / "site";
    corvane::testsupport::generate_catalogue_site(gen, root);
    corvane::testsupport::SampleSite site(root);
    site.start();
    const fs::path data = scratch_ / "data";
    const fs::path csv = data / "corvane_changes.csv", html = data / "corvane_changes.html";
    const std::string header = "Aenderung,MinorPlanetNumber,MinorPlanetName,Feld,Vorher,Nachher,Zeitpunkt\r\n";

    // No set yet: the files say so.
    RunResult first = run_corvane({"--no-gui", "--name", "X", "--evaluate", "changes"}, env_for(site.base_url()), scratch_);
    ASSERT_EQ(first.status, 0) << first.err;
    std::vector<std::string> lines = lines_of(first.out);
    // 8 summary lines + 2 files + the counts line = 11.
    ASSERT_EQ(lines.size(), 11u) << first.out;
    EXPECT_EQ(lines[8], "Auswertung: " + csv.string());
    EXPECT_EQ(lines[9], "Auswertung: " + html.string());
    EXPECT_EQ(lines[10], "Aenderungen: keine");
    EXPECT_EQ(corvane::read_file(csv), header);
    EXPECT_NE(corvane::read_file(html).find("Noch keine Aenderungen gespeichert"), std::string::npos);

    // The second edition: the refresh prints the counts after the summary, the files hold the rows.
    gen.edition = 2;
    corvane::testsupport::generate_catalogue_site(gen, root);
    const ExpectedChanges expected = expected_changes(gen);
    RunResult second = run_corvane({"--no-gui", "--name", "X", "--evaluate", "changes"}, env_for(site.base_url()), scratch_);
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.err, "");
    lines = lines_of(second.out);
    // One line more than before: the refresh prints the counts at index 8, and the evaluation
    // prints them again at index 11.
    ASSERT_EQ(lines.size(), 12u) << second.out;
    EXPECT_EQ(lines[8], expected.line);
    EXPECT_EQ(lines[9], "Auswertung: " + csv.string());
    EXPECT_EQ(lines[10], "Auswertung: " + html.string());
    EXPECT_EQ(lines[11], expected.line);
    std::vector<std::string> rows;
    {
        const std::string text = corvane::read_file(csv);
        ASSERT_EQ(text.rfind(header, 0), 0u);
        for (size_t at = header.size(); at < text.size();) {
            const size_t end = text.find("\r\n", at);
            // Has to stop the test here: npos + 2 wraps round to 1, and the loop would start over
            // near the beginning of the text.
            ASSERT_NE(end, std::string::npos);
            rows.push_back(text.substr(at, end - at));
            at = end + 2;
        }
    }
    ASSERT_EQ(rows.size(), expected.csv_rows.size());
    // The time comes from the run itself, so it is read from the first row, after its last comma;
    // the loop below then demands the same time in every row.
    const std::string time = rows[0].substr(rows[0].rfind(',') + 1);
    // A date of 10 characters, the T, a time of 8 and an offset of 6 make 25.
    EXPECT_EQ(time.size(), 25u);
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i], expected.csv_rows[i] + time) << i;
    const std::string page = corvane::read_file(html);
    EXPECT_NE(page.find("<h2>Letzte Aktualisierung: " + time.substr(0, 10) + " " + time.substr(11, 8) + " UTC</h2>"),
              std::string::npos);
    EXPECT_NE(page.find("<h2>Fruehere Aktualisierungen</h2>\n<p>Keine.</p>"), std::string::npos);

    // A run without a rebuild makes no new set and says nothing after the summary.
    RunResult third = run_corvane({"--no-gui", "--skip-update-check", "--name", "X", "--evaluate", "changes"},
                                  env_for(site.base_url()), scratch_);
    ASSERT_EQ(third.status, 0) << third.err;
    lines = lines_of(third.out);
    ASSERT_EQ(lines.size(), 11u) << third.out;
    EXPECT_EQ(lines[10], expected.line);

    // A damaged history file is set aside, the user told, and the history starts anew.
    std::vector<fs::path> sets;
    for (const auto& e : fs::directory_iterator(data / "change_history")) sets.push_back(e.path());
    ASSERT_EQ(sets.size(), 1u);
    // The first 200 characters end inside the JSON, so the file can no longer be parsed.
    corvane::write_file_atomic(sets[0], corvane::read_file(sets[0]).substr(0, 200));
    RunResult fourth = run_corvane({"--no-gui", "--skip-update-check", "--name", "X", "--evaluate", "changes"},
                                   env_for(site.base_url()), scratch_);
    ASSERT_EQ(fourth.status, 0) << fourth.err;
    lines = lines_of(fourth.out);
    ASSERT_EQ(lines.size(), 11u) << fourth.out;
    EXPECT_EQ(lines[10], "Aenderungen: keine");
    EXPECT_NE(fourth.err.find("Beschaedigte Aenderungsliste beiseitegelegt, die Historie geht ohne sie weiter: " +
                              sets[0].string() + " -> " + sets[0].string() + ".broken-"),
              std::string::npos)
        << fourth.err;
    EXPECT_FALSE(fs::exists(sets[0]));
    site.stop();
}

// Killed at points of the rebuild, a run leaves the history whole: no set or the whole
// set, never a part and never one twice; the next run completes it.
TEST_F(EvaluateOptionTest, AKillDuringTheRebuildLeavesTheHistoryWhole) {
    corvane::testsupport::GeneratorOptions gen;
    // More objects than in the other tests, which gives the delayed kills below a longer build to
    // fall into.
    gen.objects = 12000;
    gen.lines_per_page = 1000;
    const fs::path root = scratch_ / "site";
    corvane::testsupport::generate_catalogue_site(gen, root);
    corvane::testsupport::SampleSite site(root);
    site.start();
    const fs::path data = scratch_ / "data";
    const std::vector<std::string> args{"--no-gui", "--name", "X"};
    // This run must finish: it stores the first edition, against which the changes of the second
    // are worked out.
    ASSERT_EQ(run_corvane(args, env_for(site.base_url()), scratch_).status, 0);
    gen.edition = 2;
    corvane::testsupport::generate_catalogue_site(gen, root);
    const ExpectedChanges expected = expected_changes(gen);

    const fs::path building = data / "cache" / "mpc_search.sqlite3.tmp";
    const fs::path pending = data / "change_history" / "pending-change-set.json";
    // Lists the stored sets. With the error_code overload a directory that does not exist yet
    // yields no entries instead of an exception. The pending file is left out because a kill may
    // leave it behind.
    auto history = [&] {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(data / "change_history", ec))
            if (e.path() != pending) names.push_back(e.path().filename().string());
        return names;
    };
    // Accepts no set or one whole set; two would mean the same changes stored twice. A failed
    // ASSERT leaves only this lambda, and the test goes on.
    auto check_whole = [&](const std::string& when) {
        SCOPED_TRACE(when);
        const auto names = history();
        ASSERT_LE(names.size(), 1u);
        if (names.empty()) return;
        EXPECT_EQ(names[0].rfind("changes-", 0), 0u) << names[0];
        const corvane::json set = corvane::json::parse(corvane::read_file(data / "change_history" / names[0]));
        std::vector<std::string> rows;
        for (const auto& r : set["rows"]) {
            std::string row;
            for (const auto& f : r) {
                corvane::append_csv_field(row, f.get<std::string>());
                row += ",";
            }
            rows.push_back(row);
        }
        EXPECT_EQ(rows, expected.csv_rows);
    };
    struct KillPoint {
        const char* what;
        std::function<bool()> condition;
        std::chrono::milliseconds delay;
    };
    // Three points wait for the temporary database file and differ in the delay alone; the last
    // waits for the pending set. The lambdas capture the paths by reference, so building and
    // pending must outlive this list.
    const std::vector<KillPoint> points = {
        {"as the build starts", [&] { return fs::exists(building); }, std::chrono::milliseconds(0)},
        {"during the build", [&] { return fs::exists(building); }, std::chrono::milliseconds(60)},
        {"late in the build", [&] { return fs::exists(building); }, std::chrono::milliseconds(250)},
        {"with the set pending", [&] { return fs::exists(pending); }, std::chrono::milliseconds(0)},
    };
    int killed = 0;
    // The points use one data directory in turn, so each run starts from what the one before it
    // left. Once a run completes the rebuild, later conditions may not arise, so a run that was
    // not killed is accepted if it exits with 0.
    for (const KillPoint& p : points) {
        RunResult r = corvane::testsupport::run_corvane_killed_when(args, env_for(site.base_url()), scratch_, p.condition,
                                                                    p.delay);
        killed += r.killed;
        if (!r.killed) {
            EXPECT_EQ(r.status, 0) << r.err;
        }
        check_whole(p.what);
    }
    // Without a single kill the test would have shown nothing.
    EXPECT_GE(killed, 1);
    // The last run skips the update check, so it has to complete the history from what is already
    // on disk.
    RunResult last = run_corvane({"--no-gui", "--skip-update-check", "--name", "X", "--evaluate", "changes"},
                                 env_for(site.base_url()), scratch_);
    ASSERT_EQ(last.status, 0) << last.err;
    check_whole("after the last run");
    ASSERT_EQ(history().size(), 1u);
    EXPECT_FALSE(fs::exists(pending));
    const std::vector<std::string> lines = lines_of(last.out);
    EXPECT_EQ(lines.back(), expected.line);
    site.stop();
}
