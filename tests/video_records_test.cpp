// Video records read from the search database (station names, codes and
// discoverer credits through the curation rules), the source query and its bound.
#include <gtest/gtest.h>

#include <algorithm>

#include "corvane_core/search_db.h"
#include "corvane_gui/curation/curation.h"
#include "corvane_gui/video/video_records.h"
#include "evaluation_fixture.h"

using namespace corvane;
using evaluation_fixture::DataDir;
using evaluation_fixture::line;
using evaluation_fixture::ProgressLog;
using evaluation_fixture::store_pages;

namespace {

// Linear search that returns a pointer into the caller's vector, so the result dies when that
// vector is reassigned or resized. An absent number gives null, and the tests dereference the
// result unchecked, so they must ask only for numbers they know were read.
const VideoRecord* by_number(const std::vector<VideoRecord>& records, long long n) {
    for (const auto& r : records)
        if (r.number() == n) return &r;
    return nullptr;
}

// GoogleTest builds a new fixture object for each TEST_F, so every test starts with its own data
// directory and freshly stored pages, and overrides saved by one test are not carried over in the
// fixture.
class VideoRecordsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_.write_stations({{"691", "Steward Observatory, Kitt Peak-Spacewatch"}, {"809", "European Southern Observatory, La Silla"}});
        // The numbers are stored as 5, 2, 1, 3, 4, 7, 6, so sorted output cannot come from storage
        // order. "Kitt Peak" appears three times against one "kitt peak", which settles the
        // majority spelling, and "Nowhere Hill" resembles neither listed station.
        store_pages({{"NumberedMPs000001.html",
                      {line(5, "Kitt Peak", "Spacewatch", "", "1995 02 03"),
                       line(2, "Kitt Peak", "A. Smith, B. Jones", "", "1996 04 05"),
                       line(1, "Kitt Peak", "Spacewatch", "", "1990 01 01")}},
                     {"NumberedMPs000002.html",
                      {line(3, "La Silla", "E. W. Elst", "", "1991 03 03"),
                       line(4, "kitt peak", "Spacewatch", "", "1995 05 05"),
                       line(7, "Nowhere Hill", "X. Nobody", "", "1999 09 09"),
                       line(6, "La Silla", "E. W. Elst, E. W. Elst", "", "1991 03 04")}}});
    }
    DataDir dir_;
};

}  // namespace

TEST_F(VideoRecordsTest, RecordsSortedByNumberWithCanonicalLabels) {
    ProgressLog log;
    std::vector<VideoRecord> records = minimal_video_records(log.callback());
    ASSERT_EQ(records.size(), 7u);
    for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i].number(), static_cast<long long>(i + 1));
    EXPECT_EQ(by_number(records, 1)->year(), "1990");
    // Spellings of one station fall together under the most frequent spelling.
    EXPECT_EQ(by_number(records, 4)->station(), "Kitt Peak");
    EXPECT_EQ(by_number(records, 4)->discoverer(), "Spacewatch");
    // Two discoverers share the discovery; a name given twice counts once, fully.
    const auto& shared = by_number(records, 2)->discoverers();
    // The size is asserted before indexing, since a shorter list would make shared[1] an
    // out-of-range read.
    ASSERT_EQ(shared.size(), 2u);
    EXPECT_DOUBLE_EQ(shared[0].second, 0.5);
    EXPECT_DOUBLE_EQ(shared[1].second, 0.5);
    const auto& twice = by_number(records, 6)->discoverers();
    ASSERT_EQ(twice.size(), 1u);
    EXPECT_DOUBLE_EQ(twice[0].second, 1.0);
    // Codes: assigned through the station list, "Unknown" when nothing matches.
    EXPECT_EQ(by_number(records, 7)->station_code(), "Unknown");
    EXPECT_EQ(by_number(records, 3)->station_code(), by_number(records, 6)->station_code());

    ASSERT_FALSE(log.reports.empty());
    EXPECT_EQ(log.reports.back().step, ProgressStep::video_loaded);
    EXPECT_EQ(log.reports.back().done, 7);
    EXPECT_EQ(log.reports.back().total, 7);

    // Weights must add up to one per record: numbers 1, 3, 4, 5 and 7 give 5, number 2 gives 0.5 +
    // 0.5, and number 6 gives 1, making 7. Counting each name of number 2 in full would give 8.
    VideoCounts counts;
    for (const auto& r : records) count_record(counts, r, "discoverer");
    EXPECT_DOUBLE_EQ(counts.total(), 7.0);
    EXPECT_EQ(video_source_record_count(), 7);
}

TEST_F(VideoRecordsTest, OnlyTheRequestedLabelsAreWorkedOut) {
    // The empty braces pass no progress callback and nullopt sets no bound, so all seven records
    // are read, but with only the station label requested.
    std::vector<VideoRecord> records = minimal_video_records({}, std::nullopt, {"station"});
    ASSERT_EQ(records.size(), 7u);
    for (const auto& r : records) {
        EXPECT_EQ(r.station_code(), "Unknown");
        EXPECT_TRUE(r.discoverers().empty());
        // Even with an empty discoverer list there is still one label to count, "Unknown". Its
        // first member is a pointer, hence the dereference.
        EXPECT_EQ(*labels_for_record(r, "discoverer")[0].first, "Unknown");
    }
}

TEST_F(VideoRecordsTest, ANumberBoundReadsOnlyUpToItAndMergesOnlyExplicitMappings) {
    // The bound is inclusive: of the seven stored numbers, 1 to 4 remain. Number 4 keeps its own
    // lower-case spelling although numbers 1 and 2, also within the bound, have "Kitt Peak".
    std::vector<VideoRecord> records = minimal_video_records({}, 4, {"station"});
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records.back().number(), 4);
    // Not merged by the automatic spelling groups.
    EXPECT_EQ(by_number(records, 4)->station(), "kitt peak");
    EXPECT_EQ(video_source_record_count(4), 4);
    std::vector<long long> seen;
    iter_video_source_records(3, [&](const CatalogueRecord& r) { seen.push_back(std::stoll(r.minor_planet_number)); });
    EXPECT_EQ(seen, (std::vector<long long>{1, 2, 3}));
    // The bound travels as a parameter for the placeholder, so the condition text holds "?" and
    // not the number itself.
    const VideoSourceFilter f = video_source_where(100000);
    ASSERT_EQ(f.parameters.size(), 1u);
    EXPECT_EQ(f.parameters[0], 100000);
    EXPECT_NE(f.where.find("<= ?"), std::string::npos);

    // An explicit mapping applies with a bound.
    NameVariantOverrides overrides = *load_name_variant_overrides();
    overrides["StationName"]["La Silla"] = "ESO La Silla";
    save_name_variant_overrides(overrides);
    // Records were already read in this test under the old mappings, so derived caches are dropped
    // before reading again.
    clear_derived_caches();
    records = minimal_video_records({}, 4, {"station"});
    EXPECT_EQ(by_number(records, 3)->station(), "ESO La Silla");
}

TEST_F(VideoRecordsTest, LabelDetailsForStationCodes) {
    const auto details = video_label_details("station_code");
    ASSERT_EQ(details.count("691"), 1u);
    EXPECT_EQ(details.at("691"), "Steward Observatory, Kitt Peak-Spacewatch");
    EXPECT_TRUE(video_label_details("station").empty());
}

TEST(VideoRecordsEmpty, AnEmptyCatalogueGivesNoRecords) {
    DataDir dir;
    store_pages({{"NumberedMPs000001.html", {}}});
    EXPECT_TRUE(minimal_video_records().empty());
}
