/*
 * Tests how the bandwidth limits are stored, parsed and converted. A missing config section reads
 * as unlimited, and {64, 128} survives a reload as an 8-byte section whose second value sits
 * little-endian at offset 4. Typed input falls back to a default, and a kbit/s figure turns into
 * the limiter's bytes per second and per tick.
 */
#include "protocol/BandwidthSettings.h"
#include "protocol/BandWidthCalc.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace qb {
namespace {

namespace fs = std::filesystem;

// The per-process directory keeps parallel runs apart. Removing it first ensures that no section
// left over from an earlier run is found.
fs::path TempConfig() {
    fs::path dir = fs::temp_directory_path() / ("qb-bandwidth-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir / "Quillback.Conf";
}

TEST(BandwidthSettings, section_round_trip_and_missing_section) {
    fs::path file = TempConfig();
    {
        TConfigFile config(file);
        EXPECT_EQ(ReadBandwidthSection(config), (TBandwidthLimits{0, 0})); // no section: unlimited
        WriteBandwidthSection(config, {64, 128});
    }
    TConfigFile reloaded(file);
    EXPECT_EQ(ReadBandwidthSection(reloaded), (TBandwidthLimits{64, 128}));
    TMemoryStream* raw = reloaded.GetSection("Bandwidth V2.0 beta 1", false);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->Size(), 8u);
    EXPECT_EQ(LoadLE<std::int32_t>(raw->Bytes(), 4), 128);
    fs::remove_all(file.parent_path());
}

// The unlimited word maps to 0. The accepted cases show that 6 passes and 5 does not; anything
// below that, non-numeric, with a suffix or empty gives the default of 32.
TEST(BandwidthSettings, input_rules) {
    struct Case {
        const char* text;
        std::int32_t expected;
    } cases[] = {{"unlimited", 0}, {"6", 6}, {"64", 64}, {"5", 32}, {"0", 32}, {"-8", 32},
                 {"abc", 32},      {"12kb", 32}, {"", 32}};
    for (const auto& c : cases) EXPECT_EQ(ParseBandwidthInput(c.text, "unlimited", 32), c.expected) << c.text;
}

TEST(BandwidthSettings, six_kbit_is_768_bytes_a_second_and_193_a_tick) {
    TFakeClock clock;
    TClientBandWidthCalc limiter(clock);
    // 6 × 128 = 768 bytes per second; a quarter of that is 192, plus one gives 193 per tick.
    limiter.SetLimit(BandwidthBytesPerSecond(6));
    EXPECT_EQ(limiter.Limit(), 768);
    EXPECT_EQ(limiter.PerTick(), 193);
}

} // namespace
} // namespace qb
