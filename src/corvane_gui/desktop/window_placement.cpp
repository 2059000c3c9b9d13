#include "corvane_gui/desktop/window_placement.h"

#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace corvane {

namespace {

constexpr int STEP = 32;
// The windows one cascade is laid out for (the evaluation's four charts).
constexpr int CASCADE = 4;

// The offset along one side: `first` + STEP per window where a whole cascade fits in
// `room`, else the room shared out evenly from 0; further windows wrap round within it.
int cascade_offset(int first, int room, int index) {
    if (room <= 0) return 0;
    if (first + STEP * (CASCADE - 1) <= room) return (first + STEP * index) % (room + 1);
    return (room / (CASCADE - 1) * index) % (room + 1);
}

}  // namespace

QPoint cascade_position(const QRect& main_frame, const QRect& available, QSize frame, int index) {
    const bool fits_wide = frame.width() <= main_frame.width();
    const bool fits_high = frame.height() <= main_frame.height();
    const int left = fits_wide ? main_frame.left() : available.left();
    const int top = fits_high ? main_frame.top() : available.top();
    const int room_x = (fits_wide ? main_frame.width() : available.width()) - frame.width();
    const int room_y = (fits_high ? main_frame.height() : available.height()) - frame.height();
    return {left + cascade_offset(40, room_x, index), top + cascade_offset(60, room_y, index)};
}

void place_over_parent(QWidget* window, QWidget* parent) {
    if (!parent) return;
    int open = 0;
    for (QWidget* other : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        open += other != window && other->isWindow() && other->isVisible() &&
                other->metaObject() == window->metaObject();
    // The window has no frame before it is shown; the main window's frame tells its size.
    const QSize margins = parent->frameGeometry().size() - parent->geometry().size();
    const QScreen* screen = parent->screen();
    const QRect available = screen ? screen->availableGeometry() : parent->frameGeometry();
    window->move(cascade_position(parent->frameGeometry(), available, window->size() + margins, open));
}

}  // namespace corvane
