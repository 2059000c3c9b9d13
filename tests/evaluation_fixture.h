// Shared by the evaluation and curation-pass tests: a data directory (from the curation
// fixture) with list pages of hand-made lines, stored through the page-cache functions.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "corvane_core/page_cache.h"
#include "corvane_core/search_db.h"
#include "corvane_gui/curation/curation.h"
#include "curation_fixture.h"

namespace evaluation_fixture {

using curation_fixture::DataDir;
using curation_fixture::list_line;
using curation_fixture::page_html;
using curation_fixture::page_url;

// A list line dated 2001-01-15 with the given station and discoverer.
inline std::string line(long long number, const std::string& station, const std::string& discoverer,
                        const std::string& name = "", const std::string& date = "2001 01 15") {
    return list_line(number, name, "2001 AB" + std::to_string(number % 100), date, station, discoverer);
}

// Stores the pages (file name -> lines) and lists them, plus `missing` listed files
// without a cached copy.
inline void store_pages(const std::vector<std::pair<std::string, std::vector<std::string>>>& pages,
                        const std::vector<std::string>& missing = {}) {
    corvane::PageIndex index = corvane::load_index();
    std::vector<std::string> listed;
    for (const auto& [file, lines] : pages) {
        corvane::store_page(page_url(file), page_html(lines), {}, index);
        listed.push_back(page_url(file));
    }
    for (const auto& file : missing) listed.push_back(page_url(file));
    corvane::save_index(index);
    corvane::save_links(listed);
}

struct ProgressLog {
    using Report = corvane::ProgressEvent;
    std::vector<Report> reports;
    corvane::ProgressCallback callback() {
        return [this](const Report& e) { reports.push_back(e); };
    }
    bool has_step(corvane::ProgressStep step) const {
        for (const auto& r : reports)
            if (r.step == step) return true;
        return false;
    }
    std::vector<Report> of_step(corvane::ProgressStep step) const {
        std::vector<Report> out;
        for (const auto& r : reports)
            if (r.step == step) out.push_back(r);
        return out;
    }
    // "step done/total", the inner event after " > ".
    static std::string line(const Report& r) {
        std::string out = std::to_string(static_cast<int>(r.step)) + " " + std::to_string(r.done) + "/" +
                          std::to_string(r.total) + (r.subject.empty() ? "" : " " + r.subject);
        if (r.inner) out += " > " + line(*r.inner);
        return out;
    }
};

}  // namespace evaluation_fixture
