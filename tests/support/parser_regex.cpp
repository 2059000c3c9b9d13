/*
 * Splits catalogue list lines into their fields with RE2 patterns. parse_mpc_line finds the
 * bracketed number, cuts the name out by column and gives the rest to parse_discovery_rest, which
 * takes designation and date and passes the tail on to split_once and split_discoverer_reference.
 * extract_minor_planet is a second way in, for number and name alone. RE2 reports byte positions
 * while columns count code points, and code_points connects the two. Match groups are views into
 * the searched text, so that text must stay alive and unchanged while they are read.
 */
#include "support/parser_regex.h"

#include <re2/re2.h>

#include <algorithm>
#include <string>
#include <vector>

#include "corvane_core/text.h"

namespace corvane::regex_parser {

const char* const WS_CLASS =
    "[\\t\\n\\x{0B}\\f\\r\\x{1C}-\\x{20}\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}"
    "\\x{202F}\\x{205F}\\x{3000}]";

namespace {

// RE2's own \s knows ASCII white space only, so it is replaced by WS_CLASS, and \d is written out
// as [0-9]. Other escapes pass through unchanged. The replacement brings its own brackets, so a
// pattern must not use \s or \d inside a character class.
std::string with_ws(std::string pattern) {
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '\\' && i + 1 < pattern.size() && pattern[i + 1] == 's') {
            out += WS_CLASS;
            ++i;
        } else if (pattern[i] == '\\' && i + 1 < pattern.size() && pattern[i + 1] == 'd') {
            out += "[0-9]";
            ++i;
        } else {
            out.push_back(pattern[i]);
        }
    }
    return out;
}

// The callers read groups by index and not by name, with an array one larger than the number of
// groups because index 0 is the whole match. A new group in a pattern shifts the indices behind
// it.
struct Patterns {
    RE2 paren_number{with_ws(R"(\((?P<number>\d{1,7})\))")};
    RE2 paren_minor_planet{with_ws(R"(\((?P<number>\d{1,7})\)\s+(?P<rest>.+))")};
    RE2 plain_minor_planet{with_ws(R"(^\s*(?P<number>\d{1,7})\s+(?P<rest>.+))")};
    // The lazy designation makes the first fitting date win: in "1998 AB 1998 01 02* X" the
    // leading 1998 is not followed by two digits, so the designation is "1998 AB " and the day
    // "02*".
    RE2 discovery{with_ws(
        R"(^(?P<designation>.*?)(?P<year>\d{4})\s+(?P<month>\d{2})\s+(?P<day>\d{2}\*?)\s+(?P<trail>.*)$)")};
    RE2 reference{with_ws(R"(^(?P<reference>\d{3,})\s+(?P<name>.+)$)")};
    RE2 wide_gap{with_ws(R"(\s{2,})")};
};

const Patterns& patterns() {
    // Compiled once, on the first call; the initialization of a local static is thread-safe.
    static const Patterns p;
    return p;
}

// Python's str methods, on code points.
struct CodePoint {
    char32_t cp;
    // Byte offsets into the source text, with end one past the last byte.
    size_t begin, end;
};

std::vector<CodePoint> code_points(std::string_view s) {
    std::vector<CodePoint> out;
    size_t i = 0;
    while (i < s.size()) {
        size_t b = i;
        char32_t cp = next_code_point(s, i);
        out.push_back({cp, b, i});
    }
    return out;
}

std::string py_strip(std::string_view s) {
    std::vector<CodePoint> u = code_points(s);
    size_t b = 0, e = u.size();
    while (b < e && is_unicode_space(u[b].cp)) ++b;
    while (e > b && is_unicode_space(u[e - 1].cp)) --e;
    if (b == e) return {};
    return std::string(s.substr(u[b].begin, u[e - 1].end - u[b].begin));
}

// " ".join(s.split())
std::string py_collapse(std::string_view s) {
    std::string out;
    bool in_word = false;
    for (const CodePoint& c : code_points(s)) {
        if (is_unicode_space(c.cp)) {
            in_word = false;
            continue;
        }
        if (!in_word && !out.empty()) out.push_back(' ');
        in_word = true;
        out.append(s.substr(c.begin, c.end - c.begin));
    }
    return out;
}

// s[from:to] by code points
std::string py_slice(std::string_view s, size_t from, size_t to) {
    // The end is clamped, so npos means up to the end of the text; a start behind the end gives an
    // empty string.
    std::vector<CodePoint> u = code_points(s);
    if (from >= u.size()) return {};
    size_t last = std::min(to, u.size());
    if (last <= from) return {};
    return std::string(s.substr(u[from].begin, u[last - 1].end - u[from].begin));
}

// re.split(WIDE_GAP, s, maxsplit=1)
std::vector<std::string> split_once(std::string_view s) {
    re2::StringPiece text(s.data(), s.size()), m;
    // "a  b  c" gives "a" and "b  c"; without a wide gap the whole text is the single element, so
    // element 0 exists in either case.
    if (patterns().wide_gap.Match(text, 0, text.size(), RE2::UNANCHORED, &m, 1)) {
        size_t b = static_cast<size_t>(m.data() - text.data());
        return {std::string(s.substr(0, b)), std::string(s.substr(b + m.size()))};
    }
    return {std::string(s)};
}

std::string piece(const re2::StringPiece& p) { return std::string(p.data(), p.size()); }

}  // namespace

std::pair<std::string, std::string> split_discoverer_reference(std::string_view text) {
    std::string t = py_collapse(text);
    re2::StringPiece in(t), g[3];
    // Three digits or more in front count as a reference: "012345 Palomar" is split, while "24
    // Palomar" stays whole as the discoverer.
    if (patterns().reference.Match(in, 0, in.size(), RE2::ANCHOR_START, g, 3))
        return {piece(g[1]), py_collapse(piece(g[2]))};
    return {"", t};
}

DiscoveryFields parse_discovery_rest(std::string_view rest_in) {
    std::string rest = py_strip(rest_in);
    re2::StringPiece in(rest), g[6];
    DiscoveryFields f;
    // Without a date, or with nothing behind it, the whole text becomes the designation and the
    // other fields stay empty.
    if (!patterns().discovery.Match(in, 0, in.size(), RE2::ANCHOR_START, g, 6)) {
        f.designation = py_collapse(rest);
        return f;
    }
    f.designation = py_collapse(piece(g[1]));
    std::string day = piece(g[4]);
    if (!day.empty() && day.back() == '*') day.pop_back();
    f.date = piece(g[2]) + "-" + piece(g[3]) + "-" + day;
    f.year = piece(g[2]);
    // The first gap of two or more white-space characters ends the station, so station names may
    // contain single spaces. With no such gap the whole tail is the station.
    std::vector<std::string> parts = split_once(py_strip(piece(g[5])));
    f.station = py_collapse(parts[0]);
    std::string disc = parts.size() > 1 ? parts[1] : std::string();
    auto [reference, discoverer] = split_discoverer_reference(disc);
    f.reference = reference;
    f.discoverer = discoverer;
    return f;
}

std::optional<CatalogueRecord> parse_mpc_line(std::string_view line, long long line_no) {
    re2::StringPiece in(line.data(), line.size()), g[2];
    if (!patterns().paren_number.Match(in, 0, in.size(), RE2::UNANCHORED, g, 2)) return std::nullopt;
    size_t end = static_cast<size_t>(g[0].data() - in.data()) + g[0].size();
    std::string after(line.substr(end));
    // One space separates the number from the name column; a second one already counts as a column
    // of the name.
    if (!after.empty() && after[0] == ' ') after.erase(0, 1);
    std::string name = py_strip(py_slice(after, 0, 20));
    std::string rest = py_strip(py_slice(after, 20, std::string::npos));
    DiscoveryFields f = parse_discovery_rest(rest);
    // A bracketed number alone does not make a record: "(433) Eros" has a name but nothing from
    // column 20 on, and gives nullopt.
    if (f.designation.empty() && f.date.empty() && f.station.empty() && f.discoverer.empty()) return std::nullopt;
    CatalogueRecord r;
    r.line_no = line_no;
    r.line = std::string(line);
    r.minor_planet_number = piece(g[1]);
    r.minor_planet_name = name;
    r.prov_designation = f.designation;
    r.discovery_date = f.date;
    r.discovery_year = f.year;
    r.station_name = f.station;
    r.discoverer = f.discoverer;
    r.discovery_reference = f.reference;
    return r;
}

std::string clean_name_candidate(std::string_view text) {
    std::string front = py_strip(split_once(py_strip(text))[0]);
    if (front.empty()) return {};
    // Keeps the first word and then trims commas and semicolons from it, so "Eros, x" gives
    // "Eros".
    std::string word = front.substr(0, front.find(' '));
    size_t b = word.find_first_not_of(" ,;\t");
    if (b == std::string::npos) return {};
    size_t e = word.find_last_not_of(" ,;\t");
    return word.substr(b, e - b + 1);
}

std::pair<std::string, std::string> extract_minor_planet(std::string_view line) {
    re2::StringPiece in(line.data(), line.size()), g[3];
    if (patterns().paren_minor_planet.Match(in, 0, in.size(), RE2::UNANCHORED, g, 3)) {
        // The number group ends right before the bracket, so close is the index of ")".
        size_t close = static_cast<size_t>(g[1].data() - in.data()) + g[1].size();
        std::string after(line.substr(close + 1));
        // Columns 1 to 20 after the separating space, as in parse_mpc_line. With other white space
        // there are no columns to rely on, and the first word is taken.
        if (!after.empty() && after[0] == ' ') return {piece(g[1]), py_strip(py_slice(after, 1, 21))};
        return {piece(g[1]), clean_name_candidate(piece(g[2]))};
    }
    if (patterns().plain_minor_planet.Match(in, 0, in.size(), RE2::ANCHOR_START, g, 3))
        return {piece(g[1]), clean_name_candidate(piece(g[2]))};
    return {"", ""};
}

}  // namespace corvane::regex_parser
