#pragma once

// Bit values of the flag and privilege words carried in channel and player records and of the
// server type. Plain enums so that `record.ChannelFlags & cfModerated` reads naturally.

#include <cstdint>

namespace qb {

// ChannelFlags of a channel record.
enum TChannelFlag : std::uint16_t {
    cfUnregistered = 1,
    cfModerated = 2, // only players with a channel privilege, or server administrators, may speak
    cfPassword = 4,
    cfHierarchical = 8, // sub-channels may be created under it
    cfDefault = 16,
};

// ChannelPrivileges of a player record: the player's rights in the channel he is in.
enum TChannelPrivilege : std::uint16_t {
    pcpAdmin = 1,
    pcpOperator = 2,
    pcpVoiced = 4,
    pcpAutoOperator = 8,
    pcpAutoVoice = 16,
};

// PlayerPrivileges of a player record. ppUnregistered names the absence of ppRegistered (an
// anonymous player); it is no bit and must not be tested with `&`.
enum TPlayerPrivilege : std::uint16_t {
    ppUnregistered = 0,
    ppServerAdmin = 1,
    ppCanRegister = 2,
    ppRegistered = 4,
    ppSticky = 16, // a server administrator has locked the player in his channel
};

// PlayerFlags of a player record.
enum TPlayerFlag : std::uint16_t {
    pfChannelCommander = 1,
    pfWantVoice = 2,
    pfNoWhisper = 4,
    pfAway = 8,
    pfInputMuted = 16,
    pfOutputMuted = 32,
    pfRecording = 64,
};

// Server type bits.
enum TServerType : std::uint16_t {
    stClan = 1,
    stPublic = 2,
    stFreeware = 4,
    stCommercial = 8,
};

} // namespace qb
