/*
 * Builds each secondary dialog of the main window, parents it to the window and exposes it to the
 * rest of the form through function members and action triggers, so callers open dialogs without
 * knowing their types. The connect and sound-settings dialogs come from factories that can fail; a
 * failure shows the error and returns false before any later dialog or callback is set up. Many
 * lambdas read options, the session or other dialogs when they run rather than when they are
 * created, so later changes are picked up. ConnectFromDialog and QuickConnectFromDialog run the
 * connect dialogs and start a connection from the result.
 */
#include "base/LogFile.h"
#include "sound/SoundSystem.h"
#include "state/Flags.h"
#include "state/Permissions.h"
#include "ui/BanListDialog.h"
#include "ui/ChannelDialog.h"
#include "ui/ConnectDialog.h"
#include "ui/KeyBindingsDialog.h"
#include "ui/KeyCaptureDialog.h"
#include "ui/LocalConnectionDialog.h"
#include "ui/MainForm.h"
#include "ui/MessageColors.h"
#include "ui/OptionsDialog.h"
#include "ui/PermissionsDialog.h"
#include "ui/PlayerInfoDialog.h"
#include "ui/QuickConnectDialog.h"
#include "ui/ReconnectDialog.h"
#include "ui/RegisterDialog.h"
#include "ui/SendMessageDialog.h"
#include "ui/ServerInfoDialog.h"
#include "ui/SoundSettingsDialog.h"
#include "ui/WebListPage.h"

namespace qb {

bool TMainForm::CreateDialogs() {
    // Every dialog gets this same callback, so each one is placed over the main window when it is
    // shown.
    auto center = [this](QWidget* dialog) { CenterOnMainForm(dialog); };
    // On failure nothing below runs, so none of the later dialogs or function members exist.
    TCreated<TfrmConnect> connectDialog = TfrmConnect::Create(*FConfig, center, this);
    if (!connectDialog) {
        ShowError(connectDialog.Error);
        return false;
    }
    // The window owns its dialogs as their parent.
    frmConnect = connectDialog.Object.release();
    // The guest name is read through a lambda each time the page needs it, so a default changed in
    // the options later is used instead of the value at creation.
    frmConnect->SetWebListPage(new TWebListPage(
        *frmConnect, *FConfig, [this] { return Options.DefaultGuestName; }, center));
    frmQuickConnect = new TfrmQuickConnect(*FConfig, center, this);
    frmReconnect = new TfrmReconnect(
        [this] {
            // A host that cannot be resolved right now is one more failed attempt, not the end of reconnecting.
            try {
                // The returned bool tells the reconnect dialog whether this attempt succeeded.
                return ConnectToServer(true);
            } catch (const std::exception& e) {
                LogException("TfrmReconnect.Connect", e);
                // Besides the log, the reason is written in red to the message area so the user
                // sees why the attempt failed.
                WriteMessage(ColorRed, true, QString::fromUtf8(e.what()));
                return false;
            }
        },
        center, this);
    ShowReconnect = [this] { frmReconnect->Execute(); };

    auto* channel = new TfrmCreateChannel(center, this);
    // Session() is called at each request, not captured once, so the dialog always works on the
    // current session.
    ShowChannelDialog = [this, channel](const TChannelDialogRequest& request) { channel->Execute(request, Session()); };
    auto* registration = new TfrmRegisterPlayer(center, this);
    // Tests catch the dialogs' messages; otherwise each dialog shows its own over itself.
    if (FEnvironment.ErrorBox) {
        channel->SetErrorBox(FEnvironment.ErrorBox);
        registration->SetErrorBox(FEnvironment.ErrorBox);
    }
    AskRegistration = [registration](bool admin) { return registration->Execute(admin); };
    auto* message = new TfrmSendMessage(center, this);
    AskTextMessage = [message](const QString& addressee) { return message->Execute(addressee); };
    // Options.AlwaysOnTop is read on every activation, so toggling the option affects dialogs
    // already created.
    auto stayOnTop = [this](QWidget* window) { SetStayOnTop(window, Options.AlwaysOnTop); };
    channel->SetActivationHook(stayOnTop);
    registration->SetActivationHook(stayOnTop);
    message->SetActivationHook(stayOnTop);

    auto* connectionInfo = new TfrmShowConnectionInfo(
        [this] { return (Session().OwnIdentity().OwnPlayerPrivileges & ppServerAdmin) != 0; }, center, this);
    ShowPlayerConnectionInfo = [connectionInfo](const TCbPlayerConnectionInfo& info) { connectionInfo->Execute(info); };
    auto* serverInfo = new TfrmShowServerInfo(center, this);
    ShowServerInfo = [serverInfo](const TCbServerInfo& info) { serverInfo->Execute(info); };
    auto* localConnection = new TfrmShowLocalConnection([this] { return FClient->GetStatistics(); }, center, this);
    ShowLocalConnectionInfo = [localConnection] { localConnection->Execute(); };
    auto* permissions = new TfrmShowPermissions(
        [this] { return Session().State() == clsConnected; },
        [this](int role) { return RolePermissions(Session().OwnIdentity(), role); }, center, this);
    ShowPermissions = [permissions] { permissions->Execute(); };
    // Unlike the other dialogs, the ban list always reports errors through ShowError, whether or
    // not FEnvironment.ErrorBox is set.
    auto* bans = new TfrmIpBans(Session(), center, this);
    bans->SetErrorBox([this](const QString& text) { ShowError(text); });
    ShowBanList = [bans](const TCbBanList& list) { bans->ShowBans(list); };
    TOptionsHost host = MainFormOptionsHost(*this);
    host.ShowTrayIcon = [this](bool show) { ShowTrayIcon(show); };
    host.DirectInputAvailable = FEnvironment.DirectInputAvailable;
    host.WaylandSession = FEnvironment.WaylandSession;
    // The host is moved into the dialog, so it must be complete before this line.
    auto* options = new TfrmSettings(std::move(host), center, this);
    // No function member is stored for the options dialog; it opens only through the Options
    // action.
    connect(FActions->Action(TActionId::Options), &QAction::triggered, options, &TfrmSettings::ShowSettings);

    // The bookmark source calls frmConnect, which is why the connect dialog is created first.
    auto* keys = new TfrmKeybindings(*FKeyPress, *FConfig,
                                     TKeyComboSources{[this] { return ChannelNames(); },
                                                      [this] { return Session().Players().NicknameList(); },
                                                      [this] { return frmConnect->BookmarkLabels(); }},
                                     center, this);
    // Exports go where the user may write; an installed program's folder is not such a place.
    keys->SetStartDir(FEnvironment.ConfigDir);
    keys->SetActivationHook(stayOnTop);
    if (FEnvironment.ErrorBox) keys->SetErrorBox(FEnvironment.ErrorBox);
    connect(FActions->Action(TActionId::KeySettings), &QAction::triggered, keys, [keys] { keys->ShowKeyBindings(); });

    // Created after the key bindings dialog because the key chooser below captures keys.
    TCreated<TfrmSoundSettings> soundDialog =
        TfrmSoundSettings::Create(*FClient, FKeyPress.get(), *FConfig, center, this);
    if (!soundDialog) {
        ShowError(soundDialog.Error);
        return false;
    }
    frmSoundSettings = soundDialog.Object.release();
    frmSoundSettings->SetChooseKey([keys] {
        TfrmChooseKey* chooser = keys->KeyCapture();
        // A cancelled capture returns a default TChosenKey.
        if (!chooser->ChooseKey()) return TChosenKey{};
        return TChosenKey{chooser->InputType(), chooser->KeyCode()};
    });
    if (FEnvironment.ErrorBox) frmSoundSettings->SetErrorBox(FEnvironment.ErrorBox);
    frmSoundSettings->SetVoiceProcessingTarget([this](const TVoiceProcessing& processing) {
        // While FSound is null, processing changes from the dialog are dropped.
        if (FSound) FSound->SetVoiceProcessing(processing);
    });
    OwnSpeakingChanged = [this](bool speaking) { frmSoundSettings->ShowTalking(speaking); };
    connect(FActions->Action(TActionId::SoundSettings), &QAction::triggered, frmSoundSettings,
            [this] { frmSoundSettings->Execute(); });

    for (TInfoDialog* dialog :
         std::initializer_list<TInfoDialog*>{connectionInfo, serverInfo, localConnection, permissions, bans})
        dialog->SetActivationHook([this] { ApplyStayOnTop(); });
    FindBookmark = [this](const std::string& label, TConnectInfo& out) { return frmConnect->FindBookmark(label, out); };
    return true;
}

void TMainForm::ConnectFromDialog() {
    if (!frmConnect) return;
    // The dialog edits a copy, so a cancelled dialog leaves ConnectInfo unchanged.
    TConnectInfo chosen = ConnectInfo;
    if (!frmConnect->Execute(chosen)) return;
    // Parameters change only when they are acted on, so a later auto-reconnect still goes where it went before.
    switch (Session().State()) {
    case clsConnected:
        ConnectInfo = chosen;
        // ConnectPending is set before the Disconnect action fires, so the flag is already in
        // place while the disconnect runs.
        ConnectPending = true;
        FActions->Action(TActionId::Disconnect)->trigger();
        break;
    case clsIdle:
        ConnectInfo = chosen;
        ConnectToServer(false);
        break;
    // In any other session state the choice is discarded.
    default:
        break;
    }
}

void TMainForm::QuickConnectFromDialog() {
    if (!frmQuickConnect) return;
    // Unlike ConnectFromDialog, ConnectInfo itself is handed to the dialog, and the connection
    // starts whatever the session state.
    if (frmQuickConnect->Execute(ConnectInfo)) ConnectToServer(false);
}

} // namespace qb
