// The assignment review window: the rows of one station-code assignment report,
// coloured by traffic light, filtered by text and by kind; selected rows become
// station-code overrides.
#pragma once

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

#include "corvane_gui/curation/station_code_report.h"
#include "corvane_gui/desktop/language_aware.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace corvane {

class RowModel;

class AssignmentReview : public QDialog, public LanguageAware {
    Q_OBJECT
public:
    using Rows = std::shared_ptr<const std::vector<StationCodeReportRow>>;
    AssignmentReview(Rows rows, const std::string& language, QWidget* parent);
    void set_language(const std::string& language) override;

Q_SIGNALS:
    void apply_requested(const std::vector<StationCodeReportRow>& rows);
    void open_report_requested();

private:
    void build_model();
    void apply_filter();
    void show_count();

    std::string language_;
    Rows rows_;
    RowModel* model_ = nullptr;
    QTableView* view_ = nullptr;
    QLineEdit* filter_ = nullptr;
    QComboBox* mode_ = nullptr;
    QLabel* count_ = nullptr;
    QLabel* headline_ = nullptr;
    QLabel* filter_label_ = nullptr;
    // Read by the table's cells and search texts, which show the status word.
    std::shared_ptr<bool> english_ = std::make_shared<bool>(false);
    std::vector<std::pair<QPushButton*, const char*>> buttons_;
};

}  // namespace corvane
