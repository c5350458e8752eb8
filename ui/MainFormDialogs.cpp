#include "ui/ConnectDialog.h"
#include "ui/MainForm.h"
#include "ui/MessageColors.h"
#include "ui/QuickConnectDialog.h"
#include "ui/ReconnectDialog.h"

#include "base/LogFile.h"

namespace qb {

bool TMainForm::CreateDialogs() {
    auto center = [this](QWidget* dialog) { CenterOnMainForm(dialog); };
    frmConnect = new TfrmConnect(*FConfig, center, this);
    if (frmConnect->CreateFailed()) {
        ShowError(frmConnect->CreateError());
        return false;
    }
    frmQuickConnect = new TfrmQuickConnect(*FConfig, center, this);
    frmReconnect = new TfrmReconnect(
        [this] {
            // A host that cannot be resolved right now is one more failed attempt, not the end of reconnecting.
            try {
                return ConnectToServer(true);
            } catch (const std::exception& e) {
                LogException("TfrmReconnect.Connect", e);
                WriteMessage(ColorRed, true, QString::fromUtf8(e.what()));
                return false;
            }
        },
        center, this);
    ShowReconnect = [this] { frmReconnect->Execute(); };
    FindBookmark = [this](const std::string& label, TConnectInfo& out) { return frmConnect->FindBookmark(label, out); };
    return true;
}

void TMainForm::ConnectFromDialog() {
    if (!frmConnect) return;
    TConnectInfo chosen = ConnectInfo;
    if (!frmConnect->Execute(chosen)) return;
    // Parameters change only when they are acted on, so a later auto-reconnect still goes where it went before.
    switch (FClient->State()) {
        case clsConnected:
            ConnectInfo = chosen;
            ConnectPending = true;
            acDisconnect->trigger();
            break;
        case clsIdle:
            ConnectInfo = chosen;
            ConnectToServer(false);
            break;
        default:
            break;
    }
}

void TMainForm::QuickConnectFromDialog() {
    if (!frmQuickConnect) return;
    if (frmQuickConnect->Execute(ConnectInfo)) ConnectToServer(false);
}

} // namespace qb
