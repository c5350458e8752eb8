#include "sound/VoiceProcessor.h"
#include "sound/Vox.h"
#include "tests/sound/VoiceProcessorSignals.h"

#include <cstdio>
#include <array>
#include <functional>
#include <string>
#include <gtest/gtest.h>
#include <vector>

namespace qb {
namespace {

using namespace qb::testing;

constexpr std::size_t Rate = 8000;
constexpr int Lag = 2 * TVoiceProcessor::FrameSamples;

// Through a processor in uneven blocks (as the capture delivers them), the far end handed over block by block
// just before the capture that hears it; the result moved back by the processor's delay so it lines up.
std::vector<float> Processed(TVoiceProcessor& processor, std::vector<float> mic, TFarEndRing* ring = nullptr,
                             const std::vector<float>* far = nullptr) {
    const int blocks[] = {186, 160, 93, 240};
    std::size_t at = 0;
    for (int b = 0; at < mic.size(); ++b) {
        int n = int(std::min<std::size_t>(std::size_t(blocks[b % 4]), mic.size() - at));
        if (far != nullptr) ring->Push(far->data() + at, n);
        processor.Process(mic.data() + at, n);
        at += std::size_t(n);
    }
    std::vector<float> aligned(mic.size(), 0.0f);
    EXPECT_EQ(processor.Delay(), Lag);
    std::copy(mic.begin() + Lag, mic.end(), aligned.begin());
    return aligned;
}

TEST(VoiceProcessor, leaves_the_samples_untouched_while_both_are_off) {
    std::vector<float> input(4000);
    std::minstd_rand random(5);
    for (float& v : input)
        v = float(int(random() % 60000) - 30000) + 0.37f; // not whole numbers: a round trip through 16 bits shows
    TFarEndRing ring;
    struct TCase {
        const char* What;
        std::function<void(TVoiceProcessor&)> Setup;
    };
    const TCase cases[] = {
        {"never configured", [](TVoiceProcessor&) {}},
        {"configured off", [](TVoiceProcessor& p) { p.Configure({}); }},
        {"configured on, then released",
         [&ring](TVoiceProcessor& p) {
             p.Configure({TNoiseSuppression::High, true}, &ring);
             p.Release();
         }},
        {"configured on, then off",
         [&ring](TVoiceProcessor& p) {
             p.Configure({TNoiseSuppression::Medium, true}, &ring);
             p.Configure({});
         }},
    };
    for (const TCase& c : cases) {
        TVoiceProcessor processor;
        c.Setup(processor);
        std::vector<float> far(input.size(), 1000.0f);
        std::vector<float> got = input;
        ring.Push(far.data(), int(far.size()));
        processor.Process(got.data(), int(got.size()));
        EXPECT_EQ(got, input) << c.What;
        EXPECT_FALSE(processor.Settings().Any()) << c.What;
    }
}

TEST(VoiceProcessor, names_of_the_suppression_levels_read_back) {
    for (auto level : {TNoiseSuppression::Off, TNoiseSuppression::Low, TNoiseSuppression::Medium,
                       TNoiseSuppression::High})
        EXPECT_EQ(ParseNoiseSuppression(NoiseSuppressionName(level)), level);
    EXPECT_EQ(ParseNoiseSuppression("loud"), std::nullopt);
    EXPECT_EQ(ParseNoiseSuppression(""), std::nullopt);
    EXPECT_LT(NoiseSuppressionDb(TNoiseSuppression::High), NoiseSuppressionDb(TNoiseSuppression::Medium));
    EXPECT_LT(NoiseSuppressionDb(TNoiseSuppression::Medium), NoiseSuppressionDb(TNoiseSuppression::Low));
}

// Share of 20 ms blocks on which voice activation at its default sensitivity is open.
double VoxOpenShare(const std::vector<float>& x, std::size_t from) {
    TVox vox(300);
    int open = 0, blocks = 0;
    for (std::size_t at = from; at + 160 <= x.size(); at += 160, ++blocks)
        open += vox.IsVoice(x.data() + at, 160) ? 1 : 0;
    return blocks == 0 ? 0 : double(open) / blocks;
}

TEST(VoiceProcessor, medium_suppression_lifts_the_speech_out_of_stationary_noise) {
    const auto clean = ToFloats(SpeechPhrases(int(8 * Rate)));
    struct TCase {
        const char* What;
        TNoiseKind Kind;
    };
    for (const TCase& c : {TCase{"white", TNoiseKind::White}, TCase{"hum", TNoiseKind::Hum}}) {
        const auto noise = StationaryNoise(c.Kind, clean.size());
        const auto noisy = WithNoise(clean, noise, 10.0);
        TVoiceProcessor processor;
        processor.Configure({TNoiseSuppression::Medium, false});
        const auto cleaned = Processed(processor, noisy);
        const double before = SegmentalSnr(clean, noisy), after = SegmentalSnr(clean, cleaned);
        std::printf("%s noise at 10 dB: segmental SNR %.1f -> %.1f dB\n", c.What, before, after);
        // SpeexDSP's preprocessor gains 4.5 dB on white noise and 3 dB on hum here; a broken or bypassed
        // suppressor gains nothing.
        EXPECT_GE(after - before, 2.5) << c.What << ": " << before << " -> " << after;

        // Noise alone, at the level it had under the phrases: the suppressor has 2 s to learn it.
        std::vector<float> alone(noise.size());
        const double scale = std::sqrt(Power(clean, 0, clean.size()) / 10);
        for (std::size_t n = 0; n < alone.size(); ++n)
            alone[n] = float(scale * noise[n]);
        TVoiceProcessor quiet;
        quiet.Configure({TNoiseSuppression::Medium, false});
        const double without = VoxOpenShare(alone, 2 * Rate), with = VoxOpenShare(Processed(quiet, alone), 2 * Rate);
        std::printf("%s noise alone: voice activation open on %.1f %% of blocks, %.1f %% with suppression\n", c.What,
                    100 * without, 100 * with);
        EXPECT_LE(with, 0.05) << c.What;
    }
}

// The far end reaches the processor as it is fetched for playback; the echo comes back after the room's 40 ms and,
// on a real device, after the playback and capture buffers too, which the hold-back takes off.
struct TEchoCase {
    const char* What;
    std::size_t Delay;
    int HoldBack;
    std::size_t SettledSeconds; // after which the echo is measured
};
class VoiceProcessorEcho : public ::testing::TestWithParam<TEchoCase> {};

TEST_P(VoiceProcessorEcho, echo_of_the_playback_is_cancelled_while_the_near_talker_gets_through) {
    const TEchoCase c = GetParam();
    const std::size_t count = 8 * Rate;
    const auto far = ToFloats(SpeechPhrases(int(count), 21));
    const auto echo = RoomEcho(far, c.Delay, -6.0);
    // The near talker starts after the canceller has had 4 s of far end alone.
    auto nearTalk = ToFloats(SpeechPhrases(int(count), 33));
    std::fill(nearTalk.begin(), nearTalk.begin() + 4 * Rate, 0.0f);
    std::vector<float> mic(count);
    for (std::size_t n = 0; n < count; ++n)
        mic[n] = echo[n] + nearTalk[n];

    TFarEndRing ring;
    TVoiceProcessor processor;
    processor.Configure({TNoiseSuppression::Off, true}, &ring, c.HoldBack);
    EXPECT_TRUE(processor.Settings().EchoCancellation);
    const auto sent = Processed(processor, mic, &ring, &far);
    const std::size_t settled = c.SettledSeconds * Rate, nearFrom = 4 * Rate;
    const double erle = 10 * std::log10(Power(echo, settled, nearFrom) / Power(sent, settled, nearFrom));
    std::printf("%s: echo return loss enhancement after %zu s: %.1f dB\n", c.What, c.SettledSeconds, erle);
    EXPECT_GE(erle, 20.0);

    // Near speech over far speech: what is sent against the near talker alone, over the segments where both talk.
    double nearPower = 0, sentPower = 0;
    for (std::size_t s = nearFrom; s + 160 <= count - Lag; s += 160) {
        if (Power(nearTalk, s, s + 160) < 1e5 || Power(echo, s, s + 160) < 1e5) continue;
        nearPower += Power(nearTalk, s, s + 160);
        sentPower += Power(sent, s, s + 160);
    }
    ASSERT_GT(nearPower, 0.0);
    const double change = 10 * std::log10(sentPower / nearPower);
    std::printf("%s: near talker during far speech: level change %.1f dB\n", c.What, change);
    EXPECT_GT(change, -6.0);
    EXPECT_LT(change, 3.0);
    EXPECT_GT(EnvelopeCorrelation(std::vector<float>(nearTalk.begin() + nearFrom, nearTalk.end()),
                                  std::vector<float>(sent.begin() + nearFrom, sent.end())),
              0.8);
}

INSTANTIATE_TEST_SUITE_P(Paths, VoiceProcessorEcho,
                         ::testing::Values(TEchoCase{"room", 320, 0, 2},
                                           // PulseAudio's two queued blocks (1486 samples) held back, and 75 ms
                                           // of buffering nobody knew of: the canceller learns the longer path
                                           // more slowly (18 dB after 2 s)
                                           TEchoCase{"buffered", 320 + 1486 + 600, 1486, 3}),
                         [](const auto& info) { return std::string(info.param.What); });

TEST(FarEndRing, holds_back_what_the_consumer_asked_for_then_hands_out_in_order) {
    TFarEndRing ring;
    std::vector<float> ramp(1000);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = float(i + 1);
    ring.Push(ramp.data(), 10);
    std::array<std::int16_t, 100> frame{};
    ring.Restart(true, 300); // forgets the 10 pushed before anyone wanted them... they were dropped anyway
    ring.Push(ramp.data(), 350);
    frame.fill(-1);
    ring.Take(frame.data(), 100);
    EXPECT_EQ(frame, (std::array<std::int16_t, 100>{})) << "350 waiting is less than hold-back and frame";
    ring.Push(ramp.data() + 350, 100);
    ring.Take(frame.data(), 100);
    EXPECT_EQ(frame[0], 1);
    EXPECT_EQ(frame[99], 100);
    // Started: from now on every frame takes what there is, silence for what has not come.
    ring.Take(frame.data(), 100);
    EXPECT_EQ(frame[0], 101);
    for (int i = 0; i < 3; ++i)
        ring.Take(frame.data(), 100);
    EXPECT_EQ(frame[49], 450);
    EXPECT_EQ(frame[50], 0);
    ring.Restart(false);
    ring.Push(ramp.data(), 100);
    ring.Take(frame.data(), 100);
    EXPECT_EQ(frame[0], 0) << "nothing is kept while unwanted";
}

// A device a recovery replaced may still run, and be freed, after its successor was set up.
TEST(FarEndRing, only_the_last_consumer_is_served_and_an_earlier_one_cannot_switch_it_off) {
    TFarEndRing ring;
    const int earlier = 0, later = 0;
    std::vector<float> ramp(200);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = float(i + 1);
    std::array<std::int16_t, 100> frame{};
    ring.Restart(true, 0, &earlier);
    ring.Restart(true, 0, &later);
    ring.Push(ramp.data(), 100);
    frame.fill(-1);
    ring.Take(frame.data(), 100, &earlier);
    EXPECT_EQ(frame, (std::array<std::int16_t, 100>{})) << "the earlier consumer takes silence, not the samples";
    ring.Restart(false, 0, &earlier);
    ring.Push(ramp.data() + 100, 100);
    ring.Take(frame.data(), 100, &later);
    EXPECT_EQ(frame[0], 1);
    EXPECT_EQ(frame[99], 100);
    ring.Take(frame.data(), 100, &later);
    EXPECT_EQ(frame[0], 101) << "the far end stayed wanted";
    EXPECT_EQ(frame[99], 200);
}

TEST(VoiceProcessor, without_a_far_end_the_canceller_leaves_the_near_talker_alone) {
    const auto nearTalk = ToFloats(SpeechPhrases(int(4 * Rate), 33));
    TFarEndRing ring;
    TVoiceProcessor processor;
    processor.Configure({TNoiseSuppression::Off, true}, &ring);
    const auto sent = Processed(processor, nearTalk);
    const double change = 10 * std::log10(Power(sent, Rate, 4 * Rate - Lag) / Power(nearTalk, Rate, 4 * Rate - Lag));
    EXPECT_NEAR(change, 0.0, 1.0);
}

} // namespace
} // namespace qb
