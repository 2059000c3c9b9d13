// The three report files of a search, byte for byte where the format is fixed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <sstream>

#include "corvane_core/digest.h"
#include "corvane_core/json_io.h"
#include "corvane_core/paths.h"
#include "corvane_core/html_page.h"
#include "corvane_core/reports.h"
#include "corvane_core/statistics.h"
#include "search_fixture.h"

namespace {

namespace fs = std::filesystem;
using corvane::CatalogueRecord;
using corvane::SearchResult;

// Used as the address of every hit built here. The large-result test also adds its length to step
// over the URL in the text report.
const std::string PAGE = "https://mpc.example/iau/lists/NumberedMPs000001.html";

// Opens in binary so the CSV's \r\n line ends arrive unchanged. A file that cannot be opened
// yields an empty string instead of an error, so a missing report shows up as a failed comparison.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Builds one hit with every field that turns into a link or needs quoting, and one that has little
// more than a line and a discoverer, so the exact-output tests see both filled and empty columns.
SearchResult sample_result(const std::string& term) {
    SearchResult r;
    r.term = term;
    r.mode = "discoverer";
    r.pages_examined = 2;
    r.asteroid_count = 1;
    CatalogueRecord a;
    a.url = PAGE;
    a.page = a.mpc_file = "NumberedMPs000001.html";
    a.line_no = 3;
    // The four leading blanks matter: the CSV must keep them without quoting the field, and the
    // text report prints them after its own separator blank, giving five blanks after "> 3:".
    a.line = "    (1) Alpha                1998 AB12  1998 01 05   Mt. Lemmon Survey  A. Muster";
    a.minor_planet_number = "1";
    a.minor_planet_name = "Alpha";
    a.prov_designation = "1998 AB12";
    a.discovery_date = "1998-01-05";
    a.discovery_year = "1998";
    a.station_code = "G96";
    a.station_code_url = "https://stations.example/stations/G96.html";
    a.station_url = "https://lemmon.example/";
    a.station_name = "Mt. Lemmon Survey";
    // The comma and the double quotes force CSV quoting with doubled quotes, and in HTML the
    // quotes must become &quot;.
    a.discoverer = "A. Muster, B. \"Q\" Beispiel";
    a.hit_type = "Entdeckername";
    // The second context line is empty, so the reports must still print its number, as "2: " with
    // the trailing blank. Two entries also put a line break inside one CSV field.
    a.before = {{1, "Head"}, {2, ""}};
    a.after = {{4, "next, line"}};
    CatalogueRecord b;
    b.url = PAGE;
    b.page = b.mpc_file = "NumberedMPs000001.html";
    b.line_no = 6;
    // The tag-like text stays raw in the CSV and in the text report.
    b.line = "2024 statistics <b>";
    b.discoverer = "X";
    b.hit_type = "Text";
    r.hits = {a, b};
    // Listed with z before a on purpose: the text and HTML tests expect a first, so that order has
    // to come from the report writer.
    r.errors = {{"https://mpc.example/z.html", "nicht im Cache"}, {"https://mpc.example/a.html", "kaputt & weg"}};
    r.stats = corvane::build_statistics(r.hits, r.pages_examined, r.asteroid_count);
    return r;
}

// GoogleTest constructs a new fixture for each test, so each one gets its own DataDir object, and
// the expected report paths are built from its path().
struct ReportsTest : ::testing::Test {
    search_fixture::DataDir data;
};

// Terms without an ASCII name part are told apart by eight digits of their digest, very
// long ones are cut; ordinary terms keep their names.
TEST(SlugForTerm, Table) {
    // Expected suffix: an underscore and the first eight hex digits of the SHA-256 of the term.
    // For " ß " the table hashes "ß", so the blanks must be trimmed before the digest is taken.
    const auto tag = [](const std::string& term) { return "_" + corvane::sha256_hex(term).substr(0, 8); };
    const std::string long_term(300, 'x');
    // A run of other characters becomes one underscore, so the two bytes of "ä" in "Bär" give
    // "b_r", and underscores at the ends drop off. The limit is 80 characters: exactly 80 stay
    // untagged. With 79 a's and " b...", the cut at 80 leaves a trailing underscore, which must go
    // before the tag is added or two would stand in a row. An empty term gives plain "suche"
    // without a tag.
    const std::pair<std::string, std::string> cases[] = {
        {"Vardek", "vardek"},
        {"Bär", "b_r"},
        {"äöü", "suche" + tag("äöü")},
        {"", "suche"},
        {"  A.  B  ", "a_b"},
        {"__x__", "x"},
        {"a-b_c", "a-b_c"},
        {"O'Neil & Co.", "o_neil_co"},
        {"%", "suche" + tag("%")},
        {"日本", "suche" + tag("日本")},
        {" ß ", "suche" + tag("ß")},
        {"Straße 12", "stra_e_12"},
        {"\t\u00a0Ab\u00a0", "ab"},
        {long_term, std::string(80, 'x') + tag(long_term)},
        {std::string(79, 'a') + " b" + std::string(100, 'c'), std::string(79, 'a') + tag(std::string(79, 'a') + " b" + std::string(100, 'c'))},
        {std::string(80, 'a'), std::string(80, 'a')},
    };
    for (const auto& [term, slug] : cases) EXPECT_EQ(corvane::slug_for_term(term), slug) << term;
    // Both terms fall back to "suche"; without the digest their reports would overwrite each
    // other.
    EXPECT_NE(corvane::slug_for_term("日本"), corvane::slug_for_term("%"));
}

// The discoverer mode is the default and adds nothing to the file name; the other modes shown
// stand between the slug and "_hits".
TEST_F(ReportsTest, OutputPathsNameTermAndMode) {
    auto p = corvane::output_paths_for_term("Vardek");
    EXPECT_EQ(p.csv, data.path() / "vardek_hits.csv");
    EXPECT_EQ(p.html, data.path() / "vardek_hits.html");
    EXPECT_EQ(p.text, data.path() / "vardek_hits.txt");
    EXPECT_EQ(corvane::output_paths_for_term("Vardek", "minor_name").csv, data.path() / "vardek_minor_name_hits.csv");
    // Fixes the order of the parts: fallback word, digest tag, mode, then the ending.
    EXPECT_EQ(corvane::output_paths_for_term("äöü", "all").text,
              data.path() / ("suche_" + corvane::sha256_hex("äöü").substr(0, 8) + "_all_hits.txt"));
}

TEST(HtmlHelpers, EscapeAndLink) {
    EXPECT_EQ(corvane::html_escape("A&B <x> \"q\" 'a'"), "A&amp;B &lt;x&gt; &quot;q&quot; &#x27;a&#x27;");
    // Texts are scanned 16 bytes at a time: each special character at every place of the
    // first three blocks, beside multi-byte letters, gives its entity and nothing else.
    const std::pair<char, std::string> entities[] = {
        {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&#x27;"}};
    for (const auto& [c, entity] : entities) {
        for (size_t at = 0; at < 48; ++at) {
            // The text is 56 bytes long in UTF-8: 24 for the two words with their blanks, 30 x's
            // and 2 for "ß". That makes three full blocks of 16 and a tail of 8, so the end of the
            // text is handled as a partial block.
            std::string text = "Kleinplanet Königstuhl " + std::string(30, 'x') + "ß";
            // At positions 13 and 14 this overwrites one byte of the two-byte "ö" and leaves the
            // other alone. The escaper must pass such a stray byte through unchanged.
            text[at] = c;
            std::string expected;
            // Builds the expected text one byte at a time, independent of any block scanning.
            for (char t : text) expected += t == c ? entity : std::string(1, t);
            EXPECT_EQ(corvane::html_escape(text), expected) << c << " at " << at;
        }
    }
    // Every byte needs an entity here, so 40 bytes grow to 160 across two full blocks and a tail
    // of 8.
    EXPECT_EQ(corvane::html_escape(std::string(40, '<')), [] {
        std::string all;
        for (int i = 0; i < 40; ++i) all += "&lt;";
        return all;
    }());
    // Without an address the result is just the escaped label; without a label it is empty, even
    // when there is an address.
    EXPECT_EQ(corvane::html_link("", "a<b"), "a&lt;b");
    EXPECT_EQ(corvane::html_link("https://x.example/", ""), "");
    // With no third argument the address doubles as the title, and its "&" must be escaped in both
    // attributes.
    EXPECT_EQ(corvane::html_link("https://x.example/?a=1&b=2", "L&M"),
              "<a href=\"https://x.example/?a=1&amp;b=2\" title=\"https://x.example/?a=1&amp;b=2\" target=\"_blank\" "
              "rel=\"noopener\">L&amp;M</a>");
    EXPECT_EQ(corvane::html_link("https://x.example/", "L", "T\"itle"),
              "<a href=\"https://x.example/\" title=\"T&quot;itle\" target=\"_blank\" rel=\"noopener\">L</a>");
}

TEST_F(ReportsTest, CsvFileExactly) {
    auto result = sample_result("Muster");
    auto paths = corvane::write_reports(result);
    EXPECT_EQ(paths.csv, data.path() / "muster_hits.csv");
    // Records end in \r\n while the line break between context lines inside a quoted field is a
    // bare \n. The second hit shows that missing values keep their commas: seven empty columns lie
    // between the file name and "X".
    const std::string expected =
        "URL,Zeilennummer,MPCDatei,MinorPlanetNumber,MinorPlanetName,ProvDesignation,DiscoveryDate,DiscoveryYear,"
        "StationCode,StationName,Discoverer,HitType,KontextVorher,KontextNachher,Trefferzeile\r\n"
        "https://mpc.example/iau/lists/NumberedMPs000001.html,3,NumberedMPs000001.html,1,Alpha,1998 AB12,1998-01-05,"
        "1998,G96,Mt. Lemmon Survey,\"A. Muster, B. \"\"Q\"\" Beispiel\",Entdeckername,\"1: Head\n2: \","
        "\"4: next, line\",    (1) Alpha                1998 AB12  1998 01 05   Mt. Lemmon Survey  A. Muster\r\n"
        "https://mpc.example/iau/lists/NumberedMPs000001.html,6,NumberedMPs000001.html,,,,,,,,X,Text,,,"
        "2024 statistics <b>\r\n";
    EXPECT_EQ(slurp(paths.csv), expected);
}

TEST_F(ReportsTest, TextReportExactly) {
    auto result = sample_result("A&B <x>");
    auto paths = corvane::write_reports(result);
    // Nothing is escaped in this format. The hit's own line is marked with ">" and its context
    // lines are indented by two blanks to match. With page errors present, the file ends on the
    // last error without a final line break.
    const std::string expected =
        "A&B <x>-Treffer in direkt verlinkten MPC-NumberedMPs-Seiten\n"
        "Startseite: https://mpc.example/iau/lists/NumberedMPs.html\n"
        "Suchbegriff: A&B <x>\n"
        "Suchfeld: discoverer\n"
        "Anzahl untersuchter Seiten: 2\n"
        "Anzahl Treffer: 2\n"
        "Anzahl verschiedener Asteroiden mit \"A&B <x>\" im Entdeckernamen: 1\n"
        "Seitenfehler: 2\n"
        "\n"
        "Treffer 1\n"
        "URL: https://mpc.example/iau/lists/NumberedMPs000001.html\n"
        "Zeilennummer: 3\n"
        "MinorPlanetNumber: 1\n"
        "MinorPlanetName: Alpha\n"
        "ProvDesignation: 1998 AB12\n"
        "DiscoveryDate: 1998-01-05\n"
        "StationCode: G96\n"
        "StationName: Mt. Lemmon Survey\n"
        "Discoverer: A. Muster, B. \"Q\" Beispiel\n"
        "Kontext:\n"
        "  1: Head\n"
        "  2: \n"
        "> 3:     (1) Alpha                1998 AB12  1998 01 05   Mt. Lemmon Survey  A. Muster\n"
        "  4: next, line\n"
        "\n"
        "Treffer 2\n"
        "URL: https://mpc.example/iau/lists/NumberedMPs000001.html\n"
        "Zeilennummer: 6\n"
        "MinorPlanetNumber: \n"
        "MinorPlanetName: \n"
        "ProvDesignation: \n"
        "DiscoveryDate: \n"
        "StationCode: \n"
        "StationName: \n"
        "Discoverer: X\n"
        "Kontext:\n"
        "> 6: 2024 statistics <b>\n"
        "\n"
        "Fehlerhafte Seiten:\n"
        "- https://mpc.example/a.html: kaputt & weg\n"
        "- https://mpc.example/z.html: nicht im Cache";
    // In "A&B <x>" the "&" and the pair " <" each turn into one underscore, and the one from the
    // final ">" is dropped.
    EXPECT_EQ(paths.text, data.path() / "a_b_x_hits.txt");
    EXPECT_EQ(slurp(paths.text), expected);
}

TEST_F(ReportsTest, HtmlPageFragments) {
    auto result = sample_result("A&B <x>");
    // Changes the file name and the search field metric; the discoverer mode would leave no mode
    // part in the name.
    result.mode = "all";
    auto paths = corvane::write_reports(result);
    EXPECT_EQ(paths.html, data.path() / "a_b_x_all_hits.html");
    const std::string html = slurp(paths.html);
    // Uses EXPECT rather than ASSERT, so one run names every missing fragment instead of stopping
    // at the first.
    auto has = [&](const std::string& fragment) {
        EXPECT_NE(html.find(fragment), std::string::npos) << fragment;
    };
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix.
    EXPECT_EQ(html.rfind("<!doctype html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n", 0), 0u);
    // The closing tag and its line break are 8 bytes. On a shorter page the subtraction would wrap
    // around and substr would throw, which also fails the test.
    EXPECT_EQ(html.substr(html.size() - 8), "</html>\n");
    has("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">");
    has("<title>A&amp;B &lt;x&gt;-Treffer in MPC NumberedMPs</title>");
    has("<link rel=\"icon\" href=\"assets/favicon.ico\" sizes=\"any\">");
    has("<link rel=\"icon\" href=\"assets/corvane_icon.svg\" type=\"image/svg+xml\">");
    has("<link rel=\"apple-touch-icon\" href=\"assets/apple-touch-icon.png\">");
    has("<img class=\"report-logo\" src=\"assets/corvane_icon.svg\" alt=\"Corvane\">"
        "<h1>A&amp;B &lt;x&gt;-Treffer in direkt verlinkten MPC-NumberedMPs-Seiten</h1>");
    has("Startseite: <a href=\"https://mpc.example/iau/lists/NumberedMPs.html\">"
        "https://mpc.example/iau/lists/NumberedMPs.html</a>");
    has("<div class=\"metric\"><b>2</b>untersuchte Seiten</div>\n"
        "<div class=\"metric\"><b>2</b>Trefferzeilen</div>\n"
        "<div class=\"metric\"><b>1</b>verschiedene Asteroiden</div>\n"
        "<div class=\"metric\"><b>2</b>Seitenfehler</div>\n"
        "<div class=\"metric\"><b>kompletter Text</b>Suchfeld</div>");
    has("<table id=\"hits-table\">");
    // Columns marked as numbers have cells with a data-sort value, which is empty when the hit has
    // no number, as in the second row.
    has("<th data-rule=\"number\"><button type=\"button\">Zeilennummer</button></th>"
        "<th><button type=\"button\">MPC-Datei</button></th>"
        "<th data-rule=\"number\"><button type=\"button\">MinorPlanetNumber</button></th>");
    has("<th><button type=\"button\">Trefferart</button></th></tr></thead>");
    // First row: every link present.
    const std::string obj = "https://mpc.example/db_search/show_object?object_id=1";
    has("<tr><td data-sort=\"3\"><a href=\"" + PAGE + "\" title=\"" + PAGE +
        "\" target=\"_blank\" rel=\"noopener\">3</a></td><td>NumberedMPs000001.html</td>"
        "<td data-sort=\"1\"><a href=\"" + obj + "\" title=\"MPC-Datenbankseite\" target=\"_blank\" "
        "rel=\"noopener\">1</a></td>"
        "<td><a href=\"" + obj + "\" title=\"MPC-Datenbankseite\" target=\"_blank\" rel=\"noopener\">Alpha</a></td>"
        "<td><a href=\"" + obj + "\" title=\"MPC-Datenbankseite\" target=\"_blank\" rel=\"noopener\">1998 AB12</a>"
        "</td><td>1998-01-05</td>"
        "<td><a href=\"https://stations.example/stations/G96.html\" title=\"Stationscode auf Stationsliste\" "
        "target=\"_blank\" rel=\"noopener\">G96</a></td>"
        "<td><a href=\"https://lemmon.example/\" title=\"Stationsseite\" target=\"_blank\" rel=\"noopener\">"
        "Mt. Lemmon Survey</a></td>"
        "<td>A. Muster, B. &quot;Q&quot; Beispiel</td><td>Entdeckername</td></tr>");
    // Second row: no number, designation or station code, so no links there.
    has("<td data-sort=\"\"></td><td></td><td></td><td></td><td></td><td></td><td>X</td><td>Text</td></tr>");
    // Errors ordered by address.
    const auto a = html.find("<h2>Fehlerhafte Seiten</h2>");
    ASSERT_NE(a, std::string::npos);
    // The fragment runs on into the next <li>, so it matches only if another error follows this
    // one.
    has("<li><a href=\"https://mpc.example/a.html\" title=\"https://mpc.example/a.html\" target=\"_blank\" "
        "rel=\"noopener\">https://mpc.example/a.html</a>: kaputt &amp; weg</li>\n<li>");
    EXPECT_LT(html.find("mpc.example/a.html"), html.find("mpc.example/z.html"));
    has("Intl.Collator('de', {numeric: true})");
    has("--ink:#18202f");
}

// The mode is left unset, and the report must then say "discoverer". With no hits and no errors,
// the CSV is its header alone and the text ends right after the counts with a line break.
TEST_F(ReportsTest, NoHits) {
    SearchResult r;
    r.term = "Niemand";
    r.pages_examined = 4;
    r.stats = corvane::build_statistics({}, 4, 0);
    auto paths = corvane::write_reports(r);
    EXPECT_EQ(slurp(paths.csv),
              "URL,Zeilennummer,MPCDatei,MinorPlanetNumber,MinorPlanetName,ProvDesignation,DiscoveryDate,"
              "DiscoveryYear,StationCode,StationName,Discoverer,HitType,KontextVorher,KontextNachher,Trefferzeile\r\n");
    EXPECT_EQ(slurp(paths.text),
              "Niemand-Treffer in direkt verlinkten MPC-NumberedMPs-Seiten\n"
              "Startseite: https://mpc.example/iau/lists/NumberedMPs.html\n"
              "Suchbegriff: Niemand\n"
              "Suchfeld: discoverer\n"
              "Anzahl untersuchter Seiten: 4\n"
              "Anzahl Treffer: 0\n"
              "Anzahl verschiedener Asteroiden mit \"Niemand\" im Entdeckernamen: 0\n"
              "Seitenfehler: 0\n");
    const std::string html = slurp(paths.html);
    EXPECT_NE(html.find("<tbody>\n</tbody>"), std::string::npos);
    EXPECT_EQ(html.find("Fehlerhafte Seiten"), std::string::npos);
    // The header row opens with <tr><th, so this pattern would match a data row alone.
    EXPECT_EQ(html.find("<tr><td"), std::string::npos);
}

// The distinct-objects line names the term only when there is one: a search with an
// empty term and filters searched no name.
TEST_F(ReportsTest, AsteroidCountLabelWithAndWithoutATerm) {
    corvane::SearchFilters code_and_year;
    code_and_year.code = "566";
    // Equal bounds must print as the single year "Jahr 2005", not as a range.
    code_and_year.year_from = code_and_year.year_to = 2005;
    const struct {
        std::string term;
        corvane::SearchFilters filters;
        std::string expected;
    } cases[] = {
        {"Reinmuth", {}, "Anzahl verschiedener Asteroiden mit \"Reinmuth\" im Entdeckernamen"},
        {"Reinmuth", code_and_year, "Anzahl verschiedener Asteroiden mit \"Reinmuth\" im Entdeckernamen (Code 566, Jahr 2005)"},
        {"", code_and_year, "Anzahl verschiedener Asteroiden (Code 566, Jahr 2005)"},
        {"", {}, "Anzahl verschiedener Asteroiden"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(corvane::asteroid_count_label(c.term, "discoverer", c.filters), c.expected) << c.term;
        SearchResult r;
        r.term = c.term;
        r.filters = c.filters;
        auto paths = corvane::write_reports(r);
        // The leading line break and the ": 0" pin the whole line. Without them the bare label of
        // the last case would also match any longer label that begins the same way.
        EXPECT_NE(slurp(paths.text).find("\n" + c.expected + ": 0\n"), std::string::npos) << c.term;
    }
}

TEST_F(ReportsTest, ModePhrasesOfTheTextReport) {
    // A mode without a phrase of its own, such as "custom", is printed as it stands.
    const std::pair<std::string, std::string> cases[] = {
        {"minor_name", "im Kleinplanetennamen"}, {"all", "im Namen oder Text"}, {"custom", "custom"}};
    for (const auto& [mode, phrase] : cases) {
        SearchResult r;
        r.term = "x";
        r.mode = mode;
        auto paths = corvane::write_reports(r);
        EXPECT_NE(slurp(paths.text).find("Anzahl verschiedener Asteroiden mit \"x\" " + phrase + ": 0\n"),
                  std::string::npos)
            << mode;
        EXPECT_NE(slurp(paths.text).find("Suchfeld: " + mode + "\n"), std::string::npos);
    }
}

// Large results are made in slices on several threads; the files must read as one
// sequence all the same.
TEST_F(ReportsTest, LargeResultsKeepTheirOrder) {
    SearchResult r;
    r.term = "Viele";
    const int n = 25000;
    for (int k = 1; k <= n; ++k) {
        CatalogueRecord h;
        h.url = PAGE;
        h.page = h.mpc_file = "NumberedMPs000001.html";
        // The line number and the planet number both carry the index, so each row can be
        // recognised by its place in all three files.
        h.line_no = k;
        h.minor_planet_number = std::to_string(k);
        h.line = "line " + std::to_string(k);
        h.before = {{k - 1, "x"}};
        r.hits.push_back(h);
    }
    auto paths = corvane::write_reports(r);
    const std::string csv = slurp(paths.csv), text = slurp(paths.text), html = slurp(paths.html);
    // The CSV position starts behind the header row; the other two searches start at the top of
    // their files.
    size_t pos = csv.find("\r\n") + 2, tpos = 0, hpos = 0;
    for (int k = 1; k <= n; ++k) {
        const std::string row = PAGE + "," + std::to_string(k) + ",NumberedMPs000001.html," + std::to_string(k) + ",";
        // Compares at the exact position where the previous row ended, so a missing, doubled or
        // swapped row fails at once. ASSERT stops there rather than reporting thousands of
        // follow-on failures.
        ASSERT_EQ(csv.compare(pos, row.size(), row), 0) << k;
        pos = csv.find("\r\n", pos) + 2;
        // The line break after the number keeps "Treffer 1" from matching "Treffer 10".
        const std::string block = "Treffer " + std::to_string(k) + "\nURL: ";
        // The search resumes behind the previous block, so a block written too early is not found.
        size_t t = text.find(block, tpos);
        ASSERT_NE(t, std::string::npos) << k;
        // The length is 15 characters for the line break and label, the digits of k, and 1 for the
        // closing line break: 16 plus the digits. For k = 25000 that is 21.
        ASSERT_EQ(text.compare(t + block.size() + PAGE.size(), 16 + std::to_string(k).size(),
                               "\nZeilennummer: " + std::to_string(k) + "\n"),
                  0);
        tpos = t + block.size();
        size_t h = html.find("<tr><td data-sort=\"" + std::to_string(k) + "\">", hpos);
        ASSERT_NE(h, std::string::npos) << k;
        hpos = h + 1;
    }
    // After the last row the position must be the end of the file, which rules out surplus rows.
    EXPECT_EQ(pos, csv.size());
    // The last hit's block ends with its empty line, which joining leaves as a final break.
    const std::string last = "  24999: x\n> 25000: line 25000\n";
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
    // A result of this size must give the page this class pair.
    EXPECT_NE(html.find("class=\"many loading\""), std::string::npos);
    EXPECT_EQ(html.substr(html.size() - 8), "</html>\n");
}

// When one of the three files cannot be written (here a file-size limit that the HTML
// page exceeds), none of the old reports is replaced and no temporary file stays.
TEST_F(ReportsTest, ThreeFilesAreReplacedTogether) {
    SearchResult big;
    big.term = "x";
    for (int k = 1; k <= 200; ++k) {
        CatalogueRecord h;
        h.url = PAGE;
        h.line_no = k;
        h.line = "line " + std::to_string(k);
        big.hits.push_back(h);
    }
    auto paths = corvane::write_reports(big);
    const auto csv_size = fs::file_size(paths.csv);
    // Precondition for the limit set below: at one byte more than the CSV's size, the CSV still
    // fits and the HTML page does not.
    ASSERT_GT(fs::file_size(paths.html), csv_size + 1);
    // Same term, hence the same three paths: this run replaces the big reports with small ones,
    // and their contents are what the failed run must leave in place.
    SearchResult small;
    small.term = "x";
    corvane::write_reports(small);
    const std::string csv = slurp(paths.csv), html = slurp(paths.html), text = slurp(paths.text);

    ::signal(SIGXFSZ, SIG_IGN);
    // Going over the file-size limit raises SIGXFSZ, whose default action ends the process. With
    // the signal ignored, the write fails with an error that the code can report.
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limit = saved;
    // Lowers just the soft limit. The hard limit stays as it was, so an unprivileged process may
    // raise the soft one again afterwards.
    limit.rlim_cur = csv_size + 1;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    // EXPECT rather than ASSERT, because the limit and the signal handling must be restored even
    // when this check fails.
    EXPECT_THROW(corvane::write_reports(big), corvane::Error);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, SIG_DFL);

    EXPECT_EQ(slurp(paths.csv), csv);
    EXPECT_EQ(slurp(paths.html), html);
    EXPECT_EQ(slurp(paths.text), text);
    for (const auto& e : fs::directory_iterator(data.path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

// Temporary files of a killed run go at the next start; others' files and those of a
// living writer stay.
TEST_F(ReportsTest, StaleTemporaryFilesOfAKilledRunAreRemoved) {
    const fs::path dir = data.path();
    const std::string dead = "999999999";  // above any pid_max
    // The names to remove end in ".tmp-", a process number, a dash and a counter. The ones to keep
    // fail one condition each: the parent process is still running, "12x" is not a number,
    // "keep.tmp" lacks the suffix, and "notes.txt" is an ordinary file.
    for (const std::string& name : std::vector<std::string>{"x_hits.csv.tmp-" + dead + "-0",
                                                            "mpc_links.json.tmp-" + dead + "-12",
                                                            "keep.tmp-" + std::to_string(::getppid()) + "-1",
                                                            "keep.tmp-12x-1", "keep.tmp", "notes.txt"})
        std::ofstream(dir / name) << "x";
    // The returned count covers both files of the dead process; the next line then checks one of
    // them by name.
    EXPECT_EQ(corvane::remove_stale_temporary_files(dir), 2);
    EXPECT_FALSE(fs::exists(dir / ("x_hits.csv.tmp-" + dead + "-0")));
    for (const std::string& name : std::vector<std::string>{"keep.tmp-" + std::to_string(::getppid()) + "-1",
                                                            "keep.tmp-12x-1", "keep.tmp", "notes.txt"})
        EXPECT_TRUE(fs::exists(dir / name)) << name;
}

TEST_F(ReportsTest, UnwritableFolderFailsWithTheError) {
    // A regular file takes the place of the data folder, so no report can be created beneath it.
    // Unlike removed write permission, this also stops a process running as root.
    const fs::path blocker = data.path() / "not-a-folder";
    corvane::write_file_atomic(blocker, "x");
    corvane::set_data_dir(blocker);
    SearchResult r;
    r.term = "x";
    EXPECT_THROW(corvane::write_reports(r), corvane::Error);
    // Points the library back to the fixture's folder, since the failed call does not undo the
    // setting.
    corvane::set_data_dir(data.path());
}

}  // namespace
