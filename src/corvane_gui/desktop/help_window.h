// The help window: the help text of the language it was opened in.
#pragma once

#include <QDialog>

#include <string>

class QPlainTextEdit;

namespace corvane {

// The help text in `language`: title and copyright, website, an empty line, then the
// paragraphs separated by empty lines.
std::string help_text(const std::string& language);

// A read-only, word-wrapped text area with a vertical scrollbar, the cursor at the start.
QPlainTextEdit* read_only_text(const std::string& text);

class HelpWindow : public QDialog {
    Q_OBJECT
public:
    HelpWindow(const std::string& language, QWidget* parent);
};

}  // namespace corvane
