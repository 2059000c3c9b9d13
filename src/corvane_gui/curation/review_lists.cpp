/*
 * Builds two lists from the cached catalogue pages: groups of spellings that share a variant key,
 * and discoverer and station pairs with scored station codes. In both, worker threads parse and
 * count one page into a small result, and the calling thread merges these results in page order.
 * "First met" order and first examples therefore depend on the pages and not on thread timing.
 * Codes are scored only after the merge, once for each distinct text. The sorts come last and are
 * stable, so equal entries stay in the order met.
 */
#include "corvane_gui/curation/review_lists.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "corvane_core/http.h"
#include "corvane_core/parser.h"
#include "corvane_core/text.h"
#include "corvane_gui/curation/names.h"

namespace corvane {

// Sorting comes before the filter, and the filter keeps the order, so a position in the returned
// urls is also the page position used for reading and for progress.
CachedPages cached_pages_in_order() {
    CachedPages pages;
    std::vector<std::string> urls = load_cached_urls();
    sort_pages(urls);
    // Loaded once and returned beside the addresses, so the filter here and the later reads of the
    // same pass look pages up in the same index.
    pages.index = load_index();
    for (auto& url : urls)
        if (has_cached_page(url, pages.index)) pages.urls.push_back(std::move(url));
    return pages;
}

// The position i is not checked and must be below pages.urls.size(). The exception stops here so
// that one bad page does not end a whole pass.
std::optional<std::string> read_listed_page(const CachedPages& pages, size_t i) {
    try {
        return read_cached_page(pages.urls[i], pages.index);
    } catch (const std::exception&) {
        return std::nullopt;  // listed but unreadable: skipped like a missing copy
    }
}

void for_each_cached_page(const std::function<void(const std::string& url, const std::string& text)>& visit,
                          const std::function<void(long long done, long long total)>& after_page) {
    const CachedPages pages = cached_pages_in_order();
    const long long total = static_cast<long long>(pages.urls.size());
    for (size_t i = 0; i < pages.urls.size(); ++i) {
        if (auto text = read_listed_page(pages, i)) visit(pages.urls[i], *text);
        // Called for a page that could not be read as well, so done climbs by one each time and
        // ends at total.
        if (after_page) after_page(static_cast<long long>(i + 1), total);
    }
}

std::vector<CatalogueRecord> parse_page_records(const std::string& url, const std::string& text) {
    std::vector<std::string> lines = html_to_text_lines(text);
    std::vector<CatalogueRecord> records;
    records.reserve(lines.size());
    // The line number counts the lines that hold no record too. If only the third line parses, its
    // record gets number 3 and not 1.
    for (size_t i = 0; i < lines.size(); ++i)
        if (auto r = parse_mpc_line(lines[i], url, static_cast<long long>(i + 1))) records.push_back(std::move(*r));
    return records;
}

namespace {

// (spelling, variant key, count) in the order first met.
struct Spelling {
    std::string spelling, key;
    long long count = 0;
};

// Keeps the entries in a vector for their order and a map from spelling to position for the
// lookup. Positions stay valid when the vector grows, where pointers would not.
class SpellingCounter {
public:
    void add(const std::string& spelling, const std::string& key, long long count = 1) {
        auto [it, fresh] = slot_.try_emplace(spelling, items_.size());
        // A new entry starts at 0 because the next line adds the count for new and known spellings
        // alike. The key is stored with the first add of a spelling, and later adds leave it as it
        // is.
        if (fresh) items_.push_back({spelling, key, 0});
        items_[it->second].count += count;
    }
    const std::vector<Spelling>& items() const { return items_; }

    // Keys with at least two spellings, spellings most frequent first.
    void append_groups(const char* field, std::vector<VariantGroup>& out) const {
        std::vector<VariantGroup> groups;
        // Maps a key to its position in groups, so the groups come out in the order in which their
        // keys were first met.
        std::unordered_map<std::string, size_t> group_of_key;
        for (const auto& s : items_) {
            auto [it, fresh] = group_of_key.try_emplace(s.key, groups.size());
            if (fresh) groups.push_back(VariantGroup{field, s.key, {}, 0});
            groups[it->second].names.emplace_back(s.spelling, s.count);
        }
        for (auto& g : groups) {
            // A key with a single spelling offers nothing to unify, so it gives no group.
            if (g.names.size() < 2) continue;
            // Stable, so spellings with equal counts stay in the order met: counts 4, 9, 4 become
            // 9, 4, 4, and the total below is 17.
            std::stable_sort(g.names.begin(), g.names.end(),
                             [](const auto& a, const auto& b) { return a.second > b.second; });
            for (const auto& n : g.names) g.total += n.second;
            out.push_back(std::move(g));
        }
    }

private:
    std::vector<Spelling> items_;
    std::unordered_map<std::string, size_t> slot_;
};

// Exact texts with their number of lines, in the order first met.
struct TextCounter {
    std::vector<std::pair<std::string, long long>> items;
    std::unordered_map<std::string, size_t> slot;
    void add(const std::string& text) {
        auto [it, fresh] = slot.try_emplace(text, items.size());
        if (fresh) items.emplace_back(text, 0);
        ++items[it->second].second;
    }
};

// What one page hands from its worker to the merging thread: names already split, keyed and
// counted.
struct PageSpellings {
    SpellingCounter stations, discoverers;
};

}  // namespace

std::vector<VariantGroup> collect_station_variant_groups(const ProgressCallback& progress) {
    SpellingCounter stations, discoverers;
    // The result type is spelled out because it cannot be deduced from lambdas passed as
    // std::function.
    parallel_page_pass<PageSpellings>(
        [](const std::string& url, const std::string& text) {
            // Counted per page by exact text first, so each spelling's key and each
            // field's split is worked out once per page. The order of first lines is
            // kept: a name is first met on the first line of the first field holding it.
            TextCounter stations, fields;
            for (const auto& r : parse_page_records(url, text)) {
                std::string station = trim(r.station_name);
                if (!station.empty()) stations.add(station);
                if (!r.discoverer.empty()) fields.add(r.discoverer);
            }
            PageSpellings out;
            for (const auto& [station, lines] : stations.items) {
                std::string key = station_variant_key(station);
                // The spelling enters with all its lines at once: a name on 12 lines of the page
                // is keyed once and adds 12. An empty key is left out, as it would tie unrelated
                // texts together.
                if (!key.empty()) out.stations.add(station, key, lines);
            }
            for (const auto& [field, lines] : fields.items) {
                for (const auto& name : split_discoverers(field)) {
                    std::string key = station_variant_key(name);
                    // A name found in several fields collects the lines of each: 5 lines of one
                    // field and 3 of another give 8.
                    if (!key.empty()) out.discoverers.add(name, key, lines);
                }
            }
            return out;
        },
        [&](PageSpellings&& page) {
            // The merge runs on the calling thread, one page after the other, so the shared
            // counters need no lock.
            for (const auto& s : page.stations.items()) stations.add(s.spelling, s.key, s.count);
            for (const auto& s : page.discoverers.items()) discoverers.add(s.spelling, s.key, s.count);
        },
        [&](long long done, long long total) {
            report(progress, ProgressStep::station_variants, done, total);
        });

    std::vector<VariantGroup> groups;
    // Stations go in first. As the sort below is stable, a station group stays ahead of a
    // discoverer group with the same total and label.
    stations.append_groups(VARIANT_FIELD_STATION, groups);
    discoverers.append_groups(VARIANT_FIELD_DISCOVERER, groups);
    // Labels are variant keys (lower-case ASCII), so they compare as their case folding.
    std::stable_sort(groups.begin(), groups.end(), [](const VariantGroup& a, const VariantGroup& b) {
        if (a.total != b.total) return a.total > b.total;
        return a.label < b.label;
    });
    return groups;
}

namespace {

// (discoverer, station) pairs of trimmed texts with their lines and first example.
struct PairCount {
    std::string discoverer, station, example;
    long long count = 0;
};

class PairCounter {
public:
    void add(std::string discoverer, std::string station, const std::string& example, long long count) {
        // The zero character keeps the two texts apart in the joined key: without it "ab" + "c"
        // and "a" + "bc" would count as one pair. The key is built before the texts are moved
        // below, and key_ is a member so that its buffer is reused.
        key_.assign(discoverer);
        key_.push_back('\0');
        key_.append(station);
        auto [it, fresh] = slot_.try_emplace(key_, items.size());
        // The example is stored only with the first line of a pair; later lines just raise the
        // count.
        if (fresh) items.push_back({std::move(discoverer), std::move(station), example, 0});
        items[it->second].count += count;
    }
    std::vector<PairCount> items;

private:
    std::unordered_map<std::string, size_t> slot_;
    std::string key_;
};

}  // namespace

std::vector<CodeCandidateRow> collect_discoverer_code_candidates(const ProgressCallback& progress) {
    const StationEntries entries = station_code_entries();
    const StationTokenIndex token_index = station_code_token_index(entries);

    // Count the pairs first (page by page, on worker threads), then score each distinct
    // text once: the candidate memory of the pass.
    PairCounter pairs;
    parallel_page_pass<PairCounter>(
        [](const std::string& url, const std::string& text) {
            PairCounter page;
            for (const auto& r : parse_page_records(url, text)) {
                std::string discoverer = trim(r.discoverer);
                std::string station = trim(r.station_name);
                // One empty text is allowed, since the other can still yield a code; a pair of two
                // empty texts cannot.
                if (discoverer.empty() && station.empty()) continue;
                page.add(std::move(discoverer), std::move(station), r.minor_planet_number, 1);
            }
            return page;
        },
        [&](PairCounter&& page) {
            // The texts can be moved because the page result is dropped after the merge. The first
            // page holding a pair supplies its example.
            for (auto& p : page.items) pairs.add(std::move(p.discoverer), std::move(p.station), p.example, p.count);
        },
        [&](long long done, long long total) {
            report(progress, ProgressStep::discoverer_codes, done, total);
        });

    // These pointers, and the views in text_slot, refer to strings inside pairs.items, so that
    // vector must not grow or give up its texts until the scoring is done.
    std::vector<const std::string*> texts;
    std::unordered_map<std::string_view, size_t> text_slot;
    auto text_index = [&](const std::string& t) {
        auto [it, fresh] = text_slot.try_emplace(t, texts.size());
        // A text used both as discoverer and as station gets one slot, as its score does not
        // depend on the field it came from.
        if (fresh) texts.push_back(&t);
        return it->second;
    };
    std::vector<std::pair<size_t, size_t>> pair_texts;  // text indices, SIZE_MAX for an empty text
    constexpr size_t NONE = static_cast<size_t>(-1);
    pair_texts.reserve(pairs.items.size());
    for (const auto& p : pairs.items)
        pair_texts.emplace_back(p.discoverer.empty() ? NONE : text_index(p.discoverer),
                                p.station.empty() ? NONE : text_index(p.station));

    struct Scored {
        CodeCandidates candidates;
        std::string formatted;
    };
    // Sized before the workers start, so each writes its own elements and nothing is reallocated
    // under them.
    std::vector<Scored> scored(texts.size());
    constexpr size_t CHUNK = 64;
    // The chunk count is rounded up: 130 texts give (130 + 63) / 64 = 3 chunks, the last with
    // texts 128 and 129. The char result is a dummy, since the work goes straight into scored.
    ordered_parallel<char>(
        (texts.size() + CHUNK - 1) / CHUNK,
        [&](size_t chunk) {
            for (size_t i = chunk * CHUNK; i < std::min(texts.size(), (chunk + 1) * CHUNK); ++i) {
                scored[i].candidates = station_code_candidates_for_text(*texts[i], entries, &token_index, 3);
                scored[i].formatted = format_code_candidates(scored[i].candidates);
            }
            return char{};
        },
        [](size_t, char&&) {});

    // Stands in for the result of an empty text, so the rows below can be filled without a special
    // case.
    static const Scored none;
    std::vector<CodeCandidateRow> rows;
    for (size_t i = 0; i < pairs.items.size(); ++i) {
        const Scored& d = pair_texts[i].first == NONE ? none : scored[pair_texts[i].first];
        const Scored& s = pair_texts[i].second == NONE ? none : scored[pair_texts[i].second];
        // A pair gets a row as soon as one side has a candidate.
        if (d.candidates.empty() && s.candidates.empty()) continue;
        PairCount& p = pairs.items[i];
        CodeCandidateRow row;
        row.discoverer = p.discoverer;
        row.station = p.station;
        row.discoverer_codes = d.formatted;
        row.station_codes = s.formatted;
        row.discoverer_candidates = d.candidates;
        row.station_candidates = s.candidates;
        row.example = p.example;
        row.count = p.count;
        rows.push_back(std::move(row));
    }

    // Folded once per row instead of in each comparison. The entries match rows by position, so
    // rows must stay in place while the indices are sorted.
    std::vector<std::pair<std::string, std::string>> folded;
    folded.reserve(rows.size());
    for (const auto& r : rows) folded.emplace_back(casefold(r.discoverer), casefold(r.station));
    std::vector<size_t> order(rows.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (rows[a].count != rows[b].count) return rows[a].count > rows[b].count;
        return folded[a] < folded[b];
    });
    std::vector<CodeCandidateRow> sorted;
    sorted.reserve(rows.size());
    // Each row is moved once, which is allowed because order holds every index exactly once.
    for (size_t i : order) sorted.push_back(std::move(rows[i]));
    return sorted;
}

}  // namespace corvane
