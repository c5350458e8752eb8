/*
 * Checks the texts and images that channel and player tree nodes get from a record's name, flags
 * and privileges. Each test fills a fresh record from a table of cases and compares
 * ChannelNodeText, PlayerNodeText, PlayerImageIndex or PlayerRank with the expected result.
 * SpeakingImage and the rank order are checked directly. The tables fix the letter order in the
 * texts and the priority among the image rules.
 */
#include "ui/TreeTexts.h"

#include "state/Flags.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

// A top-level channel (ParentId -1) gets its letters in parentheses after four spaces. R shows
// unless the channel is unregistered, which gives U; the rest follow in the order M, P, S, D. A
// channel with a parent shows its name alone, whatever its flags.
TEST(TreeTexts, ChannelTextsCarryTheirLettersOnlyAtTopLevel) {
    struct TCase {
        std::uint16_t Flags;
        std::int32_t Parent;
        const char* Text;
    };
    const TCase cases[] = {
        {cfDefault, -1, "Lobby    (RD)"},
        {cfUnregistered, -1, "Lobby    (U)"},
        {cfModerated | cfPassword | cfHierarchical | cfDefault, -1, "Lobby    (RMPSD)"},
        {cfUnregistered | cfPassword, -1, "Lobby    (UP)"},
        {cfDefault | cfModerated, 3, "Lobby"}, // a subchannel shows its name alone
    };
    for (const TCase& c : cases) {
        TChannelRecord channel;
        channel.Name = "Lobby";
        channel.ChannelFlags = c.Flags;
        channel.ParentId = c.Parent;
        EXPECT_EQ(ChannelNodeText(channel), c.Text) << c.Flags;
    }
}

// Two spaces precede the parentheses, and U stands alone for an unregistered player. The order is
// R, SA, St, then the channel letters CA, AO, AV, O, V, then Rec. The voice request follows as
// "WV: " plus its text only when pfWantVoice is set.
TEST(TreeTexts, PlayerTextsListPrivilegesInOrderAndTheVoiceRequest) {
    struct TCase {
        std::uint16_t PlayerPrivileges;
        std::uint16_t ChannelPrivileges;
        std::uint16_t Flags;
        const char* Text;
    };
    const TCase cases[] = {
        {0, 0, 0, "Ann  (U)"},
        {ppRegistered | ppServerAdmin, pcpOperator, 0, "Ann  (R SA O)"},
        {ppRegistered | ppServerAdmin | ppSticky, pcpAdmin | pcpAutoOperator | pcpAutoVoice | pcpOperator | pcpVoiced,
         pfRecording, "Ann  (R SA St CA AO AV O V Rec)"},
        {0, 0, pfWantVoice, "Ann  (U) WV: let me"},
        {0, 0, pfAway, "Ann  (U)"}, // the request text stays hidden without the flag
    };
    for (const TCase& c : cases) {
        TPlayerRecord player;
        player.Nickname = "Ann";
        player.PlayerPrivileges = c.PlayerPrivileges;
        player.ChannelPrivileges = c.ChannelPrivileges;
        player.PlayerFlags = c.Flags;
        player.VoiceRequestText = "let me";
        EXPECT_EQ(PlayerNodeText(player), c.Text) << c.Text;
    }
}

// Local muting wins over every flag and over speaking. After it come away, output muted, input
// muted, commander speaking, commander, speaking player and plain player, in that order;
// pfNoWhisper changes nothing.
TEST(TreeTexts, PlayerImageTakesTheFirstRuleThatApplies) {
    struct TCase {
        std::uint8_t MutedLocally;
        std::uint16_t Flags;
        bool Speaking;
        int Image;
    };
    const TCase cases[] = {
        {1, pfAway | pfInputMuted, true, imgMutedLocally},
        {0, pfAway | pfOutputMuted, false, imgAway},
        {0, pfOutputMuted | pfInputMuted, false, imgOutputMuted},
        {0, pfInputMuted | pfChannelCommander, true, imgInputMuted},
        {0, pfChannelCommander, true, imgCommanderSpeaking},
        {0, pfChannelCommander, false, imgCommander},
        {0, pfNoWhisper, true, imgPlayerSpeaking},
        {0, 0, false, imgPlayer},
    };
    for (const TCase& c : cases) {
        TPlayerRecord player;
        player.MutedLocally = c.MutedLocally;
        player.PlayerFlags = c.Flags;
        EXPECT_EQ(PlayerImageIndex(player, c.Speaking), c.Image) << c.Flags;
    }
    // Speaking swaps only the plain and the commander images.
    EXPECT_EQ(SpeakingImage(imgPlayer, true), imgPlayerSpeaking);
    EXPECT_EQ(SpeakingImage(imgCommander, true), imgCommanderSpeaking);
    EXPECT_EQ(SpeakingImage(imgPlayerSpeaking, false), imgPlayer);
    EXPECT_EQ(SpeakingImage(imgCommanderSpeaking, false), imgCommander);
    EXPECT_EQ(SpeakingImage(imgAway, true), imgAway);
    EXPECT_EQ(SpeakingImage(imgMutedLocally, false), imgMutedLocally);
}

// Only the ordering is checked, not the values; registered with auto-voice and auto-operator still
// ranks below a voiced player.
TEST(TreeTexts, RankOrdersServerAdminsAboveChannelAdminsAboveOperatorsAboveVoiced) {
    auto rank = [](std::uint16_t pp, std::uint16_t cp) {
        TPlayerRecord p;
        p.PlayerPrivileges = pp;
        p.ChannelPrivileges = cp;
        return PlayerRank(p);
    };
    EXPECT_GT(rank(ppServerAdmin, 0), rank(0, pcpAdmin | pcpOperator | pcpVoiced));
    EXPECT_GT(rank(0, pcpAdmin), rank(0, pcpOperator | pcpVoiced));
    EXPECT_GT(rank(0, pcpOperator), rank(0, pcpVoiced));
    EXPECT_GT(rank(0, pcpVoiced), rank(ppRegistered, pcpAutoVoice | pcpAutoOperator));
}

} // namespace
} // namespace qb
