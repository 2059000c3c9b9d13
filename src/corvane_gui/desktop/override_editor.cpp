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

#include "corvane_core/json_io.h"
#include "corvane_core/text.h"
#include "corvane_gui/curation/overrides.h"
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
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return casefold(a.first) < casefold(b.first); });
    return entries;
}

}  // namespace

OverrideEditor::OverrideEditor(const std::string& kind, const std::string& language, Confirm confirm,
                               FileChooser choose_file, QWidget* parent)
    : QDialog(parent, Qt::Window), variants_(kind == "variants"), language_(language), confirm_(std::move(confirm)),
      choose_file_(std::move(choose_file)) {
    setup_secondary_window(this, text_of(variants_ ? "edit_variant_overrides" : "edit_station_code_overrides"), {900, 560},
                           {720, 420});
    setObjectName(variants_ ? "override_editor_variants" : "override_editor_station_codes");
    QVBoxLayout* layout = framed_layout(this, "");
    std::vector<TableColumn> columns;
    if (variants_) columns.push_back({"field", qs(text_of("override_field")), 130, false});
    columns.push_back({"alias", qs(text_of("override_alias")), 360, false});
    columns.push_back({"target", qs(text_of("override_target")), 260, false});
    model_ = new RowModel(columns, this);
    view_ = make_table_view(model_, false, {}, language_);
    view_->setObjectName("table");
    layout->addWidget(view_, 1);
    build_form(layout);
    build_buttons(layout);
    refill();
}

std::string OverrideEditor::text_of(const char* key) const { return t(language_, key); }

void OverrideEditor::build_form(QVBoxLayout* layout) {
    auto* form = new QHBoxLayout;
    if (variants_) {
        form->addWidget(new QLabel(qs(text_of("override_field"))));
        field_ = new QComboBox;
        field_->setObjectName("field");
        field_->addItems({"StationName", "Discoverer"});
        form->addWidget(field_);
    }
    form->addWidget(new QLabel(qs(text_of("override_alias"))));
    alias_ = new QLineEdit;
    alias_->setObjectName("alias");
    form->addWidget(alias_, 3);
    form->addWidget(new QLabel(qs(text_of("override_target"))));
    target_ = new QLineEdit;
    target_->setObjectName("target");
    form->addWidget(target_, 2);
    layout->addLayout(form);
    connect(view_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& current) {
        const TableRow* row = model_->row(current.row());
        if (!row) return;
        int c = 0;
        if (variants_) field_->setCurrentText(row->cells[c++]);
        alias_->setText(row->cells[c++]);
        target_->setText(row->cells[c]);
    });
}

void OverrideEditor::build_buttons(QVBoxLayout* layout) {
    auto* buttons = new QHBoxLayout;
    QPushButton* add = named_button(text_of("override_add"), "add");
    QPushButton* del = named_button(text_of("override_delete"), "delete");
    QPushButton* import = named_button(text_of("override_import"), "import");
    QPushButton* exp = named_button(text_of("override_export"), "export");
    QPushButton* save = named_button(text_of("override_save"), "save");
    QPushButton* close = named_button(text_of("close"), "close");
    for (QPushButton* b : {add, del, import, exp}) buttons->addWidget(b);
    buttons->addStretch(1);
    buttons->addWidget(save);
    buttons->addWidget(close);
    layout->addLayout(buttons);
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
    QMessageBox box(QMessageBox::Information, "Corvane", qs(text), QMessageBox::Ok, this);
    box.exec();
}

void OverrideEditor::refill() {
    std::vector<TableRow> rows;
    try {
        if (variants_) {
            const auto loaded = load_name_variant_overrides();
            for (const char* f : {"StationName", "Discoverer"}) {
                auto it = loaded->find(f);
                if (it == loaded->end()) continue;
                for (const auto& [a, target] : sorted_entries(it->second)) rows.push_back({{qs(f), qs(a), qs(target)}});
            }
        } else {
            for (const auto& [a, code] : sorted_entries(*load_station_code_overrides()))
                rows.push_back({{qs(a), qs(code)}});
        }
    } catch (const std::exception& e) {
        Q_EMIT status_changed(qs(e.what()));
    }
    model_->set_rows(std::move(rows));
}

bool OverrideEditor::save_form() {
    const std::string a = trim(alias_->text().toStdString());
    std::string value = trim(target_->text().toStdString());
    if (a.empty()) return false;
    try {
        if (variants_) {
            std::string f = field_->currentText().toStdString();
            if (f.empty()) f = "StationName";
            NameVariantOverrides overrides = *load_name_variant_overrides();
            auto it = overrides[f].find(a);
            const std::string before = it == overrides[f].end() ? "-" : it->second;
            if (!confirm_(before, f + ": " + a + " -> " + value)) return false;
            overrides[f][a] = value;
            save_name_variant_overrides(overrides);
            append_override_change("Variant:" + f, a, before, value, "Override-Editor");
        } else {
            StationCodeOverrides overrides = *load_station_code_overrides();
            auto it = overrides.find(a);
            const std::string before = it == overrides.end() ? "-" : it->second;
            const std::string code = to_upper_ascii(value);
            if (!confirm_(before, a + " -> " + code)) return false;
            overrides[a] = code;
            save_station_code_overrides(overrides);
            append_override_change("StationCode", a, before, code, "Override-Editor");
        }
    } catch (const std::exception& e) {
        Q_EMIT failed(qs(text_of("override_save_failed") + ": " + e.what()));
        return false;
    }
    Q_EMIT changed();
    refill();
    return true;
}

void OverrideEditor::delete_selected() {
    const TableRow* row = model_->row(view_->currentIndex().row());
    if (!view_->currentIndex().isValid() || !row) return;
    try {
        if (variants_) {
            const std::string f = row->cells[0].toStdString(), a = row->cells[1].toStdString();
            NameVariantOverrides overrides = *load_name_variant_overrides();
            auto it = overrides[f].find(a);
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
        Q_EMIT failed(qs(text_of("override_save_failed") + ": " + e.what()));
        return;
    }
    Q_EMIT changed();
    refill();
}

void OverrideEditor::export_file() {
    const QString chosen = choose_file_(true, qs(text_of("override_export")),
                                        variants_ ? "name_variant_overrides.json" : "station_code_overrides.json");
    if (chosen.isEmpty()) return;
    const fs::path path = chosen.toStdString();
    try {
        if (variants_)
            write_json(path, json(*load_name_variant_overrides()));
        else
            write_json(path, json(*load_station_code_overrides()));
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
    // A file that is not JSON or holds no object changes nothing (the store is only
    // written once the whole file has been read).
    json data;
    try {
        const std::string text = read_file(path);
        if (!json_nesting_within(text)) throw Error("JSON nesting too deep");
        data = json::parse(text);
    } catch (const std::exception& e) {
        Q_EMIT failed(qs(t(language_, "override_import_invalid", {{"path", path.string()}, {"error", e.what()}})));
        return;
    }
    if (!data.is_object()) {
        Q_EMIT failed(qs(t(language_, "override_import_not_object", {{"path", path.string()}})));
        return;
    }
    try {
        create_override_backup();
        if (variants_) {
            NameVariantOverrides imported;
            for (const char* f : {"StationName", "Discoverer"}) {
                AliasMap& aliases = imported[f];
                auto it = data.find(f);
                if (it == data.end() || !it->is_object()) continue;
                for (const auto& [a, value] : it->items())
                    if (!trim(a).empty() && value.is_string()) aliases[a] = value.get<std::string>();
            }
            save_name_variant_overrides(imported);
        } else {
            StationCodeOverrides imported;
            for (const auto& [a, value] : data.items())
                if (!trim(a).empty() && value.is_string()) imported[a] = to_upper_ascii(value.get<std::string>());
            save_station_code_overrides(imported);
        }
        append_override_change(variants_ ? "Variant" : "StationCode", path.filename().string(), "-",
                               text_of("override_imported"), "Override import");
    } catch (const std::exception& e) {
        Q_EMIT failed(qs(text_of("override_save_failed") + ": " + e.what()));
        return;
    }
    Q_EMIT changed();
    refill();
    inform(text_of("override_import_done"));
}

}  // namespace corvane
