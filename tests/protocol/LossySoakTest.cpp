// Three clients talk to the server stand-in through a proxy that loses 30 % of the datagrams each way and
// duplicates and reorders some, for QB_SOAK_SECONDS (10 unless set): one talks without pause, one listens, and
// commands keep flowing the whole time. Every command arrives exactly once and in order, a good share of the voice
// is heard, and the process does not grow.

#include "protocol/Client.h"
#include "protocol/Requests.h"
#include "server/VoiceServer.h"
#include "sound/Codecs.h"
#include "tests/support/UdpLossyProxy.h"
#include "voice/VoiceEngine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qb {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int Block = 745; // samples a sound device hands over at a time, at 8000 per second
constexpr auto BlockTime = std::chrono::microseconds(1'000'000LL * Block / 8000);
// Push-to-talk: held for most of each cycle, so utterances also start and end throughout the run.
constexpr int TalkCycleBlocks = 60;
constexpr int KeyUpBlocks = 6;
// A sender waits while this many of its commands are unconfirmed, so the run measures a steady state rather
// than a backlog that grows with the run's length.
constexpr std::int64_t MaxAhead = 24;
constexpr auto CommandPace = std::chrono::milliseconds(50);
constexpr auto DrainWait = std::chrono::seconds(60);
constexpr int LoginWaitMs = 20'000;
// Growth of the resident set from the end of the warm-up to the end of the run. Runs of 20, 60 and 600 s grew by
// 16 to 56 KiB (of about 7 MiB); a datagram's worth leaked per datagram passes this within seconds, 128 bytes
// per callback record within a minute.
constexpr long MaxGrowthKiB = 1024;

// The everyday run: commands lost, doubled or reordered and a leak per datagram show within it; a leak per
// callback record needs the long run of `./run soak`.
constexpr int DefaultSoakSeconds = 10;

int SoakSeconds() {
    const char* text = std::getenv("QB_SOAK_SECONDS");
    if (text == nullptr) return DefaultSoakSeconds;
    char* end = nullptr;
    const long seconds = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && seconds > 0 && seconds <= 24 * 3600 ? static_cast<int>(seconds)
                                                                              : DefaultSoakSeconds;
}

// The resident set in KiB; -1 when /proc does not say.
long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// A numbered stream checked as it arrives, so that a long run keeps no more than these counters.
class TStreamCheck {
public:
    // The number the next item must carry.
    std::int64_t Next() const noexcept { return FNext; }
    void Take(std::int64_t number, const std::string& what) {
        ++FCount;
        if (number == FNext) {
            ++FNext;
        } else if (FFault.empty()) {
            FFault = what + ": expected " + std::to_string(FNext) + ", got " + std::to_string(number);
        }
    }
    std::int64_t Count() const noexcept { return FCount; }
    // The first item out of place, empty when every item so far came once and in order.
    const std::string& Fault() const noexcept { return FFault; }

private:
    std::int64_t FNext = 0;
    std::int64_t FCount = 0;
    std::string FFault;
};

// The number after `prefix` in `text`, -1 when the text is not of that form.
std::int64_t Numbered(const std::string& text, char prefix) {
    if (text.size() < 2 || text[0] != prefix) return -1;
    std::int64_t n = 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        n = n * 10 + (text[i] - '0');
    }
    return n;
}

constexpr char MoverName[] = "mover";
constexpr char ListenerName[] = "ear";

// One client and what it has seen of the command streams: the mover's broadcasts ("m<n>") and channel switches
// (to the first channel for even n, the second for odd n), and the listener's private messages to the mover
// ("p<n>").
struct TPeer {
    std::mutex Lock;
    TStreamCheck Broadcasts;
    TStreamCheck Switches;
    TStreamCheck Privates;
    std::uint32_t MoverId = 0; // 0 until everybody is in
    std::uint32_t Channels[2] = {0, 0};
    std::unique_ptr<TClient> Client;

    TPeer() {
        Client = std::make_unique<TClient>(
            [this](const std::uint8_t* data, std::size_t size) {
                Seen(ByteSpan(data, size));
                return true;
            },
            AllClientOptions, TMonotonicClock::Instance(), VoiceClientPlatform());
    }

    void Seen(ByteSpan record) {
        std::lock_guard lock(Lock);
        if (MoverId == 0) return;
        if (auto text = ReadCallbackRecord<TCbTextMessage>(record)) {
            if (text->Kind == ttEveryone && text->Nickname == MoverName)
                Broadcasts.Take(Numbered(text->Text, 'm'), "broadcast");
            else if (text->Kind == ttPlayer && text->Nickname == ListenerName)
                Privates.Take(Numbered(text->Text, 'p'), "private message");
        } else if (auto moved = ReadCallbackRecord<TCbPlayerSwitchChannel>(record)) {
            if (moved->PlayerId != MoverId) return;
            // A switch to the channel of the wrong parity is one lost or repeated.
            const std::int64_t next = Switches.Next();
            Switches.Take(moved->ToChannelId == Channels[next % 2] ? next : -1, "switch");
        }
    }
};

bool Login(TPeer& peer, const TNetAddress& via, const std::string& nickname, const std::string& channel) {
    TOpenRequest request;
    request.Host = via.Host();
    request.Port = via.Port();
    request.Nickname = nickname;
    request.Channel = channel;
    std::string error;
    if (peer.Client->Open(request, error) != 0) return false;
    for (auto deadline = Clock::now() + std::chrono::milliseconds(LoginWaitMs); Clock::now() < deadline;
         std::this_thread::sleep_for(std::chrono::milliseconds(20)))
        if (peer.Client->State() == clsConnected && peer.Client->OwnChannelId() >= 0) return true;
    return false;
}

struct TVoiceCounts {
    std::atomic<std::int64_t> Spoken{0}; // samples the speaker's client took for sending
    std::atomic<std::int64_t> Heard{0};  // samples the listener played that were not silence
};

// The capture side: a steady tone, block by block in real time, the key held for most of each cycle.
void Speak(TClient& speaker, const std::atomic<bool>& stop, TVoiceCounts& counts) {
    speaker.SetPushToTalk(true);
    std::vector<float> block(Block);
    double phase = 0;
    auto due = Clock::now();
    for (std::int64_t k = 0; !stop; ++k) {
        speaker.SetPushToTalkKey(k % TalkCycleBlocks < TalkCycleBlocks - KeyUpBlocks);
        for (float& sample : block) {
            sample = static_cast<float>(8000 * std::sin(phase));
            phase += 2 * M_PI * 440.0 / 8000.0;
        }
        phase = std::fmod(phase, 2 * M_PI);
        float gain = 0;
        if (speaker.snd_StoreSoundData(block.data(), Block, gain)) counts.Spoken += Block;
        due += BlockTime;
        std::this_thread::sleep_until(due);
    }
    speaker.SetPushToTalkKey(false);
}

// The playback side: mixes a block whenever the device would ask for one.
void Listen(TClient& listener, const std::atomic<bool>& stop, TVoiceCounts& counts) {
    std::vector<float> block(Block);
    auto due = Clock::now();
    while (!stop) {
        if (listener.MixPlayback(block.data(), Block)) {
            std::int64_t loud = 0;
            for (float sample : block)
                loud += std::fabs(sample) >= 1.0f ? 1 : 0;
            counts.Heard += loud;
        }
        due += BlockTime;
        std::this_thread::sleep_until(due);
    }
}

TEST(LossySoak, commands_arrive_once_in_order_voice_is_heard_and_memory_stays_flat) {
    const int seconds = SoakSeconds();
    server::TServerConfig config = server::DefaultServerConfig();
    config.ListenPort = 0;
    server::TVoiceServer server(config, {}, TMonotonicClock::Instance(), nullptr);
    server.Start();
    const testing::TLinkProfile lossy{
        .Loss = 0.30, .Duplicate = 0.05, .Reorder = 0.05, .DelayMs = 1, .JitterMs = 2, .SpareLogin = true};
    testing::TUdpLossyProxy proxy(server.LocalAddress(), lossy, lossy, 2024);
    proxy.Start();

    TPeer speaker, listener, mover;
    ASSERT_TRUE(Login(speaker, proxy.Address(), "talker", "Lobby"));
    ASSERT_TRUE(Login(listener, proxy.Address(), ListenerName, "Lobby"));
    ASSERT_TRUE(Login(mover, proxy.Address(), MoverName, "Lobby"));
    std::uint32_t channels[2] = {0, 0};
    ASSERT_TRUE(mover.Client->FindChannelByName("Music", channels[0]));
    ASSERT_TRUE(mover.Client->FindChannelByName("Games", channels[1]));
    const std::uint32_t moverId = mover.Client->OwnPlayerId();
    TPeer* const peers[] = {&speaker, &listener, &mover};
    for (TPeer* peer : peers) {
        std::lock_guard lock(peer->Lock);
        peer->MoverId = moverId;
        peer->Channels[0] = channels[0];
        peer->Channels[1] = channels[1];
    }
    const std::int32_t codec = listener.Client->SendCodec();
    ASSERT_GT(GetSendSamples(codec), 0);

    std::atomic<bool> stop{false};
    TVoiceCounts voice;
    std::thread capture([&] { Speak(*speaker.Client, stop, voice); });
    std::thread playback([&] { Listen(*listener.Client, stop, voice); });

    // The slowest receiver of each stream decides whether its sender may go on.
    auto slowest = [&](TStreamCheck TPeer::*stream, std::initializer_list<TPeer*> receivers) {
        std::int64_t least = INT64_MAX;
        for (TPeer* peer : receivers) {
            std::lock_guard lock(peer->Lock);
            least = std::min(least, (peer->*stream).Count());
        }
        return least;
    };
    std::int64_t moves = 0, privates = 0;
    long warmKiB = -1;
    const auto start = Clock::now();
    const auto warm = start + std::chrono::seconds(seconds) / 5;
    const auto end = start + std::chrono::seconds(seconds);
    for (auto now = start; now < end; now = Clock::now()) {
        if (warmKiB < 0 && now >= warm) warmKiB = ResidentKiB();
        if (moves - std::min(slowest(&TPeer::Switches, {&speaker, &listener, &mover}),
                             slowest(&TPeer::Broadcasts, {&speaker, &listener, &mover})) <
            MaxAhead) {
            mover.Client->SwitchChannel(channels[moves % 2], "");
            mover.Client->SendTextMessage("m" + std::to_string(moves), 0, ttEveryone, 0);
            ++moves;
        }
        if (privates - slowest(&TPeer::Privates, {&mover}) < MaxAhead) {
            listener.Client->SendTextMessage("p" + std::to_string(privates), 0, ttPlayer, moverId);
            ++privates;
        }
        std::this_thread::sleep_for(CommandPace);
    }
    const long endKiB = ResidentKiB();
    stop = true;
    capture.join();
    playback.join();

    // What is still on its way gets time to arrive.
    for (const auto deadline = Clock::now() + DrainWait; Clock::now() < deadline;) {
        if (slowest(&TPeer::Switches, {&speaker, &listener, &mover}) >= moves &&
            slowest(&TPeer::Broadcasts, {&speaker, &listener, &mover}) >= moves &&
            slowest(&TPeer::Privates, {&mover}) >= privates)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    const std::int64_t packetSamples = GetSendSamples(codec);
    std::cout << "soak " << seconds << " s: " << moves << " switches and broadcasts, " << privates
              << " private messages sent; voice packets spoken " << voice.Spoken / packetSamples << ", heard about "
              << voice.Heard / packetSamples << "; VmRSS " << warmKiB << " KiB after warm-up, " << endKiB
              << " KiB at the end; datagrams to the server " << proxy.ToTarget().Sent << " (lost "
              << proxy.ToTarget().Lost << "), to the clients " << proxy.ToClient().Sent << " (lost "
              << proxy.ToClient().Lost << ")\n";

    EXPECT_GT(moves, seconds) << "commands kept flowing";
    EXPECT_GT(privates, seconds);
    const char* names[] = {"talker", "ear", "mover"};
    for (std::size_t i = 0; i < 3; ++i) {
        TPeer& peer = *peers[i];
        SCOPED_TRACE(names[i]);
        std::lock_guard lock(peer.Lock);
        EXPECT_EQ(peer.Switches.Count(), moves);
        EXPECT_EQ(peer.Switches.Fault(), "");
        EXPECT_EQ(peer.Broadcasts.Count(), moves);
        EXPECT_EQ(peer.Broadcasts.Fault(), "");
        EXPECT_EQ(peer.Client->State(), clsConnected) << "nobody timed out";
    }
    EXPECT_EQ(mover.Privates.Count(), privates);
    EXPECT_EQ(mover.Privates.Fault(), "");

    // Each way loses 30 %, so about half the packets reach the listener.
    ASSERT_GT(voice.Spoken, 0);
    EXPECT_GT(voice.Heard, voice.Spoken * 3 / 10)
        << "heard " << voice.Heard << " of " << voice.Spoken << " samples spoken";
    EXPECT_GT(proxy.ToTarget().Lost, 0);
    EXPECT_GT(proxy.ToClient().Lost, 0);

    ASSERT_GT(warmKiB, 0);
    ASSERT_GT(endKiB, 0);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    std::cout << "resident memory not compared: the sanitizer's own bookkeeping grows with the run\n";
#else
    EXPECT_LE(endKiB - warmKiB, MaxGrowthKiB) << "from " << warmKiB << " KiB to " << endKiB << " KiB";
#endif

    for (TPeer* peer : peers)
        peer->Client->Disconnect();
    proxy.Stop();
    server.Stop(100);
}

} // namespace
} // namespace qb
