// Every HTML page the program writes, opened in headless Chromium from a data directory
// other than the program's own: each file the page refers to loads, and a sorted column
// is marked.
#include <gtest/gtest.h>

#include <fstream>

#include "corvane_core/json_io.h"
#include "corvane_core/page_assets.h"
#include "corvane_core/paths.h"
#include "corvane_core/reports.h"
#include "corvane_gui/curation/curation.h"
#include "corvane_gui/evaluation/all_evaluations.h"
#include "corvane_gui/video/video_model.h"
#include "evaluation_fixture.h"
#include "support/browser.h"

namespace fs = std::filesystem;
using namespace corvane;

namespace {

// Each icon link and image is loaded as an image before the load event, which waits for
// them; the load handler then lists what failed.
const char* PROBE = R"js(
(function () {
  var probes = [];
  var refs = document.querySelectorAll('link[href], img[src], script[src]');
  for (var i = 0; i < refs.length; i++) {
    var url = refs[i].getAttribute('href') || refs[i].getAttribute('src');
    var img = document.createElement('img');
    img.style.display = 'none';
    img.src = url;
    document.body.appendChild(img);
    probes.push({url: url, img: img});
  }
  window.addEventListener('load', function () {
    var result = {refs: probes.length, failed: []};
    for (var i = 0; i < probes.length; i++)
      if (!probes[i].img.complete || probes[i].img.naturalWidth === 0) result.failed.push(probes[i].url);
    // Every page sorts by a click on a header, which then carries the direction and a mark.
    var th = document.querySelector('thead th');
    if (th) {
      var target = th.querySelector('button') || th;
      target.click();
      result.ariaSort = th.getAttribute('aria-sort');
      result.mark = getComputedStyle(target, '::after').content;
    }
    var pre = document.createElement('pre');
    pre.id = 'probe-result';
    pre.textContent = JSON.stringify(result);
    document.body.appendChild(pre);
  });
})();
)js";

json probe(const fs::path& page) {
    auto r = testsupport::dump_dom_with_script(page, PROBE);
    if (!r.ok) return json{{"error", r.error}};
    const std::string open = "<pre id=\"probe-result\">";
    const size_t a = r.dom.find(open);
    if (a == std::string::npos) return json{{"error", "no probe result"}};
    const size_t b = r.dom.find("</pre>", a);
    std::string text = r.dom.substr(a + open.size(), b - a - open.size());
    for (size_t p = 0; (p = text.find("&quot;", p)) != std::string::npos;) text.replace(p, 6, "\"");
    for (size_t p = 0; (p = text.find("&amp;", p)) != std::string::npos; ++p) text.replace(p, 5, "&");
    return json::parse(text, nullptr, false);
}

class PagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The program's icons live in the source tree's "assets"; the data directory is elsewhere.
        saved_base_ = paths().base_dir;
        set_base_dir(CORVANE_SOURCE_DIR);
        data_.write_stations({{"G96", "Mount Lemmon Survey"}, {"K01", "Kleinfeld"}});
        evaluation_fixture::store_pages(
            {{"NumberedMPs000001.html",
              {"Numbered Minor Planets", evaluation_fixture::line(1, "Mt. Lemmon", "A. Muster", "Alpha"),
               evaluation_fixture::line(2, "Kleinfeld", "B. Beispiel")}}});
    }
    void TearDown() override { set_base_dir(saved_base_); }
    evaluation_fixture::DataDir data_;
    fs::path saved_base_;
};

}  // namespace

TEST_F(PagesTest, EveryWrittenPageLoadsAllItRefersTo) {
    if (testsupport::chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
    ASSERT_NE(fs::canonical(paths().data_dir), fs::canonical(CORVANE_SOURCE_DIR));

    SearchResult result;
    result.term = "Muster";
    result.mode = "discoverer";
    CatalogueRecord hit;
    hit.minor_planet_number = "1";
    hit.discoverer = "A. Muster";
    result.hits.push_back(hit);
    const fs::path hits_page = write_reports(result).html;
    const fs::path station_page = export_station_code_assignment_report().html;
    const fs::path all_page = generate_all_non_video_report();
    VideoFrameAudit audit;
    audit.issues.push_back(VideoAuditIssue{});
    audit.issues.back().video = "stations";
    const fs::path audit_page = *write_video_audit_report(audit);

    for (const fs::path& page : {hits_page, station_page, all_page, audit_page}) {
        SCOPED_TRACE(page.string());
        json r = probe(page);
        ASSERT_TRUE(r.is_object() && !r.contains("error")) << r.dump();
        EXPECT_GE(r["refs"].get<int>(), 1);
        EXPECT_EQ(r["failed"], json::array());
        EXPECT_EQ(r["ariaSort"], "ascending");
        EXPECT_EQ(r["mark"], "\" \u25B2\"");
    }
}

TEST_F(PagesTest, MissingOrChangedIconsAreCopiedAndMatchingOnesLeftAlone) {
    const fs::path assets = paths().data_dir / "assets";
    EXPECT_TRUE(ensure_page_assets(paths().data_dir));
    for (const char* name : PAGE_ASSET_FILES)
        EXPECT_EQ(read_file(assets / name), read_file(fs::path(CORVANE_SOURCE_DIR) / "assets" / name)) << name;

    // A stale icon of an earlier version is replaced; an unchanged one is not written again.
    std::ofstream(assets / "favicon.ico", std::ios::binary) << "old icon";
    const auto svg_time = fs::last_write_time(assets / "corvane_icon.svg");
    fs::last_write_time(assets / "corvane_icon.svg", svg_time - std::chrono::hours(1));
    EXPECT_TRUE(ensure_page_assets(paths().data_dir));
    EXPECT_EQ(read_file(assets / "favicon.ico"), read_file(fs::path(CORVANE_SOURCE_DIR) / "assets" / "favicon.ico"));
    EXPECT_EQ(fs::last_write_time(assets / "corvane_icon.svg"), svg_time - std::chrono::hours(1));

    // Without the program's icons a page is still written; the call says what it could not do.
    set_base_dir(paths().data_dir / "nowhere");
    EXPECT_FALSE(ensure_page_assets(paths().data_dir / "elsewhere"));
    SearchResult empty;
    empty.term = "leer";
    EXPECT_TRUE(fs::exists(write_reports(empty).html));
}
