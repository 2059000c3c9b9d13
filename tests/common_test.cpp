/*
 * Exercises the core helpers against real files and literal strings: locating the program
 * directory, JSON output and reading, atomic writes, Unicode text, hashing and derived settings.
 * The file tests build small trees in scratch directories and provoke genuine failures through
 * directory permissions and a file-size limit. Some tests change process-wide state, namely the
 * current directory, the executable lookup, a resource limit and a signal disposition, and must
 * put it back because later tests can share the process.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "corvane_core/common.h"
#include "corvane_core/digest.h"
#include "corvane_core/json_io.h"
#include "corvane_core/paths.h"
#include "corvane_core/settings.h"
#include "corvane_core/text.h"
#include "support/test_kit.h"

namespace fs = std::filesystem;
using namespace corvane;

namespace {

// An empty path is how a lookup reports that the executable's location is unknown; installed as
// the hook further down.
fs::path unknown_executable() { return {}; }

}  // namespace

// Without the executable's own path the program finds itself only as an installation
// under a compiled-in prefix, never in the current directory (whose corvane-desktop and
// deployment.json could be anyone's).
TEST(ProgramDir, WithoutTheExecutablePathOnlyAnInstallationCounts) {
    const testsupport::ScratchDir dir("program-dir");
    const fs::path installed = dir / "installed", half = dir / "half", empty = dir / "empty";
    for (const fs::path& p : {installed, half}) {
        fs::create_directories(p / "bin");
        std::ofstream(p / "bin" / "corvane") << "program";
    }
    // This resource directory is the sole difference between the two trees: "half" has bin/corvane
    // but no assets, and must therefore not count as an installation.
    fs::create_directories(installed / INSTALLED_RESOURCE_SUBDIR / "assets");
    fs::create_directories(empty);
    struct Case {
        fs::path exe;
        std::vector<fs::path> prefixes;
        fs::path dir;  // empty: refused
    };
    // The third row shows that the prefixes are searched past a miss: "empty" has no program, so
    // the result comes from "installed". The first row needs no file on disk, since an absolute
    // executable path decides by itself.
    for (const Case& c : std::initializer_list<Case>{
             {"/opt/corvane/bin/corvane", {}, "/opt/corvane/bin"},
             {"", {installed}, installed / "bin"},
             {"", {empty, installed}, installed / "bin"},
             {"", {empty, half}, ""},
             {"", {}, ""},
             {"corvane", {}, ""},  // a relative name says nothing about where it is
         }) {
        SCOPED_TRACE(c.exe.string() + " " + std::to_string(c.prefixes.size()));
        if (!c.dir.empty()) {
            EXPECT_EQ(program_dir_for(c.exe, c.prefixes), c.dir);
            continue;
        }
        try {
            program_dir_for(c.exe, c.prefixes);
            ADD_FAILURE() << "not refused";
        } catch (const Error& e) {
            // The refusal has to name the path that could not be resolved, so that a user can tell
            // why the lookup failed.
            EXPECT_NE(std::string(e.what()).find("/proc/self/exe"), std::string::npos) << e.what();
        }
    }

    // The program's own lookup through the test hook, started in a directory that looks
    // like a build: the current directory is not taken.
    fs::create_directories(dir / "cwd");
    std::ofstream(dir / "cwd" / DESKTOP_PROGRAM_NAME) << "not ours";
    std::ofstream(dir / "cwd" / "deployment.json") << "{}";
    const fs::path cwd_before = fs::current_path();
    fs::current_path(dir / "cwd");
    // The hook is global to the process, so it stays in force for both lookups until the nullptr
    // below restores the normal one.
    set_executable_lookup(&unknown_executable);
    for (auto lookup : {&program_dir, &desktop_program_path}) {
        try {
            const fs::path found = lookup();
            // The two lookups return different things, a directory and a program file, so both the
            // result and its parent are compared with the current directory; "." would be the same
            // place in relative form.
            EXPECT_NE(found.parent_path(), dir / "cwd");
            EXPECT_NE(found, dir / "cwd");
            EXPECT_NE(found, fs::path("."));
        } catch (const Error&) {
            // refused: not installed under the compiled-in prefixes on this machine
        }
    }
    set_executable_lookup(nullptr);
    fs::current_path(cwd_before);
    // With the hook cleared, the lookup must again follow the running test binary, which shows
    // that the empty result was not cached.
    EXPECT_EQ(program_dir(), fs::read_symlink("/proc/self/exe").parent_path());
}

TEST(JsonForm, PrettyIsSortedIndentedAndKeepsNonAscii) {
    json v = {{"b", 1}, {"a", {{"z", "Bär"}, {"y", json::array({1, 2})}}}, {"c", json::array()}, {"d", json::object()}};
    EXPECT_EQ(dump_pretty(v),
              "{\n  \"a\": {\n    \"y\": [\n      1,\n      2\n    ],\n    \"z\": \"Bär\"\n  },\n"
              "  \"b\": 1,\n  \"c\": [],\n  \"d\": {}\n}");
    EXPECT_EQ(dump_compact(v), "{\"a\":{\"y\":[1,2],\"z\":\"Bär\"},\"b\":1,\"c\":[],\"d\":{}}");
    EXPECT_EQ(dump_spaced(json{{"x", "1"}, {"w", "2"}}), "{\"w\": \"2\", \"x\": \"1\"}");
}

TEST(JsonFiles, UnreadableOrMalformedFilesGiveTheFallback) {
    const testsupport::ScratchDir dir("common-read");
    json fallback = json::object();
    EXPECT_EQ(safe_read_json(dir / "absent.json", fallback), fallback);
    std::ofstream(dir / "broken.json") << "{\"a\": ";
    EXPECT_EQ(safe_read_json(dir / "broken.json", fallback), fallback);
    // Byte 0xE4 opens a multi-byte UTF-8 sequence, but the "r" after it is no continuation byte,
    // so the text is invalid although its JSON quoting is fine.
    std::ofstream(dir / "latin1.json", std::ios::binary) << "\"B\xe4r\"";
    EXPECT_EQ(safe_read_json(dir / "latin1.json", fallback), fallback);
    write_json(dir / "sub" / "ok.json", json{{"k", "v"}});
    EXPECT_EQ(read_file(dir / "sub" / "ok.json"), "{\n  \"k\": \"v\"\n}");
    // The extra parentheses keep the macro from splitting the braced initializer at its comma.
    EXPECT_EQ(safe_read_json(dir / "sub" / "ok.json", fallback), (json{{"k", "v"}}));
}

TEST(JsonFiles, FailedWriteKeepsTheOldFile) {
    if (::geteuid() == 0) GTEST_SKIP() << "root ignores directory permissions";
    const testsupport::ScratchDir dir("common-atomic");
    write_json(dir / "f.json", json{{"old", true}});
    ::chmod(dir.path().c_str(), 0555);
    // The file itself stays writable and only its directory is locked, so overwriting in place
    // would succeed here; the throw shows that writing needs a new directory entry.
    EXPECT_THROW(write_json(dir / "f.json", json{{"new", true}}), Error);
    ::chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(safe_read_json(dir / "f.json", json()), (json{{"old", true}}));
}

TEST(JsonFiles, FullDiskDuringWriteKeepsTheOldFileAndNamesIt) {
    // A file-size limit makes write() fail like a full disk would.
    const testsupport::ScratchDir dir("common-full");
    write_json(dir / "f.json", json{{"old", true}});
    struct rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // The default action of SIGXFSZ ends the process; ignoring it lets write() return an error
    // instead.
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Lowering just the soft limit allows an unprivileged process to raise it again afterwards.
    // The 4096 bytes written below exceed 64, so the write cannot complete.
    small.rlim_cur = 64;
    ::setrlimit(RLIMIT_FSIZE, &small);
    std::string message;
    try {
        write_file_atomic(dir / "f.json", std::string(4096, 'x'));
    } catch (const Error& e) {
        message = e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, old_handler);
    // Checked after the limit is restored, so the test's own output is not cut short. If nothing
    // was thrown, the message is still empty and this fails.
    EXPECT_NE(message.find((dir / "f.json").string()), std::string::npos) << message;
    EXPECT_EQ(safe_read_json(dir / "f.json", json()), (json{{"old", true}}));
    // One remaining entry means that the failed write left no temporary file beside the old one.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(Text, NormalizeSpacesAndTrimUseUnicodeWhiteSpace) {
    // The no-break space and the em space form one run and collapse to a single plain space, just
    // like the mixed blanks and tab before them.
    EXPECT_EQ(normalize_spaces("  a \t b\u00a0\u2003c  "), "a b c");
    EXPECT_EQ(normalize_spaces(""), "");
    EXPECT_EQ(trim("\u3000 x y \u2029"), "x y");
}

TEST(Text, CaseFoldingIsFull) {
    // Full folding can change the length: one ß becomes two letters, so offsets into the original
    // do not carry over.
    EXPECT_EQ(casefold("Straße"), "strasse");
    EXPECT_EQ(casefold("MUSTER"), "muster");
    EXPECT_EQ(casefold("ÅNGSTRÖM"), casefold("ångström"));
    EXPECT_EQ(strip_accents("Šafařík"), "Safarik");
}

TEST(Text, InvalidUtf8IsReplacedNotDropped) {
    // The literal is split because "b" is a hex digit and would otherwise be read as part of the
    // \xff escape.
    EXPECT_FALSE(is_valid_utf8("a\xff" "b"));
    EXPECT_EQ(sanitize_utf8("a\xff" "b"), "a\uFFFD" "b");
    EXPECT_EQ(casefold("A\xff"), "a\uFFFD");
    EXPECT_EQ(count_code_points("Bär"), 3u);
    // B, ä and r take 1 + 2 + 1 bytes, so the code point at index 3, the "!", starts at byte 4.
    EXPECT_EQ(byte_offset_of_code_point("Bär!", 3), 4u);
}

TEST(Digest, Sha256) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Settings, DomainAndNamesDeriveFromTheAddresses) {
    DeploymentSettings s;
    s.catalogue_url = "http://127.0.0.1:8765/";
    s.station_list_url = "https://Stations.Example:444";
    s = finalize_settings(s);
    // The trailing slash is dropped from the URL, and the domain keeps its port, whereas the
    // station list name below loses port 444 and is lower-cased.
    EXPECT_EQ(s.catalogue_url, "http://127.0.0.1:8765");
    EXPECT_EQ(s.catalogue_domain, "127.0.0.1:8765");
    EXPECT_EQ(s.station_list_name, "stations.example");
}
