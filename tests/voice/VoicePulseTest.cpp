// Two clients talk through the server stand-in on real PulseAudio devices of a private daemon: phrases played
// into sink "mouth" are captured by one client from its monitor, sent, received by the other client, played
// into sink "ear" and recorded from that sink's monitor.

#include "protocol/Client.h"
#include "sound/PulseSound.h"
#include "sound/SoundDeviceSettings.h"
#include "sound/SoundFormat.h"
#include "sound/SoundSystem.h"
#include "sound/VoicePath.h"
#include "tests/support/OnPath.h"
#include "tests/support/PulseDaemon.h"
#include "tests/support/SpeechQuality.h"
#include "tests/support/TempFolder.h"
#include "tests/support/VoiceServerFixture.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace qb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int Rate = 8000;
constexpr auto Patience = 5s; // beyond what each wait needs; never reached when things work

// Records everything its capture device delivers; the test thread reads it while the device runs.
class TListener final : public IVoicePath {
public:
    bool StoreSoundData(const float* samples, int count, float& gain) override {
        {
            std::lock_guard lock(FLock);
            FSamples.insert(FSamples.end(), samples, samples + count);
        }
        FChanged.notify_all();
        gain = 0;
        return false;
    }
    bool MixPlayback(float*, int) override { return false; }

    std::size_t Count() const {
        std::lock_guard lock(FLock);
        return FSamples.size();
    }
    bool WaitFor(std::size_t count, std::chrono::milliseconds timeout) const {
        std::unique_lock lock(FLock);
        return FChanged.wait_for(lock, timeout, [&] { return FSamples.size() >= count; });
    }
    // The samples from `from` on, as 16-bit values.
    std::vector<std::int16_t> From(std::size_t from) const {
        std::lock_guard lock(FLock);
        std::vector<std::int16_t> out;
        for (std::size_t i = from; i < FSamples.size(); ++i)
            out.push_back(FloatToSample(FSamples[i]));
        return out;
    }

private:
    mutable std::mutex FLock;
    mutable std::condition_variable FChanged;
    std::vector<float> FSamples;
};

// Plays silence until started, then the phrases once, then silence again. When it hands out the first phrase
// sample it notes how much the listener has recorded: the copy's lag counts from there.
class TFeeder final : public IVoicePath {
public:
    TFeeder(std::vector<std::int16_t> phrases, const TListener& listener)
        : FPhrases(std::move(phrases)), FListener(listener) {}

    void Start() {
        std::lock_guard lock(FLock);
        FStarted = true;
    }

    bool StoreSoundData(const float*, int, float& gain) override {
        gain = 0;
        return false;
    }
    bool MixPlayback(float* output, int count) override {
        {
            std::lock_guard lock(FLock);
            if (!FStarted) return false;
            if (!FMark) FMark = FListener.Count();
            for (int i = 0; i < count; ++i, ++FHandedOut)
                output[i] = FHandedOut < FPhrases.size() ? static_cast<float>(FPhrases[FHandedOut]) : 0.0f;
        }
        FChanged.notify_all();
        return true;
    }

    // The listener's count at the first phrase sample; nullopt when none was handed out within `timeout`.
    std::optional<std::size_t> WaitForMark(std::chrono::milliseconds timeout) const {
        std::unique_lock lock(FLock);
        FChanged.wait_for(lock, timeout, [&] { return FMark.has_value(); });
        return FMark;
    }
    std::size_t HandedOut() const {
        std::lock_guard lock(FLock);
        return FHandedOut;
    }

private:
    const std::vector<std::int16_t> FPhrases;
    const TListener& FListener;
    mutable std::mutex FLock;
    mutable std::condition_variable FChanged;
    bool FStarted = false;
    std::optional<std::size_t> FMark;
    std::size_t FHandedOut = 0;
};

// Removes a directory tree when it goes, after everything declared later.
TEST(VoicePulse, phrases_captured_by_one_client_come_out_of_the_other_clients_speaker) {
    const testing::TTempFolder root("qb-voice-pulse");
    if (!testing::OnPath("pulseaudio")) GTEST_SKIP() << "pulseaudio is not installed";
    testing::TPulseDaemon daemon(root.Path(), {{true, "mouth"}, {true, "ear"}});
    ASSERT_TRUE(daemon.Error().empty()) << daemon.Error();
    testing::TPulseClientEnv env(daemon);

    testing::TVoiceServerFixture server;
    auto a = server.Connect("alice", "Speex");
    auto b = server.Connect("bob", "Speex");
    ASSERT_TRUE(a && b);

    // Everything on the way listens before the first phrase is played.
    TListener listener;
    TPulseSoundIn ear(&listener, false, nullptr);
    ASSERT_TRUE(ear.Open("ear.monitor"));
    TLinuxSound bobSound(b->Client.get(), nullptr);
    ASSERT_TRUE(bobSound.OpenOutput(SoundKindPulse, "ear"));
    TLinuxSound aliceSound(a->Client.get(), nullptr);
    ASSERT_TRUE(aliceSound.OpenInput(SoundKindPulse, "mouth.monitor", false));
    const auto* aliceIn = dynamic_cast<const TPulseSoundIn*>(aliceSound.InDevice());
    ASSERT_NE(aliceIn, nullptr);
    const auto phrases = testing::SpeechPhrases(3 * Rate);
    TFeeder feeder(phrases, listener);
    TPulseSoundOut mouth(&feeder, DefaultSoundVolume, nullptr);
    ASSERT_TRUE(mouth.Open("mouth"));

    // The monitors of fresh null sinks deliver nothing for up to two seconds (the sinks render far ahead until
    // a capture asks for less latency); the listener's count tells the time only once both captures run.
    ASSERT_TRUE(aliceIn->WaitForBlocks(4, 2 * Patience));
    ASSERT_TRUE(ear.WaitForBlocks(4, 2 * Patience));
    feeder.Start();
    const auto mark = feeder.WaitForMark(Patience);
    ASSERT_TRUE(mark) << "the feeder was never asked for samples";

    // Alice's voice activation holds a second after the last phrase; the stop reaches Bob well within 10 s.
    EXPECT_TRUE(b->Recorder.WaitFor(cb_SpeakStartStop, 10'000, 2));
    // Six seconds from the first phrase sample hold the phrases behind any lag the range below allows.
    constexpr std::size_t Recorded = 6 * Rate;
    ASSERT_TRUE(listener.WaitFor(*mark + Recorded, 6s + Patience));
    mouth.Close();
    ASSERT_GE(feeder.HandedOut(), phrases.size());

    std::vector<std::uint8_t> events;
    for (const auto& r : b->Recorder.All<TCbSpeakStartStop>())
        if (r.PlayerId == a->Client->OwnPlayerId()) events.push_back(r.Speaking);
    EXPECT_EQ(events, (std::vector<std::uint8_t>{1, 0}));

    const auto heard = listener.From(*mark);
    const auto match = testing::FindDelayedCopy(phrases, heard, 4 * Rate);
    const double lagSeconds = static_cast<double>(match.Lag) / Rate;
    std::printf("envelope correlation %.3f at a lag of %.3f s\n", match.Correlation, lagSeconds);
    // About 0.91 every run, also with both cores busy; silence, noise or a misaligned copy give about 0.
    EXPECT_GT(match.Correlation, 0.8);
    EXPECT_GE(lagSeconds, 0.5);
    EXPECT_LE(lagSeconds, 3.0);
}

} // namespace
} // namespace qb
