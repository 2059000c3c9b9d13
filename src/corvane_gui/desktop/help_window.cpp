/*
 * Composes the help text from the deployment settings and numbered text keys, and shows it in a
 * read-only area. The constructor creates the widgets empty and leaves the content to
 * set_language, which also serves later switches and carries the reading position over to the new
 * text. read_only_text and help_text do not depend on the window and can be used without it.
 */
#include "corvane_gui/desktop/help_window.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QVBoxLayout>

#include "corvane_core/settings.h"
#include "corvane_gui/desktop/texts.h"
#include "corvane_gui/desktop/window_util.h"

namespace corvane {

namespace {

// The station-list site as the help names it: its host, or the catalogue's when the
// catalogue site's own list is used.
std::string station_site_host() {
    // An empty URL skips the host lookup, and an empty host from a URL that is set falls back to
    // the catalogue domain too, so both cases share one fallback.
    const std::string url = stations_url();
    const std::string host = url.empty() ? "" : netloc_of(url);
    return host.empty() ? deployment().catalogue_domain : host;
}

}  // namespace

// The area is created without a parent: the caller must put it in a layout or delete it.
QPlainTextEdit* read_only_text(const std::string& text) {
    auto* area = new QPlainTextEdit;
    area->setReadOnly(true);
    area->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area->setPlainText(qs(text));
    area->moveCursor(QTextCursor::Start);
    return area;
}

std::string help_text(const std::string& language) {
    const DeploymentSettings& d = deployment();
    std::string text = t(language, "title") + ", " + d.copyright + "\n" + d.website + "\n\n";
    const TextValues values = {{"station_site", station_site_host()}};
    // The paragraphs are the keys help_p1 to help_p8, so adding one means raising this bound. All
    // get the same values, whichever of them mentions the station site.
    for (int i = 1; i <= 8; ++i) {
        if (i > 1) text += "\n\n";
        text += t(language, "help_p" + std::to_string(i), values);
    }
    return text + "\n";
}

HelpWindow::HelpWindow(const std::string& language, QWidget* parent) : QDialog(parent, Qt::Window) {
    setup_secondary_window(this, "", QSize(820, 640), QSize(400, 300));
    setObjectName("help_window");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    text_ = read_only_text("");
    text_->setObjectName("help_text");
    layout->addWidget(text_);
    buttons_ = close_button_box(this, "help_buttons");
    layout->addWidget(buttons_);
    set_language(language);
}

void HelpWindow::set_language(const std::string& language) {
    setWindowTitle(qs(t(language, "help")));
    for (QAbstractButton* b : buttons_->buttons()) b->setText(qs(t(language, "close")));
    assign_button_mnemonics(this);
    // The other language's text has other line breaks: the reader stays at about the
    // same place of it.
    QScrollBar* bar = text_->verticalScrollBar();
    const double at = bar->maximum() > 0 ? static_cast<double>(bar->value()) / bar->maximum() : 0.0;
    text_->setPlainText(qs(help_text(language)));
    text_->moveCursor(QTextCursor::Start);
    // The maximum is read again because the new text has changed it: 0.25 of 200 scrolls to 50.
    // Adding 0.5 rounds to the nearest step instead of down.
    bar->setValue(static_cast<int>(at * bar->maximum() + 0.5));
}

}  // namespace corvane
