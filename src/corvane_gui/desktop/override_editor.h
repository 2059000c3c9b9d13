// The override editor of one kind ("variants": name-variant overrides by field;
// "station_codes": station-code overrides): the stored entries, a form to add or change
// one, delete, import and export. Every change is asked first and goes to the store;
// the store is read and written by jobs (StoreJobs), never on the window thread.
#pragma once

#include <QDialog>

#include <array>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "corvane_gui/curation/override_edits.h"
#include "corvane_gui/desktop/language_aware.h"
#include "corvane_gui/desktop/store_jobs.h"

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
                   StoreJobs store, QWidget* parent);
    // The form keeps what was typed: an unsaved entry is never lost to the switch.
    void set_language(const std::string& language) override;

Q_SIGNALS:
    void failed(const QString& text);
    void status_changed(const QString& text);

private:
    // The stored entries: (field, alias, target); the field is empty for station codes.
    using Entries = std::vector<std::array<std::string, 3>>;
    static Entries read_entries(bool variants);

    void build_form(QVBoxLayout* layout);
    void build_buttons(QVBoxLayout* layout);
    void refill();
    void show_entries(const Entries& entries);
    // Asks, then saves the form's mapping (`announce`: with a box once it is saved). The
    // form keeps its texts whatever happens, so a failed save can be retried.
    void save_form(bool announce);
    void delete_selected();
    void export_file();
    void import_file();
    void inform(const std::string& text);
    OverrideKind kind() const;
    // Shows the store as it is now, then tells of broken files set aside.
    void after_edit(const OverrideEditResult& result, const Entries& entries);
    void fail_save(const std::exception_ptr& error);
    std::string text_of(const char* key) const;

    bool variants_;
    std::string language_;
    Confirm confirm_;
    FileChooser choose_file_;
    StoreJobs store_;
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
