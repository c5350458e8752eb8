/*
 * Converts voice-path floats to and from signed 16-bit samples, element by element over the
 * shorter of the two spans.
 */
#include "sound/SoundFormat.h"

#include <algorithm>
#include <cmath>

namespace qb {

std::int16_t FloatToSample(float value) noexcept {
    // Written as not-less-than so that NaN also lands here; 32767.0 and above saturate.
    if (!(value < 32767.0f)) return value != value ? 0 : 32767; // NaN reads as silence
    if (value <= -32768.0f) return -32768;
    // Under the default rounding mode, 2.5 becomes 2 and 3.5 becomes 4.
    return static_cast<std::int16_t>(std::nearbyint(value)); // default rounding: halves to even
}

void FloatsToSamples(std::span<const float> in, std::span<std::int16_t> out) noexcept {
    std::size_t n = std::min(in.size(), out.size());
    for (std::size_t i = 0; i < n; ++i) out[i] = FloatToSample(in[i]);
}

void SamplesToFloats(std::span<const std::int16_t> in, std::span<float> out) noexcept {
    std::size_t n = std::min(in.size(), out.size());
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(in[i]);
}

} // namespace qb
