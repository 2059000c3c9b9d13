// Page text: the text content of a catalogue page (libxml2's HTML parser, with a
// plain-text shortcut) and its split into the catalogue's lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// libxml2's one-time set-up, for every module that parses with it. Runs it once per
// process whatever the thread; call it before the first parse or before starting
// threads that parse.
void init_libxml();

std::vector<std::string> html_to_text_lines(std::string_view html);

// The same lines without a string per line: `lines` point into `text`. Both are
// cleared first and keep their capacity, so a scan over many pages can reuse them.
// Do not copy or move `text` while the views are in use.
struct PageText {
    std::string text;
    std::vector<std::string_view> lines;
};
void html_to_page_text(std::string_view html, PageText& out);

// Splits extracted text at the line boundaries the catalogue uses (LF, CR LF, CR, VT,
// FF, U+001C..U+001E, U+0085, U+2028, U+2029); a final boundary adds no empty line.
void split_text_lines(std::string_view text, std::vector<std::string_view>& lines);

namespace detail {
// The page's text content before line splitting; `placeholders` false reads the whole
// page through libxml2 without the plain-text shortcut (the tests compare both).
std::string html_text_content(std::string_view html, bool placeholders);
}  // namespace detail

}  // namespace corvane
