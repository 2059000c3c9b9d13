// The results table's model: the hits of the last search in display order, with the
// sort rules of the headings, the hover row and the links and tooltips of its cells.
// One model row per hit; the view asks only for the cells it shows, so 200,000 rows
// cost no more than 20 to display.
#pragma once


#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane_gui/desktop/hover_row_model.h"
#include "corvane_core/record.h"

namespace corvane {

struct ColumnDef {
    std::string_view id;
    const char* heading_key;
    int width;
    bool right;
    bool stretch;
    std::string_view field;  // record key (DATA_KEYS)
};

inline constexpr std::array<ColumnDef, 10> COL_DEFS{{
    {"line", "col_line", 74, true, false, "Zeilennummer"},
    {"number", "col_number", 92, true, false, "MinorPlanetNumber"},
    {"mp_name", "col_mp_name", 170, false, true, "MinorPlanetName"},
    {"designation", "col_designation", 154, false, false, "ProvDesignation"},
    {"date", "col_date", 112, false, false, "DiscoveryDate"},
    {"station_code", "col_station_code", 86, false, false, "StationCode"},
    {"station", "col_station", 170, false, true, "StationName"},
    {"discoverer", "col_discoverer", 230, false, true, "Discoverer"},
    {"hit_type", "col_hit_type", 130, false, false, "HitType"},
    {"page", "col_page", 160, false, false, "Page"},
}};

// Index into COL_DEFS, or -1.
int column_index(std::string_view id);

// The cell text of a hit for a column id ("" for an unknown id).
std::string cell_value(const CatalogueRecord& hit, std::string_view column_id);
std::array<std::string, 10> values_for_hit(const CatalogueRecord& hit);

// Where a double-click on the column leads: the list page, the object page, the station
// pages; empty for the other columns.
std::string link_for_hit_column(const CatalogueRecord& hit, std::string_view column_id);
// Hover text of a cell; an empty or unknown column id shows the raw list line.
std::string tooltip_for_hit_column(const CatalogueRecord& hit, std::string_view column_id,
                                   const std::string& language);
std::string heading_tip(std::string_view column_id, const std::string& language);

// A value read the way the number columns sort: an integer, 0 when empty or not one.
long long sort_integer(std::string_view value);

class ResultsModel : public HoverRowModel {
    Q_OBJECT
public:
    explicit ResultsModel(QObject* parent = nullptr);

    // What replaced rows leave behind: freeing 200,000 records takes a quarter of a
    // second, so the caller may let it go elsewhere.
    struct Discarded {
        std::vector<CatalogueRecord> hits;
        std::map<int, std::vector<uint32_t>> keys;
    };
    // Replaces the rows with these hits in the given order; the last sort is forgotten.
    Discarded set_hits(std::vector<CatalogueRecord> hits);
    const CatalogueRecord* hit(int row) const;
    // The hits in display order.
    std::vector<const CatalogueRecord*> hits_in_order() const;
    size_t size() const { return order_.size(); }

    // First click on a column sorts ascending, the next descending; stable.
    void sort_by_column(int column);
    // {column, descending} of the last sort, if any.
    std::optional<std::pair<int, bool>> sort_state() const { return sort_state_; }

    void set_language(const std::string& language);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    const std::vector<uint32_t>& text_ranks(int column);

    std::vector<CatalogueRecord> hits_;
    std::vector<uint32_t> order_;  // display row -> index into hits_
    // Per sorted text column: each hit's rank among the column's distinct case-folded
    // values, so that a sort compares integers.
    std::map<int, std::vector<uint32_t>> text_keys_;
    std::optional<std::pair<int, bool>> sort_state_;
    std::string language_ = "de";
};

}  // namespace corvane
