/*
 * A table model for small fixed columns, with the helpers that turn a QTableView into one of the
 * window's standard tables. The model keeps the rows in stored order in rows_ and lists the
 * visible ones in shown_; filtering and sorting change only that list. Cells are either stored in
 * the rows or asked from a function by the row's tag, and the search texts in search_ run parallel
 * to rows_. make_table_view joins model and view: heading clicks call sort_rows, while a model
 * reset, as after new rows or a filter, clears the sort arrow. Copying and the table menu read
 * through the view, so they follow the display order.
 */
#include "corvane_gui/desktop/row_model.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QTableView>

#include <algorithm>
#include <map>
#include <set>
#include <numeric>

#include "corvane_core/text.h"
#include "corvane_gui/desktop/column_fit.h"
#include "corvane_gui/desktop/window_conduct.h"

namespace corvane {

RowModel::RowModel(std::vector<TableColumn> columns, QObject* parent)
    : HoverRowModel(parent), columns_(std::move(columns)) {}

void RowModel::set_headings(const std::vector<QString>& headings) {
    // The shorter list sets the end: surplus headings are ignored, and columns without a new one
    // keep theirs.
    for (size_t i = 0; i < headings.size() && i < columns_.size(); ++i) columns_[i].heading = headings[i];
    if (!columns_.empty()) Q_EMIT headerDataChanged(Qt::Horizontal, 0, static_cast<int>(columns_.size()) - 1);
}

// Switches the model to cells computed on demand: cell receives a row's tag and the column, so the
// tag must be enough to find the data behind the row.
void RowModel::set_lazy_rows(std::vector<TableRow> rows, std::function<QString(long long, int)> cell,
                             std::function<std::string(long long)> search_text) {
    beginResetModel();
    rows_ = std::move(rows);
    lazy_cell_ = std::move(cell);
    lazy_search_ = std::move(search_text);
    // The search texts are not made here; filter() builds them when the first non-empty text
    // arrives, so a table that is never filtered does not pay for them.
    search_.clear();
    shown_.resize(rows_.size());
    std::iota(shown_.begin(), shown_.end(), 0);
    forget_hover_row();
    endResetModel();
}

// Takes the index of a stored row, not of a display row; cell() does the translation.
QString RowModel::stored_cell(size_t i, int column) const {
    if (i >= rows_.size() || column < 0) return {};
    if (lazy_cell_) return lazy_cell_(rows_[i].tag, column);
    // A row may have fewer cells than there are columns; the rest read as empty.
    return column < static_cast<int>(rows_[i].cells.size()) ? rows_[i].cells[column] : QString();
}

namespace {

// The space between cells keeps the end of one and the start of the next from forming a match by
// themselves. "ab" and "cd" give "ab cd", which "bc" does not match.
std::string joined_search_text(const TableRow& r) {
    QString joined;
    for (size_t c = 0; c < r.cells.size(); ++c) {
        if (c) joined += ' ';
        joined += r.cells[c];
    }
    return casefold(joined.toStdString());
}

}  // namespace

void RowModel::set_stored_cells(int column, const std::function<std::optional<QString>(const TableRow&)>& pick) {
    if (lazy_cell_ || column < 0) return;
    bool changed = false;
    for (size_t i = 0; i < rows_.size(); ++i) {
        TableRow& r = rows_[i];
        // Short rows are passed over and not lengthened.
        if (column >= static_cast<int>(r.cells.size())) continue;
        std::optional<QString> value = pick(r);
        // No value means keep the cell. An equal value is skipped too, so that the view is not
        // told of a change that did not happen.
        if (!value || *value == r.cells[column]) continue;
        r.cells[column] = std::move(*value);
        // The row's search text is rebuilt from its cells and replaces one handed to set_rows. The
        // filter is not run again, so the same rows stay visible until the next filter() call.
        if (i < search_.size()) search_[i] = joined_search_text(r);
        changed = true;
    }
    if (changed && !shown_.empty())
        Q_EMIT dataChanged(index(0, 0), index(static_cast<int>(shown_.size()) - 1, columnCount() - 1));
}

void RowModel::set_rows(std::vector<TableRow> rows, std::vector<std::string> search_texts) {
    beginResetModel();
    // Leaves the on-demand mode of set_lazy_rows; otherwise stored_cell would go on asking the old
    // function.
    lazy_cell_ = {};
    lazy_search_ = {};
    rows_ = std::move(rows);
    // Callers without prepared texts pass none and get them from the cells. Only the number is
    // compared, so prepared texts must be in the order of the rows.
    if (search_texts.size() != rows_.size()) {
        search_texts.clear();
        search_texts.reserve(rows_.size());
        for (const TableRow& r : rows_) search_texts.push_back(joined_search_text(r));
    }
    search_ = std::move(search_texts);
    shown_.resize(rows_.size());
    std::iota(shown_.begin(), shown_.end(), 0);
    forget_hover_row();
    endResetModel();
}

// The needle must already be case-folded, since it is compared as it is. A row has to contain it
// and also pass keep, if one is given.
void RowModel::filter(const std::string& needle, const std::function<bool(const TableRow&)>& keep) {
    if (lazy_search_ && search_.size() != rows_.size() && !needle.empty()) {
        search_.clear();
        search_.reserve(rows_.size());
        for (const TableRow& r : rows_) search_.push_back(lazy_search_(r.tag));
    }
    beginResetModel();
    shown_.clear();
    // Runs over the stored rows and not over the visible ones, so a shorter needle brings rows
    // back. This also restores the stored order and drops any sort.
    for (size_t i = 0; i < rows_.size(); ++i) {
        // The search texts are read only for a non-empty needle, which is why the lazy ones may be
        // missing until then.
        if (!needle.empty() && search_[i].find(needle) == std::string::npos) continue;
        if (keep && !keep(rows_[i])) continue;
        shown_.push_back(static_cast<int>(i));
    }
    forget_hover_row();
    endResetModel();
}

void RowModel::refresh_lazy_rows() {
    if (!lazy_cell_) return;
    // The texts came from data that has changed; an empty list makes the next non-empty filter
    // build them again. The visible rows stay the same until then.
    if (lazy_search_) search_.clear();
    if (!shown_.empty()) Q_EMIT dataChanged(index(0, 0), index(static_cast<int>(shown_.size()) - 1, columnCount() - 1));
}

// The pointer leads into rows_ and is valid until the rows are replaced; sorting and filtering do
// not move them.
const TableRow* RowModel::row(int shown) const {
    if (shown < 0 || shown >= static_cast<int>(shown_.size())) return nullptr;
    return &rows_[shown_[shown]];
}

QString RowModel::cell(int shown, int column) const {
    if (shown < 0 || shown >= static_cast<int>(shown_.size())) return {};
    return stored_cell(static_cast<size_t>(shown_[shown]), column);
}

// Reads the first number in a text, for columns that mix numbers and words. "ca. -3,5 km" gives
// -3.5, "12." gives 12, and a text without digits gives 0 and sorts among the zeros.
double first_number(const QString& text) {
    const int n = static_cast<int>(text.size());
    for (int i = 0; i < n; ++i) {
        // QChar::isDigit also accepts the digits of other scripts; the second test limits the
        // search to 0 to 9.
        if (!text[i].isDigit() || text[i].unicode() > 0x7f) continue;
        // A hyphen directly before the digits counts as a minus, also inside a word: "A-12" gives
        // -12.
        const bool minus = i > 0 && text[i - 1] == '-';
        int j = i;
        while (j < n && text[j].unicode() < 0x80 && text[j].isDigit()) ++j;
        QString number = text.mid(i, j - i);
        // A point or a comma counts as the decimal mark only if a digit follows. Just one such
        // part is taken, so "1.234.567" reads as 1.234.
        if (j + 1 < n && (text[j] == '.' || text[j] == ',') && text[j + 1].unicode() < 0x80 && text[j + 1].isDigit()) {
            int k = j + 1;
            while (k < n && text[k].unicode() < 0x80 && text[k].isDigit()) ++k;
            number += '.' + text.mid(j + 1, k - j - 1);
        }
        const double value = number.toDouble();
        return minus ? -value : value;
    }
    return 0;
}

// Reorders the visible rows as a layout change and not as a reset. A selection stays on its rows
// this way, and the modelReset handler of configure_standard_table does not wipe the sort it has
// just recorded.
void RowModel::sort_rows(int column, bool descending, bool numeric) {
    if (column < 0 || column >= static_cast<int>(columns_.size())) return;
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList persistent = persistentIndexList();
    // The persistent indexes still carry display rows from before the sort, so the old list is
    // needed to find out which stored rows they mean.
    std::vector<int> old_shown = shown_;
    // Sized for all stored rows so that it can be indexed by them, but filled for the visible ones
    // alone. Extracting the keys first saves doing it in each comparison.
    std::vector<std::pair<double, QString>> keys(rows_.size());
    for (int i : shown_) {
        const QString text = stored_cell(static_cast<size_t>(i), column);
        if (numeric)
            keys[i].first = first_number(text);
        else
            keys[i].second = text.toCaseFolded();
    }
    auto less = [&](int a, int b) {
        return numeric ? keys[a].first < keys[b].first : keys[a].second < keys[b].second;
    };
    // Swapping the arguments, instead of reversing the result, leaves rows with equal keys in
    // their current order.
    if (descending)
        std::stable_sort(shown_.begin(), shown_.end(), [&](int a, int b) { return less(b, a); });
    else
        std::stable_sort(shown_.begin(), shown_.end(), less);
    // Maps a stored row to its new display row. If stored rows 4, 7, 9 become 9, 4, 7, an index on
    // display row 0 meant stored row 4 and moves to display row 1. Filtered rows keep -1.
    std::vector<int> new_position(rows_.size(), -1);
    for (size_t p = 0; p < shown_.size(); ++p) new_position[shown_[p]] = static_cast<int>(p);
    QModelIndexList moved;
    for (const QModelIndex& index : persistent)
        moved.push_back(index.isValid() ? this->index(new_position[old_shown[index.row()]], index.column()) : index);
    // Has to happen between the two layout signals, as Qt requires; views look up their selection
    // again on layoutChanged.
    changePersistentIndexList(persistent, moved);
    forget_hover_row();
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

int RowModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

int RowModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant RowModel::data(const QModelIndex& index, int role) const {
    const TableRow* r = row(index.row());
    if (!r || index.column() < 0 || index.column() >= static_cast<int>(columns_.size())) return {};
    switch (role) {
        case Qt::DisplayRole:
            return cell(index.row(), index.column());
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(
                Qt::Alignment((columns_[index.column()].right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
        // The hover colour goes before the row's own background. An invalid QColor stands for no
        // colour set.
        case Qt::BackgroundRole:
            if (is_hover_row(index.row())) return hover_color();
            if (r->background.isValid()) return r->background;
            return {};
        case Qt::ForegroundRole:
            if (r->foreground.isValid()) return r->foreground;
            return {};
        default:
            return {};
    }
}

QVariant RowModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(columns_.size())) return {};
    if (role == Qt::DisplayRole) return columns_[section].heading;
    // Here a heading is aligned like its column's cells, overriding the header's default
    // alignment.
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment((columns_[section].right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
    return {};
}

namespace {

// Hover tracking and the copy menu of one configured view.
class StandardTableFilter : public QObject {
public:
    StandardTableFilter(QTableView* view, RowModel* model) : QObject(view), view_(view), model_(model) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // The filter sits on the viewport, so y is already in the coordinates rowAt expects. Below
        // the last row rowAt gives -1, the same value that Leave uses.
        if (event->type() == QEvent::MouseMove)
            model_->set_hover_row(view_->rowAt(static_cast<QMouseEvent*>(event)->position().toPoint().y()));
        else if (event->type() == QEvent::Leave)
            model_->set_hover_row(-1);
        // The event is only watched; returning false lets the view handle it as usual.
        return false;
    }

private:
    QTableView* view_;
    RowModel* model_;
};

}  // namespace

// Gives the selected rows as lines with tabs between the cells, which a spreadsheet can paste.
// Every model column is included, hidden ones too.
QString copy_text_of(QTableView* view) {
    QAbstractItemModel* model = view->model();
    if (!model) return {};
    std::vector<int> rows;
    for (const QModelIndex& index : view->selectionModel()->selectedRows()) rows.push_back(index.row());
    // The selection model does not promise display order, so the rows are sorted before they are
    // written.
    std::sort(rows.begin(), rows.end());
    if (rows.empty() && view->currentIndex().isValid()) rows.push_back(view->currentIndex().row());
    QStringList lines;
    for (int r : rows) {
        QStringList cells;
        for (int c = 0; c < model->columnCount(); ++c) cells << model->index(r, c).data(Qt::DisplayRole).toString();
        lines << cells.join('\t');
    }
    return lines.join('\n');
}

namespace {

void open_table_menu(QTableView* view, QPoint at_global) {
    const bool de = window_language() == "de";
    std::set<QChar> letters;
    QMenu menu(view);
    QAction* copy = menu.addAction(with_mnemonic(de ? "Kopieren" : "Copy", letters));
    QHeaderView* header = view->horizontalHeader();
    std::vector<std::pair<QAction*, int>> sorts;
    // Sorting is offered only where a click on a heading would do something as well.
    if ((header->sectionsClickable() || view->isSortingEnabled()) && view->model()) {
        QMenu* sort = menu.addMenu(with_mnemonic(de ? "Sortieren nach" : "Sort by", letters));
        // The submenu gets a letter set of its own, separate from the one of the menu above.
        std::set<QChar> column_letters;
        for (int v = 0; v < header->count(); ++v) {
            // v counts positions on screen, so the entries follow columns the user has moved; the
            // logical index is what sorting needs.
            const int column = header->logicalIndex(v);
            if (header->isSectionHidden(column)) continue;
            const QString heading = view->model()->headerData(column, Qt::Horizontal).toString();
            sorts.push_back({sort->addAction(with_mnemonic(heading, column_letters)), column});
        }
    }
    // Waits until the menu closes; nullptr means it was dismissed without a choice.
    QAction* chosen = menu.exec(at_global);
    if (!chosen) return;
    if (chosen == copy) {
        const QString text = copy_text_of(view);
        // With nothing to copy, the clipboard keeps what it holds.
        if (!text.isEmpty()) QApplication::clipboard()->setText(text);
        return;
    }
    for (const auto& [action, column] : sorts) {
        if (action != chosen) continue;
        if (view->isSortingEnabled()) {
            // A view that sorts through its model: as the heading's click, the other order
            // on the sorted column.
            const bool ascending = header->sortIndicatorSection() == column && header->sortIndicatorOrder() == Qt::AscendingOrder;
            view->sortByColumn(column, ascending ? Qt::DescendingOrder : Qt::AscendingOrder);
        } else {
            // Sends the signal a click on the heading would send, so the connected handler does
            // the sort and keeps its memory and arrow in step.
            Q_EMIT header->sectionClicked(column);
        }
    }
}

// The Menu key and Shift+F10 open the table menu at the focused row.
class TableMenuKeys : public QObject {
public:
    explicit TableMenuKeys(QTableView* view) : QObject(view), view_(view) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        // The modifiers must match exactly; other combinations go on to the view.
        const bool menu_key = key->key() == Qt::Key_Menu && key->modifiers() == Qt::NoModifier;
        const bool shift_f10 = key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier;
        if (!menu_key && !shift_f10) return false;
        const QRect cell = view_->visualRect(view_->currentIndex());
        // Without a current cell the rectangle is invalid, and the menu opens at the viewport's
        // top left corner.
        const QPoint at = cell.isValid() ? cell.bottomLeft() : QPoint(0, 0);
        open_table_menu(view_, view_->viewport()->mapToGlobal(at));
        // Consumes the key so that the view does not act on it too.
        return true;
    }

private:
    QTableView* view_;
};

}  // namespace

void attach_table_menu(QTableView* view) {
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(view, &QWidget::customContextMenuRequested, view, [view](const QPoint& at) {
        const QModelIndex index = view->indexAt(at);
        // A right click outside the selection selects that row first, so Copy takes the row under
        // the pointer. A click inside a selection of several rows leaves it whole.
        if (index.isValid() && !view->selectionModel()->isRowSelected(index.row(), {})) {
            view->selectionModel()->setCurrentIndex(
                index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        }
        // A scroll area reports this position in viewport coordinates, so the viewport has to map
        // it, not the view.
        open_table_menu(view, view->viewport()->mapToGlobal(at));
    });
    // Installed on the view, which receives the keys, while hover tracking goes on the viewport.
    // The filter is a child of the view and is deleted with it.
    view->installEventFilter(new TableMenuKeys(view));
}

// The view must already have its RowModel; with no model or another kind, nothing is set up, not
// even the menu.
void configure_standard_table(QTableView* view, const std::vector<std::string>& numeric_ids) {
    auto* model = qobject_cast<RowModel*>(view->model());
    if (!model) return;
    QHeaderView* header = view->horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    // Section -1 shows no arrow: the rows start in stored order.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    // The sort memory holds one column and its last direction.
    auto memory = std::make_shared<std::map<int, bool>>();
    QObject::connect(header, &QHeaderView::sectionClicked, view, [model, memory, header, numeric_ids](int column) {
        // A column not in the memory starts ascending, and a remembered one turns round. Clicks on
        // columns 2, 2, 0, 2 give ascending, descending, ascending, ascending, because the memory
        // is emptied for each new entry.
        const bool descending = memory->count(column) ? !(*memory)[column] : false;
        memory->clear();
        (*memory)[column] = descending;
        const bool numeric = std::find(numeric_ids.begin(), numeric_ids.end(), model->columns()[column].id) !=
                             numeric_ids.end();
        model->sort_rows(column, descending, numeric);
        header->setSortIndicator(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    });
    // New rows or a filter show the stored order: no column is sorted then.
    QObject::connect(model, &QAbstractItemModel::modelReset, header, [memory, header] {
        memory->clear();
        header->setSortIndicator(-1, Qt::AscendingOrder);
    });
    view->setMouseTracking(true);
    // Without tracking, Qt reports mouse moves only while a button is held, and the hover row
    // would not follow the pointer.
    view->viewport()->setMouseTracking(true);
    view->viewport()->installEventFilter(new StandardTableFilter(view, model));
    attach_table_menu(view);
}

void apply_table_look(QTableView* view, bool multi_select) {
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(multi_select ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setWordWrap(false);
    view->setShowGrid(false);
    view->setAlternatingRowColors(false);
    // A bar that is always there keeps the width for the columns constant when a filter shortens
    // the list.
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QHeaderView* vertical = view->verticalHeader();
    vertical->setVisible(false);
    vertical->setSectionResizeMode(QHeaderView::Fixed);
    // Fixed rows of one text line plus 6 pixels; with word wrap off, no cell needs more.
    vertical->setDefaultSectionSize(QFontMetrics(view->font()).height() + 6);
    QHeaderView* header = view->horizontalHeader();
    header->setHighlightSections(false);
    header->setStretchLastSection(true);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

QTableView* make_table_view(RowModel* model, bool multi_select, const std::vector<std::string>& numeric_ids,
                            QWidget* parent) {
    auto* view = new QTableView(parent);
    // Comes first because the steps below need the model: the header has no sections to size
    // before it, and configure_standard_table would return without doing anything.
    view->setModel(model);
    apply_table_look(view, multi_select);
    QHeaderView* header = view->horizontalHeader();
    for (size_t c = 0; c < model->columns().size(); ++c) header->resizeSection(static_cast<int>(c), model->columns()[c].width);
    configure_standard_table(view, numeric_ids);
    fit_columns_to_content(view);
    return view;
}

// Gives display rows in ascending order. With no selection the focused row stands in, as in
// copy_text_of, and the result is empty only if there is no focused row either.
std::vector<int> selected_rows_or_focused(QTableView* view) {
    std::vector<int> rows;
    for (const QModelIndex& index : view->selectionModel()->selectedRows()) rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    if (rows.empty() && view->currentIndex().isValid()) rows.push_back(view->currentIndex().row());
    return rows;
}

}  // namespace corvane
