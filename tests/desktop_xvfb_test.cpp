// The program as a user starts it, on a real X server (run under xvfb-run): the window
// comes up, refreshes from the sample site on loopback, searches, writes the report
// files, and what it painted is on the screen.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTest>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/catalogue_generator.h"
#include "support/corvane_process.h"
#include "support/sample_site.h"
#include "support/test_kit.h"

extern char** environ;

namespace fs = std::filesystem;

class DesktopXvfbTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void windowIsMappedAndPaintedAfterTheFirstSearch() {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) QSKIP("needs an X server (run under xvfb-run)");
        const corvane::testsupport::ScratchDir scratch("xvfb");
        corvane::testsupport::GeneratorOptions gen;
        gen.objects = 4000;
        corvane::testsupport::generate_catalogue_site(gen, scratch / "site");
        corvane::testsupport::SampleSite site(scratch / "site");
        site.start();
        const std::string base = site.base_url();

        std::vector<std::string> env_text;
        for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
        for (std::string v : {"CORVANE_CATALOGUE_URL=" + base, "CORVANE_CATALOGUE_DOMAIN=" + base.substr(7),
                              "CORVANE_STATION_LIST_URL=" + base, "CORVANE_DATA_DIR=" + (scratch / "data").string(),
                              std::string("QT_QPA_PLATFORM=xcb")})
            env_text.push_back(v);
        std::vector<char*> envp;
        for (auto& v : env_text) envp.push_back(v.data());
        envp.push_back(nullptr);
        std::string program = (corvane::testsupport::binary_dir() / "corvane").string();
        std::string name_option = "--name", name = "Spacewatch";
        char* argv[] = {program.data(), name_option.data(), name.data(), nullptr};
        pid_t pid = 0;
        QCOMPARE(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);

        const fs::path html = scratch / "data" / "spacewatch_hits.html";
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        int status = 0;
        bool exited = false;
        while (!fs::exists(html) && std::chrono::steady_clock::now() < until) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                exited = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        QVERIFY2(!exited, "the program ended before its first search");
        QVERIFY2(fs::exists(html), "no report files within two minutes");
        // The table and the charts are drawn on the next event-loop turns.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));

        const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        kill(pid, SIGTERM);
        waitpid(pid, &status, 0);
        if (!qEnvironmentVariableIsEmpty("CORVANE_SCREENSHOT")) shot.save(qEnvironmentVariable("CORVANE_SCREENSHOT"));
        QVERIFY(!shot.isNull());
        // Without a window manager the root stays black; the window brings many colours
        // (text, the pie slices, the icon) and a light background over most of its area.
        std::set<QRgb> colours;
        long light = 0;
        for (int y = 0; y < shot.height(); y += 2)
            for (int x = 0; x < shot.width(); x += 2) {
                const QRgb c = shot.pixel(x, y);
                colours.insert(c);
                if (qGray(c) > 200) ++light;
            }
        QVERIFY2(colours.size() > 50, qPrintable(QString("only %1 colours on the screen").arg(colours.size())));
        QVERIFY(light > 1040L * 680 / 4 / 2);
    }
};

int main(int argc, char** argv) {
    // The test itself reads the screen of the same X server.
    if (!qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "xcb");
    else qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    DesktopXvfbTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "desktop_xvfb_test.moc"
