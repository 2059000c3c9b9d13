#include "corvane_core/csv.h"

#include <array>

#include "corvane_core/sse_scan.h"

namespace corvane {

namespace {

constexpr std::array<bool, 256> make_needs_quotes() {
    std::array<bool, 256> t{};
    for (unsigned char c : {',', '"', '\r', '\n'}) t[c] = true;
    return t;
}
constexpr std::array<bool, 256> NEEDS_QUOTES = make_needs_quotes();

// 16 bytes a step, the tail by the table.
bool needs_quotes(std::string_view field) {
    using namespace sse;
    size_t i = 0;
    for (; i + 16 <= field.size(); i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(field.data() + i));
        const __m128i hit = _mm_or_si128(_mm_or_si128(equal(v, ','), equal(v, '"')),
                                         _mm_or_si128(equal(v, '\r'), equal(v, '\n')));
        if (block_mask(hit)) return true;
    }
    for (; i < field.size(); ++i)
        if (NEEDS_QUOTES[static_cast<unsigned char>(field[i])]) return true;
    return false;
}

}  // namespace

// Reports run to millions of fields: a 16-byte scan for a character that needs quotes,
// and the runs between quotes copied in one piece.
void append_csv_field(std::string& out, std::string_view field) {
    if (!needs_quotes(field)) {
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
