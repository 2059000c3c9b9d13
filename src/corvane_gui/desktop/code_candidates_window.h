// The code-candidate window: discoverer and station texts with the station codes their
// words suggest, scores explained on hover and in the details of the focused row.
#pragma once

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

#include "corvane_gui/curation/review_lists.h"

class QPlainTextEdit;

namespace corvane {

class RowModel;
class Tooltip;

class CodeCandidatesWindow : public QDialog {
    Q_OBJECT
public:
    CodeCandidatesWindow(std::vector<CodeCandidateRow> rows, const std::string& language, Tooltip* tooltip,
                         QWidget* parent);

private:
    void show_details(int shown);

    std::string language_;
    std::shared_ptr<const std::vector<CodeCandidateRow>> rows_;
    RowModel* model_ = nullptr;
    QPlainTextEdit* details_ = nullptr;
};

}  // namespace corvane
