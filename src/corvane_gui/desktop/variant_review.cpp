#include "corvane_gui/desktop/variant_review.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTableView>

#include "corvane_core/text.h"
#include "corvane_gui/desktop/row_model.h"
#include "corvane_gui/desktop/texts.h"
#include "corvane_gui/desktop/window_util.h"

namespace corvane {

VariantReview::VariantReview(std::vector<VariantGroup> groups, const std::string& language, QWidget* parent)
    : QDialog(parent, Qt::Window), language_(language),
      groups_(std::make_shared<const std::vector<VariantGroup>>(std::move(groups))) {
    setup_secondary_window(this, t(language_, "station_variant_title"), {940, 620}, {760, 480});
    setObjectName("variant_review");
    QVBoxLayout* layout = framed_layout(this, t(language_, "station_variant_title"));
    layout->addWidget(hint_label(t(language_, "station_variant_hint"), 880));
    QPushButton* close = named_button(t(language_, "close"), "close");
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    if (groups_->empty()) {
        layout->addWidget(new QLabel(qs(t(language_, "station_variant_none"))));
        layout->addStretch(1);
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        row->addWidget(close);
        layout->addLayout(row);
        return;
    }
    build_table(layout);

    auto* buttons = new QHBoxLayout;
    QPushButton* all = named_button(t(language_, "variant_accept_all"), "accept_all");
    QPushButton* selected = named_button(t(language_, "variant_accept_selected"), "accept_selected");
    QPushButton* edit = named_button(t(language_, "variant_edit_mappings"), "edit_mappings");
    buttons->addWidget(all);
    buttons->addWidget(selected);
    buttons->addWidget(edit);
    buttons->addStretch(1);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    connect(all, &QPushButton::clicked, this, [this] { Q_EMIT accept_requested(*groups_, false); });
    connect(selected, &QPushButton::clicked, this, [this] {
        std::vector<VariantGroup> chosen;
        for (int r : selected_rows_or_focused(view_))
            if (const TableRow* row = model_->row(r)) chosen.push_back((*groups_)[static_cast<size_t>(row->tag)]);
        Q_EMIT accept_requested(chosen, true);
    });
    connect(edit, &QPushButton::clicked, this, &VariantReview::edit_requested);
    view_->selectionModel()->setCurrentIndex(model_->index(0, 0),
                                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    show_details(0);
}

void VariantReview::build_table(QVBoxLayout* layout) {
    // A filter over the groups (field, label and spellings): thousands of groups are
    // too many to scroll through.
    auto* filter_row = new QHBoxLayout;
    filter_row->addWidget(new QLabel(qs(t(language_, "quality_filter"))));
    auto* filter = new QLineEdit;
    filter->setObjectName("filter");
    filter_row->addWidget(filter, 1);
    layout->addLayout(filter_row);

    model_ = new RowModel({{"field", qs(t(language_, "station_variant_field")), 105, false},
                           {"group", qs(t(language_, "station_variant_group")), 260, false},
                           {"spellings", qs(t(language_, "station_variant_spellings")), 90, true},
                           {"total", qs(t(language_, "station_variant_total")), 90, true}},
                          this);
    // Cells and search texts are made from the groups when painted or first filtered.
    std::vector<TableRow> rows(groups_->size());
    for (size_t i = 0; i < rows.size(); ++i) rows[i].tag = static_cast<long long>(i);
    auto groups = groups_;
    model_->set_lazy_rows(
        std::move(rows),
        [groups](long long tag, int column) -> QString {
            const VariantGroup& g = (*groups)[static_cast<size_t>(tag)];
            switch (column) {
                case 0: return qs(g.field);
                case 1: return qs(g.label);
                case 2: return QString::number(g.names.size());
                case 3: return QString::number(g.total);
                default: return {};
            }
        },
        [groups](long long tag) {
            const VariantGroup& g = (*groups)[static_cast<size_t>(tag)];
            std::string text = casefold(g.field) + " " + casefold(g.label);
            for (const auto& [name, count] : g.names) text += " " + casefold(name);
            return text;
        });
    view_ = make_table_view(model_, true, {"spellings", "total"});
    view_->setObjectName("table");
    view_->horizontalHeader()->setStretchLastSection(false);
    details_ = new QPlainTextEdit;
    details_->setObjectName("details");
    details_->setReadOnly(true);
    auto* split = new QSplitter(Qt::Horizontal);
    split->addWidget(view_);
    split->addWidget(details_);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    // All four columns in view at the window's first size; the details take the rest.
    int columns_width = view_->verticalHeader()->width() + 24;
    for (int c = 0; c < model_->columnCount(); ++c) columns_width += view_->horizontalHeader()->sectionSize(c);
    split->setSizes({columns_width, std::max(240, 920 - columns_width)});
    split->setChildrenCollapsible(false);
    layout->addWidget(split, 1);
    connect(view_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { show_details(current.row()); });
    connect(filter, &QLineEdit::textChanged, this,
            [this](const QString& text) { model_->filter(casefold(trim(text.toStdString()))); });
}

void VariantReview::show_details(int shown) {
    const TableRow* row = model_->row(shown);
    if (!row) return;
    auto tr = [this](const char* key) { return t(language_, key); };
    const VariantGroup& g = (*groups_)[static_cast<size_t>(row->tag)];
    std::string text = tr("station_variant_field") + ": " + g.field + "\n" + tr("station_variant_group") + ": " +
                       g.label + "\n" + tr("station_variant_total") + ": " + std::to_string(g.total) + "\n\n" +
                       tr("station_variant_detail") + ":\n";
    std::string spellings;
    for (const auto& [name, count] : g.names) spellings += "- " + name + ": " + std::to_string(count) + "\n";
    text += spellings + "\n" + tr("variant_compare_title") + ":\n" + tr("variant_before") + "\n" + spellings +
            tr("variant_after") + "\n";
    if (!g.names.empty()) text += "- " + g.names.front().first + ": " + std::to_string(g.total) + "\n";
    details_->setPlainText(qs(text));
}

}  // namespace corvane
