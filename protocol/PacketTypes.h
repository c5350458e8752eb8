#pragma once

// Types carried in the Type field of maintenance and command packets, with the sizes the sender
// uses. Dispatch tables of the client and the server are built on these rows.

#include "protocol/PacketHeaders.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qb {

enum TMaintType : std::uint16_t {
    mtPing = 1,
    mtPong = 2,
    mtLoginStep1 = 3,
    mtLoginStep2 = 4,
};

enum TCommandType : std::uint16_t {
    ctLoginStep3 = 5,
    ctLoginStep4 = 6,
    ctLoginStep5 = 7,
    ctLoginStep6 = 8,
    ctNotifyPlayerEnteredScope = 100,
    ctNotifyPlayerLeftScope = 101,
    ctNotifyPlayerKickedFromChannel = 102,
    ctNotifyPlayerSwitchedChannel = 103,
    ctNotifyPlayerFlagsChanged = 104,
    ctNotifyPlayerRequestedVoice = 105,
    ctNotifyPlayerChannelPrivilegeChanged = 106,
    ctNotifyPlayerPrivilegesChanged = 107,
    ctNotifyPlayersInSwitchedChannel = 108,
    ctNotifyPlayerMovedToChannel = 109,
    ctNotifyChannelCreated = 110,
    ctNotifyChannelNameChanged = 111,
    ctNotifyChannelTopicChanged = 112,
    ctNotifyChannelPropertiesChanged = 113,
    ctNotifyChannelDescriptionChanged = 114,
    ctNotifyChannelDestroyed = 115,
    ctNotifyChannelMaxUsersChanged = 116,
    ctNotifyChannelOrderChanged = 117,
    ctNotifyTextMessage = 130,
    ctNotifyServerPropertiesChanged = 140,
    ctCreateChannel = 201,
    ctChangeChannelPassword = 203,
    ctChannelPasswordChanged = 204,
    ctChangeChannelFlagsCodec = 205,
    ctChangeChannelName = 206,
    ctChangeChannelTopic = 207,
    ctChangeChannelDescription = 208,
    ctDeleteChannel = 209,
    ctChangeChannelMaxUsers = 210,
    ctChangeChannelOrder = 212,
    ctLogout = 300,
    ctKickPlayerFromServer = 301,
    ctKickPlayerFromChannel = 302,
    ctSwitchChannel = 303,
    ctChangePlayerFlags = 304,
    ctRequestVoice = 305,
    ctChangeChannelPrivilege = 306,
    ctChangePlayerPrivilege = 307,
    ctRegisterPlayer = 308,
    ctAdminRegisterPlayer = 310,
    ctPlayerAdminRegisterok = 311,
    ctMutePlayer = 320,
    ctPlayerMutePlayerReply = 321,
    ctAddIpBan = 324,
    ctBanPlayer = 325,
    ctDeleteIpBan = 326,
    ctMovePlayer = 330,
    ctSetDownloadBandwidth = 340,
    ctRequestPlayerConnectionInfo = 400,
    ctInfoReplyPlayerConnectionInfo = 404,
    ctRequestServerInfo = 405,
    ctInfoReplyServerInfo = 406,
    ctRequestBanList = 410,
    ctInfoReplyBanIpList = 411,
    ctSendTextMessage = 430,
};

// A ping is the maintenance header alone; its pong echoes the ping's sequence after it.
constexpr std::size_t PingSize = MaintHeaderSize;
constexpr std::size_t PongSize = MaintHeaderSize + 4;

// Command types at and above this value are error replies carrying a result code.
constexpr std::uint16_t ErrorPacketBase = 0x8000;
constexpr bool IsErrorPacketType(std::uint16_t type) noexcept { return type >= ErrorPacketBase; }

struct TPacketTypeInfo {
    std::uint16_t Type;
    std::string_view Name;
    // Size the sender writes: the whole packet for fixed-size types, the fixed part before the
    // terminated texts for types with texts (HasTexts); 0 where the size is set by the receiver's rules.
    std::size_t Size;
    bool HasTexts;
};

// The row of a command type, or nullptr for a type the protocol does not define.
const TPacketTypeInfo* FindCommandType(std::uint16_t type) noexcept;
// The row of a maintenance type, or nullptr.
const TPacketTypeInfo* FindMaintType(std::uint16_t type) noexcept;
// Name of a command type for logs: the table's name, "ErrorPacket" for error replies, else "Unknown".
std::string_view CommandTypeName(std::uint16_t type) noexcept;

} // namespace qb
