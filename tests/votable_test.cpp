// VOTable files: the text escaping, the site positions, and the catalogue and hits tables
// of a command-line run read back with astropy.io.votable.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "corvane_core/json_io.h"
#include "corvane_core/stations.h"
#include "corvane_core/votable.h"
#include "support/catalogue_generator.h"
#include "support/corvane_process.h"
#include "support/sample_site.h"
#include "support/test_kit.h"

namespace fs = std::filesystem;

TEST(VotableText, EscapingKeepsEveryTextAWellFormedCell) {
    // Inputs are plain text, not markup, so "&amp;" has its ampersand escaped again. Characters
    // that XML 1.0 forbids become U+FFFD (bytes EF BF BD), while tab stays. The NUL case passes an
    // explicit length of 5 because a string built from the bare literal would end at the NUL.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"a<b>&\"c'", "a&lt;b&gt;&amp;&quot;c'"},
        {"tab\tkept", "tab\tkept"},
        {std::string("nul\0x", 5), "nul\xEF\xBF\xBDx"},
        {"bell\x07", "bell\xEF\xBF\xBD"},
        {"\xEF\xBF\xBE and \xEF\xBF\xBF", "\xEF\xBF\xBD and \xEF\xBF\xBD"},  // U+FFFE, U+FFFF
        {"St\xC3\xB8ng \xEF\xBB\xBF", "St\xC3\xB8ng \xEF\xBB\xBF"},         // letters and U+FEFF stay
        {"&amp;", "&amp;amp;"},
    };
    for (const auto& [in, want] : cases) {
        // The function appends to its first argument, so each case needs a new empty string; a
        // shared one would still hold the earlier results.
        std::string out;
        corvane::append_xml_escaped(out, in);
        EXPECT_EQ(out, want) << in;
    }
}

// The parallax constants as the list gives them, and the place they stand for
// (geodetic latitudes from astropy's EarthLocation on WGS 84).
TEST(VotableText, SitePositionsFromTheParallaxConstants) {
    struct Case {
        double longitude, rho_cos, rho_sin;
        bool known;
        double east, latitude;
    };
    // East longitudes above 180 are expected as negative: 243.14022 - 360 = -116.85978. Greenwich
    // and the geocentric entry both have longitude 0, so only the zero parallax constants mark the
    // latter as having no position.
    const Case cases[] = {
        {0.0, 0.62411, 0.77873, true, 0.0, 51.477376},             // 000 Greenwich
        {243.14022, 0.836325, 0.546877, true, -116.85978, 33.357338},  // 261 Palomar: west of Greenwich
        {289.59569, 0.909943, -0.414336, true, -70.40431, -24.627210},  // 309 Cerro Paranal: south
        {0.0, 0.0, 0.0, false, 0, 0},                               // 244 geocentric
        {NAN, NAN, NAN, false, 0, 0},                               // 245 space-based: blank
    };
    for (const Case& c : cases) {
        auto p = corvane::site_position_from_parallax(c.longitude, c.rho_cos, c.rho_sin);
        // This must stop the test on a mismatch, because the lines below dereference the optional.
        ASSERT_EQ(p.has_value(), c.known) << c.longitude;
        if (!c.known) continue;
        // Longitude only needs a shift by 360, so its tolerance is tight. Latitude is calculated
        // from rounded constants and gets 1e-5 degrees, about one metre on the ground.
        EXPECT_NEAR(p->longitude, c.east, 1e-9);
        EXPECT_NEAR(p->latitude, c.latitude, 1e-5) << c.longitude;
    }
}

namespace {

// Runs the Python checker on one table together with the station list and parses its standard
// output as JSON. A non-zero status is recorded without returning, since ASSERT macros cannot be
// used in a function that returns a value; parsing output that is not JSON then throws, which also
// fails the test.
nlohmann::json astropy_reading(const fs::path& table, const fs::path& scratch) {
    auto r = corvane::testsupport::run_program(
        {"/usr/bin/python3", std::string(CORVANE_SOURCE_DIR) + "/tests/support/votable_check.py", table.string(),
         std::string(CORVANE_STATION_DATA_DIR) + "/stations/index.html"},
        {}, scratch);
    EXPECT_EQ(r.status, 0) << r.err;
    return nlohmann::json::parse(r.out);
}

}  // namespace

// One run writes the catalogue VOTable beside the cleaned export and the hits VOTable
// beside the reports; astropy reads both without a warning, with the same objects as the
// cleaned export in the same order, and the positions it works out itself.
TEST(VotableFiles, CatalogueAndHitsReadCleanlyWithAstropy) {
    // Declared first and so destroyed last, after the site that serves files from inside it. The
    // catalogue is generated before the site is created on it, and the site is started before its
    // address is handed to the run.
    corvane::testsupport::ScratchDir scratch("votable");
    corvane::testsupport::GeneratorOptions gen;
    gen.objects = 3000;
    corvane::testsupport::generate_catalogue_site(gen, scratch.path() / "site");
    corvane::testsupport::SampleSite site(scratch.path() / "site");
    site.start();
    const fs::path data = scratch.path() / "data";
    fs::create_directories(data);
    auto run = corvane::testsupport::run_corvane(
        {"--no-gui", "--name", "Wolf", "--report-format", "votable", "--evaluate", "votable", "--evaluate",
         "clean-export"},
        corvane::testsupport::sample_site_env(site.base_url(), data), scratch.path());
    ASSERT_EQ(run.status, 0) << run.err;
    // The newline in the expected text makes the path end its output line, so a longer file name
    // would not match.
    EXPECT_NE(run.out.find("VOTable-Datei: " + (data / "wolf_hits.vot").string() + "\n"), std::string::npos);
    EXPECT_NE(run.out.find("Auswertung: " + (data / "corvane_catalogue.vot").string() + "\n"), std::string::npos);

    const nlohmann::json cleaned = nlohmann::json::parse(corvane::read_file(data / "corvane_cleaned_objects.json"));
    const nlohmann::json got = astropy_reading(data / "corvane_catalogue.vot", scratch.path());
    EXPECT_TRUE(got["warnings"].empty()) << got["warnings"].dump();
    // Equal sizes are required before the loop, which uses one index for both lists.
    ASSERT_EQ(got["rows"].get<size_t>(), cleaned.size());
    // The table gives numbers as integers and the cleaned export as text, so the integer is
    // converted before comparing. Checking position by position proves the order as well as the
    // content.
    for (size_t i = 0; i < cleaned.size(); ++i)
        ASSERT_EQ(std::to_string(got["numbers"][i].get<long long>()), cleaned[i]["MinorPlanetNumber"].get<std::string>())
            << i;
    // Guards the zero counts below from passing merely because few positions were compared: more
    // than 1000 must be checked out of a generated catalogue of 3000 objects.
    EXPECT_GT(got["positions_checked"].get<long long>(), 1000);
    EXPECT_EQ(got["positions_wrong"], 0) << got["examples"].dump();
    EXPECT_EQ(got["positions_missing"], 0);
    EXPECT_EQ(got["infos"]["source"], site.base_url() + "/iau/lists/NumberedMPs.html");
    EXPECT_TRUE(got["infos"].contains("date"));
    struct Want {
        const char* ucd;
        const char* datatype;
        const char* unit;
    };
    const std::map<std::string, Want> wanted{
        {"MinorPlanetNumber", {"meta.id;meta.main", "int", ""}},
        {"MinorPlanetName", {"meta.id", "unicodeChar", ""}},
        {"ProvDesignation", {"meta.id", "char", ""}},
        {"DiscoveryDate", {"time.epoch;obs", "char", ""}},
        {"StationCode", {"meta.code;instr.obsty", "char", ""}},
        {"StationLongitude", {"pos.earth.lon", "double", "deg"}},
        {"StationLatitude", {"pos.earth.lat", "double", "deg"}},
    };
    // The loop skips fields that are not in the map, so a wanted column missing from the table
    // would go unnoticed there. Comparing this count with the map's size catches it.
    size_t seen = 0;
    for (const auto& f : got["fields"]) {
        // Applies to every field, including those without an entry in the map, which is why it
        // comes before the lookup.
        EXPECT_FALSE(f["description"].get<std::string>().empty()) << f.dump();
        auto it = wanted.find(f["name"].get<std::string>());
        if (it == wanted.end()) continue;
        ++seen;
        EXPECT_EQ(f["ucd"], it->second.ucd);
        EXPECT_EQ(f["datatype"], it->second.datatype);
        EXPECT_EQ(f["unit"], it->second.unit);
    }
    EXPECT_EQ(seen, wanted.size());
    // Every cleaned column, then the two positions.
    EXPECT_EQ(got["fields"].size(), cleaned[0].size() + 2);

    const nlohmann::json hits = astropy_reading(data / "wolf_hits.vot", scratch.path());
    EXPECT_TRUE(hits["warnings"].empty()) << hits["warnings"].dump();
    const size_t count_at = run.out.find("Anzahl Treffer: ");
    // Without this check, npos + 16 would wrap round to a small offset and the number would be
    // read from the wrong place.
    ASSERT_NE(count_at, std::string::npos);
    // The label "Anzahl Treffer: " is 16 characters long, so the substring starts at the count,
    // and stoul stops at the first character that is not a digit. The hits table must have exactly
    // as many rows as the run printed.
    EXPECT_EQ(hits["rows"].get<size_t>(), std::stoul(run.out.substr(count_at + 16)));
    // A floor on the hit count, so that equal but tiny or zero counts cannot satisfy the test.
    EXPECT_GT(hits["rows"].get<size_t>(), 10u);
    EXPECT_EQ(hits["positions_wrong"], 0) << hits["examples"].dump();
}
