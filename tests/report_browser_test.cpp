// The HTML report in a real browser: the page loads without script errors and its
// table sorts numerically and by German collation.
#include <gtest/gtest.h>

#include "corvane_core/json_io.h"
#include "corvane_core/reports.h"
#include "search_fixture.h"
#include "support/browser.h"

namespace {

using corvane::CatalogueRecord;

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

std::string unescape(std::string s) {
    const std::pair<std::string, std::string> refs[] = {{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
    for (const auto& [from, to] : refs)
        for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) s.replace(p, from.size(), to);
    return s;
}

TEST(ReportInBrowser, LoadsAndSortsTheTable) {
    if (corvane::testsupport::chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
    search_fixture::DataDir data;
    corvane::SearchResult result;
    result.term = "Sortierung";
    const std::pair<std::string, std::string> objects[] = {
        {"10", "Item 10"}, {"9", "Zeta"}, {"", "alpha"}, {"100", "Ärger"}, {"2", "Item 2"}};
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
    const std::string open = "<pre id=\"probe-result\">";
    auto a = browser.dom.find(open);
    ASSERT_NE(a, std::string::npos) << browser.dom.substr(0, 2000);
    auto b = browser.dom.find("</pre>", a);
    auto probe = corvane::json::parse(unescape(browser.dom.substr(a + open.size(), b - a - open.size())));
    EXPECT_EQ(probe["errors"], corvane::json::array());
    EXPECT_EQ(probe["defined"], "function");
    EXPECT_EQ(probe["buttons"], 10);
    // Numeric: 9 before 10, an empty number counts as 0; a second click reverses.
    EXPECT_EQ(probe["numberAsc"], "|2|9|10|100");
    EXPECT_EQ(probe["numberDesc"], "100|10|9|2|");
    // Text: German collation with digit runs compared as numbers.
    EXPECT_EQ(probe["nameAsc"], "alpha|Ärger|Item 2|Item 10|Zeta");
    EXPECT_EQ(probe["lineAsc"], "16|17|18|19|20");
    EXPECT_EQ(probe["state"], "asc");
}

// Large reports lay their rows out as a grid rendered on demand; sorting is the same.
TEST(ReportInBrowser, LargeReportSortsToo) {
    if (corvane::testsupport::chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
    search_fixture::DataDir data;
    corvane::SearchResult result;
    result.term = "Viele";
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
    const char* probe = R"js(
(function () {
  var r = {errors: []};
  window.addEventListener('error', function (e) { r.errors.push(String(e.message)); });
  var table = document.getElementById('hits-table');
  function firsts(c) { var rows = table.tBodies[0].rows; return [0, 1, 2].map(function (i) { return rows[i].cells[c].textContent; }).join(','); }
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
    auto browser = corvane::testsupport::dump_dom_with_script(paths.html, probe, std::chrono::seconds(60));
    ASSERT_TRUE(browser.ok) << browser.error;
    const std::string open = "<pre id=\"probe-result\">";
    auto a = browser.dom.find(open);
    ASSERT_NE(a, std::string::npos);
    auto b = browser.dom.find("</pre>", a);
    auto got = corvane::json::parse(unescape(browser.dom.substr(a + open.size(), b - a - open.size())));
    EXPECT_EQ(got["errors"], corvane::json::array());
    EXPECT_EQ(got["cls"], "many");  // "loading" is gone once the rows are in
    EXPECT_EQ(got["display"], "block");
    EXPECT_EQ(got["asc"], "1,2,3");
    EXPECT_EQ(got["desc"], "1500,1499,1498");
    EXPECT_EQ(got["names"], "Name 1,Name 2,Name 3");
}

}  // namespace
