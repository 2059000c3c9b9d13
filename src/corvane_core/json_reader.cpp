/*
 * Parses JSON text by recursive descent into one vector of nodes that refer to each other by
 * index. parse() holds the text in source_, parse_value() adds a node per value and calls itself
 * for children, and the text of strings and numbers is kept as views into source_, or into
 * decoded_ when a string has escapes. nodes_, source_ and decoded_ therefore belong together: the
 * next parse replaces them and ends the life of nodes and views taken before. A failure at any
 * depth returns false up the whole chain, and parse() then leaves an empty document.
 */
#include "corvane_core/json_reader.h"

#include "corvane_core/json_io.h"

#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>

#include "corvane_core/text.h"

namespace corvane {

namespace {

constexpr int MAX_DEPTH = JSON_MAX_DEPTH;

// Bytes of a string that need a closer look: '"', '\\', control characters and the
// bytes of multi-byte UTF-8 sequences. Eight bytes at a time.
inline bool plain_word(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    // Subtracting one from a zero byte sets its high bit, and ~v leaves out bytes that had that
    // bit before. The XORs below turn a quote (0x22) or a backslash (0x5c) into such a zero byte.
    // A borrow can mark a neighbour wrongly, but only when a real hit started it, so the test of
    // the whole word stays exact.
    auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    // For byte 0x1f the subtraction gives 0xff, with the high bit set; for 0x20 it gives 0.
    const std::uint64_t below_space = (w - 0x2020202020202020ULL) & ~w & highs;
    return ((w & highs) | below_space | has_zero(w ^ 0x2222222222222222ULL) | has_zero(w ^ 0x5c5c5c5c5c5c5c5cULL)) == 0;
}

// Length of the valid UTF-8 sequence starting with a byte >= 0x80 at s[i], 0 if invalid.
size_t utf8_sequence(std::string_view s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char c = b(0);
    size_t n;
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c >= 0xE0 && c <= 0xEF) n = 3;
    else if (c >= 0xF0 && c <= 0xF4) n = 4;
    else return 0;
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k)
        if ((b(k) & 0xC0) != 0x80) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;  // overlong
    if (c == 0xED && b(1) > 0x9F) return 0;  // surrogates
    if (c == 0xF0 && b(1) < 0x90) return 0;  // overlong
    if (c == 0xF4 && b(1) > 0x8F) return 0;  // beyond U+10FFFF
    return n;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool JsonDocument::parse(std::string_view text) {
    // parse_file() passes source_ itself, which needs no copy.
    if (text.data() != source_.data()) source_.assign(text);
    decoded_.clear();
    nodes_.clear();
    nodes_.emplace_back();
    // An estimate that saves regrowth, not a limit: 1600 bytes of text reserve 102 nodes.
    nodes_.reserve(source_.size() / 16 + 2);
    text_ = source_;
    // A UTF-8 byte-order mark (hand-edited files saved by some editors) is skipped, as
    // nlohmann/json does.
    pos_ = text_.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    // Outside strings only ASCII is valid JSON; inside them every byte sequence is
    // checked as it is read.
    std::uint32_t root = 0;
    skip_space();
    bool ok = parse_value(root, 0);
    skip_space();
    // Only blanks may follow the root value, so "1 2" fails here.
    ok = ok && pos_ == text_.size();
    // A partly built tree is dropped; only the unused node 0 stays, which empty() reports as
    // empty.
    if (!ok) {
        nodes_.clear();
        nodes_.emplace_back();
    }
    text_ = {};
    return ok;
}

bool JsonDocument::parse_file(const std::filesystem::path& path) {
    // Emptied first: the old nodes hold views into source_, which is overwritten below, and a
    // failed read must not leave them reachable.
    nodes_.assign(1, Node{});
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    const std::streamoff size = in.tellg();
    if (size < 0) return false;
    source_.resize(static_cast<size_t>(size));
    in.seekg(0);
    in.read(source_.data(), size);
    if (in.gcount() != size) return false;
    return parse(source_);
}

const JsonDocument::Node* JsonDocument::member(const Node& object, std::string_view key) const {
    if (object.type != Type::object) return nullptr;
    const Node* found = nullptr;
    // Runs through all children without stopping at a hit, as a later member of the same name must
    // win; the cost grows with the object's size.
    for (const Node& m : children(object))
        if (m.key == key) found = &m;
    return found;
}

void JsonDocument::skip_space() {
    while (pos_ < text_.size()) {
        char c = text_[pos_];
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
        ++pos_;
    }
}

bool JsonDocument::parse_string(std::string_view& result) {
    // At the opening quote.
    ++pos_;
    size_t run = pos_;
    // The common case: no escapes, the string is a piece of the source.
    while (pos_ < text_.size()) {
        // plain_word() reads eight bytes, so at least eight must be left; the tail of the text
        // goes byte by byte.
        if (pos_ + 8 <= text_.size() && plain_word(text_.data() + pos_)) {
            pos_ += 8;
            continue;
        }
        unsigned char c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            result = text_.substr(run, pos_ - run);
            ++pos_;
            return true;
        }
        if (c < 0x20) return false;
        if (c == '\\') break;
        if (c >= 0x80) {
            size_t n = utf8_sequence(text_, pos_);
            if (n == 0) return false;
            pos_ += n;
            continue;
        }
        ++pos_;
    }
    // A deque keeps its elements in place when it grows at the end, so views into earlier decoded
    // strings stay valid; in a vector, short strings would move together with their characters.
    std::string& out = decoded_.emplace_back();
    while (pos_ < text_.size()) {
        unsigned char c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            out.append(text_.substr(run, pos_ - run));
            ++pos_;
            result = out;
            return true;
        }
        if (c < 0x20) return false;
        if (c >= 0x80) {
            size_t n = utf8_sequence(text_, pos_);
            if (n == 0) return false;
            pos_ += n;
            continue;
        }
        if (c != '\\') {
            ++pos_;
            continue;
        }
        // Copies the plain run before the escape; run starts again behind it. A source string a\nb
        // is put together from "a", a line feed and "b".
        out.append(text_.substr(run, pos_ - run));
        if (++pos_ >= text_.size()) return false;
        char e = text_[pos_++];
        switch (e) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                auto read4 = [&](char32_t& v) {
                    if (pos_ + 4 > text_.size()) return false;
                    v = 0;
                    for (int k = 0; k < 4; ++k) {
                        int h = hex_value(text_[pos_ + k]);
                        if (h < 0) return false;
                        v = v * 16 + static_cast<char32_t>(h);
                    }
                    pos_ += 4;
                    return true;
                };
                char32_t cp = 0;
                if (!read4(cp)) return false;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    char32_t low = 0;
                    if (pos_ + 2 > text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') return false;
                    pos_ += 2;
                    if (!read4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    return false;
                }
                append_utf8(out, cp);
                break;
            }
            default:
                return false;
        }
        run = pos_;
    }
    return false;
}

bool JsonDocument::parse_number(Node& node) {
    const size_t start = pos_;
    auto digit = [&] { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; };
    if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
    if (!digit()) return false;
    // A leading 0 ends the integer part, so "012" leaves "12" unread and the caller rejects it.
    if (text_[pos_] == '0') {
        ++pos_;
    } else {
        while (digit()) ++pos_;
    }
    node.integer = true;
    if (pos_ < text_.size() && text_[pos_] == '.') {
        ++pos_;
        if (!digit()) return false;
        while (digit()) ++pos_;
        node.integer = false;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (!digit()) return false;
        while (digit()) ++pos_;
        node.integer = false;
    }
    const char* b = text_.data() + start;
    const char* e = text_.data() + pos_;
    node.text = std::string_view(b, static_cast<size_t>(e - b));
    // Up to 15 significant digits and no exponent: the digits as an integer divided by a
    // power of ten, both exact in a double, is the correctly rounded value.
    {
        static constexpr double POW10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                           1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        const char* p = b;
        const bool negative = *p == '-';
        if (negative) ++p;
        std::uint64_t mantissa = 0;
        int digits = 0, fraction = -1;
        bool simple = true;
        for (; p < e; ++p) {
            if (*p == '.') {
                fraction = 0;
                continue;
            }
            if (*p < '0' || *p > '9') {
                simple = false;  // an exponent
                break;
            }
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
            // Leading zeros before the point do not count, but each digit after it does. So
            // fraction cannot exceed digits, and POW10[fraction] stays in range while digits <=
            // 15. For 0.05 the loop ends with mantissa 5, digits 2 and fraction 2, and the value
            // is 5 / 100.
            if (mantissa != 0 || fraction >= 0) ++digits;
            if (fraction >= 0) ++fraction;
        }
        if (simple && digits <= 15) {
            double v = static_cast<double>(mantissa);
            if (fraction > 0) v /= POW10[fraction];
            node.number = negative ? -v : v;
            return true;
        }
    }
    // Takes the numbers with an exponent or more than 15 digits; ptr must reach e, so that the
    // whole number was used.
    auto [ptr, ec] = std::from_chars(b, e, node.number);
    if (ec == std::errc::result_out_of_range) {
        node.integer = false;  // read as infinity or zero, like other readers do
        node.number = std::strtod(std::string(b, e).c_str(), nullptr);
        return true;
    }
    return ec == std::errc() && ptr == e;
}

bool JsonDocument::parse_value(std::uint32_t& out, int depth) {
    if (depth > MAX_DEPTH || pos_ >= text_.size()) return false;
    // An index, not a reference, because parsing children can grow nodes_ and move its elements.
    out = static_cast<std::uint32_t>(nodes_.size());
    nodes_.emplace_back();
    const char c = text_[pos_];
    auto literal = [&](std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    };
    switch (c) {
        case 'n':
            return literal("null");
        case 't':
            nodes_[out].type = Type::boolean;
            nodes_[out].boolean = true;
            return literal("true");
        case 'f':
            nodes_[out].type = Type::boolean;
            return literal("false");
        case '"': {
            std::string_view s;
            if (!parse_string(s)) return false;
            nodes_[out].type = Type::string;
            nodes_[out].text = s;
            return true;
        }
        case '[':
        case '{': {
            // The root has depth 0, so containers may sit at depths 0 to 63, which makes 64
            // levels; a scalar in the deepest one has depth 64 and is still accepted.
            if (depth >= MAX_DEPTH) return false;  // this container would be one level too deep
            const bool object = c == '{';
            const char close = object ? '}' : ']';
            nodes_[out].type = object ? Type::object : Type::array;
            ++pos_;
            skip_space();
            if (pos_ < text_.size() && text_[pos_] == close) {
                ++pos_;
                return true;
            }
            // 0 means no child yet, as no value gets index 0. [1,{"a":2}] yields node 1 (array,
            // first 2, size 2), node 2 (number, next 3), node 3 (object, first 4, size 1) and node
            // 4 (number with key "a").
            std::uint32_t last = 0;
            for (;;) {
                std::string_view key;
                if (object) {
                    if (pos_ >= text_.size() || text_[pos_] != '"' || !parse_string(key)) return false;
                    skip_space();
                    if (pos_ >= text_.size() || text_[pos_] != ':') return false;
                    ++pos_;
                    skip_space();
                }
                std::uint32_t child = 0;
                if (!parse_value(child, depth + 1)) return false;
                if (object) nodes_[child].key = key;
                if (last)
                    nodes_[last].next = child;
                else
                    nodes_[out].first = child;
                last = child;
                ++nodes_[out].size;
                skip_space();
                if (pos_ >= text_.size()) return false;
                // After a comma the loop demands another element, so [1,] and {"a":1,} fail.
                if (text_[pos_] == ',') {
                    ++pos_;
                    skip_space();
                    continue;
                }
                if (text_[pos_] == close) {
                    ++pos_;
                    return true;
                }
                return false;
            }
        }
        default:
            // Every other character lands here, and parse_number() rejects what does not start
            // with a minus or a digit. It adds no nodes, so the reference passed to it stays
            // valid.
            nodes_[out].type = Type::number;
            return parse_number(nodes_[out]);
    }
}

}  // namespace corvane
