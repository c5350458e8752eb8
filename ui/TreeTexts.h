#pragma once

// What the channel tree shows for a channel or a player: node texts, the player image by the first rule that
// applies, the speaking swaps, and the rank that orders players.

#include "state/Records.h"

#include <string>

namespace qb {

// Image indices of the shared image list used by the tree.
enum TTreeImage : int {
    imgPlayer = 0,
    imgPlayerSpeaking = 1,
    imgChannel = 2,
    imgServer = 3,
    imgAway = 4,
    imgOutputMuted = 5,
    imgInputMuted = 6,
    imgCommander = 7,
    imgCommanderSpeaking = 8,
    imgMutedLocally = 49,
};

// A top-level channel: the name, four blanks and its letters in parentheses ("U" or "R", then M, P, S, D as
// flagged); a subchannel: the name alone.
std::string ChannelNodeText(const TChannelRecord& channel);
// The nickname, two blanks, "(" R or U, then " SA", " St", " CA", " AO", " AV", " O", " V", " Rec" as they apply,
// ")"; with pfWantVoice " WV: " and the request text follow.
std::string PlayerNodeText(const TPlayerRecord& player);
int PlayerImageIndex(const TPlayerRecord& player, bool speaking);
// The image after a speaking start or stop: 0 <-> 1 and 7 <-> 8; any other image stays.
int SpeakingImage(int image, bool speaking);
// 8 server admin, else 4 channel admin, else 2 operator, else 1 voiced, else 0.
int PlayerRank(const TPlayerRecord& player);

} // namespace qb
