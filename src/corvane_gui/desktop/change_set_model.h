// The rows of a change set as a table model, and the proxy that sorts and filters them
// (by kind and by a text found in any column) for the change window.
#pragma once

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>

#include <optional>
#include <vector>

#include "corvane_core/object_changes.h"

namespace corvane {

class ChangeSetModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { KIND, NUMBER, NAME, FIELD, BEFORE, AFTER, COLUMN_COUNT };
    // What the proxy sorts by: the number as a number, the kind in its fixed order.
    static constexpr int SORT_ROLE = Qt::UserRole + 1;
    static constexpr int KIND_ROLE = Qt::UserRole + 2;

    explicit ChangeSetModel(std::vector<ChangeRow> rows, QObject* parent = nullptr);
    void set_headings(const std::vector<QString>& headings);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<ChangeRow> rows_;
    std::vector<QString> headings_;
};

class ChangeFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit ChangeFilterModel(QObject* parent = nullptr);
    // Only rows of this kind (none: every kind).
    void set_kind(std::optional<ChangeKind> kind);
    // Rows with this text (any case) in one of their cells; empty: every row.
    void set_text(const QString& text);

protected:
    bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;

private:
    std::optional<ChangeKind> kind_;
};

}  // namespace corvane
