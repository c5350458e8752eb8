#pragma once

// The permission table of the server: per user class, the permissions of four ranges, each marked granted (green
// tick) or not (red cross).
//
// Threading: user-interface thread only; the sources are called on it.

#include "state/PermissionSet.h"
#include "ui/InfoDialog.h"

#include <array>
#include <functional>

class QButtonGroup;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace qb {

// Item data of the permission lists.
constexpr int PermissionGrantedRole = Qt::UserRole;    // bool
constexpr int PermissionNumberRole = Qt::UserRole + 1; // int
constexpr int PermissionListCount = 4;
constexpr int InitialPermissionClass = prAnonymous;

class TfrmShowPermissions final : public TInfoDialog {
    Q_OBJECT

public:
    // `connected` tells whether the client is connected (the lists are refilled only then); `rolePermissions`
    // gives the received set of a class 0..5 (the client's RolePermissions). Empty functions read as not
    // connected and empty sets.
    TfrmShowPermissions(std::function<bool()> connected, std::function<TPermissionSet(int role)> rolePermissions,
                        std::function<void(QWidget*)> center = {}, QWidget* parent = nullptr);

    // The main window's hook for the action: refills the lists for the chosen class and runs the dialog modally.
    void Execute();
    // As the user choosing class 0..5 in the radio group.
    void ChooseClass(int userClass);
    int ChosenClass() const;

    QListWidget* List(int index) const { return FLists.at(static_cast<std::size_t>(index)); }
    QRadioButton* ClassButton(int userClass) const { return FClassButtons.at(static_cast<std::size_t>(userClass)); }
    QPushButton* OkButton() const noexcept { return btnOk; }

private:
    void Refill();

    std::function<bool()> FConnected;
    std::function<TPermissionSet(int)> FRolePermissions;
    QButtonGroup* FClasses = nullptr;
    std::array<QRadioButton*, RoleCount> FClassButtons{};
    std::array<QListWidget*, PermissionListCount> FLists{};
    QPushButton* btnOk = nullptr;
};

} // namespace qb
