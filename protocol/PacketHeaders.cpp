/*
 * Looks up a datagram's first little-endian word in a five-row class table, giving its size rules
 * and checksum offset, and classifies raw datagrams by that lookup.
 */
#include "protocol/PacketHeaders.h"

#include <array>

namespace qb {

namespace {

constexpr std::array<TPacketClassInfo, 5> Classes = {{
    {pkCommand, "Command", 24, CommandHeaderSize, 20},
    {pkAck, "Ack", 16, AckSize, std::nullopt},
    {pkVoiceC2S, "VoiceC2S", 16, VoiceC2SHeaderSize, std::nullopt},
    {pkVoiceS2C, "VoiceS2C", 22, VoiceS2CHeaderSize, std::nullopt},
    {pkMaint, "Maint", 20, MaintHeaderSize, 16},
}};

} // namespace

const TPacketClassInfo* FindPacketClass(std::uint16_t cls) noexcept {
    for (const auto& info : Classes)
        if (info.Class == cls) return &info;
    return nullptr;
}

std::optional<TPacketClass> ClassifyDatagram(ByteSpan datagram) noexcept {
    if (datagram.size() < 2) return std::nullopt;
    const TPacketClassInfo* info = FindPacketClass(LoadLE<std::uint16_t>(datagram, 0));
    // A known class word on a short datagram is rejected. For example, a 10-byte datagram starting
    // with the Ack word (minimum 16) yields none.
    if (info == nullptr || datagram.size() < info->MinSize) return std::nullopt;
    return info->Class;
}

} // namespace qb
