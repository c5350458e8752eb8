/*
 * Drives TPlayerSoundData, the playback buffer that files numbered voice packets into a window of
 * slots, decodes them into a float ring after an adaptive delay, and gives the mixer the ring in
 * one or two pieces. VoicePacket builds the packets around GSM payloads from the linked HawkVoice
 * library, Speex payloads or CELP payloads, and the expected audio comes from decoding the same
 * payloads directly in number order. Pull and PlayOut copy the mixer's loop: ask with
 * GetSoundDataBufferPointer, call Advance every block and treat a refusal as silence until Playing
 * turns false. LogCapture checks the warnings and errors the buffer writes.
 */
#include "sound/PlayerSoundData.h"

#include "base/Bytes.h"
#include "base/LogFile.h"
#include "sound/AcmCelp.h"
#include "sound/Hvdi.h"
#include "sound/SoundFormat.h"
#include "sound/SpeexCodec.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "tests/support/LogCapture.h"
#include <iterator>
#include <memory>
#include <numbers>
#include <string>
#include <unistd.h>
#include <vector>

namespace qb {
namespace {


using Samples = std::vector<float>;
using Bytes = std::vector<std::uint8_t>;

// Pull uses the ring size to check that each returned pointer lies inside buffer.Ring().
constexpr int Ring = TPlayerSoundData::RingSize;
// These values go into header byte 3; SpeexCodec - 5 also serves as the Speex mode.
constexpr std::uint8_t GsmCodec = 2;
constexpr std::uint8_t SpeexCodec = 8;

using LogCapture = qb::testing::TLogCapture;

// Header layout as built here: a little-endian marker at 0, the codec at 3, the talk number at 14,
// a fixed 32-bit 7 at 16 and the packet number at 20; the other header bytes are zero. Logged
// warnings show the talk number as "speak".
Bytes VoicePacket(std::uint16_t number, std::uint16_t talk, std::uint8_t codec, const Bytes& payload) {
    Bytes p(TPlayerSoundData::HeaderSize + payload.size(), 0);
    StoreLE<std::uint16_t>(p, 0, 0xBEF3);
    p[3] = codec;
    StoreLE<std::uint16_t>(p, 14, talk);
    StoreLE<std::uint32_t>(p, 16, 7);
    StoreLE<std::uint16_t>(p, 20, number);
    std::copy(payload.begin(), payload.end(), p.begin() + TPlayerSoundData::HeaderSize);
    return p;
}

// A tone whose amplitude and pitch identify the packet it went into.
std::vector<std::int16_t> Tone(int count, int seed) {
    // Seed k gives amplitude 2000 + 900k at 200 + 70k Hz; seed 2, for example, gives 3800 at 340
    // Hz.
    std::vector<std::int16_t> out(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(
            (2000 + 900 * seed) * std::sin(2.0 * std::numbers::pi * (200.0 + 70.0 * seed) * i / VoiceRate));
    return out;
}

// GSM payloads through the linked-in voice library, plus the reference decoding of any packet order.
class GsmSource {
public:
    // One GSM encoder serves every Payload call, so payloads carry encoder history in the order
    // they are made.
    GsmSource() : FEncoder(hvdiNewEncState()) { hvdiEncStateSetCodec(FEncoder, HvdiCodecGsm); }
    ~GsmSource() { hvdiDeleteEncState(FEncoder); }
    Bytes Payload(int seed) {
        auto pcm = Tone(480, seed);
        Bytes out(HvdiMaxPacket);
        int n = hvdiPacketEncode(out.data(), 480, pcm.data(), HvdiMaxPacket, nullptr, FEncoder);
        out.resize(static_cast<std::size_t>(n));
        return out;
    }
    // What a decoder fed `payloads` in this order produces.
    static Samples Decode(const std::vector<Bytes>& payloads) {
        // A fresh decoder, like the one inside a new buffer, so its output matches the buffer's
        // when fed the same order.
        THvdiDecState* dec = hvdiNewDecState();
        Samples all;
        std::vector<std::int16_t> pcm(4096);
        for (const Bytes& p : payloads) {
            int n = hvdiPacketDecode(p.data(), static_cast<int>(p.size()), pcm.data(), 4096, nullptr, dec);
            for (int i = 0; i < n; ++i)
                all.push_back(pcm[static_cast<std::size_t>(i)]);
        }
        hvdiDeleteDecState(dec);
        return all;
    }

private:
    THvdiEncState* FEncoder;
};

Samples Zeros(int n) {
    return Samples(static_cast<std::size_t>(n), 0.0f);
}
Samples Concat(std::initializer_list<Samples> parts) {
    Samples out;
    for (const Samples& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Pulls `n` samples as the mixer does; an empty result when the buffer answers false.
Samples Pull(TPlayerSoundData& buffer, int n) {
    const float* first = nullptr;
    const float* second = nullptr;
    // The counts start at -1, so an answer of true that leaves them unset fails the sum check.
    int firstCount = -1;
    int secondCount = -1;
    Samples out;
    // On true, the first piece ends no later than the ring's end, and any second piece starts at
    // the ring's beginning.
    if (buffer.GetSoundDataBufferPointer(n, first, firstCount, secondCount, second)) {
        const float* ringBegin = buffer.Ring().data();
        const float* ringEnd = ringBegin + Ring;
        EXPECT_EQ(firstCount + secondCount, n);
        EXPECT_TRUE(first >= ringBegin && first + firstCount <= ringEnd);
        if (secondCount > 0) {
            EXPECT_TRUE(second == ringBegin && second + secondCount <= ringEnd);
        }
        out.assign(first, first + firstCount);
        if (secondCount > 0) out.insert(out.end(), second, second + secondCount);
    }
    // Advance follows every request, answered or not, as in the mixer's block loop.
    buffer.Advance();
    return out;
}

// The playback timeline in blocks of `block`: silence while the buffer answers false, until it stops.
Samples PlayOut(TPlayerSoundData& buffer, int block = 160) {
    Samples timeline;
    // The limit of 1000 blocks stops the test if the buffer never stops playing.
    for (int guard = 0; guard < 1000; ++guard) {
        Samples got = Pull(buffer, block);
        // A refusal while still Playing is the delay period and is recorded as zeros; a refusal
        // once Playing is false ends the timeline.
        if (got.empty()) {
            if (!buffer.Playing()) return timeline;
            got = Zeros(block);
        }
        timeline.insert(timeline.end(), got.begin(), got.end());
    }
    ADD_FAILURE() << "buffer never stopped playing";
    return timeline;
}

// The timeline must be `expected` followed by nothing but the zeros padding the last block.
void ExpectTimeline(const Samples& timeline, const Samples& expected, int block = 160) {
    // Rounds up to whole blocks: 4096 + 4 * 480 = 6016 samples at 160 per block give 38 blocks, so
    // 6080 samples with 64 pad zeros.
    const std::size_t padded = (expected.size() + block - 1) / block * block;
    ASSERT_EQ(timeline.size(), padded);
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(timeline[i], expected[i]) << "sample " << i;
    for (std::size_t i = expected.size(); i < padded; ++i)
        ASSERT_EQ(timeline[i], 0.0f) << "pad sample " << i;
}

class PlayerSoundDataTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        int rc = LoadSpeexLibrary();
        // Both 0 and -1 are accepted as a usable Speex library.
        ASSERT_TRUE(rc == 0 || rc == -1) << SpeexErrorText(rc);
    }
    GsmSource Gsm;
};

TEST_F(PlayerSoundDataTest, FirstPacketOpensSixteenNumberWindow) {
    LogCapture log;
    TPlayerSoundData buffer;
    // Packet 100 opens the window, so the 16 slots hold 100 to 115.
    ASSERT_TRUE(buffer.AddPacket(VoicePacket(100, 3, GsmCodec, Gsm.Payload(0))));
    for (int i = 0; i < TPlayerSoundData::SlotCount; ++i)
        EXPECT_EQ(buffer.SlotNumber(i), 100 + i);

    struct Case {
        std::uint16_t number;
        bool stored;
        const char* logged; // the warning, or nullptr
    };
    // 116 lies past the window and 99 before it; 115 fills the last slot; a second 100 is a
    // duplicate; 101 is new. That leaves 100, 115 and 101, which are the three filled slots
    // checked below.
    const Case cases[] = {
        {116, false, "WARNING,All,,packet nr 116 (speak 3) was not stored"},
        {99, false, "WARNING,All,,packet nr 99 (speak 3) was not stored"},
        {115, true, nullptr},
        {100, false, "WARNING,All,,packet nr 100 (speak 3) was already filled"},
        {101, true, nullptr},
    };
    for (const Case& c : cases) {
        const auto before = log.Messages().size();
        EXPECT_EQ(buffer.AddPacket(VoicePacket(c.number, 3, GsmCodec, Gsm.Payload(1))), c.stored) << c.number;
        auto messages = log.Messages();
        if (c.logged != nullptr) {
            ASSERT_EQ(messages.size(), before + 1) << c.number;
            EXPECT_EQ(messages.back(), c.logged);
        } else {
            EXPECT_EQ(messages.size(), before) << c.number;
        }
    }
    EXPECT_EQ(buffer.SlotsFilled(), 3);
}

TEST_F(PlayerSoundDataTest, RejectsUndecodablePackets) {
    LogCapture log;
    TPlayerSoundData buffer;
    ASSERT_TRUE(buffer.AddPacket(VoicePacket(10, 1, GsmCodec, Gsm.Payload(0))));
    struct Case {
        Bytes packet;
        const char* why;
    };
    // A default-built buffer has no CELP decoder, so codec 4 is refused here but accepted in
    // CelpPacketsDecodeThroughTheConvertor.
    const Case cases[] = {
        {VoicePacket(11, 1, GsmCodec, Bytes{1, 2, 3, 4, 5}), "library rejects the payload"},
        {VoicePacket(12, 1, 4, Bytes(36, 0x55)), "codec 4 without a CELP decoder"},
        {VoicePacket(13, 1, SpeexCodec, Bytes(600, 1)), "larger than a datagram"},
        {Bytes(21, 0), "shorter than the header"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(buffer.AddPacket(c.packet)) << c.why;
        EXPECT_TRUE(log.LastMessage().ends_with("was invalid")) << c.why;
    }
    EXPECT_EQ(buffer.SlotsFilled(), 1);
}

TEST_F(PlayerSoundDataTest, IdsOutsideTheCodecTableAreTakenAsHawkVoicePackets) {
    // HawkVoice packets describe themselves, so the codec byte need not name a codec of the table.
    struct Case {
        std::uint8_t Codec;
        Bytes Payload;
        bool Taken;
    };
    // The valid HawkVoice payloads are taken under codecs 13 and 200, but 36 bytes of 0x55 under
    // 200 are refused.
    const Case cases[] = {
        {13, Gsm.Payload(0), true},
        {200, Gsm.Payload(1), true},
        {200, Bytes(36, 0x55), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.Codec));
        LogCapture log;
        TPlayerSoundData buffer;
        EXPECT_EQ(buffer.AddPacket(VoicePacket(1, 1, c.Codec, c.Payload)), c.Taken);
        EXPECT_EQ(buffer.SlotsFilled(), c.Taken ? 1 : 0);
    }
}

TEST_F(PlayerSoundDataTest, OutOfOrderPacketsPlayInNumberOrder) {
    std::vector<Bytes> payloads;
    for (int i = 0; i < 4; ++i)
        payloads.push_back(Gsm.Payload(i));
    TPlayerSoundData buffer;
    for (int i : {0, 3, 1, 2})
        ASSERT_TRUE(buffer.AddPacket(VoicePacket(static_cast<std::uint16_t>(500 + i), 9, GsmCodec, payloads[i])));
    // Wait is the delay still to play, 4096 samples, before any sound.
    EXPECT_EQ(buffer.Wait(), 4096);
    // The expected audio decodes the payloads in number order, so the match shows the buffer
    // decodes by number, not by arrival.
    ExpectTimeline(PlayOut(buffer), Concat({Zeros(4096), GsmSource::Decode(payloads)}));
    EXPECT_FALSE(buffer.Playing());
}

TEST_F(PlayerSoundDataTest, PacketNumbersWrapFrom65535ToZero) {
    std::vector<Bytes> payloads;
    for (int i = 0; i < 5; ++i)
        payloads.push_back(Gsm.Payload(i));
    TPlayerSoundData buffer;
    const std::uint16_t numbers[] = {65533, 65534, 65535, 0, 1};
    for (int i : {0, 3, 4, 1, 2})
        ASSERT_TRUE(buffer.AddPacket(VoicePacket(numbers[i], 2, GsmCodec, payloads[i])));
    // Numbering wraps: slot 3 holds 0, and slot 15 holds 65533 + 15 - 65536 = 12.
    EXPECT_EQ(buffer.SlotNumber(3), 0);
    EXPECT_EQ(buffer.SlotNumber(15), 12);
    ExpectTimeline(PlayOut(buffer), Concat({Zeros(4096), GsmSource::Decode(payloads)}));
}

TEST_F(PlayerSoundDataTest, LostPacketBecomesSilenceAndLateOneIsDropped) {
    LogCapture log;
    const Bytes p0 = Gsm.Payload(0), p1 = Gsm.Payload(1), p2 = Gsm.Payload(2);
    TPlayerSoundData buffer;
    ASSERT_TRUE(buffer.AddPacket(VoicePacket(40, 5, GsmCodec, p0)));
    ASSERT_TRUE(buffer.AddPacket(VoicePacket(42, 5, GsmCodec, p2)));

    EXPECT_TRUE(Pull(buffer, 4096).empty()); // still buffering
    // This gives packet 40's 480 samples followed by 256 zeros, because 41 has not arrived.
    const Samples first = Pull(buffer, 480 + 256);
    const Samples expectedFirst = Concat({GsmSource::Decode({p0}), Zeros(256)});
    ASSERT_EQ(first, expectedFirst);

    // Packet 41's turn has passed: the slot now waits for 57.
    EXPECT_FALSE(buffer.AddPacket(VoicePacket(41, 5, GsmCodec, p1)));
    EXPECT_EQ(log.LastMessage(), "WARNING,All,,packet nr 41 (speak 5) was not stored");
    EXPECT_EQ(buffer.SlotNumber(1), 57);

    const Samples all = GsmSource::Decode({p0, p2}); // the decoder never saw packet 41
    // The first 480 samples have already been pulled; the rest is packet 42 as decoded straight
    // after 40.
    const Samples expectedRest(all.begin() + 480, all.end());
    ExpectTimeline(PlayOut(buffer), expectedRest);
}

TEST_F(PlayerSoundDataTest, NewUtteranceWaitsForDelayAgain) {
    TPlayerSoundData buffer;
    ASSERT_TRUE(buffer.AddPacket(VoicePacket(1, 1, GsmCodec, Gsm.Payload(0))));
    PlayOut(buffer);
    ASSERT_FALSE(buffer.Playing());
    ASSERT_TRUE(buffer.AddPacket(VoicePacket(2, 2, GsmCodec, Gsm.Payload(1))));
    EXPECT_TRUE(buffer.Playing());
    // After a full play-out, a packet with a new talk number restarts the wait at the current
    // Delay, and a pull of that many samples gets nothing.
    EXPECT_EQ(buffer.Wait(), buffer.Delay());
    EXPECT_TRUE(Pull(buffer, buffer.Delay()).empty());
    EXPECT_EQ(Pull(buffer, 160).size(), 160u);
}

// Delay adaptation: bursts of packets filed into an emptied buffer (Clear between bursts). A packet that
// finds the buffer empty while playing is an underrun and grows Delay; a queue of more than two shrinks it.
TEST_F(PlayerSoundDataTest, DelayAdaptsToHowPacketsArrive) {
    struct Burst {
        int count;
        // Codec 5 with the 2-byte payload {1, 0} is used only to file packets quickly; the cases
        // below only read Delay and MinDelay.
        std::uint8_t codec = 5;
    };
    struct Case {
        const char* what;
        std::vector<Burst> bursts;
        int delay;
        int minDelay;
    };
    // Steps are 128: 16 queued packets shrink 4096 by 14 * 128 to 2304; a second burst adds 128
    // for the underrun, then shrinks 14 times to 2432 - 1792 = 640; a third stops at 512. Three
    // single packets give 2304 + 3 * 128 = 2688, and fifteen would give 4224, capped at 4096.
    const std::vector<Case> cases = {
        {"single packet at the start delay", {{1}}, 4096, 512},
        {"three queued shrink once", {{3}}, 3968, 512},
        {"sixteen queued shrink fourteen times", {{16}}, 2304, 512},
        {"underrun then shrink", {{16}, {16}}, 640, 512},
        {"shrinking stops at MinDelay", {{16}, {16}, {16}}, 512, 512},
        {"underruns grow by 128", {{16}, {1}, {1}, {1}}, 2688, 512},
        {"growth stops at 4096",
         {{16}, {1}, {1}, {1}, {1}, {1}, {1}, {1}, {1}, {1}, {1}, {1}, {1}, {1}, {1}, {1}},
         4096,
         512},
        {"third underrun in one band raises MinDelay", {{16}, {3}, {3}, {3}}, 2432, 2432},
        {"two underruns in one band do not", {{16}, {3}, {3}}, 2304, 512},
        {"codec change resets both", {{16}, {3}, {3}, {3}, {1, 6}}, 4096, 512},
    };
    // With bursts of 3, each underrun adds 128 and the queue takes it back, so every underrun
    // falls in the band of 2304. The third raises Delay and MinDelay to 2432, and a codec change
    // to 6 resets both to 4096 and 512.
    for (const Case& c : cases) {
        TPlayerSoundData buffer;
        std::uint16_t talk = 0;
        for (const Burst& b : c.bursts) {
            buffer.Clear();
            ++talk;
            for (int i = 0; i < b.count; ++i)
                ASSERT_TRUE(buffer.AddPacket(VoicePacket(static_cast<std::uint16_t>(900 + i), talk, b.codec, {1, 0})))
                    << c.what;
        }
        EXPECT_EQ(buffer.Delay(), c.delay) << c.what;
        EXPECT_EQ(buffer.MinDelay(), c.minDelay) << c.what;
    }
}

TEST_F(PlayerSoundDataTest, UnderrunHistogramCountsPerBand) {
    TPlayerSoundData buffer;
    for (int count : {16, 3, 3, 3}) {
        buffer.Clear();
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(buffer.AddPacket(VoicePacket(static_cast<std::uint16_t>(i), 1, 5, {1, 0})));
    }
    auto histogram = buffer.UnderrunHistogram();
    // The three underruns counted at delay 2304 fall in band 2304 / 128 = 18, and no other band
    // counts any; StatCount is the 16 + 3 + 3 + 3 = 25 packets filed.
    EXPECT_EQ(histogram[2304 / 128], 3u);
    EXPECT_EQ(std::count_if(histogram.begin(), histogram.end(), [](std::uint32_t v) { return v != 0; }), 1);
    EXPECT_EQ(buffer.StatCount(), 25u);
}

TEST_F(PlayerSoundDataTest, OverfullDecodeKeepsNewestSamplesInsideRing) {
    LogCapture log;
    // Speex payloads whose frame count exceeds the decode capacity: 25 frames (4000 samples) each survive.
    TSpeexCoder encoder;
    qbSpeexEncoderInit(encoder);
    qbSpeexSetMode(encoder, SpeexCodec - 5);
    std::vector<Bytes> payloads;
    for (int k = 0; k < 2; ++k) {
        std::vector<std::int16_t> pcm = Tone(800, k + 1);
        Samples in(pcm.begin(), pcm.end());
        Bytes out(1024);
        int n = 1024;
        qbSpeexEncode(encoder, 800, in.data(), n, out.data());
        out.resize(static_cast<std::size_t>(n));
        // Byte 0 is the frame count (the round-trip test expects 5 for 800 samples); 30 claims
        // more frames than the decode can hold.
        out[0] = 30;
        payloads.push_back(out);
    }
    qbSpeexEncoderDone(encoder);

    TPlayerSoundData buffer;
    ASSERT_TRUE(buffer.AddPacket(VoicePacket(7, 1, SpeexCodec, payloads[0])));
    ASSERT_TRUE(buffer.AddPacket(VoicePacket(8, 1, SpeexCodec, payloads[1])));
    // 4096 of delay + 4000 + 4000 = 12096 samples for an 8192-sample ring.
    const Samples got = Pull(buffer, Ring);
    // Pulling a whole ring: 12096 samples were written into 8192, so the oldest 3904 are gone and
    // SoundStart is 12096 - 8192.
    ASSERT_EQ(got.size(), static_cast<std::size_t>(Ring));
    EXPECT_EQ(buffer.SoundDataSize(), 0);
    EXPECT_EQ(buffer.SoundStart(), 12096 - Ring);

    TSpeexCoder decoder;
    qbSpeexDecoderInit(decoder);
    Samples decoded(8000);
    for (int k = 0; k < 2; ++k) {
        int n = 4096;
        // The reference decode raises ESpeexError but still reports 4000 samples, the same
        // cut-short output the buffer kept.
        EXPECT_THROW(qbSpeexDecode(decoder, payloads[k].data(), static_cast<int>(payloads[k].size()),
                                   decoded.data() + 4000 * k, n),
                     ESpeexError);
        ASSERT_EQ(n, 4000);
    }
    qbSpeexDecoderDone(decoder);
    const Samples timeline = Concat({Zeros(4096), decoded});
    // What was pulled must equal the last Ring samples of delay-then-speech, so the newest audio
    // is the part kept.
    EXPECT_EQ(got, Samples(timeline.end() - Ring, timeline.end()));

    const auto messages = log.Messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "ERROR,All,decode packet,FSoundDataSize (12096)to big (3904 samples)"),
              messages.end());
}

TEST_F(PlayerSoundDataTest, RequestsBeyondTheRingRaise) {
    TPlayerSoundData buffer;
    const float* a = nullptr;
    const float* b = nullptr;
    int na = 0, nb = 0;
    // Requests above Ring or below 0 raise; exactly Ring is allowed and answers false because
    // nothing is playing.
    EXPECT_THROW(buffer.GetSoundDataBufferPointer(Ring + 1, a, na, nb, b), EPlayerSoundData);
    EXPECT_THROW(buffer.GetSoundDataBufferPointer(-1, a, na, nb, b), EPlayerSoundData);
    EXPECT_FALSE(buffer.GetSoundDataBufferPointer(Ring, a, na, nb, b)); // not playing, but allowed
}

// Pieces that straddle the ring's end come back as two pieces, in order, inside the ring.
TEST_F(PlayerSoundDataTest, ReadsWrapAroundTheRingEnd) {
    // Sixteen packets fill every slot; 4096 + 16 * 480 = 11776 samples exceed the 8192-sample
    // ring, so reads wrap.
    std::vector<Bytes> payloads;
    for (int i = 0; i < 16; ++i)
        payloads.push_back(Gsm.Payload(i % 5));
    TPlayerSoundData buffer;
    for (int i = 0; i < 16; ++i)
        ASSERT_TRUE(buffer.AddPacket(VoicePacket(static_cast<std::uint16_t>(i), 1, GsmCodec, payloads[i])));
    // Odd block size so that reads keep crossing the ring's end at different offsets.
    ExpectTimeline(PlayOut(buffer, 755), Concat({Zeros(4096), GsmSource::Decode(payloads)}), 755);
}

TEST_F(PlayerSoundDataTest, ClearStopsButKeepsDelay) {
    TPlayerSoundData buffer;
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(buffer.AddPacket(VoicePacket(static_cast<std::uint16_t>(i), 1, 5, {1, 0})));
    // Five packets of codec 5 shrink Delay three times, to 3712.
    const int delay = buffer.Delay();
    ASSERT_LT(delay, 4096);
    buffer.Clear();
    EXPECT_FALSE(buffer.Playing());
    EXPECT_EQ(buffer.SlotsFilled(), 0);
    // Clear stops playback, empties the slots and forgets the last talk number, but keeps the
    // adapted Delay.
    EXPECT_EQ(buffer.LastTalk(), -1);
    EXPECT_EQ(buffer.Delay(), delay);
    EXPECT_TRUE(Pull(buffer, 160).empty());
}

TEST_F(PlayerSoundDataTest, SpeexRoundTripMatchesReferenceDecoder) {
    constexpr int PacketCount = 6;
    Samples speech(PacketCount * 800);
    for (std::size_t n = 0; n < speech.size(); ++n) {
        double t = static_cast<double>(n) / VoiceRate;
        // The harmonic sum is built on a pitch that glides between 110 and 170 Hz and is gated by
        // a rectified 3 Hz envelope.
        double pitch = 140.0 + 30.0 * std::sin(2.0 * std::numbers::pi * 0.8 * t);
        double env = std::max(0.0, std::sin(2.0 * std::numbers::pi * 3.0 * t));
        double s = 0.0;
        for (int h = 1; h <= 12; ++h)
            s += std::sin(2.0 * std::numbers::pi * pitch * h * t) / h;
        speech[n] = static_cast<float>(6000.0 * env * s);
    }
    TSpeexCoder encoder;
    qbSpeexEncoderInit(encoder);
    qbSpeexSetMode(encoder, SpeexCodec - 5);
    std::vector<Bytes> payloads;
    for (int k = 0; k < PacketCount; ++k) {
        Bytes out(1024);
        int n = 1024;
        qbSpeexEncode(encoder, 800, speech.data() + 800 * k, n, out.data());
        out.resize(static_cast<std::size_t>(n));
        // Byte 0 is the frame count: 800 samples make 5 frames of 160.
        ASSERT_EQ(out[0], 5);
        payloads.push_back(out);
    }
    qbSpeexEncoderDone(encoder);

    TSpeexCoder decoder;
    qbSpeexDecoderInit(decoder);
    Samples reference;
    for (const Bytes& p : payloads) {
        Samples frame(4096);
        int n = 4096;
        qbSpeexDecode(decoder, p.data(), static_cast<int>(p.size()), frame.data(), n);
        ASSERT_EQ(n, 800);
        reference.insert(reference.end(), frame.begin(), frame.begin() + n);
    }
    qbSpeexDecoderDone(decoder);

    TPlayerSoundData buffer;
    // Numbers 65534 to 65539 wrap to 0 to 3 and arrive out of order, but still play in number
    // order.
    for (int k : {0, 2, 1, 3, 5, 4})
        ASSERT_TRUE(buffer.AddPacket(VoicePacket(static_cast<std::uint16_t>(65534 + k), 4, SpeexCodec, payloads[k])));
    ExpectTimeline(PlayOut(buffer), Concat({Zeros(4096), reference}));

    // The decoded speech follows the input (codec delay aside): compare energies per 100 ms.
    double inEnergy = 0.0, outEnergy = 0.0;
    for (std::size_t i = 0; i < speech.size(); ++i) {
        inEnergy += double(speech[i]) * speech[i];
        outEnergy += double(reference[i]) * reference[i];
    }
    // The energy bounds of 0.3 to 3 times the input allow for codec gain and delay.
    EXPECT_GT(outEnergy, 0.3 * inEnergy);
    EXPECT_LT(outEnergy, 3.0 * inEnergy);
}

TEST_F(PlayerSoundDataTest, CelpPacketsDecodeThroughTheConvertor) {
    TACMCelpCompressor compressor;
    compressor.Open();
    auto pcm = Tone(480, 2);
    for (int i = 0; i < 480; ++i)
        StoreLE<std::int16_t>(compressor.InBuffer(), static_cast<std::size_t>(i) * 2, pcm[static_cast<std::size_t>(i)]);
    const int bytes = compressor.Convert();
    // 480 samples compress to 36 bytes.
    ASSERT_EQ(bytes, 36);
    const Bytes payload(compressor.OutBuffer().begin(), compressor.OutBuffer().begin() + 36);

    TACMCelpDecompressor reference;
    reference.Open();
    std::copy(payload.begin(), payload.end(), reference.InBuffer().begin());
    const int produced = reference.Convert();
    // The decompressor's 960 bytes are 480 little-endian 16-bit samples.
    ASSERT_EQ(produced, 960);
    Samples expected(480);
    for (int i = 0; i < 480; ++i)
        expected[static_cast<std::size_t>(i)] =
            LoadLE<std::int16_t>(reference.OutBuffer(), static_cast<std::size_t>(i) * 2);

    // The second argument gives the buffer a CELP decoder, so codec 4 is accepted here.
    TPlayerSoundData buffer(TPlayerSoundData::DefaultInitialDelay, true);
    ASSERT_TRUE(buffer.HasCelpDecoder());
    ASSERT_TRUE(buffer.AddPacket(VoicePacket(3, 1, 4, payload)));
    ExpectTimeline(PlayOut(buffer), Concat({Zeros(4096), expected}));
}

} // namespace
} // namespace qb
