#pragma once

// The device side of the voice engine: a capture device turns 22050-per-second 16-bit blocks into 8000-per-second
// voice for the client, a playback device turns the client's mix into 22050-per-second blocks with the queued
// event sounds mixed in. Back ends (Wave-like block devices, files, ...) derive from these and call the hooks:
//   capture:  AppendCapture / AppendCapture8Bit, ProcessCapture, DeliverCapture;
//   playback: FetchVoiceForBlock (or FetchVoice + VoiceBufferCount), UpsampleMixAndOutput.
// All buffers are fixed arrays inside the objects; nothing here allocates per block.
//
// Ownership: the client and the recorder are not owned and must outlive the device.
// Threading: the hooks of one device run on the one thread its back end delivers blocks on. The event-sound
// queue (PlaySound, StopSounds, SoundsPending) and SetSoundVolume may be called from any thread.

#include "base/Exception.h"
#include "sound/Filters.h"
#include "sound/VoiceProcessor.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

class IVoicePath;
class TWaveSaver;

// A hook called against its contract (a block larger than the device's buffers).
QB_DECLARE_EXCEPTION(ESoundDevice, Exception);
// Raised inside a back end's thread when its stream cannot go on: the device or its sound server went away.
QB_DECLARE_EXCEPTION(ESoundDeviceLost, ESoundDevice);

constexpr int CaptureBufferSamples = 22056;
constexpr int DownInputSamples = 22056;
constexpr int VoiceOutSamples = 8192;
constexpr int VoiceBufferSamples = 4096;
constexpr int Buffer22kSamples = 11026;
// Waiting up-sampled voice above this is logged after a block.
constexpr int Buffer22kHighWater = 5000;
constexpr float DefaultSoundVolume = 0.7f;
// Event sounds queued at once on one playback device; PlaySound refuses more, so that the mix step can keep
// its sources in a fixed array.
constexpr int MaxQueuedSounds = 32;

// 8-bit unsigned capture sample to 16 bits: value x 255 - 32640 (0 -> -32640, 128 -> 0, 255 -> 32385).
constexpr std::int16_t Convert8BitSample(std::uint8_t value) noexcept {
    return static_cast<std::int16_t>(int{value} * 255 - 32640);
}

// Told once, on the device's thread, that the device went away for good; must not wait for that thread.
using TDeviceLostHandler = std::function<void(const std::string& message)>;

class TSoundDevice {
public:
    TSoundDevice(IVoicePath* client, TWaveSaver* recorder) noexcept : FClient(client), FRecorder(recorder) {}
    TSoundDevice(const TSoundDevice&) = delete;
    TSoundDevice& operator=(const TSoundDevice&) = delete;
    // A base destructor cannot reach the derived Close, so every concrete device closes itself in its own
    // destructor when Active.
    virtual ~TSoundDevice() = default;

    // Opens the device in its back end's format and starts it; Active on success.
    virtual bool Open(const std::string& id) = 0;
    // Stops the device and releases its buffers; not Active afterwards.
    virtual void Close() = 0;
    // Voice samples (8000 per second) that lie at least between a block handed over for playback and its
    // sound, or between a sound and its captured block handed over: the echo canceller holds the far end back
    // by the two devices' sum.
    virtual int EchoLagSamples() const noexcept { return 0; }

    bool Active() const noexcept { return FActive.load(std::memory_order_acquire); }
    IVoicePath* Client() const noexcept { return FClient; }
    TWaveSaver* Recorder() const noexcept { return FRecorder; }

    // Both before Open. Without a lost handler a lost device tells the user itself (ReportSoundError).
    void SetLostHandler(TDeviceLostHandler handler) { FLostHandler = std::move(handler); }
    // Quiet: Open failures are only logged, at debug level; for an owner that tries again and again.
    void SetQuietOpen(bool quiet) noexcept { FQuietOpen = quiet; }
    bool QuietOpen() const noexcept { return FQuietOpen; }

protected:
    void SetActive(bool active) noexcept { FActive.store(active, std::memory_order_release); }
    // For the back end's thread, once: the device cannot go on. Inactive, logged as an error of `source`, then
    // the lost handler is told.
    void DeviceLost(std::string_view source, const std::string& message);
    // For Open: logs the failure as an error of `source` and tells the user, unless quiet.
    void OpenFailed(std::string_view source, const std::string& message);

private:
    std::atomic<bool> FActive{false};
    IVoicePath* FClient;
    TWaveSaver* FRecorder;
    TDeviceLostHandler FLostHandler;
    bool FQuietOpen = false;
};

class TSoundInDevice : public TSoundDevice {
public:
    TSoundInDevice(IVoicePath* client, bool force8Bit, TWaveSaver* recorder) noexcept;

    // Appends a finished device block to CaptureBuffer at CaptureCount. Samples that do not fit are cut
    // (and logged); returns the number taken.
    int AppendCapture(const std::int16_t* samples, int count);
    int AppendCapture8Bit(const std::uint8_t* samples, int count);

    // Before Open: noise suppression and echo cancellation (against `far`, which must outlive the device, held
    // back by `farHoldBack` samples) for the captured voice. Their library states live as long as the device.
    void SetVoiceProcessing(const TVoiceProcessing& settings, TFarEndRing* far, int farHoldBack = 0);
    const TVoiceProcessing& VoiceProcessing() const noexcept { return FProcessor.Settings(); }
    int FarHoldBack() const noexcept { return FFarHoldBack; }
    // While open: the playback device changed, and with it what is buffered between far end and echo.
    void SetFarHoldBack(int farHoldBack) noexcept;

    // CaptureBuffer -> DownInput -> down-sampled into VoiceOut -> high-pass filtered in place -> noise
    // suppression and echo cancellation, when on.
    void ProcessCapture() noexcept;
    // Hands VoiceOut to the client and the block to the recorder. A zero-stuffed block (captured at half the
    // rate) is first interpolated in place when there is a recorder to hear it.
    void DeliverCapture(std::int16_t* block, int count, bool zeroStuffed);

    bool Force8Bit() const noexcept { return FForce8Bit; }
    int CaptureCount() const noexcept { return FCaptureCount; }
    int DownPending() const noexcept { return FDownPending; }
    int VoiceCount() const noexcept { return FVoiceCount; }
    const float* VoiceOut() const noexcept { return FVoiceOut.data(); }

private:
    std::array<std::int16_t, CaptureBufferSamples> FCaptureBuffer{};
    int FCaptureCount = 0;
    std::array<float, DownInputSamples> FDownInput{};
    int FDownPending = 0;
    std::array<float, VoiceOutSamples> FVoiceOut{};
    int FVoiceCount = 0;
    THighPassState FHighPassState;
    TVoiceProcessor FProcessor;
    int FFarHoldBack = 0;
    THalfBandState FHalfBandState;
    TDownState FDownState;
    bool FForce8Bit;
};

class TSoundOutDevice : public TSoundDevice {
public:
    TSoundOutDevice(IVoicePath* client, float soundVolume, TWaveSaver* recorder);

    // Voice samples at 8000 per second to fetch before a block of `n` device samples when `buffered` device
    // samples are still waiting: ((2n - buffered) / 2.75625 + 24) / 2, rounded. May be negative.
    static int FetchCount(int n, int buffered) noexcept;

    // Before Open: where the voice played goes as the echo canceller's far end (null: nowhere); must outlive
    // the device.
    void SetFarEnd(TFarEndRing* far) noexcept { FFarEnd = far; }

    // Asks the client for `n` samples into `buffer` (silence when it has nothing), and hands them on as the far
    // end. `buffer` must hold n.
    void FetchVoice(float* buffer, int n);
    // FetchVoice of `count` samples at the end of VoiceBuffer, cut to the room left (and to 0 when negative);
    // returns the number fetched, already added to VoiceBufferCount.
    int FetchVoiceSamples(int count);
    // The back ends' step before a block of `n` samples: FetchVoiceSamples(FetchCount(n, F22kbufsize)).
    int FetchVoiceForBlock(int n);

    // Up-samples the waiting voice, mixes `n` samples (0 .. Buffer22kSamples; ESoundDevice otherwise) with the
    // event sounds into `output` and hands them to the recorder.
    void UpsampleMixAndOutput(std::int16_t* output, int n);

    // Queues an event sound from its start. The entry shares the samples, so unloading the sound meanwhile is
    // harmless. False when MaxQueuedSounds are queued already.
    bool PlaySound(std::shared_ptr<const std::vector<std::int16_t>> samples);
    // Copies `count` samples and queues them.
    bool PlaySound(const std::int16_t* samples, int count);
    void StopSounds();
    bool SoundsPending() const;

    void SetSoundVolume(float volume) noexcept { FSoundVolume.store(volume, std::memory_order_relaxed); }
    float SoundVolume() const noexcept { return FSoundVolume.load(std::memory_order_relaxed); }
    int VoiceBufferCount() const noexcept { return FVoiceBufferCount; }
    int Buffered22k() const noexcept { return F22kbufsize; }

private:
    struct TQueuedSound {
        std::shared_ptr<const std::vector<std::int16_t>> Samples;
        int Count = 0;
        int Position = 0;
    };
    struct TMixSource {
        // Keeps a sound that is removed from the queue meanwhile alive until the block is mixed.
        std::shared_ptr<const std::vector<std::int16_t>> Keep;
        const std::int16_t* Samples = nullptr;
        int Count = 0;
    };

    void Upsample22k();
    void Mix(std::int16_t* output, int n);

    TUpState FUpState;
    mutable std::mutex FSoundQueueLock;
    std::vector<TQueuedSound> FSoundQueue; // capacity reserved once
    alignas(16) std::array<float, VoiceBufferSamples> FVoiceBuffer{};
    int FVoiceBufferCount = 0;
    std::array<std::int16_t, Buffer22kSamples> FBuffer22k{};
    int F22kbufsize = 0;
    std::atomic<float> FSoundVolume;
    TFarEndRing* FFarEnd = nullptr;
    // Scratch of the up-sampler: 22 outputs per 8 inputs of a full VoiceBuffer.
    std::array<float, VoiceBufferSamples / UpBlockIn * UpBlockOut> FUpOutput{};
    // The event sounds of the block being mixed, the voice last.
    std::array<TMixSource, MaxQueuedSounds + 1> FSources{};
};

} // namespace qb
