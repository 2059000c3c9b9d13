// The sample catalogue site over loopback, seen by a plain HTTP client (cpp-httplib) and
// by raw sockets: headers of GET and HEAD, compression, validators, the injected faults,
// parallel keep-alive clients, and the corvane-sample-site program.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "corvane_core/json_io.h"
#include "support/catalogue_generator.h"
#include "support/sample_site.h"
#include "support/test_kit.h"

namespace fs = std::filesystem;
using namespace corvane;
using namespace corvane::testsupport;

// POSIX leaves this declaration to the program. It is handed to posix_spawn below, so the started
// program inherits the environment of the test.
extern char** environ;

namespace {

// Paths as they appear in a request, with a leading slash. The fixture's file() takes the slash
// off to find the same page on disk.
const std::string START = "/iau/lists/NumberedMPs.html";
const std::string PAGE = "/iau/lists/NumberedMPs000001.html";

std::string gunzip(const std::string& data) {
    z_stream zs{};
    // 15 is the largest window, and the added 16 makes zlib expect a gzip header and trailer in
    // place of its own format.
    EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
    std::string out;
    char buf[16384];
    // The input pointer of zlib is not const by default, but inflate only reads from it, so the
    // cast changes nothing in data.
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    int r = Z_OK;
    // Each round refills the same buffer and appends what was produced, the buffer size less the
    // space left. Cut-off input cannot loop for ever: once no progress is possible inflate returns
    // an error, the loop ends, and the check for Z_STREAM_END fails.
    while (r == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        r = inflate(&zs, Z_NO_FLUSH);
        out.append(buf, sizeof buf - zs.avail_out);
    }
    inflateEnd(&zs);
    EXPECT_EQ(r, Z_STREAM_END);
    return out;
}

// Sends one raw request and reads until the server closes (or 5 s pass).
std::string raw_exchange(int port, const std::string& request) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Port and address go into the structure in network byte order, hence htons and htonl.
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The limit holds for each recv call, so a server that keeps sending may take longer in total.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // MSG_NOSIGNAL turns a connection that is already closed into an error result. Without it
    // SIGPIPE would end the test program.
    EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // Close, error and timeout all end the loop and return what has come so far. A connection
        // dropped before the first byte therefore gives an empty string.
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

// "Connection: close" makes the server end the connection after its answer. Otherwise raw_exchange
// would sit out its timeout on an open connection. The path goes in untouched, so ".." and "%2e"
// reach the server as written.
std::string get_request(const std::string& path) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

class SampleSiteTest : public ::testing::Test {
protected:
    void SetUp() override {
        GeneratorOptions g;
        // Sixty objects at 25 lines do not fit on one page, so the tests have several list pages
        // to work with.
        g.objects = 60;
        g.lines_per_page = 25;
        // The tree has to exist before the site starts on it. The result keeps the names of the
        // list pages for the parallel test.
        generated_ = generate_catalogue_site(g, root_);
        site_ = std::make_unique<SampleSite>(root_);
        site_->start();
    }
    void TearDown() override {
        site_.reset();
    }
    // Each call gives a new client with its own connection, for the port the site has at that
    // moment. Tests that restart the site must call it again.
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", site_->port());
        c.set_decompress(false);  // see the bytes as sent
        c.set_read_timeout(10, 0);
        return c;
    }
    // The leading slash has to go, because std::filesystem drops the left side when an absolute
    // path is joined to it. The file is read afresh on each call, so after replace_file this
    // returns the new text.
    std::string file(const std::string& path) const { return read_file(root_ / path.substr(1)); }

    // Members are destroyed in reverse order, so the site is gone before the folder it serves,
    // even if TearDown did not run. Keep root_ ahead of site_.
    ScratchDir root_{"sample-site"};
    GeneratedSite generated_;
    std::unique_ptr<SampleSite> site_;
};

}  // namespace

TEST_F(SampleSiteTest, GetAndHeadCarryTheSameHeaders) {
    auto c = client();
    EXPECT_EQ(site_->base_url(), "http://127.0.0.1:" + std::to_string(site_->port()));
    for (const std::string& path : {START, PAGE, std::string("/stations/")}) {
        SCOPED_TRACE(path);
        auto get = c.Get(path.c_str());
        ASSERT_TRUE(get);
        EXPECT_EQ(get->status, 200);
        // A path that ends in a slash is answered with the index.html of that folder.
        const std::string expected = path == "/stations/" ? file("/stations/index.html") : file(path);
        EXPECT_EQ(get->body, expected);
        EXPECT_EQ(get->get_header_value("Content-Type"), "text/html; charset=utf-8");
        // Exactly 32 lower-case hex digits in quotes, with no "W/" in front, so it is a strong
        // validator.
        EXPECT_TRUE(std::regex_match(get->get_header_value("ETag"), std::regex("\"[0-9a-f]{32}\"")));
        EXPECT_TRUE(std::regex_match(get->get_header_value("Last-Modified"),
                                     std::regex("[A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} \\d{2}:\\d{2}:\\d{2} GMT")));
        EXPECT_FALSE(get->has_header("Content-Encoding"));
        auto head = c.Head(path.c_str());
        ASSERT_TRUE(head);
        EXPECT_EQ(head->status, 200);
        EXPECT_TRUE(head->body.empty());
        // A header missing from both answers would compare equal as two empty strings. That is why
        // the presence of the important ones is checked elsewhere, and Content-Length below
        // against the file size.
        for (const char* h : {"ETag", "Last-Modified", "Content-Type", "Content-Length", "Accept-Ranges", "Vary"})
            EXPECT_EQ(head->get_header_value(h), get->get_header_value(h)) << h;
        EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(expected.size()));
    }
    // The loop asked for the page once by each method. Without a method, request_count gives the
    // sum of both.
    EXPECT_EQ(site_->request_count(PAGE, "GET"), 1);
    EXPECT_EQ(site_->request_count(PAGE, "HEAD"), 1);
    EXPECT_EQ(site_->request_count(PAGE), 2);

    // Validators can be switched off one by one.
    site_->set_options({.send_etag = false, .send_last_modified = true, .gzip = true});
    // One validator is off while the other stays on, then the reverse, which shows that they do
    // not depend on each other.
    auto r = c.Head(PAGE.c_str());
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->has_header("ETag"));
    EXPECT_TRUE(r->has_header("Last-Modified"));
    site_->set_options({.send_etag = true, .send_last_modified = false, .gzip = true});
    r = c.Get(PAGE.c_str());
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->has_header("ETag"));
    EXPECT_FALSE(r->has_header("Last-Modified"));
}

TEST_F(SampleSiteTest, CodePagesUnknownPathsAndEscapes) {
    auto c = client();
    auto code = c.Get("/stations/024.html");
    ASSERT_TRUE(code);
    EXPECT_EQ(code->status, 200);
    // The body must equal what station_code_page returns for the same code and name.
    EXPECT_EQ(code->body, station_code_page("024", "Heidelberg-Konigstuhl"));
    EXPECT_TRUE(code->has_header("ETag"));
    for (const char* path : {"/nothing.html", "/stations/ZZZ.html", "/iau/lists/NumberedMPs999001.html"}) {
        auto r = c.Get(path);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 404) << path;
        // HEAD has to report a missing page just as GET does, or a client that probes with HEAD
        // would believe it exists.
        auto h = c.Head(path);
        ASSERT_TRUE(h) << path;
        EXPECT_EQ(h->status, 404) << path;
    }
    // Paths that climb out of the tree are not served.
    for (const std::string& path : {"/../" + root_.path().filename().string() + PAGE, std::string("/iau/../../etc/passwd"),
                                   std::string("/%2e%2e/%2e%2e/etc/passwd")}) {
        // Sent over a raw socket so that no client tidies the path first. The first path leads out
        // of the tree and back to a page that does exist, so its 404 comes from refusing the climb
        // and not from a missing file.
        const std::string answer = raw_exchange(site_->port(), get_request(path));
        EXPECT_EQ(answer.rfind("HTTP/1.1 404", 0), 0u) << path << ": " << answer.substr(0, 40);
    }
    // remove_file turns a page into a 404, replace_file brings it back.
    site_->remove_file(PAGE);
    auto gone = c.Get(PAGE.c_str());
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->status, 404);
    site_->replace_file(PAGE, "<html><body><pre>\n</pre></body></html>\n");
    auto back = c.Get(PAGE.c_str());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->status, 200);
}

TEST_F(SampleSiteTest, GzipWhenAcceptedAndEnabled) {
    auto c = client();
    const httplib::Headers gzip{{"Accept-Encoding", "gzip, deflate"}};
    auto r = c.Get(PAGE.c_str(), gzip);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->get_header_value("Content-Encoding"), "gzip");
    // Tells caches that the answer depends on this request header, so a gzip body is not handed to
    // a client that cannot read it.
    EXPECT_EQ(r->get_header_value("Vary"), "Accept-Encoding");
    EXPECT_LT(r->body.size(), file(PAGE).size());
    // Checks the content and not just the size: unpacked, the body must be the file byte for byte.
    EXPECT_EQ(gunzip(r->body), file(PAGE));
    auto h = c.Head(PAGE.c_str(), gzip);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->get_header_value("Content-Encoding"), "gzip");
    // HEAD must announce the length of the compressed body, the one GET would send, and not the
    // size of the file.
    EXPECT_EQ(h->get_header_value("Content-Length"), std::to_string(r->body.size()));
    EXPECT_EQ(h->get_header_value("ETag"), r->get_header_value("ETag"));

    // Refused gzip, or gzip switched off: the plain bytes.
    r = c.Get(PAGE.c_str(), {{"Accept-Encoding", "gzip;q=0, identity"}});
    // "q=0" means that the client does not accept this coding. Looking merely for the word "gzip"
    // in the header would give the wrong answer here.
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->has_header("Content-Encoding"));
    EXPECT_EQ(r->body, file(PAGE));
    site_->set_options({.send_etag = true, .send_last_modified = true, .gzip = false});
    r = c.Get(PAGE.c_str(), gzip);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->has_header("Content-Encoding"));
    EXPECT_EQ(r->body, file(PAGE));

    // A client that decompresses reads the page either way.
    site_->set_options({});
    // This client keeps the library's own setting for decompression, unlike those from client(),
    // which show the bytes as sent.
    httplib::Client d("127.0.0.1", site_->port());
    auto plain = d.Get(PAGE.c_str());
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->body, file(PAGE));
}

TEST_F(SampleSiteTest, ReplacedFileGetsNewValidators) {
    auto c = client();
    auto before = c.Head(PAGE.c_str());
    ASSERT_TRUE(before);
    const std::string changed = file(PAGE) + "<!-- changed -->\n";
    site_->replace_file(PAGE, changed);
    auto after = c.Get(PAGE.c_str());
    ASSERT_TRUE(after);
    EXPECT_EQ(after->body, changed);
    // replace_file changes the file on disk as well as the answer, so the other tests can compare
    // against file().
    EXPECT_EQ(file(PAGE), changed);
    EXPECT_NE(after->get_header_value("ETag"), before->get_header_value("ETag"));
    EXPECT_NE(after->get_header_value("Last-Modified"), before->get_header_value("Last-Modified"));
    // Replaced twice within a second: Last-Modified still moves on.
    site_->replace_file(PAGE, changed + "<!-- again -->\n");
    auto again = c.Head(PAGE.c_str());
    ASSERT_TRUE(again);
    // HTTP dates carry whole seconds. Two replacements within one second would share a date, and a
    // client that relies on it would miss the second change, so the date has to be moved forward.
    EXPECT_NE(again->get_header_value("Last-Modified"), after->get_header_value("Last-Modified"));
    // A conditional request with the current ETag is answered 304.
    auto cond = c.Get(PAGE.c_str(), {{"If-None-Match", again->get_header_value("ETag")}});
    ASSERT_TRUE(cond);
    // The ETag is taken from the latest HEAD. One from before the second replacement would no
    // longer match.
    EXPECT_EQ(cond->status, 304);
    EXPECT_TRUE(cond->body.empty());
}

TEST_F(SampleSiteTest, StatusSequencesAndRetryAfter) {
    auto c = client();
    site_->set_status_sequence(PAGE, {503, 429, 500, 503, 200, 404});
    site_->set_retry_after(PAGE, "2");
    // The first six are the sequence as set. The seventh shows that a sequence that is used up
    // gives way to the normal answer.
    const std::vector<int> want = {503, 429, 500, 503, 200, 404, 200};
    for (size_t i = 0; i < want.size(); ++i) {
        // HEAD and GET consume the same sequence.
        auto r = i % 2 ? c.Head(PAGE.c_str()) : c.Get(PAGE.c_str());
        ASSERT_TRUE(r) << i;
        EXPECT_EQ(r->status, want[i]) << i;
        // The header goes with 429 and 503 only. The 500 and 404 answers come without it, although
        // a value is set for the path.
        const bool retry = want[i] == 429 || want[i] == 503;
        EXPECT_EQ(r->get_header_value("Retry-After"), retry ? "2" : "") << i;
        // Even turns are GET. A HEAD answer has no body to compare.
        if (want[i] == 200 && i % 2 == 0) {
            EXPECT_EQ(r->body, file(PAGE));
        }
    }
    EXPECT_EQ(site_->request_count(PAGE), 7);
    // Turns 0, 2, 4 and 6 are GET and turns 1, 3 and 5 are HEAD. Answers with an error status
    // count like any others.
    EXPECT_EQ(site_->request_count(PAGE, "GET"), 4);
    EXPECT_EQ(site_->request_count(PAGE, "HEAD"), 3);
    // Other paths are untouched; clear_faults and reset_counts start afresh.
    auto other = c.Get(START.c_str());
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 200);
    // This 503 is never sent: clear_faults drops it before the next request, which is answered
    // 200.
    site_->set_status_sequence(PAGE, {503});
    site_->clear_faults();
    site_->reset_counts();
    auto ok = c.Get(PAGE.c_str());
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(site_->request_count(PAGE), 1);
    // START was requested a few lines above, so a zero here shows that the reset covers other
    // paths too.
    EXPECT_EQ(site_->request_count(START), 0);
}

TEST_F(SampleSiteTest, Redirects) {
    // The status is given here and left out in the next line, where the default is 302.
    site_->set_redirect("/old/list.html", START, 301);
    site_->set_redirect("/moved.html", PAGE);
    auto c = client();
    auto r = c.Get("/old/list.html");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 301);
    // The Location is absolute, with host and port, although the target was set as a bare path.
    EXPECT_EQ(r->get_header_value("Location"), site_->base_url() + START);
    auto h = c.Head("/moved.html");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->status, 302);
    EXPECT_EQ(h->get_header_value("Location"), site_->base_url() + PAGE);
    // Until here the client stopped at the redirect, which let the test see the 301 and 302
    // themselves. Now it goes on to the target.
    c.set_follow_location(true);
    r = c.Get("/moved.html");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, file(PAGE));
    // The earlier HEAD is counted under its own method, so only the followed GET appears here and
    // at the target.
    EXPECT_EQ(site_->request_count("/moved.html", "GET"), 1);
    EXPECT_EQ(site_->request_count(PAGE, "GET"), 1);
}

TEST_F(SampleSiteTest, DroppedConnectionsAndGarbage) {
    // On the wire: a dropped connection ends without one byte, garbage is not HTTP.
    site_->set_drop_connection(PAGE, 1);
    // The 1 in the call above is the number of requests affected. This one uses it up, so each
    // following fault starts from a clean state.
    EXPECT_EQ(raw_exchange(site_->port(), get_request(PAGE)), "");
    site_->set_garbage(PAGE, 1);
    const std::string junk = raw_exchange(site_->port(), get_request(PAGE));
    EXPECT_FALSE(junk.empty());
    EXPECT_NE(junk.rfind("HTTP/", 0), 0u);
    // The third request meets no fault any more and must get a proper status line again.
    EXPECT_EQ(raw_exchange(site_->port(), get_request(PAGE)).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);

    // A client sees errors, then the page once the faults are used up.
    site_->set_drop_connection(PAGE, 2);
    auto c = client();
    for (int i = 0; i < 2; ++i) {
        // Each call must fail once and not be repeated silently. A hidden retry would use up both
        // faults early and spoil the counts at the end.
        auto r = c.Get(PAGE.c_str());
        EXPECT_FALSE(r) << i;
    }
    auto head_ok = c.Head(PAGE.c_str());
    ASSERT_TRUE(head_ok);
    EXPECT_EQ(head_ok->status, 200);
    site_->set_garbage(PAGE, 1);
    EXPECT_FALSE(c.Head(PAGE.c_str()));
    auto ok = c.Get(PAGE.c_str());
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->body, file(PAGE));
    // Three raw requests, two dropped ones and the last good one make six. The two HEAD requests
    // are the good one and the one answered with garbage, so requests that meet a fault are
    // counted too.
    EXPECT_EQ(site_->request_count(PAGE, "GET"), 6);
    EXPECT_EQ(site_->request_count(PAGE, "HEAD"), 2);
}

TEST_F(SampleSiteTest, SlowAnswerTimesOutAClientAndStopStillReturns) {
    site_->set_delay(PAGE, std::chrono::seconds(20));
    auto c = client();
    // No seconds and 200000 microseconds: the client gives up after 0.2 s, long before the 20 s
    // delay is over.
    c.set_read_timeout(0, 200000);
    auto r = c.Get(PAGE.c_str());
    EXPECT_FALSE(r);
    if (!r) {
        EXPECT_EQ(r.error(), httplib::Error::Read);
    }
    // Other pages are not held up by the slow one.
    auto other = client().Get(START.c_str());
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 200);
    site_->stop();  // wakes the waiting answer
    // Removes the delay before the restart, or the last request would run into it again.
    site_->clear_faults();
    site_->start();
    auto again = client().Get(PAGE.c_str());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
}

TEST_F(SampleSiteTest, ManyParallelKeepAliveClients) {
    constexpr int CLIENTS = 12;
    constexpr int ROUNDS = 20;
    std::vector<std::string> pages = generated_.list_pages;
    pages.push_back(START);
    // The files are read before the threads start, and from then on the threads only read the
    // shared strings.
    std::vector<std::string> bodies;
    for (const auto& p : pages) bodies.push_back(file(p));
    // The threads just count their good answers, and the checks are made on the main thread after
    // all have finished.
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < CLIENTS; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run. The
        // rest outlives them, since they are joined below, and can be captured by reference.
        threads.emplace_back([&, t] {
            httplib::Client c("127.0.0.1", site_->port());
            c.set_keep_alive(true);
            for (int i = 0; i < ROUNDS; ++i) {
                // The start is shifted by t, so the clients ask for different pages at the same
                // moment and a body sent to the wrong client would be noticed.
                const size_t k = static_cast<size_t>(t + i) % pages.size();
                // Rounds 3, 7, 11, 15 and 19 are HEAD, which mixes answers without a body into the
                // same kept connection. A wrong length there would upset the answer that follows.
                auto r = (i % 4 == 3) ? c.Head(pages[k].c_str()) : c.Get(pages[k].c_str());
                if (r && r->status == 200 && (i % 4 == 3 || r->body == bodies[k])) ++good;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(good.load(), CLIENTS * ROUNDS);
    long total = 0;
    // The server's own counters must also come to 12 times 20, that is 240, so no request was
    // repeated and no count was lost between threads.
    for (const auto& p : pages) total += site_->request_count(p);
    EXPECT_EQ(total, CLIENTS * ROUNDS);
}

TEST_F(SampleSiteTest, ServesAHandMadeTreeAndRefusesABusyPort) {
    const fs::path tree = root_ / "copy";
    // A tree of two pages only, without a stations folder, which is why "/stations/" gives 404
    // below.
    write_file_atomic(tree / "iau/lists/NumberedMPs.html", "<a href=\"NumberedMPs000001.html\">1</a>", false);
    write_file_atomic(tree / "iau/lists/NumberedMPs000001.html", file(PAGE), false);
    SampleSite copy(tree, {.send_etag = false, .send_last_modified = false, .gzip = false});
    copy.start();
    httplib::Client c("127.0.0.1", copy.port());
    auto r = c.Get(PAGE.c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, file(PAGE));
    EXPECT_FALSE(r->has_header("ETag"));
    EXPECT_FALSE(r->has_header("Last-Modified"));
    auto stations = c.Get("/stations/");
    ASSERT_TRUE(stations);
    EXPECT_EQ(stations->status, 404);
    SampleSite clash(tree);
    // copy is still running and holds the port, so the second site has to report the failure by an
    // exception.
    EXPECT_THROW(clash.start(copy.port()), std::exception);
}

TEST(SampleSiteProgram, GeneratesOnceServesAndStopsOnSignal) {
    const char* bin_dir = std::getenv("CORVANE_BINARY_DIR");
    if (!bin_dir) GTEST_SKIP() << "CORVANE_BINARY_DIR not set (run through ctest)";
    const std::string program = std::string(bin_dir) + "/corvane-sample-site";
    ASSERT_TRUE(fs::exists(program)) << program;
    const ScratchDir dir("sample-site-program");
    const fs::path ready = dir / "ready";
    const fs::path log = dir / "log";

    // The body is a lambda because ASSERT leaves only the function it stands in and needs one that
    // returns nothing. The log is therefore handed back through a pointer.
    auto run_once = [&](std::string* output) {
        const std::string root = (dir / "site").string(), ready_s = ready.string(), log_s = log.string();
        // Port 0 lets the system choose a free port, and the program reports its choice through
        // the ready file.
        std::vector<std::string> args = {program, "--root", root, "--generate", "120", "--lines-per-page", "50",
                                         "--port", "0", "--ready-file", ready_s, "--no-etag"};
        // The pointers lead into the strings of args, which must stay alive and unchanged until
        // the spawn. The list has to end with a null pointer.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // The log is truncated at each start, so what is read later belongs to one run. Standard
        // error is then joined to the same file, which works only after descriptor 1 has been
        // opened.
        posix_spawn_file_actions_addopen(&fa, 1, log_s.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        // Waits up to 600 times 50 ms, that is 30 s. The size is checked as well, because the file
        // may exist for a moment before the port is written to it.
        for (int i = 0; i < 600 && !(fs::exists(ready) && fs::file_size(ready) > 0); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(fs::exists(ready)) << read_file(log);
        const int port = std::stoi(read_file(ready));
        httplib::Client c("127.0.0.1", port);
        // With 50 lines a page, the second list page begins at object 51 and is named after it.
        auto r = c.Get("/iau/lists/NumberedMPs000051.html");
        EXPECT_TRUE(r && r->status == 200);
        if (r) {
            EXPECT_FALSE(r->has_header("ETag"));
        }
        auto code = c.Get("/stations/G96.html");
        EXPECT_TRUE(code && code->status == 200);
        ::kill(pid, SIGTERM);
        int status = 0;
        // Waits for the end of the program, so the log is complete when it is read and the process
        // is collected.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // WIFEXITED is false for a process killed by a signal, so this demands that the program
        // catches SIGTERM and ends by itself with status 0.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        // A ready file left behind would end the wait of the next run at once and give it an old
        // port.
        EXPECT_FALSE(fs::exists(ready));
        *output = read_file(log);
        EXPECT_NE(output->find("Sample site on http://127.0.0.1:" + std::to_string(port) + "\n"), std::string::npos) << *output;
    };
    std::string first, second;
    run_once(&first);
    EXPECT_NE(first.find("Generating 120 objects"), std::string::npos) << first;
    EXPECT_TRUE(fs::exists(dir / "site/stations/G96.html"));  // a complete static tree
    // Taken between the two runs. The same time after the second run proves that the existing page
    // was not written again.
    const auto stamp = fs::last_write_time(dir / "site/iau/lists/NumberedMPs000001.html");
    run_once(&second);
    EXPECT_EQ(second.find("Generating"), std::string::npos) << second;
    EXPECT_EQ(fs::last_write_time(dir / "site/iau/lists/NumberedMPs000001.html"), stamp);

    // Usage errors exit with status 2.
    for (std::vector<std::string> args : {std::vector<std::string>{program, "--root", dir.path().string(), "--host", "0.0.0.0"},
                                          std::vector<std::string>{program, "--bogus"}}) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // The messages of the failing program are thrown away. Only its exit status counts here.
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << args.back();
    }
}
