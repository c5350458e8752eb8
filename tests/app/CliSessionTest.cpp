#include "app/CliSession.h"

#include "base/AsciiText.h"
#include "protocol/Requests.h"
#include "state/Flags.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace qb {
namespace {

// A client with fixed lists that writes down each request it is asked to make.
class TFakeClient final : public ICliClient {
public:
    TFakeClient() {
        AddChannel(1, "Lobby", -1, 5);
        AddChannel(2, "Quiet Corner", 1, 6);
        AddChannel(8, "Music", -1, 9);
        AddChannel(42, "7", -1, 5); // a channel whose name is another channel's id
        AddPlayer(1, "me", 1, 0);
        AddPlayer(3, "bob", 8, 0);
        AddPlayer(5, "Carol Ann", 1, 8);
        AddPlayer(6, "3", 1, 0); // a nickname that is another player's id
    }

    bool FindPlayerByName(std::string_view name, std::uint32_t& playerId) override {
        for (const auto& p : Players)
            if (SameTextIgnoringCase(p.Nickname, name)) return (playerId = p.PlayerId), true;
        return false;
    }
    bool FindChannelByName(std::string_view name, std::uint32_t& channelId) override {
        for (const auto& c : Channels)
            if (SameTextIgnoringCase(c.Name, name)) return (channelId = c.ChannelId), true;
        return false;
    }
    bool GetPlayer(std::uint32_t playerId, TPlayerRecord& record) override {
        for (const auto& p : Players)
            if (p.PlayerId == playerId) return (record = p), true;
        return false;
    }
    bool GetChannel(std::uint32_t channelId, TChannelRecord& record) override {
        for (const auto& c : Channels)
            if (c.ChannelId == channelId) return (record = c), true;
        return false;
    }
    std::vector<std::uint32_t> PlayerIds() override {
        std::vector<std::uint32_t> ids;
        for (const auto& p : Players)
            ids.push_back(p.PlayerId);
        return ids;
    }
    std::vector<std::uint32_t> ChannelIds() override {
        std::vector<std::uint32_t> ids;
        for (const auto& c : Channels)
            ids.push_back(c.ChannelId);
        return ids;
    }
    std::uint32_t OwnPlayerId() override { return 1; }
    std::int32_t OwnChannelId() override { return OwnChannel; }
    std::uint16_t OwnFlags() override { return Flags; }

    void SwitchChannel(std::uint32_t c, const std::string& pw) override { Call("SwitchChannel", c, pw); }
    void SendTextMessage(const std::string& text, std::uint8_t kind, std::uint32_t target) override {
        Call("SendTextMessage", kind, target, text);
    }
    void ChangePlayerFlags(std::uint16_t flags) override { Call("ChangePlayerFlags", flags); }
    void RequestVoice(const std::string& text) override { Call("RequestVoice", text); }
    void KickPlayerFromServer(std::uint32_t p, const std::string& r) override { Call("KickPlayerFromServer", p, r); }
    void KickPlayerFromChannel(std::uint32_t p, const std::string& r) override { Call("KickPlayerFromChannel", p, r); }
    void MovePlayer(std::uint32_t p, std::uint32_t c) override { Call("MovePlayer", p, c); }
    void BanPlayer(std::uint32_t p, std::uint16_t m, const std::string& r) override { Call("BanPlayer", p, m, r); }
    void CreateChannel(const TCreateChannelRequest& r) override {
        Call("CreateChannel", r.Name, r.ParentId, r.ChannelFlags, r.Codec, r.Password, r.Order, r.MaxUsers, r.Topic,
             r.Description);
    }
    void DeleteChannel(std::uint32_t c) override { Call("DeleteChannel", c); }
    void ChangeChannelTopic(std::uint32_t c, const std::string& t) override { Call("ChangeChannelTopic", c, t); }
    void RegisterPlayer(const std::string& l, const std::string& p) override { Call("RegisterPlayer", l, p); }
    void RequestPlayerConnectionInfo(std::uint32_t p) override { Call("RequestPlayerConnectionInfo", p); }
    void RequestServerInfo() override { Call("RequestServerInfo"); }
    void RequestBanList() override { Call("RequestBanList"); }

    std::vector<TPlayerRecord> Players;
    std::vector<TChannelRecord> Channels;
    std::int32_t OwnChannel = 1;
    std::uint16_t Flags = 0;
    std::vector<std::string> Calls;

private:
    void AddChannel(std::uint32_t id, std::string name, std::int32_t parent, std::uint16_t codec) {
        TChannelRecord c;
        c.ChannelId = id;
        c.Name = std::move(name);
        c.ParentId = parent;
        c.Codec = codec;
        Channels.push_back(c);
    }
    void AddPlayer(std::uint32_t id, std::string nickname, std::uint32_t channel, std::uint16_t flags) {
        TPlayerRecord p;
        p.PlayerId = id;
        p.Nickname = std::move(nickname);
        p.ChannelId = channel;
        p.PlayerFlags = flags;
        Players.push_back(p);
    }
    static std::string Text(const std::string& s) { return "\"" + s + "\""; }
    static std::string Text(const char* s) { return Text(std::string(s)); }
    template <class T> static std::string Text(T value) { return std::to_string(value); }
    template <class... T> void Call(const char* name, const T&... args) {
        std::string call = name;
        call += "(";
        [[maybe_unused]] bool first = true;
        ((call += (first ? "" : ","), call += Text(args), first = false), ...);
        Calls.push_back(call + ")");
    }
};

class CliSessionTest : public ::testing::Test {
protected:
    TCliAction Run(const std::string& line) { return FSession.ExecuteLine(line); }

    TFakeClient FClient;
    std::vector<std::string> FOutput;
    TCliSession FSession{FClient, [this](const std::string& line) { FOutput.push_back(line); }};
};

struct TSessionCase {
    std::string Line;
    std::vector<std::string> Calls;
    std::vector<std::string> Output = {};
};

TEST_F(CliSessionTest, commands_resolve_names_and_ids_and_make_one_request) {
    const TSessionCase cases[] = {
        {"switch Music", {"SwitchChannel(8,\"\")"}},
        {"switch music pw", {"SwitchChannel(8,\"pw\")"}},
        {"switch 2", {"SwitchChannel(2,\"\")"}},
        {"switch \"Quiet Corner\"", {"SwitchChannel(2,\"\")"}},
        {"switch 7", {"SwitchChannel(42,\"\")"}},  // no channel 7: the name "7" is found
        {"switch 99", {"SwitchChannel(99,\"\")"}}, // unknown id and no such name: the server judges
        {"switch Nowhere", {}, {"error: no channel \"Nowhere\""}},
        {"msg hello all", {"SendTextMessage(0,0,\"hello all\")"}},
        {"msgc Lobby hi", {"SendTextMessage(1,1,\"hi\")"}},
        {"msgc Nowhere hi", {}, {"error: no channel \"Nowhere\""}},
        {"msgp bob hi there", {"SendTextMessage(2,3,\"hi there\")"}},
        {"msgp \"carol ann\" hi", {"SendTextMessage(2,5,\"hi\")"}},
        {"msgp 3 hi", {"SendTextMessage(2,3,\"hi\")"}}, // the id wins over the nickname "3"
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line);
        FClient.Calls.clear();
        FOutput.clear();
        EXPECT_EQ(Run(c.Line), TCliAction::Continue);
        EXPECT_EQ(FClient.Calls, c.Calls);
        EXPECT_EQ(FOutput, c.Output);
    }
}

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
        FClient.Flags = c.Flags;
        Run(c.Line);
        EXPECT_EQ(FClient.Calls, std::vector<std::string>{"ChangePlayerFlags(" + std::to_string(c.Sent) + ")"});
    }
}

TEST_F(CliSessionTest, create_without_a_known_own_channel_leaves_the_codec_zero) {
    FClient.OwnChannel = -1;
    Run("create Room");
    EXPECT_EQ(FClient.Calls, std::vector<std::string>{"CreateChannel(\"Room\",-1,1,0,\"\",0,0,\"\",\"\")"});
}

TEST_F(CliSessionTest, who_and_channels_list_the_clients_view) {
    Run("who");
    EXPECT_EQ(FOutput, (std::vector<std::string>{
                           "player id=1 nickname=\"me\" channel=1 \"Lobby\" flags=0 cprivs=0 pprivs=0",
                           "player id=3 nickname=\"bob\" channel=8 \"Music\" flags=0 cprivs=0 pprivs=0",
                           "player id=5 nickname=\"Carol Ann\" channel=1 \"Lobby\" flags=8 cprivs=0 pprivs=0",
                           "player id=6 nickname=\"3\" channel=1 \"Lobby\" flags=0 cprivs=0 pprivs=0",
                       }));
    FOutput.clear();
    FClient.Channels[1].Topic = "be \"quiet\"";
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
    EXPECT_EQ(Run("quit now"), TCliAction::Continue); // refused, so it must not end anything
    FOutput.clear();
    EXPECT_EQ(Run("help"), TCliAction::Continue);
    std::string joined;
    for (const auto& line : FOutput)
        joined += line + "\n";
    EXPECT_EQ(joined, CliCommandHelp());
    EXPECT_TRUE(FClient.Calls.empty());
}

} // namespace
} // namespace qb
