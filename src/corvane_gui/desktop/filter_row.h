// The filter row under the search field: station name, station code, discovery years,
// named state and number range. It holds the typed texts; the window reads them as
// search filters when a search starts and keeps them in the settings.
#pragma once

#include <QWidget>

#include <string>

#include "corvane_core/json_io.h"
#include "corvane_core/search_filters.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace corvane {

class FilterRow : public QWidget {
    Q_OBJECT
public:
    explicit FilterRow(QWidget* parent = nullptr);

    void set_language(const std::string& language);

    // The filters the fields say; on a malformed field `problem` gets the text that says
    // why (in the row's language), the field takes the focus and the result is nullopt.
    std::optional<SearchFilters> read(std::string& problem);

    // The field texts as the settings keep them ("station", "code", "years", "named":
    // "yes"/"no"/"", "numbers"), and back.
    json to_settings() const;
    void restore(const json& settings);
    void clear();
    // The station code field's text (a site picked on the map).
    void set_code(const std::string& code);
    // The first field takes the focus (the row was opened).
    void focus_first_field();

    // The filters in words of `language` for the status line; empty without filters.
    static std::string describe(const std::string& language, const SearchFilters& filters);

Q_SIGNALS:
    // A field was edited (the window saves the settings a little later).
    void edited();
    // Enter in one of the fields: search.
    void submitted();

private:
    std::string language_ = "de";
    QLabel* station_label_ = nullptr;
    QLabel* code_label_ = nullptr;
    QLabel* years_label_ = nullptr;
    QLabel* named_label_ = nullptr;
    QLabel* numbers_label_ = nullptr;
    QLineEdit* station_ = nullptr;
    QLineEdit* code_ = nullptr;
    QLineEdit* years_ = nullptr;
    QComboBox* named_ = nullptr;
    QLineEdit* numbers_ = nullptr;
    QPushButton* clear_ = nullptr;
};

}  // namespace corvane
