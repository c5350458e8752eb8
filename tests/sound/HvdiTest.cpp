/*
 * Exercises the HawkVoice packet layer: each test makes encoder and decoder states, encodes
 * generated speech into packets and checks their layout, their recognition by hvdiPacketIsVoice,
 * the sample count they decode to and how well speech survives. Other tests feed damaged or random
 * bytes and undersized buffers to show that bad input is refused without writing past a buffer.
 * The remaining tests cover codec selection, the load/unload answers and error texts, the VOX gate
 * and the saturating mixer. As the tests read it, a packet has a 4-byte header: byte 2 is the
 * codec and byte 3 the frame count.
 */
#include "sound/Hvdi.h"

#include "tests/support/SpeechQuality.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <numbers>
#include <opus/opus.h>
#include <random>
#include <vector>

namespace qb {
namespace {

using qb::testing::Correlation;
using qb::testing::Envelope;
using qb::testing::EnvelopeCorrelation;
using qb::testing::SegmentalSnr;
using qb::testing::SpeechLike;

// Owns one encoder and one decoder state, each released by its library delete function; a new
// TCoders has no history, which the fresh-decoder and codec tests depend on.
struct TCoders {
    std::unique_ptr<THvdiEncState, void (*)(THvdiEncState*)> Enc{hvdiNewEncState(), hvdiDeleteEncState};
    std::unique_ptr<THvdiDecState, void (*)(THvdiDecState*)> Dec{hvdiNewDecState(), hvdiDeleteDecState};
};

// Encodes into an HvdiMaxPacket buffer, then trims it to the returned length, so callers check
// empty() rather than a result code.
std::vector<std::uint8_t> Encode(TCoders& c, const std::int16_t* pcm, int samples) {
    std::vector<std::uint8_t> packet(HvdiMaxPacket);
    int n = hvdiPacketEncode(packet.data(), samples, pcm, HvdiMaxPacket, nullptr, c.Enc.get());
    // A negative result would turn into a huge size_t in resize, so it is clamped to zero first.
    packet.resize(static_cast<std::size_t>(std::max(n, 0)));
    return packet;
}

// The four HawkVoice codec ids as the client drives them.
struct TIdCase {
    int id;
    int codec;
    int samples;
};
// Ids 0 and 1 use the low-rate codec at 2160 and 720 samples per packet; ids 2 and 3 use GSM at
// 800 and 480.
constexpr TIdCase IdCases[] = {
    {0, HvdiCodecCelp, 2160}, {1, HvdiCodecCelp, 720}, {2, HvdiCodecGsm, 800}, {3, HvdiCodecGsm, 480}};

TEST(Hvdi, packets_of_every_id_fit_the_buffer_recognise_and_decode_to_their_sample_count) {
    auto speech = SpeechLike(2160);
    for (const auto& c : IdCases) {
        TCoders coders;
        ASSERT_EQ(hvdiEncStateSetCodec(coders.Enc.get(), c.codec), c.codec);
        auto packet = Encode(coders, speech.data(), c.samples);
        ASSERT_FALSE(packet.empty()) << c.id;
        EXPECT_LE(packet.size(), std::size_t(HvdiMaxPacket)) << c.id;
        EXPECT_EQ(hvdiPacketIsVoice(packet.data(), int(packet.size())), 1) << c.id;
        EXPECT_EQ(packet[2], c.codec) << c.id;
        if (c.codec == HvdiCodecGsm) {
            // A GSM packet is the 4 header bytes plus 33 bytes per 160-sample frame: 480 samples
            // give 4 + 3 * 33 = 103 bytes, and 800 give 4 + 5 * 33 = 169.
            EXPECT_EQ(packet.size(), 4u + c.samples / 160 * 33) << c.id;
        }
        std::vector<std::int16_t> out(4000);
        EXPECT_EQ(
            hvdiPacketDecode(packet.data(), int(packet.size()), out.data(), int(out.size()), nullptr, coders.Dec.get()),
            c.samples)
            << c.id;
        // The decoder is never told the codec; it reports the one it took from the packet header.
        EXPECT_EQ(hvdiDecStateGetCodec(coders.Dec.get()), c.codec) << c.id;
    }
}

TEST(Hvdi, low_rate_frames_are_silk_narrow_band_tile_the_packet_and_keep_near_the_label_rate) {
    struct Case {
        int samples;
        int frames;
        double minRate, maxRate; // bit/s of the whole packet
    } cases[] = {{2160, 14, 4500, 6000}, {720, 5, 4500, 7000}};
    auto speech = SpeechLike(2160);
    for (const auto& c : cases) {
        TCoders coders;
        hvdiEncStateSetCodec(coders.Enc.get(), HvdiCodecCelp);
        auto packet = Encode(coders, speech.data(), c.samples);
        ASSERT_GT(packet.size(), 4u);
        // Byte 3 is the frame count: 14 frames for 2160 samples and 5 for 720.
        ASSERT_EQ(packet[3], c.frames);
        std::size_t pos = 4;
        int total = 0;
        for (int f = 0; f < c.frames; ++f) {
            // Each frame has a one-byte length prefix, and the loop steps from prefix to prefix.
            std::size_t len = packet[pos++];
            ASSERT_LE(pos + len, packet.size());
            // TOC configurations 0-3 are SILK-only narrow band.
            EXPECT_LE(packet[pos] >> 3, 3) << c.samples << " frame " << f;
            // The Opus library reads each frame's duration from its TOC at 8000 Hz, and the
            // durations must add up to the input count.
            total += opus_packet_get_nb_samples(packet.data() + pos, opus_int32(len), 8000);
            pos += len;
        }
        // Ending exactly at the packet size shows the frames fill the packet with no bytes left
        // over.
        EXPECT_EQ(pos, packet.size());
        EXPECT_EQ(total, c.samples);
        // Bits per second is bytes * 8 divided by the duration samples / 8000: for example, 180
        // bytes for 2160 samples give 180 * 64000 / 2160 ≈ 5333 bit/s.
        double rate = packet.size() * 8.0 * 8000 / c.samples;
        EXPECT_GE(rate, c.minRate) << c.samples;
        EXPECT_LE(rate, c.maxRate) << c.samples;
    }
}

TEST(Hvdi, round_trip_keeps_the_speech) {
    const int total = 8000 * 3;
    auto speech = SpeechLike(total);
    for (const auto& c : IdCases) {
        TCoders coders;
        hvdiEncStateSetCodec(coders.Enc.get(), c.codec);
        std::vector<std::int16_t> decoded;
        // Consecutive blocks pass through one encoder/decoder pair, so codec state carries from
        // packet to packet; a tail shorter than a packet is dropped, so 24000 samples at 2160 per
        // packet give 11 packets, or 23760 samples.
        for (int pos = 0; pos + c.samples <= total; pos += c.samples) {
            auto packet = Encode(coders, speech.data() + pos, c.samples);
            std::vector<std::int16_t> out(static_cast<std::size_t>(c.samples));
            int n = hvdiPacketDecode(packet.data(), int(packet.size()), out.data(), int(out.size()), nullptr,
                                     coders.Dec.get());
            ASSERT_EQ(n, c.samples) << c.id;
            decoded.insert(decoded.end(), out.begin(), out.end());
        }
        // The reference is cut to the decoded length so both signals cover the same samples.
        std::vector<std::int16_t> ref(speech.begin(), speech.begin() + long(decoded.size()));
        if (c.codec == HvdiCodecGsm)
            EXPECT_GT(SegmentalSnr(ref, decoded), 10.0) << c.id; // about 16 dB measured
        else
            EXPECT_GT(EnvelopeCorrelation(ref, decoded), 0.8) << c.id; // 0.88 and 0.92 measured
    }
}

// Checks the two measures: silence and noise must fail the thresholds the round trip uses, and
// speech compared with itself must score near 1, so a passing round trip means something.
TEST(Hvdi, quality_measures_reject_silence_and_noise) {
    auto speech = SpeechLike(8000);
    std::vector<std::int16_t> silence(speech.size(), 0), noise(speech.size());
    // A fixed seed makes the noise the same on every run.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> d(-3000, 3000);
    for (auto& s : noise)
        s = std::int16_t(d(rng));
    EXPECT_LT(SegmentalSnr(speech, silence), 1.0);
    EXPECT_LT(SegmentalSnr(speech, noise), 1.0);
    EXPECT_LT(EnvelopeCorrelation(speech, silence), 0.5);
    EXPECT_LT(EnvelopeCorrelation(speech, noise), 0.5);
    EXPECT_GT(EnvelopeCorrelation(speech, speech), 0.99);
}

TEST(Hvdi, every_packet_decodes_on_its_own_in_a_fresh_decoder) {
    auto speech = SpeechLike(4320);
    for (const auto& c : IdCases) {
        TCoders coders;
        hvdiEncStateSetCodec(coders.Enc.get(), c.codec);
        // The first packet is thrown away so that the second comes from an encoder that already
        // has history.
        Encode(coders, speech.data(), c.samples);
        auto second = Encode(coders, speech.data() + c.samples, c.samples);
        TCoders fresh;
        std::vector<std::int16_t> out(static_cast<std::size_t>(c.samples));
        EXPECT_EQ(
            hvdiPacketDecode(second.data(), int(second.size()), out.data(), int(out.size()), nullptr, fresh.Dec.get()),
            c.samples)
            << c.id;
        // At least one sample must exceed 500 in magnitude, so the fresh decoder produced more
        // than near-silence.
        EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](std::int16_t s) { return std::abs(s) > 500; })) << c.id;
    }
}

TEST(Hvdi, foreign_and_damaged_bytes_are_not_voice) {
    TCoders coders;
    auto speech = SpeechLike(480);
    // No codec has been set yet, so this packet uses the new encoder's default codec.
    auto gsm = Encode(coders, speech.data(), 480);
    hvdiEncStateSetCodec(coders.Enc.get(), HvdiCodecCelp);
    auto celp = Encode(coders, speech.data(), 480);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"header only", {gsm.begin(), gsm.begin() + 4}},
        {"gsm cut short", {gsm.begin(), gsm.end() - 1}},
        {"gsm with trailing byte",
         [&] {
             // Each lambda copies a valid packet and damages one thing.
             auto b = gsm;
             b.push_back(0);
             return b;
         }()},
        {"wrong marker",
         [&] {
             auto b = gsm;
             // Flips every bit of the first marker byte.
             b[0] ^= 0xFF;
             return b;
         }()},
        {"unknown codec",
         [&] {
             auto b = gsm;
             // The codec byte is set to 5, which the test expects no codec to match.
             b[2] = 5;
             return b;
         }()},
        {"no frames",
         [&] {
             auto b = gsm;
             // Sets the frame count to zero.
             b[3] = 0;
             return b;
         }()},
        {"gsm frame without signature",
         [&] {
             auto b = gsm;
             // Zeroes the first byte of the first GSM frame, which the test expects to carry a
             // required signature.
             b[4] = 0x00;
             return b;
         }()},
        {"celp cut short", {celp.begin(), celp.end() - 1}},
        {"celp length past the end",
         [&] {
             auto b = celp;
             // Byte 4 is the first low-rate frame's length prefix; 255 points past the end of the
             // packet.
             b[4] = 0xFF;
             return b;
         }()},
        {"celp zero length frame",
         [&] {
             auto b = celp;
             b[4] = 0;
             return b;
         }()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hvdiPacketIsVoice(c.bytes.data(), int(c.bytes.size())), 0) << c.what;
        // The output is prefilled with 77; a return below 1 means no samples were reported.
        std::vector<std::int16_t> out(1000, 77);
        EXPECT_LT(hvdiPacketDecode(c.bytes.data(), int(c.bytes.size()), out.data(), int(out.size()), nullptr,
                                   coders.Dec.get()),
                  1)
            << c.what;
    }
    // The undamaged packets are still recognised, so each rejection above comes from its damage
    // alone.
    EXPECT_EQ(hvdiPacketIsVoice(gsm.data(), int(gsm.size())), 1);
    EXPECT_EQ(hvdiPacketIsVoice(celp.data(), int(celp.size())), 1);
}

TEST(Hvdi, decode_never_writes_past_the_capacity) {
    // Guard samples past the capacity are prefilled with Fill; any change to them reveals an
    // overrun.
    constexpr int Guard = 64;
    constexpr std::int16_t Fill = 0x5A5A;
    TCoders coders;
    auto speech = SpeechLike(2160);
    std::vector<std::vector<std::uint8_t>> valid;
    for (const auto& c : IdCases) {
        hvdiEncStateSetCodec(coders.Enc.get(), c.codec);
        valid.push_back(Encode(coders, speech.data(), c.samples));
    }
    std::mt19937 rng(1234);
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::uint8_t> bytes;
        // One round in three uses up to 299 random bytes with a plausible header so parsing gets
        // past the marker; the other rounds change 1 to 4 bytes of a valid packet.
        if (round % 3 == 0) {
            bytes.resize(rng() % 300);
            for (auto& b : bytes)
                b = std::uint8_t(rng());
            // The comma operator sets three header bytes; byte 2 becomes 3 or 8, the two numbers
            // the codec-selection test accepts.
            if (bytes.size() >= 4) bytes[0] = 0xC9, bytes[1] = 0x5A, bytes[2] = (rng() & 1) ? 3 : 8;
        } else {
            bytes = valid[rng() % valid.size()];
            // The index starts at 4, so only bytes after the header are changed.
            for (int e = 1 + int(rng() % 4); e > 0; --e)
                bytes[4 + rng() % (bytes.size() - 4)] = std::uint8_t(rng());
        }
        // The capacity ranges from 0 to 2399, often below the sample count a packet claims.
        int capacity = int(rng() % 2400);
        std::vector<std::int16_t> out(std::size_t(capacity + Guard), Fill);
        int n = hvdiPacketDecode(bytes.data(), int(bytes.size()), out.data(), capacity, nullptr, coders.Dec.get());
        ASSERT_LE(n, capacity) << round;
        for (int i = capacity; i < capacity + Guard; ++i)
            ASSERT_EQ(out[std::size_t(i)], Fill) << round << " at " << i;
    }
}

// Each capacity here is the encoder's output size in bytes and is too small: GSM at 800 samples
// needs 169 and gets 168, and 9600 samples need 4 + 60 * 33 = 1984 bytes but get 1024.
TEST(Hvdi, a_packet_larger_than_the_capacity_is_neither_written_nor_decoded) {
    TCoders coders;
    auto speech = SpeechLike(256 * 160);
    constexpr std::uint8_t Fill = 0xEE;
    struct Case {
        int codec, samples, capacity;
    } cases[] = {{HvdiCodecGsm, 480, 50},          {HvdiCodecGsm, 800, 168}, {HvdiCodecGsm, 9600, 1024},
                 {HvdiCodecCelp, 2160, 40},        {HvdiCodecCelp, 720, 30}, {HvdiCodecGsm, 256 * 160, 65535},
                 {HvdiCodecCelp, 256 * 160, 65535}}; // the last two: more frames than the header can count
    for (const auto& c : cases) {
        hvdiEncStateSetCodec(coders.Enc.get(), c.codec);
        // 32 extra Fill bytes past the capacity detect a write beyond it; encoding must return 0
        // and leave every byte alone, so no partial packet is left behind.
        std::vector<std::uint8_t> out(std::size_t(c.capacity) + 32, Fill);
        EXPECT_EQ(hvdiPacketEncode(out.data(), c.samples, speech.data(), c.capacity, nullptr, coders.Enc.get()), 0)
            << c.codec << "/" << c.samples;
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == Fill; }))
            << c.codec << "/" << c.samples;
    }
    hvdiEncStateSetCodec(coders.Enc.get(), HvdiCodecGsm);
    auto packet = Encode(coders, speech.data(), 800);
    std::vector<std::int16_t> out(800, 1);
    // An 800-sample packet decoded into a capacity of 799 returns -1, and the output keeps its 1s.
    EXPECT_EQ(hvdiPacketDecode(packet.data(), int(packet.size()), out.data(), 799, nullptr, coders.Dec.get()), -1);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::int16_t s) { return s == 1; }));
}

TEST(Hvdi, partial_frames_are_padded_to_whole_frames) {
    struct Case {
        int codec, samples, decoded;
    } cases[] = {{HvdiCodecGsm, 1, 160}, {HvdiCodecGsm, 161, 320}, {HvdiCodecCelp, 1, 80}, {HvdiCodecCelp, 250, 320}};
    auto speech = SpeechLike(400);
    for (const auto& c : cases) {
        TCoders coders;
        hvdiEncStateSetCodec(coders.Enc.get(), c.codec);
        auto packet = Encode(coders, speech.data(), c.samples);
        std::vector<std::int16_t> out(400);
        EXPECT_EQ(hvdiPacketDecode(packet.data(), int(packet.size()), out.data(), 400, nullptr, coders.Dec.get()),
                  c.decoded)
            << c.codec << "/" << c.samples;
    }
}

TEST(Hvdi, codec_selection_accepts_only_known_numbers) {
    TCoders coders;
    struct Case {
        int codec, answer, current;
    } cases[] = {{8, 8, 8}, {4, 0, 8}, {3, 3, 3}, {0, 0, 3}, {-1, 0, 3}};
    auto speech = SpeechLike(160);
    for (const auto& c : cases) {
        EXPECT_EQ(hvdiEncStateSetCodec(coders.Enc.get(), c.codec), c.answer) << c.codec;
        // Encoding after each call shows, through byte 2, which codec is current.
        auto packet = Encode(coders, speech.data(), 160);
        ASSERT_GE(packet.size(), 4u);
        EXPECT_EQ(packet[2], c.current) << c.codec;
    }
}

TEST(Hvdi, binding_answers_and_texts) {
    struct Step {
        int (*call)();
        int result;
    } steps[] = {{UnloadHawkVoice, -1}, {LoadHawkVoice, 0}, {LoadHawkVoice, -1}, {UnloadHawkVoice, 0},
                 {UnloadHawkVoice, -1}, {LoadHawkVoice, 0}, {UnloadHawkVoice, 0}};
    for (std::size_t i = 0; i < std::size(steps); ++i)
        EXPECT_EQ(steps[i].call(), steps[i].result) << "step " << i;

    struct Text {
        int code;
        const char* text;
    } texts[] = {{-3, "Error during binding functions in Hawkvoice Library"},
                 {-2, "读取 Hawlvoice library (hvdi.dll) 错误可能没有安装好吧?"},
                 {-1, "Hawkvoice library already initialized"},
                 {0, "未知的 HawkVoice 错误"},
                 {-4, "未知的 HawkVoice 错误"}};
    for (const auto& t : texts)
        EXPECT_EQ(HawkVoiceErrorText(t.code), t.text) << t.code;
}

TEST(Hvdi, vox_opens_on_loud_blocks_and_holds_for_the_hang_time) {
    // The steps are consistent with opening on blocks of amplitude 2000 against the 1000 argument
    // and holding open for 320 samples: two quiet 160-sample blocks stay open and the third
    // closes.
    std::unique_ptr<THvdiVox, void (*)(THvdiVox*)> vox(hvdiNewVOX(1000, 320), hvdiDeleteVOX);
    std::vector<std::int16_t> loud(160, 2000), quiet(160, 10);
    struct Step {
        const std::vector<std::int16_t>* block;
        int open;
    } steps[] = {{&quiet, 0}, {&loud, 1}, {&quiet, 1}, {&quiet, 1}, {&quiet, 0}, {&loud, 1}};
    for (std::size_t i = 0; i < std::size(steps); ++i)
        EXPECT_EQ(hvdiVOX(vox.get(), steps[i].block->data(), 160), steps[i].open) << "step " << i;
}

TEST(Hvdi, mix_adds_streams_with_saturation) {
    std::int16_t a[3] = {100, 30000, -30000}, b[3] = {-50, 5000, -5000};
    const std::int16_t* in[2] = {a, b};
    std::int16_t out[3] = {1, 0, 0};
    // The result is added to out's existing contents: 1 + 100 - 50 = 51; 30000 + 5000 saturates at
    // 32767 and -35000 at -32768.
    hvdiMix(out, in, 2, 3);
    EXPECT_EQ(out[0], 51);
    EXPECT_EQ(out[1], 32767);
    EXPECT_EQ(out[2], -32768);
}

} // namespace
} // namespace qb
