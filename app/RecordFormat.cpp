#include "app/RecordFormat.h"

#include "base/WireText.h"
#include "protocol/PacketTypes.h"
#include "state/ResultCodes.h"

#include <cstdio>
#include <type_traits>

namespace qb {

namespace {

// Builds "name key=value key=value ...".
class TLine {
public:
    explicit TLine(std::string_view name) : FText(name) {}

    template <class T>
    requires std::is_integral_v<T> TLine& Num(std::string_view key, T value) {
        Key(key);
        if constexpr (std::is_signed_v<T>)
            FText += std::to_string(static_cast<long long>(value));
        else
            FText += std::to_string(static_cast<unsigned long long>(value));
        return *this;
    }
    TLine& Text(std::string_view key, std::string_view text) {
        Key(key);
        FText += QuoteText(text);
        return *this;
    }
    // A quoted name standing after the id it belongs to.
    TLine& Name(std::string_view text) {
        FText += ' ';
        FText += QuoteText(text);
        return *this;
    }
    TLine& Raw(std::string_view key, std::string_view value) {
        Key(key);
        FText += value;
        return *this;
    }
    std::string Take() { return std::move(FText); }

private:
    void Key(std::string_view key) {
        FText += ' ';
        FText += key;
        FText += '=';
    }
    std::string FText;
};

template <std::size_t N> std::string Version(const std::array<std::uint16_t, N>& words) {
    std::string out;
    for (std::size_t i = 0; i < N; ++i) {
        if (i > 0) out += '.';
        out += std::to_string(words[i]);
    }
    return out;
}

void ChannelFields(TLine& line, const TChannelRecord& c) {
    line.Num("channel", c.ChannelId)
        .Name(c.Name)
        .Num("parent", c.ParentId)
        .Num("flags", c.ChannelFlags)
        .Num("codec", c.Codec)
        .Num("order", c.Order)
        .Num("maxusers", c.MaxUsers)
        .Text("topic", c.Topic)
        .Text("description", c.Description);
}

// The old values of the fields that changed, as old<key>=...
void ChannelChanges(TLine& line, const TChannelRecord& o, const TChannelRecord& n) {
    if (o.Name != n.Name) line.Text("oldname", o.Name);
    if (o.ParentId != n.ParentId) line.Num("oldparent", o.ParentId);
    if (o.ChannelFlags != n.ChannelFlags) line.Num("oldflags", o.ChannelFlags);
    if (o.Codec != n.Codec) line.Num("oldcodec", o.Codec);
    if (o.Order != n.Order) line.Num("oldorder", o.Order);
    if (o.MaxUsers != n.MaxUsers) line.Num("oldmaxusers", o.MaxUsers);
    if (o.Topic != n.Topic) line.Text("oldtopic", o.Topic);
    if (o.Description != n.Description) line.Text("olddescription", o.Description);
}

// Entries: cstr IpAddress, uint16 DurationMinutes, cstr BanText, Count times.
void BanEntries(TLine& line, const TCbBanList& v) {
    TByteReader reader(v.Entries);
    for (std::int32_t i = 0; i < v.Count; ++i) {
        auto ip = ReadCStr(reader, reader.Remaining());
        std::uint16_t minutes = reader.U16();
        auto text = ip ? ReadCStr(reader, reader.Remaining()) : std::nullopt;
        if (!ip || !text || !reader.Ok()) {
            line.Num("incomplete", 1);
            return;
        }
        line.Text("ip", *ip).Num("minutes", minutes).Text("text", *text);
    }
}

void Fields(TLine& line, const TCbCommandReply& v) {
    line.Num("error", v.ErrorCode).Num("command", v.FailedCommand).Name(CommandTypeName(v.FailedCommand));
    line.Num("reference", v.Reference);
    if (v.Extra != CommandReplyNoExtra) line.Num("extra", v.Extra);
    line.Text("message", ResultText(v.ErrorCode));
}
void Fields(TLine& line, const TCbClose& v) {
    line.Num("reason", v.Reason).Num("kicker", v.KickerId).Name(v.KickerNickname).Text("text", v.ReasonText);
}
void Fields(TLine& line, const TCbConnecting& v) {
    line.Text("server", v.ServerName).Text("welcome", v.WelcomeText);
}
void Fields(TLine& line, const TCbNewChannel& v) {
    ChannelFields(line, v.Channel);
}
void Fields(TLine& line, const TCbDeleteChannel& v) {
    line.Num("channel", v.ChannelId).Name(v.ChannelName).Num("by", v.ByPlayerId).Name(v.ByNickname);
}
void Fields(TLine& line, const TCbNewPlayer& v) {
    line.Num("player", v.PlayerId)
        .Text("nickname", v.Nickname)
        .Num("channel", v.ChannelId)
        .Num("flags", v.PlayerFlags)
        .Num("cprivs", v.ChannelPrivileges)
        .Num("pprivs", v.PlayerPrivileges)
        .Text("voicetext", v.VoiceRequestText)
        .Num("switched", v.InSwitchedChannel);
}
void Fields(TLine& line, const TCbDeletePlayer& v) {
    line.Num("player", v.PlayerId)
        .Text("nickname", v.Nickname)
        .Num("reason", v.Reason)
        .Text("text", v.ReasonText)
        .Num("kicker", v.KickerId)
        .Name(v.KickerNickname)
        .Num("registered", v.WasRegistered);
}
void Fields(TLine& line, const TCbPlayerSwitchChannel& v) {
    line.Num("player", v.PlayerId)
        .Text("nickname", v.Nickname)
        .Num("from", v.FromChannelId)
        .Name(v.FromChannelName)
        .Num("to", v.ToChannelId)
        .Name(v.ToChannelName)
        .Num("kicked", v.Kicked)
        .Num("cprivs", v.ChannelPrivileges);
    if (v.Kicked != 0 || !v.ReasonText.empty()) line.Text("reason", v.ReasonText);
}
void Fields(TLine& line, const TCbChannelPasswordChanged& v) {
    line.Num("channel", v.ChannelId).Name(v.ChannelName);
}
void Fields(TLine& line, const TCbInitDone& v) {
    line.Text("gfxurl", v.HosterGfxUrl).Text("link", v.HosterLink);
}
void Fields(TLine& line, const TCbChannelChanged& v) {
    ChannelFields(line, v.NewChannel);
    ChannelChanges(line, v.OldChannel, v.NewChannel);
}
void Fields(TLine& line, const TCbPlayerFlagsChanged& v) {
    line.Num("player", v.PlayerId)
        .Text("nickname", v.Nickname)
        .Num("old", v.OldFlags)
        .Num("new", v.NewFlags)
        .Num("voicerequested", v.VoiceRequested)
        .Text("voicetext", v.VoiceRequestText);
}
template <TCallbackType Code> void Fields(TLine& line, const TCbPrivilegeChange<Code>& v) {
    line.Num("player", v.PlayerId)
        .Text("nickname", v.Nickname)
        .Num("by", v.ByPlayerId)
        .Name(v.ByNickname)
        .Num("action", v.Action)
        .Num("privilege", v.Privilege);
}
void Fields(TLine& line, const TCbTextMessage& v) {
    line.Num("kind", v.Kind).Num("color", v.Color).Text("nickname", v.Nickname).Text("text", v.Text);
}
void Fields(TLine& line, const TCbSpeakStartStop& v) {
    line.Num("player", v.PlayerId).Num("speaking", v.Speaking);
}
void Fields(TLine& line, const TCbPlayerConnectionInfo& v) {
    line.Num("player", v.PlayerId)
        .Text("nickname", v.Nickname)
        .Num("channel", v.ChannelId)
        .Name(v.ChannelName)
        .Text("login", v.LoginName)
        .Text("ip", v.IpAddress)
        .Num("port", v.Port)
        .Num("connected", v.ConnectedSeconds)
        .Num("idle", v.IdleSeconds)
        .Num("ping", v.Ping)
        .Num("loss", v.PacketLoss)
        .Raw("version", Version(v.ClientVersion))
        .Text("platform", v.ClientPlatform)
        .Num("packetssent", v.PacketsSent)
        .Num("bytessent", v.BytesSent)
        .Num("packetsreceived", v.PacketsReceived)
        .Num("bytesreceived", v.BytesReceived)
        .Num("cprivs", v.ChannelPrivileges)
        .Num("pprivs", v.PlayerPrivileges);
}
void Fields(TLine& line, const TCbServerInfo& v) {
    line.Num("uptime", v.UptimeSeconds)
        .Raw("version", Version(v.ServerVersion))
        .Num("users", v.CurrentUsers)
        .Num("packetssent", v.PacketsSent)
        .Num("bytessent", v.BytesSent)
        .Num("packetsreceived", v.PacketsReceived)
        .Num("bytesreceived", v.BytesReceived)
        .Num("insecond", v.InBandwidthLastSecond)
        .Num("outsecond", v.OutBandwidthLastSecond)
        .Num("inminute", v.InBandwidthLastMinute)
        .Num("outminute", v.OutBandwidthLastMinute)
        .Num("logins", v.TotalLogins);
}
void Fields(TLine& line, const TCbPlayerMuted& v) {
    line.Num("player", v.PlayerId).Num("muted", v.Muted);
}
void Fields(TLine& line, const TCbBanList& v) {
    line.Num("count", v.Count);
    BanEntries(line, v);
}
void Fields(TLine& line, const TCbPlayerMovedToChannel& v) {
    line.Num("player", v.PlayerId)
        .Text("nickname", v.Nickname)
        .Num("from", v.FromChannelId)
        .Name(v.FromChannelName)
        .Num("to", v.ToChannelId)
        .Name(v.ToChannelName)
        .Num("cprivs", v.ChannelPrivileges)
        .Num("by", v.MoverId)
        .Name(v.MoverNickname);
}
void Fields(TLine& line, const TCbRemoteConnect& v) {
    line.Text("url", v.Url);
}
void Fields(TLine& line, const TCbConnectBookmark& v) {
    line.Text("bookmark", v.BookmarkName);
}
template <TCallbackType Code> void Fields(TLine&, const TCbSignal<Code>&) {}

template <class T> std::string Format(std::string_view name, ByteSpan record) {
    TLine line(name);
    if (auto fields = ReadCallbackRecord<T>(record))
        Fields(line, *fields);
    else
        line.Num("malformed", 1).Num("size", record.size());
    return line.Take();
}

} // namespace

std::string QuoteText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
                out += escaped;
            } else {
                out += ch;
            }
        }
    }
    out += '"';
    return out;
}

std::string FormatCallbackRecord(ByteSpan record) {
    if (record.size() < CallbackCodeSize) return TLine("cb_unknown").Num("size", record.size()).Take();
    const std::uint32_t type = LoadLE<std::uint32_t>(record, 0);
    const std::string_view name = CallbackTypeName(type);
    switch (type) {
    case cb_CommandReply:
        return Format<TCbCommandReply>(name, record);
    case cb_close:
        return Format<TCbClose>(name, record);
    case cb_connecting:
        return Format<TCbConnecting>(name, record);
    case cb_NewChannel:
        return Format<TCbNewChannel>(name, record);
    case cb_DeleteChannel:
        return Format<TCbDeleteChannel>(name, record);
    case cb_NewPlayer:
        return Format<TCbNewPlayer>(name, record);
    case cb_DeletePlayer:
        return Format<TCbDeletePlayer>(name, record);
    case cb_PlayerSwitchChannel:
        return Format<TCbPlayerSwitchChannel>(name, record);
    case cb_ChannelPasswordChanged:
        return Format<TCbChannelPasswordChanged>(name, record);
    case cb_initDone:
        return Format<TCbInitDone>(name, record);
    case cb_ChannelChanged:
        return Format<TCbChannelChanged>(name, record);
    case cb_AdminRegisterOk:
        return Format<TCbAdminRegisterOk>(name, record);
    case cb_PlayerFlagsChanged:
        return Format<TCbPlayerFlagsChanged>(name, record);
    case cb_ChannelPrivilegeChanged:
        return Format<TCbChannelPrivilegeChanged>(name, record);
    case cb_PlayerPrivilegeChanged:
        return Format<TCbPlayerPrivilegeChanged>(name, record);
    case cb_TextMessage:
        return Format<TCbTextMessage>(name, record);
    case cb_SpeakStartStop:
        return Format<TCbSpeakStartStop>(name, record);
    case cb_ShowReconnect:
        return Format<TCbShowReconnect>(name, record);
    case cb_PlayerConnectionInfo:
        return Format<TCbPlayerConnectionInfo>(name, record);
    case cb_ServerInfo:
        return Format<TCbServerInfo>(name, record);
    case cb_PlayerMuted:
        return Format<TCbPlayerMuted>(name, record);
    case cb_ServerPropertiesChanged:
        return Format<TCbServerPropertiesChanged>(name, record);
    case cb_BanList:
        return Format<TCbBanList>(name, record);
    case cb_PlayerMovedToChannel:
        return Format<TCbPlayerMovedToChannel>(name, record);
    case cb_CommandLine:
        return Format<TCbCommandLine>(name, record);
    case cb_RemoteDisconnect:
        return Format<TCbRemoteDisconnect>(name, record);
    case cb_RemoteConnect:
        return Format<TCbRemoteConnect>(name, record);
    case cb_NextChannel:
        return Format<TCbNextChannel>(name, record);
    case cb_PreviousChannel:
        return Format<TCbPreviousChannel>(name, record);
    case cb_ConnectBookmark:
        return Format<TCbConnectBookmark>(name, record);
    case cb_Closed:
        return Format<TCbClosed>(name, record);
    default:
        return TLine("cb_unknown").Num("type", type).Num("size", record.size()).Take();
    }
}

} // namespace qb
