// The data-status window: one line per entry of a data-status snapshot.
#pragma once

#include <QDialog>

#include <string>

#include "corvane_gui/evaluation/evaluation_rows.h"

namespace corvane {

class DataStatusWindow : public QDialog {
    Q_OBJECT
public:
    DataStatusWindow(const DataStatus& snapshot, const std::string& language, QWidget* parent);
};

}  // namespace corvane
