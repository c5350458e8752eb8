// Counts heap allocations process-wide, so it lives in a test binary of its own.

#include "protocol/CustomPacketBuffer.h"
#include "protocol/PacketTypes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> Allocations{0};
}

void* operator new(std::size_t size) {
    Allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace qb {
namespace {

// One command each way plus its acknowledgement and a voice packet, through two transports joined
// without a link, in virtual time.
void Exchange(TFakeClock& clock, TCustomPacketBuffer& client, TCustomPacketBuffer& server, std::uint32_t player) {
    client.Send(TPacket::NewCommand(ctSendTextMessage, player, 120));
    server.Send(TPacket::NewCommand(ctNotifyTextMessage, player, 120));
    auto voice = TPacket::NewVoiceC2S(0, 5, player, 1, 40);
    client.Send(std::move(voice));
    for (int round = 0; round < 3; ++round) {
        std::int32_t wait = 0;
        while (auto p = client.TryNextOutgoing(wait)) server.Receive(std::move(p));
        while (auto p = server.TryNextOutgoing(wait)) client.Receive(std::move(p));
        TIncomingEvent event;
        while (client.TryNextIncoming(event, wait)) event.Packet.reset();
        while (server.TryNextIncoming(event, wait)) event.Packet.reset();
        clock.Advance(1);
    }
}

TEST(Allocation, steady_state_packet_paths_do_not_allocate) {
    TFakeClock clock;
    TCustomPacketBuffer client(bfResend, clock, TBufferRole::Client);
    TCustomPacketBuffer server(bfResend, clock, TBufferRole::Server);
    client.AddConnection(5, 77, 1);
    server.AddConnection(5, 77, 0);
    client.MarkConnected(5);
    server.MarkConnected(5);
    for (int i = 0; i < 200; ++i) Exchange(clock, client, server, 5); // warm up pools and rings
    long before = Allocations.load();
    for (int i = 0; i < 1000; ++i) Exchange(clock, client, server, 5);
    EXPECT_EQ(Allocations.load() - before, 0);
    EXPECT_EQ(client.InFlightCount(5), 0); // the exchanges really completed
}

} // namespace
} // namespace qb
