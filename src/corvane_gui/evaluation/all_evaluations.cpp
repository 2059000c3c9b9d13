#include "corvane_gui/evaluation/all_evaluations.h"

#include <ostream>

#include <fmt/format.h>

#include "corvane_core/app_info.h"
#include "corvane_core/json_io.h"
#include "corvane_core/page_assets.h"
#include "corvane_core/reports.h"
#include "corvane_core/settings.h"
#include "corvane_core/statistics.h"
#include "corvane_gui/curation/curation.h"
#include "corvane_gui/curation/quality.h"
#include "corvane_gui/evaluation/change_report.h"
#include "corvane_gui/evaluation/evaluation_rows.h"

namespace corvane {

const char* const EVALUATION_PAGE_STYLE = R"(body{font-family:Segoe UI, Arial, sans-serif;margin:22px;color:#111827}
header{display:flex;justify-content:space-between;align-items:flex-start;gap:20px}
h1{font-size:26px;margin:0 0 8px 0}
h2{font-size:20px;margin:22px 0 8px 0}
.meta{text-align:right;font-size:13px;line-height:1.4}
.grid{display:grid;grid-template-columns:repeat(auto-fill,minmax(360px,1fr));gap:18px}
table{border-collapse:collapse;width:100%;font-size:13px}
th,td{border:1px solid #b9c0cc;padding:6px 8px;text-align:left;vertical-align:top}
th{background:#e8eef7;cursor:pointer}
th[aria-sort=ascending]::after{content:" \25B2"}
th[aria-sort=descending]::after{content:" \25BC"}
tbody tr:nth-child(even){background:#f7f9fc}
)";

// Sorts a table's body rows by the clicked header's column: numerically when both
// cells read as finite numbers (first comma as the decimal point, empty as 0), else by
// the browser's locale order; ascending first, then descending.
const char* const EVALUATION_SORT_SCRIPT = R"(<script>
(function () {
  function asNumber(text) {
    var t = text.trim().replace(',', '.');
    if (t === '') return 0;
    var n = Number(t);
    return isFinite(n) ? n : null;
  }
  document.querySelectorAll('table').forEach(function (table) {
    var headers = Array.prototype.slice.call(table.querySelectorAll('thead th'));
    headers.forEach(function (th, column) {
      th.addEventListener('click', function () {
        var direction = th.getAttribute('data-dir') === 'asc' ? 'desc' : 'asc';
        headers.forEach(function (other) { other.removeAttribute('data-dir'); other.removeAttribute('aria-sort'); });
        th.setAttribute('data-dir', direction);
        th.setAttribute('aria-sort', direction === 'asc' ? 'ascending' : 'descending');
        var body = table.tBodies[0];
        var rows = Array.prototype.slice.call(body.rows);
        rows.sort(function (a, b) {
          var x = a.cells[column] ? a.cells[column].textContent : '';
          var y = b.cells[column] ? b.cells[column].textContent : '';
          var nx = asNumber(x), ny = asNumber(y);
          var order = (nx !== null && ny !== null) ? nx - ny : x.localeCompare(y);
          return direction === 'asc' ? order : -order;
        });
        rows.forEach(function (row) { body.appendChild(row); });
      });
    });
  });
})();
</script>
)";

namespace {

std::string cell(std::string_view text) { return "<td>" + html_escape(text) + "</td>"; }
std::string number_cell(const std::string& formatted) { return "<td>" + formatted + "</td>"; }

std::string table_head(std::initializer_list<const char*> headers) {
    std::string out = "<table><thead><tr>";
    for (const char* h : headers) out += "<th>" + html_escape(h) + "</th>";
    out += "</tr></thead><tbody>\n";
    return out;
}

void print_path(std::ostream& out, const std::filesystem::path& path) {
    out << "Auswertung: " << path.string() << "\n";
    out.flush();
}

}  // namespace

std::string all_evaluations_html(const GlobalStatistics& stats, const std::vector<VariantGroup>& groups,
                                 const std::vector<CodeCandidateRow>& candidates) {
    const DeploymentSettings& settings = deployment();
    std::string h;
    h += "<!doctype html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n";
    h += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    h += "<title>Corvane Suche - Alle Auswertungen</title>\n";
    h += "<link rel=\"icon\" href=\"assets/favicon.ico\">\n";
    h += "<style>\n";
    h += EVALUATION_PAGE_STYLE;
    h += "</style>\n</head>\n<body>\n";
    h += "<header>\n<div>\n<h1>Corvane Suche - alle nicht passwortgeschuetzten Auswertungen</h1>\n";
    h += "<p>Dieser Bericht fasst die freien Action-Auswertungen zusammen. Schreibvarianten sind bereits in den "
         "aggregierten Statistiken zusammengefuehrt; mehrere Entdecker je Objekt werden anteilig gezaehlt.</p>\n";
    h += "</div>\n<div class=\"meta\">" + html_escape(APP_NAME) + " " + html_escape(settings.copyright) + "<br>";
    h += "<a href=\"" + html_escape(settings.website) + "\">" + html_escape(settings.website) + "</a></div>\n";
    h += "</header>\n<div class=\"grid\">\n";
    for (std::string_view name : {STAT_NAMED, STAT_YEAR, STAT_STATION_NAME, STAT_STATION_CODE, STAT_DISCOVERER}) {
        h += "<section>\n<h2>" + html_escape(name) + "</h2>\n" + table_head({"Wert", "Anzahl"});
        if (auto it = stats.find(name); it != stats.end()) {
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
    for (size_t i = 0; i < groups.size() && i < 80; ++i) {
        const VariantGroup& g = groups[i];
        std::string names;
        for (const auto& [spelling, count] : g.names) {
            if (!names.empty()) names += ", ";
            names += spelling + ": " + std::to_string(count);
        }
        h += "<tr>" + cell(g.field) + cell(g.label) + cell(names) + number_cell(std::to_string(g.total)) + "</tr>\n";
    }
    h += "</tbody></table>\n</section>\n";

    h += "<section>\n<h2>Stationscode-Kandidaten</h2>\n" +
         table_head({"Entdecker", "Station", "Code aus Entdecker", "Code aus Station", "Anzahl"});
    for (size_t i = 0; i < candidates.size() && i < 120; ++i) {
        const CodeCandidateRow& c = candidates[i];
        h += "<tr>" + cell(c.discoverer) + cell(c.station) + cell(c.discoverer_codes) + cell(c.station_codes) +
             number_cell(std::to_string(c.count)) + "</tr>\n";
    }
    h += "</tbody></table>\n</section>\n";
    h += EVALUATION_SORT_SCRIPT;
    h += "</body>\n</html>\n";
    return h;
}

std::filesystem::path generate_all_non_video_report(const ProgressCallback& progress) {
    GlobalStatistics stats = aggregate_cached_statistics(progress, true);
    std::vector<VariantGroup> groups = collect_station_variant_groups(progress, [](long long done, long long total) {
        return fmt::format("Alles erstellen: Schreibvarianten {}/{}", done, total);
    });
    std::vector<CodeCandidateRow> candidates =
        collect_discoverer_code_candidates(progress, [](long long done, long long total) {
            return fmt::format("Alles erstellen: Stationscode-Kandidaten {}/{}", done, total);
        });
    const std::filesystem::path path = all_evaluations_report_path();
    ensure_page_assets(path.parent_path());
    write_file_atomic(path, all_evaluations_html(stats, groups, candidates));
    return path;
}

const std::vector<std::string>& cli_evaluation_choices() {
    static const std::vector<std::string> choices{"all", "clean-export", "problem-stations", "station-code-report",
                                                  "quality", "changes"};
    return choices;
}

void run_cli_evaluations(const std::vector<std::string>& what, std::ostream& out) {
    for (const auto& w : what) {
        if (w == "all") {
            print_path(out, generate_all_non_video_report());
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
        } else if (w == "quality") {
            print_path(out, export_parser_quality_rows());
        } else if (w == "changes") {
            ChangeReportPaths p = export_change_report();
            print_path(out, p.csv);
            print_path(out, p.html);
            out << change_counts_line(p.latest ? &*p.latest : nullptr) << "\n";
            out.flush();
        } else {
            throw Error("Unbekannte Auswertung: " + w);
        }
    }
}

}  // namespace corvane
