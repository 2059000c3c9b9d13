// What tests and benchmarks read from the window: its widgets found by objectName and
// its parts through their interfaces, never through accessors of the window.
#pragma once

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>

#include <string>
#include <vector>

#include "corvane_gui/desktop/charts.h"
#include "corvane_gui/desktop/corvane_app.h"
#include "corvane_gui/desktop/results_model.h"
#include "corvane_gui/desktop/row_model.h"
#include "corvane_gui/desktop/tooltip.h"
#include "corvane_gui/desktop/video_tab.h"

namespace corvane::probe {

// Both the type T and the objectName have to match, and findChild searches the whole subtree, so
// nesting depth does not matter. It returns null when nothing matches. Most helpers below
// dereference the result at once, so they rely on the window having built a widget with exactly
// that name and type.
template <typename T>
T* named(const QWidget& w, const char* name) {
    return w.findChild<T*>(name);
}

inline QString status_text(const CorvaneApp& w) { return named<QLabel>(w, "status_line")->text(); }
inline QString background_status_text(const CorvaneApp& w) { return named<QLabel>(w, "background_status")->text(); }
// isHidden rather than isVisible: it reports the bar's own hidden flag, so the answer does not
// depend on whether the window itself is on screen.
inline bool progress_visible(const CorvaneApp& w) { return !named<QProgressBar>(w, "progress")->isHidden(); }
inline QPushButton* search_button(const CorvaneApp& w) { return named<QPushButton>(w, "search"); }
// The busy state: the refresh (like every data action but a search) is off.
inline bool busy(const CorvaneApp& w) { return !named<QPushButton>(w, "refresh")->isEnabled(); }
inline QTabWidget* notebook(const CorvaneApp& w) { return named<QTabWidget>(w, "notebook"); }
inline QLineEdit* term_entry(const CorvaneApp& w) { return named<QLineEdit>(w, "term_entry"); }
inline Tooltip* tooltip(const CorvaneApp& w) { return w.findChild<Tooltip*>(); }

inline QTableView* results_view(const CorvaneApp& w) { return named<QTableView>(w, "results_table"); }
// The cast gives null if the view is given a model of another class, for example a proxy placed in
// front of ResultsModel.
inline ResultsModel* results_model(const CorvaneApp& w) { return qobject_cast<ResultsModel*>(results_view(w)->model()); }
// Goes by the view's current index, not its selection. The index's row is passed to
// ResultsModel::hit, so view rows and model rows have to be the same numbering. Null when the
// table has no current cell.
inline const CatalogueRecord* selected_hit(const CorvaneApp& w) {
    const QModelIndex current = results_view(w)->currentIndex();
    return current.isValid() ? results_model(w)->hit(current.row()) : nullptr;
}
// The index becomes part of the object name, so 2 looks for "chart_2"; null when no canvas has
// that name.
inline ChartCanvas* chart_canvas(const CorvaneApp& w, int i) {
    return w.findChild<ChartCanvas*>("chart_" + QString::number(i));
}

inline QTableView* evaluation_view(const CorvaneApp& w) { return named<QTableView>(w, "evaluation_table"); }
inline RowModel* evaluation_rows_model(const CorvaneApp& w) { return qobject_cast<RowModel*>(evaluation_view(w)->model()); }
inline QTableView* quality_view(const CorvaneApp& w) { return named<QTableView>(w, "quality_table"); }
inline RowModel* quality_model(const CorvaneApp& w) { return qobject_cast<RowModel*>(quality_view(w)->model()); }
inline QLineEdit* quality_filter_entry(const CorvaneApp& w) { return named<QLineEdit>(w, "quality_filter"); }
inline RowModel* override_log_model(const CorvaneApp& w) {
    return qobject_cast<RowModel*>(named<QTableView>(w, "override_log_table")->model());
}

// The name picker's parts (null while no picker is open).
inline QWidget* name_picker(const CorvaneApp& w) {
    // The picker is a window of its own, so it is looked up among the application's top-level
    // widgets. The visibility test skips a picker that is closed but not yet deleted, and the
    // parent test skips one that belongs to another window.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == "name_picker" && top->isVisible() && top->parentWidget() == &w) return top;
    return nullptr;
}
inline QListWidget* name_picker_list(const CorvaneApp& w) {
    QWidget* picker = name_picker(w);
    return picker ? picker->findChild<QListWidget*>("name_list") : nullptr;
}
inline QLineEdit* name_filter_entry(const CorvaneApp& w) {
    QWidget* picker = name_picker(w);
    return picker ? picker->findChild<QLineEdit*>("name_filter") : nullptr;
}

inline VideoTab* video_tab(const CorvaneApp& w) { return w.findChild<VideoTab*>(); }
inline QWidget* video_internal_section(const CorvaneApp& w) { return named<QWidget>(w, "video_internal"); }
// Reads the section's own hidden flag, so it still holds while another notebook page is in front
// or the window is not shown.
inline bool video_access_unlocked(const CorvaneApp& w) { return !video_internal_section(w)->isHidden(); }
inline QPushButton* video_public_button(const CorvaneApp& w) { return named<QPushButton>(w, "video_public"); }
inline QPushButton* video_unlock_button(const CorvaneApp& w) { return named<QPushButton>(w, "video_unlock"); }
inline QPushButton* video_cancel_button(const CorvaneApp& w) { return named<QPushButton>(w, "video_cancel"); }
// A video job runs exactly while Cancel is enabled.
inline bool video_busy(const CorvaneApp& w) { return video_cancel_button(w)->isEnabled(); }
inline QTableView* video_jobs_view(const CorvaneApp& w) { return named<QTableView>(w, "video_jobs"); }
inline QLabel* video_eta_label(const CorvaneApp& w) { return named<QLabel>(w, "video_eta"); }
inline QProgressBar* video_progress_bar(const CorvaneApp& w) { return named<QProgressBar>(w, "video_progress"); }
inline QPlainTextEdit* video_log_view(const CorvaneApp& w) { return named<QPlainTextEdit>(w, "video_log"); }
// The thirteen action buttons in their grid order.
inline std::vector<QPushButton*> video_action_buttons(const CorvaneApp& w) {
    // The order is that of the section's object tree as findChildren walks it, not of layout
    // positions, so adding a button in another place shifts the indexes tests use. Cancel lives in
    // the same section and is left out by its name.
    std::vector<QPushButton*> out;
    for (QPushButton* b : video_internal_section(w)->findChildren<QPushButton*>())
        if (b->objectName() != "video_cancel") out.push_back(b);
    return out;
}
inline const std::vector<VideoTab::JobEntry>& video_jobs(const CorvaneApp& w) { return video_tab(w)->jobs(); }

}  // namespace corvane::probe
