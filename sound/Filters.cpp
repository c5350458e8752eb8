#include "sound/Filters.h"

#include "sound/SoundFormat.h"

#include <atomic>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Both paths add the terms of every output in the same order (oldest input first, starting from +0) with
// separate multiplies and adds. The vectorised up-sampler also adds products with zero coefficients where a
// lane needs fewer terms than its neighbours; for finite input such a term is +-0 and leaves the sum
// unchanged, which keeps the two paths bit-identical. The build must not contract a*b+c into fused
// multiply-adds (ISO mode, as we build, does not).

namespace qb {
namespace {

// Down-sampler: output r (0..3) of a block uses the window inputs i = DownFirst[r] .. DownFirst[r] + 5
// (block-relative, -5..-1 are the previous block), with tap 11r - 4i + 1.
constexpr int DownHistory = 5;
constexpr int DownTerms = 6;
constexpr std::array<int, 4> DownFirst = {-5, -2, 0, 3};
constexpr int DownWindow = DownHistory + DownBlockIn; // 16

constexpr int DownTap(int r, int i) {
    return 11 * r - 4 * i + 1;
}

// Up-sampler: output r (0..21) uses the window inputs i = UpFirst(r) .. UpFirst(r) + 3 (-3..-1 are the
// previous block), with tap 4r - 11i.
constexpr int UpHistory = 3;
constexpr int UpTerms = 4;
constexpr int UpWindow = UpHistory + UpBlockIn; // 11
constexpr int UpGroups = 6;                     // 22 outputs in vectors of 4, the last one half used

constexpr int UpTap(int r, int i) {
    return 4 * r - 11 * i;
}
constexpr int UpFirst(int r) {
    int i = -UpHistory;
    while (UpTap(r, i) > 43)
        ++i;
    return i;
}

constexpr std::array<int, UpBlockOut> UpFirsts = [] {
    std::array<int, UpBlockOut> a{};
    for (int r = 0; r < UpBlockOut; ++r)
        a[r] = UpFirst(r);
    return a;
}();

// Adds the feedback to the feed-forward value ff, advances y[n-1] .. y[n-5] and returns y[n]. Once the output
// has died away far below anything a 16-bit sample can show, the history is cleared: left alone, the decay
// would end in an endless limit cycle of subnormal doubles (slow arithmetic, never silent). Clearing all of it
// at once, rather than rounding single tiny values to zero, leaves no dead band to sustain an oscillation.
inline double HighPassRecurse(std::array<double, 5>& fy, double ff) noexcept {
    constexpr double Tiny = 1e-30;
    double y = ff;
    for (int k = 0; k < 5; ++k)
        y = y + double(HighPassFeedback[k]) * fy[k];
    if (std::fabs(y) < Tiny && std::fabs(fy[0]) < Tiny && std::fabs(fy[1]) < Tiny && std::fabs(fy[2]) < Tiny &&
        std::fabs(fy[3]) < Tiny && std::fabs(fy[4]) < Tiny) {
        fy = {};
        return 0.0;
    }
    for (int k = 4; k > 0; --k)
        fy[k] = fy[k - 1];
    fy[0] = y;
    return y;
}

std::atomic<bool> GUseSse{false};

struct TFilterPathInit {
    TFilterPathInit() noexcept { GUseSse.store(SseFiltersAvailable(), std::memory_order_relaxed); }
} const GFilterPathInit;

} // namespace

TUpState::TUpState() noexcept {
    for (int g = 0; g < UpGroups; ++g)
        for (int lane = 0; lane < 4; ++lane) {
            int r = 4 * g + lane;
            if (r >= UpBlockOut) continue;
            for (int k = 0; k < UpTerms; ++k) {
                int i = UpFirsts[r] + k;
                FTaps[(g * UpWindow + i + UpHistory) * 4 + lane] = UpTaps[UpTap(r, i)];
            }
        }
}

bool SseFiltersAvailable() noexcept {
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
    return __builtin_cpu_supports("sse2");
#elif defined(__SSE2__)
    return true;
#else
    return false;
#endif
}

bool SseFiltersEnabled() noexcept {
    return GUseSse.load(std::memory_order_relaxed);
}

bool SetSseFilters(bool enabled) noexcept {
    if (enabled && !SseFiltersAvailable()) return false;
    GUseSse.store(enabled, std::memory_order_relaxed);
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
namespace filters_plain {

int Downsample(TDownState& state, int& inputCount, const float* input, float* output) noexcept {
    int blocks = inputCount > 0 ? inputCount / DownBlockIn : 0;
    inputCount = blocks * DownBlockIn;
    float w[DownWindow];
    std::memcpy(w, state.FHistory.data(), DownHistory * sizeof(float));
    for (int b = 0; b < blocks; ++b) {
        std::memcpy(w + DownHistory, input + b * DownBlockIn, DownBlockIn * sizeof(float));
        for (int r = 0; r < DownBlockOut; ++r) {
            float acc = 0.0f;
            for (int k = 0; k < DownTerms; ++k) {
                int i = DownFirst[r] + k;
                acc = acc + w[i + DownHistory] * DownTaps[DownTap(r, i)];
            }
            output[b * DownBlockOut + r] = acc;
        }
        std::memmove(w, w + DownBlockIn, DownHistory * sizeof(float));
    }
    std::memcpy(state.FHistory.data(), w, DownHistory * sizeof(float));
    return blocks * DownBlockOut;
}

int Upsample(TUpState& state, int& inputCount, const float* input, float* output) noexcept {
    int blocks = inputCount > 0 ? inputCount / UpBlockIn : 0;
    inputCount = blocks * UpBlockIn;
    float w[UpWindow];
    std::memcpy(w, state.FHistory.data(), UpHistory * sizeof(float));
    for (int b = 0; b < blocks; ++b) {
        std::memcpy(w + UpHistory, input + b * UpBlockIn, UpBlockIn * sizeof(float));
        for (int r = 0; r < UpBlockOut; ++r) {
            float acc = 0.0f;
            for (int k = 0; k < UpTerms; ++k) {
                int i = UpFirsts[r] + k;
                acc = acc + w[i + UpHistory] * UpTaps[UpTap(r, i)];
            }
            output[b * UpBlockOut + r] = acc;
        }
        std::memcpy(w, w + UpBlockIn, UpHistory * sizeof(float));
    }
    std::memcpy(state.FHistory.data(), w, UpHistory * sizeof(float));
    return blocks * UpBlockOut;
}

namespace {
inline double HighPassFeedForward(double x0, double x1, double x2, double x3, double x4, double x5) noexcept {
    return ((x0 - x5) + 5.0 * (x4 - x1)) + 10.0 * (x2 - x3);
}

inline double HighPassStep(THighPassState& s, float x0, double ff) noexcept {
    for (int k = 4; k > 0; --k)
        s.FX[k] = s.FX[k - 1];
    s.FX[0] = x0;
    return HighPassRecurse(s.FY, ff);
}

inline std::int16_t HalfBandOdd(const std::array<float, 4>& e) noexcept {
    float v = HalfBandOuterTap * e[0];
    v = v + HalfBandInnerTap * e[1];
    v = v + HalfBandInnerTap * e[2];
    v = v + HalfBandOuterTap * e[3];
    return FloatToSample(v);
}

inline std::int16_t HalfBandEven(std::array<float, 4>& e, std::int16_t in) noexcept {
    e[3] = e[2];
    e[2] = e[1];
    e[1] = e[0];
    e[0] = static_cast<float>(in);
    return static_cast<std::int16_t>(e[2]); // an earlier input, so exactly a sample value
}
} // namespace

void HighPass(THighPassState& state, float* samples, int count) noexcept {
    for (int n = 0; n < count; ++n) {
        float x0 = samples[n];
        const auto& x = state.FX;
        samples[n] = static_cast<float>(HighPassStep(state, x0, HighPassFeedForward(x0, x[0], x[1], x[2], x[3], x[4])));
    }
}

void HalfBandInterpolate(THalfBandState& state, std::int16_t* samples, int count) noexcept {
    for (int t = 0; t < count; ++t) {
        samples[t] = state.FEven ? HalfBandEven(state.FDelay, samples[t]) : HalfBandOdd(state.FDelay);
        state.FEven = !state.FEven;
    }
}

} // namespace filters_plain

// ---------------------------------------------------------------------------------------------------------------
#if defined(__SSE2__)
namespace filters_sse2 {
namespace {

// Coefficient vectors of the down-sampler: for each term k (0..5), the taps of outputs 0..3.
struct alignas(16) TDownVectors {
    float F[DownTerms][4];
};
constexpr TDownVectors DownVectors = [] {
    TDownVectors v{};
    for (int r = 0; r < DownBlockOut; ++r)
        for (int k = 0; k < DownTerms; ++k)
            v.F[k][r] = DownTaps[DownTap(r, DownFirst[r] + k)];
    return v;
}();

// Range of window positions reaching any lane of each output group of the up-sampler.
constexpr std::array<int, UpGroups> UpGroupFirst = [] {
    std::array<int, UpGroups> a{};
    for (int g = 0; g < UpGroups; ++g)
        a[g] = UpFirsts[4 * g] + UpHistory;
    return a;
}();
constexpr std::array<int, UpGroups> UpGroupEnd = [] {
    std::array<int, UpGroups> a{};
    for (int g = 0; g < UpGroups; ++g) {
        int last = 4 * g + 3 < UpBlockOut ? 4 * g + 3 : UpBlockOut - 1;
        a[g] = UpFirsts[last] + UpTerms + UpHistory;
    }
    return a;
}();

} // namespace

// Lane r of term k needs window input DownFirst[r] + k; four unaligned rows transposed give terms 0..3,
// four more rows terms 4 and 5.
int Downsample(TDownState& state, int& inputCount, const float* input, float* output) noexcept {
    int blocks = inputCount > 0 ? inputCount / DownBlockIn : 0;
    inputCount = blocks * DownBlockIn;
    if (blocks == 0) return 0;
    alignas(16) float first[DownWindow];
    std::memcpy(first, state.FHistory.data(), DownHistory * sizeof(float));
    std::memcpy(first + DownHistory, input, DownBlockIn * sizeof(float));
    __m128 c[DownTerms];
    for (int k = 0; k < DownTerms; ++k)
        c[k] = _mm_load_ps(DownVectors.F[k]);
    constexpr int S0 = DownFirst[0] + DownHistory, S1 = DownFirst[1] + DownHistory, S2 = DownFirst[2] + DownHistory,
                  S3 = DownFirst[3] + DownHistory;
    static_assert(S3 + 4 + 3 < DownWindow);
    for (int b = 0; b < blocks; ++b) {
        // Later blocks find their window (5 earlier inputs, then the block) in the input itself.
        const float* w = b == 0 ? first : input + b * DownBlockIn - DownHistory;
        __m128 t0 = _mm_loadu_ps(w + S0), t1 = _mm_loadu_ps(w + S1), t2 = _mm_loadu_ps(w + S2),
               t3 = _mm_loadu_ps(w + S3);
        _MM_TRANSPOSE4_PS(t0, t1, t2, t3);
        __m128 lo = _mm_unpacklo_ps(_mm_loadu_ps(w + S0 + 4), _mm_loadu_ps(w + S1 + 4));
        __m128 hi = _mm_unpacklo_ps(_mm_loadu_ps(w + S2 + 4), _mm_loadu_ps(w + S3 + 4));
        __m128 t4 = _mm_movelh_ps(lo, hi);
        __m128 t5 = _mm_movehl_ps(hi, lo);
        __m128 acc = _mm_setzero_ps();
        acc = _mm_add_ps(acc, _mm_mul_ps(t0, c[0]));
        acc = _mm_add_ps(acc, _mm_mul_ps(t1, c[1]));
        acc = _mm_add_ps(acc, _mm_mul_ps(t2, c[2]));
        acc = _mm_add_ps(acc, _mm_mul_ps(t3, c[3]));
        acc = _mm_add_ps(acc, _mm_mul_ps(t4, c[4]));
        acc = _mm_add_ps(acc, _mm_mul_ps(t5, c[5]));
        _mm_storeu_ps(output + b * DownBlockOut, acc);
    }
    // The output has not reached these inputs even when it overwrites the input.
    std::memmove(state.FHistory.data(), input + blocks * DownBlockIn - DownHistory, DownHistory * sizeof(float));
    return blocks * DownBlockOut;
}

int Upsample(TUpState& state, int& inputCount, const float* input, float* output) noexcept {
    int blocks = inputCount > 0 ? inputCount / UpBlockIn : 0;
    inputCount = blocks * UpBlockIn;
    alignas(16) float w[UpWindow];
    std::memcpy(w, state.FHistory.data(), UpHistory * sizeof(float));
    const float* taps = state.FTaps.data();
    for (int b = 0; b < blocks; ++b) {
        std::memcpy(w + UpHistory, input + b * UpBlockIn, UpBlockIn * sizeof(float));
        __m128 in[UpWindow];
        for (int j = 0; j < UpWindow; ++j)
            in[j] = _mm_set1_ps(w[j]);
        float* out = output + b * UpBlockOut;
        for (int g = 0; g < UpGroups; ++g) {
            __m128 acc = _mm_setzero_ps();
            for (int j = UpGroupFirst[g]; j < UpGroupEnd[g]; ++j)
                acc = _mm_add_ps(acc, _mm_mul_ps(in[j], _mm_load_ps(taps + (g * UpWindow + j) * 4)));
            if (g + 1 < UpGroups)
                _mm_storeu_ps(out + 4 * g, acc);
            else
                _mm_storel_pi(reinterpret_cast<__m64*>(out + 4 * g), acc);
        }
        std::memcpy(w, w + UpBlockIn, UpHistory * sizeof(float));
    }
    std::memcpy(state.FHistory.data(), w, UpHistory * sizeof(float));
    return blocks * UpBlockOut;
}

// The recursion is serial; only the feed-forward differences run two samples at a time.
void HighPass(THighPassState& state, float* samples, int count) noexcept {
    const __m128d five = _mm_set1_pd(5.0);
    const __m128d ten = _mm_set1_pd(10.0);
    alignas(16) double w[9]; // x[n-5] .. x[n+3]
    alignas(16) double ff[4];
    int n = 0;
    for (; n + 4 <= count; n += 4) {
        for (int k = 0; k < 5; ++k)
            w[k] = state.FX[4 - k];
        for (int k = 0; k < 4; ++k)
            w[5 + k] = samples[n + k];
        for (int j = 0; j < 4; j += 2) {
            __m128d v = _mm_sub_pd(_mm_loadu_pd(w + 5 + j), _mm_loadu_pd(w + j));
            v = _mm_add_pd(v, _mm_mul_pd(five, _mm_sub_pd(_mm_loadu_pd(w + 1 + j), _mm_loadu_pd(w + 4 + j))));
            v = _mm_add_pd(v, _mm_mul_pd(ten, _mm_sub_pd(_mm_loadu_pd(w + 3 + j), _mm_loadu_pd(w + 2 + j))));
            _mm_store_pd(ff + j, v);
        }
        for (int k = 0; k < 4; ++k)
            samples[n + k] = static_cast<float>(HighPassRecurse(state.FY, ff[k]));
        for (int k = 0; k < 5; ++k)
            state.FX[k] = static_cast<float>(w[8 - k]);
    }
    filters_plain::HighPass(state, samples + n, count - n);
}

void HalfBandInterpolate(THalfBandState& state, std::int16_t* samples, int count) noexcept {
    int t = 0;
    if (!state.FEven && count > 0) {
        filters_plain::HalfBandInterpolate(state, samples, 1);
        t = 1;
    }
    const __m128 outer = _mm_set1_ps(HalfBandOuterTap);
    const __m128 inner = _mm_set1_ps(HalfBandInnerTap);
    alignas(16) float seq[8]; // e3 .. e0, then the four new even inputs
    for (; t + 8 <= count; t += 8) {
        __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + t));
        __m128 fresh = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(raw, 16), 16)); // even positions
        for (int k = 0; k < 4; ++k)
            seq[k] = state.FDelay[3 - k];
        _mm_store_ps(seq + 4, fresh);
        // Pair k: delay line a_k, a_k-1, a_k-2, a_k-3 where a_k = seq[k + 4].
        __m128 evenOut = _mm_loadu_ps(seq + 2);
        __m128 odd = _mm_mul_ps(outer, fresh);
        odd = _mm_add_ps(odd, _mm_mul_ps(inner, _mm_loadu_ps(seq + 3)));
        odd = _mm_add_ps(odd, _mm_mul_ps(inner, _mm_loadu_ps(seq + 2)));
        odd = _mm_add_ps(odd, _mm_mul_ps(outer, _mm_loadu_ps(seq + 1)));
        // Rounds halves to even (default mode) and saturates like FloatToSample.
        __m128i packed = _mm_packs_epi32(_mm_cvtps_epi32(evenOut), _mm_cvtps_epi32(odd));
        __m128i interleaved = _mm_unpacklo_epi16(packed, _mm_srli_si128(packed, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(samples + t), interleaved);
        for (int k = 0; k < 4; ++k)
            state.FDelay[k] = seq[7 - k];
    }
    filters_plain::HalfBandInterpolate(state, samples + t, count - t);
}

} // namespace filters_sse2
#endif

// ---------------------------------------------------------------------------------------------------------------
#if defined(__SSE2__)
#define QB_FILTER_DISPATCH(name, ...)                                                                                  \
    (GUseSse.load(std::memory_order_relaxed) ? filters_sse2::name(__VA_ARGS__) : filters_plain::name(__VA_ARGS__))
#else
#define QB_FILTER_DISPATCH(name, ...) filters_plain::name(__VA_ARGS__)
#endif

int Downsample(TDownState& state, int& inputCount, const float* input, float* output) noexcept {
    return QB_FILTER_DISPATCH(Downsample, state, inputCount, input, output);
}

int Upsample(TUpState& state, int& inputCount, const float* input, float* output) noexcept {
    return QB_FILTER_DISPATCH(Upsample, state, inputCount, input, output);
}

void HighPass(THighPassState& state, float* samples, int count) noexcept {
    QB_FILTER_DISPATCH(HighPass, state, samples, count);
}

void HalfBandInterpolate(THalfBandState& state, std::int16_t* samples, int count) noexcept {
    QB_FILTER_DISPATCH(HalfBandInterpolate, state, samples, count);
}

} // namespace qb
