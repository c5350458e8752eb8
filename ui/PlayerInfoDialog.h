#pragma once

// The connection information of one player, opened when the server answers a connection-info request.
//
// Threading: user-interface thread only.

#include "protocol/CallbackRecords.h"
#include "ui/InfoDialog.h"

#include <functional>

class QPushButton;

namespace qb {

class TfrmShowConnectionInfo final : public TInfoDialog {
    Q_OBJECT

public:
    // `ownIsServerAdmin` tells whether the own player holds the server-admin privilege (only then is the player's
    // address shown); empty means it does not.
    explicit TfrmShowConnectionInfo(std::function<bool()> ownIsServerAdmin, std::function<void(QWidget*)> center = {},
                                    QWidget* parent = nullptr);

    // Fills the values from the record.
    void ShowInfo(const TCbPlayerConnectionInfo& info);
    // The main window's hook for the record: fills the values and runs the dialog modally (only refills when it is
    // already open).
    void Execute(const TCbPlayerConnectionInfo& info);

    QPushButton* OkButton() const noexcept { return btnOk; }

private:
    std::function<bool()> FOwnIsServerAdmin;
    QPushButton* btnOk = nullptr;
};

} // namespace qb
