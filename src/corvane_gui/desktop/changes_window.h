// The change window: the latest change set in a table that sorts by any column and
// filters by kind and by text, with the set's counts per kind in its header.
#pragma once

#include <QDialog>

#include <optional>
#include <string>

#include "corvane_core/change_history.h"
#include "corvane_gui/desktop/language_aware.h"

class QComboBox;
class QDialogButtonBox;
class QLabel;
class QTableView;

namespace corvane {

class ChangeFilterModel;
class ChangeSetModel;

class ChangesWindow : public QDialog, public LanguageAware {
    Q_OBJECT
public:
    // `latest`: the latest stored set with its rows; none before the first.
    ChangesWindow(std::optional<ChangeSet> latest, const std::string& language, QWidget* parent);
    void set_language(const std::string& language) override;

private:
    QTableView* make_table_view();
    void update_shown();

    std::string language_;
    long long total_ = 0;
    ChangeSetModel* model_ = nullptr;
    ChangeFilterModel* proxy_ = nullptr;
    QLabel* shown_ = nullptr;
    // The set's time and counts; none before the first set.
    std::optional<std::pair<std::string, std::string>> counts_text_;
    QLabel* headline_ = nullptr;
    QLabel* counts_ = nullptr;
    QLabel* kind_label_ = nullptr;
    QLabel* text_label_ = nullptr;
    QComboBox* kind_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
};

}  // namespace corvane
