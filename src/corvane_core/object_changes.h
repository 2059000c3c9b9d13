// What changed between two builds of the search database, object by object: the numbered
// object rows of the old and the new build compared by minor-planet number. The rows are
// held compactly (one text buffer per page), since both sides of the full catalogue sit
// in memory while the new database is being finished.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvane {

enum class ChangeKind : std::uint8_t { numbered, named, renamed, discoverer, site, date, designation, removed };
inline constexpr size_t CHANGE_KIND_COUNT = 8;

// The kinds in their fixed order, as files and the command line spell them.
inline constexpr std::array<std::string_view, CHANGE_KIND_COUNT> CHANGE_KIND_TEXTS = {
    "neu nummeriert", "neu benannt",     "Name geaendert",        "Entdecker geaendert",
    "Ort geaendert",  "Datum geaendert", "Bezeichnung geaendert", "entfernt"};

inline std::string_view change_kind_text(ChangeKind kind) { return CHANGE_KIND_TEXTS[static_cast<size_t>(kind)]; }
std::optional<ChangeKind> change_kind_from_text(std::string_view text);

using ChangeCounts = std::array<long long, CHANGE_KIND_COUNT>;

// One changed field of one object. `field` is the record key ("MinorPlanetName", ...;
// "MinorPlanetNumber" for a new or removed number), `name` the object's name (the new
// one, the old one for a removed number).
struct ChangeRow {
    ChangeKind kind = ChangeKind::numbered;
    std::string number, name, field, before, after;
    bool operator==(const ChangeRow&) const = default;
};

// The numbered object rows of one page, in line order. Station and discoverer texts
// repeat on a page and are kept once per page. A field is kept to its first 65,535
// bytes (a list field is never near that long).
class ObjectRowBlock {
public:
    ObjectRowBlock() = default;
    explicit ObjectRowBlock(std::string url) : url_(std::move(url)) {}

    void add(std::string_view number, std::string_view name, std::string_view designation, std::string_view date,
             std::string_view station, std::string_view discoverer);
    // Drops what only adding needs and the spare capacity.
    void finish();

    enum Field { NUMBER, NAME, DESIGNATION, DATE, STATION, DISCOVERER, FIELD_COUNT };
    std::string_view field(size_t row, Field f) const {
        const Entry& e = entries_[row];
        if (f == STATION) return std::string_view(text_).substr(e.station, e.station_len);
        if (f == DISCOVERER) return std::string_view(text_).substr(e.discoverer, e.discoverer_len);
        std::uint32_t b = e.begin;
        for (int k = 0; k < f; ++k) b += e.len[k];
        return std::string_view(text_).substr(b, e.len[f]);
    }
    const std::string& url() const { return url_; }
    size_t size() const { return entries_.size(); }
    size_t bytes() const { return text_.capacity() + entries_.capacity() * sizeof(Entry) + url_.capacity(); }

private:
    struct Entry {
        std::uint32_t begin;      // number, name, designation and date, one after the other
        std::uint16_t len[4];
        std::uint32_t station, discoverer;  // shared texts
        std::uint16_t station_len, discoverer_len;
    };
    std::uint32_t append(std::string_view text);
    std::uint32_t shared(std::string_view text);
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::string url_;
    std::string text_;
    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> shared_;
};

// The object rows of one build, blocks in page order.
class ObjectRows {
public:
    void add(ObjectRowBlock&& block) {
        if (block.size()) blocks_.push_back(std::move(block));
    }
    const std::vector<ObjectRowBlock>& blocks() const { return blocks_; }
    size_t size() const;
    size_t bytes() const;

private:
    std::vector<ObjectRowBlock> blocks_;
};

struct ObjectComparison {
    std::vector<ChangeRow> rows;  // by number; one object's rows in kind order
    ChangeCounts counts{};
    // Object rows whose number an earlier row (in page order) already had; only the first is compared.
    long long duplicates_before = 0, duplicates_after = 0;
    // Numbers not counted as new or removed because the other build had no copy of their page.
    long long not_compared = 0;
};

// Compares by minor-planet number. Pages listed in `missing_before` / `missing_after`
// had no cached copy at that build: a number seen only on the other side of such a page
// is no evidence of a new or removed object and is skipped.
ObjectComparison compare_object_rows(const ObjectRows& before, const ObjectRows& after,
                                     const std::set<std::string>& missing_before = {},
                                     const std::set<std::string>& missing_after = {});

}  // namespace corvane
