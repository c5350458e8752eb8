// The information panel's channel and player views.

#include "sound/Codecs.h"
#include "state/Flags.h"
#include "state/Permissions.h"
#include "ui/InfoWriter.h"
#include "ui/MainForm.h"

#include <QTextBrowser>
#include <QTreeWidget>
#include <utility>

namespace qb {

void TMainForm::RefreshInfo() {
    SelectionChanged();
}

void TMainForm::RefreshChannelView(std::int32_t channelId) {
    reInfo->clear();
    if (FClient->State() != clsConnected) return;
    TChannelRecord channel;
    const bool known = channelId >= 0 && FClient->GetChannel(static_cast<std::uint32_t>(channelId), channel);
    if (!known) {
        channel = TChannelRecord{};
        channel.Name = channel.Topic = channel.Description = tr("未知").toStdString();
        channel.Codec = 0xFFFF; // no codec has this number: "unknown"
    }
    TInfoWriter w(*reInfo);
    w.Heading(tr("频道:"));
    w.Value(channel.Name);
    w.Spacer();
    w.Heading(tr("主题:"));
    w.Value(channel.Topic);
    w.Spacer();
    w.Heading(tr("频道内用户:"));
    const int players = known ? FClient->Players().CountInChannel(channel.ChannelId) : 0;
    if ((channel.ChannelFlags & cfDefault) != 0)
        w.Value(QString::number(players));
    else if ((FClient->ServerType() & stPublic) != 0 &&
             !ChannelsRelated(FClient->Channels(), channelId, FClient->OwnChannelId()))
        w.Value(QStringLiteral("?/%1").arg(channel.MaxUsers));
    else
        w.Value(QStringLiteral("%1/%2").arg(players).arg(channel.MaxUsers));
    w.Spacer();
    w.Heading(tr("编码器:"));
    w.Value(CodecName(channel.Codec));
    w.Spacer();
    w.Heading(tr("描述:"));
    w.Value(channel.Description);
    w.Spacer();
    reInfo->moveCursor(QTextCursor::Start);
}

void TMainForm::RefreshPlayerView(std::uint32_t playerId) {
    reInfo->clear();
    if (FClient->State() != clsConnected) return;
    TPlayerRecord player;
    if (!FClient->GetPlayer(playerId, player)) {
        player = TPlayerRecord{};
        player.Nickname = tr("未知").toStdString();
    }
    TInfoWriter w(*reInfo);
    // One line per set bit in the listed order; "无" only when the whole word is 0.
    auto lines = [&w](std::uint16_t word, std::initializer_list<std::pair<bool, QString>> entries) {
        if (word == 0) {
            w.Value(tr("无"));
            return;
        }
        for (const auto& [on, text] : entries)
            if (on) w.Value(text);
    };
    w.Heading(tr("用户:"));
    w.Value(player.Nickname);
    w.Spacer();
    w.Heading(tr("标记:"));
    const std::uint16_t pp = player.PlayerPrivileges;
    lines(pp, {{(pp & ppServerAdmin) != 0, tr("服务器管理员")},
               {(pp & ppSticky) != 0, tr("锁定")},
               {(pp & ppCanRegister) != 0, tr("允许注册")},
               {(pp & ppRegistered) != 0, tr("已注册")}});
    w.Spacer();
    w.Heading(tr("频道属性:"));
    const std::uint16_t cp = player.ChannelPrivileges;
    lines(cp, {{(cp & pcpAdmin) != 0, tr("频道管理员")},
               {(cp & pcpAutoOperator) != 0, tr("自动操作")},
               {(cp & pcpAutoVoice) != 0, tr("自动语音")},
               {(cp & pcpOperator) != 0, QStringLiteral("Ops")},
               {(cp & pcpVoiced) != 0, tr("语音")}});
    w.Spacer();
    w.Heading(tr("用户属性:"));
    const std::uint16_t f = player.PlayerFlags;
    const QString wantVoice = player.VoiceRequestText.empty()
                                  ? tr("请求语音")
                                  : QStringLiteral("%1 (%2)").arg(tr("请求语音"), FromUtf8(player.VoiceRequestText));
    lines(f, {{(f & pfWantVoice) != 0, wantVoice},
              {(f & pfNoWhisper) != 0, tr("不接受私聊")},
              {(f & pfAway) != 0, tr("用户离开")},
              {(f & pfInputMuted) != 0, tr("麦克风静音")},
              {(f & pfOutputMuted) != 0, tr("扬声器/耳机已静音 他听不到")},
              {(f & pfChannelCommander) != 0, tr("频道主持")}});
    w.Spacer();
    reInfo->moveCursor(QTextCursor::Start);
}

} // namespace qb
