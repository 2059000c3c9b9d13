/*
 * Holds the hits of a search and presents them as table rows in a sortable display order. The hits
 * stay where set_hits put them; sorting rearranges order_, which maps a display row to a hit, and
 * hit(), data() and hits_in_order() read through it. Text columns are sorted by integer ranks that
 * text_ranks builds at the first sort of a column and keeps until the hits are replaced. The free
 * functions work from a record and a column id and supply cell texts, links and tooltips through
 * the column table COL_DEFS.
 */
#include "corvane_gui/desktop/results_model.h"

#include <QColor>

#include <algorithm>
#include <numeric>
#include <unordered_map>
#include <utility>

#include "corvane_core/settings.h"
#include "corvane_core/stations.h"
#include "corvane_core/text.h"
#include "corvane_gui/desktop/failure_words.h"
#include "corvane_gui/desktop/texts.h"

namespace corvane {

int column_index(std::string_view id) {
    for (size_t i = 0; i < COL_DEFS.size(); ++i)
        if (COL_DEFS[i].id == id) return static_cast<int>(i);
    return -1;
}

std::string cell_value(const CatalogueRecord& hit, std::string_view column_id) {
    int c = column_index(column_id);
    // The test for an unknown id has to come before COL_DEFS is indexed with it.
    return c < 0 ? std::string() : record_value(hit, COL_DEFS[c].field);
}

// Element i belongs to column i of COL_DEFS. These are the stored values, so the hit type is not
// in the window's language here.
std::array<std::string, 10> values_for_hit(const CatalogueRecord& hit) {
    std::array<std::string, 10> out;
    for (size_t i = 0; i < COL_DEFS.size(); ++i) out[i] = record_value(hit, COL_DEFS[i].field);
    return out;
}

std::string link_for_hit_column(const CatalogueRecord& hit, std::string_view column_id) {
    if (column_id == "line") return hit.url;
    // Three columns describe the same object and share its page.
    if (column_id == "number" || column_id == "mp_name" || column_id == "designation") return mpc_object_url(hit);
    if (column_id == "station_code") return hit.station_code_url;
    if (column_id == "station") return hit.station_url;
    return {};
}

std::string tooltip_for_hit_column(const CatalogueRecord& hit, std::string_view column_id,
                                   const std::string& language) {
    const int c = column_index(column_id);
    // Without a known column the whole list line is the value. The hit type is shown in words, as
    // data() shows it; other columns show the record's own text.
    const std::string value =
        c < 0 ? hit.line : column_id == "hit_type" ? hit_type_words(language, hit.hit_type) : cell_value(hit, column_id);
    const std::string label = t(language, c < 0 ? "col_line" : COL_DEFS[c].heading_key);
    const std::string link = link_for_hit_column(hit, column_id);
    // Only the line column spells out its address; other columns with a link get the hint text
    // instead.
    if (column_id == "line") return label + ": " + value + "\nURL: " + link;
    if (!link.empty()) return label + ": " + value + "\n" + t(language, "link_hint");
    return label + ": " + value;
}

std::string heading_tip(std::string_view column_id, const std::string& language) {
    const bool en = language == "en";
    // This tip is built at each call because its host comes from the deployment settings; the tips
    // of the other columns are fixed and stand in the table below.
    if (column_id == "station_code") {
        // The list's display name (its host unless set); without a list address of its
        // own the catalogue site serves the list.
        const DeploymentSettings& d = deployment();
        std::string host = d.station_list_name;
        if (host.empty()) host = netloc_of(d.station_list_url);
        if (host.empty()) host = d.catalogue_domain;
        return en ? "Three-character station code from the " + host + " station list."
                  : "Dreistelliger Stationscode aus der Stationsliste auf " + host + ".";
    }
    struct Tip {
        std::string_view id;
        const char* de;
        const char* en;
    };
    static const Tip TIPS[] = {
        {"line", "Zeilennummer in der MPC-Liste; Link und Hover zeigen nur hier die Quellen-URL.",
         "Line number in the MPC list; only this column shows and links the source URL."},
        {"number", "Nummer des nummerierten Kleinplaneten; Doppelklick oeffnet die MPC-Datenbankseite.",
         "Numbered minor planet number; double-click opens the MPC database page."},
        {"mp_name", "Offizieller Kleinplanetenname, falls vorhanden; Doppelklick oeffnet die MPC-Datenbankseite.",
         "Official minor planet name, if present; double-click opens the MPC database page."},
        {"designation", "Provisorische Bezeichnung aus der MPC-Zeile; Doppelklick oeffnet die MPC-Datenbankseite.",
         "Provisional designation from the MPC row; double-click opens the MPC database page."},
        {"date", "Entdeckungsdatum im Format Jahr-Monat-Tag.", "Discovery date in year-month-day format."},
        {"station", "Stationsname; Doppelklick oeffnet die Stations-URL, wenn die Stationsseite sie kennt.",
         "Station name; double-click opens the station URL when the station page provides one."},
        {"discoverer", "Entdeckerfeld aus der MPC-Zeile; dieses Feld wird standardmaessig durchsucht.",
         "Discoverer field from the MPC row; this field is searched by default."},
        {"hit_type", "Feld, in dem der Treffer gefunden wurde.", "Field where the hit was found."},
        {"page", "Direkt verlinkte MPC-NumberedMPs-Datei.", "Directly linked MPC NumberedMPs file."},
    };
    for (const Tip& tip : TIPS)
        if (tip.id == column_id) return en ? tip.en : tip.de;
    // An unknown column id gets an empty tip.
    return {};
}

long long sort_integer(std::string_view value) {
    value = trim_view(value);
    bool negative = false;
    if (!value.empty() && (value[0] == '+' || value[0] == '-')) {
        negative = value[0] == '-';
        // The sign is taken off before the length test, so it does not count as a digit.
        value.remove_prefix(1);
    }
    // Eighteen digits reach at most 999,999,999,999,999,999, which fits a long long, so the loop
    // below cannot overflow. Longer values count as 0, and so does a sign standing alone.
    if (value.empty() || value.size() > 18) return 0;
    long long n = 0;
    for (char c : value) {
        // One foreign character makes the whole value 0: "-12" gives -12, but "12a" gives 0 and
        // not 12.
        if (c < '0' || c > '9') return 0;
        n = n * 10 + (c - '0');
    }
    return negative ? -n : n;
}

ResultsModel::ResultsModel(QObject* parent) : HoverRowModel(parent) {}

// The old hits and ranks are moved into the result instead of being freed here, so the caller
// decides where their destruction takes place.
ResultsModel::Discarded ResultsModel::set_hits(std::vector<CatalogueRecord> hits) {
    Discarded old;
    beginResetModel();
    old.hits = std::exchange(hits_, std::move(hits));
    // The ranks are indexed by hit and would be wrong for the new hits, so they leave together
    // with the old ones.
    old.keys = std::exchange(text_keys_, {});
    order_.resize(hits_.size());
    // Display row i shows hit i until the first sort.
    std::iota(order_.begin(), order_.end(), 0u);
    sort_state_.reset();  // the rows are in page order again
    // The hover row is a display row number and would now mark an unrelated hit.
    forget_hover_row();
    endResetModel();
    return old;
}

// The pointer leads into hits_. It survives a sort, which moves only order_, but not the next
// set_hits. A row out of range gives nullptr.
const CatalogueRecord* ResultsModel::hit(int row) const {
    if (row < 0 || static_cast<size_t>(row) >= order_.size()) return nullptr;
    return &hits_[order_[row]];
}

std::vector<const CatalogueRecord*> ResultsModel::hits_in_order() const {
    std::vector<const CatalogueRecord*> out;
    out.reserve(order_.size());
    for (uint32_t i : order_) out.push_back(&hits_[i]);
    return out;
}

namespace {

// Full case folding; ASCII text (nearly every cell) only needs lower-casing.
std::string fold(const std::string& value) {
    // The unsigned type matters: where char is signed, a byte of 0x80 or more would be negative
    // and the test would never be true.
    for (unsigned char c : value)
        if (c >= 0x80) return casefold(value);
    return ascii_lower(value);
}

}  // namespace

// Gives each hit a rank, indexed by the hit and not by the display row. The values "Beta",
// "alpha", "beta" get the ids 0, 1, 2 and fold to "beta", "alpha", "beta"; sorting gives alpha
// rank 0 and both betas rank 1, so the result is 1, 0, 1.
const std::vector<uint32_t>& ResultsModel::text_ranks(int column) {
    auto it = text_keys_.find(column);
    if (it != text_keys_.end()) return it->second;
    const std::string_view field = COL_DEFS[column].field;
    std::unordered_map<std::string, uint32_t> id_of_value;  // cell text -> distinct id
    std::vector<std::string> folded;                        // distinct id -> folded text
    std::vector<uint32_t> ids(hits_.size());
    for (size_t i = 0; i < hits_.size(); ++i) {
        // try_emplace reports whether the text is new, so a station name that occurs in thousands
        // of hits is folded and sorted once.
        auto [slot, added] = id_of_value.try_emplace(record_value(hits_[i], field), 0);
        if (added) {
            slot->second = static_cast<uint32_t>(folded.size());
            folded.push_back(fold(slot->first));
        }
        ids[i] = slot->second;
    }
    std::vector<uint32_t> by_text(folded.size());
    std::iota(by_text.begin(), by_text.end(), 0u);
    // This sort need not be stable: texts that compare equal get the same rank below, whichever
    // comes first.
    std::sort(by_text.begin(), by_text.end(), [&](uint32_t a, uint32_t b) { return folded[a] < folded[b]; });
    // Equal folded texts share a rank.
    std::vector<uint32_t> rank_of_id(folded.size());
    uint32_t rank = 0;
    for (size_t k = 0; k < by_text.size(); ++k) {
        if (k > 0 && folded[by_text[k]] != folded[by_text[k - 1]]) ++rank;
        rank_of_id[by_text[k]] = rank;
    }
    // From here the vector holds ranks in place of ids.
    for (auto& id : ids) id = rank_of_id[id];
    // A std::map does not move its elements when others are added, so the returned reference stays
    // valid until set_hits takes the map's contents away.
    return text_keys_.emplace(column, std::move(ids)).first->second;
}

void ResultsModel::sort_by_column(int column) {
    if (column < 0 || column >= static_cast<int>(COL_DEFS.size())) return;
    // Descending only if the last sort was on this same column and ascending. Three clicks on one
    // column give ascending, descending, ascending; a click on another column starts with
    // ascending again.
    const bool descending = sort_state_ && sort_state_->first == column && !sort_state_->second;
    sort_state_ = std::make_pair(column, descending);
    const std::string_view id = COL_DEFS[column].id;
    beginResetModel();
    forget_hover_row();
    // Stable in both directions, like a stable sort with reverse: equal keys keep
    // their current order.
    if (id == "line" || id == "number") {
        // Keys are stored by hit index, because the comparisons receive the values of order_ and
        // not display rows.
        std::vector<long long> keys(hits_.size());
        for (size_t i = 0; i < hits_.size(); ++i)
            keys[i] = id == "line" ? hits_[i].line_no : sort_integer(hits_[i].minor_planet_number);
        if (descending)
            std::stable_sort(order_.begin(), order_.end(), [&](uint32_t a, uint32_t b) { return keys[a] > keys[b]; });
        else
            std::stable_sort(order_.begin(), order_.end(), [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
    } else {
        // Ranks come from the record's stored text. For the hit type that is the stored value and
        // not the words shown, so a change of language leaves the ranks valid.
        const auto& keys = text_ranks(column);
        if (descending)
            std::stable_sort(order_.begin(), order_.end(), [&](uint32_t a, uint32_t b) { return keys[a] > keys[b]; });
        else
            std::stable_sort(order_.begin(), order_.end(), [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
    }
    endResetModel();
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

void ResultsModel::set_language(const std::string& language) {
    language_ = language;
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
    // The hit types are worded in the language.
    const int c = column_index("hit_type");
    // Guarded because an empty table has no last row to name; index(-1, c) would be invalid.
    if (rowCount() > 0) Q_EMIT dataChanged(index(0, c), index(rowCount() - 1, c), {Qt::DisplayRole});
}

int ResultsModel::rowCount(const QModelIndex& parent) const {
    // Rows have no children; Qt expects a table model to answer 0 for a valid parent.
    return parent.isValid() ? 0 : static_cast<int>(order_.size());
}

int ResultsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(COL_DEFS.size());
}

QVariant ResultsModel::data(const QModelIndex& index, int role) const {
    const CatalogueRecord* h = hit(index.row());
    // hit() returns nullptr for an invalid index as well, whose row is -1.
    if (!h || index.column() < 0 || index.column() >= static_cast<int>(COL_DEFS.size())) return {};
    switch (role) {
        case Qt::DisplayRole:
            if (COL_DEFS[index.column()].id == "hit_type") return QString::fromStdString(hit_type_words(language_, h->hit_type));
            return QString::fromStdString(record_value(*h, COL_DEFS[index.column()].field));
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(Qt::Alignment((COL_DEFS[index.column()].right ? Qt::AlignRight : Qt::AlignLeft) |
                                                     Qt::AlignVCenter));
        // The hover row is the only one with a colour of its own; an empty value leaves the
        // background to the view.
        case Qt::BackgroundRole:
            if (is_hover_row(index.row())) return hover_color();
            return {};
        default:
            return {};
    }
}

QVariant ResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(COL_DEFS.size())) return {};
    if (role == Qt::DisplayRole) {
        return QString::fromStdString(t(language_, COL_DEFS[section].heading_key));
    }
    // Headings stay left-aligned, even above columns whose cells are right-aligned.
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    return {};
}

}  // namespace corvane
