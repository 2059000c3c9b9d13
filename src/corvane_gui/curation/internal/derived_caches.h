// Internal to the curation library: the process-wide derived caches and the small
// thread-safe tables behind them.
//
// All derived caches of one "generation" live in one DerivedCaches object. A reader
// takes the current generation once per call and uses only it, so every lookup of one
// call sees the same overrides; clear_derived_caches() publishes a fresh, empty
// generation in one step. Slots inside a generation are built into a local value and
// published under the generation's lock; incremental tables insert whole entries only.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "corvane_gui/curation/names.h"
#include "corvane_gui/curation/overrides.h"
#include "corvane_gui/curation/station_codes.h"

namespace corvane::curation_detail {

struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    size_t operator()(const std::string& s) const noexcept { return std::hash<std::string_view>{}(s); }
};

inline size_t mix_hash(size_t h) noexcept {
    // spreads the bits used to pick a shard (std::hash may be weak in the high bits)
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h;
}

// Bounded remembered results of a pure function of a string. Each shard keeps a young
// and an old table; when the young one is full it becomes the old one and the former
// old one is dropped, so the table holds between `capacity` and twice that many recent
// entries with an LRU-like order, at the price of one hash lookup per table.
template <class V>
class BoundedMemo {
public:
    explicit BoundedMemo(size_t capacity) : per_shard_((capacity + SHARDS - 1) / SHARDS) {}

    std::optional<V> get(std::string_view key) {
        Shard& s = shard(key);
        std::lock_guard lock(s.mutex);
        if (auto it = s.young.find(key); it != s.young.end()) return it->second;
        if (auto it = s.old.find(key); it != s.old.end()) {
            V value = it->second;
            insert_locked(s, std::string(key), value);
            return value;
        }
        return std::nullopt;
    }

    void put(std::string_view key, const V& value) {
        Shard& s = shard(key);
        std::lock_guard lock(s.mutex);
        insert_locked(s, std::string(key), value);
    }

    template <class F>
    V get_or_compute(std::string_view key, F&& compute) {
        if (auto hit = get(key)) return std::move(*hit);
        V value = compute(key);
        put(key, value);
        return value;
    }

    void clear() {
        for (auto& s : shards_) {
            std::lock_guard lock(s.mutex);
            s.young.clear();
            s.old.clear();
        }
    }

private:
    static constexpr size_t SHARDS = 16;
    using Table = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;
    struct Shard {
        std::mutex mutex;
        Table young, old;
    };

    Shard& shard(std::string_view key) { return shards_[mix_hash(StringHash{}(key)) % SHARDS]; }

    void insert_locked(Shard& s, std::string key, const V& value) {
        if (s.young.size() >= per_shard_) {
            s.old = std::move(s.young);
            s.young = Table();
            s.young.reserve(per_shard_);
        }
        s.young.insert_or_assign(std::move(key), value);
    }

    size_t per_shard_;
    std::array<Shard, SHARDS> shards_;
};

// An unbounded thread-safe table (it lives for one cache generation).
template <class K, class V, class Hash, class Eq>
class ShardedTable {
public:
    template <class Key>
    std::optional<V> get(const Key& key) const {
        Shard& s = shard(key);
        std::lock_guard lock(s.mutex);
        if (auto it = s.table.find(key); it != s.table.end()) return it->second;
        return std::nullopt;
    }
    template <class Key>
    void put(const Key& key, K owned, V value) {
        Shard& s = shard(key);
        std::lock_guard lock(s.mutex);
        s.table.try_emplace(std::move(owned), std::move(value));
    }

private:
    static constexpr size_t SHARDS = 16;
    struct Shard {
        std::mutex mutex;
        std::unordered_map<K, V, Hash, Eq> table;
    };
    template <class Key>
    Shard& shard(const Key& key) const {
        return shards_[mix_hash(Hash{}(key)) % SHARDS];
    }
    mutable std::array<Shard, SHARDS> shards_;
};

// (discoverer, station name) pair as a key, looked up without copying the texts.
struct TextPair {
    std::string discoverer, station;
};
struct TextPairView {
    std::string_view discoverer, station;
};
struct TextPairHash {
    using is_transparent = void;
    size_t operator()(const TextPairView& p) const noexcept {
        size_t a = std::hash<std::string_view>{}(p.discoverer);
        size_t b = std::hash<std::string_view>{}(p.station);
        return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
    }
    size_t operator()(const TextPair& p) const noexcept { return (*this)(TextPairView{p.discoverer, p.station}); }
};
struct TextPairEq {
    using is_transparent = void;
    static TextPairView view(const TextPair& p) { return {p.discoverer, p.station}; }
    static TextPairView view(const TextPairView& p) { return p; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const noexcept {
        TextPairView x = view(a), y = view(b);
        return x.discoverer == y.discoverer && x.station == y.station;
    }
};

// The loaded override files of one generation, with their key maps.
struct OverrideState {
    std::shared_ptr<const NameVariantOverrides> names;
    std::shared_ptr<const StationCodeOverrides> codes;
    std::shared_ptr<const std::map<std::string, OverrideKeyMap>> name_keys;
    std::shared_ptr<const OverrideKeyMap> code_keys;
};

using CandidateTable =
    ShardedTable<std::string, std::shared_ptr<const CodeCandidates>, StringHash, std::equal_to<>>;
using AssignmentTable = ShardedTable<TextPair, std::shared_ptr<const StationCodeAssignment>, TextPairHash, TextPairEq>;

// Per-pair assignments are valid for one station list (the exact-name step reads it).
struct AssignmentCache {
    std::shared_ptr<const StationMaps> stations;
    AssignmentTable table;
};

// Station entries and index of the current station list, for callers that pass none.
struct DefaultStationIndex {
    std::shared_ptr<const StationMaps> stations;
    StationEntries entries;
    StationTokenIndex index;
};

struct DerivedCaches {
    std::mutex mutex;  // guards the shared_ptr slots below
    std::shared_ptr<const OverrideState> overrides;
    std::shared_ptr<const CanonicalNameMaps> canonical;
    std::shared_ptr<AssignmentCache> assignments;
    std::shared_ptr<const DefaultStationIndex> default_index;

    std::mutex overrides_build;  // one builder at a time; others wait for its result
    std::mutex canonical_build;
    std::mutex default_index_build;

    CandidateTable candidates;  // variant key of a text -> its candidates
    CandidateTable similar;     // variant key of a station text -> its similar-name entry
};

// The current generation.
std::shared_ptr<DerivedCaches> current_caches();

// Slots of a generation, built on first use.
std::shared_ptr<const OverrideState> override_state(DerivedCaches& caches);      // overrides.cpp
std::shared_ptr<const CanonicalNameMaps> canonical_maps(DerivedCaches& caches);  // names.cpp

// Lookups against one generation's overrides.
std::string override_target(const OverrideState& state, std::string_view field, const std::string& normalized_value);
std::string code_override(const OverrideState& state, std::string_view text);
std::string code_override_for_key(const OverrideState& state, const std::string& variant_key);

// canonical_value against one generation.
std::string canonical_value_in(DerivedCaches& caches, std::string_view field, std::string_view value);

// split_discoverers without copying the remembered list.
std::shared_ptr<const std::vector<std::string>> split_discoverers_shared(std::string_view value);

}  // namespace corvane::curation_detail
