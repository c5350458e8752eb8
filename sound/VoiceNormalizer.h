#pragma once

// Automatic gain control for the outgoing voice (floats in 16-bit units). Every 800 input samples (100 ms,
// counted across blocks) the gain is steered towards bringing that window's input peak to 70 % of full scale,
// by at most 1.0 per window and within 0.1 .. 100; a sample that would clip is clamped and the gain backs off
// at once by the last adjustment. Only blocks that are actually sent pass through it; it is never reset.
// Owned by the client; not thread-safe. Never allocates.

#include <cstdint>

namespace qb {

class TVoiceNormalizer {
public:
    // Scales the samples in place; returns the gain after the block.
    float Process(float* samples, int count) noexcept;

    std::int32_t Count() const noexcept { return FCount; }
    float Peak() const noexcept { return FPeak; }
    float Gain() const noexcept { return FGain; }
    float BaseGain() const noexcept { return FBaseGain; }
    float Step() const noexcept { return FStep; }

private:
    std::int32_t FCount = 0;
    float FPeak = 2000.0f;
    float FGain = 1.0f;
    float FBaseGain = 1.0f;
    float FStep = 1.0f;
};

} // namespace qb
