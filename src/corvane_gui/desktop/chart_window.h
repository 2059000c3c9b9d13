// A large chart in a window of its own (deleted on close).
#pragma once

#include <QWidget>

#include <string>

#include "corvane_gui/desktop/chart_data.h"

namespace corvane {

class ChartWindow : public QWidget {
    Q_OBJECT
public:
    ChartWindow(const ChartSpec& spec, const std::string& language);
};

}  // namespace corvane
