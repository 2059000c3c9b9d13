// The hover mark shared by the window's table models: the row under the pointer is
// painted "#e7f2fb", one row at a time.
#pragma once

#include <QAbstractTableModel>
#include <QColor>

namespace corvane {

class HoverRowModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    void set_hover_row(int row) {
        if (row == hover_row_) return;
        const int old = hover_row_;
        hover_row_ = row;
        const int last = columnCount() - 1;
        for (int r : {old, row})
            if (r >= 0 && r < rowCount()) Q_EMIT dataChanged(index(r, 0), index(r, last), {Qt::BackgroundRole});
    }
    int hover_row() const { return hover_row_; }

protected:
    // After the rows were replaced (the model's reset repaints them).
    void forget_hover_row() { hover_row_ = -1; }
    bool is_hover_row(int row) const { return row == hover_row_; }
    static QColor hover_color() { return QColor(0xe7, 0xf2, 0xfb); }

private:
    int hover_row_ = -1;
};

}  // namespace corvane
