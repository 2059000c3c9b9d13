/*
 * Exercises the user-editable override lists (name variants and station codes) with their undo
 * log, change log and backups, on real files in a temporary data directory. Loading a list adds
 * missing defaults and moves a malformed file aside under a ".broken-" name; lookups then go
 * through remembered key maps built from the loaded lists. The save and restore functions take
 * effect at the next lookup, but a test that overwrites a list already loaded must call
 * clear_derived_caches() before loading it again. Many checks read the file itself as well as the
 * loaded result, because the loader could hide what is really on disk.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "corvane_core/json_io.h"
#include "corvane_gui/curation/curation.h"
#include "curation_fixture.h"

using namespace corvane;
namespace fs = std::filesystem;

namespace {

// Returns the exact bytes, for comparing file contents. A file that cannot be opened gives an
// empty string, the same as an empty file.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Writes the bytes directly, bypassing the save functions, so remembered lists are not dropped.
// The folder is created first because a fresh data directory may not have it yet, and the
// temporary stream is closed before the function returns.
void put(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

std::vector<fs::path> broken_copies(const fs::path& file) {
    std::vector<fs::path> out;
    if (!fs::exists(file.parent_path())) return out;
    for (const auto& e : fs::directory_iterator(file.parent_path()))
        if (e.path().filename().string().starts_with(file.filename().string() + ".broken-")) out.push_back(e.path());
    return out;
}

}  // namespace

class CurationOverrides : public ::testing::Test {
protected:
    // Not used by name in the tests; its constructor points the program at a temporary directory
    // and its destructor drops the caches.
    curation_fixture::DataDir dir;
};

TEST_F(CurationOverrides, FirstStartWritesExactlyTheDefaults) {
    ensure_user_lists();
    // Read as plain JSON instead of through the loader, which adds defaults and would hide an
    // entry missing from the file.
    json names = safe_read_json(name_variant_overrides_path(), nullptr);
    EXPECT_EQ(names, json({{"StationName", {{"Mt. Lemmon", "Mount Lemmon"}, {"Mt Lemmon", "Mount Lemmon"}}},
                           {"Discoverer", json::object()}}));
    json codes = safe_read_json(station_code_overrides_path(), nullptr);
    ASSERT_TRUE(codes.is_object());
    EXPECT_EQ(codes.size(), 12u);
    EXPECT_EQ(codes["Mt. Lemmon Survey"], "G96");
    EXPECT_EQ(codes["Zimmerwald"], "026");
    // The logs appear with the first recorded change, not at start-up.
    EXPECT_FALSE(fs::exists(name_variant_undo_log_path()));
    EXPECT_FALSE(fs::exists(override_change_log_path()));
    // the program's JSON form: sorted keys, two-space indent
    EXPECT_EQ(slurp(name_variant_overrides_path()),
              "{\n  \"Discoverer\": {},\n  \"StationName\": {\n    \"Mt Lemmon\": \"Mount Lemmon\",\n"
              "    \"Mt. Lemmon\": \"Mount Lemmon\"\n  }\n}");
}

TEST_F(CurationOverrides, DefaultsComeBackButCanBeChanged) {
    NameVariantOverrides names = *load_name_variant_overrides();
    names["StationName"].erase("Mt. Lemmon");
    save_name_variant_overrides(names);
    // A deleted default returns at the next load, so removing one has no lasting effect; giving it
    // another target does, as "Palomar" shows below.
    EXPECT_EQ(load_name_variant_overrides()->at("StationName").at("Mt. Lemmon"), "Mount Lemmon");

    StationCodeOverrides codes = *load_station_code_overrides();
    codes.erase("Albany");
    codes["Palomar"] = "xyz";
    save_station_code_overrides(codes);
    auto loaded = load_station_code_overrides();
    EXPECT_EQ(loaded->at("Albany"), "793");
    // The changed code survives the merge with the defaults and comes back in upper case.
    EXPECT_EQ(loaded->at("Palomar"), "XYZ");
    EXPECT_EQ(station_code_override_for_text("palomar"), "XYZ");
}

// The whole file is set aside when it cannot be parsed, is not an object, or has a field that is
// not an object of aliases. Odd single entries do not count as damage: a blank alias or a null
// target is skipped, and the number 5 is read as the text "5".
TEST_F(CurationOverrides, BadNameFilesAreReadAsEmptyAndKeptAside) {
    struct Case {
        std::string content;
        bool kept_aside;
    };
    const std::vector<Case> cases = {
        {"[1, 2, 3]", true},
        {"42", true},
        {"null", true},
        {"{\"StationName\": {\"Mt. Lemmon\": \"X\"", true},  // one typo: unterminated
        {std::string("{\"StationName\": {\"\xff\": \"x\"}}"), true},
        {"{\"StationName\": [\"a\"], \"Discoverer\": {\"A\": \"B\"}}", true},
        // nested far beyond any real file: malformed, not a stack overflow
        {"{\"StationName\": " + std::string(50000, '[') + std::string(50000, ']') + "}", true},
        {"{\"StationName\": {\"  \": \"Blank\", \"Alpha\": 5, \"Beta\": null, \"Gamma\": \"G\"}, "
         "\"Discoverer\": {}, \"Other\": 1}",
         false},
        // saved by an editor that starts UTF-8 with a byte-order mark: the user's file
        {"\xef\xbb\xbf{\"StationName\": {\"  \": \"Blank\", \"Alpha\": 5, \"Beta\": null, \"Gamma\": \"G\"}, "
         "\"Discoverer\": {}, \"Other\": 1}",
         false},
    };
    for (const auto& c : cases) {
        // Without this the list remembered from the previous case would be returned and the new
        // content never read.
        clear_derived_caches();
        // Copies from earlier cases would break the count of exactly one below.
        for (const auto& b : broken_copies(name_variant_overrides_path())) fs::remove(b);
        put(name_variant_overrides_path(), c.content);
        auto names = load_name_variant_overrides();
        // Both fields are present whatever the file held, so callers can use at() for either of
        // them.
        ASSERT_EQ(names->size(), 2u) << c.content;
        EXPECT_EQ(names->at("StationName").at("Mt Lemmon"), "Mount Lemmon") << c.content;
        EXPECT_EQ(names->at("StationName").count("  "), 0u) << c.content;
        auto kept = broken_copies(name_variant_overrides_path());
        if (c.kept_aside) {
            ASSERT_EQ(kept.size(), 1u) << c.content;
            EXPECT_EQ(slurp(kept[0]), c.content);
            // announced for the command-line run and the window's status line
            ASSERT_FALSE(set_aside_files(DamagedFileKind::override_list).empty());
            // The list of set-aside files can still hold entries from earlier cases; the newest is
            // at the back.
            EXPECT_EQ(set_aside_files(DamagedFileKind::override_list).back().kept_as, kept[0]);
            EXPECT_EQ(set_aside_files(DamagedFileKind::override_list).back().file, name_variant_overrides_path());
        } else {
            EXPECT_TRUE(kept.empty()) << c.content;
            EXPECT_EQ(names->at("StationName").at("Alpha"), "5");
            EXPECT_EQ(names->at("StationName").count("Beta"), 0u);
            EXPECT_EQ(override_target_for_value("StationName", "gamma"), "G");
            // the file keeps what the loader ignores
            json file = safe_read_json(name_variant_overrides_path(), nullptr);
            EXPECT_EQ(file["Other"], 1);
            EXPECT_TRUE(file["StationName"]["Beta"].is_null());
        }
        // the repaired file is valid JSON holding the defaults
        json file = safe_read_json(name_variant_overrides_path(), nullptr);
        ASSERT_TRUE(file.is_object()) << c.content;
        EXPECT_EQ(file["StationName"]["Mt. Lemmon"].get<std::string>().empty(), false);
    }
}

TEST_F(CurationOverrides, BadCodeFiles) {
    // Values are trimmed and put in upper case (" g96 " becomes "G96") and a number becomes text;
    // null and arrays are skipped. An object with such entries is still the user's file, so it is
    // not set aside.
    put(station_code_overrides_path(),
        "{\"Foo Survey\": \" g96 \", \"Bar\": 703, \"Baz\": null, \"\": \"x01\", \"...\": \"X02\", "
        "\"Arr\": [1], \"Palomar\": \"644\"}");
    auto codes = load_station_code_overrides();
    EXPECT_EQ(codes->at("Foo Survey"), "G96");
    EXPECT_EQ(codes->at("Bar"), "703");
    EXPECT_EQ(codes->count("Baz"), 0u);
    EXPECT_EQ(codes->count("Arr"), 0u);
    EXPECT_EQ(codes->at("Palomar"), "644");  // an existing alias keeps its code
    EXPECT_EQ(codes->at("Zimmerwald"), "026");
    // Lookup goes by variant key: "FOO-survey" and "Foo Survey" both become "foo survey".
    EXPECT_EQ(station_code_override_for_text("FOO-survey"), "G96");
    EXPECT_EQ(station_code_override_for_text("..."), "");  // empty key never matches
    EXPECT_EQ(station_code_override_for_text(""), "");
    EXPECT_EQ(station_code_override_for_text("Bar"), "703");
    EXPECT_TRUE(broken_copies(station_code_overrides_path()).empty());

    // An array, a plain string and an unterminated object are malformed as a whole, so nothing is
    // taken from them and exactly the twelve defaults are left.
    for (const std::string bad : {"[\"G96\"]", "\"text\"", "{\"a\": "}) {
        clear_derived_caches();
        for (const auto& b : broken_copies(station_code_overrides_path())) fs::remove(b);
        put(station_code_overrides_path(), bad);
        auto c = load_station_code_overrides();
        EXPECT_EQ(c->size(), 12u) << bad;
        ASSERT_EQ(broken_copies(station_code_overrides_path()).size(), 1u) << bad;
    }
}

TEST_F(CurationOverrides, TargetsByExactAliasThenVariantKey) {
    NameVariantOverrides o = *load_name_variant_overrides();
    // The target has stray spaces on purpose: lookups return it with runs of spaces collapsed and
    // the ends trimmed.
    o["StationName"]["Mount Lemmon Observatory"] = "  Mount   Lemmon  Obs ";
    o["Discoverer"]["!!!"] = "Nobody";
    save_name_variant_overrides(o);
    // This spelling is not in the list; it matches because "Mt" and "Obs." expand, giving the key
    // "mount lemmon observatory" that the alias also has.
    EXPECT_EQ(override_target_for_value("StationName", "Mt Lemmon Obs."), "Mount Lemmon Obs");
    EXPECT_EQ(override_target_for_value("StationName", "Mount Lemmon Observatory"), "Mount Lemmon Obs");
    EXPECT_EQ(override_target_for_value("StationName", "Elsewhere"), "");
    EXPECT_EQ(override_target_for_value("StationName", " "), "");
    // Aliases belong to their field: a station alias does not apply to discoverers.
    EXPECT_EQ(override_target_for_value("Discoverer", "Mt Lemmon"), "");
    // An alias of punctuation alone has an empty key, so it can be found only by its exact text.
    // If empty keys matched, "?" on the next line would also give "Nobody".
    EXPECT_EQ(override_target_for_value("Discoverer", "!!!"), "Nobody");  // literal alias
    EXPECT_EQ(override_target_for_value("Discoverer", "?"), "");           // empty key
    EXPECT_EQ(override_target_for_value("Nofield", "Mt Lemmon"), "");
}

TEST_F(CurationOverrides, LaterAliasInTheFileWinsASharedKey) {
    // hand-written files in their own order (with the defaults, so nothing rewrites them)
    const std::string defaults = "\"Mt. Lemmon\": \"Mount Lemmon\", \"Mt Lemmon\": \"Mount Lemmon\"";
    put(name_variant_overrides_path(), "{\"StationName\": {\"Beta Site\": \"First\", \"beta-site\": \"Second\", " +
                                           defaults + "}, \"Discoverer\": {}}");
    put(station_code_overrides_path(), "{\"Zed Hill\": \"AAA\", \"zed hill\": \"BBB\"}");
    EXPECT_EQ(override_target_for_value("StationName", "BETA  SITE"), "Second");
    EXPECT_EQ(override_target_for_value("StationName", "Beta Site"), "First");  // exact alias first
    // Unlike the name lookup above, the code lookup has no exact-alias step: "Zed Hill" is in the
    // file with AAA, yet the later entry with the same key decides.
    EXPECT_EQ(station_code_override_for_text("Zed Hill"), "BBB");
    EXPECT_EQ(name_variant_override_key_maps()->at("StationName").at("beta site"), "Second");
    EXPECT_EQ(station_code_override_key_map()->at("zed hill"), "BBB");

    // The same entries in swapped order must give the other answer. This is the half that proves
    // file order counts: in sorted order "Beta Site" comes before "beta-site", so a sorted map
    // would give "Second" both times.
    clear_derived_caches();
    put(name_variant_overrides_path(), "{\"StationName\": {\"beta-site\": \"Second\", \"Beta Site\": \"First\", " +
                                           defaults + "}, \"Discoverer\": {}}");
    EXPECT_EQ(override_target_for_value("StationName", "BETA  SITE"), "First");
}

TEST_F(CurationOverrides, UndoLog) {
    NameVariantOverrides o = *load_name_variant_overrides();
    o["StationName"]["Alpha"] = "A2";
    o["StationName"]["Beta"] = "B-new";
    save_name_variant_overrides(o);
    // An undo entry is one group of changes, each with field, alias, previous target and new
    // target. No previous target means the alias did not exist before. Appending only records; the
    // list itself was saved separately above.
    append_variant_undo({{"StationName", "Alpha", std::nullopt, "A2"}, {"StationName", "Beta", "B-old", "B-new"}});
    append_variant_undo({});  // ignored
    json log = safe_read_json(name_variant_undo_log_path(), nullptr);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0]["timestamp"].get<std::string>().starts_with("Generated at "));
    EXPECT_TRUE(log[0]["changes"][0]["previous"].is_null());
    EXPECT_EQ(log[0]["changes"][1]["new"], "B-new");

    // Undo reverts the whole group: Alpha had no previous target and is removed, while Beta takes
    // "B-old" from the log, a value the list itself never held.
    ASSERT_TRUE(undo_latest_variant_mapping());
    auto names = load_name_variant_overrides();
    EXPECT_EQ(names->at("StationName").count("Alpha"), 0u);
    EXPECT_EQ(names->at("StationName").at("Beta"), "B-old");
    EXPECT_EQ(safe_read_json(name_variant_undo_log_path(), nullptr), json::array());
    // The successful undo took its entry off the log, so nothing is left to revert.
    EXPECT_FALSE(undo_latest_variant_mapping());

    // several changes of one alias are undone from last to first
    append_variant_undo({{"Discoverer", "Q", std::nullopt, "Q1"}, {"Discoverer", "Q", "Q1", "Q2"}});
    o = *load_name_variant_overrides();
    o["Discoverer"]["Q"] = "Q2";
    save_name_variant_overrides(o);
    // Going backwards, Q2 becomes Q1 and then Q is removed. In forward order Q would be removed
    // first and then put back as "Q1".
    ASSERT_TRUE(undo_latest_variant_mapping());
    EXPECT_EQ(load_name_variant_overrides()->at("Discoverer").count("Q"), 0u);
}

TEST_F(CurationOverrides, UndoLogBadContent) {
    ensure_user_lists();
    const std::string before = slurp(name_variant_overrides_path());
    // An object, an empty array, a number and text that is not JSON all mean that there is nothing
    // to undo.
    for (const std::string bad : {"{\"a\": 1}", "[]", "7", "not json"}) {
        put(name_variant_undo_log_path(), bad);
        EXPECT_FALSE(undo_latest_variant_mapping()) << bad;
    }
    // an entry whose changes are not an array: false, nothing written
    const std::string odd = "[{\"timestamp\": \"t\", \"changes\": {\"field\": \"StationName\"}}]";
    put(name_variant_undo_log_path(), odd);
    EXPECT_FALSE(undo_latest_variant_mapping());
    // The entry that cannot be applied stays in the log byte for byte, and the override list is
    // untouched too.
    EXPECT_EQ(slurp(name_variant_undo_log_path()), odd);
    EXPECT_EQ(slurp(name_variant_overrides_path()), before);
    // an entry that is no object has no changes: it is taken off; junk changes are skipped
    put(name_variant_undo_log_path(),
        "[{\"changes\": [1, \"x\", {\"field\": \"StationName\"}, {\"alias\": \"A\"}, "
        "{\"field\": \"StationName\", \"alias\": \"Mt Lemmon\", \"previous\": \"Other\"}]}, 5]");
    // The log is worked from its end, so this call meets the 5: it has no changes, but taking it
    // off still counts as success. The next call reaches the entry before it, skips the four
    // unusable changes and applies the fifth.
    EXPECT_TRUE(undo_latest_variant_mapping());
    EXPECT_EQ(safe_read_json(name_variant_undo_log_path(), nullptr).size(), 1u);
    EXPECT_TRUE(undo_latest_variant_mapping());
    EXPECT_EQ(load_name_variant_overrides()->at("StationName").at("Mt Lemmon"), "Other");
}

TEST_F(CurationOverrides, LogLimits) {
    // prepare 200 undo entries directly, then append one more
    json undo = json::array();
    // The log keeps the newest 200 entries. It starts with t0 to t199, so one more append pushes
    // out t0 and leaves t1 in front.
    for (int i = 0; i < 200; ++i)
        undo.push_back({{"timestamp", "t" + std::to_string(i)},
                        {"changes", json::array({{{"field", "StationName"}, {"alias", "a"}, {"new", "b"}}})}});
    write_json(name_variant_undo_log_path(), undo);
    append_variant_undo({{"StationName", "x", std::nullopt, "y"}});
    json log = safe_read_json(name_variant_undo_log_path(), nullptr);
    ASSERT_EQ(log.size(), 200u);
    EXPECT_EQ(log[0]["timestamp"], "t1");
    EXPECT_EQ(log[199]["changes"][0]["alias"], "x");

    json changes = json::array();
    // The limit here is 2000 entries, and the stray 5 must be dropped before counting. The 2000
    // objects plus the new one make 2001, so just a0 goes. Had the 5 counted, a1 would have gone
    // as well.
    for (int i = 0; i < 2000; ++i) changes.push_back({{"alias", "a" + std::to_string(i)}});
    changes.push_back(5);  // not an object: dropped
    write_json(override_change_log_path(), changes);
    append_override_change("StationCode", "Zed", "-", "Z01", "Stationscode-Review");
    auto entries = load_override_change_log();
    ASSERT_EQ(entries.size(), 2000u);
    EXPECT_EQ(entries.front().alias, "a1");
    EXPECT_EQ(entries.back().alias, "Zed");
    EXPECT_EQ(entries.back().kind, "StationCode");
    EXPECT_EQ(entries.back().before, "-");
    EXPECT_EQ(entries.back().after, "Z01");
    EXPECT_EQ(entries.back().source, "Stationscode-Review");
    EXPECT_EQ(entries.back().time.size(), 19u);  // YYYY-MM-DD HH:MM:SS
}

TEST_F(CurationOverrides, BackupsAndRestore) {
    ensure_user_lists();
    append_override_change("Variant:StationName", "A", "-", "B", "Override-Editor");
    // old file times survive the copy
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
    // An age of 30 days makes a copied file time easy to tell from the time of the backup itself.
    fs::last_write_time(station_code_overrides_path(), old_time);

    fs::path first, second;
    // The folder name has a resolution of one second, so two calls can fall on either side of a
    // tick. Up to five attempts are made to get both into the same second.
    for (int attempt = 0; attempt < 5; ++attempt) {
        first = create_override_backup();
        second = create_override_backup();
        if (first == second) break;
    }
    EXPECT_EQ(first, second);  // two backups in one second share a folder
    EXPECT_EQ(first.parent_path(), override_backup_dir());
    EXPECT_EQ(first.filename().string().size(), 15u);  // YYYYMMDD_HHMMSS
    EXPECT_TRUE(fs::exists(first / "name_variant_overrides.json"));
    EXPECT_TRUE(fs::exists(first / "override_change_log.json"));
    // Files that do not exist are left out of the backup; nothing has written an undo log in this
    // test.
    EXPECT_FALSE(fs::exists(first / "name_variant_undo_log.json"));
    // duration_cast cuts off fractions, so a difference of less than one second passes.
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(
                  fs::last_write_time(first / "station_code_overrides.json") - old_time)
                  .count(),
              0);

    // listing: folders only, newest first. A retry above that straddled a second left
    // folders of its own; only `first` is meant to be there.
    for (const auto& e : fs::directory_iterator(override_backup_dir()))
        if (e.path() != first) fs::remove_all(e.path());
    fs::create_directories(override_backup_dir() / "20000101_000000");
    fs::create_directories(override_backup_dir() / "29991231_235959");
    // Its name would sort first as the newest, so it shows that plain files are left out of the
    // list.
    put(override_backup_dir() / "39991231_235959", "a file");
    auto list = list_override_backups();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].filename(), "29991231_235959");
    EXPECT_EQ(list[1], first);
    EXPECT_EQ(list[2].filename(), "20000101_000000");

    // restore: the backup lacks the change log, so the live one stays
    fs::remove(first / "override_change_log.json");
    append_override_change("StationCode", "Later", "-", "L01", "Stationscode-Review");
    StationCodeOverrides codes = *load_station_code_overrides();
    codes["Later Site"] = "L01";
    save_station_code_overrides(codes);
    // Fills the remembered key map, so the same lookup after the restore fails if the caches were
    // not dropped.
    EXPECT_EQ(station_code_override_for_text("Later Site"), "L01");
    restore_override_backup(first);
    EXPECT_EQ(station_code_override_for_text("Later Site"), "");  // caches dropped, old file back
    EXPECT_EQ(load_override_change_log().size(), 2u);

    // a folder that is gone: a clear error naming it
    fs::path gone = override_backup_dir() / "20000101_000000";
    fs::remove_all(gone);
    try {
        restore_override_backup(gone);
        FAIL() << "no error";
    } catch (const BackupNotFoundError& e) {
        EXPECT_NE(std::string(e.what()).find(gone.string()), std::string::npos) << e.what();
    }
}

TEST_F(CurationOverrides, FailedSaveKeepsTheOldFile) {
    NameVariantOverrides o = *load_name_variant_overrides();
    o["StationName"]["Keep"] = "Me";
    save_name_variant_overrides(o);
    const std::string before = slurp(name_variant_overrides_path());
    // Makes sure the lookup data is remembered before the failing save, so the checks at the end
    // show that the failure did not replace it with the new list.
    EXPECT_EQ(override_target_for_value("StationName", "keep"), "Me");

    // A file size limit makes the write fail the way a full disk does.
    NameVariantOverrides big = o;
    // 200 targets of 50 characters are 10000 bytes even without the aliases, far over the
    // 1024-byte limit set below.
    for (int i = 0; i < 200; ++i) big["StationName"]["Alias " + std::to_string(i)] = std::string(50, 'x');
    struct sigaction ignore {}, previous {};
    // By default SIGXFSZ ends the process. When it is ignored, the write beyond the limit returns
    // an error instead, which the save function can report.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit old_limit{};
    getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit small = old_limit;
    // Only the soft limit is lowered. An unprivileged process may raise it again up to the hard
    // limit, but could not raise a lowered hard limit.
    small.rlim_cur = 1024;
    setrlimit(RLIMIT_FSIZE, &small);
    bool threw = false;
    try {
        save_name_variant_overrides(big);
    } catch (const std::exception& e) {
        threw = true;
        EXPECT_NE(std::string(e.what()).find("name_variant_overrides.json"), std::string::npos) << e.what();
    }
    // The limit holds for the whole process, so it is lifted before the checks and before later
    // tests write their files.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_TRUE(threw);
    EXPECT_EQ(slurp(name_variant_overrides_path()), before);
    EXPECT_EQ(override_target_for_value("StationName", "keep"), "Me");
    EXPECT_EQ(override_target_for_value("StationName", "Alias 1"), "");
    // no temporary files left beside it
    for (const auto& e : fs::directory_iterator(paths().cache_dir))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

// 200,000 aliases load in linear time (ordered_json's parser searched each object for
// every new key: about 80 s).
TEST_F(CurationOverrides, LargeOverrideFileLoadsInFileOrder) {
    // The text is put together by hand to fix the order of the entries. Each generated entry ends
    // in a comma, and the default alias appended after the loop closes the object without a
    // trailing one.
    std::string text = "{\"Discoverer\": {}, \"StationName\": {";
    for (int i = 0; i < 200000; ++i) text += "\"Alias " + std::to_string(i) + "\": \"Target " + std::to_string(i) + "\", ";
    text += "\"Mt. Lemmon\": \"Mount Lemmon\"}}";
    put(name_variant_overrides_path(), text);
    clear_derived_caches();
    auto names = load_name_variant_overrides();
    EXPECT_GT(names->at("StationName").size(), 200000u);
    EXPECT_EQ(names->at("StationName").at("Alias 199999"), "Target 199999");
    // The lower-case spelling is not an alias in the file, so this goes through the key map and
    // shows that it was built for the large list too.
    EXPECT_EQ(override_target_for_value("StationName", "alias 4711"), "Target 4711");
    // A large file is not mistaken for a damaged one.
    EXPECT_TRUE(broken_copies(name_variant_overrides_path()).empty());
}
