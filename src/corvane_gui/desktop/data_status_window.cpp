/*
 * Shows a stored copy of a data-status snapshot as read-only text and rebuilds that text on a
 * language change. The constructor creates widgets without captions and ends with set_language,
 * which fills in title, headline, button and text, so the first display and later switches take
 * the same path. The text is built from the snapshot each time, not from what is displayed, so
 * repeated switches start from the original values.
 */
#include "corvane_gui/desktop/data_status_window.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <optional>

#include "corvane_gui/desktop/help_window.h"
#include "corvane_gui/desktop/texts.h"
#include "corvane_gui/desktop/window_util.h"

namespace corvane {

namespace {

// A traffic-light value in `language` (any other value as it is).
std::string light_in(const std::string& value, const std::string& language) {
    // Compares the value with the German and the English word for true, false and no value; the
    // first match gives the state, whose word in `language` is returned. The German word for true
    // thus becomes the English one for "en".
    for (std::optional<bool> light : {std::optional<bool>(true), std::optional<bool>(false), std::optional<bool>()})
        for (const char* from : {"de", "en"})
            if (value == traffic_light(light, from)) return traffic_light(light, language);
    return value;
}

}  // namespace

DataStatusWindow::DataStatusWindow(const DataStatus& snapshot, const std::string& language, QWidget* parent)
    : QDialog(parent, Qt::Window), snapshot_(snapshot) {
    setup_secondary_window(this, "", QSize(820, 560), QSize(640, 420));
    setObjectName("data_status_window");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(0);
    headline_ = add_headline(layout);
    layout->addSpacing(6);
    text_ = read_only_text("");
    text_->setObjectName("data_status_text");
    layout->addWidget(text_, 1);
    layout->addSpacing(8);
    close_ = new QPushButton;
    close_->setObjectName("data_status_close");
    connect(close_, &QPushButton::clicked, this, &QDialog::close);
    layout->addWidget(close_, 0, Qt::AlignRight);
    set_language(language);
}

void DataStatusWindow::set_language(const std::string& language) {
    setWindowTitle(qs(t(language, "data_status_title")));
    headline_->setText(qs(t(language, "data_status_title")));
    close_->setText(qs(t(language, "close")));
    std::string text;
    for (const auto& [label, value] : snapshot_)
        text += label + ": " + (label.rfind("Ampel ", 0) == 0 ? light_in(value, language) : value) + "\n";
    // Replacing the text sends the view back to the top, so the scroll position is saved before
    // and restored after.
    const int top = text_->verticalScrollBar()->value();
    text_->setPlainText(qs(text));
    text_->verticalScrollBar()->setValue(top);
    assign_button_mnemonics(this);
}

}  // namespace corvane
