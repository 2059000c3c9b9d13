// Sorting the HTML report in headless Chromium: a report of N rows (200,000 by default)
// is written, loaded once, and each column kind sorted several times; the page's own
// sort (its keys, the re-attached rows and the relayout) is timed inside the browser.
// Usage: bench_report_sort [--rows N] [--runs N] [--work DIR]
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_util.h"
#include "corvane_core/json_io.h"
#include "corvane_core/paths.h"
#include "corvane_core/reports.h"
#include "corvane_core/settings.h"
#include "support/browser.h"

namespace fs = std::filesystem;
using namespace corvane;

namespace {

// The page sorts a frame after the click; the probe runs that frame and its timer at
// once, so that a click is timed from the click to the relaid-out table.
const char* PROBE = R"js(
(function () {
  var r = {errors: [], ms: {}, layout: []};
  window.addEventListener('error', function (e) { r.errors.push(String(e.message)); });
  var queued = [];
  window.requestAnimationFrame = function (f) { queued.push(f); return 1; };
  window.setTimeout = function (f) { queued.push(f); return 1; };
  var table = document.getElementById('hits-table'), b = table.querySelectorAll('thead button');
  r.rows = table.querySelectorAll('tbody > tr').length;
  function timed(col) {
    var t0 = performance.now();
    b[col].click();
    while (queued.length) queued.shift()();
    var t1 = performance.now();
    void table.offsetHeight;
    r.layout.push(Math.round(performance.now() - t1));
    return performance.now() - t0;
  }
  try {
    [[2, 'number'], [3, 'name'], [8, 'discoverer']].forEach(function (c) {
      var times = [];
      for (var k = 0; k < RUNS; k++) times.push(timed(c[0]));
      r.ms[c[1]] = times;
    });
  } catch (e) { r.errors.push(String(e)); }
  table.parentNode.removeChild(table);
  var pre = document.createElement('pre'); pre.id = 'probe'; pre.textContent = JSON.stringify(r);
  document.body.appendChild(pre);
})();
)js";

}  // namespace

int main(int argc, char** argv) {
    size_t rows = 200000;
    int runs = 5;
    fs::path work = fs::temp_directory_path() / "corvane-bench-report-sort";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rows" && i + 1 < argc) rows = std::stoul(argv[++i]);
        else if (a == "--runs" && i + 1 < argc) runs = std::stoi(argv[++i]);
        else if (a == "--work" && i + 1 < argc) work = argv[++i];
        else {
            std::fprintf(stderr, "usage: bench_report_sort [--rows N] [--runs N] [--work DIR]\n");
            return 2;
        }
    }
    if (testsupport::chromium_path().empty()) {
        std::fprintf(stderr, "chromium is not installed\n");
        return 1;
    }
    fs::remove_all(work);
    fs::create_directories(work);
    DeploymentSettings settings;
    settings.catalogue_url = "http://127.0.0.1:9/catalogue/";
    settings.station_list_url = "http://127.0.0.1:9/stations/";
    settings.station_list_name = "Stationsliste";
    set_deployment(finalize_settings(settings));
    set_data_dir(work);

    SearchResult result;
    result.term = "Sortierprobe";
    const char* stations[] = {"Heidelberg-Koenigstuhl", "Mauna Kea", "La Silla", "Kitt Peak-Spacewatch", "Palomar"};
    const char* discoverers[] = {"K. Reinmuth", "LINEAR", "Spacewatch", "C. J. van Houten, I. van Houten-Groeneveld",
                                 "Lowell Observatory Near-Earth-Object Search", "M. Wolf", "E. Bowell"};
    for (size_t i = 0; i < rows; ++i) {
        CatalogueRecord h;
        h.page = "NumberedMPs" + std::to_string(1 + (i / 1000) * 1000) + ".html";
        h.url = settings.catalogue_url + h.page;
        h.line_no = static_cast<long long>(i % 1000) + 12;
        h.minor_planet_number = std::to_string((i * 7919) % rows + 1);
        h.minor_planet_name = i % 3 ? "" : "Name " + std::to_string((i * 31) % 5003);
        h.prov_designation = "1999 XK" + std::to_string(i % 400);
        h.discovery_date = "1999-12-0" + std::to_string(1 + i % 9);
        h.station_code = "G96";
        h.station_name = stations[i % 5];
        h.discoverer = discoverers[(i * 13) % 7];
        h.hit_type = "Entdeckername";
        result.hits.push_back(std::move(h));
    }
    const ReportPaths paths = write_reports(result);
    result.hits.clear();
    std::string probe = PROBE;
    probe.replace(probe.find("RUNS"), 4, std::to_string(runs));
    auto t0 = bench::Clock::now();
    auto r = testsupport::dump_dom_with_script(paths.html, probe, std::chrono::seconds(600));
    const double total = bench::seconds_since(t0);
    const double megabytes = fs::file_size(paths.html) / 1e6;
    fs::remove_all(work);
    if (!r.ok) {
        fmt::print("chromium: {}\n", r.error);
        return 1;
    }
    const auto a = r.dom.find("<pre id=\"probe\">");
    if (a == std::string::npos) {
        fmt::print("no probe result: {}\n", r.dom.substr(0, 500));
        return 1;
    }
    const auto e = r.dom.find("</pre>", a);
    json got = json::parse(r.dom.substr(a + 16, e - a - 16));
    fmt::print("report of {} rows ({:.0f} MB), chromium {:.1f} s for start, load, sorts and dump\n",
               got["rows"].get<long long>(), megabytes, total);
    for (const char* column : {"number", "name", "discoverer"}) {
        std::vector<double> ms = got["ms"][column].get<std::vector<double>>();
        std::string all;
        for (double m : ms) all += fmt::format(" {:.0f}", m);
        fmt::print("  sort by {:10}: first {:.0f} ms, median {:.0f} ms (runs:{})\n", column, ms.front(),
                   bench::median(ms), all);
    }
    fmt::print("  of which the relayout (ms): {}\n", got["layout"].dump());
    if (!got["errors"].empty()) fmt::print("  errors: {}\n", got["errors"].dump());
    std::printf("  target: every sort of 200,000 rows within 1 s\n");
    return 0;
}
