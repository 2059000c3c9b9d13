// The fast JSON reader against nlohmann/json, and the context lines of search hits it
// reads.
#include "corvane_core/json_reader.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "corvane_core/json_io.h"
#include "corvane_core/search_db.h"
#include "corvane_core/text.h"
#include "support/test_kit.h"

using namespace corvane;

namespace {

// The reader's document as the JSON library's value, for comparison.
json to_json(const JsonDocument& doc, const JsonDocument::Node& n) {
    using T = JsonDocument::Type;
    switch (n.type) {
        case T::null: return nullptr;
        case T::boolean: return n.boolean;
        case T::number:
            // Below 9e15, just under 2^53, a whole double converts to long long exactly.
            // 123456789012345678 is past that and stays a double; the library compares an integer
            // with a double by turning the integer into a double, so the two sides can still be
            // equal.
            if (n.integer && std::abs(n.number) < 9e15) return static_cast<long long>(n.number);
            return n.number;
        case T::string: return std::string(n.text);
        case T::array: {
            json a = json::array();
            for (const auto& c : doc.children(n)) a.push_back(to_json(doc, c));
            return a;
        }
        case T::object: {
            json o = json::object();
            // A repeated key overwrites the earlier value, as in the library's own parse: {"x": 1,
            // "x": 2} ends as {"x": 2} on both sides.
            for (const auto& c : doc.children(n)) o[std::string(c.key)] = to_json(doc, c);
            return o;
        }
    }
    return nullptr;
}

}  // namespace

TEST(JsonReader, ReadsWhatTheJsonLibraryReads) {
    // Raw literals hand the escapes to the parsers unread; the plain literals are there for exact
    // bytes, such as raw UTF-8 and a byte order mark at the very start.
    const std::vector<std::string> valid = {
        R"({"a": 1, "b": [true, false, null], "c": {"d": "e"}})",
        R"(  [ ]  )",
        R"({})",
        R"("esc \" \\ \/ \b \f \n \r \t \u00e4 \u20ac \ud83d\ude00 end")",
        "\"B\xc3\xa4r \xe2\x82\xac \xf0\x9f\x98\x80\"",
        R"([0, -0, 12, -7, 1.5, -0.25, 3.6666666666666665, 0.3333333333333333, 1e3, 2.5E-3, 1e-7, 123456789012345678])",
        R"({"x": 1, "x": 2})",
        "{\n  \"k\": [\n    1,\n    2\n  ]\n}",
        "\xef\xbb\xbf{\"bom\": \"skipped\"}",
        "\xef\xbb\xbf \"x\"",
    };
    for (const auto& text : valid) {
        JsonDocument doc;
        ASSERT_TRUE(doc.parse(text)) << text;
        EXPECT_EQ(to_json(doc, doc.root()), json::parse(text)) << text;
    }
    // Among these are a high surrogate without its partner, a low one alone, a raw control byte,
    // an overlong UTF-8 form, numbers lacking a digit, and a byte order mark that stands alone, is
    // doubled, cut short or follows a space.
    const std::vector<std::string> invalid = {
        "", "[1,]", "{\"a\" 1}", "01", "[1 2]", "1 2", "tru", "\"\\ud800\"", "\"\\udc00x\"", "\"a\x01\"",
        "\"\xff\"", "\"\xc0\xaf\"", "\xc3\xa4", "\"unterminated", "{\"a\": }", "[-]", "[1.]", "[.5]", "[1e]",
        std::string(300, '[') + std::string(300, ']'), "\xef\xbb\xbf", "\xef\xbb\xbf\xef\xbb\xbf{}", "\xef\xbb{}",
        " \xef\xbb\xbf{}",
    };
    for (const auto& text : invalid) {
        JsonDocument doc;
        EXPECT_FALSE(doc.parse(text)) << text;
        // A failed parse must leave nothing behind, even where valid values came before the error,
        // as in "[1 2]".
        EXPECT_TRUE(doc.empty());
        // The library rejects the same, apart from nesting deeper than the reader allows.
        if (text.size() < 300) {
            // The nested text has 600 characters and is the one input the size test leaves out.
            EXPECT_FALSE(json::accept(text)) << text;
        }
    }
}

TEST(JsonReader, NumbersReadBackExactly) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::string text = "[";
    std::vector<double> values;
    for (int i = 0; i < 3000; ++i) {
        // Three kinds take turns: a fraction below 1 with many digits, a multiple of 1/8 such as
        // 13/8 = 1.625, and a large value whose upper bound falls from about 3.3e11 at i = 2 to
        // 3.3e8 at i = 2999.
        double v = i % 3 == 0 ? unit(rng) : i % 3 == 1 ? std::floor(unit(rng) * 1e6) / 8 : unit(rng) * 1e12 / (i + 1);
        // Seven and three share no factor, so the sign change reaches all three kinds.
        if (i % 7 == 0) v = -v;
        values.push_back(v);
        text += (i ? ", " : "") + dump_compact(json(v));
    }
    text += "]";
    JsonDocument doc;
    ASSERT_TRUE(doc.parse(text));
    size_t i = 0;
    // EXPECT_EQ compares doubles exactly, without tolerance. The index has already moved on when a
    // failure message is built, hence values[i - 1].
    for (const auto& n : doc.children(doc.root())) EXPECT_EQ(n.number, values[i++]) << dump_compact(json(values[i - 1]));
    // The loop runs over what was read, so a list cut short would pass it; this catches missing
    // values.
    EXPECT_EQ(i, values.size());
}

namespace {

// The context lines as read through nlohmann/json.
ContextLines context_by_library(std::string_view text) {
    ContextLines out;
    if (trim_view(text).empty()) return out;
    // With exceptions off, broken text gives a discarded value. That is no array, so it ends in
    // the same empty result as valid text like 42.
    json parsed = json::parse(text, nullptr, false);
    if (!parsed.is_array()) return out;
    for (const auto& item : parsed) {
        // Items that are no pair are skipped one by one and the rest kept; in [3, "c", "extra"]
        // the third element is ignored.
        if (!item.is_array() || item.size() < 2) continue;
        // A fraction is cut to 1 from 1.5, and 2e2 gives 200. The text "9" and true are not
        // numbers, so their lines get number 0.
        long long no = item[0].is_number() ? item[0].get<long long>() : 0;
        std::string t = item[1].is_string() ? item[1].get<std::string>() : std::string();
        out.emplace_back(no, std::move(t));
    }
    return out;
}

}  // namespace

TEST(ContextJson, ReadsWhatTheJsonLibraryReads) {
    const std::vector<std::string> inputs = {
        context_json({{1, ""}, {2, "plain"}, {3, "quote \" backslash \\ tab \t"}, {4, "ctrl \x01 del \x7f"},
                      {5, "Straße ÄÖÜ ☃ \xf0\x9f\x98\x80"}, {123456789012, "big line number"}}),
        context_json({}),
        "", "   ", "[]", " [ [ 1 , \"a\" ] ] ",
        R"([[7, "a\u00e4\/\ud83d\ude00"]])",
        R"([[1, "a"], [2], "text", 5, null, {"x": 1}, [3, "c", "extra"]])",
        R"([[1.5, "fraction"], [2e2, "exponent"], [-4, "negative"], ["9", "number as text"], [true, "flag"]])",
        R"([[1, 2], [2, null], [3, ["nested"]]])",
        R"({"1": "object"})", R"("string")", "42", "null",
        // Broken: nothing is read.
        R"([[1, "a"],)", R"([[1, "a"]] x)", R"([[01, "a"]])", R"([[1, "a\x"]])", "[[1, \"a\x01\"]]",
        "[[1, \"\xff\"]]", R"([[1, "\ud800"]])", R"([[1 "a"]])",
    };
    for (const auto& text : inputs) EXPECT_EQ(parse_context_json(text), context_by_library(text)) << text;
    // And what the program writes reads back as it was.
    const ContextLines lines = {{1, ""}, {2, "a,b"}, {10, "\"\\\n\r\t\b\f"}};
    // Two readers could agree on a wrong result, so this holds the read lines against the source
    // lines themselves.
    EXPECT_EQ(parse_context_json(context_json(lines)), lines);
}

// Both readers stop at the same nesting limit; deeper files take the malformed-file path.
TEST(JsonReader, NestingLimitForEveryReader) {
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    JsonDocument doc;
    EXPECT_TRUE(doc.parse(nested(corvane::JSON_MAX_DEPTH)));
    EXPECT_FALSE(doc.parse(nested(corvane::JSON_MAX_DEPTH + 1)));
    // The six brackets sit inside a string and must not count; the real depth is 1.
    EXPECT_TRUE(corvane::json_nesting_within("{\"a\": \"[[[[[[\"}", 2));
    const corvane::testsupport::ScratchDir dir("nesting");
    const auto file = dir / "nested.json";
    for (int depth : {corvane::JSON_MAX_DEPTH, corvane::JSON_MAX_DEPTH + 1, 50000}) {
        { std::ofstream(file) << nested(depth); }
        // The temporary stream is destroyed at the end of its statement, so the file is flushed
        // and closed before this read.
        const json read = corvane::safe_read_json(file, json("fallback"));
        // Nested arrays never equal the fallback string, so equality means the file was refused,
        // which must happen exactly above the limit.
        EXPECT_EQ(read == json("fallback"), depth > corvane::JSON_MAX_DEPTH) << depth;
    }
}
