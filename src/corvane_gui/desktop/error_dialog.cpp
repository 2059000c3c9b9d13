/*
 * Builds a window around a failure message, with a Retry button only when the caller passes an
 * action. The constructor creates the buttons without captions and then calls set_language, which
 * captions them and can run again later. The message goes into the text field and the copy handler
 * once, so a language switch leaves both alone.
 */
#include "corvane_gui/desktop/error_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "corvane_gui/desktop/texts.h"
#include "corvane_gui/desktop/window_util.h"

namespace corvane {

ErrorDialog::ErrorDialog(const std::string& message, std::function<void()> retry, const std::string& language,
                         QWidget* parent)
    : QDialog(parent, Qt::Window) {
    setup_secondary_window(this, "", {760, 420}, {560, 320});
    setObjectName("error_dialog");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    headline_ = add_headline(layout);
    auto* text = new QPlainTextEdit(qs(message));
    text->setReadOnly(true);
    text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Room for at least twelve lines: a line spacing of 16 pixels gives a minimum height of 192.
    text->setMinimumHeight(QFontMetrics(text->font()).lineSpacing() * 12);
    layout->addWidget(text, 1);
    auto* buttons = new QHBoxLayout;
    auto* copy = copy_ = new QPushButton;
    copy->setObjectName("error_copy");
    // A copy, because the handler runs after the constructor has returned, when the caller's
    // string may be gone.
    const QString copied = qs(message);
    connect(copy, &QPushButton::clicked, this, [copied] { QApplication::clipboard()->setText(copied); });
    buttons->addWidget(copy);
    // An empty function tests false here; calling one would throw.
    if (retry) {
        buttons->addSpacing(6);
        auto* again = retry_ = new QPushButton;
        again->setObjectName("error_retry");
        // The action may outlive this window; it is taken before the window goes.
        connect(again, &QPushButton::clicked, parent, [this, retry] {
            // Closing comes first, so this window is not left standing while the action runs.
            close();
            retry();
        });
        buttons->addWidget(again);
    }
    buttons->addStretch(1);
    auto* close_button = close_ = new QPushButton;
    close_button->setObjectName("error_close");
    connect(close_button, &QPushButton::clicked, this, &QDialog::close);
    buttons->addWidget(close_button);
    layout->addLayout(buttons);
    set_language(language);
}

void ErrorDialog::set_language(const std::string& language) {
    setWindowTitle(qs(t(language, "error_details")));
    headline_->setText(qs(t(language, "error_details")));
    copy_->setText(qs(t(language, "error_copy")));
    // Null when the constructor was given no action.
    if (retry_) retry_->setText(qs(t(language, "error_retry")));
    close_->setText(qs(t(language, "close")));
    assign_button_mnemonics(this);
}

}  // namespace corvane
