// What the request handlers and the login share: refusals, lookups, moving players between channels, the
// registered channels and accounts kept across restarts, and reloading the configuration.

#include "base/AsciiText.h"
#include "base/WireText.h"
#include "protocol/PacketTypes.h"
#include "protocol/Requests.h"
#include "server/PasswordHash.h"
#include "server/VoiceServer.h"
#include "state/Flags.h"

#include <algorithm>
#include <limits>

namespace qb::server {

namespace {

// NotifyPlayerLeftScope reason: the player went to a channel out of the receiver's sight.
constexpr std::uint16_t LeftChannelReason = 6;

} // namespace

// Sends the player an error packet naming the failed command, the result code and the extra value,
// then logs the refusal.
void TVoiceServer::RefuseRequest(const TServerPlayer& player, std::uint16_t command, std::int32_t result,
                                 std::int32_t extra) {
    TErrorPacket error;
    error.ErrorCode = result;
    error.FailedCommand = command;
    error.Extra = extra;
    Send(BuildErrorPacket(player.Record.PlayerId, error));
    Log(std::string(CommandTypeName(command)) + " of " + Describe(player) + " refused (" + std::to_string(result) +
        ")");
}

// Only logs; the client is sent nothing.
void TVoiceServer::Malformed(const TServerPlayer& player, const char* request) {
    Log(std::string("malformed ") + request + " from " + Describe(player) + " ignored");
}

// If the player's channel is not found, ChannelParent keeps its default value.
TActor TVoiceServer::ActorOf(const TServerPlayer& player) const {
    TActor actor;
    actor.PlayerPrivileges = player.Record.PlayerPrivileges;
    actor.ChannelPrivileges = player.Record.ChannelPrivileges;
    actor.ChannelId = player.Record.ChannelId;
    if (const TServerChannel* channel = FindChannel(player.Record.ChannelId))
        actor.ChannelParent = channel->Record.ParentId;
    return actor;
}

// ParentFlags is filled only for a sub-channel whose parent still exists.
TChannelPlace TVoiceServer::PlaceOf(const TServerChannel& channel) const {
    TChannelPlace place;
    place.ChannelId = channel.Record.ChannelId;
    place.ParentId = channel.Record.ParentId;
    place.Flags = channel.Record.ChannelFlags;
    if (!channel.Record.IsTopLevel())
        if (const TServerChannel* parent = FindChannel(static_cast<std::uint32_t>(channel.Record.ParentId)))
            place.ParentFlags = parent->Record.ChannelFlags;
    return place;
}

TServerChannel* TVoiceServer::MutableChannel(std::uint32_t id) {
    for (auto& c : FChannels)
        if (c.Record.ChannelId == id) return &c;
    return nullptr;
}

// A player who is in FPlayers but not yet placed in a channel is not found here.
TServerPlayer* TVoiceServer::FindPlayer(std::uint32_t id) {
    auto it = FPlayers.find(id);
    return it != FPlayers.end() && it->second.InChannel ? &it->second : nullptr;
}

std::size_t TVoiceServer::PlayersIn(std::uint32_t channelId) const {
    std::size_t count = 0;
    for (const auto& [id, p] : FPlayers)
        if (p.InChannel && p.Record.ChannelId == channelId) ++count;
    return count;
}

// Examples with hierarchical top-level channel 5 and its sub-channels 7 and 9: (5, 7) gives rootA
// 5, which is 7's parent, so true; (7, 9) gives rootA 5, which is 9's parent, so true; (7, 5)
// gives rootA 5 == b, so true. Sub-channels of different top-level channels give false.
bool TVoiceServer::SameScope(std::uint32_t a, std::uint32_t b) const {
    if (a == b) return true;
    // The clients' family rule: a top-level channel without hierarchy belongs to no family.
    const TServerChannel* channelA = FindChannel(a);
    const TServerChannel* channelB = FindChannel(b);
    if (!channelA || !channelB) return false;
    auto inNoFamily = [](const TChannelRecord& r) { return r.IsTopLevel() && !(r.ChannelFlags & cfHierarchical); };
    if (inNoFamily(channelA->Record) || inNoFamily(channelB->Record)) return false;
    std::int32_t rootA = channelA->Record.IsTopLevel() ? static_cast<std::int32_t>(a) : channelA->Record.ParentId;
    return rootA == channelB->Record.ParentId || rootA == static_cast<std::int32_t>(b);
}

// Without the stPublic bit every player sees every channel; with it, only channels in the viewer's
// own scope are seen.
bool TVoiceServer::SeesAt(const TServerPlayer& viewer, std::uint32_t channelId) const {
    return !(FConfig.ServerType & stPublic) || SameScope(viewer.Record.ChannelId, channelId);
}

// The check is per parent and ignores case. `except` lets a channel being changed ignore its own
// name; NoId skips nothing.
bool TVoiceServer::NameTaken(const std::string& name, std::int32_t parentId, std::uint32_t except) const {
    for (const auto& c : FChannels)
        if (c.Record.ChannelId != except && c.Record.ParentId == parentId && SameTextIgnoringCase(c.Record.Name, name))
            return true;
    return false;
}

// The builder is called once per placed receiver with that receiver's id, because each packet is
// addressed to a single player.
void TVoiceServer::ToEveryone(const std::function<std::unique_ptr<TPacket>(std::uint32_t)>& build) {
    for (const auto& [id, p] : FPlayers)
        if (p.InChannel) Send(build(id));
}

// The subject always gets its own packet; other placed players get one only if they see the
// subject's channel.
void TVoiceServer::ToViewersOf(const TServerPlayer& subject,
                               const std::function<std::unique_ptr<TPacket>(std::uint32_t)>& build) {
    for (const auto& [id, p] : FPlayers)
        if (p.InChannel && (id == subject.Record.PlayerId || SeesAt(p, subject.Record.ChannelId))) Send(build(id));
}

// This has a side effect: the auto bits add operator or voiced to the stored entry itself, so the
// promotion stays for later lookups too. A missing entry gives 0.
std::uint16_t TVoiceServer::PrivilegesIn(std::uint32_t playerId, std::uint32_t channelId) {
    auto it = FChannelPrivileges.find({playerId, channelId});
    if (it == FChannelPrivileges.end()) return 0;
    // The automatic privileges take effect on entering the channel.
    if (it->second & pcpAutoOperator) it->second |= pcpOperator;
    if (it->second & pcpAutoVoice) it->second |= pcpVoiced;
    return it->second;
}

// The privileges are stored under (player, current channel). A zero value erases the entry, so the
// map holds only nonzero privileges.
void TVoiceServer::SetChannelPrivileges(TServerPlayer& player, std::uint16_t privileges) {
    player.Record.ChannelPrivileges = privileges;
    std::pair key{player.Record.PlayerId, player.Record.ChannelId};
    if (privileges == 0)
        FChannelPrivileges.erase(key);
    else
        FChannelPrivileges[key] = privileges;
}

void TVoiceServer::Relocate(TServerPlayer& player, std::uint32_t toChannelId, TRelocation how, std::uint32_t actorId,
                            const std::string& reason) {
    const std::uint32_t id = player.Record.PlayerId;
    const std::uint32_t from = player.Record.ChannelId;
    struct TObserver {
        std::uint32_t Id;
        bool Before, After;
    };
    // For every other placed player, this records whether it saw the old channel and whether it
    // sees the new one. The pair decides its message below: movement if it saw both, leaving scope
    // if it saw only the old, the full record if it sees only the new, nothing if neither.
    std::vector<TObserver> observers;
    for (const auto& [otherId, other] : FPlayers)
        if (otherId != id && other.InChannel)
            observers.push_back({otherId, SeesAt(other, from), SeesAt(other, toChannelId)});

    player.Record.ChannelId = toChannelId;
    player.Record.ChannelPrivileges = PrivilegesIn(id, toChannelId);
    // A move drops any pending voice request, both the flag and its text. The privileges become
    // those stored for the target channel, or 0.
    player.Record.PlayerFlags &= static_cast<std::uint16_t>(~pfWantVoice);
    player.Record.VoiceRequestText.clear();

    auto movement = [&](std::uint32_t receiver) -> std::unique_ptr<TPacket> {
        switch (how) {
        case TRelocation::Kick:
            return BuildPlayerKickedFromChannel(receiver,
                                                {id, from, toChannelId, player.Record.ChannelPrivileges, reason});
        case TRelocation::Move:
            return BuildPlayerMovedToChannel(receiver,
                                             {id, from, toChannelId, actorId, player.Record.ChannelPrivileges});
        case TRelocation::Switch:
            break;
        }
        return BuildPlayerSwitchedChannel(receiver, {id, from, toChannelId, player.Record.ChannelPrivileges});
    };

    // The moving player always gets its own movement message, whatever its sight, and gets it
    // before any family list.
    Send(movement(id));
    if ((FConfig.ServerType & stPublic) && !SameScope(from, toChannelId)) {
        // The client dropped everybody else; it learns the new family's players now.
        std::vector<TPlayerRecord> family;
        for (const auto& [otherId, other] : FPlayers)
            if (otherId != id && other.InChannel && SeesAt(player, other.Record.ChannelId))
                family.push_back(other.Record);
        // The family goes out in batches of PlayersPerPacket records; with 25 records and a batch
        // size of 10, three packets carry 10, 10 and 5.
        for (std::size_t i = 0; i < family.size(); i += PlayersPerPacket) {
            std::size_t end = std::min(family.size(), i + PlayersPerPacket);
            std::vector<TPlayerRecord> batch(family.begin() + static_cast<std::ptrdiff_t>(i),
                                             family.begin() + static_cast<std::ptrdiff_t>(end));
            Send(BuildPlayersInSwitchedChannel(id, batch));
        }
    }
    for (const auto& o : observers) {
        if (o.Before && (o.After || how == TRelocation::Kick))
            Send(movement(o.Id)); // a kick out of sight is removed by the client itself
        else if (o.Before)
            Send(BuildPlayerLeftScope(o.Id, {id, LeftChannelReason, 0, ""}));
        else if (o.After)
            Send(BuildPlayerEnteredScope(o.Id, player.Record));
    }
    Log(Describe(player) +
        (how == TRelocation::Kick   ? " kicked to channel "
         : how == TRelocation::Move ? " moved to channel "
                                    : " switched to channel ") +
        std::to_string(toChannelId));
    // This runs after ChannelId has changed, so the old channel no longer counts this player and
    // can be removed if it was the last occupant.
    RemoveIfAbandoned(from);
}

// Tells each other placed player who sees the departed player's channel. It then erases that
// player's session counters, all of its per-channel privileges and the mutes in both directions,
// and finally removes its channel if that is now abandoned.
void TVoiceServer::AnnounceDeparture(const TServerPlayer& gone, std::uint16_t reason, std::uint32_t kickerId,
                                     const std::string& text) {
    const std::uint32_t id = gone.Record.PlayerId;
    for (const auto& [otherId, other] : FPlayers)
        if (otherId != id && other.InChannel && SeesAt(other, gone.Record.ChannelId))
            Send(BuildPlayerLeftScope(otherId, {id, reason, kickerId, text}));
    FSessions.erase(id);
    std::erase_if(FChannelPrivileges, [id](const auto& entry) { return entry.first.first == id; });
    std::erase_if(FMutes, [id](const auto& entry) { return entry.first == id || entry.second == id; });
    RemoveIfAbandoned(gone.Record.ChannelId);
}

// An unknown id does nothing. The player is taken out of FPlayers before AnnounceDeparture runs,
// so occupancy counts and the announcement loops no longer include it.
void TVoiceServer::KickFromServer(std::uint32_t targetId, std::uint32_t kickerId, const std::string& reason) {
    auto it = FPlayers.find(targetId);
    if (it == FPlayers.end()) return;
    TServerPlayer gone = std::move(it->second);
    FPlayers.erase(it);
    // The kicked player hears it too; its connection closes once that is acknowledged.
    auto notice = BuildPlayerLeftScope(targetId, {targetId, lrKicked, kickerId, reason});
    // The notice goes straight to FBuffer instead of through Send, so it is counted here by hand,
    // while its session still exists; AnnounceDeparture erases that session afterwards.
    CountSent(*notice);
    FBuffer.Send(std::move(notice), true);
    Log(Describe(gone) + " kicked from the server by player " + std::to_string(kickerId) +
        (reason.empty() ? "" : ": " + reason));
    AnnounceDeparture(gone, lrKicked, kickerId, reason);
}

// The candidates are the channel itself and, for a sub-channel, its parent. A candidate is removed
// only if it is unregistered, not the default channel, and neither it nor any of its direct
// sub-channels has players. Example: the last player leaves sub-channel 12 of unregistered channel
// 4, with nobody else in 4 or its subs, so 12 is removed and then 4.
void TVoiceServer::RemoveIfAbandoned(std::uint32_t channelId) {
    const TServerChannel* channel = FindChannel(channelId);
    if (channel == nullptr) return;
    std::vector<std::uint32_t> candidates{channelId};
    if (!channel->Record.IsTopLevel()) candidates.push_back(static_cast<std::uint32_t>(channel->Record.ParentId));
    for (std::uint32_t candidate : candidates) {
        // Each candidate is looked up again by id, because removing the first candidate changes
        // FChannels.
        const TServerChannel* c = FindChannel(candidate);
        if (c == nullptr || !(c->Record.ChannelFlags & cfUnregistered) || (c->Record.ChannelFlags & cfDefault))
            continue;
        bool occupied = PlayersIn(candidate) > 0;
        for (const auto& sub : FChannels)
            if (sub.Record.ParentId == static_cast<std::int32_t>(candidate) && PlayersIn(sub.Record.ChannelId) > 0)
                occupied = true;
        if (!occupied) RemoveChannel(candidate, 0);
    }
}

// Removes the channel depth-first, so each sub-channel's destroyed message goes out before its
// parent's. A byPlayerId of 0 comes from RemoveIfAbandoned. The id is sent narrowed to 16 bits.
void TVoiceServer::RemoveChannel(std::uint32_t channelId, std::uint32_t byPlayerId) {
    std::vector<std::uint32_t> subs;
    for (const auto& c : FChannels)
        if (c.Record.ParentId == static_cast<std::int32_t>(channelId)) subs.push_back(c.Record.ChannelId);
    // Sub-channel ids are collected first, because each recursive call erases from FChannels,
    // which must not happen while iterating it.
    for (std::uint32_t sub : subs)
        RemoveChannel(sub, byPlayerId);
    auto it = std::find_if(FChannels.begin(), FChannels.end(),
                           [channelId](const TServerChannel& c) { return c.Record.ChannelId == channelId; });
    // An id that is not found ends the call here, after its sub-channels have been handled.
    if (it == FChannels.end()) return;
    Log("channel " + it->Record.Name + " (" + std::to_string(channelId) + ") removed");
    FChannels.erase(it);
    std::erase_if(FChannelPrivileges, [channelId](const auto& entry) { return entry.first.second == channelId; });
    // The state file is rewritten only if the channel was a kept one.
    if (FStoredChannels.erase(channelId) > 0) SaveState();
    ToEveryone([&](std::uint32_t receiver) {
        return BuildChannelDestroyed(receiver, {static_cast<std::int16_t>(channelId), byPlayerId});
    });
}

// Applies the flags and codec as given, with no checks here. It saves the state if the channel is
// kept and tells every placed player.
void TVoiceServer::ChangeFlags(TServerChannel& channel, std::uint16_t flags, std::uint16_t codec,
                               std::uint32_t byPlayerId) {
    channel.Record.ChannelFlags = flags;
    channel.Record.Codec = codec;
    const std::uint32_t id = channel.Record.ChannelId;
    if (FStoredChannels.count(id) > 0) SaveState();
    ToEveryone([&](std::uint32_t receiver) {
        return BuildChannelPropertiesChanged(receiver, {id, flags, codec, byPlayerId});
    });
}

// Appends kept channels to the configured ones. New ids continue above the highest existing id:
// configured ids 1, 2 and 5 give kept channels 6, 7 and so on. A sub-channel is matched to its
// parent by name, ignoring case, and each restored channel is marked as stored so later changes
// are saved.
void TVoiceServer::RestoreRegisteredChannels() {
    std::uint32_t highest = 0;
    for (const auto& c : FChannels)
        highest = std::max(highest, c.Record.ChannelId);
    FNextChannelId = highest + 1;
    bool haveDefault = false;
    for (const auto& c : FChannels)
        haveDefault |= (c.Record.ChannelFlags & cfDefault) != 0;
    // Top-level channels first, so that sub-channels find their parents.
    for (bool subs : {false, true}) {
        for (const auto& kept : FState.RegisteredChannels) {
            // An empty Parent marks a top-level channel; each pass takes only its own kind.
            if (kept.Parent.empty() == subs) continue;
            std::int32_t parentId = -1;
            if (subs) {
                // If several top-level channels match the name, the last one found becomes the
                // parent.
                for (const auto& c : FChannels)
                    if (c.Record.IsTopLevel() && SameTextIgnoringCase(c.Record.Name, kept.Parent))
                        parentId = static_cast<std::int32_t>(c.Record.ChannelId);
                if (parentId == -1) {
                    Log("kept channel " + kept.Name + " skipped: parent " + kept.Parent + " is gone");
                    continue;
                }
            }
            // A kept channel whose name already exists under the same parent is skipped, not
            // renamed.
            if (NameTaken(kept.Name, parentId, NoId)) {
                Log("kept channel " + kept.Name + " skipped: the name is taken");
                continue;
            }
            TServerChannel channel;
            channel.Record.ChannelId = FNextChannelId++;
            // Only the moderated, hierarchical and default bits survive from the stored flags;
            // cfPassword is set again below, from the password alone.
            channel.Record.ChannelFlags = kept.Flags & (cfModerated | cfHierarchical | cfDefault);
            // At most one default channel results: if a configured channel is already default,
            // every kept channel loses the bit, and sub-channels never keep it.
            if (subs || haveDefault) channel.Record.ChannelFlags &= static_cast<std::uint16_t>(~cfDefault);
            haveDefault |= (channel.Record.ChannelFlags & cfDefault) != 0;
            channel.Record.Codec = kept.Codec;
            channel.Record.ParentId = parentId;
            channel.Record.Order = kept.Order;
            channel.Record.MaxUsers = kept.MaxUsers;
            channel.Record.Name = kept.Name;
            channel.Record.Topic = kept.Topic;
            channel.Record.Description = kept.Description;
            // Only top-level channels get their stored password back.
            if (!subs && !kept.Password.empty()) {
                channel.Password = kept.Password;
                channel.Record.ChannelFlags |= cfPassword;
            }
            FStoredChannels.insert(channel.Record.ChannelId);
            FChannels.push_back(std::move(channel));
        }
    }
}

// Rebuilds RegisteredChannels from the stored channels that are not unregistered. Registrations
// and bans already in FState are written as they are. A parent is saved by name, which
// RestoreRegisteredChannels matches again after a restart.
void TVoiceServer::SaveState() {
    FState.RegisteredChannels.clear();
    for (const auto& c : FChannels) {
        if (FStoredChannels.count(c.Record.ChannelId) == 0 || (c.Record.ChannelFlags & cfUnregistered)) continue;
        TChannelConfig kept;
        kept.Name = c.Record.Name;
        kept.Topic = c.Record.Topic;
        kept.Description = c.Record.Description;
        kept.Flags = c.Record.ChannelFlags;
        kept.Codec = c.Record.Codec;
        if (!c.Record.IsTopLevel())
            if (const TServerChannel* parent = FindChannel(static_cast<std::uint32_t>(c.Record.ParentId)))
                kept.Parent = parent->Record.Name;
        kept.Order = c.Record.Order;
        kept.MaxUsers = c.Record.MaxUsers;
        kept.Password = c.Password;
        FState.RegisteredChannels.push_back(std::move(kept));
    }
    // With no state file configured, the state stays in memory only; a failed write is only
    // logged.
    if (FConfig.StateFile.empty()) return;
    if (!SaveServerState(FConfig.StateFile, FState)) Log("cannot write the state file " + FConfig.StateFile.string());
}

// Both the configured accounts and the registrations are checked, ignoring case.
bool TVoiceServer::AccountExists(const std::string& loginName) const {
    for (const auto* list : {&FConfig.Accounts, &FState.Registrations})
        for (const auto& a : *list)
            if (SameTextIgnoringCase(a.LoginName, loginName)) return true;
    return false;
}

// Only registrations are searched, so configured accounts are never returned. An empty name gives
// null.
TAccountConfig* TVoiceServer::StoredAccount(const std::string& loginName) {
    if (loginName.empty()) return nullptr;
    for (auto& a : FState.Registrations)
        if (SameTextIgnoringCase(a.LoginName, loginName)) return &a;
    return nullptr;
}

void TVoiceServer::OnPlayerPlaced(const TServerPlayer&) {
    ++FTotalLogins;
}

// Only command packets are counted, and they go to the addressee's session. A packet for a player
// without a session is not counted.
void TVoiceServer::CountSent(const TPacket& packet) {
    if (!packet.IsCommand()) return;
    auto it = FSessions.find(packet.Command().PlayerId());
    if (it == FSessions.end()) return;
    ++it->second.PacketsSent;
    it->second.BytesSent += static_cast<std::uint32_t>(packet.Size());
}

// The packet is counted only for a player still in FPlayers.
void TVoiceServer::CountReceived(std::uint32_t playerId, const TPacket& packet) {
    if (FPlayers.count(playerId) == 0) return;
    const std::int64_t now = FClock.NowMs();
    // The session starts with the first command of the connection (LoginStep3).
    auto [it, fresh] = FSessions.try_emplace(playerId);
    if (fresh) it->second.SinceMs = now;
    ++it->second.PacketsReceived;
    it->second.BytesReceived += static_cast<std::uint32_t>(packet.Size());
    it->second.LastActiveMs = now;
}

// Wall-clock seconds are derived as the start time plus the elapsed clock time. Starting at 1000
// s, 2500 ms later this gives 1002, because the division truncates.
std::int64_t TVoiceServer::NowUnixSeconds() const {
    return FStartedUnixSeconds + (FClock.NowMs() - FStartedMs) / 1000;
}

// Runs under FStateLock. Only the fields copied below take new values; the listen address and
// every other field keep their running values. FRules is rebuilt so later rule checks use the new
// permissions.
void TVoiceServer::Reload(TServerConfig config) {
    std::lock_guard lock(FStateLock);
    // Records every (viewer, other) pair that was in sight before the change, so that only newly
    // visible players are announced afterwards.
    std::set<std::pair<std::uint32_t, std::uint32_t>> seenBefore;
    for (const auto& [viewerId, viewer] : FPlayers)
        for (const auto& [otherId, other] : FPlayers)
            if (viewerId != otherId && viewer.InChannel && other.InChannel && Sees(viewer, other))
                seenBefore.insert({viewerId, otherId});

    if (config.ListenHost != FConfig.ListenHost || config.ListenPort != FConfig.ListenPort)
        Log("the listen address changes only with a restart");
    FConfig.Name = config.Name;
    FConfig.WelcomeText = config.WelcomeText;
    FConfig.Platform = config.Platform;
    FConfig.Version = config.Version;
    FConfig.ServerPassword = config.ServerPassword;
    FConfig.AllowAnonymous = config.AllowAnonymous;
    FConfig.MaxPlayers = config.MaxPlayers;
    FConfig.ServerType = config.ServerType;
    FConfig.AllowedCodecs = config.AllowedCodecs;
    FConfig.HosterGfxUrl = config.HosterGfxUrl;
    FConfig.HosterLink = config.HosterLink;
    FConfig.MinClientMajor = config.MinClientMajor;
    FConfig.Accounts = config.Accounts;
    FConfig.RolePermissions = config.RolePermissions;
    FRules = TServerRules(FConfig.RolePermissions);
    Log("configuration reloaded (" + FConfig.Name + ")");

    TServerPropertiesChanged properties;
    properties.AllowedCodecs = FConfig.AllowedCodecs;
    properties.ServerType = FConfig.ServerType;
    properties.Permissions = FConfig.RolePermissions;
    properties.MaxUsers = FConfig.MaxPlayers;
    properties.WelcomeText = FConfig.WelcomeText;
    properties.ServerName = FConfig.Name;
    ToEveryone([&](std::uint32_t receiver) { return BuildServerPropertiesChanged(receiver, properties); });
    // Players who come into sight (a public server turned clan) are announced; those who go out of
    // sight are dropped by the clients themselves.
    for (const auto& [viewerId, viewer] : FPlayers)
        for (const auto& [otherId, other] : FPlayers)
            if (viewerId != otherId && viewer.InChannel && other.InChannel && Sees(viewer, other) &&
                seenBefore.count({viewerId, otherId}) == 0)
                Send(BuildPlayerEnteredScope(viewerId, other.Record));
}

} // namespace qb::server
