// Options, the data directory and the command-line run.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "corvane_core/progress.h"
#include "corvane_core/search_filters.h"
#include "corvane_gui/evaluation/discovery_map.h"
#include "corvane_gui/startup/window_start.h"

namespace corvane {

struct Options {
    std::string name = "Vardek";
    bool no_gui = false;
    bool refresh = false;
    bool skip_update_check = false;
    bool version = false;
    bool video_test = false;
    bool video_all = false;
    bool video_test_100k = false;
    // Reads a video password from standard input and prints its verifier for deployment.json.
    bool make_video_fingerprint = false;
    // --evaluate, repeatable: evaluations run after the reports, in the order given.
    std::vector<std::string> evaluate;
    // --report-format, repeatable: further report files beside the three ("votable").
    std::vector<std::string> report_formats;
    // --video, repeatable: check frames ("keyframes") or the data check, after the evaluations.
    std::vector<std::string> video;
    // --mode and the discovery-circumstance filters of the search (checked by parse_args).
    std::string mode = "discoverer";
    SearchFilters filters;
    // The filter options as given (checked), for the window's filter row; nullopt without any.
    std::optional<FilterTexts> filter_texts;
};

// The window's start from the options.
WindowStart window_start(const Options& options);
// The options given that the window does not act on (the refresh, the evaluations, the
// extra report formats, the videos), as their option names.
std::vector<std::string> options_without_effect_in_window(const Options& options);

// Parses argv; on --help prints usage and exits 0, on a usage error exits 2.
Options parse_args(int argc, char** argv);

// What the running executable can do beyond the search, the reports and the evaluations.
// The window and the videos need Qt, which only the desktop program links; the command-line
// program leaves both empty and hands a run that needs them to the desktop program, so a
// search never waits for Qt (and its seventy libraries) to load.
struct ProgramParts {
    int (*run_window)(int argc, char** argv, const WindowStart& start) = nullptr;
    void (*run_videos)(const std::vector<std::string>& what, std::ostream& out, const ProgressCallback& print) = nullptr;
    MapPicture (*draw_map)(const DiscoveryMap& map) = nullptr;
};

// Whether the options ask for the window, a video or the map's picture (the map, all
// evaluations); a fingerprint never does.
bool needs_desktop_program(const Options& options);

// The command-line run; throws on a failing stage. Returns 0.
int run_cli(const Options& options, std::ostream& out, const ProgramParts& parts);

// main(): options, settings, data directory, then the run; failing stages give exit 1.
int main_entry(int argc, char** argv, const ProgramParts& parts);

}  // namespace corvane
