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

// A line's name and the whole line ("name: value") in `language`; an unworded field has
// an empty name.
std::string data_status_label(const DataStatusEntry& entry, const std::string& language);
std::string data_status_line(const DataStatusEntry& entry, const std::string& language);

class DataStatusWindow : public QDialog, public LanguageAware {
    Q_OBJECT
public:
    DataStatusWindow(const DataStatus& snapshot, const std::string& language, QWidget* parent);
    void set_language(const std::string& language) override;

private:
    DataStatus snapshot_;
    QLabel* headline_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
    QPushButton* close_ = nullptr;
};

}  // namespace corvane
