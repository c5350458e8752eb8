/*
 * A label that shows the server's banner picture stretched to a fixed height and reports left
 * clicks released inside it.
 */
#include "ui/HosterBanner.h"

#include <QImage>
#include <QMouseEvent>
#include <QPixmap>
#include <algorithm>

namespace qb {

THosterBanner::THosterBanner(QWidget* parent) : QLabel(parent) {
    setAlignment(Qt::AlignCenter);
    setScaledContents(true);
    setMinimumWidth(1);
    hide();
}

void THosterBanner::SetPicture(const QImage& image, bool clickable) {
    // A 120 px image gives 80 and a 50 px one gives 50; BannerHeight reports this until Drop
    // resets it to 0.
    FHeight = std::min(image.height(), MaxBannerHeight);
    setPixmap(QPixmap::fromImage(image));
    setFixedHeight(FHeight);
    setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    show();
}

void THosterBanner::Drop() {
    hide();
    clear();
    FHeight = 0;
}

void THosterBanner::mouseReleaseEvent(QMouseEvent* event) {
    // A press that is dragged out of the banner before release is not reported.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
    QLabel::mouseReleaseEvent(event);
}

} // namespace qb
