/*
 * Pure rectangle arithmetic for window placement. KeepOnScreenRect pulls a window back until its
 * top-left corner and its centre lie within the desktop. CenterOverRect centres a dialog over the
 * main window and then clamps it into the work area.
 */
#include "ui/ScreenFit.h"

namespace qb {

QRect KeepOnScreenRect(const QRect& window, const QRect& desktop) {
    QRect r = window;
    if (r.left() < desktop.left()) r.moveLeft(desktop.left());
    if (r.top() < desktop.top()) r.moveTop(desktop.top());
    const int bottom = desktop.y() + desktop.height();
    const int right = desktop.x() + desktop.width();
    // Example: desktop bottom 1000 and window height 300 at top 900: the centre is at 1050, so the
    // top moves to 850.
    if (r.y() + r.height() / 2 > bottom) r.moveTop(bottom - r.height() / 2);
    if (r.x() + r.width() / 2 > right) r.moveLeft(right - r.width() / 2);
    return r;
}

QRect CenterOverRect(const QRect& dialog, const QRect& mainWindow, const QRect& available) {
    QRect r = dialog;
    r.moveTo(mainWindow.x() + (mainWindow.width() - dialog.width()) / 2,
             mainWindow.y() + (mainWindow.height() - dialog.height()) / 2);
    const int right = available.x() + available.width();
    const int bottom = available.y() + available.height();
    if (r.x() + r.width() > right) r.moveLeft(right - r.width());
    if (r.y() + r.height() > bottom) r.moveTop(bottom - r.height());
    // The left and top checks run last, so a dialog larger than the area keeps its top-left corner
    // visible.
    if (r.x() < available.x()) r.moveLeft(available.x());
    if (r.y() < available.y()) r.moveTop(available.y());
    return r;
}

} // namespace qb
