#include "corvane_core/parser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "corvane_core/http.h"
#include "corvane_core/page_cache.h"
#include "corvane_core/sse_scan.h"
#include "corvane_core/stations.h"
#include "corvane_core/text.h"

namespace corvane {

// ---------------------------------------------------------------------------------------
// Line scanner. Each step follows the list-line patterns exactly (white space is the
// Unicode set, digits are ASCII 0-9 on purpose: the catalogue writes numbers in ASCII,
// and a wider digit set would let stray symbols pose as dates). tests/support/parser_regex.cpp
// holds the same patterns for RE2; the tests and the fuzz target prove both agree.

namespace {

using sse::at_most;
using sse::block_mask;
using sse::equal;

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// assign() goes through the general replace with its aliasing checks; a record's fields
// are refilled from the page text, never from themselves, so clear and append will do
// (about half the cost, and this runs ten times a line).
inline void put(std::string& dst, const char* p, size_t n) {
    dst.clear();
    dst.append(p, n);
}

// Byte length of the white-space character at s[i] (i < s.size()), 0 when none.
inline size_t ws_len(std::string_view s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ') return 1;
    if (c < 0x80) return ((c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) ? 1 : 0;
    // Lead bytes of the non-ASCII white space: U+0085/U+00A0, U+1680, U+2000.., U+3000.
    if (c != 0xC2 && c != 0xE1 && c != 0xE2 && c != 0xE3) return 0;
    return space_length_at(s, i);
}

inline bool is_ascii_non_ws(unsigned char c) { return c > 0x20 && c < 0x80; }

inline size_t skip_ws(std::string_view s, size_t i);

inline std::string_view trim_fast(std::string_view s) {
    size_t b = skip_ws(s, 0), e = s.size();
    while (e > b) {
        if (s[e - 1] == ' ') {
            --e;
            continue;
        }
        unsigned char c = static_cast<unsigned char>(s[e - 1]);
        if (is_ascii_non_ws(c)) break;
        if (c < 0x80) {
            if (!ws_len(s, e - 1)) break;
            --e;
            continue;
        }
        size_t p = e - 1;
        while (p > b && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) --p;
        size_t k = ws_len(s, p);
        if (!k || p + k != e) break;
        e = p;
    }
    return s.substr(b, e - b);
}

// Byte offset after the first n code points.
inline size_t code_point_offset(std::string_view s, size_t n) {
    if (n == 20 && s.size() >= 32 &&
        block_mask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data()))) == 0 &&
        (block_mask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + 16))) & 0xFu) == 0)
        return 20;  // the name field in ASCII
    size_t i = 0;
    while (n > 0 && i < s.size()) {
        if (static_cast<unsigned char>(s[i]) < 0x80) ++i;
        else next_code_point(s, i);
        --n;
    }
    return i;
}

// First byte at or after i that is a blank, a control character or not ASCII (so may
// start white space), or s.size(). Words are skipped 16 bytes at a time.
inline size_t next_maybe_space(std::string_view s, size_t i) {
    const char* p = s.data();
    const size_t n = s.size();
    while (i + 16 <= n) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        unsigned m = block_mask(_mm_or_si128(v, at_most(v, 0x20)));
        if (m) return i + static_cast<unsigned>(__builtin_ctz(m));
        i += 16;
    }
    while (i < n && is_ascii_non_ws(static_cast<unsigned char>(p[i]))) ++i;
    return i;
}

// End of the text from i up to the next white-space character (or s.size()).
inline size_t word_end(std::string_view s, size_t i) {
    while (true) {
        i = next_maybe_space(s, i);
        if (i >= s.size() || ws_len(s, i)) return i;
        ++i;
    }
}

// End of the white space starting at i. Runs of blanks (the column padding of list
// lines) are skipped 16 bytes at a time.
inline size_t skip_ws(std::string_view s, size_t i) {
    const char* p = s.data();
    const size_t n = s.size();
    while (i < n) {
        if (p[i] == ' ') {
            ++i;
            while (i + 16 <= n) {
                unsigned m =
                    ~block_mask(equal(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), ' ')) & 0xFFFFu;
                if (m) {
                    i += static_cast<unsigned>(__builtin_ctz(m));
                    goto next;
                }
                i += 16;
            }
            while (i < n && p[i] == ' ') ++i;
        next:
            continue;
        }
        size_t k = ws_len(s, i);
        if (!k) break;
        i += k;
    }
    return i;
}

// First "(digits)" with 1 to 7 digits at or after `from`: positions of "(" and ")".
bool find_paren_number(std::string_view line, size_t from, size_t& open, size_t& close) {
    const size_t n = line.size();
    while (from < n) {
        const void* p = std::memchr(line.data() + from, '(', n - from);
        if (!p) return false;
        size_t o = static_cast<size_t>(static_cast<const char*>(p) - line.data());
        size_t j = o + 1;
        while (j < n && j - (o + 1) < 8 && is_digit(line[j])) ++j;
        size_t digits = j - (o + 1);
        if (digits >= 1 && digits <= 7 && j < n && line[j] == ')') {
            open = o;
            close = j;
            return true;
        }
        from = o + 1;
    }
    return false;
}

// Splits at the first run of two or more white-space characters.
bool split_at_wide_gap(std::string_view s, std::string_view& before, std::string_view& after) {
    size_t i = 0;
    while (i < s.size()) {
        size_t k = ws_len(s, i);
        if (!k) { ++i; continue; }
        size_t run_start = i;
        int chars = 0;
        while (i < s.size() && (k = ws_len(s, i)) != 0) { i += k; ++chars; }
        if (chars >= 2) {
            before = s.substr(0, run_start);
            after = s.substr(i);
            return true;
        }
    }
    before = s;
    after = {};
    return false;
}

// Start of the `.+` part of "\s+(.+)" after a white-space run beginning at `ws_start`,
// or npos. The run is taken whole unless nothing (or a line feed) follows it; then the
// match gives characters of the run back, as a backtracking engine would.
size_t plus_after_ws(std::string_view s, size_t ws_start) {
    size_t end = skip_ws(s, ws_start);
    if (end == ws_start) return std::string_view::npos;
    if (end < s.size() && s[end] != '\n') return end;
    // Walk back over the run's characters; the first one (from the right) that is not a
    // line feed and leaves at least one character for "\s+" starts the match.
    size_t first_len = ws_len(s, ws_start);
    size_t p = end;
    while (p > ws_start + first_len) {
        size_t q = p - 1;
        while (q > ws_start && (static_cast<unsigned char>(s[q]) & 0xC0) == 0x80) --q;
        if (s[q] != '\n') return q;
        p = q;
    }
    return std::string_view::npos;
}

inline std::string_view until_line_feed(std::string_view s, size_t from) {
    size_t e = s.find('\n', from);
    return s.substr(from, e == std::string_view::npos ? std::string_view::npos : e - from);
}

// True when the text needs no collapsing: ASCII, single blanks only, none at either end.
inline bool already_normal(std::string_view s) {
    const char* p = s.data();
    const size_t n = s.size();
    if (n == 0) return true;
    if (p[0] == ' ' || p[n - 1] == ' ') return false;
    size_t i = 0;
    unsigned carry = 0;  // a blank at the end of the previous block
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        if (block_mask(_mm_or_si128(v, at_most(v, 0x1F)))) return false;  // control or non-ASCII
        unsigned blanks = block_mask(equal(v, ' '));
        if ((blanks & (blanks >> 1)) || (carry && (blanks & 1u))) return false;
        carry = blanks >> 15;
    }
    bool prev_blank = carry != 0;
    for (; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (c < 0x20 || c >= 0x80) return false;
        bool blank = c == ' ';
        if (blank && prev_blank) return false;
        prev_blank = blank;
    }
    return true;
}

void normalize_into(std::string_view s, std::string& out) {
    if (already_normal(s)) {
        put(out, s.data(), s.size());
        return;
    }
    out.clear();
    const size_t n = s.size();
    size_t i = skip_ws(s, 0);
    while (i < n) {
        size_t j = word_end(s, i);
        out.append(s.data() + i, j - i);
        i = skip_ws(s, j);
        if (i < n) out.push_back(' ');
    }
}

void split_reference_into(std::string_view text, std::string& reference, std::string& discoverer) {
    normalize_into(text, discoverer);
    reference.clear();
    size_t d = 0;
    while (d < discoverer.size() && is_digit(discoverer[d])) ++d;
    // normalised text: one blank after the digits, then at least one more character
    if (d >= 3 && d + 1 < discoverer.size() && discoverer[d] == ' ') {
        reference.assign(discoverer, 0, d);
        discoverer.erase(0, d + 1);
    }
}

void parse_rest_into(std::string_view rest_in, std::string& designation, std::string& date, std::string& year,
                     std::string& station, std::string& discoverer, std::string& reference) {
    std::string_view rest = trim_fast(rest_in);
    const size_t n = rest.size();
    // "." does not match a line feed: the designation ends before the first one and the
    // trail starts after the last one.
    size_t first_nl = std::string_view::npos, last_nl = std::string_view::npos;
    if (const void* nl = std::memchr(rest.data(), '\n', n)) {
        first_nl = static_cast<size_t>(static_cast<const char*>(nl) - rest.data());
        last_nl = static_cast<size_t>(static_cast<const char*>(::memrchr(rest.data(), '\n', n)) - rest.data());
    }
    const size_t limit = first_nl == std::string_view::npos ? n : first_nl;
    for (size_t i = 0; i < limit && i + 4 <= n; ++i) {
        if (!is_digit(rest[i])) continue;
        if (!is_digit(rest[i + 1]) || !is_digit(rest[i + 2]) || !is_digit(rest[i + 3])) continue;
        size_t m = skip_ws(rest, i + 4);
        if (m == i + 4 || m + 2 > n || !is_digit(rest[m]) || !is_digit(rest[m + 1])) continue;
        size_t d = skip_ws(rest, m + 2);
        if (d == m + 2 || d + 2 > n || !is_digit(rest[d]) || !is_digit(rest[d + 1])) continue;
        size_t after_day = d + 2;
        if (after_day < n && rest[after_day] == '*') ++after_day;
        size_t t = skip_ws(rest, after_day);
        if (t == after_day) continue;
        // "(?P<trail>.*)$": the trail may not hold a line feed
        if (last_nl != std::string_view::npos && last_nl >= t) continue;
        normalize_into(rest.substr(0, i), designation);
        put(date, rest.data() + i, 4);
        date.push_back('-');
        date.append(rest.data() + m, 2);
        date.push_back('-');
        date.append(rest.data() + d, 2);
        put(year, rest.data() + i, 4);
        // Station: the trail up to its first run of two or more white-space characters,
        // blanks collapsed on the way; the text after that run is the discoverer's.
        std::string_view trail = trim_fast(rest.substr(t));
        station.clear();
        const size_t tn = trail.size();
        size_t j = 0;
        std::string_view disc;
        while (j < tn) {
            size_t b = j;
            j = word_end(trail, j);
            station.append(trail.data() + b, j - b);
            if (j >= tn) break;
            size_t k = ws_len(trail, j);
            size_t after = j + k;
            if (after < tn && ws_len(trail, after)) {
                disc = trail.substr(after);
                break;
            }
            station.push_back(' ');
            j = after;
        }
        split_reference_into(disc, reference, discoverer);
        return;
    }
    normalize_into(rest, designation);
    date.clear();
    year.clear();
    station.clear();
    discoverer.clear();
    reference.clear();
}

}  // namespace

DiscoveryFields parse_discovery_rest(std::string_view rest) {
    DiscoveryFields f;
    parse_rest_into(rest, f.designation, f.date, f.year, f.station, f.discoverer, f.reference);
    return f;
}

std::pair<std::string, std::string> split_discoverer_reference(std::string_view text) {
    std::pair<std::string, std::string> out;
    split_reference_into(text, out.first, out.second);
    return out;
}

namespace {

// Printable ASCII only (no byte below 0x20 or above 0x7F): then the only white space is
// the blank, a character is a byte and there is no line feed, which the scanner below
// uses. Most list lines are like that.
bool is_printable_ascii(std::string_view s) {
    const char* p = s.data();
    const size_t n = s.size();
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        if (block_mask(_mm_or_si128(v, at_most(v, 0x1F)))) return false;
    }
    for (; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (c < 0x20 || c >= 0x80) return false;
    }
    return true;
}

// In printable ASCII the blank is the only white space.
inline size_t skip_blanks(std::string_view s, size_t i) { return skip_ws(s, i); }

inline std::string_view trim_blanks(std::string_view s) {
    size_t b = skip_ws(s, 0), e = s.size();
    while (e > b && s[e - 1] == ' ') --e;
    return s.substr(b, e - b);
}

// Position of the first two blanks in a row, or npos.
size_t find_double_blank(std::string_view s) {
    const char* p = s.data();
    const size_t n = s.size();
    size_t i = 0;
    bool carry = false;  // the previous block ended in a blank
    for (; i + 16 <= n; i += 16) {
        unsigned b = block_mask(equal(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), ' '));
        if (carry && (b & 1u)) return i - 1;
        unsigned pairs = b & (b >> 1);
        if (pairs) return i + static_cast<unsigned>(__builtin_ctz(pairs));
        carry = (b >> 15) & 1u;
    }
    if (carry && i < n && p[i] == ' ') return i - 1;
    for (; i + 1 < n; ++i)
        if (p[i] == ' ' && p[i + 1] == ' ') return i;
    return std::string_view::npos;
}

// normalize_spaces for printable ASCII.
void collapse_blanks(std::string_view s, std::string& out) {
    s = trim_blanks(s);
    size_t gap = find_double_blank(s);
    if (gap == std::string_view::npos) {
        put(out, s.data(), s.size());
        return;
    }
    put(out, s.data(), gap);
    size_t i = gap;
    while (i < s.size()) {
        i = skip_ws(s, i);
        out.push_back(' ');
        size_t e = s.find(' ', i);
        if (e == std::string_view::npos) e = s.size();
        out.append(s.data() + i, e - i);
        i = e;
    }
}

// parse_rest_into for printable ASCII; `rest` is trimmed.
void parse_ascii_rest_into(std::string_view rest, CatalogueRecord& out) {
    const size_t n = rest.size();
    for (size_t i = 0; i + 4 <= n; ++i) {
        if (!is_digit(rest[i]) || !is_digit(rest[i + 1]) || !is_digit(rest[i + 2]) || !is_digit(rest[i + 3])) continue;
        if (i + 4 >= n || rest[i + 4] != ' ') continue;
        size_t m = skip_blanks(rest, i + 5);
        if (m + 2 >= n || !is_digit(rest[m]) || !is_digit(rest[m + 1]) || rest[m + 2] != ' ') continue;
        size_t d = skip_blanks(rest, m + 3);
        if (d + 2 >= n || !is_digit(rest[d]) || !is_digit(rest[d + 1])) continue;
        size_t a = d + 2;
        if (rest[a] == '*') ++a;
        if (a >= n || rest[a] != ' ') continue;
        const size_t t = skip_blanks(rest, a + 1);  // < n: the rest ends in a non-blank
        collapse_blanks(rest.substr(0, i), out.prov_designation);
        const char date[10] = {rest[i], rest[i + 1], rest[i + 2], rest[i + 3], '-',
                               rest[m], rest[m + 1], '-', rest[d], rest[d + 1]};
        put(out.discovery_date, date, 10);
        put(out.discovery_year, date, 4);
        // Up to the first run of two blanks the trail is already collapsed.
        std::string_view trail = rest.substr(t);
        size_t gap = find_double_blank(trail);
        if (gap == std::string_view::npos) {
            put(out.station_name, trail.data(), trail.size());
            out.discoverer.clear();
            out.discovery_reference.clear();
            return;
        }
        put(out.station_name, trail.data(), gap);
        std::string_view disc = trail.substr(skip_blanks(trail, gap));
        size_t k = 0;
        while (k < disc.size() && is_digit(disc[k])) ++k;
        if (k >= 3 && k < disc.size() && disc[k] == ' ') {
            put(out.discovery_reference, disc.data(), k);
            collapse_blanks(disc.substr(k), out.discoverer);
        } else {
            out.discovery_reference.clear();
            collapse_blanks(disc, out.discoverer);
        }
        return;
    }
    collapse_blanks(rest, out.prov_designation);
    out.discovery_date.clear();
    out.discovery_year.clear();
    out.station_name.clear();
    out.discoverer.clear();
    out.discovery_reference.clear();
}

}  // namespace

bool parse_mpc_line_into(std::string_view line, const std::string& url, const std::string& page, long long line_no,
                         CatalogueRecord& out) {
    size_t open = 0, close = 0;
    if (!find_paren_number(line, 0, open, close)) return false;
    std::string_view after = line.substr(close + 1);
    if (!after.empty() && after[0] == ' ') after.remove_prefix(1);
    const size_t cut = code_point_offset(after, 20);
    const std::string_view name = trim_fast(after.substr(0, cut));
    const std::string_view rest = after.substr(cut);
    // A name with accents is common; the columns after it are nearly always plain ASCII.
    if (is_printable_ascii(rest))
        parse_ascii_rest_into(trim_blanks(rest), out);
    else
        parse_rest_into(trim_fast(rest), out.prov_designation, out.discovery_date, out.discovery_year,
                        out.station_name, out.discoverer, out.discovery_reference);
    if (out.prov_designation.empty() && out.discovery_date.empty() && out.station_name.empty() &&
        out.discoverer.empty())
        return false;
    put(out.minor_planet_number, line.data() + open + 1, close - open - 1);
    put(out.minor_planet_name, name.data(), name.size());
    // the same for every line of a page: copied only when it changes
    if (out.url != url) out.url = url;
    if (out.page != page) out.page = page;
    if (out.mpc_file != page) out.mpc_file = page;
    out.line_no = line_no;
    put(out.line, line.data(), line.size());
    out.station_code.clear();
    out.station_code_url.clear();
    out.station_url.clear();
    out.hit_type.clear();
    out.before.clear();
    out.after.clear();
    return true;
}

std::optional<CatalogueRecord> parse_mpc_line(std::string_view line, const std::string& url, long long line_no,
                                              bool enrich) {
    CatalogueRecord record;
    if (!parse_mpc_line_into(line, url, url.empty() ? std::string() : page_filename(url), line_no, record))
        return std::nullopt;
    if (enrich) enrich_station(record);
    return record;
}

std::string clean_name_candidate(std::string_view text) {
    std::string_view t = trim_view(text);
    std::string_view front, back;
    split_at_wide_gap(t, front, back);
    front = trim_view(front);
    if (front.empty()) return {};
    size_t sp = front.find(' ');
    std::string_view word = front.substr(0, sp);
    auto strip_char = [](char c) { return c == ' ' || c == ',' || c == ';' || c == '\t'; };
    while (!word.empty() && strip_char(word.front())) word.remove_prefix(1);
    while (!word.empty() && strip_char(word.back())) word.remove_suffix(1);
    return std::string(word);
}

std::pair<std::string, std::string> extract_minor_planet(std::string_view line) {
    // "\((\d{1,7})\)\s+(.+)", searched
    size_t from = 0, open = 0, close = 0;
    while (find_paren_number(line, from, open, close)) {
        size_t p = plus_after_ws(line, close + 1);
        if (p != std::string_view::npos) {
            std::string number(line.substr(open + 1, close - open - 1));
            std::string_view after = line.substr(close + 1);
            if (!after.empty() && after[0] == ' ') {
                std::string_view tail = after.substr(1);
                return {number, trim(tail.substr(0, byte_offset_of_code_point(tail, 20)))};
            }
            return {number, clean_name_candidate(until_line_feed(line, p))};
        }
        from = open + 1;
    }
    // "^\s*(\d{1,7})\s+(.+)"
    size_t i = skip_ws(line, 0);
    size_t j = i;
    while (j < line.size() && j - i < 8 && is_digit(line[j])) ++j;
    if (j > i && j - i <= 7) {
        size_t p = plus_after_ws(line, j);
        if (p != std::string_view::npos)
            return {std::string(line.substr(i, j - i)), clean_name_candidate(until_line_feed(line, p))};
    }
    return {};
}

bool read_page_file(const std::filesystem::path& path, std::string& buffer) {
    buffer.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    // The size is a hint: the file is read to its end whatever it holds by then.
    size_t used = 0;
    buffer.resize(static_cast<size_t>(st.st_size) + 1);
    while (true) {
        if (used == buffer.size()) buffer.resize(buffer.size() * 2 + 4096);
        ssize_t n = ::read(fd, buffer.data() + used, buffer.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            buffer.clear();
            return false;
        }
        if (n == 0) break;
        used += static_cast<size_t>(n);
    }
    ::close(fd);
    buffer.resize(used);
    return true;
}

void iter_cached_objects(const std::function<void(CatalogueRecord&&)>& visit) {
    std::vector<std::string> urls = load_cached_urls();
    const PageIndex index = load_index();
    sort_pages(urls);
    PageText page;
    std::string html;
    for (const std::string& url : urls) {
        // the page's copy as read_cached_page finds it, read into one reused buffer
        auto it = index.find(url);
        if (it == index.end()) it = index.find(canonical_url(url));
        if (it == index.end() || it->second.path.empty()) continue;
        if (!read_page_file(cache_path_from_index(it->second.path), html)) continue;
        if (!digest_matches(it->second, html)) continue;  // a changed copy is not parsed
        html_to_page_text(html, page);
        const std::string name = page_filename(url);
        // One record is refilled line after line: a visitor that only reads it costs no
        // allocation, one that keeps it moves it out and the next line starts afresh.
        CatalogueRecord record;
        for (size_t k = 0; k < page.lines.size(); ++k) {
            if (parse_mpc_line_into(page.lines[k], url, name, static_cast<long long>(k + 1), record))
                visit(std::move(record));
        }
    }
}

std::vector<CatalogueRecord> load_all_objects() {
    std::vector<CatalogueRecord> all;
    iter_cached_objects([&](CatalogueRecord&& r) { all.push_back(std::move(r)); });
    return all;
}

}  // namespace corvane
