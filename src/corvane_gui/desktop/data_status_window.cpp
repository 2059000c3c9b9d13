/*
 * Turns a data status snapshot into lines of the form "name: value" and shows them in a read-only
 * window. The name comes from a table of text keys, the value from whichever part of the entry is
 * set. The window keeps the snapshot, so a change of language rebuilds the text from it without
 * gathering the status again.
 */
#include "corvane_gui/desktop/data_status_window.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <optional>
#include <utility>

#include "corvane_gui/desktop/help_window.h"
#include "corvane_gui/desktop/texts.h"
#include "corvane_gui/desktop/window_util.h"

namespace corvane {

namespace {

// The text key of each line's name.
constexpr std::pair<DataStatusField, const char*> LABEL_KEYS[] = {
    {DataStatusField::generated_at, "ds_generated_at"},
    {DataStatusField::light_page_cache, "ds_light_page_cache"},
    {DataStatusField::light_stats_cache, "ds_light_stats_cache"},
    {DataStatusField::light_station_cache, "ds_light_station_cache"},
    {DataStatusField::program_website, "ds_program_website"},
    {DataStatusField::start_page, "ds_start_page"},
    {DataStatusField::links_file, "ds_links_file"},
    {DataStatusField::index_file, "ds_index_file"},
    {DataStatusField::search_database, "ds_search_database"},
    {DataStatusField::listed_pages, "ds_listed_pages"},
    {DataStatusField::readable_pages, "ds_readable_pages"},
    {DataStatusField::unreadable_pages, "ds_unreadable_pages"},
    {DataStatusField::failed_page_count, "ds_failed_page_count"},
    {DataStatusField::failed_page, "ds_failed_page"},
    {DataStatusField::station_file, "ds_station_file"},
    {DataStatusField::name_overrides_file, "ds_name_overrides_file"},
    {DataStatusField::name_undo_file, "ds_name_undo_file"},
    {DataStatusField::code_overrides_file, "ds_code_overrides_file"},
    {DataStatusField::name_alias_count, "ds_name_alias_count"},
    {DataStatusField::code_alias_count, "ds_code_alias_count"},
    {DataStatusField::stats_cache_file, "ds_stats_cache_file"},
    {DataStatusField::stats_cache_created, "ds_stats_cache_created"},
    {DataStatusField::stats_cache_fingerprint, "ds_stats_cache_fingerprint"},
    {DataStatusField::stats_cache_matches, "ds_stats_cache_matches"},
    {DataStatusField::index_entries, "ds_index_entries"},
};

// The parts are tried in a fixed order and the first one set wins; the plain value is used only
// when none is. For a failure with the error "timeout" and the kind "check" the result is "timeout
// (...)", with the check text and its time in the brackets. Other kinds get the download text.
std::string value_in(const DataStatusEntry& entry, const std::string& language) {
    const bool english = language == "en";
    // These words exist in two languages only, so any language but "en" gets the German ones.
    if (entry.light) return std::string(english ? light_words(*entry.light).english : light_words(*entry.light).german);
    if (entry.yes) return t(language, *entry.yes ? "yes" : "no");
    if (entry.missing) return t(language, "missing");
    if (entry.failure)
        return entry.failure->error + " (" +
               t(language, entry.failure->kind == "check" ? "page_check_failed_at" : "page_download_failed_at",
                 {{"time", entry.failure->failed_at}}) +
               ")";
    return entry.value;
}

}  // namespace

// Searches the table row by row. A field without a row gives an empty name, so a new
// DataStatusField needs a row too. The address is passed for every label, but it is filled only
// for entries with a failure.
std::string data_status_label(const DataStatusEntry& entry, const std::string& language) {
    for (const auto& [field, key] : LABEL_KEYS)
        if (field == entry.field)
            return t(language, key, {{"url", entry.failure ? entry.failure->url : std::string()}});
    return {};
}

std::string data_status_line(const DataStatusEntry& entry, const std::string& language) {
    return data_status_label(entry, language) + ": " + value_in(entry, language);
}

// Creates the widgets without texts and leaves all wording to set_language. That call has to stay
// last, because it uses the headline, the text field and the button.
DataStatusWindow::DataStatusWindow(const DataStatus& snapshot, const std::string& language, QWidget* parent)
    : QDialog(parent, Qt::Window), snapshot_(snapshot) {
    setup_secondary_window(this, "", QSize(820, 560), QSize(640, 420));
    setObjectName("data_status_window");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(0);
    headline_ = add_headline(layout);
    layout->addSpacing(6);
    text_ = read_only_text("");
    text_->setObjectName("data_status_text");
    layout->addWidget(text_, 1);
    layout->addSpacing(8);
    close_ = new QPushButton;
    close_->setObjectName("data_status_close");
    connect(close_, &QPushButton::clicked, this, &QDialog::close);
    layout->addWidget(close_, 0, Qt::AlignRight);
    set_language(language);
}

void DataStatusWindow::set_language(const std::string& language) {
    setWindowTitle(qs(t(language, "data_status_title")));
    headline_->setText(qs(t(language, "data_status_title")));
    close_->setText(qs(t(language, "close")));
    std::string text;
    for (const DataStatusEntry& entry : snapshot_) text += data_status_line(entry, language) + "\n";
    // Replacing the text moves the view back to the top, so the scroll position is saved and set
    // again. Qt limits it to the new range if the text became shorter.
    const int top = text_->verticalScrollBar()->value();
    text_->setPlainText(qs(text));
    text_->verticalScrollBar()->setValue(top);
    // Comes after setText, which replaces the whole caption of the button, including any mnemonic
    // in it.
    assign_button_mnemonics(this);
}

}  // namespace corvane
