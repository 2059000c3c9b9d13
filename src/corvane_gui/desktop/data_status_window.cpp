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

// The entry's value in `language`: a traffic light and a failed page are worded here.
std::string value_in(const DataStatusEntry& entry, const std::string& language) {
    const bool english = language == "en";
    if (entry.light) return std::string(english ? light_words(*entry.light).english : light_words(*entry.light).german);
    if (entry.failure)
        return entry.failure->error + " (" +
               t(language, entry.failure->kind == "check" ? "page_check_failed_at" : "page_download_failed_at",
                 {{"time", entry.failure->failed_at}}) +
               ")";
    return entry.value;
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
    for (const DataStatusEntry& entry : snapshot_) text += entry.label + ": " + value_in(entry, language) + "\n";
    const int top = text_->verticalScrollBar()->value();
    text_->setPlainText(qs(text));
    text_->verticalScrollBar()->setValue(top);
    assign_button_mnemonics(this);
}

}  // namespace corvane
