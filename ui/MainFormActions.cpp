// The actions on the selected channel or player and on the own player; their enable rules are the presenter's.

#include "present/ActionRules.h"
#include "state/Flags.h"
#include "ui/ActionController.h"
#include "ui/MainForm.h"
#include "ui/RichText.h"

#include <QAction>
#include <QMessageBox>
#include <QTreeWidget>

namespace qb {

// Returns the answer from FEnvironment.Confirm when that callback is set, so no dialog is shown in
// that case. Otherwise it shows a modal Yes/No box titled with the window title. Any result other
// than Yes, including closing the box, counts as a refusal.
bool TMainForm::Confirm(const QString& text, TQuestionKind kind) {
    if (FEnvironment.Confirm) return FEnvironment.Confirm(text, kind);
    // Warning and Confirmation get their own icons. Every other kind falls back to the Information
    // icon.
    const QMessageBox::Icon icon = kind == TQuestionKind::Warning        ? QMessageBox::Warning
                                   : kind == TQuestionKind::Confirmation ? QMessageBox::Question
                                                                         : QMessageBox::Information;
    QMessageBox box(icon, windowTitle(), text, QMessageBox::Yes | QMessageBox::No, this);
    // The box is centred on the main form before exec() so that the modal question appears over
    // the window that asked it.
    CenterOnMainForm(&box);
    return box.exec() == QMessageBox::Yes;
}

// Each action's triggered signal is bound to one handler, and the lambdas pass a mode flag or a
// privilege pair. Qt keeps duplicate connections, so calling this a second time would run every
// handler twice per click.
void TMainForm::ConnectSelectionActions() {
    connect(FActions->Action(TActionId::CreateChannel), &QAction::triggered, this, [this] { CreateChannel(false); });
    connect(FActions->Action(TActionId::CreateSubChannel), &QAction::triggered, this, [this] { CreateChannel(true); });
    connect(FActions->Action(TActionId::EditChannel), &QAction::triggered, this, &TMainForm::EditChannel);
    connect(FActions->Action(TActionId::DeleteChannel), &QAction::triggered, this, &TMainForm::DeleteChannel);
    connect(FActions->Action(TActionId::SendTextToChannel), &QAction::triggered, this, &TMainForm::SendTextToChannel);
    connect(FActions->Action(TActionId::SendTextToAll), &QAction::triggered, this, &TMainForm::SendTextToAll);
    connect(FActions->Action(TActionId::SendTextToPlayer), &QAction::triggered, this, &TMainForm::SendTextToPlayer);
    connect(FActions->Action(TActionId::PlayerKick), &QAction::triggered, this, [this] { KickPlayer(false); });
    connect(FActions->Action(TActionId::PlayerKickReason), &QAction::triggered, this, [this] { KickPlayer(true); });
    connect(FActions->Action(TActionId::PlayerKickFromChannel), &QAction::triggered, this,
            &TMainForm::KickPlayerFromChannelAsked);
    connect(FActions->Action(TActionId::PlayerBan), &QAction::triggered, this, &TMainForm::BanPlayer);
    connect(FActions->Action(TActionId::PlayerMute), &QAction::triggered, this, &TMainForm::MuteSelectedPlayer);
    // Each privilege pair has two parts. The pcp bit is only used to test whether the selected
    // player already holds it. The number 0 to 4 is what ToggleChannelPrivilege passes to
    // ChangeChannelPrivilege.
    connect(FActions->Action(TActionId::ChannelAdmin), &QAction::triggered, this,
            [this] { ToggleChannelPrivilege(pcpAdmin, 0); });
    connect(FActions->Action(TActionId::Operator), &QAction::triggered, this,
            [this] { ToggleChannelPrivilege(pcpOperator, 1); });
    connect(FActions->Action(TActionId::Voice), &QAction::triggered, this,
            [this] { ToggleChannelPrivilege(pcpVoiced, 2); });
    connect(FActions->Action(TActionId::AutoOperator), &QAction::triggered, this,
            [this] { ToggleChannelPrivilege(pcpAutoOperator, 3); });
    connect(FActions->Action(TActionId::AutoVoice), &QAction::triggered, this,
            [this] { ToggleChannelPrivilege(pcpAutoVoice, 4); });
    connect(FActions->Action(TActionId::ServerAdmin), &QAction::triggered, this, &TMainForm::ToggleServerAdmin);
    connect(FActions->Action(TActionId::CanRegister), &QAction::triggered, this, &TMainForm::ToggleCanRegister);
    connect(FActions->Action(TActionId::RegisteredRemove), &QAction::triggered, this, &TMainForm::RemoveRegistration);
    // WantVoice is also in the loop below. A click therefore runs this handler and also queues
    // UpdateSelfActions, which runs after the handler returns.
    connect(FActions->Action(TActionId::WantVoice), &QAction::triggered, this, &TMainForm::WantVoice);
    connect(FActions->Action(TActionId::PlayerRegister), &QAction::triggered, this, [this] { RegisterSelf(false); });
    connect(FActions->Action(TActionId::PlayerAdminRegister), &QAction::triggered, this,
            [this] { RegisterSelf(true); });
    // The callback is checked when the action fires, not when it is connected. An empty callback
    // makes the click do nothing.
    connect(FActions->Action(TActionId::ShowLocalConnectionInfo), &QAction::triggered, this, [this] {
        if (ShowLocalConnectionInfo) ShowLocalConnectionInfo();
    });
    connect(FActions->Action(TActionId::ShowPermissions), &QAction::triggered, this, [this] {
        if (ShowPermissions) ShowPermissions();
    });
    // A check mark shows the own flag, not the click: it changes when the server confirms the change.
    for (QAction* a : {FActions->Action(TActionId::Away), FActions->Action(TActionId::NoWhisper),
                       FActions->Action(TActionId::InputMuted), FActions->Action(TActionId::OutputMuted),
                       FActions->Action(TActionId::ChannelCommander), FActions->Action(TActionId::WantVoice)})
        connect(a, &QAction::triggered, this, &TMainForm::UpdateSelfActions, Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------------------------
// Enable rules

void TMainForm::ApplySelectionRules(QTreeWidgetItem* node) {
    // Nothing is applied while not connected, so the actions keep whatever state they last had. A
    // node that is neither a channel nor a player leaves Selected and Held at the TSelectionFacts
    // defaults.
    if (Session().State() != clsConnected) return;
    TSelectionFacts facts;
    if (IsChannelNode(node)) {
        facts.Selected = TSelectionKind::Channel;
        // The channel case passes false as the second argument to ChannelPermissions, while the
        // own-channel query below passes true.
        facts.Held = Session().ChannelPermissions(FChannelNodes.ID(node), false);
        facts.SwitchAllowed = ChannelSwitchAllowed(node);
    } else if (IsPlayerNode(node)) {
        facts.Selected = TSelectionKind::Player;
        facts.Held = Session().PlayerPermissions(static_cast<std::uint32_t>(FPlayerNodes.ID(node)));
    }
    // The own-channel permissions and the own player privileges are filled for every selection,
    // including no selection at all. This lets the presenter decide actions that do not depend on
    // the node.
    facts.OwnChannel = Session().ChannelPermissions(Session().OwnChannelId(), true);
    facts.OwnPlayerPrivileges = Session().OwnIdentity().OwnPlayerPrivileges;
    // SelectionActionStates turns the facts into per-action states, and Apply pushes them to the
    // actions. This method only gathers inputs.
    FActions->Apply(SelectionActionStates(facts));
}

// Unlike ApplySelectionRules, this has no connection-state guard. It also runs queued after the
// self toggles, so it sees the flags as they are once the click has been handled.
void TMainForm::UpdateSelfActions() {
    TSelfFacts facts;
    facts.OwnFlags = Session().OwnFlags();
    TChannelRecord own;
    const std::int32_t ownId = Session().OwnChannelId();
    // The >= 0 test short-circuits before the unsigned cast. For example, an ownId of -1 gives
    // OwnChannelKnown false, and OwnChannelFlags and OwnChannelPermissions stay at their defaults.
    facts.OwnChannelKnown = ownId >= 0 && Session().GetChannel(static_cast<std::uint32_t>(ownId), own);
    if (facts.OwnChannelKnown) {
        facts.OwnChannelFlags = own.ChannelFlags;
        facts.OwnChannelPermissions = Session().ChannelPermissions(ownId, true);
    }
    // The own channel privileges are copied even when the own channel is unknown.
    facts.OwnChannelPrivileges = Session().OwnIdentity().OwnChannelPrivileges;
    FActions->Apply(SelfActionStates(facts));
}

// ---------------------------------------------------------------------------------------------
// The selection

bool TMainForm::SelectedChannel(TChannelRecord& channel) {
    // The method succeeds only if the current item is a channel node, its id is not
    // NodeIdNotFound, and the session still has a record for that id.
    QTreeWidgetItem* node = tvChannels->currentItem();
    if (!IsChannelNode(node)) return false;
    const std::int32_t id = FChannelNodes.ID(node);
    return id != NodeIdNotFound && Session().GetChannel(static_cast<std::uint32_t>(id), channel);
}

bool TMainForm::SelectedPlayer(TPlayerRecord& player) {
    QTreeWidgetItem* node = tvChannels->currentItem();
    if (!IsPlayerNode(node)) return false;
    const std::int32_t id = FPlayerNodes.ID(node);
    return id != NodeIdNotFound && Session().GetPlayer(static_cast<std::uint32_t>(id), player);
}

// ---------------------------------------------------------------------------------------------
// Channels

void TMainForm::CreateChannel(bool sub) {
    // Without a dialog callback nothing happens. A sub-channel also needs a selected channel to
    // act as parent, and without one the request is dropped silently.
    if (!ShowChannelDialog) return;
    TChannelDialogRequest request;
    request.Mode = sub ? TChannelDialogMode::CreateSub : TChannelDialogMode::Create;
    if (sub) {
        TChannelRecord parent;
        if (!SelectedChannel(parent)) return;
        request.ParentName = parent.Name;
        request.Channel.ParentId = static_cast<std::int32_t>(parent.ChannelId);
    }
    // Creation queries permissions with -1 as the channel id, while editing passes the edited
    // channel's own id.
    request.Permissions = Session().ChannelPermissions(-1, true);
    ShowChannelDialog(request);
}

void TMainForm::EditChannel() {
    TChannelDialogRequest request;
    // SelectedChannel writes straight into request.Channel, so the dialog opens with the stored
    // record as its starting values.
    if (!ShowChannelDialog || !SelectedChannel(request.Channel)) return;
    request.Mode = TChannelDialogMode::Edit;
    request.Permissions = Session().ChannelPermissions(static_cast<std::int32_t>(request.Channel.ChannelId), true);
    ShowChannelDialog(request);
}

void TMainForm::DeleteChannel() {
    TChannelRecord channel;
    if (!SelectedChannel(channel)) return;
    // The channel is deleted only after a Warning-style confirmation. The name is converted from
    // UTF-8 for display.
    if (Confirm(tr("你确定要删除频道 %1 ?").arg(FromUtf8(channel.Name)), TQuestionKind::Warning))
        Session().DeleteChannel(channel.ChannelId);
}

// ---------------------------------------------------------------------------------------------
// Text messages

void TMainForm::SendTextToChannel() {
    TChannelRecord channel;
    // An empty result from AskTextMessage means the user cancelled, and nothing is sent. The third
    // argument differs by target: 1 with the channel id here, 0 with 0 for all channels, and 2
    // with the player id.
    if (!AskTextMessage || !SelectedChannel(channel)) return;
    if (auto input = AskTextMessage(FromUtf8(channel.Name)))
        Session().SendTextMessage(input->Text, input->Color, 1, channel.ChannelId);
}

void TMainForm::SendTextToAll() {
    if (!AskTextMessage) return;
    if (auto input = AskTextMessage(tr("所有频道"))) Session().SendTextMessage(input->Text, input->Color, 0, 0);
}

void TMainForm::SendTextToPlayer() {
    TPlayerRecord player;
    if (!AskTextMessage || !SelectedPlayer(player)) return;
    if (auto input = AskTextMessage(FromUtf8(player.Nickname)))
        Session().SendTextMessage(input->Text, input->Color, 2, player.PlayerId);
}

// ---------------------------------------------------------------------------------------------
// Players

void TMainForm::KickPlayer(bool withReason) {
    TPlayerRecord player;
    if (!SelectedPlayer(player)) return;
    const QString nick = FromUtf8(player.Nickname);
    // A plain kick asks for a Yes/No confirmation and then sends an empty reason. A kick with a
    // reason skips that confirmation and relies on the text dialog's ok flag instead.
    if (!withReason) {
        if (Confirm(tr("你确定要踢 %1?").arg(nick), TQuestionKind::Confirmation))
            Session().KickPlayerFromServer(player.PlayerId, std::string());
        return;
    }
    bool ok = false;
    const QString reason =
        AskText(tr("将用户 %1 从服务器踢出去，哼，我怒了！").arg(nick), tr("输入踢人原因"), false, ok);
    // QString::toStdString encodes as UTF-8, which matches the FromUtf8 decoding used for names.
    if (ok) Session().KickPlayerFromServer(player.PlayerId, reason.toStdString());
}

void TMainForm::KickPlayerFromChannelAsked() {
    TPlayerRecord player;
    if (!SelectedPlayer(player)) return;
    bool ok = false;
    const QString reason = AskText(tr("将用户 %1 从频道踢出去，嘿嘿，逗你玩！").arg(FromUtf8(player.Nickname)),
                                   tr("输入踢人原因"), false, ok);
    if (ok) Session().KickPlayerFromChannel(player.PlayerId, reason.toStdString());
}

void TMainForm::BanPlayer() {
    TPlayerRecord player;
    if (!SelectedPlayer(player)) return;
    // A ban aimed at the own player shows an error before any reason is asked for.
    if (player.PlayerId == Session().OwnPlayerId()) {
        ShowError(tr("把自己搞到黑名单中好像不是聪明的行为吧！你没救了..."));
        return;
    }
    bool ok = false;
    const QString reason =
        AskText(tr("加入黑名单"), tr("%1 被列入黑名单是因为 :").arg(FromUtf8(player.Nickname)), false, ok);
    // The fixed 0 is always passed as the second BanPlayer argument.
    if (ok) Session().BanPlayer(player.PlayerId, 0, reason.toStdString());
}

void TMainForm::MuteSelectedPlayer() {
    TPlayerRecord player;
    // Muting the own player is ignored silently. MutedLocally equal to 0 sends true; any other
    // value sends false, so each click flips the local mute.
    if (!SelectedPlayer(player) || player.PlayerId == Session().OwnPlayerId()) return;
    Session().MutePlayer(player.PlayerId, player.MutedLocally == 0);
}

void TMainForm::ToggleChannelPrivilege(std::uint16_t privilege, std::uint8_t number) {
    TPlayerRecord player;
    if (!SelectedPlayer(player)) return;
    const bool holds = (player.ChannelPrivileges & privilege) != 0;
    const bool own = player.PlayerId == Session().OwnPlayerId();
    // Confirmation is asked only when the own player is removing their own channel-admin bit
    // without holding ppServerAdmin. For example, the own player holding pcpAdmin but not
    // ppServerAdmin gets the question. The same player with ppServerAdmin, or anyone granting the
    // bit, is not asked.
    if (privilege == pcpAdmin && holds && own && (Session().OwnIdentity().OwnPlayerPrivileges & ppServerAdmin) == 0 &&
        !Confirm(tr("你确认要解除自己 CA 的权限么?"), TQuestionKind::Information))
        return;
    // A held privilege sends 2 and an absent one sends 0, together with the pair's number.
    Session().ChangeChannelPrivilege(player.PlayerId, holds ? 2 : 0, number);
}

void TMainForm::ToggleServerAdmin() {
    TPlayerRecord player;
    if (!SelectedPlayer(player)) return;
    const bool holds = (player.PlayerPrivileges & ppServerAdmin) != 0;
    // Removing one's own server admin asks first, but removing another player's does not. Granting
    // server admin always asks. Answering No to either question sends nothing.
    if (holds && player.PlayerId == Session().OwnPlayerId() &&
        !Confirm(tr("你确认要解除自己 SA 的权限么?"), TQuestionKind::Information))
        return;
    if (!holds && !Confirm(tr("你确认是否要授权 SA 权限么?"), TQuestionKind::Information)) return;
    Session().ChangePlayerPrivilege(player.PlayerId, holds ? 2 : 0, 0);
}

void TMainForm::ToggleCanRegister() {
    TPlayerRecord player;
    if (!SelectedPlayer(player)) return;
    // Player privileges use the third argument as a selector: 0 for server admin, 1 for
    // can-register and 2 for registration removal. The 2-or-0 choice again follows whether the bit
    // is held.
    Session().ChangePlayerPrivilege(player.PlayerId, (player.PlayerPrivileges & ppCanRegister) != 0 ? 2 : 0, 1);
}

void TMainForm::RemoveRegistration() {
    TPlayerRecord player;
    if (!SelectedPlayer(player)) return;
    // This always sends 2, whatever the player's current privileges are.
    Session().ChangePlayerPrivilege(player.PlayerId, 2, 2);
}

// ---------------------------------------------------------------------------------------------
// The own player

void TMainForm::WantVoice() {
    if (Session().State() != clsConnected) return;
    const std::uint16_t flags = Session().OwnFlags();
    // If the flag is set, this click clears it by sending the own flags with only pfWantVoice
    // removed. If it is not set, a reason is asked and a request is sent, and this method never
    // sets the bit itself.
    if ((flags & pfWantVoice) != 0) {
        Session().ChangePlayerFlags(static_cast<std::uint16_t>(flags & ~pfWantVoice));
        return;
    }
    bool ok = false;
    const QString reason = AskText(tr("请求发言"), tr("请求原因:"), false, ok);
    // QString::left keeps at most 29 UTF-16 units, so a 40-character reason is sent as its first
    // 29 characters.
    if (ok) Session().RequestVoice(reason.left(29).toStdString());
}

void TMainForm::RegisterSelf(bool admin) {
    // The admin flag picks both the dialog variant and the session call. The ServerAdmin field is
    // only read on the admin path.
    if (!AskRegistration || Session().State() != clsConnected) return;
    const std::optional<TRegistrationInput> input = AskRegistration(admin);
    if (!input) return;
    if (admin)
        Session().AdminRegisterPlayer(input->LoginName, input->Password, input->ServerAdmin);
    else
        Session().RegisterPlayer(input->LoginName, input->Password);
}

} // namespace qb
