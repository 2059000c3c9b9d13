// Small helpers the window's source files share: text conversion, the interface font
// and the frame of a secondary window.
#pragma once

#include <QDialog>
#include <QDialogButtonBox>
#include <QIcon>
#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QSize>
#include <QString>

#include <chrono>
#include <string>

#include "corvane_gui/desktop/icons.h"
#include "corvane_gui/desktop/window_conduct.h"

namespace corvane {

inline QString qs(const std::string& s) { return QString::fromStdString(s); }

// Seconds on the steady clock, for elapsed times and remaining-time estimates.
inline double monotonic_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline QFont ui_font(int points, bool bold = false) {
    QFont f("Segoe UI");
    f.setPointSize(points);
    f.setBold(bold);
    return f;
}

// The usual frame of a secondary window: not modal, deleted on close, title, size,
// minimum, icon, and the keyboard conduct of window_conduct.h.
inline void setup_secondary_window(QDialog* dialog, const std::string& title, QSize size, QSize minimum) {
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(false);
    dialog->setWindowTitle(qs(title));
    dialog->resize(size);
    dialog->setMinimumSize(minimum);
    apply_window_icon(dialog);
    apply_secondary_conduct(dialog);
}

// The layout of a secondary window: 10 px padding, 8 px spacing, a bold headline (none
// for an empty heading).
inline QLabel* add_headline(QVBoxLayout* layout, const std::string& heading = "") {
    auto* label = new QLabel(qs(heading));
    label->setObjectName("headline");
    label->setFont(ui_font(13, true));
    layout->addWidget(label);
    return label;
}

inline QVBoxLayout* framed_layout(QDialog* dialog, const std::string& heading) {
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);
    if (!heading.empty()) add_headline(layout, heading);
    return layout;
}

inline QPushButton* named_button(const std::string& text, const char* name) {
    auto* b = new QPushButton(qs(text));
    b->setObjectName(name);
    return b;
}

// A Close button alone in its button box, closing `window`: without the icon some
// styles give the box's standard buttons, so it looks like every other button of the
// program; Enter in a field never presses it (a focused button still takes Enter).
inline QDialogButtonBox* close_button_box(QWidget* window, const char* name) {
    auto* box = new QDialogButtonBox(QDialogButtonBox::Close);
    box->setObjectName(name);
    for (QAbstractButton* b : box->buttons()) {
        b->setIcon(QIcon());
        if (auto* p = qobject_cast<QPushButton*>(b)) {
            p->setAutoDefault(false);
            p->setDefault(false);
        }
    }
    QObject::connect(box, &QDialogButtonBox::rejected, window, &QWidget::close);
    return box;
}

inline QLabel* hint_label(const std::string& text, int wrap_width) {
    auto* label = new QLabel(qs(text));
    label->setWordWrap(true);
    label->setMaximumWidth(wrap_width);
    return label;
}

}  // namespace corvane
