// Mouth-to-ear latency: a click captured by client A's file device, the time until it comes out of client B's
// file device, through the server stand-in on loopback, in real time. Both devices are stepped block by
// block in one loop, so both sample streams share one time line and the latency is a difference of sample
// positions. Printed next to what the block sizes and the receive buffer's delay imply.
//
// A timed harness rather than a Google Benchmark: it measures one delay per run, not a throughput.
// Arguments are ignored (./run bench passes Google Benchmark flags to every bench_* binary).

#include "protocol/Client.h"
#include "server/VoiceServer.h"
#include "sound/Codecs.h"
#include "sound/FileSoundDevices.h"
#include "sound/PlayerSoundData.h"
#include "sound/WavFile.h"
#include "tests/support/VoiceServerFixture.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace qb {
namespace {

constexpr int Block = FileBlockSamples;

struct TResult {
    bool Found = false;
    double MeasuredMs = 0;
};

// A second of silence, a 20 ms click of full-scale 1 kHz, then silence.
std::vector<std::int16_t> Click(int& clickAt) {
    std::vector<std::int16_t> samples(22050 * 3, 0);
    clickAt = 22050 + 1000; // not on a block boundary
    for (int i = 0; i < 441; ++i)
        samples[static_cast<std::size_t>(clickAt + i)] =
            static_cast<std::int16_t>(20000 * std::sin(2 * M_PI * 1000.0 * i / 22050.0));
    return samples;
}

TResult Measure(testing::TVoiceServerFixture& server, const std::string& channel, const std::string& wav, int clickAt) {
    auto a = server.Connect("mouth", channel);
    auto b = server.Connect("ear", channel);
    TResult result;
    if (!a || !b) return result;
    const TFileDeviceOptions unpaced{.Paced = false, .Clock = nullptr};
    TFileSoundIn capture(a->Client.get(), false, nullptr, unpaced);
    TFileSoundOut playback(b->Client.get(), DefaultSoundVolume, nullptr, unpaced);
    if (!capture.Open(wav) || !playback.Open("")) return result;
    const auto period = std::chrono::microseconds(1'000'000LL * Block / 22050);
    auto due = std::chrono::steady_clock::now();
    for (int k = 0; k < 60 && !result.Found; ++k) {
        capture.Step();
        playback.Step();
        const auto& out = playback.LastBlock();
        for (int i = 0; i < Block; ++i)
            if (std::abs(out[static_cast<std::size_t>(i)]) > 3000) {
                result.Found = true;
                result.MeasuredMs = (k * Block + i - clickAt) * 1000.0 / 22050.0;
                break;
            }
        due += period;
        std::this_thread::sleep_until(due);
    }
    return result;
}

} // namespace
} // namespace qb

int main() {
    using namespace qb;
    int clickAt = 0;
    const auto wav = std::filesystem::temp_directory_path() / "qb_latency_click.wav";
    {
        auto writer = TWavWriter::Create(wav);
        auto samples = Click(clickAt);
        writer->Append(samples.data(), samples.size());
        writer->Close();
    }
    qb::testing::TVoiceServerFixture server;
    std::printf("Mouth-to-ear latency, file devices (blocks of %d samples at 22050 Hz), server on loopback\n", Block);
    std::printf("%-8s %6s %12s %24s\n", "codec", "packet", "measured", "implied range");
    struct TCase {
        const char* Channel;
        int Codec;
    } cases[] = {{"Speex", 10}, {"GSM", 3}, {"CELP", 1}, {"ACM", 4}};
    for (const auto& c : cases) {
        // Implied: the click waits for the end of its capture block (0..1 block), for its packet to fill
        // (0..1 packet), for the listener's next block after arrival (0..1 block), then the start-up delay;
        // the up-sampler adds a few samples.
        const double blockMs = Block * 1000.0 / 22050.0;
        const double packetMs = GetSendSamples(c.Codec) / 8.0;
        const double delayMs = TPlayerSoundData::DefaultInitialDelay / 8.0;
        const double low = delayMs;
        const double high = delayMs + packetMs + 2 * blockMs;
        TResult r = Measure(server, c.Channel, wav.string(), clickAt);
        if (!r.Found) {
            std::printf("%-8s %4.0fms %12s %10.0f..%5.0f ms\n", CodecName(c.Codec).data(), packetMs, "not heard", low,
                        high);
            continue;
        }
        std::printf("%-8d %4.0fms %9.0f ms %10.0f..%5.0f ms  %s\n", c.Codec, packetMs, r.MeasuredMs, low, high,
                    CodecName(c.Codec).data());
    }
    std::filesystem::remove(wav);
    return 0;
}
