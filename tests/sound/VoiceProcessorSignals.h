#pragma once

// Synthetic capture scenes for the noise suppressor and echo canceller: speech-like phrases, stationary noise
// mixed in at a given SNR, and a playback that comes back into the microphone through a small room.

#include "tests/support/SpeechQuality.h"

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace qb::testing {

inline std::vector<float> ToFloats(const std::vector<std::int16_t>& x) { return {x.begin(), x.end()}; }

inline double Power(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i)
        sum += double(x[i]) * x[i];
    return sum / double(std::max<std::size_t>(to - from, 1));
}

enum class TNoiseKind { White, Hum };

// Unit-power stationary noise: white, or a 100 Hz hum with its harmonics up to 1 kHz, falling off.
inline std::vector<float> StationaryNoise(TNoiseKind kind, std::size_t count, std::uint32_t seed = 3) {
    std::vector<float> out(count);
    std::minstd_rand random(seed);
    std::normal_distribution<double> normal;
    for (std::size_t n = 0; n < count; ++n) {
        double v = 0;
        if (kind == TNoiseKind::White) {
            v = normal(random);
        } else {
            for (int k = 1; k <= 10; ++k)
                v += std::sin(2 * std::numbers::pi * 100 * k * double(n) / 8000 + k) / k;
        }
        out[n] = float(v);
    }
    double scale = 1 / std::sqrt(Power(out, 0, count));
    for (float& v : out)
        v = float(v * scale);
    return out;
}

// `clean` plus the noise at `snrDb` below the clean signal's mean power.
inline std::vector<float> WithNoise(const std::vector<float>& clean, const std::vector<float>& noise, double snrDb) {
    double scale = std::sqrt(Power(clean, 0, clean.size()) / std::pow(10.0, snrDb / 10));
    std::vector<float> out(clean.size());
    for (std::size_t n = 0; n < out.size(); ++n)
        out[n] = float(clean[n] + scale * noise[n]);
    return out;
}

// A short room: a direct path, two early reflections and a 30 ms decaying tail, at `gainDb` on the direct path.
inline std::vector<double> RoomResponse(double gainDb) {
    std::vector<double> response(240, 0.0);
    response[0] = 1.0;
    response[37] = -0.45;
    response[91] = 0.3;
    std::minstd_rand random(11);
    std::normal_distribution<double> normal;
    for (std::size_t i = 100; i < response.size(); ++i)
        response[i] += 0.05 * normal(random) * std::exp(-double(i - 100) / 60);
    const double gain = std::pow(10.0, gainDb / 20);
    for (double& h : response)
        h *= gain;
    return response;
}

// Sample `n` of what the microphone hears of `played` (known up to n - delay) through `response`, `delay`
// samples late.
inline float EchoAt(const std::vector<float>& played, const std::vector<double>& response, std::size_t delay,
                    std::size_t n) {
    if (n < delay) return 0.0f;
    double v = 0;
    for (std::size_t k = 0; k < response.size() && k <= n - delay; ++k)
        v += response[k] * played[n - delay - k];
    return float(v);
}

// What the microphone hears of `played`: `delay` samples later, through RoomResponse(gainDb).
inline std::vector<float> RoomEcho(const std::vector<float>& played, std::size_t delay, double gainDb) {
    const auto response = RoomResponse(gainDb);
    std::vector<float> out(played.size(), 0.0f);
    for (std::size_t n = 0; n < out.size(); ++n)
        out[n] = EchoAt(played, response, delay, n);
    return out;
}

} // namespace qb::testing
