// The window's Qt-free parts: the text table and its lookup, the remaining-time format,
// the chart data (readable pies, bar data, merged station names), and the links and
// hover texts of result cells.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "corvane_core/refresh.h"
#include "corvane_core/settings.h"
#include "corvane_gui/desktop/app_settings.h"
#include "corvane_gui/desktop/chart_data.h"
#include "corvane_gui/desktop/failure_words.h"
#include "corvane_gui/desktop/results_model.h"
#include "corvane_gui/desktop/texts.h"
#include "support/test_kit.h"

using namespace corvane;
using namespace corvane;

TEST(DesktopTexts, TableHoldsEveryKeyOnceInBothLanguagesAsAscii) {
    std::set<std::string_view> keys;
    for (const TextRow& row : text_table()) {
        EXPECT_TRUE(keys.insert(row.key).second) << row.key;
        EXPECT_FALSE(row.de.empty()) << row.key;
        EXPECT_FALSE(row.en.empty()) << row.key;
        for (std::string_view text : {row.de, row.en})
            for (unsigned char c : text) EXPECT_LT(c, 0x80) << row.key;
    }
    // Two texts are appended to another message and so begin with a blank.
    EXPECT_EQ(t("de", "online_cache")[0], ' ');
    EXPECT_EQ(t("en", "errors", {{"count", "3"}}), " Notes/errors: 3.");
}

namespace text_use {

// The window's sources as tokens, enough to find where a text key is named: identifiers,
// string literals (their content) and punctuation; comments and preprocessor lines dropped.
struct Token {
    enum Kind { word, literal, mark } kind;
    std::string text;
};

std::vector<Token> tokenize(const std::string& s) {
    std::vector<Token> out;
    size_t i = 0;
    bool line_start = true;
    auto is_word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    while (i < s.size()) {
        const char c = s[i];
        if (c == '\n') {
            line_start = true;
            ++i;
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        if (line_start && c == '#') {  // to the end of the line, continuations included
            while (i < s.size() && !(s[i] == '\n' && s[i - 1] != '\\')) ++i;
            continue;
        }
        line_start = false;
        if (s.compare(i, 2, "//") == 0) {
            i = s.find('\n', i);
            if (i == std::string::npos) i = s.size();
        } else if (s.compare(i, 2, "/*") == 0) {
            i = s.find("*/", i + 2);
            i = i == std::string::npos ? s.size() : i + 2;
        } else if (c == 'R' && s.compare(i, 2, "R\"") == 0) {
            const size_t open = s.find('(', i);
            const std::string close = ")" + s.substr(i + 2, open - i - 2) + "\"";
            const size_t end = s.find(close, open);
            out.push_back({Token::literal, s.substr(open + 1, end - open - 1)});
            i = end + close.size();
        } else if (c == '"' || c == '\'') {
            std::string text;
            for (++i; i < s.size() && s[i] != c; ++i) {
                if (s[i] == '\\') ++i;
                text += s[i];
            }
            ++i;
            if (c == '"') out.push_back({Token::literal, text});
        } else if (is_word(c)) {
            const size_t start = i;
            while (i < s.size() && is_word(s[i])) ++i;
            out.push_back({Token::word, s.substr(start, i - start)});
        } else {
            std::string two = s.substr(i, 2);
            if (two == "::" || two == "==" || two == "!=" || two == "->") {
                out.push_back({Token::mark, two});
                i += 2;
            } else {
                out.push_back({Token::mark, std::string(1, c)});
                ++i;
            }
        }
    }
    return out;
}

bool is(const Token& t, std::string_view text) { return t.kind != Token::literal && t.text == text; }

bool key_name(const std::string& name) {
    return name == "key" || (name.size() > 4 && name.compare(name.size() - 4, 4, "_key") == 0);
}

// The index after the bracket that closes the one at `open`.
size_t after_group(const std::vector<Token>& tokens, size_t open) {
    int depth = 0;
    for (size_t i = open; i < tokens.size(); ++i) {
        if (is(tokens[i], "(") || is(tokens[i], "[") || is(tokens[i], "{")) ++depth;
        if ((is(tokens[i], ")") || is(tokens[i], "]") || is(tokens[i], "}")) && --depth == 0) return i + 1;
    }
    return tokens.size();
}

using Range = std::pair<size_t, size_t>;  // [begin, end) of tokens

// [begin, end) split at the separators outside brackets.
std::vector<Range> split(const std::vector<Token>& tokens, size_t begin, size_t end, std::string_view separator) {
    std::vector<Range> out;
    size_t start = begin;
    for (size_t i = begin; i < end; ++i) {
        if (is(tokens[i], "(") || is(tokens[i], "[") || is(tokens[i], "{")) {
            i = after_group(tokens, i) - 1;
        } else if (is(tokens[i], separator)) {
            out.emplace_back(start, i);
            start = i + 1;
        }
    }
    if (start < end) out.emplace_back(start, end);
    return out;
}

// The elements of the bracket group at `open`.
std::vector<Range> elements(const std::vector<Token>& tokens, size_t open, std::string_view separator = ",") {
    return split(tokens, open + 1, after_group(tokens, open) - 1, separator);
}

// The type of a text key: `const char*` or `std::string_view`; the index after it, or 0.
size_t after_key_type(const std::vector<Token>& tokens, size_t begin, size_t end) {
    size_t i = begin;
    if (i < end && is(tokens[i], "const")) ++i;
    if (i + 1 < end && is(tokens[i], "char") && is(tokens[i + 1], "*"))
        i += 2;
    else if (i + 2 < end && is(tokens[i], "std") && is(tokens[i + 1], "::") && is(tokens[i + 2], "string_view"))
        i += 3;
    else
        return 0;
    if (i < end && is(tokens[i], "const")) ++i;
    return i;
}

// A declaration of a text key: such a type and a name that is "key" or ends in "_key".
bool declares_key(const std::vector<Token>& tokens, size_t begin, size_t end) {
    const size_t i = after_key_type(tokens, begin, end);
    return i && i < end && tokens[i].kind == Token::word && key_name(tokens[i].text);
}

struct Uses {
    std::set<std::string> keys;      // named in full
    std::set<std::string> prefixes;  // a key made from a literal beginning and more
};

// The literals an expression gives as a text key: its own literals, not those it compares
// or passes on to calls inside it.
void take_key_literals(const std::vector<Token>& tokens, size_t begin, size_t end, Uses& uses) {
    for (size_t i = begin; i < end; ++i) {
        const Token& t = tokens[i];
        if (t.kind != Token::literal) {
            if (is(t, "(") || is(t, "[") || is(t, "{")) i = after_group(tokens, i) - 1;
            continue;
        }
        const bool compared = (i > begin && (is(tokens[i - 1], "==") || is(tokens[i - 1], "!="))) ||
                              (i + 1 < end && (is(tokens[i + 1], "==") || is(tokens[i + 1], "!=")));
        if (compared) continue;
        if (i + 1 < end && is(tokens[i + 1], "+"))
            uses.prefixes.insert(t.text);
        else if (!(i > begin && is(tokens[i - 1], "+")))
            uses.keys.insert(t.text);
    }
}

// Every literal inside the group at `open` given as a text key, nested groups included.
void take_all_literals(const std::vector<Token>& tokens, size_t open, Uses& uses) {
    const size_t end = after_group(tokens, open);
    for (size_t i = open + 1; i + 1 < end; ++i)
        if (is(tokens[i], "{")) {
            take_all_literals(tokens, i, uses);
            i = after_group(tokens, i) - 1;
        }
    take_key_literals(tokens, open + 1, end - 1, uses);
}

using Slots = std::map<std::string, std::set<size_t>>;  // callable or structure -> key positions

struct Declared {
    Slots functions;   // functions and methods, known everywhere
    Slots lambdas;     // "auto NAME = [...](...)", known in their file
    Slots structures;  // key fields by position; those of a .cpp file known only there
};

// The positions of key parameters of functions, methods and named lambdas, and of key
// fields of structures.
void find_slots(const std::vector<Token>& tokens, Declared& declared) {
    for (size_t i = 1; i + 1 < tokens.size(); ++i) {
        if (is(tokens[i], "(")) {
            std::string name;
            bool lambda = false;
            if (tokens[i - 1].kind == Token::word) {
                name = tokens[i - 1].text;
            } else if (is(tokens[i - 1], "]")) {  // auto NAME = [captures](parameters)
                size_t j = i - 1;
                for (int depth = 0; j > 0; --j) {
                    if (is(tokens[j], "]")) ++depth;
                    if (is(tokens[j], "[") && --depth == 0) break;
                }
                if (j >= 2 && is(tokens[j - 1], "=") && tokens[j - 2].kind == Token::word) name = tokens[j - 2].text;
                lambda = true;
            }
            if (name.empty()) continue;
            const auto parameters = elements(tokens, i);
            for (size_t p = 0; p < parameters.size(); ++p)
                if (declares_key(tokens, parameters[p].first, parameters[p].second))
                    (lambda ? declared.lambdas : declared.functions)[name].insert(p);
        } else if ((is(tokens[i - 1], "struct") || is(tokens[i - 1], "class")) && tokens[i].kind == Token::word &&
                   is(tokens[i + 1], "{")) {
            // Member declarations: up to a ";", or up to the body of a member function.
            std::vector<Range> members;
            const size_t body_end = after_group(tokens, i + 1) - 1;
            for (size_t j = i + 2, start = i + 2; j < body_end; ++j) {
                if (is(tokens[j], ":") && j == start + 1 &&
                    (is(tokens[start], "public") || is(tokens[start], "private") || is(tokens[start], "protected"))) {
                    start = j + 1;
                } else if (is(tokens[j], ";")) {
                    members.emplace_back(start, j);
                    start = j + 1;
                } else if (is(tokens[j], "(") || is(tokens[j], "[") || is(tokens[j], "{")) {
                    bool body = false;  // "{" after a parameter list
                    for (size_t k = start; k < j && is(tokens[j], "{"); ++k) body = body || is(tokens[k], "(");
                    j = after_group(tokens, j) - 1;
                    if (body) start = j + 1;  // a member function: no field
                }
            }
            size_t field = 0;
            for (const auto& [begin, end] : members) {
                bool function = false;
                for (size_t j = begin; j < end; ++j) function = function || is(tokens[j], "(");
                if (function || begin == end) continue;
                // "TYPE a, b = x, c": one field per name; the first name follows the type.
                const size_t names = after_key_type(tokens, begin, end);
                const auto declarators = split(tokens, names ? names : begin, end, ",");
                for (const auto& [b, e] : declarators) {
                    if (names && tokens[b].kind == Token::word && key_name(tokens[b].text))
                        declared.structures[tokens[i].text].insert(field);
                    ++field;
                }
            }
        }
    }
}

// The keys the tokens name: arguments at key positions of calls, fields at key positions of
// structure initialisers, literals given to a key variable, the lists a key runs through.
void find_uses(const std::vector<Token>& tokens, const Slots& callables, const Slots& structures, Uses& uses) {
    auto ends_with_keys = [](std::string name) {
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return name.size() > 5 && name.compare(name.size() - 5, 5, "_keys") == 0;
    };
    for (size_t i = 0; i + 3 < tokens.size(); ++i) {
        const Token& t = tokens[i];
        if (t.kind != Token::word) continue;
        const Token& next = tokens[i + 1];
        if (is(next, "(")) {
            if (auto it = callables.find(t.text); it != callables.end()) {
                const auto arguments = elements(tokens, i + 1);
                for (size_t p : it->second)
                    if (p < arguments.size()) take_key_literals(tokens, arguments[p].first, arguments[p].second, uses);
            }
            if (t.text == "for") {  // for (const char* key : {"a", "b"})
                const auto parts = elements(tokens, i + 1, ":");
                if (parts.size() == 2 && declares_key(tokens, parts[0].first, parts[0].second) &&
                    is(tokens[parts[1].first], "{"))
                    take_all_literals(tokens, parts[1].first, uses);
            }
        } else if (is(next, "=") && key_name(t.text)) {  // key = "a" / key = c ? "a" : "b"
            size_t end = i + 2;
            while (end < tokens.size() && !is(tokens[end], ";") && !is(tokens[end], ",") && !is(tokens[end], ")"))
                end = is(tokens[end], "(") || is(tokens[end], "{") ? after_group(tokens, end) : end + 1;
            take_key_literals(tokens, i + 2, end, uses);
        } else if (is(next, "[") && is(tokens[i + 2], "]") && (is(tokens[i + 3], "=") || is(tokens[i + 3], "{")) &&
                   ends_with_keys(t.text)) {  // const char* const NAME_KEYS[] = {...}
            const size_t open = is(tokens[i + 3], "{") ? i + 3 : i + 4;
            if (open < tokens.size() && is(tokens[open], "{")) take_all_literals(tokens, open, uses);
        } else if (auto it = structures.find(t.text); it != structures.end() && !is(next, "{")) {
            // An initialiser of such structures: "S NAME[] = {{...}, ...}", "std::array<S, n> NAME{{...}}".
            size_t j = i + 1;
            while (j < tokens.size() && !is(tokens[j], "{") && !is(tokens[j], ";") && !is(tokens[j], "(") &&
                   !is(tokens[j], ")") && !is(tokens[j], ":"))
                ++j;
            if (j >= tokens.size() || !is(tokens[j], "{")) continue;
            const size_t end = after_group(tokens, j);
            for (size_t g = j; g < end; ++g) {
                if (!is(tokens[g], "{")) continue;
                const size_t group_end = after_group(tokens, g);
                bool leaf = true;
                for (size_t k = g + 1; k + 1 < group_end; ++k) leaf = leaf && !is(tokens[k], "{");
                if (!leaf) continue;
                const auto fields = elements(tokens, g);
                for (size_t p : it->second)
                    if (p < fields.size()) take_key_literals(tokens, fields[p].first, fields[p].second, uses);
                g = group_end - 1;
            }
        }
    }
}

}  // namespace text_use

// Every text key the window's code names (in a lookup, as a key argument or field, in a
// list of keys) has a German and an English text.
TEST(DesktopTexts, EveryKeyTheCodeUsesHasBothLanguages) {
    namespace fs = std::filesystem;
    struct Source {
        std::vector<text_use::Token> tokens;
        bool local;  // a .cpp file
    };
    std::vector<Source> files;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(CORVANE_SOURCE_DIR) / "src/corvane_gui/desktop")) {
        const fs::path& p = entry.path();
        if ((p.extension() != ".cpp" && p.extension() != ".h") || p.filename() == "texts.cpp") continue;
        std::ifstream in(p, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        files.push_back({text_use::tokenize(text.str()), p.extension() == ".cpp"});
    }
    ASSERT_GT(files.size(), 20u);
    // Functions, methods and the structures of headers are known everywhere; lambdas and
    // the structures of a .cpp file only in their file.
    std::vector<text_use::Declared> declared(files.size());
    text_use::Slots functions, structures;
    for (size_t f = 0; f < files.size(); ++f) {
        text_use::find_slots(files[f].tokens, declared[f]);
        for (const auto& [name, slots] : declared[f].functions) functions[name].insert(slots.begin(), slots.end());
        if (!files[f].local)
            for (const auto& [name, slots] : declared[f].structures) structures[name].insert(slots.begin(), slots.end());
    }
    text_use::Uses uses;
    for (size_t f = 0; f < files.size(); ++f) {
        text_use::Slots callables = functions, shapes = structures;
        for (const auto& [name, slots] : declared[f].lambdas) callables[name] = slots;
        for (const auto& [name, slots] : declared[f].structures) shapes[name] = slots;
        text_use::find_uses(files[f].tokens, callables, shapes, uses);
    }
    // The scan finds keys named in each way the code names them.
    for (const char* named : {"title", "ready", "exit", "tab_hits", "video_station_year", "chart_year", "col_page",
                              "filter_word_years", "station_code_filter_all", "artifact_copy_path", "cache_failed",
                              "discoverer_code_progress", "searching_minor", "video_not_configured_hint"})
        EXPECT_TRUE(uses.keys.count(named)) << named;
    EXPECT_TRUE(uses.prefixes.count("help_p"));

    std::map<std::string_view, const TextRow*> table;
    for (const TextRow& row : text_table()) table[row.key] = &row;
    for (const std::string& key : uses.keys) {
        auto it = table.find(key);
        ASSERT_TRUE(it != table.end()) << "no text for the key \"" << key << "\"";
        EXPECT_FALSE(it->second->de.empty()) << key;
        EXPECT_FALSE(it->second->en.empty()) << key;
    }
    for (const std::string& prefix : uses.prefixes) {
        auto it = table.lower_bound(prefix);
        EXPECT_TRUE(it != table.end() && it->first.substr(0, prefix.size()) == prefix) << "no key begins with " << prefix;
    }
}

// Every part of the product is in the window: no text says a function or area comes in
// a later version, neither in the table nor anywhere in the built program.
TEST(DesktopTexts, NothingIsLeftForALaterVersion) {
    const std::vector<std::string> phrases = {"noch nicht enthalten", "not in this version", "spaeteren Version",
                                              "later version", "in dieser Version noch nicht"};
    auto lower = [](std::string_view s) {
        std::string out(s);
        for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return out;
    };
    for (const TextRow& row : text_table())
        for (std::string_view text : {row.de, row.en})
            for (const auto& phrase : phrases) EXPECT_EQ(lower(text).find(lower(phrase)), std::string::npos) << row.key;
    const char* binary_dir = std::getenv("CORVANE_BINARY_DIR");
    ASSERT_TRUE(binary_dir);
    std::ifstream in(std::filesystem::path(binary_dir) / "corvane", std::ios::binary);
    ASSERT_TRUE(in);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string program = lower(bytes.str());
    ASSERT_GT(program.size(), 1000000u);
    for (const auto& phrase : phrases) EXPECT_EQ(program.find(lower(phrase)), std::string::npos) << phrase;
}

TEST(DesktopTexts, LookupFallsBackToGermanThenToTheKey) {
    EXPECT_EQ(t("en", "title"), "Corvane Search");
    EXPECT_EQ(t("de", "title"), "Corvane Suche");
    EXPECT_EQ(t("fr", "title"), "Corvane Suche");
    EXPECT_EQ(t("en", "no_such_key"), "no_such_key");
    EXPECT_EQ(t("de", "cache_updated"), "Cache aktualisiert: {downloaded} Seiten geladen, {available} bereit.");
    EXPECT_EQ(t("de", "cache_updated", {{"downloaded", "2"}, {"available", "7"}}),
              "Cache aktualisiert: 2 Seiten geladen, 7 bereit.");
    // A value holding braces is not filled again.
    EXPECT_EQ(t("de", "searching", {{"term", "{term}"}}), "Suche nach {term} im Entdeckernamen ...");
}

TEST(DesktopTexts, RemainingTime) {
    const std::pair<double, const char*> cases[] = {
        {-5, "00:00"}, {59.9, "00:59"}, {3599, "59:59"}, {3600, "1:00:00"}, {86400, "24:00:00"}, {3723, "1:02:03"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(format_eta(seconds), text) << seconds;
}

TEST(DesktopCharts, PieKeepsTheLargestCategoriesAndSumsTheRest) {
    // Many tiny categories: the largest stays, the rest becomes one slice.
    CounterItems tiny;
    for (int i = 0; i < 100; ++i) tiny.emplace_back("c" + std::to_string(i), i == 0 ? 2.0 : 1.0);
    CounterItems pie = pie_items_for_readability(tiny, true, "Andere");
    ASSERT_EQ(pie.size(), 2u);
    EXPECT_EQ(pie[0], (std::pair<std::string, double>{"c0", 2.0}));
    EXPECT_EQ(pie[1], (std::pair<std::string, double>{"Andere", 99.0}));
    // Small charts keep at most 8 slices, large ones 12.
    CounterItems even;
    for (int i = 0; i < 20; ++i) even.emplace_back("e" + std::to_string(i), 5.0);
    EXPECT_EQ(pie_items_for_readability(even, true, "Andere").size(), 9u);
    EXPECT_EQ(pie_items_for_readability(even, false, "Andere").size(), 13u);
    EXPECT_EQ(pie_items_for_readability({{"only", 4}}, true, "Andere"), (CounterItems{{"only", 4}}));
    // One category below the cut is shown by its own name, not as "Andere".
    EXPECT_EQ(pie_items_for_readability({{"big", 1000000}, {"Mauna Kea", 6032}}, true, "Andere"),
              (CounterItems{{"big", 1000000}, {"Mauna Kea", 6032}}));
    EXPECT_TRUE(pie_items_for_readability({{"zero", 0}}, true, "Andere").empty());
}

TEST(DesktopCharts, BarDataForYearsAndForOtherLabels) {
    HistogramItems years = histogram_items({{"1999", 3}, {"2001", 1}, {"998", 2}}, "Andere");
    EXPECT_TRUE(years.years);
    EXPECT_EQ(years.items, (CounterItems{{"998", 2}, {"999-1998", 0}, {"1999", 3}, {"2000", 0}, {"2001", 1}}));
    // Short runs of empty years are shown year by year.
    EXPECT_EQ(histogram_items({{"1904", 1}, {"1907", 2}}, "Andere").items,
              (CounterItems{{"1904", 1}, {"1905", 0}, {"1906", 0}, {"1907", 2}}));
    CounterItems many;
    for (int i = 0; i < 30; ++i) many.emplace_back("n" + std::to_string(i), 30 - i);
    HistogramItems other = histogram_items(many, "Andere");
    EXPECT_FALSE(other.years);
    ASSERT_EQ(other.items.size(), 21u);
    EXPECT_EQ(other.items.front().first, "Andere");  // the rest (55) is larger than any bar
    EXPECT_EQ(other.items.front().second, 55);
    EXPECT_TRUE(histogram_items({{"x", 0}}, "Andere").items.empty());
}

TEST(DesktopCharts, StationNamesMergeBySpellingVariant) {
    auto hit = [](const std::string& station) {
        CatalogueRecord r;
        r.station_name = station;
        return r;
    };
    std::vector<CatalogueRecord> hits = {hit("Mt. Lemmon"), hit("Kleinfeld"), hit("Mount Lemmon"), hit("Mt. Lemmon"),
                                         hit(""),           hit("Zeta"),      hit("Kleinfeld")};
    EXPECT_EQ(merged_station_counts(hits), (CounterItems{{"Mt. Lemmon", 3}, {"Kleinfeld", 2}, {"Zeta", 1}}));
}

TEST(DesktopResults, LinksAndHoverTextsOfCells) {
    DeploymentSettings s;
    s.catalogue_url = "https://mpc.example";
    s.station_list_url = "https://stations.example";
    set_deployment(finalize_settings(s));
    CatalogueRecord r;
    r.url = "https://mpc.example/iau/lists/NumberedMPs000001.html";
    r.line_no = 12;
    r.minor_planet_number = "7";
    r.discovery_date = "2001-02-03";
    r.station_url = "";
    r.station_code_url = "https://stations.example/stations/G96.html";
    r.line = "    (7) raw line";
    EXPECT_EQ(tooltip_for_hit_column(r, "line", "en"), "Line: 12\nURL: " + r.url);
    EXPECT_EQ(tooltip_for_hit_column(r, "number", "de"), "Nummer: 7\nDoppelklick oeffnet das Linkziel.");
    EXPECT_EQ(tooltip_for_hit_column(r, "number", "en"), "Number: 7\nDouble-click opens the link target.");
    r.hit_type = "Kleinplanetenname, Stationsname";
    EXPECT_EQ(tooltip_for_hit_column(r, "hit_type", "de"), "Trefferart: Kleinplanetenname, Stationsname");
    EXPECT_EQ(tooltip_for_hit_column(r, "hit_type", "en"), "Hit type: Minor planet name, Station name");
    EXPECT_EQ(tooltip_for_hit_column(r, "date", "de"), "Entdeckungsdatum: 2001-02-03");
    EXPECT_EQ(tooltip_for_hit_column(r, "", "de"), "Zeile:     (7) raw line");
    EXPECT_EQ(link_for_hit_column(r, "station"), "");
    EXPECT_EQ(link_for_hit_column(r, "station_code"), r.station_code_url);
    EXPECT_NE(link_for_hit_column(r, "number").find("show_object?object_id="), std::string::npos);
    EXPECT_EQ(link_for_hit_column(r, "discoverer"), "");
    EXPECT_EQ(heading_tip("station_code", "en"), "Three-character station code from the stations.example station list.");
    EXPECT_EQ(heading_tip("station_code", "de"), "Dreistelliger Stationscode aus der Stationsliste auf stations.example.");
    // Without a list address of its own the catalogue site serves the list: the tip names
    // that host, never an empty one; a display name of the list is used as it is.
    DeploymentSettings local;
    local.catalogue_url = "http://127.0.0.1:8765";
    set_deployment(finalize_settings(local));
    EXPECT_NE(heading_tip("station_code", "de").find("Stationsliste auf 127.0.0.1"), std::string::npos)
        << heading_tip("station_code", "de");
    local.station_list_url = "http://127.0.0.1:8765";
    local.station_list_name = "Beispiel-Stationsliste";
    set_deployment(finalize_settings(local));
    EXPECT_EQ(heading_tip("station_code", "en"),
              "Three-character station code from the Beispiel-Stationsliste station list.");
    set_deployment(finalize_settings(s));
    const std::pair<const char*, long long> numbers[] = {{"", 0}, {" 12 ", 12}, {"x1", 0}, {"-3", -3}, {"1.5", 0}};
    for (const auto& [text, value] : numbers) EXPECT_EQ(sort_integer(text), value) << text;
}

// What the libraries report as facts, worded by the window: German is the text the
// command line prints (the core's own), English is worded from the same fields.
TEST(FailureWords, EachFetchFailureInBothLanguages) {
    using K = FetchFailure::Kind;
    auto failure = [](K kind) {
        FetchFailure f;
        f.kind = kind;
        f.url = "http://127.0.0.1:9/iau/lists/{a}.html";  // braces stay as they are
        f.detail = "Couldn't connect to server";
        f.target = "http://other.example/x.html";
        f.target_host = "other.example";
        f.allowed_site = "127.0.0.1:9";
        f.limit = 102400;
        return f;
    };
    const std::string u = "http://127.0.0.1:9/iau/lists/{a}.html";
    struct Case {
        FetchFailure failure;
        std::string german, english;
    };
    FetchFailure once = failure(K::connection);
    FetchFailure five = once;
    five.attempts = 5;
    FetchFailure redirects = failure(K::too_many_redirects);
    redirects.limit = 10;
    const std::vector<Case> cases = {
        {once, "Verbindungsfehler bei " + u + ": Couldn't connect to server",
         "Connection error at " + u + ": Couldn't connect to server"},
        {five, "Verbindungsfehler bei " + u + ": Couldn't connect to server (nach 5 Versuchen)",
         "Connection error at " + u + ": Couldn't connect to server (after 5 attempts)"},
        {redirects, "Zu viele Weiterleitungen (mehr als 10) bei " + u + ", zuletzt nach http://other.example/x.html",
         "Too many redirects (more than 10) at " + u + ", the last to http://other.example/x.html"},
        {failure(K::redirect_not_http), "Weiterleitung auf eine Adresse ohne HTTP abgelehnt: " + u + " -> http://other.example/x.html",
         "Redirect to an address without HTTP refused: " + u + " -> http://other.example/x.html"},
        {failure(K::redirect_other_host),
         "Weiterleitung auf einen anderen Rechner abgelehnt: " + u +
             " -> http://other.example/x.html (other.example gehoert nicht zu 127.0.0.1:9)",
         "Redirect to another host refused: " + u + " -> http://other.example/x.html (other.example does not belong to 127.0.0.1:9)"},
        {failure(K::body_too_large), "Seite zu gross (mehr als 102400 Bytes entpackt), nicht gespeichert: " + u,
         "Page too large (more than 102400 bytes unpacked), not stored: " + u},
        {failure(K::header_too_large), "Antwortkopf zu gross (mehr als 102400 Bytes), nicht gelesen: " + u,
         "Response header too large (more than 102400 bytes), not read: " + u},
        {failure(K::not_http), "Keine HTTP-Adresse: " + u, "Not an HTTP address: " + u},
        {failure(K::retry_budget_spent), "Wartezeit fuer Wiederholungen dieser Aktualisierung aufgebraucht: " + u,
         "The waiting time for retries of this refresh is used up: " + u},
    };
    std::set<K> kinds;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.german);
        kinds.insert(c.failure.kind);
        EXPECT_EQ(fetch_failure_text(c.failure), c.german);  // the command line's text
        EXPECT_EQ(FetchError(c.failure).what(), c.german);
        EXPECT_EQ(fetch_failure_words("de", c.failure), c.german);
        EXPECT_EQ(fetch_failure_words("en", c.failure), c.english);
        EXPECT_EQ(error_words("en", std::make_exception_ptr(FetchError(c.failure))), c.english);
    }
    EXPECT_EQ(kinds.size(), size_t(K::retry_budget_spent) + 1) << "every kind once";
    // Errors without facts keep their own text.
    EXPECT_EQ(error_words("en", std::make_exception_ptr(Error("Platte voll"))), "Platte voll");
}

// A refresh that found no list page: the window's German is the command line's text,
// the English the same list worded, in the same order and with the same cut.
TEST(FailureWords, NoListPageInBothLanguages) {
    DeploymentSettings s;
    s.catalogue_url = "http://127.0.0.1:9";
    set_deployment(finalize_settings(s));
    CacheStatus status;
    auto add = [&status](const std::string& key, FetchFailure::Kind kind, int attempts) {
        FetchFailure f;
        f.kind = kind;
        f.url = key.rfind("HEAD ", 0) == 0 ? key.substr(5) : key;
        f.detail = "Couldn't connect to server";
        f.attempts = attempts;
        status.errors[key] = fetch_failure_text(f);
        status.fetch_failures[key] = f;
    };
    const std::string start = start_url();
    add(start, FetchFailure::Kind::connection, 5);
    for (int i = 1; i <= 11; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "http://127.0.0.1:9/iau/lists/NumberedMPs%06d.html", i * 5000 - 4999);
        add(name, FetchFailure::Kind::connection, 1);
    }
    add("HEAD http://127.0.0.1:9/iau/lists/NumberedMPs000001.html", FetchFailure::Kind::connection, 1);
    status.errors["http://127.0.0.1:9/iau/lists/NumberedMPs005001.html"] = "404 Client Error: Not Found for url: x";
    status.fetch_failures.erase("http://127.0.0.1:9/iau/lists/NumberedMPs005001.html");
    const std::string core_text = "Keine MPC-Listenseite verfuegbar: nichts im Cache und nichts geladen. " +
                                  refresh_error_summary(status);
    const auto error = std::make_exception_ptr(NoListPageError(core_text, status));
    EXPECT_EQ(error_words("de", error), core_text);
    const std::string english = error_words("en", error);
    const std::string lead = "No MPC list page available: nothing in the cache and nothing downloaded. "
                             "Refresh incomplete: 13 pages could not be checked or downloaded:\n  " +
                             start + ": Connection error at " + start + ": Couldn't connect to server (after 5 attempts)\n"
                             "  http://127.0.0.1:9/iau/lists/NumberedMPs000001.html: Connection error at "
                             "http://127.0.0.1:9/iau/lists/NumberedMPs000001.html: Couldn't connect to server\n"
                             "  http://127.0.0.1:9/iau/lists/NumberedMPs000001.html (check): Connection error at "
                             "http://127.0.0.1:9/iau/lists/NumberedMPs000001.html: Couldn't connect to server\n"
                             "  http://127.0.0.1:9/iau/lists/NumberedMPs005001.html: 404 Client Error: Not Found for url: x\n";
    EXPECT_EQ(english.substr(0, lead.size()), lead) << english;
    EXPECT_TRUE(english.ends_with("\n  and 3 more")) << english;
    // Line by line the same addresses as the German list.
    auto lines = [](const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) out.push_back(line.substr(0, line.find(": ")));
        return out;
    };
    std::vector<std::string> de = lines(core_text), en = lines(english);
    ASSERT_EQ(de.size(), en.size());
    for (size_t i = 1; i + 1 < de.size(); ++i) {
        std::string d = de[i];
        if (d.ends_with(" (Pruefung)")) d.replace(d.size() - 10, 10, "(check)");
        EXPECT_EQ(d, en[i]);
    }
    for (const std::string_view word : {"Verbindungsfehler", "Versuch", "weitere", "Pruefung", "Seiten"})
        EXPECT_EQ(english.find(word), std::string::npos) << word;
}

// The assignment sources and the hit types: German shows the stored words, English its own.
TEST(FailureWords, SourcesAndHitTypes) {
    const AssignmentSource every[] = {AssignmentSource::override_discoverer, AssignmentSource::override_station,
                                      AssignmentSource::discoverer_candidate, AssignmentSource::station_exact,
                                      AssignmentSource::station_candidate,  AssignmentSource::station_similar,
                                      AssignmentSource::unknown};
    const std::vector<std::pair<std::string, std::string>> words = {
        {"Override: Entdecker", "Override: discoverer"}, {"Override: Station", "Override: station"},
        {"Entdecker-Kandidat", "Discoverer candidate"},  {"Stationsname exakt", "Station name, exact"},
        {"Stationsname-Kandidat", "Station-name candidate"}, {"Stationsname aehnlich", "Station name, similar"},
        {"Unbekannt", "Unknown"}};
    for (size_t i = 0; i < std::size(every); ++i) {
        EXPECT_EQ(assignment_source_text(every[i]), words[i].first);
        EXPECT_EQ(assignment_source_words("de", every[i]), words[i].first);
        EXPECT_EQ(assignment_source_words("en", every[i]), words[i].second);
    }
    const std::vector<std::pair<std::string, std::string>> hit_types = {
        {"Entdeckername", "Discoverer name"},
        {"Kleinplanetenname", "Minor planet name"},
        {"Kleinplanetenname, Entdeckername, Stationsname", "Minor planet name, Discoverer name, Station name"},
        {"Text", "Text"},
        {"", ""},
        {"Sonstwas, Entdeckername", "Sonstwas, Discoverer name"}};
    for (const auto& [german, english] : hit_types) {
        EXPECT_EQ(hit_type_words("de", german), german);
        EXPECT_EQ(hit_type_words("en", german), english);
    }
}

// Another program refreshes the same data directory: its lock, worded.
TEST(FailureWords, AnotherRefreshHoldsTheLock) {
    testsupport::ScratchDir scratch("failure_words_lock");
    const std::filesystem::path lock = scratch / "cache" / "refresh.lock";
    DataDirLock held(lock, "Aktualisierung des Caches");
    try {
        DataDirLock second(lock, "Aktualisierung des Caches");
        ADD_FAILURE() << "the lock was taken twice";
    } catch (const AlreadyRunning& e) {
        const auto error = std::current_exception();
        EXPECT_EQ(error_words("de", error), e.what());  // the command line's text
        EXPECT_EQ(error_words("en", error), "Another refresh of the cache is running already: " + lock.string());
    }
}
