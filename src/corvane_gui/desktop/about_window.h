// The about window: icon, title, version, contact and website; modal, fixed size.
#pragma once

#include <QDialog>

#include <string>

namespace corvane {

class AboutWindow : public QDialog {
    Q_OBJECT
public:
    AboutWindow(const std::string& language, QWidget* parent);

Q_SIGNALS:
    void link_activated(const QUrl& url);
};

}  // namespace corvane
