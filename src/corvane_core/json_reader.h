// The fast reader for the program's own JSON where reading speed matters (the statistics
// cache on every statistics request, the context lines of every search hit); nlohmann/json
// everywhere else. Strict JSON (RFC 8259) in UTF-8, parsed in one pass into a flat table
// of nodes; it accepts and rejects exactly what nlohmann/json does (a leading UTF-8
// byte-order mark is skipped), to a nesting depth of JSON_MAX_DEPTH (json_io.h); deeper
// input is invalid.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

class JsonDocument {
public:
    enum class Type : std::uint8_t { null, boolean, number, string, array, object };
    struct Node {
        Type type = Type::null;
        bool boolean = false;
        bool integer = false;  // a number written without fraction or exponent
        double number = 0.0;
        std::string_view text;  // string value, or a number as written (valid as long as the document)
        std::string_view key;   // member name when the node is an object member
        std::uint32_t first = 0;  // first child (0: none)
        std::uint32_t next = 0;   // next sibling (0: none)
        std::uint32_t size = 0;   // number of children
    };

    // False (and an empty document) for anything that is not valid JSON.
    bool parse(std::string_view text);
    // False when the file cannot be read or is not valid JSON.
    bool parse_file(const std::filesystem::path& path);

    bool empty() const { return nodes_.size() <= 1; }
    const Node& root() const { return nodes_.at(1); }
    const Node& node(std::uint32_t index) const { return nodes_[index]; }
    // The member of an object node (the last one when a name repeats), or null.
    const Node* member(const Node& object, std::string_view key) const;

    // Children of an array or object node, in document order.
    class Children {
    public:
        class iterator {
        public:
            iterator(const JsonDocument* d, std::uint32_t i) : doc_(d), i_(i) {}
            const Node& operator*() const { return doc_->nodes_[i_]; }
            const Node* operator->() const { return &doc_->nodes_[i_]; }
            iterator& operator++() {
                i_ = doc_->nodes_[i_].next;
                return *this;
            }
            bool operator!=(const iterator& o) const { return i_ != o.i_; }

        private:
            const JsonDocument* doc_;
            std::uint32_t i_;
        };
        iterator begin() const { return {doc_, first_}; }
        iterator end() const { return {doc_, 0}; }

    private:
        friend class JsonDocument;
        Children(const JsonDocument* d, std::uint32_t f) : doc_(d), first_(f) {}
        const JsonDocument* doc_;
        std::uint32_t first_;
    };
    Children children(const Node& container) const { return Children(this, container.first); }

private:
    bool parse_value(std::uint32_t& out, int depth);
    bool parse_string(std::string_view& out);
    bool parse_number(Node& node);
    void skip_space();

    std::vector<Node> nodes_;  // nodes_[0] is unused, so 0 can mean "none"
    std::string source_;       // the parsed text; strings without escapes point into it
    std::deque<std::string> decoded_;  // strings with escapes, decoded
    std::string_view text_;
    size_t pos_ = 0;
};

}  // namespace corvane
