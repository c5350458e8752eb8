#pragma once

// What the own player may do, evaluated from the per-role permission sets the server sent, the own
// identity and the channel and player lists. Each function takes the lists' locks one at a time
// (never both at once), so call them without holding either list's guard.

#include "state/Channels.h"
#include "state/PermissionSet.h"
#include "state/Players.h"

#include <array>
#include <cstdint>

namespace qb {

// The client's view of itself, as far as permission and codec rules need it.
struct TOwnIdentity {
    std::uint32_t OwnPlayerId = 0;
    std::int32_t OwnChannelId = -1;
    std::int32_t OwnChannelParent = -1;                  // -1 when the own channel is top-level
    std::uint16_t OwnPlayerPrivileges = 0;               // TPlayerPrivilege bits
    std::uint16_t OwnChannelPrivileges = 0;              // TChannelPrivilege bits
    bool LoggingInOrConnected = false;                   // the client state is logging in or connected
    std::uint32_t AllowedCodecs = 0;                     // bit n: codec n may be used on this server
    std::array<TPermissionSet, RoleCount> Permissions{}; // per role, as masked on receipt
};

// A copy of the role's stored set, the role taken modulo 128; roles without a set give an empty set.
TPermissionSet RolePermissions(const TOwnIdentity& own, int role);

// The own permissions in `channelId` (-1 for the server as a whole). withoutChannelRules leaves
// out the rules that come from the channel's flags.
TPermissionSet ChannelPermissions(const TOwnIdentity& own, const TChannels& channels, std::int32_t channelId,
                                  bool withoutChannelRules);

// The own permissions for actions on player `playerId`; empty when the player is unknown.
TPermissionSet PlayerPermissions(const TOwnIdentity& own, const TChannels& channels, const TPlayers& players,
                                 std::uint32_t playerId);

// True for the same channel, a parent and its child, or two sub-channels of one parent.
bool ChannelsRelated(const TChannels& channels, std::int32_t a, std::int32_t b);

// Whether all `flags` are set on the channel's parent, or on the channel itself when it is
// top-level; false when either is unknown.
bool ChannelHasFlags(const TChannels& channels, std::int32_t channelId, std::uint16_t flags);

// Whether the codec may be used: the server's AllowedCodecs while logging in or connected,
// otherwise every codec 0..12 (4 only with the CELP converter available).
bool CodecAllowed(const TOwnIdentity& own, int codec, bool celpAvailable);

} // namespace qb
