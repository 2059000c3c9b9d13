/*
 * Shows the global statistics as one chart per tab, with buttons for the catalogue map and for
 * sending. The constructor builds empty pages and canvases, and set_language then fills in the
 * texts and chart data, so opening the window and switching its language take the same path. A
 * fixed table of chart definitions gives the order for tabs and canvases alike, and the statistics
 * kept in stats_ serve both the charts and the map. Sending is only requested by a signal; the
 * outcome comes back through show_samp_status.
 */
#include "corvane_gui/desktop/global_stats_window.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "corvane_core/text.h"
#include "corvane_gui/desktop/chart_window.h"
#include "corvane_gui/desktop/charts.h"
#include "corvane_gui/desktop/failure_words.h"
#include "corvane_gui/desktop/icons.h"
#include "corvane_gui/desktop/map_window.h"
#include "corvane_gui/desktop/texts.h"
#include "corvane_gui/desktop/window_conduct.h"
#include "corvane_gui/desktop/window_placement.h"
#include "corvane_gui/desktop/window_util.h"

namespace corvane {

namespace {

// Ties a key of the statistics map to a chart type and to the text key used for both chart title
// and tab label.
struct GlobalChartDef {
    std::string_view statistic;
    const char* type;
    const char* title_key;
};
// Position matters: entry i belongs to canvases_[i] and tab i. The constructor and set_language
// loop over this table, so an added entry gets its page and its data without further changes.
const GlobalChartDef GLOBAL_CHART_DEFS[] = {
    {STAT_NAMED, "pie", "chart_named"},
    {STAT_YEAR, "hist", "chart_year"},
    {STAT_STATION_NAME, "pie", "chart_station"},
    {STAT_STATION_CODE, "pie", "chart_station_code"},
    {STAT_DISCOVERER, "pie", "col_discoverer"},
};

// Drops a leading "Gesamtstatistik: " or "Global statistic: " and keeps at most 32 code points.
// "Global statistic: Year" becomes "Year".
std::string tab_label(std::string title) {
    for (const char* prefix : {"Gesamtstatistik: ", "Global statistic: "})
        if (title.rfind(prefix, 0) == 0) title.erase(0, std::string_view(prefix).size());
    // The limit is converted to a byte offset first, because cutting at byte 32 could split a
    // UTF-8 character such as an umlaut.
    return title.substr(0, byte_offset_of_code_point(title, 32));
}

}  // namespace

GlobalStatsWindow::GlobalStatsWindow(const GlobalStatistics& stats, const std::string& language, QWidget* parent)
    : QWidget(parent, Qt::Window), stats_(stats) {
    setObjectName("global_stats_window");
    // Closing deletes the object, so it must be created with new, and a pointer to it is invalid
    // after the close.
    setAttribute(Qt::WA_DeleteOnClose);
    close_on_escape(this);
    apply_window_icon(this);
    resize(1040, 720);
    setMinimumSize(820, 560);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(10, 10, 10, 10);
    layout_->setSpacing(10);
    tabs_ = new QTabWidget;
    tabs_->setObjectName("global_stats_tabs");
    for (size_t i = 0; i < std::size(GLOBAL_CHART_DEFS); ++i) {
        auto* page = new QWidget;
        auto* page_layout = new QVBoxLayout(page);
        page_layout->setContentsMargins(6, 6, 6, 6);
        auto* canvas = new ChartCanvas(false);
        page_layout->addWidget(canvas);
        // Kept in table order so that set_language can reach canvas i directly; the pages own the
        // canvases through Qt's parent chain.
        canvases_.push_back(canvas);
        tabs_->addTab(page, QString());
    }
    layout_->addWidget(tabs_, 1);
    auto* row = new QHBoxLayout;
    samp_send_ = new QPushButton;
    samp_send_->setObjectName("samp_send");
    samp_status_ = new QLabel;
    samp_status_->setObjectName("samp_status");
    // The status is shown literally; with automatic detection a text that looks like markup would
    // be rendered as rich text.
    samp_status_->setTextFormat(Qt::PlainText);
    map_open_ = new QPushButton;
    map_open_->setObjectName("open_catalogue_map");
    row->addWidget(map_open_);
    row->addWidget(samp_send_);
    row->addWidget(samp_status_, 1);
    close_ = close_button_box(this, "global_stats_buttons");
    row->addWidget(close_);
    layout_->addLayout(row);
    connect(samp_send_, &QPushButton::clicked, this, &GlobalStatsWindow::samp_send_requested);
    connect(map_open_, &QPushButton::clicked, this, &GlobalStatsWindow::open_map);
    // Runs after the layout, tabs, canvases and buttons exist, since it uses them without null
    // checks.
    set_language(language);
    place_over_parent(this, parent);
}

void GlobalStatsWindow::set_language(const std::string& language) {
    language_ = language;
    // The menu entry says what it does; the window is named by what it shows.
    const std::string title = t(language, "global_stats_window");
    setWindowTitle(qs(title));
    samp_send_->setText(qs(t(language, "samp_send")));
    map_open_->setText(qs(t(language, "open_catalogue_map")));
    for (QAbstractButton* b : close_->buttons()) b->setText(qs(t(language, "close")));
    // The header is replaced rather than edited, so the returned widget must be stored for the
    // next switch to replace in turn. On the first call header_ is still null.
    header_ = replace_chart_header(layout_, header_, title, "", language);
    for (size_t i = 0; i < std::size(GLOBAL_CHART_DEFS); ++i) {
        const GlobalChartDef& def = GLOBAL_CHART_DEFS[i];
        ChartSpec spec;
        spec.key = std::string(def.statistic);
        spec.title = t(language, def.title_key);
        spec.title_key = def.title_key;
        spec.type = def.type;
        // A statistic absent from the map leaves the data empty; its tab stays, which keeps the
        // indices aligned.
        if (auto it = stats_.find(def.statistic); it != stats_.end()) spec.data = it->second.items;
        // Only the named-state labels are words to translate; the other categories are data.
        // named_words recognises the German labels, so the data is taken afresh from stats_ at
        // every switch rather than from the last worded spec.
        if (def.statistic == STAT_NAMED)
            for (auto& item : spec.data) item.first = named_words(language, item.first);
        canvases_[i]->set_spec(std::move(spec), language);
        tabs_->setTabText(static_cast<int>(i), qs(tab_label(t(language, def.title_key))));
    }
    // Comes after the button texts are set, as those replace the previous captions.
    assign_button_mnemonics(this);
}

// Each call opens another map window, built from the station-code counts; without that statistic
// the map data keeps its default value.
MapWindow* GlobalStatsWindow::open_map() {
    MapChartSpec spec;
    spec.title_key = "map_catalogue";
    if (auto it = stats_.find(STAT_STATION_CODE); it != stats_.end())
        spec.map = discovery_map_from_code_counts(it->second.items);
    // A window of the main window, like this one, so it stays when this one closes.
    auto* window = new MapWindow(std::move(spec), language_, parentWidget());
    // Emitted before show(), so directly connected listeners have the window in hand before it
    // appears.
    Q_EMIT map_opened(window);
    window->show();
    return window;
}

void GlobalStatsWindow::show_samp_status(const std::string& text) { samp_status_->setText(qs(text)); }

}  // namespace corvane
