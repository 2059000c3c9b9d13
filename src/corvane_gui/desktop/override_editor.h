// The override editor of one kind ("variants": name-variant overrides by field;
// "station_codes": station-code overrides): the stored entries, a form to add or change
// one, delete, import and export. Every change is asked first and goes to the store.
#pragma once

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

#include "corvane_gui/curation/override_edits.h"
#include "corvane_gui/desktop/language_aware.h"

class QComboBox;
class QLabel;
class QPushButton;
class QLineEdit;
class QTableView;
class QVBoxLayout;

namespace corvane {

class RowModel;

// The messages that tell of broken override files an edit found and set aside.
std::vector<std::string> set_aside_texts(const OverrideEditResult& result, const std::string& language);

class OverrideEditor : public QDialog, public LanguageAware {
    Q_OBJECT
public:
    // confirm(before, after): the main window's yes/no question.
    using Confirm = std::function<bool(const std::string& before, const std::string& after)>;
    // (save: true for export, title, proposed name) -> chosen path, "" when cancelled.
    using FileChooser = std::function<QString(bool save, const QString& title, const QString& proposed)>;

    OverrideEditor(const std::string& kind, const std::string& language, Confirm confirm, FileChooser choose_file,
                   QWidget* parent);
    // The form keeps what was typed: an unsaved entry is never lost to the switch.
    void set_language(const std::string& language) override;

Q_SIGNALS:
    // The store changed (the override log has a new entry).
    void changed();
    void failed(const QString& text);
    void status_changed(const QString& text);

private:
    void build_form(QVBoxLayout* layout);
    void build_buttons(QVBoxLayout* layout);
    void refill();
    // True when a mapping was saved. The form keeps its texts whatever happens, so a
    // failed save can be retried.
    bool save_form();
    void delete_selected();
    void export_file();
    void import_file();
    void inform(const std::string& text);
    OverrideKind kind() const;
    // Tells of broken files set aside, then shows the store as it is now.
    void after_edit(const OverrideEditResult& result);
    std::string text_of(const char* key) const;

    bool variants_;
    std::string language_;
    Confirm confirm_;
    FileChooser choose_file_;
    RowModel* model_ = nullptr;
    QTableView* view_ = nullptr;
    QComboBox* field_ = nullptr;
    QLineEdit* alias_ = nullptr;
    QLineEdit* target_ = nullptr;
    QLabel* field_label_ = nullptr;
    QLabel* alias_label_ = nullptr;
    QLabel* target_label_ = nullptr;
    // Each button with its text key.
    std::vector<std::pair<QPushButton*, const char*>> buttons_;
};

}  // namespace corvane
