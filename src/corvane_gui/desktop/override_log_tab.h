// The Override log tab: the change log of the override store, newest first.
#pragma once

#include <QWidget>

#include <string>
#include <vector>

#include "corvane_gui/curation/overrides.h"

class QTableView;

namespace corvane {

class RowModel;

class OverrideLogTab : public QWidget {
    Q_OBJECT
public:
    explicit OverrideLogTab(QWidget* parent = nullptr);

    // The change log as read (on a job's thread), newest first.
    void show_log(const std::vector<OverrideChange>& log);
    void set_language(const std::string& language);

private:
    RowModel* model_ = nullptr;
    QTableView* view_ = nullptr;
};

}  // namespace corvane
