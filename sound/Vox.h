#pragma once

// Voice activation: decides block by block whether captured audio (floats in 16-bit units, 8000 samples per
// second) is speech, and keeps saying so for one second after the last loud block so that short pauses inside
// a sentence do not cut words. Owned by the client; not thread-safe. Never allocates.

#include <cstdint>

namespace qb {

class TVox {
public:
    // level: sensitivity 0 (deaf) .. 1000 (everything at or above 1 counts); higher is more sensitive.
    explicit TVox(std::int32_t level) noexcept : FLevel(level) {}

    // Forgets any pending hold time (mute, push-to-talk key down).
    void Reset() noexcept { FHoldLeft = 0; }
    void SetLevel(std::int32_t level) noexcept { FLevel = level; }
    // True for a block whose mean absolute value reaches the threshold of the current level, and for the
    // following blocks until they together span HoldSamples.
    bool IsVoice(const float* samples, int count) noexcept;

    // 32767 raised to (1000 - level) / 1000.
    static float ThresholdFor(std::int32_t level) noexcept;

    std::int32_t HoldSamples() const noexcept { return FHoldSamples; }
    std::int32_t Level() const noexcept { return FLevel; }
    std::int32_t HoldLeft() const noexcept { return FHoldLeft; }

private:
    std::int32_t FHoldSamples = 8000;
    std::int32_t FLevel;
    std::int32_t FHoldLeft = 0;
};

} // namespace qb
