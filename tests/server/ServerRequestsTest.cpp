/*
 * Integration tests of how the voice server answers requests once players are logged in. Each test
 * starts a TVoiceServer through the fixture, joins raw clients, sends built request packets and
 * checks two things: the notifications each client receives, and the server's channel and player
 * tables or the state file it saved. Await, AwaitType and Since scan a client's delivered commands
 * from a mark taken before the request, so earlier traffic cannot satisfy a check. Barrier sends
 * an everyone-text and waits for its echo, so that counting commands or checking that none arrived
 * happens after the server's pending output. The last group calls TServerRules directly, with no
 * server.
 */
#include "protocol/Notifications.h"
#include "protocol/PacketTypes.h"
#include "protocol/Requests.h"
#include "server/PasswordHash.h"
#include "server/ServerRules.h"
#include "server/VoiceServer.h"
#include "state/Flags.h"
#include "tests/server/ServerTestConfig.h"
#include "tests/support/RawClient.h"
#include "tests/support/WaitUntil.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace qb::server {
namespace {

using qb::testing::TLoginRequest;
using qb::testing::TRawClient;
using TMatch = std::function<bool(const TPacket&)>;

using testing::TestConfig;

// Compares only the command type; the helpers below pair it with a body parse when content
// matters.
bool IsType(const TPacket& p, std::uint16_t type) {
    return p.Command().Type() == type;
}

// The first command at or after position `from` of the client's deliveries that satisfies `match`,
// waiting for it up to `timeoutMs`; null when none came.
std::unique_ptr<TPacket> Await(TRawClient& client, const TMatch& match, std::size_t from = 0, int timeoutMs = 5000) {
    // The deadline is fixed once, so repeated wake-ups never stretch the total wait past
    // timeoutMs.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Each pass rescans the delivered list from `from`, so a match counts whether it came
        // before the call or during the wait.
        auto all = client.Delivered();
        for (std::size_t i = from; i < all.size(); ++i)
            if (match(*all[i])) return std::move(all[i]);
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // An expired deadline yields null; callers wrap the result in ASSERT_TRUE or EXPECT_TRUE,
        // so a missing command fails the test instead of hanging it.
        if (left.count() <= 0) return nullptr;
        // Wakes on the next delivery (the predicate runs over all deliveries each time it is asked).
        const std::size_t known = all.size();
        // The counter persists between calls, so the predicate turns true once it has been called
        // more than `known` times; with 3 packets seen, the fourth call answers true. The time
        // left is the wait limit, after which the loop rechecks the deadline.
        client.WaitFor([n = std::size_t{0}, known](const TPacket&) mutable { return ++n > known; },
                       static_cast<int>(left.count()));
    }
}

// Waits on a command type alone, with Await's default timeout of 5000 ms.
std::unique_ptr<TPacket> AwaitType(TRawClient& client, std::uint16_t type, std::size_t from = 0) {
    return Await(
        client, [type](const TPacket& p) { return IsType(p, type); }, from);
}

// Commands of `type` delivered at or after `from`.
std::vector<std::unique_ptr<TPacket>> Since(TRawClient& client, std::size_t from, std::uint16_t type) {
    // Does not wait and sees only what has already been delivered, so tests call Barrier first
    // when they count commands or check that none arrived.
    std::vector<std::unique_ptr<TPacket>> out;
    auto all = client.Delivered();
    for (std::size_t i = from; i < all.size(); ++i)
        if (IsType(*all[i], type)) out.push_back(std::move(all[i]));
    return out;
}

// Matcher for a left-scope notice about one player with one reason code; the body must also parse.
TMatch LeftScope(std::uint32_t playerId, std::uint16_t reason) {
    return [=](const TPacket& p) {
        TPlayerLeft left;
        return IsType(p, ctNotifyPlayerLeftScope) && ParsePlayerLeftScope(p, left) && left.PlayerId == playerId &&
               left.Reason == reason;
    };
}

// Matcher for an entered-scope notice, reading the player id from the entry 24 bytes into the
// packet.
TMatch EnteredScope(std::uint32_t playerId) {
    return [=](const TPacket& p) {
        return IsType(p, ctNotifyPlayerEnteredScope) && ReadPlayerEntry(p.Bytes(), 24).PlayerId == playerId;
    };
}

// Matches exact text only, whatever the sender or kind; Barrier relies on its texts being unique.
TMatch TextMessage(const std::string& text) {
    return [=](const TPacket& p) {
        TTextMessage m;
        return IsType(p, ctNotifyTextMessage) && ParseTextMessage(p, m) && m.Text == text;
    };
}

// Fixture that owns the server under test, its captured log and, once asked for, a temporary
// directory for a state file; TearDown stops the server and deletes the directory.
class ServerRequestsTest : public ::testing::Test {
protected:
    // Replaces FServer, so tests that restart stop the old server before calling it again;
    // FAddress is refreshed from the new bound address.
    void StartServer(TServerConfig config = TestConfig(), TServerState state = {}) {
        FServer = std::make_unique<TVoiceServer>(std::move(config), std::move(state), TMonotonicClock::Instance(),
                                                 [this](const std::string& line) {
                                                     // FLogLock is shared with Logged, which reads FLog
                                                     // from the test.
                                                     std::lock_guard lock(FLogLock);
                                                     FLog.push_back(line);
                                                 });
        FServer->Start();
        FAddress = FServer->LocalAddress();
    }
    void TearDown() override {
        if (FServer) FServer->Stop(200);
        // The directory exists only if StateFile created it; it holds the state file written
        // during the test.
        if (!FDirectory.empty()) std::filesystem::remove_all(FDirectory);
    }
    // The directory is created on the first call only, so every call within a test yields the same
    // path. The process id and test name in its name keep concurrent test binaries and tests
    // apart.
    std::filesystem::path StateFile() {
        if (FDirectory.empty()) {
            FDirectory = std::filesystem::temp_directory_path() /
                         ("qb-server-requests-" + std::to_string(::getpid()) + "-" +
                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
            std::filesystem::create_directories(FDirectory);
        }
        return FDirectory / "server.state";
    }
    // Uses EXPECT rather than ASSERT because gtest's ASSERT macros work only in functions
    // returning void; a failed login is recorded and the client is still returned.
    std::unique_ptr<TRawClient> Join(const TLoginRequest& request) {
        auto client = std::make_unique<TRawClient>();
        EXPECT_EQ(client->Login(FAddress, request), lrAccepted) << request.Nickname;
        EXPECT_TRUE(client->WaitForType(ctLoginStep6, 10000)) << request.Nickname;
        return client;
    }
    // Logs in with the registered admin account, which holds the server-admin privilege,
    // optionally straight into `channel`.
    std::unique_ptr<TRawClient> JoinAdmin(const std::string& channel = "") {
        return Join({.Nickname = "boss",
                     .LoginKind = lkRegistered,
                     .LoginName = "admin",
                     .Password = "admin",
                     .Channel = channel});
    }
    // 0 means no channel has exactly that name; HasChannel turns this into yes or no.
    std::uint32_t ChannelId(const std::string& name) {
        for (const auto& c : FServer->Channels())
            if (c.Record.Name == name) return c.Record.ChannelId;
        return 0;
    }
    bool HasChannel(const std::string& name) { return ChannelId(name) != 0; }
    // An unknown player yields a default record, whose fields read as zero or empty.
    TPlayerRecord PlayerRecord(std::uint32_t playerId) {
        for (const auto& p : FServer->Players())
            if (p.Record.PlayerId == playerId) return p.Record;
        return {};
    }
    // Substring search over every captured line, so a logged message need only contain `text`.
    bool Logged(const std::string& text) {
        std::lock_guard lock(FLogLock);
        for (const auto& line : FLog)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    // Sends a text to everyone from `sender` and waits until every listed client has it: whatever
    // the server sent those clients before is delivered by then.
    void Barrier(TRawClient& sender, std::initializer_list<TRawClient*> clients) {
        // The counter makes every barrier text unique, so the echo of an earlier barrier cannot
        // satisfy this one.
        std::string text = "barrier " + std::to_string(++FBarriers);
        sender.Send(BuildSendTextMessage(sender.PlayerId(), {.Text = text, .Kind = ttEveryone}));
        // A failed ASSERT here only leaves Barrier; the failure is recorded and the calling test
        // carries on.
        for (TRawClient* c : clients)
            ASSERT_TRUE(Await(*c, TextMessage(text))) << text;
    }

    std::unique_ptr<TVoiceServer> FServer;
    TNetAddress FAddress;
    std::mutex FLogLock;
    std::vector<std::string> FLog;
    std::filesystem::path FDirectory;
    // Number of barriers sent so far in this test, used only to build unique texts.
    int FBarriers = 0;
};

// ---------------------------------------------------------------------------------------------
// Every request and the notification it brings to the requester and to an observer.

TEST_F(ServerRequestsTest, requests_are_answered_at_the_requester_and_at_an_observer) {
    // The cases run in order against one server and build on each other. The move puts the
    // observer in Music, and the kick then takes it from Music to Lobby. Creating Hall moves the
    // admin in before the switch to Stage.
    StartServer();
    auto admin = JoinAdmin();
    // The observer starts in Stage, apart from the admin, so the cases also show which notices
    // reach a player in another channel.
    auto observer = Join({.Nickname = "watcher", .Channel = "Stage"});
    const std::uint32_t adminId = admin->PlayerId(), observerId = observer->PlayerId();
    const std::uint32_t music = ChannelId("Music"), games = ChannelId("Games"), stage = ChannelId("Stage");
    const std::uint32_t lobby = ChannelId("Lobby"), shooters = ChannelId("Shooters"), priv = ChannelId("Private");

    // Name, topic and description changes share one body type, so one matcher factory serves all
    // three, given the parser for each notice.
    auto textChanged = [](bool (*parse)(const TPacket&, TChannelTextChanged&), std::uint32_t id, std::string text) {
        return TMatch([=](const TPacket& p) {
            TChannelTextChanged body;
            return parse(p, body) && body.ChannelId == id && body.Text == text;
        });
    };
    // One request per case, with the command type expected at the requester, the type expected at
    // the observer, and a check every expected notice's body must pass.
    struct Case {
        const char* name;
        std::function<std::unique_ptr<TPacket>()> request;
        std::uint16_t atRequester;
        std::uint16_t atObserver; // 0: the observer hears nothing of it
        TMatch check;             // on every expected notification
    } cases[] = {
        {"name",
         [&] {
             // Music becomes Tunes here; the final checks find Music's id under Tunes.
             return BuildChangeChannelName(adminId, {music, "Tunes"});
         },
         ctNotifyChannelNameChanged, ctNotifyChannelNameChanged, textChanged(ParseChannelNameChanged, music, "Tunes")},
        {"topic",
         [&] {
             return BuildChangeChannelTopic(adminId, {games, "Fresh topic"});
         },
         ctNotifyChannelTopicChanged, ctNotifyChannelTopicChanged,
         textChanged(ParseChannelTopicChanged, games, "Fresh topic")},
        {"description",
         [&] {
             return BuildChangeChannelDescription(adminId, {games, "All about games"});
         },
         ctNotifyChannelDescriptionChanged, ctNotifyChannelDescriptionChanged,
         textChanged(ParseChannelDescriptionChanged, games, "All about games")},
        {"flags and codec",
         [&] {
             // Sets the moderated flag and codec 7 on Music in one request.
             return BuildChangeChannelFlagsCodec(adminId, {music, cfModerated, 7});
         },
         ctNotifyChannelPropertiesChanged, ctNotifyChannelPropertiesChanged,
         [&](const TPacket& p) {
             TChannelPropertiesChanged b;
             return ParseChannelPropertiesChanged(p, b) && b.ChannelId == music && b.ChannelFlags == cfModerated &&
                    b.Codec == 7;
         }},
        {"max users",
         [&] {
             return BuildChangeChannelMaxUsers(adminId, {music, 9});
         },
         ctNotifyChannelMaxUsersChanged, ctNotifyChannelMaxUsersChanged,
         [&](const TPacket& p) {
             TChannelMaxUsersChanged b;
             return ParseChannelMaxUsersChanged(p, b) && b.ChannelId == music && b.MaxUsers == 9;
         }},
        {"order",
         [&] {
             return BuildChangeChannelOrder(adminId, {music, 77});
         },
         ctNotifyChannelOrderChanged, ctNotifyChannelOrderChanged,
         [&](const TPacket& p) {
             TChannelOrderChanged b;
             return ParseChannelOrderChanged(p, b) && b.ChannelId == music && b.Order == 77;
         }},
        {"password",
         [&] {
             // The password change is answered to the requester alone; the observer must get
             // nothing of that type.
             return BuildChangeChannelPassword(adminId, {priv, "hunter22"});
         },
         ctChannelPasswordChanged, 0,
         [&](const TPacket& p) {
             TChannelPasswordChanged b;
             return ParseChannelPasswordChanged(p, b) && b.ChannelId == priv;
         }},
        {"own flags", [&] { return BuildChangePlayerFlags(adminId, {pfAway | pfInputMuted}); },
         ctNotifyPlayerFlagsChanged, ctNotifyPlayerFlagsChanged,
         [&](const TPacket& p) {
             TPlayerFlagsChanged b;
             // These flags persist and reappear in the final check, joined by the want-voice flag
             // from the last case.
             return ParsePlayerFlagsChanged(p, b) && b.PlayerId == adminId && b.PlayerFlags == (pfAway | pfInputMuted);
         }},
        {"grant voice",
         [&] {
             // Grants voice to the observer; the notice names the admin as granter and marks the
             // change as granted by a player.
             return BuildChangeChannelPrivilege(adminId, {observerId, praGrant, cpbVoiced});
         },
         ctNotifyPlayerChannelPrivilegeChanged, ctNotifyPlayerChannelPrivilegeChanged,
         [&](const TPacket& p) {
             TPrivilegeChanged b;
             return ParsePlayerChannelPrivilegeChanged(p, b) &&
                    b == TPrivilegeChanged{observerId, pchGrantedByPlayer, cpbVoiced, adminId};
         }},
        {"grant may-register",
         [&] {
             return BuildChangePlayerPrivilege(adminId, {observerId, praGrant, ppbCanRegister});
         },
         ctNotifyPlayerPrivilegesChanged, ctNotifyPlayerPrivilegesChanged,
         [&](const TPacket& p) {
             TPrivilegeChanged b;
             return ParsePlayerPrivilegesChanged(p, b) &&
                    b == TPrivilegeChanged{observerId, pchGrantedByPlayer, ppbCanRegister, adminId};
         }},
        {"mute",
         [&] {
             // The mute reply goes to the requester alone.
             return BuildMutePlayer(adminId, {observerId, 1});
         },
         ctPlayerMutePlayerReply, 0,
         [&](const TPacket& p) {
             TPlayerMuteReply b;
             return ParsePlayerMutePlayerReply(p, b) && b.PlayerId == observerId && b.Muted == 1;
         }},
        {"text to everyone", [&] { return BuildSendTextMessage(adminId, {.Text = "hello all", .Color = 0xFF}); },
         ctNotifyTextMessage, ctNotifyTextMessage,
         [&](const TPacket& p) {
             TTextMessage b;
             return ParseTextMessage(p, b) && b.Text == "hello all" && b.SenderNickname == "boss" && b.Color == 0xFF &&
                    b.Kind == ttEveryone;
         }},
        {"server info", [&] { return BuildRequestServerInfo(adminId); }, ctInfoReplyServerInfo, 0,
         [&](const TPacket& p) {
             TServerInfo b;
             // Two players are online: the admin and the observer.
             return ParseInfoReplyServerInfo(p, b) && b.CurrentUsers == 2;
         }},
        {"ban list", [&] { return BuildRequestBanList(adminId); }, ctInfoReplyBanIpList, 0,
         [&](const TPacket& p) {
             TBanList b;
             // The fresh server holds no bans.
             return ParseInfoReplyBanIpList(p, b) && b.Count == 0;
         }},
        {"connection info", [&] { return BuildRequestPlayerConnectionInfo(adminId, {observerId}); },
         ctInfoReplyPlayerConnectionInfo, 0,
         [&](const TPacket& p) {
             TPlayerConnectionInfo b;
             // The observer is still in Stage, where it joined; the move comes later.
             return ParseInfoReplyPlayerConnectionInfo(p, b) && b.PlayerId == observerId && b.ChannelId == stage;
         }},
        {"admin registration",
         [&] {
             // A registration made by an administrator is acknowledged to the requester alone.
             return BuildAdminRegisterPlayer(adminId, {"dave", "pw654321", 0});
         },
         ctPlayerAdminRegisterok, 0, [](const TPacket& p) { return ParsePlayerAdminRegisterok(p); }},
        {"delete channel", [&] { return BuildDeleteChannel(adminId, {shooters}); }, ctNotifyChannelDestroyed,
         ctNotifyChannelDestroyed,
         [&](const TPacket& p) {
             TChannelDestroyed b;
             // Shooters is gone from the server after this case, as the end of the test checks.
             return ParseChannelDestroyed(p, b) && b.WideChannelId() == shooters && b.ByPlayerId == adminId;
         }},
        {"move",
         [&] {
             // Moves the observer from Stage into the channel first known as Music.
             return BuildMovePlayer(adminId, {observerId, music});
         },
         ctNotifyPlayerMovedToChannel, ctNotifyPlayerMovedToChannel,
         [&](const TPacket& p) {
             TPlayerMovedToChannel b;
             return ParsePlayerMovedToChannel(p, b) && b.PlayerId == observerId && b.FromChannelId == stage &&
                    b.ToChannelId == music && b.MoverId == adminId;
         }},
        {"kick from channel",
         [&] {
             // Follows the move above, so the kick takes the observer out of Music and into Lobby.
             return BuildKickPlayerFromChannel(adminId, {observerId, "out"});
         },
         ctNotifyPlayerKickedFromChannel, ctNotifyPlayerKickedFromChannel,
         [&](const TPacket& p) {
             TPlayerKickedFromChannel b;
             return ParsePlayerKickedFromChannel(p, b) && b.PlayerId == observerId && b.FromChannelId == music &&
                    b.ToChannelId == lobby && b.ReasonText == "out";
         }},
        {"create channel",
         [&] { return BuildCreateChannel(adminId, {.Codec = 5, .Name = "Hall", .Topic = "Big", .Order = 3200}); },
         ctNotifyChannelCreated, ctNotifyChannelCreated,
         [&](const TPacket& p) {
             // A channel created with no parent reports -1 as ParentId and carries no flags.
             TChannelCreated b;
             return ParseChannelCreated(p, b) && b.Channel.Name == "Hall" && b.Channel.ParentId == -1 &&
                    b.Channel.ChannelFlags == 0 && b.Channel.Topic == "Big" && b.Channel.Order == 3200;
         }},
        {"switch",
         [&] {
             // The admin sits in Hall, which the create case moved it into, so only the target
             // channel is checked.
             return BuildSwitchChannel(adminId, {stage, ""});
         },
         ctNotifyPlayerSwitchedChannel, ctNotifyPlayerSwitchedChannel,
         [&](const TPacket& p) {
             TPlayerSwitchedChannel b;
             return ParsePlayerSwitchedChannel(p, b) && b.PlayerId == adminId && b.ToChannelId == stage;
         }},
        {"request voice", [&] { return BuildRequestVoice(adminId, {"let me talk"}); }, ctNotifyPlayerRequestedVoice,
         ctNotifyPlayerRequestedVoice,
         [&](const TPacket& p) {
             TPlayerRequestedVoice b;
             // This request gives the admin the pfWantVoice flag seen in the final flag check.
             return ParsePlayerRequestedVoice(p, b) && b.PlayerId == adminId && b.VoiceRequestText == "let me talk";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Marks taken before sending restrict every check to what this case's request caused.
        const std::size_t adminMark = admin->Delivered().size(), observerMark = observer->Delivered().size();
        admin->Send(c.request());
        // The inner matcher holds a reference to the current case, which outlives the Awaits of
        // this iteration.
        auto expected = [&](std::uint16_t type) {
            return [&c, type](const TPacket& p) { return IsType(p, type) && c.check(p); };
        };
        EXPECT_TRUE(Await(*admin, expected(c.atRequester), adminMark));
        if (c.atObserver != 0) {
            EXPECT_TRUE(Await(*observer, expected(c.atObserver), observerMark));
        } else {
            // When the observer should hear nothing, the barrier first brings in anything the
            // server was going to send it, and only then is the absence checked.
            Barrier(*admin, {admin.get(), observer.get()});
            EXPECT_TRUE(Since(*observer, observerMark, c.atRequester).empty());
        }
        // No error packet may reach the requester for any of these requests.
        auto all = admin->Delivered();
        for (std::size_t i = adminMark; i < all.size(); ++i)
            EXPECT_FALSE(IsErrorPacketType(all[i]->Command().Type())) << all[i]->Command().Type();
    }
    // What the server holds agrees with what it announced.
    EXPECT_EQ(ChannelId("Tunes"), music);
    EXPECT_FALSE(HasChannel("Shooters"));
    // The observer ended in Lobby after the kick, and the admin in Stage after the switch.
    EXPECT_EQ(PlayerRecord(observerId).ChannelId, lobby);
    EXPECT_EQ(PlayerRecord(adminId).ChannelId, stage);
    EXPECT_EQ(PlayerRecord(adminId).PlayerFlags, pfAway | pfInputMuted | pfWantVoice);
    // Of the observer's server privileges, only the may-register grant remains.
    EXPECT_EQ(PlayerRecord(observerId).PlayerPrivileges, ppCanRegister);
}

TEST_F(ServerRequestsTest, creating_a_channel_moves_the_creator_in_as_channel_admin) {
    StartServer();
    auto admin = JoinAdmin();
    auto guest = Join({.Nickname = "guest"});
    const std::uint32_t guestId = guest->PlayerId();
    // The guest is anonymous and asks for an unregistered channel.
    guest->Send(BuildCreateChannel(guestId, {.ChannelFlags = cfUnregistered, .Codec = 5, .Name = "Den"}));
    auto created = AwaitType(*guest, ctNotifyChannelCreated);
    ASSERT_TRUE(created);
    TChannelCreated body;
    ASSERT_TRUE(ParseChannelCreated(*created, body));
    // The id from the creation notice must match the server's table.
    const std::uint32_t den = body.Channel.ChannelId;
    EXPECT_EQ(den, ChannelId("Den"));
    // Creating a channel moves its creator into it.
    auto switched = Await(*guest, [&](const TPacket& p) {
        TPlayerSwitchedChannel s;
        return ParsePlayerSwitchedChannel(p, s) && s.PlayerId == guestId && s.ToChannelId == den;
    });
    ASSERT_TRUE(switched);
    // The server itself makes the creator channel admin, so the notice names no granting player
    // (0); other players receive it too, as the admin does here.
    auto madeAdmin = [&](const TPacket& p) {
        TPrivilegeChanged c;
        return ParsePlayerChannelPrivilegeChanged(p, c) &&
               c == TPrivilegeChanged{guestId, pchGrantedByServer, cpbAdmin, 0};
    };
    ASSERT_TRUE(Await(*guest, madeAdmin));
    ASSERT_TRUE(Await(*admin, madeAdmin));
    EXPECT_EQ(PlayerRecord(guestId).ChannelId, den);
    EXPECT_EQ(PlayerRecord(guestId).ChannelPrivileges, pcpAdmin);
}

TEST_F(ServerRequestsTest, unregistered_channels_vanish_with_their_last_player_registered_ones_are_kept) {
    TServerConfig config = TestConfig();
    // The state file lives in the fixture's temporary directory and is removed by TearDown.
    config.StateFile = StateFile();
    StartServer(config);
    auto admin = JoinAdmin();
    auto guest = Join({.Nickname = "guest"});
    const std::uint32_t guestId = guest->PlayerId(), adminId = admin->PlayerId();

    // An unregistered tree: a top-level channel and a sub-channel of it, made by an anonymous player.
    guest->Send(
        BuildCreateChannel(guestId, {.ChannelFlags = cfUnregistered | cfHierarchical, .Codec = 5, .Name = "Den"}));
    // The admin receives the creation notice once the server has made Den.
    ASSERT_TRUE(Await(*admin, [&](const TPacket& p) { return IsType(p, ctNotifyChannelCreated); }));
    const std::uint32_t den = ChannelId("Den");
    // A hierarchical parent is what allows a sub-channel. ParentId is a signed int, so the id is
    // cast.
    guest->Send(BuildCreateChannel(
        guestId, {.ChannelFlags = cfUnregistered, .Codec = 5, .Name = "Nook", .ParentId = static_cast<int>(den)}));
    auto nookCreated = Await(*admin, [&](const TPacket& p) {
        TChannelCreated c;
        return ParseChannelCreated(p, c) && c.Channel.Name == "Nook" && c.Channel.ParentId == static_cast<int>(den);
    });
    ASSERT_TRUE(nookCreated);
    // Creating Den left the guest in it; creating Nook moves the guest from Den into Nook.
    ASSERT_TRUE(Await(*guest, [&](const TPacket& p) {
        TPlayerSwitchedChannel s;
        return ParsePlayerSwitchedChannel(p, s) && s.FromChannelId == den && s.ToChannelId == ChannelId("Nook");
    }));
    const std::uint32_t nook = ChannelId("Nook");
    EXPECT_TRUE(HasChannel("Den")); // Den lives on while its sub-channel is occupied

    // A registered channel made by the administrator is written to the state file.
    admin->Send(BuildCreateChannel(adminId, {.Codec = 6, .Name = "Hall", .Topic = "Meetings", .MaxUsers = 40}));
    // The creator's switch into Hall shows the creation was handled before the state file is read.
    ASSERT_TRUE(Await(*admin, [&](const TPacket& p) {
        TPlayerSwitchedChannel s;
        return ParsePlayerSwitchedChannel(p, s) && s.PlayerId == adminId && s.ToChannelId == ChannelId("Hall");
    }));
    std::string error;
    auto saved = LoadServerState(config.StateFile, error);
    ASSERT_TRUE(saved) << error;
    // Only the registered channel is written; Den and Nook are not.
    ASSERT_EQ(saved->RegisteredChannels.size(), 1u);
    EXPECT_EQ(saved->RegisteredChannels[0].Name, "Hall");
    EXPECT_EQ(saved->RegisteredChannels[0].Topic, "Meetings");
    EXPECT_EQ(saved->RegisteredChannels[0].Codec, 6);
    EXPECT_EQ(saved->RegisteredChannels[0].MaxUsers, 40);

    // Both leave: the unregistered tree goes (sub-channel first), the registered channel stays.
    const std::size_t mark = admin->Delivered().size();
    // Both players leave for Lobby, which empties Nook, Den and Hall.
    guest->Send(BuildSwitchChannel(guestId, {ChannelId("Lobby"), ""}));
    admin->Send(BuildSwitchChannel(adminId, {ChannelId("Lobby"), ""}));
    // Removals the server makes on its own name player 0 as the remover.
    auto destroyed = [](std::uint32_t id) {
        return [id](const TPacket& p) {
            TChannelDestroyed d;
            return ParseChannelDestroyed(p, d) && d.WideChannelId() == id && d.ByPlayerId == 0;
        };
    };
    // Both removals are awaited from the same mark, which does not check their order.
    ASSERT_TRUE(Await(*admin, destroyed(nook), mark));
    ASSERT_TRUE(Await(*admin, destroyed(den), mark));
    // After the barrier nothing about the removals is still in flight, so the tables and counts
    // below are final.
    Barrier(*admin, {admin.get(), guest.get()});
    EXPECT_FALSE(HasChannel("Den"));
    EXPECT_FALSE(HasChannel("Nook"));
    EXPECT_TRUE(HasChannel("Hall"));
    // There are exactly two destructions; Hall, emptied too, stays because it is registered.
    EXPECT_EQ(Since(*admin, mark, ctNotifyChannelDestroyed).size(), 2u);

    // A restarted server brings the registered channel back from the state file.
    admin->Logout();
    guest->Logout();
    // The old server is stopped before its state file is read and a new server is started from it.
    FServer->Stop(200);
    auto reloaded = LoadServerState(config.StateFile, error);
    ASSERT_TRUE(reloaded) << error;
    // The new server receives the loaded state and recreates Hall from it.
    StartServer(config, *reloaded);
    ASSERT_TRUE(HasChannel("Hall"));
    auto again = JoinAdmin();
    // Deleting a registered channel also removes it from the state file.
    again->Send(BuildDeleteChannel(again->PlayerId(), {ChannelId("Hall")}));
    ASSERT_TRUE(AwaitType(*again, ctNotifyChannelDestroyed));
    auto afterDelete = LoadServerState(config.StateFile, error);
    ASSERT_TRUE(afterDelete) << error;
    EXPECT_TRUE(afterDelete->RegisteredChannels.empty());
}

// ---------------------------------------------------------------------------------------------
// Refusals

TEST_F(ServerRequestsTest, refused_requests_come_back_as_error_packets_and_change_nothing) {
    TServerConfig config = TestConfig();
    for (auto& c : config.Channels)
        if (c.Name == "Strategy") c.MaxUsers = 1;
    StartServer(config);
    auto admin = JoinAdmin();
    auto guest = Join({.Nickname = "guest"});
    auto sitter = Join({.Nickname = "sitter", .Channel = "Games", .SubChannel = "Strategy"});
    const std::uint32_t adminId = admin->PlayerId(), guestId = guest->PlayerId(), sitterId = sitter->PlayerId();
    const std::uint32_t lobby = ChannelId("Lobby"), games = ChannelId("Games"), strategy = ChannelId("Strategy");
    const std::uint32_t priv = ChannelId("Private"), stage = ChannelId("Stage"), music = ChannelId("Music");
    // Snapshot of the channel table, compared record by record once every refusal is done.
    const auto channelsBefore = FServer->Channels();

    // Chooses the sender of a case: the admin or the anonymous guest.
    enum TWho { Admin, Guest };
    struct Case {
        const char* name;
        TWho who;
        std::function<std::unique_ptr<TPacket>(std::uint32_t self)> request;
        std::int32_t code;
        std::uint16_t failed;
        // Only cases that set this expect an extra value; the password refusals carry the channel
        // id.
        std::int32_t extra = ErrorExtraAbsent;
    } cases[] = {
        {"anonymous renames", Guest,
         [&](auto self) {
             // Each case gives the exact error code the server must put in its error packet,
             // paired with the command type it refuses.
             return BuildChangeChannelName(self, {lobby, "Mine"});
         },
         -1009, ctChangeChannelName},
        {"unknown channel", Admin,
         [&](auto self) {
             return BuildChangeChannelTopic(self, {999, "x"});
         },
         -102, ctChangeChannelTopic},
        {"name taken", Admin,
         [&](auto self) {
             // GAMES differs from Games only in case and still counts as taken.
             return BuildChangeChannelName(self, {music, "GAMES"});
         },
         -114, ctChangeChannelName},
        {"delete default", Admin, [&](auto self) { return BuildDeleteChannel(self, {lobby}); }, -117, ctDeleteChannel},
        {"delete occupied tree", Admin, [&](auto self) { return BuildDeleteChannel(self, {games}); }, -109,
         ctDeleteChannel},
        {"anonymous deletes", Guest, [&](auto self) { return BuildDeleteChannel(self, {music}); }, -1009,
         ctDeleteChannel},
        {"kick unknown", Admin,
         [&](auto self) {
             // 4242 names no player on this server.
             return BuildKickPlayerFromServer(self, {4242, ""});
         },
         -100, ctKickPlayerFromServer},
        {"kick an administrator", Guest,
         [&](auto self) {
             return BuildKickPlayerFromServer(self, {adminId, ""});
         },
         -1000, ctKickPlayerFromServer},
        {"anonymous kicks", Guest,
         [&](auto self) {
             return BuildKickPlayerFromServer(self, {sitterId, ""});
         },
         -1009, ctKickPlayerFromServer},
        {"kick from the default channel", Admin,
         [&](auto self) {
             // The guest sits in Lobby, the default channel, and cannot be kicked out of it.
             return BuildKickPlayerFromChannel(self, {guestId, ""});
         },
         -107, ctKickPlayerFromChannel},
        {"wrong password", Guest,
         [&](auto self) {
             return BuildSwitchChannel(self, {priv, "guess"});
         },
         -111, ctSwitchChannel, static_cast<std::int32_t>(priv)},
        {"no password", Guest,
         [&](auto self) {
             return BuildSwitchChannel(self, {priv, ""});
         },
         -111, ctSwitchChannel, static_cast<std::int32_t>(priv)},
        {"own channel", Guest,
         [&](auto self) {
             // The guest already sits in Lobby.
             return BuildSwitchChannel(self, {lobby, ""});
         },
         -119, ctSwitchChannel},
        {"full channel", Guest,
         [&](auto self) {
             // The sitter has filled Strategy.
             return BuildSwitchChannel(self, {strategy, ""});
         },
         -113, ctSwitchChannel},
        {"unknown target channel", Guest,
         [&](auto self) {
             return BuildSwitchChannel(self, {999, ""});
         },
         -102, ctSwitchChannel},
        {"sub-channel without hierarchy", Guest,
         [&](auto self) {
             return BuildCreateChannel(
                 self, {.ChannelFlags = cfUnregistered, .Codec = 5, .Name = "S", .ParentId = static_cast<int>(stage)});
         },
         -115, ctCreateChannel},
        {"sub-channel of a sub-channel", Guest,
         [&](auto self) {
             // Strategy is itself a sub-channel of Games.
             return BuildCreateChannel(
                 self,
                 {.ChannelFlags = cfUnregistered, .Codec = 5, .Name = "S", .ParentId = static_cast<int>(strategy)});
         },
         -121, ctCreateChannel},
        {"sub-channel with a password", Guest,
         [&](auto self) {
             return BuildCreateChannel(self, {.ChannelFlags = cfUnregistered,
                                              .Codec = 5,
                                              .Name = "S",
                                              .Password = "abcdef",
                                              .ParentId = static_cast<int>(games)});
         },
         -120, ctCreateChannel},
        {"unknown parent", Guest,
         [&](auto self) {
             return BuildCreateChannel(self,
                                       {.ChannelFlags = cfUnregistered, .Codec = 5, .Name = "S", .ParentId = 999});
         },
         -103, ctCreateChannel},
        {"existing name", Guest,
         [&](auto self) {
             // lobby clashes with Lobby regardless of case.
             return BuildCreateChannel(self, {.ChannelFlags = cfUnregistered, .Codec = 5, .Name = "lobby"});
         },
         -114, ctCreateChannel},
        {"anonymous creates a registered channel", Guest,
         [&](auto self) { return BuildCreateChannel(self, {.Codec = 5, .Name = "Mine"}); }, -1009, ctCreateChannel},
        {"codec out of range", Admin,
         [&](auto self) { return BuildCreateChannel(self, {.Codec = 13, .Name = "Mine"}); }, -108, ctCreateChannel},
        {"sub-channel password", Admin,
         [&](auto self) {
             return BuildChangeChannelPassword(self, {strategy, "abcdef"});
         },
         -120, ctChangeChannelPassword},
        {"hierarchy with sub-channels", Admin,
         [&](auto self) {
             // Clearing Games' flags would drop its hierarchy while Strategy still sits under it.
             return BuildChangeChannelFlagsCodec(self, {games, 0, 5});
         },
         -118, ctChangeChannelFlagsCodec},
        {"default with a password", Admin,
         [&](auto self) {
             return BuildChangeChannelFlagsCodec(self, {priv, cfPassword | cfDefault, 5});
         },
         -110, ctChangeChannelFlagsCodec},
        {"voice outside a moderated channel", Admin,
         [&](auto self) {
             // The guest sits in Lobby, and the case expects a refusal there because the channel
             // is not moderated.
             return BuildChangeChannelPrivilege(self, {guestId, praGrant, cpbVoiced});
         },
         -1009, ctChangeChannelPrivilege},
        {"already server admin", Admin,
         [&](auto self) {
             return BuildChangePlayerPrivilege(self, {adminId, praGrant, ppbServerAdmin});
         },
         -1020, ctChangePlayerPrivilege},
        {"not server admin", Admin,
         [&](auto self) {
             return BuildChangePlayerPrivilege(self, {guestId, praRevoke, ppbServerAdmin});
         },
         -1030, ctChangePlayerPrivilege},
        {"anonymous grants admin", Guest,
         [&](auto self) {
             return BuildChangePlayerPrivilege(self, {sitterId, praGrant, ppbServerAdmin});
         },
         -1009, ctChangePlayerPrivilege},
        {"registration not allowed", Guest,
         [&](auto self) {
             return BuildRegisterPlayer(self, {"guest", "secret99"});
         },
         -140, ctRegisterPlayer},
        {"already registered", Admin,
         [&](auto self) {
             // The admin's account is already registered.
             return BuildRegisterPlayer(self, {"boss", "secret99"});
         },
         -143, ctRegisterPlayer},
        {"login taken", Admin,
         [&](auto self) {
             // ADMIN differs from the existing admin login only in case.
             return BuildAdminRegisterPlayer(self, {"ADMIN", "secret99", 0});
         },
         -141, ctAdminRegisterPlayer},
        {"empty password", Admin,
         [&](auto self) {
             return BuildAdminRegisterPlayer(self, {"newbie", "", 0});
         },
         -142, ctAdminRegisterPlayer},
        {"anonymous bans", Guest,
         [&](auto self) {
             return BuildAddIpBan(self, {0, "10.0.0.1"});
         },
         -1009, ctAddIpBan},
        {"anonymous reads bans", Guest, [&](auto self) { return BuildRequestBanList(self); }, -1009, ctRequestBanList},
        {"no such ban", Admin, [&](auto self) { return BuildDeleteIpBan(self, {"10.9.9.9"}); }, -107, ctDeleteIpBan},
        {"voice in an open channel", Guest, [&](auto self) { return BuildRequestVoice(self, {"please"}); }, -107,
         ctRequestVoice},
        {"text to oneself", Guest,
         [&](auto self) { return BuildSendTextMessage(self, {.Text = "me", .Kind = ttPlayer, .TargetId = self}); },
         -107, ctSendTextMessage},
        {"text to another channel", Guest,
         [&](auto self) { return BuildSendTextMessage(self, {.Text = "hi", .Kind = ttChannel, .TargetId = music}); },
         -1009, ctSendTextMessage},
        {"move to nowhere", Admin,
         [&](auto self) {
             // 999 is no channel id on this server.
             return BuildMovePlayer(self, {guestId, 999});
         },
         -102, ctMovePlayer},
        {"info on nobody", Guest, [&](auto self) { return BuildRequestPlayerConnectionInfo(self, {4242}); }, -100,
         ctRequestPlayerConnectionInfo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each request carries the asker's own player id as its sender.
        TRawClient& asker = c.who == Admin ? *admin : *guest;
        const std::size_t mark = asker.Delivered().size();
        asker.Send(c.request(asker.PlayerId()));
        // The first error packet after the mark is taken as this case's answer.
        auto reply = Await(
            asker, [](const TPacket& p) { return IsErrorPacketType(p.Command().Type()); }, mark);
        ASSERT_TRUE(reply);
        TErrorPacket error;
        ASSERT_TRUE(ParseErrorPacket(*reply, error));
        EXPECT_EQ(error.ErrorCode, c.code);
        EXPECT_EQ(error.FailedCommand, c.failed);
        // Reference is 0 in every refusal here.
        EXPECT_EQ(error.Reference, 0u);
        EXPECT_EQ(error.Extra, c.extra);
    }
    // Nothing changed: the channel count is the same and each record equals its snapshot in order.
    // The guest is still in Lobby, the sitter has no privileges, and all three players are online.
    EXPECT_EQ(FServer->Channels().size(), channelsBefore.size());
    for (std::size_t i = 0; i < channelsBefore.size() && i < FServer->Channels().size(); ++i)
        EXPECT_EQ(FServer->Channels()[i].Record, channelsBefore[i].Record) << channelsBefore[i].Record.Name;
    EXPECT_EQ(PlayerRecord(guestId).ChannelId, lobby);
    EXPECT_EQ(PlayerRecord(sitterId).PlayerPrivileges, 0);
    EXPECT_EQ(FServer->Players().size(), 3u);
}

TEST_F(ServerRequestsTest, short_and_malformed_requests_are_logged_and_ignored) {
    StartServer();
    auto guest = Join({.Nickname = "guest"});
    const std::uint32_t id = guest->PlayerId();
    // Two bytes short of DeleteChannelSize.
    guest->Send(TPacket::NewCommand(ctDeleteChannel, id, DeleteChannelSize - 2));
    // The fixed part of CreateChannel without its four terminated texts.
    guest->Send(TPacket::NewCommand(ctCreateChannel, id, CreateChannelFixedSize));
    // 999 is a command type the server does not handle.
    guest->Send(TPacket::NewCommand(999, id, 40));
    // The barrier's echo is taken as the point by which the three bad packets have been handled
    // and logged.
    Barrier(*guest, {guest.get()});
    EXPECT_TRUE(Logged("invalid packet size for DeleteChannel"));
    EXPECT_TRUE(Logged("malformed CreateChannel"));
    EXPECT_TRUE(Logged("unhandled command"));
    // Unlike refused requests, malformed ones bring the sender no error packet at all.
    for (auto& p : guest->Delivered())
        EXPECT_FALSE(IsErrorPacketType(p->Command().Type()));
    // The channel table is still the one TestConfig defines.
    EXPECT_EQ(FServer->Channels().size(), TestConfig().Channels.size());
}

// ---------------------------------------------------------------------------------------------
// Channel families on a public server

TEST_F(ServerRequestsTest, public_server_switch_to_another_family_rebuilds_the_view) {
    TServerConfig config = TestConfig();
    // On a public server each player sees only its own channel family, a top-level channel
    // together with its sub-channels.
    config.ServerType = stPublic;
    StartServer(config);
    auto mover = Join({.Nickname = "mover"});
    auto lobbyMate = Join({.Nickname = "mate"});
    auto corner = Join({.Nickname = "corner", .Channel = "Lobby", .SubChannel = "Quiet Corner"});
    auto far = Join({.Nickname = "far", .Channel = "Music"});
    std::vector<std::unique_ptr<TRawClient>> family;
    // The target family is one player in Games plus ten in Strategy, eleven in all.
    family.push_back(Join({.Nickname = "gamer", .Channel = "Games"}));
    for (int i = 0; i < 10; ++i)
        family.push_back(
            Join({.Nickname = "strategist" + std::to_string(i), .Channel = "Games", .SubChannel = "Strategy"}));
    const std::uint32_t moverId = mover->PlayerId();
    const std::uint32_t lobby = ChannelId("Lobby"), games = ChannelId("Games"), strategy = ChannelId("Strategy");

    // Before: the mover sees only the Lobby family.
    std::size_t seenAtLogin = 0;
    for (auto& p : mover->Delivered()) {
        if (IsType(*p, ctLoginStep5)) seenAtLogin += ParsePlayerList(*p).size();
        // Entries that arrived after the mover's login count as seen too.
        if (IsType(*p, ctNotifyPlayerEnteredScope)) ++seenAtLogin;
    }
    EXPECT_EQ(seenAtLogin, 3u); // itself, mate and corner

    // Marks for every family member, taken before the switch.
    std::vector<std::size_t> marks;
    for (auto& f : family)
        marks.push_back(f->Delivered().size());
    const std::size_t moverMark = mover->Delivered().size(), mateMark = lobbyMate->Delivered().size();
    const std::size_t cornerMark = corner->Delivered().size(), farMark = far->Delivered().size();
    mover->Send(BuildSwitchChannel(moverId, {strategy, ""}));

    // The Lobby family sees the mover leave its scope, with reason 6, rather than switch channel.
    ASSERT_TRUE(Await(*lobbyMate, LeftScope(moverId, 6), mateMark));
    ASSERT_TRUE(Await(*corner, LeftScope(moverId, 6), cornerMark));
    // Each of the eleven sees the mover enter, placed in Strategy.
    for (std::size_t i = 0; i < family.size(); ++i) {
        auto entered = Await(*family[i], EnteredScope(moverId), marks[i]);
        ASSERT_TRUE(entered) << i;
        EXPECT_EQ(ReadPlayerEntry(entered->Bytes(), 24).ChannelId, strategy);
    }
    // The barrier also waits for far and the mate, so the absence checks below see everything the
    // server sent them.
    Barrier(*mover, {mover.get(), far.get(), lobbyMate.get()});

    // The mover: its switch, then the new family in packets of ten, and nothing else about players.
    auto all = mover->Delivered();
    std::vector<std::uint16_t> types;
    std::set<std::uint32_t> listed;
    std::vector<std::size_t> batchSizes;
    for (std::size_t i = moverMark; i < all.size(); ++i) {
        std::uint16_t type = all[i]->Command().Type();
        // Skips the barrier's own text.
        if (type == ctNotifyTextMessage) continue;
        types.push_back(type);
        if (type == ctNotifyPlayerSwitchedChannel) {
            TPlayerSwitchedChannel s;
            ASSERT_TRUE(ParsePlayerSwitchedChannel(*all[i], s));
            // The notice reports the move from Lobby to Strategy, with 0 in the last field.
            EXPECT_EQ(s, (TPlayerSwitchedChannel{moverId, lobby, strategy, 0}));
        }
        if (type == ctNotifyPlayersInSwitchedChannel) {
            std::vector<TPlayerRecord> players;
            ASSERT_TRUE(ParsePlayersInSwitchedChannel(*all[i], players));
            batchSizes.push_back(players.size());
            for (const auto& p : players)
                listed.insert(p.PlayerId);
        }
    }
    // One switch notice, then the new family's players, and no entered-scope or left-scope
    // notices.
    EXPECT_EQ(types, (std::vector<std::uint16_t>{ctNotifyPlayerSwitchedChannel, ctNotifyPlayersInSwitchedChannel,
                                                 ctNotifyPlayersInSwitchedChannel}));
    // Eleven players arrive as a batch of ten and a batch of one.
    EXPECT_EQ(batchSizes, (std::vector<std::size_t>{10, 1}));
    std::set<std::uint32_t> expected;
    for (auto& f : family)
        expected.insert(f->PlayerId());
    // The lists name exactly the family and leave out the mover.
    EXPECT_EQ(listed, expected);
    // A player of a third family hears nothing of it.
    for (std::uint16_t type : {ctNotifyPlayerEnteredScope, ctNotifyPlayerLeftScope, ctNotifyPlayerSwitchedChannel})
        EXPECT_TRUE(Since(*far, farMark, type).empty()) << type;
    // The mate heard a scope departure, not a channel switch.
    EXPECT_TRUE(Since(*lobbyMate, mateMark, ctNotifyPlayerSwitchedChannel).empty());

    // Within the family it is a plain switch for everybody.
    const std::size_t moverMark2 = mover->Delivered().size(), gamerMark = family[0]->Delivered().size();
    // Games belongs to the same family as Strategy.
    mover->Send(BuildSwitchChannel(moverId, {games, ""}));
    auto plain = Await(
        *family[0],
        [&](const TPacket& p) {
            TPlayerSwitchedChannel s;
            return ParsePlayerSwitchedChannel(p, s) && s.PlayerId == moverId && s.ToChannelId == games;
        },
        gamerMark);
    ASSERT_TRUE(plain);
    Barrier(*mover, {mover.get()});
    // Exactly one switch notice and no new player list reach the mover.
    EXPECT_EQ(Since(*mover, moverMark2, ctNotifyPlayerSwitchedChannel).size(), 1u);
    EXPECT_TRUE(Since(*mover, moverMark2, ctNotifyPlayersInSwitchedChannel).empty());
}

// ---------------------------------------------------------------------------------------------
// Kicks, bans, registration

TEST_F(ServerRequestsTest, kicked_player_hears_it_with_everybody_and_then_loses_its_connection) {
    StartServer();
    auto admin = JoinAdmin();
    auto victim = Join({.Nickname = "victim"});
    auto observer = Join({.Nickname = "watcher", .Channel = "Music"});
    const std::uint32_t victimId = victim->PlayerId();
    // A kick from the server with the reason text bye.
    admin->Send(BuildKickPlayerFromServer(admin->PlayerId(), {victimId, "bye"}));
    // The victim, a player in another channel and the kicker all get the same notice, naming the
    // kicker and the text.
    for (TRawClient* c : {victim.get(), observer.get(), admin.get()}) {
        auto left = Await(*c, LeftScope(victimId, lrKicked));
        ASSERT_TRUE(left);
        TPlayerLeft body;
        ASSERT_TRUE(ParsePlayerLeftScope(*left, body));
        EXPECT_EQ(body.KickerId, admin->PlayerId());
        EXPECT_EQ(body.ReasonText, "bye");
    }
    // The victim is removed from the player table as soon as the notices are out.
    EXPECT_EQ(FServer->Players().size(), 2u);
    // The connection goes once the notice is acknowledged.
    EXPECT_TRUE(
        qb::testing::WaitUntil([&] { return !FServer->Buffer().HasConnection(victimId); }, std::chrono::seconds(2)));
    // Nobody hears of the victim a second time.
    Barrier(*admin, {observer.get()});
    // Counted from the start of the observer's deliveries: one left-scope notice in all, the
    // victim's.
    EXPECT_EQ(Since(*observer, 0, ctNotifyPlayerLeftScope).size(), 1u);
}

TEST_F(ServerRequestsTest, bans_are_kept_in_the_state_file_and_hold_after_a_restart) {
    TServerConfig config = TestConfig();
    config.StateFile = StateFile();
    StartServer(config);
    auto admin = JoinAdmin();
    auto victim = Join({.Nickname = "victim"});
    const std::uint32_t adminId = admin->PlayerId(), victimId = victim->PlayerId();

    // Bans the victim with duration 0 and the text spam; the victim hears it as a kick.
    admin->Send(BuildBanPlayer(adminId, {victimId, 0, "spam"}));
    auto left = Await(*victim, LeftScope(victimId, lrKicked));
    ASSERT_TRUE(left);
    TPlayerLeft body;
    ASSERT_TRUE(ParsePlayerLeftScope(*left, body));
    EXPECT_EQ(body.ReasonText, "spam");
    std::string error;
    auto saved = LoadServerState(config.StateFile, error);
    ASSERT_TRUE(saved) << error;
    // The ban is saved with the client's address, its text and its duration.
    ASSERT_EQ(saved->Bans.size(), 1u);
    EXPECT_EQ(saved->Bans[0].IpAddress, "127.0.0.1");
    EXPECT_EQ(saved->Bans[0].Text, "spam");
    EXPECT_EQ(saved->Bans[0].DurationMinutes, 0);
    TRawClient refused;
    // All test clients share one address, so a new login is refused and gets the ban text as its
    // welcome text.
    EXPECT_EQ(refused.Login(FAddress, {.Nickname = "again"}), lrBanned);
    EXPECT_EQ(refused.Reply().WelcomeText, "spam");

    std::size_t mark = admin->Delivered().size();
    // An address ban of 5 minutes, with no text.
    admin->Send(BuildAddIpBan(adminId, {5, "10.1.2.3"}));
    // The ban-list reply after the add shows the add has been handled.
    admin->Send(BuildRequestBanList(adminId));
    auto list = AwaitType(*admin, ctInfoReplyBanIpList, mark);
    ASSERT_TRUE(list);
    TBanList bans;
    ASSERT_TRUE(ParseInfoReplyBanIpList(*list, bans));
    EXPECT_EQ(bans.Count, 2);
    // Entries come back in the order the bans were made.
    EXPECT_EQ(bans.Entries, (std::vector<TBanListEntry>{{"127.0.0.1", 0, "spam"}, {"10.1.2.3", 5, ""}}));

    mark = admin->Delivered().size();
    // Lifting the local ban lets a later login in again.
    admin->Send(BuildDeleteIpBan(adminId, {"127.0.0.1"}));
    admin->Send(BuildRequestBanList(adminId));
    ASSERT_TRUE(AwaitType(*admin, ctInfoReplyBanIpList, mark));
    // The list reply awaited above shows the deletion was handled before the file is read.
    saved = LoadServerState(config.StateFile, error);
    ASSERT_TRUE(saved) << error;
    ASSERT_EQ(saved->Bans.size(), 1u);
    EXPECT_EQ(saved->Bans[0].IpAddress, "10.1.2.3");
    auto back = Join({.Nickname = "back"});

    mark = admin->Delivered().size();
    // Bans the local address again, so the restarted server must refuse it.
    admin->Send(BuildAddIpBan(adminId, {0, "127.0.0.1"}));
    admin->Send(BuildRequestBanList(adminId));
    ASSERT_TRUE(AwaitType(*admin, ctInfoReplyBanIpList, mark));
    admin->Logout();
    back->Logout();
    FServer->Stop(200);
    auto reloaded = LoadServerState(config.StateFile, error);
    ASSERT_TRUE(reloaded) << error;
    // Both the 5-minute ban and the renewed local ban were saved.
    EXPECT_EQ(reloaded->Bans.size(), 2u);
    StartServer(config, *reloaded);
    TRawClient later;
    // The reloaded server enforces the bans from the file.
    EXPECT_EQ(later.Login(FAddress, {.Nickname = "later"}), lrBanned);
}

TEST_F(ServerRequestsTest, registered_accounts_log_in_and_survive_a_restart) {
    TServerConfig config = TestConfig();
    config.StateFile = StateFile();
    StartServer(config);
    auto admin = JoinAdmin();
    auto guest = Join({.Nickname = "guest"});
    const std::uint32_t adminId = admin->PlayerId(), guestId = guest->PlayerId();

    // Anonymous players may not register themselves until an administrator allows it.
    admin->Send(BuildChangePlayerPrivilege(adminId, {guestId, praGrant, ppbCanRegister}));
    ASSERT_TRUE(AwaitType(*guest, ctNotifyPlayerPrivilegesChanged));
    const std::size_t guestMark = guest->Delivered().size(), adminMark = admin->Delivered().size();
    guest->Send(BuildRegisterPlayer(guestId, {"carol", "pw123456"}));
    // Self-registration is granted by the server, hence player 0 as granter.
    auto registered = [&](const TPacket& p) {
        TPrivilegeChanged c;
        return ParsePlayerPrivilegesChanged(p, c) &&
               c == TPrivilegeChanged{guestId, pchGrantedByServer, ppbRegistered, 0};
    };
    ASSERT_TRUE(Await(*guest, registered, guestMark, 5000));
    ASSERT_TRUE(Await(*admin, registered, adminMark, 5000));
    // Afterwards the guest holds exactly the registered privilege; the may-register grant is gone.
    EXPECT_EQ(PlayerRecord(guestId).PlayerPrivileges, ppRegistered);

    // Registers erin directly; the last value, 1, comes back as ServerAdmin in the saved entry.
    admin->Send(BuildAdminRegisterPlayer(adminId, {"erin", "pw654321", 1}));
    ASSERT_TRUE(Await(
        *admin, [](const TPacket& p) { return IsType(p, ctPlayerAdminRegisterok); }, adminMark, 5000));
    std::string error;
    auto saved = LoadServerState(config.StateFile, error);
    ASSERT_TRUE(saved) << error;
    // Both registrations are saved, in the order they were made.
    ASSERT_EQ(saved->Registrations.size(), 2u);
    EXPECT_EQ(saved->Registrations[0].LoginName, "carol");
    EXPECT_FALSE(saved->Registrations[0].ServerAdmin);
    // The file holds a password hash, which VerifyPassword checks against the plain password.
    EXPECT_TRUE(VerifyPassword(saved->Registrations[0].PasswordHash, "pw123456"));
    EXPECT_EQ(saved->Registrations[1].LoginName, "erin");
    EXPECT_TRUE(saved->Registrations[1].ServerAdmin);

    guest->Logout();
    admin->Logout();
    FServer->Stop(200);
    auto reloaded = LoadServerState(config.StateFile, error);
    ASSERT_TRUE(reloaded) << error;
    StartServer(config, *reloaded);
    // After the restart the saved accounts log in. Erin differs from erin only in case and is
    // still accepted with admin rights, while a wrong password is refused.
    struct Case {
        TLoginRequest request;
        std::int32_t result;
        std::uint16_t privileges;
    } cases[] = {
        {{.Nickname = "c", .LoginKind = lkRegistered, .LoginName = "carol", .Password = "pw123456"},
         lrAccepted,
         ppRegistered},
        {{.Nickname = "e", .LoginKind = lkRegistered, .LoginName = "Erin", .Password = "pw654321"},
         lrAccepted,
         ppRegistered | ppServerAdmin},
        {{.Nickname = "x", .LoginKind = lkRegistered, .LoginName = "carol", .Password = "wrong"}, lrBadLogin, 0},
    };
    std::vector<std::unique_ptr<TRawClient>> clients;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.Nickname);
        clients.push_back(std::make_unique<TRawClient>());
        ASSERT_EQ(clients.back()->Login(FAddress, c.request), c.result);
        // A refused login has no player to look up.
        if (c.result != lrAccepted) continue;
        ASSERT_TRUE(clients.back()->WaitForType(ctLoginStep6, 10000));
        EXPECT_EQ(PlayerRecord(clients.back()->PlayerId()).PlayerPrivileges, c.privileges);
    }
}

// ---------------------------------------------------------------------------------------------
// Text messages

TEST_F(ServerRequestsTest, text_messages_reach_exactly_their_recipients) {
    StartServer();
    // The admin is in Games, sender and mate in Lobby, and far in Music.
    auto admin = JoinAdmin("Games");
    auto sender = Join({.Nickname = "sender"});
    auto mate = Join({.Nickname = "mate"});
    auto far = Join({.Nickname = "far", .Channel = "Music"});
    const std::uint32_t lobby = ChannelId("Lobby");
    enum TWho { Admin, Sender, Mate, Far };
    std::vector<TRawClient*> clients{admin.get(), sender.get(), mate.get(), far.get()};
    const char* nicknames[] = {"boss", "sender", "mate", "far"};
    // Each case names the sender, the kind and target, and exactly who must receive the text;
    // everyone else must get nothing.
    struct Case {
        const char* text;
        TWho from;
        std::uint8_t kind;
        std::function<std::uint32_t()> target;
        std::set<TWho> receivers;
    } cases[] = {
        {"to all", Sender, ttEveryone, [] { return 0u; }, {Admin, Sender, Mate, Far}},
        {"to my channel", Sender, ttChannel, [&] { return lobby; }, {Sender, Mate}},
        {"to a channel from outside", Admin, ttChannel, [&] { return lobby; }, {Sender, Mate}},
        {"to one player", Sender, ttPlayer, [&] { return far->PlayerId(); }, {Far}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::size_t> marks;
        for (auto* client : clients)
            marks.push_back(client->Delivered().size());
        // The target is computed at send time; a text to everyone uses 0.
        clients[c.from]->Send(BuildSendTextMessage(
            clients[c.from]->PlayerId(), {.Text = c.text, .Color = 0x00FF00, .Kind = c.kind, .TargetId = c.target()}));
        for (TWho who : c.receivers) {
            auto got = Await(*clients[who], TextMessage(c.text), marks[who]);
            ASSERT_TRUE(got) << nicknames[who];
            TTextMessage m;
            ASSERT_TRUE(ParseTextMessage(*got, m));
            EXPECT_EQ(m.SenderNickname, nicknames[c.from]);
            EXPECT_EQ(m.Kind, c.kind);
            EXPECT_EQ(m.Color, 0x00FF00u);
        }
        // After the barrier every client holds all the server sent it for this case, so the copy
        // counts are final.
        Barrier(*admin, {admin.get(), sender.get(), mate.get(), far.get()});
        for (std::size_t who = 0; who < clients.size(); ++who) {
            std::size_t copies = 0;
            for (auto& p : Since(*clients[who], marks[who], ctNotifyTextMessage))
                copies += TextMessage(c.text)(*p);
            // A receiver must hold exactly one copy and anyone else none.
            EXPECT_EQ(copies, c.receivers.count(static_cast<TWho>(who)) ? 1u : 0u) << nicknames[who];
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Information replies

TEST_F(ServerRequestsTest, connection_and_server_information_report_real_values) {
    StartServer();
    auto admin = JoinAdmin();
    auto guest = Join({.Nickname = "guest", .Channel = "Music"});
    const std::uint32_t adminId = admin->PlayerId(), guestId = guest->PlayerId();
    // The guest's port as the server sees it, taken from the server's own player table.
    TNetAddress guestPeer;
    for (const auto& p : FServer->Players())
        if (p.Record.PlayerId == guestId) guestPeer = p.Peer;

    auto infoOf = [&](TRawClient& asker, std::uint32_t about) {
        const std::size_t mark = asker.Delivered().size();
        asker.Send(BuildRequestPlayerConnectionInfo(asker.PlayerId(), {about}));
        auto reply = AwaitType(asker, ctInfoReplyPlayerConnectionInfo, mark);
        TPlayerConnectionInfo info;
        EXPECT_TRUE(reply && ParseInfoReplyPlayerConnectionInfo(*reply, info));
        return info;
    };
    // The guest's own info shows its address, port, channel and client details; the guest is
    // anonymous, so the login name is empty.
    TPlayerConnectionInfo own = infoOf(*guest, guestId);
    EXPECT_EQ(own.PlayerId, guestId);
    EXPECT_EQ(own.IpAddress, "127.0.0.1");
    EXPECT_EQ(own.Port, guestPeer.Port());
    EXPECT_EQ(own.ChannelId, ChannelId("Music"));
    EXPECT_EQ(own.ClientVersion, (std::array<std::uint16_t, 4>{2, 0, 33, 7}));
    EXPECT_EQ(own.ClientPlatform, "Linux");
    EXPECT_EQ(own.LoginName, "");
    EXPECT_GE(own.PacketsReceived, 2u); // LoginStep3 and this request
    EXPECT_GE(own.PacketsSent, 3u);     // the login data
    EXPECT_GT(own.BytesSent, own.PacketsSent * 24);
    EXPECT_LT(own.ConnectedSeconds, 60u);

    TPlayerConnectionInfo hidden = infoOf(*guest, adminId); // an anonymous player sees no address
    EXPECT_EQ(hidden.PlayerId, adminId);
    EXPECT_EQ(hidden.IpAddress, "");
    EXPECT_EQ(hidden.Port, 0);
    EXPECT_EQ(hidden.LoginName, "");
    // Privileges are still reported when the address is hidden.
    EXPECT_EQ(hidden.PlayerPrivileges, ppRegistered | ppServerAdmin);
    // The admin sees its own login name and, as server admin, the guest's address and port.
    TPlayerConnectionInfo shown = infoOf(*admin, adminId);
    EXPECT_EQ(shown.LoginName, "admin");
    TPlayerConnectionInfo byAdmin = infoOf(*admin, guestId);
    EXPECT_EQ(byAdmin.IpAddress, "127.0.0.1");
    EXPECT_EQ(byAdmin.Port, guestPeer.Port());

    guest->Send(BuildRequestServerInfo(guestId));
    auto reply = AwaitType(*guest, ctInfoReplyServerInfo);
    ASSERT_TRUE(reply);
    TServerInfo info;
    ASSERT_TRUE(ParseInfoReplyServerInfo(*reply, info));
    // Two players are online and two logins have been made since start.
    EXPECT_EQ(info.CurrentUsers, 2u);
    EXPECT_EQ(info.TotalLogins, 2u);
    EXPECT_EQ(info.ServerVersion, TVoiceServer::ServerVersion);
    EXPECT_GT(info.PacketsSent, 6u);
    EXPECT_GT(info.BytesReceived, 0u);
    EXPECT_LT(info.UptimeSeconds, 60u);
}

// ---------------------------------------------------------------------------------------------
// Reloading the configuration

TEST_F(ServerRequestsTest, reload_announces_the_new_properties_and_reveals_players_when_turning_clan) {
    TServerConfig config = TestConfig();
    config.ServerType = stPublic;
    StartServer(config);
    auto near = Join({.Nickname = "near"});
    auto far = Join({.Nickname = "far", .Channel = "Games"});
    // The mark is taken before the reload, so the entered-scope notice below must come from it.
    const std::size_t nearMark = near->Delivered().size();

    TServerConfig changed = config;
    changed.Name = "Renamed Server";
    changed.WelcomeText = "New rules";
    // Turning from public to clan changes what players see: near in Lobby and far in Games now see
    // each other.
    changed.ServerType = stClan | stFreeware;
    changed.MaxPlayers = 12;
    changed.RolePermissions[prAnonymous].Include(75);
    // Applies the new configuration to the running server; every player gets the new properties,
    // permission sets included.
    FServer->Reload(changed);

    for (TRawClient* c : {near.get(), far.get()}) {
        auto announced = AwaitType(*c, ctNotifyServerPropertiesChanged);
        ASSERT_TRUE(announced);
        TServerPropertiesChanged body;
        ASSERT_TRUE(ParseServerPropertiesChanged(*announced, body));
        EXPECT_EQ(body.ServerName, "Renamed Server");
        EXPECT_EQ(body.WelcomeText, "New rules");
        EXPECT_EQ(body.ServerType, stClan | stFreeware);
        EXPECT_EQ(body.MaxUsers, 12u);
        EXPECT_TRUE(body.Permissions[prAnonymous].Has(75));
    }
    ASSERT_TRUE(Await(*near, EnteredScope(far->PlayerId()), nearMark));
    ASSERT_TRUE(Await(*far, EnteredScope(near->PlayerId())));
    // The new permission sets are in force: an anonymous player may write to another channel now.
    near->Send(BuildSendTextMessage(near->PlayerId(),
                                    {.Text = "over there", .Kind = ttChannel, .TargetId = ChannelId("Games")}));
    EXPECT_TRUE(Await(*far, TextMessage("over there")));
}

// ---------------------------------------------------------------------------------------------
// The permission rules themselves

TEST(ServerRules, decisions_follow_the_role_sets_as_clients_mask_them) {
    // One permission set per role, indexed by the pr constants; the rules object is built from
    // these sets alone.
    std::array<TPermissionSet, 6> roles;
    // The server-admin role gets every permission in the range.
    roles[prServerAdmin].IncludeRange(0, 87);
    for (int n : {33, 39, 40, 49, 52, 54, 74, 77, 78})
        roles[prChannelAdmin].Include(n); // 33, 49 masked away
    roles[prRegistered].Include(33);
    roles[prRegistered].Include(35);
    roles[prAnonymous].Include(74);
    const TServerRules rules(roles);

    // Games (hierarchical, 1) with Strategy (2); Stage (moderated, 3); Music (4).
    const TChannelPlace games{1, -1, cfHierarchical, 0}, strategy{2, 1, 0, cfHierarchical};
    const TChannelPlace stage{3, -1, cfModerated, 0}, music{4, -1, 0, 0}, sibling{5, 1, 0, cfHierarchical};
    // The actors are the channel admins of Games, Strategy and Stage, an anonymous player in
    // Music, and a server admin.
    const TActor gamesAdmin{0, pcpAdmin, 1, -1}, strategyAdmin{0, pcpAdmin, 2, 1};
    const TActor stageAdmin{0, pcpAdmin, 3, -1}, anonymous{0, 0, 4, -1}, serverAdmin{ppServerAdmin, 0, 4, -1};
    // Target players: one with no privileges and one server admin.
    TPlayerRecord plain, admin;
    admin.PlayerPrivileges = ppServerAdmin;

    // Each decision is computed when the array is built; the loop below only compares it with its
    // expectation.
    struct Case {
        const char* name;
        bool granted;
        bool expected;
    } cases[] = {
        {"channel admin edits his channel", rules.MayEditChannel(gamesAdmin, games, 40), true},
        {"channel admin edits its sub-channel", rules.MayEditChannel(gamesAdmin, strategy, 40), true},
        {"sub-channel admin edits the parent", rules.MayEditChannel(strategyAdmin, games, 40), false},
        {"channel admin edits another tree", rules.MayEditChannel(gamesAdmin, music, 40), false},
        {"channel admin deletes in his tree", rules.MayEditChannel(gamesAdmin, strategy, 39), true},
        {"channel role cannot grant server admin", rules.MayChangePlayerPrivilege(gamesAdmin, games, plain, 0, true),
         false},
        {"operator grant only in moderated channels",
         rules.MayChangeChannelPrivilege(gamesAdmin, games, plain, 1, true), false},
        {"operator grant in a moderated channel", rules.MayChangeChannelPrivilege(stageAdmin, stage, plain, 1, true),
         true},
        {"voice grant in a moderated channel", rules.MayChangeChannelPrivilege(stageAdmin, stage, plain, 2, true),
         true},
        {"auto-voice not in the channel admin set", rules.MayChangeChannelPrivilege(stageAdmin, stage, plain, 4, true),
         false},
        {"kick from his channel", rules.MayActOnPlayer(gamesAdmin, games, plain, false, 77), true},
        {"kick outside his tree", rules.MayActOnPlayer(gamesAdmin, music, plain, false, 77), false},
        {"server admin outranks", TServerRules::Outranks(serverAdmin, admin), true},
        {"channel admin does not outrank a server admin", TServerRules::Outranks(gamesAdmin, admin), false},
        {"anyone outranks a plain player", TServerRules::Outranks(anonymous, plain), true},
        {"text to own channel", rules.MaySendText(anonymous, &music), true},
        {"text from a sub-channel to a sibling", rules.MaySendText(strategyAdmin, &sibling), false},
        {"text to everyone without the right", rules.MaySendText(anonymous, nullptr), false},
        {"anonymous enters a registered channel", rules.MayEnter(anonymous, games), false},
        {"anonymous enters an unregistered channel", rules.MayEnter(anonymous, TChannelPlace{6, -1, cfUnregistered, 0}),
         true},
        {"anonymous enters the default channel", rules.MayEnter(anonymous, TChannelPlace{7, -1, cfDefault, 0}), true},
        {"registered enters a registered sub-channel", rules.MayEnter({ppRegistered, 0, 4, -1}, strategy), true},
        {"registered creates unregistered", rules.MayCreateChannel({ppRegistered, 0, 4, -1}, cfUnregistered, nullptr),
         true},
        {"registered creates registered", rules.MayCreateChannel({ppRegistered, 0, 4, -1}, 0, nullptr), false},
        {"default needs its own right", rules.MayCreateChannel(serverAdmin, cfDefault, nullptr), true},
        {"sub-channel needs hierarchy right", rules.MayCreateChannel({ppRegistered, 0, 4, -1}, cfUnregistered, &games),
         false},
        {"server admin creates a sub-channel", rules.MayCreateChannel(serverAdmin, cfUnregistered, &games), true},
        {"no sub-channel under a sub-channel", rules.MayCreateChannel(serverAdmin, cfUnregistered, &strategy), false},
        {"anonymous may not register itself", rules.MayRegisterSelf(anonymous), false},
        {"may-register privilege lets it", rules.MayRegisterSelf({ppCanRegister, 0, 4, -1}), true},
        {"registered players do not register again", rules.MayRegisterSelf({ppRegistered | ppCanRegister, 0, 4, -1}),
         false},
        {"own address is shown", rules.MaySeeAddress(anonymous, true), true},
        {"other addresses need the ban right", rules.MaySeeAddress(anonymous, false), false},
        {"server admin sees addresses", rules.MaySeeAddress(serverAdmin, false), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.granted, c.expected) << c.name;
}

TEST(ServerRules, bans_expire_after_their_duration) {
    // A ban starting at `since` seconds with a duration in minutes; a duration of 0 never expires.
    struct Case {
        std::uint16_t minutes;
        std::int64_t since;
        std::int64_t now;
        bool inForce;
    } cases[] = {
        {0, 1000, 1000 + 10 * 365 * 86400, true},
        {5, 1000, 1000 + 299, true},
        {5, 1000, 1000 + 300, false},
        {1, 1000, 900, true},
    };
    // Worked cases: 5 minutes is 300 s, so the ban holds at 299 s after its start and has lapsed
    // at 300 s. A 0-minute ban still holds ten years on. A clock reading before the ban's start
    // keeps it in force.
    for (const auto& c : cases)
        EXPECT_EQ(TServerRules::BanInForce({"1.2.3.4", c.minutes, c.since, ""}, c.now), c.inForce)
            << c.minutes << " " << c.now - c.since;
}

} // namespace
} // namespace qb::server
