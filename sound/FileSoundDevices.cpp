/*
 * Provides capture and playback devices backed by WAV files instead of sound hardware. Capture
 * reads a file's samples, or silence when no path is given, and feeds one block at a time through
 * the TSoundInDevice capture path. Playback fetches and mixes voice for each block and appends it
 * to a TWavWriter. When the device is paced, a TFileDeviceThread runs DoBlock at the deadlines a
 * TBlockSchedule computes on an IClock; otherwise the owner calls Step. Close destroys the thread
 * first, and this joins it before buffers or the writer are released.
 */
#include "sound/FileSoundDevices.h"

#include "base/LogFile.h"

#include <algorithm>
#include <exception>

namespace qb {

// ---- TBlockSchedule ----

TBlockSchedule::TBlockSchedule(std::int64_t startMs, int blockSamples, int sampleRate) noexcept
    : FStart(startMs), FBlockSamples(std::max(blockSamples, 1)), FSampleRate(std::max(sampleRate, 1)) {}

// Rounds down to whole milliseconds. With 1024-sample blocks at 22050, block 3 is due 3072000 /
// 22050 = 139 ms after the start.
std::int64_t TBlockSchedule::DeadlineOf(std::int64_t index) const noexcept {
    return FStart + index * FBlockSamples * 1000 / FSampleRate;
}

std::int64_t TBlockSchedule::CatchUp(std::int64_t nowMs, int maxLag) noexcept {
    if (nowMs < Deadline()) return 0;
    // The newest block whose deadline is not after now: the largest k with k * blockSamples * 1000 / rate
    // (rounded down) <= now - start.
    std::int64_t newest = ((nowMs - FStart + 1) * FSampleRate - 1) / (FBlockSamples * 1000);
    // With start 0, 1024-sample blocks at 22050 and now 139, newest = (140 * 22050 - 1) / 1024000
    // = 3, because block 4 is due only at 185. Coming from index 1, that gives a lag of 2.
    std::int64_t lag = newest - FIndex;
    // A lag within maxLag is worked off by running blocks back to back. Beyond it, the index jumps
    // to newest, so the following Advance continues after it.
    if (lag <= maxLag) return 0;
    FIndex = newest;
    return lag;
}

// ---- TFileDeviceThread ----

TFileDeviceThread::TFileDeviceThread(IClock& clock, std::function<void()> step, std::string source)
    : FClock(clock), FStep(std::move(step)), FSource(std::move(source)) {
    // The schedule starts now, not whenever the thread first runs.
    FThread = std::thread([this, start = FClock.NowMs()] { Execute(start); });
}

TFileDeviceThread::~TFileDeviceThread() {
    {
        std::lock_guard lock(FLock);
        // Set under the lock so the thread cannot check the flag and then start waiting without
        // seeing it. A step already running finishes before join returns.
        FTerminated = true;
    }
    FWake.notify_all();
    if (FThread.joinable()) FThread.join();
}

std::uint64_t TFileDeviceThread::Blocks() const {
    std::lock_guard lock(FLock);
    return FBlocks;
}

std::uint64_t TFileDeviceThread::Skipped() const {
    std::lock_guard lock(FLock);
    return FSkipped;
}

bool TFileDeviceThread::WaitForBlocks(std::uint64_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(FLock);
    return FBlockDone.wait_for(lock, timeout, [&] { return FBlocks >= count; });
}

void TFileDeviceThread::Execute(std::int64_t startMs) {
    TBlockSchedule schedule(startMs);
    std::unique_lock lock(FLock);
    // The lock is held only while checking and waiting. It is dropped around the step so Blocks,
    // WaitForBlocks and the destructor are never held up by a slow step.
    while (!FTerminated) {
        std::int64_t now = FClock.NowMs();
        std::int64_t deadline = schedule.Deadline();
        if (now < deadline) {
            FWake.wait_for(lock, std::chrono::milliseconds(deadline - now));
            continue;
        }
        lock.unlock();
        std::int64_t skipped = schedule.CatchUp(now, FileMaxLagBlocks);
        if (skipped > 0) LogFmt(lvWarning, lcAll, FSource, "%1 blocks late, skipped", {skipped});
        try {
            FStep();
        } catch (const std::exception& e) {
            LogException(FSource, e);
        } catch (...) {
            Log(lvWarning, lcAll, FSource, "Exception of an unknown type");
        }
        // The schedule advances even after a step that raised, so a failing step does not run
        // again at once.
        schedule.Advance();
        lock.lock();
        ++FBlocks;
        FSkipped += static_cast<std::uint64_t>(skipped);
        FBlockDone.notify_all();
    }
}

namespace {

IClock& ClockOf(const TFileDeviceOptions& options) {
    return options.Clock != nullptr ? *options.Clock : TMonotonicClock::Instance();
}

} // namespace

// ---- TFileSoundIn ----

TFileSoundIn::TFileSoundIn(IVoicePath* client, bool force8Bit, TWaveSaver* recorder, TFileDeviceOptions options)
    : TSoundInDevice(client, force8Bit, recorder), FOptions(options) {}

TFileSoundIn::~TFileSoundIn() {
    if (Active()) Close();
}

bool TFileSoundIn::Open(const std::string& id) {
    // A failed reopen leaves the device closed, since the previous stream is already gone.
    if (Active()) Close();
    FLastError.clear();
    std::vector<std::int16_t> samples;
    const bool loop = id.starts_with(FileLoopPrefix);
    const std::string path = loop ? id.substr(FileLoopPrefix.size()) : id;
    if (!path.empty()) {
        try {
            samples = ReadWavFile(path);
        } catch (const EWavFile& e) {
            FLastError = e.what();
            Log(lvError, lcAll, "TFileSoundIn.Open", FLastError);
            return false;
        }
    }
    FSamples = std::move(samples);
    FPosition = 0;
    FSilence = path.empty();
    // Looping needs samples, because with none the fill loop in DoBlock would copy nothing
    // forever.
    FLoop = loop && !FSamples.empty();
    // Silence never finishes, while a file without samples counts as finished at once.
    FFinished.store(!FSilence && FSamples.empty(), std::memory_order_release);
    SetActive(true);
    if (FOptions.Paced)
        FThread = std::make_unique<TFileDeviceThread>(
            ClockOf(FOptions), [this] { DoBlock(); }, "TFileSoundIn.Execute");
    return true;
}

void TFileSoundIn::Close() {
    FThread.reset();
    SetActive(false);
    FSamples.clear();
    FSamples.shrink_to_fit();
    FPosition = 0;
}

void TFileSoundIn::Step() {
    // Refused while paced, so that DoBlock never runs on two threads at once.
    if (FOptions.Paced) throw ESoundDevice("Step: the device is paced by its own thread");
    if (Active()) DoBlock();
}

void TFileSoundIn::DoBlock() {
    std::size_t filled = 0;
    // Without a loop, one copy takes what is left and the rest of the block is zero-filled. With a
    // loop, the position wraps: 100 samples left of a file of 1000 give 100, then 924 from the
    // start, for a 1024-sample block.
    do {
        const std::size_t n = std::min<std::size_t>(FileBlockSamples - filled, FSamples.size() - FPosition);
        std::copy_n(FSamples.begin() + static_cast<std::ptrdiff_t>(FPosition), n,
                    FBlock.begin() + static_cast<std::ptrdiff_t>(filled));
        filled += n;
        FPosition += n;
        if (FLoop && FPosition >= FSamples.size()) FPosition = 0;
    } while (FLoop && filled < FileBlockSamples);
    std::fill(FBlock.begin() + static_cast<std::ptrdiff_t>(filled), FBlock.end(), std::int16_t{0});
    if (!FSilence && !FLoop && FPosition >= FSamples.size()) FFinished.store(true, std::memory_order_release);

    if (Force8Bit()) {
        // What an 8-bit device would have captured: the top byte, offset to unsigned.
        for (std::size_t i = 0; i < FBlock.size(); ++i)
            FBlock8[i] = static_cast<std::uint8_t>((FBlock[i] + 32768) >> 8);
        AppendCapture8Bit(FBlock8.data(), FileBlockSamples);
        for (std::size_t i = 0; i < FBlock.size(); ++i)
            FBlock[i] = Convert8BitSample(FBlock8[i]);
    } else {
        AppendCapture(FBlock.data(), FileBlockSamples);
    }
    ProcessCapture();
    DeliverCapture(FBlock.data(), FileBlockSamples, false);
}

// ---- TFileSoundOut ----

TFileSoundOut::TFileSoundOut(IVoicePath* client, float soundVolume, TWaveSaver* recorder, TFileDeviceOptions options)
    : TSoundOutDevice(client, soundVolume, recorder), FOptions(options) {}

TFileSoundOut::~TFileSoundOut() {
    if (Active()) Close();
}

bool TFileSoundOut::Open(const std::string& id) {
    if (Active()) Close();
    FLastError.clear();
    // An empty id opens without a writer, so blocks are mixed and then dropped.
    if (!id.empty()) {
        try {
            FWriter = TWavWriter::Create(id);
        } catch (const EWavFile& e) {
            FLastError = e.what();
            Log(lvError, lcAll, "TFileSoundOut.Open", FLastError);
            return false;
        }
    }
    FWriteFailed = false;
    SetActive(true);
    if (FOptions.Paced)
        FThread = std::make_unique<TFileDeviceThread>(
            ClockOf(FOptions), [this] { DoBlock(); }, "TFileSoundOut.Execute");
    return true;
}

void TFileSoundOut::Close() {
    // The thread ends before the writer is closed, so no Append can overlap Close.
    FThread.reset();
    SetActive(false);
    if (FWriter && !FWriter->Close()) Log(lvError, lcAll, "TFileSoundOut.Close", "the WAV header was not written");
    FWriter.reset();
}

void TFileSoundOut::Step() {
    if (FOptions.Paced) throw ESoundDevice("Step: the device is paced by its own thread");
    if (Active()) DoBlock();
}

void TFileSoundOut::DoBlock() {
    FetchVoiceForBlock(FileBlockSamples);
    UpsampleMixAndOutput(FBlock.data(), FileBlockSamples);
    if (FWriter && !FWriteFailed && !FWriter->Append(FBlock.data(), FBlock.size())) {
        FWriteFailed = true; // logged once; the device goes on playing into nowhere
        Log(lvError, lcAll, "TFileSoundOut.Execute", "writing the WAV file failed; further blocks are dropped");
    }
}

} // namespace qb
