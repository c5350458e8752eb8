/*
 * Tests a recorder that mixes playback and microphone samples into a mono 16-bit WAV stream and
 * then rewrites the header with the final sizes. The same file also tests helpers that store the
 * recording folder in a config section and find the documents folder. Most tests give the saver an
 * in-memory stream backed by a TFakeFile that the test also holds, so the bytes, seek position and
 * close/destroy flags can still be read after the saver releases the stream. With RunThread off,
 * each Step call is one writer pass: Start then Step writes the header, the Add calls fill the
 * buffers, each Step writes at most one block, and Stop then Step rewrites the header and releases
 * the stream. The file tests use a real file in a per-test temporary folder, and one of them runs
 * the writer thread and polls for its results.
 */
#include "sound/WaveSaver.h"

#include "base/Bytes.h"
#include "base/ConfigFile.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qb {
namespace {

namespace fs = std::filesystem;

// One block in samples; the sizes checked below show a block is 22050 bytes, which is 11025
// samples of 2 bytes each.
constexpr std::size_t Block = WaveBlockSamples;

// In-memory file whose contents outlive the stream the recorder owns.
struct TFakeFile {
    // Bytes written so far; writes at a seek position overwrite them and grow the vector as
    // needed, like a random-access file.
    std::vector<std::uint8_t> Data;
    std::uint64_t Position = 0;
    bool Closed = false;
    bool Destroyed = false;
    // The stream tells header writes from block writes only by their length, so these flags can
    // make one kind fail while the other still succeeds.
    bool FailHeaderWrites = false;
    bool FailBlockWrites = false;
};

// Owned and destroyed by the saver; the destructor marks the shared file, so tests can see that
// the stream was released even when Close was never called.
class TFakeStream final : public IWaveStream {
public:
    explicit TFakeStream(std::shared_ptr<TFakeFile> file) : FFile(std::move(file)) {}
    ~TFakeStream() override { FFile->Destroyed = true; }
    bool Seek(std::uint64_t position) noexcept override {
        FFile->Position = position;
        return true;
    }
    bool Write(ByteSpan data) noexcept override {
        // A block is WaveBlockBytes long, not WaveHeaderSize, so a write of exactly the header
        // size is treated as the header, including the final rewrite at offset 0.
        bool header = data.size() == WaveHeaderSize;
        if ((header && FFile->FailHeaderWrites) || (!header && FFile->FailBlockWrites)) return false;
        auto& d = FFile->Data;
        // The data only grows, so rewriting the header at position 0 keeps the blocks after it.
        if (d.size() < FFile->Position + data.size()) d.resize(FFile->Position + data.size());
        std::copy(data.begin(), data.end(), d.begin() + static_cast<std::ptrdiff_t>(FFile->Position));
        FFile->Position += data.size();
        return true;
    }
    std::optional<std::uint64_t> Length() noexcept override { return FFile->Data.size(); }
    bool Close() noexcept override {
        FFile->Closed = true;
        return true;
    }

private:
    std::shared_ptr<TFakeFile> FFile;
};

std::vector<std::int16_t> Constant(std::int16_t value, std::size_t count = Block) {
    return std::vector<std::int16_t>(count, value);
}

// Sample index i starts at byte WaveHeaderSize + 2*i, little-endian; index 0 is the first sample
// after the 44-byte header.
std::int16_t SampleAt(const std::vector<std::uint8_t>& file, std::size_t index) {
    return LoadLE<std::int16_t>(ByteSpan(file), WaveHeaderSize + 2 * index);
}

class WaveSaverTest : public ::testing::Test {
protected:
    // With no writer thread, work happens only when a test calls Step, so every state change below
    // is deterministic.
    explicit WaveSaverTest(std::uint64_t maxDataBytes = WaveMaxDataBytes)
        : FSaver(TWaveSaverOptions{
              .RunThread = false, .Period = std::chrono::milliseconds(100), .MaxDataBytes = maxDataBytes}) {}

    // Starts a recording and lets the writer put the header down.
    void StartRecording() {
        FSaver.Start(std::make_unique<TFakeStream>(FFile));
        // The first pass after Start writes the empty header; samples added before this pass are
        // ignored (see samples_outside_a_running_recording_are_ignored).
        FSaver.Step();
        ASSERT_EQ(FSaver.IsRecording(), TWaveSaver::wsRecording);
    }
    void AddOutBlocks(std::size_t blocks, std::int16_t value) {
        auto samples = Constant(value, blocks * Block);
        FSaver.AddOutput(samples.data(), samples.size());
    }
    void AddMicBlocks(std::size_t blocks, std::int16_t value, float gain = 1.0f) {
        auto samples = Constant(value, blocks * Block);
        FSaver.AddInput(samples.data(), samples.size(), gain);
    }
    void StopAndFinish() {
        FSaver.Stop();
        FSaver.Step();
        ASSERT_EQ(FSaver.IsRecording(), TWaveSaver::wsIdle);
    }

    std::shared_ptr<TFakeFile> FFile = std::make_shared<TFakeFile>();
    TWaveSaver FSaver;
};

TEST(WaveHeader, fields_are_laid_out_little_endian_at_their_offsets) {
    // Distinct byte patterns make a swapped byte order or a wrong offset show up as a wrong value.
    auto header = BuildWaveHeader(0x11223344, 0xA1B2C3D4);
    ByteSpan h(header);
    struct Tag {
        std::size_t Offset;
        const char* Text;
    };
    for (const Tag& t : {Tag{0, "RIFF"}, Tag{8, "WAVE"}, Tag{12, "fmt "}, Tag{36, "data"}}) {
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(header.data() + t.Offset), 4), t.Text) << t.Offset;
    }
    struct Field {
        std::size_t Offset;
        std::size_t Size;
        std::uint32_t Value;
    };
    // fmt chunk length 16, PCM format 1, one channel, 22050 samples per second, 44100 bytes per
    // second (22050 × 2), block align 2 and 16 bits per sample; the RIFF size is at 4 and the data
    // size at 40.
    const Field fields[] = {{4, 4, 0x11223344}, {16, 4, 16}, {20, 2, 1},  {22, 2, 1},         {24, 4, 22050},
                            {28, 4, 44100},     {32, 2, 2},  {34, 2, 16}, {40, 4, 0xA1B2C3D4}};
    for (const Field& f : fields) {
        std::uint32_t value = f.Size == 2 ? LoadLE<std::uint16_t>(h, f.Offset) : LoadLE<std::uint32_t>(h, f.Offset);
        EXPECT_EQ(value, f.Value) << "offset " << f.Offset;
    }
    EXPECT_EQ(header[4], 0x44); // least significant byte first
    // The data size is the last field, so its most significant byte 0xA1 is the header's last
    // byte.
    EXPECT_EQ(header[43], 0xA1);
}

TEST_F(WaveSaverTest, start_writes_an_empty_header_and_begins_recording) {
    FSaver.Start(std::make_unique<TFakeStream>(FFile));
    EXPECT_EQ(FSaver.IsRecording(), TWaveSaver::wsStarting);
    // Start only queues the header; nothing reaches the stream until a writer pass runs.
    EXPECT_TRUE(FFile->Data.empty());
    FSaver.Step();
    EXPECT_EQ(FSaver.IsRecording(), TWaveSaver::wsRecording);
    ASSERT_EQ(FFile->Data.size(), WaveHeaderSize);
    auto expected = BuildWaveHeader(0, 0);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), FFile->Data.begin()));
}

TEST_F(WaveSaverTest, a_block_is_written_only_with_two_playback_and_one_microphone_block) {
    struct Case {
        std::size_t Out;
        std::size_t Mic;
        bool Written;
        std::size_t AfterTwoPasses; // blocks written
    };
    // Each pass writes one block only when at least two playback blocks and one microphone block
    // are full, and uses one of each. For example, {3, 2} writes on the first pass (3/2 → 2/1) and
    // again on the second pass (→ 1/0), while {3, 1} stops after one block because no microphone
    // block is left.
    const Case cases[] = {{0, 0, false, 0}, {1, 1, false, 0}, {2, 0, false, 0}, {1, 4, false, 0},
                          {2, 1, true, 1},  {3, 1, true, 1},  {3, 2, true, 2},  {4, 4, true, 2}};
    for (const Case& c : cases) {
        auto file = std::make_shared<TFakeFile>();
        TWaveSaver saver(TWaveSaverOptions{.RunThread = false});
        saver.Start(std::make_unique<TFakeStream>(file));
        saver.Step();
        auto out = Constant(5, c.Out * Block);
        auto mic = Constant(7, c.Mic * Block);
        saver.AddOutput(out.data(), out.size());
        saver.AddInput(mic.data(), mic.size(), 1.0f);
        saver.Step();
        EXPECT_EQ(saver.DataBytes(), c.Written ? WaveBlockBytes : 0u) << c.Out << "/" << c.Mic;
        EXPECT_EQ(file->Data.size(), WaveHeaderSize + (c.Written ? WaveBlockBytes : 0)) << c.Out << "/" << c.Mic;
        saver.Step(); // at most one block per pass, then only if enough is left
        EXPECT_EQ(saver.DataBytes(), c.AfterTwoPasses * WaveBlockBytes) << c.Out << "/" << c.Mic;
    }
}

TEST_F(WaveSaverTest, finishing_after_one_block_rewrites_the_header_with_the_sizes) {
    StartRecording();
    AddOutBlocks(2, 1);
    AddMicBlocks(1, 1);
    FSaver.Step();
    StopAndFinish();
    // 44 header bytes + 22050 data bytes = 22094; the RIFF size at offset 4 leaves out the first 8
    // bytes, so it is 36 + 22050 = 22086.
    ASSERT_EQ(FFile->Data.size(), 22094u);
    ByteSpan d(FFile->Data);
    EXPECT_EQ(LoadLE<std::uint32_t>(d, 4), 22086u);
    EXPECT_EQ(LoadLE<std::uint32_t>(d, 40), 22050u);
    // After the header rewrite at 0, the saver seeks back to the end before closing.
    EXPECT_EQ(FFile->Position, 22094u); // left at the end before closing
    EXPECT_TRUE(FFile->Closed);
    EXPECT_TRUE(FFile->Destroyed);
    EXPECT_EQ(FSaver.DataBytes(), 0u);
    // The playback block left over is discarded.
    EXPECT_EQ(FSaver.OutBlocksFull(), 0u);
}

TEST_F(WaveSaverTest, microphone_and_playback_are_mixed_with_gain_and_clipping) {
    struct Case {
        std::int16_t Out;
        std::int16_t Mic;
        bool Transmitted;
        float Gain;
        std::int16_t Expected;
    };
    // The mix is playback + lrint(mic × gain), clamped to the int16 range. For {100, 3, 0.5}, 1.5
    // rounds to 2; for {100, 5, 0.5}, 2.5 also rounds to 2, because lrint rounds halves to even in
    // the default rounding mode, so both give 102. For {-7, 1000, 0.1}, -7 + 100 = 93.
    const Case cases[] = {
        {1000, 2000, true, 1.0f, 3000},    {0, 20000, true, 2.0f, 32767},
        {30000, 10000, true, 1.0f, 32767}, {-30000, -10000, true, 1.0f, -32768},
        {0, -20000, true, 2.0f, -32768},   {100, 3, true, 0.5f, 102},
        {100, 5, true, 0.5f, 102},         {-7, 1000, true, 0.1f, 93},
        {1234, 20000, false, 1.0f, 1234},
    };
    for (const Case& c : cases) {
        auto file = std::make_shared<TFakeFile>();
        TWaveSaver saver(TWaveSaverOptions{.RunThread = false});
        saver.Start(std::make_unique<TFakeStream>(file));
        saver.Step();
        auto out = Constant(c.Out, 2 * Block);
        auto mic = Constant(c.Mic);
        saver.AddOutput(out.data(), out.size());
        // A block that was not transmitted arrives without samples even though sound was captured.
        saver.AddInput(c.Transmitted ? mic.data() : nullptr, mic.size(), c.Gain);
        saver.Step();
        ASSERT_EQ(file->Data.size(), WaveHeaderSize + WaveBlockBytes);
        // Checks the first, middle and last sample of the block, so a gain or clip applied to only
        // part of the block would fail.
        for (std::size_t i : {std::size_t{0}, Block / 2, Block - 1})
            EXPECT_EQ(SampleAt(file->Data, i), c.Expected) << c.Out << "+" << c.Mic << "*" << c.Gain << " at " << i;
    }
}

TEST_F(WaveSaverTest, blocks_are_assembled_across_calls_of_any_size) {
    StartRecording();
    // Odd call sizes that straddle block boundaries; the sample index is the signal.
    std::vector<std::int16_t> ramp(2 * Block);
    // Taking the index modulo 20000 keeps every value inside int16 while adjacent samples stay
    // distinct.
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<std::int16_t>(i % 20000);
    std::size_t pos = 0;
    // The sizes add up to 22050, two blocks; the first three calls end exactly at the block
    // boundary of 11025 and the last three fill the second block.
    for (std::size_t step : {1u, 999u, 10025u, 3u, 10025u, 997u}) {
        FSaver.AddOutput(ramp.data() + pos, step);
        pos += step;
    }
    ASSERT_EQ(pos, ramp.size());
    // A null microphone block counts as present but adds nothing, so the written block must match
    // the ramp exactly.
    FSaver.AddInput(nullptr, Block, 1.0f);
    FSaver.Step();
    ASSERT_EQ(FFile->Data.size(), WaveHeaderSize + WaveBlockBytes);
    for (std::size_t i = 0; i < Block; ++i)
        ASSERT_EQ(SampleAt(FFile->Data, i), ramp[i]) << i;
}

TEST_F(WaveSaverTest, a_full_ring_drops_the_newest_samples) {
    StartRecording();
    // Five playback blocks marked 1..5 and four microphone blocks; the fifth playback block is dropped.
    for (std::int16_t k = 1; k <= 5; ++k)
        AddOutBlocks(1, k);
    // The microphone buffer also holds four blocks, so all four microphone blocks are kept.
    AddMicBlocks(4, 0);
    EXPECT_EQ(FSaver.OutBlocksFull(), 4u);
    EXPECT_EQ(FSaver.MicBlocksFull(), 4u);
    // Each pass uses one playback and one microphone block: playback 4 → 1 and microphone 4 → 1
    // after three passes.
    for (int i = 0; i < 3; ++i)
        FSaver.Step();
    // One playback block remains: no more writing until another one completes.
    FSaver.Step();
    EXPECT_EQ(FSaver.DataBytes(), 3 * WaveBlockBytes);
    AddOutBlocks(1, 9);
    FSaver.Step();
    ASSERT_EQ(FSaver.DataBytes(), 4 * WaveBlockBytes);
    const std::int16_t expected[] = {1, 2, 3, 4};
    for (std::size_t b = 0; b < 4; ++b) {
        // Blocks 1–4 are written in arrival order and 9 never is, which shows that the dropped
        // block was the fifth and not an older one.
        EXPECT_EQ(SampleAt(FFile->Data, b * Block), expected[b]) << b;
        EXPECT_EQ(SampleAt(FFile->Data, b * Block + Block - 1), expected[b]) << b;
    }
}

TEST_F(WaveSaverTest, samples_outside_a_running_recording_are_ignored) {
    AddOutBlocks(2, 100); // idle
    AddMicBlocks(1, 100);
    FSaver.Start(std::make_unique<TFakeStream>(FFile));
    // In the starting state the header pass has not run, so these samples are dropped as well.
    AddOutBlocks(2, 100); // header not yet written
    AddMicBlocks(1, 100);
    EXPECT_EQ(FSaver.OutBlocksFull(), 0u);
    EXPECT_EQ(FSaver.MicBlocksFull(), 0u);
    FSaver.Step();
    FSaver.Step();
    // Both passes find empty buffers: one writes the header, the other writes nothing.
    EXPECT_EQ(FSaver.DataBytes(), 0u);
}

TEST_F(WaveSaverTest, starting_twice_raises_already_recording) {
    StartRecording();
    try {
        FSaver.Start(std::make_unique<TFakeStream>(std::make_shared<TFakeFile>()));
        FAIL() << "no exception";
    } catch (const EWaveSaverError& e) {
        // The rejected call does not change the running recording.
        EXPECT_STREQ(e.what(), "Already recording");
    }
    EXPECT_EQ(FSaver.IsRecording(), TWaveSaver::wsRecording);
    StopAndFinish();
    // Idle again: a new recording may start.
    auto second = std::make_shared<TFakeFile>();
    // After the stop pass the saver accepts a new stream, and its first pass writes a fresh
    // header.
    FSaver.Start(std::make_unique<TFakeStream>(second));
    FSaver.Step();
    EXPECT_EQ(second->Data.size(), WaveHeaderSize);
}

TEST_F(WaveSaverTest, stop_before_the_header_is_written_still_ends_the_recording) {
    FSaver.Start(std::make_unique<TFakeStream>(FFile));
    FSaver.Stop();
    EXPECT_EQ(FSaver.IsRecording(), TWaveSaver::wsStopping);
    FSaver.Step();
    EXPECT_EQ(FSaver.IsRecording(), TWaveSaver::wsIdle);
    // The stop pass still writes a header, with the RIFF size 36 and data size 0 of an empty file.
    ASSERT_EQ(FFile->Data.size(), WaveHeaderSize);
    ByteSpan d(FFile->Data);
    EXPECT_EQ(LoadLE<std::uint32_t>(d, 4), 36u);
    EXPECT_EQ(LoadLE<std::uint32_t>(d, 40), 0u);
    EXPECT_TRUE(FFile->Closed);
}

TEST_F(WaveSaverTest, a_failed_header_write_stops_the_recording) {
    FFile->FailHeaderWrites = true;
    FSaver.Start(std::make_unique<TFakeStream>(FFile));
    // The failed header write moves the saver to stopping rather than straight to idle; the next
    // pass ends the recording.
    FSaver.Step();
    EXPECT_EQ(FSaver.IsRecording(), TWaveSaver::wsStopping);
    FSaver.Step();
    EXPECT_EQ(FSaver.IsRecording(), TWaveSaver::wsIdle);
    EXPECT_TRUE(FFile->Destroyed); // released although the header could not be rewritten
    // Close is not called when the header cannot be written, but the stream is still destroyed.
    EXPECT_FALSE(FFile->Closed);
}

TEST_F(WaveSaverTest, a_failed_block_write_finishes_with_what_was_written) {
    StartRecording();
    AddOutBlocks(4, 10);
    AddMicBlocks(2, 10);
    FSaver.Step();
    FFile->FailBlockWrites = true;
    // The second block write fails in this pass, which ends the recording at once; the header
    // rewrite still succeeds because only block-sized writes fail.
    FSaver.Step();
    EXPECT_EQ(FSaver.IsRecording(), TWaveSaver::wsIdle);
    ASSERT_EQ(FFile->Data.size(), WaveHeaderSize + WaveBlockBytes);
    ByteSpan d(FFile->Data);
    // The sizes count only the one block that was written before the failure.
    EXPECT_EQ(LoadLE<std::uint32_t>(d, 4), 36u + WaveBlockBytes);
    EXPECT_EQ(LoadLE<std::uint32_t>(d, 40), WaveBlockBytes);
    EXPECT_TRUE(FFile->Closed);
}

class WaveSaverLimitTest : public WaveSaverTest {
protected:
    // The limit is passed to the base fixture's constructor, so every test in this fixture records
    // at most two blocks.
    WaveSaverLimitTest() : WaveSaverTest(2 * WaveBlockBytes) {} // exactly two blocks fit
};

TEST_F(WaveSaverLimitTest, the_recording_ends_before_the_size_limit_with_length_exceeded) {
    StartRecording();
    // Each round adds exactly what one block needs; the third block would pass the limit, so the
    // third pass ends the recording instead of writing it.
    for (int i = 0; i < 3; ++i) {
        AddOutBlocks(2, 1);
        AddMicBlocks(1, 1);
        FSaver.Step();
    }
    EXPECT_EQ(FSaver.IsRecording(), TWaveSaver::wsIdle);
    EXPECT_EQ(FSaver.LastResult(), WaveLengthExceeded);
    EXPECT_EQ(WaveLengthExceeded, -1900);
    ASSERT_EQ(FFile->Data.size(), WaveHeaderSize + 2 * WaveBlockBytes);
    EXPECT_EQ(LoadLE<std::uint32_t>(ByteSpan(FFile->Data), 40), 2 * WaveBlockBytes);
    // The next recording starts with a clean result.
    FSaver.Start(std::make_unique<TFakeStream>(std::make_shared<TFakeFile>()));
    // LastResult goes back to 0 as soon as Start is called, before any pass runs.
    EXPECT_EQ(FSaver.LastResult(), 0);
}

TEST(WaveSaverLimit, the_default_limit_keeps_the_riff_size_within_32_bits) {
    // The RIFF size field holds 36 + data bytes in 32 bits, so the default limit is the largest
    // data size that still fits.
    EXPECT_EQ(WaveMaxDataBytes + 36, 0xFFFFFFFFull);
}

class WaveSaverFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id and test name make the folder unique, so parallel runs and separate tests
        // never share files.
        FDir = fs::temp_directory_path() / ("qb-wave-" + std::to_string(::getpid()) + "-" + info->name());
        fs::remove_all(FDir);
        fs::create_directories(FDir);
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload makes a failed cleanup leave files behind instead of throwing
        // from TearDown.
        fs::remove_all(FDir, ec);
    }
    std::vector<std::uint8_t> ReadAll(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    fs::path FDir;
};

TEST_F(WaveSaverFileTest, a_recording_reads_back_sample_by_sample) {
    fs::path file = FDir / "talk.wav";
    {
        std::ofstream old(file);
        // A longer file is already there, so the exact size check below fails if the file is
        // appended to or not truncated.
        old << std::string(100000, 'x'); // replaced, not appended to
    }
    std::vector<std::int16_t> out(4 * Block), mic(2 * Block);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::int16_t>((i * 37) % 30000 - 15000);
    for (std::size_t i = 0; i < mic.size(); ++i)
        mic[i] = static_cast<std::int16_t>((i * 11) % 4000 - 2000);
    TWaveSaver saver(TWaveSaverOptions{.RunThread = false});
    saver.Start(TWaveFileStream::Create(file));
    saver.Step();
    saver.AddOutput(out.data(), out.size());
    saver.AddInput(mic.data(), mic.size(), 1.5f);
    // Four playback and two microphone blocks allow two passes with a write; the two playback
    // blocks left over are dropped at stop.
    saver.Step();
    saver.Step();
    saver.Stop();
    saver.Step();
    ASSERT_EQ(saver.IsRecording(), 0);

    auto bytes = ReadAll(file);
    ASSERT_EQ(bytes.size(), WaveHeaderSize + 2 * WaveBlockBytes);
    auto header = BuildWaveHeader(36 + 2 * WaveBlockBytes, 2 * WaveBlockBytes);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), bytes.begin()));
    for (std::size_t i = 0; i < 2 * Block; ++i) {
        // Recomputes the saver's mix (playback plus rounded microphone × gain, clamped) for each
        // of the two written blocks.
        int expected = out[i] + static_cast<int>(std::lrint(mic[i] * 1.5f));
        expected = std::clamp(expected, -32768, 32767);
        ASSERT_EQ(SampleAt(bytes, i), expected) << i;
    }
}

TEST_F(WaveSaverFileTest, creating_a_file_in_a_missing_folder_raises) {
    // Create fails at once with EWaveSaverError, before any stream reaches a saver.
    EXPECT_THROW(TWaveFileStream::Create(FDir / "no" / "such.wav"), EWaveSaverError);
}

// Polls a condition the writer thread brings about; the thread runs with a 1 ms period.
template <class Pred> bool Eventually(Pred pred) {
    // The 10 s deadline only limits a hung test; the last check after the loop gives the condition
    // one final chance.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::yield();
    }
    return pred();
}

TEST_F(WaveSaverFileTest, the_thread_writes_and_destruction_finishes_the_file) {
    fs::path file = FDir / "threaded.wav";
    {
        TWaveSaver saver(TWaveSaverOptions{.RunThread = true, .Period = std::chrono::milliseconds(1)});
        saver.Start(TWaveFileStream::Create(file));
        ASSERT_TRUE(Eventually([&] { return saver.IsRecording() == TWaveSaver::wsRecording; }));
        auto out = Constant(300, 2 * Block);
        auto mic = Constant(-100);
        saver.AddOutput(out.data(), out.size());
        saver.AddInput(mic.data(), mic.size(), 1.0f);
        // Waiting until the block is written makes the destructor's finishing, not a later pass,
        // the step under test.
        ASSERT_TRUE(Eventually([&] { return saver.DataBytes() == WaveBlockBytes; }));
    } // still recording: the destructor finishes the file
    auto bytes = ReadAll(file);
    ASSERT_EQ(bytes.size(), WaveHeaderSize + WaveBlockBytes);
    EXPECT_EQ(LoadLE<std::uint32_t>(ByteSpan(bytes), 4), 36 + WaveBlockBytes);
    EXPECT_EQ(LoadLE<std::uint32_t>(ByteSpan(bytes), 40), WaveBlockBytes);
    // 300 + (-100) = 200 in every sample of the block.
    EXPECT_EQ(SampleAt(bytes, 0), 200);
    EXPECT_EQ(SampleAt(bytes, Block - 1), 200);
}

TEST_F(WaveSaverFileTest, the_recording_folder_round_trips_through_its_section) {
    fs::path conf = FDir / "Quillback.Conf";
    const fs::path fallback = "/fallback";
    {
        TConfigFile config(conf);
        // With no section, the fallback is returned and looking it up does not create the section.
        EXPECT_EQ(LoadRecordingDir(config, fallback).string(), fs::path(fallback).string()); // no section yet
        EXPECT_EQ(config.GetSection(sections::Recording, false), nullptr);
        EXPECT_TRUE(StoreRecordingDir(config, "/home/ann/录音"));
        TMemoryStream* section = config.GetSection(sections::Recording, false);
        ASSERT_NE(section, nullptr);
        // The folder is stored as a fixed 256-byte field: a length byte, then the name in GBK
        // rather than UTF-8.
        ASSERT_EQ(section->Size(), 256u);
        const std::string onDisk = "/home/ann/\xC2\xBC\xD2\xF4"; // 录音 in GBK
        EXPECT_EQ(section->Bytes()[0], onDisk.size());
        EXPECT_EQ(std::string(section->Bytes().begin() + 1, section->Bytes().begin() + 1 + onDisk.size()), onDisk);
    }
    // Reopening the file shows that StoreRecordingDir saved it to disk, and loading converts the
    // name back to the original text.
    TConfigFile reloaded(conf); // the store saved the file
    EXPECT_EQ(LoadRecordingDir(reloaded, fallback).string(), fs::path("/home/ann/录音").string());
    EXPECT_TRUE(StoreRecordingDir(reloaded, "/tmp"));
    EXPECT_EQ(LoadRecordingDir(reloaded, fallback).string(), fs::path("/tmp").string());
    // Overwriting with a shorter name keeps the field at 256 bytes.
    EXPECT_EQ(reloaded.GetSection(sections::Recording, false)->Size(), 256u);
}

TEST_F(WaveSaverFileTest, an_unusable_section_gives_the_fallback_and_a_too_long_folder_is_not_stored) {
    TConfigFile config(FDir / "Quillback.Conf");
    const fs::path fallback = "/fallback";
    TMemoryStream* section = config.GetSection(sections::Recording, true);
    // A one-byte section is too short for the 256-byte field, so loading ignores it.
    section->WriteValue<std::uint8_t>(3); // shorter than the 256-byte field
    EXPECT_EQ(LoadRecordingDir(config, fallback).string(), fs::path(fallback).string());
    section->SetSize(256);
    // A length byte of 0 is rejected as well, even though the section now has the full size.
    section->MutableBytes()[0] = 0; // an empty folder name
    EXPECT_EQ(LoadRecordingDir(config, fallback).string(), fs::path(fallback).string());

    // A length byte holds at most 255 bytes: 255 are stored, 256 are refused, and the earlier
    // value stays.
    EXPECT_TRUE(StoreRecordingDir(config, "/" + std::string(254, 'a')));
    EXPECT_FALSE(StoreRecordingDir(config, "/" + std::string(255, 'b')));
    EXPECT_EQ(LoadRecordingDir(config, fallback).string(), fs::path("/" + std::string(254, 'a')).string());
}

TEST_F(WaveSaverFileTest, the_documents_folder_comes_from_user_dirs_then_documents_then_home) {
    struct Case {
        const char* UserDirsLine; // nullptr: no user-dirs.dirs
        bool MakeDocuments;
        const char* Expected; // relative to home; "" is home itself
    };
    // The XDG_DOCUMENTS_DIR entry is found past comments, other entries and leading spaces, and
    // $HOME is replaced by the home folder. If the folder it names is missing, home/Documents is
    // used when it exists; otherwise the home folder itself is returned.
    const Case cases[] = {
        {"XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n", true, "Papers"},
        {"# comment\nXDG_MUSIC_DIR=\"$HOME/Music\"\n  XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n", false, "Papers"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/Missing\"\n", true, "Documents"},
        {"XDG_DOCUMENTS_DIR=\"$HOME\"\n", true, ""},
        {nullptr, true, "Documents"},
        {nullptr, false, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets its own home folder, so files from one case cannot affect the next.
        fs::path home = FDir / ("home" + std::to_string(n++));
        fs::path config = home / ".config";
        fs::create_directories(config);
        // Papers always exists, so the cases with Documents as the result show that an entry
        // naming a missing folder is ignored rather than that Papers was missing.
        fs::create_directories(home / "Papers");
        if (c.MakeDocuments) fs::create_directories(home / "Documents");
        if (c.UserDirsLine) std::ofstream(config / "user-dirs.dirs") << c.UserDirsLine;
        fs::path expected = std::string(c.Expected).empty() ? home : home / c.Expected;
        EXPECT_EQ(DocumentsDir(home, config).string(), fs::path(expected).string()) << n;
    }
    // An absolute entry is taken as it is.
    fs::path home = FDir / "abs";
    fs::create_directories(home / ".config");
    std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"" << FDir.string() << "\"\n";
    EXPECT_EQ(DocumentsDir(home, home / ".config").string(), fs::path(FDir).string());
    // When the home folder does not exist and there is no config file, the result is an empty
    // path.
    EXPECT_EQ(DocumentsDir(FDir / "nobody", FDir / "nobody" / ".config").string(), fs::path().string());
}

} // namespace
} // namespace qb
