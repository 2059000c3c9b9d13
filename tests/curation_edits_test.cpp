// The override edits against real files: two processes on one data directory keep each
// other's changes, a broken file is set aside and reported, a merge without effect
// writes nothing.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "corvane_core/json_io.h"
#include "corvane_gui/curation/curation.h"
#include "curation_fixture.h"

using namespace corvane;
namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before the next edit reads it.
void put(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes; }

// These helpers read the files and not the loaded overrides, so a check sees what another process
// wrote. Without readable JSON the overrides count as null and the logs as an empty array.
json names_file() { return safe_read_json(name_variant_overrides_path(), nullptr); }
json codes_file() { return safe_read_json(station_code_overrides_path(), nullptr); }
json change_log() { return safe_read_json(override_change_log_path(), json::array()); }
json undo_log() { return safe_read_json(name_variant_undo_log_path(), json::array()); }

// The target is listed among its own spellings, so a merge also maps it to itself: a group with
// one other spelling makes two entries.
VariantGroup station_group(const std::string& target, const std::vector<std::string>& others) {
    VariantGroup g{VARIANT_FIELD_STATION, target, {{target, 10}}, 10};
    for (const auto& o : others) g.names.emplace_back(o, 1);
    return g;
}

// Another program on the same data directory: a forked process that runs `work` (after
// `start_after` can be read from the pipe, when given) and ends.
class OtherProcess {
public:
    // The child leaves with _exit and does not return into the test runner, so its copies of the
    // parent's objects are not destroyed and exit handlers do not run. A failed GoogleTest check
    // inside work does not reach the parent; work has to throw, which gives status 2. Status 3
    // means that the start byte could not be read.
    explicit OtherProcess(std::function<void()> work, int start_fd = -1) {
        pid_ = ::fork();
        if (pid_ == 0) {
            int code = 0;
            try {
                if (start_fd >= 0) {
                    char c;
                    if (::read(start_fd, &c, 1) != 1) ::_exit(3);
                }
                work();
            } catch (...) {
                code = 2;
            }
            ::_exit(code);
        }
    }
    // The process's exit status; 0 when its work ran through.
    int wait() {
        // -1 stands for a failed fork, a failed waitpid or an end by signal. Call this once:
        // waitpid reaps the child, and a second call would find none.
        int status = 0;
        if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
};

// Waits for the end of the process, so the two programs act strictly in turn. The child works on
// its own copy of memory, and its edits reach the parent through the files.
int run_elsewhere(const std::function<void()>& work) { return OtherProcess(work).wait(); }

}  // namespace

class CurationEdits : public ::testing::Test {
protected:
    curation_fixture::DataDir dir;
    void SetUp() override { ensure_user_lists(); }
};

// A window holds the overrides it loaded; another program changes the store; then the
// window saves its own one change. Both changes must be in the files.
TEST_F(CurationEdits, TwoProgramsInTurnKeepBothChanges) {
    const fs::path import_file = dir.path() / "import.json";
    put(import_file, R"({"Imported Site": "x12"})");
    struct Case {
        const char* name;
        std::function<void()> other;     // the other program's edit
        std::function<void()> mine;      // this window's edit, made after it
        std::function<void()> check;
    };
    const std::vector<Case> cases = {
        {"editor save vs merge",
         [] { merge_variant_groups({station_group("Vienna", {"Wien"})}); },
         [] { set_name_variant_override("StationName", "Mt Palomar", "Palomar"); },
         [] {
             EXPECT_EQ(names_file()["StationName"]["Wien"], "Vienna");
             EXPECT_EQ(names_file()["StationName"]["Mt Palomar"], "Palomar");
             // The two kinds of edit leave different traces: a merge adds a step to the undo log,
             // an editor change adds a line to the change log. Hence one of each here.
             EXPECT_EQ(undo_log().size(), 1u);
             ASSERT_EQ(change_log().size(), 1u);
             EXPECT_EQ(change_log()[0]["source"], "Override-Editor");
         }},
        {"merge vs editor delete",
         [] { set_name_variant_override("Discoverer", "J. Smith", "John Smith"); },
         [] { remove_name_variant_override("StationName", "Mt Lemmon"); merge_variant_groups({station_group("Kitt Peak", {"Kitt Peak."})}); },
         [] {
             EXPECT_EQ(names_file()["Discoverer"]["J. Smith"], "John Smith");
             EXPECT_EQ(names_file()["StationName"]["Kitt Peak."], "Kitt Peak");
             EXPECT_EQ(change_log().back()["alias"], "Mt Lemmon");
             EXPECT_EQ(change_log().back()["source"], "Override-Editor delete");
         }},
        {"merge vs merge",
         [] { merge_variant_groups({station_group("Vienna", {"Wien"})}); },
         [] { merge_variant_groups({station_group("Palomar", {"Palomar Mtn"})}); },
         [] {
             EXPECT_EQ(names_file()["StationName"]["Wien"], "Vienna");
             EXPECT_EQ(names_file()["StationName"]["Palomar Mtn"], "Palomar");
             EXPECT_EQ(undo_log().size(), 2u);
         }},
        {"import vs edit",
         [&] { import_overrides(OverrideKind::station_codes, import_file, "importiert"); },
         [] { set_station_code_override("Own Site", "q11"); },
         [] {
             EXPECT_EQ(codes_file()["Imported Site"], "X12");
             EXPECT_EQ(codes_file()["Own Site"], "Q11");
             ASSERT_EQ(change_log().size(), 2u);
             EXPECT_EQ(change_log()[0]["after"], "importiert");
         }},
        {"review rows vs editor",
         [] { set_station_code_override("Own Site", "q11"); },
         [] { apply_station_code_changes({{"Review Site", "-", "r22"}}); },
         [] {
             EXPECT_EQ(codes_file()["Own Site"], "Q11");
             EXPECT_EQ(codes_file()["Review Site"], "R22");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Some cases check exact log sizes, so the files of the case before are removed. The
        // caches are cleared as well, since they could still hold the deleted content.
        fs::remove(name_variant_undo_log_path());
        fs::remove(override_change_log_path());
        fs::remove(name_variant_overrides_path());
        fs::remove(station_code_overrides_path());
        clear_derived_caches();
        // Loaded before the other process runs and held until the checks, so this process has an
        // outdated view when it makes its edit. Writing that view back as a whole would lose the
        // other program's entry.
        const auto loaded_names = load_name_variant_overrides();  // the window's view
        const auto loaded_codes = load_station_code_overrides();
        ASSERT_EQ(run_elsewhere(c.other), 0);
        c.mine();
        c.check();
    }
}

// A file made invalid by hand between two edits: the next edit sets it aside, says so,
// and later edits of both programs stay.
TEST_F(CurationEdits, BrokenFileInBetweenIsSetAsideAndReported) {
    set_name_variant_override("StationName", "Before", "Kept aside");
    put(name_variant_overrides_path(), "{ not json");
    // The edit still succeeds: the broken content is kept byte for byte under another name, the
    // store starts again from the defaults, and the result names both files. Later edits find a
    // valid file and report nothing.
    OverrideEditResult r = set_name_variant_override("StationName", "Mine", "M");
    ASSERT_EQ(r.set_aside.size(), 1u);
    EXPECT_EQ(r.set_aside[0].file, name_variant_overrides_path());
    EXPECT_EQ(slurp(r.set_aside[0].kept_as), "{ not json");
    ASSERT_EQ(run_elsewhere([] { set_name_variant_override("Discoverer", "Theirs", "T"); }), 0);
    OverrideEditResult later = merge_variant_groups({station_group("Vienna", {"Wien"})});
    EXPECT_TRUE(later.set_aside.empty());
    EXPECT_EQ(names_file()["StationName"]["Mine"], "M");
    EXPECT_EQ(names_file()["Discoverer"]["Theirs"], "T");
    EXPECT_EQ(names_file()["StationName"]["Wien"], "Vienna");
    EXPECT_EQ(names_file()["StationName"]["Mt. Lemmon"], "Mount Lemmon");  // defaults back

    // the same for the station codes, found by the other program
    put(station_code_overrides_path(), "[1, 2");
    ASSERT_EQ(run_elsewhere([] {
                  OverrideEditResult theirs = set_station_code_override("Theirs", "t01");
                  // A check macro would fail in the child alone, so a missing report is thrown;
                  // the child then ends with status 2, which the parent's assertion sees.
                  if (theirs.set_aside.size() != 1) throw Error("not reported");
              }),
              0);
    set_station_code_override("Mine", "m01");
    EXPECT_EQ(codes_file()["Theirs"], "T01");
    EXPECT_EQ(codes_file()["Mine"], "M01");
}

// Both programs editing at the same moment, many times: every change is there.
TEST_F(CurationEdits, TwoProgramsAtOnceKeepEveryChange) {
    // Rounds per program. It also fixes the expected log sizes: N per log when one side edits and
    // the other merges, 2 * N when both sides write to the same log.
    constexpr int N = 15;
    struct Case {
        const char* name;
        std::function<void(int)> theirs, mine;
        std::function<void()> check;
    };
    // Numbered aliases such as "Edit 3" keep the two sides from writing the same key, so a lost
    // entry can be traced to one program and one round.
    auto alias = [](const char* who, int i) { return std::string(who) + " " + std::to_string(i); };
    const std::vector<Case> cases = {
        {"editor saves vs merges",
         [&](int i) { set_name_variant_override("StationName", alias("Edit", i), "E"); },
         [&](int i) { merge_variant_groups({station_group("Merge", {alias("Merge", i)})}); },
         [&] {
             for (int i = 0; i < N; ++i) {
                 EXPECT_EQ(names_file()["StationName"][alias("Edit", i)], "E") << i;
                 EXPECT_EQ(names_file()["StationName"][alias("Merge", i)], "Merge") << i;
             }
             EXPECT_EQ(change_log().size(), size_t(N));
             EXPECT_EQ(undo_log().size(), size_t(N));
         }},
        {"merges vs merges",
         [&](int i) { merge_variant_groups({station_group("Left", {alias("Left", i)})}); },
         [&](int i) { merge_variant_groups({station_group("Right", {alias("Right", i)})}); },
         [&] {
             for (int i = 0; i < N; ++i) {
                 EXPECT_EQ(names_file()["StationName"][alias("Left", i)], "Left") << i;
                 EXPECT_EQ(names_file()["StationName"][alias("Right", i)], "Right") << i;
             }
             EXPECT_EQ(undo_log().size(), size_t(2 * N));
         }},
        {"code edits vs review rows",
         [&](int i) { set_station_code_override(alias("Edit", i), "e01"); },
         [&](int i) { apply_station_code_changes({{alias("Row", i), "-", "r01"}}); },
         [&] {
             for (int i = 0; i < N; ++i) {
                 EXPECT_EQ(codes_file()[alias("Edit", i)], "E01") << i;
                 EXPECT_EQ(codes_file()[alias("Row", i)], "R01") << i;
             }
             EXPECT_EQ(change_log().size(), size_t(2 * N));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The logs are removed because their sizes are checked. The override files may keep
        // growing, since each case looks up its own aliases.
        fs::remove(name_variant_undo_log_path());
        fs::remove(override_change_log_path());
        int start[2];
        ASSERT_EQ(::pipe(start), 0);
        // The child is forked first and blocks reading the pipe until the parent writes. The time
        // needed to start a process then gives neither side a long lead, and the edits can
        // overlap.
        OtherProcess other(
            [&] {
                for (int i = 0; i < N; ++i) c.theirs(i);
            },
            start[0]);
        ASSERT_EQ(::write(start[1], "go", 2), 2);  // both begin together
        for (int i = 0; i < N; ++i) c.mine(i);
        ASSERT_EQ(other.wait(), 0);
        ::close(start[0]);
        ::close(start[1]);
        c.check();
    }
}

TEST_F(CurationEdits, MergeWithoutEffectWritesNothing) {
    merge_variant_groups({station_group("Vienna", {"Wien"})});
    struct Case {
        const char* name;
        std::vector<VariantGroup> groups;
    };
    const std::vector<Case> cases = {
        {"self-mapping only", {station_group("Graz", {})}},
        {"already merged", {station_group("Vienna", {"Wien"})}},
        {"no groups", {}},
        {"group without spellings", {VariantGroup{VARIANT_FIELD_DISCOVERER, "x", {}, 0}}},
    };
    const std::string names_before = slurp(name_variant_overrides_path());
    const std::string undo_before = slurp(name_variant_undo_log_path());
    // Equal bytes would not reveal a rewrite with the same content, so the modification time is
    // compared too.
    const auto time_before = fs::last_write_time(name_variant_overrides_path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OverrideEditResult r = merge_variant_groups(c.groups);
        EXPECT_FALSE(r.changed);
        EXPECT_TRUE(r.replaced.empty());
        EXPECT_EQ(slurp(name_variant_overrides_path()), names_before);
        EXPECT_EQ(slurp(name_variant_undo_log_path()), undo_before);
        EXPECT_EQ(fs::last_write_time(name_variant_overrides_path()), time_before);
    }
    // a merge that changes something writes the target's own mapping too, and undo
    // takes the whole step back
    OverrideEditResult r = merge_variant_groups({station_group("Linz", {"Linz a.D."})});
    ASSERT_TRUE(r.changed);
    // "Linz a.D." now maps to "Linz", and "Linz" to itself. The undo reverses both and takes back
    // one step only, so the earlier Wien entry stays.
    EXPECT_EQ(r.replaced.size(), 2u);
    EXPECT_EQ(names_file()["StationName"]["Linz"], "Linz");
    OverrideEditResult undone = undo_variant_merge();
    EXPECT_TRUE(undone.changed);
    EXPECT_EQ(undone.replaced.size(), 2u);
    EXPECT_FALSE(names_file()["StationName"].contains("Linz a.D."));
    EXPECT_EQ(names_file()["StationName"]["Wien"], "Vienna");
}

// Undo takes back only what is still the merge's own: an alias edited here or removed by
// another program since keeps its value, and the undo names each kept entry (in its
// result and in the change log); the untouched ones go back.
TEST_F(CurationEdits, UndoKeepsEntriesChangedSinceTheMerge) {
    ASSERT_TRUE(merge_variant_groups({station_group("Graz", {"Gratz", "Graetz", "Grazium"})}).changed);
    const size_t undo_steps = undo_log().size();
    // After the undo Graetz and Grazium are both absent, one because it was removed beforehand,
    // the other because the undo removed it. The kept flag tells the two apart.
    const struct {
        const char* alias;
        std::function<void()> edit;        // none: left alone
        std::optional<std::string> after;  // the alias's value after the undo
        bool kept;
    } cases[] = {
        {"Gratz", [] { set_name_variant_override("StationName", "Gratz", "Graz-Stadt"); }, "Graz-Stadt", true},
        {"Graetz",
         [] { ASSERT_EQ(run_elsewhere([] { remove_name_variant_override("StationName", "Graetz"); }), 0); },
         std::nullopt, true},
        {"Grazium", nullptr, std::nullopt, false},
        {"Graz", nullptr, std::nullopt, false},
    };
    for (const auto& c : cases)
        if (c.edit) c.edit();
    // Taken after the edits, which write log lines of their own, so the difference measured later
    // is the undo's share.
    const size_t log_before = change_log().size();

    const OverrideEditResult r = undo_variant_merge();
    ASSERT_TRUE(r.changed);
    EXPECT_EQ(undo_log().size(), undo_steps - 1);
    const json names = names_file()["StationName"];
    std::vector<std::string> kept_aliases, reversed_aliases;
    for (const KeptEntry& k : r.kept) kept_aliases.push_back(k.alias);
    for (const ReplacedEntry& e : r.replaced) reversed_aliases.push_back(e.alias);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alias);
        if (c.after)
            EXPECT_EQ(names.value(c.alias, ""), *c.after);
        else
            EXPECT_FALSE(names.contains(c.alias));
        const bool kept = std::count(kept_aliases.begin(), kept_aliases.end(), c.alias) == 1;
        EXPECT_EQ(kept, c.kept);
        EXPECT_EQ(std::count(reversed_aliases.begin(), reversed_aliases.end(), c.alias), c.kept ? 0 : 1);
    }
    // Kept entries follow the order of the merge, Gratz before Graetz, which is not alphabetical.
    // The field set is what the merge wrote and now is the current value; no value in now means
    // that the alias was removed.
    ASSERT_EQ(r.kept.size(), 2u);
    EXPECT_EQ(r.kept[0].alias, "Gratz");
    EXPECT_EQ(r.kept[0].set, "Graz");
    EXPECT_EQ(r.kept[0].now, "Graz-Stadt");
    EXPECT_EQ(r.kept[0].reason, KeptEntry::Reason::changed_since);
    EXPECT_EQ(r.kept[1].now, std::nullopt);

    const json log = change_log();
    // Two lines for the two kept entries; the ones that went back add none. "before" is the
    // merge's value and "after" the value left in place, with "-" for a removed alias.
    ASSERT_EQ(log.size(), log_before + 2);
    EXPECT_EQ(log[log_before]["kind"], "Variant:StationName");
    EXPECT_EQ(log[log_before]["alias"], "Gratz");
    EXPECT_EQ(log[log_before]["before"], "Graz");
    EXPECT_EQ(log[log_before]["after"], "Graz-Stadt");
    EXPECT_EQ(log[log_before]["source"], OVERRIDE_SOURCE_UNDO_KEPT);
    EXPECT_EQ(log[log_before + 1]["alias"], "Graetz");
    EXPECT_EQ(log[log_before + 1]["after"], "-");
}

TEST_F(CurationEdits, SingleEditsReportWhatTheyReplaced) {
    // Blanks around alias and code are trimmed and the code is put in upper case, so this replaces
    // the default 675 of "Palomar" and does not create a second entry.
    OverrideEditResult r = set_station_code_override("  Palomar  ", "g96 ");
    ASSERT_TRUE(r.changed);
    ASSERT_EQ(r.replaced.size(), 1u);
    EXPECT_EQ(r.replaced[0].before, "675");
    EXPECT_EQ(r.replaced[0].after, "G96");
    json log = change_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["kind"], "StationCode");
    EXPECT_EQ(log[0]["before"], "675");
    EXPECT_EQ(log[0]["after"], "G96");

    // the same value again, an empty alias, a missing alias: nothing written, nothing logged
    EXPECT_FALSE(set_station_code_override("Palomar", "G96").changed);
    EXPECT_FALSE(set_name_variant_override("StationName", "  ", "x").changed);
    EXPECT_FALSE(remove_name_variant_override("Discoverer", "nobody").changed);
    EXPECT_EQ(change_log().size(), 1u);
    EXPECT_THROW(set_name_variant_override("Elsewhere", "a", "b"), Error);

    r = remove_name_variant_override("StationName", "Mt Lemmon");
    ASSERT_TRUE(r.changed);
    EXPECT_EQ(r.replaced[0].before, "Mount Lemmon");
    EXPECT_FALSE(r.replaced[0].after);
    // Index 1 is the second line, because the edits without effect above logged nothing. A removal
    // has no new value, which the log writes as "-".
    EXPECT_EQ(change_log()[1]["after"], "-");
    EXPECT_EQ(change_log()[1]["source"], "Override-Editor delete");
    EXPECT_EQ(change_log()[1]["kind"], "Variant:StationName");
}

TEST_F(CurationEdits, ImportChecksTheFileFirstAndReplaces) {
    const std::string codes_before = slurp(station_code_overrides_path());
    struct Bad {
        const char* text;
        OverrideImportError::Reason reason;
    };
    // Text that cannot be parsed is invalid; valid JSON of the wrong shape, here an array or a
    // string, is not_object.
    for (const Bad& b : {Bad{"{ broken", OverrideImportError::Reason::invalid},
                         Bad{"[1, 2]", OverrideImportError::Reason::not_object},
                         Bad{"\"text\"", OverrideImportError::Reason::not_object}}) {
        put(dir.path() / "in.json", b.text);
        try {
            import_overrides(OverrideKind::station_codes, dir.path() / "in.json", "imported");
            ADD_FAILURE() << b.text;
        } catch (const OverrideImportError& e) {
            EXPECT_EQ(e.reason, b.reason) << b.text;
        }
        // A rejected file leaves no trace: the stored codes are unchanged and no backup directory
        // exists, so the content has to be checked before the backup is made.
        EXPECT_EQ(slurp(station_code_overrides_path()), codes_before);
        EXPECT_FALSE(fs::exists(override_backup_dir()));
    }
    // One usable pair among entries that are dropped: a blank alias, a value that is not a string
    // and an unknown section.
    put(dir.path() / "in.json", R"({"StationName": {"A": "B", " ": "x", "N": 5}, "Other": {"C": "D"}})");
    OverrideEditResult r = import_overrides(OverrideKind::name_variants, dir.path() / "in.json", "imported");
    EXPECT_TRUE(fs::is_directory(r.backup));
    EXPECT_TRUE(r.changed);
    // The import replaces the store and does not add to it: the default names are gone, and
    // Discoverer, absent from the file, becomes an empty object.
    EXPECT_EQ(names_file(), json({{"StationName", {{"A", "B"}}}, {"Discoverer", json::object()}}));
    EXPECT_EQ(change_log().back()["alias"], "in.json");
    EXPECT_EQ(change_log().back()["kind"], "Variant");
}

TEST_F(CurationEdits, ReviewRowsAreCheckedAgainstTheStoreWhenApplied) {
    StationCodeReportRow row;
    row.station_code = "c95";
    row.source_text = "  SATINO   Remote ";
    StationCodeReportRow unknown = row;
    unknown.station_code = "Unknown";
    StationCodeReportRow by_station;
    by_station.station_code = "x99";
    by_station.station_name = "New Site";
    // Four rows give one change. The first text, with its blanks collapsed, already has C95, the
    // second row has no usable code, and the last two are the same. by_station has no source text,
    // so its station name becomes the alias.
    auto changes = station_code_changes_for_rows({row, unknown, by_station, by_station});
    // "SATINO Remote" already has C95
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].alias, "New Site");
    EXPECT_EQ(changes[0].before, "-");
    // meanwhile another program sets the code: the change is then nothing
    ASSERT_EQ(run_elsewhere([] { set_station_code_override("New Site", "X99"); }), 0);
    // The store is read again when applying. X99 is there by now, so the "-" recorded as the
    // earlier value no longer counts.
    EXPECT_FALSE(apply_station_code_changes(changes).changed);

    std::vector<StationCodeChange> many;
    // 22 changes exceed the 20 that the summary shows, S0 to S19; the rest appears as "... +2".
    for (int i = 0; i < 22; ++i) many.push_back({"S" + std::to_string(i), "-", "C" + std::to_string(i)});
    ChangeSummary s = summarize_station_code_changes(many);
    EXPECT_TRUE(s.before.starts_with("S0: -\nS1: -"));
    EXPECT_TRUE(s.after.ends_with("S19 -> C19\n... +2"));
}

TEST(TrafficLight, WordsInOnePlace) {
    EXPECT_EQ(light_words(Light::green).english, "Green");
    EXPECT_EQ(light_words(Light::yellow).german, "Gelb");
    // An override is green even with a score of 0, as its score is not consulted. A missing code
    // outranks that and gives red.
    EXPECT_EQ(station_code_traffic_light("G96", "Override", 0).status, light_words(Light::green).german);
    EXPECT_EQ(station_code_traffic_light("G96", "Override", 0).light, Light::green);
    EXPECT_EQ(station_code_traffic_light("", "Override", 0).light, Light::red);
}
