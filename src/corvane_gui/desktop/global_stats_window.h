// The catalogue-wide statistics window: the five global statistics, one tab each
// (deleted on close).
#pragma once

#include <QWidget>

#include <string>
#include <vector>

#include "corvane_gui/desktop/language_aware.h"
#include "corvane_gui/evaluation/global_statistics.h"

class QDialogButtonBox;
class QLabel;
class QPushButton;
class QTabWidget;
class QVBoxLayout;

namespace corvane {

class ChartCanvas;
class MapWindow;

class GlobalStatsWindow : public QWidget, public LanguageAware {
    Q_OBJECT
public:
    // Opens over `parent` (the main window), as the chart windows do.
    GlobalStatsWindow(const GlobalStatistics& stats, const std::string& language, QWidget* parent = nullptr);
    void set_language(const std::string& language) override;
    // The outcome of the last send, beside its button.
    void show_samp_status(const std::string& text);
    // "Karte nach Stationscode": the catalogue's map in a window of its own.
    MapWindow* open_map();

Q_SIGNALS:
    // "An SAMP-Programme senden": the whole catalogue as a table.
    void samp_send_requested();
    // A map window was opened from here (so that it follows the language).
    void map_opened(MapWindow* window);

private:
    GlobalStatistics stats_;
    QVBoxLayout* layout_ = nullptr;
    QWidget* header_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    std::vector<ChartCanvas*> canvases_;
    QPushButton* samp_send_ = nullptr;
    QPushButton* map_open_ = nullptr;
    std::string language_ = "de";
    QLabel* samp_status_ = nullptr;
    QDialogButtonBox* close_ = nullptr;
};

}  // namespace corvane
