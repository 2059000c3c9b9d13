// The generated catalogue: byte-for-byte determinism, the column layout of the list
// lines, the start page with its distracting anchors, the page frame and the station list.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "corvane_core/json_io.h"
#include "corvane_core/text.h"
#include "support/catalogue_generator.h"
#include "support/test_kit.h"

namespace fs = std::filesystem;
using namespace corvane;
using namespace corvane::testsupport;

namespace {

// Folders a generator makes itself: not yet there, below a scratch directory.
class TempDirs {
public:
    fs::path make(const std::string& name) const { return root_ / name; }

private:
    ScratchDir root_{"generator"};
};

// One element per code point turns a column into an index: column c is element c - 1. The loop has
// no step of its own because next_code_point moves i forward.
std::u32string code_points(const std::string& s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) out.push_back(next_code_point(s, i));
    return out;
}

std::string utf8(const std::u32string& s) {
    std::string out;
    for (char32_t c : s) append_utf8(out, c);
    return out;
}

// Columns from..to (1-based, inclusive) of a line, counted in code points.
std::string cols(const std::u32string& line, size_t from, size_t to) {
    // Past the end the result is empty instead of an exception from substr. The upper column is
    // cut to the line length: columns 54 to 76 of a line of 60 give the 7 code points from 54 to
    // 60.
    if (from > line.size()) return "";
    return utf8(line.substr(from - 1, std::min(to, line.size()) - from + 1));
}
std::string cols_from(const std::u32string& line, size_t from) {
    return from > line.size() ? "" : utf8(line.substr(from - 1));
}

// Goes through the text once from left to right and never reads its own output again, so
// "&amp;lt;" becomes "&lt;" and not "<". Anything else that starts with '&' is copied as it
// stands.
std::string unescape_pre(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        if (s.compare(i, 5, "&amp;") == 0) { out += '&'; i += 5; }
        else if (s.compare(i, 4, "&lt;") == 0) { out += '<'; i += 4; }
        else if (s.compare(i, 4, "&gt;") == 0) { out += '>'; i += 4; }
        else out += s[i++];
    }
    return out;
}

// Returns what lies between the opening tag with its line break, 6 bytes together, and the first
// closing tag. The result is empty if either is missing, so a broken page shows up as missing
// records.
std::string pre_block(const std::string& page) {
    const size_t a = page.find("<pre>\n");
    const size_t b = page.find("</pre>");
    if (a == std::string::npos || b == std::string::npos) return "";
    return page.substr(a + 6, b - a - 6);
}

// Keeps empty lines inside the text but adds none after a final line break: "a\n\nb\n" gives "a",
// "" and "b". The header checks further down count on those empty lines keeping their index.
std::vector<std::string> split_lines(const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= s.size()) {
        size_t nl = s.find('\n', start);
        if (nl == std::string::npos) {
            if (start < s.size()) out.push_back(s.substr(start));
            break;
        }
        out.push_back(s.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

// A record starts with a number of one to seven digits in parentheses, after optional blanks. A
// line that starts with a bare number is therefore not a record. The pattern is compiled once, as
// this runs for each line.
bool is_record(const std::string& line) {
    static const std::regex number(R"(^\s*\(\d{1,7}\))");
    return std::regex_search(line, number);
}

// Collects records page by page in the order of list_pages, so the result follows the catalogue
// order across page borders and can be compared by index.
std::vector<std::string> record_lines(const fs::path& root, const GeneratedSite& site) {
    std::vector<std::string> out;
    for (const auto& p : site.list_pages) {
        // The page paths begin with '/'. Joining such a path to root would discard root, so the
        // first character is cut off.
        for (auto& line : split_lines(unescape_pre(pre_block(read_file(root / p.substr(1))))))
            if (is_record(line)) out.push_back(line);
    }
    return out;
}

// The keys are relative paths with forward slashes, so the maps of two different roots are equal
// exactly when both the file names and the bytes agree.
std::map<std::string, std::string> files_under(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out[fs::relative(e.path(), dir).generic_string()] = read_file(e.path());
    return out;
}

// The trail after column 53 split the way the parser splits it: at the first run of two
// or more blanks.
std::pair<std::string, std::string> split_trail(const std::string& trail) {
    const size_t run = trail.find("  ");
    if (run == std::string::npos) return {trail, ""};
    // If only blanks follow the site, there is no further text and the second part stays empty.
    size_t after = trail.find_first_not_of(' ', run);
    return {trail.substr(0, run), after == std::string::npos ? "" : trail.substr(after)};
}

}  // namespace

TEST(Generator, SameSeedGivesTheSameBytesAnotherSeedOthers) {
    TempDirs tmp;
    GeneratorOptions g;
    g.objects = 2500;
    // 2500 objects at 1000 a page give pages starting at 1, 1001 and 2001, the last one with 500
    // lines.
    g.lines_per_page = 1000;
    const fs::path a = tmp.make("a"), b = tmp.make("b"), c = tmp.make("c");
    generate_catalogue_site(g, a);
    generate_catalogue_site(g, b);
    const auto fa = files_under(a), fb = files_under(b);
    ASSERT_EQ(fa.size(), fb.size());
    EXPECT_TRUE(fa == fb);
    EXPECT_TRUE(fa.count("iau/lists/NumberedMPs002001.html"));

    // Only the seed changes, so the page names stay the same and at() finds them in both maps. The
    // first and the last page are compared to show that the seed reaches the whole catalogue.
    g.seed += 1;
    generate_catalogue_site(g, c);
    const auto fc = files_under(c);
    EXPECT_NE(fa.at("iau/lists/NumberedMPs000001.html"), fc.at("iau/lists/NumberedMPs000001.html"));
    EXPECT_NE(fa.at("iau/lists/NumberedMPs002001.html"), fc.at("iau/lists/NumberedMPs002001.html"));
}

TEST(Generator, AnObjectsLineDoesNotDependOnCatalogueOrPageSize) {
    TempDirs tmp;
    GeneratorOptions g;
    g.objects = 1500;
    const fs::path a = tmp.make("big");
    const auto big = record_lines(a, generate_catalogue_site(g, a));
    g.objects = 700;
    g.lines_per_page = 250;
    const fs::path b = tmp.make("small");
    const GeneratedSite small_site = generate_catalogue_site(g, b);
    EXPECT_EQ(small_site.list_pages,
              (std::vector<std::string>{"/iau/lists/NumberedMPs000001.html", "/iau/lists/NumberedMPs000251.html",
                                        "/iau/lists/NumberedMPs000501.html"}));
    const auto small = record_lines(b, small_site);
    ASSERT_EQ(big.size(), 1500u);
    ASSERT_EQ(small.size(), 700u);
    // The first 700 records must agree although the page borders now fall elsewhere, so neither
    // the total nor the position on a page may enter into a line.
    EXPECT_TRUE(std::equal(small.begin(), small.end(), big.begin()));

    // A second run into the same root with fewer pages leaves no stale list pages.
    g.objects = 300;
    // g still has 250 lines per page, so 300 objects need only the pages starting at 1 and 251.
    generate_catalogue_site(g, a);
    EXPECT_FALSE(fs::exists(a / "iau/lists/NumberedMPs001001.html"));
    EXPECT_TRUE(fs::exists(a / "iau/lists/NumberedMPs000251.html"));
}

TEST(FormatListLine, ColumnsByCodePoints) {
    struct Case {
        long long number;
        std::string name, designation, date;
        bool star;
        std::string site, reference, discoverer;
    } cases[] = {
        {4711, "Brennhagen", "1998 AB12", "1998 01 05", false, "Kleinfeld", "", "A. Muster"},
        {12345, "", "2001 QX17", "2001 08 21", true, "Musterberg Obs.", "123", "B. Beispiel"},
        {7, "Šafařík Ångströmová", "A899 OF", "1899 07 30", false, "Heidelberg", "654321", "Wolf, M. F."},
        {999999, "Müllerßtraßeñorðurä", "", "2020 12 31", false, "Mt. Lemmon", "4567", "Mt. Lemmon Survey"},
        {1, "Ceres", "", "1801 01 01", false, "Palermo", "", ""},
    };
    for (const auto& c : cases) {
        const std::string line = format_list_line(c.number, c.name, c.designation, c.date, c.star, c.site, c.reference,
                                                  c.discoverer);
        SCOPED_TRACE(line);
        const std::u32string cp = code_points(line);
        const std::string num = "(" + std::to_string(c.number) + ")";
        // The number is set to the right within eight columns: "(4711)" has six characters and
        // gets two blanks in front. This holds for up to six digits; seven are tested separately.
        EXPECT_EQ(cols(cp, 1, 8), std::string(8 - num.size(), ' ') + num);
        EXPECT_EQ(cols(cp, 9, 9), " ");
        EXPECT_EQ(trim(cols(cp, 10, 29)), c.name);
        EXPECT_EQ(trim(cols(cp, 30, 41)), c.designation);
        EXPECT_EQ(cols(cp, 42, 51), c.date);
        EXPECT_EQ(cols(cp, 52, 53), c.star ? "* " : "  ");
        const std::string site_field = cols(cp, 54, 76);
        EXPECT_EQ(site_field.substr(0, c.site.size()), c.site);
        // From the end of the site to the start of the reference there must be blanks only.
        // "Musterberg Obs." ends in column 68 and "123" starts in 75, so columns 69 to 74 are
        // looked at. For a line that ends with the site, the result is simply empty.
        EXPECT_EQ(trim(cols(cp, 54 + count_code_points(c.site), 77 - c.reference.size())), "");
        if (!c.reference.empty()) {
            // The reference ends in column 77 whatever its length: three digits take 75 to 77, six
            // take 72 to 77. The column before it must be blank, or the site would run into it.
            EXPECT_EQ(cols(cp, 78 - c.reference.size(), 77), c.reference);
            EXPECT_EQ(cols(cp, 77 - c.reference.size(), 77 - c.reference.size()), " ");
        }
        if (!c.discoverer.empty()) {
            EXPECT_EQ(cols(cp, 78, 78), " ");
            EXPECT_EQ(cols_from(cp, 79), c.discoverer);
        } else {
            EXPECT_EQ(cp.size(), 53 + count_code_points(c.site));  // no trailing blanks
        }
    }
}

TEST(FormatListLine, NameOfTwentyCodePointsAndLongSitesKeepTwoBlanks) {
    // 20 code points, 27 bytes: padding by bytes would shift every later column.
    const std::string name = "Ångström-Šafaříková";
    const std::string full = name + "x";
    // The name has 19 code points and the added letter makes 20, which fills columns 10 to 29
    // exactly.
    ASSERT_EQ(count_code_points(full), 20u);
    std::string line = format_list_line(3, full, "2003 XZ600", "2003 12 20", false, "Socorro", "", "LINEAR");
    std::u32string cp = code_points(line);
    EXPECT_EQ(cols(cp, 10, 29), full);
    EXPECT_EQ(cols(cp, 30, 39), "2003 XZ600");  // straight after the name, no blank
    EXPECT_EQ(cols(cp, 42, 51), "2003 12 20");
    EXPECT_EQ(cols_from(cp, 79), "LINEAR");

    // A site running past column 75 pushes reference and discoverer right.
    const std::string site = "Observatoire Astronomique Jurassien-Vicques";
    line = format_list_line(3, "", "", "2003 12 20", true, site, "4567", "Muster, A., Beispiel, B.");
    cp = code_points(line);
    const auto [got_site, rest] = split_trail(cols_from(cp, 54));
    // The site has 43 characters and fills columns 54 to 96. Two blanks must follow in 97 and 98,
    // because that run is the only mark by which the site can be told from the rest; a single
    // blank would make it part of the site.
    EXPECT_EQ(got_site, site);
    // Between reference and discoverer there is one blank only, so a reader has to split them by
    // the leading digits.
    EXPECT_EQ(rest, "4567 Muster, A., Beispiel, B.");
    EXPECT_EQ(cols(cp, 54 + site.size(), 55 + site.size()), "  ");

    // Seven digits need column 9; the date stays in column 42.
    line = format_list_line(1234567, "Name", "2024 AB1", "2024 01 02", false, "Haleakala", "", "Pan-STARRS 1");
    cp = code_points(line);
    EXPECT_EQ(cols(cp, 1, 9), "(1234567)");
    // The nine characters of the number use up the blank in column 9, so the name starts in column
    // 11 instead of 10. The fields after it have to absorb that shift.
    EXPECT_EQ(cols(cp, 11, 14), "Name");
    EXPECT_EQ(cols(cp, 42, 51), "2024 01 02");
    EXPECT_EQ(cols_from(cp, 79), "Pan-STARRS 1");
}

TEST(Generator, ListLinesKeepTheLayoutAndLookReal) {
    TempDirs tmp;
    GeneratorOptions g;
    g.objects = 6000;
    const fs::path root = tmp.make("layout");
    const GeneratedSite site = generate_catalogue_site(g, root);
    const auto lines = record_lines(root, site);
    ASSERT_EQ(lines.size(), 6000u);

    std::set<std::string> official;
    {
        const std::string list = read_file(real_station_list_path());
        // Matches a plain last cell of a table row. Names wrapped in link markup contain '<' and
        // do not match, so this set leaves them out.
        const std::regex cell(R"(<td>([^<]*)</td></tr>)");
        for (std::sregex_iterator it(list.begin(), list.end(), cell), end; it != end; ++it) {
            std::string n = (*it)[1];
            // Each turn shortens the name by four characters, so the loop comes to an end.
            for (size_t p; (p = n.find("&amp;")) != std::string::npos;) n.replace(p, 5, "&");
            official.insert(n);
        }
    }

    const std::regex date_re(R"(\d{4} \d{2} \d{2})");
    // A reference is three to six digits and one blank in front of the discoverer, as it looks
    // once the site has been split off.
    const std::regex ref_re(R"(^(\d{3,6}) (.+)$)");
    const std::regex initials_re(R"(^[A-Z]\. )");
    std::map<std::string, int> discoverers, reinmuth_sites;
    int named = 0, ascii20 = 0, nonascii20 = 0, refs = 0, refs_at_77 = 0, stars = 0, blank_designation = 0;
    int site_official = 0, site_not_listed = 0, initials_first = 0;
    // The default search term has hits: over decades and sites, some with a partner.
    int vardek = 0, vardek_shared = 0;
    std::set<int> vardek_decades;
    std::set<std::string> vardek_sites;
    std::map<long long, std::pair<long long, int>> year_by_block;  // sum, count per 1000 numbers
    // Sites repeat over the lines, so the search through all official names is done once per
    // different site text.
    std::map<std::string, bool> listed_cache;
    long long expected_number = 1;
    for (const auto& line : lines) {
        SCOPED_TRACE(line);
        const std::u32string cp = code_points(line);
        const std::string num = "(" + std::to_string(expected_number++) + ")";
        // The number must rise by exactly one from line to line, also across pages; a lost or
        // doubled record stops the test here.
        ASSERT_EQ(trim(cols(cp, 1, 8)), num);
        ASSERT_EQ(cols(cp, 9, 9), " ");
        const std::string name_field = cols(cp, 10, 29);
        const std::string name = trim(name_field);
        if (!name.empty()) {
            ++named;
            ASSERT_EQ(name.find("  "), std::string::npos);
            // At 20 code points the name touches the designation. More than 20 bytes then means
            // that it holds letters outside ASCII, and both kinds have to occur for the column
            // checks to mean something.
            if (count_code_points(name) == 20) (is_valid_utf8(name) && name.size() > 20 ? nonascii20 : ascii20)++;
        }
        const std::string designation = trim(cols(cp, 30, 41));
        if (designation.empty()) ++blank_designation;
        const std::string date = cols(cp, 42, 51);
        ASSERT_TRUE(std::regex_match(date, date_re));
        const int year = std::stoi(date.substr(0, 4));
        // expected_number has already moved on, so subtracting 2 gives the index from zero: object
        // 1 gives 0, object 1000 gives 999 and still block 0, and object 1001 opens block 1.
        auto& block = year_by_block[(expected_number - 2) / 1000];
        block.first += year;
        ++block.second;
        const std::string star = cols(cp, 52, 52);
        ASSERT_TRUE(star == "*" || star == " ");
        if (star == "*") ++stars;
        ASSERT_EQ(cols(cp, 53, 53), " ");
        const auto [site_text, rest] = split_trail(cols_from(cp, 54));
        ASSERT_FALSE(site_text.empty());
        ASSERT_FALSE(rest.empty());
        // A site with two blanks in a row would have been cut short by the split, so its text must
        // already be in normal form.
        ASSERT_EQ(normalize_spaces(site_text), site_text);
        if (official.count(site_text)) ++site_official;
        auto cached = listed_cache.find(site_text);
        if (cached == listed_cache.end()) {
            bool listed = false;
            // A part of an official name is enough here, while the count above needs the full
            // name. "Heidelberg" counts as listed through "Heidelberg-Konigstuhl".
            for (const auto& o : official)
                if (o.find(site_text) != std::string::npos) { listed = true; break; }
            cached = listed_cache.emplace(site_text, listed).first;
        }
        if (!cached->second) ++site_not_listed;
        std::smatch m;
        std::string discoverer = rest;
        if (std::regex_match(rest, m, ref_re)) {
            ++refs;
            discoverer = m[2];
            const size_t site_end = 53 + count_code_points(site_text);
            // The reference starts in column 78 minus its length and needs two blanks before it.
            // With four digits it starts in 74, so the site may end in column 71 at the latest.
            // Beyond that the reference moves right and the fixed columns no longer apply.
            if (site_end + 3 <= 78 - static_cast<size_t>(m[1].length())) {
                ++refs_at_77;
                EXPECT_EQ(cols(cp, 78 - m[1].length(), 77), std::string(m[1]));
                EXPECT_EQ(cols_from(cp, 79), discoverer);
            }
        } else if (53 + count_code_points(site_text) + 2 <= 78) {
            // A site of up to 23 code points ends by column 76 and leaves two blanks before column
            // 79, where the discoverer starts. A longer site pushes the discoverer to the right,
            // so such lines are left out.
            EXPECT_EQ(cols(cp, 78, 78), " ");
            EXPECT_NE(cols(cp, 79, 79), " ");
        }
        ++discoverers[discoverer];
        if (discoverer == "Reinmuth, K.") ++reinmuth_sites[site_text];
        if (discoverer.find("Vardek") != std::string::npos) {
            ++vardek;
            vardek_decades.insert(year / 10);
            vardek_sites.insert(site_text);
            // Besides the two ways of writing the single name, any other text with it counts as a
            // shared discovery.
            if (discoverer != "Vardek, J." && discoverer != "J. Vardek") ++vardek_shared;
        }
        if (std::regex_search(discoverer, initials_re)) ++initials_first;
    }
    EXPECT_EQ(cols(code_points(lines.front()), 42, 51), "1801 01 01");
    // Dates grow with the number, with scatter.
    double previous = 0;
    for (const auto& [block, sum_count] : year_by_block) {
        // The map goes through the blocks in rising order, so each mean year of 1000 numbers must
        // lie above the one before. Single dates may still go backwards; the mean evens out that
        // scatter.
        const double mean = static_cast<double>(sum_count.first) / sum_count.second;
        EXPECT_GT(mean, previous) << "block " << block;
        previous = mean;
    }
    // Early numbers are nearly all named.
    EXPECT_GT(named, 6000 * 6 / 10);
    EXPECT_GT(nonascii20, 0);
    EXPECT_GT(ascii20, 0);
    EXPECT_GT(refs, 30);
    EXPECT_GT(refs_at_77, 0);
    EXPECT_GT(stars, 30);
    EXPECT_GT(blank_designation, 10);
    // Site texts: a fair share equal to an official name, most not, some nowhere in the list.
    EXPECT_GT(site_official, 100);
    EXPECT_LT(site_official, 6000 / 2);
    EXPECT_GT(site_not_listed, 100);
    EXPECT_GT(initials_first, 0);
    EXPECT_GT(discoverers.size(), 300u);
    int reinmuth = 0;
    for (const auto& [s, n] : reinmuth_sites) reinmuth += n;
    EXPECT_GT(reinmuth, 100);
    // More than eight in ten of these discoveries belong to one site, so the others form the rare
    // exceptions. If the site were missing, the map would give 0 and the check would fail.
    EXPECT_GT(reinmuth_sites["Heidelberg"], reinmuth * 8 / 10);
    EXPECT_GT(vardek, 20);
    // The upper limit is 120 of 6000, which keeps the search term rare as well as present.
    EXPECT_LT(vardek, 6000 / 50);
    EXPECT_GE(vardek_decades.size(), 2u);
    EXPECT_GE(vardek_sites.size(), 3u);
    EXPECT_GT(vardek_shared, 0);
    EXPECT_LT(vardek_shared, vardek);
}

TEST(Generator, StartPageLinksEveryListPageAmongDistractions) {
    TempDirs tmp;
    GeneratorOptions g;
    g.objects = 2345;
    g.lines_per_page = 500;
    const fs::path root = tmp.make("start");
    const GeneratedSite site = generate_catalogue_site(g, root);
    // 2345 objects at 500 a page need five pages, starting at 1, 501, 1001, 1501 and 2001, the
    // last with 345 lines.
    ASSERT_EQ(site.list_pages.size(), 5u);
    EXPECT_EQ(site.list_pages.back(), "/iau/lists/NumberedMPs002001.html");
    EXPECT_EQ(site.objects, 2345);

    const std::string start = read_file(root / "iau/lists/NumberedMPs.html");
    std::set<std::string> hrefs;
    // The pattern itself contains a parenthesis followed by a quote, which would end a plain raw
    // string, hence the named delimiter.
    const std::regex href(R"re(href="([^"]*)")re");
    for (std::sregex_iterator it(start.begin(), start.end(), href), end; it != end; ++it) hrefs.insert((*it)[1]);
    for (const auto& p : site.list_pages) {
        EXPECT_TRUE(fs::is_regular_file(root / p.substr(1))) << p;
        const std::string file = p.substr(p.rfind('/') + 1);
        // A page may be linked by its full path or by its bare file name, and either one will do.
        EXPECT_TRUE(hrefs.count(p) || hrefs.count(file)) << p;
    }
    // Both link forms are used.
    EXPECT_TRUE(hrefs.count("/iau/lists/NumberedMPs000001.html"));
    EXPECT_TRUE(hrefs.count("NumberedMPs000501.html"));
    // These anchors resemble list links but differ in scheme, host, target, query or fragment.
    // They must stand on the start page so that code picking out list pages has something to
    // reject.
    for (const char* distraction :
         {"mailto:mpc@example.org", "https://other.example/iau/lists/NumberedMPs000001.html",
          "http://mirror.example.org/iau/lists/NumberedMPs999001.html", "//other.example/iau/lists/NumberedMPs001001.html",
          "/iau/lists/MPNames.html", "/iau/mpc.html", "../mpc.html", "NumberedMPs.html", "/iau/lists/NumberedMPs.html",
          "/iau/lists/NumberedMPs.html?sort=number#top", "/iau/lists/NumberedMPs000001.html#top"})
        EXPECT_TRUE(hrefs.count(distraction)) << distraction;
    EXPECT_TRUE(fs::is_regular_file(root / "iau/lists/MPNames.html"));
    EXPECT_TRUE(fs::is_regular_file(root / "iau/mpc.html"));
    // The start page itself holds no record-like line.
    EXPECT_FALSE(std::regex_search(start, std::regex(R"(\(\d{1,7}\))")));
}

TEST(Generator, ListPageFrameAndEscaping) {
    TempDirs tmp;
    GeneratorOptions g;
    g.objects = 40;
    g.lines_per_page = 25;
    const fs::path root = tmp.make("frame");
    const GeneratedSite site = generate_catalogue_site(g, root);
    // The second page of 25 lines each holds the objects 26 to 40. Using it instead of the first
    // also shows that the frame is repeated on later pages.
    const std::string page = read_file(root / site.list_pages[1].substr(1));
    for (const char* part : {"<script>", "</script>", "<style>", "</style>", "<noscript>", "</noscript>",
                             "<meta charset=\"utf-8\">"})
        EXPECT_NE(page.find(part), std::string::npos) << part;
    const std::string pre = pre_block(page);
    // Nothing in the block is markup; every '&' starts one of the three references.
    EXPECT_EQ(pre.find('<'), std::string::npos);
    // The tags around the block are cut off already, so any angle bracket found here would be an
    // unescaped one.
    EXPECT_EQ(pre.find('>'), std::string::npos);
    EXPECT_NE(pre.find("&amp;"), std::string::npos);
    for (size_t p = pre.find('&'); p != std::string::npos; p = pre.find('&', p + 1))
        EXPECT_TRUE(pre.compare(p, 5, "&amp;") == 0 || pre.compare(p, 4, "&lt;") == 0 || pre.compare(p, 4, "&gt;") == 0);

    const auto lines = split_lines(unescape_pre(pre));
    std::vector<std::string> records, others;
    for (const auto& l : lines) (is_record(l) ? records : others).push_back(l);
    EXPECT_EQ(records.size(), 15u);
    EXPECT_EQ(trim(cols(code_points(records.front()), 1, 8)), "(26)");
    // Header: title, blank, a line starting with a bare number, the column heading.
    ASSERT_GE(lines.size(), 6u);
    EXPECT_TRUE(lines[1].empty());
    // The line starts with digits but has no parentheses, so a reader that takes any leading
    // number for a record would be misled by it.
    EXPECT_TRUE(std::regex_search(lines[2], std::regex(R"(^\d+ )"))) << lines[2];
    bool heading = false, dashes = false, generated = false;
    for (const auto& l : others) {
        if (l.find("Number  Name") != std::string::npos) heading = true;
        if (l.find("-----") == 0) dashes = true;
        if (l.rfind("Page generated", 0) == 0) generated = true;
        // No other line may hold a number in parentheses anywhere, not just at its start, or the
        // count of 15 would depend on how strictly a reader looks.
        EXPECT_FALSE(std::regex_search(l, std::regex(R"(\(\d{1,7}\))"))) << l;
    }
    EXPECT_TRUE(heading);
    EXPECT_TRUE(dashes);
    EXPECT_TRUE(generated);
}

TEST(Generator, StationLists) {
    TempDirs tmp;
    GeneratorOptions g;
    g.objects = 30;
    const fs::path real = tmp.make("real-stations");
    generate_catalogue_site(g, real);
    // With the default options the station list is passed on byte for byte, so reading it through
    // the site gives the same rows as reading the file directly.
    EXPECT_EQ(read_file(real / "stations/index.html"), read_file(real_station_list_path()));
    EXPECT_FALSE(fs::exists(real / "stations/024.html"));  // only on request
    g.station_pages = true;
    // Runs into the same root again, so the station pages must appear beside files that already
    // exist.
    generate_catalogue_site(g, real);
    EXPECT_EQ(read_file(real / "stations/024.html"), station_code_page("024", "Heidelberg-Konigstuhl"));
    EXPECT_TRUE(fs::is_regular_file(real / "stations/Z99.html"));
    const auto rows = read_station_rows(real / "stations/index.html");
    ASSERT_EQ(rows.size(), 2704u);
    EXPECT_EQ(rows.front().code, "000");
    EXPECT_EQ(rows.front().name, "Greenwich");
    // Reset because g is used again below for the generated list.
    g.station_pages = false;

    g.real_station_list = false;
    const fs::path gen = tmp.make("generated-stations");
    generate_catalogue_site(g, gen);
    const std::string list = read_file(gen / "stations/index.html");
    EXPECT_NE(list.find("<th>Station Name</th>"), std::string::npos);
    const std::regex row(R"(<tr><td>([0-9A-Z]{3})</td>)");
    std::vector<std::string> codes;
    for (std::sregex_iterator it(list.begin(), list.end(), row), end; it != end; ++it) codes.push_back((*it)[1]);
    // Three digits give the 1000 codes 000 to 999, and a letter with two digits gives 26 * 100
    // more from A00 to Z99, 3600 in all. That is why index 1000 holds A00.
    ASSERT_EQ(codes.size(), 3600u);
    EXPECT_EQ(codes[0], "000");
    EXPECT_EQ(codes[999], "999");
    EXPECT_EQ(codes[1000], "A00");
    EXPECT_EQ(codes.back(), "Z99");
    // A set drops duplicates, so an equal size shows that no code occurs twice.
    EXPECT_EQ(std::set<std::string>(codes.begin(), codes.end()).size(), 3600u);
    EXPECT_NE(list.find("<td>Heidelberg-Konigstuhl</td>"), std::string::npos);
    // Names come plain, with an outside link and with a link into the site. All these forms must
    // be present for the row check below to test the removal of markup.
    EXPECT_NE(list.find("<a href=\"https://"), std::string::npos);
    EXPECT_NE(list.find("<a href=\"/stations/"), std::string::npos);
    const auto gen_rows = read_station_rows(gen / "stations/index.html");
    // As many rows as codes: a name cell with a link must not make the row reader skip its row.
    ASSERT_EQ(gen_rows.size(), 3600u);
    for (const auto& r : gen_rows) {
        EXPECT_EQ(r.name.find('<'), std::string::npos) << r.name;  // link markup removed
        EXPECT_FALSE(r.name.empty());
    }
}
