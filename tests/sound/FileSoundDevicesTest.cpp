/*
 * Tests the file-backed sound devices. TFileSoundIn reads a 16-bit mono WAV and hands its samples,
 * down-sampled, to a TFakeVoicePath client; an empty name gives endless silence, and
 * FileLoopPrefix makes the file repeat. TFileSoundOut asks the client for voice and writes it,
 * up-sampled, to a WAV. Unpaced devices run only when the test calls Step. Paced devices run on
 * their own thread against a TFakeClock: the test sets the clock to a TBlockSchedule deadline and
 * waits with WaitForBlocks. Each test works in its own temporary directory and captures the log,
 * so it can check messages.
 */
#include "sound/FileSoundDevices.h"

#include "sound/Filters.h"
#include "sound/WavFile.h"
#include "sound/WaveSaver.h"
#include "tests/sound/FakeVoicePath.h"
#include "tests/support/LogCapture.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <numbers>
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

// Tests build their own TBlockSchedule from this value to know when each of the device's blocks
// falls due on the fake clock.
constexpr std::int64_t Start = 1'000'000; // TFakeClock's default start
// WaitForBlocks returns false when this runs out, so a device that stalls fails an assertion
// instead of hanging the test.
constexpr auto Patience = 10s;            // for a paced thread to react; never reached when it works

// Gain of an FIR filter at `cyclesPerSample`.
template <std::size_t N> double FirGain(const std::array<float, N>& taps, double cyclesPerSample) {
    // Magnitude of the taps' discrete-time Fourier transform, the sum of taps[k]·e^(−j2πfk). At 0
    // cycles per sample it is simply the sum of the taps.
    std::complex<double> sum;
    for (std::size_t k = 0; k < N; ++k)
        sum += static_cast<double>(taps[k]) * std::polar(1.0, -2.0 * std::numbers::pi * cyclesPerSample * k);
    return std::abs(sum);
}

// Gain of the capture high-pass, (1 - 1/z)^5 over its feedback polynomial, at `cyclesPerSample`.
double HighPassGain(double cyclesPerSample) {
    // zInv is e^(−jω). den builds 1 − Σ a_k·z^(−k), with k counting from 1 over HighPassFeedback.
    // The numerator (1 − z^−1)^5 is zero at 0 Hz, so a constant input has gain 0.
    const std::complex<double> zInv = std::polar(1.0, -2.0 * std::numbers::pi * cyclesPerSample);
    std::complex<double> den = 1.0, power = 1.0;
    for (float a : HighPassFeedback) {
        power *= zInv;
        den -= static_cast<double>(a) * power;
    }
    return std::abs(std::pow(1.0 - zInv, 5) / den);
}

// Gives each test a fresh directory for its WAV files, plus a log capture.
class FileSoundDevicesTest : public ::testing::Test {
protected:
    FileSoundDevicesTest() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Naming the directory after the process id and the test keeps parallel runs and different
        // tests apart. remove_all clears anything left behind by an earlier run with the same
        // name.
        FDir = fs::temp_directory_path() / ("qb-filedev-" + std::to_string(::getpid()) + "-" + info->name());
        fs::remove_all(FDir);
        fs::create_directories(FDir);
    }
    ~FileSoundDevicesTest() override {
        // The error_code overload keeps the destructor from throwing if removal fails.
        std::error_code ec;
        fs::remove_all(FDir, ec);
    }
    // Writes the samples as a WAV file in the test directory through TWavWriter and returns the
    // path, ready for Open.
    std::string WriteWav(const std::string& name, const std::vector<std::int16_t>& samples) {
        fs::path p = FDir / name;
        auto writer = TWavWriter::Create(p);
        writer->Append(samples.data(), samples.size());
        writer->Close();
        return p.string();
    }

    // With no thread and no clock, a test moves the device on only by calling Step.
    static constexpr TFileDeviceOptions Unpaced{.Paced = false, .Clock = nullptr};

    TLogCapture FLog;
    fs::path FDir;
};

// The deadline of block i is the start plus floor(i·2048·1000/22050), computed from i each time
// rather than by adding 92.88 repeatedly. So 220500 blocks land exactly on 20480000 after the
// start, with no accumulated rounding.
TEST(BlockSchedule, deadlines_follow_the_sample_clock_without_drift) {
    TBlockSchedule schedule(5000);
    struct Case {
        std::int64_t Index;
        std::int64_t Deadline;
    };
    // 2048 samples at 22050 per second are 92.88 ms.
    const Case cases[] = {{0, 5000},    {1, 5092},        {2, 5185},          {11, 6021},
                          {441, 45960}, {22050, 2053000}, {220500, 20485000}, {220501, 20485092}};
    for (const Case& c : cases)
        EXPECT_EQ(schedule.DeadlineOf(c.Index), c.Deadline) << c.Index;
    // Deadline() gives the deadline of the next block to run, and Advance moves on to the one
    // after.
    EXPECT_EQ(schedule.Deadline(), 5000);
    schedule.Advance();
    EXPECT_EQ(schedule.Deadline(), 5092);
}

// When the newest block already due is too far ahead of the next one, CatchUp jumps to it. It
// returns the count of blocks passed over, and NextIndex becomes that newest due block.
TEST(BlockSchedule, a_device_far_behind_skips_to_the_newest_due_block) {
    struct Case {
        std::int64_t Index; // the next block before
        std::int64_t Now;
        std::int64_t Skipped;
        std::int64_t Next;
    };
    const Case cases[] = {
        {0, 0, 0, 0},   // on time
        {0, -1, 0, 0},  // early
        {0, 371, 0, 0}, // blocks 1 to 4 due as well: caught up one by one
        {0, 464, 5, 5}, // block 5 is due (464.4 rounds down): too far behind
        {0, 463, 0, 0}, // block 5 not yet
        {10, 9337, 90, 100},
        {100, 9380, 0, 100}, // block 101 is due at 9380, only one besides the next
        {3, 100000, 1073, 1076},
    };
    // Each case starts from a schedule at 0, advanced Index times. For example, at index 3 and
    // time 100000, block 1076 is due at 99939 and block 1077 not until 100032. So 1073 blocks are
    // skipped, and block 1076 runs next.
    for (const Case& c : cases) {
        TBlockSchedule schedule(0);
        for (std::int64_t i = 0; i < c.Index; ++i)
            schedule.Advance();
        EXPECT_EQ(schedule.CatchUp(c.Now, FileMaxLagBlocks), c.Skipped) << c.Index << " at " << c.Now;
        EXPECT_EQ(schedule.NextIndex(), c.Next) << c.Index << " at " << c.Now;
    }
}

// Three seconds of a 1 kHz tone at amplitude 10000, checked after down-sampling for both its
// frequency and its amplitude.
TEST_F(FileSoundDevicesTest, a_tone_file_reaches_the_client_as_the_same_tone_at_the_voice_rate) {
    const double amplitude = 10000;
    std::vector<std::int16_t> tone(3 * DeviceRate);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<std::int16_t>(
            std::lrint(amplitude * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(i) / DeviceRate)));
    TFakeVoicePath client;
    TFileSoundIn device(&client, false, nullptr, Unpaced);
    ASSERT_TRUE(device.Open(WriteWav("tone.wav", tone)));
    int steps = 0;
    // The cap of 100 steps turns a device that never finishes into a failed count rather than an
    // endless loop.
    while (!device.Finished() && steps < 100) {
        device.Step();
        ++steps;
    }
    EXPECT_EQ(steps, 33); // 66150 samples in blocks of 2048
    const auto& voice = client.Stored;
    // 33 whole blocks are 67584 input samples, more than the 66150 in the file. So the short last
    // block is filled out to 2048. 67584 / 11 · 4 = 24576 voice samples.
    ASSERT_EQ(voice.size(), std::size_t{33 * 2048 / 11 * 4});
    // The down-sampler takes 4 of every 11 samples: the 1 kHz tone reads as 1000 x 11/4 / 22050 cycles per
    // sample, 997.7 Hz at 8000 per second. Skip the filters' first half second.
    const double cycles = 1000.0 * 11 / 4 / DeviceRate;
    const std::size_t from = 4000, to = 24000;
    EXPECT_NEAR(MeasureFrequency(voice, from, to, VoiceRate), cycles * VoiceRate, 0.01);
    auto fit = FitTone(voice, from, to, cycles * VoiceRate, VoiceRate);
    // The whole DownTaps set, evaluated on the grid 4 times finer, is shared among 4 phases, and
    // each output sums only one phase; hence the division by 4. The high-pass then scales the tone
    // by its gain at the voice-rate frequency.
    const double expected = amplitude * FirGain(DownTaps, 1000.0 / (4 * DeviceRate)) / 4 * HighPassGain(cycles);
    EXPECT_NEAR(fit.Amplitude, expected, expected * 0.001);
    EXPECT_LT(fit.Residual, expected * 0.001);
    // A good file must open and play without any log message.
    EXPECT_TRUE(FLog.Messages().empty()) << FLog.LastMessage();
}

// Opening the empty name succeeds and produces zeros forever.
TEST_F(FileSoundDevicesTest, the_null_capture_device_delivers_silence_and_never_finishes) {
    TFakeVoicePath client;
    TFileSoundIn device(&client, false, nullptr, Unpaced);
    ASSERT_TRUE(device.Open(""));
    EXPECT_TRUE(device.Active());
    for (int i = 0; i < 50; ++i)
        device.Step();
    EXPECT_FALSE(device.Finished());
    ASSERT_EQ(client.StoreCounts.size(), 50u);
    // 2048 samples hold 186 whole groups of 11, giving 744 voice samples. The 2 samples left over
    // wait for the next block.
    EXPECT_EQ(client.StoreCounts[0], 744);
    EXPECT_EQ(client.Stored.size(), std::size_t{50 * 2048 / 11 * 4});
    EXPECT_TRUE(std::all_of(client.Stored.begin(), client.Stored.end(), [](float v) { return v == 0.0f; }));
}

// Each Case gives the 16-bit samples the recorder should hold for one pass through the
// seven-sample pattern. In the 8-bit case, 1000 comes back as 765, which is 131·255 − 32640.
TEST_F(FileSoundDevicesTest, the_recorder_hears_the_file_then_silence_in_sixteen_or_eight_bits) {
    const std::vector<std::int16_t> samples = {0, 1000, -1000, 32767, -32768, 255, 256};
    struct Case {
        bool Force8Bit;
        std::vector<std::int16_t> Heard;
    };
    const Case cases[] = {
        {false, samples}, {true, {0, 765, -1020, 32385, -32640, 0, 255}}, // the top byte, back by x 255 - 32640
    };
    // 700 repeats of 7 samples make 4900 samples. Two blocks of 2048 cover 4096 of them, so the
    // third block reaches the end of the file.
    std::vector<std::int16_t> file;
    for (int i = 0; i < 700; ++i)
        file.insert(file.end(), samples.begin(), samples.end()); // 4900 samples, into the third block
    const std::string path = WriteWav("samples.wav", file);
    for (const Case& c : cases) {
        std::vector<std::uint8_t> recorded;
        // With RunThread false, the saver does its work only when the test calls Step.
        TWaveSaver saver(TWaveSaverOptions{.RunThread = false});
        saver.Start(std::make_unique<testing::TMemoryWave>(recorded));
        saver.Step();
        TFakeVoicePath client;
        TFileSoundIn device(&client, c.Force8Bit, &saver, Unpaced);
        ASSERT_TRUE(device.Open(path));
        EXPECT_EQ(device.Force8Bit(), c.Force8Bit);
        // After two blocks, 804 samples are still unread, so the device is not finished. The third
        // Step reads them and finishes.
        for (int i = 0; i < 2; ++i)
            device.Step();
        EXPECT_FALSE(device.Finished());
        device.Step();
        EXPECT_TRUE(device.Finished());
        // These steps come after the end, so they must deliver zeros to the recorder.
        for (int i = 0; i < 3; ++i)
            device.Step();
        saver.AddOutput(nullptr, 2 * WaveBlockSamples);
        saver.Step();
        ASSERT_EQ(recorded.size(), WaveHeaderSize + WaveBlockBytes);
        for (std::size_t i = 0; i < WaveBlockSamples; ++i) {
            // Inside the file the recording repeats the Case pattern at each position modulo 7;
            // past sample 4900 it must be silence.
            std::int16_t expected = i < file.size() ? c.Heard[i % samples.size()] : 0;
            ASSERT_EQ(LoadLE<std::int16_t>(recorded, WaveHeaderSize + 2 * i), expected) << c.Force8Bit << " @" << i;
        }
    }
}

// A looped file must restart immediately at its first sample and never report Finished.
TEST_F(FileSoundDevicesTest, a_looped_file_starts_again_without_a_gap_and_never_finishes) {
    std::vector<std::int16_t> file(1000);
    for (std::size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<std::int16_t>(10 * i + 1); // never 0, so a gap would show
    const std::string path = WriteWav("loop.wav", file);
    std::vector<std::uint8_t> recorded;
    TWaveSaver saver(TWaveSaverOptions{.RunThread = false});
    saver.Start(std::make_unique<testing::TMemoryWave>(recorded));
    saver.Step();
    TFakeVoicePath client;
    TFileSoundIn device(&client, false, &saver, Unpaced);
    // FileLoopPrefix in front of the path makes the device loop the file.
    ASSERT_TRUE(device.Open(std::string(FileLoopPrefix) + path));
    for (int i = 0; i < 6; ++i)
        device.Step();
    EXPECT_FALSE(device.Finished());
    saver.AddOutput(nullptr, 2 * WaveBlockSamples);
    saver.Step();
    ASSERT_EQ(recorded.size(), WaveHeaderSize + WaveBlockBytes);
    for (std::size_t i = 0; i < WaveBlockSamples; ++i)
        ASSERT_EQ(LoadLE<std::int16_t>(recorded, WaveHeaderSize + 2 * i), file[i % file.size()]) << "@" << i;
}

TEST_F(FileSoundDevicesTest, files_that_cannot_be_used_fail_to_open_with_their_message) {
    // Byte 22 of a standard WAV header holds the channel count; setting it to 2 makes the file
    // stereo.
    auto stereo = BuildWaveHeader(36, 0);
    stereo[22] = 2;
    {
        std::ofstream out(FDir / "stereo.wav", std::ios::binary);
        out.write(reinterpret_cast<const char*>(stereo.data()), static_cast<std::streamsize>(stereo.size()));
    }
    struct Case {
        std::string Id;
        std::string Message;
    };
    const Case cases[] = {
        {(FDir / "stereo.wav").string(),
         (FDir / "stereo.wav").string() + ": 22050 Hz stereo, expected 16-bit mono WAV at 22050 Hz"},
        {(FDir / "missing.wav").string(), (FDir / "missing.wav").string() + ": No such file or directory"},
    };
    // A file that fails to open leaves the device inactive. The error is stored as the path
    // followed by the reason, and it is logged as an ERROR from TFileSoundIn.Open. Stepping
    // afterwards must hand the client nothing.
    for (const Case& c : cases) {
        TFakeVoicePath client;
        TFileSoundIn device(&client, false, nullptr, Unpaced);
        EXPECT_FALSE(device.Open(c.Id));
        EXPECT_FALSE(device.Active());
        EXPECT_EQ(device.LastError(), c.Message);
        EXPECT_EQ(FLog.LastMessage(), "ERROR,All,TFileSoundIn.Open," + c.Message);
        device.Step();
        EXPECT_TRUE(client.StoreCounts.empty());
    }
    TFakeVoicePath client;
    TFileSoundOut out(&client, DefaultSoundVolume, nullptr, Unpaced);
    // The output file cannot be created because its directory does not exist.
    const std::string bad = (FDir / "no-such-dir" / "out.wav").string();
    EXPECT_FALSE(out.Open(bad));
    EXPECT_FALSE(out.Active());
    EXPECT_EQ(out.LastError(), bad + ": No such file or directory");
    EXPECT_EQ(FLog.LastMessage(), "ERROR,All,TFileSoundOut.Open," + out.LastError());
}

// A 400 Hz voice tone at amplitude 8000 is played for 60 blocks, then read back and fitted.
TEST_F(FileSoundDevicesTest, a_voice_tone_is_written_as_the_same_tone_at_the_device_rate) {
    const double amplitude = 8000;
    TFakeVoicePath client;
    client.Voice = testing::Tone(400, amplitude, VoiceRate);
    const fs::path file = FDir / "played.wav";
    TFileSoundOut device(&client, DefaultSoundVolume, nullptr, Unpaced);
    ASSERT_TRUE(device.Open(file.string()));
    for (int i = 0; i < 60; ++i)
        device.Step();
    // Close must leave a WAV that ReadWavFile accepts and holding all 60·2048 samples.
    device.Close();
    EXPECT_FALSE(device.Active());
    std::vector<std::int16_t> played;
    ASSERT_NO_THROW(played = ReadWavFile(file));
    ASSERT_EQ(played.size(), std::size_t{60 * 2048});
    // 22050 samples a second are made from 22050 x 8 / 22 voice samples, so the tone plays slightly high.
    const double frequency = 400.0 * DeviceRate * 8 / 22 / VoiceRate;
    // Skips the first 4410 samples, a fifth of a second, while the filter history fills.
    const std::size_t from = 4410, to = played.size();
    EXPECT_NEAR(MeasureFrequency(played, from, to, DeviceRate), frequency, 0.01);
    auto fit = FitTone(played, from, to, frequency, DeviceRate);
    // Up-sampling works on a grid 11 times finer than the voice rate, where the tone sits at
    // 400/8000/11 cycles per sample. Each output sums one of the 11 phases of UpTaps, hence the
    // division by 11.
    const double expected = amplitude * FirGain(UpTaps, 400.0 / VoiceRate / 11) / 11;
    EXPECT_NEAR(fit.Amplitude, expected, expected * 0.0005);
    EXPECT_LT(fit.Residual, expected * 0.002);
}

// Over 1000 blocks, the count of up-sampled samples waiting in the device must stay between 0 and
// Buffer22kHighWater, and no block may run short.
TEST_F(FileSoundDevicesTest, the_fetch_count_keeps_the_waiting_samples_bounded) {
    TFakeVoicePath client;
    client.Voice = testing::Tone(440, 12000, VoiceRate);
    TFileSoundOut device(&client, DefaultSoundVolume, nullptr, Unpaced);
    ASSERT_TRUE(device.Open(""));
    // low starts at Buffer22kSamples and high at 0, so the first reading sets both.
    int low = Buffer22kSamples, high = 0;
    for (int i = 0; i < 1000; ++i) {
        device.Step();
        low = std::min(low, device.Buffered22k());
        high = std::max(high, device.Buffered22k());
        // Not even the first block runs short: its fetch already makes more than a block.
        ASSERT_TRUE(FLog.Messages().empty()) << i << ": " << FLog.LastMessage();
    }
    EXPECT_GE(low, 0);
    EXPECT_LE(high, Buffer22kHighWater);
    // The feedback settles where a block's fetch makes one block: about 66 samples wait.
    EXPECT_NEAR(device.Buffered22k(), 66, 30);
    // Voice is used at the rate the device plays it, 22050 x 8 / 22 a second.
    EXPECT_NEAR(static_cast<double>(client.Mixed), 1000.0 * 2048 * 8 / 22, 40);
}

// A paced device refuses Step both before and after Open, throwing ESoundDevice, because its own
// thread does the stepping.
TEST_F(FileSoundDevicesTest, a_paced_device_runs_one_block_per_period_of_its_clock_and_skips_when_far_behind) {
    TFakeClock clock(Start);
    TFakeVoicePath client;
    TFileSoundOut device(&client, DefaultSoundVolume, nullptr, TFileDeviceOptions{.Paced = true, .Clock = &clock});
    EXPECT_THROW(device.Step(), ESoundDevice); // not while a thread paces it
    ASSERT_TRUE(device.Open(""));
    EXPECT_THROW(device.Step(), ESoundDevice);
    ASSERT_TRUE(device.WaitForBlocks(1, Patience)); // block 0 is due at once
    TBlockSchedule schedule(Start);
    struct Case {
        std::int64_t DueBlock; // the clock moves to this block's deadline
        std::uint64_t Blocks;
        std::uint64_t Skipped;
    };
    // At block 3 the device has run blocks 0 to 3, 4 in all. At block 60 the next block is 6, so
    // 54 are skipped and only block 60 runs, 7 in all. Blocks 61 and 62 then run normally, 9 in
    // all.
    const Case cases[] = {{3, 4, 0}, {5, 6, 0}, {60, 7, 54}, {62, 9, 54}};
    for (const Case& c : cases) {
        clock.Set(schedule.DeadlineOf(c.DueBlock));
        ASSERT_TRUE(device.WaitForBlocks(c.Blocks, Patience)) << c.DueBlock;
        EXPECT_EQ(device.PacedBlocks(), c.Blocks) << c.DueBlock;
        EXPECT_EQ(device.SkippedBlocks(), c.Skipped) << c.DueBlock;
    }
    device.Close();
    // Skipped blocks never reach the client, so it was mixed once for each of the 9 paced blocks.
    EXPECT_EQ(client.MixCounts.size(), 9u);
    EXPECT_EQ(FLog.Messages(), std::vector<std::string>{"WARNING,All,TFileSoundOut.Execute,54 blocks late, skipped"});
}

TEST_F(FileSoundDevicesTest, a_paced_capture_device_delivers_its_file_block_by_block) {
    TFakeClock clock(Start);
    TFakeVoicePath client;
    TFileSoundIn device(&client, false, nullptr, TFileDeviceOptions{.Paced = true, .Clock = &clock});
    // 5000 samples fill two blocks and part of a third, so block 2 is the last one.
    ASSERT_TRUE(device.Open(WriteWav("short.wav", std::vector<std::int16_t>(5000, 300))));
    TBlockSchedule schedule(Start);
    // Moving the clock to block 2's deadline lets blocks 0, 1 and 2 run. The third reaches the end
    // of the file.
    clock.Set(schedule.DeadlineOf(2));
    ASSERT_TRUE(device.WaitForBlocks(3, Patience));
    EXPECT_TRUE(device.Finished());
    device.Close();
    EXPECT_EQ(client.StoreCounts.size(), 3u);
}

TEST_F(FileSoundDevicesTest, a_failing_block_is_logged_and_the_next_one_runs) {
    TFakeClock clock(Start);
    TFakeVoicePath client;
    client.Voice = testing::Constant(0.0f);
    // The second call to MixPlayback throws. The device must log it and go on to block 2.
    client.ThrowOnMix = 1;
    TFileSoundOut device(&client, DefaultSoundVolume, nullptr, TFileDeviceOptions{.Paced = true, .Clock = &clock});
    ASSERT_TRUE(device.Open(""));
    clock.Set(TBlockSchedule(Start).DeadlineOf(2));
    ASSERT_TRUE(device.WaitForBlocks(3, Patience));
    device.Close();
    // The throwing call is counted as well, because MixCounts is pushed before the throw.
    EXPECT_EQ(client.MixCounts.size(), 3u);
    EXPECT_EQ(FLog.Messages(),
              std::vector<std::string>{"WARNING,All,TFileSoundOut.Execute,Exception ESoundDevice: mix failed"});
}

// Without options the device paces itself on the steady clock.
TEST_F(FileSoundDevicesTest, on_the_real_clock_blocks_come_at_the_pace_of_the_sample_rate) {
    TFakeVoicePath client;
    TFileSoundIn device(&client, false, nullptr);
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(device.Open(""));
    ASSERT_TRUE(device.WaitForBlocks(4, Patience));
    const auto elapsed = std::chrono::steady_clock::now() - begin;
    // Block 3 is due 278 ms after the start; a device that bursts would be done at once.
    EXPECT_GE(elapsed, 277ms);
    device.Close();
    // At least 4, because the thread may run more blocks before Close stops it.
    EXPECT_GE(client.StoreCounts.size(), 4u);
}

// The header is finished when the device is destroyed, so the file's length only has to be right
// after the scope ends.
TEST_F(FileSoundDevicesTest, closing_a_played_file_finishes_its_header) {
    TFakeVoicePath client;
    client.Voice = testing::Constant(500.0f);
    const fs::path file = FDir / "closed.wav";
    {
        TFileSoundOut device(&client, DefaultSoundVolume, nullptr, Unpaced);
        ASSERT_TRUE(device.Open(file.string()));
        for (int i = 0; i < 3; ++i)
            device.Step();
        // While playing, each block adds 4096 bytes (2048 16-bit samples) to the file.
        EXPECT_EQ(fs::file_size(file), WaveHeaderSize + 3 * 4096);
    } // destruction closes
    std::vector<std::int16_t> played;
    ASSERT_NO_THROW(played = ReadWavFile(file));
    ASSERT_EQ(played.size(), 3u * 2048);
    // The constant 500 passes the up-sampler at close to unity gain, so the last sample is near
    // 500.
    EXPECT_NEAR(played.back(), 500, 5);
}

} // namespace
} // namespace qb
