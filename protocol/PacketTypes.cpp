/*
 * Lists the maintenance and command types with their log names, the sizes their senders write and
 * whether zero-terminated texts follow, and finds rows by linear search. The size constants come
 * from the login and request headers, so these rows and those constants must agree. Command names
 * for logs are taken from here, with error replies recognised by value before any table lookup.
 */
#include "protocol/PacketTypes.h"

#include "protocol/LoginPackets.h"
#include "protocol/Requests.h"

namespace qb {

namespace {

// All four maintenance rows are fixed-size with no texts; ping and pong take their sizes from the
// maintenance header, the login steps from the login definitions.
constexpr TPacketTypeInfo MaintTypes[] = {
    {mtPing, "Ping", PingSize, false},
    {mtPong, "Pong", PongSize, false},
    {mtLoginStep1, "LoginStep1", LoginStep1Size, false},
    {mtLoginStep2, "LoginStep2", LoginStep2Size, false},
};

// A row with size 0 leaves the length to the receiver's rules. A HasTexts row with a nonzero size
// gives the fixed part before its texts: CreateChannel writes CreateChannelFixedSize bytes and
// then appends name, topic, description and password. Each type should appear once, since lookup
// returns the first match.
constexpr TPacketTypeInfo CommandTypes[] = {
    {ctLoginStep3, "LoginStep3", LoginStep3Size, false},
    {ctLoginStep4, "LoginStep4", 0, true},
    {ctLoginStep5, "LoginStep5", 0, false},
    {ctLoginStep6, "LoginStep6", 0, true},
    {ctNotifyPlayerEnteredScope, "NotifyPlayerEnteredScope", 0, false},
    {ctNotifyPlayerLeftScope, "NotifyPlayerLeftScope", 0, false},
    {ctNotifyPlayerKickedFromChannel, "NotifyPlayerKickedFromChannel", 0, false},
    {ctNotifyPlayerSwitchedChannel, "NotifyPlayerSwitchedChannel", 0, false},
    {ctNotifyPlayerFlagsChanged, "NotifyPlayerFlagsChanged", 0, false},
    {ctNotifyPlayerRequestedVoice, "NotifyPlayerRequestedVoice", 0, false},
    {ctNotifyPlayerChannelPrivilegeChanged, "NotifyPlayerChannelPrivilegeChanged", 0, false},
    {ctNotifyPlayerPrivilegesChanged, "NotifyPlayerPrivilegesChanged", 0, false},
    {ctNotifyPlayersInSwitchedChannel, "NotifyPlayersInSwitchedChannel", 0, false},
    {ctNotifyPlayerMovedToChannel, "NotifyPlayerMovedToChannel", 0, false},
    {ctNotifyChannelCreated, "NotifyChannelCreated", 0, true},
    {ctNotifyChannelNameChanged, "NotifyChannelNameChanged", 0, true},
    {ctNotifyChannelTopicChanged, "NotifyChannelTopicChanged", 0, true},
    {ctNotifyChannelPropertiesChanged, "NotifyChannelPropertiesChanged", 0, false},
    {ctNotifyChannelDescriptionChanged, "NotifyChannelDescriptionChanged", 0, true},
    {ctNotifyChannelDestroyed, "NotifyChannelDestroyed", 0, false},
    {ctNotifyChannelMaxUsersChanged, "NotifyChannelMaxUsersChanged", 0, false},
    {ctNotifyChannelOrderChanged, "NotifyChannelOrderChanged", 0, false},
    {ctNotifyTextMessage, "NotifyTextMessage", 0, true},
    {ctNotifyServerPropertiesChanged, "NotifyServerPropertiesChanged", 0, false},
    {ctCreateChannel, "CreateChannel", CreateChannelFixedSize, true},
    {ctChangeChannelPassword, "ChangeChannelPassword", ChangeChannelPasswordSize, false},
    {ctChannelPasswordChanged, "ChannelPasswordChanged", 0, false},
    {ctChangeChannelFlagsCodec, "ChangeChannelFlagsCodec", ChangeChannelFlagsCodecSize, false},
    {ctChangeChannelName, "ChangeChannelName", ChangeChannelNameFixedSize, true},
    {ctChangeChannelTopic, "ChangeChannelTopic", ChangeChannelTopicFixedSize, true},
    {ctChangeChannelDescription, "ChangeChannelDescription", ChangeChannelDescriptionFixedSize, true},
    {ctDeleteChannel, "DeleteChannel", DeleteChannelSize, false},
    {ctChangeChannelMaxUsers, "ChangeChannelMaxUsers", ChangeChannelMaxUsersSize, false},
    {ctChangeChannelOrder, "ChangeChannelOrder", ChangeChannelOrderSize, false},
    {ctLogout, "Logout", LogoutSize, false},
    {ctKickPlayerFromServer, "KickPlayerFromServer", KickPlayerSize, false},
    {ctKickPlayerFromChannel, "KickPlayerFromChannel", KickPlayerSize, false},
    {ctSwitchChannel, "SwitchChannel", SwitchChannelSize, false},
    {ctChangePlayerFlags, "ChangePlayerFlags", ChangePlayerFlagsSize, false},
    {ctRequestVoice, "RequestVoice", RequestVoiceSize, false},
    {ctChangeChannelPrivilege, "ChangeChannelPrivilege", ChangePrivilegeSize, false},
    {ctChangePlayerPrivilege, "ChangePlayerPrivilege", ChangePrivilegeSize, false},
    {ctRegisterPlayer, "RegisterPlayer", RegisterPlayerSize, false},
    {ctAdminRegisterPlayer, "AdminRegisterPlayer", AdminRegisterPlayerSize, false},
    {ctPlayerAdminRegisterok, "PlayerAdminRegisterok", 0, false},
    {ctMutePlayer, "MutePlayer", MutePlayerSize, false},
    {ctPlayerMutePlayerReply, "PlayerMutePlayerReply", 0, false},
    {ctAddIpBan, "AddIpBan", AddIpBanFixedSize, true},
    {ctBanPlayer, "BanPlayer", BanPlayerSize, false},
    {ctDeleteIpBan, "DeleteIpBan", DeleteIpBanFixedSize, true},
    {ctMovePlayer, "MovePlayer", MovePlayerSize, false},
    {ctSetDownloadBandwidth, "SetDownloadBandwidth", SetDownloadBandwidthSize, false},
    {ctRequestPlayerConnectionInfo, "RequestPlayerConnectionInfo", RequestPlayerConnectionInfoSize, false},
    {ctInfoReplyPlayerConnectionInfo, "InfoReplyPlayerConnectionInfo", 0, false},
    {ctRequestServerInfo, "RequestServerInfo", RequestServerInfoSize, false},
    {ctInfoReplyServerInfo, "InfoReplyServerInfo", 0, false},
    {ctRequestBanList, "RequestBanList", RequestBanListSize, false},
    {ctInfoReplyBanIpList, "InfoReplyBanIpList", 0, true},
    {ctSendTextMessage, "SendTextMessage", SendTextMessageFixedSize, true},
};

// The array reference lets N be deduced, so one template scans both tables. The scan is linear in
// the row count and returns the earlier row when a type value repeats.
template <std::size_t N>
const TPacketTypeInfo* Find(const TPacketTypeInfo (&table)[N], std::uint16_t type) noexcept {
    for (const auto& row : table)
        if (row.Type == type) return &row;
    return nullptr;
}

} // namespace

// Each wrapper binds Find to one table, so the arrays stay private to this file.
const TPacketTypeInfo* FindCommandType(std::uint16_t type) noexcept { return Find(CommandTypes, type); }
const TPacketTypeInfo* FindMaintType(std::uint16_t type) noexcept { return Find(MaintTypes, type); }

// The error test runs first, so every type from 0x8000 up is named ErrorPacket before any row is
// consulted. For example, 0x8005 gives ErrorPacket, 206 gives ChangeChannelName, and 999, which
// has no row, gives Unknown.
std::string_view CommandTypeName(std::uint16_t type) noexcept {
    if (IsErrorPacketType(type)) return "ErrorPacket";
    const TPacketTypeInfo* row = FindCommandType(type);
    return row ? row->Name : "Unknown";
}

} // namespace qb
