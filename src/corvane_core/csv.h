// The CSV form of every file the program writes: comma-separated, a field quoted only
// when it holds a comma, a quote or a line break (quotes doubled), every line ended by
// CR LF, so spreadsheet programs on Windows read the files as they are.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

inline constexpr std::string_view CSV_LINE_END = "\r\n";

void append_csv_field(std::string& out, std::string_view field);

// The fields separated by commas, then the line end.
template <typename Fields>
void append_csv_row(std::string& out, const Fields& fields) {
    bool first = true;
    for (const auto& f : fields) {
        if (!first) out.push_back(',');
        first = false;
        append_csv_field(out, f);
    }
    out += CSV_LINE_END;
}

}  // namespace corvane
