// The one writer of the program's HTML pages: the head with its icons, the base style,
// sortable table headers and the one script that sorts them. Every page is written
// through it, so the pages look and sort alike.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace corvane {

std::string html_escape(std::string_view text);
void append_escaped(std::string& out, std::string_view text);
// A link that opens in a new tab; without an address (or a label) only the label.
std::string html_link(const std::string& url, const std::string& label, const std::string& title = {});
void append_link(std::string& out, std::string_view url, std::string_view label, std::string_view title = {});

struct PageHead {
    // Braced defaults: a page names only the members it sets, without a warning.
    std::string_view title{};         // escaped here
    std::string_view lang = "de";
    std::string_view assets = "assets/";  // the icon folder, relative to the page
    std::string_view style{};         // the page's own rules, after the base ones
    std::string_view after_style{};   // raw markup at the end of the head (a noscript fallback)
};

// "<!doctype html>" through "<body>\n".
void append_page_head(std::string& out, const PageHead& head);

// How a column sorts: numbers by their leading number (a comma as the decimal point, no
// number counts as 0); texts in German order with digit runs compared as numbers. A
// cell's "data-sort" attribute, when present, is sorted instead of its text.
enum class SortRule { text, number };

struct SortColumn {
    std::string_view label;  // escaped here
    SortRule rule = SortRule::text;
};

// "<thead><tr>...</tr></thead>" of a sortable table: every heading is a button that
// sorts by its column (ascending first, again reverses) and marks it with aria-sort.
void append_sortable_head(std::string& out, std::span<const SortColumn> columns);

// The width of the longest word of `text` (split at blanks and after a hyphen before a
// letter, where lines may break) in the pages' font, in em:
// the metrics of Arial (which "Segoe UI" matches closely), regular or bold; other
// letters than ASCII count as wide ones. Words are measured up to `max_chars` code
// points: longer ones may break. For columns that should never break a word.
double longest_word_em(std::string_view text, bool bold, size_t max_chars = 24);

// The sorting script (once per page, after the last sortable table), then the end of
// the page.
void append_page_end(std::string& out, bool sortable_tables = true);

// The program's name, copyright and website, for a page's header.
void append_page_meta(std::string& out);

}  // namespace corvane
