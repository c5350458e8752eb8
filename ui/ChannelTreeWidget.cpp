/*
 * Arms a drag when a left press lands on a node that CanDrag allows, and starts that drag on the
 * first move with the button still held. The drag carries the node's address as decimal text under
 * PlayerDragMimeType. Drops are accepted only from this tree and only onto nodes that AcceptsDrop
 * allows. On drop, the address is looked up among the tree's live nodes before dragged and target
 * go to Dropped. Each press also records whether it hit an expand button, and reports that through
 * LeftPressed.
 */
#include "ui/ChannelTreeWidget.h"

#include <QDrag>
#include <QDragMoveEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>

namespace qb {

TChannelTreeWidget::TChannelTreeWidget(QWidget* parent) : QTreeWidget(parent) {
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    // The label's double click switches channels; only the button collapses.
    setExpandsOnDoubleClick(false);
}

// The expand button sits in the indentation band just left of the item's rect, and only nodes with
// children have one. For example, with left 40 and indentation 20, x from 20 to 39 hits the button
// and x 40 does not.
bool TChannelTreeWidget::OnExpandButton(const QPoint& at) const {
    const QModelIndex index = indexAt(at);
    if (!index.isValid() || !model()->hasChildren(index)) return false;
    const QRect item = visualRect(index);
    return at.x() < item.left() && at.x() >= item.left() - indentation();
}

void TChannelTreeWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const QPoint at = event->position().toPoint();
        FPressedOnButton = OnExpandButton(at);
        // The hook runs before the base handler, so it learns onButton before any expand or
        // collapse that the base press may cause.
        if (LeftPressed) LeftPressed(FPressedOnButton);
        QTreeWidgetItem* node = itemAt(at);
        FArmed = node != nullptr && CanDrag && CanDrag(node);
        FDragNode = FArmed ? node : nullptr;
    }
    QTreeWidget::mousePressEvent(event);
}

void TChannelTreeWidget::mouseMoveEvent(QMouseEvent* event) {
    if (FArmed && FDragNode != nullptr && (event->buttons() & Qt::LeftButton)) {
        // At once, without the usual distance threshold.
        FArmed = false;
        auto* mime = new QMimeData;
        // The pointer is written as decimal text; dropEvent reads it back with toULongLong.
        mime->setData(QString::fromLatin1(PlayerDragMimeType), QByteArray::number(reinterpret_cast<quintptr>(FDragNode)));
        auto* drag = new QDrag(this);
        drag->setMimeData(mime);
        // exec blocks until the drag ends; clearing FDragNode afterwards means a later move needs
        // a new press to drag again.
        drag->exec(Qt::MoveAction);
        FDragNode = nullptr;
        // The base handler never sees the move that started the drag.
        return;
    }
    QTreeWidget::mouseMoveEvent(event);
}

void TChannelTreeWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // A release always disarms, so moving after it starts nothing.
        FArmed = false;
        FDragNode = nullptr;
    }
    QTreeWidget::mouseReleaseEvent(event);
}

// For example, with a viewport height of 200 and a margin of 14: y 5 gives -1, y 190 gives 1, and
// y 14 or 186 gives 0.
int TChannelTreeWidget::AutoScrollDirection(int y) const {
    if (y < AutoScrollMargin) return -1;
    if (y > viewport()->height() - AutoScrollMargin) return 1;
    return 0;
}

void TChannelTreeWidget::dragEnterEvent(QDragEnterEvent* event) {
    if (event->source() == this && event->mimeData()->hasFormat(QString::fromLatin1(PlayerDragMimeType)))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TChannelTreeWidget::dragMoveEvent(QDragMoveEvent* event) {
    const QPoint at = event->position().toPoint();
    // Each drag-move event inside a margin shifts the scroll bar by one unit.
    if (const int direction = AutoScrollDirection(at.y()); direction != 0)
        verticalScrollBar()->setValue(verticalScrollBar()->value() + direction);
    QTreeWidgetItem* target = itemAt(at);
    if (event->source() == this && target != nullptr && AcceptsDrop && AcceptsDrop(target))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TChannelTreeWidget::dropEvent(QDropEvent* event) {
    QTreeWidgetItem* target = itemAt(event->position().toPoint());
    bool ok = false;
    const quintptr pointer = event->mimeData()->data(QString::fromLatin1(PlayerDragMimeType)).toULongLong(&ok);
    // Only a node of this tree that still exists: the drag may have outlived it.
    QTreeWidgetItem* dragged = nullptr;
    // A linear scan over every node in the tree; the pointer is trusted only if it matches a live
    // node.
    if (ok && event->source() == this)
        for (QTreeWidgetItemIterator it(this); *it; ++it)
            if (reinterpret_cast<quintptr>(*it) == pointer) dragged = *it;
    // AcceptsDrop is checked again here, because the target under the drop point may differ from
    // the last one dragMoveEvent saw.
    if (dragged != nullptr && target != nullptr && AcceptsDrop && AcceptsDrop(target) && Dropped)
        Dropped(dragged, target);
    event->setDropAction(Qt::IgnoreAction); // the tree changes only when the server confirms the move
    event->accept();
}

} // namespace qb
