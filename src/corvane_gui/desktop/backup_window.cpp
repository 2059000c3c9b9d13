/*
 * Lists the backups of the overrides and lets the user create one or restore the selected one.
 * Work on the files goes through store_ as jobs with one function for the result and one for the
 * error. Those functions hold the window by QPointer, so a reply arriving after the window is gone
 * does nothing. Opening and creating both end in show_backups, the one place that fills the table,
 * while show_restore_state keeps the hint and the restore button in step with it.
 */
#include "corvane_gui/desktop/backup_window.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTableView>

#include <filesystem>
#include <set>
#include <vector>

#include "corvane_gui/curation/overrides.h"
#include "corvane_gui/desktop/row_model.h"
#include "corvane_gui/desktop/texts.h"
#include "corvane_gui/desktop/window_util.h"

namespace corvane {

namespace fs = std::filesystem;

BackupWindow::BackupWindow(const std::string& language, StoreJobs store, QWidget* parent)
    : QDialog(parent, Qt::Window), language_(language), store_(std::move(store)) {
    setup_secondary_window(this, "", {760, 440}, {580, 340});
    setObjectName("backup_window");
    QVBoxLayout* layout = framed_layout(this, "");
    headline_ = add_headline(layout);
    model_ = new RowModel({{"name", "Backup", 210, false}, {"date", QString(), 180, false}, {"files", QString(), 260, false}},
                          this);
    view_ = make_table_view(model_, false, {});
    view_->setObjectName("table");
    layout->addWidget(view_, 1);
    empty_hint_ = new QLabel;
    empty_hint_->setObjectName("empty_hint");
    empty_hint_->setWordWrap(true);
    layout->addWidget(empty_hint_);
    auto* buttons = new QHBoxLayout;
    QPushButton* create = named_button("", "create");
    QPushButton* restore = named_button("", "restore");
    restore_ = restore;
    // Off, and no hint, until the list is read (on a job's thread).
    restore->setEnabled(false);
    empty_hint_->hide();
    // The reply uses the model, the view, the hint and the restore button, so all four must be set
    // before the reading starts.
    refill();
    QPushButton* close = named_button("", "close");
    buttons_ = {{create, "backup_create"}, {restore, "backup_restore_button"}, {close, "close"}};
    buttons->addWidget(create);
    buttons->addWidget(restore);
    buttons->addStretch(1);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    connect(create, &QPushButton::clicked, this, &BackupWindow::create_backup);
    connect(restore, &QPushButton::clicked, this, &BackupWindow::restore_selected);
    // The selection model belongs to the model set on the view, so this connection has to follow
    // make_table_view.
    connect(view_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &BackupWindow::show_restore_state);
    // Needed besides the connection above: a reset clears the current row without the selection
    // model emitting a signal, and the button would stay enabled.
    connect(model_, &QAbstractItemModel::modelReset, this, &BackupWindow::show_restore_state);
    set_language(language_);
}

void BackupWindow::show_restore_state() {
    const bool any = model_->rowCount() > 0;
    empty_hint_->setVisible(!any);
    // Rows alone are not enough; restoring needs a current row to take the folder from.
    restore_->setEnabled(any && view_->currentIndex().isValid());
}

void BackupWindow::set_language(const std::string& language) {
    language_ = language;
    auto tr = [this](const char* key) { return qs(t(language_, key)); };
    setWindowTitle(tr("backup_restore_title"));
    headline_->setText(tr("backup_restore_title"));
    model_->set_headings({"Backup", tr("backup_date"), tr("backup_files")});
    for (const auto& [button, key] : buttons_) button->setText(tr(key));
    // The hint quotes the create button by its own translated text, so the two always agree.
    empty_hint_->setText(qs(t(language_, "backup_none", {{"create", t(language_, "backup_create")}})));
    assign_button_mnemonics(this);
}

// Runs in a job and touches no member of the window; everything it finds is returned as plain
// strings.
std::vector<BackupWindow::Backup> BackupWindow::read_backups() {
    std::vector<Backup> out;
    for (const fs::path& folder : list_override_backups()) {
        std::error_code ec;
        // A directory is listed in no fixed order; the set sorts the names. Finding b.json and
        // then a.json gives "a.json, b.json".
        std::set<std::string> files;
        // Errors go into ec and end the loop, so a folder that cannot be read is still listed,
        // with the files found so far or none.
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".json") files.insert(it->path().filename().string());
        std::string names;
        for (const std::string& f : files) names += (names.empty() ? "" : ", ") + f;
        // The date is the folder's time of last change, not something read from its name. If the
        // folder has vanished meanwhile, the time is invalid and its text empty.
        const QDateTime time = QFileInfo(qs(folder.string())).lastModified();
        out.push_back({folder.string(), time.toString("yyyy-MM-dd HH:mm:ss").toStdString(), std::move(names)});
    }
    return out;
}

void BackupWindow::refill() {
    QPointer<BackupWindow> self(this);
    store_.read([] { return read_backups(); },
                [self](const std::vector<Backup>& backups) {
                    if (self) self->show_backups(backups);
                },
                [self](const std::exception_ptr& error) {
                    // A failed reading clears the list, so no folders are offered that may not
                    // exist, and is reported as a status change, not as a failed action.
                    if (!self) return;
                    self->show_backups({});
                    Q_EMIT self->status_changed(qs(StoreJobs::what(self->language_, error)));
                });
}

void BackupWindow::show_backups(const std::vector<Backup>& backups) {
    std::vector<TableRow> rows;
    // The fourth cell holds the full folder path and has no column, so it is not shown.
    // restore_selected reads it as cells[3]; the visible name alone would not lead to the folder.
    for (const Backup& b : backups)
        rows.push_back({{qs(fs::path(b.folder).filename().string()), qs(b.time), qs(b.files), qs(b.folder)}});
    model_->set_rows(std::move(rows));
    // The first row becomes current at once, so that restoring is possible without a click. An
    // empty table has no such index.
    if (model_->rowCount() > 0)
        view_->selectionModel()->setCurrentIndex(model_->index(0, 0),
                                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Called directly as well, so that hint and button are right even if no signal came from the
    // steps above.
    show_restore_state();
}

void BackupWindow::create_backup() {
    QPointer<BackupWindow> self(this);
    store_.write(
        [] {
            // Creating and listing share one job, so the list that comes back already contains the
            // new backup.
            fs::path folder = create_override_backup();
            return std::make_pair(std::move(folder), read_backups());
        },
        [self](const std::pair<fs::path, std::vector<Backup>>& done) {
            if (!self) return;
            // The table is filled before the message appears, so the new backup is in the list
            // while the user reads about it.
            self->show_backups(done.second);
            self->inform(t(self->language_, "backup_created", {{"path", done.first.string()}}));
        },
        [self](const std::exception_ptr& error) {
            if (self) Q_EMIT self->failed(qs(StoreJobs::what(self->language_, error)));
        });
}

void BackupWindow::restore_selected() {
    // Without a current row there is nothing to restore, and the method ends quietly.
    const TableRow* row = view_->currentIndex().isValid() ? model_->row(view_->currentIndex().row()) : nullptr;
    if (!row) return;
    QPointer<BackupWindow> self(this);
    // The path is copied when the button is pressed, so a table refilled in the meantime does not
    // change which backup is restored.
    store_.write(
        [folder = fs::path(row->cells[3].toStdString())] {
            restore_override_backup(folder);
            // Only gives the job a result to deliver; the handler ignores the value.
            return true;
        },
        [self](bool) {
            if (self) self->inform(t(self->language_, "backup_restored"));
        },
        [self](const std::exception_ptr& error) {
            if (!self) return;
            // A folder removed by hand: say so and show what is there now.
            self->refill();
            Q_EMIT self->failed(qs(StoreJobs::what(self->language_, error)));
        });
}

void BackupWindow::inform(const std::string& text) {
    run_message_box(this, QMessageBox::Information, "Corvane", qs(text));
}

}  // namespace corvane
