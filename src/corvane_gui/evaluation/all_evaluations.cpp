/*
 * Builds one German HTML page from the global statistics, the variant groups and the station code
 * candidates, and runs the evaluations named on the command line. Both functions that generate the
 * page take their data from collect_all_evaluations and hand it to one writer, which adds the map
 * when a drawer is given; they differ only in what they return. The HTML builder gets its data as
 * arguments and leaves the file writing to that writer. The command-line runner calls one export
 * after another and prints a path once its export has returned.
 */
#include "corvane_gui/evaluation/all_evaluations.h"

#include <ostream>

#include <fmt/format.h>

#include "corvane_core/html_page.h"
#include "corvane_core/json_io.h"
#include "corvane_core/page_assets.h"
#include "corvane_core/settings.h"
#include "corvane_core/statistics.h"
#include "corvane_gui/curation/curation.h"
#include "corvane_gui/curation/quality.h"
#include "corvane_gui/evaluation/change_report.h"
#include "corvane_gui/evaluation/evaluation_rows.h"

namespace corvane {

namespace {

// The grid puts as many columns of at least 360 px side by side as the window has room for, so the
// statistics tables wrap by themselves.
constexpr const char* PAGE_STYLE = R"(body{margin:22px;color:#111827}
header{display:flex;justify-content:space-between;align-items:flex-start;gap:20px}
h1{font-size:26px;margin:0 0 8px 0}
h2{font-size:20px;margin:22px 0 8px 0}
.meta{text-align:right;font-size:13px;line-height:1.4}
.grid{display:grid;grid-template-columns:repeat(auto-fill,minmax(360px,1fr));gap:18px}
table{border-collapse:collapse;width:100%;font-size:13px}
th,td{border:1px solid #b9c0cc;padding:6px 8px}
th{background:#e8eef7}
tbody tr:nth-child(even){background:#f7f9fc}
)";

// Escapes its text, so raw names from the data can go in here; number_cell below inserts its
// argument unchanged and must get finished number text only.
std::string cell(std::string_view text) { return "<td>" + html_escape(text) + "</td>"; }
std::string number_cell(const std::string& formatted) { return "<td>" + formatted + "</td>"; }

// The last heading of every table here is a count.
std::string table_head(std::initializer_list<const char*> headers) {
    // Each column starts with the text rule, then the last one is switched to number: {"Wert",
    // "Anzahl"} sorts as text, number. The list must not be empty, since back() needs an element.
    // Table and tbody stay open for the caller to close.
    std::vector<SortColumn> columns;
    for (const char* h : headers) columns.push_back({h, SortRule::text});
    columns.back().rule = SortRule::number;
    std::string out = "<table>";
    append_sortable_head(out, columns);
    out += "<tbody>\n";
    return out;
}

// The flush brings each path out at once, even when a later evaluation runs long or throws.
void print_path(std::ostream& out, const std::filesystem::path& path) {
    out << "Auswertung: " << path.string() << "\n";
    out.flush();
}

}  // namespace

// Appends section by section to one string. `map_figure` goes in unescaped, so it must be finished
// HTML; labels and spellings pass through cell.
std::string all_evaluations_html(const GlobalStatistics& stats, const std::vector<VariantGroup>& groups,
                                 const std::vector<CodeCandidateRow>& candidates, std::string_view map_figure) {
    std::string h;
    append_page_head(h, PageHead{.title = "Corvane Suche - Alle Auswertungen", .style = PAGE_STYLE});
    h += "<header>\n<div>\n<h1>Corvane Suche - alle nicht passwortgeschuetzten Auswertungen</h1>\n";
    h += "<p>Dieser Bericht fasst die freien Action-Auswertungen zusammen. Schreibvarianten sind bereits in den "
         "aggregierten Statistiken zusammengefuehrt; mehrere Entdecker je Objekt werden anteilig gezaehlt.</p>\n";
    h += "</div>\n";
    append_page_meta(h);
    h += "</header>\n";
    if (!map_figure.empty()) {
        h += "<section>\n<h2>Entdeckungsorte</h2>\n";
        h += map_figure;
        h += "</section>\n";
    }
    h += "<div class=\"grid\">\n";
    // A fixed list rather than a walk over `stats`, so the order of the tables stays the same; a
    // statistic missing from `stats` still gets its heading and an empty table.
    for (std::string_view name : {STAT_NAMED, STAT_YEAR, STAT_STATION_NAME, STAT_STATION_CODE, STAT_DISCOVERER}) {
        h += "<section>\n<h2>" + html_escape(name) + "</h2>\n" + table_head({"Wert", "Anzahl"});
        if (auto it = stats.find(name); it != stats.end()) {
            // Years get up to 999 rows, the others 30. The test uses n before raising it: with 30,
            // rows 0 to 29 are written and the 31st item ends the loop. Which rows remain depends
            // on the order sort_counter_items gives.
            const size_t limit = name == STAT_YEAR ? 999 : 30;
            size_t n = 0;
            for (const auto& [label, value] : sort_counter_items(it->second.items)) {
                if (n++ >= limit) break;
                h += "<tr>" + cell(label) + number_cell(format_count_value(value)) + "</tr>\n";
            }
        }
        h += "</tbody></table>\n</section>\n";
    }
    h += "</div>\n";

    h += "<section>\n<h2>Moegliche Mehrfachschreibungen</h2>\n" + table_head({"Feld", "Gruppe", "Schreibweisen", "Gesamt"});
    // Shows the first 80 groups in the order given; nothing is sorted here, so the caller's order
    // decides which ones are left out.
    for (size_t i = 0; i < groups.size() && i < 80; ++i) {
        const VariantGroup& g = groups[i];
        std::string names;
        // Joins the spellings as "A: 12, B: 3". An empty `names` marks the first entry, which gets
        // no comma; cell escapes the joined text afterwards.
        for (const auto& [spelling, count] : g.names) {
            if (!names.empty()) names += ", ";
            names += spelling + ": " + std::to_string(count);
        }
        h += "<tr>" + cell(g.field) + cell(g.label) + cell(names) + number_cell(std::to_string(g.total)) + "</tr>\n";
    }
    h += "</tbody></table>\n</section>\n";

    h += "<section>\n<h2>Stationscode-Kandidaten</h2>\n" +
         table_head({"Entdecker", "Station", "Code aus Entdecker", "Code aus Station", "Anzahl"});
    // Cut like the groups above, here after 120 rows in the caller's order.
    for (size_t i = 0; i < candidates.size() && i < 120; ++i) {
        const CodeCandidateRow& c = candidates[i];
        h += "<tr>" + cell(c.discoverer) + cell(c.station) + cell(c.discoverer_codes) + cell(c.station_codes) +
             number_cell(std::to_string(c.count)) + "</tr>\n";
    }
    h += "</tbody></table>\n</section>\n";
    append_page_end(h);
    return h;
}

namespace {

// Without a drawer the figure stays empty and the page leaves out the map section. With one, the
// map is made from the same statistics as the tables, so both show one state of the data.
std::filesystem::path write_all_evaluations_page(const AllEvaluations& all, const MapPictureMaker& draw_map) {
    const std::filesystem::path path = all_evaluations_report_path();
    std::string figure;
    if (draw_map) {
        auto it = all.stats.find(STAT_STATION_CODE);
        // A missing station code statistic counts as no codes: the drawer is still called, with a
        // map that has no sites.
        const DiscoveryMap map = discovery_map_from_code_counts(it == all.stats.end() ? CounterItems{} : it->second.items);
        figure = discovery_map_figure_html(map, draw_map(map));
    }
    // The assets go into the page's folder before the page is written; an exception up to here
    // leaves an earlier page as it was.
    ensure_page_assets(path.parent_path());
    write_file_atomic(path, all_evaluations_html(all.stats, all.groups, all.candidates, figure));
    return path;
}

}  // namespace

std::filesystem::path generate_all_non_video_report(const ProgressCallback& progress, const MapPictureMaker& draw_map) {
    return write_all_evaluations_page(collect_all_evaluations(progress), draw_map);
}

// Keeps the collected results so that the returned rows come from the same data as the page,
// without a second collection. If writing the page throws, no rows are returned.
EvaluationRows generate_all_evaluations(const ProgressCallback& progress, const MapPictureMaker& draw_map) {
    const AllEvaluations all = collect_all_evaluations(progress);
    write_all_evaluations_page(all, draw_map);
    return rows_from_all_evaluations(all.stats, all.groups, all.candidates);
}

// The list is built on the first call and lives until the program ends, so the reference stays
// valid. Each word here has its branch in run_cli_evaluations; a new one needs both.
const std::vector<std::string>& cli_evaluation_choices() {
    static const std::vector<std::string> choices{"all", "clean-export", "problem-stations", "station-code-report",
                                                  "quality", "changes", "votable", "map"};
    return choices;
}

// Words are checked only when their turn comes: an unknown one throws after the evaluations before
// it have written and printed their files. A word given twice runs twice.
void run_cli_evaluations(const std::vector<std::string>& what, std::ostream& out, const MapPictureMaker& draw_map) {
    for (const auto& w : what) {
        if (w == "all") {
            print_path(out, generate_all_non_video_report({}, draw_map));
        } else if (w == "clean-export") {
            CleanedExportPaths p = export_cleaned_records();
            print_path(out, p.csv);
            print_path(out, p.json);
        } else if (w == "problem-stations") {
            print_path(out, export_problem_stations());
        } else if (w == "station-code-report") {
            StationCodeReportPaths p = export_station_code_assignment_report();
            print_path(out, p.html);
            print_path(out, p.csv);
        } else if (w == "map") {
            // Tested before the export starts, so nothing is written without a drawer; "all"
            // accepts a missing drawer and leaves the map out.
            if (!draw_map) throw Error("Die Karte zeichnet nur das Desktop-Programm.");
            DiscoveryMapPaths p = export_discovery_map(draw_map);
            print_path(out, p.csv);
            print_path(out, p.html);
        } else if (w == "votable") {
            print_path(out, export_catalogue_votable());
        } else if (w == "quality") {
            print_path(out, export_parser_quality_rows());
        } else if (w == "changes") {
            ChangeReportPaths p = export_change_report();
            print_path(out, p.csv);
            print_path(out, p.html);
            // An empty `latest` is handed on as a null pointer, otherwise as a pointer into `p`,
            // which outlives the call. This line does not go through print_path and so needs its
            // own flush.
            out << change_counts_line(p.latest ? &*p.latest : nullptr) << "\n";
            out.flush();
        } else {
            throw Error("Unbekannte Auswertung: " + w);
        }
    }
}

}  // namespace corvane
