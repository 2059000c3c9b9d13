/*
 * Shows one chart large in its own window, a header row above a canvas. The constructor builds the
 * canvas and leaves the rest to set_language, which makes the header anew and hands the chart to
 * the canvas again.
 */
#include "corvane_gui/desktop/chart_window.h"

#include <QVBoxLayout>

#include "corvane_gui/desktop/charts.h"
#include "corvane_gui/desktop/icons.h"
#include "corvane_gui/desktop/texts.h"
#include "corvane_gui/desktop/window_placement.h"
#include "corvane_gui/desktop/window_util.h"

namespace corvane {

QWidget* replace_chart_header(QVBoxLayout* layout, QWidget* old, const std::string& title,
                              const std::string& name_context, const std::string& language,
                              const SearchFilters& filters) {
    QWidget* header = make_chart_header(title, name_context, language, filters);
    header->setObjectName("chart_header");
    if (old) {
        // replaceWidget returns the layout item of the old widget, which now belongs to the
        // caller; the widget itself is not deleted with it and needs its own delete.
        delete layout->replaceWidget(old, header);
        delete old;
    } else {
        layout->insertWidget(0, header);
    }
    return header;
}

ChartWindow::ChartWindow(const ChartSpec& spec, const std::string& language, QWidget* parent)
    : QWidget(parent, Qt::Window), spec_(spec) {
    setObjectName("chart_window");
    setAttribute(Qt::WA_DeleteOnClose);
    close_on_escape(this);
    apply_window_icon(this);
    resize(980, 680);
    setMinimumSize(760, 520);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(10, 10, 10, 10);
    layout_->setSpacing(10);
    canvas_ = new ChartCanvas(false);
    layout_->addWidget(canvas_, 1);
    // header_ is still null, so this first call puts the header above the canvas.
    set_language(language);
    place_over_parent(this, parent);
}

void ChartWindow::set_language(const std::string& language) {
    // A chart without a text key keeps the title it came with.
    if (!spec_.title_key.empty()) spec_.title = t(language, spec_.title_key);
    setWindowTitle(qs(spec_.title));
    header_ = replace_chart_header(layout_, header_, spec_.title, spec_.name_context, language, spec_.filters);
    canvas_->set_spec(spec_, language);
}

}  // namespace corvane
