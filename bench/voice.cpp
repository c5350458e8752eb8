// Voice path cost per second of audio, each against the bare codec work it wraps:
//   Capture:  a file capture device (2,048-sample blocks at 22,050/s) -> down-sampling -> high-pass -> (noise
//             suppression and echo cancellation, in the second capture benchmark) -> a connected
//             client's voice activation, gain control, Speex encoding and queuing to the transport.
//   Playback: filing one packet per 800 samples for every speaker, the client's mix and a file playback device's
//             up-sampling, for 1, 8 and 32 speakers.
// Codec 8 (Speex, 8,000 bit/s) throughout. The machine is shared, so the bare codec work is done interleaved with
// the path, block by block and on the same audio, with the clock stopped; both are timed with the thread's CPU
// clock (calibrated for the cost of reading it), and the counters compare the two:
//   audio_s_per_cpu_s       seconds of audio the path handles per CPU second (higher is better)
//   bare_audio_s_per_cpu_s  the same for the bare encoder or decoders on the same audio
//   x_bare                  path cost / bare cost per second of audio
// Only the benchmark thread is timed: the transport's write thread and the in-process server run on threads of
// their own. The benchmarks "speex8_encode_only" and "speex8_decode_only" time the codec alone, without
// interleaving, for reference.

#include "base/LogFile.h"
#include "platform/Clock.h"
#include "protocol/CallbackRecords.h"
#include "protocol/Client.h"
#include "protocol/LoginPackets.h"
#include "protocol/Packet.h"
#include "protocol/PacketHeaders.h"
#include "protocol/PacketTypes.h"
#include "server/VoiceServer.h"
#include "sound/Codecs.h"
#include "sound/FileSoundDevices.h"
#include "sound/Filters.h"
#include "sound/PlayerSoundData.h"
#include "sound/SoundDevice.h"
#include "sound/SoundFormat.h"
#include "sound/SpeexCodec.h"
#include "sound/VoicePath.h"
#include "sound/WavFile.h"
#include "tests/support/CallbackRecorder.h"
#include "tests/support/SpeechQuality.h"
#include "voice/VoiceEngine.h"

#include <algorithm>
#include <array>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace qb;

constexpr int BenchCodec = 8;
constexpr int PacketSamples = 800; // codec 8 sends 100 ms per packet
constexpr double PacketSeconds = double(PacketSamples) / VoiceRate;
constexpr const char* ChannelName = "Speex 8000";
constexpr int DeviceBlock = FileBlockSamples;
constexpr double BlockSeconds = double(DeviceBlock) / DeviceRate;
constexpr int CaptureFileBlocks = 323; // 30 s; the device reopens the file when it has played it all
// Voice packets the client has made but its transport not yet put on the wire, above which the capture benchmark
// waits (clock stopped) for the write thread; without a send limit nothing else holds the queue back.
constexpr std::int64_t MaxBacklog = 50;
constexpr std::int64_t ResumeBacklog = 2;
constexpr int BacklogCheckBlocks = 8;

// ---------------------------------------------------------------------------------------------
// Measuring

std::int64_t ThreadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// What an empty interval measures: the cost of one clock reading, taken off every timed interval.
std::int64_t ClockOverheadNs() {
    static const std::int64_t overhead = [] {
        constexpr int Reads = 2000;
        std::int64_t sum = 0;
        for (int i = 0; i < Reads; ++i) {
            const std::int64_t a = ThreadCpuNs();
            sum += ThreadCpuNs() - a;
        }
        return sum / Reads;
    }();
    return overhead;
}

// CPU time of the intervals it is told about, less the clock's own share.
class TCpuMeter {
public:
    TCpuMeter() { ClockOverheadNs(); }
    void Start() { FStart = ThreadCpuNs(); }
    void Stop() {
        const std::int64_t now = ThreadCpuNs();
        FTotalNs += now - FStart;
        ++FIntervals;
    }
    double Seconds() const {
        return double(std::max<std::int64_t>(0, FTotalNs - FIntervals * ClockOverheadNs())) * 1e-9;
    }

private:
    std::int64_t FStart = 0;
    std::int64_t FTotalNs = 0;
    std::int64_t FIntervals = 0;
};

void ReportRates(benchmark::State& state, double pathAudioSeconds, double pathCpuSeconds, double bareAudioSeconds,
                 double bareCpuSeconds) {
    const double pathRate = pathAudioSeconds / std::max(pathCpuSeconds, 1e-12);
    const double bareRate = bareAudioSeconds / std::max(bareCpuSeconds, 1e-12);
    state.counters["audio_s_per_cpu_s"] = pathRate;
    state.counters["bare_audio_s_per_cpu_s"] = bareRate;
    state.counters["x_bare"] = bareRate / pathRate;
    state.counters["clock_read_ns"] = double(ClockOverheadNs());
}

bool EnsureSpeex(benchmark::State& state) {
    int rc = LoadSpeexLibrary();
    if (rc == 0 || rc == -1) return true;
    state.SkipWithError(SpeexErrorText(rc).c_str());
    return false;
}

// Warnings and errors of the whole process are kept in memory (never written), so that a run can show that the
// path it measured logged nothing. Installed once, before the first client starts its threads.
TClientLogFile& ProcessLog() {
    struct TInstalled {
        TInstalled() {
            auto file = std::filesystem::temp_directory_path() / ("qb-bench-voice-" + std::to_string(::getpid()));
            InstallLogFile(
                std::make_unique<TClientLogFile>(file.string(), TLogLevels{lvWarning, lvError}, AllLogCategories));
        }
        ~TInstalled() { RemoveLogFile(); }
    };
    static TInstalled installed;
    return *LogFile();
}

// ---------------------------------------------------------------------------------------------
// Set-up

// An in-process server with a codec 8 channel and one real client connected into it.
class TConnectedClient {
public:
    TConnectedClient() {
        ProcessLog();
        server::TServerConfig config = server::DefaultServerConfig();
        config.ListenPort = 0;
        server::TChannelConfig channel;
        channel.Name = ChannelName;
        channel.Codec = BenchCodec;
        channel.Topic = ChannelName;
        config.Channels.push_back(channel);
        FServer = std::make_unique<server::TVoiceServer>(config, server::TServerState{}, TMonotonicClock::Instance(),
                                                         nullptr);
        FServer->Start();
        FClient = std::make_unique<TClient>(FRecorder.Sink(), AllClientOptions, TMonotonicClock::Instance(),
                                            VoiceClientPlatform());
        TOpenRequest request;
        request.Host = FServer->LocalAddress().Host();
        request.Port = FServer->LocalAddress().Port();
        request.Nickname = "bench";
        request.Channel = ChannelName;
        std::string error;
        if (FClient->Open(request, error) != 0) {
            FError = "login failed: " + error;
        } else if (!FRecorder.WaitFor(cb_initDone, 10000)) {
            FError = "no init done";
        } else if (FClient->CurrentCodec() != BenchCodec) {
            FError = "the channel's codec is " + std::to_string(FClient->CurrentCodec());
        }
    }
    ~TConnectedClient() {
        FClient.reset();
        FServer->Stop(100);
    }
    TConnectedClient(const TConnectedClient&) = delete;
    TConnectedClient& operator=(const TConnectedClient&) = delete;

    // Empty when connected.
    const std::string& Error() const { return FError; }
    TClient& Client() { return *FClient; }
    server::TVoiceServer& Server() { return *FServer; }
    testing::TCallbackRecorder& Recorder() { return FRecorder; }

private:
    std::unique_ptr<server::TVoiceServer> FServer;
    testing::TCallbackRecorder FRecorder;
    std::unique_ptr<TClient> FClient;
    std::string FError;
};

// Passes the devices' calls on to the client and counts them; one more indirect call per block.
class TCountingVoicePath final : public IVoicePath {
public:
    explicit TCountingVoicePath(IVoicePath& target) : FTarget(target) {}
    bool StoreSoundData(const float* samples, int count, float& gain) override {
        const bool taken = FTarget.StoreSoundData(samples, count, gain);
        ++FOffered;
        if (taken) {
            ++FTaken;
            FTakenSamples += count;
        }
        return taken;
    }
    bool MixPlayback(float* output, int count) override {
        FRequested += count;
        const bool mixed = FTarget.MixPlayback(output, count);
        if (mixed) ++FMixed;
        return mixed;
    }
    std::int64_t Offered() const { return FOffered; }
    std::int64_t Taken() const { return FTaken; }
    std::int64_t TakenSamples() const { return FTakenSamples; }
    std::int64_t Requested() const { return FRequested; }
    std::int64_t Mixed() const { return FMixed; }

private:
    IVoicePath& FTarget;
    std::int64_t FOffered = 0, FTaken = 0, FTakenSamples = 0, FRequested = 0, FMixed = 0;
};

// 8 kHz speech-like phrases as floats, as the client's send path sees them.
std::vector<float> Speech8k(int count, std::uint32_t seed) {
    auto samples = testing::SpeechPhrases(count, seed);
    return std::vector<float>(samples.begin(), samples.end());
}

// The capture file's speech at 8 kHz, a whole number of packets.
const std::vector<float>& CaptureSource() {
    static const auto speech = Speech8k((CaptureFileBlocks * DeviceBlock / UpBlockOut + 1) * UpBlockIn, 7);
    return speech;
}

// CaptureSource brought to the device rate by the playback up-sampler, CaptureFileBlocks blocks long.
const std::vector<std::int16_t>& CaptureSpeech() {
    static const std::vector<std::int16_t> speech = [] {
        const auto& in = CaptureSource();
        int count = static_cast<int>(in.size());
        std::vector<float> up(static_cast<std::size_t>(count / UpBlockIn * UpBlockOut));
        TUpState state;
        Upsample(state, count, in.data(), up.data());
        std::vector<std::int16_t> out(static_cast<std::size_t>(CaptureFileBlocks * DeviceBlock));
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = FloatToSample(up[i]);
        return out;
    }();
    return speech;
}

// A WAV file of CaptureSpeech, removed again with the object.
class TCaptureFile {
public:
    TCaptureFile()
        : FPath(std::filesystem::temp_directory_path() / ("qb-bench-voice-" + std::to_string(::getpid()) + ".wav")) {
        auto writer = TWavWriter::Create(FPath);
        const auto& speech = CaptureSpeech();
        FOk = writer->Append(speech.data(), speech.size()) && writer->Close();
    }
    ~TCaptureFile() {
        std::error_code ec;
        std::filesystem::remove(FPath, ec);
    }
    TCaptureFile(const TCaptureFile&) = delete;
    TCaptureFile& operator=(const TCaptureFile&) = delete;
    bool Ok() const { return FOk; }
    std::string Path() const { return FPath.string(); }

private:
    std::filesystem::path FPath;
    bool FOk = false;
};

// One Speex encoder at codec 8 going through a signal packet by packet, in a loop.
class TBareEncoder {
public:
    explicit TBareEncoder(const std::vector<float>& speech) : FSpeech(speech) {
        qbSpeexEncoderInit(FCoder);
        qbSpeexSetMode(FCoder, BenchCodec - FirstSpeexCodec);
    }
    ~TBareEncoder() { qbSpeexEncoderDone(FCoder); }
    TBareEncoder(const TBareEncoder&) = delete;
    TBareEncoder& operator=(const TBareEncoder&) = delete;

    void EncodeNext() {
        if (FAt + PacketSamples > FSpeech.size()) FAt = 0;
        int count = sizeof FPacket;
        qbSpeexEncode(FCoder, PacketSamples, FSpeech.data() + FAt, count, FPacket.data());
        benchmark::DoNotOptimize(FPacket.data());
        FAt += PacketSamples;
        FBytes += count;
        ++FPackets;
    }
    // Moves on as if `packets` had been encoded, without encoding them.
    void Skip(std::int64_t packets) {
        FAt = static_cast<std::size_t>((std::int64_t(FAt) + packets * PacketSamples) %
                                       std::int64_t(FSpeech.size() / PacketSamples * PacketSamples));
    }
    std::int64_t Packets() const { return FPackets; }
    std::int64_t Bytes() const { return FBytes; }

private:
    const std::vector<float>& FSpeech;
    TSpeexCoder FCoder;
    std::array<std::uint8_t, 1024> FPacket{};
    std::size_t FAt = 0;
    std::int64_t FPackets = 0, FBytes = 0;
};

// ---------------------------------------------------------------------------------------------
// Capture

void BM_CaptureEncodeOnly(benchmark::State& state) {
    if (!EnsureSpeex(state)) return;
    TBareEncoder encoder(CaptureSource());
    for (auto _ : state)
        encoder.EncodeNext();
    if (encoder.Bytes() < encoder.Packets() * 20) state.SkipWithError("Speex wrote almost nothing");
    state.counters["audio_s_per_cpu_s"] =
        benchmark::Counter(PacketSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

// `processed`: with noise suppression (medium) and echo cancellation on, the far end being other speech handed
// over (untimed, as the playback thread does it) block by block.
void CapturePath(benchmark::State& state, bool processed) {
    if (!EnsureSpeex(state)) return;
    TConnectedClient env;
    if (!env.Error().empty()) return state.SkipWithError(env.Error().c_str());
    TCaptureFile file;
    if (!file.Ok()) return state.SkipWithError("cannot write the capture file");
    TClient& client = env.Client();
    TCustomPacketBuffer& transport = client.Buffer();
    TCountingVoicePath path(client);
    TFileSoundIn device(&path, false, nullptr, TFileDeviceOptions{false, nullptr});
    TFarEndRing farEnd;
    if (processed) device.SetVoiceProcessing({TNoiseSuppression::Medium, true}, &farEnd);
    if (!device.Open(file.Path())) return state.SkipWithError(device.LastError().c_str());
    TBareEncoder bare(CaptureSource());
    const std::vector<float>& far = CaptureSource();
    std::size_t farAt = far.size() / 2;
    constexpr int FarPerBlock = DeviceBlock * UpBlockIn / UpBlockOut;
    auto feedFar = [&] {
        if (!processed) return;
        if (farAt + FarPerBlock > far.size()) farAt = 0;
        farEnd.Push(far.data() + farAt, FarPerBlock);
        farAt += FarPerBlock;
    };

    const std::int64_t sentBefore = transport.GetStatistics().PacketsSent;
    const std::int64_t serverBefore = env.Server().Buffer().GetStatistics().PacketsReceived;
    // Every taken sample leaves in whole packets.
    auto made = [&] { return path.TakenSamples() / PacketSamples; };
    auto backlog = [&] { return made() - (transport.GetStatistics().PacketsSent - sentBefore); };
    bool stalled = false;
    auto drain = [&](std::int64_t to) {
        for (int i = 0; i < 5000 && backlog() > to; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        stalled = stalled || backlog() > to;
    };

    for (int i = 0; i < 22; ++i) { // two seconds to start speaking
        feedFar();
        device.Step();
    }
    drain(ResumeBacklog);
    const std::int64_t offeredBefore = path.Offered(), takenBefore = path.Taken(), madeBefore = made();
    bare.Skip(madeBefore); // the same speech as the path from here on
    const std::size_t linesBefore = ProcessLog().PendingCount();
    TCpuMeter pathCpu, bareCpu;
    std::int64_t maxBacklog = 0, waits = 0, blocks = 0;

    for (auto _ : state) {
        pathCpu.Start();
        device.Step();
        pathCpu.Stop();
        state.PauseTiming();
        feedFar();
        if (device.Finished()) device.Open(file.Path());
        // The bare encoder encodes what the path has encoded by now.
        while (bare.Packets() < made() - madeBefore) {
            bareCpu.Start();
            bare.EncodeNext();
            bareCpu.Stop();
        }
        if (++blocks % BacklogCheckBlocks == 0) {
            const std::int64_t queued = backlog();
            maxBacklog = std::max(maxBacklog, queued);
            if (queued > MaxBacklog) {
                ++waits;
                drain(ResumeBacklog);
            }
        }
        state.ResumeTiming();
    }

    drain(0);
    const std::int64_t packets = made() - madeBefore;
    const std::int64_t serverGot = env.Server().Buffer().GetStatistics().PacketsReceived - serverBefore;
    const double taken =
        double(path.Taken() - takenBefore) / double(std::max<std::int64_t>(1, path.Offered() - offeredBefore));
    const std::size_t lines = ProcessLog().PendingCount() - linesBefore;
    device.Close();

    ReportRates(state, double(blocks) * BlockSeconds, pathCpu.Seconds(), double(bare.Packets()) * PacketSeconds,
                bareCpu.Seconds());
    state.counters["blocks_taken"] = taken;
    state.counters["packets"] = double(packets);
    state.counters["server_got"] = double(serverGot) / double(std::max<std::int64_t>(1, made()));
    state.counters["max_backlog"] = double(maxBacklog);
    state.counters["waits"] = double(waits);
    if (stalled) {
        state.SkipWithError("the transport did not send the queued voice");
    } else if (taken < 0.99) {
        state.SkipWithError("voice activation let blocks go: the path did not run whole");
    } else if (packets < blocks * DeviceBlock * DownBlockOut / DownBlockIn / PacketSamples) {
        state.SkipWithError("fewer packets than the audio makes");
    } else if (serverGot < made() * 95 / 100) {
        state.SkipWithError("the server did not receive the voice");
    } else if (bare.Bytes() < bare.Packets() * 20) {
        state.SkipWithError("the bare encoder wrote almost nothing");
    } else if (lines > 0) {
        state.SkipWithError("the path logged warnings or errors");
    }
}

// ---------------------------------------------------------------------------------------------
// Playback

constexpr int MaxSpeakers = 32;
constexpr int PacketsPerSpeaker = 20; // two seconds, replayed in a loop with fresh packet numbers

// Codec 8 payloads of a different phrase for every speaker.
const std::vector<std::vector<std::vector<std::uint8_t>>>& SpeakerPayloads() {
    static const auto payloads = [] {
        std::vector<std::vector<std::vector<std::uint8_t>>> all(MaxSpeakers);
        TSpeexCoder encoder;
        qbSpeexEncoderInit(encoder);
        qbSpeexSetMode(encoder, BenchCodec - FirstSpeexCodec);
        for (int s = 0; s < MaxSpeakers; ++s) {
            const auto speech = Speech8k(PacketSamples * PacketsPerSpeaker, static_cast<std::uint32_t>(100 + s));
            for (int p = 0; p < PacketsPerSpeaker; ++p) {
                std::uint8_t bytes[1024];
                int count = sizeof bytes;
                qbSpeexEncode(encoder, PacketSamples, speech.data() + p * PacketSamples, count, bytes);
                all[static_cast<std::size_t>(s)].emplace_back(bytes, bytes + count);
            }
        }
        qbSpeexEncoderDone(encoder);
        return all;
    }();
    return payloads;
}

// One Speex decoder per speaker, decoding the speakers' payloads as the receive buffers would.
class TBareDecoders {
public:
    explicit TBareDecoders(int speakers) : FDecoders(static_cast<std::size_t>(speakers)) {
        for (auto& d : FDecoders)
            qbSpeexDecoderInit(d);
    }
    ~TBareDecoders() {
        for (auto& d : FDecoders)
            qbSpeexDecoderDone(d);
    }
    TBareDecoders(const TBareDecoders&) = delete;
    TBareDecoders& operator=(const TBareDecoders&) = delete;

    // Packet `index` of every speaker.
    void DecodeAll(int index) {
        const auto& payloads = SpeakerPayloads();
        for (std::size_t s = 0; s < FDecoders.size(); ++s) {
            const auto& payload = payloads[s][static_cast<std::size_t>(index)];
            int count = static_cast<int>(FOut.size());
            qbSpeexDecode(FDecoders[s], payload.data(), static_cast<int>(payload.size()), FOut.data(), count);
            benchmark::DoNotOptimize(FOut.data());
            FSamples += count;
        }
        ++FRounds;
    }
    // Decoded samples per speaker and round; PacketSamples when every packet decoded whole.
    double SamplesPerPacket() const {
        return FRounds == 0 ? 0 : double(FSamples) / double(FRounds) / double(FDecoders.size());
    }
    std::int64_t Rounds() const { return FRounds; }

private:
    std::vector<TSpeexCoder> FDecoders;
    std::array<float, TPlayerSoundData::DecodeCapacity> FOut{};
    std::int64_t FSamples = 0;
    std::int64_t FRounds = 0;
};

void BM_PlaybackDecodeOnly(benchmark::State& state) {
    if (!EnsureSpeex(state)) return;
    TBareDecoders decoders(static_cast<int>(state.range(0)));
    int index = 0;
    for (auto _ : state) {
        decoders.DecodeAll(index);
        index = (index + 1) % PacketsPerSpeaker;
    }
    if (decoders.SamplesPerPacket() != PacketSamples) state.SkipWithError("a packet decoded short");
    state.counters["audio_s_per_cpu_s"] =
        benchmark::Counter(PacketSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

// Per device block: the speakers' due packets are filed (HandleVoicePacket, as the event thread does), then the
// device fetches the mix and up-samples it; both are timed, separately too. The bare decoders then decode the
// packets filed in that block, clock stopped.
void BM_Playback(benchmark::State& state) {
    if (!EnsureSpeex(state)) return;
    const int speakers = static_cast<int>(state.range(0));
    TConnectedClient env;
    if (!env.Error().empty()) return state.SkipWithError(env.Error().c_str());
    TClient& client = env.Client();
    const auto& payloads = SpeakerPayloads();

    // The speakers are in the listener's channel as far as the client knows; their voice is fed to it here.
    std::vector<std::uint32_t> ids;
    std::vector<std::vector<std::unique_ptr<TPacket>>> packets(static_cast<std::size_t>(speakers));
    for (int s = 0; s < speakers; ++s) {
        TPlayerRecord player;
        player.PlayerId = 7000 + static_cast<std::uint32_t>(s);
        player.ChannelId = static_cast<std::uint32_t>(client.OwnChannelId());
        player.Nickname = "speaker" + std::to_string(s);
        client.HandleDelivered(BuildPlayerEnteredScope(client.OwnPlayerId(), player));
        ids.push_back(player.PlayerId);
        for (const auto& payload : payloads[static_cast<std::size_t>(s)]) {
            auto packet = std::make_unique<TPacket>();
            packet->SetSize(VoiceS2CHeaderSize + payload.size());
            StoreLE<std::uint16_t>(packet->MutableBytes(), 0, pkVoiceS2C);
            auto header = packet->VoiceS2C();
            header.SetCodec(BenchCodec);
            header.SetPlayerId(client.OwnPlayerId());
            header.SetSpeakerId(player.PlayerId);
            std::copy(payload.begin(), payload.end(), packet->MutableBytes().begin() + VoiceS2CHeaderSize);
            packets[static_cast<std::size_t>(s)].push_back(std::move(packet));
        }
    }
    TCountingVoicePath path(client);
    TFileSoundOut device(&path, DefaultSoundVolume, nullptr, TFileDeviceOptions{false, nullptr});
    if (!device.Open("")) return state.SkipWithError(device.LastError().c_str());
    TBareDecoders bare(speakers);

    std::int64_t fedSamples = 0;
    std::uint16_t number = 0;
    int next = 0;
    // Every speaker's next packet whenever the mix has asked for all but one packet's worth of what was fed.
    auto feed = [&] {
        while (fedSamples < path.Requested() + PacketSamples) {
            for (int s = 0; s < speakers; ++s) {
                TPacket& packet = *packets[static_cast<std::size_t>(s)][static_cast<std::size_t>(next)];
                packet.VoiceS2C().SetPacketNumber(number);
                client.HandleVoicePacket(packet);
            }
            ++number;
            next = (next + 1) % PacketsPerSpeaker;
            fedSamples += PacketSamples;
        }
    };
    // Past every speaker's start-up delay.
    for (int i = 0; i < 20; ++i) {
        feed();
        device.Step();
    }
    const std::size_t startsBefore = env.Recorder().Count(cb_SpeakStartStop);
    const std::int64_t requestedBefore = path.Requested(), mixedBefore = path.Mixed();
    const std::size_t linesBefore = ProcessLog().PendingCount();
    TCpuMeter filingCpu, mixCpu, bareCpu;
    std::int64_t blocks = 0;
    int bareNext = next;

    for (auto _ : state) {
        filingCpu.Start();
        feed();
        filingCpu.Stop();
        mixCpu.Start();
        device.Step();
        mixCpu.Stop();
        state.PauseTiming();
        for (; bareNext != next; bareNext = (bareNext + 1) % PacketsPerSpeaker) {
            bareCpu.Start();
            bare.DecodeAll(bareNext);
            bareCpu.Stop();
        }
        ++blocks;
        state.ResumeTiming();
    }

    const std::int64_t silentBlocks = blocks - (path.Mixed() - mixedBefore);
    const double voicePerBlock = double(path.Requested() - requestedBefore) / double(std::max<std::int64_t>(1, blocks));
    // Every speaker was heard from the warm-up on, none ran dry, and two more seconds of the mix are not silence.
    double rms = 0;
    for (int i = 0; i < 22; ++i) {
        feed();
        device.Step();
        double energy = 0;
        for (std::int16_t v : device.LastBlock())
            energy += double(v) * v;
        rms = std::max(rms, std::sqrt(energy / DeviceBlock));
    }
    int speaking = 0;
    for (std::uint32_t id : ids)
        speaking += client.IsSpeaking(static_cast<std::int32_t>(id)) ? 1 : 0;
    const std::size_t lines = ProcessLog().PendingCount() - linesBefore;
    device.Close();

    const double audio = double(blocks) * BlockSeconds, bareAudio = double(bare.Rounds()) * PacketSeconds;
    const double pathCpu = filingCpu.Seconds() + mixCpu.Seconds();
    ReportRates(state, audio, pathCpu, bareAudio, bareCpu.Seconds());
    // The same without filing, and filing's share of the path.
    state.counters["x_bare_no_filing"] = (mixCpu.Seconds() / audio) / (bareCpu.Seconds() / bareAudio);
    state.counters["filing_share"] = filingCpu.Seconds() / pathCpu;
    state.counters["voice_per_block"] = voicePerBlock;
    state.counters["max_rms"] = rms;
    if (speaking != speakers) {
        state.SkipWithError("not every speaker is in the speaking list");
    } else if (env.Recorder().Count(cb_SpeakStartStop) != startsBefore) {
        state.SkipWithError("a speaker started or stopped during the run: a buffer ran dry");
    } else if (silentBlocks != 0) {
        state.SkipWithError("the client mixed nothing for some blocks");
    } else if (rms < 100) {
        state.SkipWithError("the mix is silent");
    } else if (bare.SamplesPerPacket() != PacketSamples) {
        state.SkipWithError("a bare decode came out short");
    } else if (lines > 0) {
        state.SkipWithError("the path logged warnings or errors");
    }
}

BENCHMARK(BM_CaptureEncodeOnly)->Name("Capture/speex8_encode_only")->Unit(benchmark::kMicrosecond);
void BM_CapturePath(benchmark::State& state) {
    CapturePath(state, false);
}
void BM_CapturePathProcessed(benchmark::State& state) {
    CapturePath(state, true);
}

BENCHMARK(BM_CapturePath)->Name("Capture/device_to_transport")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CapturePathProcessed)
    ->Name("Capture/device_to_transport_noise_suppression_echo_cancellation")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlaybackDecodeOnly)
    ->Name("Playback/speex8_decode_only")
    ->Arg(1)
    ->Arg(8)
    ->Arg(32)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Playback)->Name("Playback/filing_mix_upsample")->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);

} // namespace
