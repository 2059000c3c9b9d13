#include "corvane_gui/evaluation/global_statistics.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include <fmt/format.h>

#include "corvane_core/digest.h"
#include "corvane_core/json_io.h"
#include "corvane_core/page_cache.h"
#include "corvane_core/paths.h"
#include "corvane_core/search_db.h"
#include "corvane_core/sqlite_util.h"
#include "corvane_core/text.h"
#include "corvane_gui/curation/curation.h"
#include "corvane_gui/curation/export_file.h"

namespace corvane {

namespace {

constexpr long long STAT_PROGRESS_EVERY = 250;
constexpr long long NAME_LIST_PROGRESS_EVERY = 500;
constexpr long long RAW_EXPORT_PROGRESS_EVERY = 25000;

std::string fmt_progress(std::string_view prefix, long long done, long long total) {
    return fmt::format("{} {}/{}", prefix, done, total);
}

std::string utc_now_z() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::string local_now_text() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// The search database, opened for the counting passes: temporary storage in memory and
// the analysis indexes in place.
sql::Database open_analysis_database() {
    sql::Database db(paths().search_db_path, sql::Database::Mode::read_write_create);
    sqlite3_busy_timeout(db.handle(), 30000);
    db.exec("PRAGMA temp_store=MEMORY");
    ensure_analysis_indexes(db.handle());
    return db;
}

long long query_count(sql::Database& db, std::string_view sql_text) {
    sql::Statement st = db.prepare(sql_text);
    return st.step() ? st.column_int(0) : 0;
}

void sort_by_count_desc(CounterItems& items) {
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
}

// Insertion-ordered counter.
struct OrderedCounter {
    CounterItems items;
    std::unordered_map<std::string, size_t> slot;
    void add(const std::string& label, double amount) {
        auto [it, fresh] = slot.try_emplace(label, items.size());
        if (fresh) items.emplace_back(label, 0.0);
        items[it->second].second += amount;
    }
};

json statistic_to_json(const Statistic& s) {
    json out = json::object();
    for (const auto& [label, value] : s.items) {
        if (s.integer)
            out[label] = static_cast<long long>(std::llround(value));
        else
            out[label] = value;
    }
    return out;
}

// A statistic from the cache file: an object of label -> number, else nothing.
std::optional<Statistic> statistic_from_json(const json& v) {
    if (!v.is_object()) return std::nullopt;
    Statistic s;
    s.integer = !v.empty();
    s.items.reserve(v.size());
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (!it.value().is_number()) return std::nullopt;
        if (!it.value().is_number_integer()) s.integer = false;
        s.items.emplace_back(it.key(), it.value().get<double>());
    }
    return s;
}

}  // namespace

double Statistic::value(std::string_view label) const {
    for (const auto& [l, v] : items)
        if (l == label) return v;
    return 0.0;
}

std::filesystem::path global_stats_cache_path() { return paths().cache_dir / "global_statistics_cache.json"; }
std::filesystem::path name_choices_cache_path() { return paths().cache_dir / "name_choices_cache.json"; }
std::filesystem::path raw_data_text_path() { return paths().data_dir / "raw_data_text.txt"; }
std::filesystem::path raw_data_text_meta_path() { return paths().data_dir / "raw_data_text.meta.json"; }

std::string file_sha256_or_empty(const std::filesystem::path& path) {
    try {
        return file_sha256(path);
    } catch (const std::exception&) {
        return {};
    }
}

// ---------------------------------------------------------------- variant accumulator

void VariantAccumulator::add(std::string_view group_key, const std::string& spelling, double amount) {
    if (auto it = slot_of_spelling_.find(spelling); it != slot_of_spelling_.end()) {
        groups_[it->second.first].spellings[it->second.second].second += amount;
        return;
    }
    auto [git, fresh] = group_of_key_.try_emplace(std::string(group_key), groups_.size());
    if (fresh) groups_.push_back(Group{std::string(group_key), {}});
    Group& g = groups_[git->second];
    slot_of_spelling_.emplace(spelling, std::make_pair(git->second, g.spellings.size()));
    g.spellings.emplace_back(spelling, amount);
}

void add_variant_weight(VariantAccumulator& accumulator, std::string_view field, std::string_view value,
                        double amount) {
    std::string raw(value);
    auto it = accumulator.resolved.find(raw);
    if (it == accumulator.resolved.end()) {
        VariantAccumulator::Resolved r;
        std::string normalised = normalize_spaces(value);
        if (normalised.empty()) normalised = std::string(UNKNOWN_LABEL);
        std::string target = override_target_for_value(field, normalised);
        r.spelling = target.empty() ? normalised : target;
        r.key = station_variant_key(r.spelling);
        if (r.key.empty()) r.key = casefold(r.spelling);
        it = accumulator.resolved.emplace(std::move(raw), std::move(r)).first;
    }
    accumulator.add(it->second.key, it->second.spelling, amount);
}

CounterItems finalize_variant_counter(const VariantAccumulator& accumulator) {
    OrderedCounter out;
    for (const auto& group : accumulator.groups()) {
        if (group.spellings.empty()) continue;
        const std::pair<std::string, double>* best = nullptr;
        std::string best_cf;
        double total = 0.0;
        for (const auto& s : group.spellings) {
            total += s.second;
            if (!best || s.second > best->second) {
                best = &s;
                best_cf.clear();
            } else if (s.second == best->second) {
                if (best_cf.empty()) best_cf = casefold(best->first);
                std::string cf = casefold(s.first);
                if (cf < best_cf) {
                    best = &s;
                    best_cf = std::move(cf);
                }
            }
        }
        out.add(best->first, total);
    }
    return std::move(out.items);
}

// ---------------------------------------------------------------- statistics cache

std::string global_stats_fingerprint() {
    json parts = json::array();
    parts.push_back(GLOBAL_STATS_CACHE_VERSION);
    for (const auto& [url, entry] : load_index())
        parts.push_back(json::array({url, entry.content_sha256, entry.last_modified, entry.etag}));
    parts.push_back(json::array({"stations_cache.json", file_sha256_or_empty(paths().stations_cache_path)}));
    parts.push_back(json::array({"name_variant_overrides.json", file_sha256_or_empty(name_variant_overrides_path())}));
    parts.push_back(json::array({"station_code_overrides.json", file_sha256_or_empty(station_code_overrides_path())}));
    return sha256_hex(dump_spaced(parts));
}

std::optional<GlobalStatistics> load_global_stats_cache(const std::string& fingerprint) {
    json cache = safe_read_json(global_stats_cache_path(), json());
    if (!cache.is_object()) return std::nullopt;
    auto version = cache.find("version");
    if (version == cache.end() || !version->is_number_integer() || version->get<long long>() != GLOBAL_STATS_CACHE_VERSION)
        return std::nullopt;
    auto fp = cache.find("fingerprint");
    if (fp == cache.end() || !fp->is_string() || fp->get<std::string>() != fingerprint) return std::nullopt;
    auto stats = cache.find("stats");
    if (stats == cache.end() || !stats->is_object()) return std::nullopt;
    GlobalStatistics out;
    for (auto it = stats->begin(); it != stats->end(); ++it) {
        // A damaged statistic makes the whole cache count as absent: it is counted again.
        auto s = statistic_from_json(it.value());
        if (!s) return std::nullopt;
        out.emplace(it.key(), std::move(*s));
    }
    return out;
}

void save_global_stats_cache(const std::string& fingerprint, const GlobalStatistics& stats) {
    json st = json::object();
    for (const auto& [name, s] : stats) st[name] = statistic_to_json(s);
    write_json(global_stats_cache_path(), json{{"version", GLOBAL_STATS_CACHE_VERSION},
                                               {"fingerprint", fingerprint},
                                               {"created_at", utc_now_z()},
                                               {"stats", std::move(st)}});
}

// ---------------------------------------------------------------- global statistics

GlobalStatistics aggregate_cached_statistics(const ProgressCallback& progress, bool use_cache) {
    // The override files take part in the fingerprint; make sure they exist before it is
    // taken, or the first count would store a fingerprint of missing files.
    ensure_user_lists();
    const std::string fingerprint = global_stats_fingerprint();
    if (use_cache) {
        if (auto cached = load_global_stats_cache(fingerprint)) {
            report(progress, "global-stat-cache", 1, 1, "Gesamtstatistik aus Cache geladen.");
            return std::move(*cached);
        }
    }

    ensure_search_database(progress);
    const StationEntries entries = station_code_entries();
    const StationTokenIndex token_index = station_code_token_index(entries);

    sql::Database db = open_analysis_database();
    const long long total_rows = query_count(db, "SELECT COUNT(*) FROM records");
    const long long station_groups = query_count(db, "SELECT COUNT(DISTINCT station_name) FROM records");
    const long long code_groups =
        query_count(db, "SELECT COUNT(*) FROM (SELECT 1 FROM records GROUP BY discoverer, station_name)");
    const long long discoverer_groups = query_count(db, "SELECT COUNT(DISTINCT discoverer) FROM records");
    const long long steps =
        4 + std::max(1LL, station_groups) + std::max(1LL, code_groups) + std::max(1LL, discoverer_groups);
    long long done = 0;
    auto step_report = [&](const std::string& message) { report(progress, "global-stat", done, steps, message); };

    // Named and unnamed.
    Statistic named{{{std::string(NAMED_LABEL), 0.0}, {std::string(UNNAMED_LABEL), 0.0}}, true};
    {
        sql::Statement st = db.prepare("SELECT minor_name != '' AS named, COUNT(*) FROM records GROUP BY named");
        while (st.step()) named.items[st.column_int(0) ? 0 : 1].second += static_cast<double>(st.column_int(1));
    }
    ++done;
    step_report("Gesamtstatistik: Benannt/Unbenannt");

    // Years.
    Statistic years{{}, true};
    {
        sql::Statement st = db.prepare(
            "SELECT discovery_year, COUNT(*) FROM records WHERE discovery_year != '' GROUP BY discovery_year");
        while (st.step()) years.items.emplace_back(st.column_string(0), static_cast<double>(st.column_int(1)));
    }
    ++done;
    step_report("Gesamtstatistik: Entdeckungsjahre");

    // Station names, merged by variant key.
    VariantAccumulator station_acc;
    {
        sql::Statement st = db.prepare(
            "SELECT station_name, COUNT(*) AS c FROM records GROUP BY station_name ORDER BY c DESC, station_name");
        long long i = 0;
        while (st.step()) {
            ++i;
            add_variant_weight(station_acc, FIELD_STATION_NAME, st.column_text(0), static_cast<double>(st.column_int(1)));
            ++done;
            if (i % STAT_PROGRESS_EVERY == 0 || i == station_groups)
                step_report(fmt_progress("Gesamtstatistik: Stationsnamen", i, station_groups));
        }
    }

    // Station codes, one assignment per (discoverer, station name) pair.
    OrderedCounter codes;
    {
        sql::Statement st = db.prepare(
            "SELECT discoverer, station_name, COUNT(*) AS c FROM records GROUP BY discoverer, station_name "
            "ORDER BY c DESC, station_name, discoverer");
        long long i = 0;
        while (st.step()) {
            ++i;
            std::string code = station_code_for_texts(st.column_text(0), st.column_text(1), entries, token_index);
            if (code.empty()) code = std::string(UNKNOWN_LABEL);
            codes.add(code, static_cast<double>(st.column_int(2)));
            ++done;
            if (i % STAT_PROGRESS_EVERY == 0 || i == code_groups)
                step_report(fmt_progress("Gesamtstatistik: Stationscodes", i, code_groups));
        }
    }

    // Discoverers, a discovery shared in equal parts among the names of its field.
    VariantAccumulator discoverer_acc;
    {
        sql::Statement st = db.prepare(
            "SELECT discoverer, COUNT(*) AS c FROM records GROUP BY discoverer ORDER BY c DESC, discoverer");
        long long i = 0;
        while (st.step()) {
            ++i;
            const double count = static_cast<double>(st.column_int(1));
            std::vector<std::string> names = split_discoverers(st.column_text(0));
            if (names.empty()) names.emplace_back(UNKNOWN_LABEL);
            const double share = count / static_cast<double>(names.size());
            for (const auto& name : names) add_variant_weight(discoverer_acc, FIELD_DISCOVERER, name, share);
            ++done;
            if (i % STAT_PROGRESS_EVERY == 0 || i == discoverer_groups)
                step_report(fmt_progress("Gesamtstatistik: Entdecker", i, discoverer_groups));
        }
    }

    Statistic stations{finalize_variant_counter(station_acc), false};
    Statistic discoverers{finalize_variant_counter(discoverer_acc), false};
    done = steps;
    step_report("Gesamtstatistik: fertig");

    sort_by_count_desc(named.items);
    sort_by_count_desc(stations.items);
    sort_by_count_desc(discoverers.items);
    Statistic code_stat{std::move(codes.items), true};
    sort_by_count_desc(code_stat.items);
    auto year_number = [](const std::string& y) {
        long long v = 0;
        for (char c : y) {
            if (c < '0' || c > '9') return v;
            v = v * 10 + (c - '0');
        }
        return v;
    };
    std::stable_sort(years.items.begin(), years.items.end(),
                     [&](const auto& a, const auto& b) { return year_number(a.first) < year_number(b.first); });

    GlobalStatistics result;
    result.emplace(std::string(STAT_NAMED), std::move(named));
    result.emplace(std::string(STAT_YEAR), std::move(years));
    result.emplace(std::string(STAT_STATION_NAME), std::move(stations));
    result.emplace(std::string(STAT_STATION_CODE), std::move(code_stat));
    result.emplace(std::string(STAT_DISCOVERER), std::move(discoverers));
    result.emplace(std::string(STAT_TOTAL),
                   Statistic{{{std::string(TOTAL_LABEL), static_cast<double>(total_rows)}}, false});

    save_global_stats_cache(fingerprint, result);
    return result;
}

// ---------------------------------------------------------------- name list

std::string name_choices_fingerprint() {
    auto meta = search_database_meta();
    auto get = [&](const char* key) {
        auto it = meta.find(key);
        return it == meta.end() ? std::string() : it->second;
    };
    json parts = json::array({NAME_CHOICES_CACHE_VERSION, get("version"), get("cache_signature"), get("records"),
                              file_sha256_or_empty(name_variant_overrides_path())});
    return sha256_hex(dump_spaced(parts));
}

std::optional<NameChoices> load_name_choices_cache(const std::string& fingerprint) {
    json cache = safe_read_json(name_choices_cache_path(), json());
    if (!cache.is_object()) return std::nullopt;
    auto version = cache.find("version");
    if (version == cache.end() || !version->is_number_integer() || version->get<long long>() != NAME_CHOICES_CACHE_VERSION)
        return std::nullopt;
    auto fp = cache.find("fingerprint");
    if (fp == cache.end() || !fp->is_string() || fp->get<std::string>() != fingerprint) return std::nullopt;
    auto choices = cache.find("choices");
    if (choices == cache.end() || !choices->is_array()) return std::nullopt;
    NameChoices out;
    out.reserve(choices->size());
    for (const auto& item : *choices) {
        if (!item.is_array() || item.size() != 2 || !item[1].is_number()) continue;
        std::string name = item[0].is_string() ? item[0].get<std::string>() : dump_compact(item[0]);
        if (name == UNKNOWN_LABEL) continue;
        out.emplace_back(std::move(name), item[1].get<double>());
    }
    return out;
}

void save_name_choices_cache(const std::string& fingerprint, const NameChoices& choices) {
    json items = json::array();
    for (const auto& [name, weight] : choices) items.push_back(json::array({name, weight}));
    write_json(name_choices_cache_path(), json{{"version", NAME_CHOICES_CACHE_VERSION},
                                               {"fingerprint", fingerprint},
                                               {"created_at", utc_now_z()},
                                               {"choices", std::move(items)}});
}

NameChoices collect_name_choices_fast(const ProgressCallback& progress) {
    ensure_search_database(progress);
    ensure_user_lists();
    const std::string fingerprint = name_choices_fingerprint();
    if (auto cached = load_name_choices_cache(fingerprint)) {
        report(progress, "name-list", 1, 1, "Namensliste aus Cache geladen.");
        return std::move(*cached);
    }

    sql::Database db = open_analysis_database();
    const long long total = query_count(db, "SELECT COUNT(DISTINCT discoverer) FROM records WHERE discoverer != ''");
    VariantAccumulator acc;
    sql::Statement st = db.prepare(
        "SELECT discoverer, COUNT(*) AS c FROM records WHERE discoverer != '' GROUP BY discoverer "
        "ORDER BY c DESC, discoverer");
    long long done = 0;
    while (st.step()) {
        ++done;
        std::vector<std::string> names = split_discoverers(st.column_text(0));
        if (!names.empty()) {
            const double share = static_cast<double>(st.column_int(1)) / static_cast<double>(names.size());
            for (const auto& name : names)
                if (name != UNKNOWN_LABEL) add_variant_weight(acc, FIELD_DISCOVERER, name, share);
        }
        if (done % NAME_LIST_PROGRESS_EVERY == 0 || done == total)
            report(progress, "name-list", done, total, fmt_progress("Namensliste", done, total));
    }

    NameChoices choices;
    for (auto& [name, weight] : finalize_variant_counter(acc))
        if (name != UNKNOWN_LABEL) choices.emplace_back(std::move(name), weight);
    std::vector<std::string> folded;
    folded.reserve(choices.size());
    std::vector<size_t> order(choices.size());
    for (size_t i = 0; i < choices.size(); ++i) {
        order[i] = i;
        folded.push_back(casefold(choices[i].first));
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (choices[a].second != choices[b].second) return choices[a].second > choices[b].second;
        return folded[a] < folded[b];
    });
    NameChoices sorted;
    sorted.reserve(choices.size());
    for (size_t i : order) sorted.push_back(std::move(choices[i]));
    save_name_choices_cache(fingerprint, sorted);
    return sorted;
}

// ---------------------------------------------------------------- raw data text export

std::filesystem::path ensure_raw_data_text_export(const ProgressCallback& progress) {
    ensure_search_database(progress);
    auto meta = search_database_meta();
    const std::string signature = meta.count("cache_signature") ? meta["cache_signature"] : std::string();
    const std::string records = meta.count("records") ? meta["records"] : std::string();
    const std::filesystem::path text_path = raw_data_text_path();
    const std::filesystem::path meta_path = raw_data_text_meta_path();

    std::error_code ec;
    if (std::filesystem::is_regular_file(text_path, ec)) {
        json old = safe_read_json(meta_path, json::object());
        auto as_text = [&](const char* key) -> std::optional<std::string> {
            if (!old.is_object() || !old.contains(key)) return std::nullopt;
            const json& v = old[key];
            return v.is_string() ? v.get<std::string>() : dump_compact(v);
        };
        if (as_text("cache_signature") == signature && as_text("records") == records) return text_path;
    }

    sql::Database db = open_analysis_database();
    const long long total =
        query_count(db, "SELECT COUNT(*) FROM records WHERE minor_number != '' AND discovery_date != ''");
    std::filesystem::path temp = text_path;
    temp.replace_extension(".txt.tmp");
    StagedFile out(text_path, temp);
    sql::Statement st = db.prepare(
        "SELECT line FROM records WHERE minor_number != '' AND discovery_date != '' "
        "ORDER BY CAST(minor_number AS INTEGER), id");
    long long done = 0;
    while (st.step()) {
        std::string_view line = st.column_text(0);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        out.write(line);
        out.write('\n');
        ++done;
        if (done % RAW_EXPORT_PROGRESS_EVERY == 0 || done == total)
            report(progress, "raw-data", done, total, fmt_progress("Exportiere Rohdatenzeilen", done, total));
    }
    st = sql::Statement();
    out.publish();
    write_json(meta_path, json{{"cache_signature", signature},
                               {"records", records},
                               {"generated_at", local_now_text()},
                               {"path", "raw_data_text.txt"}});
    return text_path;
}

}  // namespace corvane
