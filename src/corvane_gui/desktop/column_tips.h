// The shared hover text over a table: the column's tip over a heading or a cell, hidden
// elsewhere and when the pointer leaves.
#pragma once

#include <QObject>
#include <QString>

#include <vector>

class QTableView;

namespace corvane {

class Tooltip;

class ColumnTips : public QObject {
public:
    ColumnTips(QTableView* view, Tooltip* tooltip, std::vector<QString> tips);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTableView* view_;
    Tooltip* tooltip_;
    std::vector<QString> tips_;
};

}  // namespace corvane
