/*
 * Turns channel and player records into what the tree shows: node texts built from flag letters in
 * a fixed order, a player image chosen by the first matching rule, the swap between speaking and
 * silent pictures, and a rank weight. All results come from the record fields alone.
 */
#include "ui/TreeTexts.h"

#include "state/Flags.h"

namespace qb {

std::string ChannelNodeText(const TChannelRecord& channel) {
    if (!channel.IsTopLevel()) return channel.Name;
    const std::uint16_t f = channel.ChannelFlags;
    // A top-level channel "Lobby" with the password and default flags but not unregistered becomes
    // "Lobby    (RPD)".
    std::string text = channel.Name + "    (";
    // The letter is R exactly when the unregistered flag is clear, so every top-level text has at
    // least one letter.
    text += (f & cfUnregistered) != 0 ? 'U' : 'R';
    if ((f & cfModerated) != 0) text += 'M';
    if ((f & cfPassword) != 0) text += 'P';
    if ((f & cfHierarchical) != 0) text += 'S';
    if ((f & cfDefault) != 0) text += 'D';
    return text + ")";
}

std::string PlayerNodeText(const TPlayerRecord& player) {
    const std::uint16_t pp = player.PlayerPrivileges;
    const std::uint16_t cp = player.ChannelPrivileges;
    std::string text = player.Nickname + "  (";
    // A registered player "ann" who is operator and recording becomes "ann  (R O Rec)".
    text += (pp & ppRegistered) != 0 ? "R" : "U";
    if ((pp & ppServerAdmin) != 0) text += " SA";
    if ((pp & ppSticky) != 0) text += " St";
    if ((cp & pcpAdmin) != 0) text += " CA";
    if ((cp & pcpAutoOperator) != 0) text += " AO";
    if ((cp & pcpAutoVoice) != 0) text += " AV";
    if ((cp & pcpOperator) != 0) text += " O";
    if ((cp & pcpVoiced) != 0) text += " V";
    if ((player.PlayerFlags & pfRecording) != 0) text += " Rec";
    text += ")";
    // The voice request follows the closing parenthesis, so it sits outside the letters.
    if ((player.PlayerFlags & pfWantVoice) != 0) text += " WV: " + player.VoiceRequestText;
    return text;
}

int PlayerImageIndex(const TPlayerRecord& player, bool speaking) {
    const std::uint16_t f = player.PlayerFlags;
    // The order decides conflicts: a locally muted player shows that image even when away, and
    // only commanders and plain players get a speaking picture.
    if (player.MutedLocally != 0) return imgMutedLocally;
    if ((f & pfAway) != 0) return imgAway;
    if ((f & pfOutputMuted) != 0) return imgOutputMuted;
    if ((f & pfInputMuted) != 0) return imgInputMuted;
    if ((f & pfChannelCommander) != 0) return speaking ? imgCommanderSpeaking : imgCommander;
    return speaking ? imgPlayerSpeaking : imgPlayer;
}

// Used when only the speaking state changes: an away or muted image passed in is returned as it
// is, so speaking never hides those states.
int SpeakingImage(int image, bool speaking) {
    if (speaking) {
        if (image == imgPlayer) return imgPlayerSpeaking;
        if (image == imgCommander) return imgCommanderSpeaking;
    } else {
        if (image == imgPlayerSpeaking) return imgPlayer;
        if (image == imgCommanderSpeaking) return imgCommander;
    }
    return image;
}

int PlayerRank(const TPlayerRecord& player) {
    // Only the highest privilege counts: a server admin who is also channel admin ranks 8, not 12.
    if ((player.PlayerPrivileges & ppServerAdmin) != 0) return 8;
    if ((player.ChannelPrivileges & pcpAdmin) != 0) return 4;
    if ((player.ChannelPrivileges & pcpOperator) != 0) return 2;
    if ((player.ChannelPrivileges & pcpVoiced) != 0) return 1;
    return 0;
}

} // namespace qb
