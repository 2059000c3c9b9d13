// The hover text of the window: a small borderless window that appears at the first
// pointer event and follows the pointer, with no delay (unlike QToolTip).
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>

class QLabel;
class QWidget;

namespace corvane {

class Tooltip : public QObject {
    Q_OBJECT
public:
    explicit Tooltip(QObject* parent = nullptr);
    ~Tooltip() override;
    void show(const QString& text, int x, int y);
    void hide();
    // The getter is asked at every event, so the text follows the language. A second
    // attachment to the same widget replaces the first.
    void attach(QWidget* widget, std::function<QString()> text);
    // A line after the widget's hover text (its key), or none for an empty note; a widget
    // without hover text gets one.
    void set_note(QWidget* widget, const QString& note);
    // What hovering `widget` shows.
    QString text_for(QObject* widget) const;
    QString shown_text() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QLabel> window_;
    QString text_;
    std::map<QObject*, std::function<QString()>> getters_;
    std::map<QObject*, QString> notes_;
};

}  // namespace corvane
