/*
 * Shows the parser quality issues in a table and narrows them as the user types. The table holds
 * one row per issue, tagged with its index, and a grey message row at the end, tagged -1.
 * prepare_rows builds these rows with their search texts and touches no widget; show_rows hands
 * them to the model and then runs refresh_filter. That method decides between the issues and the
 * grey row, so it has to run after each change of rows, filter text or language that affects the
 * message.
 */
#include "corvane_gui/desktop/quality_tab.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QVBoxLayout>

#include "corvane_core/text.h"
#include "corvane_gui/desktop/row_model.h"
#include "corvane_gui/desktop/texts.h"
#include "corvane_gui/desktop/window_util.h"

namespace corvane {

QualityTab::QualityTab(QWidget* parent) : QWidget(parent) {
    setObjectName("quality_tab");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    auto* filter_row = new QHBoxLayout;
    filter_label_ = new QLabel;
    filter_row->addWidget(filter_label_);
    filter_entry_ = new QLineEdit;
    filter_entry_->setObjectName("quality_filter");
    filter_label_->setBuddy(filter_entry_);
    filter_entry_->setMinimumWidth(QFontMetrics(filter_entry_->font()).averageCharWidth() * 38);
    filter_row->addWidget(filter_entry_, 1);
    layout->addLayout(filter_row);
    model_ = new RowModel({{"issue", {}, 210, false},
                           {"field", {}, 130, false},
                           {"line", {}, 120, true},
                           {"number", {}, 100, true},
                           {"detail", {}, 760, false}},
                          this);
    // Single selection; line and number sort by the first number in their cells, the other columns
    // by case-folded text. The view gets its parent when it is added to the layout.
    view_ = make_table_view(model_, false, {"line", "number"});
    view_->setObjectName("quality_table");
    layout->addWidget(view_, 1);
    connect(filter_entry_, &QLineEdit::textChanged, this, &QualityTab::refresh_filter);
}

void QualityTab::set_language(const std::string& language) {
    language_ = language;
    filter_label_->setText(qs(t(language, "quality_filter")));
    // The order must follow the columns given to the model in the constructor, since headings are
    // matched by position.
    model_->set_headings({qs(t(language, "quality_issue")), qs(t(language, "quality_field")),
                          qs(t(language, "quality_line")), qs(t(language, "quality_number")),
                          qs(t(language, "quality_detail"))});
    // The grey row, when it shows, in the new language (shown rows keep their order).
    if (model_->rowCount() == 1 && model_->row(0)->tag < 0) refresh_filter();
}

PreparedRows QualityTab::prepare_rows(const std::vector<QualityIssue>& rows, const std::string& language) {
    // The search text of a row is prepared once; each keystroke is then one scan. The grey
    // row is stored last, with no search text, and shown only when nothing else is.
    PreparedRows prepared;
    std::vector<TableRow>& table = prepared.rows;
    std::vector<std::string>& search = prepared.search;
    table.reserve(rows.size() + 1);
    search.reserve(rows.size() + 1);
    for (size_t i = 0; i < rows.size(); ++i) {
        const QualityIssue& q = rows[i];
        const std::string line = std::to_string(q.line);
        // The cells are in column order. The tag is the issue's index in rows and is never
        // negative, which is how the filters tell issues from the grey row.
        table.push_back({{qs(q.issue), qs(q.field), qs(q.page + ":" + line), qs(q.number), qs(q.detail)},
                         {}, {}, static_cast<long long>(i)});
        // Case-folded here, as the filter text is in refresh_filter; the model compares the two as
        // they are.
        search.push_back(casefold(q.issue + " " + q.field + " " + q.page + " " + line + " " + q.number + " " + q.detail));
    }
    table.push_back({{qs(t(language, "parser_quality")), {}, {}, {},
                      qs(t(language, rows.empty() ? "analysis_unavailable" : "quality_none"))},
                     {}, QColor("#777777"), -1});
    // Keeps the search texts as many as the rows. RowModel::set_rows discards the prepared texts
    // when the counts differ and builds its own from the cells.
    search.emplace_back();
    return prepared;
}

void QualityTab::show_rows(std::vector<QualityIssue> rows, const std::string& language) {
    // Must come before the move in the next line, which hands the issues on and leaves nothing to
    // prepare from.
    PreparedRows table = prepare_rows(rows, language);
    show_rows(std::move(rows), std::move(table));
}

// The table must have been made from the same rows: rows_ supplies the count and the empty case of
// the grey message, while the model shows the table.
void QualityTab::show_rows(std::vector<QualityIssue> rows, PreparedRows table) {
    rows_ = std::move(rows);
    model_->set_rows(std::move(table.rows), std::move(table.search));
    // set_rows shows everything, the grey row included; this call hides it again and applies the
    // filter text already typed.
    refresh_filter();
}

void QualityTab::refresh_filter() {
    const std::string filter = casefold(trim(filter_entry_->text().toStdString()));
    // An empty filter text matches every row, so the tag test is what keeps the grey row out.
    model_->filter(filter, [](const TableRow& r) { return r.tag >= 0; });
    if (model_->rowCount() > 0) return;
    // The grey row: no issues at all, or none the filter lets through.
    const std::string text = rows_.empty() ? t(language_, "analysis_unavailable")
                             : filter.empty() ? t(language_, "quality_none")
                                              : t(language_, "quality_filter_none", {{"count", std::to_string(rows_.size())}});
    // Columns 0 and 4 are issue and detail, the two that prepare_rows fills in the grey row. With
    // 3 issues and a filter that matches none, the detail is the quality_filter_none text with
    // count 3.
    for (const auto& [column, words] : {std::pair{0, t(language_, "parser_quality")}, std::pair{4, text}})
        model_->set_stored_cells(column, [&words](const TableRow& r) -> std::optional<QString> {
            // No value leaves the cell of an issue row as it is.
            if (r.tag >= 0) return std::nullopt;
            return qs(words);
        });
    // The second pass drops the filter text, which the grey row need not contain, and selects by
    // the tag instead.
    model_->filter("", [](const TableRow& r) { return r.tag < 0; });
}

}  // namespace corvane
