#pragma once

// Fixed resampling and conditioning filters between the device rate (22050) and the voice rate (8000).
// Samples are single-precision floats in 16-bit sample units (the interpolator works on 16-bit samples).
// Every filter keeps a small state so that consecutive blocks filter as one continuous signal; a state belongs
// to one stream and is not thread-safe. Nothing here allocates.
//
// Each filter has a plain and an SSE2 implementation with bit-identical results for finite input; which one
// runs is decided once at start-up and kept in a process-wide flag (SetSseFilters forces either).

#include <array>
#include <cstdint>

namespace qb {

// Up-sampling prototype: symmetric, peak 1.0 at 22, zero crossings every 11 taps from the centre.
inline constexpr std::array<float, 44> UpTaps = {
    -0.0000f, -0.0028f, -0.0084f, -0.0171f, -0.0287f, -0.0421f, -0.0554f, -0.0657f, -0.0693f, -0.0622f, -0.0402f,
    0.0000f,  0.0608f,  0.1426f,  0.2440f,  0.3610f,  0.4879f,  0.6168f,  0.7392f,  0.8460f,  0.9292f,  0.9819f,
    1.0000f,  0.9819f,  0.9292f,  0.8460f,  0.7392f,  0.6168f,  0.4879f,  0.3610f,  0.2440f,  0.1426f,  0.0608f,
    0.0000f,  -0.0402f, -0.0622f, -0.0693f, -0.0657f, -0.0554f, -0.0421f, -0.0287f, -0.0171f, -0.0084f, -0.0028f};

// Down-sampling prototype: symmetric, peak 0.3636 at 12; each polyphase component sums to about 0.852.
inline constexpr std::array<float, 24> DownTaps = {
    -0.0000f, 0.0000f, 0.0032f, 0.0124f, 0.0308f, 0.0607f, 0.1028f, 0.1553f, 0.2136f, 0.2709f, 0.3195f, 0.3521f,
    0.3636f,  0.3521f, 0.3195f, 0.2709f, 0.2136f, 0.1553f, 0.1028f, 0.0607f, 0.0308f, 0.0124f, 0.0032f, 0.0000f};

inline constexpr float HalfBandOuterTap = -0.0928f;
inline constexpr float HalfBandInnerTap = 0.5862f;

// Feedback of the fifth-order high-pass on y[n-1] .. y[n-5]; the feed-forward part is (1 - z^-1)^5.
inline constexpr std::array<float, 5> HighPassFeedback = {4.6450223865f, -8.629688886f, 8.0128310802f, -3.7169785064f,
                                                          0.6887935776f};

inline constexpr int DownBlockIn = 11;
inline constexpr int DownBlockOut = 4;
inline constexpr int UpBlockIn = 8;
inline constexpr int UpBlockOut = 22;

// The last 5 inputs of the previous block (the ones that still reach the next block's outputs), oldest first.
struct TDownState {
    alignas(16) std::array<float, 8> FHistory{};
};

// The last 3 inputs of the previous block, oldest first, and the taps rearranged for the vectorised path:
// for each group of 4 outputs of a block and each input of the window (3 history + 8 new), one vector of
// 4 coefficients (zero where the input does not reach that output).
struct TUpState {
    TUpState() noexcept;
    alignas(16) std::array<float, 4> FHistory{};
    alignas(16) std::array<float, 6 * 11 * 4> FTaps{};
};

// x[n-1] .. x[n-5] and y[n-1] .. y[n-5] (index 0 is the newest). The recursion runs in double precision:
// its poles sit so close to z = 1 that single-precision rounding comes back as low-frequency noise of several
// hundred sample units on loud input.
struct THighPassState {
    std::array<float, 5> FX{};
    std::array<double, 5> FY{};
};

// The last 4 inputs taken at even positions (index 0 the newest) and whether the next position is even.
struct THalfBandState {
    alignas(16) std::array<float, 4> FDelay{};
    bool FEven = true;
};

// Consumes the largest multiple of 11 inputs not above inputCount (written back) and writes 4 outputs per 11
// inputs; returns the number of outputs. The caller presents the unconsumed rest again at the next call.
// output may equal input.
int Downsample(TDownState& state, int& inputCount, const float* input, float* output) noexcept;
// Consumes the largest multiple of 8 inputs not above inputCount (written back) and writes 22 outputs per 8
// inputs; returns the number of outputs. output must not overlap input.
int Upsample(TUpState& state, int& inputCount, const float* input, float* output) noexcept;
// Filters in place.
void HighPass(THighPassState& state, float* samples, int count) noexcept;
// Rewrites a zero-stuffed block in place: even positions carry the input (delayed by 4 positions), odd
// positions get the interpolated value between their neighbours.
void HalfBandInterpolate(THalfBandState& state, std::int16_t* samples, int count) noexcept;

// Whether this processor and build offer the vectorised path.
bool SseFiltersAvailable() noexcept;
// Whether the filters above currently use the vectorised path (set at start-up when available).
bool SseFiltersEnabled() noexcept;
// Forces the path for tests and benchmarks; returns false (and changes nothing) when SSE2 is asked for but
// not available.
bool SetSseFilters(bool enabled) noexcept;

// The two implementations, callable directly regardless of the flag. The Sse variants exist only where
// SseFiltersAvailable() can be true.
namespace filters_plain {
int Downsample(TDownState& state, int& inputCount, const float* input, float* output) noexcept;
int Upsample(TUpState& state, int& inputCount, const float* input, float* output) noexcept;
void HighPass(THighPassState& state, float* samples, int count) noexcept;
void HalfBandInterpolate(THalfBandState& state, std::int16_t* samples, int count) noexcept;
} // namespace filters_plain

#if defined(__SSE2__)
namespace filters_sse2 {
int Downsample(TDownState& state, int& inputCount, const float* input, float* output) noexcept;
int Upsample(TUpState& state, int& inputCount, const float* input, float* output) noexcept;
void HighPass(THighPassState& state, float* samples, int count) noexcept;
void HalfBandInterpolate(THalfBandState& state, std::int16_t* samples, int count) noexcept;
} // namespace filters_sse2
#endif

} // namespace qb
