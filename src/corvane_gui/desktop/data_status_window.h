// The data-status window: one line per entry of a data-status snapshot.
#pragma once

#include <QDialog>

#include <string>

#include "corvane_gui/desktop/language_aware.h"
#include "corvane_gui/evaluation/evaluation_rows.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace corvane {

class DataStatusWindow : public QDialog, public LanguageAware {
    Q_OBJECT
public:
    DataStatusWindow(const DataStatus& snapshot, const std::string& language, QWidget* parent);
    // The entries' names are German in both languages; their traffic-light words follow.
    void set_language(const std::string& language) override;

private:
    DataStatus snapshot_;
    QLabel* headline_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
    QPushButton* close_ = nullptr;
};

}  // namespace corvane
