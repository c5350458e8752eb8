/*
 * Tests the sample filters: the two rate converters (11 inputs to 4 outputs, and 8 inputs to 22
 * outputs), the fifth-order high-pass and the half-band interpolator, each run through every
 * available path. The plain path is always present; the SSE2 path is added when __SSE2__ is
 * defined. Outputs are compared with direct double-precision sums over DownTaps and UpTaps, with
 * impulses, constants, random splits of the stream, in-place use, and each other bit for bit. A
 * converter takes the input count by reference and consumes whole blocks only. It writes back how
 * many inputs it used and returns how many outputs it made; its state struct carries history
 * between calls.
 */
#include "sound/Filters.h"

#include "sound/SoundFormat.h"

#include <cmath>
#include <complex>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace qb {
namespace {

// Bitwise equality of two sample vectors; empty vectors have no data pointer to compare.
template <class T>
bool SameBytes(const std::vector<T>& a, const std::vector<T>& b) {
    // memcmp also tells apart values that == treats as equal, such as 0.0 and −0.0.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}


using DownFn = int (*)(TDownState&, int&, const float*, float*) noexcept;
using UpFn = int (*)(TUpState&, int&, const float*, float*) noexcept;
using HighPassFn = void (*)(THighPassState&, float*, int) noexcept;
using HalfBandFn = void (*)(THalfBandState&, std::int16_t*, int) noexcept;

// One row for each implementation, so every test can loop over all of them with the same code.
struct Impl {
    const char* name;
    DownFn down;
    UpFn up;
    HighPassFn highPass;
    HalfBandFn halfBand;
};

// The plain path is always listed; the SSE2 path only when the compiler targets SSE2.
std::vector<Impl> Impls() {
    std::vector<Impl> v{{"plain", filters_plain::Downsample, filters_plain::Upsample, filters_plain::HighPass,
                         filters_plain::HalfBandInterpolate}};
#if defined(__SSE2__)
    v.push_back({"sse2", filters_sse2::Downsample, filters_sse2::Upsample, filters_sse2::HighPass,
                 filters_sse2::HalfBandInterpolate});
#endif
    return v;
}

// A fixed seed makes every run draw the same values.
std::vector<float> RandomFloats(std::size_t n, unsigned seed, float amplitude = 20000.0f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-amplitude, amplitude);
    std::vector<float> v(n);
    for (auto& x : v)
        x = d(rng);
    return v;
}

std::vector<std::int16_t> RandomSamples(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(-32768, 32767);
    std::vector<std::int16_t> v(n);
    for (auto& x : v)
        x = static_cast<std::int16_t>(d(rng));
    return v;
}

// Runs a whole stream through a rate converter in one call.
template <class State, class Fn>
std::vector<float> Convert(Fn fn, const std::vector<float>& in, int outPerBlock, int inPerBlock) {
    State state;
    // Room for every whole block plus 4 spare. Filling with −1 makes any unwritten output show,
    // and the vector is cut back to the count actually produced.
    std::vector<float> out(in.size() / inPerBlock * outPerBlock + 4, -1.0f);
    int count = static_cast<int>(in.size());
    int produced = fn(state, count, in.data(), out.data());
    out.resize(static_cast<std::size_t>(produced));
    return out;
}

// y[m] = sum over j of x[j] * DownTaps[11m - 4j + 1], in double.
std::vector<double> DirectDown(const std::vector<float>& x, std::vector<double>& magnitude) {
    // Output m takes the inputs j for which 11m − 4j + 1 falls in 0..23. For example, m = 1 and j
    // = 3 give tap 0. magnitude sums the absolute values of the terms, so the tolerance scales
    // with the size of what was added even when the terms cancel.
    std::size_t outs = x.size() / 11 * 4;
    std::vector<double> y(outs, 0.0);
    magnitude.assign(outs, 0.0);
    for (std::size_t m = 0; m < outs; ++m)
        for (std::size_t j = 0; j < x.size(); ++j) {
            long tap = 11 * static_cast<long>(m) - 4 * static_cast<long>(j) + 1;
            if (tap < 0 || tap > 23) continue;
            y[m] += double(x[j]) * DownTaps[static_cast<std::size_t>(tap)];
            magnitude[m] += std::fabs(double(x[j]) * DownTaps[static_cast<std::size_t>(tap)]);
        }
    return y;
}

// y[n] = sum over k of x[k] * UpTaps[4n - 11k], in double.
std::vector<double> DirectUp(const std::vector<float>& x, std::vector<double>& magnitude) {
    // Output n takes the inputs k for which 4n − 11k falls in 0..43. For example, n = 3 and k = 1
    // give tap 1. The output count is 22 for every whole 8 inputs.
    std::size_t outs = x.size() / 8 * 22;
    std::vector<double> y(outs, 0.0);
    magnitude.assign(outs, 0.0);
    for (std::size_t n = 0; n < outs; ++n)
        for (std::size_t k = 0; k < x.size(); ++k) {
            long tap = 4 * static_cast<long>(n) - 11 * static_cast<long>(k);
            if (tap < 0 || tap > 43) continue;
            y[n] += double(x[k]) * UpTaps[static_cast<std::size_t>(tap)];
            magnitude[n] += std::fabs(double(x[k]) * UpTaps[static_cast<std::size_t>(tap)]);
        }
    return y;
}

// Both tables are symmetric about their centres, 22 and 12. Each of the up-sampler's 11 phases
// sums to about 1, so a constant passes unchanged. Each of the down-sampler's 4 phases sums to
// about 0.852.
TEST(Filters, coefficient_tables_have_the_documented_shape) {
    for (std::size_t i = 1; i < 44; ++i)
        EXPECT_EQ(UpTaps[i], UpTaps[44 - i]) << i;
    for (std::size_t i = 1; i < 24; ++i)
        EXPECT_EQ(DownTaps[i], DownTaps[24 - i]) << i;
    for (int p = 0; p < 11; ++p) {
        double sum = UpTaps[p] + UpTaps[p + 11] + UpTaps[p + 22] + UpTaps[p + 33];
        EXPECT_NEAR(sum, 1.0, 0.0081) << p;
    }
    for (int p = 0; p < 4; ++p) {
        double sum = 0;
        for (int k = p; k < 24; k += 4)
            sum += DownTaps[k];
        EXPECT_NEAR(sum, 0.852, 0.01) << p;
    }
    EXPECT_EQ(UpTaps[22], 1.0f);
    EXPECT_EQ(DownTaps[12], 0.3636f);
}

// The tolerance of 10^−6 of the term magnitudes allows for the float path adding the terms in a
// different order from the double sum.
TEST(Filters, downsample_matches_the_direct_sum) {
    auto x = RandomFloats(11 * 60, 1);
    std::vector<double> mag;
    auto ref = DirectDown(x, mag);
    for (const auto& impl : Impls()) {
        auto y = Convert<TDownState>(impl.down, x, 4, 11);
        ASSERT_EQ(y.size(), ref.size()) << impl.name;
        for (std::size_t m = 0; m < y.size(); ++m)
            EXPECT_NEAR(y[m], ref[m], 1e-6 * mag[m] + 1e-6) << impl.name << m;
    }
}

TEST(Filters, upsample_matches_the_direct_sum) {
    auto x = RandomFloats(8 * 60, 2);
    std::vector<double> mag;
    auto ref = DirectUp(x, mag);
    for (const auto& impl : Impls()) {
        auto y = Convert<TUpState>(impl.up, x, 22, 8);
        ASSERT_EQ(y.size(), ref.size()) << impl.name;
        for (std::size_t n = 0; n < y.size(); ++n)
            EXPECT_NEAR(y[n], ref[n], 1e-6 * mag[n] + 1e-6) << impl.name << n;
        // The first output of each block is the input two samples earlier, exactly.
        for (std::size_t b = 1; b < x.size() / 8; ++b)
            EXPECT_EQ(y[22 * b], x[8 * b - 2]) << impl.name << b;
    }
}

// A single unit impulse makes every output a single product, so the taps must come out exactly.
TEST(Filters, impulses_reproduce_the_taps_exactly) {
    for (const auto& impl : Impls()) {
        // The impulse positions cover different phases of the 11-input and 8-input blocks, in the
        // first block and in later ones.
        for (int at : {0, 1, 4, 5, 10, 11, 16, 23}) {
            std::vector<float> x(44, 0.0f);
            x[static_cast<std::size_t>(at)] = 1.0f;
            auto y = Convert<TDownState>(impl.down, x, 4, 11);
            for (int m = 0; m < static_cast<int>(y.size()); ++m) {
                // For example, an impulse at 1 reaches output 1 through tap 11 − 4 + 1 = 8.
                int tap = 11 * m - 4 * at + 1;
                float want = tap >= 0 && tap <= 23 ? DownTaps[static_cast<std::size_t>(tap)] : 0.0f;
                EXPECT_EQ(y[static_cast<std::size_t>(m)], want) << impl.name << " down impulse " << at << " out " << m;
            }
        }
        for (int at : {0, 1, 3, 7, 8, 13}) {
            std::vector<float> x(32, 0.0f);
            x[static_cast<std::size_t>(at)] = 1.0f;
            auto y = Convert<TUpState>(impl.up, x, 22, 8);
            for (int n = 0; n < static_cast<int>(y.size()); ++n) {
                int tap = 4 * n - 11 * at;
                float want = tap >= 0 && tap <= 43 ? UpTaps[static_cast<std::size_t>(tap)] : 0.0f;
                EXPECT_EQ(y[static_cast<std::size_t>(n)], want) << impl.name << " up impulse " << at << " out " << n;
            }
        }
        // The documented case: an impulse at 0 gives every fourth tap in outputs 0..10.
        std::vector<float> x(8, 0.0f);
        x[0] = 1.0f;
        auto y = Convert<TUpState>(impl.up, x, 22, 8);
        // Output n uses tap 4n, so outputs 0 to 10 read taps 0 to 40.
        for (int n = 0; n <= 10; ++n)
            EXPECT_EQ(y[static_cast<std::size_t>(n)], UpTaps[4 * static_cast<std::size_t>(n)]);
    }
}

// The down-sampler needs 11 inputs and the up-sampler 8. For example, 21 inputs consume 11 and
// make 4 outputs, leaving 10 for the caller. Zero and negative counts consume nothing.
TEST(Filters, rate_converters_consume_whole_blocks_only) {
    struct Case {
        bool down;
        int in;
        int consumed;
        int produced;
    } cases[] = {{true, 0, 0, 0},   {true, 10, 0, 0},   {true, 11, 11, 4},   {true, 21, 11, 4},
                 {true, 22, 22, 8}, {true, -3, 0, 0},   {false, 0, 0, 0},    {false, 7, 0, 0},
                 {false, 8, 8, 22}, {false, 15, 8, 22}, {false, 16, 16, 44}, {false, -1, 0, 0}};
    for (const auto& impl : Impls())
        for (const auto& c : cases) {
            std::vector<float> in(32, 123.0f);
            std::vector<float> out(64, -7.0f);
            int count = c.in;
            int produced = 0;
            if (c.down) {
                TDownState s;
                produced = impl.down(s, count, in.data(), out.data());
            } else {
                TUpState s;
                produced = impl.up(s, count, in.data(), out.data());
            }
            EXPECT_EQ(count, c.consumed) << impl.name << (c.down ? " down " : " up ") << c.in;
            EXPECT_EQ(produced, c.produced) << impl.name << (c.down ? " down " : " up ") << c.in;
            // out[produced] must still hold −7, proving nothing was written past the returned
            // count.
            EXPECT_EQ(out[static_cast<std::size_t>(produced)], -7.0f) << "wrote past its outputs";
        }
}

// Once the history is full, a constant of 1000 comes out of the down-sampler scaled by the sum of
// one phase of DownTaps, near 852. The up-sampler gives back close to 1000.
TEST(Filters, constant_input_settles_at_the_documented_gain) {
    for (const auto& impl : Impls()) {
        std::vector<float> dc(11 * 40, 1000.0f);
        auto down = Convert<TDownState>(impl.down, dc, 4, 11);
        for (std::size_t m = 8; m < down.size(); ++m) {
            double phase = 0;
            // Output m uses taps congruent to 11m + 1 modulo 4, that is 3m + 1. So m % 4 = 0, 1,
            // 2, 3 picks the phases starting at taps 1, 0, 3, 2.
            for (std::size_t k = (m % 4 == 0 ? 1 : m % 4 == 1 ? 0 : m % 4 == 2 ? 3 : 2); k < 24; k += 4)
                phase += DownTaps[k];
            EXPECT_NEAR(down[m], 1000.0 * phase, 0.01) << impl.name << m;
            EXPECT_NEAR(down[m], 852.0, 8.0) << impl.name << m;
        }
        std::vector<float> dcUp(8 * 40, 1000.0f);
        auto up = Convert<TUpState>(impl.up, dcUp, 22, 8);
        for (std::size_t n = 22; n < up.size(); ++n)
            EXPECT_NEAR(up[n], 1000.0, 8.0) << impl.name << n;
    }
}

// Any split of the stream into whole blocks (and, for the in-place filters, into any pieces) gives the
// output of one call.
TEST(Filters, block_splits_do_not_change_the_output) {
    // This generator picks the chunk sizes, so each trial splits the stream differently and every
    // run repeats the same splits.
    std::mt19937 rng(7);
    for (const auto& impl : Impls()) {
        auto xDown = RandomFloats(11 * 97, 3);
        auto oneDown = Convert<TDownState>(impl.down, xDown, 4, 11);
        auto xUp = RandomFloats(8 * 97, 4);
        auto oneUp = Convert<TUpState>(impl.up, xUp, 22, 8);
        auto xHp = RandomFloats(1001, 5);
        auto oneHp = xHp;
        THighPassState hpState;
        impl.highPass(hpState, oneHp.data(), static_cast<int>(oneHp.size()));
        auto xHb = RandomSamples(1001, 6);
        auto oneHb = xHb;
        THalfBandState hbState;
        impl.halfBand(hbState, oneHb.data(), static_cast<int>(oneHb.size()));

        for (int trial = 0; trial < 20; ++trial) {
            // The caller's way: arbitrary chunks, the unconsumed rest presented again in front of new input.
            TDownState ds;
            std::vector<float> pending, outDown;
            std::size_t pos = 0;
            while (pos < xDown.size()) {
                // A chunk may be empty, so calls with too few inputs for a block are tested as
                // well.
                std::size_t take = std::min<std::size_t>(rng() % 40, xDown.size() - pos);
                pending.insert(pending.end(), xDown.begin() + long(pos), xDown.begin() + long(pos + take));
                pos += take;
                std::vector<float> out(pending.size() / 11 * 4 + 1);
                int count = static_cast<int>(pending.size());
                int produced = impl.down(ds, count, pending.data(), out.data());
                outDown.insert(outDown.end(), out.begin(), out.begin() + produced);
                // Only the consumed inputs are removed; the rest stays in front of the next chunk,
                // as the contract requires.
                pending.erase(pending.begin(), pending.begin() + count);
            }
            EXPECT_EQ(outDown, oneDown) << impl.name;

            TUpState us;
            pending.clear();
            std::vector<float> outUp;
            pos = 0;
            while (pos < xUp.size()) {
                std::size_t take = std::min<std::size_t>(rng() % 30, xUp.size() - pos);
                pending.insert(pending.end(), xUp.begin() + long(pos), xUp.begin() + long(pos + take));
                pos += take;
                std::vector<float> out(pending.size() / 8 * 22 + 1);
                int count = static_cast<int>(pending.size());
                int produced = impl.up(us, count, pending.data(), out.data());
                outUp.insert(outUp.end(), out.begin(), out.begin() + produced);
                pending.erase(pending.begin(), pending.begin() + count);
            }
            EXPECT_EQ(outUp, oneUp) << impl.name;

            // The high-pass and half-band filters work in place on any count, so the stream is cut
            // into arbitrary pieces with no carry-over.
            THighPassState hs;
            auto hp = xHp;
            for (std::size_t p = 0; p < hp.size();) {
                std::size_t take = std::min<std::size_t>(rng() % 13, hp.size() - p);
                impl.highPass(hs, hp.data() + p, static_cast<int>(take));
                p += take;
            }
            EXPECT_EQ(hp, oneHp) << impl.name;

            THalfBandState bs;
            auto hb = xHb;
            for (std::size_t p = 0; p < hb.size();) {
                std::size_t take = std::min<std::size_t>(rng() % 21, hb.size() - p);
                impl.halfBand(bs, hb.data() + p, static_cast<int>(take));
                p += take;
            }
            EXPECT_EQ(hb, oneHb) << impl.name;
        }
    }
}

// Input and output share one buffer. Because every 11 inputs make only 4 outputs, the writes stay
// behind the reads.
TEST(Filters, downsample_works_in_place) {
    auto x = RandomFloats(11 * 20, 8);
    for (const auto& impl : Impls()) {
        auto ref = Convert<TDownState>(impl.down, x, 4, 11);
        auto buf = x;
        TDownState s;
        int count = static_cast<int>(buf.size());
        int produced = impl.down(s, count, buf.data(), buf.data());
        ASSERT_EQ(produced, static_cast<int>(ref.size()));
        EXPECT_TRUE(std::equal(ref.begin(), ref.end(), buf.begin())) << impl.name;
    }
}

// y[n] by the recursion in double precision; the float filter must stay close to it.
TEST(Filters, high_pass_matches_the_recursion) {
    auto x = RandomFloats(4000, 9, 10000.0f);
    std::vector<double> y(x.size());
    // Indices before 0 read as zero, matching a filter that starts from rest.
    auto at = [](const auto& v, long i) { return i < 0 ? 0.0 : double(v[static_cast<std::size_t>(i)]); };
    for (long n = 0; n < long(x.size()); ++n) {
        // The feed-forward part is (1 − z^−1)^5 expanded: coefficients 1, −5, 10, −10, 5, −1 on
        // x[n] to x[n−5].
        double ff = (at(x, n) - at(x, n - 5)) + 5 * (at(x, n - 4) - at(x, n - 1)) + 10 * (at(x, n - 2) - at(x, n - 3));
        double fb = 0;
        for (int k = 0; k < 5; ++k)
            fb += double(HighPassFeedback[static_cast<std::size_t>(k)]) * at(y, n - 1 - k);
        y[static_cast<std::size_t>(n)] = ff + fb;
    }
    for (const auto& impl : Impls()) {
        auto buf = x;
        THighPassState s;
        impl.highPass(s, buf.data(), static_cast<int>(buf.size()));
        double worst = 0;
        for (std::size_t n = 0; n < buf.size(); ++n)
            worst = std::max(worst, std::fabs(buf[n] - y[n]));
        EXPECT_LT(worst, 0.01) << impl.name; // only the final rounding to float
    }
}

// Steady-state sine gain against |H(e^jw)| of (1 - z^-1)^5 over the feedback polynomial.
TEST(Filters, high_pass_gain_follows_its_transfer_function) {
    // The response is evaluated at 8000 samples a second. The two assertions pin its shape: below
    // 0.01 at 40 Hz, and about 1.2 at 3000 Hz.
    auto response = [](double hz) {
        std::complex<double> z = std::polar(1.0, -2 * M_PI * hz / 8000);
        std::complex<double> den = 1.0, zk = 1.0;
        for (float a : HighPassFeedback)
            den -= double(a) * (zk *= z);
        return std::abs(std::pow(1.0 - z, 5) / den);
    };
    ASSERT_LT(response(40), 0.01);
    ASSERT_NEAR(response(3000), 1.2, 0.01);
    for (const auto& impl : Impls())
        for (double hz : {30.0, 60.0, 90.0, 97.0, 120.0, 300.0, 1000.0, 2500.0, 3900.0}) {
            std::vector<float> x(24000);
            for (std::size_t n = 0; n < x.size(); ++n)
                x[n] = float(1000.0 * std::sin(2 * M_PI * hz * double(n) / 8000));
            THighPassState s;
            impl.highPass(s, x.data(), static_cast<int>(x.size()));
            double power = 0; // one second: whole periods of every frequency listed
            for (std::size_t n = 16000; n < x.size(); ++n)
                power += double(x[n]) * x[n];
            // For a sine, the mean square is A²/2, so the amplitude is the square root of twice
            // the power averaged over the 8000 samples.
            double amplitude = std::sqrt(2 * power / 8000);
            EXPECT_NEAR(amplitude / 1000, response(hz), 0.02 * response(hz) + 0.001) << impl.name << " " << hz;
        }
}

TEST(Filters, high_pass_turns_a_constant_into_a_decaying_transient_and_then_zero) {
    for (const auto& impl : Impls()) {
        std::vector<float> x(20000, 1000.0f);
        THighPassState s;
        impl.highPass(s, x.data(), static_cast<int>(x.size()));
        // The first output passes the jump from rest to 1000 almost whole, since the feed-forward
        // coefficient on x[n] is 1.
        EXPECT_GT(std::fabs(x[0]), 100.0f) << impl.name;
        for (std::size_t n = 4000; n < x.size(); ++n)
            ASSERT_LT(std::fabs(x[n]), 0.01f) << impl.name << n;
        // It comes to rest: exact silence and an empty history, not an endless tail of tiny values.
        for (std::size_t n = 16000; n < x.size(); ++n)
            ASSERT_EQ(x[n], 0.0f) << impl.name << n;
        // The feedback history must be exactly zero as well, so the next input meets a filter at
        // rest.
        for (double y : s.FY)
            EXPECT_EQ(y, 0.0) << impl.name;
        // And it starts again from rest: a later step is filtered like a fresh one.
        std::vector<float> step(64, 1000.0f), fresh(64, 1000.0f);
        // With 1000 in the input history, a rise to 2000 is a step of 1000. A fresh filter sees
        // the same step going from 0 to 1000.
        for (float& v : step)
            v += 1000.0f;
        impl.highPass(s, step.data(), 64);
        THighPassState freshState;
        impl.highPass(freshState, fresh.data(), 64);
        for (std::size_t n = 0; n < 64; ++n)
            EXPECT_NEAR(step[n], fresh[n], 1e-3f * std::fabs(fresh[n]) + 1e-3f) << impl.name << n;
    }
}

// Reference: even positions repeat the input 4 positions earlier, odd ones the interpolation of the inputs
// at t-1, t-3, t-5, t-7 in the documented order.
std::vector<std::int16_t> DirectHalfBand(const std::vector<std::int16_t>& x) {
    // Computed in float, in the same order as the filter, so rounding matches bit for bit. Sums
    // past 16 bits come out as 32767 or −32768, which the clipped check below relies on.
    auto at = [&](long i) { return i < 0 ? 0.0f : float(x[static_cast<std::size_t>(i)]); };
    std::vector<std::int16_t> y(x.size());
    for (long t = 0; t < long(x.size()); ++t) {
        // Every tap lands on an even position, t − 4 for even t and t − 1 to t − 7 for odd t. So
        // odd inputs are never read and get overwritten.
        if (t % 2 == 0) {
            y[static_cast<std::size_t>(t)] = static_cast<std::int16_t>(at(t - 4));
        } else {
            float v = -0.0928f * at(t - 1);
            v = v + 0.5862f * at(t - 3);
            v = v + 0.5862f * at(t - 5);
            v = v + -0.0928f * at(t - 7);
            y[static_cast<std::size_t>(t)] = FloatToSample(v);
        }
    }
    return y;
}

TEST(Filters, half_band_matches_the_direct_formula) {
    auto x = RandomSamples(2001, 10);
    // Full-scale inputs of alternating sign drive the odd outputs past 16 bits.
    for (std::size_t t = 1000; t < 1100; t += 2)
        x[t] = (t / 2) % 2 ? 32767 : -32768;
    auto ref = DirectHalfBand(x);
    bool clipped = false;
    for (auto v : ref)
        clipped |= v == 32767 || v == -32768;
    // Makes sure the data really reached the limits, so the comparison covers clipping.
    ASSERT_TRUE(clipped);
    for (const auto& impl : Impls()) {
        auto buf = x;
        THalfBandState s;
        impl.halfBand(s, buf.data(), static_cast<int>(buf.size()));
        EXPECT_EQ(buf, ref) << impl.name;
    }
}

TEST(Filters, half_band_example_sequence) {
    // Worked through: at 5, −0.0928·1000 + 0.5862·1000 = 493.4 → 493. At 7, with three taps on
    // 1000, 1079.6 → 1080. From 9 on, with all four taps, 986.8 → 987.
    const std::int16_t want[] = {0, 0, 0, -93, 0, 493, 1000, 1080, 1000, 987, 1000, 987, 1000, 987};
    for (const auto& impl : Impls()) {
        std::vector<std::int16_t> x(std::size(want), 555); // odd positions are ignored
        x[0] = 0;
        for (std::size_t t = 2; t < x.size(); t += 2)
            x[t] = 1000;
        THalfBandState s;
        impl.halfBand(s, x.data(), static_cast<int>(x.size()));
        for (std::size_t t = 0; t < x.size(); ++t)
            EXPECT_EQ(x[t], want[t]) << impl.name << " at " << t;
    }
}

// Halves must round to even: find inputs whose odd output is exactly k + 0.5 in float.
TEST(Filters, half_band_rounds_halves_to_even) {
    // Random even inputs are combined in float exactly as the filter does it. Only sums with a
    // fractional part of exactly 0.5 are kept.
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> d(-20000, 20000);
    int found = 0;
    for (int trial = 0; trial < 200000 && found < 20; ++trial) {
        float e[4] = {float(d(rng)), float(d(rng)), float(d(rng)), float(d(rng))};
        float v = -0.0928f * e[0];
        v = v + 0.5862f * e[1];
        v = v + 0.5862f * e[2];
        v = v + -0.0928f * e[3];
        if (v - std::floor(v) != 0.5f) continue;
        ++found;
        std::vector<std::int16_t> x(16, 0);
        // Even inputs e3, e2, e1, e0 at positions 8, 10, 12, 14; the odd output at 15 sees them.
        x[8] = std::int16_t(e[3]), x[10] = std::int16_t(e[2]), x[12] = std::int16_t(e[1]), x[14] = std::int16_t(e[0]);
        for (const auto& impl : Impls()) {
            auto buf = x;
            THalfBandState s;
            impl.halfBand(s, buf.data(), 16);
            // nearbyint in the default rounding mode rounds halves to even, and the result must
            // match it.
            EXPECT_EQ(buf[15], std::int16_t(std::nearbyint(v))) << impl.name;
            EXPECT_EQ(buf[15] % 2, 0) << impl.name;
        }
    }
    // At least one such input must have been found, or the test has checked nothing.
    EXPECT_GT(found, 0);
}

#if defined(__SSE2__)
// The two paths must agree bit for bit, states included, for every block length and start phase.
TEST(Filters, plain_and_sse2_are_bit_identical) {
    // Lengths 0 to 200 give every remainder against blocks of 11 and 8. Each length runs three
    // times on the same state, so leftovers and history carry between calls.
    for (int len = 0; len <= 200; ++len) {
        auto xf = RandomFloats(static_cast<std::size_t>(len), 100 + static_cast<unsigned>(len));
        auto xs = RandomSamples(static_cast<std::size_t>(len), 300 + static_cast<unsigned>(len));

        TDownState dp, dv;
        // 80 floats hold the 72 outputs of 200 inputs, and the 600 below hold the 550 of the
        // up-sampler.
        std::vector<float> op(80, 0.0f), ov(80, 0.0f);
        for (int rep = 0; rep < 3; ++rep) {
            int cp = len, cv = len;
            int np = filters_plain::Downsample(dp, cp, xf.data(), op.data());
            int nv = filters_sse2::Downsample(dv, cv, xf.data(), ov.data());
            ASSERT_EQ(np, nv);
            ASSERT_EQ(cp, cv);
            ASSERT_TRUE(SameBytes(op, ov)) << "down " << len;
            // The histories must match byte for byte too, or the two paths would drift apart on
            // the next call.
            ASSERT_EQ(std::memcmp(&dp.FHistory, &dv.FHistory, sizeof dp.FHistory), 0);
        }

        TUpState up, uv;
        std::vector<float> upOut(600, 0.0f), uvOut(600, 0.0f);
        for (int rep = 0; rep < 3; ++rep) {
            int cp = len, cv = len;
            int np = filters_plain::Upsample(up, cp, xf.data(), upOut.data());
            int nv = filters_sse2::Upsample(uv, cv, xf.data(), uvOut.data());
            ASSERT_EQ(np, nv);
            ASSERT_TRUE(SameBytes(upOut, uvOut)) << "up " << len;
            ASSERT_EQ(std::memcmp(&up.FHistory, &uv.FHistory, sizeof up.FHistory), 0);
        }

        THighPassState hp, hv;
        for (int rep = 0; rep < 3; ++rep) {
            auto bp = xf, bv = xf;
            filters_plain::HighPass(hp, bp.data(), len);
            filters_sse2::HighPass(hv, bv.data(), len);
            ASSERT_TRUE(SameBytes(bp, bv)) << "high-pass " << len;
            // Field by field: the padding between the two arrays holds whatever the compiler left there.
            ASSERT_EQ(std::memcmp(hp.FX.data(), hv.FX.data(), sizeof hp.FX), 0);
            ASSERT_EQ(std::memcmp(hp.FY.data(), hv.FY.data(), sizeof hp.FY), 0);
        }

        THalfBandState bp, bv;
        for (int rep = 0; rep < 3; ++rep) {
            auto sp = xs, sv = xs;
            filters_plain::HalfBandInterpolate(bp, sp.data(), len);
            filters_sse2::HalfBandInterpolate(bv, sv.data(), len);
            ASSERT_EQ(sp, sv) << "half-band " << len;
            ASSERT_EQ(bp.FEven, bv.FEven);
            ASSERT_EQ(std::memcmp(bp.FDelay.data(), bv.FDelay.data(), sizeof bp.FDelay), 0);
        }
    }
}

// The SSE2 path is switched on and off for the whole process. The test turns it off, checks that
// the dispatching Downsample then matches the plain path exactly, and turns it back on so later
// tests run with the start-up choice.
TEST(Filters, process_wide_flag_selects_the_path) {
    EXPECT_TRUE(SseFiltersAvailable());
    EXPECT_TRUE(SseFiltersEnabled()); // chosen at start-up
    ASSERT_TRUE(SetSseFilters(false));
    EXPECT_FALSE(SseFiltersEnabled());
    auto x = RandomFloats(110, 12);
    std::vector<float> a(40), b(40);
    TDownState s1, s2;
    int c1 = 110, c2 = 110;
    Downsample(s1, c1, x.data(), a.data());
    filters_plain::Downsample(s2, c2, x.data(), b.data());
    EXPECT_EQ(a, b);
    ASSERT_TRUE(SetSseFilters(true));
    EXPECT_TRUE(SseFiltersEnabled());
}
#endif

// The state arrays must start on 16-byte boundaries, the width of an SSE2 register.
TEST(Filters, vectorised_state_is_aligned) {
    TUpState up;
    TDownState down;
    THalfBandState hb;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(up.FTaps.data()) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(down.FHistory.data()) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(hb.FDelay.data()) % 16, 0u);
}

} // namespace
} // namespace qb
