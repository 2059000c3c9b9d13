// The shared hover text over a table: the column's tip over a heading or a cell, hidden
// elsewhere and when the pointer leaves.
#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QTableView;

namespace corvane {

class Tooltip;

class ColumnTips : public QObject {
public:
    // tip(column): the column's text, asked at every move so that it follows the
    // language; empty: no tip.
    ColumnTips(QTableView* view, Tooltip* tooltip, std::function<QString(int column)> tip);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTableView* view_;
    Tooltip* tooltip_;
    std::function<QString(int)> tip_;
};

}  // namespace corvane
