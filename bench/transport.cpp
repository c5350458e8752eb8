// Reliable command delivery through a lossy loopback proxy, in real time: our transport against
// ENet's reliable channel under the same link profile. Prints one table.
//
//   bench_transport [--commands=N] [--loss=PERCENT]
// N commands per run (default: per loss level); only the level PERCENT; other arguments are ignored.

#include "platform/Clock.h"
#include "platform/UdpSocket.h"
#include "protocol/CustomPacketBuffer.h"
#include "protocol/PacketTypes.h"
#include "tests/support/UdpLossyProxy.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <enet/enet.h>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qb {
namespace {

using testing::TLinkCounters;
using testing::TLinkProfile;
using testing::TUdpLossyProxy;

constexpr std::uint32_t Player = 7;
constexpr std::uint32_t Conn = 99;
constexpr std::size_t CommandSize = 100; // whole datagram of ours, whole payload of ENet's
constexpr std::int32_t MaxWaiting = 48;  // commands handed over but not yet on the wire
constexpr std::int64_t RunLimitMs = 15'000;
constexpr std::uint32_t Seed = 20240611;

std::int64_t NowNs() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

// The payload both stacks carry: a running index and the time it was handed to the transport.
void Stamp(MutableByteSpan payload, std::uint32_t index) {
    StoreLE<std::uint32_t>(payload, 0, index);
    StoreLE<std::int64_t>(payload, 4, NowNs());
}

// What the receiving side saw. Record is called from one thread; Delivered from any.
class TDeliveryLog {
public:
    explicit TDeliveryLog(int expected) { FLatencyMs.reserve(static_cast<std::size_t>(expected)); }

    void Record(ByteSpan payload) {
        std::int64_t now = NowNs();
        auto index = LoadLE<std::uint32_t>(payload, 0);
        if (index != FNextIndex) ++FOutOfOrder; // a reliable, ordered channel never does this
        FNextIndex = index + 1;
        FLatencyMs.push_back(static_cast<double>(now - LoadLE<std::int64_t>(payload, 4)) / 1e6);
        FLastNs = now;
        FDelivered.fetch_add(1, std::memory_order_release);
    }
    int Delivered() const { return FDelivered.load(std::memory_order_acquire); }

    // Read only after the receiving thread has finished.
    std::vector<double> FLatencyMs;
    int FOutOfOrder = 0;
    std::int64_t FLastNs = 0;

private:
    std::uint32_t FNextIndex = 0;
    std::atomic<int> FDelivered{0};
};

struct TRunResult {
    std::string Stack;
    double Loss = 0;
    int Commands = 0;
    int Delivered = 0;
    int OutOfOrder = 0;
    double CommandsPerSecond = 0;
    double P50Ms = 0, P99Ms = 0;
    std::int64_t Resent = 0;
    TLinkCounters Up{}, Down{};
    double WallSeconds = 0;
    std::string Note{};
};

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

// `stopNs`: when the run gave up; a complete run ends with its last delivery.
void Finish(TRunResult& r, const TDeliveryLog& log, std::int64_t startNs, std::int64_t stopNs, TUdpLossyProxy& proxy) {
    r.Delivered = static_cast<int>(log.FLatencyMs.size());
    r.OutOfOrder = log.FOutOfOrder;
    std::int64_t endNs = r.Delivered == r.Commands ? log.FLastNs : stopNs;
    r.WallSeconds = static_cast<double>(endNs - startNs) / 1e9;
    r.CommandsPerSecond = r.WallSeconds > 0 ? r.Delivered / r.WallSeconds : 0;
    r.P50Ms = Percentile(log.FLatencyMs, 0.50);
    r.P99Ms = Percentile(log.FLatencyMs, 0.99);
    r.Up = proxy.ToTarget();
    r.Down = proxy.ToClient();
    if (r.Delivered < r.Commands && r.Note.empty()) r.Note = "time limit";
    if (r.OutOfOrder > 0) r.Note += (r.Note.empty() ? "" : ", ") + std::string("OUT OF ORDER");
}

// ---------------------------------------------------------------------------------------------
// Ours: two transports, each with its socket, a read, a write and an event thread.

// The server side learns where its peer's datagrams come from (the proxy's upstream socket).
class TLearnedPeer {
public:
    void Set(const TNetAddress& address) {
        std::lock_guard lock(FLock);
        FAddress = address;
    }
    TNetAddress Get() {
        std::lock_guard lock(FLock);
        return FAddress;
    }

private:
    std::mutex FLock;
    TNetAddress FAddress;
};

class TTransportEnd {
public:
    // `log` receives the deliveries of a server end; a client end has none.
    TTransportEnd(TBufferRole role, TDeliveryLog* log)
        : Buffer(bfResend | bfKeepAlive, TMonotonicClock::Instance(), role), FRole(role), FLog(log) {}

    void Start() {
        FRead = std::thread([this] { ReadLoop(); });
        FWrite = std::thread([this] { WriteLoop(); });
        FEvents = std::thread([this] { EventLoop(); });
    }
    void Stop() {
        Buffer.Close(); // the write and event threads leave and report it
        FStopping = true;
        Socket.Close(); // wakes the read thread
        FRead.join();
        FWrite.join();
        FEvents.join();
    }

    TCustomPacketBuffer Buffer;
    TUdpSocket Socket;
    TLearnedPeer Peer; // server side only
    std::atomic<std::int64_t> Resent{0};
    std::atomic<std::int64_t> Rejected{0};

private:
    void ReadLoop() {
        std::array<std::uint8_t, 2048> buffer{};
        std::size_t size = 0;
        TNetAddress from;
        while (!FStopping) {
            auto result = Socket.Receive(buffer, size, from, 50);
            if (result == TUdpSocket::TReceiveResult::Closed) return;
            if (result != TUdpSocket::TReceiveResult::Datagram) continue;
            if (FRole == TBufferRole::Server) Peer.Set(from);
            try {
                Buffer.Receive(TPacket::FromDatagram(ByteSpan(buffer.data(), size), from));
            } catch (const ECustomPacketBuffer&) {
                ++Rejected;
            }
        }
    }
    void WriteLoop() {
        while (auto packet = Buffer.NextOutgoing(-1)) {
            if (packet->IsCommand() && packet->Command().ResendCount() > 0) ++Resent;
            try {
                if (FRole == TBufferRole::Client) {
                    Socket.Send(packet->Bytes()); // connected to the proxy
                } else if (TNetAddress peer = packet->Peer().IsSet() ? packet->Peer() : Peer.Get(); peer.IsSet()) {
                    Socket.SendTo(packet->Bytes(), peer);
                }
            } catch (const ESocketError&) {
                // A refused or failed send is a lost datagram; the transport resends commands.
            }
        }
        Buffer.ThreadFinished(1);
    }
    void EventLoop() {
        for (;;) {
            TIncomingEvent event = Buffer.NextIncoming();
            if (event.Kind == ieBufferClosed) break;
            if (event.Kind == ieDelivered && FLog && event.Packet->IsCommand())
                FLog->Record(event.Packet->Bytes().subspan(CommandHeaderSize));
        }
        Buffer.ThreadFinished(0);
    }

    TBufferRole FRole;
    TDeliveryLog* FLog;
    std::atomic<bool> FStopping{false};
    std::thread FRead, FWrite, FEvents;
};

TRunResult RunOurs(const TLinkProfile& profile, int commands) {
    TRunResult r;
    r.Stack = "ours";
    r.Loss = profile.Loss;
    r.Commands = commands;
    TDeliveryLog log(commands);
    TTransportEnd server(TBufferRole::Server, &log);
    server.Socket.Bind(*TNetAddress::FromIp("127.0.0.1", 0));
    TUdpLossyProxy proxy(server.Socket.LocalAddress(), profile, profile, Seed);
    proxy.Start();
    TTransportEnd client(TBufferRole::Client, nullptr);
    client.Socket.Connect(proxy.Address());
    client.Buffer.AddConnection(Player, Conn, 1);
    server.Buffer.AddConnection(Player, Conn, 0);
    client.Buffer.MarkConnected(Player);
    server.Buffer.MarkConnected(Player);
    server.Start();
    client.Start();

    std::int64_t startNs = NowNs();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(RunLimitMs);
    bool late = false;
    for (int i = 0; i < commands && !late; ++i) {
        while (client.Buffer.QueuedCommands(Player) >= MaxWaiting) {
            if (std::chrono::steady_clock::now() > deadline) {
                late = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        auto packet = TPacket::NewCommand(ctSendTextMessage, Player, CommandSize);
        Stamp(packet->MutableBytes().subspan(CommandHeaderSize), static_cast<std::uint32_t>(i));
        client.Buffer.Send(std::move(packet));
    }
    while (log.Delivered() < commands && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::int64_t stopNs = NowNs();

    client.Stop();
    server.Stop();
    proxy.Stop();
    r.Resent = client.Resent.load();
    Finish(r, log, startNs, stopNs, proxy);
    if (std::int64_t rejected = client.Rejected + server.Rejected; rejected > 0)
        r.Note += (r.Note.empty() ? "" : ", ") + std::to_string(rejected) + " rejected";
    return r;
}

// ---------------------------------------------------------------------------------------------
// ENet: one host per side, each serviced by its own thread; one reliable channel.

struct TEnetHostDeleter {
    void operator()(ENetHost* host) const noexcept { enet_host_destroy(host); }
};
using TEnetHost = std::unique_ptr<ENetHost, TEnetHostDeleter>;

// Neither stack may give up on a slow command within a run (ours only drops a peer after 30 s of
// silence); ENet's defaults would disconnect after a few unlucky retransmissions at high loss.
void RelaxTimeouts(ENetPeer* peer) {
    enet_peer_timeout(peer, 1024, 60'000, 120'000);
}

// `maxUndelivered` > 0 also holds back new commands while that many are handed over but not yet
// delivered, which matches the outstanding commands of ours (48 waiting + 8 in flight).
TRunResult RunEnet(const TLinkProfile& profile, int commands, int maxUndelivered) {
    TRunResult r;
    r.Stack = maxUndelivered > 0 ? "ENet/" + std::to_string(maxUndelivered) : "ENet";
    r.Loss = profile.Loss;
    r.Commands = commands;
    TDeliveryLog log(commands);
    ENetAddress bindAt{};
    enet_address_set_host_ip(&bindAt, "127.0.0.1");
    bindAt.port = 0;
    TEnetHost server(enet_host_create(&bindAt, 1, 1, 0, 0));
    TEnetHost client(enet_host_create(nullptr, 1, 1, 0, 0));
    ENetAddress bound{};
    if (!server || !client || enet_socket_get_address(server->socket, &bound) != 0) {
        r.Note = "ENet host creation failed";
        return r;
    }
    TUdpLossyProxy proxy(*TNetAddress::FromIp("127.0.0.1", bound.port), profile, profile, Seed);
    proxy.Start();

    std::atomic<bool> stopping{false};
    std::atomic<bool> serverConnected{false};
    std::thread serverThread([&] {
        ENetEvent event;
        while (!stopping) {
            if (enet_host_service(server.get(), &event, 1) <= 0) continue;
            if (event.type == ENET_EVENT_TYPE_CONNECT) {
                RelaxTimeouts(event.peer);
                serverConnected = true;
            }
            if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                log.Record(ByteSpan(event.packet->data, event.packet->dataLength));
                enet_packet_destroy(event.packet);
            }
        }
    });

    ENetAddress proxyAt{};
    enet_address_set_host_ip(&proxyAt, "127.0.0.1");
    proxyAt.port = proxy.Address().Port();
    ENetPeer* peer = enet_host_connect(client.get(), &proxyAt, 1, 0);
    RelaxTimeouts(peer);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(RunLimitMs);
    bool connected = false;
    ENetEvent event;
    while (!connected && std::chrono::steady_clock::now() < deadline)
        connected = enet_host_service(client.get(), &event, 5) > 0 && event.type == ENET_EVENT_TYPE_CONNECT;
    // The server drops commands that overtake the last handshake datagram; start when both ends
    // are connected, as ours are from the start.
    while (connected && !serverConnected && std::chrono::steady_clock::now() < deadline)
        enet_host_service(client.get(), &event, 5);

    std::int64_t startNs = NowNs();
    int sent = 0;
    bool dropped = false;
    while (connected && !dropped && log.Delivered() < commands && std::chrono::steady_clock::now() < deadline) {
        while (sent < commands && enet_list_size(&peer->outgoingCommands) < static_cast<std::size_t>(MaxWaiting) &&
               (maxUndelivered == 0 || sent - log.Delivered() < maxUndelivered)) {
            std::array<std::uint8_t, CommandSize> payload{};
            Stamp(payload, static_cast<std::uint32_t>(sent++));
            enet_peer_send(peer, 0, enet_packet_create(payload.data(), payload.size(), ENET_PACKET_FLAG_RELIABLE));
        }
        // ENet zeroes its retransmission counter every 10 s for its loss statistics; holding that
        // window open keeps the counter whole (the statistic feeds nothing else).
        peer->packetLossEpoch = enet_time_get();
        if (enet_host_service(client.get(), &event, 1) > 0) {
            if (event.type == ENET_EVENT_TYPE_DISCONNECT) dropped = true;
            if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
        }
    }
    std::int64_t stopNs = NowNs();
    r.Resent = connected ? static_cast<std::int64_t>(peer->packetsLost) : 0;
    if (connected && !dropped) {
        enet_peer_disconnect_now(peer, 0);
        enet_host_flush(client.get());
    }
    stopping = true;
    serverThread.join();
    proxy.Stop();
    if (!connected) r.Note = "no connection";
    if (dropped) r.Note = "disconnected";
    Finish(r, log, startNs, stopNs, proxy);
    return r;
}

// ---------------------------------------------------------------------------------------------

class TEnetLibrary {
public:
    TEnetLibrary() : FOk(enet_initialize() == 0) {}
    ~TEnetLibrary() {
        if (FOk) enet_deinitialize();
    }
    bool Ok() const noexcept { return FOk; }

private:
    bool FOk;
};

void PrintRow(const TRunResult& r) {
    std::printf(
        "| %-7s | %4.0f %% | %6d | %9d | %10.1f | %8.1f | %8.1f | %7lld | %7lld/%-6lld | %7lld/%-6lld | %7.2f | %s\n",
        r.Stack.c_str(), r.Loss * 100, r.Commands, r.Delivered, r.CommandsPerSecond, r.P50Ms, r.P99Ms,
        static_cast<long long>(r.Resent), static_cast<long long>(r.Up.Sent), static_cast<long long>(r.Up.Lost),
        static_cast<long long>(r.Down.Sent), static_cast<long long>(r.Down.Lost), r.WallSeconds, r.Note.c_str());
    std::fflush(stdout);
}

int Main(int argc, char** argv) {
    int commands = 0;  // 0: per loss level, below
    int onlyLoss = -1; // percent; -1: every level
    for (int i = 1; i < argc; ++i) {
        std::string_view arg(argv[i]);
        if (arg.starts_with("--commands=")) commands = std::atoi(argv[i] + 11);
        if (arg.starts_with("--loss=")) onlyLoss = std::atoi(argv[i] + 7);
    }
    TEnetLibrary enet;
    if (!enet.Ok()) {
        std::fprintf(stderr, "enet_initialize failed\n");
        return 1;
    }
    ENetVersion version = enet_linked_version();
    struct TLevel {
        double Loss;
        int Commands;
    };
    const TLevel levels[] = {{0.0, 3000}, {0.05, 1500}, {0.30, 600}};

    std::printf("Reliable commands of %zu bytes through a lossy loopback proxy (real time)\n", CommandSize);
    std::printf("reference: ENet %u.%u.%u (reliable channel); ours: 8-command window, 100 ms minimum resend, "
                "50 ms sweeps\n",
                ENET_VERSION_GET_MAJOR(version), ENET_VERSION_GET_MINOR(version), ENET_VERSION_GET_PATCH(version));
    std::printf("link, both ways: loss as listed, 1 %% duplicated, 2 %% held back 10 ms, delay 5 ms + 0-2 ms jitter\n");
    std::printf("sender: at most %d commands waiting to be sent; ENet/%d also waits while %d are undelivered "
                "(ours: %d waiting + %d in flight)\n",
                MaxWaiting, MaxWaiting + TSingleConnection::WindowSize, MaxWaiting + TSingleConnection::WindowSize,
                MaxWaiting, TSingleConnection::WindowSize);
    std::printf("latency: handed to the transport -> delivered; resent: commands sent again; sent/lost: datagrams "
                "through the proxy; limit %lld s per run\n\n",
                static_cast<long long>(RunLimitMs / 1000));
    std::printf("| stack   | loss   | cmds   | delivered | commands/s | p50 ms   | p99 ms   | resent  | c->s sent/lost "
                "| s->c sent/lost | wall s  | note\n");
    std::printf("|---------|--------|--------|-----------|------------|----------|----------|---------|----------------"
                "|----------------|---------|-----\n");
    bool ok = true;
    for (const TLevel& level : levels) {
        if (onlyLoss >= 0 && std::lround(level.Loss * 100) != onlyLoss) continue;
        TLinkProfile profile{
            .Loss = level.Loss, .Duplicate = 0.01, .Reorder = 0.02, .DelayMs = 5, .JitterMs = 2, .ReorderMs = 10};
        int n = commands > 0 ? commands : level.Commands;
        for (int stack = 0; stack < 3; ++stack) {
            TRunResult r = stack == 0
                               ? RunOurs(profile, n)
                               : RunEnet(profile, n, stack == 1 ? 0 : MaxWaiting + TSingleConnection::WindowSize);
            PrintRow(r);
            // A slow reference run is a result; a wrong delivery, or ours not finishing, is a fault.
            ok = ok && r.OutOfOrder == 0 && (stack != 0 || r.Delivered == r.Commands);
        }
    }
    return ok ? 0 : 1;
}

} // namespace
} // namespace qb

int main(int argc, char** argv) {
    return qb::Main(argc, argv);
}
