// Arbitrary datagrams through the client's transport and arbitrary command bodies through its
// notification dispatch: nothing may crash, hang or read outside a packet.

#include "protocol/Client.h"
#include "protocol/Notifications.h"
#include "protocol/PacketTypes.h"
#include "state/Flags.h"
#include "voice/VoiceEngine.h"

#include <cstdlib>

namespace {

using namespace qb;

constexpr std::uint32_t Player = 7;
constexpr std::uint32_t Conn = 99;

struct TWorld {
    TFakeClock Clock;
    TClient Client{nullptr, coResend | coKeepAlive, Clock, VoiceClientPlatform()};
    TCustomPacketBuffer Buffer{bfResend | bfKeepAlive, Clock, TBufferRole::Client};
    std::uint32_t NextSequence = 1;

    TWorld() {
        Buffer.AddConnection(Player, Conn, 1);
        // A few channels and players so the handlers find records to change.
        for (std::uint32_t id = 1; id <= 4; ++id) {
            TChannelCreated created;
            created.Channel.ChannelId = id;
            created.Channel.ParentId = id == 4 ? 1 : -1;
            created.Channel.ChannelFlags = id == 1 ? cfHierarchical : 0;
            created.Channel.Name = "c" + std::to_string(id);
            Client.HandleDelivered(BuildChannelCreated(Player, created));
            TPlayerRecord p;
            p.PlayerId = id;
            p.ChannelId = id;
            p.Nickname = "p" + std::to_string(id);
            Client.HandleDelivered(BuildPlayerEnteredScope(Player, p));
        }
    }
};

TWorld& World() {
    static TWorld world;
    return world;
}

void Drain(TCustomPacketBuffer& buffer) {
    std::int32_t wait = 0;
    while (buffer.TryNextOutgoing(wait)) {
    }
    TIncomingEvent event;
    while (buffer.TryNextIncoming(event, wait) && event.Kind == ieDelivered) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TWorld& world = World();
    ByteSpan input(data, size);

    // 1. The datagram as it came, then as a command with our ids and a valid checksum.
    try {
        world.Buffer.Receive(TPacket::FromDatagram(input));
    } catch (const ECustomPacketBuffer&) {
    }
    if (size >= CommandHeaderSize) {
        auto fixed = TPacket::FromDatagram(input);
        StoreLE<std::uint16_t>(fixed->MutableBytes(), 0, pkCommand);
        auto header = fixed->Command();
        header.SetConnectionId(Conn);
        header.SetPlayerId(Player);
        if (data[0] & 1) header.SetSequence(world.NextSequence++);
        fixed->SetCrc();
        try {
            world.Buffer.Receive(std::move(fixed));
        } catch (const ECustomPacketBuffer&) {
        }
    }
    world.Clock.Advance(7);
    Drain(world.Buffer);

    // 2. The input as a command body of the type its first two bytes name.
    if (size >= 2) {
        std::uint16_t type = LoadLE<std::uint16_t>(input, 0);
        // The own departure pauses half a second by design; keep the fuzzer moving.
        if (type == ctNotifyPlayerLeftScope) type = ctNotifyPlayerEnteredScope;
        auto packet = TPacket::NewCommand(type, Player, CommandHeaderSize + size - 2);
        std::copy(data + 2, data + size, packet->MutableBytes().begin() + CommandHeaderSize);
        world.Client.HandleDelivered(std::move(packet));
    }
    if (world.Client.Channels().Count() > 2000 || world.Client.Players().Count() > 2000) {
        world.Client.Channels().Clear();
        world.Client.Players().Clear();
    }
    return 0;
}
