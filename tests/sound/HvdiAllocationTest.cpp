// Counts heap allocations (tests/protocol/AllocationCounter), so it lives in a test binary of its own. The
// HawkVoice calls run on the capture thread (encode), the event thread under the voice lock (packet check)
// and the playback thread (decode).

#include "sound/Hvdi.h"
#include "tests/protocol/AllocationCounter.h"
#include "tests/support/SpeechQuality.h"

#include <array>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace qb {
namespace {

TEST(HvdiAllocation, the_counter_sees_operator_new_and_the_c_allocator) {
    const long cxx = AllocationsOf([] {
        int* volatile p = new int(1);
        delete p;
    });
    EXPECT_EQ(cxx, 1);
    const long c = AllocationsOf([] {
        void* volatile p = std::malloc(16);
        std::free(p);
    });
    EXPECT_EQ(c, CountingCAllocations() ? 1 : 0);
}

// Packets of the listed library codecs, in turn, from one fresh encoder to one fresh decoder: the first packet
// of each codec is where a state made on demand would allocate.
struct TSequence {
    const char* What;
    std::vector<int> Codecs;
    int Samples;
};

TEST(HvdiAllocation, fresh_states_code_check_and_decode_either_codec_without_allocating) {
    const TSequence cases[] = {
        {"gsm", {HvdiCodecGsm}, 480},
        {"low rate", {HvdiCodecCelp}, 2160},
        {"gsm then low rate", {HvdiCodecGsm, HvdiCodecCelp, HvdiCodecGsm}, 800},
        {"low rate then gsm", {HvdiCodecCelp, HvdiCodecGsm}, 480},
    };
    const auto speech = testing::SpeechLike(2160);
    for (const auto& c : cases) {
        std::unique_ptr<THvdiEncState, void (*)(THvdiEncState*)> enc(hvdiNewEncState(), hvdiDeleteEncState);
        std::unique_ptr<THvdiDecState, void (*)(THvdiDecState*)> dec(hvdiNewDecState(), hvdiDeleteDecState);
        ASSERT_TRUE(enc && dec) << c.What;
        std::array<std::uint8_t, HvdiMaxPacket> packet{};
        std::vector<std::int16_t> out(4096);
        for (int codec : c.Codecs) {
            int bytes = 0, voice = 0, decoded = 0;
            const long allocations = AllocationsOf([&] {
                hvdiEncStateSetCodec(enc.get(), codec);
                bytes = hvdiPacketEncode(packet.data(), c.Samples, speech.data(), HvdiMaxPacket, nullptr, enc.get());
                voice = hvdiPacketIsVoice(packet.data(), bytes);
                decoded = hvdiPacketDecode(packet.data(), bytes, out.data(), static_cast<int>(out.size()), nullptr,
                                           dec.get());
            });
            EXPECT_EQ(allocations, 0) << c.What << ", codec " << codec;
            EXPECT_GT(bytes, 0) << c.What << ", codec " << codec;
            EXPECT_EQ(voice, 1) << c.What << ", codec " << codec;
            EXPECT_EQ(decoded, c.Samples) << c.What << ", codec " << codec;
        }
    }
}

} // namespace
} // namespace qb
