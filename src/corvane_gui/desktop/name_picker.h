// The name picker: the discoverer names with their counts (at most 1,000 shown),
// filtered as one types; a chosen name is handed to the window.
#pragma once

#include <QDialog>

#include <map>
#include <string>

#include "corvane_gui/desktop/language_aware.h"
#include "corvane_gui/evaluation/global_statistics.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace corvane {

class NamePicker : public QDialog, public LanguageAware {
    Q_OBJECT
public:
    // `filter`: the text the last picker was left with.
    NamePicker(const QString& filter, const std::string& language, QWidget* parent);

    // The list; null while it is still loading.
    void show_names(const NameChoices* names);
    // The selected name; empty when the selection is no name.
    std::string selected_name() const;
    void set_language(const std::string& language) override;

Q_SIGNALS:
    void choose_requested();
    void filter_changed(const QString& text);

protected:
    // Down in the filter moves into the list.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::string language_;
    const NameChoices* names_ = nullptr;
    std::map<QString, std::string> display_map_;
    QLineEdit* filter_entry_ = nullptr;
    QListWidget* list_ = nullptr;
    QLabel* filter_label_ = nullptr;
    QLabel* counts_hint_ = nullptr;
    QPushButton* close_ = nullptr;
    QPushButton* apply_ = nullptr;
};

}  // namespace corvane
