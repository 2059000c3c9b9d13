// The SAMP client against astropy's hub and a receiving client on loopback, and against
// hubs that cannot be used: one that never answers, a lock file others may read, none.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "corvane_core/json_io.h"
#include "corvane_gui/samp/samp_client.h"
#include "support/catalogue_generator.h"
#include "support/corvane_process.h"
#include "support/sample_site.h"
#include "support/test_kit.h"

namespace fs = std::filesystem;
namespace samp = corvane::samp;
using namespace std::chrono_literals;

namespace {

// The three clients built in this file carry this metadata, so a change here reaches every test.
samp::Metadata metadata() { return {"Corvane Search", "Discovery circumstances of minor planets", "", "test"}; }

// Writes a lock file whose hub URL points at the given port. The mode is set by chmod after
// writing, because the mode of a newly created file is cut down by the umask and the cases need
// exact bits.
void write_lock(const fs::path& file, int port, mode_t mode) {
    std::ofstream(file) << "# SAMP lock\nsamp.secret=0123456789abcdef\nsamp.hub.xmlrpc.url=http://127.0.0.1:"
                        << port << "/xmlrpc\nsamp.profile.version=1.3\n";
    ::chmod(file.c_str(), mode);
}

// A listening socket nobody accepts from: a connection succeeds, an answer never comes.
struct SilentHub {
    int fd = -1, port = 0;
    // The port is left at zero in the address, so bind picks a free one. The kernel completes
    // connections into the listen queue by itself, so a client connects although accept is never
    // called.
    SilentHub() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 8);
        // In and out: the size of the buffer going in, the size of the address coming back. The
        // call fills in the port that bind chose.
        socklen_t n = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~SilentHub() { ::close(fd); }
};

// Turns the outcome of one send into a value: the kind of the Problem thrown, or nullopt when the
// send went through. As nullopt equals no kind, a send that unexpectedly succeeds fails the
// caller's comparison. Other exceptions pass through and fail the test.
std::optional<samp::ProblemKind> send_problem(samp::Client& client, const fs::path& file) {
    try {
        client.send_table(file, "t1", "hits");
    } catch (const samp::Problem& p) {
        return p.kind;
    }
    return std::nullopt;
}

// Polls every 20 ms. The file is looked for before the clock is read, so one that is already there
// counts even with a limit of zero.
bool wait_for_file(const fs::path& file, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(file)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

}  // namespace

// Hubs the client must not use, each with the problem it reports; no table goes out.
TEST(SampHubs, UnusableHubsAreReportedAsSuch) {
    corvane::testsupport::ScratchDir scratch("samp-hubs");
    SilentHub silent;
    const fs::path table = scratch.path() / "t.vot";
    std::ofstream(table) << "<VOTABLE/>";
    struct Case {
        const char* what;
        mode_t mode;  // 0: no lock file
        // True puts the lock file outside the home folder and names it through the variable; false
        // puts it at .samp in the home folder.
        bool via_variable;
        samp::ProblemKind expected;
    };
    // Every lock file written names the port of the silent hub. The last two cases therefore show
    // that the file's mode is judged before the hub is contacted: otherwise they would end in a
    // timeout too.
    const Case cases[] = {
        {"no hub at all", 0, false, samp::ProblemKind::no_hub},
        {"a hub that never answers", 0600, false, samp::ProblemKind::timeout},
        {"the same named by SAMP_HUB", 0600, true, samp::ProblemKind::timeout},
        {"a lock file readable by others", 0644, false, samp::ProblemKind::lock_not_private},
        {"a lock file readable by the group", 0640, true, samp::ProblemKind::lock_not_private},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path home = scratch.path() / "home";
        // A fresh home for each case, so that a .samp from the case before cannot be found.
        fs::remove_all(home);
        fs::create_directories(home);
        // The space in the name makes the way through file_url and back to a path part of the
        // case.
        const fs::path lock = c.via_variable ? scratch.path() / "lock file" : home / ".samp";
        // This path may lie outside home, where remove_all above does not reach it.
        fs::remove(lock);
        if (c.mode) write_lock(lock, silent.port, c.mode);
        const std::string variable = c.via_variable ? "std-lockurl:" + samp::file_url(lock) : "";
        // The short limit keeps the cases that wait for the silent hub quick.
        samp::Client client(metadata(), {}, 300ms);
        client.set_hub_finder([&] { return samp::find_hub(variable, home); });
        EXPECT_EQ(send_problem(client, table), c.expected);
        EXPECT_FALSE(client.registered());
    }
}

// A search's hits written by the program go to a receiving client through astropy's hub;
// the client reads the table with astropy.io.votable and highlights a row back.
TEST(SampHubs, AstropyHubDeliversTheHitsAndTheHighlightComesBack) {
    corvane::testsupport::ScratchDir scratch("samp-astropy");
    corvane::testsupport::GeneratorOptions gen;
    gen.objects = 3000;
    corvane::testsupport::generate_catalogue_site(gen, scratch.path() / "site");
    corvane::testsupport::SampleSite site(scratch.path() / "site");
    site.start();
    const fs::path data = scratch.path() / "data";
    fs::create_directories(data);
    auto run = corvane::testsupport::run_corvane({"--no-gui", "--name", "Reinmuth", "--report-format", "votable"},
                                                 corvane::testsupport::sample_site_env(site.base_url(), data),
                                                 scratch.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const fs::path hits = data / "reinmuth_hits.vot";
    ASSERT_NE(run.out.find("VOTable-Datei: " + hits.string() + "\n"), std::string::npos) << run.out;
    // As many rows as the search reports hits.
    const size_t count_at = run.out.find("Anzahl Treffer: ");
    ASSERT_NE(count_at, std::string::npos) << run.out;
    // 16 is the length of the label with its colon and space; stoul stops at the first character
    // after the digits.
    const size_t expected_rows = std::stoul(run.out.substr(count_at + 16));
    // The peer is told to highlight row 7, so the table must be long enough to have it.
    ASSERT_GT(expected_rows, 10u);

    // The hub's lock file in a private directory, found as ~/.samp.
    const fs::path home = scratch.path() / "home";
    fs::create_directories(home);
    ::chmod(home.c_str(), 0700);
    const fs::path out = scratch.path() / "received.json";
    // The peer gets the lock file to use, the file to write its findings to and the row to
    // highlight.
    const int peer = corvane::testsupport::start_program(
        {"/usr/bin/python3", std::string(CORVANE_SOURCE_DIR) + "/tests/support/samp_peer.py", (home / ".samp").string(),
         out.string(), "7"},
        {{"HOME", home.string()}}, scratch.path());
    ASSERT_GT(peer, 0);
    // Ends the peer on every way out of the test, a failed ASSERT included. It is declared before
    // the clients and so destroyed after them, while the hub still runs. The peer gets up to 200
    // times 25 ms, 5 seconds, to end after the stop file appears.
    struct Stop {
        fs::path file;
        int pid;
        ~Stop() {
            std::ofstream(file.string() + ".stop") << "stop\n";
            for (int i = 0; i < 200 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(25ms);
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } stop{out, peer};
    ASSERT_TRUE(wait_for_file(home / ".samp", 60s)) << "the hub wrote no lock file";

    // The hub's own fault for a secret it does not know.
    {
        samp::Client stranger(metadata(), {});
        stranger.set_hub_finder([&] {
            // The real hub's location with only the secret changed, so the refusal comes from the
            // hub itself and not from a failed connection.
            samp::HubLocation hub = samp::find_hub("", home);
            hub.secret = "not-the-secret";
            return hub;
        });
        EXPECT_EQ(send_problem(stranger, hits), samp::ProblemKind::hub_error);
        EXPECT_FALSE(stranger.registered());
    }

    // Guards highlights between the client's callback and the polling below. Both are declared
    // before the client, so they outlive it.
    std::mutex mutex;
    std::vector<samp::Highlight> highlights;
    samp::Client client(metadata(), [&](const samp::Highlight& h) {
        std::lock_guard lock(mutex);
        highlights.push_back(h);
    });
    client.set_hub_finder([&] { return samp::find_hub("", home); });
    std::vector<std::string> recipients;
    // The peer subscribes right after its hub is up; give it the time it takes.
    for (int attempt = 0; attempt < 100 && recipients.empty(); ++attempt) {
        // An empty list means that nobody was subscribed yet, so trying again does not deliver the
        // table twice. The attempts span about 10 seconds.
        recipients = client.send_table(hits, "corvane-hits-1", "Reinmuth");
        if (recipients.empty()) std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(recipients.size(), 1u);
    ASSERT_TRUE(wait_for_file(out, 60s)) << "the peer received no table";
    const nlohmann::json got = nlohmann::json::parse(corvane::read_file(out));
    EXPECT_EQ(got["table_id"], "corvane-hits-1");
    EXPECT_EQ(got["name"], "Reinmuth");
    EXPECT_EQ(got["url"], samp::file_url(hits));
    EXPECT_EQ(got["rows"].get<size_t>(), expected_rows);
    EXPECT_TRUE(got["warnings"].empty()) << got["warnings"].dump();
    // Looking up a column that is absent gives an empty string, so it shows up as a failed
    // comparison.
    std::map<std::string, std::string> ucds;
    for (const auto& f : got["fields"]) ucds[f["name"].get<std::string>()] = f["ucd"].get<std::string>();
    EXPECT_EQ(ucds["MinorPlanetNumber"], "meta.id;meta.main");
    EXPECT_EQ(ucds["MinorPlanetName"], "meta.id");
    EXPECT_EQ(ucds["ProvDesignation"], "meta.id");
    EXPECT_EQ(ucds["DiscoveryDate"], "time.epoch;obs");
    EXPECT_EQ(ucds["StationCode"], "meta.code;instr.obsty");
    EXPECT_EQ(ucds["StationLongitude"], "pos.earth.lon");
    EXPECT_EQ(ucds["StationLatitude"], "pos.earth.lat");

    ASSERT_TRUE(wait_for_file(out.string() + ".highlighted", 60s));
    // The peer's file may appear before the highlight has reached this client, hence up to 5 more
    // seconds. The lock is held only for the look, so that the callback can get in during the
    // sleep.
    for (int i = 0; i < 500; ++i) {
        {
            std::lock_guard lock(mutex);
            if (!highlights.empty()) break;
        }
        std::this_thread::sleep_for(10ms);
    }
    std::lock_guard lock(mutex);
    ASSERT_EQ(highlights.size(), 1u);
    EXPECT_EQ(highlights[0].table_id, "corvane-hits-1");
    EXPECT_EQ(highlights[0].row, 7);
}
