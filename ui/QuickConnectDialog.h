#pragma once

// The quick-connect dialog: one remembered connection ("QuickConnect V2.0 beta 1"), edited and used at once. The
// login name is not taken from the remembered record; the field keeps what was typed while the program runs.
//
// Threading: user-interface thread only. The configuration file is borrowed and must outlive the dialog.

#include "base/ConfigFile.h"
#include "directory/ConnectInfo.h"

#include <QDialog>
#include <functional>

class QLineEdit;
class QPushButton;

namespace qb {

class TfrmQuickConnect final : public QDialog {
    Q_OBJECT

public:
    // `center` places the dialog just before it is shown; it may be empty.
    explicit TfrmQuickConnect(TConfigFile& config, std::function<void(QWidget*)> center = {},
                              QWidget* parent = nullptr);

    // Shows the remembered address, nickname and password and runs the dialog modally. On connect the record is
    // remembered (the configuration file is saved at once), copied to `out` and true returned; on cancel `out` is
    // left as it was.
    bool Execute(TConnectInfo& out);

    QLineEdit* AddressEdit() const noexcept { return edAddress; }
    QLineEdit* NicknameEdit() const noexcept { return edNickname; }
    QLineEdit* PasswordEdit() const noexcept { return edPassword; }
    QLineEdit* LoginNameEdit() const noexcept { return edLoginName; }
    QPushButton* ConnectButton() const noexcept { return btnConnect; }
    QPushButton* CancelButton() const noexcept { return btnCancel; }

private:
    TConfigFile& FConfig;
    std::function<void(QWidget*)> FCenter;
    QLineEdit* edAddress = nullptr;
    QLineEdit* edNickname = nullptr;
    QLineEdit* edPassword = nullptr;
    QLineEdit* edLoginName = nullptr;
    QPushButton* btnConnect = nullptr;
    QPushButton* btnCancel = nullptr;
};

} // namespace qb
