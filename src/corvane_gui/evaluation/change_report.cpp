/*
 * Turns the stored change sets into a CSV table and an HTML page and replaces both files in one
 * export. export_change_report loads the history once and hands the same sets to changes_csv and
 * changes_html, so both files describe the same state. The sets must be ordered oldest first: the
 * CSV walks them backwards, and the page takes the last one as the latest refresh. The export also
 * returns the latest set without its rows, enough for a short summary.
 */
#include "corvane_gui/evaluation/change_report.h"

#include "corvane_core/csv.h"
#include "corvane_core/html_page.h"
#include "corvane_core/json_io.h"
#include "corvane_core/page_assets.h"
#include "corvane_core/paths.h"

namespace corvane {

namespace {

std::string cell(std::string_view text) { return "<td>" + html_escape(text) + "</td>"; }

constexpr const char* PAGE_STYLE = R"(body{margin:22px;color:#111827}
header{display:flex;justify-content:space-between;align-items:flex-start;gap:20px}
h1{font-size:26px;margin:0 0 8px 0}
h2{font-size:20px;margin:22px 0 8px 0}
.meta{text-align:right;font-size:13px;line-height:1.4}
.note{font-size:13px}
table{border-collapse:collapse;font-size:13px}
th,td{border:1px solid #b9c0cc;padding:6px 8px}
th{background:#e8eef7}
tbody tr:nth-child(even){background:#f7f9fc}
)";

std::string table_head(const std::vector<SortColumn>& columns) {
    std::string out = "<table>";
    append_sortable_head(out, columns);
    out += "<tbody>\n";
    return out;
}

// The six headings match, in this order, the six cells that changes_html writes per change row; a
// column added here needs a cell there.
const std::vector<SortColumn> ROW_COLUMNS = {{"Aenderung"}, {"MinorPlanetNumber", SortRule::number},
                                             {"MinorPlanetName"}, {"Feld"}, {"Vorher"}, {"Nachher"}};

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
    // Reverse order puts the newest set on top, while the rows inside a set keep their own order.
    for (auto it = sets.rbegin(); it != sets.rend(); ++it) {
        for (const ChangeRow& r : it->rows) {
            // The seven fields follow CHANGE_CSV_COLUMNS one for one. The time stays in its stored
            // form here; the page shows it through change_time_text.
            const std::string_view fields[] = {change_kind_text(r.kind), r.number, r.name, r.field,
                                               r.before, r.after, it->time};
            append_csv_row(out, fields);
        }
    }
    return out;
}

std::string changes_html(const std::vector<ChangeSet>& sets) {
    std::string h;
    append_page_head(h, PageHead{.title = "Corvane Suche - Aenderungen", .style = PAGE_STYLE});
    h += "<header>\n<div>\n<h1>Corvane Suche - Aenderungen seit der letzten Aktualisierung</h1>\n";
    h += "<p>Objektzeilen der Suchdatenbank vor und nach jeder Aktualisierung, verglichen nach "
         "Kleinplanetennummer.</p>\n</div>\n";
    append_page_meta(h);
    h += "</header>\n";
    // This return has to come before sets.back(), which is undefined on an empty vector.
    if (sets.empty()) {
        h += "<p>Noch keine Aenderungen gespeichert: eine Aenderungsliste entsteht, wenn eine Aktualisierung "
             "Objektzeilen des Katalogs geaendert hat.</p>\n";
        append_page_end(h, false);
        return h;
    }
    const ChangeSet& latest = sets.back();
    h += "<section>\n<h2>Letzte Aktualisierung: " + html_escape(change_time_text(latest.time)) + "</h2>\n";
    h += table_head({{"Aenderung"}, {"Anzahl", SortRule::number}});
    // The index k picks both the text and the count, so CHANGE_KIND_TEXTS and the counts of a set
    // must list the kinds in the same order. Kinds with a count of 0 get a row too.
    for (size_t k = 0; k < CHANGE_KIND_COUNT; ++k)
        h += "<tr>" + cell(CHANGE_KIND_TEXTS[k]) + "<td>" + std::to_string(latest.counts[k]) + "</td></tr>\n";
    h += "</tbody></table>\n";
    if (!latest.note.empty()) h += "<p class=\"note\">" + html_escape(latest.note) + "</p>\n";
    h += "</section>\n<section>\n<h2>Aenderungen</h2>\n" + table_head(ROW_COLUMNS);
    for (const ChangeRow& r : latest.rows)
        h += "<tr>" + cell(change_kind_text(r.kind)) + cell(r.number) + cell(r.name) + cell(r.field) + cell(r.before) +
             cell(r.after) + "</tr>\n";
    h += "</tbody></table>\n</section>\n<section>\n<h2>Fruehere Aktualisierungen</h2>\n";
    if (sets.size() == 1) {
        h += "<p>Keine.</p>\n";
    } else {
        std::vector<SortColumn> columns{{"Zeitpunkt"}};
        for (std::string_view kind : CHANGE_KIND_TEXTS) columns.push_back({kind, SortRule::number});
        columns.push_back({"Hinweis"});
        h += table_head(columns);
        // The condition tests i and then lowers it, so the body starts at size - 2 and ends at 0.
        // With three sets it visits 1, then 0; the latest, index 2, is left out because it has its
        // own section above. The unsigned index does not wrap inside the body.
        for (size_t i = sets.size() - 1; i-- > 0;) {
            const ChangeSet& s = sets[i];
            h += "<tr>" + cell(change_time_text(s.time));
            for (long long c : s.counts) h += "<td>" + std::to_string(c) + "</td>";
            h += cell(s.note) + "</tr>\n";
        }
        h += "</tbody></table>\n";
    }
    h += "</section>\n";
    append_page_end(h);
    return h;
}

ChangeReportPaths export_change_report() {
    const std::vector<ChangeSet> sets = load_change_history(true);
    ChangeReportPaths out{changes_csv_path(), changes_html_path(), std::nullopt};
    ensure_page_assets(out.html.parent_path());
    // Both texts are built and both pending files made before the first commit, so an exception
    // while preparing the page leaves the CSV uncommitted as well.
    PendingFile csv(out.csv, changes_csv(sets));
    PendingFile html(out.html, changes_html(sets));
    csv.commit();
    html.commit();
    if (!sets.empty()) {
        // This is a copy made after both texts were built, so clearing its rows does not touch the
        // output. With an empty history the optional stays empty.
        out.latest = sets.back();
        out.latest->rows.clear();
    }
    return out;
}

}  // namespace corvane
