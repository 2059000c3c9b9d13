/*
 * Shows code candidates in a table, with a pane below that spells out the current row. The records
 * sit once in a constant shared vector; the table model holds just an index per row, the tag, and
 * fetches cell texts through callbacks. A change of the current row runs show_details, which goes
 * from table row to tag to record. The constructor creates its widgets without captions and ends
 * in set_language, which words them all and can be called again later. With an empty list there is
 * no model, table or pane, just a label and the close button.
 */
#include "corvane_gui/desktop/code_candidates_window.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>

#include "corvane_core/text.h"
#include "corvane_gui/desktop/column_fit.h"
#include "corvane_gui/desktop/column_tips.h"
#include "corvane_gui/desktop/row_model.h"
#include "corvane_gui/desktop/texts.h"
#include "corvane_gui/desktop/tooltip.h"
#include "corvane_gui/desktop/window_util.h"

namespace corvane {

CodeCandidatesWindow::CodeCandidatesWindow(std::vector<CodeCandidateRow> rows_in, const std::string& language,
                                           Tooltip* tooltip, QWidget* parent)
    : QDialog(parent, Qt::Window), language_(language),
      rows_(std::make_shared<const std::vector<CodeCandidateRow>>(std::move(rows_in))) {
    setup_secondary_window(this, "", {1180, 680}, {880, 520});
    setObjectName("code_candidates");
    QVBoxLayout* layout = framed_layout(this, "");
    headline_ = add_headline(layout);
    hint_ = hint_label("", 1120);
    layout->addWidget(hint_);
    auto* close_row = new QHBoxLayout;
    close_row->addStretch(1);
    close_ = named_button("", "close");
    connect(close_, &QPushButton::clicked, this, &QDialog::close);
    close_row->addWidget(close_);
    if (rows_->empty()) {
        none_ = new QLabel;
        none_->setObjectName("none");
        layout->addWidget(none_);
        layout->addStretch(1);
        layout->addLayout(close_row);
        // On this path model_, view_ and details_ stay null; set_language reaches them only behind
        // its test of model_.
        set_language(language_);
        return;
    }
    // The least widths: at the window's least size every column still shows.
    model_ = new RowModel({{"discoverer", QString(), 150, false},
                           {"station", QString(), 130, false},
                           {"from_discoverer", QString(), 140, false},
                           {"from_station", QString(), 140, false},
                           {"count", QString(), 66, true},
                           {"example", QString(), 80, true}},
                          this);
    // Thousands of rows on the full catalogue: cells are made when painted or sorted.
    std::vector<TableRow> rows(rows_->size());
    // The tag is the index into rows_, not the position on screen. It stays with its row when the
    // table is sorted, so record 7 is still found by tag 7 when it is shown first.
    for (size_t i = 0; i < rows_->size(); ++i) rows[i].tag = static_cast<long long>(i);
    // The callbacks hold the shared pointer, not the window, so the records live as long as either
    // of them needs them.
    auto data = rows_;
    model_->set_lazy_rows(
        std::move(rows),
        [data](long long tag, int column) -> QString {
            const CodeCandidateRow& r = (*data)[static_cast<size_t>(tag)];
            // The numbers follow the column order given to RowModel above; the headings in
            // set_language follow it too. A new column has to go into all three places.
            switch (column) {
                case 0: return qs(r.discoverer);
                case 1: return qs(r.station);
                case 2: return qs(r.discoverer_codes);
                case 3: return qs(r.station_codes);
                case 4: return QString::number(r.count);
                case 5: return qs(r.example);
                default: return {};
            }
        },
        [data](long long tag) {
            const CodeCandidateRow& r = (*data)[static_cast<size_t>(tag)];
            // All six columns as one case-folded string, with spaces between them so that the end
            // of one text does not run into the start of the next.
            return casefold(r.discoverer + " " + r.station + " " + r.discoverer_codes + " " + r.station_codes + " " +
                            std::to_string(r.count) + " " + r.example);
        });
    QTableView* view = view_ = make_table_view(model_, false, {"count"});
    view->setObjectName("table");
    // At least 60 px each; the columns keep their content's width (or the user's) and the
    // last one takes the rest, instead of equal shares that cut the long station names.
    // Where the window is too narrow for all that, the widest texts are cut instead of the
    // count and the example pushed out of the window.
    view->horizontalHeader()->setMinimumSectionSize(60);
    // The last column keeps 80 px, its preset width. The presets of the other five add up to 626
    // px, so 706 px in all, within the least window width of 880.
    fit_columns_to_content(view)->keep_within_view(80);
    // The tips are looked up when shown: they follow the headings' language.
    new ColumnTips(view, tooltip, [this](int column) {
        // The two code columns explain the score; the others repeat their heading, which helps
        // where it is cut. A column outside the model gives an empty text, which means no tip.
        if (column == 2 || column == 3) return qs(t(language_, "discoverer_code_score_note"));
        const auto& columns = model_->columns();
        return column >= 0 && column < static_cast<int>(columns.size()) ? columns[static_cast<size_t>(column)].heading
                                                                         : QString();
    });
    // The tooltip is handed in from outside and shared, so a tip still showing would outlast the
    // window.
    connect(this, &QObject::destroyed, tooltip, &Tooltip::hide);
    details_ = new QPlainTextEdit;
    details_->setObjectName("details");
    details_->setReadOnly(true);
    // Room for about eight lines: with a line spacing of 15 px that is 132 px.
    details_->setMinimumHeight(QFontMetrics(details_->font()).lineSpacing() * 8 + 12);
    auto* split = new QSplitter(Qt::Vertical);
    split->addWidget(view);
    split->addWidget(details_);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    split->setChildrenCollapsible(false);
    layout->addWidget(split, 1);
    layout->addLayout(close_row);
    // Connected before the first row is made current below, so that this first change already
    // reaches show_details.
    connect(view->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { show_details(current.row()); });
    view->selectionModel()->setCurrentIndex(model_->index(0, 0),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    set_language(language_);
}

void CodeCandidatesWindow::set_language(const std::string& language) {
    language_ = language;
    auto tr = [this](const char* key) { return qs(t(language_, key)); };
    setWindowTitle(tr("discoverer_code_title"));
    headline_->setText(tr("discoverer_code_title"));
    hint_->setText(tr("discoverer_code_hint"));
    close_->setText(tr("close"));
    if (none_) none_->setText(tr("discoverer_code_none"));
    if (model_) {
        model_->set_headings({tr("col_discoverer"), tr("col_station"), tr("discoverer_code_from_discoverer"),
                              tr("discoverer_code_from_station"), tr("discoverer_code_count"),
                              tr("discoverer_code_example")});
        // Setting the text scrolls the pane back to the top, so the position is kept and put back.
        // The scroll bar limits it if the new text is shorter.
        const int top = details_->verticalScrollBar()->value();
        if (view_->currentIndex().isValid()) show_details(view_->currentIndex().row());
        details_->verticalScrollBar()->setValue(top);
    }
    // After the captions, because setting a text replaces the one that carried the Alt letter.
    assign_button_mnemonics(this);
}

// Takes a row number of the table as it is sorted now and finds the record through the tag. If the
// model has no such row, the pane keeps what it shows.
void CodeCandidatesWindow::show_details(int shown) {
    const TableRow* row = model_->row(shown);
    if (!row) return;
    auto tr = [this](const char* key) { return t(language_, key); };
    const CodeCandidateRow& r = (*rows_)[static_cast<size_t>(row->tag)];
    std::string text = tr("col_discoverer") + ": " + r.discoverer + "\n" + tr("col_station") + ": " + r.station + "\n" +
                       tr("discoverer_code_count") + ": " + std::to_string(r.count) + "\n" +
                       tr("discoverer_code_example") + ": " + r.example + "\n\n" + tr("discoverer_code_score_note") +
                       "\n\n";
    // Appends one block to the text. An empty candidate list still gets its heading and a blank
    // line; the score is printed as it stands, with a percent sign.
    auto list = [&](const char* key, const CodeCandidates& candidates) {
        text += tr(key) + ":\n";
        for (const auto& c : candidates) text += "- " + c.code + " (" + std::to_string(c.score) + "%): " + c.name + "\n";
        text += "\n";
    };
    list("discoverer_code_from_discoverer", r.discoverer_candidates);
    list("discoverer_code_from_station", r.station_candidates);
    details_->setPlainText(qs(text));
}

}  // namespace corvane
