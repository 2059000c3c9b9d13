#include "corvane_core/object_changes.h"

#include <algorithm>
#include <limits>

#include "corvane_core/common.h"

namespace corvane {

namespace {

// A row by its place: block and row within the block, which is page and line order.
struct Ref {
    std::uint64_t key;  // the number's value; NON_NUMERIC for text that is not a plain number
    std::uint32_t block, row;
};

constexpr std::uint64_t NON_NUMERIC = std::numeric_limits<std::uint64_t>::max();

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

// Sorted by number, rows of one number in page order; the later rows of a number are
// dropped and counted.
std::vector<Ref> first_rows_by_number(const ObjectRows& rows, long long& duplicates) {
    std::vector<Ref> refs;
    refs.reserve(rows.size());
    const auto& blocks = rows.blocks();
    for (std::uint32_t b = 0; b < blocks.size(); ++b)
        for (std::uint32_t i = 0; i < blocks[b].size(); ++i)
            refs.push_back({number_key(blocks[b].field(i, ObjectRowBlock::NUMBER)), b, i});
    auto less = [&](const Ref& x, const Ref& y) {
        if (x.key != y.key) return x.key < y.key;
        if (x.key == NON_NUMERIC) {
            const int c = number_of(rows, x).compare(number_of(rows, y));
            if (c) return c < 0;
        }
        return x.block != y.block ? x.block < y.block : x.row < y.row;
    };
    // Pages come in number order, so the refs nearly are sorted already.
    if (!std::is_sorted(refs.begin(), refs.end(), less)) std::sort(refs.begin(), refs.end(), less);
    duplicates = 0;
    size_t w = 0;
    for (size_t i = 0; i < refs.size(); ++i) {
        if (w > 0 && refs[w - 1].key == refs[i].key &&
            (refs[i].key != NON_NUMERIC || number_of(rows, refs[w - 1]) == number_of(rows, refs[i]))) {
            ++duplicates;
            continue;
        }
        refs[w++] = refs[i];
    }
    refs.resize(w);
    return refs;
}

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

std::optional<ChangeKind> change_kind_from_text(std::string_view text) {
    for (size_t i = 0; i < CHANGE_KIND_COUNT; ++i)
        if (CHANGE_KIND_TEXTS[i] == text) return static_cast<ChangeKind>(i);
    return std::nullopt;
}

void ObjectRowBlock::add(std::string_view number, std::string_view name, std::string_view designation,
                         std::string_view date, std::string_view station, std::string_view discoverer) {
    if (text_.size() + number.size() + name.size() + designation.size() + date.size() + station.size() +
            discoverer.size() >
        std::numeric_limits<std::uint32_t>::max())
        throw Error("Zu viele Objektzeilen auf einer Seite fuer den Vergleich: " + url_);
    Entry e{};
    e.begin = static_cast<std::uint32_t>(text_.size());
    const std::string_view fields[FIELD_COUNT] = {number, name, designation, date, station, discoverer};
    for (size_t f = 0; f < FIELD_COUNT; ++f) {
        text_ += fields[f];
        e.end[f] = static_cast<std::uint32_t>(text_.size());
    }
    entries_.push_back(e);
}

size_t ObjectRows::size() const {
    size_t n = 0;
    for (const auto& b : blocks_) n += b.size();
    return n;
}

size_t ObjectRows::bytes() const {
    size_t n = blocks_.capacity() * sizeof(ObjectRowBlock);
    for (const auto& b : blocks_) n += b.bytes();
    return n;
}

ObjectComparison compare_object_rows(const ObjectRows& before, const ObjectRows& after,
                                     const std::set<std::string>& missing_before,
                                     const std::set<std::string>& missing_after) {
    ObjectComparison out;
    const std::vector<Ref> old_refs = first_rows_by_number(before, out.duplicates_before);
    const std::vector<Ref> new_refs = first_rows_by_number(after, out.duplicates_after);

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

    size_t i = 0, j = 0;
    while (i < old_refs.size() || j < new_refs.size()) {
        int c;
        if (i == old_refs.size()) c = 1;
        else if (j == new_refs.size()) c = -1;
        else c = compare_numbers(before, old_refs[i], after, new_refs[j]);
        if (c == 0) {
            const Ref& o = old_refs[i++];
            const Ref& n = new_refs[j++];
            compare_pair(before.blocks()[o.block], o.row, after.blocks()[n.block], n.row);
        } else if (c < 0) {
            const Ref& o = old_refs[i++];
            const ObjectRowBlock& ob = before.blocks()[o.block];
            if (missing_after.count(ob.url())) {
                ++out.not_compared;
                continue;
            }
            add(ChangeKind::removed, ob.field(o.row, F::NUMBER), std::string(ob.field(o.row, F::NAME)),
                "MinorPlanetNumber", name_or_designation(ob, o.row), "");
        } else {
            const Ref& n = new_refs[j++];
            const ObjectRowBlock& nb = after.blocks()[n.block];
            if (missing_before.count(nb.url())) {
                ++out.not_compared;
                continue;
            }
            add(ChangeKind::numbered, nb.field(n.row, F::NUMBER), std::string(nb.field(n.row, F::NAME)),
                "MinorPlanetNumber", "", name_or_designation(nb, n.row));
        }
    }
    return out;
}

}  // namespace corvane
