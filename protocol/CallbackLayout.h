#pragma once

// Every callback record's layout, once: per field its offset, its kind (integer width, text form,
// channel part), the struct member that holds it and the key the headless client prints it under.
// MakeCallbackRecord and ReadCallbackRecord walk these rows to write and read the bytes; the client's
// key=value line walks them in the order they are listed. Offsets need not rise along a table, so a
// table lists its rows in the order of the line.
//
// Keys: "" prints the value as a quoted word of its own after the row before it (a name that belongs
// to an id). A row with a `Shown` test is printed only where the test gives true.

#include "protocol/CallbackRecords.h"
#include "protocol/PacketTypes.h"
#include "state/ResultCodes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace qb {

// How a text sits in a record.
enum class TCbTextKind : std::uint8_t {
    CharArray,   // char[Capacity] in the peers' code page, zero-terminated, cut to whole characters
    CodePageStr, // str[Capacity]: a length byte, then the text in the peers' code page
    Utf8Str,     // str[Capacity] of UTF-8 bytes, for texts that only travel inside this machine
};

template <class T> using TCbShownTest = bool (*)(const T&);

template <class T, class M> struct TCbIntRow {
    std::size_t Offset;
    M T::*Member;
    std::string_view Key;
    TCbShownTest<T> Shown = nullptr;
};

template <class T> struct TCbTextRow {
    std::size_t Offset;
    TCbTextKind Kind;
    std::size_t Capacity;
    std::string T::*Member;
    std::string_view Key;
    TCbShownTest<T> Shown = nullptr;
};

// uint16 words printed as one dotted version, "2.0.32.60".
template <class T, std::size_t N> struct TCbWordsRow {
    std::size_t Offset;
    std::array<std::uint16_t, N> T::*Member;
    std::string_view Key;
};

// A channel's first ChannelCallbackSize bytes. Printed field by field (ChannelLineKeys); with
// `ComparedWith` set, only the fields that differ from that channel, under their changed keys.
template <class T> struct TCbChannelRow {
    std::size_t Offset;
    TChannelRecord T::*Member;
    TChannelRecord T::*ComparedWith = nullptr;
};

// The bytes after the fixed part, carried unchanged.
template <class T> struct TCbTailRow {
    std::size_t Offset;
    std::vector<std::uint8_t> T::*Member;
};

// Bytes the record always holds as zero.
struct TCbZeroRow {
    std::size_t Offset;
    std::size_t Size;
};

// A text of the line computed from the fields; it has no bytes of its own.
template <class T> struct TCbLineTextRow {
    std::string_view Key;
    std::string (*Text)(const T&);
};

// ---- Row builders (they deduce the struct and member types) ----

template <class T, WireInteger M>
constexpr TCbIntRow<T, M> CbInt(std::size_t offset, M T::*member, std::string_view key,
                                std::type_identity_t<TCbShownTest<T>> shown = nullptr) {
    return {offset, member, key, shown};
}
template <class T>
constexpr TCbTextRow<T> CbChars(std::size_t offset, std::size_t arraySize, std::string T::*member, std::string_view key,
                                std::type_identity_t<TCbShownTest<T>> shown = nullptr) {
    return {offset, TCbTextKind::CharArray, arraySize, member, key, shown};
}
template <class T>
constexpr TCbTextRow<T> CbStr(std::size_t offset, std::size_t capacity, std::string T::*member, std::string_view key) {
    return {offset, TCbTextKind::CodePageStr, capacity, member, key};
}
template <class T>
constexpr TCbTextRow<T> CbUtf8Str(std::size_t offset, std::size_t capacity, std::string T::*member,
                                  std::string_view key) {
    return {offset, TCbTextKind::Utf8Str, capacity, member, key};
}
template <class T, std::size_t N>
constexpr TCbWordsRow<T, N> CbWords(std::size_t offset, std::array<std::uint16_t, N> T::*member, std::string_view key) {
    return {offset, member, key};
}
template <class T>
constexpr TCbChannelRow<T> CbChannel(std::size_t offset, TChannelRecord T::*member,
                                     TChannelRecord T::*comparedWith = nullptr) {
    return {offset, member, comparedWith};
}
template <class T> constexpr TCbTailRow<T> CbTail(std::size_t offset, std::vector<std::uint8_t> T::*member) {
    return {offset, member};
}
template <class T> constexpr TCbLineTextRow<T> CbLineText(std::string_view key, std::string (*text)(const T&)) {
    return {key, text};
}

// For a field that is carried through but not printed.
template <class T> constexpr bool NeverOnLine(const T&) noexcept {
    return false;
}

// ---- The channel part on the line ----

template <class M> struct TChannelLineKey {
    M TChannelRecord::*Member;
    std::string_view Key;        // "" for the quoted name after the id
    std::string_view ChangedKey; // the key of its old value; "" for the id, which never changes
};

inline constexpr std::tuple ChannelLineKeys{
    TChannelLineKey<std::uint32_t>{&TChannelRecord::ChannelId, "channel", ""},
    TChannelLineKey<std::string>{&TChannelRecord::Name, "", "oldname"},
    TChannelLineKey<std::int32_t>{&TChannelRecord::ParentId, "parent", "oldparent"},
    TChannelLineKey<std::uint16_t>{&TChannelRecord::ChannelFlags, "flags", "oldflags"},
    TChannelLineKey<std::uint16_t>{&TChannelRecord::Codec, "codec", "oldcodec"},
    TChannelLineKey<std::uint16_t>{&TChannelRecord::Order, "order", "oldorder"},
    TChannelLineKey<std::uint16_t>{&TChannelRecord::MaxUsers, "maxusers", "oldmaxusers"},
    TChannelLineKey<std::string>{&TChannelRecord::Topic, "topic", "oldtopic"},
    TChannelLineKey<std::string>{&TChannelRecord::Description, "description", "olddescription"},
};

// ---- The tables ----

template <class T> struct TCallbackLayout;

template <TCallbackType Code> struct TCallbackLayout<TCbSignal<Code>> { static constexpr std::tuple<> Rows{}; };

template <> struct TCallbackLayout<TCbCommandReply> {
    using V = TCbCommandReply;
    static constexpr std::tuple Rows{
        CbInt(4, &V::ErrorCode, "error"),
        CbInt(6, &V::FailedCommand, "command"),
        CbLineText<V>("", [](const V& v) { return std::string(CommandTypeName(v.FailedCommand)); }),
        CbInt(8, &V::Reference, "reference"),
        CbInt(12, &V::Extra, "extra", [](const V& v) { return v.Extra != CommandReplyNoExtra; }),
        CbLineText<V>("message", [](const V& v) { return ResultText(v.ErrorCode); }),
    };
};

template <> struct TCallbackLayout<TCbClose> {
    using V = TCbClose;
    static constexpr std::tuple Rows{
        CbInt(38, &V::Reason, "reason"),
        CbInt(4, &V::KickerId, "kicker"),
        CbChars(8, CbNameArray, &V::KickerNickname, ""),
        CbChars(40, CbNameArray, &V::ReasonText, "text"),
    };
};

template <> struct TCallbackLayout<TCbConnecting> {
    using V = TCbConnecting;
    static constexpr std::tuple Rows{
        CbChars(4, CbNameArray, &V::ServerName, "server"),
        CbChars(34, CbWelcomeArray, &V::WelcomeText, "welcome"),
    };
};

template <> struct TCallbackLayout<TCbNewChannel> {
    static constexpr std::tuple Rows{CbChannel(4, &TCbNewChannel::Channel)};
};

template <> struct TCallbackLayout<TCbDeleteChannel> {
    using V = TCbDeleteChannel;
    static constexpr std::tuple Rows{
        CbInt(4, &V::ChannelId, "channel"),
        CbChars(12, CbNameArray, &V::ChannelName, ""),
        CbInt(8, &V::ByPlayerId, "by"),
        CbChars(42, CbNameArray, &V::ByNickname, ""),
    };
};

template <> struct TCallbackLayout<TCbNewPlayer> {
    using V = TCbNewPlayer;
    static constexpr std::tuple Rows{
        CbInt(4, &V::PlayerId, "player"),
        CbChars(18, CbNameArray, &V::Nickname, "nickname"),
        CbInt(8, &V::ChannelId, "channel"),
        CbInt(16, &V::PlayerFlags, "flags"),
        CbInt(12, &V::ChannelPrivileges, "cprivs"),
        CbInt(14, &V::PlayerPrivileges, "pprivs"),
        CbChars(48, CbNameArray, &V::VoiceRequestText, "voicetext"),
        TCbZeroRow{78, 4},
        CbInt(82, &V::InSwitchedChannel, "switched"),
    };
};

template <> struct TCallbackLayout<TCbDeletePlayer> {
    using V = TCbDeletePlayer;
    static constexpr std::tuple Rows{
        CbInt(4, &V::PlayerId, "player"),
        CbChars(44, CbNameArray, &V::Nickname, "nickname"),
        CbInt(12, &V::Reason, "reason"),
        CbChars(14, CbNameArray, &V::ReasonText, "text"),
        CbInt(8, &V::KickerId, "kicker"),
        CbChars(74, CbNameArray, &V::KickerNickname, ""),
        CbInt(104, &V::WasRegistered, "registered"),
    };
};

// Offsets 4 to 105 are shared by cb_PlayerSwitchChannel and cb_PlayerMovedToChannel.
template <class V> constexpr auto ChannelMoveRows() {
    return std::tuple{
        CbInt(4, &V::PlayerId, "player"),     CbChars(8, CbNameArray, &V::Nickname, "nickname"),
        CbInt(38, &V::FromChannelId, "from"), CbChars(42, CbNameArray, &V::FromChannelName, ""),
        CbInt(72, &V::ToChannelId, "to"),     CbChars(76, CbNameArray, &V::ToChannelName, ""),
    };
}

template <> struct TCallbackLayout<TCbPlayerSwitchChannel> {
    using V = TCbPlayerSwitchChannel;
    static constexpr std::tuple Own{
        CbInt(108, &V::Kicked, "kicked"),
        CbInt(106, &V::ChannelPrivileges, "cprivs"),
        CbChars(109, CbNameArray, &V::ReasonText, "reason",
                [](const V& v) { return v.Kicked != 0 || !v.ReasonText.empty(); }),
    };
    static constexpr auto Rows = std::tuple_cat(ChannelMoveRows<V>(), Own);
};

template <> struct TCallbackLayout<TCbPlayerMovedToChannel> {
    using V = TCbPlayerMovedToChannel;
    static constexpr std::tuple Own{
        CbInt(106, &V::ChannelPrivileges, "cprivs"),
        CbInt(138, &V::MoverId, "by"),
        CbChars(108, CbNameArray, &V::MoverNickname, ""),
    };
    static constexpr auto Rows = std::tuple_cat(ChannelMoveRows<V>(), Own);
};

template <> struct TCallbackLayout<TCbChannelPasswordChanged> {
    using V = TCbChannelPasswordChanged;
    static constexpr std::tuple Rows{
        CbInt(4, &V::ChannelId, "channel"),
        CbChars(8, CbNameArray, &V::ChannelName, ""),
    };
};

template <> struct TCallbackLayout<TCbInitDone> {
    using V = TCbInitDone;
    static constexpr std::tuple Rows{
        CbChars(4, CbUrlArray, &V::HosterGfxUrl, "gfxurl"),
        CbChars(261, CbUrlArray, &V::HosterLink, "link"),
    };
};

// The line shows the new channel, then the old values of what changed.
template <> struct TCallbackLayout<TCbChannelChanged> {
    using V = TCbChannelChanged;
    static constexpr std::tuple Rows{
        CbChannel(4 + ChannelCallbackSize, &V::NewChannel),
        CbChannel(4, &V::OldChannel, &V::NewChannel),
    };
};

template <> struct TCallbackLayout<TCbPlayerFlagsChanged> {
    using V = TCbPlayerFlagsChanged;
    static constexpr std::tuple Rows{
        CbInt(4, &V::PlayerId, "player"),
        CbChars(8, CbNameArray, &V::Nickname, "nickname"),
        CbInt(38, &V::OldFlags, "old"),
        CbInt(40, &V::NewFlags, "new"),
        CbInt(42, &V::VoiceRequested, "voicerequested"),
        CbChars(43, CbNameArray, &V::VoiceRequestText, "voicetext"),
    };
};

template <TCallbackType Code> struct TCallbackLayout<TCbPrivilegeChange<Code>> {
    using V = TCbPrivilegeChange<Code>;
    static constexpr std::tuple Rows{
        CbInt(4, &V::PlayerId, "player"), CbChars(8, CbNameArray, &V::Nickname, "nickname"),
        CbInt(38, &V::ByPlayerId, "by"),  CbChars(42, CbNameArray, &V::ByNickname, ""),
        CbInt(72, &V::Action, "action"),  CbInt(73, &V::Privilege, "privilege"),
    };
};

template <> struct TCallbackLayout<TCbTextMessage> {
    using V = TCbTextMessage;
    static constexpr std::tuple Rows{
        CbInt(8, &V::Kind, "kind"),
        CbInt(4, &V::Color, "color"),
        CbChars(9, CbNameArray, &V::Nickname, "nickname"),
        CbChars(39, CbMessageArray, &V::Text, "text"),
    };
};

template <> struct TCallbackLayout<TCbSpeakStartStop> {
    using V = TCbSpeakStartStop;
    static constexpr std::tuple Rows{
        CbInt(4, &V::PlayerId, "player"),
        CbInt(8, &V::Speaking, "speaking"),
    };
};

template <> struct TCallbackLayout<TCbPlayerConnectionInfo> {
    using V = TCbPlayerConnectionInfo;
    static constexpr std::tuple Rows{
        CbInt(4, &V::PlayerId, "player"),
        CbChars(114, CbNameArray, &V::Nickname, "nickname"),
        CbInt(106, &V::ChannelId, "channel"),
        CbChars(144, CbNameArray, &V::ChannelName, ""),
        CbChars(76, CbNameArray, &V::LoginName, "login"),
        CbChars(44, CbNameArray, &V::IpAddress, "ip"),
        CbInt(74, &V::Port, "port"),
        CbInt(8, &V::ConnectedSeconds, "connected"),
        CbInt(16, &V::IdleSeconds, "idle"),
        CbInt(14, &V::Ping, "ping"),
        CbInt(12, &V::PacketLoss, "loss"),
        CbWords(20, &V::ClientVersion, "version"),
        CbChars(174, CbNameArray, &V::ClientPlatform, "platform"),
        CbInt(28, &V::PacketsSent, "packetssent"),
        CbInt(32, &V::BytesSent, "bytessent"),
        CbInt(36, &V::PacketsReceived, "packetsreceived"),
        CbInt(40, &V::BytesReceived, "bytesreceived"),
        CbInt(110, &V::ChannelPrivileges, "cprivs"),
        CbInt(112, &V::PlayerPrivileges, "pprivs"),
    };
};

template <> struct TCallbackLayout<TCbServerInfo> {
    using V = TCbServerInfo;
    static constexpr std::tuple Rows{
        CbInt(4, &V::UptimeSeconds, "uptime"),
        CbInt(8, &V::Unused, "unused", NeverOnLine<V>),
        CbWords(12, &V::ServerVersion, "version"),
        CbInt(20, &V::CurrentUsers, "users"),
        CbInt(24, &V::PacketsSent, "packetssent"),
        CbInt(32, &V::BytesSent, "bytessent"),
        CbInt(40, &V::PacketsReceived, "packetsreceived"),
        CbInt(48, &V::BytesReceived, "bytesreceived"),
        CbInt(56, &V::InBandwidthLastSecond, "insecond"),
        CbInt(60, &V::OutBandwidthLastSecond, "outsecond"),
        CbInt(64, &V::InBandwidthLastMinute, "inminute"),
        CbInt(68, &V::OutBandwidthLastMinute, "outminute"),
        CbInt(72, &V::TotalLogins, "logins"),
    };
};

template <> struct TCallbackLayout<TCbPlayerMuted> {
    using V = TCbPlayerMuted;
    static constexpr std::tuple Rows{
        CbInt(4, &V::PlayerId, "player"),
        CbInt(8, &V::Muted, "muted"),
    };
};

// The entries are the reply's bytes; the line spells them out as ip=, minutes=, text= per entry.
template <> struct TCallbackLayout<TCbBanList> {
    using V = TCbBanList;
    static constexpr std::tuple Rows{
        CbInt(4, &V::Count, "count"),
        CbTail(CbBanListMinSize, &V::Entries),
    };
};

// A URL is the user's UTF-8, as the command line and the clipboard give it; only what it carries to the
// wire takes the peers' code page, and its host name must not lose characters on the way.
template <> struct TCallbackLayout<TCbRemoteConnect> {
    static constexpr std::tuple Rows{CbUtf8Str(4, CbCommandTextCapacity, &TCbRemoteConnect::Url, "url")};
};

template <> struct TCallbackLayout<TCbConnectBookmark> {
    static constexpr std::tuple Rows{CbStr(4, CbCommandTextCapacity, &TCbConnectBookmark::BookmarkName, "bookmark")};
};

template <class T> inline constexpr const auto& CallbackLayout = TCallbackLayout<T>::Rows;

// ---- Where a row's bytes lie ----

struct TCbByteSpan {
    std::size_t Offset = 0;
    std::size_t Size = 0; // 0: the row has no bytes of its own, or runs to the end of the record
};

template <class T, class M> constexpr TCbByteSpan RowBytes(const TCbIntRow<T, M>& row) noexcept {
    return {row.Offset, sizeof(M)};
}
template <class T> constexpr TCbByteSpan RowBytes(const TCbTextRow<T>& row) noexcept {
    return {row.Offset, row.Kind == TCbTextKind::CharArray ? row.Capacity : row.Capacity + 1};
}
template <class T, std::size_t N> constexpr TCbByteSpan RowBytes(const TCbWordsRow<T, N>& row) noexcept {
    return {row.Offset, 2 * N};
}
template <class T> constexpr TCbByteSpan RowBytes(const TCbChannelRow<T>& row) noexcept {
    return {row.Offset, ChannelCallbackSize};
}
template <class T> constexpr TCbByteSpan RowBytes(const TCbTailRow<T>& row) noexcept {
    return {row.Offset, 0};
}
constexpr TCbByteSpan RowBytes(const TCbZeroRow& row) noexcept {
    return {row.Offset, row.Size};
}
template <class T> constexpr TCbByteSpan RowBytes(const TCbLineTextRow<T>&) noexcept {
    return {};
}

// ---- Every field struct, in type order ----

using TCallbackFieldStructs =
    std::tuple<TCbCommandReply, TCbClose, TCbConnecting, TCbNewChannel, TCbDeleteChannel, TCbNewPlayer, TCbDeletePlayer,
               TCbPlayerSwitchChannel, TCbChannelPasswordChanged, TCbInitDone, TCbChannelChanged, TCbAdminRegisterOk,
               TCbPlayerFlagsChanged, TCbChannelPrivilegeChanged, TCbPlayerPrivilegeChanged, TCbTextMessage,
               TCbSpeakStartStop, TCbShowReconnect, TCbPlayerConnectionInfo, TCbServerInfo, TCbPlayerMuted,
               TCbServerPropertiesChanged, TCbBanList, TCbPlayerMovedToChannel, TCbCommandLine, TCbRemoteDisconnect,
               TCbRemoteConnect, TCbNextChannel, TCbPreviousChannel, TCbConnectBookmark, TCbClosed>;

namespace detail {
template <class F, class... T> bool VisitCallbackStructOf(std::uint32_t type, F& visit, std::tuple<T...>*) {
    return ((T::Type == type ? (visit(std::type_identity<T>{}), true) : false) || ...);
}
} // namespace detail

// Calls `visit(std::type_identity<T>{})` for the field struct of `type`; false for a type without one.
template <class F> bool VisitCallbackStruct(std::uint32_t type, F&& visit) {
    return detail::VisitCallbackStructOf(type, visit, static_cast<TCallbackFieldStructs*>(nullptr));
}

} // namespace qb
