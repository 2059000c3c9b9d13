/*
 * Shows hover text in one parentless label that is moved along with the pointer. Widgets are
 * registered by attach() with a text getter or by set_note() with a note; from then on the event
 * filter turns their enter and move events into show(), and their leave and hide events into
 * hide(). The maps are keyed by widget and emptied of it when it is destroyed.
 */
#include "corvane_gui/desktop/tooltip.h"

#include <QCursor>
#include <QEvent>
#include <QEnterEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QWidget>

namespace corvane {

Tooltip::Tooltip(QObject* parent) : QObject(parent) {}

Tooltip::~Tooltip() { hide(); }

void Tooltip::show(const QString& text, int x, int y) {
    // An unchanged text only moves the label, so a run of move events does not rebuild it. A
    // pointer at (100, 200) puts it at (116, 216), clear of the pointer.
    if (window_ && text == text_) {
        window_->move(x + 16, y + 16);
        return;
    }
    hide();
    auto* label = new QLabel(text, nullptr, Qt::ToolTip | Qt::FramelessWindowHint);
    label->setAttribute(Qt::WA_ShowWithoutActivating);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setStyleSheet("QLabel { background: #ffffe1; color: black; border: 1px solid black; padding: 5px; }");
    label->adjustSize();
    label->move(x + 16, y + 16);
    label->show();
    window_ = label;
    text_ = text;
}

void Tooltip::hide() {
    // The label has no parent, so it is freed here; the deletion also nulls the QPointer that
    // show() and shown_text() test.
    if (window_) delete window_.data();
    text_.clear();
}

QString Tooltip::shown_text() const { return window_ ? text_ : QString(); }

void Tooltip::attach(QWidget* widget, std::function<QString()> text) {
    // Only the first attachment installs the filter and the cleanup; a later one just swaps the
    // getter.
    if (getters_.find(widget) == getters_.end()) {
        widget->installEventFilter(this);
        connect(widget, &QObject::destroyed, this, [this, widget] {
            getters_.erase(widget);
            notes_.erase(widget);
        });
    }
    // Without tracking, Qt sends move events only while a button is held.
    widget->setMouseTracking(true);
    getters_[widget] = std::move(text);
}

void Tooltip::set_note(QWidget* widget, const QString& note) {
    if (note.isEmpty()) {
        notes_.erase(widget);
        return;
    }
    if (getters_.find(widget) == getters_.end()) attach(widget, [] { return QString(); });
    notes_[widget] = note;
}

QString Tooltip::text_for(QObject* widget) const {
    auto it = getters_.find(widget);
    QString text = it != getters_.end() ? it->second() : QString();
    // "Save" with the note "Ctrl+S" gives two lines; with no hover text the note stands alone,
    // without a leading line break.
    if (auto note = notes_.find(widget); note != notes_.end()) text += (text.isEmpty() ? "" : "\n") + note->second;
    return text;
}

bool Tooltip::eventFilter(QObject* watched, QEvent* event) {
    auto it = getters_.find(watched);
    if (it != getters_.end()) {
        switch (event->type()) {
            case QEvent::Enter: {
                const QPoint at = static_cast<QEnterEvent*>(event)->globalPosition().toPoint();
                show(text_for(watched), at.x(), at.y());
                break;
            }
            case QEvent::MouseMove: {
                const QPoint at = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
                show(text_for(watched), at.x(), at.y());
                break;
            }
            case QEvent::Leave:
            case QEvent::Hide:
                hide();
                break;
            default:
                break;
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace corvane
