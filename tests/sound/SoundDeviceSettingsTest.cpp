/*
 * Checks how sound-device and voice-processing settings are read from and written to sections of a
 * config file. Helpers assemble section bodies byte by byte in two record layouts: the newer one
 * has a force byte and three trailing bytes, and the older one has neither. Tests place these
 * bodies into a TConfigFile and load them, and check stores both by reloading and by reading
 * fields at fixed offsets. Each test works in its own temporary directory, which the fixture
 * clears before and after the test.
 */
#include "sound/SoundDeviceSettings.h"

#include "base/ConfigFile.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace qb {
namespace {

namespace fs = std::filesystem;
using TBytes = std::vector<std::uint8_t>;

// Writes little-endian, e.g. 1024 gives 00 04 00 00.
void Put32(TBytes& b, std::int32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
}
// A length byte and 99 character bytes; the bytes after the text are filled with junk that must not matter.
void PutId(TBytes& b, std::string_view text) {
    // An id field is 100 bytes in all: the length byte plus 99 bytes of text and filler.
    b.push_back(static_cast<std::uint8_t>(text.size()));
    b.insert(b.end(), text.begin(), text.end());
    b.insert(b.end(), 99 - text.size(), 'x');
}

// Newer layout: 12 bytes of ints, one force byte at offset 13's predecessor, 12, then ids at 13
// and 113, and three trailing bytes, giving 216 in total.
TBytes Beta2(std::int32_t blockSize, std::int32_t in, std::int32_t out, std::uint8_t force, std::string_view inId,
             std::string_view outId) {
    TBytes b;
    Put32(b, blockSize);
    Put32(b, in);
    Put32(b, out);
    b.push_back(force);
    PutId(b, inId);
    PutId(b, outId);
    b.insert(b.end(), {0xAB, 0xCD, 0xEF});
    return b;
}

// Older layout: the three ints and the two ids, 212 bytes, with no force byte.
TBytes Beta1(std::int32_t blockSize, std::int32_t in, std::int32_t out, std::string_view inId, std::string_view outId) {
    TBytes b;
    Put32(b, blockSize);
    Put32(b, in);
    Put32(b, out);
    PutId(b, inId);
    PutId(b, outId);
    return b;
}

// Truncates a body to test reads of short sections, e.g. 112 bytes of the older layout keep the
// ints and the input id only.
TBytes Cut(TBytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

class SoundDeviceSettingsTest : public ::testing::Test {
protected:
    SoundDeviceSettingsTest() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test name keeps each test's directory separate, and the stale copy is removed before
        // the directory is created.
        FDir = fs::temp_directory_path() / ("qb-snddev-" + std::to_string(::getpid()) + "-" + info->name());
        fs::remove_all(FDir);
        fs::create_directories(FDir);
    }
    ~SoundDeviceSettingsTest() override {
        std::error_code ec;
        fs::remove_all(FDir, ec);
    }
    void PutSection(TConfigFile& config, std::string_view name, const TBytes& body) {
        TMemoryStream* section = config.GetSection(name, true);
        section->SetSize(0);
        section->SetPosition(0);
        section->Write(body.data(), body.size());
        // Leaving the position mid-stream checks that readers seek themselves instead of reading
        // from wherever the stream was left.
        section->SetPosition(77); // readers set the position themselves
    }
    fs::path Conf() const { return FDir / "Quillback.Conf"; }
    fs::path FDir;
};

TEST_F(SoundDeviceSettingsTest, without_a_section_the_defaults_open_the_default_devices) {
    TConfigFile config(Conf());
    TSoundDeviceSettings s = LoadSoundDeviceSettings(config);
    EXPECT_EQ(s.BlockSize, 2048);
    EXPECT_EQ(s.InputKind, 0);
    EXPECT_EQ(s.OutputKind, 0);
    EXPECT_FALSE(s.Force8Bit);
    EXPECT_EQ(s.InputId, "");
    EXPECT_EQ(s.OutputId, "");
    EXPECT_EQ(DSBlockSize.load(), 2048);
}

// A newer section wins over an older one, and a short body fills only the fields it fully
// contains, leaving the rest at their defaults.
TEST_F(SoundDeviceSettingsTest, sections_are_read_by_their_own_layout) {
    struct Case {
        const char* What;
        TBytes NewBody; // empty: no newer section
        TBytes OldBody; // empty: no older section
        TSoundDeviceSettings Expected;
    };
    const std::string longId(99, 'L');
    // The five-byte body holds a block size of 1024 and one stray byte, too short for the next
    // int, so the kinds stay 0.
    const Case cases[] = {
        {"beta 2", Beta2(4096, 1, 2, 1, "in-dev", "out-dev"), {}, {4096, 1, 2, true, "in-dev", "out-dev"}},
        {"beta 2, any non-zero byte is true", Beta2(1024, 0, 0, 7, "", "o"), {}, {1024, 0, 0, true, "", "o"}},
        {"beta 2 with the longest ids", Beta2(2048, 2, 2, 0, longId, longId), {}, {2048, 2, 2, false, longId, longId}},
        {"beta 1", {}, Beta1(1024, 1, 1, "{in}", "{out}"), {1024, 1, 1, false, "{in}", "{out}"}},
        {"beta 2 before beta 1",
         Beta2(4096, 2, 2, 1, "new", "new"),
         Beta1(1024, 1, 1, "old", "old"),
         {4096, 2, 2, true, "new", "new"}},
        {"short beta 2: the ids keep their defaults",
         Cut(Beta2(1024, 1, 1, 1, "a", "b"), 13),
         {},
         {1024, 1, 1, true, "", ""}},
        {"short beta 2: only the block size", TBytes{0x00, 0x04, 0x00, 0x00, 0x01}, {}, {1024, 0, 0, false, "", ""}},
        {"beta 1 without its output id", {}, Cut(Beta1(4096, 1, 1, "in", "out"), 112), {4096, 1, 1, false, "in", ""}},
    };
    for (const Case& c : cases) {
        TConfigFile config(Conf());
        if (!c.OldBody.empty()) PutSection(config, sections::SoundDevicesBeta1, c.OldBody);
        if (!c.NewBody.empty()) PutSection(config, sections::SoundDevices, c.NewBody);
        EXPECT_EQ(LoadSoundDeviceSettings(config), c.Expected) << c.What;
    }
}

TEST_F(SoundDeviceSettingsTest, storing_writes_the_216_byte_record_and_saves_the_file) {
    const TSoundDeviceSettings settings{4096, 2, 1, true, "/tmp/in.wav", "out-device"};
    {
        TConfigFile config(Conf());
        PutSection(config, sections::SoundDevicesBeta1, Beta1(1024, 1, 1, "old", "old"));
        ASSERT_TRUE(StoreSoundDeviceSettings(config, settings));
    }
    TConfigFile reloaded(Conf());
    EXPECT_EQ(LoadSoundDeviceSettings(reloaded), settings);
    TMemoryStream* section = reloaded.GetSection(sections::SoundDevices, false);
    ASSERT_NE(section, nullptr);
    ASSERT_EQ(section->Size(), SoundDevicesRecordSize);
    ByteSpan b = section->Bytes();
    EXPECT_EQ(LoadLE<std::int32_t>(b, 0), 4096);
    EXPECT_EQ(LoadLE<std::int32_t>(b, 4), 2);
    EXPECT_EQ(LoadLE<std::int32_t>(b, 8), 1);
    EXPECT_EQ(b[12], 1);
    // Length bytes precede each id: 11 for "/tmp/in.wav" at 13 and 10 for "out-device" at 113.
    EXPECT_EQ(b[13], 11);
    EXPECT_EQ(std::string(b.begin() + 14, b.begin() + 25), "/tmp/in.wav");
    EXPECT_EQ(b[113], 10);
    EXPECT_EQ(std::string(b.begin() + 114, b.begin() + 124), "out-device");
    // The older section stays as it was.
    TMemoryStream* old = reloaded.GetSection(sections::SoundDevicesBeta1, false);
    ASSERT_NE(old, nullptr);
    TBytes expectedOld = Beta1(1024, 1, 1, "old", "old");
    EXPECT_TRUE(std::equal(old->Bytes().begin(), old->Bytes().end(), expectedOld.begin(), expectedOld.end()));
}

TEST_F(SoundDeviceSettingsTest, an_id_too_long_for_its_field_is_not_stored) {
    // One config is reused, so the first two cases show that a failed store creates no section at
    // all.
    TConfigFile config(Conf());
    struct Case {
        std::size_t InLength;
        std::size_t OutLength;
        bool Stored;
    };
    // 99 is the longest id that fits; 100 in either id rejects the whole record.
    const Case cases[] = {{100, 0, false}, {0, 100, false}, {99, 99, true}};
    for (const Case& c : cases) {
        TSoundDeviceSettings s{2048, 2, 2, false, std::string(c.InLength, 'i'), std::string(c.OutLength, 'o')};
        EXPECT_EQ(StoreSoundDeviceSettings(config, s), c.Stored) << c.InLength << "/" << c.OutLength;
        EXPECT_EQ(config.GetSection(sections::SoundDevices, false) != nullptr, c.Stored);
        if (c.Stored) {
            EXPECT_EQ(LoadSoundDeviceSettings(config), s);
        }
    }
}

TEST_F(SoundDeviceSettingsTest, voice_processing_is_read_from_its_own_section) {
    struct Case {
        const char* What;
        TBytes Body; // empty: no section
        TVoiceProcessing Expected;
    };
    // Four-byte bodies are read; a three-byte body counts as short and gives the defaults, and a
    // level outside the known ones reads as Off without affecting echo.
    const Case cases[] = {
        {"no section: both off", {}, {}},
        {"medium and echo", {2, 1, 0, 0}, {TNoiseSuppression::Medium, true}},
        {"high, any non-zero byte is on", {3, 9, 0xAB, 0xCD}, {TNoiseSuppression::High, true}},
        {"low without echo", {1, 0, 0, 0}, {TNoiseSuppression::Low, false}},
        {"an unknown level is off", {4, 1, 0, 0}, {TNoiseSuppression::Off, true}},
        {"short: both off", {3, 1, 0}, {}},
    };
    for (const Case& c : cases) {
        TConfigFile config(Conf());
        PutSection(config, sections::SoundDevices, Beta2(1024, 1, 1, 0, "in", "out"));
        if (!c.Body.empty()) PutSection(config, sections::VoiceProcessing, c.Body);
        EXPECT_EQ(LoadVoiceProcessing(config), c.Expected) << c.What;
        // Loading voice processing leaves the device section readable as before.
        EXPECT_EQ(LoadSoundDeviceSettings(config).InputId, "in") << c.What;
    }
}

TEST_F(SoundDeviceSettingsTest, voice_processing_is_stored_beside_the_devices_and_comes_back) {
    const TSoundDeviceSettings devices{4096, 2, 1, true, "/tmp/in.wav", "out-device"};
    for (TVoiceProcessing settings : {TVoiceProcessing{TNoiseSuppression::High, true},
                                      TVoiceProcessing{TNoiseSuppression::Low, false}, TVoiceProcessing{}}) {
        {
            TConfigFile config(Conf());
            // Unlike Store, the Write calls do not save, so Save is called explicitly before the
            // reload.
            ASSERT_TRUE(WriteSoundDeviceSettings(config, devices));
            WriteVoiceProcessing(config, settings);
            config.Save();
        }
        TConfigFile config(Conf());
        TMemoryStream* section = config.GetSection(sections::VoiceProcessing, false);
        ASSERT_NE(section, nullptr);
        EXPECT_EQ(section->Bytes().size(), VoiceProcessingRecordSize);
        EXPECT_EQ(LoadVoiceProcessing(config), settings);
        EXPECT_EQ(LoadSoundDeviceSettings(config), devices);
    }
}

} // namespace
} // namespace qb
