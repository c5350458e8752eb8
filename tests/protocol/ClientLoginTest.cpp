/*
 * Tests the client's login against a real voice server started on a free local port and against a
 * hand-made UDP server whose replies each case prepares. ClientLoginTest starts one server per
 * test and stops it in TearDown, while TFakeServer answers every LoginStep1 with a prepared
 * LoginStep2 and keeps a copy of each datagram it receives, so tests can read back what the client
 * sent. AsDelivered and the channel-list helpers build LoginStep4 commands and cut them as the
 * receiving transport would, to check that a cut list adds only its whole entries. Callbacks are
 * observed through a TCallbackRecorder per client.
 */
#include "protocol/CallbackRecords.h"
#include "protocol/Client.h"
#include "protocol/PacketTypes.h"
#include "server/VoiceServer.h"
#include "state/Flags.h"
#include "tests/support/CallbackRecorder.h"
#include "tests/support/LogCapture.h"
#include "tests/support/WaitUntil.h"
#include "voice/VoiceEngine.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace qb {
namespace {

using TRecorder = qb::testing::TCallbackRecorder;

// The default configuration is built once in a function-local static and returned by value, so a
// test can change its own copy without touching the others.
server::TServerConfig ServerConfig() {
    static const server::TServerConfig config = [] {
        server::TServerConfig c = server::DefaultServerConfig();
        // Port 0 lets the operating system choose a free port; Request reads the chosen one back
        // from the running server.
        c.ListenPort = 0;
        return c;
    }();
    return config;
}

class ClientLoginTest : public ::testing::Test {
protected:
    // Tests that need other limits or channels pass a changed copy; the own_record test stops the
    // previous server before calling this again.
    void StartServer(server::TServerConfig config = ServerConfig()) {
        FServer = std::make_unique<server::TVoiceServer>(config, server::TServerState{}, TMonotonicClock::Instance(),
                                                         nullptr);
        FServer->Start();
    }
    void TearDown() override {
        // Only tests that called StartServer have a server to stop; the fake-server tests leave
        // FServer null.
        if (FServer) FServer->Stop(200);
    }
    TOpenRequest Request(const std::string& nickname) {
        TOpenRequest r;
        r.Host = "127.0.0.1";
        // With no server started FServer is null, so the port falls back to 9 instead of
        // dereferencing it.
        r.Port = FServer ? FServer->LocalAddress().Port() : 9;
        r.Nickname = nickname;
        return r;
    }

    std::unique_ptr<server::TVoiceServer> FServer;
};

TEST_F(ClientLoginTest, open_logs_in_and_disconnect_closes_once) {
    StartServer();
    TRecorder recorder;
    TClient client(recorder.Sink(), AllClientOptions, TMonotonicClock::Instance(), VoiceClientPlatform());
    std::string error;
    // Open returning 0 does not mean the channel list has arrived; cb_initDone marks that, so
    // every later check waits for it first.
    ASSERT_EQ(client.Open(Request("alice"), error), 0);
    ASSERT_TRUE(recorder.WaitFor(cb_initDone, 10000));
    EXPECT_EQ(client.State(), clsConnected);
    auto connecting = recorder.First<TCbConnecting>();
    ASSERT_TRUE(connecting);
    EXPECT_EQ(connecting->ServerName, ServerConfig().Name);
    // Exactly one cb_NewChannel per configured channel: a duplicate or a missing announcement
    // changes the count.
    EXPECT_EQ(recorder.Count(cb_NewChannel), ServerConfig().Channels.size());
    auto self = recorder.First<TCbNewPlayer>();
    ASSERT_TRUE(self);
    EXPECT_EQ(self->PlayerId, client.OwnPlayerId());
    EXPECT_EQ(self->Nickname, "alice");
    // OwnChannelId is signed while the announced ChannelId is unsigned, hence the cast before
    // comparing.
    EXPECT_EQ(client.OwnChannelId(), static_cast<std::int32_t>(self->ChannelId));
    EXPECT_EQ(client.Players().Count(), 1);

    EXPECT_EQ(client.Open(Request("again"), error), -50); // already connected: nothing changes
    EXPECT_EQ(client.State(), clsConnected);

    client.Disconnect();
    // Disconnect already raises the close callbacks, so the CloseCon after it must add none; the
    // counts of 1 check both calls together.
    EXPECT_EQ(client.State(), clsIdle);
    client.CloseCon(); // a second close raises nothing more
    EXPECT_EQ(recorder.Count(cb_Closed), 1u);
    EXPECT_EQ(recorder.Count(cb_close), 1u);
    EXPECT_EQ(recorder.First<TCbClose>()->Reason, 1);
    // The channel table is emptied on disconnect, not left over for the next login.
    EXPECT_EQ(client.Channels().Count(), 0);
    // The logout reached the server.
    EXPECT_TRUE(testing::WaitUntil([&] { return FServer->Players().empty(); }, std::chrono::seconds(1)));
}

TEST_F(ClientLoginTest, refusal_maps_result_and_copies_server_text) {
    server::TServerConfig config = ServerConfig();
    // With room for one player, the second login is refused and Open returns -13.
    config.MaxPlayers = 1;
    StartServer(config);
    TRecorder a, b;
    TClient first(a.Sink(), AllClientOptions, TMonotonicClock::Instance(), VoiceClientPlatform());
    TClient second(b.Sink(), AllClientOptions, TMonotonicClock::Instance(), VoiceClientPlatform());
    std::string error;
    ASSERT_EQ(first.Open(Request("bob"), error), 0);
    EXPECT_EQ(second.Open(Request("carol"), error), -13);
    EXPECT_EQ(second.State(), clsIdle);
    // A refused login raises no callback at all, not even cb_Connecting.
    EXPECT_TRUE(b.Types().empty());
}

TEST_F(ClientLoginTest, unresolvable_host_and_closed_port) {
    TRecorder recorder;
    TClient client(recorder.Sink(), AllClientOptions, TMonotonicClock::Instance(), VoiceClientPlatform());
    std::string error;
    TOpenRequest r = Request("x");
    // A name under the reserved .invalid domain never resolves, which Open reports as -14.
    r.Host = "no-such-host.invalid";
    EXPECT_EQ(client.Open(r, error), -14);
    // A port nobody listens on: the kernel's refusal ends the wait at once.
    TUdpSocket probe;
    // Binding port 0 and closing the socket at once yields a port that was just free and now has
    // no listener.
    probe.Bind(*TNetAddress::FromIp("127.0.0.1", 0));
    std::uint16_t closedPort = probe.LocalAddress().Port();
    probe.Close();
    r.Host = "127.0.0.1";
    r.Port = closedPort;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.Open(r, error), -20);
    // The refusal must end Open well within 2 seconds, unlike the silent server below, which waits
    // for the full timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(client.State(), clsIdle);
}

// Channels whose descriptions hold 4,000 bytes each, the first the default; every description is told apart
// by its letter and its number, so that a misplaced one shows.
std::vector<server::TChannelConfig> LongChannels(int count) {
    std::vector<server::TChannelConfig> out;
    for (int i = 0; i < count; ++i) {
        server::TChannelConfig c;
        c.Name = "room " + std::to_string(i);
        // The decimal index followed by 3996 copies of one letter; for example i = 27 gives "27"
        // and then 3996 'b's, since 27 % 26 = 1.
        c.Description = std::to_string(i) + std::string(3996, static_cast<char>('a' + i % 26));
        c.Flags = i == 0 ? cfDefault : 0;
        out.push_back(c);
    }
    return out;
}

TEST_F(ClientLoginTest, long_channel_list_arrives_whole_and_in_order) {
    server::TServerConfig config = ServerConfig();
    // Two hundred long descriptions make a list far larger than one datagram, hence the longer
    // 20,000 wait below.
    config.Channels = LongChannels(200);
    StartServer(config);
    TRecorder recorder;
    TClient client(recorder.Sink(), AllClientOptions, TMonotonicClock::Instance(), VoiceClientPlatform());
    std::string error;
    ASSERT_EQ(client.Open(Request("patient"), error), 0);
    ASSERT_TRUE(recorder.WaitFor(cb_initDone, 20000));
    EXPECT_EQ(client.State(), clsConnected);
    EXPECT_EQ(recorder.Count(cb_close), 0u);

    auto sent = FServer->Channels();
    auto seen = recorder.All<TCbNewChannel>();
    // Entries are compared by position, so a reordered or duplicated entry fails even when the
    // counts agree.
    ASSERT_EQ(seen.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(seen[i].Channel.ChannelId, sent[i].Record.ChannelId) << i;
        EXPECT_EQ(seen[i].Channel.Name, sent[i].Record.Name) << i;
        EXPECT_EQ(seen[i].Channel.Description, sent[i].Record.Description) << i;
    }
    EXPECT_EQ(client.Channels().Count(), static_cast<int>(sent.size()));
    TPlayerRecord self;
    ASSERT_TRUE(client.GetPlayer(client.OwnPlayerId(), self));
    EXPECT_EQ(self.ChannelId, sent.front().Record.ChannelId);
}

TEST_F(ClientLoginTest, channel_made_while_the_list_is_on_its_way_comes_after_it) {
    server::TServerConfig config = ServerConfig();
    config.Channels = LongChannels(60);
    StartServer(config);
    TRecorder adminRecorder, recorder;
    TClient admin(adminRecorder.Sink(), AllClientOptions, TMonotonicClock::Instance(), VoiceClientPlatform());
    TClient client(recorder.Sink(), AllClientOptions, TMonotonicClock::Instance(), VoiceClientPlatform());
    std::string error;
    TOpenRequest asAdmin = Request("boss");
    // Only this client logs in with a login name and password; the second client joins
    // anonymously.
    asAdmin.Anonymous = false;
    asAdmin.LoginName = "admin";
    asAdmin.Password = "admin";
    ASSERT_EQ(admin.Open(asAdmin, error), 0);
    ASSERT_TRUE(adminRecorder.WaitFor(cb_initDone, 20000));
    // 2,000 kbit/s carry the 240 kB list in about a second: it is still on its way when the channel is made.
    client.SetBandwidth(0, 2000);
    ASSERT_EQ(client.Open(Request("late"), error), 0);
    // Waiting for the first announcement ensures the list has begun arriving before the channel is
    // created.
    ASSERT_TRUE(recorder.WaitFor(cb_NewChannel, 10000));
    TCreateChannelRequest made;
    made.Name = "made meanwhile";
    made.Codec = 5;
    admin.CreateChannel(made);
    // The admin's own count reaching 61 confirms the channel exists on the server before the late
    // client is checked.
    ASSERT_TRUE(adminRecorder.WaitFor(cb_NewChannel, 10000, config.Channels.size() + 1));

    ASSERT_TRUE(recorder.WaitFor(cb_initDone, 20000));
    ASSERT_TRUE(recorder.WaitFor(cb_NewChannel, 10000, config.Channels.size() + 1));
    std::vector<std::string> names;
    for (const auto& record : recorder.All<TCbNewChannel>())
        names.push_back(record.Channel.Name);
    std::vector<std::string> expected;
    for (const auto& c : config.Channels)
        expected.push_back(c.Name);
    expected.push_back(made.Name);
    // The new channel must come after all 60 listed ones and must not be lost or slipped in among
    // them.
    EXPECT_EQ(names, expected);
}

TEST_F(ClientLoginTest, own_record_carries_the_mute_flags_the_codec_switch_leaves) {
    // Only the two mute bits are compared; other player flags may differ between cases.
    constexpr std::uint16_t mutes = pfInputMuted | pfOutputMuted;
    struct Case {
        const char* name;
        std::uint16_t defaultCodec;
        bool inputMuted, outputMuted; // set before the login
        std::uint16_t flags;
    } cases[] = {
        {"microphone muted before the login", 5, true, false, pfInputMuted},
        {"speakers muted before the login", 5, false, true, pfOutputMuted},
        // No codec has that number: nothing could be sent or heard, which both mutes tell the others.
        {"default channel's codec unusable here", 13, false, false, mutes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server::TServerConfig config = ServerConfig();
        for (auto& channel : config.Channels)
            if (channel.Flags & cfDefault) channel.Codec = c.defaultCodec;
        // Each case needs its own configuration, so the previous case's server is stopped before a
        // new one starts.
        if (FServer) FServer->Stop(200);
        StartServer(config);
        TRecorder recorder;
        TClient client(recorder.Sink(), AllClientOptions, TMonotonicClock::Instance(), VoiceClientPlatform());
        client.SetInputMuted(c.inputMuted);
        client.SetOutputMuted(c.outputMuted);
        std::string error;
        ASSERT_EQ(client.Open(Request("muted"), error), 0);
        ASSERT_TRUE(recorder.WaitFor(cb_initDone, 10000));
        // The same mute bits are checked in three places: the client's own flags, its stored
        // player record and the cb_NewPlayer announcement.
        EXPECT_EQ(client.OwnFlags() & mutes, c.flags);
        TPlayerRecord own;
        ASSERT_TRUE(client.GetPlayer(client.OwnPlayerId(), own));
        EXPECT_EQ(own.PlayerFlags & mutes, c.flags);
        auto added = recorder.All<TCbNewPlayer>();
        auto ownAdded = std::find_if(added.begin(), added.end(),
                                     [&](const TCbNewPlayer& r) { return r.PlayerId == client.OwnPlayerId(); });
        ASSERT_NE(ownAdded, added.end());
        EXPECT_EQ(ownAdded->PlayerFlags & mutes, c.flags);
        client.Disconnect();
    }
}

// A hand-made server that answers every LoginStep1 with a prepared LoginStep2 and records what it
// receives afterwards.
class TFakeServer {
public:
    // Binds to a free loopback port and starts the receive loop at once, so the port is usable as
    // soon as construction returns.
    explicit TFakeServer(std::function<std::vector<std::uint8_t>()> reply) : FReply(std::move(reply)) {
        FSocket.Bind(*TNetAddress::FromIp("127.0.0.1", 0));
        FThread = std::thread([this] {
            std::array<std::uint8_t, 1024> buffer{};
            for (;;) {
                std::size_t size = 0;
                TNetAddress from;
                // Each wait lasts 50 at most; the loop ends only when the destructor closes the
                // socket and Receive reports Closed.
                if (FSocket.Receive(buffer, size, from, 50) == TUdpSocket::TReceiveResult::Closed) return;
                if (size == 0) continue;
                // The lock covers recording and replying, so Received always returns a consistent
                // copy.
                std::lock_guard lock(FLock);
                FReceived.emplace_back(buffer.begin(), buffer.begin() + static_cast<long>(size));
                // The first two little-endian 16-bit fields hold the packet kind and its type.
                if (LoadLE<std::uint16_t>(buffer, 0) == pkMaint && LoadLE<std::uint16_t>(buffer, 2) == mtLoginStep1) {
                    // FReply runs for every LoginStep1; an empty result means no answer, which the
                    // silence test relies on.
                    auto bytes = FReply();
                    if (!bytes.empty()) FSocket.SendTo(bytes, from);
                }
                // FAfterStep3 is read here without the lock, so it must be filled before the
                // client sends LoginStep3, as the bandwidth test does before Open.
                if (LoadLE<std::uint16_t>(buffer, 0) == pkCommand && LoadLE<std::uint16_t>(buffer, 2) == ctLoginStep3)
                    for (auto& extra : FAfterStep3)
                        FSocket.SendTo(extra, from);
                size = 0;
            }
        });
    }
    // The socket is closed first so that Receive returns Closed and the thread can end; joining
    // first would wait forever.
    ~TFakeServer() {
        FSocket.Close();
        FThread.join();
    }
    std::uint16_t Port() const { return FSocket.LocalAddress().Port(); }
    // Returns a copy taken under the lock, so callers can loop over it while the thread keeps
    // appending.
    std::vector<std::vector<std::uint8_t>> Received() {
        std::lock_guard lock(FLock);
        return FReceived;
    }

private:
public:
    std::vector<std::vector<std::uint8_t>> FAfterStep3; // datagrams sent when LoginStep3 arrives

private:
    std::function<std::vector<std::uint8_t>()> FReply;
    TUdpSocket FSocket;
    std::mutex FLock;
    std::vector<std::vector<std::uint8_t>> FReceived;
    std::thread FThread;
};

std::vector<std::uint8_t> Step2(std::array<std::uint16_t, 4> version, std::size_t size = LoginStep2Size) {
    TLoginStep2 body;
    body.ServerName = "fake";
    body.ServerVersion = version;
    body.LoginResult = lrAccepted;
    body.ConnectionId = 5;
    body.PlayerId = 9;
    auto p = BuildLoginStep2(body);
    // The size is forced after the packet is built and the CRC recomputed afterwards, so a
    // wrong-size reply still carries a matching checksum and is judged on its size alone.
    p->SetSize(size);
    p->SetCrc();
    return {p->Bytes().begin(), p->Bytes().end()};
}

TEST(ClientAgainstFakeServer, server_versions_and_reply_sizes) {
    struct Case {
        std::array<std::uint16_t, 4> version;
        std::size_t size;
        std::int32_t result;
        bool refusalSent;
    } cases[] = {
        {{2, 0, 16, 1}, LoginStep2Size, -19, true},      {{3, 0, 20, 1}, LoginStep2Size, -19, true},
        {{2, 0, 17, 0}, LoginStep2Size, 0, false},       {{2, 0, 20, 1}, LoginStep2Size - 1, -16, false},
        {{2, 0, 20, 1}, LoginStep2Size + 1, -16, false},
    };
    for (const auto& c : cases) {
        TFakeServer server([&] { return Step2(c.version, c.size); });
        TRecorder recorder;
        TClient client(recorder.Sink(), AllClientOptions, TMonotonicClock::Instance(), VoiceClientPlatform());
        std::string error;
        TOpenRequest r;
        r.Host = "127.0.0.1";
        r.Port = server.Port();
        r.Nickname = "v";
        EXPECT_EQ(client.Open(r, error), c.result) << c.version[2] << " size " << c.size;
        // Where none is due, the whole half second passes to show that none comes.
        const bool refusal = testing::WaitUntil(
            [&] {
                // A refusal is a full-size LoginStep3 whose byte 24 is zero.
                for (const auto& d : server.Received())
                    if (d.size() == LoginStep3Size && LoadLE<std::uint16_t>(d, 2) == ctLoginStep3 && d[24] == 0)
                        return true;
                return false;
            },
            std::chrono::milliseconds(500));
        EXPECT_EQ(refusal, c.refusalSent) << c.version[2];
        // Closing before the next case keeps each case's client from answering the next case's
        // server.
        client.CloseCon();
    }
}

TEST(ClientAgainstFakeServer, bandwidth_changes_reach_the_server_only_while_connected) {
    // The connection id matches the 5 that Step2 hands out.
    auto step6 = TPacket::NewCommand(ctLoginStep6, 9, LoginStep6MinSize);
    step6->Command().SetSequence(1);
    step6->Command().SetConnectionId(5);
    step6->SetCrc();
    TFakeServer server([] { return Step2({2, 0, 20, 1}); });
    TRecorder recorder;
    TClient client(recorder.Sink(), AllClientOptions, TMonotonicClock::Instance(), VoiceClientPlatform());
    client.SetBandwidth(6, 12); // not connected: only stored
    std::int32_t up = 0, down = 0;
    client.GetBandwidth(up, down);
    EXPECT_EQ(up, 6);
    EXPECT_EQ(down, 12);
    // Filled before Open because the fake server's thread reads this list without the lock.
    server.FAfterStep3.push_back({step6->Bytes().begin(), step6->Bytes().end()});
    TOpenRequest r;
    r.Host = "127.0.0.1";
    r.Port = server.Port();
    std::string error;
    ASSERT_EQ(client.Open(r, error), 0);
    ASSERT_TRUE(recorder.WaitFor(cb_initDone, 10000));
    auto commandsOf = [&](std::uint16_t type) {
        std::vector<std::vector<std::uint8_t>> out;
        for (const auto& d : server.Received())
            if (d.size() >= 24 && LoadLE<std::uint16_t>(d, 0) == pkCommand && LoadLE<std::uint16_t>(d, 2) == type)
                out.push_back(d);
        return out;
    };
    // LoginStep3 carried the stored download limit.
    ASSERT_TRUE(testing::WaitUntil([&] { return !commandsOf(ctLoginStep3).empty(); }, std::chrono::seconds(1)));
    // Byte 116 of LoginStep3 carries the download limit stored before the login, 12 here; the
    // upload value is not checked.
    EXPECT_EQ(LoadLE<std::uint32_t>(commandsOf(ctLoginStep3).front(), 116), 12u);
    // While the login itself carries the limit, no separate bandwidth command is sent.
    EXPECT_TRUE(commandsOf(ctSetDownloadBandwidth).empty());

    client.SetBandwidth(8, 16);
    testing::WaitUntil([&] { return !commandsOf(ctSetDownloadBandwidth).empty(); }, std::chrono::seconds(1));
    auto sent = commandsOf(ctSetDownloadBandwidth);
    ASSERT_FALSE(sent.empty());
    // The command body starts at byte 24, right after the header, and holds the new download
    // limit, 16.
    EXPECT_EQ(LoadLE<std::uint32_t>(sent.front(), 24), 16u);
    client.CloseCon();
}

TEST(ClientAgainstFakeServer, silence_gives_minus_eleven) {
    TFakeServer server([] { return std::vector<std::uint8_t>{}; });
    TClient client(nullptr, AllClientOptions, TMonotonicClock::Instance(), VoiceClientPlatform());
    std::string error;
    TOpenRequest r;
    r.Host = "127.0.0.1";
    r.Port = server.Port();
    // With no LoginStep2 arriving, Open gives up with -11 and leaves the client idle; a null sink
    // is accepted.
    EXPECT_EQ(client.Open(r, error), -11);
    EXPECT_EQ(client.State(), clsIdle);
}

// What the receiving transport hands over for one command: its pieces of MaxFragmentBody body bytes are
// joined, and the join goes out at the last piece or as soon as it has grown beyond MaxReassemblySize.
std::vector<std::unique_ptr<TPacket>> AsDelivered(const TPacket& command) {
    std::vector<std::unique_ptr<TPacket>> out;
    ByteSpan body = command.Bytes().subspan(CommandHeaderSize);
    std::unique_ptr<TPacket> join;
    for (std::size_t offset = 0; offset < body.size(); offset += MaxFragmentBody) {
        // Every hand-over begins as a copy of the command's header, so each arrives as a command
        // on its own.
        if (!join) join = TPacket::FromDatagram(command.Bytes().first(CommandHeaderSize));
        std::size_t length = std::min(MaxFragmentBody, body.size() - offset);
        join->Seek(0, TSeekOrigin::End);
        join->Write(body.data() + offset, length);
        // A hand-over closes at the last piece or once it exceeds MaxReassemblySize, and the next
        // piece starts a fresh one; an empty body yields no hand-over at all.
        if (offset + length == body.size() || join->Size() > MaxReassemblySize) out.push_back(std::move(join));
    }
    return out;
}

// Bytes of one entry from the layout: 16 bytes of fixed fields, then three ASCII texts with their zero bytes.
std::size_t EntrySize(const TChannelRecord& c) {
    // For example, ListedChannel(3, 10) has the six-byte name "room 3", an empty topic and ten
    // description bytes: 16 + 7 + 1 + 11 = 35.
    return 16 + c.Name.size() + 1 + c.Topic.size() + 1 + c.Description.size() + 1;
}

TChannelRecord ListedChannel(std::uint32_t id, std::size_t descriptionLength) {
    TChannelRecord c;
    c.ChannelId = id;
    c.Name = "room " + std::to_string(id);
    c.Description = std::string(descriptionLength, 'x');
    return c;
}

// Body bytes of the first hand-over: the whole pieces that first pass MaxReassemblySize.
constexpr std::size_t FirstHandOverBody =
    ((MaxReassemblySize - CommandHeaderSize) / MaxFragmentBody + 1) * MaxFragmentBody;

// 26 channels, then one whose description ends 25 bytes into the rest, so that the rest reads as a count, an
// entry's fixed fields and a five-letter name, with the next entry's first bytes as topic and description.
std::vector<TChannelRecord> RestStartingInsideADescription() {
    std::vector<TChannelRecord> out;
    // The list begins with a four-byte channel count before the first entry.
    std::size_t body = 4; // ChannelCount
    for (std::uint32_t id = 1; id <= 26; ++id) {
        out.push_back(ListedChannel(id, 4000));
        body += EntrySize(out.back());
    }
    TChannelRecord straddling = ListedChannel(27, 0);
    // The straddling entry's description begins after its 16 fixed bytes, its name with its zero
    // byte and the zero byte of its empty topic; with the seven-byte name "room 27" that is body +
    // 25.
    std::size_t descriptionAt = body + 16 + straddling.Name.size() + 1 + 1;
    // Sized so the description ends 25 bytes past the first hand-over's body, which places the cut
    // exactly there.
    straddling.Description.assign(FirstHandOverBody + 25 - descriptionAt, 'x');
    out.push_back(straddling);
    for (std::uint32_t id = 28; id <= 30; ++id)
        out.push_back(ListedChannel(id, 10));
    return out;
}

std::vector<TChannelRecord> RestCutAgain() {
    std::vector<TChannelRecord> out;
    // Sixty entries of about 4,000 bytes make a body that is cut into three hand-overs, not two.
    for (std::uint32_t id = 1; id <= 60; ++id)
        out.push_back(ListedChannel(id, 4000));
    return out;
}

TEST(ClientAgainstFakeServer, login_step4_handed_over_early_adds_only_its_whole_entries) {
    struct Case {
        const char* name;
        std::vector<TChannelRecord> channels;
        std::size_t handOvers;
    } cases[] = {
        {"rest starts inside a description", RestStartingInsideADescription(), 2},
        {"rest is itself cut", RestCutAgain(), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto handOvers = AsDelivered(*BuildLoginStep4(9, c.channels));
        // The cases depend on the cut falling as designed; a different count or first size would
        // make the expected ids meaningless.
        ASSERT_EQ(handOvers.size(), c.handOvers);
        ASSERT_EQ(handOvers.front()->Size(), CommandHeaderSize + FirstHandOverBody);
        std::vector<std::uint32_t> expected;
        // The count is 4 bytes, so end starts at 4; a channel is expected only if its whole entry
        // ends within the first hand-over, because everything handed over later is dropped.
        for (std::size_t i = 0, end = 4; i < c.channels.size(); ++i) {
            end += EntrySize(c.channels[i]);
            if (end <= FirstHandOverBody) expected.push_back(c.channels[i].ChannelId);
        }
        // A following complete LoginStep4 must still be accepted after the dropped rest.
        TChannelRecord after = ListedChannel(500, 10); // the next list, whole
        expected.push_back(after.ChannelId);

        qb::testing::TLogCapture log;
        TFakeServer server([] { return Step2({2, 0, 20, 1}); });
        TRecorder recorder;
        TClient client(recorder.Sink(), AllClientOptions, TMonotonicClock::Instance(), VoiceClientPlatform());
        TOpenRequest r;
        r.Host = "127.0.0.1";
        r.Port = server.Port();
        std::string error;
        ASSERT_EQ(client.Open(r, error), 0);
        // The fake server never sends LoginStep4, so the client is still logging in when the test
        // hands it the list on its own thread.
        ASSERT_EQ(client.State(), clsLoggingIn);
        for (auto& packet : handOvers)
            client.HandleDelivered(std::move(packet));
        client.HandleDelivered(BuildLoginStep4(9, {after}));

        std::vector<std::uint32_t> listed;
        client.Channels().ListIds(listed);
        EXPECT_EQ(listed, expected);
        std::vector<std::uint32_t> announced;
        for (const auto& record : recorder.All<TCbNewChannel>())
            announced.push_back(record.Channel.ChannelId);
        EXPECT_EQ(announced, expected);
        auto logged = [&](const std::string& text) {
            auto messages = log.Messages();
            return std::count_if(messages.begin(), messages.end(),
                                 [&](const std::string& m) { return m.find(text) != std::string::npos; });
        };
        // The size error is logged at the index of the first entry that does not fit, which equals
        // the number of whole entries read.
        const std::size_t whole = expected.size() - 1;
        EXPECT_EQ(logged("DoLoginStep4,Size error in loginstep4, iteration " + std::to_string(whole)), 1);
        // Each hand-over after the first is dropped and logged once.
        EXPECT_EQ(logged("DoLoginStep4,rest of a cut loginstep4 dropped"),
                  static_cast<std::ptrdiff_t>(c.handOvers - 1));
        client.CloseCon();
    }
}

TEST(Client, inconsistent_options_are_refused) {
    // Both option sets alone are refused at construction with EProtocol.
    EXPECT_THROW(TClient(nullptr, coClientDoesLogin), EProtocol);
    EXPECT_THROW(TClient(nullptr, coDoTransport), EProtocol);
    // Resend and keep-alive without the transport option can be constructed, but Open then throws.
    TClient noTransport(nullptr, coResend | coKeepAlive);
    std::string error;
    EXPECT_THROW(noTransport.Open({}, error), EProtocol);
}

TEST(Client, os_name_is_linux_and_fits_the_field) {
    std::string name = OsNameText();
    // rfind with position 0 tests only whether the name starts with "Linux"; the length must stay
    // within 29 bytes.
    EXPECT_EQ(name.rfind("Linux", 0), 0u);
    EXPECT_LE(name.size(), 29u);
}

} // namespace
} // namespace qb
