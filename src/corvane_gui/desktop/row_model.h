// A table model of text rows for the window's lists (evaluation, quality, override log,
// review windows, override editor, backups): every row held once, a list of the shown
// rows for filters and sorting, per-row colours and a hover row. A filter keystroke
// is one substring scan over prepared case-folded texts, so 25,000 rows stay instant.
#pragma once

#include "corvane_gui/desktop/hover_row_model.h"
#include <QColor>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QTableView;

namespace corvane {

struct TableRow {
    std::vector<QString> cells;
    QColor background{};  // invalid: none (braces: rows may name only their cells)
    QColor foreground{};  // invalid: default
    long long tag = -1;  // the caller's index of what the row shows
};

// Rows with their search texts (one per row), made where the data is, on any thread.
struct PreparedRows {
    std::vector<TableRow> rows;
    std::vector<std::string> search;
};

struct TableColumn {
    std::string id;
    QString heading;
    int width = 100;
    bool right = false;
};

class RowModel : public HoverRowModel {
    Q_OBJECT
public:
    explicit RowModel(std::vector<TableColumn> columns, QObject* parent = nullptr);

    void set_headings(const std::vector<QString>& headings);
    const std::vector<TableColumn>& columns() const { return columns_; }

    // Replaces all rows; all are shown. `search_texts` (optional, one per row) is what
    // filters test; without it the case-folded cells joined by blanks.
    void set_rows(std::vector<TableRow> rows, std::vector<std::string> search_texts = {});
    // Rows whose cells and search texts are made on demand from their tags: the table
    // then costs nothing per row until a row is painted or the first filter runs.
    void set_lazy_rows(std::vector<TableRow> rows, std::function<QString(long long tag, int column)> cell,
                       std::function<std::string(long long tag)> search_text);
    // Shows the rows whose search text contains `needle` (case-folded already) and that
    // pass `keep` (when given), in their stored order.
    void filter(const std::string& needle, const std::function<bool(const TableRow&)>& keep = {});
    // What the lazy cells and search texts are made from changed (their language): the
    // cells are painted again and the search texts made anew at the next filter; the
    // shown rows, their order and the selection stay.
    void refresh_lazy_rows();
    QString stored_cell(size_t i, int column) const;
    // Sets one cell of every stored row (not lazy) that `pick` chooses; the row's search
    // text is made again and the shown rows repainted.
    void set_stored_cells(int column, const std::function<std::optional<QString>(const TableRow&)>& pick);

    const TableRow* row(int shown) const;
    QString cell(int shown, int column) const;

    // Stable sort of the shown rows; persistent indexes (selection, focus) follow them.
    void sort_rows(int column, bool descending, bool numeric);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<TableColumn> columns_;
    std::vector<TableRow> rows_;
    std::vector<std::string> search_;
    std::function<QString(long long, int)> lazy_cell_;
    std::function<std::string(long long)> lazy_search_;
    std::vector<int> shown_;
};

// The first number of a cell text: optional minus, digits, optionally a point or comma
// and more digits (comma counts as point); 0 without one.
double first_number(const QString& text);

// Sets up a view over a RowModel: headed columns with their widths and alignment, row
// selection, no editing, and the standard behaviours: click-to-sort headings (first
// click ascending, Qt's sort indicator), the table menu (attach_table_menu), hover mark "#e7f2fb".
void configure_standard_table(QTableView* view, const std::vector<std::string>& numeric_ids);
// The selected rows (or the focused row) as tab-separated lines.
QString copy_text_of(QTableView* view);

// The pop-up menu of a table, in the window's current language: "Kopieren"/"Copy" and,
// when the headings sort, "Sortieren nach"/"Sort by" with one entry per column (the
// same as a click on its heading). Opened by a right-click or, for the keyboard, the
// Menu key or Shift+F10 at the focused row.
void attach_table_menu(QTableView* view);

// The look every table of the window shares: whole rows selected (several with
// `multi_select`), no editing, no grid, fixed row heights, left-aligned headings.
void apply_table_look(QTableView* view, bool multi_select);

// A view over `model` set up as above, its columns as wide as their content
// (column_fit.h).
QTableView* make_table_view(RowModel* model, bool multi_select, const std::vector<std::string>& numeric_ids,
                            QWidget* parent = nullptr);

// Row indices (shown order) of the selected rows, or the focused row when none.
std::vector<int> selected_rows_or_focused(QTableView* view);

}  // namespace corvane
