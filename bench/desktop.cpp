// The window on the generated full-size catalogue, on the offscreen platform:
//   table:  from "search_done" to the filled and painted results table, and one sort
//           click, for the most frequent discoverer, each against a QTableWidget filled
//           the plain way (one item per cell) in the same run;
//   stalls: the longest lateness of a 10 ms timer on the window thread during the
//           start-up refresh (database build included) with the first search, a search
//           of the most frequent discoverer, and resizes of the chart pane;
//   start:  from process start to the first painted window with a full cache (a child
//           process of this program, median of a few runs).
// Usage: bench_desktop [--objects N] [--work DIR] [--runs N] [--screenshots DIR]
// Internal: bench_desktop --first-paint DATA_DIR
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QPixmap>
#include <QScreen>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "bench_util.h"
#include "corvane_core/paths.h"
#include "corvane_core/settings.h"
#include "corvane_core/text.h"
#include "corvane_gui/desktop/corvane_app.h"
#include "support/desktop_probe.h"
#include "corvane_gui/desktop/results_model.h"
#include "corvane_gui/evaluation/global_statistics.h"
#include "support/catalogue_generator.h"
#include "support/sample_site.h"

namespace fs = std::filesystem;
using namespace corvane;
using bench::Clock;
namespace probe = corvane::probe;

namespace {

struct Options {
    long long objects = 900000;
    fs::path work = fs::temp_directory_path() / "corvane-bench-desktop";
    int runs = 5;
    fs::path screenshots;
};

// Measures how late a 10 ms timer on the window thread fires: a stall of the thread.
class StallMeter {
public:
    StallMeter() {
        timer_.setInterval(10);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const double now = bench::seconds_since(start_);
            if (last_ >= 0) worst_ = std::max(worst_, now - last_ - 0.010);
            last_ = now;
        });
    }
    void start() {
        worst_ = 0;
        last_ = -1;
        start_ = Clock::now();
        timer_.start();
    }
    double stop() {
        timer_.stop();
        return worst_;
    }

private:
    QTimer timer_;
    Clock::time_point start_;
    double last_ = -1, worst_ = 0;
};

// Keeps the event loop running, so the stall meter sees a handler that just ran.
void settle(double seconds) {
    const auto t0 = Clock::now();
    while (bench::seconds_since(t0) < seconds) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

void wait_for(corvane::CorvaneApp& w, const QString& kind, double timeout_s = 1800) {
    bool seen = false;
    auto c = QObject::connect(&w, &corvane::CorvaneApp::message_handled, [&](const QString& k) { seen = seen || k == kind; });
    const auto t0 = Clock::now();
    while (!seen) {
        if (bench::seconds_since(t0) > timeout_s) throw Error("timeout waiting for " + kind.toStdString());
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    QObject::disconnect(c);
}

// The job finishes without the event loop running, so its message waits in the queue.
void wait_job_without_events(corvane::CorvaneApp& w) {
    while (w.jobs_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void paint_now(QWidget* w) {
    w->repaint();
    QApplication::processEvents();
}

int first_paint(const fs::path& data) {
    const auto t0 = Clock::now();
    set_data_dir(data);
    int argc = 1;
    char name[] = "bench_desktop";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    corvane::CorvaneApp w;
    w.cancel_startup_check();
    struct PaintWatch : QObject {
        bool painted = false;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) painted = true;
            return false;
        }
    } watch;
    w.installEventFilter(&watch);
    w.show();
    while (!watch.painted) QApplication::processEvents(QEventLoop::AllEvents, 5);
    std::cout << fmt::format("{:.4f}\n", bench::seconds_since(t0)) << std::flush;
    std::_Exit(0);  // the measurement ends here; no teardown
}

double fill_plain_table(QTableWidget& table, const std::vector<const CatalogueRecord*>& hits) {
    const auto t0 = Clock::now();
    table.setSortingEnabled(false);
    table.clear();
    table.setColumnCount(10);
    table.setRowCount(static_cast<int>(hits.size()));
    for (size_t r = 0; r < hits.size(); ++r) {
        const auto values = values_for_hit(*hits[r]);
        for (int c = 0; c < 10; ++c)
            table.setItem(static_cast<int>(r), c, new QTableWidgetItem(QString::fromStdString(values[c])));
    }
    paint_now(&table);
    return bench::seconds_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 3 && std::string(argv[1]) == "--first-paint") return first_paint(argv[2]);
        Options o;
        for (int i = 1; i < argc; ++i) {
            std::string a = argv[i];
            auto next = [&]() -> std::string {
                if (i + 1 >= argc) throw Error("missing value for " + a);
                return argv[++i];
            };
            if (a == "--objects") o.objects = std::stoll(next());
            else if (a == "--work") o.work = next();
            else if (a == "--runs") o.runs = std::stoi(next());
            else if (a == "--screenshots") o.screenshots = next();
            else {
                std::cerr << "usage: bench_desktop [--objects N] [--work DIR] [--runs N] [--screenshots DIR]\n";
                return 2;
            }
        }
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);

        fs::create_directories(o.work);
        testsupport::GeneratorOptions gen;
        gen.objects = o.objects;
        const fs::path site_root = o.work / "site";
        std::cout << "Generating " << o.objects << " objects ..." << std::endl;
        testsupport::generate_catalogue_site(gen, site_root);
        testsupport::SampleSite site(site_root);
        site.start();
        DeploymentSettings s;
        s.catalogue_url = site.base_url();
        s.station_list_url = site.base_url();
        set_deployment(finalize_settings(s));
        set_base_dir(CORVANE_SOURCE_DIR);

        // A data directory with the pages cached but no database: the start-up refresh
        // checks every page and builds the database, then searches.
        const fs::path data = o.work / "data";
        fs::remove_all(data);
        set_data_dir(data);
        bench::fill_cache_from_generated_site(gen, o.work / "site-copy");
        StallMeter stalls;

        auto w = std::make_unique<corvane::CorvaneApp>();
        w->show();
        stalls.start();
        const auto t_start = Clock::now();
        QMetaObject::Connection shot;
        if (!o.screenshots.empty()) {
            fs::create_directories(o.screenshots);
            shot = QObject::connect(w.get(), &corvane::CorvaneApp::message_handled, [&](const QString&) {
                if (!probe::status_text(*w).contains("Restzeit")) return;
                w->grab().save(QString::fromStdString((o.screenshots / "refresh.png").string()));
                QObject::disconnect(shot);
            });
        }
        wait_for(*w, "search_done");
        QObject::disconnect(shot);
        settle(0.3);
        const double refresh_stall = stalls.stop();
        const double refresh_seconds = bench::seconds_since(t_start);
        wait_job_without_events(*w);
        w->process_worker_queue();

        const NameChoices names = collect_name_choices_fast();
        const std::string term = names.empty() ? "Spacewatch" : names.front().first;

        // The search of the most frequent discoverer, with the window thread watched.
        w->set_term(term);
        stalls.start();
        w->run_search("discoverer");
        wait_for(*w, "search_done");
        probe::notebook(*w)->setCurrentIndex(0);  // the table in front, as after a user's tab click
        settle(0.3);
        const double search_stall = stalls.stop();

        // Table fill from "search_done": the message waits in the queue until the job ends.
        std::vector<double> fills, sorts;
        probe::notebook(*w)->setCurrentIndex(0);
        for (int r = 0; r < o.runs; ++r) {
            w->run_search("discoverer");
            wait_job_without_events(*w);
            const auto t0 = Clock::now();
            w->process_worker_queue();
            probe::notebook(*w)->setCurrentIndex(0);
            paint_now(w.get());
            fills.push_back(bench::seconds_since(t0));
            const auto t1 = Clock::now();
            w->sort_by_column(6);  // station name: case-folded text
            paint_now(w.get());
            sorts.push_back(bench::seconds_since(t1));
        }
        const size_t hits = probe::results_model(*w)->size();

        // The plain way: one QTableWidgetItem per cell, Qt's own item sort.
        std::vector<double> plain_fills, plain_sorts;
        {
            const auto rows = probe::results_model(*w)->hits_in_order();
            QTableWidget table;
            table.resize(1300, 600);
            table.show();
            for (int r = 0; r < std::max(1, o.runs / 2); ++r) {
                plain_fills.push_back(fill_plain_table(table, rows));
                const auto t1 = Clock::now();
                table.sortItems(6, Qt::DescendingOrder);
                paint_now(&table);
                plain_sorts.push_back(bench::seconds_since(t1));
            }
        }

        // Resizing the chart pane: 20 resizes 50 ms apart with the charts in front.
        probe::notebook(*w)->setCurrentIndex(1);
        paint_now(w.get());
        stalls.start();
        for (int i = 0; i < 20; ++i) {
            w->resize(1100 + (i % 2) * 400, 700 + (i % 3) * 120);
            const auto t0 = Clock::now();
            while (bench::seconds_since(t0) < 0.05) QApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        const double resize_stall = stalls.stop();

        if (!o.screenshots.empty()) {
            fs::create_directories(o.screenshots);
            w->resize(1320, 820);
            probe::notebook(*w)->setCurrentIndex(0);
            paint_now(w.get());
            w->grab().save(QString::fromStdString((o.screenshots / "hits.png").string()));
            probe::notebook(*w)->setCurrentIndex(1);
            paint_now(w.get());
            w->grab().save(QString::fromStdString((o.screenshots / "evaluation.png").string()));
            auto grab_window = [&](const QString& object_name, const char* file) {
                QWidget* found = nullptr;
                for (QWidget* top : QApplication::topLevelWidgets())
                    if (top->isVisible() && top->objectName() == object_name) found = top;
                if (!found) return;
                paint_now(found);  // may delete windows closed before
                found->grab().save(QString::fromStdString((o.screenshots / file).string()));
                found->close();
            };
            w->open_name_picker();
            settle(0.5);
            grab_window("name_picker", "name_picker.png");
            w->show_hit_inspector(*probe::results_model(*w)->hit(0));
            grab_window("hit_inspector", "inspector.png");
            w->show_error_dialog("Cache-Pruefung fehlgeschlagen: Verbindung abgelehnt", [] {});
            grab_window("error_dialog", "error.png");
            w->set_language("en");
            probe::notebook(*w)->setCurrentIndex(0);
            paint_now(w.get());
            w->grab().save(QString::fromStdString((o.screenshots / "hits_en.png").string()));
            w->set_language("de");
            w->open_global_stats_window();
            wait_for(*w, "global_charts");
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->isVisible() && top->windowTitle() == "Gesamtstatistiken anzeigen") {
                    paint_now(top);
                    top->grab().save(QString::fromStdString((o.screenshots / "global.png").string()));
                }
        }
        w->stop_jobs(60000);
        w.reset();

        // Start to first paint with the full cache, in fresh processes.
        std::vector<double> starts;
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        for (int r = 0; r < o.runs; ++r) {
            auto result = bench::run_checked({self, "--first-paint", data.string()}, o.work / "first-paint.out");
            starts.push_back(result.seconds);
        }

        const double fill = bench::median(fills), sort = bench::median(sorts);
        const double plain_fill = bench::median(plain_fills), plain_sort = bench::median(plain_sorts);
        std::cout << fmt::format("catalogue: {} objects; term \"{}\": {} hits\n", o.objects, term, hits);
        std::cout << fmt::format("start-up refresh with database build and first search: {:.1f} s\n", refresh_seconds);
        std::cout << fmt::format("table fill from search_done (median of {}): {:.3f} s; QTableWidget: {:.3f} s; ratio {:.1f}x\n",
                                 fills.size(), fill, plain_fill, plain_fill / fill);
        std::cout << fmt::format("sort click (station name): {:.3f} s; QTableWidget sortItems: {:.3f} s; ratio {:.1f}x\n",
                                 sort, plain_sort, plain_sort / sort);
        std::cout << fmt::format("longest window-thread stall: start-up refresh {:.0f} ms, search {:.0f} ms, "
                                 "chart-pane resizes {:.0f} ms\n",
                                 refresh_stall * 1000, search_stall * 1000, resize_stall * 1000);
        std::cout << fmt::format("start to first painted window, full cache (median of {}): {:.3f} s\n", starts.size(),
                                 bench::median(starts));
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "bench_desktop: " << e.what() << "\n";
        return 1;
    }
}
