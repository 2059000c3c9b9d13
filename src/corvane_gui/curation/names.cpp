/*
 * Reduces station and discoverer text to comparison keys, splits discoverer fields into single
 * names and picks one spelling to stand for each key. A lookup normalises the value, asks the
 * overrides first and falls back to spelling maps, which are built from grouped database counts
 * made in parallel, merged and then reduced to the heaviest spelling per key. Maps and overrides
 * hang on a shared generation of caches. A caller takes one generation and keeps it for its whole
 * job, so clearing swaps in a new one without disturbing work in progress. The two text memos
 * stand outside the generations and stay filled when caches are cleared.
 */
#include "corvane_gui/curation/names.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <unordered_map>

#include "corvane_core/common.h"
#include "corvane_core/paths.h"
#include "corvane_core/search_db.h"
#include "corvane_core/sqlite_util.h"
#include "corvane_core/stations.h"
#include "corvane_core/text.h"
#include "internal/curation_db.h"
#include "internal/derived_caches.h"

namespace corvane {

using namespace curation_detail;

namespace {

// Both memos are keyed by the text passed in, not by database or override state, so
// clear_derived_caches() has no need to empty them.
constexpr size_t VARIANT_KEY_MEMO_SIZE = 65536;
constexpr size_t SPLIT_MEMO_SIZE = 32768;

BoundedMemo<std::string>& variant_key_memo() {
    static BoundedMemo<std::string> memo(VARIANT_KEY_MEMO_SIZE);
    return memo;
}

using NameList = std::shared_ptr<const std::vector<std::string>>;
BoundedMemo<NameList>& split_memo() {
    static BoundedMemo<NameList> memo(SPLIT_MEMO_SIZE);
    return memo;
}

// Compares whole words only, in lower case. The result views either a literal or the argument's
// own text, so the caller's buffer must outlive it.
std::string_view replace_word(std::string_view w) {
    if (w == "mt") return "mount";
    if (w == "mtn") return "mountain";
    if (w == "obs" || w == "obsy" || w == "observ") return "observatory";
    return w;
}

// Replaces words first and collapses repeats afterwards, because a replacement can create the
// repeat: the key "mt obs observatory" becomes mount, observatory, observatory and ends as "mount
// observatory".
std::string compute_variant_key(std::string_view name) {
    // The word views below point into this string, so it must stay alive and unchanged until the
    // result is joined.
    const std::string base = normalize_station_key(name);
    // The station key is already single-blank separated and trimmed.
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < base.size()) {
        size_t j = base.find(' ', i);
        if (j == std::string::npos) j = base.size();
        if (j > i) words.push_back(replace_word(std::string_view(base).substr(i, j - i)));
        i = j + 1;
    }
    std::string out;
    out.reserve(base.size() + 16);
    // A pair is consumed as a unit, so three "observatory" in a row leave two and not one.
    for (size_t k = 0; k < words.size();) {
        // "observatory observatory" -> "observatory", left to right without overlap
        if (words[k] == "observatory" && k + 1 < words.size() && words[k + 1] == "observatory") {
            if (!out.empty()) out.push_back(' ');
            out += "observatory";
            k += 2;
            continue;
        }
        if (!out.empty()) out.push_back(' ');
        out += words[k];
        ++k;
    }
    return out;
}

// Capital A to Z and the three capital German umlauts count; a lower-case letter or another
// accented capital makes the text a name and not initials.
bool is_initial_letter(char32_t cp) { return (cp >= U'A' && cp <= U'Z') || cp == U'\u00C4' || cp == U'\u00D6' || cp == U'\u00DC'; }

// Cuts at commas, drops empty pieces and then rejoins initials with the piece before them: "Alpha,
// J., Beta" gives "Alpha, J." and "Beta".
NameList compute_split(std::string_view value) {
    auto out = std::make_shared<std::vector<std::string>>();
    const std::string normalized = normalize_spaces(value);
    if (normalized.empty()) return out;
    std::vector<std::string> pieces;
    size_t i = 0;
    for (;;) {
        size_t j = normalized.find(',', i);
        // Without a further comma the count passed is npos, which makes substr take the rest of
        // the text.
        std::string_view piece = trim_view(std::string_view(normalized).substr(i, j == std::string::npos ? j : j - i));
        if (!piece.empty()) pieces.emplace_back(piece);
        if (j == std::string::npos) break;
        i = j + 1;
    }
    // With at most one non-empty piece the normalised text is returned whole, a stray comma
    // included: "Alpha," stays "Alpha,".
    if (pieces.size() <= 1) {
        out->push_back(normalized);
        return out;
    }
    // One piece of initials at most is joined to a name, so "Alpha, A., B." yields "Alpha, A." and
    // "B.".
    for (size_t k = 0; k < pieces.size();) {
        if (k + 1 < pieces.size() && looks_like_initials(pieces[k + 1])) {
            out->push_back(pieces[k] + ", " + pieces[k + 1]);
            k += 2;
        } else {
            out->push_back(std::move(pieces[k]));
            k += 1;
        }
    }
    return out;
}

// Weighted spellings of one field -> spelling to canonical spelling.
struct SpellingWeight {
    std::string key;
    double weight = 0;
};

// Fractional shares pick up rounding errors when summed, so weights are compared with a relative
// tolerance that never drops below 1e-9; at a weight of 2,000,000 it is 0.002.
bool nearly_equal(double a, double b) { return std::fabs(a - b) <= 1e-9 * std::max({1.0, std::fabs(a), std::fabs(b)}); }

// The first pass finds the heaviest spelling of each key, the second points every spelling at it.
// With "Mt X" at 5 and "Mount X" at 3 under one key, both map to "Mt X". `best` holds views and
// pointers into `spellings`, which must not change meanwhile.
CanonicalNameMaps::Map choose_canonical(std::unordered_map<std::string, SpellingWeight>& spellings) {
    struct Best {
        const std::string* spelling;
        double weight;
        std::string folded;  // filled on the first tie
    };
    std::unordered_map<std::string_view, Best> best;
    best.reserve(spellings.size());
    // The map's iteration order is unspecified; the tie rule below keeps that order from deciding
    // between equal weights.
    for (const auto& [spelling, sw] : spellings) {
        auto [it, fresh] = best.try_emplace(sw.key, Best{&spelling, sw.weight, {}});
        if (fresh) continue;
        Best& b = it->second;
        if (sw.weight > b.weight && !nearly_equal(sw.weight, b.weight)) {
            b = Best{&spelling, sw.weight, {}};
        } else if (nearly_equal(sw.weight, b.weight)) {
            if (b.folded.empty()) b.folded = casefold(*b.spelling);
            std::string folded = casefold(spelling);
            // equal weights: the case-folded form that sorts first; then the spelling itself
            if (folded < b.folded || (folded == b.folded && spelling < *b.spelling)) {
                b.spelling = &spelling;
                // Keeping the larger weight stops a series of near ties from gradually lowering
                // the mark that later spellings have to beat.
                b.weight = std::max(b.weight, sw.weight);
                b.folded = std::move(folded);
            }
        }
    }
    CanonicalNameMaps::Map out;
    out.reserve(spellings.size());
    for (const auto& [spelling, sw] : spellings) out.emplace(spelling, *best.at(sw.key).spelling);
    return out;
}

// One spelling's share of one database group.
struct Contribution {
    std::string spelling;
    std::string key;
    double weight;
};

// Grouped counts of one field over one range of its values; splitting and variant keys
// are worked out on the worker thread as well.
std::vector<Contribution> count_range(sql::Database& db, bool discoverers, const records::TextRange& range) {
    std::vector<Contribution> out;
    records::count_object_values(
        db, discoverers ? records::TextColumn::discoverer : records::TextColumn::station_name, range,
        [&](std::string_view value, long long count) {
            const double n = static_cast<double>(count);
            if (!discoverers) {
                std::string spelling = trim(value);
                std::string key = station_variant_key(spelling);
                // A spelling with an empty key gets no map entry, and canonical_value_in() then
                // returns the value itself.
                if (!key.empty()) out.push_back({std::move(spelling), std::move(key), n});
                return;
            }
            NameList names = split_discoverers_shared(value);
            if (names->empty()) return;
            // The names of one field share its count: a field seen 6 times with three names adds 2
            // to each.
            const double share = n / static_cast<double>(names->size());
            for (const std::string& name : *names) {
                std::string key = station_variant_key(name);
                if (!key.empty()) out.push_back({name, std::move(key), share});
            }
        });
    return out;
}

std::shared_ptr<const CanonicalNameMaps> build_canonical_maps() {
    ensure_search_database();
    records::open_for_analysis();  // creates missing analysis indexes when it may
    const size_t per_field = text_ranges().size();
    std::vector<std::vector<Contribution>> parts(2 * per_field);
    // The first half of the units counts station names, the second half discoverers: with 4
    // ranges, unit 5 is range 1 of the discoverers. Each unit writes only its own slot of `parts`,
    // which was sized beforehand, so the slots need no lock.
    parallel_units(parts.size(), [&](size_t unit, sql::Database& db) {
        parts[unit] = count_range(db, unit >= per_field, text_range(unit % per_field));
    });
    // Merged in value order, so the sums come out as one ordered pass would add them.
    auto merge = [&](size_t first) {
        std::unordered_map<std::string, SpellingWeight> spellings;
        for (size_t u = first; u < first + per_field; ++u) {
            for (auto& c : parts[u]) {
                // Looked up first so that spelling and key are moved out only for a new entry; a
                // repeated spelling just adds its weight.
                auto it = spellings.find(c.spelling);
                if (it == spellings.end())
                    it = spellings.emplace(std::move(c.spelling), SpellingWeight{std::move(c.key), 0}).first;
                it->second.weight += c.weight;
            }
            // Swapping with an empty vector frees the part's memory at once, where clear() would
            // keep its capacity.
            std::vector<Contribution>().swap(parts[u]);
        }
        return choose_canonical(spellings);
    };
    auto maps = std::make_shared<CanonicalNameMaps>();
    maps->station_name = merge(0);
    maps->discoverer = merge(per_field);
    return maps;
}

}  // namespace

namespace curation_detail {

std::shared_ptr<const std::vector<std::string>> split_discoverers_shared(std::string_view value) {
    return split_memo().get_or_compute(value, compute_split);
}

// Holds `canonical_build` for the whole slow build, so one thread builds while others wait, and
// `mutex` only for the brief pointer accesses. The build lock is taken first and `mutex` inside
// it; keep that order. If the build throws, nothing is stored and the next caller tries again.
std::shared_ptr<const CanonicalNameMaps> canonical_maps(DerivedCaches& caches) {
    {
        std::lock_guard lock(caches.mutex);
        if (caches.canonical) return caches.canonical;
    }
    std::lock_guard build(caches.canonical_build);
    {
        // A thread that waited for the build lock usually finds the maps finished by now; without
        // this second look it would build them again.
        std::lock_guard lock(caches.mutex);
        if (caches.canonical) return caches.canonical;
    }
    auto built = build_canonical_maps();
    std::lock_guard lock(caches.mutex);
    caches.canonical = built;
    return built;
}

// The override is tried before the maps, so a value with an override does not trigger the database
// build. Both come from the generation passed in.
std::string canonical_value_in(DerivedCaches& caches, std::string_view field, std::string_view value) {
    std::string v = normalize_spaces(value);
    if (v.empty()) return v;
    auto state = override_state(caches);
    std::string target = override_target(*state, field, v);
    if (!target.empty()) return target;
    auto maps = canonical_maps(caches);
    if (const auto* m = maps->field(field)) {
        if (auto it = m->find(v); it != m->end()) return it->second;
    }
    return v;
}

namespace {
// Guards only the pointer to the current generation; the contents have their own locks.
std::mutex generation_mutex;
std::shared_ptr<DerivedCaches>& generation_slot() {
    static std::shared_ptr<DerivedCaches> slot = std::make_shared<DerivedCaches>();
    return slot;
}
}  // namespace

std::shared_ptr<DerivedCaches> current_caches() {
    std::lock_guard lock(generation_mutex);
    return generation_slot();
}

}  // namespace curation_detail

const CanonicalNameMaps::Map* CanonicalNameMaps::field(std::string_view field_name) const {
    if (field_name == FIELD_STATION_NAME) return &station_name;
    if (field_name == FIELD_DISCOVERER) return &discoverer;
    return nullptr;
}

std::string station_variant_key(std::string_view name) {
    if (name.empty()) return {};
    return variant_key_memo().get_or_compute(name, compute_variant_key);
}

// Each capital may be followed by one dot or hyphen and then by spaces, so "J-H." passes but
// "J.-H." fails at the second mark. At least one dot is required, and a sixth letter rejects the
// text.
bool looks_like_initials(std::string_view value) {
    const std::string_view v = trim_view(value);
    if (v.find('.') == std::string_view::npos) return false;
    size_t i = 0;
    int elements = 0;
    while (i < v.size()) {
        if (!is_initial_letter(next_code_point(v, i))) return false;
        if (++elements > 5) return false;
        if (i < v.size() && (v[i] == '.' || v[i] == '-')) ++i;
        while (i < v.size()) {
            size_t n = space_length_at(v, i);
            if (n == 0) break;
            i += n;
        }
    }
    return elements >= 1;
}

std::vector<std::string> split_discoverers(std::string_view value) { return *split_discoverers_shared(value); }

// Names that share a canonical spelling have their shares added: of three names, two falling
// together give credits of 2/3 and 1/3.
DiscovererCredits discoverer_credits(std::string_view value) {
    auto names = split_discoverers_shared(value);
    if (names->empty()) return {{std::string(UNKNOWN_LABEL), 1.0}};
    auto caches = current_caches();  // one generation for every name of the field
    const double share = 1.0 / static_cast<double>(names->size());
    DiscovererCredits credits;
    for (const std::string& name : *names) {
        std::string canonical = canonical_value_in(*caches, FIELD_DISCOVERER, name);
        if (canonical.empty()) canonical = name;
        auto it = std::find_if(credits.begin(), credits.end(), [&](const auto& c) { return c.first == canonical; });
        if (it == credits.end()) credits.emplace_back(std::move(canonical), share);
        else it->second += share;
    }
    if (credits.size() > 1) {
        std::vector<std::pair<std::string, size_t>> folded;
        // Each name is folded once and sorted along with its index; every index occurs once, so
        // the credits can be moved out below. Stable sorting keeps field order among equal folded
        // names.
        for (size_t i = 0; i < credits.size(); ++i) folded.emplace_back(casefold(credits[i].first), i);
        std::stable_sort(folded.begin(), folded.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        DiscovererCredits sorted;
        sorted.reserve(credits.size());
        for (const auto& f : folded) sorted.push_back(std::move(credits[f.second]));
        credits = std::move(sorted);
    }
    return credits;
}

std::shared_ptr<const CanonicalNameMaps> canonical_name_maps() { return canonical_maps(*current_caches()); }

std::string canonical_value(std::string_view field, std::string_view value) {
    return canonical_value_in(*current_caches(), field, value);
}

// A build still running on the old generation stores its result there, so maps begun before the
// clear cannot turn up in the new one.
void clear_derived_caches() {
    auto fresh = std::make_shared<DerivedCaches>();
    std::shared_ptr<DerivedCaches> old;
    {
        std::lock_guard lock(generation_mutex);
        old = std::exchange(generation_slot(), fresh);
    }
    // `old` dies here, outside the lock (or later, with its last reader).
}

}  // namespace corvane
