// Every progress step in the command line's German and the window's English: the table
// holds each step once, so a step added without its texts fails here (and its missing
// case in the two switches fails the build).
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "corvane_gui/desktop/progress_words.h"
#include "corvane_gui/startup/cli_progress.h"

namespace corvane {
namespace {

using S = ProgressStep;

// Builds an event without a nested phase: the null last member is what sets it apart from one made
// by phase(). The counts default to 0 of 0 and the subject to empty, so a row in the tables below
// spells out just what its texts depend on.
ProgressEvent event(S step, long long done = 0, long long total = 0, std::string subject = {}) {
    return ProgressEvent{step, done, total, std::move(subject), nullptr};
}
// Builds an event that wraps another one. The inner event is copied into a shared constant, so a
// temporary can be passed, and a phase can hold a phase: evaluation_run around global_statistic
// around global_done is three levels deep. The subject of the outer event stays empty, so a file
// or video name has to come from the inner one.
ProgressEvent phase(S step, long long done, long long total, const ProgressEvent& inner) {
    return ProgressEvent{step, done, total, {}, std::make_shared<const ProgressEvent>(inner)};
}

// One event and the exact text expected for it from each of the two front ends. The window's
// German has no column here; the first test checks it by rule instead.
struct Case {
    ProgressEvent event;
    std::string german;   // the command line
    std::string english;  // the window
};

// The table is built on the first call and shared by reference afterwards, so the tests that walk
// it see the same rows. A new step needs exactly one row here: none fails the completeness loop,
// two fail the duplicate check. Further wordings of a step, such as those inside an evaluation
// run, belong in the table of the test below.
const std::vector<Case>& every_step() {
    static const std::vector<Case> cases = {
        {event(S::start_page), "Pruefe MPC-Startseite ...", "Checking the MPC start page ..."},
        {event(S::check, 3, 40), "Pruefe gespeicherte MPC-Seiten ...", "Checking stored MPC pages ..."},
        {event(S::download_found, 0, 12), "Neue oder fehlende MPC-Daten gefunden: 12 Seiten werden geladen ...",
         "New or missing MPC data found: loading 12 pages ..."},
        {event(S::download, 5, 12), "Lade MPC-Seiten ...", "Loading MPC pages ..."},
        {event(S::stations_load, 0, 1), "Lade Stationscode-Liste ...", "Loading station-code list ..."},
        {event(S::stations_ready, 1, 1), "Stationscode-Liste bereit.", "Station-code list ready."},
        {event(S::search_index, 7, 80), "Baue Suchdatenbank ...", "Building search database ..."},
        {event(S::search_analysis_index, 1, 3), "Lege Analyse-Indizes der Suchdatenbank an ...",
         "Creating analysis indexes ..."},
        {event(S::search_index_wait, 0, 0, "/d/a: b.lock"), "Warte auf eine andere Erstellung der Suchdatenbank: /d/a: b.lock",
         "Waiting for another build of the search database: /d/a: b.lock"},
        {event(S::global_cache, 1, 1), "Gesamtstatistik aus Cache geladen.", "Global statistic loaded from cache."},
        {phase(S::global_statistic, 9, 17, event(S::global_station_codes, 250, 1200)),
         "Gesamtstatistik: Stationscodes 250/1200", "Global statistic: station codes 250/1200"},
        {event(S::global_named), "Gesamtstatistik: Benannt/Unbenannt", "Global statistic: named/unnamed"},
        {event(S::global_years), "Gesamtstatistik: Entdeckungsjahre", "Global statistic: discovery years"},
        {event(S::global_station_names, 3, 3), "Gesamtstatistik: Stationsnamen 3/3", "Global statistic: station names 3/3"},
        {event(S::global_station_codes, 5, 5), "Gesamtstatistik: Stationscodes 5/5", "Global statistic: station codes 5/5"},
        {event(S::global_discoverers, 1, 2), "Gesamtstatistik: Entdecker 1/2", "Global statistic: discoverers 1/2"},
        {event(S::global_done), "Gesamtstatistik: fertig", "Global statistic: done"},
        {event(S::name_cache, 1, 1), "Namensliste aus Cache geladen.", "Name list loaded from cache."},
        {event(S::name_list, 500, 8000), "Namensliste 500/8000", "Name list 500/8000"},
        {event(S::raw_data, 25000, 90000), "Exportiere Rohdatenzeilen 25000/90000", "Exporting raw data rows 25000/90000"},
        {event(S::evaluation_run_start, 0, 100), "Alles erstellen: Start", "Create everything: start"},
        // One label per phase: the statistic's own words say which phase it is.
        {phase(S::evaluation_run, 45, 100, phase(S::global_statistic, 17, 17, event(S::global_done))),
         "Alles erstellen: Gesamtstatistik: fertig", "Create everything: Global statistic: done"},
        {event(S::evaluation_run_done, 100, 100), "Alles erstellen: fertig", "Create everything: done"},
        {event(S::data_status, 4, 9), "Datenstand: MPC-Seiten", "Data status: MPC pages"},
        {event(S::station_variants, 2, 5), "Pruefe Stationsnamen ...", "Spelling variants: 2/5 pages evaluated ..."},
        {event(S::discoverer_codes, 2, 5), "Pruefe Stationscode-Kandidaten ...",
         "Station-code candidates: 2/5 pages evaluated ..."},
        {event(S::clean_export, 84, 84), "Bereinige MPC-Daten 84/84", "Cleaning MPC data 84/84"},
        {event(S::parser_quality, 3, 40), "Parser-Guete 3/40", "Parser quality 3/40"},
        {event(S::problem_stations, 1, 1), "Problematische Stationen 1/1", "Problematic stations 1/1"},
        {event(S::station_code_report, 500, 1001), "Stationscode-Bericht 500/1001", "Station-code report 500/1001"},
        {event(S::video_scan_start), "Scanne MPC-Objekte fuer Videos ...", "Reading MPC objects ..."},
        {event(S::video_scan, 2500, 7000), "Scanne MPC-Objekte fuer Videos ... 2500", "Reading MPC objects ..."},
        {event(S::video_loaded, 7000, 7000), "MPC-Objekte geladen: 7000", "MPC objects loaded"},
        {event(S::video_render, 24, 216, "station_numbering.mp4"), "Render station_numbering.mp4", "station_numbering.mp4"},
        {event(S::video_done, 216, 216), "Video-Ausgabe fertig", "Video output done"},
        {event(S::video_gallery, 9, 9, "discoverers_by_year_final.png"),
         "Erzeuge Video-Webseite: discoverers_by_year_final.png", "discoverers_by_year_final.png"},
        // The window names the video in words.
        {event(S::keyframes, 1, 369, "station_year"), "Pruefbilder station_year", "stations by discovery year"},
        {event(S::video_data_check, 1, 369, "discoverer_year"), "Datencheck discoverer_year",
         "discoverers by discovery year"},
    };
    return cases;
}

// Walks the table once for the texts and then counts through the step values for gaps. Both halves
// are needed: the first finds a wrong or repeated row, the second a step that has no row at all.
TEST(ProgressWords, EveryStepInTheCommandLinesGermanAndTheWindowsEnglish) {
    std::set<int> steps;
    for (const Case& c : every_step()) {
        const int step = static_cast<int>(c.event.step);
        // insert() reports false in its second member when the value was already there, which is
        // how a second row for the same step shows up. The check does not end the loop, so the
        // texts of a repeated row are still compared.
        EXPECT_TRUE(steps.insert(step).second) << "step " << step << " twice in the table";
        EXPECT_EQ(command_line_progress_text(c.event), c.german) << "step " << step;
        EXPECT_EQ(progress_words("en", c.event), c.english) << "step " << step;
        // The window's German: a text of its own with every placeholder filled.
        const std::string german_window = progress_words("de", c.event);
        // The German of the window is not compared word for word. It has to be non-empty, and a
        // '{' left in it means a placeholder was not replaced by its count or subject.
        EXPECT_FALSE(german_window.empty()) << "step " << step;
        EXPECT_EQ(german_window.find('{'), std::string::npos) << german_window;
    }
    // Relies on the step values running from 0 to PROGRESS_STEP_COUNT - 1 without gaps. A new step
    // is noticed only if the count grows with it.
    for (int step = 0; step < PROGRESS_STEP_COUNT; ++step)
        EXPECT_TRUE(steps.count(step)) << "step " << step << " has no row: give it its texts";
}

// Inside an evaluation run some steps are worded differently from when they run alone. Station
// variants read "Pruefe Stationsnamen ..." on their own but "Schreibvarianten 3/9" here, while the
// search index keeps its usual sentence behind the prefix.
TEST(ProgressWords, EachPhaseOfTheEvaluationRunIsNamedOnce) {
    // The counts shown are those of the innermost event: 58 of 100 for the whole run does not
    // appear in the text, 3 of 9 for its phase does. With two levels of nesting, 40/100 around
    // 15/17 around 1/2, just the 1/2 is shown, and each prefix appears once.
    const Case cases[] = {
        {phase(S::evaluation_run, 58, 100, event(S::station_variants, 3, 9)), "Alles erstellen: Schreibvarianten 3/9",
         "Create everything: spelling variants 3/9"},
        {phase(S::evaluation_run, 85, 100, event(S::discoverer_codes, 1, 2)),
         "Alles erstellen: Stationscode-Kandidaten 1/2", "Create everything: station-code candidates 1/2"},
        {phase(S::evaluation_run, 3, 100, event(S::search_index, 4, 30)), "Alles erstellen: Baue Suchdatenbank ...",
         "Create everything: Building search database ..."},
        {phase(S::evaluation_run, 40, 100, phase(S::global_statistic, 15, 17, event(S::global_discoverers, 1, 2))),
         "Alles erstellen: Gesamtstatistik: Entdecker 1/2", "Create everything: Global statistic: discoverers 1/2"},
        {phase(S::evaluation_run, 45, 100, event(S::global_cache, 1, 1)),
         "Alles erstellen: Gesamtstatistik aus Cache geladen.", "Create everything: Global statistic loaded from cache."},
    };
    // No step number is added to a failure here: several rows share the same outer step, and the
    // compared texts already tell them apart.
    for (const Case& c : cases) {
        EXPECT_EQ(command_line_progress_text(c.event), c.german);
        EXPECT_EQ(progress_words("en", c.event), c.english);
    }
}

// Covers the printer, which adds the counts and the line end to the text checked above. An event
// with a total of 0 gets no counts, so the first line ends right after its text and not with
// "0/0".
TEST(ProgressWords, TheCommandLinePrintsTheTextThenTheCounts) {
    // Declared before the callback that writes to it, so the stream still exists at each call.
    std::ostringstream out;
    const ProgressCallback print = command_line_progress_printer(out);
    print(event(S::video_scan_start));
    // The text of this step already contains the 2500, and the printer adds its counts regardless,
    // hence "... 2500 2500/7000" in the expected output.
    print(event(S::video_scan, 2500, 7000));
    print(event(S::video_render, 24, 216, "station_numbering.mp4"));
    print(event(S::keyframes, 1, 369, "station_year"));
    // Compares the whole output at once, so an extra blank line, a missing line end or a changed
    // order fails as well as a wrong word.
    EXPECT_EQ(out.str(),
              "Scanne MPC-Objekte fuer Videos ...\n"
              "Scanne MPC-Objekte fuer Videos ... 2500 2500/7000\n"
              "Render station_numbering.mp4 24/216\n"
              "Pruefbilder station_year 1/369\n");
}

// Checks the classification against the German wording instead of a second list of steps. The
// table above covers every step, so a new one is examined here without a change, provided its
// wording fits the patterns below.
TEST(ProgressWords, VideoStepsAreTheVideoJobsOwn) {
    for (const Case& c : every_step()) {
        const std::string german = command_line_progress_text(c.event);
        // The word "Video" counts anywhere in the text, the other patterns only at the start.
        // "MPC-Objekte geladen: 7000" needs a pattern of its own because it does not mention
        // videos. "Pruefbilder" is written out in full since "Pruefe ..." also begins the texts of
        // ordinary checks.
        const bool video = german.find("Video") != std::string::npos || german.find("Render ") == 0 ||
                           german.find("Pruefbilder") == 0 || german.find("Datencheck") == 0 ||
                           german.find("MPC-Objekte geladen") == 0;
        // Compares both ways: a video step that is not recognised fails, and so does another step
        // taken for one.
        EXPECT_EQ(is_video_step(c.event.step), video) << german;
    }
}

}  // namespace
}  // namespace corvane
