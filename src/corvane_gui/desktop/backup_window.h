// The backup window: the backups of the override files, newest first; a new backup
// and the restore of the selected one. The folders are listed, made and restored by
// jobs (StoreJobs), never on the window thread.
#pragma once

#include <QDialog>

#include <string>
#include <utility>
#include <vector>

#include "corvane_gui/desktop/language_aware.h"
#include "corvane_gui/desktop/store_jobs.h"

class QLabel;
class QPushButton;
class QTableView;

namespace corvane {

class RowModel;

class BackupWindow : public QDialog, public LanguageAware {
    Q_OBJECT
public:
    BackupWindow(const std::string& language, StoreJobs store, QWidget* parent);
    void set_language(const std::string& language) override;

Q_SIGNALS:
    void failed(const QString& text);
    void status_changed(const QString& text);

private:
    // The backups: (folder, time as shown, the names of its files), newest first.
    struct Backup {
        std::string folder, time, files;
    };
    static std::vector<Backup> read_backups();
    void refill();
    void show_backups(const std::vector<Backup>& backups);
    void create_backup();
    void restore_selected();
    void inform(const std::string& text);
    // "Wiederherstellen" only with a backup to restore; the hint only without one.
    void show_restore_state();

    std::string language_;
    StoreJobs store_;
    RowModel* model_ = nullptr;
    QTableView* view_ = nullptr;
    QLabel* headline_ = nullptr;
    QLabel* empty_hint_ = nullptr;
    QPushButton* restore_ = nullptr;
    std::vector<std::pair<QPushButton*, const char*>> buttons_;
};

}  // namespace corvane
