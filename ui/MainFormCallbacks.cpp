// How the main window applies each callback record: the tree, and what the presenter says the record means.

#include "base/LogFile.h"
#include "directory/ConnectUrl.h"
#include "present/CallbackPresenter.h"
#include "present/InfoViews.h"
#include "present/TreeRules.h"
#include "state/Flags.h"
#include "ui/CoreTexts.h"
#include "ui/InfoWriter.h"
#include "ui/MainForm.h"
#include "ui/MessageTexts.h"
#include "ui/RichText.h"
#include "ui/TreeTexts.h"

#include <QAction>
#include <QLabel>
#include <QTextBrowser>
#include <QTreeWidget>

namespace qb {

// Builds the presenter's view of the session from the live session plus a snapshot of the form's
// own flags (Initializing, Closing, ConnectPending, ReconnectPending, AutoReconnect). The flags
// are copied at the moment of the call, so a view taken before a handler changes them still shows
// the old values.
TSessionView TMainForm::SessionView() {
    return MakeSessionView(Session(),
                           {Initializing, Closing, ConnectPending, ReconnectPending, ConnectInfo.AutoReconnect});
}

// Every record that goes through here is judged against a fresh SessionView. A flag changed by an
// earlier step of the same handler is therefore seen by the presenter.
template <class Record> void TMainForm::PresentRecord(const Record& record) {
    ShowPresentation(Present(record, SessionView()));
}

// Applies the optional parts of a presentation in a fixed order: own speaking state, player node,
// channel text, speaking mark, message lines, sounds, own channel, reconnect flag, the after-close
// step and the password question. An empty part is skipped. A speaking mark for a player without a
// node returns at once, so none of the later parts are applied for that presentation.
void TMainForm::ShowPresentation(const TPresentation& presentation) {
    // OwnSpeakingChanged is an optional callback. It runs only when the presentation carries a
    // value and a handler is set.
    if (presentation.OwnSpeaking && OwnSpeakingChanged) OwnSpeakingChanged(*presentation.OwnSpeaking);
    if (const auto& player = presentation.PlayerNode) {
        // A repeated announcement replaces the node: a second node for one id would outlive the player's departure.
        if (FPlayerNodes.Find(static_cast<std::int32_t>(player->PlayerId)) != nullptr)
            RemovePlayerNode(player->PlayerId);
        AddPlayerNode(*player);
    }
    // A channel text only relabels an existing node. A channel id without a node is passed over
    // without a log entry, unlike the speaking mark below.
    if (const auto& channel = presentation.ChannelText)
        if (QTreeWidgetItem* node = FChannelNodes.Find(static_cast<std::int32_t>(channel->ChannelId)))
            node->setText(0, FromUtf8(ChannelNodeText(*channel)));
    if (const auto& mark = presentation.Speaking) {
        if (FPlayerNodes.Find(static_cast<std::int32_t>(mark->PlayerId)) == nullptr) {
            Log(lvWarning, lcAll, "cb_SpeakStartStop", "Player not found");
            return;
        }
        // The viewport is repainted for every mark of a known player, even when Show is false and
        // UpdateSpeaking is not called.
        if (mark->Show) UpdateSpeaking(mark->PlayerId, mark->Speaking);
        tvChannels->viewport()->update();
    }
    // Lines are written in the presenter's order, each with its own colour and bold flag, before
    // any sound is played.
    for (const TMessageLine& line : presentation.Lines)
        WriteMessage(LineQColor(line.Color), line.Bold, MessageLineText(line));
    for (TEventSound sound : presentation.Sounds)
        PlaySound(sound);
    // A change of the form's own channel stores that channel into ConnectInfo for a later
    // reconnect and clears IsReconnect.
    if (presentation.OwnChannelChanged) {
        RememberChannelForReconnect();
        IsReconnect = false;
    }
    // This runs once even when both the own channel and the own actions changed.
    if (presentation.OwnChannelChanged || presentation.OwnActionsChanged) UpdateSelfActions();
    // Only ever set here. It is cleared in the AskReconnect branch below, and in HandleInitDone
    // through ConnectPending's reset path.
    if (presentation.ReconnectPending) ReconnectPending = true;
    switch (presentation.AfterClose) {
    // The question is not asked here. A TCbShowReconnect record is posted to the session, and it
    // comes back through QBCallback's cb_ShowReconnect case. ReconnectPending is cleared first, so
    // the view built for that later record no longer shows a pending reconnect.
    case TAfterClose::AskReconnect:
        ReconnectPending = false;
        Session().PostRecord(MakeCallbackRecord(TCbShowReconnect{}));
        break;
    case TAfterClose::Connect:
        // Connects with the ConnectInfo already stored, for example the bookmark or URL that
        // HandleConnectBookmark or HandleRemoteConnect put there before disconnecting.
        ConnectToServer(false);
        break;
    case TAfterClose::Nothing:
        break;
    }
    if (const auto& question = presentation.AskPassword) {
        // ok stays false unless the user confirms the box. The third argument asks AskText for a
        // password-style entry.
        bool ok = false;
        const QString entered =
            AskText(tr("密码错误"), tr("进入 %1 密码").arg(FromUtf8(question->PasswordChannelName)), true, ok);
        // The box runs its own loop: the connection may have ended meanwhile.
        if (ok && Session().State() == clsConnected)
            Session().SwitchChannel(question->ChannelId, entered.toStdString());
    }
}

// Runs on the GUI thread: FormCreate's synchronizer queues this call with Qt::QueuedConnection.
// DoIt lets the synchronizer hand pending records to QBCallback, the handler it was given in
// FormCreate. Once ShuttingDown is set or the synchronizer is gone, queued calls do nothing.
void TMainForm::OnCallbackPosted() {
    if (ShuttingDown || !FCallbackSynchronizer) return;
    FCallbackSynchronizer->DoIt();
}

// Dispatches one record by its type. FDispatchedRecords counts every record, including unknown
// types and records whose payload fails to read. Most cases read a typed payload with
// ReadCallbackRecord; when that read comes back empty, the case does nothing.
void TMainForm::QBCallback(const TCallbackRecord& record) {
    ++FDispatchedRecords;
    try {
        switch (record.Type()) {
        case cb_CommandReply:
            HandleCommandReply(record);
            break;
        case cb_close:
            HandleClose(record);
            break;
        case cb_connecting:
            HandleConnecting(record);
            break;
        case cb_NewChannel:
            if (auto f = ReadCallbackRecord<TCbNewChannel>(record)) {
                LogFmt(lvDebug, lcAll, "cb_NewChannel", "new channel " + f->Channel.Name + " (%1)",
                       {f->Channel.ChannelId});
                AddChannelNode(f->Channel);
            }
            break;
        case cb_DeleteChannel:
            if (auto f = ReadCallbackRecord<TCbDeleteChannel>(record)) {
                LogFmt(lvDebug, lcAll, "cb_DeleteChannel", "channel %1", {f->ChannelId});
                // The payload's id is cast to the unsigned type that RemoveChannelNode takes.
                RemoveChannelNode(static_cast<std::uint32_t>(f->ChannelId));
            }
            break;
        case cb_NewPlayer:
            HandleNewPlayer(record);
            break;
        case cb_DeletePlayer:
            HandleDeletePlayer(record);
            break;
        case cb_PlayerSwitchChannel:
            HandlePlayerSwitchChannel(record);
            break;
        case cb_PlayerMovedToChannel:
            HandlePlayerMovedToChannel(record);
            break;
        case cb_ChannelPasswordChanged:
            if (auto f = ReadCallbackRecord<TCbChannelPasswordChanged>(record)) PresentRecord(*f);
            break;
        case cb_initDone:
            HandleInitDone(record);
            break;
        case cb_ChannelChanged:
            HandleChannelChanged(record);
            break;
        case cb_AdminRegisterOk:
            // Records without a payload are presented from a default-constructed struct, so they
            // do not depend on a read.
            PresentRecord(TCbAdminRegisterOk{});
            break;
        case cb_PlayerFlagsChanged:
            HandlePlayerFlagsChanged(record);
            break;
        case cb_ChannelPrivilegeChanged:
        case cb_PlayerPrivilegeChanged:
            HandlePrivilegeChanged(record);
            break;
        case cb_TextMessage:
            HandleTextMessage(record);
            break;
        case cb_SpeakStartStop:
            HandleSpeakStartStop(record);
            break;
        case cb_ShowReconnect:
            // ShowReconnect is an optional hook; without it the posted reconnect question is
            // dropped.
            if (ShowReconnect) ShowReconnect();
            break;
        case cb_PlayerConnectionInfo:
            // Both a readable payload and a set handler are needed. The info, server and ban
            // records are otherwise ignored.
            if (auto f = ReadCallbackRecord<TCbPlayerConnectionInfo>(record); f && ShowPlayerConnectionInfo)
                ShowPlayerConnectionInfo(*f);
            break;
        case cb_ServerInfo:
            if (auto f = ReadCallbackRecord<TCbServerInfo>(record); f && ShowServerInfo) ShowServerInfo(*f);
            break;
        case cb_BanList:
            if (auto f = ReadCallbackRecord<TCbBanList>(record); f && ShowBanList) ShowBanList(*f);
            break;
        case cb_PlayerMuted:
            // A mute goes through the same tree and selection refresh as a flags change, but
            // nothing is presented for it.
            if (auto f = ReadCallbackRecord<TCbPlayerMuted>(record)) PlayerFlagsChanged(f->PlayerId);
            break;
        case cb_ServerPropertiesChanged:
            // The root node is relabelled from the session's server name when it exists, and the
            // selection pane is rebuilt in either case.
            if (FRootNode) FRootNode->setText(0, FromUtf8(Session().ServerInfo().ServerName));
            SelectionChanged();
            break;
        case cb_CommandLine:
            HandleCommandLine();
            break;
        case cb_RemoteDisconnect:
            // The Disconnect action is only triggered while it is enabled, so a remote request
            // takes the same path as the menu item: Session().Disconnect().
            if (FActions->Action(TActionId::Disconnect)->isEnabled())
                FActions->Action(TActionId::Disconnect)->trigger();
            break;
        case cb_RemoteConnect:
            HandleRemoteConnect(record);
            break;
        case cb_NextChannel:
        case cb_PreviousChannel:
            // Both channel hotkeys share one handler, and the record type picks the direction.
            HandleChannelHotkey(record.Type() == cb_NextChannel);
            break;
        case cb_ConnectBookmark:
            HandleConnectBookmark(record);
            break;
        case cb_Closed:
            PresentRecord(TCbClosed{});
            break;
        // Unknown record types are dropped without a log entry.
        default:
            break;
        }
    } catch (const std::exception& e) {
        // What a record's handling raises is an application error: logged and shown, never lost.
        ApplicationException(e);
    }
}

// Returns false when nothing is selected, and also when the id has no channel node: Find then
// returns nullptr, which never equals the non-null current item.
bool TMainForm::SelectedIsChannel(std::uint32_t channelId) const {
    const QTreeWidgetItem* node = tvChannels->currentItem();
    return node != nullptr && node == FChannelNodes.Find(static_cast<std::int32_t>(channelId));
}

// The tree node itself comes from the presenter's PlayerNode part. During initialisation the
// selection refresh is skipped, because HandleInitDone calls SelectionChanged once at its end.
void TMainForm::HandleNewPlayer(const TCallbackRecord& record) {
    auto f = ReadCallbackRecord<TCbNewPlayer>(record);
    if (!f) return;
    LogFmt(lvDebug, lcAll, "cb_NewPlayer", "new player " + f->Nickname + " (%1) ch=%2", {f->PlayerId, f->ChannelId});
    PresentRecord(*f);
    if (!Initializing && SelectedIsChannel(f->ChannelId)) SelectionChanged();
}

void TMainForm::HandleDeletePlayer(const TCallbackRecord& record) {
    auto f = ReadCallbackRecord<TCbDeletePlayer>(record);
    if (!f) return;
    LogFmt(lvDebug, lcAll, "cb_DeletePlayer", "player %1", {f->PlayerId});
    QTreeWidgetItem* node = FPlayerNodes.Find(static_cast<std::int32_t>(f->PlayerId));
    if (node == nullptr) {
        Log(lvError, lcAll, "cb_deletePlayer", "playernode to delete not found");
        return;
    }
    // Decided before the node is removed, since its parent can no longer be read afterwards. For
    // example, if the selected channel holds the departing player, refresh is true and the
    // channel's pane is rebuilt without that player.
    const bool refresh = !Initializing && node->parent() != nullptr && tvChannels->currentItem() == node->parent();
    RemovePlayerNode(f->PlayerId);
    if (refresh) SelectionChanged();
    Log(lvDebug, lcAll, "cb_DeletePlayer", "player node freed");
    // Presented after the node is gone, so a repeated delete for the same id logs an error and
    // presents nothing.
    PresentRecord(*f);
}

// Moves a player's node under a channel's node. The destination channel is looked up before the
// player, so when both are absent only channelMissing is logged. Returns the channel node, or
// nullptr after logging which lookup failed; on nullptr nothing has moved.
QTreeWidgetItem* TMainForm::MoveNodeOfRecord(std::uint32_t playerId, std::uint32_t toChannelId, const char* source,
                                             const char* channelMissing, const char* playerMissing) {
    QTreeWidgetItem* channel = FChannelNodes.Find(static_cast<std::int32_t>(toChannelId));
    if (channel == nullptr) {
        Log(lvError, lcAll, source, channelMissing);
        return nullptr;
    }
    QTreeWidgetItem* node = FPlayerNodes.Find(static_cast<std::int32_t>(playerId));
    if (node == nullptr) {
        Log(lvError, lcAll, source, playerMissing);
        return nullptr;
    }
    MovePlayerNode(node, channel, playerId);
    return channel;
}

void TMainForm::HandlePlayerSwitchChannel(const TCallbackRecord& record) {
    auto f = ReadCallbackRecord<TCbPlayerSwitchChannel>(record);
    if (!f) return;
    constexpr char source[] = "cb_PlayerSwitchChannel";
    LogFmt(lvDebug, lcAll, source, "player %1", {f->PlayerId});
    QTreeWidgetItem* channel =
        MoveNodeOfRecord(f->PlayerId, f->ToChannelId, source, "channelnode to switch to is not found",
                         "playernode of switching player is not found");
    if (channel == nullptr) return;
    // Only a switch expands the destination channel. A move by someone else, handled below, leaves
    // it as it was.
    channel->setExpanded(true);
    PresentRecord(*f);
    AfterPlayerMoved(f->PlayerId, f->FromChannelId, f->ToChannelId, source, "Channelnode of old channel is not found");
}

void TMainForm::HandlePlayerMovedToChannel(const TCallbackRecord& record) {
    auto f = ReadCallbackRecord<TCbPlayerMovedToChannel>(record);
    if (!f) return;
    constexpr char source[] = "cb_PlayerMovedToChannel";
    LogFmt(lvDebug, lcAll, source, "player %1", {f->PlayerId});
    if (MoveNodeOfRecord(f->PlayerId, f->ToChannelId, source, "channelnode to MovedTo to is not found",
                         "playernode of MovedToing player is not found") == nullptr)
        return;
    PresentRecord(*f);
    AfterPlayerMoved(f->PlayerId, f->FromChannelId, f->ToChannelId, source, "Channelnode of old channel is not found");
}

// The player node is refreshed even when the old channel has no node. Only the selection refresh
// depends on finding it. SelectionChanged runs once if either the old or the new channel is
// selected.
void TMainForm::AfterPlayerMoved(std::uint32_t playerId, std::uint32_t from, std::uint32_t to, const char* source,
                                 const char* oldMissing) {
    RefreshPlayerNode(playerId, false, false);
    if (FChannelNodes.Find(static_cast<std::int32_t>(from)) == nullptr) {
        Log(lvError, lcAll, source, oldMissing);
        return;
    }
    if (SelectedIsChannel(from) || SelectedIsChannel(to)) SelectionChanged();
}

void TMainForm::HandleChannelChanged(const TCallbackRecord& record) {
    auto f = ReadCallbackRecord<TCbChannelChanged>(record);
    if (!f) return;
    // The node is looked up by the record's new channel data. The presenter's ChannelText part
    // then relabels that same node.
    QTreeWidgetItem* node = FChannelNodes.Find(static_cast<std::int32_t>(f->NewChannel.ChannelId));
    if (node == nullptr) {
        Log(lvError, lcAll, "cb_ChannelChanged", "Channel to change not found");
        return;
    }
    PresentRecord(*f);
    if (tvChannels->currentItem() == node) SelectionChanged();
    // Sorting the parent's children and then the node's own children keeps both levels in order
    // after a rename.
    SortChildren(node->parent());
    SortChildren(node);
}

void TMainForm::HandlePlayerFlagsChanged(const TCallbackRecord& record) {
    auto f = ReadCallbackRecord<TCbPlayerFlagsChanged>(record);
    if (!f) return;
    PlayerFlagsChanged(f->PlayerId);
    PresentRecord(*f);
}

// For the own player, the selection pane is rebuilt even when no node exists, since the own
// actions shown there depend on its flags. Otherwise the pane is rebuilt only when that player's
// node is selected. The node refresh passes true, false here; PlayerPrivilegesChanged passes
// false, true.
void TMainForm::PlayerFlagsChanged(std::uint32_t playerId) {
    QTreeWidgetItem* node = FPlayerNodes.Find(static_cast<std::int32_t>(playerId));
    const bool own = playerId == Session().OwnPlayerId();
    if (node == nullptr) {
        Log(lvWarning, lcAll, "TMainForm.PlayerFlagsChanged", "player not found");
        if (own) SelectionChanged();
        return;
    }
    if (own) {
        SelectionChanged();
        UpdateSelfActions();
    } else if (tvChannels->currentItem() == node) {
        SelectionChanged();
    }
    RefreshPlayerNode(playerId, true, false);
}

// Both privilege record types share this path. They differ only in the payload type read.
void TMainForm::HandlePrivilegeChanged(const TCallbackRecord& record) {
    if (record.Type() == cb_ChannelPrivilegeChanged) {
        if (auto f = ReadCallbackRecord<TCbChannelPrivilegeChanged>(record)) {
            PlayerPrivilegesChanged(f->PlayerId);
            PresentRecord(*f);
        }
    } else if (auto f = ReadCallbackRecord<TCbPlayerPrivilegeChanged>(record)) {
        PlayerPrivilegesChanged(f->PlayerId);
        PresentRecord(*f);
    }
}

void TMainForm::PlayerPrivilegesChanged(std::uint32_t playerId) {
    QTreeWidgetItem* node = FPlayerNodes.Find(static_cast<std::int32_t>(playerId));
    const bool own = playerId == Session().OwnPlayerId();
    if (node == nullptr) {
        Log(lvWarning, lcAll, "TMainForm.PlayerPrivilegesChanged", "player not found");
        if (own) SelectionChanged();
        return;
    }
    // SelectionChanged runs once even when the own player's node is also the selected one.
    if (tvChannels->currentItem() == node || own) SelectionChanged();
    if (own) UpdateSelfActions();
    RefreshPlayerNode(playerId, false, true);
}

// Moves the own player to the next or previous channel in tree order, wrapping around. Players'
// nodes are skipped. Example: order [A, p1, B, p2] with own channel B at index 2 and next: index 3
// is p2, a player, then (3+1)%4 = 0 gives A. Previous from A: (0-1+4)%4 = 3 gives p2, then 2 gives
// B.
void TMainForm::HandleChannelHotkey(bool next) {
    if (Session().State() != clsConnected || FRootNode == nullptr) return;
    // If the own channel id has no node, own is nullptr and never appears in order, so the search
    // below starts from an end.
    QTreeWidgetItem* own = FChannelNodes.Find(Session().OwnChannelId());
    // Tree order of every node below the root.
    std::vector<QTreeWidgetItem*> order;
    for (QTreeWidgetItemIterator it(FRootNode); *it; ++it)
        if (*it != FRootNode) order.push_back(*it);
    if (order.empty()) return;
    const auto at = std::find(order.begin(), order.end(), own);
    QTreeWidgetItem* target = nullptr;
    const auto count = static_cast<std::ptrdiff_t>(order.size());
    // With no own node, next starts at -1 and previous at count, so the first step lands on index
    // 0 or count-1 respectively.
    std::ptrdiff_t index = at == order.end() ? (next ? -1 : count) : at - order.begin();
    // At most count steps. With only one channel node, the walk comes back to own and the check
    // below stops the switch.
    for (std::ptrdiff_t step = 0; step < count; ++step) {
        index = next ? (index + 1) % count : (index - 1 + count) % count;
        if (IsChannelNode(order[static_cast<std::size_t>(index)])) {
            target = order[static_cast<std::size_t>(index)];
            break;
        }
    }
    if (target == nullptr || target == own) return;
    const std::int32_t id = FChannelNodes.ID(target);
    if (id == NodeIdNotFound) return;
    // HotkeyJoinPassword returns an optional; when it is empty, no switch is sent.
    if (auto password = HotkeyJoinPassword(Session(), id))
        Session().SwitchChannel(static_cast<std::uint32_t>(id), *password);
}

void TMainForm::HandleConnectBookmark(const TCallbackRecord& record) {
    auto f = ReadCallbackRecord<TCbConnectBookmark>(record);
    if (!f) return;
    const TClientState state = Session().State();
    // Asking again for the bookmark that is already in use, while not idle, is ignored. When idle,
    // the same bookmark may reconnect.
    if (f->BookmarkName == ConnectInfo.Label && state != clsIdle) return;
    // FindBookmark fills ConnectInfo. Without the hook, or for an unknown name, nothing changes
    // state.
    if (!FindBookmark || !FindBookmark(f->BookmarkName, ConnectInfo)) return;
    // ConnectPending reaches the presenter through SessionView. When the session is connected, the
    // disconnect triggered below ends in a close, and the pending connect uses the bookmark's
    // ConnectInfo.
    ConnectPending = true;
    if (state == clsIdle)
        ConnectToServer(false);
    else if (state == clsConnected)
        FActions->Action(TActionId::Disconnect)->trigger();
    else
        ConnectPending = false;
}

void TMainForm::HandleCommandReply(const TCallbackRecord& record) {
    auto f = ReadCallbackRecord<TCbCommandReply>(record);
    if (!f) return;
    LogFmt(lvDebug, lcAll, "Command Reply", "Received error %1 on sending command %2",
           {f->ErrorCode, f->FailedCommand});
    PresentRecord(*f);
}

void TMainForm::HandleClose(const TCallbackRecord& record) {
    Log(lvDebug, lcAll, "cb_close", "close callback enter");
    // The presenter sees the state from before SetDisconnectedState. The form is set disconnected
    // even when the payload fails to read.
    if (auto f = ReadCallbackRecord<TCbClose>(record)) PresentRecord(*f);
    SetDisconnectedState();
    Log(lvDebug, lcAll, "cb_close", "close callback leave");
}

void TMainForm::HandleConnecting(const TCallbackRecord& record) {
    Log(lvDebug, lcAll, "cb_connecting", "connecting callback");
    // The menus switch to their connected form before the record is presented.
    SetConnectedMenus();
    if (auto f = ReadCallbackRecord<TCbConnecting>(record)) PresentRecord(*f);
}

void TMainForm::HandleInitDone(const TCallbackRecord& record) {
    Log(lvDebug, lcAll, "cb_initDone", "initDone callback enter");
    // Cleared first, so records handled from now on refresh the selection. Steps after this one
    // see a finished session.
    Initializing = false;
    ExpandAfterInit();
    FStatusPanel0->setText(tr("%1 已连接").arg(FromUtf8(Session().Players().GetNickname(Session().OwnPlayerId()))));
    UpdateSelfActions();
    PlaySound(TEventSound::Connected);
    SyncOwnFlags();
    ConnectPending = false;
    // Any existing selection is moved to the root before the pane is rebuilt.
    if (tvChannels->currentItem() != nullptr) tvChannels->setCurrentItem(FRootNode);
    SelectionChanged();
    Log(lvDebug, lcAll, "cb_initDone", "initDone callback done");
    // Everything above runs even when the payload fails to read. Only the hoster link and banner
    // depend on it.
    if (auto f = ReadCallbackRecord<TCbInitDone>(record)) {
        FHosterLink = f->HosterLink;
        FHosterGfxUrl = f->HosterGfxUrl;
        ShowHosterImage(f->HosterGfxUrl, true);
    }
}

void TMainForm::HandleTextMessage(const TCallbackRecord& record) {
    if (auto f = ReadCallbackRecord<TCbTextMessage>(record)) PresentRecord(*f);
}

void TMainForm::HandleSpeakStartStop(const TCallbackRecord& record) {
    auto f = ReadCallbackRecord<TCbSpeakStartStop>(record);
    if (!f) return;
    // Read for these records only: it takes the voice path's lock.
    ShowPresentation(Present(
        *f,
        MakeSessionView(Session(), {Initializing, Closing, ConnectPending, ReconnectPending, ConnectInfo.AutoReconnect},
                        true)));
}

// Reached through the TCbCommandLine record that FormCreate posts when command-line parameters
// exist. An empty address leaves everything unchanged.
void TMainForm::HandleCommandLine() {
    const std::string address = CommandLineAddress(FEnvironment.Params);
    if (address.empty()) return;
    ConnectInfo = ParseConnectUrl(address, Options.DefaultGuestName);
    ConnectPending = true;
    ConnectToServer(false);
}

// Unlike HandleConnectBookmark, ConnectPending stays set when the session is neither idle nor
// connected.
void TMainForm::HandleRemoteConnect(const TCallbackRecord& record) {
    auto f = ReadCallbackRecord<TCbRemoteConnect>(record);
    if (!f) return;
    ConnectInfo = ParseConnectUrl(f->Url, Options.DefaultGuestName);
    ConnectPending = true;
    const TClientState state = Session().State();
    if (state == clsIdle)
        ConnectToServer(false);
    else if (state == clsConnected)
        FActions->Action(TActionId::Disconnect)->trigger();
}

// Stores the own channel's names and password in ConnectInfo for a reconnect. A negative own
// channel id, or a channel the session cannot find, leaves ConnectInfo unchanged.
void TMainForm::RememberChannelForReconnect() {
    TChannelRecord channel;
    if (Session().OwnChannelId() < 0 ||
        !Session().GetChannel(static_cast<std::uint32_t>(Session().OwnChannelId()), channel))
        return;
    if (channel.IsTopLevel()) {
        ConnectInfo.Channel = channel.Name;
        ConnectInfo.SubChannel.clear();
        ConnectInfo.ChannelPassword = channel.StoredPassword;
    } else {
        ConnectInfo.SubChannel = channel.Name;
        TChannelRecord parent;
        if (Session().GetChannel(static_cast<std::uint32_t>(channel.ParentId), parent)) {
            ConnectInfo.Channel = parent.Name;
            ConnectInfo.ChannelPassword = parent.StoredPassword;
        } else {
            ConnectInfo.Channel.clear();
            ConnectInfo.ChannelPassword.clear();
        }
    }
    // Runs last, so every field just set is cut to its capacity.
    CutToCapacities(ConnectInfo);
}

void TMainForm::RefreshServerView() {
    ShowInfoLines(ServerView(Session()));
}

} // namespace qb
