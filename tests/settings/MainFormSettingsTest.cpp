#include "settings/MainFormSettings.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace qb {
namespace {

TMainFormSettings Sample() {
    TMainFormSettings s;
    s.Options = {true, false, true, true, true, true, "Gast", 3};
    s.Geometry = {10, -20, 600, 500, 300, 200, false};
    return s;
}

TEST(MainFormSettings, NewestSectionRoundTripsByteForByte) {
    const std::vector<std::uint8_t> body = FormatMainFormSection(Sample());
    ASSERT_EQ(body.size(), MainFormSectionSize);
    EXPECT_EQ(body[4], 1);     // AlwaysOnTop has its own byte in this version
    EXPECT_EQ(body[6], 4);     // guest name length
    EXPECT_EQ(body[36], 3);    // log level
    EXPECT_EQ(body[44], 0xEC); // left -20, little-endian
    const auto parsed = ParseMainFormSection(body, false);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, Sample());
    EXPECT_EQ(FormatMainFormSection(*parsed), body);
}

TEST(MainFormSettings, Beta5HasNoAlwaysOnTopAndShiftsTheRest) {
    std::vector<std::uint8_t> beta5 = FormatMainFormSection(Sample());
    beta5.erase(beta5.begin() + 4); // the older layout lacks the byte at offset 4
    ASSERT_EQ(beta5.size(), MainFormBeta5SectionSize);
    const auto parsed = ParseMainFormSection(beta5, true);
    ASSERT_TRUE(parsed);
    TMainFormSettings expected = Sample();
    expected.Options.AlwaysOnTop = false;
    EXPECT_EQ(*parsed, expected);
}

TEST(MainFormSettings, ShortBodiesAreRefused) {
    const std::vector<std::uint8_t> body = FormatMainFormSection(Sample());
    EXPECT_FALSE(ParseMainFormSection(ByteSpan(body.data(), MainFormSectionSize - 1), false));
    EXPECT_FALSE(ParseMainFormSection(ByteSpan(body.data(), MainFormBeta5SectionSize - 1), true));
}

TEST(MainFormSettings, ConfigPrefersBeta6FallsBackToBeta5AndWritesBeta6) {
    const auto dir = std::filesystem::temp_directory_path() / ("qb_mainform_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "Quillback.Conf";
    {
        TConfigFile config(file);
        std::vector<std::uint8_t> beta5 = FormatMainFormSection(Sample());
        beta5.erase(beta5.begin() + 4);
        config.GetSection(sections::MainFormBeta5, true)->Write(beta5.data(), beta5.size());
        config.Save();
    }
    {
        TConfigFile config(file);
        auto loaded = LoadMainFormSettings(config);
        ASSERT_TRUE(loaded);
        EXPECT_FALSE(loaded->Options.AlwaysOnTop);
        EXPECT_EQ(loaded->Options.DefaultGuestName, "Gast");
        loaded->Options.AlwaysOnTop = true;
        StoreMainFormSettings(config, *loaded);
        config.Save();
    }
    {
        TConfigFile config(file);
        ASSERT_NE(config.GetSection(sections::MainForm, false), nullptr);
        auto loaded = LoadMainFormSettings(config);
        ASSERT_TRUE(loaded);
        EXPECT_TRUE(loaded->Options.AlwaysOnTop);
    }
    std::filesystem::remove_all(dir);
}

TEST(MainFormSettings, LongGuestNameIsCutTo29Bytes) {
    TMainFormSettings s = Sample();
    s.Options.DefaultGuestName = std::string(40, 'x');
    const auto parsed = ParseMainFormSection(FormatMainFormSection(s), false);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->Options.DefaultGuestName, std::string(29, 'x'));
}

} // namespace
} // namespace qb
