/*
 * Turns an observatory list, either a table page or a fixed-column text list, into maps from
 * station code and from normalised name variants to station entries, and answers lookups of
 * free-form site names from them. ensure_station_cache fetches and parses the list, writes it as
 * JSON and publishes it as the process-wide snapshot; without a download the first lookup reads
 * that JSON file. Parsing and lookup build their keys through the same normalisation and variant
 * order, so a change there also makes names stored in an existing cache file miss. The end of the
 * code fills station fields into records and builds object addresses.
 */
#include "corvane_core/stations.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <utf8proc.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <climits>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "corvane_core/http.h"
#include "corvane_core/json_io.h"
#include "corvane_core/parser.h"
#include "corvane_core/paths.h"
#include "corvane_core/settings.h"
#include "corvane_core/text.h"

namespace corvane {

// ---------------------------------------------------------------------------------------
// Station keys

namespace {

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Code points a numeric reference may not produce; they are dropped.
bool is_dropped_code_point(char32_t cp) {
    // The last test matches the two final code points of every plane: 0xFFFE and 0xFFFF, 0x1FFFE
    // and 0x1FFFF, and so on. Tab, line feed, form feed and carriage return are absent from the
    // ranges and so survive.
    return (cp >= 0x01 && cp <= 0x08) || cp == 0x0B || (cp >= 0x0E && cp <= 0x1F) || (cp >= 0x7F && cp <= 0x9F) ||
           (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE;
}

// Resolves &name; (the HTML 4 names libxml2 knows), &#NN; and &#xHH; (the semicolon is
// optional after a number). Unknown names stay as written.
std::string decode_character_references(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (c != '&') {
            out.push_back(c);
            ++i;
            continue;
        }
        if (i + 1 < s.size() && s[i + 1] == '#') {
            size_t j = i + 2;
            bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
            if (hex) ++j;
            size_t digits_start = j;
            unsigned long long value = 0;
            while (j < s.size() && (hex ? is_hex(s[j]) : (s[j] >= '0' && s[j] <= '9'))) {
                unsigned d = static_cast<unsigned>(s[j] <= '9' ? s[j] - '0' : ((s[j] | 0x20) - 'a' + 10));
                // Accumulation stops once the value has passed 0x10FFFF, so a reference with
                // hundreds of digits cannot overflow; the remaining digits are still consumed and
                // the result becomes U+FFFD below.
                if (value <= 0x10FFFF) value = value * (hex ? 16 : 10) + d;
                ++j;
            }
            // "&#" or "&#x" without a digit is no reference: only the "&" is copied and scanning
            // goes on right behind it, so the rest comes out as ordinary text.
            if (j == digits_start) {
                out.push_back(c);
                ++i;
                continue;
            }
            if (j < s.size() && s[j] == ';') ++j;
            // The order of these cases matters. 0x80 to 0x9F are read as Windows-1252 bytes, so
            // &#150; gives an en dash; the dropped range further down covers the same values and
            // would swallow them if it were tested first.
            if (value == 0) append_utf8(out, 0xFFFD);
            else if (value >= 0x80 && value <= 0x9F)
                append_utf8(out, windows_1252_code_point(static_cast<unsigned char>(value)));
            else if (value == 0x0D) out.push_back('\r');
            else if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) append_utf8(out, 0xFFFD);
            else if (!is_dropped_code_point(static_cast<char32_t>(value)))
                append_utf8(out, static_cast<char32_t>(value));
            i = j;
            continue;
        }
        // A name may have up to 32 letters or digits and, unlike a number, needs its semicolon.
        // Without one, or with a name the lookup does not know, only the "&" is copied and the
        // scan resumes at the next character.
        size_t j = i + 1;
        while (j < s.size() && j - i <= 32 && is_ascii_alnum(s[j])) ++j;
        if (j > i + 1 && j < s.size() && s[j] == ';') {
            std::string name(s.substr(i + 1, j - i - 1));
            const htmlEntityDesc* e = htmlEntityLookup(reinterpret_cast<const xmlChar*>(name.c_str()));
            if (e) {
                append_utf8(out, static_cast<char32_t>(e->value));
                i = j + 1;
                continue;
            }
        }
        out.push_back(c);
        ++i;
    }
    return out;
}

// Steps after folding: "(...)" parts and runs of anything but [a-z0-9] become one blank.
template <bool Lower>
std::string key_from_folded(std::string_view s) {
    // A separator is only noted in `pending` and written when a further key character follows, so
    // the key has no leading, trailing or double blank. "Foo (Bar) - 2" becomes "foo 2". Bytes of
    // non-ASCII characters that folding left over count as separators too.
    std::string out;
    out.reserve(s.size());
    bool pending = false;
    bool no_close = false;  // no ")" left: later "(" are ordinary characters
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if constexpr (Lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            if (pending && !out.empty()) out.push_back(' ');
            pending = false;
            out.push_back(c);
            continue;
        }
        if (c == '(' && !no_close) {
            // A part ends at the first ")" after its "(", so nesting is not followed: "(a(b)c)"
            // leaves "c". Once a search finds no ")", none can follow later either, and
            // remembering that keeps a text full of "(" from being scanned to its end again and
            // again.
            size_t close = s.find(')', i + 1);
            if (close == std::string_view::npos) no_close = true;
            else i = close;
        }
        pending = true;
    }
    return out;
}

// "&" counts as not plain because it may start a character reference, which has to be decoded
// before the key is built.
bool plain_ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80 || c == '&') return false;
    return true;
}

// Variants in the order they are tried: whole key, separator parts, first two words.
std::vector<std::string> ordered_variants(std::string_view name, const std::string& whole_key) {
    // For "Kitt Peak-Spacewatch, Arizona" this gives "kitt peak spacewatch arizona", then "kitt
    // peak spacewatch" from the comma and "kitt peak" from the hyphen; the first two words repeat
    // the last one and are dropped. Keys under three bytes are left out as too unspecific. The
    // order is significant: a lookup takes the first variant that hits.
    std::vector<std::string> v;
    auto add = [&](std::string k) {
        if (k.size() < 3) return;
        for (const auto& e : v)
            if (e == k) return;
        v.push_back(std::move(k));
    };
    add(whole_key);
    for (char sep : {',', '-', '/', ';'}) {
        // The cut is made in the raw name, since the key no longer holds any separators, and at
        // the first occurrence of each one; the part in front is then normalised by itself.
        size_t p = name.find(sep);
        if (p != std::string_view::npos) add(normalize_station_key(name.substr(0, p)));
    }
    size_t first = whole_key.find(' ');
    if (first != std::string::npos) {
        size_t second = whole_key.find(' ', first + 1);
        // Needs a second blank, that is at least three words; with two words the prefix would be
        // the whole key again.
        if (second != std::string::npos) add(whole_key.substr(0, second));
    }
    return v;
}

}  // namespace

// Plain ASCII takes a short way that lower-cases while building the key. Other text is decoded
// first, then stripped of accents and case-folded, because a reference such as &eacute; only shows
// its accent once it is resolved. Both ways must give the same key for the same name, as stored
// keys and looked-up keys may come from different ones.
std::string normalize_station_key(std::string_view text) {
    if (plain_ascii(text)) return key_from_folded<true>(text);
    std::string s = text.find('&') != std::string_view::npos ? decode_character_references(text) : std::string(text);
    return key_from_folded<false>(casefold(strip_accents(s)));
}

// The set sorts the variants, so the order of preference is lost here; lookups use
// ordered_variants directly.
std::set<std::string> station_name_variants(std::string_view name) {
    std::vector<std::string> v = ordered_variants(name, normalize_station_key(name));
    return std::set<std::string>(v.begin(), v.end());
}

// ---------------------------------------------------------------------------------------
// Site positions

std::optional<SitePosition> site_position_from_parallax(double longitude, double rho_cos, double rho_sin) {
    // NaN is how position_from_texts passes on a blank or malformed cell, so this test also covers
    // a station with incomplete constants.
    if (!std::isfinite(longitude) || !std::isfinite(rho_cos) || !std::isfinite(rho_sin)) return std::nullopt;
    if (std::hypot(rho_cos, rho_sin) < 0.5) return std::nullopt;  // the geocentre, not a site
    // The constants place the site in the meridian plane in units of the equatorial
    // radius; its geodetic latitude (height included) by the usual fixed-point iteration.
    constexpr double a = 6378137.0, f = 1 / 298.257223563, e2 = f * (2 - f);
    const double p = rho_cos * a, z = rho_sin * a;
    // This start value is already exact for a site at height zero; the loop corrects it for the
    // height. Close to the poles p is almost zero and p / cos(latitude) loses its meaning, so the
    // loop is skipped and the start value, practically 90 degrees north or south, stands.
    double latitude = std::atan2(z, p * (1 - e2));
    for (int i = 0; i < 8 && p > 1e-6; ++i) {
        const double s = std::sin(latitude);
        const double n = a / std::sqrt(1 - e2 * s * s);
        const double h = p / std::cos(latitude) - n;
        latitude = std::atan2(z, p * (1 - e2 * n / (n + h)));
    }
    // Brings any longitude into the range above -180 up to and including 180, east positive: 243.5
    // becomes -116.5, and -190 becomes 170.
    double east = std::fmod(longitude, 360.0);
    if (east < 0) east += 360.0;
    if (east > 180.0) east -= 360.0;
    return SitePosition{east, latitude * 180.0 / M_PI};
}

namespace {

// A decimal number with an optional sign; NaN for anything else (a blank cell too).
double parse_decimal(std::string_view text) {
    text = trim_view(text);
    // std::from_chars does not accept a leading plus sign, so it is removed first.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = NAN;
    if (text.empty()) return value;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number has to fill the whole text; "12.5x" gives NaN rather than 12.5. Spellings of
    // infinity do parse here and are turned away by the finiteness test in
    // site_position_from_parallax.
    if (ec != std::errc() || end != text.data() + text.size()) return NAN;
    return value;
}

std::optional<SitePosition> position_from_texts(std::string_view longitude, std::string_view rho_cos,
                                                std::string_view rho_sin) {
    return site_position_from_parallax(parse_decimal(longitude), parse_decimal(rho_cos), parse_decimal(rho_sin));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The list page

namespace {

// Decides what may not touch a station code in find_code. Letters and numbers of any script count,
// so a code next to an accented letter is seen as part of a longer word.
bool is_word_code_point(char32_t cp) {
    if (cp == '_') return true;
    if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
        case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
        case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
            return true;
        default:
            return false;
    }
}

// First run of exactly three ASCII letters or digits standing alone as a word.
std::string find_code(std::string_view text) {
    // The text is decoded to code points first so that the neighbours of a run are whole
    // characters and not single UTF-8 bytes.
    std::vector<char32_t> cps;
    size_t i = 0;
    while (i < text.size()) cps.push_back(next_code_point(text, i));
    auto ascii_alnum = [](char32_t c) { return c < 0x80 && is_ascii_alnum(static_cast<char>(c)); };
    for (size_t k = 0; k < cps.size(); ++k) {
        if (!ascii_alnum(cps[k])) continue;
        // After an underscore or a non-ASCII letter the whole run is passed over, because each
        // further character then has a word character before it. "_568" holds no code, "(568)"
        // does.
        if (k > 0 && is_word_code_point(cps[k - 1])) continue;
        size_t e = k;
        while (e < cps.size() && ascii_alnum(cps[e])) ++e;
        if (e - k == 3 && (e == cps.size() || !is_word_code_point(cps[e]))) {
            std::string code;
            for (size_t m = k; m < e; ++m) {
                char c = static_cast<char>(cps[m]);
                code.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
            }
            return code;
        }
        // Continues behind the run: "Code 568" skips the four letters at once and returns "568".
        k = e - 1;
    }
    return {};
}

bool is_element(xmlNodePtr n, const char* name) {
    return n->type == XML_ELEMENT_NODE && n->name && std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0;
}

// Document-order walk below `root` (not including it).
template <typename F>
void walk_below(xmlNodePtr root, F&& visit) {
    // Goes on without recursion, so deeply nested markup costs no stack. Children and next sibling
    // are read after the visit, so a visitor must not unlink or free the node it is given. The
    // climb stops at `root`, which keeps the walk from running into the siblings of a row or cell.
    xmlNodePtr n = root->children;
    while (n) {
        visit(n);
        if (n->children && n->type == XML_ELEMENT_NODE) {
            n = n->children;
            continue;
        }
        while (n && n != root && !n->next) n = n->parent;
        if (!n || n == root) break;
        n = n->next;
    }
}

// A blank goes before each text node so that words parted only by an element, such as a line
// break, do not run together. The reverse also holds: a word with markup inside it comes out in
// pieces.
std::string cell_text(xmlNodePtr cell) {
    std::string joined;
    walk_below(cell, [&](xmlNodePtr n) {
        if ((n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) && n->content) {
            joined.push_back(' ');
            joined += reinterpret_cast<const char*>(n->content);
        }
    });
    return normalize_spaces(joined);
}

// Path of an absolute address: after the authority, up to "?" or "#".
std::string_view url_path(std::string_view url) {
    // An address without a scheme is read from its start, and one with an authority but no path
    // gives an empty path.
    size_t colon = url.find(':');
    size_t start = colon == std::string_view::npos ? 0 : colon + 1;
    if (url.substr(start, 2) == "//") {
        size_t a = start + 2;
        size_t e = url.find_first_of("/?#", a);
        start = e == std::string_view::npos ? url.size() : e;
    }
    size_t end = url.find_first_of("?#", start);
    return url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

bool is_code_page_path(std::string_view path) {
    // ".../stations/XXX.html"
    constexpr std::string_view prefix = "/stations/";
    // The 8 is three code characters plus the five of ".html". With the 10 characters of the
    // prefix the tail is 18 long: the code sits at 10 to 12 and the extension starts at 13. Only
    // the end of the path is compared, so any leading directories may precede it.
    if (path.size() < prefix.size() + 8) return false;
    std::string_view tail = path.substr(path.size() - prefix.size() - 8);
    return tail.substr(0, prefix.size()) == prefix && is_ascii_alnum(tail[10]) && is_ascii_alnum(tail[11]) &&
           is_ascii_alnum(tail[12]) && tail.substr(13) == ".html";
}

// Returns the first http or https link of the cell that is not a code page, or an empty string.
// Relative links are resolved against the list's address first, since only then is their scheme
// known. The walk cannot be ended early, so later links are skipped once one is found.
std::string station_site_link(xmlNodePtr cell, const std::string& base) {
    std::string found;
    walk_below(cell, [&](xmlNodePtr n) {
        if (!found.empty() || !is_element(n, "a")) return;
        xmlChar* href = xmlGetProp(n, reinterpret_cast<const xmlChar*>("href"));
        if (!href) return;
        std::string ref(reinterpret_cast<const char*>(href));
        xmlFree(href);
        std::string resolved = base.empty() ? ref : resolve_url(base, ref);
        std::string scheme = url_scheme(resolved);
        if ((scheme == "http" || scheme == "https") && !is_code_page_path(url_path(resolved))) found = resolved;
    });
    return found;
}

// libxml2 is set up once, before the first parse on any thread. The caller frees the
// document (null for a page libxml2 cannot read at all).
htmlDocPtr read_html_document(std::string_view html) {
    init_libxml();
    // `html` may be pointed at this string below, so it has to live until the parse has finished.
    std::string cleaned;
    if (std::memchr(html.data(), 0, html.size()) || !is_valid_utf8(html)) {
        // libxml2 keeps text as zero-terminated strings, so a zero byte inside the page is turned
        // into a blank.
        cleaned = sanitize_utf8(html);
        for (char& c : cleaned)
            if (c == '\0') c = ' ';
        html = cleaned;
    }
    // The bytes are handed over as UTF-8, so a charset named in the page itself is ignored. Broken
    // markup is repaired as far as possible without messages, and nothing is loaded over the
    // network.
    const int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                        HTML_PARSE_IGNORE_ENC;
    // htmlReadMemory takes its length as an int; this test has to come before the cast.
    if (html.size() > static_cast<size_t>(INT_MAX)) throw Error("Stationsliste zu gross (ueber 2 GB)");
    return htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8", options);
}

// A later row with the same code replaces the code entry; a name variant keeps the
// entry of the first row that produced it.
void add_station(StationMaps& maps, StationEntry entry) {
    // The name entries are copies of their own. When a later row replaces a code, the name
    // variants of the earlier row go on showing the earlier data.
    for (const std::string& variant : ordered_variants(entry.name, normalize_station_key(entry.name)))
        maps.by_name.emplace(variant, entry);
    // The code is copied out first because the entry that holds it is moved into the map in the
    // same call.
    std::string code = entry.code;
    maps.by_code.insert_or_assign(std::move(code), std::move(entry));
}

// Recognises a heading row by its name cell. This is needed because any lone three-letter word in
// the first cell of such a row passes for a station code.
bool starts_with_station_name(std::string_view s) {
    constexpr std::string_view header = "station name";
    if (s.size() < header.size()) return false;
    for (size_t i = 0; i < header.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != header[i]) return false;
    }
    return true;
}

}  // namespace

// Takes the code from the first cell and the name from the last. An empty page or one libxml2
// cannot read gives empty maps, not an exception; ensure_station_cache turns empty maps into an
// error.
StationMaps parse_station_table(std::string_view html) {
    StationMaps maps;
    if (html.empty()) return maps;
    htmlDocPtr doc = read_html_document(html);
    if (!doc) return maps;
    const std::string base = stations_url();
    // libxml2 lays out documents and nodes with the same leading fields, so the document can serve
    // as the root of a walk that reads only its children.
    xmlNodePtr root = reinterpret_cast<xmlNodePtr>(doc);
    // The position columns as a heading row names them; a list without them has none.
    size_t longitude_column = 0, cos_column = 0, sin_column = 0;
    walk_below(root, [&](xmlNodePtr row) {
        if (!is_element(row, "tr")) return;
        std::vector<xmlNodePtr> cells;
        walk_below(row, [&](xmlNodePtr n) {
            if (is_element(n, "td") || is_element(n, "th")) cells.push_back(n);
        });
        if (cells.size() < 2) return;
        std::string code = find_code(cell_text(cells.front()));
        if (code.empty()) {
            // The first and last cells are left out, as they hold code and name. Since column 0
            // can therefore not be a position column, 0 serves as "not named". The columns found
            // stay in force for the rows that follow until another heading row changes them.
            for (size_t i = 1; i + 1 < cells.size(); ++i) {
                const std::string heading = casefold(cell_text(cells[i]));
                if (heading == "longitude" || heading == "long.") longitude_column = i;
                else if (heading == "cos") cos_column = i;
                else if (heading == "sin") sin_column = i;
            }
            return;
        }
        std::string name = cell_text(cells.back());
        if (name.empty() || starts_with_station_name(name)) return;
        StationEntry entry{code, name, station_page_url(code), station_site_link(cells.back(), base), std::nullopt};
        // All three columns must be known and lie before the last cell; in a shorter row the
        // station is still kept, just without a position.
        if (longitude_column && cos_column && sin_column &&
            std::max({longitude_column, cos_column, sin_column}) + 1 < cells.size())
            entry.position = position_from_texts(cell_text(cells[longitude_column]), cell_text(cells[cos_column]),
                                                 cell_text(cells[sin_column]));
        add_station(maps, std::move(entry));
    });
    xmlFreeDoc(doc);
    return maps;
}

// ---------------------------------------------------------------------------------------
// The catalogue site's list of observatory codes

namespace {

// Tabs to the next multiple of eight columns, as a preformatted block shows them.
std::string expand_tabs(std::string_view line) {
    // Columns are counted in code points, not bytes. A tab after "568" stands at column 3 and
    // becomes five blanks, so that the next character lands on column 8; a tab already on a
    // multiple of eight becomes eight blanks.
    if (line.find('\t') == std::string_view::npos) return std::string(line);
    std::string out;
    size_t column = 0, i = 0;
    while (i < line.size()) {
        const size_t start = i;
        if (next_code_point(line, i) == '\t') {
            const size_t blanks = 8 - column % 8;
            out.append(blanks, ' ');
            column += blanks;
        } else {
            out.append(line.substr(start, i - start));
            ++column;
        }
    }
    return out;
}

// Code and name by column: the numbers between them may touch or be blank, and names
// hold blanks of their own. False for a line of another shape.
bool read_obscodes_line(std::string_view raw, StationEntry& entry) {
    // `entry` is written only after code and name have passed their tests, so a rejected line
    // leaves it untouched. Missing or unreadable constants do not reject a line; they only leave
    // it without a position.
    const std::string line = expand_tabs(raw);
    if (line.size() < 3 || (line.size() > 3 && line[3] != ' ')) return false;
    for (size_t i = 0; i < 3; ++i)
        if (!is_ascii_alnum(line[i])) return false;
    std::string name =
        normalize_spaces(std::string_view(line).substr(byte_offset_of_code_point(line, OBSCODES_NAME_COLUMN - 1)));
    if (name.empty()) return false;
    entry.code = line.substr(0, 3);
    for (char& c : entry.code)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    entry.name = std::move(name);
    // Longitude in columns 4-13, rho cos phi' in 14-21, rho sin phi' in 22-30.
    auto columns = [&](size_t from, size_t to) {
        // Offsets are zero-based with an exclusive end, so (3, 13) means columns 4 to 13. The test
        // on `from` matters because substr throws for a start behind the end of the line, while a
        // length reaching too far is simply cut.
        return from < line.size() ? std::string_view(line).substr(from, to - from) : std::string_view();
    };
    entry.position = position_from_texts(columns(3, 13), columns(13, 21), columns(21, 30));
    return true;
}

// The texts that may hold the list: each preformatted block, then the whole page (a
// list served without markup).
std::vector<std::string> obscodes_blocks(std::string_view html) {
    std::vector<std::string> blocks;
    if (html.empty()) return blocks;
    // The owning pointer frees the document on every way out; the returned blocks are copies and
    // do not depend on it.
    std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> doc(read_html_document(html), xmlFreeDoc);
    if (!doc) return blocks;
    auto content = [](xmlNodePtr n) {
        std::string text;
        if (xmlChar* c = xmlNodeGetContent(n)) {
            text = reinterpret_cast<const char*>(c);
            xmlFree(c);
        }
        return text;
    };
    xmlNodePtr root = reinterpret_cast<xmlNodePtr>(doc.get());
    walk_below(root, [&](xmlNodePtr n) {
        if (is_element(n, "pre")) blocks.push_back(content(n));
    });
    blocks.push_back(content(root));
    return blocks;
}

}  // namespace

std::string station_source_url() {
    std::string url = stations_url();
    return url.empty() ? obscodes_url() : url;
}

// Lines count only after the header line, compared with normalised spaces on both sides. Each
// block starts with fresh maps, and the first one that yields a station wins, so the whole page is
// used only if no preformatted block did. If none does, the error tells a page without the header
// from a list without usable lines. Unlike the table parser this one throws instead of returning
// empty maps.
StationMaps parse_obscodes_page(std::string_view html) {
    if (html.size() > OBSCODES_MAX_BYTES)
        throw Error("Stationscode-Liste zu gross: " + std::to_string(html.size()) + " Bytes (hoechstens 10 MB)");
    const std::string header = normalize_spaces(OBSCODES_HEADER);
    const std::string code_url = obscodes_url();
    bool header_seen = false;
    for (const std::string& block : obscodes_blocks(html)) {
        StationMaps maps;
        bool in_list = false;
        std::string_view rest = block;
        while (!rest.empty()) {
            const size_t end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            if (!in_list) {
                in_list = normalize_spaces(line) == header;
                continue;
            }
            StationEntry entry;
            if (!read_obscodes_line(line, entry)) continue;
            entry.code_url = code_url;
            add_station(maps, std::move(entry));
        }
        header_seen = header_seen || in_list;
        if (!maps.by_code.empty()) return maps;
    }
    if (!header_seen)
        throw Error("Stationscode-Liste ohne Kopfzeile \"" + std::string(OBSCODES_HEADER) + "\"");
    throw Error("Stationscode-Liste ohne eine Zeile mit Stationscode");
}

// ---------------------------------------------------------------------------------------
// Process-wide caches. The code and lookup maps and the name-match cache that belongs to
// them form one snapshot; a download installs a new snapshot, so an answer computed from
// old maps can never land in the new name-match cache. Each thread keeps the snapshot it
// uses plus a small memo of raw site texts, and rechecks one generation counter per
// lookup, so a repeated site text costs a hash probe without touching shared locks.

namespace {

struct TextHash {
    using is_transparent = void;
    // Hashing through string_view, together with the transparent equality, lets the maps be probed
    // with a view without building a std::string.
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using MatchMap = std::unordered_map<std::string, const StationEntry*, TextHash, std::equal_to<>>;

// `maps` is not altered after installation and may be read without a lock; `mutex` guards only
// `by_key`. The pointers in `by_key` point into `maps`, so they are good as long as the snapshot
// is held.
struct Snapshot {
    std::shared_ptr<const StationMaps> maps;
    std::string source_url;  // list page the maps came from, "" when unknown
    std::shared_mutex mutex;
    MatchMap by_key;  // normalised key -> entry in maps->by_name, null for no match
};

std::mutex g_mutex;  // loading, publication and reset
// Null until the first use and again after a reset; the next access then loads the cache file.
std::shared_ptr<Snapshot> g_snapshot;
// Starts at 1 while a thread's view starts at 0, so the first lookup on each thread fetches a
// snapshot.
std::atomic<unsigned long long> g_generation{1};

// The caller holds g_mutex. The snapshot is filled before it is published and the counter moves
// after that. Threads still using the old snapshot keep it alive through their own pointer.
void install_locked(std::shared_ptr<const StationMaps> maps, std::string source_url) {
    auto snap = std::make_shared<Snapshot>();
    snap->maps = std::move(maps);
    snap->source_url = std::move(source_url);
    g_snapshot = std::move(snap);
    g_generation.fetch_add(1, std::memory_order_acq_rel);
}

// Accepts a field stored with another type: the number 568 reads as "568", null as an empty text.
std::string json_text(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return {};
    return dump_compact(v);
}

StationMap read_entry_map(const json& doc, const char* key) {
    StationMap out;
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_object()) return out;
    for (auto e = it->begin(); e != it->end(); ++e) {
        if (!e->is_object()) continue;
        StationEntry entry;
        auto field = [&](const char* k) {
            auto f = e->find(k);
            return f == e->end() ? std::string() : json_text(*f);
        };
        entry.code = field("code");
        entry.name = field("name");
        entry.code_url = field("code_url");
        entry.station_url = field("station_url");
        // A cache written before positions were kept has none: it reads as such.
        auto lon = e->find("longitude"), lat = e->find("latitude");
        if (lon != e->end() && lat != e->end() && lon->is_number() && lat->is_number())
            entry.position = SitePosition{lon->get<double>(), lat->get<double>()};
        out.emplace(e.key(), std::move(entry));
    }
    return out;
}

// The caller holds g_mutex. A snapshot is installed even if the file gave nothing usable; with
// empty maps in place, later lookups do not read the file again each time.
void install_cache_file_locked() {
    auto maps = std::make_shared<StationMaps>();
    std::string source_url;
    json doc = safe_read_json(paths().stations_cache_path, json::object());
    if (doc.is_object()) {
        maps->by_code = read_entry_map(doc, "by_code");
        maps->by_name = read_entry_map(doc, "by_name");
        if (auto it = doc.find("source_url"); it != doc.end() && it->is_string()) source_url = it->get<std::string>();
    }
    install_locked(std::move(maps), std::move(source_url));
}

std::shared_ptr<Snapshot> current_snapshot_locked() {
    if (!g_snapshot) install_cache_file_locked();
    return g_snapshot;
}

bool is_obscodes_address(std::string_view url) { return url.ends_with("/iau/lists/ObsCodes.html"); }

// A cache from the station-list site while the catalogue site's list is wanted, or the
// other way round, is fetched anew rather than kept; a file that names no source is kept.
bool from_other_source(const std::string& cached, const std::string& wanted) {
    // Only the kind of list is compared. A changed address of the same kind does not by itself
    // cause a new download.
    return !cached.empty() && is_obscodes_address(cached) != is_obscodes_address(wanted);
}

// Holding `snap` is what keeps the pointers in `memo` valid, even after another thread has
// installed newer maps.
struct ThreadView {
    unsigned long long generation = 0;
    std::shared_ptr<Snapshot> snap;
    MatchMap memo;  // raw site text -> answer, valid for `snap`
};

ThreadView& thread_view() {
    thread_local ThreadView tv;
    if (tv.generation != g_generation.load(std::memory_order_acquire) || !tv.snap) {
        std::lock_guard lock(g_mutex);
        tv.snap = current_snapshot_locked();
        // Read after the snapshot and under the same lock: loading the cache file moves the
        // counter itself, and a value taken earlier would already be stale, causing a needless
        // refresh at the next lookup.
        tv.generation = g_generation.load(std::memory_order_acquire);
        tv.memo.clear();
    }
    return tv;
}

constexpr size_t MEMO_LIMIT = 1 << 16;

// Tries the thread's memo by raw text, then the shared cache by normalised key, then the variants
// in order. Misses are cached as null as well, so unknown names are also cheap when they recur.
// The result points into this thread's snapshot and may be gone after the thread's next lookup,
// which can switch snapshots; callers copy what they need at once.
const StationEntry* lookup_entry(std::string_view name) {
    if (name.empty()) return nullptr;
    ThreadView& tv = thread_view();
    if (auto it = tv.memo.find(name); it != tv.memo.end()) return it->second;
    Snapshot& snap = *tv.snap;
    std::string key = normalize_station_key(name);
    const StationEntry* answer = nullptr;
    bool cached = false;
    {
        std::shared_lock lock(snap.mutex);
        if (auto it = snap.by_key.find(key); it != snap.by_key.end()) {
            answer = it->second;
            cached = true;
        }
    }
    if (!cached) {
        // Runs without the lock, since the maps are constant; only the shared cache needs it.
        for (const std::string& variant : ordered_variants(name, key)) {
            auto it = snap.maps->by_name.find(variant);
            if (it != snap.maps->by_name.end()) {
                answer = &it->second;
                break;
            }
        }
        std::unique_lock lock(snap.mutex);
        // Another thread may have answered the same key meanwhile; the first answer stays.
        answer = snap.by_key.try_emplace(std::move(key), answer).first->second;
    }
    // The memo is emptied as a whole at 65536 texts. `answer` stays valid because it points into
    // the maps, not into the memo.
    if (tv.memo.size() >= MEMO_LIMIT) tv.memo.clear();
    tv.memo.emplace(std::string(name), answer);
    return answer;
}

// The member names must match those read_entry_map looks for. A missing position is left out
// rather than written as null or zero.
json entry_json(const StationEntry& e) {
    json out{{"code", e.code}, {"name", e.name}, {"code_url", e.code_url}, {"station_url", e.station_url}};
    if (e.position) {
        out["longitude"] = e.position->longitude;
        out["latitude"] = e.position->latitude;
    }
    return out;
}

json entries_json(const StationMap& m) {
    json out = json::object();
    for (const auto& [k, e] : m) out[k] = entry_json(e);
    return out;
}

}  // namespace

std::shared_ptr<const StationMaps> load_station_cache() {
    std::lock_guard lock(g_mutex);
    return current_snapshot_locked()->maps;
}

// Drops the maps in memory but not the file. Moving the counter makes each thread give up its view
// at its next lookup, which then reads the file again.
void reset_station_caches() {
    std::lock_guard lock(g_mutex);
    g_snapshot.reset();
    g_generation.fetch_add(1, std::memory_order_acq_rel);
}

// Returns early when a cache file exists, the loaded maps hold stations and they come from the
// wanted kind of source; `force` skips that test. Errors during fetch, parse or write are not
// thrown but recorded under the address, and the maps in use stay as they were.
StationCacheResult ensure_station_cache(bool force, const ProgressCallback& progress) {
    StationCacheResult result;
    const bool catalogue_list = stations_url().empty();
    const std::string url = station_source_url();
    std::error_code ec;
    if (!force && fs::exists(paths().stations_cache_path, ec)) {
        std::shared_ptr<Snapshot> snap;
        {
            std::lock_guard lock(g_mutex);
            snap = current_snapshot_locked();
        }
        // A file that could not be read, is no object or holds no station is as good as
        // missing: fetch the list again.
        if (!from_other_source(snap->source_url, url) && !snap->maps->by_code.empty()) {
            result.stations = static_cast<long long>(snap->maps->by_code.size());
            return result;
        }
    }
    report(progress, ProgressStep::stations_load, 0, 1);
    try {
        PageFetch page = fetch_page(url);
        auto maps = std::make_shared<StationMaps>(catalogue_list ? parse_obscodes_page(page.html_text)
                                                                 : parse_station_table(page.html_text));
        // A maintenance or error page lists no station; it must not replace the codes.
        if (maps->by_code.empty()) throw Error("Stationsliste ohne Stationseintraege: " + url);
        json doc = json::object();
        doc["source_url"] = url;
        doc["fetched_at"] = utc_now();
        doc["count"] = maps->by_code.size();
        doc["by_code"] = entries_json(maps->by_code);
        doc["by_name"] = entries_json(maps->by_name);
        // Written before the maps are installed: if writing throws, memory keeps the old maps too
        // and does not run ahead of the file.
        write_json(paths().stations_cache_path, doc);
        {
            std::lock_guard lock(g_mutex);
            install_locked(std::move(maps), url);
        }
        result.downloaded = 1;
    } catch (const std::exception& e) {
        result.errors[url] = e.what();
    } catch (...) {
        result.errors[url] = "Unbekannter Fehler beim Laden der Stationsliste";
    }
    // After a failed download this gives the earlier maps, so a result can carry an error and a
    // station count above zero together.
    auto maps = load_station_cache();
    report(progress, ProgressStep::stations_ready, 1, 1);
    result.stations = static_cast<long long>(maps->by_code.size());
    return result;
}

StationEntry station_entry_for_name(std::string_view name) {
    const StationEntry* e = lookup_entry(name);
    return e ? *e : StationEntry{};
}

// All three fields are set or cleared together, so no code or address from an earlier name is left
// behind when the name has no match. The position is not passed on to the record.
CatalogueRecord& enrich_station(CatalogueRecord& record) {
    const StationEntry* e = lookup_entry(record.station_name);
    if (e) {
        record.station_code = e->code;
        record.station_code_url = e->code_url;
        record.station_url = e->station_url;
    } else {
        record.station_code.clear();
        record.station_code_url.clear();
        record.station_url.clear();
    }
    return record;
}

// Prefers the number and falls back to the designation. With neither it returns false and leaves
// `out` untouched.
bool append_mpc_object_id(std::string& out, const CatalogueRecord& record) {
    const std::string& id = record.minor_planet_number.empty() ? record.prov_designation : record.minor_planet_number;
    if (id.empty()) return false;
    static constexpr char HEX[] = "0123456789ABCDEF";
    for (unsigned char c : id) {
        if (is_ascii_alnum(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            // Every other byte is percent-encoded by itself: the blank in "2024 AB1" is 0x20 and
            // gives "2024%20AB1". `c` must be unsigned, or bytes from 0x80 up would index outside
            // HEX.
            out.push_back('%');
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 15]);
        }
    }
    return true;
}

std::string mpc_object_url(const CatalogueRecord& record) {
    // The identifier goes at the very end of the base. A record without one gives an empty string,
    // not the bare base address.
    std::string out = mpc_object_url_template_base();
    return append_mpc_object_id(out, record) ? out : std::string();
}

}  // namespace corvane
