// The code-candidate window: discoverer and station texts with the station codes their
// words suggest, scores explained on hover and in the details of the focused row.
#pragma once

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

#include "corvane_gui/curation/review_lists.h"
#include "corvane_gui/desktop/language_aware.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableView;

namespace corvane {

class RowModel;
class Tooltip;

class CodeCandidatesWindow : public QDialog, public LanguageAware {
    Q_OBJECT
public:
    CodeCandidatesWindow(std::vector<CodeCandidateRow> rows, const std::string& language, Tooltip* tooltip,
                         QWidget* parent);
    void set_language(const std::string& language) override;

private:
    void show_details(int shown);

    std::string language_;
    std::shared_ptr<const std::vector<CodeCandidateRow>> rows_;
    RowModel* model_ = nullptr;
    QPlainTextEdit* details_ = nullptr;
    QTableView* view_ = nullptr;
    QLabel* headline_ = nullptr;
    QLabel* hint_ = nullptr;
    QLabel* none_ = nullptr;
    QPushButton* close_ = nullptr;
};

}  // namespace corvane
