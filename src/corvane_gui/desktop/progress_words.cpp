/*
 * Turns a progress event into the words of the status line, one switch case per step, with the
 * wording looked up in the text table. Some steps carry an inner event: progress_words then calls
 * itself on it, so the text of the nested job becomes the whole text or a part of it.
 * is_video_step sorts the same steps into video work and the rest, without looking at an inner
 * event. Both switches name the steps one by one and have no default, so that the compiler can
 * report a step missing from either.
 */
#include "corvane_gui/desktop/progress_words.h"

#include "corvane_gui/desktop/texts.h"

namespace corvane {

namespace {

// The keys are the placeholder names, so a text row used with these values must write them as done
// and total. An event at 3 of 12 gives done "3" and total "12".
TextValues counts(const ProgressEvent& e) { return {{"done", std::to_string(e.done)}, {"total", std::to_string(e.total)}}; }

// A video's name in words: its button's text after "Video erstellen: ".
std::string video_name(std::string_view language, const std::string& key) {
    const std::string button = "video_" + key;
    const std::string text = t(language, button);
    // A result equal to the key is taken as a missing row; the bare key is then shown, without the
    // "video_" put before it.
    if (text == button) return key;
    const size_t colon = text.find(": ");
    // The + 2 skips the colon and the space. In "Video erstellen: Karte" the colon is at 15, so
    // the name starts at 17 and is "Karte". Only the first ": " splits, and a text without one is
    // used whole.
    return colon == std::string::npos ? text : text.substr(colon + 2);
}

}  // namespace

// Compiled with -Werror=switch: a step without its words does not build.
std::string progress_words(std::string_view language, const ProgressEvent& e) {
    switch (e.step) {
    case ProgressStep::start_page: return t(language, "progress_start");
    case ProgressStep::check: return t(language, "progress_check");
    case ProgressStep::download_found:
        // The number found travels in total; done plays no part in this text.
        return t(language, "progress_download_found", {{"count", std::to_string(e.total)}});
    case ProgressStep::download: return t(language, "progress_download");
    case ProgressStep::stations_load: return t(language, "progress_stations");
    case ProgressStep::stations_ready: return t(language, "progress_stations_ready");
    case ProgressStep::search_index: return t(language, "progress_search_index");
    // Here subject is the name of the file waited for and fills the placeholder of the text.
    case ProgressStep::search_index_wait: return t(language, "progress_search_index_wait", {{"file", e.subject}});
    case ProgressStep::search_analysis_index: return t(language, "progress_analysis_index");
    case ProgressStep::global_cache: return t(language, "progress_global_cache");
    // An inner event speaks for itself and replaces the general text completely, unlike in
    // evaluation_run below, where it is set into a frame.
    case ProgressStep::global_statistic: return e.inner ? progress_words(language, *e.inner) : t(language, "progress_global");
    case ProgressStep::global_named: return t(language, "progress_global_named");
    case ProgressStep::global_years: return t(language, "progress_global_years");
    case ProgressStep::global_station_names: return t(language, "progress_global_stations", counts(e));
    case ProgressStep::global_station_codes: return t(language, "progress_global_codes", counts(e));
    case ProgressStep::global_discoverers: return t(language, "progress_global_discoverers", counts(e));
    case ProgressStep::global_done: return t(language, "progress_global_done");
    case ProgressStep::name_cache: return t(language, "progress_name_cache");
    case ProgressStep::name_list: return t(language, "progress_name_list", counts(e));
    case ProgressStep::raw_data: return t(language, "progress_raw_data", counts(e));
    case ProgressStep::evaluation_run_start: return t(language, "progress_all_start");
    case ProgressStep::evaluation_run:
        // The page passes say which evaluation they count for; the others' words say it already.
        if (!e.inner) return t(language, "progress_all");
        // The counts come from the inner event, not from the outer one. This test and the next
        // must stand before the general return, which would otherwise word these two passes like
        // any other phase.
        if (e.inner->step == ProgressStep::station_variants) return t(language, "progress_all_variants", counts(*e.inner));
        if (e.inner->step == ProgressStep::discoverer_codes) return t(language, "progress_all_codes", counts(*e.inner));
        // The inner words are made first and then set into the frame. An inner raw_data event at 5
        // of 20 gives the progress_raw_data text with those counts, and that text fills "inner" in
        // progress_all_phase.
        return t(language, "progress_all_phase", {{"inner", progress_words(language, *e.inner)}});
    case ProgressStep::evaluation_run_done: return t(language, "progress_all_done");
    case ProgressStep::data_status: return t(language, "progress_data_status");
    // Reached when the pass runs by itself; inside an evaluation run the case above picks a
    // different row for it.
    case ProgressStep::station_variants: return t(language, "station_variant_progress", counts(e));
    case ProgressStep::discoverer_codes: return t(language, "discoverer_code_progress", counts(e));
    case ProgressStep::clean_export: return t(language, "progress_clean_export", counts(e));
    case ProgressStep::parser_quality: return t(language, "progress_parser_quality", counts(e));
    case ProgressStep::problem_stations: return t(language, "progress_problem_stations", counts(e));
    case ProgressStep::station_code_report: return t(language, "progress_station_code_report", counts(e));
    case ProgressStep::video_scan_start:
    case ProgressStep::video_scan: return t(language, "video_scan");
    // The counts follow in the status line.
    case ProgressStep::video_loaded: return t(language, "progress_video_loaded");
    // File names read the same in both languages.
    case ProgressStep::video_render:
    // The subject goes out unchanged, so an event without one gives an empty text.
    case ProgressStep::video_gallery: return e.subject;
    case ProgressStep::video_done: return t(language, "progress_video_done");
    case ProgressStep::keyframes:
    // For these two steps subject is the key of a video rather than a file name, so it has to be
    // turned into words.
    case ProgressStep::video_data_check: return video_name(language, e.subject);
    // Has no words of its own. It is listed because the switch must name every enumerator, and a
    // default in its place would silence the check for new steps.
    case ProgressStep::count_: break;
    }
    // Also reached by a value outside the enumerators, which a C++ enum can hold; the caller gets
    // an empty text.
    return {};
}

// The answer rests on the step alone: an evaluation_run event is no video step, whatever its inner
// event is.
bool is_video_step(ProgressStep step) {
    switch (step) {
    case ProgressStep::video_scan_start:
    case ProgressStep::video_scan:
    case ProgressStep::video_loaded:
    case ProgressStep::video_render:
    case ProgressStep::video_done:
    case ProgressStep::video_gallery:
    case ProgressStep::keyframes:
    case ProgressStep::video_data_check: return true;
    // The steps that are not video work are spelled out as well, so that a new step has to be put
    // into one of the two groups on purpose.
    case ProgressStep::start_page:
    case ProgressStep::check:
    case ProgressStep::download_found:
    case ProgressStep::download:
    case ProgressStep::stations_load:
    case ProgressStep::stations_ready:
    case ProgressStep::search_index:
    case ProgressStep::search_index_wait:
    case ProgressStep::search_analysis_index:
    case ProgressStep::global_cache:
    case ProgressStep::global_statistic:
    case ProgressStep::global_named:
    case ProgressStep::global_years:
    case ProgressStep::global_station_names:
    case ProgressStep::global_station_codes:
    case ProgressStep::global_discoverers:
    case ProgressStep::global_done:
    case ProgressStep::name_cache:
    case ProgressStep::name_list:
    case ProgressStep::raw_data:
    case ProgressStep::evaluation_run_start:
    case ProgressStep::evaluation_run:
    case ProgressStep::evaluation_run_done:
    case ProgressStep::data_status:
    case ProgressStep::station_variants:
    case ProgressStep::discoverer_codes:
    case ProgressStep::clean_export:
    case ProgressStep::parser_quality:
    case ProgressStep::problem_stations:
    case ProgressStep::station_code_report:
    case ProgressStep::count_: return false;
    }
    // Without this return, a value outside the enumerators would run off the end of the function.
    return false;
}

}  // namespace corvane
