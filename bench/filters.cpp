// Rate conversion cost: our fixed 4/11 and 11/4 filters (plain and SSE2) against SpeexDSP's resampler at
// quality 3 doing the same conversions. The counter audio_s_per_cpu_s is seconds of input audio converted
// per CPU second.

#include "sound/Filters.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <speex/speex_resampler.h>
#include <vector>

namespace {

// Harmonics of a gliding pitch under a syllable-rate envelope, in 16-bit sample units.
std::vector<float> SpeechLike(int rate, int count) {
    std::vector<float> v(static_cast<std::size_t>(count));
    double phase = 0;
    for (int n = 0; n < count; ++n) {
        double t = double(n) / rate;
        // Pitch glides between 80 and 160 Hz at 0.7 Hz.
        double pitch = 120 + 40 * std::sin(2 * M_PI * 0.7 * t);
        // Phase is accumulated from the instantaneous pitch, so the glide stays continuous; taking
        // the sine of pitch times t would jump in frequency as the pitch changes.
        phase += 2 * M_PI * pitch / rate;
        // The envelope runs from 0 to 1 four times a second, like syllables.
        double env = 0.5 + 0.5 * std::sin(2 * M_PI * 4 * t);
        double s = 0;
        // Twelve harmonics at 1/h amplitude sum to at most about 3.1, so the peak stays near 6000
        // × 3.1 ≈ 18600, inside the 16-bit range.
        for (int h = 1; h <= 12; ++h)
            s += std::sin(h * phase) / h;
        v[static_cast<std::size_t>(n)] = float(6000 * env * s);
    }
    return v;
}

// One second of audio per iteration, in 100 ms chunks as a device would deliver it.
constexpr int DownChunk = 2200; // 200 blocks of 11 at 22050/s
// Up-sampling turns each 8 input samples into 22 output samples, so 800 in gives 2200 out.
constexpr int UpChunk = 800;    // 100 blocks of 8 at 8000/s

using DownFn = int (*)(qb::TDownState&, int&, const float*, float*) noexcept;
using UpFn = int (*)(qb::TUpState&, int&, const float*, float*) noexcept;

template <DownFn Down> void BM_OursDown(benchmark::State& st) {
    // Ten chunks of 2200 are 22050 samples, which is one second of input.
    auto in = SpeechLike(22050, DownChunk * 10);
    std::vector<float> out(DownChunk);
    // The state lives outside the timing loop, so the filter history carries on from chunk to
    // chunk as in one continuous stream.
    qb::TDownState state;
    for (auto _ : st) {
        for (int c = 0; c < 10; ++c) {
            // Down takes the count by reference, so it is set again for every chunk.
            int count = DownChunk;
            int made = Down(state, count, in.data() + c * DownChunk, out.data());
            benchmark::DoNotOptimize(made);
        }
        benchmark::ClobberMemory();
    }
    st.counters["audio_s_per_cpu_s"] =
        benchmark::Counter(double(DownChunk * 10) / 22050, benchmark::Counter::kIsIterationInvariantRate);
}

template <UpFn Up> void BM_OursUp(benchmark::State& st) {
    auto in = SpeechLike(8000, UpChunk * 10);
    std::vector<float> out(UpChunk / 8 * 22);
    qb::TUpState state;
    for (auto _ : st) {
        for (int c = 0; c < 10; ++c) {
            int count = UpChunk;
            int made = Up(state, count, in.data() + c * UpChunk, out.data());
            benchmark::DoNotOptimize(made);
        }
        benchmark::ClobberMemory();
    }
    st.counters["audio_s_per_cpu_s"] =
        benchmark::Counter(double(UpChunk * 10) / 8000, benchmark::Counter::kIsIterationInvariantRate);
}

void SpeexRun(benchmark::State& st, int inRate, int outRate, int chunk) {
    int err = 0;
    SpeexResamplerState* rs =
        speex_resampler_init(1, static_cast<spx_uint32_t>(inRate), static_cast<spx_uint32_t>(outRate), 3, &err);
    if (rs == nullptr || err != RESAMPLER_ERR_SUCCESS) {
        st.SkipWithError("speex_resampler_init failed");
        return;
    }
    auto in = SpeechLike(inRate, chunk * 10);
    // Four times the chunk leaves room for either direction: up-sampling 800 samples yields about
    // 2205.
    std::vector<float> out(static_cast<std::size_t>(chunk) * 4);
    for (auto _ : st) {
        for (int c = 0; c < 10; ++c) {
            // speex_resampler_process_float overwrites both lengths with what it consumed and
            // wrote, so they are set again for every call.
            spx_uint32_t inLen = static_cast<spx_uint32_t>(chunk);
            spx_uint32_t outLen = static_cast<spx_uint32_t>(out.size());
            speex_resampler_process_float(rs, 0, in.data() + c * chunk, &inLen, out.data(), &outLen);
            // Unconsumed input would make the counter claim more audio than was converted.
            if (inLen != static_cast<spx_uint32_t>(chunk)) st.SkipWithError("resampler left input");
            benchmark::DoNotOptimize(outLen);
        }
        benchmark::ClobberMemory();
    }
    speex_resampler_destroy(rs);
    st.counters["audio_s_per_cpu_s"] =
        benchmark::Counter(double(chunk * 10) / inRate, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_SpeexDown(benchmark::State& st) {
    SpeexRun(st, 22050, 8000, DownChunk);
}
void BM_SpeexUp(benchmark::State& st) {
    SpeexRun(st, 8000, 22050, UpChunk);
}

BENCHMARK(BM_OursDown<qb::filters_plain::Downsample>)->Name("Downsample_22050_to_8000/plain");
#if defined(__SSE2__)
// The SSE2 variants are registered only when the compiler targets SSE2.
BENCHMARK(BM_OursDown<qb::filters_sse2::Downsample>)->Name("Downsample_22050_to_8000/sse2");
#endif
BENCHMARK(BM_SpeexDown)->Name("Downsample_22050_to_8000/speexdsp_q3");
BENCHMARK(BM_OursUp<qb::filters_plain::Upsample>)->Name("Upsample_8000_to_22050/plain");
#if defined(__SSE2__)
BENCHMARK(BM_OursUp<qb::filters_sse2::Upsample>)->Name("Upsample_8000_to_22050/sse2");
#endif
BENCHMARK(BM_SpeexUp)->Name("Upsample_8000_to_22050/speexdsp_q3");

} // namespace
