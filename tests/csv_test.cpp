/*
 * Checks CSV output byte by byte: which fields get quotes, how inner quotes are doubled and how
 * rows end. Both functions append to the caller's string, so several calls build one document.
 */
#include "corvane_core/csv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace {

using corvane::append_csv_field;
using corvane::append_csv_row;

TEST(CsvField, QuotedOnlyWhenItHoldsACommaAQuoteOrALineBreak) {
    // The NUL case passes its length of 10, since a string built from the bare literal would stop
    // at the NUL.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"semi;colon tab\t and 'single'", "semi;colon tab\t and 'single'"},
        {"Straße ÄÖÜ ☃", "Straße ÄÖÜ ☃"},
        {"a,b", "\"a,b\""},
        {",", "\",\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"\"", "\"\"\"\""},
        {"\"\"", "\"\"\"\"\"\""},
        {"line\nbreak", "\"line\nbreak\""},
        {"cr\ronly", "\"cr\ronly\""},
        {"crlf\r\n", "\"crlf\r\n\""},
        {"all , \" \r \n", "\"all , \"\" \r \n\""},
        {std::string("nul\0inside", 10), std::string("nul\0inside", 10)},
    };
    for (const auto& [field, expected] : cases) {
        std::string out = "x";
        append_csv_field(out, field);
        EXPECT_EQ(out, "x" + expected) << field;
    }
    // Fields are scanned 16 bytes at a time: each such character at every place of the
    // first three blocks makes the field quoted.
    for (const char c : {',', '"', '\r', '\n'}) {
        for (size_t at = 0; at < 48; ++at) {
            std::string field = "Mt. Lemmon Survey, Königstuhl " + std::string(30, 'x');
            // Without its own comma the field holds no special character except the one placed at
            // "at". It is 60 bytes long, so positions 0 to 47 exist. Positions 19 and 20 fall
            // inside the two-byte "ö", so the scan has to cope with broken UTF-8.
            field.erase(std::remove(field.begin(), field.end(), ','), field.end());
            field[at] = c;
            std::string out;
            append_csv_field(out, field);
            std::string expected = "\"";
            for (char f : field) expected += f == '"' ? std::string("\"\"") : std::string(1, f);
            EXPECT_EQ(out, expected + "\"") << int(c) << " at " << at;
        }
    }
    const std::string long_plain = "Mt. Lemmon Survey; Königstuhl " + std::string(40, 'y');
    std::string out;
    append_csv_field(out, long_plain);
    EXPECT_EQ(out, long_plain);
}

TEST(CsvRow, CommasBetweenFieldsAndCrLfAtTheEnd) {
    std::string out;
    append_csv_row(out, std::array<std::string_view, 3>{"URL", "a,b", ""});
    append_csv_row(out, std::vector<std::string>{"1"});
    // A row without fields still writes its line end, and the empty last field of the first row
    // keeps the comma before it.
    append_csv_row(out, std::vector<std::string>{});
    EXPECT_EQ(out, "URL,\"a,b\",\r\n1\r\n\r\n");
}

}  // namespace
