// The variant review window: the spelling-variant groups of the last pass, filterable,
// with the details and the before/after comparison of the focused group.
#pragma once

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

#include "corvane_gui/curation/review_lists.h"
#include "corvane_gui/desktop/language_aware.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class QVBoxLayout;

namespace corvane {

class RowModel;

class VariantReview : public QDialog, public LanguageAware {
    Q_OBJECT
public:
    VariantReview(std::vector<VariantGroup> groups, const std::string& language, QWidget* parent);
    void set_language(const std::string& language) override;

Q_SIGNALS:
    // Merge these groups to their first spelling; open_editor: then open the editor.
    void accept_requested(const std::vector<VariantGroup>& groups, bool open_editor);
    void edit_requested();

private:
    void build_table(QVBoxLayout* layout);
    void show_details(int shown);
    void apply_filter(const QString& text);
    void label_all_button();
    void tell(const std::string& text);

    std::string language_;
    std::shared_ptr<const std::vector<VariantGroup>> groups_;
    RowModel* model_ = nullptr;
    QTableView* view_ = nullptr;
    QPlainTextEdit* details_ = nullptr;
    QLabel* headline_ = nullptr;
    QLabel* hint_ = nullptr;
    QLabel* none_ = nullptr;          // with no groups only
    QLabel* filter_label_ = nullptr;  // with groups only
    QLineEdit* filter_ = nullptr;      // with groups only
    QPushButton* all_ = nullptr;       // with groups only
    std::vector<std::pair<QPushButton*, const char*>> buttons_;
};

}  // namespace corvane
