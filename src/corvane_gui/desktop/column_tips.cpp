/*
 * Watches the viewports of a table and of its heading and shows the tip of the column under the
 * pointer. Each mouse move is turned into a column, the callback gives that column's text, and the
 * shared tooltip is shown or hidden accordingly.
 */
#include "corvane_gui/desktop/column_tips.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QTableView>

#include "corvane_gui/desktop/tooltip.h"

namespace corvane {

ColumnTips::ColumnTips(QTableView* view, Tooltip* tooltip, std::function<QString(int)> tip)
    : QObject(view), view_(view), tooltip_(tooltip), tip_(std::move(tip)) {
    view->viewport()->installEventFilter(this);
    view->horizontalHeader()->viewport()->installEventFilter(this);
    view->horizontalHeader()->setMouseTracking(true);
    // Without tracking, moves arrive only while a mouse button is held.
    view->horizontalHeader()->viewport()->setMouseTracking(true);
}

bool ColumnTips::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Leave) {
        tooltip_->hide();
    } else if (event->type() == QEvent::MouseMove) {
        const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
        const bool header = watched == view_->horizontalHeader()->viewport();
        const int column = header ? view_->horizontalHeader()->logicalIndexAt(at) : view_->columnAt(at.x());
        // Below the last row columnAt() still finds a column, so a cell also needs a valid row.
        const bool on_cell = header || view_->rowAt(at.y()) >= 0;
        const QString text = column >= 0 && on_cell ? tip_(column) : QString();
        if (text.isEmpty()) {
            tooltip_->hide();
        } else {
            const QPoint global = static_cast<QWidget*>(watched)->mapToGlobal(at);
            tooltip_->show(text, global.x(), global.y());
        }
    }
    // The events are only observed; returning true would keep them from the table.
    return false;
}

}  // namespace corvane
