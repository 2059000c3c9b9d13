/*
 * Works on UTF-8 byte strings; next_code_point is the decoder shared by validation, repair,
 * counting and the white-space tests. It reports bad input as U+FFFD and moves on by one byte, so
 * loops over damaged text still end. Trimming and blank folding build on space_length_at. Case
 * folding and accent removal have a short route for ASCII and otherwise pass repaired text to
 * utf8proc.
 */
#include "corvane_core/text.h"

#include <charconv>

#include <utf8proc.h>

#include <cstdlib>
#include <memory>

namespace corvane {

namespace {

// utf8proc_map allocates its result with malloc, so the buffer has to go back through free, not
// delete.
struct FreeDeleter {
    void operator()(utf8proc_uint8_t* p) const { std::free(p); }
};

bool all_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

std::string utf8proc_transform(std::string_view s, int options) {
    // utf8proc_map fails on invalid UTF-8, so damaged text is repaired first.
    std::string clean = is_valid_utf8(s) ? std::string(s) : sanitize_utf8(s);
    utf8proc_uint8_t* out = nullptr;
    utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(clean.data()),
                                      static_cast<utf8proc_ssize_t>(clean.size()), &out,
                                      static_cast<utf8proc_option_t>(options));
    // Takes ownership before the error check, so both returns below release the buffer.
    std::unique_ptr<utf8proc_uint8_t, FreeDeleter> holder(out);
    // On a utf8proc error the caller gets the repaired but untransformed text, not an exception.
    if (n < 0) return clean;
    return std::string(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
}

}  // namespace

// Requires i < s.size(). For C3 A9 the lead gives 0x03, and (0x03 << 6) | 0x29 makes U+00E9, with
// i moved by 2.
char32_t next_code_point(std::string_view s, size_t& i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        ++i;
        return c;
    }
    int len = 0;
    char32_t cp = 0;
    // Smallest value that needs this length; it rejects overlong forms such as E0 80 80, which
    // would decode to 0. Two-byte overlongs cannot get this far, as C0 and C1 are not accepted as
    // leads.
    char32_t min = 0;
    if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; min = 0x80; }
    else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; min = 0x800; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; min = 0x10000; }
    else { ++i; return 0xFFFD; }
    if (i + static_cast<size_t>(len) > s.size()) { ++i; return 0xFFFD; }
    for (int k = 1; k < len; ++k) {
        unsigned char cc = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
        // Skips the lead byte alone, so the byte that broke the sequence is decoded afresh by the
        // next call.
        if ((cc & 0xC0) != 0x80) { ++i; return 0xFFFD; }
        cp = (cp << 6) | (cc & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { ++i; return 0xFFFD; }
    i += static_cast<size_t>(len);
    return cp;
}

void append_decimal(std::string& out, long long n) {
    // The longest long long takes 20 characters with its sign. to_chars writes no terminating NUL,
    // hence the explicit length below.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, static_cast<size_t>(end - digits));
}

char32_t windows_1252_code_point(unsigned char byte) {
    // 0x80..0x9F; the rest is Latin-1.
    static constexpr char32_t HIGH[32] = {
        0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
    return byte >= 0x80 && byte < 0xA0 ? HIGH[byte - 0x80] : byte;
}

// The value picks the length: U+20AC is below 0x10000 and becomes E2 82 AC. Surrogates and values
// above 0x10FFFF are not filtered here.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool is_valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) { ++i; continue; }
        size_t before = i;
        char32_t cp = next_code_point(s, i);
        // A genuine U+FFFD in the text takes three bytes (EF BF BD); an advance of one byte marks
        // a decoding failure.
        if (cp == 0xFFFD && i == before + 1) return false;
    }
    return true;
}

std::string sanitize_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) { out.push_back(static_cast<char>(c)); ++i; continue; }
        size_t before = i;
        char32_t cp = next_code_point(s, i);
        // Each bad byte gets its own replacement, so a cut-off E2 82 becomes two U+FFFD. The
        // result can outgrow the reserved size, since one byte turns into three.
        if (cp == 0xFFFD && i == before + 1) append_utf8(out, 0xFFFD);
        else out.append(s.substr(before, i - before));
    }
    return out;
}

size_t count_code_points(std::string_view s) {
    size_t n = 0, i = 0;
    while (i < s.size()) { next_code_point(s, i); ++n; }
    return n;
}

size_t byte_offset_of_code_point(std::string_view s, size_t n) {
    size_t i = 0;
    while (n > 0 && i < s.size()) { next_code_point(s, i); --n; }
    return i;
}

bool is_unicode_space(char32_t cp) {
    switch (cp) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
        case 0x1C: case 0x1D: case 0x1E: case 0x1F: case 0x20:
        case 0x85: case 0xA0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

// Requires i < s.size(). In the middle of a character the decoder yields U+FFFD, which is no
// space, so the result is 0.
size_t space_length_at(std::string_view s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return ((c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20)) ? 1 : 0;
    size_t j = i;
    char32_t cp = next_code_point(s, j);
    return is_unicode_space(cp) ? j - i : 0;
}

std::string trim_ascii_blanks(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
    return std::string(s.substr(b, e - b));
}

// The result points into the caller's text and must not outlive it.
std::string_view trim_view(std::string_view s) {
    size_t b = 0;
    while (b < s.size()) {
        size_t n = space_length_at(s, b);
        if (!n) break;
        b += n;
    }
    size_t e = s.size();
    while (e > b) {
        // step back to the start of the previous code point
        size_t p = e - 1;
        while (p > b && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) --p;
        size_t n = space_length_at(s, p);
        // The space must end exactly at e. In "a", blank, stray 0x80 the step back lands on the
        // blank, whose length 1 falls short of e, so the stray byte is kept.
        if (!n || p + n != e) break;
        e = p;
    }
    return s.substr(b, e - b);
}

std::string trim(std::string_view s) { return std::string(trim_view(s)); }

std::string normalize_spaces(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool pending = false;
    size_t i = 0;
    while (i < s.size()) {
        size_t n = space_length_at(s, i);
        if (n) {
            // Stays false until something was copied, which drops leading space; a trailing run is
            // never written because no character follows it.
            pending = !out.empty();
            i += n;
            continue;
        }
        if (pending) { out.push_back(' '); pending = false; }
        out.push_back(s[i]);
        ++i;
    }
    return out;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Composed and decomposed spellings of a letter stay different, as no normalisation is requested.
std::string casefold(std::string_view s) {
    if (all_ascii(s)) return ascii_lower(s);
    return utf8proc_transform(s, UTF8PROC_CASEFOLD);
}

// STRIPMARK is refused by utf8proc without DECOMPOSE or COMPOSE. COMPAT also splits ligatures ("ﬁ"
// to "fi"); letters without a decomposition, such as "ø", stay.
std::string strip_accents(std::string_view s) {
    if (all_ascii(s)) return std::string(s);
    return utf8proc_transform(s, UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT | UTF8PROC_STRIPMARK);
}

// An empty needle is found in every haystack.
bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

}  // namespace corvane
