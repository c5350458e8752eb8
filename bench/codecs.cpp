// Speex encode and decode cost per codec id, as CPU time per second of audio. Each iteration handles one
// packet (100 ms); the "cpu_per_audio_s" counter scales the iteration's CPU time to one second of audio.

#include "sound/Codecs.h"

#include "sound/SoundFormat.h"
#include "sound/SpeexCodec.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace {

using namespace qb;

// Two seconds of harmonics over a gliding pitch with a syllable-rate envelope.
std::vector<float> Speech() {
    std::vector<float> out(16000);
    double phase = 0.0;
    for (std::size_t n = 0; n < out.size(); ++n) {
        double t = static_cast<double>(n) / static_cast<double>(VoiceRate);
        double pitch = 145.0 + 35.0 * std::sin(2.0 * std::numbers::pi * 0.7 * t);
        phase += 2.0 * std::numbers::pi * pitch / static_cast<double>(VoiceRate);
        double syllable = std::sin(2.0 * std::numbers::pi * 3.0 * t);
        double sample = 0.0;
        for (int h = 1; pitch * h < 3600.0; ++h)
            sample += std::sin(h * phase) / h;
        out[n] = static_cast<float>(6000.0 * (syllable > 0.0 ? syllable * syllable : 0.0) * sample);
    }
    return out;
}

bool EnsureLoaded(benchmark::State& state) {
    int rc = LoadSpeexLibrary();
    if (rc == 0 || rc == -1) return true;
    state.SkipWithError(SpeexErrorText(rc).c_str());
    return false;
}

void ReportPerSecondOfAudio(benchmark::State& state, int packetSamples) {
    // Inverted rate: CPU seconds / (iterations * seconds of audio per packet).
    state.counters["cpu_per_audio_s"] =
        benchmark::Counter(static_cast<double>(packetSamples) / VoiceRate,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_SpeexEncode(benchmark::State& state) {
    if (!EnsureLoaded(state)) return;
    const int id = static_cast<int>(state.range(0));
    const int packetSamples = GetSendSamples(id);
    const auto speech = Speech();
    TSpeexCoder encoder;
    qbSpeexEncoderInit(encoder);
    qbSpeexSetMode(encoder, id - FirstSpeexCodec);
    std::vector<std::uint8_t> packet(1024);
    std::size_t pos = 0;
    for (auto _ : state) {
        int bytes = static_cast<int>(packet.size());
        qbSpeexEncode(encoder, packetSamples, speech.data() + pos, bytes, packet.data());
        benchmark::DoNotOptimize(bytes);
        pos = (pos + static_cast<std::size_t>(packetSamples)) % speech.size();
    }
    ReportPerSecondOfAudio(state, packetSamples);
}

void BM_SpeexDecode(benchmark::State& state) {
    if (!EnsureLoaded(state)) return;
    const int id = static_cast<int>(state.range(0));
    const int packetSamples = GetSendSamples(id);
    const auto speech = Speech();
    TSpeexCoder encoder, decoder;
    qbSpeexEncoderInit(encoder);
    qbSpeexSetMode(encoder, id - FirstSpeexCodec);
    qbSpeexDecoderInit(decoder);
    std::vector<std::vector<std::uint8_t>> packets;
    for (std::size_t pos = 0; pos < speech.size(); pos += static_cast<std::size_t>(packetSamples)) {
        std::vector<std::uint8_t> packet(1024);
        int bytes = static_cast<int>(packet.size());
        qbSpeexEncode(encoder, packetSamples, speech.data() + pos, bytes, packet.data());
        packet.resize(static_cast<std::size_t>(bytes));
        packets.push_back(std::move(packet));
    }
    std::vector<float> out(static_cast<std::size_t>(packetSamples));
    std::size_t next = 0;
    for (auto _ : state) {
        const auto& packet = packets[next];
        int samples = packetSamples;
        qbSpeexDecode(decoder, packet.data(), static_cast<int>(packet.size()), out.data(), samples);
        benchmark::DoNotOptimize(out.data());
        next = (next + 1) % packets.size();
    }
    ReportPerSecondOfAudio(state, packetSamples);
}

BENCHMARK(BM_SpeexEncode)->DenseRange(5, 12)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SpeexDecode)->DenseRange(5, 12)->Unit(benchmark::kMicrosecond);

} // namespace
