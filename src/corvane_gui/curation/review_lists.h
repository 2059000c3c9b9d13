// The two review lists the user decides overrides from: spelling-variant groups and
// station-code candidates. Each is one streaming pass over the cached pages with the
// raw spellings of the lines (no overrides applied).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvane_core/common.h"
#include "corvane_core/page_cache.h"
#include "corvane_core/executor.h"
#include "corvane_gui/curation/station_codes.h"

namespace corvane {

// The pages of the cached address list that have a cached copy, in page order.
struct CachedPages {
    std::vector<std::string> urls;
    PageIndex index;
};
CachedPages cached_pages_in_order();
// The text of one of them; none when it cannot be read (skipped like a missing copy).
std::optional<std::string> read_listed_page(const CachedPages& pages, size_t i);

// Pages of the cached address list that the cache can read, in page order, one page in
// memory at a time. visit(url, text) per page; after_page(done, total) after each page
// (total: pages with a cached copy). A page that cannot be read is skipped.
void for_each_cached_page(const std::function<void(const std::string& url, const std::string& text)>& visit,
                          const std::function<void(long long done, long long total)>& after_page = {});

// The same pass with produce(url, text) on worker threads and consume(result) on the
// calling thread in page order; only a few pages are in memory at a time.
template <typename R>
void parallel_page_pass(const std::function<R(const std::string& url, const std::string& text)>& produce,
                        const std::function<void(R&&)>& consume,
                        const std::function<void(long long done, long long total)>& after_page = {}) {
    const CachedPages pages = cached_pages_in_order();
    const long long total = static_cast<long long>(pages.urls.size());
    ordered_parallel<std::optional<R>>(
        pages.urls.size(),
        [&](size_t i) -> std::optional<R> {
            std::optional<std::string> text = read_listed_page(pages, i);
            if (!text) return std::nullopt;
            return produce(pages.urls[i], *text);
        },
        [&](size_t i, std::optional<R>&& result) {
            if (result) consume(std::move(*result));
            if (after_page) after_page(static_cast<long long>(i + 1), total);
        });
}

// Every parsed line of one page (1-based line numbers), in line order.
std::vector<CatalogueRecord> parse_page_records(const std::string& url, const std::string& text);

inline constexpr const char* VARIANT_FIELD_STATION = "Stationsname";
inline constexpr const char* VARIANT_FIELD_DISCOVERER = "Entdecker";

struct VariantGroup {
    std::string field;  // "Stationsname" or "Entdecker"
    std::string label;  // the shared variant key
    std::vector<std::pair<std::string, long long>> names;  // most frequent first, ties in order met
    long long total = 0;
};

struct CodeCandidateRow {
    std::string discoverer;  // trimmed discoverer text
    std::string station;     // trimmed station name
    std::string discoverer_codes;
    std::string station_codes;
    CodeCandidates discoverer_candidates;
    CodeCandidates station_candidates;
    std::string example;  // minor-planet number of the first line
    long long count = 0;
};

// Progress step station_variants, one per page. Ordered by total descending, then label.
std::vector<VariantGroup> collect_station_variant_groups(const ProgressCallback& progress = {});
// Progress step discoverer_codes, one per page. Ordered by count descending, then
// case-folded discoverer, then case-folded station.
std::vector<CodeCandidateRow> collect_discoverer_code_candidates(const ProgressCallback& progress = {});

}  // namespace corvane
