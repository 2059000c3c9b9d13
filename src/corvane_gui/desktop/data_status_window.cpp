#include "corvane_gui/desktop/data_status_window.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "corvane_gui/desktop/help_window.h"
#include "corvane_gui/desktop/texts.h"
#include "corvane_gui/desktop/window_util.h"

namespace corvane {

DataStatusWindow::DataStatusWindow(const DataStatus& snapshot, const std::string& language, QWidget* parent)
    : QDialog(parent, Qt::Window) {
    std::string text;
    for (const auto& [label, value] : snapshot) text += label + ": " + value + "\n";
    setup_secondary_window(this, t(language, "data_status_title"), QSize(820, 560), QSize(640, 420));
    setObjectName("data_status_window");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(0);
    auto* headline = new QLabel(qs(t(language, "data_status_title")));
    headline->setFont(ui_font(13, true));
    layout->addWidget(headline);
    layout->addSpacing(6);
    auto* area = read_only_text(text);
    area->setObjectName("data_status_text");
    layout->addWidget(area, 1);
    layout->addSpacing(8);
    auto* close = new QPushButton(qs(t(language, "close")));
    close->setObjectName("data_status_close");
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    layout->addWidget(close, 0, Qt::AlignRight);
}

}  // namespace corvane
