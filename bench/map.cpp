// The map of the discovery sites on a full-size catalogue that a command-line run has
// already cached (DATA_DIR, its catalogue site at SITE_URL):
//   cli:    `--evaluate map` against `--evaluate problem-stations` (same search, fresh
//           processes, median of --runs each), the map once from the statistics cache and
//           once with the cache removed first;
//   window: from the click on "Karte der Entdeckungsorte" to the painted map window for
//           the search of TERM, and the counting of its hits alone (median of --runs).
// Usage: bench_map --data DATA_DIR --site SITE_URL [--term LINEAR] [--runs 3]
#include <QApplication>
#include <QPushButton>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_util.h"
#include "corvane_core/paths.h"
#include "corvane_core/settings.h"
#include "corvane_gui/desktop/corvane_app.h"
#include "corvane_gui/desktop/hits_tab.h"
#include "corvane_gui/desktop/map_window.h"
#include "corvane_gui/evaluation/discovery_map.h"
#include "corvane_gui/evaluation/global_statistics.h"

namespace fs = std::filesystem;
using namespace corvane;
using Clock = std::chrono::steady_clock;

namespace {

double run_cli(const std::vector<std::string>& args, const fs::path& data, const std::string& site) {
    setenv("CORVANE_DATA_DIR", data.c_str(), 1);
    setenv("CORVANE_CATALOGUE_URL", site.c_str(), 1);
    setenv("CORVANE_STATION_LIST_URL", site.c_str(), 1);
    std::vector<std::string> argv{(fs::path(CORVANE_PROGRAM_DIR) / "corvane").string(), "--no-gui", "--skip-update-check"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto t0 = Clock::now();
    bench::run_checked(argv, data / "bench_map_out.txt");
    return bench::seconds_since(t0);
}

void wait_for(CorvaneApp& w, const QString& kind) {
    bool seen = false;
    auto c = QObject::connect(&w, &CorvaneApp::message_handled, [&](const QString& k) { seen = seen || k == kind; });
    while (!seen) QApplication::processEvents(QEventLoop::AllEvents, 5);
    QObject::disconnect(c);
}

}  // namespace

int main(int argc, char** argv) {
    fs::path data;
    std::string site, term = "LINEAR";
    int runs = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--data") data = argv[i + 1];
        else if (a == "--site") site = argv[i + 1];
        else if (a == "--term") term = argv[i + 1];
        else if (a == "--runs") runs = std::stoi(argv[i + 1]);
    }
    if (data.empty() || site.empty()) {
        std::cerr << "usage: bench_map --data DATA_DIR --site SITE_URL [--term LINEAR] [--runs 3]\n";
        return 2;
    }
    std::vector<double> problem, map_cached, map_counted;
    for (int r = 0; r < runs; ++r) {
        problem.push_back(run_cli({"--name", term, "--evaluate", "problem-stations"}, data, site));
        map_cached.push_back(run_cli({"--name", term, "--evaluate", "map"}, data, site));
        fs::remove(data / "cache" / "global_statistics_cache.json");
        map_counted.push_back(run_cli({"--name", term, "--evaluate", "map"}, data, site));
    }
    const double p = bench::median(problem), mc = bench::median(map_cached), mf = bench::median(map_counted);
    std::cout << fmt::format("cli problem-stations {:.3f} s, map from the statistics cache {:.3f} s ({:.2f}x), "
                             "map counted anew {:.3f} s ({:.2f}x)\n",
                             p, mc, mc / p, mf, mf / p);

    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    DeploymentSettings s;
    s.catalogue_url = site;
    s.station_list_url = site;
    set_deployment(finalize_settings(s));
    set_data_dir(data);
    CorvaneApp w;
    w.cancel_startup_check();
    w.show();
    w.set_term(term);
    w.findChild<QPushButton*>("search")->click();
    wait_for(w, "search_done");
    auto* open = w.findChild<QPushButton*>("open_map");
    std::vector<double> window, count;
    size_t hits = 0;
    for (int r = 0; r < runs + 2; ++r) {
        const auto t0 = Clock::now();
        open->click();
        MapWindow* map = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* m = qobject_cast<MapWindow*>(top)) map = m;
        // Painted before the clock stops: the first paint also scales the Earth picture.
        while (map->canvas()->map_area().isEmpty()) {
            map->canvas()->repaint();
            QApplication::processEvents();
        }
        window.push_back(bench::seconds_since(t0));
        hits = static_cast<size_t>(map->canvas()->spec().map.without_code + map->canvas()->spec().map.without_position);
        for (const MapSite& site_row : map->canvas()->spec().map.sites) hits += static_cast<size_t>(site_row.count);
        delete map;
        const auto t1 = Clock::now();
        (void)discovery_map_of_records(w.findChild<HitsTab*>()->hits_in_order());
        count.push_back(bench::seconds_since(t1));
    }
    std::cout << fmt::format("window: {} hits of \"{}\", map window open and painted {:.3f} s (median of {}; the "
                             "first {:.3f} s), counting alone {:.3f} s\n",
                             hits, term, bench::median(window), window.size(), window.front(), bench::median(count));
    return 0;
}
