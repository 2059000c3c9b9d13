// The HTML report in a real browser: the page loads without script errors and its
// table sorts numerically and by German collation.
#include <gtest/gtest.h>

#include <cstdlib>

#include "corvane_core/json_io.h"
#include "corvane_core/reports.h"
#include "search_fixture.h"
#include "support/browser.h"

namespace {

using corvane::CatalogueRecord;

// Runs inside the report page and hands its findings back as JSON in a pre element, which the test
// reads from the dumped document. Script errors are collected in two ways: the listener sees those
// thrown in event handlers, such as a sort started by a click, and the catch those of the probe
// itself. The sort state is read last and so belongs to the click on column 0.
const char* PROBE = R"js(
(function () {
  var result = {errors: []};
  window.addEventListener('error', function (e) { result.errors.push(String(e.message)); });
  function column(c) {
    var rows = document.getElementById('hits-table').tBodies[0].rows, out = [];
    for (var i = 0; i < rows.length; i++) out.push(rows[i].cells[c].textContent);
    return out.join('|');
  }
  try {
    result.defined = typeof window.sortTable;
    var buttons = document.querySelectorAll('#hits-table thead button');
    result.buttons = buttons.length;
    buttons[2].click(); result.numberAsc = column(2);
    buttons[2].click(); result.numberDesc = column(2);
    buttons[3].click(); result.nameAsc = column(3);
    buttons[0].click(); result.lineAsc = column(0);
    result.state = document.getElementById('hits-table').getAttribute('data-sort-dir');
  } catch (e) {
    result.errors.push(String(e));
  }
  var pre = document.createElement('pre');
  pre.id = 'probe-result';
  pre.textContent = JSON.stringify(result);
  document.body.appendChild(pre);
})();
)js";

// Undoes the escapes the browser puts into text when it writes out the document; without this the
// JSON could not be compared. "&amp;" has to come last: the page text "&lt;" is dumped as
// "&amp;lt;" and has to become "&lt;" again, not "<". The position moves past each replacement, so
// "&amp;amp;" becomes "&amp;" and is not reduced further.
std::string unescape(std::string s) {
    const std::pair<std::string, std::string> refs[] = {{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
    for (const auto& [from, to] : refs)
        for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) s.replace(p, from.size(), to);
    return s;
}

TEST(ReportInBrowser, LoadsAndSortsTheTable) {
    // The browser is optional on the machine: without one the test is reported as skipped, not as
    // failed.
    if (corvane::testsupport::chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
    search_fixture::DataDir data;
    // The result is filled by hand and goes straight to the report writer, so no search or
    // database is involved.
    corvane::SearchResult result;
    result.term = "Sortierung";
    // The rows are chosen for the sort rules: numbers of different length and an empty one tell
    // numeric from text order, and the names mix lower case, an umlaut and digit runs. They are in
    // neither of the orders expected below.
    const std::pair<std::string, std::string> objects[] = {
        {"10", "Item 10"}, {"9", "Zeta"}, {"", "alpha"}, {"100", "Ärger"}, {"2", "Item 2"}};
    // Counts down from 20 to 16, so sorting by line ascending has to reverse the rows as written.
    long long line = 20;
    for (const auto& [number, name] : objects) {
        CatalogueRecord h;
        h.url = search_fixture::page_url("NumberedMPs000001.html");
        h.page = "NumberedMPs000001.html";
        h.line_no = line--;
        h.minor_planet_number = number;
        h.minor_planet_name = name;
        h.prov_designation = "2001 AB";
        h.discoverer = "A. Muster";
        h.hit_type = "Entdeckername";
        result.hits.push_back(h);
    }
    auto paths = corvane::write_reports(result);
    auto browser = corvane::testsupport::dump_dom_with_script(paths.html, PROBE, std::chrono::seconds(30));
    ASSERT_TRUE(browser.ok) << browser.error;
    // The probe creates the element by calls, so its own source does not contain this tag and
    // cannot be mistaken for the result.
    const std::string open = "<pre id=\"probe-result\">";
    auto a = browser.dom.find(open);
    ASSERT_NE(a, std::string::npos) << browser.dom.substr(0, 2000);
    // The first closing tag after the opening one ends the result, because a "<" inside the JSON
    // is dumped as "&lt;".
    auto b = browser.dom.find("</pre>", a);
    auto probe = corvane::json::parse(unescape(browser.dom.substr(a + open.size(), b - a - open.size())));
    // Checked before the values: a script error usually explains the mismatches that follow it.
    EXPECT_EQ(probe["errors"], corvane::json::array());
    EXPECT_EQ(probe["defined"], "function");
    // One button for each column heading; the probe addresses the columns by the same index.
    EXPECT_EQ(probe["buttons"], 10);
    // Numeric: 9 before 10, an empty number counts as 0; a second click reverses.
    EXPECT_EQ(probe["numberAsc"], "|2|9|10|100");
    // The exact reverse of the ascending order, with the empty number now at the end.
    EXPECT_EQ(probe["numberDesc"], "100|10|9|2|");
    // Text: German collation with digit runs compared as numbers.
    EXPECT_EQ(probe["nameAsc"], "alpha|Ärger|Item 2|Item 10|Zeta");
    EXPECT_EQ(probe["lineAsc"], "16|17|18|19|20");
    EXPECT_EQ(probe["state"], "asc");
}

// Large reports lay their rows out as a grid in bodies rendered on demand; a sort orders
// the rows of all bodies as one.
TEST(ReportInBrowser, LargeReportSortsToo) {
    if (corvane::testsupport::chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
    search_fixture::DataDir data;
    corvane::SearchResult result;
    result.term = "Viele";
    // The rows are written from 1500 down to 1 while the line number rises from 1 to 1500, so an
    // ascending sort by number has to move rows from the last body to the first.
    for (int n = 1500; n >= 1; --n) {
        CatalogueRecord h;
        h.url = search_fixture::page_url("NumberedMPs000001.html");
        h.line_no = 1501 - n;
        h.minor_planet_number = std::to_string(n);
        h.minor_planet_name = "Name " + std::to_string(n);
        h.discoverer = "A. Muster";
        result.hits.push_back(h);
    }
    auto paths = corvane::write_reports(result);
    // The rows are collected over all bodies, since a sort within each body alone would also look
    // right at the top of the table. The class name is read before the first click, and the table
    // is taken out at the end so that the dumped document stays small.
    const char* probe = R"js(
(function () {
  var r = {errors: []};
  window.addEventListener('error', function (e) { r.errors.push(String(e.message)); });
  var table = document.getElementById('hits-table');
  // The first three and the last row, over all of the table's bodies.
  function firsts(c) {
    var rows = table.querySelectorAll('tbody > tr');
    return [0, 1, 2, rows.length - 1].map(function (i) { return rows[i].cells[c].textContent; }).join(',');
  }
  r.cls = table.className;
  r.display = getComputedStyle(table.tBodies[0]).display;
  var b = table.querySelectorAll('thead button');
  b[2].click(); r.asc = firsts(2);
  b[2].click(); r.desc = firsts(2);
  b[3].click(); r.names = firsts(3);
  table.parentNode.removeChild(table);
  var pre = document.createElement('pre'); pre.id = 'probe-result'; pre.textContent = JSON.stringify(r);
  document.body.appendChild(pre);
})();
)js";
    // Twice the time of the small report, because many more rows have to be loaded and sorted.
    auto browser = corvane::testsupport::dump_dom_with_script(paths.html, probe, std::chrono::seconds(60));
    ASSERT_TRUE(browser.ok) << browser.error;
    const std::string open = "<pre id=\"probe-result\">";
    auto a = browser.dom.find(open);
    ASSERT_NE(a, std::string::npos);
    auto b = browser.dom.find("</pre>", a);
    auto got = corvane::json::parse(unescape(browser.dom.substr(a + open.size(), b - a - open.size())));
    EXPECT_EQ(got["errors"], corvane::json::array());
    EXPECT_EQ(got["cls"], "many");  // "loading" is gone once the rows are in
    // The body of an ordinary table computes to "table-row-group"; "block" shows that the layout
    // for large reports is in use.
    EXPECT_EQ(got["display"], "block");
    // The first three rows and the last one. Sorted as text, 10 and 100 would come right after 1.
    EXPECT_EQ(got["asc"], "1,2,3,1500");
    EXPECT_EQ(got["desc"], "1500,1499,1498,1");
    // The digit runs in the names are compared as numbers, so "Name 2" comes directly after "Name
    // 1".
    EXPECT_EQ(got["names"], "Name 1,Name 2,Name 3,Name 1500");
}

// The layout of the small and the large report, measured in the page: every header cell
// spans exactly its column's cells (also with the header stuck to the top after
// scrolling), no cell is wider than the table or cut off, words that fit their cell are
// not broken, and the sorted column is marked.
const char* GEOMETRY_PROBE = R"js(
(function () {
  var r = {errors: [], worst: 0, wider: 0, cut: 0, split: [], broken: []};
  // A word ends at a blank or after a hyphen before a letter, where a line may break.
  var WORD = /(?:[^\s-]|-(?=[0-9])|-(?![^\s]))+-?/g;
  window.addEventListener('error', function (e) { r.errors.push(String(e.message)); });
  try {
    var table = document.getElementById('hits-table');
    var heads = table.tHead.rows[0].cells, rows = table.querySelectorAll('tbody > tr'), n = rows.length;
    r.rows = n;
    var tr = table.getBoundingClientRect();
    r.tableWidth = tr.width;
    r.headEdges = [];
    for (var c = 0; c < heads.length; c++) {
      var h = heads[c].getBoundingClientRect();
      r.headEdges.push([h.left - tr.left, h.right - tr.left]);
    }
    function check(row) {
      for (var c = 0; c < heads.length; c++) {
        var h = heads[c].getBoundingClientRect(), d = row.cells[c].getBoundingClientRect();
        r.worst = Math.max(r.worst, Math.abs(h.left - d.left), Math.abs(h.right - d.right));
        if (d.width > tr.width + 0.5) r.wider++;
        if (d.right > tr.right + 0.5 || d.left < tr.left - 0.5) r.cut++;
        var cell = row.cells[c], room = cell.clientWidth - 16;
        words(cell, /\S+/g, function (word, rects) {
          var width = 0;
          for (var k = 0; k < rects.length; k++) width += rects[k].width;
          if (rects.length > 1 && width < room - 1) r.split.push(word);
        });
        words(cell, WORD, function (word, rects) {
          if (rects.length > 1 && Array.from(word).length <= 24) r.broken.push(word);
        });
      }
    }
    function words(cell, re, fn) {
      var walker = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT), node, m;
      while ((node = walker.nextNode())) {
        while ((m = re.exec(node.data))) {
          var range = document.createRange();
          range.setStart(node, m.index);
          range.setEnd(node, m.index + m[0].length);
          fn(m[0], range.getClientRects());
        }
      }
    }
    // Words of the headings are not broken either.
    for (var c = 0; c < heads.length; c++)
      words(heads[c], WORD, function (word, rects) { if (rects.length > 1) r.broken.push(word); });
    [0, 1, 2, Math.floor(n / 2), n - 1].forEach(function (i) { check(rows[i]); });
    if (getComputedStyle(heads[0]).backgroundColor !== 'rgb(233, 238, 244)') r.errors.push('header background');
    // Scrolled into the middle: the header sticks to the top, above the rows, and still
    // lines up with the row below it.
    var mid = rows[Math.floor(n / 2)];
    window.scrollTo(0, mid.getBoundingClientRect().top + window.scrollY - 5);
    var h0 = heads[0].getBoundingClientRect(), last = heads[heads.length - 1].getBoundingClientRect();
    r.stuckTop = h0.top;
    var hit = document.elementFromPoint(last.left + last.width / 2, last.top + 3);
    r.covered = !!hit && heads[heads.length - 1].contains(hit);
    check(mid);
    // A long sort runs a frame after the click: that frame and its timer run here.
    var queued = [];
    window.requestAnimationFrame = function (f) { queued.push(f); return 1; };
    window.setTimeout = function (f) { queued.push(f); return 1; };
    function settle() { while (queued.length) queued.shift()(); }
    heads[2].querySelector('button').click();
    settle();
    r.ariaSort = heads[2].getAttribute('aria-sort');
    r.mark = getComputedStyle(heads[2].querySelector('button'), '::after').content;
    r.others = table.querySelectorAll('th[aria-sort]').length;
    heads[2].querySelector('button').click();
    settle();
    r.ariaSortAgain = heads[2].getAttribute('aria-sort');
    check(table.querySelector('tbody > tr'));
    // Measured: the document handed back need not carry the rows (serialising 200,000
    // of them costs the browser most of a minute).
    table.parentNode.removeChild(table);
  } catch (e) {
    r.errors.push(String(e));
  }
  var pre = document.createElement('pre'); pre.id = 'probe-result'; pre.textContent = JSON.stringify(r);
  document.body.appendChild(pre);
})();
)js";

// Makes a result of the given size from the row index alone, so two calls agree on their common
// rows. The values repeat with different periods (five stations, four discoverers, a name on every
// third row), which brings long, hyphenated and empty texts together in changing combinations for
// the layout to cope with.
corvane::SearchResult result_of(size_t rows) {
    corvane::SearchResult result;
    result.term = "Schwarzschild";
    result.pages_examined = 3;
    const char* stations[] = {"Heidelberg-Koenigstuhl", "Mauna Kea", "La Silla", "Kitt Peak-Spacewatch",
                              "Crimea-Nauchnij"};
    const char* discoverers[] = {"K. Schwarzschild", "K. Reinmuth, K. Schwarzschild",
                                 "Lowell Observatory Near-Earth-Object Search", "Schwarzschild"};
    for (size_t i = 0; i < rows; ++i) {
        CatalogueRecord h;
        // Each page covers 1000 rows and is named after the first number in it: row 2500 gives
        // 100001 + 2 * 1000, that is NumberedMPs102001.html.
        h.url = search_fixture::page_url("NumberedMPs" + std::to_string(100001 + (i / 1000) * 1000) + ".html");
        h.page = "NumberedMPs" + std::to_string(100001 + (i / 1000) * 1000) + ".html";
        h.line_no = static_cast<long long>(i % 1000) + 12;
        // Six digits for each size in use, up to 299999 for 200,000 rows, so the numbers do not
        // make the large report's column wider than the small one's.
        h.minor_planet_number = std::to_string(100000 + i);
        h.minor_planet_name = i % 3 ? "" : "Schwarzschildia";
        h.prov_designation = "1999 XK" + std::to_string(i % 400);
        // The remainder keeps the day between 1 and 9, so the fixed "0" in front always yields two
        // digits: row 8 is the 9th, row 9 the 1st again.
        h.discovery_date = "1999-12-0" + std::to_string(1 + i % 9);
        // Every fifth row has no code and, on the next line, no link either, so cells without a
        // code are measured too.
        h.station_code = i % 5 == 4 ? "" : "G96";
        h.station_code_url = h.station_code.empty() ? "" : "https://stations.example/stations/G96.html";
        h.station_name = stations[i % 5];
        h.discoverer = discoverers[i % 4];
        h.hit_type = "Entdeckername";
        result.hits.push_back(std::move(h));
    }
    return result;
}

// Loads a report, runs the measuring script and returns what it found. Failures come back as an
// object with the key "browser", because an ASSERT cannot be used in a function that returns a
// value; the caller has to look for that key first.
corvane::json geometry(const std::filesystem::path& page) {
    // The window size is fixed so that the widths of different reports can be compared.
    auto browser = corvane::testsupport::dump_dom_with_script(page, GEOMETRY_PROBE, std::chrono::seconds(120), "1400,900");
    if (!browser.ok) return corvane::json{{"browser", browser.error}};
    const std::string open = "<pre id=\"probe-result\">";
    auto a = browser.dom.find(open);
    if (a == std::string::npos) return corvane::json{{"browser", "no result"}};
    auto b = browser.dom.find("</pre>", a);
    // Parsing with exceptions turned off gives a discarded value for broken JSON. That is not an
    // object, so the caller's first assertion catches it.
    return corvane::json::parse(unescape(browser.dom.substr(a + open.size(), b - a - open.size())), nullptr, false);
}

// Measures each size on its own and then holds the larger reports against the first one.
TEST(ReportInBrowser, LargeReportHasTheSmallOnesColumnsAndHeader) {
    if (corvane::testsupport::chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
    search_fixture::DataDir data;
    // 200,000 rows take one long page load; CORVANE_LARGE_BROWSER_TESTS=1 adds them.
    std::vector<size_t> sizes{50, 5000};
    // A variable that is not set gives a null pointer, which has to be ruled out before the string
    // is made from it. Values other than "1" leave the large size out.
    if (const char* large = std::getenv("CORVANE_LARGE_BROWSER_TESTS"); large && std::string(large) == "1")
        sizes.push_back(200000);
    // Null until the first size has been measured; that is how the loop knows which report is the
    // reference.
    corvane::json small;
    for (size_t rows : sizes) {
        SCOPED_TRACE(std::to_string(rows) + " rows");
        corvane::SearchResult result = result_of(rows);
        result.term += std::to_string(rows);
        corvane::json g = geometry(corvane::write_reports(result).html);
        // Covers both ways of failing, the "browser" entry and the unreadable JSON, and prints
        // whatever came back.
        ASSERT_TRUE(g.is_object() && !g.contains("browser")) << g.dump();
        EXPECT_EQ(g["errors"], corvane::json::array());
        EXPECT_EQ(g["rows"], rows);
        // The largest distance in pixels between an edge of a header cell and the same edge of a
        // cell below it. It is taken over the first three, the middle and the last row, over the
        // middle one again once scrolled, and over the first row after the sorts. One pixel is
        // allowed for rounding.
        EXPECT_LE(g["worst"].get<double>(), 1.0);
        // Counts cells wider than the whole table; the next check counts those reaching beyond its
        // left or right edge. Both allow half a pixel.
        EXPECT_EQ(g["wider"], 0);
        EXPECT_EQ(g["cut"], 0);
        // A word is listed here if it runs over more than one line although its pieces together
        // would fit into the cell.
        EXPECT_EQ(g["split"], corvane::json::array());
        EXPECT_EQ(g["broken"], corvane::json::array());  // no word of 24 characters or fewer
        // The page has been scrolled to the middle row by then, so a header that moved along with
        // the rows would lie far above 0.
        EXPECT_NEAR(g["stuckTop"].get<double>(), 0.0, 1.0);
        // Despite the name, true is the good case: the topmost element at a point in the last
        // header cell belongs to that cell, so no row is drawn over it.
        EXPECT_EQ(g["covered"], true);
        // The first click on a column sorts ascending, the second one on the same column
        // descending.
        EXPECT_EQ(g["ariaSort"], "ascending");
        EXPECT_EQ(g["ariaSortAgain"], "descending");
        // The computed content of the pseudo-element includes its quotation marks, so they are
        // part of the expected text. It is read after the first click, while the order is
        // ascending.
        EXPECT_EQ(g["mark"], "\" \u25B2\"");
        // Counts the headings that carry aria-sort, including the sorted one itself, so 1 means
        // that no other column is marked.
        EXPECT_EQ(g["others"], 1);
        // The smallest size has to stay first in the list, since the sizes after it are compared
        // with this one.
        if (small.is_null()) {
            small = g;
            continue;
        }
        // The same column edges as the small report's.
        ASSERT_EQ(g["headEdges"].size(), small["headEdges"].size());
        EXPECT_NEAR(g["tableWidth"].get<double>(), small["tableWidth"].get<double>(), 1.0);
        // The edges are measured from the left edge of the table, so its position on the page does
        // not matter. Side 0 is the left edge of a column, side 1 the right one.
        for (size_t c = 0; c < small["headEdges"].size(); ++c)
            for (int side : {0, 1})
                EXPECT_NEAR(g["headEdges"][c][side].get<double>(), small["headEdges"][c][side].get<double>(), 1.0)
                    << "column " << c;
    }
}

// A long sort: the busy cursor shows from the click until the rows are in, the rows of
// all bodies are sorted as one (numbers as numbers, texts by German collation), equal
// keys keep the order shown before (also texts the collation holds equal, "Nr. 07" and
// "Nr. 7"), and every body keeps its number of rows. The keys are prepared after the
// load in idle slices; a click may come before that, part way through it, or after it.
const char* LONG_SORT_PROBE = R"js(
(function () {
  // Idle slices run before the first click: -1 all of them, 0 none (the clicks come
  // before the page has loaded), otherwise that many slices of one step each.
  var SLICES = SLICE_COUNT;
  var r = {errors: [], cursors: [], wrong: {}};
  window.addEventListener('error', function (e) { r.errors.push(String(e.message)); });
  var table = document.getElementById('hits-table'), b = table.querySelectorAll('thead button');
  var collator = new Intl.Collator('de', {numeric: true});
  // The page sorts a frame after the click; the frame and its timer are run here, in
  // order, so that the cursor between click and sort can be read. Idle slices wait in
  // their own queue.
  var queued = [], idle = [];
  window.requestAnimationFrame = function (f) { queued.push(f); return 1; };
  window.setTimeout = function (f) { queued.push(f); return 1; };
  window.requestIdleCallback = function (f) { idle.push(f); return 1; };
  function runIdle(count) {
    for (var k = 0; idle.length && k !== count; k++)
      idle.shift()({didTimeout: false, timeRemaining: function () { return count < 0 ? 50 : 0; }});
  }
  function rows() { return Array.prototype.slice.call(table.querySelectorAll('tbody > tr')); }
  function key(row, c, numeric) {
    var cell = row.cells[c], v = cell.getAttribute('data-sort');
    if (v === null) v = cell.textContent.trim();
    return numeric ? parseFloat(v) : v;
  }
  // Neighbours out of order by column c in direction dir; equal keys by the order before.
  function disorder(c, numeric, dir, before) {
    var now = rows(), bad = 0;
    for (var i = 1; i < now.length; i++) {
      var x = key(now[i - 1], c, numeric), y = key(now[i], c, numeric);
      var d = (numeric ? x - y : collator.compare(x, y)) * dir;
      if (d > 0 || (d === 0 && before.get(now[i - 1]) > before.get(now[i]))) bad++;
    }
    return bad;
  }
  function cursorAt(x, y) { return getComputedStyle(document.elementFromPoint(x, y)).cursor; }
  function busy() {
    var box = b[2].getBoundingClientRect();
    return cursorAt(box.left + box.width / 2, box.top + box.height / 2) + '/' + cursorAt(4, 4);
  }
  function sortBy(c, numeric, name, dir) {
    var before = new Map();
    rows().forEach(function (row, i) { before.set(row, i); });
    b[c].click();
    while (queued.length) queued.shift()();
    r.cursors.push(busy());
    r.wrong[name] = disorder(c, numeric, dir, before);
    r[name + 'Dir'] = table.getAttribute('data-sort-dir');
  }
  function run() {
    try {
      runIdle(SLICES);
      r.cursors.push(busy());
      b[2].click();
      r.cursors.push(busy());
      while (queued.length) queued.shift()();
      r.cursors.push(busy());
      var numbers = rows().map(function (row) { return row.cells[2].textContent; }), wrong = 0;
      for (var i = 0; i < numbers.length; i++) if (numbers[i] !== String(i + 1)) wrong++;
      r.rows = numbers.length;
      r.numbersWrong = wrong;
      sortBy(8, false, 'discoverer', 1);
      sortBy(8, false, 'discovererAgain', -1);
      sortBy(4, false, 'designation', 1);
      sortBy(3, false, 'name', 1);
      // The rest of the preparation, then a column it finished on its own.
      runIdle(-1);
      sortBy(0, true, 'line', 1);
      var sizes = Array.prototype.map.call(table.tBodies, function (t) { return t.rows.length; });
      r.bodies = sizes.length;
      r.oddBodies = sizes.slice(0, -1).filter(function (n) { return n !== 250; }).length;
    } catch (e) {
      r.errors.push(String(e));
    }
    table.parentNode.removeChild(table);
    var pre = document.createElement('pre'); pre.id = 'probe-result'; pre.textContent = JSON.stringify(r);
    document.body.appendChild(pre);
  }
  if (SLICES === 0) run();
  else window.addEventListener('load', run);
})();
)js";

// One report is written and then loaded four times, with a different amount of preparation done
// before the first click. The results have to be the same each time, whether the sort finds its
// keys ready or has to make them itself.
TEST(ReportInBrowser, LongSortShowsTheBusyCursorAndKeepsTies) {
    if (corvane::testsupport::chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
    search_fixture::DataDir data;
    // Divisible by 250, the number of rows in a body, so even the last body is full.
    constexpr size_t ROWS = 50000;
    corvane::SearchResult result = result_of(ROWS);
    // 7919 and 50000 have no common factor, so the product modulo ROWS takes each value once. Row
    // 0 gets number 1, row 1 gets 7920 and row 7 gets 5434. A change of ROWS has to keep this
    // property, or numbers would repeat and the check against 1 to ROWS would fail.
    for (size_t i = 0; i < ROWS; ++i) {
        // The tied names go to every sixth row, beginning with row 1, and change their spelling
        // from one to the next: row 1 is "Nr. 07", row 7 "Nr. 7", row 13 "Nr. 07" again. A sort
        // that told the two apart would group them and lose the order shown before.
        corvane::CatalogueRecord& h = result.hits[i];
        // The numbers in a scattered order (a permutation of 1..ROWS), so that the first
        // sort moves rows across the bodies.
        h.minor_planet_number = std::to_string((i * 7919) % ROWS + 1);
        // Designations with some 20,000 distinct values: collated in many runs.
        h.prov_designation = std::to_string(1990 + i % 29) + " " + static_cast<char>('A' + i * 7 % 26) +
                             static_cast<char>('A' + i * 11 % 25) + std::to_string(i * 13 % 700);
        // Names the collation holds equal, one spelled with a leading zero.
        if (i % 6 == 1) h.minor_planet_name = i % 4 == 1 ? "Nr. 07" : "Nr. 7";
    }
    const auto paths = corvane::write_reports(result);
    // The first click before the keys are prepared, part way through (while the rows are
    // read, inside the ranks of the first column), and after.
    for (const char* slices : {"0", "30", "300", "-1"}) {
        SCOPED_TRACE(std::string("idle slices before the first click: ") + slices);
        // Copied afresh in each round, because the next line replaces the placeholder and the text
        // must still contain it for the next count.
        std::string probe = LONG_SORT_PROBE;
        // 11 is the length of the placeholder, and its first occurrence is the assignment to
        // SLICES. With "0" the script clicks at once; with the other values it waits for the load
        // event, and "-1" then runs the idle work to its end.
        probe.replace(probe.find("SLICE_COUNT"), 11, slices);
        auto browser = corvane::testsupport::dump_dom_with_script(paths.html, probe, std::chrono::seconds(120));
        ASSERT_TRUE(browser.ok) << browser.error;
        const std::string open = "<pre id=\"probe-result\">";
        auto a = browser.dom.find(open);
        // The start of the document is printed because a probe that did not finish leaves no
        // result of its own to look at.
        ASSERT_NE(a, std::string::npos) << browser.dom.substr(0, 2000);
        auto b = browser.dom.find("</pre>", a);
        auto got = corvane::json::parse(unescape(browser.dom.substr(a + open.size(), b - a - open.size())));
        EXPECT_EQ(got["errors"], corvane::json::array());
        // At the sort button and on the page: before, right after the click, and after
        // each of the six sorts.
        EXPECT_EQ(got["cursors"], (corvane::json{"pointer/auto", "progress/progress", "pointer/auto", "pointer/auto",
                                                  "pointer/auto", "pointer/auto", "pointer/auto", "pointer/auto"}));
        // Counted in the page after the first sort, so rows lost or doubled while moving between
        // the bodies would show here.
        EXPECT_EQ(got["rows"], ROWS);
        // After the ascending sort, row i has to show i + 1. This works because the numbers are
        // exactly 1 to ROWS.
        EXPECT_EQ(got["numbersWrong"], 0);
        // For each sort, the number of neighbouring rows in the wrong order. Rows with equal keys
        // are judged by their positions before that sort, in the descending one too, so merely
        // reversing the ascending list would fail.
        EXPECT_EQ(got["wrong"], (corvane::json{{"discoverer", 0}, {"discovererAgain", 0}, {"designation", 0},
                                               {"name", 0}, {"line", 0}}));
        EXPECT_EQ(got["discovererDir"], "asc");
        // The second click on the discoverer column turns the direction round; the next sort is on
        // another column and starts ascending again.
        EXPECT_EQ(got["discovererAgainDir"], "desc");
        EXPECT_EQ(got["designationDir"], "asc");
        // 50000 rows in bodies of 250 make 200 bodies.
        EXPECT_EQ(got["bodies"], ROWS / 250);
        // Counts the bodies that do not hold 250 rows. The probe leaves out the last one, which
        // may be shorter when the rows do not divide evenly.
        EXPECT_EQ(got["oddBodies"], 0);
    }
}

}  // namespace
