// Counts the heap allocations of the calling thread around the voice entry points, so it lives in a test
// binary of its own. The capture and playback blocks run on audio threads, where an allocation can stall.

#include "protocol/Client.h"
#include "protocol/Notifications.h"
#include "protocol/PacketHeaders.h"
#include "sound/AcmCelp.h"
#include "sound/Codecs.h"
#include "sound/Hvdi.h"
#include "sound/SpeexCodec.h"
#include "tests/protocol/AllocationCounter.h"
#include "tests/support/SpeechQuality.h"
#include "tests/support/VoiceServerFixture.h"
#include "tests/support/WaitUntil.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace qb {
namespace {

// One codec of every family, each in the fixture's channel of that codec.
struct TFamilyCase {
    const char* Channel;
    int Codec;
};
// Each pair is checked against the fixture by the ASSERT_EQ on CurrentCodec, so a channel whose
// codec differs stops the test instead of measuring the wrong codec. Channel also becomes the test
// name through CaseName, so each must be unique and usable in a gtest name.
constexpr TFamilyCase FamilyCases[] = {{"Speex", 10}, {"GSM", 3}, {"CELP", 1}, {"ACM", 4}};

// gtest uses this overload to print a parameter in failure messages, for example "GSM (codec 3)".
void PrintTo(const TFamilyCase& c, std::ostream* os) {
    *os << c.Channel << " (codec " << c.Codec << ")";
}

std::string CaseName(const ::testing::TestParamInfo<TFamilyCase>& info) {
    return info.param.Channel;
}

// Encodes payloads of one codec as another client would send them.
class TPayloadEncoder {
public:
    // The family is looked up once, and only that family's coder is prepared. The Speex mode is
    // the codec's offset from FirstSpeexCodec. The HawkVoice state in FHv is created for every
    // family by its member initializer, but it is set up only here.
    explicit TPayloadEncoder(int codec) : FCodec(codec), FFamily(FindCodec(codec)->Family) {
        switch (FFamily) {
        case TCodecFamily::Speex:
            qbSpeexEncoderInit(FSpeex);
            qbSpeexSetMode(FSpeex, codec - FirstSpeexCodec);
            break;
        case TCodecFamily::HawkVoice:
            hvdiEncStateSetCodec(FHv.get(), FindCodec(codec)->EncoderSetting);
            break;
        case TCodecFamily::Acm:
            FCelp.Open();
            break;
        }
    }

    int Samples() const { return GetSendSamples(FCodec); }

    // Reads exactly Samples() values from pcm. Returns a view into FOut that the next call
    // overwrites. The Speex branch builds a float vector, and the second test calls this only
    // outside its measured lambdas, so that allocation is never counted.
    std::span<const std::uint8_t> Encode(const std::int16_t* pcm) {
        const int n = Samples();
        int bytes = 0;
        switch (FFamily) {
        case TCodecFamily::Speex: {
            std::vector<float> samples(pcm, pcm + n);
            bytes = static_cast<int>(FOut.size());
            qbSpeexEncode(FSpeex, n, samples.data(), bytes, FOut.data());
            break;
        }
        case TCodecFamily::HawkVoice:
            bytes = hvdiPacketEncode(FOut.data(), n, pcm, static_cast<int>(FOut.size()), nullptr, FHv.get());
            break;
        case TCodecFamily::Acm: {
            // ACM takes little-endian PCM, two bytes per sample, in its input buffer. Convert
            // returns the compressed byte count, which is copied into FOut.
            auto in = FCelp.InBuffer();
            for (int i = 0; i < n; ++i)
                StoreLE<std::int16_t>(in, static_cast<std::size_t>(i) * 2, pcm[i]);
            bytes = FCelp.Convert();
            std::copy_n(FCelp.OutBuffer().begin(), bytes, FOut.begin());
            break;
        }
        }
        // A non-positive count fails the test, and the returned span is clamped to zero bytes so
        // first() never receives a negative size.
        EXPECT_GT(bytes, 0) << "codec " << FCodec;
        return std::span(FOut).first(static_cast<std::size_t>(std::max(bytes, 0)));
    }

private:
    int FCodec;
    TCodecFamily FFamily;
    TSpeexCoder FSpeex;
    std::unique_ptr<THvdiEncState, void (*)(THvdiEncState*)> FHv{hvdiNewEncState(), hvdiDeleteEncState};
    TACMCelpCompressor FCelp;
    // One output buffer of HvdiMaxPacket bytes is shared by all three families.
    std::array<std::uint8_t, HvdiMaxPacket> FOut{};
};

// The write thread sends on its own time: waits (up to 10 s) until it has sent `count` datagrams in all.
bool SentAtLeast(TClient& client, std::int64_t count) {
    // Polls the client's statistics. On timeout it returns false, and the caller reports that with
    // EXPECT_TRUE rather than aborting.
    return testing::WaitUntil([&] { return client.GetStatistics().PacketsSent >= count; }, std::chrono::seconds(10));
}

class VoiceAllocation : public ::testing::TestWithParam<TFamilyCase> {};

TEST_P(VoiceAllocation, sending_a_block_allocates_nothing_but_its_packets) {
    testing::TVoiceServerFixture server;
    auto speaker = server.Connect("speaker", GetParam().Channel);
    ASSERT_TRUE(speaker);
    TClient& client = *speaker->Client;
    ASSERT_EQ(client.CurrentCodec(), GetParam().Codec);
    ASSERT_FALSE(client.CodecUnusable());
    client.SetPushToTalk(true);
    client.SetPushToTalkKey(true);
    // 300 blocks of 745 samples: the first 100 warm up and the next 200 are measured.
    const auto speech = testing::SpeechPhrases(745 * 300);
    std::vector<float> block(745);
    auto store = [&](int k) {
        std::copy_n(speech.begin() + k * 745, 745, block.begin());
        float gain = 0;
        EXPECT_TRUE(client.snd_StoreSoundData(block.data(), 745, gain));
    };
    for (int k = 0; k < 100; ++k)
        store(k); // warm the packet pool
    const auto sentBefore = client.GetStatistics().PacketsSent;
    const long allocations = AllocationsOf([&] {
        for (int k = 100; k < 300; ++k)
            store(k);
    });
    // This is the expected packet count, using integer division. For example, a codec sending 160
    // samples gives 200*745/160 = 149000/160 = 931 packets. The same count is the allocation
    // allowance below.
    const long packets = 200 * 745 / GetSendSamples(GetParam().Codec);
    EXPECT_TRUE(SentAtLeast(client, sentBefore + packets)) << "the blocks were encoded and handed over";
    // A pooled packet costs at most its object; nothing else may allocate per block.
    EXPECT_LE(allocations, packets) << "blocks: 200, packets: " << packets;
}

TEST_P(VoiceAllocation, filing_and_mixing_the_voice_of_several_speakers_allocates_nothing) {
    testing::TVoiceServerFixture server;
    auto listener = server.Connect("listener", GetParam().Channel);
    ASSERT_TRUE(listener);
    TClient& client = *listener->Client;
    TPayloadEncoder encoder(GetParam().Codec);
    // Each id is announced through BuildPlayerEnteredScope in the listener's own channel before
    // any voice from it is filed.
    const std::uint32_t speakers[] = {9001, 9002, 9003, 9004};
    for (std::uint32_t id : speakers) {
        TPlayerRecord p;
        p.PlayerId = id;
        p.ChannelId = static_cast<std::uint32_t>(client.OwnChannelId());
        p.Nickname = "s" + std::to_string(id);
        client.HandleDelivered(BuildPlayerEnteredScope(client.OwnPlayerId(), p));
    }
    constexpr int Block = 800;
    const int perPacket = encoder.Samples();
    // The speech holds 400 packets' worth. feed indexes it with number % 400, so the source
    // replays while the sequence number keeps rising.
    const auto speech = testing::SpeechPhrases(perPacket * 400);
    std::uint16_t number = 0;
    long fed = 0;
    long filingAllocations = 0;
    std::vector<std::unique_ptr<TPacket>> packets;
    auto feed = [&] {
        auto payload = encoder.Encode(speech.data() + (number % 400) * perPacket);
        // Only the four packets of the current round are delivered. Clearing here and building the
        // datagrams both happen outside the measured window.
        packets.clear();
        for (std::uint32_t id : speakers) {
            // The header is built by hand: the type at offset 0, the codec byte at 3, the speaker
            // id at 16 and the sequence number at 20. The payload follows at VoiceS2CHeaderSize.
            std::vector<std::uint8_t> datagram(VoiceS2CHeaderSize + payload.size());
            StoreLE<std::uint16_t>(datagram, 0, pkVoiceS2C);
            datagram[3] = static_cast<std::uint8_t>(GetParam().Codec);
            StoreLE<std::uint32_t>(datagram, 16, id);
            StoreLE<std::uint16_t>(datagram, 20, number);
            std::copy(payload.begin(), payload.end(), datagram.begin() + VoiceS2CHeaderSize);
            packets.push_back(TPacket::FromDatagram(datagram));
        }
        // The event thread files under the voice lock, which the playback thread waits for.
        filingAllocations += AllocationsOf([&] {
            for (const auto& packet : packets)
                client.HandleVoicePacket(*packet);
        });
        ++number;
        fed += perPacket;
    };
    std::vector<float> out(Block);
    int mixed = 0;
    // Keeps two blocks of voice ahead of the mix, so that no speaker runs dry.
    auto feedAhead = [&] {
        // fed counts samples filed per speaker, and mixed*Block counts samples consumed. With
        // perPacket 160 and mixed 0, it feeds until fed reaches 1760, which takes 11 packets.
        while (fed - static_cast<long>(mixed) * Block < 2 * Block + perPacket)
            feed();
    };
    float loudest = 0;
    // mixed grows only when MixPlayback reports that it produced voice. The count below depends on
    // this.
    auto play = [&] { mixed += client.MixPlayback(out.data(), Block) ? 1 : 0; };
    for (int k = 0; k < 60; ++k) { // past the start-up delay and the first speaking notifications
        feedAhead();
        play();
    }
    // filingAllocations is reset so that only filing during the 200 measured blocks is judged.
    const int before = mixed;
    filingAllocations = 0;
    long allocations = 0;
    for (int k = 60; k < 260; ++k) {
        feedAhead();
        // Only play is measured. The encoding and datagram building in feedAhead run outside the
        // counter.
        allocations += AllocationsOf(play);
        for (float v : out)
            loudest = std::max(loudest, std::abs(v));
    }
    // Requires every one of the 200 measured calls to return true, not just most of them.
    EXPECT_EQ(mixed - before, 200) << "every block had voice to mix";
    // A silent mix leaves loudest at 0, so this shows real decoded samples reached the output.
    EXPECT_GT(loudest, 1000.0f) << "the packets were decoded";
    EXPECT_EQ(allocations, 0) << "mixing";
    EXPECT_EQ(filingAllocations, 0) << "filing";
}

INSTANTIATE_TEST_SUITE_P(EveryFamily, VoiceAllocation, ::testing::ValuesIn(FamilyCases), CaseName);

// The local test mode codes and decodes on the capture thread and plays on the playback thread. Codec 0 is
// the default test codec; one codec of each other family besides.
class VoiceLoopbackAllocation : public ::testing::TestWithParam<int> {};

TEST_P(VoiceLoopbackAllocation, the_loopback_test_codes_and_plays_without_allocating) {
    testing::TVoiceServerFixture server;
    auto user = server.Connect("user", "Lobby");
    ASSERT_TRUE(user);
    TClient& client = *user->Client;
    // The assert confirms the requested codec was accepted, not replaced by another.
    client.SetLoopbackCodec(GetParam());
    ASSERT_EQ(client.LoopbackCodecInUse(), GetParam());
    client.SetLoopback(true);
    client.SetPushToTalk(true);
    client.SetPushToTalkKey(true);
    constexpr int Block = 745;
    const auto speech = testing::SpeechPhrases(Block * 300);
    std::vector<float> in(Block), out(Block);
    float loudest = 0;
    // One capture block and one playback block run on this same thread. Both paths therefore fall
    // inside AllocationsOf.
    auto step = [&](int k) {
        std::copy_n(speech.begin() + k * Block, Block, in.begin());
        float gain = 0;
        client.snd_StoreSoundData(in.data(), Block, gain);
        if (client.MixPlayback(out.data(), Block))
            for (float v : out)
                loudest = std::max(loudest, std::abs(v));
    };
    for (int k = 0; k < 100; ++k)
        step(k);
    // The warm-up's peak is discarded so that only the measured 200 steps must bring the voice
    // back.
    loudest = 0;
    const long allocations = AllocationsOf([&] {
        for (int k = 100; k < 300; ++k)
            step(k);
    });
    EXPECT_EQ(allocations, 0);
    EXPECT_GT(loudest, 1000.0f) << "the test voice came back";
}

INSTANTIATE_TEST_SUITE_P(EveryFamily, VoiceLoopbackAllocation, ::testing::Values(0, 3, 4, 10),
                         [](const ::testing::TestParamInfo<int>& info) {
                             // Names become codec0, codec3, codec4 and codec10.
                             return "codec" + std::to_string(info.param);
                         });

} // namespace
} // namespace qb
