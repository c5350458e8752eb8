/*
 * Login-path tests for TVoiceServer. Each test starts a server through the fixture, logs raw
 * clients in at the server's bound address, and checks three things: the login replies, the
 * packets each client was delivered, and the server's own player and channel tables. Refusals are
 * driven by tables of login requests and expected results; some tables rebuild the server for
 * every case with a different configuration or ban list. One test runs server and clients on a
 * shared TFakeClock to force a ping timeout. The last test puts a lossy UDP proxy between them and
 * checks that commands still arrive once each and in order.
 */
#include "protocol/PacketTypes.h"
#include "server/VoiceServer.h"
#include "state/Flags.h"
#include "tests/server/ServerTestConfig.h"
#include "tests/support/RawClient.h"
#include "tests/support/UdpLossyProxy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace qb::server {
namespace {

using qb::testing::TLoginRequest;
using qb::testing::TRawClient;

using testing::TestConfig;

// Fixture that owns the server under test and collects its log lines; TearDown stops whatever
// server is still held when the test ends.
class ServerLoginTest : public ::testing::Test {
protected:
    // Builds and starts the server, then stores its bound address in FAddress, which every login
    // uses. Calling it again replaces FServer, so tests that restart per case stop and reset the
    // previous server first.
    void StartServer(TServerConfig config = TestConfig(), TServerState state = {},
                     const IClock& clock = TMonotonicClock::Instance()) {
        FServer = std::make_unique<TVoiceServer>(std::move(config), std::move(state), clock,
                                                 [this](const std::string& line) {
                                                     // FLogLock keeps appends from the log callback apart
                                                     // from any reads of FLog.
                                                     std::lock_guard lock(FLogLock);
                                                     FLog.push_back(line);
                                                 });
        FServer->Start();
        FAddress = FServer->LocalAddress();
    }
    void TearDown() override {
        // Tests that reset FServer themselves leave it null, so only a server still held is
        // stopped here.
        if (FServer) FServer->Stop(200);
    }
    // Exact-name lookup in the server's channel table; 0 stands for no such channel.
    std::uint32_t ChannelId(const std::string& name) {
        for (const auto& c : FServer->Channels())
            if (c.Record.Name == name) return c.Record.ChannelId;
        return 0;
    }
    // Reads the player's channel from the server's own table rather than from notifications; 0
    // when the player is unknown.
    std::uint32_t ChannelOf(std::uint32_t playerId) {
        for (const auto& p : FServer->Players())
            if (p.Record.PlayerId == playerId) return p.Record.ChannelId;
        return 0;
    }

    std::unique_ptr<TVoiceServer> FServer;
    TNetAddress FAddress;
    std::mutex FLogLock;
    std::vector<std::string> FLog;
};

TEST_F(ServerLoginTest, login_delivers_channels_players_and_banner_then_logout_is_announced) {
    TServerConfig config = TestConfig();
    // Both hoster values are set so that step 6 has non-empty texts to compare against below.
    config.HosterGfxUrl = "http://127.0.0.1/banner.png";
    config.HosterLink = "http://127.0.0.1/";
    StartServer(config);

    TRawClient first;
    ASSERT_EQ(first.Login(FAddress, {.Nickname = "alice"}), lrAccepted);
    // Step 6 is the last login packet, as the lossy-link test's sequence also shows; waiting for
    // it means steps 4 and 5 are already delivered when the list is parsed.
    ASSERT_TRUE(first.WaitForType(ctLoginStep6, 10000));
    EXPECT_EQ(first.Reply().ServerName, config.Name);
    EXPECT_EQ(first.Reply().ServerVersion[0], 2);
    EXPECT_GE(first.Reply().ServerVersion[2], 17);

    bool complete = false;
    std::size_t failed = 0;
    std::vector<TChannelRecord> channels;
    std::vector<TPlayerRecord> players;
    TLoginStep6 step6;
    // Each step-4 packet replaces the channel list and reports through `complete` and `failed`
    // whether it is whole; step 5 carries the player list and step 6 the banner.
    for (auto& p : first.Delivered()) {
        if (p->Command().Type() == ctLoginStep4) channels = ParseLoginStep4(*p, complete, failed);
        if (p->Command().Type() == ctLoginStep5) players = ParsePlayerList(*p);
        if (p->Command().Type() == ctLoginStep6) ParseLoginStep6(*p, step6);
    }
    EXPECT_TRUE(complete);
    EXPECT_EQ(channels.size(), config.Channels.size());
    // Only alice was online at her login, so her step-5 list holds just herself.
    ASSERT_EQ(players.size(), 1u);
    EXPECT_EQ(players[0].Nickname, "alice");
    EXPECT_EQ(players[0].PlayerId, first.PlayerId());
    EXPECT_EQ(step6.HosterGfxUrl, config.HosterGfxUrl);
    EXPECT_EQ(step6.HosterLink, config.HosterLink);

    TRawClient second;
    ASSERT_EQ(second.Login(FAddress, {.Nickname = "bob"}), lrAccepted);
    ASSERT_TRUE(second.WaitForType(ctLoginStep6, 10000));
    // alice, already logged in, learns of bob through an entered-scope notice whose player entry
    // is read 24 bytes into the packet.
    ASSERT_TRUE(first.WaitFor(
        [&](const TPacket& p) {
            return p.Command().Type() == ctNotifyPlayerEnteredScope &&
                   ReadPlayerEntry(p.Bytes(), 24).PlayerId == second.PlayerId();
        },
        3000));
    std::size_t seenBySecond = 0;
    for (auto& p : second.Delivered())
        if (p->Command().Type() == ctLoginStep5) seenBySecond += ParsePlayerList(*p).size();
    // bob's login lists both players, alice and himself.
    EXPECT_EQ(seenBySecond, 2u);

    second.Logout();
    // A logout reaches the other players with lrClosed, and the server's table shrinks back to one
    // player.
    ASSERT_TRUE(first.WaitFor(
        [&](const TPacket& p) {
            TPlayerLeft left;
            return p.Command().Type() == ctNotifyPlayerLeftScope && ParsePlayerLeftScope(p, left) &&
                   left.PlayerId == second.PlayerId() && left.Reason == lrClosed;
        },
        3000));
    EXPECT_EQ(FServer->Players().size(), 1u);
}

TEST_F(ServerLoginTest, refusals_carry_their_login_results) {
    TServerConfig config = TestConfig();
    // With MaxPlayers at 2, the admin and one more player fit, so the third login below is refused
    // as full.
    config.MaxPlayers = 2;
    TServerState state;
    StartServer(config, state);
    TRawClient admin;
    ASSERT_EQ(admin.Login(FAddress, {.Nickname = "boss", .LoginKind = lkRegistered, .LoginName = "admin",
                                     .Password = "admin"}),
              lrAccepted);
    ASSERT_TRUE(admin.WaitForType(ctLoginStep6, 10000));

    struct Case {
        TLoginRequest request;
        std::int32_t result;
    } cases[] = {
        {{.Nickname = "BOSS"}, lrNickInUse},
        {{.Nickname = "x", .LoginKind = lkRegistered, .LoginName = "admin", .Password = "wrong"}, lrBadLogin},
        {{.Nickname = "x", .LoginKind = lkRegistered, .LoginName = "nobody", .Password = "admin"}, lrBadLogin},
        {{.Nickname = "x", .LoginKind = lkRegistered, .LoginName = "ADMIN", .Password = "admin"}, lrLoginInUse},
        {{.Nickname = "old", .ClientVersion = {1, 9, 0, 0}}, lrClientVersion},
    };
    // Every case is refused, so the player count stays at one and the later full-server check is
    // unaffected. BOSS clashes with boss and ADMIN with admin, so nicknames and login names are
    // matched regardless of case.
    for (auto& c : cases) {
        TRawClient client;
        EXPECT_EQ(client.Login(FAddress, c.request), c.result) << c.request.Nickname << "/" << c.request.LoginName;
    }

    TRawClient sameNick;
    // With AllowServerSideNick the clashing nickname is not refused; the server renames the player
    // instead, which is checked below as boss2.
    ASSERT_EQ(sameNick.Login(FAddress, {.Nickname = "boss", .AllowServerSideNick = 1}), lrAccepted);
    ASSERT_TRUE(sameNick.WaitForType(ctLoginStep6, 10000));
    TRawClient third; // the server holds two players
    EXPECT_EQ(third.Login(FAddress, {.Nickname = "third"}), lrServerFull);
    bool renamed = false;
    for (const auto& p : FServer->Players()) renamed |= p.Record.Nickname == "boss2";
    EXPECT_TRUE(renamed);
    // The admin account logs in with both the registered and the server-admin privilege.
    for (const auto& p : FServer->Players())
        if (p.LoginName == "admin") {
            EXPECT_EQ(p.Record.PlayerPrivileges, ppRegistered | ppServerAdmin);
        }
}

TEST_F(ServerLoginTest, closed_server_refuses_anonymous_and_banned_addresses) {
    // The cases are: anonymous logins turned off; a server password given wrongly and then
    // rightly; a banned address. Only the third case is accepted.
    struct Case {
        bool anonymous;
        std::string password;
        bool banned;
        TLoginRequest request;
        std::int32_t result;
    } cases[] = {
        {false, "", false, {.Nickname = "anon"}, lrNoAnonymous},
        {true, "letmein", false, {.Nickname = "anon", .Password = "nope"}, lrBadLogin},
        {true, "letmein", false, {.Nickname = "anon", .Password = "letmein"}, lrAccepted},
        {true, "", true, {.Nickname = "anon"}, lrBanned},
    };
    // Each case gets its own server with its own AllowAnonymous, ServerPassword and ban list. The
    // server is stopped and dropped at the end of the iteration, so the next StartServer starts
    // afresh and TearDown finds nothing to stop.
    for (auto& c : cases) {
        TServerConfig config = TestConfig();
        config.AllowAnonymous = c.anonymous;
        config.ServerPassword = c.password;
        TServerState state;
        // Bans the address the clients connect from; the ban text must come back as the welcome
        // text of the refusal.
        if (c.banned) state.Bans.push_back({"127.0.0.1", 0, 0, "go away"});
        StartServer(config, state);
        TRawClient client;
        EXPECT_EQ(client.Login(FAddress, c.request), c.result);
        if (c.banned) {
            EXPECT_EQ(client.Reply().WelcomeText, "go away");
        }
        FServer->Stop(100);
        FServer.reset();
    }
}

TEST_F(ServerLoginTest, login_places_player_by_channel_names_and_password) {
    StartServer();
    // Channel names match regardless of case (games finds Games). A wrong channel password, an
    // unknown channel or no channel at all puts the player in Lobby instead of refusing the login.
    struct Case {
        TLoginRequest request;
        std::string expected;
    } cases[] = {
        {{.Nickname = "a", .Channel = "Games", .SubChannel = "Strategy"}, "Strategy"},
        {{.Nickname = "b", .Channel = "games"}, "Games"},
        {{.Nickname = "c", .Channel = "Private", .ChannelPassword = "secret"}, "Private"},
        {{.Nickname = "d", .Channel = "Private", .ChannelPassword = "guess"}, "Lobby"},
        {{.Nickname = "e", .Channel = "Nowhere"}, "Lobby"},
        {{.Nickname = "f"}, "Lobby"},
    };
    // The vector keeps every client alive, so each player stays logged in while the later cases
    // run.
    std::vector<std::unique_ptr<TRawClient>> clients;
    for (auto& c : cases) {
        clients.push_back(std::make_unique<TRawClient>());
        ASSERT_EQ(clients.back()->Login(FAddress, c.request), lrAccepted);
        ASSERT_TRUE(clients.back()->WaitForType(ctLoginStep6, 10000));
        EXPECT_EQ(ChannelOf(clients.back()->PlayerId()), ChannelId(c.expected)) << c.request.Nickname;
    }
}

TEST_F(ServerLoginTest, silent_player_times_out_and_the_others_hear_reason_three) {
    // Virtual time starts at 0 and moves only when Advance is called.
    TFakeClock clock(0);
    StartServer(TestConfig(), {}, clock);
    // Clients run on the same virtual clock so their pings keep pace with the server's view.
    TRawClient stays(clock), leaves(clock);
    ASSERT_EQ(stays.Login(FAddress, {.Nickname = "stays"}), lrAccepted);
    ASSERT_TRUE(stays.WaitForType(ctLoginStep6, 10000));
    ASSERT_EQ(leaves.Login(FAddress, {.Nickname = "leaves"}), lrAccepted);
    ASSERT_TRUE(leaves.WaitForType(ctLoginStep6, 10000));
    std::uint32_t leaverId = leaves.PlayerId();
    // Vanish lets the client fall silent without logging out, so only a timeout can remove it.
    leaves.Vanish();
    auto heard = [&](const TPacket& p) {
        TPlayerLeft left;
        return p.Command().Type() == ctNotifyPlayerLeftScope && ParsePlayerLeftScope(p, left) &&
               left.PlayerId == leaverId && left.Reason == lrTimedOut;
    };
    bool done = false;
    // Each step moves the shared clock by 500 ms and waits up to 60 real ms for the notice. That
    // allows at most 80 steps, 40 s of virtual time, before the test gives up.
    for (int step = 0; step < 80 && !done; ++step) {
        clock.Advance(500);
        done = stays.WaitFor(heard, 60);
    }
    EXPECT_TRUE(done);
    EXPECT_EQ(FServer->Players().size(), 1u);
    stays.Vanish();
    FServer->Stop(100); // the server reads the clock, which ends with this test
    // Resetting here, while the local clock still exists, leaves TearDown nothing to stop.
    FServer.reset();
}

TEST_F(ServerLoginTest, stop_tells_every_player_the_server_went_offline) {
    StartServer();
    TRawClient client;
    ASSERT_EQ(client.Login(FAddress, {.Nickname = "z"}), lrAccepted);
    ASSERT_TRUE(client.WaitForType(ctLoginStep6, 10000));
    // Stopping with players online sends each of them a left-scope notice about itself, carrying
    // lrServerOffline.
    FServer->Stop(1000);
    EXPECT_TRUE(client.WaitFor(
        [&](const TPacket& p) {
            TPlayerLeft left;
            return p.Command().Type() == ctNotifyPlayerLeftScope && ParsePlayerLeftScope(p, left) &&
                   left.PlayerId == client.PlayerId() && left.Reason == lrServerOffline;
        },
        2000));
}

} // namespace
} // namespace qb::server

namespace qb::server {
namespace {

TEST(ServerOverLossyLink, login_scope_notifications_and_logout_survive_thirty_percent_loss) {
    // Port 0 lets the socket layer pick a free port, which is read back through LocalAddress for
    // the proxy.
    TServerConfig config = DefaultServerConfig();
    config.ListenPort = 0;
    TVoiceServer server(config, {}, TMonotonicClock::Instance(), nullptr);
    server.Start();
    // The proxy uses this profile in both directions: 30% loss, 5% duplicates, 10% reordering,
    // plus delay and jitter.
    qb::testing::TLinkProfile lossy{.Loss = 0.30, .Duplicate = 0.05, .Reorder = 0.10, .DelayMs = 2, .JitterMs = 5,
                                    .SpareLogin = true};
    qb::testing::TUdpLossyProxy proxy(server.LocalAddress(), lossy, lossy, 4242);
    proxy.Start();

    TRawClient alice, bob;
    // The clients log in at the proxy's address, so every packet in either direction crosses the
    // lossy link.
    ASSERT_EQ(alice.Login(proxy.Address(), {.Nickname = "alice"}), lrAccepted);
    ASSERT_TRUE(alice.WaitForType(ctLoginStep6, 10000));
    ASSERT_EQ(bob.Login(proxy.Address(), {.Nickname = "bob", .Channel = "Games", .SubChannel = "Strategy"}),
              lrAccepted);
    ASSERT_TRUE(bob.WaitForType(ctLoginStep6, 10000));
    ASSERT_TRUE(alice.WaitFor([&](const TPacket& p) { return p.Command().Type() == ctNotifyPlayerEnteredScope; },
                              10000));
    bob.Logout();
    ASSERT_TRUE(alice.WaitFor([&](const TPacket& p) { return p.Command().Type() == ctNotifyPlayerLeftScope; },
                              10000));
    // Every command reached the client exactly once, in the order the server numbered them.
    std::vector<std::uint16_t> types;
    for (auto& p : alice.Delivered()) types.push_back(p->Command().Type());
    EXPECT_EQ(types, (std::vector<std::uint16_t>{ctLoginStep4, ctLoginStep5, ctLoginStep6, ctNotifyPlayerEnteredScope,
                                                 ctNotifyPlayerLeftScope}));
    // Confirms that packets towards the client really were dropped, so the exact sequence above
    // was reached despite losses.
    EXPECT_GT(proxy.ToClient().Lost, 0);
    alice.Logout();
    proxy.Stop();
    server.Stop(200);
}

} // namespace
} // namespace qb::server
