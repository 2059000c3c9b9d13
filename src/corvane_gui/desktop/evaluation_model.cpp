/*
 * Feeds a table of four columns from a vector of evaluation rows held by the model. set_rows
 * replaces the rows as a whole and data reads them on demand, while headings are looked up in the
 * current language on each request. A language switch therefore needs only a header signal, and
 * the row texts stay as delivered.
 */
#include "corvane_gui/desktop/evaluation_model.h"

#include "corvane_gui/desktop/texts.h"

namespace corvane::desktop {

void EvaluationModel::set_rows(EvaluationRows rows) {
    // The replacement must lie between begin and end: the reset makes views drop old indexes,
    // which could point past the end of a shorter list.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

void EvaluationModel::set_language(const std::string& language) {
    language_ = language;
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, 3);
}

int EvaluationModel::rowCount(const QModelIndex& parent) const {
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int EvaluationModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 4; }

QVariant EvaluationModel::data(const QModelIndex& index, int role) const {
    // An invalid index has row -1 and ends here, before rows_ is accessed.
    if (index.row() < 0 || index.row() >= rowCount()) return {};
    const EvaluationRow& row = rows_[index.row()];
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment((index.column() == 2 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
        case 0: return QString::fromStdString(row.category);
        case 1: return QString::fromStdString(row.item);
        case 2: return QString::fromStdString(row_value_text(row));
        case 3: return QString::fromStdString(row.detail);
        default: return {};
    }
}

QVariant EvaluationModel::headerData(int section, Qt::Orientation orientation, int role) const {
    static const char* const KEYS[] = {"analysis_category", "analysis_item", "analysis_value", "analysis_detail"};
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section > 3) return {};
    return QString::fromStdString(t(language_, KEYS[section]));
}

}  // namespace corvane::desktop
