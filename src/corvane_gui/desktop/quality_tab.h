// The Parser quality tab: the issues of the last quality check, filtered as one types.
#pragma once

#include <QWidget>

#include <string>
#include <vector>

#include "corvane_gui/curation/quality.h"
#include "corvane_gui/desktop/row_model.h"

class QLabel;
class QLineEdit;
class QTableView;

namespace corvane {

class QualityTab : public QWidget {
    Q_OBJECT
public:
    explicit QualityTab(QWidget* parent = nullptr);

    // Replaces the rows; a grey row stands for an empty or fully filtered list.
    void show_rows(std::vector<QualityIssue> rows, const std::string& language);
    // The same with the table made before (by prepare_rows, on a job's thread: tens of
    // thousands of rows on the full catalogue).
    void show_rows(std::vector<QualityIssue> rows, PreparedRows table);
    static PreparedRows prepare_rows(const std::vector<QualityIssue>& rows, const std::string& language);
    // Applies the filter entry's text.
    void refresh_filter();
    void set_language(const std::string& language);

private:
    std::vector<QualityIssue> rows_;
    std::string language_ = "de";
    QLabel* filter_label_ = nullptr;
    QLineEdit* filter_entry_ = nullptr;
    RowModel* model_ = nullptr;
    QTableView* view_ = nullptr;
};

}  // namespace corvane
