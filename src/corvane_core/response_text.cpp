/*
 * Turns a response body of uncertain encoding into UTF-8 text. A body that is already valid UTF-8
 * skips the charset decision. For the others the charset named in the Content-Type is normalized
 * and classified, and the bytes then go through the single-byte loop, iconv, the UTF-8 sanitizer
 * or, without a usable charset, detection. Both routes end in the mojibake repair, which hands its
 * input back unchanged unless undoing one wrong decoding gives valid UTF-8 with fewer markers.
 */
#include "corvane_core/response_text.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include "corvane_core/text.h"

namespace corvane {

namespace {

// Other stands for a named charset that is left to iconv, not for an absent one: absence is an
// empty name, tested before classify is called.
enum class Charset { Utf8, Latin1, Cp1252, Ascii, Other };

// Brings a header value to the spelling that classify compares: a quoted "UTF_8" is lowered, loses
// both quotes and ends as utf-8.
std::string normalize_charset_name(std::string name) {
    name = ascii_lower(trim_ascii_blanks(name));
    // The size test leaves a lone quote to the loop below, which empties the name, so
    // declared_charset passes over that parameter.
    if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'')) name = name.substr(1);
    while (!name.empty() && (name.back() == '"' || name.back() == '\'')) name.pop_back();
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
}

Charset classify(const std::string& name) {
    if (name == "utf-8" || name == "utf8" || name == "u8" || name == "utf") return Charset::Utf8;
    if (name == "iso-8859-1" || name == "iso8859-1" || name == "latin-1" || name == "latin1" || name == "l1" ||
        name == "iso-ir-100" || name == "cp819" || name == "ibm819" || name == "8859" || name == "iso-8859-1:1987")
        return Charset::Latin1;
    if (name == "windows-1252" || name == "cp1252" || name == "x-cp1252" || name == "1252") return Charset::Cp1252;
    if (name == "us-ascii" || name == "ascii" || name == "us" || name == "ansi-x3.4-1968" || name == "646" ||
        name == "iso646-us")
        return Charset::Ascii;
    return Charset::Other;
}

std::string decode_single_byte(std::string_view body, Charset cs) {
    std::string out;
    out.reserve(body.size() + body.size() / 8);
    for (unsigned char c : body) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (cs == Charset::Ascii) {
            append_utf8(out, 0xFFFD);
        } else if (cs == Charset::Cp1252) {
            append_utf8(out, windows_1252_code_point(c));
        } else {
            // A Latin-1 byte equals its code point: 0xE9 becomes U+00E9.
            append_utf8(out, c);
        }
    }
    return out;
}

// Any other encoding glibc knows; undecodable bytes become U+FFFD one at a time.
std::optional<std::string> decode_with_iconv(std::string_view body, const std::string& name) {
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    // At least 20 bytes for a non-empty body, so every round has room for a character and E2BIG
    // cannot stall the loop.
    std::string buffer(body.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(body.data());
    size_t in_left = body.size();
    while (in_left > 0) {
        char* o = buffer.data();
        size_t o_left = buffer.size();
        size_t rc = iconv(cd, &in, &in_left, &o, &o_left);
        out.append(buffer.data(), static_cast<size_t>(o - buffer.data()));
        if (rc != static_cast<size_t>(-1)) break;
        // The call has already moved in and in_left past the converted part, so the next round
        // resumes there with the whole buffer free again.
        if (errno == E2BIG) continue;
        // EILSEQ or a truncated sequence at the end: replace one byte and go on.
        append_utf8(out, 0xFFFD);
        ++in;
        --in_left;
        // Returns the converter to its initial state, so a shift state from before the bad byte
        // does not carry over.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    char* o = buffer.data();
    size_t o_left = buffer.size();
    // Fetches a character the converter may have held back to see whether a combining one follows;
    // without this call the end of the text could be lost.
    iconv(cd, nullptr, nullptr, &o, &o_left);
    out.append(buffer.data(), static_cast<size_t>(o - buffer.data()));
    iconv_close(cd);
    return out;
}

// The encoding of bytes that are not UTF-8 and come without a declaration. Only a
// byte-order mark identifies UTF-16 reliably; everything else is taken as
// windows-1252, the usual encoding of western pages that are not UTF-8 (and a superset
// of Latin-1 for every printable character).
std::string detect_and_decode(std::string_view body) {
    if (body.size() >= 2) {
        unsigned char b0 = static_cast<unsigned char>(body[0]), b1 = static_cast<unsigned char>(body[1]);
        if ((b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF)) {
            // iconv's UTF-16 takes the byte order from the mark. If that converter cannot be
            // opened, the body falls through to windows-1252.
            if (auto text = decode_with_iconv(body, "UTF-16")) return *text;
        }
    }
    return decode_single_byte(body, Charset::Cp1252);
}

// The charset a Content-Type declares; a text type without one is ISO-8859-1.
std::string declared_charset(const std::string& content_type) {
    if (content_type.empty()) return {};
    std::string_view ct(content_type);
    size_t semi = ct.find(';');
    std::string media = ascii_lower(trim_ascii_blanks(ct.substr(0, semi)));
    while (semi != std::string_view::npos) {
        size_t next = ct.find(';', semi + 1);
        std::string_view param = ct.substr(semi + 1, next == std::string_view::npos ? std::string_view::npos
                                                                                  : next - semi - 1);
        size_t eq = param.find('=');
        if (eq != std::string_view::npos && ascii_lower(trim_ascii_blanks(param.substr(0, eq))) == "charset") {
            // An empty charset= does not end the search; a later parameter can still supply the
            // name.
            std::string value = normalize_charset_name(std::string(param.substr(eq + 1)));
            if (!value.empty()) return value;
        }
        semi = next;
    }
    // For example, text/html alone gives iso-8859-1, while application/json alone gives an empty
    // name and leaves the choice to detect_and_decode.
    if (media.rfind("text", 0) == 0) return "iso-8859-1";
    return {};
}

size_t count_markers(std::string_view s) {
    // U+00C3 and U+00C2 in UTF-8.
    size_t n = 0;
    // Written as i + 1 < size because size() - 1 would wrap around for an empty string.
    for (size_t i = 0; i + 1 < s.size(); ++i)
        if (s[i] == '\xC3' && (s[i + 1] == '\x83' || s[i + 1] == '\x82')) ++n, ++i;
    return n;
}

}  // namespace

// Validity outranks the header: a valid UTF-8 body declared as ISO-8859-1 is not decoded again,
// which would itself produce mojibake.
std::string decode_response(const std::string& body, const std::string& content_type) {
    if (is_valid_utf8(body)) return repair_common_mojibake(body);
    std::string charset = declared_charset(content_type);
    std::string text;
    if (charset.empty()) {
        text = detect_and_decode(body);
    } else {
        Charset cs = classify(charset);
        if (cs == Charset::Utf8) {
            text = sanitize_utf8(body);
        } else if (cs != Charset::Other) {
            text = decode_single_byte(body, cs);
        } else if (auto decoded = decode_with_iconv(body, charset)) {
            text = std::move(*decoded);
        } else {
            text = detect_and_decode(body);  // a charset nobody knows counts as none
        }
    }
    return repair_common_mojibake(text);
}

// Undoes one layer of UTF-8 read as Latin-1 by writing each code point back as one byte. A misread
// é is C3 83 C2 A9, one marker; its code points C3 and A9 become the bytes C3 A9, which are valid
// and hold no marker.
std::string repair_common_mojibake(const std::string& text) {
    size_t before = count_markers(text);
    if (before == 0) return text;
    std::string bytes;
    bytes.reserve(text.size());
    std::string_view view(text);
    for (size_t i = 0; i < view.size();) {
        unsigned char c = static_cast<unsigned char>(view[i]);
        if (c < 0x80) {
            bytes.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        // An invalid byte decodes as U+FFFD, which is outside Latin-1 as well.
        char32_t cp = next_code_point(view, i);
        // A character above U+00FF has no single byte to go back to, so the whole text is kept
        // rather than repaired in part.
        if (cp > 0xFF) return text;
        bytes.push_back(static_cast<char>(cp));
    }
    // A genuine Ã before an ASCII letter stops here, since byte C3 followed by ASCII is not valid
    // UTF-8.
    if (!is_valid_utf8(bytes)) return text;
    return count_markers(bytes) < before ? bytes : text;
}

}  // namespace corvane
