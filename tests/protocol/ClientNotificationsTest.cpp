// The client's notification handlers, fed directly after a real login to the server stand-in.

#include "protocol/Client.h"
#include "protocol/Notifications.h"
#include "protocol/PacketTypes.h"
#include "server/VoiceServer.h"
#include "state/Flags.h"
#include "tests/support/CallbackRecorder.h"
#include "voice/VoiceEngine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

namespace qb {
namespace {

using TRecorder = qb::testing::TCallbackRecorder;

// Checks how the client turns server notifications into callback records and into its own player,
// channel and flag state. SetUp starts a server on a port the system picks and logs one client in.
// It waits for the init-done record, copies the server's channel names and ids into Channel and
// clears the recorder, so each test sees only its own records. Tests then build packets addressed
// to the own player, hand them to HandleDelivered through Feed without any socket, and read the
// recorder and the client's getters straight after. AddPlayer must run before any packet that
// names that player, since the handlers look players up in the client's list.
class ClientNotificationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        server::TServerConfig config = server::DefaultServerConfig();
        // Port 0 lets the system choose a free port; the real one is read back through
        // LocalAddress when the request is built.
        config.ListenPort = 0;
        FServer = std::make_unique<server::TVoiceServer>(config, server::TServerState{}, TMonotonicClock::Instance(),
                                                         nullptr);
        FServer->Start();
        FClient = std::make_unique<TClient>(FRecorder.Sink(), AllClientOptions, TMonotonicClock::Instance(),
                                            VoiceClientPlatform());
        TOpenRequest r;
        r.Host = "127.0.0.1";
        r.Port = FServer->LocalAddress().Port();
        r.Nickname = "me";
        std::string error;
        // Open returning 0 only starts the login; the handshake finishes on the client's threads,
        // so the test waits up to 10000 ms for the init-done record.
        ASSERT_EQ(FClient->Open(r, error), 0);
        ASSERT_TRUE(FRecorder.WaitFor(cb_initDone, 10000));
        Me = FClient->OwnPlayerId();
        // Tests address channels by name, so the ids they feed to the client come from the same
        // server it logged in to.
        for (const auto& c : FServer->Channels()) Channel[c.Record.Name] = c.Record.ChannelId;
        // Login raised records of its own, at least the init-done one; clearing them keeps Count
        // and All in the tests to what each test feeds.
        FRecorder.Clear();
    }
    void TearDown() override {
        // The client is released first, while the server it is logged in to still runs.
        FClient.reset();
        FServer->Stop(100);
    }
    // Tests read the recorder as soon as this returns, so they rely on the handler having finished
    // within the call.
    void Feed(std::unique_ptr<TPacket> packet) { FClient->HandleDelivered(std::move(packet)); }
    // A second player in `channel`, known to the client.
    std::uint32_t AddPlayer(const std::string& nickname, const std::string& channel, std::uint16_t privileges = 0) {
        TPlayerRecord p;
        // Ids count up from 1000 within one fixture, so two calls never hand out the same id.
        p.PlayerId = FNextId++;
        // An unknown channel name inserts 0 into Channel through map operator[] and places the
        // player in channel 0.
        p.ChannelId = Channel[channel];
        p.Nickname = nickname;
        p.PlayerPrivileges = privileges;
        // Sent as an entered-scope notification to the own player, so it runs the same handler as
        // a real arrival.
        Feed(BuildPlayerEnteredScope(Me, p));
        return p.PlayerId;
    }
    // Switching the server to stPublic also makes the client drop players outside its own channel
    // family, as the clan-to-public test shows.
    void MakePublic() {
        TServerPropertiesChanged body;
        body.ServerType = stPublic;
        body.ServerName = "now public";
        Feed(BuildServerPropertiesChanged(Me, body));
    }

    std::unique_ptr<server::TVoiceServer> FServer;
    TRecorder FRecorder;
    std::unique_ptr<TClient> FClient;
    // Own player id, filled in after login; every built packet is addressed to it.
    std::uint32_t Me = 0;
    std::uint32_t FNextId = 1000;
    std::map<std::string, std::uint32_t> Channel;
};

TEST_F(ClientNotificationsTest, players_enter_and_leave_with_their_reasons) {
    std::uint32_t kicker = AddPlayer("boss", "Lobby", ppRegistered);
    std::uint32_t bob = AddPlayer("bob", "Games", ppRegistered);
    // Last gives the newest record of the type, here bob's; a plain entered-scope notification
    // gives InSwitchedChannel 0.
    auto entered = FRecorder.Last<TCbNewPlayer>();
    ASSERT_TRUE(entered);
    EXPECT_EQ(entered->Nickname, "bob");
    EXPECT_EQ(entered->InSwitchedChannel, 0);

    // Reason 2 with the kicker's id makes the record carry the kicker's nickname, looked up in the
    // player list, and WasRegistered from bob's ppRegistered; bob is then gone from GetPlayer.
    Feed(BuildPlayerLeftScope(Me, {bob, 2, kicker, "behave"}));
    auto gone = FRecorder.Last<TCbDeletePlayer>();
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->PlayerId, bob);
    EXPECT_EQ(gone->Reason, 2);
    EXPECT_EQ(gone->KickerNickname, "boss");
    EXPECT_EQ(gone->ReasonText, "behave");
    EXPECT_EQ(gone->WasRegistered, 1);
    TPlayerRecord dummy;
    EXPECT_FALSE(FClient->GetPlayer(bob, dummy));

    Feed(BuildPlayerLeftScope(Me, {kicker, 1, kicker, ""}));
    EXPECT_EQ(FRecorder.Last<TCbDeletePlayer>()->KickerNickname, ""); // named only for kicks
    Feed(BuildPlayerLeftScope(Me, {4242, 1, 0, ""})); // unknown: nothing
    // Two records, bob's and the kicker's own departure; the unknown id raised none.
    EXPECT_EQ(FRecorder.Count(cb_DeletePlayer), 2u);
}

TEST_F(ClientNotificationsTest, own_kick_ends_the_connection_once_after_a_pause) {
    std::uint32_t kicker = AddPlayer("boss", "Lobby");
    // Feed blocks while the handler pauses, so the time measured around this single call must
    // reach at least 450 ms.
    auto start = std::chrono::steady_clock::now();
    Feed(BuildPlayerLeftScope(Me, {Me, 2, kicker, "out you go"}));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(450));
    // First suffices because only one close record may ever be raised.
    auto close = FRecorder.First<TCbClose>();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->Reason, 2);
    EXPECT_EQ(close->KickerNickname, "boss");
    EXPECT_EQ(close->ReasonText, "out you go");
    // A manual close after the kick must not raise a second close or closed record, and it leaves
    // the client idle.
    FClient->CloseCon();
    EXPECT_EQ(FRecorder.Count(cb_close), 1u);
    EXPECT_EQ(FRecorder.Count(cb_Closed), 1u);
    EXPECT_EQ(FClient->State(), clsIdle);
}

TEST_F(ClientNotificationsTest, own_switch_sets_channel_parent_and_codec) {
    std::uint32_t from = static_cast<std::uint32_t>(FClient->OwnChannelId());
    TChannelRecord music;
    // Music's record is read before the switch so its codec can be compared with the send codec
    // afterwards.
    ASSERT_TRUE(FClient->GetChannel(Channel["Music"], music));
    // After this own switch the client must take Music as its channel and Music's codec for
    // sending, and name both ends of the switch in the record.
    Feed(BuildPlayerSwitchedChannel(Me, {Me, from, Channel["Music"], pcpVoiced}));
    EXPECT_EQ(FClient->OwnChannelId(), static_cast<std::int32_t>(Channel["Music"]));
    EXPECT_EQ(FClient->SendCodec(), music.Codec);
    auto record = FRecorder.Last<TCbPlayerSwitchChannel>();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->ToChannelName, "Music");
    EXPECT_EQ(record->FromChannelName, "Lobby");
    EXPECT_EQ(record->Kicked, 0);

    // Strategy's parent is Games, so the own parent follows the new channel.
    Feed(BuildPlayerSwitchedChannel(Me, {Me, Channel["Music"], Channel["Strategy"], 0}));
    EXPECT_EQ(FClient->OwnChannelParent(), static_cast<std::int32_t>(Channel["Games"]));
}

TEST_F(ClientNotificationsTest, family_change_on_public_server_removes_then_adds_players) {
    AddPlayer("lobbyist", "Lobby");
    // Strategy lies below Games, so this player is outside Lobby's family.
    AddPlayer("gamer", "Strategy");
    // On a clan server the same move removes nobody.
    Feed(BuildPlayerSwitchedChannel(Me, {Me, Channel["Lobby"], Channel["Games"], 0}));
    // A clan server removes nobody whichever family the own player moves to; the next line moves
    // back so the public part starts from Lobby.
    EXPECT_EQ(FRecorder.Count(cb_DeletePlayer), 0u);
    Feed(BuildPlayerSwitchedChannel(Me, {Me, Channel["Games"], Channel["Lobby"], 0}));

    // Turning public while in Lobby already drops gamer; the switch to Games then drops lobbyist,
    // giving two removals in all.
    MakePublic();
    Feed(BuildPlayerSwitchedChannel(Me, {Me, Channel["Lobby"], Channel["Games"], 0}));
    auto removed = FRecorder.All<TCbDeletePlayer>();
    ASSERT_EQ(removed.size(), 2u);
    for (const auto& r : removed) EXPECT_EQ(r.Reason, 7);
    // Only the own player is left.
    EXPECT_EQ(FClient->Players().Count(), 1);

    TPlayerRecord newcomer;
    newcomer.PlayerId = 77;
    newcomer.ChannelId = Channel["Shooters"];
    newcomer.Nickname = "newcomer";
    TPlayerRecord lost = newcomer;
    lost.PlayerId = 78;
    lost.ChannelId = 9999; // unknown channel: logged and skipped
    // The list of players in the switched-to channel; the client adds newcomer with
    // InSwitchedChannel 1 and skips lost.
    Feed(BuildPlayersInSwitchedChannel(Me, {newcomer, lost}));
    auto added = FRecorder.Last<TCbNewPlayer>();
    ASSERT_TRUE(added);
    EXPECT_EQ(added->PlayerId, 77u);
    EXPECT_EQ(added->InSwitchedChannel, 1);
    // Own player plus newcomer.
    EXPECT_EQ(FClient->Players().Count(), 2);
}

TEST_F(ClientNotificationsTest, clan_turning_public_drops_players_of_other_families) {
    // Quiet Corner is expected to share the own channel's family and Games not, so MakePublic
    // removes only the second player.
    AddPlayer("same family", "Quiet Corner");
    AddPlayer("other family", "Games");
    MakePublic();
    auto removed = FRecorder.All<TCbDeletePlayer>();
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].Nickname, "other family");
    EXPECT_EQ(removed[0].Reason, 7);
    EXPECT_EQ(FClient->ServerName(), "now public");
}

TEST_F(ClientNotificationsTest, flags_and_voice_requests) {
    std::uint32_t bob = AddPlayer("bob", "Lobby");
    // A voice request sets pfWantVoice on bob and stores its text; the flags record reports both
    // with VoiceRequested 1.
    Feed(BuildPlayerRequestedVoice(Me, {bob, "let me talk"}));
    auto asked = FRecorder.Last<TCbPlayerFlagsChanged>();
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->NewFlags & pfWantVoice, pfWantVoice);
    EXPECT_EQ(asked->VoiceRequested, 1);
    EXPECT_EQ(asked->VoiceRequestText, "let me talk");

    // Replacing the flags with pfAway drops pfWantVoice, so the old flags show the request bit and
    // VoiceRequested returns to 0.
    Feed(BuildPlayerFlagsChanged(Me, {bob, pfAway}));
    auto changed = FRecorder.Last<TCbPlayerFlagsChanged>();
    EXPECT_EQ(changed->OldFlags, pfWantVoice);
    EXPECT_EQ(changed->NewFlags, pfAway);
    EXPECT_EQ(changed->VoiceRequested, 0);
    TPlayerRecord record;
    ASSERT_TRUE(FClient->GetPlayer(bob, record));
    EXPECT_EQ(record.VoiceRequestText, ""); // the request ended with the flag

    // The own player's flags are read back through OwnFlags.
    Feed(BuildPlayerFlagsChanged(Me, {Me, pfInputMuted}));
    EXPECT_EQ(FClient->OwnFlags(), pfInputMuted);
}

TEST_F(ClientNotificationsTest, privilege_changes_by_table) {
    // bob starts with ppCanRegister so the registration row can show that bit cleared.
    std::uint32_t bob = AddPlayer("bob", "Lobby", ppCanRegister);
    std::uint32_t admin = AddPlayer("admin", "Lobby");
    // Each row sends one privilege change for bob; a by of 0 names no player, which the records
    // show as The Server.
    struct Case {
        bool channel;
        std::uint8_t action, privilege;
        std::uint32_t by;
        std::uint16_t expectBits;
        const char* byName;
    } cases[] = {
        {true, 0, 1, admin, pcpOperator, "admin"},
        {true, 3, 1, admin, 0, "The Server"},
        {true, 1, 20, 0, 0, "The Server"}, // bits above 15 change nothing
        {false, 0, 2, admin, ppRegistered, "admin"}, // registration clears ppCanRegister
        {false, 1, 0, 0, ppRegistered | ppServerAdmin, "The Server"},
        {false, 2, 0, admin, ppRegistered, "admin"},
    };
    // Rows run in order on the same bob, so each expected value keeps the bits earlier rows left;
    // for example the fifth row's ppRegistered comes from the fourth.
    for (const auto& c : cases) {
        TPrivilegeChanged body{bob, c.action, c.privilege, c.by};
        // channel selects the packet built and also the field and record checked; both packet
        // kinds share the TPrivilegeChanged body.
        Feed(c.channel ? BuildPlayerChannelPrivilegeChanged(Me, body) : BuildPlayerPrivilegesChanged(Me, body));
        TPlayerRecord record;
        ASSERT_TRUE(FClient->GetPlayer(bob, record));
        EXPECT_EQ(c.channel ? record.ChannelPrivileges : record.PlayerPrivileges, c.expectBits)
            << int(c.action) << "/" << int(c.privilege);
        std::string byName = c.channel ? FRecorder.Last<TCbChannelPrivilegeChanged>()->ByNickname
                                       : FRecorder.Last<TCbPlayerPrivilegeChanged>()->ByNickname;
        EXPECT_EQ(byName, c.byName);
    }
}

TEST_F(ClientNotificationsTest, channel_life_cycle) {
    TChannelCreated created;
    created.Channel.ChannelId = 500;
    created.Channel.Name = "Temp";
    created.Channel.Codec = 3;
    Feed(BuildChannelCreated(Me, created));
    EXPECT_EQ(FRecorder.Last<TCbNewChannel>()->Channel.Name, "Temp");

    // A 40-character name is cut to 30 in the stored channel, and the changed record shows the
    // name before and after.
    Feed(BuildChannelNameChanged(Me, {500, 0, std::string(40, 'n')}));
    auto renamed = FRecorder.Last<TCbChannelChanged>();
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->OldChannel.Name, "Temp");
    EXPECT_EQ(renamed->NewChannel.Name, std::string(30, 'n'));
    Feed(BuildChannelMaxUsersChanged(Me, {500, 12, 0}));
    Feed(BuildChannelOrderChanged(Me, {500, 7, 0}));
    TChannelRecord record;
    ASSERT_TRUE(FClient->GetChannel(500, record));
    EXPECT_EQ(record.MaxUsers, 12);
    EXPECT_EQ(record.Order, 7);
    Feed(BuildChannelTopicChanged(Me, {9999, 0, "nowhere"})); // unknown channel: nothing
    // Three changed records: name, max users and order; the topic for channel 9999 raised none.
    EXPECT_EQ(FRecorder.Count(cb_ChannelChanged), 3u);

    TChannelDestroyed destroyed;
    destroyed.ChannelId = 500;
    // Destroying removes the channel; the deleted record's name comes from the stored 30-character
    // name.
    Feed(BuildChannelDestroyed(Me, destroyed));
    EXPECT_EQ(FRecorder.Last<TCbDeleteChannel>()->ChannelName, std::string(29, 'n')); // char[30] holds 29
    EXPECT_FALSE(FClient->GetChannel(500, record));
    destroyed.ChannelId = -1; // 0xFFFF on the wire
    // An id the client does not know still raises a deleted record, with the id reported as -1.
    Feed(BuildChannelDestroyed(Me, destroyed));
    EXPECT_EQ(FRecorder.Last<TCbDeleteChannel>()->ChannelId, -1);
}

TEST_F(ClientNotificationsTest, properties_of_own_channel_change_the_send_codec) {
    // Only a properties change of the own channel moves the send codec: 11 is taken, and the later
    // codec 2 for Music is not.
    std::uint32_t own = static_cast<std::uint32_t>(FClient->OwnChannelId());
    Feed(BuildChannelPropertiesChanged(Me, {own, cfHierarchical, 11, 0}));
    EXPECT_EQ(FClient->SendCodec(), 11);
    Feed(BuildChannelPropertiesChanged(Me, {Channel["Music"], 0, 2, 0}));
    EXPECT_EQ(FClient->SendCodec(), 11);
}

TEST_F(ClientNotificationsTest, messages_replies_and_errors) {
    // A text message of exactly the minimum size is reported with empty text rather than dropped.
    auto shortText = TPacket::NewCommand(ctNotifyTextMessage, Me, NotifyTextMessageMinSize);
    Feed(std::move(shortText));
    auto text = FRecorder.Last<TCbTextMessage>();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->Text, "");

    // Error packets become command replies with code, failed command and extra passed through;
    // ErrorExtraAbsent stays as given, and 42 next shows a present extra.
    Feed(BuildErrorPacket(Me, {-111, ctSwitchChannel, 0, ErrorExtraAbsent}));
    auto reply = FRecorder.Last<TCbCommandReply>();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->ErrorCode, -111);
    EXPECT_EQ(reply->FailedCommand, ctSwitchChannel);
    EXPECT_EQ(reply->Extra, ErrorExtraAbsent);
    Feed(BuildErrorPacket(Me, {-111, ctSwitchChannel, 0, 42}));
    EXPECT_EQ(FRecorder.Last<TCbCommandReply>()->Extra, 42);

    std::uint32_t bob = AddPlayer("bob", "Lobby");
    // The mute reply marks bob as muted locally in the player list.
    Feed(BuildPlayerMutePlayerReply(Me, {bob, 1}));
    TPlayerRecord record;
    ASSERT_TRUE(FClient->GetPlayer(bob, record));
    EXPECT_EQ(record.MutedLocally, 1);

    TServerInfo info;
    info.CurrentUsers = 3;
    info.TotalLogins = 99;
    Feed(BuildInfoReplyServerInfo(Me, info));
    auto server = FRecorder.Last<TCbServerInfo>();
    ASSERT_TRUE(server);
    EXPECT_EQ(server->CurrentUsers, 3u);
    EXPECT_EQ(server->TotalLogins, 99u);
}

TEST_F(ClientNotificationsTest, short_and_unknown_packets_change_nothing) {
    std::uint32_t bob = AddPlayer("bob", "Lobby");
    // Comparing the count of all records before and after shows that no packet below raised
    // anything.
    std::size_t before = FRecorder.Types().size();
    // The first five cases are known types with sizes the test treats as too short; 0x8001 and 150
    // are types the client is expected not to handle.
    struct Case {
        std::uint16_t type;
        std::size_t size;
    } cases[] = {{ctNotifyPlayerEnteredScope, 67}, {ctNotifyPlayerLeftScope, 63}, {ctNotifyPlayerFlagsChanged, 29},
                 {ctNotifyServerPropertiesChanged, 389}, {ctNotifyTextMessage, 58}, {0x8001, 29}, {150, 400}};
    for (const auto& c : cases) {
        auto p = TPacket::NewCommand(c.type, Me, c.size);
        // bob's id at byte 24 gives each packet a known player, so a wrongly accepted packet would
        // show as a record or as bob missing.
        StoreLE<std::uint32_t>(p->MutableBytes(), 24, bob);
        Feed(std::move(p));
    }
    EXPECT_EQ(FRecorder.Types().size(), before);
    TPlayerRecord record;
    EXPECT_TRUE(FClient->GetPlayer(bob, record));
}

TEST_F(ClientNotificationsTest, own_text_messages_are_echoed_where_the_server_stays_silent) {
    std::uint32_t bob = AddPlayer("bob", "Lobby");
    std::uint32_t own = static_cast<std::uint32_t>(FClient->OwnChannelId());
    // Rows: everyone and own-channel messages get no local echo; a message to another channel or
    // to a known player is echoed with the target's name; an unknown player gets none.
    struct Case {
        std::uint8_t kind;
        std::uint32_t target;
        bool echo;
        std::string name;
    } cases[] = {{ttEveryone, 0, false, ""},
                 {ttChannel, own, false, ""},
                 {ttChannel, Channel["Music"], true, "Music"},
                 {ttPlayer, bob, true, "bob"},
                 {ttPlayer, 9999, false, ""}};
    for (const auto& c : cases) {
        // Cleared per row so each row sees only the records of its own send.
        FRecorder.Clear();
        FClient->SendTextMessage("hi", 0xFF0000, c.kind, c.target);
        // Only the client's own echoes count; the server may deliver the message itself too.
        std::optional<TCbTextMessage> echo;
        for (const auto& m : FRecorder.All<TCbTextMessage>())
            if (m.Kind == TextMessageOwnEcho) echo = m;
        EXPECT_EQ(echo.has_value(), c.echo) << int(c.kind) << " " << c.target;
        if (echo) {
            EXPECT_EQ(echo->Kind, TextMessageOwnEcho);
            EXPECT_EQ(echo->Nickname, c.name);
            EXPECT_EQ(echo->Text, "hi");
        }
    }
}

TEST_F(ClientNotificationsTest, switching_stores_the_password_with_the_top_level_channel) {
    // The password is kept on Games, the top-level channel above Strategy, not on Strategy itself.
    FClient->SwitchChannel(Channel["Strategy"], "pw");
    TChannelRecord games, strategy;
    ASSERT_TRUE(FClient->GetChannel(Channel["Games"], games));
    ASSERT_TRUE(FClient->GetChannel(Channel["Strategy"], strategy));
    EXPECT_EQ(games.StoredPassword, "pw");
    EXPECT_EQ(strategy.StoredPassword, "");
}

TEST_F(ClientNotificationsTest, a_throwing_sink_does_not_stop_the_handlers) {
    // Replace the client with one whose sink throws on every new player.
    FClient.reset();
    TRecorder recorder;
    auto sink = recorder.Sink();
    FClient = std::make_unique<TClient>(
        [&](const std::uint8_t* data, std::size_t size) -> bool {
            // The record type is the first four bytes, little-endian; only new-player records
            // throw, and all others pass to the recorder.
            if (LoadLE<std::uint32_t>(ByteSpan(data, size), 0) == cb_NewPlayer) throw std::runtime_error("boom");
            return sink(data, size);
        },
        AllClientOptions, TMonotonicClock::Instance(), VoiceClientPlatform());
    TOpenRequest r;
    r.Host = "127.0.0.1";
    r.Port = FServer->LocalAddress().Port();
    r.Nickname = "again";
    std::string error;
    ASSERT_EQ(FClient->Open(r, error), 0);
    EXPECT_TRUE(recorder.WaitFor(cb_initDone, 10000)); // LoginStep5's record threw, LoginStep6 still came
    FClient.reset(); // its sink refers to this test's locals
}

// The record a new player is announced with, and the player the window shows from it when the list has none.
TEST(NewPlayerRecord, a_player_survives_the_record_both_ways) {
    TPlayerRecord player;
    player.PlayerId = 7;
    player.ChannelId = 12;
    player.ChannelPrivileges = pcpVoiced | pcpAutoOperator;
    player.PlayerPrivileges = ppRegistered;
    player.PlayerFlags = pfAway | pfWantVoice;
    player.Nickname = "Bob";
    player.VoiceRequestText = "let me in";
    // The second argument becomes InSwitchedChannel; PlayerRecordOf must then rebuild every field
    // set above, flags, privileges and request text included.
    const TCbNewPlayer record = NewPlayerRecord(player, 1);
    EXPECT_EQ(record.InSwitchedChannel, 1);
    EXPECT_EQ(PlayerRecordOf(record), player);
}

} // namespace
} // namespace qb
