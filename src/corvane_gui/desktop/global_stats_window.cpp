#include "corvane_gui/desktop/global_stats_window.h"

#include <QTabWidget>
#include <QVBoxLayout>

#include "corvane_core/text.h"
#include "corvane_gui/desktop/charts.h"
#include "corvane_gui/desktop/icons.h"
#include "corvane_gui/desktop/texts.h"
#include "corvane_gui/desktop/window_util.h"

namespace corvane {

namespace {

struct GlobalChartDef {
    std::string_view statistic;
    const char* type;
    const char* title_key;
};
const GlobalChartDef GLOBAL_CHART_DEFS[] = {
    {STAT_NAMED, "pie", "chart_named"},
    {STAT_YEAR, "hist", "chart_year"},
    {STAT_STATION_NAME, "pie", "chart_station"},
    {STAT_STATION_CODE, "pie", "chart_station_code"},
    {STAT_DISCOVERER, "pie", "col_discoverer"},
};

std::string tab_label(std::string title) {
    for (const char* prefix : {"Gesamtstatistik: ", "Global statistic: "})
        if (title.rfind(prefix, 0) == 0) title.erase(0, std::string_view(prefix).size());
    return title.substr(0, byte_offset_of_code_point(title, 32));
}

}  // namespace

GlobalStatsWindow::GlobalStatsWindow(const GlobalStatistics& stats, const std::string& language)
    : QWidget(nullptr, Qt::Window) {
    setObjectName("global_stats_window");
    setAttribute(Qt::WA_DeleteOnClose);
    const std::string title = t(language, "global_stats_window");
    setWindowTitle(qs(title));
    close_on_escape(this);
    apply_window_icon(this);
    resize(1040, 720);
    setMinimumSize(820, 560);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);
    layout->addWidget(make_chart_header(title, "", language));
    auto* tabs = new QTabWidget;
    for (const GlobalChartDef& def : GLOBAL_CHART_DEFS) {
        ChartSpec spec;
        spec.key = std::string(def.statistic);
        spec.title = t(language, def.title_key);
        spec.type = def.type;
        if (auto it = stats.find(def.statistic); it != stats.end()) spec.data = it->second.items;
        auto* page = new QWidget;
        auto* page_layout = new QVBoxLayout(page);
        page_layout->setContentsMargins(6, 6, 6, 6);
        auto* canvas = new ChartCanvas(false);
        canvas->set_spec(spec, language);
        page_layout->addWidget(canvas);
        tabs->addTab(page, qs(tab_label(spec.title)));
    }
    layout->addWidget(tabs, 1);
}

}  // namespace corvane
