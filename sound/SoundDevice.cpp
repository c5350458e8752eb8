/*
 * Implements the shared steps of the capture and playback devices. A capture block goes from
 * AppendCapture or AppendCapture8Bit into CaptureBuffer; ProcessCapture then down-samples it in
 * pieces into VoiceOut, high-pass filters it and runs the voice processor, and DeliverCapture
 * hands the voice to the client and the block to the recorder. For playback, FetchVoiceForBlock
 * pulls client voice into VoiceBuffer, and UpsampleMixAndOutput up-samples it into Buffer22k,
 * mixes in the queued event sounds and passes the block on. The event-sound queue is the only
 * state taken from other threads, always under FSoundQueueLock.
 */
#include "sound/SoundDevice.h"

#include "base/LogFile.h"
#include "sound/SoundErrors.h"
#include "sound/SoundFormat.h"
#include "sound/VoicePath.h"
#include "sound/WaveSaver.h"

#include <algorithm>
#include <cmath>

namespace qb {

namespace {

constexpr std::string_view OutputSource = "TSoundOutDevice.UpsampleMixAndOutput";

} // namespace

// ---- TSoundDevice ----

void TSoundDevice::DeviceLost(std::string_view source, const std::string& message) {
    // The device is marked inactive before the log and the handler, so anything they start already
    // sees it inactive.
    SetActive(false);
    Log(lvError, lcAll, source, message);
    // The handler replaces the user report: exactly one of the two runs.
    if (FLostHandler)
        FLostHandler(message);
    else
        ReportSoundError(message);
}

void TSoundDevice::OpenFailed(std::string_view source, const std::string& message) {
    if (FQuietOpen) {
        Log(lvDebug, lcAll, source, message);
        return;
    }
    Log(lvError, lcAll, source, message);
    ReportSoundError(message);
}

// ---- TSoundInDevice ----

TSoundInDevice::TSoundInDevice(IVoicePath* client, bool force8Bit, TWaveSaver* recorder) noexcept
    : TSoundDevice(client, recorder), FForce8Bit(force8Bit) {}

int TSoundInDevice::AppendCapture(const std::int16_t* samples, int count) {
    if (samples == nullptr || count <= 0) return 0;
    // Excess samples are dropped; with 21000 samples held, a 2048-sample block keeps 1056 and the
    // cut is logged.
    int taken = std::min(count, CaptureBufferSamples - FCaptureCount);
    std::copy_n(samples, taken, FCaptureBuffer.data() + FCaptureCount);
    FCaptureCount += taken;
    if (taken < count)
        LogFmt(lvError, lcAll, "TSoundInDevice.AppendCapture", "capture block cut: %1 of %2 samples kept",
               {taken, count});
    return taken;
}

int TSoundInDevice::AppendCapture8Bit(const std::uint8_t* samples, int count) {
    if (samples == nullptr || count <= 0) return 0;
    int taken = std::min(count, CaptureBufferSamples - FCaptureCount);
    for (int i = 0; i < taken; ++i)
        FCaptureBuffer[static_cast<std::size_t>(FCaptureCount + i)] = Convert8BitSample(samples[i]);
    FCaptureCount += taken;
    if (taken < count)
        LogFmt(lvError, lcAll, "TSoundInDevice.AppendCapture8Bit", "capture block cut: %1 of %2 samples kept",
               {taken, count});
    return taken;
}

void TSoundInDevice::ProcessCapture() noexcept {
    // VoiceOut holds only this call's output; the high-pass filter and the processor work on that
    // alone.
    FVoiceCount = 0;
    int taken = 0;
    // A full CaptureBuffer on top of the pending rest would not fit DownInput at once; in pieces it does, and
    // the output (4 per 11) still fits VoiceOut.
    do {
        // Each piece is limited to the room left in DownInput, so CaptureBuffer and the pending
        // rest are fed over several passes.
        int n = std::min(FCaptureCount - taken, DownInputSamples - FDownPending);
        for (int i = 0; i < n; ++i)
            FDownInput[static_cast<std::size_t>(FDownPending + i)] =
                static_cast<float>(FCaptureBuffer[static_cast<std::size_t>(taken + i)]);
        FDownPending += n;
        taken += n;
        int consumed = FDownPending;
        FVoiceCount += Downsample(FDownState, consumed, FDownInput.data(), FVoiceOut.data() + FVoiceCount);
        // Any input past `consumed` stays pending and is moved to the front for the next piece or
        // block.
        std::copy(FDownInput.begin() + consumed, FDownInput.begin() + FDownPending, FDownInput.begin());
        FDownPending -= consumed;
    } while (taken < FCaptureCount);
    FCaptureCount = 0;
    HighPass(FHighPassState, FVoiceOut.data(), FVoiceCount);
    FProcessor.Process(FVoiceOut.data(), FVoiceCount);
}

void TSoundInDevice::SetVoiceProcessing(const TVoiceProcessing& settings, TFarEndRing* far, int farHoldBack) {
    FProcessor.Configure(settings, far, farHoldBack);
    // The hold-back is kept only while echo cancellation is on; otherwise it reads 0.
    FFarHoldBack = FProcessor.Settings().EchoCancellation ? farHoldBack : 0;
}

void TSoundInDevice::SetFarHoldBack(int farHoldBack) noexcept {
    // Ignored when echo cancellation is off or the value is unchanged.
    if (!FProcessor.Settings().EchoCancellation || farHoldBack == FFarHoldBack) return;
    FProcessor.SetFarHoldBack(farHoldBack);
    FFarHoldBack = farHoldBack;
}

void TSoundInDevice::DeliverCapture(std::int16_t* block, int count, bool zeroStuffed) {
    // A null block counts as zero samples for the recorder.
    if (block == nullptr || count < 0) count = 0;
    TWaveSaver* recorder = Recorder();
    // Interpolation runs only when a recorder is set, since only the recorder uses the block
    // itself.
    if (recorder != nullptr && zeroStuffed) HalfBandInterpolate(FHalfBandState, block, count);
    float gain = 0.0f;
    bool sent = Client() != nullptr && Client()->StoreSoundData(FVoiceOut.data(), FVoiceCount, gain);
    // When the client did not take the voice, the recorder gets null in place of the block, with
    // the gain the client left.
    if (recorder != nullptr) recorder->AddInput(sent ? block : nullptr, static_cast<std::size_t>(count), gain);
}

// ---- TSoundOutDevice ----

TSoundOutDevice::TSoundOutDevice(IVoicePath* client, float soundVolume, TWaveSaver* recorder)
    : TSoundDevice(client, recorder), FSoundVolume(soundVolume) {
    // PlaySound caps the queue at this size, so a push under the lock never has to allocate.
    FSoundQueue.reserve(MaxQueuedSounds);
}

int TSoundOutDevice::FetchCount(int n, int buffered) noexcept {
    // 2.75625 is 22050 / 8000. For n 2048 and buffered 0: (4096 / 2.75625 + 24) / 2 = 755.04,
    // giving 755. With 1000 buffered it gives 574.
    return static_cast<int>(std::lrint(((2.0 * n - buffered) / 2.75625 + 24.0) / 2.0));
}

void TSoundOutDevice::FetchVoice(float* buffer, int n) {
    if (buffer == nullptr || n <= 0) return;
    bool mixed = Client() != nullptr && Client()->MixPlayback(buffer, n);
    // Silence also goes to the far end, so the echo canceller's far end keeps pace with what is
    // played.
    if (!mixed) std::fill_n(buffer, n, 0.0f);
    if (FFarEnd != nullptr) FFarEnd->Push(buffer, n);
}

int TSoundOutDevice::FetchVoiceSamples(int count) {
    // A negative FetchCount becomes 0, and a count is cut to VoiceBuffer's free room.
    count = std::clamp(count, 0, VoiceBufferSamples - FVoiceBufferCount);
    FetchVoice(FVoiceBuffer.data() + FVoiceBufferCount, count);
    FVoiceBufferCount += count;
    return count;
}

int TSoundOutDevice::FetchVoiceForBlock(int n) {
    return FetchVoiceSamples(FetchCount(n, F22kbufsize));
}

void TSoundOutDevice::Upsample22k() {
    // Only as much voice as Buffer22k has room for; the rest waits in VoiceBuffer.
    int room = Buffer22kSamples - F22kbufsize;
    // The integer division takes whole up-sampler blocks only, so the output fits the room in
    // Buffer22k.
    int consumed = std::min(FVoiceBufferCount, room / UpBlockOut * UpBlockIn);
    int produced = Upsample(FUpState, consumed, FVoiceBuffer.data(), FUpOutput.data());
    for (int i = 0; i < produced; ++i)
        FBuffer22k[static_cast<std::size_t>(F22kbufsize + i)] = FloatToSample(FUpOutput[static_cast<std::size_t>(i)]);
    F22kbufsize += produced;
    std::copy(FVoiceBuffer.begin() + consumed, FVoiceBuffer.begin() + FVoiceBufferCount, FVoiceBuffer.begin());
    FVoiceBufferCount -= consumed;
}

void TSoundOutDevice::UpsampleMixAndOutput(std::int16_t* output, int n) {
    if (n < 0 || n > Buffer22kSamples || (output == nullptr && n > 0))
        throw ESoundDevice("UpsampleMixAndOutput: block of " + std::to_string(n) + " samples");
    Upsample22k();
    // On an underrun the shortfall is filled with silence and logged, so the block still has n
    // samples.
    if (F22kbufsize < n) {
        LogFmt(lvError, lcAll, OutputSource, "22k buffer: %1, Samples: %2 ", {F22kbufsize, n});
        std::fill(FBuffer22k.begin() + F22kbufsize, FBuffer22k.begin() + n, std::int16_t{0});
        F22kbufsize = n;
    }
    Mix(output, n);
    std::copy(FBuffer22k.begin() + n, FBuffer22k.begin() + F22kbufsize, FBuffer22k.begin());
    F22kbufsize -= n;
    if (F22kbufsize > Buffer22kHighWater) LogFmt(lvError, lcAll, OutputSource, "F22kbufsize= %1", {F22kbufsize});
    if (TWaveSaver* recorder = Recorder()) recorder->AddOutput(output, static_cast<std::size_t>(n));
}

void TSoundOutDevice::Mix(std::int16_t* output, int n) {
    int sourceCount = 0;
    {
        std::lock_guard lock(FSoundQueueLock);
        // Walks the queue newest first; erase returns the next entry, and the loop then steps back
        // from it.
        for (auto it = FSoundQueue.end(); it != FSoundQueue.begin() && sourceCount < MaxQueuedSounds;) {
            --it;
            // A sound that ends here is erased, but its TMixSource still shares the samples until
            // mixing is done.
            int take = std::min(n, it->Count - it->Position);
            FSources[static_cast<std::size_t>(sourceCount++)] =
                TMixSource{it->Samples, it->Samples->data() + it->Position, take};
            it->Position += take;
            if (it->Position >= it->Count) it = FSoundQueue.erase(it);
        }
    }
    if (sourceCount == 0) {
        // With no event sounds the voice is copied unchanged.
        std::copy_n(FBuffer22k.begin(), n, output);
        return;
    }
    const double volume = SoundVolume();
    for (int i = 0; i < n; ++i) {
        int sum = 0;
        for (int s = 0; s < sourceCount; ++s) {
            const TMixSource& source = FSources[static_cast<std::size_t>(s)];
            if (i < source.Count) sum += source.Samples[i];
        }
        // The volume scales only the event sounds; the voice is added unscaled, then clamped.
        // Sounds summing to 40000 at 0.7 give 28000, and with voice 6000 the total 34000 clamps to
        // 32767.
        sum = static_cast<int>(std::lrint(sum * volume)) + FBuffer22k[static_cast<std::size_t>(i)];
        output[i] = static_cast<std::int16_t>(std::clamp(sum, -32768, 32767));
    }
    // Resetting the sources releases their shares of the sample vectors.
    for (int s = 0; s < sourceCount; ++s)
        FSources[static_cast<std::size_t>(s)] = TMixSource{};
}

bool TSoundOutDevice::PlaySound(std::shared_ptr<const std::vector<std::int16_t>> samples) {
    if (!samples) return false;
    // Sizes above the int range are cut to 0x7FFFFFFF samples.
    int count = static_cast<int>(std::min<std::size_t>(samples->size(), 0x7FFFFFFF));
    std::lock_guard lock(FSoundQueueLock);
    // The cap keeps the reserved capacity and Mix's fixed source array large enough.
    if (FSoundQueue.size() >= static_cast<std::size_t>(MaxQueuedSounds)) return false;
    FSoundQueue.push_back(TQueuedSound{std::move(samples), count, 0});
    return true;
}

bool TSoundOutDevice::PlaySound(const std::int16_t* samples, int count) {
    if (count < 0 || (samples == nullptr && count > 0)) return false;
    // A count of 0 queues an empty sound, which the next Mix takes nothing from and erases.
    return PlaySound(std::make_shared<const std::vector<std::int16_t>>(samples, samples + count));
}

void TSoundOutDevice::StopSounds() {
    std::lock_guard lock(FSoundQueueLock);
    FSoundQueue.clear();
}

bool TSoundOutDevice::SoundsPending() const {
    std::lock_guard lock(FSoundQueueLock);
    return !FSoundQueue.empty();
}

} // namespace qb
