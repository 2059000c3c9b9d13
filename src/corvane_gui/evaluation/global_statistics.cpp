/*
 * Counts the catalogue by name state, year, station name, station code and discoverer, lists the
 * discoverers with their weights and exports the object rows as text. Each of these jobs stores a
 * fingerprint or signature of its inputs beside its result and can reuse the result while they
 * agree. The database is read by parallel tasks on connections of their own; their parts are
 * sorted and added up on the calling thread, so the outcome does not depend on which task ends
 * first. Digests and the statistics fingerprint are remembered by file identity. Override files
 * are created before a fingerprint that covers them is taken.
 */
#include "corvane_gui/evaluation/global_statistics.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <mutex>

#include <sys/stat.h>

#include <fmt/format.h>

#include "corvane_core/digest.h"
#include "corvane_core/file_memo.h"
#include "corvane_core/json_io.h"
#include "corvane_core/json_reader.h"
#include "corvane_core/page_cache.h"
#include "corvane_core/paths.h"
#include "corvane_core/search_db.h"
#include "corvane_core/sqlite_util.h"
#include "corvane_core/text.h"
#include "corvane_gui/curation/curation.h"
#include "corvane_gui/curation/export_file.h"
#include "corvane_core/executor.h"
#include "corvane_core/records_table.h"

namespace corvane {

namespace {

constexpr long long STAT_PROGRESS_EVERY = 250;
constexpr long long NAME_LIST_PROGRESS_EVERY = 500;
// Also the width of the number ranges in ensure_raw_data_text_export, so another value changes how
// much text a chunk holds in memory as well as how often progress is reported.
constexpr long long RAW_EXPORT_PROGRESS_EVERY = 25000;



// Ranges of the discoverer column of about equal row counts. The grouped queries over
// the discoverer indexes run one range per worker.
std::vector<records::TextRange> discoverer_ranges(size_t parts) {
    sql::Database db = records::open_scanner();
    // Quantiles of a sample of rows taken at evenly spaced ids: the ranges then hold
    // about equal numbers of rows. Some hundred primary-key lookups cost next to nothing.
    std::vector<std::string> sample = records::sample_discoverers(db, static_cast<long long>(parts) * 8);
    std::sort(sample.begin(), sample.end());
    std::vector<std::string> bounds;
    // Example: 3 parts and 24 sampled rows take the entries 8 and 16 of the sorted sample as
    // bounds. An empty sample gives no bounds.
    for (size_t i = 1; i < parts && !sample.empty(); ++i) {
        const std::string& b = sample[i * sample.size() / parts];
        // Bounds must rise strictly. A discoverer with very many rows can fill several quantiles;
        // its repeated bound is dropped, as is an empty one, so there may be fewer ranges than
        // asked for.
        if (!b.empty() && (bounds.empty() || bounds.back() < b)) bounds.push_back(b);
    }
    // n bounds make n + 1 ranges, and neighbours share a bound. The low end of the first and the
    // high end of the last are not set, so no rows before or after the sample are lost; without
    // bounds one range remains.
    std::vector<records::TextRange> ranges(bounds.size() + 1);
    for (size_t i = 0; i < bounds.size(); ++i) {
        ranges[i].high = bounds[i];
        ranges[i + 1].low = bounds[i];
    }
    return ranges;
}

using TextCounts = std::vector<std::pair<std::string, long long>>;


// The sort is stable: labels with equal counts keep the order in which they were first added,
// which the callers have fixed by sorting their groups beforehand.
void sort_by_count_desc(CounterItems& items) {
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
}

// Insertion-ordered counter.
struct OrderedCounter {
    // Holds the labels in the order of their first appearance.
    CounterItems items;
    // Index of each label in `items`. Entries are not removed, so the indices stay valid while the
    // vector grows.
    std::unordered_map<std::string, size_t> slot;
    void add(const std::string& label, double amount) {
        // The size before the append is exactly the index the new label will get; for a known
        // label try_emplace leaves the stored index alone.
        auto [it, fresh] = slot.try_emplace(label, items.size());
        if (fresh) items.emplace_back(label, 0.0);
        items[it->second].second += amount;
    }
};

json statistic_to_json(const Statistic& s) {
    json out = json::object();
    for (const auto& [label, value] : s.items) {
        // Whole-number statistics are written as integers because load_global_stats_cache rebuilds
        // the `integer` flag from the form of the numbers in the file. Fractions are written
        // unrounded.
        if (s.integer)
            out[label] = static_cast<long long>(std::llround(value));
        else
            out[label] = value;
    }
    return out;
}


}  // namespace

// A linear search that gives 0 for an unknown label, so a missing label and a count of 0 look the
// same to the caller.
double Statistic::value(std::string_view label) const {
    for (const auto& [l, v] : items)
        if (l == label) return v;
    return 0.0;
}

std::filesystem::path global_stats_cache_path() { return paths().cache_dir / "global_statistics_cache.json"; }
std::filesystem::path name_choices_cache_path() { return paths().cache_dir / "name_choices_cache.json"; }
std::filesystem::path raw_data_text_path() { return paths().data_dir / "raw_data_text.txt"; }
std::filesystem::path raw_data_text_meta_path() { return paths().data_dir / "raw_data_text.meta.json"; }

namespace {

// Remembered by the file's identity, so the fingerprint taken before every statistics
// request does not hash the station list again.
FileMemo<std::string>& digest_memo() {
    // One memo for both functions below: remembered_file_sha256 finds only what
    // file_sha256_or_empty has stored here.
    static FileMemo<std::string> memo(64);
    return memo;
}

}  // namespace

// Three outcomes: an empty string for an absent file, the digest when it is remembered for the
// file's present identity, and nullopt when the file would have to be read. The contents are not
// touched.
std::optional<std::string> remembered_file_sha256(const std::filesystem::path& path) {
    const std::vector<FileIdentity> now = file_identities({path});
    if (!now[0].exists) return std::string();
    if (auto digest = digest_memo().find(path.string(), now)) return *digest;
    return std::nullopt;
}

std::string file_sha256_or_empty(const std::filesystem::path& path) {
    FileMemo<std::string>& memo = digest_memo();
    const std::vector<std::filesystem::path> files{path};
    // The identity is taken before the hashing, and the digest is filed under it. Taken
    // afterwards, a file changed during the reading could get its new identity paired with the
    // digest of the old contents.
    const std::vector<FileIdentity> before = file_identities(files);
    if (!before[0].exists) return {};
    if (auto digest = memo.find(path.string(), before)) return *digest;
    std::string digest;
    try {
        digest = file_sha256(path);
    } catch (const std::exception&) {
        // A failed read looks like an absent file to the caller. It is not remembered, so the next
        // call tries again.
        return {};
    }
    memo.remember(path.string(), files, before, digest);
    return digest;
}

// ---------------------------------------------------------------- variant accumulator

void VariantAccumulator::add(std::string_view group_key, const std::string& spelling, double amount) {
    // A known spelling goes to the group it was first put into, whatever `group_key` says this
    // time; a spelling therefore belongs to one group only.
    if (auto it = slot_of_spelling_.find(spelling); it != slot_of_spelling_.end()) {
        groups_[it->second.first].spellings[it->second.second].second += amount;
        return;
    }
    // Groups are numbered in the order of their first appearance, and the size before the append
    // is the number of the new one.
    auto [git, fresh] = group_of_key_.try_emplace(std::string(group_key), groups_.size());
    if (fresh) groups_.push_back(Group{std::string(group_key), {}});
    Group& g = groups_[git->second];
    // Must come before the append: the present size of `spellings` is the position the new
    // spelling is about to take.
    slot_of_spelling_.emplace(spelling, std::make_pair(git->second, g.spellings.size()));
    g.spellings.emplace_back(spelling, amount);
}

namespace {
// Declared ahead for add_variant_weight; the definition follows further down with the other
// counting helpers.
VariantAccumulator::Resolved resolve_variant(std::string_view field, std::string_view value);
}

// Remembers what a raw value resolves to, so a repeated value is normalised and looked up in the
// overrides once. The memory is keyed by the value without the field, so one accumulator must
// serve a single field.
void add_variant_weight(VariantAccumulator& accumulator, std::string_view field, std::string_view value,
                        double amount) {
    std::string raw(value);
    auto it = accumulator.resolved.find(raw);
    // resolve_variant gets the caller's view and not `raw`, which is moved from in the same call.
    if (it == accumulator.resolved.end()) it = accumulator.resolved.emplace(std::move(raw), resolve_variant(field, value)).first;
    accumulator.add(it->second.key, it->second.spelling, amount);
}

// Makes one item of each group: the sum of its spellings under the label of the heaviest. Example:
// "KITT PEAK" with 4, "Kitt Peak" with 7 and "Kitt peak" with 2 give "Kitt Peak" with 13. Items
// come in the order of the groups, not sorted by weight.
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
                // An empty `best_cf` means that the folded form of the present best has not been
                // worked out; casefold runs only when two spellings tie.
                best_cf.clear();
            } else if (s.second == best->second) {
                if (best_cf.empty()) best_cf = casefold(best->first);
                std::string cf = casefold(s.first);
                // Equal weights are decided by the smaller folded spelling. If these are equal
                // too, the strict comparison keeps the earlier one, so the order of adding
                // matters.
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

namespace {

// ["a", "b", ...] with the separators of the fingerprint's JSON text.
void append_text_array(std::string& out, std::initializer_list<std::string_view> items) {
    // The bytes written here are hashed, so even a different separator would change the
    // fingerprint and make existing caches count as outdated.
    out.push_back('[');
    bool first = true;
    for (auto item : items) {
        if (!first) out += ", ";
        first = false;
        append_json_string(out, item);
    }
    out.push_back(']');
}

}  // namespace

namespace {
std::string compute_global_stats_fingerprint();
}

std::string global_stats_fingerprint() {
    // Remembered for as long as its four input files keep their identities.
    static FileMemo<std::string> memo(1);
    const std::vector<std::filesystem::path> files{paths().index_path, paths().stations_cache_path,
                                                   name_variant_overrides_path(), station_code_overrides_path()};
    // The paths form the key, so another data directory does not meet the fingerprint remembered
    // for the previous one.
    std::string key;
    for (const auto& f : files) key += f.string() + '\n';
    // Taken before the computation for the same reason as in file_sha256_or_empty: the fingerprint
    // is filed under the state of the files from before they were read.
    const std::vector<FileIdentity> before = file_identities(files);
    if (auto remembered = memo.find(key, before)) return *remembered;
    std::string fingerprint = compute_global_stats_fingerprint();
    memo.remember(key, files, before, fingerprint);
    return fingerprint;
}

namespace {

std::string compute_global_stats_fingerprint() {
    // The JSON text of [3, [url, hash, last-modified, etag]..., [file, digest] x 3],
    // written directly (the same text the JSON writer makes, with ", " and ": ").
    std::string parts = std::to_string(GLOBAL_STATS_CACHE_VERSION);
    // The page index, read directly: only four strings per entry are needed, and this
    // runs before every cache lookup. An unreadable index counts as empty.
    JsonDocument index;
    if (index.parse_file(paths().index_path) && index.root().type == JsonDocument::Type::object) {
        // Sorted by URL, so the order of the entries in the index file has no effect on the
        // fingerprint. The pointers refer into `index`, which must stay alive and unchanged until
        // the loop below is done.
        std::map<std::string, const JsonDocument::Node*> entries;  // by URL; a repeated URL: the last
        for (const auto& e : index.children(index.root())) entries[std::string(e.key)] = &e;
        // A member that is missing or no text counts as empty, so an incomplete entry still takes
        // part with its URL.
        auto text = [&](const JsonDocument::Node& entry, const char* key) {
            const auto* v = index.member(entry, key);
            return v && v->type == JsonDocument::Type::string ? std::string(v->text) : std::string();
        };
        for (const auto& [url, entry] : entries) {
            if (entry->type != JsonDocument::Type::object) continue;
            parts += ", ";
            append_text_array(parts, {url, text(*entry, "content_sha256"), text(*entry, "last_modified"),
                                      text(*entry, "etag")});
        }
    }
    // The fixed names go into the text and not the paths, so moving the data directory leaves the
    // fingerprint as it is. An absent file contributes an empty digest and thus differs from an
    // existing one.
    for (const auto& [name, path] : {std::pair<const char*, std::filesystem::path>{"stations_cache.json",
                                                                                 paths().stations_cache_path},
                                     {"name_variant_overrides.json", name_variant_overrides_path()},
                                     {"station_code_overrides.json", station_code_overrides_path()}}) {
        parts += ", ";
        append_text_array(parts, {name, file_sha256_or_empty(path)});
    }
    return sha256_hex("[" + parts + "]");
}

}  // namespace

// Gives the statistics only when version, fingerprint and structure all agree; in the other cases
// nullopt tells the caller to count again. Labels come back in their sorted order, not by count as
// after a fresh count, so a user of the items must sort them itself.
std::optional<GlobalStatistics> load_global_stats_cache(const std::string& fingerprint) {
    JsonDocument doc;
    if (!doc.parse_file(global_stats_cache_path())) return std::nullopt;
    using T = JsonDocument::Type;
    const auto& root = doc.root();
    const auto* version = doc.member(root, "version");
    if (!version || version->type != T::number || !version->integer || version->number != GLOBAL_STATS_CACHE_VERSION)
        return std::nullopt;
    const auto* fp = doc.member(root, "fingerprint");
    if (!fp || fp->type != T::string || fp->text != fingerprint) return std::nullopt;
    const auto* stats = doc.member(root, "stats");
    if (!stats || stats->type != T::object) return std::nullopt;
    GlobalStatistics out;
    for (const auto& st : doc.children(*stats)) {
        // A damaged statistic makes the whole cache count as absent: it is counted again.
        if (st.type != T::object) return std::nullopt;
        Statistic s;
        // Starts as true for a statistic with entries, and the first number that is no integer
        // clears it. An empty statistic counts as not integer.
        s.integer = st.size > 0;
        s.items.reserve(st.size);
        for (const auto& item : doc.children(st)) {
            if (item.type != T::number) return std::nullopt;
            if (!item.integer) s.integer = false;
            s.items.emplace_back(std::string(item.key), item.number);
        }
        // The writer sorts keys; a hand-edited file may repeat one (the last one counts).
        if (!std::is_sorted(s.items.begin(), s.items.end(),
                            [](const auto& a, const auto& b) { return a.first < b.first; }) ||
            std::adjacent_find(s.items.begin(), s.items.end(),
                               [](const auto& a, const auto& b) { return a.first == b.first; }) != s.items.end()) {
            // Example: b = 1, a = 2, b = 3 becomes a = 2, b = 3: the map keeps the last value of a
            // repeated label and puts the labels in order.
            std::map<std::string, double> last;
            for (auto& [label, value] : s.items) last[label] = value;
            s.items.assign(last.begin(), last.end());
        }
        out.insert_or_assign(std::string(st.key), std::move(s));
    }
    return out;
}

void save_global_stats_cache(const std::string& fingerprint, const GlobalStatistics& stats) {
    json st = json::object();
    for (const auto& [name, s] : stats) st[name] = statistic_to_json(s);
    // The creation time is not checked on loading; data_status_snapshot shows it.
    write_json(global_stats_cache_path(), json{{"version", GLOBAL_STATS_CACHE_VERSION},
                                               {"fingerprint", fingerprint},
                                               {"created_at", format_time(std::time(nullptr), "%Y-%m-%dT%H:%M:%SZ", false)},
                                               {"stats", std::move(st)}});
}

// ---------------------------------------------------------------- global statistics

namespace {

// What add_variant_weight works out for a value, without adding it: pure, so it runs on
// worker threads ahead of the (ordered) adding.
VariantAccumulator::Resolved resolve_variant(std::string_view field, std::string_view value) {
    // Spaces first, then the override, then the key. The order matters: overrides are looked up
    // with the normalised text, and the key is made from the spelling after the override, so an
    // overridden value lands in the group of its target.
    VariantAccumulator::Resolved r;
    std::string normalised = normalize_spaces(value);
    // Blank text is counted under the unknown label and not dropped, so the sums still cover those
    // rows.
    if (normalised.empty()) normalised = std::string(UNKNOWN_LABEL);
    std::string target = override_target_for_value(field, normalised);
    r.spelling = target.empty() ? normalised : target;
    r.key = station_variant_key(r.spelling);
    // Without this fallback all names that yield an empty variant key would be merged into one
    // group.
    if (r.key.empty()) r.key = casefold(r.spelling);
    return r;
}

// A group of a grouped query with what its text resolves to.
struct ResolvedGroup {
    std::string text;
    long long count = 0;
    // One entry for a station name, one per name of the field for discoverers.
    std::vector<VariantAccumulator::Resolved> names;
};

struct PairGroup {
    std::string discoverer, station;
    long long count = 0;
    // Filled in after the query, by the task that read the pair.
    std::string code;
};

// By count descending, then text (the order of the grouped queries).
void sort_groups(std::vector<ResolvedGroup>& groups) {
    // A complete order, because each text occurs in one group only. It decides which spelling is
    // met first and in which order fractions are added, so repeated counts of the same data agree.
    std::sort(groups.begin(), groups.end(), [](const ResolvedGroup& a, const ResolvedGroup& b) {
        if (a.count != b.count) return a.count > b.count;
        return a.text < b.text;
    });
}

}  // namespace

GlobalStatistics aggregate_cached_statistics(const ProgressCallback& progress, bool use_cache) {
    // The override files take part in the fingerprint; make sure they exist before it is
    // taken, or the first count would store a fingerprint of missing files.
    ensure_user_lists();
    // Taken before the counting and saved with the result. If an input changes during the count,
    // the stored fingerprint no longer fits the new state and the next request counts again.
    const std::string fingerprint = global_stats_fingerprint();
    if (use_cache) {
        // A hit returns before the search database is asked for, so cached statistics do not wait
        // for a database build.
        if (auto cached = load_global_stats_cache(fingerprint)) {
            report(progress, ProgressStep::global_cache, 1, 1);
            return std::move(*cached);
        }
    }

    ensure_search_database(progress);
    // Station entries and token index in the background while the database is queried.
    Deferred<std::pair<std::shared_ptr<StationEntries>, std::shared_ptr<StationTokenIndex>>> station_data([] {
        // The token index is made from these entries, so both are prepared in one background task
        // and handed out together.
        auto entries = std::make_shared<StationEntries>(station_code_entries());
        auto index = std::make_shared<StationTokenIndex>(station_code_token_index(*entries));
        return std::make_pair(entries, index);
    });

    // The grouped queries, each on its own connection, the large ones split by ranges of
    // the discoverer index. Each task also works out what depends on its groups alone
    // (spellings and keys, station codes), so that this runs while other queries do; the
    // adding up then goes in the stated group order on this thread.
    long long total_rows = 0, named_rows = 0;
    TextCounts years;
    std::vector<ResolvedGroup> station_names, discoverers;
    std::vector<PairGroup> pairs;
    {
        records::open_for_analysis(progress);  // the analysis indexes, before the readers start
        // Three ranges per worker, so that a slow range does not hold up the end of the pass. With
        // 8 workers that is up to 24 ranges and, at two tasks per range plus the three fixed ones,
        // up to 51 tasks.
        const std::vector<records::TextRange> ranges = discoverer_ranges(3 * default_pass_workers());
        // One slot per range, made before the tasks start. Each task appends to its own slot
        // alone, so no lock is needed; the vectors must not be resized while tasks run.
        std::vector<std::vector<PairGroup>> pair_parts(ranges.size());
        std::vector<std::vector<ResolvedGroup>> discoverer_parts(ranges.size());
        std::vector<std::function<void()>> tasks = {
            [&] {
                sql::Database r = records::open_scanner();
                // The two totals share a task and a connection; the number of unnamed rows is
                // later derived from them.
                total_rows = records::count_object_rows(r);
                named_rows = records::count_named_object_rows(r);
            },
            [&] {
                sql::Database r = records::open_scanner();
                records::count_by_year(r, [&](std::string_view year, long long n) { years.emplace_back(year, n); });
            },
            [&] {
                sql::Database r = records::open_scanner();
                records::count_by_station_name(r, [&](std::string_view station, long long n) {
                    ResolvedGroup g{std::string(station), n, {}};
                    g.names.push_back(resolve_variant(FIELD_STATION_NAME, g.text));
                    station_names.push_back(std::move(g));
                });
            },
        };
        for (size_t i = 0; i < ranges.size(); ++i) {
            tasks.push_back([&, i] {
                {
                    // The inner block closes this connection before the task may have to wait for
                    // the station data.
                    sql::Database r = records::open_scanner();
                    records::count_by_discoverer_and_station(r, ranges[i], [&](const records::PairGroup& g) {
                        pair_parts[i].push_back({std::string(g.discoverer), std::string(g.station_name), g.count, {}});
                    });
                }
                const auto& [entries, token_index] = station_data.get();
                for (auto& p : pair_parts[i]) {
                    // This loop runs after the query has ended, so a stop request has to be looked
                    // for here for each pair.
                    throw_if_stopped();
                    p.code = station_code_for_texts(p.discoverer, p.station, *entries, *token_index);
                    // Pairs without a code are kept under the unknown label, which
                    // discovery_map_from_code_counts takes as "no code"; the codes therefore still
                    // add up to all rows.
                    if (p.code.empty()) p.code = std::string(UNKNOWN_LABEL);
                }
            });
            tasks.push_back([&, i] {
                sql::Database r = records::open_scanner();
                records::count_by_discoverer(r, ranges[i], false, [&](std::string_view text, long long n) {
                    ResolvedGroup g{std::string(text), n, {}};
                    std::vector<std::string> names = split_discoverers(g.text);
                    // A field that yields no names is credited to the unknown label. This also
                    // keeps `names` non-empty, which the division by its size further down relies
                    // on.
                    if (names.empty()) names.emplace_back(UNKNOWN_LABEL);
                    for (const auto& name : names) g.names.push_back(resolve_variant(FIELD_DISCOVERER, name));
                    discoverer_parts[i].push_back(std::move(g));
                });
            });
        }
        // The parts are joined after the tasks have finished; the sorting below then removes the
        // influence of how the ranges were cut.
        run_parallel(tasks);
        for (auto& p : pair_parts) pairs.insert(pairs.end(), std::make_move_iterator(p.begin()), std::make_move_iterator(p.end()));
        for (auto& p : discoverer_parts)
            discoverers.insert(discoverers.end(), std::make_move_iterator(p.begin()), std::make_move_iterator(p.end()));
    }
    sort_groups(station_names);
    sort_groups(discoverers);
    // By count descending, then station name, then discoverer.
    std::sort(pairs.begin(), pairs.end(), [](const PairGroup& a, const PairGroup& b) {
        if (a.count != b.count) return a.count > b.count;
        if (a.station != b.station) return a.station < b.station;
        return a.discoverer < b.discoverer;
    });

    const long long station_groups = static_cast<long long>(station_names.size());
    const long long code_groups = static_cast<long long>(pairs.size());
    const long long discoverer_groups = static_cast<long long>(discoverers.size());
    // Example: 10 station names, 20 pairs and 30 discoverer fields make 64 steps. Two single steps
    // and the groups bring `done` to 62, and the final report sets it to 64. The lower limit of 1
    // keeps a place for a pass without groups.
    const long long steps =
        4 + std::max(1LL, station_groups) + std::max(1LL, code_groups) + std::max(1LL, discoverer_groups);
    long long done = 0;
    // The count's steps; the pass is the inner event (a group pass with its groups).
    auto step_report = [&](ProgressStep pass, long long index = 0, long long groups = 0) {
        // Reads `done` by reference, so a pass must raise it before it reports.
        report_phase(progress, ProgressStep::global_statistic, done, steps, ProgressEvent{pass, index, groups, {}, {}});
    };
    // After every 250th group of a step and after its last.
    auto group_report = [&](ProgressStep pass, size_t index, size_t groups) {
        // Example: 600 groups are reported after 250, 500 and 600.
        if (index % STAT_PROGRESS_EVERY == 0 || index == groups)
            step_report(pass, static_cast<long long>(index), static_cast<long long>(groups));
    };

    // The unnamed rows are the remainder, so both counts add up to the total.
    Statistic named{{{std::string(NAMED_LABEL), static_cast<double>(named_rows)},
                     {std::string(UNNAMED_LABEL), static_cast<double>(total_rows - named_rows)}},
                    true};
    ++done;
    step_report(ProgressStep::global_named);

    Statistic year_stat{{}, true};
    for (auto& [year, count] : years) year_stat.items.emplace_back(std::move(year), static_cast<double>(count));
    ++done;
    step_report(ProgressStep::global_years);

    // Station names, merged by variant key.
    VariantAccumulator station_acc;
    for (size_t i = 0; i < station_names.size(); ++i) {
        // A station group has exactly one resolved name, put there by its task.
        const auto& r = station_names[i].names.front();
        station_acc.add(r.key, r.spelling, static_cast<double>(station_names[i].count));
        ++done;
        group_report(ProgressStep::global_station_names, i + 1, station_names.size());
    }

    // Station codes, one assignment per (discoverer, station name) pair.
    OrderedCounter codes;
    for (size_t i = 0; i < pairs.size(); ++i) {
        // Several pairs can lead to the same code; the counter adds them up under one label.
        codes.add(pairs[i].code, static_cast<double>(pairs[i].count));
        ++done;
        group_report(ProgressStep::global_station_codes, i + 1, pairs.size());
    }

    // Discoverers, a discovery shared in equal parts among the names of its field.
    VariantAccumulator discoverer_acc;
    for (size_t i = 0; i < discoverers.size(); ++i) {
        // Example: a field with 2 names and 6 rows gives each name 3, one with 3 names and 1 row
        // gives each a third. The shares of a field add up to its rows, so a joint discovery is
        // not counted twice.
        const double share = static_cast<double>(discoverers[i].count) / static_cast<double>(discoverers[i].names.size());
        for (const auto& r : discoverers[i].names) discoverer_acc.add(r.key, r.spelling, share);
        ++done;
        group_report(ProgressStep::global_discoverers, i + 1, discoverers.size());
    }

    Statistic stations{finalize_variant_counter(station_acc), false};
    // Shares can be fractions, so this statistic is marked as not integer and saved unrounded.
    Statistic discoverer_stat{finalize_variant_counter(discoverer_acc), false};
    done = steps;
    step_report(ProgressStep::global_done);

    sort_by_count_desc(named.items);
    sort_by_count_desc(stations.items);
    sort_by_count_desc(discoverer_stat.items);
    Statistic code_stat{std::move(codes.items), true};
    sort_by_count_desc(code_stat.items);
    // Reads the leading digits: "1998" and "1998a" both give 1998, and a label that starts with
    // another character gives 0 and so sorts before the numbered years.
    auto year_number = [](const std::string& y) {
        long long v = 0;
        for (char c : y) {
            if (c < '0' || c > '9') return v;
            v = v * 10 + (c - '0');
        }
        return v;
    };
    // Ordered by the year as a number (the query order, by text, breaks ties).
    std::sort(year_stat.items.begin(), year_stat.items.end(), [&](const auto& a, const auto& b) {
        // By number "987" comes before "1801"; compared as text it would come after it.
        const long long ya = year_number(a.first), yb = year_number(b.first);
        return ya != yb ? ya < yb : a.first < b.first;
    });

    GlobalStatistics result;
    result.emplace(std::string(STAT_NAMED), std::move(named));
    result.emplace(std::string(STAT_YEAR), std::move(year_stat));
    result.emplace(std::string(STAT_STATION_NAME), std::move(stations));
    result.emplace(std::string(STAT_STATION_CODE), std::move(code_stat));
    result.emplace(std::string(STAT_DISCOVERER), std::move(discoverer_stat));
    // Kept as a statistic of its own, so a result from the cache has the number of rows without a
    // query.
    result.emplace(std::string(STAT_TOTAL),
                   Statistic{{{std::string(TOTAL_LABEL), static_cast<double>(total_rows)}}, false});

    // Also saved when `use_cache` is false: a forced count skips the reading of the cache but
    // still renews it.
    save_global_stats_cache(fingerprint, result);
    return result;
}

// ---------------------------------------------------------------- name list

std::string name_choices_fingerprint() {
    // Relies on the database's own metadata and not on the page index, so the database must be up
    // to date before this is called. A missing key enters as an empty text.
    auto meta = search_database_meta();
    auto get = [&](const char* key) {
        auto it = meta.find(key);
        return it == meta.end() ? std::string() : it->second;
    };
    // The override file is included because it changes how names are spelled and merged while the
    // database stays the same.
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
        // A malformed entry is passed over and the rest is used, unlike in the statistics cache,
        // where one damaged value discards the whole.
        if (!item.is_array() || item.size() != 2 || !item[1].is_number()) continue;
        std::string name = item[0].is_string() ? item[0].get<std::string>() : dump_compact(item[0]);
        // The unknown label is no name to choose, so it is kept out even if the file lists it.
        if (name == UNKNOWN_LABEL) continue;
        out.emplace_back(std::move(name), item[1].get<double>());
    }
    return out;
}

void save_name_choices_cache(const std::string& fingerprint, const NameChoices& choices) {
    json items = json::array();
    // Written as an array of pairs, not as an object, so that the sorted order survives saving and
    // loading.
    for (const auto& [name, weight] : choices) items.push_back(json::array({name, weight}));
    write_json(name_choices_cache_path(), json{{"version", NAME_CHOICES_CACHE_VERSION},
                                               {"fingerprint", fingerprint},
                                               {"created_at", format_time(std::time(nullptr), "%Y-%m-%dT%H:%M:%SZ", false)},
                                               {"choices", std::move(items)}});
}

NameChoices collect_name_choices_fast(const ProgressCallback& progress) {
    ensure_search_database(progress);
    ensure_user_lists();
    // The order of the calls before this matters: the fingerprint reads the metadata of the
    // finished database and the digest of an override file that exists.
    const std::string fingerprint = name_choices_fingerprint();
    if (auto cached = load_name_choices_cache(fingerprint)) {
        report(progress, ProgressStep::name_cache, 1, 1);
        return std::move(*cached);
    }

    // Distinct non-empty discoverer fields over ranges of the index on worker threads,
    // each field split and its names resolved by the task that read it; then added up in
    // the stated order (row count descending, then field).
    struct Field {
        std::string text;
        long long count = 0;
        size_t all = 0;  // names of the field, "Unknown" included: the share counts them all
        std::vector<VariantAccumulator::Resolved> listed;
    };
    std::vector<Field> fields;
    {
        records::open_for_analysis(progress);  // the analysis indexes, before the readers start
        const std::vector<records::TextRange> ranges = discoverer_ranges(3 * default_pass_workers());
        std::vector<std::vector<Field>> parts(ranges.size());
        std::vector<std::function<void()>> tasks;
        for (size_t i = 0; i < ranges.size(); ++i)
            tasks.push_back([&, i] {
                sql::Database r = records::open_scanner();
                records::count_by_discoverer(r, ranges[i], true, [&](std::string_view text, long long n) {
                    Field f{std::string(text), n, 0, {}};
                    std::vector<std::string> names = split_discoverers(f.text);
                    // Counted before the unknown label is filtered out. Example: 4 rows naming one
                    // person and "Unknown" give that person 2, and the other 2 are left out of the
                    // list.
                    f.all = names.size();
                    for (const auto& name : names)
                        if (name != UNKNOWN_LABEL) f.listed.push_back(resolve_variant(FIELD_DISCOVERER, name));
                    parts[i].push_back(std::move(f));
                });
            });
        run_parallel(tasks);
        for (auto& p : parts) fields.insert(fields.end(), std::make_move_iterator(p.begin()), std::make_move_iterator(p.end()));
    }
    // Fixes the order of adding, so that rounding of fractions and ties between spellings do not
    // depend on the ranges.
    std::sort(fields.begin(), fields.end(), [](const Field& a, const Field& b) {
        if (a.count != b.count) return a.count > b.count;
        return a.text < b.text;
    });
    const long long total = static_cast<long long>(fields.size());
    VariantAccumulator acc;
    for (size_t i = 0; i < fields.size(); ++i) {
        const Field& f = fields[i];
        // A field without names would lead to a division by zero; it adds nothing but still counts
        // for the progress.
        if (f.all > 0) {
            const double share = static_cast<double>(f.count) / static_cast<double>(f.all);
            for (const auto& r : f.listed) acc.add(r.key, r.spelling, share);
        }
        const long long done = static_cast<long long>(i + 1);
        if (done % NAME_LIST_PROGRESS_EVERY == 0 || done == total)
            report(progress, ProgressStep::name_list, done, total);
    }

    NameChoices choices;
    // A second filter is needed: a name can turn into the unknown label only when it is resolved,
    // by an override or because nothing but spaces was left.
    for (auto& [name, weight] : finalize_variant_counter(acc))
        if (name != UNKNOWN_LABEL) choices.emplace_back(std::move(name), weight);
    std::vector<std::string> folded;
    folded.reserve(choices.size());
    // Positions are sorted and not the choices themselves, so `folded` stays aligned with
    // `choices` and each name is folded once and not in every comparison.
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
    // Moved only now, since the comparison above reads the weights in `choices`.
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
        // Brings both stored forms, text or number, to text for the comparison with the metadata.
        // A missing key gives nullopt, which equals no string, so the export is made again even if
        // the database has no such value.
        auto as_text = [&](const char* key) -> std::optional<std::string> {
            if (!old.is_object() || !old.contains(key)) return std::nullopt;
            const json& v = old[key];
            return v.is_string() ? v.get<std::string>() : dump_compact(v);
        };
        // Signature and number of records must both agree; otherwise the file is written anew.
        if (as_text("cache_signature") == signature && as_text("records") == records) return text_path;
    }

    // Object rows in number order, read in ranges of numbers on worker threads and
    // written in order.
    long long low = 0, high = -1;
    {
        // Its index is published with the database: no analysis index to wait for.
        sql::Database db = records::open_reader();
        // Without numbered objects the start values stay, high below low, and no ranges are made;
        // the export is then an empty file.
        if (auto span = records::numbered_object_span(db)) std::tie(low, high) = *span;
    }
    // Counted in the background while the first ranges are read; the number serves the progress
    // reports alone.
    Deferred<long long> total_future([&] {
        sql::Database db = records::open_scanner();
        return records::count_numbered_object_rows(db);
    });
    std::filesystem::path temp = text_path;
    temp.replace_extension(".txt.tmp");
    // The lines go to raw_data_text.txt.tmp, in the same directory, until publish is called, so an
    // interrupted export does not leave a half-written file under the final name.
    StagedFile out(text_path, temp);
    // Numbers per range: about one progress step of lines each on the generated
    // catalogue; a sparse catalogue simply gives smaller ranges.
    constexpr long long SPAN = RAW_EXPORT_PROGRESS_EVERY;
    // Example: numbers 1 to 60000 give 59999 / 25000 + 1 = 3 ranges, starting at 1, 25001 and
    // 50001. The end passed for one range is the start of the next.
    const size_t ranges = high < low ? 0 : static_cast<size_t>((high - low) / SPAN + 1);
    struct Chunk {
        std::string text;
        long long lines = 0;
    };
    // -1 marks a total that has not been fetched yet.
    long long done = 0, total = -1;
    ordered_parallel<Chunk>(
        ranges,
        [&](size_t i) {
            Chunk c;
            sql::Database db = records::open_scanner();
            records::object_lines_by_number(db, low + static_cast<long long>(i) * SPAN,
                                            low + static_cast<long long>(i + 1) * SPAN, [&](std::string_view line) {
                                                // Line ends of either kind are cut off and one
                                                // newline is added, so each record takes one line
                                                // end whatever the stored text had.
                                                while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
                                                    line.remove_suffix(1);
                                                c.text.append(line);
                                                c.text.push_back('\n');
                                                ++c.lines;
                                            });
            return c;
        },
        [&](size_t, Chunk&& c) {
            out.write(c.text);
            // Waits for the count at the first chunk only, after its text has been written.
            if (total < 0) total = total_future.get();
            // Goes line by line because chunks differ in size: the reports then fall on exact
            // multiples of 25000 and on the last line.
            for (long long k = 0; k < c.lines; ++k) {
                ++done;
                if (done % RAW_EXPORT_PROGRESS_EVERY == 0 || done == total)
                    report(progress, ProgressStep::raw_data, done, total);
            }
        });
    // The text is published before its metadata. If the run ends between the two, the old metadata
    // no longer fits and the export is repeated; the other way round an old text would pass as
    // current.
    out.publish();
    write_json(meta_path, json{{"cache_signature", signature},
                               {"records", records},
                               {"generated_at", format_time(std::time(nullptr))},
                               {"path", "raw_data_text.txt"}});
    return text_path;
}

// Works on its own copy of the options and sets two hooks, replacing what they held; the other
// options pass through. The export runs after the database step, whose metadata it compares, and a
// forced refresh ends with clearing the derived caches.
RefreshOptions with_derived_data_steps(RefreshOptions options) {
    options.after_database = [](const ProgressCallback& progress) { ensure_raw_data_text_export(progress); };
    options.after_forced = [] { clear_derived_caches(); };
    return options;
}

}  // namespace corvane
