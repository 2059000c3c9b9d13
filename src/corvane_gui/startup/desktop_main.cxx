/*
 * Runs the shared entry point with the window, video and map functions that need Qt.
 */
#include "corvane_gui/desktop/map_window.h"
#include "corvane_gui/desktop/run_window.h"
#include "corvane_gui/startup/cli.h"
#include "corvane_gui/video/video_checks.h"

int main(int argc, char** argv) { return corvane::main_entry(argc, argv, {&corvane::run_window, &corvane::run_cli_videos, &corvane::draw_discovery_map_picture}); }
