// The change window: the latest change set in a table that sorts by any column and
// filters by kind and by text, with the set's counts per kind in its header.
#pragma once

#include <QDialog>

#include <optional>
#include <string>

#include "corvane_core/change_history.h"

class QDialogButtonBox;
class QLabel;
class QTableView;

namespace corvane {

class ChangeFilterModel;
class ChangeSetModel;

class ChangesWindow : public QDialog {
    Q_OBJECT
public:
    // `latest`: the latest stored set with its rows; none before the first.
    ChangesWindow(std::optional<ChangeSet> latest, const std::string& language, QWidget* parent);

private:
    QTableView* make_table_view();
    QDialogButtonBox* make_buttons();
    void update_shown();

    std::string language_;
    long long total_ = 0;
    ChangeSetModel* model_ = nullptr;
    ChangeFilterModel* proxy_ = nullptr;
    QLabel* shown_ = nullptr;
};

}  // namespace corvane
