// Counts the heap allocations of the calling thread around the voice entry points, so it lives in a test
// binary of its own. The capture and playback blocks run on audio threads, where an allocation can stall.

#include "protocol/Client.h"
#include "protocol/Notifications.h"
#include "protocol/PacketHeaders.h"
#include "sound/Codecs.h"
#include "sound/SpeexCodec.h"
#include "tests/support/SpeechQuality.h"
#include "tests/support/VoiceServerFixture.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <new>

// The replaced allocation functions live in their own file, out of the optimiser's sight at the call sites.
void StartCountingAllocations() noexcept;
long StopCountingAllocations() noexcept;

namespace qb {
namespace {

template <class F>
long AllocationsOf(F&& f) {
    StartCountingAllocations();
    f();
    return StopCountingAllocations();
}

TEST(VoiceAllocation, sending_a_block_allocates_nothing_but_its_packets) {
    testing::TVoiceServerFixture server;
    auto speaker = server.Connect("speaker", "Speex");
    ASSERT_TRUE(speaker);
    TClient& client = *speaker->Client;
    client.SetPushToTalk(true);
    client.SetPushToTalkKey(true);
    const auto speech = testing::SpeechPhrases(745 * 300);
    std::vector<float> block(745);
    auto store = [&](int k) {
        std::copy_n(speech.begin() + k * 745, 745, block.begin());
        float gain = 0;
        EXPECT_TRUE(client.snd_StoreSoundData(block.data(), 745, gain));
    };
    for (int k = 0; k < 100; ++k)
        store(k); // warm the packet pool
    long packets = 0;
    const long allocations = AllocationsOf([&] {
        for (int k = 100; k < 300; ++k)
            store(k);
    });
    packets = 200 * 745 / GetSendSamples(10);
    // A pooled packet costs at most its object; nothing else may allocate per block.
    EXPECT_LE(allocations, packets) << "blocks: 200, packets: " << packets;
}

TEST(VoiceAllocation, mixing_a_block_of_several_speakers_allocates_nothing) {
    testing::TVoiceServerFixture server;
    auto listener = server.Connect("listener", "Speex");
    ASSERT_TRUE(listener);
    TClient& client = *listener->Client;
    TSpeexCoder encoder;
    qbSpeexEncoderInit(encoder);
    qbSpeexSetMode(encoder, 10 - FirstSpeexCodec);
    const std::uint32_t speakers[] = {9001, 9002, 9003, 9004};
    for (std::uint32_t id : speakers) {
        TPlayerRecord p;
        p.PlayerId = id;
        p.ChannelId = static_cast<std::uint32_t>(client.OwnChannelId());
        p.Nickname = "s" + std::to_string(id);
        client.HandleDelivered(BuildPlayerEnteredScope(client.OwnPlayerId(), p));
    }
    const auto speech = testing::SpeechPhrases(800 * 400);
    std::vector<float> frame(800);
    std::uint16_t number = 0;
    auto feed = [&](int k) {
        std::copy_n(speech.begin() + (k % 400) * 800, 800, frame.begin());
        std::uint8_t encoded[1024];
        int bytes = sizeof encoded;
        qbSpeexEncode(encoder, 800, frame.data(), bytes, encoded);
        for (std::uint32_t id : speakers) {
            std::vector<std::uint8_t> datagram(VoiceS2CHeaderSize + static_cast<std::size_t>(bytes));
            StoreLE<std::uint16_t>(datagram, 0, pkVoiceS2C);
            datagram[3] = 10;
            StoreLE<std::uint32_t>(datagram, 16, id);
            StoreLE<std::uint16_t>(datagram, 20, number);
            std::copy_n(encoded, bytes, datagram.begin() + VoiceS2CHeaderSize);
            client.HandleDelivered(TPacket::FromDatagram(datagram));
        }
        ++number;
    };
    std::vector<float> out(800);
    int mixed = 0;
    auto play = [&] { mixed += client.MixPlayback(out.data(), 800) ? 1 : 0; };
    for (int k = 0; k < 60; ++k) { // past the start-up delay and the first speaking notifications
        feed(k);
        play();
    }
    const int before = mixed;
    long allocations = 0;
    for (int k = 60; k < 260; ++k) {
        feed(k);
        allocations += AllocationsOf(play);
    }
    EXPECT_EQ(mixed - before, 200) << "every block had voice to mix";
    EXPECT_EQ(allocations, 0);
    qbSpeexEncoderDone(encoder);
}

} // namespace
} // namespace qb
