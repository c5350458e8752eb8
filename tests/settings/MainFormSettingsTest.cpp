/*
 * Tests the main-window section of the config file and its older Beta5 layout, which lacks the
 * AlwaysOnTop byte at offset 4 and so shifts every later field one byte down. ParseMainFormSection
 * takes a flag choosing the Beta5 layout. LoadMainFormSettings prefers the newest section, falls
 * back to Beta5, and StoreMainFormSettings writes the newest. The desktop-portal choice is read
 * from the separate HotKeys section, whose first int32 declines the portal when nonzero.
 */
#include "settings/MainFormSettings.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace qb {
namespace {

TMainFormSettings Sample() {
    TMainFormSettings s;
    // Values differ from their defaults where the checks below depend on them, such as a 4-byte
    // guest name and log level 3.
    s.Options = {true, false, true, true, true, true, "Gast", 3};
    s.Geometry = {10, -20, 600, 500, 300, 200, false};
    return s;
}

TEST(MainFormSettings, NewestSectionRoundTripsByteForByte) {
    const std::vector<std::uint8_t> body = FormatMainFormSection(Sample());
    ASSERT_EQ(body.size(), MainFormSectionSize);
    EXPECT_EQ(body[4], 1);     // AlwaysOnTop has its own byte in this version
    // The guest name is a length byte at 6 followed by a 29-byte field at 7..35, which is why the
    // log level sits at 36.
    EXPECT_EQ(body[6], 4);     // guest name length
    EXPECT_EQ(body[36], 3);    // log level
    // 0xEC is the low byte of -20 in two's complement.
    EXPECT_EQ(body[44], 0xEC); // left -20, little-endian
    const auto parsed = ParseMainFormSection(body, false);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, Sample());
    EXPECT_EQ(FormatMainFormSection(*parsed), body);
}

TEST(MainFormSettings, Beta5HasNoAlwaysOnTopAndShiftsTheRest) {
    std::vector<std::uint8_t> beta5 = FormatMainFormSection(Sample());
    // Removing byte 4 shifts every later field down one, turning the newest layout into Beta5 at
    // MainFormBeta5SectionSize bytes.
    beta5.erase(beta5.begin() + 4); // the older layout lacks the byte at offset 4
    ASSERT_EQ(beta5.size(), MainFormBeta5SectionSize);
    const auto parsed = ParseMainFormSection(beta5, true);
    ASSERT_TRUE(parsed);
    TMainFormSettings expected = Sample();
    // Beta5 has no AlwaysOnTop byte, so it reads as false while every shifted field keeps its
    // value.
    expected.Options.AlwaysOnTop = false;
    EXPECT_EQ(*parsed, expected);
}

TEST(MainFormSettings, ShortBodiesAreRefused) {
    const std::vector<std::uint8_t> body = FormatMainFormSection(Sample());
    // One byte short of either layout is refused rather than padded.
    EXPECT_FALSE(ParseMainFormSection(ByteSpan(body.data(), MainFormSectionSize - 1), false));
    EXPECT_FALSE(ParseMainFormSection(ByteSpan(body.data(), MainFormBeta5SectionSize - 1), true));
}

TEST(MainFormSettings, ConfigPrefersBeta6FallsBackToBeta5AndWritesBeta6) {
    // The directory is named only by process id and is removed at the end, so a failed assertion
    // can leave it for the next run.
    const auto dir = std::filesystem::temp_directory_path() / ("qb_mainform_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "Quillback.Conf";
    {
        TConfigFile config(file);
        std::vector<std::uint8_t> beta5 = FormatMainFormSection(Sample());
        beta5.erase(beta5.begin() + 4);
        // Only the Beta5 section is written, so the next load must take the fallback.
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
        // After StoreMainFormSettings and Save the newest section exists, and reading it shows the
        // AlwaysOnTop change made on top of Beta5 data.
        ASSERT_NE(config.GetSection(sections::MainForm, false), nullptr);
        auto loaded = LoadMainFormSettings(config);
        ASSERT_TRUE(loaded);
        EXPECT_TRUE(loaded->Options.AlwaysOnTop);
    }
    std::filesystem::remove_all(dir);
}

// The portal choice has a section of its own, so that older versions, which write the window's section with its
// fixed size, neither choke on it nor lose it.
TEST(MainFormSettings, TheDesktopPortalChoiceLivesInASectionOfItsOwn) {
    struct TCase {
        const char* What;
        std::vector<std::uint8_t> Body; // of "HotKeys V1"; empty: no section
        bool Use;
    };
    // The first int32 of the HotKeys section declines the portal when nonzero. A missing section
    // or one shorter than 4 bytes leaves the portal in use.
    const TCase cases[] = {
        {"no section", {}, true},     {"declined", {1, 0, 0, 0}, false}, {"any nonzero declines", {7, 0, 0, 0}, false},
        {"used", {0, 0, 0, 0}, true}, {"short", {1, 0}, true},
    };
    for (const TCase& c : cases) {
        const auto dir = std::filesystem::temp_directory_path() / ("qb_hotkeys_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        {
            TConfigFile config(dir / "Quillback.Conf");
            const std::vector<std::uint8_t> window = FormatMainFormSection(Sample());
            config.GetSection(sections::MainForm, true)->Write(window.data(), window.size());
            if (!c.Body.empty()) config.GetSection(sections::HotKeys, true)->Write(c.Body.data(), c.Body.size());
            config.Save();
        }
        TConfigFile config(dir / "Quillback.Conf");
        const auto loaded = LoadMainFormSettings(config);
        ASSERT_TRUE(loaded) << c.What;
        EXPECT_EQ(loaded->Options.UseDesktopPortal, c.Use) << c.What;
        // LoadUseDesktopPortal must agree with the value carried in the full settings for every
        // case.
        EXPECT_EQ(LoadUseDesktopPortal(config), c.Use) << c.What;
        std::filesystem::remove_all(dir);
    }
    // This config is never saved, so Store and Load are tested on the in-memory sections alone.
    TConfigFile config(std::filesystem::temp_directory_path() / "qb-never-saved.Conf");
    TMainFormSettings declined = Sample();
    declined.Options.UseDesktopPortal = false;
    StoreMainFormSettings(config, declined);
    EXPECT_EQ(LoadMainFormSettings(config), declined);
    // The window section keeps its fixed size after a declined portal is stored, so the choice did
    // not grow it.
    EXPECT_EQ(config.GetSection(sections::MainForm, false)->Bytes().size(), MainFormSectionSize);
}

TEST(MainFormSettings, LongGuestNameIsCutTo29Bytes) {
    TMainFormSettings s = Sample();
    s.Options.DefaultGuestName = std::string(40, 'x');
    const auto parsed = ParseMainFormSection(FormatMainFormSection(s), false);
    ASSERT_TRUE(parsed);
    // 40 bytes are cut to the 29-byte field, and the length byte reflects the cut.
    EXPECT_EQ(parsed->Options.DefaultGuestName, std::string(29, 'x'));
}

} // namespace
} // namespace qb
