// The voice decoders over arbitrary bytes: never write past the caller's capacity, never report more
// samples than fit. Byte 0 picks the decoder and the capacity; the rest is the payload.

#include "sound/AcmCelp.h"
#include "sound/Hvdi.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr std::int16_t Fill = 0x3C3C;
constexpr std::size_t Guard = 32;

void DecodeHvdi(const std::uint8_t* data, std::size_t size, std::uint8_t selector) {
    static std::unique_ptr<qb::THvdiDecState, void (*)(qb::THvdiDecState*)> state(qb::hvdiNewDecState(),
                                                                                  qb::hvdiDeleteDecState);
    // Give the payload our header half of the time so the frame decoders are reached, not just the parser.
    std::vector<std::uint8_t> packet(data, data + size);
    if ((selector & 1) != 0 && packet.size() >= 4) {
        packet[0] = 0xC9;
        packet[1] = 0x5A;
        packet[2] = (selector & 2) != 0 ? qb::HvdiCodecGsm : qb::HvdiCodecCelp;
    }
    const int capacity = (selector >> 2) * 40;
    std::vector<std::int16_t> out(static_cast<std::size_t>(capacity) + Guard, Fill);
    int n = qb::hvdiPacketDecode(packet.data(), static_cast<int>(packet.size()), out.data(), capacity, nullptr,
                                 state.get());
    if (n > capacity) std::abort();
    if (!std::all_of(out.begin() + capacity, out.end(), [](std::int16_t s) { return s == Fill; })) std::abort();
    int voice = qb::hvdiPacketIsVoice(packet.data(), static_cast<int>(packet.size()));
    if (voice != 0 && voice != 1) std::abort();
}

void DecodeAcmCelp(const std::uint8_t* data, std::size_t size) {
    static qb::TACMCelpDecompressor decompressor;
    if (!decompressor.Convertor->Active()) decompressor.Open();
    auto in = decompressor.InBuffer();
    std::fill(in.begin(), in.end(), std::uint8_t{0});
    std::copy_n(data, std::min(size, in.size()), in.begin());
    int n = decompressor.Convert();
    if (n < 0 || static_cast<std::size_t>(n) > decompressor.OutBuffer().size()) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t selector = data[0];
    if ((selector & 0x80) != 0)
        DecodeAcmCelp(data + 1, size - 1);
    else
        DecodeHvdi(data + 1, size - 1, selector);
    return 0;
}
