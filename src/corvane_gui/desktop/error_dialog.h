// The error window: the failure's text with Copy, Retry (when there is an action to
// repeat) and Close. Not modal: the window goes on working.
#pragma once

#include <QDialog>

#include <functional>
#include <string>

#include "corvane_gui/desktop/language_aware.h"

class QLabel;
class QPushButton;

namespace corvane {

class ErrorDialog : public QDialog, public LanguageAware {
    Q_OBJECT
public:
    ErrorDialog(const std::string& message, std::function<void()> retry, const std::string& language,
                QWidget* parent);
    // The failure's text stays as it was told.
    void set_language(const std::string& language) override;

private:
    QLabel* headline_ = nullptr;
    QPushButton* copy_ = nullptr;
    QPushButton* retry_ = nullptr;
    QPushButton* close_ = nullptr;
};

}  // namespace corvane
