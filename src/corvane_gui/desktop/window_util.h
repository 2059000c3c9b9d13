// Small helpers the window's source files share: text conversion, the interface font
// and the frame of a secondary window.
#pragma once

#include <QDialog>
#include <QFont>
#include <QSize>
#include <QString>

#include <string>

#include "corvane_gui/desktop/icons.h"

namespace corvane::desktop {

inline QString qs(const std::string& s) { return QString::fromStdString(s); }

inline QFont ui_font(int points, bool bold = false) {
    QFont f("Segoe UI");
    f.setPointSize(points);
    f.setBold(bold);
    return f;
}

// A secondary window with the usual frame: title, size, minimum, icon, 10 px padding.
inline QDialog* secondary_window(QWidget* parent, const std::string& title, QSize size, QSize minimum) {
    auto* dialog = new QDialog(parent, Qt::Window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(false);
    dialog->setWindowTitle(qs(title));
    dialog->resize(size);
    dialog->setMinimumSize(minimum);
    apply_window_icon(dialog);
    return dialog;
}

}  // namespace corvane::desktop
