#include "corvane_gui/desktop/chart_window.h"

#include <QVBoxLayout>

#include "corvane_gui/desktop/charts.h"
#include "corvane_gui/desktop/icons.h"
#include "corvane_gui/desktop/window_util.h"

namespace corvane {

ChartWindow::ChartWindow(const ChartSpec& spec, const std::string& language) : QWidget(nullptr, Qt::Window) {
    setObjectName("chart_window");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(qs(spec.title));
    close_on_escape(this);
    apply_window_icon(this);
    resize(980, 680);
    setMinimumSize(760, 520);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);
    layout->addWidget(make_chart_header(spec.title, spec.name_context, language, spec.filters));
    auto* canvas = new ChartCanvas(false);
    canvas->set_spec(spec, language);
    layout->addWidget(canvas, 1);
}

}  // namespace corvane
