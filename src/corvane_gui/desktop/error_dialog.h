// The error window: the failure's text with Copy, Retry (when there is an action to
// repeat) and Close. Not modal: the window goes on working.
#pragma once

#include <QDialog>

#include <functional>
#include <string>

namespace corvane {

class ErrorDialog : public QDialog {
    Q_OBJECT
public:
    ErrorDialog(const std::string& message, std::function<void()> retry, const std::string& language,
                QWidget* parent);
};

}  // namespace corvane
