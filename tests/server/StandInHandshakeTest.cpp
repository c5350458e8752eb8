// The stand-in's side of the login handshake's edges: when a new player starts to hear voice, and
// what is left of a login the client refuses.

#include "protocol/Client.h"
#include "protocol/PacketTypes.h"
#include "server/VoiceServer.h"
#include "state/ResultCodes.h"
#include "tests/server/ServerTestConfig.h"
#include "tests/support/CallbackRecorder.h"
#include "tests/support/WaitUntil.h"
#include "voice/VoiceEngine.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace qb::server {
namespace {

// Client transports joined to an unstarted stand-in by perfect in-memory links, all in virtual time:
// each Step() carries every datagram sent in it, unless the sender's Hold says otherwise, and runs
// one millisecond.
class TVirtualStandIn {
public:
    struct TPeer {
        TPeer(const IClock& clock, std::uint16_t port)
            : Address(*TNetAddress::FromIp("127.0.0.1", port)), Buffer(bfResend | bfKeepAlive, clock) {}
        TNetAddress Address;
        TCustomPacketBuffer Buffer;
        std::uint32_t PlayerId = 0;
        std::vector<std::unique_ptr<TPacket>> Commands; // delivered, in order
        std::vector<std::unique_ptr<TPacket>> Voice;
        std::function<bool(const TPacket&)> Hold; // datagrams toward the stand-in that are lost
    };

    explicit TVirtualStandIn(TServerConfig config) : Server(std::move(config), {}, Clock, nullptr) {}

    TPeer& AddPeer() {
        Peers.push_back(std::make_unique<TPeer>(Clock, static_cast<std::uint16_t>(40000 + Peers.size())));
        return *Peers.back();
    }

    void Step() {
        std::int32_t wait = 0;
        for (auto& peer : Peers)
            while (auto out = peer->Buffer.TryNextOutgoing(wait))
                if (!peer->Hold || !peer->Hold(*out)) Deliver(Server.Buffer(), *out, peer->Address);
        while (auto out = Server.Buffer().TryNextOutgoing(wait))
            for (auto& peer : Peers)
                if (peer->Address == out->Peer()) Deliver(peer->Buffer, *out, {});
        TIncomingEvent event;
        while (Server.Buffer().TryNextIncoming(event, wait)) {
            bool report = event.Kind != ieDelivered;
            Server.HandleEvent(event);
            if (report) break;
        }
        for (auto& peer : Peers)
            while (peer->Buffer.TryNextIncoming(event, wait) && event.Kind == ieDelivered)
                (event.Packet->IsCommand() ? peer->Commands : peer->Voice).push_back(std::move(event.Packet));
        Clock.Advance(1);
    }
    bool RunUntil(const std::function<bool()>& done, int limitMs) {
        for (int ms = 0; ms < limitMs; ++ms) {
            if (done()) return true;
            Step();
        }
        return done();
    }
    void Run(int ms) {
        for (int i = 0; i < ms; ++i)
            Step();
    }

    // LoginStep1 to LoginStep3 as the client does them; true once LoginStep6 has been delivered.
    bool Login(TPeer& peer, const std::string& nickname) {
        TLoginStep1 step1;
        step1.ClientName = "Quillback";
        step1.ClientVersion = {2, 0, 33, 7};
        step1.LoginKind = lkAnonymous;
        step1.Nickname = nickname;
        auto request = BuildLoginStep1(step1);
        request->SetCrc();
        peer.Buffer.CaptureLoginReply(true);
        Deliver(Server.Buffer(), *request, peer.Address);
        std::unique_ptr<TPacket> reply;
        RunUntil([&] { return (reply = peer.Buffer.TakeLoginReply()) != nullptr; }, 100);
        peer.Buffer.CaptureLoginReply(false);
        TLoginStep2 step2;
        if (!reply || !ParseLoginStep2(*reply, step2) || step2.LoginResult != lrAccepted) return false;
        peer.PlayerId = step2.PlayerId;
        peer.Buffer.AddConnection(step2.PlayerId, step2.ConnectionId, 1);
        peer.Buffer.Send(BuildLoginStep3(step2.PlayerId, TLoginStep3{}));
        return RunUntil([&] { return LoginStep6Sequence(peer) != 0; }, 1000);
    }
    static std::uint32_t LoginStep6Sequence(const TPeer& peer) {
        for (const auto& c : peer.Commands)
            if (c->Command().Type() == ctLoginStep6) return c->Command().Sequence();
        return 0;
    }
    TConnectionState StateAtServer(const TPeer& peer) { return Server.Buffer().ConnectionState(peer.PlayerId); }

    TFakeClock Clock;
    TVoiceServer Server;
    std::vector<std::unique_ptr<TPeer>> Peers;
    std::vector<std::string> Rejections;

private:
    void Deliver(TCustomPacketBuffer& to, const TPacket& datagram, const TNetAddress& from) {
        try {
            to.Receive(TPacket::FromDatagram(datagram.Bytes(), from));
        } catch (const ECustomPacketBuffer& e) {
            Rejections.emplace_back(e.what());
        }
    }
};

using testing::TestConfig;

TEST(StandInHandshake, new_player_hears_voice_only_after_acknowledging_login_step6) {
    TVirtualStandIn net(TestConfig());
    auto& speaker = net.AddPeer();
    ASSERT_TRUE(net.Login(speaker, "speaker"));
    ASSERT_TRUE(net.RunUntil([&] { return net.StateAtServer(speaker) == csConnected; }, 100));
    std::uint16_t talk = 0;
    auto speak = [&] {
        auto voice = TPacket::NewVoiceC2S(0, 5, speaker.PlayerId, ++talk, VoiceC2SHeaderSize + 20);
        speaker.Buffer.Send(std::move(voice));
        net.Run(20);
    };

    auto& late = net.AddPeer();
    late.Hold = [&late](const TPacket& p) {
        std::uint32_t end = TVirtualStandIn::LoginStep6Sequence(late);
        return p.IsAck() && end != 0 && p.Ack().Sequence() == end;
    };
    ASSERT_TRUE(net.Login(late, "late")); // in the channel of the speaker
    // Its acknowledgements of LoginStep6 and the stand-in's resends are lost for a while, though less
    // long than the stand-in's 2 s patience with a login.
    for (int i = 0; i < 3; ++i) {
        speak();
        net.Run(200);
    }
    EXPECT_EQ(net.StateAtServer(late), csPreConnected);
    EXPECT_TRUE(late.Voice.empty());

    late.Hold = nullptr;
    ASSERT_TRUE(net.RunUntil([&] { return net.StateAtServer(late) == csConnected; }, 1000));
    speak();
    ASSERT_EQ(late.Voice.size(), 1u);
    EXPECT_EQ(late.Voice[0]->VoiceS2C().SpeakerId(), speaker.PlayerId);
    EXPECT_EQ(late.Voice[0]->VoiceS2C().TalkCounter(), talk);
    EXPECT_EQ(net.Rejections, std::vector<std::string>{});
}

TEST(StandInHandshake, client_refusing_the_stand_in_version_leaves_no_trace_of_the_login) {
    // A clock that stands still: the half-made login can go only by the refusal, never by the silence
    // that would end it after 2 s.
    TFakeClock frozen(0);
    TServerConfig config = TestConfig();
    config.Version = {2, 0, 16, 0};
    std::mutex logLock;
    std::vector<std::string> log;
    TVoiceServer server(config, {}, frozen, [&](const std::string& line) {
        std::lock_guard lock(logLock);
        log.push_back(line);
    });
    server.Start();
    auto logged = [&](const std::string& text) {
        std::lock_guard lock(logLock);
        for (const auto& line : log)
            if (line.find(text) != std::string::npos) return line;
        return std::string();
    };

    qb::testing::TCallbackRecorder recorder;
    TClient client(recorder.Sink(), AllClientOptions, TMonotonicClock::Instance(), VoiceClientPlatform());
    TOpenRequest request;
    request.Host = "127.0.0.1";
    request.Port = server.LocalAddress().Port();
    request.Nickname = "picky";
    std::string error;
    EXPECT_EQ(client.Open(request, error), rcServerVersionUnsupported);

    const std::string accepted = logged("login accepted: player ");
    ASSERT_FALSE(accepted.empty()) << "the stand-in took the login before the client refused it";
    const auto playerId = static_cast<std::uint32_t>(std::stoul(accepted.substr(accepted.find("player ") + 7)));
    EXPECT_TRUE(qb::testing::WaitUntil([&] { return server.Players().empty(); }, std::chrono::seconds(10)));
    EXPECT_FALSE(server.Buffer().HasConnection(playerId));
    EXPECT_FALSE(logged("refused our server version").empty());
    server.Stop(100);
}

} // namespace
} // namespace qb::server
