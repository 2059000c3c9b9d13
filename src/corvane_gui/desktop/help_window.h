// The help window: the help text in the window's language.
#pragma once

#include <QDialog>

#include <string>

#include "corvane_gui/desktop/language_aware.h"

class QDialogButtonBox;
class QPlainTextEdit;

namespace corvane {

// The help text in `language`: title and copyright, website, an empty line, then the
// paragraphs separated by empty lines.
std::string help_text(const std::string& language);

// A read-only, word-wrapped text area with a vertical scrollbar, the cursor at the start.
QPlainTextEdit* read_only_text(const std::string& text);

class HelpWindow : public QDialog, public LanguageAware {
    Q_OBJECT
public:
    HelpWindow(const std::string& language, QWidget* parent);
    void set_language(const std::string& language) override;

private:
    QPlainTextEdit* text_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
};

}  // namespace corvane
