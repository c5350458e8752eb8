#pragma once

// Back end kind 1 on Linux, shown "ALSA": the ring scheme of a block device over libasound PCMs. One block is
// DSBlockSize bytes of 16-bit mono at 22050 per second (DSBlockSize / 2 samples).
//   Playback: a ring of six blocks; whenever no more than two blocks wait in the device, the next one is built
//   (FetchVoiceForBlock, UpsampleMixAndOutput) and written, so two to three blocks lie between building and
//   hearing. The PCM starts once two blocks are queued.
//   Capture: a ring of 64 blocks, tried as 16-bit 11025, 8-bit 11025, 16-bit 22050, 8-bit 22050 per second at
//   exactly that rate (16-bit skipped when forced to 8 bits); when the device takes none of them, 22050 per
//   second through ALSA's rate conversion. Blocks captured at 11025 are zero-stuffed to 22050.
// An xrun or a suspend is recovered, logged, and the stream goes on. A device that went away (unplugged, or
// its sound server gone) ends its thread and tells its lost handler once (TSoundDevice).
//
// Device ids are ALSA PCM names ("default", "pulse", "hw:CARD=..,DEV=.."); an empty id is "default".
//
// Ownership: the client and the recorder are not owned and must outlive the device.
// Threading: Open, Close and the queries belong to the owner's thread. Every block runs on the device's own
// thread (real-time priority where the system grants it), which Close ends and waits for before it releases
// the PCM.

#include "base/Exception.h"
#include "platform/Clock.h"
#include "sound/SoundDevice.h"
#include "sound/SoundDeviceSettings.h"
#include "sound/SoundFormat.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace qb {

// Open failures of the capture and the playback device; the message names the failing ALSA call.
QB_DECLARE_EXCEPTION(EDSCapture, Exception);
QB_DECLARE_EXCEPTION(EDSound, Exception);

constexpr int AlsaPlaybackRingBlocks = 6;
// Blocks kept queued beyond the one playing.
constexpr int AlsaPlaybackLeadBlocks = 2;
constexpr int AlsaCaptureRingBlocks = 64;
// An 8-bit block captured at 11025 per second whose mean is further than this from 128 has its offset removed.
constexpr int Alsa8BitOffsetLimit = 30;

// Whether libasound can be used: it names at least one PCM, or "default" opens.
bool AlsaAvailable();
// Clears both lists and adds every capture (or playback) PCM that ALSA names (ListAlsaHints).
void ListAlsaDevices(bool capture, std::vector<std::string>& names, std::vector<std::string>& ids);
// Whether a PCM whose recovery failed with `error` (negative errno) is gone for good rather than in trouble
// for a moment: an unplugged device answers -ENODEV, the pulse plugin without its server -EIO or -EBADFD.
bool AlsaErrorMeansGone(int error) noexcept;

// One PCM as ALSA names it; an empty field is one ALSA does not give.
struct TAlsaDeviceHint {
    std::string Name;
    std::string Desc;
    std::string IoId; // "Input", "Output", or empty for both directions
};
// Clears both lists and adds the hints of the direction in their order: the first line of the description as
// the name (the PCM name when it has none) and the PCM name as the id. The default PCM leads the list, with
// the empty id that the settings use for it, whether ALSA names it or not.
void ListAlsaHints(const std::vector<TAlsaDeviceHint>& hints, bool capture, std::vector<std::string>& names,
                   std::vector<std::string>& ids);

// The block size in bytes a device opens with: DSBlockSize when it is 1024, 2048 or 4096, else the default.
int AlsaBlockBytes() noexcept;

// Spreads 16-bit samples captured at 11025 per second to 22050: each followed by 0. As many as fit `out`.
void ZeroStuff16Bit(std::span<const std::int16_t> in, std::span<std::int16_t> out) noexcept;
// The same for 8-bit samples, each followed by 128 (silence). When the integer mean of the block differs from
// 128 by more than Alsa8BitOffsetLimit, that difference is first taken off every sample (clamped to 0..255).
void ZeroStuff8Bit(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) noexcept;

// Holds a stream to the sample clock when its PCM does not: the null and file plugins take and give any amount
// at once, which would let a device thread run flat out. Frames may be handled only as fast as time passes
// since the last moment the device showed that it keeps time itself (Restart), plus a lead. A device that keeps
// time restarts it every block, so it never holds such a device back. Times in microseconds.
class TStreamPacer {
public:
    TStreamPacer(int rate, int leadFrames) noexcept;
    void Restart(std::int64_t nowUs) noexcept;
    // Microseconds until `frames` more may be handled; 0 when they may go now.
    std::int64_t DelayUs(std::int64_t nowUs, int frames) const noexcept;
    void Advance(int frames) noexcept { FFrames += frames; }

private:
    std::int64_t FRate;
    std::int64_t FLead;
    std::int64_t FAnchorUs = 0;
    std::int64_t FFrames = 0;
};

// The thread of one device: runs its pass until told to end. A pass that raises is logged as a warning with
// `source`, and the next one comes after a pause of `retryDelay`; one that raises ESoundDeviceLost ends the
// thread after telling `onLost`.
class TAlsaDeviceThread {
public:
    using TPass = std::function<void(TAlsaDeviceThread&)>;
    using TLost = std::function<void(const std::string& message)>;
    TAlsaDeviceThread(TPass pass, std::string source, std::chrono::microseconds retryDelay, TLost onLost = {});
    // Ends the thread and waits for it.
    ~TAlsaDeviceThread();
    TAlsaDeviceThread(const TAlsaDeviceThread&) = delete;
    TAlsaDeviceThread& operator=(const TAlsaDeviceThread&) = delete;

    bool Terminated() const;
    // Waits `time` or until the thread is told to end (false then).
    bool Sleep(std::chrono::microseconds time);
    void CountBlock();
    std::uint64_t Blocks() const;
    bool WaitForBlocks(std::uint64_t count, std::chrono::milliseconds timeout) const;
    // Waits until the thread has ended by itself (its device went away); false when `timeout` passed first.
    bool WaitForStop(std::chrono::milliseconds timeout) const;

private:
    void Execute();

    TPass FPass;
    std::string FSource;
    std::chrono::microseconds FRetryDelay;
    TLost FOnLost;
    mutable std::mutex FLock;
    std::condition_variable FWake;
    mutable std::condition_variable FBlockDone;
    bool FTerminated = false;
    bool FEnded = false;
    std::uint64_t FBlocks = 0;
    std::thread FThread; // last: starts once the rest is set up
};

// A capture format the device is asked for.
struct TAlsaCaptureFormat {
    bool EightBit = false;
    unsigned Rate = 0;
    bool Resample = false; // through ALSA's rate conversion
    friend bool operator==(const TAlsaCaptureFormat&, const TAlsaCaptureFormat&) = default;
};

struct TAlsaDeviceOptions {
    // Asked before each capture format is tried; false refuses it as a device would. Empty: every one is tried.
    std::function<bool(const TAlsaCaptureFormat&)> AcceptCaptureFormat;
    // Times the pacing of a PCM without a clock of its own (TStreamPacer), to the millisecond. Null: the
    // monotonic clock, to the microsecond. Must outlive the device.
    IClock* PacingClock = nullptr;
};

// The open PCM handle; private to the back end.
struct TAlsaPcm;

class TAlsaSoundIn final : public TSoundInDevice {
public:
    TAlsaSoundIn(IVoicePath* client, bool force8Bit, TWaveSaver* recorder, TAlsaDeviceOptions options = {});
    ~TAlsaSoundIn() override;

    // Raises EDSCapture when the PCM cannot be opened or started; answers false when it takes no capture format
    // (logged and reported unless quiet, as TSoundDevice::OpenFailed).
    bool Open(const std::string& id) override;
    // Safe in every state.
    void Close() override;

    bool Use8Bit() const noexcept { return FUse8Bit; }
    bool Use11k() const noexcept { return FUse11k; }
    // Samples of one delivered block at 22050 per second.
    int BlockSamples() const noexcept { return FBlockSamples; }
    // Blocks delivered since the last Open (kept after Close).
    std::uint64_t Blocks() const;
    bool WaitForBlocks(std::uint64_t count, std::chrono::milliseconds timeout) const;

private:
    bool TryFormat(TAlsaPcm& pcm, const TAlsaCaptureFormat& format);
    void Pass(TAlsaDeviceThread& thread);
    void Deliver();

    TAlsaDeviceOptions FOptions;
    std::unique_ptr<TAlsaPcm> FPcm;
    bool FUse8Bit = false;
    bool FUse11k = false;
    int FBlockSamples = 0;
    int FPeriodFrames = 0; // frames of one block at the device rate
    int FBufferFrames = 0;
    int FFilled = 0; // frames of the block being read
    TStreamPacer FPacer{DeviceRate, 0};
    std::vector<std::uint8_t> FRead8;    // the block as read, 8-bit
    std::vector<std::int16_t> FRead16;   // the block as read, 16-bit
    std::vector<std::uint8_t> FStuffed8; // 8-bit block at 22050
    std::vector<std::int16_t> FBlock;    // 16-bit block at 22050, as delivered
    std::uint64_t FClosedBlocks = 0;
    std::unique_ptr<TAlsaDeviceThread> FThread;
};

class TAlsaSoundOut final : public TSoundOutDevice {
public:
    TAlsaSoundOut(IVoicePath* client, float soundVolume, TWaveSaver* recorder, TAlsaDeviceOptions options = {});
    ~TAlsaSoundOut() override;

    // Raises EDSound when the PCM cannot be opened in 16-bit mono at 22050 per second.
    bool Open(const std::string& id) override;
    // Safe in every state.
    void Close() override;
    // At least the lead blocks wait in the device when the next one is built.
    int EchoLagSamples() const noexcept override {
        return AlsaPlaybackLeadBlocks * (DSBlockSize.load(std::memory_order_relaxed) / 2) * VoiceRate / DeviceRate;
    }

    int BlockSamples() const noexcept { return FBlockSamples; }
    // Blocks written since the last Open (kept after Close).
    std::uint64_t Blocks() const;
    bool WaitForBlocks(std::uint64_t count, std::chrono::milliseconds timeout) const;

private:
    void Pass(TAlsaDeviceThread& thread);

    TAlsaDeviceOptions FOptions;
    std::unique_ptr<TAlsaPcm> FPcm;
    int FBlockSamples = 0;
    int FBufferFrames = 0;
    TStreamPacer FPacer{DeviceRate, 0};
    std::vector<std::int16_t> FBlock;
    std::uint64_t FClosedBlocks = 0;
    std::unique_ptr<TAlsaDeviceThread> FThread;
};

} // namespace qb
