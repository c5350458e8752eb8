#pragma once

// A real-time UDP proxy on loopback for tests and benchmarks. Clients send to Address(); every
// datagram goes through a TLossyLink toward the target and every reply through another one back,
// in the proxy clock's milliseconds. Each client source address gets its own upstream socket, so
// replies find their way back to the client that caused them.
//
// Seeds: the k-th client (from 0, in order of first contact) uses `seed + 2k` toward the target
// and `seed + 2k + 1` back, so a run with one client is reproducible with a TLossyLink of its own.
//
// Threads: one worker owned by the proxy polls every socket and delivers due datagrams; Start,
// Stop, Address and the counters may be called from any thread. The clock must outlive the proxy.

#include "platform/Clock.h"
#include "platform/NetAddress.h"
#include "platform/UniqueFd.h"
#include "tests/support/LossyLink.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qb::testing {

struct TLinkCounters {
    std::int64_t Sent = 0; // datagrams put on the link (before loss)
    std::int64_t Lost = 0;
    std::int64_t Duplicated = 0;
};

class TUdpLossyProxy {
public:
    static constexpr std::size_t MaxClients = 64; // datagrams from further sources are dropped
    static constexpr int IdleWaitMs = 20;         // longest poll while nothing is in transit
    static constexpr int BusyWaitMs = 1;          // poll while datagrams wait for their time
    static constexpr std::size_t MaxDatagram = 65536;

    // Binds an ephemeral port on the loopback address of the target's family. ESocketError.
    TUdpLossyProxy(const TNetAddress& target, const TLinkProfile& toTarget, const TLinkProfile& toClient,
                   std::uint32_t seed = 1, const IClock& clock = TMonotonicClock::Instance());
    ~TUdpLossyProxy();
    TUdpLossyProxy(const TUdpLossyProxy&) = delete;
    TUdpLossyProxy& operator=(const TUdpLossyProxy&) = delete;

    // Starts the worker (nothing when it runs). Datagrams that came while stopped wait in the socket.
    void Start();
    // Stops the worker and waits for it; datagrams in transit stay in their links.
    void Stop();

    TNetAddress Address() const;
    // Keeps a copy of every datagram that reaches the proxy, before the link acts on it, for tests that
    // look at the bytes on the wire. Off unless asked: a soak would keep millions.
    void Record(bool on);
    std::vector<std::vector<std::uint8_t>> RecordedToTarget() const;
    std::vector<std::vector<std::uint8_t>> RecordedToClient() const;
    // Totals over all clients.
    TLinkCounters ToTarget() const;
    TLinkCounters ToClient() const;
    std::size_t ClientCount() const;

private:
    using TFd = TUniqueFd;

    struct TClient {
        TClient(const TNetAddress& address, TFd upstream, const TLinkProfile& toTarget, const TLinkProfile& toClient,
                std::uint32_t seed)
            : Address(address), Upstream(std::move(upstream)), ToTarget(toTarget, seed), ToClient(toClient, seed + 1) {}
        TNetAddress Address;
        TFd Upstream; // connect()ed to the target
        TLossyLink ToTarget;
        TLossyLink ToClient;
    };

    void Run() noexcept;
    void ReadFromClients(std::int64_t nowMs, std::vector<std::uint8_t>& buffer);
    void ReadFromTarget(TClient& client, std::int64_t nowMs, std::vector<std::uint8_t>& buffer);
    void DeliverDue(std::int64_t nowMs);
    TClient* FindOrAddClient(const TNetAddress& from);
    bool AnyInTransit() const;

    const TNetAddress FTarget;
    const TLinkProfile FToTargetProfile;
    const TLinkProfile FToClientProfile;
    const std::uint32_t FSeed;
    const IClock& FClock;
    TFd FListen;
    TFd FWake; // an eventfd that Stop writes to end a poll early

    mutable std::mutex FLock; // guards FClients and their links; the worker holds it only between polls
    std::vector<std::unique_ptr<TClient>> FClients;

    mutable std::mutex FRecordLock; // guards the three below
    bool FRecording = false;
    std::vector<std::vector<std::uint8_t>> FRecordedToTarget;
    std::vector<std::vector<std::uint8_t>> FRecordedToClient;
    void Keep(std::vector<std::vector<std::uint8_t>>& into, ByteSpan datagram);

    std::mutex FControl; // serialises Start and Stop
    std::atomic<bool> FStopping{false};
    std::thread FWorker;
};

} // namespace qb::testing
