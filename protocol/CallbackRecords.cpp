#include "protocol/CallbackRecords.h"

#include "base/LogFile.h"
#include "base/WireText.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace qb {

namespace {

constexpr TCallbackTypeInfo TypeTable[] = {
    {cb_CommandReply, "cb_CommandReply", CbCommandReplySize, false},
    {cb_close, "cb_close", CbCloseSize, false},
    {cb_connecting, "cb_connecting", CbConnectingSize, false},
    {cb_NewChannel, "cb_NewChannel", CbNewChannelSize, false},
    {cb_DeleteChannel, "cb_DeleteChannel", CbDeleteChannelSize, false},
    {cb_NewPlayer, "cb_NewPlayer", CbNewPlayerSize, false},
    {cb_DeletePlayer, "cb_DeletePlayer", CbDeletePlayerSize, false},
    {cb_PlayerSwitchChannel, "cb_PlayerSwitchChannel", CbPlayerSwitchChannelSize, false},
    {cb_ChannelPasswordChanged, "cb_ChannelPasswordChanged", CbChannelPasswordChangedSize, false},
    {cb_initDone, "cb_initDone", CbInitDoneSize, false},
    {cb_ChannelChanged, "cb_ChannelChanged", CbChannelChangedSize, false},
    {cb_AdminRegisterOk, "cb_AdminRegisterOk", CbAdminRegisterOkSize, false},
    {cb_PlayerFlagsChanged, "cb_PlayerFlagsChanged", CbPlayerFlagsChangedSize, false},
    {cb_ChannelPrivilegeChanged, "cb_ChannelPrivilegeChanged", CbChannelPrivilegeChangedSize, false},
    {cb_PlayerPrivilegeChanged, "cb_PlayerPrivilegeChanged", CbPlayerPrivilegeChangedSize, false},
    {cb_TextMessage, "cb_TextMessage", CbTextMessageSize, false},
    {cb_SpeakStartStop, "cb_SpeakStartStop", CbSpeakStartStopSize, false},
    {cb_ShowReconnect, "cb_ShowReconnect", CbShowReconnectSize, false},
    {cb_PlayerConnectionInfo, "cb_PlayerConnectionInfo", CbPlayerConnectionInfoSize, false},
    {cb_ServerInfo, "cb_ServerInfo", CbServerInfoSize, false},
    {cb_PlayerMuted, "cb_PlayerMuted", CbPlayerMutedSize, false},
    {cb_ServerPropertiesChanged, "cb_ServerPropertiesChanged", CbServerPropertiesChangedSize, false},
    {cb_BanList, "cb_BanList", CbBanListMinSize, true},
    {cb_PlayerMovedToChannel, "cb_PlayerMovedToChannel", CbPlayerMovedToChannelSize, false},
    {cb_CommandLine, "cb_CommandLine", CbCommandLineSize, false},
    {cb_RemoteDisconnect, "cb_RemoteDisconnect", CbRemoteDisconnectSize, false},
    {cb_RemoteConnect, "cb_RemoteConnect", CbRemoteConnectSize, false},
    {cb_NextChannel, "cb_NextChannel", CbNextChannelSize, false},
    {cb_PreviousChannel, "cb_PreviousChannel", CbPreviousChannelSize, false},
    {cb_ConnectBookmark, "cb_ConnectBookmark", CbConnectBookmarkSize, false},
    {cb_Closed, "cb_Closed", CbClosedSize, false},
};

const TCallbackTypeInfo* FindType(std::uint32_t type) noexcept {
    auto it = std::find_if(std::begin(TypeTable), std::end(TypeTable),
                           [type](const TCallbackTypeInfo& info) { return info.Type == type; });
    return it == std::end(TypeTable) ? nullptr : &*it;
}

// A zero-filled record of a fixed size with its type code in place. The sizes come from the type
// table and every offset below lies inside them, so the stores cannot fall outside.
class TRecordOut {
public:
    TRecordOut(TCallbackType type, std::size_t size) : FBytes(size, 0) { StoreLE<std::uint32_t>(FBytes, 0, type); }

    template <WireInteger T> void Put(std::size_t offset, T value) { StoreLE<T>(FBytes, offset, value); }
    template <std::size_t N> void PutWords(std::size_t offset, const std::array<std::uint16_t, N>& words) {
        for (std::size_t i = 0; i < N; ++i)
            StoreLE<std::uint16_t>(FBytes, offset + 2 * i, words[i]);
    }
    void Chars(std::size_t offset, std::size_t arraySize, std::string_view text) {
        WriteCharArray(FBytes, offset, arraySize, text);
    }
    void Str(std::size_t offset, std::size_t capacity, std::string_view text) {
        WriteStrN(FBytes, offset, capacity, text);
    }
    // A str[N] of UTF-8 bytes, for texts that come from this machine and never reach a peer as they are.
    void Utf8Str(std::size_t offset, std::size_t capacity, std::string_view text) {
        const std::string_view cut = CutUtf8(text, std::min<std::size_t>(capacity, 255));
        FBytes[offset] = static_cast<std::uint8_t>(cut.size());
        std::copy(cut.begin(), cut.end(), FBytes.begin() + static_cast<std::ptrdiff_t>(offset + 1));
    }
    void Channel(std::size_t offset, const TChannelRecord& channel) {
        TByteWriter writer(MutableByteSpan(FBytes).subspan(offset, ChannelCallbackSize));
        WriteChannelCallbackPart(writer, channel);
    }
    void Raw(std::size_t offset, ByteSpan bytes) {
        if (!bytes.empty()) std::copy(bytes.begin(), bytes.end(), FBytes.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    TCallbackRecord Take() { return TCallbackRecord(std::move(FBytes)); }

private:
    std::vector<std::uint8_t> FBytes;
};

class TRecordIn {
public:
    explicit TRecordIn(ByteSpan bytes) noexcept : FBytes(bytes) {}

    template <WireInteger T> T Get(std::size_t offset) const noexcept { return LoadLE<T>(FBytes, offset); }
    template <std::size_t N> void GetWords(std::size_t offset, std::array<std::uint16_t, N>& words) const noexcept {
        for (std::size_t i = 0; i < N; ++i)
            words[i] = LoadLE<std::uint16_t>(FBytes, offset + 2 * i);
    }
    std::string Chars(std::size_t offset, std::size_t arraySize) const {
        return ReadCharArray(FBytes, offset, arraySize);
    }
    std::string Str(std::size_t offset, std::size_t capacity) const { return ReadStrN(FBytes, offset, capacity); }
    std::string Utf8Str(std::size_t offset, std::size_t capacity) const {
        if (offset >= FBytes.size()) return {};
        const std::size_t length = std::min({std::size_t{FBytes[offset]}, capacity, FBytes.size() - offset - 1});
        return {reinterpret_cast<const char*>(FBytes.data() + offset + 1), length};
    }
    TChannelRecord Channel(std::size_t offset) const {
        TByteReader reader(FBytes.subspan(offset, ChannelCallbackSize));
        return ReadChannelCallbackPart(reader);
    }
    ByteSpan From(std::size_t offset) const noexcept { return FBytes.subspan(offset); }

private:
    ByteSpan FBytes;
};

// ---- Layouts. Each Encode has its Decode right below; the offsets are the record's. ----

template <TCallbackType Code> void Encode(TRecordOut&, const TCbSignal<Code>&) {}
template <TCallbackType Code> void Decode(const TRecordIn&, TCbSignal<Code>&) {}

void Encode(TRecordOut& out, const TCbCommandReply& v) {
    out.Put<std::int16_t>(4, v.ErrorCode);
    out.Put<std::uint16_t>(6, v.FailedCommand);
    out.Put<std::uint32_t>(8, v.Reference);
    out.Put<std::int32_t>(12, v.Extra);
}
void Decode(const TRecordIn& in, TCbCommandReply& v) {
    v.ErrorCode = in.Get<std::int16_t>(4);
    v.FailedCommand = in.Get<std::uint16_t>(6);
    v.Reference = in.Get<std::uint32_t>(8);
    v.Extra = in.Get<std::int32_t>(12);
}

void Encode(TRecordOut& out, const TCbClose& v) {
    out.Put<std::uint32_t>(4, v.KickerId);
    out.Chars(8, CbNameArray, v.KickerNickname);
    out.Put<std::uint16_t>(38, v.Reason);
    out.Chars(40, CbNameArray, v.ReasonText);
}
void Decode(const TRecordIn& in, TCbClose& v) {
    v.KickerId = in.Get<std::uint32_t>(4);
    v.KickerNickname = in.Chars(8, CbNameArray);
    v.Reason = in.Get<std::uint16_t>(38);
    v.ReasonText = in.Chars(40, CbNameArray);
}

void Encode(TRecordOut& out, const TCbConnecting& v) {
    out.Chars(4, CbNameArray, v.ServerName);
    out.Chars(34, CbWelcomeArray, v.WelcomeText);
}
void Decode(const TRecordIn& in, TCbConnecting& v) {
    v.ServerName = in.Chars(4, CbNameArray);
    v.WelcomeText = in.Chars(34, CbWelcomeArray);
}

void Encode(TRecordOut& out, const TCbNewChannel& v) {
    out.Channel(4, v.Channel);
}
void Decode(const TRecordIn& in, TCbNewChannel& v) {
    v.Channel = in.Channel(4);
}

void Encode(TRecordOut& out, const TCbDeleteChannel& v) {
    out.Put<std::int32_t>(4, v.ChannelId);
    out.Put<std::uint32_t>(8, v.ByPlayerId);
    out.Chars(12, CbNameArray, v.ChannelName);
    out.Chars(42, CbNameArray, v.ByNickname);
}
void Decode(const TRecordIn& in, TCbDeleteChannel& v) {
    v.ChannelId = in.Get<std::int32_t>(4);
    v.ByPlayerId = in.Get<std::uint32_t>(8);
    v.ChannelName = in.Chars(12, CbNameArray);
    v.ByNickname = in.Chars(42, CbNameArray);
}

void Encode(TRecordOut& out, const TCbNewPlayer& v) {
    out.Put<std::uint32_t>(4, v.PlayerId);
    out.Put<std::uint32_t>(8, v.ChannelId);
    out.Put<std::uint16_t>(12, v.ChannelPrivileges);
    out.Put<std::uint16_t>(14, v.PlayerPrivileges);
    out.Put<std::uint16_t>(16, v.PlayerFlags);
    out.Chars(18, CbNameArray, v.Nickname);
    out.Chars(48, CbNameArray, v.VoiceRequestText);
    out.Put<std::uint32_t>(78, 0); // always 0
    out.Put<std::uint8_t>(82, v.InSwitchedChannel);
}
void Decode(const TRecordIn& in, TCbNewPlayer& v) {
    v.PlayerId = in.Get<std::uint32_t>(4);
    v.ChannelId = in.Get<std::uint32_t>(8);
    v.ChannelPrivileges = in.Get<std::uint16_t>(12);
    v.PlayerPrivileges = in.Get<std::uint16_t>(14);
    v.PlayerFlags = in.Get<std::uint16_t>(16);
    v.Nickname = in.Chars(18, CbNameArray);
    v.VoiceRequestText = in.Chars(48, CbNameArray);
    v.InSwitchedChannel = in.Get<std::uint8_t>(82);
}

void Encode(TRecordOut& out, const TCbDeletePlayer& v) {
    out.Put<std::uint32_t>(4, v.PlayerId);
    out.Put<std::int32_t>(8, v.KickerId);
    out.Put<std::uint16_t>(12, v.Reason);
    out.Chars(14, CbNameArray, v.ReasonText);
    out.Chars(44, CbNameArray, v.Nickname);
    out.Chars(74, CbNameArray, v.KickerNickname);
    out.Put<std::uint8_t>(104, v.WasRegistered);
}
void Decode(const TRecordIn& in, TCbDeletePlayer& v) {
    v.PlayerId = in.Get<std::uint32_t>(4);
    v.KickerId = in.Get<std::int32_t>(8);
    v.Reason = in.Get<std::uint16_t>(12);
    v.ReasonText = in.Chars(14, CbNameArray);
    v.Nickname = in.Chars(44, CbNameArray);
    v.KickerNickname = in.Chars(74, CbNameArray);
    v.WasRegistered = in.Get<std::uint8_t>(104);
}

// Offsets 4 to 107 are shared by cb_PlayerSwitchChannel and cb_PlayerMovedToChannel.
template <class T> void EncodeChannelMove(TRecordOut& out, const T& v) {
    out.Put<std::uint32_t>(4, v.PlayerId);
    out.Chars(8, CbNameArray, v.Nickname);
    out.Put<std::uint32_t>(38, v.FromChannelId);
    out.Chars(42, CbNameArray, v.FromChannelName);
    out.Put<std::uint32_t>(72, v.ToChannelId);
    out.Chars(76, CbNameArray, v.ToChannelName);
    out.Put<std::uint16_t>(106, v.ChannelPrivileges);
}
template <class T> void DecodeChannelMove(const TRecordIn& in, T& v) {
    v.PlayerId = in.Get<std::uint32_t>(4);
    v.Nickname = in.Chars(8, CbNameArray);
    v.FromChannelId = in.Get<std::uint32_t>(38);
    v.FromChannelName = in.Chars(42, CbNameArray);
    v.ToChannelId = in.Get<std::uint32_t>(72);
    v.ToChannelName = in.Chars(76, CbNameArray);
    v.ChannelPrivileges = in.Get<std::uint16_t>(106);
}

void Encode(TRecordOut& out, const TCbPlayerSwitchChannel& v) {
    EncodeChannelMove(out, v);
    out.Put<std::uint8_t>(108, v.Kicked);
    out.Chars(109, CbNameArray, v.ReasonText);
}
void Decode(const TRecordIn& in, TCbPlayerSwitchChannel& v) {
    DecodeChannelMove(in, v);
    v.Kicked = in.Get<std::uint8_t>(108);
    v.ReasonText = in.Chars(109, CbNameArray);
}

void Encode(TRecordOut& out, const TCbPlayerMovedToChannel& v) {
    EncodeChannelMove(out, v);
    out.Chars(108, CbNameArray, v.MoverNickname);
    out.Put<std::uint32_t>(138, v.MoverId);
}
void Decode(const TRecordIn& in, TCbPlayerMovedToChannel& v) {
    DecodeChannelMove(in, v);
    v.MoverNickname = in.Chars(108, CbNameArray);
    v.MoverId = in.Get<std::uint32_t>(138);
}

void Encode(TRecordOut& out, const TCbChannelPasswordChanged& v) {
    out.Put<std::uint32_t>(4, v.ChannelId);
    out.Chars(8, CbNameArray, v.ChannelName);
}
void Decode(const TRecordIn& in, TCbChannelPasswordChanged& v) {
    v.ChannelId = in.Get<std::uint32_t>(4);
    v.ChannelName = in.Chars(8, CbNameArray);
}

void Encode(TRecordOut& out, const TCbInitDone& v) {
    out.Chars(4, CbUrlArray, v.HosterGfxUrl);
    out.Chars(261, CbUrlArray, v.HosterLink);
}
void Decode(const TRecordIn& in, TCbInitDone& v) {
    v.HosterGfxUrl = in.Chars(4, CbUrlArray);
    v.HosterLink = in.Chars(261, CbUrlArray);
}

void Encode(TRecordOut& out, const TCbChannelChanged& v) {
    out.Channel(4, v.OldChannel);
    out.Channel(4 + ChannelCallbackSize, v.NewChannel);
}
void Decode(const TRecordIn& in, TCbChannelChanged& v) {
    v.OldChannel = in.Channel(4);
    v.NewChannel = in.Channel(4 + ChannelCallbackSize);
}

void Encode(TRecordOut& out, const TCbPlayerFlagsChanged& v) {
    out.Put<std::uint32_t>(4, v.PlayerId);
    out.Chars(8, CbNameArray, v.Nickname);
    out.Put<std::uint16_t>(38, v.OldFlags);
    out.Put<std::uint16_t>(40, v.NewFlags);
    out.Put<std::uint8_t>(42, v.VoiceRequested);
    out.Chars(43, CbNameArray, v.VoiceRequestText);
}
void Decode(const TRecordIn& in, TCbPlayerFlagsChanged& v) {
    v.PlayerId = in.Get<std::uint32_t>(4);
    v.Nickname = in.Chars(8, CbNameArray);
    v.OldFlags = in.Get<std::uint16_t>(38);
    v.NewFlags = in.Get<std::uint16_t>(40);
    v.VoiceRequested = in.Get<std::uint8_t>(42);
    v.VoiceRequestText = in.Chars(43, CbNameArray);
}

template <TCallbackType Code> void Encode(TRecordOut& out, const TCbPrivilegeChange<Code>& v) {
    out.Put<std::uint32_t>(4, v.PlayerId);
    out.Chars(8, CbNameArray, v.Nickname);
    out.Put<std::uint32_t>(38, v.ByPlayerId);
    out.Chars(42, CbNameArray, v.ByNickname);
    out.Put<std::uint8_t>(72, v.Action);
    out.Put<std::uint8_t>(73, v.Privilege);
}
template <TCallbackType Code> void Decode(const TRecordIn& in, TCbPrivilegeChange<Code>& v) {
    v.PlayerId = in.Get<std::uint32_t>(4);
    v.Nickname = in.Chars(8, CbNameArray);
    v.ByPlayerId = in.Get<std::uint32_t>(38);
    v.ByNickname = in.Chars(42, CbNameArray);
    v.Action = in.Get<std::uint8_t>(72);
    v.Privilege = in.Get<std::uint8_t>(73);
}

void Encode(TRecordOut& out, const TCbTextMessage& v) {
    out.Put<std::uint32_t>(4, v.Color);
    out.Put<std::uint8_t>(8, v.Kind);
    out.Chars(9, CbNameArray, v.Nickname);
    out.Chars(39, CbMessageArray, v.Text);
}
void Decode(const TRecordIn& in, TCbTextMessage& v) {
    v.Color = in.Get<std::uint32_t>(4);
    v.Kind = in.Get<std::uint8_t>(8);
    v.Nickname = in.Chars(9, CbNameArray);
    v.Text = in.Chars(39, CbMessageArray);
}

void Encode(TRecordOut& out, const TCbSpeakStartStop& v) {
    out.Put<std::uint32_t>(4, v.PlayerId);
    out.Put<std::uint8_t>(8, v.Speaking);
}
void Decode(const TRecordIn& in, TCbSpeakStartStop& v) {
    v.PlayerId = in.Get<std::uint32_t>(4);
    v.Speaking = in.Get<std::uint8_t>(8);
}

void Encode(TRecordOut& out, const TCbPlayerConnectionInfo& v) {
    out.Put<std::uint32_t>(4, v.PlayerId);
    out.Put<std::uint32_t>(8, v.ConnectedSeconds);
    out.Put<std::uint16_t>(12, v.PacketLoss);
    out.Put<std::uint16_t>(14, v.Ping);
    out.Put<std::uint32_t>(16, v.IdleSeconds);
    out.PutWords(20, v.ClientVersion);
    out.Put<std::uint32_t>(28, v.PacketsSent);
    out.Put<std::uint32_t>(32, v.BytesSent);
    out.Put<std::uint32_t>(36, v.PacketsReceived);
    out.Put<std::uint32_t>(40, v.BytesReceived);
    out.Chars(44, CbNameArray, v.IpAddress);
    out.Put<std::uint16_t>(74, v.Port);
    out.Chars(76, CbNameArray, v.LoginName);
    out.Put<std::uint32_t>(106, v.ChannelId);
    out.Put<std::uint16_t>(110, v.ChannelPrivileges);
    out.Put<std::uint16_t>(112, v.PlayerPrivileges);
    out.Chars(114, CbNameArray, v.Nickname);
    out.Chars(144, CbNameArray, v.ChannelName);
    out.Chars(174, CbNameArray, v.ClientPlatform);
}
void Decode(const TRecordIn& in, TCbPlayerConnectionInfo& v) {
    v.PlayerId = in.Get<std::uint32_t>(4);
    v.ConnectedSeconds = in.Get<std::uint32_t>(8);
    v.PacketLoss = in.Get<std::uint16_t>(12);
    v.Ping = in.Get<std::uint16_t>(14);
    v.IdleSeconds = in.Get<std::uint32_t>(16);
    in.GetWords(20, v.ClientVersion);
    v.PacketsSent = in.Get<std::uint32_t>(28);
    v.BytesSent = in.Get<std::uint32_t>(32);
    v.PacketsReceived = in.Get<std::uint32_t>(36);
    v.BytesReceived = in.Get<std::uint32_t>(40);
    v.IpAddress = in.Chars(44, CbNameArray);
    v.Port = in.Get<std::uint16_t>(74);
    v.LoginName = in.Chars(76, CbNameArray);
    v.ChannelId = in.Get<std::uint32_t>(106);
    v.ChannelPrivileges = in.Get<std::uint16_t>(110);
    v.PlayerPrivileges = in.Get<std::uint16_t>(112);
    v.Nickname = in.Chars(114, CbNameArray);
    v.ChannelName = in.Chars(144, CbNameArray);
    v.ClientPlatform = in.Chars(174, CbNameArray);
}

void Encode(TRecordOut& out, const TCbServerInfo& v) {
    out.Put<std::uint32_t>(4, v.UptimeSeconds);
    out.Put<std::uint32_t>(8, v.Unused);
    out.PutWords(12, v.ServerVersion);
    out.Put<std::uint32_t>(20, v.CurrentUsers);
    out.Put<std::uint64_t>(24, v.PacketsSent);
    out.Put<std::uint64_t>(32, v.BytesSent);
    out.Put<std::uint64_t>(40, v.PacketsReceived);
    out.Put<std::uint64_t>(48, v.BytesReceived);
    out.Put<std::uint32_t>(56, v.InBandwidthLastSecond);
    out.Put<std::uint32_t>(60, v.OutBandwidthLastSecond);
    out.Put<std::uint32_t>(64, v.InBandwidthLastMinute);
    out.Put<std::uint32_t>(68, v.OutBandwidthLastMinute);
    out.Put<std::uint64_t>(72, v.TotalLogins);
}
void Decode(const TRecordIn& in, TCbServerInfo& v) {
    v.UptimeSeconds = in.Get<std::uint32_t>(4);
    v.Unused = in.Get<std::uint32_t>(8);
    in.GetWords(12, v.ServerVersion);
    v.CurrentUsers = in.Get<std::uint32_t>(20);
    v.PacketsSent = in.Get<std::uint64_t>(24);
    v.BytesSent = in.Get<std::uint64_t>(32);
    v.PacketsReceived = in.Get<std::uint64_t>(40);
    v.BytesReceived = in.Get<std::uint64_t>(48);
    v.InBandwidthLastSecond = in.Get<std::uint32_t>(56);
    v.OutBandwidthLastSecond = in.Get<std::uint32_t>(60);
    v.InBandwidthLastMinute = in.Get<std::uint32_t>(64);
    v.OutBandwidthLastMinute = in.Get<std::uint32_t>(68);
    v.TotalLogins = in.Get<std::uint64_t>(72);
}

void Encode(TRecordOut& out, const TCbPlayerMuted& v) {
    out.Put<std::uint32_t>(4, v.PlayerId);
    out.Put<std::uint8_t>(8, v.Muted);
}
void Decode(const TRecordIn& in, TCbPlayerMuted& v) {
    v.PlayerId = in.Get<std::uint32_t>(4);
    v.Muted = in.Get<std::uint8_t>(8);
}

void Encode(TRecordOut& out, const TCbBanList& v) {
    out.Put<std::int32_t>(4, v.Count);
    out.Raw(CbBanListMinSize, v.Entries);
}
void Decode(const TRecordIn& in, TCbBanList& v) {
    v.Count = in.Get<std::int32_t>(4);
    ByteSpan entries = in.From(CbBanListMinSize);
    v.Entries.assign(entries.begin(), entries.end());
}

// A URL is the user's UTF-8, as the command line and the clipboard give it; only what it carries to the
// wire takes the peers' code page, and its host name must not lose characters on the way.
void Encode(TRecordOut& out, const TCbRemoteConnect& v) {
    out.Utf8Str(4, CbCommandTextCapacity, v.Url);
}
void Decode(const TRecordIn& in, TCbRemoteConnect& v) {
    v.Url = in.Utf8Str(4, CbCommandTextCapacity);
}

void Encode(TRecordOut& out, const TCbConnectBookmark& v) {
    out.Str(4, CbCommandTextCapacity, v.BookmarkName);
}
void Decode(const TRecordIn& in, TCbConnectBookmark& v) {
    v.BookmarkName = in.Str(4, CbCommandTextCapacity);
}

template <class T> std::size_t RecordSize(const T&) noexcept {
    return T::Size;
}
std::size_t RecordSize(const TCbBanList& v) noexcept {
    return CbBanListMinSize + v.Entries.size();
}

} // namespace

std::span<const TCallbackTypeInfo> CallbackTypes() noexcept {
    return TypeTable;
}

std::string_view CallbackTypeName(std::uint32_t type) noexcept {
    const TCallbackTypeInfo* info = FindType(type);
    return info ? info->Name : std::string_view();
}

std::size_t CallbackRecordSize(std::uint32_t type) noexcept {
    const TCallbackTypeInfo* info = FindType(type);
    return info ? info->Size : 0;
}

std::uint32_t TCallbackRecord::Type() const noexcept {
    return FBytes.size() < CallbackCodeSize ? NoCallbackType : LoadLE<std::uint32_t>(FBytes, 0);
}

template <CallbackFields T> TCallbackRecord MakeCallbackRecord(const T& fields) {
    TRecordOut out(T::Type, RecordSize(fields));
    Encode(out, fields);
    return out.Take();
}

template <CallbackFields T> std::optional<T> ReadCallbackRecord(ByteSpan record) {
    if (record.size() < T::Size || LoadLE<std::uint32_t>(record, 0) != T::Type) return std::nullopt;
    T fields;
    Decode(TRecordIn(record), fields);
    return fields;
}

#define QB_CALLBACK_FIELDS(T)                                                                                          \
    template TCallbackRecord MakeCallbackRecord<T>(const T&);                                                          \
    template std::optional<T> ReadCallbackRecord<T>(ByteSpan);

QB_CALLBACK_FIELDS(TCbCommandReply)
QB_CALLBACK_FIELDS(TCbClose)
QB_CALLBACK_FIELDS(TCbConnecting)
QB_CALLBACK_FIELDS(TCbNewChannel)
QB_CALLBACK_FIELDS(TCbDeleteChannel)
QB_CALLBACK_FIELDS(TCbNewPlayer)
QB_CALLBACK_FIELDS(TCbDeletePlayer)
QB_CALLBACK_FIELDS(TCbPlayerSwitchChannel)
QB_CALLBACK_FIELDS(TCbChannelPasswordChanged)
QB_CALLBACK_FIELDS(TCbInitDone)
QB_CALLBACK_FIELDS(TCbChannelChanged)
QB_CALLBACK_FIELDS(TCbAdminRegisterOk)
QB_CALLBACK_FIELDS(TCbPlayerFlagsChanged)
QB_CALLBACK_FIELDS(TCbChannelPrivilegeChanged)
QB_CALLBACK_FIELDS(TCbPlayerPrivilegeChanged)
QB_CALLBACK_FIELDS(TCbTextMessage)
QB_CALLBACK_FIELDS(TCbSpeakStartStop)
QB_CALLBACK_FIELDS(TCbShowReconnect)
QB_CALLBACK_FIELDS(TCbPlayerConnectionInfo)
QB_CALLBACK_FIELDS(TCbServerInfo)
QB_CALLBACK_FIELDS(TCbPlayerMuted)
QB_CALLBACK_FIELDS(TCbServerPropertiesChanged)
QB_CALLBACK_FIELDS(TCbBanList)
QB_CALLBACK_FIELDS(TCbPlayerMovedToChannel)
QB_CALLBACK_FIELDS(TCbCommandLine)
QB_CALLBACK_FIELDS(TCbRemoteDisconnect)
QB_CALLBACK_FIELDS(TCbRemoteConnect)
QB_CALLBACK_FIELDS(TCbNextChannel)
QB_CALLBACK_FIELDS(TCbPreviousChannel)
QB_CALLBACK_FIELDS(TCbConnectBookmark)
QB_CALLBACK_FIELDS(TCbClosed)

#undef QB_CALLBACK_FIELDS

TCallbackRecord MakeRawCallbackRecord(TCallbackType type, ByteSpan body) {
    TRecordOut out(type, CallbackCodeSize + body.size());
    out.Raw(CallbackCodeSize, body);
    return out.Take();
}

bool DoCallback(const TCallbackSink& sink, ByteSpan record) {
    if (!sink) return false;
    try {
        return sink(record.data(), record.size());
    } catch (const std::exception& e) {
        LogFmt(lvError, lcAll, "TClient.DoCallback", "exception %1: %2",
               {ExceptionClassName(e), std::string_view(e.what())});
    } catch (...) {
        LogFmt(lvError, lcAll, "TClient.DoCallback", "exception %1: %2", {"unknown", ""});
    }
    return false;
}

} // namespace qb
