// A recording that ends by itself (a disk that fills, the size limit): the recorder finishes the file with a
// header that describes what was written, goes idle and tells its owner once, with the reason.

#include "base/Bytes.h"
#include "sound/WaveSaver.h"
#include "tests/support/TempFolder.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qb {
namespace {

constexpr std::size_t Block = WaveBlockSamples;
// All ones: as a capacity or a size limit it is never reached in these tests.
constexpr std::uint64_t Unlimited = ~std::uint64_t{0};

// A disk of `Capacity` bytes holding one file; outlives the stream the recorder owns.
struct TDisk {
    explicit TDisk(std::uint64_t capacity) : Capacity(capacity) {}
    std::uint64_t Capacity;
    std::vector<std::uint8_t> Data;
    // Closed is set by the stream's Close and Destroyed by its destructor, so the test sees
    // whether the recorder released the stream.
    bool Closed = false;
    bool Destroyed = false;
};

// Writes what fits, then fails with ENOSPC, as write(2) does on a full file system.
class TFillingStream final : public IWaveStream {
public:
    explicit TFillingStream(std::shared_ptr<TDisk> disk) : FDisk(std::move(disk)) {}
    ~TFillingStream() override { FDisk->Destroyed = true; }
    // Only moves the position. A later write beyond the stored bytes grows Data, and a header
    // rewrite at 0 overwrites in place.
    bool Seek(std::uint64_t position) noexcept override {
        FPosition = position;
        return true;
    }
    bool Write(ByteSpan data) noexcept override {
        auto& d = FDisk->Data;
        // Room is 0 once the position reaches capacity. With capacity 20, a header write stores
        // its first 20 bytes and fails.
        const std::uint64_t room = FDisk->Capacity > FPosition ? FDisk->Capacity - FPosition : 0;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(room, data.size()));
        if (d.size() < FPosition + n) d.resize(static_cast<std::size_t>(FPosition + n));
        std::copy_n(data.begin(), n, d.begin() + static_cast<std::ptrdiff_t>(FPosition));
        FPosition += n;
        // A short or empty write keeps ENOSPC for LastError, as the recorder reports it in the end
        // notice.
        if (n == data.size()) return true;
        FError = ENOSPC;
        return false;
    }
    std::optional<std::uint64_t> Length() noexcept override { return FDisk->Data.size(); }
    // Lets the recorder cut a partly written block off so the file matches its header.
    bool Truncate(std::uint64_t length) noexcept override {
        FDisk->Data.resize(static_cast<std::size_t>(length));
        return true;
    }
    bool Close() noexcept override {
        FDisk->Closed = true;
        return true;
    }
    int LastError() const noexcept override { return FError; }

private:
    std::shared_ptr<TDisk> FDisk;
    std::uint64_t FPosition = 0;
    int FError = 0;
};

// What the owner was told.
struct TEnds {
    // Guards the lists because the notice can come from the writer thread.
    std::mutex Lock;
    std::vector<TWaveSaverEnd> Told;
    std::vector<std::uint8_t> StateWhenTold;

    std::size_t Count() {
        std::lock_guard lock(Lock);
        return Told.size();
    }
};

// Without a thread the test drives Step itself. The callback reaches the saver through a pointer
// that is only set after the saver is built, and records IsRecording at the moment of the notice.
TWaveSaverOptions Options(TEnds& ends, TWaveSaver*& saver, std::uint64_t maxDataBytes, bool thread = false) {
    return TWaveSaverOptions{.RunThread = thread,
                             .Period = std::chrono::milliseconds(1),
                             .MaxDataBytes = maxDataBytes,
                             .OnEnded = [&ends, &saver](const TWaveSaverEnd& end) {
                                 std::lock_guard lock(ends.Lock);
                                 ends.Told.push_back(end);
                                 ends.StateWhenTold.push_back(saver->IsRecording());
                             }};
}

// Hands the recorder two playback blocks and one microphone block: one block to write.
void FeedOneBlock(TWaveSaver& saver) {
    // The file is then checked for 1234, which is 1000 plus 234.
    const std::vector<std::int16_t> out(2 * Block, 1000), mic(Block, 234);
    saver.AddOutput(out.data(), out.size());
    saver.AddInput(mic.data(), mic.size(), 1.0f);
}

// The header describes exactly the bytes behind it.
void ExpectConsistentFile(const std::vector<std::uint8_t>& file, std::uint64_t dataBytes) {
    // The size must match exactly, so a partly written block must have been cut off.
    ASSERT_EQ(file.size(), WaveHeaderSize + dataBytes);
    const auto header =
        BuildWaveHeader(static_cast<std::uint32_t>(36 + dataBytes), static_cast<std::uint32_t>(dataBytes));
    EXPECT_TRUE(std::equal(header.begin(), header.end(), file.begin()));
    // i counts samples, and every Block/4-th one is checked.
    for (std::size_t i = 0; i < dataBytes / 2; i += Block / 4)
        ASSERT_EQ(LoadLE<std::int16_t>(ByteSpan(file), WaveHeaderSize + 2 * i), 1234) << i;
}

TEST(WaveSaverEnd, a_recording_ending_by_itself_finishes_its_file_and_tells_the_owner_once) {
    struct Case {
        const char* Name;
        std::uint64_t DiskBytes;
        std::uint64_t MaxDataBytes;
        TWaveEndReason Reason;
        int Error;
    };
    // Each case leaves exactly two whole blocks. The disk runs out inside or right at the end of
    // the third block, or the third block would pass the limit by 2 × WaveBlockBytes + 1.
    const Case cases[] = {
        {"disk fills inside the third block", WaveHeaderSize + 2 * WaveBlockBytes + 1001, Unlimited, weWriteFailed,
         ENOSPC},
        {"disk fills at the end of the second block", WaveHeaderSize + 2 * WaveBlockBytes, Unlimited, weWriteFailed,
         ENOSPC},
        {"size limit after two blocks", Unlimited, 2 * WaveBlockBytes + 1, weLengthExceeded, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto disk = std::make_shared<TDisk>(c.DiskBytes);
        TEnds ends;
        TWaveSaver* self = nullptr;
        TWaveSaver saver(Options(ends, self, c.MaxDataBytes));
        self = &saver;
        saver.Start(std::make_unique<TFillingStream>(disk));
        // The first Step writes the header, before any block is fed.
        saver.Step(); // the header
        for (int block = 0; block < 3 && saver.IsRecording() != TWaveSaver::wsIdle; ++block) {
            FeedOneBlock(saver);
            saver.Step();
        }
        EXPECT_EQ(saver.IsRecording(), TWaveSaver::wsIdle);
        ASSERT_EQ(ends.Count(), 1u);
        EXPECT_EQ(ends.Told[0].Reason, c.Reason);
        EXPECT_EQ(ends.Told[0].Error, c.Error);
        EXPECT_EQ(ends.StateWhenTold[0], TWaveSaver::wsIdle); // the owner may start the next one at once
        EXPECT_TRUE(disk->Closed);
        EXPECT_TRUE(disk->Destroyed);
        // The cut-off third block is gone and the header was rewritten for two blocks.
        ExpectConsistentFile(disk->Data, 2 * WaveBlockBytes);

        // Nothing more to tell, and the next recording runs.
        FeedOneBlock(saver);
        // A block fed while idle writes nothing and brings no second notice.
        saver.Step();
        EXPECT_EQ(ends.Count(), 1u);
        auto next = std::make_shared<TDisk>(Unlimited);
        saver.Start(std::make_unique<TFillingStream>(next));
        saver.Step();
        EXPECT_EQ(saver.IsRecording(), TWaveSaver::wsRecording);
    }
}

TEST(WaveSaverEnd, a_disk_too_full_for_the_header_ends_the_recording_with_the_error) {
    // 20 bytes are too few for the header.
    auto disk = std::make_shared<TDisk>(20);
    TEnds ends;
    TWaveSaver* self = nullptr;
    TWaveSaver saver(Options(ends, self, Unlimited));
    self = &saver;
    saver.Start(std::make_unique<TFillingStream>(disk));
    saver.Step();
    EXPECT_EQ(ends.Count(), 0u); // finished on the next pass
    saver.Step();
    EXPECT_EQ(saver.IsRecording(), TWaveSaver::wsIdle);
    ASSERT_EQ(ends.Count(), 1u);
    EXPECT_EQ(ends.Told[0].Reason, weWriteFailed);
    EXPECT_EQ(ends.Told[0].Error, ENOSPC);
    EXPECT_TRUE(disk->Destroyed);
}

TEST(WaveSaverEnd, a_stop_or_the_destructor_tells_nothing) {
    TEnds ends;
    TWaveSaver* self = nullptr;
    {
        TWaveSaver saver(Options(ends, self, Unlimited));
        self = &saver;
        saver.Start(std::make_unique<TFillingStream>(std::make_shared<TDisk>(Unlimited)));
        saver.Step();
        FeedOneBlock(saver);
        saver.Step();
        // Stop followed by a Step finishes this recording without a notice.
        saver.Stop();
        saver.Step();
        ASSERT_EQ(saver.IsRecording(), TWaveSaver::wsIdle);
        // And a recording the destructor finishes.
        auto full = std::make_shared<TDisk>(WaveHeaderSize + 10);
        saver.Start(std::make_unique<TFillingStream>(full));
        saver.Step();
        FeedOneBlock(saver);
    }
    EXPECT_EQ(ends.Count(), 0u);
}

TEST(WaveSaverEnd, a_real_full_device_is_told_with_the_system_error_from_the_writer_thread) {
    TEnds ends;
    TWaveSaver* self = nullptr;
    std::thread::id teller;
    TWaveSaverOptions options = Options(ends, self, Unlimited, true);
    auto record = options.OnEnded;
    // Wraps the recording callback to note which thread ran it.
    options.OnEnded = [&](const TWaveSaverEnd& end) {
        teller = std::this_thread::get_id();
        record(end);
    };
    TWaveSaver saver(std::move(options));
    self = &saver;
    saver.Start(TWaveFileStream::Create("/dev/full")); // every write fails with ENOSPC
    // The writer thread works on its own, so wait up to 10 s for the notice.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ends.Count() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(ends.Count(), 1u);
    EXPECT_EQ(ends.Told[0].Reason, weWriteFailed);
    EXPECT_EQ(ends.Told[0].Error, ENOSPC);
    // The notice came from a thread other than the test's own.
    EXPECT_NE(teller, std::this_thread::get_id());
    EXPECT_EQ(saver.IsRecording(), TWaveSaver::wsIdle);
    EXPECT_EQ(WaveSaverEndText(ends.Told[0]), "writing the recording failed: No space left on device");
    EXPECT_EQ(WaveSaverEndText({weLengthExceeded, 0}), "the recording reached the size limit of a WAV file");
}

TEST(WaveSaverEnd, a_file_stream_cuts_a_partly_written_block_off) {
    testing::TTempFolder dir("qb-wave-end");
    auto stream = TWaveFileStream::Create(dir / "cut.wav");
    const std::vector<std::uint8_t> bytes(100, 7);
    ASSERT_TRUE(stream->Write(bytes));
    // Cuts the 100 written bytes down to 60 without setting an error.
    ASSERT_TRUE(stream->Truncate(60));
    EXPECT_EQ(stream->Length(), 60u);
    EXPECT_EQ(stream->LastError(), 0);
    ASSERT_TRUE(stream->Close());
    // A write after Close fails.
    EXPECT_FALSE(stream->Write(bytes)); // closed
}

} // namespace
} // namespace qb
