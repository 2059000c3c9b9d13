// The corvane program as a user runs it: options, exit statuses and the command-line run
// against catalogue sites on loopback.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "corvane_core/app_info.h"
#include "corvane_core/common.h"
#include "corvane_core/json_io.h"
#include "corvane_core/paths.h"
#include "corvane_core/settings.h"
#include "support/catalogue_generator.h"
#include "support/corvane_process.h"
#include "support/sample_site.h"
#include "support/test_kit.h"

namespace fs = std::filesystem;
using corvane::testsupport::GeneratorOptions;
using corvane::testsupport::lines_of;
using corvane::testsupport::RunResult;
using corvane::testsupport::SampleSite;

namespace {

// Most tests start the real program as a child process and look at its exit status and its two
// output streams. The others call the core library within the test process, where the deployment
// settings and environment variables outlive a test, so those tests put them back.
class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(scratch_ / "data");
    }

    std::map<std::string, std::string> env_for(const std::string& base_url) const {
        return {{"CORVANE_CATALOGUE_URL", base_url},
                {"CORVANE_CATALOGUE_DOMAIN", base_url.substr(base_url.find("//") + 2)},
                {"CORVANE_STATION_LIST_URL", base_url},
                {"CORVANE_DATA_DIR", (scratch_ / "data").string()}};
    }

    // The method shares its name with the namespace. That works because a name in front of :: is
    // looked up among namespaces and types only, so corvane::read_file in a test still means the
    // library.
    RunResult corvane(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
        return corvane::testsupport::run_corvane(args, env, scratch_);
    }

    corvane::testsupport::ScratchDir scratch_{"cli"};
};

}  // namespace

// --version is placed between other options to show that its position does not matter and that no
// search is started for the name given with it.
TEST_F(CliTest, VersionWinsOverEverythingElse) {
    auto r = corvane({"--no-gui", "--version", "--name", "X"}, {{"CORVANE_DATA_DIR", (scratch_ / "data").string()}});
    EXPECT_EQ(r.status, 0);
    // The header CMake generates from the project's version.
    EXPECT_EQ(r.out, std::string("Corvane Search ") + corvane::APP_VERSION + "\n");
    // A run that does real work creates the cache directory, so its absence shows that the program
    // ended before that.
    EXPECT_FALSE(fs::exists(scratch_ / "data" / "cache"));
}

TEST_F(CliTest, HelpShowsTheOptionTexts) {
    auto r = corvane({"--help"});
    EXPECT_EQ(r.status, 0);
    // Each text is searched on its own, so the order and line layout of the help may change as
    // long as the wording stays.
    for (const char* text : {"Corvane GUI und CLI-Suche.", "Suchbegriff; Standard: Vardek",
                             "Nur Cache/Suche/Berichte ausfuehren, kein Fenster starten.",
                             "MPC-Cache vollstaendig neu laden.", "Beim Start keine Online-Update-Pruefung ausfuehren.",
                             "Versionsnummer ausgeben und sofort beenden.", "Kompatibel: erstellt alle Videos ohne GUI.",
                             "Erstellt alle Full-HD-Produktionsvideos ohne GUI.",
                             "Erstellt das 30-Sekunden-Testvideo bis Kleinplanet 100000 ohne GUI."})
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
}

// An unknown option and an option without its value both give status 2, which callers can tell
// from the 1 of a run that failed while working.
TEST_F(CliTest, UsageErrorsExitTwo) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--no-such-option"}, std::vector<std::string>{"--no-gui", "--name"}}) {
        auto r = corvane(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_FALSE(r.err.empty());
    }
}

TEST_F(CliTest, StartPageDownWithoutCacheFailsWithTheErrorOnStderr) {
    // Nothing listens on this port once the site is stopped.
    SampleSite site(scratch_ / "empty");
    // Starting the site is only a way to obtain an address. After stop() a connection to it is
    // refused.
    site.start();
    std::string url = site.base_url();
    site.stop();
    auto r = corvane({"--no-gui", "--name", "X"}, env_for(url));
    EXPECT_EQ(r.status, 1);
    // A failed run leaves standard output empty, so a script reading it never takes half a summary
    // for a result.
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_NE(r.err.find("NumberedMPs.html"), std::string::npos) << r.err;
}

// The first run fills the cache, the second has to live from it, and a third is traced to see
// which libraries are loaded.
TEST_F(CliTest, SearchRunPrintsTheSummaryAndASecondRunDownloadsNothing) {
    GeneratorOptions gen;
    gen.objects = 3000;
    gen.lines_per_page = 1000;
    auto generated = corvane::testsupport::generate_catalogue_site(gen, scratch_ / "site");
    SampleSite site(scratch_ / "site");
    site.start();

    auto first = corvane({"--no-gui", "--name", "Reinmuth"}, env_for(site.base_url()));
    ASSERT_EQ(first.status, 0) << first.err;
    auto lines = lines_of(first.out);
    // Eight lines are the summary of a run without a change set. With one, a ninth line with the
    // counts follows.
    ASSERT_EQ(lines.size(), 8u) << first.out;
    const std::vector<std::string> prefixes{"Anzahl untersuchter Seiten: ", "Anzahl Treffer: ",
                                            "Anzahl verschiedener Asteroiden mit \"Reinmuth\" im Entdeckernamen: ",
                                            "Cache-Seiten: ", "Neu heruntergeladen: ", "CSV-Datei: ", "HTML-Datei: ",
                                            "Textdatei: "};
    for (size_t i = 0; i < prefixes.size(); ++i) EXPECT_EQ(lines[i].rfind(prefixes[i], 0), 0u) << lines[i];
    // the start page and three list pages
    EXPECT_EQ(lines[3], "Cache-Seiten: " + std::to_string(generated.list_pages.size() + 1));
    // With an empty cache each page is new, so the number of downloads equals the number of cached
    // pages: three list pages and the start page.
    EXPECT_EQ(lines[4], "Neu heruntergeladen: " + std::to_string(generated.list_pages.size() + 1));
    // The last three lines name report files. The path begins two characters behind the colon, and
    // the file has to exist by the time the program has ended.
    for (size_t i = 5; i < 8; ++i) EXPECT_TRUE(fs::exists(lines[i].substr(lines[i].find(": ") + 2))) << lines[i];
    EXPECT_TRUE(fs::exists(scratch_ / "data" / "cache" / "stations_cache.json"));
    // the raw text export is kept in step with the database by the command line too
    const fs::path raw_text = scratch_ / "data" / "raw_data_text.txt";
    ASSERT_TRUE(fs::exists(raw_text));
    // One line per object: 3000 objects give 3000 lines.
    EXPECT_EQ(lines_of(corvane::read_file(raw_text)).size(), 3000u);
    const auto raw_time = fs::last_write_time(raw_text);

    // Clears the counters, so that the request count below belongs to the second run alone.
    site.reset_counts();
    auto second = corvane({"--no-gui", "--name", "Reinmuth"}, env_for(site.base_url()));
    ASSERT_EQ(second.status, 0) << second.err;
    auto again = lines_of(second.out);
    ASSERT_EQ(again.size(), 8u);
    EXPECT_EQ(again[4], "Neu heruntergeladen: 0");
    EXPECT_EQ(again[1], lines[1]);
    EXPECT_EQ(site.request_count("/stations/"), 0) << "the station list is fetched once";
    EXPECT_EQ(fs::last_write_time(raw_text), raw_time) << "an unchanged database keeps its export";

    // The command-line run is the program without Qt: no window or video library is loaded
    // (the loader names every library it opens), and curl only once a request is made.
    auto env = env_for(site.base_url());
    // Makes the dynamic loader of glibc report on standard error each library it opens, so the
    // trace can be searched in traced.err.
    env["LD_DEBUG"] = "files";
    auto traced = corvane({"--no-gui", "--skip-update-check", "--name", "Reinmuth"}, env);
    ASSERT_EQ(traced.status, 0);
    EXPECT_EQ(lines_of(traced.out)[1], lines[1]);
    for (const char* library : {"libQt6", "libopencv", "libfontconfig"})
        EXPECT_EQ(traced.err.find(library), std::string::npos) << library;
    // The loader writes "dynamically loaded" for a library opened at run time and "needed" for one
    // linked to the program. The exact wording, double blank included, therefore shows that curl
    // was opened on demand.
    EXPECT_NE(traced.err.find("file=libcurl.so.4 [0];  dynamically loaded"), std::string::npos);
    site.stop();
}

// The window and the videos are the desktop program's: without it beside the command-line
// program, a run that needs it says so, and a search still works.
TEST_F(CliTest, MissingDesktopProgramIsNamedInTheError) {
    // A directory holding only the command-line program. Run from here, it finds no
    // corvane-desktop beside it.
    const fs::path alone = scratch_ / "alone";
    fs::create_directories(alone);
    std::error_code ec;
    // A hard link can fail, for example when the build and scratch directories lie on different
    // file systems. The program is then copied.
    fs::create_hard_link(corvane::testsupport::binary_dir() / "corvane", alone / "corvane", ec);
    if (ec) fs::copy_file(corvane::testsupport::binary_dir() / "corvane", alone / "corvane");
    const std::map<std::string, std::string> env{{"CORVANE_DATA_DIR", (scratch_ / "data").string()},
                                                 {"CORVANE_CATALOGUE_URL", "http://127.0.0.1:9/"}};
    // Two ways of needing the desktop program: without --no-gui a window is wanted, and --video
    // needs it even without a window.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--name", "X"}, std::vector<std::string>{"--no-gui", "--video", "keyframes"}}) {
        std::vector<std::string> argv{(alone / "corvane").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = corvane::testsupport::run_program(argv, env, scratch_);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Desktop-Programm " + (alone / "corvane-desktop").string()), std::string::npos) << r.err;
    }
    GeneratorOptions gen;
    gen.objects = 1000;
    gen.lines_per_page = 500;
    corvane::testsupport::generate_catalogue_site(gen, scratch_ / "site");
    SampleSite site(scratch_ / "site");
    site.start();
    // The same lone program completes a search with the full eight lines, so only the window and
    // the videos depend on its neighbour.
    auto search = corvane::testsupport::run_program({(alone / "corvane").string(), "--no-gui", "--name", "Reinmuth"},
                                                    env_for(site.base_url()), scratch_);
    EXPECT_EQ(search.status, 0) << search.err;
    EXPECT_EQ(lines_of(search.out).size(), 8u) << search.out;
    site.stop();
}

TEST_F(CliTest, StaticCopyOfListPagesServedByAnotherServer) {
    // A hand-made copy in the real site's style, served by Python's own web server
    // (Last-Modified, no ETag, no gzip).
    if (std::system("python3 -c 'import http.server' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
    fs::path root = scratch_ / "static";
    fs::create_directories(root / "iau" / "lists");
    // The three list pages are linked in different ways: relative, from the root with a fragment,
    // and through a parent directory with a query. The link to another host, the names page and
    // the mail address must not be followed. The four pages expected below are the start page and
    // these three.
    std::ofstream(root / "iau" / "lists" / "NumberedMPs.html")
        << "<html><head><title>Numbered Minor Planets</title></head><body>\n"
           "<p><a href=\"NumberedMPs000001.html\">(1) - (5000)</a>\n"
           "<a href=\"/iau/lists/NumberedMPs005001.html#top\">(5001) - (10000)</a>\n"
           "<a href=\"../lists/NumberedMPs010001.html?x=1\">(10001) - (15000)</a>\n"
           "<a href=\"https://elsewhere.example/iau/lists/NumberedMPs015001.html\">mirror</a>\n"
           "<a href=\"MPNames.html\">names</a> <a href=\"mailto:mpc@example.org\">mail</a></p></body></html>\n";
    // The empty text formatted with %4s leaves four blanks, which keeps the discoverer in the
    // column where a catalogue line has it.
    const char* line =
        "     (%d) Brennhagen           1998 AB12  1998 01 05   Kleinfeld           %4s  A. Muster\n";
    // Three pages with three lines each, all by "A. Muster", make the nine hits expected for the
    // search "Muster".
    for (int start : {1, 5001, 10001}) {
        char name[64];
        std::snprintf(name, sizeof name, "NumberedMPs%06d.html", start);
        std::ofstream page(root / "iau" / "lists" / name);
        page << "<html><body><pre>\n";
        for (int n = start; n < start + 3; ++n) {
            char buf[256];
            std::snprintf(buf, sizeof buf, line, n, "");
            page << buf;
        }
        page << "</pre></body></html>\n";
    }
    int port = 0;
    {
        // Borrows a port number from a short-lived site and gives it back, because the Python
        // server has to be told its port before it starts.
        SampleSite probe(scratch_ / "empty");
        probe.start();
        port = probe.port();
        probe.stop();
    }
    // exec replaces the shell by Python, so the process id from fork() is that of the server and
    // the later SIGTERM reaches it. The change of directory decides what the server offers.
    std::string server = "cd '" + root.string() + "' && exec python3 -m http.server --bind 127.0.0.1 " +
                         std::to_string(port) + " >/dev/null 2>&1";
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", server.c_str(), static_cast<char*>(nullptr));
        // Reached only if the shell could not be started. _exit() leaves without running the exit
        // handlers of the test program or writing its buffered output a second time.
        _exit(127);
    }
    std::string base = "http://127.0.0.1:" + std::to_string(port);
    RunResult r;
    // The server needs a moment before it accepts connections. Up to 50 runs with a pause of 100
    // ms after each failure allow it at least five seconds, and the first success ends the loop.
    for (int attempt = 0; attempt < 50; ++attempt) {
        r = corvane({"--no-gui", "--name", "Muster"}, env_for(base));
        if (r.status == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // server still starting
    }
    // The server is ended and collected before the first ASSERT, because a failed ASSERT leaves
    // the test at once and would let the server go on running.
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    ASSERT_EQ(r.status, 0) << r.err;
    auto lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "Anzahl untersuchter Seiten: 4");
    EXPECT_EQ(lines[1], "Anzahl Treffer: 9");
    EXPECT_EQ(lines[3], "Cache-Seiten: 4");
}

// A refresh that recorded errors says so on standard error only, after an unchanged summary.
TEST_F(CliTest, RefreshErrorsAreListedOnStderr) {
    GeneratorOptions gen;
    gen.objects = 3000;
    gen.lines_per_page = 1000;
    auto generated = corvane::testsupport::generate_catalogue_site(gen, scratch_ / "site");
    SampleSite site(scratch_ / "site");
    site.start();
    auto first = corvane({"--no-gui", "--name", "Reinmuth"}, env_for(site.base_url()));
    ASSERT_EQ(first.status, 0) << first.err;
    // The first run is the counter-check: a complete refresh must not print the notice.
    EXPECT_EQ(first.err.find("Aktualisierung unvollstaendig"), std::string::npos) << first.err;

    // The site goes on answering, but with pages that hold neither list links nor catalogue lines.
    // The errors expected below name the content, and the exit status stays 0 because the cached
    // pages still serve the search.
    site.set_maintenance(true);
    auto second = corvane({"--no-gui", "--name", "Reinmuth"}, env_for(site.base_url()));
    ASSERT_EQ(second.status, 0) << second.err;
    auto lines = lines_of(second.out);
    ASSERT_EQ(lines.size(), 8u) << second.out;
    EXPECT_EQ(lines[1], lines_of(first.out)[1]);  // the warm cache still finds every hit
    // A line with the number, then every page with its own error, the start page first.
    auto err = lines_of(second.err);
    // The three list pages and the start page each fail, so the output is one heading and four
    // entries, five lines in all.
    const size_t failed = generated.list_pages.size() + 1;
    ASSERT_EQ(err.size(), 1 + failed) << second.err;
    EXPECT_EQ(err[0], "Aktualisierung unvollstaendig: " + std::to_string(failed) +
                          " Seiten konnten nicht geprueft oder geladen werden:");
    EXPECT_EQ(err[1].rfind("  " + site.base_url() + "/iau/lists/NumberedMPs.html: Startseite ohne Verweise auf Listenseiten",
                           0),
              0u)
        << err[1];
    // Entry 0 is the heading and entry 1 the start page, so list page i stands at 2 + i, in the
    // order of the catalogue.
    for (size_t i = 0; i < generated.list_pages.size(); ++i)
        EXPECT_EQ(err[2 + i], "  " + site.base_url() + generated.list_pages[i] + ": Seite ohne Katalogzeilen") << i;
    site.stop();
}

TEST_F(CliTest, NoListPageAtAllFailsInsteadOfSearchingNothing) {
    GeneratorOptions gen;
    gen.objects = 2000;
    gen.lines_per_page = 1000;
    auto generated = corvane::testsupport::generate_catalogue_site(gen, scratch_ / "site");
    SampleSite site(scratch_ / "site");
    site.start();
    // The start page still works, but each list page answers 404. A hundred answers in a row leave
    // room for repeated requests, so that none of them meets a good page.
    for (const auto& p : generated.list_pages) site.set_status_sequence(p, std::vector<int>(100, 404));
    auto r = corvane({"--no-gui", "--name", "Reinmuth"}, env_for(site.base_url()));
    // An empty result would look like a search without hits, so a run without a single list page
    // has to fail, and the message carries the status the server gave.
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_NE(r.err.find("Keine MPC-Listenseite verfuegbar"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("404"), std::string::npos) << r.err;
    site.stop();
}

// A change set that cannot be stored fails the run and keeps the old database; the next
// run that can store it reports the changes.
TEST_F(CliTest, AChangeSetThatCannotBeStoredFailsTheRunAndTheNextRunHasTheChanges) {
    GeneratorOptions gen;
    gen.objects = 3000;
    gen.lines_per_page = 1000;
    corvane::testsupport::generate_catalogue_site(gen, scratch_ / "site");
    SampleSite site(scratch_ / "site");
    site.start();
    const auto env = env_for(site.base_url());
    ASSERT_EQ(corvane({"--no-gui", "--name", "Reinmuth"}, env).status, 0);
    gen.edition = 2;
    // The running site now serves the second edition, so the next run finds differences it has to
    // store.
    corvane::testsupport::generate_catalogue_site(gen, scratch_ / "site");
    const fs::path history = scratch_ / "data" / "change_history";
    // An ordinary file under the name of the history directory keeps the program from creating
    // that directory.
    corvane::write_file_atomic(history, "not a folder");

    auto failed = corvane({"--no-gui", "--name", "Reinmuth"}, env);
    EXPECT_EQ(failed.status, 1);
    // The failure comes before any summary is printed, so no result based on the old database is
    // passed off as a success.
    EXPECT_TRUE(failed.out.empty()) << failed.out;
    EXPECT_NE(failed.err.find("Fehler: Aenderungsliste kann nicht gespeichert werden, die bisherige Suchdatenbank "
                              "bleibt in Gebrauch: "),
              std::string::npos)
        << failed.err;
    EXPECT_NE(failed.err.find(history.string()), std::string::npos) << failed.err;

    fs::remove(history);
    auto next = corvane({"--no-gui", "--name", "Reinmuth"}, env);
    ASSERT_EQ(next.status, 0) << next.err;
    const auto lines = lines_of(next.out);
    // The usual eight lines plus the counts of the changes. They appear now because the old
    // database stayed in place after the failed run and is what the new one is compared with.
    ASSERT_EQ(lines.size(), 9u) << next.out;
    EXPECT_EQ(lines[8].rfind("Aenderungen: neu nummeriert ", 0), 0u) << lines[8];
    // The distance between the begin and the end of the iterator is the number of entries: one
    // set, and nothing left over from the failed run.
    EXPECT_EQ(std::distance(fs::directory_iterator(history), fs::directory_iterator()), 1);
    site.stop();
}

// A plain search while another process refreshes the cache (it holds the refresh lock, and
// here the build lock too, as in its database step) reads the database in place and says
// so on standard error; a run that asks for more than a search, or finds no database,
// fails as before.
TEST_F(CliTest, ASearchDuringAnotherRefreshReadsTheDatabaseInPlace) {
    GeneratorOptions gen;
    gen.objects = 3000;
    gen.lines_per_page = 1000;
    corvane::testsupport::generate_catalogue_site(gen, scratch_ / "site");
    SampleSite site(scratch_ / "site");
    site.start();
    const auto env = env_for(site.base_url());
    auto first = corvane({"--no-gui", "--name", "Reinmuth"}, env);
    ASSERT_EQ(first.status, 0) << first.err;
    const auto before = lines_of(first.out);

    const fs::path cache = scratch_ / "data" / "cache";
    std::vector<int> held;
    for (const char* name : {"refresh.lock", "search-build.lock"}) {
        // An flock belongs to the open file and lasts until its descriptors are closed, so they
        // are collected and kept for the whole test. O_CLOEXEC keeps them out of the programs
        // started below, which would otherwise inherit them and hold the lock as well.
        const int fd = ::open((cache / name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        held.push_back(fd);
    }
    // The other refresh has stored a new station list: the database is no longer current.
    const fs::path stations = cache / "stations_cache.json";
    // An added newline leaves the JSON the same but changes the bytes of the file. Without the
    // locks the program would now rebuild the database, so a search that leaves it alone does so
    // on account of the running refresh.
    corvane::write_file_atomic(stations, corvane::read_file(stations) + "\n");
    const fs::path database = cache / "mpc_search.sqlite3";
    // A database that is built anew and moved into place gets another inode number even if its
    // contents are the same, so this detects a replacement. The result is 0 if the file does not
    // exist.
    auto inode = [&] {
        struct stat st {};
        return ::stat(database.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    const auto database_inode = inode();
    const std::string running = "Eine andere Aktualisierung des Caches laeuft bereits: " + (cache / "refresh.lock").string();

    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool without_database;
        int status;
    };
    // The case without a database stands last because it deletes the file, and the cases before it
    // need it.
    const std::vector<Case> cases = {
        {"plain search", {"--no-gui", "--name", "Reinmuth"}, false, 0},
        {"forced refresh", {"--no-gui", "--refresh", "--name", "Reinmuth"}, false, 1},
        {"with an evaluation", {"--no-gui", "--name", "Reinmuth", "--evaluate", "quality"}, false, 1},
        {"no database", {"--no-gui", "--name", "Reinmuth"}, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.without_database) fs::remove(database);
        auto r = corvane(c.args, env);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 0) {
            // Compared as a whole, so that standard error holds this one notice and nothing else.
            EXPECT_EQ(r.err, running + "; die Suche verwendet die vorhandene Suchdatenbank.\n");
            const auto lines = lines_of(r.out);
            ASSERT_EQ(lines.size(), 8u) << r.out;
            // The pages examined, the hits and the number of different asteroids are the same as
            // before the other refresh began.
            for (size_t i : {0, 1, 2}) EXPECT_EQ(lines[i], before[i]);
            EXPECT_EQ(lines[4], "Neu heruntergeladen: 0");
            EXPECT_EQ(inode(), database_inode) << "the database is read as it is, not rebuilt";
        } else {
            EXPECT_TRUE(r.out.empty()) << r.out;
            EXPECT_NE(r.err.find("Fehler: " + running + "\n"), std::string::npos) << r.err;
        }
    }
    // Closing the descriptors releases both locks.
    for (int fd : held) ::close(fd);
    site.stop();
}

TEST_F(CliTest, UnwritableStandardOutputExitsOne) {
    GeneratorOptions gen;
    gen.objects = 1000;
    gen.lines_per_page = 1000;
    corvane::testsupport::generate_catalogue_site(gen, scratch_ / "site");
    SampleSite site(scratch_ / "site");
    site.start();
    const std::string program = (corvane::testsupport::binary_dir() / "corvane").string();
    // The path of the program is passed as the argument behind the script and becomes $0, so it
    // needs no quoting inside the script. exec makes the exit status that of the program. Writing
    // to /dev/full fails as on a full disk.
    auto r = corvane::testsupport::run_program(
        {"/bin/sh", "-c", "exec \"$0\" --no-gui --name Reinmuth >/dev/full", program}, env_for(site.base_url()),
        scratch_);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Standardausgabe"), std::string::npos) << r.err;
    site.stop();
}

// A deployment file that is no JSON object, or holds a non-text value for a known key, is
// an error naming the file (and the key), never a silent fall-back to the real catalogue.
TEST_F(CliTest, BrokenDeploymentFileIsAnError) {
    struct Case {
        std::string content, named;
    };
    // The first three contents are no JSON object, so the message has to name the file. The others
    // are objects with a number, a null or a list where a text belongs, and there the key is named
    // too. A null is not treated like an absent key.
    for (const auto& c : std::vector<Case>{{"{ \"catalogue_url\": ", "deployment.json"},
                                           {"[\"http://127.0.0.1:1\"]", "deployment.json"},
                                           {"\xff\xfe", "deployment.json"},
                                           {"{\"catalogue_url\": 8080}", "\"catalogue_url\""},
                                           {"{\"station_list_url\": null}", "\"station_list_url\""},
                                           {"{\"catalogue_domain\": [\"x\"]}", "\"catalogue_domain\""}}) {
        SCOPED_TRACE(c.content);
        // The temporary stream is closed at the end of the statement, so the content is on disk
        // before it is loaded. trunc removes what the previous case left.
        std::ofstream(scratch_ / "deployment.json", std::ios::trunc) << c.content;
        try {
            corvane::load_deployment_settings(scratch_);
            // Records the failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << "no error";
        } catch (const corvane::Error& e) {
            EXPECT_NE(std::string(e.what()).find((scratch_ / "deployment.json").string()), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
        }
    }
    // The key "x" is not a known one, and its number does no harm: the type of a value is checked
    // for known keys only.
    std::ofstream(scratch_ / "deployment.json", std::ios::trunc) << "{\"catalogue_url\": \"http://127.0.0.1:9\", \"x\": 1}";
    EXPECT_EQ(corvane::load_deployment_settings(scratch_).catalogue_url, "http://127.0.0.1:9");
}

// The video password: the deployment file holds a salted verifier (or the older plain
// fingerprint, with a note), the environment the password itself, which wins.
TEST_F(CliTest, VideoPasswordFromDeploymentFileOrEnvironment) {
    // Written out instead of computed, so that a change in how the plain fingerprint is made shows
    // up here. Values already stored in deployment files would no longer match.
    const std::string fingerprint = "35bf15cb989f90801dc7c4f86f4aaea991c06c8a677447be33a440638dc810e5";
    std::string upper = fingerprint;
    // toupper() is undefined for negative values other than EOF, and a plain char may be negative,
    // hence the step through unsigned char.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(corvane::video_password_fingerprint("Sternschnuppe"), fingerprint);
    // 1000 rounds keep the test quick. Without this argument the verifier is made with 600000, as
    // checked further down.
    const std::string verifier = corvane::make_video_password_verifier("Sternschnuppe", 1000);
    // The deployment settings belong to the whole test process, so the present ones are kept and
    // restored at the end.
    const corvane::DeploymentSettings saved = corvane::deployment();
    ::unsetenv("CORVANE_VIDEO_PASSWORD");
    struct Case {
        std::string file;         // deployment.json, empty: none
        const char* environment;  // CORVANE_VIDEO_PASSWORD, null: unset
        bool configured, note;
        // Pairs of a password to try and whether it must match. They include another case, a
        // trailing blank and the empty text, none of which may be accepted.
        std::vector<std::pair<std::string, bool>> answers;
    };
    const std::vector<Case> cases = {
        {"", nullptr, false, false, {{"Sternschnuppe", false}, {"", false}}},
        {"{\"video_password_fingerprint\": \"" + verifier + "\"}", nullptr, true, false,
         {{"Sternschnuppe", true}, {"sternschnuppe", false}, {"", false}, {"Sternschnuppe ", false}}},
        // The older form: upper-case digits and blanks around them are the same value.
        {"{\"video_password_fingerprint\": \" " + upper + " \"}", nullptr, true, true,
         {{"Sternschnuppe", true}, {"sternschnuppe", false}, {"", false}, {"Sternschnuppe ", false}}},
        {"{\"video_password_fingerprint\": \"" + verifier + "\"}", "Komet", true, false,
         {{"Komet", true}, {"Sternschnuppe", false}}},
        // saved by an editor that starts UTF-8 with a byte-order mark
        {"\xef\xbb\xbf{\"video_password_fingerprint\": \"" + verifier + "\"}", nullptr, true, false,
         {{"Sternschnuppe", true}, {"", false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Removes the file of the previous case, so that a case with empty content really runs
        // without a deployment file.
        fs::remove(scratch_ / "deployment.json");
        if (!c.file.empty()) std::ofstream(scratch_ / "deployment.json") << c.file;
        if (c.environment) ::setenv("CORVANE_VIDEO_PASSWORD", c.environment, 1);
        const corvane::DeploymentSettings loaded = corvane::load_deployment_settings(scratch_);
        corvane::set_deployment(loaded);
        ::unsetenv("CORVANE_VIDEO_PASSWORD");
        EXPECT_EQ(corvane::video_password_configured(), c.configured);
        // One note is expected for the older form of the value alone. It names the command that
        // makes the new one.
        EXPECT_EQ(loaded.notes.size(), c.note ? 1u : 0u);
        if (c.note) {
            EXPECT_NE(loaded.notes[0].find("corvane --make-video-fingerprint"), std::string::npos) << loaded.notes[0];
        }
        for (const auto& [answer, right] : c.answers) EXPECT_EQ(corvane::video_password_matches(answer), right) << answer;
    }
    // Salted: the same password never gives the same verifier; the format is fixed.
    const std::string again = corvane::make_video_password_verifier("Sternschnuppe", 1000);
    EXPECT_NE(again, verifier);
    EXPECT_EQ(verifier.rfind("pbkdf2-sha256$1000$", 0), 0u) << verifier;
    // Behind the prefix stand 32 hexadecimal digits of salt, a dollar sign and 64 digits of the
    // derived key.
    EXPECT_EQ(verifier.size(), std::string("pbkdf2-sha256$1000$").size() + 32 + 1 + 64);
    EXPECT_EQ(corvane::make_video_password_verifier("x").rfind("pbkdf2-sha256$600000$", 0), 0u);
    // Anything else is a clear error, not a locked or open tab.
    for (const std::string& bad : {"pbkdf2-sha256$10$00112233445566778899aabbccddeeff$" + fingerprint,
                                  "sha256$" + fingerprint, fingerprint.substr(1), verifier + "0"}) {
        // The values are refused for different reasons: a round count of only 10, an unknown
        // scheme name, 63 digits in place of 64, and a verifier with one digit too many.
        SCOPED_TRACE(bad);
        std::ofstream(scratch_ / "deployment.json", std::ios::trunc) << "{\"video_password_fingerprint\": \"" << bad
                                                                     << "\"}";
        EXPECT_THROW(corvane::load_deployment_settings(scratch_), corvane::Error);
    }
    fs::remove(scratch_ / "deployment.json");
    corvane::set_deployment(saved);
}

// The unlock marker: an HMAC keyed by a secret of the user, never a value of the
// deployment file; copying the deployment's value (or the older marker) opens nothing.
TEST_F(CliTest, VideoUnlockMarkerIsKeyedByTheUsersSecret) {
    const corvane::testsupport::SettingsGuard settings;
    corvane::set_data_dir(scratch_ / "user1");
    corvane::DeploymentSettings s;
    s.video_password_fingerprint = corvane::make_video_password_verifier("Sternschnuppe", 1000);
    corvane::set_deployment(s);
    const fs::path key = corvane::video_unlock_key_path();
    EXPECT_EQ(key, scratch_ / "user1" / "video_unlock.key");
    // Checking never makes the key.
    EXPECT_FALSE(corvane::video_unlock_marker_matches("anything"));
    EXPECT_FALSE(fs::exists(key));
    // The first request for a marker creates the key file. Later requests have to reuse it, or
    // markers already given out would stop matching.
    const std::string marker = corvane::video_unlock_marker();
    ASSERT_TRUE(fs::exists(key));
    // Only the owner may read and write the key. The mask limits the comparison to the permission
    // bits.
    EXPECT_EQ(fs::status(key).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(corvane::video_unlock_marker(), marker);  // the key is kept
    EXPECT_TRUE(corvane::video_unlock_marker_matches(marker));
    EXPECT_EQ(marker.find(s.video_password_fingerprint), std::string::npos);
    // What can be read from or computed for the deployment file must not match, nor may an empty
    // text or a marker that is one character short.
    for (const std::string& copied :
         {s.video_password_fingerprint, corvane::video_password_fingerprint("Sternschnuppe"), std::string(),
          marker.substr(0, marker.size() - 1)})
        EXPECT_FALSE(corvane::video_unlock_marker_matches(copied)) << copied;
    // A key others may read is not trusted.
    fs::permissions(key, fs::perms::group_read, fs::perm_options::add);
    // The marker and the key are the same as before, and only the permission of the group was
    // added. Once it is removed, the marker matches again, so the refusal did not replace the key.
    EXPECT_FALSE(corvane::video_unlock_marker_matches(marker));
    fs::permissions(key, fs::perms::group_read, fs::perm_options::remove);
    EXPECT_TRUE(corvane::video_unlock_marker_matches(marker));
    // Another user's data directory has its own key: the marker does not carry over.
    corvane::set_data_dir(scratch_ / "user2");
    // The deployment is unchanged and only the data directory differs, so this result comes from
    // the key alone. The next call creates a key for the second directory, which leads to another
    // marker.
    EXPECT_FALSE(corvane::video_unlock_marker_matches(marker));
    EXPECT_NE(corvane::video_unlock_marker(), marker);
    // A new password: the old marker no longer matches.
    corvane::set_data_dir(scratch_ / "user1");
    // The password text is the same as before, but the new salt gives another verifier. The marker
    // is thus tied to the stored verifier, and setting the password again is enough to end old
    // unlocks.
    s.video_password_fingerprint = corvane::make_video_password_verifier("Sternschnuppe", 1000);
    corvane::set_deployment(s);
    EXPECT_FALSE(corvane::video_unlock_marker_matches(marker));
}

// The verifier is made from a password on standard input, by the command-line program
// itself (no window library is loaded); an old-form value in the deployment file still
// works and the run says on standard error that it should go.
TEST_F(CliTest, MakeVideoFingerprintReadsTheStandardInput) {
    const std::string program = (corvane::testsupport::binary_dir() / "corvane").string();
    // The password arrives through a pipe with a line end, which must not become part of it, as
    // the match further down confirms. The loader trace goes to standard error and leaves standard
    // output to the verifier.
    auto r = corvane::testsupport::run_program(
        {"/bin/sh", "-c", "printf 'Sternschnuppe\\n' | \"$0\" --make-video-fingerprint", program},
        {{"LD_DEBUG", "files"}}, scratch_);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* library : {"libQt6", "libopencv", "corvane-desktop"})
        EXPECT_EQ(r.err.find(library), std::string::npos) << library;
    const std::string verifier = r.out.substr(0, r.out.find('\n'));
    // The output is the verifier and one line end, nothing more, so it can be taken over directly
    // into the deployment file.
    EXPECT_EQ(r.out, verifier + "\n");
    EXPECT_EQ(verifier.rfind("pbkdf2-sha256$600000$", 0), 0u) << verifier;
    EXPECT_EQ(r.out.find("Sternschnuppe"), std::string::npos);
    std::ofstream(scratch_ / "deployment.json") << "{\"video_password_fingerprint\": \"" << verifier << "\"}";
    corvane::DeploymentSettings loaded = corvane::load_deployment_settings(scratch_);
    // Keeps the settings of the test process, because the printed verifier is put in force for the
    // two checks and taken out again afterwards.
    const corvane::DeploymentSettings saved = corvane::deployment();
    corvane::set_deployment(loaded);
    EXPECT_TRUE(corvane::video_password_matches("Sternschnuppe"));
    EXPECT_FALSE(corvane::video_password_matches("Sternschnupp"));
    corvane::set_deployment(saved);

    // /dev/null ends at once, so no password is read. This has to be an error, because a verifier
    // for an empty password would otherwise be printed.
    r = corvane::testsupport::run_program({"/bin/sh", "-c", "\"$0\" --make-video-fingerprint < /dev/null", program},
                                          {}, scratch_);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("kein Video-Passwort"), std::string::npos) << r.err;
}

// The password given in the environment reaches no child process: the encoder started
// by a video run sees an environment without it.
TEST_F(CliTest, VideoPasswordIsNotPassedToChildProcesses) {
    GeneratorOptions gen;
    gen.objects = 500;
    corvane::testsupport::generate_catalogue_site(gen, scratch_ / "site");
    SampleSite site(scratch_ / "site");
    site.start();
    const fs::path bin = scratch_ / "bin";
    fs::create_directories(bin);
    {
        std::ofstream script(bin / "ffmpeg");
        // This script takes the place of the encoder. It writes the environment it was given into
        // a file beside itself and then fails, which also ends the video run.
        script << "#!/bin/sh\nenv > \"$(dirname \"$0\")/child-env\"\necho stand-in >&2\nexit 1\n";
    }
    // The file has to be executable, or the search along PATH would pass it over.
    fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
    auto env = env_for(site.base_url());
    env["CORVANE_VIDEO_PASSWORD"] = "Nicht-Weitergeben-99";
    // The own directory comes first, so this script is found before an installed ffmpeg. The rest
    // of the path stays because the script itself calls env and dirname.
    env["PATH"] = bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    auto r = corvane({"--no-gui", "--name", "Reinmuth", "--video", "station_numbering"}, env);
    EXPECT_EQ(r.status, 1) << r.err;
    std::ifstream in(bin / "child-env");
    // The file exists only if the script was started. Without this check, an encoder that never
    // ran would make the checks for an absent password pass.
    ASSERT_TRUE(in) << r.err;
    std::stringstream seen;
    seen << in.rdbuf();
    // A variable that has to be passed on shows that the environment was really recorded, so the
    // absence of the password below means something.
    EXPECT_NE(seen.str().find("CORVANE_DATA_DIR="), std::string::npos);
    EXPECT_EQ(seen.str().find("Nicht-Weitergeben-99"), std::string::npos);
    EXPECT_EQ(seen.str().find("CORVANE_VIDEO_PASSWORD"), std::string::npos);
    // The password must not appear in the messages of the run either, even though the run failed.
    EXPECT_EQ((r.out + r.err).find("Nicht-Weitergeben-99"), std::string::npos);
    site.stop();
}
