// The Override log tab: the change log of the override store, newest first.
#pragma once

#include <QWidget>

#include <string>

class QTableView;

namespace corvane {

class RowModel;

class OverrideLogTab : public QWidget {
    Q_OBJECT
public:
    explicit OverrideLogTab(QWidget* parent = nullptr);

    // Reads the change log again; a log that cannot be read is told by the signal.
    void refresh();
    void set_language(const std::string& language);

Q_SIGNALS:
    void failed(const QString& text);

private:
    RowModel* model_ = nullptr;
    QTableView* view_ = nullptr;
};

}  // namespace corvane
