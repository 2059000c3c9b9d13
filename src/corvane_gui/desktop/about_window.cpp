/*
 * Builds the application-modal about dialog in one pass: a single column of labels closed by an OK
 * button. The wording is looked up once, in the language passed to the constructor, while contact
 * and website come from the deployment settings. A click on the website leaves the dialog as the
 * link_activated signal; nothing here opens a browser.
 */
#include "corvane_gui/desktop/about_window.h"

#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "corvane_core/app_info.h"
#include "corvane_core/settings.h"
#include "corvane_gui/desktop/icons.h"
#include "corvane_gui/desktop/texts.h"
#include "corvane_gui/desktop/window_util.h"

namespace corvane {

AboutWindow::AboutWindow(const std::string& language, QWidget* parent) : QDialog(parent) {
    setObjectName("about_window");
    setWindowTitle(qs(t(language, "about")));
    setWindowModality(Qt::ApplicationModal);
    apply_window_icon(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    // Zero spacing leaves the addSpacing() calls as the only gaps between rows.
    layout->setSpacing(0);
    // The dialog follows the layout's size hint, so longer translations widen it.
    layout->setSizeConstraint(QLayout::SetFixedSize);  // cannot be resized
    // With a null pixmap both the label and its gap are skipped, so the title moves to the top.
    const QPixmap icon = icon_pixmap(256);
    if (!icon.isNull()) {
        auto* image = new QLabel;
        image->setObjectName("about_icon");
        image->setPixmap(icon);
        layout->addWidget(image, 0, Qt::AlignLeft);
        layout->addSpacing(8);
    }
    auto* title = new QLabel(qs(t(language, "title")));
    title->setFont(ui_font(12, true));
    layout->addWidget(title, 0, Qt::AlignLeft);
    layout->addSpacing(4);
    layout->addWidget(new QLabel(qs(t(language, "about_version") + APP_VERSION)), 0, Qt::AlignLeft);
    layout->addSpacing(8);
    const DeploymentSettings& d = deployment();
    layout->addWidget(new QLabel(qs(t(language, "about_contact") + ": " + d.contact)), 0, Qt::AlignLeft);
    layout->addSpacing(8);
    const QString website = qs(d.website);
    // Escaped because the address lands in an attribute and in rich text. The two-argument arg()
    // fills both places in one pass, so a "%2" inside the address stays as it is.
    auto* link = new QLabel(QString("<a href=\"%1\" style=\"color:#0000ee;\">%2</a>")
                                .arg(website.toHtmlEscaped(), website.toHtmlEscaped()));
    link->setObjectName("about_website");
    link->setTextFormat(Qt::RichText);
    link->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    link->setCursor(Qt::PointingHandCursor);
    // linkActivated fires only while the label's openExternalLinks stays off, its default.
    connect(link, &QLabel::linkActivated, this, [this](const QString& url) { Q_EMIT link_activated(QUrl(url)); });
    layout->addWidget(link, 0, Qt::AlignLeft);
    layout->addSpacing(8);
    auto* license = new QLabel(qs(t(language, "about_license")));
    license->setObjectName("about_license");
    layout->addWidget(license, 0, Qt::AlignLeft);
    layout->addSpacing(14);
    auto* ok = new QPushButton(qs(t(language, "about_ok")));
    ok->setObjectName("about_ok");
    // Enter presses this button.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(ok, 0, Qt::AlignRight);
}

}  // namespace corvane
