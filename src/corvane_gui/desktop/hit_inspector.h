// The hit inspector: every field of one hit and its raw list line.
#pragma once

#include <QDialog>

#include <string>

#include "corvane_core/record.h"
#include "corvane_gui/desktop/language_aware.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace corvane {

class HitInspector : public QDialog, public LanguageAware {
    Q_OBJECT
public:
    HitInspector(const CatalogueRecord& hit, const std::string& language, QWidget* parent);
    void set_language(const std::string& language) override;

private:
    CatalogueRecord hit_;
    QLabel* headline_ = nullptr;
    QPlainTextEdit* area_ = nullptr;
    QPushButton* close_ = nullptr;
};

}  // namespace corvane
