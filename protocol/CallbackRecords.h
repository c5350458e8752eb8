#pragma once

// Callback records: the self-contained byte records in which the client's threads (and a few other
// parts of the program) report events to the user interface. A record starts with a uint32 type code;
// the fields after it sit at fixed offsets, little-endian, texts as zero-terminated char arrays in the
// peers' code page (so a field holds as many characters as the wire field it came from), cut to whole
// characters.
//
// Each type has a plain struct with its fields, a builder (MakeCallbackRecord) that lays the struct out
// in exactly the record's size, and a reader (ReadCallbackRecord<T>) that refuses records of another
// type or shorter than the type's size. Where each field sits is written once, in the type's table in
// protocol/CallbackLayout.h.
//
// Ownership: a TCallbackRecord owns its bytes. A sink gets a record it does not own and copies what it
// keeps.

#include "base/Bytes.h"
#include "state/Records.h"

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qb {

enum TCallbackType : std::uint32_t {
    cb_CommandReply = 0,
    cb_close = 1,
    cb_connecting = 2,
    cb_NewChannel = 3,
    cb_DeleteChannel = 4,
    cb_NewPlayer = 5,
    cb_DeletePlayer = 6,
    cb_PlayerSwitchChannel = 7,
    cb_ChannelPasswordChanged = 8,
    cb_initDone = 9,
    cb_ChannelChanged = 10,
    cb_AdminRegisterOk = 12,
    cb_PlayerFlagsChanged = 13,
    cb_ChannelPrivilegeChanged = 14,
    cb_PlayerPrivilegeChanged = 15,
    cb_TextMessage = 16,
    cb_SpeakStartStop = 17,
    cb_ShowReconnect = 18,
    cb_PlayerConnectionInfo = 19,
    cb_ServerInfo = 20,
    cb_PlayerMuted = 21,
    cb_ServerPropertiesChanged = 22,
    cb_BanList = 23,
    cb_PlayerMovedToChannel = 24,
    cb_CommandLine = 40,
    cb_RemoteDisconnect = 41,
    cb_RemoteConnect = 42,
    cb_NextChannel = 44,
    cb_PreviousChannel = 45,
    cb_ConnectBookmark = 46,
    cb_Closed = 50,
};

// Record sizes in bytes. cb_BanList varies (the reply packet's size minus 20); its constant is the
// smallest record, Count without entries.
constexpr std::size_t CallbackCodeSize = 4; // the type code; also the whole of a record without fields
constexpr std::size_t CbCommandReplySize = 16;
constexpr std::size_t CbCloseSize = 70;
constexpr std::size_t CbConnectingSize = 290;
constexpr std::size_t CbNewChannelSize = 4408;
constexpr std::size_t CbDeleteChannelSize = 72;
constexpr std::size_t CbNewPlayerSize = 83;
constexpr std::size_t CbDeletePlayerSize = 105;
constexpr std::size_t CbPlayerSwitchChannelSize = 139;
constexpr std::size_t CbChannelPasswordChangedSize = 38;
constexpr std::size_t CbInitDoneSize = 518;
constexpr std::size_t CbChannelChangedSize = 8812;
constexpr std::size_t CbAdminRegisterOkSize = 4;
constexpr std::size_t CbPlayerFlagsChangedSize = 73;
constexpr std::size_t CbChannelPrivilegeChangedSize = 74;
constexpr std::size_t CbPlayerPrivilegeChangedSize = 74;
constexpr std::size_t CbTextMessageSize = 4136;
constexpr std::size_t CbSpeakStartStopSize = 9;
constexpr std::size_t CbShowReconnectSize = 4;
constexpr std::size_t CbPlayerConnectionInfoSize = 204;
constexpr std::size_t CbServerInfoSize = 80;
constexpr std::size_t CbPlayerMutedSize = 9;
constexpr std::size_t CbServerPropertiesChangedSize = 4;
constexpr std::size_t CbBanListMinSize = 8;
constexpr std::size_t CbPlayerMovedToChannelSize = 142;
constexpr std::size_t CbCommandLineSize = 4;
constexpr std::size_t CbRemoteDisconnectSize = 4;
constexpr std::size_t CbRemoteConnectSize = 260;
constexpr std::size_t CbNextChannelSize = 4;
constexpr std::size_t CbPreviousChannelSize = 4;
constexpr std::size_t CbConnectBookmarkSize = 260;
constexpr std::size_t CbClosedSize = 4;

// Bytes of the char arrays the records use.
constexpr std::size_t CbNameArray = 30;            // names, nicknames, reason and request texts
constexpr std::size_t CbWelcomeArray = 256;        // cb_connecting WelcomeText
constexpr std::size_t CbUrlArray = 257;            // cb_initDone texts
constexpr std::size_t CbMessageArray = 4097;       // cb_TextMessage Text
constexpr std::size_t CbCommandTextCapacity = 255; // str[255] of cb_RemoteConnect and cb_ConnectBookmark

// cb_CommandReply Extra when the error packet carried none.
constexpr std::int32_t CommandReplyNoExtra = 2147483647;
// cb_TextMessage Kind of the client's own echo of a message it sent.
constexpr std::uint8_t TextMessageOwnEcho = 250;
// Type() of a record too short to hold a type code.
constexpr std::uint32_t NoCallbackType = 0xFFFFFFFFu;

struct TCallbackTypeInfo {
    TCallbackType Type;
    std::string_view Name; // "cb_close", ...
    std::size_t Size;      // for cb_BanList the smallest size
    bool VariableSize;
};

// Every record type, in type order.
std::span<const TCallbackTypeInfo> CallbackTypes() noexcept;
// "cb_..." for a known type, "" otherwise.
std::string_view CallbackTypeName(std::uint32_t type) noexcept;
// The record size of a known type (cb_BanList: the smallest), 0 otherwise.
std::size_t CallbackRecordSize(std::uint32_t type) noexcept;

// An owned record.
class TCallbackRecord {
public:
    TCallbackRecord() = default;
    explicit TCallbackRecord(std::vector<std::uint8_t> bytes) noexcept : FBytes(std::move(bytes)) {}
    // Copies `bytes`.
    explicit TCallbackRecord(ByteSpan bytes) : FBytes(bytes.begin(), bytes.end()) {}

    // The type code at offset 0, NoCallbackType when the record is shorter than 4 bytes.
    std::uint32_t Type() const noexcept;
    std::size_t Size() const noexcept { return FBytes.size(); }
    const std::uint8_t* Data() const noexcept { return FBytes.data(); }
    ByteSpan Bytes() const noexcept { return FBytes; }

    friend bool operator==(const TCallbackRecord&, const TCallbackRecord&) = default;

private:
    std::vector<std::uint8_t> FBytes;
};

// ---- Field structs, one per record type ----

// Records that consist of their type code only.
template <TCallbackType Code> struct TCbSignal {
    static constexpr TCallbackType Type = Code;
    static constexpr std::size_t Size = CallbackCodeSize;
    friend bool operator==(const TCbSignal&, const TCbSignal&) = default;
};
using TCbAdminRegisterOk = TCbSignal<cb_AdminRegisterOk>;
using TCbShowReconnect = TCbSignal<cb_ShowReconnect>;
using TCbServerPropertiesChanged = TCbSignal<cb_ServerPropertiesChanged>;
using TCbCommandLine = TCbSignal<cb_CommandLine>;
using TCbRemoteDisconnect = TCbSignal<cb_RemoteDisconnect>;
using TCbNextChannel = TCbSignal<cb_NextChannel>;
using TCbPreviousChannel = TCbSignal<cb_PreviousChannel>;
using TCbClosed = TCbSignal<cb_Closed>;

struct TCbCommandReply {
    static constexpr TCallbackType Type = cb_CommandReply;
    static constexpr std::size_t Size = CbCommandReplySize;
    std::int16_t ErrorCode = 0;
    std::uint16_t FailedCommand = 0;
    std::uint32_t Reference = 0;
    std::int32_t Extra = CommandReplyNoExtra;
    friend bool operator==(const TCbCommandReply&, const TCbCommandReply&) = default;
};

struct TCbClose {
    static constexpr TCallbackType Type = cb_close;
    static constexpr std::size_t Size = CbCloseSize;
    std::uint32_t KickerId = 0;
    std::string KickerNickname;
    std::uint16_t Reason = 0; // 1 closed, 2 kicked from the server, 3 timed out, 4 server went offline
    std::string ReasonText;
    friend bool operator==(const TCbClose&, const TCbClose&) = default;
};

struct TCbConnecting {
    static constexpr TCallbackType Type = cb_connecting;
    static constexpr std::size_t Size = CbConnectingSize;
    std::string ServerName;
    std::string WelcomeText;
    friend bool operator==(const TCbConnecting&, const TCbConnecting&) = default;
};

// The channel's first 4,404 bytes; StoredPassword is not part of the record.
struct TCbNewChannel {
    static constexpr TCallbackType Type = cb_NewChannel;
    static constexpr std::size_t Size = CbNewChannelSize;
    TChannelRecord Channel;
    friend bool operator==(const TCbNewChannel&, const TCbNewChannel&) = default;
};

struct TCbDeleteChannel {
    static constexpr TCallbackType Type = cb_DeleteChannel;
    static constexpr std::size_t Size = CbDeleteChannelSize;
    std::int32_t ChannelId = 0;
    std::uint32_t ByPlayerId = 0;
    std::string ChannelName;
    std::string ByNickname;
    friend bool operator==(const TCbDeleteChannel&, const TCbDeleteChannel&) = default;
};

struct TCbNewPlayer {
    static constexpr TCallbackType Type = cb_NewPlayer;
    static constexpr std::size_t Size = CbNewPlayerSize;
    std::uint32_t PlayerId = 0;
    std::uint32_t ChannelId = 0;
    std::uint16_t ChannelPrivileges = 0;
    std::uint16_t PlayerPrivileges = 0;
    std::uint16_t PlayerFlags = 0;
    std::string Nickname;
    std::string VoiceRequestText;
    std::uint8_t InSwitchedChannel = 0; // 1 only from NotifyPlayersInSwitchedChannel
    friend bool operator==(const TCbNewPlayer&, const TCbNewPlayer&) = default;
};

struct TCbDeletePlayer {
    static constexpr TCallbackType Type = cb_DeletePlayer;
    static constexpr std::size_t Size = CbDeletePlayerSize;
    std::uint32_t PlayerId = 0;
    std::int32_t KickerId = 0; // 0 none, -1 after a channel kick
    std::uint16_t Reason = 0;  // 1 to 6 as the server sent it, 7 left the client's scope
    std::string ReasonText;
    std::string Nickname;
    std::string KickerNickname; // only for reasons 2 and 5
    std::uint8_t WasRegistered = 0;
    friend bool operator==(const TCbDeletePlayer&, const TCbDeletePlayer&) = default;
};

struct TCbPlayerSwitchChannel {
    static constexpr TCallbackType Type = cb_PlayerSwitchChannel;
    static constexpr std::size_t Size = CbPlayerSwitchChannelSize;
    std::uint32_t PlayerId = 0;
    std::string Nickname;
    std::uint32_t FromChannelId = 0;
    std::string FromChannelName;
    std::uint32_t ToChannelId = 0;
    std::string ToChannelName;
    std::uint16_t ChannelPrivileges = 0; // in the new channel
    std::uint8_t Kicked = 0;
    std::string ReasonText;
    friend bool operator==(const TCbPlayerSwitchChannel&, const TCbPlayerSwitchChannel&) = default;
};

struct TCbChannelPasswordChanged {
    static constexpr TCallbackType Type = cb_ChannelPasswordChanged;
    static constexpr std::size_t Size = CbChannelPasswordChangedSize;
    std::uint32_t ChannelId = 0;
    std::string ChannelName;
    friend bool operator==(const TCbChannelPasswordChanged&, const TCbChannelPasswordChanged&) = default;
};

struct TCbInitDone {
    static constexpr TCallbackType Type = cb_initDone;
    static constexpr std::size_t Size = CbInitDoneSize;
    std::string HosterGfxUrl;
    std::string HosterLink;
    friend bool operator==(const TCbInitDone&, const TCbInitDone&) = default;
};

// Both channels as their first 4,404 bytes.
struct TCbChannelChanged {
    static constexpr TCallbackType Type = cb_ChannelChanged;
    static constexpr std::size_t Size = CbChannelChangedSize;
    TChannelRecord OldChannel;
    TChannelRecord NewChannel;
    friend bool operator==(const TCbChannelChanged&, const TCbChannelChanged&) = default;
};

struct TCbPlayerFlagsChanged {
    static constexpr TCallbackType Type = cb_PlayerFlagsChanged;
    static constexpr std::size_t Size = CbPlayerFlagsChangedSize;
    std::uint32_t PlayerId = 0;
    std::string Nickname;
    std::uint16_t OldFlags = 0;
    std::uint16_t NewFlags = 0;
    std::uint8_t VoiceRequested = 0;
    std::string VoiceRequestText;
    friend bool operator==(const TCbPlayerFlagsChanged&, const TCbPlayerFlagsChanged&) = default;
};

// cb_ChannelPrivilegeChanged and cb_PlayerPrivilegeChanged share their layout.
template <TCallbackType Code> struct TCbPrivilegeChange {
    static constexpr TCallbackType Type = Code;
    static constexpr std::size_t Size = CbChannelPrivilegeChangedSize;
    std::uint32_t PlayerId = 0;
    std::string Nickname;
    std::uint32_t ByPlayerId = 0;
    std::string ByNickname;
    std::uint8_t Action = 0;    // 0/1 grant (1: by the server), 2/3 revoke (3: by the server)
    std::uint8_t Privilege = 0; // bit number
    friend bool operator==(const TCbPrivilegeChange&, const TCbPrivilegeChange&) = default;
};
using TCbChannelPrivilegeChanged = TCbPrivilegeChange<cb_ChannelPrivilegeChanged>;
using TCbPlayerPrivilegeChanged = TCbPrivilegeChange<cb_PlayerPrivilegeChanged>;

struct TCbTextMessage {
    static constexpr TCallbackType Type = cb_TextMessage;
    static constexpr std::size_t Size = CbTextMessageSize;
    std::uint32_t Color = 0;
    std::uint8_t Kind = 0; // 0 to everyone, 1 to a channel, 2 to a player, TextMessageOwnEcho
    std::string Nickname;  // the sender; in an own echo the recipient player or channel
    std::string Text;
    friend bool operator==(const TCbTextMessage&, const TCbTextMessage&) = default;
};

struct TCbSpeakStartStop {
    static constexpr TCallbackType Type = cb_SpeakStartStop;
    static constexpr std::size_t Size = CbSpeakStartStopSize;
    std::uint32_t PlayerId = 0;
    std::uint8_t Speaking = 0; // 1 started, 0 stopped
    friend bool operator==(const TCbSpeakStartStop&, const TCbSpeakStartStop&) = default;
};

struct TCbPlayerConnectionInfo {
    static constexpr TCallbackType Type = cb_PlayerConnectionInfo;
    static constexpr std::size_t Size = CbPlayerConnectionInfoSize;
    std::uint32_t PlayerId = 0;
    std::uint32_t ConnectedSeconds = 0;
    std::uint16_t PacketLoss = 0; // hundredths of a percent
    std::uint16_t Ping = 0;       // ms
    std::uint32_t IdleSeconds = 0;
    std::array<std::uint16_t, 4> ClientVersion{};
    std::uint32_t PacketsSent = 0;
    std::uint32_t BytesSent = 0;
    std::uint32_t PacketsReceived = 0;
    std::uint32_t BytesReceived = 0;
    std::string IpAddress;
    std::uint16_t Port = 0;
    std::string LoginName;
    std::uint32_t ChannelId = 0;
    std::uint16_t ChannelPrivileges = 0;
    std::uint16_t PlayerPrivileges = 0;
    std::string Nickname;    // from the client's list, empty if unknown
    std::string ChannelName; // from the client's list
    std::string ClientPlatform;
    friend bool operator==(const TCbPlayerConnectionInfo&, const TCbPlayerConnectionInfo&) = default;
};

// The reply packet's bytes 24 to 99 from offset 4.
struct TCbServerInfo {
    static constexpr TCallbackType Type = cb_ServerInfo;
    static constexpr std::size_t Size = CbServerInfoSize;
    std::uint32_t UptimeSeconds = 0;
    std::uint32_t Unused = 0; // carried through unchanged
    std::array<std::uint16_t, 4> ServerVersion{};
    std::uint32_t CurrentUsers = 0;
    std::uint64_t PacketsSent = 0;
    std::uint64_t BytesSent = 0;
    std::uint64_t PacketsReceived = 0;
    std::uint64_t BytesReceived = 0;
    std::uint32_t InBandwidthLastSecond = 0;
    std::uint32_t OutBandwidthLastSecond = 0;
    std::uint32_t InBandwidthLastMinute = 0;
    std::uint32_t OutBandwidthLastMinute = 0;
    std::uint64_t TotalLogins = 0;
    friend bool operator==(const TCbServerInfo&, const TCbServerInfo&) = default;
};

struct TCbPlayerMuted {
    static constexpr TCallbackType Type = cb_PlayerMuted;
    static constexpr std::size_t Size = CbPlayerMutedSize;
    std::uint32_t PlayerId = 0;
    std::uint8_t Muted = 0;
    friend bool operator==(const TCbPlayerMuted&, const TCbPlayerMuted&) = default;
};

// Count and the reply's entries unchanged (each cstr IpAddress, uint16 DurationMinutes, cstr BanText).
// The record is 8 bytes plus the entries.
struct TCbBanList {
    static constexpr TCallbackType Type = cb_BanList;
    static constexpr std::size_t Size = CbBanListMinSize;
    std::int32_t Count = 0;
    std::vector<std::uint8_t> Entries;
    friend bool operator==(const TCbBanList&, const TCbBanList&) = default;
};

struct TCbPlayerMovedToChannel {
    static constexpr TCallbackType Type = cb_PlayerMovedToChannel;
    static constexpr std::size_t Size = CbPlayerMovedToChannelSize;
    std::uint32_t PlayerId = 0;
    std::string Nickname;
    std::uint32_t FromChannelId = 0;
    std::string FromChannelName;
    std::uint32_t ToChannelId = 0;
    std::string ToChannelName;
    std::uint16_t ChannelPrivileges = 0;
    std::string MoverNickname;
    std::uint32_t MoverId = 0; // 0: the server
    friend bool operator==(const TCbPlayerMovedToChannel&, const TCbPlayerMovedToChannel&) = default;
};

struct TCbRemoteConnect {
    static constexpr TCallbackType Type = cb_RemoteConnect;
    static constexpr std::size_t Size = CbRemoteConnectSize;
    std::string Url; // str[255]
    friend bool operator==(const TCbRemoteConnect&, const TCbRemoteConnect&) = default;
};

struct TCbConnectBookmark {
    static constexpr TCallbackType Type = cb_ConnectBookmark;
    static constexpr std::size_t Size = CbConnectBookmarkSize;
    std::string BookmarkName; // str[255]
    friend bool operator==(const TCbConnectBookmark&, const TCbConnectBookmark&) = default;
};

struct TBanListEntry; // protocol/Notifications.h

// The entries of a cb_BanList record, in order, as far as they are whole: a list cut short gives the
// entries before the cut, a Count of 0 or below gives none.
std::vector<TBanListEntry> ReadBanListEntries(const TCbBanList& record);

template <class T>
concept CallbackFields = requires {
    { T::Type } -> std::convertible_to<TCallbackType>;
    { T::Size } -> std::convertible_to<std::size_t>;
};

// Lays `fields` out as a record of its type's size (cb_BanList: 8 plus the entries). Texts are cut to
// their field's capacity in the peers' code page, whole characters only.
template <CallbackFields T> TCallbackRecord MakeCallbackRecord(const T& fields);

// The fields of a record of T's type, or nullopt when the record has another type or is shorter than
// T's size. Bytes past the size are ignored (cb_BanList: they are the entries).
template <CallbackFields T> std::optional<T> ReadCallbackRecord(ByteSpan record);
template <CallbackFields T> std::optional<T> ReadCallbackRecord(const TCallbackRecord& record) {
    return ReadCallbackRecord<T>(record.Bytes());
}

// A record whose fields are `body` unchanged (cb_ServerInfo and cb_BanList copy reply bytes as they are).
TCallbackRecord MakeRawCallbackRecord(TCallbackType type, ByteSpan body);

// ---- Handing records on ----

// Receives a record it does not own (copy to keep it); true when it took the record.
using TCallbackSink = std::function<bool(const std::uint8_t* record, std::size_t size)>;

// Hands `record` to `sink`. False without a sink; an exception from the sink is logged at error level
// (source "TClient.DoCallback") and gives false.
bool DoCallback(const TCallbackSink& sink, ByteSpan record);
inline bool DoCallback(const TCallbackSink& sink, const TCallbackRecord& record) {
    return DoCallback(sink, record.Bytes());
}

} // namespace qb
