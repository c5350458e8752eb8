/*
 * Tests the sound device's capture and playback paths, mostly against reference computations over
 * the same samples. On capture, the test appends blocks of 16-bit samples, or 8-bit samples turned
 * into 16 bits, and ProcessCapture down-samples them 11 to 4 and high-passes them. DeliverCapture
 * then hands the voice to a fake client, with optional voice processing and a recorder. On
 * playback, FetchVoiceForBlock pulls voice from the fake client and UpsampleMixAndOutput turns
 * every 8 voice samples into 22 device samples. It adds queued event sounds scaled by the volume,
 * clips the sum to 16 bits and feeds the recorder. Tests call the fetch before the output step for
 * each block.
 */
#include "sound/SoundDevice.h"

#include "sound/Filters.h"
#include "sound/SoundFormat.h"
#include "sound/VoiceProcessor.h"
#include "sound/WaveSaver.h"
#include "tests/sound/FakeVoicePath.h"
#include "tests/support/LogCapture.h"

#include <algorithm>
#include <array>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qb {
namespace {

using testing::Constant;
using testing::TFakeVoicePath;
using testing::TLogCapture;
using testing::TMemoryWave;
using testing::TNoise;
using testing::TTestIn;
using testing::TTestOut;

// Prefix of every log line that UpsampleMixAndOutput writes; tests append the message text to it.
const std::string OutputSource = "ERROR,All,TSoundOutDevice.UpsampleMixAndOutput,";

// A recorder without its thread, recording from the start, and the file it writes.
struct TRecording {
    std::vector<std::uint8_t> File;
    // With no thread the saver writes only when the test calls Step, so the file's contents are
    // known right after each call.
    TWaveSaver Saver{TWaveSaverOptions{.RunThread = false}};
    TRecording() {
        // The saver writes into File through a memory wave, so the test reads the recording
        // without touching the disk.
        Saver.Start(std::make_unique<TMemoryWave>(File));
        Saver.Step(); // header
    }
    // Reads the i-th recorded sample as little-endian 16 bits after the header; for i = 3 it reads
    // the two bytes at WaveHeaderSize + 6.
    std::int16_t Sample(std::size_t i) const { return LoadLE<std::int16_t>(File, WaveHeaderSize + 2 * i); }
    // Integer division drops a trailing odd byte, so only whole samples are counted.
    std::size_t Samples() const { return (File.size() - WaveHeaderSize) / 2; }
};

// The down-sampler and the high-pass over the whole stream at once.
std::vector<float> ReferenceCapture(const std::vector<std::int16_t>& input) {
    TDownState down;
    THighPassState highPass;
    std::vector<float> in(input.begin(), input.end());
    // Each 11 input samples give 4 outputs, so 2048 inputs make 186 x 4 = 744, and the vector has
    // four slots beyond that.
    std::vector<float> out(in.size() / 11 * 4 + 4);
    int count = static_cast<int>(in.size());
    int n = Downsample(down, count, in.data(), out.data());
    // Downsample returns how many outputs it made; the vector shrinks to that count so the
    // high-pass sees no unused slots.
    out.resize(static_cast<std::size_t>(n));
    // One high-pass over the whole output keeps a single filter history, which is what a device
    // fed in pieces must reproduce.
    HighPass(highPass, out.data(), n);
    return out;
}

// The up-sampler over the whole stream at once, converted to 16 bits.
std::vector<std::int16_t> ReferencePlayback(const std::vector<float>& voice) {
    TUpState up;
    // Every 8 voice samples become 22 device samples, so 80 voice samples give 220; a trailing
    // group shorter than 8 gets no room.
    std::vector<float> out(voice.size() / 8 * 22);
    int count = static_cast<int>(voice.size());
    int n = Upsample(up, count, voice.data(), out.data());
    std::vector<std::int16_t> samples(static_cast<std::size_t>(n));
    // Only the n samples the up-sampler produced are converted to 16 bits.
    FloatsToSamples(std::span<const float>(out.data(), samples.size()), samples);
    return samples;
}

// Checks the conversion v x 255 - 32640: 128 gives 32640 - 32640 = 0, 255 gives 65025 - 32640 =
// 32385 and 0 gives -32640.
TEST(SoundDevice, eight_bit_samples_become_sixteen_bit_by_times_255_minus_32640) {
    struct Case {
        std::uint8_t In;
        std::int16_t Out;
    };
    const Case cases[] = {{0, -32640}, {1, -32385}, {127, -255}, {128, 0}, {129, 255}, {255, 32385}};
    for (const Case& c : cases)
        EXPECT_EQ(Convert8BitSample(c.In), c.Out) << int{c.In};
}

// The expected counts fall as more device samples wait. From 0 to 2048 waiting they drop by 371,
// roughly 2 for every 11 waiting samples. They turn negative once the wait is well past two
// blocks: 12 at 4096, -152 at 5000. A block size of 0 still gives 12.
TEST(SoundDevice, fetch_count_aims_at_one_block_less_half_the_waiting_samples) {
    struct Case {
        int N;
        int Buffered;
        int Fetch;
    };
    const Case cases[] = {{2048, 0, 755},   {2048, 20, 751},    {2048, 66, 743},      {2048, 2048, 384},
                          {2048, 4096, 12}, {2048, 5000, -152}, {2048, 11026, -1245}, {1024, 0, 384},
                          {512, 0, 198},    {0, 0, 12}};
    for (const Case& c : cases)
        EXPECT_EQ(TSoundOutDevice::FetchCount(c.N, c.Buffered), c.Fetch) << c.N << "/" << c.Buffered;
}

// Feeds capture blocks of odd sizes, 8-bit and 16-bit, and an empty one. It checks that the pieces
// together equal one pass of the filters over the whole stream.
TEST(SoundInDevice, capture_blocks_of_any_size_filter_as_one_stream) {
    struct Block {
        int Count;
        bool EightBit;
    };
    // A 10-sample rest in front of a full CaptureBuffer is more than DownInput holds at once.
    const Block blocks[] = {{10, false}, {22056, false}, {2048, true}, {7, false},   {3000, false},
                            {11, true},  {0, false},     {1, false},   {2048, false}};
    TFakeVoicePath client;
    // No recorder is passed, so only the filtering and the client delivery are exercised here.
    auto device = std::make_unique<TTestIn>(&client, false, nullptr);
    TNoise noise;
    std::vector<std::int16_t> stream;
    std::vector<float> delivered;
    // Samples held back in the down-sampler between blocks, always fewer than 11.
    int pending = 0;
    for (const Block& b : blocks) {
        if (b.EightBit) {
            std::vector<std::uint8_t> bytes(static_cast<std::size_t>(b.Count));
            for (auto& v : bytes) {
                v = static_cast<std::uint8_t>(noise.Next(127) + 128);
                // The reference stream gets the value the device should see after the 8-bit
                // conversion tested above, not the raw byte.
                stream.push_back(static_cast<std::int16_t>(v * 255 - 32640));
            }
            EXPECT_EQ(device->AppendCapture8Bit(bytes.data(), b.Count), b.Count);
        } else {
            std::vector<std::int16_t> samples(static_cast<std::size_t>(b.Count));
            for (auto& v : samples)
                v = static_cast<std::int16_t>(noise.Next(30000));
            stream.insert(stream.end(), samples.begin(), samples.end());
            EXPECT_EQ(device->AppendCapture(samples.data(), b.Count), b.Count);
        }
        // None of these blocks overflow the capture buffer, so all samples are kept; the
        // 22056-sample block fills it exactly.
        EXPECT_EQ(device->CaptureCount(), b.Count);
        device->ProcessCapture();
        EXPECT_EQ(device->CaptureCount(), 0);
        // Leftovers join the next block. The first block of 10 gives 0 voice samples and leaves 10
        // pending. The next block of 22056 brings the total to 22066, which is 2006 x 11, so it
        // gives 8024 samples and leaves 0 pending.
        EXPECT_EQ(device->VoiceCount(), (pending + b.Count) / 11 * 4) << b.Count;
        pending = (pending + b.Count) % 11;
        EXPECT_EQ(device->DownPending(), pending) << b.Count;
        // Each round's voice output is collected right after ProcessCapture, before the next block
        // is appended.
        delivered.insert(delivered.end(), device->VoiceOut(), device->VoiceOut() + device->VoiceCount());
    }
    auto reference = ReferenceCapture(stream);
    ASSERT_EQ(delivered.size(), reference.size());
    // Float values must match exactly, so the down-sampler and high-pass must carry their state
    // across block boundaries unchanged.
    auto mismatch = std::mismatch(delivered.begin(), delivered.end(), reference.begin());
    EXPECT_TRUE(mismatch.first == delivered.end()) << "first difference at " << (mismatch.first - delivered.begin());
}

// The capture buffer holds 20000 + 2056 = 22056 samples; whatever does not fit is dropped and the
// cut is logged.
TEST(SoundInDevice, a_block_larger_than_the_capture_buffer_is_cut_and_logged) {
    TLogCapture log;
    TFakeVoicePath client;
    auto device = std::make_unique<TTestIn>(&client, false, nullptr);
    std::vector<std::int16_t> samples(20000, 100);
    EXPECT_EQ(device->AppendCapture(samples.data(), 20000), 20000);
    EXPECT_TRUE(log.Messages().empty());
    // Only 2056 of the 5000 samples fit behind the first 20000.
    EXPECT_EQ(device->AppendCapture(samples.data(), 5000), 2056);
    EXPECT_EQ(device->CaptureCount(), CaptureBufferSamples);
    EXPECT_EQ(log.LastMessage(), "ERROR,All,TSoundInDevice.AppendCapture,capture block cut: 2056 of 5000 samples kept");
    std::vector<std::uint8_t> bytes(3, 200);
    // With the buffer full, none of the 8-bit samples are kept, and the cut is logged under the
    // 8-bit method's name.
    EXPECT_EQ(device->AppendCapture8Bit(bytes.data(), 3), 0);
    EXPECT_EQ(log.LastMessage(), "ERROR,All,TSoundInDevice.AppendCapture8Bit,capture block cut: 0 of 3 samples kept");
    device->ProcessCapture();
    // 22056 samples are 2005 groups of 11 with 1 left over, so 2005 x 4 = 8020 voice samples come
    // out and 1 stays pending.
    EXPECT_EQ(device->VoiceCount(), 22055 / 11 * 4);
    EXPECT_EQ(device->DownPending(), 1);
}

// A 2048-sample block is 186 groups of 11 plus 2 leftover samples, so the client receives one
// store of 744 samples.
TEST(SoundInDevice, delivery_hands_the_filtered_voice_to_the_client) {
    TFakeVoicePath client;
    auto device = std::make_unique<TTestIn>(&client, false, nullptr);
    std::vector<std::int16_t> block(2048);
    TNoise noise;
    for (auto& v : block)
        v = static_cast<std::int16_t>(noise.Next(20000));
    device->AppendCapture(block.data(), 2048);
    device->ProcessCapture();
    // The raw block is passed along, but the client gets the filtered voice, not these samples.
    device->DeliverCapture(block.data(), 2048, false);
    ASSERT_EQ(client.StoreCounts, std::vector<int>{744});
    // What the client stored is exactly the device's voice output buffer.
    EXPECT_TRUE(std::equal(client.Stored.begin(), client.Stored.end(), device->VoiceOut()));
    EXPECT_EQ(client.Stored, ReferenceCapture(block));
}

// Noise suppression and echo cancellation sit between the high-pass filter and the client: off (however it
// came to be off) the client gets today's samples exactly; on, it gets the filtered voice through the processor.
TEST(SoundInDevice, voice_processing_runs_between_the_high_pass_filter_and_the_client) {
    struct TCase {
        const char* What;
        std::optional<TVoiceProcessing> Settings; // nullopt: never set
        bool Processed;
    };
    const TCase cases[] = {
        {"never set", std::nullopt, false},
        {"both off", TVoiceProcessing{}, false},
        {"suppression", TVoiceProcessing{TNoiseSuppression::Medium, false}, true},
        {"both", TVoiceProcessing{TNoiseSuppression::Low, true}, true},
    };
    std::vector<std::int16_t> block(2048);
    TNoise noise;
    for (auto& v : block)
        v = static_cast<std::int16_t>(noise.Next(20000));
    for (const TCase& c : cases) {
        TFakeVoicePath client;
        // The processor is handed this far-end ring; nothing is ever written to it in this test.
        TFarEndRing ring;
        auto device = std::make_unique<TTestIn>(&client, false, nullptr);
        // Settings are applied only when given, so the "never set" case runs the device exactly as
        // constructed.
        if (c.Settings) device->SetVoiceProcessing(*c.Settings, &ring);
        // Three blocks in a row, so the processor must keep its state across deliveries to match
        // the one-pass reference.
        for (int i = 0; i < 3; ++i) {
            // A fresh copy each time, since DeliverCapture may rewrite the block it is given.
            auto copy = block;
            device->AppendCapture(copy.data(), 2048);
            device->ProcessCapture();
            device->DeliverCapture(copy.data(), 2048, false);
        }
        std::vector<std::int16_t> stream;
        for (int i = 0; i < 3; ++i)
            stream.insert(stream.end(), block.begin(), block.end());
        // The reference filters the three blocks as one stream.
        auto expected = ReferenceCapture(stream);
        if (c.Processed) {
            // A separate processor with the same settings and ring runs over the whole reference
            // at once. The device must feed its processor the same samples, in the same order,
            // however they were cut into blocks.
            TVoiceProcessor processor;
            processor.Configure(*c.Settings, &ring);
            processor.Process(expected.data(), static_cast<int>(expected.size()));
            // Guards against a processor that changes nothing, which would make the equality below
            // prove nothing.
            EXPECT_NE(expected, ReferenceCapture(stream)) << c.What;
        }
        EXPECT_EQ(client.Stored, expected) << c.What;
    }
}

TEST(SoundInDevice, zero_stuffed_blocks_are_interpolated_only_for_a_recorder) {
    // Inputs 0, 1000, 1000, ... at the even positions, zeros between them.
    std::vector<std::int16_t> stuffed(12, 0);
    // Builds 0, 0, 1000, 0, 1000, 0, ...: values at even positions, zeros between them.
    for (std::size_t i = 2; i < stuffed.size(); i += 2)
        stuffed[i] = 1000;
    const std::vector<std::int16_t> interpolated = {0, 0, 0, -93, 0, 493, 1000, 1080, 1000, 987, 1000, 987};
    struct Case {
        bool Recorder;
        bool ZeroStuffed;
        bool Interpolated;
    };
    // Only the case with both a recorder and a zero-stuffed block expects interpolation; the other
    // three leave the block as it was.
    const Case cases[] = {{false, false, false}, {false, true, false}, {true, false, false}, {true, true, true}};
    for (const Case& c : cases) {
        TFakeVoicePath client;
        TWaveSaver saver(TWaveSaverOptions{.RunThread = false});
        auto device = std::make_unique<TTestIn>(&client, false, c.Recorder ? &saver : nullptr);
        auto block = stuffed;
        device->DeliverCapture(block.data(), static_cast<int>(block.size()), c.ZeroStuffed);
        // The interpolation happens in place, in the caller's block.
        EXPECT_EQ(block, c.Interpolated ? interpolated : stuffed) << c.Recorder << c.ZeroStuffed;
        // The client is given one store in every case, whether or not the block was rewritten.
        EXPECT_EQ(client.StoreCounts.size(), 1u);
    }
}

// Each case records one full wave block and checks that the recorded samples are the input times
// the client's gain. The values are rounded and clipped to 16 bits. A block the client does not
// transmit is recorded as silence.
TEST(SoundInDevice, the_recorder_gets_transmitted_blocks_with_their_gain_and_silence_otherwise) {
    struct Case {
        bool Transmitted;
        float Gain;
        std::int16_t Sample;
        std::int16_t Recorded;
    };
    // 20000 x 2 = 40000 clips to 32767, and -301 x 0.5 = -150.5 becomes -150; with Transmitted
    // false the gain of 3 is ignored and 0 is recorded.
    const Case cases[] = {{true, 1.0f, 1234, 1234},
                          {true, 2.0f, 1000, 2000},
                          {true, 2.0f, 20000, 32767},
                          {true, 0.5f, -301, -150},
                          {false, 3.0f, 1234, 0}};
    for (const Case& c : cases) {
        TRecording recording;
        TFakeVoicePath client;
        // The fake client's answer to the store decides whether the block counts as transmitted.
        client.StoreAnswer = c.Transmitted;
        client.StoreGain = c.Gain;
        auto device = std::make_unique<TTestIn>(&client, false, &recording.Saver);
        // Exactly one wave block, so a single Step writes it.
        std::vector<std::int16_t> block(WaveBlockSamples, c.Sample);
        device->AppendCapture(block.data(), static_cast<int>(block.size()));
        device->ProcessCapture();
        device->DeliverCapture(block.data(), static_cast<int>(block.size()), false);
        // Output is added to the saver as well before Step writes the block.
        recording.Saver.AddOutput(nullptr, 2 * WaveBlockSamples);
        recording.Saver.Step();
        ASSERT_EQ(recording.Samples(), WaveBlockSamples);
        EXPECT_EQ(recording.Sample(0), c.Recorded) << c.Sample << " x " << c.Gain;
        EXPECT_EQ(recording.Sample(WaveBlockSamples - 1), c.Recorded) << c.Sample << " x " << c.Gain;
    }
}

// Fixture with a playback device at the default volume and a log capture. The 0.7 factors in this
// file's comments come from that default. Block() fills its output with 12345 first, so any sample
// the device fails to write stands out. Passing fetch false lets a test control what voice is
// buffered before the output step.
class SoundOutDeviceTest : public ::testing::Test {
protected:
    std::vector<std::int16_t> Block(int n = 2048, bool fetch = true) {
        std::vector<std::int16_t> out(static_cast<std::size_t>(n), 12345);
        if (fetch) FDevice->FetchVoiceForBlock(n);
        FDevice->UpsampleMixAndOutput(out.data(), n);
        return out;
    }
    static std::shared_ptr<const std::vector<std::int16_t>> Sound(std::size_t count, std::int16_t value) {
        // Each call makes a new shared, read-only sound, so the queue and the test can hold it at
        // the same time.
        return std::make_shared<const std::vector<std::int16_t>>(count, value);
    }

    TLogCapture FLog;
    TFakeVoicePath FClient;
    std::unique_ptr<TTestOut> FDevice = std::make_unique<TTestOut>(&FClient, DefaultSoundVolume, nullptr);
};

// With no event sounds queued, the volume of 0.5 affects nothing and each output sample must equal
// the reference up-sampling.
TEST_F(SoundOutDeviceTest, without_event_sounds_the_output_is_the_up_sampled_voice_exactly) {
    TNoise noise;
    std::vector<float> voice(100000);
    for (auto& v : voice)
        v = static_cast<float>(noise.Next(20000)) + 0.25f;
    // at() throws if the device asks past the 100000 prepared values.
    FClient.Voice = [&](std::int64_t i) { return voice.at(static_cast<std::size_t>(i)); };
    FDevice->SetSoundVolume(0.5f);
    std::vector<std::int16_t> played;
    for (int b = 0; b < 30; ++b) {
        auto out = Block();
        played.insert(played.end(), out.begin(), out.end());
    }
    EXPECT_TRUE(FLog.Messages().empty()) << FLog.LastMessage();
    // The reference covers exactly the voice samples the device consumed, as counted by the fake
    // client's Mixed field.
    auto reference = ReferencePlayback(std::vector<float>(voice.begin(), voice.begin() + FClient.Mixed));
    // The reference can run longer than the output, since the device keeps some up-sampled samples
    // buffered after the last block.
    ASSERT_GE(reference.size(), played.size());
    auto mismatch = std::mismatch(played.begin(), played.end(), reference.begin());
    EXPECT_TRUE(mismatch.first == played.end()) << "first difference at " << (mismatch.first - played.begin());
}

TEST_F(SoundOutDeviceTest, the_voice_fetched_for_playback_is_the_echo_cancellers_far_end) {
    TFarEndRing ring;
    // Restarted with true before being handed to the device as its far end.
    ring.Restart(true);
    FDevice->SetFarEnd(&ring);
    FClient.Voice = [](std::int64_t i) { return static_cast<float>(i % 100) + 0.4f; };
    // Voice value i % 100 + 0.4 rounds to i, so sample 57 is 57.4 and reaches the far end as 57.
    EXPECT_EQ(FDevice->FetchVoiceSamples(80), 80);
    FClient.Voice = nullptr; // nothing to play: silence goes out, and to the far end
    EXPECT_EQ(FDevice->FetchVoiceSamples(20), 20);
    // Filled with -1 so a slot the ring never writes would show.
    std::array<std::int16_t, 120> far{};
    far.fill(-1);
    ring.Take(far.data(), 100);
    // The ring holds 100 samples, 80 of voice and 20 of silence, so this second take of 20 must
    // come back as zeros.
    ring.Take(far.data() + 100, 20);
    for (int i = 0; i < 120; ++i)
        EXPECT_EQ(far[static_cast<std::size_t>(i)], i < 80 ? i : 0) << i; // then silence, played and not yet played
}

// Each case plays one sound over silent voice and checks the rounding. With volume 0.7: 1000 gives
// 700, 15 gives 10.5 which goes to 10, and -32768 gives -22937.6 which becomes -22938. A volume of
// 0 silences even 32767.
TEST_F(SoundOutDeviceTest, an_event_sound_over_silence_is_scaled_by_the_volume_and_rounded) {
    struct Case {
        float Volume;
        std::int16_t Sample;
        std::int16_t Out;
    };
    const Case cases[] = {
        {0.7f, 1000, 700}, {0.7f, 1, 1},           {0.7f, -1, -1},       {0.7f, 2, 1},
        {0.7f, 3, 2},      {0.7f, 7, 5},           {0.7f, 5, 3}, // 0.7 as a float lies just below 0.7
        {0.7f, 15, 10},    {0.7f, -15, -10},       {0.7f, 32767, 22937}, {0.7f, -32768, -22938},
        {0.5f, 3, 2},      {0.5f, 5, 2},           {0.5f, 7, 4}, // halves go to even
        {0.5f, -5, -2},    {1.0f, -32768, -32768}, {0.0f, 32767, 0},
    };
    for (const Case& c : cases) {
        // A fresh device per case, so each case's volume and queue start clean.
        TTestOut device(&FClient, c.Volume, nullptr);
        // The sound fills the whole block, so its first and last output samples both carry it.
        ASSERT_TRUE(device.PlaySound(Sound(2048, c.Sample)));
        std::vector<std::int16_t> out(2048);
        device.FetchVoiceForBlock(2048);
        device.UpsampleMixAndOutput(out.data(), 2048);
        EXPECT_EQ(out.front(), c.Out) << c.Volume << " x " << c.Sample;
        EXPECT_EQ(out.back(), c.Out) << c.Volume << " x " << c.Sample;
    }
}

// The three sounds add up before the volume is applied; rounding each sound on its own would give
// a different value.
TEST_F(SoundOutDeviceTest, event_sounds_are_summed_before_scaling) {
    FDevice->PlaySound(Sound(2048, 1));
    FDevice->PlaySound(Sound(2048, 1));
    FDevice->PlaySound(Sound(1000, 2));
    auto out = Block();
    EXPECT_EQ(out[0], 3); // (1 + 1 + 2) x 0.7 = 2.8, not 1 + 1 + 1
    EXPECT_EQ(out[999], 3);
    EXPECT_EQ(out[1000], 1); // 2 x 0.7 = 1.4
    EXPECT_EQ(out[2047], 1);
}

// Voice of zero, so the output is the event sound alone.
TEST_F(SoundOutDeviceTest, a_short_event_sound_is_mixed_for_its_samples_and_then_removed) {
    FClient.Voice = Constant(0.0f);
    ASSERT_TRUE(FDevice->PlaySound(Sound(100, 1000)));
    EXPECT_TRUE(FDevice->SoundsPending());
    auto out = Block();
    // The 100-sample sound is used up inside the first block and no longer counts as pending.
    EXPECT_FALSE(FDevice->SoundsPending());
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], i < 100 ? 700 : 0) << i;
    auto next = Block();
    EXPECT_TRUE(std::all_of(next.begin(), next.end(), [](std::int16_t v) { return v == 0; }));
}

// A 3000-sample ramp spans two blocks; the second block must pick up at sample 2048.
TEST_F(SoundOutDeviceTest, a_long_event_sound_goes_on_where_the_last_block_ended) {
    std::vector<std::int16_t> ramp(3000);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<std::int16_t>(10 * i);
    ASSERT_TRUE(FDevice->PlaySound(ramp.data(), static_cast<int>(ramp.size())));
    ramp.assign(ramp.size(), 0); // the queue holds its own copy
    auto first = Block();
    EXPECT_TRUE(FDevice->SoundsPending());
    auto second = Block();
    EXPECT_FALSE(FDevice->SoundsPending());
    // Ramp sample 1 is 10, and 10 x 0.7 = 7.
    EXPECT_EQ(first[1], 7);
    EXPECT_EQ(first[2047], 14329); // 20470 x 0.7
    EXPECT_EQ(second[0], 14336);   // 20480 x 0.7
    EXPECT_EQ(second[951], 20993); // 29990 x 0.7
    // Sample 952 of the second block is ramp position 3000, past the sound's end, so it is
    // silence.
    EXPECT_EQ(second[952], 0);
}

// The queue keeps its own reference to the sound, so resetting the owner's pointer does not stop
// it.
TEST_F(SoundOutDeviceTest, a_sound_released_by_its_owner_while_queued_still_plays) {
    auto sound = std::make_shared<std::vector<std::int16_t>>(500, 1000);
    ASSERT_TRUE(FDevice->PlaySound(sound));
    sound.reset();
    auto out = Block();
    EXPECT_EQ(out[0], 700);
    EXPECT_EQ(out[499], 700);
    EXPECT_EQ(out[500], 0);
}

// Voice plus scaled sounds beyond 16 bits must clip. 30000 + 10000 x 0.7 = 37000 gives 32767,
// while 20000 + 7000 = 27000 fits and passes.
TEST_F(SoundOutDeviceTest, sums_beyond_sixteen_bits_are_clipped) {
    struct Case {
        float Voice;
        std::int16_t Sound;
        int Sounds;
        std::int16_t Out;
    };
    const Case cases[] = {{30000.0f, 10000, 1, 32767},
                          {-30000.0f, -10000, 1, -32768},
                          {0.0f, 32767, 2, 32767},
                          {0.0f, -32768, 2, -32768},
                          {20000.0f, 10000, 1, 27000}};
    for (const Case& c : cases) {
        TFakeVoicePath client;
        client.Voice = Constant(c.Voice);
        TTestOut device(&client, DefaultSoundVolume, nullptr);
        std::vector<std::int16_t> out(2048);
        device.FetchVoiceForBlock(2048); // the up-sampler's start-up transient passes in this block
        device.UpsampleMixAndOutput(out.data(), 2048);
        for (int s = 0; s < c.Sounds; ++s)
            device.PlaySound(Sound(2048, c.Sound));
        device.FetchVoiceForBlock(2048);
        device.UpsampleMixAndOutput(out.data(), 2048);
        // The up-sampler's gain differs from 1 by a few thousandths, so compare where the sum is not clipped
        // within that.
        int tolerance = std::abs(c.Out) == 32767 || c.Out == -32768 ? 0 : 200;
        for (std::int16_t v : {out[0], out[1000], out[2047]})
            EXPECT_NEAR(v, c.Out, tolerance) << c.Voice << " + " << c.Sounds << " x " << c.Sound;
    }
}

// No voice is fetched, so the output step finds an empty 22k buffer. It logs that once, and the
// padding is silence apart from the event sound.
TEST_F(SoundOutDeviceTest, the_first_block_after_opening_without_voice_is_padded_with_silence_and_logged_once) {
    FDevice->PlaySound(Sound(10, 100));
    auto out = Block(2048, false);
    EXPECT_EQ(FLog.Messages(), std::vector<std::string>{OutputSource + "22k buffer: 0, Samples: 2048 "});
    // The 10-sample sound of value 100 gives 70 at its last sample; everything after it is
    // silence.
    EXPECT_EQ(out[9], 70);
    EXPECT_TRUE(std::all_of(out.begin() + 10, out.end(), [](std::int16_t v) { return v == 0; }));
    EXPECT_EQ(FDevice->Buffered22k(), 0);
}

// 80 voice samples fill 220 device samples of a 512-sample block; the other 292 are padded with
// zeros.
TEST_F(SoundOutDeviceTest, too_little_voice_is_padded_and_the_log_names_what_was_there) {
    FClient.Voice = Constant(1000.0f);
    EXPECT_EQ(FDevice->FetchVoiceSamples(80), 80); // 80 / 8 x 22 = 220 device samples
    auto out = Block(512, false);
    // The log reports what was in the buffer (220) and what the block needed (512).
    EXPECT_EQ(FLog.Messages(), std::vector<std::string>{OutputSource + "22k buffer: 220, Samples: 512 "});
    EXPECT_NE(out[100], 0);
    EXPECT_TRUE(std::all_of(out.begin() + 220, out.end(), [](std::int16_t v) { return v == 0; }));
}

TEST_F(SoundOutDeviceTest, much_waiting_voice_is_kept_logged_and_never_overflows) {
    FClient.Voice = Constant(1000.0f);
    // A fetch is capped at VoiceBufferSamples. Once the buffer is full, further fetches, and a
    // negative request, get nothing.
    EXPECT_EQ(FDevice->FetchVoiceSamples(5000), VoiceBufferSamples);
    EXPECT_EQ(FDevice->FetchVoiceSamples(10), 0);
    EXPECT_EQ(FDevice->FetchVoiceSamples(-5), 0);
    Block(100, false);
    // Only 501 groups of 8 fit into the 22k buffer; the other 88 voice samples wait.
    EXPECT_EQ(FDevice->VoiceBufferCount(), 88);
    // The block of 100 takes its samples from the 11022, leaving 10922, the size named in the log
    // below.
    EXPECT_EQ(FDevice->Buffered22k(), 11022 - 100);
    EXPECT_EQ(FLog.LastMessage(), OutputSource + "F22kbufsize= 10922");
    for (int i = 0; i < 20; ++i) {
        FDevice->FetchVoiceSamples(4096);
        Block(2048, false);
        ASSERT_LE(FDevice->Buffered22k(), Buffer22kSamples);
        ASSERT_LE(FDevice->VoiceBufferCount(), VoiceBufferSamples);
    }
    auto messages = FLog.Messages();
    // One message from the first block and one from each of the 20 rounds.
    EXPECT_EQ(messages.size(), 21u);
    for (const auto& m : messages)
        EXPECT_TRUE(m.starts_with(OutputSource + "F22kbufsize= ")) << m;
}

// A block must fit the 22k buffer, have a non-negative size and a non-null output; otherwise
// ESoundDevice is thrown.
TEST_F(SoundOutDeviceTest, a_block_larger_than_the_22k_buffer_is_refused) {
    std::vector<std::int16_t> out(Buffer22kSamples + 1);
    EXPECT_THROW(FDevice->UpsampleMixAndOutput(out.data(), Buffer22kSamples + 1), ESoundDevice);
    EXPECT_THROW(FDevice->UpsampleMixAndOutput(out.data(), -1), ESoundDevice);
    EXPECT_THROW(FDevice->UpsampleMixAndOutput(nullptr, 10), ESoundDevice);
    // A block of exactly the buffer size is accepted and leaves nothing buffered.
    FDevice->UpsampleMixAndOutput(out.data(), Buffer22kSamples);
    EXPECT_EQ(FDevice->Buffered22k(), 0);
}

TEST_F(SoundOutDeviceTest, the_queue_holds_a_bounded_number_of_sounds_until_stopped) {
    for (int i = 0; i < MaxQueuedSounds; ++i)
        ASSERT_TRUE(FDevice->PlaySound(Sound(5000, 1))) << i;
    // The queue is full, so one more sound is refused.
    EXPECT_FALSE(FDevice->PlaySound(Sound(5000, 1)));
    // A null sound is refused as well.
    EXPECT_FALSE(FDevice->PlaySound(nullptr));
    auto out = Block();
    // Every queued sound of value 1 adds into the first sample before scaling.
    EXPECT_EQ(out[0], 22); // 32 x 0.7 = 22.4
    EXPECT_TRUE(FDevice->SoundsPending());
    // StopSounds empties the queue, and afterwards a new sound plays alone.
    FDevice->StopSounds();
    EXPECT_FALSE(FDevice->SoundsPending());
    EXPECT_TRUE(FDevice->PlaySound(Sound(10, 1000)));
    out = Block();
    EXPECT_EQ(out[0], 700);
    EXPECT_EQ(out[10], 0);
}

TEST_F(SoundOutDeviceTest, the_recorder_gets_every_output_block) {
    TRecording recording;
    TFakeVoicePath client;
    // The fake client's voice comes from testing::Tone, so voice and event sound are mixed in the
    // recording.
    client.Voice = testing::Tone(300, 8000, 8000);
    TTestOut device(&client, DefaultSoundVolume, &recording.Saver);
    device.PlaySound(Sound(3000, 5000));
    std::vector<std::int16_t> played;
    std::vector<std::int16_t> out(2048);
    // Plays at least two wave blocks, so the recorder has more than the one block checked.
    while (played.size() < 2 * WaveBlockSamples) {
        device.FetchVoiceForBlock(2048);
        device.UpsampleMixAndOutput(out.data(), 2048);
        played.insert(played.end(), out.begin(), out.end());
    }
    // Input for the saver is added too, so Step writes the first block.
    recording.Saver.AddInput(nullptr, WaveBlockSamples, 0.0f);
    recording.Saver.Step();
    ASSERT_EQ(recording.Samples(), WaveBlockSamples);
    // Each recorded sample equals the sample that went to the output in the same position.
    for (std::size_t i = 0; i < WaveBlockSamples; ++i)
        ASSERT_EQ(recording.Sample(i), played[i]) << i;
}

} // namespace
} // namespace qb
