#include "sound/VoiceNormalizer.h"

#include <algorithm>
#include <cmath>

namespace qb {

namespace {

constexpr std::int32_t WindowSamples = 800;
constexpr float PeakFloor = 2000.0f; // windows quieter than this are background and leave the gain alone
constexpr float TargetPeak = 22936.9f;
constexpr float MaxStep = 1.0f;
constexpr float MinGain = 0.1f;
constexpr float MaxGain = 100.0f;
constexpr float FullScale = 32767.0f;

} // namespace

float TVoiceNormalizer::Process(float* samples, int count) noexcept {
    for (int i = 0; i < count; ++i) {
        const float x = samples[i];
        // Measured before the gain so that the target does not chase its own output.
        FPeak = std::max(FPeak, std::fabs(x));
        if (++FCount == WindowSamples) {
            if (FPeak > PeakFloor) {
                const float c = std::clamp(TargetPeak / FPeak - FBaseGain, -MaxStep, MaxStep);
                FStep = std::fabs(c);
                FGain = std::clamp(FBaseGain + c, MinGain, MaxGain);
                FBaseGain = FGain;
            }
            FPeak = PeakFloor;
            FCount = 0;
        }
        float y = FGain * x;
        // The back-off is deliberately unbounded (it may even pass zero): the next loud window sets the gain anew.
        if (y < -FullScale) {
            FGain -= FStep;
            FBaseGain = FGain;
            y = -FullScale;
        } else if (y > FullScale) {
            FGain -= FStep;
            FBaseGain = FGain;
            y = FullScale;
        }
        samples[i] = y;
    }
    return FGain;
}

} // namespace qb
