#pragma once

// A speech-like test signal and the measures that tell a working low-rate codec from one that puts
// out silence or noise.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace qb::testing {

// Voiced syllables (harmonics of a gliding pitch with an uneven spectrum, under a 4 Hz envelope with pauses)
// over a faint breath noise; a noise-free periodic signal is far from speech and low-rate coders mistreat it.
inline std::vector<std::int16_t> SpeechLike(int count) {
    std::vector<std::int16_t> out(static_cast<std::size_t>(count));
    double phase = 0;
    std::minstd_rand noise(42); // the raw engine output is fixed by the standard
    for (int n = 0; n < count; ++n) {
        double t = n / 8000.0;
        double pitch = 140 + 50 * std::sin(2 * std::numbers::pi * 0.7 * t);
        phase += 2 * std::numbers::pi * pitch / 8000.0;
        double env = std::max(0.0, std::sin(2 * std::numbers::pi * 4 * t));
        double v = 0;
        for (int k = 1; k <= 12; ++k)
            if (k * pitch < 3600) v += std::sin(k * phase) / k * (1 + 0.3 * std::sin(k * 1.7));
        double breath = static_cast<double>(noise() % 201) - 100;
        out[static_cast<std::size_t>(n)] = static_cast<std::int16_t>(std::lround(6000 * env * env * v + breath));
    }
    return out;
}

// Speech-like phrases whose loudness contour never repeats: syllables of random length and level
// separated by random pauses, so that the delay of a transmitted copy can be found by its envelope.
inline std::vector<std::int16_t> SpeechPhrases(int count, std::uint32_t seed = 7, int rate = 8000) {
    std::vector<std::int16_t> out(static_cast<std::size_t>(count));
    std::minstd_rand random(seed);
    auto uniform = [&](int lo, int hi) { return lo + static_cast<int>(random() % static_cast<unsigned>(hi - lo + 1)); };
    double phase = 0;
    auto scaled = [rate](int samplesAt8k) {
        return static_cast<int>(static_cast<long long>(samplesAt8k) * rate / 8000);
    };
    int syllableStart = 0, syllableLength = scaled(uniform(800, 2400)), pauseLength = scaled(uniform(400, 3200));
    double level = uniform(50, 100) / 100.0;
    for (int n = 0; n < count; ++n) {
        if (n >= syllableStart + syllableLength + pauseLength) {
            syllableStart = n;
            syllableLength = scaled(uniform(800, 2400));
            pauseLength = scaled(uniform(400, 3200));
            level = uniform(50, 100) / 100.0;
        }
        double t = n / static_cast<double>(rate);
        double pitch = 140 + 50 * std::sin(2 * std::numbers::pi * 0.7 * t);
        phase += 2 * std::numbers::pi * pitch / rate;
        int inSyllable = n - syllableStart;
        double env = 0;
        if (inSyllable < syllableLength) {
            double s = std::sin(std::numbers::pi * inSyllable / syllableLength);
            env = level * s * s;
        }
        double v = 0;
        for (int k = 1; k <= 12; ++k)
            if (k * pitch < 3600) v += std::sin(k * phase) / k * (1 + 0.3 * std::sin(k * 1.7));
        double breath = static_cast<double>(random() % 201) - 100;
        out[static_cast<std::size_t>(n)] = static_cast<std::int16_t>(std::lround(6000 * env * v + breath));
    }
    return out;
}

// The mean SNR in dB over the 20 ms segments (at 8000 per second) that carry speech, each clamped to
// [-10, 35] dB; -100 when none does. Samples as 16-bit values, whether stored as integers or as floats.
template <class Sample> double SegmentalSnr(const std::vector<Sample>& ref, const std::vector<Sample>& got) {
    const std::size_t seg = 160;
    double sum = 0;
    int used = 0;
    for (std::size_t s = 0; s + seg <= std::min(ref.size(), got.size()); s += seg) {
        double sig = 0, err = 0;
        for (std::size_t i = s; i < s + seg; ++i) {
            sig += double(ref[i]) * ref[i];
            err += (double(ref[i]) - got[i]) * (double(ref[i]) - got[i]);
        }
        if (sig < 1e6 * seg / 160) continue; // pauses say nothing about the codec
        sum += std::clamp(10 * std::log10(sig / std::max(err, 1.0)), -10.0, 35.0);
        ++used;
    }
    return used == 0 ? -100 : sum / used;
}

// The RMS of `blocks` 20 ms segments from `offset` on.
template <class Sample>
std::vector<double> Envelope(const std::vector<Sample>& x, std::size_t offset, std::size_t blocks) {
    std::vector<double> env(blocks, 0.0);
    for (std::size_t b = 0; b < blocks; ++b)
        for (std::size_t i = 0; i < 160; ++i) {
            double v = x[offset + b * 160 + i];
            env[b] += v * v;
        }
    for (double& e : env)
        e = std::sqrt(e / 160);
    return env;
}

inline double Correlation(const std::vector<double>& a, const std::vector<double>& b) {
    double ma = 0, mb = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        ma += a[i], mb += b[i];
    ma /= a.size();
    mb /= b.size();
    double sab = 0, saa = 0, sbb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
    }
    return saa == 0 || sbb == 0 ? 0 : sab / std::sqrt(saa * sbb);
}

// Best envelope correlation over the codec's possible delay (up to 20 ms).
template <class Sample> double EnvelopeCorrelation(const std::vector<Sample>& ref, const std::vector<Sample>& got) {
    const std::size_t blocks = (std::min(ref.size(), got.size()) - 160) / 160;
    auto a = Envelope(ref, 0, blocks);
    double best = -1;
    for (std::size_t lag = 0; lag <= 160; lag += 8)
        best = std::max(best, Correlation(a, Envelope(got, lag, blocks)));
    return best;
}

// The lag (0 to `maxLag` samples) at which `got` lines up best with `ref` sample by sample: the codec's
// delay, for measures that compare waveforms.
template <class Sample>
std::size_t WaveformLag(const std::vector<Sample>& ref, const std::vector<Sample>& got, std::size_t maxLag) {
    std::size_t best = 0;
    double bestScore = -1e300;
    for (std::size_t lag = 0; lag <= maxLag; ++lag) {
        double score = 0.0;
        for (std::size_t n = 0; n + lag < got.size() && n < ref.size(); ++n)
            score += static_cast<double>(ref[n]) * got[n + lag];
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

// Where a delayed copy of `ref` sits in `got`: the lag (in samples, a multiple of `step`, up to `maxLag`)
// at which the 20 ms energy envelopes correlate best, and that correlation.
struct TEnvelopeMatch {
    double Correlation = -1;
    std::size_t Lag = 0;
};
inline TEnvelopeMatch FindDelayedCopy(const std::vector<std::int16_t>& ref, const std::vector<std::int16_t>& got,
                                      std::size_t maxLag, std::size_t step = 40) {
    TEnvelopeMatch best;
    for (std::size_t lag = 0; lag <= maxLag && lag + 320 < got.size(); lag += step) {
        const std::size_t blocks = std::min(ref.size(), got.size() - lag) / 160;
        if (blocks < 4) break;
        double c = Correlation(Envelope(ref, 0, blocks), Envelope(got, lag, blocks));
        if (c > best.Correlation) best = {c, lag};
    }
    return best;
}

} // namespace qb::testing
