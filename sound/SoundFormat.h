#pragma once

// Sample formats of the voice path: single-precision floats holding 16-bit sample values (full
// scale +-32768, not +-1) at 8000 samples per second, mono; devices and files use signed 16-bit.

#include <cstdint>
#include <span>

namespace qb {

constexpr int VoiceRate = 8000;   // samples per second inside the voice path
constexpr int DeviceRate = 22050; // samples per second of devices, event sounds and recordings

// Saturates at 32767 and -32768, otherwise rounds to the nearest integer, halves to even.
std::int16_t FloatToSample(float value) noexcept;
void FloatsToSamples(std::span<const float> in, std::span<std::int16_t> out) noexcept;
void SamplesToFloats(std::span<const std::int16_t> in, std::span<float> out) noexcept;

} // namespace qb
