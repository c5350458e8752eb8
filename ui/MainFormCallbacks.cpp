// How the main window presents each callback record: log lines, message-log lines, sounds, tree changes.

#include "base/LogFile.h"
#include "directory/ConnectUrl.h"
#include "state/Flags.h"
#include "state/ResultCodes.h"
#include "ui/MainForm.h"
#include "ui/RichText.h"

#include <QAction>
#include <QLabel>
#include <QTextBrowser>
#include <QTreeWidget>

namespace qb {

namespace {

const QColor ColorRed(255, 0, 0);
const QColor ColorBlue(0, 0, 255);
const QColor ColorGreen(0, 128, 0);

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
        case cb_DeleteChannel:
        case cb_ChannelChanged:
        case cb_ServerPropertiesChanged:
            if (!Initializing) RebuildTree();
            break;
        case cb_NewPlayer:
            if (auto f = ReadCallbackRecord<TCbNewPlayer>(record)) {
                LogFmt(lvDebug, lcAll, "cb_NewPlayer", "new player " + f->Nickname + " (%1) ch=%2",
                       {f->PlayerId, f->ChannelId});
                if (!Initializing) {
                    RebuildTree();
                    if (f->InSwitchedChannel == 0 &&
                        static_cast<std::int32_t>(f->ChannelId) == FClient->OwnChannelId()) {
                        WriteMessage(ColorGreen, false, QStringLiteral("%1 进入频道").arg(FromUtf8(f->Nickname)));
                        PlayPlayerSound((f->PlayerPrivileges & ppRegistered) != 0 ? 10 : 8);
                    }
                }
            }
            break;
        case cb_DeletePlayer:
            if (auto f = ReadCallbackRecord<TCbDeletePlayer>(record)) {
                LogFmt(lvDebug, lcAll, "cb_DeletePlayer", "player %1", {f->PlayerId});
                RebuildTree();
                const int left = f->WasRegistered != 0 ? 11 : 9;
                const QString nick = FromUtf8(f->Nickname);
                switch (f->Reason) {
                case 1:
                    WriteMessage(ColorBlue, false, QStringLiteral("%1 退出").arg(nick));
                    PlayPlayerSound(left);
                    break;
                case 2:
                    WriteMessage(ColorBlue, false,
                                 QStringLiteral("%1 被从服务器踢出去了，不信你去问 %2 (%3)")
                                     .arg(nick, FromUtf8(f->KickerNickname), FromUtf8(f->ReasonText)));
                    PlayPlayerSound(5);
                    break;
                case 3:
                    WriteMessage(ColorBlue, false, QStringLiteral("%1 超时退出").arg(nick));
                    PlayPlayerSound(left);
                    break;
                case 4:
                    WriteMessage(ColorBlue, false, QStringLiteral("%1 退出 (服务器下线)").arg(nick));
                    PlayPlayerSound(left);
                    break;
                case 5:
                    WriteMessage(
                        ColorBlue, false,
                        f->KickerNickname.empty()
                            ? QStringLiteral("%1 从频道 (%2) 给踢出来了！@_@").arg(nick, FromUtf8(f->ReasonText))
                            : QStringLiteral("%1 从频道给踢出去了，你问问 %2 (%3) 就知道了....$_$")
                                  .arg(nick, FromUtf8(f->KickerNickname), FromUtf8(f->ReasonText)));
                    PlayPlayerSound(5);
                    break;
                case 6:
                    WriteMessage(ColorBlue, false, QStringLiteral("%1 离开频道").arg(nick));
                    break;
                default:
                    break;
                }
            }
            break;
        case cb_PlayerSwitchChannel:
            if (auto f = ReadCallbackRecord<TCbPlayerSwitchChannel>(record)) {
                LogFmt(lvDebug, lcAll, "cb_PlayerSwitchChannel", "player %1", {f->PlayerId});
                RebuildTree();
                const QString nick = FromUtf8(f->Nickname);
                if (f->Kicked != 0)
                    WriteMessage(ColorGreen, true,
                                 QStringLiteral("%1 被从频道 %2 踢出来了(%3)")
                                     .arg(nick, FromUtf8(f->FromChannelName), FromUtf8(f->ReasonText)));
                const auto own = static_cast<std::uint32_t>(FClient->OwnChannelId());
                if (f->PlayerId == FClient->OwnPlayerId()) {
                    WriteMessage(ColorGreen, false,
                                 QStringLiteral("您已切换到频道 %1").arg(FromUtf8(f->ToChannelName)));
                    RememberChannelForReconnect();
                    PlaySound(f->Kicked != 0 ? 6 : 7);
                    IsReconnect = false;
                    UpdateSelfActions();
                } else if (f->FromChannelId == own) {
                    WriteMessage(ColorGreen, false, QStringLiteral("%1 离开频道").arg(nick));
                    if (f->Kicked != 0) PlayPlayerSound(5);
                } else if (f->ToChannelId == own) {
                    WriteMessage(ColorGreen, false, QStringLiteral("%1 进入频道").arg(nick));
                }
            }
            break;
        case cb_PlayerMovedToChannel:
            if (auto f = ReadCallbackRecord<TCbPlayerMovedToChannel>(record)) {
                LogFmt(lvDebug, lcAll, "cb_PlayerMovedToChannel", "player %1", {f->PlayerId});
                RebuildTree();
                const auto own = static_cast<std::uint32_t>(FClient->OwnChannelId());
                if (f->FromChannelId == own || f->ToChannelId == own || f->MoverId == FClient->OwnPlayerId())
                    WriteMessage(
                        ColorGreen, false,
                        QStringLiteral("%1 被 %2 请到频道 %3")
                            .arg(FromUtf8(f->Nickname), FromUtf8(f->MoverNickname), FromUtf8(f->ToChannelName)));
                if (f->PlayerId == FClient->OwnPlayerId()) {
                    RememberChannelForReconnect();
                    PlaySound(7);
                    IsReconnect = false;
                    UpdateSelfActions();
                }
            }
            break;
        case cb_initDone:
            HandleInitDone(record);
            break;
        case cb_PlayerFlagsChanged:
        case cb_PlayerMuted:
        case cb_ChannelPrivilegeChanged:
        case cb_PlayerPrivilegeChanged:
            RebuildTree();
            UpdateSelfActions();
            break;
        case cb_TextMessage:
            HandleTextMessage(record);
            break;
        case cb_SpeakStartStop:
            HandleSpeakStartStop(record);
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

void TMainForm::HandleCommandReply(const TCallbackRecord& record) {
    auto f = ReadCallbackRecord<TCbCommandReply>(record);
    if (!f) return;
    LogFmt(lvDebug, lcAll, "Command Reply", "Received error %1 on sending command %2",
           {f->ErrorCode, f->FailedCommand});
    WriteMessage(ColorRed, true, FromUtf8(ResultText(f->ErrorCode)));
    if (f->ErrorCode >= -143 && f->ErrorCode <= -140)
        PlaySound(26);
    else if (f->ErrorCode == -111)
        PlaySound(27);
    else
        PlaySound(30);
}

void TMainForm::HandleClose(const TCallbackRecord& record) {
    Log(lvDebug, lcAll, "cb_close", "close callback enter");
    if (auto f = ReadCallbackRecord<TCbClose>(record)) {
        switch (f->Reason) {
        case 1:
            WriteMessage(ColorBlue, false, QStringLiteral("连接被关闭"));
            if (!Closing) PlaySound(2);
            break;
        case 2:
            WriteMessage(ColorBlue, false,
                         QStringLiteral("可怜的你被踢出来了，是 %1 (%2) 干的，找他算账~！")
                             .arg(FromUtf8(f->KickerNickname), FromUtf8(f->ReasonText)));
            PlaySound(4);
            break;
        case 3:
            WriteMessage(ColorBlue, false, QStringLiteral("连接超时"));
            PlaySound(3);
            break;
        case 4:
            WriteMessage(ColorBlue, false, QStringLiteral("服务器下线"));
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
        WriteMessage(ColorBlue, false, QStringLiteral("连接到服务器 %1").arg(FromUtf8(f->ServerName)));
        if (!f->WelcomeText.empty()) WriteMessage(Qt::black, true, FromUtf8(f->WelcomeText));
    }
}

void TMainForm::HandleInitDone(const TCallbackRecord& record) {
    Log(lvDebug, lcAll, "cb_initDone", "initDone callback enter");
    Initializing = false;
    RebuildTree();
    if (FRootNode) tvChannels->setCurrentItem(FRootNode);
    FStatusPanel0->setText(
        QStringLiteral("%1 已连接").arg(FromUtf8(FClient->GetPlayerNickname(FClient->OwnPlayerId()))));
    UpdateSelfActions();
    PlaySound(1);
    SyncOwnFlags();
    ConnectPending = false;
    RefreshServerView();
    Log(lvDebug, lcAll, "cb_initDone", "initDone callback done");
    if (auto f = ReadCallbackRecord<TCbInitDone>(record)) {
        FHosterLink = f->HosterLink;
        ShowHosterImage(f->HosterGfxUrl, true);
    }
}

void TMainForm::HandleTextMessage(const TCallbackRecord& record) {
    auto f = ReadCallbackRecord<TCbTextMessage>(record);
    if (!f) return;
    QString label;
    switch (f->Kind) {
    case 0:
        label = QStringLiteral("服务器广播");
        break;
    case 1:
        label = QStringLiteral("频道短信");
        break;
    case 2:
        label = QStringLiteral("短信");
        break;
    default:
        label = QStringLiteral("You");
        break;
    }
    WriteMessage(MessageColor(f->Color), false,
                 QStringLiteral("[%1]  %2 说: %3").arg(label, FromUtf8(f->Nickname), FromUtf8(f->Text)));
}

void TMainForm::HandleSpeakStartStop(const TCallbackRecord& record) {
    auto f = ReadCallbackRecord<TCbSpeakStartStop>(record);
    if (!f || FClient->State() != clsConnected) return;
    UpdateSpeaking(f->PlayerId, f->Speaking != 0);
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

void TMainForm::UpdateSelfActions() {
    const std::uint16_t flags = FClient->OwnFlags();
    acpfAway->setChecked((flags & pfAway) != 0);
    acpfNoWhisper->setChecked((flags & pfNoWhisper) != 0);
    acpfInputMuted->setChecked((flags & pfInputMuted) != 0);
    acpfOutputMuted->setChecked((flags & pfOutputMuted) != 0);
    acpfWantVoice->setChecked((flags & pfWantVoice) != 0);
    acpfChannelCommander->setChecked((flags & pfChannelCommander) != 0);
}

void TMainForm::RefreshServerView() {
    reInfo->clear();
    if (FClient->State() != clsConnected) return;
    auto heading = [this](const QString& text) {
        reInfo->append(QStringLiteral("<p style=\"margin:0;font-size:11pt\"><b>%1</b></p>").arg(text.toHtmlEscaped()));
    };
    auto value = [this](const std::string& text) {
        reInfo->append(
            QStringLiteral("<p style=\"margin:0;font-size:9pt\">%1</p>").arg(PlainToLinkedHtml(FromUtf8(text))));
    };
    auto spacer = [this] { reInfo->append(QStringLiteral("<p style=\"margin:0;font-size:4pt\"></p>")); };
    heading(QStringLiteral("服务器:"));
    value(FClient->ServerName());
    spacer();
    heading(QStringLiteral("服务器 IP:"));
    value(FClient->ServerHostAndPort());
    value("(" + FClient->ServerAddress() + ")");
    spacer();
    heading(QStringLiteral("版本:"));
    value(FClient->ServerVersionText());
    spacer();
    heading(QStringLiteral("类型:"));
    value(FClient->ServerTypeText());
    spacer();
    heading(QStringLiteral("系统平台:"));
    value(FClient->ServerPlatformText());
    spacer();
    heading(QStringLiteral("欢迎信息:"));
    value(FClient->WelcomeText());
    spacer();
    reInfo->moveCursor(QTextCursor::Start);
}

} // namespace qb
