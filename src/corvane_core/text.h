// UTF-8 text helpers shared by every module. White space means the Unicode white-space
// characters (the set str.isspace() knows), digits are ASCII 0-9.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

bool is_valid_utf8(std::string_view s);
// Invalid sequences replaced by U+FFFD.
std::string sanitize_utf8(std::string_view s);

// Decodes the code point at s[i] and advances i; invalid bytes decode as U+FFFD, one byte each.
char32_t next_code_point(std::string_view s, size_t& i);
void append_utf8(std::string& out, char32_t cp);
// The character a Windows-1252 byte stands for (also the meaning numeric references in
// old pages give 0x80..0x9F); the five bytes the code page leaves undefined are U+FFFD.
char32_t windows_1252_code_point(unsigned char byte);
// The number in decimal, as std::to_string writes it, without a string of its own.
void append_decimal(std::string& out, long long n);
size_t count_code_points(std::string_view s);
// Byte offset after the first n code points (or s.size()).
size_t byte_offset_of_code_point(std::string_view s, size_t n);

bool is_unicode_space(char32_t cp);
// Length in bytes of the white-space character at s[i], 0 when there is none.
size_t space_length_at(std::string_view s, size_t i);

// Trims white space at both ends.
std::string_view trim_view(std::string_view s);
std::string trim(std::string_view s);
// Trims blanks, tabs and line breaks only (the white space of HTTP header fields).
std::string trim_ascii_blanks(std::string_view s);
// Trimmed, every run of white space replaced by one blank.
std::string normalize_spaces(std::string_view s);

std::string ascii_lower(std::string_view s);
// Full Unicode case folding ("Straße" -> "strasse"); invalid UTF-8 is sanitised first.
std::string casefold(std::string_view s);
// NFKD with combining marks removed ("Ä" -> "A").
std::string strip_accents(std::string_view s);

bool contains(std::string_view haystack, std::string_view needle);

}  // namespace corvane
