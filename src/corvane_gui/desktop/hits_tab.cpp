/*
 * Builds a table of hits and turns what the user does on it into signals that carry a hit, a
 * column or a plain request. The model holds the rows, their sort state and the hovered row, so
 * set_hits and sort_by_column go through it and then copy its sort state to the header arrow.
 * Column widths take two steps: the fitter measures the content, then fit_stretch_columns shares
 * out the space left over, again after each resize of the viewport. Pointer and key events reach
 * the tab through eventFilter, which the constructor installs on the view and on the two
 * viewports.
 */
#include "corvane_gui/desktop/hits_tab.h"

#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "corvane_gui/desktop/column_fit.h"
#include "corvane_gui/desktop/row_model.h"
#include "corvane_gui/desktop/texts.h"
#include "corvane_gui/desktop/tooltip.h"
#include "corvane_gui/desktop/window_util.h"

namespace corvane {

// Leaves the frame and both buttons without text, which they get from set_language. The view must
// have its model before the selection signals are connected further down, because setModel gives
// the view a new selection model.
HitsTab::HitsTab(Tooltip* tooltip, QWidget* parent) : QWidget(parent), tooltip_(tooltip) {
    setObjectName("hits_tab");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 0);
    group_ = new QGroupBox;
    auto* inner = new QVBoxLayout(group_);
    model_ = new ResultsModel(this);
    view_ = new QTableView;
    view_->setObjectName("results_table");
    view_->setModel(model_);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Qt's own sorting stays off, so a heading click reaches the model only through
    // sort_by_column.
    view_->setSortingEnabled(false);
    view_->setWordWrap(false);
    view_->setShowGrid(false);
    view_->setAlternatingRowColors(false);
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // A scroll bar that is always there keeps the viewport equally wide for short and long
    // results, so the stretched columns don't jump between searches.
    view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    QHeaderView* vertical = view_->verticalHeader();
    vertical->setVisible(false);
    vertical->setSectionResizeMode(QHeaderView::Fixed);
    // Rows share one fixed height taken from the font: a font 16 pixels high gives rows of 22.
    vertical->setDefaultSectionSize(QFontMetrics(view_->font()).height() + 6);
    QHeaderView* header = view_->horizontalHeader();
    header->setSectionsClickable(true);
    header->setHighlightSections(false);
    header->setSortIndicatorShown(true);
    // Section -1 means no arrow on any heading until the model reports a sort.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    header->setStretchLastSection(false);
    header->setMouseTracking(true);
    header->viewport()->setMouseTracking(true);
    // The index in COL_DEFS is also the logical column number; the hover texts and cell_activated
    // rely on this too.
    for (size_t i = 0; i < COL_DEFS.size(); ++i) {
        header->setSectionResizeMode(static_cast<int>(i), QHeaderView::Interactive);
        header->resizeSection(static_cast<int>(i), COL_DEFS[i].width);
    }
    connect(header, &QHeaderView::sectionClicked, this, &HitsTab::sort_by_column);
    // Content widths from the first rows of each result; the free space then goes to the
    // text columns that stretch.
    fitter_ = fit_columns_to_content(view_);
    // Copy and "Sortieren nach", also from the keyboard (Menu key, Shift+F10).
    attach_table_menu(view_);
    connect(fitter_, &ColumnFitter::fitted, this, &HitsTab::fit_stretch_columns);
    view_->setMouseTracking(true);
    view_->viewport()->setMouseTracking(true);
    view_->viewport()->installEventFilter(this);
    header->viewport()->installEventFilter(this);
    view_->installEventFilter(this);
    // What opens (the inspector, a browser) comes over the table: the cell's hover text
    // must not stay on top of it.
    connect(view_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        tooltip_->hide();
        Q_EMIT cell_activated(index.column());
    });
    // Only a row the user selected: the focus alone makes the first row current without
    // selecting it, and its "Zeile: ..." would replace a status the user still needs.
    auto tell_selection = [this] {
        const QModelIndex current = view_->selectionModel()->currentIndex();
        // During a move to another row the selection can change while the old row is still
        // current. That row is no longer selected, so this check drops the call and the later one
        // reports the new hit.
        if (!current.isValid() || !view_->selectionModel()->isRowSelected(current.row(), {})) return;
        if (const CatalogueRecord* hit = selected_hit()) Q_EMIT hit_selected(*hit);
    };
    // Both signals are needed: a click on a row that is already current through the focus changes
    // only the selection, not the current row.
    connect(view_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, tell_selection);
    connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this, tell_selection);
    inner->addWidget(view_);
    // The table for the astronomy desktop: a file, or straight to TOPCAT or Aladin.
    auto* buttons = new QHBoxLayout;
    save_votable_ = new QPushButton;
    save_votable_->setObjectName("save_votable");
    samp_send_ = new QPushButton;
    samp_send_->setObjectName("samp_send");
    buttons->addWidget(save_votable_);
    buttons->addWidget(samp_send_);
    buttons->addStretch(1);
    inner->addLayout(buttons);
    connect(save_votable_, &QPushButton::clicked, this, &HitsTab::save_votable_requested);
    connect(samp_send_, &QPushButton::clicked, this, &HitsTab::samp_send_requested);
    layout->addWidget(group_);
}

void HitsTab::set_language(const std::string& language) {
    language_ = language;
    group_->setTitle(qs(t(language_, "results")));
    save_votable_->setText(qs(t(language_, "votable_save")));
    samp_send_->setText(qs(t(language_, "samp_send")));
    model_->set_language(language_);
}

// The hover goes first, so that neither mark nor text outlives the row it belonged to. The arrow
// is read from the model only after the new rows are in.
ResultsModel::Discarded HitsTab::set_hits(std::vector<CatalogueRecord> hits) {
    clear_tree_hover();
    auto old = model_->set_hits(std::move(hits));
    show_sort_indicator();
    return old;
}

// Sorting moves other hits under a resting pointer, so the old hover would describe the wrong row.
void HitsTab::sort_by_column(int column) {
    clear_tree_hover();
    model_->sort_by_column(column);
    show_sort_indicator();
}

void HitsTab::show_sort_indicator() {
    // The header flips its indicator on a click by itself; the model's state is what counts.
    const auto state = model_->sort_state();
    // The state is empty when unsorted, otherwise a column and a flag for descending: (2, true)
    // puts a descending arrow on column 2.
    view_->horizontalHeader()->setSortIndicator(state ? state->first : -1,
                                                state && state->second ? Qt::DescendingOrder : Qt::AscendingOrder);
}

// Searches the rows in display order and takes the first match. Without a match it returns false
// and leaves the selection alone.
bool HitsTab::select_hit(const std::string& url, long long line_no) {
    for (int row = 0; row < static_cast<int>(model_->size()); ++row) {
        const CatalogueRecord* hit = model_->hit(row);
        if (!hit || hit->line_no != line_no || hit->url != url) continue;
        const QModelIndex index = model_->index(row, 0);
        // Making the row current and selected in one call lets it pass the check in the
        // constructor, so hit_selected follows as after a click.
        view_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        view_->scrollTo(index, QAbstractItemView::PositionAtCenter);
        return true;
    }
    return false;
}

std::vector<const CatalogueRecord*> HitsTab::hits_in_order() const { return model_->hits_in_order(); }

// Goes by the current cell, not by the selection, so a row that is current through the focus alone
// is returned as well.
const CatalogueRecord* HitsTab::selected_hit() const {
    const QModelIndex current = view_->currentIndex();
    return current.isValid() ? model_->hit(current.row()) : nullptr;
}

// Columns that stretch and were not sized by the user share the free width in proportion to their
// fitted widths. The others keep their present size.
void HitsTab::fit_stretch_columns() {
    QHeaderView* header = view_->horizontalHeader();
    int fixed = 0, stretch_base = 0;
    auto shares = [&](size_t i) { return COL_DEFS[i].stretch && !fitter_->user_sized(static_cast<int>(i)); };
    for (size_t i = 0; i < COL_DEFS.size(); ++i) {
        if (shares(i))
            stretch_base += fitter_->fitted_width(static_cast<int>(i));
        else
            fixed += header->sectionSize(static_cast<int>(i));
    }
    // With no column left to share, the division below would be by zero.
    if (stretch_base == 0) return;
    // With a viewport of 1000, 600 fixed and fitted widths of 100 and 200, the extra is 100. The
    // shares are 33 and 66, which gives widths of 133 and 266; rounding down leaves one pixel
    // free.
    const int extra = view_->viewport()->width() - fixed - stretch_base;
    for (size_t i = 0; i < COL_DEFS.size(); ++i) {
        if (!shares(i)) continue;
        // Starting from the fitted width rather than the current one keeps repeated runs from
        // adding up.
        const int base = fitter_->fitted_width(static_cast<int>(i));
        const int share = extra > 0 ? static_cast<int>(static_cast<long long>(extra) * base / stretch_base) : 0;
        fitter_->set_width(static_cast<int>(i), base + share);
    }
}

// Watches without consuming, except for Enter, which must not reach the view as well.
bool HitsTab::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_->viewport()) {
        switch (event->type()) {
            case QEvent::MouseMove:
                on_tree_motion(static_cast<QMouseEvent*>(event)->position().toPoint());
                break;
            case QEvent::Leave:
                clear_tree_hover();
                break;
            case QEvent::Resize:
                // The filter runs before the viewport handles the event, so the fit waits for the
                // next turn of the event loop.
                QTimer::singleShot(0, this, &HitsTab::fit_stretch_columns);
                break;
            default:
                break;
        }
    } else if (watched == view_->horizontalHeader()->viewport()) {
        if (event->type() == QEvent::MouseMove)
            on_header_motion(static_cast<QMouseEvent*>(event)->position().toPoint());
        else if (event->type() == QEvent::Leave)
            tooltip_->hide();
    } else if (watched == view_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            tooltip_->hide();
            Q_EMIT inspect_requested();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void HitsTab::on_header_motion(QPoint at) {
    QHeaderView* header = view_->horizontalHeader();
    const int column = header->logicalIndexAt(at);
    model_->set_hover_row(-1);
    // The pointer is to the right of the last heading.
    if (column < 0) {
        tooltip_->hide();
        return;
    }
    const std::string tip = heading_tip(COL_DEFS[column].id, language_);
    if (tip.empty()) return;
    const QPoint global = header->viewport()->mapToGlobal(at);
    tooltip_->show(qs(tip), global.x(), global.y());
}

void HitsTab::on_tree_motion(QPoint at) {
    const int column = view_->columnAt(at.x());
    const int row = view_->rowAt(at.y());
    // Only a change of row clears the hover, so the text does not vanish and reappear while the
    // pointer moves along one row.
    if (row != model_->hover_row()) {
        clear_tree_hover();
        model_->set_hover_row(row);
    }
    const CatalogueRecord* hit = model_->hit(row);
    if (!hit) {
        tooltip_->hide();
        return;
    }
    // Right of the last column there is a row but no column; the empty id stands for that case.
    const std::string_view id = column >= 0 ? COL_DEFS[column].id : std::string_view();
    const QPoint global = view_->viewport()->mapToGlobal(at);
    tooltip_->show(qs(tooltip_for_hit_column(*hit, id, language_)), global.x(), global.y());
}

void HitsTab::clear_tree_hover() {
    model_->set_hover_row(-1);
    tooltip_->hide();
}

}  // namespace corvane
