// The backup window: the backups of the override files, newest first; a new backup
// and the restore of the selected one.
#pragma once

#include <QDialog>

#include <string>

class QTableView;

namespace corvane {

class RowModel;

class BackupWindow : public QDialog {
    Q_OBJECT
public:
    BackupWindow(const std::string& language, QWidget* parent);

Q_SIGNALS:
    void failed(const QString& text);
    void status_changed(const QString& text);

private:
    void refill();
    void create_backup();
    void restore_selected();
    void inform(const std::string& text);

    std::string language_;
    RowModel* model_ = nullptr;
    QTableView* view_ = nullptr;
};

}  // namespace corvane
