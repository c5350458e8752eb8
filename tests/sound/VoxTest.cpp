/*
 * Tests TVox, a voice-activation gate. Each block's mean absolute sample is compared with a
 * threshold derived from a level between 0 and 1000. A block that reaches the threshold answers
 * true and sets a hold of 8000 samples. Later quiet blocks stay true while some of that hold is
 * left, and each one uses up hold equal to its length. The tests cover the threshold values, the
 * comparison, how the hold is counted down and restarted, Reset, SetLevel and empty blocks.
 */
#include "sound/Vox.h"

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace qb {
namespace {

std::vector<float> Constant(int n, float value) {
    return std::vector<float>(static_cast<std::size_t>(n), value);
}

// Passes the whole vector as one block and returns IsVoice's answer, so each call moves the hold
// on by the vector's length.
bool Feed(TVox& vox, const std::vector<float>& block) {
    return vox.IsVoice(block.data(), static_cast<int>(block.size()));
}

TEST(Vox, CreateSetsFields) {
    TVox vox(300);
    EXPECT_EQ(vox.HoldSamples(), 8000);
    EXPECT_EQ(vox.Level(), 300);
    EXPECT_EQ(vox.HoldLeft(), 0);
    vox.SetLevel(725);
    EXPECT_EQ(vox.Level(), 725);
}

TEST(Vox, ThresholdFollowsLevel) {
    struct Case {
        int level;
        float threshold;
    };
    // The expected thresholds fit 32767 raised to the power (1 − level/1000): level 500 gives
    // √32767 ≈ 181.02, and level 1000 gives 1.
    const Case cases[] = {{0, 32767.0f}, {300, 1448.12f}, {500, 181.02f}, {700, 22.63f}, {1000, 1.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        EXPECT_NEAR(TVox::ThresholdFor(c.level), c.threshold, 0.005f); // the examples are rounded to 0.01
    }
    // At level 1000 the threshold must be exactly 1, not merely close to it.
    EXPECT_EQ(TVox::ThresholdFor(1000), 1.0f);
}

TEST(Vox, MeanLevelAgainstThreshold) {
    struct Case {
        int level;
        std::vector<float> block;
        bool voice;
    };
    // At level 300 the threshold is 1448.12. {2898, 0} has a mean of 1449 and opens, while {2896,
    // 0} has a mean of 1448 and does not. The click averages 30000/23 ≈ 1304 over its 23 samples.
    // At levels 1000 and 0, a mean equal to the threshold counts as voice.
    const Case cases[] = {
        {300, Constant(160, 1448.0f), false},
        {300, Constant(160, 1449.0f), true},
        {300, {1449.0f, -1449.0f, 1449.0f, -1449.0f}, true}, // absolute values, not signed sum
        {300, {2898.0f, 0.0f}, true},                        // mean, not peak and not every sample
        {300, {2896.0f, 0.0f}, false},
        {300,
         {30000.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
          0.0f,     0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
         false}, // one click in a quiet block
        {1000, Constant(160, 1.0f), true},
        {1000, Constant(160, -1.0f), true},
        {1000, Constant(160, 0.999f), false},
        {1000, Constant(160, 0.0f), false},
        {0, Constant(160, 32767.0f), true},
        {0, Constant(160, 32766.0f), false},
        {500, Constant(80, 181.0f), false},
        {500, Constant(80, 181.1f), true},
        {700, Constant(80, 22.6f), false},
        {700, Constant(80, 22.7f), true},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        TVox vox(cases[i].level);
        EXPECT_EQ(Feed(vox, cases[i].block), cases[i].voice);
        // A voice block sets the whole hold, while a quiet first block leaves it at 0.
        EXPECT_EQ(vox.HoldLeft(), cases[i].voice ? 8000 : 0);
    }
}

// After a loud block the answer stays true for the first silent blocks that together span 8000 samples.
TEST(Vox, HoldsForOneSecondOfBlocks) {
    struct Case {
        int blockSize;
        int trueCalls;
    };
    // The counts fit this rule: a call answers true while the hold left before it is positive, and
    // then the block's length is taken off. With 3000 the hold goes 8000 → 5000 → 2000 → −1000,
    // giving 3 trues. With 7999 it goes 8000 → 1 → −7998, giving 2.
    const Case cases[] = {{800, 10}, {160, 50}, {3000, 3}, {7999, 2}, {8000, 1}, {8001, 1}, {1, 8000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blockSize);
        TVox vox(300);
        ASSERT_TRUE(Feed(vox, Constant(800, 5000.0f)));
        const auto silence = Constant(c.blockSize, 0.0f);
        int answered = 0;
        while (Feed(vox, silence)) {
            ++answered;
            ASSERT_LE(answered, c.trueCalls);
        }
        EXPECT_EQ(answered, c.trueCalls);
        EXPECT_FALSE(Feed(vox, silence));
        // The hold may end below zero, as with the 3000-sample blocks.
        EXPECT_LE(vox.HoldLeft(), 0);
    }
}

TEST(Vox, LoudBlockRestartsHold) {
    TVox vox(300);
    const auto loud = Constant(800, 2000.0f);
    const auto quiet = Constant(800, 100.0f);
    ASSERT_TRUE(Feed(vox, loud));
    for (int i = 0; i < 7; ++i)
        ASSERT_TRUE(Feed(vox, quiet));
    // Seven 800-sample quiet blocks leave 8000 − 5600 = 2400.
    EXPECT_EQ(vox.HoldLeft(), 8000 - 7 * 800);
    ASSERT_TRUE(Feed(vox, loud));
    EXPECT_EQ(vox.HoldLeft(), 8000);
    // After the restart the hold again lasts ten 800-sample blocks, not the 2400 that was left.
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(Feed(vox, quiet)) << i;
    EXPECT_FALSE(Feed(vox, quiet));
}

TEST(Vox, SilenceFromStartIsNeverVoice) {
    TVox vox(300);
    // A mean of 1000 stays below the 1448.12 threshold at level 300.
    const auto quiet = Constant(800, 1000.0f);
    for (int i = 0; i < 20; ++i)
        ASSERT_FALSE(Feed(vox, quiet)) << i;
    EXPECT_EQ(vox.HoldLeft(), 0);
}

TEST(Vox, ResetDropsHold) {
    TVox vox(300);
    ASSERT_TRUE(Feed(vox, Constant(800, 5000.0f)));
    // This silent block is true only through the hold; Reset must drop it.
    ASSERT_TRUE(Feed(vox, Constant(800, 0.0f)));
    vox.Reset();
    EXPECT_EQ(vox.HoldLeft(), 0);
    EXPECT_FALSE(Feed(vox, Constant(800, 0.0f)));
}

TEST(Vox, SetLevelTakesEffectOnNextBlock) {
    TVox vox(300);
    // A mean of 200 lies between the thresholds of level 500 (181.02) and level 300 (1448.12).
    const auto block = Constant(800, 200.0f);
    EXPECT_FALSE(Feed(vox, block));
    vox.SetLevel(500); // threshold 181.02
    EXPECT_TRUE(Feed(vox, block));
    // Without Reset, the hold opened by the previous block would keep the next answer true at any
    // level.
    vox.Reset();
    vox.SetLevel(300);
    EXPECT_FALSE(Feed(vox, block));
}

// A syllable-rate burst of speech followed by silence: true through the burst and one second beyond, then false.
TEST(Vox, SpeechBurstThenSilence) {
    constexpr int Block = 160;
    TVox vox(300);
    std::vector<float> block(Block);
    int phase = 0;
    // A 9000-amplitude sine has a mean |x| near 2/π·9000 ≈ 5730.
    for (int b = 0; b < 25; ++b) { // 0.5 s of voiced sound, mean |x| well above 1448
        for (auto& x : block) {
            x = 9000.0f * std::sin(2.0f * 3.14159265f * 140.0f * static_cast<float>(phase++) / 8000.0f);
        }
        ASSERT_TRUE(vox.IsVoice(block.data(), Block)) << b;
    }
    std::fill(block.begin(), block.end(), 0.0f);
    // 50 blocks of 160 samples are exactly the 8000-sample hold.
    for (int b = 0; b < 50; ++b)
        ASSERT_TRUE(vox.IsVoice(block.data(), Block)) << b;
    EXPECT_FALSE(vox.IsVoice(block.data(), Block));
}

TEST(Vox, EmptyBlockKeepsStateAndAnswersHold) {
    TVox vox(1000);
    // An empty block reports the hold state without changing it, so the fresh gate answers false.
    EXPECT_FALSE(vox.IsVoice(nullptr, 0));
    ASSERT_TRUE(Feed(vox, Constant(800, 10.0f)));
    // The empty block after voice answers true and takes nothing off the hold.
    EXPECT_TRUE(vox.IsVoice(nullptr, 0));
    EXPECT_EQ(vox.HoldLeft(), 8000);
}

} // namespace
} // namespace qb
