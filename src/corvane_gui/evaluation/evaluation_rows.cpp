/*
 * Turns statistics, search results, variant groups and code candidates into flat table rows, and
 * takes the status of the files and caches behind them. Charts go through rows_from_chart, which
 * sorts and then cuts them, and the larger builders append such parts in a fixed order.
 * collect_all_evaluations runs three passes one after another under a single progress value, and
 * rows_from_all_evaluations lays out their results. A file's status comes from stat and a digest;
 * output_files can leave the hashing of large files to its caller through the pending list.
 * data_status_snapshot checks the cached pages first and then writes one entry per fact.
 */
#include "corvane_gui/evaluation/evaluation_rows.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <ctime>

#include <fmt/format.h>

#include "corvane_core/json_io.h"
#include "corvane_core/page_cache.h"
#include "corvane_core/paths.h"
#include "corvane_core/reports.h"
#include "corvane_core/settings.h"
#include "corvane_gui/curation/curation.h"
#include "corvane_gui/curation/quality.h"
#include "corvane_gui/evaluation/change_report.h"

namespace corvane {

namespace {

// Counts become doubles because a row's numeric value is a double; whole numbers stay exact up to
// 2^53. The order of the list is kept, the sorting is left to rows_from_chart.
CounterItems to_items(const CountList& list) {
    CounterItems items;
    items.reserve(list.size());
    for (const auto& [label, count] : list) items.emplace_back(label, static_cast<double>(count));
    return items;
}

// The separator goes in front of a name once the text has content, so a group without names gives
// an empty text and no comma is left at the end.
std::string joined_names(const VariantGroup& g) {
    std::string out;
    for (const auto& [name, count] : g.names) {
        if (!out.empty()) out += ", ";
        out += name + ": " + std::to_string(count);
    }
    return out;
}

}  // namespace

std::string row_value_text(const EvaluationRow& row) {
    // get_if gives a null pointer when the row holds text, so the std::get below is reached with a
    // string in the variant and cannot throw.
    if (const double* v = std::get_if<double>(&row.value)) return format_count_value(*v);
    return format_count_value(std::get<std::string>(row.value));
}

// Sorts before it cuts: with a limit of 80 the rows are the first 80 of the sorted order, not the
// first 80 of the input. A limit of 0 gives no rows.
EvaluationRows rows_from_chart(const std::string& title, const CounterItems& data, size_t limit, RowKind kind) {
    EvaluationRows rows;
    for (const auto& [label, value] : sort_counter_items(data)) {
        if (rows.size() >= limit) break;
        rows.push_back({title, label, value, "", kind, {}});
    }
    return rows;
}

// Sorting the text pairs yields numeric items, so the call goes on to the overload above, which
// applies the limit.
EvaluationRows rows_from_chart(const std::string& title, const std::vector<std::pair<std::string, std::string>>& data,
                               size_t limit, RowKind kind) {
    return rows_from_chart(title, sort_counter_items(data), limit, kind);
}

// STAT_TOTAL has no branch here and so gives RowKind::other. A statistic that is to have rows of
// its own kind needs a branch here and a place in the list of rows_from_all_evaluations.
RowKind statistic_row_kind(std::string_view statistic) {
    if (statistic == STAT_NAMED) return RowKind::global_named;
    if (statistic == STAT_YEAR) return RowKind::global_year;
    if (statistic == STAT_STATION_NAME) return RowKind::global_station;
    if (statistic == STAT_STATION_CODE) return RowKind::global_station_code;
    if (statistic == STAT_DISCOVERER) return RowKind::global_discoverer;
    return RowKind::other;
}

// Four charts of at most 80 rows each and three closing count rows: at most 4 * 80 + 3 = 323 rows,
// and the three counts even for a search without hits.
EvaluationRows rows_from_search_result(const SearchResult& result) {
    EvaluationRows rows;
    // Holds pointers into `result`, which outlives the loop; the order of the entries is the order
    // of the charts in the table.
    const std::tuple<const char*, const CountList*, RowKind> charts[] = {
        {"Trefferart", &result.stats.hit_types, RowKind::search_hit_type},
        {"Benannt/Unbenannt", &result.stats.named_unnamed, RowKind::search_named},
        {"Stationsname", &result.stats.station_names, RowKind::search_station},
        {"Entdeckungsjahr", &result.stats.discovery_years, RowKind::search_year},
    };
    for (const auto& [name, list, kind] : charts) {
        EvaluationRows part = rows_from_chart(std::string(name) + ": " + result.term, to_items(*list), 80, kind);
        // The category already contains the term, but joined to a German title. As a fact of its
        // own it can be put into another wording without taking that title apart.
        for (EvaluationRow& row : part) row.facts = {{"term", result.term}};
        rows.insert(rows.end(), part.begin(), part.end());
    }
    rows.push_back({"Suche", "Untersuchte Seiten", static_cast<double>(result.pages_examined), "", RowKind::search_pages, {}});
    rows.push_back({"Suche", "Treffer", static_cast<double>(result.hits.size()), "", RowKind::search_hits, {}});
    rows.push_back(
        {"Suche", "Verschiedene Asteroiden", static_cast<double>(result.asteroid_count), "", RowKind::search_asteroids, {}});
    return rows;
}

// Keeps the order in which the groups come in, so the limit drops the last ones. The sum of a
// group is the value, its spellings go into the detail.
EvaluationRows rows_from_variant_groups(const std::vector<VariantGroup>& groups, size_t limit) {
    EvaluationRows rows;
    for (size_t i = 0; i < groups.size() && i < limit; ++i) {
        const VariantGroup& g = groups[i];
        rows.push_back({g.field, g.label, static_cast<double>(g.total), joined_names(g), RowKind::variant_group, {}});
    }
    return rows;
}

// The value here is the text of the codes, not a number, so row_value_text takes its string
// branch. Station and codes are repeated as facts because the detail wraps them in German words.
EvaluationRows rows_from_code_candidates(const std::vector<CodeCandidateRow>& candidates, size_t limit) {
    EvaluationRows rows;
    for (size_t i = 0; i < candidates.size() && i < limit; ++i) {
        const CodeCandidateRow& c = candidates[i];
        rows.push_back({"Stationscode-Kandidaten", c.discoverer, c.discoverer_codes,
                        "Station: " + c.station + "; aus Station: " + c.station_codes, RowKind::code_candidate,
                        {{"station", c.station}, {"codes", c.station_codes}}});
    }
    return rows;
}

std::filesystem::path all_evaluations_report_path() { return paths().data_dir / "corvane_all_evaluations.html"; }
std::filesystem::path video_gallery_path() { return paths().data_dir / "videos" / "video_gallery.html"; }

namespace {

// Hashing this much takes a few milliseconds: done where the row is made.
constexpr long long QUICK_READ_BYTES = 4LL << 20;

// Writes the digest as it is given: the callers shorten it to 16 digits, and output_files passes
// "..." while it is still to be computed.
std::string status_text(const struct stat& st, const std::string& digest) {
    return format_time(st.st_mtime) + ", " + std::to_string(static_cast<long long>(st.st_size)) + " Bytes, sha256 " +
           digest;
}

// Takes its own stat, so a file that vanished after the caller's check is worded as missing and
// not shown with a size of 0.
std::string status_text(const std::filesystem::path& path, const std::string& digest) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "fehlt";
    return status_text(st, digest);
}

}  // namespace

std::vector<OutputFile> output_files(std::vector<std::filesystem::path>* pending, const SearchReport& search) {
    // A search with filters only has no term to name.
    const std::string report_item = search.term.empty() ? "HTML-Bericht (nur Filter)" : "HTML-Bericht " + search.term;
    // Nine entries, present whether or not their files exist. A report path given by the caller
    // wins over the one derived from the term.
    std::vector<OutputFile> files = {
        {RowKind::search_report, report_item,
         search.html.empty() ? output_paths_for_term(search.term).html : search.html, {}},
        {RowKind::all_evaluations, "Alle Auswertungen", all_evaluations_report_path(), {}},
        {RowKind::clean_csv, "Bereinigte CSV", clean_export_csv_path(), {}},
        {RowKind::clean_json, "Bereinigte JSON", clean_export_json_path(), {}},
        {RowKind::problem_stations, "Problematische Stationen", problem_stations_csv_path(), {}},
        {RowKind::station_code_html, "Stationscode-Bericht HTML", station_code_report_html_path(), {}},
        {RowKind::station_code_csv, "Stationscode-Bericht CSV", station_code_report_csv_path(), {}},
        {RowKind::video_gallery, "Video-Webseite", video_gallery_path(), {}},
        {RowKind::changes_html, "Aenderungen HTML", changes_html_path(), {}},
    };
    for (OutputFile& file : files) {
        // With the error_code overload a path that cannot be examined counts as absent and does
        // not throw. The status of such an entry stays empty.
        std::error_code ec;
        if (!std::filesystem::exists(file.path, ec)) continue;
        // Without a pending list nothing can be finished later, so the digest is taken here
        // whatever the size of the file.
        if (!pending) {
            file.status = file_status(file.path);
        } else if (std::optional<std::string> quick = quick_file_status(file.path, QUICK_READ_BYTES)) {
            file.status = std::move(*quick);
        } else {
            // Time and size are known from stat and shown at once. The path goes to `pending`
            // together with this provisional text, so that the caller can replace it with
            // file_status later.
            file.status = status_text(file.path, "...");
            pending->push_back(file.path);
        }
    }
    return files;
}

// Row limits add up to 563: 60 for four of the statistics and 120 for the years (360), 80 groups,
// 120 candidates and 3 suggestions.
EvaluationRows rows_from_all_evaluations(const GlobalStatistics& stats, const std::vector<VariantGroup>& groups,
                                         const std::vector<CodeCandidateRow>& candidates) {
    EvaluationRows rows;
    // This list sets the order of the charts, not the order of the map. A statistic that is absent
    // from `stats` is skipped, and STAT_TOTAL gives no rows because it is not listed.
    for (std::string_view name : {STAT_NAMED, STAT_YEAR, STAT_STATION_NAME, STAT_STATION_CODE, STAT_DISCOVERER}) {
        auto it = stats.find(name);
        if (it == stats.end()) continue;
        EvaluationRows part =
            rows_from_chart(std::string(name), it->second.items, name == STAT_YEAR ? 120 : 60, statistic_row_kind(name));
        rows.insert(rows.end(), part.begin(), part.end());
    }
    EvaluationRows g = rows_from_variant_groups(groups, 80);
    rows.insert(rows.end(), g.begin(), g.end());
    EvaluationRows c = rows_from_code_candidates(candidates, 120);
    rows.insert(rows.end(), c.begin(), c.end());
    // The three suggestions are fixed texts with an empty value and are appended whatever the data
    // holds, so the result has at least three rows.
    rows.push_back({"Vorschlag", "Statistikcache", std::string(),
                    "Cache wird nur neu berechnet, wenn MPC-/Stations-/Override-Daten geaendert sind.",
                    RowKind::suggestion_stats_cache, {}});
    rows.push_back({"Vorschlag", "Stationscode-Overrides", std::string(),
                    "Mehrdeutige Survey-Namen wie Spacewatch oder Catalina fachlich festlegen.",
                    RowKind::suggestion_code_overrides, {}});
    rows.push_back({"Vorschlag", "Video-Glaettung", std::string(),
                    "Jahresvideos nutzen easing und laengere Zwischenbewegung statt harter Spruenge.",
                    RowKind::suggestion_video_easing, {}});
    return rows;
}

// Example: start 45, span 25, done 1 of 2 gives 12.5, rounded to the even 12, so 57.
long long phase_progress(long long start, long long span, long long done, long long total) {
    if (total <= 0) return std::min(start, 100LL);
    // The clamp keeps a phase inside its span when an inner pass reports more done than its total
    // or a negative count.
    double fraction = std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0);
    // nearbyint rounds halves to the even neighbour in the default rounding mode.
    long long step = static_cast<long long>(std::nearbyint(fraction * static_cast<double>(span)));
    return std::min(start + step, 100LL);
}

// The phases cover 0 to 45, 45 to 70 and 70 to 100; a changed span must keep the next start in
// step. The callbacks hold `last` and `progress` by reference, so they must not be used after this
// function has returned.
AllEvaluations collect_all_evaluations(const ProgressCallback& progress) {
    // Shared by the phases: the overall value never goes back, also when an inner pass
    // starts over (the database build before the statistics count).
    long long last = 0;
    auto phase = [&](long long start, long long span) -> ProgressCallback {
        if (!progress) return {};
        return [=, &last, &progress](const ProgressEvent& event) {
            // Example: with the overall value at 30, a pass that starts over and reports 10 % of
            // the span 0 to 45 works out as 4, and 30 is reported again.
            last = std::max(last, phase_progress(start, span, event.done, event.total));
            report_phase(progress, ProgressStep::evaluation_run, last, 100, event);
        };
    };

    report(progress, ProgressStep::evaluation_run_start, 0, 100);
    AllEvaluations all;
    // `true` allows the statistics cache. On a hit the single event 1 of 1 takes the overall value
    // straight to 45.
    all.stats = aggregate_cached_statistics(phase(0, 45), true);
    all.groups = collect_station_variant_groups(phase(45, 25));
    all.candidates = collect_discoverer_code_candidates(phase(70, 30));
    report(progress, ProgressStep::evaluation_run_done, 100, 100);
    return all;
}

EvaluationRows build_all_evaluation_rows(const ProgressCallback& progress) {
    const AllEvaluations all = collect_all_evaluations(progress);
    return rows_from_all_evaluations(all.stats, all.groups, all.candidates);
}

// The empty case is tested first because reading an empty optional is undefined behaviour.
Light traffic_light(std::optional<bool> value) { return !value ? Light::yellow : *value ? Light::green : Light::red; }

std::string file_status(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "fehlt";
    // The digest is empty when the file cannot be read; substr from position 0 accepts that, and
    // the status then ends after "sha256 ".
    return status_text(st, file_sha256_or_empty(path).substr(0, 16));
}

std::optional<std::string> quick_file_status(const std::filesystem::path& path, long long max_read) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "fehlt";
    // Up to the limit the file is hashed right away; above it, only a remembered digest is used
    // and the file is not read.
    if (st.st_size <= max_read) return file_status(path);
    std::optional<std::string> digest = remembered_file_sha256(path);
    if (!digest) return std::nullopt;
    return status_text(st, digest->substr(0, 16));
}

DataStatus data_status_snapshot(const ProgressCallback& progress) {
    const std::vector<std::string> urls = load_cached_urls();
    const PageIndex index = load_index();
    long long readable = 0, done = 0;
    const auto total = static_cast<long long>(urls.size());
    report(progress, ProgressStep::data_status, 0, total);
    for (const auto& url : urls) {
        // A page whose check throws counts as unreadable and does not end the snapshot. The report
        // stands outside the block, so the progress moves on for such a page too.
        try {
            // Intact: readable and still the text whose digest the index recorded.
            if (has_intact_cached_page(url, index)) ++readable;
        } catch (const std::exception&) {
        }
        report(progress, ProgressStep::data_status, ++done, total);
    }
    // Derived and not counted, so readable and unreadable pages add up to the listed ones: 1000
    // listed and 990 readable give 10.
    const long long failed = static_cast<long long>(urls.size()) - readable;

    // The loaders create missing override files; the fingerprint covers them, so they
    // are made first.
    ensure_user_lists();
    const std::string fingerprint = global_stats_fingerprint();
    // More than a comparison of fingerprints: the loader also refuses another cache version or a
    // damaged statistic, so true means that the cache could be used as it stands.
    const bool cache_matches = load_global_stats_cache(fingerprint).has_value();
    // Read again without the fingerprint check, so that the creation time of an outdated cache can
    // still be shown. Without a text under "created_at" the line stays empty.
    json raw_cache = safe_read_json(global_stats_cache_path(), json());
    std::string created_at;
    if (raw_cache.is_object() && raw_cache.contains("created_at") && raw_cache["created_at"].is_string())
        created_at = raw_cache["created_at"].get<std::string>();

    auto name_overrides = load_name_variant_overrides();
    auto code_overrides = load_station_code_overrides();
    size_t name_aliases = 0;
    for (const auto& [field, aliases] : *name_overrides) name_aliases += aliases.size();

    std::error_code ec;
    using F = DataStatusField;
    DataStatus s;
    // These helpers and the direct push_back calls fill DataStatusEntry by position (field, value,
    // light, failure, yes, missing); a change in the order of its members must be carried through
    // here.
    auto line = [&s](F field, std::string value) { s.push_back({field, std::move(value), {}, {}, {}}); };
    auto light = [&s](F field, std::optional<bool> state) {
        s.push_back({field, {}, traffic_light(state), {}, {}});
    };
    auto file = [&s](F field, const std::filesystem::path& path) {
        std::error_code missing_ec;
        // Absence is kept as a fact of its own beside the text of file_status, so a reader of the
        // entry need not compare the German word.
        const bool missing = !std::filesystem::exists(path, missing_ec);
        s.push_back({field, file_status(path), {}, {}, {}, missing});
    };
    line(F::generated_at, format_time(std::time(nullptr)));
    // Green needs at least one listed page and no failed one, so an empty list gives red. The
    // three lights here get plain bools and therefore do not turn yellow.
    light(F::light_page_cache, !urls.empty() && failed == 0);
    light(F::light_stats_cache, cache_matches);
    light(F::light_station_cache, std::filesystem::exists(paths().stations_cache_path, ec));
    line(F::program_website, deployment().website);
    line(F::start_page, start_url());
    file(F::links_file, paths().links_path);
    file(F::index_file, paths().index_path);
    file(F::search_database, paths().search_db_path);
    line(F::listed_pages, std::to_string(urls.size()));
    line(F::readable_pages, std::to_string(readable));
    line(F::unreadable_pages, std::to_string(failed));
    // These are recorded download or check failures, a different number from `failed` above, which
    // counts listed pages without an intact cached copy. The count comes first, then one entry per
    // failure.
    const std::vector<PageFailure> failures = load_page_failures();
    line(F::failed_page_count, std::to_string(failures.size()));
    for (const PageFailure& f : failures)
        s.push_back({F::failed_page, f.error, {}, f, {}});
    file(F::station_file, paths().stations_cache_path);
    file(F::name_overrides_file, name_variant_overrides_path());
    file(F::name_undo_file, name_variant_undo_log_path());
    file(F::code_overrides_file, station_code_overrides_path());
    line(F::name_alias_count, std::to_string(name_aliases));
    line(F::code_alias_count, std::to_string(code_overrides->size()));
    file(F::stats_cache_file, global_stats_cache_path());
    line(F::stats_cache_created, created_at);
    line(F::stats_cache_fingerprint, fingerprint);
    s.push_back({F::stats_cache_matches, {}, {}, {}, cache_matches});
    line(F::index_entries, std::to_string(index.size()));
    return s;
}

}  // namespace corvane
