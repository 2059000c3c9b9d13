/*
 * Serves the rows of a change set to a table view and narrows them through a proxy. ChangeSetModel
 * holds the rows unchanged after construction and answers by role: texts for display, typed values
 * for sorting and the bare kind for filtering. ChangeFilterModel sorts by the typed values and
 * lets a row through only if it passes both the kind and the text filter.
 */
#include "corvane_gui/desktop/change_set_model.h"

#include "corvane_gui/desktop/window_util.h"

namespace corvane {

ChangeSetModel::ChangeSetModel(std::vector<ChangeRow> rows, QObject* parent)
    : QAbstractTableModel(parent), rows_(std::move(rows)), headings_(COLUMN_COUNT) {}

void ChangeSetModel::set_headings(const std::vector<QString>& headings) {
    headings_ = headings;
    // Keeps one heading per column whatever the caller passes, so headerData can index by section
    // without a further size check.
    headings_.resize(COLUMN_COUNT);
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, COLUMN_COUNT - 1);
}

// A table has no child rows, so a valid parent, which is a cell, gets 0.
int ChangeSetModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ChangeSetModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : COLUMN_COUNT; }

QVariant ChangeSetModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
    const ChangeRow& r = rows_[static_cast<size_t>(index.row())];
    if (role == KIND_ROLE) return static_cast<int>(r.kind);
    // Numbers that parse are returned as integers, so 9 sorts before 12, where text order would
    // put "12" first. Other cells fall through to their display text.
    if (role == SORT_ROLE) {
        if (index.column() == KIND) return static_cast<int>(r.kind);
        if (index.column() == NUMBER) {
            bool ok = false;
            const qlonglong n = qs(r.number).toLongLong(&ok);
            if (ok) return n;
        }
        role = Qt::DisplayRole;
    }
    if (role == Qt::TextAlignmentRole)
        return index.column() == NUMBER ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    switch (index.column()) {
        case KIND: return qs(std::string(change_kind_text(r.kind)));
        case NUMBER: return qs(r.number);
        case NAME: return qs(r.name);
        case FIELD: return qs(r.field);
        case BEFORE: return qs(r.before);
        case AFTER: return qs(r.after);
        default: return {};
    }
}

QVariant ChangeSetModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= COLUMN_COUNT) return {};
    return headings_[static_cast<size_t>(section)];
}

ChangeFilterModel::ChangeFilterModel(QObject* parent) : QSortFilterProxyModel(parent) {
    setSortRole(ChangeSetModel::SORT_ROLE);
    setSortLocaleAware(true);
    setFilterCaseSensitivity(Qt::CaseInsensitive);
    // Column -1 makes the base class search all columns for the text.
    setFilterKeyColumn(-1);
}

void ChangeFilterModel::set_kind(std::optional<ChangeKind> kind) {
    kind_ = kind;
    invalidateFilter();
}

// A fixed string, so characters such as "." or "*" are matched literally.
void ChangeFilterModel::set_text(const QString& text) { setFilterFixedString(text.trimmed()); }

bool ChangeFilterModel::filterAcceptsRow(int source_row, const QModelIndex& source_parent) const {
    if (kind_) {
        // Column 0 will do, because the model answers KIND_ROLE with the row's kind in any column.
        const QModelIndex i = sourceModel()->index(source_row, 0, source_parent);
        if (sourceModel()->data(i, ChangeSetModel::KIND_ROLE).toInt() != static_cast<int>(*kind_)) return false;
    }
    return QSortFilterProxyModel::filterAcceptsRow(source_row, source_parent);
}

}  // namespace corvane
