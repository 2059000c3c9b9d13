// The assignment review window: the rows of one station-code assignment report,
// coloured by traffic light, filtered by text and by kind; selected rows become
// station-code overrides.
#pragma once

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

#include "corvane_gui/curation/station_code_report.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QTableView;

namespace corvane {

class RowModel;

class AssignmentReview : public QDialog {
    Q_OBJECT
public:
    using Rows = std::shared_ptr<const std::vector<StationCodeReportRow>>;
    AssignmentReview(Rows rows, const std::string& language, QWidget* parent);

Q_SIGNALS:
    void apply_requested(const std::vector<StationCodeReportRow>& rows);
    void open_report_requested();

private:
    void build_model();
    void apply_filter();

    std::string language_;
    Rows rows_;
    RowModel* model_ = nullptr;
    QTableView* view_ = nullptr;
    QLineEdit* filter_ = nullptr;
    QComboBox* mode_ = nullptr;
    QLabel* count_ = nullptr;
};

}  // namespace corvane
