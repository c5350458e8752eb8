/*
 * Tests the float-to-16-bit sample conversion: saturation, rounding halves to even, infinities and
 * NaN, and how the block conversions handle spans of different length.
 */
#include "sound/SoundFormat.h"

#include <gtest/gtest.h>

#include <limits>

namespace qb {
namespace {

// Halves go to the even neighbour (2.5 to 2, 1.5 to 2), out-of-range values saturate, and NaN
// becomes 0.
TEST(SoundFormat, float_to_sample_saturates_and_rounds_half_to_even) {
    struct Case {
        float in;
        std::int16_t out;
    } cases[] = {{0.5f, 0},       {1.5f, 2},         {2.5f, 2},           {-0.5f, 0},        {-1.5f, -2},
                 {0.49f, 0},      {0.51f, 1},        {32766.5f, 32766},   {32767.4f, 32767}, {40000.0f, 32767},
                 {-32768.0f, -32768}, {-40000.0f, -32768}, {-32767.5f, -32768},
                 {std::numeric_limits<float>::infinity(), 32767}, {-std::numeric_limits<float>::infinity(), -32768},
                 {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const auto& c : cases) EXPECT_EQ(FloatToSample(c.in), c.out) << c.in;
}

TEST(SoundFormat, block_conversions_stop_at_the_shorter_span) {
    float in[3] = {1.0f, -2.6f, 100000.0f};
    std::int16_t out[2] = {7, 7};
    // Only two outputs exist, so just the first two inputs convert; -2.6 rounds to -3.
    FloatsToSamples(in, out);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], -3);
    float back[3] = {0, 0, 9};
    SamplesToFloats(out, back);
    EXPECT_EQ(back[1], -3.0f);
    // back has three slots but out only two, so the third keeps its 9.
    EXPECT_EQ(back[2], 9.0f);
}

} // namespace
} // namespace qb
