// Encode and decode cost per codec id, as CPU time per second of audio. Each iteration handles one
// packet (100 ms); the "cpu_per_audio_s" counter scales the iteration's CPU time to one second of audio.

#include "sound/Codecs.h"

#include "sound/SoundFormat.h"
#include "sound/SpeexCodec.h"
#include "sound/AcmCelp.h"
#include "sound/Hvdi.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <numbers>
#include <vector>

namespace {

using namespace qb;

// Two seconds of harmonics over a gliding pitch with a syllable-rate envelope.
std::vector<float> Speech() {
    // A fixed sample count, so the number of packets the decode benchmarks pre-encode depends only
    // on the packet size.
    std::vector<float> out(16000);
    double phase = 0.0;
    for (std::size_t n = 0; n < out.size(); ++n) {
        double t = static_cast<double>(n) / static_cast<double>(VoiceRate);
        double pitch = 145.0 + 35.0 * std::sin(2.0 * std::numbers::pi * 0.7 * t);
        // Phase is summed from the instantaneous pitch sample by sample rather than computed as
        // pitch times t, so the gliding pitch leaves the waveform continuous.
        phase += 2.0 * std::numbers::pi * pitch / static_cast<double>(VoiceRate);
        double syllable = std::sin(2.0 * std::numbers::pi * 3.0 * t);
        double sample = 0.0;
        // Harmonics stop below 3600 Hz, so a higher pitch gets fewer of them: at 145 Hz h runs to
        // 24, since 25 × 145 = 3625.
        for (int h = 1; pitch * h < 3600.0; ++h)
            sample += std::sin(h * phase) / h;
        // The envelope is the squared positive half of a 3 Hz sine, so half of each cycle is
        // silent. The magnitude is bounded by 6000 times the sum of 1/h, about 24400 at the lowest
        // pitch of 110 Hz with 32 harmonics.
        out[n] = static_cast<float>(6000.0 * (syllable > 0.0 ? syllable * syllable : 0.0) * sample);
    }
    return out;
}

bool EnsureLoaded(benchmark::State& state) {
    int rc = LoadSpeexLibrary();
    // Returns of 0 and -1 both count as loaded. Any other code skips the benchmark with the
    // library's error text.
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
    // The encoder mode is the id's offset from FirstSpeexCodec.
    qbSpeexSetMode(encoder, id - FirstSpeexCodec);
    std::vector<std::uint8_t> packet(1024);
    std::size_t pos = 0;
    for (auto _ : state) {
        // bytes is in and out: the buffer capacity going in, the encoded length coming back, so it
        // is reset on every iteration.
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
    // All packets are encoded before timing starts, so the loop measures decoding alone.
    for (std::size_t pos = 0; pos < speech.size(); pos += static_cast<std::size_t>(packetSamples)) {
        std::vector<std::uint8_t> packet(1024);
        int bytes = static_cast<int>(packet.size());
        qbSpeexEncode(encoder, packetSamples, speech.data() + pos, bytes, packet.data());
        // Shrinking to the encoded length makes the decoder see real packet sizes.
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

std::vector<std::int16_t> SpeechSamples() {
    auto speech = Speech();
    std::vector<std::int16_t> out(speech.size());
    FloatsToSamples(speech, out);
    return out;
}

// Ids 0 to 3 go through the voice-codec layer: CELP (codec number 8) for 0 and 1, GSM (3) for 2 and 3.
int HvdiCodecNumber(int id) { return id <= 1 ? 8 : 3; }

void BM_HvdiEncode(benchmark::State& state) {
    const int id = static_cast<int>(state.range(0));
    const int packetSamples = GetSendSamples(id);
    const auto speech = SpeechSamples();
    THvdiEncState* encoder = hvdiNewEncState();
    hvdiEncStateSetCodec(encoder, HvdiCodecNumber(id));
    std::vector<std::uint8_t> packet(1024);
    std::size_t pos = 0;
    for (auto _ : state) {
        // Position resets before a read would pass the end, so every packet takes whole samples
        // from the speech.
        if (pos + static_cast<std::size_t>(packetSamples) > speech.size()) pos = 0;
        int bytes = hvdiPacketEncode(packet.data(), packetSamples, speech.data() + pos, 1024, nullptr, encoder);
        benchmark::DoNotOptimize(bytes);
        pos += static_cast<std::size_t>(packetSamples);
    }
    hvdiDeleteEncState(encoder);
    ReportPerSecondOfAudio(state, packetSamples);
}

void BM_HvdiDecode(benchmark::State& state) {
    const int id = static_cast<int>(state.range(0));
    const int packetSamples = GetSendSamples(id);
    const auto speech = SpeechSamples();
    THvdiEncState* encoder = hvdiNewEncState();
    hvdiEncStateSetCodec(encoder, HvdiCodecNumber(id));
    std::vector<std::vector<std::uint8_t>> packets;
    // Only full packets are encoded; a remainder shorter than a packet is dropped.
    for (std::size_t pos = 0; pos + static_cast<std::size_t>(packetSamples) <= speech.size();
         pos += static_cast<std::size_t>(packetSamples)) {
        std::vector<std::uint8_t> packet(1024);
        int bytes = hvdiPacketEncode(packet.data(), packetSamples, speech.data() + pos, 1024, nullptr, encoder);
        // A negative return leaves an empty packet.
        packet.resize(static_cast<std::size_t>(std::max(bytes, 0)));
        packets.push_back(std::move(packet));
    }
    hvdiDeleteEncState(encoder);
    THvdiDecState* decoder = hvdiNewDecState();
    std::vector<std::int16_t> out(static_cast<std::size_t>(packetSamples));
    std::size_t next = 0;
    for (auto _ : state) {
        const auto& packet = packets[next];
        int samples = hvdiPacketDecode(packet.data(), static_cast<int>(packet.size()), out.data(), packetSamples,
                                       nullptr, decoder);
        benchmark::DoNotOptimize(samples);
        next = (next + 1) % packets.size();
    }
    hvdiDeleteDecState(decoder);
    ReportPerSecondOfAudio(state, packetSamples);
}

// Codec 4: one 480-sample block (960 PCM bytes <-> 36 bytes) per iteration.
void BM_AcmCelpEncode(benchmark::State& state) {
    const auto speech = SpeechSamples();
    TACMCelpCompressor compressor;
    compressor.Open();
    std::size_t pos = 0;
    for (auto _ : state) {
        if (pos + 480 > speech.size()) pos = 0;
        // 960 bytes are the 480 16-bit samples of one block.
        std::memcpy(compressor.InBuffer().data(), speech.data() + pos, 960);
        benchmark::DoNotOptimize(compressor.Convert());
        pos += 480;
    }
    ReportPerSecondOfAudio(state, 480);
}

void BM_AcmCelpDecode(benchmark::State& state) {
    const auto speech = SpeechSamples();
    TACMCelpCompressor compressor;
    TACMCelpDecompressor decompressor;
    compressor.Open();
    decompressor.Open();
    std::vector<std::vector<std::uint8_t>> blocks;
    for (std::size_t pos = 0; pos + 480 <= speech.size(); pos += 480) {
        std::memcpy(compressor.InBuffer().data(), speech.data() + pos, 960);
        int bytes = compressor.Convert();
        auto out = compressor.OutBuffer();
        // Only the bytes Convert reports are kept, and a negative count keeps none.
        blocks.emplace_back(out.begin(), out.begin() + std::max(bytes, 0));
    }
    std::size_t next = 0;
    for (auto _ : state) {
        const auto& block = blocks[next];
        std::memcpy(decompressor.InBuffer().data(), block.data(), block.size());
        benchmark::DoNotOptimize(decompressor.Convert());
        next = (next + 1) % blocks.size();
    }
    ReportPerSecondOfAudio(state, 480);
}

// DenseRange(0, 3) runs ids 0 to 3 and DenseRange(5, 12) runs ids 5 to 12. The ACM benchmarks take
// no id.
BENCHMARK(BM_HvdiEncode)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HvdiDecode)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AcmCelpEncode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AcmCelpDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SpeexEncode)->DenseRange(5, 12)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SpeexDecode)->DenseRange(5, 12)->Unit(benchmark::kMicrosecond);

} // namespace
