#pragma once

// Window placement rules as plain geometry, so they can be checked without a screen.

#include <QRect>

namespace qb {

// KeepOnScreen: a left or top edge outside the desktop moves to the desktop's edge; a centre below the desktop's
// bottom (right of its right edge) moves up (left) until it lies on that edge.
QRect KeepOnScreenRect(const QRect& window, const QRect& desktop);

// CenterOnMainForm: centred over the main window (size differences halved, rounding towards zero), then moved as
// far as needed to be fully visible in `available` (the monitor's work area).
QRect CenterOverRect(const QRect& dialog, const QRect& mainWindow, const QRect& available);

} // namespace qb
