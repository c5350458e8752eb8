// The sound system with the file back end: which device each direction has after opening by kind, and the
// event sounds that reach the playback device.

#include "sound/SoundSystem.h"

#include "sound/VoicePath.h"
#include "sound/WavFile.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitUntil.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace qb {
namespace {

// Counts blocks from the devices' own threads.
class TCountingVoicePath final : public IVoicePath {
public:
    bool StoreSoundData(const float*, int, float& gain) override {
        gain = 0;
        ++Stored;
        return false;
    }
    bool MixPlayback(float*, int) override {
        ++Mixed;
        return false;
    }
    std::atomic<int> Stored{0}, Mixed{0};
};

class SoundSystemTest : public ::testing::Test {
protected:
    std::string TempPath(const std::string& name) { return FFolder / name; }
    std::string WriteWav(const std::string& name, std::size_t samples) {
        const std::string path = TempPath(name);
        auto writer = TWavWriter::Create(path);
        std::vector<std::int16_t> silence(samples, 0);
        writer->Append(silence.data(), silence.size());
        writer->Close();
        return path;
    }
    testing::TTempFolder FFolder{"qb-soundsystem"};
    TCountingVoicePath FClient;
    TLinuxSound FSound{&FClient, nullptr};
};

TEST_F(SoundSystemTest, each_direction_holds_the_device_it_could_open_or_none) {
    const std::string good = WriteWav("in.wav", 4096);
    const std::string missing = TempPath("missing.wav");
    const std::string unwritable = TempPath("no/such/dir/out.wav");
    struct Case {
        bool Input;
        std::int32_t Kind;
        std::string Id;
        bool Opened;
    } cases[] = {
        {true, SoundKindFile, good, true},
        {true, SoundKindFile, "", true},
        {true, SoundKindFile, missing, false},
        {true, 7, "", false},
        {true, SoundKindNone, "", false},
        {false, SoundKindFile, TempPath("out.wav"), true},
        {false, SoundKindFile, "", true},
        {false, SoundKindFile, unwritable, false},
        {false, -5, "", false},
        {false, SoundKindNone, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Input ? "input " : "output ") + std::to_string(c.Kind) + " " + c.Id);
        // Start from an open device each time, so that a failed open is seen to leave nothing behind.
        ASSERT_TRUE(c.Input ? FSound.OpenInput(SoundKindFile, "", false) : FSound.OpenOutput(SoundKindFile, ""));
        const bool opened = c.Input ? FSound.OpenInput(c.Kind, c.Id, false) : FSound.OpenOutput(c.Kind, c.Id);
        EXPECT_EQ(opened, c.Opened);
        EXPECT_EQ(c.Input ? FSound.HasInput() : FSound.HasOutput(), c.Opened);
        EXPECT_EQ(c.Input ? FSound.InKind() : FSound.OutKind(), c.Opened ? c.Kind : SoundKindNone);
        EXPECT_EQ(c.Input ? FSound.InDeviceId() : FSound.OutDeviceId(), c.Opened ? c.Id : std::string());
    }
}

TEST_F(SoundSystemTest, voice_processing_starts_off_and_a_change_reaches_the_open_capture_device) {
    EXPECT_EQ(FSound.VoiceProcessing(), TVoiceProcessing{});
    ASSERT_TRUE(FSound.OpenInput(SoundKindFile, "", false));
    ASSERT_NE(FSound.InDevice(), nullptr);
    EXPECT_EQ(FSound.InDevice()->VoiceProcessing(), TVoiceProcessing{});
    const TVoiceProcessing both{TNoiseSuppression::High, true};
    ASSERT_TRUE(FSound.SetVoiceProcessing(both));
    EXPECT_EQ(FSound.VoiceProcessing(), both);
    ASSERT_NE(FSound.InDevice(), nullptr);
    EXPECT_EQ(FSound.InDevice()->VoiceProcessing(), both);
    EXPECT_EQ(FSound.InKind(), SoundKindFile);
    // The next device opened takes the settings too, until they are switched off again.
    ASSERT_TRUE(FSound.OpenInput(SoundKindFile, "", false));
    EXPECT_EQ(FSound.InDevice()->VoiceProcessing(), both);
    ASSERT_TRUE(FSound.SetVoiceProcessing({}));
    EXPECT_EQ(FSound.InDevice()->VoiceProcessing(), TVoiceProcessing{});
}

TEST_F(SoundSystemTest, event_sounds_need_a_playback_device_and_take_its_volume) {
    auto sound = std::make_shared<const std::vector<std::int16_t>>(22050, std::int16_t{1000});
    EXPECT_FALSE(FSound.PlaySound(sound)) << "no playback device";
    EXPECT_FALSE(FSound.SoundsPending());
    FSound.SetSoundVolume(0.25f);
    ASSERT_TRUE(FSound.OpenOutput(SoundKindFile, ""));
    EXPECT_FLOAT_EQ(FSound.OutDevice()->SoundVolume(), 0.25f) << "a new device takes the system's volume";
    EXPECT_TRUE(FSound.PlaySound(sound));
    EXPECT_TRUE(FSound.SoundsPending());
    FSound.SetSoundVolume(0.5f);
    EXPECT_FLOAT_EQ(FSound.OutDevice()->SoundVolume(), 0.5f);
    FSound.StopSounds();
    EXPECT_FALSE(FSound.SoundsPending());
    const std::int16_t shortSound[] = {1, 2, 3};
    EXPECT_TRUE(FSound.PlaySound(shortSound, 3));
    EXPECT_TRUE(FSound.SoundsPending());
    // A 3-sample sound is played with the device's next block.
    EXPECT_TRUE(testing::WaitUntil([&] { return !FSound.SoundsPending(); }, std::chrono::seconds(1)));
}

TEST_F(SoundSystemTest, kinds_and_devices_are_listed_with_their_names) {
    std::vector<std::string> names;
    std::vector<std::int32_t> kinds;
    FSound.ListInputKinds(names, &kinds);
    ASSERT_EQ(names.size(), kinds.size());
    EXPECT_EQ(names.front(), "PulseAudio");
    EXPECT_EQ(names.back(), "File");
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(names[i], SoundKindName(kinds[i]));
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), SoundKindAlsa), FSound.AlsaAvailable() ? 1 : 0);
    std::vector<std::string> ids;
    FSound.ListInputDevices(SoundKindFile, names, ids);
    EXPECT_EQ(names, std::vector<std::string>{"Silence"});
    EXPECT_EQ(ids, std::vector<std::string>{""});
    FSound.ListOutputDevices(SoundKindFile, names, ids);
    EXPECT_EQ(names, std::vector<std::string>{"Nowhere"});
    FSound.ListOutputDevices(42, names, ids);
    EXPECT_TRUE(names.empty() && ids.empty());
    EXPECT_EQ(SoundKindName(3), "");
}

TEST(SoundSystemClock, the_file_devices_feed_and_drain_the_client_at_the_sample_rate_of_its_clock) {
    TFakeClock clock;
    TCountingVoicePath client;
    TLinuxSound sound(&client, nullptr, {.Clock = &clock, .Thread = false});
    ASSERT_TRUE(sound.OpenInput(SoundKindFile, "", false));
    ASSERT_TRUE(sound.OpenOutput(SoundKindFile, ""));
    // The first block each way goes at once, every further one when its 2048 samples at 22050 per second
    // (92.9 ms) have passed on the sound system's clock, and none before.
    const auto reaches = [&](int blocks) {
        return testing::WaitUntil([&] { return client.Stored >= blocks && client.Mixed >= blocks; });
    };
    ASSERT_TRUE(reaches(1));
    // While the clock stands, longer than a block lasts in real time: nothing shows that a device thread
    // looked at the clock and went back to waiting, so this one wait stays.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    for (int blocks = 2; blocks <= 5; ++blocks) {
        EXPECT_EQ(client.Stored, blocks - 1);
        EXPECT_EQ(client.Mixed, blocks - 1);
        clock.Advance(93);
        ASSERT_TRUE(reaches(blocks)) << blocks;
    }
    EXPECT_EQ(client.Stored, 5);
    EXPECT_EQ(client.Mixed, 5);
}

} // namespace
} // namespace qb
