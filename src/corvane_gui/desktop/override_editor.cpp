/*
 * Shows the stored overrides of one kind in a table and changes them through a form, deletion and
 * import; export writes them to a file. The flag variants_, set once from the kind, decides the
 * columns, whether the form has a field box and which store functions are called. A successful
 * edit yields an OverrideEditResult that goes through after_edit(), which reports, signals the
 * change and reloads the table from the store. Standard exceptions from loading or editing the
 * store are caught here and leave as the signals failed or status_changed.
 */
#include "corvane_gui/desktop/override_editor.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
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

// Upper-cases by Unicode rules, so "ö1" becomes "Ö1". It serves only the text of the question in
// save_form().
std::string to_upper_ascii(const std::string& s) { return QString::fromStdString(s).toUpper().toStdString(); }

// Entries sorted case-insensitively by alias.
template <typename Map>
std::vector<std::pair<std::string, std::string>> sorted_entries(const Map& map) {
    // The result holds copies, so it stays valid when the map it came from is gone.
    std::vector<std::pair<std::string, std::string>> entries(map.begin(), map.end());
    // Aliases that differ only in case, such as "Abc" and "ABC", compare as equal here; the stable
    // sort keeps them in the map's order, so they do not change places between reloads.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return casefold(a.first) < casefold(b.first); });
    return entries;
}

}  // namespace

// Any kind other than "variants" is treated as station codes. Both callbacks are called without a
// check for empty, so the caller must pass real functions.
OverrideEditor::OverrideEditor(const std::string& kind, const std::string& language, Confirm confirm,
                               FileChooser choose_file, QWidget* parent)
    : QDialog(parent, Qt::Window), variants_(kind == "variants"), language_(language), confirm_(std::move(confirm)),
      choose_file_(std::move(choose_file)) {
    setup_secondary_window(this, "", {900, 560}, {720, 420});
    setObjectName(variants_ ? "override_editor_variants" : "override_editor_station_codes");
    QVBoxLayout* layout = framed_layout(this, "");
    std::vector<TableColumn> columns;
    // The column order is also the cell order of the rows: field, alias, target for variants and
    // alias, target for station codes. refill(), delete_selected() and the form's row handler
    // count on it, so they must change together.
    if (variants_) columns.push_back({"field", QString(), 130, false});
    columns.push_back({"alias", QString(), 360, false});
    columns.push_back({"target", QString(), 260, false});
    model_ = new RowModel(columns, this);
    view_ = make_table_view(model_, false, {});
    view_->setObjectName("table");
    layout->addWidget(view_, 1);
    // The form connects to the selection model of view_, so the table must exist first. The texts
    // come after the form and the buttons, because set_language() writes into the widgets that
    // both create.
    build_form(layout);
    build_buttons(layout);
    set_language(language_);
    refill();
}

// Replaces headings, labels and button texts only; rows and form entries are not touched, so the
// store is not read again.
void OverrideEditor::set_language(const std::string& language) {
    language_ = language;
    setWindowTitle(qs(text_of(variants_ ? "edit_variant_overrides" : "edit_station_code_overrides")));
    // The headings must follow the order of the columns set in the constructor.
    std::vector<QString> headings;
    if (variants_) headings.push_back(qs(text_of("override_field")));
    headings.push_back(qs(text_of("override_alias")));
    headings.push_back(qs(text_of("override_target")));
    model_->set_headings(headings);
    // The field label exists only for variants and is null for station codes.
    if (field_label_) field_label_->setText(qs(text_of("override_field")));
    alias_label_->setText(qs(text_of("override_alias")));
    target_label_->setText(qs(text_of("override_target")));
    for (const auto& [button, key] : buttons_) button->setText(qs(text_of(key)));
    // setText() replaces the whole label, so the mnemonics are assigned after the last button has
    // its new text.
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
        // These are the store's own keys, which refill() looks up and save_form() passes on, so
        // they are not translated.
        field_->addItems({"StationName", "Discoverer"});
        form->addWidget(field_);
    }
    alias_label_ = new QLabel;
    form->addWidget(alias_label_);
    alias_ = new QLineEdit;
    alias_->setObjectName("alias");
    form->addWidget(alias_, 3);
    target_label_ = new QLabel;
    form->addWidget(target_label_);
    target_ = new QLineEdit;
    target_->setObjectName("target");
    form->addWidget(target_, 2);
    layout->addLayout(form);
    // Moving to another row copies it into the form, replacing what was typed there. When the
    // model has no row for the index, the form keeps its texts.
    connect(view_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& current) {
        const TableRow* row = model_->row(current.row());
        if (!row) return;
        // The counter skips the field cell where there is none: variants read cells 0, 1 and 2,
        // station codes read cells 0 and 1.
        int c = 0;
        if (variants_) field_->setCurrentText(row->cells[c++]);
        alias_->setText(row->cells[c++]);
        target_->setText(row->cells[c]);
    });
}

// The buttons start without text; buttons_ pairs each with its text key, from which set_language()
// fills it. A new button must be added there too, or it stays blank.
void OverrideEditor::build_buttons(QVBoxLayout* layout) {
    auto* buttons = new QHBoxLayout;
    QPushButton* add = named_button("", "add");
    QPushButton* del = named_button("", "delete");
    QPushButton* import = named_button("", "import");
    QPushButton* exp = named_button("", "export");
    QPushButton* save = named_button("", "save");
    QPushButton* close = named_button("", "close");
    buttons_ = {{add, "override_add"},       {del, "override_delete"}, {import, "override_import"},
                {exp, "override_export"},    {save, "override_save"},  {close, "close"}};
    for (QPushButton* b : {add, del, import, exp}) buttons->addWidget(b);
    buttons->addStretch(1);
    buttons->addWidget(save);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    // Add and Save both store the form. They differ only in that Save also confirms a success with
    // a message.
    connect(add, &QPushButton::clicked, this, [this] { save_form(); });
    connect(save, &QPushButton::clicked, this, [this] {
        if (save_form()) inform(text_of("override_saved"));
    });
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    connect(del, &QPushButton::clicked, this, &OverrideEditor::delete_selected);
    connect(exp, &QPushButton::clicked, this, &OverrideEditor::export_file);
    connect(import, &QPushButton::clicked, this, &OverrideEditor::import_file);
}

void OverrideEditor::inform(const std::string& text) {
    run_message_box(this, QMessageBox::Information, "Corvane", qs(text));
}

// Rows are collected first and handed to the model in one go. If loading throws, the message goes
// to status_changed and the table shows what was collected until then, which is nothing when the
// load itself failed.
void OverrideEditor::refill() {
    std::vector<TableRow> rows;
    try {
        if (variants_) {
            const auto loaded = load_name_variant_overrides();
            // Variants are grouped by field in this fixed order and sorted by alias within each
            // group; a field without entries in the store is skipped.
            for (const char* f : {"StationName", "Discoverer"}) {
                auto it = loaded->find(f);
                if (it == loaded->end()) continue;
                for (const auto& [a, target] : sorted_entries(it->second)) rows.push_back({{qs(f), qs(a), qs(target)}});
            }
        } else {
            // The loop runs over the copies from sorted_entries(), so the temporary that holds the
            // loaded map need not outlast this expression.
            for (const auto& [a, code] : sorted_entries(*load_station_code_overrides()))
                rows.push_back({{qs(a), qs(code)}});
        }
    } catch (const std::exception& e) {
        Q_EMIT status_changed(qs(e.what()));
    }
    model_->set_rows(std::move(rows));
}

// Spaces around both entries are cut. An empty alias ends the call without a question or a
// message; the target is not checked here.
bool OverrideEditor::save_form() {
    const std::string a = trim(alias_->text().toStdString());
    const std::string value = trim(target_->text().toStdString());
    if (a.empty()) return false;
    OverrideEditResult result;
    try {
        // The store as it is now gives the question its "before"; the edit itself reads
        // the files again under the store's lock.
        if (variants_) {
            std::string f = field_->currentText().toStdString();
            if (f.empty()) f = "StationName";
            const auto loaded = load_name_variant_overrides();
            // A dash stands for "no entry yet". With "Foo" stored as "Bar" under StationName and
            // "Baz" typed, the question gets "Bar" and "StationName: Foo -> Baz"; for a new alias
            // it gets "-" as the old value.
            std::string before = "-";
            if (auto field = loaded->find(f); field != loaded->end())
                if (auto it = field->second.find(a); it != field->second.end()) before = it->second;
            // A "no" returns false before the store is touched, so Save shows no success message.
            if (!confirm_(before, f + ": " + a + " -> " + value)) return false;
            result = set_name_variant_override(f, a, value);
        } else {
            const auto loaded = load_station_code_overrides();
            auto it = loaded->find(a);
            // Only the question shows the code in capitals: "abc" is asked as "ABC", while the
            // store function receives it as typed.
            if (!confirm_(it == loaded->end() ? "-" : it->second, a + " -> " + to_upper_ascii(value))) return false;
            result = set_station_code_override(a, value);
        }
    } catch (const std::exception& e) {
        Q_EMIT failed(qs(text_of("override_save_failed") + ": " + e.what()));
        return false;
    }
    // Stands outside the try block, so the "save failed" text is used only for errors up to and
    // including the store call.
    after_edit(result);
    return true;
}

// The row belongs to the model, so its cells are read before after_edit() replaces the rows.
// Without a current row nothing happens.
void OverrideEditor::delete_selected() {
    const TableRow* row = model_->row(view_->currentIndex().row());
    if (!view_->currentIndex().isValid() || !row) return;
    OverrideEditResult result;
    try {
        if (variants_)
            result = remove_name_variant_override(row->cells[0].toStdString(), row->cells[1].toStdString());
        else
            result = remove_station_code_override(row->cells[0].toStdString());
    } catch (const std::exception& e) {
        Q_EMIT failed(qs(text_of("override_save_failed") + ": " + e.what()));
        return;
    }
    after_edit(result);
}

// Exporting leaves the store as it is, so there is no after_edit() and no changed signal. An empty
// path means that the user cancelled.
void OverrideEditor::export_file() {
    const QString chosen = choose_file_(true, qs(text_of("override_export")),
                                        variants_ ? "name_variant_overrides.json" : "station_code_overrides.json");
    if (chosen.isEmpty()) return;
    const fs::path path = chosen.toStdString();
    try {
        export_overrides(kind(), path);
    } catch (const std::exception& e) {
        Q_EMIT failed(qs(path.string() + ": " + e.what()));
        return;
    }
    inform(t(language_, "override_export_done", {{"path", path.string()}}));
}

void OverrideEditor::import_file() {
    const QString chosen = choose_file_(false, qs(text_of("override_import")), QString());
    if (chosen.isEmpty()) return;
    const fs::path path = chosen.toStdString();
    OverrideEditResult result;
    try {
        // Handlers are tried in order. The import's own error comes first, so the user learns
        // whether the file was invalid or not an object; other errors get the general "save
        // failed" text.
        result = import_overrides(kind(), path, text_of("override_imported"));
    } catch (const OverrideImportError& e) {
        // Nothing was written: the file is read whole before the store changes.
        Q_EMIT failed(qs(e.reason == OverrideImportError::Reason::invalid
                             ? t(language_, "override_import_invalid", {{"path", path.string()}, {"error", e.detail}})
                             : t(language_, "override_import_not_object", {{"path", path.string()}})));
        return;
    } catch (const std::exception& e) {
        Q_EMIT failed(qs(text_of("override_save_failed") + ": " + e.what()));
        return;
    }
    // Files set aside are reported and the table is reloaded before the message that the import is
    // done.
    after_edit(result);
    inform(text_of("override_import_done"));
}

OverrideKind OverrideEditor::kind() const {
    return variants_ ? OverrideKind::name_variants : OverrideKind::station_codes;
}

// Two files set aside give two status texts and two message boxes, but a single changed signal.
// The table is reloaded last, so an error while loading is also the last status text.
void OverrideEditor::after_edit(const OverrideEditResult& result) {
    for (const std::string& text : set_aside_texts(result, language_)) {
        Q_EMIT status_changed(qs(text));
        inform(text);
    }
    Q_EMIT changed();
    refill();
}

// Gives one text per file in the result's order, and an empty list when nothing was set aside. It
// uses no editor state, so other windows can call it with their own result and language.
std::vector<std::string> set_aside_texts(const OverrideEditResult& result, const std::string& language) {
    std::vector<std::string> out;
    for (const SetAsideFile& e : result.set_aside)
        out.push_back(t(language, "override_set_aside", {{"file", e.file.string()}, {"kept_as", e.kept_as.string()}}));
    return out;
}

}  // namespace corvane
