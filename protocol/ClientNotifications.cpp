// The client's handlers of the server's notifications. All run on the event thread, one at a time.

#include "base/LogFile.h"
#include "base/WireText.h"
#include "protocol/Client.h"
#include "protocol/Notifications.h"
#include "protocol/PacketTypes.h"
#include "state/Flags.h"
#include "state/ListLocks.h"

#include <chrono>
#include <thread>

namespace qb {

namespace {

// Reason codes a server-side departure can carry. A kicker nickname is looked up only for 2 and 5.
constexpr std::uint16_t ReasonKickedFromServer = 2;
constexpr std::uint16_t ReasonKickedFromChannel = 5;
// MovePlayer and RemovePlayersOutOfScope use this reason for players dropped because they are no
// longer within the own scope. Those records carry kicker 0 and empty texts.
constexpr std::uint16_t ReasonLeftScope = 7;
// The pause before the own departure is reported. It runs on the event thread, so no other
// notification is handled during these 500 ms.
constexpr int OwnDepartureWaitMs = 500;

// Returns a copy of `text` cut by CutToCapacity to `capacity`. Used for the texts whose length the
// notification limits.
std::string Cut(const std::string& text, std::size_t capacity) { return std::string(CutToCapacity(text, capacity)); }

} // namespace

// Finds the handler for a packet type, or nullptr for an unknown type. Every error packet type is
// tested first and shares one entry. Any other type is found by a linear search of the table, so
// the table's order does not matter. Per the header, the dispatcher checks MinSize before it calls
// Handle.
const TClient::THandler* TClient::FindHandler(std::uint16_t type) noexcept {
    // A function-local static, built once on first use. The pointers FindHandler returns stay
    // valid for the whole program.
    static const THandler handlers[] = {
        {ctLoginStep4, "DoLoginStep4", LoginStep4MinSize, &TClient::DoLoginStep4},
        {ctLoginStep5, "DoLoginStep5", LoginStep5Size, &TClient::DoLoginStep5},
        {ctLoginStep6, "DoLoginStep6", LoginStep6MinSize, &TClient::DoLoginStep6},
        {ctNotifyPlayerEnteredScope, "DoNotifyPlayerEnteredScope", NotifyPlayerEnteredScopeSize,
         &TClient::DoNotifyPlayerEnteredScope},
        {ctNotifyPlayerLeftScope, "DoNotifyPlayerLeftScope", NotifyPlayerLeftScopeSize,
         &TClient::DoNotifyPlayerLeftScope},
        {ctNotifyPlayerKickedFromChannel, "DoNotifyPlayerKickedFromChannel", NotifyPlayerKickedFromChannelMinSize,
         &TClient::DoNotifyPlayerKickedFromChannel},
        {ctNotifyPlayerSwitchedChannel, "DoNotifyPlayerSwitchedChannel", NotifyPlayerSwitchedChannelMinSize,
         &TClient::DoNotifyPlayerSwitchedChannel},
        {ctNotifyPlayerFlagsChanged, "DoNotifyPlayerFlagsChanged", NotifyPlayerFlagsChangedMinSize,
         &TClient::DoNotifyPlayerFlagsChanged},
        {ctNotifyPlayerRequestedVoice, "DoNotifyPlayerRequestedVoice", NotifyPlayerRequestedVoiceMinSize,
         &TClient::DoNotifyPlayerRequestedVoice},
        {ctNotifyPlayerChannelPrivilegeChanged, "DoNotifyPlayerChannelPrivilegeChanged",
         NotifyPlayerChannelPrivilegeChangedMinSize, &TClient::DoNotifyPlayerChannelPrivilegeChanged},
        {ctNotifyPlayerPrivilegesChanged, "DoNotifyPlayerPrivilegesChanged", NotifyPlayerPrivilegesChangedMinSize,
         &TClient::DoNotifyPlayerPrivilegesChanged},
        {ctNotifyPlayersInSwitchedChannel, "DoNotifyPlayersInSwitchedChannel", NotifyPlayersInSwitchedChannelMinSize,
         &TClient::DoNotifyPlayersInSwitchedChannel},
        {ctNotifyPlayerMovedToChannel, "DoNotifyPlayerMovedToChannel", NotifyPlayerMovedToChannelMinSize,
         &TClient::DoNotifyPlayerMovedToChannel},
        {ctNotifyChannelCreated, "DoNotifyChannelCreated", NotifyChannelCreatedMinSize,
         &TClient::DoNotifyChannelCreated},
        {ctNotifyChannelNameChanged, "DoNotifyChannelNameChanged", NotifyChannelNameChangedMinSize,
         &TClient::DoNotifyChannelNameChanged},
        {ctNotifyChannelTopicChanged, "DoNotifyChannelTopicChanged", NotifyChannelTopicChangedMinSize,
         &TClient::DoNotifyChannelTopicChanged},
        {ctNotifyChannelPropertiesChanged, "DoNotifyChannelPropertiesChanged", NotifyChannelPropertiesChangedMinSize,
         &TClient::DoNotifyChannelPropertiesChanged},
        {ctNotifyChannelDescriptionChanged, "DoNotifyChannelDescriptionChanged",
         NotifyChannelDescriptionChangedMinSize, &TClient::DoNotifyChannelDescriptionChanged},
        {ctNotifyChannelDestroyed, "DoNotifyChannelDestroyed", NotifyChannelDestroyedMinSize,
         &TClient::DoNotifyChannelDestroyed},
        {ctNotifyChannelMaxUsersChanged, "DoNotifyChannelMaxUsersChanged", NotifyChannelMaxUsersChangedMinSize,
         &TClient::DoNotifyChannelMaxUsersChanged},
        {ctNotifyChannelOrderChanged, "DoNotifyChannelOrderChanged", NotifyChannelOrderChangedMinSize,
         &TClient::DoNotifyChannelOrderChanged},
        {ctNotifyTextMessage, "DoNotifyTextMessage", NotifyTextMessageMinSize, &TClient::DoNotifyTextMessage},
        {ctNotifyServerPropertiesChanged, "DoNotifyServerPropertiesChanged", NotifyServerPropertiesChangedMinSize,
         &TClient::DoNotifyServerPropertiesChanged},
        {ctChannelPasswordChanged, "DoChannelPasswordChanged", ChannelPasswordChangedMinSize,
         &TClient::DoChannelPasswordChanged},
        {ctPlayerAdminRegisterok, "DoPlayerAdminRegisterok", PlayerAdminRegisterokMinSize,
         &TClient::DoPlayerAdminRegisterok},
        {ctPlayerMutePlayerReply, "DoPlayerMutePlayerReply", PlayerMutePlayerReplyMinSize,
         &TClient::DoPlayerMutePlayerReply},
        {ctInfoReplyPlayerConnectionInfo, "DoInfoReplyPlayerConnectionInfo", InfoReplyPlayerConnectionInfoMinSize,
         &TClient::DoInfoReplyPlayerConnectionInfo},
        {ctInfoReplyServerInfo, "DoInfoReplyServerInfo", InfoReplyServerInfoMinSize, &TClient::DoInfoReplyServerInfo},
        {ctInfoReplyBanIpList, "DoInfoReplyBanIpList", InfoReplyBanIpListMinSize, &TClient::DoInfoReplyBanIpList},
    };
    // The single entry for the whole range of error types. Its Type stays ErrorPacketBase,
    // whichever error type matched.
    static const THandler errorPacket = {ErrorPacketBase, "DoErrorPacket", ErrorPacketMinSize,
                                         &TClient::DoErrorPacket};
    // Comes before the table search, so a type that IsErrorPacketType accepts always goes to
    // DoErrorPacket.
    if (IsErrorPacketType(type)) return &errorPacket;
    for (const auto& h : handlers)
        if (h.Type == type) return &h;
    return nullptr;
}

// Copies the seven shared fields of a player into a cb_NewPlayer record. This file passes
// inSwitchedChannel 1 for the list that follows a channel switch, and 0 for a single player
// entering scope.
TCbNewPlayer NewPlayerRecord(const TPlayerRecord& player, std::uint8_t inSwitchedChannel) {
    TCbNewPlayer record;
    record.PlayerId = player.PlayerId;
    record.ChannelId = player.ChannelId;
    record.ChannelPrivileges = player.ChannelPrivileges;
    record.PlayerPrivileges = player.PlayerPrivileges;
    record.PlayerFlags = player.PlayerFlags;
    record.Nickname = player.Nickname;
    record.VoiceRequestText = player.VoiceRequestText;
    record.InSwitchedChannel = inSwitchedChannel;
    return record;
}

// The reverse of NewPlayerRecord. Fields a TPlayerRecord has beyond the record's, such as
// MutedLocally, keep their defaults.
TPlayerRecord PlayerRecordOf(const TCbNewPlayer& record) {
    TPlayerRecord player;
    player.PlayerId = record.PlayerId;
    player.ChannelId = record.ChannelId;
    player.ChannelPrivileges = record.ChannelPrivileges;
    player.PlayerPrivileges = record.PlayerPrivileges;
    player.PlayerFlags = record.PlayerFlags;
    player.Nickname = record.Nickname;
    player.VoiceRequestText = record.VoiceRequestText;
    return player;
}

// Builds and raises the delete record from a copy of the player. Callers take that copy before
// removing the player from the list. WasRegistered is 1 exactly when the ppRegistered bit is set
// in that copy's player privileges.
void TClient::RaiseDeletePlayer(const TPlayerRecord& player, std::int32_t kickerId, std::uint16_t reason,
                                const std::string& reasonText, const std::string& kickerNickname) {
    TCbDeletePlayer record;
    record.PlayerId = player.PlayerId;
    record.KickerId = kickerId;
    record.Reason = reason;
    record.ReasonText = reasonText;
    record.Nickname = player.Nickname;
    record.KickerNickname = kickerNickname;
    record.WasRegistered = (player.PlayerPrivileges & ppRegistered) ? 1 : 0;
    Raise(record);
}

// ---------------------------------------------------------------------------------------------
// Players entering and leaving

void TClient::DoNotifyPlayerEnteredScope(TPacket& packet) {
    // The player entry starts at byte 24 of the packet. The player is added to the list before the
    // record is raised, so the sink already finds it in Players().
    TPlayerRecord player = ReadPlayerEntry(packet.Bytes(), 24);
    FPlayers.Add(player);
    Raise(NewPlayerRecord(player, 0));
}

void TClient::DoNotifyPlayerLeftScope(TPacket& packet) {
    TPlayerLeft left;
    // For the own player, nothing is removed from the lists here. After the pause, ConnectionEnded
    // gets only the low byte of the reason.
    ParsePlayerLeftScope(packet, left);
    if (left.PlayerId == FOwnPlayerId) {
        // The server's word comes before the transport notices; let the last packets settle.
        std::this_thread::sleep_for(std::chrono::milliseconds(OwnDepartureWaitMs));
        ConnectionEnded(left.Reason & 0xFF, left.KickerId, left.ReasonText);
        return;
    }
    TPlayerRecord player;
    // A departure of a player not in the list is dropped without a record.
    if (!FPlayers.Get(left.PlayerId, player)) return;
    std::string kicker;
    // The kicker's nickname is read before Remove. A player kicked by themselves therefore still
    // gets a name. For any other reason the kicker nickname stays empty.
    if (left.Reason == ReasonKickedFromServer || left.Reason == ReasonKickedFromChannel)
        kicker = FPlayers.GetNickname(left.KickerId);
    FPlayers.Remove(left.PlayerId);
    // The unsigned kicker id is passed as a signed value. MovePlayer uses -1 in the same field to
    // mean "no kicker".
    RaiseDeletePlayer(player, static_cast<std::int32_t>(left.KickerId), left.Reason, left.ReasonText, kicker);
}

// ---------------------------------------------------------------------------------------------
// Channel movement

void TClient::MovePlayer(TMoveKind kind, std::uint32_t playerId, std::uint32_t fromId, std::uint32_t toId,
                         std::uint16_t channelPrivileges, const std::string& reasonText, std::uint32_t moverId,
                         const char* source) {
    // Shared by the kick, switch and move notifications. A player missing from the list is
    // ignored. scopeChange holds only on a public server when the source and target channels are
    // not of one family. In that case another player kicked out of scope is deleted with reason 5
    // instead of being moved.
    TPlayerRecord player;
    if (!FPlayers.Get(playerId, player)) return;
    bool own = playerId == FOwnPlayerId;
    bool scopeChange = (ServerType() & stPublic) && !FChannels.SameFamily(fromId, toId);
    // Only a kick of another player takes this path. A switched or moved player, even out of
    // scope, is updated and kept until RemovePlayersOutOfScope runs.
    if (kind == TMoveKind::Kicked && !own && scopeChange) {
        FPlayers.Remove(playerId);
        RaiseDeletePlayer(player, -1, ReasonKickedFromChannel, reasonText, "");
        return;
    }
    player.ChannelId = toId;
    player.ChannelPrivileges = channelPrivileges;
    // Any channel change drops a pending voice request: the want-voice flag and its text are
    // cleared.
    player.PlayerFlags &= static_cast<std::uint16_t>(~pfWantVoice);
    player.VoiceRequestText.clear();
    FPlayers.Update(player);
    // For the own player, channel id, channel privileges and parent change together under
    // FIdentityLock. This way readers never see a channel paired with the parent of another.
    if (own) {
        TChannelRecord channel;
        bool known = FChannels.Get(toId, channel);
        {
            std::lock_guard lock(FIdentityLock);
            FOwnChannelId = static_cast<std::int32_t>(toId);
            FOwnChannelPrivileges = channelPrivileges;
            FOwnChannelParent = known ? channel.ParentId : -1;
        }
        // When the own target channel is unknown, the parent becomes -1 and the send codec 0 after
        // this log line.
        if (!known) LogFmt(lvError, lcAll, source, "ChannelID %1 not found", {static_cast<std::int64_t>(toId)});
        FVoice->SetSendCodec(known ? channel.Codec : 0);
    }
    // The names are read after the player update, from the channel list as it is now.
    std::string fromName = FChannels.GetName(fromId);
    std::string toName = FChannels.GetName(toId);
    if (kind == TMoveKind::Moved) {
        TCbPlayerMovedToChannel record;
        record.PlayerId = playerId;
        record.Nickname = player.Nickname;
        record.FromChannelId = fromId;
        record.FromChannelName = fromName;
        record.ToChannelId = toId;
        record.ToChannelName = toName;
        record.ChannelPrivileges = channelPrivileges;
        // A mover id of 0 stands for the server and gets ServerPlayerNickname; any other id is
        // looked up in the list.
        record.MoverNickname = moverId == 0 ? std::string(ServerPlayerNickname) : FPlayers.GetNickname(moverId);
        record.MoverId = moverId;
        Raise(record);
    } else {
        TCbPlayerSwitchChannel record;
        record.PlayerId = playerId;
        record.Nickname = player.Nickname;
        record.FromChannelId = fromId;
        record.FromChannelName = fromName;
        record.ToChannelId = toId;
        record.ToChannelName = toName;
        record.ChannelPrivileges = channelPrivileges;
        // Kicks and switches share one record type. Kicked is 1 and ReasonText is filled only for
        // a kick.
        record.Kicked = kind == TMoveKind::Kicked ? 1 : 0;
        if (kind == TMoveKind::Kicked) record.ReasonText = reasonText;
        Raise(record);
    }
    // Runs after the move record has been raised. With false, every player other than the own one
    // is removed with reason 7.
    if (own && scopeChange) RemovePlayersOutOfScope(false);
}

// Reads the own ids once, so a concurrent change cannot split the test. With no own channel, -1
// becomes 0xFFFFFFFF here.
void TClient::RemovePlayersOutOfScope(bool keepOwnFamily) {
    std::uint32_t own = FOwnPlayerId;
    std::uint32_t ownChannel = static_cast<std::uint32_t>(FOwnChannelId.load());
    // The family test needs the channel records; take them before the Players lock.
    std::vector<std::uint32_t> ownFamily;
    // The own family is gathered before the Players lock is taken, which keeps the lock order
    // Channels before Players. The own channel is added by id even if SameFamily does not count
    // it.
    if (keepOwnFamily) {
        std::vector<std::uint32_t> channelIds;
        FChannels.ListIds(channelIds);
        for (std::uint32_t id : channelIds)
            if (id == ownChannel || FChannels.SameFamily(id, ownChannel)) ownFamily.push_back(id);
    }
    // Removed players are collected under the lock, and their records are raised after it is
    // released. The sink is thus never called with the Players lock held.
    std::vector<TPlayerRecord> removed;
    {
        auto players = FPlayers.LockList();
        std::vector<std::uint32_t> ids;
        players.ListIds(ids);
        for (std::uint32_t id : ids) {
            if (id == own) continue;
            TPlayerRecord player;
            if (!players.Get(id, player)) continue;
            // With keepOwnFamily, a player whose channel is in the gathered family stays. Every
            // other player goes, including one whose channel is unknown.
            if (keepOwnFamily && std::find(ownFamily.begin(), ownFamily.end(), player.ChannelId) != ownFamily.end())
                continue;
            players.Remove(id);
            removed.push_back(std::move(player));
        }
    }
    for (const auto& player : removed) RaiseDeletePlayer(player, 0, ReasonLeftScope, "", "");
}

// Forwards to MovePlayer with the kick's reason text and mover 0. The last argument names the
// source in MovePlayer's log line.
void TClient::DoNotifyPlayerKickedFromChannel(TPacket& packet) {
    TPlayerKickedFromChannel body;
    ParsePlayerKickedFromChannel(packet, body);
    MovePlayer(TMoveKind::Kicked, body.PlayerId, body.FromChannelId, body.ToChannelId, body.ChannelPrivileges,
               body.ReasonText, 0, "TClientEventThread.DoNotifyPlayerKickedFromChannel");
}

// A switch has neither reason text nor mover.
void TClient::DoNotifyPlayerSwitchedChannel(TPacket& packet) {
    TPlayerSwitchedChannel body;
    ParsePlayerSwitchedChannel(packet, body);
    MovePlayer(TMoveKind::Switched, body.PlayerId, body.FromChannelId, body.ToChannelId, body.ChannelPrivileges, "",
               0, "TClientEventThread.DoNotifyPlayerSwitchedChannel");
}

// Only the move passes a mover id, which selects the mover nickname in the moved record.
void TClient::DoNotifyPlayerMovedToChannel(TPacket& packet) {
    TPlayerMovedToChannel body;
    ParsePlayerMovedToChannel(packet, body);
    MovePlayer(TMoveKind::Moved, body.PlayerId, body.FromChannelId, body.ToChannelId, body.ChannelPrivileges, "",
               body.MoverId, "DoNotifyPlayerMovedToChannel");
}

// Adds the players listed after a channel switch. LockBoth holds the channel and player lists
// together for the whole loop. An entry whose channel is unknown is logged and skipped. Each added
// entry is raised with InSwitchedChannel 1 while both locks are held.
void TClient::DoNotifyPlayersInSwitchedChannel(TPacket& packet) {
    std::vector<TPlayerRecord> entries;
    ParsePlayersInSwitchedChannel(packet, entries);
    auto lists = LockBoth(FChannels, FPlayers);
    for (const auto& player : entries) {
        TChannelRecord channel;
        if (!lists.Channels.Get(player.ChannelId, channel)) {
            Log(lvError, lcAll, "TClientEventThread.DoNotifyPlayersInSwitchedChannel",
                "error adding player " + player.Nickname + "(" + std::to_string(player.PlayerId) + "), channel id " +
                    std::to_string(player.ChannelId) + " not found");
            continue;
        }
        lists.Players.Add(player);
        Raise(NewPlayerRecord(player, 1));
    }
}

// ---------------------------------------------------------------------------------------------
// Flags and privileges

void TClient::DoNotifyPlayerFlagsChanged(TPacket& packet) {
    // A change for a player not in the list is dropped. VoiceRequested is 1 only on a rising
    // want-voice bit: old flags without pfWantVoice and new flags with it give 1, while both with
    // it give 0. The request text is cleared only on a falling bit.
    TPlayerFlagsChanged body;
    ParsePlayerFlagsChanged(packet, body);
    TPlayerRecord player;
    if (!FPlayers.Get(body.PlayerId, player)) return;
    std::uint16_t oldFlags = player.PlayerFlags;
    TCbPlayerFlagsChanged record;
    record.PlayerId = body.PlayerId;
    record.Nickname = player.Nickname;
    record.OldFlags = oldFlags;
    record.NewFlags = body.PlayerFlags;
    record.VoiceRequested = ((body.PlayerFlags & pfWantVoice) && !(oldFlags & pfWantVoice)) ? 1 : 0;
    player.PlayerFlags = body.PlayerFlags;
    if ((oldFlags & pfWantVoice) && !(body.PlayerFlags & pfWantVoice)) player.VoiceRequestText.clear();
    FPlayers.Update(player);
    // The own flags mirror the list entry under FIdentityLock, before the record is raised.
    if (body.PlayerId == FOwnPlayerId) {
        std::lock_guard lock(FIdentityLock);
        FOwnFlags = body.PlayerFlags;
    }
    Raise(record);
}

// Always sets pfWantVoice and stores the text. It raises a flags-changed record with
// VoiceRequested 1 even when the bit was already set, so a repeated request is still reported.
void TClient::DoNotifyPlayerRequestedVoice(TPacket& packet) {
    TPlayerRequestedVoice body;
    ParsePlayerRequestedVoice(packet, body);
    TPlayerRecord player;
    if (!FPlayers.Get(body.PlayerId, player)) return;
    std::uint16_t oldFlags = player.PlayerFlags;
    player.PlayerFlags = static_cast<std::uint16_t>(oldFlags | pfWantVoice);
    player.VoiceRequestText = body.VoiceRequestText;
    FPlayers.Update(player);
    if (body.PlayerId == FOwnPlayerId) {
        std::lock_guard lock(FIdentityLock);
        FOwnFlags = player.PlayerFlags;
    }
    TCbPlayerFlagsChanged record;
    record.PlayerId = body.PlayerId;
    record.Nickname = player.Nickname;
    record.OldFlags = oldFlags;
    record.NewFlags = player.PlayerFlags;
    record.VoiceRequested = 1;
    record.VoiceRequestText = body.VoiceRequestText;
    Raise(record);
}

namespace {

// Applies a grant or revoke of bit `privilege` to `bits`; bits above 15 change nothing.
std::uint16_t ApplyPrivilege(std::uint16_t bits, std::uint8_t action, std::uint8_t privilege) {
    // Example: privilege 3 granted on bits 0x0001 gives 0x0009, and revoked on 0x0009 gives
    // 0x0001. An action that neither grants nor revokes returns the bits unchanged.
    if (privilege > 15) return bits;
    auto bit = static_cast<std::uint16_t>(1u << privilege);
    if (PrivilegeChangeGrants(action)) return static_cast<std::uint16_t>(bits | bit);
    if (PrivilegeChangeRevokes(action)) return static_cast<std::uint16_t>(bits & ~bit);
    return bits;
}

// The two privilege records share their fields.
template <class TRecord>
TRecord PrivilegeRecord(const TPrivilegeChanged& body, const std::string& nickname, const std::string& byNickname) {
    // Fills the six fields the channel and player privilege records have in common, so both are
    // built the same way.
    TRecord record;
    record.PlayerId = body.PlayerId;
    record.Nickname = nickname;
    record.ByPlayerId = body.ByPlayerId;
    record.ByNickname = byNickname;
    record.Action = body.Action;
    record.Privilege = body.Privilege;
    return record;
}

} // namespace

// Parses either notification into the same body. A player missing from the list is ignored. The
// change is applied to a copy that is written back, and the own privileges are mirrored under
// FIdentityLock.
void TClient::ApplyPrivilegeChange(TPacket& packet, bool channelPrivilege) {
    TPrivilegeChanged body;
    if (channelPrivilege)
        ParsePlayerChannelPrivilegeChanged(packet, body);
    else
        ParsePlayerPrivilegesChanged(packet, body);
    TPlayerRecord player;
    if (!FPlayers.Get(body.PlayerId, player)) return;
    // `bits` refers into the local copy `player`, so the Update below writes the changed field
    // back.
    std::uint16_t& bits = channelPrivilege ? player.ChannelPrivileges : player.PlayerPrivileges;
    bits = ApplyPrivilege(bits, body.Action, body.Privilege);
    // Registration replaces the right to register.
    if (!channelPrivilege && PrivilegeChangeGrants(body.Action) && body.Privilege == 2)
        bits &= static_cast<std::uint16_t>(~ppCanRegister);
    // Granting privilege 2 on the player privileges also clears ppCanRegister before this write.
    FPlayers.Update(player);
    if (body.PlayerId == FOwnPlayerId) {
        std::lock_guard lock(FIdentityLock);
        (channelPrivilege ? FOwnChannelPrivileges : FOwnPlayerPrivileges) = bits;
    }
    // When the action marks the server as the changer, ServerPlayerNickname is used instead of a
    // lookup of ByPlayerId.
    std::string byNickname =
        PrivilegeChangeByServer(body.Action) ? std::string(ServerPlayerNickname) : FPlayers.GetNickname(body.ByPlayerId);
    if (channelPrivilege)
        Raise(PrivilegeRecord<TCbChannelPrivilegeChanged>(body, player.Nickname, byNickname));
    else
        Raise(PrivilegeRecord<TCbPlayerPrivilegeChanged>(body, player.Nickname, byNickname));
}

// Channel privileges: the flag selects ChannelPrivileges and the channel parse.
void TClient::DoNotifyPlayerChannelPrivilegeChanged(TPacket& packet) { ApplyPrivilegeChange(packet, true); }

// Player privileges: the flag selects PlayerPrivileges, the player parse and the registration
// rule.
void TClient::DoNotifyPlayerPrivilegesChanged(TPacket& packet) { ApplyPrivilegeChange(packet, false); }

// ---------------------------------------------------------------------------------------------
// Channels

void TClient::DoNotifyChannelCreated(TPacket& packet) {
    // The channel list stays locked from parse to raise. The entry starts at byte 28. A new
    // channel never carries a stored password, because passwords are stored only by SwitchChannel.
    auto channels = FChannels.LockList();
    TByteReader reader(packet.Bytes(), 28);
    TChannelRecord channel;
    if (!ReadChannelEntry(reader, channel)) return; // malformed: dropped without a word
    channel.StoredPassword.clear();
    channels.Add(channel);
    Raise(TCbNewChannel{channel});
}

// Copies the channel, applies `change` to the copy and writes it back in one hold of the lock. It
// then raises both the old and the new copy after the lock is released. An unknown id changes
// nothing and raises nothing.
void TClient::ChangeChannel(std::uint32_t channelId, const std::function<void(TChannelRecord&)>& change) {
    TChannelRecord oldChannel;
    TChannelRecord newChannel;
    {
        // One hold of the lock from read to write: SwitchChannel stores passwords from the main thread,
        // and a copy read before such a store must not overwrite it.
        auto channels = FChannels.LockList();
        if (!channels.Get(channelId, oldChannel)) return;
        newChannel = oldChannel;
        change(newChannel);
        channels.Update(newChannel);
    }
    Raise(TCbChannelChanged{oldChannel, newChannel});
}

void TClient::DoNotifyChannelNameChanged(TPacket& packet) {
    TChannelTextChanged body;
    ParseChannelNameChanged(packet, body);
    // The name is cut to NotifiedChannelNameMax; topic and description below are cut to their own
    // limits.
    ChangeChannel(body.ChannelId, [&](TChannelRecord& c) { c.Name = Cut(body.Text, NotifiedChannelNameMax); });
}

void TClient::DoNotifyChannelTopicChanged(TPacket& packet) {
    TChannelTextChanged body;
    ParseChannelTopicChanged(packet, body);
    ChangeChannel(body.ChannelId, [&](TChannelRecord& c) { c.Topic = Cut(body.Text, NotifiedChannelTopicMax); });
}

void TClient::DoNotifyChannelDescriptionChanged(TPacket& packet) {
    TChannelTextChanged body;
    ParseChannelDescriptionChanged(packet, body);
    ChangeChannel(body.ChannelId,
                  [&](TChannelRecord& c) { c.Description = Cut(body.Text, NotifiedChannelDescriptionMax); });
}

// The change is applied through ChangeChannel before the own-channel test, so the record already
// carries the new codec.
void TClient::DoNotifyChannelPropertiesChanged(TPacket& packet) {
    TChannelPropertiesChanged body;
    ParseChannelPropertiesChanged(packet, body);
    ChangeChannel(body.ChannelId, [&](TChannelRecord& c) {
        c.ChannelFlags = body.ChannelFlags;
        c.Codec = body.Codec;
    });
    // The send codec follows only when the channel is the own one and still in the list. The id is
    // cast to signed, so it compares with the -1 that stands for no channel.
    if (static_cast<std::int32_t>(body.ChannelId) == FOwnChannelId && FChannels.IndexOf(body.ChannelId) >= 0)
        FVoice->SetSendCodec(body.Codec);
}

void TClient::DoNotifyChannelMaxUsersChanged(TPacket& packet) {
    TChannelMaxUsersChanged body;
    ParseChannelMaxUsersChanged(packet, body);
    ChangeChannel(body.ChannelId, [&](TChannelRecord& c) { c.MaxUsers = body.MaxUsers; });
}

void TClient::DoNotifyChannelOrderChanged(TPacket& packet) {
    TChannelOrderChanged body;
    ParseChannelOrderChanged(packet, body);
    ChangeChannel(body.ChannelId, [&](TChannelRecord& c) { c.Order = body.Order; });
}

// The channel's name and the remover's nickname are read before Remove, so the record still names
// a channel that is gone by the time it is raised. Players are not touched here.
void TClient::DoNotifyChannelDestroyed(TPacket& packet) {
    TChannelDestroyed body;
    ParseChannelDestroyed(packet, body);
    std::uint32_t id = body.WideChannelId();
    TCbDeleteChannel record;
    record.ChannelId = static_cast<std::int32_t>(id);
    record.ByPlayerId = body.ByPlayerId;
    record.ChannelName = FChannels.GetName(id);
    record.ByNickname = FPlayers.GetNickname(body.ByPlayerId);
    FChannels.Remove(id);
    Raise(record);
}

// Only reports the change; the channel list and any stored password are left as they are.
void TClient::DoChannelPasswordChanged(TPacket& packet) {
    TChannelPasswordChanged body;
    ParseChannelPasswordChanged(packet, body);
    Raise(TCbChannelPasswordChanged{body.ChannelId, FChannels.GetName(body.ChannelId)});
}

// ---------------------------------------------------------------------------------------------
// Messages, server properties, replies

void TClient::DoNotifyTextMessage(TPacket& packet) {
    // Only the message text is cut; the sender nickname is passed as parsed.
    TTextMessage body;
    ParseTextMessage(packet, body);
    Raise(TCbTextMessage{body.Color, body.Kind, body.SenderNickname, Cut(body.Text, NotifiedTextMessageMax)});
}

// Replaces every server field in one hold of FIdentityLock. Each role's permissions pass through
// MaskOnReceipt. wasClan is taken from the old type before it is overwritten.
void TClient::DoNotifyServerPropertiesChanged(TPacket& packet) {
    TServerPropertiesChanged body;
    ParseServerPropertiesChanged(packet, body);
    bool wasClan = false;
    {
        std::lock_guard lock(FIdentityLock);
        wasClan = FServerType & stClan;
        FAllowedCodecs = body.AllowedCodecs;
        FServerType = body.ServerType;
        // RoleCount roles are masked into FPermissions, which has six slots.
        for (int role = 0; role < RoleCount; ++role)
            FPermissions[static_cast<std::size_t>(role)] =
                MaskOnReceipt(role, body.Permissions[static_cast<std::size_t>(role)]);
        FMaxUsers = body.MaxUsers;
        FWelcomeText = body.WelcomeText;
        FServerName = body.ServerName;
    }
    Raise(TCbServerPropertiesChanged{});
    // A server turning from clan to public drops every player outside the own channel's family
    // with reason 7. This happens after the properties record has been raised.
    if (wasClan && (body.ServerType & stPublic)) RemovePlayersOutOfScope(true);
}

// The packet body is not read; the record has no fields.
void TClient::DoPlayerAdminRegisterok(TPacket&) { Raise(TCbAdminRegisterOk{}); }

// A reply for a player missing from the list is dropped. Otherwise the local mute flag is stored
// before the record is raised.
void TClient::DoPlayerMutePlayerReply(TPacket& packet) {
    TPlayerMuteReply body;
    ParsePlayerMutePlayerReply(packet, body);
    TPlayerRecord player;
    if (!FPlayers.Get(body.PlayerId, player)) return;
    player.MutedLocally = body.Muted;
    FPlayers.Update(player);
    Raise(TCbPlayerMuted{body.PlayerId, body.Muted});
}

// The reply's fields are copied as parsed. The nickname and the channel name come from the local
// lists as they are now.
void TClient::DoInfoReplyPlayerConnectionInfo(TPacket& packet) {
    TPlayerConnectionInfo body;
    ParseInfoReplyPlayerConnectionInfo(packet, body);
    TCbPlayerConnectionInfo record;
    record.PlayerId = body.PlayerId;
    record.ConnectedSeconds = body.ConnectedSeconds;
    record.PacketLoss = body.PacketLoss;
    record.Ping = body.Ping;
    record.IdleSeconds = body.IdleSeconds;
    record.ClientVersion = body.ClientVersion;
    record.PacketsSent = body.PacketsSent;
    record.BytesSent = body.BytesSent;
    record.PacketsReceived = body.PacketsReceived;
    record.BytesReceived = body.BytesReceived;
    record.IpAddress = body.IpAddress;
    record.Port = body.Port;
    record.LoginName = body.LoginName;
    record.ChannelId = body.ChannelId;
    record.ChannelPrivileges = body.ChannelPrivileges;
    record.PlayerPrivileges = body.PlayerPrivileges;
    record.Nickname = FPlayers.GetNickname(body.PlayerId);
    record.ChannelName = FChannels.GetName(body.ChannelId);
    record.ClientPlatform = body.ClientPlatform;
    Raise(record);
}

void TClient::DoInfoReplyServerInfo(TPacket& packet) {
    // Copies the reply unparsed, from byte 24, with a length of CbServerInfoSize minus 4, into a
    // cb_ServerInfo record.
    DoCallback(MakeRawCallbackRecord(cb_ServerInfo, packet.Bytes().subspan(24, CbServerInfoSize - 4)));
}

// The count is read as a little-endian 32-bit value at byte 24. Every byte from 28 to the end of
// the packet is copied as is; the count is not checked against them.
void TClient::DoInfoReplyBanIpList(TPacket& packet) {
    TCbBanList record;
    record.Count = LoadLE<std::int32_t>(packet.Bytes(), 24);
    ByteSpan entries = packet.Bytes().subspan(28);
    record.Entries.assign(entries.begin(), entries.end());
    Raise(record);
}

// Every error packet type becomes one command-reply record. The error code is narrowed to a signed
// 16-bit value.
void TClient::DoErrorPacket(TPacket& packet) {
    TErrorPacket body;
    ParseErrorPacket(packet, body);
    TCbCommandReply record;
    record.ErrorCode = static_cast<std::int16_t>(body.ErrorCode);
    record.FailedCommand = body.FailedCommand;
    record.Reference = body.Reference;
    record.Extra = body.Extra;
    Raise(record);
}

} // namespace qb
