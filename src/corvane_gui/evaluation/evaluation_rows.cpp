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

CounterItems to_items(const CountList& list) {
    CounterItems items;
    items.reserve(list.size());
    for (const auto& [label, count] : list) items.emplace_back(label, static_cast<double>(count));
    return items;
}

std::string joined_names(const VariantGroup& g) {
    std::string out;
    for (const auto& [name, count] : g.names) {
        if (!out.empty()) out += ", ";
        out += name + ": " + std::to_string(count);
    }
    return out;
}

bool english(const std::string& language) { return language == "en"; }

}  // namespace

std::string row_value_text(const EvaluationRow& row) {
    if (const double* v = std::get_if<double>(&row.value)) return format_count_value(*v);
    return format_count_value(std::get<std::string>(row.value));
}

EvaluationRows rows_from_chart(const std::string& title, const CounterItems& data, size_t limit) {
    EvaluationRows rows;
    for (const auto& [label, value] : sort_counter_items(data)) {
        if (rows.size() >= limit) break;
        rows.push_back({title, label, value, ""});
    }
    return rows;
}

EvaluationRows rows_from_chart(const std::string& title, const std::vector<std::pair<std::string, std::string>>& data,
                               size_t limit) {
    return rows_from_chart(title, sort_counter_items(data), limit);
}

EvaluationRows rows_from_search_result(const SearchResult& result) {
    EvaluationRows rows;
    const std::pair<const char*, const CountList*> charts[] = {
        {"Trefferart", &result.stats.hit_types},
        {"Benannt/Unbenannt", &result.stats.named_unnamed},
        {"Stationsname", &result.stats.station_names},
        {"Entdeckungsjahr", &result.stats.discovery_years},
    };
    for (const auto& [name, list] : charts) {
        EvaluationRows part = rows_from_chart(std::string(name) + ": " + result.term, to_items(*list), 80);
        rows.insert(rows.end(), part.begin(), part.end());
    }
    rows.push_back({"Suche", "Untersuchte Seiten", static_cast<double>(result.pages_examined), ""});
    rows.push_back({"Suche", "Treffer", static_cast<double>(result.hits.size()), ""});
    rows.push_back({"Suche", "Verschiedene Asteroiden", static_cast<double>(result.asteroid_count), ""});
    return rows;
}

EvaluationRows rows_from_variant_groups(const std::vector<VariantGroup>& groups, size_t limit) {
    EvaluationRows rows;
    for (size_t i = 0; i < groups.size() && i < limit; ++i) {
        const VariantGroup& g = groups[i];
        rows.push_back({g.field, g.label, static_cast<double>(g.total), joined_names(g)});
    }
    return rows;
}

EvaluationRows rows_from_code_candidates(const std::vector<CodeCandidateRow>& candidates, size_t limit) {
    EvaluationRows rows;
    for (size_t i = 0; i < candidates.size() && i < limit; ++i) {
        const CodeCandidateRow& c = candidates[i];
        rows.push_back({"Stationscode-Kandidaten", c.discoverer, c.discoverer_codes,
                        "Station: " + c.station + "; aus Station: " + c.station_codes});
    }
    return rows;
}

std::filesystem::path all_evaluations_report_path() { return paths().data_dir / "corvane_all_evaluations.html"; }
std::filesystem::path video_gallery_path() { return paths().data_dir / "videos" / "video_gallery.html"; }

namespace {

// Hashing this much takes a few milliseconds: done where the row is made.
constexpr long long QUICK_READ_BYTES = 4LL << 20;

std::string status_text(const struct stat& st, const std::string& digest) {
    return format_time(st.st_mtime) + ", " + std::to_string(static_cast<long long>(st.st_size)) + " Bytes, sha256 " +
           digest;
}

std::string status_text(const std::filesystem::path& path, const std::string& digest) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "fehlt";
    return status_text(st, digest);
}

}  // namespace

std::string failure_detail(const PageFailure& failure, const std::string& language) {
    const bool en = english(language);
    const bool check = failure.kind == "check";
    return (check ? (en ? "update check failed at " : "Pruefung fehlgeschlagen am ")
                  : (en ? "download failed at " : "Abruf fehlgeschlagen am ")) +
           failure.failed_at;
}

EvaluationRows rows_from_artifacts(const std::string& language, std::vector<std::filesystem::path>* pending) {
    const bool en = english(language);
    const std::string category = en ? "Output" : "Ausgabe";
    const std::pair<const char*, std::filesystem::path> files[] = {
        {"HTML-Bericht Vardek", output_paths_for_term("Vardek").html},
        {"Alle Auswertungen", all_evaluations_report_path()},
        {"Bereinigte CSV", clean_export_csv_path()},
        {"Bereinigte JSON", clean_export_json_path()},
        {"Problematische Stationen", problem_stations_csv_path()},
        {"Stationscode-Bericht HTML", station_code_report_html_path()},
        {"Stationscode-Bericht CSV", station_code_report_csv_path()},
        {"Video-Webseite", video_gallery_path()},
        {"Aenderungen HTML", changes_html_path()},
    };
    EvaluationRows rows;
    for (const auto& [item, path] : files) {
        std::error_code ec;
        std::string status;
        if (!std::filesystem::exists(path, ec)) {
            status = en ? "missing" : "fehlt";
        } else if (!pending) {
            status = file_status(path);
        } else if (std::optional<std::string> quick = quick_file_status(path, QUICK_READ_BYTES)) {
            status = std::move(*quick);
        } else {
            status = status_text(path, "...");
            pending->push_back(path);
        }
        rows.push_back({category, item, std::move(status), path.string()});
    }
    // Pages whose last download or check failed, each with its own error and time.
    const std::string failed = en ? "Page error" : "Seitenfehler";
    for (const PageFailure& f : load_page_failures())
        rows.push_back({failed, f.url, f.error, failure_detail(f, language)});
    return rows;
}

EvaluationRows rows_from_all_evaluations(const GlobalStatistics& stats, const std::vector<VariantGroup>& groups,
                                         const std::vector<CodeCandidateRow>& candidates) {
    EvaluationRows rows;
    for (std::string_view name : {STAT_NAMED, STAT_YEAR, STAT_STATION_NAME, STAT_STATION_CODE, STAT_DISCOVERER}) {
        auto it = stats.find(name);
        if (it == stats.end()) continue;
        EvaluationRows part = rows_from_chart(std::string(name), it->second.items, name == STAT_YEAR ? 120 : 60);
        rows.insert(rows.end(), part.begin(), part.end());
    }
    EvaluationRows g = rows_from_variant_groups(groups, 80);
    rows.insert(rows.end(), g.begin(), g.end());
    EvaluationRows c = rows_from_code_candidates(candidates, 120);
    rows.insert(rows.end(), c.begin(), c.end());
    rows.push_back({"Vorschlag", "Statistikcache", std::string(),
                    "Cache wird nur neu berechnet, wenn MPC-/Stations-/Override-Daten geaendert sind."});
    rows.push_back({"Vorschlag", "Stationscode-Overrides", std::string(),
                    "Mehrdeutige Survey-Namen wie Spacewatch oder Catalina fachlich festlegen."});
    rows.push_back({"Vorschlag", "Video-Glaettung", std::string(),
                    "Jahresvideos nutzen easing und laengere Zwischenbewegung statt harter Spruenge."});
    return rows;
}

long long phase_progress(long long start, long long span, long long done, long long total) {
    if (total <= 0) return std::min(start, 100LL);
    double fraction = std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0);
    // nearbyint rounds halves to the even neighbour in the default rounding mode.
    long long step = static_cast<long long>(std::nearbyint(fraction * static_cast<double>(span)));
    return std::min(start + step, 100LL);
}

AllEvaluations collect_all_evaluations(const ProgressCallback& progress) {
    // Shared by the phases: the overall value never goes back, also when an inner pass
    // starts over (the database build before the statistics count).
    long long last = 0;
    auto phase = [&](long long start, long long span) -> ProgressCallback {
        if (!progress) return {};
        return [=, &last, &progress](const ProgressEvent& event) {
            last = std::max(last, phase_progress(start, span, event.done, event.total));
            report_phase(progress, ProgressStep::evaluation_run, last, 100, event);
        };
    };

    report(progress, ProgressStep::evaluation_run_start, 0, 100);
    AllEvaluations all;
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

std::string traffic_light(std::optional<bool> value, const std::string& language) {
    const LightWords& w = light_words(!value ? Light::yellow : *value ? Light::green : Light::red);
    return std::string(english(language) ? w.english : w.german);
}

std::string file_status(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "fehlt";
    return status_text(st, file_sha256_or_empty(path).substr(0, 16));
}

std::optional<std::string> quick_file_status(const std::filesystem::path& path, long long max_read) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "fehlt";
    if (st.st_size <= max_read) return file_status(path);
    std::optional<std::string> digest = remembered_file_sha256(path);
    if (!digest) return std::nullopt;
    return status_text(st, digest->substr(0, 16));
}

DataStatus data_status_snapshot(const std::string& language, const ProgressCallback& progress) {
    const std::vector<std::string> urls = load_cached_urls();
    const PageIndex index = load_index();
    long long readable = 0, done = 0;
    const auto total = static_cast<long long>(urls.size());
    report(progress, ProgressStep::data_status, 0, total);
    for (const auto& url : urls) {
        try {
            // Intact: readable and still the text whose digest the index recorded.
            if (has_intact_cached_page(url, index)) ++readable;
        } catch (const std::exception&) {
        }
        report(progress, ProgressStep::data_status, ++done, total);
    }
    const long long failed = static_cast<long long>(urls.size()) - readable;

    // The loaders create missing override files; the fingerprint covers them, so they
    // are made first.
    ensure_user_lists();
    const std::string fingerprint = global_stats_fingerprint();
    const bool cache_matches = load_global_stats_cache(fingerprint).has_value();
    json raw_cache = safe_read_json(global_stats_cache_path(), json());
    std::string created_at;
    if (raw_cache.is_object() && raw_cache.contains("created_at") && raw_cache["created_at"].is_string())
        created_at = raw_cache["created_at"].get<std::string>();

    auto name_overrides = load_name_variant_overrides();
    auto code_overrides = load_station_code_overrides();
    size_t name_aliases = 0;
    for (const auto& [field, aliases] : *name_overrides) name_aliases += aliases.size();

    std::error_code ec;
    DataStatus s;
    s.emplace_back("Generated at", format_time(std::time(nullptr)));
    s.emplace_back("Ampel MPC-Cache", traffic_light(!urls.empty() && failed == 0, language));
    s.emplace_back("Ampel Statistikcache", traffic_light(cache_matches, language));
    s.emplace_back("Ampel Stationscache",
                   traffic_light(std::filesystem::exists(paths().stations_cache_path, ec), language));
    s.emplace_back("Programm", deployment().website);
    s.emplace_back("MPC Startseite", start_url());
    s.emplace_back("MPC-Linkcache", file_status(paths().links_path));
    s.emplace_back("MPC-Indexcache", file_status(paths().index_path));
    s.emplace_back("Suchdatenbank", file_status(paths().search_db_path));
    s.emplace_back("MPC-Seiten im Linkcache", std::to_string(urls.size()));
    s.emplace_back("MPC-Seiten lokal lesbar", std::to_string(readable));
    s.emplace_back("MPC-Seiten mit Fehler", std::to_string(failed));
    const std::vector<PageFailure> failures = load_page_failures();
    s.emplace_back("MPC-Seiten mit Abruffehler", std::to_string(failures.size()));
    for (const PageFailure& f : failures)
        s.emplace_back("Abruffehler " + f.url, f.error + " (" + failure_detail(f, language) + ")");
    s.emplace_back("Stationscache", file_status(paths().stations_cache_path));
    s.emplace_back("Schreibweisen-Overrides", file_status(name_variant_overrides_path()));
    s.emplace_back("Schreibweisen-Undo", file_status(name_variant_undo_log_path()));
    s.emplace_back("Stationscode-Overrides", file_status(station_code_overrides_path()));
    s.emplace_back("Schreibweisen-Override-Anzahl", std::to_string(name_aliases));
    s.emplace_back("Stationscode-Override-Anzahl", std::to_string(code_overrides->size()));
    s.emplace_back("Statistikcache", file_status(global_stats_cache_path()));
    s.emplace_back("Statistikcache erstellt", created_at);
    s.emplace_back("Statistikcache-Fingerprint", fingerprint);
    s.emplace_back("Statistikcache passend", cache_matches ? "ja" : "nein");
    s.emplace_back("Index-Eintraege", std::to_string(index.size()));
    return s;
}

}  // namespace corvane
