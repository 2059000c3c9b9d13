/*
 * Shows groups of spelling variants in a filterable table beside a details pane, and lets the user
 * accept the shown or the selected ones. The groups sit in one shared, constant vector, and each
 * table row carries its group's index there as its tag, so the table, the details and the buttons
 * find the same group whatever the filter hides. The constructor builds the widgets without texts,
 * and set_language() then fills them in, as it does again at a later change of language. Nothing
 * is accepted here: the choice leaves through the accept_requested and edit_requested signals.
 */
#include "corvane_gui/desktop/variant_review.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>

#include "corvane_core/text.h"
#include "corvane_gui/desktop/column_fit.h"
#include "corvane_gui/desktop/row_model.h"
#include "corvane_gui/desktop/texts.h"
#include "corvane_gui/desktop/window_util.h"

namespace corvane {

VariantReview::VariantReview(std::vector<VariantGroup> groups, const std::string& language, QWidget* parent)
    : QDialog(parent, Qt::Window), language_(language),
      groups_(std::make_shared<const std::vector<VariantGroup>>(std::move(groups))) {
    setup_secondary_window(this, "", {940, 620}, {760, 480});
    setObjectName("variant_review");
    QVBoxLayout* layout = framed_layout(this, "");
    headline_ = add_headline(layout);
    hint_ = hint_label("", 880);
    layout->addWidget(hint_);
    QPushButton* close = named_button("", "close");
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    // Each button is stored with its text key, so that set_language() can label them in one loop.
    buttons_.push_back({close, "close"});
    // With no groups the dialog is just a note and the close button. The table, its model, the
    // filter and the details are not built on this path, which is why set_language() and
    // label_all_button() test their pointers before use.
    if (groups_->empty()) {
        none_ = new QLabel;
        none_->setObjectName("none");
        layout->addWidget(none_);
        layout->addStretch(1);
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        row->addWidget(close);
        layout->addLayout(row);
        set_language(language_);
        return;
    }
    build_table(layout);

    auto* buttons = new QHBoxLayout;
    QPushButton* all = named_button("", "accept_all");
    QPushButton* selected = named_button("", "accept_selected");
    QPushButton* edit = named_button("", "edit_mappings");
    buttons_.push_back({all, "variant_accept_all"});
    buttons_.push_back({selected, "variant_accept_selected"});
    buttons_.push_back({edit, "variant_edit_mappings"});
    buttons->addWidget(all);
    buttons->addWidget(selected);
    buttons->addWidget(edit);
    buttons->addStretch(1);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    // Kept apart from the list as well, because this button's text also depends on the filter.
    all_ = all;
    // "Alle" is every group the filter shows, never one it hides.
    connect(all, &QPushButton::clicked, this, [this] {
        std::vector<VariantGroup> shown;
        for (int r = 0; r < model_->rowCount(); ++r)
            if (const TableRow* row = model_->row(r)) shown.push_back((*groups_)[static_cast<size_t>(row->tag)]);
        // An empty choice ends in a message and no signal, so a receiver always gets at least one
        // group. The signal's second argument is false for the shown groups and true for the
        // selected ones.
        if (shown.empty()) return tell(t(language_, "variant_none_shown"));
        Q_EMIT accept_requested(shown, false);
    });
    connect(selected, &QPushButton::clicked, this, [this] {
        std::vector<VariantGroup> chosen;
        // Selected rows are positions in the filtered table; only the tag leads from there to the
        // right group.
        for (const QModelIndex& index : view_->selectionModel()->selectedRows())
            if (const TableRow* row = model_->row(index.row())) chosen.push_back((*groups_)[static_cast<size_t>(row->tag)]);
        if (chosen.empty()) return tell(t(language_, "variant_none_selected"));
        Q_EMIT accept_requested(chosen, true);
    });
    connect(edit, &QPushButton::clicked, this, &VariantReview::edit_requested);
    // Needs the connection made in build_table(): making the first row current is what first fills
    // the details. Row 0 exists, since the empty case has returned above.
    view_->selectionModel()->setCurrentIndex(model_->index(0, 0),
                                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    set_language(language_);
}

// The language is stored first because the helper, show_details() and label_all_button() all read
// it from the member.
void VariantReview::set_language(const std::string& language) {
    language_ = language;
    auto tr = [this](const char* key) { return qs(t(language_, key)); };
    setWindowTitle(tr("station_variant_title"));
    headline_->setText(tr("station_variant_title"));
    hint_->setText(tr("station_variant_hint"));
    if (none_) none_->setText(tr("station_variant_none"));
    if (filter_label_) filter_label_->setText(tr("quality_filter"));
    if (model_) {
        // The headings follow the column order given to the model in build_table(): field, group,
        // spellings, total.
        model_->set_headings({tr("station_variant_field"), tr("station_variant_group"), tr("station_variant_spellings"),
                              tr("station_variant_total")});
        // The details of the focused group again, where they were scrolled to.
        const int top = details_->verticalScrollBar()->value();
        if (view_->currentIndex().isValid())
            show_details(view_->currentIndex().row());
        else if (model_->rowCount() == 0)
            details_->setPlainText(tr("variant_none_shown"));
        // Setting the text sends the pane back to its top, so the position read before is put
        // back; the scroll bar clamps it if the new text is shorter.
        details_->verticalScrollBar()->setValue(top);
    }
    for (const auto& [button, key] : buttons_) button->setText(tr(key));
    // Has to follow the loop, which has just given the button its unfiltered text.
    label_all_button();
}

// The count is the model's current row count, so this must run after the model is filtered: if 3
// of 40 groups are left, the text is given 3. A filter of blanks counts as none, in line with the
// trimming in apply_filter(). The mnemonics are assigned anew because the changed text may no
// longer fit the old ones.
void VariantReview::label_all_button() {
    if (!all_) return;
    const bool filtered = filter_ && !trim(filter_->text().toStdString()).empty();
    all_->setText(qs(filtered ? t(language_, "variant_accept_shown", {{"count", std::to_string(model_->rowCount())}})
                              : t(language_, "variant_accept_all")));
    assign_button_mnemonics(this);
}

void VariantReview::tell(const std::string& text) {
    run_message_box(this, QMessageBox::Information, {}, qs(text));
}

void VariantReview::apply_filter(const QString& text) {
    // The focused group stays focused while the filter shows it; otherwise the first
    // shown group, and with none the details say so instead of showing a hidden group.
    const TableRow* before = view_->currentIndex().isValid() ? model_->row(view_->currentIndex().row()) : nullptr;
    // The tag is remembered rather than the row, since filtering renumbers the rows. Tags start at
    // 0, so -1 matches no group.
    const long long focused = before ? before->tag : -1;
    // The typed text is casefolded like the search texts made in build_table(); the two must stay
    // alike for the match to ignore case.
    model_->filter(casefold(trim(text.toStdString())));
    // With tag 7 focused and tags 2, 7 and 9 left, the loop picks row 1; with only 2 and 9 left,
    // row 0 stands. No rows at all give -1.
    int row = model_->rowCount() > 0 ? 0 : -1;
    for (int r = 0; r < model_->rowCount(); ++r)
        if (model_->row(r)->tag == focused) row = r;
    if (row >= 0) {
        // This also reduces a selection of several rows to the focused one.
        view_->selectionModel()->setCurrentIndex(model_->index(row, 0),
                                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // Called directly because currentRowChanged comes only when the current row changes, while
        // the same row number may now stand for another group.
        show_details(row);
    } else {
        details_->setPlainText(qs(t(language_, "variant_none_shown")));
    }
    label_all_button();
}

void VariantReview::build_table(QVBoxLayout* layout) {
    // A filter over the groups (field, label and spellings): thousands of groups are
    // too many to scroll through.
    auto* filter_row = new QHBoxLayout;
    filter_label_ = new QLabel;
    filter_row->addWidget(filter_label_);
    auto* filter = new QLineEdit;
    filter->setObjectName("filter");
    filter_label_->setBuddy(filter);
    filter_row->addWidget(filter, 1);
    layout->addLayout(filter_row);

    // The least widths; the pane beside the details shares its width among the columns.
    model_ = new RowModel({{"field", QString(), 60, false},
                           {"group", QString(), 90, false},
                           {"spellings", QString(), 70, true},
                           {"total", QString(), 70, true}},
                          this);
    // Cells and search texts are made from the groups when painted or first filtered.
    std::vector<TableRow> rows(groups_->size());
    // The tag is the group's index in the vector and the sole link between a row and its group, so
    // the vector must keep its order; being constant, it does.
    for (size_t i = 0; i < rows.size(); ++i) rows[i].tag = static_cast<long long>(i);
    // The callbacks hold their own share of the groups, which keeps these alive as long as the
    // model may ask for a cell or a search text.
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
            // Every spelling is part of the search text, so a group is also found by a variant
            // that its label does not show.
            std::string text = casefold(g.field) + " " + casefold(g.label);
            for (const auto& [name, count] : g.names) text += " " + casefold(name);
            return text;
        });
    view_ = make_table_view(model_, true, {"spellings", "total"});
    view_->setObjectName("table");
    view_->horizontalHeader()->setStretchLastSection(false);
    fit_columns_to_content(view_)->keep_within_view(0);
    details_ = new QPlainTextEdit;
    details_->setObjectName("details");
    details_->setReadOnly(true);
    auto* split = new QSplitter(Qt::Horizontal);
    split->addWidget(view_);
    split->addWidget(details_);
    // Extra width from enlarging the window is shared about 3 to 2 between table and details.
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    // All four columns in view at the window's first size; the details take the rest.
    int columns_width = view_->verticalHeader()->width() + 24;
    for (int c = 0; c < model_->columnCount(); ++c) columns_width += view_->horizontalHeader()->sectionSize(c);
    // Columns of 500 leave 420 for the details; columns of 750 would leave 170, so the minimum of
    // 240 applies.
    split->setSizes({columns_width, std::max(240, 920 - columns_width)});
    split->setChildrenCollapsible(false);
    layout->addWidget(split, 1);
    connect(view_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { show_details(current.row()); });
    filter_ = filter;
    connect(filter, &QLineEdit::textChanged, this, &VariantReview::apply_filter);
}

// Writes the group's data, then a comparison: before, each spelling with its own count; after, the
// first spelling alone with the group's total. Spellings A: 5 and B: 2 with a total of 7 give "-
// A: 5" and "- B: 2" before and "- A: 7" after. A row unknown to the model leaves the pane as it
// is.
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
    // The first name stands for the merged group, so the order of the names matters; a group
    // without names gets no line here.
    if (!g.names.empty()) text += "- " + g.names.front().first + ": " + std::to_string(g.total) + "\n";
    details_->setPlainText(qs(text));
}

}  // namespace corvane
