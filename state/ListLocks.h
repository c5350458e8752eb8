#pragma once

// Both lists locked in the documented order (Channels, then Players) for multi-step updates that
// touch both, such as adding the players of a login packet after checking their channels.

#include "state/Channels.h"
#include "state/Players.h"

namespace qb {

// Members are locked in declaration order and unlocked in reverse order.
struct TLockedLists {
    TChannels::TLocked Channels;
    TPlayers::TLocked Players;
};

[[nodiscard]] inline TLockedLists LockBoth(TChannels& channels, TPlayers& players) {
    return {channels.LockList(), players.LockList()};
}

} // namespace qb
