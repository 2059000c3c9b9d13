// The curation windows on the generated full-size catalogue, on the offscreen platform:
//   open:   from the finished background result (variant groups, assignment report rows)
//           to the opened window with its filled and painted table;
//   filter: one keystroke in the window's filter entry, to the painted table;
// each against a QTableWidget filled and filtered the plain way (one item per cell,
// rows hidden one by one) in the same run.
// Usage: bench_desktop_curation [--objects N] [--work DIR] [--runs N] [--screenshots DIR]
#include <QApplication>
#include <QLineEdit>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>

#include <filesystem>
#include <iostream>
#include <string>

#include <fmt/format.h>

#include "bench_util.h"
#include "corvane_core/paths.h"
#include "corvane_core/search_db.h"
#include "corvane_core/settings.h"
#include "corvane_core/stations.h"
#include "corvane_core/text.h"
#include "corvane_gui/curation/quality.h"
#include "corvane_gui/curation/review_lists.h"
#include "corvane_gui/curation/station_code_report.h"
#include "corvane_gui/desktop/corvane_app.h"
#include "corvane_gui/desktop/desktop_test_access.h"
#include "support/desktop_probe.h"
#include "support/catalogue_generator.h"
#include "support/sample_site.h"

namespace fs = std::filesystem;
using namespace corvane;
using bench::Clock;
namespace probe = corvane::probe;

using Access = corvane::DesktopTestAccess;

namespace {

// The defaults give a complete run without arguments. An empty screenshots path means that no
// pictures are wanted, and main() tests for that before it creates the directory or saves
// anything.
struct Options {
    long long objects = 900000;
    fs::path work = fs::temp_directory_path() / "corvane-bench-curation-ui";
    int runs = 3;
    fs::path screenshots;
};

// repaint() paints at once instead of queueing an update, and processEvents() then delivers what
// the change has posted, such as layout requests and updates of child widgets. The timings in this
// program stop only after this call, so that deferred work falls inside the measured span. It does
// not wait for timers that are not yet due.
void paint_now(QWidget* w) {
    w->repaint();
    QApplication::processEvents();
}

// Finds a window by its object name among the visible top-level widgets; the result is null if
// none matches, and the last match wins if there are several. The visibility test matters because
// a closed window can still be in Qt's list until it is destroyed.
QWidget* top_window(const QString& name) {
    QWidget* found = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->objectName() == name) found = top;
    return found;
}

// close() hides the window, which is enough for top_window() to pass it over. Without this step
// between the runs, a later lookup by the same name could return the window of an earlier run.
void close_windows(const QString& name) {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->objectName() == name) top->close();
    QApplication::processEvents();
}

using PlainRows = std::vector<std::vector<QString>>;

// Measures the plain counterpart of opening a window: clearing, sizing, one heap item per cell,
// and painting. The texts arrive as finished QStrings, so their conversion is not counted. Each
// row must hold at least as many entries as columns says, since the cells are read by index.
double fill_plain(QTableWidget& table, const PlainRows& rows, int columns) {
    const auto t0 = Clock::now();
    table.clear();
    table.setColumnCount(columns);
    // The size has to be set before the items go in: setItem() does not enlarge the table. The
    // table takes ownership of the items it is given and deletes them itself.
    table.setRowCount(static_cast<int>(rows.size()));
    for (size_t r = 0; r < rows.size(); ++r)
        for (int c = 0; c < columns; ++c) table.setItem(static_cast<int>(r), c, new QTableWidgetItem(rows[r][c]));
    paint_now(&table);
    return bench::seconds_since(t0);
}

// Checks each row cell by cell, stops at the first cell that contains the needle, and hides the
// row if none does. It relies on fill_plain() having put an item into every cell. For a row with
// the cells "A1" and "Okto", the needle "o" matches in the second cell because case is ignored,
// and so does "ok".
double filter_plain(QTableWidget& table, const QString& needle) {
    const auto t0 = Clock::now();
    for (int r = 0; r < table.rowCount(); ++r) {
        bool match = false;
        for (int c = 0; c < table.columnCount() && !match; ++c)
            match = table.item(r, c)->text().contains(needle, Qt::CaseInsensitive);
        // Set for each row, whether its state changes or not, so a row hidden by one needle comes
        // back if the next one matches it. The second keystroke therefore goes through the full
        // table again, not just through the rows left by the first.
        table.setRowHidden(r, !match);
    }
    paint_now(&table);
    return bench::seconds_since(t0);
}

// The vectors get one time in seconds per run, and report() takes their medians. The three counts
// are not collected per run: rows is set once before the runs, and the other two keep the value of
// the last run.
struct Figures {
    std::vector<double> open, filter, second, plain_open, plain_filter, plain_second;
    long long rows = 0, shown_after_filter = 0, shown_after_second = 0;
};

void report(const char* name, const Figures& f) {
    const double o = bench::median(f.open), fo = bench::median(f.filter);
    const double po = bench::median(f.plain_open), pf = bench::median(f.plain_filter);
    const double se = bench::median(f.second), ps = bench::median(f.plain_second);
    // Each ratio is the plain table's time divided by the window's, so a value above 1 means that
    // the window is faster: 0.5 s against 0.02 s prints 25.0x. The lower bound of 1e-6 s keeps the
    // division defined when a median comes out as zero.
    std::cout << fmt::format(
        "{}: {} rows; open {:.4f} s (QTableWidget {:.4f} s, {:.1f}x); first keystroke \"o\" {:.4f} s, {} rows shown "
        "(QTableWidget {:.4f} s, {:.1f}x); second keystroke \"ok\" {:.4f} s, {} rows shown (QTableWidget {:.4f} s, {:.1f}x)\n",
        name, f.rows, o, po, po / std::max(o, 1e-6), fo, f.shown_after_filter, pf, pf / std::max(fo, 1e-6), se,
        f.shown_after_second, ps, ps / std::max(se, 1e-6));
}

}  // namespace

// Builds a site, its caches and a real application window first, then measures, then reports, and
// takes the optional pictures last. An unknown argument ends with status 2, and an exception with
// status 1 and its message on stderr.
int main(int argc, char** argv) {
    try {
        Options o;
        for (int i = 1; i < argc; ++i) {
            std::string a = argv[i];
            // Takes the value that follows an option and moves the loop's own index past it, so
            // that the value is not read as an option in the next round. An option at the very end
            // throws.
            auto next = [&]() -> std::string {
                if (i + 1 >= argc) throw Error("missing value for " + a);
                return argv[++i];
            };
            if (a == "--objects") o.objects = std::stoll(next());
            else if (a == "--work") o.work = next();
            else if (a == "--runs") o.runs = std::stoi(next());
            else if (a == "--screenshots") o.screenshots = next();
            else {
                std::cerr << "usage: bench_desktop_curation [--objects N] [--work DIR] [--runs N] [--screenshots DIR]\n";
                return 2;
            }
        }
        // Qt picks its platform plugin while QApplication is constructed, so the variable has to
        // be set before that line. It also replaces a value already set in the environment, so the
        // benchmark needs no display.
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
        s.station_list_name = "Beispiel-Stationsliste";
        set_deployment(finalize_settings(s));
        set_base_dir(CORVANE_SOURCE_DIR);
        const fs::path data = o.work / "data";
        // Removes what an earlier run left, which may have been made with another --objects value.
        // It has to happen before the calls below fill the directory again.
        fs::remove_all(data);
        set_data_dir(data);
        bench::fill_cache_from_generated_site(gen, o.work / "site-copy");
        ensure_station_cache(false, {});
        ensure_search_database({});

        corvane::CorvaneApp w;
        w.cancel_startup_check();
        // The empty function replaces the URL opener before the window is shown, so a link that is
        // opened during the run starts no browser.
        Access::set_url_opener(w, [](const QUrl&) {});
        w.show();
        paint_now(&w);

        std::cout << "Variant groups ..." << std::endl;
        std::vector<VariantGroup> groups = collect_station_variant_groups();
        // The generated catalogue spells few names in several ways; the real one has tens
        // of thousands of groups. Copies with numbered labels bring the list to 25,000.
        const size_t real_groups = groups.size();
        // The index i % real_groups reaches only the groups that were found, never a copy, so the
        // numbers do not pile up. With 40 groups found, i = 0 and i = 40 both copy group 0, as
        // "... 0" and "... 40", and the loop ends after 24,960 copies. The test for real_groups >
        // 0 prevents a division by zero on an empty list; a list of 25,000 or more stays as it is.
        for (size_t i = 0; real_groups > 0 && groups.size() < 25000; ++i) {
            VariantGroup g = groups[i % real_groups];
            g.label += " " + std::to_string(i);
            for (auto& [name, count] : g.names) name += " " + std::to_string(i);
            groups.push_back(std::move(g));
        }
        std::cout << "Variant groups: " << real_groups << " found, " << groups.size() << " shown" << std::endl;
        std::cout << "Assignment report ..." << std::endl;
        const auto report_rows = export_station_code_assignment_report().rows;

        Figures variants, review;
        variants.rows = static_cast<long long>(groups.size());
        review.rows = static_cast<long long>(report_rows->size());
        // Converted once, outside any clock. The entries per row have to agree with the column
        // counts given to fill_plain() below: 4 for the variants, 8 for the review.
        PlainRows plain_variants, plain_review;
        for (const VariantGroup& g : groups)
            plain_variants.push_back({QString::fromStdString(g.field), QString::fromStdString(g.label),
                                      QString::number(g.names.size()), QString::number(g.total)});
        for (const StationCodeReportRow& r : *report_rows)
            plain_review.push_back({QString::fromStdString(r.status), QString::fromStdString(r.station_code),
                                    QString::fromStdString(r.source), QString::number(r.score_percent),
                                    QString::number(r.count), QString::fromStdString(r.station_name),
                                    QString::fromStdString(r.discoverer), QString::fromStdString(r.source_text)});
        const QString key = "o";  // a common letter: most rows stay, the worst case for painting and counting
        // Each run measures both windows and both plain tables in turn, so a slow phase of the
        // machine does not fall on one side alone.
        for (int run = 0; run < o.runs; ++run) {
            {
                // Copied before the clock starts, because the call below consumes its argument and
                // the next run needs the full list again.
                std::vector<VariantGroup> copy = groups;  // the message hands its groups over
                const auto t0 = Clock::now();
                Access::show_station_variants(w, std::move(copy));
                QWidget* window = top_window("variant_review");
                paint_now(window);
                variants.open.push_back(bench::seconds_since(t0));
                auto* filter = window->findChild<QLineEdit*>("filter");
                const auto t1 = Clock::now();
                // setText() emits textChanged as typing does, though not textEdited. The whole
                // text is set at once, so one call counts as one keystroke.
                filter->setText(key);
                paint_now(window);
                variants.filter.push_back(bench::seconds_since(t1));
                // Read after the time has been taken. The model attached to the view is asked, so
                // the figure is the number of rows the view has to offer under the current filter.
                variants.shown_after_filter = window->findChild<QTableView*>("table")->model()->rowCount();
                const auto t2 = Clock::now();
                // Extends the text that is still in the entry, from "o" to "ok", without clearing
                // it in between, as a second keystroke would.
                filter->setText(key + "k");
                paint_now(window);
                variants.second.push_back(bench::seconds_since(t2));
                variants.shown_after_second = window->findChild<QTableView*>("table")->model()->rowCount();
                // Pictures are taken in the first run only and after its timings, so they do not
                // enter the figures. The filter is cleared to show the unfiltered list. The
                // directory created here also serves the pictures that are saved later.
                if (!o.screenshots.empty() && run == 0) {
                    fs::create_directories(o.screenshots);
                    filter->clear();
                    paint_now(window);
                    window->grab().save(QString::fromStdString((o.screenshots / "variant_review.png").string()));
                }
                close_windows("variant_review");
            }
            {
                const auto t0 = Clock::now();
                // The rows are passed through a pointer, so the same list serves all the runs and
                // no copy has to be prepared as for the variant groups.
                Access::show_station_code_report_review(w, report_rows);
                QWidget* window = top_window("station_code_review");
                paint_now(window);
                review.open.push_back(bench::seconds_since(t0));
                auto* filter = window->findChild<QLineEdit*>("filter");
                const auto t1 = Clock::now();
                filter->setText(key);
                paint_now(window);
                review.filter.push_back(bench::seconds_since(t1));
                review.shown_after_filter = window->findChild<QTableView*>("table")->model()->rowCount();
                const auto t2 = Clock::now();
                filter->setText(key + "k");
                paint_now(window);
                review.second.push_back(bench::seconds_since(t2));
                review.shown_after_second = window->findChild<QTableView*>("table")->model()->rowCount();
                if (!o.screenshots.empty() && run == 0) {
                    filter->clear();
                    paint_now(window);
                    window->grab().save(QString::fromStdString((o.screenshots / "assignment_review.png").string()));
                }
                close_windows("station_code_review");
            }
            {
                QTableWidget table;
                table.resize(940, 620);
                // A hidden widget is not painted, so the table must be shown before fill_plain()
                // for the painting to count. It lives only in this block and is destroyed before
                // the next measurement.
                table.show();
                // The order matters: both filter calls work on the items that this call puts into
                // the table, and the second needle extends the first, as in the window's own
                // measurement.
                variants.plain_open.push_back(fill_plain(table, plain_variants, 4));
                variants.plain_filter.push_back(filter_plain(table, key));
                variants.plain_second.push_back(filter_plain(table, key + "k"));
            }
            {
                QTableWidget table;
                table.resize(1180, 640);
                table.show();
                review.plain_open.push_back(fill_plain(table, plain_review, 8));
                review.plain_filter.push_back(filter_plain(table, key));
                review.plain_second.push_back(filter_plain(table, key + "k"));
            }
        }
        {
            // The part of opening that does not depend on the rows: the window with one row.
            const auto t0 = Clock::now();
            // The window expects a shared, constant list, so a new one is made from a copy of the
            // first row. The difference between this time and the open time above is roughly what
            // the number of rows costs.
            Access::show_station_code_report_review(w, 
                std::make_shared<const std::vector<StationCodeReportRow>>(report_rows->begin(), report_rows->begin() + 1));
            paint_now(top_window("station_code_review"));
            std::cout << fmt::format("Assignment review window with one row: {:.4f} s\n", bench::seconds_since(t0));
            close_windows("station_code_review");
        }
        report("Variant review", variants);
        report("Assignment review", review);

        if (!o.screenshots.empty()) {
            // Paints before grabbing, so that changes made just before the call show up in the
            // picture. It uses the directory created in the first run.
            auto save = [&](QWidget* widget, const char* file) {
                paint_now(widget);
                widget->grab().save(QString::fromStdString((o.screenshots / file).string()));
            };
            Access::populate_analysis_rows(w, {}, false);
            probe::notebook(w)->setCurrentIndex(1);
            save(&w, "evaluation_tab.png");
            Access::populate_quality_rows(w, collect_parser_quality_rows(), true);
            save(&w, "quality_tab.png");
            Access::open_override_editor(w, "station_codes");
            save(top_window("override_editor_station_codes"), "override_editor.png");
            Access::open_backup_restore_window(w);
            save(top_window("backup_window"), "backup_window.png");
            Access::show_discoverer_code_candidates(w, collect_discoverer_code_candidates());
            save(top_window("code_candidates"), "code_candidates.png");
            probe::notebook(w)->setCurrentIndex(3);
            save(&w, "override_log_tab.png");
        }
        // _Exit() runs no destructors and flushes no streams, so anything still buffered in
        // std::cout would be lost without this line.
        std::cout << std::flush;
        std::_Exit(0);  // no teardown to measure
    } catch (const std::exception& e) {
        std::cerr << "bench_desktop_curation: " << e.what() << "\n";
        return 1;
    }
}
