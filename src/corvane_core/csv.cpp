#include "corvane_core/csv.h"

#include <array>

namespace corvane {

namespace {

constexpr std::array<bool, 256> make_needs_quotes() {
    std::array<bool, 256> t{};
    for (unsigned char c : {',', '"', '\r', '\n'}) t[c] = true;
    return t;
}
constexpr std::array<bool, 256> NEEDS_QUOTES = make_needs_quotes();

}  // namespace

// Reports run to millions of fields: a table lookup per byte, and the runs between
// quotes copied in one piece.
void append_csv_field(std::string& out, std::string_view field) {
    bool quote = false;
    for (char c : field)
        if (NEEDS_QUOTES[static_cast<unsigned char>(c)]) {
            quote = true;
            break;
        }
    if (!quote) {
        out.append(field);
        return;
    }
    out.push_back('"');
    size_t start = 0;
    for (size_t q; (q = field.find('"', start)) != std::string_view::npos; start = q + 1) {
        out.append(field.data() + start, q + 1 - start);
        out.push_back('"');
    }
    out.append(field.data() + start, field.size() - start);
    out.push_back('"');
}

}  // namespace corvane
