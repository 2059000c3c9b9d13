/*
 * Shows one change set in a table with a kind box and a text field above it. The rows are moved
 * into a table model, a filter proxy sits between the model and the view, and both filter controls
 * act on the proxy and then refresh the count of shown rows. The widgets are first made without
 * most of their texts; set_language fills these in and can run again at any time for another
 * language.
 */
#include "corvane_gui/desktop/changes_window.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

#include "corvane_gui/desktop/change_set_model.h"
#include "corvane_gui/desktop/column_fit.h"
#include "corvane_gui/desktop/row_model.h"
#include "corvane_gui/desktop/texts.h"
#include "corvane_gui/desktop/window_util.h"
#include "corvane_gui/evaluation/change_report.h"

namespace corvane {

ChangesWindow::ChangesWindow(std::optional<ChangeSet> latest, const std::string& language, QWidget* parent)
    : QDialog(parent, Qt::Window), language_(language) {
    setup_secondary_window(this, "", {1100, 640}, {760, 420});
    setObjectName("changes_window");
    QVBoxLayout* layout = framed_layout(this, "");
    headline_ = add_headline(layout);

    counts_ = new QLabel;
    counts_->setObjectName("changes_counts");
    counts_->setWordWrap(true);
    // Both texts are made once, here; set_language only places them in the translated sentence.
    // Without a set the pair stays empty and the window says that there are no changes.
    if (latest) counts_text_.emplace(change_time_text(latest->time), change_counts_text(latest->counts));
    layout->addWidget(counts_);
    if (latest && !latest->note.empty()) {
        auto* note = new QLabel(qs(latest->note));
        note->setObjectName("changes_note");
        note->setWordWrap(true);
        layout->addWidget(note);
    }

    auto* filters = new QHBoxLayout;
    auto* kind = kind_ = new QComboBox;
    kind->setObjectName("changes_kind");
    // The -1 stands for no kind filter. Its text stays empty until set_language fills entry 0, so
    // this entry has to remain the first.
    kind->addItem(QString(), -1);
    // The kinds are the change list's own words, the same in both languages.
    for (size_t k = 0; k < CHANGE_KIND_COUNT; ++k) kind->addItem(qs(std::string(CHANGE_KIND_TEXTS[k])), static_cast<int>(k));
    auto* kind_label = kind_label_ = new QLabel;
    kind_label->setBuddy(kind);
    auto* text = new QLineEdit;
    text->setObjectName("changes_filter");
    text->setClearButtonEnabled(true);
    auto* text_label = text_label_ = new QLabel;
    text_label->setBuddy(text);
    shown_ = new QLabel;
    shown_->setObjectName("changes_shown");
    filters->addWidget(kind_label);
    filters->addWidget(kind);
    filters->addSpacing(12);
    filters->addWidget(text_label);
    filters->addWidget(text, 1);
    filters->addSpacing(12);
    filters->addWidget(shown_);
    layout->addLayout(filters);

    // Counted before the next statement moves the rows out of `latest`.
    total_ = latest ? static_cast<long long>(latest->rows.size()) : 0;
    model_ = new ChangeSetModel(latest ? std::move(latest->rows) : std::vector<ChangeRow>{}, this);
    proxy_ = new ChangeFilterModel(this);
    proxy_->setSourceModel(model_);
    layout->addWidget(make_table_view(), 1);

    buttons_ = close_button_box(this, "changes_buttons");
    layout->addWidget(buttons_);

    // Connected only now, because adding the first entry already changes the current index, at a
    // time when proxy_ is still null. The entry's data decides: -1 becomes no filter, 0 the first
    // kind.
    connect(kind, &QComboBox::currentIndexChanged, this, [this, kind](int) {
        const int k = kind->currentData().toInt();
        proxy_->set_kind(k < 0 ? std::nullopt : std::optional<ChangeKind>(static_cast<ChangeKind>(k)));
        update_shown();
    });
    connect(text, &QLineEdit::textChanged, this, [this](const QString& s) {
        proxy_->set_text(s);
        update_shown();
    });
    // Needs the labels, the kind box, the model, the proxy and the button box, so it comes after
    // all of them are made.
    set_language(language_);
    text->setFocus();
}

void ChangesWindow::set_language(const std::string& language) {
    language_ = language;
    auto tr = [this](const char* key, const TextValues& values = {}) { return qs(t(language_, key, values)); };
    setWindowTitle(tr("changes_title"));
    headline_->setText(tr("changes_title"));
    counts_->setText(counts_text_ ? tr("changes_counts", {{"time", counts_text_->first}, {"counts", counts_text_->second}})
                                  : tr("changes_none"));
    kind_label_->setText(tr("changes_kind_label"));
    text_label_->setText(tr("changes_filter_label"));
    // Only the text of the entry changes; its data and the current choice stay, so a filter
    // survives a change of language.
    kind_->setItemText(0, tr("changes_all_kinds"));
    model_->set_headings({tr("changes_col_kind"), tr("changes_col_number"), tr("changes_col_name"),
                          tr("changes_col_field"), tr("changes_col_before"), tr("changes_col_after")});
    // The mnemonics come after the new texts, since setText replaces a button's whole text with
    // any mnemonic in it.
    for (QAbstractButton* b : buttons_->buttons()) b->setText(tr("changes_close"));
    update_shown();
    assign_button_mnemonics(this);
}

QTableView* ChangesWindow::make_table_view() {
    auto* view = new QTableView;
    view->setObjectName("changes_table");
    view->setModel(proxy_);
    apply_table_look(view, true);
    // The least widths, within the table at the window's least size; the rows' content
    // widens them, the last one takes what is left.
    const int widths[] = {120, 80, 150, 110, 130, 110};
    // One width for each column, so a new column needs a new entry in the list. Together they take
    // 700 pixels, less than the window's least width of 760.
    for (int c = 0; c < ChangeSetModel::COLUMN_COUNT; ++c) view->setColumnWidth(c, widths[c]);
    // In number order first; a click on a heading sorts by that column.
    view->setSortingEnabled(true);
    view->sortByColumn(ChangeSetModel::NUMBER, Qt::AscendingOrder);
    fit_columns_to_content(view);
    attach_table_menu(view);
    return view;
}


// The proxy counts only the rows it accepts, while total_ stays as it was at the start: 3 matches
// among 40 rows give 3 and 40. Has to run after each filter or language change.
void ChangesWindow::update_shown() {
    shown_->setText(qs(t(language_, "changes_shown",
                         {{"shown", std::to_string(proxy_->rowCount())}, {"total", std::to_string(total_)}})));
}

}  // namespace corvane
