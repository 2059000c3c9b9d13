// Table columns as wide as their content: on every fill the columns grow to the widest
// cell of the first rows and to their heading, never below their preset widths and never
// narrower than before; a column the user has resized keeps the user's width.
#pragma once

#include <QObject>

#include <set>
#include <vector>

class QTableView;

namespace corvane {

class ColumnFitter : public QObject {
    Q_OBJECT
public:
    // The view's current column widths are the minimums. Only the first `sample_rows`
    // rows are measured, so a table of 200,000 rows costs no more than one of 200.
    explicit ColumnFitter(QTableView* view, int sample_rows = 200);

    // The width a column has by content and minimum (the user's resizing aside).
    int fitted_width(int column) const;
    bool user_sized(int column) const { return user_sized_.count(column) > 0; }
    // Sets a column's width without counting it as the user's (layout code that shares
    // out free space).
    void set_width(int column, int width);
    // Measures the sampled rows and the headings now and widens the columns.
    void fit();
    // From now on the columns share the view's width: while it is too narrow for their
    // content, the widest ones give way (to no less than their minimums), so every column
    // shows at once and the stretched last one keeps at least `last_least` pixels.
    void keep_within_view(int last_least);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

Q_SIGNALS:
    void fitted();

private:
    bool stretched(int column) const;
    void share_width(int columns);

    QTableView* view_;
    QObject* viewport_ = nullptr;  // only compared, never called
    int sample_rows_;
    std::vector<int> minimum_;
    std::vector<int> content_;
    std::set<int> user_sized_;
    bool applying_ = false;
    int last_least_ = -1;
    bool pending_ = false;
};

// The fitter of a view (made on first use).
ColumnFitter* fit_columns_to_content(QTableView* view);

}  // namespace corvane
