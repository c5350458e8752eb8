#pragma once

// The server's IP ban list, opened when the server answers a ban-list request. With the ban permission the user
// may add an address (wildcards allowed after the first part) or delete a listed one.
//
// Threading: user-interface thread only. The session is borrowed and must outlive the dialog.

#include "present/InfoViews.h"
#include "protocol/CallbackRecords.h"
#include "ui/InfoDialog.h"

#include <functional>

class QGroupBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace qb {

class ISession;

class TfrmIpBans final : public TInfoDialog {
    Q_OBJECT

public:
    explicit TfrmIpBans(ISession& session, std::function<void(QWidget*)> center = {}, QWidget* parent = nullptr);

    // The main window's hook for the record: fills the list; when the dialog is not open yet, also enables adding
    // and deleting by the own ban permission, clears the address field and runs the dialog modally.
    void ShowBans(const TCbBanList& bans);
    // Fills the list only (what ShowBans does while the dialog is open).
    void FillList(const TCbBanList& bans);

    // Where the address error goes; a critical message box unless set.
    void SetErrorBox(std::function<void(const QString& text)> errorBox) { FErrorBox = std::move(errorBox); }

    QListWidget* BanList() const noexcept { return lbBans; }
    QGroupBox* AddGroup() const noexcept { return gbAdd; }
    QLineEdit* AddressEdit() const noexcept { return edAddress; }
    QPushButton* AddButton() const noexcept { return btnAdd; }
    QPushButton* DeleteButton() const noexcept { return btnDelete; }
    QPushButton* OkButton() const noexcept { return btnOk; }

private:
    void AddClicked();
    void DeleteClicked();
    bool Connected() const;

    ISession& FSession;
    std::function<void(const QString&)> FErrorBox;
    QListWidget* lbBans = nullptr;
    QGroupBox* gbAdd = nullptr;
    QLineEdit* edAddress = nullptr;
    QPushButton* btnAdd = nullptr;
    QPushButton* btnDelete = nullptr;
    QPushButton* btnOk = nullptr;
};

} // namespace qb
