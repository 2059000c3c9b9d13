#include "corvane_gui/desktop/code_candidates_window.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTableView>

#include "corvane_core/text.h"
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
    auto tr = [this](const char* key) { return t(language_, key); };
    setup_secondary_window(this, tr("discoverer_code_title"), {1180, 680}, {880, 520});
    setObjectName("code_candidates");
    QVBoxLayout* layout = framed_layout(this, tr("discoverer_code_title"));
    layout->addWidget(hint_label(tr("discoverer_code_hint"), 1120));
    auto* close_row = new QHBoxLayout;
    close_row->addStretch(1);
    QPushButton* close = named_button(tr("close"), "close");
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    close_row->addWidget(close);
    if (rows_->empty()) {
        layout->addWidget(new QLabel(qs(tr("discoverer_code_none"))));
        layout->addStretch(1);
        layout->addLayout(close_row);
        return;
    }
    model_ = new RowModel({{"discoverer", qs(tr("col_discoverer")), 260, false},
                           {"station", qs(tr("col_station")), 210, false},
                           {"from_discoverer", qs(tr("discoverer_code_from_discoverer")), 190, false},
                           {"from_station", qs(tr("discoverer_code_from_station")), 190, false},
                           {"count", qs(tr("discoverer_code_count")), 84, true},
                           {"example", qs(tr("discoverer_code_example")), 92, true}},
                          this);
    // Thousands of rows on the full catalogue: cells are made when painted or sorted.
    std::vector<TableRow> rows(rows_->size());
    for (size_t i = 0; i < rows_->size(); ++i) rows[i].tag = static_cast<long long>(i);
    auto data = rows_;
    model_->set_lazy_rows(
        std::move(rows),
        [data](long long tag, int column) -> QString {
            const CodeCandidateRow& r = (*data)[static_cast<size_t>(tag)];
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
            return casefold(r.discoverer + " " + r.station + " " + r.discoverer_codes + " " + r.station_codes + " " +
                            std::to_string(r.count) + " " + r.example);
        });
    QTableView* view = make_table_view(model_, false, {"count"});
    view->setObjectName("table");
    // At least 60 px each; the columns keep their content's width (or the user's) and the
    // last one takes the rest, instead of equal shares that cut the long station names.
    view->horizontalHeader()->setMinimumSectionSize(60);
    const QString score_note = qs(tr("discoverer_code_score_note"));
    const auto& columns = model_->columns();
    new ColumnTips(view, tooltip,
                   {columns[0].heading, columns[1].heading, score_note, score_note, columns[4].heading, columns[5].heading});
    connect(this, &QObject::destroyed, tooltip, &Tooltip::hide);
    details_ = new QPlainTextEdit;
    details_->setObjectName("details");
    details_->setReadOnly(true);
    details_->setMinimumHeight(QFontMetrics(details_->font()).lineSpacing() * 8 + 12);
    auto* split = new QSplitter(Qt::Vertical);
    split->addWidget(view);
    split->addWidget(details_);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    split->setChildrenCollapsible(false);
    layout->addWidget(split, 1);
    layout->addLayout(close_row);
    connect(view->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { show_details(current.row()); });
    view->selectionModel()->setCurrentIndex(model_->index(0, 0),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    show_details(0);
}

void CodeCandidatesWindow::show_details(int shown) {
    const TableRow* row = model_->row(shown);
    if (!row) return;
    auto tr = [this](const char* key) { return t(language_, key); };
    const CodeCandidateRow& r = (*rows_)[static_cast<size_t>(row->tag)];
    std::string text = tr("col_discoverer") + ": " + r.discoverer + "\n" + tr("col_station") + ": " + r.station + "\n" +
                       tr("discoverer_code_count") + ": " + std::to_string(r.count) + "\n" +
                       tr("discoverer_code_example") + ": " + r.example + "\n\n" + tr("discoverer_code_score_note") +
                       "\n\n";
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
