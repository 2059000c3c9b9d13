// The line parser and the page text: worked examples, edge cases, bad input, the
// scanner against the RE2 patterns, the text shortcut against libxml2's own tree, and
// the records of a whole cache.
#include <gtest/gtest.h>

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <fstream>
#include <random>

#include "corvane_core/http.h"
#include "corvane_core/json_io.h"
#include "corvane_core/page_cache.h"
#include "corvane_core/parser.h"
#include "support/parser_regex.h"
#include "corvane_core/paths.h"
#include "corvane_core/settings.h"
#include "corvane_core/stations.h"
#include "corvane_core/text.h"
#include "support/catalogue_generator.h"
#include "support/sample_site.h"
#include "support/test_kit.h"

namespace fs = std::filesystem;
using namespace corvane;

namespace {

// Counts code points because the parser cuts the name field that way too. "Ondřejov Štefánik" is
// 17 code points but 20 bytes: it gets three blanks here, while a byte count would add none and
// shift the columns behind it. Longer text comes back unchanged.
std::string pad(const std::string& s, size_t width) {
    std::string out = s;
    size_t n = count_code_points(s);
    if (n < width) out.append(width - n, ' ');
    return out;
}

std::string blanks(size_t n) { return std::string(n, ' '); }

// The case table and fields_of fill the members by position. They share one type, so a changed
// order still compiles and shows only as mismatched expectations.
struct Fields {
    std::string number, name, designation, date, year, station, discoverer, reference;
};

Fields fields_of(const CatalogueRecord& r) {
    return {r.minor_planet_number, r.minor_planet_name, r.prov_designation, r.discovery_date,
            r.discovery_year,      r.station_name,      r.discoverer,       r.discovery_reference};
}

// An empty result fails the assertion and returns from this helper alone, so nothing empty is
// dereferenced and the caller's loop goes on with the next case.
void expect_fields(const std::optional<CatalogueRecord>& r, const Fields& f, const std::string& what) {
    ASSERT_TRUE(r.has_value()) << what;
    EXPECT_EQ(r->minor_planet_number, f.number) << what;
    EXPECT_EQ(r->minor_planet_name, f.name) << what;
    EXPECT_EQ(r->prov_designation, f.designation) << what;
    EXPECT_EQ(r->discovery_date, f.date) << what;
    EXPECT_EQ(r->discovery_year, f.year) << what;
    EXPECT_EQ(r->station_name, f.station) << what;
    EXPECT_EQ(r->discoverer, f.discoverer) << what;
    EXPECT_EQ(r->discovery_reference, f.reference) << what;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Lines

TEST(ParseLine, WorkedExamplesAndEdgeCases) {
    struct Case {
        std::string what, line;
        Fields expected;
    };
    // The name field is 20 characters wide, and the rest is searched for a date. In example 3 the
    // cut falls inside a word: "Nonsense text withou" is 20 characters, "t date" is left over, and
    // without a date the leftover becomes the designation. After a date, the first wide gap ends
    // the station: "2000 03 04  Site  D" gives the station "2000 03 04" and the discoverer "Site
    // D", its inner blanks reduced to one.
    const std::vector<Case> cases = {
        {"example 1",
         "    (4711) " + pad("Brennhagen", 20) + " 1998 AB12  1998 01 05   Kleinfeld" + blanks(11) + "A. Muster",
         {"4711", "Brennhagen", "1998 AB12", "1998-01-05", "1998", "Kleinfeld", "A. Muster", ""}},
        {"example 2, unnamed, star, reference",
         "  (12345) " + blanks(20) + " 2001 QX17  2001 08 21*  Musterberg Observatory  123 B. Beispiel",
         {"12345", "", "2001 QX17", "2001-08-21", "2001", "Musterberg Observatory", "B. Beispiel", "123"}},
        {"example 3, no date",
         "(77) Nonsense text without date",
         {"77", "Nonsense text withou", "t date", "", "", "", "", ""}},
        {"example 4, one blank never separates columns",
         "(5) " + pad("Name", 20) + " 1990 XY  1990 02 03  Station X",
         {"5", "Name", "1990 XY", "1990-02-03", "1990", "Station X", "", ""}},
        {"name of exactly 20 characters directly followed by the designation",
         "(6) Abcdefghijklmnopqrst1998 AB12  1998 01 05  Site  Disc",
         {"6", "Abcdefghijklmnopqrst", "1998 AB12", "1998-01-05", "1998", "Site", "Disc", ""}},
        {"two parenthesised numbers: the first one",
         "  (12) " + pad("Foo (34)", 20) + " 2000 AB1  2000 01 02  Site  Disc",
         {"12", "Foo (34)", "2000 AB1", "2000-01-02", "2000", "Site", "Disc", ""}},
        {"day with asterisk",
         "(8) " + pad("N", 20) + " 1998 AB12  1998 01 05*  Site  D",
         {"8", "N", "1998 AB12", "1998-01-05", "1998", "Site", "D", ""}},
        {"rest ending right after the day",
         "(9) " + pad("N", 20) + " 1998 AB12  1998 01 05",
         {"9", "N", "1998 AB12 1998 01 05", "", "", "", "", ""}},
        {"two-digit number stays with the discoverer",
         "(10) " + pad("N", 20) + " 1998 AB12  1998 01 05  Site  12 A. Muster",
         {"10", "N", "1998 AB12", "1998-01-05", "1998", "Site", "12 A. Muster", ""}},
        {"four-digit reference",
         "(11) " + pad("N", 20) + " 1998 AB12  1998 01 05  Site  2012 A. Muster",
         {"11", "N", "1998 AB12", "1998-01-05", "1998", "Site", "A. Muster", "2012"}},
        {"the first date position wins",
         "(12) " + pad("N", 20) + " 1999 01 02 2000 03 04  Site  D",
         {"12", "N", "", "1999-01-02", "1999", "2000 03 04", "Site D", ""}},
        {"code points, not bytes, in the name field",
         "(13) " + pad("Ondřejov Štefánik", 20) + " 2003 CD4  2003 04 05  Kleť  M. Tichý",
         {"13", "Ondřejov Štefánik", "2003 CD4", "2003-04-05", "2003", "Kleť", "M. Tichý", ""}},
        {"Unicode white space separates columns",
         "(14) " + pad("N", 20) +
             " 2004 EF5\u00a0\u00a02004\u00a006\u3000"
             "07\t Site\u2003\u2003Disc",
         {"14", "N", "2004 EF5", "2004-06-07", "2004", "Site", "Disc", ""}},
        {"digits are ASCII only",
         "(15) " + pad("N", 20) + " \uff12\uff10\uff10\uff15 05 06  Site  D",
         {"15", "N", "\uff12\uff10\uff10\uff15 05 06 Site D", "", "", "", "", ""}},
        {"eight digits are no number; the next one is",
         "(12345678) (99) " + pad("X", 20) + " A  2000 01 01  S  D",
         {"99", "X", "A", "2000-01-01", "2000", "S", "D", ""}},
    };
    for (const auto& c : cases) expect_fields(parse_mpc_line(c.line), c.expected, c.what);
}

TEST(ParseLine, LinesThatAreNoRecord) {
    // A record needs a number in parentheses with text after it; a date alone is not enough. The
    // 30 blanks after (42) count as no text, (12345678) has one digit too many, and the line with
    // (x) fails in spite of its date.
    for (const std::string& line :
         std::vector<std::string>{"", "   ", "Numbered Minor Planets", "2024 statistics", "(12345678) x", "(1)",
                                  "(1)   ", "(42)" + blanks(30), "(x) 1998 01 05  S  D"})
        EXPECT_FALSE(parse_mpc_line(line).has_value()) << line;
}

TEST(ParseLine, RecordKeysFromTheAddress) {
    const std::string line = "    (4711) " + pad("Brennhagen", 20) + " 1998 AB12  1998 01 05   Kleinfeld  A. Muster";
    auto without = parse_mpc_line(line);
    ASSERT_TRUE(without);
    // Called with the text alone, the parser leaves the address fields empty and the line number
    // 0, which no line of a page has, as those count from 1.
    EXPECT_EQ(without->url, "");
    EXPECT_EQ(without->page, "");
    EXPECT_EQ(without->mpc_file, "");
    EXPECT_EQ(without->line_no, 0);
    EXPECT_EQ(without->line, line);
    EXPECT_TRUE(without->is_object());

    const std::string url = "https://www.minorplanetcenter.net/iau/lists/NumberedMPs000001.html";
    auto with = parse_mpc_line(line, url, 17);
    ASSERT_TRUE(with);
    EXPECT_EQ(with->url, url);
    EXPECT_EQ(with->page, "NumberedMPs000001.html");
    EXPECT_EQ(with->mpc_file, "NumberedMPs000001.html");
    EXPECT_EQ(with->line_no, 17);
    EXPECT_EQ(with->station_code, "");
}

TEST(ParseLine, HelperFunctions) {
    // A leading number is split off as the reference when it has at least three digits and text
    // follows. "12 A. Muster" stays whole because of its two digits, "2012" because nothing would
    // remain as discoverer.
    EXPECT_EQ(split_discoverer_reference("  123   B.  Beispiel "),
              std::make_pair(std::string("123"), std::string("B. Beispiel")));
    EXPECT_EQ(split_discoverer_reference("12 A. Muster"), std::make_pair(std::string(), std::string("12 A. Muster")));
    EXPECT_EQ(split_discoverer_reference("2012"), std::make_pair(std::string(), std::string("2012")));
    EXPECT_EQ(split_discoverer_reference(""), std::make_pair(std::string(), std::string()));

    DiscoveryFields f = parse_discovery_rest("  1998 AB12  1998 01 05*  Station X ");
    EXPECT_EQ(f, (DiscoveryFields{"1998 AB12", "1998-01-05", "1998", "Station X", "", ""}));
    EXPECT_EQ(parse_discovery_rest("t date"), (DiscoveryFields{"t date", "", "", "", "", ""}));

    struct NameCase {
        std::string text, expected;
    };
    // The result is a single word: white space, commas and semicolons in front are dropped, and
    // the next of them ends it. "Foo Bar  Baz" gives "Foo" at the first single blank, unlike the
    // columns of a record, where one blank separates nothing. Input made of separators alone gives
    // an empty string.
    for (const auto& c : std::vector<NameCase>{{"  Foo  Bar", "Foo"}, {"Foo Bar  Baz", "Foo"}, {",;Foo;,", "Foo"},
                                               {"Foo, bar", "Foo"}, {"", ""}, {"   ", ""}, {", ;", ""}})
        EXPECT_EQ(clean_name_candidate(c.text), c.expected) << c.text;

    struct Fallback {
        std::string line, number, name;
    };
    // This lookup accepts more than parse_mpc_line: "2024 statistics" gives 2024 here but is no
    // record there. The third case takes a 20-character field with its inner double blank, "Foo
    // bar  baz and mor", while the cases with a tab after the number give one cleaned word. (12)
    // is passed over for (34) because an x touches it. When nothing fits, both parts are empty.
    for (const auto& c : std::vector<Fallback>{
             {"2024 statistics", "2024", "statistics"},
             {"   42   Alpha Beta  gamma", "42", "Alpha"},
             {"  (123) Foo bar  baz and more text here", "123", "Foo bar  baz and mor"},
             {"(123)\tFoo, bar", "123", "Foo"},
             {"(12)x (34)\tName here", "34", "Name"},
             {"(12345678) x", "", ""},
             {"12345678 text", "", ""},
             {"(12)", "", ""},
             {"no number here", "", ""},
         }) {
        auto [number, name] = extract_minor_planet(c.line);
        EXPECT_EQ(number, c.number) << c.line;
        EXPECT_EQ(name, c.name) << c.line;
    }

    EXPECT_EQ(join_context({{3, "a"}, {4, "b c"}}), "3: a\n4: b c");
    EXPECT_EQ(join_context({}), "");
}

TEST(ParseLine, BadInputDoesNotBreakIt) {
    // Invalid UTF-8 inside the name field: bytes count one each, the record still comes.
    auto r = parse_mpc_line("(12) \xff\xfe" + pad("Name", 18) + " 1998 AB12  1998 01 05  Site  Disc");
    // The two bad bytes and the 18 padded characters together fill the 20-character name field, so
    // the designation and the date behind it keep their places.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->minor_planet_number, "12");
    EXPECT_EQ(r->discovery_date, "1998-01-05");

    // Lines of 100,000 characters built to make a backtracking matcher work hard;
    // the scanner is linear, and the RE2 patterns must give the same answer.
    std::vector<std::string> long_lines;
    // Each group of four digits could start a date, but no month of exactly two digits follows, so
    // the search must start again about 20,000 times.
    std::string s = "(1) ";
    while (s.size() < 100000) s += "1234 ";
    long_lines.push_back(s);
    long_lines.push_back(std::string(100000, '('));
    long_lines.push_back("(1)" + std::string(100000, ' ') + "x");
    // Here year and month match again and again and the day fails: after "1998 01 " comes "1998",
    // whose first two digits run on into more digits.
    s = "(1) ";
    while (s.size() < 100000) s += "1998 01 ";
    long_lines.push_back(s);
    s = "(1) " + pad("N", 20) + " A  1998 01 05 ";
    while (s.size() < 100000) s += "x\n ";
    long_lines.push_back(s + "y");
    // The gaps pair a blank with a no-break space, so about 25,000 places in the tail could
    // separate columns.
    s = "(1) " + pad("N", 20) + " 1998 01 05 Site";
    while (s.size() < 100000) s += " \u00a0x";
    long_lines.push_back(s);
    for (const auto& line : long_lines) {
        auto a = parse_mpc_line(line);
        auto b = regex_parser::parse_mpc_line(line);
        // Both sides must agree that a record exists before either is dereferenced; the check of a
        // below then covers b as well.
        ASSERT_EQ(a.has_value(), b.has_value());
        if (a) {
            EXPECT_EQ(fields_of(*a).designation, fields_of(*b).designation);
            EXPECT_EQ(a->station_name, b->station_name);
        }
        EXPECT_EQ(extract_minor_planet(line), regex_parser::extract_minor_planet(line));
    }
}

// ---------------------------------------------------------------------------------------
// The scanner against the patterns run through RE2

namespace {

// Draws lines from one seeded generator, so the same build repeats the same lines. The four kinds
// come about equally often: catalogue lines, catalogue lines with small damage, rows of random
// tokens, and damaged rows of tokens. The first kind reaches the later fields of the parser, the
// last brings odd combinations at its edges.
class LineMaker {
public:
    explicit LineMaker(unsigned seed) : rng_(seed) {}

    std::string next() {
        switch (rng_() % 4) {
            case 0: return catalogue_line();
            case 1: return mutate(catalogue_line());
            case 2: return tokens();
            default: return mutate(tokens());
        }
    }

private:
    // Gives 0 to n - 1. n must not be 0, as the remainder would be undefined, so pick needs a list
    // with at least one entry.
    size_t below(size_t n) { return rng_() % n; }
    template <class T>
    const T& pick(const std::vector<T>& v) { return v[below(v.size())]; }

    // No calendar is consulted: a month of 73 can come out, and both parsers only have to agree on
    // it. With n = 0 the result is empty, which the designation suffix makes use of.
    std::string digits(int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s.push_back(static_cast<char>('0' + below(10)));
        return s;
    }

    std::string catalogue_line() {
        // The empty name is listed twice, so about two lines in nine are unnamed. The name of 21
        // letters is one longer than the field, and "(3) Kopf" puts a second number in parentheses
        // behind the real one.
        static const std::vector<std::string> names = {"", "", "Brennhagen", "Ondřejov", "Abcdefghijklmnopqrstu",
                                                       "O'Brien", "(3) Kopf", "Van de Hulst", "Ž"};
        static const std::vector<std::string> sites = {"Kleinfeld", "Palomar", "Mount Example (station 2)", "Kleť",
                                                       "Observatoire de Haute-Provence", "La Silla  Station", ""};
        static const std::vector<std::string> people = {"A. Muster", "B. Beispiel, C. Dritt", "LINEAR", "", "12 X",
                                                        "Spacewatch"};
        std::string date = digits(4) + " " + digits(2) + " " + digits(2);
        std::string ref = below(4) == 0 ? digits(3 + static_cast<int>(below(3))) : std::string();
        // The number has at most seven digits, the longest that still counts as one, and about one
        // line in five lacks a designation.
        return testsupport::format_list_line(static_cast<long long>(1 + below(9999999)), pick(names),
                                             below(5) ? digits(4) + " AB" + digits(static_cast<int>(below(3))) : "",
                                             date, below(3) == 0, pick(sites), ref, pick(people));
    }

    std::string tokens() {
        // Tokens from both sides of a limit are in the list: seven and eight digits in
        // parentheses, "123" and "12", "05" and "05*". Characters of two, three and four bytes
        // make byte and code point positions drift apart.
        static const std::vector<std::string> toks = {
            "(", ")", "(1)", "(1234567)", "(12345678)", "1998", "01", "05", "05*", "*", " ", " ", "  ", "   ",
            "\t", "\n", "\u00a0", "\u2028", "\u3000", "\u0085", "\x1c", "\v", "x", "AB12", "A. Muster", "é", "€",
            "123", "12", "2012", ",", ";", "Site", "𝔘"};
        std::string s;
        size_t n = 1 + below(30);
        for (size_t i = 0; i < n; ++i) s += pick(toks);
        return s;
    }

    std::string mutate(std::string s) {
        static const std::vector<std::string> bits = {" ", "  ", "\t", "\n", "\u00a0", "\u2009", "(", ")", "*",
                                                      "0", "7", "x", "é", "\u2028", "\r", "\f"};
        size_t edits = 1 + below(4);
        for (size_t e = 0; e < edits; ++e) {
            // edit at a code point boundary
            size_t cps = count_code_points(s);
            // The position may lie one past the last code point: an insertion then appends, and
            // the other two edits do nothing. Earlier removals can empty the line, which leaves
            // position 0.
            size_t at = byte_offset_of_code_point(s, cps ? below(cps + 1) : 0);
            // The byte just after the code point at the chosen place. For "aé" and at = 1 the rest
            // is "é", two bytes long, so end is 3 and both bytes go together.
            size_t end = byte_offset_of_code_point(s.substr(at), 1) + at;
            switch (below(3)) {
                case 0: s.insert(at, pick(bits)); break;
                case 1: if (at < s.size()) s.erase(at, end - at); break;
                default: if (at < s.size()) s.replace(at, end - at, pick(bits)); break;
            }
        }
        return s;
    }

    // Each draw moves this state on, so a line depends on those drawn before it, and one added
    // draw changes the lines that follow.
    std::mt19937_64 rng_;
};

}  // namespace

TEST(ParseLine, ScannerEqualsTheRe2Patterns) {
    LineMaker maker(20260607);
    const int N = 150000;
    int records = 0;
    for (int i = 0; i < N; ++i) {
        const std::string line = maker.next();
        auto a = parse_mpc_line(line, {}, i);
        auto b = regex_parser::parse_mpc_line(line, i);
        ASSERT_EQ(a.has_value(), b.has_value()) << "line: [" << line << "]";
        if (a) {
            ++records;
            Fields fa = fields_of(*a), fb = fields_of(*b);
            ASSERT_EQ(fa.number, fb.number) << line;
            ASSERT_EQ(fa.name, fb.name) << line;
            ASSERT_EQ(fa.designation, fb.designation) << line;
            ASSERT_EQ(fa.date, fb.date) << line;
            ASSERT_EQ(fa.year, fb.year) << line;
            ASSERT_EQ(fa.station, fb.station) << line;
            ASSERT_EQ(fa.discoverer, fb.discoverer) << line;
            ASSERT_EQ(fa.reference, fb.reference) << line;
            ASSERT_EQ(a->line, line);
        }
        ASSERT_EQ(extract_minor_planet(line), regex_parser::extract_minor_planet(line)) << "[" << line << "]";
        if (i % 4) continue;  // the parts on their own, on a share of the lines
        ASSERT_EQ(clean_name_candidate(line), regex_parser::clean_name_candidate(line)) << "[" << line << "]";
        ASSERT_EQ(split_discoverer_reference(line), regex_parser::split_discoverer_reference(line))
            << "[" << line << "]";
        ASSERT_EQ(parse_discovery_rest(line), regex_parser::parse_discovery_rest(line)) << "[" << line << "]";
    }
    // The mix must exercise both outcomes.
    EXPECT_GT(records, N / 4);
    // Together the bounds ask for more than 37,500 records and fewer than 150,000. If each line
    // were rejected, or each accepted, the comparison above could pass without testing much.
    EXPECT_LT(records, N);
}

// ---------------------------------------------------------------------------------------
// Page text

namespace {

// The document's text content from libxml2's own tree, without script, style and
// noscript: what the SAX reading must produce.
std::string dom_text(const std::string& html) {
    std::string out;
    // The encoding is fixed to UTF-8, and HTML_PARSE_IGNORE_ENC keeps a meta tag from changing it;
    // the random pages can contain one that names iso-8859-1. Recovery still builds a tree from
    // broken markup.
    htmlDocPtr doc = htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8",
                                    HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                                        HTML_PARSE_IGNORE_ENC);
    if (!doc) return out;
    // Siblings are followed in the loop and only children by recursion, so the stack grows with
    // the nesting and not with the length of the page. The std::function gives the lambda a name
    // it can call itself by.
    std::function<void(xmlNodePtr)> walk = [&](xmlNodePtr n) {
        for (; n; n = n->next) {
            if (n->type == XML_ELEMENT_NODE) {
                const char* name = reinterpret_cast<const char*>(n->name);
                // Leaves out the element with its whole subtree but still goes on to its next
                // sibling.
                if (!std::strcmp(name, "script") || !std::strcmp(name, "style") || !std::strcmp(name, "noscript"))
                    continue;
                walk(n->children);
            } else if ((n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) && n->content) {
                out += reinterpret_cast<const char*>(n->content);
            }
        }
    };
    walk(doc->children);
    xmlFreeDoc(doc);
    return out;
}

std::string random_html(std::mt19937_64& rng) {
    // The pieces are joined without regard to balance, so tags stay open, comments lack an end and
    // entities are cut short. That is where a quick reading and libxml2's repairs could part.
    static const std::vector<std::string> parts = {
        "<p>", "</p>", "<pre>", "</pre>", "<pre>\n", "<div class=\"x\">", "</div>", "<a href='u'>", "</a>", "<br/>",
        "<br>", "<html>", "<html lang=\"en\">", "<body>", "</body>", "</html>", "<head>", "</head>", "<title>",
        "</title>", "<table><tr><td>", "</td></tr></table>", "<script>var a = '<p>(1) x';</script>",
        "<style>p { x: 1 }</style>", "<noscript>(2) hidden</noscript>", "<script>", "</script>", "<style>",
        "<!-- c -->", "<!DOCTYPE html>", "<", "< p>", "<3", "</", "<!-->", "<!-- a -- b -->", "<?pi?>",
        "<![CDATA[x]]>", "<a title=\"x>", "<a title=\"y > z\">", "\"", "'", "=", "&amp;", "&#228;", "&bogus;", "&",
        "&#", "&#x2028;", "\n", "\r\n", "\r", "  ", "\t", "\u00a0", "\u2028", "\u0085", "é", "€", "text ",
        "(4711) Brennhagen", "<meta charset=\"iso-8859-1\">", "<textarea>", "</textarea>", "<script/>",
        "<a href=x/y>", "<p id=a b=c>", "</p >", "<P>", "</PRE>", "<SCRIPT>s</SCRIPT >", "<!--", "-->",
        "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\">", "<![if x]>", "<a href=\"x\"title=y>", "<a\nhref=x>",
        "<td>", "<tr>", "<p/>", "</script", "</style >", "<style>\n</x>", "<script>x</scripty>",
        "<?xml version=\"1.0\"?>", "<xmp>", "<plaintext>", "<textarea>a<b>c</textarea>", "<html>", "<head>",
        "<body>", "</html>\n", "\u00a0\u00a0", "\xef\xbf\xbd"};
    std::string html;
    size_t n = 1 + rng() % 40;
    for (size_t i = 0; i < n; ++i) {
        if (rng() % 6 == 0) {
            // a long plain run, the shape of a list page's <pre> block
            std::string run;
            size_t len = 200 + rng() % 600;
            // The alphabet has neither an opening angle bracket nor an ampersand, so a run cannot
            // start a tag or an entity. The doubled line feed makes breaks more frequent.
            static const std::string alphabet = "abc XYZ 0123 ().,*-'\"=/\n\n\t";
            while (run.size() < len) run.push_back(alphabet[rng() % alphabet.size()]);
            // Up to here the run is ASCII, so a random byte position cannot fall inside a
            // character, and its length of at least 200 keeps the remainder defined.
            if (rng() % 3 == 0) run.insert(rng() % run.size(), "\u00e4");
            html += run;
        } else {
            html += parts[rng() % parts.size()];
        }
    }
    return html;
}

}  // namespace

TEST(PageText, TextOfAListPage) {
    // The samples numbered (0) and (9) sit in script, noscript and a comment and must not show up.
    // CR LF counts as one line end. "\x1c" and "FS" are two literals because the hex escape would
    // take the F as a further digit.
    const std::string html =
        "<!DOCTYPE html>\n<html><head><title>Numbered</title>\n<style>pre { x: 1 }</style>"
        "<script>var s = \"(0) 2000 01 01  x  y\";</script></head>\n<body><noscript>(0) none</noscript>"
        "<h1>List &amp; more &#228; &auml;</h1><!-- (9) comment -->\n<pre>\n"
        "    (1) Ceres                A899 OF  1801 01 01  Palermo  G. Piazzi\r\n"
        "\r\n"
        "    (2) Pallas\rEnd\u2028Next\u2029Last\u0085Final\vVT\fFF\x1c" "FS</pre>\n</body></html>\n";
    // The second entry is the empty line between head and body, the fourth comes from the break
    // right after the pre tag. The breaks behind FS add no line.
    const std::vector<std::string> expected = {
        "Numbered", "", "List & more ä ä", "", "    (1) Ceres                A899 OF  1801 01 01  Palermo  G. Piazzi",
        "", "    (2) Pallas", "End", "Next", "Last", "Final", "VT", "FF", "FS"};
    EXPECT_EQ(html_to_text_lines(html), expected);
}

TEST(PageText, EdgeCases) {
    // no <pre>: still the text lines
    EXPECT_EQ(html_to_text_lines("<html><body><p>one</p>\n<p>two</p></body></html>"),
              (std::vector<std::string>{"one", "two"}));
    // a final boundary adds no line; empty lines keep their places
    EXPECT_EQ(html_to_text_lines("<pre>a\n\nb\n</pre>"), (std::vector<std::string>{"a", "", "b"}));
    // the line break right after <pre> is a line of its own
    EXPECT_EQ(html_to_text_lines("<pre>\nx</pre>"), (std::vector<std::string>{"", "x"}));
    EXPECT_EQ(html_to_text_lines("plain text\nno tags"), (std::vector<std::string>{"plain text", "no tags"}));
    EXPECT_TRUE(html_to_text_lines("").empty());
    EXPECT_TRUE(html_to_text_lines("<html><body></body></html>").empty());
}

TEST(PageText, BadBytesDoNotStopTheReading) {
    // invalid UTF-8 becomes U+FFFD and the rest of the page is still read
    auto lines = html_to_text_lines("<p>bad \xff\xfe here</p>\n<pre>\nafter (1) x\n</pre>");
    ASSERT_EQ(lines.size(), 3u);
    // Each bad byte is replaced on its own, so two bytes give two U+FFFD.
    EXPECT_EQ(lines[0], "bad \uFFFD\uFFFD here");
    EXPECT_EQ(lines[2], "after (1) x");
    // a NUL byte does not end the page
    lines = html_to_text_lines(std::string("<p>nul \0 inside</p>\n<pre>\nafter nul</pre>", 40));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "after nul");
    // the placeholder characters the reader uses inside are not taken from the page
    lines = html_to_text_lines("<p>\uFDD0" "0\uFDD1 and \uFDD2</p>");
    ASSERT_EQ(lines.size(), 1u);
    // The three noncharacters come back as U+FFFD while the 0 between them stays, so page text
    // cannot be taken for the reader's own marks.
    EXPECT_EQ(lines[0], "\uFFFD" "0\uFFFD and \uFFFD");
}

TEST(PageText, ShortcutEqualsLibxml2Tree) {
    std::mt19937_64 rng(4711);
    for (int i = 0; i < 4000; ++i) {
        std::string html = random_html(rng);
        std::string tree = dom_text(html);
        // Both values of the flag are held against the tree, because comparing them only with each
        // other would miss a mistake they share.
        ASSERT_EQ(detail::html_text_content(html, false), tree) << html;
        ASSERT_EQ(detail::html_text_content(html, true), tree) << html;
    }
}

TEST(PageText, GeneratedListPageUsesTheShortcutExactly) {
    testsupport::ScratchDir dir("parser");
    testsupport::GeneratorOptions options;
    options.objects = 1500;
    options.real_station_list = false;
    auto site = testsupport::generate_catalogue_site(options, dir / "site");
    // The path within the site starts with a slash. Left in place, it would count as absolute, and
    // the / operator of std::filesystem would drop the directory in front of it.
    std::string html = read_file(dir / "site" / site.list_pages[0].substr(1));
    EXPECT_EQ(detail::html_text_content(html, true), detail::html_text_content(html, false));
    EXPECT_EQ(detail::html_text_content(html, true), dom_text(html));
    auto lines = html_to_text_lines(html);
    int records = 0;
    for (const auto& l : lines) records += parse_mpc_line(l).has_value();
    EXPECT_EQ(records, 1000);  // the script and noscript samples are not records
}

// ---------------------------------------------------------------------------------------
// The whole cache

class CachedObjects : public ::testing::Test {
protected:
    // The order matters: the site's files exist before the server starts, the settings take the
    // running server's address, and ensure_cache then downloads from there into the data directory
    // set before. The tests work on the cache this leaves.
    void SetUp() override {
        testsupport::GeneratorOptions options;
        options.objects = 2500;
        options.lines_per_page = 1000;
        options.real_station_list = false;
        generated_ = testsupport::generate_catalogue_site(options, dir_ / "site");
        set_data_dir(dir_ / "data");
        reset_station_caches();
        site_ = std::make_unique<testsupport::SampleSite>(dir_ / "site");
        site_->start();
        DeploymentSettings s = deployment();
        s.catalogue_url = site_->base_url();
        s.catalogue_domain.clear();
        set_deployment(finalize_settings(s));
        CacheStatus status = ensure_cache();
        // A fatal failure in SetUp keeps the test body from running, so no test counts objects in
        // a half-filled cache.
        ASSERT_TRUE(status.errors.empty());
    }
    void TearDown() override {
        site_->stop();
    }
    // Members are destroyed in reverse order, so this guard, built before SetUp changes a setting,
    // goes last, after the server and the scratch directory.
    testsupport::SettingsGuard settings_;
    testsupport::ScratchDir dir_{"parser"};
    testsupport::GeneratedSite generated_;
    std::unique_ptr<testsupport::SampleSite> site_;
};

TEST_F(CachedObjects, EveryObjectInPageOrderWithItsLineNumber) {
    const PageIndex index = load_index();
    // Page text by address, so that a page is turned into lines once and not again for each of its
    // records.
    std::map<std::string, std::vector<std::string>> page_lines;
    // The generated objects are numbered from 1 without gaps, so a running counter finds a
    // missing, repeated or misplaced record.
    long long expected_number = 1;
    std::string last_url;
    iter_cached_objects([&](CatalogueRecord&& r) {
        EXPECT_EQ(r.minor_planet_number, std::to_string(expected_number));
        ++expected_number;
        EXPECT_TRUE(r.is_object());
        EXPECT_EQ(r.page, page_filename(r.url));
        EXPECT_EQ(r.mpc_file, r.page);
        EXPECT_TRUE(r.station_code.empty());  // no enrichment here
        auto& lines = page_lines[r.url];
        if (lines.empty()) lines = html_to_text_lines(*read_cached_page(r.url, index));
        // Line numbers count from 1, the vector from 0. A failed assertion returns from this call
        // of the callback only, before an index out of range is used.
        ASSERT_GE(r.line_no, 1);
        ASSERT_LE(r.line_no, static_cast<long long>(lines.size()));
        EXPECT_EQ(lines[static_cast<size_t>(r.line_no - 1)], r.line);
        last_url = r.url;
    });
    // The counter stands one past the last of 2,500 objects. At 1,000 per page they fill two pages
    // and half of a third, which is named after its first number, 2001.
    EXPECT_EQ(expected_number, 2501);
    EXPECT_EQ(page_lines.size(), 3u);
    EXPECT_EQ(page_filename(last_url), "NumberedMPs002001.html");
    EXPECT_EQ(load_all_objects().size(), 2500u);
}

TEST_F(CachedObjects, PagesWithoutACopyAreSkipped) {
    const PageIndex index = load_index();
    const std::string second = site_->base_url() + generated_.list_pages[1];
    ASSERT_TRUE(index.count(second));
    // Only the file goes; the index still lists the page. That leaves 1,000 objects from the first
    // page and 500 from the third.
    fs::remove(cache_path_from_index(index.at(second).path));
    auto all = load_all_objects();
    EXPECT_EQ(all.size(), 1500u);
    for (const auto& r : all) EXPECT_NE(r.url, second);
}
