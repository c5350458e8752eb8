/*
 * Builds and parses the command packets that tell a client about player, channel and server
 * changes, plus the info replies, the ban list and error packets. Each Build function gets a
 * command from TPacket::NewCommand with the packet type, the receiving player id and a fixed
 * starting size, then stores little-endian fields at fixed body offsets from 24 on. Where a body
 * ends in free-length text, that text is appended at the end of the packet. Each Parse function
 * first checks through IsCommandOf (or the error-type check) that the packet is a command of the
 * expected type and at least the minimum size, and leaves the body unchanged when that check
 * fails. Layouts used by two packet types share the anonymous-namespace helpers, and channel
 * entries and player lists are left to the LoginPackets functions.
 */
#include "protocol/Notifications.h"

#include "base/WireText.h"
#include "protocol/LoginPackets.h"
#include "protocol/PacketTypes.h"

#include <limits>

namespace qb {

namespace {

// Width of the fixed text fields used for nicknames, reasons, addresses and platforms; the
// connection-info offsets show it: IpAddress at 64 with Port at 94, and LoginName at 96 with
// ChannelId at 126, leave 30 bytes each.
constexpr std::size_t NameCap = StrNameCapacity;

// The 16-bit type sits at header offset 2; for error packets the same word carries the negative
// error code, which ParseErrorPacket reads back as int16.
std::uint16_t TypeOf(const TPacket& p) {
    return LoadLE<std::uint16_t>(p.Bytes(), 2);
}

// The size test is only a lower bound, so longer packets pass; the fixed-offset loads in each
// parser rely on it to stay inside the packet.
bool IsCommandOf(const TPacket& p, std::uint16_t type, std::size_t minSize) {
    return p.IsCommand() && TypeOf(p) == type && p.Size() >= minSize;
}

// Four uint16 parts at 2-byte steps fill 8 bytes; at offset 40 they take 40 to 47, which is why
// PacketsSent in the connection info starts at 48.
void WriteVersion(MutableByteSpan b, std::size_t offset, const std::array<std::uint16_t, 4>& v) {
    for (std::size_t i = 0; i < v.size(); ++i)
        StoreLE<std::uint16_t>(b, offset + 2 * i, v[i]);
}

// Mirror of WriteVersion: reads the same 8 bytes back in the same part order.
std::array<std::uint16_t, 4> ReadVersion(ByteSpan b, std::size_t offset) {
    std::array<std::uint16_t, 4> v{};
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = LoadLE<std::uint16_t>(b, offset + 2 * i);
    return v;
}

// 102 and 103 share their first 14 body bytes.
void WriteChannelMove(MutableByteSpan b, std::uint32_t playerId, std::uint32_t from, std::uint32_t to,
                      std::uint16_t privileges) {
    // The four fields take body bytes 24 to 37, so the kick notification's reason text can start
    // at 38 directly after them.
    StoreLE<std::uint32_t>(b, 24, playerId);
    StoreLE<std::uint32_t>(b, 28, from);
    StoreLE<std::uint32_t>(b, 32, to);
    StoreLE<std::uint16_t>(b, 36, privileges);
}

// A template so that any body with PlayerId, FromChannelId, ToChannelId and ChannelPrivileges
// members can use it; here those are the kicked and the switched notifications.
template <class Body> void ReadChannelMove(ByteSpan b, Body& body) {
    body.PlayerId = LoadLE<std::uint32_t>(b, 24);
    body.FromChannelId = LoadLE<std::uint32_t>(b, 28);
    body.ToChannelId = LoadLE<std::uint32_t>(b, 32);
    body.ChannelPrivileges = LoadLE<std::uint16_t>(b, 36);
}

// Shared by the channel-privilege and player-privilege notifications: player id at 24, one action
// byte at 28, one privilege byte at 29, then the acting player's id at 30 to 33.
std::unique_ptr<TPacket> BuildPrivilegeChanged(std::uint16_t type, std::uint32_t receiverPlayerId,
                                               const TPrivilegeChanged& body) {
    auto p = TPacket::NewCommand(type, receiverPlayerId, NotifyPlayerChannelPrivilegeChangedMinSize);
    MutableByteSpan b = p->MutableBytes();
    StoreLE<std::uint32_t>(b, 24, body.PlayerId);
    b[28] = body.Action;
    b[29] = body.Privilege;
    StoreLE<std::uint32_t>(b, 30, body.ByPlayerId);
    return p;
}

// The minimum size is passed separately because each of the two packet types has its own size
// constant, while the type check and the offsets are shared.
bool ParsePrivilegeChanged(std::uint16_t type, std::size_t minSize, const TPacket& packet, TPrivilegeChanged& body) {
    if (!IsCommandOf(packet, type, minSize)) return false;
    ByteSpan b = packet.Bytes();
    body.PlayerId = LoadLE<std::uint32_t>(b, 24);
    body.Action = b[28];
    body.Privilege = b[29];
    body.ByPlayerId = LoadLE<std::uint32_t>(b, 30);
    return true;
}

// The channel id and an unused word fill the fixed part; the text is then cut to maxText and
// appended as a C string after seeking to the packet's end, so the packet grows with the text.
std::unique_ptr<TPacket> BuildChannelText(std::uint16_t type, std::uint32_t receiverPlayerId,
                                          const TChannelTextChanged& body, std::size_t maxText) {
    auto p = TPacket::NewCommand(type, receiverPlayerId, NotifyChannelNameChangedMinSize);
    StoreLE<std::uint32_t>(p->MutableBytes(), 24, body.ChannelId);
    StoreLE<std::uint32_t>(p->MutableBytes(), 28, body.Unused);
    p->Seek(0, TSeekOrigin::End);
    p->WriteCString(CutToCapacity(body.Text, maxText));
    return p;
}

// Text reading starts at 32, right after the unused word, and is allowed maxText + 1 bytes, the
// builder's cut plus its terminator; once the header check passes the parse returns true whatever
// text was found.
bool ParseChannelText(std::uint16_t type, const TPacket& packet, TChannelTextChanged& body, std::size_t maxText) {
    if (!IsCommandOf(packet, type, NotifyChannelNameChangedMinSize)) return false;
    ByteSpan b = packet.Bytes();
    TByteReader reader(b, 32);
    body.ChannelId = LoadLE<std::uint32_t>(b, 24);
    body.Unused = LoadLE<std::uint32_t>(b, 28);
    body.Text = ReadCStrToEnd(reader, maxText + 1);
    return true;
}

// 116 and 117: a uint16 value between the channel id and an unused word.
std::unique_ptr<TPacket> BuildChannelValue(std::uint16_t type, std::uint32_t receiverPlayerId, std::uint32_t channelId,
                                           std::uint16_t value, std::uint32_t unused) {
    // Used by the max-users and order notifications; the 16-bit value at 28 leaves the unused word
    // at 30 to 33.
    auto p = TPacket::NewCommand(type, receiverPlayerId, NotifyChannelMaxUsersChangedMinSize);
    MutableByteSpan b = p->MutableBytes();
    StoreLE<std::uint32_t>(b, 24, channelId);
    StoreLE<std::uint16_t>(b, 28, value);
    StoreLE<std::uint32_t>(b, 30, unused);
    return p;
}

// Writes straight into the references it gets, so both callers pass members of a local body and
// copy it out only on success.
bool ParseChannelValue(std::uint16_t type, const TPacket& packet, std::uint32_t& channelId, std::uint16_t& value,
                       std::uint32_t& unused) {
    if (!IsCommandOf(packet, type, NotifyChannelMaxUsersChangedMinSize)) return false;
    ByteSpan b = packet.Bytes();
    channelId = LoadLE<std::uint32_t>(b, 24);
    value = LoadLE<std::uint16_t>(b, 28);
    unused = LoadLE<std::uint32_t>(b, 30);
    return true;
}

} // namespace

// The shared move fields are followed by the reason text at 38, stored in a NameCap-wide field.
std::unique_ptr<TPacket> BuildPlayerKickedFromChannel(std::uint32_t receiverPlayerId,
                                                      const TPlayerKickedFromChannel& body) {
    auto p =
        TPacket::NewCommand(ctNotifyPlayerKickedFromChannel, receiverPlayerId, NotifyPlayerKickedFromChannelMinSize);
    MutableByteSpan b = p->MutableBytes();
    WriteChannelMove(b, body.PlayerId, body.FromChannelId, body.ToChannelId, body.ChannelPrivileges);
    WriteStrN(b, 38, NameCap, body.ReasonText);
    return p;
}

// Reads the move fields and then the fixed-width reason text from 38.
bool ParsePlayerKickedFromChannel(const TPacket& packet, TPlayerKickedFromChannel& body) {
    if (!IsCommandOf(packet, ctNotifyPlayerKickedFromChannel, NotifyPlayerKickedFromChannelMinSize)) return false;
    ReadChannelMove(packet.Bytes(), body);
    body.ReasonText = ReadStrN(packet.Bytes(), 38, NameCap);
    return true;
}

// The switched notification is only the shared move fields, 24 to 37, with no trailing text.
std::unique_ptr<TPacket> BuildPlayerSwitchedChannel(std::uint32_t receiverPlayerId,
                                                    const TPlayerSwitchedChannel& body) {
    auto p = TPacket::NewCommand(ctNotifyPlayerSwitchedChannel, receiverPlayerId, NotifyPlayerSwitchedChannelMinSize);
    WriteChannelMove(p->MutableBytes(), body.PlayerId, body.FromChannelId, body.ToChannelId, body.ChannelPrivileges);
    return p;
}

// Same reading as the kicked notification, without the reason text.
bool ParsePlayerSwitchedChannel(const TPacket& packet, TPlayerSwitchedChannel& body) {
    if (!IsCommandOf(packet, ctNotifyPlayerSwitchedChannel, NotifyPlayerSwitchedChannelMinSize)) return false;
    ReadChannelMove(packet.Bytes(), body);
    return true;
}

// Player id at 24 and the 16-bit flags at 28 to 29.
std::unique_ptr<TPacket> BuildPlayerFlagsChanged(std::uint32_t receiverPlayerId, const TPlayerFlagsChanged& body) {
    auto p = TPacket::NewCommand(ctNotifyPlayerFlagsChanged, receiverPlayerId, NotifyPlayerFlagsChangedMinSize);
    StoreLE<std::uint32_t>(p->MutableBytes(), 24, body.PlayerId);
    StoreLE<std::uint16_t>(p->MutableBytes(), 28, body.PlayerFlags);
    return p;
}

bool ParsePlayerFlagsChanged(const TPacket& packet, TPlayerFlagsChanged& body) {
    if (!IsCommandOf(packet, ctNotifyPlayerFlagsChanged, NotifyPlayerFlagsChangedMinSize)) return false;
    body.PlayerId = LoadLE<std::uint32_t>(packet.Bytes(), 24);
    body.PlayerFlags = LoadLE<std::uint16_t>(packet.Bytes(), 28);
    return true;
}

// Player id at 24, then the request text in a NameCap-wide field from 28.
std::unique_ptr<TPacket> BuildPlayerRequestedVoice(std::uint32_t receiverPlayerId, const TPlayerRequestedVoice& body) {
    auto p = TPacket::NewCommand(ctNotifyPlayerRequestedVoice, receiverPlayerId, NotifyPlayerRequestedVoiceMinSize);
    StoreLE<std::uint32_t>(p->MutableBytes(), 24, body.PlayerId);
    WriteStrN(p->MutableBytes(), 28, NameCap, body.VoiceRequestText);
    return p;
}

bool ParsePlayerRequestedVoice(const TPacket& packet, TPlayerRequestedVoice& body) {
    if (!IsCommandOf(packet, ctNotifyPlayerRequestedVoice, NotifyPlayerRequestedVoiceMinSize)) return false;
    body.PlayerId = LoadLE<std::uint32_t>(packet.Bytes(), 24);
    body.VoiceRequestText = ReadStrN(packet.Bytes(), 28, NameCap);
    return true;
}

// Both privilege notifications differ only in packet type; the layout comes from
// BuildPrivilegeChanged.
std::unique_ptr<TPacket> BuildPlayerChannelPrivilegeChanged(std::uint32_t receiverPlayerId,
                                                            const TPrivilegeChanged& body) {
    return BuildPrivilegeChanged(ctNotifyPlayerChannelPrivilegeChanged, receiverPlayerId, body);
}

// Passes this type's own minimum size along with the type.
bool ParsePlayerChannelPrivilegeChanged(const TPacket& packet, TPrivilegeChanged& body) {
    return ParsePrivilegeChanged(ctNotifyPlayerChannelPrivilegeChanged, NotifyPlayerChannelPrivilegeChangedMinSize,
                                 packet, body);
}

std::unique_ptr<TPacket> BuildPlayerPrivilegesChanged(std::uint32_t receiverPlayerId, const TPrivilegeChanged& body) {
    return BuildPrivilegeChanged(ctNotifyPlayerPrivilegesChanged, receiverPlayerId, body);
}

bool ParsePlayerPrivilegesChanged(const TPacket& packet, TPrivilegeChanged& body) {
    return ParsePrivilegeChanged(ctNotifyPlayerPrivilegesChanged, NotifyPlayerPrivilegesChangedMinSize, packet, body);
}

// Uses the same player-list layout as LoginStep5: up to ten 44-byte player entries in a 468-byte
// packet, only the type differs.
std::unique_ptr<TPacket> BuildPlayersInSwitchedChannel(std::uint32_t receiverPlayerId,
                                                       const std::vector<TPlayerRecord>& players) {
    return BuildPlayerList(ctNotifyPlayersInSwitchedChannel, receiverPlayerId, players);
}

// Returns true whenever the type and size check passes, even when ParsePlayerList yields no
// players for an out-of-range count or short packet; players is replaced in either case.
bool ParsePlayersInSwitchedChannel(const TPacket& packet, std::vector<TPlayerRecord>& players) {
    if (!IsCommandOf(packet, ctNotifyPlayersInSwitchedChannel, NotifyPlayersInSwitchedChannelMinSize)) return false;
    players = ParsePlayerList(packet);
    return true;
}

// The mover's id sits at 36, pushing the privileges to 40, so this layout does not use the shared
// move helpers.
std::unique_ptr<TPacket> BuildPlayerMovedToChannel(std::uint32_t receiverPlayerId, const TPlayerMovedToChannel& body) {
    auto p = TPacket::NewCommand(ctNotifyPlayerMovedToChannel, receiverPlayerId, NotifyPlayerMovedToChannelMinSize);
    MutableByteSpan b = p->MutableBytes();
    StoreLE<std::uint32_t>(b, 24, body.PlayerId);
    StoreLE<std::uint32_t>(b, 28, body.FromChannelId);
    StoreLE<std::uint32_t>(b, 32, body.ToChannelId);
    StoreLE<std::uint32_t>(b, 36, body.MoverId);
    StoreLE<std::uint16_t>(b, 40, body.ChannelPrivileges);
    return p;
}

bool ParsePlayerMovedToChannel(const TPacket& packet, TPlayerMovedToChannel& body) {
    if (!IsCommandOf(packet, ctNotifyPlayerMovedToChannel, NotifyPlayerMovedToChannelMinSize)) return false;
    ByteSpan b = packet.Bytes();
    body.PlayerId = LoadLE<std::uint32_t>(b, 24);
    body.FromChannelId = LoadLE<std::uint32_t>(b, 28);
    body.ToChannelId = LoadLE<std::uint32_t>(b, 32);
    body.MoverId = LoadLE<std::uint32_t>(b, 36);
    body.ChannelPrivileges = LoadLE<std::uint16_t>(b, 40);
    return true;
}

// Starts at 28 bytes, the header plus the unused word at 24, and WriteChannelEntry then writes the
// channel entry into the packet after it.
std::unique_ptr<TPacket> BuildChannelCreated(std::uint32_t receiverPlayerId, const TChannelCreated& body) {
    auto p = TPacket::NewCommand(ctNotifyChannelCreated, receiverPlayerId, 28);
    StoreLE<std::uint32_t>(p->MutableBytes(), 24, body.Unused);
    WriteChannelEntry(*p, body.Channel);
    return p;
}

// The entry is read into a local first and the unused word only after it succeeds, so a damaged
// entry leaves the body as it was.
bool ParseChannelCreated(const TPacket& packet, TChannelCreated& body) {
    if (!IsCommandOf(packet, ctNotifyChannelCreated, NotifyChannelCreatedMinSize)) return false;
    TByteReader reader(packet.Bytes(), 28);
    TChannelRecord channel;
    if (!ReadChannelEntry(reader, channel)) return false;
    body.Unused = LoadLE<std::uint32_t>(packet.Bytes(), 24);
    body.Channel = std::move(channel);
    return true;
}

// The three text notifications differ only in packet type and in the text cap handed to the shared
// builder and parser.
std::unique_ptr<TPacket> BuildChannelNameChanged(std::uint32_t receiverPlayerId, const TChannelTextChanged& body) {
    return BuildChannelText(ctNotifyChannelNameChanged, receiverPlayerId, body, NotifiedChannelNameMax);
}

bool ParseChannelNameChanged(const TPacket& packet, TChannelTextChanged& body) {
    return ParseChannelText(ctNotifyChannelNameChanged, packet, body, NotifiedChannelNameMax);
}

std::unique_ptr<TPacket> BuildChannelTopicChanged(std::uint32_t receiverPlayerId, const TChannelTextChanged& body) {
    return BuildChannelText(ctNotifyChannelTopicChanged, receiverPlayerId, body, NotifiedChannelTopicMax);
}

bool ParseChannelTopicChanged(const TPacket& packet, TChannelTextChanged& body) {
    return ParseChannelText(ctNotifyChannelTopicChanged, packet, body, NotifiedChannelTopicMax);
}

std::unique_ptr<TPacket> BuildChannelDescriptionChanged(std::uint32_t receiverPlayerId,
                                                        const TChannelTextChanged& body) {
    return BuildChannelText(ctNotifyChannelDescriptionChanged, receiverPlayerId, body, NotifiedChannelDescriptionMax);
}

bool ParseChannelDescriptionChanged(const TPacket& packet, TChannelTextChanged& body) {
    return ParseChannelText(ctNotifyChannelDescriptionChanged, packet, body, NotifiedChannelDescriptionMax);
}

// Channel id at 24, 16-bit flags at 28, 16-bit codec at 30, unused word at 32 to 35.
std::unique_ptr<TPacket> BuildChannelPropertiesChanged(std::uint32_t receiverPlayerId,
                                                       const TChannelPropertiesChanged& body) {
    auto p =
        TPacket::NewCommand(ctNotifyChannelPropertiesChanged, receiverPlayerId, NotifyChannelPropertiesChangedMinSize);
    MutableByteSpan b = p->MutableBytes();
    StoreLE<std::uint32_t>(b, 24, body.ChannelId);
    StoreLE<std::uint16_t>(b, 28, body.ChannelFlags);
    StoreLE<std::uint16_t>(b, 30, body.Codec);
    StoreLE<std::uint32_t>(b, 32, body.Unused);
    return p;
}

bool ParseChannelPropertiesChanged(const TPacket& packet, TChannelPropertiesChanged& body) {
    if (!IsCommandOf(packet, ctNotifyChannelPropertiesChanged, NotifyChannelPropertiesChangedMinSize)) return false;
    ByteSpan b = packet.Bytes();
    body.ChannelId = LoadLE<std::uint32_t>(b, 24);
    body.ChannelFlags = LoadLE<std::uint16_t>(b, 28);
    body.Codec = LoadLE<std::uint16_t>(b, 30);
    body.Unused = LoadLE<std::uint32_t>(b, 32);
    return true;
}

// The channel id takes only the two bytes at 24 here, so the acting player's id starts at 26.
std::unique_ptr<TPacket> BuildChannelDestroyed(std::uint32_t receiverPlayerId, const TChannelDestroyed& body) {
    auto p = TPacket::NewCommand(ctNotifyChannelDestroyed, receiverPlayerId, NotifyChannelDestroyedMinSize);
    StoreLE<std::int16_t>(p->MutableBytes(), 24, body.ChannelId);
    StoreLE<std::uint32_t>(p->MutableBytes(), 26, body.ByPlayerId);
    return p;
}

bool ParseChannelDestroyed(const TPacket& packet, TChannelDestroyed& body) {
    if (!IsCommandOf(packet, ctNotifyChannelDestroyed, NotifyChannelDestroyedMinSize)) return false;
    body.ChannelId = LoadLE<std::int16_t>(packet.Bytes(), 24);
    body.ByPlayerId = LoadLE<std::uint32_t>(packet.Bytes(), 26);
    return true;
}

// Max users travels as the 16-bit value of the shared channel-value layout.
std::unique_ptr<TPacket> BuildChannelMaxUsersChanged(std::uint32_t receiverPlayerId,
                                                     const TChannelMaxUsersChanged& body) {
    return BuildChannelValue(ctNotifyChannelMaxUsersChanged, receiverPlayerId, body.ChannelId, body.MaxUsers,
                             body.Unused);
}

// Parsed into a local so that the caller's body changes only when the check passes.
bool ParseChannelMaxUsersChanged(const TPacket& packet, TChannelMaxUsersChanged& body) {
    TChannelMaxUsersChanged out;
    if (!ParseChannelValue(ctNotifyChannelMaxUsersChanged, packet, out.ChannelId, out.MaxUsers, out.Unused))
        return false;
    body = out;
    return true;
}

// Order travels as the 16-bit value of the shared channel-value layout.
std::unique_ptr<TPacket> BuildChannelOrderChanged(std::uint32_t receiverPlayerId, const TChannelOrderChanged& body) {
    return BuildChannelValue(ctNotifyChannelOrderChanged, receiverPlayerId, body.ChannelId, body.Order, body.Unused);
}

bool ParseChannelOrderChanged(const TPacket& packet, TChannelOrderChanged& body) {
    TChannelOrderChanged out;
    if (!ParseChannelValue(ctNotifyChannelOrderChanged, packet, out.ChannelId, out.Order, out.Unused)) return false;
    body = out;
    return true;
}

// Color at 24, kind byte at 28, sender nickname in a NameCap-wide field from 29; the message is
// then cut to NotifiedTextMessageMax and appended after the fixed part.
std::unique_ptr<TPacket> BuildTextMessage(std::uint32_t receiverPlayerId, const TTextMessage& body) {
    auto p = TPacket::NewCommand(ctNotifyTextMessage, receiverPlayerId, NotifyTextMessageMinSize);
    MutableByteSpan b = p->MutableBytes();
    StoreLE<std::uint32_t>(b, 24, body.Color);
    b[28] = body.Kind;
    WriteStrN(b, 29, NameCap, body.SenderNickname);
    p->Seek(0, TSeekOrigin::End);
    p->WriteCString(CutToCapacity(body.Text, NotifiedTextMessageMax));
    return p;
}

// The reader starts at NotifyTextMessageMinSize, the size the builder creates before appending,
// which is exactly where the message text begins.
bool ParseTextMessage(const TPacket& packet, TTextMessage& body) {
    if (!IsCommandOf(packet, ctNotifyTextMessage, NotifyTextMessageMinSize)) return false;
    ByteSpan b = packet.Bytes();
    TByteReader reader(b, NotifyTextMessageMinSize);
    body.Color = LoadLE<std::uint32_t>(b, 24);
    body.Kind = b[28];
    body.SenderNickname = ReadStrN(b, 29, NameCap);
    body.Text = ReadCStrToEnd(reader, NotifiedTextMessageMax + 1);
    return true;
}

// Codecs at 24, unused word at 28, server type at 32, then the permission sets written one after
// another from 34; they must end by 100, where MaxUsers goes. The welcome text takes 104 to 359
// and the server name starts at 360.
std::unique_ptr<TPacket> BuildServerPropertiesChanged(std::uint32_t receiverPlayerId,
                                                      const TServerPropertiesChanged& body) {
    auto p =
        TPacket::NewCommand(ctNotifyServerPropertiesChanged, receiverPlayerId, NotifyServerPropertiesChangedMinSize);
    MutableByteSpan b = p->MutableBytes();
    StoreLE<std::uint32_t>(b, 24, body.AllowedCodecs);
    StoreLE<std::uint32_t>(b, 28, body.Unused);
    StoreLE<std::uint16_t>(b, 32, body.ServerType);
    TByteWriter sets(b, 34);
    for (const auto& set : body.Permissions)
        set.Write(sets);
    StoreLE<std::uint32_t>(b, 100, body.MaxUsers);
    WriteStrN(b, 104, StrLongCapacity, body.WelcomeText);
    WriteStrN(b, 360, NameCap, body.ServerName);
    return p;
}

// Reads the permission sets back in the same order from a reader at 34, then the fixed fields past
// them at their absolute offsets.
bool ParseServerPropertiesChanged(const TPacket& packet, TServerPropertiesChanged& body) {
    if (!IsCommandOf(packet, ctNotifyServerPropertiesChanged, NotifyServerPropertiesChangedMinSize)) return false;
    ByteSpan b = packet.Bytes();
    body.AllowedCodecs = LoadLE<std::uint32_t>(b, 24);
    body.Unused = LoadLE<std::uint32_t>(b, 28);
    body.ServerType = LoadLE<std::uint16_t>(b, 32);
    TByteReader sets(b, 34);
    for (auto& set : body.Permissions)
        set = TPermissionSet::Read(sets);
    body.MaxUsers = LoadLE<std::uint32_t>(b, 100);
    body.WelcomeText = ReadStrN(b, 104, StrLongCapacity);
    body.ServerName = ReadStrN(b, 360, NameCap);
    return true;
}

// The body is only the channel id at 24.
std::unique_ptr<TPacket> BuildChannelPasswordChanged(std::uint32_t receiverPlayerId,
                                                     const TChannelPasswordChanged& body) {
    auto p = TPacket::NewCommand(ctChannelPasswordChanged, receiverPlayerId, ChannelPasswordChangedMinSize);
    StoreLE<std::uint32_t>(p->MutableBytes(), 24, body.ChannelId);
    return p;
}

bool ParseChannelPasswordChanged(const TPacket& packet, TChannelPasswordChanged& body) {
    if (!IsCommandOf(packet, ctChannelPasswordChanged, ChannelPasswordChangedMinSize)) return false;
    body.ChannelId = LoadLE<std::uint32_t>(packet.Bytes(), 24);
    return true;
}

// Carries no body fields, so the packet is just what NewCommand creates and parsing is only the
// type and size check.
std::unique_ptr<TPacket> BuildPlayerAdminRegisterok(std::uint32_t receiverPlayerId) {
    return TPacket::NewCommand(ctPlayerAdminRegisterok, receiverPlayerId, PlayerAdminRegisterokMinSize);
}

bool ParsePlayerAdminRegisterok(const TPacket& packet) {
    return IsCommandOf(packet, ctPlayerAdminRegisterok, PlayerAdminRegisterokMinSize);
}

// Player id at 24 and the muted byte at 28.
std::unique_ptr<TPacket> BuildPlayerMutePlayerReply(std::uint32_t receiverPlayerId, const TPlayerMuteReply& body) {
    auto p = TPacket::NewCommand(ctPlayerMutePlayerReply, receiverPlayerId, PlayerMutePlayerReplyMinSize);
    StoreLE<std::uint32_t>(p->MutableBytes(), 24, body.PlayerId);
    p->MutableBytes()[28] = body.Muted;
    return p;
}

bool ParsePlayerMutePlayerReply(const TPacket& packet, TPlayerMuteReply& body) {
    if (!IsCommandOf(packet, ctPlayerMutePlayerReply, PlayerMutePlayerReplyMinSize)) return false;
    body.PlayerId = LoadLE<std::uint32_t>(packet.Bytes(), 24);
    body.Muted = packet.Bytes()[28];
    return true;
}

// Fixed layout: counters up to 39, version 40 to 47, traffic counters 48 to 63, IP 64, port 94,
// login name 96, channel 126, channel and player privileges at 130 and 132, platform from 134.
std::unique_ptr<TPacket> BuildInfoReplyPlayerConnectionInfo(std::uint32_t receiverPlayerId,
                                                            const TPlayerConnectionInfo& body) {
    auto p =
        TPacket::NewCommand(ctInfoReplyPlayerConnectionInfo, receiverPlayerId, InfoReplyPlayerConnectionInfoMinSize);
    MutableByteSpan b = p->MutableBytes();
    StoreLE<std::uint32_t>(b, 24, body.PlayerId);
    StoreLE<std::uint32_t>(b, 28, body.ConnectedSeconds);
    StoreLE<std::uint16_t>(b, 32, body.PacketLoss);
    StoreLE<std::uint16_t>(b, 34, body.Ping);
    StoreLE<std::uint32_t>(b, 36, body.IdleSeconds);
    WriteVersion(b, 40, body.ClientVersion);
    StoreLE<std::uint32_t>(b, 48, body.PacketsSent);
    StoreLE<std::uint32_t>(b, 52, body.BytesSent);
    StoreLE<std::uint32_t>(b, 56, body.PacketsReceived);
    StoreLE<std::uint32_t>(b, 60, body.BytesReceived);
    WriteStrN(b, 64, NameCap, body.IpAddress);
    StoreLE<std::uint16_t>(b, 94, body.Port);
    WriteStrN(b, 96, NameCap, body.LoginName);
    StoreLE<std::uint32_t>(b, 126, body.ChannelId);
    StoreLE<std::uint16_t>(b, 130, body.ChannelPrivileges);
    StoreLE<std::uint16_t>(b, 132, body.PlayerPrivileges);
    WriteStrN(b, 134, NameCap, body.ClientPlatform);
    return p;
}

// Reads back every field at the offsets the builder uses.
bool ParseInfoReplyPlayerConnectionInfo(const TPacket& packet, TPlayerConnectionInfo& body) {
    if (!IsCommandOf(packet, ctInfoReplyPlayerConnectionInfo, InfoReplyPlayerConnectionInfoMinSize)) return false;
    ByteSpan b = packet.Bytes();
    body.PlayerId = LoadLE<std::uint32_t>(b, 24);
    body.ConnectedSeconds = LoadLE<std::uint32_t>(b, 28);
    body.PacketLoss = LoadLE<std::uint16_t>(b, 32);
    body.Ping = LoadLE<std::uint16_t>(b, 34);
    body.IdleSeconds = LoadLE<std::uint32_t>(b, 36);
    body.ClientVersion = ReadVersion(b, 40);
    body.PacketsSent = LoadLE<std::uint32_t>(b, 48);
    body.BytesSent = LoadLE<std::uint32_t>(b, 52);
    body.PacketsReceived = LoadLE<std::uint32_t>(b, 56);
    body.BytesReceived = LoadLE<std::uint32_t>(b, 60);
    body.IpAddress = ReadStrN(b, 64, NameCap);
    body.Port = LoadLE<std::uint16_t>(b, 94);
    body.LoginName = ReadStrN(b, 96, NameCap);
    body.ChannelId = LoadLE<std::uint32_t>(b, 126);
    body.ChannelPrivileges = LoadLE<std::uint16_t>(b, 130);
    body.PlayerPrivileges = LoadLE<std::uint16_t>(b, 132);
    body.ClientPlatform = ReadStrN(b, 134, NameCap);
    return true;
}

// The 64-bit counters sit at unaligned offsets (44, 52, 60, 68, 92), written byte by byte through
// StoreLE; TotalLogins ends at 99.
std::unique_ptr<TPacket> BuildInfoReplyServerInfo(std::uint32_t receiverPlayerId, const TServerInfo& body) {
    auto p = TPacket::NewCommand(ctInfoReplyServerInfo, receiverPlayerId, InfoReplyServerInfoMinSize);
    MutableByteSpan b = p->MutableBytes();
    StoreLE<std::uint32_t>(b, 24, body.UptimeSeconds);
    StoreLE<std::uint32_t>(b, 28, body.Unused);
    WriteVersion(b, 32, body.ServerVersion);
    StoreLE<std::uint32_t>(b, 40, body.CurrentUsers);
    StoreLE<std::uint64_t>(b, 44, body.PacketsSent);
    StoreLE<std::uint64_t>(b, 52, body.BytesSent);
    StoreLE<std::uint64_t>(b, 60, body.PacketsReceived);
    StoreLE<std::uint64_t>(b, 68, body.BytesReceived);
    StoreLE<std::uint32_t>(b, 76, body.InBandwidthLastSecond);
    StoreLE<std::uint32_t>(b, 80, body.OutBandwidthLastSecond);
    StoreLE<std::uint32_t>(b, 84, body.InBandwidthLastMinute);
    StoreLE<std::uint32_t>(b, 88, body.OutBandwidthLastMinute);
    StoreLE<std::uint64_t>(b, 92, body.TotalLogins);
    return p;
}

bool ParseInfoReplyServerInfo(const TPacket& packet, TServerInfo& body) {
    if (!IsCommandOf(packet, ctInfoReplyServerInfo, InfoReplyServerInfoMinSize)) return false;
    ByteSpan b = packet.Bytes();
    body.UptimeSeconds = LoadLE<std::uint32_t>(b, 24);
    body.Unused = LoadLE<std::uint32_t>(b, 28);
    body.ServerVersion = ReadVersion(b, 32);
    body.CurrentUsers = LoadLE<std::uint32_t>(b, 40);
    body.PacketsSent = LoadLE<std::uint64_t>(b, 44);
    body.BytesSent = LoadLE<std::uint64_t>(b, 52);
    body.PacketsReceived = LoadLE<std::uint64_t>(b, 60);
    body.BytesReceived = LoadLE<std::uint64_t>(b, 68);
    body.InBandwidthLastSecond = LoadLE<std::uint32_t>(b, 76);
    body.OutBandwidthLastSecond = LoadLE<std::uint32_t>(b, 80);
    body.InBandwidthLastMinute = LoadLE<std::uint32_t>(b, 84);
    body.OutBandwidthLastMinute = LoadLE<std::uint32_t>(b, 88);
    body.TotalLogins = LoadLE<std::uint64_t>(b, 92);
    return true;
}

// The int32 count goes at 24; each entry then follows at the end as IP C string, 16-bit minutes
// and ban-text C string, so entries have no fixed offsets and must be read in order.
std::unique_ptr<TPacket> BuildInfoReplyBanIpList(std::uint32_t receiverPlayerId,
                                                 const std::vector<TBanListEntry>& entries) {
    auto p = TPacket::NewCommand(ctInfoReplyBanIpList, receiverPlayerId, InfoReplyBanIpListMinSize);
    StoreLE<std::int32_t>(p->MutableBytes(), 24, static_cast<std::int32_t>(entries.size()));
    p->Seek(0, TSeekOrigin::End);
    for (const auto& entry : entries) {
        p->WriteCString(entry.IpAddress);
        p->WriteValue<std::uint16_t>(entry.DurationMinutes);
        p->WriteCString(entry.BanText);
    }
    return p;
}

// Each entry is read in full before it is kept; the first one whose IP, minutes or text does not
// fit ends the loop and is dropped, so the result can be shorter than count.
std::vector<TBanListEntry> ParseBanEntries(std::int32_t count, ByteSpan entries) {
    std::vector<TBanListEntry> out;
    TByteReader reader(entries);
    // The count comes from the peer: entries are taken one by one as the bytes allow, never reserved. The texts
    // have no limit of their own: the datagram bounds them.
    for (std::int32_t i = 0; i < count; ++i) {
        auto ip = ReadCStr(reader, reader.Remaining());
        const std::uint16_t minutes = reader.U16();
        // The text is only tried when the minutes were read, so a reader that already failed is
        // not read further.
        auto text = reader.Ok() ? ReadCStr(reader, reader.Remaining()) : std::nullopt;
        if (!ip || !text || !reader.Ok()) break;
        out.push_back({std::move(*ip), minutes, std::move(*text)});
    }
    return out;
}

// Complete is true when the count is zero or negative, or when all counted entries parsed; a count
// of 3 with bytes for two whole entries gives two entries and Complete false. The body is replaced
// only at the end.
bool ParseInfoReplyBanIpList(const TPacket& packet, TBanList& body) {
    if (!IsCommandOf(packet, ctInfoReplyBanIpList, InfoReplyBanIpListMinSize)) return false;
    TBanList out;
    out.Count = LoadLE<std::int32_t>(packet.Bytes(), 24);
    out.Entries = ParseBanEntries(out.Count, ByteSpan(packet.Bytes()).subspan(InfoReplyBanIpListMinSize));
    out.Complete = out.Count <= 0 || out.Entries.size() == static_cast<std::size_t>(out.Count);
    body = std::move(out);
    return true;
}

// The code must fit int16 and be negative, −32768 up to −1; −5 becomes the int16 −5 and so the
// uint16 type 65531. The extra int32 at 30 is written, and the packet made larger, only when Extra
// is not ErrorExtraAbsent.
std::unique_ptr<TPacket> BuildErrorPacket(std::uint32_t receiverPlayerId, const TErrorPacket& body) {
    if (body.ErrorCode < std::numeric_limits<std::int16_t>::min() || body.ErrorCode >= 0)
        throw EPacket("error code out of range: " + std::to_string(body.ErrorCode));
    bool withExtra = body.Extra != ErrorExtraAbsent;
    auto type = static_cast<std::uint16_t>(static_cast<std::int16_t>(body.ErrorCode));
    auto p = TPacket::NewCommand(type, receiverPlayerId, withExtra ? ErrorPacketWithExtraSize : ErrorPacketMinSize);
    MutableByteSpan b = p->MutableBytes();
    StoreLE<std::uint16_t>(b, 24, body.FailedCommand);
    StoreLE<std::uint32_t>(b, 26, body.Reference);
    if (withExtra) StoreLE<std::int32_t>(b, 30, body.Extra);
    return p;
}

// The error code is the type word read back as int16; Extra is read only when the packet is long
// enough to hold it and is otherwise ErrorExtraAbsent, matching how the builder chose the size.
bool ParseErrorPacket(const TPacket& packet, TErrorPacket& body) {
    if (!packet.IsCommand() || !IsErrorPacketType(TypeOf(packet)) || packet.Size() < ErrorPacketMinSize) return false;
    ByteSpan b = packet.Bytes();
    body.ErrorCode = LoadLE<std::int16_t>(b, 2);
    body.FailedCommand = LoadLE<std::uint16_t>(b, 24);
    body.Reference = LoadLE<std::uint32_t>(b, 26);
    body.Extra = packet.Size() >= ErrorPacketWithExtraSize ? LoadLE<std::int32_t>(b, 30) : ErrorExtraAbsent;
    return true;
}

} // namespace qb
