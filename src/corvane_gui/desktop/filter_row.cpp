/*
 * Builds a row of four text fields, a three-entry list and a clear button, and converts between
 * their contents, search filters and settings. The widgets themselves hold the state: read() and
 * to_settings() take it from them, restore(), clear() and set_code() write it back. User edits are
 * signalled through edited() and Enter through submitted(), while texts set by code raise no
 * signal unless a method emits one itself. The named state is carried by the list's index, so the
 * entry order is shared by several methods here.
 */
#include "corvane_gui/desktop/filter_row.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "corvane_core/text.h"
#include "corvane_gui/desktop/texts.h"
#include "corvane_gui/desktop/window_util.h"

namespace corvane {

namespace {

// The width is fixed from the font's average character, so `chars` is an approximate capacity and
// not an input limit; the 16 pixels are added on top of it.
QLineEdit* field(const char* name, int chars) {
    auto* e = new QLineEdit;
    e->setObjectName(name);
    e->setFixedWidth(QFontMetrics(e->font()).averageCharWidth() * chars + 16);
    return e;
}

// Trimmed here, so that parsing and the settings both see the text without outer blanks.
std::string text_of(const QLineEdit* e) { return trim(e->text().toStdString()); }

// Enter on the closed "Benannt" list searches, as it does in the text fields beside it
// (an open list takes Enter as its choice).
class EnterSubmits : public QObject {
public:
    // The combo box becomes the QObject parent and deletes the filter along with itself, so the
    // constructor's `new` needs no matching delete.
    EnterSubmits(QComboBox* box, FilterRow* row) : QObject(box), box_(box), row_(row) {}

protected:
    // Returning false passes the event on to the combo box; only an Enter key on the closed list
    // is consumed. Both key codes are tested because Qt reports the keypad's Enter separately from
    // Return.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress || box_->view()->isVisible()) return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
        Q_EMIT row_->submitted();
        return true;
    }

private:
    QComboBox* box_;
    FilterRow* row_;
};

// Equal ends collapse to one number: 1990 and 1990 give "1990", 1990 and 1995 give "1990-1995".
std::string range_text(long long a, long long b) {
    return a == b ? std::to_string(a) : std::to_string(a) + "-" + std::to_string(b);
}

}  // namespace

FilterRow::FilterRow(QWidget* parent) : QWidget(parent) {
    setObjectName("filter_row");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    station_ = field("filter_station", 22);
    code_ = field("filter_code", 9);
    // Qt applies this limit to setText as well, so a longer code from restore() or set_code() is
    // cut to three characters.
    code_->setMaxLength(3);
    years_ = field("filter_years", 17);
    numbers_ = field("filter_numbers", 15);
    named_ = new QComboBox;
    named_->setObjectName("filter_named");
    // The index is the meaning: 0 any, 1 named, 2 unnamed. set_language, read, to_settings and
    // restore rely on this order and must change together with it. The entries have to exist
    // before set_language, which only replaces their texts.
    named_->addItems({QString(), QString(), QString()});  // any, named, unnamed; texts in set_language
    clear_ = named_button("", "filter_clear");
    auto add = [&](QLabel*& label, QWidget* w) {
        label = new QLabel;
        label->setBuddy(w);
        row->addWidget(label);
        row->addWidget(w);
        row->addSpacing(8);
    };
    add(station_label_, station_);
    add(code_label_, code_);
    add(years_label_, years_);
    add(named_label_, named_);
    add(numbers_label_, numbers_);
    row->addWidget(clear_);
    row->addStretch(1);
    for (QLineEdit* e : {station_, code_, years_, numbers_}) {
        // textEdited fires for typing but not for setText, so restoring the settings does not
        // count as an edit and cannot trigger another save.
        connect(e, &QLineEdit::textEdited, this, &FilterRow::edited);
        connect(e, &QLineEdit::returnPressed, this, &FilterRow::submitted);
    }
    // activated is likewise raised by the user's choice only; setCurrentIndex in restore() and
    // clear() stays silent.
    connect(named_, &QComboBox::activated, this, &FilterRow::edited);
    named_->installEventFilter(new EnterSubmits(named_, this));
    connect(clear_, &QPushButton::clicked, this, [this] {
        clear();
        // clear() changes the fields without a signal, so the button reports the edit once for the
        // whole row.
        Q_EMIT edited();
    });
    // Has to follow the creation of the widgets, since it writes to the labels, fields, list
    // entries and button without checking for null.
    set_language(language_);
}

// Replaces labels, hints and list entries only. The typed texts and the chosen index stay, so a
// switch does not alter the filters.
void FilterRow::set_language(const std::string& language) {
    language_ = language;
    auto tr = [&](const char* key) { return qs(t(language_, key)); };
    station_label_->setText(tr("filter_station"));
    code_label_->setText(tr("filter_code"));
    years_label_->setText(tr("filter_years"));
    named_label_->setText(tr("filter_named"));
    numbers_label_->setText(tr("filter_numbers"));
    station_->setPlaceholderText(tr("filter_station_hint"));
    code_->setPlaceholderText(tr("filter_code_hint"));
    years_->setPlaceholderText(tr("filter_years_hint"));
    numbers_->setPlaceholderText(tr("filter_numbers_hint"));
    named_->setItemText(0, tr("filter_named_any"));
    named_->setItemText(1, tr("filter_named_yes"));
    named_->setItemText(2, tr("filter_named_no"));
    clear_->setText(tr("filter_clear"));
}

// Collects the field texts and leaves their checking to parse_filter_texts. On success `problem`
// is emptied, so a message from an earlier call does not linger. On an error the partly filled
// filters are dropped and the error's field selects both the message and the widget to focus.
std::optional<SearchFilters> FilterRow::read(std::string& problem) {
    const int named = named_->currentIndex();
    const FilterTexts texts{text_of(station_), text_of(code_), text_of(years_),
                            named == 1 ? "yes" : named == 2 ? "no" : "", text_of(numbers_)};
    SearchFilters f;
    const std::optional<FilterTextError> error = parse_filter_texts(texts, f);
    if (!error) {
        problem.clear();
        return f;
    }
    QWidget* focus = code_;
    // Years and numbers are ranges and have two messages: one for ends in the wrong order, naming
    // the field, and one for other malformed text.
    const bool reversed = error->problem == FilterProblem::reversed;
    switch (error->field) {
        case FilterField::code:
            problem = t(language_, "filter_bad_code");
            break;
        case FilterField::years:
            focus = years_;
            problem = reversed ? t(language_, "filter_reversed", {{"field", t(language_, "filter_field_years")}})
                               : t(language_, "filter_bad_years");
            break;
        case FilterField::named:  // the list offers only valid states
            focus = named_;
            problem.clear();
            break;
        case FilterField::numbers:
            focus = numbers_;
            problem = reversed ? t(language_, "filter_reversed", {{"field", t(language_, "filter_field_numbers")}})
                               : t(language_, "filter_bad_numbers");
            break;
    }
    focus->setFocus(Qt::OtherFocusReason);
    return std::nullopt;
}

// Stores the texts as typed apart from outer blanks, without parsing them, so an unfinished or
// malformed entry is kept too. The named state is written as a word, independent of the window's
// language.
json FilterRow::to_settings() const {
    const int named = named_->currentIndex();
    return json{{"station", text_of(station_)},
                {"code", text_of(code_)},
                {"years", text_of(years_)},
                {"named", named == 1 ? "yes" : named == 2 ? "no" : ""},
                {"numbers", text_of(numbers_)}};
}

// A value that is no object leaves the row untouched. Within an object, a missing key or one that
// is not a string empties its field, and an unknown "named" word selects "any". No edited() is
// emitted.
void FilterRow::restore(const json& settings) {
    if (!settings.is_object()) return;
    auto get = [&](const char* field) {
        auto it = settings.find(field);
        return it != settings.end() && it->is_string() ? qs(it->get<std::string>()) : QString();
    };
    station_->setText(get("station"));
    code_->setText(get("code"));
    years_->setText(get("years"));
    numbers_->setText(get("numbers"));
    const QString named = get("named");
    named_->setCurrentIndex(named == "yes" ? 1 : named == "no" ? 2 : 0);
}

void FilterRow::clear() {
    for (QLineEdit* e : {station_, code_, years_, numbers_}) e->clear();
    named_->setCurrentIndex(0);
}

void FilterRow::set_code(const std::string& code) {
    code_->setText(QString::fromStdString(code));
    // setText does not raise textEdited, so the change is reported by hand; without this the
    // listener would miss a code that was not typed.
    Q_EMIT edited();
}

// Joins the set filters with ", " in the row's field order and skips the unset ones. It is static
// and uses the passed language, so it can describe filters other than those now in the fields.
std::string FilterRow::describe(const std::string& language, const SearchFilters& f) {
    std::string out;
    auto add = [&](const char* key, const std::string& value = {}) {
        if (!out.empty()) out += ", ";
        out += t(language, key, {{"value", value}});
    };
    if (!f.station.empty()) add("filter_word_station", f.station);
    if (!f.code.empty()) add("filter_word_code", f.code);
    // A range is worded only when both ends are set. Equal ends take the singular key: 1990 to
    // 1990 uses "filter_word_year" with "1990".
    if (f.year_from && f.year_to)
        add(*f.year_from == *f.year_to ? "filter_word_year" : "filter_word_years", range_text(*f.year_from, *f.year_to));
    // Two tests on one optional: whether the filter is set at all, then which state it asks for.
    // An optional holding false still adds the unnamed text.
    if (f.named) add(*f.named ? "filter_word_named" : "filter_word_unnamed");
    if (f.number_from && f.number_to)
        add(*f.number_from == *f.number_to ? "filter_word_number" : "filter_word_numbers",
            range_text(*f.number_from, *f.number_to));
    return out;
}

void FilterRow::focus_first_field() { station_->setFocus(Qt::OtherFocusReason); }

}  // namespace corvane
