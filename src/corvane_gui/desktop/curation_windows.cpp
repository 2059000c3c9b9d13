// The curation windows: variant review, override editor, backups, undo, the change
// confirmation, the code-candidate window and the assignment review. Every change goes
// through the override store (atomic write, derived caches dropped); each edit reloads
// the store first, so two open windows never drop each other's saved changes.
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>

#include <filesystem>
#include <set>

#include "corvane_core/json_io.h"
#include "corvane_core/text.h"
#include "corvane_gui/curation/overrides.h"
#include "corvane_gui/desktop/corvane_app.h"
#include "corvane_gui/desktop/row_model.h"
#include "corvane_gui/desktop/tooltip.h"
#include "corvane_gui/desktop/window_util.h"

namespace corvane::desktop {

namespace fs = std::filesystem;

namespace {

// Constructing the layout with the dialog installs it there, so widgets added later become
// children of the dialog and are deleted with it. An empty heading adds no label; the override
// editor uses that.
QVBoxLayout* framed_layout(QDialog* dialog, const std::string& heading) {
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);
    if (!heading.empty()) {
        auto* label = new QLabel(qs(heading));
        label->setFont(ui_font(13, true));
        layout->addWidget(label);
    }
    return layout;
}

// The text depends on the language, the object name does not, so code that looks a button up
// should go by the name. The button has no parent until a layout takes it.
QPushButton* named_button(const std::string& text, const char* name) {
    auto* b = new QPushButton(qs(text));
    b->setObjectName(name);
    return b;
}

// The maximum width is what makes long hints break into lines; without it a wide window would
// stretch them into a single long line.
QLabel* hint_label(const std::string& text, int wrap_width) {
    auto* label = new QLabel(qs(text));
    label->setWordWrap(true);
    label->setMaximumWidth(wrap_width);
    return label;
}

// Translates the field of a variant group into the key used in the override store. Any value other
// than the station constant becomes "Discoverer", so a further kind of field would need its own
// case here.
std::string field_word_to_key(const std::string& field) {
    return field == VARIANT_FIELD_STATION ? "StationName" : "Discoverer";
}

std::string fmt_count(long long n) { return std::to_string(n); }

// Goes through QString, so letters outside ASCII are raised too: "ä1" becomes "Ä1". Both the
// editor and the review use it, which keeps codes comparable whichever window stored them.
std::string to_upper_ascii(const std::string& s) { return QString::fromStdString(s).toUpper().toStdString(); }

// The shared hover text over a table: the column's tip over a heading or a cell, hidden
// elsewhere and when the pointer leaves.
class ColumnTips : public QObject {
public:
    // The view becomes the parent, so the filter object lives exactly as long as the table and the
    // caller can create it without keeping a pointer.
    ColumnTips(QTableView* view, Tooltip* tooltip, std::vector<QString> tips)
        : QObject(view), view_(view), tooltip_(tooltip), tips_(std::move(tips)) {
        // Mouse events of a scroll area arrive at its viewport, not at the view itself, and the
        // header has a viewport of its own. Both need the filter, or one of the two areas would
        // show no tips.
        view->viewport()->installEventFilter(this);
        view->horizontalHeader()->viewport()->installEventFilter(this);
        // Without tracking, Qt sends move events only while a button is held, and hovering over a
        // heading would show nothing.
        view->horizontalHeader()->setMouseTracking(true);
        view->horizontalHeader()->viewport()->setMouseTracking(true);
    }

protected:
    // Only observes leave and move events. The same function serves both viewports and tells them
    // apart by the watched object.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Leave) {
            tooltip_->hide();
        } else if (event->type() == QEvent::MouseMove) {
            // The position is relative to the watched viewport, so the header and the cell area
            // must each be asked with their own lookup.
            const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
            const bool header = watched == view_->horizontalHeader()->viewport();
            // Both lookups give the model's column, also after sections have been moved, and -1
            // beside the last column. That number can therefore index the tips directly.
            const int column = header ? view_->horizontalHeader()->logicalIndexAt(at) : view_->columnAt(at.x());
            // A heading needs no row. Over the cell area the pointer must also be on a row,
            // otherwise the empty space below the last row would show the column's tip.
            const bool on_cell = header || view_->rowAt(at.y()) >= 0;
            // The range test allows for fewer tips than columns: with two tips, column 2 hides the
            // tooltip instead of reading past the end.
            if (column < 0 || column >= static_cast<int>(tips_.size()) || !on_cell) {
                tooltip_->hide();
            } else {
                const QPoint global = static_cast<QWidget*>(watched)->mapToGlobal(at);
                tooltip_->show(tips_[column], global.x(), global.y());
            }
        }
        // False lets the event continue to the table, so selecting, scrolling and resizing
        // sections work as before.
        return false;
    }

private:
    QTableView* view_;
    Tooltip* tooltip_;
    std::vector<QString> tips_;
};

}  // namespace

// Blocks until the question is answered. Any result but Yes counts as a refusal, including closing
// the box with Escape, and the callers ask before they write, so a refusal leaves the store as it
// was.
bool CorvaneApp::confirm_override_change(const std::string& before, const std::string& after) {
    QMessageBox box(QMessageBox::Question, qs(t("override_confirm_title")),
                    qs(t("override_confirm_text", {{"before", before}, {"after", after}})),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

// The text goes to the status line as well, where it can still be read after the dialog is closed.
// The empty function means that no retry action is passed along.
void CorvaneApp::error_box(const std::string& text) {
    set_status(text);
    show_error_dialog(text, {});
}

// Serves import and export in both editor modes. Cancelling gives an empty string in each case, so
// callers need just one test before they touch a path.
QString CorvaneApp::choose_file(bool save, const QString& title, const QString& proposed) {
    if (file_chooser_) return file_chooser_(save, title, proposed);
    const QString filter = "JSON (*.json);;" + qs(t("all_files")) + " (*.*)";
    if (save) {
        QFileDialog dialog(this, title, proposed, filter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // Adds the ending when the user types none: "backup" is returned as "backup.json".
        dialog.setDefaultSuffix("json");
        return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().front()
                                                                                        : QString();
    }
    return QFileDialog::getOpenFileName(this, title, QString(), filter);
}

// ---------------------------------------------------------------------------------
// Variant review.

void CorvaneApp::show_station_variants(std::vector<VariantGroup> groups_in) {
    QDialog* dialog = secondary_window(this, t("station_variant_title"), {940, 620}, {760, 480});
    dialog->setObjectName("variant_review");
    QVBoxLayout* layout = framed_layout(dialog, t("station_variant_title"));
    layout->addWidget(hint_label(t("station_variant_hint"), 880));
    // With no groups the window holds only the hint, a sentence and a close button. Returning here
    // lets the code below rely on at least one group, and so on a first row to select.
    if (groups_in.empty()) {
        layout->addWidget(new QLabel(qs(t("station_variant_none"))));
        layout->addStretch(1);
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        QPushButton* close = named_button(t("close"), "close");
        connect(close, &QPushButton::clicked, dialog, &QDialog::close);
        row->addWidget(close);
        layout->addLayout(row);
        dialog->show();
        return;
    }
    // The model's callbacks and the button handlers all share this one list. It is const, so none
    // of them can change it under another, and it is freed when the last of them goes with the
    // dialog.
    auto groups = std::make_shared<const std::vector<VariantGroup>>(std::move(groups_in));

    // A filter over the groups (field, label and spellings): thousands of groups are
    // too many to scroll through.
    auto* filter_row = new QHBoxLayout;
    filter_row->addWidget(new QLabel(qs(t("quality_filter"))));
    auto* filter = new QLineEdit;
    filter->setObjectName("filter");
    filter_row->addWidget(filter, 1);
    layout->addLayout(filter_row);

    // The order of these columns is the contract for the cell function below: its case 0 is the
    // field, case 3 the total. Moving a column here means moving its case too.
    auto* model = new RowModel({{"field", qs(t("station_variant_field")), 105, false},
                                {"group", qs(t("station_variant_group")), 260, false},
                                {"spellings", qs(t("station_variant_spellings")), 90, true},
                                {"total", qs(t("station_variant_total")), 90, true}},
                               dialog);
    // Cells and search texts are made from the groups when painted or first filtered.
    std::vector<TableRow> rows(groups->size());
    // The tag is the index into the groups. It stays with the row when the table is sorted or
    // filtered, whereas the row number on screen does not, so lookups must go through the tag.
    for (size_t i = 0; i < rows.size(); ++i) rows[i].tag = static_cast<long long>(i);
    model->set_lazy_rows(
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
            // Includes the spellings, so a group is also found by a variant that differs from its
            // label. Everything is folded here, as is the typed filter text, which makes the
            // search ignore case.
            std::string text = casefold(g.field) + " " + casefold(g.label);
            for (const auto& [name, count] : g.names) text += " " + casefold(name);
            return text;
        });
    QTableView* view = make_table_view(model, true, {"spellings", "total"}, language_);
    view->setObjectName("table");
    view->horizontalHeader()->setStretchLastSection(false);
    auto* details = new QPlainTextEdit;
    details->setObjectName("details");
    details->setReadOnly(true);
    auto* split = new QSplitter(Qt::Horizontal);
    split->addWidget(view);
    split->addWidget(details);
    // Extra width is shared two to three in favour of the details, and neither pane can be dragged
    // shut.
    split->setStretchFactor(0, 2);
    split->setStretchFactor(1, 3);
    split->setChildrenCollapsible(false);
    layout->addWidget(split, 1);

    const std::string lang = language_;
    // Takes the row number as shown and finds the group through the tag. A number without a row,
    // as when the filter leaves nothing, returns early and the pane keeps its text.
    auto show_details = [this, groups, model, details, lang](int shown) {
        const TableRow* row = model->row(shown);
        if (!row) return;
        const VariantGroup& g = (*groups)[static_cast<size_t>(row->tag)];
        std::string text = t("station_variant_field") + ": " + g.field + "\n" + t("station_variant_group") + ": " +
                           g.label + "\n" + t("station_variant_total") + ": " + fmt_count(g.total) + "\n\n" +
                           t("station_variant_detail") + ":\n";
        // Built once and used twice, as the list of spellings and as the "before" half of the
        // comparison.
        std::string spellings;
        for (const auto& [name, count] : g.names) spellings += "- " + name + ": " + fmt_count(count) + "\n";
        text += spellings + "\n" + t("variant_compare_title") + ":\n" + t("variant_before") + "\n" + spellings +
                t("variant_after") + "\n";
        // The "after" half credits the whole total to the first spelling, the one accepting maps
        // to. With "A" 5, "B" 2 and a total of 7 it reads "- A: 7". The test keeps front() from
        // being called on an empty list.
        if (!g.names.empty()) text += "- " + g.names.front().first + ": " + fmt_count(g.total) + "\n";
        details->setPlainText(qs(text));
    };
    // The dialog is the context object, so the connection ends with it and cannot call into
    // widgets that are gone.
    connect(view->selectionModel(), &QItemSelectionModel::currentRowChanged, dialog,
            [show_details](const QModelIndex& current) { show_details(current.row()); });
    // The typed text is trimmed and folded in the same way as the rows' search texts; without the
    // folding, a capital letter would find nothing.
    connect(filter, &QLineEdit::textChanged, dialog, [model](const QString& text) {
        model->filter(casefold(trim(text.toStdString())));
    });

    auto* buttons = new QHBoxLayout;
    QPushButton* all = named_button(t("variant_accept_all"), "accept_all");
    QPushButton* selected = named_button(t("variant_accept_selected"), "accept_selected");
    QPushButton* edit = named_button(t("variant_edit_mappings"), "edit_mappings");
    QPushButton* close = named_button(t("close"), "close");
    buttons->addWidget(all);
    buttons->addWidget(selected);
    buttons->addWidget(edit);
    buttons->addStretch(1);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    // Passes the full list, including groups the filter currently hides, and leaves the editor
    // closed.
    connect(all, &QPushButton::clicked, dialog, [this, groups] { accept_variant_groups(*groups, false); });
    connect(selected, &QPushButton::clicked, dialog, [this, groups, view, model] {
        std::vector<VariantGroup> chosen;
        // Works on shown row numbers, which the tag turns back into groups. The groups are copied
        // into a list of their own, since the merge takes a vector.
        for (int r : selected_rows_or_focused(view))
            if (const TableRow* row = model->row(r)) chosen.push_back((*groups)[static_cast<size_t>(row->tag)]);
        accept_variant_groups(chosen, true);
    });
    connect(edit, &QPushButton::clicked, dialog, [this] { open_override_editor("variants"); });
    connect(close, &QPushButton::clicked, dialog, &QDialog::close);

    dialog->show();
    // Selects the first row so that the "accept selected" button has something to act on from the
    // start.
    view->selectionModel()->setCurrentIndex(model->index(0, 0),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Fills the pane directly, so its first text does not depend on the selection model reporting
    // a change.
    show_details(0);
}

// Maps each spelling of a group to the group's first one and saves all groups in one write. That
// first spelling also gets an entry pointing to itself: "Foo" and "foo" on an empty store give two
// changes, "Foo" to "Foo" and "foo" to "Foo".
void CorvaneApp::accept_variant_groups(const std::vector<VariantGroup>& groups, bool open_editor) {
    try {
        // The dereference makes a copy. The edits stay in that copy until the save, so an
        // exception on the way leaves the loaded overrides untouched.
        NameVariantOverrides overrides = *load_name_variant_overrides();
        std::vector<VariantChange> changes;
        for (const VariantGroup& g : groups) {
            // A group without spellings has no target, and the next line would read the front of
            // an empty list.
            if (g.names.empty()) continue;
            const std::string& target = g.names.front().first;
            // A reference into the copy; the index operator creates an empty map when the field
            // has no overrides yet.
            AliasMap& aliases = overrides[field_word_to_key(g.field)];
            for (const auto& [spelling, count] : g.names) {
                auto it = aliases.find(spelling);
                // Entries that already point to the target are left out, so accepting the same
                // group twice adds no second undo step and the reported count covers real changes
                // only.
                if (it != aliases.end() && it->second == target) continue;
                // The old target has to be recorded before the assignment below overwrites it. For
                // an alias mapped to "X" that now goes to "A" the change holds "X" and "A"; for a
                // new alias the old value is nullopt, which keeps "no entry" distinct from an
                // empty text.
                changes.push_back({field_word_to_key(g.field), spelling,
                                   it == aliases.end() ? std::nullopt : std::optional<std::string>(it->second), target});
                aliases[spelling] = target;
            }
        }
        if (!changes.empty()) {
            // Saved before the undo entry: a failed save leaves no undo step for nothing.
            save_name_variant_overrides(overrides);
            append_variant_undo(changes);
        }
        info_box(t("override_saved") + "\n" + std::to_string(changes.size()) + t("override_entries"));
    } catch (const std::exception& e) {
        error_box(t("override_save_failed") + ": " + e.what());
        return;
    }
    // Not reached after a failure, so the editor opens only once the mappings have been dealt
    // with, and its table then includes the new ones.
    if (open_editor) open_override_editor("variants");
}

// The store's return value separates "nothing to undo" from a completed undo, while a failure
// comes as an exception and ends the method after the error box.
void CorvaneApp::undo_last_variant_mapping_action() {
    bool undone = false;
    try {
        undone = undo_latest_variant_mapping();
    } catch (const std::exception& e) {
        error_box(t("override_save_failed") + ": " + e.what());
        return;
    }
    if (undone) {
        set_status(t("variant_undo_done"));
        info_box(t("variant_undo_done"));
    } else {
        info_box(t("variant_undo_empty"));
    }
}

// ---------------------------------------------------------------------------------
// Override editor.

void CorvaneApp::open_override_editor(const std::string& kind) {
    // One window serves both stores. Any kind other than "variants" is treated as the station
    // codes, and the handlers below capture this flag to choose the store.
    const bool variants = kind == "variants";
    QDialog* dialog = secondary_window(this, t(variants ? "edit_variant_overrides" : "edit_station_code_overrides"),
                                       {900, 560}, {720, 420});
    dialog->setObjectName(variants ? "override_editor_variants" : "override_editor_station_codes");
    QVBoxLayout* layout = framed_layout(dialog, "");
    std::vector<TableColumn> columns;
    // The extra column shifts the others: the alias is cell 1 for variants and cell 0 for station
    // codes. Each place that reads cells by number has to follow this.
    if (variants) columns.push_back({"field", qs(t("override_field")), 130, false});
    columns.push_back({"alias", qs(t("override_alias")), 360, false});
    columns.push_back({"target", qs(t("override_target")), 260, false});
    auto* model = new RowModel(columns, dialog);
    QTableView* view = make_table_view(model, false, {}, language_);
    view->setObjectName("table");
    layout->addWidget(view, 1);

    auto* form = new QHBoxLayout;
    // Stays null for station codes, so the handlers must test the variants flag before they use
    // it.
    QComboBox* field = nullptr;
    if (variants) {
        form->addWidget(new QLabel(qs(t("override_field"))));
        field = new QComboBox;
        field->setObjectName("field");
        field->addItems({"StationName", "Discoverer"});
        form->addWidget(field);
    }
    form->addWidget(new QLabel(qs(t("override_alias"))));
    auto* alias = new QLineEdit;
    alias->setObjectName("alias");
    form->addWidget(alias, 3);
    form->addWidget(new QLabel(qs(t("override_target"))));
    auto* target = new QLineEdit;
    target->setObjectName("target");
    form->addWidget(target, 2);
    layout->addLayout(form);

    // Rebuilds the table from the store rather than from the last edit, so it also picks up what
    // another window has saved. It runs at opening and after each successful change.
    auto refill = [this, model, variants] {
        std::vector<TableRow> rows;
        try {
            if (variants) {
                // Held in a local for the whole loop, because the iterators below point into it.
                const auto loaded = load_name_variant_overrides();
                for (const char* f : {"StationName", "Discoverer"}) {
                    auto it = loaded->find(f);
                    if (it == loaded->end()) continue;
                    std::vector<std::pair<std::string, std::string>> entries(it->second.begin(), it->second.end());
                    // Sorted without regard to case. The sort is stable, so aliases that differ
                    // only in case, such as "abc" and "ABC", keep the order in which the map gives
                    // them.
                    std::stable_sort(entries.begin(), entries.end(),
                                     [](const auto& a, const auto& b) { return casefold(a.first) < casefold(b.first); });
                    for (const auto& [a, target_text] : entries) rows.push_back({{qs(f), qs(a), qs(target_text)}});
                }
            } else {
                const auto loaded = load_station_code_overrides();
                std::vector<std::pair<std::string, std::string>> entries(loaded->begin(), loaded->end());
                std::stable_sort(entries.begin(), entries.end(),
                                 [](const auto& a, const auto& b) { return casefold(a.first) < casefold(b.first); });
                for (const auto& [a, code] : entries) rows.push_back({{qs(a), qs(code)}});
            }
        } catch (const std::exception& e) {
            // A store that cannot be read is reported in the status line, not in a dialog, since
            // this also runs while the window is being opened.
            set_status(e.what());
        }
        // Outside the try block, so the table is replaced after a failed load too and no longer
        // shows rows that could not be read again.
        model->set_rows(std::move(rows));
    };
    refill();

    // Copies the current row into the form, where it can be changed and saved under the same
    // alias. No row, as after the table has been refilled, leaves the form alone.
    connect(view->selectionModel(), &QItemSelectionModel::currentRowChanged, dialog,
            [model, field, alias, target, variants](const QModelIndex& current) {
                const TableRow* row = model->row(current.row());
                if (!row) return;
                // The counter absorbs the optional first column: for variants it reads cells 0, 1
                // and 2, for station codes 0 and 1.
                int c = 0;
                if (variants) field->setCurrentText(row->cells[c++]);
                alias->setText(row->cells[c++]);
                target->setText(row->cells[c]);
            });

    // Returns true when a mapping was saved. The form keeps its texts whatever happens, so
    // a failed save can be retried.
    auto add_or_update = [this, variants, field, alias, target, refill]() -> bool {
        // Blanks around the alias are removed before the lookup, so " Foo " updates the entry
        // "Foo" instead of adding a second one. An alias that is blank altogether ends the call
        // without a message.
        const std::string a = trim(alias->text().toStdString());
        std::string value = trim(target->text().toStdString());
        if (a.empty()) return false;
        try {
            if (variants) {
                std::string f = field->currentText().toStdString();
                if (f.empty()) f = "StationName";
                // Loaded afresh at each click, not at opening. Only this one alias is then
                // changed, so entries saved from elsewhere in the meantime are written back
                // unchanged.
                NameVariantOverrides overrides = *load_name_variant_overrides();
                auto it = overrides[f].find(a);
                // "-" stands for "no entry so far", in the question as well as in the log.
                const std::string before = it == overrides[f].end() ? "-" : it->second;
                // Asked before the copy is changed. A refusal returns false, which also keeps the
                // save button from announcing success.
                if (!confirm_override_change(before, f + ": " + a + " -> " + value)) return false;
                overrides[f][a] = value;
                save_name_variant_overrides(overrides);
                // Logged after the save, because a failed save throws past this line and the log
                // must not list a change that was never stored.
                append_override_change("Variant:" + f, a, before, value, "Override-Editor");
            } else {
                StationCodeOverrides overrides = *load_station_code_overrides();
                auto it = overrides.find(a);
                const std::string before = it == overrides.end() ? "-" : it->second;
                // Raised before the question, so the user confirms exactly what is stored: typing
                // "ab1" asks about "AB1", and the same text goes into the log.
                const std::string code = to_upper_ascii(value);
                if (!confirm_override_change(before, a + " -> " + code)) return false;
                overrides[a] = code;
                save_station_code_overrides(overrides);
                append_override_change("StationCode", a, before, code, "Override-Editor");
            }
        } catch (const std::exception& e) {
            error_box(t("override_save_failed") + ": " + e.what());
            return false;
        }
        // Only a saved change gets this far; refusals and errors have returned above with the
        // table and the log tab unchanged.
        refresh_override_log_tab();
        refill();
        return true;
    };

    auto* buttons = new QHBoxLayout;
    QPushButton* add = named_button(t("override_add"), "add");
    QPushButton* del = named_button(t("override_delete"), "delete");
    QPushButton* import = named_button(t("override_import"), "import");
    QPushButton* exp = named_button(t("override_export"), "export");
    QPushButton* save = named_button(t("override_save"), "save");
    QPushButton* close = named_button(t("close"), "close");
    for (QPushButton* b : {add, del, import, exp}) buttons->addWidget(b);
    buttons->addStretch(1);
    buttons->addWidget(save);
    buttons->addWidget(close);
    layout->addLayout(buttons);

    connect(add, &QPushButton::clicked, dialog, [add_or_update] { add_or_update(); });
    // Runs the same function as the add button and differs only in the box that confirms success.
    // Both buttons therefore write to the store at once; there is no separate step that collects
    // edits.
    connect(save, &QPushButton::clicked, dialog, [this, add_or_update] {
        if (add_or_update()) info_box(t("override_saved"));
    });
    connect(close, &QPushButton::clicked, dialog, &QDialog::close);
    connect(del, &QPushButton::clicked, dialog, [this, view, model, variants, refill] {
        // Without a current row the index is invalid and its row number is -1; the test on the
        // next line covers both that and a missing row.
        const TableRow* row = model->row(view->currentIndex().row());
        if (!view->currentIndex().isValid() || !row) return;
        try {
            if (variants) {
                // The cells are copied into strings first, since the refill at the end replaces
                // the model's rows and the row pointer must not be used after it.
                const std::string f = row->cells[0].toStdString(), a = row->cells[1].toStdString();
                NameVariantOverrides overrides = *load_name_variant_overrides();
                auto it = overrides[f].find(a);
                // Looked up in the store, not taken from the table, so the log records the value
                // that was in force at the moment of deletion, or "-" if the alias had already
                // gone.
                const std::string removed = it == overrides[f].end() ? "-" : it->second;
                if (it != overrides[f].end()) overrides[f].erase(it);
                save_name_variant_overrides(overrides);
                append_override_change("Variant:" + f, a, removed, "-", "Override-Editor delete");
            } else {
                const std::string a = row->cells[0].toStdString();
                StationCodeOverrides overrides = *load_station_code_overrides();
                auto it = overrides.find(a);
                const std::string removed = it == overrides.end() ? "-" : it->second;
                if (it != overrides.end()) overrides.erase(it);
                save_station_code_overrides(overrides);
                append_override_change("StationCode", a, removed, "-", "Override-Editor delete");
            }
        } catch (const std::exception& e) {
            error_box(t("override_save_failed") + ": " + e.what());
            return;
        }
        refresh_override_log_tab();
        refill();
    });
    // Exports the store as it is at the click, loaded again after the file has been chosen. Texts
    // still standing in the form are not part of it.
    connect(exp, &QPushButton::clicked, dialog, [this, variants] {
        const QString chosen = choose_file(true, qs(t("override_export")),
                                           variants ? "name_variant_overrides.json" : "station_code_overrides.json");
        if (chosen.isEmpty()) return;
        const fs::path path = chosen.toStdString();
        try {
            if (variants)
                write_json(path, json(*load_name_variant_overrides()));
            else
                write_json(path, json(*load_station_code_overrides()));
        } catch (const std::exception& e) {
            error_box(path.string() + ": " + e.what());
            return;
        }
        info_box(t("override_export_done", {{"path", path.string()}}));
    });
    connect(import, &QPushButton::clicked, dialog, [this, variants, refill] {
        // The import takes effect in stages: choose, read, parse, check the shape, back up, then
        // save. A failure at any stage before the save leaves the overrides as they were.
        const QString chosen = choose_file(false, qs(t("override_import")), QString());
        if (chosen.isEmpty()) return;
        const fs::path path = chosen.toStdString();
        // A file that is not JSON or holds no object changes nothing (the store is only
        // written once the whole file has been read).
        json data;
        try {
            const std::string text = read_file(path);
            // Checked on the raw text, before the parser runs, so that input nested too deeply is
            // refused before a JSON tree is built from it.
            if (!json_nesting_within(text)) throw Error("JSON nesting too deep");
            data = json::parse(text);
        } catch (const std::exception& e) {
            error_box(t("override_import_invalid", {{"path", path.string()}, {"error", e.what()}}));
            return;
        }
        // Valid JSON need not be an object: a file holding "[]" passes the parser and is turned
        // away here, before a backup is made.
        if (!data.is_object()) {
            error_box(t("override_import_not_object", {{"path", path.string()}}));
            return;
        }
        try {
            // Made before anything is written, because the import replaces the whole store instead
            // of merging into it. If the backup throws, the save below is never reached.
            create_override_backup();
            if (variants) {
                // Starts empty, so entries missing from the file are gone after the import. A file
                // with station names alone leaves the discoverer map empty.
                NameVariantOverrides imported;
                for (const char* f : {"StationName", "Discoverer"}) {
                    AliasMap& aliases = imported[f];
                    auto it = data.find(f);
                    // A field that is absent or not an object is passed over; its empty map has
                    // been created already, so both keys are present when the store is saved.
                    if (it == data.end() || !it->is_object()) continue;
                    // Unusable entries are skipped one by one. With {"A": "B", "C": 5, " ": "D"}
                    // only "A" is taken: 5 is no string and the last name is blank.
                    for (const auto& [a, value] : it->items())
                        if (!trim(a).empty() && value.is_string()) aliases[a] = value.get<std::string>();
                }
                save_name_variant_overrides(imported);
            } else {
                StationCodeOverrides imported;
                // Here the codes sit at the top level of the object. They are raised to capitals
                // just as in the editor, so imported and typed codes compare equal.
                for (const auto& [a, value] : data.items())
                    if (!trim(a).empty() && value.is_string()) imported[a] = to_upper_ascii(value.get<std::string>());
                save_station_code_overrides(imported);
            }
            // One log entry covers the whole import, with the file's name where a single edit
            // would have its alias.
            append_override_change(variants ? "Variant" : "StationCode", path.filename().string(), "-",
                                   t("override_imported"), "Override import");
        } catch (const std::exception& e) {
            error_box(t("override_save_failed") + ": " + e.what());
            return;
        }
        refresh_override_log_tab();
        refill();
        info_box(t("override_import_done"));
    });
    dialog->show();
}

// ---------------------------------------------------------------------------------
// Backups.

void CorvaneApp::open_backup_restore_window() {
    QDialog* dialog = secondary_window(this, t("backup_restore_title"), {760, 440}, {580, 340});
    dialog->setObjectName("backup_window");
    QVBoxLayout* layout = framed_layout(dialog, t("backup_restore_title"));
    // Three columns are shown, but each row carries a fourth cell with the folder's full path,
    // which the restore button reads.
    auto* model = new RowModel({{"name", "Backup", 210, false},
                                {"date", qs(t("backup_date")), 180, false},
                                {"files", qs(t("backup_files")), 260, false}},
                               dialog);
    QTableView* view = make_table_view(model, false, {}, language_);
    view->setObjectName("table");
    layout->addWidget(view, 1);
    auto refill = [this, model] {
        std::vector<TableRow> rows;
        std::vector<fs::path> folders;
        try {
            // If the listing fails, the list stays empty: the reason goes to the status line and
            // the table is cleared below instead of keeping old rows.
            folders = list_override_backups();
        } catch (const std::exception& e) {
            set_status(e.what());
        }
        for (const fs::path& folder : folders) {
            std::error_code ec;
            std::set<std::string> files;
            // Uses the error-code forms throughout, so a folder that cannot be read, or vanishes
            // during the loop, ends the loop without an exception. The folder still gets its row,
            // with the names found up to then.
            for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
                if (it->path().extension() == ".json") files.insert(it->path().filename().string());
            QStringList names;
            for (const std::string& f : files) names << qs(f);
            // Comes from the folder's modification time, not from its name, so it moves when files
            // in the folder are added or removed.
            const QDateTime time = QFileInfo(qs(folder.string())).lastModified();
            // The names come out of the set in alphabetical order, whatever order the directory
            // gives. The last cell lies beyond the visible columns and keeps the path for the
            // restore.
            rows.push_back({{qs(folder.filename().string()), time.toString("yyyy-MM-dd HH:mm:ss"), names.join(", "),
                             qs(folder.string())}});
        }
        model->set_rows(std::move(rows));
    };
    refill();
    auto* buttons = new QHBoxLayout;
    QPushButton* create = named_button(t("backup_create"), "create");
    QPushButton* restore = named_button(t("backup_restore_button"), "restore");
    QPushButton* close = named_button(t("close"), "close");
    buttons->addWidget(create);
    buttons->addWidget(restore);
    buttons->addStretch(1);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    connect(close, &QPushButton::clicked, dialog, &QDialog::close);
    connect(create, &QPushButton::clicked, dialog, [this, refill] {
        fs::path folder;
        try {
            folder = create_override_backup();
        } catch (const std::exception& e) {
            error_box(e.what());
            return;
        }
        // Refilled before the box is shown, so the new backup is already listed behind the
        // message.
        refill();
        info_box(t("backup_created", {{"path", folder.string()}}));
    });
    connect(restore, &QPushButton::clicked, dialog, [this, view, model, refill] {
        // No current row gives null, and the click then does nothing.
        const TableRow* row = view->currentIndex().isValid() ? model->row(view->currentIndex().row()) : nullptr;
        if (!row) return;
        try {
            // Uses the path in the hidden fourth cell, since the visible name alone does not say
            // where the folder lies. The string is built from the cell before the call, and the
            // row is not used after it, so the refill in the error branch may replace the rows.
            restore_override_backup(row->cells[3].toStdString());
        } catch (const std::exception& e) {
            // A folder removed by hand: say so and show what is there now.
            refill();
            error_box(e.what());
            return;
        }
        info_box(t("backup_restored"));
    });
    dialog->show();
}

// ---------------------------------------------------------------------------------
// Code candidates.

void CorvaneApp::show_discoverer_code_candidates(std::vector<CodeCandidateRow> rows_in) {
    QDialog* dialog = secondary_window(this, t("discoverer_code_title"), {1180, 680}, {880, 520});
    dialog->setObjectName("code_candidates");
    QVBoxLayout* layout = framed_layout(dialog, t("discoverer_code_title"));
    layout->addWidget(hint_label(t("discoverer_code_hint"), 1120));
    // Built once but placed in one of two positions: under the sentence of the empty window, or
    // below the splitter. It is therefore added to the main layout in each branch and not here.
    auto* close_row = new QHBoxLayout;
    close_row->addStretch(1);
    QPushButton* close = named_button(t("close"), "close");
    connect(close, &QPushButton::clicked, dialog, &QDialog::close);
    close_row->addWidget(close);
    // Returns before the table is built, so the code below can count on a first candidate.
    if (rows_in.empty()) {
        layout->addWidget(new QLabel(qs(t("discoverer_code_none"))));
        layout->addStretch(1);
        layout->addLayout(close_row);
        dialog->show();
        return;
    }
    // Kept beside the table because the details need the full candidate lists, while the cells
    // hold just the joined code texts.
    auto data = std::make_shared<const std::vector<CodeCandidateRow>>(std::move(rows_in));
    auto* model = new RowModel({{"discoverer", qs(t("col_discoverer")), 260, false},
                                {"station", qs(t("col_station")), 210, false},
                                {"from_discoverer", qs(t("discoverer_code_from_discoverer")), 190, false},
                                {"from_station", qs(t("discoverer_code_from_station")), 190, false},
                                {"count", qs(t("discoverer_code_count")), 84, true},
                                {"example", qs(t("discoverer_code_example")), 92, true}},
                               dialog);
    std::vector<TableRow> rows;
    rows.reserve(data->size());
    // The cells are made at once for all rows, in the order of the columns above. The index goes
    // into the tag, which still leads to the right candidate after sorting.
    for (size_t i = 0; i < data->size(); ++i) {
        const CodeCandidateRow& r = (*data)[i];
        rows.push_back({{qs(r.discoverer), qs(r.station), qs(r.discoverer_codes), qs(r.station_codes),
                         QString::number(r.count), qs(r.example)},
                        {}, {}, static_cast<long long>(i)});
    }
    model->set_rows(std::move(rows));
    QTableView* view = make_table_view(model, false, {"count"}, language_);
    view->setObjectName("table");
    view->horizontalHeader()->setMinimumSectionSize(60);
    // Stretched sections share the whole width among them. Qt does not let the user resize a
    // section in this mode, so the minimum size above is what protects the narrow columns.
    for (int c = 0; c < model->columnCount(); ++c) view->horizontalHeader()->setSectionResizeMode(c, QHeaderView::Stretch);
    const QString score_note = qs(t("discoverer_code_score_note"));
    // The tips follow the column numbers from 0 to 5. The two code columns, 2 and 3, explain the
    // score, the others repeat their heading, which may be cut off in a narrow window. The view
    // owns the object.
    new ColumnTips(view, tooltip_,
                   {model->columns()[0].heading, model->columns()[1].heading, score_note, score_note,
                    model->columns()[4].heading, model->columns()[5].heading});
    // The tooltip is shared with the main window and outlives this dialog. Closing the dialog
    // under the pointer need not bring a leave event, so it is hidden explicitly.
    connect(dialog, &QObject::destroyed, tooltip_, &Tooltip::hide);
    auto* details = new QPlainTextEdit;
    details->setObjectName("details");
    details->setReadOnly(true);
    // Room for eight lines plus a small margin: a line spacing of 15 gives 132 pixels.
    details->setMinimumHeight(QFontMetrics(details->font()).lineSpacing() * 8 + 12);
    auto* split = new QSplitter(Qt::Vertical);
    split->addWidget(view);
    split->addWidget(details);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    split->setChildrenCollapsible(false);
    layout->addWidget(split, 1);
    layout->addLayout(close_row);
    // Shows the candidate behind the row with its scored lists, which the table has no room for. A
    // row number without a row leaves the text as it is.
    auto show_details = [this, data, model, details](int shown) {
        const TableRow* row = model->row(shown);
        if (!row) return;
        const CodeCandidateRow& r = (*data)[static_cast<size_t>(row->tag)];
        std::string text = t("col_discoverer") + ": " + r.discoverer + "\n" + t("col_station") + ": " + r.station +
                           "\n" + t("discoverer_code_count") + ": " + std::to_string(r.count) + "\n" +
                           t("discoverer_code_example") + ": " + r.example + "\n\n" + t("discoverer_code_score_note") +
                           "\n\n";
        // Appends to the text above through the reference capture. A candidate with code "AB",
        // score 87 and name "X" becomes "- AB (87%): X"; an empty list leaves its heading followed
        // by a blank line.
        auto list = [&](const char* key, const CodeCandidates& candidates) {
            text += t(key) + ":\n";
            for (const auto& c : candidates)
                text += "- " + c.code + " (" + std::to_string(c.score) + "%): " + c.name + "\n";
            text += "\n";
        };
        list("discoverer_code_from_discoverer", r.discoverer_candidates);
        list("discoverer_code_from_station", r.station_candidates);
        details->setPlainText(qs(text));
    };
    connect(view->selectionModel(), &QItemSelectionModel::currentRowChanged, dialog,
            [show_details](const QModelIndex& current) { show_details(current.row()); });
    dialog->show();
    // Done after the connection has been made, so the selection already reaches the details; the
    // call below fills them in any case.
    view->selectionModel()->setCurrentIndex(model->index(0, 0),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    show_details(0);
}

// ---------------------------------------------------------------------------------
// Assignment review.

void CorvaneApp::show_station_code_report_review(std::shared_ptr<const std::vector<StationCodeReportRow>> data) {
    // Null and empty are treated alike: no window opens. Everything below may read the rows
    // without a further test.
    if (!data || data->empty()) return;
    QDialog* dialog = secondary_window(this, t("station_code_report"), {1180, 640}, {860, 460});
    dialog->setObjectName("station_code_review");
    QVBoxLayout* layout = framed_layout(dialog, t("station_code_report"));
    auto* filter_row = new QHBoxLayout;
    filter_row->addWidget(new QLabel(qs(t("station_code_filter"))));
    auto* filter = new QLineEdit;
    filter->setObjectName("filter");
    // Sized from the font instead of in fixed pixels: an average character width of 7 gives 32 * 7
    // + 12 = 236.
    filter->setFixedWidth(QFontMetrics(filter->font()).averageCharWidth() * 32 + 12);
    filter_row->addWidget(filter);
    auto* mode = new QComboBox;
    mode->setObjectName("mode");
    // The position in this list is the meaning: the filter below switches on the index, with 0 for
    // all rows up to 4 for candidates. A new entry belongs at the end, or the cases must be
    // renumbered.
    for (const char* key : {"station_code_filter_all", "station_code_filter_unknown", "station_code_filter_low_score",
                            "station_code_filter_override", "station_code_filter_candidate"})
        mode->addItem(qs(t(key)));
    filter_row->addWidget(mode);
    auto* count = new QLabel;
    count->setObjectName("count");
    filter_row->addWidget(count);
    filter_row->addStretch(1);
    layout->addLayout(filter_row);

    auto* model = new RowModel({{"status", qs(t("col_status")), 70, false},
                                {"code", qs(t("col_station_code")), 82, false},
                                {"source", qs(t("col_source")), 160, false},
                                {"score", "Score %", 80, true},
                                {"count", qs(t("discoverer_code_count")), 90, true},
                                {"station", qs(t("col_station")), 210, false},
                                {"discoverer", qs(t("col_discoverer")), 280, false},
                                {"text", qs(t("override_alias")), 260, false}},
                               dialog);
    // Tens of thousands of rows: cells and search texts are made from the report rows
    // when painted or first filtered, not all at opening.
    const bool english = language_ == "en";
    // The report stores its status in German. For English the three known words are translated and
    // any other word passes through unchanged; in each other language the stored word is shown.
    auto light = [english](const StationCodeReportRow& r) -> std::string {
        if (!english) return r.status;
        return r.status == "Gruen" ? "Green" : r.status == "Gelb" ? "Yellow" : r.status == "Rot" ? "Red" : r.status;
    };
    const QColor ok("#e4f4e4"), warn("#fff5cc"), bad("#fde1df");
    std::vector<TableRow> rows(data->size());
    // Tag and colour are the only things prepared for each row at opening. A class that is neither
    // "ok" nor "warn" gets the red tint, so an unexpected value stands out.
    for (size_t i = 0; i < data->size(); ++i) {
        const StationCodeReportRow& r = (*data)[i];
        rows[i].tag = static_cast<long long>(i);
        rows[i].background = r.status_class == "ok" ? ok : r.status_class == "warn" ? warn : bad;
    }
    model->set_lazy_rows(
        std::move(rows),
        [data, light](long long tag, int column) -> QString {
            const StationCodeReportRow& r = (*data)[static_cast<size_t>(tag)];
            // The cases follow the column list above and must be changed together with it.
            switch (column) {
                case 0: return qs(light(r));
                case 1: return qs(r.station_code);
                case 2: return qs(r.source);
                case 3: return QString::number(r.score_percent);
                case 4: return QString::number(r.count);
                case 5: return qs(r.station_name);
                case 6: return qs(r.discoverer);
                case 7: return qs(r.source_text);
                default: return {};
            }
        },
        [data, light](long long tag) {
            const StationCodeReportRow& r = (*data)[static_cast<size_t>(tag)];
            // Every value of the row (the report's columns), the shown status word and the
            // class; each part folded on its own, so one accented name leaves the others on
            // the fast ASCII path.
            std::string text;
            // Reserves room for a typical row up front, which spares repeated growing while many
            // short parts are appended.
            text.reserve(256);
            // The space after each part keeps neighbours apart: code "AB" and source "12" give "ab
            // 12 ", so a search for "ab12" does not match across the border of two fields.
            auto add = [&text](std::string_view part) {
                text.append(casefold(part));
                text.push_back(' ');
            };
            for (const std::string* part : {&r.status, &r.station_code, &r.source}) add(*part);
            add(std::to_string(r.score_percent));
            add(std::to_string(r.count));
            for (const std::string* part : {&r.station_name, &r.discoverer, &r.source_text, &r.example_number,
                                            &r.example_page})
                add(*part);
            add(std::to_string(r.example_line));
            for (const std::string* part : {&r.discoverer_candidates, &r.station_candidates}) add(*part);
            // In English this adds "green", "yellow" or "red" beside the stored German word, so a
            // row is found by either.
            add(light(r));
            text.append(r.status_class);
            return text;
        });
    QTableView* view = make_table_view(model, true, {"score", "count"}, language_);
    view->setObjectName("table");
    layout->addWidget(view, 1);

    // Runs at opening and at each change of the text or the mode. Both are read fresh from the
    // widgets, so neither handler needs to know what the other has set.
    auto apply_filter = [this, data, model, filter, mode, count] {
        const int m = mode->currentIndex();
        // Hands over two conditions, the folded search text and a test on the report row. The mode
        // is read once beforehand and captured by value, so the test does not ask the combo box
        // for each row.
        model->filter(casefold(trim(filter->text().toStdString())), [data, m](const TableRow& row) {
            const StationCodeReportRow& r = (*data)[static_cast<size_t>(row.tag)];
            switch (m) {
                // A missing code counts as unknown just like the literal word.
                case 1: return r.station_code == "Unknown" || r.station_code.empty();
                // The limit itself is not low: a score of 89 is listed, 90 is not.
                case 2: return r.score_percent < 90;
                // Tests the beginning only: a source such as "Override X" matches, while one with
                // the word further on does not.
                case 3: return r.source.rfind("Override", 0) == 0;
                // The source is folded first, so the lower-case word finds "Kandidat" as well, at
                // any position.
                case 4: return contains(casefold(r.source), "kandidat");
                default: return true;
            }
        });
        // Read after the filter has been applied, so the label gives the number of rows now shown,
        // not the size of the report.
        count->setText(qs(t("station_code_review_count", {{"count", std::to_string(model->rowCount())}})));
    };
    // Called once by hand because no signal has fired yet; without it the count label would stay
    // empty until the first input.
    apply_filter();
    connect(filter, &QLineEdit::textChanged, dialog, apply_filter);
    // The signal carries the new index, which the handler does not take: Qt allows a slot with
    // fewer arguments than its signal, and so one function can serve both widgets.
    connect(mode, &QComboBox::currentIndexChanged, dialog, apply_filter);

    auto* buttons = new QHBoxLayout;
    QPushButton* apply = named_button(t("station_code_apply_selected"), "apply_selected");
    QPushButton* open = named_button(t("artifact_open"), "open");
    QPushButton* close = named_button(t("close"), "close");
    buttons->addWidget(apply);
    buttons->addWidget(open);
    buttons->addStretch(1);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    connect(close, &QPushButton::clicked, dialog, &QDialog::close);
    connect(open, &QPushButton::clicked, dialog, [this] {
        if (url_opener_) url_opener_(QUrl::fromLocalFile(qs(station_code_report_html_path().string())));
    });
    // Turns the rows on screen into report rows by their tags. They are copied, so a filter or
    // sort applied later has no influence on the change being made.
    connect(apply, &QPushButton::clicked, dialog, [this, data, view, model] {
        std::vector<StationCodeReportRow> chosen;
        for (int r : selected_rows_or_focused(view))
            if (const TableRow* row = model->row(r)) chosen.push_back((*data)[static_cast<size_t>(row->tag)]);
        apply_station_code_rows(chosen);
    });
    dialog->show();
}

// First collects what would really change, then asks once for all of it, and writes only after a
// Yes. Nothing is saved or logged before the answer.
void CorvaneApp::apply_station_code_rows(const std::vector<StationCodeReportRow>& rows) {
    struct Change {
        std::string alias, before, code;
    };
    std::vector<Change> changes;
    StationCodeOverrides overrides;
    try {
        // Needed for the comparison and for the "before" column of the question. If the store
        // cannot be read, the method stops here, before asking.
        overrides = *load_station_code_overrides();
    } catch (const std::exception& e) {
        error_box(t("override_save_failed") + ": " + e.what());
        return;
    }
    for (const StationCodeReportRow& r : rows) {
        const std::string code = to_upper_ascii(trim(r.station_code));
        // The alias is the first of three texts that is not empty: the source text, then the
        // station name, then the discoverer. A row with a blank source text and the station "Foo"
        // is thus stored under "Foo".
        std::string alias = normalize_spaces(r.source_text);
        if (alias.empty()) alias = normalize_spaces(r.station_name);
        if (alias.empty()) alias = normalize_spaces(r.discoverer);
        // Compared after trimming and raising, so "Unknown" and " unknown " are skipped as well as
        // an empty code. Without this an unresolved row could be stored as if it were an
        // assignment.
        if (alias.empty() || code.empty() || code == "UNKNOWN") continue;
        auto it = overrides.find(alias);
        // Already stored with this code, so there is nothing to ask about or to log.
        if (it != overrides.end() && it->second == code) continue;
        bool repeated = false;
        // Several report rows may share an alias. The same alias with the same code is listed
        // once; with a different code both are kept, and since they are applied in order, the
        // later one ends up in the store.
        for (const Change& c : changes) repeated = repeated || (c.alias == alias && c.code == code);
        if (repeated) continue;
        changes.push_back({alias, it == overrides.end() ? "-" : it->second, code});
    }
    if (changes.empty()) return;
    std::string before, after;
    // The question lists at most 20 changes so that the box stays on the screen. Both texts get
    // their lines in the same order, which lets the old and new values be compared line by line.
    for (size_t i = 0; i < changes.size() && i < 20; ++i) {
        if (i) {
            before += "\n";
            after += "\n";
        }
        before += changes[i].alias + ": " + changes[i].before;
        after += changes[i].alias + " -> " + changes[i].code;
    }
    // With 25 changes, 20 lines are followed by "... +5" in both texts. The changes left out of
    // the list are applied as well.
    if (changes.size() > 20) {
        const std::string more = "\n... +" + std::to_string(changes.size() - 20);
        before += more;
        after += more;
    }
    if (!confirm_override_change(before, after)) return;
    try {
        // Reloaded after the question, so an edit saved meanwhile in another window stays.
        overrides = *load_station_code_overrides();
        // Writes just the confirmed aliases into the freshly loaded copy and leaves all other
        // entries alone.
        for (const Change& c : changes) overrides[c.alias] = c.code;
        save_station_code_overrides(overrides);
        // A loop of its own after the save: if the save throws, none of the changes appears in the
        // log.
        for (const Change& c : changes)
            append_override_change("StationCode", c.alias, c.before, c.code, "Stationscode-Review");
    } catch (const std::exception& e) {
        error_box(t("override_save_failed") + ": " + e.what());
        return;
    }
    refresh_override_log_tab();
    // Index 0 exists because an empty list has returned above. The message names this first change
    // in full.
    std::string text = t("station_code_override_applied", {{"alias", changes[0].alias}, {"code", changes[0].code}});
    // The others are only counted: three changes end in " (+2)", a single one gets no suffix.
    if (changes.size() > 1) text += " (+" + std::to_string(changes.size() - 1) + ")";
    set_status(text);
    info_box(text);
}

}  // namespace corvane::desktop
