// The discovery-circumstance filters: their input forms, the report names and titles, the
// hits on the generated catalogue on both search paths (expected counts from the
// generator's own objects) and the command-line options.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <map>
#include <set>

#include "corvane_core/page_cache.h"
#include "corvane_core/records_table.h"
#include "corvane_core/reports.h"
#include "corvane_core/search.h"
#include "corvane_core/search_db.h"
#include "corvane_core/search_filters.h"
#include "corvane_core/settings.h"
#include "corvane_core/stations.h"
#include "corvane_core/text.h"
#include "search_fixture.h"
#include "support/catalogue_generator.h"
#include "support/corvane_process.h"
#include "support/sample_site.h"
#include "support/test_kit.h"

namespace {

namespace fs = std::filesystem;
using corvane::FilterProblem;
using corvane::SearchFilters;
using corvane::testsupport::GeneratedObject;

// The parsers return a FilterProblem and hand their values back through reference arguments, so
// each check covers the returned code and, on success, the values written.
TEST(FilterInput, RangesCodesAndNamedStates) {
    struct YearCase {
        const char* text;
        FilterProblem problem;
        int from, to;
    };
    // A single year fills both ends, so "1932" gives 1932 to 1932, and blanks around the ends and
    // the dash are accepted. The years just outside the accepted span, 0 and 10000, count as not
    // numeric, and so do a missing end and a second dash. Only a well-formed range with its ends
    // swapped is reported as reversed.
    for (const YearCase& c : std::initializer_list<YearCase>{{"1932", FilterProblem::none, 1932, 1932},
                                                              {"1920-1930", FilterProblem::none, 1920, 1930},
                                                              {" 1920 - 1930 ", FilterProblem::none, 1920, 1930},
                                                              {"1930-1920", FilterProblem::reversed, 0, 0},
                                                              {"19x0", FilterProblem::not_numeric, 0, 0},
                                                              {"1920-", FilterProblem::not_numeric, 0, 0},
                                                              {"-1930", FilterProblem::not_numeric, 0, 0},
                                                              {"", FilterProblem::not_numeric, 0, 0},
                                                              {"0", FilterProblem::not_numeric, 0, 0},
                                                              {"10000", FilterProblem::not_numeric, 0, 0},
                                                              {"1920-1925-1930", FilterProblem::not_numeric, 0, 0}}) {
        SCOPED_TRACE(c.text);
        // Fresh zeros for each row keep an earlier row's result from passing for this one. The
        // pair is compared only when the row expects no problem, so the zeros in the failing rows
        // of the table are fillers and say nothing about what the parser leaves behind.
        int from = 0, to = 0;
        EXPECT_EQ(corvane::parse_year_range(c.text, from, to), c.problem);
        if (c.problem == FilterProblem::none) {
            EXPECT_EQ(std::make_pair(from, to), std::make_pair(c.from, c.to));
        }
    }
    // Numbers are parsed as long long, and the LL suffixes below give both pairs the same type for
    // the comparison.
    long long a = 0, b = 0;
    EXPECT_EQ(corvane::parse_number_range("1000-2000", a, b), FilterProblem::none);
    EXPECT_EQ(std::make_pair(a, b), std::make_pair(1000LL, 2000LL));
    EXPECT_EQ(corvane::parse_number_range("2000-1000", a, b), FilterProblem::reversed);
    // Exponent notation is refused even though 1e3 would equal 1000: the ends have to be plain
    // digits.
    EXPECT_EQ(corvane::parse_number_range("1e3-2000", a, b), FilterProblem::not_numeric);
    // Twenty nines exceed the long long maximum of roughly 9.2e18. The text must come back as a
    // problem, not as a wrapped or clamped number.
    EXPECT_EQ(corvane::parse_number_range("99999999999999999999", a, b), FilterProblem::not_numeric);

    std::string code;
    // Lower-case input is accepted and returned in upper case, so later comparisons see one
    // spelling.
    EXPECT_EQ(corvane::parse_station_code("g96", code), FilterProblem::none);
    EXPECT_EQ(code, "G96");
    // The first two codes are too short and too long. The next two have the right length of three
    // but hold a blank and a percent sign, which is a wildcard in an SQL LIKE pattern. Empty text
    // is refused here, while parse_filter_texts takes an empty code text as no filter.
    for (const char* bad : {"02", "0245", "0 4", "02%", ""}) EXPECT_EQ(corvane::parse_station_code(bad, code), FilterProblem::bad_code) << bad;
    // The flag starts as false so that "YES" has to change it, and "nein" then has to change it
    // back. Both calls thus prove that they write the value, and the English and the German word
    // are each covered, regardless of case.
    bool named = false;
    EXPECT_EQ(corvane::parse_named("YES", named), FilterProblem::none);
    EXPECT_TRUE(named);
    EXPECT_EQ(corvane::parse_named("nein", named), FilterProblem::none);
    EXPECT_FALSE(named);
    EXPECT_EQ(corvane::parse_named("maybe", named), FilterProblem::bad_named);
    // A station is a filter and not a search mode, so its name is refused as a mode.
    EXPECT_EQ(corvane::check_search_mode("station"), FilterProblem::bad_mode);
}

// The one reading of the filter texts that the command line, the window's filter row and
// the benchmarks share: the filters, or the first bad text as its field and problem.
TEST(FilterInput, TextsBecomeFiltersOrTheFirstBadField) {
    using corvane::FilterField;
    // The result expected for the row in which all five texts are filled. The texts there have
    // blanks around the station and a lower-case code, so equality also proves trimming and
    // upper-casing, and the single number 1000 has to fill both ends.
    SearchFilters all;
    all.station = "Heidelberg";
    all.code = "G96";
    all.year_from = 1920;
    all.year_to = 1930;
    all.named = false;
    all.number_from = all.number_to = 1000;
    // A row with filters expects success, and its field and problem are not looked at. A row with
    // nullopt expects an error with exactly that field and problem.
    struct Case {
        corvane::FilterTexts texts;
        std::optional<SearchFilters> filters;
        FilterField field;
        FilterProblem problem;
    };
    // The rows with several bad texts fix the order of checking: code, years, named, numbers. With
    // four bad texts the code is reported, and once the code is empty the reversed years are
    // reported, although the two texts after them are bad too. Empty text means no filter, but a
    // code of three blanks is an error and not an absent filter.
    for (const Case& c : std::initializer_list<Case>{
             {{}, SearchFilters{}, {}, {}},
             {{" Heidelberg ", "g96", "1920-1930", "no", "1000"}, all, {}, {}},
             {{"", "02", "1930-1920", "x", "x"}, std::nullopt, FilterField::code, FilterProblem::bad_code},
             {{"", "", "1930-1920", "x", "x"}, std::nullopt, FilterField::years, FilterProblem::reversed},
             {{"", "", "19x0", "", ""}, std::nullopt, FilterField::years, FilterProblem::not_numeric},
             {{"", "", "", "vielleicht", "x"}, std::nullopt, FilterField::named, FilterProblem::bad_named},
             {{"", "", "", "", "2000-1000"}, std::nullopt, FilterField::numbers, FilterProblem::reversed},
             {{"", "", "", "", "0"}, std::nullopt, FilterField::numbers, FilterProblem::not_numeric},
             {{"", "   ", "", "", ""}, std::nullopt, FilterField::code, FilterProblem::bad_code},
         }) {
        SCOPED_TRACE(c.texts.code + "|" + c.texts.years + "|" + c.texts.named + "|" + c.texts.numbers);
        SearchFilters out;
        // This marker serves both outcomes. After an error it must still be there, which shows
        // that a failed parse leaves the caller's filters alone. After success it must be gone,
        // even for five empty texts, because the result is compared with a complete SearchFilters
        // and a leftover station would break the equality.
        out.station = "left as it was";
        const auto error = corvane::parse_filter_texts(c.texts, out);
        if (c.filters) {
            EXPECT_FALSE(error);
            EXPECT_EQ(out, *c.filters);
        } else {
            // The assertion leaves the test before an empty optional is dereferenced in the lines
            // below.
            ASSERT_TRUE(error);
            EXPECT_EQ(error->field, c.field);
            EXPECT_EQ(error->problem, c.problem);
            EXPECT_EQ(out.station, "left as it was");
        }
    }
}

// Sets each part of the filters, so that a description or file name built from them has to show
// them all. Changing a value here means changing the literal texts in the report test as well.
SearchFilters full_filters() {
    SearchFilters f;
    f.station = "Heidelberg";
    f.code = "024";
    f.year_from = 1920;
    f.year_to = 1930;
    f.named = false;
    f.number_from = 1000;
    f.number_to = 2000;
    return f;
}

TEST(FilterReports, NamesAndTitlesCarryTheFilters) {
    search_fixture::DataDir data;
    const SearchFilters f = full_filters();
    EXPECT_EQ(corvane::describe_filters(f),
              "Station \"Heidelberg\", Code 024, Jahre 1920-1930, unbenannt, Nummern 1000-2000");
    EXPECT_EQ(corvane::describe_filters({}), "");

    // No filters: the names stay as they were.
    EXPECT_EQ(corvane::output_paths_for_term("Reinmuth", "discoverer").csv.filename(), "reinmuth_hits.csv");
    // The file name is checked in two pieces: it starts with the term and "+s", and it ends with
    // the code, years, naming and number parts in this fixed order. What stands between them for
    // the station is left open, so the exact form of that part may change without touching this
    // test.
    const fs::path with = corvane::output_paths_for_term("Reinmuth", "discoverer", f).html.filename();
    EXPECT_EQ(with.string().rfind("reinmuth+s", 0), 0u) << with;
    EXPECT_NE(with.string().find("+c024+y1920-1930+unnamed+n1000-2000_hits.html"), std::string::npos) << with;
    // Deterministic; the station text counts as the search compares it.
    SearchFilters same = f;
    same.station = "HEIDELBERG";
    EXPECT_EQ(corvane::output_paths_for_term("Reinmuth", "discoverer", same).html.filename(), with);

    // Every pair of different filter sets (and a term whose slug looks like a suffix) gets its own files.
    std::vector<std::pair<std::string, SearchFilters>> sets;
    // The second term spells out what a code filter looks like in a file name. If its slug came
    // out the same as term "x" with code 024, one search would overwrite the reports of the other.
    sets.push_back({"x", {}});
    sets.push_back({"x c024", {}});
    // One filter per round, chosen to lie close together: two station names that differ in their
    // last letter, and named set to true and to false beside the unfiltered "x", where it is not
    // set at all. The single year 1932 has its near neighbour in the range 1932-1933 added after
    // the loop.
    for (int k = 0; k < 6; ++k) {
        SearchFilters g;
        if (k == 0) g.code = "024";
        if (k == 1) g.station = "Simeiz";
        if (k == 2) g.station = "Simeis";
        if (k == 3) g.year_from = g.year_to = 1932;
        if (k == 4) g.named = true;
        if (k == 5) g.named = false;
        sets.push_back({"x", g});
    }
    SearchFilters years;
    years.year_from = 1932;
    years.year_to = 1933;
    sets.push_back({"x", years});
    std::set<fs::path> names;
    // The set drops equal paths, so any collision makes it smaller than the list. There are nine
    // entries: two unfiltered terms, six from the loop and one range of years. A new entry needs
    // no change to the check, since the sizes are compared with each other.
    for (const auto& [term, g] : sets) names.insert(corvane::output_paths_for_term(term, "discoverer", g).csv);
    EXPECT_EQ(names.size(), sets.size());

    // The result holds no hits, so the reports are written for an empty search and the count in
    // the text report is 0. The filters must show up in the headings all the same.
    corvane::SearchResult r;
    r.term = "Reinmuth";
    r.filters = f;
    auto paths = corvane::write_reports(r);
    const std::string html = corvane::read_file(paths.html), text = corvane::read_file(paths.text);
    // The HTML report has to escape the quotation marks around the station, while the text report
    // below carries them as they are. That is why this text is written out here and not taken from
    // describe_filters.
    const std::string words = "Station &quot;Heidelberg&quot;, Code 024, Jahre 1920-1930, unbenannt, Nummern 1000-2000";
    EXPECT_NE(html.find("<title>Reinmuth-Treffer in MPC NumberedMPs (Filter: " + words + ")</title>"), std::string::npos);
    EXPECT_NE(html.find("-Seiten (Filter: " + words + ")</h1>"), std::string::npos);
    const auto lines = corvane::testsupport::lines_of(text);
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[0], "Reinmuth-Treffer in direkt verlinkten MPC-NumberedMPs-Seiten (Filter: " +
                            corvane::describe_filters(f) + ")");
    EXPECT_EQ(lines[4], "Filter: " + corvane::describe_filters(f));
    EXPECT_EQ(lines[7], "Anzahl verschiedener Asteroiden mit \"Reinmuth\" im Entdeckernamen (" +
                            corvane::describe_filters(f) + "): 0");
}

// ---- the generated catalogue -----------------------------------------------------------

// Independent of the filter code: what a station-name filter compares.
std::string folded(const std::string& s) { return corvane::casefold(corvane::strip_accents(s)); }

// Builds one generated site, its cache and its search database for the whole suite, since gtest
// calls SetUpTestSuite once and not before each test. The tests share this state through static
// pointers and only read it. A test that changed the cache, the database or the deployment
// settings would affect the ones that run after it.
class GeneratedFilters : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        data_ = new search_fixture::DataDir;
        const fs::path root = data_->path() / "site";
        // The same options go to the site generator and to generated_objects. The expected counts
        // rest on this: with different options the objects would no longer describe the pages
        // being searched.
        corvane::testsupport::GeneratorOptions options;
        options.objects = 6000;
        options.lines_per_page = 1000;
        corvane::testsupport::generate_catalogue_site(options, root);
        objects_ = new std::vector<GeneratedObject>(corvane::testsupport::generated_objects(options));
        server_ = new corvane::testsupport::SampleSite(root);
        server_->start();
        // The order matters from here on. The started server supplies the address, the settings
        // pass it to the library, and only then are the page cache, the station cache and the
        // search database filled, in that order.
        corvane::DeploymentSettings s;
        s.catalogue_url = server_->base_url();
        s.station_list_url = server_->base_url();
        corvane::set_deployment(corvane::finalize_settings(s));
        corvane::reset_station_caches();
        auto status = corvane::ensure_cache();
        ASSERT_TRUE(status.errors.empty());
        corvane::ensure_station_cache();
        corvane::ensure_search_database();
        pages_ = new std::map<std::string, std::string>(corvane::load_cached_pages().first);
        // Maps each distinct site text to its code, looked up once however many objects share the
        // site. The codes come from the library's own station lookup and not from the generator,
        // so the code cases test the filtering and take the mapping from name to code as given.
        // The lookup follows ensure_station_cache.
        codes_ = new std::map<std::string, std::string>;
        for (const auto& o : *objects_)
            if (!codes_->count(o.site)) (*codes_)[o.site] = corvane::station_entry_for_name(o.site).code;
    }
    static void TearDownTestSuite() {
        // The server is stopped before it is deleted, and the data directory goes last because the
        // served site lies inside it. If setup ended early at its assertion, pages_ and codes_ are
        // still null, and deleting a null pointer does nothing.
        server_->stop();
        delete server_;
        delete pages_;
        delete codes_;
        delete objects_;
        delete data_;
    }

    static search_fixture::DataDir* data_;
    static corvane::testsupport::SampleSite* server_;
    static std::vector<GeneratedObject>* objects_;
    static std::map<std::string, std::string>* pages_;
    static std::map<std::string, std::string>* codes_;  // site text -> station code of the hits
};

search_fixture::DataDir* GeneratedFilters::data_ = nullptr;
corvane::testsupport::SampleSite* GeneratedFilters::server_ = nullptr;
std::vector<GeneratedObject>* GeneratedFilters::objects_ = nullptr;
std::map<std::string, std::string>* GeneratedFilters::pages_ = nullptr;
std::map<std::string, std::string>* GeneratedFilters::codes_ = nullptr;

// Runs each case through the search database and through a scan of the cached pages, and compares
// both with a count made from the generator's objects. The two paths must also agree hit by hit
// and in the same order, so a mistake in one of them shows even where the totals happen to match.
TEST_F(GeneratedFilters, EachFilterAndCombinationsOnBothPaths) {
    const auto& objects = *objects_;
    // A site text with a letter outside ASCII, to be found by its plain spelling.
    std::string accented;
    // Takes the first site whose folded text changes when accents are stripped, which means that
    // it has a letter the plain spelling lacks. The length is counted in bytes, so an accented
    // letter in UTF-8 counts more than once.
    for (const auto& o : objects)
        if (folded(o.site) != corvane::casefold(o.site) && o.site.size() > 4) {
            accented = o.site;
            break;
        }
    // With no such site the plain spelling would be empty, and an empty text is found in any site,
    // so the accent case would prove nothing.
    ASSERT_FALSE(accented.empty());
    const std::string plain = corvane::strip_accents(accented);

    // The filters are copied into the case, which is why the blocks below can change f and reuse
    // it for the next case. The predicates capture by reference and run only in the loop at the
    // end. They may therefore use helpers and texts that live as long as the test, but not f,
    // which has changed or gone out of scope by then.
    struct Case {
        std::string label, term, mode;
        SearchFilters filters;
        std::function<bool(const GeneratedObject&)> admits;  // term and filters, from the generator's values
    };
    auto years = [](int a, int b) {
        SearchFilters f;
        f.year_from = a;
        f.year_to = b;
        return f;
    };
    // Both ends belong to the range, as in the filters. std::stoi throws on a year that does not
    // start with a number, so the generator has to supply one for each object.
    auto in_years = [](const GeneratedObject& o, int a, int b) {
        const int y = std::stoi(o.year());
        return y >= a && y <= b;
    };
    // Setup entered each object's site in the map, so at() finds it. An unknown site would throw
    // instead of quietly yielding an empty code.
    auto code = [this](const GeneratedObject& o) { return codes_->at(o.site); };
    // A substring test that ignores case but keeps accents apart, unlike folded.
    auto has = [](const std::string& value, const std::string& term) {
        return corvane::casefold(value).find(corvane::casefold(term)) != std::string::npos;
    };
    std::vector<Case> cases;
    {
        SearchFilters f;
        f.station = "heidelberg";
        cases.push_back({"station", "", "discoverer", f, [&](const GeneratedObject& o) { return has(o.site, "heidelberg"); }});
        // The filter gets the unaccented spelling while the catalogue holds the accented one. The
        // predicate folds both sides, so further sites with the same plain spelling are counted
        // too.
        f.station = plain;
        cases.push_back({"station without accents", "", "discoverer", f,
                         [&](const GeneratedObject& o) { return folded(o.site).find(folded(plain)) != std::string::npos; }});
        f.station = "no such station anywhere";
        cases.push_back({"station without match", "", "discoverer", f, [](const GeneratedObject&) { return false; }});
    }
    {
        SearchFilters f;
        f.code = "024";
        cases.push_back({"code", "", "discoverer", f, [&](const GeneratedObject& o) { return code(o) == "024"; }});
    }
    cases.push_back({"one year", "", "discoverer", years(1932, 1932), [&](const GeneratedObject& o) { return o.year() == "1932"; }});
    cases.push_back({"year range", "", "all", years(1920, 1930), [&](const GeneratedObject& o) { return in_years(o, 1920, 1930); }});
    {
        SearchFilters f;
        f.named = true;
        cases.push_back({"named", "", "discoverer", f, [](const GeneratedObject& o) { return !o.name.empty(); }});
        // An empty term in the minor-name mode must still admit objects that have no name. If the
        // mode demanded a name to match against, this case would find nothing.
        f.named = false;
        cases.push_back({"unnamed", "", "minor_name", f, [](const GeneratedObject& o) { return o.name.empty(); }});
    }
    {
        SearchFilters f;
        f.number_from = 1000;
        f.number_to = 2000;
        cases.push_back({"numbers", "", "discoverer", f,
                         [](const GeneratedObject& o) { return o.number >= 1000 && o.number <= 2000; }});
    }
    {
        // Term and filters are joined by "and": an object must meet all four conditions to count.
        SearchFilters f = years(1920, 1930);
        f.station = "Heidelberg";
        f.named = false;
        cases.push_back({"term, station, years, unnamed", "Reinmuth", "discoverer", f, [&](const GeneratedObject& o) {
                             return has(o.discoverer, "Reinmuth") && has(o.site, "heidelberg") &&
                                    in_years(o, 1920, 1930) && o.name.empty();
                         }});
    }
    {
        SearchFilters f = years(1932, 1932);
        f.code = "024";
        cases.push_back({"code and year", "", "discoverer", f,
                         [&](const GeneratedObject& o) { return code(o) == "024" && o.year() == "1932"; }});
    }
    {
        SearchFilters f;
        f.named = true;
        f.number_from = 1000;
        f.number_to = 2000;
        f.station = "heidelberg";
        cases.push_back({"named, numbers, station", "", "discoverer", f, [&](const GeneratedObject& o) {
                             return !o.name.empty() && o.number >= 1000 && o.number <= 2000 && has(o.site, "heidelberg");
                         }});
    }
    {
        SearchFilters f;
        f.code = "024";
        cases.push_back({"minor name term and code", "a", "minor_name", f,
                         [&](const GeneratedObject& o) { return has(o.name, "a") && code(o) == "024"; }});
        // Assigning a whole new value drops the code set for the case before, so only the years
        // remain.
        f = years(1950, 1990);
        // The term may stand anywhere in the line in this mode, so the predicate searches the
        // object's full line and not a single field.
        cases.push_back({"whole-line term and years", "19", "all", f,
                         [&](const GeneratedObject& o) { return has(o.line, "19") && in_years(o, 1950, 1990); }});
    }

    {
        // A term with more rows than one lookup statement takes, narrowed on the way.
        SearchFilters f = years(1980, 1987);
        f.code = "695";
        cases.push_back({"frequent term, code and years", "Spacewatch", "discoverer", f, [&](const GeneratedObject& o) {
                             return has(o.discoverer, "Spacewatch") && code(o) == "695" && in_years(o, 1980, 1987);
                         }});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        long long expected = 0;
        for (const auto& o : objects) expected += c.admits(o) ? 1 : 0;
        auto db = corvane::find_hits_in_search_database(c.term, c.mode, c.filters);
        auto [scanned, count] = corvane::find_hits(c.term, *pages_, c.mode, c.filters);
        // Each admitted object is expected exactly once, so the number of hits and the number of
        // distinct asteroids are both equal to the expected count.
        EXPECT_EQ(static_cast<long long>(db.hits.size()), expected);
        EXPECT_EQ(db.asteroid_count, expected);
        // The sizes must agree before the loop uses one index for both lists.
        ASSERT_EQ(db.hits.size(), scanned.size());
        EXPECT_EQ(count, expected);
        for (size_t i = 0; i < scanned.size(); ++i) {
            ASSERT_EQ(db.hits[i].url, scanned[i].url);
            ASSERT_EQ(db.hits[i].line_no, scanned[i].line_no);
            ASSERT_EQ(db.hits[i].hit_type, scanned[i].hit_type);
            ASSERT_EQ(db.hits[i].station_code, scanned[i].station_code);
        }
        // This case is meant to admit nothing. The others have to match something, or both paths
        // could pass by returning empty lists.
        if (c.label == "station without match") continue;
        EXPECT_GT(expected, 0) << "a case that admits nothing shows nothing";
    }
}

// Each filter alone reads its rows through an index, never by a scan of the table.
TEST_F(GeneratedFilters, EachFilterIsServedByAnIndex) {
    // Each entry sets a single filter, because in a combination one indexed condition could hide
    // another that has no usable index.
    std::vector<std::pair<const char*, SearchFilters>> filters(5);
    filters[0] = {"station", {}};
    filters[0].second.station = "heidelberg";
    filters[1] = {"code", {}};
    filters[1].second.code = "024";
    filters[2] = {"years", {}};
    filters[2].second.year_from = 1920;
    filters[2].second.year_to = 1930;
    filters[3] = {"named", {}};
    filters[3].second.named = true;
    filters[4] = {"numbers", {}};
    filters[4].second.number_from = 1000;
    filters[4].second.number_to = 2000;
    corvane::sql::Database db = corvane::records::open_reader();
    for (const auto& [label, f] : filters) {
        SCOPED_TRACE(label);
        // The condition comes from the same function that serves the library, with the matching
        // station names given as a JSON array. Its values are bound from parameter 1, as the
        // statement has no other parameters before them.
        const auto c = corvane::records::filter_condition(f, "[\"Heidelberg\"]", true);
        auto st = db.prepare("EXPLAIN QUERY PLAN SELECT id FROM records WHERE " + c.sql);
        corvane::records::bind_condition(st, 1, c);
        std::string plan;
        while (st.step()) plan += st.column_string(3) + "\n";
        // SQLite returns the readable plan step in the fourth column of EXPLAIN QUERY PLAN, index
        // 3 counted from zero. The text must name one of the table's own indexes, so renaming them
        // means changing this prefix.
        EXPECT_NE(plan.find("INDEX idx_records_"), std::string::npos) << plan;
        // The line break is part of the pattern. A bare table scan ends right after the table
        // name, whereas a scan through an index goes on with its name and is not meant here.
        EXPECT_EQ(plan.find("SCAN records\n"), std::string::npos) << plan;
    }
}

// A broad filter (more rows than the index lookups are worth) gives the same hits as a
// selective one would: every unnamed object, whole-line term or not.
TEST_F(GeneratedFilters, BroadFiltersScanAndStillAgree) {
    SearchFilters f;
    f.named = false;
    // The number range is there to be broad: it has to admit each of the 6000 generated objects,
    // since the counts below test only the name and the term.
    f.number_from = 1;
    f.number_to = 6000;
    long long unnamed = 0, with_term = 0;
    for (const auto& o : *objects_) {
        // A bool adds 0 or 1, so both sums count the objects that meet their condition.
        unnamed += o.name.empty();
        with_term += o.name.empty() && corvane::casefold(o.line).find("20") != std::string::npos;
    }
    auto all = corvane::search_cached("", "discoverer", f);
    EXPECT_EQ(static_cast<long long>(all.hits.size()), unnamed);
    auto term = corvane::search_cached("20", "all", f);
    EXPECT_EQ(static_cast<long long>(term.hits.size()), with_term);
    // The result hands back the filters it was made with, and the reports take their headings and
    // file names from there.
    EXPECT_EQ(term.filters, f);
}

// ---- the command line -------------------------------------------------------------------

class FilterCli : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(scratch_ / "data");
    }
    // Runs the program with the data directory set to this test's scratch folder. The environment
    // is copied and the directory set last, so a caller's entry cannot redirect it. The method may
    // share its name with the namespace, because a name in front of "::" is looked up only among
    // namespaces, types and templates.
    corvane::testsupport::RunResult corvane(const std::vector<std::string>& args,
                                            const std::map<std::string, std::string>& env = {}) {
        auto e = env;
        e["CORVANE_DATA_DIR"] = (scratch_ / "data").string();
        return corvane::testsupport::run_corvane(args, e, scratch_);
    }
    corvane::testsupport::ScratchDir scratch_{"filter-cli"};
};

// Each bad value has to end the program with status 2, a reason on the error stream and nothing on
// standard output.
TEST_F(FilterCli, MalformedValuesExitTwoWithTheReason) {
    struct Case {
        std::vector<std::string> args;
        // A part of the expected message: the option's name, or for the reversed numbers the
        // German word for the wrong order.
        const char* says;
    };
    for (const Case& c : std::initializer_list<Case>{{{"--years", "1930-1920"}, "--years"},
                                                     {{"--years", "neunzehnhundert"}, "--years"},
                                                     {{"--numbers", "2000-1000"}, "umgekehrt"},
                                                     {{"--numbers", "x-y"}, "--numbers"},
                                                     {{"--mode", "station"}, "--mode"},
                                                     {{"--code", "02"}, "--code"},
                                                     {{"--named", "vielleicht"}, "--named"}}) {
        auto args = c.args;
        args.insert(args.begin(), "--no-gui");
        auto r = corvane(args);
        EXPECT_EQ(r.status, 2) << c.args[0];
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty());
        // The cache folder would appear once a run began to fetch pages, so its absence shows that
        // the arguments are checked first.
        EXPECT_FALSE(fs::exists(scratch_ / "data" / "cache")) << "nothing runs after a usage error";
    }
}

// Runs the same search twice in one data directory, first without filters and then with them, to
// show that the second run neither reuses nor removes the reports of the first.
TEST_F(FilterCli, FilteredRunNamesTheFiltersAndKeepsTheUnfilteredReports) {
    corvane::testsupport::GeneratorOptions gen;
    gen.objects = 3000;
    gen.lines_per_page = 1000;
    corvane::testsupport::generate_catalogue_site(gen, scratch_ / "site");
    const auto objects = corvane::testsupport::generated_objects(gen);
    corvane::testsupport::SampleSite site(scratch_ / "site");
    site.start();
    const std::string url = site.base_url();
    const std::map<std::string, std::string> env{{"CORVANE_CATALOGUE_URL", url},
                                                 {"CORVANE_CATALOGUE_DOMAIN", url.substr(url.find("//") + 2)},
                                                 {"CORVANE_STATION_LIST_URL", url}};
    auto plain = corvane({"--no-gui", "--name", "Reinmuth"}, env);
    ASSERT_EQ(plain.status, 0) << plain.err;
    auto r = corvane({"--no-gui", "--name", "Reinmuth", "--station", "Heidelberg", "--years", "1920-1930",
                      "--named", "no"},
                     env);
    ASSERT_EQ(r.status, 0) << r.err;
    // Both runs are over, and the checks from here on need only their output and the files on
    // disk.
    site.stop();
    long long expected = 0;
    // Counts from the generator's objects with the conditions given on the command line, using the
    // folded site text as the station filter does.
    for (const auto& o : objects) {
        const int y = std::stoi(o.year());
        expected += o.discoverer.find("Reinmuth") != std::string::npos &&
                    folded(o.site).find("heidelberg") != std::string::npos &&
                    y >= 1920 && y <= 1930 && o.name.empty();
    }
    ASSERT_GT(expected, 0);
    const auto lines = corvane::testsupport::lines_of(r.out);
    ASSERT_EQ(lines.size(), 8u) << r.out;
    EXPECT_EQ(lines[1], "Anzahl Treffer: " + std::to_string(expected));
    EXPECT_EQ(lines[2], "Anzahl verschiedener Asteroiden mit \"Reinmuth\" im Entdeckernamen (Station \"Heidelberg\", "
                        "Jahre 1920-1930, unbenannt): " +
                            std::to_string(expected));
    const auto before = corvane::testsupport::lines_of(plain.out);
    for (size_t i = 5; i < 8; ++i) {
        // The path follows the first ": " of the line, and adding 2 skips the colon and the blank.
        // Both runs print their reports in the same order, so equal positions compare the same
        // kind of file.
        const std::string filtered_file = lines[i].substr(lines[i].find(": ") + 2);
        const std::string plain_file = before[i].substr(before[i].find(": ") + 2);
        EXPECT_NE(filtered_file, plain_file);
        EXPECT_TRUE(fs::exists(filtered_file));
        EXPECT_TRUE(fs::exists(plain_file)) << "the unfiltered reports stay";
    }
}

}  // namespace
