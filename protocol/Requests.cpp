/*
 * Builds and parses the command requests. Each Build function starts a zeroed command packet of
 * the type's fixed size through TPacket::NewCommand, stores body fields little-endian from offset
 * 24 (just past the command header), and appends any zero-terminated texts at the end. Each Parse
 * function first checks class, type and minimum size, then reads the same offsets back. Parsers
 * read all texts before writing any output, so a rejected packet leaves the caller's struct
 * unchanged. Shared helpers cover the repeated layouts: an id; an id and a uint16; an id and a
 * fixed str field; an id and a trailing text.
 */
#include "protocol/Requests.h"

#include "base/WireText.h"
#include "protocol/PacketTypes.h"
#include "state/Flags.h"

#include <limits>
#include <optional>
#include <string_view>

namespace qb {

// Each bit index shifted into place must equal its mask constant, so code using either form
// agrees; renumbering one without the other stops the build here.
static_assert(1u << cpbAdmin == pcpAdmin && 1u << cpbOperator == pcpOperator && 1u << cpbVoiced == pcpVoiced &&
              1u << cpbAutoOperator == pcpAutoOperator && 1u << cpbAutoVoice == pcpAutoVoice);
static_assert(1u << ppbServerAdmin == ppServerAdmin && 1u << ppbCanRegister == ppCanRegister &&
              1u << ppbRegistered == ppRegistered);

namespace {

// Capacity passed to WriteStrN and ReadStrN for every fixed str field. Each such field gets 30
// bytes of the layout, e.g. 28..57 in the id-and-str layout, and 24..53 and 54..83 in
// RegisterPlayer.
constexpr std::size_t NameCap = StrNameCapacity;
// A text written in full is read up to the datagram's end.
constexpr std::size_t NoLimit = std::numeric_limits<std::size_t>::max();

// IsCommand already requires the command class and its 24-byte minimum; this adds the request's
// own minimum and the Type word at offset 2. Longer packets pass, so bytes beyond a fixed layout
// are ignored, and the checksum is not tested here.
bool IsRequest(const TPacket& packet, std::uint16_t type, std::size_t minSize) {
    return packet.IsCommand() && packet.Size() >= minSize && LoadLE<std::uint16_t>(packet.Bytes(), 2) == type;
}

// Appends a text and its zero byte; maxChars 0 writes it in full.
void AppendCStr(TPacket& packet, std::string_view text, std::size_t maxChars) {
    // NewCommand leaves the position just after the header, not after the body fields stored with
    // StoreLE. Without this seek the text would overwrite the fields from offset 24 onward.
    packet.Seek(0, TSeekOrigin::End);
    packet.WriteCString(maxChars == 0 ? text : CutToCapacity(text, maxChars));
}

// Reads a text of at most maxChars characters (NoLimit: up to the datagram's end); it must be terminated.
std::optional<std::string> ReadText(TByteReader& reader, std::size_t maxChars) {
    // The limit passed is one more than maxChars, while NoLimit is passed unchanged, because
    // NoLimit + 1 would wrap to 0.
    return ReadCStr(reader, maxChars == NoLimit ? NoLimit : maxChars + 1);
}

// The common layouts: an id alone, an id and a uint16, an id and a str[29].
constexpr std::size_t IdSize = 28;
// Each layout extends the one before: the id ends at 28, a uint16 after it ends at 30, and a str
// field after the id ends at 58, so that field spans bytes 28..57.
constexpr std::size_t IdU16Size = 30;
constexpr std::size_t IdStrSize = 58;
// These asserts tie each request's size constant to a shared layout, so the shared builders and
// parsers stay correct for every type routed through them. The text-bearing types use the id
// layout as the fixed part before their text.
static_assert(DeleteChannelSize == IdSize && SetDownloadBandwidthSize == IdSize &&
              RequestPlayerConnectionInfoSize == IdSize && ChangeChannelNameFixedSize == IdSize &&
              ChangeChannelTopicFixedSize == IdSize && ChangeChannelDescriptionFixedSize == IdSize);
static_assert(ChangeChannelMaxUsersSize == IdU16Size && ChangeChannelOrderSize == IdU16Size);
static_assert(ChangeChannelPasswordSize == IdStrSize && KickPlayerSize == IdStrSize && SwitchChannelSize == IdStrSize);

// NewCommand has already zeroed the packet and set class, type and player id, so only the id is
// stored, at offset 24, the first body byte.
std::unique_ptr<TPacket> BuildId(std::uint16_t type, std::uint32_t ownPlayerId, std::uint32_t id) {
    auto p = TPacket::NewCommand(type, ownPlayerId, IdSize);
    StoreLE<std::uint32_t>(p->MutableBytes(), 24, id);
    return p;
}

// Returns none rather than writing an output, so callers assign only on success. A longer packet
// of the right type also parses, reading only bytes 24..27.
std::optional<std::uint32_t> ParseId(const TPacket& packet, std::uint16_t type) {
    if (!IsRequest(packet, type, IdSize)) return std::nullopt;
    return LoadLE<std::uint32_t>(packet.Bytes(), 24);
}

std::unique_ptr<TPacket> BuildIdU16(std::uint16_t type, std::uint32_t ownPlayerId, std::uint32_t id,
                                    std::uint16_t value) {
    auto p = TPacket::NewCommand(type, ownPlayerId, IdU16Size);
    StoreLE<std::uint32_t>(p->MutableBytes(), 24, id);
    StoreLE<std::uint16_t>(p->MutableBytes(), 28, value);
    return p;
}

// The outputs are written only after the shape check passes.
bool ParseIdU16(const TPacket& packet, std::uint16_t type, std::uint32_t& id, std::uint16_t& value) {
    if (!IsRequest(packet, type, IdU16Size)) return false;
    id = LoadLE<std::uint32_t>(packet.Bytes(), 24);
    value = LoadLE<std::uint16_t>(packet.Bytes(), 28);
    return true;
}

// The text goes into the fixed field at 28 rather than being appended, so the packet stays exactly
// IdStrSize bytes.
std::unique_ptr<TPacket> BuildIdStr(std::uint16_t type, std::uint32_t ownPlayerId, std::uint32_t id,
                                    std::string_view text) {
    auto p = TPacket::NewCommand(type, ownPlayerId, IdStrSize);
    StoreLE<std::uint32_t>(p->MutableBytes(), 24, id);
    WriteStrN(p->MutableBytes(), 28, NameCap, text);
    return p;
}

// ReadStrN reads from the same fixed field and gives no failure result here, so matching class,
// type and size is enough to succeed.
bool ParseIdStr(const TPacket& packet, std::uint16_t type, std::uint32_t& id, std::string& text) {
    if (!IsRequest(packet, type, IdStrSize)) return false;
    id = LoadLE<std::uint32_t>(packet.Bytes(), 24);
    text = ReadStrN(packet.Bytes(), 28, NameCap);
    return true;
}

// An id and one text after the fixed part.
std::unique_ptr<TPacket> BuildIdText(std::uint16_t type, std::uint32_t ownPlayerId, std::uint32_t id,
                                     std::string_view text, std::size_t maxChars) {
    // The fixed part is the id alone; AppendCStr then grows the packet. For example, the text
    // "abc" with maxChars 0 gives 28 + 3 + 1 = 32 bytes.
    auto p = TPacket::NewCommand(type, ownPlayerId, IdSize);
    StoreLE<std::uint32_t>(p->MutableBytes(), 24, id);
    AppendCStr(*p, text, maxChars);
    return p;
}

// The text is read from offset 28 before the id is taken, so a text with no terminator rejects the
// packet and leaves id and text untouched.
bool ParseIdText(const TPacket& packet, std::uint16_t type, std::size_t maxChars, std::uint32_t& id,
                 std::string& text) {
    if (!IsRequest(packet, type, IdSize)) return false;
    TByteReader reader(packet.Bytes(), IdSize);
    auto read = ReadText(reader, maxChars);
    if (!read) return false;
    id = LoadLE<std::uint32_t>(packet.Bytes(), 24);
    text = std::move(*read);
    return true;
}

// Target player id at 24, then the action byte at 28 and the privilege byte at 29. The channel and
// player privilege requests share this layout and differ only in type.
std::unique_ptr<TPacket> BuildPrivilege(std::uint16_t type, std::uint32_t ownPlayerId,
                                        const TChangePrivilegeRequest& body) {
    auto p = TPacket::NewCommand(type, ownPlayerId, ChangePrivilegeSize);
    MutableByteSpan b = p->MutableBytes();
    StoreLE<std::uint32_t>(b, 24, body.PlayerId);
    b[28] = body.Action;
    b[29] = body.Privilege;
    return p;
}

bool ParsePrivilege(const TPacket& packet, std::uint16_t type, TChangePrivilegeRequest& body) {
    if (!IsRequest(packet, type, ChangePrivilegeSize)) return false;
    ByteSpan b = packet.Bytes();
    body.PlayerId = LoadLE<std::uint32_t>(b, 24);
    body.Action = b[28];
    body.Privilege = b[29];
    return true;
}

} // namespace

// Bytes 24..27 are left as the zeros NewCommand wrote; the fixed fields start at 28. The four
// texts are appended in the order name, topic, description, password, each cut to its request
// maximum, and the parser must read them in that same order.
std::unique_ptr<TPacket> BuildCreateChannel(std::uint32_t ownPlayerId, const TCreateChannelRequest& body) {
    auto p = TPacket::NewCommand(ctCreateChannel, ownPlayerId, CreateChannelFixedSize);
    MutableByteSpan b = p->MutableBytes();
    StoreLE<std::uint16_t>(b, 28, body.ChannelFlags);
    StoreLE<std::uint16_t>(b, 30, body.Codec);
    StoreLE<std::int32_t>(b, 32, body.ParentId);
    StoreLE<std::uint16_t>(b, 36, body.Order);
    StoreLE<std::uint16_t>(b, 38, body.MaxUsers);
    AppendCStr(*p, body.Name, RequestChannelNameMax);
    AppendCStr(*p, body.Topic, RequestChannelTopicMax);
    AppendCStr(*p, body.Description, RequestChannelDescriptionMax);
    AppendCStr(*p, body.Password, RequestChannelPasswordMax);
    return p;
}

// Each text is read only when the previous one succeeded, so a failure carries forward and the
// single password test covers all four. For example, an unterminated topic makes description and
// password none.
bool ParseCreateChannel(const TPacket& packet, TCreateChannelRequest& body) {
    if (!IsRequest(packet, ctCreateChannel, CreateChannelFixedSize)) return false;
    ByteSpan b = packet.Bytes();
    TByteReader reader(b, CreateChannelFixedSize);
    auto name = ReadText(reader, RequestChannelNameMax);
    auto topic = name ? ReadText(reader, RequestChannelTopicMax) : std::nullopt;
    auto description = topic ? ReadText(reader, RequestChannelDescriptionMax) : std::nullopt;
    auto password = description ? ReadText(reader, RequestChannelPasswordMax) : std::nullopt;
    if (!password) return false;
    // The fixed fields are loaded only after all four texts were read, keeping body unchanged on
    // failure.
    body.ChannelFlags = LoadLE<std::uint16_t>(b, 28);
    body.Codec = LoadLE<std::uint16_t>(b, 30);
    body.ParentId = LoadLE<std::int32_t>(b, 32);
    body.Order = LoadLE<std::uint16_t>(b, 36);
    body.MaxUsers = LoadLE<std::uint16_t>(b, 38);
    body.Name = std::move(*name);
    body.Topic = std::move(*topic);
    body.Description = std::move(*description);
    body.Password = std::move(*password);
    return true;
}

// The password travels in the fixed str field at 28, not as a trailing text.
std::unique_ptr<TPacket> BuildChangeChannelPassword(std::uint32_t ownPlayerId,
                                                    const TChangeChannelPasswordRequest& body) {
    return BuildIdStr(ctChangeChannelPassword, ownPlayerId, body.ChannelId, body.Password);
}

bool ParseChangeChannelPassword(const TPacket& packet, TChangeChannelPasswordRequest& body) {
    return ParseIdStr(packet, ctChangeChannelPassword, body.ChannelId, body.Password);
}

// Unlike CreateChannel, the channel id fills 24..27 here; flags and codec keep the same offsets 28
// and 30.
std::unique_ptr<TPacket> BuildChangeChannelFlagsCodec(std::uint32_t ownPlayerId,
                                                      const TChangeChannelFlagsCodecRequest& body) {
    auto p = TPacket::NewCommand(ctChangeChannelFlagsCodec, ownPlayerId, ChangeChannelFlagsCodecSize);
    MutableByteSpan b = p->MutableBytes();
    StoreLE<std::uint32_t>(b, 24, body.ChannelId);
    StoreLE<std::uint16_t>(b, 28, body.ChannelFlags);
    StoreLE<std::uint16_t>(b, 30, body.Codec);
    return p;
}

bool ParseChangeChannelFlagsCodec(const TPacket& packet, TChangeChannelFlagsCodecRequest& body) {
    if (!IsRequest(packet, ctChangeChannelFlagsCodec, ChangeChannelFlagsCodecSize)) return false;
    ByteSpan b = packet.Bytes();
    body.ChannelId = LoadLE<std::uint32_t>(b, 24);
    body.ChannelFlags = LoadLE<std::uint16_t>(b, 28);
    body.Codec = LoadLE<std::uint16_t>(b, 30);
    return true;
}

// The name is sent uncut (maxChars 0) and parsed with NoLimit. Topic and description, in contrast,
// are cut on send and bounded on receive by their request maximums.
std::unique_ptr<TPacket> BuildChangeChannelName(std::uint32_t ownPlayerId, const TChangeChannelNameRequest& body) {
    return BuildIdText(ctChangeChannelName, ownPlayerId, body.ChannelId, body.Name, 0);
}

bool ParseChangeChannelName(const TPacket& packet, TChangeChannelNameRequest& body) {
    return ParseIdText(packet, ctChangeChannelName, NoLimit, body.ChannelId, body.Name);
}

std::unique_ptr<TPacket> BuildChangeChannelTopic(std::uint32_t ownPlayerId, const TChangeChannelTopicRequest& body) {
    return BuildIdText(ctChangeChannelTopic, ownPlayerId, body.ChannelId, body.Topic, RequestChannelTopicMax);
}

bool ParseChangeChannelTopic(const TPacket& packet, TChangeChannelTopicRequest& body) {
    return ParseIdText(packet, ctChangeChannelTopic, RequestChannelTopicMax, body.ChannelId, body.Topic);
}

std::unique_ptr<TPacket> BuildChangeChannelDescription(std::uint32_t ownPlayerId,
                                                       const TChangeChannelDescriptionRequest& body) {
    return BuildIdText(ctChangeChannelDescription, ownPlayerId, body.ChannelId, body.Description,
                       RequestChannelDescriptionMax);
}

bool ParseChangeChannelDescription(const TPacket& packet, TChangeChannelDescriptionRequest& body) {
    return ParseIdText(packet, ctChangeChannelDescription, RequestChannelDescriptionMax, body.ChannelId,
                       body.Description);
}

std::unique_ptr<TPacket> BuildDeleteChannel(std::uint32_t ownPlayerId, const TDeleteChannelRequest& body) {
    return BuildId(ctDeleteChannel, ownPlayerId, body.ChannelId);
}

// The field is assigned only when the id parsed, and the result mirrors that.
bool ParseDeleteChannel(const TPacket& packet, TDeleteChannelRequest& body) {
    auto id = ParseId(packet, ctDeleteChannel);
    if (id) body.ChannelId = *id;
    return id.has_value();
}

// Max users and order share the id-and-uint16 layout and differ only in type and in the meaning of
// the uint16 at 28.
std::unique_ptr<TPacket> BuildChangeChannelMaxUsers(std::uint32_t ownPlayerId,
                                                    const TChangeChannelMaxUsersRequest& body) {
    return BuildIdU16(ctChangeChannelMaxUsers, ownPlayerId, body.ChannelId, body.MaxUsers);
}

bool ParseChangeChannelMaxUsers(const TPacket& packet, TChangeChannelMaxUsersRequest& body) {
    return ParseIdU16(packet, ctChangeChannelMaxUsers, body.ChannelId, body.MaxUsers);
}

std::unique_ptr<TPacket> BuildChangeChannelOrder(std::uint32_t ownPlayerId, const TChangeChannelOrderRequest& body) {
    return BuildIdU16(ctChangeChannelOrder, ownPlayerId, body.ChannelId, body.Order);
}

bool ParseChangeChannelOrder(const TPacket& packet, TChangeChannelOrderRequest& body) {
    return ParseIdU16(packet, ctChangeChannelOrder, body.ChannelId, body.Order);
}

// Only the fields NewCommand sets are written; any bytes of LogoutSize past the header stay zero.
std::unique_ptr<TPacket> BuildLogout(std::uint32_t ownPlayerId) {
    return TPacket::NewCommand(ctLogout, ownPlayerId, LogoutSize);
}

// The parser tests only class, type and size; there is no body to read.
bool ParseLogout(const TPacket& packet) {
    return IsRequest(packet, ctLogout, LogoutSize);
}

// Kicks from server and from channel share the id-and-str layout, with the reason in the str
// field, and differ only in type.
std::unique_ptr<TPacket> BuildKickPlayerFromServer(std::uint32_t ownPlayerId, const TKickPlayerRequest& body) {
    return BuildIdStr(ctKickPlayerFromServer, ownPlayerId, body.PlayerId, body.Reason);
}

bool ParseKickPlayerFromServer(const TPacket& packet, TKickPlayerRequest& body) {
    return ParseIdStr(packet, ctKickPlayerFromServer, body.PlayerId, body.Reason);
}

std::unique_ptr<TPacket> BuildKickPlayerFromChannel(std::uint32_t ownPlayerId, const TKickPlayerRequest& body) {
    return BuildIdStr(ctKickPlayerFromChannel, ownPlayerId, body.PlayerId, body.Reason);
}

bool ParseKickPlayerFromChannel(const TPacket& packet, TKickPlayerRequest& body) {
    return ParseIdStr(packet, ctKickPlayerFromChannel, body.PlayerId, body.Reason);
}

// The password travels in the fixed str field after the target channel id.
std::unique_ptr<TPacket> BuildSwitchChannel(std::uint32_t ownPlayerId, const TSwitchChannelRequest& body) {
    return BuildIdStr(ctSwitchChannel, ownPlayerId, body.ChannelId, body.Password);
}

bool ParseSwitchChannel(const TPacket& packet, TSwitchChannelRequest& body) {
    return ParseIdStr(packet, ctSwitchChannel, body.ChannelId, body.Password);
}

// The flags sit directly at 24 with no id before them; the only player id in the packet is the
// header's.
std::unique_ptr<TPacket> BuildChangePlayerFlags(std::uint32_t ownPlayerId, const TChangePlayerFlagsRequest& body) {
    auto p = TPacket::NewCommand(ctChangePlayerFlags, ownPlayerId, ChangePlayerFlagsSize);
    StoreLE<std::uint16_t>(p->MutableBytes(), 24, body.PlayerFlags);
    return p;
}

bool ParseChangePlayerFlags(const TPacket& packet, TChangePlayerFlagsRequest& body) {
    if (!IsRequest(packet, ctChangePlayerFlags, ChangePlayerFlagsSize)) return false;
    body.PlayerFlags = LoadLE<std::uint16_t>(packet.Bytes(), 24);
    return true;
}

// The voice request text is a fixed str field starting right after the header.
std::unique_ptr<TPacket> BuildRequestVoice(std::uint32_t ownPlayerId, const TVoiceRequest& body) {
    auto p = TPacket::NewCommand(ctRequestVoice, ownPlayerId, RequestVoiceSize);
    WriteStrN(p->MutableBytes(), 24, NameCap, body.VoiceRequestText);
    return p;
}

bool ParseRequestVoice(const TPacket& packet, TVoiceRequest& body) {
    if (!IsRequest(packet, ctRequestVoice, RequestVoiceSize)) return false;
    body.VoiceRequestText = ReadStrN(packet.Bytes(), 24, NameCap);
    return true;
}

std::unique_ptr<TPacket> BuildChangeChannelPrivilege(std::uint32_t ownPlayerId, const TChangePrivilegeRequest& body) {
    return BuildPrivilege(ctChangeChannelPrivilege, ownPlayerId, body);
}

bool ParseChangeChannelPrivilege(const TPacket& packet, TChangePrivilegeRequest& body) {
    return ParsePrivilege(packet, ctChangeChannelPrivilege, body);
}

std::unique_ptr<TPacket> BuildChangePlayerPrivilege(std::uint32_t ownPlayerId, const TChangePrivilegeRequest& body) {
    return BuildPrivilege(ctChangePlayerPrivilege, ownPlayerId, body);
}

bool ParseChangePlayerPrivilege(const TPacket& packet, TChangePrivilegeRequest& body) {
    return ParsePrivilege(packet, ctChangePlayerPrivilege, body);
}

// Two fixed str fields: login name at 24..53 and password at 54..83.
std::unique_ptr<TPacket> BuildRegisterPlayer(std::uint32_t ownPlayerId, const TRegisterPlayerRequest& body) {
    auto p = TPacket::NewCommand(ctRegisterPlayer, ownPlayerId, RegisterPlayerSize);
    WriteStrN(p->MutableBytes(), 24, NameCap, body.LoginName);
    WriteStrN(p->MutableBytes(), 54, NameCap, body.Password);
    return p;
}

bool ParseRegisterPlayer(const TPacket& packet, TRegisterPlayerRequest& body) {
    if (!IsRequest(packet, ctRegisterPlayer, RegisterPlayerSize)) return false;
    body.LoginName = ReadStrN(packet.Bytes(), 24, NameCap);
    body.Password = ReadStrN(packet.Bytes(), 54, NameCap);
    return true;
}

// Same two fields as RegisterPlayer, plus one ServerAdmin byte at 84 that the parser reads back as
// a raw byte.
std::unique_ptr<TPacket> BuildAdminRegisterPlayer(std::uint32_t ownPlayerId, const TAdminRegisterPlayerRequest& body) {
    auto p = TPacket::NewCommand(ctAdminRegisterPlayer, ownPlayerId, AdminRegisterPlayerSize);
    MutableByteSpan b = p->MutableBytes();
    WriteStrN(b, 24, NameCap, body.LoginName);
    WriteStrN(b, 54, NameCap, body.Password);
    b[84] = body.ServerAdmin;
    return p;
}

bool ParseAdminRegisterPlayer(const TPacket& packet, TAdminRegisterPlayerRequest& body) {
    if (!IsRequest(packet, ctAdminRegisterPlayer, AdminRegisterPlayerSize)) return false;
    ByteSpan b = packet.Bytes();
    body.LoginName = ReadStrN(b, 24, NameCap);
    body.Password = ReadStrN(b, 54, NameCap);
    body.ServerAdmin = b[84];
    return true;
}

// Player id at 24, mute byte at 28.
std::unique_ptr<TPacket> BuildMutePlayer(std::uint32_t ownPlayerId, const TMutePlayerRequest& body) {
    auto p = TPacket::NewCommand(ctMutePlayer, ownPlayerId, MutePlayerSize);
    StoreLE<std::uint32_t>(p->MutableBytes(), 24, body.PlayerId);
    p->MutableBytes()[28] = body.Mute;
    return p;
}

bool ParseMutePlayer(const TPacket& packet, TMutePlayerRequest& body) {
    if (!IsRequest(packet, ctMutePlayer, MutePlayerSize)) return false;
    body.PlayerId = LoadLE<std::uint32_t>(packet.Bytes(), 24);
    body.Mute = packet.Bytes()[28];
    return true;
}

// Duration is a uint16 at 24; the address follows the fixed part as an uncut trailing text.
std::unique_ptr<TPacket> BuildAddIpBan(std::uint32_t ownPlayerId, const TAddIpBanRequest& body) {
    auto p = TPacket::NewCommand(ctAddIpBan, ownPlayerId, AddIpBanFixedSize);
    StoreLE<std::uint16_t>(p->MutableBytes(), 24, body.DurationMinutes);
    AppendCStr(*p, body.IpAddress, 0);
    return p;
}

bool ParseAddIpBan(const TPacket& packet, TAddIpBanRequest& body) {
    if (!IsRequest(packet, ctAddIpBan, AddIpBanFixedSize)) return false;
    TByteReader reader(packet.Bytes(), AddIpBanFixedSize);
    auto ip = ReadText(reader, NoLimit);
    if (!ip) return false;
    body.DurationMinutes = LoadLE<std::uint16_t>(packet.Bytes(), 24);
    body.IpAddress = std::move(*ip);
    return true;
}

std::unique_ptr<TPacket> BuildBanPlayer(std::uint32_t ownPlayerId, const TBanPlayerRequest& body) {
    auto p = TPacket::NewCommand(ctBanPlayer, ownPlayerId, BanPlayerSize);
    MutableByteSpan b = p->MutableBytes();
    StoreLE<std::uint32_t>(b, 24, body.PlayerId);
    StoreLE<std::uint16_t>(b, 28, body.DurationMinutes);
    // Keeps only the part before the first embedded zero byte. When there is none, find returns
    // npos and substr keeps the whole view.
    std::string_view reason = body.Reason;
    reason = reason.substr(0, reason.find('\0'));
    WriteStrN(b, 30, NameCap, reason);
    return p;
}

bool ParseBanPlayer(const TPacket& packet, TBanPlayerRequest& body) {
    if (!IsRequest(packet, ctBanPlayer, BanPlayerSize)) return false;
    ByteSpan b = packet.Bytes();
    body.PlayerId = LoadLE<std::uint32_t>(b, 24);
    body.DurationMinutes = LoadLE<std::uint16_t>(b, 28);
    body.Reason = ReadStrN(b, 30, NameCap);
    return true;
}

// There are no fixed body fields; the address is the only payload, appended after
// DeleteIpBanFixedSize bytes.
std::unique_ptr<TPacket> BuildDeleteIpBan(std::uint32_t ownPlayerId, const TDeleteIpBanRequest& body) {
    auto p = TPacket::NewCommand(ctDeleteIpBan, ownPlayerId, DeleteIpBanFixedSize);
    AppendCStr(*p, body.IpAddress, 0);
    return p;
}

bool ParseDeleteIpBan(const TPacket& packet, TDeleteIpBanRequest& body) {
    if (!IsRequest(packet, ctDeleteIpBan, DeleteIpBanFixedSize)) return false;
    TByteReader reader(packet.Bytes(), DeleteIpBanFixedSize);
    // An address with no terminator inside the datagram rejects the packet.
    auto ip = ReadText(reader, NoLimit);
    if (!ip) return false;
    body.IpAddress = std::move(*ip);
    return true;
}

// Player id at 24, destination channel id at 28.
std::unique_ptr<TPacket> BuildMovePlayer(std::uint32_t ownPlayerId, const TMovePlayerRequest& body) {
    auto p = TPacket::NewCommand(ctMovePlayer, ownPlayerId, MovePlayerSize);
    StoreLE<std::uint32_t>(p->MutableBytes(), 24, body.PlayerId);
    StoreLE<std::uint32_t>(p->MutableBytes(), 28, body.ChannelId);
    return p;
}

bool ParseMovePlayer(const TPacket& packet, TMovePlayerRequest& body) {
    if (!IsRequest(packet, ctMovePlayer, MovePlayerSize)) return false;
    body.PlayerId = LoadLE<std::uint32_t>(packet.Bytes(), 24);
    body.ChannelId = LoadLE<std::uint32_t>(packet.Bytes(), 28);
    return true;
}

// Reuses the id layout to carry the download limit as a uint32 at 24.
std::unique_ptr<TPacket> BuildSetDownloadBandwidth(std::uint32_t ownPlayerId,
                                                   const TSetDownloadBandwidthRequest& body) {
    return BuildId(ctSetDownloadBandwidth, ownPlayerId, body.DownloadLimit);
}

bool ParseSetDownloadBandwidth(const TPacket& packet, TSetDownloadBandwidthRequest& body) {
    auto limit = ParseId(packet, ctSetDownloadBandwidth);
    if (limit) body.DownloadLimit = *limit;
    return limit.has_value();
}

std::unique_ptr<TPacket> BuildRequestPlayerConnectionInfo(std::uint32_t ownPlayerId,
                                                          const TPlayerConnectionInfoRequest& body) {
    return BuildId(ctRequestPlayerConnectionInfo, ownPlayerId, body.PlayerId);
}

bool ParseRequestPlayerConnectionInfo(const TPacket& packet, TPlayerConnectionInfoRequest& body) {
    auto id = ParseId(packet, ctRequestPlayerConnectionInfo);
    if (id) body.PlayerId = *id;
    return id.has_value();
}

// A bodiless request: only the fields NewCommand sets are written, and the parser tests only the
// shape.
std::unique_ptr<TPacket> BuildRequestServerInfo(std::uint32_t ownPlayerId) {
    return TPacket::NewCommand(ctRequestServerInfo, ownPlayerId, RequestServerInfoSize);
}

bool ParseRequestServerInfo(const TPacket& packet) {
    return IsRequest(packet, ctRequestServerInfo, RequestServerInfoSize);
}

std::unique_ptr<TPacket> BuildRequestBanList(std::uint32_t ownPlayerId) {
    return TPacket::NewCommand(ctRequestBanList, ownPlayerId, RequestBanListSize);
}

bool ParseRequestBanList(const TPacket& packet) {
    return IsRequest(packet, ctRequestBanList, RequestBanListSize);
}

// Colour at 24, the one-byte kind at 28, and the target id right after it at 29..32, so the fixed
// fields end at byte 32. The message text follows uncut.
std::unique_ptr<TPacket> BuildSendTextMessage(std::uint32_t ownPlayerId, const TSendTextMessageRequest& body) {
    auto p = TPacket::NewCommand(ctSendTextMessage, ownPlayerId, SendTextMessageFixedSize);
    MutableByteSpan b = p->MutableBytes();
    StoreLE<std::uint32_t>(b, 24, body.Color);
    b[28] = body.Kind;
    StoreLE<std::uint32_t>(b, 29, body.TargetId);
    AppendCStr(*p, body.Text, 0);
    return p;
}

bool ParseSendTextMessage(const TPacket& packet, TSendTextMessageRequest& body) {
    if (!IsRequest(packet, ctSendTextMessage, SendTextMessageFixedSize)) return false;
    ByteSpan b = packet.Bytes();
    TByteReader reader(b, SendTextMessageFixedSize);
    // With NoLimit the message may run to the datagram's end, but it must still end with a zero
    // byte inside it.
    auto text = ReadText(reader, NoLimit);
    if (!text) return false;
    body.Color = LoadLE<std::uint32_t>(b, 24);
    body.Kind = b[28];
    body.TargetId = LoadLE<std::uint32_t>(b, 29);
    body.Text = std::move(*text);
    return true;
}

} // namespace qb
