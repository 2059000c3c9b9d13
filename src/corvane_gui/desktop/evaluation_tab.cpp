/*
 * Builds the evaluation tab: four small charts above a table of evaluation rows, output files and
 * failed pages, with buttons that act on the selected row. Rows are stored as kinds and facts, and
 * worded_row turns them into text, so a change of language can word them again without loading
 * anything. show_rows fills the table and gives each table row a tag that leads back to its stored
 * row; selection, new wording and file statuses all rely on that tag or on the fixed column order.
 * show_rows also returns the paths still pending, and show_file_statuses later puts finished
 * statuses into those cells.
 */
#include "corvane_gui/desktop/evaluation_tab.h"

#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>
#include <functional>

#include "corvane_gui/desktop/charts.h"
#include "corvane_gui/desktop/failure_words.h"
#include "corvane_gui/desktop/row_model.h"
#include "corvane_gui/desktop/texts.h"
#include "corvane_gui/desktop/window_util.h"

namespace corvane {

namespace {

// Text colour of the placeholder rows, which sets them apart from rows with real data.
const QColor GREY("#777777");
// The position is the button's index in buttons_, and each key serves both as object name and as
// text key. The constructor's connections and the uses of buttons_[2] as Regenerate depend on this
// order.
const char* const ARTIFACT_KEYS[] = {"artifact_open", "artifact_open_folder", "artifact_regenerate", "artifact_copy_path"};

// The rows of output files and failed pages, as facts: show_rows words them.
EvaluationRows output_rows(std::vector<std::filesystem::path>* pending, const SearchReport& search) {
    // The category stays empty here because worded_row fills it in from the kind.
    EvaluationRows rows;
    for (OutputFile& file : output_files(pending, search)) {
        // The path goes into the detail column, where selected_path and show_file_statuses read it
        // back.
        EvaluationRow row{"", file.item, file.status ? std::move(*file.status) : std::string(), file.path.string(), file.kind};
        // The search term is kept as a fact, since the item's wording needs it in whichever
        // language is current.
        if (file.kind == RowKind::search_report) row.facts.emplace_back("term", search.term);
        // Moving the text out above leaves the optional engaged, so this test still tells a file
        // without a status from one with a status.
        if (!file.status) row.facts.emplace_back("missing", "");
        rows.push_back(std::move(row));
    }
    // Pages whose last download or check failed, each with its own error and time.
    for (const PageFailure& f : load_page_failures())
        rows.push_back({"", f.url, f.error, "", RowKind::page_error, {{"time", f.failed_at}, {"check", f.kind}}});
    return rows;
}

// Returns the first value stored under the name, or the fallback. An absent fact and an empty one
// look the same here; where the difference matters, has_fact is the one to ask.
std::string fact(const EvaluationRow& row, std::string_view name, const std::string& otherwise = {}) {
    for (const auto& [key, value] : row.facts)
        if (key == name) return value;
    return otherwise;
}

// Tests presence alone, which a marker such as "missing" needs because its value is empty.
bool has_fact(const EvaluationRow& row, std::string_view name) {
    return std::any_of(row.facts.begin(), row.facts.end(), [name](const auto& f) { return f.first == name; });
}

}  // namespace

// Text keys per kind, in the order category, item, detail. A nullptr means that column has no
// fixed wording and the row's own text stands, unless worded_row treats the kind specially.
std::span<const RowWords> row_words() {
    static const RowWords table[] = {
        {RowKind::search_hit_type, "chart_hit_type", nullptr, nullptr},
        {RowKind::search_named, "chart_named", nullptr, nullptr},
        {RowKind::search_station, "chart_station", nullptr, nullptr},
        {RowKind::search_year, "chart_year", nullptr, nullptr},
        {RowKind::search_pages, "row_search", "row_search_pages", nullptr},
        {RowKind::search_hits, "row_search", "row_search_hits", nullptr},
        {RowKind::search_asteroids, "row_search", "row_search_asteroids", nullptr},
        {RowKind::global_named, "chart_named", nullptr, nullptr},
        {RowKind::global_year, "chart_year", nullptr, nullptr},
        {RowKind::global_station, "chart_station", nullptr, nullptr},
        {RowKind::global_station_code, "chart_station_code", nullptr, nullptr},
        {RowKind::global_discoverer, "col_discoverer", nullptr, nullptr},
        {RowKind::code_candidate, "row_code_candidates", nullptr, "row_code_candidate_detail"},
        {RowKind::station_code_report, "action", "station_code_report", nullptr},
        {RowKind::suggestion_stats_cache, "row_suggestion", "row_suggestion_stats_cache", "row_suggestion_stats_cache_detail"},
        {RowKind::suggestion_code_overrides, "row_suggestion", "row_suggestion_code_overrides",
         "row_suggestion_code_overrides_detail"},
        {RowKind::suggestion_video_easing, "row_suggestion", "row_suggestion_video_easing",
         "row_suggestion_video_easing_detail"},
        {RowKind::search_report, "output_row", "output_search_report", nullptr},
        {RowKind::all_evaluations, "output_row", "output_all_evaluations", nullptr},
        {RowKind::clean_csv, "output_row", "output_clean_csv", nullptr},
        {RowKind::clean_json, "output_row", "output_clean_json", nullptr},
        {RowKind::problem_stations, "output_row", "output_problem_stations", nullptr},
        {RowKind::station_code_html, "output_row", "output_station_code_html", nullptr},
        {RowKind::station_code_csv, "output_row", "output_station_code_csv", nullptr},
        {RowKind::video_gallery, "output_row", "output_video_gallery", nullptr},
        {RowKind::changes_html, "output_row", "output_changes_html", nullptr},
        {RowKind::page_error, "page_error_row", nullptr, "page_download_failed_at"},
        // Their texts are data: a variant group's field and spellings, a row of no kind.
        {RowKind::variant_group, nullptr, nullptr, nullptr},
        {RowKind::other, nullptr, nullptr, nullptr},
    };
    // The table is static, so the returned span stays valid after the call.
    return table;
}

// Works on its own copy and leaves the facts in it, so the stored row can be worded again in
// another language. For example, a search_pages row gets its category from "row_search" and its
// item from "row_search_pages", while its value stays as it was.
EvaluationRow worded_row(EvaluationRow row, const std::string& language) {
    const RowWords* words = nullptr;
    for (const RowWords& w : row_words())
        if (w.kind == row.kind) words = &w;
    // A kind without a table entry keeps its texts as given.
    if (!words) return row;
    // The facts double as the named values that are put into the translated sentences.
    const TextValues values(row.facts.begin(), row.facts.end());
    switch (row.kind) {
    case RowKind::search_hit_type:
    case RowKind::search_named:
    case RowKind::search_station:
    case RowKind::search_year:
        // A chart of the search: its name and the term; without the term, as given.
        if (has_fact(row, "term")) row.category = t(language, words->category) + ": " + fact(row, "term");
        // The categories the charts word too.
        if (row.kind == RowKind::search_hit_type) row.item = hit_type_words(language, row.item);
        // A category stored as data is translated on display; station and year items are shown as
        // they are.
        if (row.kind == RowKind::search_named) row.item = named_words(language, row.item);
        return row;
    // Leaves by break, not return, because a report file can be missing and must reach the check
    // after the switch.
    case RowKind::search_report:
        row.category = t(language, words->category);
        // An absent term and an empty one both lead to the wording for a search by filters alone.
        row.item = fact(row, "term").empty() ? t(language, "output_search_report_filters")
                                             : t(language, words->item, values);
        break;
    case RowKind::code_candidate:
        row.category = t(language, words->category);
        // The sentence is built around the station, so without that fact the row's own detail
        // stays.
        if (has_fact(row, "station")) row.detail = t(language, words->detail, values);
        return row;
    case RowKind::page_error:
        row.category = t(language, words->category);
        // The "check" fact holds the kind of failure: the value "check" selects the sentence for a
        // failed check, and anything else, even no fact, the one for a failed download.
        row.detail = t(language, fact(row, "check") == "check" ? "page_check_failed_at" : "page_download_failed_at",
                       values);
        return row;
    case RowKind::global_named:
        row.category = t(language, words->category);
        row.item = named_words(language, row.item);
        return row;
    // Covers the kinds whose wording comes from the table alone. For variant_group and other all
    // three keys are nullptr, so their texts pass through unchanged.
    default:
        if (words->category) row.category = t(language, words->category);
        if (words->item) row.item = t(language, words->item);
        if (words->detail) row.detail = t(language, words->detail);
        break;
    }
    // An output file that is not there.
    if (has_fact(row, "missing")) row.value = t(language, "missing");
    // The facts go out with the row, so word_rows can still ask the worded row for "missing".
    return row;
}

// Decides what show_regenerate does with the button and its note. The switch has no default, so a
// compiler can warn when a new kind is added without a decision here.
RegenerateRule regenerate_rule(RowKind kind) {
    switch (kind) {
    case RowKind::search_report:
    case RowKind::all_evaluations:
    case RowKind::clean_csv:
    case RowKind::clean_json:
    case RowKind::problem_stations:
    case RowKind::station_code_html:
    case RowKind::station_code_csv:
    case RowKind::station_code_report:
    case RowKind::video_gallery:
    case RowKind::changes_html: return RegenerateRule::yes;
    // A failed page is fetched again by the next refresh, not from this table.
    case RowKind::page_error: return RegenerateRule::by_refresh;
    // Counts, charts and suggestions have no file of their own to write again.
    case RowKind::other:
    case RowKind::search_hit_type:
    case RowKind::search_named:
    case RowKind::search_station:
    case RowKind::search_year:
    case RowKind::search_pages:
    case RowKind::search_hits:
    case RowKind::search_asteroids:
    case RowKind::global_named:
    case RowKind::global_year:
    case RowKind::global_station:
    case RowKind::global_station_code:
    case RowKind::global_discoverer:
    case RowKind::variant_group:
    case RowKind::code_candidate:
    case RowKind::suggestion_stats_cache:
    case RowKind::suggestion_code_overrides:
    case RowKind::suggestion_video_easing: return RegenerateRule::no;
    }
    // Reached only by a value that no case names; such a row gets no Regenerate.
    return RegenerateRule::no;
}

// Gives one row for each listed analysis whose kind does not occur in rows, in table order. With
// no rows at all that makes 12 placeholders; if search_year rows are the only ones present, 11
// remain. The order matters because show_rows and word_rows find a placeholder by its position.
EvaluationRows analysis_placeholder_rows(const EvaluationRows& rows, const std::string& language) {
    struct Placeholder {
        const char* category_key;
        const char* item_key;
        RowKind kind;
    };
    const Placeholder table[] = {
        {"results", "chart_hit_type", RowKind::search_hit_type},
        {"results", "chart_named", RowKind::search_named},
        {"results", "chart_station", RowKind::search_station},
        {"results", "chart_year", RowKind::search_year},
        {"action", "global_named", RowKind::global_named},
        {"action", "global_year", RowKind::global_year},
        {"action", "global_station", RowKind::global_station},
        {"action", "global_station_code", RowKind::global_station_code},
        {"action", "global_discoverer", RowKind::global_discoverer},
        {"action", "station_variant_title", RowKind::variant_group},
        {"action", "discoverer_codes", RowKind::code_candidate},
        {"action", "station_code_report", RowKind::station_code_report},
    };
    EvaluationRows out;
    for (const Placeholder& p : table)
        if (std::none_of(rows.begin(), rows.end(), [&p](const EvaluationRow& r) { return r.kind == p.kind; }))
            out.push_back({t(language, p.category_key), t(language, p.item_key), std::string(),
                           t(language, "analysis_unavailable")});
    return out;
}

// Builds the widgets without any visible text: titles, headings and button labels arrive with
// set_language.
EvaluationTab::EvaluationTab(QWidget* parent) : QWidget(parent) {
    setObjectName("evaluation_tab");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* splitter = new QSplitter(Qt::Vertical);
    splitter_ = splitter;
    outer->addWidget(splitter);
    stats_group_ = new QGroupBox;
    auto* grid = new QGridLayout(stats_group_);
    grid->setSpacing(0);
    // Charts fill a grid of two by two, row by row: index 2 goes to row 2 / 2 = 1, column 2 % 2 =
    // 0.
    for (int i = 0; i < 4; ++i) {
        auto* canvas = new ChartCanvas(true);
        canvas->setObjectName("chart_" + QString::number(i));
        canvas->setContentsMargins(0, 0, 0, 0);
        auto* cell = new QWidget;
        auto* cell_layout = new QVBoxLayout(cell);
        cell_layout->setContentsMargins(5, 5, 5, 5);
        cell_layout->addWidget(canvas);
        grid->addWidget(cell, i / 2, i % 2);
        // The index is captured by value, so each canvas reports its own number after the loop has
        // ended.
        connect(canvas, &ChartCanvas::clicked, this, [this, i] { Q_EMIT chart_clicked(i); });
        canvases_[i] = canvas;
    }
    // Equal stretch keeps the four charts the same size.
    for (int i = 0; i < 2; ++i) {
        grid->setRowStretch(i, 1);
        grid->setColumnStretch(i, 1);
    }
    analysis_group_ = new QGroupBox;
    auto* inner = new QVBoxLayout(analysis_group_);
    inner->setContentsMargins(8, 8, 8, 8);
    auto* buttons = new QHBoxLayout;
    for (int i = 0; i < 4; ++i) {
        auto* button = new QPushButton;
        button->setObjectName(ARTIFACT_KEYS[i]);
        buttons_[i] = button;
        // The wider gap before Regenerate splits the buttons into two pairs.
        if (i == 1 || i == 3) buttons->addSpacing(6);
        else if (i == 2) buttons->addSpacing(12);
        buttons->addWidget(button);
    }
    // Why the selected row has no Regenerate.
    regenerate_note_ = new QLabel;
    regenerate_note_->setObjectName("regenerate_note");
    // Wrapped: the note never widens the window beyond its smallest size.
    regenerate_note_->setWordWrap(true);
    // With the Ignored policy the label's size hint does not count, so a long note takes just the
    // width that is left over.
    regenerate_note_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    buttons->addSpacing(12);
    // The stretch of 1 lets the note take the free width, which also keeps the map button at the
    // right end.
    buttons->addWidget(regenerate_note_, 1);
    // The map has no small form (the charts keep their height): it opens in its own window.
    map_button_ = new QPushButton;
    map_button_->setObjectName("open_map");
    buttons->addWidget(map_button_);
    connect(map_button_, &QPushButton::clicked, this, &EvaluationTab::map_clicked);
    inner->addLayout(buttons);
    // Indexes follow ARTIFACT_KEYS: open, folder, regenerate, copy path.
    connect(buttons_[0], &QPushButton::clicked, this, &EvaluationTab::open_clicked);
    connect(buttons_[1], &QPushButton::clicked, this, &EvaluationTab::folder_clicked);
    connect(buttons_[2], &QPushButton::clicked, this, &EvaluationTab::regenerate_clicked);
    connect(buttons_[3], &QPushButton::clicked, this, &EvaluationTab::copy_clicked);
    // The column order is relied on by position elsewhere: cell 1 is the item, cell 2 the value
    // and cell 3 the detail or path. Headings are empty until set_language.
    model_ = new RowModel({{"category", {}, 170, false}, {"item", {}, 260, false},
                           {"value", {}, 130, true}, {"detail", {}, 520, false}},
                          this);
    view_ = make_table_view(model_, false, {"value"});
    view_->setObjectName("evaluation_table");
    view_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Must come after the view has its model, since the selection model belongs to that pairing.
    connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { show_regenerate(); });
    // A reset clears the current row without emitting currentChanged, so the button and its note
    // need this second trigger.
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { show_regenerate(); });
    connect(view_, &QTableView::doubleClicked, this, &EvaluationTab::open_clicked);
    inner->addWidget(view_);
    splitter->addWidget(stats_group_);
    splitter->addWidget(analysis_group_);
    splitter->setStretchFactor(0, 2);
    splitter->setStretchFactor(1, 3);
    // Until the first real size is known (see eventFilter).
    splitter->setSizes({600, 300});
    // Neither pane can be dragged down to nothing.
    splitter->setChildrenCollapsible(false);
    // Lets eventFilter see the splitter's resizes, where the first real division is made.
    splitter->installEventFilter(this);
}

// Height the lower pane needs to show the given number of whole rows. The group's size hint minus
// the table's leaves what surrounds the table: title, margins and buttons. Header, rows, frame and
// horizontal scroll bar are then added; ten rows of 24 pixels, for instance, contribute 240.
int EvaluationTab::table_pane_height(int rows) const {
    const int chrome = analysis_group_->sizeHint().height() - view_->sizeHint().height();
    return chrome + view_->horizontalHeader()->sizeHint().height() + rows * view_->verticalHeader()->defaultSectionSize() +
           2 * view_->frameWidth() + view_->horizontalScrollBar()->sizeHint().height() + 2;
}

bool EvaluationTab::eventFilter(QObject* watched, QEvent* event) {
    // At the first size the table gets ten whole rows and the charts the rest (at the
    // window's default size about 130 pixels per chart, enough for the compact small
    // charts); later the divider is the user's and the panes grow by their shares.
    if (watched == splitter_ && event->type() == QEvent::Resize && !split_set_) {
        // The splitter already has its new geometry when the event arrives; the handle's pixels
        // belong to neither pane.
        const int height = splitter_->height() - splitter_->handleWidth();
        const int table = table_pane_height(10);
        // Room for two rows of charts at their smallest readable height, each with the 5 + 5
        // pixels of its cell's margins, and 20 more. In a smaller window nothing is set and
        // split_set_ stays false, so the next resize tries again.
        if (height >= table + 2 * (ChartCanvas::SMALL_READABLE_HEIGHT + 10) + 20) {
            splitter_->setSizes({height - table, table});
            split_set_ = true;
        }
    }
    // The event is passed on in every case, because the splitter still has to lay out its panes.
    return QWidget::eventFilter(watched, event);
}

// Words the fixed texts each time, but the table's cells only when the language differs from the
// one they were worded in.
void EvaluationTab::set_language(const std::string& language) {
    stats_group_->setTitle(qs(t(language, "stats")));
    analysis_group_->setTitle(qs(t(language, "analysis_title")));
    model_->set_headings({qs(t(language, "analysis_category")), qs(t(language, "analysis_item")),
                          qs(t(language, "analysis_value")), qs(t(language, "analysis_detail"))});
    for (int i = 0; i < 4; ++i) buttons_[i]->setText(qs(t(language, ARTIFACT_KEYS[i])));
    map_button_->setText(qs(t(language, "open_map")));
    // Compared before language_ is overwritten, and word_rows runs after that because it reads
    // language_. If show_rows has already worded the table in this language, nothing is done
    // twice.
    const bool changed = language_ != language;
    language_ = language;
    if (changed) word_rows();
    // The note beside the buttons is worded text too, so it is set again.
    show_regenerate();
}

// Brings the Regenerate button and its note in line with the selected row; runs on a change of
// row, a model reset and a change of language.
void EvaluationTab::show_regenerate() {
    // Hidden, not disabled: the busy state enables every button again when it ends. The
    // button keeps its place, so the row of buttons does not move under the pointer.
    const TableRow* row = selected_row();
    // Empty both without a selection and on a placeholder row, which is why row is tested
    // separately below.
    const std::optional<RowKind> kind = selected_kind();
    const RegenerateRule rule = kind ? regenerate_rule(*kind) : RegenerateRule::no;
    QSizePolicy policy = buttons_[2]->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    buttons_[2]->setSizePolicy(policy);
    // Without a selected row the button shows; with one, only if its kind can be regenerated. A
    // placeholder has no kind and therefore hides it.
    buttons_[2]->setVisible(!row || rule == RegenerateRule::yes);
    regenerate_note_->setText(rule == RegenerateRule::by_refresh ? qs(t(language_, "regenerate_by_refresh")) : QString());
}

// Goes from the selected table row to its stored row by the tag, not by the row's position, which
// sorting can change. Placeholders have negative tags and give nothing.
std::optional<RowKind> EvaluationTab::selected_kind() const {
    const TableRow* row = selected_row();
    if (!row || row->tag < 0 || static_cast<size_t>(row->tag) >= stored_.size()) return std::nullopt;
    return stored_[static_cast<size_t>(row->tag)].kind;
}

// Replaces the whole table: the given rows, then output files and failed pages, then placeholders.
// Returns the paths that output_files put on the pending list.
std::vector<std::filesystem::path> EvaluationTab::show_rows(EvaluationRows rows, const std::string& language) {
    std::vector<std::filesystem::path> pending;
    EvaluationRows outputs = output_rows(&pending, search_report_);
    rows.insert(rows.end(), std::make_move_iterator(outputs.begin()), std::make_move_iterator(outputs.end()));
    // Stored unworded, with their facts; from here on, tags are indexes into this vector.
    stored_ = std::move(rows);
    language_ = language;
    // Computed after the output rows have joined, so it looks at the complete set of kinds.
    const EvaluationRows grey = analysis_placeholder_rows(stored_, language);
    std::vector<TableRow> table;
    table.reserve(stored_.size() + grey.size());
    for (size_t i = 0; i < stored_.size(); ++i) {
        const EvaluationRow r = worded_row(stored_[i], language);
        table.push_back({{qs(r.category), qs(r.item), qs(row_value_text(r)), qs(r.detail)},
                         {},
                         {},
                         static_cast<long long>(i)});
    }
    // Placeholders count down from -1 (0 becomes -1, 3 becomes -4), so their tags cannot clash
    // with an index into stored_.
    for (size_t i = 0; i < grey.size(); ++i)
        table.push_back({{qs(grey[i].category), qs(grey[i].item), QString(), qs(grey[i].detail)},
                         {},
                         GREY,
                         -1 - static_cast<long long>(i)});
    model_->set_rows(std::move(table));
    return pending;
}

// Rewrites the texts of the existing table in language_, for a change of language without new
// data.
void EvaluationTab::word_rows() {
    // In place: the order, the sort and the focused row stay.
    std::vector<EvaluationRow> worded;
    worded.reserve(stored_.size());
    for (const EvaluationRow& r : stored_) worded.push_back(worded_row(r, language_));
    // Has the same order and length as in show_rows, since the kinds in stored_ do not change in
    // between; the positions held in the negative tags therefore still fit.
    const EvaluationRows grey = analysis_placeholder_rows(stored_, language_);
    for (int column : {0, 1, 2, 3})
        model_->set_stored_cells(column, [&](const TableRow& row) -> std::optional<QString> {
            if (row.tag < 0) {
                // Undoes the placeholder tag: -4 gives -1 - (-4) = 3.
                const size_t i = static_cast<size_t>(-1 - row.tag);
                // An empty optional leaves the cell as it is; a placeholder's value column is
                // blank in either language.
                if (i >= grey.size() || column == 2) return std::nullopt;
                const EvaluationRow& g = grey[i];
                return qs(column == 0 ? g.category : column == 1 ? g.item : g.detail);
            }
            const auto i = static_cast<size_t>(row.tag);
            if (i >= worded.size()) return std::nullopt;
            const EvaluationRow& w = worded[i];
            switch (column) {
            case 0: return qs(w.category);
            case 1: return qs(w.item);
            // A count or a file status reads the same; only "missing" is a word.
            case 2: return has_fact(w, "missing") ? std::optional(qs(row_value_text(w))) : std::nullopt;
            default: return qs(w.detail);
            }
        });
}

// Puts finished statuses, given as pairs of path and status, into the cells still waiting for
// them. Returns the paths whose status does not fit the row shown; those cells keep their pending
// text.
std::vector<std::filesystem::path> EvaluationTab::show_file_statuses(
    const std::vector<std::pair<std::string, std::string>>& statuses) {
    // A value cell that ends with this text is still waiting. Its first 7 characters, "sha256 ",
    // are kept for the comparison below: "T, 5 Bytes, sha256 ..." has 22 characters, and 22 - 10 +
    // 7 = 19 leaves "T, 5 Bytes, sha256 ".
    static const QString PENDING = QStringLiteral("sha256 ...");
    std::vector<std::filesystem::path> stale;
    model_->set_stored_cells(2, [&](const TableRow& row) -> std::optional<QString> {
        // A cell already filled in, or worded as missing, no longer has this ending and is not
        // touched again.
        if (row.cells.size() < 4 || !row.cells[2].endsWith(PENDING)) return std::nullopt;
        // The detail cell holds the path in the same string form as the row was built with, and
        // that is the key for the match.
        const std::string path = row.cells[3].toStdString();
        for (const auto& [file, status] : statuses) {
            if (file != path) continue;
            // The row's "<time>, <size> Bytes, " must be the hashed file's: a hash that was
            // already running when the file was replaced describes the old one.
            const QString shown = row.cells[2].left(row.cells[2].size() - PENDING.size() + 7);
            // An empty status stands for a file that no longer exists.
            if (status.empty()) {
                // Gone meanwhile: worded as missing from now on, in either language.
                if (row.tag >= 0 && static_cast<size_t>(row.tag) < stored_.size())
                    stored_[static_cast<size_t>(row.tag)].facts.emplace_back("missing", "");
                // The cell is worded here directly; the stored fact makes later rewording agree
                // with it.
                return qs(t(language_, "missing"));
            }
            const QString value = qs(status);
            // Time and size agree with the row, so the hash can take the place of the dots.
            if (value.startsWith(shown)) return value;
            stale.emplace_back(path);
            return std::nullopt;
        }
        // No status for this path in the batch: the cell goes on waiting for a later call.
        return std::nullopt;
    });
    return stale;
}

void EvaluationTab::show_charts(const std::vector<ChartSpec>& specs, const std::string& language) {
    // Stops at the shorter of the two lists; canvases without a spec keep what they showed before.
    for (size_t i = 0; i < canvases_.size() && i < specs.size(); ++i) canvases_[i]->set_spec(specs[i], language);
}

// The index is the one chart_clicked sends, 0 to 3; at() throws for one outside the range.
const std::optional<ChartSpec>& EvaluationTab::chart(int index) const { return canvases_.at(index)->spec(); }

// Null without a current row or if the row has fewer than four cells, so callers may read cells 1
// and 3 after a null check alone.
const TableRow* EvaluationTab::selected_row() const {
    const QModelIndex current = view_->currentIndex();
    const TableRow* row = current.isValid() ? model_->row(current.row()) : nullptr;
    return row && row->cells.size() >= 4 ? row : nullptr;
}

// Takes the detail cell as a path without looking at the row's kind; for an output row it is the
// file's path, for other rows it is whatever their detail says.
std::optional<std::filesystem::path> EvaluationTab::selected_path() const {
    const TableRow* row = selected_row();
    if (!row) return std::nullopt;
    return std::filesystem::path(row->cells[3].toStdString());
}

// Item and detail as displayed, so the item is in the current language.
std::optional<std::pair<QString, QString>> EvaluationTab::selected_item() const {
    const TableRow* row = selected_row();
    if (!row) return std::nullopt;
    return std::pair{row->cells[1], row->cells[3]};
}

// Changes only whether Regenerate is enabled. Its visibility belongs to show_regenerate, so the
// end of a job does not bring back a button hidden for the selected row.
void EvaluationTab::set_busy(bool busy) { buttons_[2]->setEnabled(!busy); }

}  // namespace corvane
