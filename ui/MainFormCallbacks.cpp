// How the main window presents each callback record: log lines, message-log lines, sounds, tree changes.

#include "base/LogFile.h"
#include "directory/ConnectUrl.h"
#include "state/Flags.h"
#include "state/ResultCodes.h"
#include "ui/CoreTexts.h"
#include "ui/InfoWriter.h"
#include "ui/MainForm.h"
#include "ui/MessageColors.h"
#include "ui/RichText.h"
#include "ui/TreeTexts.h"

#include <QAction>
#include <QLabel>
#include <QTextBrowser>
#include <QTreeWidget>

namespace qb {

namespace {

QColor MessageColor(std::uint32_t color) {
    // Stored as the toolkit of the senders keeps it: red in the low byte.
    return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                  static_cast<int>((color >> 16) & 0xFF));
}

} // namespace

void TMainForm::OnCallbackPosted() {
    if (ShuttingDown || !FCallbackSynchronizer) return;
    FCallbackSynchronizer->DoIt();
}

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
            if (auto f = ReadCallbackRecord<TCbChannelPasswordChanged>(record))
                WriteMessage(Qt::black, true, tr(" %1 密码更换成功").arg(FromUtf8(f->ChannelName)));
            break;
        case cb_initDone:
            HandleInitDone(record);
            break;
        case cb_ChannelChanged:
            HandleChannelChanged(record);
            break;
        case cb_AdminRegisterOk:
            WriteMessage(Qt::black, true, tr("注册成功"));
            PlaySound(25);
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
            if (ShowReconnect) ShowReconnect();
            break;
        case cb_PlayerConnectionInfo:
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
            if (auto f = ReadCallbackRecord<TCbPlayerMuted>(record)) PlayerFlagsChanged(f->PlayerId);
            break;
        case cb_ServerPropertiesChanged:
            if (FRootNode) FRootNode->setText(0, FromUtf8(FClient->ServerName()));
            SelectionChanged();
            break;
        case cb_CommandLine:
            HandleCommandLine();
            break;
        case cb_RemoteDisconnect:
            if (acDisconnect->isEnabled()) acDisconnect->trigger();
            break;
        case cb_RemoteConnect:
            HandleRemoteConnect(record);
            break;
        case cb_NextChannel:
        case cb_PreviousChannel:
            HandleChannelHotkey(record.Type() == cb_NextChannel);
            break;
        case cb_ConnectBookmark:
            HandleConnectBookmark(record);
            break;
        case cb_Closed:
            HandleClosed();
            break;
        default:
            break;
        }
    } catch (const std::exception& e) {
        // What a record's handling raises is an application error: logged and shown, never lost.
        ApplicationException(e);
    }
}

bool TMainForm::SelectedIsChannel(std::uint32_t channelId) const {
    const QTreeWidgetItem* node = tvChannels->currentItem();
    return node != nullptr && node == FChannelNodes.Find(static_cast<std::int32_t>(channelId));
}

void TMainForm::HandleNewPlayer(const TCallbackRecord& record) {
    auto f = ReadCallbackRecord<TCbNewPlayer>(record);
    if (!f) return;
    LogFmt(lvDebug, lcAll, "cb_NewPlayer", "new player " + f->Nickname + " (%1) ch=%2", {f->PlayerId, f->ChannelId});
    TPlayerRecord player;
    if (!FClient->GetPlayer(f->PlayerId, player)) {
        player.PlayerId = f->PlayerId;
        player.ChannelId = f->ChannelId;
        player.ChannelPrivileges = f->ChannelPrivileges;
        player.PlayerPrivileges = f->PlayerPrivileges;
        player.PlayerFlags = f->PlayerFlags;
        player.Nickname = f->Nickname;
        player.VoiceRequestText = f->VoiceRequestText;
    }
    // A repeated announcement replaces the node: a second node for one id would outlive the player's departure.
    if (FPlayerNodes.Find(static_cast<std::int32_t>(f->PlayerId)) != nullptr) RemovePlayerNode(f->PlayerId);
    AddPlayerNode(player);
    if (Initializing) return;
    // Arrivals anywhere in view sound, as departures do; only those in the own channel get a line.
    if (f->InSwitchedChannel == 0) {
        if (static_cast<std::int32_t>(f->ChannelId) == FClient->OwnChannelId())
            WriteMessage(ColorGreen, false, tr("%1 进入频道").arg(FromUtf8(f->Nickname)));
        PlayPlayerSound((f->PlayerPrivileges & ppRegistered) != 0 ? 10 : 8);
    }
    if (SelectedIsChannel(f->ChannelId)) SelectionChanged();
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
    const bool refresh = !Initializing && node->parent() != nullptr && tvChannels->currentItem() == node->parent();
    RemovePlayerNode(f->PlayerId);
    if (refresh) SelectionChanged();
    Log(lvDebug, lcAll, "cb_DeletePlayer", "player node freed");
    const int left = f->WasRegistered != 0 ? 11 : 9;
    const QString nick = FromUtf8(f->Nickname);
    switch (f->Reason) {
    case 1:
        WriteMessage(ColorBlue, false, tr("%1 退出").arg(nick));
        PlayPlayerSound(left);
        break;
    case 2:
        WriteMessage(ColorBlue, false,
                     tr("%1 被从服务器踢出去了，不信你去问 %2 (%3)")
                         .arg(nick, FromUtf8(f->KickerNickname), FromUtf8(f->ReasonText)));
        PlayPlayerSound(5);
        break;
    case 3:
        WriteMessage(ColorBlue, false, tr("%1 超时退出").arg(nick));
        PlayPlayerSound(left);
        break;
    case 4:
        WriteMessage(ColorBlue, false, tr("%1 退出 (服务器下线)").arg(nick));
        PlayPlayerSound(left);
        break;
    case 5:
        WriteMessage(ColorBlue, false,
                     f->KickerNickname.empty() ? tr("%1 从频道 (%2) 给踢出来了！@_@").arg(nick, FromUtf8(f->ReasonText))
                                               : tr("%1 从频道给踢出去了，你问问 %2 (%3) 就知道了....$_$")
                                                     .arg(nick, FromUtf8(f->KickerNickname), FromUtf8(f->ReasonText)));
        PlayPlayerSound(5);
        break;
    case 6:
        WriteMessage(ColorBlue, false, tr("%1 离开频道").arg(nick));
        break;
    default:
        break;
    }
}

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
    channel->setExpanded(true);
    const QString nick = FromUtf8(f->Nickname);
    if (f->Kicked != 0)
        WriteMessage(
            ColorGreen, true,
            tr("%1 被从频道 %2 踢出来了(%3)").arg(nick, FromUtf8(f->FromChannelName), FromUtf8(f->ReasonText)));
    const auto own = static_cast<std::uint32_t>(FClient->OwnChannelId());
    if (f->PlayerId == FClient->OwnPlayerId()) {
        WriteMessage(ColorGreen, false, tr("您已切换到频道 %1").arg(FromUtf8(f->ToChannelName)));
        RememberChannelForReconnect();
        PlaySound(f->Kicked != 0 ? 6 : 7);
        IsReconnect = false;
        UpdateSelfActions();
    } else if (f->FromChannelId == own) {
        WriteMessage(ColorGreen, false, tr("%1 离开频道").arg(nick));
        if (f->Kicked != 0) PlayPlayerSound(5);
    } else if (f->ToChannelId == own) {
        WriteMessage(ColorGreen, false, tr("%1 进入频道").arg(nick));
    }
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
    const auto own = static_cast<std::uint32_t>(FClient->OwnChannelId());
    if (f->FromChannelId == own || f->ToChannelId == own || f->MoverId == FClient->OwnPlayerId())
        WriteMessage(ColorGreen, false,
                     tr("%1 被 %2 请到频道 %3")
                         .arg(FromUtf8(f->Nickname), FromUtf8(f->MoverNickname), FromUtf8(f->ToChannelName)));
    if (f->PlayerId == FClient->OwnPlayerId()) {
        RememberChannelForReconnect();
        PlaySound(7);
        IsReconnect = false;
        UpdateSelfActions();
    }
    AfterPlayerMoved(f->PlayerId, f->FromChannelId, f->ToChannelId, source, "Channelnode of old channel is not found");
}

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
    QTreeWidgetItem* node = FChannelNodes.Find(static_cast<std::int32_t>(f->NewChannel.ChannelId));
    if (node == nullptr) {
        Log(lvError, lcAll, "cb_ChannelChanged", "Channel to change not found");
        return;
    }
    if (f->OldChannel.Name != f->NewChannel.Name || f->OldChannel.ChannelFlags != f->NewChannel.ChannelFlags)
        node->setText(0, FromUtf8(ChannelNodeText(f->NewChannel)));
    if (tvChannels->currentItem() == node) SelectionChanged();
    if (static_cast<std::int32_t>(f->NewChannel.ChannelId) == FClient->OwnChannelId()) UpdateSelfActions();
    SortChildren(node->parent());
    SortChildren(node);
}

void TMainForm::HandlePlayerFlagsChanged(const TCallbackRecord& record) {
    auto f = ReadCallbackRecord<TCbPlayerFlagsChanged>(record);
    if (!f) return;
    PlayerFlagsChanged(f->PlayerId);
    if ((f->NewFlags & pfWantVoice) == 0 || (f->OldFlags & pfWantVoice) != 0) return;
    TPlayerRecord player;
    if (!FClient->GetPlayer(f->PlayerId, player) || player.MutedLocally != 0) return;
    const TOwnIdentity own = FClient->OwnIdentity();
    const bool own_player = f->PlayerId == FClient->OwnPlayerId();
    const bool moderatorHere =
        static_cast<std::int32_t>(player.ChannelId) == FClient->OwnChannelId() &&
        ((own.OwnPlayerPrivileges & ppServerAdmin) != 0 || (own.OwnChannelPrivileges & (pcpAdmin | pcpOperator)) != 0);
    if (own_player || moderatorHere) PlaySound(18);
}

void TMainForm::PlayerFlagsChanged(std::uint32_t playerId) {
    QTreeWidgetItem* node = FPlayerNodes.Find(static_cast<std::int32_t>(playerId));
    const bool own = playerId == FClient->OwnPlayerId();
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

void TMainForm::HandlePrivilegeChanged(const TCallbackRecord& record) {
    const bool channel = record.Type() == cb_ChannelPrivilegeChanged;
    std::uint32_t playerId = 0;
    std::string byNickname;
    std::uint8_t action = 0, privilege = 0;
    if (channel) {
        auto f = ReadCallbackRecord<TCbChannelPrivilegeChanged>(record);
        if (!f) return;
        playerId = f->PlayerId;
        byNickname = f->ByNickname;
        action = f->Action;
        privilege = f->Privilege;
        FPrivilegeTarget = f->Nickname;
    } else {
        auto f = ReadCallbackRecord<TCbPlayerPrivilegeChanged>(record);
        if (!f) return;
        playerId = f->PlayerId;
        byNickname = f->ByNickname;
        action = f->Action;
        privilege = f->Privilege;
        FPrivilegeTarget = f->Nickname;
    }
    PlayerPrivilegesChanged(playerId);
    const bool own = playerId == FClient->OwnPlayerId();
    const bool grant = action <= 1;
    const QString by = FromUtf8(byNickname);
    if (channel) {
        const QString target = own ? (grant ? tr("you", "the own player, given a channel privilege")
                                            : tr("your", "the own player, losing a channel privilege"))
                                   : FromUtf8(FPrivilegeTarget);
        static const char* const grants[] = {
            QT_TRANSLATE_NOOP("qb::TMainForm", "%1 授权 %2 频道管理员"),
            QT_TRANSLATE_NOOP("qb::TMainForm", "%1 授权 %2 操作员"),
            QT_TRANSLATE_NOOP("qb::TMainForm", "%1 授权 %2 语音"),
            QT_TRANSLATE_NOOP("qb::TMainForm", "%1 授权 %2 自动操作员"),
            QT_TRANSLATE_NOOP("qb::TMainForm", "%1 授权 %2 自助发言"),
        };
        static const char* const revokes[] = {
            QT_TRANSLATE_NOOP("qb::TMainForm", "%1 撤销 %2 频道管理员权限"),
            QT_TRANSLATE_NOOP("qb::TMainForm", "%1 撤销 %2 操作员权限"),
            QT_TRANSLATE_NOOP("qb::TMainForm", "%1 撤销 %2 语音权限"),
            QT_TRANSLATE_NOOP("qb::TMainForm", "%1 撤销 %2 自助语音权限"),
            QT_TRANSLATE_NOOP("qb::TMainForm", "%1 撤销 %2 Auto-Voice rights"),
        };
        const QString text = privilege < 5 ? tr(grant ? grants[privilege] : revokes[privilege]).arg(by, target)
                                           : QStringLiteral("Unknown privilege changed");
        WriteMessage(ColorGreen, true, text);
        if (own) {
            static const int grantSounds[] = {21, 19, 16, -1, -1};
            static const int revokeSounds[] = {22, 20, 17, -1, -1};
            if (privilege < 5) {
                const int sound = grant ? grantSounds[privilege] : revokeSounds[privilege];
                if (sound >= 0) PlaySound(sound);
            }
        }
        return;
    }
    if (!own) return;
    QString text;
    int sound = -1;
    switch (privilege) {
    case 0:
        text = grant ? tr("%1 提升您为服务器管理员").arg(by) : tr("%1 解除您的服务器管理权").arg(by);
        sound = grant ? 23 : 24;
        break;
    case 1:
        text = grant ? tr("%1 授权你注册的权限").arg(by) : tr("%1 解除你注册的权限").arg(by);
        break;
    case 2:
        text = grant ? tr("注册成功") : tr("%1 已清除你的注册信息，不要气馁，振奋精神，乌云背后就是光明所在。").arg(by);
        if (grant) sound = 25;
        break;
    case 4:
        text = grant ? tr("%1 将您锁定在此频道").arg(by) : tr("%1 为您解除在此频道的锁定").arg(by);
        break;
    default:
        text = QStringLiteral("Unknown privilege changed");
        break;
    }
    WriteMessage(ColorGreen, true, text);
    if (sound >= 0) PlaySound(sound);
}

void TMainForm::PlayerPrivilegesChanged(std::uint32_t playerId) {
    QTreeWidgetItem* node = FPlayerNodes.Find(static_cast<std::int32_t>(playerId));
    const bool own = playerId == FClient->OwnPlayerId();
    if (node == nullptr) {
        Log(lvWarning, lcAll, "TMainForm.PlayerPrivilegesChanged", "player not found");
        if (own) SelectionChanged();
        return;
    }
    if (tvChannels->currentItem() == node || own) SelectionChanged();
    if (own) UpdateSelfActions();
    RefreshPlayerNode(playerId, false, true);
}

void TMainForm::HandleChannelHotkey(bool next) {
    if (FClient->State() != clsConnected || FRootNode == nullptr) return;
    QTreeWidgetItem* own = FChannelNodes.Find(FClient->OwnChannelId());
    // Tree order of every node below the root.
    std::vector<QTreeWidgetItem*> order;
    for (QTreeWidgetItemIterator it(FRootNode); *it; ++it)
        if (*it != FRootNode) order.push_back(*it);
    if (order.empty()) return;
    const auto at = std::find(order.begin(), order.end(), own);
    QTreeWidgetItem* target = nullptr;
    const auto count = static_cast<std::ptrdiff_t>(order.size());
    std::ptrdiff_t index = at == order.end() ? (next ? -1 : count) : at - order.begin();
    for (std::ptrdiff_t step = 0; step < count; ++step) {
        index = next ? (index + 1) % count : (index - 1 + count) % count;
        if (IsChannelNode(order[static_cast<std::size_t>(index)])) {
            target = order[static_cast<std::size_t>(index)];
            break;
        }
    }
    if (target == nullptr || target == own) return;
    const std::int32_t id = FChannelNodes.ID(target);
    TChannelRecord channel, top;
    if (id == NodeIdNotFound || !FClient->GetChannel(static_cast<std::uint32_t>(id), channel)) return;
    top = channel;
    if (!channel.IsTopLevel() && !FClient->GetChannel(static_cast<std::uint32_t>(channel.ParentId), top)) return;
    const bool admin = (FClient->OwnIdentity().OwnPlayerPrivileges & ppServerAdmin) != 0;
    const bool plain = (top.ChannelFlags & cfPassword) == 0 || admin || top.StoredPassword.empty();
    FClient->SwitchChannel(static_cast<std::uint32_t>(id), plain ? std::string() : top.StoredPassword);
}

void TMainForm::HandleConnectBookmark(const TCallbackRecord& record) {
    auto f = ReadCallbackRecord<TCbConnectBookmark>(record);
    if (!f) return;
    const TClientState state = FClient->State();
    if (f->BookmarkName == ConnectInfo.Label && state != clsIdle) return;
    if (!FindBookmark || !FindBookmark(f->BookmarkName, ConnectInfo)) return;
    ConnectPending = true;
    if (state == clsIdle)
        ConnectToServer(false);
    else if (state == clsConnected)
        acDisconnect->trigger();
    else
        ConnectPending = false;
}

void TMainForm::HandleCommandReply(const TCallbackRecord& record) {
    auto f = ReadCallbackRecord<TCbCommandReply>(record);
    if (!f) return;
    LogFmt(lvDebug, lcAll, "Command Reply", "Received error %1 on sending command %2",
           {f->ErrorCode, f->FailedCommand});
    if (f->ErrorCode == rcWrongChannelPassword && f->Extra != CommandReplyNoExtra) {
        // A refused switch: ask again for the password, which for a subchannel is its top-level parent's.
        TChannelRecord refused, top;
        if (f->Extra < 0 || !FClient->GetChannel(static_cast<std::uint32_t>(f->Extra), refused)) return;
        top = refused;
        if (!refused.IsTopLevel() && !FClient->GetChannel(static_cast<std::uint32_t>(refused.ParentId), top)) return;
        if ((top.ChannelFlags & cfPassword) == 0) return;
        PlaySound(27);
        bool ok = false;
        const QString entered = AskText(tr("密码错误"), tr("进入 %1 密码").arg(FromUtf8(top.Name)), true, ok);
        // The box runs its own loop: the connection may have ended meanwhile.
        if (ok && FClient->State() == clsConnected)
            FClient->SwitchChannel(static_cast<std::uint32_t>(f->Extra), entered.toStdString());
        return;
    }
    WriteMessage(ColorRed, true, ResultMessage(f->ErrorCode));
    if (f->ErrorCode >= -143 && f->ErrorCode <= -140)
        PlaySound(26);
    else if (f->ErrorCode == rcWrongChannelPassword)
        PlaySound(27);
    else
        PlaySound(30);
}

void TMainForm::HandleClose(const TCallbackRecord& record) {
    Log(lvDebug, lcAll, "cb_close", "close callback enter");
    if (auto f = ReadCallbackRecord<TCbClose>(record)) {
        switch (f->Reason) {
        case 1:
            WriteMessage(ColorBlue, false, tr("连接被关闭"));
            if (!Closing) PlaySound(2);
            break;
        case 2:
            WriteMessage(ColorBlue, false,
                         tr("可怜的你被踢出来了，是 %1 (%2) 干的，找他算账~！")
                             .arg(FromUtf8(f->KickerNickname), FromUtf8(f->ReasonText)));
            PlaySound(4);
            break;
        case 3:
            WriteMessage(ColorBlue, false, tr("连接超时"));
            PlaySound(3);
            break;
        case 4:
            WriteMessage(ColorBlue, false, tr("服务器下线"));
            PlaySound(3);
            break;
        default:
            break;
        }
        if ((f->Reason == 3 || f->Reason == 4) && !ConnectPending && ConnectInfo.AutoReconnect) ReconnectPending = true;
    }
    SetDisconnectedState();
    Log(lvDebug, lcAll, "cb_close", "close callback leave");
}

void TMainForm::HandleConnecting(const TCallbackRecord& record) {
    Log(lvDebug, lcAll, "cb_connecting", "connecting callback");
    SetConnectedMenus();
    if (auto f = ReadCallbackRecord<TCbConnecting>(record)) {
        WriteMessage(ColorBlue, false, tr("连接到服务器 %1").arg(FromUtf8(f->ServerName)));
        if (!f->WelcomeText.empty()) WriteMessage(Qt::black, true, FromUtf8(f->WelcomeText));
    }
}

void TMainForm::HandleInitDone(const TCallbackRecord& record) {
    Log(lvDebug, lcAll, "cb_initDone", "initDone callback enter");
    Initializing = false;
    ExpandAfterInit();
    FStatusPanel0->setText(tr("%1 已连接").arg(FromUtf8(FClient->GetPlayerNickname(FClient->OwnPlayerId()))));
    UpdateSelfActions();
    PlaySound(1);
    SyncOwnFlags();
    ConnectPending = false;
    if (tvChannels->currentItem() != nullptr) tvChannels->setCurrentItem(FRootNode);
    SelectionChanged();
    Log(lvDebug, lcAll, "cb_initDone", "initDone callback done");
    if (auto f = ReadCallbackRecord<TCbInitDone>(record)) {
        FHosterLink = f->HosterLink;
        FHosterGfxUrl = f->HosterGfxUrl;
        ShowHosterImage(f->HosterGfxUrl, true);
    }
}

void TMainForm::HandleTextMessage(const TCallbackRecord& record) {
    auto f = ReadCallbackRecord<TCbTextMessage>(record);
    if (!f) return;
    QString label;
    switch (f->Kind) {
    case 0:
        label = tr("服务器广播");
        break;
    case 1:
        label = tr("频道短信");
        break;
    case 2:
        label = tr("短信");
        break;
    default:
        label = QStringLiteral("You");
        break;
    }
    WriteMessage(MessageColor(f->Color), false,
                 tr("[%1]  %2 说: %3").arg(label, FromUtf8(f->Nickname), FromUtf8(f->Text)));
}

void TMainForm::HandleSpeakStartStop(const TCallbackRecord& record) {
    auto f = ReadCallbackRecord<TCbSpeakStartStop>(record);
    if (!f) return;
    if (f->PlayerId == FClient->OwnPlayerId() && OwnSpeakingChanged) OwnSpeakingChanged(f->Speaking != 0);
    if (FClient->State() != clsConnected) return;
    if (FPlayerNodes.Find(static_cast<std::int32_t>(f->PlayerId)) == nullptr) {
        Log(lvWarning, lcAll, "cb_SpeakStartStop", "Player not found");
        return;
    }
    if (f->Speaking == 0 || !FClient->LoopbackActive()) UpdateSpeaking(f->PlayerId, f->Speaking != 0);
    tvChannels->viewport()->update();
}

void TMainForm::HandleCommandLine() {
    const std::string address = CommandLineAddress(FEnvironment.Params);
    if (address.empty()) return;
    ConnectInfo = ParseConnectUrl(address, Options.DefaultGuestName);
    ConnectPending = true;
    ConnectToServer(false);
}

void TMainForm::HandleRemoteConnect(const TCallbackRecord& record) {
    auto f = ReadCallbackRecord<TCbRemoteConnect>(record);
    if (!f) return;
    ConnectInfo = ParseConnectUrl(f->Url, Options.DefaultGuestName);
    ConnectPending = true;
    const TClientState state = FClient->State();
    if (state == clsIdle)
        ConnectToServer(false);
    else if (state == clsConnected)
        acDisconnect->trigger();
}

void TMainForm::HandleClosed() {
    if (ReconnectPending) {
        ReconnectPending = false;
        FClient->DoCallback(MakeCallbackRecord(TCbShowReconnect{}));
    } else if (ConnectPending) {
        ConnectToServer(false);
    }
}

void TMainForm::RememberChannelForReconnect() {
    TChannelRecord channel;
    if (FClient->OwnChannelId() < 0 ||
        !FClient->GetChannel(static_cast<std::uint32_t>(FClient->OwnChannelId()), channel))
        return;
    if (channel.IsTopLevel()) {
        ConnectInfo.Channel = channel.Name;
        ConnectInfo.SubChannel.clear();
        ConnectInfo.ChannelPassword = channel.StoredPassword;
    } else {
        ConnectInfo.SubChannel = channel.Name;
        TChannelRecord parent;
        if (FClient->GetChannel(static_cast<std::uint32_t>(channel.ParentId), parent)) {
            ConnectInfo.Channel = parent.Name;
            ConnectInfo.ChannelPassword = parent.StoredPassword;
        } else {
            ConnectInfo.Channel.clear();
            ConnectInfo.ChannelPassword.clear();
        }
    }
    CutToCapacities(ConnectInfo);
}

void TMainForm::RefreshServerView() {
    reInfo->clear();
    if (FClient->State() != clsConnected) return;
    TInfoWriter w(*reInfo);
    w.Heading(tr("服务器:"));
    w.Value(FClient->ServerName());
    w.Spacer();
    w.Heading(tr("服务器 IP:"));
    w.Value(FClient->ServerHostAndPort());
    w.Value("(" + FClient->ServerAddress() + ")");
    w.Spacer();
    w.Heading(tr("版本:"));
    w.Value(FClient->ServerVersionText());
    w.Spacer();
    w.Heading(tr("类型:"));
    w.Value(ServerTypeCaption(FClient->ServerTypeText()));
    w.Spacer();
    w.Heading(tr("系统平台:"));
    w.Value(FClient->ServerPlatformText());
    w.Spacer();
    w.Heading(tr("欢迎信息:"));
    w.Value(FClient->WelcomeText());
    w.Spacer();
    reInfo->moveCursor(QTextCursor::Start);
}

} // namespace qb
