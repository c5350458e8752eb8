/*
 * Shows which permissions the server grants to one chosen user class, in up to four lists. The
 * constructor builds one radio button per class and one captioned list per permission group.
 * Refill asks the permission source for the chosen class's set. It then fills each list with the
 * permission numbers of its group that PermissionListedForRole admits, storing the granted flag
 * and number in item data that the delegate reads. Clicking a class refills only while the
 * connected source reports true, and Execute refills before running the dialog modally.
 */
#include "ui/PermissionsDialog.h"

#include "ui/CoreTexts.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <utility>

namespace qb {

namespace {

// Indexed by role 0..RoleCount-1; the index becomes both the radio button's id and the role passed
// to the permission source, so the order must follow the role numbering.
const char* const ClassNames[RoleCount] = {
    QT_TRANSLATE_NOOP("qb::TfrmShowPermissions", " 管理员 "),
    QT_TRANSLATE_NOOP("qb::TfrmShowPermissions", " 频道管理员 "),
    QT_TRANSLATE_NOOP("qb::TfrmShowPermissions", " 操作员 "),
    QT_TRANSLATE_NOOP("qb::TfrmShowPermissions", " 发言者 "),
    QT_TRANSLATE_NOOP("qb::TfrmShowPermissions", " 注册用户 "),
    QT_TRANSLATE_NOOP("qb::TfrmShowPermissions", " 匿名者 "),
};

// Draws a green tick or a red cross in a square as high as the item, then the name beside it.
class TPermissionItemDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Does not call the base paint, so selection, mark and text are all drawn here; for a 17 px
    // row the mark square is 17x17 and the text starts 19 px from the left.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem item = option;
        initStyleOption(&item, index);
        const int side = item.rect.height();
        const QRect mark(item.rect.left(), item.rect.top(), side, side);

        // The save/restore pair keeps the pen, font and render hint changes below from leaking
        // into the list's later drawing.
        painter->save();
        if (item.state & QStyle::State_Selected) painter->fillRect(item.rect, item.palette.highlight());
        painter->setRenderHint(QPainter::Antialiasing, false);
        // Set by Refill from the received permission set; an item without it reads false and gets
        // a cross.
        const bool granted = index.data(PermissionGrantedRole).toBool();
        painter->setPen(QPen(granted ? QColor(0, 160, 0) : QColor(220, 0, 0), 2));
        // Inset by 2 px on each side: a 17 px square gives a 13x13 area, so the tick bends at 13 /
        // 3 = 4 px from its left edge.
        const QRect inner = mark.adjusted(2, 2, -2, -2);
        if (granted) {
            painter->drawLine(inner.left(), inner.center().y(), inner.left() + inner.width() / 3, inner.bottom());
            painter->drawLine(inner.left() + inner.width() / 3, inner.bottom(), inner.right(), inner.top());
        } else {
            painter->drawLine(inner.topLeft(), inner.bottomRight());
            painter->drawLine(inner.bottomLeft(), inner.topRight());
        }
        painter->setPen(
            item.palette.color(item.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
        painter->setFont(item.font);
        const QRect textRect = item.rect.adjusted(side + 2, 0, 0, 0);
        painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, item.text);
        painter->restore();
    }

    // Height is the font height plus 1, and the width grows by that height plus 2 so the mark and
    // gap do not clip the text; a 16 px font gives 17 px rows.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QSize base = QStyledItemDelegate::sizeHint(option, index);
        const int height = option.fontMetrics.height() + 1;
        return {base.width() + height + 2, height};
    }
};

} // namespace

// Empty callbacks are kept as they are; each use below checks them before calling.
TfrmShowPermissions::TfrmShowPermissions(std::function<bool()> connected,
                                         std::function<TPermissionSet(int role)> rolePermissions,
                                         std::function<void(QWidget*)> center, QWidget* parent)
    : TInfoDialog(std::move(center), parent), FConnected(std::move(connected)),
      FRolePermissions(std::move(rolePermissions)) {
    setWindowTitle(tr(" 显示用户权限"));
    auto* layout = new QHBoxLayout(this);

    auto* classes = new QGroupBox(tr("  用户类型  "), this);
    auto* classLayout = new QVBoxLayout(classes);
    FClasses = new QButtonGroup(this);
    // Button ids equal roles, so QButtonGroup::checkedId hands the role straight to Refill.
    for (int role = 0; role < RoleCount; ++role) {
        auto* button = new QRadioButton(tr(ClassNames[role]), classes);
        FClasses->addButton(button, role);
        classLayout->addWidget(button);
        FClassButtons[static_cast<std::size_t>(role)] = button;
    }
    classLayout->addStretch(1);
    // setChecked does not emit idClicked, so nothing is filled here; Execute does the first
    // refill.
    FClassButtons[InitialPermissionClass]->setChecked(true);
    // While not connected a click changes the chosen class but leaves the lists showing the
    // previous class's contents.
    connect(FClasses, &QButtonGroup::idClicked, this, [this](int) {
        if (FConnected && FConnected()) Refill();
    });

    auto* right = new QVBoxLayout;
    auto* lists = new QGridLayout;
    // One delegate, owned by the dialog, serves every list.
    auto* delegate = new TPermissionItemDelegate(this);
    const auto groups = PermissionGroups();
    // Bounded by both counts; with fewer groups than PermissionListCount the remaining FLists
    // slots stay null.
    for (int i = 0; i < PermissionListCount && static_cast<std::size_t>(i) < groups.size(); ++i) {
        const auto& group = groups[static_cast<std::size_t>(i)];
        auto* list = new QListWidget(this);
        list->setItemDelegate(delegate);
        list->setUniformItemSizes(true);
        list->setMinimumWidth(180);
        // Two columns, each group taking a caption row and a list row: i = 3 gives column 1, rows
        // 2 and 3.
        const int column = i % 2, row = (i / 2) * 2;
        lists->addWidget(new QLabel(PermissionCaption(group.Caption), this), row, column);
        lists->addWidget(list, row + 1, column);
        FLists[static_cast<std::size_t>(i)] = list;
    }
    right->addLayout(lists);

    btnOk = new QPushButton(tr("确    定"), this);
    btnOk->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOk);
    right->addLayout(buttons);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);

    layout->addWidget(classes);
    layout->addLayout(right, 1);
}

// Refills first so that a call while the dialog is already open updates it without entering a
// second modal loop.
void TfrmShowPermissions::Execute() {
    if (FConnected && FConnected()) Refill();
    if (isVisible()) return;
    btnOk->setFocus();
    RunModal();
}

// click() emits idClicked, so this refills exactly as a user click would; out-of-range classes are
// ignored.
void TfrmShowPermissions::ChooseClass(int userClass) {
    if (userClass < 0 || userClass >= RoleCount) return;
    FClassButtons[static_cast<std::size_t>(userClass)]->click();
}

// -1 when no button is checked, which Refill treats as nothing to show.
int TfrmShowPermissions::ChosenClass() const {
    return FClasses->checkedId();
}

void TfrmShowPermissions::Refill() {
    const int role = ChosenClass();
    if (role < 0) return;
    // An empty source yields an empty set, so every listed permission shows a cross.
    const TPermissionSet granted = FRolePermissions ? FRolePermissions(role) : TPermissionSet{};
    const auto groups = PermissionGroups();
    for (std::size_t i = 0; i < FLists.size() && i < groups.size(); ++i) {
        QListWidget* list = FLists[i];
        // Cleared even when the group adds nothing, so stale items of the previous class never
        // remain.
        list->clear();
        // The group range is inclusive at both ends.
        for (int n = groups[i].First; n <= groups[i].Last; ++n) {
            if (!PermissionListedForRole(role, n)) continue;
            // The caption is looked up by n modulo 128 (130 gives label 2), while the granted
            // check and the stored number use the full n.
            auto* item = new QListWidgetItem(PermissionCaption(PermissionLabel(n % 128)));
            item->setData(PermissionGrantedRole, granted.Has(n));
            item->setData(PermissionNumberRole, n);
            list->addItem(item);
        }
    }
}

} // namespace qb
