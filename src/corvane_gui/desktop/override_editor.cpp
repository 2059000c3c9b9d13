/*
 * Edits one kind of stored override in a table with a form under it: field, alias and target for
 * name variants, alias and target for station codes. Moving to a row fills the form; saving reads
 * the stored value, asks confirm_ and then writes. Save, delete and import each return the edit's
 * result with the entries read afterwards, and after_edit puts both on show. Jobs given to store_
 * work on copied values, while their callbacks reach the editor through a QPointer, since it may
 * be gone by then.
 */
#include "corvane_gui/desktop/override_editor.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTableView>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "corvane_core/text.h"
#include "corvane_gui/curation/override_edits.h"
#include "corvane_gui/desktop/row_model.h"
#include "corvane_gui/desktop/texts.h"
#include "corvane_gui/desktop/window_util.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

std::string to_upper_ascii(const std::string& s) { return QString::fromStdString(s).toUpper().toStdString(); }

// Entries sorted case-insensitively by alias.
template <typename Map>
std::vector<std::pair<std::string, std::string>> sorted_entries(const Map& map) {
    std::vector<std::pair<std::string, std::string>> entries(map.begin(), map.end());
    // Aliases that differ only in case, such as "Berlin" and "berlin", compare equal here; the
    // stable sort leaves them in the map's order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return casefold(a.first) < casefold(b.first); });
    return entries;
}

}  // namespace

// Any kind other than "variants" is treated as station codes. The steps build on each other:
// build_form connects to the selection model of view_, set_language writes to the labels and
// buttons the two build methods made, and refill then asks for the entries, which arrive through a
// callback.
OverrideEditor::OverrideEditor(const std::string& kind, const std::string& language, Confirm confirm,
                               FileChooser choose_file, StoreJobs store, QWidget* parent)
    : QDialog(parent, Qt::Window), variants_(kind == "variants"), language_(language), confirm_(std::move(confirm)),
      choose_file_(std::move(choose_file)), store_(std::move(store)) {
    setup_secondary_window(this, "", {900, 560}, {720, 420});
    setObjectName(variants_ ? "override_editor_variants" : "override_editor_station_codes");
    QVBoxLayout* layout = framed_layout(this, "");
    std::vector<TableColumn> columns;
    // Only variants have a field column, so the alias is cell 1 there and cell 0 for station
    // codes; show_entries, the form and delete_selected count on this order.
    if (variants_) columns.push_back({"field", QString(), 130, false});
    columns.push_back({"alias", QString(), 360, false});
    columns.push_back({"target", QString(), 260, false});
    model_ = new RowModel(columns, this);
    view_ = make_table_view(model_, false, {});
    view_->setObjectName("table");
    layout->addWidget(view_, 1);
    build_form(layout);
    build_buttons(layout);
    set_language(language_);
    refill();
}

void OverrideEditor::set_language(const std::string& language) {
    language_ = language;
    setWindowTitle(qs(text_of(variants_ ? "edit_variant_overrides" : "edit_station_code_overrides")));
    std::vector<QString> headings;
    if (variants_) headings.push_back(qs(text_of("override_field")));
    headings.push_back(qs(text_of("override_alias")));
    headings.push_back(qs(text_of("override_target")));
    model_->set_headings(headings);
    // Null for station codes, whose form has no field.
    if (field_label_) field_label_->setText(qs(text_of("override_field")));
    alias_label_->setText(qs(text_of("override_alias")));
    target_label_->setText(qs(text_of("override_target")));
    for (const auto& [button, key] : buttons_) button->setText(qs(text_of(key)));
    assign_button_mnemonics(this);
}

std::string OverrideEditor::text_of(const char* key) const { return t(language_, key); }

void OverrideEditor::build_form(QVBoxLayout* layout) {
    auto* form = new QHBoxLayout;
    if (variants_) {
        field_label_ = new QLabel;
        form->addWidget(field_label_);
        field_ = new QComboBox;
        field_->setObjectName("field");
        // These are the keys the overrides are stored under, so they are not translated.
        field_->addItems({"StationName", "Discoverer"});
        field_label_->setBuddy(field_);
        form->addWidget(field_);
    }
    alias_label_ = new QLabel;
    form->addWidget(alias_label_);
    alias_ = new QLineEdit;
    alias_->setObjectName("alias");
    alias_label_->setBuddy(alias_);
    form->addWidget(alias_, 3);
    target_label_ = new QLabel;
    form->addWidget(target_label_);
    target_ = new QLineEdit;
    target_->setObjectName("target");
    target_label_->setBuddy(target_);
    form->addWidget(target_, 2);
    layout->addLayout(form);
    connect(view_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& current) {
        const TableRow* row = model_->row(current.row());
        // Without a row the form keeps its texts.
        if (!row) return;
        // c steps over the field when there is one: cells 0, 1, 2 for variants, 0 and 1 for
        // station codes.
        int c = 0;
        if (variants_) field_->setCurrentText(row->cells[c++]);
        alias_->setText(row->cells[c++]);
        target_->setText(row->cells[c]);
    });
}

void OverrideEditor::build_buttons(QVBoxLayout* layout) {
    auto* buttons = new QHBoxLayout;
    QPushButton* add = named_button("", "add");
    QPushButton* del = named_button("", "delete");
    QPushButton* import = named_button("", "import");
    QPushButton* exp = named_button("", "export");
    QPushButton* save = named_button("", "save");
    QPushButton* close = named_button("", "close");
    // set_language takes the captions from this table; a button left out of it gets no text there.
    buttons_ = {{add, "override_add"},       {del, "override_delete"}, {import, "override_import"},
                {exp, "override_export"},    {save, "override_save"},  {close, "close"}};
    for (QPushButton* b : {add, del, import, exp}) buttons->addWidget(b);
    buttons->addStretch(1);
    buttons->addWidget(save);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    // Add and Save run the same path; only Save also reports success in a box.
    connect(add, &QPushButton::clicked, this, [this] { save_form(false); });
    connect(save, &QPushButton::clicked, this, [this] { save_form(true); });
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    connect(del, &QPushButton::clicked, this, &OverrideEditor::delete_selected);
    connect(exp, &QPushButton::clicked, this, &OverrideEditor::export_file);
    connect(import, &QPushButton::clicked, this, &OverrideEditor::import_file);
}

void OverrideEditor::inform(const std::string& text) {
    run_message_box(this, QMessageBox::Information, "Corvane", qs(text));
}

// Static and given the kind as a value, so it can run inside a job without touching the editor.
// Variants come grouped by field, StationName first, each group sorted by alias; a field missing
// from the store is skipped.
OverrideEditor::Entries OverrideEditor::read_entries(bool variants) {
    Entries entries;
    if (variants) {
        const auto loaded = load_name_variant_overrides();
        for (const char* f : {"StationName", "Discoverer"}) {
            auto it = loaded->find(f);
            if (it == loaded->end()) continue;
            for (const auto& [a, target] : sorted_entries(it->second)) entries.push_back({f, a, target});
        }
    } else {
        // sorted_entries returns copies, so the loop does not depend on the temporary it was
        // given.
        for (const auto& [a, code] : sorted_entries(*load_station_code_overrides())) entries.push_back({"", a, code});
    }
    return entries;
}

// The table changes only when the callback runs. A failed read goes out through status_changed and
// leaves the table as it was.
void OverrideEditor::refill() {
    QPointer<OverrideEditor> self(this);
    store_.read([variants = variants_] { return read_entries(variants); },
                [self](const Entries& entries) {
                    if (self) self->show_entries(entries);
                },
                [self](const std::exception_ptr& error) {
                    if (self) Q_EMIT self->status_changed(qs(StoreJobs::what(error)));
                });
}

void OverrideEditor::show_entries(const Entries& entries) {
    std::vector<TableRow> rows;
    rows.reserve(entries.size());
    // Station-code entries carry an empty field, dropped here so that the cells fit the two
    // columns.
    for (const auto& [f, a, target] : entries) {
        if (variants_)
            rows.push_back({{qs(f), qs(a), qs(target)}});
        else
            rows.push_back({{qs(a), qs(target)}});
    }
    model_->set_rows(std::move(rows));
}

void OverrideEditor::fail_save(const std::exception_ptr& error) {
    Q_EMIT failed(qs(text_of("override_save_failed") + ": " + StoreJobs::what(error)));
}

// Runs in three steps: read the stored value, ask, write. An empty alias ends it quietly, while an
// empty target is passed on as it is. The inputs are copied first, so typing in the form meanwhile
// does not change what is asked or saved.
void OverrideEditor::save_form(bool announce) {
    const std::string a = trim(alias_->text().toStdString());
    const std::string value = trim(target_->text().toStdString());
    if (a.empty()) return;
    std::string f;
    if (variants_) {
        f = field_->currentText().toStdString();
        if (f.empty()) f = "StationName";
    }
    const bool variants = variants_;
    QPointer<OverrideEditor> self(this);
    // The store as it is now gives the question its "before"; the edit itself reads the
    // files again under the store's lock.
    store_.read(
        [variants, f, a] {
            if (variants) {
                const auto loaded = load_name_variant_overrides();
                if (auto field = loaded->find(f); field != loaded->end())
                    if (auto it = field->second.find(a); it != field->second.end()) return it->second;
                // "-" stands for no stored entry. It is made a std::string because the lambda's
                // returns must all deduce the same type.
                return std::string("-");
            }
            const auto loaded = load_station_code_overrides();
            auto it = loaded->find(a);
            return it == loaded->end() ? std::string("-") : it->second;
        },
        [self, variants, f, a, value, announce](const std::string& before) {
            if (!self) return;
            // The new mapping as the question words it: alias "Altona" with target "ah" reads
            // "Altona -> AH" for station codes and "StationName: Altona -> ah" for variants. Only
            // this text is uppercased here; the write below gets the trimmed value as typed.
            const std::string after = variants ? f + ": " + a + " -> " + value : a + " -> " + to_upper_ascii(value);
            if (!self->confirm_(before, after)) return;
            self->store_.write(
                [variants, f, a, value] {
                    OverrideEditResult result =
                        variants ? set_name_variant_override(f, a, value) : set_station_code_override(a, value);
                    // Read in the same job as the edit, so the table can be refreshed without a
                    // second one.
                    return std::make_pair(std::move(result), read_entries(variants));
                },
                [self, announce](const std::pair<OverrideEditResult, Entries>& done) {
                    if (!self) return;
                    self->after_edit(done.first, done.second);
                    if (announce) self->inform(self->text_of("override_saved"));
                },
                [self](const std::exception_ptr& error) {
                    if (self) self->fail_save(error);
                });
        },
        [self](const std::exception_ptr& error) {
            // The read comes before any write, so a failure here leaves the store unchanged; it is
            // reported like a failed save.
            if (self) self->fail_save(error);
        });
}

void OverrideEditor::delete_selected() {
    const TableRow* row = model_->row(view_->currentIndex().row());
    if (!view_->currentIndex().isValid() || !row) return;
    const bool variants = variants_;
    // Cells 0 and 1 are field and alias for variants, but alias and target for station codes,
    // where only the first is used. Copied out, so the job does not hold on to a row of the model.
    const std::string first = row->cells[0].toStdString(), second = row->cells[1].toStdString();
    QPointer<OverrideEditor> self(this);
    store_.write(
        [variants, first, second] {
            OverrideEditResult result =
                variants ? remove_name_variant_override(first, second) : remove_station_code_override(first);
            return std::make_pair(std::move(result), read_entries(variants));
        },
        [self](const std::pair<OverrideEditResult, Entries>& done) {
            if (self) self->after_edit(done.first, done.second);
        },
        [self](const std::exception_ptr& error) {
            if (self) self->fail_save(error);
        });
}

void OverrideEditor::export_file() {
    const QString chosen = choose_file_(true, qs(text_of("override_export")),
                                        variants_ ? "name_variant_overrides.json" : "station_code_overrides.json");
    if (chosen.isEmpty()) return;
    const fs::path path = chosen.toStdString();
    QPointer<OverrideEditor> self(this);
    store_.read(
        [kind = kind(), path] {
            export_overrides(kind, path);
            // Only the job's completion matters; the callback ignores this value.
            return true;
        },
        [self, path](bool) {
            // Uses the language at the time the export ends, which may have been switched since it
            // began.
            if (self) self->inform(t(self->language_, "override_export_done", {{"path", path.string()}}));
        },
        [self, path](const std::exception_ptr& error) {
            if (self) Q_EMIT self->failed(qs(path.string() + ": " + StoreJobs::what(error)));
        });
}

void OverrideEditor::import_file() {
    const QString chosen = choose_file_(false, qs(text_of("override_import")), QString());
    if (chosen.isEmpty()) return;
    const fs::path path = chosen.toStdString();
    QPointer<OverrideEditor> self(this);
    store_.write(
        [kind = kind(), variants = variants_, path, source = text_of("override_imported")] {
            // source was translated before the job started, so the job does not read language_,
            // which may change meanwhile.
            OverrideEditResult result = import_overrides(kind, path, source);
            return std::make_pair(std::move(result), read_entries(variants));
        },
        [self](const std::pair<OverrideEditResult, Entries>& done) {
            if (!self) return;
            self->after_edit(done.first, done.second);
            self->inform(self->text_of("override_import_done"));
        },
        [self, path](const std::exception_ptr& error) {
            if (!self) return;
            try {
                // Rethrown to tell its type: an OverrideImportError gets a message with the path,
                // anything else goes to fail_save.
                std::rethrow_exception(error);
            } catch (const OverrideImportError& e) {
                // Nothing was written: the file is read whole before the store changes.
                const std::string& language = self->language_;
                Q_EMIT self->failed(
                    qs(e.reason == OverrideImportError::Reason::invalid
                           ? t(language, "override_import_invalid", {{"path", path.string()}, {"error", e.detail}})
                           : t(language, "override_import_not_object", {{"path", path.string()}})));
            } catch (...) {
                self->fail_save(std::current_exception());
            }
        });
}

OverrideKind OverrideEditor::kind() const {
    return variants_ ? OverrideKind::name_variants : OverrideKind::station_codes;
}

// The table is refreshed before the boxes, so it already has the new entries when they open. Each
// file set aside gives both a status text and a box of its own.
void OverrideEditor::after_edit(const OverrideEditResult& result, const Entries& entries) {
    show_entries(entries);
    for (const std::string& text : set_aside_texts(result, language_)) {
        Q_EMIT status_changed(qs(text));
        inform(text);
    }
}

// One message per file, in the order of the result; empty when no file was set aside, so
// after_edit then shows no box.
std::vector<std::string> set_aside_texts(const OverrideEditResult& result, const std::string& language) {
    std::vector<std::string> out;
    for (const SetAsideFile& e : result.set_aside)
        out.push_back(t(language, "override_set_aside", {{"file", e.file.string()}, {"kept_as", e.kept_as.string()}}));
    return out;
}

}  // namespace corvane
