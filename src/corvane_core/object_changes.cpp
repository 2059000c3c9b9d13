/*
 * Compares two builds' object rows by a merge. ObjectRowBlock packs the texts of one page into a
 * single buffer and addresses them by offset and length, and ObjectRows strings the blocks
 * together in page order. NumberOrder then walks one build in rising number order and yields one
 * row per number. compare_object_rows runs two such walks side by side: equal numbers are compared
 * field by field, and a number on one side alone becomes a new or removed object unless its page
 * was missing in the other build. Both walks must use the same ordering, and the rows must stay
 * unchanged and alive while they run.
 */
#include "corvane_core/object_changes.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "corvane_core/common.h"

namespace corvane {

namespace {

// A row by its place: block and row within the block, which is page and line order.
struct Ref {
    std::uint64_t key;  // the number's value; NON_NUMERIC for text that is not a plain number
    std::uint32_t block, row;
};

// The largest value, so that text which is not a plain number sorts behind the numeric keys.
constexpr std::uint64_t NON_NUMERIC = std::numeric_limits<std::uint64_t>::max();

// Eighteen digits at most reach 999,999,999,999,999,999, which fits 64 bits and stays below
// NON_NUMERIC; longer text is treated as non-numeric, as is empty text. Leading zeros do not
// count: "007" and "7" both give 7.
std::uint64_t number_key(std::string_view number) {
    if (number.empty() || number.size() > 18) return NON_NUMERIC;
    std::uint64_t v = 0;
    for (char c : number) {
        if (c < '0' || c > '9') return NON_NUMERIC;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
}

std::string_view number_of(const ObjectRows& rows, const Ref& r) {
    return rows.blocks()[r.block].field(r.row, ObjectRowBlock::NUMBER);
}

// The rows of one build in number order, one per number: the first in page order; the
// later rows of a number are skipped and counted. Pages come in number order, so the
// rows are walked in place; only a build whose rows are out of order gets a sorted list.
class NumberOrder {
public:
    // Neighbours are compared until the first step backwards. Keys 5, 7, 7, 9 pass and refs_ stays
    // empty; 5, 9, 7 stops at the 7 and the whole list is built and sorted.
    explicit NumberOrder(const ObjectRows& rows) : rows_(rows) {
        const auto& blocks = rows.blocks();
        std::optional<Ref> last;
        bool sorted = true;
        for (std::uint32_t b = 0; b < blocks.size() && sorted; ++b)
            for (std::uint32_t i = 0; i < blocks[b].size() && sorted; ++i) {
                Ref r{number_key(blocks[b].field(i, ObjectRowBlock::NUMBER)), b, i};
                if (last && before(r, *last)) sorted = false;
                last = r;
            }
        if (!sorted) {
            refs_.reserve(rows.size());
            for (std::uint32_t b = 0; b < blocks.size(); ++b)
                for (std::uint32_t i = 0; i < blocks[b].size(); ++i)
                    refs_.push_back({number_key(blocks[b].field(i, ObjectRowBlock::NUMBER)), b, i});
            // The sort must be stable: next() keeps the first row of a number, and that has to be
            // the first in page order.
            std::stable_sort(refs_.begin(), refs_.end(), [this](const Ref& x, const Ref& y) { return before(x, y); });
        }
        // Set before load(), which asks done() and so needs the total.
        total_ = rows.size();
        load();
    }
    bool done() const { return at_ >= total_; }
    const Ref& current() const { return current_; }
    // Must not be called once done() is true. With numbers 5, 5, 8 one call moves from the first 5
    // to the 8 and adds one duplicate. The done() test has to come first in the loop: past the end
    // load() leaves current_ as it was, so it would go on matching itself.
    void next() {
        const Ref was = current_;
        ++at_;
        load();
        while (!done() && same(current_, was)) {
            ++duplicates;
            ++at_;
            load();
        }
    }
    long long duplicates = 0;

private:
    // By number only: rows of one number keep their page order.
    bool before(const Ref& x, const Ref& y) const {
        if (x.key != y.key) return x.key < y.key;
        // Rows without a numeric key are ordered by their text, which groups equal texts so that
        // next() can skip the repeats.
        return x.key == NON_NUMERIC && number_of(rows_, x) < number_of(rows_, y);
    }
    bool same(const Ref& x, const Ref& y) const {
        return x.key == y.key && (x.key != NON_NUMERIC || number_of(rows_, x) == number_of(rows_, y));
    }
    // In place, this relies on one call per step of at_, because block_ and row_ move along by one
    // row each time.
    void load() {
        if (done()) return;
        if (!refs_.empty()) {
            current_ = refs_[at_];
            return;
        }
        // In place: the at_-th row, found by walking on from the last one.
        const auto& blocks = rows_.blocks();
        if (at_ == 0) {
            block_ = 0;
            row_ = 0;
        } else if (++row_ >= blocks[block_].size()) {
            // One step to the next block is enough, since ObjectRows::add drops empty blocks. With
            // blocks of 2 and 3 rows, the third row is block 1, row 0.
            ++block_;
            row_ = 0;
        }
        current_ = {number_key(blocks[block_].field(row_, ObjectRowBlock::NUMBER)), block_, row_};
    }

    const ObjectRows& rows_;
    // Empty means that the rows are walked in place.
    std::vector<Ref> refs_;
    size_t total_ = 0, at_ = 0;
    std::uint32_t block_ = 0, row_ = 0;
    Ref current_{};
};

// Gives the order of NumberOrder::before across two builds. If the two differed, the merge would
// miss pairs and report them as removed and new.
int compare_numbers(const ObjectRows& a, const Ref& x, const ObjectRows& b, const Ref& y) {
    if (x.key != y.key) return x.key < y.key ? -1 : 1;
    if (x.key != NON_NUMERIC) return 0;
    const int c = number_of(a, x).compare(number_of(b, y));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// What a list shows for an object without a name: its designation.
std::string name_or_designation(const ObjectRowBlock& block, size_t row) {
    std::string_view name = block.field(row, ObjectRowBlock::NAME);
    return std::string(name.empty() ? block.field(row, ObjectRowBlock::DESIGNATION) : name);
}

}  // namespace

// The position of the text is cast to the kind, so CHANGE_KIND_TEXTS must keep the order of the
// enum. The match is exact; other text gives no value.
std::optional<ChangeKind> change_kind_from_text(std::string_view text) {
    for (size_t i = 0; i < CHANGE_KIND_COUNT; ++i)
        if (CHANGE_KIND_TEXTS[i] == text) return static_cast<ChangeKind>(i);
    return std::nullopt;
}

namespace {

// Entry keeps lengths in 16 bits, so a longer text must be cut before its length is stored.
std::string_view capped(std::string_view text) { return text.substr(0, std::numeric_limits<std::uint16_t>::max()); }

}  // namespace

// Offsets are 32 bits wide. The check comes before the text is added, so the buffer is unchanged
// when this throws.
std::uint32_t ObjectRowBlock::append(std::string_view text) {
    if (text_.size() + text.size() > std::numeric_limits<std::uint32_t>::max())
        throw Error("Zu viele Objektzeilen auf einer Seite fuer den Vergleich: " + url_);
    const auto at = static_cast<std::uint32_t>(text_.size());
    text_ += text;
    return at;
}

// The map owns a copy of the text as its key, because a view into text_ would dangle as soon as
// the buffer grows.
std::uint32_t ObjectRowBlock::shared(std::string_view text) {
    if (auto it = shared_.find(text); it != shared_.end()) return it->second;
    const std::uint32_t at = append(text);
    shared_.emplace(std::string(text), at);
    return at;
}

// The four own texts must lie back to back, as field() finds them by adding up lengths. With begin
// 100 and the texts "12", "Abc" and "1900 XY", the name starts at 102, the designation at 105 and
// the date at 112. The shared texts follow behind them, and the entry is pushed last, so a throw
// leaves no half row.
void ObjectRowBlock::add(std::string_view number, std::string_view name, std::string_view designation,
                         std::string_view date, std::string_view station, std::string_view discoverer) {
    Entry e{};
    const std::string_view own[4] = {capped(number), capped(name), capped(designation), capped(date)};
    e.begin = static_cast<std::uint32_t>(text_.size());
    for (int k = 0; k < 4; ++k) {
        append(own[k]);
        e.len[k] = static_cast<std::uint16_t>(own[k].size());
    }
    station = capped(station);
    discoverer = capped(discoverer);
    e.station = shared(station);
    e.station_len = static_cast<std::uint16_t>(station.size());
    e.discoverer = shared(discoverer);
    e.discoverer_len = static_cast<std::uint16_t>(discoverer.size());
    entries_.push_back(e);
}

void ObjectRowBlock::finish() {
    shared_ = {};
    text_.shrink_to_fit();
    entries_.shrink_to_fit();
}

size_t ObjectRows::size() const {
    size_t n = 0;
    for (const auto& b : blocks_) n += b.size();
    return n;
}

// Counts reserved capacity and not just used bytes. The lookup map of shared texts is left out, so
// the figure suits blocks after finish().
size_t ObjectRows::bytes() const {
    size_t n = blocks_.capacity() * sizeof(ObjectRowBlock);
    for (const auto& b : blocks_) n += b.bytes();
    return n;
}

ObjectComparison compare_object_rows(const ObjectRows& before, const ObjectRows& after,
                                     const std::set<std::string>& missing_before,
                                     const std::set<std::string>& missing_after) {
    ObjectComparison out;
    NumberOrder old_rows(before), new_rows(after);

    // The one place that adds a row, which keeps counts in step with rows.
    auto add = [&](ChangeKind kind, std::string_view number, std::string name, const char* field, std::string before_text,
                   std::string after_text) {
        out.rows.push_back({kind, std::string(number), std::move(name), field, std::move(before_text),
                            std::move(after_text)});
        ++out.counts[static_cast<size_t>(kind)];
    };
    using F = ObjectRowBlock::Field;
    auto compare_pair = [&](const ObjectRowBlock& ob, size_t oi, const ObjectRowBlock& nb, size_t ni) {
        const std::string_view number = nb.field(ni, F::NUMBER);
        const std::string_view old_name = ob.field(oi, F::NAME), new_name = nb.field(ni, F::NAME);
        const std::string shown(new_name.empty() ? old_name : new_name);
        if (old_name != new_name) {
            // A name taken back counts as a changed name (to nothing).
            add(old_name.empty() ? ChangeKind::named : ChangeKind::renamed, number, shown, "MinorPlanetName",
                std::string(old_name), std::string(new_name));
        }
        // Listed in the order of ChangeKind, which puts one object's rows in kind order.
        const std::pair<F, std::pair<ChangeKind, const char*>> fields[] = {
            {F::DISCOVERER, {ChangeKind::discoverer, "Discoverer"}},
            {F::STATION, {ChangeKind::site, "StationName"}},
            {F::DATE, {ChangeKind::date, "DiscoveryDate"}},
            {F::DESIGNATION, {ChangeKind::designation, "ProvDesignation"}},
        };
        for (const auto& [f, what] : fields) {
            const std::string_view a = ob.field(oi, f), b = nb.field(ni, f);
            if (a != b) add(what.first, number, shown, what.second, std::string(a), std::string(b));
        }
    };

    // The first row of a number is compared; the skipping counts the others.
    while (!old_rows.done() || !new_rows.done()) {
        // Negative: the number is in the old build alone; positive: in the new one alone. Old 1,
        // 2, 4 against new 1, 3, 4 compares 1, removes 2, adds 3 and compares 4. A finished side
        // is settled first, since its current() is stale.
        int c;
        if (old_rows.done()) c = 1;
        else if (new_rows.done()) c = -1;
        else c = compare_numbers(before, old_rows.current(), after, new_rows.current());
        if (c == 0) {
            // Copied, because current() returns a reference to what next() overwrites.
            const Ref o = old_rows.current(), n = new_rows.current();
            old_rows.next();
            new_rows.next();
            compare_pair(before.blocks()[o.block], o.row, after.blocks()[n.block], n.row);
        } else if (c < 0) {
            const Ref o = old_rows.current();
            old_rows.next();
            const ObjectRowBlock& ob = before.blocks()[o.block];
            // The old row's page has no copy in the new build, so the missing number proves
            // nothing.
            if (missing_after.count(ob.url())) {
                ++out.not_compared;
                continue;
            }
            add(ChangeKind::removed, ob.field(o.row, F::NUMBER), std::string(ob.field(o.row, F::NAME)),
                "MinorPlanetNumber", name_or_designation(ob, o.row), "");
        } else {
            const Ref n = new_rows.current();
            new_rows.next();
            const ObjectRowBlock& nb = after.blocks()[n.block];
            if (missing_before.count(nb.url())) {
                ++out.not_compared;
                continue;
            }
            add(ChangeKind::numbered, nb.field(n.row, F::NUMBER), std::string(nb.field(n.row, F::NAME)),
                "MinorPlanetNumber", "", name_or_designation(nb, n.row));
        }
    }
    out.duplicates_before = old_rows.duplicates;
    out.duplicates_after = new_rows.duplicates;
    return out;
}

}  // namespace corvane
