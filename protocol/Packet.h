#pragma once

// One datagram and its peer. Whoever holds a packet owns it; queues take ownership on push and hand
// it on at pop. A packet is used by one thread at a time.

#include "base/Exception.h"
#include "base/MemoryStream.h"
#include "platform/NetAddress.h"
#include "protocol/PacketHeaders.h"

#include <cstdint>
#include <memory>

namespace qb {

QB_DECLARE_EXCEPTION(EPacket, Exception);

// The text every header failure raises ("bad packet").
inline constexpr const char* BadPacketText = "错误包";

class TPacketMemoryStream : public TMemoryStream {
public:
    // Every datagram fits the inline buffer; only reassembled commands reach the heap.
    static constexpr std::size_t InlineCapacity = 1024;

    TPacketMemoryStream() noexcept
        : TMemoryStream(1024, "SPacketMemoryStreamError", FInlineBuffer, InlineCapacity) {}

    // Copies the bytes of another packet and rewinds to position 0.
    void CopyFrom(const TPacketMemoryStream& packet) { LoadFromStream(packet); }

    // First word of the datagram (0 when shorter than two bytes).
    std::uint16_t Class() const noexcept { return LoadLE<std::uint16_t>(Bytes(), 0); }

    // Each true only when the class matches and the size reaches the class minimum.
    bool IsCommand() const noexcept { return Is(pkCommand); }
    bool IsAck() const noexcept { return Is(pkAck); }
    bool IsVoiceC2S() const noexcept { return Is(pkVoiceC2S); }
    bool IsVoiceS2C() const noexcept { return Is(pkVoiceS2C); }
    bool IsMaint() const noexcept { return Is(pkMaint); }

    // Commands and maintenance packets: the checksum test; acknowledgements and voice: true;
    // anything else: false.
    bool IsValid() const noexcept;
    // True when the stored checksum matches. Raises EPacket for a packet of no known class; true for
    // acknowledgements and voice packets. Leaves the bytes unchanged.
    bool CheckCrc() const;
    // Computes and stores the checksum of a command or maintenance packet; nothing for the others;
    // EPacket for a packet of no known class.
    void SetCrc();

    // Offsets 8 and 4 of any known class; EPacket otherwise.
    std::uint32_t PlayerId() const;
    std::uint32_t ConnectionId() const;

    // Header views. Each raises EPacket when the packet is not of that class.
    TCommandHeader Command();
    TAckHeader Ack();
    TMaintHeader Maint();
    TVoiceC2SHeader VoiceC2S();
    TVoiceS2CHeader VoiceS2C();
    TConstCommandHeader Command() const;
    TConstAckHeader Ack() const;
    TConstMaintHeader Maint() const;
    TConstVoiceC2SHeader VoiceC2S() const;
    TConstVoiceS2CHeader VoiceS2C() const;

private:
    bool Is(TPacketClass cls) const noexcept;
    const TPacketClassInfo& KnownClass() const;

    std::uint8_t FInlineBuffer[InlineCapacity];
};

class TPacket final : public TPacketMemoryStream {
public:
    TPacket() = default;

    // Packet objects are recycled through a process-wide free list, so the packet paths do not
    // allocate once they have warmed up.
    static void* operator new(std::size_t size);
    static void operator delete(void* memory, std::size_t size) noexcept;

    // Starts a packet: `totalSize` zero bytes with the class (and, for commands and maintenance
    // packets, the type) and PlayerId filled in; the position is left after the header, where the
    // body is written. The transport fills the remaining header fields when the packet leaves.
    static std::unique_ptr<TPacket> NewCommand(std::uint16_t type, std::uint32_t playerId,
                                               std::size_t totalSize = CommandHeaderSize);
    static std::unique_ptr<TPacket> NewMaint(std::uint16_t type, std::uint32_t playerId,
                                             std::size_t totalSize = MaintHeaderSize);
    static std::unique_ptr<TPacket> NewAck(std::uint32_t connectionId, std::uint32_t playerId, std::uint32_t sequence,
                                           std::uint16_t resendCount);
    static std::unique_ptr<TPacket> NewVoiceC2S(std::uint8_t flags, std::uint8_t codec, std::uint32_t playerId,
                                                std::uint16_t talkCounter, std::size_t totalSize = VoiceC2SHeaderSize);
    // A packet holding a received datagram.
    static std::unique_ptr<TPacket> FromDatagram(ByteSpan datagram, const TNetAddress& peer = {});

    const TNetAddress& Peer() const noexcept { return FPeer; }
    void SetPeer(const TNetAddress& peer) noexcept { FPeer = peer; }

    // A copy of the bytes and the peer, position 0.
    std::unique_ptr<TPacket> Clone() const;

private:
    void Start(std::uint16_t cls, std::size_t totalSize, std::size_t headerSize);
    TNetAddress FPeer;
};

} // namespace qb
