// HTTP fetching: decoding and mojibake repair, the address helpers, and the retry policy
// against the sample site on loopback.
#include <gtest/gtest.h>

#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <ctime>
#include <mutex>
#include <thread>

#include "corvane_core/http.h"
#include "corvane_core/response_text.h"
#include "corvane_core/settings.h"
#include "corvane_core/stations.h"
#include "corvane_core/text.h"

#include "support/catalogue_generator.h"
#include "support/sample_site.h"
#include "support/test_kit.h"

using namespace corvane;

namespace {

void use_catalogue(const std::string& url) {
    DeploymentSettings s = deployment();
    s.catalogue_url = url;
    s.catalogue_domain.clear();
    set_deployment(s);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Decoding

TEST(MojibakeRepair, Cases) {
    // The repair writes each character as one Latin-1 byte and reads the bytes as UTF-8. For the
    // first row U+00C3 U+00A4 become 0xC3 0xA4, which is U+00E4. A row stays as it was when a
    // character does not fit in a byte, when the bytes are not UTF-8, or when the result has no
    // fewer markers.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"B\u00c3\u00a4r", "B\u00e4r"},                 // 'BÃ¤r' -> 'Bär'
        {"Stra\u00c3\u009fe M\u00c3\u00bcller", "Stra\u00dfe M\u00fcller"},
        {"\u00c2\u20ac", "\u00c2\u20ac"},               // 'Â€': '€' is outside Latin-1
        {"\u00c3\u0083", "\u00c3\u0083"},               // repair gives 'Ã' again: no fewer markers
        {"\u00c3 alone", "\u00c3 alone"},               // Latin-1 bytes are not UTF-8
        {"B\u00e4r", "B\u00e4r"},                       // no marker: untouched
        {"plain ascii", "plain ascii"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(repair_common_mojibake(c.in), c.out) << c.in;
}

TEST(DecodeResponse, ValidUtf8IsNeverReinterpreted) {
    // '€' as UTF-8 read as Latin-1 would give 'â\x82¬'; the declaration must not win.
    std::string euro = "Preis 5 \u20ac";
    // The three types are a wrong declaration, none at all and a type that is not text. None of
    // them changes the result, because a body that is valid UTF-8 is taken as such whatever the
    // declaration says.
    EXPECT_EQ(decode_response(euro, "text/html; charset=iso-8859-1"), euro);
    EXPECT_EQ(decode_response(euro, ""), euro);
    EXPECT_EQ(decode_response(euro, "application/octet-stream"), euro);
    // ... but double-encoded UTF-8 is repaired.
    EXPECT_EQ(decode_response("B\u00c3\u00a4r", "text/html"), "B\u00e4r");
}

TEST(DecodeResponse, DeclaredAndDetectedCharsets) {
    // The bodies here are not valid UTF-8, so the charset decides: a declared name that is known,
    // else ISO-8859-1 for a text type without one, else detection. Hence the lone byte 0x80 gives
    // U+0080 as text/plain but the euro sign under windows-1252 and without a declaration. Bytes
    // that the chosen charset lacks become U+FFFD one by one, so 0xFF 0xFE gives two.
    struct Case {
        std::string body, content_type, expected;
    } cases[] = {
        {"B\xe4r", "text/html; charset=ISO-8859-1", "B\u00e4r"},
        {"B\xe4r", "text/html; charset=\"latin-1\"", "B\u00e4r"},
        {"B\xe4r", "text/html;charset=latin1", "B\u00e4r"},
        // A text type without charset is ISO-8859-1: 0x80 is a C1 control there.
        {"x\x80", "text/plain", "x\u0080"},
        {"x\x80", "text/html; charset=windows-1252", "x\u20ac"},
        {"x\x80\x81", "text/html; charset=cp1252", "x\u20ac\ufffd"},
        // No declaration: detection takes windows-1252.
        {"x\x80 B\xe4r", "", "x\u20ac B\u00e4r"},
        {"x\x93q\x94", "application/octet-stream", "x\u201cq\u201d"},
        {"a\xe4", "text/html; charset=us-ascii", "a\ufffd"},
        {"a\xff\xfe", "text/html; charset=utf-8", "a\ufffd\ufffd"},
        // Anything else glibc knows.
        {"\xa4", "text/html; charset=iso-8859-15", "\u20ac"},
        // An unknown name counts as no declaration.
        {"B\xe4r", "text/html; charset=x-no-such-charset", "B\u00e4r"},
        // A marker beside a real Latin-1 letter: the repair would not be UTF-8.
        {"B\xc3\xa4r \xe4", "text/html; charset=iso-8859-1", "B\u00c3\u00a4r \u00e4"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_response(c.body, c.content_type), c.expected) << c.content_type;
}

// One Windows-1252 table for page bodies and for the numeric references of station names,
// checked byte for byte against glibc's CP1252, which refuses the five undefined bytes.
TEST(Windows1252, BodiesAndReferencesDecodeAsTheCodePage) {
    iconv_t cd = iconv_open("UTF-8", "CP1252");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    for (int b = 0x80; b <= 0xFF; ++b) {
        char in[1] = {static_cast<char>(b)}, out[8] = {};
        char *ip = in, *op = out;
        size_t il = 1, ol = sizeof out;
        // iconv moves op past what it wrote, so out to op is the converted character: for 0x80 the
        // three bytes E2 82 AC. An undefined byte makes it return -1, and the expected value is
        // then U+FFFD.
        const bool defined = iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1);
        // Puts the converter back into its initial state, so a refused byte cannot affect the next
        // round.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        const std::string expected = defined ? std::string(out, op) : "\ufffd";
        std::string got;
        append_utf8(got, windows_1252_code_point(static_cast<unsigned char>(b)));
        EXPECT_EQ(got, expected) << std::hex << b;
        EXPECT_EQ(decode_response(std::string("x") + in[0], "text/html; charset=windows-1252"), "x" + expected)
            << std::hex << b;
        // Numeric references are compared for 0x80 to 0x9F, the range in which Windows-1252
        // departs from Latin-1. From 0xA0 on the byte equals its code point, and the reference
        // needs no table.
        if (b <= 0x9F)
            EXPECT_EQ(normalize_station_key("Ab&#" + std::to_string(b) + ";cd"),
                      normalize_station_key("Ab" + expected + "cd"))
                << std::hex << b;
    }
    iconv_close(cd);
    for (unsigned char undefined : {0x81, 0x8D, 0x8F, 0x90, 0x9D})
        EXPECT_EQ(windows_1252_code_point(undefined), U'\ufffd') << std::hex << int(undefined);
}

// ---------------------------------------------------------------------------------------
// Address helpers

TEST(CanonicalUrl, Table) {
    // Scheme and host go to lower case, while path and percent escapes keep their spelling. Query
    // and fragment are cut, and parameters after a semicolon just in the last segment: /p;params
    // becomes /p, but /a;b/c stays. An address that starts with // gets https, and surrounding
    // blanks are dropped.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"HTTPS://WWW.MinorPlanetCenter.NET/iau/lists/NumberedMPs.html?x=1#top",
         "https://www.minorplanetcenter.net/iau/lists/NumberedMPs.html"},
        {"//Host.example/Path/Page.HTML", "https://host.example/Path/Page.HTML"},
        {"http://h/p;params?q", "http://h/p"},
        {"http://h/a;b/c", "http://h/a;b/c"},
        {"http://Host:8080/%7Euser/A%2fB", "http://host:8080/%7Euser/A%2fB"},
        {"http://127.0.0.1:8765/iau/lists/NumberedMPs000001.html",
         "http://127.0.0.1:8765/iau/lists/NumberedMPs000001.html"},
        {"http://h", "http://h"},
        {"  http://h/x  ", "http://h/x"},
    };
    for (const auto& c : cases) EXPECT_EQ(canonical_url(c.in), c.out) << c.in;
}

TEST(PageFilename, Table) {
    EXPECT_EQ(page_filename("https://h/iau/lists/NumberedMPs.html"), "NumberedMPs.html");
    // Query and fragment hold slashes here. They must be cut before the last slash is looked for,
    // or the name would come out empty.
    EXPECT_EQ(page_filename("https://h/iau/lists/NumberedMPs1.html?x=/y#z/"), "NumberedMPs1.html");
    EXPECT_EQ(page_filename("https://h/iau/lists/"), "");
    EXPECT_EQ(page_filename("https://h"), "");
}

TEST(PageSortKey, OrdersNumberedPagesFirstByStartNumber) {
    // Numbers sort by value, so 2 comes before 10, and a list page without a number counts as 0
    // and leads. NumberedMPs001 and numberedmps1 both have the number 1; the first precedes
    // although it comes later in the input, so ties do not keep the input order. Names whose
    // number part is not digits go behind the numbered ones.
    std::vector<std::string> urls = {
        "https://h/lists/Other.html",          "https://h/lists/NumberedMPs10.html",
        "https://h/lists/numberedmps1.HTML",   "https://h/lists/NumberedMPsX.html",
        "https://h/lists/NumberedMPs.html",    "https://h/lists/NumberedMPs001.html",
        "https://h/lists/NumberedMPs2.html",
    };
    sort_pages(urls);
    std::vector<std::string> expected = {
        "https://h/lists/NumberedMPs.html",    "https://h/lists/NumberedMPs001.html",
        "https://h/lists/numberedmps1.HTML",   "https://h/lists/NumberedMPs2.html",
        "https://h/lists/NumberedMPs10.html",  "https://h/lists/NumberedMPsX.html",
        "https://h/lists/Other.html",
    };
    EXPECT_EQ(urls, expected);
    PageSortKey k = page_sort_key("https://h/lists/NumberedMPs000123.html");
    EXPECT_EQ(k.group, 0);
    EXPECT_EQ(k.number, 123);
    EXPECT_EQ(page_sort_key("https://h/lists/NumberedMPs.html").number, 0);
    EXPECT_EQ(page_sort_key("https://h/lists/NumberedMPs.htm").group, 1);
}

TEST(IsCatalogueSiteUrl, PlainDomain) {
    const testsupport::SettingsGuard settings;
    use_catalogue("https://minorplanetcenter.net");
    struct Case {
        const char* url;
        bool expected;
    } cases[] = {
        {"https://minorplanetcenter.net/iau/lists/NumberedMPs.html", true},
        {"https://www.minorplanetcenter.net/x", true},
        {"https://WWW.MinorPlanetCenter.NET/x", true},
        {"http://minorplanetcenter.net", true},
        {"https://evilminorplanetcenter.net/x", false},
        {"https://minorplanetcenter.net.evil.example/x", false},
        {"https://minorplanetcenter.net:443/x", false},
        {"https://user@minorplanetcenter.net/x", false},
        {"https://user:pw@www.minorplanetcenter.net/x", false},
        {"mailto:someone@minorplanetcenter.net", false},
        {"/iau/lists/NumberedMPs.html", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_catalogue_site_url(c.url), c.expected) << c.url;
}

TEST(IsCatalogueSiteUrl, LocalSiteWithPort) {
    const testsupport::SettingsGuard settings;
    use_catalogue("http://127.0.0.1:8765");
    // The port is part of the domain, so the same host without a port or with 8766 is a different
    // site.
    EXPECT_EQ(deployment().catalogue_domain, "127.0.0.1:8765");
    EXPECT_TRUE(is_catalogue_site_url("http://127.0.0.1:8765/iau/lists/NumberedMPs1.html"));
    EXPECT_FALSE(is_catalogue_site_url("http://127.0.0.1/iau/lists/NumberedMPs1.html"));
    EXPECT_FALSE(is_catalogue_site_url("http://127.0.0.1:8766/iau/lists/NumberedMPs1.html"));
}

TEST(ResolveUrl, ReferenceResolution) {
    const std::string base = "http://a/b/c/d;p?q";
    // A relative path replaces what follows the last slash of the base path, and dot segments are
    // then worked off. For ../g the path /b/c/d;p gives /b/c/../g and so /b/g. Surplus .. segments
    // stop at the root. A reference with its own scheme is returned as written, HTTPS included:
    // lower case is left to canonical_url.
    struct Case {
        const char* ref;
        const char* out;
    } cases[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"//g/x/../y", "http://g/y"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../g", "http://a/g"},
        {"../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"HTTPS://Other/Z", "HTTPS://Other/Z"},
        {" NumberedMPs1.html\n", "http://a/b/c/NumberedMPs1.html"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_url(base, c.ref), c.out) << "'" << c.ref << "'";
    EXPECT_EQ(resolve_url("https://h", "x.html"), "https://h/x.html");
}

TEST(UrlScheme, Table) {
    EXPECT_EQ(url_scheme("HTTPS://h/x"), "https");
    EXPECT_EQ(url_scheme("mailto:x@y"), "mailto");
    EXPECT_EQ(url_scheme("//h/x"), "");
    EXPECT_EQ(url_scheme("/x:y"), "");
}

TEST(UserAgent, NamesClientAndPurpose) {
    EXPECT_EQ(user_agent().rfind("corvane-search/2.0 (libcurl/", 0), 0u);
    EXPECT_NE(user_agent().find("; cached direct NumberedMPs list search)"), std::string::npos);
}

TEST(HeaderValue, CanonicalThenLowerCase) {
    // Lookup tries the given spelling first, then lower case, so ETag wins over etag although it
    // comes second. Other spellings such as Etag are still found, and a missing header gives an
    // empty string.
    Headers h = {{"etag", "lower"}, {"ETag", "canonical"}, {"last-modified", "lm"}};
    EXPECT_EQ(header_value(h, "ETag"), "canonical");
    EXPECT_EQ(header_value(h, "Last-Modified"), "lm");
    EXPECT_EQ(header_value(h, "Content-Length"), "");
    EXPECT_EQ(header_value({{"Etag", "odd"}}, "ETag"), "odd");
}

// ---------------------------------------------------------------------------------------
// Against the sample site

namespace {

using corvane::testsupport::SampleSite;
using corvane::testsupport::SiteOptions;

const std::string PAGE = "/iau/lists/NumberedMPs000001.html";

// Serves a generated site of 2000 objects and calls fetch_page and fetch_head on it directly,
// without cache or index. Faults are queued on site_, and the retry hook writes the pauses into
// pauses_, where a test reads them back. The list grows through the whole test, so a second step
// in one test counts on from the first.
class FetchTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::GeneratorOptions options;
        options.objects = 2000;
        options.real_station_list = false;
        testsupport::generate_catalogue_site(options, root_);
        site_ = std::make_unique<SampleSite>(root_);
        site_->start();
        set_retry_sleep([this](double seconds) {
            std::lock_guard<std::mutex> lock(mutex_);
            pauses_.push_back(seconds);
        });
    }
    void TearDown() override {
        // The hook captures this, so it must be gone before the fixture is destroyed; a later
        // fetch would otherwise write into a dead object.
        set_retry_sleep({});
        site_->stop();
    }
    std::string url(const std::string& path = PAGE) const { return site_->base_url() + path; }
    std::string file(const std::string& path = PAGE) const {
        // substr(1) drops the leading slash, because joining root_ with an absolute path would
        // yield that path alone. Binary mode keeps the bytes as they are on disk.
        std::ifstream in(root_ / path.substr(1), std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::vector<double> pauses() {
        std::lock_guard<std::mutex> lock(mutex_);
        return pauses_;
    }

    testsupport::SettingsGuard settings_;
    testsupport::ScratchDir root_{"http"};
    std::unique_ptr<SampleSite> site_;
    std::mutex mutex_;
    std::vector<double> pauses_;
};

void expect_pauses(const std::vector<double>& got, const std::vector<double>& expected) {
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], 1e-9) << i;
}

// Writes a time as an HTTP date in GMT: 0 gives Thu, 01 Jan 1970 00:00:00 GMT. gmtime_r fills the
// caller's tm and so shares no static buffer with other threads.
std::string http_date(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
}

}  // namespace

TEST_F(FetchTest, PlainFetchDecodesAndKeepsHeaders) {
    PageFetch page = fetch_page(url());
    EXPECT_EQ(page.status_code, 200);
    EXPECT_EQ(page.url, canonical_url(url()));
    EXPECT_EQ(page.html_text, file());
    EXPECT_FALSE(header_value(page.headers, "ETag").empty());
    EXPECT_FALSE(header_value(page.headers, "Content-Type").empty());
    Headers head = fetch_head(url());
    EXPECT_EQ(header_value(head, "ETag"), header_value(page.headers, "ETag"));
    EXPECT_EQ(site_->request_count(PAGE, "GET"), 1);
    EXPECT_EQ(site_->request_count(PAGE, "HEAD"), 1);
    EXPECT_TRUE(pauses().empty());
}

TEST_F(FetchTest, BodyIsDecodedByTheAnswersContentType) {
    // Declared UTF-8 (".html"): a stray Latin-1 byte is replaced; undeclared (".bin"):
    // detected as windows-1252.
    site_->replace_file("/latin.html", "B\xe4r");
    site_->replace_file("/latin.bin", "B\xe4r \x80");
    EXPECT_EQ(fetch_page(url("/latin.html")).html_text, "B\ufffdr");
    EXPECT_EQ(fetch_page(url("/latin.bin")).html_text, "B\u00e4r \u20ac");
    site_->replace_file("/double.html", "B\u00c3\u00a4r");
    EXPECT_EQ(fetch_page(url("/double.html")).html_text, "B\u00e4r");
}

TEST_F(FetchTest, UncompressedAnswerReadsTheSame) {
    site_->set_options(SiteOptions{.send_etag = true, .send_last_modified = true, .gzip = false});
    EXPECT_EQ(fetch_page(url()).html_text, file());
}

TEST_F(FetchTest, ListedStatusIsRetriedWithBackoff) {
    site_->set_status_sequence(PAGE, {503, 503, 503});
    PageFetch page = fetch_page(url());
    EXPECT_EQ(page.status_code, 200);
    EXPECT_EQ(page.html_text, file());
    // The first retry comes at once, and the later pauses double from 1.6 seconds. Three failures
    // give three pauses and a fourth request that succeeds.
    expect_pauses(pauses(), {0, 1.6, 3.2});
    EXPECT_EQ(site_->request_count(PAGE, "GET"), 4);
}

TEST_F(FetchTest, RetriesRunOutIntoAnHttpError) {
    site_->set_status_sequence(PAGE, {503, 503, 503, 503, 503, 503});
    try {
        fetch_page(url());
        FAIL() << "expected an HTTP error";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.status, 503);
        EXPECT_EQ(std::string(e.what()), "503 Server Error: Service Unavailable for url: " + url());
    }
    expect_pauses(pauses(), {0, 1.6, 3.2, 6.4});
    EXPECT_EQ(site_->request_count(PAGE, "GET"), 5);
}

TEST_F(FetchTest, EveryListedStatusIsRetriedAndHeadToo) {
    site_->set_status_sequence(PAGE, {429, 500, 502, 504});
    EXPECT_FALSE(header_value(fetch_head(url()), "ETag").empty());
    expect_pauses(pauses(), {0, 1.6, 3.2, 6.4});
    EXPECT_EQ(site_->request_count(PAGE, "HEAD"), 5);
}

TEST_F(FetchTest, RetryAfterReplacesThePauseOn429And503Only) {
    site_->set_retry_after(PAGE, "7");
    // 503 and 429 wait the 7 seconds asked for. The 500 ignores the header and takes 3.2, the
    // third step of the normal series, so the pauses replaced before it still counted as steps.
    site_->set_status_sequence(PAGE, {503, 429, 500});
    fetch_page(url());
    expect_pauses(pauses(), {7, 7, 3.2});
}

TEST_F(FetchTest, RetryAfterAsHttpDate) {
    site_->set_retry_after(PAGE, http_date(std::time(nullptr) + 60));
    site_->set_status_sequence(PAGE, {503});
    fetch_page(url());
    ASSERT_EQ(pauses().size(), 1u);
    // The date has whole seconds and time passes before the answer is read, so a pause near 60 is
    // accepted and not exactly 60.
    EXPECT_GE(pauses()[0], 57);
    EXPECT_LE(pauses()[0], 61);
    // A date in the past asks for no pause, never a negative one.
    site_->set_retry_after(PAGE, http_date(std::time(nullptr) - 3600));
    site_->set_status_sequence(PAGE, {429});
    fetch_page(url());
    ASSERT_EQ(pauses().size(), 2u);
    EXPECT_EQ(pauses()[1], 0);
}

TEST_F(FetchTest, NotFoundIsNotRetried) {
    const std::string missing = "/iau/lists/NumberedMPs999999.html";
    try {
        fetch_page(url(missing));
        FAIL() << "expected an HTTP error";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.status, 404);
        EXPECT_EQ(std::string(e.what()), "404 Client Error: Not Found for url: " + url(missing));
    }
    EXPECT_EQ(site_->request_count(missing, "GET"), 1);
    EXPECT_THROW(fetch_head(url(missing)), HttpError);
    EXPECT_EQ(site_->request_count(missing, "HEAD"), 1);
    EXPECT_TRUE(pauses().empty());
}

TEST_F(FetchTest, DroppedConnectionAndGarbageAreRetried) {
    site_->set_drop_connection(PAGE, 2);
    EXPECT_EQ(fetch_page(url()).html_text, file());
    expect_pauses(pauses(), {0, 1.6});
    const std::string other = "/iau/lists/NumberedMPs001001.html";
    site_->set_garbage(other, 1);
    EXPECT_EQ(fetch_page(url(other)).html_text, file(other));
    EXPECT_EQ(pauses().size(), 3u);
}

TEST_F(FetchTest, ConnectionErrorsRunOutIntoAnError) {
    site_->set_drop_connection(PAGE, 100);
    try {
        fetch_page(url());
        FAIL() << "expected an error";
    } catch (const HttpError&) {
        FAIL() << "not an HTTP status";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find(url()), std::string::npos) << e.what();
    }
    expect_pauses(pauses(), {0, 1.6, 3.2, 6.4});
    // Nobody listening at all.
    int port = site_->port();
    // The port is read beforehand and then has no listener. A refused connection is retried like a
    // dropped one: four pauses more, eight in total.
    site_->stop();
    EXPECT_THROW(fetch_head("http://127.0.0.1:" + std::to_string(port) + PAGE), Error);
    EXPECT_EQ(pauses().size(), 8u);
}

TEST_F(FetchTest, RedirectGivesTheFinalAddressAndItsHeaders) {
    const std::string target = "/iau/lists/NumberedMPs001001.html";
    site_->set_redirect(PAGE, target, 301);
    PageFetch page = fetch_page(url());
    EXPECT_EQ(page.url, canonical_url(url(target)));
    EXPECT_EQ(page.html_text, file(target));
    // The headers are those of the last answer. Location belongs to the redirect itself, and
    // finding it here would mean that headers of both answers were mixed.
    EXPECT_EQ(header_value(page.headers, "Location"), "");
}

TEST_F(FetchTest, OnlyHttpAddresses) {
    EXPECT_THROW(fetch_page("file:///etc/passwd"), Error);
    EXPECT_THROW(fetch_page("ftp://127.0.0.1/x"), Error);
    // Refused addresses take no retry pauses: another attempt would not change the scheme.
    EXPECT_TRUE(pauses().empty());
}

TEST_F(FetchTest, ThreadsFetchAtTheSameTimeWithTheirOwnSessions) {
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    const std::string expected = file();
    for (int t = 0; t < MAX_WORKERS; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i)
                if (fetch_page(url()).html_text == expected) ++ok;
        });
    // The threads just count matches, and the total is compared after the joins. The joins also
    // have to come before the locals the lambda refers to go away.
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), MAX_WORKERS * 5);
}
