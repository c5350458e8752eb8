// Runs the PulseAudio devices against a private PulseAudio daemon with a null sink and a null source.

#include "sound/PulseSound.h"

#include "sound/FileSoundDevices.h"
#include "sound/SoundErrors.h"
#include "sound/SoundFormat.h"
#include "tests/sound/FakeVoicePath.h"
#include "tests/sound/SoundReports.h"
#include "tests/support/LogCapture.h"
#include "tests/support/OnPath.h"
#include "tests/support/PulseDaemon.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace qb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FitTone;
using testing::MeasureFrequency;
using testing::TFakeVoicePath;
using testing::TLogCapture;
using testing::TPulseClientEnv;
using testing::TPulseDaemon;
using testing::TScopedEnv;
using TClock = std::chrono::steady_clock;

constexpr auto Patience = 5s; // bounds every wait; never reached when things work
// The time one Pulse block of PulseBlockSamples covers at DeviceRate, in milliseconds; every
// pacing check compares elapsed time against multiples of it.
constexpr double BlockMs = 1000.0 * PulseBlockSamples / DeviceRate;

// Converts to fractional milliseconds, so spans shorter than a millisecond are kept when they are
// compared with BlockMs.
double Milliseconds(TClock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Takes a copy and sorts it, so a comparison does not depend on which of two device threads logged
// first.
std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Every test gets fresh log and report captures; this base is used directly by the one test that
// needs no daemon.
class PulseClientTest : public ::testing::Test {
protected:
    TLogCapture FLog;
    testing::TSoundReports FReports;
};

// With a private daemon for the whole binary.
class PulseSoundTest : public PulseClientTest {
protected:
    // The root holds the pid so concurrent test binaries do not share a directory, and remove_all
    // clears leftovers from an earlier run with the same pid. A daemon that fails to start is not
    // asserted here; SetUp reports it for each test.
    static void SetUpTestSuite() {
        FRoot = fs::temp_directory_path() / ("qb-pulse-" + std::to_string(::getpid()));
        fs::remove_all(FRoot);
        FDaemon = std::make_unique<TPulseDaemon>(FRoot / "main");
        FEnv = std::make_unique<TPulseClientEnv>(*FDaemon);
    }
    // The daemon goes before the client environment, and the error_code overload keeps a failing
    // removal from throwing during teardown.
    static void TearDownTestSuite() {
        FDaemon.reset();
        FEnv.reset();
        std::error_code ec;
        fs::remove_all(FRoot, ec);
    }
    // The skip comes first, since without the binary the daemon's error is expected; otherwise
    // each test stops at once with the daemon's start error.
    void SetUp() override {
        if (!testing::OnPath("pulseaudio")) GTEST_SKIP() << "pulseaudio is not installed";
        ASSERT_TRUE(FDaemon->Error().empty()) << FDaemon->Error();
    }

    // Shared by every test in the suite, so one daemon serves them all.
    static inline fs::path FRoot;
    static inline std::unique_ptr<TPulseDaemon> FDaemon;
    static inline std::unique_ptr<TPulseClientEnv> FEnv;
};

// Listing must replace what the vectors held, not append to it: the stale entries differ in count
// from the results on purpose.
TEST_F(PulseSoundTest, the_server_lists_its_null_devices_with_real_sources_before_monitors) {
    EXPECT_TRUE(PulseAvailable());
    struct Case {
        bool Capture;
        std::vector<std::string> Names;
        std::vector<std::string> Ids;
    };
    // The server itself lists the sink's monitor first: it was made before the null source.
    const Case cases[] = {
        {false, {"Null Output"}, {"null-sink"}},
        {true, {"Null Input", "Monitor of Null Output"}, {"null-source", "null-sink.monitor"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> names = {"stale"}, ids = {"stale", "entries"};
        ListPulseDevices(c.Capture, names, ids);
        EXPECT_EQ(names, c.Names) << c.Capture;
        EXPECT_EQ(ids, c.Ids) << c.Capture;
    }
}

// PULSE_SERVER points at a socket path that nothing creates, so every connection attempt is
// refused.
TEST_F(PulseClientTest, without_a_server_nothing_is_listed_and_open_names_the_failing_call) {
    const fs::path nowhere = fs::temp_directory_path() / ("qb-pulse-none-" + std::to_string(::getpid()));
    TScopedEnv server("PULSE_SERVER", "unix:" + nowhere.string());
    EXPECT_FALSE(PulseAvailable());
    for (bool capture : {false, true}) {
        std::vector<std::string> names = {"stale"}, ids = {"stale"};
        ListPulseDevices(capture, names, ids);
        EXPECT_TRUE(names.empty() && ids.empty()) << capture;
    }
    // Each device fails at the context connection, logs once under its Open, and sends one report
    // holding only the text after the origin.
    TFakeVoicePath client;
    TPulseSoundIn in(&client, false, nullptr);
    TPulseSoundOut out(&client, DefaultSoundVolume, nullptr);
    EXPECT_FALSE(in.Open(""));
    EXPECT_FALSE(out.Open(""));
    EXPECT_FALSE(in.Active());
    EXPECT_FALSE(out.Active());
    const std::string message = "pa_context_connect: Connection refused";
    EXPECT_EQ(FLog.Messages(),
              (std::vector<std::string>{"ERROR,All,TWaveIn.Open," + message, "ERROR,All,TWaveOut.Open," + message}));
    EXPECT_EQ(FReports.Messages(), (std::vector<std::string>{message, message}));
}

// Capture is tried both with and without forced 8-bit; each case expects exactly one log line and
// one report.
TEST_F(PulseSoundTest, an_unknown_device_fails_to_open_with_the_server_message) {
    struct Case {
        bool Capture;
        bool Force8Bit;
        std::string Logged;
    };
    const Case cases[] = {
        {true, false, "ERROR,All,TWaveIn.Open,pa_stream_connect_record: No such entity"},
        {true, true, "ERROR,All,TWaveIn.Open,pa_stream_connect_record: No such entity"},
        {false, false, "ERROR,All,TWaveOut.Open,pa_stream_connect_playback: No such entity"},
    };
    for (const Case& c : cases) {
        // Local captures keep each case's messages apart from the other cases.
        TLogCapture log;
        testing::TSoundReports reports;
        TFakeVoicePath client;
        std::unique_ptr<TSoundDevice> device;
        if (c.Capture)
            device = std::make_unique<TPulseSoundIn>(&client, c.Force8Bit, nullptr);
        else
            device = std::make_unique<TPulseSoundOut>(&client, DefaultSoundVolume, nullptr);
        EXPECT_FALSE(device->Open("no-such-device")) << c.Logged;
        EXPECT_FALSE(device->Active()) << c.Logged;
        device.reset(); // closing what never opened logs nothing
        EXPECT_EQ(log.Messages(), std::vector<std::string>{c.Logged});
        // The report is the log line after its origin, e.g.
        // "ERROR,All,TWaveIn.Open,pa_stream_connect_record: No such entity" gives
        // "pa_stream_connect_record: No such entity".
        EXPECT_EQ(reports.Messages(), std::vector<std::string>{c.Logged.substr(c.Logged.find(",pa_") + 1)});
        // A failed open never calls the client's store or mix hooks.
        EXPECT_TRUE(client.StoreCounts.empty() && client.MixCounts.empty()) << c.Logged;
    }
}

// Waits until blocks come one at a time, the last more than half a block period after the one before, and
// answers the count then. Servers hand out what a device had buffered, or rendered ahead, in a burst first.
template <class TDevice> std::optional<std::uint64_t> WaitForPacedBlock(const TDevice& device) {
    // The clock starts at the call, so a block arriving within half a block period is taken as
    // part of the burst and the loop moves on. A timed-out wait, or 100 blocks without a gap,
    // gives nullopt.
    auto last = TClock::now();
    for (int i = 0; i < 100; ++i) {
        if (!device.WaitForBlocks(device.Blocks() + 1, Patience)) return std::nullopt;
        const auto now = TClock::now();
        if (Milliseconds(now - last) > BlockMs / 2) return device.Blocks();
        last = now;
    }
    return std::nullopt;
}

TEST_F(PulseSoundTest, playback_builds_one_block_per_period_with_the_fetch_counts_of_the_block_scheme) {
    TFakeVoicePath client;
    client.Voice = testing::Tone(400, 8000, VoiceRate);
    TPulseSoundOut device(&client, DefaultSoundVolume, nullptr);
    ASSERT_TRUE(device.Open(""));
    EXPECT_TRUE(device.Active());
    // After the queue fills, no further block is built until the server frees room for one.
    ASSERT_TRUE(device.WaitForBlocks(PulseQueuedBlocks, Patience)); // the queue fills at once
    EXPECT_EQ(device.Blocks(), std::uint64_t{PulseQueuedBlocks});   // and the next block waits for room
    const auto paced = WaitForPacedBlock(device);
    ASSERT_TRUE(paced);
    // Measured from a paced block, five more should take about five periods; the bounds of four
    // and eight allow for scheduling jitter.
    const auto begin = TClock::now();
    ASSERT_TRUE(device.WaitForBlocks(*paced + 5, Patience));
    const double elapsed = Milliseconds(TClock::now() - begin);
    device.Close();
    EXPECT_FALSE(device.Active());
    EXPECT_GT(elapsed, 4 * BlockMs) << "bursting";
    EXPECT_LT(elapsed, 8 * BlockMs) << "starving";
    const std::uint64_t blocks = device.Blocks();
    // Up to two more blocks may be built between the wait returning and Close stopping the device.
    EXPECT_LE(blocks, *paced + 7);
    EXPECT_EQ(FLog.Messages(), std::vector<std::string>{"DEBUG,All,TWaveOut.Close,closing waveout"});

    // The same hooks driven block by block by the file device ask the client for the same amounts.
    TFakeVoicePath reference;
    reference.Voice = client.Voice;
    // The file device is unpaced and stepped once for each block the Pulse device built, so the
    // two mix-count lists must match entry for entry.
    TFileSoundOut model(&reference, DefaultSoundVolume, nullptr, TFileDeviceOptions{.Paced = false});
    ASSERT_TRUE(model.Open(""));
    for (std::uint64_t i = 0; i < blocks; ++i)
        model.Step();
    ASSERT_FALSE(client.MixCounts.empty());
    EXPECT_EQ(client.MixCounts.front(), 755); // ((2 x 2048 - 0) / 2.75625 + 24) / 2
    EXPECT_EQ(client.MixCounts, reference.MixCounts);
}

TEST_F(PulseSoundTest, capture_from_the_null_source_delivers_silent_blocks_at_the_real_time_rate) {
    TFakeVoicePath client;
    TPulseSoundIn device(&client, false, nullptr);
    for (int round = 0; round < 2; ++round) { // a second Open starts afresh
        ASSERT_TRUE(device.Open("null-source")) << round;
        EXPECT_TRUE(device.Active());
        // Without Force8Bit the server accepted 16-bit samples.
        EXPECT_FALSE(device.Use8Bit());
        if (round == 0) {
            const auto paced = WaitForPacedBlock(device);
            ASSERT_TRUE(paced);
            const auto begin = TClock::now();
            ASSERT_TRUE(device.WaitForBlocks(*paced + 5, Patience));
            const double elapsed = Milliseconds(TClock::now() - begin);
            // Five more blocks take four to five block times; where the paced block was caught in its period
            // moves that by a little, and a burst would take almost nothing.
            EXPECT_GT(elapsed, 3.5 * BlockMs) << "bursting";
            EXPECT_LT(elapsed, 8 * BlockMs) << "starving";
        } else {
            // The second round only shows that a reopened device delivers blocks again.
            ASSERT_TRUE(device.WaitForBlocks(1, Patience));
        }
        device.Close();
        EXPECT_FALSE(device.Active());
    }
    // Every block is 2048 samples: 4 voice samples for every 11 taken, 744 or 748 a block.
    const std::size_t blocks = client.StoreCounts.size();
    EXPECT_GE(blocks, 7u);
    std::size_t total = 0;
    for (std::size_t i = 0; i < blocks; ++i) {
        total += static_cast<std::size_t>(client.StoreCounts[i]);
        EXPECT_TRUE(client.StoreCounts[i] == 744 || client.StoreCounts[i] == 748) << i;
    }
    // Integer division here: for 7 blocks, 7 × 2048 / 11 = 1303, and 1303 × 4 = 5212 voice samples
    // in total.
    EXPECT_EQ(total, blocks * PulseBlockSamples / 11 * 4);
    // The null source produces silence, so every stored voice sample is exactly zero.
    EXPECT_TRUE(std::all_of(client.Stored.begin(), client.Stored.end(), [](float v) { return v == 0.0f; }));
    EXPECT_TRUE(FLog.Messages().empty()) << FLog.LastMessage();
}

TEST_F(PulseSoundTest, a_played_tone_comes_back_through_the_sink_monitor_in_sixteen_and_eight_bits) {
    const double amplitude = 8000;
    TFakeVoicePath speaker;
    speaker.Voice = testing::Tone(400, amplitude, VoiceRate);
    TPulseSoundOut out(&speaker, DefaultSoundVolume, nullptr);
    struct Case {
        bool Force8Bit;
        double MaxResidual; // of the amplitude
    };
    // Eight-bit samples quantize more coarsely, so the allowed residual is larger.
    const Case cases[] = {{false, 0.01}, {true, 0.03}};
    struct TCapture {
        TFakeVoicePath Microphone;
        std::unique_ptr<TPulseSoundIn> Device;
    };
    // The vector is sized up front and never grows, so each Microphone address handed to a device
    // stays put.
    std::vector<TCapture> captures(std::size(cases));
    // Output is opened before the captures, so the monitor has the tone to hear.
    ASSERT_TRUE(out.Open(""));
    for (std::size_t i = 0; i < captures.size(); ++i) {
        captures[i].Device = std::make_unique<TPulseSoundIn>(&captures[i].Microphone, cases[i].Force8Bit, nullptr);
        ASSERT_TRUE(captures[i].Device->Open("null-sink.monitor"));
        EXPECT_EQ(captures[i].Device->Use8Bit(), cases[i].Force8Bit);
    }
    // Half a second of tone through the sink, then enough capture after it to measure.
    ASSERT_TRUE(out.WaitForBlocks(PulseQueuedBlocks + 6, Patience));
    for (auto& capture : captures)
        ASSERT_TRUE(capture.Device->WaitForBlocks(capture.Device->Blocks() + 4, Patience));
    // The captures close before the output, so their last samples still carry the tone.
    for (auto& capture : captures)
        capture.Device->Close();
    out.Close();
    for (std::size_t i = 0; i < captures.size(); ++i) {
        // Played from 22050 x 8 / 22 voice samples a second and captured as 22050 x 4 / 11 a second, the tone
        // reads as sent.
        const auto& voice = captures[i].Microphone.Stored;
        ASSERT_GT(voice.size(), 3000u);
        // Only the last 3000 voice samples are measured, well clear of start-up.
        const std::size_t from = voice.size() - 3000, to = voice.size();
        EXPECT_NEAR(MeasureFrequency(voice, from, to, VoiceRate), 400.0, 0.5) << cases[i].Force8Bit;
        auto fit = FitTone(voice, from, to, 400.0, VoiceRate);
        EXPECT_NEAR(fit.Amplitude, amplitude, amplitude * 0.1) << cases[i].Force8Bit;
        EXPECT_LT(fit.Residual, amplitude * cases[i].MaxResidual) << cases[i].Force8Bit;
    }
}

TEST_F(PulseSoundTest, a_server_that_dies_ends_running_devices_which_report_it_once) {
    // A separate daemon is used so that killing it leaves the shared one running.
    TPulseDaemon daemon(FRoot / "dying");
    ASSERT_TRUE(daemon.Error().empty()) << daemon.Error();
    // Both devices opened below connect to the dying daemon, not the suite's daemon.
    TScopedEnv server("PULSE_SERVER", daemon.Server());
    TFakeVoicePath client;
    client.Voice = testing::Tone(400, 8000, VoiceRate);
    TPulseSoundOut out(&client, DefaultSoundVolume, nullptr);
    TPulseSoundIn in(&client, false, nullptr);
    ASSERT_TRUE(out.Open(""));
    ASSERT_TRUE(in.Open(""));
    // Both devices must be running before the kill for the test to show that they stop.
    ASSERT_TRUE(out.WaitForBlocks(PulseQueuedBlocks, Patience));
    ASSERT_TRUE(in.WaitForBlocks(1, Patience));
    daemon.Kill();
    EXPECT_TRUE(out.WaitForStop(Patience));
    EXPECT_TRUE(in.WaitForStop(Patience));
    EXPECT_FALSE(out.Active());
    EXPECT_FALSE(in.Active());
    const std::string message = "pa_context_get_state: Connection terminated";
    // Each device reports the loss exactly once, from its own thread.
    EXPECT_EQ(FReports.Messages(), (std::vector<std::string>{message, message}));
    EXPECT_EQ(Sorted(FLog.Messages()), (std::vector<std::string>{"ERROR,All,TPulseSoundIn.Execute," + message,
                                                                 "ERROR,All,TPulseSoundOut.Execute," + message}));
    // Closing a stopped device, and closing it twice, builds no further blocks.
    const std::uint64_t blocks = out.Blocks();
    out.Close();
    in.Close();
    out.Close();
    EXPECT_EQ(out.Blocks(), blocks);
    EXPECT_EQ(FLog.LastMessage(), "DEBUG,All,TWaveOut.Close,closing waveout");
    // Nothing answers any more.
    EXPECT_FALSE(in.Open(""));
    EXPECT_EQ(FReports.Messages().back(), "pa_context_connect: Connection refused");
}

} // namespace
} // namespace qb
