/*
 * Shows logged override changes as a table of six text columns. The constructor sets up the
 * columns without headings; set_language fills those in, and show_log replaces the rows. Headings
 * and cells are matched to the columns by position, so a column added or moved in one of the three
 * places has to change in the other two as well.
 */
#include "corvane_gui/desktop/override_log_tab.h"

#include <QTableView>
#include <QVBoxLayout>

#include <vector>

#include "corvane_gui/desktop/row_model.h"
#include "corvane_gui/desktop/texts.h"
#include "corvane_gui/desktop/window_util.h"

namespace corvane {

OverrideLogTab::OverrideLogTab(QWidget* parent) : QWidget(parent) {
    setObjectName("override_log_tab");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    model_ = new RowModel({{"time", {}, 160, false},
                           {"kind", {}, 150, false},
                           {"alias", {}, 260, false},
                           {"before", {}, 190, false},
                           {"after", {}, 190, false},
                           {"source", {}, 180, false}},
                          this);
    view_ = make_table_view(model_, false, {});
    view_->setObjectName("override_log_table");
    layout->addWidget(view_, 1);
}

void OverrideLogTab::set_language(const std::string& language) {
    model_->set_headings({qs(t(language, "override_log_time")), qs(t(language, "override_log_kind")),
                          qs(t(language, "override_log_alias")), qs(t(language, "override_log_before")),
                          qs(t(language, "override_log_after")), qs(t(language, "override_log_source"))});
}

void OverrideLogTab::show_log(const std::vector<OverrideChange>& log) {
    std::vector<TableRow> rows;
    rows.reserve(log.size());
    // Walks the log from its end, so the last entry becomes the top row: a, b, c is shown as c, b,
    // a.
    for (auto it = log.rbegin(); it != log.rend(); ++it)
        rows.push_back({{qs(it->time), qs(it->kind), qs(it->alias), qs(it->before), qs(it->after), qs(it->source)}});
    model_->set_rows(std::move(rows));
}

}  // namespace corvane
