// The sound server goes away under running devices and comes back: a private PulseAudio daemon is killed and
// started again on the same socket while the sound system captures and plays through it. The loss is said
// once per device, nothing waits for the sounds of a dead device, and both devices work again once the server
// is back.

#include "sound/SoundSystem.h"
#include "sound/VoicePath.h"
#include "tests/sound/SoundReports.h"
#include "tests/support/OnPath.h"
#include "tests/support/PulseDaemon.h"
#include "tests/support/TempFolder.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace qb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TPulseClientEnv;
using testing::TPulseDaemon;

// Fresh monitors may deliver nothing for two seconds; a retry comes SoundReopenIntervalMs after the loss.
constexpr auto Patience = 10s;

// Counts the blocks the devices hand the client, from their threads.
class TCountingVoicePath final : public IVoicePath {
public:
    bool StoreSoundData(const float*, int, float& gain) override {
        gain = 0;
        Count(FStored);
        return false;
    }
    bool MixPlayback(float*, int) override {
        Count(FMixed);
        return false;
    }
    std::uint64_t Stored() const { return Read(FStored); }
    std::uint64_t Mixed() const { return Read(FMixed); }
    // Until `stored` capture and `mixed` playback blocks have passed; false after Patience.
    bool WaitFor(std::uint64_t stored, std::uint64_t mixed) const {
        std::unique_lock lock(FLock);
        return FChanged.wait_for(lock, Patience, [&] { return FStored >= stored && FMixed >= mixed; });
    }

private:
    void Count(std::uint64_t& counter) {
        {
            std::lock_guard lock(FLock);
            ++counter;
        }
        FChanged.notify_all();
    }
    std::uint64_t Read(const std::uint64_t& counter) const {
        std::lock_guard lock(FLock);
        return counter;
    }
    mutable std::mutex FLock;
    mutable std::condition_variable FChanged;
    std::uint64_t FStored = 0;
    std::uint64_t FMixed = 0;
};

// What the sound system and the back ends told, from whatever thread. Made before the sound system, so that it
// outlives the recovery thread that tells it.
class TTold {
public:
    TTold() = default;
    void Listen(TSoundBase& sound) {
        sound.SetDeviceHandler([this](const TSoundDeviceEvent& e) {
            {
                std::lock_guard lock(FLock);
                FEvents.push_back(std::string(e.Direction == sdInput ? "in " : "out ") +
                                  (e.Change == dcLost ? "lost: " + e.Message : "back"));
            }
            FChanged.notify_all();
        });
    }
    TTold(const TTold&) = delete;
    TTold& operator=(const TTold&) = delete;

    // Sorted, since the two devices notice on threads of their own.
    std::vector<std::string> Events() const {
        std::lock_guard lock(FLock);
        auto events = FEvents;
        std::sort(events.begin(), events.end());
        return events;
    }
    std::vector<std::string> Reported() const { return FReports.Messages(); }
    bool WaitForEvents(std::size_t count) const {
        std::unique_lock lock(FLock);
        return FChanged.wait_for(lock, Patience, [&] { return FEvents.size() >= count; });
    }

private:
    mutable std::mutex FLock;
    mutable std::condition_variable FChanged;
    std::vector<std::string> FEvents;
    testing::TSoundReports FReports;
};

TEST(SoundServerRestart, both_devices_are_lost_once_and_work_again_when_the_server_is_back) {
    if (!testing::OnPath("pulseaudio")) GTEST_SKIP() << "pulseaudio is not installed";
    const testing::TTempFolder root("qb-restart");
    auto daemon = std::make_unique<TPulseDaemon>(root.Path());
    ASSERT_TRUE(daemon->Error().empty()) << daemon->Error();
    TPulseClientEnv env(*daemon);

    TCountingVoicePath voice;
    TTold told;
    TLinuxSound sound(&voice, nullptr);
    told.Listen(sound);
    ASSERT_TRUE(sound.OpenOutput(SoundKindPulse, "null-sink"));
    ASSERT_TRUE(sound.OpenInput(SoundKindPulse, "null-source", false));
    ASSERT_TRUE(voice.WaitFor(2, 2));
    ASSERT_TRUE(sound.PlaySound(std::make_shared<const std::vector<std::int16_t>>(22050 * 20, std::int16_t{0})));
    EXPECT_TRUE(sound.SoundsPending());

    daemon->Kill();
    ASSERT_TRUE(told.WaitForEvents(2)) << "no loss was told";
    const std::string lost = "lost: pa_context_get_state: Connection terminated";
    EXPECT_EQ(told.Events(), (std::vector<std::string>{"in " + lost, "out " + lost}));
    EXPECT_FALSE(sound.SoundsPending()) << "a closing window would wait for a sound that never drains";
    EXPECT_TRUE(sound.HasInput() && sound.HasOutput());

    // The same socket, as a restarted server has.
    daemon = std::make_unique<TPulseDaemon>(root.Path());
    ASSERT_TRUE(daemon->Error().empty()) << daemon->Error();
    ASSERT_TRUE(told.WaitForEvents(4)) << "the devices did not come back";
    EXPECT_EQ(told.Events(), (std::vector<std::string>{"in back", "in " + lost, "out back", "out " + lost}));
    EXPECT_FALSE(sound.InputLost() || sound.OutputLost());
    EXPECT_EQ(sound.InKind(), SoundKindPulse);
    EXPECT_EQ(sound.InDeviceId(), "null-source");
    EXPECT_EQ(sound.OutDeviceId(), "null-sink");
    // Capture delivers and playback takes blocks again, from the server that is back.
    const std::uint64_t stored = voice.Stored(), mixed = voice.Mixed();
    EXPECT_TRUE(voice.WaitFor(stored + 4, mixed + 4))
        << "stored " << voice.Stored() - stored << ", mixed " << voice.Mixed() - mixed;
    EXPECT_TRUE(told.Reported().empty()) << told.Reported().front();
    EXPECT_EQ(told.Events().size(), 4u) << "told more than once";
}

} // namespace
} // namespace qb
