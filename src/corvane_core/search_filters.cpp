/*
 * Turns the filter texts of a search into typed filters, decides whether a catalogue record passes
 * them, and words them for reports and file names. The public parse functions write their outputs
 * only on success, so parse_filter_texts can gather results in a local SearchFilters and hand it
 * over once no text was rejected. Records hold years and numbers as text: years are compared as
 * padded text, numbers by their leading digits. Station names are compared in folded form, with
 * the filter's side folded beforehand by the caller of record_passes_filters.
 */
#include "corvane_core/search_filters.h"

#include <charconv>
#include <cstdio>

#include "corvane_core/digest.h"
#include "corvane_core/text.h"

namespace corvane {

namespace {

bool parse_whole(std::string_view text, long long& value) {
    text = trim_view(text);
    if (text.empty()) return false;
    // Digits only: from_chars alone would accept a leading minus. A value too large for long long
    // passes this loop and is caught by the error code below.
    for (char c : text)
        if (c < '0' || c > '9') return false;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && p == text.data() + text.size();
}

// "A" or "A-B" with A <= B, both within [low, high].
FilterProblem parse_range(std::string_view text, long long low, long long high, long long& from, long long& to) {
    text = trim_view(text);
    // The first dash splits the text: "1920-1930" gives 1920 and 1930, "-5" fails on its empty
    // left part, and "1-2-3" fails because "2-3" is not all digits.
    const size_t dash = text.find('-');
    long long a = 0, b = 0;
    if (dash == std::string_view::npos) {
        if (!parse_whole(text, a)) return FilterProblem::not_numeric;
        b = a;
    } else if (!parse_whole(text.substr(0, dash), a) || !parse_whole(text.substr(dash + 1), b)) {
        return FilterProblem::not_numeric;
    }
    // Limits are checked before order, so the year text "2000-0" is reported as not_numeric, not
    // as reversed.
    if (a < low || a > high || b < low || b > high) return FilterProblem::not_numeric;
    if (a > b) return FilterProblem::reversed;
    from = a;
    to = b;
    return FilterProblem::none;
}

// The integer SQLite's CAST(minor_number AS INTEGER) gives for the digit texts of the column.
long long leading_number(std::string_view text) {
    text = trim_view(text);
    long long v = 0;
    // Reading stops once v exceeds MAX_FILTER_NUMBER. v is then at most 9999999999, which cannot
    // overflow and still lies above any bound parse_number_range accepts. "12a" gives 12, and a
    // text without leading digits gives 0.
    size_t i = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && v <= MAX_FILTER_NUMBER) v = v * 10 + (text[i++] - '0');
    return v;
}

std::string range_text(long long a, long long b) {
    return a == b ? std::to_string(a) : std::to_string(a) + "-" + std::to_string(b);
}

}  // namespace

FilterProblem parse_year_range(std::string_view text, int& from, int& to) {
    long long a = 0, b = 0;
    const FilterProblem p = parse_range(text, MIN_FILTER_YEAR, MAX_FILTER_YEAR, a, b);
    if (p == FilterProblem::none) {
        // The limits 1 to 9999 were enforced by parse_range, so the casts lose nothing.
        from = static_cast<int>(a);
        to = static_cast<int>(b);
    }
    return p;
}

FilterProblem parse_number_range(std::string_view text, long long& from, long long& to) {
    return parse_range(text, 1, MAX_FILTER_NUMBER, from, to);
}

FilterProblem parse_station_code(std::string_view text, std::string& code) {
    text = trim_view(text);
    // The size counts bytes, so a two-byte UTF-8 letter plus one digit gets past this test, but
    // its bytes then fail the character test in the loop.
    if (text.size() != 3) return FilterProblem::bad_code;
    std::string out;
    for (char c : text) {
        const bool digit = c >= '0' && c <= '9', upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z';
        if (!digit && !upper && !lower) return FilterProblem::bad_code;
        out.push_back(lower ? static_cast<char>(c - 'a' + 'A') : c);
    }
    code = std::move(out);
    return FilterProblem::none;
}

FilterProblem parse_named(std::string_view text, bool& named) {
    const std::string t = ascii_lower(trim_view(text));
    if (t == "yes" || t == "ja") {
        named = true;
        return FilterProblem::none;
    }
    if (t == "no" || t == "nein") {
        named = false;
        return FilterProblem::none;
    }
    return FilterProblem::bad_named;
}

FilterProblem check_search_mode(std::string_view mode) {
    // The mode must match exactly; unlike the named text it is neither trimmed nor lower-cased, so
    // "All" is bad_mode.
    return mode == "discoverer" || mode == "minor_name" || mode == "all" ? FilterProblem::none
                                                                          : FilterProblem::bad_mode;
}

std::optional<FilterTextError> parse_filter_texts(const FilterTexts& texts, SearchFilters& out) {
    SearchFilters f;
    f.station = trim(texts.station);
    // Emptiness is tested before trimming: a code text of blanks is an error, while a station text
    // of blanks trims to empty and sets no filter.
    if (!texts.code.empty())
        if (FilterProblem p = parse_station_code(texts.code, f.code); p != FilterProblem::none)
            return FilterTextError{FilterField::code, p};
    if (!texts.years.empty()) {
        int from = 0, to = 0;
        if (FilterProblem p = parse_year_range(texts.years, from, to); p != FilterProblem::none)
            return FilterTextError{FilterField::years, p};
        f.year_from = from;
        f.year_to = to;
    }
    if (!texts.named.empty()) {
        bool named = false;
        if (FilterProblem p = parse_named(texts.named, named); p != FilterProblem::none)
            return FilterTextError{FilterField::named, p};
        f.named = named;
    }
    if (!texts.numbers.empty()) {
        long long from = 0, to = 0;
        if (FilterProblem p = parse_number_range(texts.numbers, from, to); p != FilterProblem::none)
            return FilterTextError{FilterField::numbers, p};
        f.number_from = from;
        f.number_to = to;
    }
    out = std::move(f);
    return std::nullopt;
}

std::string fold_station_text(std::string_view text) { return casefold(strip_accents(text)); }

std::string year_bound_text(int year) {
    char buf[16];
    // Padding makes text order equal number order: 987 becomes "0987" and sorts before "1000",
    // where "987" would sort after it.
    std::snprintf(buf, sizeof buf, "%04d", year);
    return buf;
}

bool record_passes_filters(const CatalogueRecord& r, const SearchFilters& f, const std::string& station_folded) {
    if (!f.active()) return true;
    if (!r.is_object()) return false;
    if (!f.code.empty() && r.station_code != f.code) return false;
    if (f.year_from && f.year_to) {
        if (r.discovery_year < year_bound_text(*f.year_from) || r.discovery_year > year_bound_text(*f.year_to))
            return false;
    }
    // Both sides are "unnamed" against "wanted named", so equality means a mismatch: an empty name
    // with named = true is rejected, and so is a present name with named = false.
    if (f.named && r.minor_planet_name.empty() == *f.named) return false;
    if (f.number_from && f.number_to) {
        // An object without a number is outside every number range.
        if (r.minor_planet_number.empty()) return false;
        const long long n = leading_number(r.minor_planet_number);
        if (n < *f.number_from || n > *f.number_to) return false;
    }
    if (!f.station.empty() && !contains(fold_station_text(r.station_name), station_folded)) return false;
    return true;
}

std::string describe_filters(const SearchFilters& f) {
    std::string out;
    auto add = [&](const std::string& part) {
        if (!out.empty()) out += ", ";
        out += part;
    };
    if (!f.station.empty()) add("Station \"" + f.station + "\"");
    if (!f.code.empty()) add("Code " + f.code);
    if (f.year_from && f.year_to)
        add((*f.year_from == *f.year_to ? "Jahr " : "Jahre ") + range_text(*f.year_from, *f.year_to));
    if (f.named) add(*f.named ? "benannt" : "unbenannt");
    if (f.number_from && f.number_to)
        add((*f.number_from == *f.number_to ? "Nummer " : "Nummern ") + range_text(*f.number_from, *f.number_to));
    return out;
}

std::string filters_file_suffix(const SearchFilters& f) {
    std::string out;
    // Hashing the folded text keeps free text out of the file name and gives spellings that differ
    // only in case or accents the same eight hex digits.
    if (!f.station.empty()) out += "+s" + sha256_hex(fold_station_text(trim(f.station))).substr(0, 8);
    if (!f.code.empty()) out += "+c" + f.code;
    if (f.year_from && f.year_to) out += "+y" + range_text(*f.year_from, *f.year_to);
    if (f.named) out += *f.named ? "+named" : "+unnamed";
    if (f.number_from && f.number_to) out += "+n" + range_text(*f.number_from, *f.number_to);
    return out;
}

}  // namespace corvane
