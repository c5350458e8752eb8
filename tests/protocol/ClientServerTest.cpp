// Every request of the client, answered by the server stand-in, reaches the requester and an
// observer as the records the user interface presents.

#include "protocol/Client.h"
#include "protocol/PacketTypes.h"
#include "server/VoiceServer.h"
#include "state/Flags.h"
#include "state/ResultCodes.h"
#include "tests/support/CallbackRecorder.h"
#include "tests/support/UdpLossyProxy.h"
#include "tests/support/WaitUntil.h"
#include "voice/VoiceEngine.h"

#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace qb {
namespace {

using TRecorder = qb::testing::TCallbackRecorder;

// Drives two real clients against a running server: an administrator logged in by name and an
// anonymous guest. Each test calls request methods on one client and then waits, through Arrives,
// for the resulting records in one or both recorders, so the round trip through the server is
// checked rather than the client alone. SetUp waits until the administrator has seen the guest
// enter, so both clients know each other before any test starts. The last test runs a single
// client through a proxy that drops, duplicates and reorders packets.
constexpr int WaitMs = 10000; // generous: sanitizer builds run several times slower

// Waits until a record of type T satisfying `match` has arrived.
template <class T>
bool Arrives(TRecorder& recorder, const std::function<bool(const T&)>& match, int timeoutMs = WaitMs) {
    // The deadline bounds the whole wait; each pass first scans every record of type T, so a match
    // that arrived before the call is found at once.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& r : recorder.All<T>())
            if (match(r)) return true;
        // Blocks at most 20 ms, or until one more record of the type than now has arrived; its
        // result is ignored because the next pass scans again.
        recorder.WaitFor(T::Type, 20, recorder.Count(T::Type) + 1);
    }
    return false;
}

class ClientServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        server::TServerConfig config = server::DefaultServerConfig();
        config.ListenPort = 0;
        config.RolePermissions[5].Include(65); // anonymous players may register themselves here
        FServer = std::make_unique<server::TVoiceServer>(config, server::TServerState{}, TMonotonicClock::Instance(),
                                                         nullptr);
        FServer->Start();
        // Login returns null on failure, and the assertion below stops the setup if either login
        // failed.
        Admin = Login(FAdminRecorder, "boss", "admin");
        Guest = Login(FGuestRecorder, "guest", "");
        ASSERT_TRUE(Admin && Guest);
        GuestId = Guest->OwnPlayerId();
        // Tests refer to GuestId on the administrator's side at once, so the guest must already be
        // in its player list.
        ASSERT_TRUE(
            Arrives<TCbNewPlayer>(FAdminRecorder, [&](const TCbNewPlayer& p) { return p.PlayerId == GuestId; }));
    }
    void TearDown() override {
        Admin.reset();
        Guest.reset();
        FServer->Stop(100);
    }
    std::unique_ptr<TClient> Login(TRecorder& recorder, const std::string& nickname, const std::string& login) {
        auto client = std::make_unique<TClient>(recorder.Sink(), AllClientOptions, TMonotonicClock::Instance(),
                                                VoiceClientPlatform());
        TOpenRequest r;
        r.Host = "127.0.0.1";
        r.Port = FServer->LocalAddress().Port();
        r.Nickname = nickname;
        // An empty login name means an anonymous login with no password; named logins use the
        // password admin.
        r.Anonymous = login.empty();
        r.LoginName = login;
        r.Password = login.empty() ? "" : "admin";
        std::string error;
        // Null if Open refuses or the login does not finish within WaitMs.
        if (client->Open(r, error) != 0 || !recorder.WaitFor(cb_initDone, WaitMs)) return nullptr;
        return client;
    }
    std::uint32_t ChannelId(TClient& client, const std::string& name) {
        std::uint32_t id = 0;
        // The found flag is ignored, so an unknown name yields 0, which callers treat as absent.
        client.FindChannelByName(name, id);
        return id;
    }

    std::unique_ptr<server::TVoiceServer> FServer;
    TRecorder FAdminRecorder, FGuestRecorder;
    std::unique_ptr<TClient> Admin, Guest;
    std::uint32_t GuestId = 0;
};

TEST_F(ClientServerTest, channel_requests_reach_both_players) {
    TCreateChannelRequest create;
    create.Name = "Workshop";
    create.Topic = "tools";
    create.Codec = 5;
    create.ChannelFlags = cfUnregistered | cfHierarchical;
    Admin->CreateChannel(create);
    auto created = [](const TCbNewChannel& c) { return c.Channel.Name == "Workshop"; };
    // Both recorders must get the new channel, the creator's and the other player's.
    ASSERT_TRUE(Arrives<TCbNewChannel>(FAdminRecorder, created));
    ASSERT_TRUE(Arrives<TCbNewChannel>(FGuestRecorder, created));
    std::uint32_t id = ChannelId(*Admin, "Workshop");
    ASSERT_NE(id, 0u);

    struct Case {
        std::function<void()> request;
        std::function<bool(const TChannelRecord&)> changed;
    } cases[] = {
        {[&] { Admin->ChangeChannelName(id, "Atelier"); }, [](const TChannelRecord& c) { return c.Name == "Atelier"; }},
        {[&] { Admin->ChangeChannelTopic(id, "paint"); }, [](const TChannelRecord& c) { return c.Topic == "paint"; }},
        {[&] { Admin->ChangeChannelDescription(id, "a place"); },
         [](const TChannelRecord& c) { return c.Description == "a place"; }},
        {[&] { Admin->ChangeChannelMaxUsers(id, 9); }, [](const TChannelRecord& c) { return c.MaxUsers == 9; }},
        {[&] { Admin->ChangeChannelOrder(id, 3); }, [](const TChannelRecord& c) { return c.Order == 3; }},
        {[&] { Admin->ChangeChannelFlagsCodec(id, cfUnregistered | cfHierarchical | cfModerated, 7); },
         [](const TChannelRecord& c) { return c.Codec == 7 && (c.ChannelFlags & cfModerated); }},
    };
    for (auto& c : cases) {
        c.request();
        // Matching the channel id together with the new value keeps records from earlier rows from
        // satisfying a later one, although Arrives scans all records.
        auto match = [&](const TCbChannelChanged& r) {
            return r.NewChannel.ChannelId == id && c.changed(r.NewChannel);
        };
        EXPECT_TRUE(Arrives<TCbChannelChanged>(FAdminRecorder, match));
        EXPECT_TRUE(Arrives<TCbChannelChanged>(FGuestRecorder, match));
    }

    Admin->ChangeChannelPassword(id, "sesame");
    // Only the administrator's recorder is checked for the password change.
    EXPECT_TRUE(Arrives<TCbChannelPasswordChanged>(
        FAdminRecorder, [&](const TCbChannelPasswordChanged& r) { return r.ChannelId == id; }));

    Admin->SwitchChannel(ChannelId(*Admin, "Lobby"), ""); // the creator was moved in; only empty channels go
    Admin->DeleteChannel(id);
    auto deleted = [&](const TCbDeleteChannel& r) { return r.ChannelId == static_cast<std::int32_t>(id); };
    EXPECT_TRUE(Arrives<TCbDeleteChannel>(FAdminRecorder, deleted));
    EXPECT_TRUE(Arrives<TCbDeleteChannel>(FGuestRecorder, deleted));
}

TEST_F(ClientServerTest, player_requests_reach_both_players) {
    std::uint32_t adminId = Admin->OwnPlayerId();
    std::uint32_t music = ChannelId(*Admin, "Music");
    Admin->SwitchChannel(music, "");
    auto switched = [&](const TCbPlayerSwitchChannel& r) { return r.PlayerId == adminId && r.ToChannelId == music; };
    // The switch is reported to the mover and to the other player alike.
    EXPECT_TRUE(Arrives<TCbPlayerSwitchChannel>(FAdminRecorder, switched));
    EXPECT_TRUE(Arrives<TCbPlayerSwitchChannel>(FGuestRecorder, switched));
    EXPECT_EQ(Admin->OwnChannelId(), static_cast<std::int32_t>(music));

    Guest->ChangePlayerFlags(pfAway);
    EXPECT_TRUE(Arrives<TCbPlayerFlagsChanged>(
        FAdminRecorder, [&](const TCbPlayerFlagsChanged& r) { return r.PlayerId == GuestId && r.NewFlags == pfAway; }));
    std::uint32_t stage = ChannelId(*Guest, "Stage"); // voice is requested in moderated channels
    Guest->SwitchChannel(stage, "");
    // The guest waits to be in Stage, so the voice request below is made in the moderated channel.
    ASSERT_TRUE(Arrives<TCbPlayerSwitchChannel>(FGuestRecorder, [&](const TCbPlayerSwitchChannel& r) {
        return r.PlayerId == GuestId && r.ToChannelId == stage;
    }));
    Guest->RequestVoice("please");
    EXPECT_TRUE(Arrives<TCbPlayerFlagsChanged>(FAdminRecorder, [&](const TCbPlayerFlagsChanged& r) {
        return r.PlayerId == GuestId && r.VoiceRequested && r.VoiceRequestText == "please";
    }));

    Admin->MovePlayer(GuestId, music);
    auto moved = [&](const TCbPlayerMovedToChannel& r) {
        return r.PlayerId == GuestId && r.ToChannelId == music && r.MoverNickname == "boss";
    };
    // A move by the administrator names boss as mover in both players' records.
    EXPECT_TRUE(Arrives<TCbPlayerMovedToChannel>(FAdminRecorder, moved));
    EXPECT_TRUE(Arrives<TCbPlayerMovedToChannel>(FGuestRecorder, moved));

    Admin->ChangeChannelPrivilege(GuestId, praGrant, cpbAdmin);
    EXPECT_TRUE(Arrives<TCbChannelPrivilegeChanged>(FGuestRecorder, [&](const TCbChannelPrivilegeChanged& r) {
        return r.PlayerId == GuestId && r.Privilege == cpbAdmin && r.ByNickname == "boss";
    }));

    Admin->MutePlayer(GuestId, true);
    // The mute is confirmed to the administrator who asked for it.
    EXPECT_TRUE(Arrives<TCbPlayerMuted>(FAdminRecorder, [&](const TCbPlayerMuted& r) { return r.Muted == 1; }));

    Admin->KickPlayerFromChannel(GuestId, "out");
    // A kick from a channel arrives as a channel switch marked Kicked, carrying the reason text.
    EXPECT_TRUE(Arrives<TCbPlayerSwitchChannel>(FGuestRecorder, [&](const TCbPlayerSwitchChannel& r) {
        return r.PlayerId == GuestId && r.Kicked == 1 && r.ReasonText == "out";
    }));
}

TEST_F(ClientServerTest, messages_queries_and_registration) {
    Admin->SendTextMessage("hello all", 0x00FF00, ttEveryone, 0);
    // A message to everyone reaches the guest with the sender's nickname.
    EXPECT_TRUE(Arrives<TCbTextMessage>(
        FGuestRecorder, [](const TCbTextMessage& m) { return m.Text == "hello all" && m.Nickname == "boss"; }));
    Guest->SendTextMessage("psst", 0, ttPlayer, Admin->OwnPlayerId());
    EXPECT_TRUE(Arrives<TCbTextMessage>(FAdminRecorder, [](const TCbTextMessage& m) { return m.Text == "psst"; }));
    // The guest's own echo of its private message names the target, boss, not the sender.
    EXPECT_TRUE(Arrives<TCbTextMessage>(
        FGuestRecorder, [](const TCbTextMessage& m) { return m.Kind == TextMessageOwnEcho && m.Nickname == "boss"; }));

    Admin->RequestPlayerConnectionInfo(GuestId);
    EXPECT_TRUE(Arrives<TCbPlayerConnectionInfo>(FAdminRecorder, [&](const TCbPlayerConnectionInfo& r) {
        return r.PlayerId == GuestId && r.Nickname == "guest";
    }));
    Admin->RequestServerInfo();
    // Both players are logged in, so the server reports two current users.
    EXPECT_TRUE(Arrives<TCbServerInfo>(FAdminRecorder, [](const TCbServerInfo& r) { return r.CurrentUsers == 2; }));
    Admin->AddIpBan("10.9.8.7", 30);
    Admin->RequestBanList();
    // The ban list holds one entry after the ban is added and none after it is deleted.
    EXPECT_TRUE(Arrives<TCbBanList>(FAdminRecorder, [](const TCbBanList& r) { return r.Count == 1; }));
    Admin->DeleteIpBan("10.9.8.7");
    Admin->RequestBanList();
    EXPECT_TRUE(Arrives<TCbBanList>(FAdminRecorder, [](const TCbBanList& r) { return r.Count == 0; }));

    Admin->AdminRegisterPlayer("newbie", "pw", false);
    EXPECT_TRUE(FAdminRecorder.WaitFor(cb_AdminRegisterOk, WaitMs));
    // The guest may register itself only through the permission the fixture gave anonymous
    // players; success shows as ppbRegistered granted to it.
    Guest->RegisterPlayer("guestacct", "pw2");
    EXPECT_TRUE(Arrives<TCbPlayerPrivilegeChanged>(FGuestRecorder, [&](const TCbPlayerPrivilegeChanged& r) {
        return r.PlayerId == GuestId && r.Privilege == ppbRegistered;
    }));
}

TEST_F(ClientServerTest, refusals_come_back_as_command_replies) {
    std::uint32_t lobby = ChannelId(*Guest, "Lobby");
    Guest->DeleteChannel(lobby);
    EXPECT_TRUE(Arrives<TCbCommandReply>(FGuestRecorder, [](const TCbCommandReply& r) {
        // The refusal names the failed command and carries a code for which ResultText has a
        // message.
        return r.FailedCommand == ctDeleteChannel && !ResultText(r.ErrorCode).empty();
    }));
    std::uint32_t privateChannel = ChannelId(*Guest, "Private");
    Guest->SwitchChannel(privateChannel, "wrong");
    // A wrong password gives -111 with the refused channel's id as extra, and the guest stays
    // where it was.
    EXPECT_TRUE(Arrives<TCbCommandReply>(FGuestRecorder, [&](const TCbCommandReply& r) {
        return r.ErrorCode == -111 && r.FailedCommand == ctSwitchChannel &&
               r.Extra == static_cast<std::int32_t>(privateChannel);
    }));
    EXPECT_NE(Guest->OwnChannelId(), static_cast<std::int32_t>(privateChannel));
}

TEST_F(ClientServerTest, a_kick_from_the_server_closes_the_victim_once) {
    Admin->KickPlayerFromServer(GuestId, "bye");
    // The closed record is awaited first, and the close record checked after it must already be
    // there.
    ASSERT_TRUE(FGuestRecorder.WaitFor(cb_Closed, WaitMs));
    auto close = FGuestRecorder.First<TCbClose>();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->Reason, 2);
    EXPECT_EQ(close->KickerNickname, "boss");
    EXPECT_EQ(close->ReasonText, "bye");
    // One kick yields exactly one close record.
    EXPECT_EQ(FGuestRecorder.Count(cb_close), 1u);
    // The closed record is raised just before the state returns to idle.
    testing::WaitUntil([&] { return Guest->State() == clsIdle; }, std::chrono::seconds(1));
    EXPECT_EQ(Guest->State(), clsIdle);
    // The administrator sees the guest removed with the same reason as the close.
    EXPECT_TRUE(Arrives<TCbDeletePlayer>(
        FAdminRecorder, [&](const TCbDeletePlayer& r) { return r.PlayerId == GuestId && r.Reason == 2; }));
}

TEST_F(ClientServerTest, player_privileges_and_a_ban) {
    Admin->ChangePlayerPrivilege(GuestId, praGrant, ppbCanRegister);
    EXPECT_TRUE(Arrives<TCbPlayerPrivilegeChanged>(FGuestRecorder, [&](const TCbPlayerPrivilegeChanged& r) {
        return r.PlayerId == GuestId && r.Privilege == ppbCanRegister && r.Action == praGrant;
    }));
    // The administrator's own copy of the notification may arrive after the guest's.
    EXPECT_TRUE(Arrives<TCbPlayerPrivilegeChanged>(FAdminRecorder, [&](const TCbPlayerPrivilegeChanged& r) {
        return r.PlayerId == GuestId && r.Privilege == ppbCanRegister && r.Action == praGrant;
    }));
    TPlayerRecord guest;
    ASSERT_TRUE(Admin->GetPlayer(GuestId, guest));
    // The administrator's copy of the guest now has ppCanRegister set.
    EXPECT_TRUE(guest.PlayerPrivileges & ppCanRegister);

    // A ban also ends the guest's connection, with the same close reason as a kick.
    Admin->BanPlayer(GuestId, 5, "no more");
    ASSERT_TRUE(FGuestRecorder.WaitFor(cb_Closed, WaitMs));
    EXPECT_EQ(FGuestRecorder.First<TCbClose>()->Reason, 2);
    Admin->RequestBanList();
    EXPECT_TRUE(Arrives<TCbBanList>(FAdminRecorder, [](const TCbBanList& r) { return r.Count == 1; }));
}

TEST(ClientServerLossy, switches_and_messages_arrive_once_in_order_at_thirty_percent_loss) {
    server::TServerConfig config = server::DefaultServerConfig();
    config.ListenPort = 0;
    server::TVoiceServer server(config, {}, TMonotonicClock::Instance(), nullptr);
    server.Start();
    // The same profile applies in both directions: 30% loss, 5% duplicates, 5% reordering and
    // small delays.
    qb::testing::TLinkProfile lossy{
        .Loss = 0.30, .Duplicate = 0.05, .Reorder = 0.05, .DelayMs = 1, .JitterMs = 2, .SpareLogin = true};
    qb::testing::TUdpLossyProxy proxy(server.LocalAddress(), lossy, lossy, 777);
    proxy.Start();
    TRecorder recorder;
    TClient client(recorder.Sink(), AllClientOptions, TMonotonicClock::Instance(), VoiceClientPlatform());
    TOpenRequest r;
    r.Host = "127.0.0.1";
    // The client connects to the proxy, not to the server.
    r.Port = proxy.Address().Port();
    r.Nickname = "lossy";
    std::string error;
    ASSERT_EQ(client.Open(r, error), 0);
    ASSERT_TRUE(recorder.WaitFor(cb_initDone, 10000));
    std::uint32_t a = 0, b = 0;
    ASSERT_TRUE(client.FindChannelByName("Music", a));
    ASSERT_TRUE(client.FindChannelByName("Games", b));
    constexpr int Rounds = 100;
    // Each round switches between Music and Games and sends a numbered message to everyone, which
    // the sender receives too.
    for (int i = 0; i < Rounds; ++i) {
        client.SwitchChannel(i % 2 == 0 ? a : b, "");
        client.SendTextMessage("m" + std::to_string(i), 0, ttEveryone, 0);
    }
    // Up to 60 seconds for all 100 messages; the switches then get 5 more seconds, and the asserts
    // below check both counts.
    ASSERT_TRUE(recorder.WaitFor(cb_TextMessage, 60000, Rounds));
    recorder.WaitFor(cb_PlayerSwitchChannel, 5000, Rounds);
    auto switches = recorder.All<TCbPlayerSwitchChannel>();
    auto messages = recorder.All<TCbTextMessage>();
    // Exactly Rounds of each: no loss and no duplicate reaches the records.
    ASSERT_EQ(switches.size(), static_cast<std::size_t>(Rounds));
    ASSERT_EQ(messages.size(), static_cast<std::size_t>(Rounds));
    for (int i = 0; i < Rounds; ++i) {
        // Comparing index by index checks that order survives the proxy's reordering.
        EXPECT_EQ(switches[static_cast<std::size_t>(i)].ToChannelId, i % 2 == 0 ? a : b) << i;
        EXPECT_EQ(messages[static_cast<std::size_t>(i)].Text, "m" + std::to_string(i));
    }
    // Both directions must have dropped packets, or the run proved nothing about loss.
    EXPECT_GT(proxy.ToClient().Lost, 0);
    EXPECT_GT(proxy.ToTarget().Lost, 0);
    client.Disconnect();
    proxy.Stop();
    server.Stop(100);
}

} // namespace
} // namespace qb
