// Waiting for the window's background work in the window tests.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTest>

#include <memory>

#include "corvane_gui/desktop/corvane_app.h"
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
    QTRY_VERIFY_WITH_TIMEOUT(!w->jobs_running(), 60000);
    w->process_worker_queue();
    w.reset();
}

}  // namespace corvane::probe
