#pragma once

namespace qb {

// Root of a player's voice receive buffer. The voice engine derives its buffer from this so that
// the player list can own it without depending on the voice engine. Owned by the player's list
// entry; touched only under the player list's lock.
class TPlayerSoundDataBase {
public:
    TPlayerSoundDataBase() = default;
    TPlayerSoundDataBase(const TPlayerSoundDataBase&) = delete;
    TPlayerSoundDataBase& operator=(const TPlayerSoundDataBase&) = delete;
    virtual ~TPlayerSoundDataBase() = default;
};

} // namespace qb
