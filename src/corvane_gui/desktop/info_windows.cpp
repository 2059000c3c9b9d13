// The help, about and data-status windows of the Help and Action menus. None of them
// starts background work.
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "corvane_core/app_info.h"
#include "corvane_core/settings.h"
#include "corvane_gui/desktop/corvane_app.h"
#include "corvane_gui/desktop/icons.h"
#include "corvane_gui/desktop/window_util.h"

namespace corvane::desktop {

namespace {

// The station-list site as the help names it: its host, or the catalogue's when the
// catalogue site's own list is used.
std::string station_site_host() {
    // The fallback covers two cases: no station-list URL at all, and a URL from which netloc_of()
    // yields no host. Both end with the catalogue domain.
    const std::string url = stations_url();
    const std::string host = url.empty() ? "" : netloc_of(url);
    return host.empty() ? deployment().catalogue_domain : host;
}

// Returns the text box without a parent. The caller must add it to the layout of a window, which
// then owns and deletes it. The text is set as plain text, so any markup in it shows literally.
QPlainTextEdit* read_only_text(const std::string& text) {
    auto* area = new QPlainTextEdit;
    area->setReadOnly(true);
    area->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area->setPlainText(qs(text));
    area->moveCursor(QTextCursor::Start);
    return area;
}

}  // namespace

std::string help_text(const std::string& language) {
    const DeploymentSettings& d = deployment();
    std::string text = desktop::t(language, "title") + ", " + d.copyright + "\n" + d.website + "\n\n";
    // Every paragraph gets the same values, so any of them can name the station site through the
    // station_site placeholder.
    const TextValues values = {{"station_site", station_site_host()}};
    for (int i = 1; i <= 8; ++i) {
        // The header already ends with a blank line, so the separator starts with the second
        // paragraph. A ninth paragraph would need both its text key and a higher loop bound.
        if (i > 1) text += "\n\n";
        text += desktop::t(language, "help_p" + std::to_string(i), values);
    }
    return text + "\n";
}

// show() returns at once and the window outlives this call, so it cannot be a local object as in
// show_about(). Its text is built once, in the language of this moment.
void CorvaneApp::show_help() {
    QDialog* window = secondary_window(this, t("help"), QSize(820, 640), QSize(400, 300));
    window->setObjectName("help_window");
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addWidget(read_only_text(help_text(language_)));
    window->show();
}

// The dialog lives on the stack because exec() returns only when it is closed. Its layout and
// widgets are its children and go with it.
void CorvaneApp::show_about() {
    QDialog about(this);
    about.setObjectName("about_window");
    about.setWindowTitle(qs(t("about")));
    about.setWindowModality(Qt::ApplicationModal);
    apply_window_icon(&about);
    auto* layout = new QVBoxLayout(&about);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(0);
    layout->setSizeConstraint(QLayout::SetFixedSize);  // cannot be resized
    // Without an icon the picture and its spacing are both left out, and the title moves to the
    // top.
    const QPixmap icon = icon_pixmap(256);
    if (!icon.isNull()) {
        auto* image = new QLabel;
        image->setObjectName("about_icon");
        image->setPixmap(icon);
        layout->addWidget(image, 0, Qt::AlignLeft);
        layout->addSpacing(8);
    }
    auto* title = new QLabel(qs(t("title")));
    title->setFont(ui_font(12, true));
    layout->addWidget(title, 0, Qt::AlignLeft);
    layout->addSpacing(4);
    // Nothing is put between the text and the version, so any space between them must come from
    // the about_version text itself.
    layout->addWidget(new QLabel(qs(t("about_version") + APP_VERSION)), 0, Qt::AlignLeft);
    layout->addSpacing(8);
    const DeploymentSettings& d = deployment();
    layout->addWidget(new QLabel(qs(t("about_contact") + ": " + d.contact)), 0, Qt::AlignLeft);
    layout->addSpacing(8);
    const QString website = qs(d.website);
    // The address is escaped for both places, so a quote or an ampersand in it can neither end the
    // href attribute nor be read as markup.
    auto* link = new QLabel(QString("<a href=\"%1\" style=\"color:#0000ee;\">%2</a>")
                                .arg(website.toHtmlEscaped(), website.toHtmlEscaped()));
    link->setObjectName("about_website");
    link->setTextFormat(Qt::RichText);
    link->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    link->setCursor(Qt::PointingHandCursor);
    // The label does not open links by itself, so a click arrives here as linkActivated and goes
    // to url_opener_. When no opener is set, the click does nothing.
    connect(link, &QLabel::linkActivated, this, [this](const QString& url) {
        if (url_opener_) url_opener_(QUrl(url));
    });
    layout->addWidget(link, 0, Qt::AlignLeft);
    layout->addSpacing(14);
    auto* ok = new QPushButton(qs(t("about_ok")));
    ok->setObjectName("about_ok");
    // As the default button, OK also answers the Enter key.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, &about, &QDialog::accept);
    layout->addWidget(ok, 0, Qt::AlignRight);
    about.exec();
}

// Shows the snapshot as a fixed text: later changes to the data do not reach an open window.
void CorvaneApp::show_data_status() {
    // Taken on the window thread before the window opens, as the snapshot must be whole.
    DataStatus snapshot;
    // A snapshot that fails is reported in an error box, and the return comes before any window
    // exists, so no empty one is left behind.
    try {
        snapshot = data_status_snapshot(language_);
    } catch (const std::exception& e) {
        error_box(e.what());
        return;
    }
    std::string text;
    // One line per entry, in the snapshot's order, as "label: value".
    for (const auto& [label, value] : snapshot) text += label + ": " + value + "\n";

    QDialog* window = secondary_window(this, t("data_status_title"), QSize(820, 560), QSize(640, 420));
    window->setObjectName("data_status_window");
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(0);
    auto* headline = new QLabel(qs(t("data_status_title")));
    headline->setFont(ui_font(13, true));
    layout->addWidget(headline);
    layout->addSpacing(6);
    auto* area = read_only_text(text);
    area->setObjectName("data_status_text");
    // The stretch of 1 gives extra height to the text, while headline and button keep theirs.
    layout->addWidget(area, 1);
    layout->addSpacing(8);
    auto* close = new QPushButton(qs(t("close")));
    close->setObjectName("data_status_close");
    connect(close, &QPushButton::clicked, window, &QDialog::close);
    layout->addWidget(close, 0, Qt::AlignRight);
    window->show();
}

}  // namespace corvane::desktop
