// Datagram classification, checksum and header access on arbitrary bytes.

#include "protocol/Crc32.h"
#include "protocol/FIFOList.h"
#include "protocol/Packet.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qb;
    auto packet = TPacket::FromDatagram(ByteSpan(data, size));
    auto cls = ClassifyDatagram(packet->Bytes());
    bool known = cls.has_value();
    if (known != (packet->IsCommand() || packet->IsAck() || packet->IsVoiceC2S() || packet->IsVoiceS2C() ||
                  packet->IsMaint()))
        std::abort();
    bool valid = packet->IsValid();
    try {
        bool crcOk = packet->CheckCrc();
        if (crcOk != valid) std::abort();
        (void)packet->PlayerId();
        (void)packet->ConnectionId();
        // Setting the checksum always makes a known packet valid, and re-checking leaves it unchanged.
        packet->SetCrc();
        if (!packet->IsValid()) std::abort();
    } catch (const EPacket&) {
        if (known) std::abort();
    }
    TFIFOList queue(2, 4, 2);
    queue.Push(packet->Clone());
    std::uint32_t player = 0;
    (void)queue.PeekPlayer(player);
    (void)Crc32WithZeroedField(ByteSpan(data, size), size / 2);
    return 0;
}
