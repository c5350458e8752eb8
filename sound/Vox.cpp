#include "sound/Vox.h"

#include <cmath>

namespace qb {

float TVox::ThresholdFor(std::int32_t level) noexcept {
    return static_cast<float>(std::exp(std::log(32767.0) * (1000 - level) / 1000.0));
}

bool TVox::IsVoice(const float* samples, int count) noexcept {
    const float threshold = ThresholdFor(FLevel);
    // Single precision on purpose: the decision at the threshold must not depend on the build.
    float sum = 0.0f;
    for (int i = 0; i < count; ++i)
        sum += std::fabs(samples[i]);
    // An empty block carries no level; dividing would yield NaN.
    const float mean = count > 0 ? sum / static_cast<float>(count) : 0.0f;
    if (mean >= threshold) {
        FHoldLeft = FHoldSamples;
        return true;
    }
    if (FHoldLeft > 0) {
        FHoldLeft -= count;
        return true;
    }
    return false;
}

} // namespace qb
