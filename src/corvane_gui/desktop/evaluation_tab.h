// The Evaluation tab: the four small charts of the last search above the evaluation
// table (rows of the last evaluation, the output files, the grey rows of what has not
// been calculated) with the four buttons for the selected row.
#pragma once

#include <QWidget>

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "corvane_gui/desktop/chart_data.h"
#include "corvane_gui/evaluation/evaluation_rows.h"

class QGroupBox;
class QLabel;
class QPushButton;
class QSplitter;
class QTableView;

namespace corvane {

class ChartCanvas;
class RowModel;
struct TableRow;

// The grey rows: one per evaluation without rows of its kind in `rows`, in the fixed order.
EvaluationRows analysis_placeholder_rows(const EvaluationRows& rows, const std::string& language);

// The texts of a row kind: the keys of its category, item and detail (null: the row's own
// text, which is data). Every kind has an entry.
struct RowWords {
    RowKind kind;
    const char* category;
    const char* item;
    const char* detail;
};
std::span<const RowWords> row_words();
// The row's category, item and detail (and "missing") in `language`, from its kind and facts.
EvaluationRow worded_row(EvaluationRow row, const std::string& language);

// Whether Regenerate makes the row again: yes, no (the row has no button), or only the
// next refresh does (the row says so).
enum class RegenerateRule { yes, no, by_refresh };
RegenerateRule regenerate_rule(RowKind kind);

class EvaluationTab : public QWidget {
    Q_OBJECT
public:
    explicit EvaluationTab(QWidget* parent = nullptr);

    // The rows followed by the output rows and the grey rows, worded in `language` (and
    // again at each switch). Returns the output files
    // too large to hash here: their rows say "sha256 ..." until show_file_statuses.
    std::vector<std::filesystem::path> show_rows(EvaluationRows rows, const std::string& language);
    // The statuses (file_status) of output files show_rows left pending, by path. A status
    // of an older version of the file (another time or size than the row shows) is not
    // taken: those files are returned, to be hashed again.
    std::vector<std::filesystem::path> show_file_statuses(
        const std::vector<std::pair<std::string, std::string>>& statuses);
    void show_charts(const std::vector<ChartSpec>& specs, const std::string& language);
    const std::optional<ChartSpec>& chart(int index) const;
    // The selected row's detail column (a path for output rows), none without a row.
    std::optional<std::filesystem::path> selected_path() const;
    // The selected row's item and detail texts; none without a row.
    std::optional<std::pair<QString, QString>> selected_item() const;
    // What the selected row is; none without a row or on a grey row.
    std::optional<RowKind> selected_kind() const;
    void set_language(const std::string& language);
    // The search whose report the output rows show from the next show_rows on.
    void set_search_report(const std::string& term, const std::filesystem::path& html) { search_report_ = {term, html}; }
    // While the window is busy, Regenerate (which starts an action) is off.
    void set_busy(bool busy);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

Q_SIGNALS:
    void chart_clicked(int index);
    // "Karte der Entdeckungsorte": the map of the last search's hits.
    void map_clicked();
    void open_clicked();
    void folder_clicked();
    void regenerate_clicked();
    void copy_clicked();

private:
    const TableRow* selected_row() const;
    int table_pane_height(int rows) const;
    void show_regenerate();
    void word_rows();

    QGroupBox* stats_group_ = nullptr;
    QGroupBox* analysis_group_ = nullptr;
    std::array<ChartCanvas*, 4> canvases_{};
    std::array<QPushButton*, 4> buttons_{};
    QPushButton* map_button_ = nullptr;
    RowModel* model_ = nullptr;
    QTableView* view_ = nullptr;
    QSplitter* splitter_ = nullptr;
    QLabel* regenerate_note_ = nullptr;
    std::string language_ = "de";
    // The shown rows as facts (the given rows and the output rows), by the table's tags.
    EvaluationRows stored_;
    SearchReport search_report_;
    bool split_set_ = false;
};

}  // namespace corvane
