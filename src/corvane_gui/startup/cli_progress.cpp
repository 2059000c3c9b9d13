/*
 * Turns progress events into the German lines of a command-line run. The printer's callback asks
 * the text function for the words of an event, adds the event's own counts and writes one line to
 * its stream. An event may wrap another one in `inner`; for some steps the text function then
 * calls itself, so nested stages keep their own wording. No state is kept between events.
 */
#include "corvane_gui/startup/cli_progress.h"

#include <ostream>

namespace corvane {

namespace {

// Done 3 of total 12 gives "3/12"; a total of 0 is not left out here and gives "3/0".
std::string counts(const ProgressEvent& e) { return std::to_string(e.done) + "/" + std::to_string(e.total); }

}  // namespace

// Compiled with -Werror=switch: a step without its text does not build.
std::string command_line_progress_text(const ProgressEvent& e) {
    // A default branch would silence the compiler's check for missing steps, so a new step gets
    // its own case.
    switch (e.step) {
    case ProgressStep::start_page: return "Pruefe MPC-Startseite ...";
    case ProgressStep::check: return "Pruefe gespeicherte MPC-Seiten ...";
    case ProgressStep::download_found:
        return "Neue oder fehlende MPC-Daten gefunden: " + std::to_string(e.total) + " Seiten werden geladen ...";
    case ProgressStep::download: return "Lade MPC-Seiten ...";
    case ProgressStep::stations_load: return "Lade Stationscode-Liste ...";
    case ProgressStep::stations_ready: return "Stationscode-Liste bereit.";
    case ProgressStep::search_index: return "Baue Suchdatenbank ...";
    case ProgressStep::search_index_wait: return "Warte auf eine andere Erstellung der Suchdatenbank: " + e.subject;
    case ProgressStep::search_analysis_index: return "Lege Analyse-Indizes der Suchdatenbank an ...";
    case ProgressStep::global_cache: return "Gesamtstatistik aus Cache geladen.";
    // Passes on the text of the wrapped stage; without an inner event a plain title stands in.
    case ProgressStep::global_statistic: return e.inner ? command_line_progress_text(*e.inner) : "Gesamtstatistik";
    case ProgressStep::global_named: return "Gesamtstatistik: Benannt/Unbenannt";
    case ProgressStep::global_years: return "Gesamtstatistik: Entdeckungsjahre";
    case ProgressStep::global_station_names: return "Gesamtstatistik: Stationsnamen " + counts(e);
    case ProgressStep::global_station_codes: return "Gesamtstatistik: Stationscodes " + counts(e);
    case ProgressStep::global_discoverers: return "Gesamtstatistik: Entdecker " + counts(e);
    case ProgressStep::global_done: return "Gesamtstatistik: fertig";
    case ProgressStep::name_cache: return "Namensliste aus Cache geladen.";
    case ProgressStep::name_list: return "Namensliste " + counts(e);
    case ProgressStep::raw_data: return "Exportiere Rohdatenzeilen " + counts(e);
    case ProgressStep::evaluation_run_start: return "Alles erstellen: Start";
    case ProgressStep::evaluation_run:
        // Must come first, since the lines below read through e.inner.
        if (!e.inner) return "Alles erstellen";
        // This step and the next have texts without counts when they come alone, so the inner
        // counts are added here. Station variants at 3 of 12 give "Alles erstellen:
        // Schreibvarianten 3/12".
        if (e.inner->step == ProgressStep::station_variants) return "Alles erstellen: Schreibvarianten " + counts(*e.inner);
        if (e.inner->step == ProgressStep::discoverer_codes)
            return "Alles erstellen: Stationscode-Kandidaten " + counts(*e.inner);
        return "Alles erstellen: " + command_line_progress_text(*e.inner);
    case ProgressStep::evaluation_run_done: return "Alles erstellen: fertig";
    case ProgressStep::data_status: return "Datenstand: MPC-Seiten";
    case ProgressStep::station_variants: return "Pruefe Stationsnamen ...";
    case ProgressStep::discoverer_codes: return "Pruefe Stationscode-Kandidaten ...";
    case ProgressStep::clean_export: return "Bereinige MPC-Daten " + counts(e);
    case ProgressStep::parser_quality: return "Parser-Guete " + counts(e);
    case ProgressStep::problem_stations: return "Problematische Stationen " + counts(e);
    case ProgressStep::station_code_report: return "Stationscode-Bericht " + counts(e);
    case ProgressStep::video_scan_start: return "Scanne MPC-Objekte fuer Videos ...";
    case ProgressStep::video_scan: return "Scanne MPC-Objekte fuer Videos ... " + std::to_string(e.done);
    case ProgressStep::video_loaded: return "MPC-Objekte geladen: " + std::to_string(e.done);
    case ProgressStep::video_render: return "Render " + e.subject;
    case ProgressStep::video_done: return "Video-Ausgabe fertig";
    case ProgressStep::video_gallery: return "Erzeuge Video-Webseite: " + e.subject;
    case ProgressStep::keyframes: return "Pruefbilder " + e.subject;
    case ProgressStep::video_data_check: return "Datencheck " + e.subject;
    case ProgressStep::count_: break;
    }
    // Reached by count_ or a value outside the enumeration; the text is then empty.
    return {};
}

// The callback keeps a reference to `out`, so the stream must outlive the callback.
ProgressCallback command_line_progress_printer(std::ostream& out) {
    return [&out](const ProgressEvent& e) {
        out << command_line_progress_text(e);
        // A download at 3 of 12 prints "Lade MPC-Seiten ... 3/12".
        if (e.total != 0) out << " " << e.done << "/" << e.total;
        out << "\n";
        // Flushed per event, so a line shows at once even on a buffered stream.
        out.flush();
    };
}

}  // namespace corvane
