#include "corvane_gui/desktop/evaluation_tab.h"

#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QHeaderView>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

#include "corvane_core/text.h"
#include "corvane_gui/desktop/charts.h"
#include "corvane_gui/desktop/row_model.h"
#include "corvane_gui/desktop/texts.h"
#include "corvane_gui/desktop/window_util.h"

namespace corvane {

namespace {

const QColor GREY("#777777");
const char* const ARTIFACT_KEYS[] = {"artifact_open", "artifact_open_folder", "artifact_regenerate", "artifact_copy_path"};

bool starts_with_nocase(const std::string& text, const std::string& prefix) {
    return casefold(text).rfind(casefold(prefix), 0) == 0;
}

using RowTest = std::function<bool(const EvaluationRow&)>;

RowTest prefix(const std::string& p) {
    return [p](const EvaluationRow& r) { return starts_with_nocase(r.category, p); };
}
RowTest category_is(const std::string& name) {
    return [name](const EvaluationRow& r) { return casefold(r.category) == casefold(name); };
}
RowTest mentions(const std::string& text) {
    return [text](const EvaluationRow& r) {
        return contains(casefold(r.category + " " + r.item + " " + r.detail), casefold(text));
    };
}
RowTest either(RowTest a, RowTest b) {
    return [a, b](const EvaluationRow& r) { return a(r) || b(r); };
}

}  // namespace

EvaluationRows analysis_placeholder_rows(const EvaluationRows& rows, const std::string& language) {
    auto tr = [&](const char* key) { return t(language, key); };
    struct Placeholder {
        const char* category_key;
        const char* item_key;
        RowTest present;
    };
    const Placeholder table[] = {
        {"results", "chart_hit_type", prefix("Trefferart:")},
        {"results", "chart_named", prefix("Benannt/Unbenannt:")},
        {"results", "chart_station", prefix("Stationsname:")},
        {"results", "chart_year", prefix("Entdeckungsjahr:")},
        {"action", "global_named", either(category_is("Benannt/Unbenannt"), mentions(tr("global_named")))},
        {"action", "global_year", either(category_is("Entdeckungsjahr"), mentions(tr("global_year")))},
        {"action", "global_station", either(category_is("Stationsname"), mentions(tr("global_station")))},
        {"action", "global_station_code", either(category_is("Stationscode"), mentions(tr("global_station_code")))},
        {"action", "global_discoverer", either(category_is("Entdecker"), mentions(tr("global_discoverer")))},
        {"action", "station_variant_title",
         either(mentions(tr("station_variant_title")), either(mentions("StationName"), mentions("Discoverer")))},
        {"action", "discoverer_codes", either(mentions("Stationscode-Kandidaten"), mentions(tr("discoverer_codes")))},
        {"action", "station_code_report",
         either(mentions(tr("station_code_report")), mentions("Stationscode-Zuordnungsbericht"))},
    };
    EvaluationRows out;
    for (const Placeholder& p : table)
        if (std::none_of(rows.begin(), rows.end(), p.present))
            out.push_back({tr(p.category_key), tr(p.item_key), std::string(), tr("analysis_unavailable")});
    return out;
}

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
    for (int i = 0; i < 4; ++i) {
        auto* canvas = new ChartCanvas(true);
        canvas->setObjectName("chart_" + QString::number(i));
        canvas->setContentsMargins(0, 0, 0, 0);
        auto* cell = new QWidget;
        auto* cell_layout = new QVBoxLayout(cell);
        cell_layout->setContentsMargins(5, 5, 5, 5);
        cell_layout->addWidget(canvas);
        grid->addWidget(cell, i / 2, i % 2);
        connect(canvas, &ChartCanvas::clicked, this, [this, i] { Q_EMIT chart_clicked(i); });
        canvases_[i] = canvas;
    }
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
        if (i == 1 || i == 3) buttons->addSpacing(6);
        else if (i == 2) buttons->addSpacing(12);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    inner->addLayout(buttons);
    connect(buttons_[0], &QPushButton::clicked, this, &EvaluationTab::open_clicked);
    connect(buttons_[1], &QPushButton::clicked, this, &EvaluationTab::folder_clicked);
    connect(buttons_[2], &QPushButton::clicked, this, &EvaluationTab::regenerate_clicked);
    connect(buttons_[3], &QPushButton::clicked, this, &EvaluationTab::copy_clicked);
    model_ = new RowModel({{"category", {}, 170, false}, {"item", {}, 260, false},
                           {"value", {}, 130, true}, {"detail", {}, 520, false}},
                          this);
    view_ = make_table_view(model_, false, {"value"});
    view_->setObjectName("evaluation_table");
    view_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    connect(view_, &QTableView::doubleClicked, this, &EvaluationTab::open_clicked);
    inner->addWidget(view_);
    splitter->addWidget(stats_group_);
    splitter->addWidget(analysis_group_);
    splitter->setStretchFactor(0, 2);
    splitter->setStretchFactor(1, 3);
    // Until the first real size is known (see eventFilter).
    splitter->setSizes({600, 300});
    splitter->setChildrenCollapsible(false);
    splitter->installEventFilter(this);
}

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
        const int height = splitter_->height() - splitter_->handleWidth();
        const int table = table_pane_height(10);
        if (height >= table + 2 * (ChartCanvas::SMALL_READABLE_HEIGHT + 10) + 20) {
            splitter_->setSizes({height - table, table});
            split_set_ = true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void EvaluationTab::set_language(const std::string& language) {
    stats_group_->setTitle(qs(t(language, "stats")));
    analysis_group_->setTitle(qs(t(language, "analysis_title")));
    model_->set_headings({qs(t(language, "analysis_category")), qs(t(language, "analysis_item")),
                          qs(t(language, "analysis_value")), qs(t(language, "analysis_detail"))});
    for (int i = 0; i < 4; ++i) buttons_[i]->setText(qs(t(language, ARTIFACT_KEYS[i])));
}

std::vector<std::filesystem::path> EvaluationTab::show_rows(EvaluationRows rows, const std::string& language) {
    std::vector<std::filesystem::path> pending;
    EvaluationRows outputs = rows_from_artifacts(language, &pending);
    rows.insert(rows.end(), outputs.begin(), outputs.end());
    const EvaluationRows grey = analysis_placeholder_rows(rows, language);
    std::vector<TableRow> table;
    table.reserve(rows.size() + grey.size());
    for (const EvaluationRow& r : rows)
        table.push_back({{qs(r.category), qs(r.item), qs(row_value_text(r)), qs(r.detail)}, {}, {}, -1});
    for (const EvaluationRow& r : grey)
        table.push_back({{qs(r.category), qs(r.item), QString(), qs(r.detail)}, {}, GREY, -1});
    model_->set_rows(std::move(table));
    return pending;
}

std::vector<std::filesystem::path> EvaluationTab::show_file_statuses(
    const std::vector<std::pair<std::string, std::string>>& statuses) {
    static const QString PENDING = QStringLiteral("sha256 ...");
    std::vector<std::filesystem::path> stale;
    model_->set_stored_cells(2, [&](const TableRow& row) -> std::optional<QString> {
        if (row.cells.size() < 4 || !row.cells[2].endsWith(PENDING)) return std::nullopt;
        const std::string path = row.cells[3].toStdString();
        for (const auto& [file, status] : statuses) {
            if (file != path) continue;
            // The row's "<time>, <size> Bytes, " must be the hashed file's: a hash that was
            // already running when the file was replaced describes the old one.
            const QString shown = row.cells[2].left(row.cells[2].size() - PENDING.size() + 7);
            const QString value = qs(status);
            if (status == "fehlt" || value.startsWith(shown)) return value;
            stale.emplace_back(path);
            return std::nullopt;
        }
        return std::nullopt;
    });
    return stale;
}

void EvaluationTab::show_charts(const std::vector<ChartSpec>& specs, const std::string& language) {
    for (size_t i = 0; i < canvases_.size() && i < specs.size(); ++i) canvases_[i]->set_spec(specs[i], language);
}

const std::optional<ChartSpec>& EvaluationTab::chart(int index) const { return canvases_.at(index)->spec(); }

const TableRow* EvaluationTab::selected_row() const {
    const QModelIndex current = view_->currentIndex();
    const TableRow* row = current.isValid() ? model_->row(current.row()) : nullptr;
    return row && row->cells.size() >= 4 ? row : nullptr;
}

std::optional<std::filesystem::path> EvaluationTab::selected_path() const {
    const TableRow* row = selected_row();
    if (!row) return std::nullopt;
    return std::filesystem::path(row->cells[3].toStdString());
}

std::optional<std::pair<QString, QString>> EvaluationTab::selected_item() const {
    const TableRow* row = selected_row();
    if (!row) return std::nullopt;
    return std::pair{row->cells[1], row->cells[3]};
}

void EvaluationTab::set_busy(bool busy) { buttons_[2]->setEnabled(!busy); }

}  // namespace corvane
