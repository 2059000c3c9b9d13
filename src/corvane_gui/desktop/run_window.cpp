#include "corvane_gui/desktop/run_window.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "corvane_core/app_info.h"
#include "corvane_gui/desktop/corvane_app.h"
#include "corvane_gui/video/encoder.h"

namespace corvane {

std::unique_ptr<CorvaneApp> open_window(const WindowStart& start) {
    auto window = std::make_unique<CorvaneApp>();
    window->set_term(start.term);
    window->take_search_options(start.mode, start.filters);
    if (start.skip_update_check) {
        window->cancel_startup_check();
        window->run_search(start.mode);
    }
    return window;
}

int run_window(int argc, char** argv, const WindowStart& start) {
#ifdef __linux__
    // Qt would abort with a core dump; say what is missing instead.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        std::fprintf(stderr, "Fehler: kein Bildschirm fuer das Programmfenster (DISPLAY ist nicht gesetzt); "
                             "ohne Fenster mit --no-gui starten.\n");
        return 1;
    }
#endif
    QApplication app(argc, argv);
    QApplication::setApplicationName(APP_NAME_EN);
    QApplication::setApplicationVersion(APP_VERSION);
    // The main window decides when the program ends (its close or File -> Exit).
    QApplication::setQuitOnLastWindowClosed(false);
    auto window = open_window(start);
    QObject::connect(window.get(), &CorvaneApp::closed, &app, [] { QCoreApplication::exit(0); },
                     Qt::QueuedConnection);
    window->show();
    const int status = QApplication::exec();
    // Background work does not keep the program alive: stopped jobs end at their next
    // check; one still inside a long call is left behind by ending the process here.
    if (!window->stop_jobs(500)) {
        terminate_video_encoders();
        std::fflush(nullptr);
        std::_Exit(status);
    }
    window.reset();
    return status;
}

}  // namespace corvane
