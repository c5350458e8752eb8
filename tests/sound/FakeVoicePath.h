#pragma once

// A client for the sound devices: records what capture delivers and plays a programmable voice.

#include "sound/SoundDevice.h"
#include "sound/VoicePath.h"
#include "sound/WaveSaver.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace qb::testing {

// Devices without a back end: their owner drives the hooks.
class TTestIn final : public TSoundInDevice {
public:
    using TSoundInDevice::TSoundInDevice;
    bool Open(const std::string&) override {
        SetActive(true);
        return true;
    }
    void Close() override { SetActive(false); }
};

class TTestOut final : public TSoundOutDevice {
public:
    using TSoundOutDevice::TSoundOutDevice;
    bool Open(const std::string&) override {
        SetActive(true);
        return true;
    }
    void Close() override { SetActive(false); }
};

// In-memory recording target.
class TMemoryWave final : public IWaveStream {
public:
    explicit TMemoryWave(std::vector<std::uint8_t>& data) : FData(data) {}
    bool Seek(std::uint64_t position) noexcept override {
        FPosition = position;
        return true;
    }
    bool Write(ByteSpan data) noexcept override {
        if (FData.size() < FPosition + data.size()) FData.resize(FPosition + data.size());
        std::copy(data.begin(), data.end(), FData.begin() + static_cast<std::ptrdiff_t>(FPosition));
        FPosition += data.size();
        return true;
    }
    std::optional<std::uint64_t> Length() noexcept override { return FData.size(); }
    bool Close() noexcept override { return true; }

private:
    std::vector<std::uint8_t>& FData;
    std::uint64_t FPosition = 0;
};

class TFakeVoicePath final : public IVoicePath {
public:
    // Capture side: every block offered, and what to answer.
    bool StoreAnswer = true;
    float StoreGain = 1.0f;
    std::vector<float> Stored;
    std::vector<int> StoreCounts;

    // Playback side: the voice sample at a running index over all calls; empty: nothing to play.
    std::function<float(std::int64_t)> Voice;
    std::int64_t Mixed = 0;
    std::vector<int> MixCounts;
    // The call (counting from 0) that raises instead of mixing; -1: none.
    int ThrowOnMix = -1;

    bool StoreSoundData(const float* samples, int count, float& gain) override {
        Stored.insert(Stored.end(), samples, samples + count);
        StoreCounts.push_back(count);
        gain = StoreAnswer ? StoreGain : 0.0f;
        return StoreAnswer;
    }

    bool MixPlayback(float* output, int count) override {
        MixCounts.push_back(count);
        if (static_cast<int>(MixCounts.size()) - 1 == ThrowOnMix) throw ESoundDevice("mix failed");
        if (!Voice) return false;
        for (int i = 0; i < count; ++i)
            output[i] = Voice(Mixed + i);
        Mixed += count;
        return true;
    }
};

inline std::function<float(std::int64_t)> Tone(double frequency, double amplitude, double rate) {
    return [=](std::int64_t i) {
        return static_cast<float>(amplitude *
                                  std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate));
    };
}

inline std::function<float(std::int64_t)> Constant(float value) {
    return [=](std::int64_t) { return value; };
}

// Deterministic noise in -range .. range.
class TNoise {
public:
    explicit TNoise(std::uint32_t seed = 12345) : FState(seed) {}
    int Next(int range) {
        FState = FState * 1664525u + 1013904223u;
        return static_cast<int>((FState >> 8) % static_cast<std::uint32_t>(2 * range + 1)) - range;
    }

private:
    std::uint32_t FState;
};

// Frequency of a tone from its rising zero crossings (interpolated) between `from` and `to`.
template <class T> double MeasureFrequency(const std::vector<T>& x, std::size_t from, std::size_t to, double rate) {
    double first = -1, last = -1;
    int crossings = 0;
    for (std::size_t i = from + 1; i < to && i < x.size(); ++i) {
        double a = static_cast<double>(x[i - 1]), b = static_cast<double>(x[i]);
        if (a < 0 && b >= 0) {
            double t = static_cast<double>(i - 1) + (-a) / (b - a);
            if (first < 0) first = t;
            last = t;
            ++crossings;
        }
    }
    if (crossings < 2) return 0;
    return (crossings - 1) * rate / (last - first);
}

// Amplitude of the sinusoid of `frequency` that fits x[from, to) best, and the RMS of what is left.
struct TToneFit {
    double Amplitude = 0;
    double Residual = 0;
};

template <class T>
TToneFit FitTone(const std::vector<T>& x, std::size_t from, std::size_t to, double frequency, double rate) {
    double sc = 0, cc = 0, ss = 0, xs = 0, xc = 0;
    for (std::size_t i = from; i < to; ++i) {
        double w = 2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate;
        double s = std::sin(w), c = std::cos(w), v = static_cast<double>(x[i]);
        ss += s * s;
        cc += c * c;
        sc += s * c;
        xs += v * s;
        xc += v * c;
    }
    double det = ss * cc - sc * sc;
    double a = (xs * cc - xc * sc) / det;
    double b = (xc * ss - xs * sc) / det;
    double residual = 0;
    for (std::size_t i = from; i < to; ++i) {
        double w = 2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate;
        double e = static_cast<double>(x[i]) - a * std::sin(w) - b * std::cos(w);
        residual += e * e;
    }
    return {std::hypot(a, b), std::sqrt(residual / static_cast<double>(to - from))};
}

} // namespace qb::testing
