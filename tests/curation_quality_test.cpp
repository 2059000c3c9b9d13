// Parser quality, the cleaned export (streamed CSV and JSON) and the problem stations.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "corvane_core/json_io.h"
#include "corvane_core/paths.h"
#include "corvane_core/search_db.h"
#include "corvane_core/stations.h"
#include "corvane_gui/curation/curation.h"
#include "corvane_gui/curation/quality.h"
#include "evaluation_fixture.h"

namespace fs = std::filesystem;
using namespace corvane;
using namespace evaluation_fixture;

namespace {

// Binary mode keeps CR LF pairs as they are on disk, so the comparisons below are byte for byte. A
// file that cannot be opened reads as an empty string and then fails the caller's comparison, not
// this function.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Quotes the field whether or not it needs it, and doubles each inner quote: a"b becomes "a""b".
// It therefore suits only fields that the exporter has to quote as well.
std::string csv_quoted(const std::string& field) {
    std::string q = "\"";
    for (char ch : field) q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    return q + "\"";
}

// Splits at each CR LF without looking at CSV quotes, so it fits only exports whose fields hold no
// CR LF themselves. Empty text gives no rows and passes the check at the end.
std::vector<std::string> split_crlf(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t pos; (pos = text.find("\r\n", start)) != std::string::npos; start = pos + 2)
        out.push_back(text.substr(start, pos - start));
    // After the loop, start is one past the last separator. For "a\r\nb\r\n" it moves 0, 3, 6 and
    // equals the size; for "a\r\nb" it stops at 3 of 4, and the trailing "b" is reported and not
    // returned.
    EXPECT_EQ(start, text.size()) << "every line ends with CR LF";
    return out;
}

// A station list whose Kleinfeld entry has its own web address.
void write_station_list() {
    // Each station is stored twice: once under its code, and once under each spelling that
    // station_name_variants yields, with the whole entry repeated. G96 gets an empty station_url,
    // so only K01 can show a web address in a cleaned record.
    json by_code = json::object(), by_name = json::object();
    for (auto [code, name, url] : {std::tuple<const char*, const char*, const char*>{"G96", "Mount Lemmon Survey", ""},
                                   {"K01", "Kleinfeld", "https://kleinfeld.example/"}}) {
        json e = {{"code", code},
                  {"name", name},
                  {"code_url", std::string("https://stations.example/stations/") + code + ".html"},
                  {"station_url", url}};
        by_code[code] = e;
        // The first station to claim a spelling keeps it; a later one with the same variant does
        // not replace it.
        for (const auto& v : station_name_variants(name))
            if (!by_name.contains(v)) by_name[v] = e;
    }
    write_json(paths().stations_cache_path, json{{"source_url", "https://stations.example/stations/"},
                                                 {"fetched_at", "2026-06-07T10:00:00+00:00"},
                                                 {"count", 2},
                                                 {"by_code", by_code},
                                                 {"by_name", by_name}});
    // The caches are dropped after the file is written, because the tests share one process and a
    // lookup must not answer from a list read earlier.
    reset_station_caches();
    clear_derived_caches();
}

// Builds a record without going through the parser, so a test can pair fields and raw text that no
// real line would combine. discovery_reference stays empty, which the reference check depends on,
// and the default raw text raises no reference issue by itself.
CatalogueRecord record(const std::string& date, const std::string& station, const std::string& discoverer,
                       const std::string& raw = "(1) raw") {
    CatalogueRecord r;
    r.url = page_url("NumberedMPs000001.html");
    r.page = "NumberedMPs000001.html";
    r.line_no = 7;
    r.line = raw;
    r.minor_planet_number = "1";
    r.prov_designation = "2001 AB1";
    r.discovery_date = date;
    r.station_name = station;
    r.discoverer = discoverer;
    return r;
}

// Reduces each issue to "issue/field" and keeps the order, so comparing with a list checks both
// which tests fired and in what sequence.
std::vector<std::string> kinds(const std::vector<QualityIssue>& issues) {
    std::vector<std::string> out;
    for (const auto& q : issues) out.push_back(q.issue + "/" + q.field);
    return out;
}

// Gives each test its own data directory, station list and one stored page. The data member is
// constructed before SetUp runs, so the directory exists when the list and the page are written.
// entries and index are kept together because the record functions take both, and the index is
// built from those same entries.
class QualityTest : public ::testing::Test {
protected:
    void SetUp() override {
        write_station_list();
        // Each of the eight lines has a role: 1 has no number, 2 has a number but does not parse,
        // 3 lacks station and discoverer, 4 carries a reference and characters that need CSV
        // quoting, 5 is a station known under another spelling, 6 and 7 form one problem group,
        // and 8 has a comma in the discoverer. Adding or moving a line changes the counts and line
        // numbers expected in several tests.
        store_pages({{"NumberedMPs000001.html",
                      {"Heading without any number", "    (42) Brennhagen", line(3, "", ""),
                       line(4, "Kleinfeld", "123 B. Beispiel", "Bär \"Q\"\\"), line(5, "Mt. Lemmon", "A. Muster"),
                       line(6, "Nowhere", "Nobody"), line(7, "Nowhere", "Nobody"),
                       line(8, "Somewhere Else", "\u0160afa\u0159\u00edk, J., Zweiter")}}});
        // The list must be on disk before this call, since the entries come from it.
        entries = station_code_entries();
        index = station_code_token_index(entries);
    }
    DataDir data;
    StationEntries entries;
    StationTokenIndex index;
};

}  // namespace

TEST(QuotedLiteral, QuotesAndEscapesLikeTheOriginalLiterals) {
    // Single quotes are the default; double quotes are used only when the text holds an apostrophe
    // and no double quote. With both present, single quotes stay and the apostrophe is escaped.
    // Control characters, the no-break space and U+2028 become escapes, while printable letters
    // such as ä stay as they are.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "''"},
        {"1999-1-02", "'1999-1-02'"},
        {"it's", "\"it's\""},
        {"a'b\"c", "'a\\'b\"c'"},
        {"say \"x\"", "'say \"x\"'"},
        {"back\\slash", "'back\\\\slash'"},
        {"tab\tnew\nret\r", "'tab\\tnew\\nret\\r'"},
        {std::string("\x01\x7f", 2), "'\\x01\\x7f'"},
        {"nbsp\u00a0", "'nbsp\\xa0'"},
        {"line\u2028sep", "'line\\u2028sep'"},
        {"B\u00e4r \u00c5", "'B\u00e4r \u00c5'"},
    };
    for (const auto& [text, literal] : cases) EXPECT_EQ(quoted_literal(text), literal) << text;
}

TEST(ParenNumber, OneToSevenDigitsInParentheses) {
    EXPECT_TRUE(has_paren_number("x (1) y"));
    EXPECT_TRUE(has_paren_number("(1234567)"));
    EXPECT_FALSE(has_paren_number("(12345678)"));
    EXPECT_FALSE(has_paren_number("() (a1) (12"));
    // A group with too many digits does not end the search: the eight digits are passed over and
    // (9) still counts.
    EXPECT_TRUE(has_paren_number("(12345678) (9)"));
}

TEST_F(QualityTest, IssuesOfOneRecordInTheOrderOfTesting) {
    // Everything missing: three empty fields, the date and no station code.
    CatalogueRecord empty = record("", "", "");
    // A field of blanks only counts as empty, just like one of zero length.
    empty.prov_designation = "  ";
    std::vector<QualityIssue> issues = parser_quality_issues_for_record(empty, entries, index);
    EXPECT_EQ(kinds(issues), (std::vector<std::string>{"Feld leer/ProvDesignation", "Datumsformat/DiscoveryDate",
                                                       "Feld leer/StationName", "Feld leer/Discoverer",
                                                       "Stationscode unbekannt/StationCode"}));
    // The value is shown as a quoted literal, so even an empty date is visible in the message.
    EXPECT_EQ(issues[1].detail, "Unerwartetes Datum: ''");
    // The facts the window words them from.
    const QualityCheck checks[] = {QualityCheck::prov_designation_empty, QualityCheck::date_format,
                                   QualityCheck::station_name_empty, QualityCheck::discoverer_empty,
                                   QualityCheck::station_code_unknown};
    for (size_t i = 0; i < std::size(checks); ++i) EXPECT_EQ(issues[i].check, checks[i]) << i;
    EXPECT_EQ(issues[1].value, "''");
    EXPECT_EQ(issues[0].page, "NumberedMPs000001.html");
    EXPECT_EQ(issues[0].line, 7);
    EXPECT_EQ(issues[0].number, "1");
    EXPECT_EQ(issues[0].raw, "(1) raw");

    // The cases sit in pairs on either side of a limit. "123 A. Muster" is reported as an
    // unseparated reference and "12 A. Muster" is not, so two leading digits are too few. In the
    // raw text, "2001 AB1" is reported but "2001" at the end of the line is not, because nothing
    // follows the number.
    const std::vector<std::tuple<CatalogueRecord, std::vector<std::string>>> cases = {
        {record("1999-01-02", "Kleinfeld", "A. Muster"), {}},
        {record("1999-1-02", "Kleinfeld", "A. Muster"), {"Datumsformat/DiscoveryDate"}},
        {record("1999-01-02", "Kleinfeld", "123 A. Muster"), {"Referenz nicht getrennt/Discoverer"}},
        {record("1999-01-02", "Kleinfeld", "12 A. Muster"), {}},
        {record("1999-01-02", "Kleinfeld", "A. Muster", "(1) x  2001 AB1"), {"Referenz pruefen/DiscoveryReference"}},
        {record("1999-01-02", "Kleinfeld", "A. Muster", "(1) x  2001"), {}},
        // The date and the designation of an ordinary line are no reference; a number glued
        // to the site by one blank after the date is.
        {record("1998-11-19", "Kleinfeld", "A. Muster",
                "  (12345) 1998 WX12          1998 11 19  Kleinfeld         A. Muster"),
         {}},
        {record("1998-11-19", "Kleinfeld", "A. Muster",
                "  (12345) 1998 WX12          1998 11 19  Zelenchukskaya Stn 84384 Kryachko, T. V."),
         {"Referenz pruefen/DiscoveryReference"}},
        {record("1998-11-19", "Kleinfeld", "A. Muster",
                "  (12345) 1998 WX12          1998 11 19  Kleinfeld   84384  A. Muster"),
         {"Referenz pruefen/DiscoveryReference"}},
        // A number at the end of the line has nothing after it; four digits glued to a word are none.
        {record("1998-11-19", "Kleinfeld", "A. Muster",
                "  (12345) 1998 WX12          1998 11 19  Kleinfeld         A. Muster 1234"),
         {}},
        {record("1998-11-19", "Kleinfeld", "A. Muster",
                "  (12345) 1998 WX12          1998 11 19  Kleinfeld1234 A. Muster"),
         {}},
        {record("1999-01-02", "Nowhere", "Nobody"), {"Stationscode unbekannt/StationCode"}},
        // A discoverer-text override gives the code whatever the station.
        {record("1999-01-02", "Nowhere", "Mt. Lemmon Survey"), {}},
    };
    for (const auto& [r, expected] : cases)
        EXPECT_EQ(kinds(parser_quality_issues_for_record(r, entries, index)), expected) << r.discovery_date << " "
                                                                                         << r.discoverer << " " << r.line;
    // The same raw text was reported above; a filled discovery_reference is enough to silence that
    // check.
    CatalogueRecord with_reference = record("1999-01-02", "Kleinfeld", "A. Muster", "(1) x  2001 AB1");
    with_reference.discovery_reference = "123";
    EXPECT_TRUE(parser_quality_issues_for_record(with_reference, entries, index).empty());
    EXPECT_EQ(parser_quality_issues_for_record(record("1999-1-02", "Kleinfeld", "A"), entries, index)[0].detail,
              "Unerwartetes Datum: '1999-1-02'");
}

TEST_F(QualityTest, PassReportsUnparsedLinesAndSkipsLinesWithoutNumber) {
    ProgressLog log;
    std::vector<QualityIssue> issues = collect_parser_quality_rows(log.callback());
    // ASSERT stops the test here, as the next lines index the first issue.
    ASSERT_FALSE(issues.empty());
    EXPECT_EQ(issues[0].issue, "Nicht geparst");
    EXPECT_EQ(issues[0].field, "Trefferzeile");
    EXPECT_EQ(issues[0].line, 2);
    EXPECT_EQ(issues[0].number, "");
    EXPECT_EQ(issues[0].detail, "    (42) Brennhagen");
    long long not_parsed = 0, previous_line = 0;
    for (const auto& q : issues) {
        EXPECT_NE(q.line, 1) << "the heading holds no number";
        // Equal line numbers are allowed because one line can raise several issues.
        EXPECT_GE(q.line, previous_line) << "page and line order";
        previous_line = q.line;
        not_parsed += q.issue == "Nicht geparst";
    }
    EXPECT_EQ(not_parsed, 1);
    // The line without station and discoverer: both empty fields and no code.
    std::vector<QualityIssue> line3;
    for (const auto& q : issues)
        if (q.line == 3) line3.push_back(q);
    // Besides the two empty fields and the unknown code, the date and reference checks fire for
    // this line too, and the order is again that of testing.
    EXPECT_EQ(kinds(line3), (std::vector<std::string>{"Datumsformat/DiscoveryDate", "Feld leer/StationName",
                                                      "Feld leer/Discoverer", "Referenz pruefen/DiscoveryReference",
                                                      "Stationscode unbekannt/StationCode"}));
    // Progress is counted in pages here, not lines: one stored page gives one report, 1 of 1.
    ASSERT_EQ(log.reports.size(), 1u);
    EXPECT_EQ(log.reports[0].step, ProgressStep::parser_quality);
    EXPECT_EQ(log.reports[0].done, 1);
    EXPECT_EQ(log.reports[0].total, 1);

    fs::path csv = export_parser_quality_rows();
    EXPECT_EQ(csv, data.path() / "corvane_parser_quality.csv");
    std::vector<std::string> rows = split_crlf(slurp(csv));
    // One row for each issue plus the header. The export runs its own pass, so this also checks
    // that it finds the same number of issues as the direct call.
    ASSERT_EQ(rows.size(), issues.size() + 1);
    EXPECT_EQ(rows[0], "issue,field,page,line,number,detail,raw");
    // The number column is empty for an unparsed line, hence the two commas after 2; detail and
    // raw both hold the whole line.
    EXPECT_EQ(rows[1], "Nicht geparst,Trefferzeile,NumberedMPs000001.html,2,,    (42) Brennhagen,    (42) Brennhagen");
}

TEST_F(QualityTest, CleanedRecordFields) {
    CleanedRecord empty = cleaned_record_from_mpc_record(record("2001-01-15", "", ""), entries, index);
    EXPECT_EQ(empty.discoverer_canonical, "Unknown");
    // An empty discoverer still receives a full credit of 1.0 under "Unknown", whereas the
    // canonical station name stays empty.
    EXPECT_EQ(empty.discoverer_credits, (DiscovererCredits{{"Unknown", 1.0}}));
    EXPECT_EQ(empty.station_code, "Unknown");
    EXPECT_EQ(empty.station_code_url, "");
    EXPECT_EQ(empty.station_name_canonical, "");

    CleanedRecord lemmon =
        cleaned_record_from_mpc_record(record("2001-01-15", "Mt. Lemmon", "Mt. Lemmon Survey, A. B."), entries, index);
    EXPECT_EQ(lemmon.station_code, "G96");  // override of the discoverer text
    EXPECT_EQ(lemmon.station_code_url, "https://stations.example/stations/G96.html");
    // The result is neither the raw "Mt. Lemmon" nor the list's "Mount Lemmon Survey".
    EXPECT_EQ(lemmon.station_name_canonical, "Mount Lemmon");  // default name override
    // The comma does not split this text: initials after it belong to the name before them. "Zed,
    // Alpha" below is split into two people.
    EXPECT_EQ(lemmon.discoverer_canonical, "Mt. Lemmon Survey, A. B.");

    CleanedRecord kleinfeld = cleaned_record_from_mpc_record(record("2001-01-15", "Kleinfeld", "Zed, Alpha"), entries, index);
    EXPECT_EQ(kleinfeld.station_code, "K01");
    EXPECT_EQ(kleinfeld.station_url, "https://kleinfeld.example/");
    // The names are put in sorted order, and the credit is shared evenly: two names get 1/2 each.
    EXPECT_EQ(kleinfeld.discoverer_canonical, "Alpha; Zed");
    EXPECT_EQ(kleinfeld.discoverer_credits, (DiscovererCredits{{"Alpha", 0.5}, {"Zed", 0.5}}));
    EXPECT_EQ(credits_csv_text(kleinfeld.discoverer_credits),
              "[{\"name\": \"Alpha\", \"credit\": 0.5}, {\"name\": \"Zed\", \"credit\": 0.5}]");
}

TEST_F(QualityTest, StreamedJsonObjectEqualsTheJsonWriter) {
    CleanedRecord c = cleaned_record_from_mpc_record(record("2001-01-15", "St\u00e4tion \"1\"", "A\\B, C\tD, E"), entries, index);
    // The array holds a NUL in the middle, so the string is built with an explicit length; sizeof
    // less one drops only the closing terminator. A plain conversion from the literal would stop
    // after "ctl".
    const char controls[] = "ctl\0\x01\x1f\x7f \u00e9";
    c.line = std::string(controls, sizeof controls - 1);
    // One third has no short decimal form, so both writers must also format floating-point numbers
    // alike.
    c.discoverer_credits.push_back({"Third", 1.0 / 3});
    std::string streamed;
    append_cleaned_record_json(streamed, c);
    EXPECT_EQ(streamed, dump_pretty(cleaned_record_to_json(c)));
}

TEST_F(QualityTest, CleanedExportWritesBothFilesInOnePass) {
    ProgressLog first;
    CleanedExportPaths paths_out = export_cleaned_records(first.callback());
    EXPECT_EQ(paths_out.csv, data.path() / "corvane_cleaned_objects.csv");
    EXPECT_EQ(paths_out.json, data.path() / "corvane_cleaned_objects.json");

    std::vector<CleanedRecord> records = collect_cleaned_records();
    // Eight stored lines less the heading and the unparsed line leave six. ASSERT guards the row
    // indexing below.
    ASSERT_EQ(records.size(), 6u);  // every parsed line: not the heading, not the unparsed one
    json expected = json::array();
    for (const auto& r : records) expected.push_back(cleaned_record_to_json(r));
    // The streamed file must match, byte for byte, the array that the JSON writer would produce in
    // one go, including indentation and separators.
    EXPECT_EQ(slurp(paths_out.json), dump_pretty(expected));

    std::vector<std::string> rows = split_crlf(slurp(paths_out.csv));
    ASSERT_EQ(rows.size(), records.size() + 1);
    EXPECT_EQ(rows[0],
              "URL,Page,Zeilennummer,MinorPlanetNumber,MinorPlanetName,ProvDesignation,DiscoveryDate,DiscoveryYear,"
              "DiscoveryReference,StationName,StationNameCanonical,StationCode,StationCodeURL,StationURL,Discoverer,"
              "DiscovererCanonical,DiscovererCredits,Trefferzeile");
    const std::string raw4 = line(4, "Kleinfeld", "123 B. Beispiel", "B\u00e4r \"Q\"\\");
    EXPECT_EQ(rows[2], "https://mpc.example/iau/lists/NumberedMPs000001.html,NumberedMPs000001.html,4,4,"
                       "\"B\u00e4r \"\"Q\"\"\\\",2001 AB4,2001-01-15,2001,123,Kleinfeld,Kleinfeld,K01,"
                       "https://stations.example/stations/K01.html,https://kleinfeld.example/,B. Beispiel,B. Beispiel,"
                       "\"[{\"\"name\"\": \"\"B. Beispiel\"\", \"\"credit\"\": 1.0}]\"," +
                           csv_quoted(raw4));

    // The total comes from the database when it is current, else from a counting pass.
    auto last = first.of_step(ProgressStep::clean_export).back();
    EXPECT_EQ(last.done, 6);
    EXPECT_EQ(last.total, 6);
    // With the database built, the second export can take its total from there; its last report
    // must read the same as the one from the counting pass.
    ensure_search_database();
    ProgressLog second;
    export_cleaned_records(second.callback());
    EXPECT_EQ(ProgressLog::line(second.of_step(ProgressStep::clean_export).back()), ProgressLog::line(last));
    // No temporary file may remain after a successful export.
    for (const auto& entry : fs::directory_iterator(data.path()))
        EXPECT_EQ(entry.path().extension() == ".tmp", false) << entry.path();
}

TEST_F(QualityTest, FullDiskKeepsTheEarlierFilesAndNamesTheFile) {
    // Enough lines that the export outgrows the limit below.
    std::vector<std::string> lines;
    // Replaces the fixture's page, since its six records would give files too small for the limits
    // used below.
    for (int i = 1; i <= 60; ++i) lines.push_back(line(i, "Kleinfeld", "Person " + std::to_string(i)));
    store_pages({{"NumberedMPs000001.html", lines}});
    CleanedExportPaths out = export_cleaned_records();
    const std::string csv_before = slurp(out.csv), json_before = slurp(out.json);
    ASSERT_GT(json_before.size(), 20000u);
    // The additional line makes the next export differ from the saved contents, so unchanged files
    // prove that nothing was replaced.
    lines.push_back(line(61, "Kleinfeld", "Newcomer"));
    store_pages({{"NumberedMPs000001.html", lines}});
    // These run before the limit is set, because RLIMIT_FSIZE applies to every file the process
    // writes and only the export should meet it.
    ensure_search_database();
    canonical_name_maps();

    // The second limit is the midpoint of both sizes. A gap above 2000 bytes puts it more than
    // 1000 above the CSV size, which leaves room for the added line. With 20000 and 40000 bytes,
    // for example, the limit would be 30000: the CSV fits and the JSON does not.
    ASSERT_LT(csv_before.size() + 2000, json_before.size());
    // First the CSV file runs out of space, then (with room for the CSV) the JSON file.
    for (rlim_t limit : {rlim_t(8192), rlim_t((csv_before.size() + json_before.size()) / 2)}) {
        struct rlimit saved {};
        ::getrlimit(RLIMIT_FSIZE, &saved);
        // By default SIGXFSZ ends the process. When it is ignored, the write that crosses the
        // limit fails with an error that the export can report.
        auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise
        // the soft one again afterwards.
        struct rlimit small = saved;
        small.rlim_cur = limit;
        ::setrlimit(RLIMIT_FSIZE, &small);
        // Stays empty if the export does not throw, and then the search for the file name fails.
        std::string message;
        try {
            export_cleaned_records();
        } catch (const Error& e) {
            message = e.what();
        }
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ::signal(SIGXFSZ, old_handler);

        const fs::path& failed = limit == 8192 ? out.csv : out.json;
        // The colon right after the path requires the message to name the final file; a name with
        // a further suffix such as .tmp would not match.
        EXPECT_NE(message.find(failed.string() + ":"), std::string::npos) << limit << ": " << message;
        // Both files must keep their earlier contents in both rounds. In the second round the CSV
        // has room to be written completely, yet it must not replace the old one once the JSON
        // fails.
        EXPECT_EQ(slurp(out.csv), csv_before) << limit;
        EXPECT_EQ(slurp(out.json), json_before) << limit;
        for (const auto& entry : fs::directory_iterator(data.path()))
            EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
    EXPECT_NE(export_cleaned_records().json, fs::path());  // works again with room to write
    // The 61st line now reaches the file, so the export really wrote anew.
    EXPECT_NE(slurp(out.json), json_before);
}

TEST_F(QualityTest, ProblemStationsListUnknownCodesWithExamples) {
    ProgressLog log;
    fs::path csv = export_problem_stations(log.callback());
    EXPECT_EQ(csv, data.path() / "corvane_problem_stations.csv");
    std::vector<std::string> rows = split_crlf(slurp(csv));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0],
              "StationName,Discoverer,StationCode,Count,ExampleNumber,ExamplePage,ExampleLine,ExampleURL,ExampleRawLine");
    const std::string url = page_url("NumberedMPs000001.html");
    EXPECT_EQ(rows[1], "Nowhere,Nobody,Unknown,2,6,NumberedMPs000001.html,6," + url + "," + line(6, "Nowhere", "Nobody"));
    // Cutting before the page name leaves the first five columns. The discoverer holds commas and
    // is therefore quoted.
    EXPECT_EQ(rows[2].substr(0, rows[2].find(",NumberedMPs")),
              "Somewhere Else,\"\u0160afa\u0159\u00edk, J., Zweiter\",Unknown,1,8");
    EXPECT_EQ(rows[3].substr(0, rows[3].find(",NumberedMPs")), "Unknown,Unknown,Unknown,1,3");
    EXPECT_EQ(log.reports.back().step, ProgressStep::problem_stations);
    EXPECT_EQ(log.reports.back().done, 1);
    EXPECT_EQ(log.reports.back().total, 1);
}

TEST(ProblemStations, WithoutProblemLinesOnlyTheHeader) {
    // Set up by hand rather than with the fixture, whose page contains problem lines. The data
    // directory has to exist before the list is written.
    DataDir data;
    write_station_list();
    store_pages({{"NumberedMPs000001.html", {line(1, "Kleinfeld", "A. Muster")}}});
    EXPECT_EQ(slurp(export_problem_stations()),
              "StationName,Discoverer,StationCode,Count,ExampleNumber,ExamplePage,ExampleLine,ExampleURL,"
              "ExampleRawLine\r\n");
}

TEST(QualityPasses, WorkerThreadsGiveTheSequentialFiles) {
    DataDir data;
    write_station_list();
    std::vector<std::pair<std::string, std::vector<std::string>>> pages;
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"Kleinfeld", "A. Muster"}, {"Nowhere", "Nobody"}, {"Mt. Lemmon", "Mt. Lemmon Survey, B. C."},
        {"", ""},                   {"Elsewhere", "Zed, Alpha"}, {"Nowhere", "Somebody"}};
    long long number = 1;
    // Twelve pages with seven parsed lines each give 84 records; each page also starts with one
    // unparsed line, which does not advance the running number.
    for (int p = 0; p < 12; ++p) {
        std::vector<std::string> lines{"    (" + std::to_string(number + 500) + ") Unparsed"};
        for (int k = 0; k < 7; ++k) {
            // Steps of 5 modulo 6 reach all six texts before repeating. Page 0 takes 0, 5, 4, 3,
            // 2, 1, 0, and each later page starts one further, so the pages differ in content.
            const auto& [station, discoverer] = texts[(p + k * 5) % texts.size()];
            lines.push_back(line(number++, station, discoverer));
        }
        // Adding 100000 and cutting the first digit pads the number with zeros: page 0 gives 00001
        // and page 11 gives 11001. The equal width makes name order agree with number order.
        pages.emplace_back("NumberedMPs" + std::to_string(100000 + p * 1000 + 1).substr(1) + ".html", lines);
    }
    store_pages(pages);
    // Joins the contents of all four files and then the progress reports, so one comparison covers
    // the order of reports as well as the data. Each file is read right after its export, because
    // the next run writes to the same paths.
    auto run = [&] {
        ProgressLog log;
        std::string out;
        CleanedExportPaths p = export_cleaned_records(log.callback());
        out += slurp(p.csv) + slurp(p.json) + slurp(export_problem_stations(log.callback()));
        out += slurp(export_parser_quality_rows(log.callback()));
        for (const auto& r : log.reports) out += ProgressLog::line(r) + "\n";
        return out;
    };
    std::string sequential, parallel;
    ::setenv("CORVANE_WORKERS", "1", 1);
    // The variable is set before each run, so the worker count must be read at export time. Five
    // workers cannot share twelve pages evenly, so their loads differ.
    sequential = run();
    ::setenv("CORVANE_WORKERS", "5", 1);
    parallel = run();
    ::unsetenv("CORVANE_WORKERS");
    EXPECT_EQ(parallel, sequential);
    // Equality alone would also hold if both runs lost the same records; the final report of 84 of
    // 84 rules that out.
    EXPECT_NE(sequential.find(ProgressLog::line({ProgressStep::clean_export, 84, 84, {}, {}})), std::string::npos);
}
