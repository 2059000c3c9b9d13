/*
 * Shows the rows of one assignment report in a table that can be filtered, and passes the user's
 * choice on as signals; it changes no overrides itself. The report rows exist once, behind a
 * shared pointer to const data, and each table row carries its index into them as its tag. Cells,
 * search texts, the kind filter and the selection all go back through that tag. The constructor
 * builds the widgets without texts, then model and view, and ends with set_language, which fills
 * in the words. A shared flag tells the cell functions which language to use.
 */
#include "corvane_gui/desktop/assignment_review.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>

#include "corvane_core/text.h"
#include "corvane_gui/curation/traffic_light.h"
#include "corvane_gui/desktop/column_fit.h"
#include "corvane_gui/desktop/failure_words.h"
#include "corvane_gui/desktop/row_model.h"
#include "corvane_gui/desktop/texts.h"
#include "corvane_gui/desktop/window_util.h"

namespace corvane {

namespace {

// There are only two wordings: whatever is not English gets the German one.
std::string light_word(const StationCodeReportRow& r, bool english) {
    const LightWords& words = light_words(r.light);
    return std::string(english ? words.english : words.german);
}

// German shows the stored word, as in the report files.
std::string source_word(const StationCodeReportRow& r, bool english) {
    return english ? assignment_source_words("en", r.source_kind) : r.source;
}

// Every value of the row (the report's columns), the shown status word and the class;
// each part folded on its own, so one accented name leaves the others on the fast
// ASCII path.
std::string search_text(const StationCodeReportRow& r, bool english) {
    std::string text;
    text.reserve(256);
    // The space keeps neighbouring values apart: a score of 12 followed by a count of 34 is found
    // as "12 34" and not by a search for "1234".
    auto add = [&text](std::string_view part) {
        text.append(casefold(part));
        text.push_back(' ');
    };
    for (const std::string* part : {&r.status, &r.station_code, &r.source}) add(*part);
    add(std::to_string(r.score_percent));
    add(std::to_string(r.count));
    for (const std::string* part : {&r.station_name, &r.discoverer, &r.source_text, &r.example_number, &r.example_page})
        add(*part);
    add(std::to_string(r.example_line));
    for (const std::string* part : {&r.discoverer_candidates, &r.station_candidates}) add(*part);
    add(light_word(r, english));
    // The stored source word is already in the text, so in English both it and the word on screen
    // lead to the row.
    if (english) add(source_word(r, english));
    // Added as stored, without folding, and last, so it needs no separator after it.
    text.append(r.status_class);
    return text;
}

}  // namespace

AssignmentReview::AssignmentReview(Rows rows, const std::string& language, QWidget* parent)
    : QDialog(parent, Qt::Window), language_(language), rows_(std::move(rows)) {
    setup_secondary_window(this, "", {1180, 640}, {860, 460});
    setObjectName("station_code_review");
    QVBoxLayout* layout = framed_layout(this, "");
    headline_ = add_headline(layout);
    auto* filter_row = new QHBoxLayout;
    filter_label_ = new QLabel;
    filter_row->addWidget(filter_label_);
    filter_ = new QLineEdit;
    filter_->setObjectName("filter");
    filter_label_->setBuddy(filter_);
    // Room for about 32 average characters plus 12 pixels: at an average width of 7 pixels that
    // makes 236.
    filter_->setFixedWidth(QFontMetrics(filter_->font()).averageCharWidth() * 32 + 12);
    filter_row->addWidget(filter_);
    mode_ = new QComboBox;
    mode_->setObjectName("mode");
    // The five entries are created empty so that set_language can fill them by position. Their
    // positions are the case numbers in apply_filter, so the order must agree in all three places.
    for (int i = 0; i < 5; ++i) mode_->addItem(QString());
    filter_row->addWidget(mode_);
    count_ = new QLabel;
    count_->setObjectName("count");
    filter_row->addWidget(count_);
    filter_row->addStretch(1);
    layout->addLayout(filter_row);

    // The model has to exist before the view is made and before apply_filter runs. The filter
    // signals are connected only after that, so filling the mode box above cannot call into a
    // missing model.
    build_model();
    view_ = make_table_view(model_, true, {"score", "count"});
    view_->setObjectName("table");
    // Long station and discoverer texts are cut with an ellipsis rather than pushing the
    // last columns out of the window.
    fit_columns_to_content(view_)->keep_within_view(140);
    layout->addWidget(view_, 1);
    apply_filter();
    connect(filter_, &QLineEdit::textChanged, this, &AssignmentReview::apply_filter);
    connect(mode_, &QComboBox::currentIndexChanged, this, &AssignmentReview::apply_filter);

    auto* buttons = new QHBoxLayout;
    QPushButton* apply = named_button("", "apply_selected");
    QPushButton* open = named_button("", "open");
    QPushButton* close = named_button("", "close");
    buttons_ = {{apply, "station_code_apply_selected"}, {open, "artifact_open"}, {close, "close"}};
    buttons->addWidget(apply);
    buttons->addWidget(open);
    buttons->addStretch(1);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    connect(open, &QPushButton::clicked, this, &AssignmentReview::open_report_requested);
    connect(apply, &QPushButton::clicked, this, [this] {
        std::vector<StationCodeReportRow> chosen;
        // The table row number is not the report row number once a filter is on. If only report
        // row 7 is shown, r is 0 and the tag is 7, so the report row is fetched by tag.
        for (int r : selected_rows_or_focused(view_))
            if (const TableRow* row = model_->row(r)) chosen.push_back((*rows_)[static_cast<size_t>(row->tag)]);
        // Carries copies of the rows, and is also sent with an empty list when no row is selected
        // or focused.
        Q_EMIT apply_requested(chosen);
    });
    set_language(language_);
}

void AssignmentReview::set_language(const std::string& language) {
    language_ = language;
    auto tr = [this](const char* key) { return qs(t(language_, key)); };
    setWindowTitle(tr("station_code_report"));
    headline_->setText(tr("station_code_report"));
    filter_label_->setText(tr("station_code_filter"));
    int mode = 0;
    for (const char* key : {"station_code_filter_all", "station_code_filter_unknown", "station_code_filter_low_score",
                            "station_code_filter_override", "station_code_filter_candidate"})
        mode_->setItemText(mode++, tr(key));
    // The headings follow the column order of build_model. "Score %" reads the same in both
    // languages and has no key.
    model_->set_headings({tr("col_status"), tr("col_station_code"), tr("col_source"), "Score %",
                          tr("discoverer_code_count"), tr("col_station"), tr("col_discoverer"), tr("override_alias")});
    // The rows are refreshed only when the flag really flips. In the constructor build_model has
    // already set it, so the first call skips that work.
    if (*english_ != (language_ == "en")) {
        *english_ = language_ == "en";
        model_->refresh_lazy_rows();
    }
    for (const auto& [button, key] : buttons_) button->setText(tr(key));
    show_count();
    // Comes after the setText calls, which replace a button's whole label together with any
    // mnemonic mark in it.
    assign_button_mnemonics(this);
}

void AssignmentReview::build_model() {
    // The least widths: at the window's least size every column still shows.
    model_ = new RowModel({{"status", QString(), 60, false},
                           {"code", QString(), 96, false},
                           {"source", QString(), 120, false},
                           {"score", QString(), 62, true},
                           {"count", QString(), 66, true},
                           {"station", QString(), 120, false},
                           {"discoverer", QString(), 140, false},
                           {"text", QString(), 110, false}},
                          this);
    // Tens of thousands of rows: cells and search texts are made from the report rows
    // when painted or first filtered, not all at opening.
    *english_ = language_ == "en";
    // The closures below share this flag with the window: set_language writes through english_ and
    // they see the new value at their next call. Their view of it is const, so they cannot change
    // it.
    const std::shared_ptr<const bool> english = english_;
    const QColor ok("#e4f4e4"), warn("#fff5cc"), bad("#fde1df");
    std::vector<TableRow> rows(rows_->size());
    for (size_t i = 0; i < rows_->size(); ++i) {
        const StationCodeReportRow& r = (*rows_)[i];
        // The index into the report rows stays valid because the vector is const and is never
        // reordered.
        rows[i].tag = static_cast<long long>(i);
        // Anything other than "ok" or "warn" gets the red tone, an empty class included.
        rows[i].background = r.status_class == "ok" ? ok : r.status_class == "warn" ? warn : bad;
    }
    // The closures hold this pointer and not the window, so the rows stay alive for as long as the
    // model may ask for them.
    Rows data = rows_;
    model_->set_lazy_rows(
        std::move(rows),
        [data, english](long long tag, int column) -> QString {
            const StationCodeReportRow& r = (*data)[static_cast<size_t>(tag)];
            // The case numbers are the positions in the column list above; a new or moved column
            // needs a change here and in the headings of set_language.
            switch (column) {
                case 0: return qs(light_word(r, *english));
                case 1: return qs(r.station_code);
                case 2: return qs(source_word(r, *english));
                case 3: return QString::number(r.score_percent);
                case 4: return QString::number(r.count);
                case 5: return qs(r.station_name);
                case 6: return qs(r.discoverer);
                case 7: return qs(r.source_text);
                default: return {};
            }
        },
        [data, english](long long tag) { return search_text((*data)[static_cast<size_t>(tag)], *english); });
}

void AssignmentReview::apply_filter() {
    const int m = mode_->currentIndex();
    Rows data = rows_;
    // The typed text is trimmed and folded in the same way as the parts in search_text, so
    // capitals do not matter. The function passed along tests only the kind.
    model_->filter(casefold(trim(filter_->text().toStdString())), [data, m](const TableRow& row) {
        const StationCodeReportRow& r = (*data)[static_cast<size_t>(row.tag)];
        switch (m) {
            case 1: return r.station_code == "Unknown" || r.station_code.empty();
            // The limit itself is not low: 89 is shown, 90 is not.
            case 2: return r.score_percent < 90;
            case 3:
                return r.source_kind == AssignmentSource::override_discoverer ||
                       r.source_kind == AssignmentSource::override_station;
            case 4:
                return r.source_kind == AssignmentSource::discoverer_candidate ||
                       r.source_kind == AssignmentSource::station_candidate;
            // Covers entry 0, which shows all kinds, and -1, the index of a box without a current
            // entry.
            default: return true;
        }
    });
    show_count();
}

void AssignmentReview::show_count() {
    // The number comes from the model, so this has to run after the filter has been applied.
    count_->setText(qs(t(language_, "station_code_review_count", {{"count", std::to_string(model_->rowCount())}})));
}

}  // namespace corvane
