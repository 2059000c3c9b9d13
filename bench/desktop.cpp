// The window on the generated full-size catalogue, on the offscreen platform:
//   table:  from "search_done" to the filled and painted results table, and one sort
//           click, for the most frequent discoverer, each against a QTableWidget filled
//           the plain way (one item per cell) in the same run;
//   stalls: the longest lateness of a 10 ms timer on the window thread during the
//           start-up refresh (database build included) with the first search, a search
//           of the most frequent discoverer, and resizes of the chart pane;
//   start:  from process start to the first painted window with a full cache (a child
//           process of this program, median of a few runs).
// With --menu-actions only this, on the window showing the most frequent discoverer:
//   every entry of the menu bar triggered in turn; for each the longest gap between two
//   turns of the window thread's event loop (a 10 ms timer's lateness) from the trigger
//   until its result is shown (its last worker message handled, its window or box
//   painted), and that time. Boxes are answered and windows closed after each. The
//   catalogue and the data directory stay in the work directory for the next run.
// Usage: bench_desktop [--objects N] [--work DIR] [--runs N] [--screenshots DIR]
//                      [--menu-actions [--only KEY,...]]   (KEY: a menu entry's object name)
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

#include <QAction>
#include <QDialog>
#include <QMenuBar>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <set>
#include <iostream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "bench_util.h"
#include "corvane_core/paths.h"
#include "corvane_core/settings.h"
#include "corvane_core/text.h"
#include "corvane_gui/desktop/corvane_app.h"
#include "corvane_gui/desktop/desktop_test_access.h"
#include "support/desktop_probe.h"
#include "corvane_gui/desktop/results_model.h"
#include "corvane_gui/evaluation/global_statistics.h"
#include "support/catalogue_generator.h"
#include "support/sample_site.h"

namespace fs = std::filesystem;
using namespace corvane;
using bench::Clock;
namespace probe = corvane::probe;

using Access = corvane::DesktopTestAccess;

namespace {

struct Options {
    long long objects = 900000;
    fs::path work = fs::temp_directory_path() / "corvane-bench-desktop";
    int runs = 5;
    fs::path screenshots;
    bool menu_actions = false;
    std::vector<std::string> only;  // with --menu-actions: these entries only
};

// The CPU time the calling thread has used.
double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Measures how late a 10 ms timer on the window thread fires: a stall of the thread.
// Also the most CPU time the thread used between two of its turns: on a loaded machine
// the wall-clock gap includes waiting for a core, the CPU time only the window's work.
class StallMeter {
public:
    StallMeter() {
        timer_.setInterval(10);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const double now = bench::seconds_since(start_);
            const double cpu = thread_cpu_seconds();
            if (last_ >= 0) {
                worst_ = std::max(worst_, now - last_ - 0.010);
                worst_cpu_ = std::max(worst_cpu_, cpu - last_cpu_);
            }
            last_ = now;
            last_cpu_ = cpu;
        });
    }
    void start() {
        worst_ = worst_cpu_ = 0;
        last_ = -1;
        start_ = Clock::now();
        timer_.start();
    }
    double stop() {
        timer_.stop();
        return worst_;
    }
    double worst_cpu() const { return worst_cpu_; }

private:
    QTimer timer_;
    Clock::time_point start_;
    double last_ = -1, worst_ = 0, last_cpu_ = 0, worst_cpu_ = 0;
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
    while (Access::jobs_running(w)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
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


// Records what an action shows: the first paint of each window that was not there
// before, and the worker messages handled; answers its modal boxes once painted.
class ActionWatch : public QObject {
public:
    explicit ActionWatch(corvane::CorvaneApp& w) : w_(w) {
        connect(&w, &corvane::CorvaneApp::message_handled, this, [this](const QString& kind) {
            if (!active_ || kind == "progress") return;
            last_result_ = Clock::now();
            messages_.insert(kind);
        });
        answer_.setInterval(30);
        connect(&answer_, &QTimer::timeout, this, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* dialog = qobject_cast<QDialog*>(modal); dialog && painted_.count(dialog)) {
                ++boxes_;
                dialog->reject();
            }
        });
        qApp->installEventFilter(this);
    }
    void begin() {
        before_.clear();
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible()) before_.insert(top);
        painted_.clear();
        messages_.clear();
        shown_.clear();
        boxes_ = 0;
        t0_ = last_result_ = Clock::now();
        active_ = true;
        answer_.start();
    }
    void end() {
        active_ = false;
        answer_.stop();
    }
    void note_result() { last_result_ = Clock::now(); }
    double seconds() const { return std::chrono::duration<double>(last_result_ - t0_).count(); }
    std::string shown() const {
        std::string text;
        for (const QString& k : messages_) text += (text.empty() ? "" : ",") + k.toStdString();
        for (const QString& n : shown_) text += (text.empty() ? "" : ",") + n.toStdString();
        if (boxes_) text += (text.empty() ? "" : ",") + fmt::format("{} box(es)", boxes_);
        return text;
    }
    // Closes the windows the action opened.
    void close_new_windows() {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible() && !before_.count(top) && top != &w_) top->close();
        settle(0.2);
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (active_ && e->type() == QEvent::Paint) {
            auto* widget = qobject_cast<QWidget*>(o);
            if (widget && widget->isWindow() && widget != &w_ && !before_.count(widget) && !painted_.count(widget)) {
                painted_.insert(widget);
                shown_.push_back(widget->objectName().isEmpty() ? widget->metaObject()->className()
                                                                : widget->objectName());
                last_result_ = Clock::now();
            }
        }
        return false;
    }

private:
    corvane::CorvaneApp& w_;
    bool active_ = false;
    QTimer answer_;
    std::set<QWidget*> before_, painted_;
    std::set<QString> messages_;
    std::vector<QString> shown_;
    int boxes_ = 0;
    Clock::time_point t0_, last_result_;
};

int menu_actions(const Options& o) {
    fs::create_directories(o.work);
    const fs::path site_root = o.work / "site", data = o.work / "data", marker = o.work / "menu-actions.json";
    json state = safe_read_json(marker, json::object());
    testsupport::GeneratorOptions gen;
    gen.objects = o.objects;
    const bool reuse = state.value("objects", 0LL) == o.objects && fs::exists(site_root);
    if (!reuse) {
        std::cout << "Generating " << o.objects << " objects ..." << std::endl;
        fs::remove_all(site_root);
        fs::remove_all(data);
        testsupport::generate_catalogue_site(gen, site_root);
    }
    // The cached pages' addresses name the port: the same one again, when it is free.
    testsupport::SampleSite site(site_root);
    try {
        site.start(state.value("port", 0));
    } catch (const std::exception&) {
        site.start();
    }
    const bool same_data = reuse && state.value("port", 0) == site.port() && fs::exists(data);
    DeploymentSettings s;
    s.catalogue_url = site.base_url();
    s.station_list_url = site.base_url();
    set_deployment(finalize_settings(s));
    set_base_dir(CORVANE_SOURCE_DIR);
    set_data_dir(data);
    if (!same_data) {
        fs::remove_all(data);
        bench::fill_cache_from_generated_site(gen, o.work / "site-copy");
        fs::remove_all(o.work / "site-copy");
    }
    write_json(marker, json{{"objects", o.objects}, {"port", site.port()}});

    // The start-up refresh (database build on the first run) and the first search; then
    // the most frequent discoverer's search, its first row selected.
    auto w = std::make_unique<corvane::CorvaneApp>();
    Access::set_url_opener(*w, [](const QUrl&) {});
    Access::set_folder_opener(*w, [](const fs::path&, bool) {});
    w->show();
    const auto t_start = Clock::now();
    wait_for(*w, "search_done");
    std::cout << fmt::format("start-up refresh and first search: {:.1f} s\n", bench::seconds_since(t_start));
    settle(1.0);
    while (Access::jobs_running(*w)) settle(0.2);
    settle(0.3);
    const NameChoices names = collect_name_choices_fast();
    const std::string term = names.empty() ? "Spacewatch" : names.front().first;
    w->set_term(term);
    w->run_search("discoverer");
    wait_for(*w, "search_done");
    settle(0.3);
    std::cout << fmt::format("catalogue: {} objects; term \"{}\": {} hits\n", o.objects, term,
                             probe::results_model(*w)->size());

    StallMeter stalls;
    ActionWatch watch(*w);
    struct Row {
        std::string action, text, shown;
        double stall = 0, cpu = 0, seconds = 0;
    };
    std::vector<Row> rows;
    // Every menu entry in menu order, but German after English (the window's language
    // comes back) and Exit last.
    std::vector<QAction*> actions;
    for (QAction* menu : w->menuBar()->actions())
        if (menu->menu())
            for (QAction* a : menu->menu()->actions())
                if (!a->isSeparator() && !a->objectName().isEmpty()) actions.push_back(a);
    std::vector<std::string> keys;
    for (QAction* a : actions) keys.push_back(a->objectName().toStdString());
    // The minor-name search before the refresh, whose follow-up search brings back the
    // large result for the actions after it.
    auto move_before = [&keys](const std::string& key, const std::string& before) {
        auto it = std::find(keys.begin(), keys.end(), key);
        if (it == keys.end()) return;
        keys.erase(it);
        auto at = before.empty() ? keys.end() : std::find(keys.begin(), keys.end(), before);
        keys.insert(at, key);
    };
    move_before("search_minor", "refresh");
    move_before("german", "");
    move_before("exit", "");
    if (!o.only.empty())
        std::erase_if(keys, [&o](const std::string& k) { return std::find(o.only.begin(), o.only.end(), k) == o.only.end(); });
    for (const std::string& key : keys) {
        // The menus are rebuilt by a language switch: each entry is looked up again.
        QAction* action = w->menuBar()->findChild<QAction*>(QString::fromStdString(key));
        if (!action) continue;
        const std::string text = action->text().remove('&').toStdString();
        probe::notebook(*w)->setCurrentIndex(0);
        if (auto* view = probe::results_view(*w); view->model()->rowCount() > 0) {
            view->setCurrentIndex(view->model()->index(0, 0));
            view->selectRow(0);
        }
        settle(0.2);
        watch.begin();
        stalls.start();
        action->trigger();
        watch.note_result();
        // Done when no job runs, no box is open and nothing happened for 0.8 s.
        auto quiet_since = Clock::now();
        const auto t0 = Clock::now();
        while (bench::seconds_since(quiet_since) < 0.8) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            if (Access::jobs_running(*w) || QApplication::activeModalWidget()) quiet_since = Clock::now();
            if (bench::seconds_since(t0) > 3600) throw Error("timeout in " + key);
        }
        const double stall = stalls.stop();
        watch.end();
        rows.push_back({key, text, watch.shown(), stall, stalls.worst_cpu(), watch.seconds()});
        std::cout << fmt::format("  {:<28} stall {:6.0f} ms (CPU {:4.0f} ms)  total {:7.2f} s  [{}]\n", key,
                                 stall * 1000, stalls.worst_cpu() * 1000, watch.seconds(), rows.back().shown)
                  << std::flush;
        watch.close_new_windows();
    }
    w->stop_jobs(60000);

    std::cout << fmt::format(
        "\n| action | menu text | longest stall (ms) | most window-thread CPU between two turns (ms) | total (s) | "
        "result shown |\n|---|---|---:|---:|---:|---|\n");
    for (const Row& r : rows)
        std::cout << fmt::format("| {} | {} | {:.0f} | {:.0f} | {:.2f} | {} |\n", r.action, r.text, r.stall * 1000,
                                 r.cpu * 1000, r.seconds, r.shown);
    std::cout << std::flush;
    std::_Exit(0);  // the measurement ends here; no teardown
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
            else if (a == "--menu-actions") o.menu_actions = true;
            else if (a == "--only") {
                std::string list = next();
                for (size_t start = 0; start <= list.size();) {
                    const size_t comma = std::min(list.find(',', start), list.size());
                    if (comma > start) o.only.push_back(list.substr(start, comma - start));
                    start = comma + 1;
                }
            }
            else {
                std::cerr << "usage: bench_desktop [--objects N] [--work DIR] [--runs N] [--screenshots DIR] "
                             "[--menu-actions [--only KEY,...]]\n";
                return 2;
            }
        }
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        if (o.menu_actions) return menu_actions(o);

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
        Access::process_worker_queue(*w);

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
            Access::process_worker_queue(*w);
            probe::notebook(*w)->setCurrentIndex(0);
            paint_now(w.get());
            fills.push_back(bench::seconds_since(t0));
            const auto t1 = Clock::now();
            Access::sort_by_column(*w, 6);  // station name: case-folded text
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
            Access::open_name_picker(*w);
            settle(0.5);
            grab_window("name_picker", "name_picker.png");
            Access::show_hit_inspector(*w, *probe::results_model(*w)->hit(0));
            grab_window("hit_inspector", "inspector.png");
            Access::show_error_dialog(*w, "Cache-Pruefung fehlgeschlagen: Verbindung abgelehnt", [] {});
            grab_window("error_dialog", "error.png");
            Access::set_language(*w, "en");
            probe::notebook(*w)->setCurrentIndex(0);
            paint_now(w.get());
            w->grab().save(QString::fromStdString((o.screenshots / "hits_en.png").string()));
            Access::set_language(*w, "de");
            Access::open_global_stats_window(*w);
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
