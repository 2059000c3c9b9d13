// The program run against the sample site without a station-list address: station codes
// from the catalogue site's own list of observatory codes, the same as with the site.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>

#include "corvane_core/json_io.h"
#include "support/catalogue_generator.h"
#include "support/corvane_process.h"
#include "support/sample_site.h"
#include "support/test_kit.h"

namespace fs = std::filesystem;
using namespace corvane;

namespace {

// Path of the observatory code list on the catalogue site; it serves for counting requests and for
// putting a broken list in place.
const std::string OBSCODES_PATH = "/iau/lists/ObsCodes.html";

// StationCode of every hit in the text report whose StationName is `station`.
std::vector<std::string> codes_of_hits(const fs::path& text_report, const std::string& station) {
    std::vector<std::string> codes;
    std::string code;
    for (const std::string& line : testsupport::lines_of(read_file(text_report))) {
        // The code is remembered until a matching name turns up, which relies on StationCode
        // standing before StationName within a hit. 13 is the length of "StationCode: ".
        if (line.rfind("StationCode: ", 0) == 0) code = line.substr(13);
        if (line == "StationName: " + station) codes.push_back(code);
    }
    return codes;
}

// Counts the CSV rows whose first field is exactly Gruen; the comma in the prefix keeps out longer
// words that begin the same way.
long green_rows(const fs::path& csv) {
    long n = 0;
    for (const std::string& line : testsupport::lines_of(read_file(csv)))
        if (line.rfind("Gruen,", 0) == 0) ++n;
    return n;
}

}  // namespace

// Runs the program once per source of station codes and expects equal results, then breaks the
// list to see that the stored codes survive.
TEST(ObsCodesProgram, StationCodesWithAndWithoutAStationListSite) {
    const testsupport::ScratchDir scratch("obscodes-cli");
    testsupport::GeneratorOptions gen;
    gen.objects = 3000;
    testsupport::generate_catalogue_site(gen, scratch / "site");
    testsupport::SampleSite site(scratch / "site");
    site.start();
    const std::string base = site.base_url();

    std::map<std::string, long> green;
    for (const std::string source : {"catalogue", "station-list"}) {
        // Each source gets its own data directory, so the second run cannot live on the station
        // cache of the first.
        const fs::path data = scratch / ("data-" + source);
        const std::map<std::string, std::string> env{
            {"CORVANE_CATALOGUE_URL", base},
            {"CORVANE_CATALOGUE_DOMAIN", base.substr(base.find("//") + 2)},
            {"CORVANE_STATION_LIST_URL", source == "catalogue" ? "" : base},
            {"CORVANE_STATION_LIST_NAME", ""},
            {"CORVANE_DATA_DIR", data.string()}};
        // Both runs share one site, so the counts must start at zero for the checks on who was
        // asked.
        site.reset_counts();
        testsupport::RunResult r = testsupport::run_corvane(
            {"--no-gui", "--name", "Reinmuth", "--evaluate", "station-code-report"}, env, scratch);
        ASSERT_EQ(r.status, 0) << source << ": " << r.err;
        const auto lines = testsupport::lines_of(r.out);
        // The report path is taken from the eighth output line, as whatever follows its first ":
        // ", so fewer lines must end the test here.
        ASSERT_GE(lines.size(), 8u) << r.out;
        const fs::path text_report = lines[7].substr(lines[7].find(": ") + 2);

        const std::vector<std::string> heidelberg = codes_of_hits(text_report, "Heidelberg");
        ASSERT_FALSE(heidelberg.empty()) << source;
        for (const auto& code : heidelberg) EXPECT_EQ(code, "024") << source;

        const json cache = safe_read_json(data / "cache" / "stations_cache.json", json());
        EXPECT_EQ(cache["count"], 2704) << source;
        // Exactly one of the two lists is fetched in each run, and once only.
        EXPECT_EQ(site.request_count(OBSCODES_PATH), source == "catalogue" ? 1 : 0) << source;
        EXPECT_EQ(site.request_count("/stations/"), source == "catalogue" ? 0 : 1) << source;

        green[source] = green_rows(data / "corvane_station_code_assignments.csv");
    }

    // A broken list on a forced refresh: said on the error output, the run goes on with the old codes.
    const fs::path data = scratch / "data-catalogue";
    const std::string cache_before = read_file(data / "cache" / "stations_cache.json");
    site.replace_file(OBSCODES_PATH, "<html><body><p>maintenance</p></body></html>");
    testsupport::RunResult broken = testsupport::run_corvane(
        {"--no-gui", "--refresh", "--name", "Reinmuth"},
        {{"CORVANE_CATALOGUE_URL", base},
         {"CORVANE_CATALOGUE_DOMAIN", base.substr(base.find("//") + 2)},
         {"CORVANE_STATION_LIST_URL", ""},
         {"CORVANE_DATA_DIR", data.string()}},
        scratch);
    ASSERT_EQ(broken.status, 0) << broken.err;
    EXPECT_NE(broken.err.find("Stationscode-Liste nicht geladen: " + base + OBSCODES_PATH), std::string::npos)
        << broken.err;
    EXPECT_NE(broken.err.find("ohne Kopfzeile"), std::string::npos) << broken.err;
    // The bytes must be identical, so a failed load does not even rewrite the file.
    EXPECT_EQ(read_file(data / "cache" / "stations_cache.json"), cache_before);
    const auto lines = testsupport::lines_of(broken.out);
    ASSERT_GE(lines.size(), 8u) << broken.out;
    for (const auto& code : codes_of_hits(lines[7].substr(lines[7].find(": ") + 2), "Heidelberg"))
        EXPECT_EQ(code, "024");
    site.stop();
    // Without this the comparison below would also pass with no green rows in either run.
    EXPECT_GT(green["catalogue"], 0);
    EXPECT_EQ(green["catalogue"], green["station-list"]);
}
