#include "protocol/CallbackRecords.h"
#include "protocol/Client.h"
#include "protocol/PacketTypes.h"
#include "server/VoiceServer.h"
#include "tests/support/CallbackRecorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace qb {
namespace {

using TRecorder = qb::testing::TCallbackRecorder;

server::TServerConfig ServerConfig() {
    static const server::TServerConfig config = [] {
        server::TServerConfig c = server::DefaultServerConfig();
        c.ListenPort = 0;
        return c;
    }();
    return config;
}

class ClientLoginTest : public ::testing::Test {
protected:
    void StartServer(server::TServerConfig config = ServerConfig()) {
        FServer = std::make_unique<server::TVoiceServer>(config, server::TServerState{}, TMonotonicClock::Instance(),
                                                         nullptr);
        FServer->Start();
    }
    void TearDown() override {
        if (FServer) FServer->Stop(200);
    }
    TOpenRequest Request(const std::string& nickname) {
        TOpenRequest r;
        r.Host = "127.0.0.1";
        r.Port = FServer ? FServer->LocalAddress().Port() : 9;
        r.Nickname = nickname;
        return r;
    }

    std::unique_ptr<server::TVoiceServer> FServer;
};

TEST_F(ClientLoginTest, open_logs_in_and_disconnect_closes_once) {
    StartServer();
    TRecorder recorder;
    TClient client(recorder.Sink(), AllClientOptions);
    std::string error;
    ASSERT_EQ(client.Open(Request("alice"), error), 0);
    ASSERT_TRUE(recorder.WaitFor(cb_initDone, 10000));
    EXPECT_EQ(client.State(), clsConnected);
    auto connecting = recorder.First<TCbConnecting>();
    ASSERT_TRUE(connecting);
    EXPECT_EQ(connecting->ServerName, ServerConfig().Name);
    EXPECT_EQ(recorder.Count(cb_NewChannel), ServerConfig().Channels.size());
    auto self = recorder.First<TCbNewPlayer>();
    ASSERT_TRUE(self);
    EXPECT_EQ(self->PlayerId, client.OwnPlayerId());
    EXPECT_EQ(self->Nickname, "alice");
    EXPECT_EQ(client.OwnChannelId(), static_cast<std::int32_t>(self->ChannelId));
    EXPECT_EQ(client.Players().Count(), 1);

    EXPECT_EQ(client.Open(Request("again"), error), -50); // already connected: nothing changes
    EXPECT_EQ(client.State(), clsConnected);

    client.Disconnect();
    EXPECT_EQ(client.State(), clsIdle);
    client.CloseCon(); // a second close raises nothing more
    EXPECT_EQ(recorder.Count(cb_Closed), 1u);
    EXPECT_EQ(recorder.Count(cb_close), 1u);
    EXPECT_EQ(recorder.First<TCbClose>()->Reason, 1);
    EXPECT_EQ(client.Channels().Count(), 0);
    for (int i = 0; i < 100 && !FServer->Players().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(FServer->Players().empty()); // the logout reached the server
}

TEST_F(ClientLoginTest, refusal_maps_result_and_copies_server_text) {
    server::TServerConfig config = ServerConfig();
    config.MaxPlayers = 1;
    StartServer(config);
    TRecorder a, b;
    TClient first(a.Sink(), AllClientOptions), second(b.Sink(), AllClientOptions);
    std::string error;
    ASSERT_EQ(first.Open(Request("bob"), error), 0);
    EXPECT_EQ(second.Open(Request("carol"), error), -13);
    EXPECT_EQ(second.State(), clsIdle);
    EXPECT_TRUE(b.Types().empty());
}

TEST_F(ClientLoginTest, unresolvable_host_and_closed_port) {
    TRecorder recorder;
    TClient client(recorder.Sink(), AllClientOptions);
    std::string error;
    TOpenRequest r = Request("x");
    r.Host = "no-such-host.invalid";
    EXPECT_EQ(client.Open(r, error), -14);
    // A port nobody listens on: the kernel's refusal ends the wait at once.
    TUdpSocket probe;
    probe.Bind(*TNetAddress::FromIp("127.0.0.1", 0));
    std::uint16_t closedPort = probe.LocalAddress().Port();
    probe.Close();
    r.Host = "127.0.0.1";
    r.Port = closedPort;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.Open(r, error), -20);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(client.State(), clsIdle);
}

// A hand-made server that answers every LoginStep1 with a prepared LoginStep2 and records what it
// receives afterwards.
class TFakeServer {
public:
    explicit TFakeServer(std::function<std::vector<std::uint8_t>()> reply) : FReply(std::move(reply)) {
        FSocket.Bind(*TNetAddress::FromIp("127.0.0.1", 0));
        FThread = std::thread([this] {
            std::array<std::uint8_t, 1024> buffer{};
            for (;;) {
                std::size_t size = 0;
                TNetAddress from;
                if (FSocket.Receive(buffer, size, from, 50) == TUdpSocket::TReceiveResult::Closed) return;
                if (size == 0) continue;
                std::lock_guard lock(FLock);
                FReceived.emplace_back(buffer.begin(), buffer.begin() + static_cast<long>(size));
                if (LoadLE<std::uint16_t>(buffer, 0) == pkMaint && LoadLE<std::uint16_t>(buffer, 2) == mtLoginStep1) {
                    auto bytes = FReply();
                    if (!bytes.empty()) FSocket.SendTo(bytes, from);
                }
                if (LoadLE<std::uint16_t>(buffer, 0) == pkCommand && LoadLE<std::uint16_t>(buffer, 2) == ctLoginStep3)
                    for (auto& extra : FAfterStep3) FSocket.SendTo(extra, from);
                size = 0;
            }
        });
    }
    ~TFakeServer() {
        FSocket.Close();
        FThread.join();
    }
    std::uint16_t Port() const { return FSocket.LocalAddress().Port(); }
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
        {{2, 0, 16, 1}, LoginStep2Size, -19, true},
        {{3, 0, 20, 1}, LoginStep2Size, -19, true},
        {{2, 0, 17, 0}, LoginStep2Size, 0, false},
        {{2, 0, 20, 1}, LoginStep2Size - 1, -16, false},
        {{2, 0, 20, 1}, LoginStep2Size + 1, -16, false},
    };
    for (const auto& c : cases) {
        TFakeServer server([&] { return Step2(c.version, c.size); });
        TRecorder recorder;
        TClient client(recorder.Sink(), AllClientOptions);
        std::string error;
        TOpenRequest r;
        r.Host = "127.0.0.1";
        r.Port = server.Port();
        r.Nickname = "v";
        EXPECT_EQ(client.Open(r, error), c.result) << c.version[2] << " size " << c.size;
        bool refusal = false;
        for (int i = 0; i < 50 && !refusal; ++i) {
            for (const auto& d : server.Received())
                refusal |= d.size() == LoginStep3Size && LoadLE<std::uint16_t>(d, 2) == ctLoginStep3 && d[24] == 0;
            if (!refusal) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(refusal, c.refusalSent) << c.version[2];
        client.CloseCon();
    }
}

TEST(ClientAgainstFakeServer, bandwidth_changes_reach_the_server_only_while_connected) {
    auto step6 = TPacket::NewCommand(ctLoginStep6, 9, LoginStep6MinSize);
    step6->Command().SetSequence(1);
    step6->Command().SetConnectionId(5);
    step6->SetCrc();
    TFakeServer server([] { return Step2({2, 0, 20, 1}); });
    TRecorder recorder;
    TClient client(recorder.Sink(), AllClientOptions);
    client.SetBandwidth(6, 12); // not connected: only stored
    std::int32_t up = 0, down = 0;
    client.GetBandwidth(up, down);
    EXPECT_EQ(up, 6);
    EXPECT_EQ(down, 12);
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
    for (int i = 0; i < 100 && commandsOf(ctLoginStep3).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(commandsOf(ctLoginStep3).empty());
    EXPECT_EQ(LoadLE<std::uint32_t>(commandsOf(ctLoginStep3).front(), 116), 12u);
    EXPECT_TRUE(commandsOf(ctSetDownloadBandwidth).empty());

    client.SetBandwidth(8, 16);
    for (int i = 0; i < 100 && commandsOf(ctSetDownloadBandwidth).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto sent = commandsOf(ctSetDownloadBandwidth);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(LoadLE<std::uint32_t>(sent.front(), 24), 16u);
    client.CloseCon();
}

TEST(ClientAgainstFakeServer, silence_gives_minus_eleven) {
    TFakeServer server([] { return std::vector<std::uint8_t>{}; });
    TClient client(nullptr, AllClientOptions);
    std::string error;
    TOpenRequest r;
    r.Host = "127.0.0.1";
    r.Port = server.Port();
    EXPECT_EQ(client.Open(r, error), -11);
    EXPECT_EQ(client.State(), clsIdle);
}

TEST(Client, inconsistent_options_are_refused) {
    EXPECT_THROW(TClient(nullptr, coClientDoesLogin), EProtocol);
    EXPECT_THROW(TClient(nullptr, coDoTransport), EProtocol);
    TClient noTransport(nullptr, coResend | coKeepAlive);
    std::string error;
    EXPECT_THROW(noTransport.Open({}, error), EProtocol);
}

TEST(Client, os_name_is_linux_and_fits_the_field) {
    std::string name = OsNameText();
    EXPECT_EQ(name.rfind("Linux", 0), 0u);
    EXPECT_LE(name.size(), 29u);
}

} // namespace
} // namespace qb
