#include "protocol/PacketTypes.h"

#include <array>

namespace qb {

namespace {

constexpr TPacketTypeInfo MaintTypes[] = {
    {mtPing, "Ping", 20, false},
    {mtPong, "Pong", 24, false},
    {mtLoginStep1, "LoginStep1", 180, false},
    {mtLoginStep2, "LoginStep2", 436, false},
};

constexpr TPacketTypeInfo CommandTypes[] = {
    {ctLoginStep3, "LoginStep3", 120, false},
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
    {ctCreateChannel, "CreateChannel", 40, true},
    {ctChangeChannelPassword, "ChangeChannelPassword", 58, false},
    {ctChannelPasswordChanged, "ChannelPasswordChanged", 0, false},
    {ctChangeChannelFlagsCodec, "ChangeChannelFlagsCodec", 32, false},
    {ctChangeChannelName, "ChangeChannelName", 28, true},
    {ctChangeChannelTopic, "ChangeChannelTopic", 28, true},
    {ctChangeChannelDescription, "ChangeChannelDescription", 28, true},
    {ctDeleteChannel, "DeleteChannel", 28, false},
    {ctChangeChannelMaxUsers, "ChangeChannelMaxUsers", 30, false},
    {ctChangeChannelOrder, "ChangeChannelOrder", 30, false},
    {ctLogout, "Logout", 24, false},
    {ctKickPlayerFromServer, "KickPlayerFromServer", 58, false},
    {ctKickPlayerFromChannel, "KickPlayerFromChannel", 58, false},
    {ctSwitchChannel, "SwitchChannel", 58, false},
    {ctChangePlayerFlags, "ChangePlayerFlags", 26, false},
    {ctRequestVoice, "RequestVoice", 54, false},
    {ctChangeChannelPrivilege, "ChangeChannelPrivilege", 30, false},
    {ctChangePlayerPrivilege, "ChangePlayerPrivilege", 30, false},
    {ctRegisterPlayer, "RegisterPlayer", 84, false},
    {ctAdminRegisterPlayer, "AdminRegisterPlayer", 85, false},
    {ctPlayerAdminRegisterok, "PlayerAdminRegisterok", 0, false},
    {ctMutePlayer, "MutePlayer", 29, false},
    {ctPlayerMutePlayerReply, "PlayerMutePlayerReply", 0, false},
    {ctAddIpBan, "AddIpBan", 26, true},
    {ctBanPlayer, "BanPlayer", 60, false},
    {ctDeleteIpBan, "DeleteIpBan", 24, true},
    {ctMovePlayer, "MovePlayer", 32, false},
    {ctSetDownloadBandwidth, "SetDownloadBandwidth", 28, false},
    {ctRequestPlayerConnectionInfo, "RequestPlayerConnectionInfo", 28, false},
    {ctInfoReplyPlayerConnectionInfo, "InfoReplyPlayerConnectionInfo", 0, false},
    {ctRequestServerInfo, "RequestServerInfo", 24, false},
    {ctInfoReplyServerInfo, "InfoReplyServerInfo", 0, false},
    {ctRequestBanList, "RequestBanList", 24, false},
    {ctInfoReplyBanIpList, "InfoReplyBanIpList", 0, true},
    {ctSendTextMessage, "SendTextMessage", 33, true},
};

template <std::size_t N>
const TPacketTypeInfo* Find(const TPacketTypeInfo (&table)[N], std::uint16_t type) noexcept {
    for (const auto& row : table)
        if (row.Type == type) return &row;
    return nullptr;
}

} // namespace

const TPacketTypeInfo* FindCommandType(std::uint16_t type) noexcept { return Find(CommandTypes, type); }
const TPacketTypeInfo* FindMaintType(std::uint16_t type) noexcept { return Find(MaintTypes, type); }

std::string_view CommandTypeName(std::uint16_t type) noexcept {
    if (IsErrorPacketType(type)) return "ErrorPacket";
    const TPacketTypeInfo* row = FindCommandType(type);
    return row ? row->Name : "Unknown";
}

} // namespace qb
