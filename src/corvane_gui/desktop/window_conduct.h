// How the windows behave towards keyboard users: Alt+letter mnemonics, Enter that never
// presses a button nobody pointed at, secondary windows that stay in front of the main
// window, and Qt's own dialog texts in the window's language.
#pragma once

#include <QMessageBox>
#include <QString>

#include <optional>
#include <set>
#include <string>
#include <vector>

class QDialog;
class QMenuBar;
class QWidget;

namespace corvane {

// The text with an Alt+letter mnemonic on a letter none of `used` has (first letters of
// words first); the letter joins `used`. A literal "&" is kept as "&&"; a text without a
// free letter stays without mnemonic.
QString with_mnemonic(const QString& text, std::set<QChar>& used);
// The mnemonic letter of a text (lower case), if it has one.
std::optional<QChar> mnemonic_of(const QString& text);
// The text without its mnemonic marker.
QString without_mnemonic(QString text);

// Mnemonics unique within the menu bar and within each of its menus.
void assign_menu_mnemonics(QMenuBar* bar);
// Mnemonics on the buttons, check boxes and radio buttons under `scope`, then on the
// labels that name a buddy, unique among themselves and with `used` (for a main window:
// its menu bar's letters).
void assign_button_mnemonics(QWidget* scope, std::set<QChar> used = {});
// Mnemonics on `carriers` (buttons, and labels that name a buddy), unique among
// themselves and with `used`, the shortest texts first (a long text has more letters to
// choose from); returns those left without a free letter.
std::vector<QWidget*> assign_mnemonics(std::vector<QWidget*> carriers, std::set<QChar>& used);
// The buttons with a text and the labels with a buddy under `scope`, in creation order.
std::vector<QWidget*> mnemonic_carriers(QWidget* scope);
// The letters of the menu bar's own titles.
std::set<QChar> menu_bar_mnemonics(QMenuBar* bar);

// A secondary window's conduct: shown in front of the window that opened it (a dialog
// of it, so the window manager keeps it above); Enter in an entry or filter does not
// press a default button (a focused button still takes Enter); Escape closes; the
// buttons get mnemonics when it is shown.
void apply_secondary_conduct(QDialog* dialog);
// For secondary windows that are plain widgets (chart windows): Escape closes them.
void close_on_escape(QWidget* window);

// A message box of `parent` (the window that asks), run to its end, titled with the
// program's name in the window's language (`title` is not shown): wide enough for the
// window manager to show its whole title next to the title-bar buttons, Enter on
// `default_button` (none: the first button). Returns the button pressed.
QMessageBox::StandardButton run_message_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                            const QString& text, QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                            QMessageBox::StandardButton default_button = QMessageBox::NoButton);
// The width a window needs so that the window manager's title bar shows `title` whole.
int title_bar_width(const QString& title, const QWidget* window);

// Qt's own texts (Yes/No, OK/Cancel, the file chooser) in "de" or "en"; the shared
// pop-up menus of the tables follow the same language.
void set_qt_language(const std::string& language);
// The language last given to set_qt_language ("de" before any).
const std::string& window_language();

}  // namespace corvane
