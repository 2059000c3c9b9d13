// Counting the hits of a search and the shared counting and formatting helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "corvane_core/statistics.h"

namespace {

using corvane::CatalogueRecord;
using corvane::CountList;
using corvane::CounterItems;

// All parameters are strings, so two swapped arguments still compile. Only the page may be left
// out, and it then stays empty.
CatalogueRecord hit(const std::string& url, const std::string& name, const std::string& year,
                    const std::string& station, const std::string& discoverer, const std::string& type,
                    const std::string& page = {}) {
    CatalogueRecord r;
    r.url = url;
    r.page = page;
    r.minor_planet_name = name;
    r.discovery_year = year;
    r.station_name = station;
    r.discoverer = discoverer;
    r.hit_type = type;
    return r;
}

TEST(BuildStatistics, CountsEveryDimensionInItsOrder) {
    const std::string a = "https://mpc.example/iau/lists/NumberedMPs500001.html";
    const std::string b = "https://mpc.example/iau/lists/NumberedMPs1000001.html";
    // The blanks are deliberate: two hits have no name, and one each lacks a year, a station, a
    // discoverer and a type. The input order matters too, because it settles ties between equal
    // counts.
    std::vector<CatalogueRecord> hits = {
        hit(a, "", "2001", "Zeta", "B. Second", "Entdeckername", "NumberedMPs500001.html"),
        hit(a, "Alpha", "1999", "Alpha Station", "A. First", "Text", "NumberedMPs500001.html"),
        hit(a, "Beta", "2001", "Zeta", "A. First", "Entdeckername", "NumberedMPs500001.html"),
        hit(b, "", "", "Alpha Station", "B. Second", "", ""),  // page taken from the address
        hit(b, "Alpha", "1999", "", "", "Text", ""),
    };
    auto s = corvane::build_statistics(hits, 7, 4);
    EXPECT_EQ(s.hits, 5);
    EXPECT_EQ(s.pages_examined, 7);
    EXPECT_EQ(s.distinct_asteroids, 4);
    EXPECT_EQ(s.pages_with_hits, 2);
    EXPECT_EQ(s.named_unnamed, (CountList{{"Unbenannt", 2}, {"Benannt", 3}}));
    // Blank values are not counted, so the five hits give only four types here.
    EXPECT_EQ(s.hit_types, (CountList{{"Entdeckername", 2}, {"Text", 2}}));
    // Years run in ascending order: 2001 occurs first in the input, yet 1999 leads.
    EXPECT_EQ(s.discovery_years, (CountList{{"1999", 2}, {"2001", 2}}));
    // Equal counts keep the order of first occurrence.
    EXPECT_EQ(s.station_names, (CountList{{"Zeta", 2}, {"Alpha Station", 2}}));
    EXPECT_EQ(s.discoverers, (CountList{{"B. Second", 2}, {"A. First", 2}}));
    // Neither the larger count nor first occurrence leads here. Labels compare as text, so
    // "1000001" comes before "500001" because '1' sorts before '5'.
    EXPECT_EQ(s.hits_per_page, (CountList{{"NumberedMPs1000001.html", 2}, {"NumberedMPs500001.html", 3}}));
    EXPECT_EQ(s.hits_per_url, (CountList{{b, 2}, {a, 3}}));
    EXPECT_EQ(s.minor_planet_names, (CountList{{"Alpha", 2}, {"Beta", 1}}));

    // A third hit moves "A. First" ahead of "B. Second", although the latter occurs first: the
    // count ranks before the order of occurrence. The earlier result s is unaffected and still
    // holds five hits for the JSON checks below.
    hits.push_back(hit(a, "", "", "", "A. First", "Text", "NumberedMPs500001.html"));
    EXPECT_EQ(corvane::build_statistics(hits, 7, 4).discoverers, (CountList{{"A. First", 3}, {"B. Second", 2}}));

    auto j = corvane::statistics_to_json(s);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    // Key order is part of the output. An object that sorts its keys would start with
    // "Benannt/Unbenannt" instead of "Treffer".
    EXPECT_EQ(keys, (std::vector<std::string>{"Treffer", "Untersuchte Seiten", "Verschiedene Asteroiden",
                                              "Seiten mit Treffern", "Benannt/Unbenannt", "Trefferart",
                                              "Entdeckungsjahr", "Stationsname", "Entdecker",
                                              "Treffer pro MPC-Datei", "Treffer pro URL", "MinorPlanetName-Werte"}));
    // The nested objects must keep their order as well; sorting by key would put "Alpha Station"
    // first.
    EXPECT_EQ(j["Stationsname"].begin().key(), "Zeta");
    EXPECT_EQ(j["Treffer"], 5);
}

TEST(BuildStatistics, NoHits) {
    auto s = corvane::build_statistics({}, 3, 0);
    EXPECT_EQ(s.hits, 0);
    EXPECT_EQ(s.pages_examined, 3);
    EXPECT_EQ(s.distinct_asteroids, 0);
    EXPECT_EQ(s.pages_with_hits, 0);
    // Even the named/unnamed list has no entries with a count of zero when there are no hits.
    for (const CountList* m : {&s.named_unnamed, &s.hit_types, &s.discovery_years, &s.station_names, &s.discoverers,
                               &s.hits_per_page, &s.hits_per_url, &s.minor_planet_names})
        EXPECT_TRUE(m->empty());
}

TEST(SortCounterItems, DropsZerosAndNonNumbersAndBreaksTiesByFoldedLabel) {
    // Counts arrive as text: " 10 " is accepted despite its blanks and "1e1" reads as 10, while
    // "0x10" is dropped, so a parser that takes hexadecimal would break this.
    auto items = corvane::sort_counter_items(std::vector<std::pair<std::string, std::string>>{
        {"zero", "0"}, {"empty", ""}, {"text", "abc"}, {"b", "2"}, {"A", "2"}, {"Big", " 10 "}, {"half", "0.5"},
        {"hex", "0x10"}, {"exp", "1e1"}});
    EXPECT_EQ(items, (CounterItems{{"Big", 10.0}, {"exp", 10.0}, {"A", 2.0}, {"b", 2.0}, {"half", 0.5}}));
    // Case folding, not plain code order, decides ties: "straße" folds to "strasse".
    auto folded = corvane::sort_counter_items(CounterItems{{"strb", 1}, {"straße", 1}, {"STRA", 1}});
    EXPECT_EQ(folded, (CounterItems{{"STRA", 1}, {"straße", 1}, {"strb", 1}}));
}

TEST(TopItemsWithOther, KeepsTheLimitAndSumsTheRest) {
    CounterItems items;
    // Three-digit suffixes make label order match numeric order, so the last item, "item120", is
    // the one beyond the default limit of 20.
    for (int i = 0; i < 21; ++i) items.emplace_back("item" + std::to_string(100 + i), 1.0);
    auto top = corvane::top_items_with_other_float(items);
    ASSERT_EQ(top.size(), 21u);
    EXPECT_EQ(top[19].first, "item119");
    EXPECT_EQ(top.back(), (std::pair<std::string, double>{"Andere", 1.0}));
    // With exactly 20 items nothing is left over, and no "Andere" entry is added.
    items.pop_back();
    EXPECT_EQ(corvane::top_items_with_other_float(items).size(), 20u);
    // With a limit of 1, the rest sums to 1.5 + 0.5 + 0 = 2.0.
    auto small = corvane::top_items_with_other_float(CounterItems{{"a", 3}, {"b", 1.5}, {"c", 0.5}, {"d", 0}}, 1, "Other");
    EXPECT_EQ(small, (CounterItems{{"a", 3}, {"Other", 2.0}}));
}

TEST(NiceAxisMax, RoundsUpToOneTwoFive) {
    // The result is the smallest 1, 2 or 5 times a power of ten that is not below the input: 21
    // gives 50, 501 gives 1000. Exact steps such as 20 stay, and zero or negative input gives 1.
    const std::pair<long long, long long> cases[] = {{-5, 1}, {0, 1},     {1, 1},     {7, 10},     {10, 10},
                                                     {13, 20}, {20, 20},  {21, 50},   {100, 100},  {101, 200},
                                                     {250, 500}, {501, 1000}, {999999, 1000000}};
    for (const auto& [in, out] : cases) EXPECT_EQ(corvane::nice_axis_max(in), out) << in;
}

TEST(FormatCountValue, WholeHalfAndTwoDecimals) {
    // Trailing zeros go after rounding, so 10.999 becomes 11.00 and then "11". A tiny negative
    // must not print as "-0". 0.125 is exact in binary and lies halfway, so "0.12" pins rounding
    // to the even digit.
    const std::pair<double, std::string> cases[] = {
        {3.0, "3"},   {2.5, "2.5"},      {1.0 / 3, "0.33"}, {3 - 5e-8, "3"}, {2.1, "2.1"}, {0.0, "0"},
        {-1e-9, "0"}, {1234567.0, "1234567"}, {0.125, "0.12"}, {1.0 / 6, "0.17"}, {-2.5, "-2.5"}, {10.999, "11"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(corvane::format_count_value(in), out) << in;
    // Text that is not a number passes through unchanged, while numeric text is formatted like a
    // number.
    EXPECT_EQ(corvane::format_count_value(std::string("abc")), "abc");
    EXPECT_EQ(corvane::format_count_value(std::string("4.0")), "4");
    EXPECT_EQ(corvane::format_count_value(std::string("")), "");
}

TEST(GeneratedAtText, LocalTimeInTheFixedForm) {
    const char* old = std::getenv("TZ");
    // Copy the value before setenv, which may invalidate the pointer from getenv. Afterwards old
    // only tells whether TZ was set at all.
    std::string saved = old ? old : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    EXPECT_EQ(corvane::generated_at_text(std::time_t{1780841109}), "Generated at 2026-06-07 14:05:09");
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    // The same instant reads two hours later, as Berlin is on summer time in June.
    EXPECT_EQ(corvane::generated_at_text(std::time_t{1780841109}), "Generated at 2026-06-07 16:05:09");
    // The time zone is process-wide, so it is put back for other tests. The checks above use
    // EXPECT, which carries on after a failure and so still reaches this line.
    if (old) ::setenv("TZ", saved.c_str(), 1); else ::unsetenv("TZ");
    ::tzset();
    EXPECT_EQ(corvane::generated_at_text().rfind("Generated at ", 0), 0u);
    // The current time varies, so only the shape is checked: 13 characters of prefix plus 19 of
    // date and time.
    EXPECT_EQ(corvane::generated_at_text().size(), 32u);
}

}  // namespace
