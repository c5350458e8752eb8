#pragma once

// A one-way datagram link in virtual time with seeded loss, duplication, reordering, delay and
// jitter; and a pair of transports joined by two such links. Used by tests and benchmarks.

#include "platform/Clock.h"
#include "protocol/CustomPacketBuffer.h"

#include <cstdint>
#include <functional>
#include <queue>
#include <random>
#include <vector>

namespace qb::testing {

struct TLinkProfile {
    double Loss = 0;       // probability a datagram is lost
    double Duplicate = 0;  // probability a datagram arrives twice
    double Reorder = 0;    // probability a datagram is held back by ReorderMs extra
    std::int64_t DelayMs = 0;
    std::int64_t JitterMs = 0; // uniform extra delay in [0, JitterMs]
    std::int64_t ReorderMs = 30;
    // LoginStep1 and LoginStep2 pass untouched: the client sends them once by design, so losing
    // them would only test luck.
    bool SpareLogin = false;
};

class TLossyLink {
public:
    TLossyLink(TLinkProfile profile, std::uint32_t seed) : FProfile(profile), FRandom(seed) {}

    void Put(ByteSpan datagram, std::int64_t nowMs);
    // The next datagram due at or before nowMs, if any.
    bool Take(std::int64_t nowMs, std::vector<std::uint8_t>& out);
    std::size_t InTransit() const noexcept { return FQueue.size(); }

    std::int64_t Sent = 0, Lost = 0, Duplicated = 0;

private:
    struct TItem {
        std::int64_t DueMs;
        std::uint64_t Order;
        std::vector<std::uint8_t> Bytes;
        bool operator>(const TItem& o) const noexcept {
            return DueMs != o.DueMs ? DueMs > o.DueMs : Order > o.Order;
        }
    };
    bool Chance(double p) { return p > 0 && std::uniform_real_distribution<double>(0, 1)(FRandom) < p; }
    void Schedule(ByteSpan datagram, std::int64_t nowMs);

    TLinkProfile FProfile;
    std::mt19937 FRandom;
    std::uint64_t FOrder = 0;
    std::priority_queue<TItem, std::vector<TItem>, std::greater<>> FQueue;
};

// A client-role and a server-role transport, a fake clock and a link each way. Step() runs one
// millisecond: both sides send what they may, the links deliver what is due, both sides hand out
// their events.
class TTransportPair {
public:
    TTransportPair(TLinkProfile toServer, TLinkProfile toClient, std::uint32_t seed = 1,
                   std::uint8_t flags = bfResend | bfKeepAlive);

    // Connects both ends as player `playerId` on connection `connectionId`, both connected.
    void Connect(std::uint32_t playerId = 7, std::uint32_t connectionId = 99);
    void Step();
    void Run(std::int64_t ms) {
        for (std::int64_t i = 0; i < ms; ++i) Step();
    }
    // Runs until `done` holds or `limitMs` of virtual time have passed; true when done.
    bool RunUntil(const std::function<bool()>& done, std::int64_t limitMs);

    TFakeClock Clock;
    TCustomPacketBuffer Client;
    TCustomPacketBuffer Server;
    TLossyLink ToServer;
    TLossyLink ToClient;
    std::vector<TIncomingEvent> ClientEvents; // in arrival order
    std::vector<TIncomingEvent> ServerEvents;
    std::vector<std::string> Rejections; // receive-side exception texts, both ends
    // Every datagram each side put on the wire, before the link (for tests that inspect them).
    std::vector<std::vector<std::uint8_t>> ClientWire;
    std::vector<std::vector<std::uint8_t>> ServerWire;
    bool RecordWire = false;

private:
    void Drain(TCustomPacketBuffer& from, TLossyLink& link, std::vector<std::vector<std::uint8_t>>& wire);
    void Feed(TLossyLink& link, TCustomPacketBuffer& to);
    void Collect(TCustomPacketBuffer& from, std::vector<TIncomingEvent>& events);
};

} // namespace qb::testing
