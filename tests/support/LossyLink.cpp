/*
 * Carries datagrams between two transports in virtual time. Put decides loss and duplication,
 * Schedule fixes when each copy is due, and Take hands out due copies in due order.
 * TTransportPair::Step moves both sides' output onto the links, delivers what is due, collects
 * events and advances the fake clock by 1 ms.
 */
#include "tests/support/LossyLink.h"

namespace qb::testing {

// With now 100, DelayMs 10, a jitter draw of 3 and a reorder hit with ReorderMs 30, the copy is
// due at 143. FOrder breaks ties, so copies due at the same time come out in the order they were
// put.
void TLossyLink::Schedule(ByteSpan datagram, std::int64_t nowMs) {
    std::int64_t due = nowMs + FProfile.DelayMs;
    if (FProfile.JitterMs > 0) due += std::uniform_int_distribution<std::int64_t>(0, FProfile.JitterMs)(FRandom);
    if (Chance(FProfile.Reorder)) due += FProfile.ReorderMs;
    FQueue.push({due, FOrder++, std::vector<std::uint8_t>(datagram.begin(), datagram.end())});
}

namespace {
// True when the first little-endian 16-bit value is pkMaint and the second is 3 or 4. Datagrams
// shorter than 4 bytes are never spared.
bool IsLoginExchange(ByteSpan d) {
    if (d.size() < 4 || LoadLE<std::uint16_t>(d, 0) != pkMaint) return false;
    std::uint16_t type = LoadLE<std::uint16_t>(d, 2);
    return type == 3 || type == 4;
}
} // namespace

void TLossyLink::Put(ByteSpan datagram, std::int64_t nowMs) {
    ++Sent;
    // Spared datagrams still get delay, jitter and reorder, but no loss or duplication. Sent
    // counts them too.
    if (FProfile.SpareLogin && IsLoginExchange(datagram)) {
        Schedule(datagram, nowMs);
        return;
    }
    if (Chance(FProfile.Loss)) {
        ++Lost;
        return;
    }
    Schedule(datagram, nowMs);
    if (Chance(FProfile.Duplicate)) {
        ++Duplicated;
        Schedule(datagram, nowMs);
    }
}

bool TLossyLink::Take(std::int64_t nowMs, std::vector<std::uint8_t>& out) {
    if (FQueue.empty() || FQueue.top().DueMs > nowMs) return false;
    out = FQueue.top().Bytes;
    FQueue.pop();
    return true;
}

// The return link gets a different seed derived from the same argument; seed 1 gives 7920.
TTransportPair::TTransportPair(TLinkProfile toServer, TLinkProfile toClient, std::uint32_t seed, std::uint8_t flags)
    : Client(flags, Clock, TBufferRole::Client), Server(flags, Clock, TBufferRole::Server), ToServer(toServer, seed),
      ToClient(toClient, seed * 7919u + 1) {}

void TTransportPair::Connect(std::uint32_t playerId, std::uint32_t connectionId) {
    Client.AddConnection(playerId, connectionId, 1);
    Server.AddConnection(playerId, connectionId, 0);
    Client.MarkConnected(playerId);
    Server.MarkConnected(playerId);
}

void TTransportPair::Drain(TCustomPacketBuffer& from, TLossyLink& link, std::vector<std::vector<std::uint8_t>>& wire) {
    std::int32_t wait = 0;
    while (auto packet = from.TryNextOutgoing(wait)) {
        // Recorded before the link, so the wire lists also hold datagrams that the link then
        // loses.
        if (RecordWire) wire.emplace_back(packet->Bytes().begin(), packet->Bytes().end());
        link.Put(packet->Bytes(), Clock.NowMs());
    }
}

void TTransportPair::Feed(TLossyLink& link, TCustomPacketBuffer& to) {
    std::vector<std::uint8_t> bytes;
    while (link.Take(Clock.NowMs(), bytes)) {
        try {
            // A rejected datagram is kept as text, and the loop goes on with the next one.
            to.Receive(TPacket::FromDatagram(bytes));
        } catch (const ECustomPacketBuffer& e) {
            Rejections.emplace_back(e.what());
        }
    }
}

void TTransportPair::Collect(TCustomPacketBuffer& from, std::vector<TIncomingEvent>& events) {
    TIncomingEvent event;
    std::int32_t wait = 0;
    while (from.TryNextIncoming(event, wait)) {
        bool lostOrClosed = event.Kind != ieDelivered;
        events.push_back(std::move(event));
        if (lostOrClosed) break; // reported again every sweep until removed; one report per step
    }
}

void TTransportPair::Step() {
    Drain(Client, ToServer, ClientWire);
    Drain(Server, ToClient, ServerWire);
    // Feeding after both drains lets a datagram with no delay arrive in the same step, because its
    // due time equals now.
    Feed(ToServer, Server);
    Feed(ToClient, Client);
    Collect(Client, ClientEvents);
    Collect(Server, ServerEvents);
    Clock.Advance(1);
}

// Checks done before each step and once after the last, so a limitMs of 0 only evaluates done.
bool TTransportPair::RunUntil(const std::function<bool()>& done, std::int64_t limitMs) {
    for (std::int64_t i = 0; i < limitMs; ++i) {
        if (done()) return true;
        Step();
    }
    return done();
}

} // namespace qb::testing
