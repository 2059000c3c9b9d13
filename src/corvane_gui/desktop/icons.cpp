/*
 * Loads the program's icon images from the assets folder and sets them on windows, skipping images
 * that cannot be loaded.
 */
#include "corvane_gui/desktop/icons.h"

#include <QFile>
#include <QString>
#include <QWidget>

#include "corvane_core/paths.h"

namespace corvane {

namespace {

QString asset(const char* name) {
    return QString::fromStdString((paths().base_dir / "assets" / name).string());
}

}  // namespace

QIcon program_icon() {
    QIcon icon;
    // One icon holds several sizes, so Qt can pick a fitting one for each use.
    for (const char* name : {"corvane_icon_64.png", "corvane_icon_256.png", "corvane.ico"}) {
        QPixmap pixmap(asset(name));
        if (!pixmap.isNull()) icon.addPixmap(pixmap);
    }
    return icon;
}

QPixmap icon_pixmap(int size) {
    QPixmap pixmap(asset(size >= 256 ? "corvane_icon_256.png" : "corvane_icon_64.png"));
    return pixmap;
}

void apply_window_icon(QWidget* window) {
    // Loaded once, on the first call, and shared by later windows.
    static const QIcon icon = program_icon();
    if (!icon.isNull()) window->setWindowIcon(icon);
}

}  // namespace corvane
