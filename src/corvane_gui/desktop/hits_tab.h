// The Hits tab: the results table of the last search in its labelled frame, with the
// heading sorts, the hover mark and hover texts, and the cell links.
#pragma once

#include <QWidget>

#include <string>
#include <vector>

#include "corvane_core/record.h"
#include "corvane_gui/desktop/results_model.h"

class QGroupBox;
class QPushButton;
class QTableView;

namespace corvane {

class ColumnFitter;
class Tooltip;

class HitsTab : public QWidget {
    Q_OBJECT
public:
    HitsTab(Tooltip* tooltip, QWidget* parent = nullptr);

    // Shows these hits; returns what the old rows leave behind (to be freed elsewhere).
    ResultsModel::Discarded set_hits(std::vector<CatalogueRecord> hits);
    void sort_by_column(int column);
    const CatalogueRecord* selected_hit() const;
    void set_language(const std::string& language);
    // Selects and shows the row of this hit (list page address and line), if shown.
    bool select_hit(const std::string& url, long long line_no);
    // The hits in display order.
    std::vector<const CatalogueRecord*> hits_in_order() const;

Q_SIGNALS:
    // The focused row changed to this hit.
    void hit_selected(const CatalogueRecord& hit);
    // A double-click on a cell of the column (COL_DEFS index).
    void cell_activated(int column);
    // Enter on the table.
    void inspect_requested();
    // "Als VOTable speichern ..." and "An SAMP-Programme senden".
    void save_votable_requested();
    void samp_send_requested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fit_stretch_columns();
    void show_sort_indicator();
    void on_tree_motion(QPoint at);
    void on_header_motion(QPoint at);
    void clear_tree_hover();

    Tooltip* tooltip_;
    std::string language_ = "de";
    QGroupBox* group_ = nullptr;
    ResultsModel* model_ = nullptr;
    QTableView* view_ = nullptr;
    QPushButton* save_votable_ = nullptr;
    QPushButton* samp_send_ = nullptr;
    ColumnFitter* fitter_ = nullptr;
};

}  // namespace corvane
