/*
 * Shows names with their counts in a list that narrows as a filter is typed, and signals when one
 * is chosen. The owner hands the names in through show_names, null while they load; typing calls
 * the same method again with the stored pointer. display_map_ leads from a shown line back to its
 * bare name, and selected_name reads the choice through it. The signal carries no name, so the
 * receiver has to ask selected_name, which may be empty.
 */
#include "corvane_gui/desktop/name_picker.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "corvane_core/statistics.h"
#include "corvane_core/text.h"
#include "corvane_gui/desktop/texts.h"
#include "corvane_gui/desktop/window_util.h"

namespace corvane {

NamePicker::NamePicker(const QString& filter, const std::string& language, QWidget* parent)
    : QDialog(parent, Qt::Window), language_(language) {
    setup_secondary_window(this, "", {560, 620}, {420, 360});
    setObjectName("name_picker");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);
    auto* filter_row = new QHBoxLayout;
    filter_label_ = new QLabel;
    filter_row->addWidget(filter_label_);
    filter_entry_ = new QLineEdit(filter);
    filter_entry_->setObjectName("name_filter");
    filter_label_->setBuddy(filter_entry_);
    filter_row->addWidget(filter_entry_, 1);
    layout->addLayout(filter_row);
    list_ = new QListWidget;
    list_->setObjectName("name_list");
    // Lets Qt measure one row instead of up to 1,000 on a refill.
    list_->setUniformItemSizes(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(list_, 1);
    counts_hint_ = new QLabel;
    counts_hint_->setObjectName("name_counts_hint");
    counts_hint_->setWordWrap(true);
    layout->addWidget(counts_hint_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    close_ = new QPushButton;
    apply_ = new QPushButton;
    apply_->setObjectName("name_select");
    buttons->addWidget(close_);
    buttons->addSpacing(6);
    buttons->addWidget(apply_);
    layout->addLayout(buttons);
    // Connected after the entry got its starting text, so that text sends no filter_changed.
    connect(filter_entry_, &QLineEdit::textChanged, this, [this](const QString& text) {
        show_names(names_);
        Q_EMIT filter_changed(text);
    });
    // Enter (or a double click) on a name applies it; Enter in the filter applies the
    // selected name, or the only one the filter left.
    connect(list_, &QListWidget::itemActivated, this, &NamePicker::choose_requested);
    connect(filter_entry_, &QLineEdit::returnPressed, this, [this] {
        // With one row left, Enter picks it. That row may be the loading or no-entries line: it
        // gets selected, but selected_name stays empty and nothing is signalled.
        if (selected_name().empty() && list_->count() == 1) list_->setCurrentRow(0);
        if (!selected_name().empty()) Q_EMIT choose_requested();
    });
    filter_entry_->installEventFilter(this);
    connect(apply_, &QPushButton::clicked, this, &NamePicker::choose_requested);
    connect(close_, &QPushButton::clicked, this, &QDialog::close);
    set_language(language_);
    filter_entry_->setFocus();
}

void NamePicker::set_language(const std::string& language) {
    language_ = language;
    setWindowTitle(qs(t(language_, "name_picker_title")));
    filter_label_->setText(qs(t(language_, "name_filter")));
    // Shared discoveries give fractional counts ("1031.67"): said under the list and on it.
    counts_hint_->setText(qs(t(language_, "name_counts_hint")));
    list_->setToolTip(counts_hint_->text());
    close_->setText(qs(t(language_, "close")));
    apply_->setText(qs(t(language_, "name_select")));
    // Runs after the captions are set, since setText replaces a whole caption, its mnemonic
    // included.
    assign_button_mnemonics(this);
    // The names themselves read the same in both languages; only the placeholder line
    // (loading, nothing found) is made again, so a selected name stays selected.
    if (display_map_.empty() && list_->count() > 0) show_names(names_);
}

// Keeps the pointer, not a copy: the names must stay alive until another call replaces it, because
// typing reads them again.
void NamePicker::show_names(const NameChoices* names) {
    names_ = names;
    list_->clear();
    display_map_.clear();
    if (!names_) {
        list_->addItem(qs(t(language_, "name_loading")));
        return;
    }
    // Casefolded like each name below, so " SMI " becomes "smi" and finds "Smith".
    const std::string filter = casefold(trim(filter_entry_->text().toStdString()));
    QStringList lines;
    for (const auto& [name, count] : *names_) {
        // The limit counts lines that passed the filter, so a name far down the list still appears
        // once the filter is narrow enough.
        if (lines.size() >= 1000) break;
        if (!filter.empty() && !contains(casefold(name), filter)) continue;
        QString line = qs(name + " (" + format_count_value(count) + ")");
        display_map_.emplace(line, name);
        lines.push_back(std::move(line));
    }
    // This line is left out of display_map_, so selecting it yields no name.
    if (lines.isEmpty()) lines.push_back(qs(t(language_, "name_no_entries")));
    list_->addItems(lines);
}

std::string NamePicker::selected_name() const {
    QListWidgetItem* item = list_->currentItem();
    // An item can be current without being selected; that counts as no choice.
    if (!item || !item->isSelected()) return {};
    auto it = display_map_.find(item->text());
    return it == display_map_.end() ? std::string() : it->second;
}

bool NamePicker::eventFilter(QObject* watched, QEvent* event) {
    if (watched == filter_entry_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Down && list_->count() > 0) {
        list_->setFocus(Qt::TabFocusReason);
        if (!list_->currentItem() || !list_->currentItem()->isSelected()) list_->setCurrentRow(0);
        // Swallows the key, so the line edit does not handle it as well.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace corvane
