// Where a secondary window opens: over the main window, each further one of its kind a
// step down and to the right, without leaving the main window's frame (or, for a window
// larger than that frame, the screen's free area).
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace corvane {

// The top left of the frame of the `index`-th cascaded window (from 0) of frame size
// `frame` over `main_frame`, on a screen whose free area is `available`. Along each
// side the window stays inside the main frame where it fits in it, else inside the free
// area; where a cascade of four with the usual step does not fit, the step shrinks.
QPoint cascade_position(const QRect& main_frame, const QRect& available, QSize frame, int index);

// Moves `window` (a not yet shown top-level child of `parent`) to its place in the
// cascade of its visible siblings of the same class.
void place_over_parent(QWidget* window, QWidget* parent);

}  // namespace corvane
