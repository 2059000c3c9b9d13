/*
 * Turns JSON text into a flat vector of nodes that refer to each other by index. parse checks the
 * encoding, then walks the text once with the shared cursor pos_: parse_value calls itself for
 * nested arrays and objects and hands strings and numbers to parse_string and parse_number.
 * Children hang on their parent as a linked list in text order, and member searches that list by
 * key. A failed parse leaves one default node behind, so no half-built tree can be read.
 */
#include "corvane_gui/evaluation/json_reader.h"

#include <charconv>
#include <fstream>
#include <iterator>

#include "corvane_core/text.h"

namespace corvane {

namespace {

// Limit on the recursion of parse_value. The root has depth 0, so a value nested 256 levels down
// still parses and one at 257 makes the whole text fail instead of using up the stack.
constexpr int MAX_DEPTH = 256;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool JsonDocument::parse(std::string_view text) {
    nodes_.clear();
    // Takes index 0, so a real value starts at index 1. parse_value relies on this when it reads
    // index 0 as "no earlier sibling".
    nodes_.emplace_back();
    text_ = text;
    pos_ = 0;
    bool ok = is_valid_utf8(text);
    std::uint32_t root = 0;
    if (ok) {
        skip_space();
        ok = parse_value(root, 0);
        skip_space();
        // The value has to reach the end of the text: "1 2" stops at the 2 and counts as an error.
        ok = ok && pos_ == text_.size();
    }
    if (!ok) {
        nodes_.clear();
        nodes_.emplace_back();
    }
    // Drops the view of the caller's buffer. Keys and strings were copied into the nodes, so the
    // bytes that parse_file reads may go when it returns.
    text_ = {};
    return ok;
}

bool JsonDocument::parse_file(const std::filesystem::path& path) {
    // Done before opening, so an unreadable file leaves the same single default node as a text
    // that fails to parse.
    nodes_.assign(1, Node{});
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return false;
    return parse(bytes);
}

// Scans the children in text order without stopping at the first match, so with a duplicate key
// the last value wins. Gives nullptr for a node that is no object and for an absent key.
const JsonDocument::Node* JsonDocument::member(const Node& object, std::string_view key) const {
    if (object.type != Type::object) return nullptr;
    const Node* found = nullptr;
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

bool JsonDocument::parse_string(std::string& out) {
    // At the opening quote.
    ++pos_;
    out.clear();
    // Start of the plain bytes not yet copied. They are appended in one piece at the next escape
    // or at the closing quote; for a\nb the a goes first, then the newline, and run moves on to
    // the b.
    size_t run = pos_;
    while (pos_ < text_.size()) {
        unsigned char c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            out.append(text_.substr(run, pos_ - run));
            ++pos_;
            return true;
        }
        // JSON allows control characters inside a string only in escaped form.
        if (c < 0x20) return false;
        if (c != '\\') {
            ++pos_;
            continue;
        }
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
                // Characters above U+FFFF come as two escapes, high half first: D83D and DE00 give
                // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A half without its partner is an
                // error, as it has no valid UTF-8 form.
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

// Walks the JSON grammar before converting, because from_chars alone would also take forms such as
// "01" or "inf". After a leading 0 the digits end, so in "01" the 1 is left over and the caller
// rejects it. A fraction or an exponent clears the integer flag, even for 1.0.
bool JsonDocument::parse_number(Node& node) {
    const size_t start = pos_;
    auto digit = [&] { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; };
    if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
    if (!digit()) return false;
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
    auto [ptr, ec] = std::from_chars(b, e, node.number);
    // from_chars stores nothing when the value is out of range, so the same characters go through
    // strtod, which turns 1e999 into infinity. The temporary string supplies the terminator strtod
    // needs.
    if (ec == std::errc::result_out_of_range) {
        node.integer = false;  // read as infinity or zero, like other readers do
        node.number = std::strtod(std::string(b, e).c_str(), nullptr);
        return true;
    }
    return ec == std::errc() && ptr == e;
}

bool JsonDocument::parse_value(std::uint32_t& out, int depth) {
    if (depth > MAX_DEPTH || pos_ >= text_.size()) return false;
    // The node is addressed by index from here on, since the recursive calls grow nodes_ and may
    // move it in memory, which would break a reference or pointer.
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
            std::string s;
            if (!parse_string(s)) return false;
            nodes_[out].type = Type::string;
            nodes_[out].text = std::move(s);
            return true;
        }
        case '[':
        case '{': {
            const bool object = c == '{';
            const char close = object ? '}' : ']';
            nodes_[out].type = object ? Type::object : Type::array;
            ++pos_;
            skip_space();
            // Only an empty container may close here. After a comma the loop expects another value
            // or key, so "[1,]" fails at the bracket.
            if (pos_ < text_.size() && text_[pos_] == close) {
                ++pos_;
                return true;
            }
            std::uint32_t last = 0;
            for (;;) {
                std::string key;
                if (object) {
                    if (pos_ >= text_.size() || text_[pos_] != '"' || !parse_string(key)) return false;
                    skip_space();
                    if (pos_ >= text_.size() || text_[pos_] != ':') return false;
                    ++pos_;
                    skip_space();
                }
                std::uint32_t child = 0;
                if (!parse_value(child, depth + 1)) return false;
                if (object) nodes_[child].key = std::move(key);
                // The first child is linked from the parent, a later one from its elder sibling.
                if (last)
                    nodes_[last].next = child;
                else
                    nodes_[out].first = child;
                last = child;
                ++nodes_[out].size;
                skip_space();
                if (pos_ >= text_.size()) return false;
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
            nodes_[out].type = Type::number;
            // The reference holds during the call because parse_number adds no nodes.
            return parse_number(nodes_[out]);
    }
}

}  // namespace corvane
