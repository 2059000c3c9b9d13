#include "corvane_gui/desktop/window_conduct.h"

#include "corvane_gui/desktop/texts.h"

#include <QAbstractButton>
#include <algorithm>
#include <map>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QSpacerItem>
#include <QStyle>
#include <QKeyEvent>
#include <QLabel>
#include <QLibraryInfo>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QTranslator>

namespace corvane {

QString without_mnemonic(QString text) {
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

namespace {

bool word_start(const QString& plain, int i) { return i == 0 || !plain[i - 1].isLetterOrNumber(); }

// The text with the mnemonic marker before position `chosen` (none for -1); a literal
// "&" doubled.
QString marked_at(const QString& plain, int chosen) {
    QString out;
    for (int i = 0; i < plain.size(); ++i) {
        if (i == chosen) out += '&';
        if (plain[i] == '&') out += '&';
        out += plain[i];
    }
    return out;
}

// The letters a text can carry (lower case, each once), those that begin a word first.
std::vector<QChar> letters_of(const QString& plain) {
    std::vector<QChar> out;
    for (bool starts : {true, false})
        for (int i = 0; i < plain.size(); ++i) {
            const QChar c = plain[i].toLower();
            if (plain[i].isLetterOrNumber() && word_start(plain, i) == starts &&
                std::find(out.begin(), out.end(), c) == out.end())
                out.push_back(c);
        }
    return out;
}

// Where `letter` is marked in the text: its first place at a word start, else its first.
int position_of(const QString& plain, QChar letter) {
    int first = -1;
    for (int i = 0; i < plain.size(); ++i) {
        if (plain[i].toLower() != letter) continue;
        if (word_start(plain, i)) return i;
        if (first < 0) first = i;
    }
    return first;
}

}  // namespace

QString with_mnemonic(const QString& text, std::set<QChar>& used) {
    const QString plain = without_mnemonic(text);
    for (QChar letter : letters_of(plain))
        if (!used.count(letter)) {
            used.insert(letter);
            return marked_at(plain, position_of(plain, letter));
        }
    return marked_at(plain, -1);
}

std::optional<QChar> mnemonic_of(const QString& text) {
    for (int i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '&') continue;
        if (text[i + 1] != '&') return text[i + 1].toLower();
        ++i;
    }
    return std::nullopt;
}

std::set<QChar> menu_bar_mnemonics(QMenuBar* bar) {
    std::set<QChar> used;
    for (QAction* a : bar->actions()) {
        const QString text = a->text();
        for (int i = 0; i + 1 < text.size(); ++i) {
            if (text[i] != '&') continue;
            if (text[i + 1] != '&') used.insert(text[i + 1].toLower());
            ++i;
        }
    }
    return used;
}

void assign_menu_mnemonics(QMenuBar* bar) {
    std::set<QChar> titles;
    for (QAction* title : bar->actions()) {
        title->setText(with_mnemonic(title->text(), titles));
        if (QMenu* menu = title->menu()) {
            std::set<QChar> entries;
            for (QAction* a : menu->actions())
                if (!a->isSeparator()) a->setText(with_mnemonic(a->text(), entries));
        }
    }
}

namespace {
QString carrier_text(QWidget* w) {
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    return {};
}
void set_carrier_text(QWidget* w, const QString& text) {
    if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setText(text);
    if (auto* l = qobject_cast<QLabel*>(w)) l->setText(text);
}
}  // namespace

std::vector<QWidget*> mnemonic_carriers(QWidget* scope) {
    std::vector<QWidget*> out;
    for (QWidget* w : scope->findChildren<QWidget*>()) {
        if (w->window() != scope->window()) continue;
        if (auto* b = qobject_cast<QAbstractButton*>(w); b && !b->text().isEmpty()) out.push_back(w);
        if (auto* l = qobject_cast<QLabel*>(w); l && l->buddy() && !l->text().isEmpty()) out.push_back(w);
    }
    return out;
}

std::vector<QWidget*> assign_mnemonics(std::vector<QWidget*> carriers, std::set<QChar>& used) {
    std::stable_sort(carriers.begin(), carriers.end(), [](QWidget* a, QWidget* b) {
        return without_mnemonic(carrier_text(a)).size() < without_mnemonic(carrier_text(b)).size();
    });
    const std::set<QChar> fixed = used;
    const size_t n = carriers.size();
    std::vector<QString> plain(n);
    std::vector<std::optional<QChar>> letter(n);
    std::map<QChar, size_t> owner;
    for (size_t i = 0; i < n; ++i) {
        plain[i] = without_mnemonic(carrier_text(carriers[i]));
        letter[i] = mnemonic_of(with_mnemonic(carrier_text(carriers[i]), used));
        if (letter[i]) owner[*letter[i]] = i;
    }
    // A text left without a letter takes one from another text that can move to a free
    // letter of its own, by the shortest chain of such moves (most keep their letter).
    for (size_t start = 0; start < n; ++start) {
        if (letter[start]) continue;
        std::map<size_t, std::pair<size_t, QChar>> from;  // carrier -> (who takes its letter, the letter)
        std::vector<size_t> queue = {start};
        std::set<size_t> seen = {start};
        std::optional<std::pair<size_t, QChar>> end;
        for (size_t q = 0; q < queue.size() && !end; ++q) {
            const size_t at = queue[q];
            for (QChar c : letters_of(plain[at])) {
                if (fixed.count(c)) continue;
                auto held = owner.find(c);
                if (held == owner.end()) {
                    end = {at, c};
                    break;
                }
                if (seen.insert(held->second).second) {
                    from[held->second] = {at, c};
                    queue.push_back(held->second);
                }
            }
        }
        if (!end) continue;
        // Along the chain back to the start, each takes the letter the one before gave up.
        auto [at, c] = *end;
        while (true) {
            letter[at] = c;
            owner[c] = at;
            used.insert(c);
            if (at == start) break;
            const auto [taker, given] = from.at(at);
            at = taker;
            c = given;
        }
    }
    std::vector<QWidget*> left;
    for (size_t i = 0; i < n; ++i) {
        set_carrier_text(carriers[i], marked_at(plain[i], letter[i] ? position_of(plain[i], *letter[i]) : -1));
        if (!letter[i]) left.push_back(carriers[i]);
    }
    return left;
}

void assign_button_mnemonics(QWidget* scope, std::set<QChar> used) {
    for (QAbstractButton* b : scope->findChildren<QAbstractButton*>()) {
        if (b->text().isEmpty() || !b->window() || b->window() != scope->window()) continue;
        b->setText(with_mnemonic(b->text(), used));
    }
    // The labels that lead to an entry take the letters the buttons left, so a button
    // keeps its letter whether or not a window has such labels.
    for (QLabel* l : scope->findChildren<QLabel*>()) {
        if (!l->buddy() || l->text().isEmpty() || l->window() != scope->window()) continue;
        l->setText(with_mnemonic(l->text(), used));
    }
}

namespace {

class SecondaryConduct : public QObject {
public:
    explicit SecondaryConduct(QDialog* dialog) : QObject(dialog), dialog_(dialog) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != dialog_) return false;
        if (event->type() == QEvent::Show) {
            assign_button_mnemonics(dialog_);
            // QDialog marks its first button as the default once shown; nothing is pressed
            // by Enter here, so no button may look as if it were (a focused one still does).
            QPointer<QDialog> dialog = dialog_;
            QTimer::singleShot(0, dialog_, [dialog] {
                if (!dialog) return;
                for (QPushButton* b : dialog->findChildren<QPushButton*>())
                    if (b->isDefault() && !b->hasFocus()) b->setDefault(false);
            });
        } else if (event->type() == QEvent::KeyPress) {
            // Reaches the window itself only when the focused widget (an entry, a table)
            // did not take it: QDialog would then press its default button.
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) return true;
        }
        return false;
    }

private:
    QDialog* dialog_;
};

}  // namespace

void apply_secondary_conduct(QDialog* dialog) {
    // A dialog of its parent: the window manager keeps it above the main window, also
    // after a message box; with the usual title-bar buttons of a window.
    if (dialog->parentWidget())
        dialog->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                               Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    dialog->installEventFilter(new SecondaryConduct(dialog));
}

void close_on_escape(QWidget* window) {
    auto* escape = new QShortcut(QKeySequence::Cancel, window);
    escape->setContext(Qt::WindowShortcut);
    QObject::connect(escape, &QShortcut::activated, window, &QWidget::close);
}

int title_bar_width(const QString& title, const QWidget* window) {
    // The window manager draws the title in its own, usually bold and somewhat larger
    // font, beside the window icon and up to four buttons (menu, minimise, maximise,
    // close); the estimate leaves room for all of them.
    QFont font = window->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.25);
    const int bar = QFontMetrics(font).height() + 8;
    return QFontMetrics(font).horizontalAdvance(title) + 5 * bar + 40;
}

QMessageBox::StandardButton run_message_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                            const QString& text, QMessageBox::StandardButtons buttons,
                                            QMessageBox::StandardButton default_button) {
    // Every box bears the program's name, so the user sees at once where it comes from;
    // what the caller names is the box's subject, and that is in its text already.
    (void)title;
    const QString program = QString::fromStdString(t(window_language(), "title"));
    QMessageBox box(icon, program, text, buttons, parent);
    if (default_button != QMessageBox::NoButton) box.setDefaultButton(default_button);
    // QMessageBox fixes its size from its text and buttons alone, and a short text would
    // leave the title cut to a few letters; a spacer across its grid sets the least width.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(title_bar_width(program, &box), 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    box.exec();
    return box.standardButton(box.clickedButton());
}

namespace {
std::string& language_slot() {
    static std::string language = "de";
    return language;
}
}  // namespace

const std::string& window_language() { return language_slot(); }

void set_qt_language(const std::string& language) {
    language_slot() = language == "en" ? "en" : "de";
    static QTranslator* translator = nullptr;
    if (!qApp) return;
    if (!translator) {
        translator = new QTranslator(qApp);
        if (!translator->load("qtbase_de", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            delete translator;
            translator = nullptr;
            return;  // without the translations package Qt's texts stay English
        }
    }
    if (language == "de")
        QCoreApplication::installTranslator(translator);
    else
        QCoreApplication::removeTranslator(translator);
}

}  // namespace corvane
