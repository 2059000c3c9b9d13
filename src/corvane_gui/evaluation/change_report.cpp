#include "corvane_gui/evaluation/change_report.h"

#include "corvane_core/app_info.h"
#include "corvane_core/csv.h"
#include "corvane_core/json_io.h"
#include "corvane_core/page_assets.h"
#include "corvane_core/paths.h"
#include "corvane_core/reports.h"
#include "corvane_core/settings.h"
#include "corvane_gui/evaluation/all_evaluations.h"

namespace corvane {

namespace {

std::string cell(std::string_view text) { return "<td>" + html_escape(text) + "</td>"; }

std::string table_head(const std::vector<std::string_view>& headers) {
    std::string out = "<table><thead><tr>";
    for (std::string_view h : headers) out += "<th>" + html_escape(h) + "</th>";
    out += "</tr></thead><tbody>\n";
    return out;
}

}  // namespace

std::filesystem::path changes_csv_path() { return paths().data_dir / "corvane_changes.csv"; }
std::filesystem::path changes_html_path() { return paths().data_dir / "corvane_changes.html"; }

std::string change_time_text(const std::string& stored) {
    // Exactly the stored form, else the text as it is.
    if (stored.size() == 25 && stored[10] == 'T' && stored.compare(19, 6, "+00:00") == 0)
        return stored.substr(0, 10) + " " + stored.substr(11, 8) + " UTC";
    return stored;
}

std::string changes_csv(const std::vector<ChangeSet>& sets) {
    std::string out;
    append_csv_row(out, CHANGE_CSV_COLUMNS);
    for (auto it = sets.rbegin(); it != sets.rend(); ++it) {
        for (const ChangeRow& r : it->rows) {
            const std::string_view fields[] = {change_kind_text(r.kind), r.number, r.name, r.field,
                                               r.before, r.after, it->time};
            append_csv_row(out, fields);
        }
    }
    return out;
}

std::string changes_html(const std::vector<ChangeSet>& sets) {
    const DeploymentSettings& settings = deployment();
    std::string h;
    h += "<!doctype html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n";
    h += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    h += "<title>Corvane Suche - Aenderungen</title>\n";
    h += "<link rel=\"icon\" href=\"assets/favicon.ico\">\n<style>\n";
    h += EVALUATION_PAGE_STYLE;
    h += ".note{font-size:13px}\n</style>\n</head>\n<body>\n";
    h += "<header>\n<div>\n<h1>Corvane Suche - Aenderungen seit der letzten Aktualisierung</h1>\n";
    h += "<p>Objektzeilen der Suchdatenbank vor und nach jeder Aktualisierung, verglichen nach "
         "Kleinplanetennummer.</p>\n";
    h += "</div>\n<div class=\"meta\">" + html_escape(APP_NAME) + " " + html_escape(settings.copyright) + "<br>";
    h += "<a href=\"" + html_escape(settings.website) + "\">" + html_escape(settings.website) + "</a></div>\n";
    h += "</header>\n";
    if (sets.empty()) {
        h += "<p>Noch keine Aenderungen gespeichert: eine Aenderungsliste entsteht, wenn eine Aktualisierung "
             "Objektzeilen des Katalogs geaendert hat.</p>\n";
    } else {
        const ChangeSet& latest = sets.back();
        h += "<section>\n<h2>Letzte Aktualisierung: " + html_escape(change_time_text(latest.time)) + "</h2>\n";
        h += table_head({"Aenderung", "Anzahl"});
        for (size_t k = 0; k < CHANGE_KIND_COUNT; ++k)
            h += "<tr>" + cell(CHANGE_KIND_TEXTS[k]) + "<td>" + std::to_string(latest.counts[k]) + "</td></tr>\n";
        h += "</tbody></table>\n";
        if (!latest.note.empty()) h += "<p class=\"note\">" + html_escape(latest.note) + "</p>\n";
        h += "</section>\n<section>\n<h2>Aenderungen</h2>\n";
        h += table_head({"Aenderung", "MinorPlanetNumber", "MinorPlanetName", "Feld", "Vorher", "Nachher"});
        for (const ChangeRow& r : latest.rows)
            h += "<tr>" + cell(change_kind_text(r.kind)) + cell(r.number) + cell(r.name) + cell(r.field) +
                 cell(r.before) + cell(r.after) + "</tr>\n";
        h += "</tbody></table>\n</section>\n";
        h += "<section>\n<h2>Fruehere Aktualisierungen</h2>\n";
        if (sets.size() == 1) {
            h += "<p>Keine.</p>\n";
        } else {
            std::vector<std::string_view> headers{"Zeitpunkt"};
            headers.insert(headers.end(), CHANGE_KIND_TEXTS.begin(), CHANGE_KIND_TEXTS.end());
            headers.push_back("Hinweis");
            h += table_head(headers);
            for (size_t i = sets.size() - 1; i-- > 0;) {
                const ChangeSet& s = sets[i];
                h += "<tr>" + cell(change_time_text(s.time));
                for (long long c : s.counts) h += "<td>" + std::to_string(c) + "</td>";
                h += cell(s.note) + "</tr>\n";
            }
            h += "</tbody></table>\n";
        }
        h += "</section>\n";
    }
    h += EVALUATION_SORT_SCRIPT;
    h += "</body>\n</html>\n";
    return h;
}

ChangeReportPaths export_change_report() {
    const std::vector<ChangeSet> sets = load_change_history(true);
    ChangeReportPaths out{changes_csv_path(), changes_html_path(), std::nullopt};
    ensure_page_assets(out.html.parent_path());
    PendingFile csv(out.csv, changes_csv(sets));
    PendingFile html(out.html, changes_html(sets));
    csv.commit();
    html.commit();
    if (!sets.empty()) {
        out.latest = sets.back();
        out.latest->rows.clear();
    }
    return out;
}

}  // namespace corvane
