// Sorting the HTML report in headless Chromium: a report of N rows (200,000 by default)
// is written and each column kind sorted several times, the page's own sort (keys, moved
// rows and the relayout) timed inside the browser from the click to the relaid-out table.
// Two loads: clicks right after the page's script (the keys not yet prepared, so a
// column's first click prepares them), and clicks after the keys were prepared in the
// page's idle slices (their total time and the longest slice are shown).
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

// The page sorts a frame after the click; the probe runs that frame (its callbacks, then
// style and layout, as a frame would) and its timer at once, so that a click is timed
// from the click to the relaid-out table. Idle slices wait in their own queue: with MODE
// "idle" they all run after the load (each given a 16 ms deadline) before the clicks.
const char* PROBE = R"js(
(function () {
  var MODE = 'PROBE_MODE';
  var r = {errors: [], ms: {}, unordered: 0};
  window.addEventListener('error', function (e) { r.errors.push(String(e.message)); });
  var queued = [], idle = [];
  window.requestAnimationFrame = function (f) {
    queued.push(function () { f(performance.now()); void document.documentElement.offsetHeight; });
    return 1;
  };
  window.setTimeout = function (f) { queued.push(f); return 1; };
  window.requestIdleCallback = function (f) { idle.push(f); return 1; };
  var table = document.getElementById('hits-table'), b = table.querySelectorAll('thead button');
  var collator = new Intl.Collator('de', {numeric: true});
  r.rows = table.querySelectorAll('tbody > tr').length;
  function timed(col) {
    var t0 = performance.now();
    b[col].click();
    while (queued.length) queued.shift()();
    void table.offsetHeight;
    return performance.now() - t0;
  }
  // A sample of neighbours, so that a fast but wrong sort does not go unnoticed.
  function unordered(col, numeric) {
    var rows = table.querySelectorAll('tbody > tr'), dir = table.getAttribute('data-sort-dir') === 'asc' ? 1 : -1, bad = 0;
    function key(i) { var c = rows[i].cells[col], v = c.getAttribute('data-sort'); return v === null ? c.textContent.trim() : v; }
    for (var i = 1; i < rows.length; i += 97) {
      var x = key(i - 1), y = key(i);
      if ((numeric ? parseFloat(x) - parseFloat(y) : collator.compare(x, y)) * dir > 0) bad++;
    }
    return bad;
  }
  function run() {
    try {
      if (MODE === 'idle') {
        var t0 = performance.now(), longest = 0;
        r.slices = 0;
        while (idle.length) {
          var s0 = performance.now();
          idle.shift()({didTimeout: false, timeRemaining: function () { return Math.max(0, 16 - (performance.now() - s0)); }});
          longest = Math.max(longest, performance.now() - s0);
          r.slices++;
        }
        r.prepare = Math.round(performance.now() - t0);
        r.longest = Math.round(longest);
      }
      [[2, 'number', true], [3, 'name'], [4, 'designation'], [8, 'discoverer']].forEach(function (c) {
        var times = [];
        for (var k = 0; k < RUNS; k++) {
          times.push(timed(c[0]));
          if (k < 2) r.unordered += unordered(c[0], c[2]);
        }
        r.ms[c[1]] = times;
      });
    } catch (e) { r.errors.push(String(e)); }
    table.parentNode.removeChild(table);
    var pre = document.createElement('pre'); pre.id = 'probe'; pre.textContent = JSON.stringify(r);
    document.body.appendChild(pre);
  }
  if (MODE === 'idle') window.addEventListener('load', run);
  else run();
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
        // Nearly every designation distinct, in a scattered order, as in a real catalogue.
        h.prov_designation = std::to_string(1980 + i % 40) + " " + static_cast<char>('A' + i / 40 % 24) +
                             static_cast<char>('A' + i / 960 % 25) + std::to_string(i / 24000);
        h.discovery_date = "1999-12-0" + std::to_string(1 + i % 9);
        h.station_code = "G96";
        h.station_name = stations[i % 5];
        h.discoverer = discoverers[(i * 13) % 7];
        h.hit_type = "Entdeckername";
        result.hits.push_back(std::move(h));
    }
    const ReportPaths paths = write_reports(result);
    result.hits.clear();
    const double megabytes = fs::file_size(paths.html) / 1e6;
    int failed = 0;
    for (const char* mode : {"now", "idle"}) {
        std::string probe = PROBE;
        probe.replace(probe.find("PROBE_MODE"), 10, mode);
        probe.replace(probe.find("RUNS"), 4, std::to_string(runs));
        auto t0 = bench::Clock::now();
        auto r = testsupport::dump_dom_with_script(paths.html, probe, std::chrono::seconds(600));
        const double total = bench::seconds_since(t0);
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
        if (std::string(mode) == "now")
            fmt::print(" clicks right after the page's script (a column's first click prepares its keys):\n");
        else
            fmt::print(" clicks after the keys were prepared in idle slices ({} ms in {} slices, the longest {} ms):\n",
                       got["prepare"].get<long long>(), got["slices"].get<long long>(), got["longest"].get<long long>());
        for (const char* column : {"number", "name", "designation", "discoverer"}) {
            std::vector<double> ms = got["ms"][column].get<std::vector<double>>();
            std::string all;
            for (double m : ms) all += fmt::format(" {:.0f}", m);
            std::vector<double> later(ms.begin() + 1, ms.end());
            fmt::print("  sort by {:11}: first {:.0f} ms, later median {:.0f} ms (runs:{})\n", column, ms.front(),
                       later.empty() ? ms.front() : bench::median(later), all);
        }
        if (!got["errors"].empty()) fmt::print("  errors: {}\n", got["errors"].dump());
        if (got["unordered"].get<long long>() != 0) {
            fmt::print("  wrong order: {} sampled neighbours\n", got["unordered"].get<long long>());
            ++failed;
        }
    }
    fs::remove_all(work);
    std::printf("  target: every sort of 200,000 rows within 1 s\n");
    return failed ? 1 : 0;
}
