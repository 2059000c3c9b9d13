// The bilingual text table and its lookup. Qt-free so that the table can be checked on
// its own.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {

struct TextRow {
    std::string_view key, de, en;
};

// (placeholder name, value) pairs; "{name}" in the text is replaced by the value.
using TextValues = std::vector<std::pair<std::string, std::string>>;

// Every key of the window's texts with both languages, in the table's order.
std::span<const TextRow> text_table();

// The text of `key` in `language` ("de" or "en"; anything else is German). A key
// missing in English gives the German text, an unknown key the key itself. Without
// values the braces stay as they are.
std::string t(std::string_view language, std::string_view key, const TextValues& values = {});

std::string fill_placeholders(std::string text, const TextValues& values);

}  // namespace corvane
