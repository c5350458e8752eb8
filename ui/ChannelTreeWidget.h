#pragma once

// The channel tree's widget: which presses may collapse a node, and dragging players onto channels. What a node
// stands for and what a drop does are the main window's, through the hooks.

#include <QTreeWidget>

#include <functional>

namespace qb {

inline constexpr char PlayerDragMimeType[] = "application/x-quillback-player";

class TChannelTreeWidget final : public QTreeWidget {
    Q_OBJECT

public:
    explicit TChannelTreeWidget(QWidget* parent = nullptr);

    // Whether the last left press was on a node's expand button (a collapse is then the user's wish).
    bool PressedOnButton() const noexcept { return FPressedOnButton; }

    // Whether `node` may be dragged (a player, and the user may move players).
    std::function<bool(QTreeWidgetItem* node)> CanDrag;
    // Whether a drop on `node` is accepted (a channel).
    std::function<bool(QTreeWidgetItem* node)> AcceptsDrop;
    // The dragged node was dropped on `target`.
    std::function<void(QTreeWidgetItem* dragged, QTreeWidgetItem* target)> Dropped;
    // A left press, before the widget handles it.
    std::function<void(bool onButton)> LeftPressed;

    // The row scrolled by the auto-scroll margin of a drag at `y` (viewport coordinates): -1 up, 1 down, 0 none.
    int AutoScrollDirection(int y) const;
    static constexpr int AutoScrollMargin = 14;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool OnExpandButton(const QPoint& at) const;

    bool FPressedOnButton = false;
    bool FArmed = false;
    QTreeWidgetItem* FDragNode = nullptr;
};

} // namespace qb
