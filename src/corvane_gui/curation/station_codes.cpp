/*
 * Finds the station code for a discoverer text and a station name and records which rule produced
 * it. The rules run in a fixed order: overrides, the discoverer's candidates if the text hints at
 * a station, the exact name, candidates by shared words, similar spellings, and then unknown. The
 * first part is done by draft_assignment and the rest by finish_assignment, so a batch can draft
 * on threads and do the exact lookups in order. Texts are compared by variant key, and results are
 * kept in shared caches. An index refers to entries by position and so must belong to the list
 * passed with it.
 */
#include "corvane_gui/curation/station_codes.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>

#include "corvane_core/json_io.h"
#include "corvane_core/statistics.h"
#include "corvane_core/text.h"
#include "internal/derived_caches.h"
#include "internal/station_code_steps.h"
#include "corvane_gui/curation/names.h"

namespace corvane {

using namespace curation_detail;

namespace {

using Words = std::vector<std::string_view>;

// The words are views into key, so key has to outlive them.
Words split_words(std::string_view key) {
    Words out;
    size_t i = 0;
    while (i < key.size()) {
        size_t j = key.find(' ', i);
        if (j == std::string_view::npos) j = key.size();
        // Skips the empty pieces between repeated spaces and at the ends, so "a  b" gives two
        // words.
        if (j > i) out.push_back(key.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

bool all_digits(std::string_view w) {
    // The empty test is needed because all_of is true for an empty range.
    return !w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> distinct_sorted(std::string_view key) {
    std::vector<std::string> out;
    for (auto w : split_words(key)) out.emplace_back(w);
    // The order serves two purposes: unique removes only neighbouring duplicates, and callers look
    // words up by binary search.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Score of an entry sharing `shared` words with the text, or -1 below the cut.
int score_of(std::string_view text_key, size_t text_words, std::string_view entry_key, size_t entry_words,
             size_t shared) {
    // Without a shared word there is no score, even if one key happens to lie inside the other. An
    // empty entry key has to go too, as it would be found in every text.
    if (shared == 0 || entry_key.empty()) return -1;
    int score;
    if (entry_key == text_key) {
        score = 100;
    } else if ((entry_key.size() > text_key.size() && entry_key.find(text_key) != std::string_view::npos) ||
               (text_key.size() > entry_key.size() && text_key.find(entry_key) != std::string_view::npos)) {
        // One key lies inside the other. The test is on characters, so it also holds where a word
        // is only partly covered.
        score = 92;
    } else {
        // The words found in either key: 2 in the text, 3 in the entry and 1 shared make 4, so the
        // score is 100 * 1 / 4 = 25 and falls below the cut.
        const size_t union_count = std::max<size_t>(1, text_words + entry_words - shared);
        score = static_cast<int>(100 * shared / union_count);
        // Rewards an entry that has all the words of the text. Two of three entry words give 66 +
        // 25 = 91; the same two words in another order give 125, which the last line caps at 100.
        if (shared == text_words) score += 25;
    }
    return score < 45 ? -1 : std::min(score, 100);
}

// Best first is what callers rely on when they take front(). The code breaks ties, so equal scores
// do not come out in a random order.
void order_and_cut(CodeCandidates& out, size_t limit) {
    std::sort(out.begin(), out.end(), [](const CodeCandidate& a, const CodeCandidate& b) {
        if (a.score != b.score) return a.score > b.score;
        return a.code < b.code;
    });
    if (out.size() > limit) out.resize(limit);
}

// Scores the entries against one key. Without an index every entry's key and words are worked out
// again; with one, only entries reached through a shared word are looked at.
CodeCandidates candidates_for_key(std::string_view variant_key, const StationEntries& entries,
                                  const StationTokenIndex* index, size_t limit) {
    // Digit words of the text say nothing about the station ("Survey 2").
    Words words;
    // Rebuilt from the remaining words in their original order, since the equality and containment
    // tests need the phrase. The words themselves are sorted and made distinct below for counting.
    std::string text_key;
    for (auto w : split_words(variant_key)) {
        if (all_digits(w)) continue;
        if (!text_key.empty()) text_key.push_back(' ');
        text_key += w;
        words.push_back(w);
    }
    // A key of one or two letters would be contained in far too many names.
    if (text_key.size() < 3) return {};
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());

    CodeCandidates out;
    if (!index) {
        for (const StationEntry& e : entries) {
            const std::string key = station_variant_key(e.name);
            const std::vector<std::string> entry_words = distinct_sorted(key);
            size_t shared = 0;
            for (auto w : words) shared += std::binary_search(entry_words.begin(), entry_words.end(), w);
            int score = score_of(text_key, words.size(), key, entry_words.size(), shared);
            if (score >= 0) out.push_back({e.code, e.name, score, e.code_url});
        }
        order_and_cut(out, limit);
        return out;
    }

    // Shared words counted through the postings of the text's long words; the entries
    // reached that way are the ones to score.
    constexpr std::uint32_t NONE = UINT32_MAX;
    std::vector<std::uint32_t> short_ids;
    // Kept per thread so that the array is not allocated and cleared for each text. This works
    // only if all counts are zero between calls, which the reset in the loop below ensures.
    thread_local std::vector<std::uint16_t> counts;
    thread_local std::vector<std::uint32_t> touched;
    if (counts.size() < index->entry_words.size()) counts.assign(index->entry_words.size(), 0);
    touched.clear();
    for (auto w : words) {
        auto it = index->word_ids.find(std::string(w));
        const std::uint32_t id = it == index->word_ids.end() ? NONE : it->second;
        // A word unknown to the list reaches no entry, but it still counts in words.size() and so
        // lowers the score.
        if (id == NONE) continue;
        // Short words have an id but no postings. They are checked later, and only in entries that
        // a longer word has reached.
        if (w.size() < 3) {
            short_ids.push_back(id);
            continue;
        }
        for (std::uint32_t e : index->postings[id])
            if (counts[e]++ == 0) touched.push_back(e);
    }
    // Back to list order, so that of several entries with the same code the first one is kept.
    std::sort(touched.begin(), touched.end());
    std::unordered_set<std::string_view> codes;
    for (std::uint32_t e : touched) {
        size_t shared = counts[e];
        // Must come before the skips below: a count left behind would be added to the next text
        // scored on this thread.
        counts[e] = 0;
        if (e >= entries.size()) continue;
        if (!index->unique_codes && !codes.insert(entries[e].code).second) continue;  // each code once
        const auto& ew = index->entry_words[e];
        // Adds the short words left out above. The ids of each entry are sorted, as the binary
        // search requires.
        for (std::uint32_t id : short_ids) shared += std::binary_search(ew.begin(), ew.end(), id);
        int score = score_of(text_key, words.size(), index->keys[e], ew.size(), shared);
        if (score >= 0) out.push_back({entries[e].code, entries[e].name, score, entries[e].code_url});
    }
    order_and_cut(out, limit);
    return out;
}

// Edit distance (insertions, deletions, substitutions) of a and b, or limit + 1 when it
// is larger.
size_t bounded_edit_distance(std::string_view a, std::string_view b, size_t limit) {
    const size_t n = a.size(), m = b.size();
    // The distance is at least the difference in length, so such pairs need no table.
    if ((n > m ? n - m : m - n) > limit) return limit + 1;
    // Two rows are enough, as each cell needs only the row above and its left neighbour. prev
    // starts as the cost of building the first j letters of b from nothing.
    std::vector<size_t> prev(m + 1), cur(m + 1);
    for (size_t j = 0; j <= m; ++j) prev[j] = j;
    for (size_t i = 1; i <= n; ++i) {
        cur[0] = i;
        size_t row_min = cur[0];
        for (size_t j = 1; j <= m; ++j) {
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] != b[j - 1])});
            row_min = std::min(row_min, cur[j]);
        }
        // Later rows cannot fall below the smallest value of this one, so the result is already
        // known to exceed the limit.
        if (row_min > limit) return limit + 1;
        std::swap(prev, cur);
    }
    // After the last swap prev holds the finished row. For an empty a it is still the starting
    // row, which gives the length of b.
    return std::min(prev[m], limit + 1);
}

// The variant keys of a station name and of its parts ("Crimea-Nauchnyi": the whole,
// "crimea", "nauchnyi").
std::vector<std::string> name_part_keys(std::string_view name) {
    std::vector<std::string> out;
    if (std::string whole = station_variant_key(name); !whole.empty()) out.push_back(std::move(whole));
    size_t start = 0;
    // Stays false for a name without a separator, whose only part would repeat the whole name.
    bool split = false;
    // Runs one step past the last character so that the final part is closed as well.
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && !std::strchr(",-/()", name[i])) continue;
        if (i < name.size()) split = true;
        if (split) {
            std::string part = station_variant_key(name.substr(start, i - start));
            // Parts with the same key, or with the key of the whole name, are kept once.
            if (!part.empty() && std::find(out.begin(), out.end(), part) == out.end()) out.push_back(std::move(part));
        }
        start = i + 1;
    }
    return out;
}

// Compares the text with names and name parts letter by letter and gives at most one entry, the
// closest. The words are joined without spaces, so "mauna kea" and "maunakea" are equal here.
CodeCandidates similar_candidates_for_key(std::string_view variant_key, const StationEntries& entries,
                                          const StationTokenIndex* index) {
    std::string text;
    Words text_words;
    for (auto w : split_words(variant_key))
        if (!all_digits(w)) {
            text += w;
            text_words.push_back(w);
        }
    if (text.size() < SIMILAR_NAME_MIN_CHARS) return {};
    // One edit for every four letters, at most two: 7 letters allow 1 edit, 8 or more allow 2.
    const size_t budget = std::min<size_t>(2, text.size() / 4);
    // One above the budget means that nothing has been found yet, so the first accepted name
    // replaces it.
    size_t best_edits = budget + 1;
    const StationEntry* best = nullptr;
    // The edits allowed against one run: a letter per four of the text's letters outside
    // the words the run has too, at most two. A shared "observatory" then does not let
    // two other names two letters apart pass for each other.
    auto run_budget = [&](const Words& words, size_t first, size_t last) {
        size_t own = 0;
        for (auto w : text_words)
            if (std::find(words.begin() + static_cast<std::ptrdiff_t>(first),
                          words.begin() + static_cast<std::ptrdiff_t>(last) + 1, w) ==
                words.begin() + static_cast<std::ptrdiff_t>(last) + 1)
                own += w.size();
        // No value means that too few letters are left to judge by, and the run is skipped. That
        // includes a run that has all the words of the text.
        return own < SIMILAR_NAME_MIN_CHARS ? std::nullopt : std::optional<size_t>(std::min<size_t>(2, own / 4));
    };
    std::string run;
    std::vector<std::string> own_parts;
    for (size_t e = 0; e < entries.size(); ++e) {
        const std::vector<std::string>* parts;
        // Taken from the index where it covers the entry; otherwise the parts are worked out in
        // own_parts, which keeps them alive for the loop below.
        if (index && e < index->part_keys.size()) {
            parts = &index->part_keys[e];
        } else {
            own_parts = name_part_keys(entries[e].name);
            parts = &own_parts;
        }
        for (const std::string& part : *parts) {
            const Words words = split_words(part);
            if (words.empty()) continue;
            const size_t i = 0, j = words.size() - 1;
            run.clear();
            for (auto w : words) run += w;
            {
                // Two cheap length tests before the costlier steps: a run more than budget letters
                // longer or shorter cannot be within reach.
                if (run.size() > text.size() + budget) continue;
                if (run.size() + budget < text.size()) continue;
                const std::optional<size_t> allowed = run_budget(words, i, j);
                if (!allowed) continue;
                // Spellings of one name keep its start; invented names a letter or two
                // from a real one mostly do not ("Klarstar" and "Flarestar").
                if (run.compare(0, 2, text, 0, 2) != 0) continue;
                // The limit includes best_edits itself so that ties can still be seen. Anything
                // worse comes back as best_edits + 1, which the comparison below turns down.
                const size_t edits = bounded_edit_distance(text, run, std::min(*allowed, best_edits));
                if (edits > *allowed) continue;
                // With equal edits the smaller code wins, so the result does not depend on the
                // order of the entries.
                if (edits < best_edits || (edits == best_edits && best && entries[e].code < best->code)) {
                    best_edits = edits;
                    best = &entries[e];
                }
            }
        }
    }
    if (!best || best_edits > budget) return {};
    // No edits give 89, one gives 85 and two give 81, so the score alone never reaches the 90 that
    // makes the traffic light green.
    return {CodeCandidate{best->code, best->name, 89 - 4 * static_cast<int>(best_edits), best->code_url}};
}

// One shared empty list, so callers may dereference the result without a null check.
const std::shared_ptr<const CodeCandidates>& no_candidates() {
    static const std::shared_ptr<const CodeCandidates> empty = std::make_shared<const CodeCandidates>();
    return empty;
}

// Compares whole words, so a hint word inside a longer word does not count.
bool key_suggests_station(std::string_view key) {
    for (auto w : split_words(key))
        if (std::find(STATION_HINT_WORDS.begin(), STATION_HINT_WORDS.end(), w) != STATION_HINT_WORDS.end()) return true;
    return false;
}

// Fills the fields common to all rules. The candidate texts stay unset, and the caller adds them
// where its rule has any.
StationCodeAssignment make_assignment(std::string code, AssignmentSource source, int score, std::string_view text) {
    StationCodeAssignment a;
    a.code = std::move(code);
    a.source = std::string(assignment_source_text(source));
    a.source_kind = source;
    a.score = score;
    a.text = std::string(text);
    return a;
}

}  // namespace

namespace curation_detail {

// Through the candidate cache, for a text whose variant key is known.
std::shared_ptr<const CodeCandidates> cached_candidates_for_key(DerivedCaches& caches, const std::string& key,
                                                                const StationEntries& entries,
                                                                const StationTokenIndex* index) {
    if (key.empty()) return no_candidates();
    // Nothing is held between this lookup and the put, so two threads may work out the same key at
    // once; for the same entries they reach the same list.
    if (auto hit = caches.candidates.get(std::string_view(key))) return *hit;
    auto computed = std::make_shared<const CodeCandidates>(candidates_for_key(key, entries, index, 3));
    caches.candidates.put(std::string_view(key), key, computed);
    return computed;
}

std::shared_ptr<const CodeCandidates> cached_similar_for_key(DerivedCaches& caches, const std::string& key,
                                                             const StationEntries& entries,
                                                             const StationTokenIndex* index) {
    if (key.empty()) return no_candidates();
    if (auto hit = caches.similar.get(std::string_view(key))) return *hit;
    auto computed = std::make_shared<const CodeCandidates>(similar_candidates_for_key(key, entries, index));
    // An empty result is stored too, so a text without a similar name does not go through the
    // whole list again.
    caches.similar.put(std::string_view(key), key, computed);
    return computed;
}


// Does the steps that need no exact name lookup. On return either done is set or
// discoverer_candidates is, and finish_assignment relies on that.
AssignmentDraft draft_assignment(DerivedCaches& caches, std::string_view discoverer, std::string_view station_name,
                                 const StationEntries& entries, const StationTokenIndex* index) {
    AssignmentDraft d;
    // each text's variant key once: it serves the override, the hint words and the candidates
    const std::string discoverer_key = station_variant_key(discoverer);
    // Kept in the draft because the second half looks up its candidates by this key.
    d.station_key = station_variant_key(station_name);
    auto state = override_state(caches);
    // The discoverer's override is asked first and therefore beats one for the station name.
    if (std::string code = code_override_for_key(*state, discoverer_key); !code.empty()) {
        d.done = make_assignment(std::move(code), AssignmentSource::override_discoverer, 100, discoverer);
        return d;
    }
    if (std::string code = code_override_for_key(*state, d.station_key); !code.empty()) {
        d.done = make_assignment(std::move(code), AssignmentSource::override_station, 100, station_name);
        return d;
    }
    // Fetched even if the text has no hint word, because an unknown result lists these candidates.
    // Without a hint word they are for display only and never decide the code.
    d.discoverer_candidates = cached_candidates_for_key(caches, discoverer_key, entries, index);
    if (key_suggests_station(discoverer_key)) {
        if (std::string code = best_station_code_from_candidates(*d.discoverer_candidates); !code.empty()) {
            // The chosen code is the one at the front of the list, so the front's score belongs to
            // it.
            d.done = make_assignment(std::move(code), AssignmentSource::discoverer_candidate, d.discoverer_candidates->front().score,
                                     discoverer);
            d.done->discoverer_candidates = format_code_candidates(*d.discoverer_candidates);
        }
    }
    return d;
}

// The rest: the exact name lookup, then the station name's candidates.
StationCodeAssignment finish_assignment(DerivedCaches& caches, AssignmentDraft&& d, std::string_view discoverer,
                                        std::string_view station_name, const StationEntries& entries,
                                        const StationTokenIndex* index) {
    // The draft is given up by the caller, so its result can be moved out.
    if (d.done) return std::move(*d.done);
    if (!station_name.empty()) {
        // Asked before the candidates, because a name that is on the list needs no scoring.
        StationEntry exact = station_entry_for_name(station_name);
        if (!exact.code.empty()) return make_assignment(std::move(exact.code), AssignmentSource::station_exact, 100, station_name);
    }
    auto station_candidates = cached_candidates_for_key(caches, d.station_key, entries, index);
    if (std::string code = best_station_code_from_candidates(*station_candidates); !code.empty()) {
        auto a = make_assignment(std::move(code), AssignmentSource::station_candidate, station_candidates->front().score, station_name);
        a.station_candidates = format_code_candidates(*station_candidates);
        return a;
    }
    // Spellings that share no word with the list ("Mauna Kea", "Nauchnij").
    auto similar = cached_similar_for_key(caches, d.station_key, entries, index);
    // The similar list was already filtered by edits and holds at most one entry, so its front is
    // taken without a threshold.
    if (!similar->empty()) {
        auto a = make_assignment(similar->front().code, AssignmentSource::station_similar, similar->front().score, station_name);
        a.station_candidates = format_code_candidates(*similar);
        return a;
    }
    // The text shown is the station name, or the discoverer if there is none. Both candidate lists
    // are added, so the report shows what came close.
    auto a = make_assignment(std::string(UNKNOWN_LABEL), AssignmentSource::unknown, 0, station_name.empty() ? discoverer : station_name);
    a.discoverer_candidates = format_code_candidates(*d.discoverer_candidates);
    a.station_candidates = format_code_candidates(*station_candidates);
    return a;
}

std::shared_ptr<AssignmentCache> assignment_cache(DerivedCaches& caches,
                                                  const std::shared_ptr<const StationMaps>& stations) {
    std::lock_guard lock(caches.mutex);
    // The table is valid for one station list only and is replaced when a different one is loaded.
    // Callers still holding the old table keep it alive through their pointer.
    if (!caches.assignments || caches.assignments->stations != stations) {
        auto fresh = std::make_shared<AssignmentCache>();
        fresh->stations = stations;
        caches.assignments = std::move(fresh);
    }
    return caches.assignments;
}

}  // namespace curation_detail

namespace {

std::shared_ptr<const CodeCandidates> cached_candidates(DerivedCaches& caches, std::string_view text,
                                                        const StationEntries& entries, const StationTokenIndex* index) {
    if (text.empty()) return no_candidates();
    return cached_candidates_for_key(caches, station_variant_key(text), entries, index);
}

// Both halves in a row on one thread, for a single pair.
StationCodeAssignment compute_assignment(DerivedCaches& caches, std::string_view discoverer,
                                         std::string_view station_name, const StationEntries& entries,
                                         const StationTokenIndex* index) {
    return finish_assignment(caches, draft_assignment(caches, discoverer, station_name, entries, index), discoverer,
                             station_name, entries, index);
}

// The one implementation behind both the bare code and the assignment.
std::shared_ptr<const StationCodeAssignment> assignment_for(std::string_view discoverer, std::string_view station_name,
                                                            const StationEntries& entries,
                                                            const StationTokenIndex* index) {
    auto caches = current_caches();
    auto table = assignment_cache(*caches, load_station_cache());
    // The lookup works on views; owning strings are made only when a new result is stored.
    const TextPairView key{discoverer, station_name};
    if (auto hit = table->table.get(key)) return *hit;
    auto computed =
        std::make_shared<const StationCodeAssignment>(compute_assignment(*caches, discoverer, station_name, entries, index));
    table->table.put(key, TextPair{std::string(discoverer), std::string(station_name)}, computed);
    return computed;
}

std::shared_ptr<const DefaultStationIndex> default_station_index() {
    auto caches = current_caches();
    auto stations = load_station_cache();
    // Checks under the lock whether the stored index belongs to the current station list, and
    // releases the lock on return.
    auto current = [&]() -> std::shared_ptr<const DefaultStationIndex> {
        std::lock_guard lock(caches->mutex);
        if (caches->default_index && caches->default_index->stations == stations) return caches->default_index;
        return nullptr;
    };
    if (auto hit = current()) return hit;
    // Lets one thread build while others wait here. The general mutex is not held meanwhile, so
    // the other caches stay usable.
    std::lock_guard build(caches->default_index_build);
    // Asked again because another thread may have finished the index while this one waited;
    // without this each waiting thread would build it anew.
    if (auto hit = current()) return hit;
    auto built = std::make_shared<DefaultStationIndex>();
    built->stations = stations;
    built->entries = station_code_entries();
    built->index = station_code_token_index(built->entries);
    std::lock_guard lock(caches->mutex);
    caches->default_index = built;
    return built;
}

}  // namespace

StationEntries station_code_entries() {
    StationEntries out;
    auto maps = load_station_cache();
    // Without a station list the result is empty, and so no text gets a candidate.
    if (!maps) return out;
    out.reserve(maps->by_code.size());
    for (const auto& [code, entry] : maps->by_code)
        if (!entry.code.empty() && !entry.name.empty()) out.push_back(entry);
    return out;
}

// Builds keys, part_keys and entry_words with one element per entry, in the same order, so a
// position means the same in all of them and in entries.
StationTokenIndex station_code_token_index(const StationEntries& entries) {
    StationTokenIndex index;
    index.keys.reserve(entries.size());
    index.entry_words.reserve(entries.size());
    std::unordered_set<std::string_view> codes;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!codes.insert(entries[i].code).second) index.unique_codes = false;
        std::string key = station_variant_key(entries[i].name);
        std::vector<std::uint32_t> ids;
        for (const auto& w : distinct_sorted(key)) {
            // A word's id is its position in postings. The list is added in the same step, so each
            // id has one, even if it stays empty.
            auto [it, fresh] = index.word_ids.try_emplace(w, static_cast<std::uint32_t>(index.postings.size()));
            if (fresh) index.postings.emplace_back();
            ids.push_back(it->second);
            // Very short words occur in too many names to be a useful way in; they keep their id
            // for the later check.
            if (w.size() >= 3) {
                index.by_word[w].push_back(static_cast<std::uint32_t>(i));
                index.postings[it->second].push_back(static_cast<std::uint32_t>(i));
            }
        }
        // The words came in alphabetical order, but ids are given by first appearance: an old word
        // may follow a new one and have the smaller id. The binary search needs them sorted by id.
        std::sort(ids.begin(), ids.end());
        index.keys.push_back(std::move(key));
        index.part_keys.push_back(name_part_keys(entries[i].name));
        index.entry_words.push_back(std::move(ids));
    }
    return index;
}

CodeCandidates station_code_candidates_for_text(std::string_view text, const StationEntries& entries,
                                                const StationTokenIndex* index, size_t limit) {
    return candidates_for_key(station_variant_key(text), entries, index, limit);
}

// Gives texts such as "123 (92%), 456 (70%)"; an empty list gives an empty text.
std::string format_code_candidates(const CodeCandidates& candidates) {
    std::string out;
    for (const auto& c : candidates) {
        if (c.code.empty()) continue;
        if (!out.empty()) out += ", ";
        out += c.code + " (" + std::to_string(c.score) + "%)";
    }
    return out;
}

std::string best_station_code_from_candidates(const CodeCandidates& candidates, int threshold) {
    // Looking at the front is enough because the lists are sorted best first.
    if (candidates.empty() || candidates.front().score < threshold) return {};
    return candidates.front().code;
}

std::shared_ptr<const CodeCandidates> cached_station_code_candidates_for_text(std::string_view text,
                                                                              const StationEntries& entries,
                                                                              const StationTokenIndex* index) {
    return cached_candidates(*current_caches(), text, entries, index);
}

// Works directly on the list and does not touch the caches.
CodeCandidates similar_station_name_candidates(std::string_view text, const StationEntries& entries,
                                               const StationTokenIndex* index) {
    return similar_candidates_for_key(station_variant_key(text), entries, index);
}

bool discoverer_text_suggests_station(std::string_view text) {
    return !text.empty() && key_suggests_station(station_variant_key(text));
}

StationCodeAssignment station_code_assignment_for_texts(std::string_view discoverer, std::string_view station_name,
                                                        const StationEntries& entries, const StationTokenIndex& index) {
    return *assignment_for(discoverer, station_name, entries, &index);
}

StationCodeAssignment station_code_assignment_for_record(const CatalogueRecord& record, const StationEntries& entries,
                                                         const StationTokenIndex& index) {
    return station_code_assignment_for_texts(record.discoverer, record.station_name, entries, index);
}

std::string station_code_for_texts(std::string_view discoverer, std::string_view station_name,
                                   const StationEntries& entries, const StationTokenIndex& index) {
    return assignment_for(discoverer, station_name, entries, &index)->code;
}

std::string station_code_for_record(const CatalogueRecord& record, const StationEntries* entries,
                                    const StationTokenIndex* index) {
    if (!entries) {
        // The local pointer keeps the entries and the index alive during the call, even if another
        // thread replaces the shared one.
        auto defaults = default_station_index();
        return assignment_for(record.discoverer, record.station_name, defaults->entries, &defaults->index)->code;
    }
    if (!index) {
        // Built for this one call and dropped afterwards, so a caller with many records does
        // better to pass its own index.
        const StationTokenIndex built = station_code_token_index(*entries);
        return assignment_for(record.discoverer, record.station_name, *entries, &built)->code;
    }
    return assignment_for(record.discoverer, record.station_name, *entries, index)->code;
}

std::string_view assignment_source_text(AssignmentSource source) {
    switch (source) {
        case AssignmentSource::override_discoverer: return SOURCE_OVERRIDE_DISCOVERER;
        case AssignmentSource::override_station: return SOURCE_OVERRIDE_STATION;
        case AssignmentSource::discoverer_candidate: return SOURCE_DISCOVERER_CANDIDATE;
        case AssignmentSource::station_exact: return SOURCE_STATION_EXACT;
        case AssignmentSource::station_candidate: return SOURCE_STATION_CANDIDATE;
        case AssignmentSource::station_similar: return SOURCE_STATION_SIMILAR;
        case AssignmentSource::unknown: return SOURCE_UNKNOWN;
    }
    // Reached only by a value that is none of the named enumerators.
    return SOURCE_UNKNOWN;
}

TrafficLight station_code_traffic_light(std::string_view code, std::string_view source, int score) {
    auto of = [](Light light) -> TrafficLight {
        const LightWords& w = light_words(light);
        return {w.german, w.css_class, light};
    };
    // Tested first, so that a missing code is red whatever its source or score.
    if (code.empty() || code == UNKNOWN_LABEL) return of(Light::red);
    const std::string folded = casefold(source);
    // An override or an exact name is green regardless of the score; others need at least 90, so a
    // candidate with 92 is green as well.
    if (source.starts_with("Override") || folded.find("exakt") != std::string::npos || score >= 90)
        return of(Light::green);
    // A source that names a candidate is at least yellow, even at 70. Other sources need 80, so a
    // score of 81 is yellow and 79 is red.
    if (folded.find("kandidat") != std::string::npos || score >= 80) return of(Light::yellow);
    return of(Light::red);
}

}  // namespace corvane
