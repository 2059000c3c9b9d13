#include "corvane_gui/desktop/backup_window.h"

#include <QDateTime>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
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

BackupWindow::BackupWindow(const std::string& language, QWidget* parent)
    : QDialog(parent, Qt::Window), language_(language) {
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
    // The window's busy state ends by enabling every button; this one stays off while
    // there is nothing to restore.
    restore->installEventFilter(this);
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
    connect(view_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &BackupWindow::show_restore_state);
    connect(model_, &QAbstractItemModel::modelReset, this, &BackupWindow::show_restore_state);
    set_language(language_);
}

void BackupWindow::show_restore_state() {
    const bool any = model_->rowCount() > 0;
    empty_hint_->setVisible(!any);
    restore_->setEnabled(any && view_->currentIndex().isValid());
}

bool BackupWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == restore_ && event->type() == QEvent::EnabledChange && restore_->isEnabled() &&
        !(model_->rowCount() > 0 && view_->currentIndex().isValid()))
        restore_->setEnabled(false);
    return QDialog::eventFilter(watched, event);
}

void BackupWindow::set_language(const std::string& language) {
    language_ = language;
    auto tr = [this](const char* key) { return qs(t(language_, key)); };
    setWindowTitle(tr("backup_restore_title"));
    headline_->setText(tr("backup_restore_title"));
    model_->set_headings({"Backup", tr("backup_date"), tr("backup_files")});
    for (const auto& [button, key] : buttons_) button->setText(tr(key));
    empty_hint_->setText(qs(t(language_, "backup_none", {{"create", t(language_, "backup_create")}})));
    assign_button_mnemonics(this);
}

void BackupWindow::refill() {
    std::vector<TableRow> rows;
    std::vector<fs::path> folders;
    try {
        folders = list_override_backups();
    } catch (const std::exception& e) {
        Q_EMIT status_changed(qs(e.what()));
    }
    for (const fs::path& folder : folders) {
        std::error_code ec;
        std::set<std::string> files;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".json") files.insert(it->path().filename().string());
        QStringList names;
        for (const std::string& f : files) names << qs(f);
        const QDateTime time = QFileInfo(qs(folder.string())).lastModified();
        rows.push_back({{qs(folder.filename().string()), time.toString("yyyy-MM-dd HH:mm:ss"), names.join(", "),
                         qs(folder.string())}});
    }
    model_->set_rows(std::move(rows));
    if (model_->rowCount() > 0)
        view_->selectionModel()->setCurrentIndex(model_->index(0, 0),
                                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    show_restore_state();
}

void BackupWindow::create_backup() {
    fs::path folder;
    try {
        folder = create_override_backup();
    } catch (const std::exception& e) {
        Q_EMIT failed(qs(e.what()));
        return;
    }
    refill();
    inform(t(language_, "backup_created", {{"path", folder.string()}}));
}

void BackupWindow::restore_selected() {
    const TableRow* row = view_->currentIndex().isValid() ? model_->row(view_->currentIndex().row()) : nullptr;
    if (!row) return;
    try {
        restore_override_backup(row->cells[3].toStdString());
    } catch (const std::exception& e) {
        // A folder removed by hand: say so and show what is there now.
        refill();
        Q_EMIT failed(qs(e.what()));
        return;
    }
    inform(t(language_, "backup_restored"));
}

void BackupWindow::inform(const std::string& text) {
    run_message_box(this, QMessageBox::Information, "Corvane", qs(text));
}

}  // namespace corvane
