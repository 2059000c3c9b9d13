/*
 * Counts the discoverer and station name pairs of the search database, assigns each a station code
 * and writes the result as a CSV and an HTML table. The database must be ready first; then ranges
 * of it are grouped in parallel and merged into one sorted list. Assignments are drafted on
 * threads and finished one by one in that list's order, after which the rows are sorted again and
 * given their traffic light. Both writers go through the same column list and the same rows, which
 * are also handed back to the caller.
 */
#include "corvane_gui/curation/station_code_report.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "corvane_core/csv.h"
#include "corvane_core/executor.h"
#include "corvane_core/html_page.h"
#include "corvane_core/json_io.h"
#include "corvane_core/page_assets.h"
#include "corvane_core/paths.h"
#include "corvane_core/records_table.h"
#include "corvane_core/search_db.h"
#include "corvane_core/statistics.h"
#include "internal/curation_db.h"
#include "internal/derived_caches.h"
#include "internal/station_code_steps.h"

namespace corvane {

namespace fs = std::filesystem;
using namespace curation_detail;

namespace {

std::string report_csv(const std::vector<StationCodeReportRow>& rows) {
    std::string out;
    // Only a guess at the final size to save reallocations; longer rows still fit.
    out.reserve(64 + rows.size() * 160);
    append_csv_row(out, STATION_CODE_REPORT_COLUMNS);
    std::vector<std::string> fields;
    for (const auto& row : rows) {
        fields.clear();
        // Values are fetched by column name, so the fields follow the header row even when the
        // column list is reordered.
        for (const auto& column : STATION_CODE_REPORT_COLUMNS) fields.push_back(report_row_value(row, column));
        append_csv_row(out, fields);
    }
    return out;
}

// The ok, warn and bad classes must match the status_class of the rows. They colour the cells,
// which lie over the row background, so they win against the striping of even rows.
constexpr const char* REPORT_STYLE = R"(body { margin: 18px; }
table { border-collapse: collapse; width: 100%; font-size: 12px; }
th, td { border: 1px solid #c8c8c8; padding: 4px 6px; }
th { background: #e9e9e9; position: sticky; top: 0; }
tbody tr:nth-child(even) { background: #f7f7f7; }
tr.ok td { background: #e4f4e4; }
tr.warn td { background: #fff5cc; }
tr.bad td { background: #fde1df; }
.meta { color: #555; }
)";

// Columns sorted as text would put 10 before 9. ExampleNumber is held as text in the row but is
// still sorted by number.
SortRule rule_of(std::string_view column) {
    for (std::string_view numeric : {"ScorePercent", "Count", "ExampleNumber", "ExampleLine"})
        if (column == numeric) return SortRule::number;
    return SortRule::text;
}

std::string report_html(const std::vector<StationCodeReportRow>& rows) {
    std::string out;
    out.reserve(4096 + rows.size() * 400);
    append_page_head(out, PageHead{.title = "Corvane Suche - Stationscode-Zuordnungsbericht", .style = REPORT_STYLE});
    out += "<h1>Stationscode-Zuordnungsbericht</h1>\n<p class=\"meta\">";
    out += html_escape(generated_at_text());
    out += " - " + std::to_string(rows.size()) + " eindeutige Zuordnungen. Scorewerte sind Prozentwerte.</p>\n";
    out += "<table id=\"report\">\n";
    std::vector<SortColumn> columns;
    for (auto col : STATION_CODE_REPORT_COLUMNS) columns.push_back({col, rule_of(col)});
    append_sortable_head(out, columns);
    out += "<tbody>\n";
    for (const auto& row : rows) {
        // Every value from a row is escaped, so a "<" or "&" in a catalogue text shows as itself
        // and does not break the table.
        out += "<tr class=\"" + html_escape(row.status_class) + "\">";
        for (auto col : STATION_CODE_REPORT_COLUMNS) {
            out += "<td>";
            out += html_escape(report_row_value(row, col));
            out += "</td>";
        }
        out += "</tr>\n";
    }
    out += "</tbody>\n</table>\n";
    append_page_end(out);
    return out;
}
}  // namespace

// The names compared here must equal those in STATION_CODE_REPORT_COLUMNS. A name without a branch
// gives an empty text and no error, so a column added to the list needs its line here too.
std::string report_row_value(const StationCodeReportRow& row, std::string_view column) {
    if (column == "Status") return row.status;
    if (column == "StationCode") return row.station_code;
    if (column == "Source") return row.source;
    if (column == "ScorePercent") return std::to_string(row.score_percent);
    if (column == "Count") return std::to_string(row.count);
    if (column == "StationName") return row.station_name;
    if (column == "Discoverer") return row.discoverer;
    if (column == "SourceText") return row.source_text;
    if (column == "ExampleNumber") return row.example_number;
    if (column == "ExamplePage") return row.example_page;
    if (column == "ExampleLine") return std::to_string(row.example_line);
    if (column == "DiscovererCandidates") return row.discoverer_candidates;
    if (column == "StationCandidates") return row.station_candidates;
    return {};
}

fs::path station_code_report_csv_path() { return paths().data_dir / "corvane_station_code_assignments.csv"; }
fs::path station_code_report_html_path() { return paths().data_dir / "corvane_station_code_assignments.html"; }

StationCodeReportPaths export_station_code_assignment_report(const ProgressCallback& progress) {
    // Must come before the grouping below, which reads this database.
    ensure_search_database(progress);
    // The station entries and their index are built beside the database pass.
    struct Stations {
        StationEntries entries;
        StationTokenIndex index;
    };
    Deferred<Stations> stations_future([] {
        Stations st;
        // The index refers to entries by their position, so it is built from this very list and
        // the two travel together.
        st.entries = station_code_entries();
        st.index = station_code_token_index(st.entries);
        return st;
    });

    // first_id is the row id of the pair's first row. It serves to look up the page, line and
    // number, which stay empty or 0 until then.
    struct Group {
        std::string discoverer, station_name;
        long long count = 0;
        long long first_id = 0;
        std::string page;
        long long line_no = 0;
        std::string number;
    };
    // One group per (discoverer, station name) pair with its first row, counted over
    // ranges of the discoverer on a few connections at once.
    records::open_for_analysis(progress);  // creates missing analysis indexes when it may
    const size_t units = text_ranges().size();
    // One slot per unit, created beforehand, so the workers fill their own lists without a lock.
    std::vector<std::vector<Group>> parts(units);
    parallel_units(units, [&](size_t unit, sql::Database& db) {
        std::vector<Group>& out = parts[unit];
        records::count_by_discoverer_and_station(db, text_range(unit), [&](const records::PairGroup& p) {
            Group g;
            g.discoverer = std::string(p.discoverer);
            g.station_name = std::string(p.station_name);
            g.count = p.count;
            g.first_id = p.first_id;
            out.push_back(std::move(g));
        });
        // first rows in id order: neighbouring lookups share their pages
        std::vector<Group*> by_id;
        for (Group& g : out) by_id.push_back(&g);
        std::sort(by_id.begin(), by_id.end(), [](const Group* a, const Group* b) { return a->first_id < b->first_id; });
        std::vector<long long> ids;
        ids.reserve(by_id.size());
        for (const Group* g : by_id) ids.push_back(g->first_id);
        // A cursor shared by all callbacks of this unit. It only moves forward, which works
        // because by_id is sorted and the places arrive in the order of the ids. With ids 4, 9 and
        // 12 and no place for 9, the call for 12 steps over 9 and leaves that group's place empty.
        size_t k = 0;
        records::row_places(db, ids, [&](long long id, const records::RowPlace& place) {
            while (k < by_id.size() && by_id[k]->first_id < id) ++k;
            for (; k < by_id.size() && by_id[k]->first_id == id; ++k) {
                by_id[k]->page = place.page;
                by_id[k]->line_no = place.line_no;
                by_id[k]->number = place.minor_number;
            }
        });
    });
    // From here on the station list is needed, so the work started above has to be complete.
    const Stations& stations = stations_future.get();
    const StationEntries& entries = stations.entries;
    const StationTokenIndex& index = stations.index;
    std::vector<Group> groups;
    for (auto& part : parts) {
        for (auto& g : part) groups.push_back(std::move(g));
        // Swapping with an empty vector gives the memory back at once; clear() would keep the
        // capacity of each part until the end.
        std::vector<Group>().swap(part);
    }
    // by count descending, then station name, then discoverer
    std::sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
        if (a.count != b.count) return a.count > b.count;
        if (int c = a.station_name.compare(b.station_name)) return c < 0;
        return a.discoverer < b.discoverer;
    });

    // Everything but the station list's name lookups is pure work: drafted on a few
    // threads. The lookups then run in report order on this thread, so they happen in
    // the same order every time (the lookup remembers answers by normalised key).
    auto caches = current_caches();
    auto table = assignment_cache(*caches, load_station_cache());
    // For each group one of the two is used: known holds an assignment found in the table, drafts
    // the prepared work for a pair not found there.
    std::vector<std::shared_ptr<const StationCodeAssignment>> known(groups.size());
    std::vector<AssignmentDraft> drafts(groups.size());
    {
        constexpr size_t CHUNK = 256;
        // Rounded up so that the rest gets a chunk: 600 groups give (600 + 255) / 256 = 3 chunks,
        // the last covering 512 to 599.
        const size_t chunks = (groups.size() + CHUNK - 1) / CHUNK;
        parallel_for(chunks, [&](size_t chunk) {
            for (size_t i = chunk * CHUNK; i < std::min(groups.size(), (chunk + 1) * CHUNK); ++i) {
                const Group& g = groups[i];
                if (auto hit = table->table.get(TextPairView{g.discoverer, g.station_name})) {
                    known[i] = *hit;
                    continue;
                }
                drafts[i] = draft_assignment(*caches, g.discoverer, g.station_name, entries, &index);
                // An override or a convincing discoverer text has already settled this pair, so
                // the station name's candidates are not needed.
                if (drafts[i].done) continue;
                // The result is not kept here: the call fills the candidate cache under the key
                // that finish_assignment asks for later, so the slow part happens on these
                // threads. The similar names are prepared only when no candidate is good enough,
                // as in finish_assignment.
                auto station_candidates = cached_candidates_for_key(*caches, drafts[i].station_key, entries, &index);
                if (best_station_code_from_candidates(*station_candidates).empty())
                    cached_similar_for_key(*caches, drafts[i].station_key, entries, &index);
            }
        });
    }

    const long long total = static_cast<long long>(groups.size());
    std::vector<StationCodeReportRow> rows;
    rows.reserve(groups.size());
    for (size_t i = 0; i < groups.size(); ++i) {
        Group& g = groups[i];
        std::shared_ptr<const StationCodeAssignment> a = std::move(known[i]);
        // Null means the table had no entry, so the draft is completed now. This and the put must
        // stay ahead of the moves below, which empty the group's texts.
        if (!a) {
            a = std::make_shared<const StationCodeAssignment>(
                finish_assignment(*caches, std::move(drafts[i]), g.discoverer, g.station_name, entries, &index));
            table->table.put(TextPairView{g.discoverer, g.station_name}, TextPair{g.discoverer, g.station_name}, a);
        }
        StationCodeReportRow row;
        row.station_code = a->code.empty() ? std::string(UNKNOWN_LABEL) : a->code;
        row.source = a->source;
        row.source_kind = a->source_kind;
        row.score_percent = a->score;
        row.count = g.count;
        row.station_name = std::move(g.station_name);
        row.discoverer = std::move(g.discoverer);
        row.source_text = a->text;
        row.example_number = std::move(g.number);
        row.example_page = std::move(g.page);
        row.example_line = g.line_no;
        // A candidate list is set only on the paths that produced one; otherwise the column stays
        // empty.
        row.discoverer_candidates = a->discoverer_candidates.value_or("");
        row.station_candidates = a->station_candidates.value_or("");
        rows.push_back(std::move(row));
        const long long done = static_cast<long long>(i) + 1;
        // Reported at every 500th row and at the last: 1200 rows give 500, 1000 and 1200.
        if (done % 500 == 0 || done == total)
            report(progress, ProgressStep::station_code_report, done, total);
    }
    // Count descending, then code, then station name; an order of indices, so the wide
    // rows move once.
    std::vector<std::uint32_t> order(rows.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
    // Stable on purpose: rows equal in count, code and station name keep the discoverer order from
    // the first sort.
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
        const StationCodeReportRow& a = rows[x];
        const StationCodeReportRow& b = rows[y];
        if (a.count != b.count) return a.count > b.count;
        if (int c = a.station_code.compare(b.station_code)) return c < 0;
        return a.station_name < b.station_name;
    });
    auto sorted = std::make_shared<std::vector<StationCodeReportRow>>();
    sorted->reserve(rows.size());
    for (std::uint32_t i : order) {
        StationCodeReportRow& row = rows[i];
        // Works on the displayed code, so the unknown label leads to red. All three light fields
        // come from one result and cannot contradict each other.
        TrafficLight light = station_code_traffic_light(row.station_code, row.source, row.score_percent);
        row.status = std::string(light.status);
        row.status_class = std::string(light.css_class);
        row.light = light.light;
        sorted->push_back(std::move(row));
    }
    std::vector<StationCodeReportRow>().swap(rows);
    // Made const before it is shared, so the files and the returned rows show the same content.
    std::shared_ptr<const std::vector<StationCodeReportRow>> published = std::move(sorted);
    StationCodeReportPaths out{station_code_report_html_path(), station_code_report_csv_path(), published};
    // Renamed into place, so no reader sees half a file; not synced: a report is rebuilt
    // by the next run.
    write_file_atomic(out.csv, report_csv(*published), false);
    // The page is written into this folder, so its shared assets are put there first.
    ensure_page_assets(out.html.parent_path());
    write_file_atomic(out.html, report_html(*published), false);
    return out;
}

}  // namespace corvane
