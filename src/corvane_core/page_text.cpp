#include "corvane_core/page_text.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

#include "corvane_core/common.h"
#include "corvane_core/sse_scan.h"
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

using sse::at_most;
using sse::block_mask;
using sse::equal;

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

}  // namespace corvane
