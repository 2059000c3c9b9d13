// Waiting for the window's background work in the window tests.
#pragma once

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QObject>
#include <QString>
#include <QTest>
#include <QTimer>

#include <memory>

#include "corvane_gui/desktop/corvane_app.h"
#include "corvane_gui/desktop/desktop_test_access.h"
#include "corvane_gui/desktop/window_conduct.h"
#include "support/desktop_probe.h"

namespace corvane::probe {

// Waits for the next "search_done" and returns the status line shown at that moment
// (a later name-list message may replace it); empty after a timeout or an error,
// whose text then goes to the log.
inline QString wait_search_done(CorvaneApp& w, int timeout_ms = 60000) {
    QString status;
    bool done = false;
    auto connection = QObject::connect(&w, &CorvaneApp::message_handled, [&](const QString& kind) {
        if (kind == "search_done" && !done) {
            status = status_text(w);
            done = true;
        } else if (kind == "error" && !done) {
            qWarning("error: %s", qPrintable(status_text(w).left(300)));
            done = true;
        }
    });
    QElapsedTimer clock;
    clock.start();
    while (!done && clock.elapsed() < timeout_ms) QTest::qWait(20);
    QObject::disconnect(connection);
    return status;
}

// Lets the window's jobs end and their messages be handled, then closes it.
inline void finish(std::unique_ptr<CorvaneApp>& w) {
    QTRY_VERIFY_WITH_TIMEOUT(!DesktopTestAccess::jobs_running(*w), 60000);
    DesktopTestAccess::process_worker_queue(*w);
    w.reset();
}

// Answers the table menu from the keyboard: in each menu that pops up, the Alt letter
// of the entry with the next of `path`'s texts.
struct MenuKeys {
    QStringList path;
    QStringList seen;  // the entries of each menu, as shown
    std::shared_ptr<QTimer> timer = std::make_shared<QTimer>();
    explicit MenuKeys(QStringList entries) : path(std::move(entries)) {
        timer->setInterval(20);
        QObject::connect(timer.get(), &QTimer::timeout, [this] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu || path.isEmpty() || !menu->isVisible()) return;
            QStringList texts;
            QAction* wanted = nullptr;
            for (QAction* a : menu->actions()) {
                if (a->isSeparator()) continue;
                texts << a->text();
                if (corvane::without_mnemonic(a->text()) == path.front() && (!a->menu() || !a->menu()->isVisible()))
                    wanted = a;
            }
            if (!wanted) return;
            seen << texts.join('|');
            const QString text = wanted->text();
            const int mark = text.indexOf('&');
            path.pop_front();
            if (mark >= 0 && mark + 1 < text.size()) QTest::keyClick(menu, text[mark + 1].toLower().toLatin1());
        });
        timer->start();
    }
};

}  // namespace corvane::probe
