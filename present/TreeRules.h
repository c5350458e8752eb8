#pragma once

// What the channel tree may do, decided from the session's state alone: switching channels by double click and by
// hot key (with which password), expanding the tree after the login, dragging players.

#include "protocol/Session.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qb {

inline constexpr int PermissionMovePlayers = 25;
inline constexpr int PermissionJoinRegistered = 33;
inline constexpr int PermissionJoinWithoutPassword = 47;

// A double click switches into another listed channel when its top-level channel is the default or open to
// unregistered players, or the own permissions allow registered channels.
bool ChannelSwitchAllowed(ISession& session, std::int32_t channelId);

// The password a chosen switch sends: none where the top-level channel has none or the own permissions pass it, else
// the stored one; AskFor names the channel to ask the password of when none is stored. Nullopt for a channel (or
// its top-level channel) that is not listed.
struct TJoinPassword {
    std::string Password;
    std::optional<std::string> AskFor;
    friend bool operator==(const TJoinPassword&, const TJoinPassword&) = default;
};
std::optional<TJoinPassword> JoinPassword(ISession& session, std::int32_t channelId);

// The channel hot keys' switch: the stored password of a password channel unless the own player is a server admin;
// nullopt for a channel (or its top-level channel) that is not listed.
std::optional<std::string> HotkeyJoinPassword(ISession& session, std::int32_t channelId);

// After the login a clan server's tree opens completely, another's only its first level.
bool ExpandWholeTree(ISession& session);

// Players may be dragged to another channel.
bool MayDragPlayers(ISession& session);

} // namespace qb
