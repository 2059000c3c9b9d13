// The program icon files in the assets folder beside the program. A missing or broken
// file gives an empty icon or pixmap and no message.
#pragma once

#include <QIcon>
#include <QPixmap>

class QWidget;

namespace corvane {

QIcon program_icon();
QPixmap icon_pixmap(int size);  // 64 or 256
void apply_window_icon(QWidget* window);

}  // namespace corvane
