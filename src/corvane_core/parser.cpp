#include "corvane_core/parser.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

#include <emmintrin.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include "corvane_core/http.h"
#include "corvane_core/page_cache.h"
#include "corvane_core/stations.h"
#include "corvane_core/text.h"

namespace corvane {

void init_libxml() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

// ---------------------------------------------------------------------------------------
// Page text. libxml2's tolerant HTML parser in SAX mode: text is appended as it is seen,
// so a 5000-line page never becomes a tree. The result equals the document's text
// content with script, style and noscript removed (text outside any element, which a
// tree would drop, is dropped too).

namespace {

struct TextSink {
    std::string* out = nullptr;
    int depth = 0;
    int skip_at = 0;  // depth of the open script/style/noscript element, 0 when none
};

bool is_skipped_element(const xmlChar* name) {
    const char* n = reinterpret_cast<const char*>(name);
    return n && (std::strcmp(n, "script") == 0 || std::strcmp(n, "style") == 0 || std::strcmp(n, "noscript") == 0);
}

TextSink* sink_of(void* ctx) {
    return static_cast<TextSink*>(static_cast<htmlParserCtxtPtr>(ctx)->_private);
}

void sax_start(void* ctx, const xmlChar* name, const xmlChar**) {
    TextSink* s = sink_of(ctx);
    ++s->depth;
    if (s->skip_at == 0 && is_skipped_element(name)) s->skip_at = s->depth;
}

void sax_end(void* ctx, const xmlChar*) {
    TextSink* s = sink_of(ctx);
    if (s->skip_at == s->depth) s->skip_at = 0;
    if (s->depth > 0) --s->depth;
}

void sax_characters(void* ctx, const xmlChar* ch, int len) {
    TextSink* s = sink_of(ctx);
    if (s->skip_at == 0 && s->depth > 0 && len > 0)
        s->out->append(reinterpret_cast<const char*>(ch), static_cast<size_t>(len));
}

void sax_silent_error(void*, xmlErrorPtr) {}

inline bool is_digit_char(char c) { return c >= '0' && c <= '9'; }

// 16-byte scans. Pages are ~100 MB in all, so each byte-by-byte pass costs more than
// the whole of libxml2's work on what is left after the plain-text shortcut.
inline unsigned block_mask(__m128i m) { return static_cast<unsigned>(_mm_movemask_epi8(m)); }
inline __m128i at_most(__m128i v, char limit) {
    return _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(limit)), v);
}
inline __m128i equal(__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }

// Bytes libxml2 would mishandle: NUL ends its input early, invalid UTF-8 makes it switch
// encodings mid-page, and it drops the control characters VT, FF and U+001C..U+001E,
// which are line boundaries here. U+FDD0..U+FDD6 (non-characters) are the markers below.
inline bool is_marker_code_point(char32_t cp) { return cp >= 0xFDD0 && cp <= 0xFDD6; }
inline bool is_boundary_control(unsigned char c) { return c == 0x0B || c == 0x0C || (c >= 0x1C && c <= 0x1E); }

bool needs_cleaning(std::string_view html) {
    const char* p = html.data();
    const size_t n = html.size();
    size_t i = 0;
    while (i < n) {
        if (i + 16 <= n) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            // plain ASCII with no NUL, VT, FF or U+001C..U+001E
            __m128i special = _mm_or_si128(
                _mm_or_si128(equal(v, 0), equal(v, 0x0B)),
                _mm_or_si128(equal(v, 0x0C), _mm_and_si128(at_most(v, 0x1E), _mm_cmpgt_epi8(v, _mm_set1_epi8(0x1B)))));
            unsigned m = block_mask(_mm_or_si128(v, special));
            if (m == 0) {
                i += 16;
                continue;
            }
            i += static_cast<unsigned>(__builtin_ctz(m));  // the first byte to look at
        }
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (c == 0 || is_boundary_control(c)) return true;
        if (c < 0x80) { ++i; continue; }
        size_t before = i;
        char32_t cp = next_code_point(html, i);
        if ((cp == 0xFFFD && i == before + 1) || is_marker_code_point(cp)) return true;
    }
    return false;
}

// U+FDD2.. stand for the boundary controls while libxml2 reads the page.
constexpr std::string_view CONTROL_MARK_PREFIX = "\xEF\xB7";  // U+FDC0..U+FDFF
inline char control_mark_byte(unsigned char c) {
    switch (c) {
        case 0x0B: return '\x92';
        case 0x0C: return '\x93';
        case 0x1C: return '\x94';
        case 0x1D: return '\x95';
        default: return '\x96';
    }
}

std::string cleaned_html(std::string_view html, bool& has_controls) {
    std::string out;
    out.reserve(html.size() + 16);
    has_controls = false;
    size_t i = 0;
    while (i < html.size()) {
        unsigned char c = static_cast<unsigned char>(html[i]);
        if (c == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else if (is_boundary_control(c)) {
            out += CONTROL_MARK_PREFIX;
            out.push_back(control_mark_byte(c));
            has_controls = true;
            ++i;
        } else if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
        } else {
            size_t before = i;
            char32_t cp = next_code_point(html, i);
            if ((cp == 0xFFFD && i == before + 1) || is_marker_code_point(cp)) out += "\xEF\xBF\xBD";
            else out.append(html.substr(before, i - before));
        }
    }
    return out;
}

void restore_controls(std::string& text) {
    size_t w = 0;
    for (size_t r = 0; r < text.size();) {
        if (r + 2 < text.size() && text[r] == '\xEF' && text[r + 1] == '\xB7' && text[r + 2] >= '\x92' &&
            text[r + 2] <= '\x96') {
            static constexpr char CONTROLS[] = {0x0B, 0x0C, 0x1C, 0x1D, 0x1E};
            text[w++] = CONTROLS[static_cast<unsigned char>(text[r + 2]) - 0x92];
            r += 3;
        } else {
            text[w++] = text[r++];
        }
    }
    text.resize(w);
}

void libxml_text(std::string_view html, std::string& out) {
    if (html.size() > static_cast<size_t>(INT_MAX)) throw Error("HTML-Seite zu gross (ueber 2 GB)");
    init_libxml();
    htmlParserCtxtPtr ctxt = htmlNewParserCtxt();
    if (!ctxt) throw Error("HTML-Parser konnte nicht angelegt werden");
    TextSink sink;
    sink.out = &out;
    std::memset(ctxt->sax, 0, sizeof(*ctxt->sax));
    ctxt->sax->startElement = sax_start;
    ctxt->sax->endElement = sax_end;
    ctxt->sax->characters = sax_characters;
    ctxt->sax->ignorableWhitespace = sax_characters;
    ctxt->sax->cdataBlock = sax_characters;
    ctxt->sax->serror = sax_silent_error;
    ctxt->sax->initialized = XML_SAX2_MAGIC;
    ctxt->_private = &sink;
    const int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                        HTML_PARSE_IGNORE_ENC;
    // With SAX callbacks of our own libxml2 builds no document; a null result is expected.
    htmlDocPtr doc = htmlCtxtReadMemory(ctxt, html.data(), static_cast<int>(html.size()), nullptr, "UTF-8", options);
    if (doc) xmlFreeDoc(doc);
    htmlFreeParserCtxt(ctxt);
}

// libxml2 copies text one character at a time (about 50 MB/s), and a list page is one
// 500 KB <pre> block. So long runs of plain text are swapped for short placeholders
// before libxml2 sees the page and put back afterwards. This is exact only where the
// page's markup is unambiguous, so runs are collected only while every construct so
// far has a simple form (tags with plain attributes, comments, doctype, script and
// style with a plain end tag); from the first other construct on, libxml2 reads the
// rest as it is. A run holds no '<', '&', control characters or U+F000..U+FFFF, and
// starts with a non-blank, so libxml2 treats it exactly like its placeholder: as text
// (put back), or dropped with a script, style or noscript element. The page holds no
// marker characters of its own (cleaning replaces them).
struct Run {
    size_t begin, end;
};
constexpr size_t MIN_RUN = 256;
constexpr std::string_view MARK_OPEN = "\xEF\xB7\x90";   // U+FDD0
constexpr std::string_view MARK_CLOSE = "\xEF\xB7\x91";  // U+FDD1

inline bool is_html_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_alnum(char c) { return is_alpha(c) || (c >= '0' && c <= '9'); }
inline bool is_run_byte(unsigned char c) {
    return (c >= 0x20 && c != '&' && c != '<' && c != 0xEF) || c == '\t' || c == '\n' || c == '\r';
}

// First byte at or after i that may not be part of a run ('<' among them), or s.size().
size_t find_non_run_byte(std::string_view s, size_t i) {
    const char* p = s.data();
    const size_t n = s.size();
    while (i + 16 <= n) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        __m128i ctl = _mm_andnot_si128(_mm_or_si128(_mm_or_si128(equal(v, '\t'), equal(v, '\n')), equal(v, '\r')),
                                       at_most(v, 0x1F));
        __m128i bad = _mm_or_si128(_mm_or_si128(ctl, equal(v, '&')), _mm_or_si128(equal(v, '<'), equal(v, '\xEF')));
        unsigned m = block_mask(bad);
        if (m) return i + static_cast<unsigned>(__builtin_ctz(m));
        i += 16;
    }
    while (i < n && is_run_byte(static_cast<unsigned char>(p[i]))) ++i;
    return i;
}

bool iequals_at(std::string_view s, size_t i, std::string_view lower) {
    if (i + lower.size() > s.size()) return false;
    for (size_t k = 0; k < lower.size(); ++k) {
        char c = s[i + k];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[k]) return false;
    }
    return true;
}

// Collects the runs of the content from `i` up to the next '<' and returns its position
// (or s.size()).
size_t collect_runs(std::string_view s, size_t i, std::vector<Run>& runs) {
    while (true) {
        size_t e = find_non_run_byte(s, i);
        size_t b = i;
        while (b < e && is_html_blank(s[b])) ++b;
        if (e - b >= MIN_RUN) runs.push_back({b, e});
        if (e >= s.size() || s[e] == '<') return e;
        // A run may start only after the next blank: a reference after '&' is one word.
        i = e + 1;
        while (i < s.size() && s[i] != '<' && !is_html_blank(s[i])) ++i;
    }
}

// End of a simple start tag beginning at `lt` (after its '>'), or npos.
size_t simple_start_tag_end(std::string_view s, size_t lt, std::string& name) {
    size_t j = lt + 1;
    size_t nb = j;
    while (j < s.size() && is_alnum(s[j])) ++j;
    name.assign(s.substr(nb, j - nb));
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    while (j < s.size()) {
        size_t ws = j;
        while (j < s.size() && is_html_blank(s[j])) ++j;
        if (j >= s.size()) return std::string_view::npos;
        if (s[j] == '>') return j + 1;
        if (s[j] == '/' && j + 1 < s.size() && s[j + 1] == '>') return j + 2;
        if (j == ws || !(is_alpha(s[j]) || s[j] == '_')) return std::string_view::npos;
        while (j < s.size() && (is_alnum(s[j]) || s[j] == '-' || s[j] == '_' || s[j] == ':' || s[j] == '.')) ++j;
        size_t after_name = j;
        while (j < s.size() && is_html_blank(s[j])) ++j;
        if (j < s.size() && s[j] == '=') {
            ++j;
            while (j < s.size() && is_html_blank(s[j])) ++j;
            if (j >= s.size()) return std::string_view::npos;
            if (s[j] == '"' || s[j] == '\'') {
                char q = s[j];
                size_t e = s.find(q, j + 1);
                if (e == std::string_view::npos) return std::string_view::npos;
                std::string_view value = s.substr(j + 1, e - j - 1);
                if (value.find_first_of("<>") != std::string_view::npos) return std::string_view::npos;
                j = e + 1;
            } else {
                size_t vb = j;
                while (j < s.size() && (is_alnum(s[j]) || std::strchr("_.:/#%+-", s[j]))) ++j;
                if (j == vb) return std::string_view::npos;
            }
            if (j < s.size() && !is_html_blank(s[j]) && s[j] != '>' && s[j] != '/') return std::string_view::npos;
        } else {
            j = after_name;
        }
    }
    return std::string_view::npos;
}

std::vector<Run> find_plain_runs(std::string_view s) {
    std::vector<Run> runs;
    std::string name;
    size_t i = 0;
    while (i < s.size()) {
        size_t lt = collect_runs(s, i, runs);
        if (lt >= s.size()) break;
        if (s.compare(lt, 4, "<!--") == 0) {
            size_t e = s.find("-->", lt + 4);
            if (e == std::string_view::npos) break;
            std::string_view body = s.substr(lt + 4, e - lt - 4);
            if (body.empty() || body[0] == '>' || body.substr(0, 2) == "->" ||
                body.find("--") != std::string_view::npos || body.back() == '-')
                break;
            i = e + 3;
        } else if (iequals_at(s, lt, "<!doctype")) {
            size_t e = s.find('>', lt);
            if (e == std::string_view::npos ||
                s.substr(lt + 1, e - lt - 1).find_first_of("<\"'") != std::string_view::npos)
                break;
            i = e + 1;
        } else if (lt + 2 < s.size() && s[lt + 1] == '/' && is_alpha(s[lt + 2])) {
            size_t j = lt + 2;
            while (j < s.size() && is_alnum(s[j])) ++j;
            while (j < s.size() && is_html_blank(s[j])) ++j;
            if (j >= s.size() || s[j] != '>') break;
            i = j + 1;
        } else if (lt + 1 < s.size() && is_alpha(s[lt + 1])) {
            size_t e = simple_start_tag_end(s, lt, name);
            if (e == std::string_view::npos) break;
            i = e;
            if (name == "script" || name == "style") {
                if (s.compare(e - 2, 2, "/>") == 0) break;  // empty script: rare, left to libxml2
                // libxml2 reads a '<' right after the start tag as markup, not raw text
                if (i < s.size() && s[i] == '<') break;
                // raw text up to the first "</name", which must close the element plainly
                size_t k = i;
                size_t close = std::string_view::npos;
                while ((k = s.find("</", k)) != std::string_view::npos) {
                    if (iequals_at(s, k + 2, name)) { close = k; break; }
                    k += 2;
                }
                if (close == std::string_view::npos) break;
                size_t j = close + 2 + name.size();
                while (j < s.size() && is_html_blank(s[j])) ++j;
                if (j >= s.size() || s[j] != '>') break;
                i = j + 1;
            }
        } else {
            break;
        }
    }
    return runs;
}

void extract_text(std::string_view html, std::string& out, bool placeholders) {
    out.clear();
    if (html.empty()) return;
    std::string cleaned;
    bool has_controls = false;
    if (needs_cleaning(html)) {
        cleaned = cleaned_html(html, has_controls);
        html = cleaned;
    }
    std::vector<Run> runs;
    if (placeholders && html.size() >= MIN_RUN) runs = find_plain_runs(html);
    if (runs.empty()) {
        out.reserve(html.size());
        libxml_text(html, out);
        if (has_controls) restore_controls(out);
        return;
    }
    std::string doc;
    size_t saved = 0;
    for (const Run& r : runs) saved += r.end - r.begin;
    doc.reserve(html.size() - saved + runs.size() * 16);
    size_t pos = 0;
    for (size_t k = 0; k < runs.size(); ++k) {
        doc.append(html.substr(pos, runs[k].begin - pos));
        doc.append(MARK_OPEN);
        doc.append(std::to_string(k));
        doc.append(MARK_CLOSE);
        pos = runs[k].end;
    }
    doc.append(html.substr(pos));
    std::string with_marks;
    with_marks.reserve(doc.size());
    libxml_text(doc, with_marks);
    out.reserve(with_marks.size() + saved);
    size_t i = 0;
    while (i < with_marks.size()) {
        size_t m = with_marks.find(MARK_OPEN, i);
        if (m == std::string::npos) {
            out.append(with_marks, i, std::string::npos);
            break;
        }
        out.append(with_marks, i, m - i);
        size_t d = m + MARK_OPEN.size();
        size_t idx = 0;
        while (d < with_marks.size() && is_digit_char(with_marks[d]))
            idx = idx * 10 + static_cast<size_t>(with_marks[d++] - '0');
        if (with_marks.compare(d, MARK_CLOSE.size(), MARK_CLOSE) == 0 && idx < runs.size()) {
            out.append(html.substr(runs[idx].begin, runs[idx].end - runs[idx].begin));
            i = d + MARK_CLOSE.size();
        } else {
            // cannot happen for placeholders libxml2 passed through whole; keep the bytes
            out.append(with_marks, m, d - m);
            i = d;
        }
    }
    if (has_controls) restore_controls(out);
}

inline bool is_line_boundary_at(std::string_view s, size_t i, size_t& len) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\n' || c == '\v' || c == '\f' || c == 0x1C || c == 0x1D || c == 0x1E) { len = 1; return true; }
    if (c == '\r') {
        len = (i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
        return true;
    }
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) { len = 2; return true; }
    if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80) {
        unsigned char c2 = static_cast<unsigned char>(s[i + 2]);
        if (c2 == 0xA8 || c2 == 0xA9) { len = 3; return true; }
    }
    return false;
}

}  // namespace

void split_text_lines(std::string_view text, std::vector<std::string_view>& lines) {
    lines.clear();
    size_t start = 0, i = 0;
    const size_t n = text.size();
    const char* p = text.data();
    while (i < n) {
        // Boundaries all begin with a byte below 0x20, 0xC2 or 0xE2: skip 16 others at once.
        if (i + 16 <= n) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            unsigned m = block_mask(_mm_or_si128(at_most(v, 0x1F), _mm_or_si128(equal(v, '\xC2'), equal(v, '\xE2'))));
            if (!m) { i += 16; continue; }
            i += static_cast<unsigned>(__builtin_ctz(m));
        }
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (c >= 0x20 && c != 0xC2 && c != 0xE2) { ++i; continue; }
        size_t len = 0;
        if (is_line_boundary_at(text, i, len)) {
            lines.push_back(text.substr(start, i - start));
            i += len;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < n) lines.push_back(text.substr(start));
}

namespace detail {
std::string html_text_content(std::string_view html, bool placeholders) {
    std::string out;
    extract_text(html, out, placeholders);
    return out;
}
}  // namespace detail

void html_to_page_text(std::string_view html, PageText& out) {
    extract_text(html, out.text, true);
    split_text_lines(out.text, out.lines);
}

std::vector<std::string> html_to_text_lines(std::string_view html) {
    PageText page;
    html_to_page_text(html, page);
    return std::vector<std::string>(page.lines.begin(), page.lines.end());
}

// ---------------------------------------------------------------------------------------
// Line scanner. Each step follows the list-line patterns exactly (white space is the
// Unicode set, digits are ASCII 0-9 on purpose: the catalogue writes numbers in ASCII,
// and a wider digit set would let stray symbols pose as dates). tests/support/parser_regex.cpp
// holds the same patterns for RE2; the tests and the fuzz target prove both agree.

namespace {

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
