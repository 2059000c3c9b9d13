/*
 * Measures the texts of a table's first rows and its headings and sets the column widths from
 * them. fit() records the widest content per column, then either widens the columns one by one or,
 * once keep_within_view has been called, lets share_width divide the viewport among them. Changes
 * in the model and resizes of the viewport lead back to fit(). Widths set from code go through
 * set_width, so that the header's resize signal is not taken for the user's hand.
 */
#include "corvane_gui/desktop/column_fit.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QStyle>
#include <QTableView>
#include <QTimer>

#include <algorithm>

namespace corvane {

namespace {

// Wider cells are cut with an ellipsis: a single long text does not push the other
// columns out of the window.
constexpr int WIDEST_FIT = 480;

}  // namespace

// The view needs its model and preset widths before this: the minimums are read once, here.
// Columns the model gains later are not fitted. The object name is what fit_columns_to_content
// looks for.
ColumnFitter::ColumnFitter(QTableView* view, int sample_rows)
    : QObject(view), view_(view), sample_rows_(sample_rows) {
    setObjectName("column_fitter");
    QHeaderView* header = view_->horizontalHeader();
    QAbstractItemModel* model = view_->model();
    const int columns = model ? model->columnCount() : 0;
    for (int c = 0; c < columns; ++c) minimum_.push_back(header->sectionSize(c));
    content_.assign(minimum_.size(), 0);
    connect(header, &QHeaderView::sectionResized, this, [this](int column, int, int) {
        // A stretched section also reports a new size when the view is resized, which says nothing
        // about the user.
        if (!applying_ && !stretched(column)) user_sized_.insert(column);
    });
    if (model) {
        connect(model, &QAbstractItemModel::modelReset, this, &ColumnFitter::fit);
        connect(model, &QAbstractItemModel::layoutChanged, this, &ColumnFitter::fit);
        connect(model, &QAbstractItemModel::headerDataChanged, this, &ColumnFitter::fit);
        // Rows may come one at a time; they are measured together.
        connect(model, &QAbstractItemModel::rowsInserted, this, [this] {
            // One measurement for a whole burst: a thousand insertions before the event loop runs
            // again lead to a single fit().
            if (pending_) return;
            pending_ = true;
            QTimer::singleShot(0, this, [this] {
                pending_ = false;
                fit();
            });
        });
    }
    fit();
}

bool ColumnFitter::stretched(int column) const {
    QHeaderView* header = view_->horizontalHeader();
    if (header->sectionResizeMode(column) == QHeaderView::Stretch) return true;
    // The last section on screen, which is not the last model column once the user has moved
    // columns.
    return header->stretchLastSection() && column == header->logicalIndex(header->count() - 1);
}

int ColumnFitter::fitted_width(int column) const {
    if (column < 0 || column >= static_cast<int>(minimum_.size())) return 0;
    // With a minimum of 150, content of 90 gives 150 and content of 600 gives 480. A minimum of
    // 500 stays 500, as the cap never goes below the preset.
    return std::max(minimum_[column], std::min(content_[column], std::max(minimum_[column], WIDEST_FIT)));
}

void ColumnFitter::set_width(int column, int width) {
    applying_ = true;
    view_->horizontalHeader()->resizeSection(column, width);
    applying_ = false;
}

void ColumnFitter::fit() {
    QAbstractItemModel* model = view_->model();
    if (!model) return;
    const int columns = std::min<int>(model->columnCount(), static_cast<int>(minimum_.size()));
    const int rows = std::min(model->rowCount(), sample_rows_);
    const QFontMetrics metrics(view_->font());
    // The item view leaves a margin of the focus frame and one pixel on each side.
    const int margin = 2 * (view_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view_) + 1) + 4;
    QHeaderView* header = view_->horizontalHeader();
    for (int c = 0; c < columns; ++c) {
        int widest = header->sectionSizeHint(c);
        for (int r = 0; r < rows; ++r) {
            const QString text = model->data(model->index(r, c), Qt::DisplayRole).toString();
            if (!text.isEmpty()) widest = std::max(widest, metrics.horizontalAdvance(text) + margin);
        }
        // Keeps the larger value, so a refill with shorter texts does not make the columns jump
        // back.
        content_[c] = std::max(content_[c], widest);
    }
    if (last_least_ >= 0) {
        share_width(columns);
    } else {
        for (int c = 0; c < columns; ++c) {
            if (user_sized(c) || stretched(c)) continue;
            const int width = fitted_width(c);
            if (header->sectionSize(c) < width) set_width(c, width);
        }
    }
    Q_EMIT fitted();
}

// Gives the columns their fitted widths and takes from the widest while they do not fit. Widths of
// 300, 200 and 100 that are 80 px too wide become 220, 200 and 100, if the first may go that low.
void ColumnFitter::share_width(int columns) {
    QHeaderView* header = view_->horizontalHeader();
    std::vector<int> width(static_cast<size_t>(columns), 0);
    std::vector<int> least(static_cast<size_t>(columns), 0);
    std::vector<bool> free(static_cast<size_t>(columns), false);
    int room = view_->viewport()->width() - last_least_;
    for (int c = 0; c < columns; ++c) {
        // Hidden and stretched columns keep width 0 here and are never set; the room for the
        // stretched last one is already taken off as last_least_.
        if (header->isSectionHidden(c) || stretched(c)) continue;
        // A column the user has sized uses up room but does not give any back.
        free[c] = !user_sized(c);
        width[c] = free[c] ? fitted_width(c) : header->sectionSize(c);
        // A heading stays whole; only cells are cut.
        least[c] = std::min(width[c], std::max(minimum_[c], header->sectionSizeHint(c)));
        room -= width[c];
    }
    // The widest columns give way first, down to the next widest, then together.
    while (room < 0) {
        int widest = -1;
        for (int c = 0; c < columns; ++c)
            if (free[c] && width[c] > least[c] && (widest < 0 || width[c] > width[widest])) widest = c;
        // All free columns are at their least: the loop ends with the table still wider than the
        // view.
        if (widest < 0) break;
        int next = least[widest];
        for (int c = 0; c < columns; ++c)
            if (free[c] && c != widest && width[c] < width[widest]) next = std::max(next, width[c]);
        const int step = std::max(1, std::min(width[widest] - next, -room));
        width[widest] -= step;
        room += step;
    }
    // Columns may shrink as well as grow here. The widths are worked out afresh from the content,
    // so a wider window gives back what a narrow one took.
    for (int c = 0; c < columns; ++c)
        if (free[c] && header->sectionSize(c) != width[c]) set_width(c, width[c]);
}

void ColumnFitter::keep_within_view(int last_least) {
    // Any value from 0 up switches fit() to sharing; a negative argument counts as 0.
    last_least_ = std::max(0, last_least);
    viewport_ = view_->viewport();
    viewport_->installEventFilter(this);
    fit();
}

bool ColumnFitter::eventFilter(QObject* watched, QEvent* event) {
    // The viewport still sends events while the view around it is destroyed, so the view is
    // not asked which its viewport is.
    if (event->type() == QEvent::Resize && watched == viewport_) fit();
    return QObject::eventFilter(watched, event);
}

ColumnFitter* fit_columns_to_content(QTableView* view) {
    // One fitter per view: a second one would take the already widened columns as its minimums.
    if (auto* existing = view->findChild<ColumnFitter*>("column_fitter", Qt::FindDirectChildrenOnly)) return existing;
    return new ColumnFitter(view);
}

}  // namespace corvane
