/*
 * Answers a term search over the catalogue pages with hits, counts and statistics. search_cached
 * asks the search database first and, where the caller allows it, falls back to scanning the
 * cached pages with find_hits. The scan turns each page into lines, parses them into records,
 * applies term and filters, and then attaches context and a label to each hit. Both paths fill the
 * same result fields, from which the statistics are computed last.
 */
#include "corvane_core/search.h"

#include <algorithm>
#include <unordered_set>

#include "corvane_core/http.h"
#include "corvane_core/page_cache.h"
#include "corvane_core/parser.h"
#include "corvane_core/search_db.h"
#include "corvane_core/stations.h"
#include "corvane_core/text.h"

namespace corvane {

namespace {

// Modes that look in one record field, so a line without a record cannot match in them. Any other
// mode string searches the whole line.
bool is_field_mode(const std::string& mode) { return mode == "discoverer" || mode == "minor_name"; }

// Copies the half-open, zero-based range [from, to) and numbers the lines from 1. Callers must
// keep from <= to <= lines.size(): the subtraction is unsigned and the indexing unchecked.
ContextLines context_range(const std::vector<std::string>& lines, size_t from, size_t to) {
    ContextLines out;
    out.reserve(to - from);
    for (size_t k = from; k < to; ++k) out.emplace_back(static_cast<long long>(k) + 1, lines[k]);
    return out;
}

}  // namespace

// Field modes need no test, as the match came from that field. Otherwise the fields containing the
// term are listed in a fixed order, for example "Kleinplanetenname, Entdeckername".
std::string hit_type_for_term(const CatalogueRecord& record, const std::string& term, const std::string& mode) {
    if (mode == "discoverer") return "Entdeckername";
    if (mode == "minor_name") return "Kleinplanetenname";
    const std::string term_cf = casefold(term);
    std::string out;
    if (!term_cf.empty()) {
        auto add_if = [&](const std::string& value, const char* label) {
            if (!contains(casefold(value), term_cf)) return;
            if (!out.empty()) out += ", ";
            out += label;
        };
        add_if(record.minor_planet_name, "Kleinplanetenname");
        add_if(record.discoverer, "Entdeckername");
        add_if(record.station_name, "Stationsname");
    }
    // Reached with an empty term, or when the term stands only outside the three fields, as with
    // lines that are no record.
    return out.empty() ? "Text" : out;
}

bool record_matches_term(const CatalogueRecord& record, const std::string& line, const std::string& term,
                         const std::string& mode) {
    const std::string term_cf = casefold(term);
    // Comes before the mode tests, so an empty term admits even a record whose searched field is
    // empty.
    if (term_cf.empty()) return true;
    if (mode == "discoverer") return contains(casefold(record.discoverer), term_cf);
    if (mode == "minor_name") return contains(casefold(record.minor_planet_name), term_cf);
    return contains(casefold(line), term_cf);
}

std::pair<std::vector<CatalogueRecord>, long long> find_hits(const std::string& term,
                                                              const std::map<std::string, std::string>& pages,
                                                              const std::string& mode,
                                                              const SearchFilters& filters) {
    std::vector<std::string> urls;
    urls.reserve(pages.size());
    for (const auto& [url, text] : pages) urls.push_back(url);
    // The map yields its URLs in string order; the order of the hits rests on this sort, as
    // nothing sorts them afterwards.
    sort_pages(urls);

    const std::string term_cf = casefold(term);
    const bool field_mode = is_field_mode(mode);
    const bool filtered = filters.active();
    const std::string station_folded = fold_station_text(filters.station);
    std::vector<CatalogueRecord> hits;
    std::unordered_set<std::string> numbers;

    for (const std::string& url : urls) {
        const std::vector<std::string> lines = html_to_text_lines(pages.at(url));
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            const long long line_no = static_cast<long long>(i) + 1;
            std::optional<CatalogueRecord> parsed = parse_mpc_line(line, url, line_no, false);
            CatalogueRecord hit;
            if (!parsed) {
                // Filters admit object rows only, and a line that is no record is none.
                if (field_mode || filtered) continue;
                // Without a term, field mode or filters, every unparsed line becomes a hit,
                // carrying only its location and text.
                if (!term_cf.empty() && !contains(casefold(line), term_cf)) continue;
                hit.url = url;
                hit.page = page_filename(url);
                hit.mpc_file = hit.page;
                hit.line_no = line_no;
                hit.line = line;
            } else {
                // Rejects rows that are no object before the term comparison and the station
                // lookup are spent on them.
                if (filtered && !parsed->is_object()) continue;
                if (!record_matches_term(*parsed, line, term, mode)) continue;
                hit = std::move(*parsed);
                // Must run before the filters and before hit_type_for_term, which reads the
                // station name.
                enrich_station(hit);
                if (filtered && !record_passes_filters(hit, filters, station_folded)) continue;
            }
            // Up to two lines on each side, cut at the page ends. For i = 5 these are indexes 3
            // and 4, numbered 4 and 5, then 6 and 7, numbered 7 and 8; for i = 0 the first range
            // is empty.
            hit.before = context_range(lines, i >= 2 ? i - 2 : 0, i);
            hit.after = context_range(lines, i + 1, std::min(lines.size(), i + 3));
            // Hits without a number stay out of the count and a repeated number counts once, so
            // the count can be lower than the number of hits.
            if (!hit.minor_planet_number.empty()) numbers.insert(hit.minor_planet_number);
            hit.hit_type = hit_type_for_term(hit, term, mode);
            hits.push_back(std::move(hit));
        }
    }
    // Pages were visited in page order and lines in line order already.
    return {std::move(hits), static_cast<long long>(numbers.size())};
}

SearchResult search_cached(const std::string& term, const std::string& mode, const SearchFilters& filters,
                           DatabaseUse use) {
    SearchResult result;
    result.term = term;
    result.mode = mode;
    result.filters = filters;
    bool from_database = false;
    try {
        DatabaseHits db = find_hits_in_search_database(term, mode, filters, use);
        result.hits = std::move(db.hits);
        result.asteroid_count = db.asteroid_count;
        result.pages_examined = db.pages_examined;
        result.errors = std::move(db.errors);
        // Set last, so an exception anywhere above leaves it false and the scan below overwrites
        // the hits, counts and errors.
        from_database = true;
    } catch (...) {
        // The pages may be half refreshed by the other process: no scan of them then.
        if (use == DatabaseUse::as_is) throw;
        // Silent: the page scan below gives the same kind of answer.
    }
    if (!from_database) {
        auto [pages, errors] = load_cached_pages();
        auto [hits, count] = find_hits(term, pages, mode, filters);
        result.hits = std::move(hits);
        result.asteroid_count = count;
        result.pages_examined = static_cast<long long>(pages.size());
        result.errors = std::move(errors);
    }
    result.stats = build_statistics(result.hits, result.pages_examined, result.asteroid_count);
    return result;
}

}  // namespace corvane
