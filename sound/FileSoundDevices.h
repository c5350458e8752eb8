#pragma once

// Back end kind 2: capture from a WAV file (or silence) and playback into a WAV file (or nowhere), in the block
// scheme of the Wave back end: 2048-sample blocks of 16-bit mono at 22050 per second. For headless runs and
// tests. A paced device runs one block every 2048/22050 s on its own thread; an unpaced one does nothing by
// itself and its owner drives it block by block with Step.
//
// Ownership: the client and the recorder are not owned; the clock (when given) must outlive the device.
// Threading: Open, Close, Step and the queries belong to the owner's thread; the blocks of a paced device run
// on its thread, which Close ends before it releases anything.

#include "platform/Clock.h"
#include "sound/SoundDevice.h"
#include "sound/SoundFormat.h"
#include "sound/WavFile.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qb {

constexpr int FileBlockSamples = 2048;
// A capture id of this prefix and a path plays the file over and over.
inline constexpr std::string_view FileLoopPrefix = "loop:";
// A paced device more than this many blocks late skips ahead instead of catching up in a burst.
constexpr int FileMaxLagBlocks = 4;

// Absolute deadlines of a block device: block k is due at start + k * blockSamples * 1000 / sampleRate ms,
// rounded down, so that rounding never adds up to drift.
class TBlockSchedule {
public:
    explicit TBlockSchedule(std::int64_t startMs, int blockSamples = FileBlockSamples,
                            int sampleRate = DeviceRate) noexcept;
    std::int64_t DeadlineOf(std::int64_t index) const noexcept;
    // Deadline of the next block.
    std::int64_t Deadline() const noexcept { return DeadlineOf(FIndex); }
    std::int64_t NextIndex() const noexcept { return FIndex; }
    // At `nowMs`, when more than `maxLag` blocks besides the next one are due, makes the newest due block the
    // next one and answers how many were skipped; otherwise 0.
    std::int64_t CatchUp(std::int64_t nowMs, int maxLag) noexcept;
    void Advance() noexcept { ++FIndex; }

private:
    std::int64_t FStart;
    std::int64_t FBlockSamples;
    std::int64_t FSampleRate;
    std::int64_t FIndex = 0;
};

struct TFileDeviceOptions {
    // False: no thread; the owner calls Step for every block.
    bool Paced = true;
    // The pacing clock; null: the process's monotonic clock.
    IClock* Clock = nullptr;
};

// The pacing thread of a file device: runs the device's block step at every deadline of a TBlockSchedule that
// starts when the object is made. A step that raises is logged and the next one runs as planned.
class TFileDeviceThread {
public:
    TFileDeviceThread(IClock& clock, std::function<void()> step, std::string source);
    // Ends the thread and waits for it.
    ~TFileDeviceThread();
    TFileDeviceThread(const TFileDeviceThread&) = delete;
    TFileDeviceThread& operator=(const TFileDeviceThread&) = delete;

    std::uint64_t Blocks() const;
    std::uint64_t Skipped() const;
    // Waits until at least `count` blocks have run; false when `timeout` passed first.
    bool WaitForBlocks(std::uint64_t count, std::chrono::milliseconds timeout) const;

private:
    void Execute(std::int64_t startMs);

    IClock& FClock;
    std::function<void()> FStep;
    std::string FSource;
    mutable std::mutex FLock;
    std::condition_variable FWake;
    mutable std::condition_variable FBlockDone;
    bool FTerminated = false;
    std::uint64_t FBlocks = 0;
    std::uint64_t FSkipped = 0;
    std::thread FThread;
};

class TFileSoundIn final : public TSoundInDevice {
public:
    // With `force8Bit` the file's samples pass through 8-bit capture samples, as on a device that captures
    // 8 bits.
    TFileSoundIn(IVoicePath* client, bool force8Bit, TWaveSaver* recorder, TFileDeviceOptions options = {});
    ~TFileSoundIn() override;

    // `id`: the path of a WAV file, read whole now and played once (silence after it), "loop:" and a path to
    // play it over and over, or empty for silence. A file that cannot be read is logged and its message kept
    // in LastError; the answer is false then.
    bool Open(const std::string& id) override;
    void Close() override;
    // One block of an unpaced device (nothing while closed); ESoundDevice on a paced one.
    void Step();

    // The whole file has been delivered (never for silence or a loop).
    bool Finished() const noexcept { return FFinished.load(std::memory_order_acquire); }
    const std::string& LastError() const noexcept { return FLastError; }
    std::uint64_t PacedBlocks() const { return FThread ? FThread->Blocks() : 0; }
    std::uint64_t SkippedBlocks() const { return FThread ? FThread->Skipped() : 0; }
    bool WaitForBlocks(std::uint64_t count, std::chrono::milliseconds timeout) const {
        return FThread && FThread->WaitForBlocks(count, timeout);
    }

private:
    void DoBlock();

    TFileDeviceOptions FOptions;
    std::vector<std::int16_t> FSamples;
    std::size_t FPosition = 0;
    bool FSilence = true;
    bool FLoop = false;
    std::atomic<bool> FFinished{false};
    std::string FLastError;
    std::array<std::int16_t, FileBlockSamples> FBlock{};
    std::array<std::uint8_t, FileBlockSamples> FBlock8{};
    std::unique_ptr<TFileDeviceThread> FThread;
};

class TFileSoundOut final : public TSoundOutDevice {
public:
    TFileSoundOut(IVoicePath* client, float soundVolume, TWaveSaver* recorder, TFileDeviceOptions options = {});
    ~TFileSoundOut() override;

    // `id`: the path of the WAV file to write (replaced), or empty to discard the blocks. A file that cannot
    // be created is logged and its message kept in LastError; the answer is false then.
    bool Open(const std::string& id) override;
    // Ends the thread and finishes the file's header.
    void Close() override;
    // One block of an unpaced device (nothing while closed); ESoundDevice on a paced one.
    void Step();

    const std::string& LastError() const noexcept { return FLastError; }
    // The block played last (unpaced devices; a paced one is writing it meanwhile).
    const std::array<std::int16_t, FileBlockSamples>& LastBlock() const noexcept { return FBlock; }
    std::uint64_t PacedBlocks() const { return FThread ? FThread->Blocks() : 0; }
    std::uint64_t SkippedBlocks() const { return FThread ? FThread->Skipped() : 0; }
    bool WaitForBlocks(std::uint64_t count, std::chrono::milliseconds timeout) const {
        return FThread && FThread->WaitForBlocks(count, timeout);
    }

private:
    void DoBlock();

    TFileDeviceOptions FOptions;
    std::unique_ptr<TWavWriter> FWriter;
    bool FWriteFailed = false;
    std::string FLastError;
    std::array<std::int16_t, FileBlockSamples> FBlock{};
    std::unique_ptr<TFileDeviceThread> FThread;
};

} // namespace qb
