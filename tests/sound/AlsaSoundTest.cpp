/*
 * Tests the ALSA sound backend in two layers: pure helpers (stream pacing, zero stuffing, error
 * classes, block size, hint listing) and real capture and playback devices opened on PCMs from a
 * private ALSA configuration. A global gtest environment writes that configuration and sets
 * ALSA_CONFIG_PATH before any test runs. The file PCMs read raw capture files the tests write and
 * write a raw playback file the tests read back. Expected output comes from TReferenceIn and
 * TReferenceOut, which drive the same base-class hooks by hand. Timing tests pass a TFakeClock
 * through TAlsaDeviceOptions::PacingClock, so blocks become due only when the test moves that
 * clock.
 */
#include "sound/AlsaSound.h"

#include "sound/SoundDeviceSettings.h"
#include "tests/sound/FakeVoicePath.h"
#include "tests/sound/SoundReports.h"
#include "tests/support/LogCapture.h"

#include <algorithm>
#include <alsa/asoundlib.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TFakeVoicePath;
using testing::TLogCapture;
using testing::TNoise;
using testing::TSoundReports;

// Only an upper bound for WaitForBlocks and WaitForStop. A passing test returns as soon as its
// condition holds, so raising this value costs nothing on success.
constexpr auto Patience = 10s; // for a device thread to get somewhere; never reached when it works
// The capture files hold this many seconds at DeviceRate. The capture test asserts that the blocks
// it compares were all read from inside the file.
constexpr int InputSeconds = 4;

// A private ALSA configuration for the whole process: the system's, plus the test devices. ALSA reads it on
// first use, so it is in place before any test runs.
class TAlsaTestConfig final : public ::testing::Environment {
public:
    // The process id keeps concurrent test processes from sharing or deleting each other's
    // configuration and sample files.
    static fs::path Dir() { return fs::temp_directory_path() / ("qb-alsa-" + std::to_string(::getpid())); }
    // Raw input of the 16-bit file PCM, written by the capture test before it opens qbin16 or
    // qbin16at22k.
    static fs::path In16() { return Dir() / "in16.raw"; }
    static fs::path In8() { return Dir() / "in8.raw"; }
    // Raw output of qbout. Its contents are read back only after the playback device has been
    // destroyed.
    static fs::path Out() { return Dir() / "out.raw"; }

    // Removes anything left by an earlier run, then writes qb.conf. qbnull carries a hint
    // description so the listing test can find it by name. qb22k and qb48k are plugs over null
    // whose slave takes only one rate. The qbin PCMs capture from the raw files, and qbout plays
    // into one.
    void SetUp() override {
        fs::remove_all(Dir());
        fs::create_directories(Dir());
        // The paths are turned into strings once so they can be spliced into the configuration
        // text below.
        const std::string in16 = In16().string(), in8 = In8().string(), out = Out().string();
        std::ofstream conf(Dir() / "qb.conf");
        conf << "pcm.qbnull { type null hint { description \"Quillback null\" } }\n"
                // Plug without rate conversion: only the slave's rate.
                "pcm.qb22k { type plug slave { pcm \"null\" rate 22050 } }\n"
                "pcm.qb48k { type plug slave { pcm \"null\" rate 48000 } }\n"
                // Capture from files, playback into one.
                "pcm.qbin16 { type file slave.pcm \"null\" file \"/dev/null\" infile \""
             << in16
             << "\" format \"raw\" }\n"
                "pcm.qbin8 { type file slave.pcm \"null\" file \"/dev/null\" infile \""
             << in8
             << "\" format \"raw\" }\n"
                "pcm.qbin16at22k { type plug slave { pcm \"qbin16\" rate 22050 } }\n"
                "pcm.qbin8at22k { type plug slave { pcm \"qbin8\" rate 22050 } }\n"
                "pcm.qbout { type file slave.pcm \"null\" file \""
             << out << "\" format \"raw\" }\n";
        // Closing flushes the file, so ALSA finds it complete when it first reads its
        // configuration.
        conf.close();
        // ALSA_CONFIG_PATH is a colon-separated list read in order. The system alsa.conf comes
        // first so the standard PCMs such as null stay defined, and the test file adds to them.
        const std::string path = "/usr/share/alsa/alsa.conf:" + (Dir() / "qb.conf").string();
        ::setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
    }
    // The error_code overload keeps a failed removal from throwing during teardown.
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(Dir(), ec);
    }
};

// gtest takes ownership of the environment. The namespace-scope variable registers it during
// static initialisation, before RUN_ALL_TESTS starts.
const auto* const AlsaTestConfig = ::testing::AddGlobalTestEnvironment(new TAlsaTestConfig);

// The 16-bit capture file: noise, long enough for any test.
std::vector<std::int16_t> Input16() {
    // Four seconds of samples at DeviceRate, filled from TNoise.
    std::vector<std::int16_t> samples(InputSeconds * DeviceRate);
    TNoise noise(777);
    for (auto& s : samples)
        s = static_cast<std::int16_t>(noise.Next(12000));
    return samples;
}

// The 8-bit capture file: 150, 190, 130, 210, ... averages 170 in every block.
constexpr std::uint8_t Input8Pattern[] = {150, 190, 130, 210};
// The pattern has period four and its mean is 680 / 4 = 170. Every block length used here is a
// multiple of four, so each block's mean is exactly 170.
std::vector<std::uint8_t> Input8() {
    std::vector<std::uint8_t> samples(InputSeconds * DeviceRate);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = Input8Pattern[i % 4];
    return samples;
}

// Writes the samples in host byte order with no header, as the raw file PCMs expect.
template <class T> void WriteRaw(const fs::path& path, const std::vector<T>& samples) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(T)));
}

// Rebuilds each sample from two bytes, low byte first. Bytes are read as unsigned so the low byte
// does not sign-extend into the high one, and an odd trailing byte is dropped by the division.
std::vector<std::int16_t> ReadRaw16(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                               static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8);
    return samples;
}

// Devices driven by hand through the same hooks, to say what the ALSA devices should have produced.
class TReferenceIn final : public TSoundInDevice {
public:
    using TSoundInDevice::TSoundInDevice;
    // Always succeeds without touching ALSA, so only the hook code runs.
    bool Open(const std::string&) override { return true; }
    void Close() override {}
    // Runs the append, process and deliver hooks on one prepared block. The test then compares
    // this client's StoreCounts and Stored with those of the client behind the ALSA device.
    void Feed(std::vector<std::int16_t> block, bool zeroStuffed) {
        AppendCapture(block.data(), static_cast<int>(block.size()));
        ProcessCapture();
        DeliverCapture(block.data(), static_cast<int>(block.size()), zeroStuffed);
    }
};

class TReferenceOut final : public TSoundOutDevice {
public:
    using TSoundOutDevice::TSoundOutDevice;
    bool Open(const std::string&) override { return true; }
    void Close() override {}
    // Fetches the voice for n samples and mixes them into a fresh block. Calling this once per
    // block the ALSA device played rebuilds the expected playback stream.
    std::vector<std::int16_t> Block(int n) {
        std::vector<std::int16_t> out(static_cast<std::size_t>(n));
        FetchVoiceForBlock(n);
        UpsampleMixAndOutput(out.data(), n);
        return out;
    }
};

class AlsaSoundTest : public ::testing::Test {
protected:
    // DSBlockSize is global and several tests change it. It is saved here and restored in the
    // destructor, so each test starts from the same setting.
    AlsaSoundTest() : FSavedBlockSize(DSBlockSize.load()) {}
    ~AlsaSoundTest() override { DSBlockSize = FSavedBlockSize; }

    TLogCapture FLog; // first: outlives every device of a test
    int FSavedBlockSize;
};

// Builds the expected debug lines that capture opening logs under TDSoundIn.Open.
std::vector<std::string> Debug(std::initializer_list<const char*> messages) {
    std::vector<std::string> out;
    for (const char* m : messages)
        out.push_back(std::string("DEBUG,All,TDSoundIn.Open,") + m);
    return out;
}

// ---- pure parts ----

TEST(StreamPacer, holds_a_stream_to_the_sample_clock_plus_its_lead) {
    struct Case {
        int Rate;
        int Lead;
        int Handled; // frames handled since the restart at time 0
        int Frames;  // asked for now
        std::int64_t NowUs;
        std::int64_t DelayUs;
    };
    // The expected delays follow one rule: the request is due ceil((Handled + Frames - Lead) /
    // Rate) seconds after the restart, minus NowUs, and never below zero. For example, 3000 + 1000
    // - 3000 = 1000 frames at 1000 per second is 1,000,000 us. The last case gives 10240 / 11025 s
    // = 928798.2 us, rounded up to 928799, and 928799 - 900000 = 28799.
    const Case cases[] = {
        {1000, 3000, 0, 1000, 0, 0},                  // within the lead
        {1000, 3000, 2000, 1000, 0, 0},               // exactly the lead
        {1000, 3000, 3000, 1000, 0, 1'000'000},       // one frame-second beyond it
        {1000, 3000, 3000, 1000, 400'000, 600'000},   // partly passed
        {1000, 3000, 3000, 1000, 1'000'000, 0},       // due now
        {1000, 3000, 3000, 1000, 5'000'000, 0},       // late: never negative
        {22050, 0, 0, 1024, 0, 46'440},               // 46439.9 us rounds up
        {22050, 1024, 1024, 1024, 10'000, 36'440},    // one block on, 10 ms passed
        {11025, 512, 512 * 20, 512, 900'000, 28'799}, // 10240 frames are 928798.2 us: due at 928799
    };
    // Every case gets a fresh pacer restarted at time 0, so only its own Handled count counts.
    for (const Case& c : cases) {
        TStreamPacer pacer(c.Rate, c.Lead);
        pacer.Restart(0);
        pacer.Advance(c.Handled);
        EXPECT_EQ(pacer.DelayUs(c.NowUs, c.Frames), c.DelayUs) << c.Rate << " " << c.Handled << " " << c.NowUs;
    }
}

TEST(StreamPacer, a_restart_forgives_what_was_handled_before) {
    // With no lead, 5000 handled plus 1000 asked for at 1000 per second are due at 6 s. After the
    // restart at 2 s only the 1000 new frames count, so they are due at 3 s, and at 3.5 s they are
    // late, which gives 0.
    TStreamPacer pacer(1000, 0);
    pacer.Restart(0);
    pacer.Advance(5000);
    EXPECT_EQ(pacer.DelayUs(0, 1000), 6'000'000);
    pacer.Restart(2'000'000);
    EXPECT_EQ(pacer.DelayUs(2'000'000, 1000), 1'000'000);
    EXPECT_EQ(pacer.DelayUs(3'500'000, 1000), 0);
}

TEST(ZeroStuff, sixteen_bit_samples_are_each_followed_by_zero) {
    const std::vector<std::int16_t> in = {1, -2, 32767, -32768};
    // The 99s show which slots were written.
    std::vector<std::int16_t> out(8, 99);
    ZeroStuff16Bit(in, out);
    EXPECT_EQ(out, (std::vector<std::int16_t>{1, 0, -2, 0, 32767, 0, -32768, 0}));
    // With room for two pairs only, the function writes two whole sample-and-zero pairs and leaves
    // the last slot untouched.
    std::vector<std::int16_t> shortOut(5, 99); // room for two samples only
    ZeroStuff16Bit(in, shortOut);
    EXPECT_EQ(shortOut, (std::vector<std::int16_t>{1, 0, -2, 0, 99}));
}

TEST(ZeroStuff, eight_bit_samples_lose_a_large_offset_and_are_followed_by_silence) {
    struct Case {
        std::vector<std::uint8_t> In;
        std::vector<std::uint8_t> Real; // the stuffed block's real samples
    };
    // The rule in these cases: take the block mean rounded down. If it is more than 30 away from
    // 128, shift every sample by 128 minus the mean and clamp the result to 0..255. For example,
    // 255, 255, 255, 20 has mean 196, so 68 comes off: 187 stays and 20 clamps to 0. Every real
    // sample is followed by 128, the 8-bit midpoint.
    const Case cases[] = {
        {{150, 190, 130, 210}, {108, 148, 88, 168}},  // mean 170: 42 off
        {{140, 160, 150, 150}, {140, 160, 150, 150}}, // mean 150: kept
        {{158, 158}, {158, 158}},                     // 30 off the middle: kept
        {{159, 159}, {128, 128}},                     // 31: removed
        {{200, 117}, {200, 117}},                     // mean 158.5 counts as 158
        {{90, 90, 100, 80}, {128, 128, 138, 118}},    // mean 90: 38 added
        {{98, 98}, {98, 98}},                         // 30 below: kept
        {{255, 255, 255, 20}, {187, 187, 187, 0}},    // mean 196: clamped at 0
        {{0, 0, 0, 250}, {66, 66, 66, 255}},          // mean 62: clamped at 255
    };
    for (const Case& c : cases) {
        // Prefilled with 7 so any slot the function skips fails the comparison.
        std::vector<std::uint8_t> out(2 * c.In.size(), 7);
        ZeroStuff8Bit(c.In, out);
        std::vector<std::uint8_t> expected;
        for (std::uint8_t v : c.Real) {
            expected.push_back(v);
            expected.push_back(128);
        }
        EXPECT_EQ(out, expected) << int{c.In[0]} << " " << int{c.In[1]};
    }
}

TEST(AlsaErrors, only_a_device_that_went_away_counts_as_gone) {
    // Only ENODEV, EIO and EBADFD mean the device is gone. An xrun or a suspend can be recovered
    // from on the same handle.
    const std::pair<int, bool> cases[] = {
        {-ENODEV, true},    // unplugged
        {-EIO, true},       // the pulse plugin without its server
        {-EBADFD, true},    // a stream the plugin dropped
        {-EPIPE, false},    // an xrun
        {-ESTRPIPE, false}, // a suspend
        {-EAGAIN, false},   {-EINTR, false}, {-EINVAL, false}, {-EBUSY, false},
    };
    for (auto [error, gone] : cases)
        EXPECT_EQ(AlsaErrorMeansGone(error), gone) << snd_strerror(error);
}

TEST(AlsaDeviceThread, a_pass_that_finds_the_device_gone_ends_the_thread_after_saying_so_once) {
    TLogCapture log;
    // The pass and the lost-device callback run on the device thread, while the test reads the
    // counters afterwards. The mutex orders both.
    std::mutex lock;
    int passes = 0;
    std::vector<std::string> told;
    // No pause between passes: a thread that went on would pass again at once.
    TAlsaDeviceThread thread(
        [&](TAlsaDeviceThread&) {
            std::lock_guard guard(lock);
            // An EDSound from a pass is logged as a warning and the loop goes on. The second pass
            // throws ESoundDeviceLost, which must end the loop.
            if (++passes == 1) throw EDSound("Restore: Broken pipe"); // an error of a moment: tried again
            throw ESoundDeviceLost("Restore: No such device");
        },
        "procedure TDXCallBack.Execute", std::chrono::microseconds(0),
        [&](const std::string& message) {
            std::lock_guard guard(lock);
            told.push_back(message);
        });
    // A true result shows the thread stopped by itself after the loss, with no call from the test.
    ASSERT_TRUE(thread.WaitForStop(Patience));
    std::lock_guard guard(lock);
    EXPECT_EQ(passes, 2);
    EXPECT_EQ(told, std::vector<std::string>{"Restore: No such device"});
    // The loss itself is the device's to log (TSoundDevice::DeviceLost).
    EXPECT_EQ(log.Messages(), std::vector<std::string>{
                                  "WARNING,All,procedure TDXCallBack.Execute,Exception EDSound: Restore: Broken pipe"});
}

TEST_F(AlsaSoundTest, the_block_size_is_one_of_the_three_settings) {
    // Only 1024, 2048 and 4096 are taken as they are. Zero, negative and any other value fall back
    // to 2048.
    const std::pair<int, int> cases[] = {{1024, 1024},  {2048, 2048}, {4096, 4096}, {0, 2048},
                                         {-4096, 2048}, {3000, 2048}, {8192, 2048}};
    for (auto [setting, bytes] : cases) {
        DSBlockSize = setting;
        EXPECT_EQ(AlsaBlockBytes(), bytes) << setting;
    }
}

// ---- devices and listing ----

TEST(AlsaHints, each_direction_lists_its_devices_after_the_default_by_the_first_line_of_their_description) {
    // The hints cover the cases listed below. null's description has no newline, so its whole text
    // is its name. hdmi is output only and mic is input only by their IOID. bare has no
    // description and odd has a blank first line, so both are named by their id. nameless has no
    // id and is skipped.
    const TAlsaDeviceHint null{"null", "Discard all samples (playback) or generate zero samples (capture)", ""};
    const TAlsaDeviceHint hw{"hw:CARD=PCH,DEV=0", "HDA Intel PCH, ALC892 Analog\nDirect hardware device", ""};
    const TAlsaDeviceHint hdmi{"hdmi:CARD=HDMI,DEV=0", "HDA Intel HDMI, HDMI 0\nHDMI Audio Output", "Output"};
    const TAlsaDeviceHint mic{"dsnoop:CARD=Mic,DEV=0", "USB Mic, USB Audio\nDirect sample snooping device", "Input"};
    const TAlsaDeviceHint bare{"bare", "", ""};
    const TAlsaDeviceHint blankFirstLine{"odd", "\nsecond line only", ""};
    const TAlsaDeviceHint nameless{"", "No name", ""};
    const TAlsaDeviceHint defaultPcm{"default", "Default ALSA Output\nwith a second line", ""};
    struct Case {
        std::vector<TAlsaDeviceHint> Hints;
        bool Capture;
        std::vector<std::string> Names;
        std::vector<std::string> Ids;
    };
    // Each list starts with the default device under the empty id. The direction a hint lacks
    // drops it, and the order of the rest is kept.
    const Case cases[] = {
        {{null, hw, hdmi, mic, bare, blankFirstLine, nameless},
         true,
         {"default", null.Desc, "HDA Intel PCH, ALC892 Analog", "USB Mic, USB Audio", "bare", "odd"},
         {"", "null", hw.Name, mic.Name, "bare", "odd"}},
        {{null, hw, hdmi, mic, bare, blankFirstLine, nameless},
         false,
         {"default", null.Desc, "HDA Intel PCH, ALC892 Analog", "HDA Intel HDMI, HDMI 0", "bare", "odd"},
         {"", "null", hw.Name, hdmi.Name, "bare", "odd"}},
        // ALSA's default PCM moves to the front under the empty id, with its own description.
        {{hw, defaultPcm, mic},
         true,
         {"Default ALSA Output", "HDA Intel PCH, ALC892 Analog", "USB Mic, USB Audio"},
         {"", hw.Name, mic.Name}},
        {{}, false, {"default"}, {""}},
    };
    for (const Case& c : cases) {
        // The prefilled stale entries show that the lists are replaced, not appended to.
        std::vector<std::string> names = {"stale"}, ids = {"stale", "more"};
        ListAlsaHints(c.Hints, c.Capture, names, ids);
        EXPECT_EQ(names, c.Names) << c.Hints.size() << " capture " << c.Capture;
        EXPECT_EQ(ids, c.Ids) << c.Hints.size() << " capture " << c.Capture;
    }
}

// Lists devices through real ALSA with the test configuration loaded, in both directions. The
// default entry comes first with the empty id, and qbnull carries its hint description as its
// name.
TEST_F(AlsaSoundTest, the_devices_of_the_configuration_are_listed_both_ways) {
    EXPECT_TRUE(AlsaAvailable());
    for (bool capture : {true, false}) {
        std::vector<std::string> names, ids;
        ListAlsaDevices(capture, names, ids);
        ASSERT_EQ(names.size(), ids.size());
        ASSERT_FALSE(ids.empty());
        EXPECT_EQ(ids[0], "");
        const auto at = std::find(ids.begin(), ids.end(), "qbnull") - ids.begin();
        ASSERT_LT(at, std::ssize(ids)) << capture;
        EXPECT_EQ(names[static_cast<std::size_t>(at)], "Quillback null");
    }
}

// snd_pcm_open fails on an undefined PCM name. Capture and playback report it with their own
// message formats, and neither device becomes active.
TEST_F(AlsaSoundTest, an_unknown_device_raises_with_the_failing_call) {
    TFakeVoicePath client;
    TAlsaSoundIn in(&client, false, nullptr);
    try {
        in.Open("qbnothing");
        ADD_FAILURE() << "capture opened";
    } catch (const EDSCapture& e) {
        EXPECT_EQ(std::string(e.what()), "TDSoundIn.Open: (snd_pcm_open) No such file or directory");
    }
    EXPECT_FALSE(in.Active());
    TAlsaSoundOut out(&client, DefaultSoundVolume, nullptr);
    try {
        out.Open("qbnothing");
        ADD_FAILURE() << "playback opened";
    } catch (const EDSound& e) {
        EXPECT_EQ(std::string(e.what()), "TDSoundOut.Open(snd_pcm_open): No such file or directory");
    }
    EXPECT_FALSE(out.Active());
    // No block was ever mixed, so no device thread ran.
    EXPECT_TRUE(client.MixCounts.empty());
}

TEST_F(AlsaSoundTest, capture_tries_the_formats_in_order_and_says_which_it_got) {
    using F = TAlsaCaptureFormat;
    // A format is (EightBit, Rate, resampled). The device tries them in this order: 16-bit then
    // 8-bit at 11025, the same at 22050, then the same at 22050 through ALSA's rate conversion.
    // Forcing 8 bit drops every 16-bit try.
    const F s11{false, 11025, false}, e11{true, 11025, false}, s22{false, 22050, false}, e22{true, 22050, false},
        s22r{false, 22050, true}, e22r{true, 22050, true};
    const char* const failed16 = "16 bit direct sound capture failed, trying 8 bit";
    const char* const resampling = "no exact capture rate, trying ALSA's rate conversion";
    struct Case {
        const char* Id;
        bool Force8Bit;
        bool Refuse16Bit11k; // besides what the device refuses itself
        bool Refuse16Bit;
        bool RefuseAll;
        std::vector<F> Tried;
        bool Opened;
        bool Use8Bit;
        bool Use11k;
        std::vector<std::string> Log;
    };
    // qb22k and qb48k refuse 11025 themselves, and qb48k also refuses 22050 without rate
    // conversion. The hook is still consulted for every format tried. The 16-bit failure line is
    // logged each time a 16-bit try fails, and the rate-conversion line comes just before the
    // resampled tries. For example, qb22k without forcing tries s11 (fails, logs), e11 (fails) and
    // then opens s22.
    const Case cases[] = {
        {"qbnull",
         false,
         false,
         false,
         false,
         {s11},
         true,
         false,
         true,
         Debug({"opend direct Capture  8bit=0 , 11khz=1"})},
        {"qbnull",
         true,
         false,
         false,
         false,
         {e11},
         true,
         true,
         true,
         Debug({"opend direct Capture  8bit=1 , 11khz=1"})},
        {"qbnull",
         false,
         true,
         false,
         false,
         {s11, e11},
         true,
         true,
         true,
         Debug({failed16, "opend direct Capture  8bit=1 , 11khz=1"})},
        {"qb22k",
         false,
         false,
         false,
         false,
         {s11, e11, s22},
         true,
         false,
         false,
         Debug({failed16, "opend direct Capture  8bit=0 , 11khz=0"})},
        {"qb22k",
         true,
         false,
         false,
         false,
         {e11, e22},
         true,
         true,
         false,
         Debug({"opend direct Capture  8bit=1 , 11khz=0"})},
        {"qb22k",
         false,
         false,
         true,
         false,
         {s11, e11, s22, e22},
         true,
         true,
         false,
         Debug({failed16, failed16, "opend direct Capture  8bit=1 , 11khz=0"})},
        {"qb48k",
         false,
         false,
         false,
         false,
         {s11, e11, s22, e22, s22r},
         true,
         false,
         false,
         Debug({failed16, failed16, resampling, "opend direct Capture  8bit=0 , 11khz=0"})},
        {"qb48k",
         true,
         false,
         false,
         false,
         {e11, e22, e22r},
         true,
         true,
         false,
         Debug({resampling, "opend direct Capture  8bit=1 , 11khz=0"})},
    };
    for (const Case& c : cases) {
        // Only messages logged during this case are compared, since FLog collects for the whole
        // test.
        const std::size_t logged = FLog.Messages().size();
        std::vector<F> tried;
        TAlsaDeviceOptions options;
        // Each call records the format and refuses it according to the case's flags, on top of
        // whatever the device refuses.
        options.AcceptCaptureFormat = [&](const F& f) {
            tried.push_back(f);
            if (c.RefuseAll) return false;
            if (c.Refuse16Bit && !f.EightBit) return false;
            return !(c.Refuse16Bit11k && !f.EightBit && f.Rate == 11025);
        };
        TFakeVoicePath client;
        TAlsaSoundIn device(&client, c.Force8Bit, nullptr, options);
        EXPECT_EQ(device.Open(c.Id), c.Opened) << c.Id;
        EXPECT_EQ(device.Active(), c.Opened) << c.Id;
        EXPECT_EQ(device.Use8Bit(), c.Use8Bit) << c.Id;
        EXPECT_EQ(device.Use11k(), c.Use11k) << c.Id;
        // A delivered block holds DSBlockSize / 2 samples whatever format was opened.
        EXPECT_EQ(device.BlockSamples(), DSBlockSize / 2) << c.Id;
        device.Close();
        EXPECT_FALSE(device.Active());
        EXPECT_EQ(tried, c.Tried) << c.Id << " force " << c.Force8Bit;
        const auto messages = FLog.Messages();
        EXPECT_EQ(std::vector<std::string>(messages.begin() + static_cast<std::ptrdiff_t>(logged), messages.end()),
                  c.Log)
            << c.Id << " force " << c.Force8Bit;
    }
}

TEST_F(AlsaSoundTest, a_device_that_takes_no_capture_format_answers_false_and_tells_the_user) {
    const std::string message = "the device takes no capture format";
    struct Case {
        bool Quiet; // as the sound system opens a lost device again
        std::string Logged;
        std::vector<std::string> Reported;
    };
    // A quiet open logs at debug level and reports nothing to the user. A normal open logs an
    // error and reports it.
    const Case cases[] = {
        {false, "ERROR,All,TDSoundIn.Open," + message, {message}},
        {true, "DEBUG,All,TDSoundIn.Open," + message, {}},
    };
    for (const Case& c : cases) {
        TSoundReports reports;
        TAlsaDeviceOptions options;
        int tries = 0;
        options.AcceptCaptureFormat = [&](const TAlsaCaptureFormat&) {
            ++tries;
            return false;
        };
        TFakeVoicePath client;
        TAlsaSoundIn device(&client, false, nullptr, options);
        device.SetQuietOpen(c.Quiet);
        EXPECT_FALSE(device.Open("qbnull")) << c.Quiet;
        EXPECT_FALSE(device.Active());
        // Six tries means every format in the list was offered: two widths at each of 11025 and
        // 22050, and two through rate conversion.
        EXPECT_EQ(tries, 6);
        const auto messages = FLog.Messages();
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back(), c.Logged);
        EXPECT_EQ(reports.Messages(), c.Reported);
        // A failed open starts no capture, so nothing reaches the client.
        EXPECT_EQ(device.Blocks(), 0u);
        EXPECT_TRUE(client.StoreCounts.empty());
    }
}

// What the client hears from one capture case, next to what the same blocks give through the hooks by hand.
TEST_F(AlsaSoundTest, capture_delivers_the_device_blocks_spread_to_22050_per_second) {
    const std::vector<std::int16_t> input16 = Input16();
    const std::vector<std::uint8_t> input8 = Input8();
    WriteRaw(TAlsaTestConfig::In16(), input16);
    WriteRaw(TAlsaTestConfig::In8(), input8);
    struct Case {
        const char* Id;
        bool Force8Bit;
        int BlockBytes;
        bool Use11k;
    };
    // The block sizes vary so both the 11025 path (half the frames read, then stuffed) and the
    // 22050 path run at more than one size.
    const Case cases[] = {
        {"qbin16", false, 2048, true},       // 16-bit at 11025: each sample followed by 0
        {"qbin8", true, 1024, true},         // 8-bit at 11025: offset removed, followed by silence
        {"qbin16at22k", false, 4096, false}, // 16-bit at 22050: as captured
        {"qbin8at22k", true, 2048, false},   // 8-bit at 22050: as captured, offset kept
    };
    constexpr std::uint64_t Blocks = 6;
    for (const Case& c : cases) {
        DSBlockSize = c.BlockBytes;
        TFakeVoicePath client;
        TAlsaSoundIn device(&client, c.Force8Bit, nullptr);
        ASSERT_TRUE(device.Open(c.Id)) << c.Id;
        EXPECT_EQ(device.Use8Bit(), c.Force8Bit) << c.Id;
        EXPECT_EQ(device.Use11k(), c.Use11k) << c.Id;
        // More blocks may arrive before Close returns, so the count used below is taken after
        // Close.
        EXPECT_TRUE(device.WaitForBlocks(Blocks, Patience)) << c.Id;
        device.Close();
        const auto delivered = device.Blocks();
        ASSERT_GE(delivered, Blocks) << c.Id;
        ASSERT_EQ(client.StoreCounts.size(), delivered) << c.Id;

        // For example, qbin16 with 2048 bytes delivers 1024 samples per block, made from 512
        // frames read, each followed by 0.
        const int n = c.BlockBytes / 2;          // samples per delivered block
        const int frames = c.Use11k ? n / 2 : n; // frames read per block
        // Every compared frame must lie inside the file. Past its end, the reference would read
        // outside input16 or input8 while the device read whatever the PCM gave.
        ASSERT_LE(delivered * static_cast<std::uint64_t>(frames), input16.size()) << c.Id;
        TFakeVoicePath expectedClient;
        TReferenceIn reference(&expectedClient, c.Force8Bit, nullptr);
        for (std::uint64_t b = 0; b < delivered; ++b) {
            std::vector<std::int16_t> block;
            for (int i = 0; i < frames; ++i) {
                const std::size_t at = b * static_cast<std::size_t>(frames) + static_cast<std::size_t>(i);
                // An 8-bit block at 11025 averages 170, so 42 comes off every sample.
                const std::int16_t sample = !c.Force8Bit ? input16[at]
                                            : c.Use11k   ? Convert8BitSample(static_cast<std::uint8_t>(input8[at] - 42))
                                                         : Convert8BitSample(input8[at]);
                block.push_back(sample);
                if (c.Use11k) block.push_back(0);
            }
            ASSERT_EQ(block.size(), static_cast<std::size_t>(n));
            reference.Feed(block, c.Use11k);
        }
        EXPECT_EQ(client.StoreCounts, expectedClient.StoreCounts) << c.Id;
        EXPECT_EQ(client.Stored, expectedClient.Stored) << c.Id;
        // A peak above 1000 shows that real noise came through, not a block of zeros.
        EXPECT_GT(*std::max_element(client.Stored.begin(), client.Stored.end()), 1000.0f) << c.Id;
    }
    // The 22050-per-second 16-bit device refused 11025 first; nothing went wrong while capturing.
    EXPECT_EQ(FLog.Messages(),
              Debug({"opend direct Capture  8bit=0 , 11khz=1", "opend direct Capture  8bit=1 , 11khz=1",
                     "16 bit direct sound capture failed, trying 8 bit", "opend direct Capture  8bit=0 , 11khz=0",
                     "opend direct Capture  8bit=1 , 11khz=0"}));
}

// Lets `blocks` blocks of `blockMs` pass on `clock` from `startMs`, one at a time, and checks after each that
// `device` has handled exactly `first` blocks more than that: the ones it may handle at once, then one for
// each block's time.
template <class TDevice>
void StepThroughBlocks(TDevice& device, TFakeClock& clock, std::int64_t startMs, double blockMs, int first,
                       int blocks) {
    // For example, 512 frames at 11025 per second last 46.44 ms, so the k-th step sets the clock
    // to start + ceil(k * 46.44) ms, that is 47, 93, 140 and so on.
    ASSERT_TRUE(device.WaitForBlocks(static_cast<std::uint64_t>(first), Patience));
    // While the clock stands, longer than a block lasts in real time: nothing shows that the device thread
    // looked at the clock and went back to waiting, so this one wait stays.
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(device.Blocks(), static_cast<std::uint64_t>(first));
    for (int k = 1; k <= blocks; ++k) {
        // Rounding up puts the clock at or just past the block's due time. Rounding down would
        // stop short of it, and the block would never become due.
        clock.Set(startMs + static_cast<std::int64_t>(std::ceil(k * blockMs)));
        const auto expected = static_cast<std::uint64_t>(first + k);
        ASSERT_TRUE(device.WaitForBlocks(expected, Patience)) << k;
        EXPECT_EQ(device.Blocks(), expected) << k;
    }
}

TEST_F(AlsaSoundTest, capture_from_a_device_without_a_clock_runs_at_the_sample_rate) {
    // qbnull keeps no time of its own, so the pacer on the fake clock alone decides when each
    // block is read.
    DSBlockSize = 2048; // 512 frames at 11025 per second: 46.44 ms per block
    TFakeVoicePath client;
    TFakeClock clock;
    TAlsaDeviceOptions options;
    options.PacingClock = &clock;
    TAlsaSoundIn device(&client, false, nullptr, options);
    const std::int64_t start = clock.NowMs();
    ASSERT_TRUE(device.Open("qbnull"));
    // The first block is there at once, every further one after a block's time.
    StepThroughBlocks(device, clock, start, 512 * 1000.0 / 11025, 1, 10);
    device.Close();
    EXPECT_EQ(device.Blocks(), 11u);
    EXPECT_EQ(client.StoreCounts.size(), device.Blocks());
    // The null PCM produces only zero samples on capture.
    EXPECT_TRUE(std::all_of(client.Stored.begin(), client.Stored.end(), [](float v) { return v == 0.0f; }));
}

TEST_F(AlsaSoundTest, playback_into_a_device_without_a_clock_keeps_the_lead_and_the_sample_rate) {
    // Playback is not stuffed, so 2048 bytes give 1024 frames at 22050 per second.
    DSBlockSize = 2048; // 1024 frames: 46.44 ms per block
    TFakeVoicePath client;
    client.Voice = testing::Tone(440, 8000, VoiceRate);
    TFakeClock clock;
    TAlsaDeviceOptions options;
    options.PacingClock = &clock;
    TAlsaSoundOut device(&client, DefaultSoundVolume, nullptr, options);
    const std::int64_t start = clock.NowMs();
    ASSERT_TRUE(device.Open("qbnull"));
    // Three blocks go at once (the lead and the one playing), then one per block's time.
    StepThroughBlocks(device, clock, start, 1024 * 1000.0 / 22050, 3, 11);
    device.Close();
    EXPECT_EQ(device.Blocks(), 14u);
    EXPECT_EQ(client.MixCounts.size(), device.Blocks());
    // No warning or error was logged while the pacing held.
    EXPECT_TRUE(FLog.Messages().empty()) << FLog.LastMessage();
}

TEST_F(AlsaSoundTest, playback_writes_the_built_blocks_in_order) {
    for (int bytes : {1024, 2048, 4096}) {
        DSBlockSize = bytes;
        const int n = bytes / 2;
        TFakeVoicePath client;
        client.Voice = testing::Tone(600, 9000, VoiceRate);
        std::uint64_t blocks = 0;
        {
            // The inner scope ends the device's life before the file is read back.
            TAlsaSoundOut device(&client, DefaultSoundVolume, nullptr);
            ASSERT_TRUE(device.Open("qbout"));
            EXPECT_EQ(device.BlockSamples(), n);
            EXPECT_TRUE(device.WaitForBlocks(5, Patience));
            device.Close();
            blocks = device.Blocks();
        } // the file is complete once the PCM is closed
        ASSERT_GE(blocks, 5u);
        TFakeVoicePath expectedClient;
        expectedClient.Voice = testing::Tone(600, 9000, VoiceRate);
        TReferenceOut reference(&expectedClient, DefaultSoundVolume, nullptr);
        std::vector<std::int16_t> expected;
        // The reference mixes as many blocks as the device played, from an identical tone, so the
        // written file must match it sample for sample.
        for (std::uint64_t b = 0; b < blocks; ++b) {
            auto block = reference.Block(n);
            expected.insert(expected.end(), block.begin(), block.end());
        }
        EXPECT_EQ(client.MixCounts, expectedClient.MixCounts) << bytes;
        const auto written = ReadRaw16(TAlsaTestConfig::Out());
        ASSERT_EQ(written.size(), expected.size()) << bytes;
        EXPECT_EQ(written, expected) << bytes;
        // A peak above 5000 shows the tone reached the file, not silence.
        EXPECT_GT(*std::max_element(written.begin(), written.end()), 5000) << bytes;
    }
}

TEST_F(AlsaSoundTest, a_failing_block_is_logged_and_playback_goes_on) {
    DSBlockSize = 1024;
    TFakeVoicePath client;
    // The fake path's mix fails here. The single warning checked below shows that exactly one
    // block failed.
    client.ThrowOnMix = 1;
    TAlsaSoundOut device(&client, DefaultSoundVolume, nullptr);
    ASSERT_TRUE(device.Open("qbnull"));
    EXPECT_TRUE(device.WaitForBlocks(4, Patience));
    device.Close();
    // At least four counted blocks plus the failed one show that the thread went on mixing after
    // the exception.
    EXPECT_GE(client.MixCounts.size(), 5u);
    // The failed block did not count as played.
    EXPECT_GE(client.MixCounts.size(), device.Blocks() + 1);
    const auto messages = FLog.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "WARNING,All,procedure TDXCallBack.Execute,Exception ESoundDevice: mix failed");
}

TEST_F(AlsaSoundTest, close_is_safe_in_every_state_and_a_device_opens_again) {
    TFakeVoicePath client;
    TAlsaSoundIn in(&client, false, nullptr);
    TAlsaSoundOut out(&client, DefaultSoundVolume, nullptr);
    // Close on a device that never opened must return without effect.
    in.Close(); // never opened
    out.Close();
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(in.Open("qbnull"));
        ASSERT_TRUE(out.Open("qbnull"));
        EXPECT_TRUE(in.WaitForBlocks(2, Patience));
        EXPECT_TRUE(out.WaitForBlocks(4, Patience));
        in.Close();
        out.Close();
        // A second Close after a Close must also do nothing.
        in.Close(); // twice
        out.Close();
        EXPECT_FALSE(in.Active());
        EXPECT_FALSE(out.Active());
        EXPECT_GE(in.Blocks(), 2u);
        EXPECT_GE(out.Blocks(), 4u);
    }
    // Open on an open device starts over: eight blocks take five blocks' time after the start.
    ASSERT_TRUE(out.Open("qbnull"));
    ASSERT_TRUE(out.WaitForBlocks(8, Patience));
    // Reopening resets the block count, which is now below the eight reached before.
    ASSERT_TRUE(out.Open("qbnull"));
    EXPECT_LT(out.Blocks(), 8u);
    EXPECT_TRUE(out.Active());
    // in is left open on purpose, alongside out, so that destroying open devices is exercised too.
    ASSERT_TRUE(in.Open("qbnull"));
    // The destructors close the running devices.
}

} // namespace
} // namespace qb
