#pragma once

// Bodies of the client's requests, built and parsed field by field. The client builds them (each
// builder takes the own player id and returns a command with the header's transport fields left
// zero); the server stand-in parses them. Texts with a limit are cut by the builder; a text without
// one is written in full and a long packet is fragmented later by the transport.
// All functions are stateless and may be called from any thread; a returned packet belongs to the
// caller. A parser fills `body` only when it returns true.

#include "protocol/Packet.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace qb {

// Whole packet sizes of the fixed requests; for the requests with texts, the fixed part before them.
constexpr std::size_t CreateChannelFixedSize = 40;
constexpr std::size_t ChangeChannelPasswordSize = 58;
constexpr std::size_t ChangeChannelFlagsCodecSize = 32;
constexpr std::size_t ChangeChannelNameFixedSize = 28;
constexpr std::size_t ChangeChannelTopicFixedSize = 28;
constexpr std::size_t ChangeChannelDescriptionFixedSize = 28;
constexpr std::size_t DeleteChannelSize = 28;
constexpr std::size_t ChangeChannelMaxUsersSize = 30;
constexpr std::size_t ChangeChannelOrderSize = 30;
constexpr std::size_t LogoutSize = 24;
constexpr std::size_t KickPlayerSize = 58;
constexpr std::size_t SwitchChannelSize = 58;
constexpr std::size_t ChangePlayerFlagsSize = 26;
constexpr std::size_t RequestVoiceSize = 54;
constexpr std::size_t ChangePrivilegeSize = 30;
constexpr std::size_t RegisterPlayerSize = 84;
constexpr std::size_t AdminRegisterPlayerSize = 85;
constexpr std::size_t MutePlayerSize = 29;
constexpr std::size_t AddIpBanFixedSize = 26;
constexpr std::size_t BanPlayerSize = 60;
constexpr std::size_t DeleteIpBanFixedSize = 24;
constexpr std::size_t MovePlayerSize = 32;
constexpr std::size_t SetDownloadBandwidthSize = 28;
constexpr std::size_t RequestPlayerConnectionInfoSize = 28;
constexpr std::size_t RequestServerInfoSize = 24;
constexpr std::size_t RequestBanListSize = 24;
constexpr std::size_t SendTextMessageFixedSize = 33;

// Characters the channel requests send at most (each text is followed by its zero byte).
constexpr std::size_t RequestChannelNameMax = 31;
constexpr std::size_t RequestChannelTopicMax = 257;
constexpr std::size_t RequestChannelDescriptionMax = 4097;
constexpr std::size_t RequestChannelPasswordMax = 31;

// Action byte of the two privilege requests.
enum TPrivilegeRequestAction : std::uint8_t {
    praGrant = 0,
    praRevoke = 2,
};

// Privilege byte of ChangeChannelPrivilege: the bit number of the TChannelPrivilege value.
enum TChannelPrivilegeBit : std::uint8_t {
    cpbAdmin = 0,        // pcpAdmin
    cpbOperator = 1,     // pcpOperator
    cpbVoiced = 2,       // pcpVoiced
    cpbAutoOperator = 3, // pcpAutoOperator
    cpbAutoVoice = 4,    // pcpAutoVoice
};

// Privilege byte of ChangePlayerPrivilege: the bit number of the TPlayerPrivilege value.
enum TPlayerPrivilegeBit : std::uint8_t {
    ppbServerAdmin = 0, // ppServerAdmin
    ppbCanRegister = 1, // ppCanRegister
    ppbRegistered = 2,  // ppRegistered
};

// Kind byte of SendTextMessage: who receives the text (TargetId names the channel or player).
enum TTextTarget : std::uint8_t {
    ttEveryone = 0,
    ttChannel = 1,
    ttPlayer = 2,
};

// Every field has an initializer, so callers may name only the fields they set.
struct TCreateChannelRequest {
    std::uint16_t ChannelFlags = 0;
    std::uint16_t Codec = 0;
    std::string Name{};         // cut to RequestChannelNameMax
    std::string Topic{};        // cut to RequestChannelTopicMax
    std::string Description{};  // cut to RequestChannelDescriptionMax
    std::string Password{};     // cut to RequestChannelPasswordMax
    std::int32_t ParentId = -1; // -1: a top-level channel
    std::uint16_t Order = 0;
    std::uint16_t MaxUsers = 0;
    friend bool operator==(const TCreateChannelRequest&, const TCreateChannelRequest&) = default;
};

struct TChangeChannelPasswordRequest {
    std::uint32_t ChannelId = 0;
    std::string Password{}; // str[29]
    friend bool operator==(const TChangeChannelPasswordRequest&, const TChangeChannelPasswordRequest&) = default;
};

struct TChangeChannelFlagsCodecRequest {
    std::uint32_t ChannelId = 0;
    std::uint16_t ChannelFlags = 0;
    std::uint16_t Codec = 0;
    friend bool operator==(const TChangeChannelFlagsCodecRequest&, const TChangeChannelFlagsCodecRequest&) = default;
};

struct TChangeChannelNameRequest {
    std::uint32_t ChannelId = 0;
    std::string Name{}; // sent in full; the caller limits it
    friend bool operator==(const TChangeChannelNameRequest&, const TChangeChannelNameRequest&) = default;
};

struct TChangeChannelTopicRequest {
    std::uint32_t ChannelId = 0;
    std::string Topic{}; // cut to RequestChannelTopicMax
    friend bool operator==(const TChangeChannelTopicRequest&, const TChangeChannelTopicRequest&) = default;
};

struct TChangeChannelDescriptionRequest {
    std::uint32_t ChannelId = 0;
    std::string Description{}; // cut to RequestChannelDescriptionMax
    friend bool operator==(const TChangeChannelDescriptionRequest&, const TChangeChannelDescriptionRequest&) = default;
};

struct TDeleteChannelRequest {
    std::uint32_t ChannelId = 0;
    friend bool operator==(const TDeleteChannelRequest&, const TDeleteChannelRequest&) = default;
};

struct TChangeChannelMaxUsersRequest {
    std::uint32_t ChannelId = 0;
    std::uint16_t MaxUsers = 0;
    friend bool operator==(const TChangeChannelMaxUsersRequest&, const TChangeChannelMaxUsersRequest&) = default;
};

struct TChangeChannelOrderRequest {
    std::uint32_t ChannelId = 0;
    std::uint16_t Order = 0;
    friend bool operator==(const TChangeChannelOrderRequest&, const TChangeChannelOrderRequest&) = default;
};

// KickPlayerFromServer and KickPlayerFromChannel.
struct TKickPlayerRequest {
    std::uint32_t PlayerId = 0;
    std::string Reason{}; // str[29]
    friend bool operator==(const TKickPlayerRequest&, const TKickPlayerRequest&) = default;
};

struct TSwitchChannelRequest {
    std::uint32_t ChannelId = 0;
    std::string Password{}; // str[29]
    friend bool operator==(const TSwitchChannelRequest&, const TSwitchChannelRequest&) = default;
};

struct TChangePlayerFlagsRequest {
    std::uint16_t PlayerFlags = 0; // the complete new set of the own TPlayerFlag bits
    friend bool operator==(const TChangePlayerFlagsRequest&, const TChangePlayerFlagsRequest&) = default;
};

// RequestVoice.
struct TVoiceRequest {
    std::string VoiceRequestText{}; // str[29]
    friend bool operator==(const TVoiceRequest&, const TVoiceRequest&) = default;
};

// ChangeChannelPrivilege (Privilege a TChannelPrivilegeBit) and ChangePlayerPrivilege (a TPlayerPrivilegeBit).
struct TChangePrivilegeRequest {
    std::uint32_t PlayerId = 0;
    std::uint8_t Action = praGrant;
    std::uint8_t Privilege = 0;
    friend bool operator==(const TChangePrivilegeRequest&, const TChangePrivilegeRequest&) = default;
};

struct TRegisterPlayerRequest {
    std::string LoginName{}; // str[29]
    std::string Password{};  // str[29]
    friend bool operator==(const TRegisterPlayerRequest&, const TRegisterPlayerRequest&) = default;
};

struct TAdminRegisterPlayerRequest {
    std::string LoginName{};      // str[29]
    std::string Password{};       // str[29]
    std::uint8_t ServerAdmin = 0; // 1: the new account is a server administrator
    friend bool operator==(const TAdminRegisterPlayerRequest&, const TAdminRegisterPlayerRequest&) = default;
};

struct TMutePlayerRequest {
    std::uint32_t PlayerId = 0;
    std::uint8_t Mute = 0; // 1 mute, 0 unmute
    friend bool operator==(const TMutePlayerRequest&, const TMutePlayerRequest&) = default;
};

struct TAddIpBanRequest {
    std::uint16_t DurationMinutes = 0; // 0: unlimited
    std::string IpAddress{};           // sent in full
    friend bool operator==(const TAddIpBanRequest&, const TAddIpBanRequest&) = default;
};

struct TBanPlayerRequest {
    std::uint32_t PlayerId = 0;
    std::uint16_t DurationMinutes = 0; // 0: unlimited
    std::string Reason{};              // a terminated text: cut at its first zero byte, then to 29
    friend bool operator==(const TBanPlayerRequest&, const TBanPlayerRequest&) = default;
};

struct TDeleteIpBanRequest {
    std::string IpAddress{}; // sent in full
    friend bool operator==(const TDeleteIpBanRequest&, const TDeleteIpBanRequest&) = default;
};

struct TMovePlayerRequest {
    std::uint32_t PlayerId = 0;
    std::uint32_t ChannelId = 0;
    friend bool operator==(const TMovePlayerRequest&, const TMovePlayerRequest&) = default;
};

struct TSetDownloadBandwidthRequest {
    std::uint32_t DownloadLimit = 0; // kbit/s, 0 unlimited
    friend bool operator==(const TSetDownloadBandwidthRequest&, const TSetDownloadBandwidthRequest&) = default;
};

// RequestPlayerConnectionInfo.
struct TPlayerConnectionInfoRequest {
    std::uint32_t PlayerId = 0;
    friend bool operator==(const TPlayerConnectionInfoRequest&, const TPlayerConnectionInfoRequest&) = default;
};

struct TSendTextMessageRequest {
    std::string Text{};      // sent in full
    std::uint32_t Color = 0; // RGB value
    std::uint8_t Kind = ttEveryone;
    std::uint32_t TargetId = 0; // channel or player; 0 for everyone
    friend bool operator==(const TSendTextMessageRequest&, const TSendTextMessageRequest&) = default;
};

std::unique_ptr<TPacket> BuildCreateChannel(std::uint32_t ownPlayerId, const TCreateChannelRequest& body);
bool ParseCreateChannel(const TPacket& packet, TCreateChannelRequest& body);

std::unique_ptr<TPacket> BuildChangeChannelPassword(std::uint32_t ownPlayerId,
                                                    const TChangeChannelPasswordRequest& body);
bool ParseChangeChannelPassword(const TPacket& packet, TChangeChannelPasswordRequest& body);

std::unique_ptr<TPacket> BuildChangeChannelFlagsCodec(std::uint32_t ownPlayerId,
                                                      const TChangeChannelFlagsCodecRequest& body);
bool ParseChangeChannelFlagsCodec(const TPacket& packet, TChangeChannelFlagsCodecRequest& body);

std::unique_ptr<TPacket> BuildChangeChannelName(std::uint32_t ownPlayerId, const TChangeChannelNameRequest& body);
bool ParseChangeChannelName(const TPacket& packet, TChangeChannelNameRequest& body);

std::unique_ptr<TPacket> BuildChangeChannelTopic(std::uint32_t ownPlayerId, const TChangeChannelTopicRequest& body);
bool ParseChangeChannelTopic(const TPacket& packet, TChangeChannelTopicRequest& body);

std::unique_ptr<TPacket> BuildChangeChannelDescription(std::uint32_t ownPlayerId,
                                                       const TChangeChannelDescriptionRequest& body);
bool ParseChangeChannelDescription(const TPacket& packet, TChangeChannelDescriptionRequest& body);

std::unique_ptr<TPacket> BuildDeleteChannel(std::uint32_t ownPlayerId, const TDeleteChannelRequest& body);
bool ParseDeleteChannel(const TPacket& packet, TDeleteChannelRequest& body);

std::unique_ptr<TPacket> BuildChangeChannelMaxUsers(std::uint32_t ownPlayerId,
                                                    const TChangeChannelMaxUsersRequest& body);
bool ParseChangeChannelMaxUsers(const TPacket& packet, TChangeChannelMaxUsersRequest& body);

std::unique_ptr<TPacket> BuildChangeChannelOrder(std::uint32_t ownPlayerId, const TChangeChannelOrderRequest& body);
bool ParseChangeChannelOrder(const TPacket& packet, TChangeChannelOrderRequest& body);

std::unique_ptr<TPacket> BuildLogout(std::uint32_t ownPlayerId);
bool ParseLogout(const TPacket& packet);

std::unique_ptr<TPacket> BuildKickPlayerFromServer(std::uint32_t ownPlayerId, const TKickPlayerRequest& body);
bool ParseKickPlayerFromServer(const TPacket& packet, TKickPlayerRequest& body);

std::unique_ptr<TPacket> BuildKickPlayerFromChannel(std::uint32_t ownPlayerId, const TKickPlayerRequest& body);
bool ParseKickPlayerFromChannel(const TPacket& packet, TKickPlayerRequest& body);

std::unique_ptr<TPacket> BuildSwitchChannel(std::uint32_t ownPlayerId, const TSwitchChannelRequest& body);
bool ParseSwitchChannel(const TPacket& packet, TSwitchChannelRequest& body);

std::unique_ptr<TPacket> BuildChangePlayerFlags(std::uint32_t ownPlayerId, const TChangePlayerFlagsRequest& body);
bool ParseChangePlayerFlags(const TPacket& packet, TChangePlayerFlagsRequest& body);

std::unique_ptr<TPacket> BuildRequestVoice(std::uint32_t ownPlayerId, const TVoiceRequest& body);
bool ParseRequestVoice(const TPacket& packet, TVoiceRequest& body);

std::unique_ptr<TPacket> BuildChangeChannelPrivilege(std::uint32_t ownPlayerId, const TChangePrivilegeRequest& body);
bool ParseChangeChannelPrivilege(const TPacket& packet, TChangePrivilegeRequest& body);

std::unique_ptr<TPacket> BuildChangePlayerPrivilege(std::uint32_t ownPlayerId, const TChangePrivilegeRequest& body);
bool ParseChangePlayerPrivilege(const TPacket& packet, TChangePrivilegeRequest& body);

std::unique_ptr<TPacket> BuildRegisterPlayer(std::uint32_t ownPlayerId, const TRegisterPlayerRequest& body);
bool ParseRegisterPlayer(const TPacket& packet, TRegisterPlayerRequest& body);

std::unique_ptr<TPacket> BuildAdminRegisterPlayer(std::uint32_t ownPlayerId, const TAdminRegisterPlayerRequest& body);
bool ParseAdminRegisterPlayer(const TPacket& packet, TAdminRegisterPlayerRequest& body);

std::unique_ptr<TPacket> BuildMutePlayer(std::uint32_t ownPlayerId, const TMutePlayerRequest& body);
bool ParseMutePlayer(const TPacket& packet, TMutePlayerRequest& body);

std::unique_ptr<TPacket> BuildAddIpBan(std::uint32_t ownPlayerId, const TAddIpBanRequest& body);
bool ParseAddIpBan(const TPacket& packet, TAddIpBanRequest& body);

std::unique_ptr<TPacket> BuildBanPlayer(std::uint32_t ownPlayerId, const TBanPlayerRequest& body);
bool ParseBanPlayer(const TPacket& packet, TBanPlayerRequest& body);

std::unique_ptr<TPacket> BuildDeleteIpBan(std::uint32_t ownPlayerId, const TDeleteIpBanRequest& body);
bool ParseDeleteIpBan(const TPacket& packet, TDeleteIpBanRequest& body);

std::unique_ptr<TPacket> BuildMovePlayer(std::uint32_t ownPlayerId, const TMovePlayerRequest& body);
bool ParseMovePlayer(const TPacket& packet, TMovePlayerRequest& body);

std::unique_ptr<TPacket> BuildSetDownloadBandwidth(std::uint32_t ownPlayerId, const TSetDownloadBandwidthRequest& body);
bool ParseSetDownloadBandwidth(const TPacket& packet, TSetDownloadBandwidthRequest& body);

std::unique_ptr<TPacket> BuildRequestPlayerConnectionInfo(std::uint32_t ownPlayerId,
                                                          const TPlayerConnectionInfoRequest& body);
bool ParseRequestPlayerConnectionInfo(const TPacket& packet, TPlayerConnectionInfoRequest& body);

std::unique_ptr<TPacket> BuildRequestServerInfo(std::uint32_t ownPlayerId);
bool ParseRequestServerInfo(const TPacket& packet);

std::unique_ptr<TPacket> BuildRequestBanList(std::uint32_t ownPlayerId);
bool ParseRequestBanList(const TPacket& packet);

std::unique_ptr<TPacket> BuildSendTextMessage(std::uint32_t ownPlayerId, const TSendTextMessageRequest& body);
bool ParseSendTextMessage(const TPacket& packet, TSendTextMessageRequest& body);

} // namespace qb
