// The window's texts: one row per key with the German and the English text. Every
// user-visible text of the window comes from here (ASCII only: umlauts as "oe" etc.).
#include "corvane_gui/desktop/texts.h"

#include <unordered_map>

namespace corvane::desktop {

namespace {

// Turns a text key and a language into the finished text shown to the user. Two constant tables
// hold the rows; the first lookup builds one hash index over both, and later lookups reuse it. A
// request passes through t, which finds the row, copies the wording for the language and hands it
// to fill_placeholders when values were given. The language comes in with each call and is not
// stored here, so a caller that switches language has to ask for its texts again. After the index
// is built, nothing shared changes.
const TextRow TEXT_ROWS[] = {
    {"title", "Corvane Suche", "Corvane Search"},
    {"ready", "Bereit.", "Ready."},
    {"file", "Datei", "File"},
    {"open_html", "HTML-Bericht oeffnen", "Open HTML report"},
    {"exit", "Beenden", "Exit"},
    {"language", "Sprache", "Language"},
    {"german", "Deutsch", "German"},
    {"english", "Englisch", "English"},
    {"action", "Action", "Action"},
    {"search_minor", "Suche: eingegebenen Namen als Kleinplanetennamen suchen", "Search: use entered name as minor planet name"},
    {"global_stats_window", "Gesamtstatistiken anzeigen", "Show global statistics"},
    {"edit_variant_overrides", "Schreibweisen-Zuordnungen bearbeiten", "Edit spelling mappings"},
    {"edit_station_code_overrides", "Stationscode-Overrides bearbeiten", "Edit station-code overrides"},
    {"station_variants", "Schreibvarianten pruefen: Stations- und Entdeckernamen", "Check spelling variants: stations and discoverers"},
    {"parser_quality", "Parser-Guete pruefen", "Check parser quality"},
    {"clean_export", "Bereinigte Gesamtdaten exportieren", "Export cleaned complete data"},
    {"inspect_selected", "Ausgewaehlte Rohzeile pruefen", "Inspect selected raw row"},
    {"open_current_charts", "Aktuelle Grafiken ansehen", "View current charts"},
    {"data_status", "Datenstand anzeigen", "Show data status"},
    {"variant_undo", "Letzte Schreibweisen-Uebernahme rueckgaengig", "Undo latest spelling merge"},
    {"backup_restore", "Overrides sichern/wiederherstellen", "Back up/restore overrides"},
    {"export_problem_stations", "Problematische Stationen exportieren", "Export problematic stations"},
    {"stats_cache_rebuild", "Statistikcache neu berechnen", "Rebuild statistics cache"},
    {"station_code_report", "Stationscode-Zuordnungsbericht", "Station-code assignment report"},
    {"background_work", "Hintergrund: {text}", "Background: {text}"},
    {"error_details", "Fehlerdetails", "Error details"},
    {"error_retry", "Erneut versuchen", "Retry"},
    {"error_copy", "Kopieren", "Copy"},
    {"help", "Hilfe", "Help"},
    {"about", "Info", "About"},
    {"search_group", "Suche", "Search"},
    {"close", "Schliessen", "Close"},
    {"results", "Treffer", "Hits"},
    {"stats", "Statistik", "Statistics"},
    {"tab_hits", "Treffer", "Hits"},
    {"tab_analysis", "Auswertung", "Evaluation"},
    {"tab_quality", "Parser-Guete", "Parser quality"},
    {"tab_override_log", "Override-Protokoll", "Override log"},
    {"tab_video", "Video", "Video"},
    {"analysis_title", "Auswertung", "Evaluation"},
    {"checking_cache", "Pruefe MPC-Cache ...", "Checking MPC cache ..."},
    {"cache_failed", "Cache-Pruefung fehlgeschlagen", "Cache check failed"},
    {"cache_updated", "Cache aktualisiert: {downloaded} Seiten geladen, {available} bereit.", "Cache updated: {downloaded} pages downloaded, {available} ready."},
    {"cache_current", "Cache aktuell: {available} Seiten bereit.", "Cache current: {available} pages ready."},
    {"online_cache", " Online-Pruefung teilweise aus Cache fortgesetzt.", " Online check continued partly from cache."},
    {"errors", " Hinweise/Fehler: {count}.", " Notes/errors: {count}."},
    {"discoverer_codes", "Stationscode-Kandidaten: Entdecker und Station", "Station-code candidates: discoverer and station"},
    {"name_label", "Name:", "Name:"},
    {"choose_name", "Auswahl...", "Select..."},
    {"name_picker_title", "Entdeckernamen auswaehlen", "Select discoverer name"},
    {"name_filter", "Filter:", "Filter:"},
    {"name_loading", "Lade Namensliste ...", "Loading name list ..."},
    {"name_loaded", "Namensliste geladen: {count} Eintraege.", "Name list loaded: {count} entries."},
    {"name_select", "Uebernehmen", "Apply"},
    {"name_no_entries", "Keine passenden Namen.", "No matching names."},
    {"tip_choose_name", "Oeffnet eine scrollbare Entdeckernamenliste mit Entdeckungsanzahl.", "Opens a scrollable discoverer-name list with discovery counts."},
    {"search", "Suchen", "Search"},
    {"refresh", "Cache aktualisieren", "Refresh cache"},
    {"searching", "Suche nach {term} im Entdeckernamen ...", "Searching for {term} in discoverer names ..."},
    {"searching_minor", "Suche nach {term} im Kleinplanetennamen ...", "Searching for {term} in minor planet names ..."},
    {"search_failed", "Suche fehlgeschlagen", "Search failed"},
    {"status_done", "{hits} Treffer, {asteroids} Asteroiden, {pages} Seiten. HTML: {html}", "{hits} hits, {asteroids} asteroids, {pages} pages. HTML: {html}"},
    {"no_html", "Noch kein HTML-Bericht vorhanden.", "No HTML report exists yet."},
    {"no_hits", "Keine Treffer", "No hits"},
    {"col_line", "Zeile", "Line"},
    {"col_number", "Nummer", "Number"},
    {"col_mp_name", "Kleinplanetenname", "Minor planet name"},
    {"col_designation", "prov. Bezeichnung", "Provisional designation"},
    {"col_date", "Entdeckungsdatum", "Discovery date"},
    {"col_station_code", "Stationscode", "Station code"},
    {"col_station", "Stationsname", "Station name"},
    {"col_discoverer", "Entdecker", "Discoverer"},
    {"col_hit_type", "Trefferart", "Hit type"},
    {"col_page", "MPC-Datei", "MPC file"},
    {"tip_entry", "Suchname. Standardmaessig wird nur im Entdeckerfeld gesucht.", "Search name. By default only the discoverer field is searched."},
    {"tip_search", "Startet die Suche im Entdeckerfeld und schreibt CSV, HTML und Textdatei.", "Runs the discoverer search and writes CSV, HTML and text reports."},
    {"tip_refresh", "Prueft MPC-Links, laedt neue Daten und aktualisiert den Stationscode-Cache.", "Checks MPC links, downloads new data and refreshes the station-code cache."},
    {"tip_open", "Oeffnet den zuletzt erzeugten HTML-Bericht.", "Opens the latest generated HTML report."},
    {"global_named", "Gesamtstatistik: benannte und unbenannte Kleinplaneten", "Global statistic: named and unnamed minor planets"},
    {"global_year", "Gesamtstatistik: Entdeckungen nach Entdeckungsjahr", "Global statistic: discoveries by discovery year"},
    {"global_station", "Gesamtstatistik: Entdeckungen nach Stationsname", "Global statistic: discoveries by station name"},
    {"global_station_code", "Gesamtstatistik: Entdeckungen nach Stationscode", "Global statistic: discoveries by station code"},
    {"global_discoverer", "Gesamtstatistik: Entdeckungen nach Entdecker", "Global statistic: discoveries by discoverer"},
    {"stats_cache_rebuilt", "Statistikcache neu berechnet: {objects} Objekte.", "Statistics cache rebuilt: {objects} objects."},
    {"station_code_report_done", "Stationscode-Zuordnungsbericht erstellt: {path}", "Station-code assignment report written: {path}"},
    {"artifact_open", "Ausgabe oeffnen", "Open output"},
    {"artifact_open_folder", "Ordner oeffnen", "Open folder"},
    {"artifact_regenerate", "Neu erzeugen", "Regenerate"},
    {"artifact_copy_path", "Pfad kopieren", "Copy path"},
    {"override_log_time", "Zeit", "Time"},
    {"override_log_kind", "Art", "Kind"},
    {"override_log_alias", "Schreibweise/Text", "Spelling/text"},
    {"override_log_before", "Vorher", "Before"},
    {"override_log_after", "Nachher", "After"},
    {"override_log_source", "Quelle", "Source"},
    {"analysis_ready", "Auswertung bereit: {count} Zeilen.", "Evaluation ready: {count} rows."},
    {"analysis_failed", "Auswertung fehlgeschlagen", "Evaluation failed"},
    {"analysis_unavailable", "Noch nicht berechnet.", "Not calculated yet."},
    {"analysis_category", "Kategorie", "Category"},
    {"analysis_item", "Wert", "Value"},
    {"analysis_value", "Anzahl/Code", "Count/code"},
    {"analysis_detail", "Detail", "Detail"},
    {"quality_issue", "Auffaelligkeit", "Issue"},
    {"quality_field", "Feld", "Field"},
    {"quality_line", "Zeile", "Line"},
    {"quality_number", "Nummer", "Number"},
    {"quality_detail", "Detail", "Detail"},
    {"quality_ready", "Parser-Guete: {count} Hinweise.", "Parser quality: {count} notes."},
    {"quality_none", "Keine Parser-Auffaelligkeiten gefunden.", "No parser-quality issues found."},
    {"export_done", "Export erstellt: {csv} und {json}", "Export written: {csv} and {json}"},
    {"problem_stations_done", "Problematische Stationen exportiert: {path}", "Problematic stations exported: {path}"},
    {"quality_filter", "Filter:", "Filter:"},
    {"all_non_video_start", "Erstelle alle nicht passwortgeschuetzten Auswertungen ...", "Creating all non-password-protected evaluations ..."},
    {"all_non_video_failed", "Alles-erstellen-Auswertung fehlgeschlagen", "Create-all evaluation failed"},
    {"data_status_title", "Datenstand", "Data status"},
    {"name_context", "Name", "Name"},
    {"global_calc", "Berechne Gesamtstatistik: {name}", "Calculating global statistic: {name}"},
    {"global_failed", "Gesamtstatistik fehlgeschlagen", "Global statistic failed"},
    {"pie_description", "Diese Tortengrafik zeigt die anteilige Verteilung der Werte. Kleine Kategorien werden zur Lesbarkeit zusammengefasst.", "This pie chart shows the proportional distribution of the values. Small categories are grouped for readability."},
    {"chart_hit_type", "Trefferart", "Hit type"},
    {"chart_named", "Benannt/Unbenannt", "Named/unnamed"},
    {"chart_station", "Stationsname", "Station name"},
    {"chart_station_code", "Stationscode", "Station code"},
    {"chart_year", "Entdeckungsjahr", "Discovery year"},
    {"other", "Andere", "Other"},
    {"all_entries", "Alle Eintraege", "All entries"},
    {"override_import", "Importieren...", "Import..."},
    {"override_export", "Exportieren...", "Export..."},
    {"override_import_done", "Overrides importiert.", "Overrides imported."},
    {"override_export_done", "Overrides exportiert: {path}", "Overrides exported: {path}"},
    {"override_confirm_title", "Aenderung pruefen", "Review change"},
    {"override_confirm_text", "Vorher: {before}\nNachher: {after}\n\nSpeichern?", "Before: {before}\nAfter: {after}\n\nSave?"},
    {"variant_undo_done", "Letzte Schreibweisen-Uebernahme rueckgaengig gemacht.", "Latest spelling merge was undone."},
    {"variant_undo_empty", "Kein Undo-Eintrag vorhanden.", "No undo entry available."},
    {"backup_restore_title", "Overrides sichern/wiederherstellen", "Back up/restore overrides"},
    {"backup_created", "Backup erstellt: {path}", "Backup written: {path}"},
    {"backup_restored", "Backup wiederhergestellt.", "Backup restored."},
    {"variant_accept_all", "Alle", "All"},
    {"variant_accept_selected", "Die markierten uebernehmen", "Accept selected"},
    {"variant_edit_mappings", "Zuordnungen bearbeiten", "Edit mappings"},
    {"variant_compare_title", "Vorher/Nachher-Zusammenfuehrung", "Before/after merge"},
    {"override_field", "Feld", "Field"},
    {"override_alias", "Schreibweise/Text", "Spelling/text"},
    {"override_target", "Ziel/Code", "Target/code"},
    {"override_add", "Hinzufuegen/Aktualisieren", "Add/update"},
    {"override_delete", "Loeschen", "Delete"},
    {"override_save", "Speichern", "Save"},
    {"override_saved", "Zuordnung gespeichert.", "Mapping saved."},
    {"override_entries", " Eintraege.", " entries."},
    {"override_save_failed", "Overrides konnten nicht gespeichert werden; die Eingaben bleiben erhalten", "Overrides could not be saved; the entries are kept"},
    {"override_import_invalid", "{path}: keine gueltige JSON-Datei ({error}). Die Overrides bleiben unveraendert.", "{path}: not a valid JSON file ({error}). The overrides are unchanged."},
    {"override_import_not_object", "{path}: JSON ist kein Objekt.", "{path}: JSON is not an object."},
    {"override_imported", "importiert", "imported"},
    {"all_files", "Alle Dateien", "All files"},
    {"variant_before", "Vorher:", "Before:"},
    {"variant_after", "Nachher:", "After:"},
    {"backup_date", "Datum", "Date"},
    {"backup_files", "Dateien", "Files"},
    {"backup_create", "Backup erstellen", "Create backup"},
    {"backup_restore_button", "Wiederherstellen", "Restore"},
    {"col_status", "Ampel", "Status"},
    {"col_source", "Quelle", "Source"},
    {"station_variant_progress", "Schreibvarianten: {done}/{total} Seiten ausgewertet ...", "Spelling variants: {done}/{total} pages evaluated ..."},
    {"station_variant_failed", "Schreibvarianten-Pruefung fehlgeschlagen", "Spelling-variant check failed"},
    {"station_variant_title", "Moegliche Mehrfachschreibungen", "Possible alternate spellings"},
    {"station_variant_hint", "Kandidaten sind nach normalisierter Schreibweise gruppiert, getrennt fuer Stationsnamen und Entdeckernamen. Diese Gruppen werden in Statistiken und Videos auf die haeufigste Schreibweise zusammengefuehrt.", "Candidates are grouped by normalized spelling, separately for station names and discoverer names. Statistics and videos merge these groups to the most frequent spelling."},
    {"station_variant_none", "Keine moeglichen Mehrfachschreibungen gefunden.", "No possible alternate spellings found."},
    {"station_variant_group", "Gruppe", "Group"},
    {"station_variant_field", "Feld", "Field"},
    {"station_variant_spellings", "Schreibweisen", "Spellings"},
    {"station_variant_total", "Gesamt", "Total"},
    {"station_variant_detail", "Details", "Details"},
    {"station_code_apply_selected", "Markierte Overrides uebernehmen", "Apply selected overrides"},
    {"station_code_override_applied", "Stationscode-Override gespeichert: {alias} -> {code}", "Station-code override saved: {alias} -> {code}"},
    {"station_code_filter", "Filter:", "Filter:"},
    {"station_code_filter_all", "Alle", "All"},
    {"station_code_filter_unknown", "Nur Unknown", "Only Unknown"},
    {"station_code_filter_low_score", "Score < 90%", "Score < 90%"},
    {"station_code_filter_override", "Nur Overrides", "Only overrides"},
    {"station_code_filter_candidate", "Nur Kandidaten", "Only candidates"},
    {"station_code_review_count", "{count} Zeilen sichtbar.", "{count} rows visible."},
    {"discoverer_code_progress", "Stationscode-Kandidaten: {done}/{total} Seiten ausgewertet ...", "Station-code candidates: {done}/{total} pages evaluated ..."},
    {"discoverer_code_failed", "Stationscode-Kandidaten fehlgeschlagen", "Station-code candidates failed"},
    {"discoverer_code_title", "Stationscode-Kandidaten aus Entdecker- und Stationsnamen", "Station-code candidates from discoverer and station names"},
    {"discoverer_code_hint", "Diese Liste zeigt gefundene Code-Kandidaten aus Entdeckername und Stationsname. Die Zahl in Klammern ist der Score 0-100%: 100% = exakte normalisierte Uebereinstimmung, 92% = sehr gute enthaltene Schreibweise, kleinere Werte = Token-Aehnlichkeit. Automatisch verwendet werden Kandidaten ab 80%; sehr gute Entdeckertext-Treffer werden bevorzugt, sonst Stationsnamen.", "This list shows code candidates found from discoverer and station names. The number in parentheses is the score from 0-100%: 100% = exact normalized match, 92% = very strong contained spelling, lower values = token similarity. Candidates from 80% upward are used automatically; very strong discoverer-text matches are preferred, otherwise station names are used."},
    {"discoverer_code_none", "Keine Stationscode-Kandidaten gefunden.", "No station-code candidates found."},
    {"discoverer_code_from_discoverer", "Code aus Entdecker", "Code from discoverer"},
    {"discoverer_code_from_station", "Code aus Station", "Code from station"},
    {"discoverer_code_count", "Anzahl", "Count"},
    {"discoverer_code_example", "Beispiel-KP", "Example MP"},
    {"discoverer_code_score_note", "Klammerzahl = Score 0-100%. 100%: exakt normalisiert. 92%: enthaltene Schreibweise. Sonst: gemeinsame Tokens mit Bonus. Unter 45% verworfen; ab 80% automatisch brauchbar.", "Parenthesized number = score 0-100%. 100%: exact normalized match. 92%: contained spelling. Otherwise: shared tokens with a bonus. Below 45% is discarded; 80%+ is usable automatically."},
    {"video_keyframes", "Video-Pruefbilder erzeugen", "Create video check frames"},
    {"video_data_check", "Video-Datencheck ohne Rendern", "Video data check without rendering"},
    {"video_job", "Job", "Job"},
    {"video_job_status", "Status", "Status"},
    {"video_job_output", "Ausgabe/Fehler", "Output/error"},
    {"video_cancel", "Abbrechen", "Cancel"},
    {"video_cancel_requested", "Abbruch angefordert ...", "Cancellation requested ..."},
    {"video_cancelled", "Video-Erstellung abgebrochen.", "Video creation cancelled."},
    {"video_all", "Video erstellen: alle animierten Ranglistenfilme", "Create video: all animated ranking movies"},
    {"video_station_numbering", "Video erstellen: Stationen nach Nummerierungsfolge", "Create video: stations by numbering order"},
    {"video_station_numbering_log", "Video erstellen: Stationen nach logarithmischer Nummerierungsfolge", "Create video: stations by logarithmic numbering order"},
    {"video_station_year", "Video erstellen: Stationen nach Entdeckungsjahr", "Create video: stations by discovery year"},
    {"video_station_code_numbering", "Video erstellen: Stationscodes nach Nummerierungsfolge", "Create video: station codes by numbering order"},
    {"video_station_code_numbering_log", "Video erstellen: Stationscodes nach logarithmischer Nummerierungsfolge", "Create video: station codes by logarithmic numbering order"},
    {"video_station_code_year", "Video erstellen: Stationscodes nach Entdeckungsjahr", "Create video: station codes by discovery year"},
    {"video_discoverer_numbering", "Video erstellen: Entdecker nach Nummerierungsfolge", "Create video: discoverers by numbering order"},
    {"video_discoverer_numbering_log", "Video erstellen: Entdecker nach logarithmischer Nummerierungsfolge", "Create video: discoverers by logarithmic numbering order"},
    {"video_discoverer_year", "Video erstellen: Entdecker nach Entdeckungsjahr", "Create video: discoverers by discovery year"},
    {"video_gallery", "Video-Webseite erstellen: Uebersicht mit animierten Vorschaubildern", "Create video website: overview with animated thumbnails"},
    {"keyframes_done", "Pruefbilder erstellt: {path}", "Check frames written: {path}"},
    {"video_data_check_done", "Video-Datencheck erstellt: {path}", "Video data check written: {path}"},
    {"video_data_check_clean", "Video-Datencheck: keine Stillstandsbereiche gefunden.", "Video data check: no stalled data ranges found."},
    {"video_missing", "Noch nicht erzeugt", "Not created yet"},
    {"video_public", "Video-Webseite ansehen", "View video website"},
    {"video_public_hint", "Oeffnet die Vorschauseite mit klickbaren animierten Videovorschaubildern.", "Opens the preview page with clickable animated video thumbnails."},
    {"video_unlock", "Interne Videoaktionen freischalten...", "Unlock internal video actions..."},
    {"video_unlock_hint", "Fragt das interne Passwort ab und zeigt danach die Videoerzeugung.", "Asks for the internal password and then shows video generation."},
    {"video_actions_title", "Interne Videoaktionen", "Internal video actions"},
    {"video_log_title", "Video-Protokoll", "Video log"},
    {"video_unlock_saved", "Video-Bereich freigeschaltet.", "Video area unlocked."},
    {"password_prompt", "Dieser Video-Bereich ist passwortgeschuetzt, da er intern ist. Wer Interesse daran hat, moege sich melden.\" then an empty line and \"Passwort:", "This video area is password-protected because it is internal. Please get in touch if you are interested.\" then an empty line and \"Password:"},
    {"wrong_password", "Falsches Passwort.", "Wrong password."},
    {"password_title", "Passwort", "Password"},
    {"video_start", "Erzeuge Videos ...", "Creating videos ..."},
    {"video_done", "Video-Ausgabe erstellt: {count}", "Video output created: {count}"},
    {"video_eta", "Restzeit: {eta}", "Remaining: {eta}"},
    {"video_progress", "Video-Fortschritt", "Video progress"},
};

// Messages of entries and tabs whose windows are not in this version yet; kept apart so
// that the table above stays the program's full text table.
const TextRow INTERIM_ROWS[] = {
    {"not_in_version", "Diese Funktion ist in dieser Version noch nicht enthalten: {name}",
     "This function is not in this version yet: {name}"},
    {"tab_later", "Dieser Bereich folgt in einer spaeteren Version.", "This area follows in a later version."},
};

// Lookup from key to row across both tables. It holds only views and pointers, not texts, so it
// depends on the tables staying in place; they are namespace-scope constants and live as long as
// the program. It is filled once in the constructor and afterwards reached only through a const
// reference.
struct Index {
    // The keys are string views, hashed and compared by their characters, so a caller's key finds
    // its row wherever that key is stored, and no temporary std::string is needed for a lookup.
    // The pointers go to elements of fixed arrays, which never move, unlike the elements of a
    // growing vector.
    std::unordered_map<std::string_view, const TextRow*> rows;
    // Builds the whole index in one pass over the two tables. The order of the loops sets the
    // precedence: emplace leaves an existing entry alone, so if a key appeared twice, the row met
    // first would win and the later one would be silently ignored.
    Index() {
        // The loop variable must be a reference. With a copy, &r would be the address of a loop
        // local and each stored pointer would dangle after its turn; as a reference, it is the
        // address of the array element itself.
        for (const TextRow& r : TEXT_ROWS) rows.emplace(r.key, &r);
        // These rows go into the same map, so t finds "not_in_version" exactly as it finds
        // "title", and callers need not know which table a key belongs to. Coming second, a row
        // here cannot replace one of the main table with the same key.
        for (const TextRow& r : INTERIM_ROWS) rows.emplace(r.key, &r);
    }
};

// The single access point to the index. It builds the index on the first call instead of at
// program start, and each call returns the same object, so iterators obtained through separate
// calls belong to the same map and may be compared.
const Index& index() {
    // A function-local static is constructed when control first reaches it, and the language
    // guarantees one construction even if several threads arrive together; the others wait until
    // it is complete. Being const, it is only read from then on, so lookups need no lock.
    static const Index i;
    // Returning a reference matters for t, which calls this function twice in one lookup. A
    // returned copy would cost a full map each time and make the found iterator and end() come
    // from different containers.
    return i;
}

}  // namespace

// Gives a read-only view of the main table with its length, without copying rows. The interim rows
// are not part of it although t resolves their keys, so code that walks this span does not see
// every key that can be looked up. The view stays valid for the whole run because the array is
// static.
std::span<const TextRow> text_table() { return TEXT_ROWS; }

// Replaces each {name} marker by its value, one name after the other over the whole text. It works
// on its own copy, taken by value, so a caller can move a text in and the tables stay untouched.
// It does not check completeness: a marker with no matching value stays visible in the result, and
// a value whose name does not occur has no effect. It needs no table, so it works on any text that
// uses the same markers.
std::string fill_placeholders(std::string text, const TextValues& values) {
    // The values are applied in the order in which the container yields them, each to the result
    // of the one before. An inserted value is therefore visible to later names: if {path} is
    // filled first with a text that itself contains {error}, a following value named error is put
    // in there too.
    for (const auto& [name, value] : values) {
        // Names are passed without braces, and the braces are added here. They make the match
        // exact: the name "count" gives "{count}", which touches neither the plain word count in a
        // sentence nor a longer marker that merely begins with it.
        const std::string mark = "{" + name + "}";
        // Replaces all occurrences, not just the first. The search resumes behind the inserted
        // value, so a value that contains its own marker is not expanded again and the loop ends.
        // Example: in "Spelling variants: {done}/{total} pages evaluated ..." the marker {done}
        // starts at 19; with the value "5", six characters become one and the search goes on at
        // 20, the slash. After a replacement the text reaches at least that position, so the start
        // is in range even when the marker stood at the end.
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
            text.replace(at, mark.size(), value);
    }
    // With no values the loop does not run and the text comes back as it was passed in.
    return text;
}

// Returns a new string owned by the caller, for any key and any language; there is no error
// result. Example: t("en", "cache_current", {{"available", "12"}}) finds the row, takes the
// English wording and gives "Cache current: 12 pages ready." With "de" the same call gives "Cache
// aktuell: 12 Seiten bereit."
std::string t(std::string_view language, std::string_view key, const TextValues& values) {
    // The match is exact, including upper and lower case. The first call of the run also pays for
    // building the index; later ones cost one hash lookup.
    auto it = index().rows.find(key);
    // Declared ahead of the branches so that both the found and the unknown case end in the same
    // placeholder step below.
    std::string text;
    // The end test has to come before the iterator is used, because end() refers to no row and
    // must not be dereferenced.
    if (it == index().rows.end()) {
        // An unknown key is returned as its own text, so a mistyped key shows up in the window as
        // the key name instead of an empty label or a failure. Markers in such a key would still
        // be filled below.
        text = std::string(key);
    } else {
        // Binds to the table row without copying it; only the wording chosen next is copied, so
        // filling in values changes that copy and not the table. The language is compared exactly
        // with "en", which means "EN" or "en-US" also takes the German text.
        const TextRow& row = *it->second;
        // English falls back to German; an unknown language is German.
        text = language == "en" && !row.en.empty() ? std::string(row.en) : std::string(row.de);
    }
    // Without values the text is returned unprocessed, so a row with markers then shows them
    // literally, for example "{count} rows visible." Otherwise the local string is moved into the
    // parameter, which avoids a second copy; it is not read again afterwards.
    return values.empty() ? text : fill_placeholders(std::move(text), values);
}

}  // namespace corvane::desktop
