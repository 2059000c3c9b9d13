// The catalogue-wide statistics window: the five global statistics, one tab each
// (deleted on close).
#pragma once

#include <QWidget>

#include <string>

#include "corvane_gui/evaluation/global_statistics.h"

namespace corvane {

class GlobalStatsWindow : public QWidget {
    Q_OBJECT
public:
    GlobalStatsWindow(const GlobalStatistics& stats, const std::string& language);
};

}  // namespace corvane
