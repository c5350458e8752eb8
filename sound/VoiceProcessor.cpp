/*
 * Runs captured voice through libspeex's preprocessor for noise suppression and, when asked, its
 * echo canceller, FrameSamples at a time. Process writes each sample into FIn and hands back the
 * same slot of FOut, so output lags input by one frame; when FIn fills, ProcessFrame cancels echo
 * against a frame taken from TFarEndRing and runs the preprocessor. The playback side pushes
 * far-end samples into the ring, and only the processor registered through Restart may take them,
 * after an initial hold-back. Configure rebuilds everything from the settings, and Release tears
 * it down and detaches from the ring.
 */
#include "sound/VoiceProcessor.h"

#include "sound/SoundFormat.h"

#include <algorithm>
#include <cmath>
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

namespace qb {

namespace {

std::int16_t ToSample(float v) noexcept {
    // Clamps to the 16-bit range and rounds to nearest; 40000.0 becomes 32767 and -3.6 becomes -4.
    return static_cast<std::int16_t>(std::lrint(std::clamp(v, -32768.0f, 32767.0f)));
}

} // namespace

std::string_view NoiseSuppressionName(TNoiseSuppression level) noexcept {
    // Off and any value outside the enumeration fall through to "off".
    switch (level) {
    case TNoiseSuppression::Low:
        return "low";
    case TNoiseSuppression::Medium:
        return "medium";
    case TNoiseSuppression::High:
        return "high";
    case TNoiseSuppression::Off:
        break;
    }
    return "off";
}

std::optional<TNoiseSuppression> ParseNoiseSuppression(std::string_view name) noexcept {
    // Exact, case-sensitive match against each level's name; any other text gives nullopt.
    for (auto level :
         {TNoiseSuppression::Off, TNoiseSuppression::Low, TNoiseSuppression::Medium, TNoiseSuppression::High})
        if (NoiseSuppressionName(level) == name) return level;
    return std::nullopt;
}

int NoiseSuppressionDb(TNoiseSuppression level) noexcept {
    switch (level) {
    case TNoiseSuppression::Low:
        return -15;
    case TNoiseSuppression::Medium:
        return -25;
    case TNoiseSuppression::High:
        return -35;
    case TNoiseSuppression::Off:
        break;
    }
    return 0;
}

void TFarEndRing::Push(const float* samples, int count) noexcept {
    // Nothing is stored until a consumer has registered through Restart.
    if (samples == nullptr || count <= 0 || !FWanted.load(std::memory_order_acquire)) return;
    // Indices are free-running 32-bit counters: write - read is the fill level even across
    // wraparound, and slots are taken modulo Samples.
    std::uint32_t write = FWrite.load(std::memory_order_relaxed);
    std::uint32_t read = FRead.load(std::memory_order_acquire);
    // A full ring means nobody takes the far end; the newest samples wait until somebody does.
    int n = std::min(count, static_cast<int>(Samples - (write - read)));
    for (int i = 0; i < n; ++i)
        FRing[(write + static_cast<std::uint32_t>(i)) % Samples] = ToSample(samples[i]);
    // Release order makes the samples visible before Take sees the new write index.
    FWrite.store(write + static_cast<std::uint32_t>(n), std::memory_order_release);
}

void TFarEndRing::Take(std::int16_t* frame, int count, const void* consumer) noexcept {
    count = std::clamp(count, 0, BacklogSamples);
    // A caller that finds the lock busy or is not the registered consumer gets silence instead of
    // waiting.
    std::unique_lock lock(FConsumerLock, std::try_to_lock);
    if (!lock.owns_lock() || consumer != FConsumer) {
        std::fill(frame, frame + count, std::int16_t{0});
        return;
    }
    std::uint32_t read = FRead.load(std::memory_order_relaxed);
    std::uint32_t write = FWrite.load(std::memory_order_acquire);
    auto waiting = static_cast<int>(write - read);
    // Before the first take, waits until the hold-back plus a whole frame is queued; a hold-back
    // of 320 with count 160 needs 480 samples.
    if (!FStarted && waiting < FHoldBack + count) {
        std::fill(frame, frame + count, std::int16_t{0});
        return;
    }
    FStarted = true;
    // Drops the oldest samples beyond BacklogSamples so the far end never trails capture by more
    // than that.
    if (waiting > BacklogSamples) {
        read += static_cast<std::uint32_t>(waiting - BacklogSamples);
        waiting = BacklogSamples;
    }
    int n = std::min(waiting, count);
    for (int i = 0; i < n; ++i)
        frame[i] = FRing[(read + static_cast<std::uint32_t>(i)) % Samples];
    // A short ring pads the rest of the frame with zeros.
    std::fill(frame + n, frame + count, std::int16_t{0});
    FRead.store(read + static_cast<std::uint32_t>(n), std::memory_order_release);
}

void TFarEndRing::Restart(bool wanted, int holdBack, const void* consumer) noexcept {
    std::lock_guard lock(FConsumerLock);
    // A release only acts for the current consumer, so an old processor cannot detach a newer one.
    if (!wanted && consumer != FConsumer) return;
    FConsumer = wanted ? consumer : nullptr;
    FHoldBack = std::clamp(holdBack, 0, BacklogSamples / 2);
    FStarted = false;
    FWanted.store(wanted, std::memory_order_release);
    // Discards everything queued, so the new consumer starts from fresh far-end samples.
    FRead.store(FWrite.load(std::memory_order_acquire), std::memory_order_release);
}

TVoiceProcessor::~TVoiceProcessor() {
    Release();
}

void TVoiceProcessor::Release() noexcept {
    // Detaches from the ring before destroying state; repeat calls find null pointers and do
    // nothing more.
    if (FFar != nullptr) FFar->Restart(false, 0, this);
    FFar = nullptr;
    if (FPreprocess != nullptr) speex_preprocess_state_destroy(FPreprocess);
    if (FEcho != nullptr) speex_echo_state_destroy(FEcho);
    FPreprocess = nullptr;
    FEcho = nullptr;
    FSettings = {};
}

void TVoiceProcessor::Configure(const TVoiceProcessing& settings, TFarEndRing* far, int farHoldBack) {
    Release();
    FIn.fill(0);
    FOut.fill(0);
    FPending = 0;
    // With no processing requested FPreprocess stays null and Process leaves samples untouched.
    if (!settings.Any()) return;
    FPreprocess = speex_preprocess_state_init(FrameSamples, VoiceRate);
    if (FPreprocess == nullptr) return;
    int off = 0;
    speex_preprocess_ctl(FPreprocess, SPEEX_PREPROCESS_SET_AGC, &off);
    speex_preprocess_ctl(FPreprocess, SPEEX_PREPROCESS_SET_DEREVERB, &off);
    // The residual echo suppression works through the same gains as the denoiser, so echo cancellation on
    // its own still runs it, with the noise left (almost) alone.
    int denoise = 1;
    speex_preprocess_ctl(FPreprocess, SPEEX_PREPROCESS_SET_DENOISE, &denoise);
    // Off passes -1 instead of 0; Low gives -15.
    int suppress = settings.Suppression == TNoiseSuppression::Off ? -1 : NoiseSuppressionDb(settings.Suppression);
    speex_preprocess_ctl(FPreprocess, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &suppress);
    if (settings.EchoCancellation && far != nullptr) {
        FEcho = speex_echo_state_init(FrameSamples, EchoTailSamples);
        // A failed canceller drops the whole configuration, preprocessor included.
        if (FEcho == nullptr) {
            Release();
            return;
        }
        // Told it runs at 8000 per second, the canceller's input notch eats into the voice's fundamental
        // (about -4 dB on a low voice); at the next rate up its notch stays below the high-pass filter's edge.
        int rate = 2 * VoiceRate;
        speex_echo_ctl(FEcho, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
        speex_preprocess_ctl(FPreprocess, SPEEX_PREPROCESS_SET_ECHO_STATE, FEcho);
        FFar = far;
        FFar->Restart(true, farHoldBack, this);
    }
    FSettings = settings;
    // Echo cancellation is reported only when a canceller exists, so it reads false when far was
    // null.
    FSettings.EchoCancellation = FEcho != nullptr;
}

void TVoiceProcessor::SetFarHoldBack(int farHoldBack) noexcept {
    // Restart also empties the ring, so the hold-back is waited out again.
    if (FFar != nullptr) FFar->Restart(true, farHoldBack, this);
}

void TVoiceProcessor::ProcessFrame() noexcept {
    std::int16_t* frame = FIn.data();
    if (FEcho != nullptr) {
        // Take gives silence when this processor is not the ring's consumer, so the canceller
        // still gets a full frame.
        FFar->Take(FFarFrame.data(), FrameSamples, this);
        speex_echo_cancellation(FEcho, FIn.data(), FFarFrame.data(), FCancelled.data());
        frame = FCancelled.data();
    }
    speex_preprocess_run(FPreprocess, frame);
    // These samples are handed back by Process during the next frame.
    std::copy(frame, frame + FrameSamples, FOut.begin());
}

void TVoiceProcessor::Process(float* samples, int count) noexcept {
    if (FPreprocess == nullptr || samples == nullptr) return;
    for (int i = 0; i < count; ++i) {
        // FPending persists across calls, so blocks need not be aligned to frames.
        auto k = static_cast<std::size_t>(FPending);
        FIn[k] = ToSample(samples[i]);
        samples[i] = FOut[k];
        if (++FPending == FrameSamples) {
            ProcessFrame();
            FPending = 0;
        }
    }
}

} // namespace qb
