#pragma once

// Bodies of the server's notifications, confirmations, information replies and error replies, built
// (server side) and parsed (client side) field by field. The scope notifications of players entering
// and leaving live with the login data in LoginPackets.h.
//
// Builders take the receiving player's id for the header and return a command whose size is the
// type's minimum (plus the texts for the types that end in texts). Parsers return false, leaving
// the body untouched, when the packet is no command of that type or is shorter than the type's
// minimum; they never read past the datagram. Plain functions over values: any thread.

#include "protocol/Packet.h"
#include "state/PermissionSet.h"
#include "state/Records.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qb {

// Minimum sizes; a handler ignores a shorter packet as "invalid packet size".
constexpr std::size_t NotifyPlayerKickedFromChannelMinSize = 68;
constexpr std::size_t NotifyPlayerSwitchedChannelMinSize = 38;
constexpr std::size_t NotifyPlayerFlagsChangedMinSize = 30;
constexpr std::size_t NotifyPlayerRequestedVoiceMinSize = 58;
constexpr std::size_t NotifyPlayerChannelPrivilegeChangedMinSize = 34;
constexpr std::size_t NotifyPlayerPrivilegesChangedMinSize = 34;
constexpr std::size_t NotifyPlayersInSwitchedChannelMinSize = 468;
constexpr std::size_t NotifyPlayerMovedToChannelMinSize = 42;
constexpr std::size_t NotifyChannelCreatedMinSize = 44;
constexpr std::size_t NotifyChannelNameChangedMinSize = 32;
constexpr std::size_t NotifyChannelTopicChangedMinSize = 32;
constexpr std::size_t NotifyChannelPropertiesChangedMinSize = 36;
constexpr std::size_t NotifyChannelDescriptionChangedMinSize = 32;
constexpr std::size_t NotifyChannelDestroyedMinSize = 30;
constexpr std::size_t NotifyChannelMaxUsersChangedMinSize = 34;
constexpr std::size_t NotifyChannelOrderChangedMinSize = 34;
constexpr std::size_t NotifyTextMessageMinSize = 59;
constexpr std::size_t NotifyServerPropertiesChangedMinSize = 390;
constexpr std::size_t ChannelPasswordChangedMinSize = 28;
constexpr std::size_t PlayerAdminRegisterokMinSize = 24;
constexpr std::size_t PlayerMutePlayerReplyMinSize = 29;
constexpr std::size_t InfoReplyPlayerConnectionInfoMinSize = 164;
constexpr std::size_t InfoReplyServerInfoMinSize = 100;
constexpr std::size_t InfoReplyBanIpListMinSize = 28;
constexpr std::size_t ErrorPacketMinSize = 30;
// An error reply of at least this size carries Extra.
constexpr std::size_t ErrorPacketWithExtraSize = 34;

// Longest texts of the channel text changes and of a text message, in bytes (without the zero).
constexpr std::size_t NotifiedChannelNameMax = 30;
constexpr std::size_t NotifiedChannelTopicMax = 256;
constexpr std::size_t NotifiedChannelDescriptionMax = 4096;
constexpr std::size_t NotifiedTextMessageMax = 4096;

// Extra of an error reply that carries none.
constexpr std::int32_t ErrorExtraAbsent = 2147483647;

// Action byte of the two privilege notifications. The "by server" forms name no acting player.
enum TPrivilegeChange : std::uint8_t {
    pchGrantedByPlayer = 0,
    pchGrantedByServer = 1,
    pchRevokedByPlayer = 2,
    pchRevokedByServer = 3,
};
constexpr bool PrivilegeChangeGrants(std::uint8_t action) noexcept {
    return action == pchGrantedByPlayer || action == pchGrantedByServer;
}
constexpr bool PrivilegeChangeRevokes(std::uint8_t action) noexcept {
    return action == pchRevokedByPlayer || action == pchRevokedByServer;
}
constexpr bool PrivilegeChangeByServer(std::uint8_t action) noexcept {
    return action == pchGrantedByServer || action == pchRevokedByServer;
}

// 103
struct TPlayerSwitchedChannel {
    std::uint32_t PlayerId = 0;
    std::uint32_t FromChannelId = 0;
    std::uint32_t ToChannelId = 0;
    std::uint16_t ChannelPrivileges = 0; // in the new channel
    friend bool operator==(const TPlayerSwitchedChannel&, const TPlayerSwitchedChannel&) = default;
};

// 102
struct TPlayerKickedFromChannel {
    std::uint32_t PlayerId = 0;
    std::uint32_t FromChannelId = 0;
    std::uint32_t ToChannelId = 0;
    std::uint16_t ChannelPrivileges = 0; // in the new channel
    std::string ReasonText;              // str[29]
    friend bool operator==(const TPlayerKickedFromChannel&, const TPlayerKickedFromChannel&) = default;
};

// 104
struct TPlayerFlagsChanged {
    std::uint32_t PlayerId = 0;
    std::uint16_t PlayerFlags = 0;
    friend bool operator==(const TPlayerFlagsChanged&, const TPlayerFlagsChanged&) = default;
};

// 105
struct TPlayerRequestedVoice {
    std::uint32_t PlayerId = 0;
    std::string VoiceRequestText; // str[29]
    friend bool operator==(const TPlayerRequestedVoice&, const TPlayerRequestedVoice&) = default;
};

// 106 (channel privileges) and 107 (player privileges).
struct TPrivilegeChanged {
    std::uint32_t PlayerId = 0;
    std::uint8_t Action = pchGrantedByPlayer; // TPrivilegeChange
    std::uint8_t Privilege = 0;               // bit number
    std::uint32_t ByPlayerId = 0;
    friend bool operator==(const TPrivilegeChanged&, const TPrivilegeChanged&) = default;
};

// 109
struct TPlayerMovedToChannel {
    std::uint32_t PlayerId = 0;
    std::uint32_t FromChannelId = 0;
    std::uint32_t ToChannelId = 0;
    std::uint32_t MoverId = 0; // 0: the server
    std::uint16_t ChannelPrivileges = 0;
    friend bool operator==(const TPlayerMovedToChannel&, const TPlayerMovedToChannel&) = default;
};

// 110. StoredPassword is never sent; a parsed channel has it empty.
struct TChannelCreated {
    std::uint32_t Unused = 0; // sent, not used by the client
    TChannelRecord Channel;
    friend bool operator==(const TChannelCreated&, const TChannelCreated&) = default;
};

// 111 (Name), 112 (Topic) and 114 (Description).
struct TChannelTextChanged {
    std::uint32_t ChannelId = 0;
    std::uint32_t Unused = 0; // sent, not used by the client
    std::string Text;
    friend bool operator==(const TChannelTextChanged&, const TChannelTextChanged&) = default;
};

// 113
struct TChannelPropertiesChanged {
    std::uint32_t ChannelId = 0;
    std::uint16_t ChannelFlags = 0;
    std::uint16_t Codec = 0;
    std::uint32_t Unused = 0; // sent, not used by the client
    friend bool operator==(const TChannelPropertiesChanged&, const TChannelPropertiesChanged&) = default;
};

// 115. The channel id travels in 16 bits; the client widens it with sign.
struct TChannelDestroyed {
    std::int16_t ChannelId = 0;
    std::uint32_t ByPlayerId = 0;
    // The id as the channel lists hold it: 0xFFFF becomes -1 (0xFFFFFFFF).
    std::uint32_t WideChannelId() const noexcept { return static_cast<std::uint32_t>(std::int32_t{ChannelId}); }
    friend bool operator==(const TChannelDestroyed&, const TChannelDestroyed&) = default;
};

// 116
struct TChannelMaxUsersChanged {
    std::uint32_t ChannelId = 0;
    std::uint16_t MaxUsers = 0;
    std::uint32_t Unused = 0; // sent, not used by the client
    friend bool operator==(const TChannelMaxUsersChanged&, const TChannelMaxUsersChanged&) = default;
};

// 117
struct TChannelOrderChanged {
    std::uint32_t ChannelId = 0;
    std::uint16_t Order = 0;
    std::uint32_t Unused = 0; // sent, not used by the client
    friend bool operator==(const TChannelOrderChanged&, const TChannelOrderChanged&) = default;
};

// 130
struct TTextMessage {
    std::uint32_t Color = 0;
    std::uint8_t Kind = 0;      // 0 to everyone, 1 to a channel, 2 to a player
    std::string SenderNickname; // str[29]
    std::string Text;           // at most 4,096 bytes
    friend bool operator==(const TTextMessage&, const TTextMessage&) = default;
};

// 140. Permission sets as sent; the receiver masks them.
struct TServerPropertiesChanged {
    std::uint32_t AllowedCodecs = 0;
    std::uint32_t Unused = 0; // sent, not used by the client
    std::uint16_t ServerType = 0;
    std::array<TPermissionSet, RoleCount> Permissions{};
    std::uint32_t MaxUsers = 0;
    std::string WelcomeText; // str[255]
    std::string ServerName;  // str[29]
    friend bool operator==(const TServerPropertiesChanged&, const TServerPropertiesChanged&) = default;
};

// 204
struct TChannelPasswordChanged {
    std::uint32_t ChannelId = 0;
    friend bool operator==(const TChannelPasswordChanged&, const TChannelPasswordChanged&) = default;
};

// 321
struct TPlayerMuteReply {
    std::uint32_t PlayerId = 0;
    std::uint8_t Muted = 0;
    friend bool operator==(const TPlayerMuteReply&, const TPlayerMuteReply&) = default;
};

// 404
struct TPlayerConnectionInfo {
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
    std::string IpAddress; // str[29]
    std::uint16_t Port = 0;
    std::string LoginName; // str[29]
    std::uint32_t ChannelId = 0;
    std::uint16_t ChannelPrivileges = 0;
    std::uint16_t PlayerPrivileges = 0;
    std::string ClientPlatform; // str[29]
    friend bool operator==(const TPlayerConnectionInfo&, const TPlayerConnectionInfo&) = default;
};

// 406
struct TServerInfo {
    std::uint32_t UptimeSeconds = 0;
    std::uint32_t Unused = 0; // sent, not used by the client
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
    friend bool operator==(const TServerInfo&, const TServerInfo&) = default;
};

// 411 entry: cstr IpAddress, uint16 DurationMinutes, cstr BanText.
struct TBanListEntry {
    std::string IpAddress;
    std::uint16_t DurationMinutes = 0; // 0: unlimited
    std::string BanText;
    friend bool operator==(const TBanListEntry&, const TBanListEntry&) = default;
};

struct TBanList {
    std::int32_t Count = 0; // as sent; a negative count announces no entries
    std::vector<TBanListEntry> Entries;
    bool Complete = true; // parsed: every announced entry was read
    friend bool operator==(const TBanList&, const TBanList&) = default;
};

// Up to `count` ban entries read in order from `entries`. Reading stops at the first entry that does not fit, so
// a list cut short gives the entries before the cut; a count of 0 or below gives none.
std::vector<TBanListEntry> ParseBanEntries(std::int32_t count, ByteSpan entries);

// Error reply: the header's Type is the (negative, 16-bit) result code.
struct TErrorPacket {
    std::int32_t ErrorCode = 0; // -32768..-1
    std::uint16_t FailedCommand = 0;
    std::uint32_t Reference = 0;
    // Parsed: ErrorExtraAbsent when the packet carries none. Built: sent unless it is ErrorExtraAbsent,
    // which the receiver would read back the same either way.
    std::int32_t Extra = ErrorExtraAbsent;
    friend bool operator==(const TErrorPacket&, const TErrorPacket&) = default;
};

std::unique_ptr<TPacket> BuildPlayerKickedFromChannel(std::uint32_t receiverPlayerId,
                                                      const TPlayerKickedFromChannel& body);
bool ParsePlayerKickedFromChannel(const TPacket& packet, TPlayerKickedFromChannel& body);

std::unique_ptr<TPacket> BuildPlayerSwitchedChannel(std::uint32_t receiverPlayerId, const TPlayerSwitchedChannel& body);
bool ParsePlayerSwitchedChannel(const TPacket& packet, TPlayerSwitchedChannel& body);

std::unique_ptr<TPacket> BuildPlayerFlagsChanged(std::uint32_t receiverPlayerId, const TPlayerFlagsChanged& body);
bool ParsePlayerFlagsChanged(const TPacket& packet, TPlayerFlagsChanged& body);

std::unique_ptr<TPacket> BuildPlayerRequestedVoice(std::uint32_t receiverPlayerId, const TPlayerRequestedVoice& body);
bool ParsePlayerRequestedVoice(const TPacket& packet, TPlayerRequestedVoice& body);

std::unique_ptr<TPacket> BuildPlayerChannelPrivilegeChanged(std::uint32_t receiverPlayerId,
                                                            const TPrivilegeChanged& body);
bool ParsePlayerChannelPrivilegeChanged(const TPacket& packet, TPrivilegeChanged& body);

std::unique_ptr<TPacket> BuildPlayerPrivilegesChanged(std::uint32_t receiverPlayerId, const TPrivilegeChanged& body);
bool ParsePlayerPrivilegesChanged(const TPacket& packet, TPrivilegeChanged& body);

// The LoginStep5 layout: at most ten players are sent.
std::unique_ptr<TPacket> BuildPlayersInSwitchedChannel(std::uint32_t receiverPlayerId,
                                                       const std::vector<TPlayerRecord>& players);
// A count outside 1..10 yields no players (and true).
bool ParsePlayersInSwitchedChannel(const TPacket& packet, std::vector<TPlayerRecord>& players);

std::unique_ptr<TPacket> BuildPlayerMovedToChannel(std::uint32_t receiverPlayerId, const TPlayerMovedToChannel& body);
bool ParsePlayerMovedToChannel(const TPacket& packet, TPlayerMovedToChannel& body);

std::unique_ptr<TPacket> BuildChannelCreated(std::uint32_t receiverPlayerId, const TChannelCreated& body);
// False also when the channel entry does not parse within the packet (the handler drops such a
// packet silently once its size has passed the minimum).
bool ParseChannelCreated(const TPacket& packet, TChannelCreated& body);

// The texts are cut to 30, 256 and 4,096 bytes; parsing reads up to the zero byte or the packet's
// end, no further than those lengths.
std::unique_ptr<TPacket> BuildChannelNameChanged(std::uint32_t receiverPlayerId, const TChannelTextChanged& body);
bool ParseChannelNameChanged(const TPacket& packet, TChannelTextChanged& body);
std::unique_ptr<TPacket> BuildChannelTopicChanged(std::uint32_t receiverPlayerId, const TChannelTextChanged& body);
bool ParseChannelTopicChanged(const TPacket& packet, TChannelTextChanged& body);
std::unique_ptr<TPacket> BuildChannelDescriptionChanged(std::uint32_t receiverPlayerId,
                                                        const TChannelTextChanged& body);
bool ParseChannelDescriptionChanged(const TPacket& packet, TChannelTextChanged& body);

std::unique_ptr<TPacket> BuildChannelPropertiesChanged(std::uint32_t receiverPlayerId,
                                                       const TChannelPropertiesChanged& body);
bool ParseChannelPropertiesChanged(const TPacket& packet, TChannelPropertiesChanged& body);

std::unique_ptr<TPacket> BuildChannelDestroyed(std::uint32_t receiverPlayerId, const TChannelDestroyed& body);
bool ParseChannelDestroyed(const TPacket& packet, TChannelDestroyed& body);

std::unique_ptr<TPacket> BuildChannelMaxUsersChanged(std::uint32_t receiverPlayerId,
                                                     const TChannelMaxUsersChanged& body);
bool ParseChannelMaxUsersChanged(const TPacket& packet, TChannelMaxUsersChanged& body);

std::unique_ptr<TPacket> BuildChannelOrderChanged(std::uint32_t receiverPlayerId, const TChannelOrderChanged& body);
bool ParseChannelOrderChanged(const TPacket& packet, TChannelOrderChanged& body);

// The text is cut to 4,096 bytes; parsing reads it up to its zero byte or the packet's end, so a
// 59-byte message has an empty text.
std::unique_ptr<TPacket> BuildTextMessage(std::uint32_t receiverPlayerId, const TTextMessage& body);
bool ParseTextMessage(const TPacket& packet, TTextMessage& body);

std::unique_ptr<TPacket> BuildServerPropertiesChanged(std::uint32_t receiverPlayerId,
                                                      const TServerPropertiesChanged& body);
bool ParseServerPropertiesChanged(const TPacket& packet, TServerPropertiesChanged& body);

std::unique_ptr<TPacket> BuildChannelPasswordChanged(std::uint32_t receiverPlayerId,
                                                     const TChannelPasswordChanged& body);
bool ParseChannelPasswordChanged(const TPacket& packet, TChannelPasswordChanged& body);

// No body.
std::unique_ptr<TPacket> BuildPlayerAdminRegisterok(std::uint32_t receiverPlayerId);
bool ParsePlayerAdminRegisterok(const TPacket& packet);

std::unique_ptr<TPacket> BuildPlayerMutePlayerReply(std::uint32_t receiverPlayerId, const TPlayerMuteReply& body);
bool ParsePlayerMutePlayerReply(const TPacket& packet, TPlayerMuteReply& body);

std::unique_ptr<TPacket> BuildInfoReplyPlayerConnectionInfo(std::uint32_t receiverPlayerId,
                                                            const TPlayerConnectionInfo& body);
bool ParseInfoReplyPlayerConnectionInfo(const TPacket& packet, TPlayerConnectionInfo& body);

std::unique_ptr<TPacket> BuildInfoReplyServerInfo(std::uint32_t receiverPlayerId, const TServerInfo& body);
bool ParseInfoReplyServerInfo(const TPacket& packet, TServerInfo& body);

// Count is the number of entries; texts are written in full (an embedded zero byte ends them).
std::unique_ptr<TPacket> BuildInfoReplyBanIpList(std::uint32_t receiverPlayerId,
                                                 const std::vector<TBanListEntry>& entries);
// True for any 411 of at least 28 bytes: Entries holds those read before the first that does not
// fit the packet (or whose text is not terminated within it), Complete whether all Count were read.
bool ParseInfoReplyBanIpList(const TPacket& packet, TBanList& body);

// Raises EPacket for an ErrorCode outside -32768..-1: it would not be an error reply.
std::unique_ptr<TPacket> BuildErrorPacket(std::uint32_t receiverPlayerId, const TErrorPacket& body);
// Accepts a command whose Type is 0x8000 or above; ErrorCode is the Type widened with sign.
bool ParseErrorPacket(const TPacket& packet, TErrorPacket& body);

} // namespace qb
