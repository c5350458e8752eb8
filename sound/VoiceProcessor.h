#pragma once

// Noise suppression and acoustic echo cancellation for the captured voice (floats in 16-bit units, 8000
// samples per second), on SpeexDSP's preprocessor and echo canceller. The far end is what the client plays:
// the playback thread hands it over through a preallocated single-producer, single-consumer ring, which
// outlives the devices on either side of it.
//
// Process works in frames of FrameSamples: while any stage is on the capture comes out Delay() samples late
// (one frame of collecting, one inside the preprocessor); with both off it leaves the samples untouched.
//
// Threading: Configure and Release belong to whoever opens and closes the capture device, while no capture
// runs; Process runs on the capture thread, TFarEndRing::Push on the playback thread. Neither allocates.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

struct SpeexEchoState_;
struct SpeexPreprocessState_;

namespace qb {

enum class TNoiseSuppression : std::uint8_t { Off, Low, Medium, High };

struct TVoiceProcessing {
    TNoiseSuppression Suppression = TNoiseSuppression::Off;
    bool EchoCancellation = false;
    bool Any() const noexcept { return Suppression != TNoiseSuppression::Off || EchoCancellation; }
    friend bool operator==(const TVoiceProcessing&, const TVoiceProcessing&) = default;
};

// "off", "low", "medium", "high".
std::string_view NoiseSuppressionName(TNoiseSuppression level) noexcept;
std::optional<TNoiseSuppression> ParseNoiseSuppression(std::string_view name) noexcept;
// The most a level takes off the noise, in dB (negative; 0 for Off).
int NoiseSuppressionDb(TNoiseSuppression level) noexcept;

// The far end on its way from the playback thread (the one producer) to the capture thread (the one consumer).
class TFarEndRing {
public:
    static constexpr int Samples = 16384;
    // Far-end samples beyond this many waiting are dropped, so that the far end cannot lag ever further behind.
    static constexpr int BacklogSamples = 8192;

    // The samples just fetched for playback; dropped while nobody wants them or when the ring is full.
    void Push(const float* samples, int count) noexcept;
    // Consumer: fills `frame` with the next `count` (at most BacklogSamples) far-end samples, silence for
    // those not played yet. After a restart it hands out silence until the hold-back and a frame are waiting:
    // a sample handed over for playback is heard only once the buffers between have played, and the capture
    // of that sound is handed over later still.
    void Take(std::int16_t* frame, int count, const void* consumer = nullptr) noexcept;
    // Forgets what waits, says whether to keep what comes and how many samples to hold back (0 ..
    // BacklogSamples / 2). The last consumer to want the far end is the only one served: while a device
    // replaced by a recovery and its successor overlap, the old one gets silence and cannot switch the far
    // end off for the new one.
    void Restart(bool wanted, int holdBack = 0, const void* consumer = nullptr) noexcept;

private:
    std::atomic<bool> FWanted{false};
    // Guards the consumer's side; the capture thread only tries it and takes silence when it is busy.
    std::mutex FConsumerLock;
    const void* FConsumer = nullptr;
    int FHoldBack = 0;
    bool FStarted = false;
    std::array<std::int16_t, Samples> FRing{};
    std::atomic<std::uint32_t> FWrite{0}; // by the producer only
    std::atomic<std::uint32_t> FRead{0};  // by the consumer only
};

class TVoiceProcessor {
public:
    static constexpr int FrameSamples = 160;
    // Echo paths up to this long beyond the far end's hold-back (the part of the buffering that nobody knows
    // before the streams run, and the room) are cancelled.
    static constexpr int EchoTailSamples = 2048;

    TVoiceProcessor() noexcept = default;
    ~TVoiceProcessor();
    TVoiceProcessor(const TVoiceProcessor&) = delete;
    TVoiceProcessor& operator=(const TVoiceProcessor&) = delete;

    // Creates the library states the settings need (freeing any others) and starts from an empty frame and
    // far end. With both off nothing is created; echo cancellation needs `far`, which must outlive this, held
    // back by `farHoldBack` samples (TFarEndRing::Restart).
    void Configure(const TVoiceProcessing& settings, TFarEndRing* far = nullptr, int farHoldBack = 0);
    // With echo cancellation on: the far end is held back by `farHoldBack` samples from now on (a playback
    // device with another lag came in); forgets the far end waiting.
    void SetFarHoldBack(int farHoldBack) noexcept;
    // Frees the library states; Process passes the samples through until the next Configure.
    void Release() noexcept;
    const TVoiceProcessing& Settings() const noexcept { return FSettings; }
    int Delay() const noexcept { return FPreprocess != nullptr ? 2 * FrameSamples : 0; }

    // The captured samples, in place.
    void Process(float* samples, int count) noexcept;

private:
    void ProcessFrame() noexcept;

    TVoiceProcessing FSettings;
    SpeexEchoState_* FEcho = nullptr;
    SpeexPreprocessState_* FPreprocess = nullptr;
    std::array<std::int16_t, FrameSamples> FIn{};
    std::array<std::int16_t, FrameSamples> FOut{};
    std::array<std::int16_t, FrameSamples> FFarFrame{};
    std::array<std::int16_t, FrameSamples> FCancelled{};
    int FPending = 0;
    TFarEndRing* FFar = nullptr;
};

} // namespace qb
