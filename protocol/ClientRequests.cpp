// The client's requests and queries. Requests run on the main thread; the transport's lock
// serialises them against the worker threads.

#include "base/WireText.h"
#include "protocol/Client.h"
#include "state/Flags.h"

#include <cstdio>

namespace qb {

// Checking the buffer and sending both happen under FBufferLock, so the buffer cannot be closed or
// replaced between the two steps. When there is no buffer or it is closed, the packet is dropped
// and the caller is not told.
void TClient::Request(std::unique_ptr<TPacket> packet) {
    std::lock_guard lock(FBufferLock);
    if (!FBuffer || FBuffer->Closed()) return;
    FBuffer->Send(std::move(packet));
}

// Like every request below, the packet carries FOwnPlayerId as read at call time and is then
// handed to Request.
void TClient::CreateChannel(const TCreateChannelRequest& request) {
    Request(BuildCreateChannel(FOwnPlayerId, request));
}

void TClient::ChangeChannelPassword(std::uint32_t channelId, const std::string& password) {
    Request(BuildChangeChannelPassword(FOwnPlayerId, {channelId, password}));
}

void TClient::ChangeChannelFlagsCodec(std::uint32_t channelId, std::uint16_t flags, std::uint16_t codec) {
    Request(BuildChangeChannelFlagsCodec(FOwnPlayerId, {channelId, flags, codec}));
}

void TClient::ChangeChannelName(std::uint32_t channelId, const std::string& name) {
    Request(BuildChangeChannelName(FOwnPlayerId, {channelId, name}));
}

void TClient::ChangeChannelTopic(std::uint32_t channelId, const std::string& topic) {
    Request(BuildChangeChannelTopic(FOwnPlayerId, {channelId, topic}));
}

void TClient::ChangeChannelDescription(std::uint32_t channelId, const std::string& description) {
    Request(BuildChangeChannelDescription(FOwnPlayerId, {channelId, description}));
}

void TClient::DeleteChannel(std::uint32_t channelId) {
    Request(BuildDeleteChannel(FOwnPlayerId, {channelId}));
}

void TClient::ChangeChannelMaxUsers(std::uint32_t channelId, std::uint16_t maxUsers) {
    Request(BuildChangeChannelMaxUsers(FOwnPlayerId, {channelId, maxUsers}));
}

void TClient::ChangeChannelOrder(std::uint32_t channelId, std::uint16_t order) {
    Request(BuildChangeChannelOrder(FOwnPlayerId, {channelId, order}));
}

void TClient::KickPlayerFromServer(std::uint32_t playerId, const std::string& reason) {
    Request(BuildKickPlayerFromServer(FOwnPlayerId, {playerId, reason}));
}

void TClient::KickPlayerFromChannel(std::uint32_t playerId, const std::string& reason) {
    Request(BuildKickPlayerFromChannel(FOwnPlayerId, {playerId, reason}));
}

void TClient::SwitchChannel(std::uint32_t channelId, const std::string& password) {
    // The password is stored before the request is sent, so it is recorded whether or not the
    // server later accepts the switch.
    FChannels.SetStoredPassword(channelId, password);
    Request(BuildSwitchChannel(FOwnPlayerId, {channelId, password}));
}

void TClient::ChangePlayerFlags(std::uint16_t flags) {
    Request(BuildChangePlayerFlags(FOwnPlayerId, {flags}));
}

void TClient::RequestVoice(const std::string& text) {
    Request(BuildRequestVoice(FOwnPlayerId, {text}));
}

void TClient::ChangeChannelPrivilege(std::uint32_t playerId, std::uint8_t action, std::uint8_t privilege) {
    Request(BuildChangeChannelPrivilege(FOwnPlayerId, {playerId, action, privilege}));
}

void TClient::ChangePlayerPrivilege(std::uint32_t playerId, std::uint8_t action, std::uint8_t privilege) {
    Request(BuildChangePlayerPrivilege(FOwnPlayerId, {playerId, action, privilege}));
}

void TClient::RegisterPlayer(const std::string& loginName, const std::string& password) {
    Request(BuildRegisterPlayer(FOwnPlayerId, {loginName, password}));
}

void TClient::AdminRegisterPlayer(const std::string& loginName, const std::string& password, bool serverAdmin) {
    // The bool goes onto the wire as a single byte, 0 or 1.
    Request(BuildAdminRegisterPlayer(FOwnPlayerId, {loginName, password, static_cast<std::uint8_t>(serverAdmin)}));
}

void TClient::MutePlayer(std::uint32_t playerId, bool mute) {
    Request(BuildMutePlayer(FOwnPlayerId, {playerId, static_cast<std::uint8_t>(mute)}));
}

void TClient::AddIpBan(const std::string& ip, std::uint16_t minutes) {
    // The packet fields put minutes before ip, the reverse of this method's parameter order.
    Request(BuildAddIpBan(FOwnPlayerId, {minutes, ip}));
}

void TClient::BanPlayer(std::uint32_t playerId, std::uint16_t minutes, const std::string& reason) {
    Request(BuildBanPlayer(FOwnPlayerId, {playerId, minutes, reason}));
}

void TClient::DeleteIpBan(const std::string& ip) {
    Request(BuildDeleteIpBan(FOwnPlayerId, {ip}));
}

void TClient::MovePlayer(std::uint32_t playerId, std::uint32_t channelId) {
    Request(BuildMovePlayer(FOwnPlayerId, {playerId, channelId}));
}

void TClient::RequestPlayerConnectionInfo(std::uint32_t playerId) {
    Request(BuildRequestPlayerConnectionInfo(FOwnPlayerId, {playerId}));
}

void TClient::RequestServerInfo() {
    Request(BuildRequestServerInfo(FOwnPlayerId));
}

void TClient::RequestBanList() {
    Request(BuildRequestBanList(FOwnPlayerId));
}

void TClient::SendTextMessage(const std::string& text, std::uint32_t color, std::uint8_t kind, std::uint32_t targetId) {
    // The packet is queued first and the local echo is raised afterwards. If Request dropped the
    // packet, the echo is still raised.
    Request(BuildSendTextMessage(FOwnPlayerId, {text, color, kind, targetId}));
    // The server does not return these to their sender; the user still wants to see them.
    std::string recipient;
    bool echo = false;
    // A private message is echoed only when the target player is known locally and targetId is not
    // 0. If Get fails, echo is false, so the default nickname is never shown.
    if (kind == ttPlayer) {
        TPlayerRecord player;
        echo = FPlayers.Get(targetId, player) && targetId != 0;
        recipient = player.Nickname;
    } else if (kind == ttChannel && static_cast<std::int32_t>(targetId) != FOwnChannelId) {
        TChannelRecord channel;
        echo = FChannels.Get(targetId, channel);
        recipient = channel.Name;
    }
    // TextMessageOwnEcho marks the callback as a copy of our own message rather than one received
    // from the server.
    if (echo) Raise(TCbTextMessage{color, TextMessageOwnEcho, recipient, text});
}

// ---------------------------------------------------------------------------------------------
// Queries

std::string TClient::ServerVersionText() const {
    // FIdentityLock guards the server version and platform, so both are read under it and returned
    // as copies.
    std::lock_guard lock(FIdentityLock);
    char text[32];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", FServerVersion[0], FServerVersion[1], FServerVersion[2],
                  FServerVersion[3]);
    return text;
}

std::string TClient::ServerPlatformText() const {
    std::lock_guard lock(FIdentityLock);
    return FServerPlatform;
}

bool TClient::CodecAllowed(std::uint16_t codec) const {
    // The namespace qualifier is needed because unqualified lookup would find this member function
    // rather than the free function. Whether CELP is available is taken from FVoice.
    return qb::CodecAllowed(OwnIdentity(), codec, FVoice->CelpAvailable());
}

} // namespace qb
