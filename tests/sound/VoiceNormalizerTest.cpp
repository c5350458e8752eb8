/*
 * Tests the automatic gain control on 8 kHz float samples. By these expectations, it measures the
 * input peak over 800-sample windows that run across calls to Process and can close mid-block.
 * When a window closes, the gain moves towards 22936.9 divided by that peak, rising by at most 1.0
 * per window and closing no lower than 0.1. Window peaks of magnitude 2000 or less leave the gain
 * alone. An output sample beyond ±32767 is clamped and takes Step off the gain at once.
 */
#include "sound/VoiceNormalizer.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace qb {
namespace {

constexpr float Pi = 3.14159265f;

std::vector<float> Constant(int n, float value) {
    return std::vector<float>(static_cast<std::size_t>(n), value);
}

std::vector<float> Sine(int n, float amplitude, float hz) {
    std::vector<float> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<std::size_t>(i)] = amplitude * std::sin(2.0f * Pi * hz * static_cast<float>(i) / 8000.0f);
    return v;
}

// Harmonics of a gliding pitch under a syllable-rate envelope.
std::vector<float> SpeechLike(int n, float amplitude) {
    std::vector<float> v(static_cast<std::size_t>(n));
    double phase = 0.0;
    for (int i = 0; i < n; ++i) {
        const double t = i / 8000.0;
        // The pitch glides between 80 and 160 Hz at 0.7 Hz. Phase is summed sample by sample, so
        // the changing pitch has no jumps.
        const double pitch = 120.0 + 40.0 * std::sin(2.0 * 3.141592653589793 * 0.7 * t);
        phase += 2.0 * 3.141592653589793 * pitch / 8000.0;
        // The envelope swings from 0 to 1 four times a second.
        const double envelope = 0.5 + 0.5 * std::sin(2.0 * 3.141592653589793 * 4.0 * t);
        double s = 0.0;
        for (int h = 1; h <= 6; ++h)
            s += std::sin(h * phase) / h;
        // 2.45 is the sum of 1/h for h = 1..6, the most the harmonics can add up to, so the output
        // stays within the amplitude.
        v[static_cast<std::size_t>(i)] = static_cast<float>(amplitude * envelope * s / 2.45);
    }
    return v;
}

// Returns the gain the normalizer holds after the whole block.
float Normalize(TVoiceNormalizer& agc, std::vector<float>& block) {
    return agc.Process(block.data(), static_cast<int>(block.size()));
}

TEST(VoiceNormalizer, InitialState) {
    TVoiceNormalizer agc;
    EXPECT_EQ(agc.Count(), 0);
    // 2000 is the floor each window's peak starts from, so a quiet window measures no peak above
    // it.
    EXPECT_EQ(agc.Peak(), 2000.0f);
    EXPECT_EQ(agc.Gain(), 1.0f);
    EXPECT_EQ(agc.BaseGain(), 1.0f);
    EXPECT_EQ(agc.Step(), 1.0f);
}

TEST(VoiceNormalizer, ConstantInputStepsGainPerWindow) {
    TVoiceNormalizer agc;
    auto block = Constant(800, 10000.0f);
    // The target is 22936.9 / 10000 = 2.29369, starting from gain 1.
    EXPECT_EQ(Normalize(agc, block), 2.0f); // wanted +1.2937, limited to +1
    for (int i = 0; i < 799; ++i)
        ASSERT_EQ(block[static_cast<std::size_t>(i)], 10000.0f) << i;
    EXPECT_EQ(block[799], 20000.0f); // the new gain applies from the sample that closes the window
    EXPECT_EQ(agc.Step(), 1.0f);
    EXPECT_EQ(agc.Count(), 0);
    // Closing the window resets the count and brings the peak back to its floor.
    EXPECT_EQ(agc.Peak(), 2000.0f);

    block = Constant(800, 10000.0f);
    EXPECT_NEAR(Normalize(agc, block), 2.29369f, 1e-5f); // measured on the input, not on the amplified output
    // Step records the change made at the last window close, here 2.29369 - 2.0.
    EXPECT_NEAR(agc.Step(), 0.29369f, 1e-5f);
    EXPECT_EQ(agc.BaseGain(), agc.Gain());
    EXPECT_EQ(block[0], 20000.0f);
    EXPECT_NEAR(block[799], 22936.9f, 0.05f);
}

TEST(VoiceNormalizer, PeakFloorBoundary) {
    struct Case {
        float peak;
        float gain;
    };
    // Only sample 123 is nonzero, so it alone sets the window peak. For example, 2001 wants
    // 22936.9 / 2001 ≈ 11.46, which is cut to 1 + 1 = 2, while -30000 wants 0.7646 and gets it.
    const Case cases[] = {
        {0.0f, 1.0f},
        {1999.0f, 1.0f},
        {2000.0f, 1.0f},
        {-2000.0f, 1.0f},
        {2001.0f, 2.0f},
        {-2001.0f, 2.0f},
        {22936.9f, 1.0f},
        {-30000.0f, 22936.9f / 30000.0f},
        {15000.0f, 22936.9f / 15000.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peak);
        TVoiceNormalizer agc;
        auto block = Constant(800, 0.0f);
        block[123] = c.peak;
        EXPECT_NEAR(Normalize(agc, block), c.gain, 1e-6f);
        EXPECT_EQ(block[123], c.peak); // gain 1.0 until the window closes
    }
}

TEST(VoiceNormalizer, QuietInputNeverChangesGain) {
    TVoiceNormalizer agc;
    // 15000 sets the gain to 22936.9 / 15000 ≈ 1.529.
    auto loud = Constant(800, 15000.0f);
    const float settled = Normalize(agc, loud);
    ASSERT_NE(settled, 1.0f);
    // A sine of amplitude 2000 never peaks above the floor, so five seconds of it leave the gain
    // alone and each sample is scaled by it exactly.
    auto quiet = Sine(8000 * 5, 2000.0f, 300.0f);
    const auto input = quiet;
    EXPECT_EQ(Normalize(agc, quiet), settled);
    for (std::size_t i = 0; i < quiet.size(); ++i)
        ASSERT_EQ(quiet[i], settled * input[i]) << i;
}

TEST(VoiceNormalizer, ClippingSampleBacksOffAtOnce) {
    struct Case {
        float first;
        float clipped;
    };
    // 32768 and -32768 lie just past full scale, so they clip even at gain 1.
    const Case cases[] = {{40000.0f, 32767.0f}, {-40000.0f, -32767.0f}, {32768.0f, 32767.0f}, {-32768.0f, -32767.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        TVoiceNormalizer agc;
        auto block = Constant(800, 5000.0f);
        block[0] = c.first;
        // The window peak is taken from the unclamped input, so 40000 gives a target of 22936.9 /
        // 40000 ≈ 0.573, reached from 0 in one window.
        const float gain = Normalize(agc, block);
        EXPECT_EQ(block[0], c.clipped);
        for (int i = 1; i < 799; ++i)
            ASSERT_EQ(block[static_cast<std::size_t>(i)], 0.0f) << i; // gain 1.0 - step 1.0
        // The window closes from base gain 0 towards 22936.9 / |first|.
        EXPECT_NEAR(gain, 22936.9f / std::fabs(c.first), 1e-6f);
        EXPECT_NEAR(block[799], 5000.0f * gain, 1e-2f);
    }
}

TEST(VoiceNormalizer, SampleAtFullScaleDoesNotClip) {
    // Samples at exactly ±32767 do not pass the limit, so there is no back-off. Ten samples do not
    // close a window, so gain and step stay as they are.
    TVoiceNormalizer agc;
    auto block = Constant(10, 32767.0f);
    block[1] = -32767.0f;
    EXPECT_EQ(Normalize(agc, block), 1.0f);
    EXPECT_EQ(block[0], 32767.0f);
    EXPECT_EQ(block[1], -32767.0f);
    EXPECT_EQ(agc.Step(), 1.0f);
}

// Each clipping sample takes one more step off; the back-off may pass zero and the next loud window restores
// a gain within the limits.
TEST(VoiceNormalizer, BackOffIsUnboundedUntilNextWindow) {
    TVoiceNormalizer agc;
    auto block = Constant(800, 10000.0f);
    ASSERT_EQ(Normalize(agc, block), 2.0f);
    block = Constant(800, 15000.0f); // wants 1.52913, step 0.47087
    const float g = Normalize(agc, block);
    ASSERT_NEAR(g, 22936.9f / 15000.0f, 1e-5f);
    // Here the step is the fall from 2.0 to 1.529.
    const float step = agc.Step();
    ASSERT_NEAR(step, 2.0f - g, 1e-5f);

    // Each spike clips and lowers the gain by one step of 0.47087: roughly 1.058, 0.587, 0.117,
    // -0.354, then -0.825.
    std::vector<float> spikes = {30000.0f, -40000.0f, 80000.0f, 1e6f, 1e6f};
    float expected = g;
    Normalize(agc, spikes);
    for (std::size_t i = 0; i < spikes.size(); ++i)
        expected -= step;
    EXPECT_NEAR(agc.Gain(), expected, 1e-5f);
    EXPECT_LT(agc.Gain(), 0.0f);
    EXPECT_EQ(agc.BaseGain(), agc.Gain());
    EXPECT_EQ(spikes[0], 32767.0f);
    EXPECT_EQ(spikes[1], -32767.0f);
    EXPECT_EQ(spikes[2], 32767.0f);
    EXPECT_EQ(spikes[3], 32767.0f);
    EXPECT_EQ(spikes[4], -32767.0f); // the gain went negative on the previous spike

    // 795 samples of 100 complete the 800-sample window, which closes on the last of them.
    std::vector<float> rest = Constant(800 - 5, 100.0f);
    const float negative = agc.Gain();
    const float closing = Normalize(agc, rest); // window peak 1e6 wants 0.0229: held at the lower limit
    EXPECT_EQ(rest[0], negative * 100.0f);
    EXPECT_NEAR(closing, 0.1f, 1e-7f);
    // Only the closing sample gets the new gain of 0.1, giving 10.
    EXPECT_NEAR(rest.back(), 10.0f, 1e-4f);
}

TEST(VoiceNormalizer, WindowKeepsGainAtLowerLimit) {
    struct Case {
        float peak;
        int windows;
        float gain;
    };
    // 229369 at gain 1 clips and drops the gain to 0. The window then closes at 22936.9 / 229369 =
    // 0.1, and the second window scales the peak to exactly 22936.9 without clipping. 114684.5
    // settles on 0.2 the same way.
    const Case cases[] = {{1e6f, 1, 0.1f}, {1e6f, 3, 0.1f}, {229369.0f, 2, 0.1f}, {114684.5f, 2, 0.2f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peak);
        TVoiceNormalizer agc;
        for (int w = 0; w < c.windows; ++w) {
            auto block = Constant(800, 0.0f);
            block[400] = c.peak;
            Normalize(agc, block);
        }
        EXPECT_NEAR(agc.Gain(), c.gain, 1e-5f);
        EXPECT_GE(agc.Gain(), 0.1f - 1e-7f);
    }
}

// Gain climbs by at most 1.0 per window towards the target and settles with peaks near 70 % of full scale.
TEST(VoiceNormalizer, AttackOnQuietSpeakerIsLimitedAndSettles) {
    struct Case {
        float amplitude;
        int windowsToSettle;
    };
    const Case cases[] = {{2500.0f, 9}, {5000.0f, 4}, {10000.0f, 2}, {20000.0f, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.amplitude);
        TVoiceNormalizer agc;
        const float target = 22936.9f / c.amplitude;
        float previous = 1.0f;
        for (int w = 0; w < 12; ++w) {
            auto block = Sine(800, c.amplitude, 250.0f); // 250 Hz: exact peaks at every 8th sample
            const float gain = Normalize(agc, block);
            ASSERT_LE(std::fabs(gain - previous), 1.0f + 1e-6f) << w;
            // After w+1 windows the gain can have climbed by at most w+1 from 1.0. For example,
            // 2500 wants 9.17 and reaches it in the ninth window, where the limit would allow 10.
            const float expected = std::min(target, 1.0f + static_cast<float>(w + 1));
            ASSERT_NEAR(gain, expected, 1e-4f) << w;
            if (w + 1 >= c.windowsToSettle) {
                ASSERT_NEAR(gain, target, 1e-4f) << w;
            }
            previous = gain;
        }
        auto block = Sine(800, c.amplitude, 250.0f);
        Normalize(agc, block);
        // Once settled, the loudest output is the input peak times the target, about 70 % of
        // 32767.
        const float outPeak = std::fabs(*std::max_element(
            block.begin(), block.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); }));
        EXPECT_NEAR(outPeak, 22936.9f, 1.0f);
    }
}

// A speaker who gets louder: clips are clamped on the way down and the gain settles on the new target.
TEST(VoiceNormalizer, ReleaseWhenSpeakerGetsLouder) {
    TVoiceNormalizer agc;
    // Ten windows are enough, since reaching 22936.9 / 3000 ≈ 7.65 takes seven.
    for (int w = 0; w < 10; ++w) {
        auto block = Sine(800, 3000.0f, 250.0f);
        Normalize(agc, block);
    }
    ASSERT_NEAR(agc.Gain(), 22936.9f / 3000.0f, 1e-3f);
    // At the old gain these samples would pass full scale, so the check below shows clamping keeps
    // every output in range.
    auto loud = Sine(800 * 10, 16000.0f, 250.0f);
    Normalize(agc, loud);
    for (float y : loud)
        ASSERT_LE(std::fabs(y), 32767.0f);
    EXPECT_NEAR(agc.Gain(), 22936.9f / 16000.0f, 1e-3f);
    const auto lastWindowBegin = loud.end() - 800;
    // Only the last window is checked, after the gain has settled near 22936.9 / 16000 ≈ 1.43.
    const float outPeak = *std::max_element(lastWindowBegin, loud.end());
    EXPECT_NEAR(outPeak, 22936.9f, 5.0f);
}

// The measuring window runs across block borders, so any split of a stream gives the same samples and gain.
TEST(VoiceNormalizer, BlockSplitInvariance) {
    const auto input = SpeechLike(8000 * 4, 28000.0f);
    TVoiceNormalizer whole;
    auto reference = input;
    const float referenceGain = Normalize(whole, reference);

    // Sizes include single samples, sizes just around the 800-sample window and blocks spanning
    // several windows.
    const int splits[] = {1, 7, 160, 799, 800, 801, 2000};
    for (int size : splits) {
        SCOPED_TRACE(size);
        TVoiceNormalizer agc;
        auto out = input;
        float gain = 0.0f;
        for (std::size_t pos = 0; pos < out.size(); pos += static_cast<std::size_t>(size)) {
            const auto n = std::min(out.size() - pos, static_cast<std::size_t>(size));
            gain = agc.Process(out.data() + pos, static_cast<int>(n));
        }
        EXPECT_EQ(gain, referenceGain);
        EXPECT_EQ(agc.Count(), whole.Count());
        EXPECT_EQ(agc.Peak(), whole.Peak());
        // The samples must be identical, not merely close.
        EXPECT_EQ(out, reference);
    }

    // A fixed seed keeps the split repeatable, and lengths of 0 put empty calls into the stream.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> len(0, 1500);
    TVoiceNormalizer agc;
    auto out = input;
    std::size_t pos = 0;
    while (pos < out.size()) {
        const auto n = std::min(out.size() - pos, static_cast<std::size_t>(len(rng)));
        agc.Process(out.data() + pos, static_cast<int>(n));
        pos += n;
    }
    EXPECT_EQ(out, reference);
}

TEST(VoiceNormalizer, SpeechOutputStaysInRangeAndNearTarget) {
    TVoiceNormalizer agc;
    auto speech = SpeechLike(8000 * 6, 6000.0f); // input peaks about 4000
    Normalize(agc, speech);
    float lastSecondPeak = 0.0f;
    for (std::size_t i = 0; i < speech.size(); ++i) {
        ASSERT_LE(std::fabs(speech[i]), 32767.0f) << i;
        if (i >= speech.size() - 8000) lastSecondPeak = std::max(lastSecondPeak, std::fabs(speech[i]));
    }
    // 22936.9 is 0.7 of full scale, so the last second's peak should lie between 60 % and 90 %.
    EXPECT_GT(lastSecondPeak, 0.6f * 32767.0f);
    EXPECT_LT(lastSecondPeak, 0.9f * 32767.0f);
}

TEST(VoiceNormalizer, EmptyBlockChangesNothing) {
    TVoiceNormalizer agc;
    auto block = Constant(500, 9000.0f);
    Normalize(agc, block);
    // An empty call returns the current gain, still 1.0 because 500 samples close no window, and
    // leaves the count and the running peak of 9000 as they were.
    EXPECT_EQ(agc.Process(nullptr, 0), 1.0f);
    EXPECT_EQ(agc.Count(), 500);
    EXPECT_EQ(agc.Peak(), 9000.0f);
}

} // namespace
} // namespace qb
