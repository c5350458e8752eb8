// The sound server restarts under a talking headless client: quillback-cli speaks from a PulseAudio source of a
// private daemon to another client that records what it hears. The daemon is killed and started again on the
// same socket; the speaker says once that its devices were lost and once that they are back, keeps its
// connection, and what the source plays afterwards reaches the listener again.

#include "server/VoiceServer.h"
#include "sound/PulseSound.h"
#include "sound/SoundFormat.h"
#include "sound/WavFile.h"
#include "tests/sound/FakeVoicePath.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/OnPath.h"
#include "tests/support/PulseDaemon.h"
#include "tests/support/TempFolder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace qb {
namespace {

namespace fs = std::filesystem;
using testing::TPulseDaemon;

// A retry comes SoundReopenIntervalMs after the loss; fresh monitors may deliver nothing for two seconds.
constexpr int WaitMs = 15'000;
constexpr double Amplitude = 8000;
// Comes through the channel's codec clean.
constexpr double ToneHz = 400;

class TCliProcess : public testing::TChildProcess {
public:
    TCliProcess(const std::vector<std::string>& args, const std::vector<std::string>& environment = {})
        : TChildProcess(QB_CLI_BINARY, args, environment) {
        SetWaitMs(WaitMs);
    }
    std::size_t Count(const std::string& part) const {
        return static_cast<std::size_t>(std::count_if(Lines().begin(), Lines().end(), [&](const std::string& line) {
            return line.find(part) != std::string::npos;
        }));
    }
    // The first line after the first `after` lines that has `part`; nullopt after WaitMs.
    std::optional<std::string> WaitForLineAfter(std::size_t after, const std::string& part) {
        const auto deadline = TClock::now() + std::chrono::milliseconds(WaitMs);
        for (;;) {
            for (std::size_t i = after; i < Lines().size(); ++i)
                if (Lines()[i].find(part) != std::string::npos) return Lines()[i];
            if (TClock::now() > deadline) return std::nullopt;
            // Reads what arrives for a moment.
            SetWaitMs(50);
            WaitForLine({"\n"});
            SetWaitMs(WaitMs);
        }
    }
};

// Plays a tone into a sink of the daemon, as a program on the desktop would.
class TTonePlayer {
public:
    TTonePlayer(double frequency, const std::string& sink) {
        FVoice.Voice = testing::Tone(frequency, Amplitude, VoiceRate);
        FOpened = FDevice.Open(sink);
    }
    bool Opened() const { return FOpened; }
    // Waits until `blocks` more blocks have gone into the sink, paced by the server.
    bool Play(std::uint64_t blocks) {
        return FDevice.WaitForBlocks(FDevice.Blocks() + blocks, std::chrono::milliseconds(WaitMs));
    }

private:
    testing::TFakeVoicePath FVoice;
    TPulseSoundOut FDevice{&FVoice, DefaultSoundVolume, nullptr};
    bool FOpened = false;
};

// The recording in quarter seconds: 't' where the tone is clearly heard, '.' where there is silence, '?' else.
// The tone comes back a little higher (captured at 22050 x 4 / 11 per second, taken as 8000).
std::string Windows(const std::vector<std::int16_t>& recording, double frequency) {
    constexpr std::size_t Window = DeviceRate / 4;
    std::string windows;
    for (std::size_t from = 0; from + Window <= recording.size(); from += Window) {
        double power = 0;
        for (std::size_t i = from; i < from + Window; ++i)
            power += static_cast<double>(recording[i]) * recording[i];
        const double rms = std::sqrt(power / Window);
        const double heard = testing::MeasureFrequency(recording, from, from + Window, DeviceRate);
        windows += rms < 50 ? '.' : rms > 1000 && std::abs(heard - frequency) < 5 ? 't' : '?';
    }
    return windows;
}

TEST(CliSoundServer, a_speaker_whose_sound_server_restarts_is_heard_again_without_reconnecting) {
    if (!testing::OnPath("pulseaudio")) GTEST_SKIP() << "pulseaudio is not installed";
    const testing::TTempFolder root("qb-cli-restart");
    const std::vector<testing::TNullDevice> sinks = {{true, "mouth"}, {true, "spare"}};
    auto daemon = std::make_unique<TPulseDaemon>(root.Path(), sinks);
    ASSERT_TRUE(daemon->Error().empty()) << daemon->Error();
    testing::TPulseClientEnv pulseEnv(*daemon);
    const std::vector<std::string> speakerEnv = {
        "PULSE_SERVER=" + daemon->Server(), "XDG_RUNTIME_DIR=" + root.Path().string(),
        "PULSE_RUNTIME_PATH=" + root.Path().string(), "HOME=" + (root.Path() / "home").string()};

    server::TServerConfig config = server::DefaultServerConfig();
    config.ListenPort = 0;
    server::TVoiceServer voiceServer(config, server::TServerState{}, TMonotonicClock::Instance(), nullptr);
    voiceServer.Start();
    const std::string address = "127.0.0.1:" + std::to_string(voiceServer.LocalAddress().Port());

    const std::string recorded = (root.Path() / "heard.wav").string();
    TCliProcess listener({address, "--nickname", "ear", "--record", recorded});
    ASSERT_TRUE(listener.WaitForLine({"cb_initDone"})) << listener.Output();
    TCliProcess speaker({address, "--nickname", "mouth", "--sound", "pulse", "--input-device", "mouth.monitor",
                         "--output-device", "spare", "--ptt"},
                        speakerEnv);
    ASSERT_TRUE(speaker.WaitForLine({"cb_initDone"})) << speaker.Output();
    speaker.CloseInput();
    listener.CloseInput();

    {
        TTonePlayer before(ToneHz, "mouth");
        ASSERT_TRUE(before.Opened());
        ASSERT_TRUE(listener.WaitForLine({"cb_SpeakStartStop", "speaking=1"})) << listener.Output();
        ASSERT_TRUE(before.Play(20)); // about 1.9 s
        daemon->Kill();
    }
    const std::string lost = "lost: pa_context_get_state: Connection terminated";
    ASSERT_TRUE(speaker.WaitForLine({"error: sound microphone " + lost})) << speaker.Output();
    ASSERT_TRUE(speaker.WaitForLine({"error: sound speakers " + lost})) << speaker.Output();
    const auto stopped = listener.WaitForLine({"cb_SpeakStartStop", "speaking=0"});
    ASSERT_TRUE(stopped) << listener.Output();
    const std::size_t stoppedAt = static_cast<std::size_t>(
        std::find(listener.Lines().begin(), listener.Lines().end(), *stopped) - listener.Lines().begin());

    daemon = std::make_unique<TPulseDaemon>(root.Path(), sinks);
    ASSERT_TRUE(daemon->Error().empty()) << daemon->Error();
    ASSERT_TRUE(speaker.WaitForLine({"info: sound microphone back"})) << speaker.Output();
    ASSERT_TRUE(speaker.WaitForLine({"info: sound speakers back"})) << speaker.Output();
    {
        TTonePlayer after(ToneHz, "mouth");
        ASSERT_TRUE(after.Opened());
        ASSERT_TRUE(listener.WaitForLineAfter(stoppedAt, "speaking=1")) << listener.Output();
        // About 5.6 s, of which fresh monitors may hold back the first two.
        ASSERT_TRUE(after.Play(60));
    }
    ::kill(speaker.Pid(), SIGINT);
    ::kill(listener.Pid(), SIGINT);
    EXPECT_EQ(speaker.WaitExit(), 0) << speaker.Output();
    EXPECT_EQ(listener.WaitExit(), 0) << listener.Output();
    voiceServer.Stop(200);

    // Said once each, and the connection held throughout: the only close is the one at the end.
    for (const char* line : {"error: sound microphone lost", "error: sound speakers lost",
                             "info: sound microphone back", "info: sound speakers back", "cb_close "})
        EXPECT_EQ(speaker.Count(line), 1u) << line << "\n" << speaker.Output();
    // The tone, the silence of the lost devices, then the tone again, for longer than anything the listener
    // may have held back from before the loss.
    const std::string windows = Windows(ReadWavFile(recorded), ToneHz);
    const std::size_t before = windows.find('t');
    const std::size_t gap = windows.find("....", before);
    const std::size_t after = windows.find("tttttttt", gap);
    EXPECT_NE(before, std::string::npos) << "the voice path did not work before the restart: " << windows;
    EXPECT_NE(gap, std::string::npos) << windows;
    EXPECT_NE(after, std::string::npos) << "nothing captured after the restart reached the listener: " << windows;
}

} // namespace
} // namespace qb
