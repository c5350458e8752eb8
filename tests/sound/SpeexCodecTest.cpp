/*
 * Checks the voice codec table, codec selection through sndi_SetCodec, and the Speex binding:
 * loading and unloading the shared library, its error texts, modes, the packet layout the encoder
 * writes and the bounds the decoder keeps. Quality is judged on a synthetic voice from SpeechLike,
 * which RoundTrip pushes packet by packet through one encoder and one decoder and Aligned shifts
 * back into step before the SpeechQuality metrics compare it. SpeexTest loads the library once per
 * suite and needs it bound before each test, so a test that unloads it must load it again before
 * it ends. Log output is caught by LogCapture and compared as exact strings.
 */
#include "sound/SpeexCodec.h"

#include "base/LogFile.h"
#include "sound/Codecs.h"
#include "sound/SoundFormat.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SpeechQuality.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace qb {
namespace {

using LogCapture = qb::testing::TLogCapture;

// Harmonics of a gliding pitch under three formant peaks, gated by a syllable-rate envelope with pauses.
std::vector<float> SpeechLike(int sampleCount) {
    std::vector<float> out(static_cast<std::size_t>(sampleCount));
    const double rate = VoiceRate;
    double phase = 0.0;
    for (int n = 0; n < sampleCount; ++n) {
        double t = n / rate;
        // The pitch glides between 110 and 180 Hz at 0.7 Hz; adding each step to a running phase
        // keeps the wave continuous while the frequency moves.
        double pitch = 145.0 + 35.0 * std::sin(2.0 * std::numbers::pi * 0.7 * t);
        phase += 2.0 * std::numbers::pi * pitch / rate;
        double syllable = std::sin(2.0 * std::numbers::pi * 3.0 * t);
        // Only the positive half of a 3 Hz sine is kept, squared, so half of every third of a
        // second is silence, like the gaps between syllables.
        double envelope = syllable > 0.0 ? syllable * syllable : 0.0;
        double sample = 0.0;
        // Harmonics stop below 3600 Hz: at a pitch of 145 Hz that is h = 1 to 24 (24 × 145 = 3480,
        // 25 × 145 = 3625).
        for (int h = 1; pitch * h < 3600.0; ++h) {
            double f = pitch * h;
            double gain = 0.0;
            // Each harmonic is weighted by its closeness to three formants, a peak of height 1 and
            // half-width 180 Hz around each, so a harmonic at 1500 Hz gets about 1 and one at 1680
            // Hz about 0.5 from that formant.
            for (double formant : {550.0, 1500.0, 2500.0})
                gain += 1.0 / (1.0 + std::pow((f - formant) / 180.0, 2.0));
            // Amplitude falls as 1/√h, so upper harmonics are present but weaker.
            sample += gain * std::sin(h * phase) / std::sqrt(static_cast<double>(h));
        }
        out[static_cast<std::size_t>(n)] = static_cast<float>(5000.0 * envelope * sample);
    }
    return out;
}

class SpeexTest : public ::testing::Test {
protected:
    // Runs once for the suite; -1 is accepted as well as 0 because the library may already be
    // bound from an earlier load in the same process.
    static void SetUpTestSuite() {
        int rc = LoadSpeexLibrary();
        ASSERT_TRUE(rc == 0 || rc == -1) << SpeexErrorText(rc);
    }
    void SetUp() override { ASSERT_TRUE(SpeexLibraryBound()); }
};

// Encodes `signal` packet by packet with one encoder at `codecId` and decodes it with one decoder.
std::vector<float> RoundTrip(int codecId, const std::vector<float>& signal, std::vector<int>* packetSizes = nullptr) {
    TSpeexCoder encoder;
    TSpeexCoder decoder;
    qbSpeexEncoderInit(encoder);
    qbSpeexDecoderInit(decoder);
    // sndi_SetCodec puts the Speex encoder into the mode of codecId; the decoder needs no mode,
    // since it is never passed codecId.
    EXPECT_TRUE(sndi_SetCodec(codecId, TCodecEncoders{{}, &encoder, false}));
    const int packetSamples = GetSendSamples(codecId);
    std::vector<float> out;
    std::vector<std::uint8_t> packet(1024);
    std::vector<float> decoded(static_cast<std::size_t>(packetSamples));
    // A trailing part shorter than one packet is dropped, so the output length is a whole number
    // of packets.
    for (std::size_t pos = 0; pos + static_cast<std::size_t>(packetSamples) <= signal.size(); pos += packetSamples) {
        // The byte count is an in-out value: capacity going in, bytes written coming out, so it is
        // reset for every packet.
        int bytes = static_cast<int>(packet.size());
        qbSpeexEncode(encoder, packetSamples, signal.data() + pos, bytes, packet.data());
        if (packetSizes != nullptr) packetSizes->push_back(bytes);
        int samples = static_cast<int>(decoded.size());
        qbSpeexDecode(decoder, packet.data(), bytes, decoded.data(), samples);
        EXPECT_EQ(samples, packetSamples);
        out.insert(out.end(), decoded.begin(), decoded.begin() + samples);
    }
    qbSpeexEncoderDone(encoder);
    qbSpeexDecoderDone(decoder);
    return out;
}

// The decoded signal with the codec's delay (up to 400 samples) taken off its start, so that it lines up with
// `original` sample by sample.
std::vector<float> Aligned(const std::vector<float>& original, const std::vector<float>& decoded) {
    // The lag is searched up to 400 samples and that many leading samples are cut, so the result
    // is shorter than `decoded` by the lag.
    const std::size_t lag = testing::WaveformLag(original, decoded, 400);
    return {decoded.begin() + static_cast<std::ptrdiff_t>(lag), decoded.end()};
}

TEST(Codecs, table_names_and_send_samples) {
    struct Case {
        int id;
        const char* name;
        int sendSamples;
    } cases[] = {{0, "CELP 5.1 Kbit", 2160},  {1, "CELP 6.3 Kbit", 720},         {2, "GSM 14.8 Kbit", 800},
                 {3, "GSM 16.4 Kbit", 480},   {4, "CELP Windows 5.2 Kbit", 480}, {5, "Speex 3.4 Kbit", 800},
                 {6, "Speex 5.2 Kbit", 800},  {7, "Speex 7.2 Kbit", 800},        {8, "Speex 9.3 Kbit", 800},
                 {9, "Speex 12.3 Kbit", 800}, {10, "Speex 16.3 Kbit", 800},      {11, "Speex 19.5 Kbit", 800},
                 {12, "Speex 25.9 Kbit", 800}};
    LogCapture log;
    for (const auto& c : cases) {
        EXPECT_EQ(CodecName(c.id), c.name) << c.id;
        EXPECT_EQ(GetSendSamples(c.id), c.sendSamples) << c.id;
        // The check below uses integer division, so PacketMs × VoiceRate must divide by 1000 to
        // give exactly the listed sample count.
        ASSERT_NE(FindCodec(c.id), nullptr);
        EXPECT_EQ(FindCodec(c.id)->Id, c.id);
        // Packet duration and sample count describe the same audio.
        EXPECT_EQ(FindCodec(c.id)->PacketMs * VoiceRate / 1000, c.sendSamples) << c.id;
    }
    EXPECT_TRUE(log.Messages().empty());
}

TEST(Codecs, invalid_ids_have_no_entry_and_send_nothing) {
    for (int id : {13, 255, -1}) {
        LogCapture log;
        // Of the three lookups only GetSendSamples logs, so each invalid id gives exactly one
        // warning that names the id.
        EXPECT_EQ(CodecName(id), "unknown");
        EXPECT_EQ(FindCodec(id), nullptr);
        EXPECT_EQ(GetSendSamples(id), 0);
        EXPECT_EQ(log.Messages(),
                  std::vector<std::string>{"WARNING,All,TClient.snd_StoreSoundData[GetSendSamples],codec " +
                                           std::to_string(id) + " given, 0 returned"});
    }
}

TEST(Codecs, set_codec_for_the_non_speex_families) {
    struct Case {
        int id;
        bool acmReady;
        bool result;
        int hawkCodec; // -1: the HawkVoice encoder is not touched
    } cases[] = {{0, false, true, 8}, {1, false, true, 8}, {2, false, true, 3},
                 {3, true, true, 3},  {4, true, true, -1}, {4, false, false, -1}};
    for (const auto& c : cases) {
        LogCapture log;
        int hawk = -1;
        int calls = 0;
        TCodecEncoders encoders{[&](int codec) {
                                    hawk = codec;
                                    ++calls;
                                },
                                nullptr, c.acmReady};
        // CELP ids 0 and 1 set the HawkVoice codec to 8 and GSM ids 2 and 3 to 3, whatever
        // acmReady holds; id 4 leaves it alone and succeeds only when acmReady is true. No Speex
        // encoder is passed, since none of these ids is Speex.
        EXPECT_EQ(sndi_SetCodec(c.id, encoders), c.result) << c.id;
        EXPECT_EQ(hawk, c.hawkCodec) << c.id;
        EXPECT_EQ(calls, c.hawkCodec < 0 ? 0 : 1) << c.id;
        EXPECT_TRUE(log.Messages().empty());
    }
}

TEST(Codecs, set_codec_rejects_an_invalid_id_with_a_warning) {
    LogCapture log;
    int calls = 0;
    TCodecEncoders encoders{[&](int) { ++calls; }, nullptr, true};
    EXPECT_FALSE(sndi_SetCodec(13, encoders));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(log.Messages(), std::vector<std::string>{"WARNING,All,TClient.sndi_SetCodec,invalid codec 13"});
}

TEST_F(SpeexTest, error_texts) {
    struct Case {
        int code;
        const char* text;
    } cases[] = {{-3, "Error during binding functions in libspeex"},
                 {-2, "读取 libspeex (libspeex.so.1) 错误可能没有安装?"},
                 {-1, "libspeex已设定初始值"},
                 {0, "未知的 libspeex 错误"},
                 {-4, "未知的 libspeex 错误"}};
    // Codes -3, -2 and -1 each have their own text; 0 and -4 fall to the same shared text,
    // compared here as exact strings.
    for (const auto& c : cases)
        EXPECT_EQ(SpeexErrorText(c.code), c.text) << c.code;
}

TEST_F(SpeexTest, loading_twice_keeps_the_first_binding) {
    // A second load returns -1 and keeps the binding from the suite set-up, which the encoder
    // below still uses.
    EXPECT_EQ(LoadSpeexLibrary(), -1);
    EXPECT_TRUE(SpeexLibraryBound());
    TSpeexCoder encoder;
    qbSpeexEncoderInit(encoder); // the binding still works
    std::vector<float> silence(160, 0.0f);
    std::uint8_t packet[64];
    int bytes = sizeof packet;
    // 160 samples make one frame, so the count byte is 1 and at least one byte of frame data
    // follows.
    qbSpeexEncode(encoder, 160, silence.data(), bytes, packet);
    EXPECT_EQ(packet[0], 1);
    EXPECT_GT(bytes, 1);
}

TEST_F(SpeexTest, load_and_unload_failure_paths) {
    // Unload gives 0 once and -1 when nothing is loaded; a missing library gives -2 and leaves
    // nothing bound.
    ASSERT_EQ(UnloadSpeexLibrary(), 0);
    EXPECT_EQ(UnloadSpeexLibrary(), -1);
    EXPECT_EQ(LoadSpeexLibrary("libqb-no-such-library.so.7"), -2);
    EXPECT_FALSE(SpeexLibraryBound());
    // A library without the exports: bound halfway, it stays loaded and the coders refuse to run.
    EXPECT_EQ(LoadSpeexLibrary("libm.so.6"), -3);
    // After the -3 load a library stays loaded, so loading again gives -1 and the coders throw
    // with the -3 text; the unload and load after it restore a working binding for the tests that
    // follow.
    EXPECT_EQ(LoadSpeexLibrary(), -1);
    TSpeexCoder coder;
    try {
        qbSpeexEncoderInit(coder);
        ADD_FAILURE() << "no exception";
    } catch (const ESpeexError& e) {
        EXPECT_STREQ(e.what(), "Error during binding functions in libspeex");
    }
    EXPECT_EQ(UnloadSpeexLibrary(), 0);
    EXPECT_EQ(LoadSpeexLibrary(), 0);
    EXPECT_TRUE(SpeexLibraryBound());
}

TEST_F(SpeexTest, invalid_modes_are_refused) {
    TSpeexCoder encoder;
    qbSpeexEncoderInit(encoder);
    // Modes -1, 8 and 100 throw; mode 7, set in the capacity test, is accepted.
    for (int mode : {-1, 8, 100}) {
        try {
            qbSpeexSetMode(encoder, mode);
            ADD_FAILURE() << "no exception for " << mode;
        } catch (const ESpeexError& e) {
            EXPECT_STREQ(e.what(), "Invalid speex mode");
        }
    }
}

TEST_F(SpeexTest, each_mode_sets_its_bit_rate) {
    // Constant bit rate: five frames of a mode's bits, rounded up to whole bytes, after the count byte.
    const auto signal = SpeechLike(800);
    for (int id = FirstSpeexCodec; id < CodecCount; ++id) {
        TSpeexCoder encoder;
        qbSpeexEncoderInit(encoder);
        ASSERT_TRUE(sndi_SetCodec(id, TCodecEncoders{{}, &encoder, false}));
        std::uint8_t packet[1024];
        int bytes = sizeof packet;
        qbSpeexEncode(encoder, 800, signal.data(), bytes, packet);
        // EncoderSetting is spread over 50 frames: a setting of 8000 would give 160 bits per
        // frame, five frames 800 bits, (800 + 7) / 8 = 100 bytes, 101 with the count byte.
        int bitsPerFrame = FindCodec(id)->EncoderSetting / 50;
        EXPECT_EQ(packet[0], 5);
        EXPECT_EQ(bytes, 1 + (5 * bitsPerFrame + 7) / 8) << id;
    }
}

TEST_F(SpeexTest, encode_counts_whole_frames_and_respects_the_capacity) {
    struct Case {
        int samples;
        int capacity;
        int frames;
    } cases[] = {{800, 1024, 5}, {170, 1024, 2}, {1, 1024, 1}, {0, 1024, 0}, {800, 10, 5}, {800, 1, 5}};
    const auto signal = SpeechLike(1000);
    for (const auto& c : cases) {
        TSpeexCoder encoder;
        qbSpeexEncoderInit(encoder);
        qbSpeexSetMode(encoder, 7);
        // 32 bytes of 0xA5 past the capacity show any write beyond it.
        std::vector<std::uint8_t> out(static_cast<std::size_t>(c.capacity) + 32, 0xA5);
        int bytes = c.capacity;
        // Frames are 160 samples and a partial one still counts: 170 samples make 2 frames, 1
        // makes 1, 0 makes none. The count byte keeps the full frame count even when the capacity
        // of 10 or 1 cannot hold their data.
        qbSpeexEncode(encoder, c.samples, signal.data(), bytes, out.data());
        EXPECT_EQ(out[0], c.frames) << c.samples;
        EXPECT_GE(bytes, 1);
        EXPECT_LE(bytes, c.capacity);
        for (std::size_t i = static_cast<std::size_t>(c.capacity); i < out.size(); ++i)
            ASSERT_EQ(out[i], 0xA5) << "written past the capacity at " << i;
    }
}

TEST_F(SpeexTest, a_full_packet_round_trips_to_exactly_800_samples) {
    TSpeexCoder encoder, decoder;
    qbSpeexEncoderInit(encoder);
    qbSpeexDecoderInit(decoder);
    const auto signal = SpeechLike(800);
    std::uint8_t packet[1024];
    int bytes = sizeof packet;
    qbSpeexEncode(encoder, 800, signal.data(), bytes, packet);
    EXPECT_EQ(packet[0], 5);
    std::vector<float> out(1000, 1234.5f);
    int samples = 1000;
    qbSpeexDecode(decoder, packet, bytes, out.data(), samples);
    EXPECT_EQ(samples, 800);
    for (std::size_t i = 800; i < out.size(); ++i)
        ASSERT_EQ(out[i], 1234.5f);
}

TEST_F(SpeexTest, a_packet_without_frames_decodes_to_nothing) {
    TSpeexCoder decoder;
    qbSpeexDecoderInit(decoder);
    // A count byte of 0 decodes to nothing whatever follows it, and lengths 1 and 0 neither throw
    // nor write into `out`.
    std::uint8_t packet[] = {0, 0x12, 0x34};
    std::vector<float> out(160, 7.0f);
    for (int length : {3, 1, 0}) {
        int samples = 160;
        EXPECT_NO_THROW(qbSpeexDecode(decoder, packet, length, out.data(), samples));
        EXPECT_EQ(samples, 0);
    }
    EXPECT_EQ(out[0], 7.0f);
}

TEST_F(SpeexTest, too_small_an_output_decodes_what_fits_then_raises) {
    struct Case {
        int capacity;
        int decoded;
        const char* message;
    } cases[] = {{700, 640, "qbSpeexDecode: Buffer to small max: 60  fra: 0"},
                 {0, 0, "qbSpeexDecode: Buffer to small max: 0  fra: 4"},
                 {159, 0, "qbSpeexDecode: Buffer to small max: 159  fra: 4"},
                 {320, 320, "qbSpeexDecode: Buffer to small max: 0  fra: 2"},
                 {799, 640, "qbSpeexDecode: Buffer to small max: 159  fra: 0"}};
    // The five-frame packet is shared by all cases; each case gets a fresh decoder. The message
    // gives the capacity left and the frames after the one that did not fit: for 700, four frames
    // fill 640 samples, 60 remain, and no frame follows the fifth; for 320, two fit, 0 remain, and
    // two follow the third.
    TSpeexCoder encoder;
    qbSpeexEncoderInit(encoder);
    const auto signal = SpeechLike(800);
    std::uint8_t packet[1024];
    int bytes = sizeof packet;
    qbSpeexEncode(encoder, 800, signal.data(), bytes, packet);
    for (const auto& c : cases) {
        TSpeexCoder decoder;
        qbSpeexDecoderInit(decoder);
        const float guard = -4242.0f;
        // The guard value after the decoded samples must survive, so a partial decode writes only
        // whole frames that fit.
        std::vector<float> out(static_cast<std::size_t>(c.capacity) + 200, guard);
        int samples = c.capacity;
        try {
            qbSpeexDecode(decoder, packet, bytes, out.data(), samples);
            ADD_FAILURE() << "no exception for " << c.capacity;
        } catch (const ESpeexError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(samples, c.decoded) << c.capacity;
        for (std::size_t i = static_cast<std::size_t>(c.decoded); i < out.size(); ++i)
            ASSERT_EQ(out[i], guard) << "capacity " << c.capacity << " sample " << i;
    }
}

TEST_F(SpeexTest, arbitrary_bytes_never_decode_past_the_capacity) {
    // A fixed seed makes the 400 random packets the same on every run, so a failure can be
    // repeated.
    std::mt19937 random(20261212);
    TSpeexCoder decoder;
    qbSpeexDecoderInit(decoder);
    const float guard = 9.75e30f;
    for (int round = 0; round < 400; ++round) {
        std::vector<std::uint8_t> packet(random() % 300);
        for (auto& b : packet)
            b = static_cast<std::uint8_t>(random());
        int capacity = static_cast<int>(random() % 1200);
        std::vector<float> out(static_cast<std::size_t>(capacity) + 400, guard);
        int samples = capacity;
        try {
            qbSpeexDecode(decoder, packet.data(), static_cast<int>(packet.size()), out.data(), samples);
        } catch (const ESpeexError&) {
        }
        // Whether the decoder throws or not, it reports only whole 160-sample frames, no more than
        // the capacity and no more than the count byte announces, and leaves every slot past the
        // capacity untouched.
        ASSERT_LE(samples, capacity);
        ASSERT_EQ(samples % 160, 0);
        if (!packet.empty()) {
            ASSERT_LE(samples, 160 * packet[0]);
        }
        for (std::size_t i = static_cast<std::size_t>(capacity); i < out.size(); ++i)
            ASSERT_EQ(out[i], guard) << "round " << round << " sample " << i;
    }
}

TEST(SpeechMetrics, reject_silence_and_noise) {
    const auto signal = SpeechLike(16000);
    std::vector<float> silence(signal.size(), 0.0f);
    std::vector<float> noise(signal.size());
    std::mt19937 random(7);
    std::normal_distribution<float> gauss(0.0f, 3000.0f);
    for (auto& v : noise)
        v = gauss(random);
    // These bounds show the metrics can fail: silence and Gaussian noise of deviation 3000 must
    // score low, while the signal against itself must score above 34 dB.
    EXPECT_LE(testing::SegmentalSnr(signal, silence), 0.0);
    EXPECT_LT(testing::SegmentalSnr(signal, Aligned(signal, noise)), 1.0);
    EXPECT_EQ(testing::EnvelopeCorrelation(signal, silence), 0.0);
    EXPECT_LT(testing::EnvelopeCorrelation(signal, Aligned(signal, noise)), 0.5);
    EXPECT_GT(testing::SegmentalSnr(signal, signal), 34.0);
}

TEST_F(SpeexTest, speech_survives_every_rate) {
    // Waveform fidelity for the rates that can keep it; the loudness contour for the lowest ones.
    struct Case {
        int id;
        double minSegSnr;   // dB; 0: not asserted
        double minEnvelope; // correlation of the segment energies
    } cases[] = {{5, 0.0, 0.85}, {6, 0.0, 0.9},   {7, 0.0, 0.93},  {8, 5.0, 0.95},
                 {9, 5.5, 0.95}, {10, 5.5, 0.95}, {11, 5.5, 0.95}, {12, 5.5, 0.95}};
    // 16000 samples are exactly 20 packets of 800, so nothing is dropped and the decoded length
    // must equal the input.
    const auto signal = SpeechLike(16000);
    for (const auto& c : cases) {
        auto decoded = RoundTrip(c.id, signal);
        ASSERT_EQ(decoded.size(), signal.size());
        const auto aligned = Aligned(signal, decoded);
        const double snr = testing::SegmentalSnr(signal, aligned);
        const double envelope = testing::EnvelopeCorrelation(signal, aligned);
        // Ids 5 to 7 have a minimum SNR of 0, so only their envelope correlation is asserted.
        if (c.minSegSnr > 0.0) {
            EXPECT_GT(snr, c.minSegSnr) << c.id;
        }
        EXPECT_GT(envelope, c.minEnvelope) << c.id << " segsnr " << snr;
    }
}

} // namespace
} // namespace qb
