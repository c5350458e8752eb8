/*
 * Tests the command-line session's line interpreter against a fake session. Each test feeds text
 * through ExecuteLine and checks three things: the requests the fake records in Calls, the lines
 * handed to the output callback, and whether Continue or Quit comes back. The fixture's world has
 * names that collide with ids, so the lookup order shows in the results. Both records are cleared
 * before each line, so a row sees only its own effects.
 */
#include "app/CliSession.h"

#include "protocol/Requests.h"
#include "state/Flags.h"
#include "tests/support/FakeSession.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace qb {
namespace {

// Channels 1 "Lobby", 2 "Quiet Corner" under 1, 8 "Music", 42 "7" (a name that is another channel's
// id); players 1 "me" (own, in Lobby), 3 "bob", 5 "Carol Ann", 6 "3" (a nickname that is another
// player's id).
struct TCliFakeSession : test::TFakeSession {
    // AddChannel's last argument is the codec that create copies: 5 for Lobby, 9 for Music.
    // AddPlayer's optional fourth argument is the flags word, which who prints as flags=8 for
    // Carol Ann.
    TCliFakeSession() {
        AddChannel(1, -1, "Lobby", 0, 5);
        AddChannel(2, 1, "Quiet Corner", 0, 6);
        AddChannel(8, -1, "Music", 0, 9);
        AddChannel(42, -1, "7", 0, 5);
        AddPlayer(1, 1, "me");
        AddPlayer(3, 8, "bob");
        AddPlayer(5, 1, "Carol Ann", 8);
        AddPlayer(6, 1, "3");
        // info with no argument asks about this id, and create at the top level copies the codec
        // of FOwnChannelId's channel.
        FOwnPlayerId = 1;
        FOwnChannelId = 1;
    }
};

class CliSessionTest : public ::testing::Test {
protected:
    TCliAction Run(const std::string& line) { return FSession.ExecuteLine(line); }

    TCliFakeSession FClient;
    std::vector<std::string> FOutput;
    // Members are built in declaration order, so FClient and FOutput exist before the session that
    // refers to them. Each printed line is appended to FOutput.
    TCliSession FSession{FClient, [this](const std::string& line) { FOutput.push_back(line); }};
};

// Output defaults to empty, since a command that succeeds prints nothing and only makes its
// request.
struct TSessionCase {
    std::string Line;
    std::vector<std::string> Calls;
    std::vector<std::string> Output = {};
};

TEST_F(CliSessionTest, commands_resolve_names_and_ids_and_make_one_request) {
    // SendTextMessage's third and fourth arguments pick the target: 0,0 for everyone, 1 and a
    // channel id for msgc, 2 and a player id for msgp. So "msgc Lobby hi" gives ("hi",0,1,1).
    // Names match without regard to case, as "music" and "BOB" show.
    const TSessionCase cases[] = {
        {"switch Music", {"SwitchChannel(8,\"\")"}},
        {"switch music pw", {"SwitchChannel(8,\"pw\")"}},
        {"switch 2", {"SwitchChannel(2,\"\")"}},
        {"switch \"Quiet Corner\"", {"SwitchChannel(2,\"\")"}},
        {"switch 7", {"SwitchChannel(42,\"\")"}},  // no channel 7: the name "7" is found
        {"switch 99", {"SwitchChannel(99,\"\")"}}, // unknown id and no such name: the server judges
        {"switch Nowhere", {}, {"error: no channel \"Nowhere\""}},
        {"msg hello all", {"SendTextMessage(\"hello all\",0,0,0)"}},
        {"msgc Lobby hi", {"SendTextMessage(\"hi\",0,1,1)"}},
        {"msgc Nowhere hi", {}, {"error: no channel \"Nowhere\""}},
        {"msgp bob hi there", {"SendTextMessage(\"hi there\",0,2,3)"}},
        {"msgp \"carol ann\" hi", {"SendTextMessage(\"hi\",0,2,5)"}},
        {"msgp 3 hi", {"SendTextMessage(\"hi\",0,2,3)"}}, // the id wins over the nickname "3"
        {"msgp nobody hi", {}, {"error: no player \"nobody\""}},
        {"flags 40", {"ChangePlayerFlags(40)"}},
        {"voice", {"RequestVoice(\"\")"}},
        {"voice please", {"RequestVoice(\"please\")"}},
        {"kick bob", {"KickPlayerFromServer(3,\"\")"}},
        {"kick bob go away", {"KickPlayerFromServer(3,\"go away\")"}},
        {"kickc BOB out", {"KickPlayerFromChannel(3,\"out\")"}},
        {"kick ghost", {}, {"error: no player \"ghost\""}},
        {"move bob Lobby", {"MovePlayer(3,1)"}},
        {"move 5 8", {"MovePlayer(5,8)"}},
        {"move bob Nowhere", {}, {"error: no channel \"Nowhere\""}},
        {"move ghost Lobby", {}, {"error: no player \"ghost\""}},
        {"ban bob", {"BanPlayer(3,0,\"\")"}},
        {"ban bob 30 spam", {"BanPlayer(3,30,\"spam\")"}},
        {"ban bob spam", {"BanPlayer(3,0,\"spam\")"}},
        {"delete Music", {"DeleteChannel(8)"}},
        {"topic Lobby Say hi", {"ChangeChannelTopic(1,\"Say hi\")"}},
        {"register bob pw", {"RegisterPlayer(\"bob\",\"pw\")"}},
        {"info", {"RequestPlayerConnectionInfo(1)"}},
        {"info bob", {"RequestPlayerConnectionInfo(3)"}},
        {"serverinfo", {"RequestServerInfo()"}},
        {"bans", {"RequestBanList()"}},
        // A temporary channel with the parent's codec, or the own channel's at the top level.
        {"create Room", {"CreateChannel(\"Room\",-1,1,5,\"\",0,0,\"\",\"\")"}},
        {"create Room Music pw", {"CreateChannel(\"Room\",8,1,9,\"pw\",0,0,\"\",\"\")"}},
        {"create Room Nowhere", {}, {"error: no channel \"Nowhere\""}},
        {"", {}},
        {"bogus", {}, {"error: unknown command \"bogus\" (try help)"}},
        {"flags x", {}, {"error: flags must be a number from 0 to 65535; usage: flags <n>"}},
    };
    // Every row, including the errors, must return Continue, because a refused command does not
    // end the session.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line);
        FClient.Calls.clear();
        FOutput.clear();
        EXPECT_EQ(Run(c.Line), TCliAction::Continue);
        EXPECT_EQ(FClient.Calls, c.Calls);
        EXPECT_EQ(FOutput, c.Output);
    }
}

// The session reads the own flags from FOwnFlags, sets or clears one bit, and sends the whole
// word. For example, pfAway|pfChannelCommander with "away off" sends only pfChannelCommander.
// Setting a bit that is already set still sends one request with the word unchanged.
TEST_F(CliSessionTest, away_and_mute_change_one_bit_of_the_own_flags) {
    const struct {
        std::uint16_t Flags;
        std::string Line;
        std::uint16_t Sent;
    } cases[] = {
        {0, "away on", pfAway},
        {pfAway | pfChannelCommander, "away off", pfChannelCommander},
        {pfInputMuted, "away on", pfInputMuted | pfAway},
        {pfAway, "away on", pfAway},
        {pfAway, "mute on", pfAway | pfInputMuted},
        {pfInputMuted | pfOutputMuted, "mute off", pfOutputMuted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line + " from " + std::to_string(c.Flags));
        FClient.Calls.clear();
        FClient.FOwnFlags = c.Flags;
        Run(c.Line);
        EXPECT_EQ(FClient.Calls, std::vector<std::string>{"ChangePlayerFlags(" + std::to_string(c.Sent) + ")"});
    }
}

// With no known own channel there is no codec to copy at the top level, so it is sent as 0.
TEST_F(CliSessionTest, create_without_a_known_own_channel_leaves_the_codec_zero) {
    FClient.FOwnChannelId = -1;
    Run("create Room");
    EXPECT_EQ(FClient.Calls, std::vector<std::string>{"CreateChannel(\"Room\",-1,1,0,\"\",0,0,\"\",\"\")"});
}

// who and channels print from the fake's tables and send nothing. The player counts are derived
// from them: Lobby has 3 (me, Carol Ann, "3") and Music has 1 (bob).
TEST_F(CliSessionTest, who_and_channels_list_the_clients_view) {
    Run("who");
    EXPECT_EQ(FOutput, (std::vector<std::string>{
                           "player id=1 nickname=\"me\" channel=1 \"Lobby\" flags=0 cprivs=0 pprivs=0",
                           "player id=3 nickname=\"bob\" channel=8 \"Music\" flags=0 cprivs=0 pprivs=0",
                           "player id=5 nickname=\"Carol Ann\" channel=1 \"Lobby\" flags=8 cprivs=0 pprivs=0",
                           "player id=6 nickname=\"3\" channel=1 \"Lobby\" flags=0 cprivs=0 pprivs=0",
                       }));
    FOutput.clear();
    TChannelRecord quiet;
    // GetChannel fills the local record, so the changed topic only counts once Update writes it
    // back.
    ASSERT_TRUE(FClient.GetChannel(2, quiet));
    // The quotes inside the topic check escaping: channels prints each of them as a backslash
    // followed by a quote.
    quiet.Topic = "be \"quiet\"";
    FClient.FChannels.Update(quiet);
    Run("channels");
    EXPECT_EQ(FOutput, (std::vector<std::string>{
                           "channel id=1 \"Lobby\" parent=-1 flags=0 codec=5 order=0 maxusers=0 players=3 topic=\"\"",
                           "channel id=2 \"Quiet Corner\" parent=1 flags=0 codec=6 order=0 maxusers=0 players=0 "
                           "topic=\"be \\\"quiet\\\"\"",
                           "channel id=8 \"Music\" parent=-1 flags=0 codec=9 order=0 maxusers=0 players=1 topic=\"\"",
                           "channel id=42 \"7\" parent=-1 flags=0 codec=5 order=0 maxusers=0 players=0 topic=\"\"",
                       }));
    EXPECT_TRUE(FClient.Calls.empty());
}

TEST_F(CliSessionTest, quit_and_disconnect_end_the_session_help_does_not) {
    EXPECT_EQ(Run("quit"), TCliAction::Quit);
    EXPECT_EQ(Run("disconnect"), TCliAction::Quit);
    // A stray argument makes quit a refused command, so it returns Continue.
    EXPECT_EQ(Run("quit now"), TCliAction::Continue); // refused, so it must not end anything
    FOutput.clear();
    EXPECT_EQ(Run("help"), TCliAction::Continue);
    std::string joined;
    for (const auto& line : FOutput)
        joined += line + "\n";
    // help prints CliCommandHelp one line at a time. Joining the lines with a newline after each
    // must rebuild that text exactly, trailing newline included.
    EXPECT_EQ(joined, CliCommandHelp());
    EXPECT_TRUE(FClient.Calls.empty());
}

} // namespace
} // namespace qb
