// The Speex packet decoder over arbitrary bytes: never writes past the caller's capacity, never claims
// more samples than it has room for or than the packet announces.

#include "sound/SpeexCodec.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qb;
    static const bool loaded = LoadSpeexLibrary() == 0;
    if (!loaded) std::abort();
    if (size < 2) return 0;
    // The first two bytes pick the capacity (up to a bit over six full packets); the rest is the packet.
    int capacity = (data[0] | (data[1] << 8)) % 5000;
    const std::uint8_t* packet = data + 2;
    int length = static_cast<int>(size - 2);

    static TSpeexCoder decoder;
    if (decoder.State == nullptr) qbSpeexDecoderInit(decoder);
    const float guard = -1.5e30f;
    std::vector<float> out(static_cast<std::size_t>(capacity) + 256, guard);
    int samples = capacity;
    try {
        qbSpeexDecode(decoder, packet, length, out.data(), samples);
    } catch (const ESpeexError&) {
    }
    if (samples < 0 || samples > capacity || samples % 160 != 0) std::abort();
    if (length > 0 && samples > 160 * packet[0]) std::abort();
    for (std::size_t i = static_cast<std::size_t>(capacity); i < out.size(); ++i)
        if (out[i] != guard) std::abort();
    return 0;
}
