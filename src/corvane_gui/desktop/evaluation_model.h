// The evaluation table's rows (category, item, value, detail) as a model.
#pragma once

#include <QAbstractTableModel>

#include <string>

#include "corvane_gui/evaluation/evaluation_rows.h"

namespace corvane::desktop {

// A flat, read-only table: the overrides only read rows_ and language_, and changes come through
// the two setters, which notify attached views.
class EvaluationModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    void set_rows(EvaluationRows rows);
    // Refers to the model's own rows, so the next set_rows changes what the caller sees.
    const EvaluationRows& rows() const { return rows_; }
    void set_language(const std::string& language);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    EvaluationRows rows_;
    // Headings are German until set_language is called.
    std::string language_ = "de";
};

}  // namespace corvane::desktop
